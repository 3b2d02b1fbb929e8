// The numeric grammar: reading, writing, the round trip, nesting bounds and
// the EDN face NumDsl (tree and stream readers, writer).

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "vesk/base/debug.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/num.hpp"

namespace {

using namespace vesk::notation;
using vesk::ir::ArithExpr;
using vesk::ir::NumForm;
using vesk::ir::PredExpr;
using vesk::ir::RelOp;

// The written form of what `text` reads as, or "error: " and the message.
std::string reread(std::string_view text) {
  auto f = parse_num(text);
  // The "error: " prefix keeps failures apart from written forms, and the table test below relies
  // on it to skip rows that have no form to read again.
  if (!f) return "error: " + f.error().message();
  return fmt_num(*f);
}

// Trailing space is accepted after a literal ("5 ") but not after an expression ("?x "), and
// leading space is refused. Plain literals are normalized, so "007" gives 7, while set elements
// must already be in plain form, so "{007}" fails. The smallest 64-bit value reads alone but not
// as a term of a sum.
TEST(NumGrammar, ReadsAndWritesTable) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"5 ", "5"},
      {" 5", "error: syntax error"},
      {"?x ", "error: syntax error"},
      {"*", "*"},
      {"*5", "error: syntax error"},
      {"(3..)", "(3..)"},
      {"( 3 .. )", "(3..)"},
      {"(..3)", "(..3)"},
      {"(..-3)", "(..-3)"},
      {"(3..5)", "error: syntax error"},
      {"(3)", "3"},
      {"{3, 1 ,1}", "{1,3}"},
      {"{}", "error: syntax error"},
      {"{1,}", "error: syntax error"},
      {"{007}", "error: syntax error"},
      {"{-0}", "error: syntax error"},
      {"007", "7"},
      {"-0", "0"},
      {"-3", "-3"},
      {"--3", "--3"},
      {"- 3", "error: syntax error"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "error: syntax error"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1 + -9223372036854775808", "error: syntax error"},
      {"100000000000000000000", "error: syntax error"},
      {"?x >= 3", "?x >= 3"},
      {"?x < 1 < 2", "error: syntax error"},
      {"?x | 1", "error: syntax error"},
      {"!?x == 1", "!?x == 1"},
      {"!5", "error: syntax error"},
      {"?a * ?b / ?c * ?d", "?a * ?b / ?c * ?d"},
      {"?a / (?b / ?c)", "?a / (?b / ?c)"},
      {"(?a + 1) * 2", "(?a + 1) * 2"},
      {"?a * 2 + 1", "?a * 2 + 1"},
      {"?a - ?b + -3", "?a - ?b - 3"},
      {"-(?a + 1)", "-(?a + 1)"},
      {"(?a > 1 | ?b > 1) & ?c > 1", "(?a > 1 | ?b > 1) & ?c > 1"},
      {"?a > 1 & ?b > 1 | ?c > 1", "?a > 1 & ?b > 1 | ?c > 1"},
      {"!(?a > 1 & ?b < 2)", "!(?a > 1 & ?b < 2)"},
      {"?n :: {3,1}", "?n :: {1,3}"},
      {"?n !: {2}", "?n !: {2}"},
      {"?n+1::{2}", "?n + 1 :: {2}"},
      {"?x_1 % 2 == 0", "?x_1 % 2 == 0"},
      {"?1x", "error: syntax error"},
      {"?_x", "error: syntax error"},
      {"1,2", "error: syntax error"},
      {"5 #", "error: syntax error"},
      // A negated zero is written as the literal it reads back as.
      {"++-0", "0"},
      {"-(0)", "0"},
      {"(-0)", "0"},
      {"1 + -0", "1 - 0"},
      {"--0", "--0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reread(c.text), c.written) << c.text;
    if (!std::string_view(c.written).starts_with("error")) {
      // Written text must be a fixed point: "{3, 1 ,1}" is written as "{1,3}", which must then
      // read and write as "{1,3}" again.
      EXPECT_EQ(reread(c.written), c.written) << c.text;
    }
  }
}

