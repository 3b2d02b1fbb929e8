/*
 * Tests the atom type registry in three layers: reading TOML text and atom forms, the order and
 * hash of what is stored, and the contents of the built-in registry. Text goes through Parse,
 * ErrorOf or Entry, and the results are compared as whole registries, forms or messages. A
 * registry keeps lists under a pair of element and optional charge, so a pattern stands both in
 * its element's full list and in its charge's list; loops that must see each pattern once take the
 * keys without a charge. The built-in registry is checked by listed sections, then by totals, then
 * by an electron count over the d- and f-block metals.
 */
#include "vesk/chemistry/model/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "vesk/chemistry/valence/counts.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk_test/stop.hpp"

namespace {

using vesk::chem::Element;
using vesk::chemistry::AtomTypeRegistry;
using vesk::chemistry::ConfigError;
using vesk::chemistry::DEFAULT_ATOM_TYPE_REGISTRY;
using vesk::chemistry::parse_entry;
using vesk::ir::AtomForm;

// A parse failure is recorded without ending the test, and the caller goes on with an empty
// registry, so its own comparisons still run.
AtomTypeRegistry Parse(std::string_view text) {
  auto r = AtomTypeRegistry::from_toml_str(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : AtomTypeRegistry();
}

// Text that parses gives "<parsed>", so a test that expects a message fails with a readable value
// and error() is never asked of a success.
std::string ErrorOf(std::string_view text) {
  auto r = AtomTypeRegistry::from_toml_str(text);
  return r ? "<parsed>" : r.error().message();
}

// The element and charge are those of the section the pattern would stand in, and parse_entry
// checks the pattern against them. A charge that is not written counts as 0, not as q: "C #v3"
// under charge 1 is refused, so an ion's text has to carry its own #c.
AtomForm Entry(std::string_view text, Element e, std::int64_t q) {
  auto f = parse_entry(text, e, q);
  EXPECT_TRUE(f.has_value()) << text;
  return f ? *f : AtomForm();
}

// The hash is pinned as a literal, so a change to the hash text or the hash function shows here
// even while registries still agree with each other. Empty text is valid TOML and equals new_(),
// and a lookup of an element without patterns gives an empty list, not an error.
TEST(AtomTypeRegistry, EmptyRegistry) {
  const AtomTypeRegistry r = AtomTypeRegistry::new_();
  EXPECT_EQ(r.content_hash_hex(), "2d06800538d394c2");
  EXPECT_EQ(Parse(""), r);
  EXPECT_TRUE(r.patterns_for_element(Element::C).empty());
  EXPECT_TRUE(r.patterns_for_element_and_charge(Element::C, 0).empty());
}

TEST(AtomTypeRegistry, ParseEntryRaisesToAConcreteForm) {
  // Only the hydrogens are written. The charge, lone pairs and unpaired electrons left out become
  // literal zeros, so the form leaves none of these counts open.
  const AtomForm f = Entry("C #h4", Element::C, 0);
  EXPECT_EQ(f.charge.as_lit(), 0);
  EXPECT_EQ(f.implicit_hydrogens.as_lit(), 4);
  EXPECT_EQ(f.lone_pairs.as_lit(), 0);
  EXPECT_EQ(f.unpaired_electrons.count.as_lit(), 0);
  ASSERT_NE(f.constraints.valence(), nullptr);
  // The valence leaves out the implicit hydrogens: four of them and no other bond give 0, while "C
  // #v3 #h" splits the same four bonds as 3 and 1.
  EXPECT_EQ(f.constraints.valence()->as_lit(), 0);
  ASSERT_NE(f.constraints.aromatic_valence(), nullptr);
  // No aromatic valence is stated as an explicit Absent, whereas the tetrahedral stereo below
  // stays unset.
  EXPECT_EQ(f.constraints.aromatic_valence()->kind(), vesk::ir::AromaticValenceForm::Kind::Absent);
  EXPECT_EQ(f.constraints.tetrahedral_stereo(), nullptr);
  EXPECT_EQ(Entry("N #c+ #v4", Element::N, 1).charge.as_lit(), 1);
}

TEST(AtomTypeRegistry, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The refused keys are a word, a fraction, a sign without digits, and values outside a signed
  // 8-bit range: 200 and -129 fail here, while PlusSignedChargeKey shows -128 and 127 accepted.
  // The other cases have a good key and a pattern that disagrees with its section, or a section
  // name that is no element.
  for (const Case& c : {
           Case{"[C]\n\"1\" = [\"C #v3\"]\n",
                "invalid atom type registry: atom 'C #v3' charge 0 does not match section charge 1"},
           Case{"[C]\n\"x\" = [\"C\"]\n", "invalid atom type registry: invalid charge 'x' for element C"},
           Case{"[C]\n\"1.5\" = [\"C\"]\n", "invalid atom type registry: invalid charge '1.5' for element C"},
           Case{"[C]\n\"+\" = [\"C\"]\n", "invalid atom type registry: invalid charge '+' for element C"},
           Case{"[C]\n\"200\" = [\"C\"]\n", "invalid atom type registry: invalid charge '200' for element C"},
           Case{"[C]\n\"-129\" = [\"C\"]\n", "invalid atom type registry: invalid charge '-129' for element C"},
           Case{"[C]\n0 = [\"N #v3\"]\n",
                "invalid atom type registry: atom 'N #v3' element N does not match section element C"},
           Case{"[C]\n-1 = [\"C #c-2\"]\n",
                "invalid atom type registry: atom 'C #c-2' charge -2 does not match section charge -1"},
           Case{"[Xx]\n0 = [\"C\"]\n", "invalid atom type registry: unknown element: Xx"},
       }) {
    // The whole message is compared, so its wording and the quoting of the pattern or key are part
    // of what the test fixes.
    EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
  }
  // Grammar failures name the pattern; malformed TOML and wrong shapes are
  // the reader's messages.
  EXPECT_TRUE(ErrorOf("[C]\n0 = [\"C #q\"]\n").starts_with("invalid atom type registry: C #q: "));
  // In order: a string where a list is needed, a number inside the list, an element that is not a
  // table, and a header left unclosed. Only the error kind is checked for these.
  for (const char* text : {"[C]\n0 = \"C\"\n", "[C]\n0 = [1]\n", "C = 1\n", "[C\n"}) {
    auto r = AtomTypeRegistry::from_toml_str(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind(), ConfigError::Kind::InvalidAtomTypeRegistry);
  }
}

TEST(AtomTypeRegistry, PatternsThatDescribeNoAtomAreRefused) {
  // Read from TOML and from atoms alike: a negative count, an invalid spin
  // state, an isotope the element does not have; the message names the
  // pattern and the field.
  struct Case {
    const char* pattern;
    // The end of the message, after the quoted pattern; the full text is put together in the loop.
    const char* fault;
  };
  // With n unpaired electrons the multiplicity can be n + 1, n - 1 and so on down to 1 or 2. Two
  // electrons allow 3 and 1, so #s2 is refused; one electron allows only 2, so #s0 and #s4 are
  // refused.
  for (const Case& c : {
           Case{"C #h-1", "implicit-hydrogen count -1 is negative"},
           Case{"C #n-1", "lone-pair count -1 is negative"},
           Case{"C #u-3", "unpaired-electron count -3 is negative"},
           Case{"C #u2 #s2", "spin multiplicity 2 is invalid with 2 unpaired electrons"},
           Case{"C #u #s0", "spin multiplicity 0 is invalid with 1 unpaired electrons"},
           Case{"C #u #s4", "spin multiplicity 4 is invalid with 1 unpaired electrons"},
           Case{"C #i999", "isotope mass 999 is not a known isotope of C"},
           Case{"C #i0 #h4", "isotope mass 0 is not a known isotope of C"},
           Case{"C #i2 #h4", "isotope mass 2 is not a known isotope of C"},
       }) {
    const std::string want = std::string("invalid atom type registry: atom '") + c.pattern + "' " + c.fault;
    // The valid "C #v4" stands first, so the refusal has to come from the second entry, and one
    // bad pattern is enough to fail the whole text.
    EXPECT_EQ(ErrorOf(std::string("[C]\n0 = [\"C #v4\", \"") + c.pattern + "\"]\n"), want) << c.pattern;
    // Parsing the entry alone gives the same message as reading it from TOML, prefix included.
    const auto entry = parse_entry(c.pattern, Element::C, 0);
    ASSERT_FALSE(entry.has_value()) << c.pattern;
    EXPECT_EQ(entry.error().message(), want);
    // The same pattern given as an atom form: refused by try_from_atoms,
    // named as the notation writes it.
    auto parsed = vesk::notation::parse_atom(c.pattern);
    ASSERT_TRUE(parsed.has_value()) << c.pattern;
    AtomForm form = std::move(parsed->form);
    // A literal charge is set so that the refusal cannot be about an open charge and must come
    // from the field under test.
    form.charge = vesk::ir::NumForm::lit(0);
    const auto built = AtomTypeRegistry::try_from_atoms(std::vector{Entry("C #v4", Element::C, 0), form});
    ASSERT_FALSE(built.has_value()) << c.pattern;
    EXPECT_EQ(built.error().kind(), ConfigError::Kind::InvalidAtomTypeRegistry);
    // The message is searched rather than compared whole, because try_from_atoms has only the
    // form, and its rendering by fmt_atom may be spelled differently from c.pattern.
    EXPECT_NE(built.error().message().find(c.fault), std::string::npos) << built.error().message();
    EXPECT_NE(built.error().message().find(vesk::notation::fmt_atom(form)), std::string::npos)
        << built.error().message();
  }
  // Known isotopes, zero counts and valid spin states pass.
  for (const char* ok : {"C #i13 #h4", "C #i14 #h4", "C #u2 #s3 #h2", "C #u2 #s1 #h2", "C #h0 #n0 #u0"})
    EXPECT_TRUE(parse_entry(ok, Element::C, 0).has_value()) << ok;
  // The isotope check depends on the element: mass 2 is refused for C above and accepted for H
  // here.
  EXPECT_TRUE(parse_entry("H #i2 #v", Element::H, 0).has_value());
  EXPECT_TRUE(parse_entry("I #i123 #v", Element::I, 0).has_value());
  // try_from_atoms refuses what add would stop on, as an error.
  EXPECT_EQ(AtomTypeRegistry::try_from_atoms(std::vector{AtomForm()}).error().message(),
            "invalid atom type registry: atom '*' has non-literal element");
  // The form starts out valid and only its charge is changed, so the range of the charge is the
  // one thing left to refuse. A literal value is not enough; 300 is past the 127 that a charge can
  // reach.
  AtomForm far = Entry("C #c+ #v3", Element::C, 1);
  far.charge = vesk::ir::NumForm::lit(300);
  EXPECT_NE(AtomTypeRegistry::try_from_atoms(std::vector{far}).error().message().find("charge 300 is outside"),
            std::string::npos);
  // The built-in registry passes whole.
  std::vector<AtomForm> all;
  // A key without a charge holds the element's full list. Taking the charged keys as well would
  // register each pattern a second time, and the rebuilt registry would no longer be equal.
  for (const auto& [key, list] : DEFAULT_ATOM_TYPE_REGISTRY().patterns())
    if (!key.second) all.insert(all.end(), list.begin(), list.end());
  const auto rebuilt = AtomTypeRegistry::try_from_atoms(all);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  EXPECT_EQ(*rebuilt, DEFAULT_ATOM_TYPE_REGISTRY());
}

// Keys are compared by the number they spell, not by their text, once they are read: "+1", "1" and
// "+0000001" give equal registries when each stands alone. The text matters only for the order of
// several keys, as in the next test.
TEST(AtomTypeRegistry, PlusSignedChargeKey) {
  const AtomTypeRegistry plus = Parse("[C]\n\"+1\" = [\"C #c+ #v3\"]\n");
  ASSERT_EQ(plus.patterns_for_element_and_charge(Element::C, 1).size(), 1u);
  EXPECT_EQ(plus, Parse("[C]\n1 = [\"C #c+ #v3\"]\n"));
  EXPECT_EQ(plus, Parse("[C]\n\"+0000001\" = [\"C #c+ #v3\"]\n"));
  // The digits exceed even a 64-bit integer, and the result is still the ordinary invalid-charge
  // message, not a wrapped number.
  EXPECT_EQ(ErrorOf("[C]\n\"99999999999999999999999\" = [\"C\"]\n"),
            "invalid atom type registry: invalid charge '99999999999999999999999' for element C");
  // Both ends of the charge range are accepted, and empty sections add no patterns.
  EXPECT_EQ(Parse("[C]\n\"-128\" = []\n\"127\" = []\n").patterns_for_element(Element::C).size(), 0u);
}

TEST(AtomTypeRegistry, ByteOrderOfChargeKeys) {
  // '+' (0x2B) < '-' (0x2D) < '0': "+1" first, then "-1", "-3", "0", "1".
  const AtomTypeRegistry r = Parse(
      "[N]\n1 = [\"N #c+ #v4\"]\n0 = [\"N #n #v3\"]\n-3 = [\"N #c-3 #n4\"]\n-1 = [\"N #c- #n2 #v2\"]\n"
      "\"+1\" = [\"N #c+ #h4\"]\n");
  // The element's list runs through its sections in the order of the key text, not in the order of
  // the file or of the numbers. That is why charge -1 comes before -3: after the same sign, '1'
  // sorts before '3'.
  const auto all = r.patterns_for_element(Element::N);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], Entry("N #c+ #h4", Element::N, 1));
  EXPECT_EQ(all[1], Entry("N #c- #n2 #v2", Element::N, -1));
  EXPECT_EQ(all[2], Entry("N #c-3 #n4", Element::N, -3));
  EXPECT_EQ(all[3], Entry("N #n #v3", Element::N, 0));
  EXPECT_EQ(all[4], Entry("N #c+ #v4", Element::N, 1));
  // "+1" and "1" are separate keys in the text but one charge in the registry, so this lookup
  // joins their patterns, again with "+1" first.
  const auto plus_one = r.patterns_for_element_and_charge(Element::N, 1);
  ASSERT_EQ(plus_one.size(), 2u);
  EXPECT_EQ(plus_one[0], all[0]);
  EXPECT_EQ(plus_one[1], all[4]);
}

