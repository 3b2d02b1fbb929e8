// Rewriting a host at one match: what the product holds, and which matches
// fail how.

#include <gtest/gtest.h>

#include "reaction/reaction_test_util.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace {

using namespace reaction_test;
using vesk::ir::apply_at_canonical;
using vesk::ir::DativeBondDelta;
using vesk::ir::StereoAtomConstraintForm;
using vesk::ir::StereoConstraintFamily;
using vesk::ir::StereoCoset;
using vesk::ir::StereoLigandPair;
using vesk::ir::TopicityForm;
using vesk::ir::TopicityRelationForm;

// C–O pattern whose O leaves with its bond.
Reaction RemoveOxygen() {
  const BondForm any{};
  return Reaction{Mol({Pat(Element::C), Pat(Element::O)}, {{0, 1}}, any),
                  Deltas({BondDelta(BondDelta::Remove{BondId(0), Pair(0, 1), any}),
                          AtomDelta(AtomDelta::Remove{AtomId(1), {}, Pat(Element::O)})})};
}

TEST(Rewrite, RemovedAtomLeavesWithItsBondOrTheMatchIsSkipped) {
  const Reaction r = RemoveOxygen();

  const auto co = Derivations(r, Mol({Ground(Element::C), Ground(Element::O)}, {{0, 1}}));
  ASSERT_EQ(co.size(), 1u);
  EXPECT_EQ(Elements(co[0].rhs), Els({Element::C}));
  EXPECT_EQ(co[0].rhs.bond_count(), 0u);
  EXPECT_EQ(co[0].comap.atoms.right_of(AtomId(0)), AtomId(0));
  EXPECT_FALSE(co[0].comap.atoms.right_of(AtomId(1)));
  EXPECT_FALSE(co[0].comap.bonds.right_of(BondId(0)));

  // In C–O–C every match would leave the other C–O bond dangling.
  const Molecule coc = Mol({Ground(Element::C), Ground(Element::O), Ground(Element::C)}, {{0, 1}, {1, 2}});
  auto it = vesk::ir::apply(r, coc);
  ASSERT_TRUE(it);
  EXPECT_EQ(it->matches().size(), 2u);
  EXPECT_FALSE(it->next());

  // Rewriting at one of those matches names the deleted host atom.
  auto deltas = Deltas(r.deltas).normalize();
  ASSERT_TRUE(deltas);
  const auto at = apply_at_canonical(r, coc, it->matches()[0], *deltas);
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error(), (ApplyError{ApplyError::DanglingEdge{AtomId(1)}}));
  EXPECT_EQ(at.error().message(), "dangling edge at deleted host atom 1");
}

TEST(Rewrite, ParallelBondIsAStructuralConflictAndSkipped) {
  // Two unbonded carbons get a bond.
  const Reaction r{Mol({Pat(Element::C), Pat(Element::C)}, {}), Deltas({BAdd(0, 0, 1)})};

  // Ethane: both matches would double its bond.
  const Molecule ethane = Mol({Ground(Element::C), Ground(Element::C)}, {{0, 1}});
  auto it = vesk::ir::apply(r, ethane);
  ASSERT_TRUE(it);
  EXPECT_EQ(it->matches().size(), 2u);
  EXPECT_FALSE(it->next());
  auto deltas = Deltas(r.deltas).normalize();
  ASSERT_TRUE(deltas);
  EXPECT_EQ(apply_at_canonical(r, ethane, it->matches()[0], *deltas).error(),
            (ApplyError{ApplyError::StructuralConflict{}}));

  // Propane: only the two matches on the chain ends close a ring.
  const auto ring = Derivations(r, Mol({Ground(Element::C), Ground(Element::C), Ground(Element::C)}, {{0, 1}, {1, 2}}));
  ASSERT_EQ(ring.size(), 2u);
  for (const auto& d : ring) {
    EXPECT_EQ(d.rhs.bond_count(), 3u);
    EXPECT_EQ(d.rhs.bond(BondId(2)).atoms, std::make_pair(AtomId(0), AtomId(2)));
    EXPECT_EQ(d.comap.bonds.len(), 2u);
  }
}

