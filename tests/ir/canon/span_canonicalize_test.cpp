// Canonical forms of reaction spans: normalisation, entity class and
// comparison keys, canonical stereo frames, the search with its lhs-anchored
// correspondence, and invariance under renumbering.

#include "vesk/ir/canon/span_canonicalize.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "span/random_span.hpp"
#include "span_keys.hpp"
#include "span_normalize.hpp"
#include "span_stereo_frames.hpp"
#include "stereo_frames.hpp"
#include "vesk/ir/span/incidence.hpp"
#include "vesk/ir/span/remap.hpp"

namespace span_test {
namespace {

namespace ir = vesk::ir;
using ir::CanonicalizeLevel;
using ir::StereoConfigurationForm;
using ir::StereoCoset;
using ir::StereoKind;
using Key = ir::CanonicalKeyValue;

constexpr CanonicalizeLevel kLevels[] = {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution,
                                         CanonicalizeLevel::Structure, CanonicalizeLevel::Full};

StereoAtomForm Configured(StereoConfigurationForm c) {
  StereoAtomForm f;
  f.configuration = std::move(c);
  return f;
}
StereoAtomForm Tetra(std::uint32_t coset) {
  return Configured(StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(coset)));
}
StereoAtomForm Topic(std::uint32_t a, std::uint32_t b) {
  StereoAtomForm f;
  f.constraints = ir::StereoAtomConstraintsForm{ir::StereoAtomConstraintForm::Topicity{
      ir::TopicityForm{ir::StereoLigandPair::of(a, b), ir::TopicityRelationForm::lit(ir::Topicity::Enantiotopic)}}};
  return f;
}

// Every family's id i sent to perms[f][i].
ir::MoleculeCorrespondence Permuting(const std::array<std::vector<std::uint32_t>, 8>& perms) {
  return ir::molecule_correspondence(perms);
}

std::array<std::vector<std::uint32_t>, 8> RandomPerms(std::mt19937& rng, const ReactionSpan& s) {
  std::array<std::vector<std::uint32_t>, 8> out;
  const auto n = s.counts();
  for (std::size_t f = 0; f < 8; ++f) out[f] = random_permutation(rng, n[f]);
  return out;
}

// A kept centre 0 with four distinct kept neighbours 1..4, their bonds kept,
// and a tetrahedral stereo atom over the frame `frame` (a reordering of
// 1..4) with coset `coset`.
ReactionSpanEntries Tetrahedral(std::vector<std::uint32_t> frame, std::uint32_t coset) {
  ReactionSpanEntries e;
  e.atoms = {Kept(Carbon()), Kept(Atom(Element::N)), Kept(Atom(Element::O)), Kept(Atom(Element::F)),
             Kept(Atom(Element::Cl))};
  for (std::uint32_t i = 1; i <= 4; ++i) e.bonds.push_back(SpanBond(0, i, Kept(SingleBond())));
  std::vector<StereoLigand> ligands;
  for (auto a : frame) ligands.push_back(StereoLigand{AtomId(a), StereoLigandKind::Atom});
  e.stereo_atoms = {StereoAtomSpanEntry{AtomId(0), ligands, Kept(Tetra(coset))}};
  return e;
}

// --- normalisation -------------------------------------------------------

TEST(SpanNormalize, RewritesValuesOnlyAndSortsConstraintSpans) {
  ReactionSpanEntries e;
  e.atoms = {Kept(With(Carbon(), [](AtomForm& a) { a.charge = Set({2}); })), Added(Carbon()), Kept(Carbon())};
  e.bonds = {SpanBond(2, 0, Kept(With(SingleBond(), [](BondForm& b) { b.order = Set({1}); })))};
  e.stereo_atoms = {StereoAtomSpanEntry{
      AtomId(0), Frame({2, 1}),
      Kept(Configured(StereoConfigurationForm::kinded(StereoKind::Axial, StereoCoset::undetermined())))}};
  e.stereo_atoms.clear();
  const Constraint c0 = AtomLeaf(0, 3), c2 = AtomLeaf(2, 1);
  e.constraints = {ConstraintSpan::Removed{c2}, ConstraintSpan::Added{c0}, ConstraintSpan::Kept{c2},
                   ConstraintSpan::Kept{c2},    ConstraintSpan::Added{c2}, ConstraintSpan::Added{c0}};
  const ReactionSpan s = ReactionSpan::from_entries(e);
  const auto n = ir::normalize_reaction_span(s);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->atoms()[0].left()->charge, Lit(2));
  EXPECT_EQ(n->atoms()[1].kind(), AtomSpan::Kind::Added);
  EXPECT_EQ(n->bonds()[0].left()->order, Lit(1));
  EXPECT_EQ(n->entries().bonds[0].first, s.entries().bonds[0].first);
  const std::vector<ConstraintSpan> want = {ConstraintSpan::Kept{c2}, ConstraintSpan::Added{c0},
                                            ConstraintSpan::Added{c2}, ConstraintSpan::Removed{c2}};
  EXPECT_EQ(std::vector<ConstraintSpan>(n->constraints().begin(), n->constraints().end()), want);
  EXPECT_EQ(*ir::normalize_reaction_span(ReactionSpan()), ReactionSpan());
}

