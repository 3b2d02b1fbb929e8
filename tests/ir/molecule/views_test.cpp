/*
 * Checks the read-only views of a molecule: lookup by id, by participants and by incidence, along
 * with the atom, stereo and ring values derived from them. Most tests build the same immutable
 * fixture through `Rich` and compare view results with ids that follow from the order of its entry
 * lists, so reordering or inserting an entry there shifts expectations across several tests.
 * Lookups show three outcomes that must stay distinct: a value, an empty result when nothing
 * matches, and a stop with a message when a participant id lies outside the molecule. Ring tests
 * use their own fused-ring molecule.
 */
#include "vesk/ir/molecule/views.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "molecule_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::NeighborView;
using vesk::ir::NumForm;
using vesk::ir::RingScope;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
namespace ir = vesk::ir;

// With `nullopt` the form keeps its default configuration; otherwise it holds a tetrahedral one
// with that literal coset.
StereoAtomForm Tetra(std::optional<std::uint32_t> coset) {
  StereoAtomForm f;
  if (coset) f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(*coset));
  return f;
}

// Atoms 0..5: a chain 0-1-2-3 plus atoms 4 and 5 bonded to 1; a dative bond
// 4 -> 0, a dative bond {4, 5} -> 2, a noncovalent bond 0..3, a multicenter
// bond over {1, 4, 5}, an aromatic system over {0, 1, 2}, a stereo atom on 1
// and a stereo bond on bond 1-2 whose frame names atom 1 again.
Molecule Rich() {
  // Ids are positions in these lists: bond 1 is 1-2 because it is the second entry, and the stereo
  // bond below refers to it by that number. The bonds must therefore keep their order.
  MoleculeEntries e;
  e.atoms.assign(6, GroundCarbon());
  e.bonds = {Bond(0, 1), Bond(1, 2), Bond(2, 3), Bond(1, 4), Bond(1, 5)};
  for (auto& b : e.bonds) b.attributes = SingleBond();
  // The second entry gives its donors as 5, 4 on purpose, and the noncovalent bond below gives 3
  // before 0, so the tests can show that lookups and listings don't depend on the order of entry.
  e.dative_bonds = {DativeBondEntry{Ids({4}), AtomId(0), vesk::ir::DativeBondForm{Lit(1), {}}},
                    DativeBondEntry{Ids({5, 4}), AtomId(2), vesk::ir::DativeBondForm{Lit(1), {}}}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(3), AtomId(0), {}}};
  e.multicenter_bonds = {MulticenterBondEntry{Ids({1, 4, 5}), MulticenterBondForm::new_(E({1, 0, 1}))}};
  e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm::new_(EU())}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(1), Frame({0, 2, 4, 5}), Tetra(0)}};
  e.stereo_bonds = {StereoBondEntry{BondId(1), Frame({0, 3, 1, 4}), StereoBondForm{}}};
  return Molecule::from_entries(std::move(e));
}

TEST(Views, GetAndIter) {
  const Molecule m = Rich();
  EXPECT_TRUE(m.atom_views().get(AtomId(5)).has_value());
  // Six atoms have ids 0 to 5, so 6 is the first one past the end. The lines below probe the same
  // boundary for other families; `get` answers with an empty optional there rather than stopping.
  EXPECT_FALSE(m.atom_views().get(AtomId(6)).has_value());
  EXPECT_FALSE(m.bond_views().get(BondId(5)).has_value());
  EXPECT_FALSE(m.dative_bond_views().get(DativeBondId(2)).has_value());
  EXPECT_FALSE(m.stereo_bond_views().get(StereoBondId(1)).has_value());
  std::vector<std::uint32_t> ids;
  for (const auto v : m.bond_views().iter()) ids.push_back(v.id.value);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(m.dative_bond_views().iter().size(), 2u);
  EXPECT_TRUE(Molecule().atom_views().iter().empty());
}

