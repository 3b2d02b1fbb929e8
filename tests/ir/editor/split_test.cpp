// Splitting into components: joins through every relation and constraint,
// the orders of components, entities and constraints, and the
// correspondences into the source.

#include "vesk/ir/editor/split.hpp"

#include <gtest/gtest.h>

#include "transforms_test_util.hpp"
#include "vesk/ir/editor/combine.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace transforms_test;
using vesk::ir::constraint_atoms;
using vesk::ir::split;

// The source atoms of each component, in component order.
std::vector<std::vector<std::uint32_t>> Parts(const Molecule& m) {
  std::vector<std::vector<std::uint32_t>> out;
  // Each pair read from split holds the part and its correspondence, whose left ids count within
  // the part and whose right ids are those of the source. Keeping only the right side gives source
  // numbers, in the order of the part's own atoms.
  for (const auto& [part, corr] : split(m)) {
    std::vector<std::uint32_t> atoms;
    for (const auto& [l, r] : corr.atoms.matched_pairs()) atoms.push_back(r.value);
    out.push_back(atoms);
  }
  return out;
}

using Parts_ = std::vector<std::vector<std::uint32_t>>;

// A component needs at least one atom. The charge sum over the whole molecule is there to show
// that a constraint alone does not create one: with no atoms it has nowhere to go and the result
// stays empty.
TEST(Split, EmptyMoleculeGivesNothing) {
  auto e = WithAtoms(0);
  e.constraints = {ChargeSum(std::nullopt, 0)};
  EXPECT_TRUE(split(Molecule::from_entries(std::move(e))).empty());
}

TEST(Split, ComponentsBySmallestAtom) {
  auto e = WithAtoms(5);
  e.atoms = {Tagged(0), Tagged(1), Tagged(2), Tagged(3), Tagged(4)};
  // The bond listed first belongs to the component that comes second. The parts are ordered by
  // their smallest source atom, 0, 1 and 4, and not by the order in which bonds name them.
  e.bonds = {Bond(3, 1), Bond(0, 2)};
  const Molecule m = Molecule::from_entries(std::move(e));
  const auto parts = split(m);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(Parts(m), (Parts_{{0, 2}, {1, 3}, {4}}));
  // In the first component source atom 2 is atom 1, and the bond keeps its form.
  const Molecule& first = parts[0].first;
  EXPECT_EQ(first.atom_count(), 2u);
  EXPECT_EQ(first.atom(AtomId(1)).form->charge, Lit(2));
  EXPECT_EQ(first.bond(BondId(0)).atoms, std::make_pair(AtomId(0), AtomId(1)));
  // Bond ids start again from 0 in each part. Bond 0 of the second part is source bond 0 (1-3),
  // while bond 0 of the first part is source bond 1 (0-2).
  EXPECT_EQ(parts[1].second.bonds.matched_pairs(), (std::vector{std::pair{BondId(0), BondId(0)}}));
  EXPECT_EQ(parts[0].second.bonds.matched_pairs(), (std::vector{std::pair{BondId(0), BondId(1)}}));
  // The right count is the size of the source, 5 atoms, although this part matches only two of
  // them.
  EXPECT_EQ(parts[0].second.atoms.right_count(), 5u);
  // An isolated atom: one atom, one pair.
  EXPECT_EQ(parts[2].first.atom_count(), 1u);
  EXPECT_EQ(parts[2].second.atoms.len(), 1u);
}

