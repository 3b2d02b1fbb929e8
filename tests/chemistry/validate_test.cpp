/*
 * Checks constraint validation on small hand-built molecules, from single incidence checks through
 * relational and molecule constraints up to whole And/Or/Not trees. Tables pair a constraint with
 * its expected verdict; Of reduces a result to a Seen, and ExpectSeen compares the kind and the
 * start of the message. The shared molecule from M() is built once, and the tables name its parts
 * by plain id numbers, so a change to its build order or values shifts expectations across the
 * tests. Trees get two further checks: very deep ones are evaluated on a thread with a small
 * stack, and random ones are compared with a recursive oracle that takes just its leaf verdicts
 * from the validator.
 */
#include "vesk/chemistry/constraints/validate.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chemistry_test_util.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/molecule/all.hpp"

namespace {

using namespace chemistry_test;
using ir::Constraint;
using ir::MoleculeConstraint;
using ir::RelationalConstraint;
using vesk::AromaticSystemId;
using vesk::BondId;
using vesk::DativeBondId;
using vesk::MulticenterBondId;
using vesk::NoncovalentBondId;
using vesk::StereoAtomId;
using vesk::StereoBondId;
using vesk::chemistry::ConstraintInvariantsValidator;
using vesk::chemistry::ConstraintOutcome;
using vesk::chemistry::IncidenceStatus;
using vesk::chemistry::MoleculeConstraintInvariantsValidator;
using vesk::chemistry::RelationalConstraintInvariantsValidator;
using AF = ir::AtomConstraintFamily;
using BF = ir::BondConstraintFamily;
using DF = ir::DativeBondConstraintFamily;
using R = ir::RelationalConstraint;
using MC = ir::MoleculeConstraint;

// What a check gives: satisfied, undetermined, violated (with the message),
// or an error (with its message).
struct Seen {
  char kind;  // 'S', 'U', 'V', 'E'
  // Empty for 'S' and 'U', which carry no message; otherwise the message of the contradiction or
  // of the error.
  std::string text;
};

// An incidence check has no error state, so this overload gives 'S', 'U' or 'V'. The contradiction
// is dereferenced last, once the two states without one have been ruled out.
Seen Of(const IncidenceStatus& s) {
  if (s.is_determined()) return {'S', ""};
  if (s.is_underdetermined()) return {'U', ""};
  return {'V', s.contradiction()->message()};
}

// The error test has to come first: an outcome holding an error has no status inside, so the ->
// calls below it would read a value that is not there.
Seen Of(const ConstraintOutcome& o) {
  if (!o) return {'E', o.error().message()};
  if (o->is_determined()) return {'S', ""};
  if (o->is_underdetermined()) return {'U', ""};
  return {'V', o->contradiction()->message()};
}

// An empty prefix leaves the text unchecked, which suits 'S' and 'U' and the cases where the
// wording does not matter. A text shorter than the prefix makes substr return the whole text, so
// the comparison fails instead of throwing. Both checks are EXPECTs, so a table runs on to its end
// after a mismatch, and the name tells which row it was.
void ExpectSeen(const Seen& seen, char kind, const std::string& prefix, const std::string& name) {
  EXPECT_EQ(seen.kind, kind) << name << ": " << seen.text;
  if (!prefix.empty()) {
    EXPECT_EQ(seen.text.substr(0, prefix.size()), prefix) << name;
  }
}

// The order is the sole open part: the other numbers are literals, so an undetermined verdict on
// an atom with this bond can be traced to the order sum.
ir::BondForm OpenBond() { return ir::BondForm{NumForm(), Lit(0), ir::UnpairedElectronsForm{Lit(0), Lit(1)}, {}}; }

// The entries come in by value, so the loop can move each one into the form without touching
// anything the caller still holds. With no entries the form asserts a configuration and nothing
// else.
ir::StereoAtomForm StereoAtomOf(ir::StereoConfigurationForm config,
                                std::vector<ir::StereoAtomConstraintForm> entries = {}) {
  ir::StereoAtomForm f;
  f.configuration = std::move(config);
  for (auto& e : entries) f.constraints.set(std::move(e));
  return f;
}

using Stereogenicity = ir::StereoConstraintFamily<ir::StereoAtomTag>::Stereogenicity;
ir::StereoAtomConstraintForm Stereogenic(ir::StereogenicityForm f) { return Stereogenicity{f}; }
// The value that stereo atom 0 of the fixture asserts, so a leaf asking for it is satisfied, while
// a leaf asking for kSymmetric on the same atom is violated.
const ir::StereogenicityForm kStereogenic = ir::StereogenicityForm::lit(ir::Stereogenicity::Stereogenic);
const ir::StereogenicityForm kSymmetric = ir::StereogenicityForm::lit(ir::Stereogenicity::Symmetric);

// The shared fixture, built with the editor:
//   atoms 0..5 carbon (charges 0, atom 5 open charge), atom 6 nitrogen, atom 7 boron
//   bonds: 0-1 (1), 1-2 (1), 2-0 (1)  a three-ring; 2-3 (open order); 4-5 (2)
//   dative bond 0: donor 6 -> acceptor 7 (one donor)
//   dative bond 1: donors 3, 4 -> acceptor 7 (two donors)
//   aromatic system 0: atoms 0, 1, 2 with electrons 1, 1, 1
//   aromatic system 1: atoms 4, 5 with open electrons
//   multicenter bond 0: atoms 3, 4, 5 with electrons 1, 1, 0
//   noncovalent bonds: 0 between 3 and 0 (same component), 1 between 6 and 7 (different)
//   stereo atom 0: site 1, tetrahedral, coset 0, ligands 0, 2, 3(atom), implicit H on 1; asserts stereogenic
//   stereo atom 1: site 2, kind undetermined
//   stereo bond 0: site bond 4 (4-5), cis/trans
ir::Molecule Fixture() {
  // The tables rely on ids being handed out in the order of the add calls, separately for each
  // kind of entity. Inserting an atom or bond in the middle would renumber the later ones and
  // break expectations far from here; new parts belong at the end of their kind, and even those
  // change the whole-molecule cases and the "unavailable" ids.
  ir::MoleculeEditor ed(ir::Molecule{});
  for (int i = 0; i < 5; ++i) ed.add_atom(With(Open(Element::C), 0, 0));
  // Atom 5 is left without the charge and hydrogen values the others get. That keeps its total
  // hydrogens, its total degree and the charge sum over the whole molecule undetermined.
  ed.add_atom(Open(Element::C));
  ed.add_atom(With(Open(Element::N), 0, 0));
  ed.add_atom(With(Open(Element::B), 0, 0));
  ed.add_bond(AtomId(0), AtomId(1), Bond(1));
  ed.add_bond(AtomId(1), AtomId(2), Bond(1));
  ed.add_bond(AtomId(2), AtomId(0), Bond(1));
  // Bond 3 makes the valence of atoms 2 and 3 undetermined while still joining atom 3 to the
  // ring's component: connectivity does not need the order, sums do.
  ed.add_bond(AtomId(2), AtomId(3), OpenBond());
  ed.add_bond(AtomId(4), AtomId(5), Bond(2));
  ed.add_dative_bond({AtomId(6)}, AtomId(7), ir::DativeBondForm{Lit(1), {}});
  // With two donors the pairs cannot be assigned to one atom. Any literal count on atom 3 or on
  // acceptor 7 therefore stays undetermined, even 7, whereas donor 6 of the first dative bond has
  // a definite count of 1.
  ed.add_dative_bond({AtomId(3), AtomId(4)}, AtomId(7), ir::DativeBondForm{Lit(1), {}});
  ed.add_aromatic_system({AtomId(0), AtomId(1), AtomId(2)}, ir::AromaticSystemForm::from_electrons({1, 1, 1}));
  // Atoms 4 and 5 are members of a system but their electrons are open, so membership is known and
  // counts are not: an aromatic count of 1 on atom 4 is undetermined rather than violated.
  ed.add_aromatic_system({AtomId(4), AtomId(5)}, ir::AromaticSystemForm::new_(ir::ElectronCountsForm::undetermined()));
  // The electrons follow the atom list, so atom 3 contributes 1 and the bond holds 1 + 1 + 0 = 2.
  // It spans atoms 3 and 4, which no covalent path joins; that lets the component test show that a
  // multicenter bond does not connect.
  ed.add_multicenter_bond({AtomId(3), AtomId(4), AtomId(5)}, ir::MulticenterBondForm::from_electrons({1, 1, 0}));
  // Listed with the larger id first on purpose for the tables: the pair of end predicates is
  // expected to apply to atom 0 and then atom 3, whatever the order given here.
  ed.add_noncovalent_bond({AtomId(3), AtomId(0)}, ir::NoncovalentBondForm{});
  ed.add_noncovalent_bond({AtomId(6), AtomId(7)}, ir::NoncovalentBondForm{});
  using L = ir::StereoLigand;
  using K = vesk::graph::StereoLigandKind;
  // The implicit hydrogen names atom 1, the site that carries it, and not an atom ligand. Atom 1
  // must therefore not count as a ligand in the relational cases; the atom ligands are 0, 2 and 3.
  ed.add_stereo_atom(
      AtomId(1),
      {L{AtomId(0), K::Atom}, L{AtomId(2), K::Atom}, L{AtomId(1), K::ImplicitHydrogen}, L{AtomId(3), K::Atom}},
      StereoAtomOf(ir::StereoConfigurationForm::kinded(ir::StereoKind::Tetrahedral, ir::StereoCoset::lit(0)),
                   {Stereogenic(kStereogenic)}));
  // Without a kind, a claim about tetrahedral stereo at atom 2 can be neither confirmed nor
  // refuted, which gives the undetermined stereo cases.
  ed.add_stereo_atom(AtomId(2),
                     {L{AtomId(0), K::Atom}, L{AtomId(1), K::Atom}, L{AtomId(3), K::Atom}, L{AtomId(2), K::LonePair}},
                     StereoAtomOf(ir::StereoConfigurationForm::undetermined()));
  // The constraints of this form stay empty, so a stereogenicity leaf on stereo bond 0 finds the
  // right kind but no entry to compare with and comes out undetermined.
  ir::StereoBondForm sb;
  sb.configuration = ir::StereoConfigurationForm::kinded(ir::StereoKind::CisTrans, ir::StereoCoset::lit(0));
  ed.add_stereo_bond(BondId(4),
                     {L{AtomId(4), K::Atom}, L{AtomId(5), K::ImplicitHydrogen}, L{AtomId(5), K::Atom},
                      L{AtomId(4), K::ImplicitHydrogen}},
                     sb);
  return std::move(ed).build();
}

const ir::Molecule& M() {
  // Built on the first call and kept until the program ends, so references and lambdas that hold
  // the molecule stay valid. Initialisation of a local static is also synchronised, which matters
  // because one test calls this from a second thread.
  static const ir::Molecule m = Fixture();
  return m;
}

ir::AtomConstraintForm Valence(std::int64_t v) { return AF::Valence{Lit(v)}; }
ir::AtomConstraintForm RingMembership(std::int64_t n) {
  return AF::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), Lit(n)}};
}

