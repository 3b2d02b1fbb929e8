// Disjoint combination: layout, correspondences, constraints, and the sharing
// of families that combine_from leaves alone.

#include "vesk/ir/editor/combine.hpp"

#include <gtest/gtest.h>

#include "transforms_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace transforms_test;
using vesk::ir::combine;
using vesk::ir::combine_all;
using vesk::ir::combine_from;
using vesk::ir::EntityKind;

// Two atoms and a bond, a stereo atom on atom 1 whose frame names both atoms
// (one through a virtual ligand), a noncovalent bond and one constraint.
Molecule Sample() {
  auto e = WithAtoms(3);
  // The forms differ from atom to atom; atom 2 carries charge 2. A copied form can thus be traced
  // to its source atom after the ids shift.
  e.atoms = {Tagged(0), Tagged(1), Tagged(2)};
  e.bonds = {Bond(0, 1)};
  // The ends are given larger first. The molecule lists them smaller first, so the shifted copy
  // reads (4, 5) below and not (5, 4).
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(2), AtomId(1), {}}};
  e.stereo_atoms = {StereoAtomEntry{
      AtomId(1),
      {StereoLigand{AtomId(0), StereoLigandKind::Atom}, StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen}},
      {}}};
  e.stereo_bonds = {StereoBondEntry{BondId(0), Frame({1, 0}), {}}};
  // Names atom 2 alone, so a renumbered copy in the doubled molecule must name atom 5.
  e.constraints = {ChargeSum(Ids({2}), 1)};
  return Molecule::from_entries(std::move(e));
}

TEST(Combine, WithItselfDoublesTheMolecule) {
  const Molecule m = Sample();
  // The map follows the second operand into the result. The first operand keeps its ids, so with
  // three atoms in front, atom 0 goes to 3 and atom 2 to 5, out of 6.
  const auto [doubled, map] = combine(m, m);
  EXPECT_EQ(doubled.atom_count(), 6u);
  EXPECT_EQ(map.atoms, Images<AtomId>({3, 4, 5}, 6));
  EXPECT_EQ(map.bonds, Images<BondId>({1}, 2));
  EXPECT_EQ(map.noncovalent_bonds, Images<NoncovalentBondId>({1}, 2));
  EXPECT_EQ(map.stereo_atoms, Images<StereoAtomId>({1}, 2));
  EXPECT_EQ(map.stereo_bonds, Images<StereoBondId>({1}, 2));
  // A family with no entries on either side still has a correspondence, with no images and a right
  // side of size 0.
  EXPECT_EQ(map.dative_bonds, Images<DativeBondId>({}, 0));
  // The second copy's references name the second copy.
  EXPECT_EQ(doubled.bond(BondId(1)).atoms, std::make_pair(AtomId(3), AtomId(4)));
  EXPECT_EQ(doubled.stereo_atom(StereoAtomId(1)).site, AtomId(4));
  EXPECT_EQ(doubled.stereo_atom(StereoAtomId(1)).ligand_frame(),
            (std::vector{StereoLigand{AtomId(3), StereoLigandKind::Atom},
                         StereoLigand{AtomId(4), StereoLigandKind::ImplicitHydrogen}}));
  EXPECT_EQ(doubled.stereo_bond(StereoBondId(1)).site, BondId(1));
  EXPECT_EQ(doubled.noncovalent_bond(NoncovalentBondId(1)).atoms, std::make_pair(AtomId(4), AtomId(5)));
  EXPECT_EQ(doubled.atom(AtomId(5)).form->charge, Lit(2));
  // Constraints are concatenated, the second renumbered.
  EXPECT_EQ(doubled.constraints().entries(), (std::vector{ChargeSum(Ids({2}), 1), ChargeSum(Ids({5}), 1)}));
}

TEST(Combine, AllOfNoneOneAndSeveral) {
  const auto [none, none_maps] = combine_all(std::span<const Molecule>());
  EXPECT_EQ(none, Molecule());
  EXPECT_TRUE(none_maps.empty());

  const Molecule m = Sample();
  // With one input there is nothing to shift: the result equals the input and its map is the
  // identity.
  const auto [one, one_maps] = combine_all(std::span<const Molecule>(&m, 1));
  EXPECT_EQ(one, m);
  ASSERT_EQ(one_maps.size(), 1u);
  EXPECT_EQ(one_maps[0], IdentityOf(m));

  // An empty input comes first, so the maps must not assume that the first molecule has atoms. The
  // water adds three atoms and two bonds and no relation.
  const std::vector<Molecule> inputs{Molecule(), m, Molecule::from_entries(Waters(1))};
  const auto [all, maps] = combine_all(std::span<const Molecule>(inputs));
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(maps[0].atoms, Images<AtomId>({}, 6));
  // The right side of a map counts the whole result. Even the empty molecule's map therefore shows
  // the one stereo atom that a later input brings.
  EXPECT_EQ(maps[0].stereo_atoms.right_count(), 1u);
  // The ids of m do not move, as nothing stands before them. Only atoms and bonds need a larger
  // right side, 3 + 3 = 6 and 1 + 2 = 3; the other families have no entries but those of m.
  EXPECT_EQ(maps[1], [&] {
    MoleculeCorrespondence c = IdentityOf(m);
    c.atoms = Images<AtomId>({0, 1, 2}, 6);
    c.bonds = Images<BondId>({0}, 3);
    return c;
  }());
  EXPECT_EQ(maps[2].atoms, Images<AtomId>({3, 4, 5}, 6));
  EXPECT_EQ(maps[2].bonds, Images<BondId>({1, 2}, 3));
}

