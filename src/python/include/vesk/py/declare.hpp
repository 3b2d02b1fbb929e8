#pragma once
// Declare once: methods, properties, constructors, records, tagged unions and
// enumerations described by one declaration each, from which the core's
// tables (MethodDef, PropertyDef, ClassDef) are generated at compile time.
//
//   def<"get($self)", "The value.", &get>()              a method table entry
//   prop<"value", "The value.", &get, &set>()           a property
//   class_def<"Cell(value)", "Doc.", &make>(ClassDef{...})   a class with a constructor
//   record_class<T, "Doc.">(ClassDef{...})             a record: properties,
//                                                      __match_args__, constructor, repr
//   union_classes<V, kSpec>::base                       a tagged union and its variants
//   enum_class<E>(ClassDef{...})                        a field-less enumeration
//
// The signature text is parsed at compile time into the parameter table:
// "$self" first makes an instance method, "$cls" a class method, neither a
// static method (or a module function); "*" starts the keyword-only
// parameters; "name=None" and "name=..." are the two kinds of default (see
// ParamDefault). The function's parameters follow the signature's, one each
// (checked); a parameter with a default is a std::optional. Every argument is
// converted (PyConv, in signature order, with the "while processing" note)
// before the receiver is borrowed: a `const T&` receiver is borrowed shared,
// a `T&` receiver exclusively (after the read-only check), a `PyObject*`
// receiver not at all (the function borrows in its own order, through
// with_shared/with_exclusive). A result goes through PyConv after the borrow
// is released (a Ref is returned as it is, void gives None).

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "vesk/base/record.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py {

// ---------------------------------------------------------------- signatures

enum class Receiver : unsigned char { None, Self, Cls };

namespace detail {

struct ParsedParam {
  std::size_t start = 0;  // of the name in the signature text
  std::size_t size = 0;   // of the name
  ParamKind kind = ParamKind::Positional;
  ParamDefault default_ = ParamDefault::Required;
};

// What makes a signature text unusable (each one fails the build).
enum class SignatureError : unsigned char {
  None,
  NoClosingParen,    // "name(..." not ending with ')'
  EmptyItem,         // "f(a, , b)"
  ReceiverNotFirst,  // "f(a, $self)"
  PositionalOnly,    // "f(a, /)": not supported
  TooManyParams,
  BadDefault,            // a default other than None or ...
  BadName,               // a parameter name that is not an identifier
  DuplicateName,         // "f(a, a)"
  RequiredAfterDefault,  // "f(a=None, b)": a positional parameter without a default after one with
  SecondStar,            // "f(*, a, *, b)"
  StarWithoutKeywords,   // "f(a, *)": "*" followed by no parameter
};

// Sized for the parameters a signature lists (counted first, by its commas):
// compile-time evaluation is cheap only on small arrays.
template <std::size_t N>
struct ParsedSignature {
  std::size_t name_end = 0;  // the callable's name is text[0, name_end)
  Receiver receiver = Receiver::None;
  bool has_params = false;  // a "(...)" follows the name
  SignatureError error = SignatureError::None;
  std::size_t count = 0;
  std::array<ParsedParam, N> params{};
};

// An upper bound of the parameters of a signature: its items.
constexpr std::size_t count_items(std::string_view s) {
  if (s.find('(') == std::string_view::npos) return 0;
  std::size_t n = 1;
  for (char c : s) n += c == ',';
  return n;
}

constexpr bool is_blank(char c) { return c == ' '; }

// "name($self, a, b=..., *, c=None)"; anything else sets `error`.
template <std::size_t N>
constexpr ParsedSignature<N> parse_signature(std::string_view s) {
  ParsedSignature<N> out;
  auto fail = [&](SignatureError e) {
    out.error = e;
    return out;
  };
  const std::size_t open = s.find('(');
  if (open == std::string_view::npos) {
    out.name_end = s.size();
    return out;
  }
  out.has_params = true;
  out.name_end = open;
  if (s.back() != ')') return fail(SignatureError::NoClosingParen);
  bool keyword_only = false;
  bool star_pending = false;  // a "*" not yet followed by a parameter
  bool positional_default = false;
  std::size_t pos = open + 1;
  const std::size_t end = s.size() - 1;
  bool first = true;
  while (pos < end) {
    std::size_t comma = s.find(',', pos);
    if (comma == std::string_view::npos || comma > end) comma = end;
    std::size_t a = pos, b = comma;
    while (a < b && is_blank(s[a])) ++a;
    while (b > a && is_blank(s[b - 1])) --b;
    const std::string_view item = s.substr(a, b - a);
    if (item.empty()) return fail(SignatureError::EmptyItem);
    if (item == "$self" || item == "$cls") {
      if (!first) return fail(SignatureError::ReceiverNotFirst);
      out.receiver = item == "$self" ? Receiver::Self : Receiver::Cls;
    } else if (item == "*") {
      if (keyword_only) return fail(SignatureError::SecondStar);
      keyword_only = star_pending = true;
    } else if (item == "/") {
      return fail(SignatureError::PositionalOnly);
    } else {
      if (out.count == out.params.size() || out.count == Args::kMaxParams) return fail(SignatureError::TooManyParams);
      ParsedParam p;
      p.start = a;
      p.kind = keyword_only ? ParamKind::KeywordOnly : ParamKind::Positional;
      const std::size_t eq = item.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view d = item.substr(eq + 1);
        if (d == "None")
          p.default_ = ParamDefault::None;
        else if (d == "...")
          p.default_ = ParamDefault::Fixed;
        else
          return fail(SignatureError::BadDefault);
      }
      const std::string_view name = item.substr(0, eq == std::string_view::npos ? item.size() : eq);
      p.size = name.size();
      if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return fail(SignatureError::BadName);
      for (char c : name)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
          return fail(SignatureError::BadName);
      for (std::size_t i = 0; i < out.count; ++i)
        if (s.substr(out.params[i].start, out.params[i].size) == name) return fail(SignatureError::DuplicateName);
      if (!keyword_only) {
        if (p.default_ != ParamDefault::Required)
          positional_default = true;
        else if (positional_default)
          return fail(SignatureError::RequiredAfterDefault);
      }
      star_pending = false;
      out.params[out.count++] = p;
    }
    first = false;
    pos = comma + 1;
  }
  if (star_pending) return fail(SignatureError::StarWithoutKeywords);
  return out;
}

