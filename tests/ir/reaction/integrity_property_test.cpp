// Random patterns and random delta lists: lists built to be readable pass the
// integrity check, one planted fault is reported exactly; the dangling
// condition agrees with a brute-force oracle, and dropping one removal that a
// removed atom needs is caught.

// g++ 12 reports a false -Wstringop-overread where it inlines the copy of a
// stereo form's inline constraint storage (a boost small_vector); the copy
// stays within the stored elements.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "integrity_test_util.hpp"

namespace {

using namespace reaction_check_test;

using Rng = std::mt19937;

// Runs seeded random checks over a generated pattern and a delta list built from it. The first
// test asserts that a list valid by construction passes the integrity check, then plants one fault
// at a time in a copy and expects the exact message. The other two compare the dangling check with
// a plain scan over the pattern's entities. One generator per seed feeds the pattern, the list and
// the faults in turn, so a draw that is added, dropped or moved changes what follows it for that
// seed. Failures print the seed that replays the case.
std::uint32_t Uniform(Rng& rng, std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
}
bool Chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

// k distinct atoms of 0..n-1 in random order.
std::vector<std::uint32_t> Pick(Rng& rng, std::uint32_t n, std::uint32_t k) {
  std::vector<std::uint32_t> all(n);
  for (std::uint32_t i = 0; i < n; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);
  // The cap keeps resize from growing the vector; growth would append zeros and so repeat atom 0.
  // With k equal to n the result is a full permutation.
  all.resize(std::min(k, n));
  return all;
}

// Order and repeats are kept, so {2, 0, 2} becomes three ids; callers that need distinct atoms
// must pass distinct numbers.
std::vector<AtomId> AsIds(const std::vector<std::uint32_t>& v) {
  std::vector<AtomId> out;
  for (auto a : v) out.push_back(AtomId(a));
  return out;
}

// A valid pattern with entities of every family, sized by the seed.
Molecule RandomPattern(Rng& rng) {
  // Entries are gathered first and validated together at the end, so each step below has to avoid
  // shapes that the molecule would reject.
  MoleculeEntries e;
  // At least four atoms, so that four distinct multicenter members can always be picked and the
  // planted faults can name atoms 0 and 1 without a check.
  const std::uint32_t n = Uniform(rng, 4, 14);
  e.atoms.assign(n, GroundCarbon());
  // Visiting only j > i meets each pair once, so no two bonds join the same atoms. The coin flip
  // varies which end is stored first, so stored ends are not always ascending.
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = i + 1; j < n; ++j)
      if (Chance(rng, 0.3))
        e.bonds.push_back(Chance(rng, 0.5) ? BondEntry{AtomId(i), AtomId(j), SingleBond()}
                                           : BondEntry{AtomId(j), AtomId(i), SingleBond()});
  // Keyed by the ordered pair: draws (2, 5) and (5, 2) both give the key (2, 5), and the second is
  // dropped. The entry itself keeps the order as drawn.
  std::set<std::pair<std::uint32_t, std::uint32_t>> noncovalent;
  for (std::uint32_t k = Uniform(rng, 0, 3); k > 0; --k) {
    auto p = Pick(rng, n, 2);
    if (noncovalent.insert(std::minmax(p[0], p[1])).second)
      e.noncovalent_bonds.push_back(NoncovalentBondEntry{AtomId(p[0]), AtomId(p[1]), {}});
  }
  // Datives to distinct acceptors never run parallel.
  const auto acceptors = Pick(rng, n, Uniform(rng, 0, 2));
  // The acceptor may turn up among its own picked donors and is filtered out. If it was the only
  // pick, no donor is left and the entry is skipped below.
  for (auto acceptor : acceptors) {
    std::vector<std::uint32_t> donors;
    for (auto d : Pick(rng, n, Uniform(rng, 1, 3)))
      if (d != acceptor) donors.push_back(d);
    if (!donors.empty()) e.dative_bonds.push_back(DativeBondEntry{AsIds(donors), AtomId(acceptor), {}});
  }
  // Disjoint aromatic systems.
  auto order = Pick(rng, n, n);
  // Slices of three from one permutation cannot overlap: the first system takes places 0 to 2, the
  // second 3 to 5, which needs at least six atoms. The upper bound is drawn again at each test of
  // the condition, and s = 2 can never pass it, so there are at most two systems.
  for (std::uint32_t s = 0, at = 0; s < Uniform(rng, 0, 2) && at + 3 <= n; ++s, at += 3)
    e.aromatic_systems.push_back(AromaticSystemEntry{AsIds({order[at], order[at + 1], order[at + 2]}), {}});
  // Holds sorted member lists, so {5, 1, 3} and {3, 5, 1} share the key {1, 3, 5} and only the
  // first becomes a bond. The entry stores the members unsorted.
  std::set<std::vector<std::uint32_t>> multicenter;
  for (std::uint32_t k = Uniform(rng, 0, 2); k > 0; --k) {
    auto members = Pick(rng, n, Uniform(rng, 2, 4));
    auto key = members;
    std::ranges::sort(key);
    if (multicenter.insert(key).second) e.multicenter_bonds.push_back(MulticenterBondEntry{AsIds(members), {}});
  }
  // Picked sites are distinct, so no atom is the site of two stereo entities. The ligands leave
  // out the site itself.
  for (auto site : Pick(rng, n, Uniform(rng, 0, 2))) {
    std::vector<StereoLigand> frame;
    for (auto a : Pick(rng, n, Uniform(rng, 1, 3)))
      if (a != site) frame.push_back(Lig(a));
    // An implicit hydrogen is a virtual ligand and names the atom that carries it, here the site.
    // It goes first, so frames do not always begin with a real neighbour.
    if (Chance(rng, 0.5)) frame.insert(frame.begin(), Lig(site, StereoLigandKind::ImplicitHydrogen));
    e.stereo_atoms.push_back(StereoAtomEntry{AtomId(site), std::move(frame), {}});
  }
  // The guard comes before the draw because size() - 1 wraps around on an empty bond list.
  if (!e.bonds.empty() && Chance(rng, 0.6)) {
    // The position in e.bonds serves as the bond id, so the bonds must be complete and in their
    // final order by now. The ligands are that bond's own two ends.
    const auto site = Uniform(rng, 0, static_cast<std::uint32_t>(e.bonds.size() - 1));
    e.stereo_bonds.push_back(
        StereoBondEntry{BondId(site), {Lig(e.bonds[site].first.value), Lig(e.bonds[site].second.value)}, {}});
  }
  auto m = Molecule::try_from_entries(std::move(e));
  // A fatal gtest assertion needs a void function, so a rejected pattern is recorded as a failure
  // and an empty molecule is returned in its place.
  if (!m) ADD_FAILURE() << m.error().message();
  return m ? std::move(*m) : Molecule();
}

