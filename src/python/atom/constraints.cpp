// AtomConstraintsForm, AtomConstraintsView and AtomRingSizeCounts: the atom
// instance of the keyed constraint classes, with the typed properties of the
// atom kinds and the proxy over the sized ring memberships.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atom/constraints.hpp"
#include "constraints/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/families.hpp"
#include "num/convert.hpp"
#include "stereo/convert.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/keyed_binding.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<AtomConstraintsForm>) { return py::atom::atom_constraints_form_class; }
}  // namespace vesk::ir

namespace vesk::py::atom {
namespace {

using F = ir::AtomConstraintFamily;
using Entry = ir::AtomConstraintForm;
using Set = ir::AtomConstraintsForm;

ClassDef& container_class_() { return atom_constraints_form_class; }
ClassDef& view_class_() { return atom_constraints_view_class; }

struct Traits : molecule::EntityConstraints<ir::EntityKind::Atom> {
  static ClassDef& container_class() { return container_class_(); }
  static ClassDef& view_class() { return view_class_(); }

  static std::vector<Ref> key_objects(const std::vector<Entry>& e) { return constraints::atom_constraint_keys(e); }
  static std::vector<Ref> form_objects(const std::vector<Entry>& e) { return constraints::atom_constraints_iter(e); }
  static std::vector<Ref> item_objects(const std::vector<Entry>& e) { return constraints::atom_constraint_items(e); }
  static Ref key_iter(std::vector<Ref> v) { return constraints::atom_constraint_key_iter_object(std::move(v)); }
  static Ref form_iter(std::vector<Ref> v) { return constraints::atom_constraint_iter_object(std::move(v)); }
  static Ref items_iter(std::vector<Ref> v) { return constraints::atom_constraint_items_iter_object(std::move(v)); }

  static Ref object(const ir::NumForm& n) { return num::num_form_object(n).object; }
  static Ref object(const ir::AromaticValenceForm& f) { return constraints::aromatic_valence_form_object(f); }
  static Ref object(const ir::MulticenterValenceForm& f) { return constraints::multicenter_valence_form_object(f); }
  static Ref object(const ir::TetrahedralStereoForm& f) { return stereo::tetrahedral_stereo_object(f); }

  static Ref asdict(const Set& s) { return atom_constraints_asdict(s); }

  static ClassDef& proxy_class() { return atom_ring_size_counts_class; }
  static ClassDef& proxy_iter_class();
  using CountArg = num::NumLike;
  static ir::NumForm count_native(const num::NumLike& n) { return num::to_native(n.value); }
};
using K = keyed_classes<Traits>;
using Handle = K::Handle;

// ---------------------------------------------------------------- typed properties

template <auto Get>
Ref typed_get(PyObject* self) {
  return K::typed_get<Get>(self);
}
// The setter of one kind: the value converted (with the note "value"), then
// the entry of that kind stored.
template <class Arg, auto Make>
void typed_set(PyObject* self, PyObject* v) {
  Arg a = with_note("value", [&] { return PyConv<Arg>::from_py(v); });
  Entry e = Make(std::move(a));
  K::write(K::handle_of(self), [&](Set& s) { s.set(std::move(e)); });
}
template <class Alt>
Entry num_entry(num::NumLike n) {
  return Entry(Alt{num::to_native(n.value)});
}
template <class Alt, class Like>
Entry flag_entry(Like l) {
  return Entry(Alt{std::move(l.value)});
}
Entry ring_count_entry(num::NumLike n) {
  return Entry(F::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), num::to_native(n.value)}});
}

#define VESK_NUM_PROPERTY(name, Alt, doc)                                                                    \
  PropertyDef {                                                                                              \
    #name, doc, &typed_get<[](const Set& s) { return s.name(); }>, &typed_set<num::NumLike, &num_entry<Alt>> \
  }
#define VESK_FLAG_PROPERTY(name, Alt, Like, doc)                                                            \
  PropertyDef {                                                                                             \
    #name, doc, &typed_get<[](const Set& s) { return s.name(); }>, &typed_set<Like, &flag_entry<Alt, Like>> \
  }

