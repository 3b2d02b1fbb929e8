// Aromaticity perception: the shared frame (candidate lists, ordering,
// inconsistency texts) and the Hückel rule over lifted SMILES.

#include "vesk/chemistry/aromaticity/aromaticity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "chemistry_test_util.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace {

using namespace vesk;
using namespace vesk::chemistry;
using chemistry_test::Lifted;
using Counts = std::vector<std::optional<std::uint8_t>>;

std::vector<AtomId> ids(std::initializer_list<std::uint32_t> v) {
  std::vector<AtomId> out;
  for (auto x : v) out.push_back(AtomId(x));
  return out;
}

std::vector<AtomId> iota_ids(std::uint32_t n) {
  std::vector<AtomId> out;
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(AtomId(i));
  return out;
}

HueckelAromaticity daylight_rule() {
  const auto model = AromaticityModel::daylight();
  return {model.scope, std::get<AromaticityRule::Hueckel>(model.rule.rule).ring_limits};
}

std::vector<PerceivedSystem> perceive(const HueckelAromaticity& rule, const ir::Molecule& m, const Counts& counts) {
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  return AromaticityPerceiver::find_systems_from_rings(rule, m, rings, AromaticValenceLookup(counts));
}

TEST(HueckelAromaticity, BenzeneIsOneSystemWithOpenChargeAndSpin) {
  const auto m = Lifted("c1ccccc1");
  const auto systems = perceive(daylight_rule(), m, Counts(6, 1));
  ASSERT_EQ(systems.size(), 1u);
  EXPECT_EQ(systems[0].first, iota_ids(6));
  const auto& form = systems[0].second;
  ASSERT_NE(form.electrons.counts(), nullptr);
  EXPECT_EQ(*form.electrons.counts(), (std::vector<std::int64_t>(6, 1)));
  EXPECT_TRUE(is_undetermined(form.charge));
  EXPECT_TRUE(is_undetermined(form.unpaired_electrons.count));
  EXPECT_TRUE(is_undetermined(form.unpaired_electrons.multiplicity));
  EXPECT_TRUE(form.constraints.empty());
}

TEST(HueckelAromaticity, ElectronCountsDecide) {
  struct Case {
    std::string_view smiles;
    Counts counts;
    std::vector<std::vector<AtomId>> systems;
  };
  const std::vector<Case> cases = {
      // Naphthalene: both rings and their union pass and merge.
      {"c1ccc2ccccc2c1", Counts(10, 1), {iota_ids(10)}},
      // Azulene: 5 and 7 fail, the union (10) passes.
      {"c1ccc2cccc2cc1", Counts(10, 1), {iota_ids(10)}},
      // Cyclobutadiene (4) fails.
      {"C1=CC=C1", Counts(4, 1), {}},
      // A cyclopropenyl cation with 1, 1, 0 sums to 2.
      {"C1=C[CH+]1", Counts{1, 1, 0}, {iota_ids(3)}},
      // An atom without a count makes its ring no candidate.
      {"c1ccccc1", Counts{1, 1, 1, 1, 1, std::nullopt}, {}},
      // Two benzene rings joined through a five-ring of sp3 carbon stay apart
      // (fluorene, the CH2 without a count).
      {"c1ccc2c(c1)Cc1ccccc12",
       Counts{1, 1, 1, 1, 1, 1, std::nullopt, 1, 1, 1, 1, 1, 1},
       {ids({0, 1, 2, 3, 4, 5}), ids({7, 8, 9, 10, 11, 12})}},
  };
  for (const auto& c : cases) {
    const auto m = Lifted(c.smiles);
    const auto systems = perceive(daylight_rule(), m, c.counts);
    std::vector<std::vector<AtomId>> got;
    for (const auto& s : systems) got.push_back(s.first);
    EXPECT_EQ(got, c.systems) << c.smiles;
  }
}

TEST(HueckelAromaticity, UnionLimits) {
  const auto m = Lifted("c1ccc2cc3ccccc3cc2c1");  // anthracene
  auto rule = daylight_rule();
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  const auto all = rings.ids();
  EXPECT_EQ(rule.enumerate_unions(rings, all)->size(), 3u);  // two pairs and the row
  rule.ring_limits.max_ring_count = 1;
  EXPECT_TRUE(rule.enumerate_unions(rings, all)->empty());
  rule.ring_limits.max_ring_count = 6;
  rule.ring_limits.max_unions = 1;
  EXPECT_EQ(rule.enumerate_unions(rings, all)->size(), 1u);

  // Without unions only rings are tested: azulene has no system.
  auto no_unions = daylight_rule();
  no_unions.ring_limits.include_unions = false;
  EXPECT_TRUE(perceive(no_unions, Lifted("c1ccc2cccc2cc1"), Counts(10, 1)).empty());
}

