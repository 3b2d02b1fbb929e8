#include "vesk/base/hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/base/ids.hpp"

namespace {

std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Values of CPython 3.11's hash(bytes.fromhex(...)) under PYTHONHASHSEED=0.
TEST(Hash, MatchesCPythonOnRawBytes) {
  struct Case {
    std::string_view hex;
    std::int64_t expected;
  };
  std::string all64;
  for (int i = 0; i < 64; ++i) all64 += fmt::format("{:02x}", i);
  const Case cases[] = {
      {"61", 4644417185603328019},
      {"61626364656667", 7904145750247929094},
      {"6162636465666768", 4574395652268504554},
      {"616263646566676869", -532774252720507163},
      {all64, 8493894268803903686},
      {"ffffffffffffffffffffffffffffff", 6209295172102161711},
  };
  for (const auto& c : cases) {
    auto bytes = from_hex(c.hex);
    EXPECT_EQ(vesk::hash_bytes(bytes.data(), bytes.size()), c.expected) << c.hex;
    // Feeding in pieces of every size gives the same digest.
    for (std::size_t step = 1; step <= 9; ++step) {
      vesk::Hasher h;
      for (std::size_t i = 0; i < bytes.size(); i += step)
        h.bytes(bytes.data() + i, std::min(step, bytes.size() - i));
      EXPECT_EQ(h.finish(), c.expected) << c.hex << " step " << step;
    }
  }
}

TEST(Hash, StructuralStreamLayout) {
  // variant 2, i64 -5, true, text "C", a length-3 list of u32.
  vesk::Hasher h;
  h.variant(2);
  h.i64(-5);
  h.boolean(true);
  h.text("C");
  h.value(std::vector<std::uint32_t>{1, 2, 3});
  EXPECT_EQ(h.finish(), 8837937076086614620);
}

TEST(Hash, StandardTypesFeedTheirStructure) {
  auto stream_of = [](auto&& feed) {
    vesk::Hasher h;
    feed(h);
    return h.digest();
  };
  // optional: None = variant 0, Some = variant 1 then payload
  EXPECT_EQ(stream_of([](auto& h) { h.value(std::optional<std::uint8_t>{}); }),
            stream_of([](auto& h) { h.variant(0); }));
  EXPECT_EQ(stream_of([](auto& h) { h.value(std::optional<std::uint8_t>{7}); }),
            stream_of([](auto& h) { h.variant(1); h.u8(7); }));
  // variant: index then alternative
  EXPECT_EQ(stream_of([](auto& h) { h.value(std::variant<bool, std::int64_t>{std::int64_t{9}}); }),
            stream_of([](auto& h) { h.variant(1); h.i64(9); }));
  // ids: their u32; boxes: their value
  EXPECT_EQ(stream_of([](auto& h) { h.value(vesk::AtomId(3)); }), stream_of([](auto& h) { h.u32(3); }));
  EXPECT_EQ(stream_of([](auto& h) { h.value(vesk::Box<std::int64_t>(4)); }),
            stream_of([](auto& h) { h.i64(4); }));
  // strings: bytes then 0xFF, so "ab","c" differs from "a","bc"
  EXPECT_NE(stream_of([](auto& h) { h.text("ab"); h.text("c"); }),
            stream_of([](auto& h) { h.text("a"); h.text("bc"); }));
}

TEST(Hash, MinusOneBecomesMinusTwo) {
  // finish() never returns -1, whatever the digest; check the mapping on the
  // arithmetic directly since finding a -1 digest by search is impractical.
  vesk::Hasher h;
  h.u8(1);
  EXPECT_NE(h.finish(), -1);
  EXPECT_EQ(h.finish(), static_cast<std::int64_t>(h.digest()) == -1 ? -2 : static_cast<std::int64_t>(h.digest()));
}

}  // namespace
