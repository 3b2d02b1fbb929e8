/*
 * Builds relation sets of two participants and checks construction, lookup, incidence, compaction,
 * remapping and access to forms. The tests make sets from entry lists and expect a relation's id
 * to be its place in that list. Most use unordered node pairs with KindForm, whose kind number
 * shows which form stayed with which relation. Calls that must fail run inside stop_message, and
 * its text is compared in full. A final random test repeats lookup, compaction and remapping
 * against plain loops over the entries.
 */
#include "vesk/graph/relation_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "stand_in_forms.hpp"
#include "support.hpp"

namespace {

using graph_test::ids;
using graph_test::KindForm;
using graph_test::Recording;
using graph_test::stop_message;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Compaction;
using vesk::graph::FixedRelationSet;
using vesk::graph::Ordered;
using vesk::graph::RelationId;
using vesk::graph::Remapping;
using vesk::graph::Unordered;

using PairSet = FixedRelationSet<NodeId, Unordered, KindForm, 2>;
using Tuple = PairSet::Tuple;

Tuple T(std::uint32_t a, std::uint32_t b) { return {NodeId(a), NodeId(b)}; }
KindForm K(int kind) { return KindForm{kind, {}}; }

PairSet pairs(const std::vector<std::pair<Tuple, KindForm>>& entries) {
  std::vector<PairSet::Entry> out;
  for (const auto& [t, f] : entries) out.push_back({t, f});
  return PairSet::new_(std::move(out));
}

// The query may have another length than the pairs stored, which lets the tests ask with none, one
// or three participants.
std::optional<RelationId> find(const PairSet& s, std::initializer_list<std::uint32_t> q) {
  const auto query = ids<NodeId>(q);
  return s.find_by_participants(query);
}

TEST(FixedRelationSet, Empty) {
  const PairSet s = PairSet::new_({});
  EXPECT_EQ(s.len(), 0u);
  EXPECT_EQ(s, PairSet());
  EXPECT_TRUE(s.incidence().node_keys().empty());
  EXPECT_EQ(find(s, {}), std::nullopt);
  EXPECT_EQ(find(s, {1, 2}), std::nullopt);
  // into_entries takes the entries out of the set it is called on, so a temporary copy of the
  // const s is used.
  EXPECT_TRUE(PairSet(s).into_entries().empty());
}

TEST(FixedRelationSet, UnorderedPairsAreSortedAndTheLowestIdIsFound) {
  // Both entries sort to (3, 5). They stay two relations with ids 0 and 1, and lookup must return
  // 0 for either query order.
  const PairSet s = pairs({{T(5, 3), K(1)}, {T(3, 5), K(2)}});
  EXPECT_EQ(s.participants(RelationId(0)), T(3, 5));
  EXPECT_EQ(s.participants(RelationId(1)), T(3, 5));
  EXPECT_EQ(find(s, {5, 3}), RelationId(0));
  EXPECT_EQ(find(s, {3, 5}), RelationId(0));
  EXPECT_EQ(s.form(RelationId(1)), K(2));
  const auto inc = s.incidence().incident(NodeId(5));
  EXPECT_EQ(std::vector<RelationId>(inc.begin(), inc.end()), ids<RelationId>({0, 1}));
}

TEST(FixedRelationSet, OrderedPairsKeepTheirOrderButLookupIgnoresIt) {
  using OrderedPairs = FixedRelationSet<NodeId, Ordered, KindForm, 2>;
  const OrderedPairs s = OrderedPairs::new_({{T(5, 3), K(1)}});
  EXPECT_EQ(s.participants(RelationId(0)), T(5, 3));
  // The stored tuple is (5, 3), so comparing it with this query place by place would miss the
  // relation.
  const auto q = ids<NodeId>({3, 5});
  EXPECT_EQ(s.find_by_participants(q), RelationId(0));
}

TEST(FixedRelationSet, RepeatedParticipant) {
  const PairSet s = pairs({{T(1, 2), K(0)}, {T(4, 4), K(1)}});
  // Node 4 fills both places of relation 1 but is listed once as a key.
  EXPECT_EQ(s.incidence().node_keys(), ids<NodeId>({1, 2, 4}));
  EXPECT_EQ(find(s, {4, 4}), RelationId(1));
  // Node 4 does touch relation 1, so finding a relation through one participant is not enough: {4}
  // is too short, {4, 4, 4} too long, and {4, 1} has members from two different relations.
  EXPECT_EQ(find(s, {4}), std::nullopt);
  EXPECT_EQ(find(s, {4, 4, 4}), std::nullopt);
  EXPECT_EQ(find(s, {4, 1}), std::nullopt);
  EXPECT_EQ(find(s, {}), std::nullopt);
  EXPECT_EQ(find(s, {7, 1}), std::nullopt);  // first participant touches nothing
}

TEST(FixedRelationSet, OnPermutationIsCalledOnceWithThePositions) {
  using RecordingPairs = FixedRelationSet<NodeId, Unordered, Recording, 2>;
  const RecordingPairs s = RecordingPairs::new_({{T(5, 3), {}}, {T(1, 2), {}}});
  // Each position is the index in the given tuple of the participant now in that place: (5, 3)
  // becomes (3, 5), so the form is told {1, 0}. The pair (1, 2) is already sorted and still gets
  // one call, with {0, 1}.
  EXPECT_EQ(s.form(RelationId(0)).calls, (std::vector<std::vector<std::uint32_t>>{{1, 0}}));
  EXPECT_EQ(s.form(RelationId(1)).calls, (std::vector<std::vector<std::uint32_t>>{{0, 1}}));
}

TEST(FixedRelationSet, Compact) {
  const PairSet s = pairs({{T(0, 1), K(0)}, {T(1, 2), K(1)}, {T(2, 3), K(2)}});
  // Removing node 1 drops relations 0 and 1, which touch it. The pair (2, 3) shifts down to (1,
  // 2), becomes relation 0 and keeps its form K(2).
  const PairSet c = s.compact(Compaction::new_(ids<NodeId>({1}), {}));
  EXPECT_EQ(c, pairs({{T(1, 2), K(2)}}));
  EXPECT_EQ(c.incidence().node_keys(), ids<NodeId>({1, 2}));
  EXPECT_EQ(s.compact(Compaction{}), s);
}

TEST(FixedRelationSet, RemapResortsAndKeepsIds) {
  const PairSet s = pairs({{T(1, 2), K(7)}, {T(0, 1), K(8)}});
  // The node list is indexed by old id: 0 stays 0, 1 becomes 5 and 2 becomes 3. So (1, 2) turns
  // into (5, 3) and is sorted again to (3, 5). It remains relation 0 although (0, 5) would sort
  // before it.
  const Remapping m{ids<NodeId>({0, 5, 3}), {}};
  const PairSet r = s.remap(m);
  EXPECT_EQ(r, pairs({{T(3, 5), K(7)}, {T(0, 5), K(8)}}));
  EXPECT_EQ(r.participants(RelationId(0)), T(3, 5));
  // A list of two new ids covers nodes 0 and 1 only, while relation 0 also holds node 2.
  EXPECT_EQ(stop_message([&] {
              (void)s.remap(Remapping{ids<NodeId>({0, 1}), {}});
            }),
            "node id outside remapping source range");
}

TEST(FixedRelationSet, EdgeParticipantsAreIndexedByEdge) {
  using EdgePairs = FixedRelationSet<EdgeId, Unordered, KindForm, 2>;
  const EdgePairs s = EdgePairs::new_({{{EdgeId(4), EdgeId(2)}, K(0)}});
  EXPECT_TRUE(s.incidence().node_keys().empty());
  EXPECT_EQ(s.incidence().edge_keys(), ids<EdgeId>({2, 4}));
  const auto q = ids<EdgeId>({4, 2});
  EXPECT_EQ(s.find_by_participants(q), RelationId(0));
  // The one new id covers edge 0 only, and the set holds edges 2 and 4. The empty node list plays
  // no part, as no participant is a node.
  EXPECT_EQ(stop_message([&] {
              (void)s.remap(Remapping{{}, ids<EdgeId>({0})});
            }),
            "edge id outside remapping source range");
}

TEST(FixedRelationSet, EntriesRoundTripAndEqualityFollowsOrder) {
  const PairSet s = pairs({{T(5, 3), K(1)}, {T(1, 2), KindForm{std::nullopt, {4, 2}}}});
  PairSet copy = s;
  const auto entries = std::move(copy).into_entries();
  ASSERT_EQ(entries.size(), 2u);
  // Entries come out in stored order (3, 5), not as given (5, 3); building a set from them again
  // must change nothing.
  EXPECT_EQ(entries[0].participants, T(3, 5));
  EXPECT_EQ(PairSet::new_(entries), s);
  // The same two relations in swapped places have swapped ids, so the sets differ. The next check
  // keeps the order and changes one form instead.
  EXPECT_NE(pairs({{T(1, 2), KindForm{std::nullopt, {4, 2}}}, {T(5, 3), K(1)}}), s);
  EXPECT_NE(pairs({{T(5, 3), K(2)}, {T(1, 2), KindForm{std::nullopt, {4, 2}}}}), s);
}

TEST(FixedRelationSet, FormsAreWritableAndIdsChecked) {
  PairSet s = pairs({{T(0, 1), K(0)}, {T(1, 2), K(1)}});
  s.form_mut(RelationId(1)) = K(9);
  for (KindForm& f : s.forms_mut()) f.constraints.push_back(3);
  // Both ways of writing must show: relation 1 has kind 9 from form_mut, and both relations have
  // the constraint 3 added through forms_mut.
  EXPECT_EQ(s, pairs({{T(0, 1), KindForm{0, {3}}}, {T(1, 2), KindForm{9, {3}}}}));
  EXPECT_EQ(stop_message([&] { (void)s.form(RelationId(2)); }),
            "relation id RelationId(2) is out of range for 2 relations");
  EXPECT_EQ(stop_message([&] { (void)s.participants(RelationId(2)); }),
            "relation id RelationId(2) is out of range for 2 relations");
  EXPECT_EQ(stop_message([&] { (void)s.form_mut(RelationId(5)); }),
            "relation id RelationId(5) is out of range for 2 relations");
}

// Lookups, compaction and remapping against brute force on random pair sets.
TEST(FixedRelationSet, AgreesWithBruteForce) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> node(0, 7);
  for (int round = 0; round < 200; ++round) {
    std::vector<PairSet::Entry> entries;
    // Up to 11 pairs over eight nodes give repeated participants and duplicate pairs often, and
    // sometimes an empty set. The kind i marks the entry each form came from.
    for (std::size_t i = 0, k = rng() % 12; i < k; ++i) entries.push_back({T(node(rng), node(rng)), K(int(i))});
    const PairSet s = PairSet::new_(entries);
    for (std::uint32_t a = 0; a < 8; ++a)
      for (std::uint32_t b = 0; b < 8; ++b) {
        std::optional<RelationId> expected;
        // The scan stops at the first match, so a duplicate pair expects its lowest id. minmax
        // returns references here, so both results must be compared in this one expression, while
        // the temporary NodeIds still exist.
        for (std::size_t r = 0; r < entries.size() && !expected; ++r)
          if (std::minmax(entries[r].participants[0], entries[r].participants[1]) == std::minmax(NodeId(a), NodeId(b)))
            expected = RelationId::from_index(r);
        ASSERT_EQ(find(s, {a, b}), expected);
      }
    const NodeId gone(node(rng));
    const PairSet c = s.compact(Compaction::new_({gone}, {}));
    std::vector<PairSet::Entry> kept;
    for (const auto& e : entries) {
      if (e.participants[0] == gone || e.participants[1] == gone) continue;
      // Ids above the removed node move down by one: with node 3 gone, 5 becomes 4 and 2 stays 2.
      const auto shift = [&](NodeId x) { return x > gone ? NodeId(x.value - 1) : x; };
      kept.push_back({T(shift(e.participants[0]).value, shift(e.participants[1]).value), e.form});
    }
    EXPECT_EQ(c, PairSet::new_(kept));
    // Remapping by a permutation and back gives the set again.
    std::vector<NodeId> perm = ids<NodeId>({0, 1, 2, 3, 4, 5, 6, 7});
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<NodeId> inverse(8);
    // If perm sends 2 to 5, inverse must send 5 back to 2.
    for (std::uint32_t i = 0; i < 8; ++i) inverse[perm[i].index()] = NodeId(i);
    EXPECT_EQ(s.remap(Remapping{perm, {}}).remap(Remapping{inverse, {}}), s);
  }
}

}  // namespace
