/*
 * Turns a family's row into two Python union classes, one for deltas and one for field changes,
 * and converts their values to and from the native types. Going to native, the object's class is
 * checked, its variant is read, and the active alternative's index selects the native type to
 * build; the way back selects by the native alternative and wraps the result in a new Python
 * object. Both directions rely on the alternatives standing in matching order. Objects held by
 * reference go through small row types that supply the class and the two conversions, and ChangeOf
 * serves as such a row itself. Inverse is computed on the native side, between one conversion in
 * and one out.
 */
#pragma once
// The delta classes of one entity family, generated from one row:
//
//   template <> struct DeltaRow<ir::EntityKind::Bond> {
//     using Native = ir::BondDelta;                 // FamilyDelta<...>
//     using Changes = std::tuple<Case<"Order", NumRow>, ...>;  // per field, form order
//     static constexpr const char* delta_name, change_name;  // "BondDelta", "BondFieldChange"
//     static ClassDef& delta_class(); static ClassDef& change_class();
//   };
//
// A delta holds plain ids and incidences by value and the Python objects it
// was given (field changes, constraint entries) by reference; its form is a
// read-only copy (ReadonlyOf). Every conversion to native reads the held
// objects afresh; equality compares the native values field by field.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "constraints/convert.hpp"
#include "delta/convert.hpp"
#include "delta/repr.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::delta {

// ---------------------------------------------------------------- held objects

// An object of the class Row::cls() held by reference, compared by the native
// value Row::to_native reads of it. Row: `using Native`, `ClassDef& cls()`,
// `Native to_native(PyObject*)`, `Ref object(const Native&)`.
template <class Row>
struct Obj {
  // Expected to be set while the holder is in use; only clear() or a move leaves it null.
  Ref object;

  // Every read goes through here, so use after the garbage collector has cleared the holder is
  // reported as an error and does not become a null dereference.
  PyObject* get() const {
    check(static_cast<bool>(object), "use of a cleared Python reference");
    return object.get();
  }
  typename Row::Native to_native() const { return Row::to_native(get()); }
  static Obj from_native(const typename Row::Native& v) { return Obj{Row::object(v)}; }
  // Two different Python objects are equal when their native values are. Each comparison converts
  // both sides, and it fails if either reference has been cleared.
  friend bool operator==(const Obj& a, const Obj& b) { return a.to_native() == b.to_native(); }
  // Py_VISIT skips a null pointer and returns early from this function on a nonzero result. The
  // macro needs the parameters to be called visit and arg.
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(object.get());
    return 0;
  }
  // The reference moves to a local first, so the member is already empty when the old object is
  // released. Releasing it can run Python code that reaches this holder again.
  void clear() { Ref old = std::move(object); }
};

// The same, or None (held as a null reference).
template <class Row>
struct MaybeObj {
  Ref object;

  // Null is a regular value here, so it gives nullopt and skips the check that Obj makes.
  std::optional<typename Row::Native> to_native() const {
    if (!object) return std::nullopt;
    return Row::to_native(object.get());
  }
  static MaybeObj from_native(const std::optional<typename Row::Native>& v) {
    return v ? MaybeObj{Row::object(*v)} : MaybeObj{};
  }
  // Two None sides are equal, and None differs from any entry, as std::optional compares.
  friend bool operator==(const MaybeObj& a, const MaybeObj& b) { return a.to_native() == b.to_native(); }
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(object.get());
    return 0;
  }
  // A cleared holder reads as None from then on, since both states are the null reference.
  void clear() { Ref old = std::move(object); }
};

}  // namespace vesk::py::delta

