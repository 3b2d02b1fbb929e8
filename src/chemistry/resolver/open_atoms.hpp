#pragma once
// What a resolution left open, and whether a verdict rests on it (private to
// the chemistry layer; the resolver uses it).
//
// open_atoms: every atom that stays open without candidates to show, with
// its reasons (OpenReason), ascending by atom, then reason: an atom of open
// element; under a counts model an atom of open charge (the counts source
// counts only atoms of known charge); an atom with a bond of open order
// (which a counts model does not count either); an atom asserting a valence,
// donated-pairs, accepted-pairs or multicenter-valence constraint that its
// bonds, read as complete, do not decide; an atom with a tetrahedral stereo
// constraint or stereo centre, and the atoms of a bond with a cis/trans
// constraint or stereo bond, of more than one configuration. The atoms a counts model does not count are its
// "skipped" atoms.
//
// SkippedRingSystems: the ring systems (atoms joined through bonds that lie
// on a cycle) holding a skipped atom. The aromatic selection reads a skipped
// atom as giving no electron to any ring, so a verdict on aromaticity at
// atoms of such a ring system may be that reading's and not the molecule's;
// a verdict at atoms outside every ring, or in ring systems without skipped
// atoms, is not.

#include <cstdint>
#include <span>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/chemistry/valence/resolve_state.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry::detail {

std::vector<OpenAtom> open_atoms(const ir::Molecule& m, bool counts);

// What keeps `m` from being concrete, by atom: an atom with an open field
// (Unsettled); the atoms of a bond, dative bond, aromatic system, multicenter
// or noncovalent bond with an open field, and the atoms of a stereo centre
// or stereo bond of open configuration (HeldOpen). Before the bond steps
// have run (`electrons_completed` false) the charges and unpaired electrons
// of bonds and multicenter bonds do not count: those steps complete them.
std::vector<OpenAtom> unsettled_atoms(const ir::Molecule& m, bool electrons_completed);

// The atoms of every aromatic system whose pi electrons are a literal odd
// number while neither the system nor any of its atoms holds an unpaired
// electron: electrons that cannot all pair up (OddElectrons). A resolved
// molecule never holds one.
std::vector<OpenAtom> odd_systems(const ir::Molecule& m);

class SkippedRingSystems {
 public:
  // The ring systems of `m` holding an atom of `skipped` whose reason is
  // Charge or BondOrder.
  SkippedRingSystems(const ir::Molecule& m, std::span<const OpenAtom> skipped);
  bool empty() const { return !any_; }
  // Whether a ring system holding a skipped atom holds one of `atoms`.
  bool touches(std::span<const AtomId> atoms) const;

 private:
  // Per atom: the ring system holding it, or none (outside every ring).
  std::vector<std::uint32_t> system_of_;
  // Per ring system (by its root atom): whether it holds a skipped atom.
  std::vector<char> skipped_;
  bool any_ = false;
};

}  // namespace vesk::chemistry::detail
