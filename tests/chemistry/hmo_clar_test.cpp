// The molecular-orbital and Clar aromaticity rules, alone and through the
// aromaticity step of the resolver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "chemistry_test_util.hpp"
#include "vesk/chemistry/aromaticity_resolver.hpp"
#include "vesk/chemistry/clar.hpp"
#include "vesk/chemistry/counts.hpp"
#include "vesk/chemistry/hmo.hpp"

namespace {

using namespace vesk;
using namespace vesk::chemistry;
using chemistry_test::Lifted;

using Counts = std::vector<std::optional<std::uint8_t>>;

Counts ones(std::size_t n) { return Counts(n, std::uint8_t{1}); }

// The Hückel matrix of a molecule's π atoms, all of count `c`, solved.
HmoResult solve_all(const ir::Molecule& m, const Counts& counts) {
  const std::size_t n = m.atom_count();
  std::vector<AtomId> members;
  for (std::size_t i = 0; i < n; ++i) members.push_back(AtomId::from_index(i));
  std::vector<double> h(n * n, 0.0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::uint32_t electrons = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto e = m.atom_forms()[i].element.get_if<ir::ElementForm::Lit>()->element;
    h[i * n + i] = *VanCatledgeParams::h_x(e, *counts[i]);
    electrons += *counts[i];
    for (const auto nb : m.neighbors(AtomId::from_index(i))) {
      const std::size_t j = nb.atom.index();
      if (j <= i) continue;
      const auto f = m.atom_forms()[j].element.get_if<ir::ElementForm::Lit>()->element;
      h[i * n + j] = h[j * n + i] = *VanCatledgeParams::k_xy(e, *counts[i], f, *counts[j]);
      pairs.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
    }
  }
  auto calc = HmoCalculator::new_(members, electrons, std::move(h), std::move(pairs));
  EXPECT_TRUE(calc.has_value());
  return calc->solve();
}

std::expected<std::vector<PerceivedSystem>, HmoError> hmo(const ir::Molecule& m, const Counts& counts,
                                                          double threshold) {
  const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
  return HmoAromaticity{ElementScope::any(), threshold}.find_from_rings(m, rings, AromaticValenceLookup(counts));
}

std::expected<std::vector<PerceivedSystem>, ClarError> clar(const ir::Molecule& m, const Counts& counts) {
  const auto rings = ir::RingSet::enumerate(m.graph(), 6, true);
  return ClarAromaticity{}.find_from_rings(m, rings, AromaticValenceLookup(counts));
}

ResolveState admitted(const ir::Molecule& m) {
  const auto vm = ValenceModel::smiles();
  const CountsValence counts(std::get<ValenceCandidateSource::Counts>(vm.candidates.source).table);
  auto adm = counts.admit(m);
  EXPECT_NE(adm.completions(), nullptr);
  ResolveState s;
  if (adm.completions()) s.completions = *adm.completions();
  return s;
}

std::expected<AromaticitySelection, AromaticityError> select(AromaticityRule rule, const ir::Molecule& m,
                                                             AromaticityResolveConfig config = {}) {
  const AromaticityModel model{ElementScope::any(), {std::move(rule)}, {}};
  return AromaticityResolver::with_config(model, config).select(m, admitted(m), ValenceTieBreak::Strict);
}

// ---------------------------------------------------------------------------
// Parameters

TEST(VanCatledgeParams, TablesAndMissingTypes) {
  using E = Element;
  EXPECT_EQ(VanCatledgeParams::h_x(E::C, 1), 0.0);
  EXPECT_EQ(VanCatledgeParams::h_x(E::N, 2), 1.37);
  EXPECT_EQ(VanCatledgeParams::h_x(E::N, 1), 0.51);
  EXPECT_EQ(VanCatledgeParams::h_x(E::B, 0), -0.45);
  EXPECT_EQ(VanCatledgeParams::h_x(E::Cl, 2), 1.48);
  EXPECT_EQ(VanCatledgeParams::h_x(E::B, 1), std::nullopt);
  EXPECT_EQ(VanCatledgeParams::h_x(E::Se, 2), std::nullopt);
  EXPECT_EQ(VanCatledgeParams::k_xy(E::C, 1, E::N, 2), 0.89);
  EXPECT_EQ(VanCatledgeParams::k_xy(E::C, 1, E::N, 1), 1.02);
  EXPECT_EQ(VanCatledgeParams::k_xy(E::F, 2, E::Si, 1), 0.17);
  EXPECT_EQ(VanCatledgeParams::k_xy(E::Cl, 2, E::Cl, 2), 0.68);
  EXPECT_EQ(VanCatledgeParams::k_xy(E::C, 1, E::B, 1), std::nullopt);
  // Symmetric over every pair of the thirteen types.
  const std::vector<std::pair<Element, std::uint8_t>> types{{E::C, 1}, {E::B, 0}, {E::N, 1},  {E::N, 2}, {E::O, 1},
                                                            {E::O, 2}, {E::F, 2}, {E::Si, 1}, {E::P, 1}, {E::P, 2},
                                                            {E::S, 1}, {E::S, 2}, {E::Cl, 2}};
  for (const auto& [a, ca] : types)
    for (const auto& [b, cb] : types) {
      ASSERT_TRUE(VanCatledgeParams::k_xy(a, ca, b, cb).has_value());
      EXPECT_EQ(VanCatledgeParams::k_xy(a, ca, b, cb), VanCatledgeParams::k_xy(b, cb, a, ca));
    }
}

// ---------------------------------------------------------------------------
// Calculator

TEST(HmoCalculator, InvalidInputInOrder) {
  const auto err = [](std::vector<AtomId> members, std::uint32_t electrons) {
    const std::size_t n = members.size();
    auto c = HmoCalculator::new_(std::move(members), electrons, std::vector<double>(n * n, 0.0), {});
    EXPECT_FALSE(c.has_value());
    EXPECT_EQ(c.error().kind, HmoError::Kind::InvalidInput);
    return c.error().text;
  };
  EXPECT_EQ(err({}, 0), "empty pi-system for HMO");
  EXPECT_EQ(err({AtomId(0)}, 0), "zero pi-electrons");
  EXPECT_EQ(err({AtomId(0), AtomId(1)}, 3), "open-shell pi-system (odd electron count) not supported by HMO");
  EXPECT_EQ(err({AtomId(0), AtomId(1)}, 6), "more electron pairs than orbitals");
  EXPECT_TRUE(HmoCalculator::new_({AtomId(0), AtomId(1)}, 4, std::vector<double>(4, 0.0), {}).has_value());
}

TEST(HmoCalculator, StabilisationEnergies) {
  struct Case {
    const char* smiles;
    Counts counts;
    double energy;
  };
  const Counts pyridine{1, 1, 1, 1, 1, 1};
  const std::vector<Case> cases{
      {"c1ccccc1", ones(6), 2.0},
      {"c1ccc2ccccc2c1", ones(10), 3.683239},
      {"c1ccncc1", pyridine, 2.613553},
      {"c1ccc1", ones(4), 0.0},
  };
  for (const auto& c : cases) {
    const auto m = Lifted(c.smiles);
    const auto r = solve_all(m, c.counts);
    EXPECT_NEAR(r.stabilization_energy, c.energy, 1e-6) << c.smiles;
    EXPECT_EQ(r.electrons, m.atom_count()) << c.smiles;
  }
}

TEST(HmoCalculator, BondOrdersAreKeyedSmallerFirst) {
  // Benzene: every π bond order is 2/3; ethylene-like pairs are 1.
  const auto m = Lifted("c1ccccc1");
  const auto r = solve_all(m, ones(6));
  ASSERT_EQ(r.bond_orders.size(), 6u);
  for (const auto& [pair, p] : r.bond_orders) {
    EXPECT_LT(pair.first, pair.second);
    EXPECT_NEAR(p, 2.0 / 3.0, 1e-9);
  }
  auto two = HmoCalculator::new_({AtomId(5), AtomId(2)}, 2, {0.0, 1.0, 1.0, 0.0}, {{0, 1}});
  ASSERT_TRUE(two.has_value());
  const auto e = two->solve();
  EXPECT_NEAR(e.stabilization_energy, 0.0, 1e-9);
  ASSERT_EQ(e.bond_orders.size(), 1u);
  EXPECT_EQ(e.bond_orders[0].first, std::make_pair(AtomId(2), AtomId(5)));
  EXPECT_NEAR(std::abs(e.bond_orders[0].second), 1.0, 1e-9);
}

// ---------------------------------------------------------------------------
// The HMO rule

TEST(HmoAromaticity, BenzeneAtThresholdsAroundOneThird) {
  const auto m = Lifted("c1ccccc1");
  const auto yes = hmo(m, ones(6), 0.30);
  ASSERT_TRUE(yes.has_value());
  ASSERT_EQ(yes->size(), 1u);
  EXPECT_EQ(yes->front().first.size(), 6u);
  EXPECT_EQ(yes->front().second, ir::AromaticSystemForm::from_electrons({1, 1, 1, 1, 1, 1}));
  const auto no = hmo(m, ones(6), 0.34);
  ASSERT_TRUE(no.has_value());
  EXPECT_TRUE(no->empty());
}

TEST(HmoAromaticity, SkipsAndFailures) {
  // Cyclobutadiene: E = 0, never aromatic for a positive threshold.
  EXPECT_TRUE(hmo(Lifted("c1ccc1"), ones(4), 0.01)->empty());
  // A chain without ring atoms and a two-atom ring component are skipped.
  EXPECT_TRUE(hmo(Lifted("C=CC=CC=C"), ones(6), 0.0)->empty());
  EXPECT_TRUE(hmo(Lifted("C1CCC1=C"), Counts{std::nullopt, std::nullopt, std::nullopt, 1, 1}, -10.0)->empty());
  // Odd electron total: the whole call fails with the open-shell text.
  const auto odd = hmo(Lifted("c1cccc1.c1ccccc1"), ones(11), 0.1);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error(),
            (HmoError{HmoError::Kind::InvalidInput, "open-shell pi-system (odd electron count) not supported by HMO"}));
  // Boron with count 1: missing parameters naming B and 1.
  auto boron = ones(6);
  const auto borinine = Lifted("B1C=CC=CC=1");
  const auto b = hmo(borinine, boron, 0.1);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(),
            (HmoError{HmoError::Kind::MissingParameters, "no Van-Catledge parameters for B with 1 pi-electrons"}));
  // Pyrrole with a two-electron nitrogen is aromatic at a low threshold.
  const auto pyrrole = hmo(Lifted("c1cc[nH]c1"), Counts{1, 1, 1, 2, 1}, 0.05);
  ASSERT_TRUE(pyrrole.has_value());
  EXPECT_EQ(pyrrole->size(), 1u);
}

