// Edit: one host-specific molecule edit, a base class and one variant class
// per native edit alternative, and EditIter, the snapshot iterator over
// edits.
//
// The variant classes are generated from the native alternatives: each
// native field type has a field kind (FieldKind below) that names the type
// the Python value holds for it and converts between the two, so a variant's
// Python fields, constructor, getters, repr and conversions all follow from
// the native record. Handles are held as values, entity forms as read-only
// copies, field changes, constraint forms and constraint edits as the very
// objects they were given.

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "aromatic/convert.hpp"
#include "atom/convert.hpp"
#include "bond/convert.hpp"
#include "constraints/convert.hpp"
#include "delta/classes.hpp"
#include "delta/convert.hpp"
#include "delta/family_binding.hpp"
#include "edit/classes.hpp"
#include "edit/convert.hpp"
#include "edit/handles_binding.hpp"
#include "stereo/convert.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::edit {
namespace edit_value {

template <class T, class... Ts>
inline constexpr bool kOneOf = (std::is_same_v<T, Ts> || ...);

// ---------------------------------------------------------------- object rows

// The constraint edits an edit holds by reference (the row of delta::Obj);
// field changes and constraint entries are held by the delta rows.
struct ConstraintEditRow {
  using Native = ir::ConstraintEdit;
  static ClassDef& cls() { return constraint_edit_class; }
  static Native to_native(PyObject* o) { return constraint_edit_to_native(o); }
  static Ref object(const Native& v) { return constraint_edit_object(v); }
};

// ---------------------------------------------------------------- field kinds

// The forms and constraint entries of the eight families.
template <template <class> class Of, class N>
inline constexpr bool kFamilyType = []<std::size_t... I>(std::index_sequence<I...>) {
  return (std::is_same_v<N, Of<delta::FamilyDeltaOf<static_cast<ir::EntityKind>(I)>>> || ...);
}(std::make_index_sequence<ir::entity_kind_count>{});
template <class D>
using FormOf = typename D::Form;
template <class D>
using ConstraintEntryOf = typename D::ConstraintEntry;
template <class N>
inline constexpr bool kEntityForm = kFamilyType<FormOf, N>;
template <class N>
inline constexpr bool kConstraintForm = kFamilyType<ConstraintEntryOf, N>;
// Removal records become tuples of their fields in order.
template <class N>
inline constexpr bool kRemoval = kOneOf<N, ir::DativeBondRemoval, ir::AromaticSystemRemoval, ir::MulticenterBondRemoval,
                                        ir::NoncovalentBondRemoval, ir::StereoAtomRemoval, ir::StereoBondRemoval>;

// FieldKind<N>: `type`, what the Python value holds for a native field of
// type N, and the conversions `to_native(const type&)` and
// `from_native(const N&)`.
template <class N>
struct FieldKind;

// A handle: the handle itself (HandleLike in; an int or a new New out).
template <class IdT>
struct FieldKind<ir::EditHandle<IdT>> {
  using type = Handle<IdT>;
  static ir::EditHandle<IdT> to_native(const type& h) { return h.value; }
  static type from_native(const ir::EditHandle<IdT>& h) { return {h}; }
};

// A list: a sequence in (not a str), a new list out.
template <class N>
struct FieldKind<std::vector<N>> {
  using type = std::vector<typename FieldKind<N>::type>;
  static std::vector<N> to_native(const type& v) {
    std::vector<N> out;
    out.reserve(v.size());
    for (const auto& x : v) out.push_back(FieldKind<N>::to_native(x));
    return out;
  }
  static type from_native(const std::vector<N>& v) {
    type out;
    out.reserve(v.size());
    for (const N& x : v) out.push_back(FieldKind<N>::from_native(x));
    return out;
  }
};

// A handle pair: a 2-tuple of atom handles.
template <>
struct FieldKind<std::array<ir::AtomHandle, 2>> {
  using type = std::pair<Handle<AtomId>, Handle<AtomId>>;
  static std::array<ir::AtomHandle, 2> to_native(const type& p) { return {p.first.value, p.second.value}; }
  static type from_native(const std::array<ir::AtomHandle, 2>& a) { return {{a[0]}, {a[1]}}; }
};

// A stereo ligand: a 2-tuple of an atom handle and a StereoLigandKind member.
template <>
struct FieldKind<ir::LigandHandle> {
  using type = std::pair<Handle<AtomId>, graph::StereoLigandKind>;
  static ir::LigandHandle to_native(const type& p) { return {p.first.value, p.second}; }
  static type from_native(const ir::LigandHandle& l) { return {{l.first}, l.second}; }
};

// An entity form: a read-only copy of the given form, the same object out.
template <class N>
  requires kEntityForm<N>
struct FieldKind<N> {
  using type = ReadonlyOf<N>;
  static N to_native(const type& f) { return f.to_native(); }
  static type from_native(const N& f) { return ReadonlyOf<N>::from_native(f); }
};

// A bond entry: ((first, second), form).
template <>
struct FieldKind<ir::AddBond> {
  using type = std::pair<FieldKind<std::array<ir::AtomHandle, 2>>::type, ReadonlyOf<ir::BondForm>>;
  static ir::AddBond to_native(const type& b) {
    return {b.first.first.value, b.first.second.value, b.second.to_native()};
  }
  static type from_native(const ir::AddBond& b) {
    return {{{b.first}, {b.second}}, ReadonlyOf<ir::BondForm>::from_native(b.attributes)};
  }
};

// A removal record: a tuple of its fields, each of its own kind.
template <class N>
using FieldsOf = std::remove_cvref_t<decltype(std::declval<const N&>().tie())>;

template <class N, class I = std::make_index_sequence<std::tuple_size_v<FieldsOf<N>>>>
struct TupleKind;
template <class N, std::size_t... I>
struct TupleKind<N, std::index_sequence<I...>> {
  template <std::size_t K>
  using Field = std::remove_cvref_t<std::tuple_element_t<K, FieldsOf<N>>>;
  using type = std::tuple<typename FieldKind<Field<I>>::type...>;
  static N to_native(const type& t) { return N{FieldKind<Field<I>>::to_native(std::get<I>(t))...}; }
  static type from_native(const N& n) {
    const auto fields = n.tie();
    return type{FieldKind<Field<I>>::from_native(std::get<I>(fields))...};
  }
};
template <class N>
  requires kRemoval<N>
struct FieldKind<N> : TupleKind<N> {};

// A field change: the given object itself.
template <class N>
  requires delta::kFieldChange<N>
struct FieldKind<N> {
  using type = delta::Obj<delta::FieldChangeRow<N>>;
  static N to_native(const type& c) { return c.to_native(); }
  static type from_native(const N& c) { return type::from_native(c); }
};

// A constraint form or None: the given object itself.
template <class N>
  requires kConstraintForm<N>
struct FieldKind<std::optional<N>> {
  using type = delta::MaybeObj<delta::ConstraintEntryRow<N>>;
  static std::optional<N> to_native(const type& c) { return c.to_native(); }
  static type from_native(const std::optional<N>& c) { return type::from_native(c); }
};

// A StereoKind member or None: the kind.
template <>
struct FieldKind<std::optional<ir::StereoKind>> {
  using type = std::optional<ir::StereoKind::Value>;
  static std::optional<ir::StereoKind> to_native(const type& k) {
    if (!k) return std::nullopt;
    return ir::StereoKind(*k);
  }
  static type from_native(const std::optional<ir::StereoKind>& k) {
    if (!k) return std::nullopt;
    return k->value();
  }
};

// A ConstraintEdit: the given object itself.
template <>
struct FieldKind<ir::ConstraintEdit> {
  using type = delta::Obj<ConstraintEditRow>;
  static ir::ConstraintEdit to_native(const type& c) { return c.to_native(); }
  static type from_native(const ir::ConstraintEdit& c) { return type::from_native(c); }
};

// ---------------------------------------------------------------- variants

// The Python value of the native alternative N: N's name and field names,
// each field held as its kind's type.
template <class N, class I = std::make_index_sequence<std::tuple_size_v<FieldsOf<N>>>>
struct Variant;
template <class N, std::size_t... I>
struct Variant<N, std::index_sequence<I...>> {
  template <std::size_t K>
  using Field = std::remove_cvref_t<std::tuple_element_t<K, FieldsOf<N>>>;
  using Values = std::tuple<typename FieldKind<Field<I>>::type...>;

