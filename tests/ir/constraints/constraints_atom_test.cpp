// Atom constraint entries: the aromatic and multicenter valence states, entry
// lattice across kinds, normal forms, typed getters and Debug texts.

#include <gtest/gtest.h>

#include <optional>

#include "constraints/constraints_test_util.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace constraints_test;
using vesk::debug;
using vesk::ir::StereoCoset;

// A table row holding this expects no value at all, which is different from AU(), a state that is
// present but undetermined.
const std::optional<AromaticValenceForm> none = std::nullopt;
// An aromatic state whose count admits nothing.
AromaticValenceForm Contradictory() { return Aromatic(Set({})); }

// Each input goes through both normalize, which is given a copy, and normalized, which reads the
// table row itself. Both must agree on the value, and the second must also report whether it could
// lend out the input unchanged.
TEST(ConstraintsAtom, AromaticValenceNormalize) {
  struct Case {
    const char* name;
    AromaticValenceForm input;
    std::optional<AromaticValenceForm> expected;  // none: Contradiction
    // True where the input is already in normal form and can be handed back by reference; false
    // where a new form has to be built, as when Set({2}) becomes Lit(2). The contradiction row
    // never reaches this check.
    bool borrowed;
  };
  const Case cases[] = {
      {"undetermined", AU(), AU(), true},
      {"not aromatic", NotAromatic(), NotAromatic(), true},
      {"undetermined count", Aromatic(U()), Aromatic(U()), true},
      {"literal count", Aromatic(Lit(2)), Aromatic(Lit(2)), true},
      {"one-element count", Aromatic(Set({2})), Aromatic(Lit(2)), false},
      {"empty count", Contradictory(), none, false},
  };
  for (const auto& c : cases) {
    auto n = normalize(AromaticValenceForm(c.input));
    auto b = normalized(c.input);
    // A contradiction has no normal form, so both calls must come back empty. The continue keeps
    // the dereferences below away from empty optionals.
    if (!c.expected) {
      EXPECT_FALSE(n.has_value()) << c.name;
      EXPECT_FALSE(b.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(n.has_value()) << c.name;
    EXPECT_EQ(*n, *c.expected) << c.name;
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->get(), *c.expected) << c.name;
    EXPECT_EQ(b->is_borrowed(), c.borrowed) << c.name;
  }
}

// Join yields a form that admits both sides, meet one that admits only what they share. Two
// aromatic states combine their counts: {2, 3} and {3, 4} join to {2, 3, 4} and meet in {3}, which
// comes out normalised as Lit(3). An aromatic and a non-aromatic state join to undetermined and
// have no meet.
TEST(ConstraintsAtom, AromaticValenceJoinMeet) {
  struct Case {
    const char* name;
    AromaticValenceForm a, b, join;
    std::optional<AromaticValenceForm> meet;
  };
  const Case cases[] = {
      {"not with aromatic", NotAromatic(), Aromatic(Lit(2)), AU(), none},
      {"not with not", NotAromatic(), NotAromatic(), NotAromatic(), NotAromatic()},
      {"undetermined with not", AU(), NotAromatic(), AU(), NotAromatic()},
      {"undetermined with aromatic", AU(), Aromatic(Lit(2)), AU(), Aromatic(Lit(2))},
      {"two counts", Aromatic(Lit(2)), Aromatic(Lit(3)), Aromatic(Set({2, 3})), none},
      {"overlapping counts", Aromatic(Set({2, 3})), Aromatic(Set({3, 4})), Aromatic(Set({2, 3, 4})), Aromatic(Lit(3))},
      {"contradiction joins as undetermined", Contradictory(), NotAromatic(), AU(), none},
      {"contradiction against undetermined", Contradictory(), AU(), AU(), none},
  };
  for (const auto& c : cases) {
    // Each row runs in both orders, so the operations must be symmetric and the table needs each
    // pair only once.
    for (bool swapped : {false, true}) {
      const auto& x = swapped ? c.b : c.a;
      const auto& y = swapped ? c.a : c.b;
      EXPECT_EQ(join(x, y), std::optional(c.join)) << c.name;
      EXPECT_EQ(meet(x, y), c.meet) << c.name;
      // Compatibility must agree with meet: it holds exactly when the row expects a meet to exist.
      EXPECT_EQ(is_compatible(x, y), c.meet.has_value()) << c.name;
    }
  }
}

// Matching has a direction: the target must be at least as specific as the pattern. Aromatic(U())
// accepts Aromatic(Lit(2)), but not the reverse, since an open count could still turn out to be
// something other than 2. A contradictory target is refused even by the undetermined pattern.
TEST(ConstraintsAtom, AromaticValenceMatches) {
  struct Case {
    AromaticValenceForm pattern, target;
    bool matches;
  };
  const Case cases[] = {
      {AU(), AU(), true},
      {AU(), NotAromatic(), true},
      {AU(), Aromatic(Lit(2)), true},
      {AU(), Contradictory(), false},
      {NotAromatic(), NotAromatic(), true},
      {NotAromatic(), Aromatic(Lit(0)), false},
      {NotAromatic(), AU(), false},
      {Aromatic(U()), Aromatic(Lit(2)), true},
      {Aromatic(From(1)), Aromatic(Lit(2)), true},
      {Aromatic(Lit(2)), Aromatic(U()), false},
      {Aromatic(Lit(2)), NotAromatic(), false},
      {Aromatic(U()), AU(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches(c.pattern, c.target), c.matches) << debug(c.pattern) << " / " << debug(c.target);

  // Here the target is a plain number, and the absent state accepts 0 but not 1. Between forms the
  // same pair differs: NotAromatic() does not match Aromatic(Lit(0)).
  EXPECT_TRUE(matches_value(NotAromatic(), 0));
  EXPECT_FALSE(matches_value(NotAromatic(), 1));
  // An undetermined pattern sets no range, so even a negative number passes.
  for (std::int64_t n : {0, 1, 7, -3}) EXPECT_TRUE(matches_value(AU(), n));
  EXPECT_TRUE(matches_value(Aromatic(From(1)), 2));
  EXPECT_FALSE(matches_value(Aromatic(From(1)), 0));
  EXPECT_TRUE(matches_value(MulticenterValenceForm::absent(), 0));
}

// States are ordered before counts: undetermined, then absent, then present. The count decides
// only between two present states, so NotAromatic() sorts before Aromatic(Lit(0)).
TEST(ConstraintsAtom, ValenceStateTextsAndOrder) {
  EXPECT_EQ(debug(AU()), "Undetermined");
  EXPECT_EQ(debug(NotAromatic()), "NotAromatic");
  EXPECT_EQ(debug(Aromatic(Lit(2))), "Aromatic(Lit(2))");
  EXPECT_EQ(debug(MulticenterValenceForm::absent()), "NotMulticenter");
  EXPECT_EQ(debug(MulticenterValenceForm::present(Lit(1))), "Multicenter(Lit(1))");
  EXPECT_LT(AU(), NotAromatic());
  EXPECT_LT(NotAromatic(), Aromatic(Lit(0)));
  EXPECT_LT(Aromatic(Lit(1)), Aromatic(Lit(2)));
}

// A ground value is either absent or one plain count. Lifting it with to_form turns the count 2
// into Lit(2), and the result must itself be ground.
TEST(ConstraintsAtom, GroundAromaticValence) {
  using vesk::ir::AromaticValence;
  const AromaticValence no = AromaticValence::Absent{}, two = AromaticValence::Present{2};
  EXPECT_EQ(debug(no), "NotAromatic");
  EXPECT_EQ(debug(two), "Aromatic(2)");
  EXPECT_EQ(no.to_form(), NotAromatic());
  EXPECT_EQ(two.to_form(), Aromatic(Lit(2)));
  EXPECT_TRUE(is_ground(two.to_form()));
  EXPECT_LT(no, two);
  EXPECT_EQ(two.count(), 2);
  // The absent value reports no count rather than a count of 0.
  EXPECT_EQ(no.count(), std::nullopt);
  // The multicenter twin: its own names, the same hash stream.
  using vesk::ir::MulticenterValence;
  const MulticenterValence mno = MulticenterValence::Absent{}, mtwo = MulticenterValence::Present{2};
  EXPECT_EQ(debug(mno), "NotMulticenter");
  EXPECT_EQ(debug(mtwo), "Multicenter(2)");
  EXPECT_EQ(mtwo.to_form(), MulticenterValenceForm::present(Lit(2)));
  // The hash covers the variant and the count but not the type, so it cannot tell an aromatic
  // value from a multicenter one.
  EXPECT_EQ(vesk::structural_hash(mtwo), vesk::structural_hash(two));
  vesk::Hasher h;
  // The first word is the variant index, 1 for present, and the second is the count. Reordering
  // the variants or changing a width would change the hash.
  h.u64(1);
  h.u64(2);
  EXPECT_EQ(vesk::structural_hash(two), h.finish());
}

// Entries combine only under equal keys. Both entries here carry Lit(4), so the payloads would
// agree and only the kind can make the operations fail.
TEST(ConstraintsAtom, KindsNeverCombine) {
  const auto v = Valence(Lit(4)), d = Degree(Lit(4));
  EXPECT_FALSE(is_compatible(v, d));
  EXPECT_EQ(join(v, d), std::nullopt);
  EXPECT_EQ(meet(v, d), std::nullopt);
  EXPECT_FALSE(matches(v, d));
  // The scope is part of a ring entry's key, so sizes 5 and 6 are as separate as two kinds. The
  // all-rings scope is no wildcard either: it does not match a size 6 entry with the same count.
  const auto r5 = RingSize(5, Lit(1)), r6 = RingSize(6, Lit(1)), all = RingAll(Lit(1));
  EXPECT_NE(key(r5), key(r6));
  EXPECT_EQ(join(r5, r6), std::nullopt);
  EXPECT_EQ(meet(r5, r6), std::nullopt);
  EXPECT_EQ(join(all, r6), std::nullopt);
  EXPECT_FALSE(is_compatible(all, r6));
  EXPECT_FALSE(matches(all, r6));
  // Same kind: the payload's operation, kind kept.
  EXPECT_EQ(meet(Valence(Set({3, 4})), Valence(From(4))), std::optional(Valence(Lit(4))));
  EXPECT_EQ(join(RingSize(6, Lit(1)), RingSize(6, Lit(2))), std::optional(RingSize(6, Set({1, 2}))));
}

// Normalising an entry rewrites its payload and leaves its key alone, and a payload that admits
// nothing makes the whole entry fail.
TEST(ConstraintsAtom, EntryNormalForms) {
  struct Case {
    const char* name;
    AtomConstraintForm input;
    std::optional<AtomConstraintForm> expected;
  };
  const Case cases[] = {
      {"numeric", Valence(Set({4})), Valence(Lit(4))},
      {"numeric contradiction", Degree(Set({})), std::nullopt},
      {"aromatic", AromVal(Aromatic(Set({6}))), AromVal(Aromatic(Lit(6)))},
      {"ring keeps its scope", RingSize(6, Set({1})), RingSize(6, Lit(1))},
      {"ring contradiction", RingAll(Set({})), std::nullopt},
      {"tetrahedral stereo canonicalised", Tetra(TetrahedralStereoForm::stereo(StereoCoset::lit_set({1}))),
       Tetra(TetrahedralStereoForm::configuration(1))},
      {"not stereo", Tetra(TetrahedralStereoForm::not_stereo()), Tetra(TetrahedralStereoForm::not_stereo())},
  };
  for (const auto& c : cases) {
    auto n = normalize(AtomConstraintForm(c.input));
    // This must stop the test on a mismatch, because the block below dereferences both optionals
    // after testing only n.
    ASSERT_EQ(n.has_value(), c.expected.has_value()) << c.name;
    if (n) {
      EXPECT_EQ(*n, *c.expected) << c.name << ": got " << debug(*n);
      EXPECT_EQ(key(*n), key(c.input)) << c.name;
    }
    // This also runs for the contradiction rows, so an entry without a normal form must still be
    // equivalent to itself.
    EXPECT_TRUE(equiv(c.input, c.input));
  }
  EXPECT_TRUE(equiv(Valence(Set({4})), Valence(Lit(4))));
  EXPECT_FALSE(equiv(Valence(Lit(4)), Degree(Lit(4))));
}

// An entry is undetermined when its payload says nothing, even if its key names ring size 6. It is
// ground when the payload leaves a single possibility.
TEST(ConstraintsAtom, EntryTests) {
  EXPECT_TRUE(is_undetermined(RingSize(6, U())));
  EXPECT_TRUE(is_undetermined(Tetra(TetrahedralStereoForm::undetermined())));
  // Being stereo is already information, even while the coset is open.
  EXPECT_FALSE(is_undetermined(Tetra(TetrahedralStereoForm::stereo(StereoCoset::undetermined()))));
  EXPECT_TRUE(is_ground(Tetra(TetrahedralStereoForm::not_stereo())));
  EXPECT_TRUE(is_ground(RingSize(6, Lit(0))));
  EXPECT_FALSE(is_ground(RingSize(6, From(1))));
}

TEST(ConstraintsAtom, TypedGetters) {
  using F = AtomConstraintFamily;
  // The counts all differ, so a getter that reads the wrong kind returns a visibly wrong number.
  const auto s =
      Atoms({F::Valence{Lit(1)}, F::DonatedPairs{Lit(2)}, F::AcceptedPairs{Lit(3)}, AromVal(Aromatic(Lit(4))),
             F::MulticenterValence{MulticenterValenceForm::absent()}, Tetra(TetrahedralStereoForm::configuration(0)),
             F::Degree{Lit(5)}, F::TotalDegree{Lit(6)}, F::TotalValence{Lit(7)}, F::RingDegree{Lit(8)},
             F::RingValence{Lit(9)}, F::TotalHydrogens{Lit(10)}, RingSize(6, Lit(12)), RingAll(Lit(11))});
  // The two ring entries count separately because their scopes give them different keys.
  EXPECT_EQ(s.len(), 14u);
  // These getters return pointers that are null when the key is missing, hence the dereference on
  // each line.
  EXPECT_EQ(*s.valence(), Lit(1));
  EXPECT_EQ(*s.donated_pairs(), Lit(2));
  EXPECT_EQ(*s.accepted_pairs(), Lit(3));
  EXPECT_EQ(*s.aromatic_valence(), Aromatic(Lit(4)));
  EXPECT_EQ(*s.multicenter_valence(), MulticenterValenceForm::absent());
  EXPECT_EQ(*s.tetrahedral_stereo(), TetrahedralStereoForm::configuration(0));
  EXPECT_EQ(*s.degree(), Lit(5));
  EXPECT_EQ(*s.total_degree(), Lit(6));
  EXPECT_EQ(*s.total_valence(), Lit(7));
  EXPECT_EQ(*s.ring_degree(), Lit(8));
  EXPECT_EQ(*s.ring_valence(), Lit(9));
  EXPECT_EQ(*s.total_hydrogens(), Lit(10));
  EXPECT_EQ(*s.ring_count(), Lit(11));
  EXPECT_EQ(*s.ring_size_count(6), Lit(12));
  // The set also holds an all-rings count, which must not serve as a fallback for a size that has
  // no entry.
  EXPECT_EQ(s.ring_size_count(5), nullptr);

  const AtomConstraintsForm e;
  EXPECT_EQ(e.valence(), nullptr);
  EXPECT_EQ(e.aromatic_valence(), nullptr);
  EXPECT_EQ(e.tetrahedral_stereo(), nullptr);
  EXPECT_EQ(e.ring_count(), nullptr);
  // Each ring reader ignores the other scope.
  EXPECT_EQ(Atoms({RingSize(6, Lit(1))}).ring_count(), nullptr);
  EXPECT_EQ(Atoms({RingAll(Lit(1))}).ring_size_count(6), nullptr);
}

TEST(ConstraintsAtom, EntryTexts) {
  EXPECT_EQ(debug(Valence(Lit(4))), "Valence(Lit(4))");
  EXPECT_EQ(debug(AromVal(NotAromatic())), "AromaticValence(NotAromatic)");
  EXPECT_EQ(debug(RingAll(U())), "RingMembership(RingMembershipForm { scope: All, count: Undetermined })");
  // A key prints its scope but leaves out the count, and a kind without a scope prints as its bare
  // name.
  EXPECT_EQ(debug(key(RingSize(6, U()))), "RingMembership(Size(6))");
  EXPECT_EQ(debug(key(Valence(U()))), "Valence");
  EXPECT_EQ(debug(Tetra(TetrahedralStereoForm::configuration(1))), "TetrahedralStereo(Stereo(Lit(1)))");
}

}  // namespace
