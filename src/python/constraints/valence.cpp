// The aromatic and multicenter valence values: the exact ground values and the
// partially known forms, one template instantiated for each twin with its own
// names (their native values hash alike, so the twins do too); and the
// flag-or-value arguments of the valence and tetrahedral-stereo properties,
// one template over a table of rows.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "constraints/classes.hpp"
#include "constraints/convert.hpp"
#include "num/convert.hpp"
#include "stereo/convert.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::constraints {

// ---------------------------------------------------------------- the stored count

bool operator==(const ValenceCount& a, const ValenceCount& b) { return a.to_native() == b.to_native(); }

// An integer becomes a literal NumForm, and a held object is converted on each call. Equality
// compares these results, so a stored 3 equals a stored object whose native value is lit(3),
// although the variant holds different alternatives.
ir::NumForm ValenceCount::to_native() const {
  return std::visit(Overload{[](std::int64_t n) { return ir::NumForm::lit(n); },
                             [](const num::NumFormRef& f) { return num::to_native(f); }},
                    count);
}
// The integer alternative owns no Python object, so there is nothing to visit and 0 tells the
// collector to go on.
int ValenceCount::traverse(visitproc visit, void* arg) const {
  if (const auto* f = std::get_if<num::NumFormRef>(&count)) return f->traverse(visit, arg);
  return 0;
}
// Clearing an integer count does nothing. For a form the reference is dropped, but the variant
// keeps that alternative.
void ValenceCount::clear() {
  if (auto* f = std::get_if<num::NumFormRef>(&count)) f->clear();
}

namespace {

// ---------------------------------------------------------------- names

struct AromaticPy {
  using Native = ir::AromaticNames;
  // ValenceClasses reads these members by name, so MulticenterPy has to offer the same set. The
  // variant names are not among them: they come from Native.
  static constexpr const char* ground = "AromaticValence";
  static constexpr const char* form = "AromaticValenceForm";
  static constexpr const char* ground_doc = "Exact ground aromatic-valence state.";
  static constexpr const char* form_doc =
      "Aromatic-valence state: undetermined, explicitly not aromatic, or aromatic with\n"
      "an aromatic-valence count. `Aromatic` coerces `int | NumForm` on construction.";
  // The method docs are of type Text because they are passed as template arguments, where a
  // pointer to a string literal is not allowed. The class docs above go into ordinary ClassDef
  // fields and can stay plain pointers.
  static constexpr Text as_lit_doc{"The exact aromatic-valence state, or `None` when this expression is not ground."};
  static constexpr Text count_doc{"Aromatic-valence count, identifying explicit non-aromaticity with zero."};
  // Pointers let the shared template reach class objects that are defined further down and built
  // from that same template.
  static constexpr ClassDef* ground_storage = &aromatic_valence_class;
  static constexpr ClassDef* form_storage = &aromatic_valence_form_class;
};
struct MulticenterPy {
  using Native = ir::MulticenterNames;
  static constexpr const char* ground = "MulticenterValence";
  static constexpr const char* form = "MulticenterValenceForm";
  static constexpr const char* ground_doc = "Exact ground multicenter-valence state.";
  static constexpr const char* form_doc =
      "Multicenter-valence state: undetermined, explicitly not multicenter, or\n"
      "multicenter with a multicenter-valence count.";
  static constexpr Text as_lit_doc{
      "The exact multicenter-valence state, or `None` when this expression is not ground."};
  static constexpr Text count_doc{
      "Multicenter-valence count, identifying explicit non-multicenter participation with zero."};
  static constexpr ClassDef* ground_storage = &multicenter_valence_class;
  static constexpr ClassDef* form_storage = &multicenter_valence_form_class;
};

// ---------------------------------------------------------------- ground values

template <class P>
struct GroundAbsent {
  // The record name is taken from P::Native::absent and so differs between the twins, which the
  // struct name could not provide. The tuple style is stated by hand beside VESK_NAMED_RECORD.
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(P::Native::absent)
  friend bool operator==(const GroundAbsent&, const GroundAbsent&) = default;
};
template <class P>
struct GroundPresent {
  // Zero is an ordinary count here: a present value of 0 is another alternative than GroundAbsent
  // and does not equal it, even though valence_count reports 0 for both.
  std::int64_t _0 = 0;
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(P::Native::present, _0)
  friend bool operator==(const GroundPresent&, const GroundPresent&) = default;
};
template <class P>
using GroundValue = std::variant<GroundAbsent<P>, GroundPresent<P>>;

// ---------------------------------------------------------------- forms

template <class P>
struct FormUndetermined {
  // This variant has the same name in both twins, so the name can be written out in the macro.
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const FormUndetermined&, const FormUndetermined&) = default;
};
template <class P>
struct FormAbsent {
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(P::Native::absent)
  friend bool operator==(const FormAbsent&, const FormAbsent&) = default;
};
template <class P>
struct FormPresent {
  // Keeps the count as it was given, an integer or a NumForm object. The defaulted comparison uses
  // the operator of ValenceCount, so equality goes by native value and not by which of the two is
  // stored.
  ValenceCount _0;
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(P::Native::present, _0)
  friend bool operator==(const FormPresent&, const FormPresent&) = default;
};
template <class P>
using FormValue = std::variant<FormUndetermined<P>, FormAbsent<P>, FormPresent<P>>;

