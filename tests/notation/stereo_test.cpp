// The stereo value, coset and update texts, their writers and EDN faces.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vesk/base/debug.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/stereo.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::Edn;
using vesk::edn::FromEdn;
using vesk::edn::ToEdn;
using vesk::ir::StereoAtomForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
using vesk::ir::StereoTerm;

// Reads an atom text and, on success, writes the result back, so one expected string checks the
// reader and the writer's canonical form together. On failure the parse error's message is
// returned; the "ok: " prefix keeps the two outcomes apart.
std::string err(const std::string& text) {
  auto r = parse_stereo_atom(text);
  return r ? "ok: " + fmt_stereo_atom(*r) : r.error().message();
}

// Update counterpart of err with a third outcome: the update writer reports by its bool whether
// the value has a text at all, so a value that parses but can't be written would show as
// "unwritable".
std::string upd(const std::string& text) {
  auto r = parse_stereo_atom_update(text);
  if (!r) return r.error().message();
  std::string out;
  if (!fmt_stereo_atom_update(out, *r)) return "unwritable";
  return "ok: " + out;
}

TEST(StereoText, ValuesReadAndWrite) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Accepted rows give the canonical spelling, which may differ from the input. Sets are sorted
  // without repeats, {7, 3,3} to {3,7}. Cycles start at their smallest point: (2,0,1) maps 2 to 0,
  // 0 to 1 and 1 to 2, which is (0,1,2), and the fixed point (3) becomes (). Cycle points are
  // checked against the kind's degree, so (0,4) fails for Th with 4 but passes for Tb with 5. A
  // constraint that can't be read stays unconsumed and is reported as trailing input, while
  // unknown and repeated predicates have messages of their own.
  const Case cases[] = {
      {"Th0", "ok: Th0"},
      {"Th 0", "ok: Th0"},
      {" \tTh0\n ", "ok: Th0"},
      {"Th007", "ok: Th7"},
      {"Th2", "ok: Th2"},
      {"th0", "syntax error"},
      {"Th", "syntax error"},
      {"Th4294967296", "syntax error"},
      {"Th4294967295", "ok: Th4294967295"},
      {"Oh{7, 3,3}", "ok: Oh{3,7}"},
      {"Oh{}", "syntax error"},
      {"Oh{3,}", "syntax error"},
      {"Tb?x :: {0,1}^(0,1)(2,3)", "ok: Tb?x :: {0,1}^(0,1)(2,3)"},
      {"Tb?x::{0,1}", "ok: Tb?x :: {0,1}"},
      {"Th?x :: {}", "trailing input: \":: {}\""},
      {"Th~'?x^(0,1)", "ok: Th~'?x^(0,1)"},
      {"Th0^(0,4)", "invalid value: cycle point 4 at cycle 0, position 1 is outside 0..4"},
      {"Th0^(0,1,0)", "invalid value: cycle point 0 occurs more than once"},
      {"Tb0^(0,4)", "ok: Tb0^(0,4)"},
      {"Th0^ (0,1)", "syntax error"},
      {"Th0^(0, 1)", "syntax error"},
      {"Th0^()", "ok: Th0^()"},
      {"Th0^(1,0)(3,2)", "ok: Th0^(0,1)(2,3)"},
      {"Th0^(2,0,1)", "ok: Th0^(0,1,2)"},
      {"Th0^(3)", "ok: Th0^()"},
      {"Th0^(18446744073709551616)", "syntax error"},
      {"Th0^(18446744073709551615)",
       "invalid value: cycle point 18446744073709551615 at cycle 0, position 0 is outside 0..4"},
      {"*", "ok: *"},
      {" * ", "ok: *"},
      {"*#g=", "trailing input: \"#g=\""},
      {"Th *", "ok: Th*"},
      {"Th0#x", "unknown stereo predicate: #x"},
      {"Th0#é", "unknown stereo predicate: #é"},
      {"Th0#", "trailing input: \"#\""},
      {"Th0#p", "trailing input: \"#p\""},
      {"Th0#o(0,1)", "trailing input: \"#o(0,1)\""},
      {"Th0#o(0,1", "trailing input: \"#o(0,1\""},
      {"Th0#p~#g/", "ok: Th0#p~#g/"},
      {"Th0#p~ #g/", "trailing input: \"#g/\""},
      {"Th0 #g/", "ok: Th0#g/"},
      {"Th0#o(2,1)=", "ok: Th0#o(1,2)="},
      {"Th0#o(1,1)=", "ok: Th0#o(1,1)="},
      {"Th0#o(0,4294967295)=", "ok: Th0#o(0,4294967295)="},
      {"Th0#o(0,4294967296)=", "trailing input: \"#o(0,4294967296)=\""},
      {"Th0#o(1,2)=#o(2,1)/", "duplicate stereo predicate: #o"},
      {"Th0#g*#g=", "duplicate stereo predicate: #g"},
      {"Th0#g/#o(1,2)=", "ok: Th0#o(1,2)=#g/"},
      {"Th0#o(1,2)*", "ok: Th0"},
      {"Th0#g!/", "ok: Th0#g!/"},
      {"Th0#g!{/}", "ok: Th0#g!/"},
      {"Th0#g{/,=}", "ok: Th0#g{=,/}"},
      {"Th0#g{=,}", "trailing input: \"#g{=,}\""},
      {"Th0#g{= }", "trailing input: \"#g{= }\""},
      {"Th0#p'(0,1)", "ok: Th0#p~"},
      {"Th0#p(0,1)", "ok: Th0#p(0,1)"},
      {"Ct0#p(0,1)", "ok: Ct0#p~"},
      {"Ct0#p'(0,1)", "ok: Ct0#p'(0,1)"},
      {"Th0#f~!", "ok: Th0#f~!"},
      {"Th0#f(0,2)+", "ok: Th0#f(0,2)"},
      {"Th0#f(0,2)*", "ok: Th0"},
      {"Th0#p(0,9)", "invalid value: cycle point 9 at cycle 0, position 1 is outside 0..4"},
  };
  // The input is streamed into the failure message because the rows share one assertion; without
  // it a failing row could not be told from its neighbours. EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(err(c.text), c.expected) << c.text;
}

