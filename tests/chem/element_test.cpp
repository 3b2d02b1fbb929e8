#include "vesk/chem/element.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vesk/chem/isotope.hpp"
#include "vesk/chem/spin.hpp"
#include "stop_helpers.hpp"

namespace {

using vesk::chem::Element;
using vesk::chem::ElementError;
using vesk::chem::ELEMENTS;
using vesk::chem::Isotope;
using vesk::chem::SpinMultiplicity;
using vesk::chem::SpinState;
using vesk::chem::SpinStateError;
using vesk::chem::UnpairedElectrons;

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
  EXPECT_EQ(vesk::debug(std::pair{Element::Cl, std::uint8_t{2}}), "(Cl, 2)");
  EXPECT_EQ(sizeof(Element), 1u);
}

TEST(Element, StandardAtomicWeights) {
  const std::pair<Element, double> rows[] = {
      {Element::H, 1.008},  {Element::He, 4.0026}, {Element::C, 12.011}, {Element::Cl, 35.45},
      {Element::Te, 127.6}, {Element::I, 126.9},   {Element::Tc, 98.0},  {Element::U, 238.03},
      {Element::Hs, 269.0}, {Element::Og, 294.0},
  };
  for (const auto& [e, w] : rows) EXPECT_EQ(e.standard_atomic_weight(), w) << e.symbol();
}

TEST(Element, SymbolCaseRules) {
  for (const char* text : {"cl", "CL", "cL", "Cl"}) EXPECT_EQ(Element::from_symbol(text), Element::Cl) << text;
  EXPECT_EQ(Element::from_symbol("c"), Element::C);
  EXPECT_EQ(Element::from_symbol("C"), Element::C);
  for (const char* text : {"", "Xx", "D", "T", "Cll", "Cl ", " C", "C1", "J", "Q"})
    EXPECT_EQ(Element::from_symbol(text), std::nullopt) << '"' << text << '"';
  EXPECT_EQ(Element::from_symbol(std::string_view("C\0", 2)), std::nullopt);
  const unsigned char bytes[] = {'z', 'N', 0xC3};
  EXPECT_EQ(Element::from_symbol_bytes(std::span(bytes, 2)), Element::Zn);
  EXPECT_EQ(Element::from_symbol_bytes(std::span(bytes + 1, 2)), std::nullopt);
}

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
        ASSERT_EQ(a | 0x20, s[0] | 0x20);
        ASSERT_EQ(b | 0x20, s[1] | 0x20);
      }
    }
  }
  EXPECT_EQ(accepted, 444u);
  EXPECT_EQ(reached.size(), 118u);
}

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

TEST(Isotope, Membership) {
  struct Case {
    Element e;
    std::uint32_t a;
    bool known;
  };
  const Case cases[] = {
      {Element::C, 12, true},   {Element::C, 22, true},   {Element::C, 21, false}, {Element::C, 23, false},
      {Element::Ca, 59, true},  {Element::Ca, 60, true},  {Element::Ca, 61, true}, {Element::Ca, 62, false},
      {Element::Li, 3, false},  {Element::Be, 5, false},  {Element::B, 6, false},  {Element::U, 238, true},
      {Element::Og, 296, false}, {Element::Og, 293, true}, {Element::Og, 295, true}, {Element::H, 0, false},
      {Element::H, 1, true},    {Element::H, 4, false},   {Element::He, 5, false}, {Element::He, 8, true},
      {Element::Rh, 88, true},  {Element::Rh, 89, false}, {Element::Rh, 90, true}, {Element::Sc, 39, false},
      {Element::Sc, 40, true},  {Element::Sc, 63, true},  {Element::Sc, 64, false}, {Element::K, 59, true},
      {Element::K, 60, false},  {Element::Fe, 0, false},  {Element::Hg, 216, true},
  };
  for (const auto& c : cases) {
    const auto iso = Isotope::new_(c.e, c.a);
    EXPECT_EQ(iso.has_value(), c.known) << c.e.symbol() << "-" << c.a;
    if (iso) {
      EXPECT_EQ(iso->element(), c.e);
      EXPECT_EQ(iso->mass_number(), c.a);
      EXPECT_GT(iso->mass(), c.a - 1.0);
      EXPECT_LT(iso->mass(), c.a + 1.0);
    }
  }
  // The mass table holds the three light nuclides the bit table leaves out.
  EXPECT_TRUE(vesk::chem::has_isotope_data(Element::Li, 3));
  EXPECT_TRUE(vesk::chem::has_isotope_data(Element::Be, 5));
  EXPECT_TRUE(vesk::chem::has_isotope_data(Element::B, 6));
}

