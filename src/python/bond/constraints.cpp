// BondConstraintsForm, BondConstraintsView and BondRingSizeCounts, and their
// dative-bond twins: the two families' instances of the constraint classes,
// each with its docstrings, the objects of its payloads and the typed
// properties of its kinds.

#include <utility>

#include "bond/constraints.hpp"
#include "boolean/convert.hpp"
#include "constraints/convert.hpp"
#include "molecule/constraint_classes.hpp"
#include "num/convert.hpp"
#include "stereo/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::ir {
// An unqualified `py_class(std::type_identity<BondConstraintsForm>{})` finds this overload by
// argument-dependent lookup, because the namespace of a template's type argument counts as
// associated. That is why the function sits in `vesk::ir`, next to the form, and not in the
// binding namespace; moved out, it would no longer be found that way.
py::ClassDef& py_class(std::type_identity<BondConstraintsForm>) { return py::bond::bond_constraints_form_class; }
py::ClassDef& py_class(std::type_identity<DativeBondConstraintsForm>) {
  return py::bond::dative_bond_constraints_form_class;
}
}  // namespace vesk::ir

namespace vesk::py::bond {
namespace {

// What the two families share: the objects of their payloads, and the
// docstrings of a view's set and pop.
struct SharedByBonds {
  // Overloaded on the payload's native type, so code that handles any kind of entry can call
  // `object(payload)` and let the compiler choose. A kind with a new payload type needs an
  // overload here. `num_form_object` returns a struct, of which just the Python object is passed
  // on.
  static Ref object(const ir::NumForm& n) { return num::num_form_object(n).object; }
  static Ref object(const ir::BooleanForm& b) { return boolean::boolean_form_object(b); }
  static Ref object(const ir::CisTransStereoForm& f) { return stereo::cis_trans_stereo_object(f); }

  // These two texts say only "the bond", so both families can use them; texts that name a form
  // class have to stay in each specialization below.
  static constexpr Text view_set_doc{
      "Insert `c` on the bond in place, replacing any existing entry of the same\n"
      "key (last-wins)."};
  static constexpr Text view_pop_doc{
      "Remove the entry with the given key from the bond in place, returning it if\n"
      "present (dict `pop`)."};
};

}  // namespace
}  // namespace vesk::py::bond

