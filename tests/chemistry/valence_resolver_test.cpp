/*
 * Small molecules are passed to ValenceResolver::admit, and the tests pin both the verdict
 * (determined, underdetermined or contradictory) and the wording of each contradiction. Admission
 * has two stages. The constraints that atoms assert about their own bonds are checked over the
 * molecule first, and the candidate source, atom typing or valence counts, is asked only when that
 * check passes. The first tests therefore run every case through both kinds of resolver and expect
 * the same answer, while the later ones leave such constraints out to reach the source itself.
 * Messages are compared as text, so a change of wording in the resolver must be made here too.
 */
#include "vesk/chemistry/valence/valence_resolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chemistry_test_util.hpp"
#include "vesk/chemistry/model/registry.hpp"
#include "vesk/chemistry/model/valence_table.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace {

using namespace chemistry_test;
using vesk::chemistry::AtomTypeRegistry;
using vesk::chemistry::CountingError;
using vesk::chemistry::DEFAULT_ATOM_TYPE_REGISTRY;
using vesk::chemistry::DEFAULT_VALENCE_TABLE;
using vesk::chemistry::ResolveState;
using vesk::chemistry::Shared;
using vesk::chemistry::ValenceCandidateSource;
using vesk::chemistry::ValenceContradiction;
using vesk::chemistry::ValenceResolver;
using vesk::chemistry::ValenceTable;
using vesk::chemistry::ValenceTieBreak;
using AF = ir::AtomConstraintFamily;

ValenceResolver Typing() {
  return ValenceResolver(ValenceCandidateSource{ValenceCandidateSource::AtomTyping{
                             Shared<AtomTypeRegistry>::builtin(DEFAULT_ATOM_TYPE_REGISTRY())}},
                         ValenceTieBreak::Strict);
}
// The tie-break differs from that of Typing(), but the cases run through both resolvers expect one
// verdict, so none of them may depend on how a tie between candidates is settled.
ValenceResolver Counts() {
  return ValenceResolver(
      ValenceCandidateSource{ValenceCandidateSource::Counts{Shared<ValenceTable>::builtin(DEFAULT_VALENCE_TABLE())}},
      ValenceTieBreak::MostSaturated);
}

// Atom 0 (the given form) bonded to `n` carbons by bonds of the given orders,
// built with the editor.
ir::Molecule Star(AtomForm center, std::vector<NumForm> orders) {
  // The center is added before its neighbors, so it gets AtomId(0). The expected messages name
  // that id, which makes this order part of what the helper promises.
  ir::MoleculeEditor ed(ir::Molecule{});
  const AtomId c = ed.add_atom(std::move(center));
  for (auto& o : orders) {
    const AtomId n = ed.add_atom(Open(Element::C));
    // Only the order varies between callers. A default NumForm() leaves it open, which is how a
    // case makes the sum of orders around the center undecidable. An empty list of orders gives a
    // lone atom.
    ed.add_bond(c, n, ir::BondForm{std::move(o), Lit(0), ir::UnpairedElectronsForm{Lit(0), Lit(1)}, {}});
  }
  return std::move(ed).build();
}

// Takes the form by value and returns the changed copy, so calls can be nested to put several
// constraints on one atom while a shared base form stays untouched.
AtomForm Asserting(AtomForm a, ir::AtomConstraintForm f) {
  a.constraints.set(std::move(f));
  return a;
}

// Gives an empty string when there is no contradiction, so determined and underdetermined results
// can be compared with "" without a null check at each use.
std::string Message(const vesk::chemistry::Solution<ResolveState, ValenceContradiction>& s) {
  return s.contradiction() ? s.contradiction()->message() : std::string();
}