// Compares parsed values with hand-built terms, since a text round trip alone would not show how
// operators nest.
TEST(StereoText, TermStructure) {
  auto a = parse_stereo_atom("Tb?x :: {0,1}^(0,1)(2,3)");
  ASSERT_TRUE(a);
  // The degree has to be the kind's, 5 for Tb, because permutations with the same cycles but
  // different degrees compare unequal.
  auto g = vesk::ir::Permutation::from_cycles(5, {{0, 1}, {2, 3}});
  ASSERT_TRUE(g);
  EXPECT_EQ(a->configuration, vesk::ir::StereoConfigurationForm::kinded(
                                  StereoKind::TrigonalBipyramidal,
                                  StereoCoset::term(StereoTerm::apply(StereoTerm::var_in("x", {0, 1}), *g))));
  auto b = parse_stereo_atom("Th~'?x^(0,1)");
  ASSERT_TRUE(b);
  auto s = vesk::ir::Permutation::from_cycles(4, {{0, 1}});
  // Prefix marks bind tighter than "^", and the mark nearest the operand is innermost: ~'?x^(0,1)
  // mirrors x, swaps that, then applies the permutation to the result.
  EXPECT_EQ(b->configuration.as_kinded()->coset,
            StereoCoset::term(StereoTerm::apply(StereoTerm::swap(StereoTerm::mirror(StereoTerm::var("x"))), *s)));
  // "^" chains from the left.
  auto c = parse_stereo_coset("~?x^(0,1)^(1,2)", 4);
  ASSERT_TRUE(c);
  auto t = vesk::ir::Permutation::from_cycles(4, {{1, 2}});
  EXPECT_EQ(*c,
            StereoCoset::term(StereoTerm::apply(StereoTerm::apply(StereoTerm::swap(StereoTerm::var("x")), *s), *t)));
}

