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

// The rule as written out plainly: every π component of the whole molecule
// built, checked and solved with eigenvectors, in order. A reference for the
// rule's answers, whatever its own pieces.
std::expected<std::vector<PerceivedSystem>, HmoError> plain_hmo(const ir::Molecule& m, const ir::RingSet& rings,
                                                                const Counts& counts, double threshold) {
  const std::size_t n = m.atom_count();
  const auto element = [&](std::size_t i) {
    const auto* lit = m.atom_forms()[i].element.get_if<ir::ElementForm::Lit>();
    return lit ? std::optional<chem::Element>(lit->element) : std::nullopt;
  };
  std::vector<char> pi(n, 0), in_ring(n, 0), seen(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto e = element(i);
    pi[i] = e && counts[i] &&
            (VanCatledgeParams::h_x(*e, 0) || VanCatledgeParams::h_x(*e, 1) || VanCatledgeParams::h_x(*e, 2));
  }
  for (const auto& r : rings.rings())
    for (AtomId a : r.atoms) in_ring[a.index()] = 1;
  std::vector<PerceivedSystem> out;
  for (std::size_t start = 0; start < n; ++start) {
    if (!pi[start] || seen[start]) continue;
    std::vector<std::size_t> comp{start}, stack{start};
    seen[start] = 1;
    while (!stack.empty()) {
      const std::size_t a = stack.back();
      stack.pop_back();
      for (const auto nb : m.neighbors(AtomId::from_index(a)))
        if (pi[nb.atom.index()] && !seen[nb.atom.index()]) {
          seen[nb.atom.index()] = 1;
          comp.push_back(nb.atom.index());
          stack.push_back(nb.atom.index());
        }
    }
    std::ranges::sort(comp);
    if (comp.size() < 3 || std::ranges::none_of(comp, [&](std::size_t a) { return in_ring[a] != 0; })) continue;
    const std::size_t k = comp.size();
    std::vector<double> h(k * k, 0.0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::uint32_t electrons = 0;
    for (std::size_t x = 0; x < k; ++x) {
      const auto hx = VanCatledgeParams::h_x(*element(comp[x]), *counts[comp[x]]);
      if (!hx)
        return std::unexpected(HmoError{HmoError::Kind::MissingParameters,
                                        "no Van-Catledge parameters for " + std::string(element(comp[x])->symbol()) +
                                            " with " + std::to_string(*counts[comp[x]]) + " pi-electrons"});
      h[x * k + x] = *hx;
      electrons += *counts[comp[x]];
      for (std::size_t y = 0; y < x; ++y)
        if (std::ranges::any_of(m.neighbors(AtomId::from_index(comp[x])),
                                [&](const auto& nb) { return nb.atom.index() == comp[y]; })) {
          h[x * k + y] = h[y * k + x] =
              *VanCatledgeParams::k_xy(*element(comp[x]), *counts[comp[x]], *element(comp[y]), *counts[comp[y]]);
          pairs.emplace_back(static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x));
        }
    }
    std::vector<AtomId> members;
    for (std::size_t a : comp) members.push_back(AtomId::from_index(a));
    auto calc = HmoCalculator::new_(members, electrons, std::move(h), std::move(pairs));
    if (!calc) return std::unexpected(calc.error());
    if (!(calc->solve().stabilization_energy / electrons >= threshold)) continue;
    std::vector<std::int64_t> electron_counts;
    for (std::size_t a : comp) electron_counts.push_back(*counts[a]);
    out.emplace_back(std::move(members), ir::AromaticSystemForm::from_electrons(std::move(electron_counts)));
  }
  return out;
}

// The atoms of each group of rings sharing atoms, ascending, the groups by
// their smallest atom.
std::vector<std::vector<AtomId>> ring_groups(const ir::Molecule& m, const ir::RingSet& rings) {
  const std::size_t n = m.atom_count();
  std::vector<std::size_t> root(n);
  std::iota(root.begin(), root.end(), std::size_t{0});
  const auto find = [&](std::size_t x) {
    while (root[x] != x) x = root[x] = root[root[x]];
    return x;
  };
  std::vector<char> ringed(n, 0);
  for (const auto& r : rings.rings())
    for (AtomId a : r.atoms) {
      ringed[a.index()] = 1;
      root[find(a.index())] = find(r.atoms.front().index());
    }
  std::vector<std::vector<AtomId>> groups;
  std::vector<std::size_t> group_of(n, SIZE_MAX);
  for (std::size_t i = 0; i < n; ++i) {
    if (!ringed[i]) continue;
    std::size_t& g = group_of[find(i)];
    if (g == SIZE_MAX) {
      g = groups.size();
      groups.emplace_back();
    }
    groups[g].push_back(AtomId::from_index(i));
  }
  return groups;
}