// Works on its own copy, so the list the caller read from the molecule keeps its order.
template <class T>
std::vector<T> Shuffled(Rng& rng, std::vector<T> v) {
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

// Removals of pattern entities with the incidence the pattern records, in a
// random but equal presentation (ends swapped, members permuted).
Delta RemoveAtom(const Molecule& m, std::uint32_t i) { return ARem(i, *m.atom(AtomId(i)).form); }
// The ends of a bond are compared without order, so either presentation must pass. Only the
// incidence varies; the id and the form are those of the pattern.
Delta RemoveBond(Rng& rng, const Molecule& m, std::uint32_t i) {
  auto [a, b] = m.bond(BondId(i)).atoms;
  if (Chance(rng, 0.5)) std::swap(a, b);
  return BondDelta(BondDelta::Remove{BondId(i), PairIncidence{{a, b}}, *m.bond(BondId(i)).form});
}
// Only the donors are permuted. The acceptor has its own place in the incidence, and exchanging it
// with a donor would be a mismatch.
Delta RemoveDative(Rng& rng, const Molecule& m, std::uint32_t i) {
  const auto v = m.dative_bond(DativeBondId(i));
  return DativeBondDelta(
      DativeBondDelta::Remove{DativeBondId(i), DativeIncidence{Shuffled(rng, v.donor_ids()), v.acceptor}, *v.form});
}
// Members have no order in the comparison, so any permutation of the stored ones must be accepted;
// none may be dropped or repeated.
Delta RemoveAromatic(Rng& rng, const Molecule& m, std::uint32_t i) {
  const auto v = m.aromatic_system(AromaticSystemId(i));
  return AromaticSystemDelta(
      AromaticSystemDelta::Remove{AromaticSystemId(i), MemberIncidence{Shuffled(rng, v.atom_ids())}, *v.form});
}
Delta RemoveMulticenter(Rng& rng, const Molecule& m, std::uint32_t i) {
  const auto v = m.multicenter_bond(MulticenterBondId(i));
  return MulticenterBondDelta(
      MulticenterBondDelta::Remove{MulticenterBondId(i), MemberIncidence{Shuffled(rng, v.atom_ids())}, *v.form});
}
// The two ends are interchangeable here as well, as for ordinary bonds.
Delta RemoveNoncovalent(Rng& rng, const Molecule& m, std::uint32_t i) {
  auto [a, b] = m.noncovalent_bond(NoncovalentBondId(i)).atoms;
  if (Chance(rng, 0.5)) std::swap(a, b);
  return NoncovalentBondDelta(NoncovalentBondDelta::Remove{NoncovalentBondId(i), PairIncidence{{a, b}},
                                                           *m.noncovalent_bond(NoncovalentBondId(i)).form});
}
// Takes no generator: a stereo frame is compared in order, so a permuted one would be a mismatch
// rather than an equal presentation.
Delta RemoveStereoAtom(const Molecule& m, std::uint32_t i) {
  const auto v = m.stereo_atom(StereoAtomId(i));
  return StereoAtomDelta(
      StereoAtomDelta::Remove{StereoAtomId(i), StereoIncidence<AtomId>{v.site, v.ligand_frame()}, *v.form});
}
// As for stereo atoms the frame is copied in stored order; the site is a bond id here.
Delta RemoveStereoBond(const Molecule& m, std::uint32_t i) {
  const auto v = m.stereo_bond(StereoBondId(i));
  return StereoBondDelta(
      StereoBondDelta::Remove{StereoBondId(i), StereoIncidence<BondId>{v.site, v.ligand_frame()}, *v.form});
}

// A delta list that the integrity check must accept, and what it creates.
struct ValidList {
  std::vector<Delta> deltas;
  std::vector<std::uint32_t> atoms;  // every available atom
  // Holds one entry for each entity addition in deltas. The first test picks from it to create the
  // same entity a second time.
  std::vector<Entity> created;
  std::uint32_t free_atom = 0;  // an atom id neither in the pattern nor created
};

ValidList RandomValidList(Rng& rng, const Molecule& m) {
  // Built family by family and shuffled at the end. That is allowed because additions are
  // collected before references are checked, so a use may stand before the delta that creates what
  // it uses.
  ValidList out;
  auto& d = out.deltas;
  const auto n = static_cast<std::uint32_t>(m.atom_count());
  // Fresh ids at or above the pattern's count, with random gaps.
  auto fresh = [&rng](std::size_t count, std::uint32_t k) {
    std::vector<std::uint32_t> ids;
    // Starting at the pattern's count keeps new ids clear of pattern ids. With count 9 and gaps 2
    // and 0 the ids are 11 and 12; the increment after each push keeps them distinct.
    std::uint32_t next = static_cast<std::uint32_t>(count);
    for (std::uint32_t i = 0; i < k; ++i) {
      next += Uniform(rng, 0, 3);
      ids.push_back(next++);
    }
    return Shuffled(rng, ids);
  };
  for (std::uint32_t i = 0; i < n; ++i) out.atoms.push_back(i);
  for (auto a : fresh(n, Uniform(rng, 0, 4))) {
    d.push_back(AAdd(a, Carbon(0)));
    out.atoms.push_back(a);
    out.created.push_back(Entity(AtomId(a)));
  }
  // Must follow the creation loop, or a new atom could take the number. If the highest available
  // atom is 11, the result lies between 12 and 17.
  out.free_atom = *std::ranges::max_element(out.atoms) + 1 + Uniform(rng, 0, 5);
  // Draws from pattern and created atoms alike, including pattern atoms that this list removes: a
  // removal does not make an atom unavailable to the integrity check.
  auto any_atom = [&] { return out.atoms[Uniform(rng, 0, static_cast<std::uint32_t>(out.atoms.size() - 1))]; };
  // Each draw is independent, so a result such as {3, 3, 7} is possible. For an addition the
  // integrity check asks only whether the atoms are available.
  auto any_atoms = [&](std::uint32_t k) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < k; ++i) v.push_back(any_atom());
    return v;
  };

  // Pattern entities: removed (exact incidence), changed, or left alone.
  auto fate = [&rng] { return Uniform(rng, 0, 3); };  // 0 remove, 1 change, else nothing
  // One draw decides both tests, so an atom is removed or changed but never both. Removing it does
  // not pull in its bonds; what is left dangling is the concern of the other check.
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto f = fate();
    if (f == 0) d.push_back(RemoveAtom(m, i));
    if (f == 1) d.push_back(AMod(i));
  }
  // Every family draws a fate for each of its entities in the same way: one in four removed, one
  // in four changed, half untouched. Pattern ids run from 0 to count - 1, so the loop index is the
  // id.
  for (std::uint32_t i = 0; i < m.bond_count(); ++i) {
    const auto f = fate();
    if (f == 0) d.push_back(RemoveBond(rng, m, i));
    if (f == 1) d.push_back(BMod(i));
  }
  for (std::uint32_t i = 0; i < m.dative_bond_count(); ++i) {
    const auto f = fate();
    if (f == 0) d.push_back(RemoveDative(rng, m, i));
    if (f == 1) d.push_back(DMod(i));
  }
  for (std::uint32_t i = 0; i < m.aromatic_system_count(); ++i) {
    const auto f = fate();
    if (f == 0) d.push_back(RemoveAromatic(rng, m, i));
    if (f == 1) d.push_back(RMod(i));
  }
  for (std::uint32_t i = 0; i < m.multicenter_bond_count(); ++i) {
    const auto f = fate();
    if (f == 0) d.push_back(RemoveMulticenter(rng, m, i));
    if (f == 1) d.push_back(MMod(i));
  }
  for (std::uint32_t i = 0; i < m.noncovalent_bond_count(); ++i) {
    const auto f = fate();
    if (f == 0) d.push_back(RemoveNoncovalent(rng, m, i));
    if (f == 1) d.push_back(NMod(i));
  }
  // Stereo fates are drawn independently of the atoms and bonds they refer to, so a stereo entity
  // may stay while its site is removed.
  for (std::uint32_t i = 0; i < m.stereo_atom_count(); ++i) {
    const auto f = fate();
    if (f == 0) d.push_back(RemoveStereoAtom(m, i));
    if (f == 1) d.push_back(SMod(i));
  }
  for (std::uint32_t i = 0; i < m.stereo_bond_count(); ++i) {
    const auto f = fate();
    if (f == 0) d.push_back(RemoveStereoBond(m, i));
    if (f == 1) d.push_back(TMod(i));
  }

  // Created entities over available atoms; some changed or removed again
  // (any incidence over available atoms: nothing to compare with).
  std::vector<std::uint32_t> bonds;
  // Every pattern bond goes in, also those removed above, and created bonds follow, so later
  // stereo sites and constraints may name either kind.
  for (std::uint32_t i = 0; i < m.bond_count(); ++i) bonds.push_back(i);
  for (auto id : fresh(m.bond_count(), Uniform(rng, 0, 3))) {
    // Both ends may be the same atom. The integrity check accepts this because the atom is
    // available.
    d.push_back(BAdd(id, any_atom(), any_atom()));
    bonds.push_back(id);
    out.created.push_back(Entity(BondId(id)));
    // The ends are drawn anew and need not match the addition; a created bond has no pattern
    // incidence to compare with. The same bond may also be changed on the next line, which is a
    // plain reference to an available id.
    if (Chance(rng, 0.3)) d.push_back(BRem(id, any_atom(), any_atom()));
    if (Chance(rng, 0.3)) d.push_back(BMod(id));
  }
  for (auto id : fresh(m.dative_bond_count(), Uniform(rng, 0, 2))) {
    d.push_back(DativeBondDelta(DativeBondDelta::Add{
        DativeBondId(id), DativeIncidence{AsIds(any_atoms(Uniform(rng, 1, 3))), AtomId(any_atom())}, {}}));
    out.created.push_back(Entity(DativeBondId(id)));
  }
  for (auto id : fresh(m.aromatic_system_count(), Uniform(rng, 0, 2))) {
    d.push_back(RAdd(id, MemberIncidence{AsIds(any_atoms(3))}));
    out.created.push_back(Entity(AromaticSystemId(id)));
    // Two members can never equal the three that were added, so this passes only because removals
    // of created systems are not compared.
    if (Chance(rng, 0.3)) d.push_back(RRem(id, MemberIncidence{AsIds(any_atoms(2))}));
  }
  for (auto id : fresh(m.multicenter_bond_count(), Uniform(rng, 0, 2))) {
    d.push_back(MAdd(id, MemberIncidence{AsIds(any_atoms(Uniform(rng, 2, 4)))}));
    out.created.push_back(Entity(MulticenterBondId(id)));
  }
  for (auto id : fresh(m.noncovalent_bond_count(), Uniform(rng, 0, 2))) {
    d.push_back(NAdd(id, any_atom(), any_atom()));
    out.created.push_back(Entity(NoncovalentBondId(id)));
  }
  for (auto id : fresh(m.stereo_atom_count(), Uniform(rng, 0, 2))) {
    const auto site = any_atom();
    d.push_back(SAdd(id, SiteFrame(site, {Lig(any_atom()), Lig(site, StereoLigandKind::LonePair)})));
    out.created.push_back(Entity(StereoAtomId(id)));
    // The site may differ from the added one and the frame is empty, yet the removal is valid for
    // a created stereo atom.
    if (Chance(rng, 0.3)) d.push_back(SRem(id, SiteFrame(any_atom(), {})));
  }
  // With no pattern bond and no created bond there is no possible site, and size() - 1 would wrap
  // around.
  if (!bonds.empty())
    for (auto id : fresh(m.stereo_bond_count(), Uniform(rng, 0, 2))) {
      const auto site = bonds[Uniform(rng, 0, static_cast<std::uint32_t>(bonds.size() - 1))];
      d.push_back(TAdd(id, BondFrame(site, {Lig(any_atom()), Lig(any_atom())})));
      out.created.push_back(Entity(StereoBondId(id)));
    }
  // Molecule constraints over available entities.
  for (std::uint32_t k = Uniform(rng, 0, 2); k > 0; --k) {
    // Leaves sit under an or, and half the time also under a not, so the check has to descend
    // through both to reach the ids. All of them are available here.
    std::vector<Constraint> leaves{AtomLeaf(any_atom()),
                                   MoleculeConstraint(MoleculeConstraint::ChargeSum{AsIds(any_atoms(2)), Lit(0)})};
    if (!bonds.empty()) leaves.push_back(Constraint::Bond{BondId(bonds.front()), BAro(B(true))});
    Constraint c = Constraint::or_(std::move(leaves));
    // A removed constraint is checked for references just like an added one, so both forms appear.
    d.push_back(Chance(rng, 0.5) ? CAdd(Constraint::not_(std::move(c))) : CRem(std::move(c)));
  }
  // Mixes the families and may put a removal or a use before the addition it depends on.
  std::shuffle(d.begin(), d.end(), rng);
  return out;
}