// Valence is compared with the sum of the bond orders. Orders 1, 1 and 2 give 4, so an asserted 5
// is a contradiction and an asserted 4 passes. With orders 1 and open, the sum might still reach
// 4, so the answer is underdetermined rather than wrong.
TEST(ValenceResolver, IncidenceCheckComesFirst) {
  struct Case {
    const char* name;
    ir::Molecule m;
    char kind;  // 'D', 'U', 'C'
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"valence 5 over bonds totalling 4",
       Star(Asserting(With(Open(Element::C), 0), AF::Valence{Lit(5)}), {Lit(1), Lit(1), Lit(2)}), 'C',
       "atom AtomId(0) does not satisfy incidence constraint Valence(Lit(5))"},
      {"valence 4 over bonds totalling 4",
       Star(Asserting(With(Open(Element::C), 0), AF::Valence{Lit(4)}), {Lit(1), Lit(1), Lit(2)}), 'D', ""},
      {"valence over an open bond order",
       Star(Asserting(With(Open(Element::C), 0), AF::Valence{Lit(4)}), {Lit(1), NumForm()}), 'U', ""},
      {"donated pairs without a dative bond read as 0",
       Star(Asserting(With(Open(Element::C), 0), AF::DonatedPairs{Lit(1)}), {Lit(1)}), 'C',
       "atom AtomId(0) does not satisfy incidence constraint DonatedPairs(Lit(1))"},
      {"accepted pairs 0",
       Star(Asserting(With(Open(Element::C), 0), AF::AcceptedPairs{Lit(0)}), {Lit(1), Lit(1), Lit(1), Lit(1)}), 'D',
       ""},
  };
  for (const Case& c : cases) {
    // Both resolvers must agree on every case, since the outcome of the incidence check cannot
    // depend on the source. The 'D' cases ask more: each source must also find a candidate for the
    // atoms once the check has passed.
    for (const ValenceResolver& r : {Typing(), Counts()}) {
      const auto out = r.admit(c.m);
      // Whatever is neither determined nor underdetermined counts as contradictory, so the three
      // letters cover every outcome.
      const char kind = out.is_determined() ? 'D' : out.is_underdetermined() ? 'U' : 'C';
      EXPECT_EQ(kind, c.kind) << c.name << ": " << Message(out);
      // The message is cut to the length of the expected prefix, so wording after it may change
      // freely. With an empty prefix this compares "" with "" and the kind check above carries the
      // case.
      EXPECT_EQ(Message(out).substr(0, c.prefix.size()), c.prefix) << c.name;
      if (out.is_underdetermined()) {
        // An underdetermined outcome still has a result to dereference, and it must equal a
        // default state: nothing found along the way may leak into it.
        EXPECT_EQ(*out.result(), ResolveState{}) << c.name;
      }
      if (const auto* contradiction = out.contradiction()) {
        // Tells an incidence failure from one reported by the source, which would also show up as
        // 'C'.
        EXPECT_EQ(contradiction->kind(), ValenceContradiction::Kind::Incidence) << c.name;
      }
    }
  }
}