TEST(SpanNormalize, KeepsLigandOrderAndChangedState) {
  ReactionSpanEntries e = Tetrahedral({3, 1, 4, 2}, 0);
  e.stereo_atoms[0].attributes =
      Changed(Configured(StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit_set({1}))),
              Configured(StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(0))));
  const auto n = ir::normalize_reaction_span(ReactionSpan::from_entries(e));
  ASSERT_TRUE(n);
  const auto entries = n->entries();
  EXPECT_EQ(entries.stereo_atoms[0].ligands, e.stereo_atoms[0].ligands);
  ASSERT_EQ(entries.stereo_atoms[0].attributes.kind(), ir::StereoAtomSpan::Kind::Changed);
  EXPECT_EQ(entries.stereo_atoms[0].attributes.left()->configuration,
            StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(1)));
}

TEST(SpanNormalize, AContradictionAnywhereFailsTheWhole) {
  ReactionSpanEntries e = KeptAtoms(3);
  e.bonds = {SpanBond(0, 1, Kept(SingleBond())),
             SpanBond(1, 2, Changed(With(SingleBond(), [](BondForm& b) { b.order = Set({}); }), Order(2)))};
  EXPECT_FALSE(ir::normalize_reaction_span(ReactionSpan::from_entries(e)));
  EXPECT_FALSE(ir::normalize_entity_span(e.bonds[1].attributes));
  EXPECT_TRUE(ir::normalize_entity_span(e.bonds[0].attributes));
}

// --- keys ----------------------------------------------------------------

TEST(SpanKeys, ClassKeysRecordStateAndSideFieldsOnly) {
  ReactionSpanEntries e;
  e.atoms = {Kept(Carbon()), Added(Carbon()), Removed(Carbon()), Kept(Carbon()), Kept(Carbon())};
  e.bonds = {SpanBond(0, 3, Kept(SingleBond())), SpanBond(4, 3, Kept(SingleBond()))};
  e.stereo_atoms = {StereoAtomSpanEntry{AtomId(3), Frame({0, 4}), Kept(StereoAtomForm{})}};
  const ReactionSpan s = ReactionSpan::from_entries(e);
  const auto key = [&](ir::EntityKind f, std::uint32_t i) { return *ir::reaction_span_entity_class_key(s, f, i); };
  using F = ir::EntityKind;
  EXPECT_NE(key(F::Atom, 1), key(F::Atom, 2));
  EXPECT_NE(key(F::Atom, 0), key(F::Atom, 1));
  EXPECT_NE(key(F::Atom, 0), key(F::Atom, 2));
  EXPECT_EQ(key(F::Atom, 0), key(F::Atom, 3));
  EXPECT_EQ(key(F::Bond, 0), key(F::Bond, 1));
  const auto added = key(F::Atom, 1);
  const auto& entity = std::get<ir::InitialClassKey::Entity>(added.value);
  EXPECT_EQ(entity.key.kind(), Key::Kind::Tagged);
  EXPECT_EQ(entity.key.tag(), 1);

  // Two tetrahedral stereo atoms of opposite parity share a class; an
  // undetermined one does not.
  const ReactionSpan a = ReactionSpan::from_entries(Tetrahedral({1, 2, 3, 4}, 0));
  const ReactionSpan b = ReactionSpan::from_entries(Tetrahedral({1, 2, 3, 4}, 1));
  EXPECT_EQ(*ir::reaction_span_entity_class_key(a, F::StereoAtom, 0),
            *ir::reaction_span_entity_class_key(b, F::StereoAtom, 0));
  EXPECT_NE(*ir::reaction_span_entity_class_key(a, F::StereoAtom, 0), key(F::StereoAtom, 0));

  // A scope without relation or stereo nodes keys atoms and bonds only.
  const auto keys = ir::reaction_span_entity_keys(s, s.incidence_graph(0));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->nodes.size(), 7u);
  EXPECT_EQ(keys->edges.size(), 4u);
}

