#pragma once
// Type traits shared by the Debug formatter and the structural hasher. Range
// access comes from <string_view> (std::begin, std::end, std::size), so this
// header stays cheap to include: it avoids <ranges> and the containers.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace vesk::detail {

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

// Anything a range-for can walk.
template <class T>
concept Iterable = requires(const T& v) {
  std::begin(v);
  std::end(v);
};
template <class T>
concept SizedIterable = Iterable<T> && requires(const T& v) {
  { std::size(v) } -> std::convertible_to<std::size_t>;
};
// Associative containers: sets have a key type, maps a mapped type as well.
template <class T>
concept MapLike = Iterable<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};
template <class T>
concept SetLike = Iterable<T> && !MapLike<T> && requires { typename T::key_type; };

}  // namespace vesk::detail
