/*
 * Turns a reaction into one fingerprint by featurizing its reactant and product molecules
 * separately and then joining the two results as the mode asks. The product is taken from the
 * reaction's span, so a reaction that yields no span fails before any featurizing.
 */
#include "vesk/chemistry/fingerprint/fingerprint_reaction.hpp"

#include <vector>

#include "vesk/ir/span/reaction_span.hpp"

namespace vesk::chemistry {

std::expected<ReactionCombinedFingerprint, FingerprintError> featurize_reaction(const ir::Reaction& reaction,
                                                                                const Featurizer& featurizer,
                                                                                ReactionFingerprintMode mode) {
  // Declared outside the block so that the product outlives the span, which is destroyed before
  // featurizing starts.
  ir::Molecule product;
  {
    auto span = ir::to_reaction_span(reaction);
    if (!span) return std::unexpected(FingerprintError{FingerprintError::InconsistentReaction{}});
    product = span->rhs();
  }
  const ir::Molecule& reactant = reaction.lhs;
  switch (mode) {
    case ReactionFingerprintMode::Difference: {
      auto left = featurizer.featurize_counted(reactant);
      if (!left) return std::unexpected(left.error());
      auto right = featurizer.featurize_counted(product);
      if (!right) return std::unexpected(right.error());
      // Argument order sets the direction of the difference: product counts first, reactant counts
      // second.
      return ReactionCombinedFingerprint{
          ReactionCombinedFingerprint::Difference{SignedFeatureSet::difference(*right, *left)}};
    }
    case ReactionFingerprintMode::DisjointUnion: {
      auto left = featurizer.featurize(reactant);
      if (!left) return std::unexpected(left.error());
      auto right = featurizer.featurize(product);
      if (!right) return std::unexpected(right.error());
      std::vector<TaggedId> tagged;
      tagged.reserve(left->size() + right->size());
      // The side tag keeps shared identifiers apart: 7 found on both sides enters as (Reactant, 7)
      // and (Product, 7).
      for (const std::uint64_t id : left->items()) tagged.emplace_back(ReactionSide::Reactant, id);
      for (const std::uint64_t id : right->items()) tagged.emplace_back(ReactionSide::Product, id);
      return ReactionCombinedFingerprint{
          ReactionCombinedFingerprint::DisjointUnion{TaggedFeatureSet::from_features(std::move(tagged))}};
    }
  }
  // Both cases return, so only a mode value outside the two enumerators gets here.
  return std::unexpected(FingerprintError{FingerprintError::InconsistentReaction{}});
}

}  // namespace vesk::chemistry