// ---------------------------------------------------------------------------
// The Clar rule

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

// ---------------------------------------------------------------------------
// Through the resolver

TEST(HmoClarSelect, ThroughTheResolver) {
  const auto benzene = Lifted("c1ccccc1");
  const auto yes = select(AromaticityRule{AromaticityRule::Hmo{0.30}}, benzene);
  ASSERT_TRUE(yes.has_value());
  ASSERT_EQ(yes->kind(), AromaticitySelection::Kind::Determined);
  const auto* d = std::get_if<AromaticitySelection::Determined>(&yes->value);
  ASSERT_EQ(d->value.aromatic_systems.size(), 1u);
  EXPECT_EQ(d->value.aromatic_systems.front().first.size(), 6u);

  const auto no = select(AromaticityRule{AromaticityRule::Hmo{0.34}}, benzene);
  ASSERT_TRUE(no.has_value());
  EXPECT_EQ(no->kind(), AromaticitySelection::Kind::Contradictory);

  const auto c = select(AromaticityRule{AromaticityRule::Clar{}}, benzene);
  ASSERT_TRUE(c.has_value());
  ASSERT_EQ(c->kind(), AromaticitySelection::Kind::Determined);
  const auto& sys = std::get<AromaticitySelection::Determined>(c->value).value.aromatic_systems;
  ASSERT_EQ(sys.size(), 1u);
  EXPECT_EQ(sys.front().second.charge, ir::NumForm::lit(0));

  const auto pyridine = select(AromaticityRule{AromaticityRule::Clar{}}, Lifted("c1ccncc1"));
  ASSERT_TRUE(pyridine.has_value());
  ASSERT_EQ(pyridine->kind(), AromaticitySelection::Kind::Contradictory);
  EXPECT_EQ(pyridine->contradiction()->message(),
            "clar: non-benzenoid input: Clar model requires benzenoid input but non-carbon aromatic atoms are present");

  // Fused benzenoids need aromatic_valence_failure = Keep under Clar.
  const auto naphthalene = Lifted("c1ccc2ccccc2c1");
  const auto strict = select(AromaticityRule{AromaticityRule::Clar{}}, naphthalene);
  ASSERT_TRUE(strict.has_value());
  ASSERT_EQ(strict->kind(), AromaticitySelection::Kind::Contradictory);
  EXPECT_EQ(strict->contradiction()->message(),
            "aromaticity inconsistency: aromatic valence at atom AtomId(0) cannot produce a valid aromatic system");
  AromaticityResolveConfig keep;
  keep.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  const auto kept = select(AromaticityRule{AromaticityRule::Clar{}}, naphthalene, keep);
  ASSERT_TRUE(kept.has_value());
  EXPECT_NE(kept->kind(), AromaticitySelection::Kind::Contradictory);
}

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