// Runs the atom check alone, without an evaluator around it. The complete flag decides what a
// missing entity means: atom 0 is in no multicenter bond, so "absent" is undetermined in a partial
// reading and satisfied in a complete one. A fact that is present is decided either way, such as
// the aromatic count of atom 0, read partially.
TEST(IncidenceChecks, Atoms) {
  struct Case {
    const char* name;
    std::uint32_t atom;
    ir::AtomConstraintForm form;
    bool complete;
    char kind;
    std::string prefix;
  };
  // Atom 0 shows how the counts differ. Its two single bonds give valence 1 + 1 = 2 and degree 2;
  // total degree adds 0 hydrogens and stays 2; total valence adds its one aromatic electron and
  // becomes 3. An undetermined form asserts nothing and is satisfied even where the atom's own
  // value is open, as on atom 3. Ring membership 5 gives 'S' although atom 0 lies in one ring,
  // because this check does not decide ring kinds: that 'S' must not be read as a ring count that
  // holds.
  const std::vector<Case> cases = {
      {"undetermined valence asserts nothing", 3, AF::Valence{NumForm()}, true, 'S', ""},
      {"valence 2 of two single bonds", 0, Valence(2), false, 'S', ""},
      {"valence 3 of two single bonds", 0, Valence(3), false, 'V',
       "atom AtomId(0) does not satisfy incidence constraint Valence(Lit(3))"},
      {"valence over an open bond order", 3, Valence(1), true, 'U', ""},
      {"ring kinds are left to evaluation", 0, RingMembership(5), true, 'S', ""},
      {"donated pairs of a single donor", 6, AF::DonatedPairs{Lit(1)}, true, 'S', ""},
      {"donated pairs of a single donor, wrong count", 6, AF::DonatedPairs{Lit(2)}, true, 'V', "atom AtomId(6)"},
      {"donated pairs shared by two donors", 3, AF::DonatedPairs{Lit(7)}, true, 'U', ""},
      {"accepted pairs from a two-donor bond", 7, AF::AcceptedPairs{Lit(7)}, true, 'U', ""},
      {"aromatic in its system, count 1", 0, AF::AromaticValence{ir::AromaticValenceForm::present(Lit(1))}, false, 'S',
       ""},
      {"aromatic in its system, count 2", 0, AF::AromaticValence{ir::AromaticValenceForm::present(Lit(2))}, false, 'V',
       "atom AtomId(0)"},
      {"aromatic count of a system with open electrons", 4,
       AF::AromaticValence{ir::AromaticValenceForm::present(Lit(1))}, false, 'U', ""},
      {"outside any system: partial reading", 6, AF::AromaticValence{ir::AromaticValenceForm::absent()}, false, 'U',
       ""},
      {"outside any system: complete reading", 6, AF::AromaticValence{ir::AromaticValenceForm::present(Lit(1))}, true,
       'V', "atom AtomId(6)"},
      {"not stereo on a tetrahedral stereo atom", 1, AF::TetrahedralStereo{ir::TetrahedralStereoForm::not_stereo()},
       false, 'V', "atom AtomId(1) does not satisfy incidence constraint TetrahedralStereo(NotStereo)"},
      {"stereo on a tetrahedral stereo atom", 1,
       AF::TetrahedralStereo{ir::TetrahedralStereoForm::stereo(ir::StereoCoset::lit(0))}, false, 'S', ""},
      {"stereo on a stereo atom without kind", 2, AF::TetrahedralStereo{ir::TetrahedralStereoForm::not_stereo()}, false,
       'U', ""},
      {"degree 2 of two bonds", 0, AF::Degree{Lit(2)}, false, 'S', ""},
      {"degree 1 of two bonds", 0, AF::Degree{Lit(1)}, false, 'V',
       "atom AtomId(0) does not satisfy incidence constraint Degree(Lit(1))"},
      {"total degree: bonds and no hydrogens", 0, AF::TotalDegree{Lit(2)}, false, 'S', ""},
      {"total degree 3", 0, AF::TotalDegree{Lit(3)}, false, 'V',
       "atom AtomId(0) does not satisfy incidence constraint TotalDegree(Lit(3))"},
      {"total degree over open hydrogens", 5, AF::TotalDegree{Lit(2)}, true, 'U', ""},
      {"total valence: bonds and the aromatic electron", 0, AF::TotalValence{Lit(3)}, false, 'S', ""},
      {"total valence 2", 0, AF::TotalValence{Lit(2)}, false, 'V',
       "atom AtomId(0) does not satisfy incidence constraint TotalValence(Lit(2))"},
      {"total valence over an open aromatic count", 4, AF::TotalValence{Lit(3)}, true, 'U', ""},
      {"total hydrogens 0", 0, AF::TotalHydrogens{Lit(0)}, false, 'S', ""},
      {"total hydrogens 1", 0, AF::TotalHydrogens{Lit(1)}, false, 'V',
       "atom AtomId(0) does not satisfy incidence constraint TotalHydrogens(Lit(1))"},
      {"total hydrogens open", 5, AF::TotalHydrogens{Lit(0)}, true, 'U', ""},
      {"multicenter count of a member", 3, AF::MulticenterValence{ir::MulticenterValenceForm::present(Lit(1))}, false,
       'S', ""},
      {"multicenter count 2 of a member", 3, AF::MulticenterValence{ir::MulticenterValenceForm::present(Lit(2))}, false,
       'V', "atom AtomId(3) does not satisfy incidence constraint MulticenterValence("},
      {"not multicenter outside any, partial reading", 0, AF::MulticenterValence{ir::MulticenterValenceForm::absent()},
       false, 'U', ""},
      {"not multicenter outside any, complete reading", 0, AF::MulticenterValence{ir::MulticenterValenceForm::absent()},
       true, 'S', ""},
      {"multicenter outside any, complete reading", 0,
       AF::MulticenterValence{ir::MulticenterValenceForm::present(Lit(1))}, true, 'V', "atom AtomId(0)"},
      {"accepted pairs of a donor", 6, AF::AcceptedPairs{Lit(0)}, true, 'S', ""},
      {"accepted pairs 1 of a donor", 6, AF::AcceptedPairs{Lit(1)}, true, 'V',
       "atom AtomId(6) does not satisfy incidence constraint AcceptedPairs(Lit(1))"},
      {"accepted pairs without dative bonds, partial reading", 0, AF::AcceptedPairs{Lit(0)}, false, 'U', ""},
      {"donated pairs without dative bonds, partial reading", 0, AF::DonatedPairs{Lit(0)}, false, 'U', ""},
      {"donated pairs without dative bonds, complete reading", 0, AF::DonatedPairs{Lit(0)}, true, 'S', ""},
      {"shared donor asserting nothing", 3, AF::DonatedPairs{NumForm()}, true, 'S', ""},
  };
  for (const Case& c : cases)
    ExpectSeen(Of(vesk::chemistry::validate_atom_constraint(M(), AtomId(c.atom), c.form, c.complete)), c.kind, c.prefix,
               c.name);
}