namespace vesk::py::molecule {

// The specialization must be declared before anything instantiates `ConstraintTraits` for bonds,
// so it precedes the `BK` alias, and it must be written in the namespace of the primary template.
// The bases supply the parts that do not differ by class name: entry listings, ring-size counts
// and the payload objects.
template <>
struct ConstraintTraits<ir::EntityKind::Bond>
    : EntryListings<ir::EntityKind::Bond>, RingSizeCounts<ir::EntityKind::Bond>, bond::SharedByBonds {
  // The three accessors return references to definitions that come at the end of the file. The
  // extern declarations in `bond/classes.hpp` are enough here, which breaks the cycle between the
  // traits and the class definitions built from them.
  static ClassDef& container_class() { return bond::bond_constraints_form_class; }
  static ClassDef& view_class() { return bond::bond_constraints_view_class; }
  static ClassDef& proxy_class() { return bond::bond_ring_size_counts_class; }
  // The names select what goes in the dict beside whatever the shared helper adds, and two of them
  // match properties in `BondMembers`. The array is static, so its pointers outlive the call. A
  // new typed property does not appear here by itself; its name has to be added by hand.
  static Ref asdict(const Set& s) {
    static constexpr const char* kNames[] = {"aromatic", "cis_trans_stereo", "ring_count"};
    return ring_set_dict<ConstraintTraits>(s, kNames);
  }

  static constexpr Text container_doc{
      "The bond-scope constraints on a bond, in kind-sorted order. Mutable, hence\n"
      "value-equal but unhashable (matching `BondForm`)."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container, a live view, or an\n"
      "iterable of `BondConstraintForm` (last-wins per key; undetermined entries remove).\n"
      "Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
      "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic."};
  static constexpr Text view_doc{
      "A live handle onto one bond's constraints, backed by either a molecule-bond or a\n"
      "standalone `BondForm`. Reads borrow the bond's constraints and read only the item\n"
      "they need (no whole-container clone); mutators write through to the bond in place,\n"
      "without a clone-and-writeback."};
  static constexpr Text view_update_doc{
      "Overlay `other` onto the bond's constraints in place — another container, a live\n"
      "view, or an iterable of `BondConstraintForm` (last-wins per key; undetermined\n"
      "entries remove). Resolves `other` to owned data *before* the write borrow, so a\n"
      "view aliasing the same bond is not a double-borrow panic."};
  static constexpr Text proxy_doc{
      "A subscriptable proxy over the sized-ring membership counts of a bond, keyed by\n"
      "ring size: `proxy[size]` reads, `proxy[size] = count` sets, `del proxy[size]`\n"
      "removes. Backs onto whichever container produced it (dual-backing, like\n"
      "`BondConstraintsView`)."};
};

// Mirrors the bond specialization with the dative classes and texts. The one difference in content
// is that there is no cis/trans kind, which shows in `asdict` here and in `DativeMembers` below;
// keep those two in step.
template <>
struct ConstraintTraits<ir::EntityKind::DativeBond>
    : EntryListings<ir::EntityKind::DativeBond>, RingSizeCounts<ir::EntityKind::DativeBond>, bond::SharedByBonds {
  static ClassDef& container_class() { return bond::dative_bond_constraints_form_class; }
  static ClassDef& view_class() { return bond::dative_bond_constraints_view_class; }
  static ClassDef& proxy_class() { return bond::dative_bond_ring_size_counts_class; }
  static Ref asdict(const Set& s) {
    // Two names against the bond's three: `cis_trans_stereo` is left out because the dative class
    // has no such property.
    static constexpr const char* kNames[] = {"aromatic", "ring_count"};
    return ring_set_dict<ConstraintTraits>(s, kNames);
  }

  static constexpr Text container_doc{
      "The dative-bond-scope constraints on a dative bond, in kind-sorted order.\n"
      "Mutable, hence value-equal but unhashable (matching `DativeBondForm`)."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container, a live view, or an\n"
      "iterable of `DativeBondConstraintForm` (last-wins per key; undetermined entries\n"
      "remove). Takes `slf` by handle so `other` is fully read *before* the write borrow\n"
      "— `cs.update(cs)` on the same container is then a no-op, not a double-borrow panic."};
  static constexpr Text view_doc{
      "A live handle onto one dative bond's constraints, backed by either a\n"
      "molecule-bond or a standalone `DativeBondForm`. Reads borrow the bond's\n"
      "constraints and read only the item they need (no whole-container clone);\n"
      "mutators write through to the bond in place, without a clone-and-writeback."};
  static constexpr Text view_update_doc{
      "Overlay `other` onto the bond's constraints in place — another container, a live\n"
      "view, or an iterable of `DativeBondConstraintForm` (last-wins per key; undetermined\n"
      "entries remove). Resolves `other` to owned data *before* the write borrow, so a\n"
      "view aliasing the same bond is not a double-borrow panic."};
  static constexpr Text proxy_doc{
      "A subscriptable proxy over the sized-ring membership counts of a dative bond,\n"
      "keyed by ring size: `proxy[size]` reads, `proxy[size] = count` sets, `del\n"
      "proxy[size]` removes. Backs onto whichever container produced it (dual-backing,\n"
      "like `DativeBondConstraintsView`)."};
};

}  // namespace vesk::py::molecule