  Values values;

  Variant() = default;
  explicit(sizeof...(I) == 1) Variant(typename FieldKind<Field<I>>::type... v) : values(std::move(v)...) {}

  static constexpr std::string_view record_name = N::record_name;
  static constexpr auto fields() { return N::fields(); }
  auto tie() const { return std::tie(std::get<I>(values)...); }
  friend bool operator==(const Variant&, const Variant&) = default;

  N to_native() const { return N{FieldKind<Field<I>>::to_native(std::get<I>(values))...}; }
  static Variant from_native(const N& n) {
    const auto fields = n.tie();
    return Variant(FieldKind<Field<I>>::from_native(std::get<I>(fields))...);
  }
};

template <class... Ns>
std::variant<Variant<Ns>...> value_of(std::variant<Ns...>);
// One variant per native alternative, in the native order.
using Value = decltype(value_of(std::declval<ir::Edit::Variant>()));
static_assert(std::variant_size_v<Value> == 33);

ir::Edit to_native(const Value& v) {
  return std::visit([](const auto& alt) { return ir::Edit(alt.to_native()); }, v);
}

Value from_native(const ir::Edit& e) {
  return std::visit(
      [](const auto& alt) -> Value {
        using N = std::remove_cvref_t<decltype(alt)>;
        return Value(std::in_place_type<Variant<N>>, Variant<N>::from_native(alt));
      },
      e.edit);
}

// Every Python reference an edit holds, in lists, pairs and tuples too:
// f(Ref&) for each held object (forms, field changes, constraint forms,
// constraint edits).
template <class T>
concept HoldsObject = requires(T& x) {
  { x.object } -> std::convertible_to<const Ref&>;
};
template <class T, class F>
void for_each_reference(T& x, F& f) {
  using U = std::remove_const_t<T>;
  if constexpr (HoldsObject<T>) {
    f(x.object);
  } else if constexpr (requires {
                         typename U::value_type;
                         x.begin();
                       }) {
    for (auto& item : x) for_each_reference(item, f);
  } else if constexpr (requires { std::tuple_size<U>::value; }) {
    std::apply([&](auto&... items) { (for_each_reference(items, f), ...); }, x);
  }
}

int traverse_value(const void* p, visitproc visit, void* arg) {
  int status = 0;
  auto one = [&](const Ref& r) {
    if (status == 0 && r) status = visit(r.get(), arg);
  };
  std::visit([&](const auto& alt) { for_each_reference(alt.values, one); }, *static_cast<const Value*>(p));
  return status;
}
void clear_value(void* p) {
  auto one = [](Ref& r) { Ref old = std::move(r); };
  std::visit([&](auto& alt) { for_each_reference(alt.values, one); }, *static_cast<Value*>(p));
}
constexpr ValueHooks hooks() {
  ValueHooks h = value_hooks<Value>();
  h.traverse = &traverse_value;
  h.clear = &clear_value;
  return h;
}

constexpr ClassDef kSpec{.name = "Edit",
                         .doc = "One immutable host-specific molecule edit.",
                         .value = hooks(),
                         .compare = Compare::EqNegateProtocol};
using Classes = union_classes<Value, kSpec, &edit_class>;

}  // namespace edit_value

