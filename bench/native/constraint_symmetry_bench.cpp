// Full keys of symmetric molecules whose constraints name ids, where every
// candidate symmetry of the search is checked against the constraint blocks:
// a ring of twelve alike carbons with a molecule constraint (over the whole
// molecule, or naming one atom), and a ring of twelve alike stereocentres
// with tetrahedral flags beside a molecule constraint. The Full key times are
// comparable across builds; where this build has the check on moved
// constraint keys, one symmetry checked that way is timed beside the same
// symmetry checked on the renumbered, normalised molecule, and one leaf's
// constraint blocks built either way.
#include <benchmark/benchmark.h>

#include <optional>
#include <ranges>
#include <vector>

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/all.hpp"

#if __has_include("block_symmetry.hpp")
#include "block_symmetry.hpp"
#include "constraint_keys.hpp"
#include "vesk/ir/editor/remap.hpp"
#define VESK_BENCH_BLOCK_SYMMETRY 1
#endif

namespace {

using namespace vesk::ir;
using vesk::AtomId;
using vesk::NodeId;

AtomForm Carbon(std::int64_t hydrogens) {
  AtomForm a = AtomForm::new_(ElementForm::lit(vesk::chem::Element::C));
  a.charge = NumForm::lit(0);
  a.implicit_hydrogens = NumForm::lit(hydrogens);
  a.lone_pairs = NumForm::lit(0);
  return a;
}
BondEntry Single(std::uint32_t a, std::uint32_t b) {
  return BondEntry{AtomId(a), AtomId(b), BondForm{NumForm::lit(1), NumForm::lit(0), {}, {}}};
}

constexpr std::uint32_t kRing = 12;

// Twelve CH2 in a ring with one molecule constraint.
Molecule Ring(Constraint c) {
  MoleculeEntries e;
  e.atoms.assign(kRing, Carbon(2));
  for (std::uint32_t i = 0; i < kRing; ++i) e.bonds.push_back(Single(i, (i + 1) % kRing));
  e.constraints = {std::move(c)};
  return Molecule::from_entries(std::move(e));
}
Molecule RingConnected() { return Ring(MoleculeConstraint{MoleculeConstraint::Connected{std::nullopt}}); }
Molecule RingOneAtomNamed() {
  return Ring(Constraint::Atom{AtomId(0), AtomConstraintFamily::Valence{NumForm::lit(4)}});
}
// Twelve CH in a ring, each with a methyl and a tetrahedral flag, and a
// molecule constraint beside them.
Molecule FlaggedRing() {
  MoleculeEntries e;
  e.atoms.assign(kRing, Carbon(1));
  for (std::uint32_t i = 0; i < kRing; ++i) e.atoms.push_back(Carbon(3));
  for (auto& a : e.atoms | std::views::take(kRing))
    a.constraints.set(AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::configuration(0)});
  for (std::uint32_t i = 0; i < kRing; ++i) e.bonds.push_back(Single(i, (i + 1) % kRing));
  for (std::uint32_t i = 0; i < kRing; ++i) e.bonds.push_back(Single(i, kRing + i));
  e.constraints = {MoleculeConstraint{MoleculeConstraint::Connected{std::nullopt}}};
  return Molecule::from_entries(std::move(e));
}

void full_key(benchmark::State& state, const Molecule& m) {
  for (auto _ : state) {
    auto k = canonical_key_by(m, CanonicalizeLevel::Full, false);
    if (!k) state.SkipWithError("no key");
    benchmark::DoNotOptimize(k);
  }
}
void BM_FullKeyRingConnected(benchmark::State& state) { full_key(state, RingConnected()); }
void BM_FullKeyRingOneAtomNamed(benchmark::State& state) { full_key(state, RingOneAtomNamed()); }
void BM_FullKeyFlaggedRing(benchmark::State& state) { full_key(state, FlaggedRing()); }
BENCHMARK(BM_FullKeyRingConnected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullKeyRingOneAtomNamed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullKeyFlaggedRing)->Unit(benchmark::kMicrosecond);

