// BondConstraintsForm, BondConstraintsView and BondRingSizeCounts, and their
// dative-bond twins: the two instances of the keyed constraint classes, with
// the typed properties of the bond kinds.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bond/constraints.hpp"
#include "boolean/convert.hpp"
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
py::ClassDef& py_class(std::type_identity<BondConstraintsForm>) { return py::bond::bond_constraints_form_class; }
py::ClassDef& py_class(std::type_identity<DativeBondConstraintsForm>) {
  return py::bond::dative_bond_constraints_form_class;
}
}  // namespace vesk::ir

namespace vesk::py::bond {
namespace {

// What the two families share: the snapshot listings (new key, form and item
// objects per entry) and the objects of payloads.
template <class Set>
struct CommonTraits {
  using Entry = typename Set::Entry;
  using Key = typename Set::Key;
  using CountArg = num::NumLike;
  static ir::NumForm count_native(const num::NumLike& n) { return num::to_native(n.value); }

  static std::vector<Ref> key_objects(const std::vector<Entry>& es) {
    std::vector<Ref> out;
    out.reserve(es.size());
    for (const Entry& e : es) out.push_back(PyConv<Key>::to_py(Entry::key_of(e)));
    return out;
  }
  static std::vector<Ref> form_objects(const std::vector<Entry>& es) {
    std::vector<Ref> out;
    out.reserve(es.size());
    for (const Entry& e : es) out.push_back(PyConv<Entry>::to_py(e));
    return out;
  }
  static std::vector<Ref> item_objects(const std::vector<Entry>& es) {
    std::vector<Ref> out;
    out.reserve(es.size());
    for (const Entry& e : es) {
      Ref key = PyConv<Key>::to_py(Entry::key_of(e));
      Ref form = PyConv<Entry>::to_py(e);
      out.push_back(Ref::check(PyTuple_Pack(2, key.get(), form.get())));
    }
    return out;
  }

  static Ref object(const ir::NumForm& n) { return num::num_form_object(n).object; }
  static Ref object(const ir::BooleanForm& b) { return boolean::boolean_form_object(b); }
  static Ref object(const ir::CisTransStereoForm& f) { return stereo::cis_trans_stereo_object(f); }
};

// The dict of a set: the kind names, then the ring memberships by scope.
template <class Set>
Ref set_asdict(const Set& set, const char* const* names) {
  using Entry = typename Set::Entry;
  Ref dict = Ref::check(PyDict_New());
  for (const Entry& e : set.iter()) {
    std::string key;
    Ref v;
    if (const auto* r = e.template get_if<typename Entry::RingMembership>()) {
      const auto n = r->value.scope.size_value();
      key = n ? "ring_size_count_" + std::to_string(*n) : std::string("ring_count");
      v = CommonTraits<Set>::object(r->value.count);
    } else {
      key = names[static_cast<std::size_t>(e.kind())];
      std::visit(
          [&](const auto& alt) {
            if constexpr (requires { CommonTraits<Set>::object(alt.value); }) v = CommonTraits<Set>::object(alt.value);
          },
          e.node());
    }
    check(static_cast<bool>(v), "bond constraint without a dict value");
    check_status(PyDict_SetItemString(dict.get(), key.c_str(), v.get()));
  }
  return dict;
}

// ---------------------------------------------------------------- bonds

constinit ClassDef bond_constraint_iter = snapshot_iterator_class("BondConstraintIter");
constinit ClassDef bond_constraint_key_iter = snapshot_iterator_class("BondConstraintKeyIter");
constinit ClassDef bond_constraint_items_iter = snapshot_iterator_class("BondConstraintItemsIter");
constinit ClassDef bond_ring_size_iter = snapshot_iterator_class("BondRingSizeIter", "");

struct BondTraits : molecule::EntityConstraints<ir::EntityKind::Bond>, CommonTraits<ir::BondConstraintsForm> {
  static ClassDef& container_class() { return bond_constraints_form_class; }
  static ClassDef& view_class() { return bond_constraints_view_class; }
  static ClassDef& proxy_class() { return bond_ring_size_counts_class; }
  static ClassDef& proxy_iter_class() { return bond_ring_size_iter; }

