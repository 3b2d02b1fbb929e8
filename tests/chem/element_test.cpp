/*
 * Checks element lookup, isotope data and spin-state validation against expectations written out
 * by hand. Small rows pin down edge cases, while exhaustive loops compare library answers over
 * whole input ranges. Two sets of text lists drive the larger checks: the weights are parsed in
 * step with ELEMENTS, and the mass-number ranges pass through parse_known into sets that are then
 * queried mass by mass. The isotope tests rely on two library views that differ by exactly three
 * nuclides: 3432 entries have mass data, but Isotope::new_ accepts 3429. The tests share only
 * constant text and that parser, so they can run in any order.
 */
#include "vesk/chem/element.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vesk/chem/isotope.hpp"
#include "vesk/chem/spin.hpp"
#include "vesk_test/stop.hpp"

using vesk_test::stop_message;

namespace {

using vesk::chem::Element;
using vesk::chem::ElementError;
using vesk::chem::ELEMENTS;
using vesk::chem::Isotope;
using vesk::chem::SpinMultiplicity;
using vesk::chem::SpinState;
using vesk::chem::SpinStateError;
using vesk::chem::UnpairedElectrons;

// Both ends of the valid range 1 to 118 are tried along with the values just outside, which must
// give an empty optional. The loop then ties position, atomic number, symbol and ordering
// together, so ELEMENTS must stay sorted by atomic number with no gaps: index 5 is atomic number
// 6, carbon.
TEST(Element, AtomicNumbersAndSymbols) {
  EXPECT_EQ(Element::from_atomic_number(1), Element::H);
  EXPECT_EQ(Element::from_atomic_number(118), Element::Og);
  EXPECT_EQ(Element::from_atomic_number(0), std::nullopt);
  EXPECT_EQ(Element::from_atomic_number(119), std::nullopt);
  EXPECT_EQ(Element::from_atomic_number(255), std::nullopt);
  for (std::size_t i = 0; i < ELEMENTS.size(); ++i) {
    const Element e = ELEMENTS[i];
    EXPECT_EQ(e.atomic_number(), i + 1);
    EXPECT_EQ(e.index(), i);
    EXPECT_EQ(Element::from_atomic_number(e.atomic_number()), e);
    EXPECT_EQ(Element::from_symbol(e.symbol()), e);
    if (i > 0) {
      EXPECT_LT(ELEMENTS[i - 1], e);
    }
  }
  EXPECT_EQ(Element::C.atomic_number(), 6);
  EXPECT_EQ(Element::Cl.symbol(), "Cl");
  EXPECT_EQ(Element::U.atomic_number(), 92);
  EXPECT_EQ(vesk::debug(Element::Og), "Og");
  EXPECT_EQ(fmt::format("{}", Element::Og), "Og");
  // The uint8_t must print as the number 2; streamed as a character it would be an unprintable
  // control byte.
  EXPECT_EQ(vesk::debug(std::pair{Element::Cl, std::uint8_t{2}}), "(Cl, 2)");
  // The one-byte size is part of the contract, so adding a field to Element fails here.
  EXPECT_EQ(sizeof(Element), 1u);
}

// Weights are compared for exact equality, which works because both sides should come from the
// same decimal text. The rows include tellurium and iodine, where the weight falls from 127.6 to
// 126.9 as the atomic number rises, so weight order cannot stand in for element order.
TEST(Element, StandardAtomicWeights) {
  const std::pair<Element, double> rows[] = {
      {Element::H, 1.008}, {Element::He, 4.0026}, {Element::C, 12.011}, {Element::Cl, 35.45}, {Element::Te, 127.6},
      {Element::I, 126.9}, {Element::Tc, 98.0},   {Element::U, 238.03}, {Element::Hs, 269.0}, {Element::Og, 294.0},
  };
  for (const auto& [e, w] : rows) EXPECT_EQ(e.standard_atomic_weight(), w) << e.symbol();
}

// The standard atomic weights, written out independently of the library's table.
constexpr std::string_view kWeights =
    "H 1.008; He 4.0026; Li 6.94; Be 9.0122; B 10.81; C 12.011; N 14.007; O 15.999; F 18.998; Ne "
    "20.18; Na 22.99; Mg 24.305; Al 26.982; Si 28.085; P 30.974; S 32.06; Cl 35.45; Ar 39.95; K "
    "39.098; Ca 40.078; Sc 44.956; Ti 47.867; V 50.942; Cr 51.996; Mn 54.938; Fe 55.845; Co 58.933; "
    "Ni 58.693; Cu 63.546; Zn 65.38; Ga 69.723; Ge 72.63; As 74.922; Se 78.971; Br 79.904; Kr "
    "83.798; Rb 85.468; Sr 87.62; Y 88.906; Zr 91.224; Nb 92.906; Mo 95.95; Tc 98.0; Ru 101.07; Rh "
    "102.91; Pd 106.42; Ag 107.87; Cd 112.41; In 114.82; Sn 118.71; Sb 121.76; Te 127.6; I 126.9; Xe "
    "131.29; Cs 132.91; Ba 137.33; La 138.91; Ce 140.12; Pr 140.91; Nd 144.24; Pm 145.0; Sm 150.36; "
    "Eu 151.96; Gd 157.25; Tb 158.93; Dy 162.5; Ho 164.93; Er 167.26; Tm 168.93; Yb 173.05; Lu "
    "174.97; Hf 178.49; Ta 180.95; W 183.84; Re 186.21; Os 190.23; Ir 192.22; Pt 195.08; Au 196.97; "
    "Hg 200.59; Tl 204.38; Pb 207.2; Bi 208.98; Po 209.0; At 210.0; Rn 222.0; Fr 223.0; Ra 226.0; Ac "
    "227.0; Th 232.04; Pa 231.04; U 238.03; Np 237.0; Pu 244.0; Am 243.0; Cm 247.0; Bk 247.0; Cf "
    "251.0; Es 252.0; Fm 257.0; Md 258.0; No 259.0; Lr 266.0; Rf 267.0; Db 268.0; Sg 269.0; Bh "
    "270.0; Hs 269.0; Mt 277.0; Ds 282.0; Rg 282.0; Cn 286.0; Nh 286.0; Fl 290.0; Mc 290.0; Lv "
    "293.0; Ts 294.0; Og 294.0 ";

// Walks kWeights and ELEMENTS in parallel, so the text must list elements in atomic-number order.
// The raw ELEMENT_DATA row and the Element accessors are both checked against it.
TEST(Element, ElementDataTable) {
  std::size_t i = 0;
  std::size_t start = 0;
  while (start < kWeights.size()) {
    std::size_t end = kWeights.find(';', start);
    // The last entry has no closing semicolon, so it runs to the end of the text. The start then
    // becomes size + 1, which ends the loop.
    if (end == std::string_view::npos) end = kWeights.size();
    const std::string item(kWeights.substr(start, end - start));
    start = end + 1;
    // Entries after the first begin with a space, so the search starts at 1 to skip it. For " He
    // 4.0026" it finds index 3 and the symbol is the two characters from index 1; for "H 1.008" it
    // finds index 1 and the symbol starts at 0.
    const auto space = item.find(' ', 1);
    const std::string symbol = item.substr(item[0] == ' ' ? 1 : 0, space - (item[0] == ' ' ? 1 : 0));
    // The number parser stops at the first character that cannot belong to the number, so the
    // trailing space after the last weight does no harm.
    const double weight = std::stod(item.substr(space + 1));
    // Must be a fatal assertion: it leaves the test before ELEMENTS is indexed past its end if the
    // text has too many entries. Too few entries are caught by the count after the loop.
    ASSERT_LT(i, ELEMENTS.size());
    const Element e = ELEMENTS[i];
    const auto& row = vesk::chem::ELEMENT_DATA[e.index()];
    EXPECT_EQ(row.symbol, symbol);
    EXPECT_EQ(e.symbol(), symbol);
    EXPECT_EQ(row.atomic_number, i + 1);
    EXPECT_EQ(row.standard_atomic_weight, weight) << symbol;
    EXPECT_EQ(e.standard_atomic_weight(), weight) << symbol;
    ++i;
  }
  EXPECT_EQ(i, 118u);
}

// Letter case is ignored, but nothing is trimmed and no prefix is accepted: "Cl " and "C1" fail
// even though they start with a valid symbol. "D" and "T" are not taken as hydrogen.
TEST(Element, SymbolCaseRules) {
  for (const char* text : {"cl", "CL", "cL", "Cl"}) EXPECT_EQ(Element::from_symbol(text), Element::Cl) << text;
  EXPECT_EQ(Element::from_symbol("c"), Element::C);
  EXPECT_EQ(Element::from_symbol("C"), Element::C);
  for (const char* text : {"", "Xx", "D", "T", "Cll", "Cl ", " C", "C1", "J", "Q"})
    EXPECT_EQ(Element::from_symbol(text), std::nullopt) << '"' << text << '"';
  // The explicit length keeps the zero byte inside the view; built from a plain C string, the text
  // would end at "C" and match carbon.
  EXPECT_EQ(Element::from_symbol(std::string_view("C\0", 2)), std::nullopt);
  const unsigned char bytes[] = {'z', 'N', 0xC3};
  EXPECT_EQ(Element::from_symbol_bytes(std::span(bytes, 2)), Element::Zn);
  // The span covers 'N' and 0xC3. A lone 'N' would be nitrogen, so this shows that a non-ASCII
  // second byte rejects the whole input instead of being dropped.
  EXPECT_EQ(Element::from_symbol_bytes(std::span(bytes + 1, 2)), std::nullopt);
}

// The total follows from letter case: 14 one-letter symbols have 2 spellings each and 104
// two-letter symbols have 4 each, giving 28 + 416 = 444. Trying all 256 single bytes and 65536
// pairs proves that nothing else is accepted.
TEST(Element, ExactlyThe444OneAndTwoByteInputs) {
  std::size_t accepted = 0;
  std::set<Element> reached;
  for (int a = 0; a < 256; ++a) {
    const char one[1] = {static_cast<char>(a)};
    if (auto e = Element::from_symbol_bytes(std::string_view(one, 1))) {
      ++accepted;
      reached.insert(*e);
    }
    for (int b = 0; b < 256; ++b) {
      const char two[2] = {static_cast<char>(a), static_cast<char>(b)};
      if (auto e = Element::from_symbol_bytes(std::string_view(two, 2))) {
        ++accepted;
        reached.insert(*e);
        // The accepted input is the symbol up to letter case.
        const auto s = e->symbol();
        ASSERT_EQ(s.size(), 2u);
        // Setting bit 0x20 folds ASCII letters to lower case: 'C' is 0x43 and 'c' is 0x63, and
        // both give 0x63. Since the symbol side is a letter, only its two case forms can match.
        ASSERT_EQ(a | 0x20, s[0] | 0x20);
        ASSERT_EQ(b | 0x20, s[1] | 0x20);
      }
    }
  }
  EXPECT_EQ(accepted, 444u);
  EXPECT_EQ(reached.size(), 118u);
}

// The functions here report a typed error where from_symbol and from_atomic_number return an empty
// optional. The error keeps the input exactly as given, so "Cl " retains its trailing space in the
// message. message() is the readable form, while debug shows the variant name with the text in
// quotes.
TEST(Element, TextConversionErrors) {
  EXPECT_EQ(Element::from_str("Fe"), Element::Fe);
  EXPECT_EQ(Element::try_from("fe"), Element::Fe);
  const auto xx = Element::from_str("Xx");
  ASSERT_FALSE(xx);
  EXPECT_EQ(xx.error(), ElementError{ElementError::InvalidSymbol{"Xx"}});
  EXPECT_EQ(xx.error().message(), "invalid element symbol: Xx");
  EXPECT_EQ(vesk::debug(xx.error()), "InvalidSymbol(\"Xx\")");
  const auto empty = Element::from_str("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid element symbol: ");
  EXPECT_EQ(Element::from_str("Cl ").error().message(), "invalid element symbol: Cl ");
  const ElementError z0{ElementError::InvalidAtomicNumber{0}};
  EXPECT_EQ(z0.message(), "invalid atomic number: 0");
  EXPECT_EQ(vesk::debug(z0), "InvalidAtomicNumber(0)");
  EXPECT_EQ(ElementError{ElementError::InvalidAtomicNumber{200}}.message(), "invalid atomic number: 200");
  EXPECT_EQ(Element::try_from_atomic_number(119).error(), (ElementError{ElementError::InvalidAtomicNumber{119}}));
  EXPECT_EQ(Element::try_from_atomic_number(8), Element::O);
}

// Rows sit mostly at the edges of the known ranges and in their gaps: C-22 is known while C-21 and
// C-23 are not, and Rh-89 is missing between Rh-88 and Rh-90. Mass number 0 must be refused, not
// treated as unspecified.
TEST(Isotope, Membership) {
  struct Case {
    Element e;
    std::uint32_t a;
    bool known;
  };
  const Case cases[] = {
      {Element::C, 12, true},    {Element::C, 22, true},   {Element::C, 21, false},  {Element::C, 23, false},
      {Element::Ca, 59, true},   {Element::Ca, 60, true},  {Element::Ca, 61, true},  {Element::Ca, 62, false},
      {Element::Li, 3, false},   {Element::Be, 5, false},  {Element::B, 6, false},   {Element::U, 238, true},
      {Element::Og, 296, false}, {Element::Og, 293, true}, {Element::Og, 295, true}, {Element::H, 0, false},
      {Element::H, 1, true},     {Element::H, 4, false},   {Element::He, 5, false},  {Element::He, 8, true},
      {Element::Rh, 88, true},   {Element::Rh, 89, false}, {Element::Rh, 90, true},  {Element::Sc, 39, false},
      {Element::Sc, 40, true},   {Element::Sc, 63, true},  {Element::Sc, 64, false}, {Element::K, 59, true},
      {Element::K, 60, false},   {Element::Fe, 0, false},  {Element::Hg, 216, true},
  };
  for (const auto& c : cases) {
    const auto iso = Isotope::new_(c.e, c.a);
    EXPECT_EQ(iso.has_value(), c.known) << c.e.symbol() << "-" << c.a;
    if (iso) {
      EXPECT_EQ(iso->element(), c.e);
      EXPECT_EQ(iso->mass_number(), c.a);
      // A nuclide's mass lies close to its mass number, so a window of one unit either side
      // catches a mass read from another mass number's entry without fixing the exact value.
      EXPECT_GT(iso->mass(), c.a - 1.0);
      EXPECT_LT(iso->mass(), c.a + 1.0);
    }
  }
  // The mass table holds the three light nuclides the bit table leaves out.
  EXPECT_TRUE(vesk::chem::has_isotope_data(Element::Li, 3));
  // These nuclides are rejected by Isotope::new_ in the rows above, yet has_isotope_data must
  // accept them. The two functions are therefore not interchangeable.
  EXPECT_TRUE(vesk::chem::has_isotope_data(Element::Be, 5));
  EXPECT_TRUE(vesk::chem::has_isotope_data(Element::B, 6));
}

// The known mass numbers of every element: the light rows of the bit table and
// the ranges of the heavier elements, written out independently of the library.
constexpr std::string_view kLightKnown =
    "H 1-3; He 3-4,6,8; Li 6-9,11; Be 7,9-12,14; B 8,10-15,17,19; C 9-20,22; N 12-23; O 13-24; "
    "F 17-27,29,31; Ne 17-32,34; Na 20-35,37,39; Mg 20-38,40; Al 22-43; Si 22-45; P 26-47; "
    "S 27-49; Cl 31-52; Ar 31-54; K 35-59; Ca 35-61; ";
// Adjacent literals join with nothing between them, so a line that breaks between a symbol and its
// numbers must end in a space, as "Zn " does. Rhodium is the only entry here with a gap, and the
// space after its comma is tolerated by the number parser.
constexpr std::string_view kHeavyKnown =
    "Sc 40-63; Ti 39-65; V 43-67; Cr 42-70; Mn 46-73; Fe 45-76; Co 50-78; Ni 48-82; Cu 55-83; Zn "
    "54-85; Ga 60-87; Ge 59-90; As 64-92; Se 63-95; Br 69-98; Kr 67-101; Rb 72-104; Sr 73-107; Y "
    "75-109; Zr 77-113; Nb 82-116; Mo 81-119; Tc 86-122; Ru 85-125; Rh 88, 90-128; Pd 90-131; Ag "
    "92-132; Cd 94-134; In 96-137; Sn 99-140; Sb 104-142; Te 104-145; I 107-147; Xe 108-150; Cs "
    "111-152; Ba 113-154; La 116-157; Ce 119-158; Pr 121-161; Nd 124-163; Pm 126-165; Sm 128-168; Eu "
    "130-169; Gd 133-172; Tb 135-174; Dy 138-176; Ho 140-178; Er 142-180; Tm 144-181; Yb 148-185; Lu "
    "150-188; Hf 153-190; Ta 155-194; W 157-197; Re 159-199; Os 161-203; Ir 164-205; Pt 165-208; Au "
    "169-210; Hg 170-216; Tl 176-218; Pb 178-220; Bi 184-224; Po 186-227; At 191-229; Rn 193-231; Fr "
    "197-233; Ra 201-235; Ac 205-237; Th 208-239; Pa 211-241; U 215-243; Np 219-245; Pu 221-247; Am "
    "223-249; Cm 231-252; Bk 233-254; Cf 237-256; Es 239-258; Fm 241-260; Md 244-262; No 249-264; Lr "
    "251-266; Rf 253-268; Db 255-270; Sg 258-273; Bh 260-278; Hs 263-280; Mt 265-282; Ds 267-284; Rg "
    "272-286; Cn 276-288; Nh 278-290; Fl 284-291; Mc 287-292; Lv 289-293; Ts 291-294; Og 293-295 ";

// Parses "Sym a-b,c; ..." into per-element sets of mass numbers.
std::map<std::string, std::set<std::uint32_t>> parse_known(std::string_view text) {
  // Splits on semicolons, then on the first space, then on commas. "Rh 88, 90-128" gives the key
  // "Rh" with 88 and every value from 90 to 128, which is 40 numbers. Both ends of a range are
  // included.
  std::map<std::string, std::set<std::uint32_t>> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string item(text.substr(start, end - start));
    start = end + 1;
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    // The light list ends in "; ", which leaves a blank last piece. Skipping it avoids creating an
    // entry with an empty key.
    if (item.empty()) continue;
    const auto space = item.find(' ');
    auto& set = out[item.substr(0, space)];
    std::size_t p = space + 1;
    while (p < item.size()) {
      std::size_t q = item.find(',', p);
      if (q == std::string::npos) q = item.size();
      const std::string part = item.substr(p, q - p);
      const auto dash = part.find('-');
      const auto lo = static_cast<std::uint32_t>(std::stoul(part.substr(0, dash)));
      // With no dash, the first number serves as both ends, so "88" becomes the range 88 to 88.
      // The lower-bound parse also copes, because a substring up to npos is the whole part.
      const auto hi = dash == std::string::npos ? lo : static_cast<std::uint32_t>(std::stoul(part.substr(dash + 1)));
      for (std::uint32_t a = lo; a <= hi; ++a) set.insert(a);
      p = q + 1;
    }
  }
  return out;
}