TEST(SpanKeys, ComparisonKeyBlocksFollowTheLevel) {
  ReactionSpanEntries e = KeptAtoms(6);
  e.bonds = {SpanBond(5, 2, Kept(SingleBond()))};
  DativeBondForm d;
  d.order = Lit(1);
  e.dative_bonds = {DativeBondSpanEntry{Ids({1}), AtomId(0), Kept(d)}};
  const ReactionSpan with = ReactionSpan::from_entries(e);
  e.dative_bonds.clear();
  const ReactionSpan without = ReactionSpan::from_entries(e);
  const auto key = [](const ReactionSpan& s, CanonicalizeLevel l) { return *ir::reaction_span_comparison_key(s, l); };
  EXPECT_EQ(key(with, CanonicalizeLevel::Topology), key(without, CanonicalizeLevel::Topology));
  EXPECT_NE(key(with, CanonicalizeLevel::Constitution), key(without, CanonicalizeLevel::Constitution));
  // No stereo entities: no stereo block, and no constraint block.
  EXPECT_EQ(key(with, CanonicalizeLevel::Structure), key(with, CanonicalizeLevel::Constitution));
  EXPECT_EQ(key(with, CanonicalizeLevel::Full), key(with, CanonicalizeLevel::Constitution));
  // The bond block: Tagged(0, [Product([endpoints, fields])]), ends ascending.
  const auto bonds = key(without, CanonicalizeLevel::Topology).entity_blocks.at(1);
  EXPECT_EQ(bonds.position, (ir::EntityBlockPosition{0, 1}));
  const Key& side = bonds.key.items()[0].items()[0];
  EXPECT_EQ(side.fields()[0].key, ir::product({Key::unsigned_(2), Key::unsigned_(5)}));
}

TEST(SpanKeys, ConstraintBlocksAtFull) {
  ReactionSpanEntries e = KeptAtoms(3);
  AtomForm constrained = Carbon();
  constrained.constraints.set(Valence(Lit(4)));
  // Changed from one constraint to none: still an entry (its left list).
  e.atoms[1] = Changed(constrained, Charged(1));
  const Constraint c = AtomLeaf(2, 3);
  e.constraints = {ConstraintSpan::Added{c}, ConstraintSpan::Added{c}};
  const auto k = ir::reaction_span_comparison_key(ReactionSpan::from_entries(e), CanonicalizeLevel::Full);
  ASSERT_TRUE(k);
  ASSERT_EQ(k->constraint_blocks.size(), 2u);
  EXPECT_EQ(k->constraint_blocks[0].position, ir::ConstraintBlockPosition::entity(0, 0));
  ASSERT_EQ(k->constraint_blocks[0].key.items().size(), 1u);
  const Key& entry = k->constraint_blocks[0].key.items()[0];
  EXPECT_EQ(entry.fields()[0].key, Key::unsigned_(1));
  EXPECT_EQ(entry.fields()[1].key.tag(), 3);
  EXPECT_EQ(entry.fields()[1].key.items()[1], Key::list({}));
  EXPECT_EQ(k->constraint_blocks[1].position, ir::ConstraintBlockPosition::molecule());
  EXPECT_EQ(k->constraint_blocks[1].key.items().size(), 1u);
  EXPECT_EQ(k->constraint_blocks[1].key.items()[0], ir::constraint_span_key(ConstraintSpan::Added{c}));
}

// --- stereo frames -------------------------------------------------------

