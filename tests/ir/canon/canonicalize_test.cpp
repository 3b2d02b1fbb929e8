#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adapter.hpp"
#include "canon_test_util.hpp"
#include "constraint_keys.hpp"
#include "initial_classes.hpp"
#include "molecule/molecule_test_util.hpp"
#include "partition.hpp"
#include "stereo_frames.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"

namespace {

using namespace molecule_test;
namespace ir = vesk::ir;
using ir::CanonicalizeLevel;
using Key = ir::CanonicalKeyValue;

AtomForm CarbonH(std::int64_t h) {
  AtomForm a = GroundCarbon();
  a.implicit_hydrogens = Lit(h);
  return a;
}
AtomForm OxygenH(std::int64_t h) {
  AtomForm a = CarbonH(h);
  a.element = El(vesk::chem::Element::O);
  a.lone_pairs = Lit(2);
  return a;
}
BondForm Order(std::int64_t o) {
  BondForm b = SingleBond();
  b.order = Lit(o);
  return b;
}
BondEntry B(std::uint32_t a, std::uint32_t b, std::int64_t order = 1) { return {AtomId(a), AtomId(b), Order(order)}; }

Molecule Canon(const Molecule& m, CanonicalizeLevel level, bool para_stereo = false) {
  auto c = ir::canonicalize_by(m, level, para_stereo);
  EXPECT_TRUE(c.has_value());
  return c ? *c : Molecule();
}

Molecule Normal(MoleculeEntries e) {
  auto n = ir::normalize_molecule(Molecule::from_entries(std::move(e)));
  EXPECT_TRUE(n.has_value());
  return *n;
}

using canon_test::Shuffled;

// Ethanol, CH3-CH2-OH. Every atom key differs, so the starting partition is
// already discrete and orders the atoms by key: the carbons first (element
// 6 before 8), CH2 before CH3 (two hydrogens before three), then OH. The
// bonds sort by their end positions: (0, 1), then (0, 2).
TEST(CanonicalForm, EthanolByHand) {
  MoleculeEntries e;
  e.atoms = {CarbonH(3), CarbonH(2), OxygenH(1)};
  e.bonds = {B(0, 1), B(1, 2)};
  MoleculeEntries want;
  want.atoms = {CarbonH(2), CarbonH(3), OxygenH(1)};
  want.bonds = {B(0, 1), B(0, 2)};
  const Molecule m = Molecule::from_entries(e);
  EXPECT_EQ(Canon(m, CanonicalizeLevel::Topology), Normal(want));
  EXPECT_EQ(Canon(m, CanonicalizeLevel::Constitution), Normal(want));
  const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Topology, false);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->entity_blocks.size(), 2u);
  EXPECT_EQ((key->entity_blocks[0].position), (ir::EntityBlockPosition{0, 0}));
  EXPECT_EQ((key->entity_blocks[1].position), (ir::EntityBlockPosition{0, 1}));
  const auto bonds = key->entity_blocks[1].key.items();
  ASSERT_EQ(bonds.size(), 2u);
  EXPECT_EQ(bonds[0].fields()[0].key, ir::product({Key::unsigned_(0), Key::unsigned_(1)}));
  EXPECT_EQ(bonds[1].fields()[0].key, ir::product({Key::unsigned_(0), Key::unsigned_(2)}));
  EXPECT_TRUE(key->constraint_blocks.empty());
}

// The bond block of a Topology key built by hand from the canonical
// molecule, whose bonds stand in key order: each bond the Product of its
// end positions (lower first) at position 0, then its inherent fields.
Key BondBlockByHand(const Molecule& c) {
  std::vector<Key> bonds;
  for (std::uint32_t i = 0; i < c.bond_count(); ++i) {
    const auto b = c.bond(BondId(i));
    const auto p = std::min(b.atoms.first.value, b.atoms.second.value);
    const auto q = std::max(b.atoms.first.value, b.atoms.second.value);
    std::vector<ir::PositionedKey<ir::FieldPosition>> fields;
    fields.push_back({ir::FieldPosition{0}, ir::product({Key::unsigned_(p), Key::unsigned_(q)})});
    const auto own = ir::entity_form_class_key(*b.form);
    for (const auto& f : own->fields()) fields.push_back(f);
    bonds.push_back(Key::product(std::move(fields)));
  }
  return Key::list(std::move(bonds));
}

// A winner's bond keys are kept per thread from one molecule to the next.
// Whatever was keyed before, through many more bonds than are kept (which
// empties what is kept) and past a molecule of more bonds than are kept at
// once, every bond block reads as built by hand, and a molecule keyed again
// gives the key it gave first.
TEST(CanonicalForm, BondBlocksReadAsBuiltByHandWhateverCameBefore) {
  std::vector<Molecule> ms;
  for (std::uint32_t n = 2; n < 150; ++n) {
    MoleculeEntries e = ChainEntries(n);
    for (std::uint32_t i = 0; i + 1 < n; ++i) e.bonds[i].attributes = Order(1 + (i * 7 + n) % 3);
    if (n > 5) e.bonds.push_back(B(0, n / 2, 1));
    ms.push_back(Molecule::from_entries(std::move(e)));
  }
  ms.push_back(Molecule::from_entries(ChainEntries(2500)));
  std::vector<ir::CanonicalComparisonKey> first;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < ms.size(); ++i) {
      const auto key = ir::canonical_key_by(ms[i], CanonicalizeLevel::Topology, false);
      ASSERT_TRUE(key.has_value());
      ASSERT_EQ(key->entity_blocks.size(), 2u);
      EXPECT_EQ(key->entity_blocks[1].key, BondBlockByHand(Canon(ms[i], CanonicalizeLevel::Topology))) << i;
      if (pass == 0) first.push_back(*key);
      EXPECT_EQ(*key, first[i]) << i;
    }
  }
}

// Random graphs over varied atoms, a chain closed by further bonds of
// varied orders into rings (many bonds at one atom, atoms of few bonds):
// the bond block reads as built by hand from the canonical molecule, its
// bonds in increasing order (by end positions, then inherent fields), and
// renumbering keeps the key.
TEST(CanonicalForm, BondBlocksOfRandomGraphsReadAsBuiltByHand) {
  std::mt19937 rng(91);
  for (int round = 0; round < 80; ++round) {
    const std::uint32_t n = 2 + rng() % 12;
    MoleculeEntries e = ChainEntries(n);
    for (auto& a : e.atoms) a = rng() % 3 == 0 ? OxygenH(rng() % 2) : CarbonH(rng() % 3);
    for (auto& b : e.bonds) b.attributes = Order(1 + static_cast<std::int64_t>(rng() % 3));
    std::set<std::pair<std::uint32_t, std::uint32_t>> joined;
    for (std::uint32_t i = 0; i + 1 < n; ++i) joined.insert({i, i + 1});
    for (std::uint32_t i = 0, extra = rng() % 12; i < extra; ++i) {
      const std::uint32_t u = rng() % n;
      const std::uint32_t w = (u + 1 + rng() % (n - 1)) % n;
      if (!joined.insert({std::min(u, w), std::max(u, w)}).second) continue;
      e.bonds.push_back(B(u, w, 1 + static_cast<std::int64_t>(rng() % 3)));
    }
    const Molecule m = Molecule::from_entries(std::move(e));
    const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Topology, false);
    ASSERT_TRUE(key.has_value()) << "round " << round;
    ASSERT_EQ(key->entity_blocks.size(), 2u);
    EXPECT_EQ(key->entity_blocks[1].key, BondBlockByHand(Canon(m, CanonicalizeLevel::Topology))) << "round " << round;
    const auto bonds = key->entity_blocks[1].key.items();
    for (std::size_t k = 1; k < bonds.size(); ++k) EXPECT_LT(bonds[k - 1], bonds[k]) << "round " << round;
    for (int trial = 0; trial < 4; ++trial)
      EXPECT_EQ(ir::canonical_key_by(Shuffled(m, rng), CanonicalizeLevel::Topology, false), key) << "round " << round;
  }
}

// Butane, CH3-CH2-CH2-CH3: the CH2 pair starts first. Individualising one
// CH2 (position 0) sends its bond to a CH3 ahead of the other CH3 bond, so
// its CH3 takes position 2: bonds (0, 1), (0, 2), (1, 3).
TEST(CanonicalForm, ButaneByHand) {
  MoleculeEntries e;
  e.atoms = {CarbonH(3), CarbonH(2), CarbonH(2), CarbonH(3)};
  e.bonds = {B(0, 1), B(1, 2), B(2, 3)};
  MoleculeEntries want;
  want.atoms = {CarbonH(2), CarbonH(2), CarbonH(3), CarbonH(3)};
  want.bonds = {B(0, 1), B(0, 2), B(1, 3)};
  EXPECT_EQ(Canon(Molecule::from_entries(e), CanonicalizeLevel::Topology), Normal(want));
}

// Kekulé benzene, six CH with alternating single and double bonds: all
// atoms one cell, the single bonds' cell before the double bonds' (order 1
// keys before order 2). Atom 0 is individualised; its single-bond neighbour
// takes position 1, its double-bond neighbour position 2. The next bonds to
// split off are the single bond at 2 and the double bond at 1; single-bond
// cells stand first, so the atom beyond 2 takes position 3, the atom beyond
// 1 position 4, and the atom opposite 0 position 5.
TEST(CanonicalForm, BenzeneByHand) {
  MoleculeEntries e;
  e.atoms.assign(6, CarbonH(1));
  for (std::uint32_t i = 0; i < 6; ++i) e.bonds.push_back(B(i, (i + 1) % 6, i % 2 == 0 ? 2 : 1));
  MoleculeEntries want;
  want.atoms.assign(6, CarbonH(1));
  want.bonds = {B(0, 1, 1), B(0, 2, 2), B(1, 4, 2), B(2, 3, 1), B(3, 5, 2), B(4, 5, 1)};
  EXPECT_EQ(Canon(Molecule::from_entries(e), CanonicalizeLevel::Topology), Normal(want));
}

// A molecule of every constitution family: a ring and a chain, a dative
// bond, an aromatic system with literal counts, a multicenter bond and a
// noncovalent bond.
MoleculeEntries Mixed(std::uint32_t ring, std::uint32_t chain) {
  MoleculeEntries e = RingEntries(ring);
  const std::uint32_t base = ring;
  for (std::uint32_t i = 0; i < chain; ++i) e.atoms.push_back(CarbonH(i % 3));
  for (std::uint32_t i = 0; i + 1 < chain; ++i) e.bonds.push_back(B(base + i, base + i + 1));
  e.atoms.push_back(OxygenH(0));
  const std::uint32_t o = static_cast<std::uint32_t>(e.atoms.size() - 1);
  e.dative_bonds = {DativeBondEntry{Ids({o}), AtomId(base), vesk::ir::DativeBondForm{Lit(1), {}}}};
  AromaticSystemForm arom = AromaticSystemForm::new_(vesk::ir::ElectronCountsForm::lit({1, 1, 1}));
  e.aromatic_systems = {AromaticSystemEntry{Ids({2, 0, 1}), arom}};
  e.multicenter_bonds = {
      MulticenterBondEntry{Ids({base, base + 1, o}), MulticenterBondForm::new_(vesk::ir::ElectronCountsForm{})}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(o), AtomId(3), vesk::ir::NoncovalentBondForm{}}};
  return e;
}

// Renumbering every family leaves keys, equality and (within the level's
// scope) the canonical molecule unchanged; canonicalising twice changes
// nothing more.
TEST(CanonicalForm, RandomRenumberingAtEveryLevelBelowStructure) {
  std::mt19937 rng(7);
  const std::vector<Molecule> ms = {Molecule::from_entries(RingEntries(6)), Molecule::from_entries(ChainEntries(9)),
                                    Molecule::from_entries(Mixed(5, 4)), Molecule::from_entries(Mixed(8, 7))};
  for (const Molecule& m : ms) {
    for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Full}) {
      const auto key = ir::canonical_key_by(m, level, false);
      ASSERT_TRUE(key.has_value());
      const Molecule c = Canon(m, level);
      EXPECT_EQ(Canon(c, level), c) << "idempotent";
      for (int trial = 0; trial < 8; ++trial) {
        const Molecule s = Shuffled(m, rng);
        EXPECT_EQ(ir::canonical_key_by(s, level, false), key);
        EXPECT_TRUE(ir::canonical_eq_by(m, s, level, false));
        if (level != CanonicalizeLevel::Topology) {
          EXPECT_EQ(Canon(s, level), c);
        }
      }
    }
  }
}

