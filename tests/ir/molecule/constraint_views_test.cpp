/*
 * Checks the views that answer constraint questions about a single atom, bond or electron system.
 * Each test fills a MoleculeEntries, turns it into a Molecule and points a view at one id. Answers
 * have two sources, kept apart: what follows from the structure (derived) and what the stored
 * constraints state (asserted). The plain readings may give nothing; the complete ones turn a
 * conclusive absence into a definite value such as zero or false. Ring keys on atoms and bonds
 * additionally need a ring set, attached with with_rings before the query.
 */
#include "vesk/ir/molecule/constraint_views.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "molecule_test_util.hpp"
#include "vesk/ir/molecule/ring_set.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::AtomConstraintFamily;
using vesk::ir::AtomConstraintForm;
using vesk::ir::AtomConstraintKey;
using vesk::ir::AtomConstraintsView;
using vesk::ir::BondConstraintFamily;
using vesk::ir::BondConstraintKey;
using vesk::ir::BondConstraintsView;
using vesk::ir::BooleanForm;
using vesk::ir::DativeBondConstraintFamily;
using vesk::ir::DativeBondConstraintKey;
using vesk::ir::DativeBondConstraintsView;
using vesk::ir::MulticenterValenceForm;
using vesk::ir::NoncovalentBondConstraintsView;
using vesk::ir::NumForm;
using vesk::ir::RingSet;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
using vesk::ir::TetrahedralStereoForm;
using AK = AtomConstraintFamily::Kind;

// The parameter type converts a single family value to AtomConstraintForm, so both sides of a
// comparison are the same optional type.
std::optional<AtomConstraintForm> Some(AtomConstraintForm f) { return f; }

// A chain 0-1-2 of carbons; atom 3 apart.
MoleculeEntries Chain() {
  MoleculeEntries e;
  e.atoms.assign(4, GroundCarbon());
  e.bonds = {BondEntry{AtomId(0), AtomId(1), SingleBond()}, BondEntry{AtomId(1), AtomId(2), SingleBond()}};
  return e;
}

TEST(ConstraintViews, DativePairsInBothReadings) {
  const Molecule m = Molecule::from_entries(Chain());
  const AtomConstraintsView v(m, AtomId(1));
  // No dative bond touches atom 1, so the partial reading says nothing, while the complete one
  // below concludes 0.
  EXPECT_EQ(v.derived(AK::DonatedPairs), std::nullopt);
  EXPECT_EQ(v.derived_complete(AK::DonatedPairs), Some(AtomConstraintFamily::DonatedPairs{Lit(0)}));
  EXPECT_EQ(v.asserted_complete(AK::DonatedPairs), Some(AtomConstraintFamily::DonatedPairs{Lit(0)}));
  EXPECT_EQ(v.asserted_complete(AK::AcceptedPairs), Some(AtomConstraintFamily::AcceptedPairs{Lit(0)}));
  // The asserted reading gives a pointer, null here because the chain stores no such constraint.
  EXPECT_EQ(v.asserted(AK::DonatedPairs), nullptr);
  // Valence has no default to fall back on: unlike the dative pairs, an unstated valence stays
  // absent even in the complete reading.
  EXPECT_EQ(v.asserted_complete(AK::Valence), std::nullopt);

  MoleculeEntries e = Chain();
  e.dative_bonds = {DativeBondEntry{Ids({3}), AtomId(1), vesk::ir::DativeBondForm{Lit(1), {}}}};
  const Molecule d = Molecule::from_entries(std::move(e));
  // Atom 3 is the sole donor, so the pair is credited to it.
  EXPECT_EQ(AtomConstraintsView(d, AtomId(3)).derived(AK::DonatedPairs),
            Some(AtomConstraintFamily::DonatedPairs{Lit(1)}));
  EXPECT_EQ(AtomConstraintsView(d, AtomId(1)).derived(AK::AcceptedPairs),
            Some(AtomConstraintFamily::AcceptedPairs{Lit(1)}));
  // The acceptor has a dative bond, so the partial reading gives its donated pairs: 0.
  EXPECT_EQ(AtomConstraintsView(d, AtomId(1)).derived(AK::DonatedPairs),
            Some(AtomConstraintFamily::DonatedPairs{Lit(0)}));
}

