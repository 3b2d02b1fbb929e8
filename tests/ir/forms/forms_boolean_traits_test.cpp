// BooleanForm and the shared trait helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vesk/base/stop.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace {

using vesk::ir::BooleanForm;

// Fails at compile time if BooleanForm loses an operation that the generic lattice code asks for.
static_assert(vesk::ir::Lattice<BooleanForm> && vesk::ir::Normalize<BooleanForm> && vesk::ir::Equiv<BooleanForm>);

const BooleanForm U = BooleanForm::undetermined();
const BooleanForm T = BooleanForm::lit(true);
const BooleanForm F = BooleanForm::lit(false);

// Covers the nine ordered pairs of the three values. A join keeps what both sides allow together,
// so T with F gives U; a meet keeps what they share, so T with F gives none. Matching has a
// direction: U as a pattern accepts T, but T does not accept U.
TEST(FormsBoolean, LatticeTables) {
  struct Case {
    BooleanForm a, b;
    BooleanForm join;
    std::optional<BooleanForm> meet;
    bool a_matches_b;
  };
  const Case cases[] = {
      {U, U, U, U, true},  {U, T, U, T, true},
      {U, F, U, F, true},  {T, U, U, T, false},
      {T, T, T, T, true},  {T, F, U, std::nullopt, false},
      {F, U, U, F, false}, {F, T, U, std::nullopt, false},
      {F, F, F, F, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.a, c.b), c.join) << vesk::debug(c.a) << " " << vesk::debug(c.b);
    EXPECT_EQ(meet(c.a, c.b), c.meet) << vesk::debug(c.a) << " " << vesk::debug(c.b);
    // Two forms are compatible exactly when their meet exists, so the table needs no column for
    // it.
    EXPECT_EQ(is_compatible(c.a, c.b), c.meet.has_value());
    EXPECT_EQ(matches(c.a, c.b), c.a_matches_b) << vesk::debug(c.a) << " " << vesk::debug(c.b);
    // Each boolean value has one writing, so equivalence and equality agree here, unlike for
    // element sets.
    EXPECT_EQ(equiv(c.a, c.b), c.a == c.b);
  }
  EXPECT_TRUE(is_undetermined(U));
  EXPECT_FALSE(is_undetermined(F));
  EXPECT_TRUE(is_ground(T));
  EXPECT_FALSE(is_ground(U));
  EXPECT_EQ(*normalize(BooleanForm(T)), T);
  // A value already in normal form is handed back as a reference, without a copy.
  EXPECT_TRUE(normalized(F)->is_borrowed());
  EXPECT_EQ(T.lit_value(), true);
  EXPECT_EQ(U.lit_value(), std::nullopt);
}

TEST(FormsTraits, MaybeOwned) {
  using vesk::ir::MaybeOwned;
  std::vector<int> v{1, 2};
  auto b = MaybeOwned<std::vector<int>>::borrowed(v);
  EXPECT_TRUE(b.is_borrowed());
  // Compares addresses, not contents: a borrowed value must be the caller's own object.
  EXPECT_EQ(&b.get(), &v);
  auto o = MaybeOwned<std::vector<int>>::owned({3});
  EXPECT_FALSE(o.is_borrowed());
  auto moved = std::move(o);
  EXPECT_EQ(moved->size(), 1u);
  // Taking ownership of a borrowed value must copy it. If it moved the contents out, `v` would be
  // left changed and the comparison would fail.
  EXPECT_EQ(std::move(b).into_owned(), v);
}

// Member-aligned vectors follow a reordering of the members only when their
// length matches the number of positions.
TEST(FormsTraits, PermuteIfAligned) {
  using vesk::ir::ParticipantPosition;
  auto positions = [](std::initializer_list<std::uint32_t> v) {
    std::vector<ParticipantPosition> out;
    for (auto i : v) out.emplace_back(i);
    return out;
  };
  struct Case {
    std::vector<int> values;
    std::vector<ParticipantPosition> positions;
    std::vector<int> expected;
    bool permuted;
  };
  // Slot i of the result takes values[positions[i]]. With positions 2, 0, 1 the slots read 30, 10,
  // 20; the inverse reading would give 20, 30, 10. A length mismatch returns false and leaves the
  // values alone, while two empty lists count as aligned and return true.
  const Case cases[] = {
      {{10, 20, 30}, positions({2, 0, 1}), {30, 10, 20}, true},
      {{10, 20, 30}, positions({0, 1, 2}), {10, 20, 30}, true},
      {{10, 20, 30}, positions({1, 0}), {10, 20, 30}, false},
      {{10, 20}, positions({2, 0, 1}), {10, 20}, false},
      {{}, positions({}), {}, true},
      {{}, positions({0}), {}, false},
  };
  for (const auto& c : cases) {
    std::vector<int> v = c.values;
    EXPECT_EQ(vesk::ir::permute_if_aligned(v, c.positions), c.permuted);
    EXPECT_EQ(v, c.expected);
  }
  std::vector<int> v{10, 20, 30};
  try {
    // Three positions for three values pass the length check, so the bad index 3 is reached. It
    // stops with an error instead of returning false, since valid positions here run from 0 to 2.
    vesk::ir::permute_if_aligned(v, positions({0, 3, 1}));
    FAIL() << "no stop";
  } catch (const vesk::Stop& e) {
    EXPECT_EQ(std::string(e.what()), "participant position ParticipantPosition(3) is out of range for 3 values");
  }
}

}  // namespace
