// Canonical reactions from the USPTO sample: every reaction read from its
// reaction SMILES (agents dropped) and renumbered at random on both sides is
// canonically equal to the reaction as read at every level and has the same
// canonical form at Full, reactions with written stereo included, and those
// with a flag over neighbours that the reaction trades among them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/span_canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/span/from_sides.hpp"
#include "vesk/ir/span/reaction_span.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"
#include "vesk/smiles/reaction.hpp"
#include "vesk_test/shared_data.hpp"

namespace {

namespace ir = vesk::ir;
using ir::CanonicalizeLevel;
using vesk::AtomId;

std::vector<std::uint32_t> Shuffled(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0u);
  std::ranges::shuffle(p, rng);
  return p;
}

// The molecule with its atoms renumbered by `perm` (atom i becomes perm[i]),
// every other family keeping its ids.
ir::Molecule Renumbered(const ir::Molecule& m, const std::vector<std::uint32_t>& perm) {
  std::array<std::vector<std::uint32_t>, 8> images;
  images[0] = perm;
  const auto counts = ir::family_counts(m);
  for (std::size_t f = 1; f < 8; ++f) {
    images[f].resize(counts[f]);
    std::iota(images[f].begin(), images[f].end(), 0u);
  }
  return *ir::try_remap(m, ir::molecule_correspondence(images));
}

// Whether the span holds an atom present on both sides whose tetrahedral
// flag names a configuration while the atom's neighbours differ between the
// sides. Such a flag reads its coset in another frame on each side; whether
// the two read alike (one kept form) or not (a changed atom) depends on the
// numbering, and the canonical form must not.
bool FlagOverChangingNeighbours(const ir::ReactionSpan& s) {
  for (std::uint32_t a = 0; a < s.atoms().size(); ++a) {
    const auto& span = s.atoms()[a];
    if (span.kind() != ir::AtomSpan::Kind::Kept && span.kind() != ir::AtomSpan::Kind::Changed) continue;
    const auto* flag = span.left()->constraints.tetrahedral_stereo();
    if (!flag || !flag->coset()) continue;
    for (const auto& nb : s.graph().neighbors(vesk::NodeId(a))) {
      const auto& b = s.bonds()[nb.edge.index()];
      if ((b.left() == nullptr) != (b.right() == nullptr)) return true;
    }
  }
  return false;
}

struct Sides {
  ir::Molecule lhs;
  ir::Molecule rhs;
  std::vector<std::pair<AtomId, AtomId>> map;  // reactant atom, product atom
};

std::optional<ir::Reaction> Build(const Sides& s) {
  auto atoms = vesk::graph::Correspondence<AtomId>::new_(s.map, s.lhs.atom_count(), s.rhs.atom_count());
  if (!atoms) return std::nullopt;
  return ir::from_sides(s.lhs, s.rhs, std::move(*atoms));
}

TEST(UsptoCanonical, RenumberedReactionsShareTheirCanonicalForm) {
  VESK_OPEN_SHARED_DATA(in, "molecules/uspto1000.rsmi");
  std::mt19937 rng(1000);
  std::string line;
  std::size_t checked = 0;
  std::size_t flagged = 0;
  std::size_t over_changes = 0;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    const std::string id = line.substr(0, tab);
    auto r = vesk::smiles::ReactionSmiles::parse_bytes_with(std::string_view(line).substr(tab + 1),
                                                            {vesk::smiles::CHEMAXON});
    ASSERT_TRUE(r) << id;
    // The agents are dropped: a reaction has no place for them.
    auto lhs = vesk::smiles::try_into_ir(r->reactants);
    auto rhs = vesk::smiles::try_into_ir(r->products);
    if (!lhs || !rhs) continue;
    Sides s{std::move(*lhs), std::move(*rhs), {}};
    for (const auto& [cls, sides] : r->atom_mapping)
      if (sides.first.size() == 1 && sides.second.size() == 1)
        s.map.emplace_back(AtomId(sides.first[0]), AtomId(sides.second[0]));
    const auto reaction = Build(s);
    if (!reaction) continue;
    const auto canonical = ir::canonicalize(*reaction, false);
    ASSERT_TRUE(canonical) << id << ": " << canonical.error().message();

    const auto left = Shuffled(rng, s.lhs.atom_count());
    const auto right = Shuffled(rng, s.rhs.atom_count());
    Sides moved{Renumbered(s.lhs, left), Renumbered(s.rhs, right), {}};
    for (auto [a, b] : s.map) moved.map.emplace_back(AtomId(left[a.index()]), AtomId(right[b.index()]));
    const auto other = Build(moved);
    ASSERT_TRUE(other) << id;
    const auto again = ir::canonicalize(*other, false);
    ASSERT_TRUE(again) << id;
    // Written stereo becomes atom and bond flags whose cosets name the
    // neighbours in atom-id order: renumbering either side must restate them.
    if (FlagOverChangingNeighbours(*ir::to_reaction_span(*reaction))) ++over_changes;
    EXPECT_EQ(*canonical, *again) << id;
    EXPECT_TRUE(ir::canonical_eq(*reaction, *other, false)) << id;
    if (line.find_first_of("@/\\", tab) != std::string::npos) ++flagged;
    EXPECT_EQ(canonical->lhs.atom_count(), s.lhs.atom_count()) << id;
    for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure})
      EXPECT_TRUE(ir::canonical_eq_by(*reaction, *other, level, false)) << id << " " << static_cast<int>(level);
    ++checked;
  }
  EXPECT_GT(checked, 900u);
  // Reactions with written stereo take part, some with a flag over
  // neighbours that the reaction trades.
  EXPECT_GT(flagged, 50u);
  EXPECT_GT(over_changes, 0u);
}