TEST(Rewrite, BondRemovalOnEthaneGivesOneDerivationPerSymmetricMatch) {
  const BondForm any{};
  const Reaction r{Mol({Pat(Element::C), Pat(Element::C)}, {{0, 1}}, any),
                   Deltas({BondDelta(BondDelta::Remove{BondId(0), Pair(0, 1), any})})};
  const Molecule ethane = Mol({Ground(Element::C), Ground(Element::C)}, {{0, 1}});
  const auto ds = Derivations(r, ethane);
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[0].rhs, ds[1].rhs);  // the two products are the same two atoms
  for (const auto& d : ds) {
    EXPECT_EQ(d.rhs.atom_count(), 2u);
    EXPECT_EQ(d.rhs.bond_count(), 0u);
    EXPECT_EQ(d.lhs, ethane);
    EXPECT_TRUE(d.comap.atoms.is_total());
  }
}

TEST(Rewrite, CreatedAtomsFollowSurvivorsInAscendingReactionId) {
  // On a carbon: atom 7 (N) and atom 5 (O) created in that delta order, each
  // bonded to the carbon (bond 3 to N, bond 1 to O).
  const Reaction r{Mol({Pat(Element::C)}, {}),
                   Deltas({AAdd(7, Ground(Element::N)), AAdd(5, Ground(Element::O)), BAdd(3, 0, 7), BAdd(1, 0, 5)})};
  const Molecule host = Mol({Ground(Element::C), Ground(Element::N), Ground(Element::C)}, {{0, 1}, {1, 2}});
  const auto ds = Derivations(r, host);
  ASSERT_EQ(ds.size(), 2u);
  const auto& d = ds[1];  // the match on host atom 2
  EXPECT_EQ(Elements(d.rhs), Els({Element::C, Element::N, Element::C, Element::O, Element::N}));
  ASSERT_EQ(d.rhs.bond_count(), 4u);
  EXPECT_EQ(d.rhs.bond(BondId(2)).atoms, std::make_pair(AtomId(2), AtomId(3)));  // reaction bond 1, to O
  EXPECT_EQ(d.rhs.bond(BondId(3)).atoms, std::make_pair(AtomId(2), AtomId(4)));  // reaction bond 3, to N
  EXPECT_EQ(d.comap.atoms.len(), 3u);
  EXPECT_EQ(d.comap.atoms.right_count(), 5u);
}

TEST(Rewrite, SurvivorsKeepTheirOrderAroundADeletedAtom) {
  // The chain C0–O1–C2 loses its O: the carbons become atoms 0 and 1.
  const BondForm any{};
  const Reaction r{Mol({Pat(Element::C), Pat(Element::O), Pat(Element::C)}, {{0, 1}, {1, 2}}, any),
                   Deltas({BRem(0, 0, 1), BRem(1, 1, 2), ARem(1, Pat(Element::O)), AAdd(3, Ground(Element::N))})};
  const Molecule host =
      Mol({Ground(Element::N), Ground(Element::C), Ground(Element::O), Ground(Element::C)}, {{0, 1}, {1, 2}, {2, 3}});
  const auto ds = Derivations(r, host);
  ASSERT_EQ(ds.size(), 2u);
  for (const auto& d : ds) {
    EXPECT_EQ(Elements(d.rhs), Els({Element::N, Element::C, Element::C, Element::N}));
    EXPECT_EQ(d.comap.atoms.right_of(AtomId(3)), AtomId(2));
    EXPECT_FALSE(d.comap.atoms.right_of(AtomId(2)));
    EXPECT_EQ(d.comap.bonds.right_of(BondId(0)), BondId(0));
  }
}