// GroundValue<P> is an alias of std::variant, so P is deduced from its alternatives. The
// two-alternative ground variant and the three-alternative form variant cannot match each other's
// overload.
template <class P>
ClassDef& py_class(std::type_identity<GroundValue<P>>) {
  return *P::ground_storage;
}
template <class P>
ClassDef& py_class(std::type_identity<FormValue<P>>) {
  return *P::form_storage;
}

// Builds both Python classes of one twin: the exact ground value and the form that may be partly
// known. P supplies names, docs and storage, and P::Native selects the ir types. Conversions into
// Python go from the native value through a variant to PyConv, and conversions back check the
// class and then map the variant to its native value.
template <class P>
struct ValenceClasses {
  using Ground = GroundValue<P>;
  using Value = FormValue<P>;
  using Native = ir::ValenceStateForm<typename P::Native>;
  using NativeGround = ir::ValenceState<typename P::Native>;

  struct GroundTrait {
    using Value = Ground;
    using Native = NativeGround;
    // The null result of get_if stands for the one other alternative, so an absent value needs no
    // test of its own.
    static Native to_native(const Value& v) {
      if (const auto* p = std::get_if<GroundPresent<P>>(&v)) return typename Native::Present{p->_0};
      return typename Native::Absent{};
    }
  };
  // Whether there is a count decides, not how large it is: a count of 0 gives GroundPresent 0, and
  // no count gives GroundAbsent.
  static Ground ground_of(const NativeGround& n) {
    if (auto c = n.count()) return GroundPresent<P>{*c};
    return GroundAbsent<P>{};
  }

  struct Trait {
    using Value = ValenceClasses::Value;
    using Native = ValenceClasses::Native;
    // The visitor needs a lambda for each alternative, so a new one fails to compile until it is
    // handled here. The stored count becomes native at this point, whether it was an integer or an
    // object.
    static Native to_native(const Value& v) {
      return std::visit(Overload{[](const FormUndetermined<P>&) { return Native::undetermined(); },
                                 [](const FormAbsent<P>&) { return Native::absent(); },
                                 [](const FormPresent<P>& f) { return Native::present(f._0.to_native()); }},
                        v);
    }
    // A present count comes back as a NumForm object even if the form was first built from an
    // integer, because the native value does not record which it was. Reading through n.count() is
    // valid in that case, since the kind is Present.
    static Value from_native(const Native& n) {
      switch (n.kind()) {
        case Native::Kind::Undetermined: return FormUndetermined<P>{};
        case Native::Kind::Absent: return FormAbsent<P>{};
        case Native::Kind::Present: return FormPresent<P>{ValenceCount{num::num_form_object(*n.count())}};
      }
      // Reached just for a kind outside the three enumerators. Leaving out a default case allows
      // the compiler to warn when an enumerator is added.
      stop("valence form of an unknown kind");
    }
    // NotAromatic, or Aromatic of a literal count.
    static std::optional<Ground> as_lit(const Native& n) {
      // Absent is exact although it has no number to show, so it is answered before the count is
      // looked at.
      if (n.kind() == Native::Kind::Absent) return Ground(GroundAbsent<P>{});
      const ir::NumForm* c = n.count();
      // No count at this point means that the state is not known, so there is no exact value to
      // return.
      if (c == nullptr) return std::nullopt;
      // A count of lit(2) gives the ground value 2, and lit(0) gives a present 0 rather than the
      // absent state. A count that is not a literal falls through to nullopt.
      if (auto lit = c->lit_value()) return Ground(GroundPresent<P>{*lit});
      return std::nullopt;
    }
  };

  // A present 3 gives 3, while both an absent value and a present 0 give 0. A caller that must
  // tell those two apart has to look at the variant instead.
  static std::int64_t valence_count(const Ground& g) {
    const auto* p = std::get_if<GroundPresent<P>>(&g);
    return p ? p->_0 : 0;
  }

