// Canonical orders of stereo ligand frames.

#include "stereo_frames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "form_keys.hpp"
#include "vesk/ir/constraints/stereo_values.hpp"
#include "vesk/ir/stereo/coset.hpp"

namespace {

namespace ir = vesk::ir;
using ir::StereoConfigurationForm;
using ir::StereoCoset;
using ir::StereoKind;
using vesk::AtomId;
using vesk::chem::Permutation;
using vesk::graph::StereoLigand;
using vesk::graph::StereoLigandKind;

// Ligands count as different when either the atom or the kind differs, so A(2) and A(2,
// ImplicitHydrogen) are two distinct ligands on one atom. The default kind keeps the frames below
// short.
StereoLigand A(std::uint32_t id, StereoLigandKind kind = StereoLigandKind::Atom) {
  return StereoLigand{AtomId(id), kind};
}

// Lists the image of each position 0 to degree - 1, so one vector comparison checks the whole
// mapping. A permutation of degree 0 gives an empty vector.
std::vector<std::size_t> Images(const Permutation& p) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < p.degree; ++i) out.push_back(p.apply(i));
  return out;
}

TEST(StereoFrames, SortingIsStableByAtomThenKind) {
  const std::vector<StereoLigand> frame{A(5), A(2, StereoLigandKind::ImplicitHydrogen), A(2)};
  const auto [sorted, order] = ir::sort_ligand_frame(frame);
  EXPECT_EQ(sorted, (std::vector<StereoLigand>{A(2), A(2, StereoLigandKind::ImplicitHydrogen), A(5)}));
  // Entry i of the order names the input position that supplies sorted entry i: A(2) came from
  // position 2, its hydrogen from 1, A(5) from 0. This order is its own inverse, so it cannot tell
  // the two directions apart; the lone pair case below can, since {1, 2, 0} inverted would be {2,
  // 0, 1}.
  EXPECT_EQ(order, (ir::PositionOrder{2, 1, 0}));
  // Two lone pairs of one atom keep their order.
  const std::vector<StereoLigand> pairs{A(3), A(1, StereoLigandKind::LonePair), A(1, StereoLigandKind::LonePair)};
  EXPECT_EQ(ir::sort_ligand_frame(pairs).second, (ir::PositionOrder{1, 2, 0}));
  const auto empty = ir::sort_ligand_frame({});
  EXPECT_TRUE(empty.first.empty() && empty.second.empty());
}

TEST(StereoFrames, PositionOrders) {
  const std::vector<StereoLigand> abc{A(0), A(1), A(2)};
  // Output i is abc[order[i]], so {2, 0, 1} fetches A(2), A(0), A(1). Reading the order the other
  // way, as destinations, would give A(1), A(2), A(0).
  EXPECT_EQ(ir::apply_position_order(abc, std::vector<std::uint32_t>{2, 0, 1}),
            (std::vector<StereoLigand>{A(2), A(0), A(1)}));
  // An order must be a bijection on the frame's positions. The three rejects are a repeated 0, an
  // index 3 outside a frame of three, and an order shorter than the frame.
  for (const auto& bad : {std::vector<std::uint32_t>{0, 0, 1}, {0, 3, 1}, {0, 1}})
    EXPECT_FALSE(ir::apply_position_order(abc, bad));
  const auto p = ir::permutation_from_position_order(std::vector<std::uint32_t>{2, 0, 1});
  ASSERT_TRUE(p);
  // The conversion does not invert: the image of position i is entry i of the order, and the way
  // back returns the same numbers.
  EXPECT_EQ(Images(*p), (std::vector<std::size_t>{2, 0, 1}));
  EXPECT_EQ(ir::position_order_from_permutation(*p), (ir::PositionOrder{2, 0, 1}));
  // This is a valid identity order, refused only because it has seven entries.
  EXPECT_FALSE(ir::permutation_from_position_order(std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

// A cis/trans frame is reordered only within its parent group, which keeps
// positions {0, 1} and {2, 3} paired: [c, a, d, b] becomes [a, c, b, d].
TEST(StereoFrames, CisTransKeepsItsPairs) {
  const std::vector<StereoLigand> frame{A(2), A(0), A(3), A(1)};
  const auto f = ir::canonical_kinded_stereo_frame(
      frame, StereoConfigurationForm::kinded(StereoKind::CisTrans, StereoCoset::lit(0)));
  // The result has two layers. The outer one is empty for a contradictory configuration, the inner
  // one when there is no canonical frame to give, so both must hold before the frame is read.
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->ligands, (std::vector<StereoLigand>{A(0), A(2), A(1), A(3)}));
  EXPECT_EQ((*f)->actions.size(), 1u);
  // A tetrahedral frame of four distinct ligands comes out ascending, one action.
  const auto t = ir::canonical_kinded_stereo_frame(
      frame, StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(0)));
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->ligands, (std::vector<StereoLigand>{A(0), A(1), A(2), A(3)}));
  ASSERT_EQ((*t)->actions.size(), 1u);
  // The action is {1, 3, 0, 2}, since A(0) sits at position 1 of the input, A(1) at 3, and so on.
  // Reordering ligands alone would change the meaning of the frame, so the configuration has to
  // move by the same permutation.
  EXPECT_EQ((*t)->configuration,
            StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(0)).apply((*t)->actions.front()));
  // Undetermined configuration or a frame of the wrong length: nothing.
  EXPECT_FALSE(*ir::canonical_kinded_stereo_frame(frame, StereoConfigurationForm()));
  // The outer dereference reaches the inner optional, which is empty because three ligands do not
  // fill a tetrahedral frame of four.
  EXPECT_FALSE(*ir::canonical_kinded_stereo_frame(
      std::vector<StereoLigand>{A(0), A(1), A(2)},
      StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(0))));
}

