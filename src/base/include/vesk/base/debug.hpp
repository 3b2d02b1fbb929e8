#pragma once
// Structural Debug text.
//
// One formatter renders every native value the same way, so that error messages
// that embed values come out identical wherever they are built:
//   ids        AtomId(3)
//   records    LeftIdOutOfRange { id: NodeId(5), count: 3 }
//   tuples     Some(AtomId(1)), Lit(3), (1, 2)
//   lists      [AtomId(1), AtomId(2)]
//   unit       Undetermined
//   strings    "a\"b"   (escaped)
//   integers   decimal, 8-bit ones included; bool as true/false
//
// A type joins in with a member `void debug_fmt(DebugOut&) const` or a free
// function `debug_fmt(DebugOut&, const T&)` found by argument-dependent lookup.
// Standard types (integers, floats, strings, optional, variant, pair, tuple,
// ranges, maps) are handled here.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace vesk {

class DebugOut;

template <class T>
concept HasMemberDebug = requires(const T& v, DebugOut& out) { v.debug_fmt(out); };
template <class T>
concept HasFreeDebug = requires(const T& v, DebugOut& out) { debug_fmt(out, v); };

class DebugOut {
 public:
  explicit DebugOut(std::string& buffer) : buf_(buffer) {}

  std::string& buffer() { return buf_; }
  void raw(std::string_view text) { buf_.append(text); }

  void value(bool v) { raw(v ? "true" : "false"); }
  void value(char32_t c);  // a character: 'a'
  void value(double v);    // shortest round-trip, "1.0", "1e-7", "NaN", "inf"
  void value(std::string_view s);  // quoted and escaped
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(const char* s) { value(std::string_view(s)); }
  void value(std::monostate) { raw("()"); }
  void value(std::nullopt_t) { raw("None"); }
  void signed_integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);

  template <class T>
  void value(const T& v);

  class Record;
  class Tuple;
  class List;
  // `Name { a: 1, b: 2 }`; with no fields just `Name`.
  Record record(std::string_view name);
  // `Name(1, 2)`; an empty name gives `(1, 2)`.
  Tuple tuple(std::string_view name = {});
  // `[1, 2]`
  List list();

 private:
  std::string& buf_;
};

class DebugOut::Record {
 public:
  Record(DebugOut& out, std::string_view name) : out_(out) { out_.raw(name); }
  template <class T>
  Record& field(std::string_view name, const T& v) {
    out_.raw(first_ ? " { " : ", ");
    first_ = false;
    out_.raw(name);
    out_.raw(": ");
    out_.value(v);
    return *this;
  }
  void finish() {
    if (!first_) out_.raw(" }");
  }

 private:
  DebugOut& out_;
  bool first_ = true;
};

class DebugOut::Tuple {
 public:
  Tuple(DebugOut& out, std::string_view name) : out_(out), anonymous_(name.empty()) {
    out_.raw(name);
    out_.raw("(");
  }
  template <class T>
  Tuple& item(const T& v) {
    if (count_++) out_.raw(", ");
    out_.value(v);
    return *this;
  }
  void finish() { out_.raw(anonymous_ && count_ == 1 ? ",)" : ")"); }

 private:
  DebugOut& out_;
  bool anonymous_;
  int count_ = 0;
};

class DebugOut::List {
 public:
  explicit List(DebugOut& out) : out_(out) { out_.raw("["); }
  template <class T>
  List& item(const T& v) {
    if (count_++) out_.raw(", ");
    out_.value(v);
    return *this;
  }
  void finish() { out_.raw("]"); }

 private:
  DebugOut& out_;
  std::size_t count_ = 0;
};

inline DebugOut::Record DebugOut::record(std::string_view name) { return Record(*this, name); }
inline DebugOut::Tuple DebugOut::tuple(std::string_view name) { return Tuple(*this, name); }
inline DebugOut::List DebugOut::list() { return List(*this); }

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_variant = false;
template <class... T>
inline constexpr bool is_variant<std::variant<T...>> = true;
template <class T>
inline constexpr bool is_tuple_like = false;
template <class A, class B>
inline constexpr bool is_tuple_like<std::pair<A, B>> = true;
template <class... T>
inline constexpr bool is_tuple_like<std::tuple<T...>> = true;
template <class T>
inline constexpr bool is_map = false;
template <class K, class V, class C, class A>
inline constexpr bool is_map<std::map<K, V, C, A>> = true;
}  // namespace detail

template <class T>
void DebugOut::value(const T& v) {
  if constexpr (HasMemberDebug<T>) {
    v.debug_fmt(*this);
  } else if constexpr (HasFreeDebug<T>) {
    debug_fmt(*this, v);
  } else if constexpr (std::same_as<T, bool>) {
    value(static_cast<bool>(v));
  } else if constexpr (std::signed_integral<T>) {
    signed_integer(v);
  } else if constexpr (std::unsigned_integral<T>) {
    unsigned_integer(v);
  } else if constexpr (std::floating_point<T>) {
    value(static_cast<double>(v));
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(HasFreeDebug<T>, "an enumeration needs debug_fmt");
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    value(std::string_view(v));
  } else if constexpr (detail::is_optional<T>) {
    if (v)
      tuple("Some").item(*v).finish();
    else
      raw("None");
  } else if constexpr (detail::is_variant<T>) {
    std::visit([this](const auto& alt) { value(alt); }, v);
  } else if constexpr (detail::is_tuple_like<T>) {
    auto t = tuple();
    std::apply([&t](const auto&... items) { (t.item(items), ...); }, v);
    t.finish();
  } else if constexpr (detail::is_map<T>) {
    raw("{");
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) raw(", ");
      first = false;
      value(k);
      raw(": ");
      value(val);
    }
    raw("}");
  } else if constexpr (std::ranges::input_range<T>) {
    auto l = list();
    for (const auto& item : v) l.item(item);
    l.finish();
  } else {
    static_assert(sizeof(T) == 0, "no Debug form for this type");
  }
}

// The Debug text of a value.
template <class T>
std::string debug(const T& v) {
  std::string s;
  DebugOut out(s);
  out.value(v);
  return s;
}

}  // namespace vesk
