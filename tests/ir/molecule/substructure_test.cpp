#include "vesk/ir/molecule/substructure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "molecule_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::ir::MoleculeCorrespondence;
using vesk::ir::NumForm;
using vesk::ir::substructure_matches;
using vesk::ir::SubstructureMatchError;

AtomForm Carbon() { return GroundCarbon(); }

std::vector<MoleculeCorrespondence> Sorted(std::vector<MoleculeCorrespondence> v) {
  std::sort(v.begin(), v.end(), [](const MoleculeCorrespondence& a, const MoleculeCorrespondence& b) {
    return a.atoms.matched_pairs() < b.atoms.matched_pairs();
  });
  return v;
}

// The matches of the atom-bond encoding, checked against the incidence
// encoding as sets.
std::vector<MoleculeCorrespondence> Matches(const Molecule& p, const Molecule& h) {
  using vesk::ir::SubstructureMatchAlgorithm;
  auto r = substructure_matches(p, h);
  auto i = substructure_matches(p, h, {SubstructureMatchAlgorithm::Incidence, {}});
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(i.has_value());
  if (!r || !i) return {};
  EXPECT_EQ(Sorted(*r), Sorted(*i));
  // Every match is the correspondence its atom map induces.
  for (const auto& m : *r) EXPECT_EQ(MoleculeCorrespondence::induce(p, h, m.atoms), m);
  return *r;
}

TEST(Substructure, EmptyPatternGivesOneEmptyMatch) {
  const auto r = Matches(Molecule(), Molecule::from_entries(RingEntries(6)));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].atoms.len(), 0u);
  EXPECT_EQ(r[0].bonds.len(), 0u);
  EXPECT_EQ(r[0].atoms.right_count(), 6u);
}

TEST(Substructure, SixRingInItselfGivesTwelve) {
  const Molecule ring = Molecule::from_entries(RingEntries(6));
  const auto r = Matches(ring, ring);
  EXPECT_EQ(r.size(), 12u);
  std::set<std::vector<std::pair<AtomId, AtomId>>> distinct;
  for (const auto& m : r) {
    EXPECT_TRUE(m.atoms.is_total());
    EXPECT_TRUE(m.bonds.is_total());
    distinct.insert(m.atoms.matched_pairs());
  }
  EXPECT_EQ(distinct.size(), 12u);
}

TEST(Substructure, HostSmallerThanPatternGivesNothing) {
  EXPECT_TRUE(Matches(Molecule::from_entries(ChainEntries(4)), Molecule::from_entries(ChainEntries(3))).empty());
  // A chain of three in a six-ring: 6 starting atoms times 2 directions.
  EXPECT_EQ(Matches(Molecule::from_entries(ChainEntries(3)), Molecule::from_entries(RingEntries(6))).size(), 12u);
}

TEST(Substructure, UndeterminedElementSemantics) {
  MoleculeEntries open = ChainEntries(1);
  open.atoms[0].element = ElementForm::undetermined();
  const Molecule open_atom = Molecule::from_entries(open);
  const Molecule carbon = Molecule::from_entries(ChainEntries(1));
  // An open pattern element admits a carbon; a carbon pattern does not admit an open host element.
  EXPECT_EQ(Matches(open_atom, carbon).size(), 1u);
  EXPECT_TRUE(Matches(carbon, open_atom).empty());
  MoleculeEntries n = ChainEntries(1);
  n.atoms[0].element = El(Element::N);
  EXPECT_TRUE(Matches(carbon, Molecule::from_entries(n)).empty());
}

TEST(Substructure, AromaticSystemsNeedTheSameMemberSet) {
  MoleculeEntries host = RingEntries(6);
  host.aromatic_systems = {
      AromaticSystemEntry{Ids({0, 1, 2, 3, 4, 5}), AromaticSystemForm::new_(E({1, 1, 1, 1, 1, 1}))}};
  const Molecule h = Molecule::from_entries(host);

  MoleculeEntries six = RingEntries(6);
  six.aromatic_systems = {
      AromaticSystemEntry{Ids({0, 1, 2, 3, 4, 5}), AromaticSystemForm::new_(E({1, 1, 1, 1, 1, 1}))}};
  const auto r = Matches(Molecule::from_entries(six), h);
  ASSERT_EQ(r.size(), 12u);
  for (const auto& m : r) EXPECT_EQ(m.aromatic_systems.len(), 1u);

  // Electron counts that differ from the host's are rejected.
  six.aromatic_systems[0].attributes = AromaticSystemForm::new_(E({2, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(Matches(Molecule::from_entries(six), h).empty());

  // A five-member system over a chain never pairs with the six-member one.
  MoleculeEntries five = ChainEntries(5);
  five.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2, 3, 4}), AromaticSystemForm::new_(EU())}};
  EXPECT_TRUE(Matches(Molecule::from_entries(five), h).empty());
  // Without the relation the chain matches.
  EXPECT_FALSE(Matches(Molecule::from_entries(ChainEntries(5)), h).empty());
}

