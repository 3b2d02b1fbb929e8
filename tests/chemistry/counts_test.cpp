/*
 * Checks how an atom's open hydrogens, lone pairs and unpaired electrons are counted from a
 * valence table, first for single atoms and then over whole molecules. Count sends one atom and
 * its CountsInput through candidate_states, and States reduces the candidates to plain numbers, so
 * cases compare short ordered lists of State or an error. The molecule tests go through admit,
 * which ends in completions, a contradiction or an underdetermined outcome. Two counts written
 * here serve as yardsticks: Reference walks the hydrogen numbers without a bound, and own_count
 * counts a molecule atom by atom. Admission remembers kinds of atoms per thread, so some tests
 * repeat or reorder admissions on purpose.
 */
#include "vesk/chemistry/valence/counts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chemistry_test_util.hpp"
#include "vesk/chem/spin.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace chemistry_test;
using vesk::chemistry::AtomCandidates;
using vesk::chemistry::CountingError;
using vesk::chemistry::CountsInput;
using vesk::chemistry::CountsValence;
using vesk::chemistry::DEFAULT_VALENCE_TABLE;
using vesk::chemistry::MDL_VALENCE_TABLE;
using vesk::chemistry::Shared;
using vesk::chemistry::SMILES_VALENCE_TABLE;
using vesk::chemistry::ValenceTable;
using Outcome = vesk::chemistry::ValenceAdmission<CountingError>;

// A counted state: hydrogens, lone pairs, unpaired electrons, multiplicity,
// aromatic valence (none when not aromatic).
struct State {
  std::int64_t h, p, e, m;
  // Absent differs from 0: a carbon of valence 4 asserted aromatic falls back to aromatic valence
  // 0 and is still aromatic, while a plain atom has no value here.
  std::optional<std::int64_t> b;
  // Memberwise equality lets whole vectors of states be compared, so the order of the candidates
  // is checked along with their numbers.
  friend bool operator==(const State&, const State&) = default;
};

// gtest picks this operator up when a comparison fails, so a mismatch shows the five counts; "-"
// stands for an absent aromatic valence and cannot be mistaken for 0.
std::ostream& operator<<(std::ostream& os, const State& s) {
  return os << "{h " << s.h << ", p " << s.p << ", e " << s.e << ", m " << s.m << ", b "
            << (s.b ? std::to_string(*s.b) : "-") << "}";
}

// Reads candidates back into numbers in the order given. The four counts are dereferenced
// unchecked, so this may only be used on candidates whose counts are all literals.
std::vector<State> States(const AtomCandidates& c) {
  std::vector<State> out;
  for (const AtomForm& f : c) {
    const auto* v = f.constraints.aromatic_valence();
    // Stays empty both when the atom has no aromatic-valence entry and when the entry carries no
    // count, so the two cases compare equal in State.
    std::optional<std::int64_t> b;
    if (v && v->count()) b = v->count()->as_lit();
    out.push_back(State{*f.implicit_hydrogens.as_lit(), *f.lone_pairs.as_lit(), *f.unpaired_electrons.count.as_lit(),
                        *f.unpaired_electrons.multiplicity.as_lit(), b});
  }
  return out;
}

// Passes the counting error on as it is, so a case can expect either states or one particular
// error through a single type.
std::expected<std::vector<State>, CountingError> Count(const ValenceTable& t, const AtomForm& a, CountsInput in) {
  auto c = CountsValence::candidate_states(t, a, in);
  if (!c) return std::unexpected(c.error());
  return States(*c);
}

// The expected numbers follow from two sums. The first target covalence not below the valence J
// leaves u = target - J, and h may run over 0..u. Then n = valence electrons - charge - J - h
// electrons remain, which the lone pairs and unpaired electrons must use up exactly. When both are
// open, n is paired as far as it goes and an odd electron stays unpaired. An aromatic valence b is
// taken off like further bonds, in both sums.
TEST(CountsValence, EdgeCases) {
  struct Case {
    const char* name;
    const ValenceTable* table;
    AtomForm atom;
    CountsInput input;
    std::expected<std::vector<State>, CountingError> expected;
  };
  const ValenceTable& d = DEFAULT_VALENCE_TABLE();
  const ValenceTable& s = SMILES_VALENCE_TABLE();
  // Stands for a count left unstated where a later argument of With has to be given.
  const std::optional<std::int64_t> open;
  // With takes charge, hydrogens, lone pairs and unpaired electrons in that order, and an input
  // lists valence, accepted pairs and aromatic. For the first case u = 4 - 3 = 1: h = 0 leaves one
  // electron, which the stated zeros refuse, and h = 1 leaves none. For nitrogen of valence 4 the
  // target is 5, so h = 0 leaves one unpaired electron (multiplicity 2) and h = 1 leaves none.
  // Chlorine of valence 2 lies past its target, so u = 0 and its 7 - 2 = 5 electrons make two
  // pairs and one single.
  const Case cases[] = {
      {"carbon valence 3, zero electrons",
       &d,
       With(Open(Element::C), 0, open, 0, 0),
       {3, 0, false},
       std::vector{State{1, 0, 0, 1, {}}}},
      {"ammonium reads carbon",
       &d,
       With(Open(Element::N), 1, open, 0, 0),
       {0, 0, false},
       std::vector{State{4, 0, 0, 1, {}}}},
      {"nitrogen valence 4, SMILES: u = 1",
       &s,
       With(Open(Element::N), 0),
       {4, 0, false},
       std::vector{State{0, 0, 1, 2, {}}, State{1, 0, 0, 1, {}}}},
      {"chlorine valence 2, SMILES: saturated",
       &s,
       With(Open(Element::Cl), 0),
       {2, 0, false},
       std::vector{State{0, 2, 1, 2, {}}}},
      {"bare proton, open hydrogens become 0",
       &d,
       With(Open(Element::H), 1),
       {0, 0, false},
       std::vector{State{0, 0, 0, 1, {}}}},
      {"bare proton, literal hydrogens kept",
       &d,
       With(Open(Element::H), 1, 0),
       {0, 0, false},
       std::vector{State{0, 0, 0, 1, {}}}},
      {"aromatic carbon, valence 2",
       &d,
       AssertAromaticOpen(With(Open(Element::C), 0, open, 0, 0)),
       {2, 0, true},
       std::vector{State{1, 0, 0, 1, 1}}},
      {"aromatic carbon, valence 4 falls back to tier [0]",
       &d,
       AssertAromaticOpen(With(Open(Element::C), 0, open, 0, 0)),
       {4, 0, true},
       std::vector{State{0, 0, 0, 1, 0}}},
      {"transition metal asserted aromatic",
       &d,
       AssertAromaticOpen(With(Open(Element::Fe), 0)),
       {0, 0, true},
       std::unexpected(CountingError::AromaticValenceUnspecified)},
      {"transition metal, open hydrogens",
       &d,
       With(Open(Element::Fe), 2),
       {0, 0, false},
       std::vector{State{0, 3, 0, 1, {}}}},
      {"both counts open, n = 3", &d, With(Open(Element::N), 0, 0), {2, 0, false}, std::vector{State{0, 1, 1, 2, {}}}},
      {"no state fits",
       &d,
       With(Open(Element::C), 0, 0, 0, 0),
       {3, 0, false},
       std::unexpected(CountingError::NoMatchingValenceState)},
      // Boron accepting one pair reads the nitrogen entry: targets [3, 5], u = 0.
      {"dative acceptor shifts the entry",
       &d,
       With(Open(Element::B), 0),
       {3, 1, false},
       std::vector{State{0, 0, 0, 1, {}}}},
      {"dative acceptor, valence 4",
       &d,
       With(Open(Element::B), 0),
       {4, 1, false},
       std::unexpected(CountingError::NoMatchingValenceState)},
  };
  // Whether there is a value is asserted before either side is read, since taking the value of an
  // expected that holds an error, or the error of one that holds a value, is undefined. The name
  // tells which row failed.
  for (const Case& c : cases) {
    const auto got = Count(*c.table, c.atom, c.input);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got)
      EXPECT_EQ(*got, *c.expected) << c.name;
    else
      EXPECT_EQ(got.error(), c.expected.error()) << c.name;
  }
}