TEST(HueckelAromaticity, RowWithSmallestMiddleRingFindsTheWholeRow) {
  // Atom 0 lies in the middle ring only, so that ring comes first; the row
  // of three is found all the same, as in the writing whose outer ring
  // comes first: the unions do not follow the numbering.
  const auto sizes = [](const char* smiles) {
    const auto m = Lifted(smiles);
    const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
    const auto unions = daylight_rule().enumerate_unions(rings, rings.ids()).value();
    std::vector<std::size_t> out;
    for (const auto& u : unions) out.push_back(u.size());
    std::ranges::sort(out);
    return out;
  };
  const auto m = Lifted("c1c2ccccc2cc2ccccc12");
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  ASSERT_EQ(rings.len(), 3u);
  EXPECT_EQ(AromaticityPerceiver::claim_candidates(rings)[0], ids({0, 1, 6, 7, 8, 13}));
  EXPECT_EQ(sizes("c1c2ccccc2cc2ccccc12"), (std::vector<std::size_t>{10, 10, 14}));
  EXPECT_EQ(sizes("c1ccc2cc3ccccc3cc2c1"), (std::vector<std::size_t>{10, 10, 14}));
  // Triphenylene: the central ring with one, two or three of the outer
  // rings, each set once, whichever ring comes first.
  for (const char* smiles : {"c1ccc2c(c1)c1ccccc1c1ccccc21", "c12c3ccccc3c3ccccc3c1cccc2"})
    EXPECT_EQ(sizes(smiles), (std::vector<std::size_t>{10, 10, 10, 14, 14, 14, 18})) << smiles;
}

TEST(HueckelAromaticity, UnionCapKeepsTheFirstFoundAndZeroKeepsNone) {
  // Rings: 0 the middle, 1 and 2 the outer ones. From ring 0 the neighbours
  // are pushed as 1, 2, so the pair with ring 2 is found first, then the
  // row grown from it, then the pair with ring 1.
  const auto m = Lifted("c1c2ccccc2cc2ccccc12");
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  const auto claimed = AromaticityPerceiver::claim_candidates(rings);
  ASSERT_EQ(claimed.size(), 3u);
  const auto union_of = [](const AtomSet& a, const AtomSet& b) {
    AtomSet u;
    std::ranges::set_union(a, b, std::back_inserter(u));
    return u;
  };
  auto rule = daylight_rule();
  EXPECT_EQ(
      rule.enumerate_unions(rings, rings.ids()).value(),
      (std::vector<AtomSet>{union_of(claimed[0], claimed[2]), union_of(union_of(claimed[0], claimed[2]), claimed[1]),
                            union_of(claimed[0], claimed[1])}));
  rule.ring_limits.max_unions = 1;
  EXPECT_EQ(rule.enumerate_unions(rings, rings.ids()).value(), std::vector<AtomSet>{union_of(claimed[0], claimed[2])});
  // A cap of zero admits no union at all.
  rule.ring_limits.max_unions = 0;
  EXPECT_TRUE(rule.enumerate_unions(rings, rings.ids())->empty());
}

TEST(HueckelAromaticity, ScopeExcludesRingsWithOtherElements) {
  const auto m = Lifted("c1ccncc1");
  auto rule = daylight_rule();
  rule.scope = ElementScope::allow_list({chem::Element::C});
  EXPECT_TRUE(perceive(rule, m, Counts(6, 1)).empty());
  rule.scope = ElementScope::any();
  EXPECT_EQ(perceive(rule, m, Counts(6, 1)).size(), 1u);
}

TEST(HueckelAromaticity, CacheGivesTheSameSystems) {
  const auto m = Lifted("c1ccc2c(c1)ccc1ccccc12");  // phenanthrene
  const auto rule = daylight_rule();
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  HueckelUnionCache cache;
  for (int round = 0; round < 2; ++round) {
    for (const Counts& counts : {Counts(14, 1), Counts{1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}}) {
      const AromaticValenceLookup lookup(counts);
      EXPECT_EQ(rule.find_from_rings(m, rings, lookup, &cache), rule.find_from_rings(m, rings, lookup));
    }
  }
}

