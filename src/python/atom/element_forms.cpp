// ElementForm, IsotopeMassForm and IsotopeMass: the element and isotope-mass
// fields of an atom as tagged unions, each variant holding its Python-side
// fields; every comparison, hash and lattice operation goes through the native
// form, rebuilt from them.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "atom/convert.hpp"
#include "element/convert.hpp"
#include "num/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::atom {
namespace {

// The lattice methods with `as_lit` first, as the classes list them.
template <class Trait, Text AsLitDoc>
constexpr auto as_lit_first() {
  auto m = form::form_methods<Trait, AsLitDoc>();
  // Moves the last entry to the front and shifts the others back by one without changing their
  // order: [a, b, as_lit] becomes [as_lit, a, b]. This relies on form_methods placing as_lit last,
  // so a method appended after it there would end up first here instead.
  std::rotate(m.begin(), m.end() - 1, m.end());
  return m;
}

// Copies a native set into a vector in the set's own iteration order; element_set below goes the
// other way. Trait uses the pair to move between Python-side fields and native sets.
std::vector<chem::Element> members(const ir::ElementSet& s) { return std::vector<chem::Element>(s.begin(), s.end()); }
ir::ElementSet element_set(const std::vector<chem::Element>& v) { return ir::ElementSet(std::span(v)); }

}  // namespace

// ---------------------------------------------------------------- ElementForm

