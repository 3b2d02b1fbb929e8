/*
 * Tests a set of relations that may each have a different number of participants, with a form
 * attached to each relation. Participants lie in runs marked off by offsets; unordered relations
 * sort their run and rearrange the form to match, while ordered ones keep the given order. The
 * short helpers build entries and copy results into vectors, so that tests can compare
 * construction, lookup, remapping, compaction and conversion back to entries. A randomized test at
 * the end checks lookup and remapping against direct computation.
 */
#include "vesk/graph/var_relation_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "stand_in_forms.hpp"
#include "support.hpp"

namespace {

using graph_test::ids;
using graph_test::MemberCounts;
using graph_test::Recording;
using graph_test::stop_message;
using vesk::NodeId;
using vesk::graph::Compaction;
using vesk::graph::Ordered;
using vesk::graph::RelationId;
using vesk::graph::Remapping;
using vesk::graph::Unordered;
using vesk::graph::VarRelationSet;

using Members = VarRelationSet<NodeId, Unordered, MemberCounts>;
using Counts = std::vector<std::int64_t>;

MemberCounts C(Counts counts, std::int64_t charge = 0) { return MemberCounts{std::move(counts), charge}; }
// Absent counts are distinct from an empty list of counts; the charge is still carried.
MemberCounts Unknown(std::int64_t charge = 0) { return MemberCounts{std::nullopt, charge}; }

Members::Entry M(std::initializer_list<std::uint32_t> members, MemberCounts form) {
  return {ids<NodeId>(members), std::move(form)};
}

std::vector<NodeId> run(const Members& s, std::uint32_t r) {
  const auto p = s.participants(RelationId(r));
  return {p.begin(), p.end()};
}

std::optional<RelationId> find(const Members& s, std::initializer_list<std::uint32_t> q) {
  const auto query = ids<NodeId>(q);
  return s.find_by_participants(query);
}

TEST(VarRelationSet, Empty) {
  const Members s = Members::new_({});
  // There is one more offset than there are relations, so an empty set still holds the single 0,
  // and so does a default-constructed one.
  EXPECT_EQ(std::vector<std::uint32_t>(s.offsets().begin(), s.offsets().end()), std::vector<std::uint32_t>{0});
  EXPECT_EQ(s.len(), 0u);
  EXPECT_EQ(s, Members());
  EXPECT_EQ(Members().offsets().size(), 1u);
  EXPECT_EQ(find(s, {}), std::nullopt);
  EXPECT_EQ(find(s, {1}), std::nullopt);
}

TEST(VarRelationSet, CountsFollowTheirMembers) {
  // Sorting {7, 3, 5} takes positions 1, 2, 0, so the counts {10, 11, 12} become {11, 12, 10}. Two
  // counts for three members cannot be matched up and stay as given.
  const Members s = Members::new_({M({7, 3, 5}, C({10, 11, 12})), M({7, 3, 5}, C({10, 11})), M({7, 3, 5}, Unknown())});
  for (std::uint32_t r = 0; r < 3; ++r) EXPECT_EQ(run(s, r), ids<NodeId>({3, 5, 7}));
  EXPECT_EQ(s.form(RelationId(0)), C({11, 12, 10}));
  EXPECT_EQ(s.form(RelationId(1)), C({10, 11}));  // another length: unchanged
  EXPECT_EQ(s.form(RelationId(2)), Unknown());
  EXPECT_EQ(std::vector<std::uint32_t>(s.offsets().begin(), s.offsets().end()),
            (std::vector<std::uint32_t>{0, 3, 6, 9}));
}

TEST(VarRelationSet, OrderedRunsAndRecordedPositions) {
  using Recorded = VarRelationSet<NodeId, Unordered, Recording>;
  const Recorded u = Recorded::new_({{ids<NodeId>({5, 2, 5}), {}}, {{}, {}}});
  // The recorded list gives the original position for each sorted slot: 2 came from 1, and the two
  // 5s from 0 and 2 in their input order. An empty relation still gets one call, with an empty
  // list.
  EXPECT_EQ(u.form(RelationId(0)).calls, (std::vector<std::vector<std::uint32_t>>{{1, 0, 2}}));
  EXPECT_EQ(u.form(RelationId(1)).calls, (std::vector<std::vector<std::uint32_t>>{{}}));
  using OrderedRecorded = VarRelationSet<NodeId, Ordered, Recording>;
  const OrderedRecorded o = OrderedRecorded::new_({{ids<NodeId>({7, 3, 5}), {}}});
  const auto p = o.participants(RelationId(0));
  EXPECT_EQ(std::vector<NodeId>(p.begin(), p.end()), ids<NodeId>({7, 3, 5}));
  // Ordered relations make the call too, with the identity order.
  EXPECT_EQ(o.form(RelationId(0)).calls, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}}));
}

