// The Clar rule, alone and through the aromaticity step of the resolver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "aromatic_rule_test_util.hpp"
#include "chemistry_test_util.hpp"
#include "renumber.hpp"
#include "vesk/chemistry/aromaticity/clar.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/ir/canon/canonicalize.hpp"

namespace {

using namespace vesk;
using namespace vesk::chemistry;
using chemistry_test::Lifted;
using namespace aromatic_rule_test;

std::expected<std::vector<PerceivedSystem>, ClarError> clar(const ir::Molecule& m, const Counts& counts) {
  const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
  return ClarAromaticity{}.find_from_rings(m, rings, AromaticValenceLookup(counts));
}

TEST(ClarAromaticity, Sextets) {
  const auto benzene = clar(Lifted("c1ccccc1"), ones(6));
  ASSERT_TRUE(benzene.has_value());
  ASSERT_EQ(benzene->size(), 1u);
  EXPECT_EQ(benzene->front().first.size(), 6u);
  EXPECT_EQ(benzene->front().second.charge, ir::NumForm::lit(0));
  EXPECT_EQ(benzene->front().second.unpaired_electrons,
            (ir::UnpairedElectronsForm{ir::NumForm::lit(0), ir::NumForm::lit(1)}));

  const auto naphthalene = clar(Lifted("c1ccc2ccccc2c1"), ones(10));
  ASSERT_EQ(naphthalene->size(), 1u);
  EXPECT_EQ(naphthalene->front().first.size(), 6u);

  const auto biphenyl = clar(Lifted("c1ccccc1-c1ccccc1"), ones(12));
  ASSERT_EQ(biphenyl->size(), 1u);
  EXPECT_EQ(biphenyl->front().first.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(biphenyl->front().first[i], AtomId::from_index(i));

  const auto pyridine = clar(Lifted("c1ccncc1"), ones(6));
  ASSERT_FALSE(pyridine.has_value());
  EXPECT_EQ(pyridine.error().text, "Clar model requires benzenoid input but non-carbon aromatic atoms are present");

  // No counts: no candidate; a five-ring is never a candidate.
  EXPECT_TRUE(clar(Lifted("c1ccccc1"), Counts(6, std::nullopt))->empty());
  EXPECT_TRUE(clar(Lifted("C1=CC=CC1"), ones(5))->empty());
}

TEST(ClarAromaticity, AmongTheRingsOfOneRingSystem) {
  // Over one ring system's rings, its own sextets form the system; over all
  // rings the same call agrees with the whole-molecule one.
  const auto biphenyl = Lifted("c1ccccc1-c1ccccc1");
  const auto rings = ir::RingSet::enumerate(biphenyl.graph(), 6, true);
  const auto ids = rings.ids();
  ASSERT_EQ(ids.size(), 2u);
  const Counts counts = ones(12);
  for (const ir::RingId r : ids) {
    const std::vector<ir::RingId> one{r};
    const auto found = ClarAromaticity{}.find_among_rings(biphenyl, rings, one, AromaticValenceLookup(counts));
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    std::vector<AtomId> expected(rings.get(r)->atoms.begin(), rings.get(r)->atoms.end());
    std::ranges::sort(expected);
    EXPECT_EQ(found->front().first, expected);
    EXPECT_EQ(found->front().second.charge, ir::NumForm::lit(0));
    EXPECT_EQ(found->front().second.unpaired_electrons,
              (ir::UnpairedElectronsForm{ir::NumForm::lit(0), ir::NumForm::lit(1)}));
  }
  EXPECT_EQ(ClarAromaticity{}.find_among_rings(biphenyl, rings, ids, AromaticValenceLookup(counts)),
            clar(biphenyl, counts));
  EXPECT_TRUE(ClarAromaticity{}.find_among_rings(biphenyl, rings, {}, AromaticValenceLookup(counts))->empty());

  // Only the given rings' atoms are checked for non-carbon counts.
  const auto mixed = Lifted("c1ccccc1.c1ccncc1");
  const auto mixed_rings = ir::RingSet::enumerate(mixed.graph(), 6, true);
  for (const ir::RingId r : mixed_rings.ids()) {
    const std::vector<ir::RingId> one{r};
    const auto found = ClarAromaticity{}.find_among_rings(mixed, mixed_rings, one, AromaticValenceLookup(counts));
    const bool pyridine = std::ranges::any_of(mixed_rings.get(r)->atoms, [](AtomId a) { return a.index() >= 6; });
    EXPECT_EQ(found.has_value(), !pyridine);
    if (pyridine) {
      EXPECT_EQ(found.error().text, kClarNonBenzenoidText);
    }
  }
}

TEST(ClarAromaticity, SelectsAMaximumDisjointSet) {
  // Triphenylene: the three outer rings are disjoint, the centre meets all.
  const auto m = Lifted("c1ccc2c(c1)c1ccccc1c1ccccc21");
  const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
  const auto ids = rings.ids();
  const auto chosen = select_disjoint_sextets(rings, ids);
  EXPECT_EQ(chosen.size(), 3u);
  const auto systems = clar(m, ones(18));
  ASSERT_EQ(systems->size(), 1u);
  EXPECT_EQ(systems->front().first.size(), 18u);
  EXPECT_TRUE(select_disjoint_sextets(rings, {}).empty());
}

TEST(ClarAromaticity, SextetSearchKeepsToItsBudget) {
  // Groups of touching sextets are searched apart: triphenylene's four rings
  // are one group and need branching, benzene plus biphenyl's rings are
  // groups of one and need none. Past the budget the search gives none.
  const auto tri = Lifted("c1ccc2c(c1)c1ccccc1c1ccccc21");
  const auto tri_rings = ir::RingSet::enumerate(tri.graph(), 6, true);
  const auto tri_ids = tri_rings.ids();
  EXPECT_FALSE(select_disjoint_sextets_within(tri_rings, tri_ids, 0).has_value());
  const auto tri_chosen = select_disjoint_sextets_within(tri_rings, tri_ids, kMaxSextetBranches);
  ASSERT_TRUE(tri_chosen.has_value());
  EXPECT_EQ(*tri_chosen, select_disjoint_sextets(tri_rings, tri_ids));
  const auto apart = Lifted("c1ccccc1.c1ccc(cc1)-c1ccccc1");
  const auto apart_rings = ir::RingSet::enumerate(apart.graph(), 6, true);
  const auto apart_ids = apart_rings.ids();
  const auto apart_chosen = select_disjoint_sextets_within(apart_rings, apart_ids, 0);
  ASSERT_TRUE(apart_chosen.has_value());
  EXPECT_EQ(apart_chosen->size(), 3u);
}

TEST(ClarAromaticity, ChoiceKeepsToItsLabellingBudget) {
  // A choice among several largest sets labels the molecule's piece within
  // its budget; past it the rule gives none, a BudgetExceeded error naming
  // the budget. Where the set is the only one (benzene, triphenylene) no
  // labelling is made, and no budget is needed.
  const auto lookup_of = [](const ir::Molecule& m, Counts& counts) {
    counts.assign(m.atom_count(), std::nullopt);
    const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
    for (const ir::RingId r : rings.ids())
      for (AtomId a : rings.get(r)->atoms) counts[a.index()] = 1;
    return AromaticValenceLookup(counts);
  };
  Counts counts;
  for (const std::string_view text : {"c1ccccc1", "c1ccc2c(c1)c1ccccc1c1ccccc21"}) {
    const auto m = Lifted(text);
    const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
    const auto found = sextet_system_within(m, rings, rings.ids(), lookup_of(m, counts), 0);
    ASSERT_TRUE(found.has_value()) << text;
    EXPECT_EQ(*found, *clar(m, counts)) << text;
  }
  for (const std::string_view text : {"Cc1ccc2ccccc2c1", "c1ccc2ccccc2c1"}) {
    const auto m = Lifted(text);
    const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
    const auto past = sextet_system_within(m, rings, rings.ids(), lookup_of(m, counts), 10);
    ASSERT_FALSE(past.has_value()) << text;
    EXPECT_EQ(past.error().kind, ClarError::Kind::BudgetExceeded);
    EXPECT_EQ(past.error().text, "Clar sextet choice passed its budget of 10 labelling steps");
    const auto within = sextet_system_within(m, rings, rings.ids(), lookup_of(m, counts), kMaxSextetLabelSteps);
    ASSERT_TRUE(within.has_value()) << text;
    EXPECT_EQ(*within, *clar(m, counts)) << text;
    ASSERT_EQ(within->size(), 1u);
    EXPECT_EQ(within->front().first.size(), 6u);
  }
}

// ---------------------------------------------------------------------------
// Through the resolver

// The member lists of a determined selection's systems, as atom numbers,
// with their electrons all 1 (benzenoid carbons).
std::vector<std::vector<std::size_t>> clar_members(const AromaticitySelection& out) {
  std::vector<std::vector<std::size_t>> members;
  for (const auto& [atoms, form] : std::get<AromaticitySelection::Determined>(out.value).value.aromatic_systems) {
    EXPECT_EQ(*form.electrons.counts(), std::vector<std::int64_t>(atoms.size(), 1));
    EXPECT_EQ(form.charge, ir::NumForm::lit(0));
    auto& list = members.emplace_back();
    for (AtomId a : atoms) list.push_back(a.index());
  }
  return members;
}

TEST(ClarSelect, EachRingSystemGetsItsSextets) {
  // Separate ring systems each get a system of their own sextets; one ring
  // system (fused, or joined through an aromatic four-ring) keeps one system
  // over all its sextets. Policies: default (Error) or Keep.
  struct Case {
    std::string_view smiles;
    bool keep;
    std::vector<std::vector<std::size_t>> systems;  // empty: contradictory
  };
  const std::vector<Case> cases = {
      {"c1ccccc1", false, {span_of(0, 6)}},
      {"c1ccccc1.c1ccccc1", false, {span_of(0, 6), span_of(6, 12)}},
      {"c1ccccc1-c1ccccc1", false, {span_of(0, 6), span_of(6, 12)}},
      {"c1ccc(cc1)-c1ccc(cc1)-c1ccccc1", false, {span_of(0, 6), span_of(6, 12), span_of(12, 18)}},
      {"c1ccc(cc1)-c1ccc(cc1)-c1ccccc1", true, {span_of(0, 6), span_of(6, 12), span_of(12, 18)}},
      {"c1ccccc1.c1ccccc1.c1ccccc1.c1ccccc1", false, {span_of(0, 6), span_of(6, 12), span_of(12, 18), span_of(18, 24)}},
      // Biphenylene: the four-ring joins both benzene rings into one ring
      // system, whose two sextets make one twelve-atom system.
      {"c1ccc2c(c1)-c1ccccc1-2", false, {span_of(0, 12)}},
      // Triphenylene: three disjoint outer sextets, one system.
      {"c1ccc2c(c1)c1ccccc1c1ccccc21", false, {span_of(0, 18)}},
      // Fused rings under Error: unchanged, the unchosen ring's atoms stay
      // uncovered.
      {"c1ccc2ccccc2c1", false, {}},
      {"c1ccc2ccccc2c1.c1ccccc1", false, {}},
      // 1-Phenylnaphthalene: either naphthalene ring is a largest set with
      // the phenyl; the molecule's canonical order takes the bare ring.
      {"c1ccc2ccccc2c1-c1ccccc1", true, {span_of(3, 9), span_of(10, 16)}},
      {"c1ccc2ccccc2c1.c1ccccc1", true, {{0, 1, 2, 3, 8, 9}, span_of(10, 16)}},
  };
  for (const auto& c : cases) {
    AromaticityResolveConfig config;
    if (c.keep) config.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
    const auto out = select(AromaticityRule{AromaticityRule::Clar{}}, Lifted(c.smiles), config);
    ASSERT_TRUE(out.has_value()) << c.smiles;
    if (c.systems.empty()) {
      ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Contradictory) << c.smiles;
      EXPECT_EQ(out->contradiction()->message(),
                "aromaticity inconsistency: aromatic valence at atom AtomId(0) cannot produce a valid aromatic system")
          << c.smiles;
      continue;
    }
    ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined) << c.smiles;
    EXPECT_EQ(clar_members(*out), c.systems) << c.smiles;
  }
}

