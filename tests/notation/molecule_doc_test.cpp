// Molecule documents: reading (top level, entries, atom specs, aliases),
// building, the document value, and the writer (exact texts, round trips).

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vesk/edn/all.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/notation/molecule_doc.hpp"

namespace {

using namespace vesk::notation;
using vesk::AtomId;
using vesk::ir::MoleculeDefaults;

// Success comes back as "<ok>", which no expected message equals, so one string comparison covers
// both outcomes and an input accepted by mistake shows as "<ok>" in the failure.
std::string read_error(std::string_view text) {
  auto d = MoleculeDsl::from_str(text);
  if (d) return "<ok>";
  return d.error().message();
}

// A failed read is recorded and replaced by an empty document, so the test goes on; code that
// indexes the result should check its counts first.
MoleculeDsl read(std::string_view text) {
  auto d = MoleculeDsl::from_str(text);
  EXPECT_TRUE(d.has_value()) << text << ": " << (d ? "" : d.error().message());
  return d ? std::move(*d) : MoleculeDsl{};
}

std::string atom_text(const vesk::ir::Molecule& m, std::size_t i) { return fmt_atom(m.atom_forms()[i]); }

TEST(MoleculeDocRead, EmptyAndRepeatedKeys) {
  auto empty = read("{}");
  EXPECT_EQ(empty.molecule.atom_count(), 0u);
  EXPECT_EQ(empty.molecule.bond_count(), 0u);
  EXPECT_TRUE(empty.molecule.constraints().empty());
  EXPECT_TRUE(empty.metadata.empty());

  // A repeated top-level key replaces the earlier value instead of adding to it, so the result has
  // N and O and not three atoms.
  auto later = read(R"({:atoms ["C"] :atoms ["N" "O"]})");
  ASSERT_EQ(later.molecule.atom_count(), 2u);
  EXPECT_EQ(atom_text(later.molecule, 0), "N");
  EXPECT_EQ(atom_text(later.molecule, 1), "O");

  // Keys in any order; names resolved after the whole map.
  EXPECT_EQ(read(R"({:bonds [[0 1 "*"]] :atoms ["*" "*"]})").molecule,
            read(R"({:atoms ["*" "*"] :bonds [[0 1 "*"]]})").molecule);
  // Around the map: whitespace, commas, comments, discards.
  EXPECT_EQ(read(" ;c\n #_ [1] , {:atoms [\"C\"]} ; c").molecule.atom_count(), 1u);
  // #_ drops the form after it, so nothing is left behind the map. A real second form there is an
  // error, which the next test pins at byte 15.
  EXPECT_EQ(read("{:atoms [\"C\"]} #_ [1]").molecule.atom_count(), 1u);
}

TEST(MoleculeDocRead, ErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Bytes count from 0 in the whole text. In the row with [0 2 "*"] the vector opens at 26 and its
  // 2 stands at 29; two atoms make 0 and 1 the valid indices. Bond [1 0] is parallel to [0 1], as
  // direction does not matter. Names share one space: an atom's :a clashes with another atom's,
  // with a bond's and with an alias.
  const Case cases[] = {
      {"", "EDN parse: unexpected end of input at byte 0"},
      {" ; only a comment", "EDN parse: unexpected end of input at byte 17"},
      {R"({:atom ["C"]})", "EDN parse: unknown field 'atom' at molecule (the key starts at byte 1)"},
      {R"({:x/atoms ["C"]})", "EDN parse: unknown field 'x/atoms' at molecule (the key starts at byte 1)"},
      {R"({:atoms ["C"]} {:atoms ["N"]})", "EDN parse: trailing content at byte 15"},
      {"[:atoms]",
       "EDN parse: unexpected token '[' at byte 0 (a molecule document is a map, {:atoms [...] :bonds [...]})"},
      {"  ; a comment\n[:atoms]",
       "EDN parse: unexpected token '[' at byte 14 (a molecule document is a map, {:atoms [...] :bonds [...]})"},
      {"[{:atom {:add \"C\"}}]",
       "EDN parse: unexpected token '[' at byte 0 (the text reads as an edit document: Edits.parse reads it)"},
      {R"({:atoms ["*" "*"] :bonds [[0 2 "*"]]})",
       "EDN parse: invalid atom ref: 2 (there are 2 atoms; the value starts at byte 29)"},
      {R"({:atoms ["*" "*"] :bonds [[0 1 "*"] [1 0 "*"]]})",
       "EDN parse: invalid value: bond: parallel bonds on atoms [AtomId(0), AtomId(1)] (the entry starts at byte 36)"},
      {R"({:atoms [[:a "*"] [:b "*"]] :bonds [{:id :a :atoms [:a :b] :attrs "*"}]})",
       "EDN parse: duplicate keyword: a (the entry starts at byte 36)"},
      {R"({:atoms [[:a "C"] [:a "O"]] :bonds []})", "EDN parse: duplicate keyword: a (the entry starts at byte 18)"},
      {R"({:atoms [:y]})", "EDN parse: invalid value: unknown atom alias :y (the entry starts at byte 9)"},
      {R"({:atom-aliases [:a "C" :b "C"]})",
       "EDN parse: invalid value: atom-aliases must be bijective: two names map to the same atom (the alias starts at "
       "byte 23)"},
      {R"({:atom-aliases [:a "C" :a "N"]})", "EDN parse: duplicate keyword: a (the alias starts at byte 23)"},
      {R"({:atoms [[:a "C"]] :atom-aliases [:a "N"]})",
       "EDN parse: duplicate keyword: a (the alias starts at byte 34)"},
      {R"({:atom-aliases [:a "C" :b]})",
       "EDN parse: :atom-aliases must have even length (keyword/atom-string pairs) (the alias starts at byte 23)"},
      {R"({:atoms ["*"] :dative-bonds [{:donors [] :acceptor 9 :attrs "1"}]})",
       "EDN parse: invalid value: dative bond requires at least one donor (the entry starts at byte 29)"},
      {R"({:atoms [1]})",
       "EDN parse: type mismatch at atom-spec: expected atom-string or :alias, got number (at byte 9)"},
      {R"({:atoms [[:k]]})",
       "EDN parse: type mismatch at atom-spec: expected atom-string or :alias, got token (at byte 12)"},
      {R"({:atoms [{}]})",
       "EDN parse: type mismatch at atom-spec: expected atom-string or :alias, got map (at byte 9)"},
      {R"({:atoms ["*" "*"] :bonds [(0 1 "*")]})",
       "EDN parse: type mismatch at bond-entry: expected bond-entry map or 3-vec, got token (at byte 26)"},
      {R"({:atoms ["*" "*"] :bonds ["x"]})",
       "EDN parse: type mismatch at bond-entry: expected bond-entry map or 3-vec, got string (at byte 26)"},
      {R"({:atoms ["*" "*" "*"] :bonds [{:atoms [0 1 2] :attrs "1"}]})",
       "EDN parse: bond-entry :atoms must have exactly 2 atoms, got 3 (the entry starts at byte 30)"},
      {R"({:atoms ["*" "*"] :bonds [{:atoms [0 1]}]})",
       "EDN parse: missing required field 'attrs' at bond-entry (the entry starts at byte 26)"},
      {R"({:atoms ["*"] :stereo-atoms [{:ligands []}]})",
       "EDN parse: missing required field 'site' at stereo-atom-entry (the entry starts at byte 29)"},
      {R"({:aromatic-systems [{}]})",
       "EDN parse: missing required field 'attrs' at aromatic-system-entry (the entry starts at byte 20)"},
      {R"({:atoms ["*"] :stereo-atoms [{:site 0 :ligands [] :attrs :CW}]})",
       "EDN parse: unknown stereo atom keyword :CW (the keyword starts at byte 57)"},
      {R"({:atoms ["*" "*"] :dative-bonds [{:donors [0] :acceptor 1 :attrs :aromatic}]})",
       "EDN parse: unknown dative keyword :aromatic (the keyword starts at byte 65)"},
      {R"({:atoms ["*" "*"] :bonds [[0 1 :quintuple]]})",
       "EDN parse: unknown bond keyword :quintuple (the keyword starts at byte 31)"},
      {R"({:atoms [)", "EDN parse: unexpected end of input at byte 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(MoleculeDocRead, ALongTrailingTextInAnAtomIsQuotedAsAnExcerpt) {
  // More than a million characters follow the blank. The message stays short: the trailing text is
  // cut to 40 characters, and the whole string to 40 as well, made up of the C, the blank and 38
  // of the x.
  const std::string text = R"({:atoms ["C" "C )" + std::string(1 << 20, 'x') + R"("]})";
  EXPECT_EQ(read_error(text), "EDN parse: atom: trailing input: \"" + std::string(40, 'x') + "\u2026\" in \"C " +
                                  std::string(38, 'x') + "\u2026\" at offset 2 (the string starts at byte 13)");
}

// A failing entity string is named, with the offset in the string where
// reading stopped and the byte where the string starts in the document.
TEST(MoleculeDocRead, AFailingEntityStringIsNamedWithItsOffsets) {
  // The two positions have different bases: the byte is that of the opening quote in the document,
  // the offset counts from the first character inside. For [:a " Cx"] the quote is at 17 and the
  // offset is 1, so the C stands at byte 19. A bad alias text is reported at its definition, byte
  // 31, and not where :x is used. Line breaks count as bytes too.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({:atoms ["C" "Q"]})", "atom: expected atom element in \"Q\" at offset 0 (the string starts at byte 13)"},
      {"{:atoms\n [\"C\"\n  \"\"]}", "atom: expected atom element in \"\" at offset 0 (the string starts at byte 16)"},
      {R"({:atoms ["C" [:a " Cx"]]})",
       "atom: expected atom element in \" Cx\" at offset 1 (the string starts at byte 17)"},
      {R"({:atoms ["C#q"]})", "atom: unknown atom predicate: #q in \"C#q\" at offset 1 (the string starts at byte 9)"},
      {R"({:atoms ["C#c!0"]})", "atom: syntax error in \"C#c!0\" at offset 3 (the string starts at byte 9)"},
      {R"({:atoms ["C#c1 #h2 #c2"]})",
       "atom: duplicate atom predicate: #c in \"C#c1 #h2 #c2\" at offset 9 (the string starts at byte 9)"},
      {R"({:atoms ["C#h2 x"]})", "atom: trailing input: \"x\" in \"C#h2 x\" at offset 5 (the string starts at byte 9)"},
      {R"({:atoms ["C#h2 xy"]})",
       "atom: trailing input: \"xy\" in \"C#h2 xy\" at offset 5 (the string starts at byte 9)"},
      {R"({:atoms [:x] :atom-aliases [:x "Q"]})",
       "atom: expected atom element in \"Q\" at offset 0 (the string starts at byte 31)"},
      {R"({:atoms ["C" "C"] :bonds [[0 1 "q"]]})",
       "bond: syntax error in \"q\" at offset 0 (the string starts at byte 31)"},
      {R"({:atoms ["C" "C"] :bonds [{:atoms [0 1] :attrs "2#a#x"}]})",
       "bond: unknown bond predicate: #x in \"2#a#x\" at offset 3 (the string starts at byte 47)"},
      {R"({:atoms ["C" "C"] :bonds [[0 1 "1#a#a!"]]})",
       "bond: duplicate bond predicate: #a in \"1#a#a!\" at offset 3 (the string starts at byte 31)"},
      {R"({:atoms ["C" "C"] :dative-bonds [{:donors [0] :acceptor 1 :attrs "1#c1"}]})",
       "dative: unknown dative-bond predicate: #c in \"1#c1\" at offset 1 (the string starts at byte 65)"},
      {R"({:atoms ["C" "C"] :aromatic-systems [{:atoms [0 1] :attrs "[1,1]#q"}]})",
       "aromatic: unknown aromatic-system predicate: #q in \"[1,1]#q\" at offset 5 (the string starts at byte 58)"},
      {R"({:atoms ["C" "C"] :noncovalent-bonds [{:atoms [0 1] :attrs "Hbd#q"}]})",
       "noncovalent: unknown noncovalent-bond predicate: #q in \"Hbd#q\" at offset 3 (the string starts at byte 59)"},
      {R"({:atoms ["C" "C" "C" "C" "C"] :stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs "Th0#x"}]})",
       "stereo atom: unknown stereo predicate: #x in \"Th0#x\" at offset 3 (the string starts at byte 80)"},
      // A keyword shortcut has no string to point into: where the keyword
      // starts.
      {R"({:atoms ["C" "C"] :noncovalent-bonds [{:atoms [0 1] :attrs :xyz}]})",
       "noncovalent: expected noncovalent-bond kind (the keyword starts at byte 59)"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), "EDN parse: " + std::string(message)) << text;
}

TEST(MoleculeDocRead, BondShapesAndShortcuts) {
  auto v = read(R"({:atoms ["*" "*"] :bonds [[0 1 "1"]]})");
  auto m = read(R"({:atoms ["*" "*"] :bonds [{:atoms [0 1] :attrs "1"}]})");
  EXPECT_EQ(v.molecule, m.molecule);

  struct Case {
    const char* doc;
    const char* text;
  };
  // The shortcut and the one-string text it stands for read the same.
  const Case bonds[] = {{":single", "\"1\""}, {":double", "\"2\""}, {":aromatic", "\"1#a\""}};
  for (const auto& c : bonds) {
    auto a = read(std::string(R"({:atoms ["*" "*"] :bonds [[0 1 )") + c.doc + "]]}");
    auto b = read(std::string(R"({:atoms ["*" "*"] :bonds [[0 1 )") + c.text + "]]}");
    EXPECT_EQ(a.molecule, b.molecule) << c.doc;
  }
  const Case stereo[] = {{":cw", "\"Th1\""}, {":ccw", "\"Th0\""}};
  for (const auto& c : stereo) {
    // Site 0 is bonded to ligands 1 to 4 in the list's own order, and only the :attrs value
    // changes between calls, so unequal molecules can be blamed on the shortcut.
    auto doc = [](const char* attrs) {
      return std::string(R"({:atoms ["C" "*" "*" "*" "*"] :bonds [[0 1 "*"] [0 2 "*"] [0 3 "*"] [0 4 "*"]])"
                         R"( :stereo-atoms [{:site 0 :ligands [1 2 3 4] :attrs )") +
             attrs + "}]}";
    };
    EXPECT_EQ(read(doc(c.doc)).molecule, read(doc(c.text)).molecule) << c.doc;
  }
}

TEST(MoleculeDocRead, StreamEntryDetails) {
  // A repeated key inside an entry keeps its last value; unknown keys are skipped.
  auto a = read(R"({:atoms ["*" "*" "*"] :bonds [{:atoms [0 2] :atoms [0 1] :x {:y [1 2]} :attrs "1"}]})");
  auto b = read(R"({:atoms ["*" "*" "*"] :bonds [[0 1 "1"]]})");
  // The map in a must end up as a bond between 0 and 1: had the first :atoms won, the bond would
  // join 0 and 2.
  EXPECT_EQ(a.molecule, b.molecule);
  // Forward references to atoms; an alias defined after its use.
  auto c = read(R"({:bonds [[:late 0 "1"]] :atoms ["*" [:late :o]] :atom-aliases [:o "O"]})");
  // The bond needs two lookups that the text answers only later: :late names atom 1, and that
  // atom's :o is defined by the last key.
  EXPECT_EQ(c.molecule.bond_count(), 1u);
  EXPECT_EQ(atom_text(c.molecule, 1), "O");
  // Structural stereo-bond site found whatever the atom order.
  auto d = read(R"({:atoms ["C" "C" "*" "*" "*" "*"] :bonds [[0 1 "2"] [0 2 "*"] [1 3 "*"] [0 4 "*"] [1 5 "*"]])"
                R"( :stereo-bonds [{:site {:atoms [1 0]} :ligands [2 4 3 5] :attrs :z}]})");
  ASSERT_EQ(d.molecule.stereo_bond_count(), 1u);
  // The site lists its atoms as 1 and 0 while the bond was given as 0 and 1; both mean bond 0.
  EXPECT_EQ(d.molecule.stereo_bond(vesk::StereoBondId(0)).site, vesk::BondId(0));
  // An empty member list reads, and the molecule built from it is refused at
  // the entry: a system or multicenter bond is known by its atoms.
  EXPECT_EQ(read_error(R"({:aromatic-systems [{:atoms [] :attrs "*"}]})"),
            "EDN parse: invalid value: aromatic system 0: has no member atoms (the entry starts at byte 20)");
  // The number in the message is the index within the family, so the second entry is 1 even though
  // the first was fine.
  EXPECT_EQ(read_error(R"({:atoms ["C" "C"] :multicenter-bonds [{:atoms [0 1] :attrs "*"} {:atoms [] :attrs "*"}]})"),
            "EDN parse: invalid value: multicenter bond 1: has no member atoms (the entry starts at byte 64)");
}

// Repeated and interleaved atom texts (more distinct texts than are kept
// between entries) each read as that text alone does; a bad text after good
// ones still fails.
TEST(MoleculeDocRead, RepeatedAtomTextsReadAsAlone) {
  // Several texts differ in their first letter alone, and C is also a prefix of a longer one, so a
  // kept value looked up by length or by a part of the text would give the wrong atom.
  const char* texts[] = {"C", "N", "O#i=#c0#u0#a!", "C#i=#c0#u0#a!", "*", "S", "N#i=#c0#u0#a!", "O"};
  // A fixed seed gives the same picks on each run with one standard library, so a failure can be
  // repeated.
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(texts) - 1);
  std::vector<std::size_t> order;
  std::string doc = "{:atoms [";
  for (int i = 0; i < 300; ++i) {
    // The first hundred atoms alternate between C and N, so the same two texts come back again and
    // again; after that any of the eight may follow, which mixes new texts with repeated ones.
    order.push_back(i < 100 ? i % 2 : pick(rng));
    doc += std::string("\"") + texts[order.back()] + "\" ";
  }
  doc += "]}";
  auto d = read(doc);
  ASSERT_EQ(d.molecule.atom_count(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // A document with one atom has no earlier entry to take a value from, which makes it the
    // reference.
    auto alone = read(std::string("{:atoms [\"") + texts[order[i]] + "\"]}");
    EXPECT_EQ(d.molecule.atom_forms()[i], alone.molecule.atom_forms()[0]) << i << " " << texts[order[i]];
  }
  EXPECT_NE(read_error(R"({:atoms ["C" "C" "Xx" "C"]})"), "<ok>");
}

// The same for bond attributes, strings and shortcut keywords mixed.
TEST(MoleculeDocRead, RepeatedBondTextsReadAsAlone) {
  const char* attrs[] = {":single", "\"2\"", ":double", ":aromatic", "\"1\"", "\"3\"", ":triple", "\"*\""};
  constexpr std::size_t n = 120;
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(attrs) - 1);
  std::vector<std::size_t> order;
  std::string doc = "{:atoms [";
  for (std::size_t i = 0; i < n; ++i) doc += "\"*\" ";
  doc += "] :bonds [";
  // The 120 atoms form a chain of 119 bonds. Joining only neighbours keeps the pairs distinct, as
  // a second bond on the same pair would be refused.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    order.push_back(pick(rng));
    doc += "[" + std::to_string(i) + " " + std::to_string(i + 1) + " " + attrs[order.back()] + "] ";
  }
  doc += "]}";
  auto d = read(doc);
  ASSERT_EQ(d.molecule.bond_count(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto alone = read(std::string(R"({:atoms ["*" "*"] :bonds [[0 1 )") + attrs[order[i]] + "]]}");
    EXPECT_EQ(d.molecule.bond_forms()[i], alone.molecule.bond_forms()[0]) << i << " " << attrs[order[i]];
  }
  // Keywords are case-sensitive: two earlier :single entries must not let :Single through.
  EXPECT_EQ(read_error(R"({:atoms ["*" "*" "*"] :bonds [[0 1 :single] [1 2 :single] [0 2 :Single]]})"),
            "EDN parse: unknown bond keyword :Single (the keyword starts at byte 63)");
}

TEST(MoleculeDocRead, AliasesBuildCopies) {
  auto d = read(R"({:atoms [:x :x] :atom-aliases [:x "O"]})");
  // One alias definition used twice makes two separate atoms, not one shared atom.
  ASSERT_EQ(d.molecule.atom_count(), 2u);
  EXPECT_EQ(atom_text(d.molecule, 0), "O");
  EXPECT_EQ(atom_text(d.molecule, 1), "O");
  // atom_alias gives a pointer, so it is compared with null. The alias stays in the metadata after
  // its uses are resolved, and the writer can put it back.
  ASSERT_NE(d.metadata.atom_alias("x"), nullptr);
  auto one = read(R"({:atoms [:x] :atom-aliases [:x "O"]})");
  EXPECT_EQ(one.molecule.atom_count(), 1u);
  // The same pair twice is accepted.
  EXPECT_EQ(read_error(R"({:atom-aliases [:x "O" :x "O"]})"), "<ok>");
}

TEST(MoleculeDocTree, EntryParsers) {
  auto edn = [](std::string_view t) {
    auto v = vesk::edn::read_string(t);
    EXPECT_TRUE(v.has_value()) << t;
    return v ? std::move(*v) : vesk::edn::Edn::nil();
  };
  auto vec = parse_bond_entry(edn(R"([0 1 "1"])"));
  auto map = parse_bond_entry(edn(R"({:atoms [0 1] :attrs "1"})"));
  ASSERT_TRUE(vec && map);
  EXPECT_EQ(*vec, *map);
  struct Case {
    const char* text;
    const char* message;
  };
  // These parsers work on a finished tree and name the type found there, int or list, where the
  // reader of whole documents says number and token for the same input.
  const Case cases[] = {
      {"1", "type mismatch at bond-entry: expected bond-entry map or 3-vec, got int"},
      {"(0 1 \"1\")", "type mismatch at bond-entry: expected bond-entry map or 3-vec, got list"},
      {"{:atoms [0 1]}", "missing required field 'attrs' at bond-entry"},
  };
  for (const auto& c : cases) {
    auto r = parse_bond_entry(edn(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  auto atom_bad = parse_atom_entry(edn("1"));
  ASSERT_FALSE(atom_bad);
  EXPECT_EQ(atom_bad.error().message(),
            "type mismatch at atom-entry: expected atom-string / keyword / [keyword atom-spec], got int");
  // The other fields are valid, so :id being a string is what stops the entry.
  auto id_string = parse_stereo_atom_entry(edn(R"({:id "s" :site 0 :ligands [] :attrs :cw})"));
  ASSERT_FALSE(id_string);
  EXPECT_EQ(id_string.error().message(), "type mismatch at :id: expected keyword, got string");
  auto nc = parse_noncovalent_bond_entry(edn(R"({:atoms [0 1] :attrs :x})"));
  ASSERT_FALSE(nc);
  // An entry alone has no alias table, so the parser keeps the name "alias" unresolved; the lookup
  // belongs to reading the whole document.
  auto keyed = parse_atom_entry(edn(R"([:k :alias])"));
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->id, std::optional<std::string>("k"));
  EXPECT_EQ(*keyed->spec.as_alias(), "alias");
  // Both readers give equal records.
  const char* entries[] = {R"({:id :s :site 0 :ligands [1 [:h 0] [:lp 2]] :attrs :cw})",
                           R"({:site :a :ligands [] :attrs "Th0"})"};
  for (const char* t : entries) {
    vesk::edn::EdnStreamDeserializer s(t);
    auto streamed = read_stereo_atom_entry(s);
    auto tree = parse_stereo_atom_entry(edn(t));
    ASSERT_TRUE(streamed && tree) << t;
    EXPECT_EQ(*streamed, *tree) << t;
  }
}

TEST(MoleculeDocWrite, ExactTexts) {
  // :atoms and :bonds are written even when empty; other families appear only when they have
  // entries.
  EXPECT_EQ(MoleculeDsl{}.to_string(), "{:atoms [] :bonds []}");
  struct Case {
    const char* in;
    const char* with_metadata;
    const char* without;
  };
  // Ends of a bond are written in index order, so [2 0 "*"] becomes [0 2 "*"]. A bond with a name
  // needs the map form and returns to the vector form once the name is gone. An atom equal to an
  // alias is written by that alias even where the text was spelled out: both "O" atoms turn into
  // :ox. Unused aliases such as :B stay, and an empty :and leaves no :constraints.
  const Case cases[] = {
      {R"({:atoms ["*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 0 "*"]]})",
       R"({:atoms ["*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [0 2 "*"]]})",
       R"({:atoms ["*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [0 2 "*"]]})"},
      {R"({:atoms [[:c1 "C"] "O"] :bonds [{:id :b :atoms [:c1 1] :attrs :double}]})",
       R"({:atoms [[:c1 "C"] "O"] :bonds [{:atoms [:c1 1] :attrs :double :id :b}]})",
       R"({:atoms ["C" "O"] :bonds [[0 1 :double]]})"},
      {R"({:constraints [{:and []}]})", "{:atoms [] :bonds []}", "{:atoms [] :bonds []}"},
      {R"({:atoms ["C" [:k "O"] "O"] :atom-aliases [:ox "O" :B "N"]})",
       R"({:atom-aliases [:B "N" :ox "O"] :atoms ["C" [:k :ox] :ox] :bonds []})",
       R"({:atoms ["C" "O" "O"] :bonds []})"},
      {R"({:atoms ["C" "*" "*" "*" "*"] :bonds [[0 1 "*"] [0 2 "*"] [0 3 "*"] [0 4 "*"]])"
       R"( :stereo-atoms [{:site 0 :ligands [1 [:h 0] 3 [:lp 4]] :attrs :cw}]})",
       R"({:atoms ["C" "*" "*" "*" "*"] :bonds [[0 1 "*"] [0 2 "*"] [0 3 "*"] [0 4 "*"]])"
       R"( :stereo-atoms [{:attrs :cw :ligands [1 [:h 0] 3 [:lp 4]] :site 0}]})",
       nullptr},
  };
  for (const auto& c : cases) {
    auto d = read(c.in);
    EXPECT_EQ(d.to_string(), c.with_metadata) << c.in;
    // from_ir takes the molecule alone, so names and aliases are gone. A null here means that this
    // form is not checked for the row.
    if (c.without) {
      EXPECT_EQ(MoleculeDsl::from_ir(d.molecule, MoleculeDefaults{}).to_string(), c.without) << c.in;
    }
  }
}

