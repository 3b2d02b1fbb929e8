#pragma once
// The classes of one entity family, generated from one trait:
//
//   struct BeadFamily {
//     static constexpr Text name{"Bead"};       // class names: BeadView, BeadViews, BeadViewIter
//     static constexpr const char* id_message = "bead id out of range";  // IndexError of a bad id
//     static constexpr const char* item_name = "bead";  // the value's name in `views[i] = value`
//     using Owner = ChainValue;                 // the wrapped class holding the entities
//     using Id = BeadId;
//     using Form = BeadForm;                    // the entity's value (a wrapped class)
//     static std::size_t count(const Owner&);
//     static const Form& form(const Owner&, Id);          // id below count(owner)
//     static void write(Owner&, Id, auto& fn);            // fn(Form&) in place
//     using Fields = std::tuple<MemberField<...>...>;     // optional: the record's fields by default
//     static constexpr MethodTable view_extra{...};       // optional: more view members
//     static constexpr MethodTable views_extra{...};      // optional: lookups of views (`of`)
//     static constexpr const char* view_doc, views_doc;   // optional docstrings
//     // A record Form without a class of its own: Update, Delta, FieldChange
//     // (below) generate the form, update and union classes too.
//     using Update = BeadUpdate;
//     using Delta = ...;        static constexpr ClassDef delta_spec{...};
//     using FieldChange = ...;  static constexpr ClassDef field_change_spec{...};
//   };
//   using Beads = family_classes<BeadFamily>;   // Beads::view, ::views, ::form ...
//
// Field descriptors (MemberField, or the record's fields) read a native copy
// of one field under the owner's shared borrow and build the Python object
// after releasing it; setters convert the value first (note "value"), then
// take the exclusive borrow. View: a live handle (the owner object and the
// id) whose every access checks the id against the owner (IndexError with the
// family's message); Views: the owner's entities as a sequence indexed by
// signed position (from the end when negative), `views[i] = form` replacing an
// entity's value, deletion refused; ViewIter: the ids present when it was
// made. Form (records only): a mutable record class (borrow flag, a property
// with a setter per field, `readonly`, ==, no hash); Update: an immutable
// hashable record class; Delta and FieldChange: tagged unions. Each area
// instantiates its own family.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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

// One field of a form given by its member: the Python name and docstring, the
// argument conversion to the native field (FromPy) and the object of a native
// field (ToPy).
template <Text Name, auto Member, auto FromPy, auto ToPy, Text Doc = Name>
struct MemberField {
  template <class C, class M>
  static M member_type(M C::*);
  using Native = decltype(member_type(Member));
  static constexpr const char* name = Name.c_str();
  static constexpr const char* doc = Doc.c_str();
  template <class Form>
  static const Native& get(const Form& f) {
    return f.*Member;
  }
  template <class Form>
  static void put(Form& f, Native&& v) {
    f.*Member = std::move(v);
  }
  static Native from_py(PyObject* o) { return FromPy(o); }
  static Ref to_py(const Native& v) { return ToPy(v); }
};

namespace detail {

// Field I of a record, converted as the record's field list says.
template <class T, std::size_t I>
struct RecordField {
  using Native = FieldType<T, I>;
  using P = typename FieldPy<T, I>::type;
  static constexpr const char* name = RecordNames<T>::names[I];
  static constexpr const char* doc = RecordNames<T>::names[I];
  static Native get(const T& r) { return std::get<I>(r.tie()); }
  static void put(T& r, Native&& v) { field_ref<I>(r) = std::move(v); }
  static Native from_py(PyObject* o) { return field_from_py<Native>(PyConv<P>::from_py(o)); }
  static Ref to_py(const Native& v) {
    if constexpr (std::is_same_v<P, Native>)
      return PyConv<P>::to_py(v);
    else
      return PyConv<P>::to_py(P{v});
  }
};

template <class F>
struct FieldsOf {
  using type = decltype([]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<RecordField<typename F::Form, I>...>{};
  }(std::make_index_sequence<field_count<typename F::Form>>{}));
};
template <class F>
  requires requires { typename F::Fields; }
struct FieldsOf<F> {
  using type = typename F::Fields;
};

// The classes of a record form (a family whose form has no class of its own).
template <class F>
struct RecordFormClasses {};
template <class F>
  requires requires { typename F::Update; }
