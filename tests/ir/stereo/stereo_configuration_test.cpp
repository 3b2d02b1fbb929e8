// Stereo configuration forms and their updates; the tetrahedral and cis/trans
// flags.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "stereo/stereo_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace stereo_test;
using namespace vesk::ir;
using vesk::debug;

using Form = StereoConfigurationForm;
using Update = StereoConfigurationUpdate;

// Compile-time checks: a form that loses one of the operations these concepts require stops the
// build before any test runs.
static_assert(Lattice<Form> && Normalize<Form> && Equiv<Form>);
static_assert(Lattice<TetrahedralStereoForm> && Normalize<TetrahedralStereoForm> && Equiv<TetrahedralStereoForm>);
static_assert(Lattice<CisTransStereoForm> && Normalize<CisTransStereoForm> && Equiv<CisTransStereoForm>);

const StereoKind Th = StereoKind::Tetrahedral;
const StereoKind Sp = StereoKind::SquarePlanar;
const StereoKind Oh = StereoKind::Octahedral;

Form FU() { return Form::undetermined(); }
// Building a form does not check the coset against the kind. An index outside the kind's range,
// such as 2 or 5 for tetrahedral, is caught later by normalize or apply.
Form K(StereoKind kind, StereoCoset c) { return Form::kinded(kind, std::move(c)); }
const std::optional<Form> no_form = std::nullopt;

TEST(StereoConfiguration, Lattice) {
  EXPECT_EQ(join(FU(), K(Th, CLit(0))), FU());
  // Forms of different kinds share no coset numbering, so their join gives up the kind as well.
  // With equal kinds only the coset widens: 0 and 1 become the set {0, 1}, and an open term with a
  // literal becomes any coset of that kind.
  EXPECT_EQ(join(K(Th, CLit(0)), K(Oh, CLit(0))), FU());
  EXPECT_EQ(join(K(Th, CLit(0)), K(Th, CLit(1))), K(Th, CSet({0, 1})));
  EXPECT_EQ(join(K(Th, CTerm(TVar())), K(Th, CLit(1))), K(Th, CU()));
  EXPECT_EQ(join(K(Th, CSet({})), K(Th, CLit(1))), FU());

  // Undetermined is neutral for meet only up to normalization: the set {1} comes back as the
  // literal 1.
  EXPECT_EQ(meet(FU(), K(Th, CSet({1}))), K(Th, CLit(1)));
  EXPECT_EQ(meet(K(Th, CSet({1})), FU()), K(Th, CLit(1)));
  EXPECT_EQ(meet(FU(), FU()), FU());
  EXPECT_EQ(meet(K(Th, CLit(0)), K(Oh, CLit(0))), no_form);
  // An empty set admits no coset, so even a meet with Undetermined has no result.
  EXPECT_EQ(meet(FU(), K(Th, CSet({}))), no_form);
  // The mirror of tetrahedral coset 0 is 1, which lies in {0, 1}, so the meet is the literal 1.
  EXPECT_EQ(meet(K(Th, CSet({0, 1})), K(Th, CTerm(TMirror(TLit(0))))), K(Th, CLit(1)));
  EXPECT_FALSE(is_compatible(K(Th, CLit(0)), K(Th, CLit(1))));
  EXPECT_TRUE(is_compatible(K(Th, CU()), K(Th, CLit(1))));

  EXPECT_TRUE(matches(FU(), FU()));
  EXPECT_TRUE(matches(FU(), K(Th, CLit(0))));
  // The pattern is the first argument, and matching is not symmetric: an undetermined target could
  // be of another kind, so a tetrahedral pattern does not cover it.
  EXPECT_FALSE(matches(K(Th, CU()), FU()));
  EXPECT_TRUE(matches(K(Th, CU()), K(Th, CLit(1))));
  EXPECT_FALSE(matches(K(Th, CU()), K(Oh, CLit(1))));
  // A target that admits no coset is matched by nothing here, not even by the undetermined
  // pattern.
  EXPECT_FALSE(matches(FU(), K(Th, CSet({}))));

  EXPECT_FALSE(is_undetermined(K(Th, CU())));
  EXPECT_TRUE(is_undetermined(FU()));
  // Groundness looks at the form as written. The set {1} is equivalent to the literal 1 but is not
  // ground until normalized.
  EXPECT_FALSE(is_ground(K(Th, CSet({1}))));
  EXPECT_TRUE(is_ground(K(Th, CLit(1))));
  EXPECT_FALSE(is_ground(FU()));
}