// The check stops at the first constraint that is not plainly satisfied, going atom by atom and,
// within an atom, key by key. An undecided constraint stops it just as a violated one does. For
// example, valence 4 over orders 1 and open ends as 'U', although the donated-pairs count behind
// it is certainly violated.
TEST(ValenceResolver, FirstAtomAndKeyDecide) {
  // Atom 0 asserts Valence (checked first), then DonatedPairs; atom 1 asserts Valence.
  const auto build = [](ir::AtomForm first, ir::AtomForm second, NumForm order01, NumForm order02) {
    // Atom 0 is bonded to atoms 1 and 2, so its valence is the sum of both orders, while that of
    // atom 1 is order01 alone. Leaving order02 open therefore makes atom 0 undecidable and keeps
    // atom 1 decidable.
    ir::MoleculeEditor ed(ir::Molecule{});
    ed.add_atom(std::move(first));
    ed.add_atom(std::move(second));
    ed.add_atom(Open(Element::C));
    const auto bond = [](NumForm o) {
      return ir::BondForm{std::move(o), Lit(0), ir::UnpairedElectronsForm{Lit(0), Lit(1)}, {}};
    };
    ed.add_bond(AtomId(0), AtomId(1), bond(std::move(order01)));
    ed.add_bond(AtomId(0), AtomId(2), bond(std::move(order02)));
    return std::move(ed).build();
  };
  const AtomForm carbon = With(Open(Element::C), 0);
  // These molecules have no dative bond, so asserting one donated pair is sure to fail. That makes
  // the second constraint a marker: its message appears only if the check got past the valence.
  const auto both = [&](std::int64_t valence, std::int64_t donated) {
    return Asserting(Asserting(carbon, AF::Valence{Lit(valence)}), AF::DonatedPairs{Lit(donated)});
  };
  struct Case {
    const char* name;
    ir::Molecule m;
    char kind;
    std::string message;
  };
  // With orders 1 and 1, atom 0 sums to 2 and atom 1 to 1. Valence 2 on atom 0 then passes and
  // valence 3 on atom 1 fails. Once order02 is open, atom 0 can no longer be decided and the
  // certain failure at atom 1 goes unreported. The last three cases add an atom that the source
  // could not resolve, to show that it is not consulted before all atoms have been checked.
  const std::vector<Case> cases = {
      {"open valence before a violated donated-pairs count", build(both(4, 1), carbon, Lit(1), NumForm()), 'U', ""},
      {"violated valence before a violated donated-pairs count", build(both(5, 1), carbon, Lit(1), Lit(1)), 'C',
       "atom AtomId(0) does not satisfy incidence constraint Valence(Lit(5))"},
      {"satisfied valence, then the donated pairs", build(both(2, 1), carbon, Lit(1), Lit(1)), 'C',
       "atom AtomId(0) does not satisfy incidence constraint DonatedPairs(Lit(1))"},
      {"an open atom 0 before a violated atom 1",
       build(Asserting(carbon, AF::Valence{Lit(2)}), Asserting(carbon, AF::Valence{Lit(3)}), Lit(1), NumForm()), 'U',
       ""},
      {"a violated atom 1 after a satisfied atom 0",
       build(Asserting(carbon, AF::Valence{Lit(2)}), Asserting(carbon, AF::Valence{Lit(3)}), Lit(1), Lit(1)), 'C',
       "atom AtomId(1) does not satisfy incidence constraint Valence(Lit(3))"},
      // The incidence check runs before the source: this carbon would find no atom type.
      {"incidence before the source",
       build(Asserting(With(Open(Element::C), 5), AF::Valence{Lit(3)}), carbon, Lit(1), Lit(1)), 'C',
       "atom AtomId(0) does not satisfy incidence constraint Valence(Lit(3))"},
      // Also over a later atom: atom 0 has no count, atom 1 violates its valence.
      {"incidence of atom 1 before the source's failure at atom 0",
       build(With(Open(Element::C), 5), Asserting(carbon, AF::Valence{Lit(3)}), Lit(1), Lit(1)), 'C',
       "atom AtomId(1) does not satisfy incidence constraint Valence(Lit(3))"},
      {"incidence before an atom of open element",
       build(Asserting(carbon, AF::Valence{Lit(5)}), ir::AtomForm(), Lit(1), Lit(1)), 'C',
       "atom AtomId(0) does not satisfy incidence constraint Valence(Lit(5))"},
  };
  for (const Case& c : cases) {
    for (const ValenceResolver& r : {Typing(), Counts()}) {
      const auto out = r.admit(c.m);
      const char kind = out.is_determined() ? 'D' : out.is_underdetermined() ? 'U' : 'C';
      EXPECT_EQ(kind, c.kind) << c.name << ": " << Message(out);
      // The whole message is compared here, not a prefix, because the atom and the constraint it
      // names are what show where the check stopped.
      EXPECT_EQ(Message(out), c.message) << c.name;
      // An open incidence check ends admission with an empty state, whatever the source would find.
      if (out.is_underdetermined()) {
        EXPECT_EQ(*out.result(), ResolveState{}) << c.name;
      }
    }
  }
}