namespace vesk::py::delta {

// The rows of the objects a delta or an edit holds of a family: its field
// changes, its deltas and its constraint entries, by native type.
template <class N>
struct FieldChangeRow {
  using Native = N;
  // These three forward to the function templates keyed by native type, which lets code that knows
  // only N hold a field change without naming its family row.
  static ClassDef& cls() { return field_change_class<N>(); }
  static Native to_native(PyObject* o) { return field_change_to_native<N>(o); }
  static Ref object(const Native& v) { return field_change_object(v); }
};
template <class N>
struct FamilyDeltaRow {
  using Native = N;
  static ClassDef& cls() { return family_delta_class<N>(); }
  static Native to_native(PyObject* o) { return family_delta_to_native<N>(o); }
  static Ref object(const Native& v) { return family_delta_object<N>(v); }
};
template <class N>
struct ConstraintEntryRow {
  using Native = N;
  // The type_identity tag selects the overload for N without needing a value of that type.
  static ClassDef& cls() { return constraints::constraint_entry_class(std::type_identity<N>{}); }
  static Native to_native(PyObject* o) { return PyConv<N>::from_py(o); }
  static Ref object(const Native& v) { return PyConv<N>::to_py(v); }
};

}  // namespace vesk::py::delta

namespace vesk::py {
template <class Row>
struct PyConv<delta::Obj<Row>> {
  // The class check comes before the reference is taken, so a holder made here contains an
  // instance of Row::cls().
  static delta::Obj<Row> from_py(PyObject* o) { return {Ref::borrow(instance_of(o, Row::cls()))}; }
  // Hands back the held object itself, so Python sees the same identity it passed in.
  static Ref to_py(const delta::Obj<Row>& v) { return Ref::borrow(v.get()); }
};
template <class Row>
struct PyConv<delta::MaybeObj<Row>> {
  static delta::MaybeObj<Row> from_py(PyObject* o) {
    // A null pointer and None both become the empty holder; anything else must pass the class
    // check.
    if (o == nullptr || o == Py_None) return {};
    return {Ref::borrow(instance_of(o, Row::cls()))};
  }
  static Ref to_py(const delta::MaybeObj<Row>& v) { return v.object ? v.object : none(); }
};
}  // namespace vesk::py

namespace vesk::py::delta {

// ---------------------------------------------------------------- field changes

// One field-change variant: the field's old and new value objects.
template <Text Name, class Row>
struct Case {
  using ValueRow = Row;
  // Both sides use the same row, so a change cannot mix value types. The second name ends in an
  // underscore because new is a keyword.
  Obj<Row> old;
  Obj<Row> new_;
  VESK_NAMED_RECORD(Name.view(), old, new_)
  friend bool operator==(const Case&, const Case&) = default;
};

template <class Tuple>
struct VariantOf;
// Unpacks the tuple in order, so the tuple position becomes the variant index: for Bond, Order is
// 0, Charge 1 and UnpairedElectrons 2.
template <class... Cs>
struct VariantOf<std::tuple<Cs...>> {
  using type = std::variant<Cs...>;
};

// The field-change union of a row: its Python value and its conversions. The
// native alternatives are in the same order, each with `old` and `new_`.
template <class R>
struct ChangeOf {
  using Value = typename VariantOf<typename R::Changes>::type;
  using Native = typename R::Native::FieldChange;

  static Native from_value(const Value& v) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Starts empty so that Native needs no default constructor. Exactly one test matches for a
      // variant that holds a value, which is what allows the dereference at the end.
      std::optional<Native> out;
      ((v.index() == I ? (out.emplace(one_to_native<I>(*std::get_if<I>(&v))), 0) : 0), ...);
      return std::move(*out);
    }(std::make_index_sequence<std::variant_size_v<Value>>{});
  }
  template <std::size_t I>
  static Native one_to_native(const std::variant_alternative_t<I, Value>& c) {
    using N = std::variant_alternative_t<I, typename Native::Variant>;
    N n{c.old.to_native(), c.new_.to_native()};
    return Native{std::move(n)};
  }
  // The tests run over the size of the Python variant, so the native variant must have the same
  // number of alternatives; an index past the end would leave out empty.
  static Value to_value(const Native& n) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::optional<Value> out;
      ((n.change.index() == I ? (out.emplace(one_from_native<I>(*std::get_if<I>(&n.change))), 0) : 0), ...);
      return std::move(*out);
    }(std::make_index_sequence<std::variant_size_v<Value>>{});
  }
  template <std::size_t I>
  static Value one_from_native(const std::variant_alternative_t<I, typename Native::Variant>& n) {
    using C = std::variant_alternative_t<I, Value>;
    auto old = Obj<typename C::ValueRow>::from_native(n.old);
    auto new_ = Obj<typename C::ValueRow>::from_native(n.new_);
    // Constructing by index keeps the position equal to the native one.
    return Value(std::in_place_index<I>, C{std::move(old), std::move(new_)});
  }

  // The native value of an object of the class.
  static Native to_native(PyObject* o) { return from_value(value<Value>(instance_of(o, R::change_class()))); }
  static Ref object(const Native& n) { return into_py_variant(R::change_class(), to_value(n)); }
  // Together with Native, to_native and object this makes ChangeOf usable as a row, which is how
  // ModifyField holds its change.
  static ClassDef& cls() { return R::change_class(); }

  // Leaves self untouched and returns a new object whose two value objects are new as well.
  static Ref inverse(PyObject* self) { return object(to_native(self).inverse()); }
  static Ref repr(PyObject* self) {
    // Only the type of the active alternative matters; its static record name, such as Charge, is
    // the variant's name.
    const std::string_view variant = std::visit([]<class C>(const C&) { return C::record_name; },
                                                value<Value>(instance_of(self, R::change_class())));
    return field_change_repr(self, R::change_name, variant);
  }
};