TEST(Isotope, EveryElementsKnownMassNumbers) {
  auto known = parse_known(kLightKnown);
  // Merge moves over only keys that are not already present, so an element must not be split
  // between the two lists: its heavy ranges would be dropped. The light list stops at Ca and the
  // heavy one starts at Sc.
  known.merge(parse_known(kHeavyKnown));
  ASSERT_EQ(known.size(), 118u);
  std::size_t total = 0;
  for (const Element e : ELEMENTS) {
    const auto it = known.find(std::string(e.symbol()));
    // Fatal on purpose, because the iterator is dereferenced straight afterwards.
    ASSERT_NE(it, known.end()) << e.symbol();
    total += it->second.size();
    // The highest listed mass number is 295, so going up to 399 also shows that nothing is
    // accepted above the ranges.
    for (std::uint32_t a = 0; a < 400; ++a) {
      const bool want = it->second.contains(a);
      ASSERT_EQ(Isotope::new_(e, a).has_value(), want) << e.symbol() << "-" << a;
      // The two lookups may disagree for these three nuclides only; everywhere else
      // has_isotope_data must give the same answer as Isotope::new_.
      const bool map_only = (e == Element::Li && a == 3) || (e == Element::Be && a == 5) || (e == Element::B && a == 6);
      ASSERT_EQ(vesk::chem::has_isotope_data(e, a), want || map_only) << e.symbol() << "-" << a;
    }
  }
  // With Li-3, Be-5 and B-6, which only the mass table holds.
  EXPECT_EQ(total + 3, 3432u);
}

