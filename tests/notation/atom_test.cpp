// The atom string: reading, writing, order, and raising/lowering under the
// document defaults.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/notation/atom.hpp"

namespace {

using namespace vesk::notation;
using vesk::ir::AtomConstraintFamily;
using vesk::ir::AtomForm;
using vesk::ir::MoleculeDefaults;
using vesk::ir::NumForm;
using vesk::ir::UnpairedCountDefault;

std::string roundtrip(std::string_view text) {
  auto a = parse_atom(text);
  if (!a) return "error: " + a.error().message();
  return fmt_atom(*a);
}

std::string update_roundtrip_text(std::string_view text) {
  auto u = parse_atom_update(text);
  if (!u) return "error: " + u.error().message();
  return fmt_atom_update(*u);
}

// The marking is the other way round from roundtrip(): the error comes back bare and success is
// tagged "ok: ", so a text that parses unexpectedly fails the comparison and shows what was read.
std::string error_of(std::string_view text) {
  auto a = parse_atom(text);
  return a ? "ok: " + fmt_atom(*a) : a.error().message();
}

TEST(AtomString, WrittenBack) {
  // The writer has a fixed order, with the hydrogen count before the valence whatever the input
  // order, and it shortens "#h1" to "#h" and "#c-1" to "#c-". Sets are sorted and lose duplicates:
  // "{N,C,N}" gives "{C,N}". A set of one stays a set, since "{C}" and "C" are different values,
  // but "!{C}" shortens to "!C".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C #v3 #h", "C#h#v3"},
      {"N #c+ #v4", "N#c+#v4"},
      {"O #n2 #u #h", "O#h#n2#u"},
      {"B #v3 #a0", "B#v3#a0"},
      {"C#c-1#v4", "C#c-#v4"},
      {" C ", "C"},
      {"Cl", "Cl"},
      {"*", "*"},
      {"!C", "!C"},
      {"!{C}", "!C"},
      {"!{C,N}", "!{C,N}"},
      {"{N,C,N}", "{C,N}"},
      {"{C}", "{C}"},
      {"( ?x :: {C,N} )", "?x :: {C,N}"},
      {"?x !: O", "?x !: {O}"},
      {"((?x))", "?x"},
      {"C#i ?m :: {12,13}", "C#i?m :: {12,13}"},
      {"C#i13", "C#i13"},
      {"C#i=", "C#i="},
      {"C#i{13,12}", "C#i{12,13}"},
      {"C#v*", "C"},
      {"C#a", "C#a"},
      {"C#a+", "C#a+"},
      {"C#a!", "C#a!"},
      {"C#a*", "C"},
      {"C#m!", "C#m!"},
      {"C#h0#n-1", "C#h0#n-1"},
      {"C#R#R(6)", "C#R#R(6)"},
      {"C#h*#h2", "C#h2"},
      {"C#i*#u2#s3", "C#u2#s3"},
      {"C#D2#v3", "C#v3#D2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(roundtrip(in), out) << in;
}

TEST(AtomString, Errors) {
  // An unknown predicate takes precedence over a duplicate further left: "C#v3#v4#q" complains
  // about "#q". Ring predicates clash when their sizes match, so "#R(6)#R(6)" fails while
  // "#R#R(6)" is accepted. An isotope number with a leading 0 or with eleven digits is a syntax
  // error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "expected atom element"},
      {"c", "expected atom element (aromatic atoms are written C#a+)"},
      {"Cx", "expected atom element"},
      {"CL", "trailing input: \"L\""},
      {"C#", "trailing input: \"#\""},
      {"C#c1 foo", "trailing input: \"foo\""},
      {"C x", "trailing input: \"x\""},
      {"C#q5", "unknown atom predicate: #q"},
      {"C#q", "unknown atom predicate: #q"},
      {"C#v3#v4", "duplicate atom predicate: #v"},
      {"C#v3#v4#q", "unknown atom predicate: #q"},
      {"C#a!#a2", "duplicate atom predicate: #a"},
      {"C#R(6)#R(6)", "duplicate atom predicate: #R"},
      {"C#h#h", "duplicate atom predicate: #h"},
      {"C#i13x", "syntax error"},
      {"C#i99999999999", "syntax error"},
      {"C#i013", "syntax error"},
  };
  for (const auto& [in, msg] : cases) EXPECT_EQ(error_of(in), msg) << in;
}

TEST(AtomString, ALongTrailingTextIsQuotedAsAnExcerpt) {
  // A megabyte after the atom: the error quotes the first 40 characters.
  const std::string tail(1 << 20, 'L');
  // The escape is the ellipsis character; it stands for the other 1,048,536 of the 1,048,576
  // characters, so the message stays short for a huge input.
  const std::string excerpt = std::string(40, 'L') + "\u2026";
  EXPECT_EQ(error_of("C" + tail), "trailing input: \"" + excerpt + "\"");
  EXPECT_EQ(error_of("C#c1 " + tail), "trailing input: \"" + excerpt + "\"");
  auto u = parse_atom_update("#c1 " + tail);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().message(), "trailing input: \"" + excerpt + "\"");
}

