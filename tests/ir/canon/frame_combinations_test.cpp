#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <optional>
#include <random>
#include <vector>

#include "block_symmetry.hpp"
#include "canon_test_util.hpp"
#include "constraint_keys.hpp"
#include "molecule/molecule_test_util.hpp"
#include "stereo_frames.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/search_work.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/molecule/entries.hpp"

namespace {

using namespace molecule_test;
namespace ir = vesk::ir;
using ir::PositionOrder;
using ir::StereoConfigurationForm;
using ir::StereoKind;

AtomForm CarbonH(std::int64_t h) {
  AtomForm a = GroundCarbon();
  a.implicit_hydrogens = Lit(h);
  return a;
}

StereoLigand H(std::uint32_t bearer) { return StereoLigand{AtomId(bearer), StereoLigandKind::ImplicitHydrogen}; }
StereoLigand A(std::uint32_t atom) { return StereoLigand{AtomId(atom), StereoLigandKind::Atom}; }

ir::StereoAtomConstraintsForm OwnTopicity(std::uint32_t a, std::uint32_t b) {
  return ir::StereoAtomConstraintsForm{ir::StereoAtomConstraintForm::Topicity{
      ir::TopicityForm{ir::StereoLigandPair::of(a, b), ir::TopicityRelationForm::lit(ir::Topicity::Enantiotopic)}}};
}

Constraint TopicityLeaf(std::uint32_t s, std::uint32_t a, std::uint32_t b) {
  return Constraint::StereoAtom{
      StereoAtomId(s), StereoKind::Tetrahedral,
      ir::StereoAtomConstraintForm::Topicity{
          ir::TopicityForm{ir::StereoLigandPair::of(a, b), ir::TopicityRelationForm::lit(ir::Topicity::Enantiotopic)}}};
}

StereoAtomForm OpenTetrahedral() {
  StereoAtomForm f;
  f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, ir::StereoCoset::undetermined());
  return f;
}

// A chain CH3-CH2-CH2-CH2-CH3 whose four first carbons are stereo atoms over
// frames holding two or three implicit hydrogens, so that several frame
// orders give one canonical frame: kinded and kindless frames, constraints of
// their own naming ligand positions, and molecule constraints naming them
// (inside Not and And), written in a scrambled numbering.
MoleculeEntries Hydrogens() {
  MoleculeEntries e;
  // Chain 3 - 0 - 1 - 2 - 4.
  e.atoms = {CarbonH(2), CarbonH(2), CarbonH(2), CarbonH(3), CarbonH(3)};
  e.bonds = {BondEntry{AtomId(3), AtomId(0), BondForm{}}, BondEntry{AtomId(0), AtomId(1), BondForm{}},
             BondEntry{AtomId(1), AtomId(2), BondForm{}}, BondEntry{AtomId(2), AtomId(4), BondForm{}}};
  StereoAtomForm s0 = OpenTetrahedral();
  s0.constraints = OwnTopicity(0, 2);
  StereoAtomForm s1;  // kindless
  s1.constraints = OwnTopicity(1, 3);
  StereoAtomForm s3 = OpenTetrahedral();
  s3.constraints = OwnTopicity(1, 2);
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), {H(0), A(3), H(0), A(1)}, s0},
                    StereoAtomEntry{AtomId(1), {A(2), H(1), A(0), H(1)}, s1},
                    StereoAtomEntry{AtomId(2), {H(2), H(2), A(4), A(1)}, OpenTetrahedral()},
                    StereoAtomEntry{AtomId(3), {H(3), A(0), H(3), H(3)}, s3}};
  e.constraints = {Constraint::not_(Constraint::and_({TopicityLeaf(2, 0, 2), TopicityLeaf(0, 1, 3)})),
                   TopicityLeaf(2, 1, 3), TopicityLeaf(3, 0, 3)};
  return e;
}

