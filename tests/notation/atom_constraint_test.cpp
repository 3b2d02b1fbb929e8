// Atom constraints in EDN: tree and stream readers, the writer, and their
// agreement with each other and with the atom-string text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/edn/all.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/atom_constraint.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::Edn;
using vesk::edn::EdnStreamDeserializer;
using vesk::edn::FromEdn;
using vesk::edn::read_string;
using vesk::edn::ToEdn;
using vesk::ir::AromaticValenceForm;
using vesk::ir::AtomConstraintFamily;
using vesk::ir::NumForm;
using vesk::ir::RingMembershipForm;
using vesk::ir::RingScope;

// Follows the tree path: text to EDN value to constraint to atom-string text. A constraint with an
// undetermined value writes nothing, so its result is a bare "ok ". The "bad edn" result keeps a
// malformed test text apart from a refusal by the constraint reader.
std::string tree(const std::string& text) {
  auto v = read_string(text);
  if (!v) return "bad edn";
  auto r = FromEdn<AtomConstraintDsl>::from_edn(*v);
  if (!r) return r.error().message();
  std::string out;
  fmt_constraint(out, r->form);
  return "ok " + out;
}

// Reads the constraint straight from tokens, with no EDN value in between, and reports in the same
// format as tree() so that the two results can be compared.
std::string stream(const std::string& text) {
  EdnStreamDeserializer s(text);
  auto r = read_atom_constraint_dsl(s);
  if (!r) return r.error().message();
  std::string out;
  fmt_constraint(out, r->form);
  return "ok " + out;
}

TEST(AtomConstraintEdn, TreeReader) {
  // For ring membership the count is required and the size optional; without a size the result is
  // a plain "#R", and a count of 1 is not spelled out. The size has to fit an unsigned byte, so
  // 255 passes while 300 and -1 are refused. It must also be an integer, whereas a valence may be
  // given as the string "4".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{:valence 4}", "ok #v4"},
      {"{:valence \"4\"}", "ok #v4"},
      {"{:valence :undetermined}", "ok "},
      {"{:valence 4 :degree 2}", "atom-constraint must have exactly one key, got 2"},
      {"{}", "atom-constraint must have exactly one key, got 0"},
      {"{:valency 4}", "unknown field 'valency' at atom-constraint"},
      {"{:aromatic-valence :not-aromatic}", "ok #a!"},
      {"{:aromatic-valence {:aromatic 2}}", "ok #a2"},
      {"{:aromatic-valence {:aromatic :undetermined}}", "ok #a+"},
      {"{:multicenter-valence :not-multicenter}", "ok #m!"},
      {"{:ring-membership {:size 6}}", "ring-membership missing :count"},
      {"{:ring-membership {:count 2 :size 6}}", "ok #R(6)2"},
      {"{:ring-membership {:count 1}}", "ok #R"},
      {"{:ring-membership {:count 1 :size 255}}", "ok #R(255)"},
      {"{:ring-membership {:count 1 :size 300}}", "value '300' out of range for u8 at ring-membershipsize"},
      {"{:ring-membership {:count 1 :size -1}}", "value '-1' out of range for u8 at ring-membershipsize"},
      {"{:ring-membership {:count 1 :size \"6\"}}", "type mismatch at ring-membershipsize: expected int, got string"},
      {"{:tetrahedral-stereo :not-stereo}", "ok #T!"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tree(in), out) << in;
  // These look for a fragment of the message, so the rest of the wording may change. ":aromatic"
  // needs a value, which makes the bare keyword an error, and a second key beside it makes the
  // whole map unacceptable.
  EXPECT_NE(tree("{\"valence\" 4}").find("keyword key"), std::string::npos);
  EXPECT_NE(tree("{:aromatic-valence :aromatic}").find("got keyword"), std::string::npos);
  EXPECT_NE(tree("{:aromatic-valence {:aromatic 1 :x 2}}").find("got map"), std::string::npos);
}

TEST(AtomConstraintEdn, StreamReader) {
  // Positions count from the opening brace as byte 0: in "{:valence 4 :degree 2}" the first key
  // fills bytes 1 to 8 and the 4 is byte 10, so ":degree" starts at byte 12. A repeated ":count"
  // is no error for this reader; the later value wins and gives "#R2".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{:valence 4}", "ok #v4"},
      {"{:valence 4 :degree 2}", "atom-constraint must have exactly one key (another key at byte 12)"},
      {"{:valency 4}", "unknown field 'valency' at atom-constraint (the key starts at byte 1)"},
      {"{:ring-membership {:size 6}}", "ring-membership missing :count"},
      {"{:ring-membership {:count 1 :count 2}}", "ok #R2"},
      {"{:ring-membership {:count 1 :size 300}}", "value '300' out of range for u8 at ring-membershipsize"},
      {"{:aromatic-valence :aromatic}", "unknown aromatic-valence keyword :aromatic"},
      {"{:multicenter-valence {:multicenter 3}}", "ok #m3"},
      {"{:aromatic-valence {:aromatic 1 :x 2}}", "aromatic-valence must have exactly one key (another key at byte 32)"},
      {"{:tetrahedral-stereo :not-stereo}", "ok #T!"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stream(in), out) << in;
}

