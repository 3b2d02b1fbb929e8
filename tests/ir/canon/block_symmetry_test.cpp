#include "block_symmetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "adapter.hpp"
#include "canon_test_util.hpp"
#include "constraint_keys.hpp"
#include "initial_classes.hpp"
#include "molecule/molecule_test_util.hpp"
#include "partition.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"

namespace {

using namespace molecule_test;
namespace ir = vesk::ir;
using ir::CanonicalizeLevel;
using vesk::NodeId;
using Perm = std::vector<NodeId>;

using canon_test::CarbonH;
using canon_test::Ring;
using canon_test::Single;

ir::AtomConstraintForm Valence(std::int64_t v) { return ir::AtomConstraintFamily::Valence{Lit(v)}; }
Constraint AtomLeaf(std::uint32_t a, std::int64_t v = 4) { return Constraint::Atom{AtomId(a), Valence(v)}; }
Constraint Connected(std::optional<std::vector<AtomId>> atoms) {
  return ir::MoleculeConstraint{ir::MoleculeConstraint::Connected{std::move(atoms)}};
}
ir::StereoAtomConstraintForm Topicity(std::uint32_t a, std::uint32_t b) {
  return ir::StereoAtomConstraintForm::Topicity{
      ir::TopicityForm{ir::StereoLigandPair::of(a, b), ir::TopicityRelationForm::lit(ir::Topicity::Enantiotopic)}};
}
Constraint StereoAtomLeaf(std::uint32_t s, std::uint32_t a, std::uint32_t b) {
  return Constraint::StereoAtom{StereoAtomId(s), ir::StereoKind::Tetrahedral, Topicity(a, b)};
}
void Flag(AtomForm& a, std::uint32_t coset) {
  a.constraints.set(ir::AtomConstraintFamily::TetrahedralStereo{ir::TetrahedralStereoForm::configuration(coset)});
}

ir::Molecule Normal(const MoleculeEntries& e) {
  auto m = Molecule::try_from_entries(e);
  EXPECT_TRUE(m.has_value());
  auto n = ir::normalize_molecule(*m);
  EXPECT_TRUE(n.has_value());
  return *n;
}

Perm IdentityNodes(std::size_t n) {
  Perm out;
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(NodeId(i));
  return out;
}

// The symmetry of the incidence nodes that an atom permutation induces:
// bonds by their ends, stereo atoms by their sites, the other families (none
// in these molecules but stereo atoms) fixed.
Perm Induced(const ir::Molecule& m, const ir::IncidenceGraph& g, const std::vector<std::uint32_t>& atoms) {
  Perm out = IdentityNodes(g.graph.node_count());
  for (std::uint32_t a = 0; a < atoms.size(); ++a) out[a] = NodeId(atoms[a]);
  const std::size_t n = m.atom_count();
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
    const auto [u, v] = m.graph().edge_endpoints(vesk::EdgeId::from_index(b));
    const auto x = atoms[u.index()], y = atoms[v.index()];
    for (std::uint32_t c = 0; c < m.bond_count(); ++c) {
      const auto [p, q] = m.graph().edge_endpoints(vesk::EdgeId::from_index(c));
      if ((p.index() == x && q.index() == y) || (p.index() == y && q.index() == x))
        out[n + b] = NodeId(static_cast<std::uint32_t>(n + c));
    }
  }
  const std::uint32_t first = g.first_node(ir::EntityKind::StereoAtom);
  for (std::uint32_t s = 0; s < m.stereo_atom_count(); ++s) {
    const auto site = atoms[m.stereo_atom(StereoAtomId(s)).site.index()];
    for (std::uint32_t t = 0; t < m.stereo_atom_count(); ++t)
      if (m.stereo_atom(StereoAtomId(t)).site.index() == site) out[first + s] = NodeId(first + t);
  }
  return out;
}

