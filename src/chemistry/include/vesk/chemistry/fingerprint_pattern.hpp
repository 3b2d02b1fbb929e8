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
// so every choice gives the same fingerprint.

#include <cstdint>
#include <expected>
#include <span>

#include "vesk/base/record.hpp"
#include "vesk/chemistry/fingerprint_bits.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/substructure.hpp"

namespace vesk::chemistry {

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
  // search). Throws std::bad_alloc when the bits cannot be allocated, before
  // anything is written.
  std::expected<BitFp, FingerprintError> fingerprint(const ir::Molecule& m) const;

  VESK_RECORD(PatternFingerprinter, subgraph_isomorphism_algorithm, width, match_algorithm)
  friend bool operator==(const PatternFingerprinter&, const PatternFingerprinter&) = default;
};

}  // namespace vesk::chemistry