// Incidence counts every role an atom plays in a bond, and `of_id` finds an entity from its
// participants whatever order they are given in.
TEST(Views, IncidentAndOfId) {
  const Molecule m = Rich();
  EXPECT_EQ(m.bond_views().incident_ids(AtomId(1)), (std::vector{BondId(0), BondId(1), BondId(3), BondId(4)}));
  // Atom 4 is a donor in both dative bonds, while atom 2 is found as the acceptor of the second.
  // Both roles count as incident.
  EXPECT_EQ(m.dative_bond_views().incident_ids(AtomId(4)), (std::vector{DativeBondId(0), DativeBondId(1)}));
  EXPECT_EQ(m.dative_bond_views().incident_ids(AtomId(2)), (std::vector{DativeBondId(1)}));
  EXPECT_EQ(m.dative_bond_views().incident(AtomId(0)).at(0).id, DativeBondId(0));
  EXPECT_EQ(m.aromatic_system_views().incident_ids(AtomId(3)), std::vector<vesk::AromaticSystemId>{});
  EXPECT_EQ(m.multicenter_bond_views().incident_ids(AtomId(5)), (std::vector{MulticenterBondId(0)}));
  EXPECT_EQ(m.noncovalent_bond_views().incident_ids(AtomId(3)), (std::vector{NoncovalentBondId(0)}));

  EXPECT_EQ(m.bond_views().of_id(AtomId(2), AtomId(1)), BondId(1));
  EXPECT_EQ(m.bond_views().of_id(AtomId(0), AtomId(2)), std::nullopt);
  const std::vector<AtomId> donors = Ids({4, 5});
  EXPECT_EQ(m.dative_bond_views().of_id(AtomId(2), donors), DativeBondId(1));
  // The donor set exists, but only with acceptor 2, so donors and acceptor must match together.
  EXPECT_EQ(m.dative_bond_views().of_id(AtomId(0), donors), std::nullopt);
  EXPECT_EQ(m.noncovalent_bond_views().of_id(AtomId(0), AtomId(3)), NoncovalentBondId(0));
  EXPECT_EQ(m.noncovalent_bond_views().of_id(AtomId(3), AtomId(0)), NoncovalentBondId(0));
  // This is the stored frame 0, 2, 4, 5 reversed, and it still matches. Dropping one ligand, as in
  // the next check, gives no match: a subset of the frame is not enough.
  EXPECT_EQ(m.stereo_atom_views().of_id(AtomId(1), Frame({5, 4, 2, 0})), StereoAtomId(0));
  EXPECT_EQ(m.stereo_atom_views().of_id(AtomId(1), Frame({5, 4, 2})), std::nullopt);
  EXPECT_EQ(m.stereo_bond_views().of_id(BondId(1), Frame({4, 1, 3, 0})), StereoBondId(0));
  // Participants outside the molecule stop with the family's message, as
  // they do for every reading operation but `get`.
  const char* atom_message = "atom id must refer to an atom in this molecule";
  EXPECT_EQ(vesk_test::stop_message([&] { (void)m.dative_bond_views().of_id(AtomId(9), donors); }), atom_message);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)m.dative_bond_views().of_id(AtomId(2), Ids({4, 9})); }), atom_message);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)m.stereo_atom_views().of_id(AtomId(6), Frame({0})); }), atom_message);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)m.noncovalent_bond_views().of_id(AtomId(0), AtomId(6)); }),
            atom_message);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)m.stereo_bond_views().of_id(BondId(5), Frame({0})); }),
            "bond id must refer to a bond in this molecule");
}

// `at_id` looks only at the site, whereas `incident_ids` also reaches atoms that appear as
// ligands.
TEST(Views, StereoAtAndIncident) {
  const Molecule m = Rich();
  EXPECT_EQ(m.stereo_atom_views().at_id(AtomId(1)), StereoAtomId(0));
  // Atom 0 is a ligand of the stereo atom, not its site.
  EXPECT_EQ(m.stereo_atom_views().at_id(AtomId(0)), std::nullopt);
  EXPECT_EQ(m.stereo_atom_views().incident_ids(AtomId(0)), (std::vector{StereoAtomId(0)}));
  EXPECT_EQ(m.stereo_bond_views().at_id(BondId(1)), StereoBondId(0));
  EXPECT_EQ(m.stereo_bond_views().at_id(BondId(0)), std::nullopt);
  // Atom 1 ends the site bond and is a ligand too: listed once.
  EXPECT_EQ(m.stereo_bond_views().incident_ids(AtomId(1)), (std::vector{StereoBondId(0)}));
  EXPECT_EQ(m.stereo_bond_views().incident_ids(AtomId(4)), (std::vector{StereoBondId(0)}));
  // Atom 5 is bonded to atom 1, an end of the site bond, but is not in the frame. Being a
  // neighbour of the site doesn't make an atom incident.
  EXPECT_TRUE(m.stereo_bond_views().incident_ids(AtomId(5)).empty());
}