std::vector<std::uint32_t> Rotation(std::uint32_t n, std::uint32_t k) {
  std::vector<std::uint32_t> out(n);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = (i + k) % n;
  return out;
}
// The ring reflection i -> (k - i) mod n.
std::vector<std::uint32_t> Reflection(std::uint32_t n, std::uint32_t k) {
  std::vector<std::uint32_t> out(n);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = (k + n - i) % n;
  return out;
}
std::vector<std::uint32_t> Identity(std::uint32_t n) {
  std::vector<std::uint32_t> out(n);
  std::iota(out.begin(), out.end(), 0u);
  return out;
}
// A ring permutation of the first n atoms repeated on the next n (ring
// atom i carries substituent n + i).
std::vector<std::uint32_t> WithSubstituents(const std::vector<std::uint32_t>& ring) {
  const auto n = static_cast<std::uint32_t>(ring.size());
  std::vector<std::uint32_t> out = ring;
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(n + ring[i]);
  return out;
}
std::vector<std::uint32_t> Swapped(std::uint32_t n, std::uint32_t a, std::uint32_t b) {
  auto out = Identity(n);
  std::swap(out[a], out[b]);
  return out;
}

// A ring of n CH carbons, each with a methyl (atom n + i on ring atom i).
MoleculeEntries MethylRing(std::uint32_t n) {
  MoleculeEntries e;
  e.atoms.assign(n, CarbonH(1));
  for (std::uint32_t i = 0; i < n; ++i) e.atoms.push_back(CarbonH(3));
  for (std::uint32_t i = 0; i < n; ++i) e.bonds.push_back(Single(i, (i + 1) % n));
  for (std::uint32_t i = 0; i < n; ++i) e.bonds.push_back(Single(i, n + i));
  return e;
}
// Hexamethylethane: centres 0 and 4, methyls 1-3 on 0 and 5-7 on 4.
MoleculeEntries Hexamethylethane() {
  MoleculeEntries e;
  e.atoms = {CarbonH(0), CarbonH(3), CarbonH(3), CarbonH(3), CarbonH(0), CarbonH(3), CarbonH(3), CarbonH(3)};
  e.bonds = {Single(0, 1), Single(0, 2), Single(0, 3), Single(0, 4), Single(4, 5), Single(4, 6), Single(4, 7)};
  return e;
}

struct Case {
  std::string name;
  MoleculeEntries molecule;
  std::vector<std::uint32_t> atoms;  // the symmetry on the atoms
  bool kept;
};

