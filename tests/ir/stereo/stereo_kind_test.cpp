// Stereo kinds: the kind table, involutions, the classification of ligand
// permutations, and the tabulated coset action against the registry's spaces.

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "stereo/stereo_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace stereo_test;
using vesk::debug;
using vesk::ir::CanonicalPermutation;
using vesk::ir::Stereogenicity;
using vesk::ir::Topicity;

// Checks each stereo kind against fixed expectations and against the coset space it is built on. A
// ligand permutation is looked up in the kind's table and sorted by its effect on the cosets: no
// value if it moves none, Mirror or Swap if it acts like the kind's own exchange, and otherwise
// Apply with the permutation itself. The worked tables come first, followed by a run over all
// permutations of several degrees in which the same classification is derived directly from the
// space. The last tests cover sharing of a table between threads and the names and order of two
// small enumerations.
const std::optional<CanonicalPermutation> kIdentity = std::nullopt;
const CanonicalPermutation kSwap{CanonicalPermutation::Swap{}};
const CanonicalPermutation kMirror{CanonicalPermutation::Mirror{}};
CanonicalPermutation Apply(const Permutation& p) { return {CanonicalPermutation::Apply{p}}; }

TEST(StereoKind, Table) {
  struct Row {
    StereoKind kind;
    const char* name;
    std::size_t degree;
    std::size_t cosets;
    bool chiral;
    Permutation involution;
  };
  // Rows must stay in index order, because the loop compares each kind's index with its position
  // in this array.
  const Row rows[] = {
      {StereoKind::Tetrahedral, "Tetrahedral", 4, 2, true, P({1, 0, 2, 3})},
      {StereoKind::CisTrans, "CisTrans", 4, 2, false, P({1, 0, 2, 3})},
      {StereoKind::Axial, "Axial", 4, 2, true, P({1, 0, 2, 3})},
      {StereoKind::SquarePlanar, "SquarePlanar", 4, 3, false, P({2, 1, 0, 3})},
      {StereoKind::TrigonalBipyramidal, "TrigonalBipyramidal", 5, 20, true, P({4, 1, 2, 3, 0})},
      {StereoKind::Octahedral, "Octahedral", 6, 30, true, P({5, 1, 2, 3, 4, 0})},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(r.kind.index(), i);
    EXPECT_EQ(StereoKind::from_index(i), r.kind);
    EXPECT_EQ(debug(r.kind), r.name);
    EXPECT_EQ(r.kind.degree(), r.degree) << r.name;
    EXPECT_EQ(r.kind.table().coset_count(), r.cosets) << r.name;
    EXPECT_EQ(r.kind.is_chiral_class(), r.chiral) << r.name;
    EXPECT_EQ(r.kind.involution(), r.involution) << r.name;
    // In a chiral class the kind's exchange and the space's mirror are one permutation. That is
    // why such kinds report Mirror and never Swap.
    if (r.chiral) {
      EXPECT_EQ(r.kind.involution(), r.kind.space().involution()) << r.name;
    }
    // Compares addresses: the kind must refer to the very space held by the registry, not to an
    // equal copy.
    EXPECT_EQ(&r.kind.space(), &vesk::chem::ClassKey::from_stereo_kind_index(i).space());
    EXPECT_EQ(vesk::structural_hash(r.kind), vesk::structural_hash(StereoKind(r.kind)));
  }
  // The six kinds use indices 0 to 5, so 6 is the first that must be refused.
  EXPECT_EQ(StereoKind::from_index(6), std::nullopt);
  EXPECT_LT(StereoKind(StereoKind::Tetrahedral), StereoKind(StereoKind::Octahedral));
}