// A key packs the atomic number above the low 16 bits that hold the mass number, so C-12 is 6 *
// 65536 + 12 = 393228. The key function checks only that the mass number fits in those bits:
// C-65535 gets a key although C-23 already has no entry.
TEST(Isotope, MassTableByKey) {
  using vesk::chem::ISOTOPE_DATA;
  using vesk::chem::IsotopeTable;
  EXPECT_EQ(ISOTOPE_DATA.size(), 3432u);
  EXPECT_EQ(IsotopeTable::key(Element::C, 12), 6u * 65536 + 12);
  EXPECT_EQ(IsotopeTable::key(Element::C, 65535), 6u * 65536 + 65535);
  EXPECT_EQ(IsotopeTable::key(Element::C, 65536 + 12), std::nullopt);  // would read as N-12
  EXPECT_EQ(ISOTOPE_DATA.find(6u * 65536 + 12), 12.0);
  EXPECT_EQ(ISOTOPE_DATA.find(*IsotopeTable::key(Element::U, 238)), 238.050787);
  // The three light nuclides outside the bit table are in the map.
  for (const auto& [e, a] : {std::pair{Element::Li, 3u}, {Element::Be, 5u}, {Element::B, 6u}})
    EXPECT_TRUE(ISOTOPE_DATA.contains(*IsotopeTable::key(e, a)));
  // The absent keys cover several kinds of miss: no element part (0 and 12), an element past the
  // last one (119), all bits set, and gaps or near misses for real elements, namely C-23, Rh-89
  // and Og-296.
  for (const std::uint32_t key :
       {0u, 12u, 119u * 65536 + 300, 0xFFFFFFFFu, 6u * 65536 + 23, 45u * 65536 + 89, 118u * 65536 + 296})
    EXPECT_FALSE(ISOTOPE_DATA.find(key)) << key;
}