// ---------------------------------------------------------------- incidences

// Add and Remove by the family's incidence: the Python fields between `id`
// and `attributes`, and the native incidence they make.
template <class R, bool Removed, class Inc = typename R::Native::Incidence>
struct Entry;

// Add and Remove have the same layout and differ only in the Removed flag, which picks the record
// name and keeps the two types distinct inside the variant.
#define VESK_DELTA_ENTRY_OPS(...)                                                                \
  VESK_NAMED_RECORD(Removed ? std::string_view("Remove") : std::string_view("Add"), __VA_ARGS__) \
  friend bool operator==(const Entry&, const Entry&) = default;

template <class R, bool Removed>
struct Entry<R, Removed, ir::NoIncidence> {
  using Id = typename R::Native::Id;
  Id id;
  ReadonlyOf<typename R::Native::Form> attributes;
  ir::NoIncidence incidence() const { return {}; }
  // All specializations share this signature, incidence included, so DeltaOf::to_value can call
  // make without knowing the family's kind of incidence.
  static Entry make(Id id, const ir::NoIncidence&, ReadonlyOf<typename R::Native::Form> f) {
    return {id, std::move(f)};
  }
  VESK_DELTA_ENTRY_OPS(id, attributes)
};

template <class R, bool Removed>
struct Entry<R, Removed, ir::PairIncidence> {
  using Id = typename R::Native::Id;
  Id id;
  std::pair<vesk::AtomId, vesk::AtomId> atoms;
  ReadonlyOf<typename R::Native::Form> attributes;
  // The outer braces build the struct and the inner ones its atoms array. The pair order is kept:
  // first goes to atoms[0], second to atoms[1].
  ir::PairIncidence incidence() const { return {{atoms.first, atoms.second}}; }
  static Entry make(Id id, const ir::PairIncidence& i, ReadonlyOf<typename R::Native::Form> f) {
    return {id, {i.atoms[0], i.atoms[1]}, std::move(f)};
  }
  VESK_DELTA_ENTRY_OPS(id, atoms, attributes)
};

template <class R, bool Removed>
struct Entry<R, Removed, ir::MemberIncidence> {
  using Id = typename R::Native::Id;
  Id id;
  std::vector<vesk::AtomId> atoms;
  ReadonlyOf<typename R::Native::Form> attributes;
  // Copies the list, so the native incidence does not depend on the entry's lifetime.
  ir::MemberIncidence incidence() const { return {atoms}; }
  static Entry make(Id id, const ir::MemberIncidence& i, ReadonlyOf<typename R::Native::Form> f) {
    return {id, i.atoms, std::move(f)};
  }
  VESK_DELTA_ENTRY_OPS(id, atoms, attributes)
};

