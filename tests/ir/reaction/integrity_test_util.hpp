/*
 * Turns plain integers into typed ids and delta values, and runs two checks,
 * ReactionIntegrityCheck::check and check_reaction_dpo, over a molecule and a delta list. A test
 * usually starts from Pattern(), lists deltas from the short builders, and passes both to
 * Integrity or Dpo. Both reduce the outcome to a string, so an expectation is one comparison with
 * "ok" or with the exact message. The added and removed entities carry default forms, so what a
 * test varies is the id and the incidence.
 */
#pragma once
// Builders for the reaction-check tests: one delta per family and operation,
// and a pattern that holds an entity of every family.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "delta/delta_test_util.hpp"
#include "vesk/ir/reaction/dpo.hpp"
#include "vesk/ir/reaction/integrity.hpp"

namespace reaction_check_test {

using namespace delta_test;
using vesk::ir::AromaticSystemForm;
using vesk::ir::DativeBondForm;
using vesk::ir::DpoContradiction;
using vesk::ir::Entity;
using vesk::ir::MoleculeConstraint;
using vesk::ir::MulticenterBondDelta;
using vesk::ir::MulticenterBondForm;
using vesk::ir::NoncovalentBondForm;
using vesk::ir::ReactionIntegrityCheck;
using vesk::ir::ReactionIntegrityError;
using vesk::ir::RelationalConstraint;
using vesk::ir::StereoAtomForm;
using vesk::ir::StereoBondForm;

// For a ligand that is not an atom of its own, the id names the atom that carries it: Lig(1,
// StereoLigandKind::ImplicitHydrogen) is the hydrogen on atom 1.
inline StereoLigand Lig(std::uint32_t atom, StereoLigandKind kind = StereoLigandKind::Atom) {
  return StereoLigand{AtomId(atom), kind};
}

// Atoms: no incidence.
inline Delta AMod(std::uint32_t id) { return ACharge(id, Lit(0), Lit(1)); }
// Bonds (BAdd, BRem in delta_test) and their constraint change.
inline Delta BMod(std::uint32_t id) { return BondDelta(BondDelta::ModifyConstraint{BondId(id), {}, {}}); }

// Several donors may share the one acceptor. Dative({5, 6}, 4) gives the incidence of the
// pattern's dative bond 0.
inline DativeIncidence Dative(std::initializer_list<std::uint32_t> donors, std::uint32_t acceptor) {
  return DativeIncidence{Ids(donors), AtomId(acceptor)};
}
inline Delta DAdd(std::uint32_t id, DativeIncidence i) {
  return DativeBondDelta(DativeBondDelta::Add{DativeBondId(id), std::move(i), DativeBondForm{}});
}
// A removal states the incidence as well as the id, so a test can name an existing bond with the
// wrong atoms. The default form equals the one PatternEntries stores.
inline Delta DRem(std::uint32_t id, DativeIncidence i) {
  return DativeBondDelta(DativeBondDelta::Remove{DativeBondId(id), std::move(i), DativeBondForm{}});
}
// Carries no incidence and leaves both constraint fields empty, so the id is the only thing that
// ties this delta to an entity.
inline Delta DMod(std::uint32_t id) {
  return DativeBondDelta(DativeBondDelta::ModifyConstraint{DativeBondId(id), {}, {}});
}

// Aromatic systems and multicenter bonds share this incidence type, so the result fits both the R
// and the M builders.
inline MemberIncidence Members(std::initializer_list<std::uint32_t> atoms) { return MemberIncidence{Ids(atoms)}; }
inline Delta RAdd(std::uint32_t id, MemberIncidence i) {
  return AromaticSystemDelta(AromaticSystemDelta::Add{AromaticSystemId(id), std::move(i), AromaticSystemForm{}});
}
inline Delta RRem(std::uint32_t id, MemberIncidence i) {
  return AromaticSystemDelta(AromaticSystemDelta::Remove{AromaticSystemId(id), std::move(i), AromaticSystemForm{}});
}
inline Delta RMod(std::uint32_t id) {
  return AromaticSystemDelta(AromaticSystemDelta::ModifyConstraint{AromaticSystemId(id), {}, {}});
}

inline Delta MAdd(std::uint32_t id, MemberIncidence i) {
  return MulticenterBondDelta(MulticenterBondDelta::Add{MulticenterBondId(id), std::move(i), MulticenterBondForm{}});
}
inline Delta MRem(std::uint32_t id, MemberIncidence i) {
  return MulticenterBondDelta(MulticenterBondDelta::Remove{MulticenterBondId(id), std::move(i), MulticenterBondForm{}});
}
inline Delta MMod(std::uint32_t id) {
  return MulticenterBondDelta(MulticenterBondDelta::ModifyConstraint{MulticenterBondId(id), {}, {}});
}

// The two ends are passed as bare atom ids and wrapped here, unlike the member and dative
// families, whose callers build the incidence first.
inline Delta NAdd(std::uint32_t id, std::uint32_t a, std::uint32_t b) {
  return NoncovalentBondDelta(NoncovalentBondDelta::Add{NoncovalentBondId(id), Pair(a, b), NoncovalentBondForm{}});
}
inline Delta NRem(std::uint32_t id, std::uint32_t a, std::uint32_t b) {
  return NoncovalentBondDelta(NoncovalentBondDelta::Remove{NoncovalentBondId(id), Pair(a, b), NoncovalentBondForm{}});
}
inline Delta NMod(std::uint32_t id) {
  return NoncovalentBondDelta(NoncovalentBondDelta::ModifyConstraint{NoncovalentBondId(id), {}, {}});
}

// The ligands keep the order given, which matters because stereo values are read by position in
// the frame.
inline StereoIncidence<AtomId> SiteFrame(std::uint32_t site, std::vector<StereoLigand> ligands) {
  return StereoIncidence<AtomId>{AtomId(site), std::move(ligands)};
}
inline Delta SAdd(std::uint32_t id, StereoIncidence<AtomId> i) {
  return StereoAtomDelta(StereoAtomDelta::Add{StereoAtomId(id), std::move(i), StereoAtomForm{}});
}
inline Delta SRem(std::uint32_t id, StereoIncidence<AtomId> i) {
  return StereoAtomDelta(StereoAtomDelta::Remove{StereoAtomId(id), std::move(i), StereoAtomForm{}});
}
// One more empty field than in the other families: a stereo change also has a place for the stereo
// kind, ahead of the old and new entries.
inline Delta SMod(std::uint32_t id) {
  return StereoAtomDelta(StereoAtomDelta::ModifyConstraint{StereoAtomId(id), {}, {}, {}});
}

// Here the site is a bond id while the ligands are still atoms. BondFrame(1, {Lig(0), Lig(3)})
// gives the incidence of the pattern's stereo bond 0.
inline StereoIncidence<BondId> BondFrame(std::uint32_t site, std::vector<StereoLigand> ligands) {
  return StereoIncidence<BondId>{BondId(site), std::move(ligands)};
}
inline Delta TAdd(std::uint32_t id, StereoIncidence<BondId> i) {
  return StereoBondDelta(StereoBondDelta::Add{StereoBondId(id), std::move(i), StereoBondForm{}});
}
inline Delta TRem(std::uint32_t id, StereoIncidence<BondId> i) {
  return StereoBondDelta(StereoBondDelta::Remove{StereoBondId(id), std::move(i), StereoBondForm{}});
}
inline Delta TMod(std::uint32_t id) {
  return StereoBondDelta(StereoBondDelta::ModifyConstraint{StereoBondId(id), {}, {}, {}});
}

// Constraint deltas have no id; the whole constraint value says what is added or removed.
inline Delta CAdd(Constraint c) { return ConstraintDelta(ConstraintDelta::Add{std::move(c)}); }
inline Delta CRem(Constraint c) { return ConstraintDelta(ConstraintDelta::Remove{std::move(c)}); }
// The explicit conversion to Constraint makes the inner call choose the overload above; without it
// this function would call itself.
inline Delta CAdd(MoleculeConstraint c) { return CAdd(Constraint(std::move(c))); }
inline Delta CAdd(RelationalConstraint c) { return CAdd(Constraint(std::move(c))); }
// The valence is fixed at 4, so two leaves differ only by their atom id.
inline Constraint AtomLeaf(std::uint32_t id) { return Constraint::Atom{AtomId(id), Valence(Lit(4))}; }

// A pattern with an entity of every family:
//   atoms 0..8; bonds 0 (0-1), 1 (1-2), 2 (2-3), 3 (3-4)
//   dative bond 0: donors 5, 6 to acceptor 4
//   aromatic system 0: atoms 0, 1, 2
//   multicenter bond 0: atoms 5, 6, 7
//   noncovalent bond 0: atoms 3, 7
//   stereo atom 0: site 1, frame [0, 2, implicit hydrogen on 1]
//   stereo bond 0: site bond 1, frame [0, 3]
// Atom 8 is bare.
inline MoleculeEntries PatternEntries() {
  MoleculeEntries e;
  // An atom's id is its position in this list, so nine entries give ids 0 to 8, and the relations
  // below refer to those positions.
  e.atoms.assign(9, GroundCarbon());
  // The first element is spelt std::pair because a braced pair has no type from which the list's
  // element type could be deduced. The push order sets the bond ids, and the stereo bond below
  // relies on 1-2 being bond 1.
  for (auto [a, b] : {std::pair{0u, 1u}, {1u, 2u}, {2u, 3u}, {3u, 4u}})
    e.bonds.push_back(BondEntry{AtomId(a), AtomId(b), SingleBond()});
  e.dative_bonds = {DativeBondEntry{Ids({5, 6}), AtomId(4), {}}};
  e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), {}}};
  // The families overlap on purpose-built atoms: 5 and 6 are also dative donors, and 7 is also an
  // end of the noncovalent bond, so removing one of them concerns more than one relation.
  e.multicenter_bonds = {MulticenterBondEntry{Ids({5, 6, 7}), {}}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(3), AtomId(7), {}}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(1), {Lig(0), Lig(2), Lig(1, StereoLigandKind::ImplicitHydrogen)}, {}}};
  // Atoms 0 and 3 are the outer neighbours of bond 1-2, reached through bonds 0 and 2.
  e.stereo_bonds = {StereoBondEntry{BondId(1), {Lig(0), Lig(3)}, {}}};
  return e;
}
inline Molecule Pattern() { return Molecule::from_entries(PatternEntries()); }

// "ok" or the error's message.
inline std::string Integrity(const Molecule& lhs, std::vector<Delta> deltas) {
  const auto r = ReactionIntegrityCheck::check(lhs, Deltas(std::move(deltas)));
  return r ? "ok" : r.error().message();
}
// Takes the same arguments as Integrity, so one delta list can be put to both checks and the two
// answers compared.
inline std::string Dpo(const Molecule& lhs, std::vector<Delta> deltas) {
  const auto r = vesk::ir::check_reaction_dpo(lhs, Deltas(std::move(deltas)));
  return r ? "ok" : r.error().message();
}

}  // namespace reaction_check_test
