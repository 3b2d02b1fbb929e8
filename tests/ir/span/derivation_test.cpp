// Derivations: the concrete rule of a firing, chaining and reversal; replays
// of the recovered rule and of its reverse.

#include <gtest/gtest.h>

#include "span/reaction_test_util.hpp"
#include "vesk/ir/reaction/apply.hpp"
#include "vesk/ir/span/derivation.hpp"
#include "vesk/ir/span/reverse.hpp"
#include "vesk/ir/span/superimpose.hpp"

namespace {

using namespace rspan_test;
using vesk::ir::apply;
using vesk::ir::apply_at;
using vesk::ir::chain;
using vesk::ir::MoleculeCorrespondence;
using vesk::ir::ReactionDerivation;
using vesk::ir::reverse;
using vesk::ir::to_reaction;

MoleculeCorrespondence SelfMap(const Molecule& m) {
  std::vector<std::pair<AtomId, AtomId>> p;
  for (std::uint32_t i = 0; i < m.atom_count(); ++i) p.emplace_back(AtomId(i), AtomId(i));
  auto atoms = *vesk::graph::Correspondence<AtomId>::new_(std::move(p), m.atom_count(), m.atom_count());
  return *MoleculeCorrespondence::induce(m, m, std::move(atoms));
}

// Every derivation of `r` on `host`.
std::vector<ReactionDerivation> Fire(const Reaction& r, const Molecule& host) {
  auto it = apply(r, host);
  EXPECT_TRUE(it.has_value());
  std::vector<ReactionDerivation> out;
  if (!it) return out;
  while (auto item = it->next()) {
    EXPECT_TRUE(item->has_value());
    if (item->has_value()) out.push_back(std::move(**item));
  }
  EXPECT_FALSE(out.empty()) << "the reaction never fires";
  return out;
}

// Whether `c` is a total correspondence under which atom and bond forms and
// bond ends agree: a witness that the two molecules are isomorphic.
bool Isomorphism(const Molecule& a, const Molecule& b, const MoleculeCorrespondence& c) {
  if (!c.atoms.is_total() || !c.bonds.is_total()) return false;
  for (const auto& [x, y] : c.atoms.matched_pairs())
    if (!(a.atom_forms()[x.index()] == b.atom_forms()[y.index()])) return false;
  for (const auto& [x, y] : c.bonds.matched_pairs()) {
    if (!(a.bond_forms()[x.index()] == b.bond_forms()[y.index()])) return false;
    const auto [p, q] = a.bond(x).atoms;
    const auto [r, s] = b.bond(y).atoms;
    const auto mp = *c.atoms.right_of(p);
    const auto mq = *c.atoms.right_of(q);
    if (!((mp == r && mq == s) || (mp == s && mq == r))) return false;
  }
  return true;
}

// Hosts and reactions over them: recharging, breaking a bond and removing an
// atom with its bond, adding an atom with a bond.
struct Firing {
  const char* name;
  Reaction reaction;
  Molecule host;
};
std::vector<Firing> Firings() {
  MoleculeEntries host = ChainEntries(5);
  host.atoms[4] = Carbon(-1);
  const Molecule h = Molecule::from_entries(host);
  return {
      {"recharge", {ChainOf(2), Deltas({ACharge(0, 0, 1), ACharge(1, 0, -1)})}, h},
      {"break a bond", {ChainOf(2), Deltas({BRem(0, 0, 1)})}, h},
      {"remove an end atom",
       {Molecule::from_entries([] {
          MoleculeEntries e = ChainEntries(2);
          e.atoms[1] = Carbon(-1);
          return e;
        }()),
        Deltas({ARem(1, Carbon(-1)), BRem(0, 0, 1)})},
       h},
      {"grow", {AtomsOf({GroundCarbon()}), Deltas({AAdd(1, Carbon(1)), BAdd(0, 0, 1)})}, h},
  };
}

TEST(ReactionDerivations, UnchangedFiringGivesNoDeltas) {
  const Molecule host = ChainOf(3);
  const ReactionDerivation d{host, host, SelfMap(host)};
  const Reaction r = to_reaction(d).value();
  EXPECT_EQ(r.lhs, host);
  EXPECT_TRUE(r.deltas.empty());
}

TEST(ReactionDerivations, AChainOfUnrelatedFiringsHasNoRule) {
  // Two firings that change nothing, one on a chain of three, one on a star
  // whose bond 1 joins atoms 0 and 2: the chained correspondence sends the
  // chain's bond 1 (atoms 1-2) onto the star's bond 1 while the atoms stay,
  // which no superimposition can hold.
  const Molecule chain3 = ChainOf(3);
  MoleculeEntries star = ChainEntries(3);
  star.bonds[1] = {AtomId(0), AtomId(2), star.bonds[1].attributes};
  const Molecule branched = Molecule::from_entries(star);
  const ReactionDerivation first{chain3, chain3, SelfMap(chain3)};
  const ReactionDerivation second{branched, branched, SelfMap(branched)};
  ASSERT_TRUE(to_reaction(first).has_value());
  ASSERT_TRUE(to_reaction(second).has_value());
  EXPECT_FALSE(vesk::ir::ReactionSpan::superimpose(chain3, branched, chain(first, second).comap).has_value());
  EXPECT_FALSE(to_reaction(chain(first, second)).has_value());
}

TEST(ReactionDerivations, TheRecoveredRuleKeepsTheWholeHost) {
  // A one-atom recharge fired on a chain of three: the rule's pattern is the
  // whole chain, its deltas touch the matched atom only.
  const Molecule host = ChainOf(3);
  const auto ds = Fire(Reaction{AtomsOf({GroundCarbon()}), Deltas({ACharge(0, 0, 1)})}, host);
  ASSERT_EQ(ds.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const Reaction r = to_reaction(ds[i]).value();
    EXPECT_EQ(r.lhs, host);
    // The one atom whose charge the firing changed is the one the rule changes.
    std::uint32_t changed = 0;
    for (std::uint32_t a = 0; a < 3; ++a)
      if (ds[i].rhs.atom_forms()[a].charge == Lit(1)) changed = a;
    EXPECT_TRUE(Deltas::equiv(r.deltas, Deltas({ACharge(changed, 0, 1)}))) << vesk::debug(r.deltas);
  }
}

TEST(ReactionDerivations, ReverseTwiceAndChainWithItsReverse) {
  for (const Firing& f : Firings()) {
    for (const ReactionDerivation& d : Fire(f.reaction, f.host)) {
      EXPECT_EQ(reverse(reverse(d)), d) << f.name;
      const ReactionDerivation there_and_back = chain(d, reverse(d));
      EXPECT_EQ(there_and_back.lhs, f.host);
      EXPECT_EQ(there_and_back.rhs, f.host);
      // Kept entities map to themselves, removed ones nowhere.
      for (const auto& [x, y] : there_and_back.comap.atoms.matched_pairs()) EXPECT_EQ(x, y) << f.name;
      for (const auto& [x, y] : there_and_back.comap.bonds.matched_pairs()) EXPECT_EQ(x, y) << f.name;
      EXPECT_EQ(there_and_back.comap.atoms.len(), d.comap.atoms.len()) << f.name;
      EXPECT_EQ(there_and_back.comap.bonds.len(), d.comap.bonds.len()) << f.name;
    }
  }
}

TEST(ReactionDerivations, ReplayingTheRecoveredRuleReproducesTheProduct) {
  for (const Firing& f : Firings()) {
    for (const ReactionDerivation& d : Fire(f.reaction, f.host)) {
      const Reaction rule = to_reaction(d).value();
      const auto replay = apply_at(rule, d.lhs, SelfMap(d.lhs));
      ASSERT_TRUE(replay.has_value()) << f.name;
      EXPECT_EQ(replay->rhs, d.rhs) << f.name;
    }
  }
}

TEST(ReactionDerivations, TheReverseRuleAtTheComatchRestoresTheHost) {
  // For a rule recovered from a firing, the reverse rule's pattern is the
  // product, and firing it there gives back a molecule isomorphic to the host.
  for (const Firing& f : Firings()) {
    for (const ReactionDerivation& d : Fire(f.reaction, f.host)) {
      const auto back = reverse(to_reaction(d).value());
      ASSERT_TRUE(back.has_value()) << f.name;
      EXPECT_EQ(back->lhs, d.rhs) << f.name;
      const auto undone = apply_at(*back, d.rhs, SelfMap(d.rhs));
      ASSERT_TRUE(undone.has_value()) << f.name;
      // Host -> product -> restored, along both firings' correspondences
      // where they are total; otherwise along the restored atoms' identity.
      EXPECT_EQ(undone->rhs.atom_count(), f.host.atom_count()) << f.name;
      EXPECT_EQ(undone->rhs.bond_count(), f.host.bond_count()) << f.name;
      const auto through = chain(d, *undone);
      // Entities the firing kept map straight; the re-added ones follow.
      std::vector<std::pair<AtomId, AtomId>> atoms(through.comap.atoms.matched_pairs().begin(),
                                                   through.comap.atoms.matched_pairs().end());
      const auto lost_host = through.comap.atoms.left_unmatched();
      const auto new_atoms = through.comap.atoms.right_unmatched();
      ASSERT_EQ(lost_host.size(), new_atoms.size()) << f.name;
      for (std::size_t i = 0; i < lost_host.size(); ++i) atoms.emplace_back(lost_host[i], new_atoms[i]);
      auto full = MoleculeCorrespondence::induce(
          f.host, undone->rhs,
          *vesk::graph::Correspondence<AtomId>::new_(std::move(atoms), f.host.atom_count(), undone->rhs.atom_count()));
      ASSERT_TRUE(full.has_value()) << f.name;
      EXPECT_TRUE(Isomorphism(f.host, undone->rhs, *full)) << f.name;
    }
  }
}

}  // namespace