// Whether a signature text parses (the declarations fail to build otherwise).
template <Text Sig>
constexpr SignatureError signature_error() {
  return parse_signature<count_items(Sig.view())>(Sig.view()).error;
}

// The signature text with every separator turned into NUL, so each name
// (the callable's and the parameters') is a C string inside it.
template <std::size_t N>
constexpr std::array<char, N> name_buffer(const char (&s)[N]) {
  std::array<char, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const char c = s[i];
    out[i] = (c == '(' || c == ')' || c == ',' || c == '=' || c == ' ') ? '\0' : c;
  }
  return out;
}

template <std::size_t A, std::size_t B>
constexpr auto join_doc(std::string_view sig, std::string_view doc) {
  std::array<char, A + B + 6> out{};
  std::size_t k = 0;
  for (char c : sig) out[k++] = c;
  for (char c : std::string_view("\n--\n\n")) out[k++] = c;
  for (char c : doc) out[k++] = c;
  out[k] = '\0';
  return out;
}

}  // namespace detail

// The parsed signature Sig: name, receiver, parameter table, docstring.
template <Text Sig, Text Doc>
struct SignatureOf {
  static constexpr auto parsed = detail::parse_signature<detail::count_items(Sig.view())>(Sig.view());
  static_assert(parsed.error != detail::SignatureError::NoClosingParen, "a signature ends with ')'");
  static_assert(parsed.error != detail::SignatureError::EmptyItem, "an empty parameter in a signature");
  static_assert(parsed.error != detail::SignatureError::ReceiverNotFirst, "the receiver ($self, $cls) comes first");
  static_assert(parsed.error != detail::SignatureError::PositionalOnly, "positional-only parameters are not supported");
  static_assert(parsed.error != detail::SignatureError::TooManyParams, "too many parameters");
  static_assert(parsed.error != detail::SignatureError::BadDefault, "a default is None or ...");
  static_assert(parsed.error != detail::SignatureError::BadName, "a parameter name is an identifier");
  static_assert(parsed.error != detail::SignatureError::DuplicateName, "a parameter name appears twice");
  static_assert(parsed.error != detail::SignatureError::RequiredAfterDefault,
                "a positional parameter without a default follows one with a default");
  static_assert(parsed.error != detail::SignatureError::SecondStar, "a second '*' in a signature");
  static_assert(parsed.error != detail::SignatureError::StarWithoutKeywords, "'*' must be followed by a parameter");
  static constexpr auto names = detail::name_buffer(Sig.chars);
  static constexpr const char* name = names.data();
  static constexpr Receiver receiver = parsed.receiver;
  static constexpr std::size_t count = parsed.count;
  static constexpr std::array<Param, count> params = [] {
    std::array<Param, count> out{};
    for (std::size_t i = 0; i < count; ++i)
      out[i] = Param{names.data() + parsed.params[i].start, parsed.params[i].kind, parsed.params[i].default_};
    return out;
  }();
  // "sig\n--\n\ndoc" when there is a signature, else the bare docstring.
  static constexpr auto doc_text = [] {
    if constexpr (parsed.has_params)
      return detail::join_doc<Sig.size, Doc.size>(Sig.view(), Doc.view());
    else
      return Doc;
  }();
  static constexpr const char* doc() {
    if constexpr (parsed.has_params)
      return doc_text.data();
    else
      return doc_text.c_str();
  }
  static constexpr std::span<const Param> param_span() { return {params.data(), count}; }
};