TEST(ClarSelect, ManyCopiesEachGetTheirSextets) {
  // Copies of triphenylene, apart and joined by single bonds (between CH
  // atoms): each copy is its own ring system and gets its own 18-atom system.
  const std::string one = "c1cc2c3ccccc3c3ccccc3c2cc1";
  for (const std::string_view joint : {".", "-"}) {
    std::string text = one;
    for (int k = 1; k < 60; ++k) text += std::string(joint) + one;
    const auto out = select(AromaticityRule{AromaticityRule::Clar{}}, Lifted(text));
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined) << joint;
    const auto members = clar_members(*out);
    ASSERT_EQ(members.size(), 60u) << joint;
    for (std::size_t k = 0; k < members.size(); ++k) EXPECT_EQ(members[k], span_of(18 * k, 18 * k + 18)) << joint;
  }
}

TEST(ClarSelect, NonBenzenoidAtomAnywhereRejects) {
  // A counted nitrogen in another ring system rejects the benzene's
  // assignments too, whichever comes first.
  for (const std::string_view text : {"c1ccccc1.c1ccncc1", "c1ccncc1.c1ccccc1", "c1ccccc1-c1ccncc1"}) {
    const auto out = select(AromaticityRule{AromaticityRule::Clar{}}, Lifted(text));
    ASSERT_TRUE(out.has_value()) << text;
    ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Contradictory) << text;
    EXPECT_EQ(out->contradiction()->message(), "clar: non-benzenoid input: " + std::string(kClarNonBenzenoidText))
        << text;
  }
}