TEST(AtomTypeRegistry, DuplicatesAndEquality) {
  // A repeated pattern is kept, not merged, in the element's list and in the charge's list alike.
  const AtomTypeRegistry r = Parse("[C]\n0 = [\"C #v4\", \"C #v4\"]\n");
  EXPECT_EQ(r.patterns_for_element(Element::C).size(), 2u);
  EXPECT_EQ(r.patterns_for_element_and_charge(Element::C, 0).size(), 2u);
  const std::string line = r.hash_text();
  const std::string rendered = vesk::debug(Entry("C #v4", Element::C, 0));
  // Each key gives one line, with a comma after every pattern, the last included. The list without
  // a charge comes before Some(0), and both hold the duplicate, so the hash depends on how often a
  // pattern is listed.
  EXPECT_EQ(line, "C,None:" + rendered + "," + rendered + ",\nC,Some(0):" + rendered + "," + rendered + ",\n");

  // The two carbon forms stand in the order the parser lists them, "-1" before "0".
  const std::vector<AtomForm> forms = {Entry("C #c- #n #v3", Element::C, -1), Entry("C #v4", Element::C, 0),
                                       Entry("H #v", Element::H, 0)};
  const AtomTypeRegistry a = AtomTypeRegistry::from_atoms(forms);
  // The text names H before C and charge 0 before -1, yet the registries are equal, so the order
  // of sections in the file leaves no trace.
  const AtomTypeRegistry b = Parse("[H]\n0 = [\"H #v\"]\n[C]\n0 = [\"C #v4\"]\n-1 = [\"C #c- #n #v3\"]\n");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.content_hash(), b.content_hash());
  EXPECT_NE(a.content_hash(), AtomTypeRegistry().content_hash());
}

