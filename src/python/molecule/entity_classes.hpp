#pragma once
// The classes of one entity family of a molecule, written once over the
// family table: the views (an instance of family_classes) with the entity's
// constraints as a live view and `asdict`; the form, a mutable value with its
// fields, its constraints as a live view, `parse`, `copy`, `asdict`, its text
// as str and `XForm.parse('…')` as repr, and the lattice; the update, an
// immutable partial change with its fields, `parse` and its text. A family's
// binding derives from EntityFamily<K> and gives only its own:
//
//   struct BondBinding : EntityFamily<ir::EntityKind::Bond>, EntityText<notation::BondFamily> {
//     static constexpr const char* item_name = "bond";  // the value's name in `views[i] = value`
//     using Fields = std::tuple<MemberField<...>...>;   // the form's fields, as forms and views show them
//     static ir::BondForm form_new(...);                // the constructors
//     static ir::BondUpdate update_new(...);
//     static constexpr PropertyDef update_properties[] = {...};  // the update's fields
//     // optional: view_properties[] (before `constraints`), views_extra (lookups),
//     // form_methods[] (before `parse`), a checked write, view_storage, views_storage
//     // docstrings (Text): view_asdict_doc, form_sig, form_doc, parse_doc, copy_doc,
//     // update_sig, update_doc, update_parse_doc; (const char*) view_doc, views_doc,
//     // view_constraints_doc, form_constraints_doc
//   };
//   using Bonds = EntityClasses<BondBinding>;
//   constinit ClassDef bond_form_class = Bonds::form_def();       // update_def(), Views::view_def() ...
//
// A binding without `copy_doc` gives `copy` neither docstring nor text
// signature. The text forms come from the binding: parse, text, parse_update
// and update_text (EntityText for the families written as entity strings).
// The constraints are the family's constraint classes, through
// ConstraintLinks.

#include <array>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "molecule/families.hpp"
#include "vesk/notation/entity_string.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/errors.hpp"
#include "vesk/py/family_binding.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::molecule {

// The text forms of a family written as an entity string (bonds, dative
// bonds, aromatic systems, multicenter bonds, noncovalent bonds).
template <class NotationFamily>
struct EntityText {
  using TextForm = typename NotationFamily::Form;
  using TextUpdate = typename NotationFamily::Update;
  static std::expected<TextForm, notation::ParseError> parse(std::string_view s) {
    auto dsl = notation::parse_entity<NotationFamily>(s);
    if (!dsl) return std::unexpected(std::move(dsl.error()));
    return std::move(dsl->form);
  }
  static std::string text(const TextForm& f) { return notation::fmt_entity<NotationFamily>(f); }
  static std::expected<TextUpdate, notation::ParseError> parse_update(std::string_view s) {
    auto dsl = notation::parse_entity_update<NotationFamily>(s);
    if (!dsl) return std::unexpected(std::move(dsl.error()));
    return std::move(dsl->update);
  }
  static std::string update_text(const TextUpdate& u) { return notation::fmt_entity_update<NotationFamily>(u); }
};

namespace entity_detail {
// The entries of `parts`, in order, as one array of N.
template <class E, std::size_t N>
constexpr std::array<E, N> joined(std::initializer_list<std::span<const E>> parts) {
  std::array<E, N> out{};
  std::size_t k = 0;
  for (auto part : parts)
    for (const E& e : part) out[k++] = e;
  return out;
}
}  // namespace entity_detail

template <class B>
struct EntityClasses {
  using Fam = typename B::Fam;
  using Names = typename B::Names;
  using Form = typename B::Form;
  using Update = typename Fam::Update;
  using Id = typename B::Id;
  using Fields = typename B::Fields;
  using Links = ConstraintLinks<B::kind>;
  using Set = typename Links::Set;

