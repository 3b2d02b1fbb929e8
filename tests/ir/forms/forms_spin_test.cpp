// The unpaired-electrons form: field-wise lattice, normalisation, difference
// and the high-spin completion with its wrapping arithmetic.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "forms/forms_test_util.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/ir/forms/spin.hpp"

namespace {

using namespace forms_test;
using vesk::debug;
using vesk::ir::UnpairedElectronsForm;
using vesk::ir::UnpairedElectronsUpdate;
using namespace vesk::ir;

// The build stops here if the form loses an operation these three concepts ask for, before any
// test can run.
static_assert(Lattice<UnpairedElectronsForm> && Normalize<UnpairedElectronsForm> && Equiv<UnpairedElectronsForm>);

// The order is count first, multiplicity second, so F(Lit(2), Lit(3)) is count 2 with multiplicity
// 3.
UnpairedElectronsForm F(NumForm count, NumForm multiplicity) { return {std::move(count), std::move(multiplicity)}; }

TEST(FormsSpin, HighSpinComplete) {
  struct Case {
    const char* name;
    UnpairedElectronsForm input, expected;
  };
  // The filled rows follow multiplicity = count + 1, so count 2 gives 3 and multiplicity 1 gives
  // count 0. Filling needs a literal on one side and an undetermined component on the other; a
  // range or set, even {2}, leaves the form as it was. At the limits the sum wraps: kMax + 1
  // becomes kMin, and kMin - 1 becomes kMax.
  const Case cases[] = {
      {"count gives multiplicity", F(Lit(2), U()), F(Lit(2), Lit(3))},
      {"multiplicity gives count", F(U(), Lit(1)), F(Lit(0), Lit(1))},
      {"both literal: no check", F(Lit(1), Lit(5)), F(Lit(1), Lit(5))},
      {"range multiplicity", F(Lit(2), From(1)), F(Lit(2), From(1))},
      {"both undetermined", F(U(), U()), F(U(), U())},
      {"one-member set is not a literal", F(Set({2}), U()), F(Set({2}), U())},
      {"set multiplicity", F(U(), Set({3})), F(U(), Set({3}))},
      {"negative count", F(Lit(-1), U()), F(Lit(-1), Lit(0))},
      {"multiplicity 0", F(U(), Lit(0)), F(Lit(-1), Lit(0))},
      {"largest count wraps", F(Lit(kMax), U()), F(Lit(kMax), Lit(kMin))},
      {"smallest multiplicity wraps", F(U(), Lit(kMin)), F(Lit(kMax), Lit(kMin))},
  };
  for (const auto& c : cases) {
    // Completion edits its argument in place, so each const case is copied first.
    UnpairedElectronsForm f = c.input;
    high_spin_complete(f);
    EXPECT_EQ(f, c.expected) << c.name << ": got " << debug(f);
  }
}

TEST(FormsSpin, Lattice) {
  // The counts decide first: a conflict there ends the meet.
  EXPECT_EQ(meet(F(Lit(1), U()), F(Lit(2), U())), std::nullopt);
  EXPECT_FALSE(is_compatible(F(Lit(1), U()), F(Lit(2), U())));
  // Here the counts agree and the multiplicities, 2 against 3, make the conflict.
  EXPECT_FALSE(is_compatible(F(Lit(1), Lit(2)), F(Lit(1), Lit(3))));
  EXPECT_EQ(meet(F(Set({1, 2}), U()), F(Lit(2), Lit(3))), F(Lit(2), Lit(3)));
  EXPECT_EQ(join(F(Lit(1), Lit(2)), F(Lit(3), Lit(2))), F(Set({1, 3}), Lit(2)));
  // An empty set joined with Lit(3) gives Undetermined, not Lit(3), so the empty count is not a
  // neutral element here.
  EXPECT_EQ(join(F(Set({}), Lit(2)), F(Lit(3), Lit(2))), F(U(), Lit(2)));
  EXPECT_TRUE(matches(F(U(), U()), F(Lit(1), Lit(2))));
  // The pattern comes first: a literal multiplicity in it is not matched by an open one in the
  // target.
  EXPECT_FALSE(matches(F(Lit(1), Lit(2)), F(Lit(1), U())));
  EXPECT_FALSE(matches(F(Lit(2), U()), F(Lit(1), U())));
  EXPECT_FALSE(is_ground(F(Lit(1), U())));
  EXPECT_TRUE(is_ground(F(Lit(1), Lit(2))));
  // One literal component is enough to make the form neither ground nor undetermined; both tests
  // need both fields to agree.
  EXPECT_FALSE(is_undetermined(F(U(), Lit(2))));
  EXPECT_TRUE(is_undetermined(F(U(), U())));
}

TEST(FormsSpin, NormalizeAndEquiv) {
  EXPECT_EQ(normalize(F(Set({1}), Set({2}))), F(Lit(1), Lit(2)));
  // An empty set in either field leaves the whole form without a normal form, whatever the other
  // field holds.
  EXPECT_FALSE(normalize(F(Set({}), Lit(2))).has_value());
  EXPECT_FALSE(normalize(F(Lit(1), Set({}))).has_value());
  EXPECT_FALSE(normalized(F(Lit(1), Lit(2)))->is_borrowed());
  // Both counts are empty, so the differing multiplicities 1 and 7 no longer matter.
  EXPECT_TRUE(equiv(F(Set({}), Lit(1)), F(Set({}), Lit(7))));
  EXPECT_FALSE(equiv(F(Set({}), Lit(1)), F(Lit(1), Lit(1))));
  EXPECT_TRUE(equiv(F(Set({1}), U()), F(Lit(1), U())));
}

TEST(FormsSpin, DifferenceTo) {
  const UnpairedElectronsForm a = F(Lit(1), Lit(2));
  EXPECT_EQ(difference_to(a, a), UnpairedElectronsUpdate{});
  // Differences go by equivalence, not spelling: {1} against Lit(1) needs no update.
  EXPECT_EQ(difference_to(a, F(Set({1}), Lit(2))), UnpairedElectronsUpdate{});
  const auto clear = difference_to(a, F(U(), Lit(2)));
  // A present U() resets the count, while nullopt leaves the multiplicity alone.
  EXPECT_EQ(clear, (UnpairedElectronsUpdate{U(), std::nullopt}));
  EXPECT_EQ(clear.apply_to(a), F(U(), Lit(2)));
  // Applying a difference always gives something equivalent to the target.
  const UnpairedElectronsForm forms[] = {F(U(), U()), F(Lit(1), U()), F(Set({1}), Set({3, 2})), F(From(1), Lit(2)),
                                         F(Set({}), Lit(0))};
  for (const auto& from : forms)
    for (const auto& to : forms)
      EXPECT_TRUE(equiv(difference_to(from, to).apply_to(from), to)) << debug(from) << " -> " << debug(to);
}

TEST(FormsSpin, DebugHashAndOrder) {
  EXPECT_EQ(debug(F(Lit(1), U())), "UnpairedElectronsForm { count: Lit(1), multiplicity: Undetermined }");
  // The count is compared first and Undetermined sorts below a literal, so multiplicity 5 has no
  // say.
  EXPECT_LT(F(U(), Lit(5)), F(Lit(0), U()));
  EXPECT_LT(F(Lit(0), U()), F(Lit(0), Lit(0)));
  // An absent and a present Undetermined component differ, also in the hash.
  const UnpairedElectronsUpdate absent{}, present{U(), std::nullopt};
  EXPECT_NE(absent, present);
  EXPECT_NE(vesk::structural_hash(absent), vesk::structural_hash(present));
  EXPECT_EQ(vesk::structural_hash(F(Lit(1), U())), vesk::structural_hash(F(Lit(1), U())));
}

// The byte streams the Python hashes read: the form is its count's stream then
// its multiplicity's; the update writes each component's presence as a u64
// word (0 or 1), then the present form.
TEST(FormsSpin, HashStreams) {
  vesk::Hasher form;
  form.value(Lit(1));
  form.value(U());
  EXPECT_EQ(vesk::structural_hash(F(Lit(1), U())), form.finish());

  vesk::Hasher update;
  // Lit(7) with no multiplicity gives the words 1, 1, 7, 0: count present, literal tag, value,
  // multiplicity absent. Changing this order changes the hash.
  update.u64(1);
  update.u64(1);  // Lit
  update.u64(7);
  update.u64(0);
  EXPECT_EQ(vesk::structural_hash(UnpairedElectronsUpdate{Lit(7), std::nullopt}), update.finish());
}

}  // namespace