// Bond, dative bond, aromatic system and multicenter checks share one table by being wrapped in a
// common callable. The result is optional because the bond and dative bond checks return no status
// for ring kinds, which the end of the test covers.
TEST(IncidenceChecks, BondsDativeBondsAndElectronSystems) {
  const auto& m = M();
  using Run = std::function<std::optional<IncidenceStatus>()>;
  const auto bond = [&](std::uint32_t id, ir::BondConstraintForm f, bool complete) -> Run {
    // The id, form and flag are captured by value because the callable runs later, when the
    // parameters of the enclosing lambda are gone. The molecule is captured by reference and
    // outlives the table.
    return [&m, id, f, complete] { return vesk::chemistry::validate_bond_constraint(m, BondId(id), f, complete); };
  };
  const auto dative = [&](std::uint32_t id, bool aromatic, bool complete) -> Run {
    return [&m, id, aromatic, complete] {
      return vesk::chemistry::validate_dative_bond_constraint(m, DativeBondId(id),
                                                              DF::Aromatic{ir::BooleanForm::lit(aromatic)}, complete);
    };
  };
  const auto system = [&](std::uint32_t id, std::int64_t n) -> Run {
    // The asserted number is compared with the sum over the members: system 0 has 1 + 1 + 1 = 3,
    // so 3 holds and 6 is violated, while system 1 has open electrons and cannot be summed.
    return [&m, id, n] {
      return vesk::chemistry::validate_aromatic_system_constraint(
          m, AromaticSystemId(id), ir::AromaticSystemConstraintFamily::ElectronCount{Lit(n)});
    };
  };
  const auto multicenter = [&](std::uint32_t id, std::int64_t n) -> Run {
    return [&m, id, n] {
      return vesk::chemistry::validate_multicenter_bond_constraint(
          m, MulticenterBondId(id), ir::MulticenterBondConstraintFamily::ElectronCount{Lit(n)});
    };
  };
  const auto aromatic = [](bool v) { return ir::BondConstraintForm(BF::Aromatic{ir::BooleanForm::lit(v)}); };
  const auto cis_trans = [](ir::CisTransStereoForm f) { return ir::BondConstraintForm(BF::CisTransStereo{f}); };
  // Stereo bond 0 on bond 4 has coset 0, so coset(0) matches it and coset(1) contradicts it.
  const auto coset = [](std::uint32_t c) { return ir::CisTransStereoForm::stereo(ir::StereoCoset::lit(c)); };
  struct Case {
    const char* name;
    Run run;
    char kind;
    std::string prefix;
  };
  // A bond counts as aromatic when one system holds both its ends. Bond 0 joins atoms 0 and 1 of
  // system 0, so the partial reading already decides it. Bond 3 runs from member 2 to atom 3
  // outside the system: the partial reading leaves it open, since a system might still be missing
  // from the description, and the complete reading makes it a violation.
  const std::vector<Case> cases = {
      {"bond in an aromatic system is aromatic", bond(0, aromatic(true), false), 'S', ""},
      {"bond in an aromatic system is not non-aromatic", bond(0, aromatic(false), false), 'V',
       "bond BondId(0) does not satisfy incidence constraint Aromatic(Lit(false))"},
      {"aromatic bond outside a system, partial", bond(3, aromatic(true), false), 'U', ""},
      {"aromatic bond outside a system, complete", bond(3, aromatic(true), true), 'V', "bond BondId(3)"},
      {"cis/trans stereo of a stereo bond", bond(4, cis_trans(coset(1)), false), 'V', "bond BondId(4)"},
      {"cis/trans stereo of a stereo bond, its coset", bond(4, cis_trans(coset(0)), false), 'S', ""},
      {"not cis/trans stereo without a stereo bond, partial",
       bond(0, cis_trans(ir::CisTransStereoForm::not_stereo()), false), 'U', ""},
      {"not cis/trans stereo without a stereo bond, complete",
       bond(0, cis_trans(ir::CisTransStereoForm::not_stereo()), true), 'S', ""},
      {"dative bond aromatic, single donor, complete", dative(0, false, true), 'S', ""},
      {"dative bond aromatic, single donor, asserted true", dative(0, true, true), 'V',
       "dative bond DativeBondId(0) does not satisfy incidence constraint "},
      {"dative bond aromatic, partial reading", dative(0, true, false), 'U', ""},
      {"electron count 3 of an aromatic system", system(0, 3), 'S', ""},
      {"electron count 6 of an aromatic system", system(0, 6), 'V',
       "aromatic system AromaticSystemId(0) does not satisfy incidence constraint "},
      {"electron count of open electrons", system(1, 6), 'U', ""},
      {"multicenter electron count 2", multicenter(0, 2), 'S', ""},
      {"multicenter electron count 4", multicenter(0, 4), 'V',
       "multicenter bond MulticenterBondId(0) does not satisfy incidence constraint "},
  };
  for (const Case& c : cases) {
    const auto s = c.run();
    // Stops before the dereference below: an empty optional here would mean the check took the
    // case for a ring kind.
    ASSERT_TRUE(s.has_value()) << c.name;
    ExpectSeen(Of(*s), c.kind, c.prefix, c.name);
  }
  // Ring kinds give no status at all here, even in a complete reading and although bond 0 does lie
  // in a ring, so a caller has to route them to a ring evaluation. This differs from the atom
  // check, which answers ring kinds with 'S'.
  const ir::BondConstraintForm ring = BF::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), Lit(1)}};
  EXPECT_FALSE(vesk::chemistry::validate_bond_constraint(m, BondId(0), ring, true).has_value());
  const ir::DativeBondConstraintForm dring = DF::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), Lit(1)}};
  EXPECT_FALSE(vesk::chemistry::validate_dative_bond_constraint(m, DativeBondId(0), dring, true).has_value());
}

TEST(IncidenceChecks, BondComponents) {
  // The result is indexed by atom id, and its values matter by equality alone: two atoms are in
  // the same component when their entries match. No assertion relies on which number a component
  // gets.
  const auto comp = vesk::chemistry::bond_components_by_atom(M());
  // Fatal, because the lines below index up to entry 7.
  ASSERT_EQ(comp.size(), 8u);
  EXPECT_EQ(comp[0], comp[3]);  // through the ring and the open bond
  EXPECT_EQ(comp[4], comp[5]);
  EXPECT_NE(comp[0], comp[4]);  // the multicenter bond does not join
  EXPECT_NE(comp[6], comp[7]);  // nor does the dative bond
}

ir::AtomConstraintForm AnyValence() { return AF::Valence{NumForm()}; }

