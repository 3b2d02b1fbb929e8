// Every relation set instantiated in full over stand-in participants and
// forms, so that a member that does not compile for some participant or form
// type fails the build here rather than in a later caller; and properties that
// every instantiation must satisfy, checked against brute force.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "stand_in_forms.hpp"
#include "support.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/graph/birelation_set.hpp"
#include "vesk/graph/relation_set.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/graph/var_relation_set.hpp"

namespace graph_test {

// A participant that touches neither a node nor an edge: the incidence
// indexes nothing for it.
struct Tag {
  std::uint32_t value = 0;

  friend bool operator==(Tag, Tag) = default;
  friend auto operator<=>(Tag, Tag) = default;
  void debug_fmt(vesk::DebugOut& out) const { out.record("Tag").field("value", value).finish(); }
};

inline vesk::graph::IncidenceKey incidence_key(Tag) { return {}; }
inline Tag remap(Tag t, const vesk::graph::Remapping&) { return t; }
inline std::optional<Tag> compact(Tag t, const vesk::graph::Compaction&) { return t; }
inline Tag uncompact(Tag t, const vesk::graph::Compaction&) { return t; }

using MeetKinds = decltype(meet_kinds);
using MeetCounts = decltype(meet_counts);

}  // namespace graph_test

namespace vesk::graph {

using graph_test::KindForm;
using graph_test::MeetCounts;
using graph_test::MeetKinds;
using graph_test::MemberCounts;
using graph_test::Recording;
using graph_test::Tag;

template class FixedRelationSet<NodeId, Ordered, MemberCounts, 2>;
template class FixedRelationSet<EdgeId, Unordered, Recording, 3>;
template class FixedRelationSet<StereoLigand, Unordered, KindForm, 2>;
template class FixedRelationSet<Tag, Unordered, KindForm, 2>;
template class VarRelationSet<NodeId, Ordered, KindForm>;
template class VarRelationSet<EdgeId, Unordered, Recording>;
template class VarRelationSet<StereoLigand, Unordered, MemberCounts>;
template class VarRelationSet<Tag, Unordered, KindForm>;
template class FixedVarBirelationSet<NodeId, Unordered, 2, NodeId, Unordered, MemberCounts>;
template class FixedVarBirelationSet<EdgeId, Ordered, 1, StereoLigand, Ordered, MemberCounts>;
template class FixedVarBirelationSet<StereoLigand, Ordered, 1, EdgeId, Unordered, Recording>;
template class FixedVarBirelationSet<Tag, Ordered, 1, Tag, Unordered, KindForm>;

template struct RelationPushout<FixedRelationSet<StereoLigand, Unordered, KindForm, 2>>;
template struct RelationPushout<VarRelationSet<StereoLigand, Unordered, MemberCounts>>;
template struct RelationPushout<FixedVarBirelationSet<EdgeId, Ordered, 1, StereoLigand, Ordered, MemberCounts>>;

template std::optional<RelationPushout<FixedRelationSet<StereoLigand, Unordered, KindForm, 2>>>
FixedRelationSet<StereoLigand, Unordered, KindForm, 2>::pushout<MeetKinds&>(
    const FixedRelationSet<StereoLigand, Unordered, KindForm, 2>&, MeetKinds&) const;
template std::optional<RelationPushout<VarRelationSet<StereoLigand, Unordered, MemberCounts>>>
VarRelationSet<StereoLigand, Unordered, MemberCounts>::pushout<MeetCounts&>(
    const VarRelationSet<StereoLigand, Unordered, MemberCounts>&, MeetCounts&) const;
template std::optional<RelationPushout<FixedVarBirelationSet<EdgeId, Ordered, 1, StereoLigand, Ordered, MemberCounts>>>
FixedVarBirelationSet<EdgeId, Ordered, 1, StereoLigand, Ordered, MemberCounts>::pushout<MeetCounts&>(
    const FixedVarBirelationSet<EdgeId, Ordered, 1, StereoLigand, Ordered, MemberCounts>&, MeetCounts&) const;

}  // namespace vesk::graph