// Topology keeps the ids of the families outside it, and renumbers only
// atoms and bonds: the canonical molecule of an atoms-and-bonds molecule is
// the same whatever the numbering.
TEST(CanonicalForm, TopologyMoleculeUnderRenumbering) {
  std::mt19937 rng(11);
  const Molecule m = Molecule::from_entries(Mixed(6, 5));
  MoleculeEntries plain = ir::molecule_entries(m);
  plain.dative_bonds.clear();
  plain.aromatic_systems.clear();
  plain.multicenter_bonds.clear();
  plain.noncovalent_bonds.clear();
  const Molecule p = Molecule::from_entries(plain);
  const Molecule c = Canon(p, CanonicalizeLevel::Topology);
  for (int trial = 0; trial < 8; ++trial) EXPECT_EQ(Canon(Shuffled(p, rng), CanonicalizeLevel::Topology), c);
  const Molecule t = Canon(m, CanonicalizeLevel::Topology);
  EXPECT_EQ(t.dative_bond_count(), 1u);
  EXPECT_EQ(t.aromatic_system_count(), 1u);
}

// A ring of six against two rings of three: the same atoms, bonds and
// degrees, which colour refinement alone cannot tell apart.
TEST(CanonicalForm, SixRingIsNotTwoThreeRings) {
  const Molecule six = Molecule::from_entries(RingEntries(6));
  MoleculeEntries two = RingEntries(3);
  MoleculeEntries other = RingEntries(3);
  for (auto& b : other.bonds) {
    b.first = AtomId(b.first.index() + 3);
    b.second = AtomId(b.second.index() + 3);
  }
  two.atoms.insert(two.atoms.end(), other.atoms.begin(), other.atoms.end());
  two.bonds.insert(two.bonds.end(), other.bonds.begin(), other.bonds.end());
  const Molecule threes = Molecule::from_entries(two);
  for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution}) {
    EXPECT_FALSE(ir::canonical_eq_by(six, threes, level, false));
    EXPECT_NE(ir::canonical_key_by(six, level, false), ir::canonical_key_by(threes, level, false));
  }
}

// Constitution sees what Topology does not: keys equal at a level stay
// equal below it.
TEST(CanonicalForm, LevelsAreMonotone) {
  const Molecule a = Molecule::from_entries(Mixed(6, 4));
  MoleculeEntries e = Mixed(6, 4);
  e.noncovalent_bonds[0].second = AtomId(4);
  const Molecule b = Molecule::from_entries(e);
  EXPECT_TRUE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Topology, false));
  EXPECT_FALSE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Constitution, false));
}

// Aromatic members listed in another order with their counts alike give
// one key.
TEST(CanonicalForm, AromaticMemberOrderDoesNotMatter) {
  MoleculeEntries a = RingEntries(4);
  a.aromatic_systems = {
      AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm::new_(vesk::ir::ElectronCountsForm::lit({1, 2, 3}))}};
  MoleculeEntries b = RingEntries(4);
  b.aromatic_systems = {
      AromaticSystemEntry{Ids({2, 0, 1}), AromaticSystemForm::new_(vesk::ir::ElectronCountsForm::lit({3, 1, 2}))}};
  EXPECT_EQ(ir::canonical_key_by(Molecule::from_entries(a), CanonicalizeLevel::Constitution, false),
            ir::canonical_key_by(Molecule::from_entries(b), CanonicalizeLevel::Constitution, false));
}

TEST(CanonicalForm, EmptyMolecule) {
  const Molecule m;
  for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution}) {
    const auto key = ir::canonical_key_by(m, level, false);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, ir::CanonicalComparisonKey{});
    EXPECT_EQ(Canon(m, level), m);
  }
}

// A contradiction in a form the key covers fails both sides alike, and two
// such molecules compare equal; an atom-free contradiction outside the
// level's keys still has a key.
TEST(CanonicalForm, ContradictionsCompareEqual) {
  MoleculeEntries a = ChainEntries(3);
  a.atoms[0].charge = NumForm::from(vesk::ir::IntSet({}));
  MoleculeEntries b = ChainEntries(5);
  b.atoms[2].charge = NumForm::from(vesk::ir::IntSet({}));
  const Molecule ma = Molecule::from_entries(a), mb = Molecule::from_entries(b);
  const auto ka = ir::canonical_key_by(ma, CanonicalizeLevel::Topology, false);
  ASSERT_FALSE(ka.has_value());
  EXPECT_EQ(ka.error().kind(), ir::MoleculeCanonicalizeError::Kind::Contradiction);
  EXPECT_TRUE(ir::canonical_eq_by(ma, mb, CanonicalizeLevel::Topology, false));
  EXPECT_FALSE(ir::canonical_eq_by(ma, Molecule::from_entries(ChainEntries(3)), CanonicalizeLevel::Topology, false));
}

// A one-element set in any single field of an atom or a bond, every other
// field and entity already normal: that field, and only it, comes back as
// the literal.
TEST(CanonicalForm, NormalisationFindsEveryFieldOutOfNormalForm) {
  const NumForm one = NumForm::from(ir::IntSet{1});
  using AtomEdit = void (*)(AtomForm&, const NumForm&);
  using BondEdit = void (*)(BondForm&, const NumForm&);
  const std::vector<AtomEdit> atom_edits{
      [](AtomForm& a, const NumForm& v) { a.charge = v; },
      [](AtomForm& a, const NumForm& v) { a.implicit_hydrogens = v; },
      [](AtomForm& a, const NumForm& v) { a.lone_pairs = v; },
      [](AtomForm& a, const NumForm& v) { a.unpaired_electrons.count = v; },
      [](AtomForm& a, const NumForm& v) { a.unpaired_electrons.multiplicity = v; },
  };
  const std::vector<BondEdit> bond_edits{
      [](BondForm& b, const NumForm& v) { b.order = v; },
      [](BondForm& b, const NumForm& v) { b.charge = v; },
      [](BondForm& b, const NumForm& v) { b.unpaired_electrons.count = v; },
      [](BondForm& b, const NumForm& v) { b.unpaired_electrons.multiplicity = v; },
  };
  MoleculeEntries base;
  base.atoms = {CarbonH(3), CarbonH(2), OxygenH(1)};
  base.bonds = {B(0, 1), B(1, 2)};
  const Molecule plain = Molecule::from_entries(base);
  const auto normal = ir::normalize_molecule(plain);
  ASSERT_TRUE(normal);
  EXPECT_EQ(*normal, plain);
  for (const AtomEdit edit : atom_edits) {
    MoleculeEntries e = base;
    edit(e.atoms[1], one);
    AtomForm expected = e.atoms[1];
    edit(expected, NumForm::lit(1));
    const auto n = ir::normalize_molecule(Molecule::from_entries(e));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->atom_forms()[1], expected);
    EXPECT_EQ(n->atom_forms()[0], base.atoms[0]);
    EXPECT_EQ(n->atom_forms()[2], base.atoms[2]);
  }
  for (const BondEdit edit : bond_edits) {
    MoleculeEntries e = base;
    edit(e.bonds[0].attributes, one);
    BondForm expected = e.bonds[0].attributes;
    edit(expected, NumForm::lit(1));
    const auto n = ir::normalize_molecule(Molecule::from_entries(e));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->bond_forms()[0], expected);
    EXPECT_EQ(n->bond_forms()[1], base.bonds[1].attributes);
  }
}

// Constraint entries: a stereo flag whose coset is written as a one-element
// set and a numeric entry written as one are normalised; a flag already in
// canonical form and a literal entry are left as written.
TEST(CanonicalForm, NormalisationFindsConstraintEntriesOutOfNormalForm) {
  using vesk::ir::AtomConstraintFamily;
  const auto flag = [](vesk::ir::StereoCoset c) {
    return AtomConstraintFamily::TetrahedralStereo{vesk::ir::TetrahedralStereoForm::stereo(std::move(c))};
  };
  MoleculeEntries e;
  e.atoms = {CarbonH(0), CarbonH(3), CarbonH(3), OxygenH(1), CarbonH(3)};
  for (std::uint32_t i = 1; i < 5; ++i) e.bonds.push_back(B(0, i));
  e.atoms[0].constraints.set(flag(vesk::ir::StereoCoset::lit(0)));
  e.atoms[1].constraints.set(AtomConstraintFamily::Degree{Lit(1)});
  const Molecule written = Molecule::from_entries(e);
  const auto same = ir::normalize_molecule(written);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, written);
  struct Case {
    AtomConstraintFamily::TetrahedralStereo centre;
    AtomConstraintFamily::Degree end;
  };
  const std::vector<Case> cases{
      {flag(vesk::ir::StereoCoset::lit_set({0})), AtomConstraintFamily::Degree{Lit(1)}},
      {flag(vesk::ir::StereoCoset::lit(0)), AtomConstraintFamily::Degree{NumForm::from(ir::IntSet{1})}},
  };
  for (const Case& c : cases) {
    MoleculeEntries x = e;
    x.atoms[0].constraints.set(c.centre);
    x.atoms[1].constraints.set(c.end);
    const auto n = ir::normalize_molecule(Molecule::from_entries(x));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, written);
  }
}