TEST(ClarSelect, RenumberingMapsTheSystems) {
  // Under any atom numbering the same rings are chosen, renumbered.
  std::mt19937 rng(7);
  for (const std::string_view text :
       {"c1ccc(cc1)-c1ccc(cc1)-c1ccccc1", "c1ccccc1.c1ccc2c(c1)c1ccccc1c1ccccc21", "c1ccc2c(c1)-c1ccccc1-2.c1ccccc1"}) {
    const auto m = Lifted(text);
    const auto base = select(AromaticityRule{AromaticityRule::Clar{}}, m);
    ASSERT_TRUE(base.has_value() && base->kind() == AromaticitySelection::Kind::Determined) << text;
    const auto base_members = clar_members(*base);
    const std::size_t n = m.atom_count();
    for (int round = 0; round < 10; ++round) {
      const auto [r, to, back] = aromatic_rule_test::renumbered(m, rng);
      const auto out = select(AromaticityRule{AromaticityRule::Clar{}}, r);
      ASSERT_TRUE(out.has_value() && out->kind() == AromaticitySelection::Kind::Determined) << text;
      // Systems as sorted sets of old atom numbers, in any order.
      const auto as_sets = [](std::vector<std::vector<std::size_t>> systems, const std::vector<std::uint32_t>& map) {
        for (auto& s : systems) {
          for (auto& a : s) a = map[a];
          std::ranges::sort(s);
        }
        std::ranges::sort(systems);
        return systems;
      };
      std::vector<std::uint32_t> identity(n);
      std::iota(identity.begin(), identity.end(), 0u);
      EXPECT_EQ(as_sets(clar_members(*out), back), as_sets(base_members, identity)) << text;
    }
  }
}

