// Electron-count vectors (lattice, permute, order) and the aromatic-system and
// multicenter-bond forms (normal forms, lattice, equiv_under, difference_to).

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "entity/entity_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace entity_test;
using vesk::debug;
using vesk::structural_hash;
using vesk::ir::UnpairedElectronsUpdate;

// Stands in the meet column of the JoinMeetMatches table for a pair of vectors with no common
// form.
const std::optional<ElectronCountsForm> none = std::nullopt;

TEST(EntityElectrons, JoinMeetMatches) {
  struct Case {
    const char* name;
    ElectronCountsForm a, b;
    ElectronCountsForm join;
    std::optional<ElectronCountsForm> meet;
  };
  // Vectors are compared whole and by position. {1, 2} and {2, 1} hold the same counts in other
  // places, and {1} is only a prefix of {1, 0}, so both pairs join to undetermined and have no
  // meet. The empty vector is a literal like the others, not another spelling of undetermined.
  const Case cases[] = {
      {"equal", E({1, 1, 2, 2}), E({1, 1, 2, 2}), E({1, 1, 2, 2}), E({1, 1, 2, 2})},
      {"reordered", E({1, 2}), E({2, 1}), EU(), none},
      {"empty vectors", E({}), E({}), E({}), E({})},
      {"prefix", E({1}), E({1, 0}), EU(), none},
      {"undetermined and a vector", EU(), E({3, 3}), EU(), E({3, 3})},
      {"both undetermined", EU(), EU(), EU(), EU()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Join, meet and is_compatible must not depend on argument order, so each row runs both ways
    // against one expected result. matches does depend on it: with an undetermined a and b = {3,
    // 3} the meet is {3, 3}, which is b, so it holds; flipped, the meet is still {3, 3} but b is
    // undetermined, so it fails.
    for (int flip = 0; flip < 2; ++flip) {
      const auto& a = flip ? c.b : c.a;
      const auto& b = flip ? c.a : c.b;
      EXPECT_EQ(join(a, b), c.join);
      EXPECT_EQ(meet(a, b), c.meet);
      EXPECT_EQ(is_compatible(a, b), c.meet.has_value());
      // matches is "the meet exists and is the target".
      EXPECT_EQ(matches(a, b), meet(a, b) == std::optional(b));
    }
  }
  EXPECT_FALSE(matches(E({2, 2}), EU()));
  EXPECT_TRUE(matches(EU(), E({2, 2})));
  EXPECT_TRUE(is_ground(E({})));
  EXPECT_FALSE(is_ground(EU()));
  EXPECT_TRUE(is_undetermined(EU()));
  // A count vector is already in normal form, so normalized lends its argument instead of building
  // a new value. The borrow may point into the temporary, which lives until the end of this full
  // expression and no longer.
  EXPECT_TRUE(normalized(E({1}))->is_borrowed());
}

TEST(EntityElectrons, Permute) {
  struct Case {
    const char* name;
    ElectronCountsForm input;
    std::vector<ParticipantPosition> positions;
    ElectronCountsForm expected;
  };
  // Slot i of the result takes the value at positions[i]: {2, 0, 1} over {10, 20, 30} reads slots
  // 2, 0 and 1 and gives {30, 10, 20}. A position list of another length leaves the vector as it
  // was and does not stop.
  const Case cases[] = {
      {"three positions", E({10, 20, 30}), Pos({2, 0, 1}), E({30, 10, 20})},
      {"another length stays", E({10, 20, 30}), Pos({1, 0}), E({10, 20, 30})},
      {"undetermined stays", EU(), Pos({1, 0}), EU()},
      {"empty", E({}), Pos({}), E({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = c.input;
    f.permute(c.positions);
    EXPECT_EQ(f, c.expected);
  }
  // Two positions for two counts get past the length rule, so the bad index is really read: 2 is
  // beyond the last slot, 1, and permute stops.
  auto f = E({1, 2});
  EXPECT_EQ(vesk_test::stop_message([&] {
              f.permute(Pos({0, 2}));
            }),
            "participant position ParticipantPosition(2) is out of range for 2 values");
}

TEST(EntityElectrons, OrderAndHash) {
  // Undetermined sorts before every literal here. Literals follow lexicographically with signed
  // counts: {-1} before {0}, a prefix before its extension, and {0, 0} before the shorter {1}
  // because the first count decides. The loop compares neighbours only.
  const std::vector<ElectronCountsForm> ascending = {EU(), E({-1}), E({0}), E({0, 0}), E({1})};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << i;
    EXPECT_NE(structural_hash(ascending[i]), structural_hash(ascending[i + 1]));
  }
  EXPECT_EQ(debug(E({1, 2})), "Lit([1, 2])");
}

TEST(EntityAromaticSystem, NewGroundUndetermined) {
  const auto f = AromaticSystemForm::from_electrons({2, 1, 1, 2});
  EXPECT_EQ(f.electrons, E({2, 1, 1, 2}));
  EXPECT_EQ(f, AromaticSystemForm::new_(E({2, 1, 1, 2})));
  EXPECT_FALSE(is_undetermined(f));
  // The electrons are known but the other fields are still undetermined, so this form is neither
  // ground nor undetermined.
  EXPECT_FALSE(is_ground(f));
  EXPECT_TRUE(is_undetermined(AromaticSystemForm::new_(EU())));
  // Each field is a literal and there are no entries, so an empty electron vector does not keep
  // the form from being ground. The open entry From(4) added below does.
  AromaticSystemForm g{E({}), Lit(0), {Lit(0), Lit(1)}, {}};
  EXPECT_TRUE(is_ground(g));
  g.constraints.set(ECount(From(4)));
  EXPECT_FALSE(is_ground(g));
}

TEST(EntityAromaticSystem, Normalize) {
  auto f = AromaticSystemForm::from_electrons({1, 1});
  f.constraints.set(ECount(U()));
  // normalize gets a temporary copy, since f is changed further below. The undetermined entry
  // restricts nothing and is dropped.
  EXPECT_EQ(*normalize(AromaticSystemForm(f)), AromaticSystemForm::from_electrons({1, 1}));
  // An empty set admits no value, so one such entry leaves the whole form without a normal form.
  f.constraints.set(ECount(Set({})));
  EXPECT_FALSE(normalize(AromaticSystemForm(f)).has_value());
  // Clearing the entries leaves the empty charge set as the only cause of the next failure.
  f.constraints = {};
  f.charge = Set({});
  EXPECT_FALSE(normalize(AromaticSystemForm(f)).has_value());
  // Two forms without a normal form are equivalent, even though their electrons differ and the
  // empty set sits in the charge of one and in an entry of the other.
  EXPECT_TRUE(
      equiv(f, With(AromaticSystemForm::from_electrons({}), [](auto& g) { g.constraints.set(ECount(Set({}))); })));
}

TEST(EntityAromaticSystem, MeetJoin) {
  const auto a = AromaticSystemForm::from_electrons({1, 2});
  const auto b = AromaticSystemForm::from_electrons({1, 2, 0});
  EXPECT_EQ(join(a, b), AromaticSystemForm::new_(EU()));
  EXPECT_EQ(meet(a, b), std::nullopt);
  const auto six = With(a, [](auto& f) { f.constraints.set(ECount(Lit(6))); });
  const auto ten = With(a, [](auto& f) { f.constraints.set(ECount(Lit(10))); });
  // A missing entry restricts nothing: the meet keeps the 6 that only one side has, and the join
  // drops it. Two different literals, 6 and 10, leave no meet.
  EXPECT_EQ(meet(six, a), six);
  EXPECT_EQ(meet(six, ten), std::nullopt);
  EXPECT_FALSE(is_compatible(six, ten));
  EXPECT_EQ(join(six, a), a);
  EXPECT_EQ(join(six, six), six);
  EXPECT_TRUE(matches(AromaticSystemForm{}, six));
  EXPECT_FALSE(matches(six, a));
  EXPECT_TRUE(matches(a, six));
}

TEST(EntityAromaticSystem, EquivUnder) {
  struct Case {
    const char* name;
    AromaticSystemForm a, b;
    std::vector<ParticipantPosition> positions;
    bool expected;
  };
  // The positions are applied to the first form: {1, 2, 3} read at 2, 0, 1 gives {3, 1, 2}.
  // Applied to the second they would give {2, 3, 1} and the first row would fail. In the last row
  // the electrons agree once permuted, but the empty charge set leaves only one side with a normal
  // form.
  const Case cases[] = {
      {"permuted equal", AromaticSystemForm::from_electrons({1, 2, 3}), AromaticSystemForm::from_electrons({3, 1, 2}),
       Pos({2, 0, 1}), true},
      {"too few positions: unpermuted", AromaticSystemForm::from_electrons({1, 2, 3}),
       AromaticSystemForm::from_electrons({3, 1, 2}), Pos({0, 1}), false},
      {"other field differs", AromaticSystemForm::from_electrons({1, 2, 3}),
       With(AromaticSystemForm::from_electrons({3, 1, 2}), [](auto& f) { f.charge = Lit(1); }), Pos({2, 0, 1}), false},
      {"undetermined electrons: plain equiv", AromaticSystemForm::new_(EU()),
       With(AromaticSystemForm::new_(EU()), [](auto& f) { f.constraints.set(ECount(U())); }), Pos({1, 0}), true},
      {"normal forms compared", AromaticSystemForm::from_electrons({1, 2}),
       With(AromaticSystemForm::from_electrons({2, 1}), [](auto& f) { f.charge = Set({}); }), Pos({1, 0}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(equiv_under(c.a, c.b, c.positions), c.expected);
  }
}

TEST(EntityAromaticSystem, DifferenceTo) {
  struct Case {
    const char* name;
    AromaticSystemForm from, to;
    AromaticSystemUpdate expected;
  };
  const auto base = AromaticSystemForm::from_electrons({1, 2});
  // An update holds changes only, so a removed entry has to appear as an undetermined one; leaving
  // it out would mean no change. The literal 6 and the set {6} are equivalent and give an empty
  // update.
  const Case cases[] = {
      {"to itself", base, base, AromaticSystemUpdate{}},
      {"to undetermined electrons", base, AromaticSystemForm::new_(EU()),
       With(AromaticSystemUpdate{}, [](auto& u) { u.electrons = EU(); })},
      {"count added", base, With(base, [](auto& f) { f.constraints.set(ECount(Lit(6))); }),
       With(AromaticSystemUpdate{}, [](auto& u) { u.constraints.set(ECount(Lit(6))); })},
      {"count removed", With(base, [](auto& f) { f.constraints.set(ECount(Lit(6))); }), base,
       With(AromaticSystemUpdate{}, [](auto& u) { u.constraints.set(ECount(U())); })},
      {"equivalent counts", With(base, [](auto& f) { f.constraints.set(ECount(Lit(6))); }),
       With(base, [](auto& f) { f.constraints.set(ECount(Set({6}))); }), AromaticSystemUpdate{}},
      {"charge and count of unpaired electrons", base,
       With(base,
            [](auto& f) {
              f.charge = Lit(-1);
              f.unpaired_electrons.count = Lit(1);
            }),
       With(AromaticSystemUpdate{},
            [](auto& u) {
              u.charge = Lit(-1);
              // The multiplicity is undetermined in both forms, so its half of the update stays
              // nullopt while the count is set.
              u.unpaired_electrons = UnpairedElectronsUpdate{Lit(1), std::nullopt};
            })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto u = difference_to(c.from, c.to);
    EXPECT_EQ(u, c.expected) << debug(u);
  }
}

TEST(EntityMulticenterBond, TwinAndDebug) {
  const auto m = MulticenterBondForm::from_electrons({1, 1, 0});
  EXPECT_TRUE(equiv_under(m, MulticenterBondForm::from_electrons({0, 1, 1}), Pos({2, 0, 1})));
  EXPECT_EQ(debug(MulticenterBondForm{}),
            "MulticenterBondForm { electrons: Undetermined, charge: Undetermined, unpaired_electrons: "
            "UnpairedElectronsForm { count: Undetermined, multiplicity: Undetermined }, constraints: "
            "MulticenterBondConstraintsForm { entries: [] } }");
  EXPECT_LT(MulticenterBondForm{}, m);
  // Equal up to the third count, the shorter vector sorts first.
  EXPECT_LT(m, MulticenterBondForm::from_electrons({1, 1, 0, 0}));
}

}  // namespace
