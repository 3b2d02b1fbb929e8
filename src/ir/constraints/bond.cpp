/*
 * Supplies the key of a bond constraint and reads single payloads out of a bond's constraint set
 * by kind, then instantiates the shared set templates for bonds.
 */
#include "vesk/ir/constraints/bond.hpp"

#include <span>

#include "keyed_impl.hpp"

namespace vesk::ir {

BondConstraintKey BondConstraintFamily::key_of(const BondConstraintForm& e) { return ring_scoped_key(e); }

// Returns by value, so a caller cannot tell a missing entry from one that is explicitly
// undetermined.
BooleanForm BondConstraintsForm::aromatic() const {
  const BondConstraintForm* e = entry_of<BondConstraintForm>(iter(), BondConstraintFamily::Kind::Aromatic);
  return e ? e->get_if<BondConstraintFamily::Aromatic>()->value : BooleanForm::undetermined();
}

const CisTransStereoForm* BondConstraintsForm::cis_trans_stereo() const {
  const BondConstraintForm* e = entry_of<BondConstraintForm>(iter(), BondConstraintFamily::Kind::CisTransStereo);
  return e ? &e->get_if<BondConstraintFamily::CisTransStereo>()->value : nullptr;
}

VESK_INSTANTIATE_CONSTRAINT_FORM(BondConstraintFamily);
template class KeyedConstraints<BondConstraintsForm, BondConstraintSetTraits>;

}  // namespace vesk::ir