  // The entries, the table and the table list are static members because each is referred to by
  // the next and finally by ground_spec. The constants need static storage for those addresses to
  // be usable in constant expressions, and must be declared in this order.
  static constexpr MethodEntry ground_methods[] = {def<"valence_count($self)", P::count_doc, &valence_count>()};
  static constexpr MethodTable ground_table{ground_methods};
  static constexpr const MethodTable* ground_tables[] = {&ground_table};
  static constexpr ClassDef ground_spec{.name = P::ground,
                                        .doc = P::ground_doc,
                                        .value = form::native_hooks<GroundTrait>(),
                                        .flags = kHashable,
                                        .compare = Compare::EqNegateProtocol,
                                        .tables = ground_tables};

  // The form class gets its methods from form_methods, which works on Trait; as_lit there supplies
  // the ground value, or nothing. The chain of constants has the same shape as for the ground
  // class.
  static constexpr auto methods = form::form_methods<Trait, P::as_lit_doc>();
  static constexpr MethodTable table{methods};
  static constexpr const MethodTable* tables[] = {&table};
  static constexpr ClassDef form_spec{.name = P::form,
                                      .doc = P::form_doc,
                                      .value = form::native_hooks<Trait>(),
                                      .flags = kHashable,
                                      .compare = Compare::EqNegateProtocol,
                                      .tables = tables};
  using GroundClasses = union_classes<Ground, ground_spec, P::ground_storage>;
  using FormClasses = union_classes<Value, form_spec, P::form_storage>;

  // The object must be an instance of the form class before value() reads its storage as the
  // variant. An integer is not turned into a form here; the flag-or-value arguments do that
  // through their value arm.
  static Native to_native(PyObject* obj) {
    instance_of(obj, *P::form_storage);
    return Trait::to_native(value<Value>(obj));
  }
  static Ref object(const Native& n) { return PyConv<Value>::to_py(Trait::from_native(n)); }
  static Ref ground_object(const NativeGround& n) { return PyConv<Ground>::to_py(ground_of(n)); }
};

using AromaticClasses = ValenceClasses<AromaticPy>;
using MulticenterClasses = ValenceClasses<MulticenterPy>;

}  // namespace

// These objects are outside the unnamed namespace because AromaticPy and MulticenterPy point at
// them through their header declarations. constinit ensures that they are complete before any
// dynamic initializer runs.
constinit ClassDef aromatic_valence_class = AromaticClasses::GroundClasses::base_def();
constinit ClassDef aromatic_valence_form_class = AromaticClasses::FormClasses::base_def();
constinit ClassDef multicenter_valence_class = MulticenterClasses::GroundClasses::base_def();
constinit ClassDef multicenter_valence_form_class = MulticenterClasses::FormClasses::base_def();

// ValenceClasses is local to this file, so these plain functions are how other sources reach it,
// among them the payload aliases that take their addresses.
ir::AromaticValenceForm aromatic_valence_form_to_native(PyObject* obj) { return AromaticClasses::to_native(obj); }
Ref aromatic_valence_form_object(const ir::AromaticValenceForm& f) { return AromaticClasses::object(f); }
Ref aromatic_valence_object(const ir::AromaticValence& v) { return AromaticClasses::ground_object(v); }
ir::MulticenterValenceForm multicenter_valence_form_to_native(PyObject* obj) {
  return MulticenterClasses::to_native(obj);
}
Ref multicenter_valence_form_object(const ir::MulticenterValenceForm& f) { return MulticenterClasses::object(f); }
Ref multicenter_valence_object(const ir::MulticenterValence& v) { return MulticenterClasses::ground_object(v); }

// ---------------------------------------------------------------- flag-or-value arguments

ir::AromaticValenceForm AromaticValenceRow::value(PyObject* o) {
  // NumLike accepts an integer or a NumForm, and either is wrapped as present: 2 becomes
  // present(lit(2)). The integer 0 becomes a present count of zero, which is not the same as
  // passing False.
  return ir::AromaticValenceForm::present(num::to_native(PyConv<num::NumLike>::from_py(o).value));
}
ir::AromaticValenceForm AromaticValenceRow::form(PyObject* o) { return aromatic_valence_form_to_native(o); }
ir::MulticenterValenceForm MulticenterValenceRow::value(PyObject* o) {
  return ir::MulticenterValenceForm::present(num::to_native(PyConv<num::NumLike>::from_py(o).value));
}
ir::MulticenterValenceForm MulticenterValenceRow::form(PyObject* o) { return multicenter_valence_form_to_native(o); }
ir::TetrahedralStereoForm TetrahedralStereoRow::value(PyObject* o) {
  auto c = PyConv<stereo::TetrahedralConfiguration>::from_py(o);
  // The number behind the enumerator is used directly as the coset literal, so renumbering
  // TetrahedralConfiguration would change which coset is meant.
  return ir::TetrahedralStereoForm::stereo(ir::StereoCoset::lit(std::to_underlying(c)));
}
ir::TetrahedralStereoForm TetrahedralStereoRow::form(PyObject* o) { return stereo::tetrahedral_stereo_to_native(o); }

