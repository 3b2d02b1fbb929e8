/*
 * Checks the parts that relation sets are built from: putting participant lists in canonical
 * order, permuting data held per participant, comparing participants as multisets, and indexing
 * relations by the nodes and edges they touch. The fixture types act as participants and forms
 * from another namespace, and the static assertions check which types the concepts accept. Tables
 * hold small cases with their expected results. Seeded random tests then compare longer or more
 * varied input with standard algorithms or direct scans.
 */
#include "vesk/graph/relation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support.hpp"

namespace fixture {

// A participant from another namespace that touches a node through its atom,
// as stereo ligands do; found by argument-dependent lookup.
struct Ligand {
  // The defaulted comparison follows declaration order, atom before kind: {2, 0} sorts before {4,
  // 0}, and that before {4, 1}.
  std::uint32_t atom = 0;
  std::uint8_t kind = 0;
  friend auto operator<=>(const Ligand&, const Ligand&) = default;
};
// The kind is left out of the key, so two ligands of different kind on one atom touch the same
// node.
inline vesk::graph::IncidenceKey incidence_key(const Ligand& l) { return {vesk::NodeId(l.atom), std::nullopt}; }

// A participant touching both a node and an edge.
struct Both {
  std::uint32_t v = 0;
  friend auto operator<=>(const Both&, const Both&) = default;
};
// The offset keeps this edge id apart from the node id it is made from: v = 3 touches node 3 and
// edge 103.
inline vesk::graph::IncidenceKey incidence_key(const Both& b) { return {vesk::NodeId(b.v), vesk::EdgeId(b.v + 100)}; }

// A form with one value per participant, which must follow its participant.
struct CountsForm {
  std::vector<std::string> counts;
  void on_permutation(std::span<const vesk::graph::ParticipantPosition> positions) {
    // permute_by_positions stops when the lengths differ, so a list of another length must be kept
    // away from it.
    if (counts.size() == positions.size()) vesk::graph::permute_by_positions(counts, positions);
  }
};
struct PlainForm {
  int kind = 0;
  // The form has nothing to reorder, but the method must exist for the type to count as
  // RelationData; int, which has none, is refused below.
  void on_permutation(std::span<const vesk::graph::ParticipantPosition>) {}
};

}  // namespace fixture

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Incidence;
using vesk::graph::IncidenceBuilder;
using vesk::graph::Ordered;
using vesk::graph::ParticipantPosition;
using vesk::graph::RelationId;
using vesk::graph::Unordered;

static_assert(vesk::graph::FactorOrdering<Ordered>);
static_assert(vesk::graph::FactorOrdering<Unordered>);
static_assert(vesk::graph::RelationData<fixture::CountsForm>);
static_assert(vesk::graph::RelationData<fixture::PlainForm>);
static_assert(!vesk::graph::RelationData<int>);
static_assert(vesk::graph::IncidenceParticipant<NodeId>);
static_assert(vesk::graph::IncidenceParticipant<EdgeId>);
static_assert(vesk::graph::IncidenceParticipant<fixture::Ligand>);
// A bare AtomId is no participant, though a Ligand on an atom is: its incidence_key turns the atom
// number into a NodeId.
static_assert(!vesk::graph::IncidenceParticipant<vesk::AtomId>);

std::vector<ParticipantPosition> positions(std::initializer_list<std::uint32_t> v) {
  return graph_test::ids<ParticipantPosition>(v);
}
std::vector<NodeId> nodes(std::initializer_list<std::uint32_t> v) { return graph_test::ids<NodeId>(v); }
std::vector<RelationId> relations(std::initializer_list<std::uint32_t> v) { return graph_test::ids<RelationId>(v); }
// std::span has no equality operator, so spans are copied into vectors before they are compared.
std::vector<RelationId> as_vector(std::span<const RelationId> s) { return {s.begin(), s.end()}; }

using graph_test::stop_message;