TEST(ConstraintViews, AromaticAndMulticenterValence) {
  MoleculeEntries e = Chain();
  // Bond 1-2 is stated to be aromatic although the molecule has no aromatic system. This lets the
  // derived and asserted readings give different answers.
  e.bonds[1].attributes.constraints = vesk::ir::BondConstraintsForm(BAro(B(true)));
  e.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1, 3}), MulticenterBondForm::new_(E({1, 0, 1}))}};
  const Molecule m = Molecule::from_entries(std::move(e));
  const AtomConstraintsView outside(m, AtomId(0));
  // Atom 0 lies in no aromatic system, and its one bond, 0-1, asserts nothing. Both complete
  // readings may therefore conclude that it is not aromatic.
  EXPECT_EQ(outside.derived(AK::AromaticValence), std::nullopt);
  EXPECT_EQ(outside.derived_complete(AK::AromaticValence), Some(AromVal(NotAromatic())));
  EXPECT_EQ(outside.asserted_complete(AK::AromaticValence), Some(AromVal(NotAromatic())));
  // A bond at atom 1 asserts aromatic true: Aromatic of an undetermined count.
  EXPECT_EQ(AtomConstraintsView(m, AtomId(1)).asserted_complete(AK::AromaticValence),
            Some(AromVal(Aromatic(NumForm()))));
  // Atom 3 stands third in {0, 1, 3}, so it takes the third electron count, 1.
  EXPECT_EQ(AtomConstraintsView(m, AtomId(3)).derived(AK::MulticenterValence),
            Some(AtomConstraintFamily::MulticenterValence{MulticenterValenceForm::present(Lit(1))}));
  // Atom 2 is outside the multicenter bond; the partial reading is empty and the complete ones
  // report absent.
  EXPECT_EQ(AtomConstraintsView(m, AtomId(2)).derived(AK::MulticenterValence), std::nullopt);
  EXPECT_EQ(AtomConstraintsView(m, AtomId(2)).derived_complete(AK::MulticenterValence),
            Some(AtomConstraintFamily::MulticenterValence{MulticenterValenceForm::absent()}));
  EXPECT_EQ(AtomConstraintsView(m, AtomId(2)).asserted_complete(AK::MulticenterValence),
            Some(AtomConstraintFamily::MulticenterValence{MulticenterValenceForm::absent()}));

  MoleculeEntries a = Chain();
  a.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm::new_(EU())}};
  const Molecule open = Molecule::from_entries(std::move(a));
  // Membership settles that the atom is aromatic even though the electrons are open, so the answer
  // is Aromatic with an undetermined count instead of nothing.
  EXPECT_EQ(AtomConstraintsView(open, AtomId(1)).derived(AK::AromaticValence), Some(AromVal(Aromatic(NumForm()))));
  // Both ends of bond 0, atoms 0 and 1, belong to the system.
  EXPECT_EQ(BondConstraintsView(open, BondId(0)).derived(BondConstraintFamily::Kind::Aromatic),
            std::optional<vesk::ir::BondConstraintForm>(BAro(B(true))));
  EXPECT_EQ(BondConstraintsView(m, BondId(0)).derived(BondConstraintFamily::Kind::Aromatic), std::nullopt);
  EXPECT_EQ(BondConstraintsView(m, BondId(0)).derived_complete(BondConstraintFamily::Kind::Aromatic),
            std::optional<vesk::ir::BondConstraintForm>(BAro(B(false))));
  // This reads the stored constraint: true for bond 1 without any aromatic system. Bond 0, where
  // nothing is stored, gives undetermined and not false.
  EXPECT_EQ(BondConstraintsView(m, BondId(1)).aromatic(), B(true));
  EXPECT_EQ(BondConstraintsView(m, BondId(0)).aromatic(), BooleanForm::undetermined());
}

