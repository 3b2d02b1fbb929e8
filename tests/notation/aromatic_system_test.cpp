// Aromatic-system and multicenter-bond strings: reading, writing, updates,
// EDN faces, lowering and the electron-count constraint maps.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "entity_string_test_util.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/aromatic_system.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::Edn;
using vesk::edn::EdnStreamDeserializer;
using vesk::edn::FromEdn;
using vesk::edn::read_string;
using vesk::edn::ToEdn;
using vesk::ir::ElectronSystemDefaults;
using vesk::ir::NumForm;
using vesk::ir::UnpairedCountDefault;

using Cases = std::vector<std::pair<std::string, std::string>>;

using entity_string_test::constraint_stream;
using entity_string_test::constraint_tree;
using entity_string_test::edn_text;
using entity_string_test::update;
using entity_string_test::value;

TEST(AromaticSystemString, Values) {
  // Each pair is an input and its exact result: "ok " and the text written back, or the error
  // message. Undetermined entries vanish in writing, so "[2,2]#e*" comes back as "[2,2]". A
  // starred charge leaves room for another "#c", and "#c*#c+" ends as "#c+", but a starred
  // electron count already takes up its entry, so "#e*#e5" is a duplicate.
  const Cases cases = {
      {"[1,1,1,1,1,1]", "ok [1,1,1,1,1,1]"},
      {"*", "ok *"},
      {" [2, 1 ,2] #c+", "ok [2,1,2]#c+"},
      {"[2,2]#e4", "ok [2,2]#e4"},
      {"[2,2]#e", "ok [2,2]#e"},
      {"[2,2]#e*", "ok [2,2]"},
      {"[2,2]#c*#c+", "ok [2,2]#c+"},
      {"[1,1,0]#u#s2", "ok [1,1,0]#u#s2"},
      {"", "expected electron counts ('*' or '[...]')"},
      {"#c+", "expected electron counts ('*' or '[...]')"},
      {"[1,1", "malformed electron counts: \"[1,1\""},
      {"[]", "malformed electron counts: \"[]\""},
      {"[2,2]#e4#e5", "duplicate aromatic-system predicate: #e"},
      {"[2,2]#e*#e5", "duplicate aromatic-system predicate: #e"},
      {"[2,2]#x", "unknown aromatic-system predicate: #x"},
      {"[2,2] ab", "trailing input: \"ab\""},
      {"[2,2] a", "syntax error"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(value<AromaticSystemFamily>(in), out) << in;
}

TEST(AromaticSystemString, Updates) {
  // In an update the electron counts may be left out, so the empty text is valid here though it is
  // an error as a value. A star is kept in writing, because "#e*" has to stay distinct from no
  // mention at all. For the same reason "#c*#c+" is a duplicate here, while the value reader takes
  // it.
  const Cases cases = {
      {"", "ok "},
      {"#e*", "ok #e*"},
      {"*", "ok *"},
      {"#u2", "ok #u2"},
      {"#c0", "ok #c0"},
      {"[1,2]#e6", "ok [1,2]#e6"},
      {"#c*#c+", "duplicate aromatic-system predicate: #c"},
      {"#e*#e", "duplicate aromatic-system predicate: #e"},
      {"[1,", "malformed electron counts: \"[1,\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(update<AromaticSystemFamily>(in), out) << in;
  auto u = parse_aromatic_system_update("#c0");
  ASSERT_TRUE(u);
  // "#c0" sets the charge to the literal 0, which is not the same as leaving it unset. The parts
  // that the text never names must stay unset or empty.
  EXPECT_FALSE(u->update.electrons);
  EXPECT_EQ(u->update.charge, NumForm::lit(0));
  EXPECT_FALSE(u->update.unpaired_electrons.count || u->update.unpaired_electrons.multiplicity);
  EXPECT_TRUE(u->update.constraints.empty());
}

// A count held as an expression that is a plain integer ((1), -(3)) is
// written as that expression, in parentheses: the text reads back as the
// value read, never as another value (a bare integer would read as the
// literal). "#e" alone is the count 1 in values and updates alike (the
// removal mark of an update is "#e*").
TEST(AromaticSystemString, IntegerExpressionCountsKeepTheirMeaning) {
  const std::vector<std::tuple<std::string, std::string, std::int64_t>> cases = {
      {"[2,2]#e(1)", "[2,2]#e(1)", 1},
      {"[2,2]#e(0)", "[2,2]#e(0)", 0},
      {"[2,2]#e-(3)", "[2,2]#e(-3)", -3},
      {"[2,2]#e(6)", "[2,2]#e(6)", 6},
  };
  for (const auto& [in, out, n] : cases) {
    auto a = parse_aromatic_system(in);
    ASSERT_TRUE(a) << in;
    EXPECT_TRUE(a->form.constraints.electron_count().as_arith_expr()) << in;
    const std::string written = fmt_entity<AromaticSystemFamily>(a->form);
    EXPECT_EQ(written, out) << in;
    auto back = parse_aromatic_system(written);
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(back->form.constraints.electron_count(), a->form.constraints.electron_count()) << in;
    // Equality looks at the stored shape, while equiv looks at what the count is worth: "-(3)"
    // comes back as the expression (-3), which is equivalent to the literal -3 without being the
    // same form.
    EXPECT_TRUE(vesk::ir::equiv(back->form.constraints.electron_count(), NumForm::lit(n))) << in;
  }
  auto u = parse_aromatic_system_update("#e(1)");
  ASSERT_TRUE(u);
  const std::string written = fmt_entity_update<AromaticSystemFamily>(u->update);
  EXPECT_EQ(written, "#e(1)");
  auto back = parse_aromatic_system_update(written);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->update.constraints.contains());
  EXPECT_EQ(back->update.constraints.electron_count(), u->update.constraints.electron_count());
  auto one = parse_aromatic_system_update("#e");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->update.constraints.electron_count(), NumForm::lit(1));
  auto removal = parse_aromatic_system_update("#e*");
  ASSERT_TRUE(removal);
  // A removal is an entry that is present with an undetermined value. Presence is checked on its
  // own so that "#e*" cannot be mistaken for an update that says nothing about the electron count.
  ASSERT_TRUE(removal->update.constraints.contains());
  EXPECT_TRUE(vesk::ir::is_undetermined(removal->update.constraints.electron_count()));
}

// An empty electron-count list has a text, "[]", but no reading: a list
// holds at least one count.
TEST(AromaticSystemString, EmptyCountListIsWrittenButNotRead) {
  const auto empty = vesk::ir::AromaticSystemForm::from_electrons({});
  EXPECT_EQ(fmt_entity<AromaticSystemFamily>(empty), "[]");
  EXPECT_EQ(value<AromaticSystemFamily>("[]"), "malformed electron counts: \"[]\"");
  // The quoted text runs from the opening bracket to the end of the input, which is why "#c+"
  // appears in the message too.
  EXPECT_EQ(update<AromaticSystemFamily>("[]#c+"), "malformed electron counts: \"[]#c+\"");
}

// Multicenter bonds share the bracket-and-predicate syntax of aromatic systems, but their messages
// use their own noun. The EDN readers also put a prefix before the parser's message: "multicenter:
// " for a value and "multicenter-bond-update: " for an update.
TEST(MulticenterBondString, TwinWords) {
  EXPECT_EQ(value<MulticenterBondFamily>("[1,1,0]#c+"), "ok [1,1,0]#c+");
  EXPECT_EQ(value<MulticenterBondFamily>("[2,2]#e#e"), "duplicate multicenter-bond predicate: #e");
  EXPECT_EQ(value<MulticenterBondFamily>("[2,2]#q"), "unknown multicenter-bond predicate: #q");
  auto v = read_string("\"[1\"");
  ASSERT_TRUE(v);
  auto r = FromEdn<MulticenterBondDsl>::from_edn(*v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "multicenter: malformed electron counts: \"[1\"");
  auto u = FromEdn<MulticenterBondUpdateDsl>::from_edn(Edn::string(std::string_view("#c*#c*")));
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), "multicenter-bond-update: duplicate multicenter-bond predicate: #c");
  EXPECT_EQ(constraint_tree<MulticenterBondFamily>("{}"), "expected single-key map for multicenter-bond constraint");
}

