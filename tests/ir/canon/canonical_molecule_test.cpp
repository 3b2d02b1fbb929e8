// The canonical molecule, built in one pass from the winning order, against
// the molecule rebuilt step by step (canonical_molecule_oracle.hpp), on
// molecules holding every family, constraints of entities and of the
// molecule naming stereo entities, stereo flags, stereo bonds and kindless
// frames of many ligands, each under random renumberings.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "canon_test_util.hpp"
#include "canonical_molecule_oracle.hpp"
#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/entries.hpp"

namespace {

using namespace molecule_test;
namespace ir = vesk::ir;
using ir::CanonicalizeLevel;
using ir::StereoConfigurationForm;
using ir::StereoKind;

using canon_test::CarbonH;

AtomForm Atom(vesk::chem::Element e, std::int64_t h) {
  AtomForm a = CarbonH(h);
  a.element = El(e);
  return a;
}
BondEntry B(std::uint32_t a, std::uint32_t b, std::int64_t order = 1) {
  BondForm f = SingleBond();
  f.order = Lit(order);
  return {AtomId(a), AtomId(b), f};
}
StereoLigand A(std::uint32_t atom) { return StereoLigand{AtomId(atom), StereoLigandKind::Atom}; }
StereoLigand H(std::uint32_t bearer) { return StereoLigand{AtomId(bearer), StereoLigandKind::ImplicitHydrogen}; }

template <class Form>
Form Kinded(StereoKind kind, std::optional<std::uint32_t> coset) {
  Form f;
  f.configuration =
      StereoConfigurationForm::kinded(kind, coset ? ir::StereoCoset::lit(*coset) : ir::StereoCoset::undetermined());
  return f;
}
ir::TopicityForm Enantiotopic(std::uint32_t a, std::uint32_t b) {
  return ir::TopicityForm{ir::StereoLigandPair::of(a, b), ir::TopicityRelationForm::lit(ir::Topicity::Enantiotopic)};
}
Constraint TopicityLeaf(std::uint32_t s, std::uint32_t a, std::uint32_t b) {
  return Constraint::StereoAtom{StereoAtomId(s), StereoKind::Tetrahedral,
                                ir::StereoAtomConstraintForm::Topicity{Enantiotopic(a, b)}};
}

// A ring with an aromatic system over it, a dative bond, a multicenter and a
// noncovalent bond, a tetrahedral centre, a double bond with a stereo bond,
// and an atom and a molecule constraint.
MoleculeEntries Families() {
  MoleculeEntries e;
  // Ring 0-5; 6 and 7 methyls on 0 and 3; 8 a hydroxyl on 1; 9=10 a double
  // bond off 4 carrying 11 and 12; 13 a boron accepting from 8.
  e.atoms = {CarbonH(0),
             CarbonH(1),
             CarbonH(1),
             CarbonH(0),
             CarbonH(0),
             CarbonH(1),
             CarbonH(3),
             CarbonH(3),
             Atom(vesk::chem::Element::O, 1),
             CarbonH(1),
             CarbonH(0),
             CarbonH(3),
             Atom(vesk::chem::Element::Cl, 0),
             Atom(vesk::chem::Element::B, 3)};
  for (std::uint32_t i = 0; i < 6; ++i) e.bonds.push_back(B(i, (i + 1) % 6));
  e.bonds.push_back(B(0, 6));
  e.bonds.push_back(B(3, 7));
  e.bonds.push_back(B(1, 8));
  e.bonds.push_back(B(4, 9));
  e.bonds.push_back(B(9, 10, 2));
  e.bonds.push_back(B(10, 11));
  e.bonds.push_back(B(10, 12));
  e.atoms[6].constraints.set(ir::AtomConstraintFamily::Degree{Lit(1)});
  e.dative_bonds = {DativeBondEntry{Ids({8}), AtomId(13), ir::DativeBondForm{}}};
  e.aromatic_systems = {AromaticSystemEntry{Ids({3, 1, 5, 0, 2, 4}),
                                            AromaticSystemForm::new_(ir::ElectronCountsForm::lit({1, 1, 1, 1, 1, 1}))}};
  e.multicenter_bonds = {
      MulticenterBondEntry{Ids({13, 7, 6}), MulticenterBondForm::new_(ir::ElectronCountsForm::lit({2, 1, 1}))}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(12), AtomId(8), ir::NoncovalentBondForm{}}};
  e.stereo_atoms = {
      StereoAtomEntry{AtomId(1), {A(8), A(2), A(0), H(1)}, Kinded<StereoAtomForm>(StereoKind::Tetrahedral, 0)}};
  e.stereo_bonds = {
      StereoBondEntry{BondId(10), {A(4), H(9), A(12), A(11)}, Kinded<StereoBondForm>(StereoKind::CisTrans, 1)}};
  e.constraints = {Constraint::Atom{AtomId(2), ir::AtomConstraintFamily::Degree{Lit(3)}},
                   ir::MoleculeConstraint{ir::MoleculeConstraint::ChargeSum{Ids({8, 13}), Lit(0)}},
                   Constraint::StereoBond{StereoBondId(0), StereoKind::CisTrans,
                                          ir::StereoBondConstraintForm::Stereogenicity{ir::StereogenicityForm()}}};
  return e;
}

