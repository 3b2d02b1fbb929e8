/*
 * Builds small molecules, asks for the class keys of their atoms, bonds, relations and incidences,
 * and compares them with hand-written keys or with keys made another way. The usual path runs from
 * molecule entries to a molecule, to its incidence graph at a chosen level, to node and edge keys,
 * and last to dense integer ranks in which node classes lie below edge classes. Ranks are checked
 * against a plain sort, and the pooled keys against the keys built one by one. Fields without a
 * possible value must make key building fail rather than give a key.
 */
#include "initial_classes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "constraints/constraints_test_util.hpp"
#include "form_keys.hpp"
#include "molecule/molecule_test_util.hpp"
#include "partition.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
namespace ir = vesk::ir;
using ir::CanonicalizeLevel;
using ir::EntityKind;
using ir::InitialClassKey;
using ir::variant;
using Key = ir::CanonicalKeyValue;
using Keys = std::vector<Key>;

// Unsigned and signed scalars are different kinds of key. Elements are expected as U, as in U(6)
// for carbon, while counts, charges and orders are expected as S, so swapping the two helpers in
// an expected key breaks the comparison.
Key U(std::uint64_t n) { return Key::unsigned_(n); }
Key S(std::int64_t n) { return Key::signed_(n); }

// A set of one value is expected to key like the literal, so Set({1}) matches 1. An empty set
// leaves no possible value and serves below as the contradiction.
NumForm Set(std::initializer_list<std::int64_t> values) { return NumForm::from(ir::IntSet(values)); }

// Works only on node keys: std::get throws when the key holds an Incidence. The Entity is returned
// by value, so it may be taken from a temporary key.
InitialClassKey::Entity EntityOf(const InitialClassKey& k) { return std::get<InitialClassKey::Entity>(k.value); }

// Runs the whole path from molecule to ranks. The check on the keys does not end the function,
// because ASSERT macros need a void return type, so pass only molecules whose fields have no
// contradiction at this level.
ir::InitialClasses Classes(const Molecule& m, CanonicalizeLevel level) {
  const auto g = ir::incidence_graph(m, level);
  const auto keys = ir::initial_class_keys(m, g);
  EXPECT_TRUE(keys.has_value());
  return ir::rank_initial_classes(keys->nodes, keys->edges);
}

// A charge written as the set {1} and one written 1 give one colour, even
// when the atoms' constraints differ.
TEST(InitialClasses, EqualNormalFormsShareAColour) {
  MoleculeEntries e;
  e.atoms = {GroundCarbon(), GroundCarbon(), GroundCarbon()};
  e.atoms[0].charge = Set({1});
  e.atoms[1].charge = NumForm::lit(1);
  // Only this atom gets a valence constraint. It must still share the class of atom 0, which shows
  // that constraints stay out of the key.
  e.atoms[1].constraints = constraints_test::Atoms({constraints_test::Valence(NumForm::lit(4))});
  e.atoms[2].charge = NumForm::lit(2);
  const Molecule m = Molecule::from_entries(std::move(e));
  const auto c = Classes(m, CanonicalizeLevel::Topology);
  EXPECT_EQ(c.node_classes[0], c.node_classes[1]);
  EXPECT_NE(c.node_classes[0], c.node_classes[2]);
  // The molecule has no bonds, so the Topology graph has no incidences to rank.
  EXPECT_TRUE(c.edge_classes.empty());
  const auto g = ir::incidence_graph(m, CanonicalizeLevel::Topology);
  const auto keys = ir::initial_class_keys(m, g);
  for (const auto& k : keys->nodes) {
    EXPECT_EQ(k.kind(), InitialClassKey::Kind::Entity);
    EXPECT_EQ(EntityOf(k).level, 0);
    EXPECT_EQ(EntityOf(k).family, 0);
  }
  // The partition seeded by these keys puts the two charge-1 atoms in one cell.
  EXPECT_EQ(ir::OrderedPartition::from_descriptors(keys->nodes).cell_count(), 2u);
}

