#include "vesk/base/box.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "vesk/base/cow.hpp"

namespace {

// A recursive value: a linked chain through an optional box.
struct Chain {
  std::int64_t value = 0;
  std::optional<vesk::Box<Chain>> next;
  friend bool operator==(const Chain&, const Chain&) = default;
  // Recursive types name their ordering category: it cannot be deduced through a Box.
  friend std::strong_ordering operator<=>(const Chain&, const Chain&) = default;
};

Chain make_chain(int length) {
  Chain head;
  for (int i = 0; i < length; ++i) {
    Chain node;
    node.value = i;
    node.next.emplace(std::move(head));
    head = std::move(node);
  }
  return head;
}

TEST(Box, CopiesDeeplyAndComparesByValue) {
  vesk::Box<std::vector<int>> a(std::vector<int>{1, 2});
  auto b = a;
  b->push_back(3);
  EXPECT_EQ(a->size(), 2u);
  EXPECT_NE(a, b);
  EXPECT_LT(a, b);
  auto c = a;
  EXPECT_EQ(a, c);
  Chain x = make_chain(5), y = make_chain(5);
  EXPECT_EQ(x, y);
  y.next.value()->next.value()->value = 100;
  EXPECT_LT(x, y);
}

TEST(Box, ChainOfAMillionIsFreedWithoutRecursion) {
  {
    Chain c = make_chain(1'000'000);
    EXPECT_EQ(c.value, 999'999);
  }  // destroyed here: must not overflow the stack
  // and again on another thread, whose stack is smaller
  std::thread t([] { Chain c = make_chain(1'000'000); });
  t.join();
}

TEST(Box, MovedFromBoxStopsOnRead) {
  vesk::Box<int> a(1);
  vesk::Box<int> b(std::move(a));
  EXPECT_EQ(*b, 1);
  EXPECT_THROW((void)*a, vesk::Stop);  // NOLINT(bugprone-use-after-move)
  a = vesk::Box<int>(2);
  EXPECT_EQ(*a, 2);
}

TEST(Cow, SharesUntilWritten) {
  vesk::Cow<std::vector<int>> a(std::vector<int>{1, 2});
  auto b = a;
  EXPECT_TRUE(a.shares_with(b));
  b.make_mut().push_back(3);
  EXPECT_FALSE(a.shares_with(b));
  EXPECT_EQ(a->size(), 2u);
  EXPECT_EQ(b->size(), 3u);
  auto* before = &b.make_mut();
  EXPECT_EQ(before, &b.make_mut());  // unique: no copy
}

}  // namespace