TEST(ClarSelect, SeveralLargestSetsFollowTheMolecule) {
  // Ring systems with more than one largest set of sextets, substituted so
  // that the sets give different molecules: under any atom numbering the
  // same sextets are taken, renumbered (none of these has a symmetry that
  // would let another set give the same molecule). Directly through the
  // rule and through the aromaticity step under Keep.
  std::mt19937 rng(11);
  AromaticityResolveConfig keep;
  keep.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  const auto as_sets = [](std::vector<std::vector<std::size_t>> systems, const std::vector<std::uint32_t>* map) {
    for (auto& s : systems) {
      if (map)
        for (auto& a : s) a = (*map)[a];
      std::ranges::sort(s);
    }
    std::ranges::sort(systems);
    return systems;
  };
  const auto rule_members = [](const ir::Molecule& m) {
    // A count of one at every ring atom (all carbons here), none elsewhere.
    Counts counts(m.atom_count());
    const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
    for (const ir::RingId r : rings.ids())
      for (AtomId a : rings.get(r)->atoms) counts[a.index()] = 1;
    const auto found = clar(m, counts);
    EXPECT_TRUE(found.has_value());
    std::vector<std::vector<std::size_t>> members;
    if (found)
      for (const auto& [atoms, form] : *found) {
        auto& list = members.emplace_back();
        for (AtomId a : atoms) list.push_back(a.index());
      }
    return members;
  };
  for (const std::string_view text : {
           "Cc1ccc2ccccc2c1",                    // 2-methylnaphthalene
           "Oc1ccc2ccccc2c1",                    // 2-naphthol
           "Cc1ccc2cc3ccccc3cc2c1",              // 2-methylanthracene
           "CCc1ccc2c(c1)ccc1cc(O)ccc12",        // a phenanthrene
           "Nc1ccc2cc3cc4ccccc4cc3cc2c1",        // 2-aminotetracene
           "Cc1ccc2c(c1)ccc1c2ccc2ccccc21",      // a methylchrysene
           "c1ccc2ccccc2c1-c1ccccc1",            // 1-phenylnaphthalene
           "Cc1ccc2ccccc2c1-c1ccc2ccccc2c1",     // two naphthalenes, one methylated
           "Cc1ccc2ccccc2c1.c1ccc2cc(O)ccc2c1",  // two pieces
       }) {
    const auto m = Lifted(text);
    const auto base = select(AromaticityRule{AromaticityRule::Clar{}}, m, keep);
    ASSERT_TRUE(base.has_value() && base->kind() == AromaticitySelection::Kind::Determined) << text;
    const auto base_members = as_sets(clar_members(*base), nullptr);
    const auto base_rule = as_sets(rule_members(m), nullptr);
    ASSERT_FALSE(base_members.empty()) << text;
    for (int round = 0; round < 12; ++round) {
      const auto [r, to, back] = aromatic_rule_test::renumbered(m, rng);
      const auto out = select(AromaticityRule{AromaticityRule::Clar{}}, r, keep);
      ASSERT_TRUE(out.has_value() && out->kind() == AromaticitySelection::Kind::Determined) << text;
      EXPECT_EQ(as_sets(clar_members(*out), &back), base_members) << text << " round " << round;
      EXPECT_EQ(as_sets(rule_members(r), &back), base_rule) << text << " round " << round;
    }
  }
}

// Aromatic SMILES of an acene of `n` rings (2 to 99), with `head` written
// before its first atom.
std::string acene(int n, std::string_view head) {
  const auto label = [](int k) { return k > 9 ? "%" + std::to_string(k) : std::to_string(k); };
  std::string s = std::string(head) + "c1ccc2";
  for (int k = 3; k <= n; ++k) s += "cc" + label(k);
  s += "ccccc" + label(n);
  for (int k = n - 1; k >= 2; --k) s += "cc" + label(k);
  return s + "c1";
}

TEST(ClarSelect, LargeGroupsFollowTheMolecule) {
  // Groups of more than 20 touching candidates are searched only in the
  // canonical order: a methylated acene of 60 rings (a group of 60, with
  // many largest sets) gets the same 30 sextets, renumbered, in every
  // numbering, as it does from its SMILES order.
  std::mt19937 rng(5);
  const auto m = Lifted(acene(60, "C"));
  ASSERT_EQ(m.atom_count(), 4u * 60 + 2 + 1);
  const auto sextets = [](const ir::Molecule& r, const std::vector<std::uint32_t>* back) {
    // A count of one at every ring atom, none at the methyl.
    Counts counts(r.atom_count());
    const auto rings = ir::RingSet::enumerate(r.graph(), 6, true);
    for (const ir::RingId id : rings.ids())
      for (AtomId a : rings.get(id)->atoms) counts[a.index()] = 1;
    const auto found = clar(r, counts);
    EXPECT_TRUE(found.has_value() && found->size() == 1u);
    std::vector<std::size_t> atoms;
    if (found && found->size() == 1u)
      for (AtomId a : found->front().first) atoms.push_back(back ? (*back)[a.index()] : a.index());
    std::ranges::sort(atoms);
    return atoms;
  };
  const auto base = sextets(m, nullptr);
  EXPECT_EQ(base.size(), 6u * 30);
  for (int round = 0; round < 6; ++round) {
    const auto [r, to, back] = aromatic_rule_test::renumbered(m, rng);
    EXPECT_EQ(sextets(r, &back), base) << "round " << round;
  }
}