std::vector<Case> Cases() {
  std::vector<Case> out;
  const auto with = [](MoleculeEntries e, std::vector<Constraint> cs) {
    e.constraints = std::move(cs);
    return e;
  };
  // Molecule constraints naming ids.
  out.push_back({"one atom named, rotated", with(Ring(6), {AtomLeaf(0)}), Rotation(6, 1), false});
  out.push_back({"one atom named, mirrored through it", with(Ring(6), {AtomLeaf(0)}), Reflection(6, 0), true});
  out.push_back({"either of two opposite atoms, half turn",
                 with(Ring(6), {Constraint::or_({AtomLeaf(0), AtomLeaf(3)})}), Rotation(6, 3), true});
  out.push_back({"either of two opposite atoms, one step", with(Ring(6), {Constraint::or_({AtomLeaf(0), AtomLeaf(3)})}),
                 Rotation(6, 1), false});
  out.push_back(
      {"two constraints traded by a half turn", with(Ring(6), {AtomLeaf(0), AtomLeaf(3)}), Rotation(6, 3), true});
  out.push_back(
      {"two different constraints traded", with(Ring(6), {AtomLeaf(0, 4), AtomLeaf(3, 3)}), Rotation(6, 3), false});
  // A set of atoms comes out in another order and is sorted again.
  out.push_back({"atom set swapped within", with(Ring(6), {Connected(Ids({0, 1}))}), Reflection(6, 1), true});
  out.push_back({"atom set moved", with(Ring(6), {Connected(Ids({0, 1}))}), Rotation(6, 1), false});
  out.push_back({"whole molecule", with(Ring(6), {Connected(std::nullopt)}), Rotation(6, 1), true});
  // Coset flags beside a molecule constraint: a mirror inverts a flag.
  {
    MoleculeEntries e = with(MethylRing(6), {Connected(std::nullopt)});
    Flag(e.atoms[0], 0);
    out.push_back({"flag moved off its atom", e, WithSubstituents(Rotation(6, 1)), false});
    out.push_back({"flag mirrored", e, WithSubstituents(Reflection(6, 0)), false});
    out.push_back({"flag left alone", e, Identity(12), true});
    // An ethane beside the ring: its two atoms trade, the flag's frame stays.
    e.atoms.push_back(CarbonH(3));
    e.atoms.push_back(CarbonH(3));
    e.bonds.push_back(Single(12, 13));
    out.push_back({"flag's frame unmoved", e, Swapped(14, 12, 13), true});
  }
  {
    MoleculeEntries e = with(MethylRing(6), {Connected(std::nullopt)});
    for (std::uint32_t i = 0; i < 6; ++i) Flag(e.atoms[i], 0);
    out.push_back({"every ring atom flagged alike, rotated (frames differ at the wrap)", e,
                   WithSubstituents(Rotation(6, 1)), false});
  }
  // Stereo entities with constraints naming frame positions.
  {
    MoleculeEntries e = Hexamethylethane();
    StereoAtomForm f;
    f.constraints = ir::StereoAtomConstraintsForm{Topicity(0, 1)};
    e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1, 2, 3, 4}), f}};
    out.push_back({"frame reordered", e, Swapped(8, 2, 3), false});
    out.push_back({"other centre's methyls swapped", e, Swapped(8, 6, 7), true});
  }
  {
    MoleculeEntries e = Hexamethylethane();
    StereoAtomForm f;
    f.constraints = ir::StereoAtomConstraintsForm{Topicity(0, 1)};
    e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1, 2, 3, 4}), f},
                      StereoAtomEntry{AtomId(4), Frame({5, 6, 7, 0}), f}};
    const std::vector<std::uint32_t> centres{4, 5, 6, 7, 0, 1, 2, 3};
    out.push_back({"centres traded frame onto frame", e, centres, true});
    auto g = e;
    g.stereo_atoms[1].attributes.constraints = ir::StereoAtomConstraintsForm{Topicity(0, 2)};
    out.push_back({"centres traded, constraints differ", g, centres, false});
    auto h = e;
    h.stereo_atoms[1].ligands = Frame({6, 5, 7, 0});
    out.push_back({"centres traded onto a reordered frame", h, centres, false});
  }
  // A stereo atom without constraints of its own that a molecule constraint
  // names keeps its frame; one that nothing names need not.
  {
    MoleculeEntries e = Hexamethylethane();
    e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1, 2, 3, 4}), StereoAtomForm{}}};
    e.constraints = {StereoAtomLeaf(0, 0, 1)};
    out.push_back({"named frame reordered", e, Swapped(8, 2, 3), false});
    e.constraints = {AtomLeaf(4)};
    out.push_back({"unnamed frame reordered", e, Swapped(8, 2, 3), true});
  }
  return out;
}

// Table: each symmetry is kept or refused as stated, by the check on the
// moved keys and by the renumbered molecule alike.
TEST(ConstraintBlockSymmetry, KeepsOrRefusesAsTheRenumberedMoleculeDoes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Molecule m = Normal(c.molecule);
    const ir::IncidenceGraph g = m.incidence_graph(CanonicalizeLevel::Full);
    const Perm gen = Induced(m, g, c.atoms);
    const ir::ConstraintBlockSymmetry check(m, g);
    EXPECT_EQ(check.keeps(gen), c.kept);
    EXPECT_EQ(ir::keeps_constraints(m, g, ir::constraint_blocks(m), gen), c.kept);
  }
}