TEST(Substructure, MulticenterCountsAreReorderedToTheHost) {
  // Host: three atoms, multicenter bond with counts [0, 0, 2] (atom 2 holds 2).
  MoleculeEntries host = WithAtoms(3);
  for (auto& a : host.atoms) a = Carbon();
  host.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1, 2}), MulticenterBondForm::new_(E({0, 0, 2}))}};
  host.atoms[2].element = El(Element::N);
  // Pattern: the nitrogen is atom 0, counts [2, 0, 0].
  MoleculeEntries pattern = WithAtoms(3);
  for (auto& a : pattern.atoms) a = Carbon();
  pattern.atoms[0].element = El(Element::N);
  pattern.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1, 2}), MulticenterBondForm::new_(E({2, 0, 0}))}};
  const Molecule h = Molecule::from_entries(host);
  EXPECT_EQ(Matches(Molecule::from_entries(pattern), h).size(), 2u);
  pattern.multicenter_bonds[0].attributes = MulticenterBondForm::new_(E({0, 2, 0}));
  EXPECT_TRUE(Matches(Molecule::from_entries(pattern), h).empty());
}

TEST(Substructure, ErrorsForPartsNotEvaluated) {
  const Molecule host = Molecule::from_entries(RingEntries(6));
  Molecule p = Molecule::from_entries(ChainEntries(2));
  p.constraints_mut().push(Constraint(Constraint::Atom{AtomId(0), Valence(Lit(4))}));
  const auto r = substructure_matches(p, host);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), SubstructureMatchError::Kind::MoleculeScopeConstraints);
  EXPECT_EQ(r.error().message(), "pattern carries 1 molecule-scope constraint(s), which matching does not evaluate");
}

TEST(Substructure, MatchLimitEndsTheSearchAtTheFirstMatchBeyondIt) {
  using vesk::ir::SubstructureMatchAlgorithm;
  // Two unbonded atoms in three: 6 matches.
  const Molecule pair = Molecule::from_entries(WithAtoms(2));
  const Molecule three = Molecule::from_entries(WithAtoms(3));
  for (const auto algorithm : {SubstructureMatchAlgorithm::GraphAndOverlays, SubstructureMatchAlgorithm::Incidence}) {
    const auto all = substructure_matches(pair, three, {algorithm, {}});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 6u);
    EXPECT_EQ(substructure_matches(pair, three, {algorithm, {}}, 6), all);
    const auto over = substructure_matches(pair, three, {algorithm, {}}, 5);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), (SubstructureMatchError{SubstructureMatchError::MatchLimit{5, 2, 3}}));
    EXPECT_EQ(over.error().message(),
              "substructure search exceeded its limit of 5 matches (pattern of 2 atoms, host of 3 atoms)");
    EXPECT_EQ(vesk::debug(over.error()), "MatchLimit { limit: 5, pattern_atoms: 2, host_atoms: 3 }");
  }
  const auto one = substructure_matches(Molecule::from_entries(WithAtoms(1)), three, {}, 0);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().message(),
            "substructure search exceeded its limit of 0 matches (pattern of 1 atom, host of 3 atoms)");
  // The limit is checked as matches arrive: four atoms have about 10^8
  // placements in a hundred, and the search ends after the eleventh.
  const auto many =
      substructure_matches(Molecule::from_entries(WithAtoms(4)), Molecule::from_entries(ChainEntries(100)), {}, 10);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().message(),
            "substructure search exceeded its limit of 10 matches (pattern of 4 atoms, host of 100 atoms)");
}

TEST(Substructure, MatchLimitFollowsThePatternSize) {
  using vesk::ir::max_matched_entities;
  using vesk::ir::max_substructure_matches;
  using vesk::ir::substructure_match_limit;
  EXPECT_EQ(substructure_match_limit(Molecule()), max_substructure_matches);
  EXPECT_EQ(substructure_match_limit(Molecule::from_entries(WithAtoms(4))), max_substructure_matches);
  EXPECT_EQ(substructure_match_limit(Molecule::from_entries(WithAtoms(10))), max_substructure_matches);
  // Twelve entities (six atoms, six bonds); a hundred atoms and 99 bonds.
  EXPECT_EQ(substructure_match_limit(Molecule::from_entries(RingEntries(6))), max_matched_entities / 12);
  EXPECT_EQ(substructure_match_limit(Molecule::from_entries(ChainEntries(100))), 50251u);
}

using vesk::graph::SubgraphIsomorphismAlgorithm;
using vesk::ir::SubstructureMatchAlgorithm;
using vesk::ir::SubstructureSearchConfig;

std::vector<SubgraphIsomorphismAlgorithm> AllMatchers() {
  using A = SubgraphIsomorphismAlgorithm;
  return {A{A::Vf2{}},       A{A::Ullmann{}},  A{A::Ri{}},       A{A::ArcMatch{2}},
          A{A::ArcMatch{4}}, A{A::Vf2Rdkit{}}, A{A::RayKirsch{}}};
}

SubstructureMatchError OverBudget(std::uint64_t budget, std::uint64_t pattern_atoms, std::uint64_t host_atoms) {
  return SubstructureMatchError{SubstructureMatchError::SearchBudget{budget, pattern_atoms, host_atoms}};
}