#ifdef VESK_BENCH_BLOCK_SYMMETRY
// The ring turned by one step, on the incidence nodes: atoms and their
// bonds (the ring bonds first, then the methyl bonds where there are any).
std::vector<NodeId> Turn(const Molecule& m, const IncidenceGraph& g) {
  std::vector<NodeId> gen;
  const std::uint32_t atoms = static_cast<std::uint32_t>(m.atom_count());
  const std::uint32_t groups = atoms / kRing;  // ring atoms, then methyls
  for (std::uint32_t k = 0; k < groups; ++k)
    for (std::uint32_t i = 0; i < kRing; ++i) gen.push_back(NodeId(k * kRing + (i + 1) % kRing));
  for (std::uint32_t k = 0; k < groups; ++k)
    for (std::uint32_t i = 0; i < kRing; ++i) gen.push_back(NodeId(atoms + k * kRing + (i + 1) % kRing));
  while (gen.size() < g.graph.node_count()) gen.push_back(NodeId(static_cast<std::uint32_t>(gen.size())));
  return gen;
}

void check_moved_keys(benchmark::State& state, const Molecule& source) {
  const Molecule m = *normalize_molecule(source);
  const IncidenceGraph g = m.incidence_graph(CanonicalizeLevel::Full);
  const auto gen = Turn(m, g);
  const ConstraintBlockSymmetry check(m, g);
  for (auto _ : state) benchmark::DoNotOptimize(check.keeps(gen));
}
void check_renumbered(benchmark::State& state, const Molecule& source) {
  const Molecule m = *normalize_molecule(source);
  const IncidenceGraph g = m.incidence_graph(CanonicalizeLevel::Full);
  const auto gen = Turn(m, g);
  const auto own = constraint_blocks(m);
  for (auto _ : state) benchmark::DoNotOptimize(keeps_constraints(m, g, own, gen));
}
void BM_SymmetryMovedKeysRingConnected(benchmark::State& state) { check_moved_keys(state, RingConnected()); }
void BM_SymmetryRenumberedRingConnected(benchmark::State& state) { check_renumbered(state, RingConnected()); }
void BM_SymmetryMovedKeysFlaggedRing(benchmark::State& state) { check_moved_keys(state, FlaggedRing()); }
void BM_SymmetryRenumberedFlaggedRing(benchmark::State& state) { check_renumbered(state, FlaggedRing()); }
BENCHMARK(BM_SymmetryMovedKeysRingConnected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SymmetryRenumberedRingConnected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SymmetryMovedKeysFlaggedRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SymmetryRenumberedFlaggedRing)->Unit(benchmark::kMicrosecond);

// The constraint blocks of one leaf (the ring turned by one step) from the
// moved keys, beside those of the molecule renumbered and normalised.
void leaf_moved_keys(benchmark::State& state, const Molecule& source) {
  const Molecule m = *normalize_molecule(source);
  const IncidenceGraph g = m.incidence_graph(CanonicalizeLevel::Full);
  const auto order = Turn(m, g);
  const ConstraintBlockSymmetry check(m, g);
  for (auto _ : state) benchmark::DoNotOptimize(check.leaf_blocks(order));
}
void leaf_renumbered(benchmark::State& state, const Molecule& source) {
  const Molecule m = *normalize_molecule(source);
  const IncidenceGraph g = m.incidence_graph(CanonicalizeLevel::Full);
  const auto order = Turn(m, g);
  for (auto _ : state) {
    auto r = try_remap(m, correspondence_from_order(m, g, order));
    auto n = normalize_molecule(std::move(*r));
    benchmark::DoNotOptimize(constraint_blocks(*n));
  }
}
void BM_LeafBlocksMovedKeysFlaggedRing(benchmark::State& state) { leaf_moved_keys(state, FlaggedRing()); }
void BM_LeafBlocksRenumberedFlaggedRing(benchmark::State& state) { leaf_renumbered(state, FlaggedRing()); }
BENCHMARK(BM_LeafBlocksMovedKeysFlaggedRing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LeafBlocksRenumberedFlaggedRing)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
