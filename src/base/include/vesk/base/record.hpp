#pragma once
// Records and enumerations that describe themselves once.
//
// A record lists its fields once: a name, the field names, and `tie()` giving
// the fields in the same order; the VESK_RECORD macro below writes all three
// from the member names. Debug text, the hash stream and (where a
// defaulted <=> cannot be used) the order are derived from that list, so a
// field added to the record cannot be forgotten by one of them; the Python
// layer derives properties and repr from the same list.
//
//   struct UnpairedElectrons {
//     std::int64_t count = 0;
//     std::int64_t multiplicity = 0;
//
//     VESK_RECORD(UnpairedElectrons, count, multiplicity)
//     friend auto operator<=>(const UnpairedElectrons&, const UnpairedElectrons&) = default;
//   };
//
// which is record_name = "UnpairedElectrons", fields() = {"count",
// "multiplicity"} and tie() = std::tie(count, multiplicity). Debug text
// `UnpairedElectrons { count: 1, multiplicity: 2 }`, or with VESK_TUPLE_RECORD
// the tuple form `SpinMultiplicity(2)`; hash stream: the fields in order. A
// class with private members declares the list in its public part.
//
// An enumeration names its enumerators in one constexpr table, found by
// argument-dependent lookup, whose size is checked against the last enumerator:
//
//   enum class Orientation : std::uint8_t { Proper, Improper };
//   constexpr auto enum_names(Orientation) { return std::to_array<std::string_view>({"Proper", "Improper"}); }
//   static_assert(enum_names(Orientation{}).size() == std::to_underlying(Orientation::Improper) + 1);
//
// `enum_name(e)` gives the name; the Debug text is the bare name.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace vesk {

enum class RecordStyle : std::uint8_t { Braces, Tuple };

template <class T>
concept Record = requires(const T& r) {
  { T::record_name } -> std::convertible_to<std::string_view>;
  T::fields();
  r.tie();
};

namespace detail {

// The number of comma-separated names in a macro's stringified argument list.
constexpr std::size_t count_fields(std::string_view list) {
  if (list.empty()) return 0;
  std::size_t n = 1;
  for (char c : list) n += c == ',';
  return n;
}

// The names of "a, b_, c" without blanks, a member's trailing underscore dropped.
template <std::size_t N>
constexpr std::array<std::string_view, N> split_fields(std::string_view list) {
  std::array<std::string_view, N> out{};
  for (std::size_t k = 0; k < N; ++k) {
    const std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '_')) name.remove_suffix(1);
    out[k] = name;
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return out;
}

template <class T>
constexpr RecordStyle record_style() {
  if constexpr (requires { T::record_style; })
    return T::record_style;
  else
    return RecordStyle::Braces;
}

template <class T>
constexpr std::size_t record_size() {
  constexpr std::size_t n = T::fields().size();
  static_assert(n == std::tuple_size_v<decltype(std::declval<const T&>().tie())>,
                "a record names each of its fields once, in the order of tie()");
  return n;
}

}  // namespace detail

// Calls f(name, value) for each field of a record, in order.
template <Record T, class F>
void for_each_field(const T& r, F&& f) {
  constexpr auto names = T::fields();
  const auto values = r.tie();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(names[I], std::get<I>(values)), ...);
  }(std::make_index_sequence<detail::record_size<T>()>{});
}

template <Record T>
void debug_fmt(DebugOut& out, const T& r) {
  if constexpr (detail::record_style<T>() == RecordStyle::Tuple) {
    auto t = out.tuple(T::record_name);
    for_each_field(r, [&t](std::string_view, const auto& v) { t.item(v); });
    t.finish();
  } else {
    auto rec = out.record(T::record_name);
    for_each_field(r, [&rec](std::string_view name, const auto& v) { rec.field(name, v); });
    rec.finish();
  }
}

template <Record T>
void hash_feed(Hasher& h, const T& r) {
  for_each_field(r, [&h](std::string_view, const auto& v) { h.value(v); });
}

// The order of two records field by field, for records that cannot default <=>.
template <Record T>
auto record_order(const T& a, const T& b) {
  return a.tie() <=> b.tie();
}

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) { enum_names(e); };

// The name of an enumerator; "?" for a value outside the enumeration.
template <NamedEnum E>
constexpr std::string_view enum_name(E e) {
  constexpr auto names = enum_names(E{});
  const auto i = static_cast<std::size_t>(std::to_underlying(e));
  return i < names.size() ? names[i] : std::string_view("?");
}

template <NamedEnum E>
void debug_fmt(DebugOut& out, E e) {
  out.raw(enum_name(e));
}

}  // namespace vesk

// Declares a record's field list inside its definition, from the member names
// in order: VESK_RECORD(UnpairedElectrons, count, multiplicity) gives
// record_name, fields() {"count", "multiplicity"} and tie(). A private member's
// trailing underscore is not part of its field name (mass_number_ → "mass_number").
#define VESK_RECORD(Name, ...)                                                                     \
  static constexpr std::string_view record_name = #Name;                                           \
  static constexpr auto fields() {                                                                 \
    return ::vesk::detail::split_fields<::vesk::detail::count_fields(#__VA_ARGS__)>(#__VA_ARGS__); \
  }                                                                                                \
  auto tie() const { return std::tie(__VA_ARGS__); }

// The same with the record name given as a constant expression, for a record
// template whose name depends on its parameters:
// VESK_NAMED_RECORD(Names<Tag>::form, electrons, charge).
#define VESK_NAMED_RECORD(name, ...)                                                               \
  static constexpr std::string_view record_name = name;                                            \
  static constexpr auto fields() {                                                                 \
    return ::vesk::detail::split_fields<::vesk::detail::count_fields(#__VA_ARGS__)>(#__VA_ARGS__); \
  }                                                                                                \
  auto tie() const { return std::tie(__VA_ARGS__); }

// The same for a record whose Debug text is the tuple form: Name(a, b).
#define VESK_TUPLE_RECORD(Name, ...)                                              \
  static constexpr ::vesk::RecordStyle record_style = ::vesk::RecordStyle::Tuple; \
  VESK_RECORD(Name, __VA_ARGS__)