// Atoms and bonds with repeated and with ever new inherent fields (more
// distinct forms than are remembered at once, in cycles that come back):
// every node key is the key of its own entity.
TEST(InitialClasses, RepeatedFormsKeyAsTheirOwnEntity) {
  // Charges repeat every 20 atoms, and the hydrogen set falls on atoms 3, 10, 17 and so on. Atoms
  // 0 and 20 therefore agree in both fields, while atoms 3 and 23 share charge 3 but differ in
  // hydrogens, so a remembered form must be matched on more than its charge.
  MoleculeEntries e = ChainEntries(70);
  for (std::uint32_t i = 0; i < 70; ++i) {
    e.atoms[i].charge = NumForm::lit(static_cast<std::int64_t>(i % 20));
    if (i % 7 == 3) e.atoms[i].implicit_hydrogens = Set({1, 2});
    if (i % 5 == 1) e.atoms[i].constraints = constraints_test::Atoms({constraints_test::Valence(NumForm::lit(4))});
  }
  // The cycles of 3 orders and 19 charges have no common factor, so a pair comes back only after
  // 57 bonds: b = 0 and b = 57 both give order 1 and charge 0.
  for (std::uint32_t b = 0; b < e.bonds.size(); ++b) {
    e.bonds[b].attributes = SingleBond();
    e.bonds[b].attributes.order = NumForm::lit(1 + static_cast<std::int64_t>(b % 3));
    e.bonds[b].attributes.charge = NumForm::lit(static_cast<std::int64_t>(b % 19));
  }
  const Molecule m = Molecule::from_entries(std::move(e));
  const auto g = ir::incidence_graph(m, CanonicalizeLevel::Constitution);
  const auto keys = ir::initial_class_keys(m, g);
  ASSERT_TRUE(keys.has_value());
  // The sizes must agree before the loop, since it uses the key index as the node id.
  ASSERT_EQ(keys->nodes.size(), g.graph.node_count());
  for (std::uint32_t n = 0; n < keys->nodes.size(); ++n) {
    const auto entity = g.entity(vesk::NodeId(n));
    // The graph translates the node back to its kind and its number within that kind, and the key
    // is then built again for that entity alone. A form remembered from another entity by mistake
    // would show up here as a difference.
    EXPECT_EQ(keys->nodes[n], ir::entity_class_key(m, entity.kind(), entity.number())) << n;
  }
}

TEST(InitialClasses, AContradictionInAFieldFailsTheKeys) {
  MoleculeEntries e;
  e.atoms = {GroundCarbon()};
  // The relation 1 > 2 is false whatever the hydrogen count is, so no value can satisfy the field.
  // The error comes from evaluating the expression, not from an empty set.
  e.atoms[0].implicit_hydrogens =
      NumForm::pred_expr(ir::PredExpr::rel(ir::ArithExpr::lit(1), ir::RelOp::Gt, ir::ArithExpr::lit(2)));
  const Molecule m = Molecule::from_entries(std::move(e));
  EXPECT_FALSE(ir::initial_class_keys(m, ir::incidence_graph(m, CanonicalizeLevel::Topology)).has_value());
}

TEST(InitialClasses, InherentFieldRecords) {
  const auto atom = ir::atom_inherent_fields(GroundCarbon());
  ASSERT_TRUE(atom.has_value());
  // An atom has six fields at positions 0 to 5, and the position equals the index in the list.
  ASSERT_EQ(atom->size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*atom)[i].position.index, i);
  // Tag 1 wraps a known value and tag 0 stands for an undetermined one. Carbon therefore keys as
  // its atomic number 6 under tag 1.
  EXPECT_EQ((*atom)[0].key, variant(1, {U(6)}));
  EXPECT_EQ((*atom)[1].key, variant(1));  // Natural
  // The unpaired electrons are a single field made of two numbers, each with its own known or
  // undetermined tag.
  EXPECT_EQ((*atom)[5].key, ir::product({variant(1, {S(0)}), variant(1, {S(1)})}));
  ir::AtomForm undetermined_mass = GroundCarbon();
  // A default mass form is undetermined and must not key like the natural mass, which is a known
  // value without a number: tag 0 here against the bare tag 1 above.
  undetermined_mass.isotope_mass = ir::IsotopeMassForm();
  EXPECT_EQ((*ir::atom_inherent_fields(undetermined_mass))[1].key, variant(0));
  ir::AtomForm one_element = GroundCarbon();
  // A set with one element collapses to that element, so {N} gives the same key as a literal
  // nitrogen, atomic number 7.
  one_element.element = ir::ElementForm::lit_set({vesk::chem::Element::N});
  EXPECT_EQ((*ir::atom_inherent_fields(one_element))[0].key, variant(1, {U(7)}));

  // Bond positions run from 1 to 3, so for bonds the position is one more than the index in the
  // list. Code that takes the index for the position works for atoms and fails here.
  BondForm b = SingleBond();
  b.order = Set({2});
  const auto bond = ir::bond_inherent_fields(b);
  ASSERT_TRUE(bond.has_value());
  ASSERT_EQ(bond->size(), 3u);
  EXPECT_EQ((*bond)[0].position.index, 1);
  EXPECT_EQ((*bond)[0].key, variant(1, {S(2)}));
  EXPECT_EQ((*bond)[2].position.index, 3);
  // One impossible field is enough to make the whole record fail, although order is still valid.
  b.charge = Set({});
  EXPECT_FALSE(ir::bond_inherent_fields(b).has_value());
}