// An expression whose value is a plain integer ("(1)", "++7") is written as
// an expression, in parentheses: a bare integer would read back as the
// literal, another value. The first written text reads back as the value
// read, and is stable.
TEST(AtomString, ExpressionLiteralsReadBackAsExpressions) {
  // In "#R(6)(1)" the first parentheses hold the ring size and the second the count; in "#R (1)"
  // the space keeps the 1 from being read as a size. Inside a larger expression the parentheses
  // can go, so "(2) + 1" becomes "2 + 1". The last two rows are bare integers, which are literals
  // and take the short forms.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C#d(1)", "C#d(1)"},       {"C#d++7", "C#d(7)"},   {"C#v(0)", "C#v(0)"},
      {"C#h(1)", "C#h(1)"},       {"C#h-(1)", "C#h(-1)"}, {"C#n(2)", "C#n(2)"},
      {"C#a(1)", "C#a(1)"},       {"C#a(3)", "C#a(3)"},   {"C#m(2)", "C#m(2)"},
      {"C#D-(0)", "C#D(-0)"},     {"C#c++1", "C#c(1)"},   {"C#c(1)#u(1)#s(1)", "C#c(1)#u(1)#s(1)"},
      {"C#R(6)(1)", "C#R(6)(1)"}, {"C#R (1)", "C#R (1)"}, {"C#h(2) + 1", "C#h2 + 1"},
      {"C#c1", "C#c+"},           {"C#h1", "C#h"},
  };
  for (const auto& [in, out] : cases) {
    const std::string once = roundtrip(in);
    EXPECT_EQ(once, out) << in;
    EXPECT_EQ(roundtrip(once), once) << in;
    auto first = parse_atom(in);
    auto back = parse_atom(once);
    ASSERT_TRUE(first && back) << in;
    // Stable text is not enough: an expression that turned into a literal would be another value,
    // so the forms themselves are compared.
    EXPECT_EQ(back->form, first->form) << in << " -> " << once << ": " << vesk::debug(first->form) << " / "
                                       << vesk::debug(back->form);
  }
  for (std::string in : {"#d(1)", "#h++2", "#a(1)", "#v(0)#h*", "#c++1", "#R(1)"}) {
    const std::string once = update_roundtrip_text(in);
    EXPECT_EQ(update_roundtrip_text(once), once) << in;
    auto first = parse_atom_update(in);
    auto back = parse_atom_update(once);
    ASSERT_TRUE(first && back) << in;
    EXPECT_EQ(*back, *first) << in << " -> " << once;
  }
  EXPECT_EQ(update_roundtrip_text("#d(1)#h++2"), "#h(2)#d(1)");
}

TEST(AtomString, FormTextIsTheDslText) {
  auto f = parse_atom_form("N #c+ #v4");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, parse_atom("N#c+#v4")->form);
  EXPECT_EQ(fmt_atom(*f), "N#c+#v4");
  auto u = parse_atom_update_form("#c+");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->charge && !u->element && !u->implicit_hydrogens);
  // In an update "*" sets the element to undetermined, whereas "#c+" above leaves it unset. The
  // two must differ, because the second says nothing about the element.
  EXPECT_EQ(parse_atom_update_form("*")->element, vesk::ir::ElementForm::undetermined());
}

TEST(AtomString, ShortcutMatchesGrammar) {
  for (std::string s : {"C", "Cl", "N", "Na", "U", "Og"}) {
    auto fast = parse_atom(s);
    // The leading space changes the text but not its meaning, so both calls must give equal atoms,
    // whichever route the parser takes for a bare symbol.
    auto slow = parse_atom(" " + s);
    ASSERT_TRUE(fast && slow) << s;
    EXPECT_EQ(*fast, *slow);
  }
}