  static Ref key_iter(std::vector<Ref> v) { return make_snapshot_iterator(bond_constraint_key_iter, std::move(v)); }
  static Ref form_iter(std::vector<Ref> v) { return make_snapshot_iterator(bond_constraint_iter, std::move(v)); }
  static Ref items_iter(std::vector<Ref> v) { return make_snapshot_iterator(bond_constraint_items_iter, std::move(v)); }
  static Ref asdict(const Set& s) { return bond_constraints_asdict(s); }
};
using BK = keyed_classes<BondTraits>;

// ---------------------------------------------------------------- dative bonds

constinit ClassDef dative_constraint_iter = snapshot_iterator_class("DativeBondConstraintIter");
constinit ClassDef dative_constraint_key_iter = snapshot_iterator_class("DativeBondConstraintKeyIter");
constinit ClassDef dative_constraint_items_iter = snapshot_iterator_class("DativeBondConstraintItemsIter");
constinit ClassDef dative_ring_size_iter = snapshot_iterator_class("DativeBondRingSizeIter", "");

struct DativeTraits : molecule::EntityConstraints<ir::EntityKind::DativeBond>,
                      CommonTraits<ir::DativeBondConstraintsForm> {
  static ClassDef& container_class() { return dative_bond_constraints_form_class; }
  static ClassDef& view_class() { return dative_bond_constraints_view_class; }
  static ClassDef& proxy_class() { return dative_bond_ring_size_counts_class; }
  static ClassDef& proxy_iter_class() { return dative_ring_size_iter; }

  static Ref key_iter(std::vector<Ref> v) { return make_snapshot_iterator(dative_constraint_key_iter, std::move(v)); }
  static Ref form_iter(std::vector<Ref> v) { return make_snapshot_iterator(dative_constraint_iter, std::move(v)); }
  static Ref items_iter(std::vector<Ref> v) {
    return make_snapshot_iterator(dative_constraint_items_iter, std::move(v));
  }
  static Ref asdict(const Set& s) { return dative_bond_constraints_asdict(s); }
};
using DK = keyed_classes<DativeTraits>;

// ---------------------------------------------------------------- typed properties

// The aromatic flag: the set's accessor never answers none.
template <class K>
Ref aromatic_get(PyObject* self) {
  const ir::BooleanForm b = K::read(K::handle_of(self), [](const auto& s) { return s.aromatic(); });
  return boolean::boolean_form_object(b);
}
template <class K>
Ref cis_trans_get(PyObject* self) {
  return K::template typed_get<[](const auto& s) { return s.cis_trans_stereo(); }>(self);
}
template <class K>
Ref ring_count_get(PyObject* self) {
  return K::template typed_get<[](const auto& s) { return s.ring_count(); }>(self);
}
// A setter: the value converted first (note "value"), then the entry stored.
template <class K, class Arg, auto Make>
void typed_set(PyObject* self, PyObject* v) {
  Arg a = with_note("value", [&] { return PyConv<Arg>::from_py(v); });
  auto e = Make(std::move(a));
  K::write(K::handle_of(self), [&](typename K::Set& s) { s.set(std::move(e)); });
}
template <class K>
typename K::Entry aromatic_entry(boolean::BooleanLike b) {
  return typename K::Entry(typename K::Entry::Aromatic{b.value});
}
template <class K>
typename K::Entry ring_count_entry(num::NumLike n) {
  return typename K::Entry(
      typename K::Entry::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), num::to_native(n.value)}});
}
ir::BondConstraintForm cis_trans_entry(stereo::CisTransStereoLike c) {
  return ir::BondConstraintForm(ir::BondConstraintFamily::CisTransStereo{stereo::cis_trans_like_to_native(c)});
}

constexpr const char* kAromaticDoc =
    "The aromatic value; `Undetermined` when no `Aromatic` constraint is present\n"
    "(matching the native accessor, which always yields a value).";
constexpr const char* kRingCountDoc = "The all-rings membership count, or `None`.";
constexpr const char* kRingSizeCountDoc =
    "The sized-ring membership counts, as a subscriptable proxy keyed by ring\n"
    "size: `constraints.ring_size_count[6]`, `[6] = 3`, `del [6]`.";

constexpr PropertyDef kBondProperties[] = {
    {"aromatic", kAromaticDoc, &aromatic_get<BK>, &typed_set<BK, boolean::BooleanLike, &aromatic_entry<BK>>},
    {"cis_trans_stereo", "The cis/trans-stereo state, or `None`.", &cis_trans_get<BK>,
     &typed_set<BK, stereo::CisTransStereoLike, &cis_trans_entry>},
    {"ring_count", kRingCountDoc, &ring_count_get<BK>, &typed_set<BK, num::NumLike, &ring_count_entry<BK>>},
    {"ring_size_count", kRingSizeCountDoc, &BK::ring_size_count},
};
constexpr PropertyDef kDativeProperties[] = {
    {"aromatic", kAromaticDoc, &aromatic_get<DK>, &typed_set<DK, boolean::BooleanLike, &aromatic_entry<DK>>},
    {"ring_count", kRingCountDoc, &ring_count_get<DK>, &typed_set<DK, num::NumLike, &ring_count_entry<DK>>},
    {"ring_size_count", kRingSizeCountDoc, &DK::ring_size_count},
};

