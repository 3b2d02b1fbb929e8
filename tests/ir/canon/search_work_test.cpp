// The work budget of the canonical search: its limit, its outcome, and counts
// that decide the outcome alike in every run and on every thread.

#include "vesk/ir/canon/search_work.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "canon_test_util.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/entries.hpp"

namespace {

using namespace molecule_test;
namespace ir = vesk::ir;
using canon_test::CarbonH;
using canon_test::Ring;
using canon_test::Single;
using ir::CanonicalizeLevel;

constexpr CanonicalizeLevel kLevels[] = {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution,
                                         CanonicalizeLevel::Structure, CanonicalizeLevel::Full};

// A ring of `count` carbons, alike but for their constraints, in `kinds`
// classes.
Molecule ConstrainedRing(std::size_t count, std::size_t kinds) {
  MoleculeEntries e = Ring(count);
  e.atoms.clear();
  for (std::size_t i = 0; i < count; ++i) {
    AtomForm a = CarbonH(2);
    const std::size_t kind = i % kinds;
    if (kind == 1 || kind == 3) a.constraints.set(ir::AtomConstraintFamily::Degree{Lit(1)});
    if (kind == 2 || kind == 3) a.constraints.set(ir::AtomConstraintFamily::TotalValence{Lit(1)});
    e.atoms.push_back(std::move(a));
  }
  return Molecule::from_entries(std::move(e));
}

// A chain of `sites` carbons whose inner CH2 groups each carry a kindless
// stereo atom over their two neighbours and their two alike hydrogens.
Molecule MethyleneChain(std::uint32_t sites) {
  MoleculeEntries e;
  e.atoms.assign(sites, CarbonH(2));
  for (std::uint32_t i = 1; i < sites; ++i) e.bonds.push_back(Single(i - 1, i));
  const auto ligand = [](std::uint32_t a, StereoLigandKind k) { return StereoLigand{AtomId(a), k}; };
  for (std::uint32_t i = 1; i + 1 < sites; ++i)
    e.stereo_atoms.push_back({AtomId(i),
                              {ligand(i - 1, StereoLigandKind::Atom), ligand(i, StereoLigandKind::ImplicitHydrogen),
                               ligand(i, StereoLigandKind::ImplicitHydrogen), ligand(i + 1, StereoLigandKind::Atom)},
                              StereoAtomForm{}});
  return Molecule::from_entries(std::move(e));
}

// Molecules whose searches do some work: a ring, constrained alike atoms, a
// branched chain with two alike ends, the methylene chain.
std::vector<Molecule> Worked() {
  MoleculeEntries branched;
  branched.atoms = {CarbonH(1), CarbonH(2), CarbonH(2), CarbonH(3), CarbonH(3), CarbonH(3)};
  branched.bonds = {Single(0, 1), Single(0, 2), Single(1, 3), Single(2, 4), Single(0, 5)};
  return {Molecule::from_entries(Ring(24)), ConstrainedRing(7, 4), Molecule::from_entries(branched),
          MethyleneChain(40)};
}

struct Outcome {
  std::optional<std::string> error;  // the error's message, or none
  ir::SearchWorkTally work;
  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.error == b.error && a.work.steps == b.work.steps && a.work.limit == b.work.limit;
  }
};

Outcome KeyOutcome(const Molecule& m, CanonicalizeLevel level) {
  const auto key = ir::canonical_key_by(m, level, false);
  return {key ? std::nullopt : std::optional(key.error().message()), ir::last_search_work()};
}

TEST(SearchWork, BudgetGrowsWithTheAdapterGraph) {
  EXPECT_EQ(ir::canonical_work_budget(0, 0), std::uint64_t{6} << 27);
  EXPECT_EQ(ir::canonical_work_budget(10, 5), (std::uint64_t{6} << 27) + 15 * (std::uint64_t{1} << 10));
  // A ring of 24 carbons: 48 nodes (atoms and bonds) and 48 plain edges.
  for (const CanonicalizeLevel level : kLevels) {
    const Outcome o = KeyOutcome(Molecule::from_entries(Ring(24)), level);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.work.limit, ir::canonical_work_budget(48, 48));
    EXPECT_GT(o.work.steps, 0u);
    EXPECT_LT(o.work.steps, o.work.limit / 100);
  }
}

