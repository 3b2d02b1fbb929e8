// Field edits written straight from a current and a target value, for the
// resolver steps that know the field they set: the same edits an update
// built from the two forms yields, without the update in between.

#pragma once

#include <utility>

#include "vesk/ir/edit/edits.hpp"

namespace vesk::chemistry::detail {

// `Out` is an edit batch, or anything else with a `push` taking the field
// edit (an editor that applies it at once).

// One field edit when `target` differs from `current` (up to equivalence).
template <class FieldEdit, class Case, class Out, class Handle, class Form>
void set_field(Out& out, const Handle& id, const Form& current, const Form& target) {
  if (equiv(current, target)) return;
  out.push(FieldEdit{id, {Case{current, target}}});
}

// The unpaired-electron edit: each component that differs takes the
// target's value, one that is equivalent keeps its current one.
template <class FieldEdit, class Case, class Out, class Handle>
void set_unpaired(Out& out, const Handle& id, const ir::UnpairedElectronsForm& current,
                  const ir::UnpairedElectronsForm& target) {
  const bool count = !equiv(current.count, target.count);
  const bool multiplicity = !equiv(current.multiplicity, target.multiplicity);
  if (!count && !multiplicity) return;
  out.push(
      FieldEdit{id,
                {Case{current, ir::UnpairedElectronsForm{count ? target.count : current.count,
                                                         multiplicity ? target.multiplicity : current.multiplicity}}}});
}

// The field edits turning atom `id` from `current` into `target`, in field
// order; constraints are left as they are.
template <class Out>
void set_atom_fields(Out& out, ir::AtomHandle id, const ir::AtomForm& current, const ir::AtomForm& target) {
  using E = ir::Edit::ModifyAtomField;
  using C = ir::AtomFieldChange;
  set_field<E, C::Element>(out, id, current.element, target.element);
  set_field<E, C::IsotopeMass>(out, id, current.isotope_mass, target.isotope_mass);
  set_field<E, C::Charge>(out, id, current.charge, target.charge);
  set_field<E, C::ImplicitHydrogens>(out, id, current.implicit_hydrogens, target.implicit_hydrogens);
  set_field<E, C::LonePairs>(out, id, current.lone_pairs, target.lone_pairs);
  set_unpaired<E, C::UnpairedElectrons>(out, id, current.unpaired_electrons, target.unpaired_electrons);
}

}  // namespace vesk::chemistry::detail