// The union search spends a budget whatever the limits allow: the rings of
// a flake of 5 x 5 hexagons have millions of paths of up to 25 rings. Past the budget
// the enumeration answers UnionBudgetExceeded, the cache turns exhausted and
// the perception says its systems are incomplete.
TEST(HueckelAromaticity, UnionSearchEndsAtItsBudget) {
  // 25 hexagons, 70 atoms.
  const auto m = Lifted(
      "c12c3cccc1cc1c4c2c2c(c3)cc3c5c2c2c4c4c(c1)cc1c6c4c4c2c2c5c5c(c3)ccc3c5c5c2c2c4c4c6c(cc1)cc1c4c4c2c2c5c(c3)cc3c2"
      "c2c4c(c1)cc1c2c(c3)ccc1");
  ASSERT_EQ(m.atom_count(), 70u);
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  auto rule = daylight_rule();
  rule.ring_limits.max_ring_count = 100;
  rule.ring_limits.max_unions = std::uint64_t{1} << 62;
  const auto unions = rule.enumerate_unions(rings, rings.ids());
  ASSERT_FALSE(unions.has_value());
  EXPECT_EQ(unions.error(), UnionBudgetExceeded{hueckel_union_budget});
  EXPECT_EQ(unions.error().message(), "ring unions exceeded their budget of 67108864 units");

  // The same search within a small budget, through a cache.
  HueckelUnionCache cache;
  cache.set_budget(10000);
  const Counts counts(m.atom_count(), 1);
  const auto found = rule.find_among_rings(m, rings, rings.ids(), AromaticValenceLookup(counts), &cache);
  EXPECT_FALSE(found.complete);
  EXPECT_TRUE(cache.exhausted());
  // clear() gives the searches their whole budget again.
  cache.clear();
  EXPECT_FALSE(cache.exhausted());
  // The default limits stay well inside the default budget.
  HueckelUnionCache fresh;
  const auto within = daylight_rule().find_among_rings(m, rings, rings.ids(), AromaticValenceLookup(counts), &fresh);
  EXPECT_TRUE(within.complete);
  EXPECT_FALSE(fresh.exhausted());
  EXPECT_EQ(within.systems.size(), 1u);
}

// A search that reaches max_unions in a ring system marks that ring system
// capped (its unions may be a part of all), and no other.
TEST(HueckelAromaticity, UnionCapIsNotedPerRingSystem) {
  // Phenanthrene beside benzene: three unions of the fused rings, none of benzene.
  const auto m = Lifted("c1ccc2c(c1)ccc1ccccc12.c1ccccc1");
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  ASSERT_EQ(rings.len(), 4u);
  std::vector<ir::RingId> fused, lone;
  for (const ir::RingId r : rings.ids()) (rings.get(r)->atoms.front().index() < 14 ? fused : lone).push_back(r);
  const Counts counts(m.atom_count(), 1);
  for (const auto& [cap, capped] :
       {std::pair{std::uint64_t{2}, true}, std::pair{std::uint64_t{3}, true}, std::pair{std::uint64_t{4}, false}}) {
    auto rule = daylight_rule();
    rule.ring_limits.max_unions = cap;
    HueckelUnionCache cache;
    (void)rule.find_among_rings(m, rings, rings.ids(), AromaticValenceLookup(counts), &cache);
    EXPECT_EQ(cache.capped_at(fused), capped) << cap;
    EXPECT_FALSE(cache.capped_at(lone)) << cap;
    EXPECT_FALSE(cache.exhausted()) << cap;
    cache.clear();
    EXPECT_FALSE(cache.capped_at(fused));
  }
}

// Within the budget the units spent do not change what is found.
TEST(HueckelAromaticity, BudgetLeavesSmallSearchesAlone) {
  const auto m = Lifted("c1ccc2c(c1)ccc1ccccc12");  // phenanthrene
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  auto rule = daylight_rule();
  std::uint64_t units = 1000;
  const auto [unions, complete] = rule.enumerate_unions_within(rings, rings.ids(), units);
  EXPECT_TRUE(complete);
  EXPECT_EQ(unions, rule.enumerate_unions(rings, rings.ids()).value());
  EXPECT_LT(units, 1000u);
  std::uint64_t none = 0;
  const auto [partial, done] = rule.enumerate_unions_within(rings, rings.ids(), none);
  EXPECT_FALSE(done);
  EXPECT_TRUE(partial.empty());
}

