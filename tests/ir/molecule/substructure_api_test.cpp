// The public pieces of matching (visiting, ring context, constraint tables,
// overlay comparison) and the correspondence helpers they rest on.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "molecule_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/substructure.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
using vesk::ControlFlow;
using vesk::NodeId;
using vesk::ir::Entity;
using vesk::ir::MoleculeCorrespondence;
using vesk::ir::NumForm;
using vesk::ir::SubstructureMatchAlgorithm;
using vesk::ir::SubstructureMatchError;
using vesk::ir::SubstructureSearchConfig;
namespace ir = vesk::ir;
using AtomCorr = vesk::graph::Correspondence<AtomId>;

const SubstructureSearchConfig kConfigs[] = {
    {SubstructureMatchAlgorithm::GraphAndOverlays, {}},
    {SubstructureMatchAlgorithm::Incidence, {}},
};

TEST(VisitSubstructureMatches, StopsAtTheFirstStopAndReturnsIt) {
  const Molecule ring = Molecule::from_entries(RingEntries(6));
  for (const auto& config : kConfigs) {
    const auto all = ir::substructure_matches(ring, ring, config);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(ring.substructure_matches(ring, config), all);
    int seen = 0;
    const auto third = ir::visit_substructure_matches<AtomId>(
        ring, ring, config, [&](const MoleculeCorrespondence& c) -> ControlFlow<AtomId> {
          EXPECT_EQ(c, (*all)[static_cast<std::size_t>(seen)]);
          if (++seen == 3) return ControlFlow<AtomId>::stop(*c.atoms.right_of(AtomId(0)));
          return ControlFlow<AtomId>::continue_();
        });
    ASSERT_TRUE(third.has_value());
    ASSERT_TRUE(third->is_stop());
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(third->stop_value(), *(*all)[2].atoms.right_of(AtomId(0)));
    // Running out: continue, every match seen once.
    seen = 0;
    const auto done = ir::visit_substructure_matches<vesk::Unit>(ring, ring, config, [&](const auto&) {
      ++seen;
      return ControlFlow<>::continue_();
    });
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->is_continue());
    EXPECT_EQ(seen, 12);
  }
}

