#include "vesk/ir/canon/key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vesk::ir::CanonicalComparisonKey;
using vesk::ir::CanonicalKeyValue;
using vesk::ir::ConstraintBlockPosition;
using vesk::ir::EntityBlockPosition;
using vesk::ir::FieldPosition;
using vesk::ir::positioned_product;
using vesk::ir::PositionedKey;
using vesk::ir::product;
using vesk::ir::variant;
using Key = CanonicalKeyValue;
using Keys = std::vector<Key>;

Key U(std::uint64_t n) { return Key::unsigned_(n); }
Key S(std::int64_t n) { return Key::signed_(n); }
Key T(std::string s) { return Key::text(std::move(s)); }
Key L(Keys ks) { return Key::list(std::move(ks)); }

// Every case: a < b.
TEST(CanonicalKeyValue, OrdersByKindThenPayload) {
  const std::vector<std::pair<Key, Key>> less = {
      {U(0), S(-1)},
      {S(std::numeric_limits<std::int64_t>::max()), T("")},
      {Key::boolean(true), U(0)},
      {Key::boolean(false), Key::boolean(true)},
      {S(-5), S(3)},
      {T("ab"), T("abc")},
      {T("abc"), T("b")},
      {T("a"), T(std::string(1, '\x80'))},  // bytes compare unsigned
      {L({}), L({Key::boolean(false)})},
      {L({U(1), U(9)}), L({U(2)})},
      {L({U(5)}), product({})},
      {product({U(9)}), variant(0)},
      {variant(0, {U(7)}), variant(1)},
      {variant(9, {U(1)}), Key::tagged(0, {})},
      {Key::tagged(0, {U(1), U(2)}), Key::tagged(1, {})},
      {Key::tagged(1, {U(1)}), Key::tagged(1, {U(1), U(0)})},
      // Fields at a smaller position are less, whatever their keys.
      {positioned_product({{0, U(1)}, {1, T("zzz")}}), positioned_product({{0, U(1)}, {2, U(0)}})},
      {positioned_product({{0, U(1)}}), positioned_product({{0, U(1)}, {1, U(0)}})},
  };
  for (const auto& [a, b] : less) {
    EXPECT_LT(a, b);
    EXPECT_GT(b, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, Key(a));
  }
}

TEST(CanonicalKeyValue, ConstructorsPlaceFieldsAtTheirPositions) {
  const Key v = variant(3, {U(1), S(2)});
  ASSERT_EQ(v.kind(), Key::Kind::Variant);
  EXPECT_EQ(v.tag(), 3);
  ASSERT_EQ(v.fields().size(), 2u);
  EXPECT_EQ(v.fields()[1].position, FieldPosition{1});
  EXPECT_EQ(v.fields()[1].key, S(2));
  const Key p = positioned_product({{2, U(4)}, {3, U(5)}});
  ASSERT_EQ(p.kind(), Key::Kind::Product);
  EXPECT_EQ(p.fields()[0].position, FieldPosition{2});
  EXPECT_EQ(p, Key::product({{FieldPosition{2}, U(4)}, {FieldPosition{3}, U(5)}}));
  EXPECT_NE(product({U(4), U(5)}), p);
  EXPECT_EQ(vesk::ir::option_key(std::nullopt), variant(0));
  EXPECT_EQ(vesk::ir::option_key(U(1)), variant(1, {U(1)}));
}

// A random key of bounded depth.
Key RandomKey(std::mt19937& rng, int depth) {
  const int kind = std::uniform_int_distribution<int>(0, depth > 0 ? 7 : 3)(rng);
  const auto small = [&] { return std::uniform_int_distribution<int>(0, 2)(rng); };
  Keys kids;
  if (kind >= 4)
    for (int i = small(); i > 0; --i) kids.push_back(RandomKey(rng, depth - 1));
  switch (kind) {
    case 0: return Key::boolean(small() == 1);
    case 1: return U(static_cast<std::uint64_t>(small()));
    case 2: return S(small() - 1);
    case 3: return T(std::string(static_cast<std::size_t>(small()), 'a'));
    case 4: return L(std::move(kids));
    case 5: return product(std::move(kids));
    case 6: return variant(static_cast<std::uint16_t>(small()), std::move(kids));
    default: return Key::tagged(static_cast<std::uint16_t>(small()), std::move(kids));
  }
}