// Covers the relational variants by calling their validator directly. No ring set is passed in,
// yet ring predicates get definite verdicts, so the validator has to find the rings itself on this
// path.
TEST(RelationalValidation, EveryVariant) {
  const auto& m = M();
  // Predicates on atoms: valence 2 holds on the ring atoms 0 and 1 (two
  // single bonds) and on 4 (one double bond), valence 3 fails there; both
  // are open on 2 and 3 (the open bond 2-3).
  const ir::AtomConstraintForm v2 = Valence(2);
  const ir::AtomConstraintForm v3 = Valence(3);
  // Fails on atoms 0 and 1, whose bonds sum to 2, and stays open on atom 2, although its two
  // closed bonds already exceed 1. An open order makes the whole sum undetermined; no lower bound
  // is drawn from the known part.
  const ir::AtomConstraintForm v1 = Valence(1);
  // Atoms 0, 1 and 2 are in exactly one ring and atoms 3, 4 and 5 in none, so in_ring and no_ring
  // split the fixture and always give definite answers there.
  const ir::AtomConstraintForm in_ring = RingMembership(1);
  const ir::AtomConstraintForm no_ring = RingMembership(0);
  struct Case {
    const char* name;
    RelationalConstraint r;
    char kind;
  };
  // "All" and "any" combine three-valued answers. For dative bond 1, v3 is open on donor 3 and
  // fails on donor 4: "all" is violated, since one failure settles it, while "any" is
  // undetermined, since donor 3 might still hold. With v2 donor 4 holds, so "any" is satisfied and
  // "all" is undetermined. Id lists that stand for a whole set ignore order and repeats, so {4, 3,
  // 4} equals the donors 3 and 4. Predicates use the complete reading: acceptor 7 lies in no
  // aromatic system, so asking for aromatic valence with an open count is a violation there.
  const std::vector<Case> cases = {
      {"donors as a set", R::DativeBondDonors{DativeBondId(1), {AtomId(4), AtomId(3), AtomId(4)}}, 'S'},
      {"donors, one missing", R::DativeBondDonors{DativeBondId(1), {AtomId(3)}}, 'V'},
      {"donor", R::DativeBondDonor{DativeBondId(0), AtomId(6)}, 'S'},
      {"not a donor", R::DativeBondDonor{DativeBondId(0), AtomId(7)}, 'V'},
      {"contains all donors, empty", R::DativeBondContainsAllDonors{DativeBondId(1), {}}, 'S'},
      {"contains all donors", R::DativeBondContainsAllDonors{DativeBondId(1), {AtomId(3)}}, 'S'},
      {"contains all donors, stranger", R::DativeBondContainsAllDonors{DativeBondId(1), {AtomId(3), AtomId(0)}}, 'V'},
      {"all donors, one open", R::DativeBondAllDonors{DativeBondId(1), v2}, 'U'},
      {"all donors, one fails", R::DativeBondAllDonors{DativeBondId(1), v3}, 'V'},
      {"any donor holds", R::DativeBondAnyDonor{DativeBondId(1), v2}, 'S'},
      {"any donor, none holds", R::DativeBondAnyDonor{DativeBondId(0), v2}, 'V'},
      {"any donor, one open", R::DativeBondAnyDonor{DativeBondId(1), v3}, 'U'},
      {"acceptor", R::DativeBondAcceptor{DativeBondId(0), AtomId(7)}, 'S'},
      {"not the acceptor", R::DativeBondAcceptor{DativeBondId(0), AtomId(6)}, 'V'},
      {"acceptor satisfies", R::DativeBondAcceptorSatisfies{DativeBondId(0), AF::Valence{Lit(0)}}, 'S'},
      {"acceptor fails", R::DativeBondAcceptorSatisfies{DativeBondId(0), v2}, 'V'},
      {"acceptor predicate open",
       R::DativeBondAcceptorSatisfies{DativeBondId(0),
                                      AF::AromaticValence{ir::AromaticValenceForm::present(NumForm())}},
       'V'},
      {"parallels a bond between donor and acceptor", R::DativeBondParallels{DativeBondId(1), BondId(4)}, 'V'},
      {"system atoms", R::AromaticSystemAtoms{AromaticSystemId(0), {AtomId(2), AtomId(0), AtomId(1)}}, 'S'},
      {"system atoms, too many",
       R::AromaticSystemAtoms{AromaticSystemId(0), {AtomId(0), AtomId(1), AtomId(2), AtomId(3)}}, 'V'},
      {"system contains", R::AromaticSystemContains{AromaticSystemId(0), AtomId(1)}, 'S'},
      {"system does not contain", R::AromaticSystemContains{AromaticSystemId(0), AtomId(3)}, 'V'},
      {"system contains all", R::AromaticSystemContainsAll{AromaticSystemId(0), {AtomId(0), AtomId(2)}}, 'S'},
      {"system contains all, stranger", R::AromaticSystemContainsAll{AromaticSystemId(0), {AtomId(5)}}, 'V'},
      {"all system atoms in a ring", R::AromaticSystemAllAtoms{AromaticSystemId(0), in_ring}, 'S'},
      {"all system atoms outside rings", R::AromaticSystemAllAtoms{AromaticSystemId(0), no_ring}, 'V'},
      {"any system atom: one open, the rest fail", R::AromaticSystemAnyAtom{AromaticSystemId(0), v1}, 'U'},
      {"any system atom: all fail", R::AromaticSystemAnyAtom{AromaticSystemId(0), no_ring}, 'V'},
      {"any system atom, one open",
       R::AromaticSystemAnyAtom{AromaticSystemId(1), AF::AromaticValence{ir::AromaticValenceForm::present(Lit(1))}},
       'U'},
      {"multicenter atoms", R::MulticenterBondAtoms{MulticenterBondId(0), {AtomId(5), AtomId(4), AtomId(3)}}, 'S'},
      {"multicenter contains", R::MulticenterBondContains{MulticenterBondId(0), AtomId(0)}, 'V'},
      {"multicenter contains all", R::MulticenterBondContainsAll{MulticenterBondId(0), {AtomId(3), AtomId(5)}}, 'S'},
      {"multicenter all atoms", R::MulticenterBondAllAtoms{MulticenterBondId(0), no_ring}, 'S'},
      {"multicenter any atom", R::MulticenterBondAnyAtom{MulticenterBondId(0), in_ring}, 'V'},
      {"noncovalent ends, either order", R::NoncovalentBondEnds{NoncovalentBondId(0), {AtomId(0), AtomId(3)}}, 'S'},
      {"noncovalent ends, wrong", R::NoncovalentBondEnds{NoncovalentBondId(0), {AtomId(0), AtomId(1)}}, 'V'},
      {"noncovalent contains", R::NoncovalentBondContains{NoncovalentBondId(0), AtomId(3)}, 'S'},
      {"noncovalent ends satisfy, smaller id first",
       R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {in_ring, no_ring}}, 'S'},
      {"noncovalent ends satisfy, swapped", R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {no_ring, in_ring}},
       'V'},
      {"noncovalent ends satisfy, open", R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {in_ring, v1}}, 'U'},
      {"stereo atom site", R::StereoAtomSite{StereoAtomId(0), AtomId(1)}, 'S'},
      {"stereo atom site, wrong", R::StereoAtomSite{StereoAtomId(0), AtomId(0)}, 'V'},
      {"stereo atom contains a ligand", R::StereoAtomContains{StereoAtomId(0), AtomId(3)}, 'S'},
      {"implicit hydrogen is no atom ligand", R::StereoAtomContains{StereoAtomId(0), AtomId(1)}, 'V'},
      {"stereo atom ligands", R::StereoAtomLigands{StereoAtomId(0), {AtomId(3), AtomId(2), AtomId(0)}}, 'S'},
      {"stereo atom ligands with the site",
       R::StereoAtomLigands{StereoAtomId(0), {AtomId(0), AtomId(1), AtomId(2), AtomId(3)}}, 'V'},
      {"all ligands", R::StereoAtomAllLigands{StereoAtomId(0), AnyValence()}, 'S'},
      {"all ligands, one open", R::StereoAtomAllLigands{StereoAtomId(0), v2}, 'U'},
      {"any ligand", R::StereoAtomAnyLigand{StereoAtomId(0), no_ring}, 'S'},
      {"any ligand, none holds", R::StereoAtomAnyLigand{StereoAtomId(0), RingMembership(2)}, 'V'},
      {"stereo bond site", R::StereoBondSite{StereoBondId(0), BondId(4)}, 'S'},
      {"stereo bond site, wrong", R::StereoBondSite{StereoBondId(0), BondId(0)}, 'V'},
      {"stereo bond contains", R::StereoBondContains{StereoBondId(0), AtomId(5)}, 'S'},
      {"stereo bond ligands", R::StereoBondLigands{StereoBondId(0), {AtomId(4), AtomId(5)}}, 'S'},
      {"stereo bond all ligands", R::StereoBondAllLigands{StereoBondId(0), no_ring}, 'S'},
      {"stereo bond any ligand", R::StereoBondAnyLigand{StereoBondId(0), in_ring}, 'V'},
  };
  for (const Case& c : cases) {
    const Seen seen = Of(RelationalConstraintInvariantsValidator::validate(m, c.r));
    // The message is checked for violations alone; the other kinds seen in this table have no text
    // to compare.
    ExpectSeen(seen, c.kind, c.kind == 'V' ? "relational constraint is not satisfied: " : "", c.name);
  }
  // Only the atom ligands count: virtual ligands alone satisfy every "all" and no "any".
  ir::MoleculeEditor ed(ir::Molecule{});
  // The hydrogen ligand names atom 0, which has no bonds and so fails valence 3. If that ligand
  // were counted as an atom, the "all" case below would be violated instead of satisfied.
  ed.add_atom(With(Open(Element::C), 0, 4));
  ed.add_stereo_atom(AtomId(0), {{AtomId(0), vesk::graph::StereoLigandKind::ImplicitHydrogen}},
                     StereoAtomOf(ir::StereoConfigurationForm::undetermined()));
  const ir::Molecule lone = std::move(ed).build();
  ExpectSeen(Of(RelationalConstraintInvariantsValidator::validate(lone, R::StereoAtomAllLigands{StereoAtomId(0), v3})),
             'S', "", "all of none");
  ExpectSeen(Of(RelationalConstraintInvariantsValidator::validate(lone, R::StereoAtomAnyLigand{StereoAtomId(0), v3})),
             'V', "", "any of none");
}