TEST(ClarSelect, SymmetricSetsKeepTheSetFoundInOrder) {
  // Where every largest set gives one molecule up to symmetry, the set the
  // search finds in ring order stands, whatever the numbering: naphthalene's
  // first ring, anthracene's outer rings.
  const auto naphthalene = clar(Lifted("c1ccc2ccccc2c1"), ones(10));
  ASSERT_TRUE(naphthalene.has_value());
  ASSERT_EQ(naphthalene->size(), 1u);
  EXPECT_EQ(naphthalene->front().first,
            (std::vector<AtomId>{AtomId(0), AtomId(1), AtomId(2), AtomId(3), AtomId(8), AtomId(9)}));
  std::mt19937 rng(3);
  for (const std::string_view text : {"c1ccc2ccccc2c1", "c1ccc2cc3ccccc3cc2c1", "c1ccc2ccccc2c1.c1ccccc1"}) {
    const auto m = Lifted(text);
    for (int round = 0; round < 8; ++round) {
      const auto r = round == 0 ? m : aromatic_rule_test::renumbered(m, rng).molecule;
      const auto r_rings = ir::RingSet::enumerate(r.graph(), 6, true);
      const auto found = clar(r, ones(r.atom_count()));
      ASSERT_TRUE(found.has_value() && found->size() == 1u) << text;
      // The rings chosen in ring order, as the plain search finds them.
      std::vector<AtomId> expected;
      for (const ir::RingId id : select_disjoint_sextets(r_rings, r_rings.ids()))
        expected.insert(expected.end(), r_rings.get(id)->atoms.begin(), r_rings.get(id)->atoms.end());
      std::ranges::sort(expected);
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
      EXPECT_EQ(found->front().first, expected) << text << " round " << round;
    }
  }
}

// Aromatic SMILES of `length` x `width` fused hexagons in a parallelogram
// (hexagon (i, j) with its corners at x from 2i + j to 2i + j + 2 on the
// rows j and j + 1): each atom written alone, every bond a ring closure,
// labels reused once closed. With `rng`, the atoms are written in a random
// order.
std::string hexagon_flake(int width, int length, std::mt19937* rng = nullptr) {
  std::vector<std::pair<int, int>> corners;
  const auto at = [&](int x, int y) {
    const auto it = std::ranges::find(corners, std::pair{x, y});
    if (it != corners.end()) return static_cast<std::size_t>(it - corners.begin());
    corners.emplace_back(x, y);
    return corners.size() - 1;
  };
  std::vector<std::pair<std::size_t, std::size_t>> bonds;
  for (int i = 0; i < length; ++i)
    for (int j = 0; j < width; ++j) {
      const int x = 2 * i + j;
      const std::size_t c[6] = {at(x, j), at(x + 1, j), at(x + 2, j), at(x + 2, j + 1), at(x + 1, j + 1), at(x, j + 1)};
      for (int k = 0; k < 6; ++k) bonds.push_back(std::minmax(c[k], c[(k + 1) % 6]));
    }
  if (rng != nullptr) {
    // A breadth-first order from a random atom, each atom's neighbours
    // shuffled: few ring bonds stay open at once.
    std::vector<std::vector<std::size_t>> around(corners.size());
    for (const auto& [a, b] : bonds) {
      around[a].push_back(b);
      around[b].push_back(a);
    }
    std::vector<std::size_t> order{std::uniform_int_distribution<std::size_t>(0, corners.size() - 1)(*rng)};
    std::vector<std::size_t> place(corners.size(), SIZE_MAX);
    place[order.front()] = 0;
    for (std::size_t head = 0; head < order.size(); ++head) {
      std::ranges::shuffle(around[order[head]], *rng);
      for (std::size_t next : around[order[head]])
        if (place[next] == SIZE_MAX) {
          place[next] = order.size();
          order.push_back(next);
        }
    }
    for (auto& [a, b] : bonds) std::tie(a, b) = std::minmax(place[a], place[b]);
  }
  std::ranges::sort(bonds);
  bonds.erase(std::unique(bonds.begin(), bonds.end()), bonds.end());
  std::vector<int> label_of(bonds.size(), 0);
  std::vector<int> free_labels;
  int next = 1;
  std::string text;
  for (std::size_t a = 0; a < corners.size(); ++a) {
    text += a == 0 ? "c" : ".c";
    std::vector<int> closed;
    for (std::size_t b = 0; b < bonds.size(); ++b) {
      if (bonds[b].second == a) {  // close first; the label is free again after this atom
        text += label_of[b] > 9 ? "%" + std::to_string(label_of[b]) : std::to_string(label_of[b]);
        closed.push_back(label_of[b]);
      }
    }
    std::ranges::sort(free_labels, std::greater<>());
    for (std::size_t b = 0; b < bonds.size(); ++b) {
      if (bonds[b].first != a) continue;
      int label = next;
      if (free_labels.empty()) {
        ++next;
      } else {
        label = free_labels.back();
        free_labels.pop_back();
      }
      label_of[b] = label;
      text += label > 9 ? "%" + std::to_string(label) : std::to_string(label);
    }
    free_labels.insert(free_labels.end(), closed.begin(), closed.end());
  }
  return text;
}