TEST(StereoText, LongChainsUseNoRecursion) {
  // Chains up to the term height limit read and write; longer ones fail cleanly.
  const std::size_t n = vesk::ir::max_term_depth - 1;
  std::string text = "Th" + std::string(n, '~') + "0";
  auto a = parse_stereo_atom(text);
  ASSERT_TRUE(a);
  EXPECT_EQ(fmt_stereo_atom(*a), text);
  std::string mixed = "Th";
  // Even positions add a mirror mark followed by a blank, so this also covers blanks between
  // prefix marks. Only parsing is checked here, not the written text.
  for (std::size_t i = 0; i < n; ++i) mixed += i % 2 ? "~" : "' ";
  mixed += "1";
  EXPECT_TRUE(parse_stereo_atom(mixed));
  // Past the limit the term is no token: a soft Syntax failure, like the
  // numeric grammar's nesting bound, so an update keeps the kind alone and
  // reports the rest as trailing input.
  auto deep = parse_stereo_atom("Th" + std::string(n + 1, '~') + "0");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "syntax error");
  // The same bound holds for a coset read on its own, here with mirror marks in place of swaps.
  EXPECT_EQ(parse_stereo_coset(std::string(n + 1, '\'') + "0", 4).error().message(), "syntax error");
  auto deep_update = parse_stereo_atom_update("Th" + std::string(n + 1, '~') + "0");
  ASSERT_FALSE(deep_update);
  EXPECT_EQ(deep_update.error().kind(), ParseError::Kind::TrailingInput);
  const std::string deep_flag = std::string(n + 1, '~') + "0";
  Cursor flag(deep_flag);
  EXPECT_FALSE(tetrahedral_stereo_config(flag));
  // A failed read must leave the cursor where it began, so that a caller can try another reading
  // or report the rest from the right place.
  EXPECT_EQ(flag.pos(), 0u);
  std::string applied = "Th0";
  // Repeated applications stay separate levels and are not multiplied out. Two of (0,1) would
  // cancel to the identity, yet the text comes back unchanged, so postfix chains count towards the
  // height limit just as prefix ones do.
  for (std::size_t i = 0; i < n; ++i) applied += "^(0,1)";
  auto ap = parse_stereo_atom(applied);
  ASSERT_TRUE(ap);
  EXPECT_EQ(fmt_stereo_atom(*ap), applied);
  EXPECT_EQ(parse_stereo_atom(applied + "^(0,1)").error().message(), "syntax error");
  auto applied_update = parse_stereo_atom_update(applied + "^(0,1)");
  ASSERT_FALSE(applied_update);
  EXPECT_EQ(applied_update.error().kind(), ParseError::Kind::TrailingInput);
  // A million marks with no operand must end in an ordinary failure; a reader that recursed once
  // per mark would risk exhausting the stack here.
  EXPECT_FALSE(parse_stereo_atom("Th" + std::string(1'000'000, '\'')));
}

// Blanks are treated more strictly than in an atom text: one after a number is accepted, but "*"
// takes none on either side, although " * " is a valid atom.
TEST(StereoText, StandAloneCosetAndFlags) {
  EXPECT_EQ(parse_stereo_coset("*", 4), StereoCoset::undetermined());
  EXPECT_EQ(parse_stereo_coset("1", 4), StereoCoset::lit(1));
  EXPECT_EQ(parse_stereo_coset("1 ", 4), StereoCoset::lit(1));
  EXPECT_EQ(parse_stereo_coset(" *", 4).error().message(), "syntax error");
  EXPECT_EQ(parse_stereo_coset("* ", 4).error().message(), "syntax error");
  // These texts are already canonical, so each must be consumed to the end and come back character
  // for character.
  for (const char* text : {"*", "!", "+", "1", "{0,1}", "'0"}) {
    Cursor c(text);
    auto v = tetrahedral_stereo_config(c);
    ASSERT_TRUE(v) << text;
    EXPECT_TRUE(c.at_end());
    std::string out;
    fmt_tetrahedral_stereo_config(out, *v);
    EXPECT_EQ(out, text);
  }
  Cursor m("'0");
  EXPECT_EQ(*cis_trans_stereo_config(m),
            vesk::ir::CisTransStereoForm::stereo(StereoCoset::term(StereoTerm::mirror(StereoTerm::lit(0)))));
}

