// Field edits written straight from a current and a target value, for the
// resolver steps that know the field they set: the same edits an update
// built from the two forms yields, without the update in between.

#pragma once

#include <utility>

#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace vesk::chemistry::detail {

// `Out` is an edit batch, or anything else with a `push` taking the field
// edit (an editor that applies it at once).

// The field edits turning atom `id` from `current` into `target`, in field
// order, for the fields differing_atom_fields names; constraints are left as
// they are. Of the unpaired electrons, a component that differs takes the
// target's value, one that is equivalent keeps its current one.
template <class Out>
void set_atom_fields(Out& out, ir::AtomHandle id, const ir::AtomForm& current, const ir::AtomForm& target) {
  using E = ir::Edit::ModifyAtomField;
  using C = ir::AtomFieldChange;
  using namespace ir::atom_field_bits;
  const std::uint8_t d = ir::differing_atom_fields(current, target);
  if (d & kElement) out.push(E{id, {C::Element{current.element, target.element}}});
  if (d & kIsotopeMass) out.push(E{id, {C::IsotopeMass{current.isotope_mass, target.isotope_mass}}});
  if (d & kCharge) out.push(E{id, {C::Charge{current.charge, target.charge}}});
  if (d & kImplicitHydrogens)
    out.push(E{id, {C::ImplicitHydrogens{current.implicit_hydrogens, target.implicit_hydrogens}}});
  if (d & kLonePairs) out.push(E{id, {C::LonePairs{current.lone_pairs, target.lone_pairs}}});
  if (d & (kUnpairedCount | kMultiplicity)) {
    const ir::UnpairedElectronsForm& was = current.unpaired_electrons;
    const ir::UnpairedElectronsForm& to = target.unpaired_electrons;
    out.push(E{id,
               {C::UnpairedElectrons{
                   was, ir::UnpairedElectronsForm{(d & kUnpairedCount) ? to.count : was.count,
                                                  (d & kMultiplicity) ? to.multiplicity : was.multiplicity}}}});
  }
}

}  // namespace vesk::chemistry::detail
