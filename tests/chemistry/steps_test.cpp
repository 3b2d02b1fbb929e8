// The resolver steps that plan edit batches: placement, the stereo step over
// stereo perception, bond / multicenter-bond / aromatic-system completion and
// discharge. Each plans against a molecule lifted from SMILES (or built
// directly) and the batch is applied through the editor to check its effect.

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "chemistry_test_util.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/constraints/discharge.hpp"
#include "vesk/chemistry/constraints/placement.hpp"
#include "vesk/chemistry/stereo/stereo.hpp"
#include "vesk/chemistry/valence/bond_electrons.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using namespace vesk::chemistry;
using namespace chemistry_test;
using vesk::BondId;
using vesk::StereoAtomId;
using LK = vesk::graph::StereoLigandKind;

// Text must both parse and lift. The gtest ASSERT macros need a void function, so the checks here
// only record a failure and execution carries on to dereference the result.
ir::Molecule lift(std::string_view text) {
  auto t = vesk::smiles::Smiles::parse_bytes_with(text, {});
  EXPECT_TRUE(t.has_value()) << text;
  auto m = vesk::smiles::try_into_ir(*t);
  EXPECT_TRUE(m.has_value()) << text;
  return std::move(*m);
}

// Takes the batch by value, so a caller can move a plan in or pass a copy and go on inspecting the
// original. If the editor refuses the batch, the failure is recorded and the input molecule comes
// back unchanged, so later checks in the same test then see the unedited state.
ir::Molecule applied(const ir::Molecule& m, ir::Edits e) {
  auto r = ir::apply(m, std::move(e));
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : m;
}

// The constitution of an atom settled: hydrogens and lone pairs literal.
ir::Molecule settle(const ir::Molecule& m, std::uint32_t atom, std::int64_t h, std::int64_t lp) {
  // The update is built against the atom's current form. Fields left unset in an update produce no
  // edit, so the element, charge and constraints of the atom stay as they were.
  ir::Edits e;
  ir::AtomUpdate u;
  u.implicit_hydrogens = Lit(h);
  u.lone_pairs = Lit(lp);
  e.update_atom(ir::AtomHandle::id(AtomId(atom)), m.atom_forms()[atom], u);
  return applied(m, std::move(e));
}

// ---------------------------------------------------------------------------
// Completion

struct BondCase {
  // The bond form is the input; charge, count and multiplicity are the values expected after
  // completion, and the flag says whether completing the form takes any edit at all.
  const char* name;
  ir::BondForm bond;
  ir::NumForm charge, count, multiplicity;
  bool edits;
};

TEST(Completion, BondsCompleteChargeAndSpin) {
  // Order is fixed at 1 so that a change to it would show up below. Passing {} for an argument
  // leaves that value open.
  const auto bond = [](NumForm charge, NumForm count, NumForm mult) {
    return ir::BondForm{Lit(1), std::move(charge), ir::UnpairedElectronsForm{std::move(count), std::move(mult)}, {}};
  };
  // The two spin values determine each other: multiplicity is the unpaired count plus one. A known
  // count of 2 gives 3, a known multiplicity of 3 gives 2, and with both open the result is 0 and
  // 1. A known charge of -1 is kept, since only open values are filled in.
  const BondCase cases[] = {
      {"all open", bond({}, {}, {}), Lit(0), Lit(0), Lit(1), true},
      {"count 2", bond(Lit(0), Lit(2), {}), Lit(0), Lit(2), Lit(3), true},
      {"multiplicity 3", bond(Lit(0), {}, Lit(3)), Lit(0), Lit(2), Lit(3), true},
      {"charge kept", bond(Lit(-1), Lit(0), Lit(1)), Lit(-1), Lit(0), Lit(1), false},
      {"complete", bond(Lit(0), Lit(0), Lit(1)), Lit(0), Lit(0), Lit(1), false},
  };
  for (const BondCase& c : cases) {
    ir::MoleculeEntries e;
    // The atoms are left open on purpose of isolation: bond completion has to work from the bond
    // form alone, with nothing read from settled atoms.
    e.atoms = {Open(Element::C), Open(Element::C)};
    e.bonds.push_back(ir::BondEntry{AtomId(0), AtomId(1), c.bond});
    const ir::Molecule m = ir::Molecule::from_entries(std::move(e));
    ir::Edits plan = BondsResolver::plan(m);
    // A form that is already fully known must give an empty batch, not a batch that rewrites the
    // same values.
    EXPECT_EQ(plan.size() != 0, c.edits) << c.name;
    // The same edits, in the same order, as the general update builder gives
    // for the completed form.
    ir::BondUpdate u;
    // A charge that is already known is left out of the update; setting it here would describe a
    // change the plan must not contain.
    if (ir::is_undetermined(c.bond.charge)) u.charge = Lit(0);
    // Only the difference between the current and the completed spin state enters the update. For
    // the last two cases that difference is nothing, so the general batch must come out empty like
    // the plan.
    u.unpaired_electrons =
        ir::difference_to(c.bond.unpaired_electrons, ir::UnpairedElectronsForm{c.count, c.multiplicity});
    ir::Edits general;
    general.update_bond(ir::BondHandle::id(BondId(0)), m.bond_forms()[0], u);
    // Comparing whole batches pins the order of the edits and their contents, which the checks on
    // the finished molecule further down could not tell apart.
    EXPECT_EQ(plan, general) << c.name;
    // The plan is moved away here, so every check on it has to come before this point.
    const ir::Molecule done = applied(m, std::move(plan));
    const ir::BondForm& b = done.bond_forms()[0];
    EXPECT_EQ(b.charge, c.charge) << c.name;
    EXPECT_EQ(b.unpaired_electrons.count, c.count) << c.name;
    EXPECT_EQ(b.unpaired_electrons.multiplicity, c.multiplicity) << c.name;
    EXPECT_EQ(b.order, Lit(1)) << c.name;
    // Planning on the completed molecule must find nothing open, so running the step a second time
    // cannot change it.
    EXPECT_EQ(BondsResolver::plan(done).size(), 0u) << c.name << ": completion is idempotent";
  }
}

TEST(Completion, AromaticSystemsAreCompleted) {
  // The ring is written with alternating single and double bonds, and the lift gives it no
  // aromatic system. The one added below is therefore the only one and gets id 0.
  const ir::Molecule ring = lift("C1=CC=CC=C1");
  ir::Edits add;
  std::vector<ir::AtomHandle> members;
  for (std::uint32_t i = 0; i < 6; ++i) members.push_back(ir::AtomHandle::id(AtomId(i)));
  // Only the electrons are given, one for each of the six members; charge and unpaired electrons
  // stay open and are what the plan has to supply.
  add.add_aromatic_system(members, ir::AromaticSystemForm::from_electrons({1, 1, 1, 1, 1, 1}));
  const ir::Molecule m = applied(ring, std::move(add));
  ASSERT_EQ(m.aromatic_system_count(), 1u);

  // The multicenter-bond resolver also completes aromatic systems, which is why no separate
  // resolver appears here.
  auto plan = MulticenterBondsResolver::plan(m);
  ASSERT_TRUE(plan.is_determined());
  EXPECT_EQ(plan.result()->size(), 2u);  // charge, unpaired electrons
  const ir::Molecule done = applied(m, *plan.result());
  const ir::AromaticSystemForm& f = *done.aromatic_system(vesk::AromaticSystemId(0)).form;
  // With nothing known about charge or spin, completion settles on neutral and closed shell:
  // charge 0, no unpaired electrons, multiplicity 1.
  EXPECT_EQ(f.charge, Lit(0));
  EXPECT_EQ(f.unpaired_electrons, (ir::UnpairedElectronsForm{Lit(0), Lit(1)}));
  // The electron counts were known from the start and must come through untouched.
  EXPECT_EQ(f.electrons, ir::ElectronCountsForm::lit({1, 1, 1, 1, 1, 1}));

  auto again = MulticenterBondsResolver::plan(done);
  ASSERT_TRUE(again.is_determined());
  EXPECT_EQ(again.result()->size(), 0u) << "a complete system gives no edit";
}