TEST(InitialClasses, NodeColoursLieBelowEdgeColours) {
  // Ethanol-like chain C-C-O with a double bond C=O: three atom keys (two
  // carbons differ by hydrogens), two bond keys, one edge key.
  MoleculeEntries e;
  e.atoms = {GroundCarbon(), GroundCarbon(), GroundCarbon()};
  // The extra hydrogens separate atom 0 from atom 1, and the element separates atom 2, so the
  // three atoms take three classes.
  e.atoms[0].implicit_hydrogens = NumForm::lit(3);
  e.atoms[2].element = El(vesk::chem::Element::O);
  BondForm dbl = SingleBond();
  dbl.order = NumForm::lit(2);
  e.bonds = {BondEntry{AtomId(0), AtomId(1), SingleBond()}, BondEntry{AtomId(1), AtomId(2), dbl}};
  const Molecule m = Molecule::from_entries(std::move(e));
  const auto c = Classes(m, CanonicalizeLevel::Topology);
  // Bonds are nodes of the graph too: three atoms and two bonds make five nodes, and with five
  // different keys the node classes are exactly 0 to 4.
  ASSERT_EQ(c.node_classes.size(), 5u);
  for (auto x : c.node_classes) EXPECT_LT(x, 5u);
  // Node 3 is the single bond and node 4 the double bond. Order 1 keys below order 2, hence
  // classes 3 and 4 after the atom classes 0 to 2.
  EXPECT_EQ(c.node_classes[3], 3u);  // atoms first, bonds after them
  EXPECT_EQ(c.node_classes[4], 4u);
  // Two bonds with two endpoints each give four graph edges. They all carry the same endpoint key,
  // so they share the one class that follows the five node classes.
  ASSERT_EQ(c.edge_classes.size(), 4u);
  for (auto x : c.edge_classes) EXPECT_EQ(x, 5u);
}

// Ranking agrees with a plain sort of all keys on random nested keys drawn
// from a small alphabet (many repeats, keys differing only in a field's
// position, a tag, a scalar's kind, the level or the family).
TEST(InitialClasses, RankingMatchesASortOfAllKeys) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(11);
  // Draws from 0 to n - 1, so n must be at least 1.
  const auto pick = [&rng](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  const auto random_key = [&]() {
    // The pool starts with four scalars and gains one composite per step. Later steps may draw
    // earlier composites as children, which is how the nesting arises; after four steps eight keys
    // are there to choose from.
    std::vector<Key> pool{U(pick(3)), S(pick(3)), Key::boolean(pick(2) == 1), Key::text(pick(2) ? "a" : "b")};
    for (int step = 0; step < 4; ++step) {
      Keys children;
      // Zero, one or two children are drawn, so empty lists and bare tags occur as well.
      for (std::uint32_t c = pick(3); c > 0; --c)
        children.push_back(pool[pick(static_cast<std::uint32_t>(pool.size()))]);
      switch (pick(4)) {
        case 0: pool.push_back(Key::list(std::move(children))); break;
        case 1: pool.push_back(Key::tagged(static_cast<std::uint16_t>(pick(2)), std::move(children))); break;
        case 2: pool.push_back(variant(static_cast<std::uint16_t>(pick(2)), std::move(children))); break;
        default: {
          std::vector<std::pair<std::uint16_t, Key>> fs;
          // Positions are drawn independently, so two children may get the same one and they need
          // not arrive in ascending order.
          for (auto& c : children) fs.emplace_back(static_cast<std::uint16_t>(pick(3)), std::move(c));
          pool.push_back(ir::positioned_product(std::move(fs)));
        }
      }
    }
    return pool[pick(static_cast<std::uint32_t>(pool.size()))];
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<InitialClassKey> nodes, edges;
    // Each list holds 0 to 39 keys, so empty node or edge lists can be drawn too.
    for (std::uint32_t k = pick(40); k > 0; --k)
      nodes.push_back(InitialClassKey{InitialClassKey::Entity{static_cast<std::uint16_t>(pick(2)),
                                                              static_cast<std::uint16_t>(pick(2)), random_key()}});
    for (std::uint32_t k = pick(40); k > 0; --k)
      edges.push_back(InitialClassKey{InitialClassKey::Incidence{random_key()}});
    // The reference joins both lists before sorting and removing repeats, because the ranks are
    // shared between nodes and edges. A key's expected rank is its place among the distinct keys.
    std::vector<InitialClassKey> all = nodes;
    all.insert(all.end(), edges.begin(), edges.end());
    std::ranges::sort(all);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    // The key looked up always comes from one of the two lists, so lower_bound lands on its equal
    // and the distance from the start is its rank.
    const auto rank = [&](const InitialClassKey& k) {
      return static_cast<std::uint32_t>(std::ranges::lower_bound(all, k) - all.begin());
    };
    const auto c = ir::rank_initial_classes(nodes, edges);
    ASSERT_EQ(c.node_classes.size(), nodes.size());
    ASSERT_EQ(c.edge_classes.size(), edges.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(c.node_classes[i], rank(nodes[i]));
    for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_EQ(c.edge_classes[i], rank(edges[i]));
  }
}

TEST(InitialClasses, RankingIsDenseOverBothLists) {
  const auto E = [](std::uint64_t n) { return InitialClassKey{InitialClassKey::Entity{0, 0, U(n)}}; };
  const auto I = [](std::uint64_t n) { return InitialClassKey{InitialClassKey::Incidence{U(n)}}; };
  // The distinct entity keys 1, 5 and 9 take ranks 0, 1 and 2, so {9, 1, 5, 1} becomes {2, 0, 1,
  // 0}. Counting goes on into the edges, where 0 and 7 take 3 and 4.
  const std::vector<InitialClassKey> nodes{E(9), E(1), E(5), E(1)};
  const std::vector<InitialClassKey> edges{I(0), I(7), I(0)};
  const auto c = ir::rank_initial_classes(nodes, edges);
  EXPECT_EQ(c.node_classes, (std::vector<std::uint32_t>{2, 0, 1, 0}));
  EXPECT_EQ(c.edge_classes, (std::vector<std::uint32_t>{3, 4, 3}));
  // Entity keys order by level and family before their key.
  EXPECT_LT((InitialClassKey{InitialClassKey::Entity{0, 1, U(0)}}),
            (InitialClassKey{InitialClassKey::Entity{1, 0, variant(0)}}));
  // An incidence key lies above an entity key even when the entity has the higher level and the
  // larger number. This is what keeps edge classes above node classes.
  EXPECT_LT((InitialClassKey{InitialClassKey::Entity{2, 1, U(99)}}), I(0));
}

// Five atoms, a dative bond per order, an aromatic system and a multicenter
// bond, two noncovalent bonds, three stereo atoms.
Molecule Relations() {
  MoleculeEntries e;
  e.atoms = {GroundCarbon(), GroundCarbon(), GroundCarbon(), GroundCarbon(), GroundCarbon()};
  // The two dative bonds run in opposite directions and write their order once as {1} and once as
  // 1, so equal keys show that neither the atoms nor the spelling count.
  e.dative_bonds = {DativeBondEntry{Ids({0}), AtomId(1), ir::DativeBondForm{Set({1}), {}}},
                    DativeBondEntry{Ids({1}), AtomId(0), ir::DativeBondForm{NumForm::lit(1), {}}}};
  AromaticSystemForm arom;
  arom.charge = NumForm::lit(0);
  arom.unpaired_electrons = ir::UnpairedElectronsForm{NumForm::lit(0), NumForm::lit(1)};
  // The fields repeat those of the aromatic system on purpose, so that only the family can tell
  // the two entities apart.
  MulticenterBondForm multi;
  multi.charge = NumForm::lit(0);
  multi.unpaired_electrons = arom.unpaired_electrons;
  e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1}), arom}};
  e.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1}), multi}};
  ir::NoncovalentBondForm hbond;
  hbond.kind = ir::NoncovalentBondKindForm::lit(ir::NoncovalentBondKind::HydrogenBond);
  // The first bond leaves its kind undetermined and the second names one, which gives the pair
  // whose order is tested below.
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(1), ir::NoncovalentBondForm{}},
                         NoncovalentBondEntry{AtomId(2), AtomId(3), hbond}};
  const auto tet = [](std::uint32_t coset) {
    StereoAtomForm f;
    f.configuration = ir::StereoConfigurationForm::kinded(ir::StereoKind::Tetrahedral, ir::StereoCoset::lit(coset));
    return f;
  };
  // The first two stereo atoms differ in coset and in ligands but share the geometry. The third
  // has neither a frame nor a configuration.
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1, 2, 3, 4}), tet(0)},
                    StereoAtomEntry{AtomId(1), Frame({0, 2, 3, 4}), tet(1)},
                    StereoAtomEntry{AtomId(2), {}, StereoAtomForm{}}};
  return Molecule::from_entries(std::move(e));
}