constexpr PropertyDef kTypedProperties[] = {
    VESK_NUM_PROPERTY(valence, F::Valence, "The valence value, or `None`."),
    VESK_NUM_PROPERTY(donated_pairs, F::DonatedPairs, "The donated-pairs value, or `None`."),
    VESK_NUM_PROPERTY(accepted_pairs, F::AcceptedPairs, "The accepted-pairs value, or `None`."),
    VESK_FLAG_PROPERTY(aromatic_valence, F::AromaticValence, constraints::AromaticValenceLike,
                       "The aromatic-valence state, or `None`."),
    VESK_FLAG_PROPERTY(multicenter_valence, F::MulticenterValence, constraints::MulticenterValenceLike,
                       "The multicenter-valence state, or `None`."),
    VESK_FLAG_PROPERTY(tetrahedral_stereo, F::TetrahedralStereo, constraints::TetrahedralStereoLike,
                       "The tetrahedral-stereo state, or `None`."),
    VESK_NUM_PROPERTY(degree, F::Degree, "The degree value, or `None`."),
    VESK_NUM_PROPERTY(total_degree, F::TotalDegree, "The total-degree value, or `None`."),
    VESK_NUM_PROPERTY(total_valence, F::TotalValence, "The total-valence value, or `None`."),
    VESK_NUM_PROPERTY(ring_degree, F::RingDegree, "The ring-degree value, or `None`."),
    VESK_NUM_PROPERTY(ring_valence, F::RingValence, "The ring-valence value, or `None`."),
    VESK_NUM_PROPERTY(total_hydrogens, F::TotalHydrogens, "The total-hydrogens value, or `None`."),
    PropertyDef{"ring_count", "The all-rings membership count, or `None`.",
                &typed_get<[](const Set& s) { return s.ring_count(); }>, &typed_set<num::NumLike, &ring_count_entry>},
    PropertyDef{"ring_size_count",
                "The sized-ring membership counts, as a subscriptable proxy keyed by ring\n"
                "size: `constraints.ring_size_count[6]`, `[6] = 3`, `del [6]`.",
                &K::ring_size_count},
};
#undef VESK_NUM_PROPERTY
#undef VESK_FLAG_PROPERTY

// ---------------------------------------------------------------- the container

Ref get_(PyObject* self, ir::AtomConstraintKey key, PyObject* default_) { return K::get(self, key, default_); }

constexpr MethodEntry kContainerMethods[] = {
    def<"set($self, c)", "Insert `c`, replacing any existing entry of the same key (last-wins).", &K::set>(),
    def<"pop($self, key)", "Remove the entry with the given key, returning it if present (dict `pop`).", &K::pop>(),
    def<"update($self, other)",
        "Overlay `other` onto self in place — another container, a live view, or an\n"
        "iterable of `AtomConstraintForm` (last-wins per key; undetermined entries remove).\n"
        "Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
        "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic.",
        &K::update>(),
    def<"keys($self)", "The constraint keys, in canonical order.", &K::keys>(),
    def<"values($self)", "The constraints, in canonical order.", &K::values>(),
    def<"items($self)", "The `(key, constraint)` pairs, in canonical order.", &K::items>(),
    def<"get($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent.",
        &get_>(),
};
constexpr MethodEntry kContainerTail[] = {
    def<"asdict($self)",
        "The present constraints as a dict keyed by snake_case name; values are the\n"
        "Python values. Ring memberships key by scope: `ring_count` for the\n"
        "all-rings scope, `ring_size_count_<n>` for a specific ring size.",
        &K::asdict>(),
};
constexpr MethodTable kContainerTable{kContainerMethods, kTypedProperties};
constexpr MethodTable kContainerTailTable{kContainerTail};
constexpr MethodTable kContainerLattice{K::lattice_methods};
constexpr const MethodTable* kContainerTables[] = {&kContainerTable, &kContainerTailTable, &kContainerLattice};

// ---------------------------------------------------------------- the view