std::vector<std::size_t> span_of(std::size_t from, std::size_t to) {
  std::vector<std::size_t> v(to - from);
  std::iota(v.begin(), v.end(), from);
  return v;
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
      {"c1ccc2ccccc2c1-c1ccccc1", true, {{0, 1, 2, 3, 8, 9}, span_of(10, 16)}},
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
      std::vector<std::uint32_t> to(n);  // old id -> new id
      std::iota(to.begin(), to.end(), 0u);
      std::ranges::shuffle(to, rng);
      ir::MoleculeEntries e;
      e.atoms.resize(n);
      for (std::size_t a = 0; a < n; ++a) e.atoms[to[a]] = m.atom_forms()[a];
      for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
        const auto v = m.bond(BondId(b));
        e.bonds.push_back(
            ir::BondEntry{AtomId(to[v.atoms.first.index()]), AtomId(to[v.atoms.second.index()]), *v.form});
      }
      const auto r = ir::Molecule::from_entries(std::move(e));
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
      std::vector<std::uint32_t> identity(n), back(n);
      std::iota(identity.begin(), identity.end(), 0u);
      for (std::size_t a = 0; a < n; ++a) back[to[a]] = static_cast<std::uint32_t>(a);
      EXPECT_EQ(as_sets(clar_members(*out), back), as_sets(base_members, identity)) << text;
    }
  }
}

