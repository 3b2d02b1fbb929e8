#pragma once
// The constraint classes of one entity family, written once over the family
// table (EntityConstraints) and keyed_classes: the detached container
// ("BondConstraintsForm(entries)"), the live view of one entity's set
// ("BondConstraintsView") and, for a family with ring memberships, the
// ring-size proxy ("BondRingSizeCounts"), with the methods every family's
// container and view share; and the links the family's entity classes use
// (ConstraintLinks). A family's constraints source gives only its own:
//
//   template <>
//   struct ConstraintTraits<ir::EntityKind::Bond> : EntryListings<ir::EntityKind::Bond>,
//                                                   RingSizeCounts<ir::EntityKind::Bond> {
//     static ClassDef& container_class();  static ClassDef& view_class();  // where its classes are registered
//     static ClassDef& proxy_class();                                      // (a family with ring memberships)
//     static Ref object(const ir::NumForm&);  ...  // the objects of its payloads
//     static Ref asdict(const Set&);               // its dict (the stereo families: entry_object instead)
//     static constexpr Text container_doc{...}, update_doc{...}, view_doc{...}, view_set_doc{...},
//                           view_pop_doc{...}, view_update_doc{...}, proxy_doc{...};
//   };
//   struct BondMembers { static constexpr PropertyDef properties[] = {...}; };  // its typed properties
//   using Bonds = ConstraintClasses<ir::EntityKind::Bond, BondMembers>;
//   constinit ClassDef bond_constraints_form_class = Bonds::container_def();   // view_def(), proxy_def()
//   template struct ConstraintLinks<ir::EntityKind::Bond>;
//
// The members (each optional): `properties` of the container and the view;
// `methods` of both, after the shared ones; `view_methods`, the view's whole
// method list in an order of its own. The container lists set, pop, update,
// keys, values, items, get, the family's methods and asdict (a family with a
// dict), then the lattice; the view the same, with its own docstrings of the
// three writes and no lattice.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "molecule/families.hpp"
#include "num/convert.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/keyed_binding.hpp"

namespace vesk::py::molecule {

// A family's own constraint traits (above), specialised in its constraints
// source.
template <ir::EntityKind K>
struct ConstraintTraits;

// The listings of a family whose keys and entries convert through PyConv: new
// key, entry and (key, entry) objects per entry, in entry order, and the three
// snapshot iterators over them ("BondConstraintKeyIter", "BondConstraintIter",
// "BondConstraintItemsIter").
template <ir::EntityKind K>
struct EntryListings : EntityConstraints<K> {
  using Set = typename EntityConstraints<K>::Set;
  using Entry = typename Set::Entry;
  using Key = typename Set::Key;
  using Names = FamilyNames<K>;

  static std::vector<Ref> key_objects(const std::vector<Entry>& entries) {
    std::vector<Ref> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back(PyConv<Key>::to_py(ir::key(e)));
    return out;
  }
  static std::vector<Ref> form_objects(const std::vector<Entry>& entries) {
    std::vector<Ref> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back(PyConv<Entry>::to_py(e));
    return out;
  }
  static std::vector<Ref> item_objects(const std::vector<Entry>& entries) {
    std::vector<Ref> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) {
      Ref key = PyConv<Key>::to_py(ir::key(e));
      Ref form = PyConv<Entry>::to_py(e);
      out.push_back(Ref::check(PyTuple_Pack(2, key.get(), form.get())));
    }
    return out;
  }

  static constinit inline ClassDef key_iter_class = snapshot_iterator_class(Names::constraint_key_iter.c_str());
  static constinit inline ClassDef form_iter_class = snapshot_iterator_class(Names::constraint_iter.c_str());
  static constinit inline ClassDef items_iter_class = snapshot_iterator_class(Names::constraint_items_iter.c_str());
  static Ref key_iter(std::vector<Ref> v) { return make_snapshot_iterator(key_iter_class, std::move(v)); }
  static Ref form_iter(std::vector<Ref> v) { return make_snapshot_iterator(form_iter_class, std::move(v)); }
  static Ref items_iter(std::vector<Ref> v) { return make_snapshot_iterator(items_iter_class, std::move(v)); }
};

// What the ring-size proxy of a family with ring memberships needs beyond
// keyed_classes: its iterator class ("BondRingSizeIter") and its count
// argument (a NumForm or an int, with the note "count").
template <ir::EntityKind K>
struct RingSizeCounts {
  static constinit inline ClassDef ring_size_iter_class =
      snapshot_iterator_class(FamilyNames<K>::ring_size_iter.c_str(), "");
  static ClassDef& proxy_iter_class() { return ring_size_iter_class; }
  using CountArg = num::NumLike;
  static ir::NumForm count_native(const num::NumLike& n) { return num::to_native(n.value); }
};