// A reference order written recursively from the rules.
std::strong_ordering Reference(const Key& a, const Key& b) {
  if (a.kind() != b.kind()) return a.kind() <=> b.kind();
  switch (a.kind()) {
    case Key::Kind::Bool: return a.as_bool() <=> b.as_bool();
    case Key::Kind::Unsigned: return a.as_unsigned() <=> b.as_unsigned();
    case Key::Kind::Signed: return a.as_signed() <=> b.as_signed();
    case Key::Kind::Text: return a.as_text() <=> b.as_text();
    default: break;
  }
  if (auto c = a.tag() <=> b.tag(); c != 0) return c;
  const bool fields = a.kind() == Key::Kind::Product || a.kind() == Key::Kind::Variant;
  const std::size_t na = fields ? a.fields().size() : a.items().size();
  const std::size_t nb = fields ? b.fields().size() : b.items().size();
  for (std::size_t i = 0; i < std::min(na, nb); ++i) {
    if (fields) {
      if (auto c = a.fields()[i].position.index <=> b.fields()[i].position.index; c != 0) return c;
      if (auto c = Reference(a.fields()[i].key, b.fields()[i].key); c != 0) return c;
    } else if (auto c = Reference(a.items()[i], b.items()[i]); c != 0) {
      return c;
    }
  }
  return na <=> nb;
}

TEST(CanonicalKeyValue, OrderAgreesWithRecursiveReference) {
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const Key a = RandomKey(rng, 3);
    const Key b = RandomKey(rng, 3);
    EXPECT_EQ(a <=> b, Reference(a, b));
    EXPECT_EQ(a == b, Reference(a, b) == 0);
    const Key c = a;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
    EXPECT_EQ(c, a);
  }
}

// Alternately a one-element List and a one-field Variant around `k`.
Key Wrap(Key k, int i) {
  Keys one;
  one.push_back(std::move(k));
  return (i % 2) ? L(std::move(one)) : variant(1, std::move(one));
}

TEST(CanonicalKeyValue, DeepKeysCopyCompareAndDieWithoutRecursion) {
  constexpr int depth = 300'000;
  Key deep = U(1);
  Key other = U(2);
  for (int i = 0; i < depth; ++i) {
    deep = Wrap(std::move(deep), i);
    other = Wrap(std::move(other), i);
  }
  const Key copy = deep;
  EXPECT_EQ(copy, deep);
  EXPECT_LT(deep, other);
}

