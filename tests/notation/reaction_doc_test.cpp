// Reaction documents: the top level, delta entries, building in the reaction
// context, the document value and the writer (exact texts, folded
// modifications, renumbered added entities).

#include "vesk/notation/reaction_doc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/constraint_ir.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace vesk::notation;
using vesk::AtomId;
using vesk::BondId;
using vesk::DativeBondId;
using vesk::ir::AtomDelta;
using vesk::ir::BondDelta;
using vesk::ir::Delta;
using vesk::ir::Deltas;
using vesk::ir::Entity;
using vesk::ir::MoleculeDefaults;
using vesk::ir::Reaction;

std::string read_error(std::string_view text) {
  auto d = ReactionDsl::from_str(text);
  if (d) return "<ok>";
  return d.error().message();
}

ReactionDsl read(std::string_view text) {
  auto d = ReactionDsl::from_str(text);
  EXPECT_TRUE(d.has_value()) << text << ": " << (d ? "" : d.error().message());
  return d ? std::move(*d) : ReactionDsl{};
}

std::string plain(const Reaction& r) { return ReactionDsl{r, ReactionMetadata{}}.to_string(); }

vesk::ir::AtomForm atom(std::string_view text) {
  auto a = parse_atom_form(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a ? std::move(*a) : vesk::ir::AtomForm{};
}

vesk::ir::Molecule molecule(std::string_view text) {
  auto m = molecule_from_str(text);
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().message());
  return m ? std::move(*m) : vesk::ir::Molecule{};
}

// --- Top level -----------------------------------------------------------------------

TEST(ReactionDocRead, TopLevel) {
  auto empty = read("{:lhs {}}");
  EXPECT_EQ(empty.reaction.lhs.atom_count(), 0u);
  EXPECT_TRUE(empty.reaction.deltas.empty());
  EXPECT_EQ(empty.to_string(), "{:deltas [] :lhs {:atoms [] :bonds []}}");

  // Key order does not matter; a trailing comment or discard is fine.
  EXPECT_EQ(read(R"({:deltas [{:atom {:add "O"}}] :lhs {:atoms ["C"]}} ; done)").reaction,
            read(R"({:lhs {:atoms ["C"]} :deltas [{:atom {:add "O"}}]} #_ [1 2])").reaction);
  // The second :lhs wins; the first is read but never built.
  auto twice = read(R"({:lhs {:atoms ["C"] :bonds [[0 7 :single]]} :lhs {:atoms ["N" "O"]}})");
  EXPECT_EQ(twice.reaction.lhs.atom_count(), 2u);
}

TEST(ReactionDocRead, TopLevelErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{:deltas []}", "EDN parse: missing required field 'lhs' at reaction (the document starts at byte 0)"},
      {"{:lhs {}} x", "EDN parse: trailing content at byte 10"},
      {"{:lhs {} :extra 1}", "EDN parse: unknown field 'extra' at reaction (the key starts at byte 9)"},
      {"{:lhs {} \"x\" 1}", "EDN parse: unexpected token '\"' at byte 9"},
      {"[:lhs {}]",
       "EDN parse: unexpected token '[' at byte 0 (a reaction document is a map, {:lhs {...} :deltas [...]})"},
      {"{:lhs {}", "EDN parse: unexpected end of input at byte 8"},
      // A reading failure wins over the missing lhs.
      {"{:deltas [{:foo 1}]}", "EDN parse: unknown reaction delta :foo (the key starts at byte 11)"},
      {R"({:lhs {:atoms ["C"]} :atom-aliases [:a "C" :b]})",
       "EDN parse: :atom-aliases must have even length (keyword/atom-string pairs) (the alias starts at byte 43)"},
      {R"({:lhs {:atoms ["C" "C" "C"]} :deltas [{:bond {:add [0 9 :single]}}]})",
       "EDN parse: invalid atom ref: 9 (there are 3 atoms; the value starts at byte 54)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// --- Delta entries -------------------------------------------------------------------

TEST(ReactionDocRead, DeltaEntryErrors) {
  struct Case {
    const char* delta;
    const char* message;
  };
  const Case cases[] = {
      {"{:foo {:add \"C\"}}", "unknown reaction delta :foo (the key starts at byte 35)"},
      // The unknown kind is reported before its malformed value.
      {"{:foo {:add [}}", "unknown reaction delta :foo (the key starts at byte 35)"},
      {"{:atom {:replace 0}}", "unknown atom delta op :replace (the key starts at byte 42)"},
      {"{:dative-bond {:swap 0}}", "unknown dative-bond delta op :swap (the key starts at byte 49)"},
      {"{:constraint {:modify {:atom [0 {:valence 4}]}}}",
       "unknown constraint delta op :modify (the key starts at byte 48)"},
      {"{:bond {:modify [0 \"2\" 3]}}", "bond :modify expects [ref dsl] (another element at byte 57)"},
      {"{:stereo-bond {:modify [0 \"Ct0\" 3]}}", "stereo-bond :modify expects [ref dsl] (another element at byte 66)"},
      {"{:bond {:modify [0 \"q\"]}}", "bond-update: syntax error in \"q\" at offset 0 (the string starts at byte 53)"},
      {"{:atom {:modify [0 \"#q1\"]}}",
       "atom-update: unknown atom predicate: #q in \"#q1\" at offset 0 (the string starts at byte 53)"},
      {"{:atom {:modify [0 \"#c+ #h2 #c-\"]}}",
       "atom-update: duplicate atom predicate: #c in \"#c+ #h2 #c-\" at offset 8 (the string starts at byte 53)"},
      {"{:atom {:add \"C\"} :bond {:add [0 0 :single]}}", "delta must have exactly one key (another key at byte 52)"},
      {"{:atom {:add \"C\" :remove 0}}", "atom delta must have exactly one key (another key at byte 51)"},
      {"{:constraint {:add {:atom [0 {:valence 4}]} :remove 0}}",
       "constraint delta must have exactly one key (another key at byte 78)"},
      {"{:atom {:modify [0 5]}}", "unexpected token '5' at byte 53"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({:lhs {:atoms ["C" "C"]} :deltas [)") + c.delta + "]}";
    EXPECT_EQ(read_error(text), std::string("EDN parse: ") + c.message) << text;
  }
}

TEST(ReactionDocRead, DeltaEntryForms) {
  // An atom added as a string, an alias and a named vector; only the vector names it.
  auto r = read(R"({:lhs {:atoms ["C"] :atom-aliases [:ox "O"]}
                    :atom-aliases [:nx "N"]
                    :deltas [{:atom {:add "S"}} {:atom {:add :ox}} {:atom {:add [:k :nx]}}]})");
  ASSERT_EQ(r.reaction.deltas.size(), 3u);
  const std::vector<Delta> expected = {AtomDelta(AtomDelta::Add{AtomId(1), {}, atom("S")}),
                                       AtomDelta(AtomDelta::Add{AtomId(2), {}, atom("O")}),
                                       AtomDelta(AtomDelta::Add{AtomId(3), {}, atom("N")})};
  EXPECT_EQ(r.reaction.deltas.entries(), expected);
  EXPECT_EQ(r.metadata.delta_keywords().size(), 1u);
  ASSERT_NE(r.metadata.delta_keyword(Entity(AtomId(3))), nullptr);
  EXPECT_EQ(*r.metadata.delta_keyword(Entity(AtomId(3))), "k");
  EXPECT_TRUE(read("{:lhs {} :deltas []}").reaction.deltas.empty());
}

// A constraint tree inside a delta is bounded exactly as the EDN reader
// bounds the nesting of the whole text.
TEST(ReactionDocRead, ConstraintNestingInDeltas) {
  auto text = [](std::size_t nots) {
    std::string t = R"({:lhs {:atoms ["C"]} :deltas [{:constraint {:add )";
    for (std::size_t i = 0; i < nots; ++i) t += "{:not ";
    t += "{:atom [0 {:valence 4}]}";
    t += std::string(nots, '}');
    return t + "}}]}";
  };
  std::size_t deepest = 0;
  while (vesk::edn::read_string(text(deepest + 1)).has_value()) ++deepest;
  ASSERT_GT(deepest, 10u);
  EXPECT_EQ(read_error(text(deepest)), "<ok>");
  const auto refused = read_error(text(deepest + 1));
  EXPECT_NE(refused.find("recursion"), std::string::npos) << refused;
  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_NE(read_error(text(200000)).find("recursion"), std::string::npos);
}

// The lhs's own constraint trees are bounded the same way: inside the
// reaction map they stand one level deeper than in a molecule document.
TEST(ReactionDocRead, ConstraintNestingInTheLhs) {
  auto text = [](std::size_t nots) {
    std::string t = R"({:lhs {:atoms ["C"] :constraints [)";
    for (std::size_t i = 0; i < nots; ++i) t += "{:not ";
    t += "{:atom [0 {:valence 4}]}";
    t += std::string(nots, '}');
    return t + "]}}";
  };
  std::size_t deepest = 0;
  while (vesk::edn::read_string(text(deepest + 1)).has_value()) ++deepest;
  ASSERT_GT(deepest, 10u);
  EXPECT_EQ(read_error(text(deepest)), "<ok>");
  const auto refused = read_error(text(deepest + 1));
  EXPECT_NE(refused.find("recursion"), std::string::npos) << refused;
}

// --- Building -------------------------------------------------------------------------

TEST(ReactionDocBuild, AddsContinueTheLhsIds) {
  auto r = read(R"({:lhs {:atoms ["C" "C" "C"]}
                    :deltas [{:atom {:add "O"}} {:atom {:add [:n "N"]}} {:bond {:add [0 :n :single]}}]})");
  ASSERT_EQ(r.reaction.deltas.size(), 3u);
  const auto& e = r.reaction.deltas.entries();
  EXPECT_EQ(e[0], Delta(AtomDelta(AtomDelta::Add{AtomId(3), {}, atom("O")})));
  EXPECT_EQ(e[1], Delta(AtomDelta(AtomDelta::Add{AtomId(4), {}, atom("N")})));
  const auto* bond = e[2].get_if<BondDelta>();
  ASSERT_NE(bond, nullptr);
  const auto* add = bond->get_if<BondDelta::Add>();
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->id, BondId(0));
  EXPECT_EQ(add->incidence.atoms, (std::array<AtomId, 2>{AtomId(0), AtomId(4)}));
  ASSERT_NE(r.metadata.delta_keyword(Entity(AtomId(4))), nullptr);
  EXPECT_EQ(*r.metadata.delta_keyword(Entity(AtomId(4))), "n");

  EXPECT_EQ(plain(r.reaction), R"({:deltas [{:atom {:add "O"}} {:atom {:add "N"}} {:bond {:add [0 4 :single]}}] )"
                               R"(:lhs {:atoms ["C" "C" "C"] :bonds []}})");
  EXPECT_EQ(r.to_string(), R"({:deltas [{:atom {:add "O"}} {:atom {:add [:n "N"]}} {:bond {:add [0 :n :single]}}] )"
                           R"(:lhs {:atoms ["C" "C" "C"] :bonds []}})");
}

