#pragma once
// Applying a reaction to a host molecule.
//
// Two phases. The reaction-wide phase runs once, when application starts
// (`application_deltas`): the stereo configurations the reaction mentions are
// checked against their kinds' coset spaces, the deltas are normalised, the
// lhs must be a valid molecule, the deltas must read against it (integrity)
// and satisfy the dangling condition; then every match of the lhs in the host
// is found at once. A failure there is an ApplyPreconditionError and no
// iterator is made.
//
// The per-match phase is lazy: each `next` of ReactionApplicationIter
// rewrites the host at the next match (apply_at_canonical, rewrite.hpp), in
// the order the substructure search found the matches, and yields the
// derivation. A match whose rewrite would leave a dangling edge or break a
// structural uniqueness rule is skipped without a trace; any other failure is
// yielded once and ends the iteration (every later `next` answers none, even
// with matches left). ReactionProductsIter yields, per match, the product
// split into its connected components.
//
// The iterators own their copies of the reaction and the host: changes the
// caller makes to either afterwards do not reach them. Matching is eager (one
// MoleculeCorrespondence per match is held, at most substructure_match_limit
// of the lhs: a reaction with more matches is refused with MatchLimit, and one
// whose matches take more than the search's budget with SearchBudget);
// nothing is built for a match until `next` reaches it.
//
// apply_at rewrites at one caller-given match after checking that it is a
// consistent lhs-to-host correspondence (InconsistentCorrespondence naming
// the first offending entity otherwise); it skips the reaction-wide checks,
// which its caller answers for.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vesk/ir/constraints/error.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/substructure.hpp"
#include "vesk/ir/reaction/reaction.hpp"
#include "vesk/ir/reaction/rewrite.hpp"
#include "vesk/ir/stereo/configuration.hpp"
#include "vesk/ir/stereo/coset.hpp"

namespace vesk::ir {

// Whether a term names only cosets of the kind's space: literals and set
// members below the coset count (sets not empty), a restricted variable's
// admitted set likewise, and every permutation applied of the space's degree
// and in its group. Swap and Mirror wrappers are looked through.
bool term_is_valid(StereoKind kind, const StereoTerm& term);
// Undetermined, or a kinded configuration whose coset is undetermined or
// names only cosets of the kind's space.
bool configuration_is_valid(const StereoConfigurationForm& configuration);
// The lhs stereo atoms' and stereo bonds' configurations are valid, and so is
// every configuration a stereo delta carries; a removed or changed
// configuration of an lhs stereo entity has that entity's kind.
bool stereo_delta_domains_are_valid(const Reaction& reaction);

// The reaction-wide checks, in this order: stereo domains, normalisation
// (InconsistentDeltas for both), the lhs's integrity (InconsistentDeltas),
// the deltas' integrity against the lhs (UnavailableEntity,
// IncidenceMismatch), the dangling condition, then the product side
// (InvalidReaction for both; the product side's fault names the delta, as
// product_fault does: a participant named twice, an electron-count vector of
// another length than the members, parallel entities, ...). Gives the
// normalised deltas. Every entry point that applies a reaction as a whole
// (apply, react, composition) runs it.
std::expected<Deltas, ApplyPreconditionError> application_deltas(const Reaction& reaction);

class ReactionApplicationIter {
 public:
  using Item = std::expected<ReactionDerivation, ApplyError>;

  // The reaction-wide checks, then every match of the lhs in the host. A
  // pattern with molecule-scope constraints is refused (PatternConstraints);
  // more than `match_limit` matches (by default substructure_match_limit of
  // the lhs) end the search with MatchLimit, more than `search_budget` steps
  // of search (by default substructure_search_budget of the lhs and host atom
  // counts) with SearchBudget.
  static std::expected<ReactionApplicationIter, ApplyPreconditionError> new_(
      Reaction reaction, Molecule host, const SubstructureSearchConfig& config,
      std::optional<std::uint64_t> match_limit = std::nullopt,
      std::optional<std::uint64_t> search_budget = std::nullopt);

  // The next derivation or error; none when the matches are used up or an
  // error has been yielded.
  std::optional<Item> next();

  const Reaction& reaction() const { return reaction_; }
  const Molecule& host() const { return host_; }
  const Deltas& normalized_deltas() const { return normalized_deltas_; }
  // Every match found, lhs to host, in search order.
  std::span<const MoleculeCorrespondence> matches() const { return matches_; }
  // How many matches `next` has not reached yet (0 once failed).
  std::size_t remaining() const { return done_ ? 0 : matches_.size() - cursor_; }

 private:
  ReactionApplicationIter(Reaction reaction, Molecule host, Deltas normalized,
                          std::vector<MoleculeCorrespondence> matches)
      : reaction_(std::move(reaction)),
        host_(std::move(host)),
        normalized_deltas_(std::move(normalized)),
        matches_(std::move(matches)) {}

  Reaction reaction_;
  Molecule host_;
  Deltas normalized_deltas_;
  std::vector<MoleculeCorrespondence> matches_;
  std::size_t cursor_ = 0;
  bool done_ = false;
};

// Per match, the product's connected components (in the order the split
// gives them), or the error the inner iterator yields.
class ReactionProductsIter {
 public:
  using Item = std::expected<std::vector<Molecule>, ApplyError>;

  explicit ReactionProductsIter(ReactionApplicationIter inner) : inner_(std::move(inner)) {}

  std::optional<Item> next();
  const ReactionApplicationIter& inner() const { return inner_; }

 private:
  ReactionApplicationIter inner_;
};

// Copies the reaction and the host and starts the application.
std::expected<ReactionApplicationIter, ApplyPreconditionError> apply(const Reaction& reaction, const Molecule& host,
                                                                     const SubstructureSearchConfig& config = {});

// Rewrites at one caller-given match after checking it.
std::expected<ReactionDerivation, ApplyError> apply_at(const Reaction& reaction, const Molecule& host,
                                                       const MoleculeCorrespondence& match);

}  // namespace vesk::ir