TEST(ConstraintViews, TetrahedralFlag) {
  struct Case {
    const char* name;
    StereoConfigurationForm configuration;
    TetrahedralStereoForm flag;
  };
  // A tetrahedral configuration passes its coset on, so lit(1) becomes configuration(1). A known
  // configuration of another kind is definitely not tetrahedral stereo, whereas an unknown one
  // leaves the flag open.
  const Case cases[] = {
      {"tetrahedral", StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(1)),
       TetrahedralStereoForm::configuration(1)},
      {"square planar", StereoConfigurationForm::kinded(StereoKind::SquarePlanar, StereoCoset::lit(0)),
       TetrahedralStereoForm::not_stereo()},
      {"undetermined", StereoConfigurationForm(), TetrahedralStereoForm::undetermined()},
  };
  for (const auto& c : cases) {
    MoleculeEntries e = Chain();
    // The extra bond 1-3 and one implicit hydrogen give atom 1 the four ligands its frame lists:
    // 0, 2, 3 and the hydrogen.
    e.bonds.push_back(BondEntry{AtomId(1), AtomId(3), SingleBond()});
    e.atoms[1].implicit_hydrogens = Lit(1);
    std::vector<StereoLigand> frame = Frame({0, 2, 3});
    // An implicit hydrogen has no atom id of its own, so the ligand carries the id of atom 1,
    // which bears it, and the kind tells the two apart.
    frame.push_back(StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen});
    StereoAtomForm f;
    f.configuration = c.configuration;
    e.stereo_atoms = {StereoAtomEntry{AtomId(1), frame, f}};
    const Molecule m = Molecule::from_entries(std::move(e));
    // The frame is the same in all three cases, so the flag depends on the configuration alone.
    EXPECT_EQ(AtomConstraintsView(m, AtomId(1)).derived(AK::TetrahedralStereo), Some(Tetra(c.flag))) << c.name;
    // A ligand atom carries no stereo atom of its own.
    EXPECT_EQ(AtomConstraintsView(m, AtomId(0)).derived(AK::TetrahedralStereo), std::nullopt) << c.name;
    // Having no stereo atom is conclusive in the complete reading, hence not_stereo instead of
    // nothing.
    EXPECT_EQ(AtomConstraintsView(m, AtomId(0)).derived_complete(AK::TetrahedralStereo),
              Some(Tetra(TetrahedralStereoForm::not_stereo())))
        << c.name;
  }
}

// Five-ring 0-1-2-3-4 and six-ring 0-4-5-6-7-8 sharing bond 0-4.
Molecule FusedFiveSix() {
  MoleculeEntries e;
  e.atoms.assign(9, GroundCarbon());
  // Bond ids follow this list, so the shared bond {4, 0} is bond 4, which the ring test relies on.
  // Spelling out the type of the first pair lets the loop deduce the type of the others.
  for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 0}})
    e.bonds.push_back(BondEntry{AtomId(a), AtomId(b), SingleBond()});
  return Molecule::from_entries(std::move(e));
}

