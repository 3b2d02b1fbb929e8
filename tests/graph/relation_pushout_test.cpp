/*
 * Checks gluing one relation set onto another along equal participants. Each test builds two small
 * sets, calls pushout with a meet function that combines two forms, and inspects the resulting set
 * together with the left and right correspondences from the inputs into it. Relations of the
 * receiving set keep their ids. A relation of the other set either merges into the one with the
 * same participants or is appended, and forms that cannot be met make the whole call return
 * nullopt.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "stand_in_forms.hpp"
#include "support.hpp"
#include "vesk/graph/birelation_set.hpp"
#include "vesk/graph/relation_set.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/graph/var_relation_set.hpp"

namespace {

using graph_test::ids;
using graph_test::KindForm;
using graph_test::meet_counts;
using graph_test::meet_kinds;
using graph_test::MemberCounts;
using graph_test::stop_message;
using vesk::AtomId;
using vesk::NodeId;
using vesk::graph::Correspondence;
using vesk::graph::FixedRelationSet;
using vesk::graph::FixedVarBirelationSet;
using vesk::graph::Ordered;
using vesk::graph::RelationId;
using vesk::graph::StereoLigand;
using vesk::graph::Unordered;
using vesk::graph::VarRelationSet;

using Pairs = FixedRelationSet<NodeId, Unordered, KindForm, 2>;
using Members = VarRelationSet<NodeId, Unordered, MemberCounts>;
using StereoAtoms = FixedVarBirelationSet<NodeId, Ordered, 1, StereoLigand, Ordered, KindForm>;
using Datives = FixedVarBirelationSet<NodeId, Ordered, 1, NodeId, Unordered, KindForm>;

// A nullopt kind leaves the kind open, so a meet can take it from the other side, while two
// different kinds conflict.
Pairs::Entry P(std::uint32_t a, std::uint32_t b, std::optional<int> kind, std::vector<int> constraints = {}) {
  return {{NodeId(a), NodeId(b)}, KindForm{kind, std::move(constraints)}};
}

// Keeps the right-hand ids in matched_pairs order and drops the left ones, so a gap in a partial
// correspondence does not show here.
std::vector<RelationId> images(const Correspondence<RelationId>& c) {
  std::vector<RelationId> out;
  for (const auto& [l, r] : c.matched_pairs()) out.push_back(r);
  return out;
}

TEST(RelationPushout, EmptyOtherSetGivesThisSet) {
  const Pairs self = Pairs::new_({P(3, 5, 1), P(0, 1, 2)});
  const auto p = self.pushout(Pairs(), meet_kinds);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->set, self);
  EXPECT_EQ(images(p->left), ids<RelationId>({0, 1}));
  EXPECT_TRUE(p->left.is_total());
  EXPECT_EQ(p->right.len(), 0u);
  // right_count is the size of the target, not the number of matches: nothing maps from the empty
  // set, yet the result holds two relations.
  EXPECT_EQ(p->right.right_count(), 2u);
}

TEST(RelationPushout, EmptyThisSetTakesTheOtherSet) {
  const Pairs other = Pairs::new_({P(3, 5, 1), P(0, 1, 2)});
  const auto p = Pairs().pushout(other, meet_kinds);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->set, other);
  EXPECT_EQ(p->left.len(), 0u);
  EXPECT_EQ(images(p->right), ids<RelationId>({0, 1}));
  const auto both_empty = Pairs().pushout(Pairs(), meet_kinds);
  // An empty result is still a value; nullopt is kept for forms that conflict.
  ASSERT_TRUE(both_empty.has_value());
  EXPECT_EQ(both_empty->set, Pairs());
}

TEST(RelationPushout, IdentifiedPairsAreMerged) {
  const Pairs self = Pairs::new_({P(3, 5, std::nullopt, {1})});
  const Pairs other = Pairs::new_({P(5, 3, 4, {2, 1})});
  const auto p = self.pushout(other, meet_kinds);
  ASSERT_TRUE(p.has_value());
  // The pair is unordered, so (5, 3) finds (3, 5). The open kind becomes 4, and constraints {1}
  // and {2, 1} join as {1, 2} without a repeat.
  EXPECT_EQ(p->set, Pairs::new_({P(3, 5, 4, {1, 2})}));
  EXPECT_EQ(images(p->right), ids<RelationId>({0}));
  // Self-pushout along the identity.
  const auto same = self.pushout(self, meet_kinds);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->set, self);
  EXPECT_EQ(same->right, same->left);
}

TEST(RelationPushout, ConflictingFormsGiveNothing) {
  const Pairs self = Pairs::new_({P(3, 5, 1), P(0, 1, 1)});
  const Pairs other = Pairs::new_({P(0, 1, 1), P(3, 5, 2)});
  // The (0, 1) forms agree, but kinds 1 and 2 on (3, 5) do not, and one conflict is enough to give
  // up the whole result.
  EXPECT_EQ(self.pushout(other, meet_kinds), std::nullopt);
}

TEST(RelationPushout, UnmatchedRelationsFollowInTheOtherSetsOrder) {
  const Pairs self = Pairs::new_({P(0, 1, 1), P(1, 2, 2)});
  const Pairs other = Pairs::new_({P(5, 6, 7), P(1, 0, std::nullopt), P(2, 3, 8)});
  const auto p = self.pushout(other, meet_kinds);
  ASSERT_TRUE(p.has_value());
  // (5, 6) is new and gets id 2, the first after this set's two; (1, 0) merges into id 0; (2, 3)
  // gets id 3.
  EXPECT_EQ(images(p->right), ids<RelationId>({2, 0, 3}));
  EXPECT_EQ(p->set, Pairs::new_({P(0, 1, 1), P(1, 2, 2), P(5, 6, 7), P(2, 3, 8)}));
  EXPECT_EQ(images(p->left), ids<RelationId>({0, 1}));
  EXPECT_EQ(p->left.right_count(), 4u);
}

TEST(RelationPushout, MergesSeeEarlierMergesAndRepeatsStop) {
  // Two other relations on one pair of this set: the second merge works on the
  // result of the first, then `right` cannot map both to one relation.
  const Pairs self = Pairs::new_({P(0, 1, std::nullopt)});
  const Pairs other = Pairs::new_({P(0, 1, 3), P(1, 0, 4)});
  // The open kind becomes 3 in the first merge, and 3 then conflicts with 4.
  EXPECT_EQ(self.pushout(other, meet_kinds), std::nullopt);
  const Pairs agreeing = Pairs::new_({P(0, 1, 3), P(1, 0, 3)});
  // Here both merges succeed with kind 3, so both relations land on id 0 and the call stops
  // instead of returning nullopt.
  EXPECT_EQ(stop_message([&] { (void)self.pushout(agreeing, meet_kinds); }), "correspondence images must be unique");
  // Neither found in this set: both appended.
  const auto appended = Pairs().pushout(agreeing, meet_kinds);
  ASSERT_TRUE(appended.has_value());
  // Matches are sought among this set's own relations, not among those just appended, so (0, 1)
  // and (1, 0) stay separate.
  EXPECT_EQ(appended->set.len(), 2u);
}

TEST(RelationPushout, MulticenterBondsMatchAsMultisets) {
  const Members self = Members::new_({{ids<NodeId>({1, 2, 4}), MemberCounts{std::nullopt, 1}}});
  // Counts given for members 4, 1, 2 are stored for 1, 2, 4.
  const Members other = Members::new_({{ids<NodeId>({4, 1, 2}), MemberCounts{std::vector<std::int64_t>{40, 10, 20}, 1}},
                                       {ids<NodeId>({1, 2}), MemberCounts{std::nullopt, 0}}});
  const auto p = self.pushout(other, meet_counts);
  ASSERT_TRUE(p.has_value());
  // {1, 2} is only part of {1, 2, 4}, which is no match, so it is appended as id 1.
  EXPECT_EQ(p->set.len(), 2u);
  EXPECT_EQ(p->set.form(RelationId(0)), (MemberCounts{std::vector<std::int64_t>{10, 20, 40}, 1}));
  EXPECT_EQ(images(p->right), ids<RelationId>({0, 1}));
  const Members charged = Members::new_({{ids<NodeId>({2, 4, 1}), MemberCounts{std::nullopt, 2}}});
  // The members match in any order, but totals 1 and 2 cannot be met.
  EXPECT_EQ(self.pushout(charged, meet_counts), std::nullopt);
}

TEST(RelationPushout, StereoAtomsKeepThisSidesFrame) {
  const auto L = [](std::uint32_t a) { return StereoLigand{AtomId(a), vesk::graph::StereoLigandKind::Atom}; };
  const StereoAtoms self = StereoAtoms::new_({{{NodeId(0)}, {L(1), L(2), L(3)}, KindForm{std::nullopt, {}}}});
  const StereoAtoms other = StereoAtoms::new_(
      {{{NodeId(0)}, {L(3), L(1), L(2)}, KindForm{5, {}}}, {{NodeId(0)}, {L(1), L(2), L(4)}, KindForm{6, {}}}});
  const auto p = self.pushout(other, meet_kinds);
  ASSERT_TRUE(p.has_value());
  // Ligands 3, 1, 2 match 1, 2, 3 although the list is ordered, and the merged relation keeps this
  // set's order while taking kind 5. The {1, 2, 4} relation shares only the fixed node, so it is
  // appended.
  EXPECT_EQ(p->set, StereoAtoms::new_({{{NodeId(0)}, {L(1), L(2), L(3)}, KindForm{5, {}}},
                                       {{NodeId(0)}, {L(1), L(2), L(4)}, KindForm{6, {}}}}));
  EXPECT_EQ(images(p->right), ids<RelationId>({0, 1}));
}

TEST(RelationPushout, DativeBondsNeedTheSameAcceptor) {
  const Datives self = Datives::new_({{{NodeId(0)}, ids<NodeId>({1, 2}), KindForm{1, {}}}});
  const Datives other = Datives::new_(
      {{{NodeId(1)}, ids<NodeId>({0, 2}), KindForm{2, {}}}, {{NodeId(0)}, ids<NodeId>({2, 1}), KindForm{1, {7}}}});
  const auto p = self.pushout(other, meet_kinds);
  ASSERT_TRUE(p.has_value());
  // The first relation covers the same three nodes, 0, 1 and 2, but its fixed node is 1 rather
  // than 0, so it is appended as id 1. The second agrees in both parts and merges into id 0.
  EXPECT_EQ(images(p->right), ids<RelationId>({1, 0}));
  EXPECT_EQ(p->set.form(RelationId(0)), (KindForm{1, {7}}));
  // Neither input changed.
  EXPECT_EQ(self, Datives::new_({{{NodeId(0)}, ids<NodeId>({1, 2}), KindForm{1, {}}}}));
}

}  // namespace