namespace vesk::py::bond {
namespace {

using BK = keyed_classes<molecule::ConstraintTraits<ir::EntityKind::Bond>>;
using DK = keyed_classes<molecule::ConstraintTraits<ir::EntityKind::DativeBond>>;

// ---------------------------------------------------------------- typed properties

// The aromatic flag: the set's accessor never answers none.
template <class K>
Ref aromatic_get(PyObject* self) {
  // The lambda's `auto` return type yields a copy, so `b` does not refer into the container. The
  // Python object is then built after `read` has returned, with no reference into the constraints
  // still in use.
  const ir::BooleanForm b = K::read(K::handle_of(self), [](const auto& s) { return s.aromatic(); });
  return boolean::boolean_form_object(b);
}
template <class K>
Ref cis_trans_get(PyObject* self) {
  // Unlike the aromatic flag, this accessor can answer none, so it goes through `typed_get`, which
  // gives Python `None` for an absent entry. The lambda can be a template argument because it
  // captures nothing, and `template` is required because `K` is a dependent name.
  return K::template typed_get<[](const auto& s) { return s.cis_trans_stereo(); }>(self);
}
template <class K>
typename K::Entry aromatic_entry(boolean::BooleanLike b) {
  // `Entry` differs between the families, hence the template. For `aromatic = True`, `BooleanLike`
  // yields `BooleanForm::lit(true)`, this wraps it as `Aromatic{lit(true)}`, and `typed_set`
  // stores the resulting entry.
  return typename K::Entry(typename K::Entry::Aromatic{b.value});
}
// Names the bond types directly instead of taking a `K`, since only the bond family has this kind.
ir::BondConstraintForm cis_trans_entry(stereo::CisTransStereoLike c) {
  return ir::BondConstraintForm(ir::BondConstraintFamily::CisTransStereo{stereo::cis_trans_like_to_native(c)});
}

constexpr const char* kAromaticDoc =
    "The aromatic value; `Undetermined` when no `Aromatic` constraint is present\n"
    "(matching the native accessor, which always yields a value).";

// Each row pairs a getter with a setter made by `typed_set` from two parts: the accepted argument
// type and the function that turns it into an entry. The table is a static member of a struct so
// that the whole set can be handed to `ConstraintClasses` as a type.
struct BondMembers {
  static constexpr PropertyDef properties[] = {
      {"aromatic", kAromaticDoc, &aromatic_get<BK>, &BK::typed_set<boolean::BooleanLike, &aromatic_entry<BK>>},
      {"cis_trans_stereo", "The cis/trans-stereo state, or `None`.", &cis_trans_get<BK>,
       &BK::typed_set<stereo::CisTransStereoLike, &cis_trans_entry>},
      BK::ring_count_property,
      BK::ring_size_count_property,
  };
};
struct DativeMembers {
  static constexpr PropertyDef properties[] = {
      {"aromatic", kAromaticDoc, &aromatic_get<DK>, &DK::typed_set<boolean::BooleanLike, &aromatic_entry<DK>>},
      DK::ring_count_property,
      DK::ring_size_count_property,
  };
};

using Bonds = molecule::ConstraintClasses<ir::EntityKind::Bond, BondMembers>;
using Datives = molecule::ConstraintClasses<ir::EntityKind::DativeBond, DativeMembers>;

}  // namespace

// `constinit` makes the compiler reject a definition that would need code at startup, so other
// files can take these objects' addresses or read them during their own static initialization.
// They stand outside the unnamed namespace to match the extern declarations.
constinit ClassDef bond_constraints_form_class = Bonds::container_def();
constinit ClassDef bond_constraints_view_class = Bonds::view_def();
constinit ClassDef bond_ring_size_counts_class = Bonds::proxy_def();

constinit ClassDef dative_bond_constraints_form_class = Datives::container_def();
constinit ClassDef dative_bond_constraints_view_class = Datives::view_def();
constinit ClassDef dative_bond_ring_size_counts_class = Datives::proxy_def();

}  // namespace vesk::py::bond

namespace vesk::py::molecule {
// Explicit instantiation emits the members of `ConstraintLinks` in this file, where the traits
// specializations are visible. The bond classes can then link against them without seeing the
// traits. It must stay below both specializations.
template struct ConstraintLinks<ir::EntityKind::Bond>;
template struct ConstraintLinks<ir::EntityKind::DativeBond>;
}  // namespace vesk::py::molecule