// Exercises the step that the relational "all" and "any" rules are built on. Its ring set is
// passed by pointer, and null means that no rings are at hand: ring predicates then answer
// Undetermined instead of guessing a count of zero, while the other predicates give the same
// answer with or without rings.
TEST(RelationalValidation, AtomPredicatesWithAndWithoutRings) {
  using vesk::chemistry::relational::AtomPredicate;
  using vesk::chemistry::relational::evaluate_atom;
  const auto& m = M();
  const ir::RingSet rings = ir::RingSet::enumerate(m.graph(), 22, true);
  const ir::AtomConstraintForm any_ring = AF::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), NumForm()}};
  struct Case {
    const char* name;
    std::uint32_t atom;
    ir::AtomConstraintForm predicate;
    AtomPredicate with_rings;
    AtomPredicate without_rings;
  };
  // Atom 2 has three bonds, two of them in the ring, so its ring degree is 2. Atom 3 hangs on the
  // ring by a chain bond and is in no ring, so "in one ring" fails there once the rings are known.
  // Atom 0 takes part in no dative bond, and 0 donated pairs holds because absence counts as zero
  // in the complete reading.
  const std::vector<Case> cases = {
      // A ring predicate reads nothing without the rings, even one that asserts nothing.
      {"ring count asserting nothing", 3, any_ring, AtomPredicate::Holds, AtomPredicate::Undetermined},
      {"in one ring", 0, RingMembership(1), AtomPredicate::Holds, AtomPredicate::Undetermined},
      {"chain atom in one ring", 3, RingMembership(1), AtomPredicate::Fails, AtomPredicate::Undetermined},
      {"ring degree", 2, AF::RingDegree{Lit(2)}, AtomPredicate::Holds, AtomPredicate::Undetermined},
      // Other predicates go through the complete-reading incidence check.
      {"valence", 0, Valence(2), AtomPredicate::Holds, AtomPredicate::Holds},
      {"valence, wrong", 0, Valence(3), AtomPredicate::Fails, AtomPredicate::Fails},
      {"valence, open bond", 3, Valence(1), AtomPredicate::Undetermined, AtomPredicate::Undetermined},
      {"no dative pairs, read as complete", 0, AF::DonatedPairs{Lit(0)}, AtomPredicate::Holds, AtomPredicate::Holds},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate_atom(m, AtomId(c.atom), c.predicate, &rings), c.with_rings) << c.name;
    EXPECT_EQ(evaluate_atom(m, AtomId(c.atom), c.predicate, nullptr), c.without_rings) << c.name;
  }
  const std::vector<AtomId> ids = {AtomId(5), AtomId(1), AtomId(5), AtomId(0), AtomId(1)};
  // Sorted and without repeats: 5, 1, 5, 0, 1 becomes 0, 1, 5. Comparing two such vectors is then
  // a comparison of sets.
  EXPECT_EQ(vesk::chemistry::atom_set(ids), (std::vector<AtomId>{AtomId(0), AtomId(1), AtomId(5)}));
  EXPECT_TRUE(vesk::chemistry::atom_set({}).empty());
}

// Errors must name the first missing reference in a fixed order: the entity the constraint is
// about, then the atoms or bonds it lists, from left to right. Dative bond 2 and atom 8 are both
// missing in one case, and the dative bond is reported; in the list 0, 9, 10 it is atom 9. The ids
// sit just past the end, the fixture having 8 atoms, 5 bonds, 2 dative bonds, 2 noncovalent bonds
// and 1 stereo bond.
TEST(RelationalValidation, UnavailableReferences) {
  struct Case {
    const char* name;
    RelationalConstraint r;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"donor beyond the atoms", R::DativeBondDonor{DativeBondId(0), AtomId(8)},
       "constraint references unavailable atom 8"},
      {"missing dative bond first", R::DativeBondDonor{DativeBondId(2), AtomId(8)},
       "constraint references unavailable dative bond 2"},
      {"first listed atom out of range",
       R::AromaticSystemAtoms{AromaticSystemId(0), {AtomId(0), AtomId(9), AtomId(10)}},
       "constraint references unavailable atom 9"},
      {"parallel bond", R::DativeBondParallels{DativeBondId(0), BondId(5)}, "constraint references unavailable bond 5"},
      {"stereo bond", R::StereoBondSite{StereoBondId(1), BondId(0)}, "constraint references unavailable stereo bond 1"},
      {"noncovalent bond", R::NoncovalentBondContains{NoncovalentBondId(2), AtomId(0)},
       "constraint references unavailable noncovalent bond 2"},
  };
  for (const Case& c : cases)
    ExpectSeen(Of(RelationalConstraintInvariantsValidator::validate(M(), c.r)), 'E', c.text, c.name);
}

// Runs each molecule constraint twice, through its own validator and as a leaf of the full
// evaluator, and expects the same verdict and message start from both, so the two paths cannot
// drift apart unnoticed.
TEST(MoleculeValidation, EveryVariant) {
  // Charges: atoms 0..4, 6, 7 are 0; atom 5 open.
  const auto atoms = [](std::initializer_list<std::uint32_t> ids) {
    std::vector<AtomId> out;
    for (auto i : ids) out.push_back(AtomId(i));
    // Wrapped in an optional because a missing list and an empty one differ: std::nullopt means
    // the whole molecule, while an engaged but empty list selects no atoms and has charge sum 0.
    return std::optional(out);
  };
  struct Case {
    const char* name;
    MoleculeConstraint c;
    char kind;
    std::string prefix;
  };
  // Listed ids count once: bonds 4, 4, 0 sum to 2 + 1 = 3, not 5. References are checked before
  // the form, so atom 8 is an error even when the sum asserts nothing. Connected asks for a common
  // covalent component of the molecule, not for a path inside the list: atoms 0, 3, 1 pass
  // although atom 3 is reached through the unlisted atom 2. The whole molecule fails, having the
  // components {0, 1, 2, 3}, {4, 5}, {6} and {7}.
  const std::vector<Case> cases = {
      {"charge sum of literal charges", MC::ChargeSum{atoms({0, 1, 1}), Lit(0)}, 'S', ""},
      {"charge sum mismatch", MC::ChargeSum{atoms({0, 1}), Lit(-1)}, 'V',
       "molecule constraint is not satisfied: ChargeSum"},
      {"charge sum over an open charge", MC::ChargeSum{std::nullopt, Lit(0)}, 'U', ""},
      {"charge sum open asserts nothing", MC::ChargeSum{std::nullopt, NumForm()}, 'S', ""},
      {"charge sum over an empty list is 0", MC::ChargeSum{atoms({}), Lit(0)}, 'S', ""},
      {"charge sum checks atoms first", MC::ChargeSum{atoms({0, 8}), NumForm()}, 'E',
       "constraint references unavailable atom 8"},
      {"bond order sum counts a bond once",
       MC::BondOrderSum{std::vector<BondId>{BondId(4), BondId(4), BondId(0)}, Lit(3)}, 'S', ""},
      {"bond order sum mismatch", MC::BondOrderSum{std::vector<BondId>{BondId(4)}, Lit(1)}, 'V',
       "molecule constraint is not satisfied: "},
      {"bond order sum over an open order", MC::BondOrderSum{std::nullopt, Lit(6)}, 'U', ""},
      {"bond order sum, missing bond", MC::BondOrderSum{std::vector<BondId>{BondId(7)}, Lit(6)}, 'E',
       "constraint references unavailable bond 7"},
      {"coupling with a literal count",
       MC::UnpairedElectronCoupling{std::nullopt, ir::UnpairedElectronsForm{Lit(0), NumForm()}}, 'U', ""},
      {"coupling asserting nothing", MC::UnpairedElectronCoupling{atoms({1}), ir::UnpairedElectronsForm{}}, 'S', ""},
      {"coupling, missing atom", MC::UnpairedElectronCoupling{atoms({11}), ir::UnpairedElectronsForm{}}, 'E',
       "constraint references unavailable atom 11"},
      {"connected ring and tail", MC::Connected{atoms({0, 3, 1})}, 'S', ""},
      {"connected through a dative bond only", MC::Connected{atoms({6, 7})}, 'V',
       "molecule constraint is not satisfied: Connected"},
      {"connected one atom", MC::Connected{atoms({5})}, 'S', ""},
      {"connected whole molecule", MC::Connected{std::nullopt}, 'V', ""},
  };
  for (const Case& c : cases) {
    ExpectSeen(Of(MoleculeConstraintInvariantsValidator::validate(M(), c.c)), c.kind, c.prefix, c.name);
    // Evaluation decides Connected itself, and the rest through the validator: same answers.
    const Seen eval = Of(ConstraintInvariantsValidator{}.evaluate(M(), Constraint(c.c)));
    ExpectSeen(eval, c.kind, c.prefix, std::string("evaluated: ") + c.name);
  }
  const auto all = vesk::chemistry::atom_subset(M(), std::nullopt);
  // Fatal, so that the size is not read from a result that holds an error.
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 8u);
  EXPECT_EQ(*vesk::chemistry::atom_subset(M(), atoms({3, 1, 3})), (std::vector<AtomId>{AtomId(1), AtomId(3)}));
}