TEST(SpanStereoFrames, ReorderingsBothSidesAdmit) {
  const auto ligands = Frame({1, 2, 3, 4});
  const auto tetra = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(0));
  const auto cis = StereoConfigurationForm::kinded(StereoKind::CisTrans, StereoCoset::lit(0));
  const StereoConfigurationForm undetermined;
  EXPECT_EQ(ir::all_span_frame_permutations(ligands, &tetra, &tetra).size(), 24u);
  EXPECT_EQ(ir::all_span_frame_permutations(ligands, &tetra, &undetermined).size(), 24u);
  EXPECT_EQ(ir::all_span_frame_permutations(ligands, nullptr, &tetra).size(), 24u);
  EXPECT_EQ(ir::all_span_frame_permutations(ligands, &cis, &cis).size(), 8u);
  EXPECT_EQ(ir::all_span_frame_permutations(ligands, &tetra, &cis).size(), 8u);
}

TEST(SpanStereoFrames, WrittenFrameOrderDoesNotMatter) {
  // [1, 2, 3, 4] with coset 0 and the same stereo written in another order.
  const ReactionSpan a = ReactionSpan::from_entries(Tetrahedral({1, 2, 3, 4}, 0));
  const auto swapped = ir::StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(0))
                           .apply(*vesk::chem::Permutation::try_from(std::vector<std::size_t>{1, 0, 2, 3}));
  ReactionSpanEntries be = Tetrahedral({2, 1, 3, 4}, 0);
  be.stereo_atoms[0].attributes = Kept(Configured(*ir::normalize(StereoConfigurationForm(swapped))));
  const ReactionSpan b = ReactionSpan::from_entries(be);
  const auto ca = ir::canonicalize_reaction_span_stereo_frames(a);
  const auto cb = ir::canonicalize_reaction_span_stereo_frames(b);
  ASSERT_TRUE(ca && cb);
  EXPECT_EQ(*ca, *cb);
  EXPECT_EQ(ca->entries().stereo_atoms[0].ligands, Frame({1, 2, 3, 4}));
  // The opposite configuration stays apart.
  EXPECT_NE(*ca,
            *ir::canonicalize_reaction_span_stereo_frames(ReactionSpan::from_entries(Tetrahedral({1, 2, 3, 4}, 1))));
  // No stereo entities: unchanged.
  const ReactionSpan plain = ReactionSpan::from_entries(KeptAtoms(2));
  EXPECT_EQ(*ir::canonicalize_reaction_span_stereo_frames(plain), plain);
}

TEST(SpanStereoFrames, ConstraintSpansFollowTheirEntity) {
  ReactionSpanEntries e = KeptAtoms(5);
  e.atoms.push_back(Kept(Carbon()));
  e.stereo_atoms = {StereoAtomSpanEntry{AtomId(0), Frame({4, 3, 2, 1}), Kept(StereoAtomForm{})},
                    StereoAtomSpanEntry{AtomId(5), Frame({4, 3, 2, 1}), Kept(StereoAtomForm{})}};
  const auto leaf = [](std::uint32_t id, std::uint32_t a, std::uint32_t b) {
    return Constraint(
        Constraint::StereoAtom{StereoAtomId(id), StereoKind::Tetrahedral, Topic(a, b).constraints.entries().front()});
  };
  e.constraints = {ConstraintSpan::Removed{leaf(0, 0, 1)}, ConstraintSpan::Kept{leaf(1, 0, 2)}};
  const auto c = ir::canonicalize_reaction_span_stereo_frames(ReactionSpan::from_entries(e));
  ASSERT_TRUE(c);
  const auto entries = c->entries();
  EXPECT_EQ(entries.stereo_atoms[0].ligands, Frame({1, 2, 3, 4}));
  EXPECT_EQ(entries.stereo_atoms[1].ligands, Frame({1, 2, 3, 4}));
  // Positions 0 and 1 of the old frame (atoms 4, 3) are now 3 and 2.
  ASSERT_EQ(entries.constraints.size(), 2u);
  EXPECT_EQ(entries.constraints[0], (ConstraintSpan::Removed{leaf(0, 2, 3)}));
  // Stereo atom 1's frame moved as well (positions 0, 2 to 3, 1), its
  // constraint with it; the side is kept.
  EXPECT_EQ(entries.constraints[1], (ConstraintSpan::Kept{leaf(1, 1, 3)}));
}