std::string Check(const Molecule& lhs, const std::vector<Delta>& deltas) { return Integrity(lhs, deltas); }
// Gives the whole expected message, so a test that compares with it fixes the family and the
// number of the entity as well as the wording.
std::string Unavailable(Entity e) { return "reaction references unavailable entity " + vesk::debug(e); }
std::string Mismatch(Entity e) { return "reaction incidence does not match lhs entity " + vesk::debug(e); }

TEST(ReactionIntegrityProperty, ReadableListsPassAndOnePlantedFaultIsNamed) {
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    Rng rng(seed);
    const Molecule lhs = RandomPattern(rng);
    const ValidList valid = RandomValidList(rng, lhs);
    // Fatal on purpose: the messages expected below mean something only if the list has no fault
    // of its own.
    ASSERT_EQ(Check(lhs, valid.deltas), "ok") << "seed " << seed << ": " << vesk::debug(Deltas(valid.deltas));

    auto insert_at_random = [&](std::vector<Delta> deltas, Delta fault) {
      // The upper bound is size(), not size() - 1, so the fault may also land at the very end. The
      // list is taken by value, so each plant starts from its own copy.
      const auto at = Uniform(rng, 0, static_cast<std::uint32_t>(deltas.size()));
      deltas.insert(deltas.begin() + at, std::move(fault));
      return deltas;
    };

    // An atom that is neither in the pattern nor created, named anywhere.
    const std::uint32_t u = valid.free_atom;
    // Each candidate has u as its only unavailable reference. Atoms 0 and 1 exist in every
    // pattern, and 1000 is free as an own id: 14 atoms allow 91 bonds, which puts the highest
    // created bond id at 102.
    const Delta faults[] = {AMod(u), BAdd(1000, 0, u), CAdd(Constraint::not_(AtomLeaf(u))),
                            SAdd(1000, SiteFrame(0, {Lig(u, StereoLigandKind::ImplicitHydrogen)})),
                            DAdd(1000, Dative({0, u}, 1))};
    const Delta& fault = faults[Uniform(rng, 0, std::size(faults) - 1)];
    EXPECT_EQ(Check(lhs, insert_at_random(valid.deltas, fault)), Unavailable(Entity(AtomId(u))))
        << "seed " << seed << ": " << vesk::debug(fault);

    // A created entity created once more, anywhere in the list.
    if (!valid.created.empty()) {
      const Entity again = valid.created[Uniform(rng, 0, static_cast<std::uint32_t>(valid.created.size() - 1))];
      // Finds the addition that made the chosen entity. Comparing as Entity includes the family,
      // so atom 9 is not confused with bond 9.
      const auto original = std::ranges::find_if(valid.deltas, [&](const Delta& d) {
        return std::visit(
            [&](const auto& fd) {
              using D = std::remove_cvref_t<decltype(fd)>;
              // Constraint deltas create no entity. The compile-time branch keeps the id
              // comparison from being instantiated for them.
              if constexpr (std::is_same_v<D, ConstraintDelta>) {
                return false;
              } else {
                // The kind matters because a removal or change of the same id may come earlier in
                // the shuffled list.
                return fd.kind() == D::Kind::Add && Entity(fd.id()) == again;
              }
            },
            d.node);
      });
      ASSERT_NE(original, valid.deltas.end());
      // The message names the entity and not its place, so it does not matter whether the copy
      // lands before or after the original.
      EXPECT_EQ(Check(lhs, insert_at_random(valid.deltas, *original)), Unavailable(again)) << "seed " << seed;
    }

    // A pattern bond removed with another end.
    if (lhs.bond_count() > 0 && lhs.atom_count() > 2) {
      const auto b = Uniform(rng, 0, static_cast<std::uint32_t>(lhs.bond_count() - 1));
      const auto [x, y] = lhs.bond(BondId(b)).atoms;
      // Finds the smallest atom that is neither end, at most atom 2; the guard on the atom count
      // ensures there is one. For ends 0 and 1 the loop stops at 2.
      std::uint32_t other = 0;
      while (AtomId(other) == x || AtomId(other) == y) ++other;
      // Copies the list without any removal of this bond, so the planted one is its only removal.
      // Changes of the bond stay.
      std::vector<Delta> deltas;
      for (const Delta& d : valid.deltas)
        if (!(d.get_if<BondDelta>() && d.get_if<BondDelta>()->id() == BondId(b) &&
              d.get_if<BondDelta>()->kind() == BondDelta::Kind::Remove))
          deltas.push_back(d);
      // The replaced end is an available atom, so the fault shows up as a mismatch and not as an
      // unavailable reference.
      EXPECT_EQ(Check(lhs, insert_at_random(deltas, BRem(b, x.value, other))), Mismatch(Entity(BondId(b))))
          << "seed " << seed;
    }
  }
}

