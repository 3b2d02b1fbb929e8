/*
 * The tests read valence tables from TOML text and check their entries, their equality and the
 * content hash by which a table is identified. Parsing and insert() both bring a table into one
 * normal form, with elements in order and target lists sorted, and the hash is taken from a text
 * written in that form. Tables with the same content therefore compare equal and hash alike,
 * however they were written or built. The built-in tables are pinned by size and hash, so a change
 * to their data shows up here.
 */
#include "vesk/chemistry/model/valence_table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vesk::chem::Element;
using vesk::chemistry::ConfigError;
using vesk::chemistry::DEFAULT_VALENCE_TABLE;
using vesk::chemistry::MDL_VALENCE_TABLE;
using vesk::chemistry::SMILES_VALENCE_TABLE;
using vesk::chemistry::ValenceEntry;
using vesk::chemistry::ValenceTable;

using U8 = std::vector<std::uint8_t>;

// A failed parse is recorded but does not stop the test, and the caller goes on with a default
// table. Callers that dereference entry() directly rely on their text being valid.
ValenceTable Parse(std::string_view text) {
  auto t = ValenceTable::from_toml_str(text);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message());
  return t ? *t : ValenceTable();
}

// Returns a marker that no expected message matches when the text parses after all, so error() is
// read only if there is an error.
std::string ErrorOf(std::string_view text) {
  auto t = ValenceTable::from_toml_str(text);
  EXPECT_FALSE(t.has_value());
  return t ? "<parsed>" : t.error().message();
}

// Three ways to a table without entries, from empty(), from an empty text and from a lone comment,
// must agree.
TEST(ValenceTable, EmptyTableHashesTheEmptyText) {
  const ValenceTable t = ValenceTable::empty();
  EXPECT_EQ(t.len(), 0u);
  EXPECT_EQ(t.content_hash_hex(), "2d06800538d394c2");
  EXPECT_EQ(Parse("").content_hash_hex(), "2d06800538d394c2");
  EXPECT_EQ(Parse("# only a comment\n"), t);
}

TEST(ValenceTable, BuiltInTables) {
  const ValenceTable& d = DEFAULT_VALENCE_TABLE();
  EXPECT_EQ(d.len(), 44u);
  ASSERT_NE(d.entry(Element::C), nullptr);
  // The three lists are the target covalences, the aromatic valences and the fallback aromatic
  // valences. An element without an entry, such as Fe below, gives a null pointer rather than
  // empty lists.
  EXPECT_EQ(*d.entry(Element::C), (ValenceEntry{U8{4}, U8{1}, U8{0}}));
  EXPECT_EQ(*d.entry(Element::N), (ValenceEntry{U8{3, 5}, U8{1, 2}, U8{}}));
  EXPECT_EQ(d.entry(Element::Fe), nullptr);
  EXPECT_EQ(d.content_hash_hex(), "2fd36034deec09a3");
  EXPECT_EQ(MDL_VALENCE_TABLE().len(), 44u);
  EXPECT_EQ(MDL_VALENCE_TABLE().content_hash_hex(), "f33626b4bd1aeed5");
  EXPECT_EQ(SMILES_VALENCE_TABLE().len(), 43u);
  EXPECT_EQ(SMILES_VALENCE_TABLE().content_hash_hex(), "2a93c37152e12beb");
  // Parsed once and shared.
  EXPECT_EQ(&ValenceTable::default_table(), &DEFAULT_VALENCE_TABLE());
}

TEST(ValenceTable, BuiltInDifferences) {
  const ValenceTable& d = DEFAULT_VALENCE_TABLE();
  const ValenceTable& m = MDL_VALENCE_TABLE();
  const ValenceTable& s = SMILES_VALENCE_TABLE();
  EXPECT_EQ(d.entry(Element::Xe)->target_covalences, (U8{0, 2, 4, 6}));
  EXPECT_EQ(m.entry(Element::Xe)->target_covalences, (U8{0}));
  // Both tables have 44 entries, and every one in the default table except Xe must be found equal
  // in the other, so Xe is the only difference between them.
  for (const auto& [e, entry] : d.entries()) {
    if (e != Element::Xe) {
      EXPECT_EQ(*m.entry(e), entry) << e.symbol();
    }
  }
  EXPECT_EQ(s.entry(Element::Tl), nullptr);
  EXPECT_EQ(s.entry(Element::Cl)->target_covalences, (U8{1}));
  EXPECT_EQ(s.entry(Element::Br)->target_covalences, (U8{1}));
  EXPECT_EQ(s.entry(Element::I)->target_covalences, (U8{1, 3, 5}));
  EXPECT_EQ(s.entry(Element::At)->target_covalences, (U8{1, 3, 5}));
  EXPECT_EQ(*s.entry(Element::S), *d.entry(Element::S));
  // Every table holds the same aromatic data.
  for (const auto& [e, entry] : s.entries()) {
    EXPECT_EQ(entry.aromatic_valences, d.entry(e)->aromatic_valences);
    EXPECT_EQ(entry.fallback_aromatic_valences, d.entry(e)->fallback_aromatic_valences);
  }
}