// A map that moves a node out of its family is no symmetry.
TEST(ConstraintBlockSymmetry, RefusesMalformedMapsAndOrders) {
  MoleculeEntries e = Ring(3);
  e.constraints = {AtomLeaf(0)};
  const Molecule m = Normal(e);
  const ir::IncidenceGraph g = m.incidence_graph(CanonicalizeLevel::Full);
  Perm gen = IdentityNodes(g.graph.node_count());
  std::swap(gen[2], gen[3]);  // an atom and a bond
  EXPECT_FALSE(ir::ConstraintBlockSymmetry(m, g).keeps(gen));
  EXPECT_FALSE(ir::keeps_constraints(m, g, ir::constraint_blocks(m), gen));
  // Nor is a map that misses nodes; and a leaf order must list every node
  // once.
  EXPECT_FALSE(ir::ConstraintBlockSymmetry(m, g).keeps(std::span(gen).first(3)));
  Perm order = IdentityNodes(g.graph.node_count());
  EXPECT_TRUE(ir::ConstraintBlockSymmetry(m, g).leaf_blocks(order).has_value());
  order[1] = order[0];
  EXPECT_FALSE(ir::ConstraintBlockSymmetry(m, g).leaf_blocks(order).has_value());
  order.pop_back();
  EXPECT_FALSE(ir::ConstraintBlockSymmetry(m, g).leaf_blocks(order).has_value());
}

// The automorphisms of the coloured incidence graph (classes without
// constraints), from the backend's generators and random products of them.
std::vector<Perm> Symmetries(const Molecule& m, const ir::IncidenceGraph& g, std::mt19937& rng) {
  const auto keys = ir::initial_class_keys(m, g);
  EXPECT_TRUE(keys.has_value());
  const ir::AutomorphismAdapter a(g, ir::rank_initial_classes(keys->nodes, keys->edges));
  const auto p = ir::OrderedPartition::from_descriptors(
      std::span<const ir::InitialClassKey>(ir::partition_descriptors(a.node_sources(), keys->nodes, keys->edges)));
  const auto out = a.automorphisms_for_partition(std::move(ir::OrderedPartition(p)).refine(a.graph()));
  std::vector<Perm> all = out.generators;
  if (all.empty()) return all;
  for (int k = 0; k < 12; ++k) {
    Perm x = all[rng() % out.generators.size()];
    for (int step = static_cast<int>(rng() % 4); step > 0; --step) {
      const Perm& y = out.generators[rng() % out.generators.size()];
      Perm z(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) z[i] = y[x[i].index()];
      x = std::move(z);
    }
    all.push_back(std::move(x));
  }
  return all;
}