// Covers values that can be built in code but that the text can't carry faithfully: some lose a
// part, some are written in a form the reader refuses, and some read back as a different term.
TEST(StereoText, WriterLimits) {
  // Constraints beside an undetermined configuration are not written.
  StereoAtomForm f;
  f.constraints.set(vesk::ir::StereoAtomConstraintForm::Stereogenicity{
      vesk::ir::StereogenicityForm::lit(vesk::ir::Stereogenicity::Prochiral)});
  EXPECT_EQ(fmt_stereo_atom(f), "*");
  f.configuration = vesk::ir::StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit_set({}));
  // Clears the earlier entry so that the expected text depends on the empty mask alone.
  f.constraints = {};
  f.constraints.set(vesk::ir::StereoAtomConstraintForm::Stereogenicity{vesk::ir::StereogenicityForm::not_set_mask(0)});
  EXPECT_EQ(fmt_stereo_atom(f), "Th{}#g!{}");
  // Both empty sets are written as {}, but the grammar wants at least one element between braces,
  // so this output can't be read again.
  EXPECT_FALSE(parse_stereo_atom("Th{}#g!{}"));
  // The text has no grouping: a swap around an application reads back as the
  // application of the swapped operand.
  const auto g = *vesk::ir::Permutation::from_cycles(4, {{0, 1}});
  std::string out;
  fmt_stereo_term(out, StereoTerm::swap(StereoTerm::apply(StereoTerm::mirror(StereoTerm::lit(0)), g)));
  EXPECT_EQ(out, "~'0^(0,1)");
  EXPECT_EQ(parse_stereo_coset(out, 4),
            StereoCoset::term(StereoTerm::apply(StereoTerm::swap(StereoTerm::mirror(StereoTerm::lit(0))), g)));
}

// A permutation is written as its cycles, without its degree, and read at the
// degree of the value's kind. A value built with a permutation of another
// degree is therefore written but does not read back as it was: a smaller
// degree comes back at the kind's, a point at or above the kind's degree is
// refused.
TEST(StereoText, PermutationsAreWrittenWithoutTheirDegree) {
  using vesk::ir::Permutation;
  using vesk::ir::StereoConfigurationForm;
  const auto four = *Permutation::from_cycles(4, {{0, 1}});
  const auto six = *Permutation::from_cycles(6, {{0, 1}});
  // Oh is read at degree 6, so both degree 4 permutations below, the one in the configuration and
  // the one in the constraint, come back at degree 6.
  StereoAtomForm f;
  f.configuration = StereoConfigurationForm::kinded(StereoKind::Octahedral,
                                                    StereoCoset::term(StereoTerm::apply(StereoTerm::lit(0), four)));
  f.constraints.set(vesk::ir::StereoAtomConstraintForm::Fluxionality{
      vesk::ir::FluxionalityForm{vesk::ir::LigandPermutation{four}, vesk::ir::BooleanForm::lit(true)}});
  EXPECT_EQ(fmt_stereo_atom(f), "Oh0^(0,1)#f(0,1)");
  StereoAtomForm at_six;
  at_six.configuration = StereoConfigurationForm::kinded(StereoKind::Octahedral,
                                                         StereoCoset::term(StereoTerm::apply(StereoTerm::lit(0), six)));
  at_six.constraints.set(vesk::ir::StereoAtomConstraintForm::Fluxionality{
      vesk::ir::FluxionalityForm{vesk::ir::LigandPermutation{six}, vesk::ir::BooleanForm::lit(true)}});
  EXPECT_EQ(parse_stereo_atom(fmt_stereo_atom(f)), at_six);
  // Guards the check above: the two values share one text, so without this inequality the round
  // trip would say nothing about the change of degree.
  EXPECT_NE(at_six, f);

  StereoAtomForm wide;
  // Point 5 is valid in a permutation of degree 6, so the value can be built and written. Reading
  // it as Th allows only 0 to 3, and the error names the second point of the first cycle, both
  // counted from zero.
  wide.configuration = StereoConfigurationForm::kinded(
      StereoKind::Tetrahedral,
      StereoCoset::term(StereoTerm::apply(StereoTerm::lit(0), *Permutation::from_cycles(6, {{0, 5}}))));
  EXPECT_EQ(fmt_stereo_atom(wide), "Th0^(0,5)");
  EXPECT_EQ(err(fmt_stereo_atom(wide)), "invalid value: cycle point 5 at cycle 0, position 1 is outside 0..4");
}