TEST(StereoKind, CanonicalizePermutationExamples) {
  struct Case {
    StereoKind kind;
    Permutation p;
    std::optional<CanonicalPermutation> expected;
  };
  // What counts is the effect on cosets, not the permutation itself: for CisTrans both {1, 0, 2,
  // 3} and {0, 1, 3, 2} exchange the two cosets and become Swap. A permutation of the wrong
  // degree, such as four ligands for Octahedral, is not an error and comes back unchanged inside
  // Apply.
  const Case cases[] = {
      {StereoKind::Tetrahedral, P({1, 0, 2, 3}), kMirror},
      {StereoKind::Tetrahedral, P({1, 2, 0, 3}), kIdentity},
      {StereoKind::Tetrahedral, P({0, 1, 2, 3}), kIdentity},
      {StereoKind::CisTrans, P({1, 0, 2, 3}), kSwap},
      {StereoKind::CisTrans, P({0, 1, 3, 2}), kSwap},
      {StereoKind::CisTrans, P({2, 3, 0, 1}), kIdentity},
      // Outside the cis/trans parent group: no coset image at all.
      {StereoKind::CisTrans, P({1, 2, 0, 3}), Apply(P({1, 2, 0, 3}))},
      {StereoKind::Axial, P({0, 1, 3, 2}), kMirror},
      {StereoKind::SquarePlanar, P({2, 1, 0, 3}), kSwap},
      // The kernel of the action on the three cosets is the Klein group.
      {StereoKind::SquarePlanar, P({1, 0, 3, 2}), kIdentity},
      {StereoKind::SquarePlanar, P({2, 3, 0, 1}), kIdentity},
      {StereoKind::SquarePlanar, P({1, 2, 0, 3}), Apply(P({1, 2, 0, 3}))},
      {StereoKind::TrigonalBipyramidal, P({4, 1, 2, 3, 0}), kMirror},
      {StereoKind::Octahedral, P({5, 1, 2, 3, 4, 0}), kMirror},
      {StereoKind::Octahedral, P({1, 0, 2, 3}), Apply(P({1, 0, 2, 3}))},
      {StereoKind::Octahedral, P({1, 0, 2, 3, 4, 5}), Apply(P({1, 0, 2, 3, 4, 5}))},
      {StereoKind::Tetrahedral, P({1, 0, 2, 3, 4}), Apply(P({1, 0, 2, 3, 4}))},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.kind.canonicalize_permutation(c.p), c.expected) << debug(c.kind) << " " << debug(c.p);
  for (StereoKind k : kAllKinds) EXPECT_EQ(k.canonicalize_permutation(Permutation::identity(k.degree())), kIdentity);
  EXPECT_EQ(debug(kSwap), "Swap");
  // Debug text shows all six image slots; those beyond the degree hold their own index.
  EXPECT_EQ(debug(Apply(P({1, 0}))), "Apply(Permutation { image: [1, 0, 2, 3, 4, 5], degree: 2 })");
}

// Every permutation of degrees 3 to 6 against every kind: the tabulated rows
// agree with CosetSpace::reindex, and the classification with its definition
// by acting alike, evaluated here straight on the space.
TEST(StereoKind, TablesAgreeWithTheRegistry) {
  for (StereoKind kind : kAllKinds) {
    const auto& space = kind.space();
    const auto& table = kind.table();
    const auto count = static_cast<std::uint32_t>(space.coset_count());
    // Compares optionals, so a permutation without a coset image differs from the identity, which
    // has one. It therefore matches none of the reference actions and ends up as Apply.
    auto acts_alike = [&](const Permutation& a, const Permutation& b) {
      for (std::uint32_t i = 0; i < count; ++i)
        if (space.reindex(i, a) != space.reindex(i, b)) return false;
      return true;
    };
    const Permutation mirror = space.involution();
    const Permutation involution = kind.involution();
    // Covers degrees other than the kind's own on purpose, so the handling of a wrong degree is
    // compared as well.
    for (std::size_t d = 3; d <= 6; ++d) {
      const std::size_t n = vesk::chem::detail::kFactorials[d];
      for (std::size_t r = 0; r < n; ++r) {
        const Permutation g = Permutation::unrank(d, r);
        // Runs one past the last coset, so table and space must also agree that this index has no
        // image. For two cosets, k takes the values 0, 1 and 2.
        for (std::uint32_t k = 0; k <= count; ++k)
          ASSERT_EQ(table.reindex(k, g), space.reindex(k, g)) << debug(kind) << " " << debug(g) << " " << k;
        // Coset 0 is enough to decide this: a permutation either has images for the cosets or has
        // none, and an empty row records the second case.
        ASSERT_EQ(table.row(g).empty(), !space.reindex(0, g).has_value());
        std::optional<CanonicalPermutation> expected;
        // The order of the tests matters. In a chiral class mirror and involution act alike, so
        // testing the mirror first yields Mirror; the is_chiral condition leaves the other kinds
        // to be reported as Swap.
        if (acts_alike(g, Permutation::identity(kind.degree())))
          expected = std::nullopt;
        else if (space.is_chiral() && acts_alike(g, mirror))
          expected = kMirror;
        else if (acts_alike(g, involution))
          expected = kSwap;
        else
          expected = Apply(g);
        ASSERT_EQ(kind.canonicalize_permutation(g), expected) << debug(kind) << " " << debug(g);
      }
    }
  }
}

