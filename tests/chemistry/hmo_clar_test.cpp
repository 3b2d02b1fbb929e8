// The molecular-orbital and Clar aromaticity rules, alone and through the
// aromaticity step of the resolver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "chemistry_test_util.hpp"
#include "renumber.hpp"
#include "vesk/chemistry/aromaticity_resolver.hpp"
#include "vesk/chemistry/clar.hpp"
#include "vesk/chemistry/counts.hpp"
#include "vesk/chemistry/hmo.hpp"
#include "vesk/chemistry/ingest.hpp"
#include "vesk/chemistry/resolver.hpp"
#include "vesk/ir/canon/canonicalize.hpp"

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

// The parameters an atom's orbital takes: its own type's, except a carbon's,
// which are carbon's with one electron whatever its count (0, 1 or 2).
std::optional<std::pair<double, std::pair<chem::Element, std::uint8_t>>> orbital(chem::Element e, std::uint8_t c) {
  const std::uint8_t as = e == chem::Element::C && c <= 2 ? 1 : c;
  const auto h = VanCatledgeParams::h_x(e, as);
  if (!h) return std::nullopt;
  return std::pair{*h, std::pair{e, as}};
}

// The atoms `keep` admits split into connected pieces, each ascending, in the
// order of their smallest atoms.
template <class Keep>
std::vector<std::vector<std::size_t>> plain_pieces(const ir::Molecule& m, Keep keep) {
  const std::size_t n = m.atom_count();
  std::vector<char> seen(n, 0);
  std::vector<std::vector<std::size_t>> out;
  for (std::size_t start = 0; start < n; ++start) {
    if (!keep(start) || seen[start]) continue;
    std::vector<std::size_t> comp{start}, stack{start};
    seen[start] = 1;
    while (!stack.empty()) {
      const std::size_t a = stack.back();
      stack.pop_back();
      for (const auto nb : m.neighbors(AtomId::from_index(a)))
        if (keep(nb.atom.index()) && !seen[nb.atom.index()]) {
          seen[nb.atom.index()] = 1;
          comp.push_back(nb.atom.index());
          stack.push_back(nb.atom.index());
        }
    }
    std::ranges::sort(comp);
    out.push_back(std::move(comp));
  }
  return out;
}

// Whether an atom with count c brings an orbital: a carbon counting other
// than one electron does only while it has at most three σ partners
// (neighbours and written hydrogens); a saturated one is no π atom.
bool brings_orbital(const ir::Molecule& m, std::size_t i, std::uint8_t c) {
  const auto e = m.atom_forms()[i].element.get_if<ir::ElementForm::Lit>()->element;
  if (e != chem::Element::C || c == 1) return true;
  const auto hydrogens = m.atom_forms()[i].implicit_hydrogens.as_lit().value_or(0);
  return m.neighbors(AtomId::from_index(i)).size() + static_cast<std::size_t>(hydrogens) <= 3;
}

std::string missing_text(chem::Element e, std::uint8_t c) {
  return "no Van-Catledge parameters for " + std::string(e.symbol()) + " with " + std::to_string(c) + " pi-electrons";
}

