#pragma once
// Permutations of at most six points: the ligand rearrangements of one stereo site.
//
// A Permutation is a fixed-size value (six image slots and a degree, no heap
// storage). Slots at or above the degree hold their own index, so two
// permutations that act alike on the same degree are equal.
//
// Composition: a.compose(b) maps i to a[b[i]]: b acts first, then a.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chem/error.hpp"

namespace vesk::chem {

// The largest number of points of any permutation.
inline constexpr std::size_t MAX_DEGREE = 6;

namespace detail {
[[noreturn]] void stop_degree_too_large();
[[noreturn]] void stop_degree_mismatch(std::size_t left, std::size_t right);
constexpr void check_degree(std::size_t degree) {
  if (degree > MAX_DEGREE) [[unlikely]]
    stop_degree_too_large();
}
inline constexpr std::array<std::size_t, MAX_DEGREE + 1> kFactorials = {1, 1, 2, 6, 24, 120, 720};
}  // namespace detail

// Proper rotation or improper (mirror) operation; paired with a ligand
// permutation by the stereo forms.
enum class Orientation : std::uint8_t { Proper = 0, Improper = 1 };
constexpr auto enum_names(Orientation) { return std::to_array<std::string_view>({"Proper", "Improper"}); }
static_assert(enum_names(Orientation{}).size() == std::to_underlying(Orientation::Improper) + 1);
inline void hash_feed(Hasher& h, Orientation o) { h.variant(static_cast<std::uint8_t>(o)); }

struct Permutation {
  std::array<std::uint32_t, MAX_DEGREE> image{0, 1, 2, 3, 4, 5};
  std::uint32_t degree = 0;

  // The identity of `degree` points (at most 6).
  static constexpr Permutation identity(std::size_t degree) {
    detail::check_degree(degree);
    Permutation p;
    p.degree = static_cast<std::uint32_t>(degree);
    return p;
  }

  // A permutation of degree = list length; a malformed list is an error value.
  static std::expected<Permutation, PermutationError> try_from(std::span<const std::size_t> image);
  static std::expected<Permutation, PermutationError> try_from(std::initializer_list<std::size_t> image) {
    return try_from(std::span<const std::size_t>(image.begin(), image.size()));
  }
  // As try_from for a list the caller has built itself: a malformed list stops the call.
  static Permutation from_image(std::span<const std::size_t> image);
  static Permutation from_image(std::initializer_list<std::size_t> image) {
    return from_image(std::span<const std::size_t>(image.begin(), image.size()));
  }

  // Each cycle sends every point to the next one and the last to the first.
  // Points in no cycle stay fixed; one-point and empty cycles change nothing.
  static std::expected<Permutation, PermutationError> from_cycles(std::size_t degree,
                                                                  std::span<const std::vector<std::size_t>> cycles);
  static std::expected<Permutation, PermutationError> from_cycles(
      std::size_t degree, std::initializer_list<std::vector<std::size_t>> cycles) {
    return from_cycles(degree, std::span<const std::vector<std::size_t>>(cycles.begin(), cycles.size()));
  }

  // The permutation at `rank` in the lexicographic order of image lists of
  // `degree` points (rank 0 the identity, rank degree! - 1 the reversal).
  static Permutation unrank(std::size_t degree, std::size_t rank);
  // The inverse of unrank: the position of this permutation among those of its degree.
  std::size_t rank() const {
    std::size_t r = 0;
    for (std::uint32_t i = 0; i < degree; ++i) {
      std::size_t smaller_later = 0;
      for (std::uint32_t j = i + 1; j < degree; ++j) smaller_later += image[j] < image[i];
      r += smaller_later * detail::kFactorials[degree - 1 - i];
    }
    return r;
  }

  // The image of point i; i at or above the degree stops the call.
  std::size_t apply(std::size_t i) const {
    if (i >= degree) [[unlikely]]
      stop("apply index out of range");
    return image[i];
  }

  // i -> self[other[i]]: `other` acts first. Degrees must agree.
  Permutation compose(const Permutation& other) const {
    if (degree != other.degree) [[unlikely]]
      detail::stop_degree_mismatch(degree, other.degree);
    Permutation p;
    p.degree = degree;
    for (std::uint32_t i = 0; i < degree; ++i) p.image[i] = image[other.image[i]];
    return p;
  }