TEST(Rewrite, FieldChangeStartsFromTheHostValue) {
  // The pattern leaves the charge open; the host has 1; the change sets 0.
  const Reaction r{Mol({Pat(Element::C)}, {}), Deltas({ACharge(0, NumForm::undetermined(), Lit(0))})};
  const Molecule host = Mol({Carbon(1)}, {});
  const auto ds = Derivations(r, host);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].rhs.atom_forms()[0].charge, Lit(0));

  // A change to the value the host already holds changes nothing.
  const Reaction same{Mol({Pat(Element::C)}, {}), Deltas({ACharge(0, Lit(0), Lit(1))})};
  const auto unchanged = Derivations(same, host);
  ASSERT_EQ(unchanged.size(), 1u);
  EXPECT_EQ(unchanged[0].rhs, host);
}

// ---------------------------------------------------------------------------
// Relation removals name the host's own entity.

// A four-ring of carbons with an aromatic system over all of them.
Molecule Ring4(AromaticSystemForm form, bool pattern) {
  auto e = Entries(std::vector<AtomForm>(4, pattern ? Pat(Element::C) : GroundCarbon()),
                   {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, pattern ? BondForm{} : SingleBond());
  e.aromatic_systems.push_back(AromaticSystemEntry{Ids({0, 1, 2, 3}), std::move(form)});
  return Molecule::from_entries(std::move(e));
}

Delta RemoveSystem(AromaticSystemForm form) {
  return AromaticSystemDelta(
      AromaticSystemDelta::Remove{vesk::AromaticSystemId(0), MemberIncidence{Ids({0, 1, 2, 3})}, std::move(form)});
}

TEST(Rewrite, LessSpecificPatternStillRemovesTheHostRelation) {
  const Molecule host = Ring4(AromaticSystemForm::from_electrons({1, 1, 1, 1}), false);
  const AromaticSystemForm open = AromaticSystemForm::new_(EU());
  const Reaction r{Ring4(open, true), Deltas({RemoveSystem(open)})};
  const auto ds = Derivations(r, host);
  ASSERT_EQ(ds.size(), 8u);
  for (const auto& d : ds) {
    EXPECT_EQ(d.rhs.aromatic_system_count(), 0u);
    EXPECT_EQ(d.rhs.bond_count(), 4u);
  }
}

TEST(Rewrite, MemberCountsAreReadInTheHostOrder) {
  // Pattern member 0 holds 2 electrons; in the host it is member 3.
  const Molecule host = Ring4(AromaticSystemForm::from_electrons({0, 1, 1, 2}), false);
  const AromaticSystemForm pattern = AromaticSystemForm::from_electrons({2, 1, 1, 0});
  const Reaction removal{Ring4(pattern, true), Deltas({RemoveSystem(pattern)})};
  const auto removed = Derivations(removal, host);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].rhs.aromatic_system_count(), 0u);

  // The pattern's member 0 hands its two electrons to member 3 (its other
  // neighbour keeps one): in the host that is member 3 giving to member 0.
  using C = vesk::ir::AromaticSystemFieldChange;
  const Reaction shift{Ring4(pattern, true),
                       Deltas({AromaticSystemDelta(AromaticSystemDelta::ModifyField{
                           vesk::AromaticSystemId(0), C{C::Electrons{E({2, 1, 1, 0}), E({0, 1, 1, 2})}}})})};
  const auto shifted = Derivations(shift, host);
  ASSERT_EQ(shifted.size(), 1u);
  EXPECT_EQ(shifted[0].rhs.aromatic_system(vesk::AromaticSystemId(0)).form->electrons, E({2, 1, 1, 0}));
}

TEST(Rewrite, DativeBondWithOpenOrderIsRemoved) {
  auto host_entries = Entries({Ground(Element::N), Ground(Element::B)}, {});
  host_entries.dative_bonds.push_back(vesk::ir::DativeBondEntry{Ids({0}), AtomId(1), DativeBondForm{Lit(1), {}}});
  const Molecule host = Molecule::from_entries(std::move(host_entries));
  auto lhs_entries = Entries({Pat(Element::N), Pat(Element::B)}, {});
  lhs_entries.dative_bonds.push_back(vesk::ir::DativeBondEntry{Ids({0}), AtomId(1), DativeBondForm{}});
  const Reaction r{Molecule::from_entries(std::move(lhs_entries)),
                   Deltas({DativeBondDelta(DativeBondDelta::Remove{
                       vesk::DativeBondId(0), vesk::ir::DativeIncidence{Ids({0}), AtomId(1)}, DativeBondForm{}})})};
  const auto ds = Derivations(r, host);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].rhs.dative_bond_count(), 0u);
}