// ---------------------------------------------------------------- method tables

template <class K>
Ref get_(PyObject* self, typename K::Key key, PyObject* default_) {
  return K::get(self, key, default_);
}

// The container's methods, given its update docstring.
template <class K, Text UpdateDoc>
constexpr auto container_methods() {
  return std::array<MethodEntry, 7>{
      def<"set($self, c)", "Insert `c`, replacing any existing entry of the same key (last-wins).", &K::set>(),
      def<"pop($self, key)", "Remove the entry with the given key, returning it if present (dict `pop`).", &K::pop>(),
      def<"update($self, other)", UpdateDoc, &K::update>(),
      def<"keys($self)", "The constraint keys, in canonical order.", &K::keys>(),
      def<"values($self)", "The constraints, in canonical order.", &K::values>(),
      def<"items($self)", "The `(key, constraint)` pairs, in canonical order.", &K::items>(),
      def<"get($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent.",
          &get_<K>>(),
  };
}
template <class K, Text UpdateDoc>
constexpr auto view_methods() {
  return std::array<MethodEntry, 8>{
      def<"set($self, c)",
          "Insert `c` on the bond in place, replacing any existing entry of the same\n"
          "key (last-wins).",
          &K::set>(),
      def<"pop($self, key)",
          "Remove the entry with the given key from the bond in place, returning it if\n"
          "present (dict `pop`).",
          &K::pop>(),
      def<"update($self, other)", UpdateDoc, &K::update>(),
      def<"keys($self)", "The constraint keys, in canonical order.", &K::keys>(),
      def<"values($self)", "The constraints, in canonical order.", &K::values>(),
      def<"items($self)", "The `(key, constraint)` pairs, in canonical order.", &K::items>(),
      def<"get($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent.",
          &get_<K>>(),
      def<"asdict($self)", "The present constraints as a dict keyed by snake_case name.", &K::asdict>(),
  };
}

constexpr auto kBondContainerMethods =
    container_methods<BK,
                      "Overlay `other` onto self in place — another container, a live view, or an\n"
                      "iterable of `BondConstraintForm` (last-wins per key; undetermined entries remove).\n"
                      "Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
                      "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic.">();
constexpr auto kDativeContainerMethods =
    container_methods<DK,
                      "Overlay `other` onto self in place — another container, a live view, or an\n"
                      "iterable of `DativeBondConstraintForm` (last-wins per key; undetermined entries\n"
                      "remove). Takes `slf` by handle so `other` is fully read *before* the write borrow\n"
                      "— `cs.update(cs)` on the same container is then a no-op, not a double-borrow panic.">();
constexpr auto kBondViewMethods =
    view_methods<BK,
                 "Overlay `other` onto the bond's constraints in place — another container, a live\n"
                 "view, or an iterable of `BondConstraintForm` (last-wins per key; undetermined\n"
                 "entries remove). Resolves `other` to owned data *before* the write borrow, so a\n"
                 "view aliasing the same bond is not a double-borrow panic.">();
constexpr auto kDativeViewMethods =
    view_methods<DK,
                 "Overlay `other` onto the bond's constraints in place — another container, a live\n"
                 "view, or an iterable of `DativeBondConstraintForm` (last-wins per key; undetermined\n"
                 "entries remove). Resolves `other` to owned data *before* the write borrow, so a\n"
                 "view aliasing the same bond is not a double-borrow panic.">();

// The container's asdict (after the typed properties) and lattice.
template <class K>
constexpr auto container_tail() {
  return std::array<MethodEntry, 1>{
      def<"asdict($self)",
          "The present constraints as a dict keyed by snake_case name; values are the\n"
          "Python values. Ring memberships key by scope: `ring_count` for the\n"
          "all-rings scope, `ring_size_count_<n>` for a specific ring size.",
          &K::asdict>(),
  };
}
constexpr auto kBondContainerTail = container_tail<BK>();
constexpr auto kDativeContainerTail = container_tail<DK>();

constexpr MethodTable kBondContainerTable{kBondContainerMethods, kBondProperties};
constexpr MethodTable kBondContainerTailTable{kBondContainerTail};
constexpr MethodTable kBondContainerLattice{BK::lattice_methods};
constexpr const MethodTable* kBondContainerTables[] = {&kBondContainerTable, &kBondContainerTailTable,
                                                       &kBondContainerLattice};
constexpr MethodTable kBondViewTable{kBondViewMethods, kBondProperties};
constexpr const MethodTable* kBondViewTables[] = {&kBondViewTable};

