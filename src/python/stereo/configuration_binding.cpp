// StereoConfigurationForm and StereoConfigurationUpdate (a kind bound to a
// StereoCoset object, or undetermined), the StereoConfigurationLike argument,
// and the tetrahedral and cis/trans stereo classes: one template instantiated
// for each of the two kinds, with its own names.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "stereo/classes.hpp"
#include "stereo/convert.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::stereo {

// Binds stereo configurations, their updates, and the tetrahedral and cis/trans stereo values to
// Python. Each Python-side value is a variant of small records, and union_classes derives the
// classes from that variant and a constant class spec. Traits translate the form and update
// variants to and from the native ir types, holding a coset as a StereoCoset object on the Python
// side and as a plain value on the native side. The service functions at the end are the way in
// for other bindings: they check an object's class and convert it, or build a new object from a
// native value.
struct CosetTag;
// Ties Held<CosetTag> to the StereoCoset class. The tag needs no definition, since it serves only
// as a name for this lookup.
ClassDef& py_class(std::type_identity<CosetTag>) { return stereo_coset_class; }
using CosetRef = Held<CosetTag>;

namespace {
ir::StereoCoset native_coset(const CosetRef& c) { return coset_to_native(c.get()); }
// Makes a coset object from the native value, so a configuration that goes to native and back
// doesn't keep the caller's original StereoCoset object.
CosetRef coset_ref(const ir::StereoCoset& c) { return CosetRef{coset_object(c)}; }
}  // namespace

// ---------------------------------------------------------------- StereoConfigurationForm