struct RecordFormClasses<F> {
  using Form = typename F::Form;
  using Update = typename F::Update;
  static constexpr std::size_t kFields = field_count<Form>;
  using Names = RecordNames<Form>;

  template <std::size_t I>
  static Ref form_get(PyObject* self) {
    return read_shared(self, [&] { return field_to_py<Form, I>(value<Form>(self)); });
  }
  template <std::size_t I>
  static void form_set(PyObject* self, PyObject* v) {
    auto x = field_value<Form, I>(v);
    check_writable(self);
    Borrow b = Borrow::exclusive(self);
    field_ref<I>(value<Form>(self)) = std::move(x);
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
    d.construct = &record_new<Form>;
    d.tables = form_tables;
    d.repr = &form_repr;
    return d;
  }
  static constinit inline ClassDef form = form_def();
  static constinit inline ClassDef update =
      record_class<Update, "">({.flags = kHashable, .compare = Compare::EqDirect});
};

// The delta and field-change unions of a family that declares them.
template <class F>
struct FamilyUnions {};
template <class F>
  requires requires { typename F::Delta; }
struct FamilyUnions<F> {
  using DeltaClasses = union_classes<typename F::Delta, F::delta_spec>;
  using FieldChangeClasses = union_classes<typename F::FieldChange, F::field_change_spec>;
  static constexpr ClassDef& delta = DeltaClasses::base;
  static constexpr ClassDef& field_change = FieldChangeClasses::base;
};

}  // namespace detail

template <class F>
struct family_classes : detail::RecordFormClasses<F>, detail::FamilyUnions<F> {
  using Form = typename F::Form;
  using Owner = typename F::Owner;
  using Id = typename F::Id;

  // ---------------------------------------------------------------- fields

  using Fields = typename detail::FieldsOf<F>::type;

  // The entity form of `id` in `owner`, checked against the owner's count
  // (IndexError with the family's message): views hold ids that Python code
  // keeps, so every access checks them.
  static const Form& entity(const Owner& owner, Id id) {
    if (id.index() >= F::count(owner)) id_out_of_range(id, F::count(owner));
    return F::form(owner, id);
  }
  template <class Fn>
  static void entity_mut(Owner& owner, Id id, Fn&& fn) {
    if (id.index() >= F::count(owner)) id_out_of_range(id, F::count(owner));
    F::write(owner, id, fn);
  }
  [[noreturn]] static void id_out_of_range(Id id, std::size_t count) {
    raise_id_out_of_range(F::id_message, std::to_string(id.value), count);
  }

  // A field of a standalone form object: read under its shared borrow, the
  // object built after the borrow is released; written after the value is
  // converted (note "value"), under its exclusive borrow, a read-only form
  // refused.
  template <class Fd>
  static Ref form_field_get(PyObject* self) {
    auto v = detail::read_shared(self, [&] { return Fd::get(value<Form>(self)); });
    return Fd::to_py(v);
  }
  template <class Fd>
  static void form_field_set(PyObject* self, PyObject* x) {
    auto v = with_note("value", [&] { return Fd::from_py(x); });
    Borrow b = Borrow::exclusive(self);
    check_writable(self);
    Fd::put(value<Form>(self), std::move(v));
  }

  // ---------------------------------------------------------------- View