// A table of one's own without an entry for an element: a main-group atom
// of that element keeps the hydrogens it states, counted by its electrons
// alone, and one whose hydrogens are open cannot be counted. An ion reads the
// entry of the element with its electrons; a d-block metal takes no
// hydrogens whatever the table.
TEST(CountsValence, AMissingEntryOfAMainGroupElement) {
  // With carbon as the sole entry, what decides is the element an atom is read as, not the element
  // it is: a nitrogen cation still finds an entry and a neutral nitrogen does not.
  const auto carbon_only = ValenceTable::from_toml_str(
      "[C]\ntarget_covalences = [4]\naromatic_valences = [1]\nfallback_aromatic_valences = [0]\n");
  ASSERT_TRUE(carbon_only.has_value());
  const ValenceTable& t = *carbon_only;
  const std::optional<std::int64_t> open;
  struct Case {
    const char* name;
    AtomForm atom;
    CountsInput input;
    std::expected<std::vector<State>, CountingError> expected;
  };
  // Two stated hydrogens on nitrogen of valence 1 leave 5 - 1 - 2 = 2 electrons, one lone pair,
  // and no entry is needed for that. If zero pairs and zero unpaired electrons are stated as well,
  // the two electrons have no place. The error is then still the missing entry and not
  // NoMatchingValenceState, because the table could not say more.
  const Case cases[] = {
      {"an amine nitrogen, hydrogens open",
       With(Open(Element::N), 0),
       {1, 0, false},
       std::unexpected(CountingError::ElementOutOfScope)},
      {"an amine nitrogen, two hydrogens stated",
       With(Open(Element::N), 0, 2),
       {1, 0, false},
       std::vector{State{2, 1, 0, 1, {}}}},
      {"stated hydrogens that leave no state",
       With(Open(Element::N), 0, 2, 0, 0),
       {1, 0, false},
       std::unexpected(CountingError::ElementOutOfScope)},
      {"a hydrogen range is not a count",
       [] {
         AtomForm n = With(Open(Element::N), 0);
         // An upper limit alone still leaves 0, 1 or 2 hydrogens, and choosing among them takes a
         // target covalence, which this table lacks for nitrogen.
         n.implicit_hydrogens = NumForm::range_to(2);
         return n;
       }(),
       {1, 0, false},
       std::unexpected(CountingError::ElementOutOfScope)},
      {"an ammonium ion reads carbon",
       With(Open(Element::N), 1, open, 0, 0),
       {0, 0, false},
       std::vector{State{4, 0, 0, 1, {}}}},
      {"a hydroxide reads fluorine",
       With(Open(Element::O), -1),
       {0, 0, false},
       std::unexpected(CountingError::ElementOutOfScope)},
      {"a sodium cation reads neon",
       With(Open(Element::Na), 1),
       {0, 0, false},
       std::unexpected(CountingError::ElementOutOfScope)},
      {"asserted aromatic, count open",
       AssertAromaticOpen(With(Open(Element::N), 0, 0)),
       {2, 0, true},
       std::unexpected(CountingError::AromaticValenceUnspecified)},
      {"iron, hydrogens open", With(Open(Element::Fe), 2), {0, 0, false}, std::vector{State{0, 3, 0, 1, {}}}},
      {"a bare proton has no element to read",
       With(Open(Element::H), 1),
       {0, 0, false},
       std::vector{State{0, 0, 0, 1, {}}}},
  };
  // The same comparison as in EdgeCases, but with every row counted under the carbon-only table.
  for (const Case& c : cases) {
    const auto got = Count(t, c.atom, c.input);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got)
      EXPECT_EQ(*got, *c.expected) << c.name;
    else
      EXPECT_EQ(got.error(), c.expected.error()) << c.name;
  }
  // Admission stops at the first atom it cannot count.
  const CountsValence counts(Shared<ValenceTable>::owned(t));
  // The carbon can be counted under this table (valence 1 and no electrons left give three
  // hydrogens), so the contradiction must come from the nitrogen, whose hydrogens are open and
  // whose entry is missing.
  const Outcome methylamine =
      counts.admit(Mol({With(Open(Element::C), 0, open, 0, 0), With(Open(Element::N), 0, open, open, 0)}, {{0, 1, 1}}));
  // The outcome kind is asserted first because the next line dereferences the contradiction, which
  // belongs to this kind of outcome.
  ASSERT_EQ(methylamine.kind(), Outcome::Kind::Contradiction);
  EXPECT_EQ(*methylamine.contradiction(), CountingError::ElementOutOfScope);
}

