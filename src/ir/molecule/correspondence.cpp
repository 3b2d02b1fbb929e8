#include "vesk/ir/molecule/correspondence.hpp"

#include <utility>

namespace vesk::ir {

MoleculeCorrespondence MoleculeCorrespondence::compose(const MoleculeCorrespondence& o) const {
  return {atoms.compose(o.atoms),
          bonds.compose(o.bonds),
          dative_bonds.compose(o.dative_bonds),
          aromatic_systems.compose(o.aromatic_systems),
          multicenter_bonds.compose(o.multicenter_bonds),
          noncovalent_bonds.compose(o.noncovalent_bonds),
          stereo_atoms.compose(o.stereo_atoms),
          stereo_bonds.compose(o.stereo_bonds)};
}

std::optional<MoleculeCorrespondence> MoleculeCorrespondence::compose_all(std::vector<MoleculeCorrespondence> maps) {
  if (maps.empty()) return std::nullopt;
  MoleculeCorrespondence acc = std::move(maps.front());
  for (std::size_t i = 1; i < maps.size(); ++i) acc = acc.compose(maps[i]);
  return acc;
}

MoleculeCorrespondence MoleculeCorrespondence::reverse() const {
  return {atoms.reverse(),
          bonds.reverse(),
          dative_bonds.reverse(),
          aromatic_systems.reverse(),
          multicenter_bonds.reverse(),
          noncovalent_bonds.reverse(),
          stereo_atoms.reverse(),
          stereo_bonds.reverse()};
}

bool MoleculeCorrespondence::is_total() const {
  return atoms.is_total() && bonds.is_total() && dative_bonds.is_total() && aromatic_systems.is_total() &&
         multicenter_bonds.is_total() && noncovalent_bonds.is_total() && stereo_atoms.is_total() &&
         stereo_bonds.is_total();
}

}  // namespace vesk::ir