// Names are matched exactly, including case and hyphen.
TEST(StereoText, KindNames) {
  EXPECT_EQ(*stereo_kind_from_name("cis-trans"), StereoKind::CisTrans);
  EXPECT_EQ(stereo_kind_from_name("Cis-trans").error().message(), "unknown stereo kind :Cis-trans");
  EXPECT_EQ(stereo_kind_from_name("cistrans").error().message(), "unknown stereo kind :cistrans");
  // Goes through the kinds by index, so a kind whose written name does not read back to itself
  // fails here.
  for (std::size_t i = 0; i < StereoKind::COUNT; ++i) {
    const auto k = *StereoKind::from_index(i);
    EXPECT_EQ(*stereo_kind_from_name(stereo_kind_name(k)), k);
  }
}

TEST(StereoText, EdnFaces) {
  using vesk::edn::read_string;
  // Dereferences the EDN read without a check, so the literals passed in must be well-formed EDN.
  // Only the conversion to an atom is under test.
  auto atom = [](const char* text) { return FromEdn<StereoAtomDsl>::from_edn(*read_string(text)); };
  EXPECT_EQ(*atom(":cw"), *atom("\"Th1\""));
  // The keyword's namespace is ignored: :x/ccw reads as ccw.
  EXPECT_EQ(*atom(":x/ccw"), *atom("\"Th0\""));
  // The writer prefers the keyword where one exists, even if the value came from a string.
  EXPECT_EQ(ToEdn<StereoAtomDsl>::to_edn(*atom("\"Th1\"")), Edn::keyword(std::string_view("cw")));
  EXPECT_EQ(atom(":up").error().message(), "unknown stereo atom keyword :up");
  // Errors from inside a string gain a prefix naming the face, while the unknown keyword message
  // above stands without one.
  EXPECT_EQ(atom("\"Th0#x\"").error().message(), "stereo atom: unknown stereo predicate: #x");
  EXPECT_NE(atom("3").error().message().find("string or stereo atom keyword"), std::string::npos);
  // An undetermined entry keeps the keyword away but is not written.
  auto g = atom("\"Th0#g*\"");
  ASSERT_TRUE(g);
  EXPECT_EQ(ToEdn<StereoAtomDsl>::to_edn(*g), Edn::string(std::string_view("Th0")));
  auto bond = FromEdn<StereoBondDsl>::from_edn(*read_string(":e"));
  ASSERT_TRUE(bond);
  EXPECT_EQ(fmt_stereo_bond(bond->form), "Ct1");

  // A coset may be given as an integer, a vector, a string or a keyword, and each form has its own
  // range or type errors.
  auto coset = [](const char* text) { return FromEdn<StereoCosetDsl>::from_edn(*read_string(text)); };
  EXPECT_EQ(coset("3")->coset, StereoCoset::lit(3));
  EXPECT_EQ(coset("-1").error().message(), "value '-1' out of range for u32 at <root>");
  EXPECT_NE(coset("4294967296").error().message().find("u32"), std::string::npos);
  EXPECT_EQ(coset("[2 0 2]")->coset, StereoCoset::lit_set({0, 2}));
  EXPECT_EQ(ToEdn<StereoCosetDsl>::to_edn(*coset("[2 0 2]")), *read_string("[0 2]"));
  // The EDN vector may be empty, although the text form refuses {}.
  EXPECT_EQ(coset("[]")->coset, StereoCoset::lit_set({}));
  EXPECT_NE(coset("[\"a\"]").error().message().find("int (coset-set element)"), std::string::npos);
  EXPECT_NE(coset(":none").error().message().find("keyword"), std::string::npos);
  EXPECT_EQ(coset("\"~0\"")->coset, StereoCoset::term(StereoTerm::swap(StereoTerm::lit(0))));
  EXPECT_EQ(ToEdn<StereoCosetDsl>::to_edn(*coset("\"~0\"")), Edn::string(std::string_view("~0")));
  // The string form holds the coset alone, so a leading kind code is a syntax error.
  EXPECT_EQ(coset("\"Th0\"").error().message(), "stereo coset: syntax error");
  EXPECT_EQ(ToEdn<StereoCosetDsl>::to_edn(*coset(":undetermined")), Edn::keyword(std::string_view("undetermined")));
}