TEST(StereoKind, ClassificationConsequences) {
  // Tetrahedral and Axial know only the identity and the mirror, CisTrans only
  // the identity and the swap; Apply arises inside the parent group only for
  // the three larger spaces.
  for (StereoKind kind : kAllKinds) {
    std::size_t applies = 0;
    const std::size_t n = vesk::chem::detail::kFactorials[kind.degree()];
    for (std::size_t r = 0; r < n; ++r) {
      const Permutation g = Permutation::unrank(kind.degree(), r);
      // Permutations outside the parent group are also classified as Apply. Counting them would
      // give CisTrans a non-zero total and break the expectation below.
      if (kind.table().row(g).empty()) continue;
      const auto c = kind.canonicalize_permutation(g);
      // No value means the identity, so c is tested before its variant is read.
      if (c && std::holds_alternative<CanonicalPermutation::Apply>(c->value)) ++applies;
      if (kind.value() == StereoKind::Tetrahedral) {
        // Odd when the cycle lengths minus one sum to an odd number.
        std::size_t transpositions = 0;
        // A cycle of length m equals m - 1 exchanges. {1, 2, 0, 3} has one 3-cycle, giving 2, so
        // it is even and acts as the identity; {1, 0, 2, 3} gives 1, so it is odd and acts as the
        // mirror.
        for (const auto& cycle : g.cycles()) transpositions += cycle.size() - 1;
        const bool odd = transpositions % 2 == 1;
        EXPECT_EQ(c, odd ? std::optional(kMirror) : kIdentity) << debug(g);
      }
    }
    const bool larger = kind.value() == StereoKind::SquarePlanar || kind.value() == StereoKind::TrigonalBipyramidal ||
                        kind.value() == StereoKind::Octahedral;
    // Checks both directions: the larger spaces must produce at least one Apply, and the two-coset
    // kinds must produce none.
    EXPECT_EQ(applies > 0, larger) << debug(kind);
  }
}

TEST(StereoKind, ConcurrentFirstUseSeesOneTable) {
  // The vector is sized before the threads start and each thread writes only its own slot, so the
  // writes need no lock. The slots are read only after all threads have been joined.
  std::vector<const vesk::ir::StereoKindTable*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&seen, t] { seen[t] = &StereoKind(StereoKind::TrigonalBipyramidal).table(); });
  for (auto& th : threads) th.join();
  // Equal addresses show that all threads were given the same table object, not separate tables
  // with equal contents.
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(StereoKind, StereogenicityAndTopicity) {
  EXPECT_EQ(debug(Stereogenicity::Symmetric), "Symmetric");
  EXPECT_EQ(debug(Stereogenicity::Prochiral), "Prochiral");
  EXPECT_EQ(debug(Stereogenicity::Stereogenic), "Stereogenic");
  EXPECT_EQ(debug(Topicity::Homotopic), "Homotopic");
  EXPECT_EQ(debug(Topicity::Enantiotopic), "Enantiotopic");
  EXPECT_EQ(debug(Topicity::Diastereotopic), "Diastereotopic");
  // The declared order of the enumerators carries meaning, so reordering them would change
  // comparisons even if the names stayed the same.
  EXPECT_LT(Stereogenicity::Symmetric, Stereogenicity::Prochiral);
  EXPECT_LT(Stereogenicity::Prochiral, Stereogenicity::Stereogenic);
  EXPECT_LT(Topicity::Homotopic, Topicity::Enantiotopic);
  EXPECT_LT(Topicity::Enantiotopic, Topicity::Diastereotopic);
  EXPECT_NE(vesk::structural_hash(Topicity::Homotopic), vesk::structural_hash(Topicity::Enantiotopic));
}

}  // namespace