TEST(HmoComponentPerception, AnswersAsTheWholeMoleculeSeenFromEachRingGroup) {
  // Random counts, mostly one electron each, sometimes a count an element
  // has no parameters for or none at all (which splits π components, or
  // joins them again): each ring group in turn is focused, its counts
  // varied, and the answer compared with the plain whole-molecule rule kept
  // to the group; then its counts are settled and the next group is asked.
  // The whole-molecule call gives the plain rule's answer too.
  const std::vector<std::string> texts = {
      "c1ccccc1CC=Cc1ccncc1.c1ccoc1",
      "c1ccc2ccccc2c1-c1ccc(C=CC=C)cc1.B1C=CC=CC=1",
      "c1cc[nH]c1C=Cc1ccsc1C=CC=Cc1ccccc1.O=C1C=CC=C1",
      "C1=CC=CC=C1c1ccccc1-c1ccccc1-c1ccccc1C=CN",
      "c1ccc2c(c1)oc1ccccc12.[Se]1C=CC=C1.N=CC=N.c1ccccc1",
      "C=Cc1ccc(cc1)C=Cc1ccc(cc1)C=C.C1CC1C=C",
      // Ring groups on a π cycle longer than any ring of the ring set: the
      // π atoms around one group stay joined through the others.
      "c1cc2ccc1C=CC=CC=CC=CC=CC=CC=CC=CC=Cc1ccc(cc1)C=CC=CC=CC=CC=CC=CC=CC=CC=C2",
      "c1cc2ccc1-c1ccc(cc1)C=CC=CC=CC=CC=CC=CC=CC=CC=CC=CC=Cc1ccc(-c3ccc(cc3)C=C)cc1C=CC=CC=CC=CC=CC=CC=CC=CC=CC=C2",
  };
  std::mt19937 rng(11);
  // Counts as SMILES gives them (a two-electron O, S and [nH]), then varied.
  const auto natural = [](const ir::Molecule& m, std::size_t i) -> std::optional<std::uint8_t> {
    const auto* lit = m.atom_forms()[i].element.get_if<ir::ElementForm::Lit>();
    if (lit && (lit->element == chem::Element::O || lit->element == chem::Element::S)) return 2;
    return 1;
  };
  const auto draw = [&](const ir::Molecule& m, std::size_t i, bool mostly_natural) -> std::optional<std::uint8_t> {
    const unsigned r = rng() % 20;
    if (mostly_natural ? r < 18 : r < 8) return natural(m, i);
    if (r < (mostly_natural ? 19u : 12u)) return r % 2 ? 1 : 2;
    if (r < 16) return 0;
    return std::nullopt;
  };
  std::size_t answers = 0, errors = 0, systems = 0;
  for (const std::string& text : texts) {
    const auto m = Lifted(text);
    const std::size_t n = m.atom_count();
    const auto rings = ir::RingSet::enumerate(m.graph(), 22, true);
    const auto groups = ring_groups(m, rings);
    for (int round = 0; round < 24; ++round) {
      const double threshold = round % 3 == 0 ? 0.0 : 0.1;
      const HmoAromaticity rule{ElementScope::any(), threshold};
      Counts counts(n);
      for (std::size_t i = 0; i < n; ++i) counts[i] = round % 2 ? draw(m, i, true) : natural(m, i);
      // Told the groups, the perception reads the parts around a group off
      // its forest; not told, it splits every focus by a search.
      std::vector<std::uint32_t> group_of(n, UINT32_MAX);
      for (std::size_t g = 0; g < groups.size(); ++g)
        for (AtomId a : groups[g]) group_of[a.index()] = static_cast<std::uint32_t>(g);
      HmoComponentPerception perception(
          rule, m, rings, AromaticValenceLookup(counts),
          round % 4 < 2 ? std::span<const std::uint32_t>(group_of) : std::span<const std::uint32_t>());
      const auto whole = rule.find_from_rings(m, rings, AromaticValenceLookup(counts));
      EXPECT_EQ(whole, plain_hmo(m, rings, counts, threshold)) << text;
      for (const auto& group : groups) {
        perception.focus(group);
        for (int q = 0; q < 8; ++q) {
          for (AtomId a : group) counts[a.index()] = draw(m, a.index(), q % 2 == 0);
          auto expected = plain_hmo(m, rings, counts, threshold);
          if (expected)
            std::erase_if(*expected, [&](const PerceivedSystem& s) {
              return !std::ranges::all_of(s.first, [&](AtomId a) { return std::ranges::binary_search(group, a); });
            });
          EXPECT_EQ(perception.perceive(), expected) << text << " round " << round << " question " << q;
          ++(expected ? answers : errors);
          if (expected && !expected->empty()) ++systems;
        }
        for (AtomId a : group) counts[a.index()] = draw(m, a.index(), true);
        perception.settle();
      }
    }
  }
  // Both kinds of answer were asked about, and systems were found.
  EXPECT_GT(answers, 100u);
  EXPECT_GT(errors, 100u);
  EXPECT_GT(systems, 50u);
}