TEST(HmoClarSelect, HmoVerdictDoesNotDependOnAtomOrder) {
  // The cyclopentadienyl anion: the charged carbon's candidates give it
  // different electron counts, and the rule rejects each choice for its own
  // reason (an odd total, or no parameters for the carbanion's count). An
  // assignment the rule rejects gives no survivor; when it rejects them all,
  // the first by rank (missing parameters, invalid input, non-benzenoid
  // input) and text speaks. Whichever atom carries the charge, and so
  // whichever assignment is tried first, the verdict is the same.
  std::optional<std::string> first;
  for (const std::string text : {"[cH-]1cccc1", "c1[cH-]ccc1", "c1c[cH-]cc1", "c1cc[cH-]c1", "c1ccc[cH-]1"}) {
    const auto m = Lifted(text);
    const auto out = select(AromaticityRule{AromaticityRule::Hmo{0.1}}, m);
    std::string verdict;
    if (!out)
      verdict = "error: " + out.error().message();
    else if (out->kind() == AromaticitySelection::Kind::Contradictory)
      verdict = "contradictory: " + out->contradiction()->message();
    else
      verdict = out->kind() == AromaticitySelection::Kind::Determined ? "determined" : "underdetermined";
    if (!first) first = verdict;
    EXPECT_EQ(verdict, *first) << text;
  }
  EXPECT_EQ(*first, "error: hmo: missing parameters: no Van-Catledge parameters for C with 2 pi-electrons");
}

TEST(HmoClarSelect, HmoErrorsThroughTheResolver) {
  // A five-ring of carbons alone has an odd electron total.
  const auto odd = select(AromaticityRule{AromaticityRule::Hmo{0.1}}, Lifted("c1cccc1"));
  ASSERT_TRUE(odd.has_value());
  ASSERT_EQ(odd->kind(), AromaticitySelection::Kind::Contradictory);
  EXPECT_EQ(odd->contradiction()->message(),
            "hmo: invalid input: open-shell pi-system (odd electron count) not supported by HMO");
  // Thiophene (sulfur gives two electrons) is found; Kekulé input asserts
  // nothing aromatic and is left alone.
  const auto thiophene = select(AromaticityRule{AromaticityRule::Hmo{0.1}}, Lifted("c1ccsc1"));
  ASSERT_TRUE(thiophene.has_value());
  EXPECT_EQ(thiophene->kind(), AromaticitySelection::Kind::Determined);
  const auto kekule = select(AromaticityRule{AromaticityRule::Hmo{0.1}}, Lifted("C1=CC=CC1"));
  ASSERT_TRUE(kekule.has_value());
  EXPECT_EQ(kekule->kind(), AromaticitySelection::Kind::Determined);
  using C = AromaticityContradiction;
  EXPECT_EQ((C{C::InvalidHmoInput{"more electron pairs than orbitals"}}.message()),
            "hmo: invalid input: more electron pairs than orbitals");
  EXPECT_EQ(
      (AromaticityError{AromaticityError::MissingHmoParameters{"no Van-Catledge k_XY for (C, 1)-(B, 1)"}}.message()),
      "hmo: missing parameters: no Van-Catledge k_XY for (C, 1)-(B, 1)");
}

}  // namespace