TEST(Completion, AromaticSystemsFollowTheMulticenterBondsInIdOrder) {
  // Two rings, each an aromatic system, and a multicenter bond over three
  // atoms of the first: the multicenter update comes first, then system 0,
  // then system 1 (whose known count of 2 becomes a triplet).
  const ir::Molecule rings = lift("C1=CC=CC=C1.C1=CC=CC=C1");
  ir::Edits add;
  // The dot in the SMILES separates two components and atoms are numbered in reading order, so the
  // first ring holds atoms 0 to 5 and the second 6 to 11.
  for (std::uint32_t first : {0u, 6u}) {
    std::vector<ir::AtomHandle> members;
    for (std::uint32_t i = first; i < first + 6; ++i) members.push_back(ir::AtomHandle::id(AtomId(i)));
    ir::AromaticSystemForm f = ir::AromaticSystemForm::from_electrons({1, 1, 1, 1, 1, 1});
    // Only the count is fixed on the second ring. Its multiplicity stays open, so completion must
    // derive 2 + 1 = 3 instead of falling back to the closed-shell default.
    if (first == 6) f.unpaired_electrons.count = Lit(2);
    add.add_aromatic_system(members, std::move(f));
  }
  // The multicenter bond is added to the batch last but expected first in the plan, so the
  // expected order cannot come from the order of insertion.
  add.add_multicenter_bond(
      {ir::AtomHandle::id(AtomId(0)), ir::AtomHandle::id(AtomId(1)), ir::AtomHandle::id(AtomId(2))},
      ir::MulticenterBondForm::from_electrons({1, 1, 0}));
  const ir::Molecule m = applied(rings, std::move(add));
  ASSERT_EQ(m.aromatic_system_count(), 2u);
  ASSERT_EQ(m.multicenter_bond_count(), 1u);

  auto plan = MulticenterBondsResolver::plan(m);
  ASSERT_TRUE(plan.is_determined());
  const ir::Edits& e = *plan.result();
  ASSERT_EQ(e.size(), 6u);  // charge and unpaired electrons of each of the three
  // Ids are counted separately for each kind of entity, so multicenter bond 0 and aromatic system
  // 0 share a number. Recording the kind next to the id keeps them apart.
  std::vector<std::pair<ir::Edit::Kind, std::uint64_t>> order;
  for (std::size_t i = 0; i < e.size(); ++i) {
    // An edit of any other kind is skipped, which leaves the recorded list shorter than the
    // expected one and fails the comparison.
    if (const auto* mc = std::get_if<ir::Edit::ModifyMulticenterBondField>(&e[i].edit))
      order.emplace_back(e[i].kind(), mc->id.number());
    else if (const auto* as = std::get_if<ir::Edit::ModifyAromaticSystemField>(&e[i].edit))
      order.emplace_back(e[i].kind(), as->id.number());
  }
  using K = ir::Edit::Kind;
  // Each entity contributes two adjacent entries, one for its charge and one for its unpaired
  // electrons. Which of the two comes first is not checked here.
  const std::vector<std::pair<K, std::uint64_t>> expected = {
      {K::ModifyMulticenterBondField, 0}, {K::ModifyMulticenterBondField, 0}, {K::ModifyAromaticSystemField, 0},
      {K::ModifyAromaticSystemField, 0},  {K::ModifyAromaticSystemField, 1},  {K::ModifyAromaticSystemField, 1}};
  EXPECT_EQ(order, expected);

  const ir::Molecule done = applied(m, e);
  const ir::AromaticSystemForm& second = *done.aromatic_system(vesk::AromaticSystemId(1)).form;
  EXPECT_EQ(second.charge, Lit(0));
  // The count of 2 given above is kept and only the multiplicity is filled in, unlike the
  // multicenter bond below, where both were open and become 0 and 1.
  EXPECT_EQ(second.unpaired_electrons, (ir::UnpairedElectronsForm{Lit(2), Lit(3)}));
  const ir::MulticenterBondForm& mc = *done.multicenter_bond(vesk::MulticenterBondId(0)).form;
  EXPECT_EQ(mc.charge, Lit(0));
  EXPECT_EQ(mc.unpaired_electrons, (ir::UnpairedElectronsForm{Lit(0), Lit(1)}));
}

TEST(Completion, UndecidedMulticenterValenceIsUnderdetermined) {
  // The atom's multicenter bond has open electron counts: its valence cannot
  // be read yet, and nothing is planned.
  const ir::Molecule chain = lift("CCC");
  // Despite its name this is still the form as lifted; the assertion is added by the update below,
  // which needs the current form to work from.
  AtomForm asserted = chain.atom_forms()[1];
  ir::Edits e;
  ir::AtomUpdate u;
  // The middle atom claims a multicenter valence of 1. To check that claim the resolver needs the
  // electron counts of the bond at this atom.
  u.constraints.set(ir::AtomConstraintFamily::MulticenterValence{ir::MulticenterValenceForm::present(Lit(1))});
  e.update_atom(ir::AtomHandle::id(AtomId(1)), asserted, u);
  ir::MulticenterBondForm open = ir::MulticenterBondForm::from_electrons({1, 1, 1});
  // Replacing the counts with a default form opens them again, while the bond still joins the same
  // three atoms.
  open.electrons = ir::ElectronCountsForm{};
  e.add_multicenter_bond({ir::AtomHandle::id(AtomId(0)), ir::AtomHandle::id(AtomId(1)), ir::AtomHandle::id(AtomId(2))},
                         std::move(open));
  const ir::Molecule m = applied(chain, std::move(e));
  auto plan = MulticenterBondsResolver::plan(m);
  ASSERT_TRUE(plan.is_underdetermined());
  // An underdetermined outcome still carries a batch that can be read, here an empty one: charge
  // and spin of the bond are not completed either while the valence is undecided.
  EXPECT_EQ(plan.result()->size(), 0u);
}

TEST(Completion, MulticenterValenceIsCheckedFirst) {
  // Asserting a multicenter valence with no multicenter bond at the atom: the
  // complete reading says NotMulticenter.
  AtomForm a = Open(Element::C);
  // The molecule is this one atom, so no multicenter bond can supply the claimed valence of 2.
  // Unlike the open counts in the test before, this is a definite mismatch and gives a
  // contradiction.
  a.constraints.set(ir::AtomConstraintFamily::MulticenterValence{ir::MulticenterValenceForm::present(Lit(2))});
  const ir::Molecule m = Mol({a});
  auto plan = MulticenterBondsResolver::plan(m);
  ASSERT_TRUE(plan.is_contradictory());
  // Searching backwards from position 0 and expecting 0 is a test for a prefix. The rest of the
  // message is left free and only printed on failure.
  EXPECT_EQ(plan.contradiction()->message().rfind("atom AtomId(0) does not satisfy incidence constraint", 0), 0u)
      << plan.contradiction()->message();

  // The same lone atom without the assertion gives a determined plan, so the contradiction above
  // comes from the constraint and not from the missing bond.
  EXPECT_TRUE(MulticenterBondsResolver::plan(Mol({Open(Element::C)})).is_determined());
}

// ---------------------------------------------------------------------------
// Stereo perception and the stereo step

const ir::StereoCoset& tetrahedral_coset(const ir::Molecule& m, std::uint32_t atom) {
  // The atom must carry a tetrahedral constraint that holds a coset, since both pointers are
  // dereferenced without a check. The result refers into the molecule, which has to outlive it.
  return *m.atom_forms()[atom].constraints.tetrahedral_stereo()->coset();
}

