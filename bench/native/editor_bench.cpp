// The molecule editor: a batch of 100 mixed edits (atom and bond additions,
// field and constraint changes, a removal, a molecule constraint) applied to a
// 50-atom chain, and a chain of n atoms built atom by atom and bond by bond
// through the editor (n = 1000, 2000, 4000: the cost grows linearly, since
// added atoms and bonds are kept pending and the graph is built once).
#include <benchmark/benchmark.h>

#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/editor/editor.hpp"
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

void BM_ApplyBatch100To50Atoms(benchmark::State& state) {
  const Molecule m = chain(50);
  const Edits edits = batch();
  if (edits.size() != 100) state.SkipWithError("the batch must hold 100 edits");
  if (!apply(m, edits)) state.SkipWithError("the batch must apply");
  for (auto _ : state) {
    auto r = apply(m, edits);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ApplyBatch100To50Atoms);

void BM_BuildAtomByAtom(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    MoleculeEditor ed = edit(Molecule{});
    for (std::uint32_t i = 0; i < n; ++i) {
      const AtomId a = ed.add_atom(carbon());
      if (i > 0) ed.add_bond(AtomId(i - 1), a, single());
    }
    Molecule built = std::move(ed).build();
    benchmark::DoNotOptimize(built);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_BuildAtomByAtom)->Arg(1000)->Arg(2000)->Arg(4000)->Complexity(benchmark::oN);

// The same through an edit batch applied to an empty molecule.
void BM_BuildAtomByAtomThroughEdits(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  Edits e;
  AtomHandle prev = e.add_atom(carbon());
  for (std::uint32_t i = 1; i < n; ++i) {
    const AtomHandle a = e.add_atom(carbon());
    e.add_bond(prev, a, single());
    prev = a;
  }
  const Molecule empty;
  for (auto _ : state) {
    auto r = apply(empty, e);
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_BuildAtomByAtomThroughEdits)->Arg(1000)->Arg(2000)->Arg(4000)->Complexity(benchmark::oN);

}  // namespace