// n atoms, unbonded (or a chain), with noncovalent bonds between the given
// pairs.
Molecule WithNoncovalent(std::uint32_t n, std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs,
                         bool bonded = false) {
  MoleculeEntries e = bonded ? ChainEntries(n) : WithAtoms(n);
  for (const auto& [a, b] : pairs) e.noncovalent_bonds.push_back(NoncovalentBondEntry{AtomId(a), AtomId(b), {}});
  return Molecule::from_entries(std::move(e));
}

// k unbonded atoms whose noncovalent bonds form a cycle, and a chain of n
// atoms whose noncovalent bonds form one cycle through all of them: every
// host atom takes part in two, as every pattern atom does, but no k of them
// close a cycle of k (3 <= k < n), so about n^k candidate mappings all fail
// the overlay check.
Molecule NoncovalentRing(std::uint32_t k) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t i = 0; i < k; ++i) pairs.emplace_back(i, (i + 1) % k);
  return WithNoncovalent(k, std::move(pairs));
}
Molecule NoncovalentCycleChain(std::uint32_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t i = 0; i < n; ++i) pairs.emplace_back(i, (i + 1) % n);
  return WithNoncovalent(n, std::move(pairs), true);
}

TEST(Substructure, SearchBudgetGrowsWithPatternAndHostUpToItsCap) {
  using vesk::ir::substructure_search_base_steps;
  using vesk::ir::substructure_search_budget;
  using vesk::ir::substructure_search_max_steps;
  using vesk::ir::substructure_search_pair_steps;
  const std::uint64_t most = substructure_search_max_steps;
  EXPECT_EQ(substructure_search_base_steps, std::uint64_t{1} << 26);
  EXPECT_EQ(substructure_search_pair_steps, 64u);
  EXPECT_EQ(most, 100'663'296u);
  EXPECT_EQ(substructure_search_budget(0, 1000), substructure_search_base_steps);
  EXPECT_EQ(substructure_search_budget(3, 0), substructure_search_base_steps);
  EXPECT_EQ(substructure_search_budget(4, 60), (std::uint64_t{1} << 26) + 64 * 4 * 60);
  EXPECT_EQ(substructure_search_budget(100, 1000), (std::uint64_t{1} << 26) + 6'400'000);
  // The pair term reaches the cap at 2^19 pairs.
  EXPECT_EQ(substructure_search_budget(512, 1024), most);
  EXPECT_EQ(substructure_search_budget(511, 1024), most - 64 * 1024);
  EXPECT_EQ(substructure_search_budget(9'599, 9'600), most);
  EXPECT_EQ(substructure_search_budget(100, 100'000), most);
  EXPECT_EQ(substructure_search_budget(std::uint64_t{1} << 32, std::uint64_t{1} << 32), most);
  EXPECT_EQ(substructure_search_budget(std::uint64_t{1} << 20, std::uint64_t{1} << 38), most);
}

TEST(Substructure, SearchBudgetEndsFruitlessSearches) {
  const Molecule triangle = NoncovalentRing(3);
  const Molecule host = NoncovalentCycleChain(30);
  for (const auto algorithm : {SubstructureMatchAlgorithm::GraphAndOverlays, SubstructureMatchAlgorithm::Incidence})
    for (const auto& matcher : AllMatchers()) {
      const SubstructureSearchConfig config{algorithm, matcher};
      const std::string what = vesk::debug(algorithm) + " " + vesk::debug(matcher);
      // Enough steps: no match, and the same under the standard budget.
      const auto done = substructure_matches(triangle, host, config, std::nullopt, 10'000'000);
      ASSERT_TRUE(done.has_value()) << what;
      EXPECT_TRUE(done->empty()) << what;
      EXPECT_EQ(substructure_matches(triangle, host, config), done) << what;
      const auto over = substructure_matches(triangle, host, config, std::nullopt, 100'000);
      if (algorithm == SubstructureMatchAlgorithm::Incidence) {
        // The incidence encoding searches the relations themselves.
        EXPECT_EQ(over, done) << what;
        continue;
      }
      ASSERT_FALSE(over.has_value()) << what;
      EXPECT_EQ(over.error(), OverBudget(100'000, 3, 30)) << what;
      EXPECT_EQ(over.error().message(),
                "substructure search exceeded its budget of 100000 steps (pattern of 3 atoms, host of 30 atoms)");
      EXPECT_EQ(vesk::debug(over.error()), "SearchBudget { budget: 100000, pattern_atoms: 3, host_atoms: 30 }");
      // Visiting has the same budget.
      std::size_t seen = 0;
      const auto visited = vesk::ir::visit_substructure_matches<vesk::Unit>(
          triangle, host, config,
          [&](const MoleculeCorrespondence&) {
            ++seen;
            return vesk::ControlFlow<vesk::Unit>::continue_();
          },
          100'000);
      ASSERT_FALSE(visited.has_value()) << what;
      EXPECT_EQ(visited.error(), over.error()) << what;
      EXPECT_EQ(seen, 0u) << what;
    }
  // The graph search's own work counts under either encoding: two free
  // atoms and a four-bond star that a chain has nowhere to put (about n^3
  // tries with VF2-RDKit).
  MoleculeEntries star = WithAtoms(7);
  for (std::uint32_t leaf = 3; leaf < 7; ++leaf) star.bonds.push_back(BondEntry{AtomId(2), AtomId(leaf), SingleBond()});
  const Molecule stars = Molecule::from_entries(std::move(star));
  const Molecule chain = Molecule::from_entries(ChainEntries(40));
  for (const auto algorithm : {SubstructureMatchAlgorithm::GraphAndOverlays, SubstructureMatchAlgorithm::Incidence}) {
    EXPECT_EQ(substructure_matches(stars, chain, {algorithm, {}}), (decltype(substructure_matches(stars, chain)){}));
    const auto over = substructure_matches(stars, chain, {algorithm, {}}, std::nullopt, 5000);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), OverBudget(5000, 7, 40));
  }
}

// Four free atoms with one noncovalent bond in chains of 40 and 60 atoms
// without any: the host lacks the relation, so there is no match and nothing
// to search (not even a budget of no steps is touched). Four free atoms whose
// noncovalent bonds form a ring, in chains whose noncovalent bonds form one
// ring through every atom: the search has millions of mappings to refuse, and
// the budget ends it after a bounded number of steps, whichever matcher runs.
TEST(Substructure, ChainsWithoutThePatternsRelationsEndQuickly) {
  const Molecule one_bond = WithNoncovalent(4, {{0, 1}});
  const Molecule four_ring = NoncovalentRing(4);
  for (const std::uint32_t n : {40u, 60u}) {
    const Molecule bare = Molecule::from_entries(ChainEntries(n));
    const Molecule cycled = NoncovalentCycleChain(n);
    for (const auto& matcher : AllMatchers()) {
      const SubstructureSearchConfig config{SubstructureMatchAlgorithm::GraphAndOverlays, matcher};
      const std::string what = std::to_string(n) + " " + vesk::debug(matcher);
      const auto none = substructure_matches(one_bond, bare, config, std::nullopt, 0);
      ASSERT_TRUE(none.has_value()) << what;
      EXPECT_TRUE(none->empty()) << what;
      const auto over = substructure_matches(four_ring, cycled, config, std::nullopt, 1'000'000);
      ASSERT_FALSE(over.has_value()) << what;
      EXPECT_EQ(over.error(), OverBudget(1'000'000, 4, n)) << what;
      // A yes-or-no query (stop at the first match) ends alike.
      const auto any = vesk::ir::visit_substructure_matches<vesk::Unit>(
          four_ring, cycled, config,
          [](const MoleculeCorrespondence&) { return vesk::ControlFlow<vesk::Unit>::stop({}); }, 1'000'000);
      ASSERT_FALSE(any.has_value()) << what;
      EXPECT_EQ(any.error(), over.error()) << what;
    }
  }
}

// A yes-or-no query that stops at the first match needs only the steps up to
// it: a budget too small for the whole list answers it, and one too small
// for the first match ends with the budget's error.
TEST(Substructure, FirstMatchNeedsOnlyItsOwnSteps) {
  const Molecule four = Molecule::from_entries(WithAtoms(4));
  const Molecule chain = Molecule::from_entries(ChainEntries(60));
  const auto first = [&](std::uint64_t budget) {
    return vesk::ir::visit_substructure_matches<vesk::Unit>(
        four, chain, {}, [](const MoleculeCorrespondence&) { return vesk::ControlFlow<vesk::Unit>::stop({}); }, budget);
  };
  ASSERT_TRUE(first(1000).has_value());
  EXPECT_TRUE(first(1000)->is_stop());
  EXPECT_EQ(substructure_matches(four, chain, {}, std::nullopt, 1000).error(), OverBudget(1000, 4, 60));
  EXPECT_EQ(first(5).error(), OverBudget(5, 4, 60));
}

// The matches come as they do without a budget until the budget ends the
// search: a budget that ends it refuses the whole list, whatever was found.
TEST(Substructure, SearchBudgetRefusesTheWholeList) {
  const Molecule pair = Molecule::from_entries(WithAtoms(2));
  const Molecule ten = Molecule::from_entries(ChainEntries(10));
  const auto all = substructure_matches(pair, ten);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 90u);
  std::uint64_t budget = 0;
  while (!substructure_matches(pair, ten, {}, std::nullopt, budget)) ++budget;
  EXPECT_GT(budget, 90u);
  EXPECT_EQ(substructure_matches(pair, ten, {}, std::nullopt, budget), all);
  EXPECT_EQ(substructure_matches(pair, ten, {}, std::nullopt, budget - 1).error(), OverBudget(budget - 1, 2, 10));
  // A list too long for the limit ends with MatchLimit when the limit comes
  // first, with SearchBudget when the budget does.
  EXPECT_EQ(substructure_matches(pair, ten, {}, 5, budget).error().kind(), SubstructureMatchError::Kind::MatchLimit);
  EXPECT_EQ(substructure_matches(pair, ten, {}, 5, 3).error().kind(), SubstructureMatchError::Kind::SearchBudget);
}

// A pattern with more relations of a family than the host has no match and
// is not searched: not even a budget of no steps is touched. A relation the
// host has nowhere near a pattern atom's image rules the image out before
// any mapping is formed.
TEST(Substructure, RelationsTheHostLacksAreNotSearched) {
  const Molecule two = WithNoncovalent(4, {{0, 1}, {2, 3}});
  const Molecule one = WithNoncovalent(200, {{10, 11}}, true);
  for (const auto algorithm : {SubstructureMatchAlgorithm::GraphAndOverlays, SubstructureMatchAlgorithm::Incidence})
    for (const auto& matcher : AllMatchers()) {
      const auto r = substructure_matches(two, one, {algorithm, matcher}, std::nullopt, 0);
      ASSERT_TRUE(r.has_value()) << vesk::debug(matcher);
      EXPECT_TRUE(r->empty());
    }
  // One noncovalent bond and two free atoms: its ends can only sit on atoms
  // 10 and 11, so the search tries a few hundred candidates, not 200^4
  // mappings: 2 * 198 * 197 matches.
  const Molecule pattern = WithNoncovalent(4, {{0, 1}});
  const auto r = substructure_matches(pattern, one, {}, std::nullopt, 100'000'000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 2u * 198 * 197);
  for (const auto& m : *r) {
    EXPECT_EQ(m.noncovalent_bonds.len(), 1u);
    EXPECT_EQ(m.atoms.right_of(AtomId(0))->value + m.atoms.right_of(AtomId(1))->value, 21u);
  }
}

}  // namespace

namespace {

using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;

StereoAtomForm Tetra(std::optional<std::uint32_t> coset) {
  StereoAtomForm f;
  if (coset) f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(*coset));
  return f;
}

// A carbon with four different halogen neighbours, atoms 1..4, and a stereo
// atom on it with the given frame and configuration.
Molecule Centre(std::vector<std::uint32_t> frame, std::optional<std::uint32_t> coset) {
  MoleculeEntries e;
  e.atoms = {Carbon(), Carbon(), Carbon(), Carbon(), Carbon()};
  const Element halogens[] = {Element::F, Element::Cl, Element::Br, Element::I};
  for (std::uint32_t i = 0; i < 4; ++i) {
    e.atoms[i + 1].element = El(halogens[i]);
    e.bonds.push_back(BondEntry{AtomId(0), AtomId(i + 1), SingleBond()});
  }
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({frame[0], frame[1], frame[2], frame[3]}), Tetra(coset)}};
  return Molecule::from_entries(std::move(e));
}