TEST(StereoPerception, DerivesTheFrameOfALiftedCentre) {
  // Atoms are numbered F 0, C 1, Cl 2, Br 3. The hydrogen in the bracket is a count on the carbon
  // and gets no atom id of its own.
  const ir::Molecule m = lift("F[C@H](Cl)Br");
  const StereoPerception p(StereoModel::default_());
  const StereoDerivation d = p.derive(m);
  EXPECT_TRUE(d.inconsistencies.empty());
  ASSERT_EQ(d.stereo_atoms.size(), 1u);
  EXPECT_EQ(d.stereo_atoms[0].atom, AtomId(1));
  // The explicit neighbours come first in ascending id, then the implicit hydrogen. A ligand
  // without an atom of its own is recorded under the id of the atom that carries it, here the
  // centre, and the kind tells it apart.
  const std::vector<StereoLigand> frame = {
      {AtomId(0), LK::Atom}, {AtomId(2), LK::Atom}, {AtomId(3), LK::Atom}, {AtomId(1), LK::ImplicitHydrogen}};
  EXPECT_EQ(d.stereo_atoms[0].ligands, frame);
  // The coset written on the constraint is carried over unchanged, so the derived frame has to be
  // the one the constraint was expressed in. Another ligand order could give the same number a
  // different meaning.
  EXPECT_EQ(d.stereo_atoms[0].form.configuration,
            ir::StereoConfigurationForm::kinded(ir::StereoKind::Tetrahedral, tetrahedral_coset(m, 1)));
  EXPECT_TRUE(d.stereo_atoms[0].form.constraints.empty());
  EXPECT_TRUE(d.stereo_bonds.empty());

  // Without a tetrahedral model nothing is realizable.
  StereoModel none = StereoModel::default_();
  // Emptying the slot for this one kind switches off tetrahedral centres. The constraint is then
  // reported as a finding and not silently skipped.
  none.kind_models[ir::StereoKind::Tetrahedral].reset();
  const StereoDerivation n = StereoPerception(none).derive(m);
  ASSERT_EQ(n.inconsistencies.size(), 1u);
  EXPECT_EQ(n.inconsistencies[0].message(), "tetrahedral stereo constraint at atom AtomId(1) cannot be realized");
}

TEST(StereoPerception, BondFramesAndVirtualLigands) {
  // F/C=C/F: each end has one neighbour besides its partner and one hydrogen.
  ir::Molecule m = lift("F/C=C/F");
  // Each double-bond end needs two ligands besides its partner. A literal hydrogen count of 1 on
  // atoms 1 and 2 supplies the second one, next to the fluorine.
  m = settle(settle(m, 1, 1, 0), 2, 1, 0);
  const StereoDerivation d = StereoPerception(StereoModel::default_()).derive(m);
  EXPECT_TRUE(d.inconsistencies.empty());
  ASSERT_EQ(d.stereo_bonds.size(), 1u);
  // Bonds are numbered in reading order: F-C is 0, C=C is 1 and C-F is 2, so the double bond has
  // id 1.
  EXPECT_EQ(d.stereo_bonds[0].bond, BondId(1));
  // The ligands come in two pairs, one for each end of the bond: atom 1 with F 0 and its hydrogen,
  // then atom 2 with F 3 and its hydrogen. Each hydrogen bears the id of the carbon that holds it.
  const std::vector<StereoLigand> frame = {{AtomId(0), LK::Atom},
                                           {AtomId(1), LK::ImplicitHydrogen},
                                           {AtomId(3), LK::Atom},
                                           {AtomId(2), LK::ImplicitHydrogen}};
  EXPECT_EQ(d.stereo_bonds[0].ligands, frame);

  // A lone pair stands in only when the hydrogen count is a known 0.
  const ir::Molecule amine = lift("C[N@](Cl)Br");
  // The nitrogen is atom 1 with neighbours 0, 2 and 3. Three ligands are one short of a
  // tetrahedral frame, so the fourth has to come from a hydrogen or a lone pair.
  const StereoPerception p(StereoModel::default_());
  EXPECT_FALSE(p.derive_stereo_atom(settle(amine, 1, 0, 0), AtomId(1), ir::StereoCoset::lit(0)));
  // With no hydrogen and one lone pair the count reaches 3 + 1 = 4, and the lone pair takes the
  // last place under the nitrogen's own id.
  const auto lp = p.derive_stereo_atom(settle(amine, 1, 0, 1), AtomId(1), ir::StereoCoset::lit(0));
  ASSERT_TRUE(lp);
  EXPECT_EQ(lp->first.back(), (StereoLigand{AtomId(1), LK::LonePair}));
  ir::Molecule open_h = amine;
  {
    ir::Edits e;
    ir::AtomUpdate u;
    // The count is opened explicitly, because leaving the field out of the update would keep the
    // value it has. As long as a hydrogen is possible, the fourth ligand could be either that or
    // the lone pair, so no frame is derived.
    u.implicit_hydrogens = NumForm::undetermined();
    u.lone_pairs = Lit(1);
    e.update_atom(ir::AtomHandle::id(AtomId(1)), amine.atom_forms()[1], u);
    open_h = applied(amine, std::move(e));
  }
  EXPECT_FALSE(p.derive_stereo_atom(open_h, AtomId(1), ir::StereoCoset::lit(0)));
}

TEST(StereoPerception, FrameSizesOfAtoms) {
  // Atom 1 with four, two and five explicit neighbours, one hydrogen each.
  struct Case {
    // The flag tells whether a frame is expected for atom 1 of the molecule.
    const char* smiles;
    bool frame;
  };
  const StereoPerception p(StereoModel::default_());
  // Two neighbours and one hydrogen give 3 ligands, too few; five neighbours are too many. Exactly
  // four neighbours fit, and the hydrogen forced onto that carbon must not count as a fifth
  // ligand.
  for (const Case& c : {Case{"CC(C)(C)C", true}, Case{"CCC", false}, Case{"CP(C)(C)(C)C", false}}) {
    const ir::Molecule m = settle(lift(c.smiles), 1, 1, 0);
    const auto d = p.derive_stereo_atom(m, AtomId(1), ir::StereoCoset::lit(0));
    // This has to stop the test on a mismatch, since the value decides whether the frame below can
    // be read.
    ASSERT_EQ(d.has_value(), c.frame) << c.smiles;
    if (d) {
      const std::vector<StereoLigand> four = {
          {AtomId(0), LK::Atom}, {AtomId(2), LK::Atom}, {AtomId(3), LK::Atom}, {AtomId(4), LK::Atom}};
      EXPECT_EQ(d->first, four) << "four neighbours are the frame, whatever the hydrogens";
    }
  }
}

