#pragma once
// Structural Debug text.
//
// One formatter renders every native value the same way, so that error messages
// that embed values come out identical wherever they are built:
//   ids        AtomId(3)
//   records    LeftIdOutOfRange { id: NodeId(5), count: 3 }
//   tuples     Some(AtomId(1)), Lit(3), (1, 2), (1,)
//   lists      [AtomId(1), AtomId(2)]
//   sets       {1, 2}      maps  {1: "a", 2: "b"}
//   unit       Undetermined
//   strings    "a\"b"   (escaped); characters 'a'
//   integers   decimal, 8-bit ones included; bool as true/false
//   floats     1.0, 0.1, 1e-7, 1e16, NaN, inf
//
// A type joins in with a member `void debug_fmt(DebugOut&) const` or a free
// function `debug_fmt(DebugOut&, const T&)` found by argument-dependent lookup.
// Standard types (integers, floats, strings, optional, variant, pair, tuple,
// sets, maps and other iterable containers) are handled here.

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/base/traits.hpp"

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
  void value(char32_t c);          // a character: 'a'
  void value(double v);            // shortest round-trip, "1.0", "1e-7", "NaN", "inf"
  void value(float v);             // the same, shortest for a float: 0.1f is "0.1"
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
  // `Name(1, 2)`; with no items just `Name`. An empty name gives `(1, 2)`,
  // `(1,)` for one item and `()` for none.
  Tuple tuple(std::string_view name = {});
  // `[1, 2]`
  List list();
  // `{1, 2}`: an ordered set's members.
  List set();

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
  Tuple(DebugOut& out, std::string_view name) : out_(out), anonymous_(name.empty()) { out_.raw(name); }
  template <class T>
  Tuple& item(const T& v) {
    out_.raw(count_++ ? ", " : "(");
    out_.value(v);
    return *this;
  }
  void finish() {
    if (count_ == 0)
      out_.raw(anonymous_ ? "()" : "");
    else
      out_.raw(anonymous_ && count_ == 1 ? ",)" : ")");
  }

 private:
  DebugOut& out_;
  bool anonymous_;
  int count_ = 0;
};

class DebugOut::List {
 public:
  explicit List(DebugOut& out, char open = '[', char close = ']') : out_(out), close_(close) { out_.buffer() += open; }
  template <class T>
  List& item(const T& v) {
    if (count_++) out_.raw(", ");
    out_.value(v);
    return *this;
  }
  void finish() { out_.buffer() += close_; }

 private:
  DebugOut& out_;
  char close_;
  std::size_t count_ = 0;
};

inline DebugOut::Record DebugOut::record(std::string_view name) { return Record(*this, name); }
inline DebugOut::Tuple DebugOut::tuple(std::string_view name) { return Tuple(*this, name); }
inline DebugOut::List DebugOut::list() { return List(*this); }
inline DebugOut::List DebugOut::set() { return List(*this, '{', '}'); }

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
  } else if constexpr (std::same_as<T, float>) {
    value(static_cast<float>(v));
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
    std::visit([this](const auto& alt) { this->value(alt); }, v);
  } else if constexpr (detail::is_tuple_like<T>) {
    auto t = tuple();
    std::apply([&t](const auto&... items) { (t.item(items), ...); }, v);
    t.finish();
  } else if constexpr (detail::MapLike<T>) {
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
  } else if constexpr (detail::SetLike<T>) {
    auto l = set();
    for (const auto& item : v) l.item(item);
    l.finish();
  } else if constexpr (detail::Iterable<T>) {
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