// ---------------------------------------------------------------------------
// Stereo changes land on the host's ligands.

// A square-planar centre (atom 0) with four distinct ligands (atoms 1..4),
// its frame listed in `frame` order.
Molecule SquarePlanar(std::initializer_list<std::uint32_t> frame, StereoConfigurationForm config, bool pattern) {
  const auto atom = [pattern](Element e) { return pattern ? Pat(e) : Ground(e); };
  auto e = Entries({atom(Element::Pt), atom(Element::N), atom(Element::O), atom(Element::S), atom(Element::Cl)},
                   {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, pattern ? BondForm{} : SingleBond());
  e.stereo_atoms.push_back(StereoAtomEntry{AtomId(0), Frame(frame), StereoAtomForm{std::move(config), {}}});
  return Molecule::from_entries(std::move(e));
}

StereoConfigurationForm Sq(std::uint32_t coset) {
  return StereoConfigurationForm::kinded(StereoKind::SquarePlanar, StereoCoset::lit(coset));
}

StereoAtomConstraintForm Topic(std::uint32_t a, std::uint32_t b) {
  using Fam = StereoConstraintFamily<vesk::ir::StereoAtomTag>;
  return Fam::Topicity{
      TopicityForm{StereoLigandPair::of(a, b), TopicityRelationForm::lit(vesk::ir::Topicity::Enantiotopic)}};
}

TEST(Rewrite, StereoChangesFollowTheHostFrame) {
  // The host lists the first three ligands turned by a 3-cycle.
  const Molecule host = SquarePlanar({2, 3, 1, 4}, Sq(0), false);
  const Molecule lhs = SquarePlanar({1, 2, 3, 4}, StereoConfigurationForm::undetermined(), true);
  const Reaction r{lhs, Deltas({SConfig(0, StereoConfigurationForm::undetermined(), Sq(1)),
                                StereoAtomDelta(StereoAtomDelta::ModifyConstraint{
                                    StereoAtomId(0), StereoKind::SquarePlanar, std::nullopt, Topic(0, 1)})})};
  const auto ds = Derivations(r, host);
  ASSERT_EQ(ds.size(), 1u);
  const auto product = ds[0].rhs.stereo_atom(StereoAtomId(0));
  EXPECT_EQ(product.ligand_frame(), Frame({2, 3, 1, 4}));
  // Read in the lhs order of ligands, the configuration is the one the
  // reaction set there.
  EXPECT_EQ(product.coset_for(Frame({1, 2, 3, 4})), StereoCoset::lit(1));
  // The topicity pair named lhs ligands 1 and 2, which the host holds at
  // positions 2 and 0.
  ASSERT_EQ(product.form->constraints.len(), 1u);
  EXPECT_EQ(*product.form->constraints.begin(), Topic(0, 2));
}

TEST(Rewrite, StereoRemovalReadsTheHostEntity) {
  const Molecule host = SquarePlanar({2, 3, 1, 4}, Sq(2), false);
  const Molecule lhs = SquarePlanar({1, 2, 3, 4}, StereoConfigurationForm::undetermined(), true);
  const Reaction r{
      lhs, Deltas({StereoAtomDelta(StereoAtomDelta::Remove{StereoAtomId(0), Frame4(0, {1, 2, 3, 4}),
                                                           StereoForm(StereoConfigurationForm::undetermined())})})};
  const auto ds = Derivations(r, host);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].rhs.stereo_atom_count(), 0u);

  // A pattern admitting a set of cosets removes the host's literal one.
  const auto open = StereoConfigurationForm::kinded(StereoKind::SquarePlanar, StereoCoset::lit_set({0, 2}));
  const Reaction from_set{
      SquarePlanar({1, 2, 3, 4}, open, true),
      Deltas({StereoAtomDelta(StereoAtomDelta::Remove{StereoAtomId(0), Frame4(0, {1, 2, 3, 4}), StereoForm(open)})})};
  const auto matched = Derivations(from_set, host);
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0].rhs.stereo_atom_count(), 0u);
}

