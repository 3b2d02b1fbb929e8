// Variable names in every grammar that holds them (numeric expressions,
// element, isotope-mass and stereo variables): names of the letter rule are
// written bare, any other name quoted, and every name reads back as itself.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/num.hpp"
#include "vesk/notation/stereo.hpp"

namespace {

using namespace vesk::notation;
using namespace std::string_literals;
using vesk::chem::Element;
using vesk::ir::ArithExpr;
using vesk::ir::AtomForm;
using vesk::ir::ElementForm;
using vesk::ir::IsotopeMassForm;
using vesk::ir::NumForm;
using vesk::ir::PredExpr;
using vesk::ir::RelOp;
using vesk::ir::StereoCoset;
using vesk::ir::StereoTerm;

AtomForm carbon() { return parse_atom("C")->form; }

NumForm var_num(std::string name) { return NumForm::arith_expr(ArithExpr::var(std::move(name))); }

// Every place a name can stand, as a value written and read back; each
// returns the text written and whether it read back equal.
struct Outcome {
  std::string text;
  bool equal;
};

Outcome through_charge(const std::string& name) {
  AtomForm a = carbon();
  a.charge = var_num(name);
  const std::string text = fmt_atom(a);
  const auto back = parse_atom(text);
  return {text, back && back->form == a};
}

Outcome through_expression(const std::string& name) {
  // A relation over a sum, both operands naming the variable.
  const NumForm form = NumForm::pred_expr(PredExpr::rel(ArithExpr::sum({ArithExpr::var(name), ArithExpr::lit(2)}),
                                                        RelOp::Le, ArithExpr::neg(ArithExpr::var(name))));
  const std::string text = fmt_num(form);
  const auto back = parse_num(text);
  return {text, back && *back == form};
}

Outcome through_element(const std::string& name) {
  AtomForm a = carbon();
  const std::array elements{Element::C, Element::N};
  a.element = ElementForm::var_in(name, elements);
  const std::string text = fmt_atom(a);
  const auto back = parse_atom(text);
  bool equal = back && back->form == a;
  a.element = ElementForm::var(name);
  const auto bare = parse_atom(fmt_atom(a));
  equal = equal && bare && bare->form == a;
  return {text, equal};
}

Outcome through_isotope(const std::string& name) {
  AtomForm a = carbon();
  a.isotope_mass = IsotopeMassForm::var(name);
  const std::string text = fmt_atom(a);
  const auto back = parse_atom(text);
  bool equal = back && back->form == a;
  a.isotope_mass = IsotopeMassForm::var_in(name, {12, 13});
  const auto in = parse_atom(fmt_atom(a));
  equal = equal && in && in->form == a;
  return {text, equal};
}

Outcome through_stereo(const std::string& name) {
  const StereoCoset coset = StereoCoset::term(StereoTerm::mirror(StereoTerm::var_in(name, {0, 1})));
  std::string text;
  fmt_stereo_coset(text, coset);
  const auto back = parse_stereo_coset(text, 4);
  bool equal = back && *back == coset;
  const StereoCoset bare = StereoCoset::term(StereoTerm::var(name));
  std::string bare_text;
  fmt_stereo_coset(bare_text, bare);
  const auto bare_back = parse_stereo_coset(bare_text, 4);
  equal = equal && bare_back && *bare_back == bare;
  return {text, equal};
}

using Through = Outcome (*)(const std::string&);
constexpr std::array<Through, 5> kPlaces{&through_charge, &through_expression, &through_element, &through_isotope,
                                         &through_stereo};

TEST(VariableNames, WrittenBareOrQuoted) {
  struct Case {
    std::string name;
    std::string charge_text;
  };
  const Case cases[] = {
      {"x", "C#c?x"},
      {"x_1Y", "C#c?x_1Y"},
      {"", "C#c?\"\""},
      {"x y", "C#c?\"x y\""},
      {"x'", "C#c?\"x'\""},
      {"x#c1", "C#c?\"x#c1\""},
      {"x ", "C#c?\"x \""},
      {"1x", "C#c?\"1x\""},
      {"_x", "C#c?\"_x\""},
      {"x-1", "C#c?\"x-1\""},
      {"x == 1", "C#c?\"x == 1\""},
      {"a\"b\\c", "C#c?\"a\\\"b\\\\c\""},
      {"\u00e9", "C#c?\"\u00e9\""},
  };
  for (const auto& [name, charge_text] : cases) {
    EXPECT_EQ(through_charge(name).text, charge_text) << name;
    for (const Through place : kPlaces) EXPECT_TRUE(place(name).equal) << vesk::debug(name);
  }
  EXPECT_EQ(through_element("x y").text, "?\"x y\" :: {C,N}");
  EXPECT_EQ(through_isotope("x y").text, "C#i?\"x y\"");
  EXPECT_EQ(through_stereo("x y").text, "'?\"x y\" :: {0,1}");
}

TEST(VariableNames, QuotedNamesRead) {
  // A quoted name that follows the letter rule reads as the bare one.
  EXPECT_EQ(parse_num("?\"x\"")->kind(), NumForm::Kind::ArithExpr);
  EXPECT_EQ(parse_num("?\"x\""), parse_num("?x"));
  EXPECT_EQ(fmt_num(*parse_num("?\"x\" + 1")), "?x + 1");
  EXPECT_EQ(parse_atom("C#c?\"a b\"")->form.charge, var_num("a b"));
  // An unclosed quote, an escape of another character, a bare quote inside.
  for (const std::string_view text : {"C#c?\"x", "C#c?\"x\\n\"", "C#c?\"x\\\"", "C#c?\"\"\""})
    EXPECT_FALSE(parse_atom(text).has_value()) << text;
  // Text inside the quotes is the name, not the grammar's.
  EXPECT_EQ(parse_atom("C#c?\"#c1\"#h2")->form.charge, var_num("#c1"));
}

TEST(VariableNames, RandomNamesReadBackAsThemselves) {
  // Names drawn from letters, digits and the characters that mean something
  // in the grammars, of up to eight pieces, in every place a name stands.
  const std::vector<std::string> pieces = {
      "a", "Z", "_",  "0", "9", " ", "'", "#", "\"", "\\", "?", ":",  "::", "{",   "}",      "(",  ")",  "-", "+",
      "!", "=", "==", "|", "&", "~", "^", "[", "]",  ",",  "*", "\n", "\t", "\0"s, "\u00e9", "#c", "?x", "x", "\xff",
  };
  std::mt19937_64 rng(74);
  std::uniform_int_distribution<std::size_t> length(0, 8);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string name;
    for (std::size_t n = length(rng); n > 0; --n) name += pieces[pick(rng)];
    for (std::size_t i = 0; i < kPlaces.size(); ++i) {
      const Outcome out = kPlaces[i](name);
      EXPECT_TRUE(out.equal) << "place " << i << ", name " << vesk::debug(name) << ", text " << vesk::debug(out.text);
    }
  }
}

}  // namespace
