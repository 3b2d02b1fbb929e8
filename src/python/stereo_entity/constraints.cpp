// StereoAtomConstraintsForm, StereoAtomConstraintsView and their stereo-bond
// twins: the stereo instances of the keyed constraint classes, with the typed
// reads of the four stereo constraint kinds as methods. Writes through a view
// on a molecule keep the stereo entity sound against its ligand frame.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "constraints/convert.hpp"
#include "stereo/convert.hpp"
#include "stereo_constraints/convert.hpp"
#include "stereo_entity/classes.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/keyed_binding.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<StereoAtomConstraintsForm>) {
  return py::stereo_entity::stereo_atom_constraints_form_class;
}
py::ClassDef& py_class(std::type_identity<StereoBondConstraintsForm>) {
  return py::stereo_entity::stereo_bond_constraints_form_class;
}
}  // namespace vesk::ir

namespace vesk::py::stereo_entity {
namespace {

template <class Tag>
struct Traits : molecule::EntityConstraints<Twin<Tag>::kind> {
  using W = Twin<Tag>;
  using Set = typename W::Set;
  using Entry = typename W::Entry;
  using Form = typename W::Form;
  using Id = typename W::Id;
  static ClassDef& container_class() { return W::container_class(); }
  static ClassDef& view_class() { return W::constraints_view_class(); }

  // A write on a molecule's stereo entity is checked against its frame.
  template <class Fn>
  static void entity_set_mut(ir::Molecule& m, Id id, Fn& f) {
    auto change = [&](Form& form) { f(form.constraints); };
    write_checked<Tag>(m, id, change);
  }

  // Snapshots stay native entries until the iterator is made, after the
  // owner's borrow is released.
  static std::vector<Entry> key_objects(std::vector<Entry> e) { return e; }
  static std::vector<Entry> form_objects(std::vector<Entry> e) { return e; }
  static std::vector<Entry> item_objects(std::vector<Entry> e) { return e; }
  static Ref key_iter(const std::vector<Entry>& e) { return W::key_iter(e); }
  static Ref form_iter(const std::vector<Entry>& e) { return W::entry_iter(e); }
  static Ref items_iter(const std::vector<Entry>& e) { return W::items_iter(e); }
};

template <class Tag>
struct Classes {
  using W = Twin<Tag>;
  using T = Traits<Tag>;
  using K = keyed_classes<T>;
  using Set = typename W::Set;
  using Entry = typename W::Entry;
  using Key = typename W::Key;
  using Handle = typename K::Handle;

  template <class V, class Make>
  static Ref list_of(const std::vector<V>& values, Make make) {
    std::vector<Ref> objects;
    objects.reserve(values.size());
    for (const V& v : values) objects.push_back(make(v));
    return PyConv<std::vector<Ref>>::to_py(objects);
  }

  static Ref get_(PyObject* self, Key key, PyObject* default_) { return K::get(self, key, default_); }

  static Ref ligand_symmetries(PyObject* self) {
    auto v = K::read(K::handle_of(self), [](const Set& s) {
      auto run = s.ligand_symmetries();
      return std::vector<ir::LigandSymmetryForm>(run.begin(), run.end());
    });
    return list_of(v, &stereo_constraints::ligand_symmetry_form_object);
  }
  static Ref ligand_symmetry(PyObject* self, ir::OrientedLigandPermutation p) {
    auto f = K::read(K::handle_of(self), [&](const Set& s) { return s.ligand_symmetry(p); });
    return stereo_constraints::ligand_symmetry_form_object(f);
  }
  static Ref fluxionalities(PyObject* self) {
    auto v = K::read(K::handle_of(self), [](const Set& s) {
      auto run = s.fluxionalities();
      return std::vector<ir::FluxionalityForm>(run.begin(), run.end());
    });
    return list_of(v, &stereo_constraints::fluxionality_form_object);
  }
  static Ref fluxionality(PyObject* self, ir::LigandPermutation p) {
    auto f = K::read(K::handle_of(self), [&](const Set& s) { return s.fluxionality(p); });
    return stereo_constraints::fluxionality_form_object(f);
  }
  static Ref topicities(PyObject* self) {
    auto v = K::read(K::handle_of(self), [](const Set& s) {
      auto run = s.topicities();
      return std::vector<ir::TopicityForm>(run.begin(), run.end());
    });
    return list_of(v, &stereo_constraints::topicity_form_object);
  }
  static Ref topicity(PyObject* self, ir::StereoLigandPair pair) {
    const auto lower_first = ir::StereoLigandPair::of(pair.first.value, pair.second.value);
    auto r = K::read(K::handle_of(self), [&](const Set& s) { return s.topicity(lower_first); });
    return stereo_constraints::topicity_relation_form_object(r);
  }
  static Ref stereogenicity(PyObject* self) {
    auto f = K::read(K::handle_of(self), [](const Set& s) { return s.stereogenicity(); });
    return stereo_constraints::stereogenicity_form_object(f);
  }

  // "StereoAtomConstraintsForm([...])": the repr of every entry as a new
  // constraint object, in key order.
  static Ref container_repr(PyObject* self) {
    const std::vector<Entry> entries = K::entries(K::handle_of(self));
    std::string out = W::container_name;
    out += "([";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ", ";
      Ref object = W::entry_object(entries[i]);
      out += repr_of(object.get());
    }
    out += "])";
    return to_py_str(out);
  }