TEST(Substructure, TetrahedralStereo) {
  const Molecule host = Centre({1, 2, 3, 4}, 0);
  struct Case {
    const char* name;
    Molecule pattern;
    const Molecule* host;
    std::size_t count;
  };
  const Molecule open_host = Centre({1, 2, 3, 4}, std::nullopt);
  const Case cases[] = {
      {"same", Centre({1, 2, 3, 4}, 0), &host, 1},
      {"mirror rejected", Centre({1, 2, 3, 4}, 1), &host, 0},
      {"swapped frame, other coset", Centre({2, 1, 3, 4}, 1), &host, 1},
      {"swapped frame, same coset", Centre({2, 1, 3, 4}, 0), &host, 0},
      {"pattern without kind", Centre({1, 2, 3, 4}, std::nullopt), &host, 1},
      {"host without kind", Centre({1, 2, 3, 4}, 0), &open_host, 0},
      {"both without kind", Centre({4, 3, 2, 1}, std::nullopt), &open_host, 1},
  };
  for (const auto& c : cases) {
    const auto r = Matches(c.pattern, *c.host);
    EXPECT_EQ(r.size(), c.count) << c.name;
    for (const auto& m : r) EXPECT_EQ(m.stereo_atoms.len(), 1u) << c.name;
  }
  // A host without a stereo atom on the site never satisfies a pattern stereo atom.
  Molecule plain = Centre({1, 2, 3, 4}, 0);
  MoleculeEntries e;
  e.atoms.assign(plain.atom_forms().begin(), plain.atom_forms().end());
  for (std::uint32_t i = 0; i < 4; ++i) e.bonds.push_back(BondEntry{AtomId(0), AtomId(i + 1), SingleBond()});
  EXPECT_TRUE(Matches(Centre({1, 2, 3, 4}, std::nullopt), Molecule::from_entries(std::move(e))).empty());
}