// The (removed atom, dangling entity) pairs, by looking at every entity.
std::set<std::pair<AtomId, Entity>> Oracle(const Molecule& m, const std::set<Entity>& removed) {
  std::set<std::pair<AtomId, Entity>> out;
  // An entity that is itself removed cannot dangle. One that stays gives a pair for each removed
  // participant: a kept bond between removed atoms 2 and 3 gives two pairs.
  auto look = [&](Entity e, const auto& atoms) {
    if (removed.contains(e)) return;
    for (AtomId a : atoms)
      if (removed.contains(Entity(a))) out.insert({a, e});
  };
  // Stereo atoms and stereo bonds are not scanned, because the dangling condition lets them
  // outlive their atoms.
  for (std::uint32_t i = 0; i < m.bond_count(); ++i) look(Entity(BondId(i)), m.bond(BondId(i)).atom_ids());
  for (std::uint32_t i = 0; i < m.dative_bond_count(); ++i)
    look(Entity(DativeBondId(i)), m.dative_bond(DativeBondId(i)).atom_ids());
  for (std::uint32_t i = 0; i < m.aromatic_system_count(); ++i)
    look(Entity(AromaticSystemId(i)), m.aromatic_system(AromaticSystemId(i)).atom_ids());
  for (std::uint32_t i = 0; i < m.multicenter_bond_count(); ++i)
    look(Entity(MulticenterBondId(i)), m.multicenter_bond(MulticenterBondId(i)).atom_ids());
  for (std::uint32_t i = 0; i < m.noncovalent_bond_count(); ++i)
    look(Entity(NoncovalentBondId(i)), m.noncovalent_bond(NoncovalentBondId(i)).atom_ids());
  return out;
}