TEST(SpanStereoFrames, KindlessFramesOfMoreThanSixLigandsAreSorted) {
  ReactionSpanEntries e;
  for (std::int64_t i = 0; i < 8; ++i) e.atoms.push_back(Kept(Charged(i)));
  StereoAtomForm f = Topic(1, 5);
  e.stereo_atoms = {StereoAtomSpanEntry{AtomId(0), Frame({7, 6, 5, 4, 3, 2, 1}), Changed(f, StereoAtomForm{})}};
  const auto c = ir::canonicalize_reaction_span_stereo_frames(ReactionSpan::from_entries(e));
  ASSERT_TRUE(c);
  const auto entries = c->entries();
  EXPECT_EQ(entries.stereo_atoms[0].ligands, Frame({1, 2, 3, 4, 5, 6, 7}));
  // Reversed: positions 1 and 5 trade places, so the pair reads (1, 5) again.
  EXPECT_EQ(*entries.stereo_atoms[0].attributes.left(), Topic(1, 5));
  // And the whole search runs on such a span at every level.
  for (auto level : kLevels) EXPECT_TRUE(ir::canonicalize_by(ReactionSpan::from_entries(e), level, false));
}

TEST(SpanStereoFrames, AConfigurationWithoutNormalFormIsAContradiction) {
  ReactionSpanEntries e = Tetrahedral({1, 2, 3, 4}, 0);
  e.stereo_atoms[0].attributes =
      Kept(Configured(StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit_set({}))));
  const ReactionSpan s = ReactionSpan::from_entries(e);
  EXPECT_FALSE(ir::canonicalize_reaction_span_stereo_frames(s));
  // Keyed without normalisation below Full: a contradiction, never a stop.
  for (auto level : {CanonicalizeLevel::Structure, CanonicalizeLevel::Full}) {
    const auto k = ir::canonical_reaction_span_key(s, level);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().kind(), ir::ReactionSpanCanonicalizeError::Kind::Contradiction);
    EXPECT_EQ(k.error().message(), "reached a contradiction");
  }
  EXPECT_TRUE(ir::canonical_reaction_span_key(s, CanonicalizeLevel::Constitution));
  // Two such spans are canonically equal; one against a sound span is not.
  ReactionSpanEntries other = e;
  other.atoms[1] = Kept(Atom(Element::S));
  EXPECT_TRUE(ir::canonical_eq_by(s, ReactionSpan::from_entries(other), CanonicalizeLevel::Structure, false));
  EXPECT_FALSE(ir::canonical_eq_by(s, ReactionSpan::from_entries(Tetrahedral({1, 2, 3, 4}, 0)),
                                   CanonicalizeLevel::Structure, false));
}

// --- the search ----------------------------------------------------------

TEST(SpanCanonicalize, AddedAtomsComeAboveEveryLeftAtom) {
  ReactionSpanEntries e;
  e.atoms = {Added(Atom(Element::N)), Kept(Carbon()), Removed(Atom(Element::O)), Added(Carbon()), Kept(Carbon())};
  e.bonds = {SpanBond(0, 1, Added(SingleBond())), SpanBond(1, 4, Kept(SingleBond())),
             SpanBond(2, 4, Removed(SingleBond())), SpanBond(3, 4, Added(SingleBond()))};
  const ReactionSpan s = ReactionSpan::from_entries(e);
  for (auto level : kLevels) {
    const auto c = ir::canonicalize_checked_reaction_span_with_correspondence_by(s, level);
    ASSERT_TRUE(c);
    const auto& [canonical, corr] = *c;
    for (std::uint32_t a = 0; a < 5; ++a) {
      const bool added = s.atoms()[a].left() == nullptr;
      const auto image = corr.atoms.right_of(AtomId(a))->index();
      EXPECT_EQ(added, image >= 3) << a;
      EXPECT_EQ(canonical.atoms()[image], *ir::normalize_entity_span(s.atoms()[a]));
    }
    EXPECT_EQ(canonical.lhs().atom_count(), 3u);
  }
}