TEST(CanonicalForm, InversePositionOrder) {
  EXPECT_EQ(ir::inverse_position_order(std::vector<std::uint32_t>{2, 0, 1}), (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_FALSE(ir::inverse_position_order(std::vector<std::uint32_t>{0, 0}).has_value());
  EXPECT_FALSE(ir::inverse_position_order(std::vector<std::uint32_t>{3}).has_value());
  EXPECT_EQ(ir::inverse_position_order(std::vector<std::uint32_t>{}), std::vector<std::uint32_t>{});
}

// The adapter: atoms and bonds alone give no subdivision node; a dative
// bond's donor and acceptor edges each get one.
TEST(AutomorphismAdapter, SubdividesOnlyLabelledEdges) {
  const Molecule plain = Molecule::from_entries(ChainEntries(4));
  const auto g = plain.incidence_graph(CanonicalizeLevel::Constitution);
  const auto keys = ir::initial_class_keys(plain, g);
  const ir::AutomorphismAdapter a(g, ir::rank_initial_classes(keys->nodes, keys->edges));
  EXPECT_EQ(a.node_count(), g.graph.node_count());
  const Molecule mixed = Molecule::from_entries(Mixed(5, 3));
  const auto gm = mixed.incidence_graph(CanonicalizeLevel::Constitution);
  const auto km = ir::initial_class_keys(mixed, gm);
  const ir::AutomorphismAdapter am(gm, ir::rank_initial_classes(km->nodes, km->edges));
  std::size_t plain_edges = 0;
  for (const auto& l : gm.labels)
    plain_edges += l.kind() == vesk::ir::incidence::Incidence::Kind::BondEndpoint ||
                   l.kind() == vesk::ir::incidence::Incidence::Kind::NoncovalentEndpoint;
  EXPECT_EQ(am.node_count(), gm.graph.node_count() + gm.labels.size() - plain_edges);
  // The ring of five is one orbit at the start; every orbit identifier is
  // the least node of its orbit.
  const auto p = ir::OrderedPartition::from_descriptors(
      std::span<const ir::InitialClassKey>(ir::partition_descriptors(a.node_sources(), keys->nodes, keys->edges)));
  const auto out = a.automorphisms_for_partition(std::move(ir::OrderedPartition(p)).refine(a.graph()));
  EXPECT_EQ(out.orbits[0], out.orbits[3]);
  EXPECT_EQ(out.orbits[1], out.orbits[2]);
  EXPECT_NE(out.orbits[0], out.orbits[1]);
  std::vector<vesk::NodeId> one{vesk::NodeId(2)};
  ir::backend_canonical_branch_order(a, p, nullptr, one);
  EXPECT_EQ(one, std::vector<vesk::NodeId>{vesk::NodeId(2)});
}

// An adapter's tables, whose storage the adapters before it on the thread
// lend: the same whatever was adapted before, a larger graph with
// subdivided edges or a smaller one without.
TEST(AutomorphismAdapter, TablesDoNotDependOnTheAdaptersBefore) {
  struct Tables {
    std::vector<ir::AutomorphismClass> classes;
    std::vector<ir::SubdivisionNodeSource> sources;
    std::vector<std::optional<std::uint32_t>> edge_nodes;
    std::size_t edges = 0;
    bool operator==(const Tables&) const = default;
  };
  const auto tables_of = [](const Molecule& m, CanonicalizeLevel level) {
    const auto g = m.incidence_graph(level);
    const auto keys = ir::initial_class_keys(m, g);
    const ir::AutomorphismAdapter a(g, ir::rank_initial_classes(keys->nodes, keys->edges));
    return Tables{{a.node_classes().begin(), a.node_classes().end()},
                  {a.node_sources().begin(), a.node_sources().end()},
                  {a.edge_nodes().begin(), a.edge_nodes().end()},
                  a.graph().edge_count()};
  };
  const Molecule small = Molecule::from_entries(ChainEntries(3));
  const Molecule large = Molecule::from_entries(Mixed(8, 6));
  const Tables small_first = tables_of(small, CanonicalizeLevel::Topology);
  const Tables large_first = tables_of(large, CanonicalizeLevel::Constitution);
  EXPECT_GT(large_first.classes.size(), large.atom_count() + large.bond_count());
  EXPECT_EQ(tables_of(small, CanonicalizeLevel::Topology), small_first);
  EXPECT_EQ(tables_of(large, CanonicalizeLevel::Constitution), large_first);
  EXPECT_EQ(tables_of(small, CanonicalizeLevel::Topology), small_first);
  EXPECT_EQ(small_first.sources.size(), 5u);
  EXPECT_EQ(small_first.edge_nodes, std::vector<std::optional<std::uint32_t>>(4));
}

// An adapter's start partition, refined.
template <class ClassKeys>
ir::OrderedPartition RefinedStart(const ir::AutomorphismAdapter& a, const ClassKeys& keys) {
  return ir::OrderedPartition::from_descriptors(
             std::span<const ir::InitialClassKey>(ir::partition_descriptors(a.node_sources(), keys.nodes, keys.edges)))
      .refine(a.graph());
}

// Disjoint chains of ground carbons, one of `sizes[i]` atoms after another.
Molecule Chains(std::initializer_list<std::uint32_t> sizes) {
  MoleculeEntries e;
  for (std::uint32_t n : sizes) {
    const auto first = static_cast<std::uint32_t>(e.atoms.size());
    for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(GroundCarbon());
    for (std::uint32_t i = 0; i + 1 < n; ++i)
      e.bonds.push_back(BondEntry{AtomId(first + i), AtomId(first + i + 1), SingleBond()});
  }
  return Molecule::from_entries(e);
}

// The group order of what is kept, found component by component: the whole
// group's where everything is kept; none where a component's own symmetry,
// or the interchange of two alike components, is refused, or where the graph
// is one component.
TEST(AutomorphismAdapter, KeptGroupOrderByComponents) {
  using Gen = std::span<const vesk::NodeId>;
  const auto order_of = [](const Molecule& m, const std::function<bool(Gen)>& keeps) {
    const auto g = m.incidence_graph(CanonicalizeLevel::Topology);
    const auto keys = ir::initial_class_keys(m, g);
    const ir::AutomorphismAdapter a(g, ir::rank_initial_classes(keys->nodes, keys->edges));
    const auto p = RefinedStart(a, *keys);
    const auto kept = a.log10_kept_group_order_by_components(p, keeps);
    if (kept) {
      // Where it is shown, it is the order of the whole group, however found.
      EXPECT_NEAR(*kept, a.log10_group_order_by_components(p), 1e-9);
      EXPECT_NEAR(*kept, a.automorphisms_for_partition(p).log10_group_order, 1e-9);
    }
    return kept;
  };
  const auto all = [](Gen) { return true; };
  // 2^3 * 3! for three three-atom chains; 2 * 2 * 2! * 1 with a lone carbon.
  EXPECT_NEAR(order_of(Chains({3, 3, 3}), all).value(), std::log10(48.0), 1e-9);
  EXPECT_NEAR(order_of(Chains({3, 4, 1, 3}), all).value(), std::log10(16.0), 1e-9);
  EXPECT_NEAR(order_of(Chains({1, 1, 1, 1}), all).value(), std::log10(24.0), 1e-9);
  EXPECT_FALSE(order_of(Chains({5}), all).has_value());
  // Three alike chains (atoms 3c, 3c + 1, 3c + 2): refusing the swap of the
  // first two refuses what a cycle through all three alone would keep.
  const auto component = [](vesk::NodeId v) { return v.index() / 3; };
  const auto no_swap_of_first_two = [&](Gen gen) {
    bool there = false, back = false;
    for (std::uint32_t v = 0; v < 9; ++v) {
      there |= component(vesk::NodeId(v)) == 0 && component(gen[v]) == 1;
      back |= component(vesk::NodeId(v)) == 1 && component(gen[v]) == 0;
    }
    return !(there && back);
  };
  EXPECT_FALSE(order_of(Chains({3, 3, 3}), no_swap_of_first_two).has_value());
  // A chain's own reversal refused.
  const auto no_reversal = [&](Gen gen) {
    for (std::uint32_t v = 0; v < 9; ++v)
      if (gen[v].index() != v && component(gen[v]) == component(vesk::NodeId(v))) return false;
    return true;
  };
  EXPECT_FALSE(order_of(Chains({3, 3, 3}), no_reversal).has_value());
  // Interchanges refused where nothing else is: two lone carbons.
  EXPECT_FALSE(order_of(Chains({1, 1}), [](Gen gen) { return gen[0].index() == 0; }).has_value());
}

// Automorphisms kept for a partition serve the next request for a partition
// of the same cells, once, as a fresh run would give them; a partition of
// other cells gets its own, and the kept ones stay for their partition.
TEST(AutomorphismAdapter, KeptAutomorphismsServeTheSamePartitionOnce) {
  const Molecule m = Chains({3, 3, 1});
  const auto g = m.incidence_graph(CanonicalizeLevel::Topology);
  const auto keys = ir::initial_class_keys(m, g);
  const ir::AutomorphismAdapter a(g, ir::rank_initial_classes(keys->nodes, keys->edges));
  const auto root = RefinedStart(a, *keys);
  std::optional<std::size_t> branch;
  for (std::size_t j = 0; j < root.cell_count() && !branch; ++j)
    if (root.cell(j).size() >= 2 && root.cell(j)[0].index() < a.entity_node_count()) branch = j;
  ASSERT_TRUE(branch.has_value());
  const auto child = root.individualize_refined(*branch, root.cell(*branch)[0], a.graph());
  const auto same = [](const ir::ProjectedAutomorphismOutput& x, const ir::ProjectedAutomorphismOutput& y) {
    return x.orbits == y.orbits && x.canonical_order == y.canonical_order && x.generators == y.generators &&
           x.log10_group_order == y.log10_group_order;
  };
  const ir::AutomorphismAdapter fresh(g, ir::rank_initial_classes(keys->nodes, keys->edges));
  const auto at_root = fresh.automorphisms_for_partition(root);
  const auto at_child = fresh.automorphisms_for_partition(child);
  EXPECT_FALSE(same(at_root, at_child));
  EXPECT_TRUE(same(a.kept_automorphisms_for_partition(root), at_root));
  EXPECT_TRUE(same(a.automorphisms_for_partition(child), at_child));
  EXPECT_TRUE(same(a.automorphisms_for_partition(root), at_root));
  EXPECT_TRUE(same(a.automorphisms_for_partition(root), at_root));
  EXPECT_TRUE(same(a.kept_automorphisms_for_partition(child), at_child));
  EXPECT_TRUE(same(a.kept_automorphisms_for_partition(root), at_root));
  EXPECT_TRUE(same(a.automorphisms_for_partition(root), at_root));
}

// Which edges the adapter subdivides, against a model that counts the end
// pairs of the bond and noncovalent ends in a map: random multigraphs with
// repeated pairs, pairs shared by a plain and a labelled edge, and self-loops;
// and graphs shaped as subdivisions (atom and bond counts set, edges 2b and
// 2b + 1 at bond node A + b, either way round), now and then with a bond
// whose two ends are one atom, an end at another bond's node or at an atom
// past the atoms, or an edge labelled otherwise.
TEST(AutomorphismAdapter, SubdividesAsTheEndPairCountsSay) {
  namespace I = vesk::ir::incidence;
  using Kind = I::Incidence::Kind;
  std::mt19937 rng(72);
  for (int round = 0; round < 600; ++round) {
    const bool shaped = round % 2 == 1;
    const std::uint32_t atoms = 1 + rng() % 6, bonds = rng() % 8;
    const std::uint32_t n = shaped ? atoms + bonds : 1 + rng() % 8;
    const std::uint32_t m = shaped ? 2 * bonds : rng() % 16;
    ir::IncidenceGraph g;
    std::vector<vesk::graph::Endpoints> edges;
    if (shaped) {
      g.counts[0] = atoms;
      g.counts[1] = bonds;
    }
    for (std::uint32_t e = 0; e < m; ++e) {
      if (shaped) {
        // Mostly a fresh atom for the second end; a node past the atoms
        // one time in twenty.
        std::uint32_t other = rng() % atoms;
        if (e % 2 == 1 && rng() % 4 != 0 && atoms > 1)
          while (other == edges.back().first.value || other == edges.back().second.value) other = rng() % atoms;
        if (rng() % 20 == 0) other = rng() % n;
        const vesk::NodeId bond(atoms + e / 2), atom(other);
        if (rng() % 2 == 0)
          edges.emplace_back(bond, atom);
        else
          edges.emplace_back(atom, bond);
        g.labels.emplace_back(I::BondEndpoint{});
        if (rng() % 25 == 0) g.labels.back() = I::DativeDonor{};
        continue;
      }
      edges.emplace_back(vesk::NodeId(rng() % n), vesk::NodeId(rng() % n));
      switch (rng() % 5) {
        case 0: g.labels.emplace_back(I::DativeDonor{}); break;
        case 1: g.labels.emplace_back(I::StereoSite{}); break;
        case 2: g.labels.emplace_back(I::NoncovalentEndpoint{}); break;
        default: g.labels.emplace_back(I::BondEndpoint{}); break;
      }
    }
    g.graph = vesk::graph::Graph::new_(n, edges);
    ir::InitialClasses classes;
    for (std::uint32_t i = 0; i < n; ++i) classes.node_classes.push_back(i);
    for (std::uint32_t e = 0; e < m; ++e) classes.edge_classes.push_back(100 + e);
    const ir::AutomorphismAdapter a(g, classes);
    // The model.
    const auto plain_kind = [&](std::uint32_t e) {
      return g.labels[e].kind() == Kind::BondEndpoint || g.labels[e].kind() == Kind::NoncovalentEndpoint;
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> count;
    const auto pair_of = [&](std::uint32_t e) {
      const auto [u, w] = g.graph.edge_endpoints(vesk::EdgeId(e));
      return std::pair{u.value, w.value};
    };
    for (std::uint32_t e = 0; e < m; ++e)
      if (plain_kind(e)) ++count[pair_of(e)];
    std::vector<std::optional<std::uint32_t>> edge_nodes(m);
    std::vector<vesk::graph::Endpoints> adapted;
    std::uint32_t next = n;
    for (std::uint32_t e = 0; e < m; ++e) {
      const auto [u, w] = pair_of(e);
      if (plain_kind(e) && count.at({u, w}) == 1) {
        adapted.emplace_back(vesk::NodeId(u), vesk::NodeId(w));
        continue;
      }
      edge_nodes[e] = next;
      adapted.emplace_back(vesk::NodeId(u), vesk::NodeId(next));
      adapted.emplace_back(vesk::NodeId(next), vesk::NodeId(w));
      ++next;
    }
    ASSERT_EQ(a.node_count(), next) << "round " << round;
    EXPECT_EQ(std::vector(a.edge_nodes().begin(), a.edge_nodes().end()), edge_nodes) << "round " << round;
    for (std::uint32_t e = 0; e < m; ++e) {
      if (!edge_nodes[e]) continue;
      const std::uint32_t s = *edge_nodes[e];
      EXPECT_EQ(a.node_sources()[s].kind, ir::SubdivisionNodeSource::Kind::Edge);
      EXPECT_EQ(a.node_sources()[s].index, e);
      EXPECT_EQ(a.node_classes()[s], (ir::AutomorphismClass{ir::AutomorphismClass::Kind::Edge, 100 + e}));
    }
    EXPECT_EQ(a.graph(), vesk::graph::Graph::new_(next, adapted)) << "round " << round;
    if (next == n) {
      EXPECT_TRUE(a.graph().shares_record_with(g.graph));
    }
  }
}

}  // namespace

namespace {

using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoKind;

StereoAtomForm Tetra(std::uint32_t coset) {
  StereoAtomForm f;
  f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(coset));
  return f;
}

// A carbon bearing four different substituents (F, Cl, Br, I) with a
// tetrahedral stereo atom over the frame [F, Cl, Br, I].
MoleculeEntries Chiral(std::uint32_t coset, std::vector<std::uint32_t> frame = {1, 2, 3, 4}) {
  MoleculeEntries e;
  e.atoms = {CarbonH(0)};
  for (auto el : {vesk::chem::Element::F, vesk::chem::Element::Cl, vesk::chem::Element::Br, vesk::chem::Element::I}) {
    AtomForm a = CarbonH(0);
    a.element = El(el);
    e.atoms.push_back(a);
  }
  for (std::uint32_t i = 1; i <= 4; ++i) e.bonds.push_back(B(0, i));
  std::vector<StereoLigand> ligands;
  for (auto a : frame) ligands.push_back(StereoLigand{AtomId(a), StereoLigandKind::Atom});
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), ligands, Tetra(coset)}};
  return e;
}