template <class R, bool Removed>
struct Entry<R, Removed, ir::DativeIncidence> {
  using Id = typename R::Native::Id;
  Id id;
  std::vector<vesk::AtomId> donors;
  vesk::AtomId acceptor;
  ReadonlyOf<typename R::Native::Form> attributes;
  ir::DativeIncidence incidence() const { return {donors, acceptor}; }
  static Entry make(Id id, const ir::DativeIncidence& i, ReadonlyOf<typename R::Native::Form> f) {
    return {id, i.donors, i.acceptor, std::move(f)};
  }
  VESK_DELTA_ENTRY_OPS(id, donors, acceptor, attributes)
};

// Site stays a parameter, so one specialization serves stereo elements whatever their site type.
template <class R, bool Removed, class Site>
struct Entry<R, Removed, ir::StereoIncidence<Site>> {
  using Id = typename R::Native::Id;
  Id id;
  Site site;
  std::vector<ir::StereoLigand> ligands;
  ReadonlyOf<typename R::Native::Form> attributes;
  ir::StereoIncidence<Site> incidence() const { return {site, ligands}; }
  static Entry make(Id id, const ir::StereoIncidence<Site>& i, ReadonlyOf<typename R::Native::Form> f) {
    return {id, i.site, i.ligands, std::move(f)};
  }
  VESK_DELTA_ENTRY_OPS(id, site, ligands, attributes)
};

#undef VESK_DELTA_ENTRY_OPS

// ModifyField: the id and the field-change object.
template <class R>
struct ModifyField {
  typename R::Native::Id id;
  // Holds the Python change object, not a native copy; from_value converts it at each use.
  Obj<ChangeOf<R>> change;
  VESK_NAMED_RECORD("ModifyField", id, change)
  friend bool operator==(const ModifyField&, const ModifyField&) = default;
};

// ModifyConstraint: the id, (for stereo families the kind,) both sides.
template <class R, bool Stereo = R::Native::Family::stereo>
struct ModifyConstraint {
  typename R::Native::Id id;
  // Either side may be None, which travels as nullopt in the native delta.
  MaybeObj<ConstraintEntryRow<typename R::Native::ConstraintEntry>> old;
  MaybeObj<ConstraintEntryRow<typename R::Native::ConstraintEntry>> new_;
  VESK_NAMED_RECORD("ModifyConstraint", id, old, new_)
  friend bool operator==(const ModifyConstraint&, const ModifyConstraint&) = default;
};
template <class R>
struct ModifyConstraint<R, true> {
  typename R::Native::Id id;
  // Holds the plain enum value; DeltaOf wraps it into ir::StereoKind on the way out and unwraps it
  // on the way in.
  std::optional<ir::StereoKind::Value> kind;
  MaybeObj<ConstraintEntryRow<typename R::Native::ConstraintEntry>> old;
  MaybeObj<ConstraintEntryRow<typename R::Native::ConstraintEntry>> new_;
  VESK_NAMED_RECORD("ModifyConstraint", id, kind, old, new_)
  friend bool operator==(const ModifyConstraint&, const ModifyConstraint&) = default;
};

// ---------------------------------------------------------------- the delta union

template <class R>
struct DeltaOf {
  using Native = typename R::Native;
  using Value = std::variant<Entry<R, false>, Entry<R, true>, ModifyField<R>, ModifyConstraint<R>>;
  using Form = typename Native::Form;

  // The case labels are positions in Value: 0 Add, 1 Remove, 2 ModifyField, 3 ModifyConstraint.
  // Reordering Value means changing this switch and the in_place_index numbers in to_value
  // together.
  static Native from_value(const Value& v) {
    switch (v.index()) {
      case 0: {
        const auto& e = *std::get_if<0>(&v);
        return typename Native::Add{e.id, e.incidence(), e.attributes.to_native()};
      }
      case 1: {
        const auto& e = *std::get_if<1>(&v);
        return typename Native::Remove{e.id, e.incidence(), e.attributes.to_native()};
      }
      case 2: {
        const auto& m = *std::get_if<2>(&v);
        return typename Native::ModifyField{m.id, m.change.to_native()};
      }
      default: {
        const auto& m = *std::get_if<3>(&v);
        // Must be if constexpr: ModifyConstraint has no kind member for the other families, so an
        // ordinary if would not compile for them.
        if constexpr (Native::Family::stereo) {
          std::optional<ir::StereoKind> kind;
          if (m.kind) kind = ir::StereoKind(*m.kind);
          return typename Native::ModifyConstraint{m.id, kind, m.old.to_native(), m.new_.to_native()};
        } else {
          return typename Native::ModifyConstraint{m.id, m.old.to_native(), m.new_.to_native()};
        }
      }
    }
  }

