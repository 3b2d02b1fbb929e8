/*
 * Builds permutation groups and numbers the cosets of a subgroup R in a parent P. The constructors
 * keep group elements in ascending order, which contains() needs for its binary search. A coset Rg
 * is identified by its least element, found by coset_rep, while the order of representatives()
 * fixes the coset numbers. CosetSpace::new_ validates these, tabulates a number for each
 * permutation rank, and only then classifies chirality, because that step looks cosets up through
 * index().
 */
#include "vesk/chem/group.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <fmt/format.h>

namespace vesk::chem {

namespace {

std::vector<Permutation> all_of_degree(std::size_t n) {
  // Must come first: n indexes kFactorials below.
  detail::check_degree(n);
  std::vector<Permutation> out;
  out.reserve(detail::kFactorials[n]);
  for (std::size_t r = 0; r < detail::kFactorials[n]; ++r) out.push_back(Permutation::unrank(n, r));
  return out;
}

// Parity from the inversion count: {1, 0, 2, 3} has one inversion and is odd, {1, 0, 3, 2} has two
// and is even.
bool is_even(const Permutation& p) {
  std::size_t inversions = 0;
  for (std::uint32_t i = 0; i < p.degree; ++i)
    for (std::uint32_t j = i + 1; j < p.degree; ++j) inversions += p.image[i] > p.image[j];
  return inversions % 2 == 0;
}

}  // namespace

PermutationGroup PermutationGroup::symmetric(std::size_t n) {
  // Rank order is already ascending.
  return PermutationGroup{all_of_degree(n), n};
}

PermutationGroup PermutationGroup::alternating(std::size_t n) {
  auto all = all_of_degree(n);
  // erase_if keeps the relative order, so the survivors are still ascending.
  std::erase_if(all, [](const Permutation& p) { return !is_even(p); });
  return PermutationGroup{std::move(all), n};
}

// For n = 4 the image is {1, 2, 3, 0}.
std::vector<std::size_t> PermutationGroup::rotation(std::size_t n) {
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = (i + 1) % n;
  return out;
}

std::vector<std::size_t> PermutationGroup::reflection(std::size_t n) {
  std::vector<std::size_t> out(n);
  // The outer remainder keeps position 0 at 0 rather than n; n = 4 gives {0, 3, 2, 1}.
  for (std::size_t i = 0; i < n; ++i) out[i] = (n - i) % n;
  return out;
}

namespace detail {
void check_cyclic_degree(std::size_t n) {
  if (n == 0) stop("cyclic group degree must be positive");
  check_degree(n);
}
void check_dihedral_degree(std::size_t n) {
  if (n == 0) stop("dihedral group degree must be positive");
  check_degree(n);
}
}  // namespace detail

PermutationGroup PermutationGroup::cyclic(std::size_t n) {
  detail::check_cyclic_degree(n);
  const Permutation rot = Permutation::from_image(rotation(n));
  return generate(n, {rot});
}

// For n of 1 or 2 the reflection is the identity, so the result equals cyclic(n); from n = 3 on
// the group has 2n elements.
PermutationGroup PermutationGroup::dihedral(std::size_t n) {
  detail::check_dihedral_degree(n);
  const Permutation rot = Permutation::from_image(rotation(n));
  const Permutation ref = Permutation::from_image(reflection(n));
  return generate(n, {rot, ref});
}

// Computes the closure by walking from the identity and multiplying each element found by each
// generator. Inverses need not be supplied, because in a finite group they are powers of the
// generators. An empty generator list gives the trivial group.
PermutationGroup PermutationGroup::generate(std::size_t d, std::span<const Permutation> generators) {
  // Checked before any composition, since ranks index `seen`, which is sized for degree d.
  for (const auto& g : generators)
    if (g.degree != d) stop("generator degree must equal group degree");
  detail::check_degree(d);
  // Membership by rank: at most 720 permutations.
  std::vector<std::uint8_t> seen(detail::kFactorials[d], 0);
  std::vector<Permutation> elements;
  std::vector<Permutation> stack;
  const Permutation id = Permutation::identity(d);
  seen[id.rank()] = 1;
  elements.push_back(id);
  stack.push_back(id);
  while (!stack.empty()) {
    // A copy, because pop_back ends the lifetime of the stacked element.
    const Permutation e = stack.back();
    stack.pop_back();
    for (const auto& g : generators) {
      const Permutation p = g.compose(e);
      auto& s = seen[p.rank()];
      if (!s) {
        s = 1;
        elements.push_back(p);
        stack.push_back(p);
      }
    }
  }
  // The walk finds elements in no useful order; contains() needs them sorted.
  std::ranges::sort(elements);
  return PermutationGroup{std::move(elements), d};
}

bool PermutationGroup::contains(const Permutation& p) const {
  if (p.degree != degree) return false;
  return std::ranges::binary_search(elements, p);
}

void PermutationGroup::debug_fmt(DebugOut& out) const {
  out.record("PermutationGroup").field("elements", elements).field("degree", degree).finish();
}

// Returns the least element of the coset Rg. As R is a group, two permutations give the same
// result exactly when they share a coset. With a trivial R the result is g itself.
Permutation coset_rep(const PermutationGroup& r, const Permutation& g) {
  if (r.elements.empty()) stop("R contains the identity");
  Permutation best = r.elements.front().compose(g);
  for (std::size_t i = 1; i < r.elements.size(); ++i) {
    const Permutation c = r.elements[i].compose(g);
    if (c < best) best = c;
  }
  return best;
}

namespace {

// A row's index becomes its coset number, so reordering rows renumbers the cosets. The 20 rows
// match 120 permutations divided by 6 rotations.
struct TbpRow {
  std::size_t a, b;
  bool ascending;
};
// Axis points a and b receive 0 and 4; the three remaining positions, in
// ascending order, receive 1, 2, 3 (flag set) or 3, 2, 1 (flag clear).
constexpr TbpRow kTbpRows[20] = {
    {0, 4, true},  {0, 4, false}, {0, 3, true}, {0, 3, false}, {0, 2, true},  {0, 2, false}, {0, 1, true},
    {0, 1, false}, {1, 4, true},  {1, 3, true}, {1, 4, false}, {1, 3, false}, {1, 2, true},  {1, 2, false},
    {2, 4, true},  {2, 3, true},  {3, 4, true}, {3, 4, false}, {2, 3, false}, {2, 4, false},
};

// Row order is the numbering here too; 720 permutations divided by 24 rotations give the 30 rows.
struct OctRow {
  std::size_t a;
  std::size_t q[4];
};
// Position 0 receives 0 and position a receives 5; the other four positions
// among 1..5, in ascending order, receive q1..q4.
constexpr OctRow kOctRows[30] = {
    {5, {1, 2, 3, 4}}, {5, {4, 3, 2, 1}}, {4, {1, 2, 3, 4}}, {5, {2, 3, 1, 4}}, {4, {2, 3, 1, 4}}, {3, {1, 2, 3, 4}},
    {3, {2, 3, 1, 4}}, {5, {1, 3, 2, 4}}, {4, {1, 3, 2, 4}}, {5, {2, 4, 1, 3}}, {4, {2, 4, 1, 3}}, {3, {1, 3, 2, 4}},
    {3, {2, 4, 1, 3}}, {5, {2, 1, 3, 4}}, {4, {2, 1, 3, 4}}, {4, {4, 3, 2, 1}}, {3, {2, 1, 3, 4}}, {3, {4, 3, 2, 1}},
    {2, {1, 2, 3, 4}}, {2, {2, 3, 1, 4}}, {2, {1, 3, 2, 4}}, {2, {2, 4, 1, 3}}, {2, {2, 1, 3, 4}}, {2, {4, 3, 2, 1}},
    {1, {1, 2, 3, 4}}, {1, {2, 3, 1, 4}}, {1, {1, 3, 2, 4}}, {1, {2, 4, 1, 3}}, {1, {2, 1, 3, 4}}, {1, {4, 3, 2, 1}},
};

// One row of a numbering table: `fixed` places given values at given
// positions; the remaining positions, in ascending order, receive `rest`.
struct Placement {
  std::size_t position, value;
};
// Row {0, 3, true} of the bipyramid table fixes 0 at position 0 and 4 at position 3; positions 1,
// 2 and 4 then take 1, 2, 3, giving {0, 1, 2, 4, 3}. n must not exceed MAX_DEGREE, the size of the
// local arrays.
Permutation table_row(std::size_t n, std::initializer_list<Placement> fixed, std::span<const std::size_t> rest) {
  std::array<std::size_t, MAX_DEGREE> image{};
  std::array<bool, MAX_DEGREE> placed{};
  for (const auto& f : fixed) {
    check(f.position < n, "coset table row position out of bounds");
    image[f.position] = f.value;
    placed[f.position] = true;
  }
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < n; ++pos) {
    if (placed[pos]) continue;
    check(next < rest.size(), "coset table row is too short");
    image[pos] = rest[next++];
  }
  return Permutation::from_image(std::span<const std::size_t>(image.data(), n));
}

}  // namespace

