// Reaction fingerprints.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/chemistry/fingerprint/fingerprint_reaction.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/ingest/reaction_ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"

namespace {

namespace ir = vesk::ir;
namespace chem = vesk::chemistry;
using chem::CountedFeatureSet;
using chem::Featurizer;
using chem::FingerprintError;
using chem::ReactionCombinedFingerprint;
using chem::ReactionFingerprintMode;
using chem::ReactionSide;
using chem::RefinementRounds;
using chem::SignedFeatureSet;
using chem::TaggedFeatureSet;
using chem::TaggedId;

// A failed ingest marks the test as failed without stopping it. The empty molecule returned then
// keeps the caller from dereferencing a result that holds no value.
ir::Molecule Smiles(std::string_view text) {
  auto m = chem::ingest_smiles_with(text, {}, chem::smiles_chemistry_model(), chem::ResolveConfig::default_());
  EXPECT_TRUE(m.has_value()) << text;
  return m ? std::move(*m) : ir::Molecule{};
}

ir::Reaction Reaction(std::string_view text) {
  auto r = chem::ingest_reaction_smiles_with(text, {}, chem::smiles_chemistry_model(), chem::ResolveConfig::default_());
  EXPECT_TRUE(r.has_value()) << text;
  return r ? std::move(*r) : ir::Reaction{};
}

// The tests that loop over this array state properties that must hold whichever featurizer
// produced the ids.
const std::array<Featurizer, 3> kFeaturizers{Featurizer::morgan(2), Featurizer::ecfp(2),
                                             Featurizer::wl(RefinementRounds::fixed(2))};

// std::get throws if the result holds the other alternative, so this also checks that the mode
// selects the matching kind of feature set. The empty set returned on failure would satisfy a
// caller that expects no difference, but the EXPECT_TRUE has already failed the test by then.
SignedFeatureSet Difference(const ir::Reaction& r, const Featurizer& f) {
  const auto fp = chem::featurize_reaction(r, f, ReactionFingerprintMode::Difference);
  EXPECT_TRUE(fp.has_value());
  return fp ? std::get<ReactionCombinedFingerprint::Difference>(fp->value).features : SignedFeatureSet{};
}

TaggedFeatureSet Union(const ir::Reaction& r, const Featurizer& f) {
  const auto fp = chem::featurize_reaction(r, f, ReactionFingerprintMode::DisjointUnion);
  EXPECT_TRUE(fp.has_value());
  return fp ? std::get<ReactionCombinedFingerprint::DisjointUnion>(fp->value).features : TaggedFeatureSet{};
}

TEST(ReactionFingerprint, WithoutDeltasBothSidesAgree) {
  const ir::Reaction r = Reaction("[CH3:1][CH2:2][OH:3]>>[OH:3][CH2:2][CH3:1]");
  // The product is the same molecule written backwards, so the mapped atoms and bonds match.
  // Without this check, an empty difference below could not be put down to an unchanged reaction.
  ASSERT_TRUE(r.deltas.empty());
  for (const Featurizer& f : kFeaturizers) {
    EXPECT_TRUE(Difference(r, f).empty());
    const auto ids = f.featurize(r.lhs).value();
    std::vector<TaggedId> expected;
    // Each id is expected twice, once per side, because the tag is part of the feature.
    for (const ReactionSide side : {ReactionSide::Reactant, ReactionSide::Product})
      for (const std::uint64_t id : ids.items()) expected.emplace_back(side, id);
    EXPECT_EQ(Union(r, f), TaggedFeatureSet::from_features(expected));
  }
}

// The product side is the right-hand molecule of the union frame: the same
// features as the product written alone.
TEST(ReactionFingerprint, DifferenceIsProductMinusReactant) {
  // The C-O bond breaks and the C-C bond goes from order 1 to 2, so both sides have features that
  // the other lacks.
  const ir::Reaction r = Reaction("[CH3:1][CH2:2][OH:3]>>[CH2:1]=[CH2:2].[OH2:3]");
  const ir::Molecule product = Smiles("C=C.O");
  for (const Featurizer& f : kFeaturizers) {
    const SignedFeatureSet d = Difference(r, f);
    // The product comes first: a positive count means more occurrences in the product, a negative
    // one more in the reactant. Swapping the arguments would flip every sign.
    EXPECT_EQ(d,
              SignedFeatureSet::difference(f.featurize_counted(product).value(), f.featurize_counted(r.lhs).value()));
    EXPECT_FALSE(d.empty());
    bool up = false, down = false;
    for (const auto& [id, n] : d.entries()) (n > 0 ? up : down) = true;
    EXPECT_TRUE(up && down);
    const TaggedFeatureSet u = Union(r, f);
    const auto left = f.featurize(r.lhs).value(), right = f.featurize(product).value();
    // The sizes add up without merging, since an id found on both sides stays two entries under
    // different tags.
    EXPECT_EQ(u.size(), left.size() + right.size());
    // Items are ordered by side before id, so the first and last items show that both sides are
    // present.
    EXPECT_EQ(u.items().front().first, ReactionSide::Reactant);
    EXPECT_EQ(u.items().back().first, ReactionSide::Product);
  }
}

// A change at one end of a chain: the environments that do not see the
// changed bond (the hydroxyl end) cancel.
TEST(ReactionFingerprint, DistantEnvironmentsCancel) {
  const ir::Reaction r =
      Reaction("[OH:1][CH2:2][CH2:3][CH2:4][CH2:5][CH2:6][CH3:7]>>[OH:1][CH2:2][CH2:3][CH2:4][CH2:5][CH:6]=[CH2:7]");
  const SignedFeatureSet d = Difference(r, Featurizer::morgan(1));
  const CountedFeatureSet left = Featurizer::morgan(1).featurize_counted(r.lhs).value();
  std::size_t cancelled = 0;
  // An id missing from the difference has equal counts on both sides. The sum counts distinct ids,
  // not occurrences, so an id shared by several chain atoms adds 1.
  for (const auto& [id, n] : left.entries())
    cancelled += std::ranges::none_of(d.entries(), [&](const auto& e) { return e.first == id; }) ? 1 : 0;
  EXPECT_GE(cancelled, 3u);  // the OH atom, its environment, the environment of the CH2 beside it
  EXPECT_FALSE(d.empty());
}

TEST(ReactionFingerprint, InconsistentAndOpenReactions) {
  // The deltas name an atom the left-hand molecule lacks.
  ir::Reaction broken = Reaction("[CH3:1][OH:2]>>[CH4:1]");
  // Only the molecule is replaced; the deltas still describe the two-atom left side read by the
  // ingest.
  broken.lhs = Smiles("C");
  for (const auto mode : {ReactionFingerprintMode::Difference, ReactionFingerprintMode::DisjointUnion}) {
    const auto fp = chem::featurize_reaction(broken, Featurizer::morgan(2), mode);
    // This has to be an ASSERT, because error() may be read only when no value is held.
    ASSERT_FALSE(fp.has_value());
    EXPECT_EQ(fp.error(), FingerprintError{FingerprintError::InconsistentReaction{}});
    EXPECT_EQ(fp.error().message(), "reaction fingerprint input is inconsistent");
  }
  // An open field on the left: the frame builds, the featurizer refuses.
  ir::Reaction open = Reaction("[CH3:1][OH:2]>>[CH3:1][OH:2]");
  open.lhs.atom_mut(vesk::AtomId(0), [](ir::AtomViewMut& a) { a.form.charge = ir::NumForm(); });
  for (const auto mode : {ReactionFingerprintMode::Difference, ReactionFingerprintMode::DisjointUnion})
    EXPECT_EQ(chem::featurize_reaction(open, Featurizer::ecfp(1), mode).error(),
              FingerprintError{FingerprintError::NotDetermined{}});
}

}  // namespace
