#pragma once
// The classes of one entity family, generated from one trait:
//
//   struct BeadFamily {
//     static constexpr Text name{"Bead"};       // class names: BeadView, BeadViews, BeadViewIter
//     using Owner = ChainValue;                 // the wrapped class holding the entities
//     using Id = BeadId;
//     using Form = BeadForm;                    // a record: the entity's value
//     using Update = BeadUpdate;                // a record of optional fields
//     static std::size_t count(const Owner&);
//     static const Form& form(const Owner&, Id);  // stops on a foreign id
//     static Form& form_mut(Owner&, Id);
//     using Delta = ...;        static constexpr ClassDef delta_spec{...};          // unions
//     using FieldChange = ...;  static constexpr ClassDef field_change_spec{...};
//   };
//   using Beads = family_classes<BeadFamily>;   // Beads::form, ::update, ::view ...
//
// Form: a mutable record class (borrow flag, a property with a setter per
// field, `readonly`, ==, no hash); Update: an immutable hashable record class;
// View: a live handle (the owner object and the id), its properties reading
// and writing the owner's entity through the owner's borrow flag; Views: the
// owner's entities as a sequence of views (len, [idx], iteration); ViewIter:
// a snapshot iterator of views; Delta and FieldChange: tagged unions. Each
// area instantiates its own family.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "vesk/py/declare.hpp"

namespace vesk::py {

namespace detail {

template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B + 1> concat(std::string_view a, std::string_view b) {
  std::array<char, A + B + 1> out{};
  std::size_t k = 0;
  for (char c : a) out[k++] = c;
  for (char c : b) out[k++] = c;
  return out;
}

// Field I of a record, for a write: the record's field list is read-only
// (tie() const), the record itself is not.
template <std::size_t I, class T>
auto& field_ref(T& r) {
  using Field = std::remove_cvref_t<std::tuple_element_t<I, FieldsTuple<T>>>;
  return const_cast<Field&>(std::get<I>(std::as_const(r).tie()));
}

template <class T, std::size_t I>
using FieldType = std::remove_cvref_t<std::tuple_element_t<I, FieldsTuple<T>>>;

// The new value of field I of T from a setter's argument, with the note "value".
template <class T, std::size_t I>
FieldType<T, I> field_value(PyObject* v) {
  return with_note("value",
                   [&] { return field_from_py<FieldType<T, I>>(PyConv<typename FieldPy<T, I>::type>::from_py(v)); });
}

}  // namespace detail

template <class F>
struct family_classes {
  using Form = typename F::Form;
  using Update = typename F::Update;
  using Owner = typename F::Owner;
  using Id = typename F::Id;
  static constexpr std::size_t kFields = detail::field_count<Form>;
  using Names = detail::RecordNames<Form>;

  // ---------------------------------------------------------------- Form

  template <std::size_t I>
  static Ref form_get(PyObject* self) {
    return detail::read_shared(self, [&] { return detail::field_to_py<Form, I>(value<Form>(self)); });
  }
  template <std::size_t I>
  static void form_set(PyObject* self, PyObject* v) {
    auto x = detail::field_value<Form, I>(v);
    check_writable(self);
    Borrow b = Borrow::exclusive(self);
    detail::field_ref<I>(value<Form>(self)) = std::move(x);
  }
  static Ref form_repr(PyObject* self) {
    return named_fields_repr(self, Form::record_name, std::span<const char* const>(Names::names.data(), kFields));
  }
  static constexpr std::array<PropertyDef, kFields + 1> form_properties =
      []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<PropertyDef, kFields + 1>{
            PropertyDef{Names::names[I], Names::names[I], &form_get<I>, &form_set<I>}..., kReadonlyProperty};
      }(std::make_index_sequence<kFields>{});
  static constexpr MethodTable form_table{{}, form_properties};
  static constexpr std::array<const MethodTable*, 1> form_tables{&form_table};
  static constexpr ClassDef form_def() {
    ClassDef d{};
    d.name = Form::record_name.data();
    d.doc = RecordDecl<Form, "">::doc.data();
    d.value = value_hooks<Form>();
    d.flags = kBorrowFlag;
    d.compare = Compare::EqDirect;
    d.params = std::span<const Param>(Names::params.data(), kFields);
    d.construct = &detail::record_new<Form>;
    d.tables = form_tables;
    d.repr = &form_repr;
    return d;
  }
  static constinit inline ClassDef form = form_def();

  // ---------------------------------------------------------------- Update

  static constinit inline ClassDef update =
      record_class<Update, "">({.flags = kHashable, .compare = Compare::EqDirect});

  // ---------------------------------------------------------------- View