// A carbon with seven distinct neighbours (atoms 1..7) and a stereo atom
// without a kind whose frame is `frame`: seven ligands are more than any
// permutation moves.
Molecule Star(std::vector<StereoLigand> frame) {
  MoleculeEntries e;
  const Element leaves[] = {Element::F, Element::Cl, Element::Br, Element::I, Element::N, Element::O, Element::S};
  e.atoms.push_back(Carbon());
  for (std::uint32_t i = 0; i < 7; ++i) {
    e.atoms.push_back(Carbon());
    e.atoms.back().element = El(leaves[i]);
    e.bonds.push_back(BondEntry{AtomId(0), AtomId(i + 1), SingleBond()});
  }
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), std::move(frame), StereoAtomForm{}}};
  return Molecule::from_entries(std::move(e));
}

StereoLigand LonePairOf(std::uint32_t atom) { return StereoLigand{AtomId(atom), StereoLigandKind::LonePair}; }

std::vector<StereoLigand> with_lone_pairs(std::vector<StereoLigand> frame) {
  frame.push_back(LonePairOf(0));
  frame.push_back(LonePairOf(0));
  return frame;
}

TEST(Substructure, KindlessFramesCompareAsRearrangements) {
  // Frames longer than a permutation, and frames repeating a virtual ligand,
  // are compared without building one.
  const auto with = [](std::vector<StereoLigand> frame, StereoLigand extra) {
    frame.push_back(extra);
    return frame;
  };
  const Molecule host = Star(Frame({1, 2, 3, 4, 5, 6, 7}));
  struct Case {
    const char* name;
    Molecule pattern;
    Molecule host;
    std::size_t count;
  };
  const Case cases[] = {
      {"seven alike", Star(Frame({1, 2, 3, 4, 5, 6, 7})), host, 1},
      {"seven rearranged", Star(Frame({7, 6, 5, 4, 3, 2, 1})), host, 1},
      {"seven against a lone pair", Star(Frame({1, 2, 3, 4, 5, 6, 7})),
       Star(with(Frame({1, 2, 3, 4, 5, 6}), LonePairOf(0))), 0},
      {"eight with a lone pair", Star(with(Frame({7, 1, 2, 3, 4, 5, 6}), LonePairOf(0))),
       Star(with(Frame({1, 2, 3, 4, 5, 6, 7}), LonePairOf(0))), 1},
      {"two lone pairs", Star(with(with(Frame({1, 2}), LonePairOf(0)), LonePairOf(0))),
       Star(with(with(Frame({2, 1}), LonePairOf(0)), LonePairOf(0))), 1},
      {"two lone pairs against one", Star(with(with(Frame({1, 2}), LonePairOf(0)), LonePairOf(0))),
       Star(with(with(Frame({1, 2}), LonePairOf(0)), StereoLigand{AtomId(0), StereoLigandKind::ImplicitHydrogen})), 0},
  };
  for (const auto& c : cases) {
    const auto r = Matches(c.pattern, c.host);
    EXPECT_EQ(r.size(), c.count) << c.name;
    for (const auto& m : r) EXPECT_EQ(m.stereo_atoms.len(), 1u) << c.name;
  }
}