  static Value to_value(const Native& n) {
    using C = ConstraintEntryRow<typename R::Native::ConstraintEntry>;
    if (const auto* a = n.template get_if<typename Native::Add>())
      return Value(std::in_place_index<0>,
                   Entry<R, false>::make(a->id, a->incidence, ReadonlyOf<Form>::from_native(a->attributes)));
    if (const auto* r = n.template get_if<typename Native::Remove>())
      return Value(std::in_place_index<1>,
                   Entry<R, true>::make(r->id, r->incidence, ReadonlyOf<Form>::from_native(r->attributes)));
    if (const auto* m = n.template get_if<typename Native::ModifyField>())
      return Value(std::in_place_index<2>, ModifyField<R>{m->id, Obj<ChangeOf<R>>::from_native(m->change)});
    // Reached only after the other three tests failed, so the pointer is dereferenced without a
    // check. A fifth native alternative would need its own test above.
    const auto& m = *n.template get_if<typename Native::ModifyConstraint>();
    auto old = MaybeObj<C>::from_native(m.old);
    auto new_ = MaybeObj<C>::from_native(m.new_);
    if constexpr (Native::Family::stereo) {
      std::optional<ir::StereoKind::Value> kind;
      if (m.kind) kind = m.kind->value();
      return Value(std::in_place_index<3>, ModifyConstraint<R>{m.id, kind, std::move(old), std::move(new_)});
    } else {
      return Value(std::in_place_index<3>, ModifyConstraint<R>{m.id, std::move(old), std::move(new_)});
    }
  }

  static Native to_native(PyObject* o) { return from_value(value<Value>(instance_of(o, R::delta_class()))); }
  static Ref object(const Native& n) { return into_py_variant(R::delta_class(), to_value(n)); }
  static ClassDef& cls() { return R::delta_class(); }

  // Both conversions run in full, so the held objects of the result are new even where their
  // values are the same.
  static Ref inverse(PyObject* self) { return object(to_native(self).inverse()); }
  static Ref repr(PyObject* self) {
    // Every branch of std::visit must return the same type, while the number of fields varies: an
    // atom Add has two, a dative bond Add four. A span covers both, and it stays valid after the
    // visit because it points into a static name array.
    auto [variant, fields] = std::visit(
        []<class A>(const A&) {
          using N = detail::RecordNames<A>;
          return std::pair{std::string_view(A::record_name), std::span<const char* const>(N::names.data(), N::n)};
        },
        value<Value>(instance_of(self, R::delta_class())));
    return entity_delta_repr(self, R::delta_name, variant, fields);
  }
};

// The method tables of a family's two unions: `inverse` on each (the
// stereo-bond twin's delta `inverse` has no docstring text).
template <class R, bool InverseDoc>
struct Tables {
  // The choice is made at compile time because the method pointer and texts are template arguments
  // of def.
  static constexpr auto delta_inverse() {
    if constexpr (InverseDoc)
      return def<"inverse($self)", "Return the inverse resolved edit.", &DeltaOf<R>::inverse>();
    else
      return def<"inverse($self)", "", &DeltaOf<R>::inverse>();
  }
  static constexpr MethodEntry delta_methods[] = {delta_inverse()};
  static constexpr MethodEntry change_methods[] = {
      def<"inverse($self)", "Return the same field change with its old and new values exchanged.",
          &ChangeOf<R>::inverse>()};
  // Each level refers to the one before, from methods to table to pointer array, so all are static
  // members that last as long as the ClassDef using them.
  static constexpr MethodTable delta_table{delta_methods};
  static constexpr MethodTable change_table{change_methods};
  static constexpr const MethodTable* delta_tables[] = {&delta_table};
  static constexpr const MethodTable* change_tables[] = {&change_table};
};

}  // namespace vesk::py::delta
