// Bond and dative-bond strings: reading, writing, updates, EDN faces,
// raising and lowering, and the constraint maps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity_string_test_util.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/bond.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::Edn;
using vesk::edn::EdnStreamDeserializer;
using vesk::edn::FromEdn;
using vesk::edn::read_string;
using vesk::edn::ToEdn;
using vesk::ir::BondConstraintFamily;
using vesk::ir::BondDefaults;
using vesk::ir::BondForm;
using vesk::ir::BooleanForm;
using vesk::ir::CisTransStereoForm;
using vesk::ir::NumForm;
using vesk::ir::UnpairedCountDefault;

using Cases = std::vector<std::pair<std::string, std::string>>;

using entity_string_test::constraint_stream;
using entity_string_test::constraint_tree;
using entity_string_test::edn_text;
using entity_string_test::value_from_edn;

// "ok <text> <edn face>" or the error message.
std::string bond(std::string_view text) { return entity_string_test::value_and_face<BondFamily>(text); }
// The value helpers report the rewritten text and its EDN face; the update helpers below report
// the text alone.
std::string dative(std::string_view text) { return entity_string_test::value_and_face<DativeBondFamily>(text); }
std::string bond_update(std::string_view text) { return entity_string_test::update<BondFamily>(text); }
std::string dative_update(std::string_view text) { return entity_string_test::update<DativeBondFamily>(text); }

