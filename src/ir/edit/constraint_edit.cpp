// ConstraintEdit's construction, copying and equality, compiled once.
#include "vesk/ir/edit/constraint_edit.hpp"

#include <utility>
#include <vector>

namespace vesk::ir {

// Takes every part by value and moves it into place, so temporaries are not copied. The ids inside
// the constraint are meant as positions in the matching handle list, as assemble produces them;
// nothing is checked here, so a direct caller has to keep the two in step.
ConstraintEdit::ConstraintEdit(Constraint c, std::vector<AtomHandle> atoms, std::vector<BondHandle> bonds,
                               std::vector<DativeBondHandle> dative_bonds,
                               std::vector<AromaticSystemHandle> aromatic_systems,
                               std::vector<MulticenterBondHandle> multicenter_bonds,
                               std::vector<NoncovalentBondHandle> noncovalent_bonds,
                               std::vector<StereoAtomHandle> stereo_atoms, std::vector<StereoBondHandle> stereo_bonds)
    : constraint(std::move(c)),
      atom_handles(std::move(atoms)),
      bond_handles(std::move(bonds)),
      dative_bond_handles(std::move(dative_bonds)),
      aromatic_system_handles(std::move(aromatic_systems)),
      multicenter_bond_handles(std::move(multicenter_bonds)),
      noncovalent_bond_handles(std::move(noncovalent_bonds)),
      stereo_atom_handles(std::move(stereo_atoms)),
      stereo_bond_handles(std::move(stereo_bonds)) {}

ConstraintEdit::ConstraintEdit(const ConstraintEdit&) = default;
// A move that cannot throw lets a std::vector move its elements when it grows instead of copying
// them.
ConstraintEdit::ConstraintEdit(ConstraintEdit&&) noexcept = default;
ConstraintEdit& ConstraintEdit::operator=(const ConstraintEdit&) = default;
ConstraintEdit& ConstraintEdit::operator=(ConstraintEdit&&) noexcept = default;
ConstraintEdit::~ConstraintEdit() = default;

// Compares member by member, so two edits that list the same handles in a different order are
// unequal.
bool operator==(const ConstraintEdit&, const ConstraintEdit&) = default;

}  // namespace vesk::ir
