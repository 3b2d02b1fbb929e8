/*
 * Checks StereoLigand as a value and as a relation participant: its order, debug text and hash,
 * and how it is indexed, remapped and compacted. The participant operations act on the atom id as
 * a node id and carry the kind along unchanged, so one test runs the same cases for three kinds.
 * They are called without a namespace and found through their arguments.
 */
#include "vesk/graph/stereo_ligand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support.hpp"

namespace {

using graph_test::ids;
using graph_test::stop_message;
using vesk::AtomId;
using vesk::NodeId;
using vesk::graph::Compaction;
using vesk::graph::IncidenceKey;
using vesk::graph::Remapping;
using vesk::graph::StereoLigand;
using vesk::graph::StereoLigandKind;

constexpr auto A = StereoLigandKind::Atom;
constexpr auto H = StereoLigandKind::ImplicitHydrogen;
constexpr auto LP = StereoLigandKind::LonePair;

StereoLigand L(std::uint32_t atom, StereoLigandKind kind) { return {AtomId(atom), kind}; }

TEST(StereoLigand, OrderedByAtomThenKind) {
  std::vector<StereoLigand> v = {L(2, A), L(1, LP), L(1, A), L(1, H), L(0, LP)};
  std::ranges::sort(v);
  EXPECT_EQ(v, (std::vector<StereoLigand>{L(0, LP), L(1, A), L(1, H), L(1, LP), L(2, A)}));
  EXPECT_EQ(L(3, H), L(3, H));
  EXPECT_NE(L(3, H), L(3, LP));
}

TEST(StereoLigand, DebugForm) {
  EXPECT_EQ(vesk::debug(L(3, A)), "StereoLigand { atom_id: AtomId(3), kind: Atom }");
  EXPECT_EQ(vesk::debug(L(0, H)), "StereoLigand { atom_id: AtomId(0), kind: ImplicitHydrogen }");
  EXPECT_EQ(vesk::debug(LP), "LonePair");
}

TEST(StereoLigand, HashAgreesWithEquality) {
  EXPECT_EQ(vesk::structural_hash(L(3, H)), vesk::structural_hash(L(3, H)));
  // Unequal values may share a hash in general; these pairs show that both the kind and the atom
  // enter it.
  EXPECT_NE(vesk::structural_hash(L(3, H)), vesk::structural_hash(L(3, LP)));
  EXPECT_NE(vesk::structural_hash(L(3, H)), vesk::structural_hash(L(4, H)));
}

TEST(StereoLigand, ParticipantOperations) {
  for (const auto kind : {A, H, LP}) {
    EXPECT_EQ(incidence_key(L(4, kind)), (IncidenceKey{NodeId(4), std::nullopt}));
    // The list is indexed by old id, so 1 becomes 0, and 3 lies past its end.
    const Remapping m{ids<NodeId>({2, 0, 1}), {}};
    EXPECT_EQ(remap(L(1, kind), m), L(0, kind));
    EXPECT_EQ(stop_message([&] { (void)remap(L(3, kind), m); }), "node id outside remapping source range");
    // With node 1 removed, a ligand on it vanishes, 2 becomes 1 and 0 stays. uncompact goes the
    // other way, from 1 back to 2.
    const Compaction c = Compaction::new_(ids<NodeId>({1}), {});
    EXPECT_EQ(compact(L(1, kind), c), std::nullopt);
    EXPECT_EQ(compact(L(2, kind), c), L(1, kind));
    EXPECT_EQ(compact(L(0, kind), c), L(0, kind));
    EXPECT_EQ(uncompact(L(1, kind), c), L(2, kind));
  }
}

}  // namespace