TEST(ReactionDocBuild, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      // A removal or modification of an added entity: the entity as it was
      // added (its keyword, where the text gave one) and both places.
      {R"({:lhs {:atoms ["C"]} :deltas [{:atom {:add "O"}} {:atom {:remove 1}}]})",
       "cannot remove atom :1 added in the same reaction (atom 1 is added by the delta at byte 30; the delta starts "
       "at byte 49)"},
      {R"({:lhs {:atoms ["C"]} :deltas [{:atom {:add "O"}} {:atom {:modify [1 "#c+"]}}]})",
       "cannot modify atom :1 added in the same reaction (atom 1 is added by the delta at byte 30; the delta starts "
       "at byte 49)"},
      {R"({:lhs {:atoms ["C"]} :deltas [{:atom {:add [:x "O"]}} {:atom {:modify [:x "#c+"]}}]})",
       "cannot modify atom :1 added in the same reaction (atom 1 is :x, added by the delta at byte 30; the delta "
       "starts at byte 54)"},
      {R"({:lhs {:atoms ["C" "N"]} :deltas [{:dative-bond {:add {:donors [1] :acceptor 0 :attrs "1"}}}
                                            {:dative-bond {:modify [0 "2"]}}]})",
       "cannot modify dative bond :0 added in the same reaction (dative bond 0 is added by the delta at byte 34; the "
       "delta starts at byte 137)"},
      {R"({:lhs {:atoms ["C" "C"] :bonds [[0 1 "1"]]} :deltas [{:atom {:add "O"}} {:bond {:add [0 2 "1"]}}
                                                             {:bond {:remove {:atoms [2 0]}}}]})",
       "cannot remove bond :1 added in the same reaction (bond 1 is added by the delta at byte 72; the delta starts "
       "at byte 158)"},
      {R"({:lhs {:atoms ["C" "C"]} :deltas [{:bond {:add {:id :b :atoms [0 1] :attrs "1"}}} {:bond {:remove :b}}]})",
       "cannot remove bond :0 added in the same reaction (bond 0 is :b, added by the delta at byte 34; the delta "
       "starts at byte 82)"},
      // An index one past the atoms known so far, even if a later delta adds it.
      {R"({:lhs {:atoms ["C"]} :deltas [{:bond {:add [0 1 :single]}} {:atom {:add "O"}}]})",
       "invalid atom ref: 1 (there is 1 atom; the value starts at byte 46)"},
      // A keyword used before the delta that introduces it.
      {R"({:lhs {:atoms ["C"]} :deltas [{:bond {:add [0 :n :single]}} {:atom {:add [:n "N"]}}]})",
       "invalid atom ref: n (the value starts at byte 46)"},
      // Delta keywords collide with every other name, refused at their delta.
      {R"({:lhs {:atoms [[:a "C"]]} :deltas [{:atom {:add [:a "N"]}}]})",
       "duplicate keyword: a (the delta starts at byte 35)"},
      {R"({:lhs {:atoms ["C"]} :deltas [{:atom {:add [:n "N"]}} {:atom {:add [:n "O"]}}]})",
       "duplicate keyword: n (the delta starts at byte 54)"},
      {R"({:lhs {:atoms ["C"]} :atom-aliases [:x "N"] :deltas [{:atom {:add [:x "O"]}}]})",
       "duplicate keyword: x (the delta starts at byte 53)"},
      {R"({:lhs {:atoms ["C"] :atom-aliases [:x "N"]} :deltas [{:atom {:add [:x "O"]}}]})",
       "duplicate keyword: x (the delta starts at byte 53)"},
      // A bad reference is reported before a taken keyword.
      {R"({:lhs {:atoms [[:a "C"]]} :deltas [{:bond {:add {:id :a :atoms [0 5] :attrs "1"}}}]})",
       "invalid atom ref: 5 (there is 1 atom; the value starts at byte 66)"},
      // Reaction aliases, refused where the alias's name starts.
      {R"({:lhs {:atoms [[:a "C"]]} :atom-aliases [:a "N"]})", "duplicate keyword: a (the alias starts at byte 41)"},
      {R"({:lhs {} :atom-aliases [:a "N" :a "O"]})", "duplicate keyword: a (the alias starts at byte 31)"},
      {R"({:lhs {} :atom-aliases [:a "N" :b "N"]})",
       "invalid value: atom-aliases must be bijective: two names map to the same atom (the alias starts at byte 31)"},
      {R"({:lhs {:atom-aliases [:a "N"]} :atom-aliases [:b "N"]})",
       "invalid value: atom-aliases must be bijective: two names map to the same atom (the alias starts at byte 46)"},
      {R"({:lhs {:atom-aliases [:a "N"]} :atom-aliases [:a "N"]})",
       "invalid value: atom-aliases must be bijective: two names map to the same atom (the alias starts at byte 46)"},
      {R"({:lhs {:atom-aliases [:a "N"]} :atom-aliases [:a "O"]})",
       "duplicate keyword: a (the alias starts at byte 46)"},
      {R"({:lhs {:atoms ["C"]} :deltas [{:atom {:add :nope}}]})",
       "invalid value: unknown atom alias :nope (the delta starts at byte 30)"},
      // The lhs's own names are refused at their entry.
      {R"({:lhs {:atoms [[:a "C"] [:a "O"]]}})", "duplicate keyword: a (the entry starts at byte 24)"},
      // A failure of the lhs comes first.
      {R"({:lhs {:atoms ["C"] :bonds [[0 3 "1"]]} :deltas [{:foo 1}]})",
       "unknown reaction delta :foo (the key starts at byte 50)"},
      {R"({:lhs {:atoms ["C"] :bonds [[0 3 "1"]]} :deltas [{:atom {:remove 9}}]})",
       "invalid atom ref: 3 (there is 1 atom; the value starts at byte 31)"},
      {R"({:lhs {:atoms ["C"]} :deltas [{:constraint {:add {:atom [1 {:valence 4}]}}}]})",
       "invalid atom ref: 1 (there is 1 atom; the value starts at byte 57)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), std::string("EDN parse: ") + c.message) << c.text;
}

// A name that would not be written back as itself is refused where it is
// entered, at the top level as in the lhs, never stopping the call.
TEST(ReactionDocBuild, UnwritableNamesAreRefused) {
  const std::string in_lhs = read_error(R"({:lhs {:atom-aliases [:a/b "N"]}})");
  EXPECT_EQ(in_lhs, R"(EDN parse: invalid value: invalid keyword name: "a/b" (the alias starts at byte 22))");
  EXPECT_EQ(read_error(R"({:lhs {} :atom-aliases [:a/b "N"]})"),
            R"(EDN parse: invalid value: invalid keyword name: "a/b" (the alias starts at byte 24))");
  const std::string delta = read_error(R"({:lhs {} :deltas [{:atom {:add [:a/b "N"]}}]})");
  EXPECT_NE(delta.find("invalid keyword name"), std::string::npos) << delta;
}