TEST(Rewrite, HostFrameThatIsNoRearrangementIsAMismatch) {
  // The host centre lists a fifth neighbour in place of lhs ligand 4; the
  // match is made by hand, as no search would offer it.
  auto e = Entries({Ground(Element::Pt), Ground(Element::N), Ground(Element::O), Ground(Element::S),
                    Ground(Element::Cl), Ground(Element::F)},
                   {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}});
  e.stereo_atoms.push_back(StereoAtomEntry{AtomId(0), Frame({2, 3, 1, 5}), StereoAtomForm{Sq(0), {}}});
  const Molecule host = Molecule::from_entries(std::move(e));
  const Molecule lhs = SquarePlanar({1, 2, 3, 4}, StereoConfigurationForm::undetermined(), true);
  auto match = MoleculeCorrespondence::induce(
      lhs, host, vesk::graph::Correspondence<AtomId>::from_images(Ids({0, 1, 2, 3, 4}), host.atom_count()));
  ASSERT_TRUE(match);
  match->stereo_atoms = *vesk::graph::Correspondence<StereoAtomId>::new_({{StereoAtomId(0), StereoAtomId(0)}}, 1, 1);
  const Delta removal = StereoAtomDelta(StereoAtomDelta::Remove{StereoAtomId(0), Frame4(0, {1, 2, 3, 4}),
                                                                StereoForm(StereoConfigurationForm::undetermined())});
  for (const Delta& d : {removal, SConfig(0, StereoConfigurationForm::undetermined(), Sq(1))}) {
    const Reaction r{lhs, Deltas({d})};
    auto deltas = Deltas(r.deltas).normalize();
    ASSERT_TRUE(deltas);
    const auto at = apply_at_canonical(r, host, *match, *deltas);
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().message(), "matched stereo frame differs for StereoAtom(StereoAtomId(0))");
  }
}

TEST(Rewrite, StereoBondConstraintFollowsEachMatch) {
  // C0–C1=C2–C3 with a stereo bond on bond 1; the host lists the frame from
  // the other end. The pattern is symmetric: two matches, two readings.
  const auto chain = [](std::vector<StereoLigand> frame, bool pattern) {
    auto e = Entries(std::vector<AtomForm>(4, pattern ? Pat(Element::C) : GroundCarbon()), {{0, 1}, {1, 2}, {2, 3}},
                     pattern ? BondForm{} : SingleBond());
    e.stereo_bonds.push_back(vesk::ir::StereoBondEntry{BondId(1), std::move(frame), StereoBondForm{}});
    return Molecule::from_entries(std::move(e));
  };
  const auto lig = [](std::uint32_t a, StereoLigandKind k) { return StereoLigand{AtomId(a), k}; };
  const auto A = StereoLigandKind::Atom;
  const auto H = StereoLigandKind::ImplicitHydrogen;
  const std::vector<StereoLigand> lhs_frame{lig(0, A), lig(1, H), lig(3, A), lig(2, H)};
  const Molecule host = chain({lig(3, A), lig(2, H), lig(0, A), lig(1, H)}, false);
  using Fam = StereoConstraintFamily<vesk::ir::StereoBondTag>;
  const vesk::ir::StereoBondConstraintForm entry =
      Fam::Topicity{TopicityForm{StereoLigandPair::of(0, 1), TopicityRelationForm::lit(vesk::ir::Topicity::Homotopic)}};
  const Reaction r{chain(lhs_frame, true), Deltas({StereoBondDelta(StereoBondDelta::ModifyConstraint{
                                               vesk::StereoBondId(0), std::nullopt, std::nullopt, entry})})};
  auto it = vesk::ir::apply(r, host);
  ASSERT_TRUE(it);
  ASSERT_EQ(it->matches().size(), 2u);
  const std::vector<MoleculeCorrespondence> matches(it->matches().begin(), it->matches().end());
  for (const auto& m : matches) {
    auto item = it->next();
    ASSERT_TRUE(item && *item) << (*item).error().message();
    const auto product = (*item)->rhs.stereo_bond(vesk::StereoBondId(0));
    const auto mapped = *vesk::ir::map_ligands(m.atoms, lhs_frame);
    const auto at = [&](const StereoLigand& l) {
      return static_cast<std::uint32_t>(std::ranges::find(product.ligands, l) - product.ligands.begin());
    };
    ASSERT_EQ(product.form->constraints.len(), 1u);
    EXPECT_EQ(*product.form->constraints.begin(), vesk::ir::StereoBondConstraintForm(Fam::Topicity{TopicityForm{
                                                      StereoLigandPair::of(at(mapped[0]), at(mapped[1])),
                                                      TopicityRelationForm::lit(vesk::ir::Topicity::Homotopic)}}));
  }
}

