// Reaction-span documents: the top level, the entries of every family with
// their verbs and names, building, the document value, the writer (exact
// texts) and round trips over random documents and random bytes.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vesk/edn/all.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/span_doc.hpp"

namespace {

using namespace vesk::notation;
using vesk::AtomId;
using vesk::ir::MoleculeDefaults;
using vesk::ir::ReactionSpan;

// Turns the outcome of a read into one string, so a case table can mix accepted and refused
// documents and compare them with a single EXPECT_EQ. The marker "<ok>" can't be taken for a
// reader's message, since those begin with "EDN parse: ", as the ArbitraryBytes test checks.
std::string read_error(std::string_view text) {
  auto d = ReactionSpanDsl::from_str(text);
  if (d) return "<ok>";
  return d.error().message();
}

// Reads a document that is expected to be valid. It uses EXPECT rather than ASSERT because gtest's
// ASSERT macros need a void function. On a failure the caller goes on with an empty document, so
// tests that index into the result check its size first.
ReactionSpanDsl read(std::string_view text) {
  auto d = ReactionSpanDsl::from_str(text);
  EXPECT_TRUE(d.has_value()) << text << ": " << (d ? "" : d.error().message());
  return d ? std::move(*d) : ReactionSpanDsl{};
}

// A state in short: K(C), A(C), R(C), M(C,N) with one-string forms.
template <class F, class Fmt>
std::string state_text(const vesk::ir::EntitySpan<F>& s, Fmt&& fmt) {
  using S = vesk::ir::EntitySpan<F>;
  // kind() tells which alternative is held, so each branch can dereference the result of get_if
  // without testing it for null. The formatter must give something that std::string can append.
  switch (s.kind()) {
    case S::Kind::Kept: return "K(" + fmt(s.template get_if<typename S::Kept>()->form) + ")";
    case S::Kind::Changed: {
      const auto& c = *s.template get_if<typename S::Changed>();
      return "M(" + fmt(c.left) + "," + fmt(c.right) + ")";
    }
    case S::Kind::Added: return "A(" + fmt(s.template get_if<typename S::Added>()->form) + ")";
    case S::Kind::Removed: return "R(" + fmt(s.template get_if<typename S::Removed>()->form) + ")";
  }
  // Reached only if kind() gives a value outside the four cases. The "?" then shows up in the
  // compared text instead of passing unnoticed.
  return "?";
}

// The atom states of a span, blank-separated.
std::string atoms_of(const ReactionSpan& span) {
  // States are joined in atom order, so the position of a word in the result is the atom's index.
  // A span without atoms gives an empty string.
  std::string out;
  for (const auto& a : span.atoms()) {
    if (!out.empty()) out += ' ';
    out += state_text(a, [](const vesk::ir::AtomForm& f) { return fmt_atom(f); });
  }
  return out;
}

// Prints every bond as its two ends and its state with no blank between, such as "0-1K(1)". The
// ends come out as the span stores them, not as the document wrote them: an entry on [3 0 ...]
// shows as "0-3".
std::string bonds_of(const ReactionSpan& span) {
  std::string out;
  for (const auto& b : span.entries().bonds) {
    if (!out.empty()) out += ' ';
    out += std::to_string(b.first.value) + "-" + std::to_string(b.second.value) +
           state_text(b.attributes, [](const vesk::ir::BondForm& f) { return fmt_bond(f); });
  }
  return out;
}

// Parses a text for the tests that call an entry parser directly. Such a parser gets a tree
// without byte positions, which is why the messages expected from it name no byte. If the text is
// not EDN the test is marked failed and a default value is passed on.
vesk::edn::Edn tree(std::string_view text) {
  auto v = vesk::edn::read_string(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : vesk::edn::Edn();
}

// --- The document map ----------------------------------------------------------

TEST(SpanDocRead, TopLevel) {
  EXPECT_EQ(read("{}").span, ReactionSpan());
  EXPECT_TRUE(read("{}").metadata.empty());
  EXPECT_EQ(read("{:atoms []}").span, ReactionSpan());
  // A section key given twice at the top level is no error: the second :atoms replaces the first,
  // so only N and O remain. Inside an entry a repeated key is refused, see the error texts below.
  EXPECT_EQ(atoms_of(read(R"({:atoms ["C"] :atoms ["N" "O"]})").span), "K(N) K(O)");
  // The discard marker drops just the one form after it, so "N" goes and "O" is still read as the
  // second atom.
  EXPECT_EQ(atoms_of(read(R"({:atoms ["C" #_ "N" "O"]})").span), "K(C) K(O)");
  EXPECT_EQ(atoms_of(read(R"({:atoms ["C"]} ; note)").span), "K(C)");
  EXPECT_EQ(atoms_of(read(R"({:atoms ["C"] #_ ["N"]})").span), "K(C)");
  // Commas count as blanks, so those before, inside and after the vector add no elements.
  EXPECT_EQ(atoms_of(read(" , ;c\n {:atoms [ \"C\" , ] }  ").span), "K(C)");
  // Keys in any order, names resolved after the whole map.
  EXPECT_EQ(read(R"({:bonds [[:a 1 "1"]] :atoms [[:a "C"] "C"]})").span,
            read(R"({:atoms ["C" "C"] :bonds [[0 1 "1"]]})").span);
}

// Bytes are counted from 0 over the whole text, also for errors inside an entry. In the case with
// two :add keys, the atom vector opens at byte 8, the second entry at 13 and its first :add at 14,
// so the repeated key is reported at byte 23.
TEST(SpanDocRead, ErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EDN parse: unexpected end of input at byte 0"},
      {"{:bond []}", "EDN parse: unknown span key :bond (the key starts at byte 1)"},
      // The value after an unknown key is not read.
      {"{:bond [}", "EDN parse: unknown span key :bond (the key starts at byte 1)"},
      {"{:x/atoms []}", "EDN parse: unknown span key :x/atoms (the key starts at byte 1)"},
      {R"({:atoms ["C"]  :bondz []})", "EDN parse: unknown span key :bondz (the key starts at byte 15)"},
      {R"({:atoms "C"})", "EDN parse: unexpected token '\"' at byte 8"},
      {R"({"atoms" []})", "EDN parse: unexpected token '\"' at byte 1"},
      {R"({:atoms ["C"]} x)", "EDN parse: trailing content at byte 15"},
      {R"({:atoms ["C")", "EDN parse: unexpected end of input at byte 12"},
      {"[:atoms]", "EDN parse: unexpected token '[' at byte 0"},
      // A malformed entry fails at its place in the whole text; a syntax
      // error of an entry wins over its shape.
      {R"({:atoms ["C" {:add "C" :add "N"}]})", "EDN parse: duplicate map key at byte 23"},
      {R"({:atoms [{:modify ["C" "N" "O"] :x ]}])", "EDN parse: unexpected token ']' at byte 35"},
      // An error in a later section fails the whole document.
      {R"({:atoms ["C" "C"] :bonds [{:modify [0 1]}]})",
       "EDN parse: type mismatch at bond span: expected bond :modify [a b [left right]] or map, got vector (the entry "
       "starts at byte 26)"},
      // Reading fails before building: the bad reference comes first in the
      // text, the shape error later.
      {R"({:bonds [[0 9 "1"]] :atoms [{:modify "C"}]})",
       "EDN parse: atom span :modify expects [left right] (the entry starts at byte 28)"},
      {R"({:atoms [{:modify "C"}]})", "EDN parse: atom span :modify expects [left right] (the entry starts at byte 9)"},
      {R"({:atoms [{:add "C" :remove "N"}]})",
       "EDN parse: type mismatch at atom-entry: expected atom-string / keyword / [keyword atom-spec], got map (the "
       "entry starts at byte 9)"},
      {R"({:atom-aliases [:a "C" :b]})",
       "EDN parse: :atom-aliases must have even length (keyword/atom-string pairs) (the alias starts at byte 23)"},
      // An entity string that does not read is named with its offset and
      // where it starts, as in molecule documents; in a :modify entry, which
      // of the two strings it is.
      {R"({:atoms ["C" "C"] :bonds [[0 1 "Q"]]})",
       "EDN parse: bond: syntax error in \"Q\" at offset 0 (the string starts at byte 31)"},
      {R"({:atoms ["C" "C"] :bonds [{:remove {:atoms [0 1] :attrs "1#q"}}]})",
       "EDN parse: bond: unknown bond predicate: #q in \"1#q\" at offset 1 (the string starts at byte 56)"},
      {R"({:atoms ["C" {:modify ["C" "Q"]}]})",
       "EDN parse: atom: expected atom element in \"Q\" at offset 0 (the right string of :modify starts at byte 27)"},
      {R"({:atoms [[:a {:modify ["Q" "Q"]}]]})",
       "EDN parse: atom: expected atom element in \"Q\" at offset 0 (the left string of :modify starts at byte 23)"},
      {"{:atoms [\"C\" \"C\"] :bonds [{:modify ; \"Q\"\n [0 1 #_ \"Q\" [\"1\" \"Q\"]]}]}",
       "EDN parse: bond: syntax error in \"Q\" at offset 0 (the right string of :modify starts at byte 59)"},
  };
  // Two positions occur in messages about entity strings. The offset counts inside the string, and
  // the byte is where its opening quote stands in the document. For the change from "C" to "Q" the
  // pair opens at byte 22, "C" stands at 23 and "Q" at 27, giving offset 0 and byte 27.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// --- Entries -----------------------------------------------------------------

TEST(SpanDocEntries, AtomVerbsAndNames) {
  // Atoms are numbered by entry order whatever their verb, and a namespace on the verb is ignored:
  // {:x/add "O"} reads as a plain :add.
  EXPECT_EQ(atoms_of(read(R"({:atoms ["C" {:add "C"} {:remove "C"} {:modify ["C" "N"]} {:x/add "O"}]})").span),
            "K(C) A(C) R(C) M(C,N) A(O)");
  // Where the keyword stands decides whether it becomes a name. A wrapper around the verb form
  // names the atom, a keyword inside the verb form does not: [:a {:modify ...}] gives "a", while
  // {:add [:c "O"]} leaves atom 2 without a name.
  auto named = read(R"({:atoms [[:a {:modify ["C" "N"]}] [:b "C"] {:add [:c "O"]} [:x/d {:remove "N"}]]})");
  EXPECT_EQ(atoms_of(named.span), "M(C,N) K(C) A(O) R(N)");
  EXPECT_EQ(*named.metadata.keyword(vesk::ir::Entity(AtomId(0))), "a");
  EXPECT_EQ(*named.metadata.keyword(vesk::ir::Entity(AtomId(1))), "b");
  // The keyword inside an added atom's entry is dropped.
  EXPECT_EQ(named.metadata.keyword(vesk::ir::Entity(AtomId(2))), nullptr);
  EXPECT_FALSE(named.metadata.entity("c"));
  // The wrapper's name is taken without its namespace.
  EXPECT_EQ(*named.metadata.keyword(vesk::ir::Entity(AtomId(3))), "d");
  // Aliases on either side of a change.
  EXPECT_EQ(atoms_of(read(R"({:atom-aliases [:ox "O"] :atoms [{:modify [:ox "N"]} {:modify ["N" [:q :ox]]}]})").span),
            "M(O,N) M(N,O)");

  // Parses one entry without building a document. The result holds the name without its colon and
  // a state over atom specs rather than finished atom forms, since aliases can only be resolved
  // once the whole document is known.
  auto entry = parse_atom_span_entry(tree(R"([:a {:modify ["C" "N"]}])"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "a");
  EXPECT_EQ(entry->state.kind(), EntitySpan<AtomSpecInput>::Kind::Changed);
  // Not verb forms: they go whole to the molecule atom reader.
  for (const char* text : {R"({:add "C" :remove "N"})", R"({:change "C"})", R"({"add" "C"})", R"({1 "C"})"}) {
    // A map is a verb form only if it has a single entry whose key is a keyword for a known verb.
    // Each of these four breaks that rule in a different way, so the message speaks of an
    // atom-entry and not of an atom span.
    auto e = parse_atom_span_entry(tree(text));
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error().message(),
              "type mismatch at atom-entry: expected atom-string / keyword / [keyword atom-spec], got map")
        << text;
  }
  for (const char* text : {R"({:modify "C"})", R"({:modify ["C"]})", R"({:modify ["C" "N" "O"]})"}) {
    // Here the verb is recognised, so the message comes from the span reader. The pair must be a
    // vector of exactly two: a bare string, one element and three elements are refused with the
    // same text.
    auto e = parse_atom_span_entry(tree(text));
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error().message(), "atom span :modify expects [left right]") << text;
  }
  // The left side is read before the right.
  auto both_bad = parse_atom_span_entry(tree(R"({:modify [1 2.5]})"));
  ASSERT_FALSE(both_bad);
  // Both sides are bad here, but only the left one, 1, is an int. Finding "got int" therefore
  // shows that the error of the left side was the one reported.
  EXPECT_NE(both_bad.error().message().find("got int"), std::string::npos) << both_bad.error().message();
}

// Covers the two bond shapes, vector and map, under each verb. Only the map shape has room for an
// :id, and a key it does not know, such as :note, is passed over.
TEST(SpanDocEntries, BondShapes) {
  auto d = read(
      R"({:atoms ["C" "C" "C" "C"] :bonds [[0 1 "1"] {:add [1 2 :double]} {:remove {:id :r :atoms [0 2] :attrs "1"}})"
      R"( {:modify [3 0 ["1" "2"]]} {:modify {:id :b :atoms [3 1] :attrs [:single :triple] :note 1}}]})");
  // Ids follow the order of the entries across all verbs, so the five entries become bonds 0 to 4.
  // The fourth was written as [3 0 ...] and is stored as 0-3. The keywords :single, :double and
  // :triple print as 1, 2 and 3.
  EXPECT_EQ(bonds_of(d.span), "0-1K(1) 1-2A(2) 0-2R(1) 0-3M(1,2) 1-3M(1,3)");
  EXPECT_EQ(d.metadata.keyword(vesk::ir::Entity(vesk::BondId(0))), nullptr);
  // Bond 2 is the removed one: a removed bond takes an id and can carry a name like any other.
  EXPECT_EQ(*d.metadata.keyword(vesk::ir::Entity(vesk::BondId(2))), "r");
  EXPECT_EQ(*d.metadata.keyword(vesk::ir::Entity(vesk::BondId(4))), "b");
}

// An entry parser with its entry dropped.
template <auto Parse>
std::expected<void, vesk::edn::DeError> as_void(const vesk::edn::Edn& value) {
  // The entry parsers return different entry types. Instantiating this template per parser drops
  // the entry and keeps the error, which gives them all one signature, so a single table can hold
  // pointers to them.
  auto r = Parse(value);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Pins the messages of the entry parsers themselves. They lack the "EDN parse: " prefix and the
// byte position, because both are added when a whole document is read through from_str.
TEST(SpanDocEntries, ErrorTexts) {
  struct Case {
    std::expected<void, vesk::edn::DeError> (*parse)(const vesk::edn::Edn&);
    // An entry, not a document: the text goes through tree() and straight into the parser beside
    // it.
    const char* text;
    const char* message;
  };
  const auto bond = as_void<parse_bond_span_entry>;
  const auto dative = as_void<parse_dative_span_entry>;
  const auto aromatic = as_void<parse_aromatic_span_entry>;
  const auto multicenter = as_void<parse_multicenter_span_entry>;
  const auto noncovalent = as_void<parse_noncovalent_span_entry>;
  const auto stereo_atom = as_void<parse_stereo_atom_span_entry>;
  const auto stereo_bond = as_void<parse_stereo_bond_span_entry>;
  const auto constraint = as_void<parse_constraint_span_entry>;
  // The order of the checks is part of what is pinned, and it differs by family. A bond :modify
  // with a string :id, three atoms and no :attrs reports the :id, while a dative :modify with a
  // bad pair and a bad :id reports the pair.
  const Case cases[] = {
      {bond, "{:modify [0 1]}",
       "type mismatch at bond span: expected bond :modify [a b [left right]] or map, got vector"},
      {bond, R"({:modify "x"})",
       "type mismatch at bond span: expected bond :modify [a b [left right]] or map, got string"},
      {bond, R"({:modify [0 1 "1"]})", "bond span :modify expects [left right]"},
      {bond, R"({:modify {:id "b" :atoms [0 1 2]}})", "type mismatch at :id: expected keyword, got string"},
      {bond, R"({:modify {:atoms [0 1 2] :attrs ["1" "2"]}})", "bond span :atoms must have exactly 2 atoms, got 3"},
      {bond, R"({:modify {:atoms [0 1]}})", "missing required field 'attrs' at bond span"},
      {bond, R"({:modify {:attrs ["1" "2"]}})", "missing required field 'atoms' at bond span"},
      {bond, R"({:modify {:atoms 0 :attrs ["1" "2"]}})", "type mismatch at :atoms: expected vector, got int"},
      {bond, R"({:modify [-1 0 ["1" "2"]]})", "<any>"},
      {bond, R"([:a [0 1 "1"]])", "type mismatch at bond-entry: expected bond-entry map or 3-vec, got vector"},
      {dative, "{:modify {:acceptor 0}}", "missing required field 'donors' at dative span"},
      {dative, "{:modify [0 1]}", "type mismatch at dative span: expected dative span map, got vector"},
      {dative, R"({:modify {:donors 0 :acceptor 1 :attrs ["1" "2"]}})",
       "type mismatch at :donors: expected vector, got int"},
      {dative, R"({:modify {:donors [0] :attrs ["1" "2"]}})", "missing required field 'acceptor' at dative span"},
      {dative, R"({:modify {:donors [0] :acceptor 1 :attrs "1"}})", "dative span :modify expects [left right]"},
      // The pair is checked before the :id.
      {dative, R"({:modify {:donors [0] :acceptor 1 :attrs "1" :id 5}})", "dative span :modify expects [left right]"},
      {dative, R"({:modify {:donors [0] :acceptor 1 :attrs ["1" "2"] :id 5}})",
       "type mismatch at :id: expected keyword, got int"},
      {aromatic, R"({:modify [0 1]})", "type mismatch at aromatic span: expected aromatic span map, got vector"},
      {aromatic, R"({:modify {:atoms [0 1]}})", "missing required field 'attrs' at aromatic span"},
      {aromatic, R"({:modify {:atoms [0 1] :attrs "*"}})", "aromatic span :modify expects [left right]"},
      {multicenter, R"({:modify 1})", "type mismatch at multicenter span: expected multicenter span map, got int"},
      {multicenter, R"({:modify {:attrs ["*" "*"]}})", "missing required field 'atoms' at multicenter span"},
      {multicenter, R"({:modify {:atoms [0 1] :attrs ["*"]}})", "multicenter span :modify expects [left right]"},
      {noncovalent, R"({:modify nil})", "type mismatch at noncovalent span: expected noncovalent span map, got nil"},
      {noncovalent, R"({:modify {:atoms [0] :attrs ["Hbd" "Ion"]}})",
       "noncovalent span :atoms must have exactly 2 atoms, got 1"},
      {noncovalent, R"({:modify {:atoms [0 1] :attrs "Hbd"}})", "noncovalent span :modify expects [left right]"},
      {stereo_atom, R"({:modify [0]})", "type mismatch at stereo-atom span: expected stereo-atom span map, got vector"},
      {stereo_atom, R"({:modify {:ligands [] :attrs [:cw :ccw]}})",
       "missing required field 'site' at stereo-atom span"},
      {stereo_atom, R"({:modify {:site 0 :attrs [:cw :ccw]}})", "missing required field 'ligands' at stereo-atom span"},
      {stereo_atom, R"({:modify {:site 0 :ligands 1 :attrs [:cw :ccw]}})",
       "type mismatch at :ligands: expected vector, got int"},
      {stereo_atom, R"({:modify {:site 0 :ligands [1 2 3]}})", "missing required field 'attrs' at stereo-atom span"},
      {stereo_atom, R"({:modify {:site 0 :ligands [1 2 3] :attrs :cw}})",
       "stereo-atom span :modify expects [left right]"},
      {stereo_bond, R"({:modify "x"})", "type mismatch at stereo-bond span: expected stereo-bond span map, got string"},
      {stereo_bond, R"({:modify {:site 0 :ligands [1 2 3 4] :attrs [:z]}})",
       "stereo-bond span :modify expects [left right]"},
      {constraint, R"({:modify {:atom [0 {:valence 4}]}})", "constraint span: unexpected verb :modify"},
      {constraint, R"({:x/modify 12})", "constraint span: unexpected verb :modify"},
  };
  for (const auto& c : cases) {
    auto r = c.parse(tree(c.text));
    ASSERT_FALSE(r) << c.text;
    // The marker "<any>" requires only that the entry is refused and leaves the wording open. It
    // is used for the negative atom index.
    if (std::string_view(c.message) != "<any>") {
      EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
  }
  // Accepted shapes.
  for (const char* text : {R"({:modify {:id :b :atoms [0 1] :attrs ["1" "2"]}})", R"({:modify [0 1 ["1" "2"]]})",
                           R"({:modify {:atoms [0 1] :attrs ["1" "2"] :note 1}})", R"({:x/remove [0 1 :single]})"})
    EXPECT_TRUE(bond(tree(text))) << text;
  // An entry parser looks at the shape alone. Here :atoms is empty while each :attrs string lists
  // two numbers, and the entry still parses, so agreement between the two is not checked at this
  // step.
  EXPECT_TRUE(aromatic(tree(R"({:modify {:atoms [] :attrs ["[1,1]" "[2,2]"]}})")));
  // A constraint takes :add, :remove or no verb. With :modify refused in the table above, the
  // states left for it are added, removed and kept.
  EXPECT_TRUE(constraint(tree(R"({:add {:atom [0 {:valence 4}]}})")));
  EXPECT_TRUE(constraint(tree(R"({:remove {:atom [0 {:valence 4}]}})")));
}

// Runs one document with entries of all the families through reading, both writers and reading
// again. The families refer to each other: the stereo bond's site is the bond named :db, between
// atoms 0 and 1. Its ligands 2 and 4 are joined to atom 0 and 3 and 5 to atom 1. The bond to 4 is
// a removed one although the stereo bond is added, and the document still reads.
TEST(SpanDocEntries, EveryFamilyEveryVerb) {
  const std::string doc =
      R"({:atoms [[:c0 "C"] "C" "*" "*" "*" "*" [:m "N"] "O" "O" "*"])"
      R"( :bonds [{:id :db :atoms [:c0 1] :attrs :double} [0 2 "*"] {:add [1 3 "*"]} {:remove [0 4 "*"]})"
      R"( {:modify [1 5 ["1" "2"]]}])"
      R"( :dative-bonds [{:add {:id :d :donors [:m] :acceptor 7 :attrs :single}})"
      R"( {:modify {:donors [8] :acceptor 7 :attrs ["1" "2"]}}])"
      R"( :multicenter-bonds [{:modify {:id :mc :atoms [6 7 8] :attrs ["[1,1,0]" "[1,0,1]"]}}])"
      R"( :aromatic-systems [{:remove {:atoms [2 3] :attrs "*"}}])"
      R"( :noncovalent-bonds [{:modify {:atoms [8 6] :attrs ["Hbd" "Ion"]}}])"
      R"( :stereo-atoms [{:modify {:id :sa :site :c0 :ligands [1 2 [:h :c0] 4] :attrs [:ccw :cw]}}])"
      R"( :stereo-bonds [{:add {:id :sb :site :db :ligands [2 4 3 5] :attrs :e}}])"
      R"( :constraints [{:atom [0 {:valence 4}]} {:add {:atom [1 {:valence 4}]}} {:remove {:atom [2 {:valence 4}]}}]})";
  auto d = read(doc);
  const auto e = d.span.entries();
  // The families read with [] below need a size check that stops the test first. Those read with
  // at(0) throw on an empty list instead.
  ASSERT_EQ(e.bonds.size(), 5u);
  ASSERT_EQ(e.dative_bonds.size(), 2u);
  EXPECT_EQ(e.dative_bonds[0].attributes.kind(), vesk::ir::DativeBondSpan::Kind::Added);
  EXPECT_EQ(e.dative_bonds[1].attributes.kind(), vesk::ir::DativeBondSpan::Kind::Changed);
  EXPECT_EQ(e.multicenter_bonds.at(0).attributes.kind(), vesk::ir::MulticenterBondSpan::Kind::Changed);
  EXPECT_EQ(e.aromatic_systems.at(0).attributes.kind(), vesk::ir::AromaticSystemSpan::Kind::Removed);
  EXPECT_EQ(e.noncovalent_bonds.at(0).attributes.kind(), vesk::ir::NoncovalentBondSpan::Kind::Changed);
  EXPECT_EQ(e.stereo_atoms.at(0).attributes.kind(), vesk::ir::StereoAtomSpan::Kind::Changed);
  EXPECT_EQ(e.stereo_bonds.at(0).attributes.kind(), vesk::ir::StereoBondSpan::Kind::Added);
  ASSERT_EQ(e.constraints.size(), 3u);
  EXPECT_EQ(e.constraints[0].kind(), vesk::ir::ConstraintSpan::Kind::Kept);
  EXPECT_EQ(e.constraints[1].kind(), vesk::ir::ConstraintSpan::Kind::Added);
  EXPECT_EQ(e.constraints[2].kind(), vesk::ir::ConstraintSpan::Kind::Removed);
  // Written with and without metadata, read back the same.
  for (const auto& meta : {d.metadata, MoleculeMetadata{}}) {
    // Set up directly from its two parts, without the range check of new_. That is enough here,
    // since the metadata is either the one read along with this span or empty.
    const ReactionSpanDsl value{d.span, meta};
    const std::string text = value.to_string();
    // A second way to the same text: build the EDN tree, then print it. Printing a tree can fail
    // and so returns a result to test, while to_string gives the text directly. A change to one
    // writer has to be made in the other as well.
    auto printed = vesk::edn::to_text(render_span_edn(value.span, value.metadata));
    ASSERT_TRUE(printed);
    EXPECT_EQ(text, *printed);
    auto back = ReactionSpanDsl::from_str(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(back->span, d.span) << text;
    EXPECT_EQ(back->metadata, meta) << text;
    // Writing what was read back must give the identical text, so the written form is a fixed
    // point and can be compared as a string.
    EXPECT_EQ(back->to_string(), text);
  }
  // Shows the canonical form. Keys are in alphabetical order in the document and inside its
  // entries. A named atom is written by keyword wherever it is referred to, so [0 2 "*"] becomes
  // [:c0 2 "*"]. The strings "1" and "2" become :single and :double, and the noncovalent ends [8
  // 6] come out as [:m 8], since atom 6 is named :m.
  EXPECT_EQ(
      d.to_string(),
      R"({:aromatic-systems [{:remove {:atoms [2 3] :attrs "*"}}] :atoms [[:c0 "C"] "C" "*" "*" "*" "*" [:m "N"] "O" "O" "*"])"
      R"( :bonds [{:atoms [:c0 1] :attrs :double :id :db} [:c0 2 "*"] {:add [1 3 "*"]} {:remove [:c0 4 "*"]})"
      R"( {:modify [1 5 [:single :double]]}])"
      R"( :constraints [{:atom [:c0 {:valence 4}]} {:add {:atom [1 {:valence 4}]}} {:remove {:atom [2 {:valence 4}]}}])"
      R"( :dative-bonds [{:add {:acceptor 7 :attrs :single :donors [:m] :id :d}})"
      R"( {:modify {:acceptor 7 :attrs [:single :double] :donors [8]}}])"
      R"( :multicenter-bonds [{:modify {:atoms [:m 7 8] :attrs ["[1,1,0]" "[1,0,1]"] :id :mc}}])"
      R"( :noncovalent-bonds [{:modify {:atoms [:m 8] :attrs ["Hbd" "Ion"]}}])"
      R"( :stereo-atoms [{:modify {:attrs [:ccw :cw] :id :sa :ligands [1 2 [:h :c0] 4] :site :c0}}])"
      R"( :stereo-bonds [{:add {:attrs :e :id :sb :ligands [2 4 3 5] :site :db}}]})");
}

// --- Building ---------------------------------------------------------------------

TEST(SpanDocBuild, FoldsEquivalentChangesAndRaises) {
  // A :modify whose two sides give the same form is stored as a kept atom. What was written as a
  // change is therefore not a change in the span, and it is written back as plain "C".
  EXPECT_EQ(atoms_of(read(R"({:atoms [{:modify ["C" "C"]}]})").span), "K(C)");
  // An open charge against a stated zero is a change until made concrete.
  auto open = read(R"({:atoms [{:modify ["C" "C#c0"]}]})");
  EXPECT_EQ(atoms_of(open.span), "M(C,C#c0)");
  // Empty defaults fill in nothing, so the open charge stays open and the two sides still differ.
  // The document is copied here because into_ir is called on a temporary and open is used again
  // below.
  EXPECT_EQ(atoms_of(ReactionSpanDsl(open).into_ir(MoleculeDefaults{})), "M(C,C#c0)");
  // Concrete defaults turn the open charge of the left "C" into zero. That equals the stated zero
  // on the right, so folding happens again after the defaults are applied and the atom ends up
  // kept.
  const auto concrete = ReactionSpanDsl(open).into_ir(MoleculeDefaults::concrete());
  ASSERT_EQ(concrete.atoms().size(), 1u);
  EXPECT_EQ(concrete.atoms()[0].kind(), vesk::ir::AtomSpan::Kind::Kept);
  // Lowering under the same defaults writes the short text.
  EXPECT_EQ(ReactionSpanDsl::from_ir(concrete, MoleculeDefaults::concrete()).to_string(), R"({:atoms ["C"]})");
}

// A kept bond stands on both sides of the reaction, a removed one on the left only and an added
// one on the right only. So a kept 0-1 with a removed 1-0 collides on the lhs, and with an added
// 1-0 on the rhs. One removed and one added share no side and are accepted. The order of the two
// ends makes no difference.
TEST(SpanDocBuild, ErrorTexts) {
  // Names share one space across the document: an atom, a bond :id and an atom alias may not use
  // the same keyword, and in these cases the one standing later in the text is blamed. Aliases
  // must also map one to one, so :a and :b both for "C" are refused, while repeating :a with the
  // same atom is accepted.
  struct Case {
    const char* text;
    const char* message;
  };
  // A failure to resolve an entry says where the entry starts: it is read as a tree, which keeps no places.
  const Case cases[] = {
      {R"({:atoms ["C" "C"] :bonds [[0 1 "1"] {:remove [1 0 "2"]}]})",
       "EDN parse: invalid value: reaction span lhs is not a valid molecule representation: bond: parallel bonds on "
       "atoms [AtomId(0), AtomId(1)] (the entry starts at byte 36)"},
      {R"({:atoms ["C" "C"] :bonds [[0 1 "1"] {:add [1 0 "2"]}]})",
       "EDN parse: invalid value: reaction span rhs is not a valid molecule representation: bond: parallel bonds on "
       "atoms [AtomId(0), AtomId(1)] (the entry starts at byte 36)"},
      // A removed bond and an added one on the same atoms are fine.
      {R"({:atoms ["C" "C"] :bonds [{:remove [0 1 "1"]} {:add [1 0 "2"]}]})", "<ok>"},
      {R"({:atoms ["C"] :bonds [[0 1 "1"]]})",
       "EDN parse: invalid atom ref: 1 (there is 1 atom; the entry starts at byte 22)"},
      {R"({:atoms [:y]})", "EDN parse: invalid value: unknown atom alias :y (the entry starts at byte 9)"},
      {R"({:atoms [{:modify ["C" :y]}]})",
       "EDN parse: invalid value: unknown atom alias :y (the entry starts at byte 9)"},
      {R"({:atoms [[:a "C"] "C"] :bonds [{:id :a :atoms [0 1] :attrs "1"}]})",
       "EDN parse: duplicate keyword: a (the entry starts at byte 31)"},
      {R"({:atoms [[:a "C"]] :atom-aliases [:a "N"]})",
       "EDN parse: duplicate keyword: a (the alias starts at byte 34)"},
      {R"({:atoms [[:a "C"] [:a "O"]]})", "EDN parse: duplicate keyword: a (the entry starts at byte 18)"},
      {R"({:atoms ["C" "C"] :atom-aliases [:b "N"] :bonds [{:id :b :atoms [0 1] :attrs "1"}]})",
       "EDN parse: duplicate keyword: b (the entry starts at byte 49)"},
      {R"({:atom-aliases [:a "C" :b "C"]})",
       "EDN parse: invalid value: atom-aliases must be bijective: two names map to the same atom (the alias starts at "
       "byte 23)"},
      {R"({:atom-aliases [:a "C" :a "C"]})", "<ok>"},
      // The acceptor fails before the donors.
      {R"({:atoms ["N" "B"] :dative-bonds [{:donors [7] :acceptor 9 :attrs "1"}]})",
       "EDN parse: invalid atom ref: 9 (there are 2 atoms; the entry starts at byte 33)"},
      {R"({:atoms ["N" "B"] :dative-bonds [{:modify {:donors [:x] :acceptor :y :attrs ["1" "2"]}}]})",
       "EDN parse: invalid atom ref: y (the entry starts at byte 33)"},
      // References may point forwards to atoms and back to any earlier entity.
      {R"({:bonds [[:a :b "2"] [:a 2 "1"] [:a 3 "1"] [:b 4 "1"] [:b 5 "1"]] :atoms [[:a "C"] [:b "C"] "C" "C" "C" "C"])"
       R"( :stereo-bonds [{:site {:atoms [1 0]} :ligands [2 3 4 5] :attrs :z}]})",
       "<ok>"},
      {R"({:atoms ["C"] :constraints [{:add {:atom [3 {:valence 4}]}}]})",
       "EDN parse: invalid atom ref: 3 (there is 1 atom; the entry starts at byte 28)"},
  };
  // The byte in these messages is the start of the entry, not of the bad reference. In the case
  // with one atom and a bond to atom 1, the bond vector opens at byte 21 and its first entry at
  // 22, so 22 is reported although the wrong index stands further on.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// Atoms 0 and 1 are joined by two entries, the removed bond 0 and the added bond 1, which is
// allowed because they share no side. A site given as {:atoms [0 1]} fits both, and it must
// resolve to the later one, bond 1.
TEST(SpanDocBuild, StructuralReferenceNamesTheLaterBond) {
  auto d = read(R"({:atoms ["C" "C" "C" "C" "C" "C"] :bonds [{:remove [0 1 "1"]} {:add [1 0 "2"]} [0 2 "1"] [0 3 "1"])"
                R"( [1 4 "1"] [1 5 "1"]] :stereo-bonds [{:add {:site {:atoms [0 1]} :ligands [2 3 4 5] :attrs :z}}]})");
  const auto e = d.span.entries();
  ASSERT_EQ(e.stereo_bonds.size(), 1u);
  EXPECT_EQ(e.stereo_bonds[0].site, vesk::BondId(1));
}

TEST(SpanDocBuild, EmptyDonorListIsKept) {
  // As the span itself allows it, so that every span written reads back.
  auto d = read(R"({:atoms ["B"] :dative-bonds [{:add {:donors [] :acceptor 0 :attrs "1"}}]})");
  // The size is asserted first, because the next line indexes the entry.
  ASSERT_EQ(d.span.entries().dative_bonds.size(), 1u);
  EXPECT_TRUE(d.span.entries().dative_bonds[0].donors.empty());
  // The writer has to print the empty donor vector rather than leave the key out, since :donors is
  // a required field when the text is read back.
  EXPECT_EQ(read(d.to_string()).span, d.span);
}

TEST(SpanDocBuild, AliasesResolveOnEveryUse) {
  // An alias value is copied for each atom naming it, on either side.
  auto d = read(R"({:atom-aliases [:ox "O" :nn "N#c1"] :atoms [:ox {:modify [:ox :nn]} {:add :ox} :ox)"
                R"( {:modify [:ox :ox]} {:remove [:q :nn]}]})");
  // In entry order: :ox alone is kept, the change from :ox to :nn stays a change, and the change
  // from :ox to :ox folds to kept. In the removed entry :q is dropped and :nn is used. The alias
  // text "N#c1" prints in its short form "N#c+".
  EXPECT_EQ(atoms_of(d.span), "K(O) M(O,N#c+) A(O) K(O) K(O) R(N#c+)");
}

// Documents repeat a few entity texts, and the readers keep the values of the
// latest texts they parsed: with more distinct texts than they keep, in any
// order and through both readers, every entry still gets the form its own
// text parses to.
TEST(SpanDocRead, RepeatedTextsReadAsTheirOwnForms) {
  // Atom texts are held without quotes, because they are also given to parse_atom directly. The
  // quotes are added when the document is put together.
  const std::vector<std::string> atom_texts = {"C", "N", "O", "C#h3", "N#h1", "C#c-1", "S", "Cl", "C#c0", "*"};
  // Bond texts keep their quotes, since some are keywords and some are strings and both are placed
  // in the document as they stand. :single and "1" are two spellings of one bond form, as are
  // :double and "2".
  const std::vector<std::string> bond_texts = {":single",   ":double", "\"1\"",    "\"2\"",
                                               ":aromatic", "\"*\"",   "\"1#c+1\""};
  // Each bond text read once, on a thread of its own, so that nothing kept
  // from earlier reads stands in for the parse.
  std::vector<vesk::ir::BondForm> bond_forms;
  // Each thread is joined before the next begins, so the shared vector is appended to by one
  // thread at a time. A failed ASSERT inside the lambda leaves only the lambda, not the test, so
  // the size check after the loop is what stops the test then.
  for (const auto& t : bond_texts)
    std::thread([&] {
      auto v = vesk::edn::FromEdn<BondDsl>::from_edn(tree(t));
      ASSERT_TRUE(v) << t;
      bond_forms.push_back(v->form);
    }).join();
  ASSERT_EQ(bond_forms.size(), bond_texts.size());
  std::mt19937 rng(4547);
  for (int iter = 0; iter < 60; ++iter) {
    // Between 2 and 31 atoms, so there is at least one bond. Bond i joins atoms i and i + 1, which
    // rules out parallel bonds.
    const std::size_t n = 2 + rng() % 30;
    std::vector<std::size_t> atoms(n), bonds(n - 1);
    std::string body = "{:atoms [";
    for (auto& a : atoms) {
      a = rng() % atom_texts.size();
      body += "\"" + atom_texts[a] + "\" ";
    }
    body += "] :bonds [";
    for (std::size_t i = 0; i + 1 < n; ++i) {
      bonds[i] = rng() % bond_texts.size();
      body += "[" + std::to_string(i) + " " + std::to_string(i + 1) + " " + bond_texts[bonds[i]] + "] ";
    }
    body += "]}";
    auto span = ReactionSpanDsl::from_str(body);
    ASSERT_TRUE(span) << body << ": " << span.error().message();
    // The same text goes through the molecule reader. That works because the body uses only plain
    // atom and bond entries, which both kinds of document accept.
    auto molecule = MoleculeDsl::from_str(body);
    ASSERT_TRUE(molecule) << body << ": " << molecule.error().message();
    const auto e = span->span.entries();
    ASSERT_EQ(e.atoms.size(), n);
    ASSERT_EQ(e.bonds.size(), n - 1);
    for (std::size_t i = 0; i < n; ++i) {
      // The expected form comes from the entry's own text, so a value left over from a different
      // text would show as a mismatch at this index.
      const auto expected = parse_atom(atom_texts[atoms[i]]);
      ASSERT_TRUE(expected);
      // An entry without a verb must be kept. For any other state get_if gives null, and the check
      // below stops the test before the pointer is used.
      const auto* kept = e.atoms[i].get_if<vesk::ir::AtomSpan::Kept>();
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->form, expected->form) << body << " atom " << i;
      EXPECT_EQ(molecule->molecule.atom_forms()[i], expected->form) << body << " atom " << i;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const auto& expected = bond_forms[bonds[i]];
      const auto* kept = e.bonds[i].attributes.get_if<vesk::ir::BondSpan::Kept>();
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->form, expected) << body << " bond " << i;
      EXPECT_EQ(molecule->molecule.bond_forms()[i], expected) << body << " bond " << i;
    }
  }
}

// --- The document value -------------------------------------------------------

TEST(SpanDocValue, NewChecksRange) {
  // Four atoms, four bonds and two stereo bonds. The stereo bond ids in range are thus 0 and 1,
  // which makes 2 the first one out of range.
  auto d = read(R"({:atoms ["C" "C" "C" "C"] :bonds [[0 1 "2"] [2 3 "2"] [1 2 "1"] [0 3 "1"]])"
                R"( :stereo-bonds [{:site 0 :ligands [3 1 2 0] :attrs :z} {:site 1 :ligands [0 3 2 1] :attrs :e}]})");
  MoleculeMetadata sb2;
  ASSERT_TRUE(sb2.set_keyword(vesk::ir::Entity(vesk::StereoBondId(2)), "s"));
  auto e = ReactionSpanDsl::new_(d.span, sb2);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "metadata entity is out of range: stereo bond 2");
  // Two entities are out of range, and the bond is named before the atom. The error still speaks
  // of atom 9, so the order of the check goes by family, atoms ahead of bonds, and not by the
  // order in which names were set.
  MoleculeMetadata two;
  ASSERT_TRUE(two.set_keyword(vesk::ir::Entity(vesk::BondId(7)), "b"));
  ASSERT_TRUE(two.set_keyword(vesk::ir::Entity(AtomId(9)), "a"));
  auto first = ReactionSpanDsl::new_(d.span, two);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "metadata entity is out of range: atom 9");
  // An alias belongs to no entity, so there is nothing to check against the span. It is accepted
  // even though no atom of the span is an N.
  MoleculeMetadata aliases_only;
  ASSERT_TRUE(aliases_only.add_atom_alias("x", *parse_atom("N")));
  EXPECT_TRUE(ReactionSpanDsl::new_(d.span, aliases_only));
  // Stereo bond 1 is the last valid id. The metadata must come through new_ unchanged.
  MoleculeMetadata fits;
  ASSERT_TRUE(fits.set_keyword(vesk::ir::Entity(vesk::StereoBondId(1)), "s"));
  auto ok = ReactionSpanDsl::new_(d.span, fits);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->metadata, fits);
}

TEST(SpanDocValue, MapSpanKeepsTheState) {
  using S = EntitySpan<int>;
  auto twice = [](int x) { return std::to_string(2 * x); };
  using T = EntitySpan<std::string>;
  // Both sides are equal before and after the mapping, and the state still stays a change. Folding
  // equal sides into kept is left to the building step and must not happen in map_span.
  EXPECT_EQ(map_span(S(S::Changed{1, 1}), twice), T(T::Changed{"2", "2"}));
  EXPECT_EQ(map_span(S(S::Kept{3}), twice), T(T::Kept{"6"}));
  EXPECT_EQ(map_span(S(S::Added{4}), twice), T(T::Added{"8"}));
  EXPECT_EQ(map_span(S(S::Removed{5}), twice), T(T::Removed{"10"}));
  // The left form is converted first.
  std::vector<int> seen;
  (void)map_span(S(S::Changed{1, 2}), [&](int x) {
    // Records the order of the calls. The result of the mapping is thrown away, only the sequence
    // of arguments counts.
    seen.push_back(x);
    return x;
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

// --- Writing -----------------------------------------------------------------------

TEST(SpanDocWrite, ExactTexts) {
  // Each document is read and written once, and the result is compared whole. Several rules show:
  // :atoms is written even when empty, bond ends are put in ascending order, and a bond with an
  // :id takes the map shape while one without takes the vector. Attributes that no keyword
  // expresses stay a string in short form, so "1#c+1" becomes "1#c+".
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"{}", "{:atoms []}"},
      {R"({:atoms ["C" "C"] :bonds [{:modify [0 1 ["1" "2"]]}]})",
       R"({:atoms ["C" "C"] :bonds [{:modify [0 1 [:single :double]]}]})"},
      {R"({:atoms [{:modify ["C" "C"]}]})", R"({:atoms ["C"]})"},
      {R"({:atoms [[:c1 {:add "C"}] {:add "C"}]})", R"({:atoms [[:c1 {:add "C"}] {:add "C"}]})"},
      {R"({:atoms ["C" "C"] :bonds [{:remove {:id :b1 :atoms [0 1] :attrs "1#c+1"}}]})",
       R"({:atoms ["C" "C"] :bonds [{:remove {:atoms [0 1] :attrs "1#c+" :id :b1}}]})"},
      {R"({:atoms ["C" "C"] :bonds [{:remove [0 1 "1#c+1"]}]})",
       R"({:atoms ["C" "C"] :bonds [{:remove [0 1 "1#c+"]}]})"},
      {R"({:atoms ["C" "C"] :bonds [{:modify {:id :b1 :atoms [1 0] :attrs ["1" "3"]}}]})",
       R"({:atoms ["C" "C"] :bonds [{:modify {:atoms [0 1] :attrs [:single :triple] :id :b1}}]})"},
      // Aliases inside verbs and on either side of a change.
      {R"({:atom-aliases [:ox "O"] :atoms [{:add "O"} {:modify ["O" "N"]} {:modify ["N" "O"]} "O"]})",
       R"({:atom-aliases [:ox "O"] :atoms [{:add :ox} {:modify [:ox "N"]} {:modify ["N" :ox]} :ox]})"},
      // Every constraint span is written, also a vacuous one.
      {R"({:atoms ["C"] :constraints [{:add {:atom [0 {:valence 4}]}} {:and []}]})",
       R"({:atoms ["C"] :constraints [{:add {:atom [0 {:valence 4}]}} {:and []}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text).to_string(), c.written) << c.text;
  // Without metadata: no keyword, wrapper, :id or :atom-aliases.
  auto named = read(
      R"({:atom-aliases [:ox "O"] :atoms [[:a {:add "O"}] "C"] :bonds [{:add {:id :b :atoms [:a 1] :attrs "1"}}]})");
  // from_ir starts from the span alone, so names are gone and references fall back to indices: the
  // bond on [:a 1] is written as [0 1 :single], and :ox is spelled out as "O".
  EXPECT_EQ(ReactionSpanDsl::from_ir(named.span, MoleculeDefaults{}).to_string(),
            R"({:atoms [{:add "O"} "C"] :bonds [{:add [0 1 :single]}]})");
}

// --- Properties --------------------------------------------------------------------

// A random document: atoms under every verb (some named, some by alias),
// bonds without parallels on either side, an aromatic system, a noncovalent
// bond, a stereo atom and constraints now and then.
std::string random_document(std::mt19937& rng) {
  // The last two are aliases, which resolve because every generated document defines both of them.
  const char* atoms[] = {R"("C")", R"("N")", R"("O")", R"("*")", R"("C#c-1")", R"("C#c0")", ":ox", ":nn"};
  const char* attrs[] = {":single", ":double", ":aromatic", R"("1")", R"("*")", R"("2#c1")"};
  auto pick = [&](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  // Wraps an entry in a random verb: one chance in five each for :add, :remove and :modify, two in
  // five for no verb. The :modify form is passed as a function, because it needs a pair of
  // attributes and so a differently built entry, made only when it is chosen.
  auto verb = [&](const std::string& entry, auto&& other) {
    switch (rng() % 5) {
      case 0: return "{:add " + entry + "}";
      case 1: return "{:remove " + entry + "}";
      case 2: return other();
      default: return entry;
    }
  };
  // From 0 to 8 atoms. With none, the document still has its empty vectors and the alias section,
  // so the empty span is covered too.
  const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 8)(rng);
  std::string doc = "{:atoms [";
  std::vector<bool> named(n);
  std::vector<int> side(n);  // 0 both, 1 right only, 2 left only
  for (std::size_t i = 0; i < n; ++i) {
    named[i] = rng() % 3 == 0;
    const std::string a = pick(atoms);
    std::string entry;
    // One chance in five each for an added, a removed and a changed atom, two in five for a kept
    // one. A changed atom exists before and after the reaction, so its side stays at the initial
    // 0, like that of a kept atom.
    switch (rng() % 5) {
      case 0: entry = "{:add " + a + "}", side[i] = 1; break;
      case 1: entry = "{:remove " + a + "}", side[i] = 2; break;
      case 2: entry = "{:modify [" + a + " " + pick(atoms) + "]}"; break;
      default: entry = a;
    }
    // The name wraps the verb form from outside. A keyword placed inside the verb form would be
    // dropped, and later references to it would not resolve.
    doc += named[i] ? "[:a" + std::to_string(i) + " " + entry + "] " : entry + " ";
  }
  // The aliases come after the atoms that use them, so these documents also test that names are
  // resolved only once the whole map has been read.
  doc += "] :atom-aliases [:ox \"O\" :nn \"N#c1\"] :bonds [";
  // Refers to a named atom by its keyword and to others by index, so both kinds of reference occur
  // in one document.
  auto ref = [&](std::size_t i) { return named[i] ? ":a" + std::to_string(i) : std::to_string(i); };
  // A bond may stand on the sides both its atoms stand on.
  auto shared = [&](std::size_t i, std::size_t j) {
    // Examples: sides 0 and 2 give 2, sides 1 and 1 give 1, sides 1 and 2 give -1, since an added
    // and a removed atom are never present together.
    return side[i] == 0 ? side[j] : side[j] == 0 ? side[i] : side[i] == side[j] ? side[i] : -1;
  };
  // Counts the bonds written so far, with or without an :id. It serves as the number in the :id,
  // which keeps those keywords distinct.
  std::size_t bonds = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const int s = shared(i, j);
      // Each pair of atoms is visited once and gets at most one bond, so no parallel bonds arise.
      // About one in three of the possible pairs is used.
      if (s < 0 || rng() % 3 != 0) continue;
      // Half of the bonds are written with the larger index first, which makes the reader bring
      // the ends into order.
      const bool flip = rng() % 2 == 0;
      const auto x = ref(flip ? j : i), y = ref(flip ? i : j);
      std::string entry;
      // A bond with an :id needs the map shape, as the vector shape has no place for one. This
      // choice therefore decides the shape of the entry below.
      const bool keyed = rng() % 4 == 0;
      const std::string id = keyed ? " :id :b" + std::to_string(bonds) : "";
      // A bond to an added atom can only be added, and one to a removed atom only removed: on the
      // other side the atom is missing. Only when both atoms stand on both sides are all four
      // states open.
      int state = s == 1 ? 1 : s == 2 ? 2 : static_cast<int>(rng() % 4);  // 0 kept 1 add 2 remove 3 modify
      if (state == 3) {
        // The two picks may mean the same form, for example :single and "1". The bond is then read
        // as kept although it was written as a change.
        const std::string pair = "[" + pick(attrs) + " " + pick(attrs) + "]";
        entry = keyed ? "{:modify {:atoms [" + x + " " + y + "] :attrs " + pair + id + "}}"
                      : "{:modify [" + x + " " + y + " " + pair + "]}";
      } else {
        const std::string plain = keyed ? "{:atoms [" + x + " " + y + "] :attrs " + pick(attrs) + id + "}"
                                        : "[" + x + " " + y + " " + pick(attrs) + "]";
        entry = state == 0 ? plain : state == 1 ? "{:add " + plain + "}" : "{:remove " + plain + "}";
      }
      doc += entry + " ";
      ++bonds;
    }
  doc += "]";
  // Atoms present on both sides. The families below draw on these alone, so that whichever verb is
  // chosen, every atom an entry refers to exists on the sides where the entry stands.
  std::vector<std::size_t> both;
  for (std::size_t i = 0; i < n; ++i)
    if (side[i] == 0) both.push_back(i);
  // Needs three atoms and lists them out of order, so the reader has to cope with an unsorted atom
  // list.
  if (both.size() >= 3 && rng() % 2 == 0)
    doc += " :aromatic-systems [" +
           verb("{:id :ar :atoms [" + ref(both[0]) + " " + ref(both[2]) + " " + ref(both[1]) + "] :attrs \"*\"}",
                [&] {
                  return "{:modify {:atoms [" + ref(both[0]) + " " + ref(both[2]) + " " + ref(both[1]) +
                         "] :attrs [\"*\" \"[1,1,1]\"]}}";
                }) +
           "]";
  // The pair is given with the larger index first, as with the flipped bonds above.
  if (both.size() >= 2 && rng() % 2 == 0)
    doc += " :noncovalent-bonds [" +
           verb("{:atoms [" + ref(both[1]) + " " + ref(both[0]) + "] :attrs \"Hbd\"}",
                [&] {
                  return "{:modify {:atoms [" + ref(both[1]) + " " + ref(both[0]) + "] :attrs [\"Hbd\" \"Vdw\"]}}";
                }) +
           "]";
  // Takes four atoms: one as the site and three as ligands. The fourth ligand is written as [:h
  // ...] or [:lp ...] on the site itself. The ligands are chosen without looking at which bonds
  // were drawn above.
  if (both.size() >= 4 && rng() % 2 == 0)
    doc += " :stereo-atoms [" +
           verb("{:site " + ref(both[0]) + " :ligands [" + ref(both[1]) + " " + ref(both[2]) + " [:h " + ref(both[0]) +
                    "] " + ref(both[3]) + "] :attrs :ccw :id :st}",
                [&] {
                  return "{:modify {:site " + ref(both[0]) + " :ligands [" + ref(both[1]) + " " + ref(both[2]) + " " +
                         ref(both[3]) + " [:lp " + ref(both[0]) + "]] :attrs [:ccw :cw]}}";
                }) +
           "]";
  // The plain entry has two donors and no :id, the changed one has a single donor and an :id, so
  // both sizes of the donor list and both ways of naming come up.
  if (both.size() >= 3 && rng() % 2 == 0)
    doc += " :dative-bonds [" +
           verb("{:donors [" + ref(both[2]) + " " + ref(both[0]) + "] :acceptor " + ref(both[1]) + " :attrs :single}",
                [&] {
                  return "{:modify {:donors [" + ref(both[2]) + "] :acceptor " + ref(both[1]) +
                         " :attrs [:single :double] :id :dv}}";
                }) +
           "]";
  if (both.size() >= 3 && rng() % 2 == 0)
    doc += " :multicenter-bonds [" +
           verb("{:atoms [" + ref(both[1]) + " " + ref(both[0]) + " " + ref(both[2]) + "] :attrs \"*\"}",
                [&] {
                  return "{:modify {:atoms [" + ref(both[2]) + " " + ref(both[1]) + " " + ref(both[0]) +
                         "] :attrs [\"*\" \"[1,1,0]\"]}}";
                }) +
           "]";
  // The same constraint is written once as kept and once as added, so equal constraints must not
  // be merged. The empty :or checks that a removed constraint without content is still written
  // out.
  if (!both.empty() && rng() % 2 == 0) {
    const std::string c = "{:atom [" + ref(both[0]) + " {:valence 4}]}";
    doc += " :constraints [" + c + " {:add " + c + "} {:remove {:or []}}]";
  }
  doc += "}";
  return doc;
}

TEST(SpanDocProperties, RoundTrips) {
  // A fixed seed makes a failing run repeatable. The messages also print the document, so a
  // failure can be looked at by itself.
  std::mt19937 rng(45);
  int read_ok = 0;
  for (int iter = 0; iter < 400; ++iter) {
    const std::string doc = random_document(rng);
    auto d = ReactionSpanDsl::from_str(doc);
    // The generator must produce valid documents only, so a refusal here is a failure. When a rule
    // of the reader gets stricter, random_document has to follow it.
    ASSERT_TRUE(d) << doc << ": " << d.error().message();
    ++read_ok;
    // With metadata: reads back to the same span and metadata.
    const std::string written = d->to_string();
    auto back = ReactionSpanDsl::from_str(written);
    ASSERT_TRUE(back) << written << ": " << back.error().message();
    EXPECT_EQ(back->span, d->span) << written;
    EXPECT_EQ(back->metadata, d->metadata) << written;
    // Equal values alone would allow two spellings of one document. Comparing the texts as well
    // shows that the writer settles on one.
    EXPECT_EQ(back->to_string(), written);
    // Without metadata: writing is idempotent through a read.
    const std::string bare = ReactionSpanDsl::from_ir(d->span, MoleculeDefaults{}).to_string();
    auto bare_back = ReactionSpanDsl::from_str(bare);
    ASSERT_TRUE(bare_back) << bare;
    EXPECT_EQ(bare_back->span, d->span);
    EXPECT_EQ(bare_back->to_string(), bare);
    // The canonical printer and the unbounded writer agree.
    auto printed = vesk::edn::to_text(render_span_edn(d->span, d->metadata));
    ASSERT_TRUE(printed);
    EXPECT_EQ(*printed, written);
    // Made concrete and lowered again, the text reads back to the concrete span.
    const auto concrete = ReactionSpanDsl(*d).into_ir(MoleculeDefaults::concrete());
    // Lowering leaves out what the defaults already say, so the text is shorter than the concrete
    // span. It has the same meaning only when raised under the same defaults, and so the
    // comparison below applies them again.
    const std::string lowered = ReactionSpanDsl::from_ir(concrete, MoleculeDefaults::concrete()).to_string();
    auto relowered = ReactionSpanDsl::from_str(lowered);
    ASSERT_TRUE(relowered) << lowered;
    EXPECT_EQ(std::move(*relowered).into_ir(MoleculeDefaults::concrete()), concrete) << lowered;
  }
  EXPECT_EQ(read_ok, 400);
}

// Any metadata that fits a span: keywords on random entities of every family
// and an alias, written and read back unchanged.
TEST(SpanDocProperties, RandomMetadataRoundTrips) {
  std::mt19937 rng(4546);
  for (int iter = 0; iter < 300; ++iter) {
    const std::string doc = random_document(rng);
    auto d = ReactionSpanDsl::from_str(doc);
    ASSERT_TRUE(d) << doc << ": " << d.error().message();
    // One count per family, with the family's numeric kind as the index. The loop below turns that
    // index back into a kind to pick the right id type.
    const auto counts = d->span.counts();
    MoleculeMetadata meta;
    int names = 0;
    // The running number keeps each keyword distinct, which is needed because one name may not
    // stand for two entities, even of different families. The second prefix brings a minus sign
    // and a question mark into the keywords.
    auto name = [&](vesk::ir::Entity e) {
      const std::string k = std::string(rng() % 2 ? "k" : "x-y?") + std::to_string(names++);
      ASSERT_TRUE(meta.set_keyword(e, k)) << k;
    };
    using K = vesk::ir::EntityKind;
    for (std::size_t f = 0; f < counts.size(); ++f)
      for (std::uint32_t i = 0; i < counts[f]; ++i) {
        // Leaves about half of the entities without a name, so that named and unnamed ones are
        // mixed in one document.
        if (rng() % 2) continue;
        switch (static_cast<K>(f)) {
          case K::Atom: name(AtomId(i)); break;
          case K::Bond: name(vesk::BondId(i)); break;
          case K::DativeBond: name(vesk::DativeBondId(i)); break;
          case K::AromaticSystem: name(vesk::AromaticSystemId(i)); break;
          case K::MulticenterBond: name(vesk::MulticenterBondId(i)); break;
          case K::NoncovalentBond: name(vesk::NoncovalentBondId(i)); break;
          case K::StereoAtom: name(vesk::StereoAtomId(i)); break;
          case K::StereoBond: name(vesk::StereoBondId(i)); break;
        }
      }
    // With this alias set, atoms of the form C are written as :cee, so the alias section and its
    // uses have to be read back together.
    if (rng() % 2) {
      ASSERT_TRUE(meta.add_atom_alias("cee", *parse_atom("C")));
    }
    // The names that came with the random document are not used. The new ones have ids below the
    // counts of this span, so the range check has to pass.
    auto value = ReactionSpanDsl::new_(d->span, meta);
    ASSERT_TRUE(value);
    const std::string written = value->to_string();
    auto back = ReactionSpanDsl::from_str(written);
    ASSERT_TRUE(back) << written << ": " << back.error().message();
    EXPECT_EQ(back->span, d->span) << written;
    EXPECT_EQ(back->metadata, meta) << written;
    EXPECT_EQ(back->to_string(), written);
  }
}

// Arbitrary bytes and mutated documents: every text is read or refused with
// a message, never a crash; whatever is read writes a text that reads back
// to the same value.
TEST(SpanDocProperties, ArbitraryBytes) {
  std::mt19937 rng(4545);
  // The signs with a meaning in EDN, digits, blanks and letters that occur in the documents. Edits
  // drawn from these often leave a text that is nearly valid, which gets further into the reader
  // than arbitrary bytes would.
  const std::string alphabet = "{}[]():#_ \"\\;,\n0123456789-+.abcdefgilmnorstvxyz/*?!&ACNOH";
  std::vector<std::string> seeds;
  for (int i = 0; i < 20; ++i) seeds.push_back(random_document(rng));
  std::size_t accepted = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    std::string text;
    // One text in four is up to 39 random bytes, possibly none. The others are valid documents
    // with one to four small edits.
    if (iter % 4 == 0) {
      const std::size_t len = rng() % 40;
      for (std::size_t i = 0; i < len; ++i) text += static_cast<char>(rng() % 256);
    } else {
      text = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 4);
      // Erasing can empty the text, and the loop must stop then: the position is taken modulo the
      // size, which is undefined for zero.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
          // The position is below the size, as erase requires. A count that reaches past the end
          // is cut off at the end.
          case 1: text.erase(at, 1 + rng() % 3); break;
          default: text.insert(at, 1, alphabet[rng() % alphabet.size()]);
        }
      }
    }
    auto d = ReactionSpanDsl::from_str(text);
    if (!d) {
      // Even for random bytes the refusal must come as an ordinary read error with the usual
      // prefix.
      EXPECT_TRUE(d.error().message().starts_with("EDN parse: ")) << d.error().message();
      continue;
    }
    ++accepted;
    const std::string written = d->to_string();
    auto back = ReactionSpanDsl::from_str(written);
    ASSERT_TRUE(back) << text << " -> " << written << ": " << back.error().message();
    EXPECT_EQ(back->span, d->span) << written;
    EXPECT_EQ(back->to_string(), written);
  }
  // Without an accepted text the checks on writing and reading back would not have run at all, and
  // the test would pass without having shown anything about them.
  EXPECT_GT(accepted, 0u);
}

TEST(SpanDocProperties, DeepEntriesRefused) {
  // A deep constraint entry is refused at the reader's nesting limit.
  std::string c = "{:atom [0 {:valence 4}]}";
  // Each round wraps the constraint in one more :not, which gives 3000 nested levels around the
  // inner :atom form. Recursion without a limit could exhaust the stack at such depths.
  for (int i = 0; i < 3000; ++i) c = "{:not " + c + "}";
  auto d = ReactionSpanDsl::from_str("{:atoms [\"C\"] :constraints [{:add " + c + "}]}");
  ASSERT_FALSE(d);
  // Only the word "recursion" is looked for, so the limit and the reported place can change
  // without touching this test.
  EXPECT_NE(d.error().message().find("recursion"), std::string::npos) << d.error().message();
}

}  // namespace