Constraint Leaf(std::uint32_t atom, ir::AtomConstraintForm f) { return Constraint::Atom{AtomId(atom), std::move(f)}; }

// Covers the leaf kinds and the junction rules of the full evaluator, with four building blocks,
// one for each verdict. Where a block stands in a junction matters, because evaluation goes from
// left to right and may stop early.
TEST(ConstraintEvaluation, LeavesAndJunctions) {
  // Atom 0 has bond orders 1 + 1 = 2, so valence 2 is satisfied and valence 3 is violated.
  const Constraint sat = Leaf(0, Valence(2));
  const Constraint viol = Leaf(0, Valence(3));
  // Bond 2-3 has an open order, so this can be neither confirmed nor refuted.
  const Constraint undet = Leaf(3, Valence(1));
  // Atom 12 does not exist among the 8 atoms, so reaching this leaf gives an error. Put behind a
  // child that already settles the junction, it shows that evaluation stopped there.
  const Constraint err = Leaf(7 + 5, Valence(1));
  const auto stereo = [](std::uint32_t id, ir::StereoKind k, ir::StereogenicityForm f) {
    return Constraint(Constraint::StereoAtom{StereoAtomId(id), k, Stereogenic(f)});
  };
  const auto nc = [](std::uint32_t id, ir::BooleanForm b) {
    return Constraint(
        Constraint::NoncovalentBond{NoncovalentBondId(id), ir::NoncovalentBondConstraintFamily::Intramolecular{b}});
  };
  // Takes a NumForm rather than a number, so that the same helper covers a form asserting nothing,
  // which passes, and a literal, which is an unsupported-kind error for dative bonds.
  const auto dring = [](std::uint32_t id, NumForm n) {
    return Constraint(
        Constraint::DativeBond{DativeBondId(id), DF::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), n}}});
  };
  // Counts rings of size 3 alone. Bond 0 is in one of them; chain bond 3 is in none, so asking for
  // 1 there is a violation.
  const auto bring = [](std::uint32_t id, std::int64_t n) {
    return Constraint(
        Constraint::Bond{BondId(id), BF::RingMembership{ir::RingMembershipForm{ir::RingScope::size(3), Lit(n)}}});
  };
  struct Case {
    const char* name;
    Constraint c;
    char kind;
    std::string prefix;
  };
  // And stops at the first violated child and passes that child's own contradiction up; Or stops
  // at the first satisfied child. So And(violated, error) is 'V', Or(violated, satisfied, error)
  // is 'S', and Or(violated, error) is 'E' because the error is reached. A failed Or or Not has no
  // single leaf to blame and reports itself as a logical contradiction. Both empty junctions are
  // satisfied. Atom 7 is the last valid id and has no covalent bond, so valence 1 is violated
  // there, while atom 8 is already an error.
  const std::vector<Case> cases = {
      {"incidence leaf", viol, 'V', "atom AtomId(0) does not satisfy incidence constraint Valence(Lit(3))"},
      {"Or(violated, undetermined)", Constraint::or_({viol, undet}), 'U', ""},
      {"Or(violated, violated)", Constraint::or_({viol, viol}), 'V', "logical constraint is not satisfied: "},
      {"Or(violated, satisfied, error)", Constraint::or_({viol, sat, err}), 'S', ""},
      {"Or(violated, error)", Constraint::or_({viol, err}), 'E', "constraint references unavailable atom 12"},
      {"Not(undetermined)", Constraint::not_(undet), 'U', ""},
      {"Not(violated)", Constraint::not_(viol), 'S', ""},
      {"Not(satisfied)", Constraint::not_(sat), 'V', "logical constraint is not satisfied: Not("},
      {"empty Or", Constraint::or_({}), 'S', ""},
      {"empty And", Constraint::and_({}), 'S', ""},
      {"And(violated, error)", Constraint::and_({viol, err}), 'V',
       "atom AtomId(0) does not satisfy incidence constraint "},
      {"And(undetermined, satisfied)", Constraint::and_({undet, sat}), 'U', ""},
      {"And(satisfied, Not(Or(violated, violated)))",
       Constraint::and_({sat, Constraint::not_(Constraint::or_({viol, viol}))}), 'S', ""},
      {"And(Or(undetermined, violated), violated) keeps the leaf",
       Constraint::and_({Constraint::or_({undet, viol}), Leaf(1, Valence(5))}), 'V', "atom AtomId(1) does not"},
      {"atom leaf on a missing atom", Leaf(7 + 0, Valence(1)), 'V', "atom AtomId(7)"},
      {"atom 8 is unavailable", Leaf(8, Valence(1)), 'E', "constraint references unavailable atom 8"},
      {"atom in one ring", Leaf(0, RingMembership(1)), 'S', ""},
      {"atom in two rings", Leaf(0, RingMembership(2)), 'V',
       "atom AtomId(0) does not satisfy ring constraint RingMembership("},
      {"ring degree of a ring atom", Leaf(2, AF::RingDegree{Lit(2)}), 'S', ""},
      {"ring degree of a chain atom", Leaf(3, AF::RingDegree{Lit(1)}), 'V',
       "atom AtomId(3) does not satisfy ring constraint "},
      {"ring count undetermined", Leaf(3, AF::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), NumForm()}}),
       'S', ""},
      {"bond in one three-ring", bring(0, 1), 'S', ""},
      {"chain bond in no three-ring", bring(3, 1), 'V', "bond BondId(3) does not satisfy ring constraint "},
      {"dative ring membership undetermined", dring(0, NumForm()), 'S', ""},
      {"dative ring membership 1", dring(0, Lit(1)), 'E',
       "ring membership is not defined for dative bond DativeBondId(0)"},
      {"missing dative bond", dring(5, NumForm()), 'E', "constraint references unavailable dative bond 5"},
      {"intramolecular, same component", nc(0, ir::BooleanForm::lit(true)), 'S', ""},
      {"intramolecular, different components", nc(1, ir::BooleanForm::lit(true)), 'V',
       "noncovalent bond NoncovalentBondId(1) does not satisfy incidence constraint "},
      {"intermolecular", nc(1, ir::BooleanForm::lit(false)), 'S', ""},
      {"intramolecular undetermined", nc(1, ir::BooleanForm::undetermined()), 'S', ""},
      {"stereo atom asserting stereogenic", stereo(0, ir::StereoKind::Tetrahedral, kStereogenic), 'S', ""},
      {"stereo atom, other value", stereo(0, ir::StereoKind::Tetrahedral, kSymmetric), 'V',
       "stereo atom StereoAtomId(0) of kind Tetrahedral does not satisfy constraint "},
      {"stereo atom, other kind", stereo(0, ir::StereoKind::SquarePlanar, kStereogenic), 'V',
       "stereo atom StereoAtomId(0) of kind SquarePlanar does not satisfy constraint "},
      {"stereo atom, other kind, nothing asserted",
       stereo(0, ir::StereoKind::SquarePlanar, ir::StereogenicityForm::undetermined()), 'S', ""},
      {"stereo atom without a kind", stereo(1, ir::StereoKind::Tetrahedral, kStereogenic), 'U', ""},
      {"missing stereo atom", stereo(2, ir::StereoKind::Tetrahedral, kStereogenic), 'E',
       "constraint references unavailable stereo atom 2"},
      {"stereo bond without the entry",
       Constraint::StereoBond{
           StereoBondId(0), ir::StereoKind::CisTrans,
           ir::StereoBondConstraintForm(ir::StereoConstraintFamily<ir::StereoBondTag>::Stereogenicity{kStereogenic})},
       'U', ""},
      {"stereo bond of another kind",
       Constraint::StereoBond{
           StereoBondId(0), ir::StereoKind::Axial,
           ir::StereoBondConstraintForm(ir::StereoConstraintFamily<ir::StereoBondTag>::Stereogenicity{kStereogenic})},
       'V', "stereo bond StereoBondId(0) of kind Axial does not satisfy constraint "},
      {"relational leaf", Constraint(RelationalConstraint(R::DativeBondDonor{DativeBondId(0), AtomId(7)})), 'V',
       "relational constraint is not satisfied: "},
      {"relational predicate reads the shared rings",
       Constraint::and_({Leaf(0, RingMembership(1)), Constraint(RelationalConstraint(R::AromaticSystemAllAtoms{
                                                         AromaticSystemId(0), RingMembership(1)}))}),
       'S', ""},
  };
  // A new validator for each row, so no row can depend on what an earlier evaluation left behind.
  for (const Case& c : cases)
    ExpectSeen(Of(ConstraintInvariantsValidator{}.evaluate(M(), c.c)), c.kind, c.prefix, c.name);
}