TEST(CanonicalStructure, OppositeTetrahedralConfigurations) {
  const Molecule a = Molecule::from_entries(Chiral(0)), b = Molecule::from_entries(Chiral(1));
  EXPECT_TRUE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Topology, false));
  EXPECT_TRUE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Constitution, false));
  EXPECT_FALSE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Structure, false));
  EXPECT_NE(Canon(a, CanonicalizeLevel::Structure), Canon(b, CanonicalizeLevel::Structure));
}

// The same arrangement written over another frame order (an odd swap of
// the frame with the other coset) is the same molecule at Structure.
TEST(CanonicalStructure, FrameOrderDoesNotMatter) {
  const Molecule a = Molecule::from_entries(Chiral(0, {1, 2, 3, 4}));
  const Molecule b = Molecule::from_entries(Chiral(1, {2, 1, 3, 4}));
  const Molecule c = Molecule::from_entries(Chiral(0, {2, 1, 4, 3}));
  EXPECT_TRUE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Structure, false));
  EXPECT_TRUE(ir::canonical_eq_by(a, c, CanonicalizeLevel::Structure, false));
  EXPECT_EQ(Canon(a, CanonicalizeLevel::Structure), Canon(b, CanonicalizeLevel::Structure));
  EXPECT_EQ(Canon(a, CanonicalizeLevel::Structure), Canon(c, CanonicalizeLevel::Structure));
}

// Two stereo centres on a symmetric skeleton (meso against chiral forms of
// a 2,3-disubstituted butane-like chain): renumbering keeps keys, the
// canonical molecule and equality at every level; canonicalising is
// idempotent.
MoleculeEntries TwoCentres(std::uint32_t c1, std::uint32_t c2) {
  MoleculeEntries e;
  e.atoms = {CarbonH(1), CarbonH(1), CarbonH(3), CarbonH(3), OxygenH(1), OxygenH(1)};
  e.bonds = {B(0, 1), B(0, 2), B(1, 3), B(0, 4), B(1, 5)};
  e.stereo_atoms = {
      StereoAtomEntry{AtomId(0),
                      {StereoLigand{AtomId(1), StereoLigandKind::Atom}, StereoLigand{AtomId(2), StereoLigandKind::Atom},
                       StereoLigand{AtomId(4), StereoLigandKind::Atom},
                       StereoLigand{AtomId(0), StereoLigandKind::ImplicitHydrogen}},
                      Tetra(c1)},
      StereoAtomEntry{AtomId(1),
                      {StereoLigand{AtomId(0), StereoLigandKind::Atom}, StereoLigand{AtomId(3), StereoLigandKind::Atom},
                       StereoLigand{AtomId(5), StereoLigandKind::Atom},
                       StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen}},
                      Tetra(c2)}};
  return e;
}

TEST(CanonicalStructure, RandomRenumbering) {
  std::mt19937 rng(3);
  for (auto [c1, c2] : {std::pair{0u, 0u}, std::pair{0u, 1u}, std::pair{1u, 1u}}) {
    const Molecule m = Molecule::from_entries(TwoCentres(c1, c2));
    const Molecule c = Canon(m, CanonicalizeLevel::Structure);
    EXPECT_EQ(Canon(c, CanonicalizeLevel::Structure), c);
    const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Structure, false);
    for (int t = 0; t < 10; ++t) {
      const Molecule s = Shuffled(m, rng);
      for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                         CanonicalizeLevel::Full})
        EXPECT_TRUE(ir::canonical_eq_by(m, s, level, false));
      EXPECT_EQ(ir::canonical_key_by(s, CanonicalizeLevel::Structure, false), key);
      EXPECT_EQ(Canon(s, CanonicalizeLevel::Structure), c);
      EXPECT_EQ(Canon(s, CanonicalizeLevel::Full), Canon(m, CanonicalizeLevel::Full));
      EXPECT_EQ(Canon(s, CanonicalizeLevel::Structure, true), Canon(m, CanonicalizeLevel::Structure, true));
    }
  }
  // (R,R) and (S,S) are mirror images, (R,S) the meso form: with the same
  // skeleton the all-equal and the mixed pairs differ at Structure.
  const Molecule same = Molecule::from_entries(TwoCentres(0, 0));
  const Molecule mixed = Molecule::from_entries(TwoCentres(0, 1));
  EXPECT_FALSE(ir::canonical_eq_by(same, mixed, CanonicalizeLevel::Structure, false));
  EXPECT_TRUE(ir::canonical_eq_by(same, mixed, CanonicalizeLevel::Constitution, false));
}

// A kindless stereo atom over seven ligands keeps its sorted frame: no
// permutation of six slots is ever formed for it.
TEST(CanonicalStructure, KindlessFrameOfSevenLigands) {
  MoleculeEntries e;
  e.atoms.assign(8, CarbonH(0));
  for (std::uint32_t i = 1; i < 8; ++i) e.bonds.push_back(B(0, i));
  std::vector<StereoLigand> frame;
  for (std::uint32_t i : {7, 3, 5, 1, 6, 2, 4}) frame.push_back(StereoLigand{AtomId(i), StereoLigandKind::Atom});
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), frame, StereoAtomForm{}}};
  const Molecule c = Canon(Molecule::from_entries(e), CanonicalizeLevel::Structure);
  ASSERT_EQ(c.stereo_atom_count(), 1u);
  const auto ligands = c.stereo_atom(StereoAtomId(0)).ligand_frame();
  EXPECT_TRUE(std::ranges::is_sorted(ligands));
  EXPECT_EQ(ligands.size(), 7u);
}

// Twelve waters with explicit hydrogens and stereo-free structure: without
// pruning the Structure search would visit 12! leaves; pruning with the
// verified automorphisms keeps it to a handful.
TEST(CanonicalStructure, TwelveWatersArePruned) {
  MoleculeEntries e;
  for (std::uint32_t w = 0; w < 12; ++w) {
    e.atoms.push_back(OxygenH(0));
    AtomForm h = CarbonH(0);
    h.element = El(vesk::chem::Element::H);
    e.atoms.push_back(h);
    e.atoms.push_back(h);
    e.bonds.push_back(B(3 * w, 3 * w + 1));
    e.bonds.push_back(B(3 * w, 3 * w + 2));
  }
  const Molecule m = Molecule::from_entries(e);
  std::mt19937 rng(5);
  const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Structure, false);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(ir::canonical_key_by(Shuffled(m, rng), CanonicalizeLevel::Structure, false), key);
}

}  // namespace

namespace {

// Pruning keeps, in every orbit, the candidate searched first: the pruned
// search ends on the very leaf the full search ends on (same key, same
// order, same correspondence), at every level, including molecules whose
// automorphisms of the graph do not all keep the stereo configurations.
TEST(CanonicalSearch, PruningKeepsTheUnprunedWinner) {
  std::vector<Molecule> ms = {Molecule::from_entries(RingEntries(6)),   Molecule::from_entries(ChainEntries(7)),
                              Molecule::from_entries(Mixed(6, 3)),      Molecule::from_entries(TwoCentres(0, 0)),
                              Molecule::from_entries(TwoCentres(0, 1)), Molecule::from_entries(Chiral(1))};
  MoleculeEntries cube;
  cube.atoms.assign(8, CarbonH(1));
  for (std::uint32_t a = 0; a < 8; ++a)
    for (std::uint32_t bit : {1u, 2u, 4u})
      if ((a & bit) == 0) cube.bonds.push_back(B(a, a | bit));
  ms.push_back(Molecule::from_entries(cube));
  for (const Molecule& m : ms)
    for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                       CanonicalizeLevel::Full}) {
      const auto pruned = ir::canonical_candidate_by(m, level, false, true);
      const auto full = ir::canonical_candidate_by(m, level, false, false);
      ASSERT_TRUE(pruned && full);
      EXPECT_EQ(pruned->first.key, full->first.key);
      EXPECT_EQ(pruned->first.order, full->first.order);
      EXPECT_EQ(pruned->second, full->second);
    }
}

}  // namespace