TEST(Ordering, CanonicalPositions) {
  struct Case {
    std::vector<std::uint32_t> given;
    std::vector<std::uint32_t> sorted;
    // Entry i is the index in given of the member that ends in place i. For {7, 3, 5}, place 0
    // holds 3 from index 1, place 1 holds 5 from index 2, and place 2 holds 7 from index 0.
    std::vector<std::uint32_t> positions;
  };
  const std::vector<Case> unordered{
      {{}, {}, {}},
      {{4}, {4}, {0}},
      {{7, 3, 5}, {3, 5, 7}, {1, 2, 0}},
      {{5, 2, 5}, {2, 5, 5}, {1, 0, 2}},  // equal participants keep their given order
      {{1, 1, 1}, {1, 1, 1}, {0, 1, 2}},
      {{3, 2, 1, 2, 3}, {1, 2, 2, 3, 3}, {2, 1, 3, 0, 4}},
  };
  for (const auto& c : unordered) {
    // The list is sorted in place, so each call works on a copy and c.given stays available for
    // comparison.
    std::vector<std::uint32_t> list = c.given;
    const auto pos = Unordered::canonicalize_positions(list);
    EXPECT_EQ(list, c.sorted);
    std::vector<std::uint32_t> raw;
    for (auto p : pos) raw.push_back(p.value);
    EXPECT_EQ(raw, c.positions);
    // Ordered never changes the list.
    std::vector<std::uint32_t> kept = c.given;
    const auto identity = Ordered::canonicalize_positions(kept);
    EXPECT_EQ(kept, c.given);
    for (std::size_t i = 0; i < identity.size(); ++i) EXPECT_EQ(identity[i], ParticipantPosition(i));
    // The loop above runs over identity itself, so without this check a list that is too short
    // would pass.
    EXPECT_EQ(identity.size(), c.given.size());
  }
}

TEST(Ordering, WorksInPlaceOnArraysAndSpans) {
  std::array<NodeId, 2> pair{NodeId(5), NodeId(3)};
  EXPECT_EQ(Unordered::canonicalize_positions(pair), positions({1, 0}));
  EXPECT_EQ(pair, (std::array<NodeId, 2>{NodeId(3), NodeId(5)}));
  // A slice of a flat participant list, as variable-arity sets store them.
  std::vector<NodeId> flat = nodes({9, 8, 2, 1, 0});
  // Positions count from the start of the slice, not of the flat list: the slice {8, 2, 1} becomes
  // {1, 2, 8} with {2, 1, 0}. The 9 and the 0 on either side must not move.
  EXPECT_EQ(Unordered::canonicalize_positions(std::span<NodeId>(flat).subspan(1, 3)), positions({2, 1, 0}));
  EXPECT_EQ(flat, nodes({9, 1, 2, 8, 0}));
  std::vector<fixture::Ligand> ligands{{4, 1}, {2, 0}, {4, 0}};
  EXPECT_EQ(Unordered::canonicalize_positions(ligands), positions({1, 2, 0}));
  EXPECT_EQ(ligands, (std::vector<fixture::Ligand>{{2, 0}, {4, 0}, {4, 1}}));
}

TEST(Ordering, LongListsSortStably) {
  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    const std::size_t n = 1 + rng() % 60;
    std::vector<std::uint32_t> list(n);
    // Only eight values occur, so a list of more than eight members must contain equal ones, and
    // stability is really put to the test.
    for (auto& v : list) v = rng() % 8;
    std::vector<std::size_t> expected(n);
    for (std::size_t i = 0; i < n; ++i) expected[i] = i;
    // Sorts indices by the values they point to. Equal values keep ascending indices, which is the
    // position list expected from canonicalize_positions.
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) { return list[a] < list[b]; });
    const auto original = list;
    const auto pos = Unordered::canonicalize_positions(list);
    ASSERT_EQ(pos.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(pos[i].index(), expected[i]);
      // The positions must also explain the sorted list: taking the original members at them gives
      // it back.
      EXPECT_EQ(list[i], original[pos[i].index()]);
    }
  }
}