// One π component solved with eigenvectors: its system when it reaches the
// threshold.
std::optional<PerceivedSystem> plain_solve(const ir::Molecule& m, const std::vector<std::size_t>& comp,
                                           const Counts& counts, double threshold) {
  const auto element = [&](std::size_t i) { return m.atom_forms()[i].element.get_if<ir::ElementForm::Lit>()->element; };
  const std::size_t k = comp.size();
  std::vector<double> h(k * k, 0.0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::uint32_t electrons = 0;
  for (std::size_t x = 0; x < k; ++x) {
    const auto ox = orbital(element(comp[x]), *counts[comp[x]]);
    h[x * k + x] = ox->first;
    electrons += *counts[comp[x]];
    for (std::size_t y = 0; y < x; ++y)
      if (std::ranges::any_of(m.neighbors(AtomId::from_index(comp[x])),
                              [&](const auto& nb) { return nb.atom.index() == comp[y]; })) {
        const auto oy = orbital(element(comp[y]), *counts[comp[y]]);
        h[x * k + y] = h[y * k + x] =
            *VanCatledgeParams::k_xy(ox->second.first, ox->second.second, oy->second.first, oy->second.second);
        pairs.emplace_back(static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x));
      }
  }
  std::vector<AtomId> members;
  for (std::size_t a : comp) members.push_back(AtomId::from_index(a));
  auto calc = HmoCalculator::new_(members, electrons, std::move(h), std::move(pairs));
  if (!(calc->solve().stabilization_energy / electrons >= threshold)) return std::nullopt;
  std::vector<std::int64_t> electron_counts;
  for (std::size_t a : comp) electron_counts.push_back(*counts[a]);
  return PerceivedSystem(std::move(members), ir::AromaticSystemForm::from_electrons(std::move(electron_counts)));
}

// The whole-molecule rule as written out plainly: every π component of the
// molecule built, checked and solved with eigenvectors, in order. A
// reference for the rule's answers, whatever its own pieces.
std::expected<std::vector<PerceivedSystem>, HmoError> plain_hmo(const ir::Molecule& m, const ir::RingSet& rings,
                                                                const Counts& counts, double threshold) {
  const std::size_t n = m.atom_count();
  std::vector<char> pi(n, 0), in_ring(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* lit = m.atom_forms()[i].element.get_if<ir::ElementForm::Lit>();
    pi[i] = lit && counts[i] &&
            (VanCatledgeParams::h_x(lit->element, 0) || VanCatledgeParams::h_x(lit->element, 1) ||
             VanCatledgeParams::h_x(lit->element, 2)) &&
            brings_orbital(m, i, *counts[i]);
  }
  for (const auto& r : rings.rings())
    for (AtomId a : r.atoms) in_ring[a.index()] = 1;
  auto comps = plain_pieces(m, [&](std::size_t a) { return pi[a] != 0; });
  std::erase_if(comps, [&](const auto& c) {
    return c.size() < 3 || std::ranges::none_of(c, [&](std::size_t a) { return in_ring[a] != 0; });
  });
  for (const auto& comp : comps) {
    std::uint32_t electrons = 0;
    for (std::size_t a : comp) {
      const auto e = m.atom_forms()[a].element.get_if<ir::ElementForm::Lit>()->element;
      if (!orbital(e, *counts[a]))
        return std::unexpected(HmoError{HmoError::Kind::MissingParameters, missing_text(e, *counts[a])});
      electrons += *counts[a];
    }
    if (electrons % 2 != 0)
      return std::unexpected(
          HmoError{HmoError::Kind::InvalidInput, "open-shell pi-system (odd electron count) not supported by HMO"});
    if (electrons == 0) return std::unexpected(HmoError{HmoError::Kind::InvalidInput, "zero pi-electrons"});
  }
  std::vector<PerceivedSystem> out;
  for (const auto& comp : comps)
    if (auto s = plain_solve(m, comp, counts, threshold)) out.push_back(std::move(*s));
  return out;
}