TEST(VisitSubstructureMatches, MoleculeScopeConstraintsFailUnderEitherAlgorithm) {
  Molecule p = Molecule::from_entries(ChainEntries(2));
  p.constraints_mut().push(Constraint(Constraint::Atom{AtomId(0), Valence(Lit(4))}));
  for (const auto& config : kConfigs) {
    // The host is never looked at: even an empty one gives the error.
    const auto r = ir::visit_substructure_matches<vesk::Unit>(p, Molecule(), config, [](const auto&) {
      ADD_FAILURE() << "no match expected";
      return ControlFlow<>::continue_();
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(std::get<SubstructureMatchError::MoleculeScopeConstraints>(r.error().error).count, 1u);
    EXPECT_EQ(vesk::debug(r.error()), "MoleculeScopeConstraints { count: 1 }");
  }
}

TEST(HostRingContext, OnlyForRingKeys) {
  const Molecule host = Molecule::from_entries(RingEntries(6));
  struct Case {
    const char* name;
    ir::AtomConstraintsForm atom;
    ir::BondConstraintsForm bond;
    bool needs;
  };
  const Case cases[] = {
      {"none", {}, {}, false},
      {"degree", Atoms({Degree(Lit(2))}), {}, false},
      {"ring membership", Atoms({RingAll(Lit(1))}), {}, true},
      {"ring degree", Atoms({ir::AtomConstraintFamily::RingDegree{Lit(2)}}), {}, true},
      {"ring valence", Atoms({ir::AtomConstraintFamily::RingValence{Lit(2)}}), {}, true},
      {"bond aromatic", {}, ir::BondConstraintsForm(BAro(B(false))), false},
      {"bond ring membership", {}, ir::BondConstraintsForm(BRingSize(6, Lit(1))), true},
  };
  for (const auto& c : cases) {
    MoleculeEntries e = ChainEntries(2);
    e.atoms[0].constraints = c.atom;
    e.bonds[0].attributes.constraints = c.bond;
    const auto rings = ir::host_ring_context(Molecule::from_entries(std::move(e)), host);
    EXPECT_EQ(rings.has_value(), c.needs) << c.name;
    if (rings) {
      // Counted, not listed: the constraints read counts alone.
      EXPECT_TRUE(rings->counted()) << c.name;
      EXPECT_EQ(rings->len(), 0u) << c.name;
      EXPECT_TRUE(rings->contains_atom(AtomId(0))) << c.name;
      EXPECT_EQ(rings->max_size(), 22u) << c.name;
      EXPECT_TRUE(rings->relevant()) << c.name;
    }
  }
}

TEST(ConstraintTables, RowsPerConstrainedPatternEntity) {
  // Host: chain 0-1-2. Pattern: atoms 0, 1 (atom 1 needs degree 1) and one bond.
  const Molecule host = Molecule::from_entries(ChainEntries(3));
  MoleculeEntries p = ChainEntries(2);
  const auto none = ir::constraint_tables(Molecule::from_entries(p), host, nullptr);
  EXPECT_FALSE(none.atoms.has_value());
  EXPECT_FALSE(none.bonds.has_value());
  p.atoms[1].constraints = Atoms({Degree(Lit(1))});
  p.bonds[0].attributes.constraints = ir::BondConstraintsForm(BAro(B(true)));
  const auto t = ir::constraint_tables(Molecule::from_entries(p), host, nullptr);
  ASSERT_TRUE(t.atoms.has_value());
  EXPECT_EQ(*t.atoms, (std::vector<std::uint8_t>{1, 1, 1, 1, 0, 1}));
  ASSERT_TRUE(t.bonds.has_value());
  EXPECT_EQ(*t.bonds, (std::vector<std::uint8_t>{0, 0}));
  // A ring key without the context stops; with it, the rows are filled.
  p.atoms[1].constraints = Atoms({RingAll(Lit(0))});
  const Molecule ring_pattern = Molecule::from_entries(p);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)ir::constraint_tables(ring_pattern, host, nullptr); }),
            "ring constraint key requires ring context (with_rings)");
  const auto rings = ir::host_ring_context(ring_pattern, host);
  ASSERT_TRUE(rings.has_value());
  EXPECT_EQ(*ir::constraint_tables(ring_pattern, host, &*rings).atoms, (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1}));
}

TEST(OverlayMatches, CountsAreReadInTheHostOrder) {
  // Pattern members 0 < 1 < 2 with counts [2, 0, 0] mapped onto host
  // members 5, 3, 4 (ascending 3, 4, 5): the count 2 belongs at host 5.
  const std::vector<NodeId> pm{NodeId(0), NodeId(1), NodeId(2)};
  const std::vector<NodeId> hm{NodeId(3), NodeId(4), NodeId(5)};
  const AtomCorr atoms =
      *AtomCorr::new_({{AtomId(0), AtomId(5)}, {AtomId(1), AtomId(3)}, {AtomId(2), AtomId(4)}}, 3, 6);
  const auto pattern = MulticenterBondForm::new_(E({2, 0, 0}));
  struct Case {
    const char* name;
    MulticenterBondForm host;
    bool matches;
  };
  const Case cases[] = {
      {"reordered equal", MulticenterBondForm::new_(E({0, 0, 2})), true},
      {"stored order differs", MulticenterBondForm::new_(E({2, 0, 0})), false},
      {"open host counts", MulticenterBondForm::new_(EU()), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ir::overlay_matches(pattern, c.host, pm, hm, atoms), c.matches) << c.name;
  // An open pattern compares directly and admits any counts.
  EXPECT_TRUE(
      ir::overlay_matches(MulticenterBondForm::new_(EU()), MulticenterBondForm::new_(E({2, 0, 0})), pm, hm, atoms));
  // A host member that is no image stops.
  const AtomCorr partial = *AtomCorr::new_({{AtomId(0), AtomId(5)}, {AtomId(1), AtomId(3)}}, 3, 6);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)ir::overlay_matches(pattern, cases[0].host, pm, hm, partial); }),
            "host overlay atom is matched");
}

