#pragma once
// Canonical forms of molecules: the candidates that the individualise-and-
// refine search compares at its leaves, the correspondence from a winning
// order, molecule normalisation and the level drivers behind
// `canonicalize`, `canonical_key_by` and `canonical_eq`.
//
// A canonical frame is a renumbering of the whole molecule. Atoms take their
// places from the search; every other family in the level's scope is ordered
// by sorting its keys, which name atoms by their canonical positions;
// families outside the level keep their ids.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/ir/canon/key.hpp"
#include "vesk/ir/canon/search_work.hpp"
#include "vesk/ir/molecule/canonicalize_level.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace vesk::ir {

class Molecule;
class AutomorphismAdapter;
class OrderedPartition;
struct ProjectedAutomorphismOutput;

// The key a leaf is judged by and the canonical node order it gives.
struct CanonicalCandidate {
  CanonicalComparisonKey key;
  std::vector<NodeId> order;
};

// The candidate of a leaf order at Topology: atoms in leaf order, bonds by
// their sorted keys.
Normalized<CanonicalCandidate> topology_candidate(const Molecule& m, const IncidenceGraph& g,
                                                  std::span<const NodeId> leaf);
// The topology candidate extended by dative bonds, aromatic systems,
// multicenter bonds and noncovalent bonds, each family by its sorted keys.
Normalized<CanonicalCandidate> constitution_candidate(const Molecule& m, const IncidenceGraph& g,
                                                      std::span<const NodeId> leaf);

// The two fields of an aromatic system's or multicenter bond's members:
// their positions ascending, and their electron counts in the same order
// (Variant(0, []) when undetermined, else Variant(1, [List of Signed])).
std::pair<CanonicalKeyValue, CanonicalKeyValue> electron_occurrence_fields(std::span<const AtomId> members,
                                                                           const ElectronCountsForm& electrons,
                                                                           std::span<const std::uint64_t> positions);

// Entry k of family f's image list is the canonical id of entity k: its rank
// in `order` among f's nodes; families the order does not list keep their ids.
MoleculeCorrespondence correspondence_from_order(const Molecule& m, const IncidenceGraph& g,
                                                 std::span<const NodeId> order);
// One total correspondence per family from its image list (families in
// order atoms … stereo bonds).
MoleculeCorrespondence molecule_correspondence(const std::array<std::vector<std::uint32_t>, 8>& images);
// The inverse of a position order (entry j: the old position of the item at
// new position j); none when the order is not a permutation.
std::optional<std::vector<std::uint32_t>> inverse_position_order(std::span<const std::uint32_t> order);

// Every form of every entity, and the constraint list, in normal form; ids,
// participants and frames untouched.
Normalized<Molecule> normalize_molecule(Molecule m);

// The failure of canonicalising a value: its integrity error, or a
// contradiction reached while normalising it. One shape for molecules,
// reaction spans and reactions.
template <class IntegrityError>
struct CanonicalizeError {
  struct Integrity {
    IntegrityError error;
    friend bool operator==(const Integrity&, const Integrity&) = default;
  };
  struct Contradiction {
    vesk::Contradiction error;
    friend bool operator==(const Contradiction&, const Contradiction&) = default;
  };
  // The search would take more steps than its budget allows (a value whose
  // indistinguishable parts can be ordered in too many ways to compare them
  // all, see search_work.hpp); `budget` is the number of steps it was
  // allowed.
  struct SearchBudget {
    std::uint64_t budget = 0;
    friend bool operator==(const SearchBudget&, const SearchBudget&) = default;
  };
  using Variant = std::variant<Integrity, Contradiction, SearchBudget>;
  enum class Kind : std::uint8_t { Integrity, Contradiction, SearchBudget };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");
  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  // The integrity error's message, "reached a contradiction", or the
  // search budget's message.
  std::string message() const {
    if (const auto* i = std::get_if<Integrity>(&error)) return i->error.message();
    if (const auto* b = std::get_if<SearchBudget>(&error))
      return "canonical search exceeded its budget of " + std::to_string(b->budget) + " steps";
    return vesk::Contradiction{}.message();
  }
  friend bool operator==(const CanonicalizeError&, const CanonicalizeError&) = default;
};