  Permutation inverse() const {
    Permutation p;
    p.degree = degree;
    for (std::uint32_t i = 0; i < degree; ++i) p.image[image[i]] = i;
    return p;
  }

  bool is_identity() const { return *this == identity(degree); }

  // The non-trivial cycles, ordered by their least point, each starting with it.
  std::vector<std::vector<std::size_t>> cycles() const;

  // Cycle notation: "(0,1,2)(3,4)", the identity "()".
  std::string to_string() const;

  // result[i] = items[image[i]]; items must have `degree` entries.
  template <std::ranges::random_access_range R>
    requires std::ranges::sized_range<R>
  auto act(const R& items) const {
    using T = std::ranges::range_value_t<R>;
    if (std::ranges::size(items) != degree) [[unlikely]]
      stop("act slice length must equal degree");
    std::vector<T> out;
    out.reserve(degree);
    for (std::uint32_t i = 0; i < degree; ++i) out.push_back(std::ranges::begin(items)[image[i]]);
    return out;
  }

  // The permutation p with to[i] = from[p[i]] for every i, when the items of
  // `from` are pairwise distinct and `to` rearranges them; otherwise none.
  template <std::ranges::random_access_range A, std::ranges::random_access_range B>
    requires std::ranges::sized_range<A> && std::ranges::sized_range<B>
  static std::optional<Permutation> between(const A& from, const B& to) {
    const std::size_t n = std::ranges::size(from);
    if (n != std::ranges::size(to)) return std::nullopt;
    detail::check_degree(n);
    auto f = std::ranges::begin(from);
    auto t = std::ranges::begin(to);
    std::array<bool, MAX_DEGREE> used{};
    Permutation p;
    p.degree = static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t j = 0;
      while (j < n && !(f[j] == t[i])) ++j;
      if (j == n || used[j]) return std::nullopt;
      used[j] = true;
      p.image[i] = static_cast<std::uint32_t>(j);
    }
    return p;
  }

  // Every permutation p with to[i] = from[p[i]], also when items repeat, in
  // ascending order of image lists; empty when `to` does not rearrange `from`.
  template <std::ranges::random_access_range A, std::ranges::random_access_range B>
    requires std::ranges::sized_range<A> && std::ranges::sized_range<B>
  static std::vector<Permutation> between_all(const A& from, const B& to) {
    const std::size_t n = std::ranges::size(from);
    std::vector<Permutation> out;
    if (n != std::ranges::size(to)) return out;
    detail::check_degree(n);
    // equal[i] has bit j set when to[i] == from[j].
    std::array<std::uint8_t, MAX_DEGREE> equal{};
    auto f = std::ranges::begin(from);
    auto t = std::ranges::begin(to);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        if (f[j] == t[i]) equal[i] = static_cast<std::uint8_t>(equal[i] | (1u << j));
    between_all_search(equal, n, out);
    return out;
  }

  friend constexpr bool operator==(const Permutation&, const Permutation&) = default;
  friend constexpr std::strong_ordering operator<=>(const Permutation&, const Permutation&) = default;

  void debug_fmt(DebugOut& out) const;
  void hash_feed(Hasher& h) const;

 private:
  static void between_all_search(const std::array<std::uint8_t, MAX_DEGREE>& equal, std::size_t n,
                                 std::vector<Permutation>& out);
};

static_assert(sizeof(Permutation) == 28);

}  // namespace vesk::chem

template <>
struct std::hash<vesk::chem::Permutation> {
  std::size_t operator()(const vesk::chem::Permutation& p) const noexcept {
    std::size_t code = p.degree;
    for (std::uint32_t v : p.image) code = code * 8 + v;
    return code * 0x9E3779B97F4A7C15ULL;
  }
};

// Display: cycle notation.
template <>
struct fmt::formatter<vesk::chem::Permutation> : fmt::formatter<fmt::string_view> {
  template <class FormatContext>
  auto format(const vesk::chem::Permutation& p, FormatContext& ctx) const {
    const std::string s = p.to_string();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(s.data(), s.size()), ctx);
  }
};
