// Bond and dative-bond forms: normal forms, ground and undetermined tests,
// meet and join, equivalence and difference_to.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "entity/entity_test_util.hpp"

namespace {

using namespace entity_test;
using vesk::debug;
using vesk::structural_hash;
using vesk::ir::UnpairedElectronsUpdate;

// Puts bond forms through normal forms, ground tests, meet, join and differences, mostly by
// comparing exact results with those written in tables. Rows vary SingleBond or an empty BondForm,
// and assigning a braced list replaces all of its constraints at once. Dative bonds get one test
// of direct expectations, since their forms hold just an order and constraints. At the end a local
// apply plays each update back onto its source, and equiv compares the outcome with the target.
TEST(EntityBond, Normalize) {
  struct Case {
    const char* name;
    BondForm input;
    std::optional<BondForm> expected;  // none: Contradiction
  };
  const Case cases[] = {
      {"empty entries dropped",
       With(SingleBond(),
            [](BondForm& b) {
              // Neither entry says anything, so both go and the plain single bond remains.
              b.constraints = {BAro(BU()), BRingAll(U())};
            }),
       SingleBond()},
      {"literal ring count kept",
       With(SingleBond(),
            [](BondForm& b) {
              // Entries are judged one by one: the undetermined aromatic entry is dropped while
              // its neighbour with a literal count stays.
              b.constraints = {BAro(BU()), BRingAll(Lit(1))};
            }),
       With(SingleBond(), [](BondForm& b) { b.constraints = {BRingAll(Lit(1))}; })},
      {"contradictory ring count", With(SingleBond(), [](BondForm& b) { b.constraints = {BRingAll(Set({}))}; }),
       std::nullopt},
      {"contradictory order", With(SingleBond(), [](BondForm& b) { b.order = Set({}); }), std::nullopt},
      {"contradictory charge", With(SingleBond(), [](BondForm& b) { b.charge = Set({}); }), std::nullopt},
      {"one-value order set", With(SingleBond(), [](BondForm& b) { b.order = Set({2}); }),
       With(SingleBond(), [](BondForm& b) { b.order = Lit(2); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = normalize(BondForm(c.input));
    // Stops the test before c.expected is read without a value.
    ASSERT_EQ(n.has_value(), c.expected.has_value());
    if (n) {
      EXPECT_EQ(*n, *c.expected) << debug(*n);
    }
  }
  // One side is contradictory in its order and the other in a ring constraint, yet they are
  // equivalent because neither can be satisfied.
  EXPECT_TRUE(equiv(With(SingleBond(), [](BondForm& b) { b.order = Set({}); }),
                    With(SingleBond(), [](BondForm& b) { b.constraints = {BRingAll(Set({}))}; })));
  EXPECT_FALSE(equiv(With(SingleBond(), [](BondForm& b) { b.order = Set({}); }), SingleBond()));
}

TEST(EntityBond, GroundUndetermined) {
  struct Case {
    const char* name;
    BondForm form;
    bool undetermined, ground;
  };
  const Case cases[] = {
      {"top", BondForm{}, true, false},
      {"top with empty entries",
       With(BondForm{},
            [](BondForm& b) {
              b.constraints = {BAro(BU()), BRingAll(U())};
            }),
       true, false},
      {"not stereo",
       With(BondForm{}, [](BondForm& b) { b.constraints = {BCisTrans(CisTransStereoForm::not_stereo())}; }), false,
       false},
      {"literal with not stereo",
       With(SingleBond(), [](BondForm& b) { b.constraints = {BCisTrans(CisTransStereoForm::not_stereo())}; }), false,
       true},
      {"literal with a set of cosets",
       With(SingleBond(),
            [](BondForm& b) {
              // Two cosets leave the configuration undecided, so the bond is not ground;
              // configuration(1) settles on one and is.
              b.constraints = {BCisTrans(CisTransStereoForm::stereo(StereoCoset::lit_set({0, 1})))};
            }),
       false, false},
      {"literal with one coset",
       With(SingleBond(), [](BondForm& b) { b.constraints = {BCisTrans(CisTransStereoForm::configuration(1))}; }),
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // not_stereo() is a definite answer and not a missing one. It makes an otherwise empty form
    // determined, and it keeps SingleBond ground.
    EXPECT_EQ(is_undetermined(c.form), c.undetermined);
    EXPECT_EQ(is_ground(c.form), c.ground);
  }
}

TEST(EntityBond, MeetJoin) {
  const auto order = [](std::int64_t n) { return With(SingleBond(), [n](BondForm& b) { b.order = Lit(n); }); };
  EXPECT_EQ(meet(order(1), order(2)), std::nullopt);
  EXPECT_FALSE(is_compatible(order(1), order(2)));
  EXPECT_EQ(join(order(1), order(2)), With(SingleBond(), [](BondForm& b) { b.order = Set({1, 2}); }));
  const auto arom = With(SingleBond(), [](BondForm& b) { b.constraints = {BAro(B(true))}; });
  const auto ring = With(SingleBond(), [](BondForm& b) { b.constraints = {BRingAll(Lit(1))}; });
  // The two forms share no constraint key, so nothing can conflict and the meet holds both
  // entries.
  EXPECT_EQ(meet(arom, ring), With(SingleBond(), [](BondForm& b) {
              b.constraints = {BAro(B(true)), BRingAll(Lit(1))};
            }));
  EXPECT_EQ(join(arom, ring), SingleBond());  // keys on one side only are dropped
  // True and false under the same key have no common value, so the meet fails although all scalar
  // fields are equal.
  EXPECT_EQ(meet(arom, With(SingleBond(), [](BondForm& b) { b.constraints = {BAro(B(false))}; })), std::nullopt);
  EXPECT_TRUE(matches(BondForm{}, arom));
  // SingleBond has no aromatic entry, which reads as undetermined and does not meet a pattern that
  // demands true.
  EXPECT_FALSE(matches(arom, SingleBond()));
}

TEST(EntityBond, DifferenceTo) {
  struct Case {
    const char* name;
    BondForm from, to;
    BondUpdate expected;
  };
  const Case cases[] = {
      {"to itself", SingleBond(), SingleBond(), BondUpdate{}},
      {"ring entry removed", With(SingleBond(), [](BondForm& b) { b.constraints = {BRingSize(6, Lit(1))}; }),
       SingleBond(), With(BondUpdate{}, [](BondUpdate& u) { u.constraints = {BRingSize(6, U())}; })},
      {"only the order", SingleBond(), With(SingleBond(), [](BondForm& b) { b.order = Lit(2); }),
       With(BondUpdate{}, [](BondUpdate& u) { u.order = Lit(2); })},
      {"equivalent orders", SingleBond(), With(SingleBond(), [](BondForm& b) { b.order = Set({1}); }), BondUpdate{}},
      {"empty target entry the source lacks", SingleBond(),
       With(SingleBond(), [](BondForm& b) { b.constraints = {BAro(BU())}; }),
       With(BondUpdate{}, [](BondUpdate& u) { u.constraints = {BAro(BU())}; })},
      {"cis/trans removed, aromatic changed",
       With(SingleBond(),
            [](BondForm& b) {
              b.constraints = {BAro(B(false)), BCisTrans(CisTransStereoForm::configuration(0))};
            }),
       With(SingleBond(), [](BondForm& b) { b.constraints = {BAro(B(true))}; }),
       With(BondUpdate{},
            [](BondUpdate& u) {
              // The aromatic entry carries its new value, while the cis/trans key, gone from the
              // target, is named with a default form that stands for undetermined.
              u.constraints = {BAro(B(true)), BCisTrans(CisTransStereoForm{})};
            })},
      {"charge and multiplicity", SingleBond(),
       With(SingleBond(),
            [](BondForm& b) {
              b.charge = Lit(1);
              b.unpaired_electrons.multiplicity = U();
            }),
       With(BondUpdate{},
            [](BondUpdate& u) {
              u.charge = Lit(1);
              // nullopt leaves the count alone, whereas the present U() clears the multiplicity.
              u.unpaired_electrons = UnpairedElectronsUpdate{std::nullopt, U()};
            })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto u = difference_to(c.from, c.to);
    EXPECT_EQ(u, c.expected) << debug(u);
  }
  // Applied to a bond, an absent order keeps the old one and a present undetermined order erases
  // it, so the two updates must not hash alike.
  EXPECT_NE(structural_hash(BondUpdate{}), structural_hash(With(BondUpdate{}, [](BondUpdate& u) { u.order = U(); })));
}

TEST(EntityBond, Dative) {
  const DativeBondForm one{Lit(1), {}};
  const DativeBondForm aromatic{Lit(1), {DAro(B(true))}};
  EXPECT_TRUE(is_ground(one));
  EXPECT_TRUE(is_ground(aromatic));
  EXPECT_TRUE(is_undetermined(DativeBondForm{U(), {DAro(BU())}}));
  // aromatic is one plus a single entry and therefore the narrower form: the meet returns
  // aromatic, and the join on the next line falls back to one.
  EXPECT_EQ(meet(one, aromatic), aromatic);
  EXPECT_EQ(join(one, aromatic), one);
  EXPECT_EQ(meet(one, DativeBondForm{Lit(2), {}}), std::nullopt);
  // Both rules apply at once: Set({1}) becomes Lit(1) and the empty entry disappears.
  EXPECT_EQ(*normalize(DativeBondForm{Set({1}), {DAro(BU())}}), one);
  // Both orders are 1, so the order is absent and only the removal of the aromatic entry remains.
  // The parentheses around the expected value keep its commas from splitting the macro's
  // arguments.
  EXPECT_EQ(difference_to(aromatic, one), (DativeBondUpdate{std::nullopt, {DAro(BU())}}));
  EXPECT_EQ(difference_to(one, DativeBondForm{Lit(2), {}}), (DativeBondUpdate{Lit(2), {}}));
  EXPECT_TRUE(matches(DativeBondForm{}, aromatic));
  EXPECT_FALSE(matches(aromatic, one));
  // The orders are equal, so the constraints decide, and an empty list sorts before one with an
  // entry.
  EXPECT_LT(one, aromatic);
  EXPECT_EQ(debug(one), "DativeBondForm { order: Lit(1), constraints: DativeBondConstraintsForm { entries: [] } }");
}

}  // namespace

namespace {

// Sets the fields present in the update, then overlays its constraints. The bond is taken by
// value, so the caller's source stays unchanged for the next target in the loop.
BondForm apply(BondForm b, const BondUpdate& u) {
  if (u.order) b.order = *u.order;
  if (u.charge) b.charge = *u.charge;
  b.unpaired_electrons = u.unpaired_electrons.apply_to(b.unpaired_electrons);
  b.constraints.update(u.constraints);
  return b;
}

// Applying difference_to(from, to) to `from` gives a form equivalent to `to`.
TEST(EntityBond, DifferenceRoundTrip) {
  const std::vector<BondForm> forms = {
      BondForm{},
      SingleBond(),
      With(SingleBond(),
           [](BondForm& b) {
             // SingleBond allows only order 1, so the order must be replaced in both directions
             // between it and this form.
             b.order = Set({1, 2});
           }),
      With(SingleBond(),
           [](BondForm& b) {
             b.constraints = {BAro(B(true)), BRingSize(6, Lit(1))};
           }),
      With(SingleBond(),
           [](BondForm& b) {
             // Coming from the form above, the aromatic entry goes from true to undetermined, the
             // ring entry must vanish and the cis/trans entry is added.
             b.constraints = {BAro(BU()), BCisTrans(CisTransStereoForm::not_stereo())};
           }),
      With(BondForm{},
           [](BondForm& b) {
             // Ring size is part of the key, so this entry for 5 does not overwrite the one for 6
             // above: one is removed and the other added.
             b.constraints = {BRingAll(Set({1})), BRingSize(5, From(1))};
           }),
  };
  // Six forms give 36 ordered pairs, each form paired with itself among them.
  for (const auto& from : forms)
    for (const auto& to : forms) {
      const auto applied = apply(from, difference_to(from, to));
      EXPECT_TRUE(equiv(applied, to)) << debug(from) << " -> " << debug(to) << " gave " << debug(applied);
    }
}

}  // namespace