// The elements a table is expected to count are those SMILES counts: the
// s- and p-block elements up to radium, thallium aside. Every built-in table
// holds all of them; the default table holds nothing else but thallium.
TEST(CountsValence, EntriesExpectedOfATable) {
  using vesk::chemistry::entry_expected;
  // Atomic numbers start at 1, so the loop includes COUNT itself; stopping one short would leave
  // the last element unchecked.
  for (int z = 1; z <= static_cast<int>(Element::COUNT); ++z) {
    const Element e = *Element::from_atomic_number(static_cast<std::uint8_t>(z));
    // An expected element must be in all three tables. For the others only the default table is
    // held to having no entry, and thallium is let through because that table may list it although
    // it is not expected.
    if (entry_expected(e)) {
      for (const ValenceTable* t : {&DEFAULT_VALENCE_TABLE(), &SMILES_VALENCE_TABLE(), &MDL_VALENCE_TABLE()})
        EXPECT_NE(t->entry(e), nullptr) << e.symbol();
    } else if (e != Element::Tl) {
      EXPECT_EQ(DEFAULT_VALENCE_TABLE().entry(e), nullptr) << e.symbol();
    }
  }
  // These sit on the edges of the rule: the first and last columns of the d block, both ends of
  // the f block, thallium as the lone p-block exception, and elements past radium, where even
  // p-block ones such as Nh and Og are not expected.
  for (const Element e : {Element::Sc, Element::Zn, Element::Y, Element::Cd, Element::La, Element::Lu, Element::Hg,
                          Element::Tl, Element::Ac, Element::Lr, Element::Cn, Element::Nh, Element::Og})
    EXPECT_FALSE(entry_expected(e)) << e.symbol();
  // The other side of the same edges: Ga and Kr follow the d block directly or close its row, Pb
  // stands next to thallium, and Fr and Ra are the last two elements that are expected.
  for (const Element e : {Element::H, Element::He, Element::N, Element::Ga, Element::Kr, Element::Pb, Element::Rn,
                          Element::Fr, Element::Ra})
    EXPECT_TRUE(entry_expected(e)) << e.symbol();
}

// The element read is the one with the atom's electrons: atomic number less charge, plus two for
// each accepted pair. O at -1 gives 8 + 1 = 9, fluorine; N at +1 gives 7 - 1 = 6, carbon; B with
// one accepted pair gives 5 + 2 = 7, nitrogen. Where the sum is no element there is no answer: H
// at +1 gives 0, and Og at -1 gives 119.
TEST(CountsValence, CountedElement) {
  using vesk::chemistry::counted_element;
  EXPECT_EQ(counted_element(Element::O, -1, 0), Element::F);
  EXPECT_EQ(counted_element(Element::N, 1, 0), Element::C);
  EXPECT_EQ(counted_element(Element::B, 0, 1), Element::N);
  EXPECT_EQ(counted_element(Element::H, 1, 0), std::nullopt);
  EXPECT_EQ(counted_element(Element::Og, -1, 0), std::nullopt);
  // Subtracting the smallest 64-bit charge would overflow, so this must come back empty without
  // the plain subtraction being carried out.
  EXPECT_EQ(counted_element(Element::C, std::numeric_limits<std::int64_t>::min(), 0), std::nullopt);
}

// The texts are compared whole, so any change of wording has to be made here as well.
TEST(CountsValence, Messages) {
  EXPECT_EQ(vesk::chemistry::message(CountingError::NoMatchingValenceState), "no matching valence state");
  EXPECT_EQ(vesk::chemistry::message(CountingError::ElementOutOfScope), "element out of scope: no valence table entry");
  EXPECT_EQ(vesk::chemistry::message(CountingError::AromaticValenceUnspecified),
            "aromatic valence unspecified (#a+): no valence table entry");
}

TEST(CountsValence, ElementData) {
  using vesk::chemistry::shell_capacity;
  using vesk::chemistry::valence_electrons;
  // The values are not a plain column count. He, Ne and Ar have 0 while Xe has 8, so only the
  // heavier gas has electrons to bond with. Hg counts its filled d shell with the two s electrons
  // (12), and Pb leaves its own out (4).
  const std::pair<Element, int> ve[] = {{Element::H, 1},   {Element::B, 3},  {Element::C, 4},  {Element::N, 5},
                                        {Element::O, 6},   {Element::F, 7},  {Element::P, 5},  {Element::S, 6},
                                        {Element::Cl, 7},  {Element::Br, 7}, {Element::I, 7},  {Element::Fe, 8},
                                        {Element::Xe, 8},  {Element::He, 0}, {Element::Ne, 0}, {Element::Ar, 0},
                                        {Element::Hg, 12}, {Element::Pb, 4}, {Element::U, 6}};
  for (const auto& [e, n] : ve) EXPECT_EQ(valence_electrons(e), n) << e.symbol();
  // Half the capacity is the most lone pairs a count may derive, as Reference applies it: 1 for
  // hydrogen, 4 for boron, 7 for chlorine. The values grow down a group, from 14 for Cl and Br to
  // 16 for I.
  const std::pair<Element, int> cap[] = {{Element::H, 2},  {Element::He, 2},  {Element::B, 8},   {Element::Ne, 8},
                                         {Element::P, 12}, {Element::S, 12},  {Element::Cl, 14}, {Element::Br, 14},
                                         {Element::I, 16}, {Element::Fe, 18}, {Element::Xe, 18}};
  for (const auto& [e, n] : cap) EXPECT_EQ(shell_capacity(e), n) << e.symbol();
}