// Compares the built forms directly, because text hides structure: "(3)" is written as "3" but
// builds an arithmetic expression, where a bare number builds a literal form.
TEST(NumGrammar, BuildsExactlyWhatIsWritten) {
  EXPECT_EQ(*parse_num("5 "), NumForm::lit(5));
  EXPECT_EQ(*parse_num("-9223372036854775808"), NumForm::lit(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(*parse_num("( 3 .. )"), NumForm::range_from(3));
  EXPECT_EQ(*parse_num("(3)"), NumForm::arith_expr(ArithExpr::lit(3)));
  EXPECT_EQ(*parse_num("--3"), NumForm::arith_expr(ArithExpr::neg(ArithExpr::neg(ArithExpr::lit(3)))));
  // a * b / c * d: a product of (a * b) / c and d.
  auto v = [](const char* n) { return ArithExpr::var(n); };
  EXPECT_EQ(
      *parse_num("?a * ?b / ?c * ?d"),
      NumForm::arith_expr(ArithExpr::product({ArithExpr::div(ArithExpr::product({v("a"), v("b")}), v("c")), v("d")})));
  // Constants are not folded: the sum stays a sum of two terms and does not become 7.
  EXPECT_EQ(*parse_num("3 + 4"), NumForm::arith_expr(ArithExpr::sum({ArithExpr::lit(3), ArithExpr::lit(4)})));
  // The negation covers the whole relation, not just ?x.
  EXPECT_EQ(*parse_num("!?x == 1"),
            NumForm::pred_expr(PredExpr::not_(PredExpr::rel(v("x"), RelOp::Eq, ArithExpr::lit(1)))));
}

// Unlike parse_num, which rejects "5 #", num leaves the terminator for its caller. The space
// before "#" is consumed, so the rest starts exactly at "#u".
TEST(NumGrammar, NumStopsAtATerminatorOnly) {
  Cursor c("2 #u");
  auto f = num(c);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, NumForm::lit(2));
  EXPECT_EQ(c.rest(), "#u");
  Cursor e("2 + 1#x");
  auto g = num(e);
  ASSERT_TRUE(g);
  EXPECT_EQ(fmt_num(*g), "2 + 1");
  EXPECT_EQ(e.rest(), "#x");
}

// Deep nesting fails softly instead of exhausting the stack; sign runs and
// division chains are loops, bounded by the tree height limit.
TEST(NumGrammar, DeepInputFailsWithSyntax) {
  const std::size_t n = 200'000;
  // Covers closed and unclosed parentheses as well as runs of "!" and "-", the latter before both
  // a number and a variable, so that no prefix form escapes the bound.
  for (const std::string& text : {std::string(n, '(') + "1" + std::string(n, ')'), std::string(n, '!') + "?x > 1",
                                  std::string(n, '-') + "1", std::string(n, '(') + "?x", std::string(n, '-') + "?x"}) {
    auto f = parse_num(text);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "syntax error");
  }
  std::string chain = "1";
  for (int i = 0; i < 20'000; ++i) chain += " / 2";
  EXPECT_EQ(reread(chain), "error: syntax error");
  // Within the bounds, nesting reads.
  EXPECT_EQ(reread(std::string(200, '(') + "?x" + std::string(200, ')')), "?x");
  EXPECT_EQ(reread(std::string(200, '!') + "?x > 1"), std::string(200, '!') + "?x > 1");
}

// The deepest trees that can be built are written, compared and ordered
// without recursion.
TEST(NumGrammar, WritesAndComparesTheDeepestTrees) {
  const auto depth = vesk::ir::max_expr_depth;
  ArithExpr negs = ArithExpr::var("x");
  // The variable is already one level, so depth - 1 negations reach the limit exactly. One more
  // would exceed it.
  for (std::uint32_t i = 1; i < depth; ++i) negs = ArithExpr::neg(std::move(negs));
  const std::string written = fmt_num(NumForm::arith_expr(negs));
  EXPECT_EQ(written, std::string(depth - 1, '-') + "?x");
  ArithExpr divs = ArithExpr::var("x");
  for (std::uint32_t i = 1; i < depth; ++i) divs = ArithExpr::div(std::move(divs), ArithExpr::lit(2));
  const NumForm a = NumForm::arith_expr(divs);
  const NumForm b = NumForm::arith_expr(divs);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  // "?x" takes 2 characters and each " / 2" takes 4. At depth 3 that is "?x / 2 / 2", or 2 + 2 * 4
  // = 10.
  EXPECT_EQ(fmt_num(a).size(), 2 + (depth - 1) * 4);
  PredExpr nots = PredExpr::rel(ArithExpr::var("x"), RelOp::Gt, ArithExpr::lit(1));
  // Starts at 2 because a relation over leaves is already two levels high, leaving room for depth
  // - 2 negations.
  for (std::uint32_t i = 2; i < depth; ++i) nots = PredExpr::not_(std::move(nots));
  EXPECT_EQ(fmt_num(NumForm::pred_expr(nots)), std::string(depth - 2, '!') + "?x > 1");
  ArithExpr sums = ArithExpr::var("x");
  // Each pass adds two levels, a sum and a product around it, hence half the depth. At depth 10,
  // four passes give 1 + 4 * 2 = 9 levels. Two passes are written "((?x + 1) * 2 + 1) * 2", so the
  // opening parentheses pile up at the front.
  for (std::uint32_t i = 1; i < depth / 2; ++i) {
    // Built by moves: an initializer list would copy the tree each time.
    std::vector<ArithExpr> terms;
    terms.push_back(std::move(sums));
    terms.push_back(ArithExpr::lit(1));
    std::vector<ArithExpr> factors;
    factors.push_back(ArithExpr::sum(std::move(terms)));
    factors.push_back(ArithExpr::lit(2));
    sums = ArithExpr::product(std::move(factors));
  }
  const std::string nested = fmt_num(NumForm::arith_expr(sums));
  EXPECT_EQ(nested.substr(0, 3), "(((");
  EXPECT_TRUE(nested.ends_with(" + 1) * 2"));
}

// fmt(parse(fmt(parse(s)))) == fmt(parse(s)), and the reread form is
// equivalent, over random texts from a small generator.
TEST(NumGrammar, RoundTripProperty) {
  // The fixed seed gives the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const char* atoms[] = {"1", "0", "12", "?a", "?b", "(?a + 2)", "-3", "--?c"};
  const char* arith_ops[] = {" + ", " - ", " * ", " / ", " % ", "+", "-", "*"};
  const char* rel_ops[] = {" <= ", " >= ", " == ", " != ", " < ", " > ", " :: {1,2}", " !: {-1}"};
  const char* logic_ops[] = {" & ", " | "};
  auto pick = [&](auto& arr) { return arr[rng() % std::size(arr)]; };
  auto arith = [&]() {
    std::string s = pick(atoms);
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) s += std::string(pick(arith_ops)) + pick(atoms);
    if (rng() % 4 == 0) s = "(" + s + ")";
    return s;
  };
  int read = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    if (rng() % 3 == 0) {
      s = arith();
    } else {
      for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
        std::string r = arith();
        std::string op = pick(rel_ops);
        r += op;
        // The two set operators already carry their right side, as in " :: {1,2}", and are
        // recognized by the colon. The others still need an operand.
        if (op.find(':') == std::string::npos) r += arith();
        if (rng() % 3 == 0) r = "!" + r;
        if (rng() % 4 == 0) r = "(" + r + ")";
        if (!s.empty()) s += pick(logic_ops);
        s += r;
      }
    }
    auto first = parse_num(s);
    // The generator may produce texts the grammar refuses. They are skipped here, and the count
    // checked after the loop keeps the test from passing with hardly anything read.
    if (!first) continue;
    ++read;
    const std::string w1 = fmt_num(*first);
    auto second = parse_num(w1);
    ASSERT_TRUE(second) << s << " -> " << w1;
    EXPECT_EQ(fmt_num(*second), w1) << s;
    // Equivalence is asked for and not equality, since writing can change the form: "(1)" builds
    // an expression, but its text "1" reads back as a literal.
    EXPECT_TRUE(vesk::ir::equiv(*first, *second)) << s << " -> " << w1;
  }
  EXPECT_GT(read, 1000);
}