// Each ring system (rings joined through shared atoms) has a budget of its
// own: copies of a coronene that a budget holds once are each found whole,
// where one budget for them all runs out.
TEST(HueckelAromaticity, EachRingSystemHasItsOwnBudget) {
  const std::string_view coronene = "c1cc2ccc3ccc4ccc5ccc6ccc1c1c2c3c4c5c61";
  const auto one = Lifted(coronene);
  const auto one_rings = ir::RingSet::enumerate(one.graph(), 22, true);
  const auto rule = daylight_rule();
  std::uint64_t units = hueckel_union_budget;
  const auto [one_unions, one_complete] = rule.enumerate_unions_within(one_rings, one_rings.ids(), units);
  ASSERT_TRUE(one_complete);
  const std::uint64_t spent = hueckel_union_budget - units;
  ASSERT_GT(spent, 0u);

  std::string text(coronene);
  for (int i = 0; i < 3; ++i) text += "." + std::string(coronene);
  const auto copies = Lifted(text);
  ASSERT_EQ(copies.atom_count(), 4 * one.atom_count());
  const auto rings = ir::RingSet::enumerate(copies.graph(), 22, true);
  const Counts counts(copies.atom_count(), 1);
  // Twice what one copy takes, shared by the four, runs out.
  std::uint64_t shared = 2 * spent;
  EXPECT_FALSE(rule.enumerate_unions_within(rings, rings.ids(), shared).second);
  // Twice what one copy takes, for each, holds them all.
  HueckelUnionCache cache;
  cache.set_budget(2 * spent);
  const auto found = rule.find_among_rings(copies, rings, rings.ids(), AromaticValenceLookup(counts), &cache);
  EXPECT_TRUE(found.complete);
  EXPECT_FALSE(cache.exhausted());
  EXPECT_EQ(found.union_count, 4 * one_unions.size());
  ASSERT_EQ(found.systems.size(), 4u);
  for (std::uint32_t k = 0; k < 4; ++k) {
    std::vector<AtomId> copy;
    for (std::uint32_t i = 0; i < one.atom_count(); ++i)
      copy.push_back(AtomId(k * static_cast<std::uint32_t>(one.atom_count()) + i));
    EXPECT_EQ(found.systems[k].first, copy);
  }
  // Less than one copy takes runs out in each.
  cache.clear();
  cache.set_budget(spent / 2);
  EXPECT_FALSE(rule.find_among_rings(copies, rings, rings.ids(), AromaticValenceLookup(counts), &cache).complete);
  EXPECT_TRUE(cache.exhausted());
}

TEST(AromaticityPerceiver, ClaimsRingsAscending) {
  // A three-ring over atoms 2, 5 and 7 in an eight-atom molecule.
  const auto m = Lifted("C.C.C12.C.C.C13.C.C23");
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  ASSERT_EQ(rings.len(), 1u);
  EXPECT_EQ(AromaticityPerceiver::claim_candidates(rings)[0], ids({2, 5, 7}));
}

TEST(AromaticityPerceiver, OrdersByFirstMemberStably) {
  const auto form = [](std::int64_t tag) { return ir::AromaticSystemForm::from_electrons({tag}); };
  std::vector<PerceivedSystem> systems = {
      {ids({4, 5}), form(0)}, {ids({1, 9}), form(1)}, {{}, form(2)}, {ids({1, 2}), form(3)}, {{}, form(4)}};
  AromaticityPerceiver::order_systems(systems);
  std::vector<std::int64_t> tags;
  for (const auto& s : systems) tags.push_back(s.second.electrons.counts()->front());
  EXPECT_EQ(tags, (std::vector<std::int64_t>{2, 4, 1, 3, 0}));
}