TEST(StereoStep, AddsTheDerivedStereoAtomOnce) {
  const ir::Molecule m = lift("F[C@H](Cl)Br");
  StereoResolveConfig cfg;
  // With this switch on, a constraint that has been turned into a stereo atom is taken off its
  // atom in the same batch.
  cfg.reset_stereo_constraints = true;
  const StereoResolver step(StereoModel::default_(), cfg);
  auto plan = step.plan(m);
  ASSERT_TRUE(plan.is_determined());
  ASSERT_EQ(plan.result()->size(), 2u);  // the addition, then the constraint removal
  EXPECT_EQ((*plan.result())[0].kind(), ir::Edit::Kind::AddStereoAtom);
  EXPECT_EQ((*plan.result())[1].kind(), ir::Edit::Kind::ModifyAtomConstraint);
  const ir::Molecule done = applied(m, *plan.result());
  ASSERT_EQ(done.stereo_atom_count(), 1u);
  // The site is the carbon that carried the constraint, while the stereo atom has its own id,
  // counted from 0.
  EXPECT_EQ(done.stereo_atom(StereoAtomId(0)).site, AtomId(1));
  EXPECT_EQ(done.atom_forms()[1].constraints.tetrahedral_stereo(), nullptr);
  // The entity now stands alone on an occupied site: nothing more to do.
  auto again = step.plan(done);
  ASSERT_TRUE(again.is_determined());
  EXPECT_EQ(again.result()->size(), 0u);

  // Without reset the constraint stays and agrees with the added entity.
  const StereoResolver keep(StereoModel::default_(), StereoResolveConfig{});
  // Only the addition happens here. The next plan then sees both the constraint and the stereo
  // atom, and finds that they agree, so it must not add a second one at the same site.
  const ir::Molecule kept = applied(m, *keep.plan(m).result());
  auto third = keep.plan(kept);
  ASSERT_TRUE(third.is_determined());
  EXPECT_EQ(third.result()->size(), 0u);
}

TEST(StereoStep, UnrealizableCentreAfterTheConstitution) {
  // The marked carbon ends with three neighbours, no hydrogen, no lone pair.
  const ir::Molecule m = settle(lift("C[C@](C)=C"), 1, 0, 0);
  auto plan = StereoResolver(StereoModel::default_(), StereoResolveConfig{}).plan(m);
  // A centre with neighbours 0, 2 and 3 and nothing to stand in as a fourth ligand has no frame.
  // The default policy turns that finding into a contradiction, and the resolver puts its own
  // prefix before the perception message.
  ASSERT_TRUE(plan.is_contradictory());
  EXPECT_EQ(plan.contradiction()->message(),
            "stereo inconsistency: tetrahedral stereo constraint at atom AtomId(1) cannot be realized");

  StereoResolveConfig remove;
  // Under Remove the constraint that cannot be met is dropped and no stereo atom takes its place,
  // so the stereo information at this atom is gone after the batch.
  remove.tetrahedral_stereo_failure = StereoFailurePolicy::Remove;
  auto removed = StereoResolver(StereoModel::default_(), remove).plan(m);
  ASSERT_TRUE(removed.is_determined());
  const ir::Molecule done = applied(m, *removed.result());
  EXPECT_EQ(done.atom_forms()[1].constraints.tetrahedral_stereo(), nullptr);
  EXPECT_EQ(done.stereo_atom_count(), 0u);

  StereoResolveConfig keep;
  keep.tetrahedral_stereo_failure = StereoFailurePolicy::Keep;
  auto kept = StereoResolver(StereoModel::default_(), keep).plan(m);
  ASSERT_TRUE(kept.is_determined());
  // Keep tolerates the finding: the plan counts as determined, but its batch is empty and the
  // constraint stays on the atom.
  EXPECT_EQ(kept.result()->size(), 0u);
}

TEST(StereoStep, OpenCosetIsUnderdeterminedBeforePerception) {
  ir::Molecule m = settle(lift("C[C@](C)=C"), 1, 0, 0);  // would be contradictory
  ir::Edits e;
  ir::AtomUpdate u;
  // The set {0, 1} allows both configurations, so it replaces the single coset that was lifted
  // with one that picks neither.
  u.constraints.set(
      ir::AtomConstraintFamily::TetrahedralStereo{ir::TetrahedralStereoForm::stereo(ir::StereoCoset::lit_set({0, 1}))});
  e.update_atom(ir::AtomHandle::id(AtomId(1)), m.atom_forms()[1], u);
  m = applied(m, std::move(e));
  auto plan = StereoResolver(StereoModel::default_(), StereoResolveConfig{}).plan(m);
  // Under the default policy the same centre would be contradictory if perception ran. Getting
  // underdetermined shows that open cosets are looked for first.
  ASSERT_TRUE(plan.is_underdetermined());
  EXPECT_EQ(plan.result()->size(), 0u);
}

TEST(StereoStep, MismatchPolicies) {
  const ir::Molecule lifted = lift("F[C@H](Cl)Br");
  const StereoPerception p(StereoModel::default_());
  // The pointer refers into the lifted molecule. Only a single literal coset can be flipped: with
  // values 0 and 1, subtracting from 1 gives the other configuration.
  const auto* lit = tetrahedral_coset(lifted, 1).get_if<ir::StereoCoset::Lit>();
  ASSERT_NE(lit, nullptr);
  // A stereo atom in the derived frame with the other configuration.
  auto derived = p.derive_stereo_atom(lifted, AtomId(1), ir::StereoCoset::lit(1 - lit->coset));
  ASSERT_TRUE(derived);
  ir::Edits add;
  std::vector<ir::LigandHandle> ligands;
  // Perception returns ligands by atom id, while the editor expects handles. The order and the
  // kinds are kept, so the stereo atom differs from the constraint in its configuration only and
  // not in its frame.
  for (const StereoLigand& l : derived->first) ligands.emplace_back(ir::AtomHandle::id(l.atom_id), l.kind);
  add.add_stereo_atom(ir::AtomHandle::id(AtomId(1)), ligands, derived->second);
  const ir::Molecule m = applied(lifted, std::move(add));

  const StereoDerivation d = p.derive(m);
  ASSERT_EQ(d.inconsistencies.size(), 1u);
  EXPECT_EQ(d.inconsistencies[0].message(),
            "tetrahedral stereo constraint at atom AtomId(1) disagrees with stereo atom StereoAtomId(0)");
  // Without a policy set, a disagreement between constraint and stereo atom stops the step.
  EXPECT_TRUE(StereoResolver(StereoModel::default_(), StereoResolveConfig{}).plan(m).is_contradictory());

  struct Case {
    StereoMismatchPolicy policy;
    std::size_t stereo_atoms;  // after the batch
    bool constraint_kept;
    bool replaced;  // the stereo atom now agrees with the constraint
  };
  // ReplaceEntity trusts the constraint: the old stereo atom goes and a new one comes, so the
  // count stays 1. RemoveConstraint trusts the stereo atom instead, and Keep leaves the two
  // disagreeing.
  const Case cases[] = {
      {StereoMismatchPolicy::Keep, 1, true, false},
      {StereoMismatchPolicy::RemoveConstraint, 1, false, false},
      {StereoMismatchPolicy::ReplaceEntity, 1, true, true},
      {StereoMismatchPolicy::RemoveBoth, 0, false, false},
  };
  for (const Case& c : cases) {
    StereoResolveConfig cfg;
    cfg.tetrahedral_stereo_mismatch = c.policy;
    auto plan = StereoResolver(StereoModel::default_(), cfg).plan(m);
    ASSERT_TRUE(plan.is_determined()) << static_cast<int>(c.policy);
    const ir::Molecule done = applied(m, *plan.result());
    EXPECT_EQ(done.stereo_atom_count(), c.stereo_atoms) << static_cast<int>(c.policy);
    EXPECT_EQ(done.atom_forms()[1].constraints.tetrahedral_stereo() != nullptr, c.constraint_kept);
    // A count of 1 would look the same whether or not the stereo atom was exchanged, so perception
    // is run again to see that the disagreement has gone.
    if (c.replaced) {
      EXPECT_TRUE(p.derive(done).inconsistencies.empty());
    }
  }
}