// The part of a signature the calls depend on (the receiver and the kind of
// default of each parameter), as a small type: the generated functions are
// instantiated on it rather than on the text, which keeps their names short.
template <Receiver R, ParamDefault... D>
struct SignatureShape {
  static constexpr Receiver receiver = R;
  static constexpr std::size_t count = sizeof...(D);
  static constexpr std::array<ParamDefault, sizeof...(D)> defaults{D...};
};
namespace detail {
template <class S, std::size_t... I>
constexpr auto shape_of(std::index_sequence<I...>) {
  return SignatureShape<S::receiver, S::params[I].default_...>{};
}
}  // namespace detail
template <class S>
using ShapeOf = decltype(detail::shape_of<S>(std::make_index_sequence<S::count>{}));

// ---------------------------------------------------------------- calls

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Params = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

namespace detail {

// Argument i as a value of type P (decayed), with the note.
template <class P, ParamDefault D>
P convert_argument(const Args& a, std::size_t i) {
  if constexpr (std::is_same_v<P, PyObject*>) {
    return a.get(i);
  } else if constexpr (IsOptional<P>::value) {
    if (!a.has(i)) return std::nullopt;
    using U = typename P::value_type;
    // `=...`: an explicit None goes to the value's converter, which refuses it.
    if constexpr (D == ParamDefault::Fixed)
      return P(a.convert(i, &PyConv<U>::from_py));
    else
      return a.convert(i, &PyConv<P>::from_py);
  } else {
    static_assert(D == ParamDefault::Required, "a parameter with a default is a std::optional (or PyObject*)");
    return a.convert(i, &PyConv<P>::from_py);
  }
}

template <class R>
Ref result_to_py(R&& r) {
  using V = std::decay_t<R>;
  if constexpr (std::is_same_v<V, Ref>)
    return std::forward<R>(r);
  else
    return PyConv<V>::to_py(r);
}

// f() under a shared borrow of `self` where its class has a borrow flag (the
// caller has checked the instance's class).
template <class F>
decltype(auto) read_shared(PyObject* self, F&& f) {
  if ((header(self)->cls->flags & kBorrowFlag) == 0) return f();
  Borrow b = Borrow::shared(self);
  return f();
}

// The receiver kind of a function's first parameter.
template <class First>
constexpr int receiver_borrow() {
  if constexpr (std::is_same_v<First, PyObject*>)
    return 0;  // raw
  else if constexpr (std::is_const_v<std::remove_reference_t<First>>)
    return 1;  // shared
  else
    return 2;  // exclusive
}

// Calls f(receiver value, args...) with the receiver borrowed by its kind.
template <class First, class F>
decltype(auto) with_receiver(PyObject* self, F&& f) {
  constexpr int kind = receiver_borrow<First>();
  if constexpr (kind == 0) {
    return f(self);
  } else {
    using T = std::remove_cvref_t<First>;
    // A declaration naming another native type than the class holds.
    if (header(self)->cls->value.type != &vesk::py::detail::native_type_key<T>) [[unlikely]]
      stop("method receiver declared with another native type");
    if constexpr (kind == 1) {
      return read_shared(self, [&]() -> decltype(auto) { return f(static_cast<const T&>(value<T>(self))); });
    } else {
      check_writable(self);
      Borrow b = Borrow::exclusive(self);
      return f(value<T>(self));
    }
  }
}

template <class S, auto F>
Ref call(PyObject* self, const Args& a) {
  using Tr = FnTraits<decltype(F)>;
  constexpr std::size_t skip = S::receiver == Receiver::None ? 0 : 1;
  static_assert(Tr::arity >= skip, "a method's function takes its receiver first");
  static_assert(Tr::arity - skip == S::count, "the function takes one parameter per parameter of the signature");
  using R = typename Tr::Ret;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Ref {
    // Braced initialisation: converted in signature order.
    std::tuple<std::decay_t<std::tuple_element_t<I + skip, typename Tr::Params>>...> args{
        convert_argument<std::decay_t<std::tuple_element_t<I + skip, typename Tr::Params>>, S::defaults[I]>(a, I)...};
    auto invoke = [&](auto&&... receiver) -> decltype(auto) {
      return F(std::forward<decltype(receiver)>(receiver)..., std::move(std::get<I>(args))...);
    };
    if constexpr (S::receiver == Receiver::None) {
      if constexpr (std::is_void_v<R>)
        return invoke(), none();
      else
        return result_to_py(invoke());
    } else if constexpr (S::receiver == Receiver::Cls) {
      auto* type = reinterpret_cast<PyTypeObject*>(self);
      if constexpr (std::is_void_v<R>)
        return invoke(type), none();
      else
        return result_to_py(invoke(type));
    } else {
      using First = std::tuple_element_t<0, typename Tr::Params>;
      if constexpr (std::is_void_v<R>) {
        with_receiver<First>(self, [&](auto&& recv) { invoke(recv); });
        return none();
      } else {
        // The result leaves the borrow as a value; it is converted afterwards.
        std::decay_t<R> r = with_receiver<First>(self, [&](auto&& recv) -> std::decay_t<R> { return invoke(recv); });
        return result_to_py(std::move(r));
      }
    }
  }(std::make_index_sequence<S::count>{});
}

}  // namespace detail

