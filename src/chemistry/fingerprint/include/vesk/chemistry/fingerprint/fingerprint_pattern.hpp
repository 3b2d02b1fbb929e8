#pragma once
// The pattern fingerprint: a fixed-width BitFp recording which small shapes
// occur in a molecule, what elements and bond kinds sit on each occurrence,
// and how many occurrences each shape has.
//
// Nine query templates (single bond, paths, a star, small rings, a branched
// five-atom tree, a single atom; every atom and bond the undetermined form
// "*", so a template atom admits every host atom) are matched in the molecule
// with the molecule model's substructure search. For each template, in table
// order, the counter c starts at id + atoms + bonds, and every match (in the
// order found) adds two identifiers:
//   c = hash_combine(c, 0xBEEF)                          (one per match count reached)
//   b = hash_combine over (template id; Z of each matched host atom in pattern
//       atom order; per pattern bond 12 when the host bond is aromatic, else
//       its order)
// The identifiers (all below 2^32) are folded to the configured width.
//
// The algorithm choices decide how matches are searched, never which exist,
// so every choice gives the same fingerprint. On a molecule without loops
// and parallel bonds (every valid one) the matches are not listed one by
// one: the tree templates' matches are counted from the degrees, and their
// b identifiers taken once per combination of neighbour kinds (element and
// bond value) around each centre, so a carbon with 500 bonds costs about as
// much as 500 carbons; the ring templates are enumerated once per cycle.
// Other hosts go through the substructure search with the configured
// algorithms. Either way the work is counted in steps (a neighbour-kind
// combination, a ring-search extension or a match) and a fingerprint that
// needs more than `pattern_search_budget` of them stops with
// PatternBudgetExceeded: only dense hosts with many small rings get there
// (a complete graph on 32 atoms holds 6.5e8 six-ring matches).

#include <cstdint>
#include <expected>
#include <span>

#include "vesk/base/record.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_bits.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/substructure.hpp"

namespace vesk::chemistry {

// The most steps one pattern fingerprint may take: 2^26 (about a second).
inline constexpr std::uint64_t pattern_search_budget = std::uint64_t{1} << 26;

// The counter of every template, c -> hash_combine(c, 0xBEEF), meets a value
// again within this many steps from its start value, so that its values
// after that many matches are all repeats.
inline constexpr std::uint64_t pattern_counter_orbit = std::uint64_t{1} << 18;

struct PatternTemplate {
  ir::Molecule molecule;
  std::uint32_t id = 0;
  std::uint32_t atoms = 0;
  std::uint32_t bonds = 0;
};

// The nine templates in table order, read once on first use (thread-safe)
// and shared read-only until the process ends.
std::span<const PatternTemplate> TEMPLATES();

struct PatternFingerprinter {
  graph::SubgraphIsomorphismAlgorithm subgraph_isomorphism_algorithm{};
  std::uint64_t width = 2048;
  ir::SubstructureMatchAlgorithm match_algorithm = ir::SubstructureMatchAlgorithm::GraphAndOverlays;

  // NotDetermined for a molecule with an open field; ZeroWidth for width 0;
  // CapacityExceeded for a width above BitFp::max_width (both before any
  // search); PatternBudgetExceeded past `budget` steps. Throws
  // std::bad_alloc when the bits cannot be allocated, before anything is
  // written.
  std::expected<BitFp, FingerprintError> fingerprint(const ir::Molecule& m,
                                                     std::uint64_t budget = pattern_search_budget) const;
  // The same through the substructure search alone, whatever the host, one
  // step per match.
  std::expected<BitFp, FingerprintError> fingerprint_by_search(const ir::Molecule& m,
                                                               std::uint64_t budget = pattern_search_budget) const;

  VESK_RECORD(PatternFingerprinter, subgraph_isomorphism_algorithm, width, match_algorithm)
  friend bool operator==(const PatternFingerprinter&, const PatternFingerprinter&) = default;
};

}  // namespace vesk::chemistry