TEST(EntityKeys, KeysOfTheRelationAndStereoFamilies) {
  const Molecule m = Relations();
  const auto key = [&](EntityKind f, std::uint32_t i) {
    auto k = ir::entity_class_key(m, f, i);
    EXPECT_TRUE(k.has_value());
    return *k;
  };
  // Orders {1} and 1 normalise alike.
  EXPECT_EQ(key(EntityKind::DativeBond, 0), key(EntityKind::DativeBond, 1));
  // The expected product lists the order alone, so a constraint or an atom id entering the dative
  // key would break it.
  EXPECT_EQ(EntityOf(key(EntityKind::DativeBond, 0)).key, ir::positioned_product({{2, variant(1, {S(1)})}}));
  // Equal keys in different families.
  const auto arom = EntityOf(key(EntityKind::AromaticSystem, 0));
  const auto multi = EntityOf(key(EntityKind::MulticenterBond, 0));
  // The inner keys are equal, and the complete keys differ only through the family numbers 1 and 2
  // stored beside them. Comparing inner keys alone would merge the two families.
  EXPECT_EQ(arom.key, multi.key);
  EXPECT_NE(key(EntityKind::AromaticSystem, 0), key(EntityKind::MulticenterBond, 0));
  EXPECT_EQ(arom.family, 1);
  EXPECT_EQ(multi.family, 2);
  // Undetermined noncovalent kind below a known kind.
  EXPECT_LT(key(EntityKind::NoncovalentBond, 0), key(EntityKind::NoncovalentBond, 1));
  EXPECT_EQ(EntityOf(key(EntityKind::NoncovalentBond, 1)).key, ir::positioned_product({{1, variant(1, {variant(0)})}}));
  // The coset is not part of the class key; an undetermined geometry keys lower.
  EXPECT_EQ(key(EntityKind::StereoAtom, 0), key(EntityKind::StereoAtom, 1));
  // Stereo atom 2 has no determined geometry, so its key must sort below that of a tetrahedral
  // atom.
  EXPECT_LT(key(EntityKind::StereoAtom, 2), key(EntityKind::StereoAtom, 0));
  EXPECT_EQ(EntityOf(key(EntityKind::StereoAtom, 0)).level, 2);

  // Id 2 is the first one past the two dative bonds, and id 5 the first past the five atoms. The
  // molecule has no ordinary bonds and no stereo bonds, so for those even id 0 is out of range.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)ir::entity_class_key(m, EntityKind::DativeBond, 2); }),
            "incidence dative bond is in range");
  EXPECT_EQ(vesk_test::stop_message([&] { (void)ir::entity_class_key(m, EntityKind::Atom, 5); }),
            "atom id must refer to an atom in this molecule");
  EXPECT_EQ(vesk_test::stop_message([&] { (void)ir::entity_class_key(m, EntityKind::Bond, 0); }),
            "bond id must refer to a bond in this molecule");
  EXPECT_EQ(vesk_test::stop_message([&] { (void)ir::entity_class_key(m, EntityKind::StereoBond, 0); }),
            "incidence stereo bond is in range");
}