TEST(VarRelationSet, EmptyRuns) {
  const Members s = Members::new_({M({1, 2}, Unknown(0)), M({}, Unknown(1)), M({}, Unknown(2))});
  EXPECT_EQ(std::vector<std::uint32_t>(s.offsets().begin(), s.offsets().end()),
            (std::vector<std::uint32_t>{0, 2, 2, 2}));
  EXPECT_EQ(s.incidence().node_keys(), ids<NodeId>({1, 2}));
  // Both empty relations match an empty query, and the lower id is returned.
  EXPECT_EQ(find(s, {}), RelationId(1));
  // Removing node 1 drops relation 0. The empty relations have no member to lose, so they survive
  // and move down to ids 0 and 1.
  const Members c = s.compact(Compaction::new_(ids<NodeId>({1}), {}));
  EXPECT_EQ(c, Members::new_({M({}, Unknown(1)), M({}, Unknown(2))}));
  // The remapping is indexed by old id and swaps 1 and 2; sorting the run again gives the same
  // members.
  EXPECT_EQ(s.remap(Remapping{ids<NodeId>({0, 2, 1}), {}}),
            Members::new_({M({1, 2}, Unknown(0)), M({}, Unknown(1)), M({}, Unknown(2))}));
}

TEST(VarRelationSet, RepeatedMembersAndLookup) {
  const Members s = Members::new_({M({3, 3, 5}, Unknown()), M({2, 3, 1}, Unknown()), M({1, 3, 2}, Unknown())});
  EXPECT_EQ(run(s, 0), ids<NodeId>({3, 3, 5}));
  const auto inc = s.incidence().incident(NodeId(3));
  // Relation 0 contains node 3 twice but is listed once among its incident relations.
  EXPECT_EQ(std::vector<RelationId>(inc.begin(), inc.end()), ids<RelationId>({0, 1, 2}));
  // A lookup ignores order but not multiplicity, so {3, 5, 3} matches while {3, 5} and {3, 5, 5}
  // do not.
  EXPECT_EQ(find(s, {3, 5, 3}), RelationId(0));
  EXPECT_EQ(find(s, {3, 5}), std::nullopt);
  EXPECT_EQ(find(s, {3, 5, 5}), std::nullopt);
  EXPECT_EQ(find(s, {3, 2, 1}), RelationId(1));
  EXPECT_EQ(find(s, {9, 2, 1}), std::nullopt);
}

TEST(VarRelationSet, LongRunsBeyondTheInlineBuffer) {
  // The lengths are 12, 13 and 13. Relations 1 and 2 hold the same members, with 10 twice, so a
  // lookup must give the lower id. The failing queries below have a matching length but repeat the
  // wrong member.
  const Members s = Members::new_({M({12, 3, 5, 7, 1, 9, 11, 2, 4, 6, 8, 10}, Unknown(0)),
                                   M({12, 3, 5, 7, 1, 9, 11, 2, 4, 6, 8, 10, 10}, Unknown(1)),
                                   M({10, 3, 5, 7, 1, 9, 11, 2, 4, 6, 8, 10, 12}, Unknown(2))});
  EXPECT_EQ(find(s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), RelationId(0));
  EXPECT_EQ(find(s, {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), RelationId(1));
  EXPECT_EQ(find(s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11}), std::nullopt);
  EXPECT_EQ(find(s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12}), std::nullopt);
}

TEST(VarRelationSet, RemapMovesCountsWithTheirAtoms) {
  const Members s = Members::new_({M({1, 2, 3}, C({10, 20, 30}))});
  // Nodes 1, 2, 3 become 9, 8, 7, so sorting reverses the run and the counts must turn round with
  // it.
  const Members r = s.remap(Remapping{ids<NodeId>({0, 9, 8, 7}), {}});
  EXPECT_EQ(run(r, 0), ids<NodeId>({7, 8, 9}));
  EXPECT_EQ(r.form(RelationId(0)), C({30, 20, 10}));
  EXPECT_EQ(stop_message([&] {
              (void)s.remap(Remapping{ids<NodeId>({0, 1, 2}), {}});
            }),
            "node id outside remapping source range");
}

TEST(VarRelationSet, CompactDropsWholeRelations) {
  const Members s = Members::new_({M({0, 1}, C({1, 2})), M({2, 3}, C({3, 4})), M({3, 4, 5}, C({5, 6, 7}))});
  // Relation {2, 3} goes as a whole although node 3 remains. The nodes above 2 shift down by one,
  // so {3, 4, 5} becomes {2, 3, 4} with its counts unchanged.
  const Members c = s.compact(Compaction::new_(ids<NodeId>({2}), {}));
  EXPECT_EQ(c, Members::new_({M({0, 1}, C({1, 2})), M({2, 3, 4}, C({5, 6, 7}))}));
}