constinit ClassDef edit_class = edit_value::Classes::base_def();

ir::Edit edit_to_native(PyObject* obj) {
  instance_of(obj, edit_class);
  native_class(obj);
  return edit_value::to_native(value<edit_value::Value>(obj));
}

Ref edit_object(const ir::Edit& e) { return into_py_variant(edit_class, edit_value::from_native(e)); }

// ---------------------------------------------------------------- EditIter

namespace edit_iter {

// `iter(it)` under a shared borrow, `next(it)` under an exclusive one.
Ref iter(PyObject* self) {
  Borrow b = Borrow::shared(self);
  return Ref::borrow(self);
}
Ref next(PyObject* self) {
  Borrow b = Borrow::exclusive(self);
  return detail::snapshot_next(self);
}

constexpr ClassDef spec() {
  ClassDef d = snapshot_iterator_class("EditIter", "A snapshot iterator over host-specific edits.");
  d.flags |= kBorrowFlag;
  d.iter = &iter;
  d.next = &next;
  return d;
}

}  // namespace edit_iter

constinit ClassDef edit_iter_class = edit_iter::spec();

Ref edit_iter_object(std::vector<ir::Edit> snapshot) {
  std::vector<Ref> items;
  items.reserve(snapshot.size());
  for (const ir::Edit& e : snapshot) items.push_back(edit_object(e));
  return make_snapshot_iterator(edit_iter_class, std::move(items));
}

}  // namespace vesk::py::edit
