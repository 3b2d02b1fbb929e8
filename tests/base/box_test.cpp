// Box and Cow: value semantics, failure paths and deep structures.
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/base/cow.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk_test/stop.hpp"

namespace {

using vesk::Box;
using vesk_test::stop_message;

struct Chain {
  std::int64_t value = 0;
  std::optional<Box<Chain>> next;
  friend bool operator==(const Chain&, const Chain&) = default;
  // Written out: a defaulted one would ask for the ordering of Box<Chain>
  // while Chain's own is being declared.
  friend std::strong_ordering operator<=>(const Chain& a, const Chain& b) {
    if (const auto c = a.value <=> b.value; c != 0) return c;
    if (a.next.has_value() != b.next.has_value()) return a.next.has_value() <=> b.next.has_value();
    if (!a.next) return std::strong_ordering::equal;
    return **a.next <=> **b.next;
  }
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

// A tree whose children sit in a vector of boxes.
struct Tree {
  std::vector<Box<Tree>> kids;
};

Tree make_deep_tree(int depth, int width) {
  Tree root;
  for (int i = 0; i < depth; ++i) {
    Tree t;
    for (int k = 1; k < width; ++k) t.kids.emplace_back(Tree{});
    t.kids.emplace_back(std::move(root));
    root = std::move(t);
  }
  return root;
}

// Runs `f` on a thread with a 256 KiB stack.
void run_on_small_stack(std::function<void()> f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &f), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

TEST(Box, MillionChainsAndTreesFreeOnASmallStack) {
  run_on_small_stack([] {
    { Chain c = make_chain(1'000'000); }
    { Tree t = make_deep_tree(300'000, 3); }
    // A wide level: a million siblings queued at once.
    {
      Tree t;
      t.kids.resize(1'000'000);
    }
    // Destroying through assignment and reset paths as well.
    Chain c = make_chain(500'000);
    c = make_chain(10);
    EXPECT_EQ(c.value, 9);
    c.next.reset();
  });
}

// Boxes destroyed while a thread or the program shuts down.
thread_local Chain tls_chain;
Chain static_chain;

TEST(Box, ReleasedDuringThreadAndProgramExit) {
  std::thread t([] {
    tls_chain = make_chain(1000);  // constructed before the thread's first release
    Chain local = make_chain(3);   // and released here, before the exit
  });
  t.join();
  static_chain = make_chain(1000);  // released after main returns
}

struct Fragile {
  static inline bool fail_copy = false;
  int v = 0;
  Fragile() = default;
  explicit Fragile(int x) : v(x) {}
  Fragile(const Fragile& o) : v(o.v) {
    if (fail_copy) throw std::runtime_error("copy failed");
  }
  Fragile& operator=(const Fragile&) = default;
};

TEST(Box, CopyMoveAndSelfAssignment) {
  Box<std::string> a(std::string("abc"));
  Box<std::string> b = a;
  EXPECT_NE(&*a, &*b);
  EXPECT_EQ(a, b);
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-assign-overloaded"
#endif
  b = b;  // self copy
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  EXPECT_EQ(*b, "abc");
  auto& alias = b;
  b = std::move(alias);  // self move keeps the value
  EXPECT_EQ(*b, "abc");
  Box<std::string> c(std::move(b));
  EXPECT_EQ(*c, "abc");
  EXPECT_EQ(stop_message([&] { (void)b->size(); }), "use of an empty box");  // NOLINT
  EXPECT_EQ(stop_message([&] { (void)(b == c); }), "use of an empty box");
  EXPECT_EQ(stop_message([&] { (void)vesk::debug(b); }), "use of an empty box");
  EXPECT_EQ(stop_message([&] { (void)vesk::structural_hash(b); }), "use of an empty box");
  b = c;  // an empty box takes a value again by copy
  EXPECT_EQ(*b, "abc");
  Box<std::string> d;
  d = std::move(c);
  EXPECT_EQ(*d, "abc");
  c = Box<std::string>(std::string("x"));
  EXPECT_EQ(*c, "x");
  Box<std::string> e(std::in_place, 3, 'z');
  EXPECT_EQ(*e, "zzz");
  EXPECT_EQ(std::move(e).take(), "zzz");
  EXPECT_EQ(Box<int>(), Box<int>(0));
  EXPECT_LT(Box<int>(-1), Box<int>(0));
}

TEST(Box, FailedCopyLeavesTargetUnchanged) {
  Box<Fragile> a(Fragile(1)), b(Fragile(2));
  Fragile::fail_copy = true;
  EXPECT_THROW(a = b, std::runtime_error);
  EXPECT_THROW({ Box<Fragile> c(b); }, std::runtime_error);
  Fragile::fail_copy = false;
  EXPECT_EQ(a->v, 1);
  EXPECT_EQ(b->v, 2);
  a = b;
  EXPECT_EQ(a->v, 2);
}

TEST(Box, ChainsCompareAndCopyByValue) {
  Chain x = make_chain(1000), y = x;
  EXPECT_EQ(x, y);
  y.next.value()->next.value()->value = -5;
  EXPECT_GT(x, y);
  EXPECT_EQ(vesk::structural_hash(x.next->get().value), vesk::structural_hash(y.next->get().value));
}

TEST(Cow, SharingUnsharingAndMovedFromHandles) {
  vesk::Cow<std::vector<int>> a(std::vector<int>{1, 2});
  auto b = a;
  EXPECT_TRUE(a.shares_with(b));
  EXPECT_EQ(a, b);
  b.make_mut().push_back(3);
  EXPECT_FALSE(a.shares_with(b));
  EXPECT_NE(a, b);
  auto c = b;
  c.make_mut().pop_back();
  EXPECT_EQ(a, c);  // equal by value without sharing
  EXPECT_FALSE(a.shares_with(c));
  EXPECT_EQ(vesk::debug(c), "[1, 2]");
  EXPECT_EQ(vesk::structural_hash(c), vesk::structural_hash(std::vector<int>{1, 2}));

  auto d = std::move(c);
  EXPECT_EQ(d->size(), 2u);
  EXPECT_EQ(stop_message([&] { (void)c->size(); }), "use of an empty shared part");  // NOLINT
  EXPECT_EQ(stop_message([&] { (void)c.make_mut(); }), "use of an empty shared part");
  EXPECT_EQ(stop_message([&] { (void)(c == d); }), "use of an empty shared part");
  EXPECT_EQ(stop_message([&] { (void)(d == c); }), "use of an empty shared part");
  c = d;  // assigning revives it
  EXPECT_TRUE(c.shares_with(d));
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-move"
#endif
  d = std::move(d);  // self move keeps the part
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  EXPECT_EQ(d->size(), 2u);
  EXPECT_EQ(vesk::Cow<int>(), vesk::Cow<int>(0));
  auto* unique = &d.make_mut();
  c = vesk::Cow<std::vector<int>>();
  EXPECT_EQ(unique, &d.make_mut());  // held once: written in place, no copy
}

}  // namespace