TEST(StereoStep, CisTransMismatchPolicies) {
  // Settling one hydrogen on each double-bond carbon gives both ends their second ligand; the bond
  // frame derived below depends on it.
  const ir::Molecule lifted = settle(settle(lift("F/C=C/F"), 1, 1, 0), 2, 1, 0);
  const StereoPerception p(StereoModel::default_());
  // Bond 1 is the double bond and carries the constraint made from the two direction marks. The
  // chain of dereferences relies on that constraint holding a coset.
  const auto* lit = lifted.bond_forms()[1].constraints.cis_trans_stereo()->coset()->get_if<ir::StereoCoset::Lit>();
  ASSERT_NE(lit, nullptr);
  // A stereo bond in the derived frame with the other configuration.
  auto derived = p.derive_stereo_bond(lifted, BondId(1), ir::StereoCoset::lit(1 - lit->coset));
  ASSERT_TRUE(derived);
  ir::Edits add;
  std::vector<ir::LigandHandle> ligands;
  // The derived frame is passed on in its own order, so only the flipped coset sets the new stereo
  // bond against the constraint.
  for (const StereoLigand& l : derived->first) ligands.emplace_back(ir::AtomHandle::id(l.atom_id), l.kind);
  add.add_stereo_bond(ir::BondHandle::id(BondId(1)), ligands, derived->second);
  const ir::Molecule m = applied(lifted, std::move(add));

  // The same text is checked twice: as it comes from perception, and behind the prefix that the
  // resolver adds when it refuses.
  const std::string finding =
      "cis-trans stereo constraint at bond BondId(1) disagrees with stereo bond StereoBondId(0)";
  const StereoDerivation d = p.derive(m);
  ASSERT_EQ(d.inconsistencies.size(), 1u);
  EXPECT_EQ(d.inconsistencies[0].message(), finding);
  auto refused = StereoResolver(StereoModel::default_(), StereoResolveConfig{}).plan(m);
  ASSERT_TRUE(refused.is_contradictory());
  EXPECT_EQ(refused.contradiction()->message(), "stereo inconsistency: " + finding);

  StereoResolveConfig cfg;
  cfg.cis_trans_stereo_mismatch = StereoMismatchPolicy::ReplaceEntity;
  auto replaced = StereoResolver(StereoModel::default_(), cfg).plan(m);
  ASSERT_TRUE(replaced.is_determined());
  ASSERT_EQ(replaced.result()->size(), 2u);
  // The old stereo bond is removed before its replacement is added, so the bond never carries two
  // at once while the batch is applied.
  EXPECT_EQ((*replaced.result())[0].kind(), ir::Edit::Kind::RemoveStereoBonds);
  EXPECT_EQ((*replaced.result())[1].kind(), ir::Edit::Kind::AddStereoBond);
  const ir::Molecule agreed = applied(m, *replaced.result());
  EXPECT_EQ(agreed.stereo_bond_count(), 1u);
  EXPECT_TRUE(p.derive(agreed).inconsistencies.empty());

  // The configuration object is reused with only this policy changed, and the plan again starts
  // from the molecule in which the two disagree.
  cfg.cis_trans_stereo_mismatch = StereoMismatchPolicy::RemoveBoth;
  auto both = StereoResolver(StereoModel::default_(), cfg).plan(m);
  ASSERT_TRUE(both.is_determined());
  const ir::Molecule bare = applied(m, *both.result());
  EXPECT_EQ(bare.stereo_bond_count(), 0u);
  EXPECT_EQ(bare.bond_forms()[1].constraints.cis_trans_stereo(), nullptr);

  // The finding is built directly, without a molecule, to check its wording alone; the id 2 refers
  // to nothing in this test.
  const StereoInconsistency unrealizable{StereoInconsistency::StereoBondUnrealizable{vesk::StereoBondId(2)}};
  EXPECT_EQ(unrealizable.message(), "stereo bond StereoBondId(2) cannot be realized");
}

TEST(StereoPerception, FindingsAreSortedWithoutRepeats) {
  // The ids run against the expected order: the tetrahedral finding has the highest, 9, and still
  // sorts first, while the cis-trans finding with 0 sorts last. The kind of finding therefore
  // decides before the id does.
  StereoInconsistency a{StereoInconsistency::CisTransConstraintUnrealizable{BondId(0)}};
  StereoInconsistency b{StereoInconsistency::StereoAtomUnrealizable{StereoAtomId(5)}};
  StereoInconsistency c{StereoInconsistency::TetrahedralConstraintUnrealizable{AtomId(9)}};
  EXPECT_LT(c, b);
  EXPECT_LT(b, a);
  EXPECT_EQ(a.message(), "cis-trans stereo constraint at bond BondId(0) cannot be realized");
  EXPECT_EQ(b.message(), "stereo atom StereoAtomId(5) cannot be realized");

  // Two aromatic-system members marked: both unrealizable, in atom order.
  ir::Molecule m = lift("F[C@H](Cl)C[C@H](F)Cl");
  ir::Edits e;
  // The marked carbons are atoms 1 and 4. They are not bonded to each other, but membership in an
  // aromatic system is enough to make both centres unrealizable, although each has three
  // neighbours and a hydrogen.
  e.add_aromatic_system({ir::AtomHandle::id(AtomId(1)), ir::AtomHandle::id(AtomId(4))},
                        ir::AromaticSystemForm::from_electrons({1, 1}));
  m = applied(m, std::move(e));
  const StereoDerivation d = StereoPerception(StereoModel::default_()).derive(m);
  ASSERT_EQ(d.inconsistencies.size(), 2u);
  EXPECT_EQ(d.inconsistencies[0],
            (StereoInconsistency{StereoInconsistency::TetrahedralConstraintUnrealizable{AtomId(1)}}));
  EXPECT_EQ(d.inconsistencies[1],
            (StereoInconsistency{StereoInconsistency::TetrahedralConstraintUnrealizable{AtomId(4)}}));
  // Both under Error: the step stops on the first.
  auto plan = StereoResolver(StereoModel::default_(), StereoResolveConfig{}).plan(m);
  ASSERT_TRUE(plan.is_contradictory());
  // The contradiction carries the finding itself as well as a message, so it can be compared by
  // value.
  EXPECT_EQ(plan.contradiction()->inconsistency, d.inconsistencies[0]);
}

// ---------------------------------------------------------------------------
// Discharge

TEST(Discharge, AromaticBondOutsideAnyAromaticSystem) {
  // The -1 in the bond entry makes the bond aromatic, as the message below confirms. No aromatic
  // system is added, so nothing in the molecule backs that up.
  const ir::Molecule m = Mol({Ground(Element::C, 0, 3, 0, 0), Ground(Element::C, 0, 3, 0, 0)}, {{0, 1, -1}});
  auto plan = plan_discharge(ResolveConfig::default_(), m);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(plan->is_contradictory());
  // The message names the bond's atoms and why the assertion fails.
  EXPECT_EQ(plan->contradiction()->message(),
            "discharge: aromatic bond BondId(0) between AtomId(0) and AtomId(1) lies outside every aromatic system: "
            "Bond(BondId(0), Aromatic(Lit(true)))");

  ResolveConfig keep;
  // An aromatic bond outside every system falls under the failure policy, not the mismatch policy.
  // With Keep it is tolerated and no longer blocks the plan.
  keep.aromaticity.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  auto kept = plan_discharge(keep, m);
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(kept->is_determined());
  EXPECT_EQ(kept->result()->size(), 0u) << "the assertion stays";
}