TEST(ClarSelect, ResolvingAgainKeepsTheSextets) {
  // A flake read under the Clar rule (atom typing, Keep for valence
  // failures) and resolved again under the same model is determined, the
  // same molecule: the rings its system holds are searched alone first,
  // and where they give a largest set, that set is kept. Before, they only
  // came first in the order, and the 6 x 6 flake's first largest set in
  // that order left some of its sextets (a contradiction), while the
  // 10 x 10 flake's search passed its budget.
  ChemistryModel model = ChemistryModel::default_();
  model.aromaticity.rule = AromaticityRule{AromaticityRule::Clar{}};
  ResolveConfig config = ResolveConfig::default_();
  config.aromaticity.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  std::mt19937 rng(20);
  for (const int n : {2, 3, 5, 6, 8, 10}) {
    const ir::Molecule lifted = Lifted(hexagon_flake(n, n));
    for (int round = 0; round < 3; ++round) {
      ir::Molecule first = round == 0 ? lifted : chemistry_test::shuffled(lifted, rng);
      const auto once = Resolver::with_config(model, config).resolve(first);
      ASSERT_TRUE(once && once->is_determined()) << n << " round " << round;
      ASSERT_EQ(first.aromatic_system_count(), 1u) << n;
      ir::Molecule again = first;
      const auto twice = Resolver::with_config(model, config).resolve(again);
      ASSERT_TRUE(twice.has_value()) << n;
      EXPECT_TRUE(twice->is_determined())
          << n << " round " << round << (twice->is_contradictory() ? ": " + twice->contradiction()->message() : "");
      EXPECT_TRUE(ir::canonical_eq_by(first, again, ir::CanonicalizeLevel::Full, false)) << n << " round " << round;
    }
  }
}

}  // namespace

namespace {

TEST(ClarCall, AlikeRingSystemsAreChosenOnce) {
  // Two copies of a methylated acene of 30 rings (groups past 20 rings, so
  // their choices follow the canonical order): asked with one call, the
  // second copy takes the first one's choice, shifted onto its atoms, the
  // choice each gets alone; the call's budget counts both.
  const std::string one = acene(30, "C");
  const auto m = Lifted(one + "." + one);
  const std::size_t n = m.atom_count() / 2;
  const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
  Counts counts(m.atom_count());
  std::vector<ir::RingId> first, second;
  for (const ir::RingId id : rings.ids()) {
    for (AtomId a : rings.get(id)->atoms) counts[a.index()] = 1;
    (rings.get(id)->atoms.front().index() < n ? first : second).push_back(id);
  }
  ClarCall call;
  std::expected<std::vector<PerceivedSystem>, ClarError> a, b;
  std::uint64_t after_first = 0;
  {
    const ClarCallScope sharing(call);
    a = ClarAromaticity{}.find_among_rings(m, rings, first, AromaticValenceLookup(counts));
    after_first = call.left();
    b = ClarAromaticity{}.find_among_rings(m, rings, second, AromaticValenceLookup(counts));
  }
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_EQ(a->size(), 1u);
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ(call.kept(), 1u);
  EXPECT_LT(after_first, kMaxSextetCallWork);
  EXPECT_LT(call.left(), after_first);  // the second copy's labelling
  std::vector<AtomId> shifted;
  for (AtomId x : a->front().first) shifted.push_back(AtomId::from_index(x.index() + n));
  EXPECT_EQ(b->front().first, shifted);
  EXPECT_EQ(ClarAromaticity{}.find_among_rings(m, rings, second, AromaticValenceLookup(counts)), b);

  // A call whose budget is spent fails every later choice, by its own text.
  ClarCall spent;
  EXPECT_FALSE(spent.spend(kMaxSextetCallWork + 1));
  {
    const ClarCallScope sharing(spent);
    const auto past = ClarAromaticity{}.find_among_rings(m, rings, first, AromaticValenceLookup(counts));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().kind, ClarError::Kind::BudgetExceeded);
    EXPECT_EQ(past.error().text, "Clar sextet choices passed their budget of 67108864 units of work");
  }
  // Out of the scope, the rule's calls stand alone again.
  EXPECT_EQ(ClarAromaticity{}.find_among_rings(m, rings, first, AromaticValenceLookup(counts)), a);
}