namespace configuration {
struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
// A geometry together with its coset object. The coset is required here, though it may itself be
// undetermined; the update's Kinded differs in making it optional.
struct Kinded {
  ir::StereoKind::Value _0 = ir::StereoKind::Tetrahedral;
  CosetRef _1;
  // The field order given here is the positional order of the variant's arguments: the kind, then
  // the coset.
  VESK_TUPLE_RECORD(Kinded, _0, _1)
  friend bool operator==(const Kinded&, const Kinded&) = default;
};
using Value = std::variant<Undetermined, Kinded>;
ClassDef& py_class(std::type_identity<Value>) { return stereo_configuration_form_class; }

struct Trait {
  using Value = configuration::Value;
  using Native = ir::StereoConfigurationForm;
  static Native to_native(const Value& v) {
    // Undetermined is the only other alternative, so a null get_if is enough to identify it.
    if (const auto* k = std::get_if<Kinded>(&v)) return Native::kinded(k->_0, native_coset(k->_1));
    return Native::undetermined();
  }
  static Value from_native(const Native& n) {
    // as_kinded gives null for an undetermined form. Otherwise the kind is unwrapped to its plain
    // enum value, the type the record stores.
    if (const auto* k = n.as_kinded()) return Kinded{k->kind.value(), coset_ref(k->coset)};
    return Undetermined{};
  }
};

// The properties are defined for the whole union, so an undetermined form has to answer too, and
// gives None.
Ref kind_of(PyObject* self) {
  const auto* k = std::get_if<Kinded>(&value<Value>(self));
  return k ? PyConv<ir::StereoKind::Value>::to_py(k->_0) : none();
}
// Returns a new reference to the held coset object, not a converted copy. None means there is no
// coset at all; a Kinded form with an open coset still returns a StereoCoset.
Ref coset_of(PyObject* self) {
  const auto* k = std::get_if<Kinded>(&value<Value>(self));
  return k ? Ref::borrow(k->_1.get()) : none();
}

constexpr auto kMethods = form::form_methods<Trait, "">();
constexpr PropertyDef kProperties[] = {
    prop<"kind", "The coordination-geometry kind, or `None` when undetermined.", &kind_of>(),
    prop<"coset", "The coset, or `None` when undetermined.", &coset_of>(),
};
constexpr MethodTable kTable{kMethods, kProperties};
constexpr const MethodTable* kTables[] = {&kTable};
// The spec is a compile-time constant because union_classes takes it as a template argument.
// Hashing and equality go with the native hooks, which work through Trait.
constexpr ClassDef kSpec{.name = "StereoConfigurationForm",
                         .doc =
                             "A stereo configuration: `Undetermined` (the geometry is undetermined, so there is no\n"
                             "coset) or `Kinded` (a coordination geometry bound to a `StereoCoset`, which may itself\n"
                             "still be open). `Undetermined()` and `Kinded(StereoKind.Tetrahedral,\n"
                             "StereoCoset.Undetermined())` are distinct values.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};
using Classes = union_classes<Value, kSpec, &stereo_configuration_form_class>;
}  // namespace configuration

// constinit makes the compiler reject run-time initialization, so the definition is ready before
// any code in another file refers to it.
constinit ClassDef stereo_configuration_form_class = configuration::Classes::base_def();

// ---------------------------------------------------------------- StereoConfigurationUpdate

namespace update {
// Leaves the whole field as it is, in contrast to the update's Undetermined, which overwrites it.
struct Unchanged {
  VESK_TUPLE_RECORD(Unchanged)
  friend bool operator==(const Unchanged&, const Unchanged&) = default;
};
struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
struct Kinded {
  ir::StereoKind::Value _0 = ir::StereoKind::Tetrahedral;
  // Empty means the update sets the kind and leaves the coset alone. A present
  // StereoCoset.Undetermined() is not the same: it replaces the coset with an undetermined one.
  std::optional<CosetRef> _1;
  VESK_TUPLE_RECORD(Kinded, _0, _1)
  friend bool operator==(const Kinded&, const Kinded&) = default;
};
using Value = std::variant<Unchanged, Undetermined, Kinded>;
ClassDef& py_class(std::type_identity<Value>) { return stereo_configuration_update_class; }

struct Trait {
  using Value = update::Value;
  using Native = ir::StereoConfigurationUpdate;
  static Native to_native(const Value& v) {
    // The return types are spelled out because std::visit needs one result type, while the lambdas
    // build three different native alternatives.
    return std::visit(Overload{[](const Unchanged&) -> Native { return Native::Unchanged{}; },
                               [](const Undetermined&) -> Native { return Native::Undetermined{}; },
                               [](const Kinded& k) -> Native {
                                 // Wrapping the converted coset in an optional gives both branches
                                 // one type and keeps "coset unchanged" apart from any coset
                                 // value.
                                 return Native::Kinded{k._0, k._1 ? std::optional(native_coset(*k._1)) : std::nullopt};
                               }},
                      v);
  }
  static Value from_native(const Native& n) {
    // With no default case, the compiler can warn here when a native kind is added without its
    // Python counterpart.
    switch (n.kind()) {
      case Native::Kind::Unchanged: return Unchanged{};
      case Native::Kind::Undetermined: return Undetermined{};
      case Native::Kind::Kinded: {
        // Valid only in this case: std::get throws if the node holds another alternative than the
        // one kind() reported.
        const auto& k = std::get<Native::Kinded>(n.node());
        return Kinded{k.kind.value(), k.coset ? std::optional(coset_ref(*k.coset)) : std::nullopt};
      }
    }
    // Reached only if kind() returns something outside the three cases; stop must not return, as
    // the function has no value to give.
    stop("stereo configuration update of an unknown kind");
  }
};
constexpr ClassDef kSpec{.name = "StereoConfigurationUpdate",
                         .doc =
                             "An update to a stereo configuration.\n\n"
                             "`Unchanged` omits the field, `Undetermined` clears it, and `Kinded` sets the\n"
                             "geometry while optionally leaving its coset unchanged.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol};
using Classes = union_classes<Value, kSpec, &stereo_configuration_update_class>;
}  // namespace update

constinit ClassDef stereo_configuration_update_class = update::Classes::base_def();

// ---------------------------------------------------------------- tetrahedral and cis/trans

// The names and the kind of one stereo flag family.
struct TetrahedralNames {
  // Selects the native type: FlagClasses works on StereoFlagForm of this kind.
  static constexpr ir::StereoKind::Value kind = ir::StereoKind::Tetrahedral;
  static constexpr const char* form = "TetrahedralStereoForm";
  static constexpr const char* exact = "TetrahedralStereo";
  static constexpr const char* form_doc =
      "Tetrahedral atom stereo: undetermined, explicitly not stereogenic, or a\n"
      "stereo coset.";
  static constexpr const char* exact_doc =
      "Exact ground tetrahedral stereo: explicitly not stereogenic, or a literal coset.";
  // The addresses are constants for use as template arguments of union_classes, while form_class
  // and exact_class give the same objects to the py_class lookups. Each pair must name the same
  // definition.
  static constexpr ClassDef* form_storage = &tetrahedral_stereo_form_class;
  static constexpr ClassDef* exact_storage = &tetrahedral_stereo_class;
  static ClassDef& form_class() { return tetrahedral_stereo_form_class; }
  static ClassDef& exact_class() { return tetrahedral_stereo_class; }
};
struct CisTransNames {
  static constexpr ir::StereoKind::Value kind = ir::StereoKind::CisTrans;
  static constexpr const char* form = "CisTransStereoForm";
  static constexpr const char* exact = "CisTransStereo";
  static constexpr const char* form_doc =
      "Cis/trans bond stereo: undetermined, explicitly not stereogenic, or a stereo coset.";
  static constexpr const char* exact_doc =
      "Exact ground cis/trans stereo: explicitly not stereogenic, or a literal coset.";
  static constexpr ClassDef* form_storage = &cis_trans_stereo_form_class;
  static constexpr ClassDef* exact_storage = &cis_trans_stereo_class;
  static ClassDef& form_class() { return cis_trans_stereo_form_class; }
  static ClassDef& exact_class() { return cis_trans_stereo_class; }
};

// Names isn't used inside the record, but it makes the tetrahedral and cis/trans records distinct
// types. Without it both families would share one variant type, and py_class could not tell their
// classes apart.
template <class Names>
struct FlagUndetermined {
  // The record is labelled without the Flag prefix of the C++ struct, and both families use the
  // same label.
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const FlagUndetermined&, const FlagUndetermined&) = default;
};
template <class Names>
struct FlagNotStereo {
  VESK_TUPLE_RECORD(NotStereo)
  friend bool operator==(const FlagNotStereo&, const FlagNotStereo&) = default;
};
template <class Names>
struct FlagStereo {
  // Held as a Python object, so the coset of a form may still be open; the exact Stereo record
  // stores a bare number instead.
  CosetRef _0;
  VESK_TUPLE_RECORD(Stereo, _0)
  friend bool operator==(const FlagStereo&, const FlagStereo&) = default;
};
template <class Names>
using FlagValue = std::variant<FlagUndetermined<Names>, FlagNotStereo<Names>, FlagStereo<Names>>;
// Names is deduced from the variant's alternatives, so this one template covers both families.
template <class Names>
ClassDef& py_class(std::type_identity<FlagValue<Names>>) {
  return Names::form_class();
}

// The exact ground value: not stereogenic, or one literal coset.
template <class Names>
struct ExactNotStereo {
  VESK_TUPLE_RECORD(NotStereo)
  friend bool operator==(const ExactNotStereo&, const ExactNotStereo&) = default;
};
template <class Names>
struct ExactStereo {
  // The literal coset's number, taken from StereoCoset::Lit by as_lit.
  std::uint32_t _0 = 0;
  VESK_TUPLE_RECORD(Stereo, _0)
  friend bool operator==(const ExactStereo&, const ExactStereo&) = default;
};
template <class Names>
using ExactValue = std::variant<ExactNotStereo<Names>, ExactStereo<Names>>;
template <class Names>
ClassDef& py_class(std::type_identity<ExactValue<Names>>) {
  return Names::exact_class();
}

// Everything one family needs: the conversions, the method table, the two specs and the two sets
// of classes. Instantiating it with a Names type yields a complete family, so a change here
// affects tetrahedral and cis/trans alike.
template <class Names>
struct FlagClasses {
  using Value = FlagValue<Names>;
  using Native = ir::StereoFlagForm<Names::kind>;
  using Exact = ExactValue<Names>;

