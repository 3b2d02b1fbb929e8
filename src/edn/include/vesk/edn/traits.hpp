#pragma once
// Conversions between Edn values and typed values.
//
// A type T joins by specialising FromEdn<T> with
//   static std::expected<T, DeError> from_edn(const Edn&);
// (optionally also `from_edn_str(std::string_view)`) and ToEdn<T> with
//   static Edn to_edn(const T&);
// A missing specialisation is a compile error. Conversions here report their
// errors with an empty path.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/reader.hpp"

namespace vesk::edn {

template <class T>
struct FromEdn;  // no conversion unless specialised
template <class T>
struct ToEdn;

template <class T>
std::expected<T, DeError> from_edn(const Edn& v) {
  return FromEdn<T>::from_edn(v);
}

template <class T>
Edn to_edn(const T& v) {
  return ToEdn<T>::to_edn(v);
}

// A whole text read as T: the type's own text reader when it has one,
// otherwise read_string and from_edn.
template <class T>
std::expected<T, EdnError> from_edn_str(std::string_view text) {
  if constexpr (requires { FromEdn<T>::from_edn_str(text); }) {
    return FromEdn<T>::from_edn_str(text);
  } else {
    auto v = read_string(text);
    if (!v) return std::unexpected(std::move(v.error()));
    auto r = FromEdn<T>::from_edn(*v);
    if (!r) return std::unexpected(EdnError(std::move(r.error())));
    return std::move(*r);
  }
}

template <>
struct FromEdn<Edn> {
  static std::expected<Edn, DeError> from_edn(const Edn& v) { return v; }
};

// Unsigned 32-bit integers: an Integer from 0 to 4294967295.
template <>
struct FromEdn<std::uint32_t> {
  static std::expected<std::uint32_t, DeError> from_edn(const Edn& v);
};

// Counts: an Integer from 0 to 9223372036854775807.
template <>
struct FromEdn<std::size_t> {
  static std::expected<std::size_t, DeError> from_edn(const Edn& v);
};

// Sequences: a List or a Vector, converted element by element; the first
// element error is returned unchanged.
template <class T>
struct FromEdn<std::vector<T>> {
  static std::expected<std::vector<T>, DeError> from_edn(const Edn& v) {
    const auto* items = v.sequence();
    if (!items) return std::unexpected(DeError(DeError::TypeMismatch{"vector", v.kind_name(), {}}));
    std::vector<T> out;
    out.reserve(items->size());
    for (const auto& e : *items) {
      auto r = FromEdn<T>::from_edn(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// Counts become Integers. A count above 9223372036854775807 cannot be written
// and stops the call with "usize value {} exceeds i64::MAX"; try_to_edn
// returns that as SerError::Custom instead.
template <>
struct ToEdn<std::size_t> {
  static Edn to_edn(std::size_t n);
  static std::expected<Edn, SerError> try_to_edn(std::size_t n);
};

}  // namespace vesk::edn