TEST(StereoUpdateText, ReadAndWrite) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Updates are looser than values: empty text is an update without changes, and a kind may stand
  // without a coset. If no coset can be read, the kind is kept and the rest is trailing input, so
  // "Th0^" leaves "0^", but a cycle point out of range is still an error. "Th *" leaves "*", where
  // the atom reader gives Th*. Undetermined constraints such as #g* are written here, while the
  // atom writer drops them.
  const Case cases[] = {
      {"", "ok: "},
      {"  \t\n", "ok: "},
      {"*", "ok: *"},
      {" * ", "ok: *"},
      {"*#g=", "trailing input: \"#g=\""},
      {"*Th0", "trailing input: \"Th0\""},
      {"Th", "ok: Th"},
      {"Th*", "ok: Th*"},
      {"Th 0", "ok: Th0"},
      {"Th *", "trailing input: \"*\""},
      {"Th#o(0,1)*", "ok: Th#o(0,1)*"},
      {"Th0#g*", "ok: Th0#g*"},
      {"Th0 #g/", "ok: Th0#g/"},
      {"Th0#g/ #o(0,1)=", "trailing input: \"#o(0,1)=\""},
      {"Th#p(0,1)#p(1,0)", "duplicate stereo predicate: #p"},
      {"Th0^(0,7)", "invalid value: cycle point 7 at cycle 0, position 1 is outside 0..4"},
      {"Th0^", "trailing input: \"0^\""},
      {"Xx", "syntax error"},
      {"th0", "syntax error"},
      {"Tb?x :: {0,1}^(0,1)", "ok: Tb?x :: {0,1}^(0,1)"},
      {"Oh{3,7}#o(0,5)=", "ok: Oh{3,7}#o(0,5)="},
      {"Ct#g*", "ok: Ct#g*"},
  };
  for (const auto& c : cases) EXPECT_EQ(upd(c.text), c.expected) << c.text;
}