// The alternative that accepted the object: the flag, or the native value of
// the value or form arm.
template <class Row>
struct Taken {
  // The flag has a meaning just when is_flag is set, and value just when it is not. The flag arm
  // still fills value with a default, so Row::Native must be default constructible.
  bool is_flag = false;
  bool flag = false;
  typename Row::Native value;
};
// The three take functions have one signature, so that they can serve as the arms of a single
// union extraction. This one records the flag without judging it; from_py decides what True and
// False mean.
template <class Row>
Taken<Row> take_flag(PyObject* o) {
  return {true, to_bool(o), {}};
}
template <class Row>
Taken<Row> take_value(PyObject* o) {
  return {false, false, Row::value(o)};
}
template <class Row>
Taken<Row> take_form(PyObject* o) {
  return {false, false, Row::form(o)};
}

}  // namespace vesk::py::constraints

namespace vesk::py {

using constraints::AromaticValenceRow;
using constraints::FlagOrValue;
using constraints::MulticenterValenceRow;
using constraints::Taken;
using constraints::TetrahedralStereoRow;

// True is refused here, while the argument converts, before any borrow.
template <class Row>
FlagOrValue<Row> PyConv<FlagOrValue<Row>>::from_py(PyObject* o) {
  // Python's bool is a subclass of int, so the flag arm is listed ahead of the value arm;
  // otherwise False could be read as the count 0. For the aromatic row, 2 yields present(lit(2)),
  // False yields Row::when_false(), and True ends in a ValueError.
  Taken<Row> t = extract_union<Taken<Row>>(o, Row::name,
                                           {UnionArm<Taken<Row>>{"Flag", &constraints::take_flag<Row>, &rejects_bool},
                                            UnionArm<Taken<Row>>{Row::value_arm, &constraints::take_value<Row>},
                                            UnionArm<Taken<Row>>{"Form", &constraints::take_form<Row>}});
  // From here on the argument was a flag. A value or a form has been moved out and returned with
  // no further checks.
  if (!t.is_flag) return {std::move(t.value)};
  if (t.flag) raise(PyExc_ValueError, Row::true_text);
  return {Row::when_false()};
}

// The body of from_py is in this source file, so other files depend on these instantiations to
// link. A new row needs its own line here.
template struct PyConv<FlagOrValue<AromaticValenceRow>>;
template struct PyConv<FlagOrValue<MulticenterValenceRow>>;
template struct PyConv<FlagOrValue<TetrahedralStereoRow>>;

// A NumForm object (kept), then an integer (kept as it is): NumLike's arms.
constraints::ValenceCount PyConv<constraints::ValenceCount>::from_py(PyObject* o) {
  using C = constraints::ValenceCount;
  // Either kind is stored as it came: a NumForm as a reference to the same object, an integer as a
  // 64-bit number with no Python object made for it. ValenceCount can thus hold what the caller
  // passed, where NumLike itself would turn it into a form.
  return extract_union<C>(o, "NumLike",
                          {UnionArm<C>{"Form", [](PyObject* x) { return C{PyConv<num::NumFormRef>::from_py(x)}; },
                                       &PyConv<num::NumFormRef>::rejects},
                           UnionArm<C>{"Lit", [](PyObject* x) { return C{PyConv<std::int64_t>::from_py(x)}; },
                                       &PyConv<std::int64_t>::rejects}});
}
// Python sees a NumForm object in both cases. A held form is returned as the same object, while a
// stored integer such as 2 gets a literal object made on the way out, so it does not read back as
// a plain int.
Ref PyConv<constraints::ValenceCount>::to_py(const constraints::ValenceCount& c) {
  return std::visit(Overload{[](std::int64_t n) { return num::num_lit_object(n).object; },
                             [](const num::NumFormRef& f) { return Ref::borrow(f.get()); }},
                    c.count);
}

}  // namespace vesk::py