TEST(Discharge, DecidedAssertionsAndHoldingConstraintsAreRemoved) {
  AtomForm c = Ground(Element::C, 0, 3, 0, 0);
  // The atom has a single bond of order 1, so the asserted valence of 1 holds and can be dropped.
  c.constraints.set(ir::AtomConstraintFamily::Valence{Lit(1)});
  ir::Molecule m = Mol({c, Ground(Element::C, 0, 3, 0, 0)}, {{0, 1, 1}});
  // This constraint sits in the molecule's own list, not on an atom, and names no atoms. The two
  // bonded atoms satisfy it, so both places must be empty after the batch.
  m.constraints_mut().push(ir::Constraint(ir::MoleculeConstraint(ir::MoleculeConstraint::Connected{std::nullopt})));
  auto plan = plan_discharge(ResolveConfig::default_(), m);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(plan->is_determined());
  const ir::Molecule done = applied(m, *plan->result());
  EXPECT_TRUE(done.atom_forms()[0].constraints.empty());
  EXPECT_TRUE(done.constraints().empty());

  // A valence the structure contradicts names the atom leaf.
  AtomForm wrong = Ground(Element::C, 0, 3, 0, 0);
  // The bonds are the same as above, where a valence of 1 held, so asserting 4 cannot hold as
  // well.
  wrong.constraints.set(ir::AtomConstraintFamily::Valence{Lit(4)});
  auto bad = plan_discharge(ResolveConfig::default_(), Mol({wrong, Ground(Element::C, 0, 3, 0, 0)}, {{0, 1, 1}}));
  ASSERT_TRUE(bad.has_value() && bad->is_contradictory());
  // Only the mention of the atom is checked, so the rest of the wording can change without
  // breaking this test.
  EXPECT_NE(bad->contradiction()->message().find("AtomId(0)"), std::string::npos) << bad->contradiction()->message();
}

TEST(Discharge, AromaticValenceMismatchUnderItsPolicy) {
  // Benzene with one aromatic system of one electron per member. Atom 0
  // asserts 2 (a mismatch), atom 1 asserts 1 and atom 2 an open count (both
  // decided by the system and discharged); atoms 3 to 5 keep the NotAromatic
  // mark the reader gave them, a mismatch too.
  const ir::Molecule ring = lift("C1=CC=CC=C1");
  ir::Edits e;
  std::vector<ir::AtomHandle> members;
  for (std::uint32_t i = 0; i < 6; ++i) members.push_back(ir::AtomHandle::id(AtomId(i)));
  e.add_aromatic_system(members, ir::AromaticSystemForm::from_electrons({1, 1, 1, 1, 1, 1}));
  // The entries belong to atoms 0, 1 and 2 in turn, and an empty one becomes a count that is
  // present but open. The system gives each member one electron, so 2 contradicts it, 1 agrees and
  // the open count is decided by it.
  const std::optional<std::int64_t> counts[] = {2, 1, std::nullopt};
  for (std::uint32_t i = 0; i < 3; ++i) {
    ir::AtomUpdate u;
    // Setting a constraint replaces the one of the same family, so the mark left by the reader
    // does not remain beside the new assertion on these three atoms.
    u.constraints.set(ir::AtomConstraintFamily::AromaticValence{
        ir::AromaticValenceForm::present(counts[i] ? Lit(*counts[i]) : NumForm::undetermined())});
    e.update_atom(ir::AtomHandle::id(AtomId(i)), ring.atom_forms()[i], u);
  }
  const ir::Molecule m = applied(ring, std::move(e));

  auto refused = plan_discharge(ResolveConfig::default_(), m);
  ASSERT_TRUE(refused.has_value() && refused->is_contradictory());
  // Atom 0 comes first among the mismatches and is the one reported. The expected text is built
  // from the constraint itself, so it follows the debug format if that changes.
  const ir::Constraint leaf = ir::Constraint::Atom{AtomId(0), m.atom_forms()[0].constraints.entries()[0]};
  EXPECT_EQ(refused->contradiction()->message(),
            "discharge: assertion contradicts the derived value: " + vesk::debug(leaf));

  // Any policy but Error tolerates the mismatch (the other aromatic policies
  // do not apply): the assertion stays, the decided ones go.
  for (const AromaticityMismatchPolicy policy :
       {AromaticityMismatchPolicy::Keep, AromaticityMismatchPolicy::RemoveConstraint,
        AromaticityMismatchPolicy::ReplaceEntity}) {
    // Each round starts from a fresh configuration, so only the policy under test and the fixed
    // failure policy differ from the defaults.
    ResolveConfig cfg;
    cfg.aromaticity.aromatic_valence_mismatch = policy;
    cfg.aromaticity.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
    auto plan = plan_discharge(cfg, m);
    ASSERT_TRUE(plan.has_value() && plan->is_determined());
    const ir::Molecule done = applied(m, *plan->result());
    // Even under RemoveConstraint the mismatched assertion survives: discharge only asks whether
    // the mismatch is tolerated and does not carry out the removal the policy names.
    EXPECT_EQ(done.atom_forms()[0].constraints, m.atom_forms()[0].constraints);
    EXPECT_TRUE(done.atom_forms()[1].constraints.empty());
    EXPECT_TRUE(done.atom_forms()[2].constraints.empty());
  }
  ResolveConfig wrong_policy;
  // Here the mismatch policy stays at its default. Relaxing the failure policy alone must not let
  // the mismatch through, which shows that the two are consulted separately.
  wrong_policy.aromaticity.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  EXPECT_TRUE(plan_discharge(wrong_policy, m)->is_contradictory());
}

TEST(Discharge, ElectronCountsOfSystemsAndMulticenterBonds) {
  // One aromatic system (six electrons in all) and one multicenter bond (two
  // in all), each asserting its electron count; the atoms assert nothing.
  const ir::Molecule ring =
      Mol({Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C)},
          {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 0, 1}});
  // The electrons are the same in every molecule built here: 6 over the system and 1 + 1 + 0 = 2
  // over the multicenter bond. The parameters set only what is asserted about them, so a wrong
  // argument yields a false assertion on a sound structure.
  const auto build = [&](std::int64_t system_count, std::int64_t bond_count) {
    std::vector<ir::AtomHandle> members;
    for (std::uint32_t i = 0; i < 6; ++i) members.push_back(ir::AtomHandle::id(AtomId(i)));
    ir::AromaticSystemForm system = ir::AromaticSystemForm::from_electrons({1, 1, 1, 1, 1, 1});
    system.constraints.set(ir::AromaticSystemConstraintFamily::ElectronCount{Lit(system_count)});
    ir::MulticenterBondForm bond = ir::MulticenterBondForm::from_electrons({1, 1, 0});
    bond.constraints.set(ir::MulticenterBondConstraintFamily::ElectronCount{Lit(bond_count)});
    ir::Edits e;
    e.add_aromatic_system(members, std::move(system));
    // The multicenter bond shares atoms 0 to 2 with the aromatic system; each assertion must be
    // counted against its own entity and not against the atoms they share.
    e.add_multicenter_bond({members[0], members[1], members[2]}, std::move(bond));
    return applied(ring, std::move(e));
  };
  const ir::Molecule holds = build(6, 2);
  auto plan = plan_discharge(ResolveConfig::default_(), holds);
  // The failure text has to tell three outcomes apart, as an error and a contradiction keep their
  // messages in different places and the remaining outcomes have none.
  ASSERT_TRUE(plan.has_value() && plan->is_determined())
      << (!plan.has_value()          ? plan.error().message()
          : plan->is_contradictory() ? plan->contradiction()->message()
                                     : "");
  // One removal is planned for each assertion that holds. Aromatic systems come first here, the
  // reverse of the order that completion uses.
  ASSERT_EQ(plan->result()->size(), 2u);
  EXPECT_EQ((*plan->result())[0].kind(), ir::Edit::Kind::ModifyAromaticSystemConstraint);
  EXPECT_EQ((*plan->result())[1].kind(), ir::Edit::Kind::ModifyMulticenterBondConstraint);
  const ir::Molecule done = applied(holds, *plan->result());
  EXPECT_TRUE(done.aromatic_system(vesk::AromaticSystemId(0)).form->constraints.empty());
  EXPECT_TRUE(done.multicenter_bond(vesk::MulticenterBondId(0)).form->constraints.empty());

  // Each row breaks one assertion and leaves the other true: 7 against 6 electrons in the system,
  // then 3 against 2 in the multicenter bond. The kind named in the message shows which one was
  // refused.
  for (const auto& [system, bond, needle] : {std::tuple{7, 2, "AromaticSystem"}, std::tuple{6, 3, "MulticenterBond"}}) {
    auto refused = plan_discharge(ResolveConfig::default_(), build(system, bond));
    ASSERT_TRUE(refused.has_value() && refused->is_contradictory()) << needle;
    EXPECT_NE(refused->contradiction()->message().find(needle), std::string::npos)
        << refused->contradiction()->message();
  }
}

