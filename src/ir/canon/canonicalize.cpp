/*
 * Turns a molecule into its canonical molecule, its comparison key or its winning candidate, and
 * compares two molecules by their keys. Integrity is checked before a search picks a winning
 * order, and the canonical molecule is then built by renumbering along that order. Below Full the
 * input is searched as given; at Full its normal form is searched instead, and stereo frames are
 * chosen once the numbering is known. Failures travel up as error values until the comparison
 * folds them into a bool.
 */
#include "vesk/ir/canon/canonicalize.hpp"

#include <optional>
#include <utility>

#include "canonical_molecule.hpp"
#include "components.hpp"
#include "molecule_search.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace {

// Serves the three levels below Full. It takes no normal form first: normalising happens while
// `canonical_molecule` builds the result, so contradictions are not looked for ahead of the search
// here.
Canonicalized<Molecule> canonicalize_at(const Molecule& m, CanonicalizeLevel level, bool para_stereo) {
  if (auto e = check_integrity(m)) return std::unexpected(detail::integrity(std::move(*e)));
  auto outcome = detail::search_by_components(m, level, para_stereo);
  if (!outcome) return std::unexpected(outcome.error());
  // The order holds nodes of `outcome->graph`, so the numbering has to be read with that same
  // graph.
  return detail::canonical_molecule(m, detail::canonical_numbering(m, outcome->graph, outcome->winner.order), level);
}

// The canonical molecule at Full, and its correspondence where asked for.
Canonicalized<std::pair<Molecule, std::optional<MoleculeCorrespondence>>> canonical_full(const Molecule& m,
                                                                                         bool para_stereo,
                                                                                         BranchOrder order_branches,
                                                                                         bool with_correspondence) {
  if (auto e = check_integrity(m)) return std::unexpected(detail::integrity(std::move(*e)));
  auto normal = detail::normal_form(m);
  if (!normal) return std::unexpected(detail::contradiction());
  // `n` refers into `normal`, which must stay alive to the end of the function. The search, the
  // numbering and the frame choice must all use `n` rather than `m`, because the order describes
  // the molecule that was searched.
  const Molecule& n = normal->get();
  auto outcome =
      detail::search_by_components(n, CanonicalizeLevel::Full, para_stereo, true,
                                   "structure descriptors established complete normalization", order_branches);
  if (!outcome) return std::unexpected(outcome.error());
  // Holds both directions: if entity 2 of family f comes first in the order, `images[f][2]` is 0
  // and `sources[f][0]` is 2.
  const auto numbering = detail::canonical_numbering(n, outcome->graph, outcome->winner.order);
  // The numbering alone does not settle the stereo frames, so they are chosen here. Blocks are not
  // asked for, since just the molecule is used, and without a `SearchWork` the combinations listed
  // are not counted against a budget.
  auto choice = detail::complete_choice(n, numbering, false);
  if (!choice) return std::unexpected(detail::contradiction());
  std::optional<MoleculeCorrespondence> c;
  if (with_correspondence) c = molecule_correspondence(numbering.images);
  return std::pair{std::move(choice->molecule), std::move(c)};
}

}  // namespace

Canonicalized<Molecule> canonicalize_topology(const Molecule& m) {
  return canonicalize_at(m, CanonicalizeLevel::Topology, false);
}

Canonicalized<Molecule> canonicalize_constitution(const Molecule& m) {
  return canonicalize_at(m, CanonicalizeLevel::Constitution, false);
}

Canonicalized<Molecule> canonicalize_structure(const Molecule& m, bool para_stereo) {
  return canonicalize_at(m, CanonicalizeLevel::Structure, para_stereo);
}

Canonicalized<std::pair<Molecule, MoleculeCorrespondence>> canonicalize_full_with_options(
    const Molecule& m, bool para_stereo, const SearchOptions& options) {
  auto r = canonical_full(m, para_stereo, options.order_branches, true);
  if (!r) return std::unexpected(r.error());
  // Dereferencing `second` relies on the `true` passed above, which makes `canonical_full` fill
  // the correspondence whenever it succeeds.
  return std::pair{std::move(r->first), std::move(*r->second)};
}

Canonicalized<std::pair<Molecule, MoleculeCorrespondence>> canonicalize_full(const Molecule& m, bool para_stereo) {
  return canonicalize_full_with_options(m, para_stereo, SearchOptions{backend_canonical_branch_order, false});
}

