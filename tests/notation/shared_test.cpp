// ParseError, the grammar frame (integer tokens, predicate lists), booleans,
// the shared predicate bodies, their writers and the unpaired-electron
// completion.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "vesk/base/debug.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/num.hpp"
#include "vesk/notation/shared.hpp"

namespace {

using namespace vesk::notation;
using namespace std::string_literals;
using vesk::ir::BooleanForm;
using vesk::ir::NumForm;
using vesk::ir::RingMembershipForm;
using vesk::ir::RingScope;
using vesk::ir::UnpairedElectronsForm;

// Renders the structured debug form, which names the error's kind and its fields, as opposed to
// the sentence that message() gives. DebugOut appends to the string it is built on, so out holds
// the text once debug_fmt returns.
std::string debug(const ParseError& e) {
  std::string out;
  vesk::DebugOut d(out);
  e.debug_fmt(d);
  return out;
}

TEST(ParseErrors, MessagesAndDebugForms) {
  using K = ParseError::Kind;
  EXPECT_EQ(ParseError::trailing_input("foo").message(), "trailing input: \"foo\"");
  // The index is shown as ":3" in the sentence, but as the plain number 3 in the debug form
  // further down.
  EXPECT_EQ(ParseError::delta_target_added("remove", "atom", 3).message(),
            "cannot remove atom :3 added in the same reaction");
  EXPECT_EQ(ParseError::invalid_ref("bond", "[0 5]").message(), "invalid bond ref: [0 5]");
  EXPECT_EQ(ParseError::wrong_field_type("charge", "int").message(), "charge: expected int");
  // Quoted input is escaped: tab, quote and backslash get their short escapes, and other control
  // characters such as 0x01 and 0x7f are written by code point.
  EXPECT_EQ(ParseError(K::MalformedElectronCounts, "[1,\t\"\\\x01\x7f").message(),
            "malformed electron counts: \"[1,\\t\\\"\\\\\\u{1}\\u{7f}\"");
  // The s suffix keeps the embedded null character, at which a plain C string would end. A valid
  // non-ASCII character stays as it is, while the stray byte 0xff, which is no UTF-8, is written
  // as a byte escape.
  EXPECT_EQ(ParseError::trailing_input("é\n\0\xff"s).message(), "trailing input: \"é\\n\\0\\xff\"");
  EXPECT_EQ(debug(ParseError::trailing_input("é\xff\x01"s)), "TrailingInput(\"é\\xff\\u{1}\")");
  EXPECT_EQ(ParseError(K::ExpectedElectronCounts).message(), "expected electron counts ('*' or '[...]')");
  EXPECT_EQ(ParseError::syntax().message(), "syntax error");
  EXPECT_EQ(ParseError::edn_parse("trailing content at byte 3").message(), "EDN parse: trailing content at byte 3");
  EXPECT_EQ(unknown_atom_predicate("#q").message(), "unknown atom predicate: #q");
  EXPECT_EQ(duplicate_multicenter_bond_predicate("#u").message(), "duplicate multicenter-bond predicate: #u");
  EXPECT_EQ(debug(ParseError::syntax()), "Syntax");
  EXPECT_EQ(debug(ParseError::trailing_input("a\"b")), "TrailingInput(\"a\\\"b\")");
  EXPECT_EQ(debug(ParseError::delta_target_added("remove", "atom", 3)),
            "DeltaTargetAdded { action: \"remove\", kind: \"atom\", index: 3 }");
  // The names are looked up by the enumerator's numeric value, so the table has to follow the
  // order of the enum. Adding a kind changes this count, and the next check catches a shift in the
  // names before WrongFieldType.
  EXPECT_EQ(ParseError::kind_names.size(), 30u);
  EXPECT_EQ(ParseError::kind_names[static_cast<std::size_t>(K::WrongFieldType)], "WrongFieldType");
  EXPECT_EQ(ParseError::syntax(), ParseError::syntax());
  EXPECT_NE(ParseError::trailing_input("a"), ParseError::trailing_input("b"));
}

// Where the part of a document that failed starts joins the note, unless
// the note names a byte already; it is no part of the error's value.
TEST(ParseErrors, StartingAtAddsThePlaceOnce) {
  // Makes an error without a note each time, so that no check sees a note added by another.
  const auto dup = [] { return ParseError(ParseError::Kind::DuplicateKeyword, "n"); };
  EXPECT_EQ(dup().starting_at("delta", 54).message(), "duplicate keyword: n (the delta starts at byte 54)");
  // An existing note that names no byte is kept, and the place is joined to it with a semicolon
  // inside the same parentheses.
  EXPECT_EQ(dup().noted("there is 1 atom").starting_at("entry", 9).message(),
            "duplicate keyword: n (there is 1 atom; the entry starts at byte 9)");
  // The note already gives byte 3, the more precise place, so the outer part's byte 54 is not
  // added. An error can thus pass through several enclosing readers and keep its innermost
  // position.
  EXPECT_EQ(dup().noted("the value starts at byte 3").starting_at("delta", 54).message(),
            "duplicate keyword: n (the value starts at byte 3)");
  EXPECT_EQ(dup().starting_at("delta", 54), dup());
}

TEST(ParseErrors, QuotedInputIsKeptAsAnExcerpt) {
  // The two variants quoting input keep its first 40 characters and mark
  // the cut with an ellipsis; a text of 40 characters stays whole.
  using K = ParseError::Kind;
  const std::string forty(40, 'x');
  struct Case {
    std::string text;
    std::string kept;
  };
  // The cases stand on both sides of the limit: 40 characters stay whole, 41 lose one and gain the
  // ellipsis, and a text of a megabyte is cut to the same 40.
  const Case cases[] = {
      {forty, forty},
      {forty + "y", forty + "\u2026"},
      {std::string(1 << 20, 'x'), forty + "\u2026"},
      // Characters, not bytes: a two-byte character is never cut.
      {std::string(39, 'a') + "\u00e9b", std::string(39, 'a') + "\u00e9\u2026"},
      {[] {
         // One hundred two-byte characters are cut to 40 of them, which is 80 bytes; a limit
         // counted in bytes would keep just 20.
         std::string s;
         for (int i = 0; i < 100; ++i) s += "\u00e9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\u00e9";
         return s + "\u2026";
       }()},
      // A malformed byte counts as one character.
      {std::string(39, 'x') + "\xff\xfe", std::string(39, 'x') + "\xff\u2026"},
  };
  // The named factories and the plain constructor have to cut alike, so an error keeps the same
  // excerpt whichever way it was made.
  for (const auto& [text, kept] : cases) {
    EXPECT_EQ(ParseError::trailing_input(text).text(), kept);
    EXPECT_EQ(ParseError(K::TrailingInput, text).text(), kept);
    EXPECT_EQ(ParseError::malformed_electron_counts(text).text(), kept);
    EXPECT_EQ(ParseError(K::MalformedElectronCounts, text).text(), kept);
  }
  // The ellipsis stands inside the closing quote and is not escaped.
  std::string message = "trailing input: \"";
  message += forty + "\u2026\"";
  EXPECT_EQ(ParseError::trailing_input(forty + "yz").message(), message);
  // Other variants keep their text whole.
  EXPECT_EQ(ParseError::invalid_value(std::string(1000, 'v')).text().size(), 1000u);
}

TEST(GrammarFrame, IntegerTokens) {
  struct Case {
    const char* text;
    int which;           // 0 signed, 1 list, 2 unsigned u8, 3 digit run
    const char* result;  // value and what is left, or "fail"
  };
  // The tokens differ mostly in how they treat zeros and signs. On "007" a signed integer reads 7,
  // while a list integer stops after the first zero and leaves "07". A list integer also refuses a
  // signed zero, and an unsigned one refuses a plus sign. Values outside the allowed range fail
  // instead of wrapping.
  const Case cases[] = {
      {"-0", 0, "0|"},
      {"007", 0, "7|"},
      {"+5x", 0, "5|x"},
      {"- 3", 0, "fail"},
      {"007", 1, "0|07"},
      {"-0", 1, "fail"},
      {"+0", 1, "fail"},
      {"-12,", 1, "-12|,"},
      {"-9223372036854775808", 1, "-9223372036854775808|"},
      {"9223372036854775808", 1, "fail"},
      {"255", 2, "255|"},
      {"256", 2, "fail"},
      {"07", 2, "0|7"},
      {"+1", 2, "fail"},
      {"0042", 3, "42|"},
      {"-1", 3, "fail"},
      {"99999999999999999999", 3, "fail"},
  };
  for (const auto& k : cases) {
    Cursor c(k.text);
    std::string got = "fail";
    // The token is read while the argument is evaluated, so inside the lambda the cursor already
    // stands after it and rest() gives what is left.
    auto show = [&](auto r) {
      if (r)
        got = std::to_string(*r) + "|" + std::string(c.rest());
      else
        EXPECT_EQ(c.pos(), 0u) << k.text;  // a soft failure consumes nothing
    };
    switch (k.which) {
      case 0: show(signed_int(c)); break;
      case 1: show(list_int(c)); break;
      case 2: show(unsigned_int(c, 255)); break;
      default: show(digit_run(c)); break;
    }
    EXPECT_EQ(got, k.result) << k.text << " as token " << k.which;
  }
  // The name ends before the first character that cannot belong to it, here the minus. A digit may
  // stand inside a name but not begin one.
  Cursor v("x_1y-");
  EXPECT_EQ(*variable_name(v), "x_1y");
  Cursor bad("1x");
  EXPECT_FALSE(variable_name(bad));
}

// A toy family exercising the predicate-list frame: "#c" charge, "#u"/"#s"
// unpaired electrons, "#R" ring membership, applied with the duplicate rules.
struct Toy {
  // A default field is undetermined, and the parser below takes that to mean that no charge has
  // been set yet.
  NumForm charge;
  UnpairedElectronsForm spin;
  RingMembershipForm ring;
};

std::expected<Toy, ParseError> parse_toy(std::string_view text) {
  // The position of a tag in this table is the index passed to the handler, so the order has to
  // match the switch below.
  static constexpr std::string_view tags[] = {"#c", "#u", "#s", "#R"};
  return parse_whole(text, [](Cursor& c) -> PResult<Toy> {
    Toy t;
    c.skip_ws();
    auto r = predicate_list(c, tags, unknown_atom_predicate, [&](std::size_t i, Cursor& cur) -> PResult<void> {
      switch (i) {
        case 0: {
          auto v = charge(cur);
          if (!v) return std::unexpected(std::move(v.error()));
          // The check looks at the value and not at whether the tag was seen, so a charge read as
          // undetermined does not block a later one, while "#c1 #c2" is a duplicate.
          if (!vesk::ir::is_undetermined(t.charge)) return hard_fail(duplicate_atom_predicate("#c"));
          t.charge = std::move(*v);
          return {};
        }
        case 1:
        case 2: {
          auto v = optional_value(cur);
          if (!v) return std::unexpected(std::move(v.error()));
          using C = UnpairedElectronsPredicate::Component;
          // Both tags share one body, and the index decides which half of the pair it fills: 1,
          // for "#u", is the count and 2, for "#s", the multiplicity. The helper gets the pair so
          // far and the error to use for a half that is already set.
          return apply_unpaired_electrons_predicate(t.spin, {i == 1 ? C::Count : C::Multiplicity, std::move(*v)},
                                                    duplicate_atom_predicate);
        }
        default: {
          auto v = ring_membership(cur);
          if (!v) return std::unexpected(std::move(v.error()));
          // The ring value is assigned without a duplicate check, so a later "#R" replaces an
          // earlier one.
          t.ring = std::move(*v);
          return {};
        }
      }
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return t;
  });
}

// Reads a predicate list and writes it back in a fixed order, charge, electrons, ring, whatever
// order the input had. Failures come back with an "error" prefix, which the round-trip tests use
// to tell them from written text.
std::string toy(std::string_view text) {
  auto t = parse_toy(text);
  if (!t) return "error: " + t.error().message();
  std::string out;
  fmt_charge(out, t->charge);
  fmt_unpaired_electrons(out, t->spin);
  fmt_ring_membership(out, t->ring);
  return out;
}

TEST(GrammarFrame, PredicateListsAndSharedBodies) {
  struct Case {
    const char* text;
    const char* result;
  };
  // A charge needs a body, so "#c#u" fails, while a bare "#u" is complete. An undetermined value
  // does not count as set: "#u*#u2" gives "#u2". It is also not written, which is why "#R(6)*"
  // comes out empty, its ring size included.
  const Case cases[] = {
      {"#c0", "#c0"},
      {"#c+", "#c+"},
      {"#c-", "#c-"},
      {"#c+2", "#c+2"},
      {"#c-2", "#c-2"},
      {"#c{1,2}", "#c{1,2}"},
      {"#c2 + 1", "#c2 + 1"},
      {"#c#u", "error: syntax error"},
      {"#c1 foo", "error: trailing input: \"foo\""},
      {"#q5", "error: unknown atom predicate: #q"},
      {"#c1 #c2", "error: duplicate atom predicate: #c"},
      {"#u2#s3", "#u2#s3"},
      {"#u", "#u"},
      {"#u0", "#u0"},
      {"#u*#u2", "#u2"},
      {"#u2#u3", "error: duplicate atom predicate: #u"},
      {"#u1 #s #u", "error: duplicate atom predicate: #u"},
      {"#R", "#R"},
      {"#R+", "#R+"},
      {"#R!", "#R!"},
      {"#R(6)", "#R(6)"},
      {"#R(6)+", "#R(6)+"},
      {"#R2", "#R2"},
      {"#R(300)", "#R (300)"},
      {"#R (6)", "#R (6)"},
      {"#R(6)*", ""},
      {"#", "error: syntax error"},
      {"#é", "error: unknown atom predicate: #é"},
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(toy(k.text), k.result) << k.text;
  auto ring = parse_toy("#R(300)");
  ASSERT_TRUE(ring);
  // 300 is not taken as a ring size, so the parentheses are read as the count and the scope covers
  // all rings. The writer puts a space before them to keep that reading.
  EXPECT_EQ(ring->ring.scope, RingScope::all());
  auto sized = parse_toy("#R(6)+");
  EXPECT_EQ(sized->ring.scope, RingScope::size(6));
  // The plus stands for one or more, a range that starts at 1 with no upper end.
  EXPECT_EQ(sized->ring.count, NumForm::range_from(1));
  // Whatever the toy reads, what it writes reads back the same.
  for (const auto& k : cases) {
    const std::string once = toy(k.text);
    if (once.starts_with("error")) continue;
    EXPECT_EQ(toy(once), once) << k.text;
  }
}

TEST(Booleans, TextAndEdnFaces) {
  // An empty text is true, so a flag written with nothing after it counts as set.
  EXPECT_EQ(*parse_boolean(""), BooleanForm::lit(true));
  EXPECT_EQ(*parse_boolean("+"), BooleanForm::lit(true));
  EXPECT_EQ(*parse_boolean("!"), BooleanForm::lit(false));
  EXPECT_EQ(*parse_boolean("*"), BooleanForm::undetermined());
  EXPECT_EQ(parse_boolean("+!").error().message(), "syntax error");

  // Reads through the tree face. The parsed value is used without a check, so the inputs have to
  // be valid EDN; a form that is no literal is shown as "*".
  auto tree = [](std::string_view text) -> std::string {
    auto v = vesk::edn::read_string(text);
    auto b = vesk::edn::from_edn<BooleanDsl>(*v);
    if (!b) return b.error().message();
    return b->form.is_lit() ? (*b->form.lit_value() ? "true" : "false") : "*";
  };
  EXPECT_EQ(tree("true"), "true");
  // The tree reader ignores the keyword's namespace, while the stream reader below refuses the
  // same text.
  EXPECT_EQ(tree(":a/undetermined"), "*");
  EXPECT_EQ(tree("\"!\""), "false");
  EXPECT_EQ(tree("\"x\""), "boolean: syntax error");
  EXPECT_EQ(tree(":maybe"), "type mismatch at <root>: expected boolean (bool, :undetermined, or string), got keyword");
  EXPECT_EQ(tree("1"), "type mismatch at <root>: expected boolean (bool, :undetermined, or string), got int");

  auto stream = [](std::string_view text) -> std::string {
    vesk::edn::EdnStreamDeserializer s(text);
    auto b = read_boolean_dsl(s);
    if (!b) return b.error().message();
    return b->form.is_lit() ? (*b->form.lit_value() ? "true" : "false") : "*";
  };
  EXPECT_EQ(stream("nil"), "expected boolean, got nil (the value starts at byte 0)");
  // A word that is no complete literal is quoted as it stands, with the offset where it starts,
  // after the leading space.
  EXPECT_EQ(stream(" tru"), "expected boolean, got tru (the value starts at byte 1)");
  EXPECT_EQ(stream(":maybe"), "unknown boolean keyword :maybe");
  EXPECT_EQ(stream(":a/undetermined"), "unknown boolean keyword :a/undetermined");
  EXPECT_EQ(stream("\"*\""), "*");
  EXPECT_EQ(stream(" false"), "false");
  EXPECT_EQ(stream(""), "unexpected end of input at byte 0");
  EXPECT_EQ(stream(" ; nothing"), "unexpected end of input at byte 10");
  EXPECT_EQ(vesk::edn::to_edn(BooleanDsl{}), vesk::edn::Edn::keyword(std::string_view("undetermined")));
  EXPECT_EQ(vesk::edn::to_edn(BooleanDsl{BooleanForm::lit(false)}), vesk::edn::Edn::boolean(false));
}

TEST(UnpairedElectrons, Completion) {
  // Runs the completion on a copy of the pair and returns it. The first two arguments are the
  // count and the multiplicity as read.
  auto raise = [](NumForm c, NumForm m, std::uint8_t spin, bool open) {
    UnpairedElectronsForm p{std::move(c), std::move(m)};
    raise_unpaired_electrons(p, spin, open);
    return p;
  };
  const NumForm u;
  // With nothing given and a third argument of 0, the count becomes 0 and the multiplicity follows
  // as count + 1 = 1.
  EXPECT_EQ(raise(u, u, 0, false), (UnpairedElectronsForm{NumForm::lit(0), NumForm::lit(1)}));
  EXPECT_EQ(raise(u, NumForm::lit(3), 2, false), (UnpairedElectronsForm{NumForm::lit(2), NumForm::lit(3)}));
  // A known multiplicity decides the count, 3 - 1 = 2, even though the third argument is 7.
  EXPECT_EQ(raise(u, NumForm::lit(3), 7, true), (UnpairedElectronsForm{NumForm::lit(2), NumForm::lit(3)}));
  // With neither half known, a third argument of 1 or 2 is not enough to choose a count, so both
  // stay undetermined.
  EXPECT_EQ(raise(u, u, 1, false), (UnpairedElectronsForm{u, u}));
  EXPECT_EQ(raise(u, u, 2, false), (UnpairedElectronsForm{u, u}));
  // The open flag still lets the count be filled in but leaves the multiplicity undetermined,
  // where the first case derived 1.
  EXPECT_EQ(raise(u, u, 0, true), (UnpairedElectronsForm{NumForm::lit(0), u}));
  // A range is no single number, so no multiplicity is derived from it.
  EXPECT_EQ(raise(NumForm::range_from(1), u, 0, false), (UnpairedElectronsForm{NumForm::range_from(1), u}));
  // Values given for both halves are kept even where they disagree: a count of 4 would give 5, not
  // 9.
  EXPECT_EQ(raise(NumForm::lit(4), NumForm::lit(9), 0, false),
            (UnpairedElectronsForm{NumForm::lit(4), NumForm::lit(9)}));
  // At the ends of the 64-bit range the sums wrap (no undefined overflow).
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  // The smallest value minus 1 wraps to the largest, and in the next check the largest plus 1
  // wraps to the smallest.
  EXPECT_EQ(raise(u, NumForm::lit(lo), 2, true).count, NumForm::lit(hi));
  EXPECT_EQ(raise(NumForm::lit(hi), u, 1, false).multiplicity, NumForm::lit(lo));
}

}  // namespace

namespace {

using namespace vesk::notation;

// Shows the counts as written again and, after a bar, the text left over. For a failure it shows
// whether the error is hard or soft.
std::string counts(std::string_view text) {
  Cursor c(text);
  auto r = electron_counts(c);
  if (!r) return std::string(r.error().hard ? "hard: " : "soft: ") + r.error().error.message();
  std::string out;
  fmt_electron_counts(out, *r);
  return out + "|" + std::string(c.rest());
}

TEST(ElectronCounts, ReadAndWrite) {
  EXPECT_EQ(counts("*#c1"), "*|#c1");
  // Spaces around the numbers are accepted and not written back; the list ends at its bracket, and
  // the next predicate is left for the caller.
  EXPECT_EQ(counts("[2, 1 ,2]#c"), "[2,1,2]|#c");
  EXPECT_EQ(counts("[-1]"), "[-1]|");
  EXPECT_EQ(counts("[]"), "hard: malformed electron counts: \"[]\"");
  // The excerpt runs from the opening bracket into the text after the list and does not stop at
  // the closing bracket.
  EXPECT_EQ(counts("[1,] x"), "hard: malformed electron counts: \"[1,] x\"");
  EXPECT_EQ(counts("[007]"), "hard: malformed electron counts: \"[007]\"");
  // The excerpt keeps 40 characters: the three of "[1," and 37 of the spaces.
  EXPECT_EQ(counts("[1," + std::string(1 << 20, ' ')),
            "hard: malformed electron counts: \"[1," + std::string(37, ' ') + "\u2026\"");
  EXPECT_EQ(counts(""), "hard: expected electron counts ('*' or '[...]')");
  EXPECT_EQ(counts("2"), "hard: expected electron counts ('*' or '[...]')");
  std::string empty;
  // An empty list can be held and written as "[]", although reading that text is an error, as
  // checked above.
  fmt_electron_counts(empty, vesk::ir::ElectronCountsForm::lit({}));
  EXPECT_EQ(empty, "[]");
}

// Under a defaults record's switch, as documents raise the pair.
TEST(UnpairedElectrons, CompletionUnderDefaults) {
  using vesk::ir::NumForm;
  using vesk::ir::UnpairedCountDefault;
  using vesk::ir::UnpairedElectronsForm;
  UnpairedElectronsForm zero;
  raise_unpaired_electrons(zero, UnpairedCountDefault::Zero, false);
  EXPECT_EQ(zero, (UnpairedElectronsForm{NumForm::lit(0), NumForm::lit(1)}));
  // The multiplicity of 3 gives a count of 3 - 1 = 2.
  UnpairedElectronsForm from{NumForm(), NumForm::lit(3)};
  raise_unpaired_electrons(from, UnpairedCountDefault::FromMultiplicity, false);
  EXPECT_EQ(from, (UnpairedElectronsForm{NumForm::lit(2), NumForm::lit(3)}));
  UnpairedElectronsForm open;
  // The switch of a default-built defaults record fills in neither half, so an empty pair stays
  // empty.
  raise_unpaired_electrons(open, vesk::ir::MoleculeDefaults().atom.unpaired_count, false);
  EXPECT_EQ(open, UnpairedElectronsForm{});
}

// An arithmetic expression whose value is a plain integer is written as an
// expression, in parentheses ("#c(1)"; a ring count with no size after a
// space, "#R (1)", since "#R(1)" names the ring size): a bare integer would
// read back as the literal, another value. The first written text reads back
// as the value read and settles: fmt(parse(fmt(parse(s)))) == fmt(parse(s)).
TEST(GrammarFrame, ExpressionLiteralsAreWrittenAsExpressions) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Signs show which values are kept apart: "-(1)" is written as (-1), but "-(0)" as (-0), which
  // is not the same value as (0). Inside a larger expression the parentheses are not needed, so
  // "(2) + 1" becomes "2 + 1". After a ring size the count's parentheses need no space, as in
  // "#R(6)(1)".
  const Case cases[] = {
      {"#c++2", "#c(2)"},       {"#c(1)", "#c(1)"},       {"#c-(1)", "#c(-1)"},
      {"#c(0)", "#c(0)"},       {"#c--2", "#c--2"},       {"#c-(0)", "#c(-0)"},
      {"#c(2) + 1", "#c2 + 1"}, {"#u(1)", "#u(1)"},       {"#u++1#s(1)", "#u(1)#s(1)"},
      {"#u(0)", "#u(0)"},       {"#u-(3)", "#u(-3)"},     {"#R (1)", "#R (1)"},
      {"#R (0)", "#R (0)"},     {"#R(6)(1)", "#R(6)(1)"}, {"#R++3", "#R (3)"},
      {"#c1", "#c+"},           {"#u1#s2", "#u#s2"},      {"#R1", "#R"},
  };
  for (const auto& k : cases) {
    const std::string once = toy(k.text);
    EXPECT_EQ(once, k.written) << k.text;
    EXPECT_EQ(toy(once), once) << k.text;
  }
}

TEST(GrammarFrame, NestedProductsKeepTheirParentheses) {
  // A product read in parentheses as a product's first factor stays nested
  // and is written so; read back, it is the value first read.
  struct Case {
    const char* text;
    const char* written;
  };
  // Parentheses around a product are kept where they mark nesting, on either side of a
  // multiplication. In "(2*3)/4" they are dropped, because the text without them reads back as the
  // same value.
  const Case cases[] = {
      {"#c(5*4)*3", "#c(5 * 4) * 3"},
      {"#c2*(3*4)", "#c2 * (3 * 4)"},
      {"#c((2*3)*4)*5", "#c((2 * 3) * 4) * 5"},
      {"#R(5*4466)*4444%1", "#R (5 * 4466) * 4444 % 1"},
      {"#c2*3*4", "#c2 * 3 * 4"},
      {"#c(2*3)/4", "#c2 * 3 / 4"},
      {"#c?a*?b/?c*?d", "#c?a * ?b / ?c * ?d"},
  };
  for (const auto& k : cases) {
    const std::string once = toy(k.text);
    EXPECT_EQ(once, k.written) << k.text;
    const auto first = parse_toy(k.text);
    const auto back = parse_toy(once);
    ASSERT_TRUE(first && back) << k.text;
    // Each case sets either the charge or the ring count. Both are compared, and the one not in
    // use is undetermined on both sides.
    EXPECT_EQ(back->charge, first->charge) << k.text;
    EXPECT_EQ(back->ring.count, first->ring.count) << k.text;
  }
  const NumForm nested = *parse_num("(5*4)*3");
  EXPECT_EQ(fmt_num(nested), "(5 * 4) * 3");
  EXPECT_EQ(parse_num(fmt_num(nested)), nested);
}

// The same property over random predicate lists built from small pieces.
TEST(GrammarFrame, PredicateTextSettlesAfterOneRound) {
  // The seed is fixed, so a failing list turns up again when the same build is run again.
  std::mt19937 rng(11);
  const char* tags[] = {"#c", "#u", "#s", "#R", "#R(6)", "#c ", "#u "};
  // Many of these bodies are wrong for some tags, and tags may repeat within a list, so part of
  // the lists is rejected by design.
  const char* bodies[] = {"",      "+",     "-",     "!",    "0",     "1",       "2",   "-1",   "-2",
                          "++2",   "(1)",   "(0)",   "-(1)", "-(0)",  "--1",     "+-1", "*",    "{1}",
                          "{0,2}", "(1..)", "(..0)", "?x",   "1 + 1", "(2) * 1", " 3",  "(1) ", "-(2)"};
  auto pick = [&](auto& arr) { return std::string(arr[rng() % std::size(arr)]); };
  int read = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    // Joins one to three tag and body pairs with no separator, so a body may run into the next
    // tag.
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) s += pick(tags) + pick(bodies);
    const std::string once = toy(s);
    if (once.starts_with("error")) continue;
    ++read;
    EXPECT_EQ(toy(once), once) << s;
  }
  // Rejected lists are skipped, so without this count the test could pass while reading next to
  // nothing.
  EXPECT_GT(read, 500);
}

}  // namespace
