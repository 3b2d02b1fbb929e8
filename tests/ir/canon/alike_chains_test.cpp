// Rings that flip and rings whose halves are interchanged: the search finds
// them as alike chains beside the alike arms, and the key it gives is the one
// the search without pruning gives (every leaf visited), however the
// molecule is numbered. Look-alike rings that are not symmetric (a
// substituent at a meta position, on one half only) keep their own keys.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "canon_test_util.hpp"
#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/search_work.hpp"
#include "vesk/ir/molecule/entries.hpp"

namespace {

using namespace molecule_test;
namespace ir = vesk::ir;
using canon_test::CarbonH;
using canon_test::Single;
using ir::CanonicalizeLevel;

constexpr CanonicalizeLevel kLevels[] = {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution,
                                         CanonicalizeLevel::Structure, CanonicalizeLevel::Full};

ir::AtomForm Oxygen() {
  ir::AtomForm a = CarbonH(1);
  a.element = El(vesk::chem::Element::O);
  a.lone_pairs = Lit(2);
  return a;
}

// What hangs off, or sits in, a backbone of carbons.
enum class Part : std::uint8_t {
  Cyclohexyl,       // flips about its ipso carbon
  ParaHydroxy,      // cyclohexyl with OH at C4: still flips
  MetaHydroxy,      // OH at C3: reads differently both ways, no flip
  Phenyl,           // an aromatic system over its six atoms, which the flip keeps
  Cyclohexylene,    // in the backbone through C1 and C4: its halves swap
  CyclohexyleneOH,  // the same with OH on one half: they do not
  RingTree,         // two alike branches, each ending in a phenyl and a cyclohexyl
  RingTreeOH,       // the same with OH at a meta position of one cyclohexyl
};

struct Built {
  MoleculeEntries e;
  std::uint32_t add(ir::AtomForm a) {
    e.atoms.push_back(a);
    return static_cast<std::uint32_t>(e.atoms.size() - 1);
  }
  void bond(std::uint32_t a, std::uint32_t b) { e.bonds.push_back(Single(a, b)); }
  // A ring of six from `ipso` (given), the others new; their ids in order.
  std::vector<std::uint32_t> ring(std::uint32_t ipso, bool aromatic) {
    std::vector<std::uint32_t> r{ipso};
    for (int k = 1; k < 6; ++k) r.push_back(add(CarbonH(aromatic ? 1 : 2)));
    for (std::size_t k = 0; k < 6; ++k) bond(r[k], r[(k + 1) % 6]);
    if (aromatic)
      e.aromatic_systems.push_back(ir::AromaticSystemEntry{Ids({r[0], r[1], r[2], r[3], r[4], r[5]}),
                                                           ir::AromaticSystemForm::from_electrons({1, 1, 1, 1, 1, 1})});
    return r;
  }
  void hydroxy(std::uint32_t c) {
    e.atoms[c].implicit_hydrogens = Lit(1);
    bond(c, add(Oxygen()));
  }
};

// A backbone of `length` carbons from a hydroxy end (both ends where
// `symmetric`), with parts hung off or set in at the given places.
ir::Molecule Backbone(std::uint32_t length, const std::vector<std::pair<std::uint32_t, Part>>& parts,
                      bool symmetric = false) {
  Built b;
  std::uint32_t prev = b.add(Oxygen());
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (next < parts.size() && parts[next].first == i) {
      const Part p = parts[next++].second;
      if (p == Part::Cyclohexylene || p == Part::CyclohexyleneOH) {
        const std::uint32_t c1 = b.add(CarbonH(1));
        b.bond(prev, c1);
        const auto r = b.ring(c1, false);
        b.e.atoms[r[3]] = CarbonH(1);
        if (p == Part::CyclohexyleneOH) b.hydroxy(r[1]);
        prev = r[3];
        continue;
      }
      const std::uint32_t c = b.add(CarbonH(1));
      b.bond(prev, c);
      prev = c;
      if (p == Part::RingTree || p == Part::RingTreeOH) {
        b.e.atoms[c] = CarbonH(0);
        for (int side = 0; side < 2; ++side) {
          const std::uint32_t inner = b.add(CarbonH(1));
          b.bond(c, inner);
          for (int leaf = 0; leaf < 2; ++leaf) {
            const bool aromatic = leaf == 0;
            const std::uint32_t ipso = b.add(CarbonH(aromatic ? 0 : 1));
            b.bond(inner, ipso);
            const auto r = b.ring(ipso, aromatic);
            if (p == Part::RingTreeOH && side == 1 && leaf == 1) b.hydroxy(r[2]);
          }
        }
        continue;
      }
      const std::uint32_t ipso = b.add(CarbonH(p == Part::Phenyl ? 0 : 1));
      b.bond(c, ipso);
      const auto r = b.ring(ipso, p == Part::Phenyl);
      if (p == Part::ParaHydroxy) b.hydroxy(r[3]);
      if (p == Part::MetaHydroxy) b.hydroxy(r[2]);
      continue;
    }
    const std::uint32_t c = b.add(CarbonH(2));
    b.bond(prev, c);
    prev = c;
  }
  if (symmetric) {
    const std::uint32_t o = b.add(Oxygen());
    b.bond(prev, o);
  } else {
    b.e.atoms[prev] = CarbonH(3);
  }
  return ir::Molecule::from_entries(b.e);
}