// An id beyond its family stops with the message of that family.
TEST(EntityKeys, IdsBeyondTheirFamilyStop) {
  const Molecule m = Relations();
  const std::vector<std::pair<EntityKind, std::string>> cases = {
      {EntityKind::Atom, "atom id must refer to an atom in this molecule"},
      {EntityKind::Bond, "bond id must refer to a bond in this molecule"},
      {EntityKind::DativeBond, "incidence dative bond is in range"},
      {EntityKind::AromaticSystem, "incidence aromatic system is in range"},
      {EntityKind::MulticenterBond, "incidence multicenter bond is in range"},
      {EntityKind::NoncovalentBond, "incidence noncovalent bond is in range"},
      {EntityKind::StereoAtom, "incidence stereo atom is in range"},
      {EntityKind::StereoBond, "incidence stereo bond is in range"},
  };
  // The largest family here has five atoms, so id 7 lies beyond every family and one molecule
  // serves all the cases.
  for (const auto& [family, message] : cases)
    EXPECT_EQ(vesk_test::stop_message([&] { (void)ir::entity_class_key(m, family, 7); }), message);
}

TEST(EntityKeys, AnEmptyChargeSetIsAContradiction) {
  MoleculeEntries e;
  e.atoms = {GroundCarbon(), GroundCarbon()};
  MulticenterBondForm multi;
  multi.charge = Set({});
  e.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1}), multi}};
  const Molecule m = Molecule::from_entries(std::move(e));
  EXPECT_FALSE(ir::entity_class_key(m, EntityKind::MulticenterBond, 0).has_value());
  // The same molecule fails or succeeds depending on the level. Constitution has a node for the
  // multicenter bond and meets its empty charge set; Topology leaves the bond out, so the
  // contradiction is not seen.
  EXPECT_FALSE(ir::initial_class_keys(m, ir::incidence_graph(m, CanonicalizeLevel::Constitution)).has_value());
  EXPECT_TRUE(ir::initial_class_keys(m, ir::incidence_graph(m, CanonicalizeLevel::Topology)).has_value());
}

TEST(EntityKeys, IncidenceKeys) {
  namespace I = ir::incidence;
  // Unwraps the key without a check, so it is used only for labels whose counts are possible. The
  // label with an empty set below calls incidence_key directly.
  const auto key = [](const I::Incidence& label) { return *ir::incidence_key(label); };
  EXPECT_EQ(key(I::BondEndpoint{}), variant(0));
  EXPECT_EQ(key(I::DativeDonor{}), variant(1));
  EXPECT_EQ(key(I::DativeAcceptor{}), variant(2));
  // Member labels carry their electron count as a child key, so an undetermined count appears as
  // tag 0 inside tag 3.
  EXPECT_EQ(key(I::AromaticMember{NumForm{}}), variant(3, {variant(0)}));
  // The tag is compared before the children, so a donor with tag 1 sorts below a member with tag 3
  // whatever the member's count.
  EXPECT_LT(key(I::DativeDonor{}), key(I::AromaticMember{NumForm{}}));
  EXPECT_EQ(key(I::MulticenterMember{Set({2})}), variant(4, {variant(1, {S(2)})}));
  EXPECT_EQ(key(I::NoncovalentEndpoint{}), variant(5));
  EXPECT_EQ(key(I::StereoSite{}), variant(6));
  EXPECT_EQ(key(I::Ligand{StereoLigandKind::LonePair}), variant(7, {variant(2)}));
  EXPECT_FALSE(ir::incidence_key(I::AromaticMember{Set({})}).has_value());
  // The span labels key as the span of their counts.
  const auto span = *ir::EntitySpan<NumForm>::superimpose(NumForm::lit(2), NumForm::lit(3));
  // A label holding a span must key the same as the direct call with family and span, so both ways
  // of making the key can be mixed.
  EXPECT_EQ(key(I::AromaticMemberSpan{span}), *ir::member_span_incidence_key(EntityKind::AromaticSystem, span));
  EXPECT_EQ(key(I::MulticenterMemberSpan{span}), *ir::member_span_incidence_key(EntityKind::MulticenterBond, span));
}

