// The bond rules of the integrity check report the first faulty bond in bond
// order: a bond that repeats an earlier bond's pair, or a bond from an atom to
// itself, whichever comes first; checked against a plain scan over random
// bond lists.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "molecule_test_util.hpp"

namespace {

using namespace molecule_test;

std::string Build(MoleculeEntries e) {
  auto m = Molecule::try_from_entries(std::move(e));
  return m ? "ok" : m.error().message();
}

// The message a bond-by-bond scan gives.
std::string Oracle(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto [a, b] = pairs[i];
    if (a == b)
      return "bond " + std::to_string(i) + ": participant atom AtomId(" + std::to_string(b) + ") is duplicated";
    if (a > b) std::swap(a, b);
    for (std::size_t j = 0; j < i; ++j) {
      auto [c, d] = pairs[j];
      if (c > d) std::swap(c, d);
      if (a == c && b == d)
        return "bond: parallel bonds on atoms [AtomId(" + std::to_string(a) + "), AtomId(" + std::to_string(b) + ")]";
    }
  }
  return "ok";
}

MoleculeEntries Entries(std::size_t atoms, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  auto e = WithAtoms(atoms);
  for (auto [a, b] : pairs) e.bonds.push_back(Bond(a, b));
  return e;
}

TEST(IntegrityFirstFault, EarliestRepeatWins) {
  // Two repeated pairs: the one whose repeat comes first is reported.
  EXPECT_EQ(Build(Entries(4, {{0, 1}, {2, 3}, {3, 2}, {1, 0}})),
            "bond: parallel bonds on atoms [AtomId(2), AtomId(3)]");
  // A repeat before a self bond, and a self bond before a repeat.
  EXPECT_EQ(Build(Entries(3, {{0, 1}, {1, 0}, {2, 2}})), "bond: parallel bonds on atoms [AtomId(0), AtomId(1)]");
  EXPECT_EQ(Build(Entries(3, {{0, 1}, {2, 2}, {1, 0}})), "bond 1: participant atom AtomId(2) is duplicated");
  EXPECT_EQ(Build(Entries(3, {{0, 1}, {1, 2}, {0, 2}})), "ok");
}

TEST(IntegrityFirstFault, MatchesABondByBondScan) {
  std::mt19937 rng(23);
  for (int round = 0; round < 2000; ++round) {
    const std::uint32_t atoms = 2 + rng() % 12;
    const std::size_t bonds = rng() % 90;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::size_t i = 0; i < bonds; ++i) {
      std::uint32_t a = rng() % atoms, b = rng() % atoms;
      // Mostly distinct ends, so that faults come late as often as early.
      if (a == b && rng() % 8 != 0) b = (a + 1) % atoms;
      pairs.emplace_back(a, b);
    }
    EXPECT_EQ(Build(Entries(atoms, pairs)), Oracle(pairs)) << "round " << round;
  }
}

TEST(IntegrityFirstFault, MatchesABondByBondScanOnLongBondLists) {
  // Bond lists of about a thousand bonds, on either side of the size where
  // the check changes its method, with the fault early, late or absent.
  std::mt19937 rng(29);
  for (int round = 0; round < 24; ++round) {
    const std::uint32_t atoms = 1200;
    const std::size_t bonds = 1000 + rng() % 50;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t i = 0; i < bonds; ++i) pairs.emplace_back(i, i + 1);  // a chain, no fault
    const int fault = round % 4;
    const std::size_t at = rng() % bonds;
    if (fault == 1) pairs[at] = {pairs[rng() % bonds].second, pairs[rng() % bonds].first};
    if (fault == 2) pairs[at] = {pairs[at].first, pairs[at].first};
    if (fault == 3) pairs.push_back(pairs[rng() % bonds]);
    if (round % 2 == 1) pairs.insert(pairs.end(), 60, {1199, 1198});  // past the size, a late repeat
    EXPECT_EQ(Build(Entries(atoms, pairs)), Oracle(pairs)) << "round " << round;
  }
}

}  // namespace