namespace element_value {

// The variant structs sit in a namespace of their own because the isotope-mass unions below reuse
// names such as Undetermined, Lit and Var for different types.
struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
struct Lit {
  chem::Element _0;
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
struct LitSet {
  SetOf<chem::Element> _0;
  VESK_TUPLE_RECORD(LitSet, _0)
  friend bool operator==(const LitSet&, const LitSet&) = default;
};
// Holds the excluded elements, not the allowed ones: with C and N in the set, the form stands for
// any element except those two.
struct NotSet {
  SetOf<chem::Element> _0;
  VESK_TUPLE_RECORD(NotSet, _0)
  friend bool operator==(const NotSet&, const NotSet&) = default;
};
struct Var {
  std::string _0;
  // Empty for a variable without a restriction; otherwise the op and the elements together say
  // what the variable may be.
  std::optional<num::MembershipPair> _1;
  VESK_TUPLE_RECORD(Var, _0, _1)
  friend bool operator==(const Var& a, const Var& b) {
    // Rules out different names and the case where just one side has a restriction. After this
    // line both have one or both lack one, so the next line need only test a before it reads the
    // pair from each.
    if (a._0 != b._0 || a._1.has_value() != b._1.has_value()) return false;
    return !a._1 || (a._1->op == b._1->op && a._1->elements == b._1->elements);
  }
};
using Value = std::variant<Undetermined, Lit, LitSet, NotSet, Var>;

// Connects the Python-side Value with the native form. The lattice methods and value hooks are
// instantiated with this type, so to_native and from_native must stay inverse in kind: a case
// added to one needs its partner in the other.
struct Trait {
  using Value = element_value::Value;
  using Native = ir::ElementForm;
  static Native to_native(const Value& v) {
    // The variant's index is read directly as the native kind, so the alternatives of Value must
    // keep the order of Native::Kind: Undetermined is 0, Lit 1, LitSet 2, NotSet 3 and Var 4. If
    // the two orders drifted apart, std::get in the chosen case would throw
    // std::bad_variant_access, or a form without fields would silently come out as the wrong kind.
    switch (static_cast<Native::Kind>(v.index())) {
      case Native::Kind::Undetermined: return Native::undetermined();
      case Native::Kind::Lit: return Native::lit(std::get<Lit>(v)._0);
      case Native::Kind::LitSet: return Native::lit_set(element_set(std::get<LitSet>(v)._0.items));
      case Native::Kind::NotSet: return Native::not_set(element_set(std::get<NotSet>(v)._0.items));
      case Native::Kind::Var: {
        const Var& var = std::get<Var>(v);
        if (!var._1) return Native::var(var._0);
        return Native::var_with(var._0, var._1->op, element_set(var._1->elements));
      }
    }
    // Each case above returns, so this is reached only by an index outside the listed kinds, such
    // as that of a variant left without a value.
    stop("unknown element form variant");
  }
  static Value from_native(const Native& n) {
    switch (n.kind()) {
      case Native::Kind::Undetermined: return Undetermined{};
      case Native::Kind::Lit: return Lit{n.get_if<Native::Lit>()->element};
      case Native::Kind::LitSet: return LitSet{{members(n.get_if<Native::LitSet>()->set)}};
      case Native::Kind::NotSet: return NotSet{{members(n.get_if<Native::NotSet>()->set)}};
      case Native::Kind::Var: {
        // Refers into n and is used only to copy out the name and the restriction, so the returned
        // Value does not depend on the native form staying alive.
        const ir::ElementVar& var = *n.get_if<Native::Var>()->var;
        Var out{var.name, std::nullopt};
        if (var.restriction) out._1 = num::MembershipPair{var.restriction->op, members(var.restriction->set)};
        return out;
      }
    }
    stop("unknown element form variant");
  }
  static std::optional<chem::Element> as_lit(const Native& n) {
    // Tests the native kind only: a Lit of carbon gives carbon, while a variable restricted to
    // carbon alone still gives nothing.
    if (const auto* l = n.get_if<Native::Lit>()) return l->element;
    return std::nullopt;
  }
};

// Found through the variant's alternatives, whose namespace argument-dependent lookup searches.
// That keeps this overload apart from the ones for the two mass unions, which are also
// std::variant types.
ClassDef& py_class(std::type_identity<Value>) { return element_form_class; }

constexpr auto kMethods = as_lit_first<Trait,
                                       "The single element this resolves to, or `None` when it is not a bare\n"
                                       "literal (undetermined, a set, a complement, or a variable).">();
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
constexpr ClassDef kSpec{.name = "ElementForm",
                         .doc =
                             "Element expression: undetermined, a single element, a finite element set, a\n"
                             "complement set (`!{…}`), or a variable with an optional membership restriction.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};
using Classes = union_classes<Value, kSpec, &element_form_class>;

}  // namespace element_value

constinit ClassDef element_form_class = element_value::Classes::base_def();

// Goes in two steps: the Python object is read into the variant, then the native form is rebuilt
// from its fields. No native form is kept in the object, so each call pays for the rebuild.
ir::ElementForm element_form_to_native(PyObject* obj) {
  return element_value::Trait::to_native(PyConv<element_value::Value>::from_py(obj));
}
Ref element_form_object(const ir::ElementForm& f) {
  return PyConv<element_value::Value>::to_py(element_value::Trait::from_native(f));
}

// ---------------------------------------------------------------- IsotopeMass

namespace mass_value {

struct Natural {
  VESK_TUPLE_RECORD(Natural)
  friend bool operator==(const Natural&, const Natural&) = default;
};
struct MassNumber {
  std::uint32_t _0 = 0;
  VESK_TUPLE_RECORD(MassNumber, _0)
  friend bool operator==(const MassNumber&, const MassNumber&) = default;
};
using Value = std::variant<Natural, MassNumber>;

ClassDef& py_class(std::type_identity<Value>) { return isotope_mass_class; }

// Has neither native hooks nor a method table, unlike the two form classes: it is a ground value
// with no lattice operations, and serves as the result type of IsotopeMassForm's as_lit.
constexpr ClassDef kSpec{.name = "IsotopeMass",
                         .doc = "Exact ground isotope mass: the natural isotopic mixture or a specific mass number.",
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol};
using Classes = union_classes<Value, kSpec, &isotope_mass_class>;

}  // namespace mass_value

constinit ClassDef isotope_mass_class = mass_value::Classes::base_def();

// ---------------------------------------------------------------- IsotopeMassForm

namespace mass_form_value {

struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
struct Natural {
  VESK_TUPLE_RECORD(Natural)
  friend bool operator==(const Natural&, const Natural&) = default;
};
struct Lit {
  std::uint32_t _0 = 0;
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
struct LitSet {
  SetOf<std::uint32_t> _0;
  VESK_TUPLE_RECORD(LitSet, _0)
  friend bool operator==(const LitSet&, const LitSet&) = default;
};
struct Var {
  std::string _0;
  // A bare set with no operator beside it, unlike the element variable, because var_in is the one
  // kind of restriction built from it. That also lets the comparison be defaulted.
  std::optional<SetOf<std::uint32_t>> _1;
  VESK_TUPLE_RECORD(Var, _0, _1)
  friend bool operator==(const Var&, const Var&) = default;
};
using Value = std::variant<Undetermined, Natural, Lit, LitSet, Var>;

std::vector<std::uint32_t> masses(const ir::U32Set& s) { return std::vector<std::uint32_t>(s.begin(), s.end()); }

struct Trait {
  using Value = mass_form_value::Value;
  using Native = ir::IsotopeMassForm;
  static Native to_native(const Value& v) {
    // The same index rule as for elements, but Natural takes the second place here, so Lit is 2
    // and LitSet is 3. The order cannot be copied from the element union.
    switch (static_cast<Native::Kind>(v.index())) {
      case Native::Kind::Undetermined: return Native::undetermined();
      case Native::Kind::Natural: return Native::natural();
      case Native::Kind::Lit: return Native::lit(std::get<Lit>(v)._0);
      case Native::Kind::LitSet: return Native::lit_set(std::span<const std::uint32_t>(std::get<LitSet>(v)._0.items));
      case Native::Kind::Var: {
        const Var& var = std::get<Var>(v);
        if (!var._1) return Native::var(var._0);
        // An optional holding an empty set also comes this way, so it is not mistaken for a
        // variable without a restriction.
        return Native::var_in(var._0, std::span<const std::uint32_t>(var._1->items));
      }
    }
    stop("unknown isotope-mass form variant");
  }
  static Value from_native(const Native& n) {
    switch (n.kind()) {
      case Native::Kind::Undetermined: return Undetermined{};
      case Native::Kind::Natural: return Natural{};
      case Native::Kind::Lit: return Lit{n.get_if<Native::Lit>()->mass};
      case Native::Kind::LitSet: return LitSet{{masses(*n.get_if<Native::LitSet>()->set)}};
      case Native::Kind::Var: {
        const ir::MassVar& var = *n.get_if<Native::Var>()->var;
        Var out{var.name, std::nullopt};
        if (var.restriction) out._1 = SetOf<std::uint32_t>{masses(*var.restriction)};
        return out;
      }
    }
    stop("unknown isotope-mass form variant");
  }
  // Two kinds count as ground here, which is why the result is an IsotopeMass value and not a
  // number: the natural mixture gives Natural, a literal 13 gives MassNumber 13, and sets,
  // variables and undetermined forms give nothing.
  static std::optional<mass_value::Value> as_lit(const Native& n) {
    if (n.kind() == Native::Kind::Natural) return mass_value::Natural{};
    if (const auto* l = n.get_if<Native::Lit>()) return mass_value::MassNumber{l->mass};
    return std::nullopt;
  }
};

ClassDef& py_class(std::type_identity<Value>) { return isotope_mass_form_class; }

constexpr auto kMethods =
    as_lit_first<Trait, "The exact isotope-mass value, or `None` when this expression is not ground.">();
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
constexpr ClassDef kSpec{.name = "IsotopeMassForm",
                         .doc =
                             "Isotope-mass expression: undetermined, the natural isotopic mixture, a single\n"
                             "mass number, a finite mass set, or a variable with an optional mass-set restriction.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};
using Classes = union_classes<Value, kSpec, &isotope_mass_form_class>;

}  // namespace mass_form_value

constinit ClassDef isotope_mass_form_class = mass_form_value::Classes::base_def();

ir::IsotopeMassForm isotope_mass_form_to_native(PyObject* obj) {
  return mass_form_value::Trait::to_native(PyConv<mass_form_value::Value>::from_py(obj));
}
// The reverse path: the native form is split into variant fields first, and the union's converter
// then creates the object of the matching variant class.
Ref isotope_mass_form_object(const ir::IsotopeMassForm& f) {
  return PyConv<mass_form_value::Value>::to_py(mass_form_value::Trait::from_native(f));
}

}  // namespace vesk::py::atom
