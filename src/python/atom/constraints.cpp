// AtomConstraintsForm, AtomConstraintsView and AtomRingSizeCounts: the atom
// instance of the constraint classes, with its docstrings, the objects of its
// payloads and the typed properties of the atom kinds.

#include <utility>
#include <vector>

#include "atom/constraints.hpp"
#include "constraints/convert.hpp"
#include "molecule/constraint_classes.hpp"
#include "num/convert.hpp"
#include "stereo/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::ir {
// Ties the native container to its Python class, which is how a constraints argument of AtomForm
// or AtomUpdate is converted. It has to be in vesk::ir, the namespace of AtomConstraintsForm, for
// argument-dependent lookup to find it.
py::ClassDef& py_class(std::type_identity<AtomConstraintsForm>) { return py::atom::atom_constraints_form_class; }
}  // namespace vesk::ir

namespace vesk::py::molecule {

// Supplies what is particular to atoms: the class objects, the conversion of entries and payloads
// to Python objects, and the docstrings; the two bases bring the rest. An explicit specialisation
// must be declared before anything instantiates ConstraintTraits for atoms, so it has to stay
// above the keyed_classes alias and the ConstraintClasses instance below.
template <>
struct ConstraintTraits<ir::EntityKind::Atom> : EntityConstraints<ir::EntityKind::Atom>,
                                                RingSizeCounts<ir::EntityKind::Atom> {
  using Entry = ir::AtomConstraintForm;
  static ClassDef& container_class() { return atom::atom_constraints_form_class; }
  static ClassDef& view_class() { return atom::atom_constraints_view_class; }
  static ClassDef& proxy_class() { return atom::atom_ring_size_counts_class; }

  // The listings and their iterators are the atom constraint classes' own.
  static std::vector<Ref> key_objects(const std::vector<Entry>& e) { return constraints::atom_constraint_keys(e); }
  static std::vector<Ref> form_objects(const std::vector<Entry>& e) { return constraints::atom_constraints_iter(e); }
  static std::vector<Ref> item_objects(const std::vector<Entry>& e) { return constraints::atom_constraint_items(e); }
  // The iterators receive a finished list of objects and not the container, and the list is moved
  // on so that its references are handed over without being copied.
  static Ref key_iter(std::vector<Ref> v) { return constraints::atom_constraint_key_iter_object(std::move(v)); }
  static Ref form_iter(std::vector<Ref> v) { return constraints::atom_constraint_iter_object(std::move(v)); }
  static Ref items_iter(std::vector<Ref> v) { return constraints::atom_constraint_items_iter_object(std::move(v)); }

  // These overloads turn a constraint's payload into its Python object, picked by the payload's
  // static type. The NumForm one serves the kinds that carry a plain number form, such as valence
  // and degree. A kind with a new payload type needs an overload of its own.
  static Ref object(const ir::NumForm& n) { return num::num_form_object(n).object; }
  static Ref object(const ir::AromaticValenceForm& f) { return constraints::aromatic_valence_form_object(f); }
  static Ref object(const ir::MulticenterValenceForm& f) { return constraints::multicenter_valence_form_object(f); }
  static Ref object(const ir::TetrahedralStereoForm& f) { return stereo::tetrahedral_stereo_object(f); }
  static Ref asdict(const Set& s) {
    // These keys repeat the attribute names in Members::properties, in the same order, so a
    // renamed property has to be renamed here too if dict and attributes are to agree. The ring
    // count and ring-size count have no name in this list; ring_set_dict gets the whole set
    // besides the names.
    static constexpr const char* kNames[] = {
        "valence", "donated_pairs", "accepted_pairs", "aromatic_valence", "multicenter_valence", "tetrahedral_stereo",
        "degree",  "total_degree",  "total_valence",  "ring_degree",      "ring_valence",        "total_hydrogens"};
    return ring_set_dict<ConstraintTraits>(s, kNames);
  }

  static constexpr Text container_doc{
      "The atom-scope constraints on an atom, in kind-sorted order. Mutable, hence\n"
      "value-equal but unhashable (matching `AtomForm`)."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container, a live view, or an\n"
      "iterable of `AtomConstraintForm` (last-wins per key; undetermined entries remove).\n"
      "Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
      "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic."};
  static constexpr Text view_doc{
      "A live handle onto one atom's constraints, backed by either a molecule-atom or\n"
      "a standalone `AtomForm`. Reads borrow the atom's constraints and read only the\n"
      "item they need (no whole-container clone); mutators write through to the atom in\n"
      "place, without a clone-and-writeback."};
  static constexpr Text view_set_doc{
      "Insert `c` on the atom in place, replacing any existing entry of the same\n"
      "key (last-wins)."};
  static constexpr Text view_pop_doc{
      "Remove the entry with the given key from the atom in place, returning it if\n"
      "present (dict `pop`)."};
  static constexpr Text view_update_doc{
      "Overlay `other` onto the atom's constraints in place — another container, a live\n"
      "view, or an iterable of `AtomConstraintForm` (last-wins per key; undetermined\n"
      "entries remove). Resolves `other` to owned data *before* the write borrow, so a\n"
      "view aliasing the same atom is not a double-borrow panic."};
  static constexpr Text proxy_doc{
      "A subscriptable proxy over the sized-ring membership counts of an atom, keyed by\n"
      "ring size: `proxy[size]` reads, `proxy[size] = count` sets, `del proxy[size]`\n"
      "removes. Backs onto whichever container produced it (dual-backing, like\n"
      "`AtomConstraintsView`)."};
};

}  // namespace vesk::py::molecule