// Tetra-tert-butylmethane searched without pruning has 4! (3!)^4 = 31,104
// leaves: held to a million steps, the search ends with SearchBudget naming
// that limit, having passed it; pruned, within its budget, it gives its key.
TEST(SearchWork, AnUnprunedSearchEndsAtItsLimit) {
  MoleculeEntries e;
  e.atoms.push_back(CarbonH(0));
  for (std::uint32_t arm = 0; arm < 4; ++arm) {
    const auto c = static_cast<std::uint32_t>(e.atoms.size());
    e.atoms.push_back(CarbonH(0));
    e.bonds.push_back(Single(0, c));
    for (std::uint32_t k = 0; k < 3; ++k) {
      e.bonds.push_back(Single(c, static_cast<std::uint32_t>(e.atoms.size())));
      e.atoms.push_back(CarbonH(3));
    }
  }
  const Molecule m = Molecule::from_entries(e);
  for (const CanonicalizeLevel level : kLevels) {
    {
      const ir::ScopedSearchWorkLimit limit(1'000'000);
      const auto unpruned = ir::canonical_candidate_by(m, level, false, false);
      ASSERT_FALSE(unpruned);
      EXPECT_EQ(unpruned.error(),
                (ir::MoleculeCanonicalizeError{ir::MoleculeCanonicalizeError::SearchBudget{1'000'000}}));
      EXPECT_EQ(unpruned.error().message(), "canonical search exceeded its budget of 1000000 steps");
      EXPECT_EQ(ir::last_search_work().limit, 1'000'000u);
      EXPECT_GT(ir::last_search_work().steps, 1'000'000u);
    }
    const auto pruned = ir::canonical_candidate_by(m, level, false, true);
    ASSERT_TRUE(pruned);
    EXPECT_LT(ir::last_search_work().steps, ir::last_search_work().limit / 100);
  }
}

// The outcome is decided by the count alone: held to exactly the steps a
// search takes it gives the same key; held to one step fewer it ends with
// SearchBudget. Counts are the same in every run and on every thread.
TEST(SearchWork, CountsDecideTheOutcomeAlikeEverywhere) {
  const std::vector<Molecule> molecules = Worked();
  std::vector<Outcome> expected;
  for (const Molecule& m : molecules)
    for (const CanonicalizeLevel level : kLevels) {
      const Outcome o = KeyOutcome(m, level);
      ASSERT_FALSE(o.error);
      EXPECT_EQ(KeyOutcome(m, level), o);
      expected.push_back(o);
      const auto key = ir::canonical_key_by(m, level, false);
      {
        const ir::ScopedSearchWorkLimit limit(o.work.steps);
        EXPECT_EQ(ir::canonical_key_by(m, level, false), key);
      }
      const ir::ScopedSearchWorkLimit limit(o.work.steps - 1);
      const Outcome short_of = KeyOutcome(m, level);
      EXPECT_EQ(short_of.error,
                "canonical search exceeded its budget of " + std::to_string(o.work.steps - 1) + " steps");
    }
  std::vector<std::vector<Outcome>> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen)
    threads.emplace_back([&s, &molecules] {
      for (int round = 0; round < 3; ++round) {
        s.clear();
        for (const Molecule& m : molecules)
          for (const CanonicalizeLevel level : kLevels) s.push_back(KeyOutcome(m, level));
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, expected);
}

// Kindless stereo atoms over two alike hydrogens each: the backend meets the
// swaps of the hydrogens in one short run (twins searched as one), so four
// hundred sites take a small share of the budget and renumbering keeps the
// key.
TEST(SearchWork, ManyAlikeHydrogenPairsStayWellWithinTheBudget) {
  const Molecule m = MethyleneChain(400);
  std::mt19937 rng(11);
  for (const CanonicalizeLevel level : {CanonicalizeLevel::Structure, CanonicalizeLevel::Full}) {
    const auto key = ir::canonical_key_by(m, level, false);
    ASSERT_TRUE(key);
    EXPECT_LT(ir::last_search_work().steps, ir::last_search_work().limit / 20);
    EXPECT_EQ(ir::canonical_key_by(canon_test::Shuffled(m, rng), level, false), key);
  }
}

// The components of one molecule share one budget: two rings, each searched
// within a limit of the larger one's steps, end together with SearchBudget
// held to that limit, and within the sum of their steps give their key.
TEST(SearchWork, ComponentsShareOneBudget) {
  MoleculeEntries both = Ring(24);
  for (std::uint32_t i = 0; i < 25; ++i) {
    both.atoms.push_back(CarbonH(2));
    both.bonds.push_back(Single(24 + i, 24 + (i + 1) % 25));
  }
  const Molecule m = Molecule::from_entries(std::move(both));
  for (const CanonicalizeLevel level : kLevels) {
    const Outcome first = KeyOutcome(Molecule::from_entries(Ring(24)), level);
    const Outcome second = KeyOutcome(Molecule::from_entries(Ring(25)), level);
    ASSERT_FALSE(first.error);
    ASSERT_FALSE(second.error);
    {
      const ir::ScopedSearchWorkLimit limit(std::max(first.work.steps, second.work.steps));
      const Outcome o = KeyOutcome(m, level);
      EXPECT_EQ(o.error, "canonical search exceeded its budget of " +
                             std::to_string(std::max(first.work.steps, second.work.steps)) + " steps");
    }
    const ir::ScopedSearchWorkLimit limit(first.work.steps + second.work.steps);
    const Outcome o = KeyOutcome(m, level);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.work.steps, first.work.steps + second.work.steps);
  }
}

}  // namespace