namespace {

using graph_test::KindForm;
using graph_test::MemberCounts;
using graph_test::Tag;
using vesk::AtomId;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Compaction;
using vesk::graph::FixedRelationSet;
using vesk::graph::FixedVarBirelationSet;
using vesk::graph::incidence_key;
using vesk::graph::IncidenceKey;
using vesk::graph::Ordered;
using vesk::graph::RelationId;
using vesk::graph::Remapping;
using vesk::graph::StereoLigand;
using vesk::graph::StereoLigandKind;
using vesk::graph::Unordered;
using vesk::graph::VarRelationSet;

// ---------------------------------------------------------------------------
// Random participants and forms.

template <class P>
P make(std::mt19937& rng);
template <>
NodeId make<NodeId>(std::mt19937& rng) {
  return NodeId(static_cast<std::uint32_t>(rng() % 6));
}
template <>
EdgeId make<EdgeId>(std::mt19937& rng) {
  return EdgeId(static_cast<std::uint32_t>(rng() % 6));
}
template <>
StereoLigand make<StereoLigand>(std::mt19937& rng) {
  return {AtomId(static_cast<std::uint32_t>(rng() % 4)), static_cast<StereoLigandKind>(rng() % 3)};
}

template <class F>
F make_form(int i);
template <>
KindForm make_form<KindForm>(int i) {
  return KindForm{i, {i % 3}};
}
template <>
MemberCounts make_form<MemberCounts>(int i) {
  return MemberCounts{std::nullopt, i};
}

template <class P>
std::vector<P> random_list(std::mt19937& rng, std::size_t max_len) {
  std::vector<P> out(rng() % (max_len + 1));
  for (P& p : out) p = make<P>(rng);
  return out;
}

// What one participant touches, for the brute-force incidence.
template <class P>
void touch(const P& p, std::set<NodeId>& nodes, std::set<EdgeId>& edges) {
  const IncidenceKey k = incidence_key(p);
  if (k.node) nodes.insert(*k.node);
  if (k.edge) edges.insert(*k.edge);
}

template <class T>
std::vector<T> sorted(std::vector<T> v) {
  std::ranges::sort(v);
  return v;
}

// ---------------------------------------------------------------------------
// One adapter per set kind: random entries, the entry's participants as
// sorted lists (the multiset identity of a relation), and lookup by
// participants given as lists.

template <class S>
struct Kind;

template <class P, class O, class F, std::size_t N>
struct Kind<FixedRelationSet<P, O, F, N>> {
  using S = FixedRelationSet<P, O, F, N>;
  using Key = std::vector<P>;
  static typename S::Entry entry(std::mt19937& rng, int i) {
    typename S::Tuple t;
    for (P& p : t) p = make<P>(rng);
    return {t, make_form<F>(i)};
  }
  static Key key(const typename S::Entry& e) { return sorted(Key(e.participants.begin(), e.participants.end())); }
  static Key stored(const S& s, RelationId r) {
    const auto& t = s.participants(r);
    return Key(t.begin(), t.end());
  }
  static std::optional<RelationId> find(const S& s, const Key& q) { return s.find_by_participants(q); }
};

template <class P, class O, class F>
struct Kind<VarRelationSet<P, O, F>> {
  using S = VarRelationSet<P, O, F>;
  using Key = std::vector<P>;
  static typename S::Entry entry(std::mt19937& rng, int i) { return {random_list<P>(rng, 4), make_form<F>(i)}; }
  static Key key(const typename S::Entry& e) { return sorted(e.participants); }
  static Key stored(const S& s, RelationId r) {
    const auto run = s.participants(r);
    return Key(run.begin(), run.end());
  }
  static std::optional<RelationId> find(const S& s, const Key& q) { return s.find_by_participants(q); }
};

template <class P1, class O1, std::size_t K, class P2, class O2, class F>
struct Kind<FixedVarBirelationSet<P1, O1, K, P2, O2, F>> {
  using S = FixedVarBirelationSet<P1, O1, K, P2, O2, F>;
  using Key = std::pair<std::vector<P1>, std::vector<P2>>;
  static typename S::Entry entry(std::mt19937& rng, int i) {
    typename S::Fixed f;
    for (P1& p : f) p = make<P1>(rng);
    return {f, random_list<P2>(rng, 4), make_form<F>(i)};
  }
  static Key key(const typename S::Entry& e) {
    return {sorted(std::vector<P1>(e.fixed.begin(), e.fixed.end())), sorted(e.variable)};
  }
  static Key stored(const S& s, RelationId r) {
    const auto& f = s.participants_1(r);
    const auto v = s.participants_2(r);
    return {std::vector<P1>(f.begin(), f.end()), std::vector<P2>(v.begin(), v.end())};
  }
  static std::optional<RelationId> find(const S& s, const Key& q) { return s.find_by_participants(q.first, q.second); }
};

template <class Key>
void touch_key(const Key& k, std::set<NodeId>& nodes, std::set<EdgeId>& edges) {
  if constexpr (requires { k.first; }) {
    for (const auto& p : k.first) touch(p, nodes, edges);
    for (const auto& p : k.second) touch(p, nodes, edges);
  } else {
    for (const auto& p : k) touch(p, nodes, edges);
  }
}

template <class S>
class RelationSetProperties : public ::testing::Test {};

using SetTypes = ::testing::Types<
    FixedRelationSet<NodeId, Unordered, KindForm, 2>, FixedRelationSet<EdgeId, Ordered, MemberCounts, 3>,
    FixedRelationSet<StereoLigand, Unordered, KindForm, 2>, VarRelationSet<NodeId, Unordered, MemberCounts>,
    VarRelationSet<StereoLigand, Ordered, KindForm>, VarRelationSet<EdgeId, Unordered, KindForm>,
    FixedVarBirelationSet<NodeId, Ordered, 1, NodeId, Unordered, KindForm>,
    FixedVarBirelationSet<EdgeId, Ordered, 1, StereoLigand, Ordered, MemberCounts>,
    FixedVarBirelationSet<NodeId, Unordered, 2, EdgeId, Unordered, KindForm>>;
TYPED_TEST_SUITE(RelationSetProperties, SetTypes);

// Lookup by participants and by node or edge agree with brute force over the
// entries; entries round-trip; empty compaction, identity remapping and gluing
// a set onto itself change nothing.
TYPED_TEST(RelationSetProperties, AgreeWithBruteForce) {
  using S = TypeParam;
  using A = Kind<S>;
  std::mt19937 rng(1234);
  for (int round = 0; round < 150; ++round) {
    std::vector<typename S::Entry> entries;
    for (int i = 0, k = static_cast<int>(rng() % 9); i < k; ++i) entries.push_back(A::entry(rng, i));
    const S s = S::new_(entries);
    ASSERT_EQ(s.len(), entries.size());

    // Relation r keeps the multiset of entry r; lookups return the lowest id
    // with that multiset, whatever order the query is given in.
    for (std::size_t r = 0; r < entries.size(); ++r) {
      const RelationId id = RelationId::from_index(r);
      auto q = A::stored(s, id);
      std::size_t lowest = 0;
      while (A::key(entries[lowest]) != A::key(entries[r])) ++lowest;
      if constexpr (requires { q.first; })
        std::shuffle(q.second.begin(), q.second.end(), rng);
      else
        std::shuffle(q.begin(), q.end(), rng);
      ASSERT_EQ(A::key(typename S::Entry(s.entry(id))), A::key(entries[r]));
      ASSERT_EQ(A::find(s, q), RelationId::from_index(lowest)) << vesk::debug(s);
    }

    // The incidence lists exactly the relations touching each node and edge.
    std::vector<std::set<NodeId>> nodes(entries.size());
    std::vector<std::set<EdgeId>> edges(entries.size());
    for (std::size_t r = 0; r < entries.size(); ++r) touch_key(A::key(entries[r]), nodes[r], edges[r]);
    for (std::uint32_t x = 0; x < 7; ++x) {
      std::vector<RelationId> at_node;
      std::vector<RelationId> at_edge;
      for (std::size_t r = 0; r < entries.size(); ++r) {
        if (nodes[r].contains(NodeId(x))) at_node.push_back(RelationId::from_index(r));
        if (edges[r].contains(EdgeId(x))) at_edge.push_back(RelationId::from_index(r));
      }
      const auto n = s.incidence().incident(NodeId(x));
      const auto e = s.incidence().incident_edge(EdgeId(x));
      EXPECT_EQ(std::vector<RelationId>(n.begin(), n.end()), at_node);
      EXPECT_EQ(std::vector<RelationId>(e.begin(), e.end()), at_edge);
      EXPECT_EQ(s.incidence().has_incident(NodeId(x)), !at_node.empty());
    }

    EXPECT_EQ(S::new_(S(s).into_entries()), s);
    EXPECT_EQ(s.compact(Compaction{}), s);
    const Remapping identity{graph_test::ids<NodeId>({0, 1, 2, 3, 4, 5}), graph_test::ids<EdgeId>({0, 1, 2, 3, 4, 5})};
    EXPECT_EQ(s.remap(identity), s);

    // Glued onto itself along equal participants: nothing is added, and each
    // relation lands on the lowest relation with its participants.
    std::vector<RelationId> lowest_images;
    bool repeats = false;
    for (std::size_t r = 0; r < entries.size(); ++r) {
      std::size_t lowest = 0;
      while (A::key(entries[lowest]) != A::key(entries[r])) ++lowest;
      repeats = repeats || lowest != r;
      lowest_images.push_back(RelationId::from_index(lowest));
    }
    if (repeats) continue;  // two relations would land on one: refused (tested elsewhere)
    const auto same = [](const typename S::Form& a, const typename S::Form& b) {
      return a == b ? std::optional(a) : std::nullopt;
    };
    const auto p = s.pushout(s, same);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->set, s);
    EXPECT_EQ(p->left, p->right);
  }
}