// Each relation family (and a relational constraint) alone joins atoms 0-1
// to atoms 2-3.
TEST(Split, EveryRelationJoins) {
  using R = RelationalConstraint;
  // Each case adds its joining entry to a molecule of two separate bonds, 0-1 and 2-3, so a single
  // component can only come from that entry. The lambdas capture nothing, which is what lets them
  // convert to a plain function pointer.
  struct Case {
    const char* name;
    void (*add)(MoleculeEntries&);
  };
  const Case cases[] = {
      {"noncovalent",
       [](MoleculeEntries& e) {
         e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(3), AtomId(1), {}}};
       }},
      {"dative",
       [](MoleculeEntries& e) {
         e.dative_bonds = {vesk::ir::DativeBondEntry{Ids({1}), AtomId(2), {}}};
       }},
      {"aromatic",
       [](MoleculeEntries& e) {
         e.aromatic_systems = {AromaticSystemEntry{Ids({2, 0}), {}}};
       }},
      {"multicenter",
       [](MoleculeEntries& e) {
         e.multicenter_bonds = {MulticenterBondEntry{Ids({1, 3}), {}}};
       }},
      {"stereo ligand",
       [](MoleculeEntries& e) {
         e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1, 2}), {}}};
       }},
      {"stereo bond ligand",
       [](MoleculeEntries& e) {
         // The site is bond 1, atoms 2-3, and ligand 3 lies on it. Only ligand 0 reaches the other
         // half.
         e.stereo_bonds = {StereoBondEntry{BondId(1), Frame({3, 0}), {}}};
       }},
      {"relational constraint",
       [](MoleculeEntries& e) {
         // This dative bond stays within atoms 0 and 1 and joins nothing new. It gives the
         // constraint something to name, so that the link to bond 1 (2-3) comes from the
         // constraint alone.
         e.dative_bonds = {vesk::ir::DativeBondEntry{Ids({0}), AtomId(1), {}}};
         e.constraints = {Constraint(R(R::DativeBondParallels{DativeBondId(0), BondId(1)}))};
       }},
      {"charge sum of the whole molecule", [](MoleculeEntries& e) { e.constraints = {ChargeSum(std::nullopt, 0)}; }},
      {"charge sum of two atoms",
       [](MoleculeEntries& e) {
         e.constraints = {ChargeSum(Ids({3, 0}), 0)};
       }},
  };
  for (const Case& c : cases) {
    auto e = WithAtoms(4);
    e.bonds = {Bond(0, 1), Bond(2, 3)};
    c.add(e);
    const Molecule m = Molecule::from_entries(std::move(e));
    EXPECT_EQ(Parts(m), (Parts_{{0, 1, 2, 3}})) << c.name;
    // Whatever joined the parts is carried into the one component.
    const auto parts = split(m);
    // With all four atoms in one component every id stays the same, so the part can be compared
    // with the source directly.
    EXPECT_EQ(parts[0].first, m) << c.name;
  }
}

TEST(Split, ConstraintsGoToTheirComponentInOrder) {
  auto e = WithAtoms(4);
  // The components are {0, 2} and {1, 3}, so source atoms 2 and 3 each become atom 1 of their
  // part.
  e.bonds = {Bond(0, 2), Bond(1, 3)};
  const Constraint c1 = ChargeSum(Ids({2}), 1);
  const Constraint c2 = Constraint(Constraint::Atom{AtomId(3), Valence(Lit(2))});
  const Constraint c3 = Constraint(Constraint::Bond{BondId(0), BAro(B(true))});
  // This constraint and the empty charge sum below name no atom. They belong to no component and
  // appear in neither expected list.
  const Constraint empty_and = Constraint::and_({});
  const Constraint empty_list = ChargeSum(std::vector<AtomId>{}, 0);
  e.constraints = {c1, empty_and, c2, empty_list, c3};
  const auto parts = split(Molecule::from_entries(std::move(e)));
  ASSERT_EQ(parts.size(), 2u);
  // c1 and c3 keep their relative order although constraints of other scopes stood between them in
  // the source.
  EXPECT_EQ(parts[0].first.constraints().entries(),
            (std::vector{ChargeSum(Ids({1}), 1), Constraint(Constraint::Bond{BondId(0), BAro(B(true))})}));
  EXPECT_EQ(parts[1].first.constraints().entries(),
            (std::vector{Constraint(Constraint::Atom{AtomId(1), Valence(Lit(2))})}));
}

TEST(Split, StereoFramesKeepOrderAndKinds) {
  auto e = WithAtoms(6);
  // Atoms 0, 1, 3 and 5 become 0, 1, 2 and 3 of the first part. The frame 5, 3, 1 must therefore
  // read 3, 2, 1, with the lone pair still in the middle; sorting the ligands would change the
  // frame.
  e.bonds = {Bond(1, 3), Bond(3, 5), Bond(5, 0)};
  e.stereo_atoms = {StereoAtomEntry{
      AtomId(3),
      {StereoLigand{AtomId(5), StereoLigandKind::Atom}, StereoLigand{AtomId(3), StereoLigandKind::LonePair},
       StereoLigand{AtomId(1), StereoLigandKind::Atom}},
      {}}};
  e.stereo_bonds = {StereoBondEntry{BondId(1), Frame({1, 0}), {}}};
  const auto parts = split(Molecule::from_entries(std::move(e)));
  ASSERT_EQ(parts.size(), 3u);  // {0, 1, 3, 5}, {2}, {4}
  const Molecule& m = parts[0].first;
  const std::vector<StereoLigand> frame = m.stereo_atom(StereoAtomId(0)).ligand_frame();
  EXPECT_EQ(frame, (std::vector{StereoLigand{AtomId(3), StereoLigandKind::Atom},
                                StereoLigand{AtomId(2), StereoLigandKind::LonePair},
                                StereoLigand{AtomId(1), StereoLigandKind::Atom}}));
  EXPECT_EQ(m.stereo_bond(StereoBondId(0)).site, BondId(1));
  // Ligands 1 and 0 keep their numbers here, so what this checks is that they are not put in
  // ascending order.
  EXPECT_EQ(m.stereo_bond(StereoBondId(0)).ligand_frame(), Frame({1, 0}));
}