// Centres over frames of two or three implicit hydrogens, so that several
// frame orders give one canonical frame: kinded and kindless frames,
// constraints of their own naming ligand positions, and molecule
// constraints naming them (inside Not and And).
MoleculeEntries Hydrogens() {
  MoleculeEntries e;
  // Chain 3 - 0 - 1 - 2 - 4.
  e.atoms = {CarbonH(2), CarbonH(2), CarbonH(2), CarbonH(3), CarbonH(3)};
  e.bonds = {B(3, 0), B(0, 1), B(1, 2), B(2, 4)};
  auto s0 = Kinded<StereoAtomForm>(StereoKind::Tetrahedral, std::nullopt);
  s0.constraints = ir::StereoAtomConstraintsForm{ir::StereoAtomConstraintForm::Topicity{Enantiotopic(0, 2)}};
  StereoAtomForm s1;  // kindless
  s1.constraints = ir::StereoAtomConstraintsForm{ir::StereoAtomConstraintForm::Topicity{Enantiotopic(1, 3)}};
  e.stereo_atoms = {
      StereoAtomEntry{AtomId(0), {H(0), A(3), H(0), A(1)}, s0},
      StereoAtomEntry{AtomId(1), {A(2), H(1), A(0), H(1)}, s1},
      StereoAtomEntry{
          AtomId(2), {H(2), H(2), A(4), A(1)}, Kinded<StereoAtomForm>(StereoKind::Tetrahedral, std::nullopt)}};
  e.constraints = {Constraint::not_(Constraint::and_({TopicityLeaf(2, 0, 2), TopicityLeaf(0, 1, 3)})),
                   TopicityLeaf(2, 1, 3)};
  return e;
}

// Two stars of seven arms with kindless frames: one plain, one holding a
// topicity pair (moved with its ligands, no permutation), and a molecule
// constraint over atoms of both.
MoleculeEntries Stars() {
  MoleculeEntries e;
  e.atoms.assign(16, CarbonH(3));
  e.atoms[0] = CarbonH(0);
  e.atoms[8] = CarbonH(0);
  for (std::uint32_t i = 1; i < 8; ++i) {
    e.bonds.push_back(B(0, i));
    e.bonds.push_back(B(8, 8 + i));
  }
  // Arms 2 to 5 halogens and a hydroxyl, 1, 6 and 7 methyls alike.
  using vesk::chem::Element;
  for (std::uint32_t centre : {0u, 8u}) {
    e.atoms[centre + 2] = Atom(Element::F, 0);
    e.atoms[centre + 3] = Atom(Element::Cl, 0);
    e.atoms[centre + 4] = Atom(Element::Br, 0);
    e.atoms[centre + 5] = Atom(Element::O, 1);
  }
  StereoAtomForm pair;
  pair.constraints = ir::StereoAtomConstraintsForm{ir::StereoAtomConstraintForm::Topicity{Enantiotopic(1, 5)}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), {A(7), A(3), A(5), A(1), A(6), A(2), A(4)}, StereoAtomForm{}},
                    StereoAtomEntry{AtomId(8), {A(15), A(11), A(13), A(9), A(14), A(10), A(12)}, pair}};
  e.constraints = {ir::MoleculeConstraint{ir::MoleculeConstraint::Connected{Ids({0, 8, 12})}}};
  return e;
}

// Stereo held as flags of atoms and bonds (as the SMILES reader writes
// them): a tetrahedral flag on a centre and a cis/trans flag on a double
// bond, whose cosets name frames of atom ids.
MoleculeEntries Flags() {
  MoleculeEntries e;
  // 0 a centre bearing 1 (F), 2 (Cl), 3; 3=4 a double bond, 4 bearing 5, 6.
  e.atoms = {
      CarbonH(1), Atom(vesk::chem::Element::F, 0), Atom(vesk::chem::Element::Cl, 0), CarbonH(1), CarbonH(1), CarbonH(3),
      CarbonH(3)};
  e.bonds = {B(0, 1), B(0, 2), B(0, 3), B(3, 4, 2), B(4, 5), B(4, 6)};
  e.atoms[0].constraints.set(
      ir::AtomConstraintFamily::TetrahedralStereo{ir::TetrahedralStereoForm::stereo(ir::StereoCoset::lit(1))});
  e.bonds[3].attributes.constraints.set(BCisTrans(CisTransStereoForm::stereo(ir::StereoCoset::lit(0))));
  return e;
}

std::vector<Molecule> Samples() {
  std::vector<Molecule> out;
  for (auto entries : {Families(), Hydrogens(), Stars(), Flags()}) {
    auto m = Molecule::try_from_entries(std::move(entries));
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
    if (m) out.push_back(std::move(*m));
  }
  return out;
}

// The molecule each level builds is the one rebuilt step by step, and so is
// the correspondence at Full, on every numbering of every sample.
TEST(CanonicalMolecule, OnePassBuildsTheMoleculeRebuiltStepByStep) {
  const auto samples = Samples();
  ASSERT_EQ(samples.size(), 4u);
  std::mt19937 rng(41);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    for (int t = 0; t < 6; ++t) {
      const Molecule m = t == 0 ? samples[k] : canon_test::Shuffled(samples[k], rng);
      for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                         CanonicalizeLevel::Full})
        for (bool para_stereo : {false, true}) {
          const auto oracle = canon_oracle::CanonicalMolecule(m, level, para_stereo);
          ASSERT_TRUE(oracle.has_value()) << k << " " << t;
          EXPECT_EQ(ir::canonicalize_by(m, level, para_stereo), oracle->first)
              << "sample " << k << ", numbering " << t << ", level " << static_cast<int>(level);
          if (level == CanonicalizeLevel::Full) {
            EXPECT_EQ(ir::canonicalize_with_correspondence(m, para_stereo), *oracle) << k << " " << t;
          }
        }
    }
  }
}

}  // namespace