// A three-ring 0-1-2 whose bond 1-2 has an open order, a nitrogen 3 on atom
// 2 (bond 3) that donates to atom 2, a dative bond from atoms 0 and 1 to the
// nitrogen, and a multicenter bond over 0 and 1 with open electrons.
ir::Molecule OpenParts() {
  ir::MoleculeEditor ed(ir::Molecule{});
  for (int i = 0; i < 3; ++i) ed.add_atom(With(Open(Element::C), 0, 0));
  ed.add_atom(With(Open(Element::N), 0, 0));
  ed.add_bond(AtomId(0), AtomId(1), Bond(1));
  // The open bond lies in the ring here, unlike in the shared fixture. That leaves the ring
  // valence of atom 1 undetermined, while atom 0, between bonds 0 and 2, still sums to 1 + 1 = 2.
  ed.add_bond(AtomId(1), AtomId(2), OpenBond());
  ed.add_bond(AtomId(2), AtomId(0), Bond(1));
  ed.add_bond(AtomId(2), AtomId(3), Bond(1));
  // Donor 3 and acceptor 2 are also the two ends of covalent bond 3, which is what the "parallels"
  // relation needs in order to hold.
  ed.add_dative_bond({AtomId(3)}, AtomId(2), ir::DativeBondForm{Lit(1), {}});
  // Covalent bond 0 joins the two donors, 0 and 1, but neither of them to acceptor 3. It separates
  // "joins a donor to the acceptor" from "touches atoms of the dative bond".
  ed.add_dative_bond({AtomId(0), AtomId(1)}, AtomId(3), ir::DativeBondForm{Lit(1), {}});
  ed.add_multicenter_bond({AtomId(0), AtomId(1)},
                          ir::MulticenterBondForm::new_(ir::ElectronCountsForm::undetermined()));
  return std::move(ed).build();
}

// Covers what the shared fixture cannot: an open bond inside a ring, a dative bond along a
// covalent one, open multicenter electrons, and references to kinds of entity this molecule lacks
// altogether.
TEST(ConstraintEvaluation, OpenParts) {
  const ir::Molecule m = OpenParts();
  const auto parallels = [](std::uint32_t dative, std::uint32_t bond) {
    return Constraint(RelationalConstraint(R::DativeBondParallels{DativeBondId(dative), BondId(bond)}));
  };
  struct Case {
    const char* name;
    Constraint c;
    char kind;
    std::string prefix;
  };
  // Atom 2 has three bonds, but bond 3 to the nitrogen is in no ring, so its ring degree is 2. A
  // missing entity is an error even when the form asserts nothing: the reference is resolved
  // before the form is looked at. Bond 4 is the first missing id after bonds 0 to 3. Literal pair
  // counts on atoms 0 and 3 stay open, since the second dative bond shares its pairs between two
  // donors.
  const std::vector<Case> cases = {
      {"ring valence of two single ring bonds", Leaf(0, AF::RingValence{Lit(2)}), 'S', ""},
      {"ring valence 3", Leaf(0, AF::RingValence{Lit(3)}), 'V',
       "atom AtomId(0) does not satisfy ring constraint RingValence(Lit(3))"},
      {"ring valence over an open ring bond", Leaf(1, AF::RingValence{Lit(2)}), 'U', ""},
      {"ring degree ignores the chain bond", Leaf(2, AF::RingDegree{Lit(2)}), 'S', ""},
      {"multicenter count over open electrons",
       Constraint::MulticenterBond{MulticenterBondId(0), ir::MulticenterBondConstraintFamily::ElectronCount{Lit(2)}},
       'U', ""},
      {"multicenter count asserting nothing",
       Constraint::MulticenterBond{MulticenterBondId(0), ir::MulticenterBondConstraintFamily::ElectronCount{NumForm()}},
       'S', ""},
      {"missing multicenter bond",
       Constraint::MulticenterBond{MulticenterBondId(1), ir::MulticenterBondConstraintFamily::ElectronCount{NumForm()}},
       'E', "constraint references unavailable multicenter bond 1"},
      {"missing aromatic system",
       Constraint::AromaticSystem{AromaticSystemId(0), ir::AromaticSystemConstraintFamily::ElectronCount{NumForm()}},
       'E', "constraint references unavailable aromatic system 0"},
      {"missing bond", Constraint::Bond{BondId(4), BF::Aromatic{ir::BooleanForm::undetermined()}}, 'E',
       "constraint references unavailable bond 4"},
      {"missing noncovalent bond",
       Constraint::NoncovalentBond{NoncovalentBondId(0),
                                   ir::NoncovalentBondConstraintFamily::Intramolecular{ir::BooleanForm::lit(true)}},
       'E', "constraint references unavailable noncovalent bond 0"},
      {"missing stereo bond",
       Constraint::StereoBond{
           StereoBondId(0), ir::StereoKind::CisTrans,
           ir::StereoBondConstraintForm(ir::StereoConstraintFamily<ir::StereoBondTag>::Stereogenicity{kStereogenic})},
       'E', "constraint references unavailable stereo bond 0"},
      {"dative bond along the covalent bond of donor and acceptor", parallels(0, 3), 'S', ""},
      {"dative bond along a ring bond", parallels(0, 0), 'V', "relational constraint is not satisfied: "},
      {"covalent bond between the two donors", parallels(1, 0), 'V', "relational constraint is not satisfied: "},
      {"shared donors: accepted pairs open", Leaf(3, AF::AcceptedPairs{Lit(1)}), 'U', ""},
      {"shared donors: donated pairs open", Leaf(0, AF::DonatedPairs{Lit(0)}), 'U', ""},
  };
  for (const Case& c : cases)
    ExpectSeen(Of(ConstraintInvariantsValidator{}.evaluate(m, c.c)), c.kind, c.prefix, c.name);
}

// Atom 7 exists in the shared fixture but not in this molecule of three atoms, so a reference is
// judged against the molecule passed to evaluate.
TEST(ConstraintEvaluation, UnavailableAtomOfASmallerMolecule) {
  ir::MoleculeEditor ed(ir::Molecule{});
  for (int i = 0; i < 3; ++i) ed.add_atom(Open(Element::C));
  const ir::Molecule small = std::move(ed).build();
  const auto out = ConstraintInvariantsValidator{}.evaluate(small, Leaf(7, Valence(4)));
  // Fatal, because the lines below read the error, which exists just when there is no value.
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "constraint references unavailable atom 7");
  // Compares the structured error as well as the text, so the entity kind and id are pinned apart
  // from the wording.
  EXPECT_EQ(out.error(), (vesk::chemistry::ConstraintInvariantsError{
                             vesk::chemistry::ConstraintInvariantsError::InvalidReference{ir::Entity(AtomId(7))}}));
}

TEST(ConstraintEvaluation, CompleteReading) {
  // An aromatic bond outside any system: open under the partial reading,
  // violated once the structure is read as complete.
  const Constraint c = Constraint::Bond{BondId(3), BF::Aromatic{ir::BooleanForm::lit(true)}};
  ExpectSeen(Of(ConstraintInvariantsValidator{false}.evaluate(M(), c)), 'U', "", "partial");
  ExpectSeen(Of(ConstraintInvariantsValidator{true}.evaluate(M(), c)), 'V',
             "bond BondId(3) does not satisfy incidence constraint ", "complete");
}

TEST(ConstraintEvaluation, ContradictionCarriesACopy) {
  // Both children must be violated for the Or to fail: atoms 0 and 1 each have valence 2, against
  // the 3 and 4 asked for.
  const Constraint orc = Constraint::or_({Leaf(0, Valence(3)), Leaf(1, Valence(4))});
  const auto out = ConstraintInvariantsValidator{}.evaluate(M(), orc);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->is_contradictory());
  // The pointer refers into the contradiction held by out, so out has to stay alive and unchanged
  // while it is used. It is null when the contradiction is of another kind, hence the fatal check
  // before it is read.
  const auto* logical =
      std::get_if<vesk::chemistry::ConstraintInvariantsContradiction::Logical>(&out->contradiction()->error);
  ASSERT_NE(logical, nullptr);
  EXPECT_EQ(logical->constraint, orc);
  EXPECT_EQ(out->contradiction()->message(), "logical constraint is not satisfied: " + vesk::debug(orc));
}