std::vector<Permutation> trigonal_bipyramidal_reps() {
  static constexpr std::size_t kAscending[3] = {1, 2, 3};
  static constexpr std::size_t kDescending[3] = {3, 2, 1};
  std::vector<Permutation> out;
  out.reserve(std::size(kTbpRows));
  for (const auto& row : kTbpRows)
    out.push_back(
        table_row(5, {{row.a, 0}, {row.b, 4}}, row.ascending ? std::span(kAscending) : std::span(kDescending)));
  return out;
}

std::vector<Permutation> octahedral_reps() {
  std::vector<Permutation> out;
  out.reserve(std::size(kOctRows));
  for (const auto& row : kOctRows) out.push_back(table_row(6, {{0, 0}, {row.a, 5}}, row.q));
  return out;
}

std::vector<Permutation> representatives(Decomposition scheme, const PermutationGroup& p, const PermutationGroup& r) {
  switch (scheme) {
    case Decomposition::Generic: {
      std::vector<Permutation> reps;
      reps.reserve(p.elements.size());
      for (const auto& g : p.elements) reps.push_back(coset_rep(r, g));
      // unique drops only adjacent duplicates, so sorting must precede it. Each coset occurs once
      // per element of R, and the surviving ascending order becomes the numbering: 24 elements
      // over a subgroup of 12 leave 2.
      std::ranges::sort(reps);
      const auto tail = std::ranges::unique(reps);
      reps.erase(tail.begin(), tail.end());
      return reps;
    }
    // The geometry schemes return fixed lists without consulting p or r, so new_ has to check the
    // list against the groups. Here 24 / 8 = 3 cosets are expected.
    case Decomposition::SquarePlanar:
      return {Permutation::from_image({0, 1, 2, 3}), Permutation::from_image({1, 3, 0, 2}),
              Permutation::from_image({1, 2, 0, 3})};
    case Decomposition::TrigonalBipyramidal: return trigonal_bipyramidal_reps();
    case Decomposition::Octahedral: return octahedral_reps();
  }
  stop("unknown decomposition scheme");
}