TEST(ValenceResolver, SourceVerdicts) {
  // An atom-typing miss names the atom, the element and the charge.
  const auto plus5 = Typing().admit(Star(With(Open(Element::C), 5), {}));
  // The charge is printed as an optional value: Some(5) when it is stated and None when the form
  // leaves it open, as the next molecule shows.
  EXPECT_EQ(Message(plus5), "no atom-typing match for AtomId(0) (element C, charge Some(5))");
  ir::MoleculeEditor ed(ir::Molecule{});
  for (int i = 0; i < 7; ++i) ed.add_atom(Open(Element::C));
  // The hub comes after its seven neighbors and gets AtomId(7), so the atom with too many bonds is
  // not the first one in the molecule.
  const AtomId hub = ed.add_atom(Open(Element::C));
  for (std::uint32_t i = 0; i < 7; ++i) ed.add_bond(hub, AtomId(i), Bond(1));
  const ir::Molecule crowded = std::move(ed).build();
  const auto open_charge = Typing().admit(crowded);
  ASSERT_TRUE(open_charge.is_contradictory());
  // The 26 characters end with the "A" of AtomId, so the test does not fix which atom is named. It
  // fixes only that one is, with element C and an open charge.
  EXPECT_EQ(Message(open_charge).substr(0, 26), "no atom-typing match for A");
  EXPECT_NE(Message(open_charge).find("(element C, charge None)"), std::string::npos) << Message(open_charge);

  // The counts source: no state for a neutral carbon with five single bonds.
  const auto five = Counts().admit(Star(With(Open(Element::C), 0), {Lit(1), Lit(1), Lit(1), Lit(1), Lit(1)}));
  ASSERT_TRUE(five.is_contradictory());
  // After the charge come the total bond order, the stated hydrogens and the number of bonds. Five
  // single bonds give 5, 0 and 5. Comparing the whole value checks these fields directly, not only
  // through the text made from them.
  const ValenceContradiction named{ValenceContradiction::Counts{
      CountingError::NoMatchingValenceState,
      ValenceContradiction::UnplacedAtom{AtomId(0), Element::C, 0, 5, 0, std::int64_t{5}}}};
  EXPECT_EQ(*five.contradiction(), named);
  EXPECT_EQ(
      Message(five),
      "no matching valence state for AtomId(0) (element C, charge 0): the valence table has no state for 5 bonds");

  // Admitted: the state holds the source's completions and nothing else.
  const auto methane = Counts().admit(Star(With(Open(Element::C), 0), {}));
  ASSERT_TRUE(methane.is_determined());
  const ResolveState& state = *methane.result();
  EXPECT_TRUE(state.aromatic_systems.empty());
  EXPECT_TRUE(state.tie_breaks.empty());
  // get() returns a pointer that is null for an atom without completions, so this must be asserted
  // before the dereference below.
  ASSERT_NE(state.completions.get(AtomId(0)), nullptr);
  const auto& candidates = *state.completions.get(AtomId(0));
  // Asks only that a candidate with four hydrogens is present. The completions are a list, and
  // other candidates may stand beside it without failing the test.
  EXPECT_TRUE(std::ranges::any_of(candidates, [](const AtomForm& f) { return f.implicit_hydrogens == Lit(4); }));

  // No literal element: the source cannot decide.
  const auto open = Counts().admit(Star(AtomForm(), {}));
  // An atom of unknown element is an open question and not an error, so the source answers
  // underdetermined here instead of naming an atom it cannot place.
  EXPECT_TRUE(open.is_underdetermined());
}

// These contradictions are built by hand and no resolver runs, so the texts are pinned apart from
// the chemistry that would lead to them.
TEST(ValenceResolver, ContradictionTexts) {
  const ValenceContradiction aromatic{ValenceContradiction::Counts{CountingError::AromaticValenceUnspecified}};
  EXPECT_EQ(aromatic.message(), "aromatic valence unspecified (#a+): no valence table entry");
  const ValenceContradiction typing{ValenceContradiction::AtomTyping{{AtomId(3), Element::N, std::nullopt}}};
  EXPECT_EQ(typing.message(), "no atom-typing match for AtomId(3) (element N, charge None)");
  // An atom whose element the table has no entry for is named with its bonds.
  const ValenceContradiction unplaced{ValenceContradiction::Counts{
      CountingError::NoMatchingValenceState, ValenceContradiction::UnplacedAtom{AtomId(1), Element::Fe, 2, 10}}};
  // No bond count is given in this value, so the total order of 10 is worded as "10 bonds". The
  // charge is printed as a bare number here, unlike the Some(...) form of the atom-typing text.
  EXPECT_EQ(unplaced.message(),
            "no matching valence state for AtomId(1) (element Fe, charge 2): the valence table has no state for 10 "
            "bonds");
}