TEST(ConstraintViews, RingKeysNeedTheRingContext) {
  const Molecule m = FusedFiveSix();
  // The rings must come from the graph of the same molecule, since the views look up its atoms and
  // bonds in them.
  const RingSet rings = RingSet::enumerate(m.graph(), 22, true);
  const auto v = AtomConstraintsView(m, AtomId(0)).with_rings(rings);
  // Atom 0 lies in one ring of size 6; over all sizes the five-ring is added, which gives 2 in the
  // next check.
  EXPECT_EQ(v.derived(AtomConstraintKey::ring(vesk::ir::RingScope::size(6))), Some(RingSize(6, Lit(1))));
  EXPECT_EQ(v.derived(AtomConstraintKey::ring(vesk::ir::RingScope::all())), Some(RingAll(Lit(2))));
  // Bonds 0-1, 4-0 and 8-0 all lie in rings, so the ring degree is 3.
  EXPECT_EQ(v.derived(AK::RingDegree), Some(AtomConstraintFamily::RingDegree{Lit(3)}));
  // Bond 4 is the shared one and so counts both rings.
  EXPECT_EQ(
      BondConstraintsView(m, BondId(4)).with_rings(rings).derived(BondConstraintKey::ring(vesk::ir::RingScope::all())),
      std::optional<vesk::ir::BondConstraintForm>(BRingAll(Lit(2))));
  const char* message = "ring constraint key requires ring context (with_rings)";
  // A missing ring set stops the program instead of returning an empty answer, so it cannot be
  // mistaken for an atom without rings.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)AtomConstraintsView(m, AtomId(0)).derived(AK::RingValence); }),
            message);
  EXPECT_EQ(vesk_test::stop_message([&] {
              (void)BondConstraintsView(m, BondId(0)).derived(BondConstraintKey::ring(vesk::ir::RingScope::all()));
            }),
            message);
  // Without ring keys the context is never read.
  EXPECT_TRUE(AtomConstraintsView(m, AtomId(0)).satisfies(Atoms({Degree(Lit(3))})));
  // The id is checked when the view is built, before any query.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)AtomConstraintsView(m, AtomId(9)); }),
            "atom id must refer to an atom in this molecule");
}

TEST(ConstraintViews, DativeAromaticFlag) {
  MoleculeEntries e;
  e.atoms.assign(5, GroundCarbon());
  e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2, 4}), AromaticSystemForm::new_(EU())}};
  // All three bonds share acceptor 1, which is in the system. They differ in their donors: 0
  // inside it, the pair 2 and 4 both inside it, and 3 outside.
  e.dative_bonds = {DativeBondEntry{Ids({0}), AtomId(1), vesk::ir::DativeBondForm{Lit(1), {}}},
                    DativeBondEntry{Ids({2, 4}), AtomId(1), vesk::ir::DativeBondForm{Lit(1), {}}},
                    DativeBondEntry{Ids({3}), AtomId(1), vesk::ir::DativeBondForm{Lit(1), {}}}};
  const Molecule m = Molecule::from_entries(std::move(e));
  using Form = std::optional<vesk::ir::DativeBondConstraintForm>;
  const DativeBondConstraintKey aro = DativeBondConstraintFamily::Kind::Aromatic;
  EXPECT_EQ(DativeBondConstraintsView(m, DativeBondId(0)).derived(aro), Form(DAro(B(true))));
  // With two donors the flag is not defined, even though each of them is in the system. The
  // complete reading gives nothing as well, not false.
  EXPECT_EQ(DativeBondConstraintsView(m, DativeBondId(1)).derived(aro), std::nullopt);
  EXPECT_EQ(DativeBondConstraintsView(m, DativeBondId(1)).derived_complete(aro), std::nullopt);
  EXPECT_EQ(DativeBondConstraintsView(m, DativeBondId(2)).derived(aro), std::nullopt);
  // A sole donor outside the system is conclusive, so the complete reading turns the empty answer
  // into false.
  EXPECT_EQ(DativeBondConstraintsView(m, DativeBondId(2)).derived_complete(aro), Form(DAro(B(false))));
  // A ring key on a dative bond gives an empty answer here and does not stop for want of a ring
  // set, unlike the atom and bond views.
  EXPECT_EQ(DativeBondConstraintsView(m, DativeBondId(0))
                .derived_complete(DativeBondConstraintKey::ring(vesk::ir::RingScope::all())),
            std::nullopt);
}

