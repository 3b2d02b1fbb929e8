#pragma once
// Conversion traits: PyConv<T>::from_py and PyConv<T>::to_py for every native
// type an argument, a result or a field may have.
//
//   integers of each width   int (and __index__), OverflowError outside the width
//   bool, std::string, std::string_view (arguments only), vesk::Id<Tag> (u32)
//   std::optional<T>         None <-> no value
//   std::vector<T>           a sequence (str refused) <-> a new list
//   SetOf<T>                 a set or frozenset <-> a new set
//   std::pair, std::tuple    a tuple of exactly that length <-> a new tuple
//   wrapped classes          T with `ClassDef& py_class(std::type_identity<T>)`
//                            found by argument-dependent lookup: a copy of the
//                            native value <-> a new instance (a std::variant
//                            becomes the object of its variant class)
//   enumerations             a NamedEnum with py_class: the member <-> the cached member
//   ReadonlyOf<F>            a read-only copy of an entity form <-> the held object itself
//   Held<T>                  an instance of T's class, held as it is <-> that object
//   Ref                      any object, held as it is
//   Like<R, "Name", Arm<"A", TA>, ...>   a "...Like" union: the first arm whose
//                            converter succeeds; else the union TypeError naming the arms
//
// A converter may also offer `static bool rejects(PyObject*)`: true only when
// from_py certainly fails on the object with an ordinary error, told by a
// check that runs no Python code (the object's type, the int, str or sequence
// protocol). A union passes over such an arm without raising.
//
// The primary template is deleted: a type without a specialisation does not
// convert, at compile time. Args::get<T>(i) converts an argument with the
// "while processing '{name}'" note.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/py/args.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/convert.hpp"