// The report of a reading that ended underdetermined, or none.
const ResolveReport* underdetermined_report(const std::expected<ir::Molecule, SmilesIngestError>& read) {
  if (read) return nullptr;
  const auto* interpretation = std::get_if<SmilesIngestError::Interpretation>(&read.error().error);
  if (interpretation == nullptr) return nullptr;
  const auto* open = std::get_if<MoleculeInterpretationError::Underdetermined>(&interpretation->error.error);
  return open == nullptr ? nullptr : &open->report;
}

TEST(ClarChoiceScope, KeptChoicesChangeNeitherAnswerNorBudget) {
  // Selections of one ring system (each its own ClarCall): alone, twice
  // within one scope (the second takes the first one's kept choice and
  // labelling, at no further charge: the scope's budget is spent once), in
  // nested scopes, and after the scope ended. Every one gives the same
  // sextets and leaves the same budget.
  const auto m = Lifted(acene(30, "C"));
  const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
  Counts counts(m.atom_count());
  for (const ir::RingId id : rings.ids())
    for (AtomId a : rings.get(id)->atoms) counts[a.index()] = 1;
  const auto select = [&] {
    ClarCall call;
    const ClarCallScope sharing(call);
    auto out = ClarAromaticity{}.find_among_rings(m, rings, rings.ids(), AromaticValenceLookup(counts));
    return std::pair{std::move(out), call.left()};
  };
  const auto alone = select();
  ASSERT_TRUE(alone.first.has_value());
  ASSERT_EQ(alone.first->size(), 1u);
  EXPECT_LT(alone.second, kMaxSextetCallWork);
  {
    const ClarChoiceScope reading;
    EXPECT_EQ(select(), alone);
    EXPECT_EQ(select(), alone);
    const ClarChoiceScope inner;
    EXPECT_EQ(select(), alone);
  }
  EXPECT_EQ(select(), alone);
}

// A ring system's sextets asked for in a selection of its own (its own
// ClarCall), within whatever scope is open: the outcome and the units the
// budget in force has left after it.
std::pair<std::expected<std::vector<PerceivedSystem>, ClarError>, std::uint64_t> select_alone(const ir::Molecule& m) {
  const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
  Counts counts(m.atom_count());
  for (const ir::RingId id : rings.ids())
    for (AtomId a : rings.get(id)->atoms) counts[a.index()] = 1;
  ClarCall call;
  const ClarCallScope sharing(call);
  auto out = ClarAromaticity{}.find_among_rings(m, rings, rings.ids(), AromaticValenceLookup(counts));
  return {std::move(out), call.left()};
}

TEST(ClarChoiceScope, OneBudgetForTheWholeCall) {
  // Two ring systems, each asked for in a selection of its own: alone, each
  // fits a budget that the two together pass. Within one call (a scope),
  // the second ends at the call's budget, and so does every selection after
  // it, even of a ring system chosen before; outside any scope each keeps
  // its own budget. A ring system asked for again in one call costs nothing
  // more. The same in every numbering.
  constexpr std::uint64_t kBudget = 10'000;
  const ir::Molecule flake = Lifted(hexagon_flake(6, 6)), long_acene = Lifted(acene(40, "C"));
  std::mt19937 rng(11);
  for (int round = 0; round < 4; ++round) {
    const ir::Molecule a = round == 0 ? flake : chemistry_test::shuffled(flake, rng);
    const ir::Molecule b = round == 0 ? long_acene : chemistry_test::shuffled(long_acene, rng);
    const chemistry::detail::ClarCallBudgetOverride lowered(kBudget);
    const auto [alone_a, left_a] = select_alone(a);
    const auto [alone_b, left_b] = select_alone(b);
    ASSERT_TRUE(alone_a.has_value() && alone_b.has_value()) << round;
    const std::uint64_t cost_a = kBudget - left_a, cost_b = kBudget - left_b;
    ASSERT_GT(cost_a + cost_b, kBudget) << round << " " << cost_a << " " << cost_b;  // each alone fits
    {
      const ClarChoiceScope call;
      EXPECT_EQ(select_alone(a), std::pair(alone_a, kBudget - cost_a)) << round;
      EXPECT_EQ(select_alone(a), std::pair(alone_a, kBudget - cost_a)) << round;  // taken again, at no charge
      const auto past = select_alone(b).first;
      ASSERT_FALSE(past.has_value()) << round;
      EXPECT_EQ(past.error().kind, ClarError::Kind::BudgetExceeded);
      EXPECT_EQ(past.error().text, "Clar sextet choices passed their budget of 10000 units of work");
      EXPECT_EQ(select_alone(a).first, past) << round;
      EXPECT_TRUE(ClarChoiceScope::current_work()->passed());
    }
    EXPECT_EQ(select_alone(b), std::pair(alone_b, left_b)) << round;
  }
}