TEST(ReactionDocBuild, NamesInTheReactionContext) {
  // An alias defined only in the lhs serves an addition.
  auto lhs_alias = read(R"({:lhs {:atoms ["C"] :atom-aliases [:ox "O"]} :deltas [{:atom {:add :ox}}]})");
  EXPECT_EQ(lhs_alias.reaction.deltas.entries()[0], Delta(AtomDelta(AtomDelta::Add{AtomId(1), {}, atom("O")})));

  // A structural reference finds an added bond whatever the order of its
  // atoms, and prefers it to an lhs bond on the same atoms (removed first, so
  // that the two are not side by side in the product).
  auto structural = read(R"({:lhs {:atoms ["C" "C"] :bonds [[0 1 "1"]]}
                             :deltas [{:bond {:remove 0}} {:bond {:add [1 0 "2"]}}
                                      {:constraint {:add {:bond [{:atoms [0 1]} {:aromatic true}]}}}]})");
  ASSERT_EQ(structural.reaction.deltas.size(), 3u);
  const auto* c = structural.reaction.deltas.entries()[2].get_if<vesk::ir::ConstraintDelta>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->constraint().find_named([](const Entity& e) { return e != Entity(BondId(1)); }), Entity(BondId(1)));

  // A constraint delta names atoms added earlier, by keyword or index; a
  // delta keyword wins over the same keyword... which cannot exist in the
  // lhs, so lhs keywords still resolve.
  auto named = read(R"({:lhs {:atoms [[:c "C"]]}
                        :deltas [{:atom {:add [:n "N"]}}
                                 {:constraint {:add {:and [{:atom [:n {:valence 3}]} {:atom [:c {:valence 4}]}
                                                           {:atom [1 {:valence 3}]}]}}}]})");
  ASSERT_EQ(named.reaction.deltas.size(), 2u);
  std::vector<Entity> seen;
  named.reaction.deltas.entries()[1].get_if<vesk::ir::ConstraintDelta>()->constraint().find_named([&](const Entity& e) {
    seen.push_back(e);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<Entity>{AtomId(1), AtomId(0), AtomId(1)}));
  // Written back, the names come from the metadata: delta keywords first.
  EXPECT_EQ(named.to_string(),
            R"({:deltas [{:atom {:add [:n "N"]}} {:constraint {:add {:and [{:atom [:n {:valence 3}]} )"
            R"({:atom [:c {:valence 4}]} {:atom [:n {:valence 3}]}]}}}] :lhs {:atoms [[:c "C"]] :bonds []}})");
}

TEST(ReactionDocBuild, RemovalCopiesTheLhsEntity) {
  auto r = read(R"({:lhs {:atoms ["C" "N#c+"] :bonds [[1 0 "2"]]} :deltas [{:bond {:remove 0}} {:atom {:remove 1}}]})");
  ASSERT_EQ(r.reaction.deltas.size(), 2u);
  EXPECT_EQ(r.reaction.deltas.entries()[1], Delta(AtomDelta(AtomDelta::Remove{AtomId(1), {}, atom("N#c+")})));
  const auto* remove = r.reaction.deltas.entries()[0].get_if<BondDelta>()->get_if<BondDelta::Remove>();
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->incidence.atoms, (std::array<AtomId, 2>{AtomId(0), AtomId(1)}));
  EXPECT_EQ(r.to_string(), R"({:deltas [{:bond {:remove 0}} {:atom {:remove 1}}] :lhs {:atoms ["C" "N#c+"] )"
                           R"(:bonds [[0 1 :double]]}})");
}