namespace vesk::py {

// A text usable as a template argument: signatures, docstrings, names.
template <std::size_t N>
struct Text {
  char chars[N]{};
  constexpr Text() = default;
  constexpr Text(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  static constexpr std::size_t size = N - 1;
  constexpr std::string_view view() const { return {chars, N - 1}; }
  constexpr const char* c_str() const { return chars; }
};

// The texts `Parts` joined into one Text: names built from other names
// (`joined_text<family_name, suffix>()`, each part a constant with linkage).
template <const std::string_view&... Parts>
constexpr auto joined_text() {
  Text<(Parts.size() + ... + 0) + 1> out;
  std::size_t k = 0;
  for (std::string_view part : {std::string_view(Parts)...})
    for (char c : part) out.chars[k++] = c;
  return out;
}

template <class T>
struct PyConv {
  static T from_py(PyObject*) = delete;
  static Ref to_py(const T&) = delete;
};

template <class T>
concept FromPy = requires(PyObject* o) {
  { PyConv<T>::from_py(o) } -> std::convertible_to<T>;
};
template <class T>
concept ToPy = requires(const T& v) {
  { PyConv<T>::to_py(v) } -> std::same_as<Ref>;
};

template <class T>
concept Rejecting = requires(PyObject* o) {
  { PyConv<T>::rejects(o) } -> std::same_as<bool>;
};

// Whether `o` is no instance of `def`'s class: the check value_copy,
// instance_of and the held converters start with.
inline bool not_instance(PyObject* o, ClassDef& def) { return !PyObject_TypeCheck(o, type_object(def)); }

template <class T>
T from_py(PyObject* obj) {
  return PyConv<T>::from_py(obj);
}
template <class T>
Ref to_py_value(const T& v) {
  return PyConv<T>::to_py(v);
}

// ---------------------------------------------------------------- scalars

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct PyConv<T> {
  static T from_py(PyObject* o) { return to_int<T>(o); }
  static bool rejects(PyObject* o) { return PyIndex_Check(o) == 0; }
  static Ref to_py(T v) {
    if constexpr (std::is_signed_v<T>)
      return to_py_int(v);
    else
      return to_py_uint(v);
  }
};

template <>
struct PyConv<bool> {
  static bool from_py(PyObject* o) { return to_bool(o); }
  static bool rejects(PyObject* o) { return rejects_bool(o); }
  static Ref to_py(bool v) { return py::to_py(v); }
};

template <>
struct PyConv<std::string> {
  static std::string from_py(PyObject* o) { return std::string(to_str(o)); }
  static bool rejects(PyObject* o) { return !PyUnicode_Check(o); }
  static Ref to_py(const std::string& v) { return to_py_str(v); }
};

// Lives as long as the argument object: for parameters only.
template <>
struct PyConv<std::string_view> {
  static std::string_view from_py(PyObject* o) { return to_str(o); }
  static bool rejects(PyObject* o) { return !PyUnicode_Check(o); }
  static Ref to_py(std::string_view v) { return to_py_str(v); }
};

// An entity id: an unsigned 32-bit integer, named "id" with its range when
// it does not fit.
template <class Tag>
struct PyConv<vesk::Id<Tag>> {
  static vesk::Id<Tag> from_py(PyObject* o) {
    return vesk::Id<Tag>(
        static_cast<std::uint32_t>(to_uint_named(o, "id", 0, std::numeric_limits<std::uint32_t>::max())));
  }
  static bool rejects(PyObject* o) { return PyIndex_Check(o) == 0; }
  static Ref to_py(vesk::Id<Tag> v) { return to_py_uint(v.value); }
};

// An object passed through as it is.
template <>
struct PyConv<Ref> {
  static Ref from_py(PyObject* o) { return Ref::borrow(o); }
  static Ref to_py(const Ref& v) { return v; }
};

// ---------------------------------------------------------------- containers

template <class T>
struct PyConv<std::optional<T>> {
  static std::optional<T> from_py(PyObject* o) {
    if (o == nullptr || o == Py_None) return std::nullopt;
    return PyConv<T>::from_py(o);
  }
  static bool rejects(PyObject* o)
    requires Rejecting<T>
  {
    return o != nullptr && o != Py_None && PyConv<T>::rejects(o);
  }
  static Ref to_py(const std::optional<T>& v) { return v ? PyConv<T>::to_py(*v) : none(); }
};

namespace detail {
template <class T, class Range>
Ref list_of(const Range& items) {
  Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
  Py_ssize_t i = 0;
  for (const auto& item : items) PyList_SetItem(list.get(), i++, PyConv<T>::to_py(item).release());
  return list;
}
template <class Tuple, std::size_t... I>
Ref tuple_of(const Tuple& t, std::index_sequence<I...>) {
  Ref out = Ref::check(PyTuple_New(sizeof...(I)));
  (PyTuple_SetItem(out.get(), I, PyConv<std::tuple_element_t<I, Tuple>>::to_py(std::get<I>(t)).release()), ...);
  return out;
}
template <class Tuple, std::size_t... I>
Tuple tuple_from(PyObject* o, std::index_sequence<I...>) {
  std::vector<Ref> items = tuple_items(o, sizeof...(I));
  RecursionGuard guard(" while converting a tuple");
  return Tuple{PyConv<std::tuple_element_t<I, Tuple>>::from_py(items[I].get())...};
}
// What sequence_items refuses at once: a str, an object without the sequence protocol.
inline bool rejects_sequence(PyObject* o) { return PyUnicode_Check(o) || PySequence_Check(o) == 0; }
}  // namespace detail

template <class T>
struct PyConv<std::vector<T>> {
  static std::vector<T> from_py(PyObject* o) { return sequence_of(o, &PyConv<T>::from_py); }
  static bool rejects(PyObject* o) { return detail::rejects_sequence(o); }
  static Ref to_py(const std::vector<T>& v) { return detail::list_of<T>(v); }
};

// A Python set of T, held as a vector in the set's iteration order.
template <class T>
struct SetOf {
  std::vector<T> items;
  friend bool operator==(const SetOf&, const SetOf&) = default;
};
// `s` with its items ascending and each once: the order a set field keeps.
template <class T>
SetOf<T> sorted_unique(SetOf<T> s) {
  std::ranges::sort(s.items);
  s.items.erase(std::ranges::unique(s.items).begin(), s.items.end());
  return s;
}
template <class T>
struct PyConv<SetOf<T>> {
  static SetOf<T> from_py(PyObject* o) { return {set_of(o, &PyConv<T>::from_py)}; }
  static bool rejects(PyObject* o) { return !PyAnySet_Check(o); }
  static Ref to_py(const SetOf<T>& v) {
    Ref set = Ref::check(PySet_New(nullptr));
    for (const T& item : v.items) check_status(PySet_Add(set.get(), PyConv<T>::to_py(item).get()));
    return set;
  }
};

// A sequence of exactly N items <-> a new list.
template <class T, std::size_t N>
struct PyConv<std::array<T, N>> {
  static std::array<T, N> from_py(PyObject* o) {
    std::vector<Ref> items = sequence_items_exact(o, N);
    RecursionGuard guard(" while converting a sequence");
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<T, N>{PyConv<T>::from_py(items[I].get())...};
    }(std::make_index_sequence<N>{});
  }
  static bool rejects(PyObject* o) { return detail::rejects_sequence(o); }
  static Ref to_py(const std::array<T, N>& v) { return detail::list_of<T>(v); }
};

// An integer in [Lo, Hi] (OverflowError outside): a position, a kind number.
template <std::int64_t Lo, std::int64_t Hi>
struct IntIn {
  std::int64_t value;
};
template <std::int64_t Lo, std::int64_t Hi>
struct PyConv<IntIn<Lo, Hi>> {
  static IntIn<Lo, Hi> from_py(PyObject* o) { return {to_int_in(o, Lo, Hi)}; }
  static bool rejects(PyObject* o) { return PyIndex_Check(o) == 0; }
  static Ref to_py(IntIn<Lo, Hi> v) { return to_py_int(v.value); }
};

// An unsigned integer that stands for something: its OverflowError names it
// and its range (to_uint_named); `Lo` is the smallest value the caller
// takes, shown in the message.
template <class T, Text Name, std::uint64_t Lo = 0>
struct UIntNamed {
  T value;
};
template <class T, Text Name, std::uint64_t Lo>
struct PyConv<UIntNamed<T, Name, Lo>> {
  static_assert(std::is_unsigned_v<T> && !std::is_same_v<T, bool>);
  static UIntNamed<T, Name, Lo> from_py(PyObject* o) {
    return {static_cast<T>(to_uint_named(o, Name.c_str(), Lo, std::numeric_limits<T>::max()))};
  }
  static bool rejects(PyObject* o) { return PyIndex_Check(o) == 0; }
  static Ref to_py(UIntNamed<T, Name, Lo> v) { return to_py_uint(v.value); }
};

// A signed 64-bit integer that stands for something, named as UIntNamed is
// when it does not fit; the caller refuses values below `Lo` itself.
template <Text Name, std::int64_t Lo>
struct IntNamed {
  std::int64_t value;
};
template <Text Name, std::int64_t Lo>
struct PyConv<IntNamed<Name, Lo>> {
  static IntNamed<Name, Lo> from_py(PyObject* o) {
    return {to_int_named(o, Name.c_str(), Lo, std::numeric_limits<std::int64_t>::max())};
  }
  static bool rejects(PyObject* o) { return PyIndex_Check(o) == 0; }
  static Ref to_py(IntNamed<Name, Lo> v) { return to_py_int(v.value); }
};

template <class A, class B>
struct PyConv<std::pair<A, B>> {
  static std::pair<A, B> from_py(PyObject* o) {
    return detail::tuple_from<std::pair<A, B>>(o, std::make_index_sequence<2>{});
  }
  static bool rejects(PyObject* o) { return !PyTuple_Check(o); }
  static Ref to_py(const std::pair<A, B>& v) { return detail::tuple_of(v, std::make_index_sequence<2>{}); }
};
template <class... Ts>
struct PyConv<std::tuple<Ts...>> {
  static std::tuple<Ts...> from_py(PyObject* o) {
    return detail::tuple_from<std::tuple<Ts...>>(o, std::index_sequence_for<Ts...>{});
  }
  static bool rejects(PyObject* o) { return !PyTuple_Check(o); }
  static Ref to_py(const std::tuple<Ts...>& v) { return detail::tuple_of(v, std::index_sequence_for<Ts...>{}); }
};

// ---------------------------------------------------------------- wrapped classes

// A native type offered as a Python class: `ClassDef& py_class(std::type_identity<T>)`
// declared beside T (found by argument-dependent lookup).
template <class T>
concept Wrapped = requires {
  { py_class(std::type_identity<T>{}) } -> std::same_as<ClassDef&>;
};
template <Wrapped T>
ClassDef& class_for() {
  return py_class(std::type_identity<T>{});
}

template <class T>
  requires(Wrapped<T> && !std::is_enum_v<T>)
struct PyConv<T> {
  static T from_py(PyObject* o) { return value_copy<T>(o, class_for<T>()); }
  static bool rejects(PyObject* o) { return not_instance(o, class_for<T>()); }
  static Ref to_py(const T& v) {
    if constexpr (requires { std::variant_size<T>::value; })
      return into_py_variant(class_for<T>(), v);
    else
      return make_instance(class_for<T>(), v);
  }
};

// A field-less enumeration: a member of the class (value: the member number).
template <class E>
  requires(Wrapped<E> && std::is_enum_v<E>)
struct PyConv<E> {
  static E from_py(PyObject* o) {
    instance_of(o, class_for<E>());
    return static_cast<E>(value<std::uint32_t>(o));
  }
  static bool rejects(PyObject* o) { return not_instance(o, class_for<E>()); }
  static Ref to_py(E v) { return enum_member(class_for<E>(), static_cast<std::size_t>(std::to_underlying(v))); }
};

// An instance of T's class held as the very object (a child of a recursive
// value); == and hash go through Python's, under the interpreter's recursion limit.
template <class T>
struct Held {
  Ref object;

