// The failure wording of the five bond families side by side: the EDN labels
// of values and updates and every malformed constraint map, through the tree
// and the stream readers. The families share one frame and differ only by
// their tables, so a slip in one table shows here.

#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "entity_string_test_util.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/num.hpp"
#include "vesk/notation/stereo.hpp"

namespace {

using namespace vesk::notation;
using entity_string_test::constraint_stream;
using entity_string_test::constraint_tree;
using entity_string_test::value_from_edn;

using Reader = std::string (*)(const std::string&);
// The readers return text for success and failure alike, which lets families with different value
// types share one table through plain function pointers. The expected string starts with "ok" only
// where the input must be accepted.
struct Case {
  Reader read;
  std::string input;
  std::string expected;
};

// Unreadable EDN yields "bad edn", a text no row expects, so a malformed test input cannot pass as
// a reader's refusal. On success the update is formatted back and not merely reported, so a row
// could also pin its content.
template <class F>
std::string update_from_edn(const std::string& edn) {
  auto v = vesk::edn::read_string(edn);
  if (!v) return "bad edn";
  auto r = vesk::edn::FromEdn<EntityUpdateDsl<F>>::from_edn(*v);
  if (!r) return r.error().message();
  return "ok " + fmt_entity_update<F>(r->update);
}

// Inputs are EDN, so the entity text stands in quotes of its own. The label shows which reader
// spoke: the dative family answers "dative:" for a value and "dative-bond-update:" for an update.
// A bond update refuses :single, although the same keyword is a valid bond value in a document.
TEST(EntityStringEdn, LabelsOfValuesAndUpdates) {
  const std::vector<Case> cases = {
      {&value_from_edn<BondFamily>, "\"1#q\"", "bond: unknown bond predicate: #q"},
      {&value_from_edn<DativeBondFamily>, "\"1#q\"", "dative: unknown dative-bond predicate: #q"},
      {&value_from_edn<AromaticSystemFamily>, "\"[1]#q\"", "aromatic: unknown aromatic-system predicate: #q"},
      {&value_from_edn<MulticenterBondFamily>, "\"[1]#q\"", "multicenter: unknown multicenter-bond predicate: #q"},
      {&value_from_edn<NoncovalentBondFamily>, "\"Hbd#q\"", "noncovalent: unknown noncovalent-bond predicate: #q"},
      {&update_from_edn<BondFamily>, "\"#a#a\"", "bond-update: duplicate bond predicate: #a"},
      {&update_from_edn<DativeBondFamily>, "\"#a#a\"", "dative-bond-update: duplicate dative-bond predicate: #a"},
      {&update_from_edn<AromaticSystemFamily>, "\"#e#e\"",
       "aromatic-system-update: duplicate aromatic-system predicate: #e"},
      {&update_from_edn<MulticenterBondFamily>, "\"#e#e\"",
       "multicenter-bond-update: duplicate multicenter-bond predicate: #e"},
      {&update_from_edn<NoncovalentBondFamily>, "\"#I#I\"",
       "noncovalent-bond-update: duplicate noncovalent-bond predicate: #I"},
      {&update_from_edn<BondFamily>, ":single", "type mismatch at <root>: expected string, got keyword"},
      {&update_from_edn<AromaticSystemFamily>, "1", "type mismatch at <root>: expected string, got int"},
      {&update_from_edn<NoncovalentBondFamily>, "nil", "type mismatch at <root>: expected string, got nil"},
      {&value_from_edn<MulticenterBondFamily>, ":single", "type mismatch at <root>: expected string, got keyword"},
      {&value_from_edn<NoncovalentBondFamily>, "[]", "type mismatch at <root>: expected string, got vector"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

// The failure of a whole-string parse, its value dropped.
template <auto Parse>
std::expected<void, ParseError> failure_of(std::string_view text) {
  // Parsers return different value types; as the template argument is the parser itself, each
  // instance has the one signature the tables need. The error is passed on as a whole, so its
  // offset and the text it quotes come through.
  if (auto r = Parse(text); !r) return std::unexpected(r.error());
  return {};
}

// A failed whole-string parse knows where in the string reading stopped: the
// value of a predicate that does not read, the tag of an unknown or repeated
// predicate, the start of trailing input, the place an element was expected,
// else the furthest point reached. The message and the error's value leave it
// out.
TEST(EntityStringErrors, FailuresSayWhereReadingStopped) {
  // offset counts bytes from the start of text, leading blanks included, and may equal the length
  // when reading ran off the end.
  struct Stop {
    std::expected<void, ParseError> (*parse)(std::string_view);
    std::string_view text;
    std::string_view message;
    std::size_t offset;
  };
  // In "C #h2 #c1 #h3" the repeated tag is the second #h, at index 10. "C#h2 #c" has no value
  // after its last tag and stops at 7, its length. "1#a#a!" reports the duplicate at 3 and does
  // not get to the stray "!". The first large number is 2 to the power 63, one above the largest
  // signed 64-bit value; the negative one is placed at its minus sign, index 8. Bonds answer "1 x"
  // with a plain syntax error where atoms speak of trailing input.
  const Stop cases[] = {
      {failure_of<parse_atom>, "C#c!0", "syntax error", 3},
      {failure_of<parse_atom>, "C#h2 #c", "syntax error", 7},
      {failure_of<parse_bond>, "(1", "syntax error", 2},
      {failure_of<parse_atom>, "  Qq", "expected atom element", 2},
      {failure_of<parse_atom>, "C#c1 #q2", "unknown atom predicate: #q", 5},
      {failure_of<parse_atom>, "C #h2 #c1 #h3", "duplicate atom predicate: #h", 10},
      {failure_of<parse_atom>, "C#c1 xyz", "trailing input: \"xyz\"", 5},
      {failure_of<parse_atom>, "C#c1 x", "trailing input: \"x\"", 5},
      {failure_of<parse_atom_update>, "#c+#c-", "duplicate atom predicate: #c", 3},
      {failure_of<parse_bond>, "q", "syntax error", 0},
      {failure_of<parse_bond>, "1#a#a!", "duplicate bond predicate: #a", 3},
      {failure_of<parse_bond>, "2 #x", "unknown bond predicate: #x", 2},
      {failure_of<parse_bond>, "1 x", "syntax error", 2},
      {failure_of<parse_noncovalent_bond>, "Hbd#q", "unknown noncovalent-bond predicate: #q", 3},
      {failure_of<parse_stereo_atom>, "Th0#x", "unknown stereo predicate: #x", 3},
      {failure_of<parse_num>, "1 + ", "syntax error", 4},
      // What the text shows went wrong is said: a number beyond 64 bits, a
      // ring size above 255, a lowercase aromatic symbol.
      {failure_of<parse_atom>, "C#c9223372036854775808",
       "invalid value: number 9223372036854775808 at offset 3 is out of the 64-bit range (-9223372036854775808 to "
       "9223372036854775807)",
       3},
      {failure_of<parse_atom>, "C #h1 #n-99999999999999999999",
       "invalid value: number -99999999999999999999 at offset 8 is out of the 64-bit range (-9223372036854775808 to "
       "9223372036854775807)",
       8},
      {failure_of<parse_bond>, "1#c18446744073709551616",
       "invalid value: number 18446744073709551616 at offset 3 is out of the 64-bit range (-9223372036854775808 to "
       "9223372036854775807)",
       3},
      {failure_of<parse_atom>, "C#R(300)+", "invalid value: ring size 300 at offset 4 is above 255", 4},
      {failure_of<parse_atom>, "c", "expected atom element (aromatic atoms are written C#a+)", 0},
      {failure_of<parse_atom>, " as", "expected atom element (aromatic atoms are written As#a+)", 1},
  };
  for (const Stop& c : cases) {
    const auto r = c.parse(c.text);
    // Leaves the test at once on an unexpected success, since error() may only be read from a
    // failed result.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    // offset() is optional, so an error that recorded no place fails here too.
    EXPECT_EQ(r.error().offset(), c.offset) << c.text;
  }
  // The parsed error holds offset 0 and the bare one none, yet they are equal. A comparison of
  // errors therefore cannot catch a wrong offset, which is why the table checks it separately.
  EXPECT_EQ(parse_bond("q").error(), ParseError::syntax());
  EXPECT_FALSE(ParseError::syntax().offset().has_value());
}

// A string read alone has no document to name it and the offset: its
// failure says after its own words where reading stopped and what stands
// there; message() stays what a document wraps.
TEST(EntityStringErrors, ReadAloneTheySayWhatStandsWhereReadingStopped) {
  struct Alone {
    std::expected<void, ParseError> (*parse)(std::string_view);
    std::string_view text;
    std::string_view message;
  };
  const Alone cases[] = {
      {failure_of<parse_atom>, "C#c", "syntax error at offset 3 (the end of the text)"},
      {failure_of<parse_atom>, "C\xc3\xa9", "syntax error at offset 1 (\"\xc3\xa9\")"},
      {failure_of<parse_atom>, "C#c\x01", "syntax error at offset 3 (\"\\u{1}\")"},
      {failure_of<parse_atom>, "C#c1 #q2", "unknown atom predicate: #q at offset 5 (\"#\")"},
      {failure_of<parse_atom>, "c", "expected atom element at offset 0 (\"c\"; aromatic atoms are written C#a+)"},
      {failure_of<parse_atom_update>, "#c+#c-", "duplicate atom predicate: #c at offset 3 (\"#\")"},
      {failure_of<parse_bond>, "=", "syntax error at offset 0 (\"=\")"},
      {failure_of<parse_bond>, "", "syntax error at offset 0 (the end of the text)"},
      {failure_of<parse_bond_update>, "1#a#a", "duplicate bond predicate: #a at offset 3 (\"#\")"},
      {failure_of<parse_noncovalent_bond>, "Hbd#q", "unknown noncovalent-bond predicate: #q at offset 3 (\"#\")"},
      {failure_of<parse_stereo_atom>, "Th0#x", "unknown stereo predicate: #x at offset 3 (\"#\")"},
      {failure_of<parse_stereo_bond_update>, "Ct0 x", "trailing input: \"x\" at offset 4 (\"x\")"},
      {failure_of<parse_num>, "1 + ", "syntax error at offset 4 (the end of the text)"},
  };
  for (const Alone& c : cases) {
    const auto r = c.parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message_alone(), c.message) << c.text;
    // A document adds its own offset to message(), so one in here would show twice. Messages about
    // out-of-range numbers and ring sizes do contain " at offset ", so such rows would fail this
    // check and belong in the table above.
    EXPECT_FALSE(r.error().message().contains(" at offset ")) << c.text;
  }
  // Nothing recorded: the message itself.
  EXPECT_EQ(ParseError::syntax().message_alone(), "syntax error");
  // at() is given an offset but no text to quote from, and the wording stays bare.
  EXPECT_EQ(ParseError::syntax().at(2).message_alone(), "syntax error");
}

TEST(EntityStringEdn, MalformedConstraintMapsThroughTheTreeReader) {
  // The families do not word the same mistake alike: {} is a type mismatch for bonds, "must have
  // exactly one key, got 0" for dative and noncovalent bonds, and "expected single-key map" for
  // the other two. Making them uniform would break these rows.
  const std::string bond = "{:aromatic \u2026} / {:ring-membership \u2026} / {:cis-trans-stereo \u2026}";
  const std::string dative = "{:aromatic \u2026} / {:ring-membership \u2026}";
  // The tree reader names the parsed type, so 5 is an int. In the multicenter row with
  // :x/electron-count it ignores the namespace and the key is written back without it.
  const std::vector<Case> cases = {
      {&constraint_tree<BondFamily>, "{}", "type mismatch at <root>: expected " + bond + ", got map"},
      {&constraint_tree<BondFamily>, "\"x\"", "type mismatch at <root>: expected " + bond + ", got string"},
      {&constraint_tree<DativeBondFamily>, "{}", "dative-bond-constraint must have exactly one key, got 0"},
      {&constraint_tree<DativeBondFamily>, "5", "type mismatch at <root>: expected " + dative + ", got int"},
      {&constraint_tree<DativeBondFamily>, "{:foo 1}", "unknown field 'foo' at dative-bond-constraint"},
      {&constraint_tree<AromaticSystemFamily>, "{:electron-count 6 :x 1}",
       "aromatic-system constraint map has multiple keys"},
      {&constraint_tree<AromaticSystemFamily>, "{}", "expected single-key map for aromatic-system constraint"},
      {&constraint_tree<MulticenterBondFamily>, "{}", "expected single-key map for multicenter-bond constraint"},
      {&constraint_tree<MulticenterBondFamily>, "{:electron-count 6 :x 1}",
       "multicenter-bond constraint map has multiple keys"},
      {&constraint_tree<MulticenterBondFamily>, "{:count 6}", "unknown multicenter-bond constraint keyword :count"},
      {&constraint_tree<MulticenterBondFamily>, "{1 6}",
       "type mismatch at multicenter-bond-constraint: expected keyword, got int"},
      {&constraint_tree<MulticenterBondFamily>, "[6]",
       "type mismatch at multicenter-bond-constraint: expected map, got vector"},
      {&constraint_tree<MulticenterBondFamily>, "{:x/electron-count 3}", "ok {:electron-count 3}"},
      {&constraint_tree<NoncovalentBondFamily>, "{}", "noncovalent-bond-constraint must have exactly one key, got 0"},
      {&constraint_tree<NoncovalentBondFamily>, "5",
       "type mismatch at <root>: expected {:intramolecular \u2026}, got int"},
      {&constraint_tree<NoncovalentBondFamily>, "{:intramolecular 1}",
       "type mismatch at <root>: expected boolean (bool, :undetermined, or string), got int"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

TEST(EntityStringEdn, MalformedConstraintMapsThroughTheStreamReader) {
  const std::string dative = "{:aromatic \u2026} / {:ring-membership \u2026}";
  // Positions are bytes from 0. In the two-key map :aromatic starts at 1 and the second key at 16,
  // where the reader notices it; the unclosed map is 18 bytes long, so its text ends at 18. Here 5
  // is a number, not an int, and a namespaced key is refused for bonds and noncovalent bonds.
  const std::vector<Case> cases = {
      {&constraint_stream<DativeBondFamily>, "5",
       "type mismatch at dative-bond-constraint: expected " + dative + ", got number"},
      {&constraint_stream<DativeBondFamily>, " ; nothing\n", "unexpected end of input at byte 11"},
      {&constraint_stream<DativeBondFamily>, "{:aromatic true :ring-membership {:count 1}}",
       "dative-bond-constraint must have exactly one key (another key at byte 16)"},
      {&constraint_stream<MulticenterBondFamily>, "{:size 6}", "unknown field 'size' at multicenter-bond-constraint"},
      {&constraint_stream<MulticenterBondFamily>, "{:electron-count 6",
       "multicenter-bond-constraint must have exactly one key (the text ends at byte 18)"},
      {&constraint_stream<NoncovalentBondFamily>, "{:foo true}", "unknown field 'foo' at noncovalent-bond-constraint"},
      {&constraint_stream<NoncovalentBondFamily>, "{:x/intramolecular true}",
       "unknown field 'x/intramolecular' at noncovalent-bond-constraint"},
      {&constraint_stream<BondFamily>, "{:x/aromatic true}", "unknown field 'x/aromatic' at bond-constraint"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
  // Without the peek of bonds and dative bonds, a value that is no map is
  // the reader's own syntax error.
  for (Reader read : {&constraint_stream<AromaticSystemFamily>, &constraint_stream<MulticenterBondFamily>,
                      &constraint_stream<NoncovalentBondFamily>}) {
    const std::string got = read("6");
    // A substring search leaves the rest of the message open; only the offending token is fixed
    // for these three families.
    EXPECT_NE(got.find("unexpected token '6'"), std::string::npos) << got;
  }
}

}  // namespace