TEST(Substructure, KindedFrameWithRepeatedVirtualLigandsMatchesItself) {
  // Square planar: two atoms and the centre's two lone pairs. Exchanging the
  // lone pairs reads the same centre, so a pattern of its own coset matches,
  // while the three cosets are not all admitted.
  const auto centre = [](std::uint32_t coset) {
    const Molecule star = Star(with_lone_pairs(Frame({1, 2})));
    MoleculeEntries e;
    e.atoms.assign(star.atom_forms().begin(), star.atom_forms().end());
    for (std::uint32_t i = 0; i < 7; ++i) e.bonds.push_back(BondEntry{AtomId(0), AtomId(i + 1), SingleBond()});
    e.stereo_atoms = {StereoAtomEntry{
        AtomId(0), with_lone_pairs(Frame({1, 2})),
        StereoAtomForm{StereoConfigurationForm::kinded(StereoKind::SquarePlanar, StereoCoset::lit(coset)), {}}}};
    return Molecule::from_entries(std::move(e));
  };
  const Molecule host = centre(0);
  EXPECT_EQ(Matches(host, host).size(), 1u);
  std::size_t admitted = 0;
  for (std::uint32_t c = 0; c < 3; ++c) admitted += Matches(centre(c), host).size();
  EXPECT_GE(admitted, 1u);
  EXPECT_LE(admitted, 2u);
}

}  // namespace

namespace {

TEST(Substructure, IncidenceEncodingReportsEachAtomMappingOnce) {
  // Pattern: multicenter bond over {0, 1}. Host: multicenter bonds over
  // {0, 1} and {0, 1, 2}; the pattern's relation node may land on either in
  // the incidence search, but only the first is the induced partner.
  MoleculeEntries pattern = WithAtoms(2);
  for (auto& a : pattern.atoms) a = Carbon();
  pattern.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1}), MulticenterBondForm::new_(EU())}};
  MoleculeEntries host = WithAtoms(3);
  for (auto& a : host.atoms) a = Carbon();
  host.atoms[2].element = El(Element::N);
  host.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1}), MulticenterBondForm::new_(E({1, 1}))},
                            MulticenterBondEntry{Ids({0, 1, 2}), MulticenterBondForm::new_(E({1, 1, 0}))}};
  const auto r = Matches(Molecule::from_entries(pattern), Molecule::from_entries(host));
  ASSERT_EQ(r.size(), 2u);
  for (const auto& m : r) {
    ASSERT_EQ(m.multicenter_bonds.len(), 1u);
    EXPECT_EQ(m.multicenter_bonds.matched_pairs()[0].second, MulticenterBondId(0));
  }
}