TEST(MergeOverlappingSystems, JoinsClassesInFirstMetOrder) {
  EXPECT_TRUE(merge_overlapping_systems({}).empty());
  EXPECT_EQ(merge_overlapping_systems({ids({3, 1})}), std::vector<AtomSet>{ids({3, 1})});
  const auto merged =
      merge_overlapping_systems({ids({5, 6}), ids({0, 1}), ids({2, 3}), ids({1, 2}), ids({6, 7}), ids({9})});
  EXPECT_EQ(merged, (std::vector<AtomSet>{ids({5, 6, 7}), ids({0, 1, 2, 3}), ids({9})}));
}

// Whether the atoms of odd count pair up along the bonds, by trying every
// partner of the first unpaired atom in turn.
bool pairs_by_trial(const std::vector<std::vector<char>>& bonded, std::vector<char>& unpaired) {
  const auto first = std::ranges::find(unpaired, 1);
  if (first == unpaired.end()) return true;
  const auto i = static_cast<std::size_t>(first - unpaired.begin());
  unpaired[i] = 0;
  for (std::size_t j = i + 1; j < unpaired.size(); ++j) {
    if (!unpaired[j] || !bonded[i][j]) continue;
    unpaired[j] = 0;
    const bool paired = pairs_by_trial(bonded, unpaired);
    unpaired[j] = 1;
    if (paired) {
      unpaired[i] = 1;
      return true;
    }
  }
  unpaired[i] = 1;
  return false;
}

TEST(AromaticSystemPairsUp, AgreesWithTrialOnRandomSystems) {
  // Sparse graphs (rings and their fusions pair greedily) and dense ones,
  // odd cycles among them, so that both the greedy pass and the exact search
  // behind it decide.
  std::mt19937 rng(20261218);
  int paired = 0, unpaired_systems = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t n = 2 + rng() % 15;
    const double p = round % 3 == 0 ? 0.5 : 0.22;
    std::vector<std::vector<char>> bonded(n, std::vector<char>(n, 0));
    ir::MoleculeEntries e;
    for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(chemistry_test::Open(chem::Element::C));
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = i + 1; j < n; ++j)
        if (std::bernoulli_distribution(p)(rng)) {
          bonded[i][j] = bonded[j][i] = 1;
          e.bonds.push_back(ir::BondEntry{AtomId(i), AtomId(j), chemistry_test::Bond(1)});
        }
    const ir::Molecule m = ir::Molecule::from_entries(std::move(e));
    std::vector<AtomId> members;
    std::vector<std::int64_t> counts;
    std::vector<char> odd(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      members.push_back(AtomId(i));
      counts.push_back(rng() % 4 == 0 ? 2 : 1);
      odd[i] = static_cast<char>(counts.back() % 2);
    }
    const bool expected = pairs_by_trial(bonded, odd);
    ASSERT_EQ(aromatic_system_pairs_up(m, members, counts), expected) << "round " << round;
    (expected ? paired : unpaired_systems) += 1;
  }
  EXPECT_GT(paired, 100);
  EXPECT_GT(unpaired_systems, 100);
}

TEST(AromaticSystemPairsUp, WhereTheGreedyPassSticksTheExactSearchDecides) {
  // Taking the atom of fewest free neighbours first pairs 1-0 and 4-3 and
  // strands 5; 0-4, 1-5, 2-3 and 6-7 pair every atom.
  ir::MoleculeEntries e;
  for (int i = 0; i < 8; ++i) e.atoms.push_back(chemistry_test::Open(chem::Element::C));
  for (const auto& [a, b] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 1}, {0, 4}, {0, 5}, {1, 5}, {2, 3}, {2, 6}, {2, 7}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {6, 7}})
    e.bonds.push_back(ir::BondEntry{AtomId(a), AtomId(b), chemistry_test::Bond(1)});
  const ir::Molecule m = ir::Molecule::from_entries(std::move(e));
  EXPECT_TRUE(aromatic_system_pairs_up(m, iota_ids(8), std::vector<std::int64_t>(8, 1)));
}