// The expansion site by site, each molecule of the list reframed by every
// order, repeated molecules dropped; an order that does not fit keeps the
// molecule when `keep_unfit`, else ends the expansion (none).
std::optional<std::vector<Molecule>> Reference(const Molecule& m, const std::vector<std::vector<PositionOrder>>& orders,
                                               bool keep_unfit) {
  std::vector<Molecule> list{m};
  for (std::uint32_t s = 0; s < orders.size(); ++s) {
    std::vector<Molecule> next;
    for (const Molecule& x : list)
      for (const auto& o : orders[s]) {
        auto r = ir::reframe_stereo_atom_by_order(x, StereoAtomId(s), o);
        if (!r) {
          if (!keep_unfit) return std::nullopt;
          r = x;
        }
        if (std::ranges::find(next, *r) == next.end()) next.push_back(std::move(*r));
      }
    list = std::move(next);
  }
  return list;
}

std::vector<Molecule> Combinations(ir::StereoFrameCombinations& c) {
  std::vector<Molecule> out;
  do out.push_back(c.molecule());
  while (c.next());
  return out;
}

// Combinations of frame orders listed on one set of entries are the
// molecules of the site-by-site expansion, in its order, repeats dropped:
// orders repeated, orders giving equal frames (the hydrogens swapped where
// nothing names them), sites with one order between sites with several.
TEST(StereoFrameCombinations, ListTheExpansionOfEverySiteInOrder) {
  const Molecule m = Molecule::from_entries(Hydrogens());
  const PositionOrder id{0, 1, 2, 3}, swap01{1, 0, 2, 3}, swap02{2, 1, 0, 3}, swap13{0, 3, 2, 1}, cycle{1, 2, 3, 0},
      back{3, 2, 1, 0};
  const std::vector<std::vector<std::vector<PositionOrder>>> cases = {
      {{id, swap02}, {swap13, id}, {swap01, id, swap01}, {id, swap02, cycle, back}},
      {{swap02}, {cycle, back, cycle}, {id}, {back}},
      {{back, cycle, id}, {id}, {swap01, swap01}, {swap13, id, swap13}},
      {{id}, {id}, {id}, {id}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& orders = cases[k];
    const auto reference = Reference(m, orders, false);
    ASSERT_TRUE(reference) << k;
    ir::StereoFrameCombinations c(m);
    for (std::uint32_t s = 0; s < orders.size(); ++s) ASSERT_TRUE(c.add(StereoAtomId(s), orders[s], false)) << k;
    EXPECT_EQ(Combinations(c), *reference) << k;
  }
}

// An order that does not fit the frame ends the listing with the entity as
// it was, or, kept, gives the entity unchanged among its results.
TEST(StereoFrameCombinations, OrderThatDoesNotFit) {
  const Molecule m = Molecule::from_entries(Hydrogens());
  const PositionOrder id{0, 1, 2, 3}, swap02{2, 1, 0, 3}, bad{0, 1, 2}, twice{0, 0, 1, 2};
  const std::vector<std::vector<PositionOrder>> orders = {{swap02, bad, id}, {twice}, {id, swap02, bad}, {bad}};
  for (std::uint32_t s = 0; s < orders.size(); ++s) {
    ir::StereoFrameCombinations c(m);
    EXPECT_FALSE(c.add(StereoAtomId(s), orders[s], false)) << s;
    EXPECT_EQ(c.molecule(), m) << s;
  }
  const auto reference = Reference(m, orders, true);
  ASSERT_TRUE(reference);
  ir::StereoFrameCombinations c(m);
  for (std::uint32_t s = 0; s < orders.size(); ++s) ASSERT_TRUE(c.add(StereoAtomId(s), orders[s], true));
  EXPECT_EQ(Combinations(c), *reference);
}

// The frame permutations of one stereo atom: the actions of its canonical
// frame when kinded, every permutation onto its sorted frame when kindless.
std::vector<PositionOrder> FramePermutations(const Molecule& m, std::uint32_t s) {
  const auto v = m.stereo_atom(StereoAtomId(s));
  const auto ligands = v.ligand_frame();
  std::vector<PositionOrder> out;
  if (v.form->configuration.as_kinded()) {
    const auto frame = ir::canonical_kinded_stereo_frame(ligands, v.form->configuration);
    EXPECT_TRUE(frame && *frame);
    for (const auto& p : (*frame)->actions) out.push_back(ir::position_order_from_permutation(p));
  } else {
    const auto sorted = ir::sort_ligand_frame(ligands).first;
    for (const auto& p : vesk::chem::Permutation::between_all(ligands, sorted))
      out.push_back(ir::position_order_from_permutation(p));
  }
  return out;
}

// The Full canonical molecule is the renumbered molecule whose every
// combination of frame permutations, expanded site by site without
// shortcuts, keys least (the earliest on equal constraint blocks), whatever
// the numbering of the source.
TEST(StereoFrameCombinations, FullFormIsTheLeastOfTheWholeExpansion) {
  const Molecule m = Molecule::from_entries(Hydrogens());
  std::mt19937 rng(41);
  std::vector<Molecule> sources{m};
  for (int k = 0; k < 4; ++k) sources.push_back(canon_test::Shuffled(m, rng));
  std::optional<Molecule> first;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const auto full = ir::canonicalize_full(sources[k], false);
    ASSERT_TRUE(full) << k;
    const auto normal = ir::normalize_molecule(sources[k]);
    ASSERT_TRUE(normal) << k;
    const auto relabelled = ir::try_remap(*normal, full->second);
    ASSERT_TRUE(relabelled) << k;
    std::vector<std::vector<PositionOrder>> orders;
    std::size_t product = 1;
    for (std::uint32_t s = 0; s < relabelled->stereo_atom_count(); ++s) {
      orders.push_back(FramePermutations(*relabelled, s));
      product *= orders.back().size();
    }
    EXPECT_GE(product, 16u) << k;
    const auto list = Reference(*relabelled, orders, false);
    ASSERT_TRUE(list) << k;
    std::optional<Molecule> best;
    std::vector<ir::PositionedKey<ir::ConstraintBlockPosition>> best_blocks;
    for (const Molecule& x : *list) {
      auto n = ir::normalize_molecule(x);
      ASSERT_TRUE(n) << k;
      auto blocks = ir::constraint_blocks(*n);
      if (!best || std::lexicographical_compare_three_way(blocks.begin(), blocks.end(), best_blocks.begin(),
                                                          best_blocks.end()) < 0) {
        best = std::move(*n);
        best_blocks = std::move(blocks);
      }
    }
    EXPECT_EQ(full->first, *best) << k;
    if (!first) first = full->first;
    EXPECT_EQ(full->first, *first) << k;
  }
}