// Copies share what they hold: a copy outlives its source, a part shared by
// several keys outlives each of them, keys sharing a part compare by value
// with keys that hold an equal part of their own, and a deep chain released
// while a copy of its middle lives keeps that middle whole.
TEST(CanonicalKeyValue, SharedPartsOutliveTheirHolders) {
  std::optional<Key> shared = L({T("ring"), variant(3, {U(7), S(-2)})});
  const Key own = L({T("ring"), variant(3, {U(7), S(-2)})});
  std::vector<Key> holders;
  for (int i = 0; i < 4; ++i) holders.push_back(product({U(static_cast<std::uint64_t>(i)), *shared}));
  const Key first = holders.front();
  shared.reset();
  holders.erase(holders.begin(), holders.begin() + 2);
  EXPECT_EQ(first, product({U(0), own}));
  EXPECT_EQ(holders.back(), product({U(3), own}));
  EXPECT_LT(first, holders.back());
  EXPECT_EQ(first.fields()[1].key.items()[0].as_text(), "ring");
  EXPECT_EQ(T("").as_text(), "");
  EXPECT_EQ(U(3).as_text(), "");

  Key deep = U(1), middle;
  for (int i = 0; i < 200'000; ++i) {
    deep = Wrap(std::move(deep), i);
    if (i == 100'000) middle = deep;
  }
  Key reference = U(1);
  for (int i = 0; i <= 100'000; ++i) reference = Wrap(std::move(reference), i);
  deep = U(0);
  EXPECT_EQ(middle, reference);
}

// A list far wider than a release's working room, whose elements share one
// part and hold others alone (texts too long to sit inside a string), or
// hold one payload in runs, goes with every part still held elsewhere left
// whole.
TEST(CanonicalKeyValue, WideListsReleasePartsHeldElsewhereWhole) {
  const std::string long_text(200, 'x');
  std::optional<Key> shared = L({T(long_text), U(1)});
  Keys items;
  for (std::uint64_t i = 0; i < 1000; ++i) items.push_back(product({U(i), *shared, T(std::to_string(i) + long_text)}));
  Key wide = L(items);
  const Key kept = items[500];
  items.clear();
  shared.reset();
  const Key middle = wide.items()[700];
  const Key text = wide.items()[900].fields()[2].key;
  wide = U(0);
  EXPECT_EQ(kept, product({U(500), L({T(long_text), U(1)}), T("500" + long_text)}));
  EXPECT_EQ(middle.fields()[2].key.as_text(), "700" + long_text);
  EXPECT_EQ(middle.fields()[1].key.items()[0].as_text(), long_text);
  EXPECT_EQ(text, T("900" + long_text));

  // Runs of elements sharing one payload, held elsewhere or not.
  std::optional<Key> one = L({T(long_text), U(2)});
  Keys copies(300, *one);
  copies.insert(copies.begin() + 100, U(5));
  Key runs = L(copies);
  const Key survivor = runs.items()[299];
  copies.clear();
  one.reset();
  runs = L(Keys(7, L({T(long_text)})));
  EXPECT_EQ(runs.items()[6], L({T(long_text)}));
  runs = U(0);
  EXPECT_EQ(survivor, L({T(long_text), U(2)}));
}

// Copies made and dropped on several threads at once leave the key whole.
TEST(CanonicalKeyValue, CopiesOnSeveralThreads) {
  const Key k = L({T("a"), product({U(1), L({S(2), S(3)})})});
  const Key same = L({T("a"), product({U(1), L({S(2), S(3)})})});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&k] {
      for (int i = 0; i < 20'000; ++i) {
        std::vector<Key> copies(3, k);
        copies.pop_back();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(k, same);
}

// Keys built from children moved out of any buffer equal those built from
// vectors, take ownership of what they move (the buffer can be reused or
// dropped), and an empty buffer gives the childless key of its kind.
TEST(CanonicalKeyValue, KeysFromBuffersEqualKeysFromVectors) {
  std::mt19937 rng(11);
  for (int i = 0; i < 500; ++i) {
    std::vector<Key> items;
    std::vector<PositionedKey<FieldPosition>> fields;
    const int n = static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) {
      items.push_back(RandomKey(rng, 2));
      fields.push_back({FieldPosition{static_cast<std::uint16_t>(rng() % 4)}, RandomKey(rng, 2)});
    }
    const Key from_list = Key::list(items);
    const Key from_product = Key::product(fields);
    std::array<Key, 8> buffer{};
    std::ranges::copy(items, buffer.begin());
    const Key listed = Key::list_from(std::span<Key>(buffer.data(), items.size()));
    std::ranges::fill(buffer, T("reused"));
    EXPECT_EQ(listed, from_list);
    EXPECT_EQ(listed.items().size(), items.size());
    EXPECT_TRUE(listed.fields().empty());
    std::vector<PositionedKey<FieldPosition>> moved = fields;
    const Key producted = Key::product_from(moved);
    moved.clear();
    EXPECT_EQ(producted, from_product);
    EXPECT_EQ(producted.fields().size(), fields.size());
    EXPECT_TRUE(producted.items().empty());
    EXPECT_EQ(producted.has_children(), n > 0);
  }
  EXPECT_EQ(Key::list_from({}), L({}));
  EXPECT_EQ(Key::list_from({}).kind(), Key::Kind::List);
  EXPECT_EQ(Key::product_from({}).kind(), Key::Kind::Product);
  EXPECT_LT(Key::list_from({}), Key::product_from({}));
}

// Keys carved from one block equal keys allocated alone, nest in one another
// and in keys from elsewhere, and outlive the builder; the block lives while
// any of them does, also on another thread. Keys beyond the room given are
// allocated alone, and empty children give the childless key of their kind.
TEST(CanonicalKeyBlock, KeysOutliveTheirBuilderAndFallBackBeyondItsRoom) {
  using vesk::ir::CanonicalKeyBlock;
  using Field = PositionedKey<FieldPosition>;
  std::mt19937 rng(5);
  std::vector<Key> kept, want;
  {
    CanonicalKeyBlock block(6, 5, 6);
    for (int i = 0; i < 4; ++i) {
      std::vector<Field> fields{{FieldPosition{0}, RandomKey(rng, 2)},
                                {FieldPosition{2}, U(static_cast<std::uint64_t>(i))}};
      want.push_back(Key::product(fields));
      kept.push_back(block.product_from(fields));
    }
    std::vector<Key> items{kept[0], kept[3], T("text")};
    want.push_back(L({want[0], want[3], T("text")}));
    kept.push_back(block.list_from(items));
    std::vector<Key> nested{kept[4], U(9)};
    want.push_back(L({want[4], U(9)}));
    kept.push_back(block.list_from(nested));  // beyond the room left: alone
    EXPECT_EQ(block.list_from({}), L({}));
    EXPECT_EQ(block.product_from({}).kind(), Key::Kind::Product);
  }
  ASSERT_EQ(kept.size(), want.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], want[i]) << i;
  EXPECT_LT(kept[0], kept[1]);
  const Key last = kept.back();
  kept.clear();
  std::thread([k = last, w = want.back()] { EXPECT_EQ(k, w); }).join();
  EXPECT_EQ(last, want.back());
  EXPECT_EQ(last.items()[0].items()[2].as_text(), "text");
}

// A list of copies of keys held elsewhere, in runs of one payload and not,
// scalars among them, equals the list built from the keys, and outlives the
// builder and the keys it copied, also on another thread.
TEST(CanonicalKeyBlock, ListsOfCopiesOutliveWhatTheyCopied) {
  using vesk::ir::CanonicalKeyBlock;
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    std::optional<Keys> pool = Keys{};
    for (int i = 0; i < 4; ++i) pool->push_back(i == 0 ? U(7) : RandomKey(rng, 3));
    std::vector<std::size_t> picks;
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) picks.push_back(i > 0 && rng() % 3 != 0 ? picks.back() : rng() % pool->size());
    Keys want;
    for (std::size_t p : picks) want.push_back((*pool)[p]);
    const Key expected = L(want);
    want.clear();
    Key got;
    {
      CanonicalKeyBlock block(1, picks.size(), 0);
      got = block.list_of_copies(picks.size(), [&](std::size_t i) -> const Key& { return (*pool)[picks[i]]; });
    }
    pool.reset();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.items().size(), picks.size());
    std::thread([k = got, w = expected] { EXPECT_EQ(k, w); }).join();
  }
}