TEST(Split, ConstraintScopes) {
  using R = RelationalConstraint;
  auto e = WithAtoms(5);
  e.bonds = {Bond(4, 1), Bond(0, 2)};
  e.dative_bonds = {vesk::ir::DativeBondEntry{Ids({3, 0}), AtomId(2), {}}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(2), Frame({0, 3}), {}}};
  const Molecule m = Molecule::from_entries(std::move(e));
  // Atoms are collected from left to right through the tree, and repeats are kept. Bond 0, entered
  // as 4-1, gives 1, 4, and the charge sum gives its list as written, 3, 3.
  EXPECT_EQ(
      constraint_atoms(m, Constraint::not_(Constraint::or_(
                              {Constraint(Constraint::Bond{BondId(0), BAro(B(true))}), ChargeSum(Ids({3, 3}), 0)}))),
      Ids({1, 4, 3, 3}));
  // The dative bond gives its donors 0, 3 and then its acceptor 2; bond 1 adds 0, 2 again.
  EXPECT_EQ(constraint_atoms(m, Constraint(R(R::DativeBondParallels{DativeBondId(0), BondId(1)}))),
            Ids({0, 3, 2, 0, 2}));
  EXPECT_EQ(constraint_atoms(m, Constraint(R(R::StereoAtomContains{StereoAtomId(0), AtomId(4)}))), Ids({2, 0, 3, 4}));
  // The valence condition nested in the constraint names no atom of its own, so only the dative
  // bond's atoms are listed.
  EXPECT_EQ(constraint_atoms(m, Constraint(R(R::DativeBondAllDonors{DativeBondId(0), Valence(Lit(1))}))),
            Ids({0, 3, 2}));
  EXPECT_EQ(constraint_atoms(m, ChargeSum(std::nullopt, 0)), Ids({0, 1, 2, 3, 4}));
  // A bond has to be looked up to find its atoms, so a bond id past the end stops the call.
  EXPECT_EQ(vesk_test::stop_message([&] {
              constraint_atoms(m, Constraint(Constraint::Bond{BondId(9), BAro(B(true))}));
            }),
            "bond id must refer to a bond in this molecule");
}

// A bare atom id is not checked against the molecule: a constraint whose
// scope starts outside it lies in no component and reaches none, and the
// split reads nothing outside its tables.
TEST(Split, ConstraintOnAMissingAtomReachesNoComponent) {
  auto e = WithAtoms(3);
  e.bonds = {Bond(0, 1)};
  Molecule m = Molecule::from_entries(std::move(e));
  const Constraint kept = ChargeSum(Ids({2}), 0);
  // Pushed after the molecule is built, so split meets an atom id far past the three atoms. The
  // valid constraint comes after it, to show that the split carries on with the rest of the list.
  m.constraints_mut().push(Constraint(Constraint::Atom{AtomId(1000000), Valence(Lit(4))}));
  m.constraints_mut().push(kept);
  const auto parts = split(m);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[0].first.constraints().empty());
  // Source atom 2 is the only atom of the second part, so the charge sum now names atom 0.
  EXPECT_EQ(parts[1].first.constraints().entries(), std::vector{ChargeSum(Ids({0}), 0)});
}

// A stereo bond whose bond is missing is a broken source: the split stops
// with the bond family's message.
TEST(Split, StereoBondOnAMissingBondStops) {
  auto e = WithAtoms(4);
  e.bonds = {Bond(0, 1), Bond(1, 2)};
  e.stereo_bonds = {StereoBondEntry{BondId(1), Frame({0, 3}), {}}};
  const Molecule valid = Molecule::from_entries(std::move(e));
  auto one_bond = WithAtoms(4);
  one_bond.bonds = {Bond(0, 1)};
  const Molecule shorter = Molecule::from_entries(std::move(one_bond));
  // The graph and bond forms come from the molecule with one bond and the rest from the one with
  // two. Both have four atoms, so the atom forms still fit, but the stereo bond names bond 1,
  // which this graph lacks.
  const Molecule broken = Molecule::from_parts(
      shorter.graph(), std::vector<vesk::ir::AtomForm>(valid.atom_forms().begin(), valid.atom_forms().end()),
      std::vector<vesk::ir::BondForm>(shorter.bond_forms().begin(), shorter.bond_forms().end()), valid.dative_bonds(),
      valid.aromatic_systems(), valid.multicenter_bonds(), valid.noncovalent_bonds(), valid.stereo_atoms(),
      valid.stereo_bonds(), valid.constraints());
  EXPECT_EQ(vesk_test::stop_message([&] { split(broken); }), "bond id must refer to a bond in this molecule");
}

