// StereoAtomForm, StereoAtomUpdate and their stereo-bond twins: the detached
// value of one stereo entity (configuration and constraints) and a partial
// change to it.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "stereo/convert.hpp"
#include "stereo_entity/classes.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/errors.hpp"
#include "vesk/py/form.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<StereoAtomForm>) { return py::stereo_entity::stereo_atom_form_class; }
py::ClassDef& py_class(std::type_identity<StereoBondForm>) { return py::stereo_entity::stereo_bond_form_class; }
py::ClassDef& py_class(std::type_identity<StereoAtomUpdate>) { return py::stereo_entity::stereo_atom_update_class; }
py::ClassDef& py_class(std::type_identity<StereoBondUpdate>) { return py::stereo_entity::stereo_bond_update_class; }
}  // namespace vesk::ir

namespace vesk::py::stereo_entity {

template <class Tag>
Ref form_dict(const typename Twin<Tag>::Form& f) {
  Ref configuration = stereo::configuration_object(f.configuration);
  Ref list = molecule::ConstraintLinks<Twin<Tag>::kind>::form_value(f.constraints);
  Ref d = Ref::check(PyDict_New());
  check_status(PyDict_SetItemString(d.get(), "configuration", configuration.get()));
  check_status(PyDict_SetItemString(d.get(), "constraints", list.get()));
  return d;
}
template Ref form_dict<ir::StereoAtomTag>(const ir::StereoAtomForm& f);
template Ref form_dict<ir::StereoBondTag>(const ir::StereoBondForm& f);

namespace {

// `prefix` + "parse(" + the Python repr of `text` + ")": a text holding a
// quote or a backslash still reads back.
Ref parse_repr(std::string_view prefix, const std::string& text) {
  Ref s = to_py_str(text);
  return to_py_str(std::string(prefix) + ".parse(" + repr_of(s.get()) + ")");
}

// The text that builds constraint entry `e` when evaluated in the module's
// namespace: the entry's own repr, but for the permutation keys, whose
// LigandPermutation repr shows bare images, the LigandPermutation spelled
// with its Permutation argument.
template <class Tag>
std::string entry_constructor_text(const typename Twin<Tag>::Entry& e) {
  using Family = ir::StereoConstraintFamily<Tag>;
  constexpr std::string_view union_name =
      std::is_same_v<Tag, ir::StereoAtomTag> ? "StereoAtomConstraintForm" : "StereoBondConstraintForm";
  Ref object = Twin<Tag>::entry_object(e);
  auto field = [&](const char* name) {
    Ref payload = Ref::check(PyObject_GetAttrString(object.get(), "_0"));
    Ref value = Ref::check(PyObject_GetAttrString(payload.get(), name));
    return repr_of(value.get());
  };
  auto permutation = [](const chem::Permutation& p) {
    return "LigandPermutation(Permutation(" + stereo::image_list_text(p) + "))";
  };
  if (const auto* s = e.template get_if<typename Family::LigandSymmetry>()) {
    const ir::OrientedLigandPermutation& op = s->value.permutation;
    return std::string(union_name) + ".LigandSymmetry(LigandSymmetryForm(OrientedLigandPermutation(" +
           permutation(op.permutation.permutation) + ", Orientation." + std::string(enum_name(op.orientation)) + "), " +
           field("invariant") + "))";
  }
  if (const auto* f = e.template get_if<typename Family::Fluxionality>())
    return std::string(union_name) + ".Fluxionality(FluxionalityForm(" + permutation(f->value.permutation.permutation) +
           ", " + field("active") + "))";
  return repr_of(object.get());
}

// "StereoAtomConstraintsForm([...])" of a constraint set, each entry spelled
// as entry_constructor_text.
template <class Tag>
std::string container_constructor_text(const typename Twin<Tag>::Set& constraints) {
  std::string out = std::string(Twin<Tag>::container_name) + "([";
  bool first = true;
  for (const auto& e : constraints.iter()) {
    if (!first) out += ", ";
    first = false;
    out += entry_constructor_text<Tag>(e);
  }
  return out + "])";
}

// A StereoConfigurationUpdate argument: one of its variant objects.
struct ConfigurationUpdateArg {
  ir::StereoConfigurationUpdate value;
};

}  // namespace
}  // namespace vesk::py::stereo_entity