  // The dict of a form's fields and its constraints, built from a copy.
  static Ref form_dict(const Form& f) {
    Ref d = Ref::check(PyDict_New());
    auto put = [&](const char* key, Ref v) { check_status(PyDict_SetItemString(d.get(), key, v.get())); };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (put(std::tuple_element_t<I, Fields>::name,
           std::tuple_element_t<I, Fields>::to_py(std::tuple_element_t<I, Fields>::get(f))),
       ...);
    }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
    put("constraints", Links::form_value(f.constraints));
    return d;
  }

  // ---------------------------------------------------------------- views

  static Ref view_constraints_get(PyObject* self);
  static void view_constraints_set(PyObject* self, PyObject* v);
  static Ref view_asdict(PyObject* self);

  static constexpr std::span<const PropertyDef> own_view_properties() {
    if constexpr (requires { B::view_properties; })
      return B::view_properties;
    else
      return {};
  }
  static constexpr PropertyDef view_constraints[] = {
      {"constraints", B::view_constraints_doc, &view_constraints_get, &view_constraints_set},
  };
  static constexpr auto view_properties =
      entity_detail::joined<PropertyDef, own_view_properties().size() + 1>({own_view_properties(), view_constraints});
  static constexpr MethodEntry view_methods[] = {def<"asdict($self)", B::view_asdict_doc, &view_asdict>()};

  struct Binding : B {
    static constexpr MethodTable view_extra{view_methods, view_properties};
  };
  using Views = family_classes<Binding>;

  // ---------------------------------------------------------------- the form

  static Ref form_constraints_get(PyObject* self) { return Links::view_of_form(self); }
  // The value is snapshot before the form is borrowed, so a view over this
  // very form may be its source.
  static void form_constraints_set(PyObject* self, PyObject* v) {
    Set snapshot = with_note("value", [&] { return Links::like(v); });
    Borrow b = Borrow::exclusive(self);
    check_writable(self);
    value<Form>(self).constraints = std::move(snapshot);
  }
  static Form form_parse(std::string_view s) {
    auto f = B::parse(s);
    if (!f) display_error(ExceptionKind::Parse, f.error()).raise();
    return std::move(*f);
  }
  static Form form_copy(const Form& f) { return f; }
  static Ref form_asdict(PyObject* self) {
    return form_dict(detail::read_shared(self, [&] { return value<Form>(self); }));
  }
  static std::string form_text(PyObject* self) {
    return detail::read_shared(self, [&] { return B::text(value<Form>(self)); });
  }
  static Ref form_str(PyObject* self) { return to_py_str(form_text(self)); }
  static Ref form_repr(PyObject* self) {
    return to_py_str(std::string(Names::form.view()) + ".parse('" + form_text(self) + "')");
  }

  // The lattice works on copies of both operands.
  struct FormTrait {
    using Value = Form;
    using Native = Form;
    static const Native& to_native(const Value& v) { return v; }
    static const Value& from_native(const Native& n) { return n; }
  };

  static constexpr PropertyDef form_constraints[] = {
      {"constraints", B::form_constraints_doc, &form_constraints_get, &form_constraints_set},
      kReadonlyProperty,
  };
  static constexpr auto form_properties =
      entity_detail::joined<PropertyDef, Views::kFieldCount + 2>({Views::form_field_properties, form_constraints});

  // `copy` as the binding documents it, or with neither docstring nor text
  // signature.
  using CopySignature = SignatureOf<"copy($self)", "">;
  static constexpr MethodDef undocumented_copy{CopySignature::name, nullptr, CopySignature::param_span(),
                                               &detail::call<ShapeOf<CopySignature>, &form_copy>, 0};
  static constexpr MethodEntry copy_method() {
    if constexpr (requires { B::copy_doc; })
      return def<"copy($self)", B::copy_doc, &form_copy>();
    else
      return method<undocumented_copy>();
  }
  static constexpr std::span<const MethodEntry> own_form_methods() {
    if constexpr (requires { B::form_methods; })
      return B::form_methods;
    else
      return {};
  }
  static constexpr MethodEntry form_shared_methods[] = {
      def<"parse(s)", B::parse_doc, &form_parse>(),
      copy_method(),
      def<"asdict($self)", "The fields as a dict keyed by field name; values are Python objects.", &form_asdict>(),
  };
  static constexpr auto form_methods =
      entity_detail::joined<MethodEntry, own_form_methods().size() + 3>({own_form_methods(), form_shared_methods});
  static constexpr auto form_lattice = form::form_methods<FormTrait, "">();
  static constexpr MethodTable form_table{form_methods, form_properties};
  static constexpr MethodTable form_lattice_table{form_lattice};
  static constexpr const MethodTable* form_tables[] = {&form_table, &form_lattice_table};

  static constexpr ClassDef form_def() {
    return class_def<B::form_sig, B::form_doc, &B::form_new>({.value = value_hooks<Form>(),
                                                              .flags = kBorrowFlag,
                                                              .compare = Compare::EqDirect,
                                                              .tables = form_tables,
                                                              .repr = &form_repr,
                                                              .str = &form_str});
  }

  // ---------------------------------------------------------------- the update

  static Set update_constraints(const Update& u) { return u.constraints; }
  static Update update_parse(std::string_view s) {
    auto u = B::parse_update(s);
    if (!u) display_error(ExceptionKind::Parse, u.error()).raise();
    return std::move(*u);
  }
  static Ref update_str(PyObject* self) { return to_py_str(B::update_text(value<Update>(self))); }
  static Ref update_repr(PyObject* self) {
    return to_py_str(std::string(Names::update.view()) + ".parse('" + B::update_text(value<Update>(self)) + "')");
  }

  static constexpr PropertyDef update_constraints_property[] = {prop<"constraints", "", &update_constraints>()};
  static constexpr auto update_properties = entity_detail::joined<PropertyDef, std::size(B::update_properties) + 1>(
      {B::update_properties, update_constraints_property});
  static constexpr MethodEntry update_methods[] = {def<"parse(s)", B::update_parse_doc, &update_parse>()};
  static constexpr MethodTable update_table{update_methods, update_properties};
  static constexpr const MethodTable* update_tables[] = {&update_table};

  static constexpr ClassDef update_def() {
    return class_def<B::update_sig, B::update_doc, &B::update_new>({.value = hashable_value_hooks<Update>(),
                                                                    .flags = kHashable,
                                                                    .compare = Compare::EqNegateProtocol,
                                                                    .tables = update_tables,
                                                                    .repr = &update_repr,
                                                                    .str = &update_str});
  }
};

template <class B>
Ref EntityClasses<B>::view_constraints_get(PyObject* self) {
  const auto& v = value<typename Views::ViewValue>(self);
  return Links::view_of_entity(Views::owner_of(v.owner), v.id);
}
template <class B>
void EntityClasses<B>::view_constraints_set(PyObject* self, PyObject* v) {
  Set snapshot = with_note("value", [&] { return Links::like(v); });
  Views::write_entity(self, [&](Form& f) { f.constraints = std::move(snapshot); });
}
template <class B>
Ref EntityClasses<B>::view_asdict(PyObject* self) {
  return form_dict(Views::read_entity(self, [](const Form& f) { return f; }));
}

}  // namespace vesk::py::molecule