// Removals of the chosen pattern entities, in random order, normalised.
Deltas RemovalsOf(Rng& rng, const Molecule& m, const std::set<Entity>& removed) {
  std::vector<Delta> d;
  // A set holds each entity once, so no entity is removed twice in the list.
  for (const Entity& e : removed) {
    const auto i = e.number();
    switch (e.kind()) {
      case vesk::ir::EntityKind::Atom: d.push_back(RemoveAtom(m, i)); break;
      case vesk::ir::EntityKind::Bond: d.push_back(RemoveBond(rng, m, i)); break;
      case vesk::ir::EntityKind::DativeBond: d.push_back(RemoveDative(rng, m, i)); break;
      case vesk::ir::EntityKind::AromaticSystem: d.push_back(RemoveAromatic(rng, m, i)); break;
      case vesk::ir::EntityKind::MulticenterBond: d.push_back(RemoveMulticenter(rng, m, i)); break;
      case vesk::ir::EntityKind::NoncovalentBond: d.push_back(RemoveNoncovalent(rng, m, i)); break;
      case vesk::ir::EntityKind::StereoAtom: d.push_back(RemoveStereoAtom(m, i)); break;
      case vesk::ir::EntityKind::StereoBond: d.push_back(RemoveStereoBond(m, i)); break;
    }
  }
  // Changes on atoms that stay are noise: they must not alter the dangling result. Removed atoms
  // get none.
  for (std::uint32_t i = 0; i < m.atom_count(); ++i)
    if (Chance(rng, 0.2) && !removed.contains(Entity(AtomId(i)))) d.push_back(AMod(i));
  std::shuffle(d.begin(), d.end(), rng);
  auto normal = Deltas(std::move(d)).normalize();
  // As with the pattern, the failure is recorded and an empty list is returned, since a fatal
  // assertion is not possible here.
  if (!normal) ADD_FAILURE() << "removals have no normal form";
  return normal ? std::move(*normal) : Deltas();
}