// A block's memory, once every key carved from it is gone, serves the next
// builder on the thread that dropped the last of them: keys built in blocks of
// every size, dropped on this thread or on another, and built again keep what
// they were built with.
TEST(CanonicalKeyBlock, BlocksBuiltAgainInFreedMemoryKeepTheirKeys) {
  using vesk::ir::CanonicalKeyBlock;
  std::mt19937 rng(29);
  const auto build = [](const Keys& items) {
    CanonicalKeyBlock block(1, items.size(), 0);
    return block.list_of_copies(items.size(), [&](std::size_t i) -> const Key& { return items[i]; });
  };
  for (int round = 0; round < 60; ++round) {
    Keys items;
    // Sizes up and down by more than the reuse allows, and alike ones.
    const std::size_t n = 1 + rng() % (round % 4 == 0 ? 200 : 12);
    for (std::size_t i = 0; i < n; ++i) items.push_back(RandomKey(rng, 2));
    const Key expected = L(items);
    Key first = build(items);
    Key second = build(items);
    EXPECT_EQ(first, expected);
    if (round % 2 == 0) {
      // The last reference goes on another thread, which builds again.
      std::thread([k = std::move(first), &items, &expected, &build]() mutable {
        k = Key();
        EXPECT_EQ(build(items), expected);
      }).join();
    } else {
      first = Key();
    }
    EXPECT_EQ(build(items), expected);
    EXPECT_EQ(second, expected);
  }
}