TEST(Discharge, StereoEntityConstraintsSurvive) {
  // A stereo atom carrying a constraint of its own: discharge leaves it.
  const ir::Molecule lifted = lift("F[C@H](Cl)Br");
  const StereoResolver step(StereoModel::default_(), StereoResolveConfig{});
  // The stereo step runs first because lifting only leaves a constraint on the carbon; the stereo
  // atom that is to carry its own constraint does not exist before this.
  ir::Molecule m = applied(lifted, *step.plan(lifted).result());
  ASSERT_EQ(m.stereo_atom_count(), 1u);
  ir::Edits e;
  ir::StereoAtomUpdate u;
  u.constraints.set(ir::StereoConstraintFamily<ir::StereoAtomTag>::Stereogenicity{
      ir::StereogenicityForm::lit(ir::Stereogenicity::Stereogenic)});
  e.update_stereo_atom(ir::StereoAtomHandle::id(StereoAtomId(0)), *m.stereo_atom(StereoAtomId(0)).form, u);
  m = applied(m, std::move(e));
  // Without this check the comparison at the end could pass by finding two empty constraint sets
  // equal.
  ASSERT_FALSE(m.stereo_atom(StereoAtomId(0)).form->constraints.empty());
  auto plan = plan_discharge(ResolveConfig::default_(), m);
  ASSERT_TRUE(plan.has_value() && plan->is_determined());
  const ir::Molecule done = applied(m, *plan->result());
  // The constraints are compared with those from before the discharge, so a change in content
  // would be caught as well as a removal.
  EXPECT_EQ(done.stereo_atom(StereoAtomId(0)).form->constraints, m.stereo_atom(StereoAtomId(0)).form->constraints);
}

// ---------------------------------------------------------------------------
// Placement

TEST(Placement, LeavesMoveIntoTheirEntities) {
  // With nothing in the molecule's constraint list there is nothing to move, and the plan is an
  // empty batch and not an error.
  EXPECT_EQ(plan_placement(Mol({Open(Element::C)}))->size(), 0u);

  ir::Molecule m = Mol({Open(Element::C), Open(Element::C)}, {{0, 1, 1}});
  // The same leaf is listed twice. Both entries leave the list, and since 4 meets 4 as 4 the atom
  // ends up with a single valence.
  m.constraints_mut().push(ir::Constraint::Atom{AtomId(0), ir::AtomConstraintFamily::Valence{Lit(4)}});
  m.constraints_mut().push(ir::Constraint::Atom{AtomId(0), ir::AtomConstraintFamily::Valence{Lit(4)}});
  auto plan = plan_placement(m);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  const ir::Molecule done = applied(m, *plan);
  EXPECT_TRUE(done.constraints().empty());
  ASSERT_NE(done.atom_forms()[0].constraints.valence(), nullptr);
  EXPECT_EQ(*done.atom_forms()[0].constraints.valence(), Lit(4));
}

TEST(Placement, EntityUpdatesFollowFamilyThenSlotOrder) {
  // Leaves listed bond first, atom 1 before atom 0, Degree before Valence:
  // the list removals keep list order, the updates go atoms (ascending id,
  // then key), then bonds.
  ir::Molecule m = Mol({Open(Element::C), Open(Element::C)}, {{0, 1, 1}});
  m.constraints_mut().push(
      ir::Constraint::Bond{BondId(0), ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(false)}});
  m.constraints_mut().push(ir::Constraint::Atom{AtomId(1), ir::AtomConstraintFamily::Valence{Lit(4)}});
  m.constraints_mut().push(ir::Constraint::Atom{AtomId(0), ir::AtomConstraintFamily::Degree{Lit(1)}});
  m.constraints_mut().push(ir::Constraint::Atom{AtomId(0), ir::AtomConstraintFamily::Valence{Lit(4)}});
  auto plan = plan_placement(m);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  // Four leaves give four removals from the list and four updates on the entities, with all
  // removals first.
  ASSERT_EQ(plan->size(), 8u);
  // This checks only the kind of the first four edits; which leaf each one removes is not looked
  // at.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* r = std::get_if<ir::Edit::RemoveMoleculeConstraint>(&(*plan)[i].edit);
    ASSERT_NE(r, nullptr) << i;
  }
  std::vector<std::string> updates;
  // Rendering each update as text allows atom and bond edits to be compared in one list. An edit
  // of another kind would be skipped and caught by the size check.
  for (std::size_t i = 4; i < 8; ++i) {
    if (const auto* a = std::get_if<ir::Edit::ModifyAtomConstraint>(&(*plan)[i].edit))
      updates.push_back(fmt::format("atom {} {}", a->id.number(), vesk::debug(a->new_)));
    else if (const auto* b = std::get_if<ir::Edit::ModifyBondConstraint>(&(*plan)[i].edit))
      updates.push_back(fmt::format("bond {} {}", b->id.number(), vesk::debug(b->new_)));
  }
  ASSERT_EQ(updates.size(), 4u);
  // Valence comes before Degree on atom 0 although the leaves were listed the other way round, so
  // the order within an atom follows the constraint key and not the list.
  EXPECT_NE(updates[0].find("atom 0 Some(Valence"), std::string::npos) << updates[0];
  EXPECT_NE(updates[1].find("atom 0 Some(Degree"), std::string::npos) << updates[1];
  EXPECT_NE(updates[2].find("atom 1 Some(Valence"), std::string::npos) << updates[2];
  EXPECT_NE(updates[3].find("bond 0 Some(Aromatic"), std::string::npos) << updates[3];
}

TEST(Placement, CollidingLeafIsAContradiction) {
  AtomForm a = Open(Element::C);
  // The atom already asserts 3 and the leaf says 4. No value satisfies both, so their meet is
  // empty and the leaf cannot be placed.
  a.constraints.set(ir::AtomConstraintFamily::Valence{Lit(3)});
  ir::Molecule m = Mol({a});
  m.constraints_mut().push(ir::Constraint::Atom{AtomId(0), ir::AtomConstraintFamily::Valence{Lit(4)}});
  auto plan = plan_placement(m);
  // Placement reports a contradiction through the error side of its result, unlike the resolver
  // steps, whose plans have a contradictory state of their own.
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().kind(), PlacementContradiction::Kind::Colliding);
  EXPECT_EQ(plan.error().message().rfind("placement: colliding assertions meet to bottom: ", 0), 0u)
      << plan.error().message();
}