// The scope of a deep tree is read without recursion; the constraint joins
// its atoms and goes whole to their component.
TEST(Split, DeepConstraintTree) {
  Constraint c = ChargeSum(Ids({3, 1}), 0);
  for (int i = 0; i < 5000; ++i) c = Constraint::not_(std::move(c));
  auto e = WithAtoms(4);
  e.constraints = {c};
  const Molecule m = Molecule::from_entries(std::move(e));
  // The atoms come back as the charge sum lists them, 3 before 1, while the component below lists
  // them in ascending order.
  EXPECT_EQ(constraint_atoms(m, c), Ids({3, 1}));
  EXPECT_EQ(Parts(m), (Parts_{{0}, {1, 3}, {2}}));
}

// Many small components: each built alone, in order, with the right ids.
TEST(Split, ManyWaters) {
  const Molecule m = Molecule::from_entries(Waters(2000));
  const auto parts = split(m);
  ASSERT_EQ(parts.size(), 2000u);
  // Samples a few parts, the last being 1996. With three atoms and two bonds per water, part 499
  // must map its atom 2 to source atom 1499 and its bond 1 to source bond 999.
  for (std::uint32_t k = 0; k < 2000; k += 499) {
    EXPECT_EQ(parts[k].first.atom_count(), 3u);
    EXPECT_EQ(parts[k].first.bond_count(), 2u);
    EXPECT_EQ(parts[k].second.atoms.right_of(AtomId(2)), AtomId(3 * k + 2));
    EXPECT_EQ(parts[k].second.bonds.right_of(BondId(1)), BondId(2 * k + 1));
  }
}

// Splitting and combining the parts again gives the source, up to the
// renumbering the two correspondences describe.
TEST(Split, CombiningThePartsGivesTheSourceBack) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const Molecule m = Molecule::from_entries(RandomEntries(rng, 9));
    const auto parts = split(m);
    // These pointers refer to molecules inside parts, which must stay in place until combine_all
    // has read them.
    std::vector<const Molecule*> refs;
    for (const auto& p : parts) refs.push_back(&p.first);
    const auto [combined, into] = vesk::ir::combine_all(std::span<const Molecule* const>(refs));
    // combined id -> source id, family by family.
    MoleculeCorrespondence back;
    // Composes two maps for one id family, chosen by a member pointer. A part's local id leads to
    // the combined id through into[k] and to the source id through the split. If local atom 0 of
    // part 1 came from source atom 1 and was combined as atom 2, the pair is (2, 1).
    const auto chain = [&](auto member) {
      using C = std::remove_cvref_t<decltype(parts[0].second.*member)>;
      std::vector<typename C::Pair> pairs;
      for (std::size_t k = 0; k < parts.size(); ++k)
        for (const auto& [local, source] : (parts[k].second.*member).matched_pairs())
          pairs.emplace_back(*(into[k].*member).right_of(local), source);
      // The counts give the full size of each side: the combined molecule on the left, the source
      // on the right.
      const std::uint64_t n = (IdentityOf(m).*member).left_count();
      return *C::new_(pairs, (IdentityOf(combined).*member).left_count(), n);
    };
    // Each family is numbered separately and needs its own map, so a family added to
    // MoleculeCorrespondence needs a line here too.
    back.atoms = chain(&MoleculeCorrespondence::atoms);
    back.bonds = chain(&MoleculeCorrespondence::bonds);
    back.dative_bonds = chain(&MoleculeCorrespondence::dative_bonds);
    back.aromatic_systems = chain(&MoleculeCorrespondence::aromatic_systems);
    back.multicenter_bonds = chain(&MoleculeCorrespondence::multicenter_bonds);
    back.noncovalent_bonds = chain(&MoleculeCorrespondence::noncovalent_bonds);
    back.stereo_atoms = chain(&MoleculeCorrespondence::stereo_atoms);
    back.stereo_bonds = chain(&MoleculeCorrespondence::stereo_bonds);
    std::optional<Molecule> again = vesk::ir::try_remap(combined, back);
    ASSERT_TRUE(again) << round;
    // The constraints come back grouped by component; as a multiset they are
    // the source's.
    auto got = again->constraints().entries();
    auto want = m.constraints().entries();
    std::ranges::sort(got);
    std::ranges::sort(want);
    // This holds only while RandomEntries yields no constraint without atoms, since split gives
    // such a constraint to no component.
    EXPECT_EQ(got, want) << round;
    // The constraints were compared above regardless of order. Both sides drop them here so that
    // the grouping by component cannot affect the comparison of everything else.
    again->constraints_mut().clear();
    Molecule bare = m;
    bare.constraints_mut().clear();
    EXPECT_EQ(*again, bare) << round << "\n" << vesk::debug(m);
  }
}

}  // namespace
