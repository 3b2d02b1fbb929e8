#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "molecule_test_util.hpp"
#include "vesk/ir/molecule/substructure.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::substructure_matches;
using vesk::ir::SubstructureMatchAlgorithm;

struct Spec {
  std::vector<Element> elements;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int64_t>> bonds;  // a < b, order
};

Spec RandomSpec(std::mt19937& rng, std::uint32_t n, double density) {
  Spec s;
  std::bernoulli_distribution nitrogen(0.3), edge(density), double_bond(0.3);
  for (std::uint32_t i = 0; i < n; ++i) s.elements.push_back(nitrogen(rng) ? Element::N : Element::C);
  for (std::uint32_t a = 0; a < n; ++a)
    for (std::uint32_t b = a + 1; b < n; ++b)
      if (edge(rng)) s.bonds.emplace_back(a, b, double_bond(rng) ? 2 : 1);
  return s;
}

Molecule Build(const Spec& s, const std::vector<std::uint32_t>& perm) {
  MoleculeEntries e;
  e.atoms.resize(s.elements.size());
  for (std::size_t i = 0; i < s.elements.size(); ++i) {
    e.atoms[perm[i]] = GroundCarbon();
    e.atoms[perm[i]].element = El(s.elements[i]);
  }
  for (auto [a, b, order] : s.bonds) {
    BondForm f = SingleBond();
    f.order = Lit(order);
    e.bonds.push_back(BondEntry{AtomId(perm[a]), AtomId(perm[b]), f});
  }
  return Molecule::from_entries(std::move(e));
}

std::vector<std::uint32_t> Identity(std::size_t n) {
  std::vector<std::uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0u);
  return p;
}

// Every injective map of pattern atoms into host atoms keeping elements and
// sending each pattern bond onto a host bond of the same order.
std::size_t BruteForce(const Spec& p, const Spec& h) {
  const auto order_of = [&](std::uint32_t a, std::uint32_t b) -> std::int64_t {
    if (a > b) std::swap(a, b);
    for (auto [x, y, o] : h.bonds)
      if (x == a && y == b) return o;
    return 0;
  };
  std::vector<std::uint32_t> image(p.elements.size());
  std::vector<bool> used(h.elements.size());
  std::size_t count = 0;
  // Explicit odometer over partial maps.
  std::vector<std::uint32_t> next(p.elements.size() + 1, 0);
  std::size_t depth = 0;
  while (true) {
    if (depth == p.elements.size()) {
      bool ok = true;
      for (auto [a, b, o] : p.bonds) ok = ok && order_of(image[a], image[b]) == o;
      count += ok ? 1 : 0;
      if (depth == 0) break;
      --depth;
      used[image[depth]] = false;
      continue;
    }
    std::uint32_t& c = next[depth];
    while (c < h.elements.size() && (used[c] || h.elements[c] != p.elements[depth])) ++c;
    if (c == h.elements.size()) {
      c = 0;
      if (depth == 0) break;
      --depth;
      used[image[depth]] = false;
      continue;
    }
    image[depth] = c;
    used[c] = true;
    ++c;
    ++depth;
  }
  return count;
}

TEST(SubstructureProperty, CountsAgreeWithBruteForceUnderRenumbering) {
  std::mt19937 rng(19);
  std::size_t total = 0;
  for (int round = 0; round < 150; ++round) {
    const Spec p = RandomSpec(rng, 1 + round % 4, 0.6);
    const Spec h = RandomSpec(rng, 3 + round % 5, 0.5);
    const std::size_t expected = BruteForce(p, h);
    total += expected;
    auto perm = Identity(h.elements.size());
    std::shuffle(perm.begin(), perm.end(), rng);
    const Molecule pattern = Build(p, Identity(p.elements.size()));
    for (const Molecule& host : {Build(h, Identity(h.elements.size())), Build(h, perm)}) {
      for (auto algorithm : {SubstructureMatchAlgorithm::GraphAndOverlays, SubstructureMatchAlgorithm::Incidence}) {
        const auto r = substructure_matches(pattern, host, {algorithm, {}});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->size(), expected) << "round " << round;
      }
    }
  }
  EXPECT_GT(total, 150u);  // the cases are not all empty
}

}  // namespace