// A random molecule of one of three kinds with constraints that name ids or
// frame positions: a ring with molecule constraints, a methyl ring with coset
// flags beside a molecule constraint, hexamethylethane with constrained or
// named stereo atoms.
Molecule RandomConstrained(std::mt19937& rng) {
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  MoleculeEntries e;
  switch (pick(3)) {
    case 0: {
      const std::uint32_t n = 4 + pick(5);
      e = Ring(n);
      for (std::uint32_t k = 1 + pick(3); k > 0; --k) {
        switch (pick(4)) {
          case 0: e.constraints.push_back(AtomLeaf(pick(n), 3 + pick(2))); break;
          case 1: e.constraints.push_back(Constraint::or_({AtomLeaf(pick(n)), AtomLeaf(pick(n))})); break;
          case 2: e.constraints.push_back(Connected(Ids({pick(n), pick(n)}))); break;
          default: e.constraints.push_back(Constraint::and_({AtomLeaf(pick(n)), Connected(std::nullopt)})); break;
        }
      }
      if (pick(2)) e.atoms[pick(n)].constraints.set(ir::AtomConstraintFamily::Degree{Lit(2)});
      break;
    }
    case 1: {
      const std::uint32_t n = 3 + pick(4);
      e = MethylRing(n);
      for (std::uint32_t i = 0; i < n; ++i)
        if (pick(2)) Flag(e.atoms[i], pick(2));
      e.constraints = {pick(2) ? Connected(std::nullopt) : AtomLeaf(pick(n), 4)};
      break;
    }
    default: {
      e = Hexamethylethane();
      const std::array<std::vector<std::uint32_t>, 2> frames{std::vector<std::uint32_t>{1, 2, 3, 4},
                                                             std::vector<std::uint32_t>{5, 6, 7, 0}};
      for (std::uint32_t s = 0; s < 2; ++s) {
        if (!pick(3)) continue;
        auto frame = frames[s];
        if (pick(2)) std::shuffle(frame.begin(), frame.end(), rng);
        std::vector<StereoLigand> ligands;
        for (auto a : frame) ligands.push_back(StereoLigand{AtomId(a), StereoLigandKind::Atom});
        StereoAtomForm f;
        if (pick(2)) {
          const std::uint32_t a = pick(4), b = (a + 1 + pick(3)) % 4;
          f.constraints = ir::StereoAtomConstraintsForm{Topicity(std::min(a, b), std::max(a, b))};
        }
        e.stereo_atoms.push_back(StereoAtomEntry{AtomId(s == 0 ? 0u : 4u), std::move(ligands), f});
      }
      if (!e.stereo_atoms.empty() && pick(2)) {
        const std::uint32_t a = pick(4), b = (a + 1 + pick(3)) % 4;
        e.constraints.push_back(
            StereoAtomLeaf(pick(static_cast<std::uint32_t>(e.stereo_atoms.size())), std::min(a, b), std::max(a, b)));
      }
      if (pick(2)) e.constraints.push_back(AtomLeaf(pick(8)));
      break;
    }
  }
  auto m = Molecule::try_from_entries(e);
  EXPECT_TRUE(m.has_value());
  return *m;
}

using canon_test::Shuffled;

// Property: on random constrained molecules, every automorphism of the
// coloured graph is kept by the check on moved keys exactly when the
// renumbered molecule keeps the blocks; both outcomes occur.
TEST(ConstraintBlockSymmetry, AgreesWithTheRenumberedMolecule) {
  std::mt19937 rng(71);
  std::array<std::size_t, 2> seen{};
  for (int trial = 0; trial < 300; ++trial) {
    const Molecule source = RandomConstrained(rng);
    const auto n = ir::normalize_molecule(source);
    if (!n) continue;
    const ir::IncidenceGraph g = n->incidence_graph(CanonicalizeLevel::Full);
    const auto own = ir::constraint_blocks(*n);
    const ir::ConstraintBlockSymmetry check(*n, g);
    for (const Perm& gen : Symmetries(*n, g, rng)) {
      const bool expected = ir::keeps_constraints(*n, g, own, gen);
      ASSERT_EQ(check.keeps(gen), expected) << trial << "\n" << vesk::debug(*n);
      ++seen[expected];
    }
  }
  EXPECT_GT(seen[0], 0u);
  EXPECT_GT(seen[1], 0u);
}

// Property: such molecules have one Full key and one canonical molecule
// however they are numbered.
TEST(ConstraintBlockSymmetry, FullKeysSurviveRenumbering) {
  std::mt19937 rng(73);
  for (int trial = 0; trial < 120; ++trial) {
    const Molecule m = RandomConstrained(rng);
    const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Full, false);
    const auto canonical = ir::canonicalize(m, false);
    ASSERT_EQ(key.has_value(), canonical.has_value()) << trial;
    if (!key) continue;
    for (int k = 0; k < 3; ++k) {
      const Molecule s = Shuffled(m, rng);
      EXPECT_EQ(ir::canonical_key_by(s, CanonicalizeLevel::Full, false), key) << trial << " " << k;
      EXPECT_EQ(ir::canonicalize(s, false), canonical) << trial << " " << k;
    }
  }
}

