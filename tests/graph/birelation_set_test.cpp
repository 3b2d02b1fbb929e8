/*
 * Exercises FixedVarBirelationSet, whose relations pair a fixed-size first part with a
 * variable-length second part and carry a form. Small builders make entries in the shape new_
 * takes, and the tests read the built set back through its spans, its incidence index and lookup
 * by participants. Results of compact and remap are mostly compared with sets built directly from
 * the expected entries, so those tests also lean on operator==. The last test checks lookups
 * against a linear scan over random entries.
 */
#include "vesk/graph/birelation_set.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "stand_in_forms.hpp"
#include "support.hpp"
#include "vesk/graph/stereo_ligand.hpp"

namespace {

using graph_test::ids;
using graph_test::KindForm;
using graph_test::Recording;
using graph_test::stop_message;
using vesk::AtomId;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Compaction;
using vesk::graph::FixedVarBirelationSet;
using vesk::graph::Ordered;
using vesk::graph::RelationId;
using vesk::graph::Remapping;
using vesk::graph::StereoLigand;
using vesk::graph::StereoLigandKind;
using vesk::graph::Unordered;

// Dative bonds: acceptor; donors (unordered).
using Datives = FixedVarBirelationSet<NodeId, Ordered, 1, NodeId, Unordered, KindForm>;
// Stereo atoms and bonds: site; ligand frame (ordered).
using StereoAtoms = FixedVarBirelationSet<NodeId, Ordered, 1, StereoLigand, Ordered, KindForm>;
using StereoBonds = FixedVarBirelationSet<EdgeId, Ordered, 1, StereoLigand, Ordered, KindForm>;

KindForm K(int kind) { return KindForm{kind, {}}; }

// Donors are handed over in the order written, so any sorting seen in a test was done by the set.
Datives::Entry D(std::uint32_t acceptor, std::initializer_list<std::uint32_t> donors, int kind = 0) {
  return {{NodeId(acceptor)}, ids<NodeId>(donors), K(kind)};
}

StereoLigand L(std::uint32_t atom, StereoLigandKind kind = StereoLigandKind::Atom) { return {AtomId(atom), kind}; }
constexpr auto H = StereoLigandKind::ImplicitHydrogen;
constexpr auto LP = StereoLigandKind::LonePair;

StereoAtoms::Entry S(std::uint32_t centre, std::vector<StereoLigand> ligands, int kind = 0) {
  return {{NodeId(centre)}, std::move(ligands), K(kind)};
}

// Copies the span into a vector, which gives gtest something to compare and print and lets callers
// pass a temporary set, as the remap test does.
template <class Set>
std::vector<typename Set::VariableParticipant> var(const Set& s, std::uint32_t r) {
  const auto p = s.participants_2(RelationId(r));
  return {p.begin(), p.end()};
}

std::vector<RelationId> to_vec(std::span<const RelationId> s) { return {s.begin(), s.end()}; }

std::optional<RelationId> find_dative(const Datives& s, std::initializer_list<std::uint32_t> fixed,
                                      std::initializer_list<std::uint32_t> donors) {
  // Named vectors keep the ids alive for the whole lookup.
  const auto f = ids<NodeId>(fixed);
  const auto d = ids<NodeId>(donors);
  return s.find_by_participants(f, d);
}

TEST(FixedVarBirelationSet, Empty) {
  const Datives s = Datives::new_({});
  EXPECT_EQ(s.len(), 0u);
  // Offsets hold one more element than there are relations, so an empty set still has the leading
  // 0.
  EXPECT_EQ(std::vector<std::uint32_t>(s.offsets().begin(), s.offsets().end()), std::vector<std::uint32_t>{0});
  EXPECT_TRUE(s.incidence().node_keys().empty());
  EXPECT_EQ(s, Datives());
  EXPECT_TRUE(Datives(s).into_entries().empty());
  EXPECT_EQ(find_dative(s, {1}, {2}), std::nullopt);
  // Zero fixed participants cannot match an arity of 1; the lookup answers nullopt and does not
  // stop the program.
  EXPECT_EQ(find_dative(s, {}, {}), std::nullopt);
}

TEST(FixedVarBirelationSet, DonorsAreSortedAndFramesKept) {
  const Datives d = Datives::new_({D(0, {7, 2, 5})});
  EXPECT_EQ(var(d, 0), ids<NodeId>({2, 5, 7}));
  // The entries come back in stored order, not in the order 7, 2, 5 they were given in.
  EXPECT_EQ(std::move(Datives(d)).into_entries()[0].variable, ids<NodeId>({2, 5, 7}));
  const StereoAtoms s = StereoAtoms::new_({S(0, {L(9), L(4), L(6)})});
  EXPECT_EQ(var(s, 0), (std::vector<StereoLigand>{L(9), L(4), L(6)}));
  // Donor order does not matter to equality; ligand order does.
  EXPECT_EQ(Datives::new_({D(0, {7, 2, 5})}), Datives::new_({D(0, {5, 7, 2})}));
  EXPECT_NE(StereoAtoms::new_({S(0, {L(9), L(4), L(6)})}), StereoAtoms::new_({S(0, {L(4), L(9), L(6)})}));
}

TEST(FixedVarBirelationSet, FormsHearOnlyTheVariablePositions) {
  using Recorded = FixedVarBirelationSet<NodeId, Unordered, 2, NodeId, Unordered, Recording>;
  const Recorded s = Recorded::new_({{{NodeId(4), NodeId(1)}, ids<NodeId>({7, 2, 5}), {}}});
  EXPECT_EQ(s.participants_1(RelationId(0)), (std::array<NodeId, 2>{NodeId(1), NodeId(4)}));
  // Sorting 7, 2, 5 gives 2, 5, 7, whose old positions are 1, 2, 0. The fixed pair 4, 1 is
  // reordered as well, yet the form records a single call, the one for the variable part.
  EXPECT_EQ(s.form(RelationId(0)).calls, (std::vector<std::vector<std::uint32_t>>{{1, 2, 0}}));
}

TEST(FixedVarBirelationSet, RepeatedDonorsAndVirtualLigandsAreIndexedOnce) {
  const Datives d = Datives::new_({D(1, {3, 3})});
  // The repeat stays in the participants; only the index folds it into one key.
  EXPECT_EQ(var(d, 0), ids<NodeId>({3, 3}));
  EXPECT_EQ(d.incidence().node_keys(), ids<NodeId>({1, 3}));
  // Atom 2 occurs three times here: as the centre, under a hydrogen and under a lone pair. It must
  // still list relation 0 once.
  const StereoAtoms s = StereoAtoms::new_({S(2, {L(1), L(2, H), L(3), L(2, LP)})});
  EXPECT_EQ(s.incidence().node_keys(), ids<NodeId>({1, 2, 3}));
  EXPECT_EQ(to_vec(s.incidence().incident(NodeId(2))), ids<RelationId>({0}));
}

TEST(FixedVarBirelationSet, StereoBondsAreIndexedUnderTheirEdgeAndLigandAtoms) {
  // Bond 6 joins atoms 1 and 2 (not stated to the set); ligands on atoms 0 and 3.
  const StereoBonds s = StereoBonds::new_({{{EdgeId(6)}, {L(0), L(3)}, K(0)}});
  EXPECT_EQ(to_vec(s.incidence().incident_edge(EdgeId(6))), ids<RelationId>({0}));
  EXPECT_EQ(to_vec(s.incidence().incident(NodeId(0))), ids<RelationId>({0}));
  EXPECT_EQ(to_vec(s.incidence().incident(NodeId(3))), ids<RelationId>({0}));
  // Only participants are indexed, so the end atoms of bond 6 lead nowhere unless they are ligands
  // too.
  EXPECT_TRUE(s.incidence().incident(NodeId(1)).empty());
  EXPECT_TRUE(s.incidence().incident(NodeId(2)).empty());
  const std::vector<EdgeId> site = {EdgeId(6)};
  // The frame was stored as 0, 3. Lookup finds it reversed, although equality of sets would tell
  // the two apart.
  const std::vector<StereoLigand> frame = {L(3), L(0)};
  EXPECT_EQ(s.find_by_participants(site, frame), RelationId(0));
}

TEST(FixedVarBirelationSet, FindIgnoresOrderButNotKinds) {
  // Relations 1 and 2 are identical, so a lookup that matches both has to return the lower id, 1.
  const StereoAtoms s = StereoAtoms::new_({S(5, {L(1), L(2), L(3), L(4)}), S(7, {L(2), L(1), L(4), L(3)}),
                                           S(7, {L(2), L(1), L(4), L(3)}), S(5, {L(1), L(2), L(3), L(5, H)})});
  const auto find = [&](std::vector<NodeId> fixed, std::vector<StereoLigand> frame) {
    return s.find_by_participants(fixed, frame);
  };
  EXPECT_EQ(find({NodeId(7)}, {L(1), L(2), L(3), L(4)}), RelationId(1));
  EXPECT_EQ(find({NodeId(5)}, {L(4), L(3), L(2), L(1)}), RelationId(0));
  // Atom 4 is a ligand of relation 0 as an atom, not as an implicit hydrogen, so the kind alone
  // prevents a match.
  EXPECT_EQ(find({NodeId(5)}, {L(1), L(2), L(3), L(4, H)}), std::nullopt);
  EXPECT_EQ(find({NodeId(5)}, {L(5, H), L(1), L(2), L(3)}), RelationId(3));
  EXPECT_EQ(find({}, {L(1), L(2), L(3), L(4)}), std::nullopt);
  EXPECT_EQ(find({NodeId(5), NodeId(5)}, {L(1), L(2), L(3), L(4)}), std::nullopt);
  // Three of the four ligands are not enough: a frame must match in full, not as a subset.
  EXPECT_EQ(find({NodeId(5)}, {L(1), L(2), L(3)}), std::nullopt);
}

TEST(FixedVarBirelationSet, EmptyVariablePart) {
  const Datives d = Datives::new_({D(1, {}), D(2, {})});
  EXPECT_EQ(find_dative(d, {2}, {}), RelationId(1));
  // Node 1 takes its relation with it, and the acceptor 2 of the other one is renumbered to 1.
  EXPECT_EQ(d.compact(Compaction::new_(ids<NodeId>({1}), {})), Datives::new_({D(1, {})}));
  // Node 0 is in no relation, so both survive and only their ids shift down by one.
  EXPECT_EQ(d.compact(Compaction::new_(ids<NodeId>({0}), {})), Datives::new_({D(0, {}), D(1, {})}));
}

TEST(FixedVarBirelationSet, CompactDropsWholeRelations) {
  const Datives d = Datives::new_({D(0, {1, 2}, 0), D(3, {4}, 1), D(5, {2, 6}, 2)});
  // Node 2 is a donor in the first and last relations, so both go. In the middle one 3 and 4
  // become 2 and 3, and kind 1 shows that the form moved with its relation.
  EXPECT_EQ(d.compact(Compaction::new_(ids<NodeId>({2}), {})), Datives::new_({D(2, {3}, 1)}));
  // One donor of three removed: the bond goes, later ids move down.
  const Datives three = Datives::new_({D(0, {1, 2, 3}, 0), D(4, {5}, 1)});
  EXPECT_EQ(three.compact(Compaction::new_(ids<NodeId>({2}), {})), Datives::new_({D(3, {4}, 1)}));
  // The atom bearing a lone pair removed: the stereo atom goes.
  const StereoAtoms s = StereoAtoms::new_({S(0, {L(1), L(2), L(3, LP)}), S(4, {L(5), L(6, H)})});
  EXPECT_EQ(s.compact(Compaction::new_(ids<NodeId>({3}), {})), StereoAtoms::new_({S(3, {L(4), L(5, H)})}));
  // A stereo bond goes with its bond.
  const StereoBonds b = StereoBonds::new_({{{EdgeId(0)}, {L(0)}, K(0)}, {{EdgeId(2)}, {L(1)}, K(1)}});
  // Edge 2 becomes 1 once edge 0 is gone. Ligand atom 1 keeps its id because no node was removed.
  EXPECT_EQ(b.compact(Compaction::new_({}, ids<EdgeId>({0}))), StereoBonds::new_({{{EdgeId(1)}, {L(1)}, K(1)}}));
}

TEST(FixedVarBirelationSet, Remap) {
  // Each map is indexed by old id and holds the new one: nodes 1, 2, 3 become 9, 8, 7, and edge 0
  // becomes 1.
  const Remapping m{ids<NodeId>({0, 9, 8, 7, 1, 2, 3, 4, 5, 6}), ids<EdgeId>({1, 0})};
  const Datives d = Datives::new_({D(0, {1, 2, 3})});
  // The mapped donors 9, 8, 7 have to be sorted again, or later lookups and comparisons would see
  // an unsorted part.
  EXPECT_EQ(var(d.remap(m), 0), ids<NodeId>({7, 8, 9}));
  const StereoAtoms s = StereoAtoms::new_({S(0, {L(1), L(2, H), L(3, LP)})});
  // An ordered frame keeps its positions and ligand kinds; only the atom ids change.
  EXPECT_EQ(s.remap(m), StereoAtoms::new_({S(0, {L(9), L(8, H), L(7, LP)})}));
  const StereoBonds b = StereoBonds::new_({{{EdgeId(0)}, {L(1)}, K(0)}});
  EXPECT_EQ(b.remap(m), StereoBonds::new_({{{EdgeId(1)}, {L(9)}, K(0)}}));
  // Three map entries cover nodes 0 to 2, and the lone pair sits on atom 3.
  EXPECT_EQ(stop_message([&] {
              (void)s.remap(Remapping{ids<NodeId>({0, 1, 2}), {}});
            }),
            "node id outside remapping source range");
  // The node map is complete here, so the edge id is what triggers the stop.
  EXPECT_EQ(stop_message([&] { (void)b.remap(Remapping{m.node_map, {}}); }), "edge id outside remapping source range");
}

TEST(FixedVarBirelationSet, AccessorsAndRoundTrip) {
  const Datives d = Datives::new_({D(0, {5, 1}, 1), D(2, {4, 3, 6}, 2)});
  EXPECT_EQ(d.participants_1(RelationId(1)), (std::array<NodeId, 1>{NodeId(2)}));
  const auto tail = d.participants_2(RelationId(1));
  // The last relation's span ends exactly where the shared array ends, so the variable parts lie
  // in one block with nothing after them.
  EXPECT_EQ(tail.data() + tail.size(), d.variable_participants().data() + d.variable_participants().size());
  EXPECT_EQ(std::vector<NodeId>(tail.begin(), tail.end()), ids<NodeId>({3, 4, 6}));
  EXPECT_EQ(stop_message([&] { (void)d.participants_2(RelationId(2)); }),
            "relation id RelationId(2) is out of range for 2 relations");
  EXPECT_EQ(Datives::new_(Datives(d).into_entries()), d);
  Datives w = d;
  w.form_mut(RelationId(0)).kind = 7;
  // The form counts in equality, and the change to the copy must not reach d.
  EXPECT_NE(w, d);
}

// Lookups against brute force on random dative sets.
TEST(FixedVarBirelationSet, AgreesWithBruteForce) {
  std::mt19937 rng(29);
  // Seven node ids for up to nine entries make repeated donors and identical relations likely.
  std::uniform_int_distribution<std::uint32_t> node(0, 6);
  for (int round = 0; round < 200; ++round) {
    std::vector<Datives::Entry> entries;
    for (std::size_t i = 0, k = rng() % 10; i < k; ++i) {
      std::vector<NodeId> donors;
      for (std::size_t j = 0, len = rng() % 4; j < len; ++j) donors.push_back(NodeId(node(rng)));
      // The kind is the entry's index, so entries with the same participants still differ in their
      // form, which the lookup is not given.
      entries.push_back({{NodeId(node(rng))}, donors, K(int(i))});
    }
    const Datives s = Datives::new_(entries);
    for (const auto& probe : entries) {
      std::vector<NodeId> q = probe.variable;
      // The query is shuffled because the result may not depend on donor order.
      std::shuffle(q.begin(), q.end(), rng);
      std::vector<NodeId> sorted_q = q;
      std::ranges::sort(sorted_q);
      std::optional<RelationId> expected;
      // Stopping at the first match yields the lowest id, the answer expected for duplicates. This
      // relies on ids following entry order.
      for (std::size_t r = 0; r < entries.size() && !expected; ++r) {
        std::vector<NodeId> v = entries[r].variable;
        std::ranges::sort(v);
        if (entries[r].fixed == probe.fixed && v == sorted_q) expected = RelationId::from_index(r);
      }
      ASSERT_EQ(s.find_by_participants(probe.fixed, q), expected);
    }
  }
}

}  // namespace