// A chain of `sites` + 2 carbons whose inner CH2 groups are kindless stereo
// atoms over (previous carbon, H, H, next carbon), each with its own topicity
// constraint on `own` and, where `named`, a molecule constraint naming it on
// positions (0, 1): two frame orders sort each frame, and they move both.
Molecule MethyleneChain(std::uint32_t sites, std::pair<std::uint32_t, std::uint32_t> own, bool named) {
  MoleculeEntries e;
  const std::uint32_t n = sites + 2;
  for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(CarbonH(i == 0 || i + 1 == n ? 3 : 2));
  for (std::uint32_t i = 0; i + 1 < n; ++i) e.bonds.push_back(BondEntry{AtomId(i), AtomId(i + 1), BondForm{}});
  for (std::uint32_t i = 1; i + 1 < n; ++i) {
    StereoAtomForm f;
    f.constraints = OwnTopicity(own.first, own.second);
    e.stereo_atoms.push_back(StereoAtomEntry{AtomId(i), {A(i - 1), H(i), H(i), A(i + 1)}, f});
    if (named) e.constraints.push_back(TopicityLeaf(i - 1, 0, 1));
  }
  return Molecule::from_entries(std::move(e));
}

// Sites that no molecule constraint names are settled alone by their own
// entries: one combination is left, the molecule the whole expansion keys
// least; named sites keep every result their own entries tie on.
TEST(StereoFrameCombinations, SettleLeavesOnlyTheChoicesMoleculeConstraintsTie) {
  for (const bool named : {false, true}) {
    const Molecule m = MethyleneChain(6, {0, 1}, named);
    ir::StereoFrameCombinations c(m);
    std::vector<std::vector<PositionOrder>> orders;
    for (std::uint32_t s = 0; s < m.stereo_atom_count(); ++s) {
      orders.push_back(FramePermutations(m, s));
      ASSERT_EQ(orders.back().size(), 2u);
      ASSERT_TRUE(c.add(StereoAtomId(s), orders.back(), false));
    }
    EXPECT_EQ(c.combination_count(), 64u);
    std::uint64_t units = 0;
    const auto [named_atoms, named_bonds] = ir::stereo_named(m);
    ASSERT_TRUE(c.settle(named_atoms, named_bonds, units));
    EXPECT_GT(units, 0u);
    // Own topicity on (0, 1) moves to (0, 2) in the other order: the first
    // keys least, so named sites are settled by their own entries too.
    EXPECT_EQ(c.combination_count(), 1u) << named;
    const auto list = Reference(m, orders, false);
    ASSERT_TRUE(list);
    std::optional<Molecule> best;
    std::vector<ir::PositionedKey<ir::ConstraintBlockPosition>> best_blocks;
    for (const Molecule& x : *list) {
      auto n = ir::normalize_molecule(x);
      ASSERT_TRUE(n);
      auto blocks = ir::constraint_blocks(*n);
      if (!best || std::lexicographical_compare_three_way(blocks.begin(), blocks.end(), best_blocks.begin(),
                                                          best_blocks.end()) < 0) {
        best = std::move(*n);
        best_blocks = std::move(blocks);
      }
    }
    auto settled = ir::normalize_molecule(c.molecule());
    ASSERT_TRUE(settled);
    EXPECT_EQ(*settled, *best) << named;
  }
  // Own entries that read alike in both orders (a pair of the two carbons)
  // leave a named site both results: the molecule constraint decides.
  const Molecule m = MethyleneChain(5, {0, 3}, true);
  ir::StereoFrameCombinations c(m);
  for (std::uint32_t s = 0; s < m.stereo_atom_count(); ++s)
    ASSERT_TRUE(c.add(StereoAtomId(s), FramePermutations(m, s), false));
  std::uint64_t units = 0;
  const auto [named_atoms, named_bonds] = ir::stereo_named(m);
  ASSERT_TRUE(c.settle(named_atoms, named_bonds, units));
  EXPECT_EQ(c.combination_count(), 32u);
}

// Choices that molecule constraints tie together are listed, every one
// counted in the search's work: many such sites end with SearchBudget, not
// with a search that never stops; few have their form, one for any numbering.
TEST(StereoFrameCombinations, TiedChoicesAreCountedInTheBudget) {
  {
    const ir::ScopedSearchWorkLimit limit(std::uint64_t{1} << 24);
    const auto key = ir::canonical_key_by(MethyleneChain(40, {0, 3}, true), ir::CanonicalizeLevel::Full, false);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), ir::MoleculeCanonicalizeError::Kind::SearchBudget);
  }
  const Molecule few = MethyleneChain(6, {0, 3}, true);
  const auto full = ir::canonicalize_full(few, false);
  ASSERT_TRUE(full);
  std::mt19937 rng(6);
  for (int k = 0; k < 3; ++k) {
    const auto other = ir::canonicalize_full(canon_test::Shuffled(few, rng), false);
    ASSERT_TRUE(other) << k;
    EXPECT_EQ(other->first, full->first) << k;
  }
}

}  // namespace