TEST(AtomString, DeepVariableNestingFailsCleanly) {
  // A hundred thousand open parentheses must end in an ordinary parse error and not exhaust the
  // stack. Two hundred still parse, and the redundant pairs are dropped in writing. The deep
  // nesting is refused inside an isotope too, with a different message.
  const std::string deep = std::string(100000, '(') + "?x" + std::string(100000, ')');
  EXPECT_EQ(error_of(deep), "expected atom element");
  const std::string ok = std::string(200, '(') + "?x" + std::string(200, ')');
  EXPECT_EQ(roundtrip(ok), "?x");
  EXPECT_EQ(error_of("C#i" + deep), "syntax error");
}

TEST(AtomString, OrderAndEquality) {
  auto p = [](std::string_view t) { return *parse_atom(t); };
  EXPECT_NE(p("{C}"), p("C"));
  // Both are written as "C", yet they differ: an undetermined valence entry still counts in
  // comparison.
  EXPECT_NE(p("C"), p("C#v*"));
  EXPECT_EQ(p("C#h"), p("C#h1"));
  EXPECT_EQ(p("{N,C}"), p("{C,N}"));
  EXPECT_EQ(p("C#v3#D2"), p("C#D2#v3"));
  // This chain fixes the rank of the element kinds: undetermined, literal, set, negation, plain
  // variable, variable in a set, variable outside a set. The kind outranks the content, so "N"
  // sorts before "{C}" although the literal C sorts before N. The last two lines compare atoms
  // with equal elements, where the isotope decides.
  EXPECT_LT(p("*"), p("C"));
  EXPECT_LT(p("C"), p("N"));
  EXPECT_LT(p("N"), p("{C}"));
  EXPECT_LT(p("{C}"), p("{C,N}"));
  EXPECT_LT(p("{C,N}"), p("!C"));
  EXPECT_LT(p("!C"), p("?x"));
  EXPECT_LT(p("?x"), p("?x :: C"));
  EXPECT_LT(p("?x :: C"), p("?x !: C"));
  EXPECT_LT(p("C"), p("C#i="));
  EXPECT_LT(p("C#i="), p("C#i12"));
}

// Adds no "error: " prefix, unlike update_roundtrip_text(), so the table below can list the
// parser's messages as they are.
std::string update_roundtrip(std::string_view text) {
  auto u = parse_atom_update(text);
  if (!u) return u.error().message();
  return fmt_atom_update(*u);
}

TEST(AtomUpdateString, WrittenBackAndErrors) {
  // A star also counts as a mention in an update, so "#h*#h2" is a duplicate, while the atom
  // reader accepts "C#h*#h2". The element is optional, which is why a leading "c" is left over as
  // trailing input and not reported as a bad element.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"*", "*"},
      {"N", "N"},
      {"#c+", "#c+"},
      {"#R*#R(6)*", "#R*#R(6)*"},
      {"C#i*#u2#s3", "C#i*#u2#s3"},
      {"#a*", "#a*"},
      {"#a+", "#a+"},
      {" N #h* #c0 #v* #T* #D* #s*", "N#c0#h*#s*#v*#T*#D*"},
      {"#h*#h2", "duplicate atom predicate: #h"},
      {"#c*#c+", "duplicate atom predicate: #c"},
      {"#v3#v*", "duplicate atom predicate: #v"},
      {"c#v3", "trailing input: \"c#v3\""},
      {"#q1", "unknown atom predicate: #q"},
      {"C#", "trailing input: \"#\""},
      {"C#i13x", "syntax error"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(update_roundtrip(in), out) << in;
  auto r = parse_atom_update("#R*#R(6)*");
  ASSERT_TRUE(r);
  // The two removals differ in ring scope, so they are held as separate entries.
  EXPECT_EQ(r->update.constraints.len(), 2u);
  EXPECT_TRUE(parse_atom_update("")->update.is_empty());
}

TEST(AtomUpdateProperties, WriteReadRoundTrip) {
  static const std::vector<std::string> pieces = {
      "#i*", "#i=", "#i13", "#c*", "#c+", "#h*", "#h",  "#h2", "#n*", "#n0", "#u*", "#u2",    "#s*", "#s3",
      "#v*", "#v4", "#a*",  "#a+", "#a!", "#m*", "#m2", "#T*", "#T!", "#D*", "#R*", "#R(6)*", "#R2", "#R(5)"};
  // The fixed seed gives the same draws on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    std::string t = (rng() % 2) ? "" : "C";
    const int n = static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) t += pieces[rng() % pieces.size()];
    auto a = parse_atom_update(t);
    // Pieces are drawn with repetition, and a text that names a predicate twice is refused; such
    // draws are skipped.
    if (!a) continue;
    const auto written = fmt_atom_update(*a);
    auto b = parse_atom_update(written);
    ASSERT_TRUE(b) << t << " -> " << written;
    EXPECT_EQ(*a, *b) << t << " -> " << written;
  }
}

