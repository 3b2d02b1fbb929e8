// Completion of the open electronic fields of bonds, multicenter bonds and
// aromatic systems.

#include "vesk/chemistry/completion.hpp"

#include "validate_internal.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

namespace {

// The charge and unpaired-electron parts of the completion update of a form
// with those two fields.
template <class Update, class Form>
Update completion_of(const Form& current) {
  Update u;
  // A charge that is already determined is left out of the update, so completion fills gaps and
  // does not overwrite.
  if (ir::is_undetermined(current.charge)) u.charge = ir::NumForm::lit(0);
  ir::UnpairedElectronsForm target = current.unpaired_electrons;
  // With both parts open the form becomes closed-shell, 0 unpaired electrons and multiplicity 1.
  // If either part is known, that default could clash with it, so the high-spin rule completes the
  // pair from what is there.
  if (ir::is_undetermined(target.count) && ir::is_undetermined(target.multiplicity)) {
    target = ir::UnpairedElectronsForm{ir::NumForm::lit(0), ir::NumForm::lit(1)};
  } else {
    ir::high_spin_complete(target);
  }
  u.unpaired_electrons = ir::difference_to(current.unpaired_electrons, target);
  return u;
}

}  // namespace

// Emits one update per bond, including bonds with nothing open, and has no failing outcome.
ir::Edits BondsResolver::plan(const ir::Molecule& m) {
  ir::Edits out;
  const auto forms = m.bond_forms();
  out.reserve(2 * forms.size());  // mostly the charge and the unpaired electrons
  for (std::size_t i = 0; i < forms.size(); ++i)
    out.update_bond(ir::BondHandle::id(BondId::from_index(i)), forms[i], completion_of<ir::BondUpdate>(forms[i]));
  return out;
}

// Checks the atoms' multicenter valence entries first and plans edits only when each one is
// satisfied. The first atom that is not satisfied decides the outcome, so an undetermined atom
// hides a violated one after it.
Solution<ir::Edits, MulticenterBondsContradiction> MulticenterBondsResolver::plan(const ir::Molecule& m) {
  using Result = Solution<ir::Edits, MulticenterBondsContradiction>;
  const ir::AtomConstraintKey key(ir::AtomConstraintFamily::Kind::MulticenterValence);
  const auto atoms = m.atom_forms();
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const ir::AtomConstraintForm* form = atoms[i].constraints.get(key);
    if (form == nullptr) continue;
    const AtomId a = AtomId::from_index(i);
    switch (detail::atom_verdict(m, a, *form, true)) {
      case detail::Verdict::Satisfied: continue;
      case detail::Verdict::Undetermined: return Result::underdetermined(ir::Edits{});
      // Leaves the switch, not the loop, and so reaches the contradiction return below.
      case detail::Verdict::Violated: break;
    }
    return Result::contradictory(
        MulticenterBondsContradiction{{IncidenceConstraintInvariantsContradiction::Atom{a, *form}}});
  }
  ir::Edits out;
  for (std::size_t i = 0; i < m.multicenter_bond_count(); ++i) {
    const auto id = MulticenterBondId::from_index(i);
    const ir::MulticenterBondForm& f = *m.multicenter_bond(id).form;
    out.update_multicenter_bond(ir::MulticenterBondHandle::id(id), f, completion_of<ir::MulticenterBondUpdate>(f));
  }
  // Aromatic systems are completed here as well, so their open fields also wait for the
  // multicenter check on the atoms.
  for (std::size_t i = 0; i < m.aromatic_system_count(); ++i) {
    const auto id = AromaticSystemId::from_index(i);
    const ir::AromaticSystemForm& f = *m.aromatic_system(id).form;
    out.update_aromatic_system(ir::AromaticSystemHandle::id(id), f, completion_of<ir::AromaticSystemUpdate>(f));
  }
  return Result::determined(std::move(out));
}

}  // namespace vesk::chemistry
