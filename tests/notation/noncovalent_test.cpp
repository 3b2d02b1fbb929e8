// Noncovalent-bond strings: reading, writing, updates, EDN faces and the
// intramolecular constraint map.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity_string_test_util.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/noncovalent.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::Edn;
using vesk::edn::EdnStreamDeserializer;
using vesk::edn::FromEdn;
using vesk::edn::read_string;
using vesk::edn::ToEdn;
using vesk::ir::BooleanForm;
using vesk::ir::NoncovalentBondKind;
using vesk::ir::NoncovalentBondKindForm;

using Cases = std::vector<std::pair<std::string, std::string>>;

using entity_string_test::edn_text;

// Checks the noncovalent-bond notation through its string parsers, EDN conversions and constraint
// readers, against literal expected text. The three helpers bind the shared entity-string helpers
// to NoncovalentBondFamily and fold each outcome into one string: in these tables a success starts
// with "ok " and a failure is the bare error message, so one comparison covers both. Where the
// written text drops a distinction, the tests go on to compare the parsed objects.
std::string value(std::string_view text) { return entity_string_test::value<NoncovalentBondFamily>(text); }
std::string update(std::string_view text) { return entity_string_test::update<NoncovalentBondFamily>(text); }
std::string tree(const std::string& edn) { return entity_string_test::constraint_tree<NoncovalentBondFamily>(edn); }

TEST(NoncovalentString, Values) {
  const Cases cases = {
      {"Hbd", "ok Hbd"},
      {"*", "ok *"},
      {"Ion#I", "ok Ion#I"},
      {"Ion #I", "ok Ion#I"},
      {"Vdw#I!", "ok Vdw#I!"},
      {"Xbd#I*", "ok Xbd"},
      {"Ybd #I+ ", "ok Ybd#I"},
      {"", "expected noncovalent-bond kind"},
      {"hbd", "expected noncovalent-bond kind"},
      {"HBD", "expected noncovalent-bond kind"},
      {"Abc", "expected noncovalent-bond kind"},
      {"Hbd#I#I!", "duplicate noncovalent-bond predicate: #I"},
      {"Hbd#I*#I", "duplicate noncovalent-bond predicate: #I"},
      {"Hbd#q", "unknown noncovalent-bond predicate: #q"},
      {"HbdIon", "trailing input: \"Ion\""},
      {"Hbdx", "syntax error"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(value(in), out) << in;
  // Both texts are written back as "Xbd", so the table can't tell them apart. Comparing the parsed
  // values shows that an explicit star is still kept as different from an absent predicate.
  auto x = parse_noncovalent_bond("Xbd#I*");
  auto y = parse_noncovalent_bond("Xbd");
  ASSERT_TRUE(x && y);
  EXPECT_NE(*x, *y);
  EXPECT_EQ(x->form.kind, NoncovalentBondKindForm::lit(NoncovalentBondKind::HalogenBond));
}

// An update may leave out the kind, so the empty text is valid, and "#I*" keeps its star when
// written, unlike in a full value. With no kind required, "ybd" is reported as trailing input,
// while "Abc" still fails as a bad kind.
TEST(NoncovalentString, Updates) {
  const Cases cases = {
      {"", "ok "},
      {"#I!", "ok #I!"},
      {"Ybd", "ok Ybd"},
      {"#I*", "ok #I*"},
      {"*#I", "ok *#I"},
      {"ybd", "trailing input: \"ybd\""},
      {"Abc", "expected noncovalent-bond kind"},
      {"#I*#I*", "duplicate noncovalent-bond predicate: #I"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(update(in), out) << in;
  auto u = parse_noncovalent_bond_update("#I!");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->update.kind);
  EXPECT_EQ(u->update.constraints.intramolecular(), BooleanForm::lit(false));
}

// A keyword is refused by type before its text matters. A string reaches the grammar, whose
// message then gets a prefix naming the face that read it.
TEST(NoncovalentEdn, Faces) {
  auto k = FromEdn<NoncovalentBondDsl>::from_edn(Edn::keyword(std::string_view("hbd")));
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message(), "type mismatch at <root>: expected string, got keyword");
  auto s = FromEdn<NoncovalentBondDsl>::from_edn(Edn::string(std::string_view("hbd")));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "noncovalent: expected noncovalent-bond kind");
  auto u = FromEdn<NoncovalentBondUpdateDsl>::from_edn(Edn::string(std::string_view("ybd")));
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), "noncovalent-bond-update: trailing input: \"ybd\"");
  auto v = parse_noncovalent_bond("Ion#I");
  ASSERT_TRUE(v);
  EXPECT_EQ(edn_text(ToEdn<NoncovalentBondDsl>::to_edn(*v)), "\"Ion#I\"");
}

TEST(NoncovalentEdn, ConstraintMap) {
  const Cases cases = {
      {"{:intramolecular true}", "ok {:intramolecular true}"},
      {"{:intramolecular :undetermined}", "ok {:intramolecular :undetermined}"},
      {"{:intramolecular true :x 1}", "noncovalent-bond-constraint must have exactly one key, got 2"},
      {"{:foo true}", "unknown field 'foo' at noncovalent-bond-constraint"},
      {"[1]", "type mismatch at <root>: expected {:intramolecular \u2026}, got vector"},
      {"{\"i\" true}", "type mismatch at noncovalent-bond-constraint: expected keyword key, got string"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tree(in), out) << in;
  EdnStreamDeserializer s("{:intramolecular false}");
  auto r = read_entity_constraint_dsl<NoncovalentBondFamily>(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(edn_text(ToEdn<NoncovalentBondConstraintDsl>::to_edn(*r)), "{:intramolecular false}");
  // The tree reader counts the keys, but the stream reader reports where the second one starts:
  // the brace, the 15-byte key, a space, "false" and another space put :x at byte 23.
  EdnStreamDeserializer t("{:intramolecular false :x 1}");
  auto e = read_entity_constraint_dsl<NoncovalentBondFamily>(t);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "noncovalent-bond-constraint must have exactly one key (another key at byte 23)");
}

}  // namespace