  static Native to_native(const Value& v) {
    return std::visit(Overload{[](const FlagUndetermined<Names>&) { return Native::undetermined(); },
                               [](const FlagNotStereo<Names>&) { return Native::not_stereo(); },
                               [](const FlagStereo<Names>& f) { return Native::stereo(native_coset(f._0)); }},
                      v);
  }
  static Value from_native(const Native& n) {
    switch (n.flag_kind()) {
      case Native::Kind::Undetermined: return FlagUndetermined<Names>{};
      case Native::Kind::NotStereo: return FlagNotStereo<Names>{};
      // The coset pointer is dereferenced in the Stereo case alone; as_lit, which reads it for
      // other kinds too, has to test it for null.
      case Native::Kind::Stereo: return FlagStereo<Names>{coset_ref(*n.coset())};
    }
    stop("stereo flag of an unknown kind");
  }
  // Structural: NotStereo, or Stereo of a literal coset.
  static std::optional<Exact> as_lit(const Native& n) {
    // NotStereo is tested first because it is exact although it has no coset; the null test below
    // would otherwise report it as not ground.
    if (n.flag_kind() == Native::Kind::NotStereo) return Exact(ExactNotStereo<Names>{});
    const ir::StereoCoset* c = n.coset();
    // A form without a coset, or with one that is not literal, has no exact value. A Stereo form
    // of literal coset 1 passes and becomes the exact Stereo(1).
    if (c == nullptr || c->kind() != ir::StereoCoset::Kind::Lit) return std::nullopt;
    // The kind test above guarantees that get_if finds the Lit alternative, so its result needs no
    // null check.
    return Exact(ExactStereo<Names>{c->template get_if<ir::StereoCoset::Lit>()->coset});
  }