TEST(EntityKeys, ReactionSpanMemberCounts) {
  using Span = ir::EntitySpan<NumForm>;
  // The outer tag of a span tells how its sides relate: 3 when both are present and differ, 0 when
  // they agree, 1 when only the right side exists and 2 when only the left one does.
  const auto changed = Span::superimpose(NumForm::lit(2), NumForm::lit(3));
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*ir::member_span_incidence_key(EntityKind::AromaticSystem, *changed),
            variant(3, {Key::tagged(3, {variant(1, {S(2)}), variant(1, {S(3)})})}));
  // Sides written {2} and 2 count as equal, so the span is kept and holds the value once instead
  // of twice.
  const auto kept = Span::superimpose(Set({2}), NumForm::lit(2));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*ir::member_span_incidence_key(EntityKind::MulticenterBond, *kept),
            variant(4, {Key::tagged(0, {variant(1, {S(2)})})}));
  EXPECT_EQ(*ir::num_span_key(*Span::superimpose(std::nullopt, NumForm::lit(1))), Key::tagged(1, {variant(1, {S(1)})}));
  EXPECT_EQ(*ir::num_span_key(*Span::superimpose(NumForm(), std::nullopt)), Key::tagged(2, {variant(0)}));
  // A contradiction on one side makes the key of the whole span fail, even though the other side
  // is a plain 1.
  EXPECT_FALSE(ir::num_span_key(*Span::superimpose(NumForm::lit(1), Set({}))).has_value());
}

TEST(EntityKeys, StructureLevelColoursEveryFamily) {
  const Molecule m = Relations();
  const auto g = ir::incidence_graph(m, CanonicalizeLevel::Full);
  // The terms are atoms, dative bonds, aromatic systems, multicenter bonds, noncovalent bonds and
  // stereo atoms, 14 nodes in all.
  EXPECT_EQ(g.graph.node_count(), 5u + 2 + 1 + 1 + 2 + 3);
  const auto keys = ir::initial_class_keys(m, g);
  ASSERT_TRUE(keys.has_value());
  const auto c = ir::rank_initial_classes(keys->nodes, keys->edges);
  // Node colours ascend with the family positions.
  for (std::uint32_t a = 0; a < c.node_classes.size(); ++a)
    for (std::uint32_t b = 0; b < c.node_classes.size(); ++b) {
      // Both orders of each pair are visited, so testing only the case where the first kind is
      // smaller still covers all pairs of different kinds.
      if (g.entity(vesk::NodeId(a)).kind() < g.entity(vesk::NodeId(b)).kind()) {
        EXPECT_LT(c.node_classes[a], c.node_classes[b]);
      }
    }
  // The five atoms take nodes 0 to 4 and there are no ordinary bonds, so the dative bonds are
  // nodes 5 and 6.
  EXPECT_EQ(c.node_classes[5], c.node_classes[6]);  // the two dative bonds
}