// The counting without any bound on the hydrogen options: the reference the
// bounded enumeration must reproduce.
std::vector<State> Reference(const ValenceTable& t, const AtomForm& a, CountsInput in) {
  // Works only for an atom with literal element and charge, an entry in the table and no aromatic
  // assertion; the pointers and optionals are dereferenced unchecked. Accepted pairs and the
  // aromatic flag of the input are not looked at, which holds for the one caller since it passes 0
  // and false.
  const Element el = a.element.get_if<ir::ElementForm::Lit>()->element;
  const std::int64_t q = *a.charge.as_lit();
  const std::int64_t J = in.valence;
  const auto* entry = t.entry(*Element::from_atomic_number(static_cast<std::uint8_t>(el.atomic_number() - q)));
  std::int64_t u = 0;
  // Takes the first listed target that is not below J. Carbon with J = 3 gets u = 1 from its
  // target 4; with J = 5 no target is left, u stays 0 and only h = 0 is tried.
  for (auto target : entry->target_covalences)
    if (target >= J) {
      u = target - J;
      break;
    }
  const auto p_lit = a.lone_pairs.as_lit();
  const auto e_lit = a.unpaired_electrons.count.as_lit();
  const std::int64_t cap = vesk::chemistry::shell_capacity(el);
  std::vector<State> out;
  // Every option is visited, up to 44 hydrogens for carbon at J = -40. That is affordable for the
  // small valences of the caller but not for the huge literals tested further down.
  for (std::int64_t h = 0; h <= u; ++h) {
    const std::int64_t n = vesk::chemistry::valence_electrons(el) - q - J - h;
    // More bonds and hydrogens than the atom has electrons for is no state: carbon with J = 5
    // gives n = -1.
    if (n < 0) continue;
    std::int64_t p, e;
    // With both counts stated nothing is derived; the option stands only if they use up exactly
    // the n electrons.
    if (p_lit && e_lit) {
      if (n != 2 * *p_lit + *e_lit) continue;
      p = *p_lit, e = *e_lit;
    } else if (p_lit) {
      // A stated number of pairs is taken as it is, without the capacity limit, and whatever is
      // left over becomes unpaired electrons.
      p = *p_lit, e = n - 2 * p;
      if (e < 0) continue;
    } else if (e_lit) {
      e = *e_lit;
      // What remains beside the stated unpaired electrons must split into pairs, so an odd or
      // negative remainder rules this number of hydrogens out. This is why the surviving h values
      // can skip every second one.
      if (n - e < 0 || (n - e) % 2) continue;
      p = (n - e) / 2;
      // The capacity limit applies where the pairs are derived, here and when both counts are
      // open. It rejects few hydrogens at a very negative J, where n would need more pairs than
      // the shell holds.
      if (p > cap / 2) continue;
    } else {
      // Both open: pair as many electrons as possible, so at most one is left unpaired. n = 5
      // gives two pairs and one single electron.
      p = n / 2, e = n % 2;
      if (p > cap / 2) continue;
    }
    // The unpaired electrons are taken as all parallel, so the multiplicity is e + 1, and a
    // combination that SpinState refuses is dropped.
    if (!vesk::chem::SpinState::try_from(e, e + 1)) continue;
    out.push_back(State{h, p, e, e + 1, {}});
  }
  return out;
}

// The range runs from J = -40, where dozens of hydrogen options exist and a wrong bound would cut
// or add some, up to J = 8, past carbon's target, where only h = 0 is tried. The four pairs of
// stated or open counts reach each branch of Reference once.
TEST(CountsValence, BoundedHydrogenOptionsMatchTheFullEnumeration) {
  const std::optional<std::int64_t> open;
  for (const Element el : {Element::C, Element::N, Element::O, Element::S, Element::Cl}) {
    for (std::int64_t J = -40; J <= 8; ++J) {
      for (const auto& [p, e] : {std::pair{open, open}, std::pair{std::optional<std::int64_t>(0), open},
                                 std::pair{open, std::optional<std::int64_t>(0)},
                                 std::pair{std::optional<std::int64_t>(1), std::optional<std::int64_t>(1)}}) {
        const AtomForm a = With(Open(el), 0, open, p, e);
        const CountsInput in{J, 0, false};
        const auto got = Count(DEFAULT_VALENCE_TABLE(), a, in);
        const auto want = Reference(DEFAULT_VALENCE_TABLE(), a, in);
        if (want.empty()) {
          EXPECT_FALSE(got.has_value()) << el.symbol() << " J " << J;
        } else {
          ASSERT_TRUE(got.has_value()) << el.symbol() << " J " << J;
          EXPECT_EQ(*got, want) << el.symbol() << " J " << J;
        }
      }
    }
  }
}

TEST(CountsValence, NegativeValenceWithLiteralLonePairs) {
  // Carbon, J = -10, lone pairs 0: u = 14 and n = 14 - h unpaired electrons;
  // every option 0..14 survives.
  const auto got = Count(DEFAULT_VALENCE_TABLE(), With(Open(Element::C), 0, std::nullopt, 0), {-10, 0, false});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 15u);
  // The indices match h because the candidates come in rising order of hydrogens. h = 0 has 14
  // unpaired electrons and multiplicity 15, h = 5 has 9 and 10. The size is asserted before, so
  // the indexing stays in range.
  for (std::int64_t h = 0; h <= 5; ++h) EXPECT_EQ((*got)[h], (State{h, 0, 14 - h, 15 - h, {}}));
}

// Sums such as 4 - J overflow for these values if done plainly, and a loop over every h up to u
// would not finish. Charge, valence, accepted pairs and stated counts each take an extreme value,
// alone and together.
TEST(CountsValence, HugeLiteralsNeitherOverflowNorHang) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const ValenceTable& d = DEFAULT_VALENCE_TABLE();
  const std::optional<std::int64_t> open;
  struct Case {
    AtomForm atom;
    CountsInput input;
  };
  const Case cases[] = {
      {With(Open(Element::C), kMin), {0, 0, false}},
      {With(Open(Element::C), kMax), {0, 0, false}},
      {With(Open(Element::C), 0), {kMin, 0, false}},
      {With(Open(Element::C), 0), {kMax, 0, false}},
      {With(Open(Element::C), 0), {0, kMax, false}},
      {With(Open(Element::C), 0), {0, kMin, false}},
      {With(Open(Element::C), 0, open, 0), {kMin, 0, false}},
      {With(Open(Element::C), 0, open, kMax), {kMin, 0, false}},
      {With(Open(Element::C), 0, open, kMin), {kMin, 0, false}},
      {With(Open(Element::C), 0, open, kMax, kMax), {kMin, 0, false}},
      {With(Open(Element::C), kMin, kMax, open, open), {kMin, kMin, false}},
      {With(Open(Element::C), kMax, kMin, kMin, kMin), {kMax, kMax, true}},
  };
  // Either outcome will do for these rows; reaching the end without a trap or an endless loop is
  // the point. What must hold is that success comes with at least one candidate, since having none
  // is reported as an error.
  for (const Case& c : cases) {
    const auto got = CountsValence::candidate_states(d, c.atom, c.input);
    if (got) {
      EXPECT_FALSE(got->empty());
    }
  }
  // J = min with lone pairs 0: u is about 2^63; only the hydrogen counts
  // that leave 0..255 unpaired electrons (and fit 64 bits) are visited.
  const auto huge = Count(d, With(Open(Element::C), 0, open, 0), {kMin, 0, false});
  ASSERT_TRUE(huge.has_value());
  EXPECT_LE(huge->size(), 256u);
  // The sum kMin + h is formed first because 4 - kMin alone would overflow. The largest h that
  // fits, 2^63 - 1, makes it -1 and so e = 5; each hydrogen fewer leaves one more unpaired
  // electron.
  for (const State& st : *huge) EXPECT_EQ(st.e, 4 - (kMin + st.h));
}