  friend bool operator==(const Held& a, const Held& b) {
    int r = PyObject_RichCompareBool(a.get(), b.get(), Py_EQ);
    if (r < 0) throw ErrorAlreadySet{};
    return r == 1;
  }
  // The held object; a value whose references the garbage collector has
  // cleared (in a dying cycle) stops instead of reading a null object.
  PyObject* get() const {
    check(static_cast<bool>(object), "use of a cleared Python reference");
    return object.get();
  }
  void hash_feed(Hasher& h) const {
    Py_hash_t c = PyObject_Hash(get());
    if (c == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    h.i64(c);
  }
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(object.get());
    return 0;
  }
  void clear() { Ref old = std::move(object); }
};
template <class T>
struct PyConv<Held<T>> {
  static Held<T> from_py(PyObject* o) { return Held<T>{Ref::borrow(instance_of(o, class_for<T>()))}; }
  static bool rejects(PyObject* o) { return not_instance(o, class_for<T>()); }
  static Ref to_py(const Held<T>& v) { return Ref::borrow(v.get()); }
};

// A read-only entity form of class F held inside an immutable value.
template <class F>
struct ReadonlyOf : Readonly {
  F to_native() const { return Readonly::to_native<F>(); }
  static ReadonlyOf from_native(F v) { return ReadonlyOf{Readonly::from_native(class_for<F>(), std::move(v))}; }
  friend bool operator==(const ReadonlyOf& a, const ReadonlyOf& b) { return a.to_native() == b.to_native(); }
  // The stream of the held form's value.
  void hash_feed(Hasher& h) const { h.value(to_native()); }
};
template <class F>
struct PyConv<ReadonlyOf<F>> {
  static ReadonlyOf<F> from_py(PyObject* o) { return ReadonlyOf<F>{Readonly::extract(o, class_for<F>())}; }
  static bool rejects(PyObject* o) { return not_instance(o, class_for<F>()); }
  static Ref to_py(const ReadonlyOf<F>& v) { return v.to_py(); }
};

// ---------------------------------------------------------------- "...Like" unions

// An arm: its name, the type it converts, and (where R is not built from T
// directly) the function that makes R of it.
template <Text Name, class T, auto Make = nullptr>
struct Arm {
  using type = T;
  static constexpr auto make = Make;
  static constexpr const char* name() { return Name.c_str(); }
};

// A union argument: R built from the first arm (tried in order) that converts.
template <class R, Text Name, class... Arms>
struct Like {
  R value;
};

namespace detail {
template <class R, class A>
R convert_arm(PyObject* o) {
  if constexpr (std::is_null_pointer_v<decltype(A::make)>)
    return R(PyConv<typename A::type>::from_py(o));
  else
    return A::make(PyConv<typename A::type>::from_py(o));
}
template <class A>
constexpr bool (*arm_rejects())(PyObject*) {
  if constexpr (Rejecting<typename A::type>)
    return &PyConv<typename A::type>::rejects;
  else
    return nullptr;
}
}  // namespace detail

template <class R, Text Name, class... Arms>
struct PyConv<Like<R, Name, Arms...>> {
  static Like<R, Name, Arms...> from_py(PyObject* o) {
    return {extract_union<R>(
        o, Name.c_str(), {UnionArm<R>{Arms::name(), &detail::convert_arm<R, Arms>, detail::arm_rejects<Arms>()}...})};
  }
};

// ---------------------------------------------------------------- Args::get

template <class T>
T Args::get(std::size_t i) const {
  if constexpr (requires {
                  typename T::value_type;
                  requires std::same_as<T, std::optional<typename T::value_type>>;
                }) {
    if (!has(i)) return std::nullopt;
  } else {
    check(has(i), "a required argument is missing");
  }
  return convert(i, [](PyObject* o) { return PyConv<T>::from_py(o); });
}

}  // namespace vesk::py