TEST(AtomTypeRegistry, FromAtomsRebuildsTheBuiltIn) {
  // Every pattern of the built-in registry, element by element in its
  // listing order, registered one by one: the same registry and hash.
  const AtomTypeRegistry& builtin = DEFAULT_ATOM_TYPE_REGISTRY();
  std::vector<AtomForm> all;
  for (const auto& [key, list] : builtin.patterns())
    if (!key.second) all.insert(all.end(), list.begin(), list.end());
  const AtomTypeRegistry rebuilt = AtomTypeRegistry::from_atoms(all);
  EXPECT_EQ(rebuilt, builtin);
  EXPECT_EQ(rebuilt.content_hash_hex(), builtin.content_hash_hex());
  // The same patterns again through add alone, which must reach the same hash as from_atoms.
  AtomTypeRegistry one_by_one;
  for (const AtomForm& p : all) one_by_one.add(p);
  EXPECT_EQ(one_by_one.content_hash(), builtin.content_hash());
}

// add stops the program on a bad form where try_from_atoms returns an error; stop_message runs the
// lambda and hands back the text of the stop.
TEST(AtomTypeRegistry, AddNeedsLiteralElementAndCharge) {
  AtomTypeRegistry r;
  EXPECT_EQ(vesk_test::stop_message([&] { r.add(AtomForm()); }), "registry entries must have literal elements");
  AtomForm open_charge = AtomForm::new_(vesk::ir::ElementForm::lit(Element::C));
  EXPECT_EQ(vesk_test::stop_message([&] { r.add(open_charge); }), "registry entries must have literal charges");
  // The charge is now literal but does not fit the range, and add reports it with the same words
  // as a missing one.
  open_charge.charge = vesk::ir::NumForm::lit(300);
  EXPECT_EQ(vesk_test::stop_message([&] { r.add(open_charge); }), "registry entries must have literal charges");
  // None of the three refused forms left anything behind in the registry.
  EXPECT_EQ(r, AtomTypeRegistry());
}