TEST(Isotope, HugeMassNumbersNeverAlias) {
  // With a key of Z * 65536 + A, C-65548 would read as N-12 and H-65537 as He-1.
  EXPECT_TRUE(Isotope::new_(Element::N, 12));
  EXPECT_FALSE(Isotope::new_(Element::C, 65536 + 12));
  EXPECT_FALSE(Isotope::new_(Element::Cl, 65536 + 40));  // Ar-40 under the packed key
  EXPECT_FALSE(Isotope::new_(Element::Ts, 65536 + 293));
  EXPECT_FALSE(Isotope::new_(Element::Og, 0xFFFFFFFFu));
  EXPECT_FALSE(vesk::chem::has_isotope_data(Element::C, 65536 + 12));
}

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
  for (const Element e : ELEMENTS)
    for (std::uint32_t a = 0; a < 400; ++a) known += Isotope::new_(e, a).has_value();
  EXPECT_EQ(known, 3432u - 3u);

  const std::tuple<Element, std::uint32_t, double> masses[] = {
      {Element::H, 1, 1.007825},     {Element::H, 2, 2.014102},     {Element::C, 12, 12.0},
      {Element::C, 13, 13.003355},   {Element::O, 16, 15.994915},   {Element::Cl, 35, 34.968853},
      {Element::Cl, 37, 36.965903},  {Element::Fe, 56, 55.934936},  {Element::U, 238, 238.050787},
  };
  for (const auto& [e, a, m] : masses) EXPECT_EQ(Isotope::new_(e, a)->mass(), m) << e.symbol() << "-" << a;
  EXPECT_EQ(vesk::debug(*Isotope::new_(Element::C, 13)), "Isotope { mass_number: 13, element: C }");
}

TEST(SpinState, ValidAndInvalidPairs) {
  for (const auto& [count, mult] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {1, 2}, {2, 3}, {2, 1}, {255, 2},
                                   {255, 256 - 2}, {255, 254}, {254, 255}, {3, 2}}) {
    const auto s = SpinState::try_from({count, mult});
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
  const Bad bad[] = {
      {1, 1, E::Incompatible{1, SpinMultiplicity{1}}, "1 unpaired electrons, 1 multiplicity incompatible"},
      {0, 3, E::Incompatible{0, SpinMultiplicity{3}}, "0 unpaired electrons, 3 multiplicity incompatible"},
      {255, 1, E::Incompatible{255, SpinMultiplicity{1}}, "255 unpaired electrons, 1 multiplicity incompatible"},
      {255, 255, E::Incompatible{255, SpinMultiplicity{255}}, "255 unpaired electrons, 255 multiplicity incompatible"},
      {256, 1, E::UnpairedElectronsOutOfRange{256}, "unpaired electrons 256 out of range"},
      {-1, 1, E::UnpairedElectronsOutOfRange{-1}, "unpaired electrons -1 out of range"},
      {INT64_MIN, 1, E::UnpairedElectronsOutOfRange{INT64_MIN},
       "unpaired electrons -9223372036854775808 out of range"},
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

TEST(SpinState, AgreesWithParityRuleEverywhere) {
  for (std::int64_t c = 0; c <= 255; ++c)
    for (std::int64_t m = 1; m <= 255; ++m) {
      const bool valid = m <= c + 1 && (c + 1 - m) % 2 == 0;
      ASSERT_EQ(SpinState::try_from({c, m}).has_value(), valid) << c << "," << m;
    }
}

}  // namespace