constexpr MethodEntry kViewMethods[] = {
    def<"set($self, c)",
        "Insert `c` on the atom in place, replacing any existing entry of the same\n"
        "key (last-wins).",
        &K::set>(),
    def<"pop($self, key)",
        "Remove the entry with the given key from the atom in place, returning it if\n"
        "present (dict `pop`).",
        &K::pop>(),
    def<"update($self, other)",
        "Overlay `other` onto the atom's constraints in place — another container, a live\n"
        "view, or an iterable of `AtomConstraintForm` (last-wins per key; undetermined\n"
        "entries remove). Resolves `other` to owned data *before* the write borrow, so a\n"
        "view aliasing the same atom is not a double-borrow panic.",
        &K::update>(),
    def<"keys($self)", "The constraint keys, in canonical order.", &K::keys>(),
    def<"values($self)", "The constraints, in canonical order.", &K::values>(),
    def<"items($self)", "The `(key, constraint)` pairs, in canonical order.", &K::items>(),
    def<"get($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent.",
        &get_>(),
    def<"asdict($self)", "The present constraints as a dict keyed by snake_case name.", &K::asdict>(),
};
constexpr MethodTable kViewTable{kViewMethods, kTypedProperties};
constexpr const MethodTable* kViewTables[] = {&kViewTable};

// ---------------------------------------------------------------- the ring-size proxy

constinit ClassDef ring_size_iter = snapshot_iterator_class("AtomRingSizeIter", "");
ClassDef& Traits::proxy_iter_class() { return ring_size_iter; }

}  // namespace

constinit ClassDef atom_constraints_form_class =
    class_def<"AtomConstraintsForm(entries)",
              "The atom-scope constraints on an atom, in kind-sorted order. Mutable, hence\n"
              "value-equal but unhashable (matching `AtomForm`).",
              &K::container_new>(K::container_slots(ClassDef{}, kContainerTables));

constinit ClassDef atom_constraints_view_class =
    K::view_def("AtomConstraintsView",
                "A live handle onto one atom's constraints, backed by either a molecule-atom or\n"
                "a standalone `AtomForm`. Reads borrow the atom's constraints and read only the\n"
                "item they need (no whole-container clone); mutators write through to the atom in\n"
                "place, without a clone-and-writeback.",
                kViewTables);

constinit ClassDef atom_ring_size_counts_class =
    K::proxy_def("AtomRingSizeCounts",
                 "A subscriptable proxy over the sized-ring membership counts of an atom, keyed by\n"
                 "ring size: `proxy[size]` reads, `proxy[size] = count` sets, `del proxy[size]`\n"
                 "removes. Backs onto whichever container produced it (dual-backing, like\n"
                 "`AtomConstraintsView`).");

ir::AtomConstraintsForm atom_constraints_like(PyObject* obj) {
  return K::snapshot_of(PyConv<K::SetLike>::from_py(obj));
}
Ref atom_constraints_view_of_form(PyObject* form) {
  return K::make_view(Handle{Ref::borrow(form), AtomId{}, Handle::Kind::Form});
}
Ref atom_constraints_view_of_atom(PyObject* molecule, AtomId id) {
  return K::make_view(Handle{Ref::borrow(molecule), id, Handle::Kind::Owner});
}

Ref atom_constraints_asdict(const ir::AtomConstraintsForm& set) {
  static constexpr const char* kNames[] = {
      "valence", "donated_pairs", "accepted_pairs", "aromatic_valence", "multicenter_valence", "tetrahedral_stereo",
      "degree",  "total_degree",  "total_valence",  "ring_degree",      "ring_valence",        "total_hydrogens"};
  Ref dict = Ref::check(PyDict_New());
  for (const Entry& e : set.iter()) {
    std::string key;
    Ref v;
    if (const auto* r = e.get_if<F::RingMembership>()) {
      const auto n = r->value.scope.size_value();
      key = n ? "ring_size_count_" + std::to_string(*n) : std::string("ring_count");
      v = Traits::object(r->value.count);
    } else {
      key = kNames[static_cast<std::size_t>(e.kind())];
      std::visit(
          [&](const auto& alt) {
            if constexpr (requires { Traits::object(alt.value); }) v = Traits::object(alt.value);
          },
          e.node());
    }
    check(static_cast<bool>(v), "atom constraint without a dict value");
    check_status(PyDict_SetItemString(dict.get(), key.c_str(), v.get()));
  }
  return dict;
}

}  // namespace vesk::py::atom
