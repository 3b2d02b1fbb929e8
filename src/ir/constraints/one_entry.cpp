/*
 * Instantiates the constraint form and keyed set templates for aromatic systems, multicenter bonds
 * and noncovalent bonds, so that their member code is generated once, in this translation unit.
 */
#include "vesk/ir/constraints/one_entry.hpp"

#include "keyed_impl.hpp"

namespace vesk::ir {

VESK_INSTANTIATE_CONSTRAINT_FORM(AromaticSystemConstraintFamily);
VESK_INSTANTIATE_CONSTRAINT_FORM(MulticenterBondConstraintFamily);
VESK_INSTANTIATE_CONSTRAINT_FORM(NoncovalentBondConstraintFamily);
template class KeyedConstraints<AromaticSystemConstraintsForm, ElectronCountSetTraits<AromaticSystemTag>>;
template class KeyedConstraints<MulticenterBondConstraintsForm, ElectronCountSetTraits<MulticenterBondTag>>;
template class KeyedConstraints<NoncovalentBondConstraintsForm, NoncovalentBondSetTraits>;

}  // namespace vesk::ir