Canonicalized<std::pair<Molecule, MoleculeCorrespondence>> canonicalize_with_correspondence(const Molecule& m,
                                                                                            bool para_stereo) {
  return canonicalize_full(m, para_stereo);
}

Canonicalized<Molecule> canonicalize(const Molecule& m, bool para_stereo) {
  // Same molecule path as `canonicalize_full`, with the correspondence left unbuilt.
  auto r = canonical_full(m, para_stereo, backend_canonical_branch_order, false);
  if (!r) return std::unexpected(r.error());
  return std::move(r->first);
}

bool canonical_eq(const Molecule& a, const Molecule& b, bool para_stereo) {
  return canonical_eq_by(a, b, CanonicalizeLevel::Full, para_stereo);
}

Canonicalized<std::pair<CanonicalCandidate, MoleculeCorrespondence>> canonical_candidate_by(const Molecule& m,
                                                                                            CanonicalizeLevel level,
                                                                                            bool para_stereo,
                                                                                            bool prune_orbits) {
  if (auto e = check_integrity(m)) return std::unexpected(detail::integrity(std::move(*e)));
  // Declared outside the branch because `searched` may refer into it. It stays empty below Full,
  // where `m` itself is searched.
  std::optional<MaybeOwned<Molecule>> normal;
  if (level == CanonicalizeLevel::Full) {
    auto n = detail::normal_form(m);
    if (!n) return std::unexpected(detail::contradiction());
    normal = std::move(*n);
  }
  const Molecule& searched = normal ? normal->get() : m;
  auto outcome = detail::search_by_components(searched, level, para_stereo, prune_orbits);
  if (!outcome) return std::unexpected(outcome.error());
  // Must run before the winner is moved out on return, as it reads `winner.order`.
  auto c = correspondence_from_order(searched, outcome->graph, outcome->winner.order);
  return std::pair{std::move(outcome->winner), std::move(c)};
}

// Stops at the winner's key and builds no canonical molecule, which spares comparisons the
// renumbering and the final frame choice.
Canonicalized<CanonicalComparisonKey> canonical_key_by(const Molecule& m, CanonicalizeLevel level, bool para_stereo) {
  if (auto e = check_integrity(m)) return std::unexpected(detail::integrity(std::move(*e)));
  if (level == CanonicalizeLevel::Full) {
    auto n = detail::normal_form(m);
    if (!n) return std::unexpected(detail::contradiction());
    auto outcome = detail::search_by_components(n->get(), level, para_stereo, true,
                                                "normalized structure descriptors established complete normalization");
    if (!outcome) return std::unexpected(outcome.error());
    return std::move(outcome->winner.key);
  }
  auto outcome = detail::search_by_components(m, level, para_stereo);
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(outcome->winner.key);
}

Canonicalized<Molecule> canonicalize_by(const Molecule& m, CanonicalizeLevel level, bool para_stereo) {
  switch (level) {
    case CanonicalizeLevel::Topology: return canonicalize_topology(m);
    case CanonicalizeLevel::Constitution: return canonicalize_constitution(m);
    case CanonicalizeLevel::Structure: return canonicalize_structure(m, para_stereo);
    // Leaves the switch for the shared return below, which also gives a level outside the listed
    // cases the Full treatment.
    case CanonicalizeLevel::Full: break;
  }
  return canonicalize(m, para_stereo);
}

bool canonical_eq_by(const Molecule& a, const Molecule& b, CanonicalizeLevel level, bool para_stereo) {
  // Equal molecules return before any integrity check or search, so two equal inputs match even
  // where computing a key would fail.
  if (a == b) return true;
  // At Full as at every level: both keys, a first.
  const auto ka = canonical_key_by(a, level, para_stereo);
  const auto kb = canonical_key_by(b, level, para_stereo);
  if (ka && kb) return *ka == *kb;
  // When both keys fail, the molecules match only if both failed by contradiction. Two integrity
  // errors, or one failure beside one key, give false, so false can also mean that no comparison
  // was possible.
  if (!ka && !kb) {
    return ka.error().kind() == MoleculeCanonicalizeError::Kind::Contradiction &&
           kb.error().kind() == MoleculeCanonicalizeError::Kind::Contradiction;
  }
  return false;
}

}  // namespace vesk::ir