TEST(Ordering, ABufferServesEntryAfterEntry) {
  // A set canonicalises entry after entry into one buffer; each call starts
  // from an empty buffer whatever the previous entry left in it.
  std::vector<ParticipantPosition> buffer = positions({9, 9, 9, 9, 9});
  // The entries have lengths 3, 0, 4 and 1, so the buffer has to shrink, become empty, grow and
  // shrink again. A value left from an earlier entry would show up in the comparison.
  std::vector<std::vector<NodeId>> entries{nodes({7, 3, 5}), nodes({}), nodes({2, 2, 1, 0}), nodes({4})};
  for (auto& entry : entries) {
    auto expected_list = entry;
    const auto expected = Unordered::canonicalize_positions(expected_list);
    Unordered::canonicalize_positions(entry, buffer);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(entry, expected_list);
    std::vector<NodeId> kept = entry;
    // The buffer still holds the positions from the Unordered call, which must be replaced by the
    // identity for the same number of members.
    Ordered::canonicalize_positions(kept, buffer);
    EXPECT_EQ(buffer, Ordered::canonicalize_positions(kept));
  }
}

TEST(RelationData, PerParticipantDataFollowsItsParticipant) {
  std::vector<NodeId> members = nodes({7, 3, 5});
  fixture::CountsForm form{{"e0", "e1", "e2"}};
  form.on_permutation(Unordered::canonicalize_positions(members));
  EXPECT_EQ(members, nodes({3, 5, 7}));
  // "e0" belonged to node 7, which moved from first to last, and its value moves with it.
  EXPECT_EQ(form.counts, (std::vector<std::string>{"e1", "e2", "e0"}));
  // A list of another length is left as it is by this form.
  fixture::CountsForm other{{"x", "y"}};
  other.on_permutation(positions({1, 2, 0}));
  EXPECT_EQ(other.counts, (std::vector<std::string>{"x", "y"}));
}

TEST(RelationData, PermuteByPositionsChecksItsInput) {
  std::vector<int> v{10, 20, 30};
  // Place i receives the old value at positions[i]: place 0 takes 30 from index 2, then 10 and 20
  // follow from indices 0 and 1.
  vesk::graph::permute_by_positions(v, positions({2, 0, 1}));
  EXPECT_EQ(v, (std::vector<int>{30, 10, 20}));
  EXPECT_EQ(stop_message([&] {
              vesk::graph::permute_by_positions(v, positions({0, 1}));
            }),
            "permutation of 2 positions applied to 3 values");
  EXPECT_EQ(stop_message([&] {
              // The length fits this time, but index 3 is one past the last of three values.
              vesk::graph::permute_by_positions(v, positions({0, 3, 1}));
            }),
            "participant position ParticipantPosition(3) is out of range for 3 values");
  // Neither refused call may leave v partly permuted, so it still holds the result of the first
  // one.
  EXPECT_EQ(v, (std::vector<int>{30, 10, 20}));
}

TEST(ParticipantsMatch, ComparesMultisets) {
  using vesk::graph::participants_match;
  struct Case {
    std::vector<std::uint32_t> stored, query;
    bool match;
  };
  // The stored list may be in any order, while the query must be sorted by the caller. {1, 1, 2}
  // against {1, 2, 2} has equal length and the same distinct values, so only counting repeats
  // tells them apart.
  const std::vector<Case> cases{
      {{2, 1, 1}, {1, 1, 2}, true},
      {{1, 2}, {1, 2, 2}, false},
      {{1, 1, 2}, {1, 2, 2}, false},
      {{}, {}, true},
      {{3}, {}, false},
      {{5, 3}, {3, 5}, true},
      {{5, 3}, {5, 3}, false},  // the query must be sorted
  };
  for (const auto& c : cases) {
    std::vector<NodeId> s, q;
    for (auto v : c.stored) s.emplace_back(v);
    for (auto v : c.query) q.emplace_back(v);
    EXPECT_EQ(participants_match(s, q), c.match);
  }
  // The stored side is an array and the query a vector, and the frame is deliberately not in
  // sorted order.
  const std::array<fixture::Ligand, 2> frame{{{4, 2}, {1, 0}}};
  const std::vector<fixture::Ligand> query{{1, 0}, {4, 2}};
  EXPECT_TRUE(participants_match(frame, query));
}

