/*
 * Checks that permutation groups of degree up to 6 hold the expected elements in ascending order,
 * and that a coset space built from a parent P and a subgroup R numbers its cosets as the chosen
 * scheme asks. The group factories feed CosetSpace::new_, and its lookups index and reindex are
 * then compared with fixed numbers and with a direct computation. A coset here is the set of
 * r.compose(g) for r in R, which makes reindex(k, g) independent of the representative used for k.
 * Bad arguments stop the call, and the stop text is compared word for word.
 */
#include "vesk/chem/group.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vesk_test/stop.hpp"

using vesk_test::stop_message;

namespace {

using vesk::chem::coset_rep;
using vesk::chem::CosetSpace;
using vesk::chem::Decomposition;
using vesk::chem::Permutation;
using vesk::chem::PermutationGroup;

// from_image stops on an invalid list, so a mistyped literal fails the test instead of passing as
// another value.
Permutation P(std::initializer_list<std::size_t> image) { return Permutation::from_image(image); }

TEST(PermutationGroup, Constructors) {
  const auto s4 = PermutationGroup::symmetric(4);
  EXPECT_EQ(s4.order(), 24u);
  EXPECT_EQ(s4.elements.front(), P({0, 1, 2, 3}));
  EXPECT_EQ(s4.elements.back(), P({3, 2, 1, 0}));
  EXPECT_TRUE(std::ranges::is_sorted(s4.elements));
  EXPECT_EQ(PermutationGroup::alternating(4).order(), 12u);
  // Degrees 0 and 1 still give a group of one element, the identity. For the alternating group
  // this is an edge case, because n!/2 is not a whole number there.
  EXPECT_EQ(PermutationGroup::symmetric(0).elements, std::vector<Permutation>{Permutation::identity(0)});
  EXPECT_EQ(PermutationGroup::alternating(1).elements, std::vector<Permutation>{Permutation::identity(1)});
  EXPECT_EQ(PermutationGroup::alternating(0).elements, std::vector<Permutation>{Permutation::identity(0)});
  EXPECT_EQ(PermutationGroup::symmetric(6).order(), 720u);
  EXPECT_EQ(PermutationGroup::alternating(6).order(), 360u);

  EXPECT_EQ(PermutationGroup::dihedral(4).elements,
            (std::vector<Permutation>{P({0, 1, 2, 3}), P({0, 3, 2, 1}), P({1, 0, 3, 2}), P({1, 2, 3, 0}),
                                      P({2, 1, 0, 3}), P({2, 3, 0, 1}), P({3, 0, 1, 2}), P({3, 2, 1, 0})}));
  // In degree 2 the reflection i -> (n - i) % n is the identity, so only 2 elements remain and not
  // 2n = 4. In degree 1 the rotation is the identity as well.
  EXPECT_EQ(PermutationGroup::dihedral(2), PermutationGroup::symmetric(2));
  EXPECT_EQ(PermutationGroup::dihedral(1), PermutationGroup::symmetric(1));
  EXPECT_EQ(PermutationGroup::cyclic(5).order(), 5u);
  EXPECT_EQ(PermutationGroup::dihedral(6).order(), 12u);
  EXPECT_EQ(PermutationGroup::cyclic(1).elements, std::vector<Permutation>{Permutation::identity(1)});
  EXPECT_EQ(PermutationGroup::rotation(4), (std::vector<std::size_t>{1, 2, 3, 0}));
  EXPECT_EQ(PermutationGroup::reflection(4), (std::vector<std::size_t>{0, 3, 2, 1}));
}

TEST(PermutationGroup, Stops) {
  EXPECT_EQ(stop_message([] { (void)PermutationGroup::cyclic(0); }), "cyclic group degree must be positive");
  EXPECT_EQ(stop_message([] { (void)PermutationGroup::dihedral(0); }), "dihedral group degree must be positive");
  EXPECT_EQ(stop_message([] { (void)PermutationGroup::symmetric(7); }), "assertion failed: degree <= MAX_DEGREE");
  EXPECT_EQ(stop_message([] { (void)PermutationGroup::alternating(7); }), "assertion failed: degree <= MAX_DEGREE");
  EXPECT_EQ(stop_message([] { (void)PermutationGroup::cyclic(7); }), "assertion failed: degree <= MAX_DEGREE");
  EXPECT_EQ(stop_message([] {
              (void)PermutationGroup::generate(3, {P({1, 0})});
            }),
            "generator degree must equal group degree");
  EXPECT_EQ(stop_message([] { (void)PermutationGroup::generate(7, {}); }), "assertion failed: degree <= MAX_DEGREE");
}

TEST(PermutationGroup, GenerateIsClosedAndContains) {
  // The first generator turns 1, 2, 3, 4 and fixes 0 and 5; the second turns 0, 1, 2 and 3, 4, 5.
  // Both keep {0, 5}, {1, 3} and {2, 4} as pairs, so the result stays at 24 elements, far below
  // 720.
  const auto g = PermutationGroup::generate(6, {P({0, 2, 3, 4, 1, 5}), P({1, 2, 0, 4, 5, 3})});
  EXPECT_EQ(g.order(), 24u);
  for (const auto& a : g.elements)
    for (const auto& b : g.elements) ASSERT_TRUE(g.contains(a.compose(b)));
  const auto d4 = PermutationGroup::dihedral(4);
  // Membership depends on the degree too: an identity of another degree is not an element.
  EXPECT_FALSE(d4.contains(Permutation::identity(3)));
  EXPECT_TRUE(d4.contains(Permutation::identity(4)));
  EXPECT_FALSE(d4.contains(P({0, 2, 1, 3})));
  EXPECT_EQ(PermutationGroup::generate(3, {}).elements, std::vector<Permutation>{Permutation::identity(3)});
}

TEST(CosetSpace, SquarePlanarScheme) {
  const auto space = CosetSpace::new_(PermutationGroup::symmetric(4), PermutationGroup::dihedral(4),
                                      Decomposition::SquarePlanar, Permutation::identity(4));
  // 24 elements of the parent divided by 8 of the subgroup give 3 cosets, numbered 0 to 2.
  EXPECT_EQ(space.coset_count(), 3u);
  EXPECT_EQ(space.degree(), 4u);
  EXPECT_EQ(space.index(P({0, 2, 1, 3})), 1u);
  EXPECT_EQ(space.index(P({0, 1, 3, 2})), 2u);
  EXPECT_EQ(space.index(P({1, 3, 0, 2})), 1u);
  EXPECT_EQ(space.index(Permutation::identity(3)), std::nullopt);
  // The stored representative need not be the least element of its coset.
  EXPECT_EQ(space.representatives()[1], P({1, 3, 0, 2}));
  // Composing {1, 0, 3, 2} from the dihedral group with {1, 3, 0, 2} gives {0, 2, 1, 3}, the least
  // member of that coset, so both share number 1.
  EXPECT_EQ(coset_rep(space.subgroup(), space.representatives()[1]), P({0, 2, 1, 3}));
  // Number 3 is one past the last coset, so no permutation can give it a result.
  for (std::size_t r = 0; r < 24; ++r) EXPECT_EQ(space.reindex(3, Permutation::unrank(4, r)), std::nullopt);
  EXPECT_EQ(space.reindex(0, Permutation::identity(3)), std::nullopt);
  // The involution is the identity, which sends each coset to itself, so there is no mirror
  // partner.
  EXPECT_FALSE(space.is_chiral());
}

TEST(CosetSpace, GenericScheme) {
  const auto chiral = CosetSpace::new_(PermutationGroup::symmetric(4), PermutationGroup::alternating(4),
                                       Decomposition::Generic, P({1, 0, 2, 3}));
  // The generic scheme uses least members as representatives, here the least even and the least
  // odd permutation. The involution {1, 0, 2, 3} is odd and therefore exchanges the two cosets.
  EXPECT_EQ(chiral.representatives(), (std::vector<Permutation>{P({0, 1, 2, 3}), P({0, 1, 3, 2})}));
  EXPECT_TRUE(chiral.is_chiral());
  const auto achiral = CosetSpace::new_(PermutationGroup::symmetric(4), PermutationGroup::alternating(4),
                                        Decomposition::Generic, Permutation::identity(4));
  EXPECT_FALSE(achiral.is_chiral());
  // A parent smaller than the symmetric group: index is none outside P.
  const auto sub = CosetSpace::new_(PermutationGroup::dihedral(4), PermutationGroup::cyclic(4), Decomposition::Generic,
                                    Permutation::identity(4));
  EXPECT_EQ(sub.coset_count(), 2u);
  EXPECT_EQ(sub.index(P({0, 2, 1, 3})), std::nullopt);
  EXPECT_EQ(sub.reindex(0, P({0, 2, 1, 3})), std::nullopt);
  // The reflection is in the dihedral parent but not among the four rotations, so it falls in the
  // second coset.
  EXPECT_EQ(sub.index(P({0, 3, 2, 1})), 1u);
}

// index() is looked up from a table built at construction: check it against
// the direct definition (least coset element looked up in the numbering) for
// every permutation, and reindex against its definition.
TEST(CosetSpace, IndexAgreesWithDefinition) {
  // p is the parent, r the subgroup and scheme the numbering; the three cases have 120/6 = 20,
  // 720/6 = 120 and 60/5 = 12 cosets.
  struct Case {
    PermutationGroup p, r;
    Decomposition scheme;
  };
  std::vector<Case> cases;
  cases.push_back({PermutationGroup::symmetric(5),
                   PermutationGroup::generate(5, {P({0, 2, 3, 1, 4}), P({4, 3, 2, 1, 0})}),
                   Decomposition::TrigonalBipyramidal});
  cases.push_back({PermutationGroup::symmetric(6), PermutationGroup::cyclic(6), Decomposition::Generic});
  cases.push_back({PermutationGroup::alternating(5), PermutationGroup::cyclic(5), Decomposition::Generic});
  for (auto& c : cases) {
    const std::size_t d = c.p.degree;
    const auto space = CosetSpace::new_(c.p, c.r, c.scheme, Permutation::identity(d));
    EXPECT_EQ(space.coset_count(), c.p.order() / c.r.order());
    // Ranks run over the whole symmetric group, so the alternating parent also meets 60 odd
    // permutations that must have no index.
    for (std::size_t rank = 0; rank < vesk::chem::detail::kFactorials[d]; ++rank) {
      const auto g = Permutation::unrank(d, rank);
      // If g lies outside P, its whole coset does too, because R is inside P. The least member is
      // then absent from the numbering and the lookup ends at end().
      const auto it = space.numbering().find(coset_rep(c.r, g));
      const std::optional<std::uint32_t> want =
          it == space.numbering().end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
      ASSERT_EQ(space.index(g), want);
      ASSERT_EQ(want.has_value(), c.p.contains(g));
      // A step of 7 samples the coset numbers to limit the work: 20 cosets are tried at 0, 7 and
      // 14.
      for (std::uint32_t k = 0; k < space.coset_count(); k += 7) {
        const auto expect = c.p.contains(g) ? space.index(space.representatives()[k].compose(g)) : std::nullopt;
        ASSERT_EQ(space.reindex(k, g), expect);
      }
    }
  }
}

TEST(CosetSpace, BuildStops) {
  EXPECT_EQ(stop_message([] {
              (void)CosetSpace::new_(PermutationGroup::dihedral(4), PermutationGroup::symmetric(4),
                                     Decomposition::Generic, Permutation::identity(4));
            }),
            "coset group R is not a subgroup of the parent P");
  // The three square-planar rows cannot cover the six cosets of the cyclic group.
  EXPECT_EQ(stop_message([] {
              (void)CosetSpace::new_(PermutationGroup::symmetric(4), PermutationGroup::cyclic(4),
                                     Decomposition::SquarePlanar, Permutation::identity(4));
            }),
            "assertion `left == right` failed: decomposition does not cover every coset\n  left: 3\n right: 6");
  // Rows 0 and 2 of the square-planar table lie in one coset of the alternating group.
  EXPECT_EQ(stop_message([] {
              (void)CosetSpace::new_(PermutationGroup::symmetric(4), PermutationGroup::alternating(4),
                                     Decomposition::SquarePlanar, Permutation::identity(4));
            }),
            "decomposition assigns one coset two numbers");
  // An involution outside P is stored unchecked and stops is_chiral.
  const auto space = CosetSpace::new_(PermutationGroup::dihedral(4), PermutationGroup::cyclic(4),
                                      Decomposition::Generic, P({0, 2, 1, 3}));
  // Composing a member of P with an element outside P leaves P, so the mirror lookup has no result
  // where is_chiral needs one.
  EXPECT_EQ(stop_message([&] { (void)space.is_chiral(); }), "0..count is in range");
}

}  // namespace