// The dict of a set with ring memberships: each entry under the name of its
// kind (`names`, in kind order), a ring membership under `ring_count` (all
// rings) or `ring_size_count_<n>` (one size); the values are the objects T
// makes of the payloads.
template <class T>
Ref ring_set_dict(const typename T::Set& set, std::span<const char* const> names) {
  using Entry = typename T::Set::Entry;
  static constexpr auto missing = joined_text<T::Fam::display, families_detail::kNoDictValue>();
  Ref dict = Ref::check(PyDict_New());
  for (const Entry& e : set.iter()) {
    std::string key;
    Ref v;
    if (const auto* r = e.template get_if<typename Entry::RingMembership>()) {
      const auto n = r->value.scope.size_value();
      key = n ? "ring_size_count_" + std::to_string(*n) : std::string("ring_count");
      v = T::object(r->value.count);
    } else {
      key = names[static_cast<std::size_t>(e.kind())];
      std::visit(
          [&](const auto& alt) {
            if constexpr (requires { T::object(alt.value); }) v = T::object(alt.value);
          },
          e.node());
    }
    check(static_cast<bool>(v), missing.view());
    check_status(PyDict_SetItemString(dict.get(), key.c_str(), v.get()));
  }
  return dict;
}

// The methods every family's container and view share, one entry each: the
// reads, the writes (the container's, and the view's with the family's
// docstrings) and asdict.
template <ir::EntityKind K>
struct ConstraintMethods {
  using T = ConstraintTraits<K>;
  using Keyed = keyed_classes<T>;
  using Set = typename Keyed::Set;
  // Whether the family's constraints read as a dict, and whether its entries
  // include ring memberships.
  static constexpr bool has_dict = requires(const Set& s) { T::asdict(s); };
  static constexpr bool has_rings = requires { typename Keyed::Entry::RingMembership; };

  static constexpr MethodEntry set =
      def<"set($self, c)", "Insert `c`, replacing any existing entry of the same key (last-wins).", &Keyed::set>();
  static constexpr MethodEntry pop =
      def<"pop($self, key)", "Remove the entry with the given key, returning it if present (dict `pop`).",
          &Keyed::pop>();
  static constexpr MethodEntry update = def<"update($self, other)", T::update_doc, &Keyed::update>();
  static constexpr MethodEntry keys = def<"keys($self)", "The constraint keys, in canonical order.", &Keyed::keys>();
  static constexpr MethodEntry values = def<"values($self)", "The constraints, in canonical order.", &Keyed::values>();
  static constexpr MethodEntry items =
      def<"items($self)", "The `(key, constraint)` pairs, in canonical order.", &Keyed::items>();
  static constexpr MethodEntry get =
      def<"get($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent.",
          &Keyed::get>();
  static constexpr MethodEntry view_set = def<"set($self, c)", T::view_set_doc, &Keyed::set>();
  static constexpr MethodEntry view_pop = def<"pop($self, key)", T::view_pop_doc, &Keyed::pop>();
  static constexpr MethodEntry view_update = def<"update($self, other)", T::view_update_doc, &Keyed::update>();
  // asdict of a family with a dict: the container's, and the view's.
  static constexpr MethodEntry asdict = [] {
    if constexpr (!has_dict)
      return MethodEntry{};
    else if constexpr (has_rings)
      return def<"asdict($self)",
                 "The present constraints as a dict keyed by snake_case name; values are the\n"
                 "Python values. Ring memberships key by scope: `ring_count` for the\n"
                 "all-rings scope, `ring_size_count_<n>` for a specific ring size.",
                 &Keyed::asdict>();
    else
      return def<"asdict($self)",
                 "The present constraints as a dict keyed by snake_case name; values are the\n"
                 "Python values.",
                 &Keyed::asdict>();
  }();
  static constexpr MethodEntry view_asdict = [] {
    if constexpr (!has_dict)
      return MethodEntry{};
    else
      return def<"asdict($self)", "The present constraints as a dict keyed by snake_case name.", &Keyed::asdict>();
  }();
};

namespace constraint_detail {
template <class M>
constexpr std::span<const PropertyDef> properties() {
  if constexpr (requires { M::properties; })
    return M::properties;
  else
    return {};
}
template <class M>
constexpr std::span<const MethodEntry> methods() {
  if constexpr (requires { M::methods; })
    return M::methods;
  else
    return {};
}
// `head`, then `tail`, then `last` when given: one list of N entries.
template <std::size_t N>
constexpr std::array<MethodEntry, N> method_list(std::span<const MethodEntry> head, std::span<const MethodEntry> tail,
                                                 std::span<const MethodEntry> last) {
  std::array<MethodEntry, N> out{};
  std::size_t k = 0;
  for (auto part : {head, tail, last})
    for (const MethodEntry& m : part) out[k++] = m;
  return out;
}
struct NoMembers {};
}  // namespace constraint_detail

