// Transactions: the 100-edit batch of editor_bench on a 50-atom chain applied
// with and without the undo journal, then rolled back; and the digest a
// transaction keeps of the state it produced, on chains of 50 and 1000 atoms.
#include <benchmark/benchmark.h>

#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/transaction.hpp"
#include "vesk/ir/molecule/all.hpp"

namespace {

using namespace vesk::ir;
using vesk::AtomId;
using vesk::BondId;
using vesk::chem::Element;

AtomForm carbon() {
  AtomForm a = AtomForm::new_(ElementForm::lit(Element::C));
  a.isotope_mass = IsotopeMassForm::natural();
  a.charge = NumForm::lit(0);
  a.implicit_hydrogens = NumForm::lit(2);
  return a;
}

BondForm single() {
  BondForm b;
  b.order = NumForm::lit(1);
  return b;
}

Molecule chain(std::uint32_t n) {
  MoleculeEntries e;
  for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(carbon());
  for (std::uint32_t i = 0; i + 1 < n; ++i) e.bonds.push_back(BondEntry{AtomId(i), AtomId(i + 1), single()});
  return Molecule::from_entries(std::move(e));
}

Edits batch() {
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

void BM_ApplyWithoutJournal(benchmark::State& state) {
  const Molecule m = chain(50);
  const Edits edits = batch();
  for (auto _ : state) {
    auto r = MoleculeEditor(m).apply(edits);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ApplyWithoutJournal);

void BM_Transact(benchmark::State& state) {
  const Molecule m = chain(50);
  const Edits edits = batch();
  for (auto _ : state) {
    MoleculeEditor ed(m);
    auto t = ed.transact(edits);
    if (!t) state.SkipWithError("the batch must apply");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Transact);

void BM_TransactAndRollback(benchmark::State& state) {
  const Molecule m = chain(50);
  const Edits edits = batch();
  for (auto _ : state) {
    MoleculeEditor ed(m);
    auto t = ed.transact(edits);
    if (!t || !std::move(*t).rollback(ed)) state.SkipWithError("the batch must apply and roll back");
    benchmark::DoNotOptimize(ed);
  }
}
BENCHMARK(BM_TransactAndRollback);

void BM_EditorDigest(benchmark::State& state) {
  const MoleculeEditor ed(chain(static_cast<std::uint32_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(editor_digest(ed));
}
BENCHMARK(BM_EditorDigest)->Arg(50)->Arg(1000);

}  // namespace