// The counts source names the first atom it cannot place, with its bonds
// and stated hydrogens, whether or not its element has a table entry.
TEST(ValenceResolver, CountsNameTheAtomTheyCannotPlace) {
  const ValenceResolver smiles(ValenceCandidateSource{ValenceCandidateSource::Counts{
                                   Shared<ValenceTable>::builtin(vesk::chemistry::SMILES_VALENCE_TABLE())}},
                               ValenceTieBreak::MostSaturated);
  const auto chromium =
      smiles.admit(Star(With(Open(Element::Cr), 3), {Lit(1), Lit(1), Lit(1), Lit(1), Lit(1), Lit(1)}));
  ASSERT_TRUE(chromium.is_contradictory());
  EXPECT_EQ(Message(chromium),
            "no matching valence state for AtomId(0) (element Cr, charge 3): the valence table has no state for 6 "
            "bonds");
  // A carbon has an entry; it is named all the same.
  const auto carbon = smiles.admit(Star(With(Open(Element::C), 0), {Lit(1), Lit(1), Lit(1), Lit(1), Lit(1)}));
  ASSERT_TRUE(carbon.is_contradictory());
  EXPECT_EQ(Message(carbon),
            "no matching valence state for AtomId(0) (element C, charge 0): the valence table has no state for 5 "
            "bonds");
  // Stated hydrogens are named beside the bonds; the first atom that fails is.
  AtomForm ch5 = With(Open(Element::C), 0);
  // The hydrogens are fixed at 5 and the atom has no bonds. The count of bonds is still printed
  // when it is zero, while a hydrogen count appears only when it is above zero.
  ch5.implicit_hydrogens = Lit(5);
  const auto hydrogens = smiles.admit(Star(ch5, {}));
  ASSERT_TRUE(hydrogens.is_contradictory());
  EXPECT_EQ(Message(hydrogens),
            "no matching valence state for AtomId(0) (element C, charge 0): the valence table has no state for 0 "
            "bonds and 5 hydrogens");
  // A double bond is one bond: the bonds are counted apart from their order.
  const auto doubles = smiles.admit(Star(With(Open(Element::C), 0), {Lit(2), Lit(2), Lit(2)}));
  ASSERT_TRUE(doubles.is_contradictory());
  // Three double bonds have a total order of 3 x 2 = 6. The words "of total order" appear because
  // 6 differs from the bond count 3; for the single bonds above, the two numbers are equal and
  // only one is printed.
  EXPECT_EQ(Message(doubles),
            "no matching valence state for AtomId(0) (element C, charge 0): the valence table has no state for 3 "
            "bonds of total order 6");
  const ValenceContradiction triple{ValenceContradiction::Counts{
      CountingError::NoMatchingValenceState,
      ValenceContradiction::UnplacedAtom{AtomId(2), Element::Mg, 0, 3, 1, std::int64_t{1}}}};
  // One bond and one hydrogen also pin the singular forms of both words.
  EXPECT_EQ(triple.message(),
            "no matching valence state for AtomId(2) (element Mg, charge 0): the valence table has no state for 1 "
            "bond of total order 3 and 1 hydrogen");
  // A metal without an entry keeps the words of its bonds: no table has one.
  const auto iron = smiles.admit(Star(With(Open(Element::Fe), 2, 0, 0, 0), {Lit(1), Lit(1), Lit(1)}));
  ASSERT_TRUE(iron.is_contradictory());
  EXPECT_EQ(Message(iron),
            "no matching valence state for AtomId(0) (element Fe, charge 2): the valence table has no state for 3 "
            "bonds");
  const ValenceContradiction n6{ValenceContradiction::Counts{
      CountingError::NoMatchingValenceState, ValenceContradiction::UnplacedAtom{AtomId(3), Element::N, -1, 6, 1}}};
  // The value holds total order 6 and one hydrogen but no bond count, so the 6 stands for the
  // bonds and no order is added. A negative charge keeps its sign.
  EXPECT_EQ(n6.message(),
            "no matching valence state for AtomId(3) (element N, charge -1): the valence table has no state for 6 "
            "bonds and 1 hydrogen");
}