// The rule asked about one ring group as written out plainly: the π
// components of the group's own atoms; missing parameters (an element
// without any, too) make the answer the least text, and then a π component
// without electrons; an open shell is no system.
std::expected<std::vector<PerceivedSystem>, HmoError> plain_focus_hmo(const ir::Molecule& m,
                                                                      std::span<const AtomId> group,
                                                                      const Counts& counts, double threshold) {
  std::vector<char> in_group(m.atom_count(), 0);
  for (AtomId a : group) in_group[a.index()] = 1;
  auto comps = plain_pieces(
      m, [&](std::size_t a) { return in_group[a] && counts[a].has_value() && brings_orbital(m, a, *counts[a]); });
  std::erase_if(comps, [](const auto& c) { return c.size() < 3; });
  std::optional<std::string> least;
  for (const auto& comp : comps)
    for (std::size_t a : comp) {
      const auto e = m.atom_forms()[a].element.get_if<ir::ElementForm::Lit>()->element;
      if (!orbital(e, *counts[a])) {
        const std::string text = missing_text(e, *counts[a]);
        if (!least || text < *least) least = text;
      }
    }
  if (least) return std::unexpected(HmoError{HmoError::Kind::MissingParameters, *least});
  const auto electrons_of = [&](const std::vector<std::size_t>& comp) {
    std::uint32_t electrons = 0;
    for (std::size_t a : comp) electrons += *counts[a];
    return electrons;
  };
  if (std::ranges::any_of(comps, [&](const auto& comp) { return electrons_of(comp) == 0; }))
    return std::unexpected(HmoError{HmoError::Kind::InvalidInput, "zero pi-electrons"});
  std::vector<PerceivedSystem> out;
  for (const auto& comp : comps) {
    if (electrons_of(comp) % 2 != 0) continue;
    if (auto s = plain_solve(m, comp, counts, threshold)) out.push_back(std::move(*s));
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

TEST(HmoComponentPerception, AnswersFromEachRingGroupsOwnAtoms) {
  // Random counts, mostly as SMILES gives them, sometimes another count (a
  // carbon with 0 or 2, a count an element has no parameters for) or none at
  // all (which splits π components): each ring group in turn is focused, its
  // counts varied, and the answer compared with the plain rule over the
  // group's own atoms. The whole-molecule call gives the plain whole-molecule
  // rule's answer.
  const std::vector<std::string> texts = {
      "c1ccccc1CC=Cc1ccncc1.c1ccoc1",
      "c1ccc2ccccc2c1-c1ccc(C=CC=C)cc1.B1C=CC=CC=1",
      "c1cc[nH]c1C=Cc1ccsc1C=CC=Cc1ccccc1.O=C1C=CC=C1",
      "C1=CC=CC=C1c1ccccc1-c1ccccc1-c1ccccc1C=CN",
      "c1ccc2c(c1)oc1ccccc12.[Se]1C=CC=C1.N=CC=N.c1ccccc1",
      "C=Cc1ccc(cc1)C=Cc1ccc(cc1)C=C.C1CC1C=C",
      // Carbons saturated by σ bonds: a CH2 and quaternary carbons.
      "c1ccc2c(c1)-c1ccccc1[CH2]2.CC1(C)C=CC=C1.C1=CC(C)(C)c2ccccc2O1",
      // Ring groups on a π cycle longer than any ring of the ring set.
      "c1cc2ccc1C=CC=CC=CC=CC=CC=CC=CC=CC=Cc1ccc(cc1)C=CC=CC=CC=CC=CC=CC=CC=CC=C2",
      "c1cc2ccc1-c1ccc(cc1)C=CC=CC=CC=CC=CC=CC=CC=CC=CC=CC=Cc1ccc(-c3ccc(cc3)C=C)cc1C=CC=CC=CC=CC=CC=CC=CC=CC=CC=C2",
  };
  std::mt19937 rng(11);
  // Counts as SMILES gives them (a two-electron O, S and [nH]), then varied.
  const auto natural = [](const ir::Molecule& m, std::size_t i) -> std::optional<std::uint8_t> {
    const auto* lit = m.atom_forms()[i].element.get_if<ir::ElementForm::Lit>();
    if (lit &&
        (lit->element == chem::Element::O || lit->element == chem::Element::S || lit->element == chem::Element::Se))
      return 2;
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
      HmoComponentPerception perception(rule, m, AromaticValenceLookup(counts));
      const auto whole = rule.find_from_rings(m, rings, AromaticValenceLookup(counts));
      EXPECT_EQ(whole, plain_hmo(m, rings, counts, threshold)) << text;
      for (const auto& group : groups) {
        perception.focus(group);
        for (int q = 0; q < 8; ++q) {
          for (AtomId a : group) counts[a.index()] = draw(m, a.index(), q % 2 == 0);
          const auto expected = plain_focus_hmo(m, group, counts, threshold);
          EXPECT_EQ(perception.perceive(), expected) << text << " round " << round << " question " << q;
          ++(expected ? answers : errors);
          if (expected && !expected->empty()) ++systems;
        }
        for (AtomId a : group) counts[a.index()] = draw(m, a.index(), true);
      }
    }
  }
  // Both kinds of answer were asked about, and systems were found.
  EXPECT_GT(answers, 100u);
  EXPECT_GT(errors, 100u);
  EXPECT_GT(systems, 50u);
}

TEST(HmoComponentPerception, CarbonOrbitalsAndOpenShells) {
  // Tropylium and cyclopentadienide: the carbon with no or two π electrons
  // brings its p orbital all the same (h = 0, k as for carbon with one), so
  // both rings are six-electron systems; with its count 1 instead the ring
  // is an open shell, no system and no error.
  struct Case {
    const char* smiles;
    std::uint8_t odd_count;
    double energy;  // of the six-electron ring
  };
  for (const Case& c : {Case{"c1cccccc1", 0, 2.0 * (2.0 + 2 * 1.2469796037174667) - 6},
                        Case{"c1cccc1", 2, 2.0 * (2.0 + 2 * 0.6180339887498949) - 6}}) {
    const auto m = Lifted(c.smiles);
    const std::vector<AtomId> all = [&] {
      std::vector<AtomId> v;
      for (std::size_t i = 0; i < m.atom_count(); ++i) v.push_back(AtomId::from_index(i));
      return v;
    }();
    Counts counts = ones(m.atom_count());
    const HmoAromaticity rule{ElementScope::any(), c.energy / 6 - 1e-9};
    HmoComponentPerception perception(rule, m, AromaticValenceLookup(counts));
    perception.focus(all);
    const auto open = perception.perceive();
    ASSERT_TRUE(open.has_value()) << c.smiles;
    EXPECT_TRUE(open->empty()) << c.smiles;
    counts[0] = c.odd_count;
    const auto six = perception.perceive();
    ASSERT_TRUE(six.has_value()) << c.smiles;
    ASSERT_EQ(six->size(), 1u) << c.smiles;
    EXPECT_EQ(six->front().first, all) << c.smiles;
    std::vector<std::int64_t> electrons(m.atom_count(), 1);
    electrons[0] = c.odd_count;
    EXPECT_EQ(six->front().second, ir::AromaticSystemForm::from_electrons(electrons)) << c.smiles;
    // Just above its stabilisation per electron the ring is no system.
    const HmoAromaticity stricter{ElementScope::any(), c.energy / 6 + 1e-9};
    HmoComponentPerception strict(stricter, m, AromaticValenceLookup(counts));
    strict.focus(all);
    EXPECT_TRUE(strict.perceive()->empty()) << c.smiles;
    // The whole-molecule call reads the same ring (the carbon's orbital is
    // the rule's), and refuses the open shell.
    EXPECT_EQ(rule.find_from_rings(m, ir::RingSet::enumerate(m.graph(), 22, true), AromaticValenceLookup(counts)), six);
  }
  // Boron with one electron and selenium have no parameters: the focus's
  // answer is the least text.
  const auto m = Lifted("B1C=CC=CC=1.C1=C[Se]C=C1");
  std::vector<AtomId> all;
  for (std::size_t i = 0; i < m.atom_count(); ++i) all.push_back(AtomId::from_index(i));
  Counts counts = ones(m.atom_count());
  counts[8] = 2;
  HmoComponentPerception perception(HmoAromaticity{ElementScope::any(), 0.0}, m, AromaticValenceLookup(counts));
  perception.focus(all);
  EXPECT_EQ(perception.perceive().error(),
            (HmoError{HmoError::Kind::MissingParameters, "no Van-Catledge parameters for B with 1 pi-electrons"}));
  perception.focus(std::span<const AtomId>(all).subspan(6));
  EXPECT_EQ(perception.perceive().error(),
            (HmoError{HmoError::Kind::MissingParameters, "no Van-Catledge parameters for Se with 2 pi-electrons"}));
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
  EXPECT_EQ(out.error(),
            (HmoError{HmoError::Kind::UndeterminedInput, "pi-systems exceeded the HMO budget of 2147483648 units"}));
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

TEST(HmoComponentPerception, ManySmallPiSystemsEndAtTheBudget) {
  // Each solve costs m^3 + 2^13 units, its setting up included: 2,000 π
  // components of four carbons (split by oxygens without a count) cost
  // 2,000 · (64 + 8,192) units per question, so a focus answers 130
  // questions and the 131st passes the budget of 2^31.
  std::string text;
  for (int k = 0; k < 2000; ++k) text += "C=CC=CO";
  const auto m = Lifted(text);
  Counts counts = ones(m.atom_count());
  std::vector<AtomId> all;
  for (std::size_t i = 0; i < m.atom_count(); ++i) {
    all.push_back(AtomId::from_index(i));
    if (i % 5 == 4) counts[i] = std::nullopt;
  }
  EXPECT_EQ(hmo_solve_overhead, std::uint64_t{8192});
  HmoComponentPerception perception(HmoAromaticity{ElementScope::any(), 0.0}, m, AromaticValenceLookup(counts));
  perception.focus(all);
  for (int q = 0; q < 130; ++q) {
    const auto answer = perception.perceive();
    ASSERT_TRUE(answer.has_value()) << q;
    ASSERT_EQ(answer->size(), 2000u) << q;
  }
  EXPECT_EQ(perception.perceive().error(),
            (HmoError{HmoError::Kind::UndeterminedInput, "pi-systems exceeded the HMO budget of 2147483648 units"}));
  // Another focus starts with the budget of one focus again.
  perception.focus(std::span<const AtomId>(all).first(10));
  EXPECT_TRUE(perception.perceive().has_value());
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
  // different electron counts. With one electron the ring is an open shell
  // and gives no system; with two (its p orbital as any carbon's) it is a
  // six-electron system, stabilised by 0.079 per electron. Whichever atom
  // carries the charge, and so whichever assignment is tried first, the
  // verdict is the same: below that stabilisation the charged ring, above
  // it no system for atoms that must have one.
  for (const double threshold : {0.0, 0.1}) {
    std::optional<std::string> first;
    for (const std::string text : {"[cH-]1cccc1", "c1[cH-]ccc1", "c1c[cH-]cc1", "c1cc[cH-]c1", "c1ccc[cH-]1"}) {
      const auto m = Lifted(text);
      const auto out = select(AromaticityRule{AromaticityRule::Hmo{threshold}}, m);
      std::string verdict;
      if (!out) {
        verdict = "error: " + out.error().message();
      } else if (out->kind() == AromaticitySelection::Kind::Contradictory) {
        verdict = "contradictory: " + out->contradiction()->message();
      } else if (out->kind() == AromaticitySelection::Kind::Determined) {
        // The system's electrons, from the charged carbon on.
        const auto& systems = std::get<AromaticitySelection::Determined>(out->value).value.aromatic_systems;
        verdict = "determined:";
        for (const auto& [members, form] : systems) {
          const auto& counts = *form.electrons.counts();
          const auto at = static_cast<std::size_t>(text.find('[') == 0 ? 0 : text.find('[') - 1);
          for (std::size_t k = 0; k < counts.size(); ++k) verdict += " " + std::to_string(counts[(at + k) % 5]);
        }
      } else {
        verdict = "underdetermined";
      }
      if (!first) first = verdict;
      EXPECT_EQ(verdict, *first) << text;
    }
    EXPECT_EQ(*first, threshold == 0.0 ? "determined: 2 1 1 1 1"
                                       : "contradictory: aromaticity inconsistency: aromatic valence at atom "
                                         "AtomId(0) cannot produce a valid aromatic system");
  }
}

TEST(HmoClarSelect, HmoErrorsThroughTheResolver) {
  // A five-ring of carbons alone has an odd electron total: an open shell is
  // no system, and the ring's atoms, which must be in one, are left without
  // (as under the Hückel rule).
  const auto odd = select(AromaticityRule{AromaticityRule::Hmo{0.1}}, Lifted("c1cccc1"));
  ASSERT_TRUE(odd.has_value());
  ASSERT_EQ(odd->kind(), AromaticitySelection::Kind::Contradictory);
  EXPECT_EQ(odd->contradiction()->message(),
            "aromaticity inconsistency: aromatic valence at atom AtomId(0) cannot produce a valid aromatic system");
  // An atom without parameters in a ring component: the resolver's error.
  for (const std::string_view text : {"c1cc[se]c1", "c1ccccc1.c1cc[se]c1", "c1cc[se]c1-c1ccccc1"}) {
    const auto se = select(AromaticityRule{AromaticityRule::Hmo{0.1}}, Lifted(text));
    ASSERT_FALSE(se.has_value()) << text;
    EXPECT_EQ(se.error().message(), "hmo: missing parameters: no Van-Catledge parameters for Se with 2 pi-electrons")
        << text;
  }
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
  // Copies of naphthalene, apart and joined by single bonds: each is its own
  // ring component, and the π system of its own atoms is its ten-atom
  // system, though joined the π system runs through all of them (as for
  // biphenyl).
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
  const auto chain = select(AromaticityRule{AromaticityRule::Hmo{0.0}}, Lifted(joined));
  ASSERT_TRUE(chain.has_value());
  ASSERT_EQ(chain->kind(), AromaticitySelection::Kind::Determined);
  EXPECT_EQ(std::get<AromaticitySelection::Determined>(chain->value).value.aromatic_systems, systems);
}

TEST(HmoClarSelect, HmoCarbonsWithAndWithoutAnOrbital) {
  struct Case {
    const char* smiles;
    std::vector<std::vector<std::size_t>> systems;  // members; electrons as the counts give them
  };
  // A carbon with no or two π electrons brings its p orbital: tropylium,
  // cyclopentadienide, tropone (its carbonyl carbon counts none). A carbon
  // saturated by σ bonds brings none: fluorene written with its CH2 aromatic
  // has the π system of its twelve other carbons (selected under Keep);
  // the CH2, which would have to be in a system, leaves the ring component
  // unselected under Error.
  for (const Case& c : {Case{"[cH+]1cccccc1", {span_of(0, 7)}}, Case{"[cH-]1cccc1", {span_of(0, 5)}},
                        Case{"O=c1cccccc1", {span_of(1, 8)}}}) {
    const auto out = select(AromaticityRule{AromaticityRule::Hmo{0.05}}, Lifted(c.smiles));
    ASSERT_TRUE(out.has_value()) << c.smiles;
    ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined) << c.smiles;
    const auto& systems = std::get<AromaticitySelection::Determined>(out->value).value.aromatic_systems;
    std::vector<std::vector<std::size_t>> got;
    std::int64_t electrons = 0;
    for (const auto& [members, form] : systems) {
      auto& list = got.emplace_back();
      for (AtomId a : members) list.push_back(a.index());
      for (std::int64_t e : *form.electrons.counts()) electrons += e;
    }
    EXPECT_EQ(got, c.systems) << c.smiles;
    EXPECT_EQ(electrons, 6) << c.smiles;
  }
  AromaticityResolveConfig keep;
  keep.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  const auto fluorene = select(AromaticityRule{AromaticityRule::Hmo{0.0}}, Lifted("c1ccc2c(c1)-c1ccccc1[cH2]2"), keep);
  ASSERT_TRUE(fluorene.has_value());
  ASSERT_EQ(fluorene->kind(), AromaticitySelection::Kind::Determined);
  const auto& systems = std::get<AromaticitySelection::Determined>(fluorene->value).value.aromatic_systems;
  ASSERT_EQ(systems.size(), 1u);
  std::vector<std::size_t> members;
  for (AtomId a : systems.front().first) members.push_back(a.index());
  EXPECT_EQ(members, span_of(0, 12));
  const auto strict = select(AromaticityRule{AromaticityRule::Hmo{0.0}}, Lifted("c1ccc2c(c1)-c1ccccc1[cH2]2"));
  ASSERT_TRUE(strict.has_value());
  ASSERT_EQ(strict->kind(), AromaticitySelection::Kind::Contradictory);
  EXPECT_EQ(strict->contradiction()->message(),
            "aromaticity inconsistency: aromatic valence at atom AtomId(0) cannot produce a valid aromatic system");
  // A π component without electrons is the rule's invalid input.
  const auto none = select(AromaticityRule{AromaticityRule::Hmo{0.0}}, Lifted("O=c1c(=O)c(=O)c1=O"));
  ASSERT_TRUE(none.has_value());
  ASSERT_EQ(none->kind(), AromaticitySelection::Kind::Contradictory);
  EXPECT_EQ(none->contradiction()->message(), "hmo: invalid input: zero pi-electrons");
}

TEST(HmoClarSelect, HmoAnswersFollowNoNumbering) {
  // Lifted molecules renumbered at random resolve under the HMO rule to one
  // molecule, or to one refusal (its text read without atom numbers): ring
  // components judged in their own turn, open shells, carbons with and
  // without an orbital, errors.
  const std::vector<std::string> cases = {"C(c1ccccc1)c1c[nH]cn1",
                                          "c1ccccc1.c1cc[nH]c1",
                                          "c1ccc(-c2ccccn2)nc1",
                                          "Cn1cnc2c1c(=O)n(C)c(=O)n2C",
                                          "O=c1cc[nH]c(=O)[nH]1",
                                          "O=c1ccc2ccccc2o1",
                                          "[cH-]1cccc1.[cH-]1cccc1.[Fe+2]",
                                          "O=c1cccccc1.c1ccc2[nH]ccc2c1",
                                          "c1ccc2c(c1)-c1ccccc1[cH2]2",
                                          "c1cc[se]c1-c1ccncc1",
                                          "O=c1c(=O)c(=O)c1=O.c1ccccc1",
                                          "c1ccc2cc3ccccc3cc2c1-c1nc[nH]c1"};
  const auto verdict = [](ir::Molecule& m, double threshold) {
    ChemistryModel model = smiles_chemistry_model();
    model.aromaticity.rule = AromaticityRule{AromaticityRule::Hmo{threshold}};
    const auto out = Resolver::with_config(model, ResolveConfig::default_()).resolve(m);
    if (!out) return "error: " + out.error().message();
    if (out->is_contradictory())
      return "contradictory: " + std::regex_replace(out->contradiction()->message(), std::regex(R"(\(\d+\))"), "(_)");
    return std::string(out->is_determined() ? "determined" : "underdetermined");
  };
  std::mt19937 rng(108);
  for (const double threshold : {0.0, 0.25})
    for (const std::string& text : cases) {
      const ir::Molecule lifted = Lifted(text);
      ir::Molecule first = lifted;
      const std::string expected = verdict(first, threshold);
      for (int round = 0; round < 8; ++round) {
        ir::Molecule other = chemistry_test::shuffled(lifted, rng);
        EXPECT_EQ(verdict(other, threshold), expected) << text << " at " << threshold << ", round " << round;
        if (expected == "determined") {
          EXPECT_TRUE(ir::canonical_eq_by(first, other, ir::CanonicalizeLevel::Full, false))
              << text << " at " << threshold << ", round " << round;
        }
      }
    }
}

}  // namespace