TEST(MoleculeDocValue, NewChecksRange) {
  auto d = read(R"({:atoms [[:a "C"] "C" "C"]})");
  MoleculeMetadata meta;
  // The metadata knows no molecule, so this succeeds; the range is checked when the two are
  // joined. Atoms run from 0 to 2, which makes 3 the first index out of range.
  ASSERT_TRUE(meta.set_keyword(vesk::ir::Entity(AtomId(3)), "k"));
  auto r = MoleculeDsl::new_(d.molecule, meta);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "metadata entity is out of range: atom 3");
  // No atom of this molecule is N, yet the document is accepted: an alias names a value, not an
  // entity, and so has no range to break.
  MoleculeMetadata aliases_only;
  ASSERT_TRUE(aliases_only.add_atom_alias("x", *parse_atom("N")));
  EXPECT_TRUE(MoleculeDsl::new_(d.molecule, aliases_only));
  EXPECT_TRUE(MoleculeDsl::new_(d.molecule, d.metadata));
}

TEST(MoleculeDocValue, IntoIrRaisesUnderDefaults) {
  auto m = molecule_from_str(R"({:atoms ["C"]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(read(R"({:atoms ["C"]})").into_ir(MoleculeDefaults{}), *m);
  // The concrete defaults fill in fields that the text "C" leaves open, so the formatted atom is
  // no longer plain C. Lowering must use the same defaults to drop them again.
  auto concrete = read(R"({:atoms ["C"]})").into_ir(MoleculeDefaults::concrete());
  EXPECT_NE(fmt_atom(concrete.atom_forms()[0]), "C");
  // Lowering under the same defaults gives the written text back.
  EXPECT_EQ(MoleculeDsl::from_ir(concrete, MoleculeDefaults::concrete()).to_string(), R"({:atoms ["C"] :bonds []})");
  // Under the open defaults every field is written.
  EXPECT_NE(MoleculeDsl::from_ir(concrete, MoleculeDefaults{}).to_string(), R"({:atoms ["C"] :bonds []})");
}

// A random document: atoms (some keyed, some by alias), bonds without
// parallels (some keyed, shortcut or string attrs), an aromatic system and a
// noncovalent bond now and then.
std::string random_document(std::mt19937& rng) {
  const char* atoms[] = {R"("C")", R"("N")", R"("O")", R"("*")", R"("C#c-1")", ":ox", ":nn"};
  const char* attrs[] = {":single", ":double", ":aromatic", R"("1")", R"("*")", R"("2#c1")"};
  const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 9)(rng);
  std::string doc = "{:atoms [";
  std::vector<bool> keyed(n);
  for (std::size_t i = 0; i < n; ++i) {
    keyed[i] = rng() % 3 == 0;
    const char* a = atoms[rng() % std::size(atoms)];
    doc += keyed[i] ? "[:a" + std::to_string(i) + " " + a + "] " : std::string(a) + " ";
  }
  doc += "] :atom-aliases [:ox \"O\" :nn \"N#c1\"] :bonds [";
  // A keyed atom is referred to by its name and the others by index, so both kinds of reference
  // mix in one bond list.
  auto ref = [&](std::size_t i) { return keyed[i] ? ":a" + std::to_string(i) : std::to_string(i); };
  std::size_t bonds = 0;
  // Visiting only pairs with i below j meets each pair once, which rules out the parallel bonds
  // the reader refuses. About a third of the pairs are kept.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      if (rng() % 3 != 0) continue;
      const char* at = attrs[rng() % std::size(attrs)];
      // Swapping the ends at random tests that the written order does not depend on the order
      // read.
      const bool flip = rng() % 2 == 0;
      const auto x = ref(flip ? j : i), y = ref(flip ? i : j);
      if (rng() % 4 == 0)
        doc += "{:id :b" + std::to_string(bonds) + " :atoms [" + x + " " + y + "] :attrs " + at + "} ";
      else
        doc += "[" + x + " " + y + " " + at + "] ";
      ++bonds;
    }
  doc += "]";
  // The system names atoms 0 to 2 by index, so it needs three atoms; the noncovalent bond below
  // needs two for the same reason.
  if (n >= 3 && rng() % 2 == 0) doc += R"( :aromatic-systems [{:id :ar :atoms [0 2 1] :attrs "*"}])";
  if (n >= 2 && rng() % 2 == 0) doc += " :noncovalent-bonds [{:atoms [1 0] :attrs \"Hbd\"}]";
  doc += "}";
  return doc;
}

TEST(MoleculeDocProperties, RoundTrips) {
  std::mt19937 rng(38);
  for (int iter = 0; iter < 300; ++iter) {
    const std::string doc = random_document(rng);
    auto d = MoleculeDsl::from_str(doc);
    ASSERT_TRUE(d) << doc << ": " << d.error().message();
    // With metadata: reads back to the same molecule and metadata.
    const std::string written = d->to_string();
    auto back = MoleculeDsl::from_str(written);
    ASSERT_TRUE(back) << written << ": " << back.error().message();
    EXPECT_EQ(back->molecule, d->molecule) << written;
    EXPECT_EQ(back->metadata, d->metadata) << written;
    // The generated text is not compared with the written one, since key order, bond ends and the
    // use of aliases may differ. What must hold still are the values read and the second writing.
    EXPECT_EQ(back->to_string(), written);
    // Without metadata: writing is idempotent through a read.
    const std::string bare = MoleculeDsl::from_ir(d->molecule, MoleculeDefaults{}).to_string();
    auto bare_back = MoleculeDsl::from_str(bare);
    ASSERT_TRUE(bare_back) << bare;
    EXPECT_EQ(bare_back->molecule, d->molecule);
    EXPECT_EQ(bare_back->to_string(), bare);
    // The canonical printer and the unbounded writer agree.
    auto printed = vesk::edn::to_text(render_molecule_edn(d->molecule, d->metadata));
    ASSERT_TRUE(printed);
    // to_string and the printed tree of render_molecule_edn are separate paths to one text. A
    // format change in one has to be made in the other too, as they are compared byte for byte.
    EXPECT_EQ(*printed, written);
  }
}

// Larger documents than random_document's: more distinct atom and bond
// values than the writer keeps texts of, long keywords on every family that
// has entries, and aliases, so that the output grows past its first room.
std::string random_large_document(std::mt19937& rng) {
  // The parts give 6 times 10 times 6, or 360, possible atom texts: an element, then no #c or one
  // of nine, then no #i or one of five.
  const char* elements[] = {"C", "N", "O", "S", "P", "*"};
  const char* attrs[] = {":single",   ":double",    ":triple",   ":aromatic", R"("1")",   R"("*")",
                         R"("2#c1")", R"("1#c-1")", R"("3#c2")", R"("4")",    R"("1#a!")"};
  // At least two atoms, because the noncovalent bond at the end is added without a check and names
  // atoms 1 and 0.
  const std::size_t n = std::uniform_int_distribution<std::size_t>(2, 300)(rng);
  const std::string long_name = "a-rather-long-keyword-name-for-entity-";
  std::string doc = "{:atoms [";
  std::vector<bool> keyed(n);
  for (std::size_t i = 0; i < n; ++i) {
    keyed[i] = rng() % 4 == 0;
    std::string a;
    switch (rng() % 8) {
      case 0: a = ":ox"; break;
      case 1: a = ":cat"; break;
      default: {
        a = std::string("\"") + elements[rng() % std::size(elements)];
        // The remainder is cast before 4 is taken away: rng() is unsigned, so 0 - 4 would wrap to
        // a huge number. The resulting range is -4 to 4.
        if (rng() % 2) a += "#c" + std::to_string(static_cast<int>(rng() % 9) - 4);
        if (rng() % 3 == 0) a += "#i" + std::to_string(10 + rng() % 5);
        a += '"';
      }
    }
    doc += keyed[i] ? "[:" + long_name + std::to_string(i) + " " + a + "] " : a + " ";
  }
  doc += R"(] :atom-aliases [:ox "O" :cat "N#c1"] :bonds [)";
  auto ref = [&](std::size_t i) { return keyed[i] ? ":" + long_name + std::to_string(i) : std::to_string(i); };
  std::size_t bonds = 0;
  std::set<std::pair<std::size_t, std::size_t>> joined;
  auto bond = [&](std::size_t i, std::size_t j) {
    // Pairs are stored with the smaller index first, so 5 and 2 match an earlier 2 and 5. Repeats
    // are dropped because the reader refuses parallel bonds, and a pair of one atom with itself is
    // skipped too.
    if (i == j || !joined.emplace(std::min(i, j), std::max(i, j)).second) return;
    const char* at = attrs[rng() % std::size(attrs)];
    if (rng() % 5 == 0)
      doc += "{:id :bond-" + long_name + std::to_string(bonds) + " :atoms [" + ref(i) + " " + ref(j) + "] :attrs " +
             at + "} ";
    else
      doc += "[" + ref(j) + " " + ref(i) + " " + at + "] ";
    ++bonds;
  };
  // Each atom after the first is tied to an earlier one, giving n - 1 bonds that connect the whole
  // molecule. Starting at 1 also keeps rng() % i from dividing by zero.
  for (std::size_t i = 1; i < n; ++i) bond(rng() % i, i);
  for (std::size_t k = 0; k < n / 4; ++k) bond(rng() % n, rng() % n);
  doc += "]";
  if (n >= 3) doc += R"( :aromatic-systems [{:id :ring-system :atoms [0 2 1] :attrs "*"}])";
  doc += " :noncovalent-bonds [{:id :hb :atoms [1 0] :attrs \"Hbd\"}]}";
  return doc;
}

TEST(MoleculeDocProperties, WriterAgreesWithTheTreeOnLargeDocuments) {
  std::mt19937 rng(73);
  for (int iter = 0; iter < 60; ++iter) {
    const std::string doc = random_large_document(rng);
    auto d = MoleculeDsl::from_str(doc);
    ASSERT_TRUE(d) << doc << ": " << d.error().message();
    for (const auto& meta : {d->metadata, MoleculeMetadata{}}) {
      const MoleculeDsl value{d->molecule, meta};
      const std::string text = value.to_string();
      auto printed = vesk::edn::to_text(render_molecule_edn(value.molecule, value.metadata));
      ASSERT_TRUE(printed);
      EXPECT_EQ(text, *printed);
      // Writing appends: what the string held stays in front.
      std::string out = "held ";
      value.display(out);
      // display must not clear or overwrite its argument; comparing to_string alone would not show
      // that.
      EXPECT_EQ(out, "held " + text);
      auto back = MoleculeDsl::from_str(text);
      ASSERT_TRUE(back) << text << ": " << back.error().message();
      EXPECT_EQ(back->molecule, d->molecule);
      EXPECT_EQ(back->metadata, meta);
    }
  }
}

TEST(MoleculeDocWrite, KeywordsPastTheEntitiesNameNothing) {
  const auto d = read(R"({:atoms [[:c "C"] "O"] :bonds [[:c 1 :double]]})");
  MoleculeMetadata meta = d.metadata;
  ASSERT_TRUE(meta.set_keyword(vesk::ir::Entity(AtomId(7)), "far"));
  ASSERT_TRUE(meta.set_keyword(vesk::ir::Entity(vesk::BondId(3)), "farther"));
  // Brace construction skips the range check that new_ makes, so the writer has to ignore such
  // names itself. The extra parentheses keep the macro from splitting its argument at the comma
  // inside the braces.
  EXPECT_EQ((MoleculeDsl{d.molecule, meta}.to_string()), R"({:atoms [[:c "C"] "O"] :bonds [[:c 1 :double]]})");
}

TEST(MoleculeDocProperties, RenderingLeavesSharedSourceUnchanged) {
  const auto source = read(R"({:atoms ["C" "O" "N#c1"] :bonds [[0 1 "2"] [1 2 "1"]]})").molecule;
  const std::string before = MoleculeDsl{source, {}}.to_string();
  const auto copy = source;  // shares the tables
  for (const auto& defaults : {MoleculeDefaults{}, MoleculeDefaults::concrete()}) {
    // Raising under the concrete defaults changes atom fields, so it has to give the result tables
    // of its own; writing into the shared ones would alter source and copy as well.
    auto raised = MoleculeDsl{copy, {}}.into_ir(defaults);
    (void)MoleculeDsl::from_ir(raised, defaults).to_string();
    (void)MoleculeDsl::from_ir(copy, defaults).to_string();
  }
  EXPECT_EQ((MoleculeDsl{source, {}}.to_string()), before);
  EXPECT_EQ((MoleculeDsl{copy, {}}.to_string()), before);
}

TEST(MoleculeDocWrite, DeepConstraintWrittenInFullAndRefusedOnReading) {
  // Built and checked on a small stack: writing nests no call per level.
  std::string text;
  std::string error;
  // Building, writing and destroying the tree happen inside the worker, so a step that recursed
  // once per level would do so on that thread's stack.
  std::thread worker([&] {
    vesk::ir::Constraint tree = vesk::ir::MoleculeConstraint(vesk::ir::MoleculeConstraint::Connected{std::nullopt});
    for (int i = 0; i < 5000; ++i) tree = vesk::ir::Constraint::not_(std::move(tree));
    vesk::ir::Molecule m;
    m.constraints_mut().push(std::move(tree));
    text = MoleculeDsl{std::move(m), {}}.to_string();
    // Writing and reading differ in depth: 5000 levels are written, but reading stops at its
    // recursion limit, so such a document does not round trip.
    auto back = MoleculeDsl::from_str(text);
    error = back ? "<ok>" : back.error().message();
  });
  // text and error are filled by the worker without a lock, so they may be read only after join().
  worker.join();
  std::size_t nots = 0;
  for (std::size_t p = text.find("{:not "); p != std::string::npos; p = text.find("{:not ", p + 1)) ++nots;
  EXPECT_EQ(nots, 5000u);
  EXPECT_TRUE(text.starts_with("{:atoms [] :bonds [] :constraints [{:not {:not ")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("}}}]}"));
  EXPECT_NE(error, "<ok>");
  EXPECT_NE(error.find("recursion"), std::string::npos) << error;
}

TEST(MoleculeDocWrite, EveryFamilyKeyedAndBare) {
  // The aromatic system is the only family without a name here, and dative bonds have an unnamed
  // entry beside the named one. Names serve as references too: :m as a donor, :c0 as a site and
  // inside [:h :c0], :db as the site of the stereo bond.
  const std::string doc =
      R"({:atoms [[:c0 "C"] "C" "*" "*" "*" "*" [:m "N"] "O" "O" "*"])"
      R"( :bonds [{:id :db :atoms [:c0 1] :attrs :double} [0 2 "*"] [1 3 "*"] [0 4 "*"] [1 5 "*"] [0 9 "*"]])"
      R"( :dative-bonds [{:id :d :donors [:m] :acceptor 7 :attrs :single} {:donors [8] :acceptor 7 :attrs "1"}])"
      R"( :multicenter-bonds [{:id :mc :atoms [6 7 8] :attrs "*"}])"
      R"( :aromatic-systems [{:atoms [2 3] :attrs "*"}])"
      R"( :noncovalent-bonds [{:id :nc :atoms [8 6] :attrs "Hbd"}])"
      R"( :stereo-atoms [{:id :sa :site :c0 :ligands [1 2 [:h :c0] 4] :attrs :ccw}])"
      R"( :stereo-bonds [{:id :sb :site :db :ligands [2 4 3 5] :attrs :e}]})";
  auto d = MoleculeDsl::from_str(doc);
  ASSERT_TRUE(d) << d.error().message();
  for (const auto& meta : {d->metadata, MoleculeMetadata{}}) {
    const MoleculeDsl value{d->molecule, meta};
    const std::string text = value.to_string();
    auto printed = vesk::edn::to_text(render_molecule_edn(value.molecule, value.metadata));
    ASSERT_TRUE(printed);
    EXPECT_EQ(text, *printed);
    auto back = MoleculeDsl::from_str(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(back->molecule, d->molecule) << text;
    EXPECT_EQ(back->metadata, meta) << text;
    EXPECT_EQ(back->to_string(), text);
  }
  // References are rewritten by name: bond [0 2 "*"] becomes [:c0 2 "*"]. The noncovalent bond [8
  // 6] is put in index order before naming, 6 first, giving [:m 8]. Stereo ligands such as [2 4 3
  // 5] keep their order, since it carries the arrangement. Top-level keys are alphabetical, so
  // :aromatic-systems comes before :atoms.
  EXPECT_EQ(
      d->to_string(),
      R"({:aromatic-systems [{:atoms [2 3] :attrs "*"}] :atoms [[:c0 "C"] "C" "*" "*" "*" "*" [:m "N"] "O" "O" "*"])"
      R"( :bonds [{:atoms [:c0 1] :attrs :double :id :db} [:c0 2 "*"] [1 3 "*"] [:c0 4 "*"] [1 5 "*"] [:c0 9 "*"]])"
      R"( :dative-bonds [{:acceptor 7 :attrs :single :donors [:m] :id :d} {:acceptor 7 :attrs :single :donors [8]}])"
      R"( :multicenter-bonds [{:atoms [:m 7 8] :attrs "*" :id :mc}])"
      R"( :noncovalent-bonds [{:atoms [:m 8] :attrs "Hbd" :id :nc}])"
      R"( :stereo-atoms [{:attrs :ccw :id :sa :ligands [1 2 [:h :c0] 4] :site :c0}])"
      R"( :stereo-bonds [{:attrs :e :id :sb :ligands [2 4 3 5] :site :db}]})");
}

}  // namespace
