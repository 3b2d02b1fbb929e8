// Completion of the open electronic fields of bonds, multicenter bonds and
// aromatic systems.

#include "vesk/chemistry/valence/bond_electrons.hpp"

#include <algorithm>

#include "vesk/chemistry/constraints/validate_internal.hpp"
#include "vesk/chemistry/valence/field_edits.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

namespace {

// The charge and unpaired-electron parts of the completion update of a form
// with those two fields.
// The completed unpaired electrons: none when both parts are open, the
// high-spin partner of the part given otherwise.
ir::UnpairedElectronsForm completed_unpaired(const ir::UnpairedElectronsForm& current) {
  if (ir::is_undetermined(current.count) && ir::is_undetermined(current.multiplicity))
    return ir::UnpairedElectronsForm{ir::NumForm::lit(0), ir::NumForm::lit(1)};
  ir::UnpairedElectronsForm target = current;
  ir::high_spin_complete(target);
  return target;
}

// The charge and unpaired-electron parts of the completion update of a form
// with those two fields.
template <class Update, class Form>
Update completion_of(const Form& current) {
  Update u;
  if (ir::is_undetermined(current.charge)) u.charge = ir::NumForm::lit(0);
  u.unpaired_electrons = ir::difference_to(current.unpaired_electrons, completed_unpaired(current.unpaired_electrons));
  return u;
}

// What completion changes on a bond: its charge (open, made 0), and the
// parts of its unpaired electrons not equivalent to the completed ones.
struct BondCompletion {
  bool charge = false;
  bool count = false;
  bool multiplicity = false;
  ir::UnpairedElectronsForm unpaired;
  bool any() const { return charge || count || multiplicity; }
};

BondCompletion bond_completion(const ir::BondForm& f) {
  BondCompletion c;
  c.charge = ir::is_undetermined(f.charge) && !equiv(f.charge, ir::NumForm::lit(0));
  c.unpaired = completed_unpaired(f.unpaired_electrons);
  c.count = !equiv(f.unpaired_electrons.count, c.unpaired.count);
  c.multiplicity = !equiv(f.unpaired_electrons.multiplicity, c.unpaired.multiplicity);
  return c;
}

}  // namespace

bool BondsResolver::completes_any(const ir::Molecule& m) {
  return std::ranges::any_of(m.bond_forms(), [](const ir::BondForm& f) { return bond_completion(f).any(); });
}

void BondsResolver::complete(ir::MoleculeEditor& editor) {
  const ir::NumForm zero = ir::NumForm::lit(0);
  for (std::size_t i = 0; i < editor.bond_count(); ++i) {
    const BondId id = BondId::from_index(i);
    BondCompletion c = bond_completion(editor.bond_form(id));
    if (!c.any()) continue;
    editor.assign_bond_electrons(id, c.charge ? &zero : nullptr, c.count ? &c.unpaired.count : nullptr,
                                 c.multiplicity ? &c.unpaired.multiplicity : nullptr);
  }
}

ir::Edits BondsResolver::plan(const ir::Molecule& m) {
  using E = ir::Edit::ModifyBondField;
  using C = ir::BondFieldChange;
  ir::Edits out;
  const auto forms = m.bond_forms();
  out.reserve(2 * forms.size());  // mostly the charge and the unpaired electrons
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const ir::BondForm& f = forms[i];
    const auto id = ir::BondHandle::id(BondId::from_index(i));
    const BondCompletion c = bond_completion(f);
    if (c.charge) out.push(E{id, {C::Charge{f.charge, ir::NumForm::lit(0)}}});
    if (c.count || c.multiplicity) {
      const ir::UnpairedElectronsForm& was = f.unpaired_electrons;
      out.push(E{id,
                 {C::UnpairedElectrons{
                     was, ir::UnpairedElectronsForm{c.count ? c.unpaired.count : was.count,
                                                    c.multiplicity ? c.unpaired.multiplicity : was.multiplicity}}}});
    }
  }
  return out;
}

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
  for (std::size_t i = 0; i < m.aromatic_system_count(); ++i) {
    const auto id = AromaticSystemId::from_index(i);
    const ir::AromaticSystemForm& f = *m.aromatic_system(id).form;
    out.update_aromatic_system(ir::AromaticSystemHandle::id(id), f, completion_of<ir::AromaticSystemUpdate>(f));
  }
  return Result::determined(std::move(out));
}

}  // namespace vesk::chemistry