TEST(StereoConfiguration, NormalizeAndEquiv) {
  EXPECT_EQ(normalize(K(Th, CTerm(TSwap(TLit(0))))), K(Th, CLit(1)));
  // Tetrahedral cosets are 0 and 1, so the index 2 has no normal form and the result is empty.
  EXPECT_FALSE(normalize(K(Th, CTerm(TLit(2)))).has_value());
  // The form is held in a named variable because the normalized result borrows it; a temporary
  // would be gone by the time a borrowed result were used later.
  const Form u = FU();
  EXPECT_TRUE(normalized(u)->is_borrowed());
  const Form lit = K(Th, CLit(0));
  // A kinded form comes back owned although it was already normal, so an owned result does not
  // mean that something changed.
  EXPECT_FALSE(normalized(lit)->is_borrowed());
  EXPECT_TRUE(equiv(K(Th, CSet({1})), K(Th, CLit(1))));
  EXPECT_NE(K(Th, CSet({1})), K(Th, CLit(1)));
  // Both sides admit no coset, which makes them equivalent whatever their kinds.
  EXPECT_TRUE(equiv(K(Th, CSet({})), K(Oh, CTerm(TVarIn({})))));
  EXPECT_FALSE(equiv(K(Th, CSet({})), FU()));
  EXPECT_FALSE(equiv(K(Th, CLit(0)), K(Oh, CLit(0))));
}

TEST(StereoConfiguration, Apply) {
  const Permutation odd = P({1, 0, 2, 3});
  EXPECT_EQ(K(Th, CLit(0)).apply(odd), K(Th, CLit(1)));
  EXPECT_EQ(FU().apply(odd), FU());
  EXPECT_EQ(K(Th, CU()).apply(odd), K(Th, CU()));
  // A variable has no index to move, so the action is recorded around the term, even for the
  // identity; nothing is simplified at this point.
  EXPECT_EQ(K(Th, CTerm(TVar())).apply(Permutation::identity(4)),
            K(Th, CTerm(TApply(TVar(), Permutation::identity(4)))));
  // Two separate preconditions end in the same stop: first the index 5 is out of range for
  // tetrahedral, then a permutation of four positions does not fit the six of an octahedron.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)K(Th, CLit(5)).apply(odd); }),
            "act: valid coset index and permutation");
  EXPECT_EQ(vesk_test::stop_message([&] { (void)K(Oh, CLit(0)).apply(odd); }),
            "act: valid coset index and permutation");
  // Re-expressing by g and then by h is re-expressing by g then h (g first).
  const Permutation g = P({1, 2, 0, 3}), h = P({0, 2, 1, 3});
  // All three square-planar cosets are tried. Since g and h do not commute, composing them in the
  // wrong order would fail for at least one k.
  for (std::uint32_t k = 0; k < 3; ++k)
    EXPECT_EQ(K(Sp, CLit(k)).apply(g).apply(h), K(Sp, CLit(*Sp.space().reindex(k, g.compose(h)))));
}