struct Case {
  std::string name;
  ir::Molecule m;
};

std::vector<Case> Cases() {
  // Backbones long enough that the search asks the arms and chains first
  // (a thousand nodes and more at every level).
  constexpr std::uint32_t kLength = 1100;
  return {
      {"flips", Backbone(kLength, {{100, Part::Cyclohexyl}, {300, Part::ParaHydroxy}, {500, Part::Phenyl}})},
      {"look_alike_flip", Backbone(kLength, {{100, Part::MetaHydroxy}, {300, Part::Cyclohexyl}})},
      {"halves", Backbone(kLength, {{200, Part::Cyclohexylene}, {400, Part::Cyclohexylene}})},
      {"look_alike_halves", Backbone(kLength, {{200, Part::CyclohexyleneOH}, {400, Part::Phenyl}})},
      // Both ends alike: the reversal of the whole backbone is no arm or
      // chain, and is found by the first path.
      {"ring_tree", Backbone(kLength, {{300, Part::RingTree}})},
      {"look_alike_ring_tree", Backbone(kLength, {{300, Part::RingTreeOH}})},
      {"reversal", Backbone(kLength, {{100, Part::Phenyl}, {kLength - 101, Part::Phenyl}}, true)},
      {"reversal_broken", Backbone(kLength, {{100, Part::Phenyl}, {kLength - 101, Part::MetaHydroxy}}, true)},
  };
}

// The key pruned equals the key of the search that visits every leaf, at
// every level, and a renumbered molecule has it too.
TEST(AlikeChains, KeyIsThatOfTheUnprunedSearch) {
  std::mt19937 rng(93);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ir::Molecule shuffled = canon_test::Shuffled(c.m, rng);
    for (const CanonicalizeLevel level : kLevels) {
      SCOPED_TRACE(static_cast<int>(level));
      const auto unpruned = ir::canonical_candidate_by(c.m, level, false, false);
      ASSERT_TRUE(unpruned);
      const auto pruned = ir::canonical_candidate_by(c.m, level, false, true);
      ASSERT_TRUE(pruned);
      EXPECT_EQ(pruned->first.key, unpruned->first.key);
      const auto other = ir::canonical_key_by(shuffled, level, false);
      ASSERT_TRUE(other);
      EXPECT_EQ(*other, pruned->first.key);
    }
  }
}