// Builds contradictions and errors by hand and compares their whole text, where the tables above
// compare a prefix. No molecule is involved, so the ids need not exist anywhere.
TEST(ConstraintEvaluation, MessagesInFull) {
  using Contra = vesk::chemistry::ConstraintInvariantsContradiction;
  using Incidence = vesk::chemistry::IncidenceConstraintInvariantsContradiction;
  using Error = vesk::chemistry::ConstraintInvariantsError;
  const ir::StereoAtomConstraintForm stereogenic = Stereogenic(kStereogenic);
  // Taken from debug instead of being spelled out, so this row pins the text around the constraint
  // and not the format of the constraint itself.
  const std::string stereo_form = vesk::debug(stereogenic);
  struct Case {
    Contra contradiction;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{Contra::Incidence{{Incidence::NoncovalentBond{
           NoncovalentBondId(2), ir::NoncovalentBondConstraintFamily::Intramolecular{ir::BooleanForm::lit(true)}}}}},
       "noncovalent bond NoncovalentBondId(2) does not satisfy incidence constraint Intramolecular(Lit(true))"},
      {{Contra::Ring{ir::Entity(AtomId(3)), AF::RingDegree{Lit(2)}}},
       "atom AtomId(3) does not satisfy ring constraint RingDegree(Lit(2))"},
      {{Contra::Molecule{MC::ChargeSum{std::nullopt, Lit(0)}}},
       "molecule constraint is not satisfied: ChargeSum { atoms: None, sum: Lit(0) }"},
      {{Contra::Relational{R::DativeBondDonor{DativeBondId(0), AtomId(7)}}},
       "relational constraint is not satisfied: " + vesk::debug(R(R::DativeBondDonor{DativeBondId(0), AtomId(7)}))},
      {{Contra::StereoAtom{StereoAtomId(1), ir::StereoKind::Octahedral, stereogenic}},
       "stereo atom StereoAtomId(1) of kind Octahedral does not satisfy constraint " + stereo_form},
  };
  for (const Case& c : cases) EXPECT_EQ(c.contradiction.message(), c.text);
  EXPECT_EQ(vesk::debug(Error{Error::InvalidReference{ir::Entity(AromaticSystemId(4))}}),
            "InvalidReference { entity: AromaticSystem(AromaticSystemId(4)) }");
  EXPECT_EQ(vesk::debug(Error{Error::DativeBondRingMembershipUnsupported{DativeBondId(1)}}),
            "DativeBondRingMembershipUnsupported { bond: DativeBondId(1) }");
  // The message prints the bare number with the kind in words, whereas the debug form above prints
  // the typed id.
  EXPECT_EQ(Error{Error::InvalidReference{ir::Entity(StereoBondId(4))}}.message(),
            "constraint references unavailable stereo bond 4");
}

// Runs f on a thread with a small stack, so that a walk that recursed once
// per level would overflow it.
void OnSmallStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Set to 256 KiB, far below what a main thread commonly has. An overflow would kill the process
  // rather than fail an expectation, so a crash in a test using this helper points to recursion
  // over the tree.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  // pthread_create takes a plain void*, so the const is cast away to pass the pointer. The thread
  // casts it back to the same type and just calls the function, without modifying it.
  auto* fp = const_cast<std::function<void()>*>(&f);
  // The lambda captures nothing, so it converts to the function pointer that pthread_create needs;
  // f travels through the void* argument instead. A failed ASSERT returns from this helper, which
  // is why the helper returns void, and skips the join on a thread that was never started.
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  (*static_cast<std::function<void()>*>(p))();
                  return nullptr;
                },
                fp),
            0);
  // Must come before returning: f and the locals it refers to belong to the caller's stack. The
  // join also makes the results written by the thread visible to the caller.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(ConstraintEvaluation, DeepChainsIterate) {
  // One below the allowed depth, so the chains come close to the limit and follow it if it is
  // changed.
  const std::uint32_t depth = ir::max_constraint_depth - 1;
  // Not^(depth) of a satisfied leaf, and an And/Or ladder of the same depth.
  Constraint nots = Leaf(0, Valence(2));
  // Moving the chain into each new Not avoids copying everything built so far at every step.
  for (std::uint32_t i = 0; i < depth; ++i) nots = Constraint::not_(std::move(nots));
  Constraint ladder = Leaf(3, Valence(1));
  for (std::uint32_t i = 0; i < depth; ++i) {
    // Filled with push_back because the elements of an initializer list are const and would be
    // copied, the whole ladder included.
    std::vector<Constraint> children;
    // Picks a sibling that never settles its junction: at even i a satisfied leaf under And, at
    // odd i a violated leaf under Or. The undetermined leaf at the bottom thus decides every
    // level, and the walk has to go all the way down instead of stopping early.
    children.push_back(Leaf(0, Valence(i % 2 == 0 ? 2 : 3)));
    children.push_back(std::move(ladder));
    ladder = (i % 2 == 0) ? Constraint::and_(std::move(children)) : Constraint::or_(std::move(children));
  }
  Seen a, b;
  OnSmallStack([&] {
    // Of runs on the small stack too, so when the chain ends in a violation its message, which
    // prints the whole chain, is also built there.
    a = Of(ConstraintInvariantsValidator{}.evaluate(M(), nots));
    b = Of(ConstraintInvariantsValidator{}.evaluate(M(), ladder));
  });
  // Each Not flips the verdict of the satisfied leaf, so an even number gives 'S' and an odd
  // number 'V'.
  EXPECT_EQ(a.kind, depth % 2 == 0 ? 'S' : 'V');
  EXPECT_EQ(b.kind, 'U');
}

// A recursive reading of the junction rules, for small trees: the verdict
// and the text of the contradiction or error.
Seen Oracle(const Constraint& c) {
  // Non-null for And and Or, which share this branch; is_and then tells them apart.
  if (const auto* children = c.children()) {
    const bool is_and = c.get_if<Constraint::And>() != nullptr;
    bool undetermined = false;
    for (const Constraint& child : *children) {
      const Seen s = Oracle(child);
      // An error ends the junction as soon as it is reached, but a child after the deciding one is
      // never visited. This order of tests, child by child, is what the evaluator's text is
      // compared against.
      if (s.kind == 'E') return s;
      if (is_and && s.kind == 'V') return s;
      if (!is_and && s.kind == 'S') return s;
      // Remembered rather than returned, since a later child can still settle the junction or
      // raise an error.
      undetermined = undetermined || s.kind == 'U';
    }
    if (undetermined) return {'U', ""};
    // For And, no child was violated or open by now, so all are satisfied. An Or gets here with
    // every child violated, or with no children, and the empty Or counts as satisfied.
    if (is_and || children->empty()) return {'S', ""};
    return {'V', "logical constraint is not satisfied: " + vesk::debug(c)};
  }
  if (const auto* n = c.get_if<Constraint::Not>()) {
    const Seen s = Oracle(*n->operand);
    if (s.kind == 'V') return {'S', ""};
    if (s.kind == 'S') return {'V', "logical constraint is not satisfied: " + vesk::debug(c)};
    // An error or an undetermined verdict passes through Not unchanged, its text included.
    return s;
  }
  // Leaves are answered by the evaluator itself, so the comparison tests how verdicts combine and
  // not whether the leaf verdicts are right.
  return Of(ConstraintInvariantsValidator{}.evaluate(M(), c));
}

TEST(ConstraintEvaluation, RandomTreesFollowTheJunctionRules) {
  // The fixed seed gives the same trees on every run, so a failure can be repeated.
  std::mt19937 rng(40);
  // In order: satisfied, violated, undetermined, violated with a different message, and an error
  // on the missing atom 20. The two violated leaves make it visible in the text which child an And
  // reported.
  const std::vector<Constraint> leaves = {Leaf(0, Valence(2)), Leaf(0, Valence(3)), Leaf(3, Valence(1)),
                                          Leaf(1, Valence(4)), Leaf(20, Valence(1))};
  // Builds a random tree of at most `depth` levels.
  std::function<Constraint(int)> tree = [&](int depth) -> Constraint {
    // At depth 0 the remainder is 0, which forces a leaf and ends the recursion. Higher up, the
    // picks are 0 leaf, 1 And, 2 Or and 3 Not.
    const int pick = static_cast<int>(rng() % (depth == 0 ? 1 : 4));
    if (pick == 0) return leaves[rng() % leaves.size()];
    if (pick == 3) return Constraint::not_(tree(depth - 1));
    std::vector<Constraint> children;
    // From 0 to 3 children, so empty junctions and junctions with one child turn up as well.
    const std::size_t n = rng() % 4;
    for (std::size_t i = 0; i < n; ++i) children.push_back(tree(depth - 1));
    return pick == 1 ? Constraint::and_(std::move(children)) : Constraint::or_(std::move(children));
  };
  for (int i = 0; i < 2000; ++i) {
    const Constraint c = tree(5);
    const Seen want = Oracle(c);
    const Seen got = Of(ConstraintInvariantsValidator{}.evaluate(M(), c));
    // Fatal, so the run stops at the first tree that differs and prints it, rather than reporting
    // up to 2000 of them.
    ASSERT_EQ(got.kind, want.kind) << vesk::debug(c);
    // The full text is compared, so the evaluator must also agree on which leaf or junction is
    // named, not just on the verdict.
    ASSERT_EQ(got.text, want.text) << vesk::debug(c);
  }
}

}  // namespace