TEST(StereoConfiguration, Update) {
  const Form th0 = K(Th, CLit(0));
  // An update without a coset keeps the present one only if the kind stays the same. Octahedral
  // over tetrahedral 0 drops the index, because it means nothing under the new kind; tetrahedral
  // over tetrahedral 0 leaves it at 0.
  EXPECT_EQ(Update(Update::Kinded{Oh, std::nullopt}).apply_to(th0), K(Oh, CU()));
  EXPECT_EQ(Update(Update::Kinded{Th, std::nullopt}).apply_to(th0), th0);
  EXPECT_EQ(Update(Update::Kinded{Th, std::nullopt}).apply_to(FU()), K(Th, CU()));
  EXPECT_EQ(Update(Update::Kinded{Th, CLit(1)}).apply_to(th0), K(Th, CLit(1)));
  EXPECT_EQ(Update(Update::Kinded{Oh, CLit(3)}).apply_to(FU()), K(Oh, CLit(3)));
  EXPECT_EQ(Update(Update::Unchanged{}).apply_to(th0), th0);
  EXPECT_EQ(Update(Update::Undetermined{}).apply_to(th0), FU());
  // An absent and a present coset differ, also in the hash.
  const Update absent(Update::Kinded{Th, std::nullopt}), present(Update::Kinded{Th, CU()});
  EXPECT_NE(absent, present);
  EXPECT_NE(vesk::structural_hash(absent), vesk::structural_hash(present));
  EXPECT_EQ(debug(absent), "Kinded(Tetrahedral, None)");
  EXPECT_EQ(debug(Update()), "Unchanged");
}

TEST(StereoConfiguration, OrderAndDebug) {
  // The kind is compared before the coset, so cis/trans with an undetermined coset follows every
  // tetrahedral form. Within a kind the coset's variant decides first: Undetermined, Lit, Set,
  // Term, which puts the empty set after the literal 0.
  const std::vector<Form> ascending = {
      FU(),          K(Th, CU()), K(Th, CLit(0)), K(Th, CSet({})), K(Th, CTerm(TVar())), K(StereoKind::CisTrans, CU()),
      K(Oh, CLit(0))};
  // Checking all 49 ordered pairs, including each form with itself, covers equality and both
  // directions of the comparison.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << debug(ascending[i]) << " vs " << debug(ascending[j]);
  EXPECT_EQ(debug(FU()), "Undetermined");
  EXPECT_EQ(debug(K(Th, CLit(1))), "Kinded(Tetrahedral, Lit(1))");
}

// The byte streams the Python hashes read: the variant as a u64 word, the
// kind's number as a u64 word, then the coset (an update writes the coset's
// presence as a u64 word first).
TEST(StereoConfiguration, HashStreams) {
  vesk::Hasher kinded;
  kinded.u64(1);
  kinded.u64(5);  // Octahedral
  kinded.u64(1);  // Lit
  // The coset index is written as 32 bits, unlike the words before it. Widths and order are part
  // of the stream, so changing either changes the hash.
  kinded.u32(3);
  EXPECT_EQ(vesk::structural_hash(K(Oh, CLit(3))), kinded.finish());

  vesk::Hasher undetermined;
  undetermined.u64(0);
  EXPECT_EQ(vesk::structural_hash(FU()), undetermined.finish());

  vesk::Hasher update;
  // Kinded is variant 2 in an update, whereas it is variant 1 in a form.
  update.u64(2);
  update.u64(3);  // SquarePlanar
  update.u64(1);
  update.u64(0);  // Undetermined coset
  EXPECT_EQ(vesk::structural_hash(Update(Update::Kinded{Sp, CU()})), update.finish());

  vesk::Hasher keep;
  keep.u64(2);
  keep.u64(3);
  // The stream ends at the zero presence word. A present but undetermined coset writes 1 and then
  // 0 instead, which keeps the two updates apart.
  keep.u64(0);
  EXPECT_EQ(vesk::structural_hash(Update(Update::Kinded{Sp, std::nullopt})), keep.finish());
}

// ---- flags ----