CosetSpace CosetSpace::new_(PermutationGroup p, PermutationGroup r, Decomposition scheme,
                            const Permutation& involution) {
  for (const auto& e : r.elements)
    if (!p.contains(e)) stop("coset group R is not a subgroup of the parent P");
  CosetSpace space;
  space.representatives_ = chem::representatives(scheme, p, r);
  space.numbering_.reserve(space.representatives_.size());
  for (std::size_t k = 0; k < space.representatives_.size(); ++k) {
    // Keyed by the least element, so two representatives of one coset collide and emplace refuses
    // the second.
    const auto [it, inserted] =
        space.numbering_.emplace(coset_rep(r, space.representatives_[k]), static_cast<std::uint32_t>(k));
    if (!inserted) stop("decomposition assigns one coset two numbers");
  }
  // Lagrange's theorem gives the count, such as 120 / 6 = 20. The empty test avoids dividing by
  // zero.
  const std::size_t expected = r.elements.empty() ? 0 : p.elements.size() / r.elements.size();
  if (space.numbering_.size() != expected)
    stopf("assertion `left == right` failed: decomposition does not cover every coset\n  left: {}\n right: {}",
          space.numbering_.size(), expected);

  // Tabulate index() over every permutation of the degree: the number of the
  // coset whose least element is coset_rep(R, g), if that coset is numbered.
  const std::size_t d = r.degree;
  detail::check_degree(d);
  const std::size_t total = detail::kFactorials[d];
  // Permutations in unnumbered cosets keep kAbsent. With a parent of 8 elements at degree 4, the
  // other 16 of the 24 ranks can stay absent.
  space.by_rank_.assign(total, kAbsent);
  space.in_parent_.assign(total, 0);
  // The degree test matters because a rank from another degree would mark an unrelated entry.
  for (const auto& e : p.elements)
    if (e.degree == d) space.in_parent_[e.rank()] = 1;
  for (std::size_t rank = 0; rank < total; ++rank) {
    const auto it = space.numbering_.find(coset_rep(r, Permutation::unrank(d, rank)));
    if (it != space.numbering_.end()) space.by_rank_[rank] = it->second;
  }
  // The groups are moved only now, since the loops above still read p and r.
  space.parent_ = std::move(p);
  space.subgroup_ = std::move(r);
  space.involution_ = involution;

  // Achiral stands unless a coset disproves it, and the first one to do so ends the loop. For R =
  // alternating(4) an odd mirror sends coset 0 to coset 1, hence Chiral; an identity mirror leaves
  // each coset in place.
  space.chirality_ = Chirality::Achiral;
  if (involution.degree == d) {
    for (std::size_t k = 0; k < space.representatives_.size(); ++k) {
      // The involution multiplies on the right while R acts on the left, so whole cosets map to
      // whole cosets and the choice of representative does not affect j.
      const auto j = space.index(space.representatives_[k].compose(involution));
      if (!j) {
        space.chirality_ = Chirality::Undefined;
        break;
      }
      if (*j != k) {
        space.chirality_ = Chirality::Chiral;
        break;
      }
    }
  } else if (!space.representatives_.empty()) {
    // Composing with an involution of another degree fails on first use.
    space.chirality_ = Chirality::DegreeMismatch;
  }
  return space;
}

}  // namespace vesk::chem