// An open charge breaks a precondition of candidate_states, so it stops instead of returning a
// CountingError. admit may be given such an atom, because it passes over it before counting.
TEST(CountsValence, NeedsLiteralElementAndCharge) {
  EXPECT_NE(vesk_test::stop_message(
                [] { (void)CountsValence::candidate_states(DEFAULT_VALENCE_TABLE(), Open(Element::C), {}); }),
            "<no stop>");
}

TEST(CountsValence, AdmitMolecule) {
  const CountsValence counts(Shared<ValenceTable>::builtin(DEFAULT_VALENCE_TABLE()));
  const std::optional<std::int64_t> open;
  // Ethanol skeleton C-C-O with open hydrogens and literal zero electrons on
  // the carbons; a ground hydrogen-free atom is skipped.
  const ir::Molecule m = Mol({With(Open(Element::C), 0, open, 0, 0), With(Open(Element::C), 0, open, 0, 0),
                              With(Open(Element::O), 0), Ground(Element::Cl, -1, 0, 4, 0)},
                             {{0, 1, 1}, {1, 2, 1}});
  // With one bond the first carbon has u = 3 and must use all its electrons, so h = 3; with two
  // bonds the second gets h = 2. The oxygen has 6 - 1 = 5 electrons left at h = 0, two pairs and a
  // single, and 4 at h = 1, two pairs.
  const Outcome out = counts.admit(m);
  ASSERT_EQ(out.kind(), Outcome::Kind::Admitted);
  const auto& c = *out.completions();
  EXPECT_EQ(c.len(), 3u);
  // An atom that needs no count has no entry at all, rather than an empty list, so callers have to
  // test for null.
  EXPECT_EQ(c.get(AtomId(3)), nullptr);
  ASSERT_EQ(c.get(AtomId(0))->size(), 1u);
  EXPECT_EQ(c.get(AtomId(0))->front().implicit_hydrogens.as_lit(), 3);
  EXPECT_EQ(c.get(AtomId(1))->front().implicit_hydrogens.as_lit(), 2);
  // The atom's isotope was left open; admission settles it as natural, which candidate_states
  // alone does not do.
  EXPECT_EQ(c.get(AtomId(0))->front().isotope_mass, ir::IsotopeMassForm::natural());
  // The oxygen's counts are open: h 0 (radical) and 1.
  ASSERT_EQ(c.get(AtomId(2))->size(), 2u);
  // The candidates are ordered by hydrogens, so back() is the one with h = 1. Each also carries
  // the valence it was counted with, here the single bond to carbon.
  EXPECT_EQ(c.get(AtomId(2))->back().implicit_hydrogens.as_lit(), 1);
  EXPECT_EQ(c.get(AtomId(2))->back().constraints.valence()->as_lit(), 1);

  // A default AtomForm has an open element, which makes the whole molecule underdetermined
  // although its carbon can be counted.
  EXPECT_EQ(counts.admit(Mol({With(Open(Element::C), 0), ir::AtomForm()})).kind(), Outcome::Kind::Underdetermined);
  // A lone carbon with every count stated as zero leaves its four electrons unplaced, so no state
  // fits.
  const Outcome bad = counts.admit(Mol({With(Open(Element::C), 0, 0, 0, 0)}));
  ASSERT_EQ(bad.kind(), Outcome::Kind::Contradiction);
  EXPECT_EQ(*bad.contradiction(), CountingError::NoMatchingValenceState);
  // An atom of open element anywhere leaves the molecule underdetermined,
  // also behind an atom with no count (counted afresh, then known).
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(counts.admit(Mol({With(Open(Element::C), 0, 0, 0, 0), With(Open(Element::C), 0), ir::AtomForm()})).kind(),
              Outcome::Kind::Underdetermined);
  // An open charge leaves the atom alone.
  EXPECT_EQ(counts.admit(Mol({Open(Element::C)})).completions()->len(), 0u);
}

// Admission tells whether some atom holds a valence, donated-pairs or
// accepted-pairs constraint (ground or not); stereo and aromatic-valence
// entries do not count. The outcome is the one of the plain admission, and an
// outcome that is not admitted leaves the flag as it was.
TEST(CountsValence, AdmissionTellsWhetherAnAtomHoldsAValenceLikeConstraint) {
  using AF = vesk::ir::AtomConstraintFamily;
  const CountsValence counts(Shared<ValenceTable>::builtin(DEFAULT_VALENCE_TABLE()));
  // Takes the atom by value, so the shared carbon below stays without a constraint from one case
  // to the next.
  const auto asserting = [](AtomForm a, vesk::ir::AtomConstraintForm f) {
    a.constraints.set(std::move(f));
    return a;
  };
  const AtomForm c = With(Open(Element::C), 0);
  struct Case {
    const char* name;
    ir::Molecule m;
    bool constrained;
  };
  const std::vector<Case> cases = {
      {"no constraint", Mol({c, c}, {{0, 1, 1}}), false},
      {"stereo and aromatic-valence entries", Lifted("C[C@H](N)c1ccc[nH]1"), false},
      {"valence", Mol({c, asserting(c, AF::Valence{Lit(1)})}, {{0, 1, 1}}), true},
      {"donated pairs", Mol({asserting(c, AF::DonatedPairs{Lit(0)}), c}, {{0, 1, 1}}), true},
      {"accepted pairs", Mol({c, c, asserting(c, AF::AcceptedPairs{Lit(0)})}, {{0, 1, 1}, {1, 2, 1}}), true},
      {"valence on a ground atom",
       Mol({c, asserting(Ground(Element::C, 0, 3, 0, 0), AF::Valence{Lit(1)})}, {{0, 1, 1}}), true},
  };
  // Guards the last case: if the added valence entry made the atom count as not ground, that case
  // would only repeat the plain valence one.
  ASSERT_TRUE(vesk::ir::is_ground(cases.back().m.atom_forms()[1]));
  for (const Case& k : cases)
    for (const bool before : {false, true}) {
      // Starting from both values shows that admission overwrites the flag. A version that only
      // ever set it would pass from false and fail from true for the unconstrained molecules.
      bool constrained = before;
      const Outcome out = counts.admit(k.m, constrained);
      ASSERT_EQ(out.kind(), Outcome::Kind::Admitted) << k.name;
      EXPECT_EQ(constrained, k.constrained) << k.name;
      // Asking for the flag must not change the candidates, so both overloads are compared on the
      // same molecule.
      EXPECT_EQ(*out.completions(), *counts.admit(k.m).completions()) << k.name;
    }
  // Not admitted: contradictions (a valence no count meets among them) and an
  // atom of open element.
  for (const ir::Molecule& m : {Mol({c, asserting(c, AF::Valence{Lit(3)})}, {{0, 1, 1}}),
                                Mol({asserting(With(Open(Element::C), 0, 0, 0, 0), AF::Valence{Lit(0)})}),
                                Mol({asserting(c, AF::Valence{Lit(0)}), ir::AtomForm()})})
    for (const bool before : {false, true}) {
      // In the first of these molecules the stated valence 3 meets a single bond, which gives 1.
      // The flag must keep its starting value, so callers may read it as an answer only after an
      // admitted outcome.
      bool constrained = before;
      EXPECT_NE(counts.admit(m, constrained).kind(), Outcome::Kind::Admitted);
      EXPECT_EQ(constrained, before);
    }
}

