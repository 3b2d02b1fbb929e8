#pragma once
// MoleculeCorrespondence: which entity of one molecule is which entity of
// another, family by family (atoms, bonds, dative bonds, aromatic systems,
// multicenter bonds, noncovalent bonds, stereo atoms, stereo bonds). Each
// field is a partial bijection; the value holds no reference to the
// molecules.

#include <optional>
#include <span>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/correspondence.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/constraints/id_maps.hpp"

namespace vesk::ir {

class Molecule;

struct MoleculeCorrespondence {
  // The whole correspondence an atom correspondence induces between two
  // molecules: a left entity pairs with the right entity of the same family
  // over exactly the images of its participants (stereo entities: the image
  // of the site and the mapped ligands as a multiset). A left entity with an
  // unmapped participant stays unmatched. None when the atom map's counts are
  // not the molecules' atom counts, when a key names two right entities, or
  // when two left entities share a right one.
  static std::optional<MoleculeCorrespondence> induce(const Molecule& left, const Molecule& right,
                                                      graph::Correspondence<AtomId> atoms);

  graph::Correspondence<AtomId> atoms;
  graph::Correspondence<BondId> bonds;
  graph::Correspondence<DativeBondId> dative_bonds;
  graph::Correspondence<AromaticSystemId> aromatic_systems;
  graph::Correspondence<MulticenterBondId> multicenter_bonds;
  graph::Correspondence<NoncovalentBondId> noncovalent_bonds;
  graph::Correspondence<StereoAtomId> stereo_atoms;
  graph::Correspondence<StereoBondId> stereo_bonds;

  // This map, then `other`, family by family: a pair whose middle id `other`
  // leaves unmapped is dropped; counts are this map's left and other's right.
  MoleculeCorrespondence compose(const MoleculeCorrespondence& other) const;
  // The composition in list order; none for an empty list.
  static std::optional<MoleculeCorrespondence> compose_all(std::vector<MoleculeCorrespondence> maps);
  // Every family inverted.
  MoleculeCorrespondence reverse() const;
  // Every family a bijection between its two whole spaces.
  bool is_total() const;
  // The image of an entity in its own family, or none when it is unmatched
  // or out of range.
  std::optional<Entity> right_of(const Entity& entity) const;
  // The id remapping sending every left id to its image; none when some
  // left id is unmatched (the right spaces are not examined).
  std::optional<IdRemapping> to_remapping() const;

  friend bool operator==(const MoleculeCorrespondence&, const MoleculeCorrespondence&) = default;
};

// The image of one atom (binary search on the sorted pairs), or none.
std::optional<AtomId> map_atom(const graph::Correspondence<AtomId>& atoms, AtomId atom);
// The images in list order; none as soon as one atom has no image.
std::optional<std::vector<AtomId>> map_atoms(const graph::Correspondence<AtomId>& atoms, std::span<const AtomId> ids);
// Every ligand's atom replaced by its image, kind and order kept (a virtual
// ligand moves with the atom bearing it); none when one atom has no image.
std::optional<std::vector<graph::StereoLigand>> map_ligands(const graph::Correspondence<AtomId>& atoms,
                                                            std::vector<graph::StereoLigand> ligands);
// The atoms ascending; duplicates stay.
std::vector<AtomId> sorted_atoms(std::vector<AtomId> ids);

// Which entity of the left molecule is which of the right one, family by
// family, for the relations keyed by their participants: a right entity's
// key is its participants (bond and noncovalent ends as an ordered pair,
// dative acceptor and sorted donors, sorted members), a left entity's the
// images of its participants under `atoms` (no key when one has none). A
// left key met by two right entities makes the result none, as does one
// right entity met by two left ones; unmatched entities stay unmatched. The
// atom correspondence's counts are not checked here.
std::optional<graph::Correspondence<BondId>> induced_bonds(const Molecule& left, const Molecule& right,
                                                           const graph::Correspondence<AtomId>& atoms);
std::optional<graph::Correspondence<DativeBondId>> induced_dative_bonds(const Molecule& left, const Molecule& right,
                                                                        const graph::Correspondence<AtomId>& atoms);
std::optional<graph::Correspondence<AromaticSystemId>> induced_aromatic_systems(
    const Molecule& left, const Molecule& right, const graph::Correspondence<AtomId>& atoms);
std::optional<graph::Correspondence<MulticenterBondId>> induced_multicenter_bonds(
    const Molecule& left, const Molecule& right, const graph::Correspondence<AtomId>& atoms);
std::optional<graph::Correspondence<NoncovalentBondId>> induced_noncovalent_bonds(
    const Molecule& left, const Molecule& right, const graph::Correspondence<AtomId>& atoms);

}  // namespace vesk::ir