// Lists and products written in place equal the keys built from their
// children, also where a child carves keys of its own from the same block,
// where the room runs out part way (by bytes or by payloads) and where the
// builder is gone before the keys.
TEST(CanonicalKeyBlock, KeysWrittenInPlaceEqualKeysBuiltFromTheirChildren) {
  using vesk::ir::CanonicalKeyBlock;
  using Field = PositionedKey<FieldPosition>;
  std::mt19937 rng(11);
  struct Room {
    std::size_t payloads, items, fields;
  };
  // Exactly the room needed; too few bytes; too few payloads; none.
  for (const Room room : {Room{9, 4, 24}, Room{9, 2, 6}, Room{3, 4, 24}, Room{0, 0, 0}}) {
    std::vector<Keys> leaves(4);
    for (auto& l : leaves)
      for (int i = 0; i < 3; ++i) l.push_back(RandomKey(rng, 2));
    Keys want_items;
    for (std::uint64_t k = 0; k < leaves.size(); ++k) {
      std::vector<Field> ends{{FieldPosition{0}, U(k)}, {FieldPosition{1}, U(k + 7)}};
      std::vector<Field> fields{{FieldPosition{0}, Key::product(ends)}};
      for (std::size_t i = 0; i < leaves[k].size(); ++i)
        fields.push_back({FieldPosition{static_cast<std::uint16_t>(i + 1)}, leaves[k][i]});
      want_items.push_back(Key::product(fields));
    }
    const Key want = L(want_items);
    Key got, empty_list, empty_product;
    {
      CanonicalKeyBlock block(room.payloads, room.items, room.fields);
      got = block.list_with(leaves.size(), [&](std::size_t k) {
        return block.product_with(1 + leaves[k].size(), [&](std::size_t i) {
          if (i > 0) return Field{FieldPosition{static_cast<std::uint16_t>(i)}, leaves[k][i - 1]};
          return Field{FieldPosition{0}, block.product_with(2, [&](std::size_t j) {
                         return Field{FieldPosition{static_cast<std::uint16_t>(j)}, U(k + 7 * j)};
                       })};
        });
      });
      empty_list = block.list_with(0, [](std::size_t) { return U(0); });
      empty_product = block.product_with(0, [](std::size_t) { return Field{}; });
    }
    leaves.clear();
    EXPECT_EQ(got, want);
    EXPECT_EQ(got <=> want, std::strong_ordering::equal);
    EXPECT_EQ(empty_list, L({}));
    EXPECT_EQ(empty_product, Key::product({}));
    std::thread([k = got, w = want] { EXPECT_EQ(k, w); }).join();
  }
}

// Keys borrowed into a block's keys (more distinct ones than the block holds
// references for, and into keys beyond its room) keep what they copied after
// the originals are gone; children copied out of such keys, at any depth,
// outlive the keys they came from, also when the last reference goes on
// another thread; and a block built in the memory freed keeps its keys.
TEST(CanonicalKeyBlock, BorrowedAndCopiedOutChildrenOutliveWhatTheyCameFrom) {
  using vesk::ir::CanonicalKeyBlock;
  using Field = PositionedKey<FieldPosition>;
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    std::optional<Keys> pool = Keys{};
    const std::size_t distinct = 1 + rng() % 40;
    for (std::size_t i = 0; i < distinct; ++i) pool->push_back(RandomKey(rng, 3));
    const std::size_t n = 1 + rng() % 30;
    std::vector<std::size_t> picks;
    for (std::size_t i = 0; i < n; ++i) picks.push_back(rng() % distinct);
    Keys want_items;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<Field> fields{{FieldPosition{0}, U(i)}, {FieldPosition{1}, (*pool)[picks[i]]}};
      want_items.push_back(Key::product(fields));
    }
    const Key want = L(want_items);
    // Room for all, or running out part way.
    const std::size_t room = round % 3 == 0 ? n / 2 : n + 1;
    Key got;
    {
      CanonicalKeyBlock block(room, room, 2 * room);
      got = block.list_with(n, [&](std::size_t i) {
        return block.product_with(2, [&](std::size_t j) {
          return j == 0 ? Field{FieldPosition{0}, U(i)} : Field{FieldPosition{1}, block.borrowed((*pool)[picks[i]])};
        });
      });
    }
    pool.reset();
    ASSERT_EQ(got, want);
    const std::size_t k = rng() % n;
    Key item, inner;
    if (round % 2 == 0) item = got.items()[k];
    if (round % 4 < 2) inner = got.items()[k].fields()[1].key;
    if (round % 5 == 0) {
      std::thread([g = std::move(got)]() mutable { g = Key(); }).join();
    } else {
      got = Key();
    }
    Keys again;
    again.push_back(RandomKey(rng, 2));
    {
      CanonicalKeyBlock block(1, 1, 0);
      EXPECT_EQ(block.list_of_copies(1, [&](std::size_t) -> const Key& { return again[0]; }), L(again));
    }
    if (round % 2 == 0) {
      EXPECT_EQ(item, want.items()[k]);
    }
    if (round % 4 < 2) {
      EXPECT_EQ(inner, want.items()[k].fields()[1].key);
    }
  }
}