// Named borrow orders for functions with a raw receiver: f(value) under a
// shared or exclusive borrow of `self`.
template <class T, class F>
decltype(auto) with_shared(PyObject* self, F&& f) {
  Borrow b = Borrow::shared(self);
  return f(static_cast<const T&>(value<T>(self)));
}
template <class T, class F>
decltype(auto) with_exclusive(PyObject* self, F&& f) {
  check_writable(self);
  Borrow b = Borrow::exclusive(self);
  return f(value<T>(self));
}

template <Text Sig, Text Doc, auto F>
struct MethodDecl {
  using S = SignatureOf<Sig, Doc>;
  static constexpr int flags = S::receiver == Receiver::Self  ? 0
                               : S::receiver == Receiver::Cls ? METH_CLASS
                                                              : METH_STATIC;
  static constexpr MethodDef def{S::name, S::doc(), S::param_span(), &detail::call<ShapeOf<S>, F>, flags};
};

// One method (or module function): its signature text, docstring and function.
template <Text Sig, Text Doc, auto F>
constexpr MethodEntry def() {
  return method<MethodDecl<Sig, Doc, F>::def>();
}

// ---------------------------------------------------------------- properties

namespace detail {
template <auto Get>
Ref property_get(PyObject* self) {
  using Tr = FnTraits<decltype(Get)>;
  static_assert(Tr::arity == 1, "a getter takes its receiver only");
  using First = std::tuple_element_t<0, typename Tr::Params>;
  static_assert(receiver_borrow<First>() != 2, "a getter reads its receiver shared");
  std::decay_t<typename Tr::Ret> r =
      with_receiver<First>(self, [](auto&& recv) -> std::decay_t<typename Tr::Ret> { return Get(recv); });
  return result_to_py(std::move(r));
}
template <auto Set>
void property_set(PyObject* self, PyObject* v) {
  using Tr = FnTraits<decltype(Set)>;
  static_assert(Tr::arity == 2, "a setter takes its receiver and the value");
  using First = std::tuple_element_t<0, typename Tr::Params>;
  using V = std::decay_t<std::tuple_element_t<1, typename Tr::Params>>;
  V x = with_note("value", [&] { return PyConv<V>::from_py(v); });
  with_receiver<First>(self, [&](auto&& recv) { Set(recv, std::move(x)); });
}
}  // namespace detail