TEST(SpanCanonicalize, InvariantUnderRenumbering) {
  std::mt19937 rng(31);
  for (int round = 0; round < 40; ++round) {
    auto entries = random_span_entries(rng, 3 + round % 9);
    // Some stereo atoms with kinded configurations.
    if (entries.atoms.size() >= 5 && round % 2 == 0) {
      entries.atoms[0] = Kept(Carbon());
      for (std::uint32_t i = 1; i <= 4; ++i) entries.atoms[i] = Kept(Charged(i % 2));
      entries.stereo_atoms.clear();
      entries.stereo_atoms.push_back(
          StereoAtomSpanEntry{AtomId(0), Frame({4, 2, 3, 1}), Changed(Tetra(round % 4 == 0), StereoAtomForm{})});
      std::erase_if(entries.constraints,
                    [](const ConstraintSpan& c) { return c.constraint().get_if<Constraint::StereoAtom>() != nullptr; });
    }
    auto built = ReactionSpan::try_from_entries(entries);
    if (!built) continue;
    const ReactionSpan s = std::move(*built);
    const auto moved = s.try_remap(Permuting(RandomPerms(rng, s)));
    ASSERT_TRUE(moved);
    // At Full the canonical spans are equal, and canonicalising again
    // changes nothing.
    const auto a = ir::canonicalize(s, false);
    const auto b = ir::canonicalize(*moved, false);
    ASSERT_TRUE(a && b) << round;
    EXPECT_EQ(*a, *b) << round << "\n" << vesk::debug(*a) << "\n" << vesk::debug(*b);
    EXPECT_EQ(*ir::canonicalize(*a, false), *a) << round;
    // At every level the keys are equal.
    for (auto level : kLevels) {
      EXPECT_EQ(*ir::canonical_reaction_span_key(s, level), *ir::canonical_reaction_span_key(*moved, level))
          << round << " " << static_cast<int>(level);
      EXPECT_TRUE(ir::canonical_eq_by(s, *moved, level, false));
    }
  }
}

TEST(SpanCanonicalize, OrbitPruningKeepsTheWinningKey) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; ++round) {
    auto entries = random_span_entries(rng, 4 + round % 6);
    // Symmetric stereo: a kinded centre over two equal ligands.
    if (entries.atoms.size() >= 5 && round % 3 == 0) {
      for (std::uint32_t i = 0; i < 5; ++i) entries.atoms[i] = Kept(Carbon());
      entries.stereo_atoms.clear();
      entries.stereo_atoms.push_back(
          StereoAtomSpanEntry{AtomId(0), Frame({1, 2, 3, 4}), Changed(Tetra(round % 2), StereoAtomForm{})});
      std::erase_if(entries.constraints,
                    [](const ConstraintSpan& c) { return c.constraint().get_if<Constraint::StereoAtom>() != nullptr; });
    }
    auto built = ReactionSpan::try_from_entries(entries);
    if (!built) continue;
    const auto normal = ir::normalize_reaction_span(*built);
    ASSERT_TRUE(normal);
    for (auto level : kLevels) {
      const auto pruned = ir::reaction_span_canonical_candidate(*normal, level);
      const auto full = ir::reaction_span_canonical_candidate(*normal, level, false);
      ASSERT_TRUE(pruned && full);
      EXPECT_EQ(pruned->key, full->key) << round << " " << static_cast<int>(level);
    }
  }
}

TEST(SpanCanonicalize, CorrespondenceLeadsFromTheSpanToItsCanonicalForm) {
  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    auto built = ReactionSpan::try_from_entries(random_span_entries(rng, 8));
    if (!built) continue;
    const auto c = ir::canonicalize_with_correspondence(*built, false);
    ASSERT_TRUE(c);
    // Renumbering the normalised span by the correspondence, putting its
    // frames into canonical order and normalising gives the canonical span.
    const auto renumbered = ir::normalize_reaction_span(*built)->try_remap(c->second);
    ASSERT_TRUE(renumbered);
    EXPECT_EQ(*ir::normalize_reaction_span(*ir::canonicalize_reaction_span_stereo_frames(*renumbered)), c->first);
    // The left entities hold the lowest ids.
    const auto lhs_atoms = c->first.lhs().atom_count();
    for (std::size_t a = 0; a < c->first.atoms().size(); ++a)
      EXPECT_EQ(c->first.atoms()[a].left() != nullptr, a < lhs_atoms);
  }
}

