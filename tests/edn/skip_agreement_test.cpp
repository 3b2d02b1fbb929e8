// The pull reader's skip checks a value exactly as the text reader does,
// although it builds no value: same acceptance, same errors at the same
// offsets, same end position.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edn_test_util.hpp"

namespace {

using namespace edn_test;

// What reading `text` as one value with the text reader gives: the end
// offset of the value (skipping what follows it is not asked of the skip) or
// the error message.
std::string skipped(std::string_view text) {
  EdnStreamDeserializer d(text);
  auto r = d.skip_value();
  if (!r) return "error: " + r.error().message();
  return "end " + std::to_string(d.position());
}

// The text reader on the same text, padded so that trailing content is not
// an error: the value's end is where the reader's trailing check stops.
std::string read_back(std::string_view text) {
  auto v = parse_value_strict(text, default_config());
  if (!v) return "error: " + v.error().message();
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ')) --end;
  return "end " + std::to_string(end);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(EdnSkip, AgreesWithTheTextReader) {
  std::string big_map = "{";
  for (int i = 0; i < 20; ++i) big_map += ":k" + std::to_string(i) + " " + std::to_string(i) + " ";
  std::string big_map_dup = big_map + ":k3 0}";
  big_map += "}";
  std::string big_set = "#{";
  for (int i = 0; i < 20; ++i) big_set += std::to_string(i % 12) + " ";
  big_set += "}";
  std::string big_keyed = "{";
  for (int i = 0; i < 12; ++i) big_keyed += "[" + std::to_string(i) + "] #my/t {:v " + std::to_string(i) + "} ";
  std::string big_keyed_dup = big_keyed + "(4) 0}";
  big_keyed += "}";

  const std::vector<std::string> texts = {
      "1",
      "[1 {:a 2}]",
      "{:a 1 :a 2}",
      "{:a 1 :b {:c 1 :c 2}}",
      "[#_ {:a 1 :a 2} 1]",
      "#_ {:a 1 :a 2} 1",
      "{(1) 1 [1] 2}",
      "{{:a 1 :b 2} 1 {:b 2 :a 1} 2}",
      "{#my/t [1] 1 #my/t (1) 2}",
      "{#my/t [1] 1 #my/u (1) 2}",
      "{#_ 0 :a #_ 1 2 #_ 3}",
      "{:a #_ 0 1 :b 2}",
      "{:a 1 :a #foo 2}",
      "{:a 1 :a}",
      "{:a}",
      "{:a",
      "#{1 1 (1) [1]}",
      "#{:a {:b 1 :b 2}}",
      "[1 #_]",
      "#my/t #_ 1 2",
      "#my/t #my/u",
      "#foo 1",
      "\"a\\x\"",
      "\\uD800",
      "[1 2",
      "(1 2 \"s\\n\" \\a 1.5 -0.0 nil true sym :kw #inst \"x\")",
      big_map,
      big_map_dup,
      big_set,
      big_keyed,
      big_keyed_dup,
      repeat("[", 128) + repeat("]", 128),
      repeat("[", 129) + repeat("]", 129),
      "{" + repeat("{:a ", 127) + "#{}" + repeat("}", 127) + " 1}",
      "{" + repeat("{:a ", 127) + "#{1}" + repeat("}", 128),
      "{1 " + repeat("[", 128) + repeat("]", 128) + "}",
      "{[" + repeat("[", 127) + repeat("]", 127) + "] 1}",
      "{[" + repeat("[", 128) + repeat("]", 128) + "] 1}",
      "12N",
      "007",
      "1e400",
      ":a/",
      "a/b/c",
      "#{1 1)",
  };
  for (const auto& t : texts) EXPECT_EQ(skipped(t), read_back(t)) << t;
}

// Large maps and sets move to a hashed table; duplicates are found there as
// in small ones, in both readers.
TEST(EdnReader, LargeMapsAndSets) {
  std::string map = "{";
  for (int i = 0; i < 30; ++i) map += std::to_string(i) + " " + std::to_string(100 + i) + " ";
  const std::size_t dup_at = map.size();
  EXPECT_EQ(error_of(map + "17 0}"), "duplicate map key at byte " + std::to_string(dup_at));
  EXPECT_EQ(skipped(map + "17 0}"), "error: duplicate map key at byte " + std::to_string(dup_at));
  ParseConfig config;
  config.allow_duplicate_keys = true;
  auto v = parse_value_strict(map + "17 0 3 4}", config);
  ASSERT_TRUE(v.has_value());
  const auto& m = *v->get_if<EdnMap>();
  EXPECT_EQ(m.size(), 30u);
  EXPECT_EQ(*m.get(Edn::integer(17)), Edn::integer(0));
  EXPECT_EQ(*m.get(Edn::integer(3)), Edn::integer(4));
  EXPECT_EQ(*m.get(Edn::integer(29)), Edn::integer(129));

  // The ninth pair is where a small map becomes a table: a repeat of each
  // earlier key is caught on either side of it.
  for (int size = 1; size <= 12; ++size) {
    std::string text = "{";
    for (int i = 0; i < size; ++i) text += ":k" + std::to_string(i) + " 0 ";
    for (int rep = 0; rep < size; ++rep) {
      std::string t = text + ":k" + std::to_string(rep) + " 1}";
      EXPECT_EQ(error_of(t), "duplicate map key at byte " + std::to_string(text.size())) << t;
      EXPECT_EQ(skipped(t), "error: duplicate map key at byte " + std::to_string(text.size())) << t;
    }
    EXPECT_EQ(error_of(text + "}"), "ok");
    std::string set = "#{";
    for (int i = 0; i < size; ++i) set += "(" + std::to_string(i) + ") ";
    for (int i = 0; i < size; ++i) set += "[" + std::to_string(i) + "] ";
    EXPECT_EQ(read(set + "}").get_if<EdnSet>()->size(), static_cast<std::size_t>(size)) << set;
  }
  std::string printed = print(read(map + "}"));
  EXPECT_EQ(printed.substr(0, 20), "{0 100 1 101 2 102 3");
}

// Tag readers run on discarded values too: their errors end the parse.
TEST(EdnReader, TagReadersRunInsideDiscards) {
  ParseConfig readers;
  int calls = 0;
  readers.tag_readers.add("count", std::make_shared<const std::function<std::expected<Edn, ParseError>(Edn)>>(
                                       [&calls](Edn v) -> std::expected<Edn, ParseError> {
                                         ++calls;
                                         return v;
                                       }));
  readers.tag_readers.add(
      "bad", std::make_shared<const std::function<std::expected<Edn, ParseError>(Edn)>>(
                 [](Edn) -> std::expected<Edn, ParseError> { return std::unexpected(ParseError::InvalidInst{"no"}); }));
  EXPECT_EQ(show("[#_ #bad 1 2]", readers), "error: invalid #inst: no");
  EXPECT_EQ(show("#_ #_ #bad 1 2 3", readers), "error: invalid #inst: no");
  EXPECT_EQ(show("1 #_ #bad 1", readers), "error: invalid #inst: no");
  EXPECT_EQ(show("[#_ #count 1 #count #_ #count 2 3]", readers), "[3]");
  EXPECT_EQ(calls, 3);
}

}  // namespace