TEST(Views, AtomIdsOfEveryFamily) {
  const Molecule m = Rich();
  // Donors come out ascending although the entry listed 5 before 4, and the acceptor follows them.
  EXPECT_EQ(m.dative_bond(DativeBondId(1)).atom_ids(), Ids({4, 5, 2}));
  EXPECT_EQ(m.multicenter_bond(MulticenterBondId(0)).atom_ids(), Ids({1, 4, 5}));
  EXPECT_EQ(m.stereo_atom(StereoAtomId(0)).atom_ids(), Ids({1, 0, 2, 4, 5}));
  // The site bond's ends, then the ligands' atoms not yet given.
  EXPECT_EQ(m.stereo_bond(StereoBondId(0)).atom_ids(), Ids({1, 2, 0, 3, 4}));
  std::vector<StereoLigand> frame = Frame({0, 2});
  // An implicit hydrogen has no atom of its own, so this ligand carries the id of the site atom.
  // That is why `atom_ids` below lists atom 1 once, as the site, and the atom-ligand accessors
  // return two of the three ligands.
  frame.push_back(StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen});
  MoleculeEntries e;
  e.atoms.assign(3, GroundCarbon());
  e.bonds = {Bond(0, 1), Bond(1, 2)};
  e.atoms[1].implicit_hydrogens = Lit(1);
  e.stereo_atoms = {StereoAtomEntry{AtomId(1), frame, StereoAtomForm{}}};
  const Molecule h = Molecule::from_entries(std::move(e));
  const auto v = h.stereo_atom(StereoAtomId(0));
  EXPECT_EQ(v.atom_ids(), Ids({1, 0, 2}));
  EXPECT_EQ(v.atom_ligand_ids(), Ids({0, 2}));
  EXPECT_EQ(v.atom_ligands().size(), 2u);
}

TEST(Views, AtomViewCountsAndNeighbors) {
  const Molecule m = Rich();
  const auto a = m.atom(AtomId(1));
  // Atom 1 has four single bonds, to 0, 2, 4 and 5, giving valence 4. Its place in the multicenter
  // bond and the aromatic system adds nothing to this figure.
  EXPECT_EQ(a.valence().as_lit(), 4);
  EXPECT_EQ(a.heavy_atom_degree().as_lit(), 4);
  EXPECT_TRUE(a.is_in_aromatic_system());
  EXPECT_FALSE(m.atom(AtomId(3)).is_in_aromatic_system());
  EXPECT_TRUE(ir::is_undetermined(a.aromatic_valence()));
  // Dative bond 0 donates one pair from atom 4 to atom 0.
  EXPECT_EQ(m.atom(AtomId(0)).accepted_pairs().as_lit(), 1);
  EXPECT_EQ(a.bond_ids(), (std::vector{BondId(0), BondId(1), BondId(3), BondId(4)}));
  EXPECT_EQ(m.atom(AtomId(4)).dative_bonds().size(), 2u);
  // Bond 1 joins atoms 1 and 2, both in the aromatic system {0, 1, 2}. Bond 2 joins 2 and 3, and
  // one member end is not enough.
  EXPECT_TRUE(m.bond(BondId(1)).is_in_aromatic_system());
  EXPECT_FALSE(m.bond(BondId(2)).is_in_aromatic_system());
  std::vector<NeighborView> nbs;
  for (const NeighborView nb : m.neighbors(AtomId(2))) nbs.push_back(nb);
  // Atoms 4 and 5 donate to atom 2 through a dative bond yet are not listed: neighbours come from
  // the ordinary bonds alone.
  EXPECT_EQ(nbs, (std::vector{NeighborView{AtomId(1), BondId(1)}, NeighborView{AtomId(3), BondId(2)}}));
  EXPECT_EQ(vesk_test::stop_message([&] { (void)m.neighbors(AtomId(6)); }),
            "atom id must refer to an atom in this molecule");
  EXPECT_TRUE(m.atom(AtomId(0)).is_ground());
  MoleculeEntries e = WithAtoms(1);
  EXPECT_FALSE(Molecule::from_entries(std::move(e)).atom(AtomId(0)).is_ground());
}