namespace {

// Constraints count at Full only: two molecules differing in one atom
// constraint are equal at Structure, unequal at Full; the same constraint
// on either of two symmetric atoms gives one canonical molecule, whose
// correspondence carries the constrained atom onto the same canonical atom.
TEST(CanonicalFull, ConstraintsDecideAtFull) {
  MoleculeEntries a = ChainEntries(5);
  a.atoms[0].constraints.set(vesk::ir::AtomConstraintFamily::Degree{Lit(1)});
  MoleculeEntries b = ChainEntries(5);
  b.atoms[4].constraints.set(vesk::ir::AtomConstraintFamily::Degree{Lit(1)});
  MoleculeEntries c = ChainEntries(5);
  c.atoms[1].constraints.set(vesk::ir::AtomConstraintFamily::Degree{Lit(1)});
  const Molecule ma = Molecule::from_entries(a), mb = Molecule::from_entries(b), mc = Molecule::from_entries(c);
  EXPECT_TRUE(ir::canonical_eq(ma, mb, false));
  EXPECT_EQ(ir::canonicalize(ma, false), ir::canonicalize(mb, false));
  EXPECT_FALSE(ir::canonical_eq(ma, mc, false));
  EXPECT_TRUE(ir::canonical_eq_by(ma, mc, CanonicalizeLevel::Structure, false));
  const auto fa = ir::canonicalize_full(ma, false), fb = ir::canonicalize_full(mb, false);
  ASSERT_TRUE(fa && fb);
  EXPECT_EQ(fa->second.atoms.right_of(AtomId(0)), fb->second.atoms.right_of(AtomId(4)));
  // Molecule constraints are a set: order and repeats do not count.
  MoleculeEntries d = ChainEntries(3), e = ChainEntries(3);
  const Constraint x = vesk::ir::MoleculeConstraint{vesk::ir::MoleculeConstraint::Connected{}};
  const Constraint y = vesk::ir::MoleculeConstraint{vesk::ir::MoleculeConstraint::ChargeSum{std::nullopt, Lit(0)}};
  d.constraints = {x, y, x};
  e.constraints = {y, x};
  EXPECT_TRUE(ir::canonical_eq(Molecule::from_entries(d), Molecule::from_entries(e), false));
}

// The correspondence-returning forms of Full agree with one another and with
// canonicalize; the options' branch order is the one searched (none: the
// backend's).
TEST(CanonicalFull, WithCorrespondenceAndOptions) {
  MoleculeEntries e = ChainEntries(5);
  e.atoms[1].constraints.set(vesk::ir::AtomConstraintFamily::Degree{Lit(2)});
  const Molecule m = Molecule::from_entries(std::move(e));
  const auto plain = ir::canonicalize_full(m, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(ir::canonicalize_with_correspondence(m, false), plain);
  EXPECT_EQ(ir::canonicalize(m, false), plain->first);
  EXPECT_EQ(ir::canonicalize_full_with_options(m, false, ir::SearchOptions{}), plain);
  EXPECT_EQ(ir::canonicalize_full_with_options(m, false, ir::SearchOptions{ir::backend_canonical_branch_order, true}),
            plain);
  // A branch order that lists the candidates backwards still ends on a
  // renumbering of the same molecule, whatever leaf it prefers.
  const auto backwards = ir::canonicalize_full_with_options(
      m, false,
      ir::SearchOptions{
          [](const ir::AutomorphismAdapter&, const ir::OrderedPartition&, const ir::ProjectedAutomorphismOutput*,
             std::vector<vesk::NodeId>& c) { std::ranges::reverse(c); },
          false});
  ASSERT_TRUE(backwards);
  EXPECT_TRUE(ir::canonical_eq(backwards->first, m, false));
  EXPECT_EQ(ir::try_remap(*ir::normalize_molecule(m), backwards->second), backwards->first);
}

// An octahedral centre over six equal substituents whose configuration is
// left open: every one of the 720 frame orders gives the same molecule, and
// the complete candidate keeps one of them instead of 720.
TEST(CanonicalFull, SymmetricOctahedralSiteCollapses) {
  MoleculeEntries e;
  e.atoms.assign(7, CarbonH(0));
  for (std::uint32_t i = 1; i < 7; ++i) e.bonds.push_back(B(0, i));
  StereoAtomForm f;
  f.configuration = StereoConfigurationForm::kinded(StereoKind::Octahedral, StereoCoset::undetermined());
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({6, 2, 4, 1, 3, 5}), f}};
  const Molecule m = Molecule::from_entries(e);
  std::mt19937 rng(13);
  const auto c = ir::canonicalize(m, false);
  ASSERT_TRUE(c.has_value());
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ir::canonicalize(Shuffled(m, rng), false), c);
}

// A kindless frame of seven ligands at Full keeps its sorted frame.
TEST(CanonicalFull, KindlessFrameOfSevenLigands) {
  MoleculeEntries e;
  e.atoms.assign(8, CarbonH(0));
  for (std::uint32_t i = 1; i < 8; ++i) e.bonds.push_back(B(0, i));
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({7, 3, 5, 1, 6, 2, 4}), StereoAtomForm{}}};
  const Molecule m = Molecule::from_entries(e);
  const auto c = ir::canonicalize(m, false);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(std::ranges::is_sorted(c->stereo_atom(StereoAtomId(0)).ligand_frame()));
  std::mt19937 rng(17);
  EXPECT_EQ(ir::canonicalize(Shuffled(m, rng), false), c);
}

}  // namespace

namespace {

// A kindless frame of seven ligands holding a topicity constraint cannot
// follow its sorted order without a permutation: it keeps its order, and
// canonicalisation still ends normally at every level.
TEST(CanonicalFull, KindlessSevenLigandsWithTopicity) {
  MoleculeEntries e;
  e.atoms.assign(8, CarbonH(0));
  for (std::uint32_t i = 1; i < 8; ++i) e.bonds.push_back(B(0, i));
  StereoAtomForm f;
  f.constraints = vesk::ir::StereoAtomConstraintsForm{
      vesk::ir::StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{vesk::ir::StereoLigandPair::of(1u, 5u), {}}}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({7, 3, 5, 1, 6, 2, 4}), f}};
  const auto m = Molecule::try_from_entries(e);
  ASSERT_TRUE(m.has_value());
  for (auto level : {CanonicalizeLevel::Structure, CanonicalizeLevel::Full})
    EXPECT_TRUE(ir::canonicalize_by(*m, level, false).has_value());
}

// A kindless frame of seven ligands has no permutation, but its topicity
// pair moves with its two ligands: the frame comes out sorted with the pair
// following, and renumbered copies give one canonical molecule.
TEST(CanonicalFull, KindlessSevenLigandsCarryTheirTopicity) {
  using vesk::ir::StereoAtomConstraintForm;
  MoleculeEntries e;
  e.atoms.assign(8, CarbonH(0));
  for (std::uint32_t i = 1; i < 8; ++i) e.bonds.push_back(B(0, i));
  StereoAtomForm f;
  f.constraints = vesk::ir::StereoAtomConstraintsForm{StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{
      vesk::ir::StereoLigandPair::of(1u, 5u), vesk::ir::TopicityRelationForm::lit(vesk::ir::Topicity::Enantiotopic)}}};
  // Positions 1 and 5 hold atoms 3 and 2.
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({7, 3, 5, 1, 6, 2, 4}), f}};
  const auto m = Molecule::try_from_entries(e);
  ASSERT_TRUE(m.has_value());
  const auto reversed =
      ir::reframe_stereo_atom_by_order(*m, StereoAtomId(0), std::vector<std::uint32_t>{6, 5, 4, 3, 2, 1, 0});
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->stereo_atom(StereoAtomId(0)).ligand_frame(), Frame({4, 2, 6, 1, 5, 3, 7}));
  EXPECT_EQ(*reversed->stereo_atom(StereoAtomId(0)).form, f);  // (1, 5) again
  std::mt19937 rng(23);
  for (auto level : {CanonicalizeLevel::Structure, CanonicalizeLevel::Full}) {
    const Molecule c = Canon(*m, level);
    const auto s = c.stereo_atom(StereoAtomId(0));
    ASSERT_TRUE(std::ranges::is_sorted(s.ligand_frame()));
    ASSERT_EQ(s.form->constraints.entries().size(), 1u);
    const auto* t = s.form->constraints.entries().front().template get_if<StereoAtomConstraintForm::Topicity>();
    ASSERT_NE(t, nullptr);
    // Constraints count at Full only: there the topicity decides, and the
    // pair names the same two atoms (3 and 2 in the source) in their
    // canonical places.
    if (level != CanonicalizeLevel::Full) continue;
    const auto frame = s.ligand_frame();
    const auto full = ir::canonicalize_full(*m, false);
    ASSERT_TRUE(full);
    const auto a = full->second.atoms.right_of(AtomId(3)), b = full->second.atoms.right_of(AtomId(2));
    ASSERT_TRUE(a && b);
    EXPECT_EQ((std::pair{frame[t->value.pair.first.index()].atom_id, frame[t->value.pair.second.index()].atom_id}),
              (std::pair{std::min(*a, *b), std::max(*a, *b)}));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Canon(Shuffled(*m, rng), level), c) << k;
  }
}

// Automorphisms that reorder the ligands of a frame whose constraints name
// frame positions do not prune at Full: four equal ligands with a topicity
// pair give one canonical molecule however they are numbered.
TEST(CanonicalFull, PositionConstraintsSurviveRenumbering) {
  using vesk::ir::StereoAtomConstraintForm;
  MoleculeEntries e;
  e.atoms.assign(5, CarbonH(3));
  e.atoms[0] = CarbonH(0);
  for (std::uint32_t i = 1; i < 5; ++i) e.bonds.push_back(B(0, i));
  StereoAtomForm f;
  f.constraints = vesk::ir::StereoAtomConstraintsForm{StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{
      vesk::ir::StereoLigandPair::of(1u, 3u), vesk::ir::TopicityRelationForm::lit(vesk::ir::Topicity::Enantiotopic)}}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({4, 2, 1, 3}), f}};
  const auto m = Molecule::try_from_entries(e);
  ASSERT_TRUE(m.has_value());
  const Molecule c = Canon(*m, CanonicalizeLevel::Full);
  std::mt19937 rng(29);
  for (int k = 0; k < 8; ++k) {
    const Molecule r = Shuffled(*m, rng);
    EXPECT_EQ(Canon(r, CanonicalizeLevel::Full), c) << k;
    EXPECT_TRUE(ir::canonical_eq(r, *m, false)) << k;
  }
}

}  // namespace

namespace {

// `count` copies of a molecule side by side, atom ids and bond ends shifted.
MoleculeEntries Copies(const MoleculeEntries& one, std::uint32_t count) {
  MoleculeEntries e;
  for (std::uint32_t k = 0; k < count; ++k) {
    const auto shift = static_cast<std::uint32_t>(k * one.atoms.size());
    for (const auto& a : one.atoms) e.atoms.push_back(a);
    for (const auto& b : one.bonds)
      e.bonds.push_back({AtomId(b.first.index() + shift), AtomId(b.second.index() + shift), b.attributes});
  }
  return e;
}

MoleculeEntries Joined(MoleculeEntries a, const MoleculeEntries& b) {
  const auto shift = static_cast<std::uint32_t>(a.atoms.size());
  for (const auto& x : b.atoms) a.atoms.push_back(x);
  for (const auto& x : b.bonds)
    a.bonds.push_back({AtomId(x.first.index() + shift), AtomId(x.second.index() + shift), x.attributes});
  return a;
}

MoleculeEntries Water() {
  MoleculeEntries w;
  w.atoms.push_back(OxygenH(0));
  AtomForm h = CarbonH(0);
  h.element = El(vesk::chem::Element::H);
  w.atoms.push_back(h);
  w.atoms.push_back(h);
  w.bonds.push_back(B(0, 1));
  w.bonds.push_back(B(0, 2));
  return w;
}

// Molecules of many alike components and symmetric parts: the search that
// walks one path when every branch cell is one orbit gives the key of the
// full search (no pruning) at every level, and the same key after renumbering.
TEST(CanonicalSearch, OnePathGivesTheKeyOfTheFullSearch) {
  MoleculeEntries methane;
  methane.atoms.push_back(CarbonH(4));
  MoleculeEntries cube;
  cube.atoms.assign(8, CarbonH(1));
  for (std::uint32_t a = 0; a < 8; ++a)
    for (std::uint32_t bit : {1u, 2u, 4u})
      if ((a & bit) == 0) cube.bonds.push_back(B(a, a | bit));
  const std::vector<Molecule> ms = {
      Molecule::from_entries(Copies(methane, 5)),
      Molecule::from_entries(Copies(Water(), 3)),
      Molecule::from_entries(Joined(Copies(Water(), 2), RingEntries(5))),
      Molecule::from_entries(Joined(cube, Copies(methane, 2))),
      Molecule::from_entries(Joined(Copies(Mixed(6, 3), 2), ChainEntries(4))),
  };
  std::mt19937 rng(11);
  for (const Molecule& m : ms)
    for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                       CanonicalizeLevel::Full}) {
      const auto walked = ir::canonical_candidate_by(m, level, false, true);
      const auto full = ir::canonical_candidate_by(m, level, false, false);
      ASSERT_TRUE(walked && full);
      EXPECT_EQ(walked->first.key, full->first.key);
      EXPECT_EQ(ir::canonical_key_by(Shuffled(m, rng), level, false), ir::canonical_key_by(m, level, false));
    }
}