TEST(CountsValence, GroundAromaticAtomGetsItsAromaticValences) {
  const CountsValence counts(Shared<ValenceTable>::builtin(DEFAULT_VALENCE_TABLE()));
  // Ground atoms whose bond asserts aromatic, in no aromatic system: their
  // asserted aromatic valence (complete reading) is aromatic with an open
  // count, so each gets one candidate per aromatic valence of its entry.
  const ir::Molecule m = Mol({Ground(Element::N, 0, 0, 1, 0), Ground(Element::C, 0, 3, 0, 0)}, {{0, 1, -1}});
  // Makes sure the nitrogen really takes the path for ground atoms; were it open, it would be
  // counted and the test would show something else.
  ASSERT_TRUE(ir::is_ground(m.atom_forms()[0]));
  const Outcome out = counts.admit(m);
  ASSERT_EQ(out.kind(), Outcome::Kind::Admitted);
  ASSERT_EQ(out.completions()->len(), 2u);
  ASSERT_NE(out.completions()->get(AtomId(0)), nullptr);
  const AtomCandidates& c = *out.completions()->get(AtomId(0));
  ASSERT_EQ(c.size(), 2u);  // the nitrogen's aromatic valences 1 and 2
  EXPECT_EQ(c[0].constraints.aromatic_valence()->count()->as_lit(), 1);
  EXPECT_EQ(c[1].constraints.aromatic_valence()->count()->as_lit(), 2);
  // Only the aromatic valence is being filled in, so the hydrogens already stated must come
  // through unchanged.
  EXPECT_EQ(c[0].implicit_hydrogens, m.atom_forms()[0].implicit_hydrogens);
  EXPECT_EQ(out.completions()->get(AtomId(1))->size(), 1u);  // carbon: [1] only, no fallback
  // The same atoms without the aromatic bond need nothing.
  EXPECT_EQ(counts.admit(Mol({Ground(Element::N, 0, 0, 1, 0), Ground(Element::C, 0, 3, 0, 0)}, {{0, 1, 1}}))
                .completions()
                ->len(),
            0u);
  // An atom whose own entry is aromatic with an open count is not ground: it
  // is counted (h 0, one lone pair, no unpaired electron: only b = 2 fits).
  const ir::Molecule own =
      Mol({AssertAromaticOpen(Ground(Element::N, 0, 0, 1, 0)), Ground(Element::C, 0, 3, 0, 0)}, {{0, 1, 1}});
  const Outcome counted = counts.admit(own);
  ASSERT_EQ(counted.kind(), Outcome::Kind::Admitted);
  // The carbon is ground and its bond is plain, so the nitrogen alone gets candidates.
  ASSERT_EQ(counted.completions()->len(), 1u);
  ASSERT_NE(counted.completions()->get(AtomId(0)), nullptr);
  // The bond takes one of five electrons and b = 2 takes two more, which leaves the two of the
  // stated pair. b = 1 would leave three, one too many.
  EXPECT_EQ(States(*counted.completions()->get(AtomId(0))), (std::vector{State{0, 1, 0, 1, 2}}));
}

TEST(CountsValence, InputReadsAromaticFromBondsAndSystems) {
  const std::optional<std::int64_t> open;
  // An open carbon with two bonds that assert aromatic counts as aromatic.
  const ir::Molecule m =
      Mol({With(Open(Element::C), 0, open, 0, 0), Ground(Element::C, 0, 2, 0, 0), Ground(Element::C, 0, 2, 0, 0)},
          {{0, 1, -1}, {0, 2, -1}});
  // Each bond asserted aromatic adds 1 to the valence, and the aromatic share is not in it: that
  // comes on top as b when the atom is counted. Here 2 + 1 leaves room for one hydrogen under
  // carbon's target 4.
  EXPECT_EQ(CountsInput::for_molecule_atom(m, AtomId(0)), (CountsInput{2, 0, true}));
  const CountsValence counts(Shared<ValenceTable>::builtin(DEFAULT_VALENCE_TABLE()));
  const Outcome out = counts.admit(m);
  ASSERT_EQ(out.kind(), Outcome::Kind::Admitted);
  ASSERT_NE(out.completions()->get(AtomId(0)), nullptr);
  EXPECT_EQ(States(*out.completions()->get(AtomId(0))), (std::vector{State{1, 0, 0, 1, 1}}));
  // Plain bonds: not aromatic.
  EXPECT_EQ(CountsInput::for_molecule_atom(Mol({Open(Element::C), Open(Element::C)}, {{0, 1, 2}}), AtomId(0)),
            (CountsInput{2, 0, false}));
}