// A coset has meaning only relative to a ligand order, so `coset_for` re-expresses the stored one
// for the frame it is given.
TEST(Views, CosetFor) {
  const Molecule m = Rich();
  const auto v = m.stereo_atom(StereoAtomId(0));
  // Its own frame: the stored coset unchanged.
  EXPECT_EQ(v.coset_for(v.ligands), StereoCoset::lit(0));
  // One swap of two ligands: the mirror coset.
  EXPECT_EQ(v.coset_for(Frame({2, 0, 4, 5})), StereoCoset::lit(1));
  // An even rearrangement keeps the coset.
  EXPECT_EQ(v.coset_for(Frame({2, 0, 5, 4})), StereoCoset::lit(0));
  // Atom 3 is not a ligand of this centre, so no permutation leads to this frame and the result is
  // empty.
  EXPECT_EQ(v.coset_for(Frame({0, 2, 4, 3})), std::nullopt);
  const auto open = m.stereo_bond(StereoBondId(0));
  // The stereo bond was built with a default form, so there is no coset to convert. Asking stops
  // even for its own frame, unlike the mismatched frame above.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)open.coset_for(open.ligands); }), "stereo view has a concrete coset");
}

// Fused five-six pair: atoms 0..8, five-ring 0-1-2-3-4, six-ring 0-4-5-6-7-8
// sharing the bond 0-4.
TEST(Views, RingViews) {
  MoleculeEntries e;
  e.atoms.assign(9, GroundCarbon());
  // List order sets the bond ids: bond 0 is 0-1, bond 4 is the shared 4-0 and bond 9 is 8-0. With
  // ten bonds, id 10 is the first invalid one, used in the last check.
  for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 0}})
    e.bonds.push_back(BondEntry{AtomId(a), AtomId(b), SingleBond()});
  const Molecule m = Molecule::from_entries(std::move(e));
  const auto rings = m.rings(22, true);
  // The nine-atom outer perimeter is also a cycle, but it is not reported as a third ring.
  EXPECT_EQ(rings.ring_set().len(), 2u);
  EXPECT_EQ(rings.ring_set().ids(), (std::vector{ir::RingId(0), ir::RingId(1)}));
  const auto pairs = rings.ring_set().iter();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, ir::RingId(1));
  EXPECT_EQ(pairs[1].second, rings.ring_set().get(ir::RingId(1)));
  EXPECT_EQ(rings.ring_set().get(ir::RingId(2)), nullptr);
  EXPECT_EQ(rings.atom(AtomId(0)).ring_membership(RingScope::size(5)), 1);
  EXPECT_EQ(rings.atom(AtomId(0)).ring_membership(RingScope::all()), 2);
  // Atom 0 has ring bonds to 1, 4 and 8. The shared bond to 4 counts once although it lies in two
  // rings, and as all three are single the ring valence is 3 too.
  EXPECT_EQ(rings.atom(AtomId(0)).ring_degree().as_lit(), 3);
  EXPECT_EQ(rings.atom(AtomId(0)).ring_valence().as_lit(), 3);
  EXPECT_EQ(rings.bond(BondId(4)).ring_membership(RingScope::all()), 2);
  // Bond 0-1 lies in the five-ring only, so the scope limited to size 6 finds none.
  EXPECT_EQ(rings.bond(BondId(0)).ring_membership(RingScope::size(6)), 0);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)rings.bond(BondId(10)); }),
            "bond id must refer to a bond in this molecule");
}

}  // namespace