TEST(AromaticSystemEdn, Faces) {
  auto k = FromEdn<AromaticSystemDsl>::from_edn(Edn::keyword(std::string_view("aromatic")));
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message(), "type mismatch at <root>: expected string, got keyword");
  auto a = parse_aromatic_system("[1,1]#e2");
  ASSERT_TRUE(a);
  EXPECT_EQ(edn_text(ToEdn<AromaticSystemDsl>::to_edn(*a)), "\"[1,1]#e2\"");
}

TEST(AromaticSystemEdn, ConstraintMaps) {
  using A = AromaticSystemFamily;
  // The tree reader starts from a finished EDN value, so its messages name the kind of value or
  // key it found and give no byte position.
  const Cases tree = {
      {"{:electron-count 6}", "ok {:electron-count 6}"},
      {"{:electron-count :undetermined}", "ok {:electron-count :undetermined}"},
      {"{}", "expected single-key map for aromatic-system constraint"},
      {"{:electron-count 6 :x 1}", "aromatic-system constraint map has multiple keys"},
      {"{:count 6}", "unknown aromatic-system constraint keyword :count"},
      {"{\"e\" 6}", "type mismatch at aromatic-system-constraint: expected keyword, got string"},
      {"6", "type mismatch at aromatic-system-constraint: expected map, got int"},
  };
  for (const auto& [in, out] : tree) EXPECT_EQ(constraint_tree<A>(in), out) << in;
  // The stream reader reports where an extra key begins. In "{:electron-count 6 :x 1}" the first
  // key fills bytes 1 to 15 and the 6 is byte 17, so ":x" starts at byte 19.
  const Cases stream = {
      {"{:electron-count 6}", "ok {:electron-count 6}"},
      {"{:size 6}", "unknown field 'size' at aromatic-system-constraint"},
      {"{:electron-count 6 :x 1}", "aromatic-system-constraint must have exactly one key (another key at byte 19)"},
  };
  for (const auto& [in, out] : stream) EXPECT_EQ(constraint_stream<A>(in), out) << in;
  EXPECT_NE(constraint_stream<A>("6").substr(0, 3), "ok ");
}