// Every entity of the five families that has `atom` among its participants.
std::vector<Entity> Touching(const Molecule& m, AtomId atom) {
  // With only this atom counted as removed, every pair the scan returns is an entity that uses it.
  // Each entity comes back once, as the pairs differ only in the entity.
  std::vector<Entity> out;
  for (const auto& [a, e] : Oracle(m, {Entity(atom)})) out.push_back(e);
  return out;
}

TEST(ReactionDpoProperty, AgreesWithTheOracle) {
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    Rng rng(seed);
    const Molecule m = RandomPattern(rng);
    // Filled in stages: atoms first, then most of what they would leave dangling, then some
    // unrelated entities. The 0.85 chance lets both clean and dangling cases come up.
    std::set<Entity> removed;
    for (std::uint32_t i = 0; i < m.atom_count(); ++i)
      if (Chance(rng, 0.3)) removed.insert(Entity(AtomId(i)));
    // Entities on a removed atom are mostly removed too, others sometimes.
    for (const auto& [a, e] : Oracle(m, removed))
      if (Chance(rng, 0.85)) removed.insert(e);
    for (std::uint32_t i = 0; i < m.bond_count(); ++i)
      if (Chance(rng, 0.15)) removed.insert(Entity(BondId(i)));
    // Removing a stereo atom should make no difference to the result.
    if (m.stereo_atom_count() > 0 && Chance(rng, 0.5)) removed.insert(Entity(StereoAtomId(0)));

    // Must be computed after the last insertion, since each further removal can settle a dangling
    // entity.
    const auto dangling = Oracle(m, removed);
    const auto r = vesk::ir::check_reaction_dpo(m, RemovalsOf(rng, m, removed));
    if (dangling.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a success.
      EXPECT_TRUE(r) << "seed " << seed << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << "seed " << seed;
      // The check reports a single contradiction while the scan finds all of them without a
      // reporting order, so any member of the set is accepted.
      EXPECT_TRUE(dangling.contains({r.error().deleted_atom(), r.error().dangling()}))
          << "seed " << seed << ": " << r.error().message();
    }
  }
}