TEST(AromaticSystemPairsUp, SystemsOfMoreThanSixtyFourOddAtoms) {
  // A chain of 80 atoms with chords pairs up along the chain; cut off one
  // end atom and it cannot.
  for (const bool cut : {false, true}) {
    std::mt19937 rng(cut ? 7 : 11);
    ir::MoleculeEntries e;
    const std::uint32_t n = 80;
    for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(chemistry_test::Open(chem::Element::C));
    for (std::uint32_t i = cut ? 1 : 0; i + 1 < n; ++i)
      e.bonds.push_back(ir::BondEntry{AtomId(i), AtomId(i + 1), chemistry_test::Bond(1)});
    for (int k = 0; k < 40; ++k) {
      const std::uint32_t a = 1 + rng() % (n - 1), b = 1 + rng() % (n - 1);
      if (a + 1 < b) e.bonds.push_back(ir::BondEntry{AtomId(a), AtomId(b), chemistry_test::Bond(1)});
    }
    const ir::Molecule m = ir::Molecule::from_entries(std::move(e));
    const std::vector<AtomId> members = iota_ids(n);
    const std::vector<std::int64_t> counts(n, 1);
    EXPECT_EQ(aromatic_system_pairs_up(m, members, counts), !cut);
  }
}

// Carbons joined as given, one aromatic system over every atom with the given
// electron counts.
ir::Molecule system_of(std::uint32_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& bonds,
                       std::vector<std::int64_t> counts) {
  ir::MoleculeEntries e;
  for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(chemistry_test::Open(chem::Element::C));
  for (const auto& [a, b] : bonds) e.bonds.push_back(ir::BondEntry{AtomId(a), AtomId(b), chemistry_test::Bond(1)});
  e.aromatic_systems.push_back(ir::AromaticSystemEntry{iota_ids(n), ir::AromaticSystemForm::from_electrons(counts)});
  return ir::Molecule::from_entries(std::move(e));
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> cycle(std::uint32_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t i = 0; i < n; ++i) out.emplace_back(i, (i + 1) % n);
  return out;
}

TEST(AromaticSystemOverfilled, ElectronsPastTheBondingAndNonbondingOrbitals) {
  auto naphthalene = cycle(10);
  naphthalene.emplace_back(0, 5);
  const struct {
    const char* name;
    ir::Molecule m;
    bool overfilled;
  } rows[] = {
      {"benzene", system_of(6, cycle(6), {1, 1, 1, 1, 1, 1}), false},
      {"benzene of ten electrons", system_of(6, cycle(6), {2, 2, 2, 2, 1, 1}), true},
      {"cyclopentadienide", system_of(5, cycle(5), {2, 1, 1, 1, 1}), false},
      {"tropylium", system_of(7, cycle(7), {1, 1, 1, 1, 1, 1, 0}), false},
      {"cyclooctatetraene dianion", system_of(8, cycle(8), {2, 2, 1, 1, 1, 1, 1, 1}), false},
      {"cyclopropenide", system_of(3, cycle(3), {2, 1, 1}), true},
      {"naphthalene", system_of(10, naphthalene, std::vector<std::int64_t>(10, 1)), false},
      {"naphthalene dianion", system_of(10, naphthalene, {2, 2, 1, 1, 1, 1, 1, 1, 1, 1}), true},
  };
  for (const auto& row : rows) EXPECT_EQ(aromatic_system_overfilled(row.m, AtomId(0)), row.overfilled) << row.name;
  // An atom in no system.
  EXPECT_FALSE(aromatic_system_overfilled(chemistry_test::Mol({chemistry_test::Open(chem::Element::C)}), AtomId(0)));
}

TEST(AromaticityInconsistency, Texts) {
  using I = AromaticityInconsistency;
  EXPECT_EQ((I{I::AromaticValenceMismatch{AtomId(4), AromaticSystemId(1)}}.message()),
            "aromatic valence at atom AtomId(4) disagrees with aromatic system AromaticSystemId(1)");
  EXPECT_EQ((I{I::InvalidAromaticValence{AtomId(3)}}.message()),
            "aromatic valence at atom AtomId(3) cannot produce a valid aromatic system");
  EXPECT_EQ((I{I::UnrealizableSystem{AromaticSystemId(0)}}.message()),
            "aromatic system AromaticSystemId(0) is not realizable under the selected model");
  EXPECT_EQ((I{I::BondConstraintMismatch{BondId(12), AromaticSystemId(2)}}.message()),
            "aromatic constraint at bond BondId(12) disagrees with aromatic system AromaticSystemId(2)");
  // Kind first, then ids.
  EXPECT_LT((I{I::InvalidAromaticValence{AtomId(9)}}), (I{I::UnrealizableSystem{AromaticSystemId(0)}}));
  EXPECT_LT((I{I::InvalidAromaticValence{AtomId(1)}}), (I{I::InvalidAromaticValence{AtomId(2)}}));
}

}  // namespace