TEST(Rewrite, FrameLongerThanAPermutationIsNeverPermuted) {
  // An undetermined centre with seven ligands, removed.
  const auto star = [](std::initializer_list<std::uint32_t> frame, bool pattern) {
    auto e = Entries(std::vector<AtomForm>(8, pattern ? Pat(Element::C) : GroundCarbon()),
                     {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}, pattern ? BondForm{} : SingleBond());
    e.stereo_atoms.push_back(StereoAtomEntry{AtomId(0), Frame(frame), StereoAtomForm{}});
    return Molecule::from_entries(std::move(e));
  };
  const Reaction r{star({1, 2, 3, 4, 5, 6, 7}, true),
                   Deltas({StereoAtomDelta(
                       StereoAtomDelta::Remove{StereoAtomId(0), Frame4(0, {1, 2, 3, 4, 5, 6, 7}), StereoAtomForm{}})})};
  const Molecule host = star({1, 2, 3, 4, 5, 6, 7}, false);
  // The matches are made by hand: the identity, and one exchanging ligands 1
  // and 2.
  std::vector<MoleculeCorrespondence> matches;
  for (const auto& images : {Ids({0, 1, 2, 3, 4, 5, 6, 7}), Ids({0, 2, 1, 3, 4, 5, 6, 7})}) {
    auto m = MoleculeCorrespondence::induce(r.lhs, host, vesk::graph::Correspondence<AtomId>::from_images(images, 8));
    ASSERT_TRUE(m);
    matches.push_back(std::move(*m));
  }
  auto deltas = Deltas(r.deltas).normalize();
  ASSERT_TRUE(deltas);
  for (const auto& m : matches) {
    // Whether or not the match lists the ligands as the host does, the
    // undetermined centre goes: its removal names the host's own frame.
    const auto d = apply_at_canonical(r, host, m, *deltas);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->rhs.stereo_atom_count(), 0u);
  }
}

// A centre (atom 0) with seven distinct neighbours (atoms 1..7) and a
// kindless stereo atom listing them in `frame` order.
Molecule Star7(std::initializer_list<std::uint32_t> frame, StereoAtomForm form, bool pattern) {
  const Element leaves[] = {Element::C, Element::F, Element::Cl, Element::Br,
                            Element::I, Element::N, Element::O,  Element::S};
  std::vector<AtomForm> atoms;
  for (Element e : leaves) atoms.push_back(pattern ? Pat(e) : Ground(e));
  auto e = Entries(std::move(atoms), {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}},
                   pattern ? BondForm{} : SingleBond());
  e.stereo_atoms.push_back(StereoAtomEntry{AtomId(0), Frame(frame), std::move(form)});
  return Molecule::from_entries(std::move(e));
}