// A substitution at a stereocentre: the chloride leaves and the iodide comes
// in, the centre's flag on either side naming its neighbours in id order.
// Under one numbering the two flags read alike (the atom kept), under another
// not (the atom changed); every numbering gives one canonical form at Full.
TEST(UsptoCanonical, FlagOverATradedNeighbourGivesOneCanonicalForm) {
  const std::string text = "[Cl:1][C@H:2]([F:3])[Br:4].[I-:5]>>[I:5][C@@H:2]([F:3])[Br:4].[Cl-:1]";
  auto r = vesk::smiles::ReactionSmiles::parse_bytes_with(text, {vesk::smiles::CHEMAXON});
  ASSERT_TRUE(r);
  auto lhs = vesk::smiles::try_into_ir(r->reactants);
  auto rhs = vesk::smiles::try_into_ir(r->products);
  ASSERT_TRUE(lhs && rhs);
  Sides s{std::move(*lhs), std::move(*rhs), {}};
  for (const auto& [cls, sides] : r->atom_mapping)
    if (sides.first.size() == 1 && sides.second.size() == 1)
      s.map.emplace_back(AtomId(sides.first[0]), AtomId(sides.second[0]));
  const auto reaction = Build(s);
  ASSERT_TRUE(reaction);
  const auto canonical = ir::canonicalize(*reaction, false);
  ASSERT_TRUE(canonical) << canonical.error().message();
  std::mt19937 rng(72);
  std::set<bool> kept_seen;
  for (int k = 0; k < 40; ++k) {
    const auto left = Shuffled(rng, s.lhs.atom_count());
    const auto right = Shuffled(rng, s.rhs.atom_count());
    Sides moved{Renumbered(s.lhs, left), Renumbered(s.rhs, right), {}};
    for (auto [a, b] : s.map) moved.map.emplace_back(AtomId(left[a.index()]), AtomId(right[b.index()]));
    const auto other = Build(moved);
    ASSERT_TRUE(other);
    const auto span = ir::to_reaction_span(*other);
    ASSERT_TRUE(span);
    const AtomId centre(left[1]);
    kept_seen.insert(span->atoms()[centre.index()].kind() == ir::AtomSpan::Kind::Kept);
    EXPECT_EQ(ir::canonicalize(*other, false), canonical) << "renumbering " << k;
    EXPECT_TRUE(ir::canonical_eq(*reaction, *other, false)) << "renumbering " << k;
  }
  // Both readings of the centre occur among the numberings.
  EXPECT_EQ(kept_seen.size(), 2u);
}

}  // namespace

namespace {

ir::Molecule Lifted(const std::string& smiles) {
  auto t = vesk::smiles::Smiles::parse_bytes_with(smiles, {});
  EXPECT_TRUE(t.has_value()) << smiles;
  auto m = vesk::smiles::try_into_ir(*t);
  EXPECT_TRUE(m.has_value()) << smiles;
  return *m;
}

// A cis/trans mark on a double bond that leaves an aromatic ring atom, written
// from either end: each reading has one key at every level, whatever the
// numbering of its atoms. (The two readings are not one molecule as read: a
// '/' between two aromatic ring atoms makes that ring bond a plain single
// bond, and the two writings put it on different ring bonds.)
TEST(MoleculeCanonical, CisTransAtAnAromaticEnd) {
  std::mt19937 rng(2);
  for (const char* smiles : {"C/N=c1/cccc[nH]1", "c1ccc[nH]/c1=N\\C", "C/N=c1\\cccc[nH]1"}) {
    const ir::Molecule a = Lifted(smiles);
    for (auto level : {CanonicalizeLevel::Topology, CanonicalizeLevel::Structure, CanonicalizeLevel::Full}) {
      const auto key = ir::canonical_key_by(a, level, false);
      ASSERT_TRUE(key.has_value());
      for (int k = 0; k < 12; ++k)
        EXPECT_EQ(ir::canonical_key_by(Renumbered(a, Shuffled(rng, a.atom_count())), level, false), key)
            << smiles << " renumbering " << k << " at level " << static_cast<int>(level);
    }
  }
}

}  // namespace
