// Canonical forms of reactions through their union frame: invariance under
// renumbering of the left-hand molecule, the lhs-anchored numbering, and
// canonical equality at every level.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "initial_classes.hpp"
#include "span/reaction_test_util.hpp"
#include "vesk/ir/canon/span_canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/span/from_sides.hpp"
#include "vesk/ir/span/reaction_span.hpp"

namespace rspan_test {
namespace {

namespace ir = vesk::ir;
using ir::CanonicalizeLevel;
using ir::StereoConfigurationForm;
using ir::StereoCoset;
using ir::StereoKind;

constexpr CanonicalizeLevel kLevels[] = {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution,
                                         CanonicalizeLevel::Structure, CanonicalizeLevel::Full};

AtomForm Element(vesk::chem::Element e) {
  return With(GroundCarbon(), [e](AtomForm& a) { a.element = El(e); });
}

StereoAtomForm Tetra(std::uint32_t coset) {
  StereoAtomForm f;
  f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(coset));
  return f;
}

std::vector<StereoLigand> Ligands(std::initializer_list<std::uint32_t> atoms) {
  std::vector<StereoLigand> out;
  for (auto a : atoms) out.push_back(StereoLigand{AtomId(a), StereoLigandKind::Atom});
  return out;
}

vesk::graph::Correspondence<AtomId> AtomMap(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                                            std::uint64_t left, std::uint64_t right) {
  std::vector<std::pair<AtomId, AtomId>> p;
  for (auto [l, r] : pairs) p.emplace_back(AtomId(l), AtomId(r));
  return *vesk::graph::Correspondence<AtomId>::new_(std::move(p), left, right);
}

// A substitution at a stereocentre: C0 bears N1, O2, F3, Cl4 (tetrahedral,
// `coset`), C5 hangs on O2. Cl leaves, Br6 comes in; the O-C5 bond turns
// double and an extra atom is added on the right.
struct Sides {
  Molecule lhs;
  Molecule rhs;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> map;
};

Sides Substitution(std::uint32_t coset) {
  MoleculeEntries l;
  l.atoms = {GroundCarbon(),
             Element(vesk::chem::Element::N),
             Element(vesk::chem::Element::O),
             Element(vesk::chem::Element::F),
             Element(vesk::chem::Element::Cl),
             GroundCarbon()};
  l.bonds = {Bond(0, 1), Bond(0, 2), Bond(0, 3), Bond(0, 4), Bond(2, 5)};
  l.stereo_atoms = {StereoAtomEntry{AtomId(0), Ligands({1, 2, 3, 4}), Tetra(coset)}};
  MoleculeEntries r;
  r.atoms = {GroundCarbon(),
             Element(vesk::chem::Element::N),
             Element(vesk::chem::Element::O),
             Element(vesk::chem::Element::F),
             GroundCarbon(),
             Element(vesk::chem::Element::Br),
             GroundCarbon()};
  r.bonds = {Bond(0, 1), Bond(0, 2), Bond(0, 3), Bond(0, 5), BondEntry{AtomId(2), AtomId(4), Order(2)}, Bond(4, 6)};
  return Sides{Molecule::from_entries(l), Molecule::from_entries(r), {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 4}}};
}

Reaction FromSides(const Sides& s) {
  return *ir::from_sides(s.lhs, s.rhs, AtomMap(s.map, s.lhs.atom_count(), s.rhs.atom_count()));
}

// The same sides with the lhs atoms renumbered by `perm` (atom i becomes
// perm[i]; other families keep their ids).
Sides RenumberLhs(const Sides& s, const std::vector<std::uint32_t>& perm) {
  std::array<std::vector<std::uint32_t>, 8> images;
  images[0] = perm;
  const std::size_t counts[] = {s.lhs.atom_count(),
                                s.lhs.bond_count(),
                                s.lhs.dative_bond_count(),
                                s.lhs.aromatic_system_count(),
                                s.lhs.multicenter_bond_count(),
                                s.lhs.noncovalent_bond_count(),
                                s.lhs.stereo_atom_count(),
                                s.lhs.stereo_bond_count()};
  for (std::size_t f = 1; f < 8; ++f) {
    images[f].resize(counts[f]);
    std::iota(images[f].begin(), images[f].end(), 0u);
  }
  Sides out = s;
  out.lhs = *ir::try_remap(s.lhs, ir::molecule_correspondence(images));
  for (auto& [l, r] : out.map) l = perm[l];
  return out;
}

std::vector<std::uint32_t> Shuffled(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0u);
  std::ranges::shuffle(p, rng);
  return p;
}