TEST(Correspondence, MapHelpers) {
  const AtomCorr atoms = *AtomCorr::new_({{AtomId(0), AtomId(7)}, {AtomId(2), AtomId(5)}}, 3, 8);
  EXPECT_EQ(ir::map_atom(atoms, AtomId(2)), AtomId(5));
  EXPECT_EQ(ir::map_atom(atoms, AtomId(1)), std::nullopt);
  EXPECT_EQ(ir::map_atom(atoms, AtomId(9)), std::nullopt);
  EXPECT_EQ(ir::map_atoms(atoms, Ids({2, 0})), Ids({5, 7}));
  EXPECT_EQ(ir::map_atoms(atoms, Ids({2, 1})), std::nullopt);
  EXPECT_EQ(ir::map_atoms(atoms, {}), std::vector<AtomId>{});
  std::vector<StereoLigand> frame = Frame({2, 0});
  frame.push_back(StereoLigand{AtomId(0), StereoLigandKind::LonePair});
  std::vector<StereoLigand> mapped = Frame({5, 7});
  mapped.push_back(StereoLigand{AtomId(7), StereoLigandKind::LonePair});
  EXPECT_EQ(ir::map_ligands(atoms, frame), mapped);
  EXPECT_EQ(ir::map_ligands(atoms, Frame({1})), std::nullopt);
  EXPECT_EQ(ir::map_ligands(atoms, {}), std::vector<StereoLigand>{});
  EXPECT_EQ(ir::sorted_atoms(Ids({4, 1, 4, 0})), Ids({0, 1, 4, 4}));
}

TEST(Correspondence, RightOfEveryFamily) {
  MoleculeCorrespondence c;
  c.atoms = *AtomCorr::new_({{AtomId(0), AtomId(1)}}, 2, 2);
  c.bonds = *vesk::graph::Correspondence<BondId>::new_({{BondId(0), BondId(3)}}, 1, 4);
  c.stereo_bonds = *vesk::graph::Correspondence<StereoBondId>::new_({{StereoBondId(1), StereoBondId(0)}}, 2, 1);
  EXPECT_EQ(c.right_of(Entity(AtomId(0))), Entity(AtomId(1)));
  EXPECT_EQ(c.right_of(Entity(AtomId(1))), std::nullopt);
  EXPECT_EQ(c.right_of(Entity(BondId(0))), Entity(BondId(3)));
  EXPECT_EQ(c.right_of(Entity(BondId(5))), std::nullopt);
  EXPECT_EQ(c.right_of(Entity(StereoBondId(1))), Entity(StereoBondId(0)));
  EXPECT_EQ(c.right_of(Entity(StereoAtomId(0))), std::nullopt);
}

TEST(Correspondence, InducedRelationFamilies) {
  // Right: atoms 0..9, bond 7-5, aromatic system {9, 3, 4}.
  MoleculeEntries r;
  r.atoms.assign(10, GroundCarbon());
  r.bonds = {BondEntry{AtomId(7), AtomId(5), SingleBond()}};
  r.aromatic_systems = {AromaticSystemEntry{Ids({9, 3, 4}), AromaticSystemForm::new_(EU())}};
  const Molecule single = Molecule::from_entries(std::move(r));
  // The same atoms with two parallel bonds 5-7 (assembled without checks).
  const std::vector<vesk::graph::Endpoints> edges{{NodeId(5), NodeId(7)}, {NodeId(7), NodeId(5)}};
  const Molecule parallel =
      Molecule::from_parts(vesk::graph::Graph::new_(10, edges), std::vector<AtomForm>(10, GroundCarbon()),
                           std::vector<BondForm>(2, SingleBond()), {}, {}, {}, {}, {}, {}, {});
  MoleculeEntries l;
  l.atoms.assign(4, GroundCarbon());
  l.bonds = {BondEntry{AtomId(1), AtomId(2), SingleBond()}};
  l.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 3}), AromaticSystemForm::new_(EU())}};
  const Molecule left = Molecule::from_entries(std::move(l));
  const AtomCorr atoms = *AtomCorr::new_(
      {{AtomId(0), AtomId(3)}, {AtomId(1), AtomId(7)}, {AtomId(2), AtomId(5)}, {AtomId(3), AtomId(9)}}, 4, 10);
  const auto bonds = ir::induced_bonds(left, single, atoms);
  ASSERT_TRUE(bonds.has_value());
  EXPECT_EQ(bonds->right_of(BondId(0)), BondId(0));
  EXPECT_EQ(bonds->right_count(), 1u);
  const auto systems = ir::induced_aromatic_systems(left, single, atoms);
  ASSERT_TRUE(systems.has_value());
  EXPECT_EQ(systems->len(), 0u);  // {3, 7, 9} is not {3, 4, 9}
  // Parallel right bonds between the images: no result.
  EXPECT_FALSE(ir::induced_bonds(left, parallel, atoms).has_value());
  // The empty atom map leaves everything unmatched but keeps the counts.
  const auto empty = ir::induced_bonds(left, parallel, *AtomCorr::new_({}, 4, 10));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->len(), 0u);
  EXPECT_EQ(empty->left_count(), 1u);
  EXPECT_EQ(empty->right_count(), 2u);
}

}  // namespace