// Fields borrowed through the products that hold them equal those fields
// after the products are gone, as do children copied out of the keys built.
TEST(CanonicalKeyBlock, FieldsBorrowedThroughTheirProductsOutliveThem) {
  using vesk::ir::CanonicalKeyBlock;
  using Field = PositionedKey<FieldPosition>;
  std::mt19937 rng(23);
  for (int round = 0; round < 30; ++round) {
    std::optional<Keys> pool = Keys{};
    const std::size_t distinct = 1 + rng() % 24;
    for (std::size_t i = 0; i < distinct; ++i) {
      std::vector<Field> fields;
      for (std::uint16_t j = 0; j < 3; ++j)
        fields.push_back({FieldPosition{static_cast<std::uint16_t>(j + 1)}, RandomKey(rng, 2)});
      pool->push_back(Key::product(fields));
    }
    const std::size_t n = 1 + rng() % 20;
    std::vector<std::size_t> picks;
    for (std::size_t i = 0; i < n; ++i) picks.push_back(rng() % distinct);
    Keys want_items;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<Field> fields{{FieldPosition{0}, U(i)}};
      for (const Field& f : (*pool)[picks[i]].fields()) fields.push_back(f);
      want_items.push_back(Key::product(fields));
    }
    const Key want = L(want_items);
    const std::size_t room = round % 3 == 0 ? n / 2 : n + 1;
    Key got;
    {
      CanonicalKeyBlock block(room, room, 4 * room);
      got = block.list_with(n, [&](std::size_t i) {
        return block.product_with(4, [&](std::size_t j) {
          return j == 0 ? Field{FieldPosition{0}, U(i)} : block.borrowed_field((*pool)[picks[i]], j - 1);
        });
      });
    }
    pool.reset();
    ASSERT_EQ(got, want);
    const std::size_t k = rng() % n;
    const Key field = got.items()[k].fields()[1 + rng() % 3].key;
    const Key copy = field;
    got = Key();
    EXPECT_EQ(field, copy);
    bool found = false;
    for (const Field& f : want.items()[k].fields()) found = found || f.key == field;
    EXPECT_TRUE(found);
  }
}

