/*
 * Builds permutations from an image list, from cycles or from a rank, and turns them back into
 * cycles, text and hash input. `image[i]` is the point that i is sent to, and only the first
 * `degree` slots carry the mapping. The checked builders refuse input that would send two points
 * to one. The cycle walk behind `cycles` and `to_string` depends on that: it returns to its
 * starting point only if the mapping is one to one.
 */
#include "vesk/chem/permutation.hpp"

#include <fmt/format.h>

namespace vesk::chem {

namespace detail {
void stop_degree_too_large() { stop("assertion failed: degree <= MAX_DEGREE"); }
void stop_degree_mismatch(std::size_t left, std::size_t right) {
  stopf("assertion `left == right` failed\n  left: {}\n right: {}", left, right);
}
}  // namespace detail

// The length is tested first because `seen` has only MAX_DEGREE slots, and each value is tested
// against n before it indexes `seen`. With n values, all below n and none repeated, every point
// must occur, so no search for gaps is needed. {0, 2, 2} fails at the second 2.
std::expected<Permutation, PermutationError> Permutation::try_from(std::span<const std::size_t> list) {
  const std::size_t n = list.size();
  if (n > MAX_DEGREE) return std::unexpected(PermutationError{PermutationError::ImageTooLong{n, MAX_DEGREE}});
  std::array<bool, MAX_DEGREE> seen{};
  Permutation p;
  p.degree = static_cast<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t v = list[i];
    if (v >= n) return std::unexpected(PermutationError{PermutationError::ImageValueOutOfRange{i, v, n}});
    if (seen[v]) return std::unexpected(PermutationError{PermutationError::DuplicateImageValue{v}});
    seen[v] = true;
    p.image[i] = static_cast<std::uint32_t>(v);
  }
  return p;
}

Permutation Permutation::from_image(std::span<const std::size_t> list) {
  auto p = try_from(list);
  if (!p) stopf("invalid permutation image: {}", vesk::debug(p.error()));
  return *p;
}

std::expected<Permutation, PermutationError> Permutation::from_cycles(
    std::size_t degree, std::span<const std::vector<std::size_t>> cycles) {
  detail::check_degree(degree);
  // Shared by all the cycles, so a point repeated in another cycle is refused just like one
  // repeated within its own.
  std::array<bool, MAX_DEGREE> seen{};
  for (std::size_t c = 0; c < cycles.size(); ++c) {
    for (std::size_t j = 0; j < cycles[c].size(); ++j) {
      const std::size_t point = cycles[c][j];
      if (point >= degree)
        return std::unexpected(PermutationError{PermutationError::CyclePointOutOfRange{c, j, point, degree}});
      if (seen[point]) return std::unexpected(PermutationError{PermutationError::DuplicateCyclePoint{point}});
      seen[point] = true;
    }
  }
  // Points named in no cycle stay fixed because the identity is the starting value.
  Permutation p = identity(degree);
  for (const auto& cycle : cycles) {
    const std::size_t m = cycle.size();
    // Each point goes to its successor and the last wraps to the first: {0, 2, 1} sets image[0] =
    // 2, image[2] = 1, image[1] = 0. An empty cycle never enters the loop, so `% m` never sees
    // zero.
    for (std::size_t j = 0; j < m; ++j) p.image[cycle[j]] = static_cast<std::uint32_t>(cycle[(j + 1) % m]);
  }
  return p;
}

// Reads the rank as factorial-base digits, each picking from the points still free, which gives
// lexicographic order. Degree 3, rank 3: f = 2 gives digit 1, so point 1, rank 1 left; f = 1 gives
// digit 1 of {0, 2}, so point 2; then 0. The image is {1, 2, 0}.
Permutation Permutation::unrank(std::size_t degree, std::size_t rank) {
  detail::check_degree(degree);
  std::size_t f = detail::kFactorials[degree];
  if (rank >= f) stop("rank out of range");
  std::array<std::uint32_t, MAX_DEGREE> free{0, 1, 2, 3, 4, 5};
  std::size_t free_count = degree;
  Permutation p;
  p.degree = static_cast<std::uint32_t>(degree);
  for (std::size_t j = degree; j >= 1; --j) {
    f /= j;
    const std::size_t e = rank / f;
    p.image[degree - j] = free[e];
    // Closing the gap keeps the free points ascending, which the lexicographic order depends on.
    for (std::size_t k = e; k + 1 < free_count; ++k) free[k] = free[k + 1];
    --free_count;
    rank -= e * f;
  }
  return p;
}