// Admission over SMILES molecules: each counted atom's candidates are its
// own count, whatever the thread admitted before and under whichever table
// (atoms of one kind are counted once, then looked up). A contradiction is
// the first atom's that has no count.
TEST(CountsValence, AdmissionEqualsTheCountOfEachAtom) {
  // The last ones hold stereo entries, which the candidates keep: atoms of
  // one kind with and without one, either first.
  const std::vector<std::string> texts = {"c1ccccc1O",
                                          "C[NH+](C)C",
                                          "[O-]C(=O)c1cc[nH]c1",
                                          "[CH2]C",
                                          "[N]=O",
                                          "O=S(=O)(O)c1ccsc1",
                                          "C1CCCCC1N",
                                          "[13CH4]",
                                          "C[C@H](N)C(=O)O",
                                          "c1ccc2[nH]ccc2c1",
                                          "[Fe+2].[Cl-].[Cl-]",
                                          "CP(C)(C)=O",
                                          "[Si]",
                                          "[NH4+].[OH-]",
                                          "C[S+](C)[O-]",
                                          "C(C)(C)(C)(C)C",
                                          "O=[N+]([O-])c1ccccc1",
                                          "[C-]#[O+]",
                                          "O[CH](C)C[C@H](C)O",
                                          "O[C@@H](C)C[CH](C)O",
                                          "C[C@@H]1CC[C@H](O)CC1",
                                          "F[C@](Cl)(Br)I",
                                          "[13C@H](F)(Cl)Br",
                                          "c1ccccc1[C@@H](N)C(=O)O"};
  // The yardstick for admission: counts every atom on its own through the static function, which
  // takes nothing from earlier admissions. Results are kept in atom order, errors included,
  // because check needs the first one that failed.
  const auto own_count = [](const ValenceTable& table, const ir::Molecule& m) {
    std::vector<std::pair<AtomId, std::expected<AtomCandidates, CountingError>>> out;
    for (std::size_t i = 0; i < m.atom_count(); ++i) {
      const AtomId a(static_cast<std::uint32_t>(i));
      const AtomForm& f = m.atom_forms()[i];
      // Ground atoms need no count and get no completion. A molecule added to this test should not
      // hold a ground atom with a bond asserted aromatic outside any system, since admission gives
      // such an atom candidates and the numbers of entries would differ.
      if (vesk::ir::is_ground(f)) continue;
      auto c = CountsValence::candidate_states(table, f, CountsInput::for_molecule_atom(m, a));
      if (c)
        for (AtomForm& x : *c)
          if (vesk::ir::is_undetermined(x.isotope_mass)) x.isotope_mass = vesk::ir::IsotopeMassForm::natural();
      out.emplace_back(a, std::move(c));
    }
    return out;
  };
  // Compares one admission with own_count. The ASSERT macros return from this lambda only, so
  // after a failure the loops below go on with the next molecule.
  const auto check = [&](const CountsValence& counts, const ir::Molecule& m, const std::string& text) {
    const Outcome got = counts.admit(m);
    const auto expected = own_count(counts.table(), m);
    if (got.kind() == Outcome::Kind::Contradiction) {
      // The list follows atom order, so the first entry without a value is the atom whose error
      // admission has to report, even if later atoms fail for other reasons.
      const auto first = std::ranges::find_if(expected, [](const auto& e) { return !e.second.has_value(); });
      ASSERT_NE(first, expected.end()) << text;
      EXPECT_EQ(first->second.error(), *got.contradiction()) << text;
      return;
    }
    ASSERT_EQ(got.kind(), Outcome::Kind::Admitted) << text;
    // Equal lengths rule out completions for atoms that should have none; the loop after this only
    // looks up the expected atoms.
    ASSERT_EQ(got.completions()->len(), expected.size()) << text;
    for (const auto& [a, c] : expected) {
      ASSERT_TRUE(c.has_value()) << text;
      ASSERT_NE(got.completions()->get(a), nullptr) << text;
      EXPECT_EQ(*got.completions()->get(a), *c) << text << " atom " << a.index();
    }
  };
  std::vector<std::string> names = texts;
  // Kept in step with names, entry by entry, because both are indexed together when checking.
  std::vector<ir::Molecule> molecules;
  for (const auto& t : texts) molecules.push_back(Lifted(t));
  // Atoms alike but for their aromatic context (bonds asserting aromatic or
  // not) or their stated aromatic valence.
  const std::optional<std::int64_t> open;
  // Lone pairs and hydrogens are open and unpaired electrons zero, so the aromatic and the plain
  // chain start from equal atoms and differ only through their bonds.
  const AtomForm c = With(Open(Element::C), 0, open, open, 0);
  AtomForm c13 = c, natural_c = c;
  // An isotope that is stated must stay apart from one that is open: looking up the wrong kind
  // would hand a carbon-13 atom the candidates of a natural one.
  c13.isotope_mass = vesk::ir::IsotopeMassForm::lit(13);
  natural_c.isotope_mass = vesk::ir::IsotopeMassForm::natural();
  const auto stated_n = [](std::int64_t b) {
    AtomForm n = With(Open(Element::N), 0);
    n.constraints.set(vesk::ir::AtomConstraintFamily::AromaticValence{vesk::ir::AromaticValenceForm::present(Lit(b))});
    return n;
  };
  for (const auto& [name, m] : std::vector<std::pair<std::string, ir::Molecule>>{
           {"aromatic chain", Mol({c, c, c}, {{0, 1, -1}, {1, 2, -1}})},
           {"plain chain", Mol({c, c, c}, {{0, 1, 1}, {1, 2, 1}})},
           {"stated 1", Mol({c, stated_n(1), c}, {{0, 1, 1}, {1, 2, 1}})},
           {"stated 2", Mol({c, stated_n(2), c}, {{0, 1, 1}, {1, 2, 1}})},
           {"stated open", Mol({c, AssertAromaticOpen(With(Open(Element::N), 0)), c}, {{0, 1, 1}, {1, 2, 1}})},
           // Atoms alike but for their isotope: the natural and open ones get
           // the same candidates, the literal one its own.
           {"isotopes", Mol({c13, c, natural_c, c13, natural_c}, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}})}}) {
    names.push_back(name);
    molecules.push_back(m);
  }
  // Five single bonds on the central carbon leave 4 - 5 = -1 electrons. This proves that at least
  // one of the texts reaches the contradiction branch of check.
  EXPECT_EQ(
      CountsValence(Shared<ValenceTable>::builtin(DEFAULT_VALENCE_TABLE())).admit(Lifted("C(C)(C)(C)(C)C")).kind(),
      Outcome::Kind::Contradiction);
  // Each table through all molecules, forwards then backwards; then two
  // tables taking turns, and a private copy of one (another instance with
  // equal content). Every admission is checked against the count, the later
  // ones after what earlier ones left behind.
  const CountsValence by_default(Shared<ValenceTable>::builtin(DEFAULT_VALENCE_TABLE()));
  // Under another table the same atom may have other states, so anything remembered for one table
  // must not answer for the other.
  const CountsValence by_smiles(Shared<ValenceTable>::builtin(SMILES_VALENCE_TABLE()));
  const CountsValence by_copy(Shared<ValenceTable>::owned(SMILES_VALENCE_TABLE()));
  const std::size_t n = molecules.size();
  for (const CountsValence* counts : {&by_default, &by_smiles, &by_copy}) {
    for (std::size_t i = 0; i < n; ++i) check(*counts, molecules[i], names[i]);
    // Going backwards, each molecule follows different ones than before, so a result that depends
    // on what was admitted earlier shows up.
    for (std::size_t i = n; i-- > 0;) check(*counts, molecules[i], names[i]);
  }
  // The second round starts with all four admissions per step already seen. Switching tables
  // between neighbouring calls, and mixing molecules from both ends, tests that remembered counts
  // stay with their own table.
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < n; ++i) {
      check(by_default, molecules[i], names[i]);
      check(by_smiles, molecules[i], names[i]);
      check(by_smiles, molecules[n - 1 - i], names[n - 1 - i]);
      check(by_copy, molecules[i], names[i]);
    }
}

