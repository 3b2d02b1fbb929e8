#pragma once
// Reaction SMILES: three sections (reactants, agents, products) separated by
// '>', optionally followed by one CXSMILES block for the whole reaction. The
// block addresses atoms and bonds in one index space running through the
// three sections in text order; each entry is cut per section with its
// indices rebased, bond indices are translated per section, and the pieces
// are written into the three table molecules. Every error position is a byte
// position in the whole text.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/smiles/cx.hpp"
#include "vesk/smiles/table.hpp"

namespace vesk::smiles {

// Per atom-map class: the reactant atoms, then the product atoms, carrying
// it, each ascending.
using AtomMapping = std::map<std::uint32_t, std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>>;

struct ReactionSmiles {
  Molecule reactants;
  Molecule products;
  Molecule agents;  // empty when the arrow is written ">>"
  AtomMapping atom_mapping;

  // Reads a reaction text; of the configuration only the flags are read.
  // A '>' right after the products is an invalid token at its position.
  // Text after the products and whitespace (a title) is ignored unless the
  // CX block is enabled (CHEMAXON_EXTENSIONS and a '|' in the text).
  static std::expected<ReactionSmiles, ParseError> parse_bytes_with(std::string_view text, SmilesIoConfig config = {});

  friend bool operator==(const ReactionSmiles&, const ReactionSmiles&) = default;
};

// Fills `atom_mapping` from the classes of the reactant and product atoms;
// agent atoms are never entered.
void collect_atom_mapping(ReactionSmiles& reaction);

// The table atom and bond counts of one section.
struct SectionCounts {
  std::uint32_t atoms = 0;
  std::uint32_t bonds = 0;
};

// Cuts the block's entries (global indices) into three lists (reactants,
// agents, products) with section-relative indices; each list keeps the block
// order of the entries that reach it, and a section whose piece would be
// empty receives nothing.
std::expected<std::array<std::vector<CxEntry>, 3>, ParseError> split_reaction_cx_entries(
    std::vector<CxEntry> entries, const std::array<SectionCounts, 3>& counts);

// Writes the three lists into the reactants, agents and products, in this
// order, skipping an empty list; the first error ends it.
std::expected<void, ParseError> update_reaction(ReactionSmiles& reaction, std::array<std::vector<CxEntry>, 3>&& lists);

}  // namespace vesk::smiles