template <Text Name, Text Doc, auto Get, auto Set = nullptr>
struct PropertyDecl {
  static constexpr PropertyDef def{Name.c_str(), Doc.c_str(), &detail::property_get<Get>, [] {
                                     if constexpr (std::is_null_pointer_v<decltype(Set)>)
                                       return nullptr;
                                     else
                                       return &detail::property_set<Set>;
                                   }()};
};

// One property: its name, docstring, getter and (optional) setter.
template <Text Name, Text Doc, auto Get, auto Set = nullptr>
constexpr PropertyDef prop() {
  return PropertyDecl<Name, Doc, Get, Set>::def;
}

// ---------------------------------------------------------------- constructors

namespace detail {
// The class of a constructor's type, remembered per constructor (type objects
// live for the process; the interpreter lock guards the cache).
template <class Key, auto K = 0>
const ClassDef& cached_class_of(PyTypeObject* type) {
  static PyTypeObject* cached_type = nullptr;
  static const ClassDef* cached_def = nullptr;
  if (type != cached_type) {
    cached_def = class_of(type);
    check(cached_def != nullptr, "constructor of a foreign type");
    cached_type = type;
  }
  return *cached_def;
}

// F builds the native value from the converted arguments (or returns a Ref).
template <class S, auto F>
Ref construct(PyTypeObject* type, const Args& a) {
  using Tr = FnTraits<decltype(F)>;
  static_assert(Tr::arity == S::count, "the constructor takes one parameter per parameter of the signature");
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Ref {
    std::tuple<std::decay_t<std::tuple_element_t<I, typename Tr::Params>>...> args{
        convert_argument<std::decay_t<std::tuple_element_t<I, typename Tr::Params>>, S::defaults[I]>(a, I)...};
    using R = std::decay_t<typename Tr::Ret>;
    if constexpr (std::is_same_v<R, Ref>) {
      return F(std::move(std::get<I>(args))...);
    } else {
      return make_instance(type, cached_class_of<S, F>(type), F(std::move(std::get<I>(args))...));
    }
  }(std::make_index_sequence<S::count>{});
}
}  // namespace detail

// `d` named, documented and constructed by one declaration: "Name(params)"
// and the constructor F, or "Name" and no constructor.
template <Text Sig, Text Doc, auto F = nullptr>
constexpr ClassDef class_def(ClassDef d) {
  using S = SignatureOf<Sig, Doc>;
  d.name = S::name;
  d.doc = S::doc();
  if constexpr (!std::is_null_pointer_v<decltype(F)>) {
    d.params = S::param_span();
    d.construct = &detail::construct<ShapeOf<S>, F>;
  }
  return d;
}

// ---------------------------------------------------------------- records

// The Python type of field I of record T: the field's own type unless the
// area says otherwise (a vector field offered as a set: SetOf). The override
// converts to and from the field's type.
template <class T, std::size_t I>
struct FieldPy {
  using type = std::remove_cvref_t<std::tuple_element_t<I, decltype(std::declval<const T&>().tie())>>;
};