// The container, view and proxy classes of family K, with its own members
// (above).
template <ir::EntityKind K, class Members = constraint_detail::NoMembers>
struct ConstraintClasses : ConstraintMethods<K> {
  using M = ConstraintMethods<K>;
  using T = typename M::T;
  using Keyed = typename M::Keyed;

  static constexpr MethodEntry container_writes_reads[] = {M::set,    M::pop,   M::update, M::keys,
                                                           M::values, M::items, M::get};
  static constexpr MethodEntry view_writes_reads[] = {M::view_set, M::view_pop, M::view_update, M::keys,
                                                      M::values,   M::items,    M::get};
  static constexpr std::span<const MethodEntry> dict_part(const MethodEntry& e) {
    if constexpr (M::has_dict)
      return {&e, 1};
    else
      return {};
  }
  static constexpr std::size_t kMethods = 7 + constraint_detail::methods<Members>().size() + (M::has_dict ? 1 : 0);
  static constexpr auto container_methods = constraint_detail::method_list<kMethods>(
      container_writes_reads, constraint_detail::methods<Members>(), dict_part(M::asdict));
  static constexpr auto view_methods = [] {
    if constexpr (requires { Members::view_methods; })
      return std::to_array(Members::view_methods);
    else
      return constraint_detail::method_list<kMethods>(view_writes_reads, constraint_detail::methods<Members>(),
                                                      dict_part(M::view_asdict));
  }();

  static constexpr MethodTable container_table{container_methods, constraint_detail::properties<Members>()};
  static constexpr MethodTable lattice_table{Keyed::lattice_methods};
  static constexpr const MethodTable* container_tables[] = {&container_table, &lattice_table};
  static constexpr MethodTable view_table{view_methods, constraint_detail::properties<Members>()};
  static constexpr const MethodTable* view_tables[] = {&view_table};

  // "BondConstraintsForm(entries)": the container, printed as its entries
  // unless the family prints them its own way (T::container_repr).
  static constexpr auto container_sig = joined_text<ir::Family<K>::name, families_detail::kConstraintsFormEntries>();
  static constexpr ClassDef container_def() {
    ClassDef d = class_def<container_sig, T::container_doc, &Keyed::container_new>(ClassDef{});
    if constexpr (requires { &T::container_repr; })
      return Keyed::container_slots(d, container_tables, &T::container_repr);
    else
      return Keyed::container_slots(d, container_tables);
  }
  static constexpr ClassDef view_def() { return Keyed::view_def(T::view_name, T::view_doc.c_str(), view_tables); }
  static constexpr ClassDef proxy_def() { return Keyed::proxy_def(T::proxy_name, T::proxy_doc.c_str()); }
};

// The links, defined for a family by `template struct ConstraintLinks<K>;`
// where its traits are.
template <ir::EntityKind K>
typename ConstraintLinks<K>::Set ConstraintLinks<K>::like(PyObject* obj) {
  using Keyed = keyed_classes<ConstraintTraits<K>>;
  return Keyed::snapshot_of(PyConv<typename Keyed::SetLike>::from_py(obj));
}
template <ir::EntityKind K>
Ref ConstraintLinks<K>::view_of_form(PyObject* form) {
  using Keyed = keyed_classes<ConstraintTraits<K>>;
  return Keyed::make_view(typename Keyed::Handle{Ref::borrow(form), Id{}, Keyed::HK::Form});
}
template <ir::EntityKind K>
Ref ConstraintLinks<K>::view_of_entity(PyObject* molecule, Id id) {
  using Keyed = keyed_classes<ConstraintTraits<K>>;
  return Keyed::make_view(typename Keyed::Handle{Ref::borrow(molecule), id, Keyed::HK::Owner});
}
template <ir::EntityKind K>
Ref ConstraintLinks<K>::form_value(const Set& set) {
  using T = ConstraintTraits<K>;
  if constexpr (ConstraintMethods<K>::has_dict) {
    return T::asdict(set);
  } else {
    std::vector<Ref> entries;
    entries.reserve(set.len());
    for (const auto& e : set.iter()) entries.push_back(T::entry_object(e));
    return PyConv<std::vector<Ref>>::to_py(entries);
  }
}

}  // namespace vesk::py::molecule