namespace {

using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;

StereoBondForm CisTrans(std::optional<std::uint32_t> coset, StereoKind kind = StereoKind::CisTrans) {
  StereoBondForm f;
  if (coset) f.configuration = StereoConfigurationForm::kinded(kind, StereoCoset::lit(*coset));
  return f;
}

// F-C=C-Cl with Br on the first carbon and I on the second: atoms 0 (C),
// 1 (C), 2 (F), 3 (Br), 4 (Cl), 5 (I); a stereo bond on the double bond 0=1
// with the given frame and configuration.
Molecule Alkene(std::vector<std::uint32_t> frame, StereoBondForm form) {
  MoleculeEntries e;
  e.atoms.assign(6, GroundCarbon());
  const Element others[] = {Element::F, Element::Br, Element::Cl, Element::I};
  for (std::uint32_t i = 0; i < 4; ++i) e.atoms[i + 2].element = El(others[i]);
  e.bonds = {BondEntry{AtomId(0), AtomId(1), With(SingleBond(), [](BondForm& b) { b.order = Lit(2); })},
             BondEntry{AtomId(0), AtomId(2), SingleBond()}, BondEntry{AtomId(0), AtomId(3), SingleBond()},
             BondEntry{AtomId(1), AtomId(4), SingleBond()}, BondEntry{AtomId(1), AtomId(5), SingleBond()}};
  e.stereo_bonds = {StereoBondEntry{BondId(0), Frame({frame[0], frame[1], frame[2], frame[3]}), std::move(form)}};
  return Molecule::from_entries(std::move(e));
}

// A candidate atom map that leaves pattern atoms without image, or sends a
// pattern bond's ends onto unbonded host atoms: those bonds stay unmatched,
// as the induced bond correspondence leaves them; a relation must still pair.
TEST(VerifyOverlays, BondsFollowTheInducedCorrespondence) {
  const Molecule pattern = Molecule::from_entries(ChainEntries(3));
  const Molecule host = Molecule::from_entries(ChainEntries(4));
  const AtomCorr maps[] = {
      *AtomCorr::new_({{AtomId(0), AtomId(1)}, {AtomId(1), AtomId(2)}, {AtomId(2), AtomId(3)}}, 3, 4),
      *AtomCorr::new_({{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(1)}}, 3, 4),
      *AtomCorr::new_({{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(1)}, {AtomId(2), AtomId(3)}}, 3, 4),
      *AtomCorr::new_({}, 3, 4),
  };
  const std::size_t matched[] = {2, 1, 1, 0};
  for (std::size_t i = 0; i < std::size(maps); ++i) {
    const auto found = ir::verify_overlays(pattern, host, maps[i]);
    ASSERT_TRUE(found.has_value()) << i;
    EXPECT_EQ(found->bonds, *ir::induced_bonds(pattern, host, maps[i])) << i;
    EXPECT_EQ(found->bonds.len(), matched[i]) << i;
    EXPECT_EQ(found->atoms, maps[i]) << i;
  }
  // An aromatic system over the three atoms must pair, so a member without
  // image gives no result.
  MoleculeEntries p = ChainEntries(3);
  p.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm::new_(EU())}};
  MoleculeEntries h = ChainEntries(4);
  h.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm::new_(EU())}};
  const Molecule ps = Molecule::from_entries(std::move(p));
  const Molecule hs = Molecule::from_entries(std::move(h));
  const AtomCorr all = *AtomCorr::new_({{AtomId(0), AtomId(2)}, {AtomId(1), AtomId(1)}, {AtomId(2), AtomId(0)}}, 3, 4);
  const auto found = ir::verify_overlays(ps, hs, all);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->aromatic_systems.right_of(AromaticSystemId(0)), AromaticSystemId(0));
  EXPECT_EQ(ir::verify_overlays(ps, hs, maps[1]), std::nullopt);
}