TEST(StereoFrames, FramePermutationsFor) {
  // Without a configuration all n! orders are admissible. For zero ligands that is 0! = 1, the
  // empty permutation, and not an empty list.
  const auto none0 = ir::stereo_frame_permutations_for(nullptr, 0);
  ASSERT_EQ(none0.size(), 1u);
  EXPECT_EQ(none0[0].degree, 0u);
  const auto none3 = ir::stereo_frame_permutations_for(nullptr, 3);
  ASSERT_EQ(none3.size(), 6u);
  EXPECT_EQ(none3[0], Permutation::identity(3));
  for (std::size_t r = 0; r < 6; ++r) EXPECT_EQ(none3[r], Permutation::unrank(3, r));
  const StereoConfigurationForm undetermined;
  EXPECT_EQ(ir::stereo_frame_permutations_for(&undetermined, 4).size(), 24u);
  const auto cis = StereoConfigurationForm::kinded(StereoKind::CisTrans, StereoCoset::lit(0));
  // Two swaps inside the pairs and one exchange of the pairs give 2 * 2 * 2 = 8. A length other
  // than the kind's degree, as with 5 below, leaves no permutation.
  EXPECT_EQ(ir::stereo_frame_permutations_for(&cis, 4).size(), 8u);
  EXPECT_TRUE(ir::stereo_frame_permutations_for(&cis, 5).empty());
  // Beyond six points there are no permutations to give.
  EXPECT_TRUE(ir::stereo_frame_permutations_for(nullptr, 7).empty());

  const std::vector<StereoLigand> four{A(0), A(1), A(2), A(3)};
  const auto tetra = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(0));
  EXPECT_EQ(ir::all_span_frame_permutations(four, &tetra, &undetermined).size(), 24u);
  // The tetrahedral side admits all 24, so the cis/trans side decides. Swapping the two arguments
  // must still give its eight, in the same order.
  EXPECT_EQ(ir::all_span_frame_permutations(four, &tetra, &cis).size(), 8u);
  EXPECT_EQ(ir::all_span_frame_permutations(four, &cis, &tetra), ir::stereo_frame_permutations_for(&cis, 4));
}

TEST(StereoFrames, OrientedLigandPermutationKey) {
  const auto p = *Permutation::try_from(std::vector<std::size_t>{1, 0, 2});
  const ir::OrientedLigandPermutation olp{ir::LigandPermutation{p}, vesk::chem::Orientation::Improper};
  // The key nests two products: the permutation as degree 3 followed by its image list [1, 0, 2],
  // then the orientation as variant 1 for Improper. A change to field order or variant number
  // changes the key and fails here.
  EXPECT_EQ(
      ir::oriented_ligand_permutation_key(olp),
      ir::product({ir::CanonicalKeyValue::product(
                       {{ir::FieldPosition{0}, ir::CanonicalKeyValue::unsigned_(3)},
                        {ir::FieldPosition{1}, ir::CanonicalKeyValue::list({ir::CanonicalKeyValue::unsigned_(1),
                                                                            ir::CanonicalKeyValue::unsigned_(0),
                                                                            ir::CanonicalKeyValue::unsigned_(2)})}}),
                   ir::variant(1)}));
}