// Closed means that a missing value stands for a default, which raising writes out and lowering
// takes away. The two settings for unpaired electrons are parameters, so that the tests can vary
// them apart from the rest.
MoleculeDefaults all_closed(UnpairedCountDefault spin, bool multiplicity_open) {
  MoleculeDefaults d;
  auto& a = d.atom;
  a.isotope_mass_open = a.charge_open = a.implicit_hydrogens_open = a.lone_pairs_open = false;
  a.valence_open = a.donated_pairs_open = a.accepted_pairs_open = false;
  a.aromatic_valence_open = a.multicenter_valence_open = a.tetrahedral_stereo_open = false;
  a.unpaired_multiplicity_open = multiplicity_open;
  a.unpaired_count = spin;
  return d;
}

TEST(AtomDefaults, RaiseAndLowerBareCarbon) {
  const auto d = all_closed(UnpairedCountDefault::Zero, false);
  AtomForm a = parse_atom("C")->form;
  raise_atom(a, d);
  // The last three marks, "#a!", "#m!" and "#T!", are absent forms and not counts of 0; lowering
  // must recognise them as defaults to get back to "C".
  EXPECT_EQ(fmt_atom(a), "C#i=#c0#h0#n0#u0#s#v0#d0#t0#a!#m!#T!");
  lower_atom(a, d);
  EXPECT_EQ(a, parse_atom("C")->form);
}

TEST(AtomDefaults, OpenSettingsChangeNothing) {
  // With default-constructed settings, raising and lowering must both leave the atom as it was,
  // including the undetermined entry of "C#v*", which may not be cleaned away.
  for (std::string t : {"C", "C#v*", "?x#i?m#u2", "N#c+#a+"}) {
    AtomForm a = parse_atom(t)->form;
    const AtomForm before = a;
    raise_atom(a, MoleculeDefaults{});
    EXPECT_EQ(a, before) << t;
    lower_atom(a, MoleculeDefaults{});
    EXPECT_EQ(a, before) << t;
  }
}

TEST(AtomDefaults, LowerKeepsNonDefaults) {
  const auto d = all_closed(UnpairedCountDefault::Zero, false);
  // An aromatic valence of 0 is not the closed default "#a!", so "#a0" must be kept. "#u1" and
  // "#s3" likewise differ from the defaults 0 and 1.
  AtomForm a = parse_atom("C#c+#a0#u1#s3")->form;
  const AtomForm before = a;
  lower_atom(a, d);
  EXPECT_EQ(a, before);
}

TEST(AtomDefaults, RemoveIfDefault) {
  auto a = parse_atom("C#v0#D2")->form;
  // The entry goes only if its value equals the given one: "#v0" survives a default of 1 and is
  // removed by a default of 0, while "#D2" is untouched both times.
  remove_if_default(a.constraints, AtomConstraintFamily::Valence{NumForm::lit(1)});
  EXPECT_EQ(fmt_atom(a), "C#v0#D2");
  remove_if_default(a.constraints, AtomConstraintFamily::Valence{NumForm::lit(0)});
  EXPECT_EQ(fmt_atom(a), "C#D2");
}

// Random atoms drawn from text pieces; the properties: written text reads back
// equal (undetermined constraints aside), and raise(parse(write(lower(raise(x)))))
// equals raise(x) under every defaults record.
std::string random_atom_text(std::mt19937& rng) {
  static const std::vector<std::string> elements = {"C",  "N",  "O",           "*",       "{C,N}",
                                                    "!O", "?x", "?x :: {C,N}", "?y !: S", "Cl"};
  static const std::vector<std::string> predicates = {
      "#i=", "#i13", "#i{12,13}", "#i?m", "#c+", "#c-2",  "#c0",    "#h",      "#h0", "#h3", "#n2",
      "#n0", "#u",   "#u0",       "#u2",  "#s",  "#s3",   "#s1",    "#v4",     "#v0", "#d0", "#d1",
      "#t0", "#a",   "#a0",       "#a!",  "#a+", "#m!",   "#m2",    "#T!",     "#D3", "#X4", "#V4",
      "#x2", "#y3",  "#H1",       "#R",   "#R2", "#R(6)", "#R(5)2", "#c{1,2}", "#h<3"};
  std::string t = elements[rng() % elements.size()];
  // Between 0 and 5 predicates are drawn, repeats included, so callers have to expect texts that
  // do not parse.
  const int n = static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) t += predicates[rng() % predicates.size()];
  return t;
}