TEST(ParticipantsMatch, AgreesWithMultisetEqualityOnRandomLists) {
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    std::vector<NodeId> stored, query;
    // The length, 0 to 5, is drawn once when the loop starts; each step then draws one value.
    for (std::size_t i = rng() % 6; i > 0; --i) stored.emplace_back(rng() % 4);
    for (std::size_t i = rng() % 6; i > 0; --i) query.emplace_back(rng() % 4);
    // Two independent lists seldom hold the same members, so every third round makes a pair that
    // must match.
    if (round % 3 == 0) {  // often a reordering of the stored list
      query = stored;
      std::shuffle(query.begin(), query.end(), rng);
    }
    std::sort(query.begin(), query.end());
    // The sizes are compared first because this form of is_permutation takes only the start of the
    // second range and expects it to be as long as the first.
    const bool same = stored.size() == query.size() && std::is_permutation(stored.begin(), stored.end(), query.begin());
    EXPECT_EQ(vesk::graph::participants_match(stored, query), same);
  }
}

// Incidence over relations given as lists of NodeId.
Incidence build_over(const std::vector<std::vector<NodeId>>& rels) {
  // The callback reports the participants of relation r as they stand, unsorted and with repeats.
  // Sorting them and dropping the repeats is left to the index.
  return Incidence::build(rels.size(), [&](std::size_t r, IncidenceBuilder& add) {
    for (const NodeId p : rels[r]) add(p);
  });
}

TEST(Incidence, IndexesEachNodeOncePerRelation) {
  const auto inc = build_over({nodes({4, 1, 4}), nodes({2, 3}), nodes({}), nodes({4, 0})});
  // Keys and relations are parallel lists, sorted by node and then by relation. Relation 0 names
  // node 4 twice but gives one pair (4, 0), and relation 3 adds (4, 3), so key 4 appears twice in
  // all.
  EXPECT_EQ(inc.node_keys(), nodes({0, 1, 2, 3, 4, 4}));
  EXPECT_EQ(inc.node_relations(), relations({3, 0, 1, 1, 0, 3}));
  EXPECT_TRUE(inc.edge_keys().empty());
  EXPECT_EQ(as_vector(inc.incident(NodeId(4))), relations({0, 3}));
  EXPECT_EQ(as_vector(inc.incident(NodeId(1))), relations({0}));
  EXPECT_TRUE(inc.incident(NodeId(5)).empty());  // above every key
  EXPECT_TRUE(inc.has_incident(NodeId(0)));
  EXPECT_FALSE(inc.has_incident(NodeId(5)));
  // The relation without participants occurs nowhere.
  for (const auto r : inc.node_relations()) EXPECT_NE(r, RelationId(2));
}

TEST(Incidence, RelationsOfANodeAscendWhateverTheParticipantOrder) {
  const auto inc = build_over({nodes({9, 4}), nodes({1}), nodes({7}), nodes({4, 2})});
  // Node 4 comes last in relation 0 and first in relation 3; its place within a relation has no
  // effect on the order of the result.
  EXPECT_EQ(as_vector(inc.incident(NodeId(4))), relations({0, 3}));
  EXPECT_TRUE(inc.incident(NodeId(0)).empty());   // below all keys
  EXPECT_TRUE(inc.incident(NodeId(3)).empty());   // between keys
  EXPECT_TRUE(inc.incident(NodeId(10)).empty());  // above all keys
  EXPECT_FALSE(inc.has_incident(NodeId(3)));
}