// The canonical frame, read straight from its definition: every admissible
// permutation in rank order, its configuration moved and reduced, the least
// (ligands, configuration) kept with every permutation reaching it.
std::optional<ir::CanonicalStereoFrame> ReferenceFrame(const std::vector<StereoLigand>& ligands,
                                                       const StereoConfigurationForm& c) {
  std::optional<ir::CanonicalStereoFrame> best;
  for (const auto& g : ir::stereo_frame_permutations_for(&c, ligands.size())) {
    std::vector<StereoLigand> moved;
    // Position i takes the ligand at g.apply(i), the same direction as apply_position_order.
    for (std::size_t i = 0; i < ligands.size(); ++i) moved.push_back(ligands[g.apply(i)]);
    StereoConfigurationForm conf = c.apply(g);
    const auto* k = conf.as_kinded();
    auto coset = ir::canon_coset(StereoCoset(k->coset), k->kind);
    if (!coset) return std::nullopt;
    // Configurations are compared only after reduction, so that equal ones tie. k is not read
    // again once conf is replaced.
    conf = StereoConfigurationForm::kinded(k->kind, std::move(*coset));
    // Ligands are compared first and the configuration breaks ties, which matters when g merely
    // exchanges equal ligands. Ties append in rank order, while a strictly smaller pair discards
    // the actions gathered so far.
    if (best && std::tie(moved, conf) == std::tie(best->ligands, best->configuration)) {
      best->actions.push_back(g);
    } else if (!best || std::tie(moved, conf) < std::tie(best->ligands, best->configuration)) {
      best = ir::CanonicalStereoFrame{moved, conf, {g}};
    }
  }
  return best;
}

// Frames of every kind with repeated ligands (ties between arrangements),
// under every literal coset, an undetermined coset and literal sets (the
// empty one a contradiction).
TEST(StereoFrames, KindedFrameMatchesItsDefinition) {
  // The fixed seed repeats the same engine sequence on each run.
  std::mt19937 rng(72);
  // Three atom ids force a frame of four or more ligands to reuse an atom.
  std::uniform_int_distribution<std::uint32_t> atom(0, 2);
  std::bernoulli_distribution hydrogen(0.3);
  for (std::size_t kind = 0; kind < StereoKind::COUNT; ++kind) {
    const StereoKind k = *StereoKind::from_index(kind);
    const auto degree = static_cast<std::uint32_t>(k.degree());
    const auto cosets = static_cast<std::uint32_t>(k.table().coset_count());
    std::vector<StereoCoset> cosets_tried{StereoCoset::undetermined(), StereoCoset::lit_set({0, cosets - 1}),
                                          StereoCoset::lit_set({})};
    for (std::uint32_t n = 0; n < cosets; ++n) cosets_tried.push_back(StereoCoset::lit(n));
    for (int round = 0; round < 20; ++round) {
      std::vector<StereoLigand> frame;
      for (std::uint32_t i = 0; i < degree; ++i)
        frame.push_back(A(atom(rng), hydrogen(rng) ? StereoLigandKind::ImplicitHydrogen : StereoLigandKind::Atom));
      // One frame goes through all the coset choices, so repeated ligands are tried against each
      // of them.
      for (const auto& coset : cosets_tried) {
        const auto c = StereoConfigurationForm::kinded(k, coset);
        const auto got = ir::canonical_kinded_stereo_frame(frame, c);
        const auto want = ReferenceFrame(frame, c);
        // The frame length equals the kind's degree, so an empty reference here comes from a coset
        // that failed to reduce.
        if (!want) {
          // A coset that admits nothing is a contradiction.
          EXPECT_FALSE(got);
          continue;
        }
        ASSERT_TRUE(got && *got);
        EXPECT_EQ((*got)->ligands, want->ligands);
        EXPECT_EQ((*got)->configuration, want->configuration);
        // Vector equality also fixes the order of the actions, not just which ones are present.
        EXPECT_EQ((*got)->actions, want->actions);
      }
    }
  }
}

// The parent groups as the definition lists them: every permutation of the
// kind's degree in rank order, kept where it reindexes coset 0.
TEST(StereoFrames, FramePermutationsAreTheParentGroupInRankOrder) {
  for (std::size_t i = 0; i < 6; ++i) {
    const StereoKind kind = *StereoKind::from_index(i);
    const auto& space = kind.space();
    std::vector<Permutation> expected;
    // Ranks run over all degree! permutations, for example 0 to 23 for degree 4.
    for (std::size_t r = 0; r < vesk::chem::detail::kFactorials[space.degree()]; ++r)
      if (const auto g = Permutation::unrank(space.degree(), r); space.reindex(0, g)) expected.push_back(g);
    EXPECT_EQ(ir::stereo_frame_permutations(kind), expected) << i;
  }
  // The loop takes its expectation from the kind's own space; these literal counts do not depend
  // on it.
  EXPECT_EQ(ir::stereo_frame_permutations(StereoKind::Tetrahedral).size(), 24u);
  EXPECT_EQ(ir::stereo_frame_permutations(StereoKind::CisTrans).size(), 8u);
}

}  // namespace