TEST(ValenceTable, HashTextLines) {
  const ValenceTable t = Parse("[C]\ntarget_covalences = [6, 4, 4]\n[H]\ntarget_covalences = [1]\n");
  EXPECT_EQ(t.entry(Element::C)->target_covalences, (U8{4, 4, 6}));
  // H comes before C although the text gives C first, and [6, 4, 4] is sorted to [4, 4, 6] with
  // the duplicate kept. Each line holds the symbol and its three lists, with missing ones written
  // as [].
  EXPECT_EQ(t.hash_text(), "H:[1]:[]:[]\nC:[4, 4, 6]:[]:[]\n");
  EXPECT_EQ(DEFAULT_VALENCE_TABLE().hash_text().substr(0, 12), "H:[1]:[]:[]\n");
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(DEFAULT_VALENCE_TABLE().hash_text().find("\nC:[4]:[1]:[0]\n"), std::string::npos);
}

TEST(ValenceTable, ReadingRules) {
  // A table without keys is an entry of three empty lists, not a missing entry.
  const ValenceTable empty_c = Parse("[C]\n");
  ASSERT_NE(empty_c.entry(Element::C), nullptr);
  EXPECT_EQ(*empty_c.entry(Element::C), ValenceEntry{});
  EXPECT_NE(empty_c, ValenceTable::empty());
  // Letter case: c is carbon; with both, the later key in byte order (c) wins.
  EXPECT_EQ(Parse("[c]\ntarget_covalences = [4]\n").entry(Element::C)->target_covalences, U8{4});
  // "C" is byte 67 and "c" is byte 99, so [C] is read first and [c] then replaces it. The result
  // is 2, even though [c] stands first in the text.
  const ValenceTable both = Parse("[c]\ntarget_covalences = [2]\n[C]\ntarget_covalences = [4]\n");
  EXPECT_EQ(both.len(), 1u);
  EXPECT_EQ(both.entry(Element::C)->target_covalences, U8{2});
  EXPECT_EQ(Parse("[CL]\ntarget_covalences = [1]\n").entry(Element::Cl)->target_covalences, U8{1});
  // Extra keys are ignored; the text's order and comments do not matter.
  const ValenceTable a = Parse("[C]\ntarget_covalences = [4]\nnote = \"x\"\n[N]\ntarget_covalences = [3]\n");
  const ValenceTable b = Parse("# other order\n[N]\ntarget_covalences = [3]\n[C]\ntarget_covalences = [4]\n");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.content_hash(), b.content_hash());
}

TEST(ValenceTable, Errors) {
  EXPECT_EQ(ErrorOf("[Xx]\ntarget_covalences = [1]\n"), "invalid valence table: unknown element: Xx");
  struct Case {
    const char* text;
  };
  // Values outside 0 to 255, wrong types, a repeated table and broken syntax all end in the same
  // error kind and prefix, so callers need to handle only one. The last number fits a 64-bit TOML
  // integer but not the 8 bits of an entry.
  for (const Case& c :
       {Case{"[C]\ntarget_covalences = [256]\n"}, Case{"[C]\ntarget_covalences = [-1]\n"},
        Case{"[C]\naromatic_valences = [1, \"x\"]\n"}, Case{"[C]\ntarget_covalences = 4\n"}, Case{"C = 4\n"},
        Case{"[C]\n[C]\n"}, Case{"[C\n"}, Case{"[C]\ntarget_covalences = [9223372036854775807]\n"}}) {
    const auto t = ValenceTable::from_toml_str(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().kind(), ConfigError::Kind::InvalidValenceTable);
    EXPECT_TRUE(t.error().message().starts_with("invalid valence table: ")) << t.error().message();
  }
  EXPECT_NE(ErrorOf("C = 4\n").find("struct ValenceEntryToml"), std::string::npos);
  EXPECT_EQ(vesk::debug(ConfigError::table("x")), "InvalidValenceTable(\"x\")");
}

// insert() must follow the rules of the parser: it sorts the lists, keeps the elements in order
// and brings the hash up to date on each call.
TEST(ValenceTable, InsertSortsReplacesAndRehashes) {
  ValenceTable t;
  const auto h0 = t.content_hash();
  t.insert(Element::N, ValenceEntry{U8{5, 3}, U8{}, U8{}});
  EXPECT_EQ(t.entry(Element::N)->target_covalences, (U8{3, 5}));
  const auto h1 = t.content_hash();
  EXPECT_NE(h0, h1);
  t.insert(Element::C, ValenceEntry{U8{4}, U8{}, U8{}});
  EXPECT_EQ(t.entries()[0].first, Element::C);  // element order
  // A second insert for an element replaces its entry instead of merging: [3, 5] becomes [3] and
  // the length stays 2. The comparison below shows that the replaced entry and the order of the
  // calls leave no trace.
  t.insert(Element::N, ValenceEntry{U8{3}, U8{}, U8{}});
  EXPECT_EQ(t.len(), 2u);
  EXPECT_EQ(t.entry(Element::N)->target_covalences, U8{3});
  EXPECT_EQ(t, Parse("[N]\ntarget_covalences = [3]\n[C]\ntarget_covalences = [4]\n"));
  EXPECT_EQ(t.content_hash(), Parse("[N]\ntarget_covalences = [3]\n[C]\ntarget_covalences = [4]\n").content_hash());
}

}  // namespace