namespace {

// Walks the non-trivial cycles of `p` in order of their least point: `open`
// at the start of each cycle, `point` for each of its points starting with the
// least, `close` at its end. No allocation of its own.
template <class Open, class Point, class Close>
void walk_cycles(const Permutation& p, Open open, Point point, Close close) {
  std::array<bool, MAX_DEGREE> visited{};
  for (std::uint32_t i = 0; i < p.degree; ++i) {
    if (visited[i] || p.image[i] == i) {
      visited[i] = true;
      continue;
    }
    open();
    for (std::uint32_t k = i; !visited[k]; k = p.image[k]) {
      visited[k] = true;
      point(k);
    }
    close();
  }
}

}  // namespace

std::vector<std::vector<std::size_t>> Permutation::cycles() const {
  std::vector<std::vector<std::size_t>> out;
  walk_cycles(
      *this, [&] { out.emplace_back(); }, [&](std::uint32_t k) { out.back().push_back(k); }, [] {});
  return out;
}

// A point is written as one character, which works for points below 10. Fixed points are left out,
// so {1, 0, 2} gives "(0,1)" and an identity gives "()".
std::string Permutation::to_string() const {
  std::string s;
  bool first = true;
  walk_cycles(
      *this,
      [&] {
        s.push_back('(');
        first = true;
      },
      [&](std::uint32_t k) {
        if (!first) s.push_back(',');
        first = false;
        s.push_back(static_cast<char>('0' + k));
      },
      [&] { s.push_back(')'); });
  if (s.empty()) s = "()";
  return s;
}

void Permutation::debug_fmt(DebugOut& out) const {
  out.record("Permutation").field("image", image).field("degree", degree).finish();
}

void Permutation::hash_feed(Hasher& h) const {
  // The whole array is fed, so slots at or past `degree` also affect the hash.
  h.length(MAX_DEGREE);
  for (std::uint32_t v : image) h.u32(v);
  h.u32(degree);
}

// Bit j of equal[i] says that position i may take position j. Every one-to-one choice is appended
// to `out`, in lexicographic order; for n = 0 that is the single empty permutation.
void Permutation::between_all_search(const std::array<std::uint8_t, MAX_DEGREE>& equal, std::size_t n,
                                     std::vector<Permutation>& out) {
  // Depth-first over positions of `to` with an explicit stack: next[i] is the
  // next candidate position of `from` to try at depth i.
  Permutation p;
  p.degree = static_cast<std::uint32_t>(n);
  if (n == 0) {
    out.push_back(p);
    return;
  }
  std::array<std::uint32_t, MAX_DEGREE> next{};
  std::uint8_t taken = 0;
  std::size_t depth = 0;
  next[0] = 0;
  for (;;) {
    // Find the next candidate at this depth.
    std::uint32_t j = next[depth];
    while (j < n && (!((equal[depth] >> j) & 1u) || ((taken >> j) & 1u))) ++j;
    if (j == n) {
      // Exhausted: backtrack.
      if (depth == 0) return;
      --depth;
      // Frees the position chosen at the depth being returned to, so that later choices may use
      // it.
      taken = static_cast<std::uint8_t>(taken & ~(1u << p.image[depth]));
      continue;
    }
    p.image[depth] = j;
    next[depth] = j + 1;
    if (depth + 1 == n) {
      out.push_back(p);
      // The last depth never marks its choice in `taken`, so there is nothing to undo here.
      continue;  // try the next candidate at the same depth
    }
    taken = static_cast<std::uint8_t>(taken | (1u << j));
    ++depth;
    next[depth] = 0;
  }
}

}  // namespace vesk::chem