TEST(IncidenceGraph, NodesAndLabels) {
  using vesk::ir::Entity;
  using IncidenceLevel = vesk::ir::CanonicalizeLevel;
  using Kind = vesk::ir::incidence::Incidence::Kind;
  MoleculeEntries e = WithAtoms(2);
  e.bonds = {Bond(0, 1)};
  e.dative_bonds = {DativeBondEntry{Ids({0}), AtomId(1), vesk::ir::DativeBondForm{Lit(1), {}}}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1}), {}}};
  const Molecule m = Molecule::from_entries(std::move(e));

  const auto topo = vesk::ir::incidence_graph(m, IncidenceLevel::Topology);
  EXPECT_EQ(topo.graph.node_count(), 3u);
  ASSERT_EQ(topo.labels.size(), 2u);
  for (const auto& l : topo.labels) EXPECT_EQ(l.kind(), Kind::BondEndpoint);
  EXPECT_EQ(topo.entity(NodeId(2)), Entity(BondId(0)));
  EXPECT_EQ(vesk_test::stop_message([&] { (void)topo.entity(NodeId(3)); }), "incidence node 3 out of range");

  const auto con = vesk::ir::incidence_graph(m, IncidenceLevel::Constitution);
  EXPECT_EQ(con.graph.node_count(), 4u);
  EXPECT_EQ(con.entity(NodeId(3)), Entity(vesk::DativeBondId(0)));
  ASSERT_EQ(con.labels.size(), 4u);
  EXPECT_EQ(con.labels[2].kind(), Kind::DativeDonor);
  EXPECT_EQ(con.labels[3].kind(), Kind::DativeAcceptor);

  const auto st = vesk::ir::incidence_graph(m, IncidenceLevel::Structure);
  EXPECT_EQ(st.graph.node_count(), 5u);
  ASSERT_EQ(st.labels.size(), 6u);
  EXPECT_EQ(st.labels[4].kind(), Kind::StereoSite);
  EXPECT_EQ(st.labels[5].kind(), Kind::Ligand);
  EXPECT_EQ(st.graph.edge_endpoints(EdgeId(4)), std::make_pair(NodeId(0), NodeId(4)));
}

}  // namespace

namespace {

TEST(MoleculeCorrespondence, SelfMatchesComposeAndReverse) {
  const Molecule ring = Molecule::from_entries(RingEntries(6));
  const auto r = Matches(ring, ring);
  ASSERT_EQ(r.size(), 12u);
  // The automorphisms of the ring form a group: every composition and every
  // inverse is again among them, and a map followed by its inverse is the identity.
  for (const auto& a : r) {
    EXPECT_TRUE(a.is_total());
    const auto back = a.reverse();
    EXPECT_NE(std::find(r.begin(), r.end(), back), r.end());
    const auto id = a.compose(back);
    for (const auto& [l, rr] : id.atoms.matched_pairs()) EXPECT_EQ(l, rr);
    for (const auto& [l, rr] : id.bonds.matched_pairs()) EXPECT_EQ(l, rr);
    for (const auto& b : r) EXPECT_NE(std::find(r.begin(), r.end(), a.compose(b)), r.end());
  }
  EXPECT_FALSE(MoleculeCorrespondence::compose_all({}).has_value());
  EXPECT_EQ(MoleculeCorrespondence::compose_all({r[1], r[2]}), r[1].compose(r[2]));
}

}  // namespace

namespace {

TEST(MoleculeCorrespondence, InduceRefusesWrongCountsAndLeavesUnmappedUnmatched) {
  const Molecule ring = Molecule::from_entries(RingEntries(6));
  const Molecule chain = Molecule::from_entries(ChainEntries(3));
  using AtomCorr = vesk::graph::Correspondence<AtomId>;
  EXPECT_FALSE(MoleculeCorrespondence::induce(ring, chain, *AtomCorr::new_({}, 6, 6)).has_value());
  // Atoms 0 -> 0 and 1 -> 1 only: bond 0-1 pairs, the others stay unmatched.
  const auto c = MoleculeCorrespondence::induce(
      ring, chain, *AtomCorr::new_({{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(1)}}, 6, 3));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->bonds.len(), 1u);
  EXPECT_FALSE(c->is_total());
  EXPECT_FALSE(c->to_remapping().has_value());
  // A self-match of the ring remaps every atom and bond.
  const auto self = Matches(ring, ring);
  const auto m = self[3].to_remapping();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->atoms.size(), 6u);
  EXPECT_EQ(m->bonds.size(), 6u);
  for (const auto& [l, r] : self[3].atoms.matched_pairs()) EXPECT_EQ(m->map(l), r);
  // Empty molecules: eight empty families, total.
  const auto empty = MoleculeCorrespondence::induce(Molecule(), Molecule(), AtomCorr());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_total());
}

}  // namespace

namespace {

// One pattern carbon carrying the given constraints.
Molecule ConstrainedCarbon(vesk::ir::AtomConstraintsForm constraints) {
  MoleculeEntries e = ChainEntries(1);
  e.atoms[0].implicit_hydrogens = NumForm();
  e.atoms[0].constraints = std::move(constraints);
  return Molecule::from_entries(std::move(e));
}

// Two carbon rings (six and five) sharing the bond 0-5, plus a chain atom 9 on atom 2.
Molecule FusedHost() {
  MoleculeEntries e = RingEntries(6);
  e.atoms.resize(10, Carbon());
  for (auto [a, b] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 6}, {6, 7}, {7, 8}, {8, 0}, {2, 9}})
    e.bonds.push_back(BondEntry{AtomId(a), AtomId(b), SingleBond()});
  return Molecule::from_entries(std::move(e));
}