TEST(ConstraintViews, ElectronCountsAndIntramolecularFlag) {
  MoleculeEntries e = Chain();
  e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm::new_(E({1, 2, 1}))}};
  e.multicenter_bonds = {MulticenterBondEntry{Ids({0, 3}), MulticenterBondForm::new_(EU())}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(2), {}},
                         NoncovalentBondEntry{AtomId(0), AtomId(3), {}}};
  const Molecule m = Molecule::from_entries(std::move(e));
  // The total is the sum over the members: 1 + 2 + 1 = 4.
  EXPECT_EQ(vesk::ir::AromaticSystemConstraintsView(m, AromaticSystemId(0)).derived_complete(), Lit(4));
  // Open electrons leave the total undetermined, even in the complete reading.
  EXPECT_EQ(vesk::ir::MulticenterBondConstraintsView(m, MulticenterBondId(0)).derived_complete(), NumForm());
  // Joined through bonds 0-1-2; atom 3 is in another component.
  EXPECT_EQ(NoncovalentBondConstraintsView(m, NoncovalentBondId(0)).derived_complete(), B(true));
  EXPECT_EQ(NoncovalentBondConstraintsView(m, NoncovalentBondId(1)).derived_complete(), B(false));
  // The molecule has no stereo entries, so even id 0 is out of range.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)vesk::ir::StereoAtomConstraintsView(m, StereoAtomId(0)); }),
            "stereo atom id must refer to a stereo atom in this molecule");
  EXPECT_EQ(vesk_test::stop_message([&] { (void)vesk::ir::StereoBondConstraintsView(m, StereoBondId(0)); }),
            "stereo bond id must refer to a stereo bond in this molecule");
}

TEST(ConstraintViews, Satisfies) {
  // Atom 1 of the chain: valence 2.
  const Molecule m = Molecule::from_entries(Chain());
  MoleculeEntries open_entries = Chain();
  // Opening the orders makes the valence of atom 1 undetermined; the bonds themselves remain.
  for (auto& b : open_entries.bonds) b.attributes.order = NumForm();
  const Molecule open = Molecule::from_entries(std::move(open_entries));
  MoleculeEntries stored_entries = Chain();
  // Two implicit hydrogens and no hydrogen neighbours derive a total of 2, while the constraint
  // stored next says 1. The conflict is deliberate.
  stored_entries.atoms[1].implicit_hydrogens = Lit(2);
  stored_entries.atoms[1].constraints = Atoms({TotalHydrogens(Lit(1))});
  const Molecule stored = Molecule::from_entries(std::move(stored_entries));
  struct Case {
    const char* name;
    // Points at one of the molecules above, which outlive the table.
    const Molecule* molecule;
    vesk::ir::AtomConstraintsForm pattern;
    bool satisfied;
  };
  // An entry holds when the known value refines the pattern. An undetermined valence therefore
  // meets an undetermined pattern but not Lit(2). If the stored and derived values conflict, even
  // an open pattern fails. Entries are combined with and: valence 2 holds, but the degree is 2 and
  // not 1, so that row is false.
  const Case cases[] = {
      {"empty pattern", &m, Atoms({}), true},
      {"literal valence met", &m, Atoms({Valence(Lit(2))}), true},
      {"literal valence missed", &m, Atoms({Valence(Lit(3))}), false},
      {"open orders do not refine a literal", &open, Atoms({Valence(Lit(2))}), false},
      {"undetermined pattern", &open, Atoms({Valence(NumForm())}), true},
      {"stored and derived disagree", &stored, Atoms({TotalHydrogens(Lit(1))}), false},
      {"stored and derived disagree, open pattern", &stored, Atoms({TotalHydrogens(NumForm())}), false},
      {"second entry fails", &m, Atoms({Valence(Lit(2)), Degree(Lit(1))}), false},
      {"not aromatic", &m, Atoms({AromVal(NotAromatic())}), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AtomConstraintsView(*c.molecule, AtomId(1)).satisfies(c.pattern), c.satisfied) << c.name;
  // Nothing marks bond 0 as aromatic and no system contains it, so it counts as not aromatic:
  // false is met, true is missed and an open pattern accepts it.
  EXPECT_TRUE(BondConstraintsView(m, BondId(0)).satisfies(vesk::ir::BondConstraintsForm(BAro(B(false)))));
  EXPECT_FALSE(BondConstraintsView(m, BondId(0)).satisfies(vesk::ir::BondConstraintsForm(BAro(B(true)))));
  EXPECT_TRUE(BondConstraintsView(m, BondId(0)).satisfies(vesk::ir::BondConstraintsForm(BAro(BooleanForm()))));
}

}  // namespace