// Tens of thousands of alike components once overflowed the stack inside the
// automorphism backend and grew with the cube of their number: they now give
// their key at every level, the same after renumbering.
TEST(CanonicalSearch, SixtyThousandAlikeComponents) {
  MoleculeEntries methane;
  methane.atoms.push_back(CarbonH(4));
  const Molecule m = Molecule::from_entries(Copies(methane, 60'000));
  std::mt19937 rng(3);
  const Molecule shuffled = Shuffled(m, rng);
  for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Full}) {
    const auto key = ir::canonical_key_by(m, level, false);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->entity_blocks.size(), 1u);
    EXPECT_EQ(ir::canonical_key_by(shuffled, level, false), key);
  }
  const Molecule waters = Molecule::from_entries(Copies(Water(), 5'000));
  const auto key = ir::canonical_key_by(waters, CanonicalizeLevel::Full, false);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(ir::canonical_key_by(Shuffled(waters, rng), CanonicalizeLevel::Full, false), key);
}

// 1,5-Dipiperidinopentane: a six-ring with its nitrogen on each end of a
// five-chain. Refinement does not tell a ring's far carbon from the chain's
// middle one, so leaves no automorphism relates stand side by side, and with
// every copy their number multiplies.
MoleculeEntries Dipiperidinopentane() {
  MoleculeEntries e;
  AtomForm n = CarbonH(0);
  n.element = El(vesk::chem::Element::N);
  n.lone_pairs = Lit(1);
  e.atoms.push_back(n);
  for (int k = 0; k < 10; ++k) e.atoms.push_back(CarbonH(2));
  e.atoms.push_back(n);
  for (int k = 0; k < 5; ++k) e.atoms.push_back(CarbonH(2));
  // Ring 0-1-2-3-4-5, chain 0-6-7-8-9-10-11, ring 11-12-13-14-15-16.
  for (std::uint32_t a : {0u, 1u, 2u, 3u, 4u}) e.bonds.push_back(B(a, a + 1));
  e.bonds.push_back(B(5, 0));
  e.bonds.push_back(B(0, 6));
  for (std::uint32_t a = 6; a < 16; ++a) e.bonds.push_back(B(a, a + 1));
  e.bonds.push_back(B(16, 11));
  return e;
}

// A branch whose leaves' bonds, bounded cell by cell, lose to the best leaf
// found is passed over: the search ends on the leaf of the search with no
// pruning at all (same key, order and correspondence), at every level.
TEST(CanonicalSearch, BoundedBranchesKeepTheUnprunedWinner) {
  MoleculeEntries cube;
  cube.atoms.assign(8, CarbonH(1));
  for (std::uint32_t a = 0; a < 8; ++a)
    for (std::uint32_t bit : {1u, 2u, 4u})
      if ((a & bit) == 0) cube.bonds.push_back(B(a, a | bit));
  const std::vector<Molecule> ms = {
      Molecule::from_entries(Dipiperidinopentane()),
      Molecule::from_entries(Copies(Dipiperidinopentane(), 2)),
      Molecule::from_entries(Joined(Dipiperidinopentane(), cube)),
  };
  for (std::size_t i = 0; i < ms.size(); ++i)
    for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                       CanonicalizeLevel::Full}) {
      const auto pruned = ir::canonical_candidate_by(ms[i], level, false, true);
      const auto full = ir::canonical_candidate_by(ms[i], level, false, false);
      ASSERT_TRUE(pruned && full) << i << " " << static_cast<int>(level);
      EXPECT_EQ(pruned->first.key, full->first.key);
      EXPECT_EQ(pruned->first.order, full->first.order);
      EXPECT_EQ(pruned->second, full->second);
    }
}

// Twelve copies, once beyond the search budget, give one key and one
// canonical molecule at every level, whatever the numbering.
TEST(CanonicalSearch, ManyCopiesWithUnlikeLeaves) {
  const Molecule m = Molecule::from_entries(Copies(Dipiperidinopentane(), 12));
  std::mt19937 rng(17);
  for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                     CanonicalizeLevel::Full}) {
    const auto key = ir::canonical_key_by(m, level, false);
    ASSERT_TRUE(key.has_value()) << static_cast<int>(level);
    const Molecule c = Canon(m, level);
    for (int k = 0; k < 3; ++k) {
      const Molecule s = Shuffled(m, rng);
      EXPECT_EQ(ir::canonical_key_by(s, level, false), key) << static_cast<int>(level);
      EXPECT_EQ(Canon(s, level), c) << static_cast<int>(level);
    }
  }
}

// The pruned and unpruned searches of `m` at `level` give one key; the
// winning order's atoms fall in runs by `component` (an atom's component
// id): the number of runs and of distinct components met.
template <class Component>
std::pair<std::size_t, std::size_t> ComponentRuns(const Molecule& m, CanonicalizeLevel level, Component&& component) {
  const auto pruned = ir::canonical_candidate_by(m, level, false, true);
  const auto unpruned = ir::canonical_candidate_by(m, level, false, false);
  EXPECT_TRUE(pruned && unpruned) << static_cast<int>(level);
  if (!pruned || !unpruned) return {0, 0};
  EXPECT_EQ(pruned->first.key, unpruned->first.key) << static_cast<int>(level);
  std::size_t runs = 0;
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < m.atom_count(); ++i) {
    const std::uint32_t r = component(pruned->first.order[i].value);
    if (i == 0 || r != component(pruned->first.order[i - 1].value)) {
      ++runs;
      seen.insert(r);
    }
  }
  return {runs, seen.size()};
}

// A molecule of several components is searched component by component:
// each component's atoms stand together in the winning order (at Full,
// components a molecule constraint ties stand together as one), the pruned
// and unpruned searches give one key, and renumbering keeps it.
TEST(CanonicalSearch, ComponentsOneAfterAnother) {
  MoleculeEntries methane;
  methane.atoms.push_back(CarbonH(4));
  MoleculeEntries e = Joined(Joined(Copies(Dipiperidinopentane(), 3), Copies(methane, 3)), Water());
  e = Joined(std::move(e), Joined(Mixed(6, 3), Copies(methane, 2)));
  // The first and the last methane named by one constraint.
  const auto first_methane = static_cast<std::uint32_t>(3 * Dipiperidinopentane().atoms.size());
  const auto last_methane = static_cast<std::uint32_t>(e.atoms.size() - 1);
  const auto degree = [](std::uint32_t a) {
    return vesk::ir::Constraint(vesk::ir::Constraint::Atom{AtomId(a), vesk::ir::AtomConstraintForm::Degree{Lit(0)}});
  };
  e.constraints.push_back(vesk::ir::Constraint::or_({degree(first_methane), degree(last_methane)}));
  const Molecule m = Molecule::from_entries(std::move(e));
  // Components by the bonds, the tied methanes joined at Full.
  std::vector<std::uint32_t> part(m.atom_count());
  std::iota(part.begin(), part.end(), 0u);
  const auto root = [&](std::uint32_t a) {
    while (part[a] != a) a = part[a];
    return a;
  };
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
    const auto ends = m.bond(BondId(b)).atoms;
    part[root(ends.first.value)] = root(ends.second.value);
  }
  std::mt19937 rng(23);
  for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                     CanonicalizeLevel::Full}) {
    std::vector<std::uint32_t> joined = part;
    if (level == CanonicalizeLevel::Full) joined[root(first_methane)] = root(last_methane);
    const auto joined_root = [&](std::uint32_t a) {
      while (joined[a] != a) a = joined[a];
      return a;
    };
    std::set<std::uint32_t> roots;
    for (std::uint32_t a = 0; a < m.atom_count(); ++a) roots.insert(joined_root(a));
    // One run of atoms per component.
    const auto [runs, met] = ComponentRuns(m, level, joined_root);
    EXPECT_EQ(runs, roots.size()) << static_cast<int>(level);
    EXPECT_EQ(met, roots.size()) << static_cast<int>(level);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(ir::canonical_key_by(Shuffled(m, rng), level, false), ir::canonical_key_by(m, level, false))
          << static_cast<int>(level);
  }
}

// Components joined by more than bonds: from Constitution a noncovalent
// bond and a dative bond join bonded pieces, each piece carrying a stereo
// atom. At each level the atoms of a component stand together in the
// winning order, as many runs as the level's components; the pruned and
// unpruned searches give one key, and renumbering keeps it.
TEST(CanonicalSearch, ComponentsJoinedByRelations) {
  MoleculeEntries methane;
  methane.atoms.push_back(CarbonH(4));
  MoleculeEntries e = Joined(Joined(Joined(Chiral(0), Water()), Joined(Chiral(1), Water())), methane);
  e = Joined(std::move(e), Water());
  const std::uint32_t water1 = 5, water2 = 13, lone = 16, water3 = 17;  // their first atoms
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(water1), AtomId(water2), {}}};
  e.dative_bonds = {DativeBondEntry{Ids({lone}), AtomId(water3), {}}};
  // Joined keeps the first piece's stereo atom only: the second's is moved
  // to where its piece stands.
  MoleculeEntries second = Chiral(1);
  StereoAtomEntry shifted = second.stereo_atoms[0];
  shifted.site = AtomId(shifted.site.value + 8);
  for (auto& l : shifted.ligands) l.atom_id = AtomId(l.atom_id.value + 8);
  e.stereo_atoms.push_back(shifted);
  {
    // An aromatic system without members joins no atoms and is refused.
    MoleculeEntries with = e;
    with.aromatic_systems = {AromaticSystemEntry{{}, {}}};
    EXPECT_FALSE(Molecule::try_from_entries(std::move(with)));
  }
  {
    const Molecule m = Molecule::from_entries(std::move(e));
    std::mt19937 rng(29);
    for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                       CanonicalizeLevel::Full}) {
      std::vector<std::uint32_t> part(m.atom_count());
      std::iota(part.begin(), part.end(), 0u);
      const auto root = [&](std::uint32_t a) {
        while (part[a] != a) a = part[a];
        return a;
      };
      const auto join = [&](std::uint32_t a, std::uint32_t b) { part[root(a)] = root(b); };
      for (std::uint32_t b = 0; b < m.bond_count(); ++b)
        join(m.bond(BondId(b)).atoms.first.value, m.bond(BondId(b)).atoms.second.value);
      if (level != CanonicalizeLevel::Topology) {
        join(water1, water2);
        join(lone, water3);
      }
      std::set<std::uint32_t> roots;
      for (std::uint32_t a = 0; a < m.atom_count(); ++a) roots.insert(root(a));
      // One run of atoms per component.
      const auto [runs, met] = ComponentRuns(m, level, root);
      EXPECT_EQ(runs, roots.size()) << static_cast<int>(level);
      EXPECT_EQ(met, roots.size()) << static_cast<int>(level);
      const auto key = ir::canonical_key_by(m, level, false);
      ASSERT_TRUE(key) << static_cast<int>(level);
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(ir::canonical_key_by(Shuffled(m, rng), level, false), key) << static_cast<int>(level);
    }
  }
}

}  // namespace