TEST(AtomProperties, WriteReadRoundTrip) {
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const auto text = random_atom_text(rng);
    auto a = parse_atom(text);
    if (!a) continue;  // duplicates
    const auto written = fmt_atom(*a);
    auto b = parse_atom(written);
    ASSERT_TRUE(b) << text << " -> " << written << ": " << b.error().message();
    EXPECT_EQ(*a, *b) << text << " -> " << written;
  }
}

// Three choices for the unpaired count, two for the multiplicity, and for each pair one closed and
// one otherwise default record: 3 x 2 x 2 = 12 records.
std::vector<MoleculeDefaults> every_defaults_record() {
  std::vector<MoleculeDefaults> records;
  for (auto spin : {UnpairedCountDefault::Zero, UnpairedCountDefault::Open, UnpairedCountDefault::FromMultiplicity})
    for (bool mult : {false, true}) {
      records.push_back(all_closed(spin, mult));
      MoleculeDefaults open;
      open.atom.unpaired_count = spin;
      open.atom.unpaired_multiplicity_open = mult;
      records.push_back(open);
    }
  return records;
}

// Rebuilds the constraints of its own copy without the undetermined ones, which gives the atom
// that text can carry. Fields such as the charge are left alone.
AtomForm without_undetermined_constraints(AtomForm a) {
  vesk::ir::AtomConstraintsForm kept;
  for (const auto& e : a.constraints)
    if (!vesk::ir::is_undetermined(e)) kept.set(e);
  a.constraints = std::move(kept);
  return a;
}

// Undetermined constraint entries (#D*, or #v* with the valence switch open)
// are dropped by the text; everything else survives lowering, writing,
// reading and raising again. Fields written #h* or #i* are undetermined and
// raise like absent ones.
TEST(AtomProperties, LowerThenRaiseDropsOnlyUndeterminedEntries) {
  static const std::vector<std::string> open_pieces = {"#D*",    "#v*", "#a*", "#m*", "#T*", "#R*",
                                                       "#R(6)*", "#d*", "#h*", "#i*", "#u*", "#s*"};
  const auto records = every_defaults_record();
  std::mt19937 rng(13);
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    auto text = random_atom_text(rng);
    for (int k = 1 + static_cast<int>(rng() % 2); k > 0; --k) text += open_pieces[rng() % open_pieces.size()];
    auto a = parse_atom(text);
    if (!a) continue;
    ++checked;
    for (const auto& d : records) {
      AtomForm raised = a->form;
      raise_atom(raised, d);
      AtomForm lowered = raised;
      lower_atom(lowered, d);
      auto back = parse_atom(fmt_atom(lowered));
      ASSERT_TRUE(back) << fmt_atom(lowered);
      AtomForm again = back->form;
      raise_atom(again, d);
      EXPECT_EQ(again, without_undetermined_constraints(raised)) << text << " lowered " << fmt_atom(lowered);
    }
  }
  // If parsing refused nearly all the draws, the loop would pass without testing much; this
  // demands more than 500 parsed atoms.
  EXPECT_GT(checked, 500);
}

TEST(AtomProperties, LowerThenRaiseIsIdentityOnRaised) {
  std::vector<MoleculeDefaults> records;
  for (auto spin : {UnpairedCountDefault::Zero, UnpairedCountDefault::Open, UnpairedCountDefault::FromMultiplicity})
    for (bool mult : {false, true}) {
      records.push_back(all_closed(spin, mult));
      MoleculeDefaults open;
      open.atom.unpaired_count = spin;
      open.atom.unpaired_multiplicity_open = mult;
      records.push_back(open);
    }
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    const auto text = random_atom_text(rng);
    auto a = parse_atom(text);
    if (!a) continue;
    for (const auto& d : records) {
      AtomForm raised = a->form;
      raise_atom(raised, d);
      AtomForm lowered = raised;
      lower_atom(lowered, d);
      auto back = parse_atom(fmt_atom(lowered));
      ASSERT_TRUE(back) << fmt_atom(lowered);
      AtomForm again = back->form;
      raise_atom(again, d);
      // The reference is the raised atom, not the parsed one: under a closed charge "C" is raised
      // to hold "#c0", loses it in lowering and regains it here. Nothing has to be stripped first,
      // since random_atom_text() draws no starred predicates.
      EXPECT_EQ(again, raised) << text << " lowered " << fmt_atom(lowered);
    }
  }
}

}  // namespace