TEST(ReactionDocBuild, ModificationIsTheUpdateDiff) {
  auto changed = read(R"({:lhs {:atoms ["C"]} :deltas [{:atom {:modify [0 "#c+"]}}]})");
  ASSERT_EQ(changed.reaction.deltas.size(), 1u);
  EXPECT_EQ(vesk::debug(changed.reaction.deltas.entries()[0]),
            "Atom(ModifyField { id: AtomId(0), change: Charge { old: Undetermined, new: Lit(1) } })");
  EXPECT_TRUE(read(R"({:lhs {:atoms ["C#c+"]} :deltas [{:atom {:modify [0 "#c+"]}}]})").reaction.deltas.empty());
  // Two fields: two deltas in field order, where the modification stands.
  auto two = read(R"({:lhs {:atoms ["C" "C"]} :deltas [{:atom {:add "O"}} {:atom {:modify [1 "#h2#c-"]}}
                                                        {:atom {:remove 0}}]})");
  ASSERT_EQ(two.reaction.deltas.size(), 4u);
  EXPECT_EQ(vesk::debug(two.reaction.deltas.entries()[1]),
            "Atom(ModifyField { id: AtomId(1), change: Charge { old: Undetermined, new: Lit(-1) } })");
  EXPECT_EQ(vesk::debug(two.reaction.deltas.entries()[2]),
            "Atom(ModifyField { id: AtomId(1), change: ImplicitHydrogens { old: Undetermined, new: Lit(2) } })");
}

// Every modification is read against the lhs form and says what it changes,
// or, when it changes nothing, that what it sets stays. One that says
// something of a field or constraint key another modification of the entity
// said something of would carry an old value that no longer holds, or drop
// the other without a word: it is refused where its delta starts, whichever
// comes first. A value a change restates says nothing, and a modification
// that changes nothing is dropped beside a removal. One of other fields next
// to the modification before it joins it into one update, its deltas in
// field order.
TEST(ReactionDocBuild, AnotherModifyOfOneEntity) {
  const std::string lhs = R"({:atoms ["C#c0#h3" "O#h1" "N#h2"] :bonds [[0 1 "1"] [1 2 "1"]]})";
  struct Case {
    std::vector<const char*> deltas;
    int refused;  // the position of the refused delta, or -1
    const char* what;
  };
  const Case cases[] = {
      {{R"({:bond {:modify [0 "2"]}})", R"({:bond {:modify [0 "3"]}})"}, 1, "another modify of bond 0"},
      {{R"({:bond {:modify [0 "2"]}})", R"({:bond {:modify [0 "1"]}})"}, 1, "another modify of bond 0"},
      {{R"({:bond {:modify [0 "2"]}})", R"({:bond {:modify [0 "2"]}})"}, 1, "another modify of bond 0"},
      {{R"({:bond {:modify [0 "2"]}})", R"({:atom {:modify [1 "#c+"]}})", R"({:bond {:modify [{:atoms [1 0]} "1"]}})"},
       2,
       "another modify of bond 0"},
      {{R"({:atom {:modify [2 "#c+"]}})", R"({:bond {:modify [1 "2"]}})", R"({:atom {:modify [2 "#c+#h1"]}})"},
       2,
       "another modify of atom 2"},
      // A removal copies the lhs entity: not after a change or removal of it;
      // nothing changes an entity after its removal.
      {{R"({:bond {:remove 1}})", R"({:bond {:remove {:atoms [2 1]}}})"}, 1, "another remove of bond 1"},
      {{R"({:bond {:modify [1 "2"]}})", R"({:bond {:remove 1}})"}, 1, "remove of bond 1 after its modify"},
      {{R"({:bond {:remove 1}})", R"({:bond {:modify [1 "2"]}})"}, 1, "modify of bond 1 after its remove"},
      {{R"({:bond {:remove 1}})", R"({:atom {:remove 2}})", R"({:atom {:modify [2 "#c+"]}})"},
       2,
       "modify of atom 2 after its remove"},
      // A modification that restates the lhs says its fields stay: beside a
      // change of one of them, or another restatement, it is refused in
      // either order.
      {{R"({:bond {:modify [0 "1"]}})", R"({:bond {:modify [0 "2"]}})"}, 1, "another modify of bond 0"},
      {{R"({:bond {:modify [0 "1"]}})", R"({:bond {:modify [0 "1"]}})"}, 1, "another modify of bond 0"},
      {{R"({:atom {:modify [0 "#c0"]}})", R"({:atom {:modify [0 "#c+"]}})"}, 1, "another modify of atom 0"},
      {{R"({:atom {:modify [0 "#c+"]}})", R"({:atom {:modify [0 "#c0"]}})"}, 1, "another modify of atom 0"},
      {{R"({:atom {:modify [0 "#h3#c0"]}})", R"({:bond {:remove 1}})", R"({:atom {:modify [0 "#h2"]}})"},
       2,
       "another modify of atom 0"},
      // Kept: other fields apart or next to each other in either order, a
      // restating modification beside one of another field, other entities.
      {{R"({:atom {:modify [0 "#c+"]}})", R"({:atom {:modify [0 "#h2"]}})"}, -1, ""},
      {{R"({:atom {:modify [0 "#h2"]}})", R"({:atom {:modify [0 "#c+"]}})"}, -1, ""},
      {{R"({:bond {:modify [0 "#c+"]}})", R"({:bond {:modify [0 "2"]}})"}, -1, ""},
      {{R"({:atom {:modify [0 "#h2"]}})", R"({:bond {:modify [0 "2"]}})", R"({:atom {:modify [0 "#c+"]}})"}, -1, ""},
      {{R"({:atom {:modify [0 "#c0"]}})", R"({:atom {:modify [0 "#h2"]}})"}, -1, ""},
      {{R"({:bond {:modify [0 "1"]}})", R"({:bond {:modify [1 "2"]}})"}, -1, ""},
      {{R"({:bond {:modify [0 "2"]}})", R"({:bond {:modify [1 "2"]}})"}, -1, ""},
      // Kept in either order: a restating modification beside a removal, a
      // value a change restates beside a change of it.
      {{R"({:bond {:modify [1 "1"]}})", R"({:bond {:remove 1}})"}, -1, ""},
      {{R"({:bond {:remove 1}})", R"({:bond {:modify [1 "1"]}})"}, -1, ""},
      {{R"({:bond {:remove 1}})", R"({:atom {:remove 2}})", R"({:atom {:modify [2 "N#h2"]}})"}, -1, ""},
      {{R"({:bond {:modify [0 "1#c+"]}})", R"({:bond {:modify [0 "2"]}})"}, -1, ""},
      {{R"({:bond {:modify [0 "2"]}})", R"({:bond {:modify [0 "1#c+"]}})"}, -1, ""},
      {{R"({:atom {:modify [0 "#c+#h3"]}})", R"({:atom {:modify [0 "#h3"]}})"}, -1, ""},
      {{R"({:atom {:modify [0 "#h3"]}})", R"({:atom {:modify [0 "#c+#h3"]}})"}, -1, ""},
  };
  for (const auto& c : cases) {
    std::string text = "{:lhs " + lhs + " :deltas [";
    std::vector<std::size_t> starts;
    for (const char* d : c.deltas) {
      starts.push_back(text.size());
      text += d;
      text += ' ';
    }
    text += "]}";
    if (c.refused < 0) {
      auto r = read(text);
      EXPECT_EQ(read(r.to_string()).reaction, r.reaction) << text;
      continue;
    }
    EXPECT_EQ(read_error(text), "EDN parse: invalid value: " + std::string(c.what) + " (the delta starts at byte " +
                                    std::to_string(starts[c.refused]) + ")")
        << text;
  }
}

// --- The document value ---------------------------------------------------------------------

TEST(ReactionDocValue, NewChecksTheNames) {
  auto base = read(R"({:lhs {:atoms ["C" "C" "C"] :bonds [[0 1 "1"]]}
                       :deltas [{:atom {:modify [2 "#c+"]}} {:atom {:add "O"}}]})");
  auto with_lhs = [](std::initializer_list<std::pair<Entity, const char*>> names) {
    MoleculeMetadata m;
    for (const auto& [e, k] : names) EXPECT_TRUE(m.set_keyword(e, k).has_value());
    return ReactionMetadata(std::move(m));
  };
  auto check = [&](ReactionMetadata meta) -> std::string {
    auto d = ReactionDsl::new_(base.reaction, std::move(meta));
    return d ? "<ok>" : d.error().message();
  };
  EXPECT_EQ(check(ReactionMetadata{}), "<ok>");
  EXPECT_EQ(check(with_lhs({{AtomId(2), "a"}})), "<ok>");
  EXPECT_EQ(check(with_lhs({{AtomId(3), "a"}})), "metadata entity is out of range: atom 3");
  EXPECT_EQ(check(with_lhs({{BondId(7), "b"}, {AtomId(9), "a"}})), "metadata entity is out of range: atom 9");
  {
    auto meta = with_lhs({{AtomId(5), "a"}});
    ASSERT_TRUE(meta.set_delta_keyword(AtomId(2), "d").has_value());
    EXPECT_EQ(check(std::move(meta)), "metadata entity is out of range: atom 5");
  }
  {
    ReactionMetadata meta;
    ASSERT_TRUE(meta.set_delta_keyword(AtomId(2), "d").has_value());
    EXPECT_EQ(check(std::move(meta)), "metadata entity is not introduced by an add delta: atom 2");
  }
  {
    ReactionMetadata meta;
    ASSERT_TRUE(meta.set_delta_keyword(AtomId(3), "d").has_value());
    EXPECT_EQ(check(std::move(meta)), "<ok>");
  }
  {
    ReactionMetadata meta;
    ASSERT_TRUE(meta.set_delta_keyword(BondId(3), "d").has_value());
    EXPECT_EQ(check(std::move(meta)), "metadata entity is not introduced by an add delta: bond 3");
  }
  {
    ReactionMetadata meta;
    ASSERT_TRUE(meta.add_atom_alias("whatever", AtomDsl{atom("Xe")}).has_value());
    EXPECT_EQ(check(std::move(meta)), "<ok>");
  }
  // With no deltas the first delta keyword fails.
  ReactionMetadata meta;
  ASSERT_TRUE(meta.set_delta_keyword(AtomId(0), "d").has_value());
  auto d = ReactionDsl::new_(Reaction{base.reaction.lhs, Deltas{}}, std::move(meta));
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), MetadataError{MetadataError::EntityNotAdded{AtomId(0)}});
}

TEST(ReactionDocValue, RaisingAndLowering) {
  const auto text =
      R"({:lhs {:atoms ["C"]} :deltas [{:atom {:add "O"}} {:aromatic-system {:add {:atoms [0 1] :attrs "[1,1]"}}}
                                                    {:atom {:modify [0 "#c*"]}}]})";
  // Every switch open: nothing is completed.
  auto open = read(text).reaction;
  EXPECT_EQ(read(text).into_ir(MoleculeDefaults{}), open);

  auto concrete = read(text).into_ir(MoleculeDefaults::concrete());
  const auto& e = concrete.deltas.entries();
  ASSERT_EQ(e.size(), 2u);  // the modification restates the lhs: no delta
  EXPECT_EQ(fmt_atom(concrete.lhs.atom_forms()[0]), "C#i=#c0#h0#n0#u0#s");
  const auto* arom = e[1].get_if<vesk::ir::AromaticSystemDelta>()->get_if<vesk::ir::AromaticSystemDelta::Add>();
  ASSERT_NE(arom, nullptr);
  EXPECT_EQ(arom->attributes.charge, vesk::ir::NumForm::lit(0));

  // Lowering under the same defaults gives the text back; ids and counts are kept.
  auto lowered = ReactionDsl::from_ir(concrete, MoleculeDefaults::concrete());
  EXPECT_TRUE(lowered.metadata.delta_keywords().empty());
  EXPECT_EQ(lowered.reaction, open);

  // A modification to an undetermined charge stays undetermined.
  auto to_open = read(R"({:lhs {:atoms ["C#c+"]} :deltas [{:atom {:modify [0 "#c*"]}}]})");
  auto raised = std::move(to_open).into_ir(MoleculeDefaults::concrete());
  ASSERT_EQ(raised.deltas.size(), 1u);
  EXPECT_EQ(vesk::debug(raised.deltas.entries()[0]),
            "Atom(ModifyField { id: AtomId(0), change: Charge { old: Lit(1), new: Undetermined } })");
}

// --- The writer ------------------------------------------------------------------------

TEST(ReactionDocWrite, ModifyRuns) {
  using C = vesk::ir::AtomFieldChange;
  using vesk::ir::NumForm;
  auto charge = [](std::uint32_t id, std::int64_t from, std::int64_t to) {
    return Delta(AtomDelta(AtomDelta::ModifyField{AtomId(id), C{C::Charge{NumForm::lit(from), NumForm::lit(to)}}}));
  };
  auto lone_pairs = [](std::uint32_t id, std::int64_t to) {
    return Delta(
        AtomDelta(AtomDelta::ModifyField{AtomId(id), C{C::LonePairs{NumForm::undetermined(), NumForm::lit(to)}}}));
  };
  auto written = [](std::vector<Delta> deltas) {
    std::string out;
    for (const auto& e : render_deltas(deltas, ReactionMetadata{})) out += *vesk::edn::to_text(e) + "\n";
    return out;
  };
  EXPECT_EQ(written({charge(0, 0, 1), charge(0, 1, -1)}), "{:atom {:modify [0 \"#c-\"]}}\n");
  EXPECT_EQ(written({charge(0, 0, 1), charge(1, 0, 1), lone_pairs(0, 1)}),
            "{:atom {:modify [0 \"#c+\"]}}\n{:atom {:modify [1 \"#c+\"]}}\n{:atom {:modify [0 \"#n\"]}}\n");
  EXPECT_EQ(written({charge(0, 0, 1), lone_pairs(0, 2)}), "{:atom {:modify [0 \"#c+#n2\"]}}\n");
}

TEST(ReactionDocWrite, ReadWriteCases) {
  // Each text is written back exactly as it stands.
  const char* texts[] = {
      R"({:deltas [] :lhs {:atoms [] :bonds []}})",
      R"({:atom-aliases [:a "N" :b "O"] :deltas [{:atom {:add :a}} {:atom {:add [:k :b]}}] )"
      R"(:lhs {:atoms ["C"] :bonds []}})",
      R"({:deltas [{:atom {:add :ox}}] :lhs {:atom-aliases [:ox "O"] :atoms ["C"] :bonds []}})",
      R"({:deltas [{:bond {:add {:atoms [0 1] :attrs :double :id :b}}} {:bond {:add [2 0 :aromatic]}}] )"
      R"(:lhs {:atoms ["C" "C" "C"] :bonds []}})",
      R"({:deltas [{:atom {:remove :c4}} {:atom {:remove 3}}] )"
      R"(:lhs {:atoms ["C" "C" "C" "C" [:c4 "C"]] :bonds []}})",
      R"({:deltas [{:bond {:modify [0 "2#a"]}}] :lhs {:atoms ["C" "C"] :bonds [[0 1 :single]]}})",
      R"({:deltas [{:atom {:modify [0 "#v*"]}}] :lhs {:atoms ["C#v4"] :bonds []}})",
      R"({:deltas [{:atom {:modify [0 "#v3"]}}] :lhs {:atoms ["C#v4"] :bonds []}})",
      R"({:deltas [{:dative-bond {:add {:acceptor 0 :attrs :single :donors [1 2] :id :d}}} )"
      R"({:noncovalent-bond {:add {:atoms [2 0] :attrs "Ion"}}} )"
      R"({:multicenter-bond {:add {:atoms [0 1 2] :attrs "[1,1,0]"}}}] :lhs {:atoms ["B" "H" "N"] :bonds []}})",
      R"({:deltas [{:stereo-atom {:add {:attrs :cw :id :s :ligands [1 2 3 [:h 0]] :site 0}}}] )"
      R"(:lhs {:atoms ["C" "F" "Cl" "Br"] :bonds [[0 1 :single] [0 2 :single] [0 3 :single]]}})",
      R"({:deltas [{:constraint {:remove {:atom [0 {:valence 4}]}}} {:atom {:add [:n "N"]}} )"
      R"({:constraint {:add {:charge-sum {:atoms [0 :n] :sum 0}}}}] )"
      R"(:lhs {:atoms ["C"] :bonds [] :constraints [{:atom [0 {:valence 4}]}]}})",
  };
  for (const char* text : texts) {
    auto d = read(text);
    EXPECT_EQ(d.to_string(), text);
  }
}

TEST(ReactionDocWrite, StereoRuns) {
  const auto lhs =
      R"(:lhs {:atoms ["C" "F" "Cl" "Br" "I"] :bonds [[0 1 :single] [0 2 :single] [0 3 :single] [0 4 :single]] )"
      R"(:stereo-atoms [{:attrs :ccw :ligands [1 2 3 4] :site 0}]}})";
  // A constraint change alone names its stereo kind before the entry.
  auto constraint = read(std::string("{:deltas [{:stereo-atom {:modify [0 \"Th#o(1,2)=\"]}}] ") + lhs);
  ASSERT_EQ(constraint.reaction.deltas.size(), 1u);
  EXPECT_EQ(constraint.to_string(), std::string("{:deltas [{:stereo-atom {:modify [0 \"Th#o(1,2)=\"]}}] ") + lhs);
  // An undetermined configuration and a constraint change of one stereo atom
  // next to each other: two elements, in either order.
  using S = vesk::ir::StereoAtomDelta;
  const auto& first = constraint.reaction.deltas.entries()[0];
  const Delta open = S(S::ModifyField{
      vesk::StereoAtomId(0), vesk::ir::StereoAtomFieldChange{vesk::ir::StereoAtomFieldChange::Configuration{
                                 constraint.reaction.lhs.stereo_atom(vesk::StereoAtomId(0)).form->configuration,
                                 vesk::ir::StereoConfigurationForm::undetermined()}}});
  // A configuration change to another kind than the lhs centre's can never
  // apply: refused where it stands.
  {
    const std::string two = std::string("{:deltas [{:stereo-atom {:modify [0 \"Th#o(1,2)=\"]}} ") +
                            "{:stereo-atom {:modify [0 \"Sp0\"]}}] " + lhs;
    auto r = ReactionDsl::from_str(two);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "EDN parse: invalid value: stereo atom 0 changed to SquarePlanar, another kind than its Tetrahedral at "
              "byte 52");
  }
  // A constraint change that carries no stereo kind takes the lhs entity's;
  // without an lhs to ask, the update has no text and the call stops.
  {
    auto kindless = constraint.reaction;
    std::get<S::ModifyConstraint>(std::get<S>(kindless.deltas.entries_mut()[0].node).node).kind = std::nullopt;
    EXPECT_EQ(plain(kindless), constraint.to_string());
    EXPECT_EQ(vesk_test::stop_message([&] { (void)render_deltas(kindless.deltas.entries(), ReactionMetadata{}); }),
              "a Display implementation returned an error unexpectedly");
  }
  for (const auto& deltas : {std::vector<Delta>{open, first}, std::vector<Delta>{first, open}}) {
    auto r = constraint.reaction;
    r.deltas = Deltas(deltas);
    const auto text = plain(r);
    EXPECT_EQ(render_deltas(r.deltas.entries(), ReactionMetadata{}).size(), 2u) << text;
    auto back = read(text);
    EXPECT_EQ(back.reaction.deltas.size(), 2u) << text;
  }
}

// Consecutive modifications of one stereo atom that one update string cannot
// carry: a constraint change followed by clearing the configuration (an
// undetermined configuration has no text for constraint entries), and a
// constraint change next to a change to another kind (entries are read under
// the update's kind). Each document is written back as it stands, and the
// single update that folding everything would give is no writing of it.
TEST(ReactionDocWrite, StereoRunsSplitWhereOneUpdateCannotHoldThem) {
  const std::string lhs =
      R"(:lhs {:atoms ["C" "F" "Cl" "Br" "I"] :bonds [[0 1 :single] [0 2 :single] [0 3 :single] [0 4 :single]] )"
      R"(:stereo-atoms [{:attrs :ccw :ligands [1 2 3 4] :site 0}]}})";
  struct Case {
    const char* first;
    const char* second;
    const char* folded;
  };
  const Case cases[] = {
      {"Th#o(1,2)=", "*", "*#o(1,2)="},
      {"Th#o(1,2)=", "Sp0", "Sp0#o(1,2)="},
      {"Sp0", "Th#o(1,2)=", "Sp0#o(1,2)="},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("{:deltas [{:stereo-atom {:modify [0 \"") + c.first +
                             "\"]}} {:stereo-atom {:modify [0 \"" + c.second + "\"]}}] " + lhs;
    // A change to another kind than the lhs centre's can never apply and is
    // refused where it is read.
    if (auto refused = ReactionDsl::from_str(text); !refused) {
      EXPECT_NE(refused.error().message().find("another kind than its Tetrahedral"), std::string::npos)
          << refused.error().message();
      continue;
    }
    auto r = read(text);
    ASSERT_EQ(r.reaction.deltas.size(), 2u) << text;
    EXPECT_EQ(r.to_string(), text);
    EXPECT_EQ(plain(r.reaction), text);
    const std::string folded = std::string("{:deltas [{:stereo-atom {:modify [0 \"") + c.folded + "\"]}}] " + lhs;
    auto as_one = ReactionDsl::from_str(folded);
    if (!as_one) continue;  // no text holds both
    // Read as one update, the constraint change falls under the other kind.
    auto kind_of_constraint = [](const Reaction& x) -> std::optional<vesk::ir::StereoKind> {
      for (const auto& d : x.deltas.entries())
        if (const auto* s = d.get_if<vesk::ir::StereoAtomDelta>())
          if (const auto* m = s->get_if<vesk::ir::StereoAtomDelta::ModifyConstraint>()) return m->kind;
      return std::nullopt;
    };
    ASSERT_TRUE(kind_of_constraint(r.reaction).has_value());
    EXPECT_NE(kind_of_constraint(as_one->reaction), kind_of_constraint(r.reaction)) << folded;
  }
}

// The mend: added ids that are not the lhs count plus k in delta order are
// written renumbered, and read back with every reference on the right entity.
TEST(ReactionDocWrite, AddedEntitiesAreRenumbered) {
  auto lhs = molecule(R"({:atoms ["C" "C" "C"]})");
  Reaction r{lhs, Deltas({AtomDelta(AtomDelta::Add{AtomId(4), {}, atom("O")}),
                          AtomDelta(AtomDelta::Add{AtomId(3), {}, atom("N")}),
                          BondDelta(BondDelta::Add{BondId(0), {{AtomId(0), AtomId(3)}}, vesk::ir::BondForm{}})})};
  const auto text = plain(r);
  EXPECT_EQ(text, R"({:deltas [{:atom {:add "O"}} {:atom {:add "N"}} {:bond {:add [0 4 "*"]}}] )"
                  R"(:lhs {:atoms ["C" "C" "C"] :bonds []}})");
  auto back = read(text);
  const auto* bond = back.reaction.deltas.entries()[2].get_if<BondDelta>()->get_if<BondDelta::Add>();
  ASSERT_NE(bond, nullptr);
  // The bond ends on the nitrogen, as in the reaction written.
  EXPECT_EQ(bond->incidence.atoms[1], AtomId(4));
  EXPECT_EQ(back.reaction.deltas.entries()[1], Delta(AtomDelta(AtomDelta::Add{AtomId(4), {}, atom("N")})));

  // Delta keywords are looked up by the original ids; constraint trees and
  // later deltas follow the renumbering.
  ReactionMetadata meta;
  ASSERT_TRUE(meta.set_delta_keyword(AtomId(3), "n").has_value());
  r.deltas.push(vesk::ir::ConstraintDelta(vesk::ir::ConstraintDelta::Add{vesk::ir::Constraint(
      vesk::ir::Constraint::Atom{AtomId(4), vesk::ir::AtomConstraintForm(
                                                vesk::ir::AtomConstraintForm::Valence{vesk::ir::NumForm::lit(2)})})}));
  auto named = ReactionDsl::new_(r, meta);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->to_string(),
            R"({:deltas [{:atom {:add "O"}} {:atom {:add [:n "N"]}} {:bond {:add [0 :n "*"]}} )"
            R"({:constraint {:add {:atom [3 {:valence 2}]}}}] :lhs {:atoms ["C" "C" "C"] :bonds []}})");
  auto named_back = read(named->to_string());
  EXPECT_EQ(named_back.to_string(), named->to_string());

  // Far ids and dangling references: the text never reads back as another
  // reaction (the dangling atom is written past the added range).
  Reaction dangling{lhs,
                    Deltas({AtomDelta(AtomDelta::Add{AtomId(90), {}, atom("O")}),
                            BondDelta(BondDelta::Add{BondId(0), {{AtomId(90), AtomId(3)}}, vesk::ir::BondForm{}})})};
  EXPECT_EQ(plain(dangling), R"({:deltas [{:atom {:add "O"}} {:bond {:add [3 4 "*"]}}] )"
                             R"(:lhs {:atoms ["C" "C" "C"] :bonds []}})");
  EXPECT_EQ(read_error(plain(dangling)),
            "EDN parse: invalid atom ref: 4 (there are 4 atoms; the value starts at byte 45)");

  // A valid reaction that modifies an atom it adds has no document that
  // states it delta by delta (the reader refuses a modification of an added
  // atom): it is written in its normal form, the modification folded into the
  // add, and reads back as the same change.
  using C = vesk::ir::AtomFieldChange;
  Reaction modifies_added{
      lhs, Deltas({AtomDelta(AtomDelta::Add{AtomId(7), {}, atom("O")}),
                   AtomDelta(AtomDelta::ModifyField{
                       AtomId(7), C{C::Charge{vesk::ir::NumForm::undetermined(), vesk::ir::NumForm::lit(1)}}})})};
  EXPECT_EQ(plain(modifies_added), R"({:deltas [{:atom {:add "O#c+"}}] :lhs {:atoms ["C" "C" "C"] :bonds []}})");
  EXPECT_EQ(read_error(plain(modifies_added)), "<ok>");
  EXPECT_EQ(read(plain(modifies_added)).reaction.deltas,
            Deltas({AtomDelta(AtomDelta::Add{AtomId(3), {}, atom("O#c+")})}));
  // Such a text, written by hand, is still refused.
  EXPECT_EQ(read_error(R"({:deltas [{:atom {:add "O"}} {:atom {:modify [3 "#c+"]}}] )"
                       R"(:lhs {:atoms ["C" "C" "C"] :bonds []}})"),
            "EDN parse: cannot modify atom :3 added in the same reaction (atom 3 is added by the delta at byte 10; "
            "the delta starts at byte 29)");
}

}  // namespace

// Constraint trees resolved in the reaction context and named back through
// the reaction metadata.
TEST(ReactionDocBuild, ConstraintsInTheReactionContext) {
  // Relational leaves name an added dative bond by keyword and by its
  // participants; an index reaches it only after its delta.
  const std::string lhs = R"(:lhs {:atoms ["N" "B" "H"] :bonds []})";
  auto r = read(R"({:deltas [{:dative-bond {:add {:acceptor 1 :attrs :single :donors [0] :id :d}}} )"
                R"({:constraint {:add {:dative-bond-donors [:d [0]]}}} )"
                R"({:constraint {:add {:dative-bond-acceptor [{:acceptor 1 :donors [0]} 1]}}} )"
                R"({:constraint {:remove {:dative-bond-acceptor [0 1]}}}] )" +
                lhs + "}");
  ASSERT_EQ(r.reaction.deltas.size(), 4u);
  EXPECT_EQ(r.to_string(), R"({:deltas [{:dative-bond {:add {:acceptor 1 :attrs :single :donors [0] :id :d}}} )"
                           R"({:constraint {:add {:dative-bond-donors [:d [0]]}}} )"
                           R"({:constraint {:add {:dative-bond-acceptor [:d 1]}}} )"
                           R"({:constraint {:remove {:dative-bond-acceptor [:d 1]}}}] )" +
                               lhs + "}");
  EXPECT_EQ(read_error(R"({:deltas [{:constraint {:add {:dative-bond-donors [0 [0]]}}} )"
                       R"({:dative-bond {:add {:acceptor 1 :attrs :single :donors [0]}}}] )" +
                       lhs + "}"),
            "EDN parse: invalid dative-bond ref: 0 (there are 0 dative bonds; the value starts at byte 51)");
  EXPECT_EQ(read_error(R"({:deltas [{:constraint {:add {:dative-bond-donors [{:acceptor 2 :donors [0]} [0]]}}}] )" +
                       lhs + "}"),
            "EDN parse: invalid dative-bond ref: [0] (the value starts at byte 51)");
  // A keyword of another family does not resolve.
  EXPECT_EQ(read_error(R"({:deltas [{:atom {:add [:n "N"]}} {:constraint {:add {:bond [:n {:aromatic true}]}}}] )" +
                       lhs + "}"),
            "EDN parse: invalid bond ref: n (the value starts at byte 61)");

  // An entity named both among the delta keywords and the lhs keywords is
  // written by its delta keyword.
  auto m = molecule(R"({:atoms ["C"]})");
  MoleculeMetadata lhs_names;
  ASSERT_TRUE(lhs_names.set_keyword(AtomId(0), "c").has_value());
  ReactionMetadata both(std::move(lhs_names));
  ASSERT_TRUE(both.set_delta_keyword(AtomId(0), "x").has_value());
  const std::vector<Delta> constraint = {vesk::ir::ConstraintDelta(vesk::ir::ConstraintDelta::Add{vesk::ir::Constraint(
      vesk::ir::Constraint::Atom{AtomId(0), vesk::ir::AtomConstraintForm(
                                                vesk::ir::AtomConstraintForm::Valence{vesk::ir::NumForm::lit(4)})})})};
  const auto written = render_deltas(constraint, both);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(*vesk::edn::to_text(written[0]), "{:constraint {:add {:atom [:x {:valence 4}]}}}");
}

// Renumbering added atoms can swap which end of an added noncovalent bond is
// stored first; a constraint on the ends follows.
TEST(ReactionDocWrite, RenumberedNoncovalentEndsKeepTheirConstraints) {
  auto r = read(R"({:lhs {:atoms ["C" "N"]}
                    :deltas [{:atom {:add "S"}} {:atom {:add "O"}} {:noncovalent-bond {:add {:atoms [2 3] :attrs "Ion"}}}
                             {:constraint {:add {:noncovalent-bond-ends-satisfy [0 [{:degree 1} {:valence 4}]]}}}]})");
  ASSERT_EQ(r.reaction.deltas.size(), 4u);
  // The same reaction with the two added atoms' ids exchanged.
  vesk::ir::IdRemapping swap;
  swap.atoms = {{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(1)}, {AtomId(2), AtomId(3)}, {AtomId(3), AtomId(2)}};
  swap.noncovalent_bonds = {{vesk::NoncovalentBondId(0), vesk::NoncovalentBondId(0)}};
  swap.swapped_noncovalent_bonds = {vesk::NoncovalentBondId(0)};
  Reaction moved = r.reaction;
  auto& e = moved.deltas.entries_mut();
  std::get<AtomDelta::Add>(std::get<AtomDelta>(e[0].node).node).id = AtomId(3);
  std::get<AtomDelta::Add>(std::get<AtomDelta>(e[1].node).node).id = AtomId(2);
  std::get<vesk::ir::NoncovalentBondDelta::Add>(std::get<vesk::ir::NoncovalentBondDelta>(e[2].node).node)
      .incidence.atoms = {AtomId(3), AtomId(2)};
  auto& c = std::get<vesk::ir::ConstraintDelta>(e[3].node);
  c = vesk::ir::ConstraintDelta::Add{vesk::ir::Constraint(c.constraint()).remap(swap)};
  ASSERT_NE(moved, r.reaction);
  EXPECT_EQ(plain(moved), plain(r.reaction));
  EXPECT_EQ(plain(r.reaction),
            R"({:deltas [{:atom {:add "S"}} {:atom {:add "O"}} {:noncovalent-bond {:add {:atoms [2 3] :attrs "Ion"}}} )"
            R"({:constraint {:add {:noncovalent-bond-ends-satisfy [0 [{:degree 1} {:valence 4}]]}}}] )"
            R"(:lhs {:atoms ["C" "N"] :bonds []}})");
}

// --- Properties over generated documents -------------------------------------------------

namespace {

// A document in the writer's normal form: each lhs entity modified at most
// once, constraints naming atoms by index or keyword.
std::string random_document(std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char* atoms[] = {"C", "N", "O", "C#c+", "S#h1", "C#v4"};
  const std::size_t lhs_atoms = 1 + pick(5);
  std::vector<std::string> names;  // the reference text of each atom
  std::string lhs = "{:atoms [";
  for (std::size_t i = 0; i < lhs_atoms; ++i) {
    const bool named = pick(3) == 0;
    names.push_back(named ? ":l" + std::to_string(i) : std::to_string(i));
    lhs += named ? "[:l" + std::to_string(i) + " \"" + atoms[pick(6)] + "\"] "
                 : std::string("\"") + atoms[pick(6)] + "\" ";
  }
  lhs += "] :bonds [";
  std::set<std::pair<std::size_t, std::size_t>> bonded;
  std::size_t lhs_bonds = 0;
  for (std::size_t i = 1; i < lhs_atoms; ++i) {
    if (pick(2) == 0) continue;
    const std::size_t j = pick(i);
    bonded.insert({j, i});
    lhs += "[" + std::to_string(j) + " " + std::to_string(i) + (pick(2) ? " :single] " : " :double] ");
    ++lhs_bonds;
  }
  lhs += "]}";
  std::string deltas;
  std::size_t atom_count = lhs_atoms;
  std::set<std::size_t> touched_atoms, touched_bonds;
  const std::size_t n = pick(12);
  for (std::size_t k = 0; k < n; ++k) {
    switch (pick(6)) {
      case 0: {
        const bool named = pick(2) == 0;
        const std::string atom = std::string("\"") + atoms[pick(6)] + "\"";
        names.push_back(named ? ":d" + std::to_string(atom_count) : std::to_string(atom_count));
        deltas += named ? "{:atom {:add [:d" + std::to_string(atom_count) + " " + atom + "]}} "
                        : "{:atom {:add " + atom + "}} ";
        ++atom_count;
        break;
      }
      case 1: {
        const std::size_t a = pick(atom_count), b = pick(atom_count);
        if (a == b || bonded.contains({std::min(a, b), std::max(a, b)})) break;
        bonded.insert({std::min(a, b), std::max(a, b)});
        deltas += "{:bond {:add [" + names[a] + " " + names[b] + (pick(2) ? " :single]}} " : " \"1#a\"]}} ");
        break;
      }
      case 2: {
        const std::size_t a = pick(lhs_atoms);
        if (!touched_atoms.insert(a).second) break;
        const char* updates[] = {"#c+", "#c-#h2", "#v*", "N#v3", "#n1", "#c0"};
        deltas += "{:atom {:modify [" + names[a] + " \"" + updates[pick(6)] + "\"]}} ";
        break;
      }
      case 3: {
        if (lhs_bonds == 0) break;
        const std::size_t b = pick(lhs_bonds);
        if (!touched_bonds.insert(b).second) break;
        const char* updates[] = {"2", "1#a", "3", "1"};
        deltas += pick(2) ? "{:bond {:remove " + std::to_string(b) + "}} "
                          : "{:bond {:modify [" + std::to_string(b) + " \"" + updates[pick(4)] + "\"]}} ";
        break;
      }
      case 4: deltas += "{:constraint {:add {:atom [" + names[pick(atom_count)] + " {:valence 4}]}}} "; break;
      default:
        deltas += "{:constraint {:remove {:charge-sum {:atoms [" + names[pick(atom_count)] + " " +
                  names[pick(atom_count)] + "] :sum 0}}}} ";
        break;
    }
  }
  return "{:lhs " + lhs + " :deltas [" + deltas + "]}";
}

// Whether reading refused the document because its product side can never
// be a molecule (a dative bond from an atom to itself, two systems over one
// atom, a repeated member): the generator below writes such documents too.
bool refused_for_its_product(const vesk::notation::ParseError& e) {
  const std::string m = e.message();
  return m.starts_with("EDN parse: invalid value: ") &&
         (m.find(" at byte ") != std::string::npos ||
          m.find("the product side is not a molecule") != std::string::npos);
}

// A document whose deltas add entities of every relation family, named by
// index, keyword or participants, and constrain them.
std::string random_relation_document(std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::size_t lhs_atoms = 3 + pick(4);
  std::string lhs = "{:atoms [";
  for (std::size_t i = 0; i < lhs_atoms; ++i) lhs += i % 2 ? "\"N\" " : "\"C\" ";
  lhs += "] :bonds [";
  for (std::size_t i = 1; i < lhs_atoms; ++i)
    lhs += "[" + std::to_string(i - 1) + " " + std::to_string(i) + " :single] ";
  lhs += "]}";
  std::size_t atoms = lhs_atoms, datives = 0, noncovalents = 0, systems = 0;
  std::vector<std::string> dative_keys;  // participants of each dative bond
  auto atom_ref = [&] { return std::to_string(pick(atoms)); };
  auto id = [&](const char* prefix, std::size_t n) {
    return pick(2) ? std::string(" :id :") + prefix + std::to_string(n) : std::string();
  };
  std::string deltas;
  const std::size_t n = pick(10);
  for (std::size_t k = 0; k < n; ++k) {
    switch (pick(7)) {
      case 0:
        deltas += "{:atom {:add \"O\"}} ";
        ++atoms;
        break;
      case 1: {
        const std::string d = atom_ref(), a = atom_ref();
        dative_keys.push_back("{:donors [" + d + "] :acceptor " + a + "}");
        deltas +=
            "{:dative-bond {:add {:donors [" + d + "] :acceptor " + a + " :attrs :single" + id("d", datives) + "}}} ";
        ++datives;
        break;
      }
      case 2: {
        const std::string a = atom_ref(), b = atom_ref();
        if (a == b) break;
        deltas +=
            "{:noncovalent-bond {:add {:atoms [" + a + " " + b + "] :attrs \"Ion\"" + id("nc", noncovalents) + "}}} ";
        ++noncovalents;
        break;
      }
      case 3:
        deltas += std::string("{:") + (pick(2) ? "aromatic-system" : "multicenter-bond") + " {:add {:atoms [" +
                  atom_ref() + " " + atom_ref() + " " + atom_ref() + "] :attrs \"*\"" + id("s", systems++) + "}}} ";
        break;
      case 4:
        if (datives == 0) break;
        {
          const std::size_t which = pick(datives);
          const std::string subject = pick(2) ? std::to_string(which) : dative_keys[which];
          deltas += "{:constraint {:add {:dative-bond-donors [" + subject + " [" + atom_ref() + "]]}}} ";
        }
        break;
      case 5:
        if (noncovalents == 0) break;
        deltas += "{:constraint {:remove {:noncovalent-bond-ends-satisfy [" + std::to_string(pick(noncovalents)) +
                  " [{:degree 1} {:valence 4}]]}}} ";
        break;
      default:
        deltas += "{:stereo-atom {:add {:site " + atom_ref() + " :ligands [" + atom_ref() + " [:h " + atom_ref() +
                  "] " + atom_ref() + " [:lp " + atom_ref() + "]] :attrs :ccw}}} ";
        break;
    }
  }
  return "{:lhs " + lhs + " :deltas [" + deltas + "]}";
}

// The reaction with the added atom ids moved by `to` (old id -> new id) and
// every reference following.
Reaction renumber_added_atoms(const Reaction& r, const std::map<std::uint32_t, std::uint32_t>& to) {
  auto map = [&](AtomId a) { return to.contains(a.value) ? AtomId(to.at(a.value)) : a; };
  Reaction out = r;
  for (auto& d : out.deltas.entries_mut()) {
    if (auto* atom = std::get_if<AtomDelta>(&d.node)) {
      if (auto* add = std::get_if<AtomDelta::Add>(&atom->node)) add->id = map(add->id);
    } else if (auto* bond = std::get_if<BondDelta>(&d.node)) {
      if (auto* add = std::get_if<BondDelta::Add>(&bond->node))
        for (auto& a : add->incidence.atoms) a = map(a);
    } else if (auto* c = std::get_if<vesk::ir::ConstraintDelta>(&d.node)) {
      vesk::ir::IdRemapping m;
      c->constraint().find_named([&](const Entity& e) {
        if (const auto* a = e.get_if<AtomId>()) m.atoms.try_emplace(*a, map(*a));
        if (const auto* b = e.get_if<BondId>()) m.bonds.try_emplace(*b, *b);
        return true;
      });
      auto renamed = vesk::ir::Constraint(c->constraint()).remap(m);
      if (c->kind() == vesk::ir::ConstraintDelta::Kind::Add)
        *c = vesk::ir::ConstraintDelta::Add{std::move(renamed)};
      else
        *c = vesk::ir::ConstraintDelta::Remove{std::move(renamed)};
    }
  }
  return out;
}

}  // namespace

TEST(ReactionDocProperty, WrittenTextReadsBackEqual) {
  std::mt19937 rng(44);
  for (int round = 0; round < 400; ++round) {
    const std::string text = random_document(rng);
    auto first = ReactionDsl::from_str(text);
    ASSERT_TRUE(first.has_value()) << text << ": " << first.error().message();
    const std::string written = first->to_string();
    auto back = ReactionDsl::from_str(written);
    ASSERT_TRUE(back.has_value()) << written << ": " << back.error().message();
    EXPECT_EQ(back->reaction, first->reaction) << text << "\n" << written;
    EXPECT_EQ(back->metadata, first->metadata) << written;
    EXPECT_EQ(back->to_string(), written);
    // Without metadata too.
    const std::string bare = plain(first->reaction);
    auto bare_back = ReactionDsl::from_str(bare);
    ASSERT_TRUE(bare_back.has_value()) << bare;
    EXPECT_EQ(bare_back->reaction, first->reaction) << bare;
  }
}

TEST(ReactionDocProperty, RelationFamiliesReadBackEqual) {
  std::mt19937 rng(4444);
  int read = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_relation_document(rng);
    auto first = ReactionDsl::from_str(text);
    if (!first && refused_for_its_product(first.error())) continue;
    ASSERT_TRUE(first.has_value()) << text << ": " << first.error().message();
    ++read;
    const std::string written = first->to_string();
    auto back = ReactionDsl::from_str(written);
    ASSERT_TRUE(back.has_value()) << written << ": " << back.error().message();
    EXPECT_EQ(back->reaction, first->reaction) << text << "\n" << written;
    EXPECT_EQ(back->metadata, first->metadata) << written;
    EXPECT_EQ(back->to_string(), written);
  }
  EXPECT_GT(read, 100);
}

TEST(ReactionDocProperty, AddedIdsInAnyOrderWriteTheSameText) {
  std::mt19937 rng(4404);
  int renumbered = 0;
  for (int round = 0; round < 400; ++round) {
    auto doc = ReactionDsl::from_str(random_document(rng));
    ASSERT_TRUE(doc.has_value());
    const auto lhs = static_cast<std::uint32_t>(doc->reaction.lhs.atom_count());
    std::vector<std::uint32_t> added;
    for (const auto& d : doc->reaction.deltas.entries())
      if (const auto* a = d.get_if<AtomDelta>(); a && a->kind() == AtomDelta::Kind::Add) added.push_back(a->id().value);
    if (added.empty()) continue;
    // New ids: a shuffled choice among lhs .. lhs + 3n, any order.
    std::vector<std::uint32_t> pool;
    for (std::uint32_t i = 0; i < 3 * added.size(); ++i) pool.push_back(lhs + i);
    std::shuffle(pool.begin(), pool.end(), rng);
    std::map<std::uint32_t, std::uint32_t> to;
    for (std::size_t i = 0; i < added.size(); ++i) to[added[i]] = pool[i];
    const Reaction moved = renumber_added_atoms(doc->reaction, to);
    if (moved != doc->reaction) ++renumbered;
    EXPECT_EQ(plain(moved), plain(doc->reaction));
    // Delta keywords follow their entities.
    ReactionMetadata meta(doc->metadata.lhs());
    for (const auto& [e, k] : doc->metadata.delta_keywords())
      ASSERT_TRUE(meta.set_delta_keyword(AtomId(to.at(e.number())), k).has_value());
    auto named = ReactionDsl::new_(moved, std::move(meta));
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->to_string(), doc->to_string());
  }
  EXPECT_GT(renumbered, 100);
}

namespace {

// The reaction with the added entities of every relation family given their
// ids in reverse order within the family (the k-th of m adds takes lhs count
// + m - 1 - k), the constraint trees following; atoms keep their ids.
Reaction reverse_added_relations(const Reaction& r) {
  std::array<std::uint32_t, vesk::ir::entity_kind_count> lhs{}, adds{};
  for (std::size_t k = 0; k < lhs.size(); ++k)
    lhs[k] = static_cast<std::uint32_t>(family_count(r.lhs, static_cast<vesk::ir::EntityKind>(k)));
  for (const auto& d : r.deltas.entries())
    if (auto e = added_entity(d)) ++adds[static_cast<std::size_t>(e->kind())];
  auto flip = [&]<class Id>(Id id) {
    const auto k = static_cast<std::size_t>(Entity(id).kind());
    if (k == static_cast<std::size_t>(vesk::ir::EntityKind::Atom) || id.value < lhs[k]) return id;
    return Id(lhs[k] + adds[k] - 1 - (id.value - lhs[k]));
  };
  Reaction out = r;
  for (auto& d : out.deltas.entries_mut()) {
    if (auto* c = std::get_if<vesk::ir::ConstraintDelta>(&d.node)) {
      vesk::ir::IdRemapping m;
      c->constraint().find_named([&](const Entity& e) {
        std::visit(vesk::Overload{[&](AtomId id) { m.atoms.try_emplace(id, flip(id)); },
                                  [&](BondId id) { m.bonds.try_emplace(id, flip(id)); },
                                  [&](DativeBondId id) { m.dative_bonds.try_emplace(id, flip(id)); },
                                  [&](vesk::AromaticSystemId id) { m.aromatic_systems.try_emplace(id, flip(id)); },
                                  [&](vesk::MulticenterBondId id) { m.multicenter_bonds.try_emplace(id, flip(id)); },
                                  [&](vesk::NoncovalentBondId id) { m.noncovalent_bonds.try_emplace(id, flip(id)); },
                                  [&](vesk::StereoAtomId id) { m.stereo_atoms.try_emplace(id, flip(id)); },
                                  [&](vesk::StereoBondId id) { m.stereo_bonds.try_emplace(id, flip(id)); }},
                   e.node());
        return true;
      });
      auto renamed = vesk::ir::Constraint(c->constraint()).remap(m);
      if (c->kind() == vesk::ir::ConstraintDelta::Kind::Add)
        *c = vesk::ir::ConstraintDelta::Add{std::move(renamed)};
      else
        *c = vesk::ir::ConstraintDelta::Remove{std::move(renamed)};
      continue;
    }
    std::visit(vesk::Overload{[](vesk::ir::ConstraintDelta&) {},
                              [&]<class D>(D& fd) {
                                if (auto* add = std::get_if<typename D::Add>(&fd.node)) add->id = flip(add->id);
                              }},
               d.node);
  }
  return out;
}

}  // namespace

// Added dative bonds, aromatic systems, multicenter bonds, noncovalent bonds
// and stereo atoms whose ids run backwards are written as the reaction with
// the ids the reader gives, names and constraint references following.
TEST(ReactionDocProperty, RelationFamiliesWithAddedIdsReversedWriteTheSameText) {
  std::mt19937 rng(4044);
  int reversed = 0;
  // Many of the documents are refused for their product side: more rounds.
  for (int round = 0; round < 900; ++round) {
    auto doc = ReactionDsl::from_str(random_relation_document(rng));
    if (!doc && refused_for_its_product(doc.error())) continue;
    ASSERT_TRUE(doc.has_value());
    const Reaction moved = reverse_added_relations(doc->reaction);
    if (moved == doc->reaction) continue;
    ++reversed;
    EXPECT_EQ(plain(moved), plain(doc->reaction));
    ReactionMetadata meta(doc->metadata.lhs());
    const Reaction& original = doc->reaction;
    for (const auto& [e, k] : doc->metadata.delta_keywords()) {
      // The moved id of the entity: the add at the same position.
      std::optional<Entity> to;
      for (std::size_t i = 0; i < original.deltas.size(); ++i)
        if (added_entity(original.deltas.entries()[i]) == e) to = added_entity(moved.deltas.entries()[i]);
      ASSERT_TRUE(to.has_value());
      ASSERT_TRUE(meta.set_delta_keyword(*to, k).has_value());
    }
    auto named = ReactionDsl::new_(moved, std::move(meta));
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->to_string(), doc->to_string());
  }
  EXPECT_GT(reversed, 50);
}