// Oversized mass numbers are chosen so that a careless key would land on a real entry. Ts-65829
// would pack to 117 * 65536 + 65829 = 118 * 65536 + 293, which is Og-293, a known isotope. The
// first check confirms that the N-12 target exists, so the C-65548 rejection means something.
TEST(Isotope, HugeMassNumbersNeverAlias) {
  // With a key of Z * 65536 + A, C-65548 would read as N-12 and H-65537 as He-1.
  EXPECT_TRUE(Isotope::new_(Element::N, 12));
  EXPECT_FALSE(Isotope::new_(Element::C, 65536 + 12));
  EXPECT_FALSE(Isotope::new_(Element::Cl, 65536 + 40));  // Ar-40 under the packed key
  EXPECT_FALSE(Isotope::new_(Element::Ts, 65536 + 293));
  EXPECT_FALSE(Isotope::new_(Element::Og, 0xFFFFFFFFu));
  EXPECT_FALSE(vesk::chem::has_isotope_data(Element::C, 65536 + 12));
}

// Counts the mass data by probing and compares it with the reported total. Reaching 3432 with mass
// numbers below 400 means the probe finds as many entries as the table reports, and each element
// must contribute at least one.
TEST(Isotope, CountAndMasses) {
  EXPECT_EQ(vesk::chem::known_isotope_count(), 3432u);
  std::size_t count = 0;
  for (const Element e : ELEMENTS) {
    std::size_t per_element = 0;
    for (std::uint32_t a = 0; a < 400; ++a) {
      if (!vesk::chem::has_isotope_data(e, a)) continue;
      ++count;
      ++per_element;
    }
    EXPECT_GT(per_element, 0u) << e.symbol();
  }
  EXPECT_EQ(count, 3432u);
  // Known isotopes: the table, minus the three left out, over all elements.
  std::size_t known = 0;
  // Isotope::new_ gives three fewer than the mass data, because Li-3, Be-5 and B-6 have masses but
  // cannot be constructed.
  for (const Element e : ELEMENTS)
    for (std::uint32_t a = 0; a < 400; ++a) known += Isotope::new_(e, a).has_value();
  EXPECT_EQ(known, 3432u - 3u);

  const std::tuple<Element, std::uint32_t, double> masses[] = {
      {Element::H, 1, 1.007825},    {Element::H, 2, 2.014102},    {Element::C, 12, 12.0},
      {Element::C, 13, 13.003355},  {Element::O, 16, 15.994915},  {Element::Cl, 35, 34.968853},
      {Element::Cl, 37, 36.965903}, {Element::Fe, 56, 55.934936}, {Element::U, 238, 238.050787},
  };
  // Each row must name a known isotope, since the result is dereferenced without a check of its
  // own.
  for (const auto& [e, a, m] : masses) EXPECT_EQ(Isotope::new_(e, a)->mass(), m) << e.symbol() << "-" << a;
  EXPECT_EQ(vesk::debug(*Isotope::new_(Element::C, 13)), "Isotope { mass_number: 13, element: C }");
}