// The pooled keys name, for every node and edge, a key equal to the one
// built for it alone, and rank alike: on molecules with repeated and
// differently written fields, every relation family and stereo entities, at
// every level; and the same when written over the keys and colours of the
// molecule before.
TEST(InitialClasses, PooledKeysMatchTheKeyOfEveryNode) {
  MoleculeEntries e;
  e.atoms = {GroundCarbon(), GroundCarbon(), GroundCarbon(), GroundCarbon()};
  e.atoms[0].charge = Set({1});
  e.atoms[1].charge = NumForm::lit(1);
  e.atoms[1].constraints = constraints_test::Atoms({constraints_test::Valence(NumForm::lit(4))});
  e.atoms[3].element = El(vesk::chem::Element::O);
  BondForm dbl = SingleBond();
  dbl.order = NumForm::lit(2);
  BondForm set = SingleBond();
  // Two bonds have order 2, one written 2 and the other {2}, so different spellings must lead to
  // equal pooled keys.
  set.order = Set({2});
  e.bonds = {BondEntry{AtomId(0), AtomId(1), SingleBond()}, BondEntry{AtomId(1), AtomId(2), dbl},
             BondEntry{AtomId(2), AtomId(3), set}};
  const std::vector<Molecule> molecules{Molecule::from_entries(std::move(e)), Relations()};
  // Both objects live outside the loops, so each call writes over the result of the one before.
  // Going from Full to Topology leaves longer old contents behind, and anything not cleared would
  // show in the comparisons below.
  ir::PooledClassKeys reused;
  ir::InitialClasses reused_classes;
  for (const Molecule& m : molecules)
    for (auto level : {CanonicalizeLevel::Full, CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution,
                       CanonicalizeLevel::Structure}) {
      const auto g = ir::incidence_graph(m, level);
      const auto keys = ir::initial_class_keys(m, g);
      const auto pooled = ir::pooled_class_keys(m, g);
      ASSERT_TRUE(keys.has_value());
      ASSERT_TRUE(pooled.has_value());
      ASSERT_EQ(pooled->nodes.size(), keys->nodes.size());
      ASSERT_EQ(pooled->edges.size(), keys->edges.size());
      for (std::size_t i = 0; i < keys->nodes.size(); ++i) EXPECT_EQ(pooled->node(i), keys->nodes[i]);
      // Edge entries are indices into the pool, not keys, so they have to be resolved through it
      // before comparing.
      for (std::size_t i = 0; i < keys->edges.size(); ++i) EXPECT_EQ(pooled->pool[pooled->edges[i]], keys->edges[i]);
      const auto want = ir::rank_initial_classes(keys->nodes, keys->edges);
      const auto got = ir::rank_pooled_classes(*pooled);
      EXPECT_EQ(got.node_classes, want.node_classes);
      EXPECT_EQ(got.edge_classes, want.edge_classes);
      ASSERT_TRUE(ir::pooled_class_keys_into(m, g, reused).has_value());
      // The reused object must match the fresh one in the pool itself, the indices and the ranks,
      // not merely in the final classes.
      EXPECT_EQ(reused.pool, pooled->pool);
      EXPECT_EQ(reused.nodes, pooled->nodes);
      EXPECT_EQ(reused.edges, pooled->edges);
      EXPECT_EQ(reused.ranks, pooled->ranks);
      ir::rank_pooled_classes_into(reused, reused_classes);
      EXPECT_EQ(reused_classes.node_classes, want.node_classes);
      EXPECT_EQ(reused_classes.edge_classes, want.edge_classes);
    }
}