TEST(ReactionDpoProperty, ADroppedRemovalIsCaught) {
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    Rng rng(seed);
    const Molecule m = RandomPattern(rng);
    const AtomId atom(Uniform(rng, 0, static_cast<std::uint32_t>(m.atom_count() - 1)));
    const auto touching = Touching(m, atom);
    std::set<Entity> removed{Entity(atom)};
    removed.insert(touching.begin(), touching.end());
    // The control case: with everything that uses the atom also removed, nothing may dangle.
    EXPECT_TRUE(vesk::ir::check_reaction_dpo(m, RemovalsOf(rng, m, removed))) << "seed " << seed;
    // An atom that no entity uses has no removal to drop.
    if (touching.empty()) continue;

    const Entity kept = touching[Uniform(rng, 0, static_cast<std::uint32_t>(touching.size() - 1))];
    removed.erase(kept);
    // The removals are built anew, so their order and presentation differ from the passing call.
    const auto r = vesk::ir::check_reaction_dpo(m, RemovalsOf(rng, m, removed));
    ASSERT_FALSE(r) << "seed " << seed;
    // With one removed atom and one kept entity only one contradiction is possible, so the exact
    // pair can be expected here.
    EXPECT_EQ(r.error().dangling(), kept) << "seed " << seed;
    EXPECT_EQ(r.error().deleted_atom(), atom) << "seed " << seed;
  }
}

}  // namespace