TEST(Incidence, EmptyIndex) {
  const auto none = build_over({});
  EXPECT_FALSE(none.has_incident(NodeId(0)));
  EXPECT_TRUE(none.incident(NodeId(0)).empty());
  EXPECT_TRUE(none.incident_edge(EdgeId(0)).empty());
  EXPECT_EQ(none, Incidence());
  // Two relations without participants leave no keys, and the index equals a default one: the
  // number of relations is not part of its value.
  const auto only_empty = build_over({nodes({}), nodes({})});
  EXPECT_EQ(only_empty, Incidence());
}

TEST(Incidence, EdgesAndMixedParticipants) {
  // Relation 0: a bond and ligands; relation 1: ligands on the same atom twice
  // (an atom and a virtual ligand); relation 2: a participant touching a node
  // and an edge.
  const auto inc = Incidence::build(3, [](std::size_t r, IncidenceBuilder& add) {
    switch (r) {
      case 0:
        add(EdgeId(6));
        add(fixture::Ligand{3, 0});
        add(fixture::Ligand{1, 0});
        break;
      case 1:
        add(fixture::Ligand{3, 0});
        add(fixture::Ligand{3, 1});
        add(NodeId(8));
        break;
      default:
        add(fixture::Both{3});
        add(EdgeId(6));
        break;
    }
  });
  // Node 3 is touched by all three relations. Relation 1 reaches it through two ligands of
  // different kind and is still listed once, so key 3 appears three times, not four.
  EXPECT_EQ(inc.node_keys(), nodes({1, 3, 3, 3, 8}));
  EXPECT_EQ(inc.node_relations(), relations({0, 0, 1, 2, 1}));
  // Edge 6 comes from relations 0 and 2, and edge 103 from Both{3} in relation 2.
  EXPECT_EQ(inc.edge_keys(), (std::vector<EdgeId>{EdgeId(6), EdgeId(6), EdgeId(103)}));
  EXPECT_EQ(inc.edge_relations(), relations({0, 2, 2}));
  EXPECT_EQ(as_vector(inc.incident_edge(EdgeId(6))), relations({0, 2}));
  EXPECT_EQ(as_vector(inc.incident_edge(EdgeId(103))), relations({2}));
  EXPECT_TRUE(inc.incident_edge(EdgeId(7)).empty());
  EXPECT_EQ(as_vector(inc.incident(NodeId(3))), relations({0, 1, 2}));
  EXPECT_EQ(vesk::debug(vesk::graph::incidence_key(NodeId(2))), "IncidenceKey { node: Some(NodeId(2)), edge: None }");
}

TEST(Incidence, RelationCountMustFitRelationIds) {
  bool called = false;
  // This is one more than the largest 32-bit value.
  const std::size_t too_many = std::size_t{1} << 32;
  EXPECT_EQ(
      stop_message([&] { (void)Incidence::build(too_many, [&](std::size_t, IncidenceBuilder&) { called = true; }); }),
      "relation count 4294967296 does not fit 32-bit relation ids");
  // The count must be refused before the callback is asked for a single relation.
  EXPECT_FALSE(called);
}

TEST(Incidence, RandomRelationsMatchANaiveIndex) {
  std::mt19937 rng(77);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::vector<NodeId>> rels(rng() % 15);
    for (auto& r : rels) {
      const std::size_t k = rng() % 5;
      for (std::size_t i = 0; i < k; ++i) r.emplace_back(rng() % 10);
    }
    const auto inc = build_over(rels);
    // Participants are drawn from 0 to 9, so node 10 checks in each round a lookup above every
    // key.
    for (std::uint32_t v = 0; v < 11; ++v) {
      std::vector<RelationId> expected;
      // Relations are scanned in ascending order and each is added at most once, so expected has
      // the order and uniqueness that incident must give.
      for (std::size_t r = 0; r < rels.size(); ++r)
        if (std::find(rels[r].begin(), rels[r].end(), NodeId(v)) != rels[r].end())
          expected.push_back(RelationId::from_index(r));
      EXPECT_EQ(as_vector(inc.incident(NodeId(v))), expected);
      EXPECT_EQ(inc.has_incident(NodeId(v)), !expected.empty());
    }
  }
}

}  // namespace