TEST(ReactionCanonicalize, LhsNumberingDoesNotMatter) {
  std::mt19937 rng(31);
  const Sides base = Substitution(0);
  const Reaction a = FromSides(base);
  const auto ca = ir::canonicalize(a, false);
  ASSERT_TRUE(ca);
  for (int round = 0; round < 12; ++round) {
    const Reaction b = FromSides(RenumberLhs(base, Shuffled(rng, base.lhs.atom_count())));
    const auto cb = ir::canonicalize(b, false);
    ASSERT_TRUE(cb);
    EXPECT_EQ(*ca, *cb) << vesk::debug(*ca) << "\n" << vesk::debug(*cb);
    for (auto level : kLevels) {
      EXPECT_TRUE(ir::canonical_eq_by(a, b, level, false)) << static_cast<int>(level);
      EXPECT_EQ(*ir::canonicalize_by(a, level, false), *ir::canonicalize_by(b, level, false))
          << static_cast<int>(level);
    }
  }
  // The other configuration is another reaction from Structure on.
  const Reaction inverted = FromSides(Substitution(1));
  EXPECT_TRUE(ir::canonical_eq_by(a, inverted, CanonicalizeLevel::Constitution, false));
  EXPECT_FALSE(ir::canonical_eq_by(a, inverted, CanonicalizeLevel::Structure, false));
  EXPECT_FALSE(ir::canonical_eq(a, inverted, false));
  EXPECT_EQ(ir::canonical_eq_by(a, inverted, CanonicalizeLevel::Full, false), ir::canonical_eq(a, inverted, false));
}

// Written stereo as the centre's tetrahedral flag (coset 0 on both sides)
// while the reaction trades one of its neighbours: below Full the flag is
// not compared, so renumbered reactions and the reaction without the flag
// are all canonically equal there, whatever the numbering makes of a flag
// read in another frame on each side.
TEST(ReactionCanonicalize, StereoFlagsOverChangingNeighboursBelowFull) {
  std::mt19937 rng(47);
  const Sides plain = Substitution(0);
  Sides base = plain;
  const auto flagged = [](const Molecule& m) {
    MoleculeEntries e = ir::molecule_entries(m);
    e.stereo_atoms.clear();
    e.atoms[0].constraints.set(
        ir::AtomConstraintFamily::TetrahedralStereo{ir::TetrahedralStereoForm::stereo(StereoCoset::lit(0))});
    return Molecule::from_entries(std::move(e));
  };
  base.lhs = flagged(plain.lhs);
  base.rhs = flagged(plain.rhs);
  Sides bare = plain;
  bare.lhs = Molecule::from_entries([&] {
    MoleculeEntries e = ir::molecule_entries(plain.lhs);
    e.stereo_atoms.clear();
    return e;
  }());
  bare.rhs = Molecule::from_entries([&] {
    MoleculeEntries e = ir::molecule_entries(plain.rhs);
    e.stereo_atoms.clear();
    return e;
  }());
  const Reaction a = FromSides(base);
  for (int round = 0; round < 12; ++round) {
    const Reaction b = FromSides(RenumberLhs(base, Shuffled(rng, base.lhs.atom_count())));
    for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure}) {
      EXPECT_TRUE(ir::canonical_eq_by(a, b, level, false)) << round << " " << static_cast<int>(level);
      EXPECT_TRUE(ir::canonical_eq_by(b, FromSides(bare), level, false)) << round << " " << static_cast<int>(level);
    }
  }
}

TEST(ReactionCanonicalize, LeftEntitiesTakeTheLowestIds) {
  const Reaction r = FromSides(Substitution(0));
  const auto c = ir::canonicalize_with_correspondence(r, false);
  ASSERT_TRUE(c);
  const auto& [canonical, corr] = *c;
  EXPECT_EQ(canonical.lhs.atom_count(), r.lhs.atom_count());
  const auto span = *ir::to_reaction_span(r);
  for (std::uint32_t a = 0; a < span.atoms().size(); ++a) {
    const auto image = corr.atoms.right_of(AtomId(a))->index();
    EXPECT_EQ(span.atoms()[a].left() == nullptr, image >= r.lhs.atom_count()) << a;
  }
  // A canonical reaction is its own canonical form.
  EXPECT_EQ(*ir::canonicalize(canonical, false), canonical);
  // Adding one atom: it is the last of the union frame.
  const Reaction add{AtomsOf({Carbon(0), Carbon(1)}), Deltas({AAdd(2, Carbon(2))})};
  const auto ca = ir::canonicalize(add, false);
  ASSERT_TRUE(ca);
  EXPECT_EQ(ca->lhs.atom_count(), 2u);
  EXPECT_EQ(ca->deltas, Deltas({AAdd(2, Carbon(2))}));
}

