/*
 * Builds molecule entry lists, correspondences and outcome text for tests of molecule edits. Ids
 * are positions: the n-th entry pushed to a family's vector is the one its id n refers to, so
 * atoms come before the bonds that name them, and bonds before the stereo bonds and constraints
 * that do. The random builders draw from the caller's engine, so the same engine state replays the
 * same molecule with the same standard library, and an added or reordered draw changes what
 * follows it. RandomMolecule extends the result of RandomEntries before turning it into a
 * Molecule.
 */
#pragma once
// Builders shared by the transform tests: small molecules, random molecules
// for the property tests, and correspondences from id lists.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/edit/transaction_error.hpp"
#include "vesk/ir/molecule/entries.hpp"

namespace transforms_test {

// A transaction's outcome as text: "ok", or its error's message.
inline std::string Message(const std::expected<void, vesk::ir::TransactionError>& r) {
  // error() may only be read on failure, hence the test first.
  return r ? "ok" : r.error().message();
}

// A uniform index below n.
inline std::uint32_t Pick(std::mt19937& rng, std::size_t n) {
  // n must be at least 1, because the unsigned subtraction wraps at 0, and must fit in 32 bits.
  return std::uniform_int_distribution<std::uint32_t>(0, static_cast<std::uint32_t>(n) - 1)(rng);
}

using namespace molecule_test;
using vesk::ir::MoleculeConstraint;
using vesk::ir::MoleculeCorrespondence;
using vesk::ir::NoncovalentBondEntry;
using vesk::ir::RelationalConstraint;
template <class Id>
using Corr = vesk::graph::Correspondence<Id>;

// A carbon told apart by its charge.
inline vesk::ir::AtomForm Tagged(std::int64_t charge) {
  // RandomEntries passes the atom's index as the charge, so atom 5 carries charge 5 and can still
  // be recognised after ids move.
  auto a = GroundCarbon();
  a.charge = Lit(charge);
  return a;
}

// The atom list is moved through unchanged, so nullopt and an empty list stay distinct.
inline Constraint ChargeSum(std::optional<std::vector<AtomId>> atoms, std::int64_t sum) {
  return Constraint(MoleculeConstraint(MoleculeConstraint::ChargeSum{std::move(atoms), Lit(sum)}));
}

// `n` waters side by side: atoms 3k (O), 3k + 1, 3k + 2 (H), bonds 2k, 2k + 1.
inline MoleculeEntries Waters(std::uint32_t n) {
  MoleculeEntries e;
  for (std::uint32_t k = 0; k < n; ++k) {
    e.atoms.push_back(vesk::ir::AtomForm::new_(El(vesk::chem::Element::O)));
    e.atoms.push_back(vesk::ir::AtomForm::new_(El(vesk::chem::Element::H)));
    e.atoms.push_back(vesk::ir::AtomForm::new_(El(vesk::chem::Element::H)));
    // For k = 1 the oxygen is atom 3, its hydrogens are 4 and 5, and the two bonds get ids 2 and
    // 3.
    e.bonds.push_back(BondEntry{AtomId(3 * k), AtomId(3 * k + 1), SingleBond()});
    e.bonds.push_back(BondEntry{AtomId(3 * k), AtomId(3 * k + 2), SingleBond()});
  }
  return e;
}

// The total correspondence i -> images[i] of one family.
template <class Id>
Corr<Id> Images(std::vector<std::uint32_t> images, std::uint64_t right) {
  std::vector<Id> ids;
  for (auto i : images) ids.push_back(Id(i));
  return Corr<Id>::from_images(ids, right);
}

// n must fit in 32 bits, since the loop counter does. Zero gives an empty list, which covers
// families the molecule lacks.
template <class Id>
Corr<Id> Identity(std::uint64_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
  return Images<Id>(v, n);
}

inline MoleculeCorrespondence IdentityOf(const Molecule& m) {
  return MoleculeCorrespondence{Identity<AtomId>(m.atom_count()),
                                Identity<BondId>(m.bond_count()),
                                Identity<DativeBondId>(m.dative_bond_count()),
                                Identity<AromaticSystemId>(m.aromatic_system_count()),
                                Identity<MulticenterBondId>(m.multicenter_bond_count()),
                                Identity<NoncovalentBondId>(m.noncovalent_bond_count()),
                                Identity<StereoAtomId>(m.stereo_atom_count()),
                                Identity<StereoBondId>(m.stereo_bond_count())};
}

// A random valid molecule of up to `max_atoms` atoms: bonds, noncovalent
// bonds, disjoint aromatic systems, multicenter bonds, stereo atoms on
// bonded atoms, and constraints whose scope is never empty.
inline MoleculeEntries RandomEntries(std::mt19937& rng, std::uint32_t max_atoms) {
  // Each call needs a bound of at least 1, which is why draws over possibly empty lists are
  // guarded below.
  const auto pick = [&rng](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  MoleculeEntries e;
  // Gives 1 to max_atoms atoms, so max_atoms must not be 0 and atom 0 exists in every result.
  const std::uint32_t n = 1 + pick(max_atoms);
  for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(Tagged(static_cast<std::int64_t>(i)));
  // Pairs are stored smaller id first, so 2-5 and 5-2 count as one. The sets are separate, so a
  // pair may be both bonded and noncovalent.
  std::set<std::pair<std::uint32_t, std::uint32_t>> bonded, noncovalent;
  std::vector<std::vector<std::uint32_t>> neighbours(n);
  // A self pair or a repeat uses up its try, so there may be fewer bonds than tries. With n = 1 no
  // bond can arise.
  for (std::uint32_t k = 0, tries = pick(n + 1); k < tries; ++k) {
    std::uint32_t a = pick(n), b = pick(n);
    if (a == b) continue;
    if (!bonded.insert({std::min(a, b), std::max(a, b)}).second) continue;
    e.bonds.push_back(BondEntry{AtomId(a), AtomId(b), SingleBond()});
    neighbours[a].push_back(b);
    neighbours[b].push_back(a);
  }
  for (std::uint32_t k = 0, tries = pick(3); k < tries; ++k) {
    std::uint32_t a = pick(n), b = pick(n);
    if (a == b || !noncovalent.insert({std::min(a, b), std::max(a, b)}).second) continue;
    e.noncovalent_bonds.push_back(NoncovalentBondEntry{AtomId(a), AtomId(b), {}});
  }
  // Aromatic systems over disjoint runs of atoms in a shuffled order.
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  // Steps of three through the shuffled order keep the systems disjoint, and the first failed coin
  // toss ends the run. With n = 7 at most two fit, at 0 and 3.
  for (std::uint32_t at = 0; at + 3 <= n && pick(2) == 0; at += 3)
    e.aromatic_systems.push_back(
        AromaticSystemEntry{{AtomId(order[at]), AtomId(order[at + 1]), AtomId(order[at + 2])}, {}});
  if (n >= 2 && pick(2) == 0) {
    // The offset from a is 1 to n - 1, so b never equals a. With n = 4 and a = 3, the sums 4, 5
    // and 6 wrap to 0, 1 and 2.
    const std::uint32_t a = pick(n), b = (a + 1 + pick(n - 1)) % n;
    e.multicenter_bonds.push_back(MulticenterBondEntry{{AtomId(a), AtomId(b)}, {}});
  }
  for (std::uint32_t a = 0; a < n; ++a) {
    if (neighbours[a].empty() || pick(3) != 0) continue;
    std::vector<StereoLigand> frame;
    for (std::uint32_t b : neighbours[a]) frame.push_back(StereoLigand{AtomId(b), StereoLigandKind::Atom});
    // The implicit hydrogen has no atom of its own, so its ligand carries the centre's id.
    frame.push_back(StereoLigand{AtomId(a), StereoLigandKind::ImplicitHydrogen});
    std::shuffle(frame.begin(), frame.end(), rng);
    e.stereo_atoms.push_back(StereoAtomEntry{AtomId(a), std::move(frame), {}});
  }
  for (std::uint32_t k = 0, count = pick(4); k < count; ++k) {
    switch (pick(4)) {
      // The two draws are independent, so the list may name one atom twice but is never empty.
      case 0: e.constraints.push_back(ChargeSum(std::vector{AtomId(pick(n)), AtomId(pick(n))}, 0)); break;
      case 1: e.constraints.push_back(Constraint(Constraint::Atom{AtomId(pick(n)), Valence(Lit(4))})); break;
      case 2:
        // Without a noncovalent bond there is no id to draw, so this round adds nothing and the
        // constraint count can fall below the number drawn.
        if (!e.noncovalent_bonds.empty())
          e.constraints.push_back(Constraint(RelationalConstraint(RelationalConstraint::NoncovalentBondEndsSatisfy{
              NoncovalentBondId(pick(static_cast<std::uint32_t>(e.noncovalent_bonds.size()))),
              {Valence(Lit(1)), Valence(Lit(2))}})));
        break;
      default:
        // Nesting a bond and an atom constraint under a negated conjunction puts ids of two
        // families inside one constraint tree.
        if (!e.bonds.empty())
          e.constraints.push_back(Constraint::not_(Constraint::and_(
              {Constraint(Constraint::Bond{BondId(pick(static_cast<std::uint32_t>(e.bonds.size()))), BAro(B(true))}),
               Constraint(Constraint::Atom{AtomId(pick(n)), Degree(Lit(1))})})));
        break;
    }
  }
  return e;
}

// A random molecule with every relation family: the random entries above
// (up to `max_atoms` atoms) plus a dative bond and stereo bonds.
inline Molecule RandomMolecule(std::mt19937& rng, std::uint32_t max_atoms) {
  const auto pick = [&rng](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  MoleculeEntries e = RandomEntries(rng, max_atoms);
  const std::uint32_t n = static_cast<std::uint32_t>(e.atoms.size());
  // Three atoms are needed for the two donors and the acceptor to differ: with n = 3 and acceptor
  // 2 the donors are 0 and 1, while with n = 2 the second donor would wrap onto the acceptor.
  if (n >= 3 && pick(2) == 0) {
    const std::uint32_t acceptor = pick(n);
    e.dative_bonds.push_back(DativeBondEntry{
        {AtomId((acceptor + 1) % n), AtomId((acceptor + 2) % n)}, AtomId(acceptor), vesk::ir::DativeBondForm{}});
  }
  // The loop index doubles as the bond's id, so e.bonds must not be reordered from here on.
  for (std::size_t b = 0; b < e.bonds.size(); ++b)
    if (pick(3) == 0)
      e.stereo_bonds.push_back(
          StereoBondEntry{BondId(static_cast<std::uint32_t>(b)), Frame({e.bonds[b].first.value}), StereoBondForm{}});
  return Molecule::from_entries(std::move(e));
}

}  // namespace transforms_test