// Stereo bonds with and without a stereo kind on either side: the choice for
// configurations without a kind, and never a stop on valid molecules.
TEST(SubstructureStereoBonds, KindsAndUndeterminedConfigurations) {
  const Molecule host = Alkene({2, 3, 4, 5}, CisTrans(0));
  const Molecule open_host = Alkene({2, 3, 4, 5}, CisTrans(std::nullopt));
  struct Case {
    const char* name;
    Molecule pattern;
    const Molecule* host;
    std::size_t count;
  };
  const Case cases[] = {
      {"same", Alkene({2, 3, 4, 5}, CisTrans(0)), &host, 1},
      {"other configuration", Alkene({2, 3, 4, 5}, CisTrans(1)), &host, 0},
      {"swapped frame, other coset", Alkene({3, 2, 4, 5}, CisTrans(1)), &host, 1},
      {"other kind", Alkene({2, 3, 4, 5}, CisTrans(0, StereoKind::Axial)), &host, 0},
      {"pattern without kind", Alkene({2, 3, 4, 5}, CisTrans(std::nullopt)), &host, 1},
      {"host without kind", Alkene({2, 3, 4, 5}, CisTrans(0)), &open_host, 0},
      {"both without kind", Alkene({5, 4, 3, 2}, CisTrans(std::nullopt)), &open_host, 1},
  };
  for (const auto& c : cases)
    for (const auto& config : kConfigs) {
      const auto r = ir::substructure_matches(c.pattern, *c.host, config);
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(r->size(), c.count) << c.name;
      for (const auto& m : *r) EXPECT_EQ(m.stereo_bonds.len(), 1u) << c.name;
    }
}

// The kinds are compared before the pattern's ligands are mapped: a kind
// mismatch is no result even where a ligand has no image; with equal kinds
// the unmapped ligand stops the call.
TEST(VerifyOverlays, StereoKindsBeforeLigands) {
  const Molecule host = Alkene({2, 3, 4, 5}, CisTrans(0));
  const AtomCorr atoms = *AtomCorr::new_({{AtomId(0), AtomId(0)},
                                          {AtomId(1), AtomId(1)},
                                          {AtomId(2), AtomId(2)},
                                          {AtomId(3), AtomId(3)},
                                          {AtomId(4), AtomId(4)}},
                                         6, 6);
  EXPECT_EQ(ir::verify_overlays(Alkene({2, 3, 4, 5}, CisTrans(0, StereoKind::Axial)), host, atoms), std::nullopt);
  const Molecule same = Alkene({2, 3, 4, 5}, CisTrans(0));
  EXPECT_EQ(vesk_test::stop_message([&] { (void)ir::verify_overlays(same, host, atoms); }),
            "matched pattern ligands are matched");
}

}  // namespace

namespace {

// Whether every pattern aromatic system and multicenter bond has a host one
// over exactly the images of its members that overlay_matches accepts,
// reading the member mapped onto each host member off the atom map.
template <class Set>
bool EveryOverlayMatches(const Set& pattern, const Set& host, const AtomCorr& atoms) {
  for (std::size_t i = 0; i < pattern.len(); ++i) {
    const auto r = vesk::graph::RelationId::from_index(i);
    const auto& members = pattern.participants(r);
    std::vector<NodeId> images;
    for (NodeId a : members) images.push_back(NodeId(atoms.right_of(AtomId(a.value))->value));
    const auto h = host.find_by_participants(std::span<const NodeId>(images));
    if (!h) return false;
    const auto& hm = host.participants(*h);
    if (!ir::overlay_matches(pattern.form(r), host.form(*h), std::span<const NodeId>(members.data(), members.size()),
                             std::span<const NodeId>(hm.data(), hm.size()), atoms))
      return false;
  }
  return true;
}

}  // namespace