TEST(ReactionCanonicalize, FailuresAndEquality) {
  // An invalid reaction: a delta naming an atom that does not exist.
  const Reaction invalid{AtomsOf({Carbon(0)}), Deltas({ACharge(5, 0, 1)})};
  const auto e = ir::canonicalize(invalid, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), ir::ReactionCanonicalizeError::Kind::Integrity);
  EXPECT_TRUE(ir::canonical_eq(invalid, invalid, false));
  const Reaction valid{AtomsOf({Carbon(0)}), Deltas({ACharge(0, 0, 1)})};
  EXPECT_FALSE(ir::canonical_eq(invalid, valid, false));
  for (auto level : kLevels) EXPECT_FALSE(ir::canonical_eq_by(invalid, valid, level, false));

  // Valid reactions whose union frames cannot be built (a change whose old
  // value does not hold) are contradictions, and equal to one another.
  const Reaction c1{AtomsOf({Carbon(0)}), Deltas({ACharge(0, 5, 1)})};
  const Reaction c2{AtomsOf({Carbon(0), Carbon(1)}), Deltas({ACharge(1, 7, 2)})};
  const auto k = ir::canonicalize(c1, false);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().kind(), ir::ReactionCanonicalizeError::Kind::Contradiction);
  EXPECT_EQ(k.error().message(), "reached a contradiction");
  EXPECT_TRUE(ir::canonical_eq(c1, c2, false));
  EXPECT_FALSE(ir::canonical_eq(c1, valid, false));
}

TEST(ReactionCanonicalize, LevelsLookAtTheirDeltasOnly) {
  const Reaction plain{AtomsOf({Carbon(0), Carbon(0)}), Deltas({ACharge(0, 0, 1)})};
  Reaction constrained = plain;
  constrained.deltas.push(CAdd(AtomLeaf(1, 4)));
  for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure})
    EXPECT_TRUE(ir::canonical_eq_by(plain, constrained, level, false));
  EXPECT_FALSE(ir::canonical_eq_by(plain, constrained, CanonicalizeLevel::Full, false));

  // Reactions that differ only in the configuration a stereocentre is
  // given.
  MoleculeEntries l;
  l.atoms = {GroundCarbon(), Element(vesk::chem::Element::N), Element(vesk::chem::Element::O),
             Element(vesk::chem::Element::F), Element(vesk::chem::Element::Cl)};
  l.bonds = {Bond(0, 1), Bond(0, 2), Bond(0, 3), Bond(0, 4)};
  MoleculeEntries r0 = l, r1 = l;
  r0.stereo_atoms = {StereoAtomEntry{AtomId(0), Ligands({1, 2, 3, 4}), Tetra(0)}};
  r1.stereo_atoms = {StereoAtomEntry{AtomId(0), Ligands({1, 2, 3, 4}), Tetra(1)}};
  const auto identity = AtomMap({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 5, 5);
  const Reaction s0 = *ir::from_sides(Molecule::from_entries(l), Molecule::from_entries(r0), identity);
  const Reaction s1 = *ir::from_sides(Molecule::from_entries(l), Molecule::from_entries(r1), identity);
  EXPECT_TRUE(ir::canonical_eq_by(s0, s1, CanonicalizeLevel::Topology, false));
  EXPECT_TRUE(ir::canonical_eq_by(s0, s1, CanonicalizeLevel::Constitution, false));
  EXPECT_FALSE(ir::canonical_eq_by(s0, s1, CanonicalizeLevel::Structure, false));
}

TEST(ReactionCanonicalize, DroppedDeltasStrandNoKeptEntity) {
  // Each reaction removes a stereocentre's ligand (and so the stereo atom).
  // Below Structure the stereo deltas are not looked at; the stereo atom is
  // left out of the compared reaction as well, rather than kept with a
  // missing ligand (which has no union frame and would make any two such
  // reactions equal).
  const Reaction a = FromSides(Substitution(0));
  Sides other = Substitution(0);
  MoleculeEntries r;
  r.atoms = {GroundCarbon(),
             Element(vesk::chem::Element::N),
             Element(vesk::chem::Element::O),
             Element(vesk::chem::Element::F),
             GroundCarbon(),
             Element(vesk::chem::Element::I),
             GroundCarbon()};
  r.bonds = {Bond(0, 1), Bond(0, 2), Bond(0, 3), Bond(0, 5), BondEntry{AtomId(2), AtomId(4), Order(2)}, Bond(4, 6)};
  other.rhs = Molecule::from_entries(r);
  const Reaction b = FromSides(other);
  for (auto level : kLevels) {
    EXPECT_FALSE(ir::canonical_eq_by(a, b, level, false)) << static_cast<int>(level);
    EXPECT_TRUE(ir::canonical_eq_by(a, FromSides(RenumberLhs(Substitution(0), {5, 4, 3, 2, 1, 0})), level, false))
        << static_cast<int>(level);
  }
}

}  // namespace
}  // namespace rspan_test
