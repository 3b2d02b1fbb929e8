/*
 * Keys dative bond constraints and reads their aromatic payload, then instantiates the shared set
 * templates for this family.
 */
#include "vesk/ir/constraints/dative.hpp"

#include "keyed_impl.hpp"

namespace vesk::ir {

DativeBondConstraintKey DativeBondConstraintFamily::key_of(const DativeBondConstraintForm& e) {
  return ring_scoped_key(e);
}

// A missing entry reads as undetermined, so callers need no null check.
BooleanForm DativeBondConstraintsForm::aromatic() const {
  const DativeBondConstraintForm* e = get(DativeBondConstraintFamily::Kind::Aromatic);
  return e ? e->get_if<DativeBondConstraintFamily::Aromatic>()->value : BooleanForm::undetermined();
}

VESK_INSTANTIATE_CONSTRAINT_FORM(DativeBondConstraintFamily);
template class KeyedConstraints<DativeBondConstraintsForm, DativeBondConstraintSetTraits>;

}  // namespace vesk::ir