// Tiers are tried in order: a carbon of valence 2 uses 1 from the first tier, and one of valence 4
// finds no state there (4 + 1 exceeds its target) and falls back to 0. Fluorine has no aromatic
// valence, so its list has no tier at all, not even an empty one.
TEST(CountsValence, CandidateAromaticValenceTiers) {
  const auto tiers = vesk::chemistry::candidate_aromatic_valences(*DEFAULT_VALENCE_TABLE().entry(Element::C));
  EXPECT_EQ(tiers, (std::vector<std::vector<std::int64_t>>{{1}, {0}}));
  EXPECT_TRUE(vesk::chemistry::candidate_aromatic_valences(*DEFAULT_VALENCE_TABLE().entry(Element::F)).empty());
}

}  // namespace

namespace {

// Each candidate is the meet of the atom with its counted state.
TEST(CountsValence, CandidatesAreMeetsWithTheCountedState) {
  using F = vesk::ir::AtomConstraintFamily;
  const std::optional<std::int64_t> open;
  AtomForm isotope = With(Open(Element::C), 0);
  isotope.isotope_mass = vesk::ir::IsotopeMassForm::lit(13);
  // Constraints the counted state's set already implies, and one it does not
  // (donated pairs), which the candidates keep.
  AtomForm stated_valence = With(Open(Element::C), 0);
  stated_valence.constraints.set(F::Valence{Lit(2)});
  AtomForm stated_aromatic = With(Open(Element::N), 0);
  stated_aromatic.constraints.set(F::AromaticValence{vesk::ir::AromaticValenceForm::present(Lit(1))});
  AtomForm donating = AssertAromaticOpen(With(Open(Element::C), 0));
  donating.constraints.set(F::DonatedPairs{Lit(0)});
  AtomForm donating_plain = With(Open(Element::S), 0);
  donating_plain.constraints.set(F::DonatedPairs{Lit(0)});
  // Entries of other keys than the state's: a stereo entry (and one beside
  // an aromatic valence), a degree, and an undetermined entry the meet drops.
  const ir::Molecule chiral = Lifted("N[C@@H](C)C(=O)O");
  const AtomForm stereo = chiral.atom_forms()[1];
  ASSERT_NE(stereo.constraints.tetrahedral_stereo(), nullptr);
  AtomForm stereo_aromatic = stereo;
  // Left open so that the count sets the hydrogens for the input used below, valence 2 and
  // aromatic, which is not the input this atom has in its molecule.
  stereo_aromatic.implicit_hydrogens = NumForm();
  stereo_aromatic = AssertAromaticOpen(stereo_aromatic);
  AtomForm degree = With(Open(Element::C), 0);
  degree.constraints.set(F::Degree{Lit(3)});
  degree.constraints.set(F::TotalHydrogens{NumForm()});
  // Each atom is paired with an input by hand, save the stereo atom, whose input comes from its
  // molecule. Where an atom states a valence, it equals that of its input, since otherwise there
  // would be no candidate to compare.
  for (const auto& [atom, input] :
       std::vector<std::pair<AtomForm, CountsInput>>{{With(Open(Element::C), 0), {2, 0, false}},
                                                     {With(Open(Element::N), 1, open, 0), {3, 0, false}},
                                                     {With(Open(Element::O), -1, 0), {1, 0, false}},
                                                     {isotope, {1, 0, false}},
                                                     {AssertAromaticOpen(With(Open(Element::C), 0)), {2, 0, true}},
                                                     {AssertAromaticOpen(With(Open(Element::N), 0)), {2, 0, true}},
                                                     {stated_valence, {2, 0, false}},
                                                     {stated_aromatic, {2, 0, true}},
                                                     {donating, {2, 0, true}},
                                                     {donating_plain, {2, 0, false}},
                                                     {stereo, CountsInput::for_molecule_atom(chiral, AtomId(1))},
                                                     {stereo_aromatic, {2, 0, true}},
                                                     {degree, {3, 0, false}}}) {
    const auto got = CountsValence::candidate_states(DEFAULT_VALENCE_TABLE(), atom, input);
    ASSERT_TRUE(got.has_value()) << vesk::debug(atom);
    ASSERT_FALSE(got->empty());
    for (const AtomForm& c : *got) {
      // Rebuilds the counted state from the candidate's own counts and the input's valence,
      // leaving every other field open. Its meet with the atom must then give the candidate back,
      // which shows that no entry of the atom was lost and none was added.
      AtomForm state;
      state.implicit_hydrogens = c.implicit_hydrogens;
      state.lone_pairs = c.lone_pairs;
      state.unpaired_electrons = c.unpaired_electrons;
      state.constraints.set(F::Valence{Lit(input.valence)});
      // Dereferenced for every row, so a candidate must carry an aromatic-valence entry even when
      // the atom is not aromatic; in that case the entry records that there is none.
      state.constraints.set(F::AromaticValence{*c.constraints.aromatic_valence()});
      const auto met = vesk::ir::meet(atom, state);
      ASSERT_TRUE(met.has_value());
      EXPECT_EQ(*met, c) << vesk::debug(c);
    }
  }
}

}  // namespace