namespace vesk::py::atom {
namespace {

using F = ir::AtomConstraintFamily;
using Entry = ir::AtomConstraintForm;
using Set = ir::AtomConstraintsForm;
using K = keyed_classes<molecule::ConstraintTraits<ir::EntityKind::Atom>>;

// ---------------------------------------------------------------- typed properties

template <class Alt>
Entry num_entry(num::NumLike n) {
  // Alt is the native alternative, such as F::Valence, and cannot be deduced from the argument, so
  // the macro below spells it out. The wrapper is what tells a valence of 4 from a degree of 4,
  // since both carry the same kind of number form.
  return Entry(Alt{num::to_native(n.value)});
}
// Counterpart of num_entry for payloads whose argument type already holds the native form, so the
// value is moved in with no to_native step.
template <class Alt, class Like>
Entry flag_entry(Like l) {
  return Entry(Alt{std::move(l.value)});
}

// The name is used twice: as text for the Python attribute and as the accessor called on the
// native set, so it must match a member function of Set exactly. For example, degree with
// F::Degree gives an attribute "degree" that is read through s.degree() and written as an
// F::Degree entry. Turning one token into both a string and a call is what calls for a macro.
#define VESK_NUM_PROPERTY(name, Alt, doc)                                                                          \
  PropertyDef {                                                                                                    \
    #name, doc, &K::typed_get<[](const Set& s) { return s.name(); }>, &K::typed_set<num::NumLike, &num_entry<Alt>> \
  }
// Takes the argument type as well, because each of these kinds has its own Like type, while the
// number kinds share num::NumLike.
#define VESK_FLAG_PROPERTY(name, Alt, Like, doc)                                                                  \
  PropertyDef {                                                                                                   \
    #name, doc, &K::typed_get<[](const Set& s) { return s.name(); }>, &K::typed_set<Like, &flag_entry<Alt, Like>> \
  }

// A struct around the table lets it be passed to ConstraintClasses as a type argument. The last
// two rows come ready-made from keyed_classes, as neither macro covers the ring counts.
struct Members {
  static constexpr PropertyDef properties[] = {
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
      K::ring_count_property,
      K::ring_size_count_property,
  };
};
#undef VESK_NUM_PROPERTY
#undef VESK_FLAG_PROPERTY

using Atoms = molecule::ConstraintClasses<ir::EntityKind::Atom, Members>;

}  // namespace

// All three definitions come from one ConstraintClasses instance, so the container, the live view
// and the ring-size proxy are built on the same traits and the same property table.
constinit ClassDef atom_constraints_form_class = Atoms::container_def();
constinit ClassDef atom_constraints_view_class = Atoms::view_def();
constinit ClassDef atom_ring_size_counts_class = Atoms::proxy_def();

}  // namespace vesk::py::atom

namespace vesk::py::molecule {
// Emits the ConstraintLinks members for atoms in this file, where the specialisation of
// ConstraintTraits can be seen. Code that includes only the headers, such as the atom form
// binding, links against them. The namespace is reopened because an explicit instantiation must
// stand in a namespace enclosing its template.
template struct ConstraintLinks<ir::EntityKind::Atom>;
}  // namespace vesk::py::molecule