TEST(VarRelationSet, EntriesRoundTripAndEquality) {
  const Members s = Members::new_({M({7, 3, 5}, C({1, 2, 3}, 1)), M({}, Unknown()), M({4}, C({9}))});
  Members copy = s;
  // Conversion consumes its source, so it works on a copy and leaves s for the comparisons below.
  const auto entries = std::move(copy).into_entries();
  ASSERT_EQ(entries.size(), 3u);
  // Entries come back in stored order, with the counts already rearranged, so building from them
  // again must not change anything.
  EXPECT_EQ(entries[0].participants, ids<NodeId>({3, 5, 7}));
  EXPECT_EQ(entries[0].form, C({2, 3, 1}, 1));
  EXPECT_EQ(Members::new_(entries), s);
  // Relation ids are positions, so the same relations in another order make a different set.
  EXPECT_NE(Members::new_({M({}, Unknown()), M({7, 3, 5}, C({1, 2, 3}, 1)), M({4}, C({9}))}), s);
}

TEST(VarRelationSet, AccessorsCheckIds) {
  Members s = Members::new_({M({1}, Unknown())});
  s.form_mut(RelationId(0)).charge = 3;
  EXPECT_EQ(s.form(RelationId(0)).charge, 3);
  EXPECT_EQ(stop_message([&] { (void)s.participants(RelationId(1)); }),
            "relation id RelationId(1) is out of range for 1 relations");
}

// Random sets: lookups against brute force, and every (member, count) pair
// survives a remapping by a permutation.
TEST(VarRelationSet, AgreesWithBruteForce) {
  std::mt19937 rng(19);
  std::uniform_int_distribution<std::uint32_t> node(0, 9);
  for (int round = 0; round < 200; ++round) {
    std::vector<Members::Entry> entries;
    // Up to nine relations of zero to four members over ten nodes make empty runs, repeated
    // members and equal relations likely.
    for (std::size_t i = 0, k = rng() % 10; i < k; ++i) {
      std::vector<NodeId> members;
      Counts counts;
      for (std::size_t j = 0, len = rng() % 5; j < len; ++j) {
        members.push_back(NodeId(node(rng)));
        // One count is added per member; the matching lengths let the counts follow the sort and
        // be paired with members by index below.
        counts.push_back(std::int64_t(rng() % 100));
      }
      entries.push_back({members, C(counts)});
    }
    const Members s = Members::new_(entries);
    for (const auto& probe : entries) {
      std::vector<NodeId> q = probe.participants;
      std::shuffle(q.begin(), q.end(), rng);
      std::vector<NodeId> sorted_q = q;
      std::ranges::sort(sorted_q);
      std::optional<RelationId> expected;
      // Stops at the first match, because the lowest id is expected when several relations have
      // equal members.
      for (std::size_t r = 0; r < entries.size() && !expected; ++r) {
        std::vector<NodeId> m = entries[r].participants;
        std::ranges::sort(m);
        if (m == sorted_q) expected = RelationId::from_index(r);
      }
      ASSERT_EQ(s.find_by_participants(q), expected);
    }
    std::vector<NodeId> perm = ids<NodeId>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::shuffle(perm.begin(), perm.end(), rng);
    const Members r = s.remap(Remapping{perm, {}});
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // A multimap is needed since a node may occur more than once in a relation, each time with
      // its own count.
      std::multimap<NodeId, std::int64_t> before;
      std::multimap<NodeId, std::int64_t> after;
      for (std::size_t j = 0; j < entries[i].participants.size(); ++j)
        before.emplace(perm[entries[i].participants[j].index()], (*entries[i].form.counts)[j]);
      const auto run = r.participants(RelationId::from_index(i));
      ASSERT_TRUE(std::ranges::is_sorted(run));
      for (std::size_t j = 0; j < run.size(); ++j)
        after.emplace(run[j], (*r.form(RelationId::from_index(i)).counts)[j]);
      // Equal members may carry their counts in either order between them;
      // compare per member as sorted lists.
      for (const auto& [k, v] : before) {
        std::vector<std::int64_t> a, b;
        for (auto [lo, hi] = before.equal_range(k); lo != hi; ++lo) a.push_back(lo->second);
        for (auto [lo, hi] = after.equal_range(k); lo != hi; ++lo) b.push_back(lo->second);
        std::ranges::sort(a);
        std::ranges::sort(b);
        ASSERT_EQ(a, b);
      }
    }
  }
}

}  // namespace