std::vector<std::string> Texts(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

// Compares a whole section, order included. The size check comes first because the loop indexes
// got by the positions of texts; when it fails, only this function returns and the calling test
// goes on to its next section.
void ExpectSection(Element e, std::int64_t q, std::vector<std::string> texts) {
  const auto got = DEFAULT_ATOM_TYPE_REGISTRY().patterns_for_element_and_charge(e, q);
  ASSERT_EQ(got.size(), texts.size()) << e.symbol() << " " << q;
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(got[i], Entry(texts[i], e, q)) << texts[i];
}

TEST(AtomTypeRegistry, BuiltInGivenSections) {
  ExpectSection(Element::H, 0, Texts({"H #v", "H #u"}));
  ExpectSection(Element::H, 1, Texts({"H #c+"}));
  ExpectSection(Element::H, -1, Texts({"H #c- #n"}));
  // Bonds, hydrogens, unpaired electrons, the number after #a and two for each lone pair add up to
  // the valence electrons less the charge, here 4. A bare mark counts as one: "C #n #u #v" is 2 +
  // 1 + 1 and "C #v2 #a #h" is 2 + 1 + 1.
  ExpectSection(Element::C, 0,
                Texts({"C #v4",       "C #v3 #h",    "C #v2 #h2", "C #v #h3",    "C #h4",       "C #v3 #a",
                       "C #v2 #a #h", "C #v4 #a0",   "C #u #v3",  "C #u #v2 #h", "C #u #v #h2", "C #u #h3",
                       "C #u2 #v2",   "C #u2 #v #h", "C #u2 #h2", "C #n #v2",    "C #n #v #h",  "C #n #h2",
                       "C #n #u #v",  "C #n #u #h",  "C #u3 #v",  "C #u3 #h",    "C #n #u2"}));
  // One electron fewer, so each entry adds up to 3; #a0 adds nothing, as in "C #c+ #v2 #a0 #h"
  // with 2 + 0 + 1.
  ExpectSection(Element::C, 1,
                Texts({"C #c+ #v3", "C #c+ #v2 #h", "C #c+ #v #h2", "C #c+ #v3 #a0", "C #c+ #v2 #a0 #h", "C #c+ #h3"}));
  // One electron more, so each entry adds up to 5: "C #c- #v3 #a2" is 3 + 2 and "C #c- #n #v2 #a"
  // is 2 + 2 + 1.
  ExpectSection(Element::C, -1,
                Texts({"C #c- #n #v3", "C #c- #n #v2 #h", "C #c- #n #v #h2", "C #c- #n #h3", "C #c- #v3 #a2",
                       "C #c- #v2 #a2 #h", "C #c- #n #v2 #a"}));
  ExpectSection(
      Element::O, 0,
      Texts({"O #n2 #v2", "O #n2 #v #h", "O #n2 #h2", "O #n #v2 #a2", "O #n2 #u #v", "O #n2 #u #h", "O #n2 #u2"}));
  // Six valence electrons and two from the charge make four pairs, which leaves the bare ion as
  // the only entry.
  ExpectSection(Element::O, -2, Texts({"O #c-2 #n4"}));
  // A ring nitrogen with three bonds brings its pair: no "N #n #v3 #a0".
  ExpectSection(Element::N, 0,
                Texts({"N #n #v3", "N #n #v2 #h", "N #n #v #h2", "N #n #h3", "N #n #v2 #a", "N #v3 #a2", "N #v2 #a2 #h",
                       "N #n #u #v2", "N #n #u #v #h", "N #n #u #h2", "N #n #u2 #v", "N #n #u2 #h", "N #n2 #v",
                       "N #n2 #h", "N #n #u3"}));
  // No N- with three sigma bonds, a lone pair and a pi electron.
  ExpectSection(Element::N, -1, Texts({"N #c- #n2 #v2", "N #c- #n2 #v #h", "N #c- #n2 #h2", "N #c- #n #v2 #a2"}));
  // Two hydrogens on five-valent phosphorus only beside a double bond.
  ExpectSection(
      Element::P, 0,
      Texts({"P #n #v3", "P #n #v2 #h", "P #n #v #h2", "P #n #h3", "P #v5", "P #v4 #h", "P #v3 #h2 #D2", "P #n #v2 #a",
             "P #v3 #a2", "P #v2 #a2 #h", "P #v4 #a", "P #n #u #v2", "P #n #u #v #h", "P #n #u #h2", "P #n #u3"}));
  // Bare neutral atoms in their ground states (chromium 7S, palladium 1S,
  // gadolinium 9D).
  EXPECT_EQ(DEFAULT_ATOM_TYPE_REGISTRY().patterns_for_element_and_charge(Element::Cr, 0)[0],
            Entry("Cr #u6", Element::Cr, 0));
  // Ten electrons in five pairs and none unpaired. Index 0 also fixes that the ground state heads
  // its section.
  EXPECT_EQ(DEFAULT_ATOM_TYPE_REGISTRY().patterns_for_element_and_charge(Element::Pd, 0)[0],
            Entry("Pd #n5", Element::Pd, 0));
  EXPECT_EQ(DEFAULT_ATOM_TYPE_REGISTRY().patterns_for_element_and_charge(Element::Gd, 0)[0],
            Entry("Gd #n #u8", Element::Gd, 0));
  // The bare atom and ions keep their spin states; with bonds, the electrons
  // the bonds leave pair up.
  ExpectSection(Element::Fe, 0,
                Texts({"Fe #n2 #u4", "Fe #n3 #u #v", "Fe #n3 #v2", "Fe #n2 #u #v3", "Fe #n2 #v4", "Fe #n #u #v5",
                       "Fe #n #v6", "Fe #u #v7", "Fe #v8"}));
  // Six electrons remain. The three bare entries are spin states of those six, as 2 + 4, 4 + 2 and
  // 6 + 0; from one bond on there is a single entry per bond count.
  ExpectSection(Element::Fe, 2,
                Texts({"Fe #c+2 #n #u4", "Fe #c+2 #n2 #u2", "Fe #c+2 #n3", "Fe #c+2 #n2 #u #v", "Fe #c+2 #n2 #v2",
                       "Fe #c+2 #n #u #v3", "Fe #c+2 #n #v4", "Fe #c+2 #u #v5", "Fe #c+2 #v6"}));
  ExpectSection(Element::Fe, 3,
                Texts({"Fe #c+3 #u5", "Fe #c+3 #n1 #u3", "Fe #c+3 #n2 #u1", "Fe #c+3 #n2 #v", "Fe #c+3 #n #u #v2",
                       "Fe #c+3 #n #v3", "Fe #c+3 #u #v4", "Fe #c+3 #v5"}));
  ExpectSection(Element::U, 0,
                Texts({"U #n #u4", "U #n2 #u #v", "U #n2 #v2", "U #n #u #v3", "U #n #v4", "U #u #v5", "U #v6"}));
  // The charge takes all six valence electrons, so nothing is left to form a bond and only the
  // bare ion is listed.
  ExpectSection(Element::U, 6, Texts({"U #c+6"}));
  // The f-block takes bonds in the charges of its ates written with separated
  // charges, as many as leave the metal in a listed state, and has no bare
  // anion: [NpCl4]- and [NpCl6]2- of Np(III) to Np(VII), the latter keeping
  // one electron unpaired; samarium(II) and (III) from [SmCl6]4-; thorium(IV)
  // alone.
  ExpectSection(Element::Np, -2,
                Texts({"Np #c-2 #n2 #v5", "Np #c-2 #n #u #v6", "Np #c-2 #n #v7", "Np #c-2 #u #v8", "Np #c-2 #v9"}));
  // Seven valence electrons and three from the charge make ten. Bonds plus charge run from 6 - 3 =
  // 3 to 10 - 3 = 7, the same states as at charge -2 with one bond more each.
  ExpectSection(Element::Np, -3,
                Texts({"Np #c-3 #n2 #v6", "Np #c-3 #n #u #v7", "Np #c-3 #n #v8", "Np #c-3 #u #v9", "Np #c-3 #v10"}));
  // Twelve electrons: six bonds leave six, as three pairs, and seven leave five, as two pairs and
  // one unpaired.
  ExpectSection(Element::Sm, -4, Texts({"Sm #c-4 #n3 #v6", "Sm #c-4 #n2 #u #v7"}));
  ExpectSection(Element::Sm, -1, Texts({"Sm #c- #n3 #v3", "Sm #c- #n2 #u #v4"}));
  ExpectSection(Element::Th, -2, Texts({"Th #c-2 #v6"}));
  ExpectSection(Element::U, -2, Texts({"U #c-2 #n #u #v5", "U #c-2 #n #v6", "U #c-2 #u #v7", "U #c-2 #v8"}));
  // Six bonds at charge -2 already give state 4, so thorium has no section below that.
  EXPECT_TRUE(DEFAULT_ATOM_TYPE_REGISTRY().patterns_for_element_and_charge(Element::Th, -3).empty());
  // A state that tables of crystal structures list: silver(II) and (III).
  ExpectSection(
      Element::Ag, 2,
      Texts({"Ag #c+2 #n4 #u", "Ag #c+2 #n4 #v", "Ag #c+2 #n3 #u #v2", "Ag #c+2 #n3 #v3", "Ag #c+2 #n2 #u #v4",
             "Ag #c+2 #n2 #v5", "Ag #c+2 #n #u #v6", "Ag #c+2 #n #v7", "Ag #c+2 #u #v8", "Ag #c+2 #v9"}));
  // Eight electrons, all paired, at index 1; the first entry of the section is not checked here.
  EXPECT_EQ(DEFAULT_ATOM_TYPE_REGISTRY().patterns_for_element_and_charge(Element::Ag, 3)[1],
            Entry("Ag #c+3 #n4", Element::Ag, 3));
}

TEST(AtomTypeRegistry, BuiltInShape) {
  const AtomTypeRegistry& r = AtomTypeRegistry::default_registry();
  // Addresses are compared, not contents: both names must give one shared object.
  EXPECT_EQ(&r, &DEFAULT_ATOM_TYPE_REGISTRY());
  std::size_t total = 0;
  std::set<std::uint8_t> elements;
  std::int64_t min_q = 0, max_q = 0;
  for (const auto& [key, list] : r.patterns()) {
    // Keys without a charge supply the total and the elements, so a pattern is counted once; keys
    // with a charge supply only the range of charges.
    if (!key.second) {
      total += list.size();
      elements.insert(key.first.atomic_number());
    } else {
      min_q = std::min<std::int64_t>(min_q, *key.second);
      max_q = std::max<std::int64_t>(max_q, *key.second);
    }
  }
  // These totals are pinned, so adding or removing a built-in pattern means changing the numbers
  // here and in the table of counts below.
  EXPECT_EQ(total, 4212u);
  // With the lowest number 1 and the highest that of Hs, 108 distinct elements leave no gap
  // between them.
  EXPECT_EQ(elements.size(), 108u);
  EXPECT_EQ(*elements.begin(), 1);
  EXPECT_EQ(*elements.rbegin(), Element::Hs.atomic_number());
  EXPECT_EQ(min_q, -5);
  EXPECT_EQ(max_q, 8);
  for (std::uint8_t z = 1; z <= Element::Hs.atomic_number(); ++z)
    EXPECT_FALSE(r.patterns_for_element_and_charge(*Element::from_atomic_number(z), 0).empty()) << int(z);
  // Totals over all charges of an element. Carbon's 36 are the 23 neutral, 6 positive and 7
  // negative patterns listed in BuiltInGivenSections.
  const std::pair<Element, std::size_t> counts[] = {{Element::B, 25}, {Element::C, 36}, {Element::N, 29},
                                                    {Element::O, 17}, {Element::P, 23}, {Element::S, 20}};
  for (const auto& [e, n] : counts) EXPECT_EQ(r.patterns_for_element(e).size(), n) << e.symbol();
  // The loop above found a neutral pattern for each of these, so a size of one means they have no
  // ion and no second type.
  for (const Element e : {Element::Rf, Element::Db, Element::Sg, Element::Bh, Element::Hs})
    EXPECT_EQ(r.patterns_for_element(e).size(), 1u) << e.symbol();
}

// The third row starts at 72 because 57 to 71 go to the f-block, and the elements after 103 belong
// to neither group. That makes 10 + 10 + 9 = 29 metals.
bool IsDBlock(Element e) {
  const int z = e.atomic_number();
  return (z >= 21 && z <= 30) || (z >= 39 && z <= 48) || (z >= 72 && z <= 80);
}

// Both rows are taken in full, 15 elements each, so lanthanum, lutetium, actinium and lawrencium
// count here and not as d-block metals.
bool IsFBlock(Element e) {
  const int z = e.atomic_number();
  return (z >= 57 && z <= 71) || (z >= 89 && z <= 103);
}

// Every section of a d- or f-block metal: one bonded type per bond count,
// from 1 to the valence electrons the charge leaves (at most 12), each with
// those the bonds leave paired as far as they go and no hydrogen; the
// d-block metals in every charge from -4 (-5 where a +1 state's chloro ate
// [MCl6]5- puts them) to their highest cation's, the f-block metals from the
// charge of their lowest state's chloro ate [MCl6] (-2 at least) to theirs.
// An f-block metal's negative charges are those of its ates: no bare type,
// and only the bond counts that leave it in a positive state no higher than
// its highest, its [MCl6] among them.
TEST(AtomTypeRegistry, BuiltInMetalsTakeBonds) {
  const AtomTypeRegistry& r = AtomTypeRegistry::default_registry();
  std::size_t metals = 0;
  for (std::uint8_t z = 1; z <= Element::Hs.atomic_number(); ++z) {
    const Element e = *Element::from_atomic_number(z);
    if (!IsDBlock(e) && !IsFBlock(e)) continue;
    ++metals;
    const std::int64_t ve = vesk::chemistry::valence_electrons(e);
    // The set is sorted, so its first and last elements serve below as the lowest and highest
    // charge. Reading the literal without a check rests on add refusing open charges.
    std::set<std::int64_t> charges;
    for (const AtomForm& p : r.patterns_for_element(e)) charges.insert(*p.charge.as_lit());
    if (IsDBlock(e)) {
      EXPECT_LE(*charges.begin(), -4) << e.symbol();
      EXPECT_GE(*charges.begin(), -5) << e.symbol();
    } else {
      EXPECT_LE(*charges.begin(), -2) << e.symbol();
      EXPECT_GE(*charges.begin(), -4) << e.symbol();
    }
    // The charges must run without a gap; one may be absent only if it would take more electrons
    // than the metal has.
    for (std::int64_t q = *charges.begin(); q <= *charges.rbegin(); ++q)
      EXPECT_TRUE(charges.contains(q) || ve - q < 0) << e.symbol() << " " << q;
    const std::int64_t highest = *charges.rbegin();
    for (const std::int64_t q : charges) {
      // Kept in listing order and not sorted, so the comparisons at the end also check that bond
      // counts ascend and do not repeat.
      std::vector<std::int64_t> bonds;
      std::size_t bare = 0;
      for (const AtomForm& p : r.patterns_for_element_and_charge(e, q)) {
        const std::int64_t v = *p.constraints.valence()->as_lit();
        EXPECT_EQ(p.implicit_hydrogens.as_lit(), 0) << e.symbol() << " " << q;
        // Bare entries may be high-spin states, so the pairing rule below is not applied to them
        // and they are only counted.
        if (v == 0) {
          ++bare;
          continue;
        }
        bonds.push_back(v);
        // For Fe at charge +2 with three bonds, 8 - 2 - 3 = 3 electrons are left: one pair and one
        // unpaired, as in "Fe #c+2 #n #u #v3".
        const std::int64_t left = ve - q - v;
        EXPECT_EQ(p.lone_pairs.as_lit(), left / 2) << e.symbol() << " " << q << " " << v;
        EXPECT_EQ(p.unpaired_electrons.count.as_lit(), left % 2) << e.symbol() << " " << q << " " << v;
      }
      if (IsFBlock(e) && q < 0) {
        EXPECT_EQ(bare, 0u) << e.symbol() << " " << q;
        EXPECT_TRUE(std::ranges::is_sorted(bonds)) << e.symbol() << " " << q;
        if (q == *charges.begin()) {
          EXPECT_NE(std::ranges::find(bonds, 6), bonds.end()) << e.symbol();
        }
        // Bonds plus charge give the state the metal is left in. Np at -2 has 5 to 9 bonds, so
        // states 3 to 7, and 7 is also its highest charge.
        for (const std::int64_t v : bonds) {
          EXPECT_GE(v + q, 1) << e.symbol() << " " << q << " " << v;
          EXPECT_LE(v + q, highest) << e.symbol() << " " << q << " " << v;
        }
        // The checks after this ask for a bare entry and for every bond count from 1, and neither
        // holds in these sections.
        continue;
      }
      EXPECT_GE(bare, 1u) << e.symbol() << " " << q;
      // Fe at +2 expects 1 to 6, U at +6 expects no bonds at all, and Ag at -4 has 15 electrons
      // but stops at 12. The cast needs ve - q not to be negative, since a negative value would
      // turn into a huge size.
      std::vector<std::int64_t> expected(static_cast<std::size_t>(std::min<std::int64_t>(ve - q, 12)));
      std::iota(expected.begin(), expected.end(), 1);
      EXPECT_EQ(bonds, expected) << e.symbol() << " " << q;
    }
  }
  // 29 d-block and 30 f-block metals. Without this count, a fault in the two range functions could
  // skip metals and still pass.
  EXPECT_EQ(metals, 59u);
}

}  // namespace