TEST(StereoUpdateText, UnwritableAndEdn) {
  vesk::ir::StereoAtomUpdate u;
  u.constraints.set(vesk::ir::StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{
      vesk::ir::StereoLigandPair::of(0u, 1u), vesk::ir::TopicityRelationForm::lit(vesk::ir::Topicity::Homotopic)}});
  std::string out;
  // Constraints follow a kind in the text, so with no configuration, or an undetermined one, there
  // is nowhere to put them. The update writer refuses, where fmt_stereo_atom writes "*" and drops
  // them.
  EXPECT_FALSE(fmt_stereo_atom_update(out, u));
  u.configuration = vesk::ir::StereoConfigurationUpdate::Undetermined{};
  EXPECT_FALSE(fmt_stereo_atom_update(out, u));
  // The empty optional means the kind is given without a coset, which is enough for the constraint
  // to be written.
  u.configuration = vesk::ir::StereoConfigurationUpdate::Kinded{StereoKind::Tetrahedral, std::nullopt};
  EXPECT_TRUE(fmt_stereo_atom_update(out, u));
  // The two refused calls used the same string, so this also fails if either left partial text in
  // the result.
  EXPECT_EQ(out, "Th#o(0,1)=");

  using vesk::edn::read_string;
  auto b = stereo_bond_update_from_edn(*read_string("\"Ct1\""));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->configuration, vesk::ir::StereoConfigurationUpdate(vesk::ir::StereoConfigurationUpdate::Kinded{
                                  StereoKind::CisTrans, StereoCoset::lit(1)}));
  EXPECT_EQ(stereo_bond_update_from_edn(*read_string("\"Ct1 foo\"")).error().message(),
            "stereo-bond-update: trailing input: \"foo\"");
  EXPECT_NE(stereo_bond_update_from_edn(*read_string("1")).error().message().find("string"), std::string::npos);

  // The EDN face through the common reader interface: the same value and messages.
  auto atom_update = FromEdn<StereoAtomUpdateDsl>::from_edn(*read_string("\"Oh{3,7}#o(0,5)=\""));
  ASSERT_TRUE(atom_update);
  EXPECT_EQ(atom_update->update, *parse_stereo_atom_update("Oh{3,7}#o(0,5)="));
  EXPECT_EQ(FromEdn<StereoAtomUpdateDsl>::from_edn(*read_string("\"Th *\"")).error().message(),
            "stereo-atom-update: trailing input: \"*\"");
  EXPECT_EQ(FromEdn<StereoBondUpdateDsl>::from_edn(*read_string("\"Ct1 foo\"")).error().message(),
            "stereo-bond-update: trailing input: \"foo\"");
  // The result is kept in a named variable because mismatch points into its error and is used
  // until the end of the test.
  const auto not_string = FromEdn<StereoBondUpdateDsl>::from_edn(*read_string("1"));
  ASSERT_FALSE(not_string);
  const auto* mismatch = std::get_if<vesk::edn::DeError::TypeMismatch>(&not_string.error().error);
  // get_if yields null when the error holds another alternative, so the test has to stop here
  // before the fields are read.
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(std::string_view(mismatch->expected), "string");
  EXPECT_EQ(std::string_view(mismatch->got), "int");
  // An empty path means the mismatch is at the value itself and not at something nested in it.
  EXPECT_TRUE(mismatch->path.segments.empty());
}

}  // namespace

namespace {

// Runs the bond versions of the reader, writer, keyword and update paths that the atom tests cover
// in detail.
TEST(StereoText, BondTwin) {
  auto b = parse_stereo_bond("Ct1#o(3,0)/#f~!");
  ASSERT_TRUE(b);
  // Constraints are written in a fixed order, not in input order: #f moves ahead of #o. The
  // unordered pair (3,0) is written smaller first.
  EXPECT_EQ(fmt_stereo_bond(*b), "Ct1#f~!#o(0,3)/");
  // For Ct, #f~ and #f(0,1) count as the same entry although they are spelled differently, so the
  // second is a duplicate.
  EXPECT_EQ(parse_stereo_bond("Ct0#f~#f(0,1)").error().message(), "duplicate stereo predicate: #f");
  auto z = vesk::edn::FromEdn<StereoBondDsl>::from_edn(*vesk::edn::read_string(":z"));
  ASSERT_TRUE(z);
  EXPECT_EQ(vesk::edn::ToEdn<StereoBondDsl>::to_edn(*z), vesk::edn::Edn::keyword(std::string_view("z")));
  // Atom and bond keywords are separate sets: cw is valid for an atom but unknown here.
  EXPECT_EQ(vesk::edn::FromEdn<StereoBondDsl>::from_edn(*vesk::edn::read_string(":cw")).error().message(),
            "unknown stereo bond keyword :cw");
  std::string out;
  // write returns whether the update has a text, so it is asserted before the output is compared.
  ASSERT_TRUE((StereoBondUpdateDsl{*parse_stereo_bond_update("Ct#g{=,'}")}.write(out)));
  EXPECT_EQ(out, "Ct#g{=,'}");
}

}  // namespace
