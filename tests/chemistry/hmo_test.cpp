// The molecular-orbital rule, alone and through the aromaticity step of the
// resolver (with the Clar rule beside it there).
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

#include "aromatic_rule_test_util.hpp"
#include "chemistry_test_util.hpp"
#include "renumber.hpp"
#include "vesk/chemistry/aromaticity/aromaticity_resolver.hpp"
#include "vesk/chemistry/aromaticity/hmo.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/ir/canon/canonicalize.hpp"

namespace {

using namespace vesk;
using namespace vesk::chemistry;
using chemistry_test::Lifted;
using namespace aromatic_rule_test;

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

TEST(HmoAromaticity, TiesAreDecidedAsInExactArithmetic) {
  // Cyclobutadiene's stabilisation is exactly 0 in theory (a rounding error
  // either way in practice): it reaches a threshold of 0 and every negative
  // one, and no positive one however small. Benzene's 1/3 reaches 1/3.
  const auto square = Lifted("c1ccc1");
  const auto benzene = Lifted("c1ccccc1");
  struct Case {
    const ir::Molecule* m;
    double threshold;
    bool aromatic;
  };
  for (const Case& c : {Case{&square, 0.0, true}, Case{&square, -0.0, true}, Case{&square, -1e-12, true},
                        Case{&square, 1e-12, false}, Case{&square, 1e-10, false}, Case{&square, 0.01, false},
                        Case{&benzene, 1.0 / 3.0, true}, Case{&benzene, 1.0 / 3.0 + 1e-7, false}}) {
    const std::size_t n = c.m->atom_count();
    const auto whole = hmo(*c.m, ones(n), c.threshold);
    ASSERT_TRUE(whole.has_value()) << n << " at " << c.threshold;
    EXPECT_EQ(whole->size(), c.aromatic ? 1u : 0u) << n << " at " << c.threshold;
    // The aromaticity step's reading decides alike.
    Counts counts = ones(n);
    HmoComponentPerception perception(HmoAromaticity{ElementScope::any(), c.threshold}, *c.m,
                                      AromaticValenceLookup(counts));
    std::vector<AtomId> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back(AtomId::from_index(i));
    perception.focus(all);
    EXPECT_EQ(perception.perceive(), whole) << n << " at " << c.threshold;
  }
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

// Whether a stabilisation per electron reaches the threshold, ties as in
// exact arithmetic: within 1e-9 of zero it is zero, and within 1e-9 of the
// threshold it reaches it.
bool reaches(double per_electron, double threshold) {
  if (std::abs(per_electron) <= 1e-9) return 0.0 >= threshold;
  return per_electron >= threshold - 1e-9;
}

// The parts of a connected piece that lie on cycles, found the long way: a
// bond is a bridge when its ends fall apart without it; the pieces left
// when the bridges are gone, of three atoms or more, ascending, by their
// smallest atoms.
std::vector<std::vector<std::size_t>> plain_cyclic_parts(const ir::Molecule& m, const std::vector<std::size_t>& piece) {
  std::vector<char> in(m.atom_count(), 0);
  for (std::size_t a : piece) in[a] = 1;
  std::vector<BondId> bonds;
  for (std::size_t a : piece)
    for (const auto nb : m.neighbors(AtomId::from_index(a)))
      if (in[nb.atom.index()] && nb.atom.index() > a) bonds.push_back(nb.bond);
  // The atoms reachable from `start` within the piece without the bonds
  // `skip` names.
  const auto reach = [&](std::size_t start, const auto& skip) {
    std::vector<char> seen(m.atom_count(), 0);
    std::vector<std::size_t> stack{start};
    seen[start] = 1;
    while (!stack.empty()) {
      const std::size_t a = stack.back();
      stack.pop_back();
      for (const auto nb : m.neighbors(AtomId::from_index(a)))
        if (in[nb.atom.index()] && !seen[nb.atom.index()] && !skip(nb.bond)) {
          seen[nb.atom.index()] = 1;
          stack.push_back(nb.atom.index());
        }
    }
    return seen;
  };
  std::vector<char> bridge(m.bond_count(), 0);
  for (BondId b : bonds) {
    const auto ends = m.bond(b).atoms;
    bridge[b.index()] = !reach(ends.first.index(), [&](BondId x) { return x == b; })[ends.second.index()];
  }
  std::vector<std::vector<std::size_t>> parts;
  std::vector<char> placed(m.atom_count(), 0);
  for (std::size_t a : piece) {
    if (placed[a]) continue;
    const auto seen = reach(a, [&](BondId x) { return bridge[x.index()] != 0; });
    std::vector<std::size_t> part;
    for (std::size_t b : piece)
      if (seen[b]) {
        placed[b] = 1;
        part.push_back(b);
      }
    if (part.size() >= 3) parts.push_back(std::move(part));
  }
  return parts;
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
  if (!reaches(calc->solve().stabilization_energy / electrons, threshold)) return std::nullopt;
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
// pieces of the group's own atoms; missing parameters (an element without
// any, too) make the answer the least text; otherwise each part of a piece
// that lies on cycles is solved, but an open shell or a part without
// electrons, which are no system.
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
  std::vector<std::vector<std::size_t>> parts;
  for (const auto& comp : comps)
    for (auto& part : plain_cyclic_parts(m, comp)) parts.push_back(std::move(part));
  std::ranges::sort(parts, {}, [](const auto& p) { return p.front(); });
  std::vector<PerceivedSystem> out;
  for (const auto& part : parts) {
    if (electrons_of(part) == 0 || electrons_of(part) % 2 != 0) continue;
    if (auto s = plain_solve(m, part, counts, threshold)) out.push_back(std::move(*s));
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
      // Rings with chains hanging off and between them once an atom is cut.
      "C1=CC2=CC=CC=C2P1C.c1ccc2c(c1)c1ccccc1[B]2C.C1=CC2=CC=CC=C2C1",
      "C12=CC=CC1=CC=C2.c1ccc2c(c1)-c1ccccc1-2.C1=CC2(C=C1)C=CC=C2",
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

TEST(HmoComponentPerception, ManySmallPiSystemsEndAtTheBudget) {
  // Each solve costs m^3 + 2^13 units, its setting up included: 2,000 π
  // systems of four carbons (four-rings apart, split by oxygens without a
  // count; each stabilised by exactly 0 per electron, which reaches the
  // threshold 0) cost 2,000 · (64 + 8,192) units per question, so a focus
  // answers 130 questions and the 131st passes the budget of 2^31.
  std::string text;
  for (int k = 0; k < 2000; ++k) text += "C1=CC=C1O";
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
  EXPECT_EQ(perception.perceive().error(), (HmoError{HmoError::Kind::UndeterminedInput,
                                                     "pi-systems exceeded the HMO budget of 2147483648 units", true}));
  // Another focus starts with the budget of one focus again.
  perception.focus(std::span<const AtomId>(all).first(10));
  EXPECT_TRUE(perception.perceive().has_value());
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
  // cyclopentadienide, tropone (its carbonyl carbon counts none). (A carbon
  // saturated by σ bonds brings none: see SystemsAreThePiPiecesCycles.)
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
}

TEST(HmoClarSelect, SystemsAreThePiPiecesCycles) {
  // Under the daylight scope (no P, no B) at threshold 0: a ring component's
  // π atoms may make pieces that are no ring, or rings with chains hanging
  // off or between them, where an atom without an orbital (out of scope, a
  // saturated CH2) cuts a ring. Only the pieces' cycles are systems; the
  // bridges and trees go. Under Keep the systems are selected; under Error
  // too, unless an atom that must be in a system (the phosphorus, the CH2,
  // the carbons of a ring without a system) is in none: then the ring
  // component gets no system, and the selection is contradictory, naming
  // the component's first atom.
  struct Case {
    const char* smiles;
    std::vector<std::vector<std::size_t>> systems;
    std::optional<std::size_t> uncovered;  // the atom the contradiction under Error names
  };
  const std::vector<Case> cases = {
      // A phosphole's four carbons (a butadiene) are no system.
      {"Cp1cccc1", {}, 1},
      {"c1ccccc1.Cp1cccc1", {span_of(0, 6)}, 7},
      // Phosphindole and indene: the benzene, without the two carbons of
      // the five-ring hanging off it.
      {"c1ccc2c(c1)ccp2C", {span_of(0, 6)}, 0},
      {"c1cc2ccccc2[cH2]1", {span_of(2, 8)}, 0},
      // Dibenzophosphole, dibenzoborole, fluorene (both writings): two
      // benzenes, not one biphenyl.
      {"c1ccc2c(c1)c1ccccc1p2C", {span_of(0, 6), span_of(6, 12)}, 0},
      {"c1ccc2c(c1)c1ccccc1b2C", {span_of(0, 6), span_of(6, 12)}, 0},
      {"c1ccc2c(c1)[cH2]c1ccccc12", {span_of(0, 6), span_of(7, 13)}, 0},
      {"c1ccc2c(c1)-c1ccccc1[cH2]2", {span_of(0, 6), span_of(6, 12)}, 0},
      // 4H-pyran: five atoms in a chain, no orbital at the CH2.
      {"[cH2]1ccocc1", {}, 0},
      // A π system without electrons is no system.
      {"O=c1c(=O)c(=O)c1=O", {}, 1},
      // Unchanged: every π atom on a cycle.
      {"O=c1ccc(=O)cc1", {{1, 2, 3, 4, 6, 7}}, std::nullopt},
      {"c1ccc2c(c1)-c1ccccc1-2", {span_of(0, 12)}, std::nullopt},
      {"Cn1cnc2c1c(=O)n(C)c(=O)n2C", {{1, 2, 3, 4, 5, 6, 8, 10, 12}}, std::nullopt},
      {"c1ccc(cc1)-c1ccccc1", {span_of(0, 6), span_of(6, 12)}, std::nullopt},
  };
  // The default model's scope and tie-break with the HMO rule.
  AromaticityModel model = AromaticityModel::daylight();
  model.rule = AromaticityRule{AromaticityRule::Hmo{0.0}};
  const auto select = [&](const ir::Molecule& m, const AromaticityResolveConfig& config) {
    return AromaticityResolver::with_config(model, config).select(m, admitted(m), ValenceTieBreak::Strict);
  };
  AromaticityResolveConfig keep;
  keep.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  keep.aromatic_system_failure = AromaticityFailurePolicy::Keep;
  for (const Case& c : cases) {
    const auto m = Lifted(c.smiles);
    const auto kept = select(m, keep);
    ASSERT_TRUE(kept.has_value()) << c.smiles;
    ASSERT_EQ(kept->kind(), AromaticitySelection::Kind::Determined) << c.smiles;
    std::vector<std::vector<std::size_t>> got;
    for (const auto& [members, form] : std::get<AromaticitySelection::Determined>(kept->value).value.aromatic_systems) {
      auto& list = got.emplace_back();
      for (AtomId a : members) list.push_back(a.index());
    }
    EXPECT_EQ(got, c.systems) << c.smiles;
    const auto strict = select(m, {});
    ASSERT_TRUE(strict.has_value()) << c.smiles;
    if (!c.uncovered) {
      ASSERT_EQ(strict->kind(), AromaticitySelection::Kind::Determined) << c.smiles;
      EXPECT_EQ(std::get<AromaticitySelection::Determined>(strict->value).value.aromatic_systems,
                std::get<AromaticitySelection::Determined>(kept->value).value.aromatic_systems)
          << c.smiles;
    } else {
      ASSERT_EQ(strict->kind(), AromaticitySelection::Kind::Contradictory) << c.smiles;
      EXPECT_EQ(strict->contradiction()->message(), "aromaticity inconsistency: aromatic valence at atom AtomId(" +
                                                        std::to_string(*c.uncovered) +
                                                        ") cannot produce a valid aromatic system")
          << c.smiles;
    }
  }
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
