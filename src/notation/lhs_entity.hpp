/*
 * Gives generic code one way to read entities of the lhs molecule, chosen at compile time by the
 * delta type. Each specialization of LhsEntity pairs an entity kind and its readable name with two
 * accessors. remove builds a complete removal from the id, the atoms or site the entity is
 * attached to, and a copy of its form; form hands out the stored form by reference, so a
 * comparison needs no copy. Both work from the molecule and the id alone and keep no state. The id
 * has to name an entity of that same molecule.
 */
#pragma once
// What a reaction document's reader takes from the lhs for a removal or a
// modification: the removal delta it builds (the lhs entity copied) and the
// form a modification's update is compared with. The writer asks the same
// questions to know whether a delta list reads back as itself.

#include <span>
#include <vector>

#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::notation::detail {

// Turns a view's typed nodes into plain atom ids by carrying over the number, in the same order
// and with repeats kept: nodes 4, 2 give ids 4, 2, and an empty span gives an empty vector. Node
// is deduced only when the argument already is a span of const nodes; a vector would need the type
// spelled out.
template <class Node>
std::vector<AtomId> atom_ids(std::span<const Node> nodes) {
  std::vector<AtomId> out;
  out.reserve(nodes.size());
  for (auto n : nodes) out.push_back(AtomId(n.value));
  return out;
}

// What building reads of the lhs entity a removal or modification names.
template <class D>
struct LhsEntity;
// The primary template has no definition, so using a delta type without a specialization fails to
// compile. Atoms are attached to nothing that a removal must record, hence NoIncidence, and their
// forms are read straight from an array indexed by the id.
template <>
struct LhsEntity<ir::AtomDelta> {
  static constexpr ir::EntityKind kind = ir::EntityKind::Atom;
  static constexpr const char* name = "atom";
  static ir::AtomDelta::Remove remove(const ir::Molecule& m, AtomId id) {
    return {id, ir::NoIncidence{}, m.atom_forms()[id.index()]};
  }
  static const ir::AtomForm& form(const ir::Molecule& m, AtomId id) { return m.atom_forms()[id.index()]; }
};
template <>
struct LhsEntity<ir::BondDelta> {
  static constexpr ir::EntityKind kind = ir::EntityKind::Bond;
  static constexpr const char* name = "bond";
  static ir::BondDelta::Remove remove(const ir::Molecule& m, BondId id) {
    const auto v = m.bond(id);
    // The two atoms keep the order in which the molecule gives them, and the form is copied, so
    // the removal does not depend on the molecule's storage for it.
    return {id, ir::PairIncidence{{v.atoms.first, v.atoms.second}}, *v.form};
  }
  // The reference comes from following the view's form pointer, not from a member of the view
  // itself, so it does not end with the view. It is meant to be used while the molecule lives.
  static const ir::BondForm& form(const ir::Molecule& m, BondId id) { return *m.bond(id).form; }
};
template <>
struct LhsEntity<ir::DativeBondDelta> {
  static constexpr ir::EntityKind kind = ir::EntityKind::DativeBond;
  static constexpr const char* name = "dative bond";
  static ir::DativeBondDelta::Remove remove(const ir::Molecule& m, DativeBondId id) {
    const auto v = m.dative_bond(id);
    // A dative bond is directed: the donors form a list, the acceptor is a single atom kept apart
    // from them.
    return {id, ir::DativeIncidence{atom_ids(v.donors), v.acceptor}, *v.form};
  }
  static const ir::DativeBondForm& form(const ir::Molecule& m, DativeBondId id) { return *m.dative_bond(id).form; }
};
template <>
struct LhsEntity<ir::AromaticSystemDelta> {
  static constexpr ir::EntityKind kind = ir::EntityKind::AromaticSystem;
  static constexpr const char* name = "aromatic system";
  static ir::AromaticSystemDelta::Remove remove(const ir::Molecule& m, AromaticSystemId id) {
    const auto v = m.aromatic_system(id);
    return {id, ir::MemberIncidence{atom_ids(v.members)}, *v.form};
  }
  static const ir::AromaticSystemForm& form(const ir::Molecule& m, AromaticSystemId id) {
    return *m.aromatic_system(id).form;
  }
};
template <>
struct LhsEntity<ir::MulticenterBondDelta> {
  static constexpr ir::EntityKind kind = ir::EntityKind::MulticenterBond;
  static constexpr const char* name = "multicenter bond";
  static ir::MulticenterBondDelta::Remove remove(const ir::Molecule& m, MulticenterBondId id) {
    const auto v = m.multicenter_bond(id);
    return {id, ir::MemberIncidence{atom_ids(v.members)}, *v.form};
  }
  static const ir::MulticenterBondForm& form(const ir::Molecule& m, MulticenterBondId id) {
    return *m.multicenter_bond(id).form;
  }
};
template <>
struct LhsEntity<ir::NoncovalentBondDelta> {
  static constexpr ir::EntityKind kind = ir::EntityKind::NoncovalentBond;
  static constexpr const char* name = "noncovalent bond";
  static ir::NoncovalentBondDelta::Remove remove(const ir::Molecule& m, NoncovalentBondId id) {
    const auto v = m.noncovalent_bond(id);
    return {id, ir::PairIncidence{{v.atoms.first, v.atoms.second}}, *v.form};
  }
  static const ir::NoncovalentBondForm& form(const ir::Molecule& m, NoncovalentBondId id) {
    return *m.noncovalent_bond(id).form;
  }
};
template <>
struct LhsEntity<ir::StereoAtomDelta> {
  static constexpr ir::EntityKind kind = ir::EntityKind::StereoAtom;
  static constexpr const char* name = "stereo atom";
  static ir::StereoAtomDelta::Remove remove(const ir::Molecule& m, StereoAtomId id) {
    const auto v = m.stereo_atom(id);
    // A stereo configuration has meaning only relative to an order of ligands, so the ligand frame
    // is recorded together with the site and the form.
    return {id, ir::StereoIncidence<AtomId>{v.site, v.ligand_frame()}, *v.form};
  }
  static const ir::StereoAtomForm& form(const ir::Molecule& m, StereoAtomId id) { return *m.stereo_atom(id).form; }
};
template <>
struct LhsEntity<ir::StereoBondDelta> {
  static constexpr ir::EntityKind kind = ir::EntityKind::StereoBond;
  static constexpr const char* name = "stereo bond";
  static ir::StereoBondDelta::Remove remove(const ir::Molecule& m, StereoBondId id) {
    const auto v = m.stereo_bond(id);
    // As for stereo atoms, except that the site is a bond, which the BondId argument of
    // StereoIncidence makes part of the type.
    return {id, ir::StereoIncidence<BondId>{v.site, v.ligand_frame()}, *v.form};
  }
  static const ir::StereoBondForm& form(const ir::Molecule& m, StereoBondId id) { return *m.stereo_bond(id).form; }
};

}  // namespace vesk::notation::detail