// A multiplicity fits an electron count when it is at most count + 1 and differs from that by an
// even number. Three unpaired electrons allow 4 or 2, for example. Both values are also limited to
// 255, so a count of 255 reaches at most 254, as 256 is out of range.
TEST(SpinState, ValidAndInvalidPairs) {
  for (const auto& [count, mult] : {std::pair<std::int64_t, std::int64_t>{0, 1},
                                    {1, 2},
                                    {2, 3},
                                    {2, 1},
                                    {255, 2},
                                    {255, 256 - 2},
                                    {255, 254},
                                    {254, 255},
                                    {3, 2}}) {
    const auto s = SpinState::try_from({count, mult});
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(s) << count << "," << mult << ": " << s.error().message();
    EXPECT_EQ(s->unpaired_electrons(), count);
    EXPECT_EQ(s->multiplicity().value, mult);
  }
  using E = SpinStateError;
  struct Bad {
    std::int64_t count, mult;
    E::Variant error;
    const char* text;
  };
  // Range errors come before compatibility errors, and the count is checked before the
  // multiplicity: {300, 0} breaks both ranges but reports only the count. The out-of-range errors
  // carry the original 64-bit value, so -1 and INT64_MIN appear unwrapped in the messages.
  const Bad bad[] = {
      {1, 1, E::Incompatible{1, SpinMultiplicity{1}}, "1 unpaired electrons, 1 multiplicity incompatible"},
      {0, 3, E::Incompatible{0, SpinMultiplicity{3}}, "0 unpaired electrons, 3 multiplicity incompatible"},
      {255, 1, E::Incompatible{255, SpinMultiplicity{1}}, "255 unpaired electrons, 1 multiplicity incompatible"},
      {255, 255, E::Incompatible{255, SpinMultiplicity{255}}, "255 unpaired electrons, 255 multiplicity incompatible"},
      {256, 1, E::UnpairedElectronsOutOfRange{256}, "unpaired electrons 256 out of range"},
      {-1, 1, E::UnpairedElectronsOutOfRange{-1}, "unpaired electrons -1 out of range"},
      {INT64_MIN, 1, E::UnpairedElectronsOutOfRange{INT64_MIN}, "unpaired electrons -9223372036854775808 out of range"},
      {0, 0, E::MultiplicityOutOfRange{0}, "multiplicity 0 out of range"},
      {0, 256, E::MultiplicityOutOfRange{256}, "multiplicity 256 out of range"},
      {0, -2, E::MultiplicityOutOfRange{-2}, "multiplicity -2 out of range"},
      {300, 0, E::UnpairedElectronsOutOfRange{300}, "unpaired electrons 300 out of range"},
  };
  for (const auto& b : bad) {
    const auto s = SpinState::try_from({b.count, b.mult});
    ASSERT_FALSE(s) << b.text;
    EXPECT_EQ(s.error().error, b.error);
    EXPECT_EQ(s.error().message(), b.text);
  }
  EXPECT_EQ(vesk::debug(SpinState::try_from({1, 1}).error()), "Incompatible(1, SpinMultiplicity(1))");
  EXPECT_EQ(vesk::debug(SpinState::try_from({-1, 1}).error()), "UnpairedElectronsOutOfRange(-1)");
  EXPECT_EQ(fmt::format("{}", SpinMultiplicity{3}), "3");
}

// Compares try_from with the rule written as arithmetic for every in-range pair, 256 counts by 255
// multiplicities.
TEST(SpinState, AgreesWithParityRuleEverywhere) {
  for (std::int64_t c = 0; c <= 255; ++c)
    for (std::int64_t m = 1; m <= 255; ++m) {
      // The upper bound is needed as well as the parity test. For count 0 and multiplicity 3 the
      // difference is -2, which is even, so parity alone would accept a pair that must be refused.
      const bool valid = m <= c + 1 && (c + 1 - m) % 2 == 0;
      ASSERT_EQ(SpinState::try_from({c, m}).has_value(), valid) << c << "," << m;
    }
}

}  // namespace