TEST(Placement, NoncovalentFlagsMeetAsPlainValues) {
  // A noncovalent bond asserting intramolecular true: a leaf saying the same
  // or nothing is placed without change; false collides.
  using Flag = ir::NoncovalentBondConstraintFamily::Intramolecular;
  const ir::Molecule base = Mol({Open(Element::C), Open(Element::C)});
  ir::NoncovalentBondForm form;
  // The flag sits on the bond form before the bond is added, so each leaf below meets a value that
  // is already there.
  form.constraints.set(Flag{ir::BooleanForm::lit(true)});
  ir::Edits add;
  add.add_noncovalent_bond({ir::AtomHandle::id(AtomId(0)), ir::AtomHandle::id(AtomId(1))}, std::move(form));
  const ir::Molecule m = applied(base, std::move(add));
  ASSERT_EQ(m.noncovalent_bond_count(), 1u);

  // An open value meets true as true, just as true does. The bond's constraint does not change in
  // either case, so no update follows and only the leaf is taken off the list.
  for (const ir::BooleanForm leaf : {ir::BooleanForm::lit(true), ir::BooleanForm::undetermined()}) {
    // Each round works on its own copy, so leaves do not pile up from one round to the next.
    ir::Molecule with = m;
    with.constraints_mut().push(ir::Constraint::NoncovalentBond{vesk::NoncovalentBondId(0), Flag{leaf}});
    auto plan = plan_placement(with);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_EQ((*plan)[0].kind(), ir::Edit::Kind::RemoveMoleculeConstraint);
  }
  ir::Molecule clash = m;
  clash.constraints_mut().push(
      ir::Constraint::NoncovalentBond{vesk::NoncovalentBondId(0), Flag{ir::BooleanForm::lit(false)}});
  auto refused = plan_placement(clash);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), PlacementContradiction::Kind::Colliding);
}

TEST(Placement, LeafOutsideTheMoleculeStops) {
  ir::Molecule m = Mol({Open(Element::C)});
  // The molecule has one atom, so 0 is the only valid id.
  m.constraints_mut().push(ir::Constraint::Atom{AtomId(3), ir::AtomConstraintFamily::Valence{Lit(4)}});
  // A leaf that points outside the molecule breaks a precondition and is not a finding about
  // chemistry: the call throws instead of returning an error. Reaching the failure line means that
  // it returned normally.
  try {
    (void)plan_placement(m);
    ADD_FAILURE() << "an atom leaf outside the molecule must stop the call";
  } catch (const vesk::Stop& e) {
    EXPECT_EQ(std::string(e.what()), "atom id must refer to an atom in this molecule");
  }
}

TEST(Placement, ListEditsFollowTheNormalForms) {
  using MC = ir::MoleculeConstraint;
  AtomForm a = Open(Element::C);
  a.constraints.set(ir::AtomConstraintFamily::Valence{Lit(4)});
  ir::Molecule m = Mol({a, Open(Element::C)}, {{0, 1, 1}});
  // Agrees with the atom's own entry: a removal from the list, nothing else.
  m.constraints_mut().push(ir::Constraint::Atom{AtomId(0), ir::AtomConstraintFamily::Valence{Lit(4)}});
  // Already normal: untouched.
  m.constraints_mut().push(ir::Constraint(MC(MC::Connected{std::vector<AtomId>{AtomId(0), AtomId(1)}})));
  // Not normal (unsorted, repeated): replaced by its normal form.
  m.constraints_mut().push(ir::Constraint(MC(MC::Connected{std::vector<AtomId>{AtomId(1), AtomId(0), AtomId(1)}})));
  auto plan = plan_placement(m);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  // The agreeing leaf costs one removal. The unsorted constraint costs a removal and an addition,
  // since the list is edited by exchanging entries, and the one already in normal form costs
  // nothing.
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_EQ((*plan)[0].kind(), ir::Edit::Kind::RemoveMoleculeConstraint);
  EXPECT_EQ((*plan)[1].kind(), ir::Edit::Kind::RemoveMoleculeConstraint);
  EXPECT_EQ((*plan)[2].kind(), ir::Edit::Kind::AddMoleculeConstraint);
  const ir::Molecule done = applied(m, *plan);
  // The atoms 1, 0, 1 normalise to 0, 1, which equals the entry that was left alone. Equal entries
  // are not merged, so two remain in the list.
  ASSERT_EQ(done.constraints().size(), 2u);
  EXPECT_EQ(done.constraints().entries()[0], done.constraints().entries()[1]);
  EXPECT_EQ(done.atom_forms()[0], m.atom_forms()[0]);

  // A leaf that normalises to a contradiction is unsatisfiable as written.
  ir::Molecule bad = Mol({Open(Element::C)});
  // A number form made from an empty set of values allows none, so this leaf fails by itself,
  // before any comparison with what the atom asserts.
  const ir::Constraint empty = ir::Constraint::Atom{AtomId(0), ir::AtomConstraintFamily::Valence{NumForm::from({})}};
  bad.constraints_mut().push(empty);
  auto refused = plan_placement(bad);
  ASSERT_FALSE(refused.has_value());
  // The error holds the constraint as it was written, so it can be traced back to its entry in the
  // list.
  EXPECT_EQ(refused.error(), (PlacementContradiction{PlacementContradiction::Unsatisfiable{empty}}));
  EXPECT_EQ(refused.error().message().rfind("placement: molecule constraint is unsatisfiable: ", 0), 0u);
}

TEST(StereoStep, RemovedStereoAtomMakesRoomForTheDerivedOne) {
  // A stereo atom whose frame is not that of its site: unrealizable. Under
  // Remove it goes, and the constraint's own stereo atom is added.
  const ir::Molecule lifted = lift("F[C@H](Cl)Br");
  ir::Edits add;
  // Three ligands match the site, but the fourth is a lone pair where the carbon has an implicit
  // hydrogen. That one difference makes the frame wrong for this atom.
  add.add_stereo_atom(
      ir::AtomHandle::id(AtomId(1)),
      {{ir::AtomHandle::id(AtomId(0)), LK::Atom},
       {ir::AtomHandle::id(AtomId(2)), LK::Atom},
       {ir::AtomHandle::id(AtomId(3)), LK::Atom},
       {ir::AtomHandle::id(AtomId(1)), LK::LonePair}},
      ir::StereoAtomForm{ir::StereoConfigurationForm::kinded(ir::StereoKind::Tetrahedral, ir::StereoCoset::lit(0)),
                         {}});
  const ir::Molecule m = applied(lifted, std::move(add));
  const StereoDerivation d = StereoPerception(StereoModel::default_()).derive(m);
  // Only the stereo atom is reported. The constraint on the same carbon can be realized and is not
  // compared with a stereo atom whose frame does not fit.
  ASSERT_EQ(d.inconsistencies.size(), 1u);
  EXPECT_EQ(d.inconsistencies[0].message(), "stereo atom StereoAtomId(0) cannot be realized");

  StereoResolveConfig cfg;
  cfg.stereo_atom_failure = StereoFailurePolicy::Remove;
  auto plan = StereoResolver(StereoModel::default_(), cfg).plan(m);
  ASSERT_TRUE(plan.is_determined());
  ASSERT_EQ(plan.result()->size(), 2u);
  // The removal has to come first, because the site must be free before the derived stereo atom
  // can take it.
  EXPECT_EQ((*plan.result())[0].kind(), ir::Edit::Kind::RemoveStereoAtoms);
  EXPECT_EQ((*plan.result())[1].kind(), ir::Edit::Kind::AddStereoAtom);
  const ir::Molecule done = applied(m, *plan.result());
  ASSERT_EQ(done.stereo_atom_count(), 1u);
  // After the removal the new stereo atom takes id 0 again, so the id alone does not show the
  // exchange. Its last ligand does: the lone pair has given way to the hydrogen.
  EXPECT_EQ(done.stereo_atom(StereoAtomId(0)).ligands.back(), (StereoLigand{AtomId(1), LK::ImplicitHydrogen}));

  // Under Keep the site is barred: nothing is added or removed.
  cfg.stereo_atom_failure = StereoFailurePolicy::Keep;
  auto kept = StereoResolver(StereoModel::default_(), cfg).plan(m);
  ASSERT_TRUE(kept.is_determined());
  // The unrealizable stereo atom still occupies the carbon, so the constraint's own stereo atom is
  // not added beside it, even though it could be derived.
  EXPECT_EQ(kept.result()->size(), 0u);
}

}  // namespace