// Where the two readers part ways: the tree reader sees a value, the stream
// reader sees tokens (and keeps a keyword's namespace in the key).
TEST(AtomConstraintEdn, ReadersCompared) {
  struct Case {
    const char* text;
    const char* tree;
    const char* stream;
  };
  // The tree reader calls 3 an "int" and true a "bool", where the stream reader reports "number"
  // and "token". For "{:ns/valence 4}" the tree reader matches on "valence" and succeeds, while
  // the stream reader looks up "ns/valence" and fails. Rows with equal columns pin inputs on which
  // both must agree.
  const Case cases[] = {
      {"4", "type mismatch at <root>: expected atom-constraint single-key map, got int",
       "unexpected token '4' at byte 0"},
      {"{}", "atom-constraint must have exactly one key, got 0", "unexpected token '}' at byte 1"},
      {"{:ring-membership 4}", "type mismatch at ring-membership: expected map, got int",
       "unexpected token '4' at byte 18"},
      {"{:ring-membership {\"count\" 1}}", "type mismatch at ring-membership: expected keyword, got string",
       "unexpected token '\"' at byte 19"},
      {"{:ring-membership {:count 1 :x 2}}", "unknown field 'x' at ring-membership",
       "unknown field 'x' at ring-membership"},
      {"{:ring-membership {:count :undetermined :size 5}}", "ok ", "ok "},
      {"{:aromatic-valence {:x 1}}", "unknown field 'x' at aromatic-valence",
       "unknown field 'x' at aromatic-valence (the key starts at byte 20)"},
      {"{:aromatic-valence \"x\"}",
       "type mismatch at <root>: expected :undetermined / :not-aromatic / {:aromatic <value>}, got string",
       "type mismatch at aromatic-valence: expected :undetermined / :not-aromatic / {:aromatic <value>}, got string"},
      {"{:aromatic-valence 3}",
       "type mismatch at <root>: expected :undetermined / :not-aromatic / {:aromatic <value>}, got int",
       "type mismatch at aromatic-valence: expected :undetermined / :not-aromatic / {:aromatic <value>}, got number"},
      {"{:aromatic-valence true}",
       "type mismatch at <root>: expected :undetermined / :not-aromatic / {:aromatic <value>}, got bool",
       "type mismatch at aromatic-valence: expected :undetermined / :not-aromatic / {:aromatic <value>}, got token"},
      {"{:aromatic-valence {\"a\" 1}}", "type mismatch at <root>: expected keyword key, got string",
       "unexpected token '\"' at byte 20"},
      {"{:aromatic-valence :foo}",
       "type mismatch at <root>: expected :undetermined / :not-aromatic / {:aromatic <value>}, got keyword",
       "unknown aromatic-valence keyword :foo"},
      {"{:multicenter-valence :foo}",
       "type mismatch at <root>: expected :undetermined / :not-multicenter / {:multicenter <value>}, got keyword",
       "unknown multicenter-valence keyword :foo"},
      {"{:aromatic-valence :undetermined}", "ok ", "ok "},
      {"{:ns/valence 4}", "ok #v4", "unknown field 'ns/valence' at atom-constraint (the key starts at byte 1)"},
      {"{:tetrahedral-stereo :foo}",
       "type mismatch at <root>: expected :undetermined / :not-stereo / {:stereo <coset>}, got keyword",
       "unknown stereo-configuration keyword :foo"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(tree(k.text), k.tree) << k.text;
    EXPECT_EQ(stream(k.text), k.stream) << k.text;
  }
}

TEST(AtomConstraintEdn, Writer) {
  using F = AtomConstraintFamily;
  // The results are compared as EDN values, not as text, which keeps spacing out of the test.
  auto w = [](vesk::ir::AtomConstraintForm f) {
    return ToEdn<AtomConstraintDsl>::to_edn(AtomConstraintDsl{std::move(f)});
  };
  // RingScope::all() is written by leaving ":size" out, the same shape that the readers turn into
  // the unsized "#R".
  EXPECT_EQ(w(F::RingMembership{RingMembershipForm{RingScope::all(), NumForm::lit(1)}}),
            *read_string("{:ring-membership {:count 1}}"));
  EXPECT_EQ(w(F::RingMembership{RingMembershipForm{RingScope::size(6), NumForm::lit(2)}}),
            *read_string("{:ring-membership {:count 2 :size 6}}"));
  // Present with an unknown count needs the map: a bare ":undetermined" would read back as an
  // undetermined constraint and not as "#a+".
  EXPECT_EQ(w(F::AromaticValence{AromaticValenceForm::present(NumForm::undetermined())}),
            *read_string("{:aromatic-valence {:aromatic :undetermined}}"));
  EXPECT_EQ(w(F::Valence{NumForm::lit(4)}), *read_string("{:valence 4}"));
}

// Every constraint an atom string can hold survives EDN both ways, and the
// two readers agree.
TEST(AtomConstraintEdn, RoundTripThroughBothReaders) {
  // The string mixes literals, a set, present and absent marks, and starred entries such as "#X*".
  // "#R", "#R(6)" and "#R(5)" can stand together because each has its own ring scope.
  auto atom = parse_atom("C#v4#d0#t1#a+#m!#T!#D3#X*#V{4,5}#x2#y3#H1#R#R(6)2#R(5)*");
  ASSERT_TRUE(atom);
  for (const auto& e : atom->form.constraints) {
    const Edn v = ToEdn<AtomConstraintDsl>::to_edn(AtomConstraintDsl{e});
    auto back = FromEdn<AtomConstraintDsl>::from_edn(v);
    ASSERT_TRUE(back);
    // Forms are compared, not atom text, because a starred entry writes as nothing and its loss
    // would go unseen.
    EXPECT_EQ(back->form, e);
    auto text = vesk::edn::to_text(v);
    ASSERT_TRUE(text);
    // The stream reader gets the text of the same EDN value, so both readers answer for one
    // written constraint.
    EdnStreamDeserializer s(*text);
    auto streamed = read_atom_constraint_dsl(s);
    ASSERT_TRUE(streamed) << *text;
    EXPECT_EQ(streamed->form, e) << *text;
  }
}

}  // namespace