// Whether a record is offered with positional fields (_0, _1 ..., len() and
// [idx] as a union variant) or with its named fields: the record's Debug
// style unless the area says otherwise.
template <class T>
struct PyShape {
  static constexpr bool tuple = vesk::detail::record_style<T>() == RecordStyle::Tuple;
};

namespace detail {

template <class T>
using FieldsTuple = decltype(std::declval<const T&>().tie());
template <class T>
constexpr std::size_t field_count = std::tuple_size_v<FieldsTuple<T>>;

inline constexpr const char* kTupleFieldNames[] = {"_0", "_1", "_2",  "_3",  "_4",  "_5",  "_6",  "_7",
                                                   "_8", "_9", "_10", "_11", "_12", "_13", "_14", "_15"};

// The record's Python field names as C strings: its field list, or _0, _1 ...
// for a tuple record.
template <class T>
struct RecordNames {
  static constexpr std::size_t n = field_count<T>;
  static constexpr bool tuple = PyShape<T>::tuple;
  static constexpr std::size_t total = [] {
    std::size_t k = 0;
    for (std::string_view f : T::fields()) k += f.size() + 1;
    return k + 1;
  }();
  static constexpr std::array<char, total> buffer = [] {
    std::array<char, total> out{};
    std::size_t k = 0;
    for (std::string_view f : T::fields()) {
      for (char c : f) out[k++] = c;
      out[k++] = '\0';
    }
    return out;
  }();
  static constexpr std::array<const char*, n> names = [] {
    std::array<const char*, n> out{};
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (tuple) {
        static_assert(n <= std::size(kTupleFieldNames));
        out[i] = kTupleFieldNames[i];
      } else {
        out[i] = buffer.data() + k;
        k += T::fields()[i].size() + 1;
      }
    }
    return out;
  }();
  static constexpr std::array<Param, n> params = [] {
    std::array<Param, n> out{};
    for (std::size_t i = 0; i < n; ++i) out[i] = Param{names[i]};
    return out;
  }();
  // "Name(f0, f1)"
  static constexpr std::size_t sig_size = [] {
    std::size_t k = T::record_name.size() + 2;
    for (std::size_t i = 0; i < n; ++i) k += std::string_view(names[i]).size() + (i > 0 ? 2 : 0);
    return k;
  }();
  static constexpr std::array<char, sig_size + 1> signature = [] {
    std::array<char, sig_size + 1> out{};
    std::size_t k = 0;
    for (char c : T::record_name) out[k++] = c;
    out[k++] = '(';
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out[k++] = ',', out[k++] = ' ';
      for (char c : std::string_view(names[i])) out[k++] = c;
    }
    out[k++] = ')';
    return out;
  }();
};

template <class T, std::size_t I>
Ref field_to_py(const T& v) {
  using P = typename FieldPy<T, I>::type;
  const auto& f = std::get<I>(v.tie());
  if constexpr (std::is_same_v<P, std::remove_cvref_t<decltype(f)>>)
    return PyConv<P>::to_py(f);
  else
    return PyConv<P>::to_py(P{f});
}

// A field's value from its Python type's (an override such as SetOf gives its items).
template <class Field, class P>
Field field_from_py(P&& p) {
  if constexpr (std::is_same_v<std::remove_cvref_t<P>, Field>)
    return std::forward<P>(p);
  else if constexpr (requires { p.items; })
    return Field(std::move(p.items));
  else
    return Field(std::forward<P>(p));
}

// Field `index` of a record value, read while the caller holds the borrow.
template <class T>
Ref record_field_of(const T& v, std::size_t index) {
  static constexpr auto getters = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Ref (*)(const T&), sizeof...(I)>{&field_to_py<T, I>...};
  }(std::make_index_sequence<field_count<T>>{});
  if (index >= getters.size()) raise(PyExc_IndexError, "tuple index out of range");
  return getters[index](v);
}

// A record value from the arguments, one per field in order.
template <class T>
T record_from_args(const Args& a) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    using Raw = std::tuple<std::remove_cvref_t<std::tuple_element_t<I, FieldsTuple<T>>>...>;
    Raw fields{
        field_from_py<std::tuple_element_t<I, Raw>>(a.convert(I, &PyConv<typename FieldPy<T, I>::type>::from_py))...};
    return T{std::move(std::get<I>(fields))...};
  }(std::make_index_sequence<field_count<T>>{});
}