  // Gathers the types and conversions under the names that form_methods and native_hooks look for,
  // and forwards each call to the enclosing template.
  struct Trait {
    using Value = FlagClasses::Value;
    using Native = FlagClasses::Native;
    static Native to_native(const Value& v) { return FlagClasses::to_native(v); }
    static Value from_native(const Native& n) { return FlagClasses::from_native(n); }
    static std::optional<Exact> as_lit(const Native& n) { return FlagClasses::as_lit(n); }
  };

  static constexpr auto methods =
      form::form_methods<Trait,
                         "The exact absence or stereo-coset value, or `None` when this expression is not ground.">();
  static constexpr MethodTable table{methods};
  static constexpr const MethodTable* tables[] = {&table};
  static constexpr ClassDef form_spec{.name = Names::form,
                                      .doc = Names::form_doc,
                                      .value = form::native_hooks<Trait>(),
                                      .flags = kHashable,
                                      .compare = Compare::EqNegateProtocol,
                                      .tables = tables};
  // Unlike form_spec, this one sets no value hooks and no method tables: the exact variants hold
  // at most a plain integer and no Python object.
  static constexpr ClassDef exact_spec{
      .name = Names::exact, .doc = Names::exact_doc, .flags = kHashable, .compare = Compare::EqNegateProtocol};
  using FormClasses = union_classes<Value, form_spec, Names::form_storage>;
  using ExactClasses = union_classes<Exact, exact_spec, Names::exact_storage>;
};

using TetrahedralFlags = FlagClasses<TetrahedralNames>;
using CisTransFlags = FlagClasses<CisTransNames>;

constinit ClassDef tetrahedral_stereo_form_class = TetrahedralFlags::FormClasses::base_def();
constinit ClassDef tetrahedral_stereo_class = TetrahedralFlags::ExactClasses::base_def();
constinit ClassDef cis_trans_stereo_form_class = CisTransFlags::FormClasses::base_def();
constinit ClassDef cis_trans_stereo_class = CisTransFlags::ExactClasses::base_def();

// The enumerators' underlying values double as coset numbers: tetrahedral_configuration passes
// them straight to StereoCoset::lit. To match the text below, Ccw must stay 0 and Cw must stay 1.
constinit ClassDef tetrahedral_configuration_class = enum_class<TetrahedralConfiguration>(
    {.name = "TetrahedralConfiguration",
     .doc = "The named tetrahedral configuration shorthand: counterclockwise (`Ccw`, coset `Th0`) or\n"
            "clockwise (`Cw`, coset `Th1`).",
     .flags = kHashable});
// The same rule holds here: Z must stay 0 and E must stay 1, because both cis_trans_configuration
// and cis_trans_like_to_native use the underlying value as the coset.
constinit ClassDef cis_trans_configuration_class = enum_class<CisTransConfiguration>(
    {.name = "CisTransConfiguration",
     .doc = "The named cis/trans configuration shorthand: `Z` (coset `Ct0`) or `E` (coset `Ct1`), named\n"
            "for the chemistry keywords.",
     .flags = kHashable});

// ---------------------------------------------------------------- services

ClassDef& py_class(std::type_identity<CisTransFormTag>) { return cis_trans_stereo_form_class; }

// instance_of has to run before value, which reads the object as the configuration variant. The
// other to_native services below keep the same order.
ir::StereoConfigurationForm configuration_to_native(PyObject* form) {
  instance_of(form, stereo_configuration_form_class);
  return configuration::Trait::to_native(value<configuration::Value>(form));
}
// Converts to the Python-side variant first; PyConv then wraps the alternative it holds in a new
// object of the union's classes.
Ref configuration_object(const ir::StereoConfigurationForm& f) {
  return PyConv<configuration::Value>::to_py(configuration::Trait::from_native(f));
}
ir::StereoConfigurationUpdate configuration_update_to_native(PyObject* u) {
  instance_of(u, stereo_configuration_update_class);
  return update::Trait::to_native(value<update::Value>(u));
}
Ref configuration_update_object(const ir::StereoConfigurationUpdate& u) {
  return PyConv<update::Value>::to_py(update::Trait::from_native(u));
}

// The two families have different C++ types, so a cis/trans form object fails the class check here
// and is never read as a tetrahedral value.
ir::TetrahedralStereoForm tetrahedral_stereo_to_native(PyObject* form) {
  instance_of(form, tetrahedral_stereo_form_class);
  return TetrahedralFlags::to_native(value<TetrahedralFlags::Value>(form));
}
Ref tetrahedral_stereo_object(const ir::TetrahedralStereoForm& f) {
  return PyConv<TetrahedralFlags::Value>::to_py(TetrahedralFlags::from_native(f));
}
ir::CisTransStereoForm cis_trans_stereo_to_native(PyObject* form) {
  instance_of(form, cis_trans_stereo_form_class);
  return CisTransFlags::to_native(value<CisTransFlags::Value>(form));
}
Ref cis_trans_stereo_object(const ir::CisTransStereoForm& f) {
  return PyConv<CisTransFlags::Value>::to_py(CisTransFlags::from_native(f));
}

// Expands the shorthand to a full form with the kind fixed and the coset literal: Cw, documented
// as Th1, becomes the Tetrahedral kind with literal coset 1.
ir::StereoConfigurationForm tetrahedral_configuration(TetrahedralConfiguration c) {
  return ir::StereoConfigurationForm::kinded(ir::StereoKind::Tetrahedral, ir::StereoCoset::lit(std::to_underlying(c)));
}
// Gives a general configuration that carries its kind as data, whereas cis_trans_like_to_native
// gives the flag type that has the kind built in.
ir::StereoConfigurationForm cis_trans_configuration(CisTransConfiguration c) {
  return ir::StereoConfigurationForm::kinded(ir::StereoKind::CisTrans, ir::StereoCoset::lit(std::to_underlying(c)));
}

ir::CisTransStereoForm cis_trans_like_to_native(const CisTransStereoLike& like) {
  // Three spellings lead to one native form: False means explicitly not stereogenic, Z or E names
  // a literal coset, and a CisTransStereoForm object goes through the checked conversion. True is
  // an error, as it doesn't say which configuration is meant.
  return std::visit(
      Overload{[](bool flag) {
                 if (flag) raise(PyExc_ValueError, kCisTransTrueText);  // refused by extraction already
                 return ir::CisTransStereoForm::not_stereo();
               },
               [](CisTransConfiguration c) { return ir::CisTransStereoForm::configuration(std::to_underlying(c)); },
               [](const Held<CisTransFormTag>& f) { return cis_trans_stereo_to_native(f.get()); }},
      like.value);
}

}  // namespace vesk::py::stereo
