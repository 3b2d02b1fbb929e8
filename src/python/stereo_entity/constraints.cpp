// StereoAtomConstraintsForm, StereoAtomConstraintsView and their stereo-bond
// twins: the stereo instances of the constraint classes, with the typed reads
// of the four stereo constraint kinds as methods. Writes through a view on a
// molecule keep the stereo entity sound against its ligand frame.

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "constraints/convert.hpp"
#include "molecule/constraint_classes.hpp"
#include "stereo/convert.hpp"
#include "stereo_constraints/convert.hpp"
#include "stereo_entity/classes.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::ir {
// These overloads sit in vesk::ir so that argument-dependent lookup on the native set type finds
// them. The container objects hold the native set directly, with no wrapper type between.
py::ClassDef& py_class(std::type_identity<StereoAtomConstraintsForm>) {
  return py::stereo_entity::stereo_atom_constraints_form_class;
}
py::ClassDef& py_class(std::type_identity<StereoBondConstraintsForm>) {
  return py::stereo_entity::stereo_bond_constraints_form_class;
}
}  // namespace vesk::ir

namespace vesk::py::stereo_entity {
namespace {

// What the twins' constraint classes share: their writes, listings, repr and
// docstrings.
template <class Tag>
struct StereoConstraints : molecule::EntityConstraints<Twin<Tag>::kind> {
  using W = Twin<Tag>;
  using Set = typename W::Set;
  using Entry = typename W::Entry;
  using Form = typename W::Form;
  using Id = typename W::Id;
  // The generic constraint classes ask their traits for these two classes; Twin supplies the atom
  // or the bond one, so nothing in this struct names either.
  static ClassDef& container_class() { return W::container_class(); }
  static ClassDef& view_class() { return W::constraints_view_class(); }

  // A write on a molecule's stereo entity is checked against its frame.
  template <class Fn>
  static void entity_set_mut(ir::Molecule& m, Id id, Fn& f) {
    // The caller's function edits a constraint set, while write_checked works on a whole form, so
    // this lambda narrows the form to its constraints. The configuration is not touched by the
    // change. Going straight to the molecule's set would skip the check.
    auto change = [&](Form& form) { f(form.constraints); };
    write_checked<Tag>(m, id, change);
  }

  // The listings are the stereo constraint classes' own, made from the
  // native entries.
  static std::vector<Entry> key_objects(std::vector<Entry> e) { return e; }
  static std::vector<Entry> form_objects(std::vector<Entry> e) { return e; }
  static std::vector<Entry> item_objects(std::vector<Entry> e) { return e; }
  // The three listings start from the same vector of native entries and differ only from here on,
  // where Twin's iterators turn an entry into its key, its constraint object or an item.
  static Ref key_iter(const std::vector<Entry>& e) { return W::key_iter(e); }
  static Ref form_iter(const std::vector<Entry>& e) { return W::entry_iter(e); }
  static Ref items_iter(const std::vector<Entry>& e) { return W::items_iter(e); }
  static Ref entry_object(const Entry& e) { return W::entry_object(e); }

  // "StereoAtomConstraintsForm([...])": the repr of every entry as a new
  // constraint object, in key order.
  static Ref container_repr(PyObject* self) {
    using Keyed = keyed_classes<molecule::ConstraintTraits<W::kind>>;
    // Takes an owned list of the entries before any repr runs. The loop below calls into Python,
    // and code reached from there could change the container; iterating over the list keeps that
    // from disturbing the loop.
    const std::vector<Entry> entries = Keyed::entries(Keyed::handle_of(self));
    std::string out = W::container_name;
    out += "([";
    // The separator goes before every entry but the first, so two entries give "([a, b])" after
    // the class name and an empty container gives "([])".
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ", ";
      // The constraint object exists only for its repr, and the Ref keeps it alive until repr_of
      // has returned.
      Ref object = W::entry_object(entries[i]);
      out += repr_of(object.get());
    }
    out += "])";
    return to_py_str(out);
  }

  static constexpr Text container_doc{
      "The stereo constraints on a stereo atom / bond, in kind-sorted order. Mutable,\n"
      "hence value-equal but unhashable."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container or an iterable of\n"
      "constraints (last-wins per key; undetermined entries remove). Takes `slf` by\n"
      "handle so `other` is fully read before the write borrow (`cs.update(cs)` is a\n"
      "no-op, not a double-borrow panic)."};
  static constexpr Text view_doc{
      "A live handle onto one stereo entity's constraints, backed by either a\n"
      "molecule-embedded entity or a standalone value. Reads borrow the entity and read\n"
      "only what they need; mutators write through in place, without a clone-and-writeback."};
  static constexpr Text view_set_doc{
      "Insert `c` on the entity in place, replacing any existing entry of the same key\n"
      "(last-wins)."};
  static constexpr Text view_pop_doc{"Remove the entry with the given key, returning it if present (dict `pop`)."};
  static constexpr Text view_update_doc{
      "Overlay `other` onto the entity's constraints in place — another container, a\n"
      "live view, or an iterable of constraints (last-wins per key; undetermined\n"
      "entries remove). Resolves `other` before the write borrow (self-alias safe)."};
};

}  // namespace
}  // namespace vesk::py::stereo_entity