  struct ViewValue {
    Held<Owner> owner;
    Id id;
    int traverse(visitproc visit, void* arg) const { return owner.traverse(visit, arg); }
    void clear() { owner.clear(); }
  };
  // The owner object of a view, checked against its class.
  static PyObject* owner_of(const Held<Owner>& h) {
    check(static_cast<bool>(h.object), "view without an owner");
    native_class(h.object.get());
    return h.object.get();
  }
  template <std::size_t I>
  static Ref view_get(PyObject* self) {
    const ViewValue& v = value<ViewValue>(self);
    PyObject* owner = owner_of(v.owner);
    return detail::read_shared(owner, [&] { return detail::field_to_py<Form, I>(F::form(value<Owner>(owner), v.id)); });
  }
  template <std::size_t I>
  static void view_set(PyObject* self, PyObject* x) {
    auto field = detail::field_value<Form, I>(x);
    const ViewValue& v = value<ViewValue>(self);
    Ref owner = v.owner.object;  // kept while the owner's value changes
    owner_of(v.owner);
    Borrow b = Borrow::exclusive(owner.get());
    detail::field_ref<I>(F::form_mut(value<Owner>(owner.get()), v.id)) = std::move(field);
  }
  static Ref view_id(PyObject* self) { return PyConv<Id>::to_py(value<ViewValue>(self).id); }
  static Ref view_repr(PyObject* self) {
    const ViewValue& v = value<ViewValue>(self);
    return to_py_str(fmt::format("{}({})", view.name, v.id.value));
  }
  static constexpr auto view_name = detail::concat<F::name.size, 4>(F::name.view(), "View");
  static constexpr std::array<PropertyDef, kFields + 1> view_properties =
      []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<PropertyDef, kFields + 1>{
            PropertyDef{"id", "The entity's id.", &view_id},
            PropertyDef{Names::names[I], Names::names[I], &view_get<I>, &view_set<I>}...};
      }(std::make_index_sequence<kFields>{});
  static constexpr MethodTable view_table{{}, view_properties};
  static constexpr std::array<const MethodTable*, 1> view_tables{&view_table};
  static constinit inline ClassDef view{.name = view_name.data(),
                                        .doc = "A live handle on one entity of its owner.",
                                        .value = gc_value_hooks<ViewValue>(value_hooks<ViewValue>()),
                                        .tables = view_tables,
                                        .repr = &view_repr};

  static Ref make_view(PyObject* owner, Id id) {
    return make_instance(view, ViewValue{Held<Owner>{Ref::borrow(owner)}, id});
  }

  // ---------------------------------------------------------------- Views, ViewIter

  struct ViewsValue {
    Held<Owner> owner;
    int traverse(visitproc visit, void* arg) const { return owner.traverse(visit, arg); }
    void clear() { owner.clear(); }
  };
  static std::size_t views_count(PyObject* owner) {
    return detail::read_shared(owner, [&] { return F::count(value<Owner>(owner)); });
  }
  static std::size_t views_len(PyObject* self) { return views_count(owner_of(value<ViewsValue>(self).owner)); }
  static Ref views_getitem(PyObject* self, PyObject* key) {
    std::uint64_t index = with_note("idx", [&] { return to_u64(key); });
    PyObject* owner = owner_of(value<ViewsValue>(self).owner);
    if (index >= views_count(owner)) raise(PyExc_IndexError, "index out of range");
    return make_view(owner, Id::from_index(index));
  }
  static Ref views_iter(PyObject* self) {
    Ref owner = value<ViewsValue>(self).owner.object;
    owner_of(value<ViewsValue>(self).owner);
    const std::size_t n = views_count(owner.get());
    std::vector<Ref> items;
    items.reserve(capped_reservation(n, sizeof(Ref)));
    for (std::size_t i = 0; i < n; ++i) items.push_back(make_view(owner.get(), Id::from_index(i)));
    return make_snapshot_iterator(view_iter, std::move(items));
  }
  static constexpr auto views_name = detail::concat<F::name.size, 5>(F::name.view(), "Views");
  static constexpr auto view_iter_name = detail::concat<F::name.size, 8>(F::name.view(), "ViewIter");
  static constinit inline ClassDef views{.name = views_name.data(),
                                         .doc = "The entities of one owner as a sequence of views.",
                                         .value = gc_value_hooks<ViewsValue>(value_hooks<ViewsValue>()),
                                         .len = &views_len,
                                         .getitem = &views_getitem,
                                         .iter = &views_iter};
  static constinit inline ClassDef view_iter = snapshot_iterator_class(view_iter_name.data());

  // The views of `owner` (an object of the owner's class).
  static Ref make_views(PyObject* owner) { return make_instance(views, ViewsValue{Held<Owner>{Ref::borrow(owner)}}); }

  // ---------------------------------------------------------------- unions

  using DeltaClasses = union_classes<typename F::Delta, F::delta_spec>;
  using FieldChangeClasses = union_classes<typename F::FieldChange, F::field_change_spec>;
  static constexpr ClassDef& delta = DeltaClasses::base;
  static constexpr ClassDef& field_change = FieldChangeClasses::base;
};

}  // namespace vesk::py