using MoleculeCanonicalizeError = CanonicalizeError<MoleculeIntegrityError>;

template <class T>
using Canonicalized = std::expected<T, MoleculeCanonicalizeError>;

// The branch-order function of a search: reorders the candidates of the
// branch cell of `p` in place; given the partition's automorphisms when the
// search computed them.
using BranchOrder = void (*)(const AutomorphismAdapter&, const OrderedPartition&, const ProjectedAutomorphismOutput*,
                             std::vector<NodeId>&);

struct SearchOptions {
  BranchOrder order_branches = nullptr;
  bool prune_orbits = false;
  // One more colour per node, telling apart nodes that the refinement of the
  // start leaves together (none: empty): the search starts from that
  // refinement with every cell holding two colours split by colour,
  // ascending, and refined again.
  std::span<const std::uint32_t> start_colours = {};
  // Entity nodes from this one on stand for entities joined to many members
  // (aromatic systems, multicentre bonds, stereo sites): the alike arms and
  // chains the search finds are looked for past them, and each map found is
  // checked on the whole graph.
  std::size_t hub_nodes_from = std::numeric_limits<std::size_t>::max();
};

Canonicalized<Molecule> canonicalize_topology(const Molecule& m);
Canonicalized<Molecule> canonicalize_constitution(const Molecule& m);
// Also brings every stereo frame into its canonical order (a kinded frame
// takes the first action of its canonical frame).
Canonicalized<Molecule> canonicalize_structure(const Molecule& m, bool para_stereo);
// The canonical molecule at Full (forms and constraints normalised, every
// stereo frame in the order whose constraints key least) and the
// correspondence from the molecule's ids to the canonical ids.
Canonicalized<std::pair<Molecule, MoleculeCorrespondence>> canonicalize_full(const Molecule& m, bool para_stereo);
// The same with the options' branch order (none: the backend's); the search
// prunes by verified automorphisms whatever the options' pruning flag says.
Canonicalized<std::pair<Molecule, MoleculeCorrespondence>> canonicalize_full_with_options(const Molecule& m,
                                                                                          bool para_stereo,
                                                                                          const SearchOptions& options);
// The molecule's comparison key at a level.
Canonicalized<CanonicalComparisonKey> canonical_key_by(const Molecule& m, CanonicalizeLevel level, bool para_stereo);
// The winning candidate of the search at a level and the source-to-
// canonical correspondence of its order. Without orbit pruning the search
// visits every leaf; the winner is the same either way.
Canonicalized<std::pair<CanonicalCandidate, MoleculeCorrespondence>> canonical_candidate_by(const Molecule& m,
                                                                                            CanonicalizeLevel level,
                                                                                            bool para_stereo,
                                                                                            bool prune_orbits = true);

// The Canonicalize interface for molecules; the operations without a level
// work at Full. The comparisons hold molecules equal when they are
// structurally equal or both keys are had and equal, or both end in a
// contradiction; a key that ends in SearchBudget equals nothing else.
Canonicalized<Molecule> canonicalize(const Molecule& m, bool para_stereo);
Canonicalized<std::pair<Molecule, MoleculeCorrespondence>> canonicalize_with_correspondence(const Molecule& m,
                                                                                            bool para_stereo);
bool canonical_eq(const Molecule& a, const Molecule& b, bool para_stereo);
Canonicalized<Molecule> canonicalize_by(const Molecule& m, CanonicalizeLevel level, bool para_stereo);
bool canonical_eq_by(const Molecule& a, const Molecule& b, CanonicalizeLevel level, bool para_stereo);

}  // namespace vesk::ir