TEST(AromaticSystemDefaults, Lowering) {
  auto a = parse_aromatic_system("[1,1]#c0");
  ASSERT_TRUE(a);
  ElectronSystemDefaults open;
  // Default settings leave the charge open, so an explicit "#c0" carries information and must
  // survive lowering.
  EXPECT_EQ(AromaticSystemDsl::from_ir(a->form, open), *a);
  ElectronSystemDefaults closed;
  // With the charge closed, a missing charge stands for 0, so lowering drops "#c0" and leaves
  // "[1,1]".
  closed.charge_open = false;
  EXPECT_EQ(fmt_entity<AromaticSystemFamily>(AromaticSystemDsl::from_ir(a->form, closed).form), "[1,1]");
  auto raised = parse_aromatic_system("[1,1]");
  ASSERT_TRUE(raised);
  // These two settings change after the lowering above, so that step tested the charge alone.
  // Raising works in place and fills in each closed default: charge 0, no unpaired electrons and
  // multiplicity 1, which is written as a bare "#s".
  closed.unpaired_count = UnpairedCountDefault::Zero;
  closed.unpaired_multiplicity_open = false;
  raise_aromatic_system(raised->form, closed);
  EXPECT_EQ(fmt_entity<AromaticSystemFamily>(raised->form), "[1,1]#c0#u0#s");
  EXPECT_EQ(raised->form.unpaired_electrons.multiplicity, NumForm::lit(1));
}

}  // namespace