  static constexpr MethodEntry typed_methods[] = {
      def<"ligand_symmetries($self)", "The ligand-symmetry constraints.", &ligand_symmetries>(),
      def<"ligand_symmetry($self, permutation)",
          "The ligand-symmetry constraint at `permutation` (undetermined if absent).", &ligand_symmetry>(),
      def<"fluxionalities($self)", "The fluxionality constraints.", &fluxionalities>(),
      def<"fluxionality($self, permutation)", "The fluxionality constraint at `permutation` (undetermined if absent).",
          &fluxionality>(),
      def<"topicities($self)", "The topicity constraints.", &topicities>(),
      def<"topicity($self, pair)", "The topicity relation at ligand `pair` (undetermined if absent).", &topicity>(),
      def<"stereogenicity($self)", "The stereogenicity constraint (undetermined if absent).", &stereogenicity>(),
  };
  static constexpr MethodEntry dict_methods[] = {
      def<"keys($self)", "The constraint keys, in canonical order.", &K::keys>(),
      def<"values($self)", "The constraints, in canonical order.", &K::values>(),
      def<"items($self)", "The `(key, constraint)` pairs, in canonical order.", &K::items>(),
      def<"get($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent.",
          &get_>(),
  };

  static constexpr MethodEntry container_writes[] = {
      def<"set($self, c)", "Insert `c`, replacing any existing entry of the same key (last-wins).", &K::set>(),
      def<"pop($self, key)", "Remove the entry with the given key, returning it if present (dict `pop`).", &K::pop>(),
      def<"update($self, other)",
          "Overlay `other` onto self in place — another container or an iterable of\n"
          "constraints (last-wins per key; undetermined entries remove). Takes `slf` by\n"
          "handle so `other` is fully read before the write borrow (`cs.update(cs)` is a\n"
          "no-op, not a double-borrow panic).",
          &K::update>(),
  };
  static constexpr MethodEntry view_writes[] = {
      def<"set($self, c)",
          "Insert `c` on the entity in place, replacing any existing entry of the same key\n"
          "(last-wins).",
          &K::set>(),
      def<"pop($self, key)", "Remove the entry with the given key, returning it if present (dict `pop`).", &K::pop>(),
      def<"update($self, other)",
          "Overlay `other` onto the entity's constraints in place — another container, a\n"
          "live view, or an iterable of constraints (last-wins per key; undetermined\n"
          "entries remove). Resolves `other` before the write borrow (self-alias safe).",
          &K::update>(),
  };

  static constexpr MethodTable container_writes_table{container_writes};
  static constexpr MethodTable view_writes_table{view_writes};
  static constexpr MethodTable dict_table{dict_methods};
  static constexpr MethodTable typed_table{typed_methods};
  static constexpr MethodTable lattice_table{K::lattice_methods};
  static constexpr const MethodTable* container_tables[] = {&container_writes_table, &dict_table, &typed_table,
                                                            &lattice_table};
  static constexpr const MethodTable* view_tables[] = {&view_writes_table, &dict_table, &typed_table};

  static constexpr const char* view_doc =
      "A live handle onto one stereo entity's constraints, backed by either a\n"
      "molecule-embedded entity or a standalone value. Reads borrow the entity and read\n"
      "only what they need; mutators write through in place, without a clone-and-writeback.";

  static constexpr ClassDef view_def() { return K::view_def(W::constraints_view_name, view_doc, view_tables); }
  static constexpr ClassDef container_def(ClassDef d) {
    return K::container_slots(d, container_tables, &container_repr);
  }

  static Set like(PyObject* obj) { return K::snapshot_of(PyConv<typename K::SetLike>::from_py(obj)); }
  static Ref view_of_form(PyObject* form) {
    return K::make_view(Handle{Ref::borrow(form), typename W::Id{}, Handle::Kind::Form});
  }
  static Ref view_of_entity(PyObject* molecule, typename W::Id id) {
    return K::make_view(Handle{Ref::borrow(molecule), id, Handle::Kind::Owner});
  }
};

using Atoms = Classes<ir::StereoAtomTag>;
using Bonds = Classes<ir::StereoBondTag>;

}  // namespace

constinit ClassDef stereo_atom_constraints_form_class =
    Atoms::container_def(class_def<"StereoAtomConstraintsForm(entries)",
                                   "The stereo constraints on a stereo atom / bond, in kind-sorted order. Mutable,\n"
                                   "hence value-equal but unhashable.",
                                   &Atoms::K::container_new>(ClassDef{}));
constinit ClassDef stereo_bond_constraints_form_class =
    Bonds::container_def(class_def<"StereoBondConstraintsForm(entries)",
                                   "The stereo constraints on a stereo atom / bond, in kind-sorted order. Mutable,\n"
                                   "hence value-equal but unhashable.",
                                   &Bonds::K::container_new>(ClassDef{}));
constinit ClassDef stereo_atom_constraints_view_class = Atoms::view_def();
constinit ClassDef stereo_bond_constraints_view_class = Bonds::view_def();

ir::StereoAtomConstraintsForm stereo_atom_constraints_like(PyObject* obj) { return Atoms::like(obj); }
ir::StereoBondConstraintsForm stereo_bond_constraints_like(PyObject* obj) { return Bonds::like(obj); }
Ref stereo_atom_constraints_view_of_form(PyObject* form) { return Atoms::view_of_form(form); }
Ref stereo_atom_constraints_view_of_entity(PyObject* molecule, StereoAtomId id) {
  return Atoms::view_of_entity(molecule, id);
}
Ref stereo_bond_constraints_view_of_form(PyObject* form) { return Bonds::view_of_form(form); }
Ref stereo_bond_constraints_view_of_entity(PyObject* molecule, StereoBondId id) {
  return Bonds::view_of_entity(molecule, id);
}

}  // namespace vesk::py::stereo_entity