// Atoms and bonds of literal, undetermined and one-sided range fields are
// grouped and ranked by an integer code of their fields: the ranks are those
// of their keys, over extreme and negative values, natural and literal
// masses, more distinct forms than are held aside, and again on a second
// call (whose keys come from the thread's table); a single form without a
// code (a set of charges) sends its family back to keys, with the same ranks.
TEST(InitialClasses, CodedFieldsRankAsTheirKeys) {
  using vesk::chem::Element;
  struct Values {
    std::vector<NumForm> counts;
    std::vector<ir::IsotopeMassForm> masses;
  };
  // Extreme values, and small ones up to the edges of the two-word code
  // (which every molecule of the second table fits, but for one atom made to
  // leave it every fifth round).
  const std::vector<Values> tables{
      {{NumForm::undetermined(), NumForm::lit(0), NumForm::lit(-1), NumForm::lit(1), NumForm::lit(INT64_MIN),
        NumForm::lit(INT64_MAX), NumForm::range_from(-2), NumForm::range_from(3), NumForm::range_to(0),
        NumForm::range_to(INT64_MIN)},
       {ir::IsotopeMassForm::undetermined(), ir::IsotopeMassForm::natural(), ir::IsotopeMassForm::lit(13),
        ir::IsotopeMassForm::lit(0xffffffffu)}},
      {{NumForm::undetermined(), NumForm::lit(0), NumForm::lit(-1), NumForm::lit(1), NumForm::lit(-4096),
        NumForm::lit(4095), NumForm::range_from(-4096), NumForm::range_from(3), NumForm::range_to(0),
        NumForm::range_to(4095)},
       {ir::IsotopeMassForm::undetermined(), ir::IsotopeMassForm::natural(), ir::IsotopeMassForm::lit(0),
        ir::IsotopeMassForm::lit(13), ir::IsotopeMassForm::lit(0xfffd)}}};
  const std::vector<ir::ElementForm> elements{ir::ElementForm::undetermined(), El(Element::C), El(Element::O),
                                              El(Element::N), El(Element::Og)};
  std::mt19937 rng(7);
  const auto pick = [&](const auto& v) { return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)]; };
  for (std::size_t table = 0; table < tables.size(); ++table) {
    for (int round = 0; round < 40; ++round) {
      const auto& counts = tables[table].counts;
      const auto& masses = tables[table].masses;
      MoleculeEntries e;
      // Sizes run from 2 to 38 atoms and start again at 2 in round 37, so both tiny molecules and
      // ones with many distinct forms occur.
      const std::uint32_t n = 2 + round % 37;
      for (std::uint32_t i = 0; i < n; ++i) {
        ir::AtomForm a = GroundCarbon();
        a.element = pick(elements);
        a.isotope_mass = pick(masses);
        a.charge = pick(counts);
        a.implicit_hydrogens = pick(counts);
        a.lone_pairs = pick(counts);
        a.unpaired_electrons.count = pick(counts);
        a.unpaired_electrons.multiplicity = pick(counts);
        e.atoms.push_back(std::move(a));
      }
      for (std::uint32_t i = 1; i < n; ++i) {
        BondForm b = SingleBond();
        b.order = pick(counts);
        b.charge = pick(counts);
        b.unpaired_electrons.count = pick(counts);
        b.unpaired_electrons.multiplicity = pick(counts);
        // Each new atom is bonded to one earlier atom, so the first n atoms form a tree with n - 1
        // bonds and no pair is bonded twice.
        const auto other = std::uniform_int_distribution<std::uint32_t>(0, i - 1)(rng);
        e.bonds.push_back(BondEntry{AtomId(other), AtomId(i), std::move(b)});
      }
      // Repeats of earlier forms, so groups span many entities.
      for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(e.atoms[(i * 7) % n]);
      // The last atom is one of the appended copies and has no bonds. A set of two charges cannot
      // be reduced to a literal or a one-sided range, so this single atom takes the atoms off the
      // integer code.
      if (round % 5 == 4) e.atoms.back().charge = Set({1, 2});
      // The values lie one step outside the range -4096 to 4095 used by the second table: round 3
      // gives -4097 and round 8 gives 4096.
      if (round % 5 == 3) e.atoms.back().lone_pairs = NumForm::lit(round % 2 == 0 ? 4096 : -4097);
      // For bonds the step outside the range is made by the bound of a range instead of a literal.
      if (round % 5 == 2) e.bonds.back().attributes.order = NumForm::range_to(4096);
      const Molecule m = Molecule::from_entries(std::move(e));
      const auto g = ir::incidence_graph(m, CanonicalizeLevel::Topology);
      const auto keys = ir::initial_class_keys(m, g);
      ASSERT_TRUE(keys.has_value());
      const auto want = ir::rank_initial_classes(keys->nodes, keys->edges);
      for (int call = 0; call < 2; ++call) {
        const auto pooled = ir::pooled_class_keys(m, g);
        ASSERT_TRUE(pooled.has_value());
        for (std::size_t i = 0; i < keys->nodes.size(); ++i) ASSERT_EQ(pooled->node(i), keys->nodes[i]) << i;
        const auto got = ir::rank_pooled_classes(*pooled);
        ASSERT_EQ(got.node_classes, want.node_classes) << "table " << table << " round " << round;
        ASSERT_EQ(got.edge_classes, want.edge_classes) << "table " << table << " round " << round;
        // The pool's ranks stand in for its Entity keys beside keys from elsewhere.
        const InitialClassKey extra{InitialClassKey::Incidence{variant(4)}};
        // The pool holds pointers into pooled->pool, which must therefore stay alive and unchanged
        // until the ranks have been compared.
        std::vector<const InitialClassKey*> pool;
        for (const auto& k : pooled->pool) pool.push_back(&k);
        pool.push_back(&extra);
        // Node references come first, then edge references, and last the extra key, which sits at
        // the end of the pool so that the indices of the pooled keys stay valid.
        std::vector<std::uint32_t> refs(pooled->nodes.begin(), pooled->nodes.end());
        refs.insert(refs.end(), pooled->edges.begin(), pooled->edges.end());
        refs.push_back(static_cast<std::uint32_t>(pool.size() - 1));
        // Passing the known ranks may only spare comparisons: the result must equal that of
        // ranking from the keys alone.
        ASSERT_EQ(ir::rank_references(pool, refs, pooled->ranks), ir::rank_references(pool, refs));
      }
    }
  }
}

// References rank densely among the keys they name; keys nobody names and
// equal keys at two places do not open gaps.
TEST(InitialClasses, ReferenceRanksAreDenseOverTheNamedKeys) {
  const auto E = [](std::uint64_t n) { return InitialClassKey{InitialClassKey::Entity{0, 0, U(n)}}; };
  const std::vector<InitialClassKey> keys{E(9), E(1), E(5), E(1), E(3)};
  std::vector<const InitialClassKey*> pool;
  for (const auto& k : keys) pool.push_back(&k);
  // The references name the keys 9, 1, 1, 9 and 5, so 1, 5 and 9 rank 0, 1 and 2. The two places
  // holding 1 share rank 0, and the unnamed 3 takes no rank between 1 and 5.
  const std::vector<std::uint32_t> refs{0, 3, 1, 0, 2};
  EXPECT_EQ(ir::rank_references(pool, refs), (std::vector<std::uint32_t>{2, 0, 0, 2, 1}));
  EXPECT_TRUE(ir::rank_references(pool, {}).empty());
}

TEST(MoleculeEntries, RebuildsTheMolecule) {
  const Molecule m = Relations();
  const MoleculeEntries e = ir::molecule_entries(m);
  EXPECT_EQ(e.atoms.size(), 5u);
  EXPECT_EQ(e.stereo_atoms[0].ligands.size(), 4u);
  // Taking a molecule apart and building it again must give an equal molecule, relations and
  // stereo frames included.
  EXPECT_EQ(Molecule::from_entries(e), m);
  // A default molecule is the empty case and must give empty lists.
  const MoleculeEntries none = ir::molecule_entries(Molecule());
  EXPECT_TRUE(none.atoms.empty() && none.bonds.empty() && none.stereo_bonds.empty() && none.constraints.empty());
}

}  // namespace
