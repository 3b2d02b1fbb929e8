#pragma once
// MoleculeCorrespondence: which entity of one molecule is which entity of
// another, family by family (atoms, bonds, dative bonds, aromatic systems,
// multicenter bonds, noncovalent bonds, stereo atoms, stereo bonds). Each
// field is a partial bijection; the value holds no reference to the
// molecules.

#include <optional>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/correspondence.hpp"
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
  // The id remapping sending every left id to its image; none when some
  // left id is unmatched (the right spaces are not examined).
  std::optional<IdRemapping> to_remapping() const;

  friend bool operator==(const MoleculeCorrespondence&, const MoleculeCorrespondence&) = default;
};

}  // namespace vesk::ir