template <class T>
Ref record_get(PyObject* self, std::size_t index) {
  return read_shared(self, [&] { return record_field_of(value<T>(self), index); });
}
template <class T>
Ref record_new(PyTypeObject* type, const Args& a) {
  const ClassDef& def = cached_class_of<T>(type);
  return make_instance(type, def, record_from_args<T>(a));
}

}  // namespace detail

// "Name(f0=repr0, f1=repr1)", the fields read through their properties.
Ref named_fields_repr(PyObject* self, std::string_view name, std::span<const char* const> fields);
// "{Union}.{Variant}(f0=repr0, ...)" of a variant with named fields.
Ref named_variant_repr(PyObject* self);
// "Name(f0=repr0, ...)" of a record class.
Ref record_repr(PyObject* self);

template <Record T, Text Doc>
struct RecordDecl {
  using N = detail::RecordNames<T>;
  static constexpr auto doc =
      detail::join_doc<N::sig_size, Doc.size>(std::string_view(N::signature.data(), N::sig_size), Doc.view());
};

// A record class from T's field list: read-only properties, __match_args__,
// the constructor taking the fields in order, and the repr; a slot (or the
// value hooks) given in `d` overrides the generated one.
template <Record T, Text Doc>
constexpr ClassDef record_class(ClassDef d) {
  using N = detail::RecordNames<T>;
  d.name = T::record_name.data();
  d.doc = RecordDecl<T, Doc>::doc.data();
  if (d.value.size == 0) d.value = (d.flags & kHashable) != 0 ? hashable_value_hooks<T>() : value_hooks<T>();
  if (d.construct == nullptr) {
    d.params = std::span<const Param>(N::params.data(), N::n);
    d.construct = &detail::record_new<T>;
  }
  d.fields = std::span<const char* const>(N::names.data(), N::n);
  if (d.field == nullptr) d.field = &detail::record_get<T>;
  if (d.repr == nullptr) d.repr = &record_repr;
  return d;
}

// ---------------------------------------------------------------- tagged unions

namespace detail {

template <class T>
concept TracksReferences = requires(const T& c, T& m, visitproc visit, void* arg) {
  { c.traverse(visit, arg) } -> std::same_as<int>;
  m.clear();
};

template <class T>
constexpr bool record_holds_references() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (false || ... || TracksReferences<std::remove_cvref_t<std::tuple_element_t<I, FieldsTuple<T>>>>);
  }(std::make_index_sequence<field_count<T>>{});
}

template <class V>
struct VariantTraits;
template <class... Alts>
struct VariantTraits<std::variant<Alts...>> {
  static constexpr std::size_t size = sizeof...(Alts);
  static constexpr bool holds_references = (false || ... || record_holds_references<Alts>());
};

template <class V>
int union_traverse(const void* p, visitproc visit, void* arg) {
  int status = 0;
  std::visit(
      [&](const auto& alt) {
        std::apply(
            [&](const auto&... f) {
              auto one = [&](const auto& x) {
                if constexpr (TracksReferences<std::remove_cvref_t<decltype(x)>>)
                  if (status == 0) status = x.traverse(visit, arg);
              };
              (void)one;
              (one(f), ...);
            },
            alt.tie());
      },
      *static_cast<const V*>(p));
  return status;
}
template <class V>
void union_clear(void* p) {
  std::visit(
      [](const auto& alt) {
        std::apply(
            [](const auto&... f) {
              auto one = [](const auto& x) {
                if constexpr (TracksReferences<std::remove_cvref_t<decltype(x)>>)
                  const_cast<std::remove_cvref_t<decltype(x)>&>(x).clear();
              };
              (void)one;
              (one(f), ...);
            },
            alt.tie());
      },
      *static_cast<V*>(p));
}

}  // namespace detail