namespace vesk::py::molecule {
// Both specializations must come before anything instantiates ConstraintTraits for these kinds.
// StereoConstraints and container_repr above depend on them in a circle, which works because a
// member body of a template is instantiated only when it is used.
template <>
struct ConstraintTraits<ir::EntityKind::StereoAtom> : stereo_entity::StereoConstraints<ir::StereoAtomTag> {};
template <>
struct ConstraintTraits<ir::EntityKind::StereoBond> : stereo_entity::StereoConstraints<ir::StereoBondTag> {};
}  // namespace vesk::py::molecule

namespace vesk::py::stereo_entity {
namespace {

// The typed reads of the four stereo constraint kinds.
template <class Tag>
struct Members {
  using W = Twin<Tag>;
  using K = keyed_classes<molecule::ConstraintTraits<W::kind>>;
  using Set = typename W::Set;

  // Builds the Python objects from values the caller has already copied out of the set. The vector
  // of Ref owns those made so far, so if a later one throws, the earlier ones are released.
  template <class V, class Make>
  static Ref list_of(const std::vector<V>& values, Make make) {
    std::vector<Ref> objects;
    objects.reserve(values.size());
    for (const V& v : values) objects.push_back(make(v));
    return PyConv<std::vector<Ref>>::to_py(objects);
  }

  static Ref ligand_symmetries(PyObject* self) {
    // The run refers to entries inside the set, so it is copied to a vector within the read.
    // Returning the run itself would leave it pointing into a set that may change once the read is
    // over. The Python objects are made afterwards, outside the read.
    auto v = K::read(K::handle_of(self), [](const Set& s) {
      auto run = s.ligand_symmetries();
      return std::vector<ir::LigandSymmetryForm>(run.begin(), run.end());
    });
    return list_of(v, &stereo_constraints::ligand_symmetry_form_object);
  }
  // The key here includes an orientation, unlike that of fluxionality. There is no branch for a
  // missing entry: the native lookup answers with an undetermined form, so the caller gets a form
  // object in either case.
  static Ref ligand_symmetry(PyObject* self, ir::OrientedLigandPermutation p) {
    auto f = K::read(K::handle_of(self), [&](const Set& s) { return s.ligand_symmetry(p); });
    return stereo_constraints::ligand_symmetry_form_object(f);
  }
  // Copies its run inside the read for the same reason as ligand_symmetries.
  static Ref fluxionalities(PyObject* self) {
    auto v = K::read(K::handle_of(self), [](const Set& s) {
      auto run = s.fluxionalities();
      return std::vector<ir::FluxionalityForm>(run.begin(), run.end());
    });
    return list_of(v, &stereo_constraints::fluxionality_form_object);
  }
  static Ref fluxionality(PyObject* self, ir::LigandPermutation p) {
    // The lambda captures the key by reference, which is fine because read returns the result
    // before the argument goes out of scope.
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
    // The lookup uses the pair with its lower position first, so asking for (3, 1) finds the entry
    // held for (1, 3). The TopicityForm constructor keeps its pair as given, so this step is what
    // makes the order of the argument irrelevant.
    const auto lower_first = ir::StereoLigandPair::of(pair.first.value, pair.second.value);
    auto r = K::read(K::handle_of(self), [&](const Set& s) { return s.topicity(lower_first); });
    // Gives the relation alone, as a TopicityRelationForm, since the caller already knows the
    // pair; topicities returns whole TopicityForm objects.
    return stereo_constraints::topicity_relation_form_object(r);
  }
  // This kind has no key, so it takes no argument and has no listing beside it.
  static Ref stereogenicity(PyObject* self) {
    auto f = K::read(K::handle_of(self), [](const Set& s) { return s.stereogenicity(); });
    return stereo_constraints::stereogenicity_form_object(f);
  }

  // Each entry takes self as a bare object and resolves it through handle_of, so one table can
  // serve both the container and the live view.
  static constexpr MethodEntry methods[] = {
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
};

using Atoms = molecule::ConstraintClasses<ir::EntityKind::StereoAtom, Members<ir::StereoAtomTag>>;
using Bonds = molecule::ConstraintClasses<ir::EntityKind::StereoBond, Members<ir::StereoBondTag>>;

}  // namespace

// The py_class overloads above and Twin hand out these objects by reference, and the container and
// the view of one twin come from the same ConstraintClasses instance, so their methods stay in
// step.
constinit ClassDef stereo_atom_constraints_form_class = Atoms::container_def();
constinit ClassDef stereo_bond_constraints_form_class = Bonds::container_def();
constinit ClassDef stereo_atom_constraints_view_class = Atoms::view_def();
constinit ClassDef stereo_bond_constraints_view_class = Bonds::view_def();

}  // namespace vesk::py::stereo_entity

namespace vesk::py::molecule {
// ConstraintLinks is instantiated here, where the ConstraintTraits specializations it needs are
// visible. The form classes use its form_value, view_of_form and like from another translation
// unit, and would fail to link without these two lines.
template struct ConstraintLinks<ir::EntityKind::StereoAtom>;
template struct ConstraintLinks<ir::EntityKind::StereoBond>;
}  // namespace vesk::py::molecule