// Keys borrowed from a shelf through its list, one by one or as a list of
// its items, equal the keys put on it, and outlive the shelf (replaced by a
// fresh one, as a full cache does), the block that borrowed them, and each
// other, on this thread or another.
TEST(CanonicalKeyShelf, KeysBorrowedFromAShelfOutliveIt) {
  using vesk::ir::CanonicalKeyBlock;
  using vesk::ir::CanonicalKeyShelf;
  std::mt19937 rng(29);
  for (int round = 0; round < 30; ++round) {
    const std::size_t room = 1 + rng() % 64;
    CanonicalKeyShelf shelf(room);
    Keys put;
    for (std::size_t i = 0; i < room; ++i) {
      put.push_back(RandomKey(rng, 3));
      // Every third key comes in as a borrowed copy out of a block's list.
      if (i % 3 == 2) {
        CanonicalKeyBlock block(1, 1, 0);
        const Key one = block.list_of_copies(1, [&](std::size_t) -> const Key& { return put.back(); });
        EXPECT_EQ(shelf.put(one.items()[0]), i);
      } else {
        EXPECT_EQ(shelf.put(put.back()), i);
      }
    }
    EXPECT_EQ(shelf.size(), room);
    const std::size_t n = 1 + rng() % 40;
    std::vector<std::size_t> picks;
    Keys want_items;
    for (std::size_t i = 0; i < n; ++i) {
      picks.push_back(rng() % room);
      want_items.push_back(put[picks.back()]);
    }
    const Key want = L(want_items);
    put.clear();
    Key got;
    {
      // Room for all, or running out part way.
      const std::size_t block_room = round % 3 == 0 ? n / 2 : n + 1;
      CanonicalKeyBlock block(block_room, block_room, 0);
      if (round % 4 < 2)
        got = block.list_with(n, [&](std::size_t i) { return block.borrowed_item(shelf.list(), picks[i]); });
      else
        got = block.list_of_items(shelf.list(), n, [&](std::size_t i) { return picks[i]; });
    }
    shelf = round % 2 == 0 ? CanonicalKeyShelf(4) : CanonicalKeyShelf();
    ASSERT_EQ(got, want);
    const std::size_t k = rng() % n;
    const Key item = got.items()[k];
    if (round % 5 == 0) {
      std::thread([g = std::move(got)]() mutable { g = Key(); }).join();
    } else {
      got = Key();
    }
    EXPECT_EQ(item, want.items()[k]);
  }
}

// A block that borrows from more payloads than its table holds counts the
// rest one by one: every copy outlives what it copied.
TEST(CanonicalKeyBlock, CopiesOfMorePayloadsThanTheTableHoldsOutliveThem) {
  using vesk::ir::CanonicalKeyBlock;
  std::mt19937 rng(31);
  for (const std::size_t n : {std::size_t{11}, std::size_t{13}, std::size_t{700}, std::size_t{1500}}) {
    std::optional<Keys> pool = Keys{};
    for (std::size_t i = 0; i < n; ++i) pool->push_back(L({U(i), RandomKey(rng, 2)}));
    const Key want = L(*pool);
    Key got;
    {
      CanonicalKeyBlock block(1, n, 0);
      got = block.list_of_copies(n, [&](std::size_t i) -> const Key& { return (*pool)[i]; });
    }
    pool.reset();
    ASSERT_EQ(got, want);
    const Key last = got.items()[n - 1];
    got = Key();
    EXPECT_EQ(last, want.items()[n - 1]);
  }
}

TEST(CanonicalComparisonKey, EntityBlocksDecideBeforeConstraintBlocks) {
  CanonicalComparisonKey a, b;
  a.entity_blocks.push_back({EntityBlockPosition{0, 0}, L({U(1)})});
  b.entity_blocks = a.entity_blocks;
  b.entity_blocks.push_back({EntityBlockPosition{0, 1}, L({U(0)})});
  a.constraint_blocks.push_back({ConstraintBlockPosition::molecule(), L({U(9)})});
  EXPECT_LT(a, b);  // a strict prefix is less, whatever its constraint blocks

  CanonicalComparisonKey c, d;
  c.constraint_blocks.push_back({ConstraintBlockPosition::entity(2, 1), L({U(5)})});
  d.constraint_blocks.push_back({ConstraintBlockPosition::molecule(), L({U(5)})});
  EXPECT_LT(c, d);  // Molecule above every Entity position
  EXPECT_LT(ConstraintBlockPosition::entity(0, 1), ConstraintBlockPosition::entity(1, 0));
  EXPECT_EQ(ConstraintBlockPosition::molecule(), ConstraintBlockPosition::molecule());

  CanonicalComparisonKey e = c;
  EXPECT_EQ(e, c);
  e.constraint_blocks[0].key = L({U(4)});
  EXPECT_LT(e, c);
  EXPECT_LT((PositionedKey<EntityBlockPosition>{{0, 1}, U(9)}), (PositionedKey<EntityBlockPosition>{{1, 0}, U(0)}));
}

}  // namespace
