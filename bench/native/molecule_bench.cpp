// The molecule: building one from entries (a 30-atom ring-and-chain of
// literal carbons, with a stereo atom and an aromatic system), copying it
// (every part shared), writing one atom of a copy (the atom array unshared
// once), and the integrity check alone.
#include <benchmark/benchmark.h>

#include "vesk/ir/molecule/all.hpp"

namespace {

using namespace vesk::ir;
using vesk::AtomId;
using vesk::chem::Element;

// Builds the shared input: atoms 0 to 29 in one chain, with a closing bond that turns atoms 0 to 5
// into a ring. The aromatic system and the stereo centre refer to atoms by position, so changing
// the atom count or bonds must keep ids 0 to 5 and 9 to 11 valid.
MoleculeEntries entries() {
  MoleculeEntries e;
  for (int i = 0; i < 30; ++i) {
    AtomForm a = AtomForm::new_(ElementForm::lit(Element::C));
    a.isotope_mass = IsotopeMassForm::natural();
    a.charge = NumForm::lit(0);
    a.implicit_hydrogens = NumForm::lit(2);
    e.atoms.push_back(std::move(a));
  }
  // Stopping at i + 1 < 30 gives 29 bonds, from 0-1 up to 28-29.
  for (std::uint32_t i = 0; i + 1 < 30; ++i) {
    BondForm b;
    b.order = NumForm::lit(1);
    e.bonds.push_back(BondEntry{AtomId(i), AtomId(i + 1), b});
  }
  e.bonds.push_back(BondEntry{AtomId(5), AtomId(0), BondForm{}});
  e.aromatic_systems.push_back(AromaticSystemEntry{{AtomId(5), AtomId(4), AtomId(3), AtomId(2), AtomId(1), AtomId(0)},
                                                   AromaticSystemForm::from_electrons({1, 1, 1, 1, 1, 1})});
  // Atoms 9 and 11 are the chain neighbours of centre 10. An implicit hydrogen has no atom of its
  // own, so both hydrogen ligands carry the centre's id.
  e.stereo_atoms.push_back(StereoAtomEntry{AtomId(10),
                                           {{AtomId(9), StereoLigandKind::Atom},
                                            {AtomId(11), StereoLigandKind::Atom},
                                            {AtomId(10), StereoLigandKind::ImplicitHydrogen},
                                            {AtomId(10), StereoLigandKind::ImplicitHydrogen}},
                                           StereoAtomForm{}});
  return e;
}

void BM_FromEntries(benchmark::State& state) {
  const MoleculeEntries source = entries();
  for (auto _ : state) {
    state.PauseTiming();
    // Building consumes its entries by move, so each iteration needs a fresh copy, made while the
    // clock is stopped.
    MoleculeEntries e = source;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Molecule::try_from_entries(std::move(e)));
  }
}
BENCHMARK(BM_FromEntries);

void BM_CopyMolecule(benchmark::State& state) {
  const Molecule m = Molecule::from_entries(entries());
  for (auto _ : state) {
    Molecule c = m;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyMolecule);

void BM_CopyAndWriteOneAtom(benchmark::State& state) {
  const Molecule m = Molecule::from_entries(entries());
  for (auto _ : state) {
    Molecule c = m;
    // The copy is new in each iteration, so the write meets storage still shared with m.
    c.atom_mut(AtomId(3), [](AtomViewMut& h) { h.form.charge = NumForm::lit(1); });
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyAndWriteOneAtom);

void BM_CheckIntegrity(benchmark::State& state) {
  const Molecule m = Molecule::from_entries(entries());
  for (auto _ : state) benchmark::DoNotOptimize(check_integrity(m));
}
BENCHMARK(BM_CheckIntegrity);

}  // namespace