// Molecules that differ only in where a substituent sits on a ring keep
// apart at every level above Topology.
TEST(AlikeChains, LookAlikeRingsKeepApart) {
  const ir::Molecule para = Backbone(1100, {{300, Part::ParaHydroxy}});
  const ir::Molecule meta = Backbone(1100, {{300, Part::MetaHydroxy}});
  for (const CanonicalizeLevel level : kLevels) {
    EXPECT_FALSE(ir::canonical_eq_by(para, meta, level, false));
  }
}

// A ring of `length` carbons with a methyl (a hydroxy where `hydroxy` names
// the place) every `length / groups` atoms: no arm or chain turns the ring,
// so the walk's branch cells of several orbits are joined by the maps
// between the leaves it descends to, or left to the search.
ir::Molecule Macrocycle(std::uint32_t length, std::uint32_t groups, std::uint32_t hydroxy = UINT32_MAX) {
  Built b;
  for (std::uint32_t i = 0; i < length; ++i) b.add(CarbonH(2));
  for (std::uint32_t i = 0; i < length; ++i) b.bond(i, (i + 1) % length);
  const std::uint32_t step = length / groups;
  for (std::uint32_t g = 0; g < groups; ++g) {
    const std::uint32_t at = g * step;
    b.e.atoms[at] = CarbonH(1);
    b.bond(at, g == hydroxy ? b.add(Oxygen()) : b.add(CarbonH(3)));
  }
  return ir::Molecule::from_entries(b.e);
}

// The maps between descended leaves keep the least key: rings turned by
// their groups, and the same rings with one group differing, have the key of
// the search that visits every leaf, however numbered.
TEST(AlikeChains, TurnedRingsKeepTheUnprunedKey) {
  std::mt19937 rng(1100);
  for (const std::uint32_t groups : {2U, 3U, 5U, 12U}) {
    for (const std::uint32_t hydroxy : {UINT32_MAX, 1U}) {
      SCOPED_TRACE(groups * 10 + (hydroxy == 1 ? 1 : 0));
      const ir::Molecule m = Macrocycle(1100, groups, hydroxy);
      for (const CanonicalizeLevel level : kLevels) {
        SCOPED_TRACE(static_cast<int>(level));
        const auto unpruned = ir::canonical_candidate_by(m, level, false, false);
        ASSERT_TRUE(unpruned);
        const auto pruned = ir::canonical_key_by(m, level, false);
        ASSERT_TRUE(pruned);
        EXPECT_EQ(*pruned, unpruned->first.key);
        for (int k = 0; k < 2; ++k) {
          const auto other = ir::canonical_key_by(canon_test::Shuffled(m, rng), level, false);
          ASSERT_TRUE(other);
          EXPECT_EQ(*other, *pruned);
        }
      }
    }
  }
  for (const CanonicalizeLevel level : kLevels)
    EXPECT_FALSE(ir::canonical_eq_by(Macrocycle(1100, 5), Macrocycle(1100, 5, 1), level, false));
}

// A thousand flipping rings, hung off a backbone or set in it, cost the
// search a small share of its budget: no backend run, no search per ring.
TEST(AlikeChains, ManyRingsCostLittle) {
  std::vector<std::pair<std::uint32_t, Part>> hung, set_in;
  for (std::uint32_t i = 1; i < 2000; i += 2) {
    hung.emplace_back(i, i % 4 == 1 ? Part::Phenyl : Part::Cyclohexyl);
    set_in.emplace_back(i, Part::Cyclohexylene);
  }
  for (const ir::Molecule& m : {Backbone(2001, hung), Backbone(2001, set_in, true)}) {
    for (const CanonicalizeLevel level : kLevels) {
      SCOPED_TRACE(static_cast<int>(level));
      const auto key = ir::canonical_key_by(m, level, false);
      ASSERT_TRUE(key);
      EXPECT_LT(ir::last_search_work().steps, ir::last_search_work().limit / 20);
    }
  }
}

}  // namespace
