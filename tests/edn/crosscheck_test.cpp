// Agreement with the PyPI package edn_format on the subset both read: the
// texts and the values edn_format read from them are recorded in
// data/crosscheck.tsv by data/make_crosscheck.py.

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "edn_test_util.hpp"

namespace {

using namespace edn_test;

// Writes two lowercase digits per byte, so "a" followed by a newline becomes "610a". Going through
// unsigned char keeps bytes from 0x80 up from turning negative where char is signed.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  // Steps over whole pairs only: "616" yields "a" and the odd last digit is dropped, while empty
  // input yields an empty string.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// The same structural dump as the generator's.
std::string dump(const Edn& v) {
  auto joined = [](std::vector<std::string> parts, bool sort) {
    // Maps and sets ask for sorting so that their iteration order cannot affect the dump. The
    // order is that of the dumped strings, not of the values: "I10" comes before "I9".
    if (sort) std::ranges::sort(parts);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += ',';
      out += parts[i];
    }
    return out;
  };
  switch (v.kind()) {
    case Edn::Kind::Nil: return "N";
    case Edn::Kind::Bool: return *v.get_if<bool>() ? "T" : "F";
    case Edn::Kind::Integer: return fmt::format("I{}", *v.get_if<std::int64_t>());
    // Dumping the bits makes the comparison exact and tells 0.0 from -0.0; 1.0 gives
    // D3ff0000000000000.
    case Edn::Kind::Float: return fmt::format("D{:016x}", std::bit_cast<std::uint64_t>(*v.get_if<double>()));
    case Edn::Kind::Char: return fmt::format("C{}", static_cast<std::uint32_t>(*v.get_if<char32_t>()));
    // Hex keeps tabs, newlines, commas and parentheses inside a string from being mistaken for the
    // dump's own punctuation or the file's separators.
    case Edn::Kind::String: return fmt::format("S{}", hex(v.get_if<EdnString>()->text));
    case Edn::Kind::Keyword: return fmt::format("K{}", v.get_if<EdnKeyword>()->text.str());
    case Edn::Kind::Symbol: return fmt::format("Y{}", v.get_if<EdnSymbol>()->text.str());
    case Edn::Kind::List:
    case Edn::Kind::Vector: {
      std::vector<std::string> parts;
      for (const auto& e : *v.sequence()) parts.push_back(dump(e));
      return fmt::format("{}({})", v.kind() == Edn::Kind::List ? "L" : "V", joined(parts, false));
    }
    case Edn::Kind::Map: {
      std::vector<std::string> parts;
      for (const auto& [k, x] : *v.get_if<EdnMap>()) parts.push_back(fmt::format("{}={}", dump(k), dump(x)));
      return fmt::format("M({})", joined(parts, true));
    }
    case Edn::Kind::Set: {
      std::vector<std::string> parts;
      for (const auto& m : *v.get_if<EdnSet>()) parts.push_back(dump(m));
      return fmt::format("E({})", joined(parts, true));
    }
    case Edn::Kind::Tagged: return "tagged";
  }
  return "?";
}

TEST(EdnCrossCheck, AgreesWithEdnFormat) {
  auto path = std::filesystem::path(VESK_TESTS_DIR) / "edn" / "data" / "crosscheck.tsv";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    // The first tab ends the hex text, and the rest of the line is the expected dump. A blank line
    // has no tab and fails the test.
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    std::string text = unhex(std::string_view(line).substr(0, tab));
    std::string expected = line.substr(tab + 1);
    auto v = read_string(text);
    // v.error() is evaluated only when the assertion fails, so it is never asked of a successful
    // read.
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().message();
    EXPECT_EQ(dump(*v), expected) << text;
    // Our canonical text reads back to the same value.
    auto printed = to_text(*v);
    ASSERT_TRUE(printed.has_value()) << text;
    auto back = read_string(*printed);
    ASSERT_TRUE(back.has_value()) << *printed;
    EXPECT_EQ(dump(*back), expected) << *printed;
    ++cases;
  }
  // Without this, an empty or truncated data file would pass, since the loop would check little or
  // nothing.
  EXPECT_GT(cases, 300);
}

}  // namespace