TEST(HmoAromaticity, LargePiSystemsEndAtTheBudget) {
  // A benzene at the end of a conjugated chain: 1,292 atoms in one π
  // component pass the budget (1,292^3 > 2^31) before any matrix is built;
  // the rule's answer is undetermined, and the resolver's Underdetermined.
  std::string text = "c1ccccc1";
  for (int k = 0; k < 643; ++k) text += "C=C";
  const auto m = Lifted(text);
  ASSERT_EQ(m.atom_count(), 1292u);
  const auto out = hmo(m, ones(m.atom_count()), 0.0);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), (HmoError{HmoError::Kind::UndeterminedInput,
                                   "pi-systems exceeded the HMO budget of 2147483648 units", true}));
  EXPECT_EQ(hmo_solve_budget, std::uint64_t{2147483648});
  // An error anywhere in the molecule still speaks first: nothing is solved.
  auto odd = ones(m.atom_count() + 5);
  const auto with_odd = Lifted(text + ".c1cccc1");
  EXPECT_EQ(hmo(with_odd, odd, 0.0).error().kind, HmoError::Kind::InvalidInput);
  // Through the resolver, where only aromatic atoms count: an acene of 323
  // rings (1,294 atoms) passes the budget, one of 322 (1,290) is one system.
  const auto acene = [](int rings) {
    std::string t;
    for (int k = 0; k <= rings; ++k)
      t += std::string(k ? "c" : "") + "c(c" + (k ? "1" : "") + (k < rings ? "c1" : "") + ")";
    return t;
  };
  const auto beyond = select(AromaticityRule{AromaticityRule::Hmo{0.0}}, Lifted(acene(323)));
  ASSERT_TRUE(beyond.has_value());
  EXPECT_EQ(beyond->kind(), AromaticitySelection::Kind::Underdetermined);
  const auto within = select(AromaticityRule{AromaticityRule::Hmo{0.0}}, Lifted(acene(3)));
  ASSERT_TRUE(within.has_value());
  ASSERT_EQ(within->kind(), AromaticitySelection::Kind::Determined);
  EXPECT_EQ(std::get<AromaticitySelection::Determined>(within->value).value.aromatic_systems.front().first.size(), 14u);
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

TEST(HmoClarSelect, HmoCopiesEachGetTheirSystem) {
  // Copies of naphthalene, apart and joined by single bonds: apart, each is
  // its own ten-atom system; joined, the π system runs through all of them
  // and lies in no ring component, so none is kept (as for biphenyl).
  const std::string one = "c1ccc2ccccc2c1";
  std::string apart = one, joined = one;
  for (int k = 1; k < 300; ++k) {
    apart += "." + one;
    joined += "-" + one;
  }
  const auto out = select(AromaticityRule{AromaticityRule::Hmo{0.0}}, Lifted(apart));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined);
  const auto& systems = std::get<AromaticitySelection::Determined>(out->value).value.aromatic_systems;
  ASSERT_EQ(systems.size(), 300u);
  for (std::size_t k = 0; k < systems.size(); ++k) {
    std::vector<std::size_t> got;
    for (AtomId a : systems[k].first) got.push_back(a.index());
    EXPECT_EQ(got, span_of(10 * k, 10 * k + 10));
  }
  AromaticityResolveConfig keep;
  keep.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  const auto chain = select(AromaticityRule{AromaticityRule::Hmo{0.0}}, Lifted(joined), keep);
  ASSERT_TRUE(chain.has_value());
  ASSERT_EQ(chain->kind(), AromaticitySelection::Kind::Determined);
  EXPECT_TRUE(std::get<AromaticitySelection::Determined>(chain->value).value.aromatic_systems.empty());
}

}  // namespace