TEST(BondString, Values) {
  // The rows fix several reading rules. Spaces are dropped and predicates are written in a set
  // order, so #R(6)#R becomes #R#R(6). Ring predicates clash only when their scopes match. An
  // undetermined charge does not count as a first mention, so #c*#c2 gives +2. In 1#a#a#x the
  // unknown predicate is reported, not the repeated one.
  const Cases cases = {
      {"1", "ok 1 :single"},
      {" 1 ", "ok 1 :single"},
      {"2", "ok 2 :double"},
      {"3", "ok 3 :triple"},
      {"4", "ok 4 :quadruple"},
      {"5", "ok 5 \"5\""},
      {"*", "ok * \"*\""},
      {"1#a", "ok 1#a :aromatic"},
      {"1 #a", "ok 1#a :aromatic"},
      {"2#a", "ok 2#a \"2#a\""},
      {"1#a!", "ok 1#a! \"1#a!\""},
      {"1#c0", "ok 1#c0 \"1#c0\""},
      {"1#a*", "ok 1 \"1\""},
      {"2 #c+ #a #R", "ok 2#c+#a#R \"2#c+#a#R\""},
      {"1#R#R(6)", "ok 1#R#R(6) \"1#R#R(6)\""},
      {"1#R(6)#R", "ok 1#R#R(6) \"1#R#R(6)\""},
      {"1#c*#c2", "ok 1#c+2 \"1#c+2\""},
      {"1#u2#s3", "ok 1#u2#s3 \"1#u2#s3\""},
      {"1#C!", "ok 1#C! \"1#C!\""},
      {"#a", "syntax error"},
      {"", "syntax error"},
      {"1 x", "syntax error"},
      {"1 xy", "trailing input: \"xy\""},
      {"1#x", "unknown bond predicate: #x"},
      {"1#a#a!", "duplicate bond predicate: #a"},
      {"1#u2#u3", "duplicate bond predicate: #u"},
      {"1#R2#R3", "duplicate bond predicate: #R"},
      {"1#R(6)#R(6)+", "duplicate bond predicate: #R"},
      {"1#C!#C!", "duplicate bond predicate: #C"},
      {"1#a#a#x", "unknown bond predicate: #x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(bond(in), out) << in;
}

// Reading 1#a* stores one undetermined entry, so the value differs from plain 1 although both are
// written as 1. A text round trip therefore loses the entry, and equality of texts does not imply
// equality of values.
TEST(BondString, UndeterminedEntryIsKeptButNotWritten) {
  auto a = parse_bond("1#a*");
  auto b = parse_bond("1");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->form.constraints.len(), 1u);
  EXPECT_EQ(a->form.constraints.aromatic(), BooleanForm::undetermined());
}

TEST(BondString, Updates) {
  // Each part of an update is optional, so an empty string is valid here but a syntax error for a
  // value. A star is kept and written back, because it is a change in its own right; for the same
  // reason #c*#c2 is a duplicate here while a value accepts it.
  const Cases cases = {
      {"", "ok "},
      {"  ", "ok "},
      {"*", "ok *"},
      {"2", "ok 2"},
      {"#a*#R(5)*", "ok #a*#R(5)*"},
      {"#R*", "ok #R*"},
      {"#C*", "ok #C*"},
      {"#u0", "ok #u0"},
      {"#u", "ok #u"},
      {"#u*#s*", "ok #u*#s*"},
      {"#c*", "ok #c*"},
      {"#c-", "ok #c-"},
      {"2#c+#a!", "ok 2#c+#a!"},
      {"#c*#c2", "duplicate bond predicate: #c"},
      {"#a*#a", "duplicate bond predicate: #a"},
      {"#s*#s", "duplicate bond predicate: #s"},
      {"#x", "unknown bond predicate: #x"},
      {"1 x", "syntax error"},
      {"1 xy", "trailing input: \"xy\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(bond_update(in), out) << in;
}

TEST(DativeBondString, ValuesAndUpdates) {
  // Dative bonds take #a and #R but not #c. They have no aromatic keyword, so 1#a is written as a
  // string where a bond would give :aromatic.
  const Cases values = {
      {"1", "ok 1 :single"},
      {"4", "ok 4 :quadruple"},
      {"1#a!", "ok 1#a! \"1#a!\""},
      {"1#a", "ok 1#a \"1#a\""},
      {"2#R(5)#a", "ok 2#a#R(5) \"2#a#R(5)\""},
      {"1#c+", "unknown dative-bond predicate: #c"},
      {"1#a#a", "duplicate dative-bond predicate: #a"},
      {"1 xy", "trailing input: \"xy\""},
      {"", "syntax error"},
  };
  for (const auto& [in, out] : values) EXPECT_EQ(dative(in), out) << in;
  // As with bonds, the order may be missing and starred predicates survive writing.
  const Cases updates = {
      {"", "ok "},
      {"#a*", "ok #a*"},
      {"*#R(6)*", "ok *#R(6)*"},
      {"#R#R", "duplicate dative-bond predicate: #R"},
  };
  for (const auto& [in, out] : updates) EXPECT_EQ(dative_update(in), out) << in;
}

TEST(BondEdn, ValueFaces) {
  // Keywords are matched by name without their namespace, so :x/aromatic reads as :aromatic.
  // Strings go through the string reader, whose errors gain the prefix "bond: ". The integer 1 is
  // refused even though the string "1" is a valid bond.
  const Cases bonds = {
      {":single", "ok 1"},
      {":double", "ok 2"},
      {":triple", "ok 3"},
      {":quadruple", "ok 4"},
      {":aromatic", "ok 1#a"},
      {":x/aromatic", "ok 1#a"},
      {"\"2#c-\"", "ok 2#c-"},
      {"\"1#x\"", "bond: unknown bond predicate: #x"},
      {":quintuple", "unknown bond keyword :quintuple"},
      {"1", "type mismatch at <root>: expected string or bond-keyword, got int"},
  };
  for (const auto& [in, out] : bonds) EXPECT_EQ(value_from_edn<BondFamily>(in), out) << in;
  // Two labels are in play: keyword and prefix messages say "dative", while the predicate message
  // inside them says "dative-bond".
  const Cases datives = {
      {":single", "ok 1"},
      {":quadruple", "ok 4"},
      {":aromatic", "unknown dative keyword :aromatic"},
      {"1", "type mismatch at <root>: expected string or dative-keyword, got int"},
      {"\"1#q\"", "dative: unknown dative-bond predicate: #q"},
  };
  for (const auto& [in, out] : datives) EXPECT_EQ(value_from_edn<DativeBondFamily>(in), out) << in;
}

TEST(BondEdn, UpdateFaces) {
  // The inner quotes are part of the EDN text, so read_string yields a string value and not a
  // symbol or tag.
  auto v = read_string("\"#c*#c2\"");
  ASSERT_TRUE(v);
  auto r = FromEdn<BondUpdateDsl>::from_edn(*v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "bond-update: duplicate bond predicate: #c");
  // Keywords are shorthand for whole values. An update reader accepts strings alone, so even
  // :single, valid as a dative bond, is a type mismatch.
  auto k = FromEdn<DativeBondUpdateDsl>::from_edn(Edn::keyword(std::string_view("single")));
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message(), "type mismatch at <root>: expected string, got keyword");
  auto u = parse_bond_update("#a*#R(5)*");
  ASSERT_TRUE(u);
  EXPECT_EQ(edn_text(ToEdn<BondUpdateDsl>::to_edn(*u)), "\"#a*#R(5)*\"");
}

TEST(BondEdn, ConstraintTreeReader) {
  // A bond map with no key or with two is reported as a shape mismatch at the root, while a key of
  // the wrong type or an unknown name is reported at bond-constraint. The string "!" is accepted
  // for false and written back as false.
  const Cases bonds = {
      {"{:aromatic true}", "ok {:aromatic true}"},
      {"{:aromatic :undetermined}", "ok {:aromatic :undetermined}"},
      {"{:aromatic \"!\"}", "ok {:aromatic false}"},
      {"{:ring-membership {:count 2 :size 6}}", "ok {:ring-membership {:count 2 :size 6}}"},
      {"{:aromatic true :ring-membership {:count 1}}",
       "type mismatch at <root>: expected {:aromatic \u2026} / {:ring-membership \u2026} / {:cis-trans-stereo \u2026}, got map"},
      {"{}",
       "type mismatch at <root>: expected {:aromatic \u2026} / {:ring-membership \u2026} / {:cis-trans-stereo \u2026}, got map"},
      {"5",
       "type mismatch at <root>: expected {:aromatic \u2026} / {:ring-membership \u2026} / {:cis-trans-stereo \u2026}, got int"},
      {"{\"aromatic\" true}", "type mismatch at bond-constraint: expected keyword key, got string"},
      {"{:foo true}", "unknown field 'foo' at bond-constraint"},
  };
  for (const auto& [in, out] : bonds) EXPECT_EQ(constraint_tree<BondFamily>(in), out) << in;
  // Two keys give a different message here than for bonds: the dative reader states how many keys
  // it got. A cis/trans key is unknown to this family.
  const Cases datives = {
      {"{:aromatic false}", "ok {:aromatic false}"},
      {"{:aromatic true :ring-membership {:count 1}}", "dative-bond-constraint must have exactly one key, got 2"},
      {"{\"aromatic\" true}", "type mismatch at dative-bond-constraint: expected keyword key, got string"},
      {"{:cis-trans-stereo :undetermined}", "unknown field 'cis-trans-stereo' at dative-bond-constraint"},
      {"[1]", "type mismatch at <root>: expected {:aromatic \u2026} / {:ring-membership \u2026}, got vector"},
  };
  for (const auto& [in, out] : datives) EXPECT_EQ(constraint_tree<DativeBondFamily>(in), out) << in;
}

TEST(BondEdn, ConstraintStreamReader) {
  // The stream reader words its errors differently from the tree reader: it names bond-constraint
  // instead of the root, calls 5 a number instead of an int, and reports a list as a token.
  const std::string expected = "{:aromatic \u2026} / {:ring-membership \u2026} / {:cis-trans-stereo \u2026}";
  // For two keys it gives the byte where the second one starts. In {:aromatic true
  // :ring-membership ...} the brace is byte 0, :aromatic fills 1 to 9, true fills 11 to 14, and
  // the next key begins at 16.
  const Cases bonds = {
      {"{:aromatic true}", "ok {:aromatic true}"},
      {" {:ring-membership {:count 2}}", "ok {:ring-membership {:count 2}}"},
      {"5", "type mismatch at bond-constraint: expected " + expected + ", got number"},
      {"\"x\"", "type mismatch at bond-constraint: expected " + expected + ", got string"},
      {"[1]", "type mismatch at bond-constraint: expected " + expected + ", got vector"},
      {"(1)", "type mismatch at bond-constraint: expected " + expected + ", got token"},
      {":a", "type mismatch at bond-constraint: expected " + expected + ", got keyword"},
      {"", "unexpected end of input at byte 0"},
      {"{:aromatic true :ring-membership {:count 1}}",
       "bond-constraint must have exactly one key (another key at byte 16)"},
      {"{:foo true}", "unknown field 'foo' at bond-constraint"},
  };
  for (const auto& [in, out] : bonds) EXPECT_EQ(constraint_stream<BondFamily>(in), out) << in;
  EXPECT_EQ(constraint_stream<DativeBondFamily>("{:cis-trans-stereo :undetermined}"),
            "unknown field 'cis-trans-stereo' at dative-bond-constraint");
  EXPECT_EQ(constraint_stream<DativeBondFamily>("{:ring-membership {:count 1 :size 5}}"),
            "ok {:ring-membership {:count 1 :size 5}}");
}

// Defaults with no open flag, so raising fills in charge, multiplicity and cis/trans; the caller
// chooses how the unpaired count is treated.
BondDefaults closed(UnpairedCountDefault spin) {
  BondDefaults d;
  d.charge_open = d.unpaired_multiplicity_open = d.cis_trans_stereo_open = false;
  d.unpaired_count = spin;
  return d;
}

TEST(BondDefaults, RaiseAndLower) {
  const auto d = closed(UnpairedCountDefault::Zero);
  auto b = parse_bond("1");
  ASSERT_TRUE(b);
  BondForm raised = b->form;
  raise_bond(raised, d);
  // Raising adds charge 0, count 0, multiplicity 1 (written as a bare #s) and the not-stereo mark.
  // It adds no aromatic or ring entry, as those have no default in this record.
  EXPECT_EQ(fmt_bond(raised), "1#c0#u0#s#C!");
  EXPECT_EQ(raised.unpaired_electrons.multiplicity, NumForm::lit(1));
  const auto lowered = BondDsl::from_ir(raised, d);
  EXPECT_EQ(lowered, *b);
  EXPECT_EQ(edn_text(ToEdn<BondDsl>::to_edn(lowered)), ":single");
  // Open defaults change nothing either way.
  BondForm same = raised;
  raise_bond(same, BondDefaults{});
  lower_bond(same, BondDefaults{});
  EXPECT_EQ(same, raised);
}

TEST(BondDefaults, LoweringKeepsOtherCisTransValues) {
  auto d = closed(UnpairedCountDefault::Open);
  // Lowering removes the cis/trans entry only when it equals the default, not-stereo.
  // Undetermined, a configuration and a set each say something else and must survive.
  for (const char* text : {"1#C*", "1#C1", "1#C{0,1}"}) {
    auto b = parse_bond(text);
    ASSERT_TRUE(b) << text;
    BondForm f = b->form;
    lower_bond(f, d);
    EXPECT_EQ(f, b->form) << text;
  }
  // With the flag open there is no default to restore on raising, so even #C! has to be kept;
  // dropping it would lose information.
  d.cis_trans_stereo_open = true;
  auto b = parse_bond("1#C!");
  ASSERT_TRUE(b);
  BondForm f = b->form;
  lower_bond(f, d);
  EXPECT_EQ(f, b->form);
  // An undetermined cis/trans entry is replaced on raising.
  auto u = parse_bond("1#C*");
  ASSERT_TRUE(u);
  BondForm r = u->form;
  raise_bond(r, closed(UnpairedCountDefault::Open));
  EXPECT_EQ(*r.constraints.cis_trans_stereo(), CisTransStereoForm::not_stereo());
}

}  // namespace