template <>
struct vesk::py::PyConv<vesk::py::stereo_entity::ConfigurationUpdateArg> {
  static stereo_entity::ConfigurationUpdateArg from_py(PyObject* o) {
    return {stereo::configuration_update_to_native(o)};
  }
};

namespace vesk::py::stereo_entity {
namespace {

template <class Tag>
struct FormClasses {
  using W = Twin<Tag>;
  using Form = typename W::Form;
  using Update = typename W::Update;
  using Set = typename W::Set;
  using Links = molecule::ConstraintLinks<W::kind>;

  // ---------------------------------------------------------------- the form

  static Form form_new(stereo::StereoConfigurationLike configuration, std::optional<Set> constraints) {
    Form f;
    f.configuration = std::move(configuration.value);
    if (constraints) f.constraints = std::move(*constraints);
    return f;
  }
  static Form parse(std::string_view s) {
    auto f = W::parse(s);
    if (!f) display_error(ExceptionKind::Parse, f.error()).raise();
    return std::move(*f);
  }
  static Form copy(const Form& f) { return f; }
  static Ref asdict(PyObject* self) {
    return form_dict<Tag>(detail::read_shared(self, [&] { return value<Form>(self); }));
  }
  static std::string text_of(PyObject* self) {
    return detail::read_shared(self, [&] { return W::text(value<Form>(self)); });
  }
  static Ref str(PyObject* self) { return to_py_str(text_of(self)); }
  // parse(text) when the text reads back to an equal form; otherwise
  // (constraints beside an undetermined configuration, which the text leaves
  // out, or a value the text cannot carry) the constructor form, so that the
  // repr always evaluates to an equal form.
  static Ref repr(PyObject* self) {
    const Form f = detail::read_shared(self, [&] { return value<Form>(self); });
    const std::string text = W::text(f);
    if (auto back = W::parse(text); back && *back == f) return parse_repr(W::form_name, text);
    Ref configuration = stereo::configuration_object(f.configuration);
    return to_py_str(std::string(W::form_name) + "(" + repr_of(configuration.get()) +
                     ", constraints=" + container_constructor_text<Tag>(f.constraints) + ")");
  }

  static Ref configuration_get(PyObject* self) {
    auto c = detail::read_shared(self, [&] { return value<Form>(self).configuration; });
    return stereo::configuration_object(c);
  }
  static void configuration_set(PyObject* self, PyObject* v) {
    auto c = with_note("value", [&] { return PyConv<stereo::StereoConfigurationLike>::from_py(v).value; });
    Borrow b = Borrow::exclusive(self);
    check_writable(self);
    value<Form>(self).configuration = std::move(c);
  }
  static Ref constraints_get(PyObject* self) { return Links::view_of_form(self); }
  // The value is read into an owned set before the form is borrowed, so a
  // view over this very form may be its source.
  static void constraints_set(PyObject* self, PyObject* v) {
    Set snapshot = with_note("value", [&] { return Links::like(v); });
    Borrow b = Borrow::exclusive(self);
    check_writable(self);
    value<Form>(self).constraints = std::move(snapshot);
  }

  // The lattice works on copies of both operands.
  struct Trait {
    using Value = Form;
    using Native = Form;
    static const Native& to_native(const Value& v) { return v; }
    static const Value& from_native(const Native& n) { return n; }
  };

  static constexpr PropertyDef form_properties[] = {
      {"configuration", "The stereo configuration (geometry + coset).", &configuration_get, &configuration_set},
      {"constraints", "", &constraints_get, &constraints_set},
      kReadonlyProperty,
  };
  static constexpr MethodEntry form_methods[] = {
      def<"parse(s)", "Parse a stereo-DSL string (e.g. `\"Th0\"`) into the value.", &parse>(),
      def<"copy($self)", "Return an independent writable copy.", &copy>(),
      def<"asdict($self)", "The fields as a dict: `configuration` plus a `constraints` list of the entries.",
          &asdict>(),
  };
  static constexpr auto lattice = form::form_methods<Trait, "">();
  static constexpr MethodTable form_table{form_methods, form_properties};
  static constexpr MethodTable lattice_table{lattice};
  static constexpr const MethodTable* form_tables[] = {&form_table, &lattice_table};

  // Deliberately unlike the other entity forms, stereo forms define neither
  // == nor a hash: they compare and hash by identity, and `equiv` compares
  // content. The stereo delta classes rely on this; keep it.
  static constexpr ClassDef form_def(ClassDef d) {
    d.value = value_hooks<Form>();
    d.value.eq = nullptr;
    d.flags = kBorrowFlag;
    d.compare = Compare::Identity;
    d.tables = form_tables;
    d.repr = &repr;
    d.str = &str;
    return d;
  }