constexpr MethodTable kDativeContainerTable{kDativeContainerMethods, kDativeProperties};
constexpr MethodTable kDativeContainerTailTable{kDativeContainerTail};
constexpr MethodTable kDativeContainerLattice{DK::lattice_methods};
constexpr const MethodTable* kDativeContainerTables[] = {&kDativeContainerTable, &kDativeContainerTailTable,
                                                         &kDativeContainerLattice};
constexpr MethodTable kDativeViewTable{kDativeViewMethods, kDativeProperties};
constexpr const MethodTable* kDativeViewTables[] = {&kDativeViewTable};

}  // namespace

constinit ClassDef bond_constraints_form_class =
    class_def<"BondConstraintsForm(entries)",
              "The bond-scope constraints on a bond, in kind-sorted order. Mutable, hence\n"
              "value-equal but unhashable (matching `BondForm`).",
              &BK::container_new>(BK::container_slots(ClassDef{}, kBondContainerTables));

constinit ClassDef bond_constraints_view_class =
    BK::view_def("BondConstraintsView",
                 "A live handle onto one bond's constraints, backed by either a molecule-bond or a\n"
                 "standalone `BondForm`. Reads borrow the bond's constraints and read only the item\n"
                 "they need (no whole-container clone); mutators write through to the bond in place,\n"
                 "without a clone-and-writeback.",
                 kBondViewTables);

constinit ClassDef bond_ring_size_counts_class =
    BK::proxy_def("BondRingSizeCounts",
                  "A subscriptable proxy over the sized-ring membership counts of a bond, keyed by\n"
                  "ring size: `proxy[size]` reads, `proxy[size] = count` sets, `del proxy[size]`\n"
                  "removes. Backs onto whichever container produced it (dual-backing, like\n"
                  "`BondConstraintsView`).");

constinit ClassDef dative_bond_constraints_form_class =
    class_def<"DativeBondConstraintsForm(entries)",
              "The dative-bond-scope constraints on a dative bond, in kind-sorted order.\n"
              "Mutable, hence value-equal but unhashable (matching `DativeBondForm`).",
              &DK::container_new>(DK::container_slots(ClassDef{}, kDativeContainerTables));

constinit ClassDef dative_bond_constraints_view_class =
    DK::view_def("DativeBondConstraintsView",
                 "A live handle onto one dative bond's constraints, backed by either a\n"
                 "molecule-bond or a standalone `DativeBondForm`. Reads borrow the bond's\n"
                 "constraints and read only the item they need (no whole-container clone);\n"
                 "mutators write through to the bond in place, without a clone-and-writeback.",
                 kDativeViewTables);

constinit ClassDef dative_bond_ring_size_counts_class =
    DK::proxy_def("DativeBondRingSizeCounts",
                  "A subscriptable proxy over the sized-ring membership counts of a dative bond,\n"
                  "keyed by ring size: `proxy[size]` reads, `proxy[size] = count` sets, `del\n"
                  "proxy[size]` removes. Backs onto whichever container produced it (dual-backing,\n"
                  "like `DativeBondConstraintsView`).");

ir::BondConstraintsForm bond_constraints_like(PyObject* obj) {
  return BK::snapshot_of(PyConv<BK::SetLike>::from_py(obj));
}
ir::DativeBondConstraintsForm dative_bond_constraints_like(PyObject* obj) {
  return DK::snapshot_of(PyConv<DK::SetLike>::from_py(obj));
}
Ref bond_constraints_view_of_form(PyObject* form) {
  return BK::make_view(BK::Handle{Ref::borrow(form), BondId{}, BK::Handle::Kind::Form});
}
Ref bond_constraints_view_of_bond(PyObject* molecule, BondId id) {
  return BK::make_view(BK::Handle{Ref::borrow(molecule), id, BK::Handle::Kind::Owner});
}
Ref dative_bond_constraints_view_of_form(PyObject* form) {
  return DK::make_view(DK::Handle{Ref::borrow(form), DativeBondId{}, DK::Handle::Kind::Form});
}
Ref dative_bond_constraints_view_of_bond(PyObject* molecule, DativeBondId id) {
  return DK::make_view(DK::Handle{Ref::borrow(molecule), id, DK::Handle::Kind::Owner});
}

Ref bond_constraints_asdict(const ir::BondConstraintsForm& set) {
  static constexpr const char* kNames[] = {"aromatic", "cis_trans_stereo", "ring_count"};
  return set_asdict(set, kNames);
}
Ref dative_bond_constraints_asdict(const ir::DativeBondConstraintsForm& set) {
  static constexpr const char* kNames[] = {"aromatic", "ring_count"};
  return set_asdict(set, kNames);
}

}  // namespace vesk::py::bond