TEST(NumDslFace, TreeReader) {
  using vesk::edn::from_edn;
  using vesk::edn::read_string;
  auto read = [](std::string_view text) -> std::string {
    auto v = read_string(text);
    // The "edn: " prefix separates text that is not valid EDN from a value that NumDsl refuses.
    if (!v) return "edn: " + v.error().message();
    auto r = from_edn<NumDsl>(*v);
    if (!r) return r.error().message();
    return fmt_num(r->form);
  };
  EXPECT_EQ(read("3"), "3");
  EXPECT_EQ(read(":undetermined"), "*");
  EXPECT_EQ(read(":x/undetermined"), "*");
  // An empty vector gives the empty set, though the string grammar rejects "{}" and an EDN map is
  // a type mismatch.
  EXPECT_EQ(read("[]"), "{}");
  EXPECT_EQ(read("[3 1 3]"), "{1,3}");
  EXPECT_EQ(read("[1 2.5]"), "type mismatch at <root>: expected int (numeric-set element), got float");
  EXPECT_EQ(read("\"x\""), "num: syntax error");
  EXPECT_EQ(read("\"?n >= 2\""), "?n >= 2");
  EXPECT_EQ(read("{}"),
            "type mismatch at <root>: expected numeric form (int, :undetermined, vector, or string), got map");
  EXPECT_EQ(read(":other"),
            "type mismatch at <root>: expected numeric form (int, :undetermined, vector, or string), got keyword");
}