  // ---------------------------------------------------------------- the update

  static Update update_new(std::optional<ConfigurationUpdateArg> configuration, std::optional<Set> constraints) {
    Update u;
    if (configuration) u.configuration = std::move(configuration->value);
    if (constraints) u.constraints = std::move(*constraints);
    return u;
  }
  static Update update_parse(std::string_view s) {
    auto u = W::parse_update(s);
    if (!u) display_error(ExceptionKind::Parse, u.error()).raise();
    return std::move(*u);
  }
  static Ref update_configuration(const Update& u) { return stereo::configuration_update_object(u.configuration); }
  static Set update_constraints(const Update& u) { return u.constraints; }
  // The writer refuses an Unchanged or Undetermined update that holds
  // constraint entries: ValueError with its message.
  static Ref update_str(PyObject* self) {
    std::string out;
    if (auto r = W::update_text(out, value<Update>(self)); !r) raise(PyExc_ValueError, r.error().message());
    return to_py_str(out);
  }
  // Never raises for a value: an update without a text, or whose text reads
  // back to another update (a permutation of another degree than the kind's,
  // a one-member coset set, an empty one), gives the constructor form, which
  // reads back to an equal update.
  static Ref update_repr(PyObject* self) {
    const Update& u = value<Update>(self);
    std::string out;
    if (W::update_text(out, u))
      if (auto back = W::parse_update(out); back && *back == u) return parse_repr(W::update_name, out);
    Ref configuration = stereo::configuration_update_object(u.configuration);
    return to_py_str(std::string(W::update_name) + "(configuration=" + repr_of(configuration.get()) +
                     ", constraints=" + container_constructor_text<Tag>(u.constraints) + ")");
  }

  static constexpr PropertyDef update_properties[] = {
      prop<"configuration", "", &update_configuration>(),
      prop<"constraints", "", &update_constraints>(),
  };
  static constexpr ClassDef update_def(ClassDef d, const MethodTable* const* tables) {
    d.value = hashable_value_hooks<Update>();
    d.flags = kHashable;
    d.compare = Compare::EqNegateProtocol;
    d.tables = std::span<const MethodTable* const>(tables, 1);
    d.repr = &update_repr;
    d.str = &update_str;
    return d;
  }
};

using AtomForms = FormClasses<ir::StereoAtomTag>;
using BondForms = FormClasses<ir::StereoBondTag>;

constexpr MethodEntry kAtomUpdateMethods[] = {
    def<"parse(s)", "Parse a stereo-atom-update DSL string into a `StereoAtomUpdate`.", &AtomForms::update_parse>(),
};
constexpr MethodEntry kBondUpdateMethods[] = {
    def<"parse(s)", "Parse a stereo-bond-update DSL string into a `StereoBondUpdate`.", &BondForms::update_parse>(),
};
constexpr MethodTable kAtomUpdateTable{kAtomUpdateMethods, AtomForms::update_properties};
constexpr MethodTable kBondUpdateTable{kBondUpdateMethods, BondForms::update_properties};
constexpr const MethodTable* kAtomUpdateTables[] = {&kAtomUpdateTable};
constexpr const MethodTable* kBondUpdateTables[] = {&kBondUpdateTable};

}  // namespace

constinit ClassDef stereo_atom_form_class = AtomForms::form_def(
    class_def<"StereoAtomForm(configuration, *, constraints=None)", "", &AtomForms::form_new>(ClassDef{}));
constinit ClassDef stereo_bond_form_class = BondForms::form_def(
    class_def<"StereoBondForm(configuration, *, constraints=None)", "", &BondForms::form_new>(ClassDef{}));

constinit ClassDef stereo_atom_update_class =
    AtomForms::update_def(class_def<"StereoAtomUpdate(*, configuration=None, constraints=None)",
                                    "Attribute updates for a stereo atom.", &AtomForms::update_new>(ClassDef{}),
                          kAtomUpdateTables);
constinit ClassDef stereo_bond_update_class =
    BondForms::update_def(class_def<"StereoBondUpdate(*, configuration=None, constraints=None)",
                                    "Attribute updates for a stereo bond.", &BondForms::update_new>(ClassDef{}),
                          kBondUpdateTables);

}  // namespace vesk::py::stereo_entity
