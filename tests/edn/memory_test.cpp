// Memory peaks of the readers, measured by counting the bytes of every
// operator new of this test executable.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "edn_test_util.hpp"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {}
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

// The peak of live bytes while `f` runs, above the bytes live when it starts.
template <class F>
std::size_t peak_during(F&& f) {
  const std::size_t base = live_bytes.load();
  peak_bytes.store(base);
  f();
  return peak_bytes.load() - base;
}

}  // namespace

// Every form that pairs with the plain deletes below is replaced, so no
// allocator mixes its blocks with another's (AddressSanitizer checks it).
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace edn_test;

// Closing a very long sequence (from 2^19 elements) hands it the reader's
// stack instead of copying the elements out of it, so they are never held
// twice. 2^20 one-digit elements fill the stack exactly (its first
// reservation is a sixteenth of the text, doubled as needed), so the peak is
// the last regrowth, 1.5 times the elements; holding them twice would be 2
// times. (A sequence that just
// misses a power of two regrows once more: its peak can reach 2 times too,
// but only while the stack grows, not on top of a copy.)
TEST(EdnMemory, ClosingALongSequenceDoesNotCopyIt) {
  constexpr std::size_t n = std::size_t{1} << 20;
  auto ones = [](std::size_t k) {
    std::string text = "[";
    for (std::size_t i = 0; i < k; ++i) text += i + 1 < k ? "1 " : "1";
    return text + "]";
  };
  // Inside a map the key takes one place on the stack.
  for (const std::string& doc : {ones(n), "{:a " + ones(n - 1) + "}"}) {
    std::size_t peak = 0;
    {
      std::expected<Edn, EdnError> v;
      peak = peak_during([&] { v = read_string(doc); });
      ASSERT_TRUE(v.has_value());
    }
    EXPECT_LT(peak, n * sizeof(Edn) * 7 / 4) << doc.substr(0, 8);
  }
}

// Skipping a chain of tags counts them instead of storing each.
TEST(EdnMemory, SkippingATagChainUsesNoMemoryPerLink) {
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += "#my/tag ";
  text += "[1 #_ #a/b #a/b 2 3]";
  const std::size_t peak = peak_during([&] {
    EdnStreamDeserializer d(text);
    ASSERT_TRUE(d.skip_value().has_value());
    ASSERT_TRUE(d.expect_eof().has_value());
  });
  EXPECT_LT(peak, std::size_t{64} << 10);
  // Read as a value, the chain is still built in full.
  Edn v = read(text);
  std::size_t links = 0;
  const Edn* cur = &v;
  while (const auto* t = cur->get_if<EdnTagged>()) {
    ++links;
    cur = &*t->value;
  }
  EXPECT_EQ(links, 200'000u);
  EXPECT_EQ(print(*cur), "[1 3]");
}

// A discarded value's tags are counted too, also when the value around is built.
TEST(EdnMemory, TagsOfDiscardedValuesAreOnlyChecked) {
  EXPECT_EQ(show("[#_ #a/b #a/b #a/b 1 2]"), "[2]");
  EXPECT_EQ(show("#a/b #_ #c/d 1 2"), "#a/b 2");
  EXPECT_EQ(show("[#_ #a/b #_ 1 2 3]"), "[3]");
  EXPECT_EQ(show("[#_ #a/b 1]"), "[]");
  EXPECT_EQ(show("[#_ #bad 1]"), "error: invalid tag 'bad' at byte 5");
}

}  // namespace