TEST(Rewrite, SevenLigandCentresAreMatchedAndRewritten) {
  // The host lists the ligands in another order than the pattern: matching
  // compares the frames as rearrangements, and rewriting keeps to what reads
  // alike in every order.
  using Fam = StereoConstraintFamily<vesk::ir::StereoAtomTag>;
  const StereoAtomConstraintForm stereogenic =
      Fam::Stereogenicity{vesk::ir::StereogenicityForm::lit(vesk::ir::Stereogenicity::Stereogenic)};
  const Molecule host = Star7({7, 6, 5, 4, 3, 2, 1}, StereoAtomForm{}, false);
  const Molecule lhs = Star7({1, 2, 3, 4, 5, 6, 7}, StereoAtomForm{}, true);
  const auto constraint = [](const StereoAtomConstraintForm& entry) {
    return StereoAtomDelta(StereoAtomDelta::ModifyConstraint{StereoAtomId(0), std::nullopt, std::nullopt, entry});
  };

  const Reaction removal{lhs, Deltas({StereoAtomDelta(StereoAtomDelta::Remove{
                                  StereoAtomId(0), Frame4(0, {1, 2, 3, 4, 5, 6, 7}), StereoAtomForm{}})})};
  const auto removed = Derivations(removal, host);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].rhs.stereo_atom_count(), 0u);

  const auto marked = Derivations(Reaction{lhs, Deltas({constraint(stereogenic)})}, host);
  ASSERT_EQ(marked.size(), 1u);
  const auto centre = marked[0].rhs.stereo_atom(StereoAtomId(0));
  EXPECT_EQ(centre.ligand_frame(), Frame({7, 6, 5, 4, 3, 2, 1}));
  ASSERT_EQ(centre.form->constraints.len(), 1u);
  EXPECT_EQ(*centre.form->constraints.begin(), stereogenic);

  // A topicity pair moves to the host positions of its ligands: lhs ligands
  // 1 and 2 stand at host positions 6 and 5.
  const auto paired = Derivations(Reaction{lhs, Deltas({constraint(Topic(0, 1))})}, host);
  ASSERT_EQ(paired.size(), 1u);
  const auto form = paired[0].rhs.stereo_atom(StereoAtomId(0)).form;
  ASSERT_EQ(form->constraints.len(), 1u);
  EXPECT_EQ(*form->constraints.begin(), Topic(5, 6));

  // An entry keyed by a permutation of another degree than the frame fits
  // no frame of seven: the reaction is refused before any match, by its
  // delta.
  const StereoAtomConstraintForm flux = Fam::Fluxionality{
      vesk::ir::FluxionalityForm{vesk::ir::LigandPermutation{vesk::chem::Permutation::identity(3)}, B(true)}};
  const auto it = vesk::ir::apply(Reaction{lhs, Deltas({constraint(flux)})}, host);
  ASSERT_FALSE(it);
  EXPECT_EQ(it.error().message(),
            "invalid reaction: stereo atom 0 changed to a constraint its frame cannot hold: stereo atom 0: permutation "
            "has degree 3, expected 7 for the stored ligand frame (delta 0)");
}

TEST(Rewrite, ConstraintEntryThatNoFrameCanHoldIsRefusedBeforeMatching) {
  // A fluxionality permutation of three points on a four-ligand frame fits
  // neither the pattern's frame nor any host's: the reaction never fires.
  using Fam = StereoConstraintFamily<vesk::ir::StereoAtomTag>;
  const StereoAtomConstraintForm flux = Fam::Fluxionality{
      vesk::ir::FluxionalityForm{vesk::ir::LigandPermutation{vesk::chem::Permutation::identity(3)}, B(true)}};
  const Molecule host = SquarePlanar({2, 3, 1, 4}, Sq(0), false);
  const Molecule lhs = SquarePlanar({1, 2, 3, 4}, StereoConfigurationForm::undetermined(), true);
  const Reaction r{lhs, Deltas({StereoAtomDelta(StereoAtomDelta::ModifyConstraint{
                            StereoAtomId(0), StereoKind::SquarePlanar, std::nullopt, flux})})};
  const auto it = vesk::ir::apply(r, host);
  ASSERT_FALSE(it);
  EXPECT_EQ(it.error().message(),
            "invalid reaction: stereo atom 0 changed to a constraint its frame cannot hold: stereo atom 0: permutation "
            "has degree 3, expected 4 for the stored ligand frame (delta 0)");
}

}  // namespace