// A participant that touches no node or edge is indexed nowhere, and lookups
// take their candidates from the index only: a query that starts with one
// finds nothing, even where a relation holds exactly those participants. A
// birelation query falls back to its variable part only when the fixed part is
// empty.
TEST(RelationSetLookup, AParticipantTouchingNothingGivesNoCandidates) {
  using TagPairs = FixedRelationSet<Tag, Unordered, KindForm, 2>;
  const TagPairs pairs = TagPairs::new_({{{Tag{1}, Tag{2}}, KindForm{}}});
  EXPECT_TRUE(pairs.incidence().node_keys().empty());
  EXPECT_TRUE(pairs.incidence().edge_keys().empty());
  EXPECT_EQ(pairs.find_by_participants(std::vector<Tag>{Tag{1}, Tag{2}}), std::nullopt);

  using TagRuns = VarRelationSet<Tag, Unordered, KindForm>;
  const TagRuns runs = TagRuns::new_({{{Tag{3}}, KindForm{}}, {{}, KindForm{}}});
  EXPECT_EQ(runs.find_by_participants(std::vector<Tag>{Tag{3}}), std::nullopt);
  EXPECT_EQ(runs.find_by_participants(std::vector<Tag>{}), RelationId(1));

  using Mixed = FixedVarBirelationSet<NodeId, Ordered, 1, Tag, Unordered, KindForm>;
  const Mixed mixed = Mixed::new_({{{NodeId(4)}, {Tag{2}, Tag{1}}, KindForm{}}});
  EXPECT_EQ(mixed.find_by_participants(std::vector<NodeId>{NodeId(4)}, std::vector<Tag>{Tag{1}, Tag{2}}),
            RelationId(0));
  using TagSites = FixedVarBirelationSet<Tag, Ordered, 1, NodeId, Unordered, KindForm>;
  const TagSites sites = TagSites::new_({{{Tag{0}}, {NodeId(5)}, KindForm{}}});
  EXPECT_EQ(sites.find_by_participants(std::vector<Tag>{Tag{0}}, std::vector<NodeId>{NodeId(5)}), std::nullopt);
}

}  // namespace