namespace {

// Isolated atoms of open element, `count` of them, cycling through
// `kinds` constraint sets: none, a degree, a total valence, both.
Molecule ConstrainedAtoms(std::size_t count, std::size_t kinds) {
  MoleculeEntries e;
  for (std::size_t i = 0; i < count; ++i) {
    AtomForm a;
    const std::size_t kind = i % kinds;
    if (kind == 1 || kind == 3) a.constraints.set(vesk::ir::AtomConstraintFamily::Degree{Lit(1)});
    if (kind == 2 || kind == 3) a.constraints.set(vesk::ir::AtomConstraintFamily::TotalValence{Lit(1)});
    e.atoms.push_back(std::move(a));
  }
  return Molecule::from_entries(std::move(e));
}

// Tetra-tert-butylmethane: a centre, four carbons on it, three methyls on
// each; every second methyl is given Degree(1), in its own constraint set or
// as a molecule constraint naming it, where `marked`.
Molecule TertButyls(bool molecule_constraints, bool marked = true) {
  MoleculeEntries e;
  e.atoms.assign(5, CarbonH(0));
  for (std::uint32_t arm = 1; arm <= 4; ++arm) {
    e.bonds.push_back(B(0, arm));
    for (int k = 0; k < 3; ++k) {
      const auto methyl = static_cast<std::uint32_t>(e.atoms.size());
      e.atoms.push_back(CarbonH(3));
      e.bonds.push_back(B(arm, methyl));
      if (!marked || methyl % 2 == 0) continue;
      const vesk::ir::AtomConstraintFamily::Degree degree{Lit(1)};
      if (molecule_constraints)
        e.constraints.push_back(vesk::ir::Constraint::Atom{AtomId(methyl), degree});
      else
        e.atoms[methyl].constraints.set(degree);
    }
  }
  return Molecule::from_entries(std::move(e));
}

// Alike atoms told apart only by their constraints are apart from the start
// of the Full search (their own constraint sets, molecule constraints naming
// them alone): the search and the automorphisms it prunes by are those of the
// constrained molecule, so the leaves to compare do not grow with the
// multinomial of the classes. The key's constraint blocks are those of the
// canonical molecule, the same after renumbering, with and without pruning.
TEST(CanonicalFull, AlikeAtomsToldApartByConstraints) {
  std::mt19937 rng(5);
  MoleculeEntries chain = ChainEntries(4);
  chain.atoms[0].constraints.set(vesk::ir::AtomConstraintFamily::TotalValence{Lit(1)});
  chain.bonds[1].attributes.constraints.set(
      vesk::ir::BondConstraintFamily::RingMembership{vesk::ir::RingMembershipForm{vesk::ir::RingScope::all(), Lit(0)}});
  MoleculeEntries named = ir::molecule_entries(ConstrainedAtoms(8, 1));
  for (std::uint32_t a = 0; a < 8; a += 2)
    named.constraints.push_back(vesk::ir::Constraint::Atom{AtomId(a), vesk::ir::AtomConstraintFamily::Degree{Lit(0)}});
  struct Case {
    Molecule m;
    bool unpruned;  // small enough to visit every leaf
  };
  const Case cases[] = {{ConstrainedAtoms(7, 4), true},
                        {ConstrainedAtoms(6, 3), true},
                        {Molecule::from_entries(chain), true},
                        {Molecule::from_entries(named), true},
                        {ConstrainedAtoms(29, 4), false},
                        {TertButyls(false), true},
                        {TertButyls(true), true}};
  for (const auto& [m, unpruned] : cases) {
    const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Full, false);
    const auto canonical = ir::canonicalize(m, false);
    ASSERT_TRUE(key && canonical);
    EXPECT_FALSE(key->constraint_blocks.empty());
    EXPECT_EQ(key->constraint_blocks, ir::constraint_blocks(*canonical));
    EXPECT_EQ(ir::canonical_key_by(*canonical, CanonicalizeLevel::Full, false), key);
    EXPECT_EQ(ir::canonicalize(*canonical, false), canonical);
    for (int k = 0; k < 3; ++k) {
      const Molecule s = Shuffled(m, rng);
      EXPECT_EQ(ir::canonical_key_by(s, CanonicalizeLevel::Full, false), key);
      EXPECT_EQ(ir::canonicalize(s, false), canonical);
    }
    if (!unpruned) continue;
    const auto every_leaf = ir::canonical_candidate_by(m, CanonicalizeLevel::Full, false, false);
    ASSERT_TRUE(every_leaf);
    EXPECT_EQ(every_leaf->first.key, *key);
  }
  // Told apart by the constraint only: the two trees are one below Full.
  EXPECT_EQ(ir::canonical_key_by(TertButyls(false), CanonicalizeLevel::Structure, false),
            ir::canonical_key_by(TertButyls(true), CanonicalizeLevel::Structure, false));
  EXPECT_NE(ir::canonical_key_by(TertButyls(false), CanonicalizeLevel::Full, false),
            ir::canonical_key_by(TertButyls(true), CanonicalizeLevel::Full, false));
}

// Where alike atoms differ in constraint lists that are prefixes of one
// another ([], [Degree], [TotalValence], [Degree, TotalValence]), the search
// starts with them apart, the lists in the order their blocks compare (entry
// by entry, the longer of two lists one of which begins the other first): the
// key is the least over every order of the atoms that lists them so. Where
// nothing else tells them apart (a centre's arms), that is the least over
// every order.
TEST(CanonicalFull, KeyIsTheLeastOverEveryAtomOrder) {
  const auto marked = [](MoleculeEntries e, std::size_t from) {
    for (std::size_t i = from; i < e.atoms.size(); ++i) {
      const std::size_t kind = (i - from) % 4;
      if (kind == 1 || kind == 3) e.atoms[i].constraints.set(vesk::ir::AtomConstraintFamily::Degree{Lit(2)});
      if (kind == 2 || kind == 3) e.atoms[i].constraints.set(vesk::ir::AtomConstraintFamily::TotalValence{Lit(4)});
    }
    return Molecule::from_entries(std::move(e));
  };
  MoleculeEntries star;
  star.atoms.assign(6, CarbonH(3));
  star.atoms[0] = CarbonH(0);
  for (std::uint32_t arm = 1; arm < 6; ++arm) star.bonds.push_back(B(0, arm));
  const std::pair<Molecule, bool> cases[] = {
      {marked(RingEntries(6), 0), false}, {marked(RingEntries(7), 0), false}, {marked(star, 1), true}};
  for (const auto& [m, only_constraints_tell] : cases) {
    const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Full, false);
    const auto n = ir::normalize_molecule(m);
    ASSERT_TRUE(key && n);
    const vesk::ir::IncidenceGraph g = n->incidence_graph(CanonicalizeLevel::Full);
    std::vector<std::vector<vesk::ir::CanonicalKeyValue>> lists(g.graph.node_count());
    for (std::size_t a = 0; a < n->atom_count(); ++a)
      lists[a] = ir::constraint_entry_keys(n->atom_forms()[a].constraints);
    for (std::size_t b = 0; b < n->bond_count(); ++b)
      lists[n->atom_count() + b] = ir::constraint_entry_keys(n->bond_forms()[b].constraints);
    std::vector<const std::vector<vesk::ir::CanonicalKeyValue>*> entry_keys;
    for (const auto& l : lists) entry_keys.push_back(&l);
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
      const auto& x = lists[a];
      const auto& y = lists[b];
      const std::size_t common = std::min(x.size(), y.size());
      for (std::size_t k = 0; k < common; ++k)
        if (x[k] != y[k]) return x[k] < y[k];
      return x.size() > y.size();
    };
    std::vector<std::uint32_t> perm(n->atom_count());
    std::iota(perm.begin(), perm.end(), 0u);
    std::optional<vesk::ir::CanonicalComparisonKey> least, least_of_all;
    do {
      std::vector<vesk::NodeId> leaf;
      for (std::uint32_t a : perm) leaf.push_back(vesk::NodeId(a));
      const auto c = ir::constitution_candidate(*n, g, leaf);
      ASSERT_TRUE(c);
      vesk::ir::CanonicalComparisonKey k{
          c->key.entity_blocks,
          ir::reordered_constraint_blocks(entry_keys, std::span<const std::uint32_t>(g.counts), c->order)};
      if (!least_of_all || k < *least_of_all) least_of_all = k;
      // Alike atoms (the same but for their constraints) listed by their lists.
      const auto alike = [&](std::uint32_t a, std::uint32_t b) {
        return n->atom_forms()[a].implicit_hydrogens == n->atom_forms()[b].implicit_hydrogens;
      };
      bool listed = true;
      for (std::size_t i = 0; i < perm.size(); ++i)
        for (std::size_t j = i + 1; j < perm.size(); ++j)
          listed &= !alike(perm[i], perm[j]) || !before(perm[j], perm[i]);
      if (listed && (!least || k < *least)) least = std::move(k);
    } while (std::next_permutation(perm.begin(), perm.end()));
    EXPECT_EQ(*key, *least);
    if (only_constraints_tell) {
      EXPECT_EQ(*key, *least_of_all);
    }
  }
}

// With and without pruning (every leaf compared), at Topology and
// Constitution, the winner is exactly the candidate of its own atom order
// (key and order: bonds after the atoms by their end positions, then their
// values, also around atoms of several alike bonds), the same key with
// either search and after renumbering.
TEST(CanonicalSearch, WinnerIsTheCandidateOfItsAtomOrder) {
  MoleculeEntries k4;
  k4.atoms.assign(4, CarbonH(0));
  k4.bonds = {B(0, 1, 2), B(0, 2), B(0, 3), B(1, 2), B(1, 3), B(2, 3, 2)};
  MoleculeEntries star;
  star.atoms.push_back(CarbonH(0));
  for (std::uint32_t i = 1; i <= 5; ++i) {
    star.atoms.push_back(i % 2 ? CarbonH(3) : OxygenH(0));
    star.bonds.push_back(B(0, i, i % 2 ? 1 : 2));
  }
  MoleculeEntries ring = RingEntries(6);
  ring.bonds.clear();
  for (std::uint32_t i = 0; i < 6; ++i) ring.bonds.push_back(B(i, (i + 1) % 6, i % 2 ? 1 : 2));
  const std::vector<Molecule> ms = {Molecule::from_entries(k4), Molecule::from_entries(star),
                                    Molecule::from_entries(ring), Molecule::from_entries(Mixed(4, 2))};
  for (const Molecule& m : ms)
    for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution}) {
      const vesk::ir::IncidenceGraph g = m.incidence_graph(level);
      const auto candidate = [&](std::span<const vesk::NodeId> leaf) {
        return level == CanonicalizeLevel::Topology ? ir::topology_candidate(m, g, leaf)
                                                    : ir::constitution_candidate(m, g, leaf);
      };
      const auto key = ir::canonical_key_by(m, level, false);
      ASSERT_TRUE(key);
      std::mt19937 rng(7);
      EXPECT_EQ(ir::canonical_key_by(Shuffled(m, rng), level, false), key);
      for (const bool prune : {false, true}) {
        const auto won = ir::canonical_candidate_by(m, level, false, prune);
        ASSERT_TRUE(won);
        EXPECT_EQ(won->first.key, *key) << prune;
        const std::vector<vesk::NodeId> atoms(won->first.order.begin(),
                                              won->first.order.begin() + static_cast<std::ptrdiff_t>(m.atom_count()));
        const auto again = candidate(atoms);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->key, won->first.key) << prune;
        EXPECT_EQ(again->order, won->first.order) << prune;
      }
    }
}

// The pruning switch of the candidate search works at every level:
// tetra-tert-butylmethane gives 4! (3!)^4 = 31,104 leaves, past a budget of
// a million steps without pruning, and one path with it; the canonical key, which always
// prunes, is the pruned winner's.
TEST(CanonicalSearch, PruningSwitchActsAtEveryLevel) {
  const Molecule m = TertButyls(false, false);
  for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                     CanonicalizeLevel::Full}) {
    const auto pruned = ir::canonical_candidate_by(m, level, false, true);
    ASSERT_TRUE(pruned) << static_cast<int>(level);
    EXPECT_EQ(ir::canonical_key_by(m, level, false), pruned->first.key) << static_cast<int>(level);
    const ir::ScopedSearchWorkLimit limit(1'000'000);
    const auto unpruned = ir::canonical_candidate_by(m, level, false, false);
    ASSERT_FALSE(unpruned) << static_cast<int>(level);
    EXPECT_EQ(unpruned.error().kind(), ir::MoleculeCanonicalizeError::Kind::SearchBudget) << static_cast<int>(level);
  }
}

// `count` unbonded atoms of open element, every two of them named by one arm
// of a molecule constraint Or([And([Atom(a, Degree 1), Atom(b, Degree 1)]),
// …]): alike in every colour, the constraint tells the pairs apart only as a
// whole.
Molecule PairedAtoms(std::uint32_t count) {
  MoleculeEntries e;
  e.atoms.assign(count, AtomForm());
  std::vector<vesk::ir::Constraint> arms;
  const auto degree = [](std::uint32_t a) {
    return vesk::ir::Constraint(vesk::ir::Constraint::Atom{AtomId(a), vesk::ir::AtomConstraintForm::Degree{Lit(1)}});
  };
  for (std::uint32_t a = 0; a + 1 < count; a += 2)
    arms.push_back(vesk::ir::Constraint::and_({degree(a), degree(a + 1)}));
  e.constraints.push_back(vesk::ir::Constraint::or_(std::move(arms)));
  return Molecule::from_entries(std::move(e));
}