TEST(SpanCanonicalize, LevelsDecideWhatIsCompared) {
  ReactionSpanEntries e = Tetrahedral({1, 2, 3, 4}, 0);
  const ReactionSpan a = ReactionSpan::from_entries(e);
  e.stereo_atoms[0].attributes = Kept(Tetra(1));
  const ReactionSpan b = ReactionSpan::from_entries(e);
  e.stereo_atoms.clear();
  e.atoms[2] = Kept(With(Atom(Element::O), [](AtomForm& f) { f.constraints.set(Valence(Lit(2))); }));
  const ReactionSpan c = ReactionSpan::from_entries(e);
  e.atoms[2] = Kept(Atom(Element::O));
  const ReactionSpan d = ReactionSpan::from_entries(e);
  EXPECT_TRUE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Constitution, false));
  EXPECT_FALSE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Structure, false));
  EXPECT_TRUE(ir::canonical_eq_by(c, d, CanonicalizeLevel::Structure, false));
  EXPECT_FALSE(ir::canonical_eq_by(c, d, CanonicalizeLevel::Full, false));
  EXPECT_EQ(ir::canonical_eq_by(c, d, CanonicalizeLevel::Full, false), ir::canonical_eq(c, d, false));
  EXPECT_TRUE(ir::canonical_eq(c, c, false));
}

TEST(SpanCanonicalize, ProjectionKeepsTheDeltasALevelLooksAt) {
  using ir::Delta;
  using ir::Deltas;
  Deltas all;
  all.push(ir::AtomDelta{ir::AtomDelta::Add{AtomId(0), {}, Carbon()}});
  all.push(ir::AtomDelta{ir::AtomDelta::ModifyConstraint{AtomId(0), std::nullopt, Valence(Lit(4))}});
  all.push(ir::ConstraintDelta{ir::ConstraintDelta::Add{AtomLeaf(0)}});
  all.push(ir::AtomDelta{ir::AtomDelta::Remove{AtomId(1), {}, Carbon()}});
  for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure}) {
    const Deltas p = ir::project_reaction(all, level);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p.entries()[0], all.entries()[0]);
    EXPECT_EQ(p.entries()[1], all.entries()[3]);
  }
  EXPECT_EQ(ir::project_reaction(all, CanonicalizeLevel::Full), all);
}

// A span of `count` kept unbonded atoms of open element, cycling through
// four constraint sets: none, a degree, a total valence, both.
ReactionSpan KeptConstrainedAtoms(std::size_t count) {
  ReactionSpanEntries e;
  for (std::size_t i = 0; i < count; ++i) {
    AtomForm a;
    if (i % 4 == 1 || i % 4 == 3) a.constraints.set(ir::AtomConstraintFamily::Degree{Lit(1)});
    if (i % 4 == 2 || i % 4 == 3) a.constraints.set(ir::AtomConstraintFamily::TotalValence{Lit(1)});
    e.atoms.push_back(Kept(std::move(a)));
  }
  return ReactionSpan::from_entries(e);
}

// Unbonded alike atoms told apart by their constraints on either side and by
// the constraint spans naming them: kept with a degree, changed to lose it,
// added, removed, named by a kept or an added constraint; a few bonded to
// carry stereo atoms over alike ligands.
ReactionSpan SidedConstrainedAtoms(std::uint32_t count) {
  ReactionSpanEntries e;
  AtomForm degree;
  degree.constraints.set(ir::AtomConstraintFamily::Degree{Lit(1)});
  for (std::uint32_t i = 0; i < count; ++i) {
    switch (i % 5) {
      case 0: e.atoms.push_back(Kept(AtomForm())); break;
      case 1: e.atoms.push_back(Kept(degree)); break;
      case 2: e.atoms.push_back(Changed(degree, AtomForm())); break;
      case 3: e.atoms.push_back(Added(degree)); break;
      default: e.atoms.push_back(Removed(AtomForm())); break;
    }
    const ir::Constraint valence{ir::Constraint::Atom{vesk::AtomId(i), ir::AtomConstraintForm::TotalValence{Lit(1)}}};
    if (i % 5 == 0 && i % 3 == 0) e.constraints.push_back(ir::ConstraintSpan::Kept{valence});
    if (i % 5 == 0 && i % 3 == 1) e.constraints.push_back(ir::ConstraintSpan::Added{valence});
  }
  return ReactionSpan::from_entries(e);
}

