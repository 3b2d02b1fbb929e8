#pragma once
// The molecules and the edit batch shared by the editor and transaction
// benchmarks: a chain of CH2 carbons and a 100-edit batch on a 50-atom chain
// (20 atoms with their bonds added, 40 charge changes, 18 constraint changes,
// one atom removed, one molecule constraint added).

#include <cstdint>
#include <optional>
#include <utility>

#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/molecule/all.hpp"

namespace bench_edits {

using namespace vesk::ir;
using vesk::AtomId;
using vesk::BondId;
using vesk::chem::Element;

inline AtomForm carbon() {
  AtomForm a = AtomForm::new_(ElementForm::lit(Element::C));
  a.isotope_mass = IsotopeMassForm::natural();
  a.charge = NumForm::lit(0);
  a.implicit_hydrogens = NumForm::lit(2);
  return a;
}

inline BondForm single() {
  BondForm b;
  b.order = NumForm::lit(1);
  return b;
}

inline Molecule chain(std::uint32_t n) {
  MoleculeEntries e;
  for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(carbon());
  for (std::uint32_t i = 0; i + 1 < n; ++i) e.bonds.push_back(BondEntry{AtomId(i), AtomId(i + 1), single()});
  return Molecule::from_entries(std::move(e));
}

inline Edits batch() {
  Edits e;
  for (std::uint32_t i = 0; i < 20; ++i) {
    const AtomHandle a = e.add_atom(carbon());
    e.add_bond(AtomHandle::id(AtomId(i)), a, single());
  }
  for (std::uint32_t i = 0; i < 40; ++i)
    e.push(Edit::ModifyAtomField{AtomHandle::id(AtomId(i)),
                                 AtomFieldChange{AtomFieldChange::Charge{NumForm::lit(0), NumForm::lit(1)}}});
  for (std::uint32_t i = 0; i < 18; ++i)
    e.push(Edit::ModifyBondConstraint{BondHandle::id(BondId(i)), std::nullopt,
                                      BondConstraintFamily::Aromatic{BooleanForm::lit(false)}});
  e.remove_topology({AtomHandle::id(AtomId(49))}, {});
  e.add_molecule_constraint(
      ConstraintEdit::from(Constraint::Atom{AtomId(3), AtomConstraintFamily::Degree{NumForm::lit(2)}}));
  return e;
}

}  // namespace bench_edits