// Orbit pruning keeps the symmetries that keep the constraints, among them
// products of two generators that do not: the pruned search ends on a leaf
// of the key of the search with no pruning, wherever that one finishes.
TEST(ConstraintBlockSymmetry, PrunedSearchGivesTheUnprunedKey) {
  std::mt19937 rng(73);
  int compared = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const Molecule m = RandomConstrained(rng);
    const auto unpruned = ir::canonical_candidate_by(m, CanonicalizeLevel::Full, false, false);
    if (!unpruned) continue;
    const auto pruned = ir::canonical_candidate_by(m, CanonicalizeLevel::Full, false, true);
    ASSERT_TRUE(pruned.has_value()) << trial;
    EXPECT_EQ(pruned->first.key, unpruned->first.key) << trial;
    ++compared;
  }
  EXPECT_GT(compared, 60);
}

// The table's molecules too, under renumbering.
TEST(ConstraintBlockSymmetry, TableMoleculesHaveOneFullKey) {
  std::mt19937 rng(79);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Molecule m = Normal(c.molecule);
    const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Full, false);
    ASSERT_TRUE(key.has_value());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ir::canonical_key_by(Shuffled(m, rng), CanonicalizeLevel::Full, false), key);
  }
}

}  // namespace

namespace {

// Property: on random constrained molecules and random leaf orders (the
// families' nodes interleaved), the blocks built from the moved keys are
// those of the molecule renumbered into that order and normalised, and at
// the winning leaf those of the Full key; a molecule whose stereo entities
// have constraints, or are named, gets none.
TEST(ConstraintBlockSymmetry, LeafBlocksAreThoseOfTheRenumberedMolecule) {
  std::mt19937 rng(83);
  std::array<std::size_t, 2> seen{};
  for (int trial = 0; trial < 200; ++trial) {
    const Molecule source = RandomConstrained(rng);
    const auto n = ir::normalize_molecule(source);
    ASSERT_TRUE(n.has_value());
    const ir::IncidenceGraph g = n->incidence_graph(CanonicalizeLevel::Full);
    const ir::ConstraintBlockSymmetry check(*n, g);
    bool framed = false;
    for (std::uint32_t s = 0; s < n->stereo_atom_count(); ++s)
      framed |= !n->stereo_atom(StereoAtomId(s)).form->constraints.entries().empty();
    for (const auto& c : n->constraints().entries()) framed |= c.get_if<Constraint::StereoAtom>() != nullptr;
    ++seen[framed];
    Perm order = IdentityNodes(g.graph.node_count());
    for (int k = 0; k < 4; ++k) {
      std::ranges::shuffle(order, rng);
      const auto blocks = check.leaf_blocks(order);
      ASSERT_EQ(blocks.has_value(), !framed) << trial;
      if (!blocks) continue;
      const auto renumbered = ir::try_remap(*n, ir::correspondence_from_order(*n, g, order));
      ASSERT_TRUE(renumbered.has_value());
      const auto normal = ir::normalize_molecule(*renumbered);
      ASSERT_TRUE(normal.has_value());
      EXPECT_EQ(*blocks, ir::constraint_blocks(*normal)) << trial << "\n" << vesk::debug(*n);
    }
    if (framed) continue;
    const auto winner = ir::canonical_candidate_by(source, CanonicalizeLevel::Full, false, false);
    ASSERT_TRUE(winner.has_value());
    EXPECT_EQ(check.leaf_blocks(winner->first.order), winner->first.key.constraint_blocks) << trial;
  }
  EXPECT_GT(seen[0], 0u);
  EXPECT_GT(seen[1], 0u);
}

}  // namespace