TEST(ClarChoiceScope, AReadingEndsAtTheBudgetOfAllItsResolutions) {
  // A flake read under the SMILES valence is resolved more than once: its
  // sextets, then a probe of its Kekulé reading, whose counts differ, so the
  // probe's choice is a search of its own (and then the same choices again,
  // at no charge). Under a budget that each resolution alone fits, but not
  // the reading's searches together, the reading ends at the budget, in
  // every writing; under the full budget it reads one molecule in every
  // writing, and so it does under a budget that its searches fit together,
  // though not once per resolution.
  ChemistryModel model = ChemistryModel::default_();
  model.valence = ValenceModel::smiles();
  model.aromaticity.rule = AromaticityRule{AromaticityRule::Clar{}};
  ResolveConfig keep = ResolveConfig::default_();
  keep.aromaticity.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  keep.aromaticity.aromatic_system_failure = AromaticityFailurePolicy::Keep;
  const auto stopped_at_budget = [](const ResolveReport& report) {
    return std::ranges::any_of(report.left_open, [](const OpenAtom& o) { return o.reason == OpenReason::ClarBudget; });
  };
  std::mt19937 rng(8);
  std::optional<ir::Molecule> first;
  for (int round = 0; round < 4; ++round) {
    const std::string text = hexagon_flake(8, 8, round == 0 ? nullptr : &rng);
    // The whole reading's work, under the full budget.
    std::uint64_t spent = 0;
    std::expected<ir::Molecule, SmilesIngestError> full;
    {
      const ClarChoiceScope call;
      full = ingest_smiles_with(text, {}, model, ResolveConfig::default_());
      spent = kMaxSextetCallWork - ClarChoiceScope::current_work()->left();
    }
    ASSERT_TRUE(full.has_value()) << round << ": " << full.error().message();
    if (!first) first = *full;
    EXPECT_TRUE(ir::canonical_eq_by(*first, *full, ir::CanonicalizeLevel::Full, false)) << round;

    const std::uint64_t lowered_budget = 30'000;
    ASSERT_GT(spent, lowered_budget) << round;
    const chemistry::detail::ClarCallBudgetOverride lowered(lowered_budget);
    // Each resolution alone (its own call) fits.
    for (const ResolveConfig& config : {ResolveConfig::default_(), keep}) {
      ir::Molecule alone = Lifted(text);
      const auto outcome = Resolver::with_config(model, config).resolve(alone);
      ASSERT_TRUE(outcome.has_value()) << round;
      EXPECT_FALSE(outcome->is_underdetermined() && stopped_at_budget(*outcome->result())) << round;
    }
    const auto past = ingest_smiles_with(text, {}, model, ResolveConfig::default_());
    ASSERT_FALSE(past.has_value()) << round;
    const ResolveReport* report = underdetermined_report(past);
    ASSERT_NE(report, nullptr) << round << ": " << past.error().message();
    EXPECT_TRUE(stopped_at_budget(*report)) << round;
    EXPECT_TRUE(past.error().message().starts_with(
        "resolution underdetermined; left open: AtomId(0): the Clar sextet search of its ring system stopped at its "
        "budget; and "))
        << round << ": " << past.error().message();

    // A budget of just the reading's work fits it: each search and
    // labelling is charged once, however many resolutions make it.
    const chemistry::detail::ClarCallBudgetOverride ample(spent);
    const auto within = ingest_smiles_with(text, {}, model, ResolveConfig::default_());
    ASSERT_TRUE(within.has_value()) << round;
    EXPECT_TRUE(ir::canonical_eq_by(*first, *within, ir::CanonicalizeLevel::Full, false)) << round;
  }
}

TEST(ClarChoiceScope, AReadingPastTheBudgetLeavesTheSameAtomsOpenInEveryOrder) {
  // Flakes of several sizes in one text, each resolution of which fits a
  // budget that the reading's searches together pass. The reading ends at
  // the budget, and what it leaves open is the same whichever flake is
  // written first: the budget is the whole reading's, so no ring system is
  // the one that passed it.
  ChemistryModel model = ChemistryModel::default_();
  model.valence = ValenceModel::smiles();
  model.aromaticity.rule = AromaticityRule{AromaticityRule::Clar{}};
  const std::vector<std::pair<int, int>> sizes = {{8, 8}, {7, 7}, {8, 6}, {6, 5}};
  const chemistry::detail::ClarCallBudgetOverride lowered(60'000);
  std::mt19937 rng(21);
  std::optional<std::size_t> open_atoms;
  for (int round = 0; round < 6; ++round) {
    std::vector<std::pair<int, int>> order = sizes;
    std::ranges::rotate(order, order.begin() + round % static_cast<int>(order.size()));
    std::string text;
    for (const auto& [w, h] : order) text += (text.empty() ? "" : ".") + hexagon_flake(w, h, &rng);
    const auto past = ingest_smiles_with(text, {}, model, ResolveConfig::default_());
    ASSERT_FALSE(past.has_value()) << round;
    const ResolveReport* report = underdetermined_report(past);
    ASSERT_NE(report, nullptr) << round << ": " << past.error().message();
    const std::size_t at_budget = static_cast<std::size_t>(
        std::ranges::count_if(report->left_open, [](const OpenAtom& o) { return o.reason == OpenReason::ClarBudget; }));
    EXPECT_GT(at_budget, 0u) << round;
    if (!open_atoms) open_atoms = at_budget;
    EXPECT_EQ(at_budget, *open_atoms) << round << ": " << past.error().message();
  }
}

}  // namespace
