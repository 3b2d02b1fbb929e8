// Properties of application over random hosts: the host is never changed,
// every product is a valid molecule, counts add up, and exactly the matches
// that would leave a dangling edge are skipped.

#include <random>

#include <gtest/gtest.h>

#include "reaction/reaction_test_util.hpp"

namespace {

using namespace reaction_test;
using vesk::ir::BondFieldChange;

// A random connected host of C, O and N with single bonds: a random tree plus
// a few ring closures.
MoleculeEntries RandomHost(std::mt19937& rng) {
  std::uniform_int_distribution<int> size(2, 14);
  std::uniform_int_distribution<int> element(0, 5);
  const int n = size(rng);
  MoleculeEntries e;
  for (int i = 0; i < n; ++i) {
    const int x = element(rng);
    e.atoms.push_back(Ground(x < 3 ? Element::C : (x < 5 ? Element::O : Element::N)));
  }
  // Bonds already placed, smaller atom first, so 1-3 and 3-1 count as one. Without this check a
  // ring closure could lay a second bond over a tree bond, and the host would not be a valid
  // molecule.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  const auto add = [&](std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    // std::minmax returns references to a and b. They hold here because both are parameters that
    // live until the lambda returns, and seen stores copies.
    const auto key = std::minmax(a, b);
    if (std::ranges::find(seen, std::pair(key.first, key.second)) != seen.end()) return;
    seen.emplace_back(key.first, key.second);
    e.bonds.push_back(BondEntry{AtomId(a), AtomId(b), SingleBond()});
  };
  // Joining each atom to an earlier one gives n - 1 bonds and a connected host; atom 1 can only
  // pick atom 0.
  for (int i = 1; i < n; ++i) add(static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, i - 1)(rng)), i);
  // Up to two tries, not two rings: add drops a self-loop or a repeated pair, so a host of two
  // atoms keeps its one bond.
  for (int k = std::uniform_int_distribution<int>(0, 2)(rng); k > 0; --k)
    add(std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng),
        std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng));
  return e;
}

struct Case {
  const char* name;
  Reaction reaction;
  int atoms_removed;
  int atoms_created;
  int bonds_removed;
  int bonds_created;
};

std::vector<Case> Cases() {
  const BondForm any{};
  const Molecule co = Mol({Pat(Element::C), Pat(Element::O)}, {{0, 1}}, any);
  const Molecule cc = Mol({Pat(Element::C), Pat(Element::C)}, {{0, 1}}, any);
  std::vector<Case> out;
  out.push_back({"drop O", Reaction{co, Deltas({BRem(0, 0, 1), ARem(1, Pat(Element::O))})}, 1, 0, 1, 0});
  // The O is cut loose, not removed, so it stays in the product and no match is expected to be
  // skipped. The N is atom 2 because the pattern holds 0 and 1.
  out.push_back(
      {"O to N", Reaction{co, Deltas({BRem(0, 0, 1), AAdd(2, Ground(Element::N)), BAdd(1, 0, 2)})}, 0, 1, 1, 1});
  out.push_back({"double",
                 Reaction{cc, Deltas({BondDelta(BondDelta::ModifyField{
                                  BondId(0), BondFieldChange{BondFieldChange::Order{Lit(1), Lit(2)}}})})},
                 0, 0, 0, 0});
  out.push_back({"hydroxylate",
                 Reaction{Mol({Pat(Element::C)}, {}), Deltas({AAdd(1, Ground(Element::O)), BAdd(0, 0, 1)})}, 0, 1, 0,
                 1});
  return out;
}

TEST(ApplyProperty, RandomHosts) {
  std::mt19937 rng(20261213);
  const auto cases = Cases();
  for (int round = 0; round < 150; ++round) {
    const MoleculeEntries entries = RandomHost(rng);
    const Molecule host = Molecule::from_entries(entries);
    // Built apart from host and not passed to apply, so a change to host shows up in the
    // comparisons below.
    const Molecule pristine = Molecule::from_entries(entries);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto it = vesk::ir::apply(c.reaction, host);
      ASSERT_TRUE(it);
      const std::vector<MoleculeCorrespondence> matches(it->matches().begin(), it->matches().end());
      std::size_t expected = 0;
      for (const auto& m : matches) {
        if (c.atoms_removed == 0) {
          ++expected;
          continue;
        }
        // Dropping the O succeeds exactly where the O has no other bond.
        const AtomId o = *m.atoms.right_of(AtomId(1));
        // In C-O-C the O has two neighbours: the reaction takes only the matched bond, the other
        // would lose its end, and neither match counts.
        if (host.neighbors(o).size() == 1) ++expected;
      }
      std::size_t derivations = 0;
      // Two layers: an empty item ends the loop, while a present one holds either a derivation or
      // an error.
      while (auto item = it->next()) {
        ASSERT_TRUE(*item) << (*item).error().message();
        const ReactionDerivation& d = **item;
        ++derivations;
        EXPECT_EQ(d.lhs, pristine);
        EXPECT_FALSE(vesk::ir::check_integrity(d.rhs)) << vesk::debug(d.rhs);
        EXPECT_EQ(d.rhs.atom_count(), host.atom_count() - c.atoms_removed + c.atoms_created);
        EXPECT_EQ(d.rhs.bond_count(), host.bond_count() - c.bonds_removed + c.bonds_created);
        // The comap pairs survivors only. Dropping the O from 6 atoms and 5 bonds leaves 5 atom
        // pairs and 4 bond pairs, with a left count of 6 and a right count of 5.
        EXPECT_EQ(d.comap.atoms.len(), host.atom_count() - c.atoms_removed);
        EXPECT_EQ(d.comap.bonds.len(), host.bond_count() - c.bonds_removed);
        EXPECT_EQ(d.comap.atoms.left_count(), host.atom_count());
        EXPECT_EQ(d.comap.atoms.right_count(), d.rhs.atom_count());
        // Surviving atoms keep their forms (no case changes an atom).
        for (const auto& [h, p] : d.comap.atoms.matched_pairs()) {
          // Compared through the comap, since removing an atom can shift the indexes of the atoms
          // after it.
          EXPECT_EQ(d.rhs.atom_forms()[p.index()], host.atom_forms()[h.index()]);
        }
      }
      EXPECT_EQ(derivations, expected);
      EXPECT_EQ(host, pristine);
    }
  }
}

}  // namespace