// A tagged union V (a std::variant of records, in variant order) as a base
// class and one final class per variant, from the alternatives' field lists:
// a tuple record (VESK_TUPLE_RECORD) gives a variant with fields _0, _1 ...,
// len() and [idx]; a record with named fields gives a variant with those
// properties and no len or indexing. Spec names the base class and may set
// its docstring, flags (kHashable), comparison, method tables, slots and value
// hooks; the rest is generated. Instances: PyConv<V> (a V with py_class
// returning `base`) or into_py_variant(base, v). A union registered in the
// module keeps its base in `Storage`, an object the area's header declares
// extern (so the registration list takes its address as a constant):
// `constinit ClassDef x = union_classes<V, kSpec, &x>::base_def();`.
template <class V, const ClassDef& Spec, ClassDef* Storage = nullptr>
struct union_classes {
  static constexpr std::size_t size = detail::VariantTraits<V>::size;

  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, V>;

  template <std::size_t I>
  static Ref field(PyObject* self, std::size_t index) {
    return detail::read_shared(self, [&] {
      const V& v = value<V>(self);
      if (v.index() != I) stop("variant class holds another variant");
      return detail::record_field_of(*std::get_if<I>(&v), index);
    });
  }
  template <std::size_t I>
  static Ref construct(PyTypeObject* type, const Args& a) {
    return make_instance(type, variants[I], V(std::in_place_index<I>, detail::record_from_args<Alt<I>>(a)));
  }

  template <std::size_t I>
  static constexpr ClassDef variant_def() {
    using N = detail::RecordNames<Alt<I>>;
    ClassDef d{};
    d.name = Alt<I>::record_name.data();
    d.doc = RecordDecl<Alt<I>, "">::doc.data();
    d.params = std::span<const Param>(N::params.data(), N::n);
    d.construct = &construct<I>;
    d.union_base = base_ptr();
    d.fields = std::span<const char* const>(N::names.data(), N::n);
    d.tuple_fields = N::tuple;
    d.field = &field<I>;
    if (!N::tuple) d.repr = &named_variant_repr;
    return d;
  }

  static constexpr ValueHooks hooks() {
    if constexpr (Spec.value.size != 0) {
      return Spec.value;  // the union's own hooks: no generated stream needed
    } else {
      ValueHooks h = value_hooks<V>();
      if constexpr ((Spec.flags & kHashable) != 0) h = hashable_value_hooks<V>();
      if constexpr (detail::VariantTraits<V>::holds_references) {
        h.traverse = &detail::union_traverse<V>;
        h.clear = &detail::union_clear<V>;
      }
      return h;
    }
  }

  static constexpr ClassDef* base_ptr() {
    if constexpr (Storage == nullptr)
      return &own_base;
    else
      return Storage;
  }

  static constexpr ClassDef base_def() {
    ClassDef d = Spec;
    d.value = hooks();
    d.flags |= kSubclassable;
    if (d.repr == nullptr) d.repr = &tuple_variant_repr;
    d.variants = std::span<ClassDef* const>(pointers.data(), size);
    return d;
  }

  static constexpr std::array<ClassDef, size> variant_defs() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<ClassDef, size>{variant_def<I>()...};
    }(std::make_index_sequence<size>{});
  }

  static constinit inline std::array<ClassDef, size> variants = variant_defs();
  static constexpr std::array<ClassDef*, size> pointers = [] {
    std::array<ClassDef*, size> out{};
    for (std::size_t i = 0; i < size; ++i) out[i] = &variants[i];
    return out;
  }();
  static constinit inline ClassDef own_base = Storage == nullptr ? base_def() : ClassDef{};
  static constexpr ClassDef& base = Storage == nullptr ? own_base : *Storage;
};

// ---------------------------------------------------------------- enumerations

template <NamedEnum E>
struct EnumNames {
  static constexpr auto names = enum_names(E{});
  // The names of an enum_names table are string literals, so NUL-terminated.
  static constexpr std::array<const char*, names.size()> members = [] {
    std::array<const char*, names.size()> out{};
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = names[i].data();
    return out;
  }();
};

// A field-less enumeration class with E's enumerators as members.
template <NamedEnum E>
constexpr ClassDef enum_class(ClassDef d) {
  d.members = std::span<const char* const>(EnumNames<E>::members.data(), EnumNames<E>::members.size());
  return d;
}

}  // namespace vesk::py