// A table of one's own without the entry of a main-group element: the atom
// it cannot count, and the element, are named, an ion with the element of its
// electrons; a metal written aromatic keeps the bare words.
TEST(ValenceResolver, CountsNameTheEntryATableLacks) {
  const auto carbon_only = ValenceTable::from_toml_str(
      "[C]\ntarget_covalences = [4]\naromatic_valences = [1]\nfallback_aromatic_valences = [0]\n");
  // The table is dereferenced below, so a failed parse has to end the test here.
  ASSERT_TRUE(carbon_only.has_value());
  // A missing table entry is found before any candidates could tie, so both tie-breaks must give
  // the same messages and the same completions.
  for (const ValenceTieBreak tie_break : {ValenceTieBreak::Strict, ValenceTieBreak::MostSaturated}) {
    const ValenceResolver own(
        ValenceCandidateSource{ValenceCandidateSource::Counts{Shared<ValenceTable>::owned(*carbon_only)}}, tie_break);
    struct Case {
      const char* name;
      ir::Molecule molecule;
      std::string message;
    };
    // Carbon at atom 0 has an entry, so atom 1 is the one reported. The entry is looked up by
    // electron count: neutral nitrogen has 7 electrons and needs the entry for N, while oxygen
    // with charge -1 has 8 + 1 = 9, the count of fluorine, and needs the one for F. For aromatic
    // atoms the same lack is reported under the aromatic error.
    const Case cases[] = {
        {"methylamine, hydrogens open", Mol({With(Open(Element::C), 0), With(Open(Element::N), 0)}, {{0, 1, 1}}),
         "element out of scope: no valence table entry for AtomId(1) (element N, charge 0): the valence table has no "
         "entry for N"},
        {"methoxide", Mol({With(Open(Element::C), 0), With(Open(Element::O), -1)}, {{0, 1, 1}}),
         "element out of scope: no valence table entry for AtomId(1) (element O, charge -1): the valence table has no "
         "entry for F, whose electron count it has"},
        {"an amine whose stated hydrogens leave no state",
         Mol({With(Open(Element::C), 0), With(Open(Element::N), 0, 3, 0, 0)}, {{0, 1, 1}}),
         "element out of scope: no valence table entry for AtomId(1) (element N, charge 0): the valence table has no "
         "entry for N"},
        {"a ring nitrogen asserted aromatic",
         Mol({AssertAromaticOpen(With(Open(Element::C), 0)), AssertAromaticOpen(With(Open(Element::N), 0, 0))},
             {{0, 1, -1}}),
         "aromatic valence unspecified (#a+): no valence table entry for AtomId(1) (element N, charge 0): the valence "
         "table has no entry for N"},
        {"iron written aromatic", Mol({AssertAromaticOpen(With(Open(Element::Fe), 0, 0))}),
         "aromatic valence unspecified (#a+): no valence table entry"},
    };
    for (const Case& c : cases) {
      const auto got = own.admit(c.molecule);
      ASSERT_TRUE(got.is_contradictory()) << c.name;
      EXPECT_EQ(Message(got), c.message) << c.name;
    }
    // Stated hydrogens are counted by the electrons alone; a metal of open
    // hydrogens takes none.
    const auto stated = own.admit(Mol({With(Open(Element::C), 0), With(Open(Element::N), 0, 2)}, {{0, 1, 1}}));
    ASSERT_TRUE(stated.is_determined());
    const auto& n = *stated.result()->completions.get(AtomId(1));
    ASSERT_EQ(n.size(), 1u);
    // Nitrogen has 5 valence electrons. One bond and two hydrogens use 3, and the 2 left over make
    // one lone pair. With the hydrogens stated, the missing entry for N does no harm.
    EXPECT_EQ(n.front().lone_pairs.as_lit(), 1);
    const auto iron = own.admit(Mol({With(Open(Element::Fe), 2)}));
    ASSERT_TRUE(iron.is_determined());
    // Nitrogen with open hydrogens is rejected by this same table, but iron is resolved with its
    // hydrogen count set to zero.
    EXPECT_EQ(iron.result()->completions.get(AtomId(0))->front().implicit_hydrogens.as_lit(), 0);
  }
  // Without an atom in the value, the text ends after the general words and names neither atom nor
  // element.
  const ValenceContradiction bare{ValenceContradiction::Counts{CountingError::ElementOutOfScope}};
  EXPECT_EQ(bare.message(), "element out of scope: no valence table entry");
}

}  // namespace