// Alike atoms in pairs that a constraint ties, which no generator the
// backend finds for the bare atoms keeps, once gave factorially many leaves
// (twenty-nine atoms in four classes told apart by their own constraints,
// found by fuzzing). The maps between equal leaves, kept as the search meets
// them, join the pairs: ten atoms give their key, the same in every
// numbering. Held to half the steps it took, the search stops with
// SearchBudget at Full, for the key and the canonical form alike; the levels
// below Full, which do not see constraints, still give their keys.
TEST(CanonicalFull, ExponentialSearchEndsAtItsBudget) {
  const Molecule m = PairedAtoms(10);
  EXPECT_TRUE(ir::canonical_key_by(PairedAtoms(4), CanonicalizeLevel::Full, false).has_value());
  const auto whole = ir::canonical_key_by(m, CanonicalizeLevel::Full, false);
  ASSERT_TRUE(whole.has_value());
  const std::uint64_t budget = ir::last_search_work().steps / 2;
  std::mt19937 rng(19);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ir::canonical_key_by(Shuffled(m, rng), CanonicalizeLevel::Full, false), whole);
  const ir::ScopedSearchWorkLimit limit(budget);
  const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Full, false);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind(), ir::MoleculeCanonicalizeError::Kind::SearchBudget);
  EXPECT_EQ(key.error(), (ir::MoleculeCanonicalizeError{ir::MoleculeCanonicalizeError::SearchBudget{budget}}));
  EXPECT_EQ(key.error().message(), "canonical search exceeded its budget of " + std::to_string(budget) + " steps");
  const auto full = ir::canonicalize_with_correspondence(m, false);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), key.error());
  for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure})
    EXPECT_TRUE(ir::canonical_key_by(m, level, false).has_value());
  // A molecule whose Full key cannot be had is canonically equal to itself
  // only, structurally.
  EXPECT_TRUE(ir::canonical_eq(m, m, false));
}

}  // namespace

namespace {

// Two alike stereocentres, as in butane-2,3-diol, each with a tetrahedral
// flag of coset `first` and `second`.
Molecule TwoFlaggedCentres(std::uint32_t first, std::uint32_t second) {
  MoleculeEntries e;
  e.atoms = {CarbonH(3), CarbonH(1), OxygenH(1), CarbonH(1), CarbonH(3), OxygenH(1)};
  e.bonds = {B(0, 1), B(1, 2), B(1, 3), B(3, 4), B(3, 5)};
  e.atoms[1].constraints.set(
      vesk::ir::AtomConstraintFamily::TetrahedralStereo{vesk::ir::TetrahedralStereoForm::configuration(first)});
  e.atoms[3].constraints.set(
      vesk::ir::AtomConstraintFamily::TetrahedralStereo{vesk::ir::TetrahedralStereoForm::configuration(second)});
  return Molecule::from_entries(std::move(e));
}

// But-2-ene with a cis/trans flag of coset `c` on its double bond, and a
// degree constraint on one end when `marked`.
Molecule FlaggedButene(std::uint32_t c, bool marked) {
  MoleculeEntries e;
  e.atoms = {CarbonH(3), CarbonH(1), CarbonH(1), CarbonH(3)};
  e.bonds = {B(0, 1), B(1, 2, 2), B(2, 3)};
  e.bonds[1].attributes.constraints.set(
      vesk::ir::BondConstraintFamily::CisTransStereo{vesk::ir::CisTransStereoForm::configuration(c)});
  if (marked) e.atoms[0].constraints.set(vesk::ir::AtomConstraintFamily::Degree{Lit(1)});
  return Molecule::from_entries(std::move(e));
}

// A hub carbon bearing one arm CH(OH)CH3 per entry of `cosets`, each arm's
// centre with a tetrahedral flag of that coset: arms of equal flags are
// interchanged by symmetries that keep every flag, arms of unequal ones are
// not.
Molecule FlaggedArms(const std::vector<std::uint32_t>& cosets) {
  MoleculeEntries e;
  e.atoms = {CarbonH(4 - static_cast<std::int64_t>(cosets.size()))};
  for (const std::uint32_t c : cosets) {
    const auto centre = static_cast<std::uint32_t>(e.atoms.size());
    e.atoms.push_back(CarbonH(1));
    e.atoms.push_back(OxygenH(1));
    e.atoms.push_back(CarbonH(3));
    e.atoms[centre].constraints.set(
        vesk::ir::AtomConstraintFamily::TetrahedralStereo{vesk::ir::TetrahedralStereoForm::configuration(c)});
    e.bonds.push_back(B(0, centre));
    e.bonds.push_back(B(centre, centre + 1));
    e.bonds.push_back(B(centre, centre + 2));
  }
  return Molecule::from_entries(std::move(e));
}

// Stereo flags name their configurations in frames fixed by atom ids, so a
// symmetry keeps them only when the moved flags match: symmetric molecules
// whose only numbered constraints are such flags give one Full key under
// every renumbering, the key of their canonical molecule, and the key of
// the search without pruning.
TEST(CanonicalFull, StereoFlagsUnderSymmetries) {
  std::vector<Molecule> ms;
  for (std::uint32_t a : {0u, 1u})
    for (std::uint32_t b : {0u, 1u}) ms.push_back(TwoFlaggedCentres(a, b));
  for (std::uint32_t c : {0u, 1u})
    for (bool marked : {false, true}) ms.push_back(FlaggedButene(c, marked));
  // Symmetries that move the flagged centres and keep their flags (three or
  // four alike arms), and some that move them and do not.
  for (const auto& cosets : std::vector<std::vector<std::uint32_t>>{
           {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 0, 0, 0}, {0, 1, 0, 1}, {1, 1, 1, 0}})
    ms.push_back(FlaggedArms(cosets));
  std::mt19937 rng(17);
  for (const Molecule& m : ms) {
    const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Full, false);
    const auto canonical = ir::canonicalize(m, false);
    ASSERT_TRUE(key && canonical);
    EXPECT_EQ(key->constraint_blocks, ir::constraint_blocks(*canonical));
    for (int k = 0; k < 6; ++k) {
      const Molecule s = Shuffled(m, rng);
      EXPECT_EQ(ir::canonical_key_by(s, CanonicalizeLevel::Full, false), key);
      EXPECT_EQ(ir::canonicalize(s, false), canonical);
    }
    const auto pruned = ir::canonical_candidate_by(m, CanonicalizeLevel::Full, false, true);
    const auto full = ir::canonical_candidate_by(m, CanonicalizeLevel::Full, false, false);
    ASSERT_TRUE(pruned && full);
    EXPECT_EQ(pruned->first.key, full->first.key);
  }
}

// The constraint blocks of a molecule renumbered into an order, built from
// its entities' entry keys at their new positions, are those of the
// renumbered molecule itself: whatever the order, with atoms and bonds
// interleaved in it, entities without constraints among them and at the
// ends of their families.
TEST(ConstraintBlocks, ReorderedBlocksAreThoseOfTheRenumberedMolecule) {
  using vesk::ir::AtomConstraintFamily;
  using vesk::ir::BondConstraintFamily;
  MoleculeEntries e = RingEntries(7);
  e.atoms[1].constraints.set(AtomConstraintFamily::Degree{Lit(2)});
  e.atoms[2].constraints.set(AtomConstraintFamily::TotalValence{Lit(4)});
  e.atoms[2].constraints.set(AtomConstraintFamily::Degree{Lit(2)});
  e.atoms[4].constraints.set(AtomConstraintFamily::TotalHydrogens{Lit(2)});
  e.bonds[0].attributes.constraints.set(BondConstraintFamily::Aromatic{vesk::ir::BooleanForm::lit(false)});
  e.bonds[5].attributes.constraints.set(BondConstraintFamily::Aromatic{vesk::ir::BooleanForm::lit(true)});
  const Molecule m = Normal(std::move(e));
  const vesk::ir::IncidenceGraph g = m.incidence_graph(CanonicalizeLevel::Full);
  std::vector<std::vector<Key>> lists(g.graph.node_count());
  for (std::size_t a = 0; a < m.atom_count(); ++a) lists[a] = ir::constraint_entry_keys(m.atom_forms()[a].constraints);
  for (std::size_t b = 0; b < m.bond_count(); ++b)
    lists[m.atom_count() + b] = ir::constraint_entry_keys(m.bond_forms()[b].constraints);
  std::vector<const std::vector<Key>*> entry_keys;
  for (const auto& l : lists) entry_keys.push_back(&l);
  std::mt19937 rng(7);
  std::vector<vesk::NodeId> order;
  for (std::uint32_t v = 0; v < g.graph.node_count(); ++v) order.push_back(vesk::NodeId(v));
  for (int round = 0; round < 40; ++round) {
    if (round > 0) std::ranges::shuffle(order, rng);
    const auto renumbered = vesk::ir::try_remap(m, ir::correspondence_from_order(m, g, order));
    ASSERT_TRUE(renumbered);
    EXPECT_EQ(ir::reordered_constraint_blocks(entry_keys, std::span<const std::uint32_t>(g.counts), order),
              ir::constraint_blocks(*renumbered))
        << round;
  }
}

// A molecule holding more distinct constraint sets than the entry-key cache
// of a thread keeps between molecules: its Full key's constraint blocks are
// those of its canonical molecule, alike under renumbering, and alike when
// the cache was filled by another molecule before.
TEST(CanonicalFull, ManyDistinctConstraintSetsKeyAsTheCanonicalMolecule) {
  MoleculeEntries e = ChainEntries(2300);
  for (std::size_t a = 0; a < e.atoms.size(); ++a)
    e.atoms[a].constraints.set(vesk::ir::AtomConstraintFamily::TotalValence{Lit(static_cast<std::int64_t>(a))});
  const Molecule m = Molecule::from_entries(std::move(e));
  const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Full, false);
  const auto canonical = ir::canonicalize(m, false);
  ASSERT_TRUE(key && canonical);
  EXPECT_EQ(key->constraint_blocks, ir::constraint_blocks(*canonical));
  std::mt19937 rng(11);
  EXPECT_EQ(ir::canonical_key_by(Shuffled(m, rng), CanonicalizeLevel::Full, false), key);
  ASSERT_TRUE(ir::canonical_key_by(ConstrainedAtoms(7, 4), CanonicalizeLevel::Full, false));
  EXPECT_EQ(ir::canonical_key_by(m, CanonicalizeLevel::Full, false), key);
}

}  // namespace

namespace {

using vesk::ir::Constraint;

Constraint TopicityLeaf(std::uint32_t s, std::uint32_t a, std::uint32_t b) {
  return Constraint::StereoAtom{StereoAtomId(s), vesk::ir::StereoKind::Tetrahedral,
                                vesk::ir::StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{
                                    vesk::ir::StereoLigandPair::of(a, b),
                                    vesk::ir::TopicityRelationForm::lit(vesk::ir::Topicity::Enantiotopic)}}};
}

// Reframing several stereo atoms on one set of entries gives the molecule
// that reframing them one after the other gives, with the constraint leaves
// naming each (inside Not and And) following their own entity; an order
// that does not fit leaves the entries as they were.
TEST(CanonicalStructure, EntriesReframerMatchesReframingOneByOne) {
  MoleculeEntries e = TwoCentres(0, 1);
  e.stereo_atoms[0].attributes.constraints = vesk::ir::StereoAtomConstraintsForm{
      vesk::ir::StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{vesk::ir::StereoLigandPair::of(0u, 1u), {}}}};
  e.constraints = {Constraint::not_(Constraint::and_({TopicityLeaf(0, 0, 2), TopicityLeaf(1, 1, 3)})),
                   TopicityLeaf(1, 0, 3)};
  const Molecule m = Molecule::from_entries(e);
  const std::vector<std::uint32_t> first{1, 0, 3, 2}, second{2, 0, 1, 3};
  const auto one = ir::reframe_stereo_atom_by_order(m, StereoAtomId(0), first);
  ASSERT_TRUE(one);
  const auto both = ir::reframe_stereo_atom_by_order(*one, StereoAtomId(1), second);
  ASSERT_TRUE(both);
  MoleculeEntries batch = vesk::ir::molecule_entries(m);
  ir::StereoEntriesReframer reframer(batch);
  EXPECT_FALSE(reframer.reframe_atom(StereoAtomId(1), std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_FALSE(reframer.reframe_atom(StereoAtomId(1), std::vector<std::uint32_t>{0, 0, 1, 2}));
  EXPECT_EQ(Molecule::from_entries(batch), m);
  ASSERT_TRUE(reframer.reframe_atom(StereoAtomId(0), first));
  ASSERT_TRUE(reframer.reframe_atom(StereoAtomId(1), second));
  EXPECT_EQ(Molecule::from_entries(batch), *both);
  EXPECT_NE(*both, m);
}

}  // namespace