std::set<std::uint32_t> Images(const std::vector<MoleculeCorrespondence>& r) {
  std::set<std::uint32_t> out;
  for (const auto& m : r) out.insert(m.atoms.matched_pairs()[0].second.value);
  return out;
}

TEST(Substructure, AtomConstraintsAgainstTheHost) {
  const Molecule host = FusedHost();
  struct Case {
    const char* name;
    vesk::ir::AtomConstraintsForm constraints;
    std::set<std::uint32_t> images;
  };
  const Case cases[] = {
      {"in exactly one ring", Atoms({RingAll(Lit(1))}), {1, 2, 3, 4, 6, 7, 8}},
      {"in two rings", Atoms({RingAll(Lit(2))}), {0, 5}},
      {"in a five-ring", Atoms({RingSize(5, Lit(1))}), {0, 5, 6, 7, 8}},
      {"in no ring", Atoms({RingAll(Lit(0))}), {9}},
      {"degree three", Atoms({Degree(Lit(3))}), {0, 2, 5}},
      {"valence one", Atoms({Valence(Lit(1))}), {9}},
      {"ring degree two, degree three",
       Atoms({vesk::ir::AtomConstraintFamily::RingDegree{Lit(2)}, Degree(Lit(3))}),
       {2}},
  };
  for (const auto& c : cases) EXPECT_EQ(Images(Matches(ConstrainedCarbon(c.constraints), host)), c.images) << c.name;
}

TEST(Substructure, StoredAndDerivedValuesMeet) {
  // The host atom stores total hydrogens 1 but derives 3 (implicit hydrogens 3): no meet, never satisfied.
  MoleculeEntries h = ChainEntries(1);
  h.atoms[0].implicit_hydrogens = Lit(3);
  h.atoms[0].constraints = Atoms({TotalHydrogens(Lit(1))});
  const Molecule host = Molecule::from_entries(std::move(h));
  EXPECT_TRUE(Matches(ConstrainedCarbon(Atoms({TotalHydrogens(Lit(3))})), host).empty());
  EXPECT_TRUE(Matches(ConstrainedCarbon(Atoms({TotalHydrogens(Lit(1))})), host).empty());
  // An undetermined bond order gives an undetermined valence: a literal pattern is not satisfied.
  MoleculeEntries o = ChainEntries(2);
  o.bonds[0].attributes.order = NumForm();
  EXPECT_TRUE(Matches(ConstrainedCarbon(Atoms({Valence(Lit(1))})), Molecule::from_entries(std::move(o))).empty());
}

}  // namespace

namespace {

TEST(Substructure, AromaticConstraintsReadTheHostSystems) {
  MoleculeEntries h = RingEntries(6);
  h.atoms.push_back(Carbon());
  h.bonds.push_back(BondEntry{AtomId(0), AtomId(6), SingleBond()});
  h.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2, 3, 4, 5}), AromaticSystemForm::new_(E({1, 1, 1, 1, 1, 1}))}};
  const Molecule host = Molecule::from_entries(std::move(h));
  using F = vesk::ir::AtomConstraintFamily;
  using V = vesk::ir::AromaticValenceForm;
  EXPECT_EQ(Images(Matches(ConstrainedCarbon(Atoms({F::AromaticValence{V::present(Lit(1))}})), host)),
            (std::set<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Images(Matches(ConstrainedCarbon(Atoms({F::AromaticValence{V::absent()}})), host)),
            (std::set<std::uint32_t>{6}));
  // A bond pattern that asks for an aromatic bond: the six ring bonds, both directions.
  MoleculeEntries p = ChainEntries(2);
  p.bonds[0].attributes.constraints = vesk::ir::BondConstraintsForm(BAro(vesk::ir::BooleanForm::lit(true)));
  EXPECT_EQ(Matches(Molecule::from_entries(std::move(p)), host).size(), 12u);
}

}  // namespace

namespace {

TEST(Substructure, TetrahedralFlagConstraint) {
  using F = vesk::ir::AtomConstraintFamily;
  using T = vesk::ir::TetrahedralStereoForm;
  const Molecule host = Centre({1, 2, 3, 4}, 1);
  // The centre is atom 0; the halogens carry no stereo atom.
  EXPECT_EQ(Images(Matches(ConstrainedCarbon(Atoms({F::TetrahedralStereo{T::configuration(1)}})), host)),
            (std::set<std::uint32_t>{0}));
  EXPECT_TRUE(Matches(ConstrainedCarbon(Atoms({F::TetrahedralStereo{T::configuration(0)}})), host).empty());
  EXPECT_TRUE(Matches(ConstrainedCarbon(Atoms({F::TetrahedralStereo{T::not_stereo()}})), host).empty());
  const Molecule open_host = Centre({1, 2, 3, 4}, std::nullopt);
  EXPECT_EQ(Matches(ConstrainedCarbon(Atoms({F::TetrahedralStereo{T::undetermined()}})), open_host).size(), 1u);
}

}  // namespace