TEST(Combine, FromAppendsInPlace) {
  Molecule receiver = Sample();
  // Copied before the call because combine_from changes the receiver in place. The copy is also
  // the molecule against which sharing is measured.
  const Molecule before = receiver;
  const MoleculeCorrespondence map = combine_from(receiver, Molecule::from_entries(Waters(1)));
  EXPECT_EQ(map.atoms, Images<AtomId>({3, 4, 5}, 6));
  EXPECT_EQ(map.bonds, Images<BondId>({1, 2}, 3));
  // No stereo atom was appended, so there are no images, but the receiver's own one still counts
  // on the right side.
  EXPECT_EQ(map.stereo_atoms, Images<StereoAtomId>({}, 1));
  EXPECT_EQ(receiver, combine(before, Molecule::from_entries(Waters(1))).first);
  // Families that gained nothing are still shared with the molecule the
  // receiver was copied from; those that gained entries are not.
  const auto shared = receiver.parts_shared_with(before);
  EXPECT_TRUE(shared.noncovalent_bonds);
  EXPECT_TRUE(shared.stereo_atoms);
  EXPECT_TRUE(shared.stereo_bonds);
  EXPECT_TRUE(shared.dative_bonds);
  EXPECT_FALSE(shared.atoms);
  EXPECT_FALSE(shared.bonds);
}

TEST(Combine, FromEmptyAndFromItself) {
  Molecule receiver = Sample();
  const Molecule before = receiver;
  const MoleculeCorrespondence map = combine_from(receiver, Molecule());
  EXPECT_EQ(receiver, before);
  EXPECT_EQ(map.atoms, Images<AtomId>({}, 3));
  EXPECT_EQ(map.stereo_bonds, Images<StereoBondId>({}, 1));

  // Source and receiver are the same object here. The result must be the same as from two separate
  // copies, so the entries read as source must not include those being appended.
  const MoleculeCorrespondence self = combine_from(receiver, receiver);
  EXPECT_EQ(self.atoms, Images<AtomId>({3, 4, 5}, 6));
  EXPECT_EQ(receiver, combine(before, before).first);
}

// Appending nothing leaves every part shared; appending lone atoms touches
// the graph and the atom forms only.
TEST(Combine, FromKeepsUntouchedPartsShared) {
  Molecule receiver = Sample();
  const Molecule before = receiver;
  combine_from(receiver, Molecule());
  const auto none = receiver.parts_shared_with(before);
  EXPECT_TRUE(none.graph && none.atoms && none.bonds && none.dative_bonds && none.aromatic_systems &&
              none.multicenter_bonds && none.noncovalent_bonds && none.stereo_atoms && none.stereo_bonds);
  // Atoms without bonds leave the bond forms and the relation families with nothing to gain. The
  // receiver goes from 3 atoms to 5.
  combine_from(receiver, Molecule::from_entries(WithAtoms(2)));
  EXPECT_EQ(receiver.atom_count(), 5u);
  const auto atoms = receiver.parts_shared_with(before);
  EXPECT_FALSE(atoms.atoms);
  EXPECT_TRUE(atoms.bonds && atoms.dative_bonds && atoms.aromatic_systems && atoms.multicenter_bonds &&
              atoms.noncovalent_bonds && atoms.stereo_atoms && atoms.stereo_bonds);
}

TEST(Combine, OffsetCorrespondence) {
  // The arguments are the first image, the number of images and the size of the right side: from
  // 2, three images give 2, 3, 4.
  EXPECT_EQ(vesk::ir::offset_correspondence<BondId>(2, 3, 6), Images<BondId>({2, 3, 4}, 6));
  // The same images against a right side of 4, whose ids end at 3. Image 4 does not fit, so the
  // call stops instead of returning a map.
  EXPECT_EQ(vesk_test::stop_message([] { vesk::ir::offset_correspondence<AtomId>(2, 3, 4); }),
            "correspondence image is out of range for the declared right id space");
}

}  // namespace