template <class Flag>
class StereoFlags : public ::testing::Test {};
using FlagTypes = ::testing::Types<TetrahedralStereoForm, CisTransStereoForm>;
TYPED_TEST_SUITE(StereoFlags, FlagTypes);

TYPED_TEST(StereoFlags, Lattice) {
  using F = TypeParam;
  const F u = F::undetermined(), no = F::not_stereo(), s0 = F::configuration(0), s1 = F::configuration(1);
  // Two edge cases used throughout: bad is stereo with no possible coset, open is stereo with any
  // coset.
  const F bad = F::stereo(CSet({})), open = F::stereo(CU());
  const std::optional<F> none = std::nullopt;

  EXPECT_EQ(join(no, s0), u);
  EXPECT_EQ(join(no, no), no);
  EXPECT_EQ(join(s0, s1), F::stereo(CSet({0, 1})));
  EXPECT_EQ(join(bad, no), u);
  EXPECT_EQ(join(open, s1), open);

  EXPECT_EQ(meet(no, s0), none);
  EXPECT_EQ(meet(no, no), no);
  EXPECT_EQ(meet(u, F::stereo(CSet({1}))), s1);
  EXPECT_EQ(meet(u, bad), none);
  EXPECT_EQ(meet(s0, s1), none);
  EXPECT_EQ(meet(open, s1), s1);
  EXPECT_FALSE(is_compatible(no, s0));

  EXPECT_TRUE(matches(u, no));
  // A non-stereo pattern rejects an undetermined target, since that target may still turn out to
  // be stereo.
  EXPECT_FALSE(matches(no, u));
  EXPECT_FALSE(matches(s0, no));
  EXPECT_TRUE(matches(open, s1));
  EXPECT_FALSE(matches(s1, open));
  EXPECT_FALSE(matches(u, bad));

  EXPECT_FALSE(is_undetermined(open));
  EXPECT_FALSE(is_ground(F::stereo(CSet({0}))));
  // NotStereo is complete without a coset, so it counts as ground.
  EXPECT_TRUE(is_ground(no));
  EXPECT_TRUE(is_ground(s1));
  EXPECT_FALSE(is_ground(open));

  // Index 9 is out of range for both kinds, so the term admits nothing, just like the empty set.
  // Having no possible coset is still different from not being stereo.
  EXPECT_TRUE(equiv(bad, F::stereo(CTerm(TLit(9)))));
  EXPECT_FALSE(equiv(bad, no));
  EXPECT_TRUE(equiv(F::stereo(CSet({1})), s1));

  // A borrowed result refers to the argument itself, not to a copy, so the argument must outlive
  // it.
  EXPECT_EQ(&normalized(no)->get(), &no);
  EXPECT_TRUE(normalized(u)->is_borrowed());
  EXPECT_FALSE(normalized(s0)->is_borrowed());

  EXPECT_LT(u, no);
  EXPECT_LT(no, s0);
  EXPECT_LT(s0, s1);
  EXPECT_EQ(debug(no), "NotStereo");
  EXPECT_EQ(debug(s1), "Stereo(Lit(1))");
}

TEST(StereoFlags, TheKindDecides) {
  // Mirror of coset 0 is coset 1 under the tetrahedral kind, and coset 0
  // under cis/trans (achiral: the mirror is the identity).
  const StereoCoset mirrored = CTerm(TMirror(TLit(0)));
  EXPECT_EQ(normalize(TetrahedralStereoForm::stereo(mirrored)), TetrahedralStereoForm::configuration(1));
  EXPECT_EQ(normalize(CisTransStereoForm::stereo(mirrored)), CisTransStereoForm::configuration(0));
  // Swap exchanges cosets 0 and 1 under cis/trans too, unlike the mirror, so the two terms cannot
  // stand in for each other.
  EXPECT_EQ(normalize(CisTransStereoForm::stereo(CTerm(TSwap(TLit(0))))), CisTransStereoForm::configuration(1));
}

}  // namespace