// At every level the span has one key under renumbering, the key of the
// search that visits every leaf, and at Full one form, its own again: the
// verification of the symmetries by level (nothing below Structure, stereo
// frames at Structure) and the constraint colours at Full give the key the
// whole search gives.
TEST(SpanCanonicalize, ConstraintsApartFromTheStart) {
  std::mt19937 rng(37);
  for (const std::uint32_t count : {9u, 14u}) {
    const ReactionSpan s = SidedConstrainedAtoms(count);
    const auto form = ir::canonicalize(s, false);
    ASSERT_TRUE(form);
    EXPECT_EQ(ir::canonicalize(*form, false), form);
    for (auto level : kLevels) {
      const auto key = ir::canonical_reaction_span_key(s, level);
      ASSERT_TRUE(key) << static_cast<int>(level);
      // Every leaf of the smaller one: four kept atoms alike below Full, 4!
      // orders of them, two of each other state, no more than 96 leaves.
      if (count < 10) {
        const auto every_leaf = ir::reaction_span_canonical_candidate(s, level, false);
        ASSERT_TRUE(every_leaf) << static_cast<int>(level);
        EXPECT_EQ(every_leaf->key, *key) << static_cast<int>(level);
      }
      for (int k = 0; k < 2; ++k) {
        const auto moved = s.try_remap(Permuting(RandomPerms(rng, s)));
        ASSERT_TRUE(moved);
        EXPECT_EQ(ir::canonical_reaction_span_key(*moved, level), key) << static_cast<int>(level);
        if (level == CanonicalizeLevel::Full) {
          EXPECT_EQ(ir::canonicalize(*moved, false), form);
        }
      }
    }
  }
}

// `count` kept unbonded atoms of open element, every two of them named by one
// arm of a kept constraint Or([And([Atom(a, Degree 1), Atom(b, Degree 1)]), …]).
ReactionSpan KeptPairedAtoms(std::uint32_t count) {
  ReactionSpanEntries e;
  e.atoms.assign(count, Kept(AtomForm()));
  std::vector<ir::Constraint> arms;
  const auto degree = [](std::uint32_t a) {
    return ir::Constraint(ir::Constraint::Atom{vesk::AtomId(a), ir::AtomConstraintForm::Degree{Lit(1)}});
  };
  for (std::uint32_t a = 0; a + 1 < count; a += 2) arms.push_back(ir::Constraint::and_({degree(a), degree(a + 1)}));
  e.constraints.push_back(ir::ConstraintSpan::Kept{ir::Constraint::or_(std::move(arms))});
  return ReactionSpan::from_entries(e);
}

// Alike atoms told apart only by their constraints are apart from the start
// of the Full search: the span of 29 such atoms in four classes has one form,
// whatever the numbering. Where a constraint ties them in pairs, which no
// colour tells apart, the search is left with factorially many leaves: a few
// of them give their key, more end at the search budget (here held to four
// million steps) with SearchBudget,
// for the key and the canonical form alike.
TEST(SpanCanonicalize, ExponentialSearchEndsAtItsBudget) {
  const ReactionSpan classes = KeptConstrainedAtoms(29);
  const auto form = ir::canonicalize(classes, false);
  ASSERT_TRUE(form.has_value());
  std::mt19937 rng(29);
  for (int k = 0; k < 3; ++k) {
    const auto shuffled = classes.try_remap(Permuting(RandomPerms(rng, classes)));
    ASSERT_TRUE(shuffled);
    EXPECT_EQ(ir::canonicalize(*shuffled, false), form);
  }
  const ReactionSpan few = KeptPairedAtoms(4);
  EXPECT_TRUE(ir::canonical_reaction_span_key(few, CanonicalizeLevel::Full).has_value());
  EXPECT_TRUE(ir::canonicalize(few, false).has_value());
  const ReactionSpan many = KeptPairedAtoms(10);
  const ir::ScopedSearchWorkLimit limit(4'000'000);
  const auto key = ir::canonical_reaction_span_key(many, CanonicalizeLevel::Full);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind(), ir::ReactionSpanCanonicalizeError::Kind::SearchBudget);
  EXPECT_EQ(key.error().message(), "canonical search exceeded its budget of 4000000 steps");
  const auto canonical = ir::canonicalize(many, false);
  ASSERT_FALSE(canonical.has_value());
  EXPECT_EQ(canonical.error(), key.error());
}

}  // namespace
}  // namespace span_test