  struct ViewValue {
    Held<Owner> owner;
    Id id;
    int traverse(visitproc visit, void* arg) const { return owner.traverse(visit, arg); }
    void clear() { owner.clear(); }
  };
  // The owner object of a view, checked against its class.
  static PyObject* owner_of(const Held<Owner>& h) {
    PyObject* o = h.get();
    native_class(o);
    return o;
  }
  // f(const Form&) of a view's entity under the owner's shared borrow; f
  // returns native copies, turned into objects by the caller.
  template <class Fn>
  static auto read_entity(PyObject* view, Fn&& fn) {
    const ViewValue& v = value<ViewValue>(view);
    PyObject* owner = owner_of(v.owner);
    return detail::read_shared(owner, [&] { return fn(entity(value<Owner>(owner), v.id)); });
  }
  // f(const Owner&, Id) under the owner's shared borrow, the id checked
  // first: the family's reads beyond the form (its atoms).
  template <class Fn>
  static auto read_at(PyObject* view, Fn&& fn) {
    const ViewValue& v = value<ViewValue>(view);
    PyObject* owner = owner_of(v.owner);
    return detail::read_shared(owner, [&] {
      const Owner& o = value<Owner>(owner);
      entity(o, v.id);
      return fn(o, v.id);
    });
  }
  // fn(Form&) of a view's entity under the owner's exclusive borrow, the id
  // checked first.
  template <class Fn>
  static void write_entity(PyObject* view, Fn&& fn) {
    const ViewValue& v = value<ViewValue>(view);
    Ref owner = Ref::borrow(owner_of(v.owner));  // kept while the owner's value changes
    const Id id = v.id;
    Borrow b = Borrow::exclusive(owner.get());
    entity_mut(value<Owner>(owner.get()), id, fn);
  }
  template <class Fd>
  static Ref view_get(PyObject* self) {
    auto v = read_entity(self, [](const Form& f) { return Fd::get(f); });
    return Fd::to_py(v);
  }
  template <class Fd>
  static void view_set(PyObject* self, PyObject* x) {
    auto v = with_note("value", [&] { return Fd::from_py(x); });
    write_entity(self, [&](Form& f) { Fd::put(f, std::move(v)); });
  }
  static Ref view_id(PyObject* self) { return PyConv<Id>::to_py(value<ViewValue>(self).id); }
  static Ref view_repr(PyObject* self) {
    return to_py_str(fmt::format("{}(id={})", view_name.data(), value<ViewValue>(self).id.value));
  }
  static constexpr auto view_name = detail::concat<F::name.size, 4>(F::name.view(), "View");
  template <class Fd>
  static constexpr PropertyDef field_property(bool view) {
    return view ? PropertyDef{Fd::name, Fd::doc, &view_get<Fd>, &view_set<Fd>}
                : PropertyDef{Fd::name, Fd::doc, &form_field_get<Fd>, &form_field_set<Fd>};
  }
  static constexpr std::size_t kFieldCount = std::tuple_size_v<Fields>;
  // The field properties of forms and of views, in field order.
  static constexpr std::array<PropertyDef, kFieldCount> form_field_properties =
      []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<PropertyDef, kFieldCount>{field_property<std::tuple_element_t<I, Fields>>(false)...};
      }(std::make_index_sequence<kFieldCount>{});
  static constexpr std::array<PropertyDef, kFieldCount + 1> view_properties =
      []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<PropertyDef, kFieldCount + 1>{PropertyDef{"id", "", &view_id},
                                                        field_property<std::tuple_element_t<I, Fields>>(true)...};
      }(std::make_index_sequence<kFieldCount>{});
  static constexpr MethodTable view_table{{}, view_properties};
  // The family's own members of views (the constraints view, asdict) follow.
  static constexpr auto view_tables = [] {
    if constexpr (requires { F::view_extra; })
      return std::array<const MethodTable*, 2>{&view_table, &F::view_extra};
    else
      return std::array<const MethodTable*, 1>{&view_table};
  }();
  static constexpr const char* view_doc() {
    if constexpr (requires { F::view_doc; })
      return F::view_doc;
    else
      return "A live handle on one entity of its owner.";
  }
  static constexpr ClassDef view_def() {
    return ClassDef{.name = view_name.data(),
                    .doc = view_doc(),
                    .value = gc_value_hooks<ViewValue>(value_hooks<ViewValue>()),
                    .tables = view_tables,
                    .repr = &view_repr};
  }
  // The view and views classes live in the family's storage where it
  // registers them (F::view_storage, F::views_storage), else here.
  static constexpr ClassDef* view_storage() {
    if constexpr (requires { F::view_storage; })
      return F::view_storage;
    else
      return nullptr;
  }
  static constinit inline ClassDef own_view = view_storage() == nullptr ? view_def() : ClassDef{};
  static constexpr ClassDef& view = view_storage() == nullptr ? own_view : *view_storage();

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
  // A Python index (from the end when negative) resolved against `n`
  // entities; any integer outside, however large, is an IndexError naming
  // the index and the count.
  static Id resolve_index(std::optional<std::int64_t> index, PyObject* key, std::size_t n) {
    const auto count = static_cast<std::int64_t>(n);
    std::int64_t i = index.value_or(-1);
    if (index && i < 0) i += count;
    if (!index || i < 0 || i >= count) raise_id_out_of_range(F::id_message, index_text(key), n);
    return Id::from_index(static_cast<std::size_t>(i));
  }
  // The index as a signed 64-bit integer, or none beyond that range; a key
  // that is no integer is a TypeError noted "index".
  static std::optional<std::int64_t> index_arg(PyObject* key) {
    return with_note("index", [&]() -> std::optional<std::int64_t> {
      Ref n = Ref::check(PyNumber_Index(key));
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
      if (overflow != 0) return std::nullopt;
      if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
      return v;
    });
  }
  static Ref views_getitem(PyObject* self, PyObject* key) {
    const std::optional<std::int64_t> index = index_arg(key);
    PyObject* owner = owner_of(value<ViewsValue>(self).owner);
    return make_view(owner, resolve_index(index, key, views_count(owner)));
  }
  // `views[i] = form` replaces the entity's whole value; deletion is refused.
  static void views_setitem(PyObject* self, PyObject* key, PyObject* x) {
    if (x == nullptr) raise(PyExc_NotImplementedError, "can't delete item");
    const std::optional<std::int64_t> index = index_arg(key);
    Form form = with_note(F::item_name, [&] { return PyConv<Form>::from_py(x); });
    Ref owner = Ref::borrow(owner_of(value<ViewsValue>(self).owner));
    Borrow b = Borrow::exclusive(owner.get());
    Owner& o = value<Owner>(owner.get());
    entity_mut(o, resolve_index(index, key, F::count(o)), [&](Form& f) { f = std::move(form); });
  }
  static Ref views_repr(PyObject* self) {
    return to_py_str(fmt::format("{}(len={})", views_name.data(), views_len(self)));
  }

  // The iterator: the ids present when it was made, as a range.
  struct IterValue {
    Held<Owner> owner;
    std::size_t next = 0;
    std::size_t end = 0;
    int traverse(visitproc visit, void* arg) const { return owner.traverse(visit, arg); }
    void clear() { owner.clear(); }
  };
  static Ref views_iter(PyObject* self) {
    PyObject* owner = owner_of(value<ViewsValue>(self).owner);
    return make_instance(view_iter, IterValue{Held<Owner>{Ref::borrow(owner)}, 0, views_count(owner)});
  }
  static Ref iter_next(PyObject* self) {
    IterValue& it = value<IterValue>(self);
    if (it.next >= it.end) return Ref();
    const Id id = Id::from_index(it.next++);
    return make_view(owner_of(it.owner), id);
  }
  static constexpr auto views_name = detail::concat<F::name.size, 5>(F::name.view(), "Views");
  static constexpr auto view_iter_name = detail::concat<F::name.size, 8>(F::name.view(), "ViewIter");
  static constexpr const char* views_doc() {
    if constexpr (requires { F::views_doc; })
      return F::views_doc;
    else
      return "The entities of one owner as a sequence of views.";
  }
  // The family's own members of the views class (lookups), if any.
  static constexpr auto views_tables = [] {
    if constexpr (requires { F::views_extra; })
      return std::array<const MethodTable*, 1>{&F::views_extra};
    else
      return std::array<const MethodTable*, 0>{};
  }();
  static constexpr ClassDef views_def() {
    return ClassDef{.name = views_name.data(),
                    .doc = views_doc(),
                    .value = gc_value_hooks<ViewsValue>(value_hooks<ViewsValue>()),
                    .tables = views_tables,
                    .repr = &views_repr,
                    .len = &views_len,
                    .getitem = &views_getitem,
                    .setitem = &views_setitem,
                    .iter = &views_iter};
  }
  static constexpr ClassDef* views_storage() {
    if constexpr (requires { F::views_storage; })
      return F::views_storage;
    else
      return nullptr;
  }
  static constinit inline ClassDef own_views = views_storage() == nullptr ? views_def() : ClassDef{};
  static constexpr ClassDef& views = views_storage() == nullptr ? own_views : *views_storage();
  static constinit inline ClassDef view_iter{.name = view_iter_name.data(),
                                             .value = gc_value_hooks<IterValue>(value_hooks<IterValue>()),
                                             .iter = &iter_self,
                                             .next = &iter_next};

  // The views of `owner` (an object of the owner's class).
  static Ref make_views(PyObject* owner) { return make_instance(views, ViewsValue{Held<Owner>{Ref::borrow(owner)}}); }
};

}  // namespace vesk::py