// Electron counts of the members, carried into the host's member order
// inside verify_overlays, are read as overlay_matches reads them: for a
// pattern whose only relations are aromatic systems and multicenter bonds
// with literal counts, an atom map passes exactly when every relation lands
// on one that overlay_matches accepts.
TEST(VerifyOverlays, MemberCountsAreReadAsOverlayMatchesReadsThem) {
  std::mt19937 rng(2211);
  const auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  int passed = 0, refused = 0;
  for (int round = 0; round < 300; ++round) {
    // Pattern: k relations over disjoint triples of a shuffled atom order,
    // literal counts from a small range so that reordered counts sometimes
    // agree. Host: the pattern renumbered by `to`, its counts mostly carried
    // along with their atoms and now and then drawn anew.
    const std::uint32_t k = 1 + pick(3), n = 3 * k;
    std::vector<std::uint32_t> order(n), to(n);
    std::iota(order.begin(), order.end(), 0u);
    std::iota(to.begin(), to.end(), 0u);
    std::shuffle(order.begin(), order.end(), rng);
    std::shuffle(to.begin(), to.end(), rng);
    MoleculeEntries pe = WithAtoms(n), he = WithAtoms(n);
    std::vector<std::vector<std::uint32_t>> sets;
    for (std::uint32_t r = 0; r < k; ++r) {
      std::vector<std::uint32_t> m(order.begin() + 3 * r, order.begin() + 3 * r + 3);
      std::sort(m.begin(), m.end());
      const std::vector<std::int64_t> counts{pick(3), pick(3), pick(3)};
      // Host members ascending, each with the count of its pattern atom.
      std::vector<std::pair<std::uint32_t, std::int64_t>> hm;
      for (std::size_t j = 0; j < 3; ++j) hm.emplace_back(to[m[j]], pick(4) == 0 ? pick(3) : counts[j]);
      std::sort(hm.begin(), hm.end());
      const auto host_ids = Ids({hm[0].first, hm[1].first, hm[2].first});
      const std::vector<std::int64_t> host_counts{hm[0].second, hm[1].second, hm[2].second};
      if (r % 2 == 0) {
        pe.multicenter_bonds.push_back(
            MulticenterBondEntry{Ids({m[0], m[1], m[2]}), MulticenterBondForm::new_(E(counts))});
        he.multicenter_bonds.push_back(MulticenterBondEntry{host_ids, MulticenterBondForm::new_(E(host_counts))});
      } else {
        pe.aromatic_systems.push_back(
            AromaticSystemEntry{Ids({m[0], m[1], m[2]}), AromaticSystemForm::new_(E(counts))});
        he.aromatic_systems.push_back(AromaticSystemEntry{host_ids, AromaticSystemForm::new_(E(host_counts))});
      }
      sets.push_back(std::move(m));
    }
    const Molecule p = Molecule::from_entries(std::move(pe));
    const Molecule h = Molecule::from_entries(std::move(he));
    for (int trial = 0; trial < 6; ++trial) {
      // `to`, its atoms permuted within each member set.
      std::vector<std::uint32_t> image = to;
      for (const auto& m : sets) {
        std::vector<std::uint32_t> within = {to[m[0]], to[m[1]], to[m[2]]};
        std::shuffle(within.begin(), within.end(), rng);
        for (std::size_t j = 0; j < 3; ++j) image[m[j]] = within[j];
      }
      std::vector<std::pair<AtomId, AtomId>> pairs;
      for (std::uint32_t i = 0; i < n; ++i) pairs.emplace_back(AtomId(i), AtomId(image[i]));
      const AtomCorr atoms = *AtomCorr::new_(pairs, n, n);
      const bool expected = EveryOverlayMatches(p.aromatic_systems(), h.aromatic_systems(), atoms) &&
                            EveryOverlayMatches(p.multicenter_bonds(), h.multicenter_bonds(), atoms);
      EXPECT_EQ(ir::verify_overlays(p, h, atoms).has_value(), expected) << "round " << round;
      (expected ? passed : refused)++;
    }
  }
  EXPECT_GT(passed, 100);
  EXPECT_GT(refused, 500);
}
