#include "vesk/ir/constraints/bond.hpp"

#include <span>

#include "keyed_impl.hpp"

namespace vesk::ir {

BondConstraintKey BondConstraintFamily::key_of(const BondConstraintForm& e) { return ring_scoped_key(e); }

namespace {

// The entry of a kind without a sub-key (every kind but ring membership):
// the set holds at most one, and its entries are sorted by kind first, so a
// scan of the short list finds it without building keys.
const BondConstraintForm* entry_of(std::span<const BondConstraintForm> entries, BondConstraintFamily::Kind k) {
  for (const BondConstraintForm& e : entries) {
    if (e.kind() == k) return &e;
    if (e.kind() > k) return nullptr;
  }
  return nullptr;
}

}  // namespace

BooleanForm BondConstraintsForm::aromatic() const {
  const BondConstraintForm* e = entry_of(iter(), BondConstraintFamily::Kind::Aromatic);
  return e ? e->get_if<BondConstraintFamily::Aromatic>()->value : BooleanForm::undetermined();
}

const CisTransStereoForm* BondConstraintsForm::cis_trans_stereo() const {
  const BondConstraintForm* e = entry_of(iter(), BondConstraintFamily::Kind::CisTransStereo);
  return e ? &e->get_if<BondConstraintFamily::CisTransStereo>()->value : nullptr;
}

VESK_INSTANTIATE_CONSTRAINT_FORM(BondConstraintFamily);
template class KeyedConstraints<BondConstraintsForm, BondConstraintSetTraits>;

}  // namespace vesk::ir