// The position after "@" shows that the reader stops right behind its value: " 3 " ends at 2, with
// the last space unread. Comments and discarded values before it count too, giving 23 in the
// second case. Unlike the tree reader, this one refuses the qualified :x/undetermined.
TEST(NumDslFace, StreamReaderAndWriter) {
  auto read = [](std::string_view text) -> std::string {
    vesk::edn::EdnStreamDeserializer r(text);
    auto v = read_num_dsl(r);
    if (!v) return v.error().message();
    return fmt_num(v->form) + "@" + std::to_string(r.position());
  };
  EXPECT_EQ(read(" 3 "), "3@2");
  EXPECT_EQ(read("; c\n #_ 9 :undetermined"), "*@23");
  EXPECT_EQ(read(":x/undetermined"), "unexpected keyword :x/undetermined in value position");
  EXPECT_EQ(read("[2 1]"), "{1,2}@5");
  EXPECT_EQ(read("[]"), "{}@2");
  EXPECT_EQ(read("\"(3..)\""), "(3..)@7");
  EXPECT_EQ(read("\"x\""), "num: syntax error");
  EXPECT_EQ(read(""), "unexpected end of input at byte 0");
  EXPECT_EQ(read("; only"), "unexpected end of input at byte 6");
  EXPECT_NE(read("[1 2.5]").find("byte"), std::string::npos);

  using vesk::edn::to_edn;
  // A default NumDsl is undetermined. Literals and sets have EDN values of their own, while a
  // range has none and is written as a grammar string.
  EXPECT_EQ(to_edn(NumDsl{}), vesk::edn::Edn::keyword(std::string_view("undetermined")));
  EXPECT_EQ(to_edn(NumDsl{NumForm::lit(-4)}), vesk::edn::Edn::integer(-4));
  EXPECT_EQ(to_edn(NumDsl{*parse_num("{2,1}")}),
            vesk::edn::Edn::vector({vesk::edn::Edn::integer(1), vesk::edn::Edn::integer(2)}));
  EXPECT_EQ(to_edn(NumDsl{NumForm::range_to(3)}), vesk::edn::Edn::string(std::string_view("(..3)")));
}

}  // namespace
