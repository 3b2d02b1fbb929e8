#pragma once
// The SMILES grammar: one pass over the bytes of a text into the table form
// (vesk/smiles/table.hpp). The reader is strict, reports the first fault with
// the byte position of the offending byte, makes no chemistry decisions and
// keeps its nesting on an explicit stack, so any depth of parentheses is
// read without recursion. Memory grows with what has been read (geometric
// growth from a small reserve), never with the length of the text up front;
// running out of memory surfaces as std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "vesk/smiles/table.hpp"

namespace vesk::smiles {

// One closed ring: the bond's number in CX order (chain bonds when made, ring
// bonds when closed) and its table index.
struct RingClosureRecord {
  std::uint32_t cx_bond = 0;
  std::uint32_t table_bond = 0;
  friend bool operator==(RingClosureRecord, RingClosureRecord) = default;
};

struct InnerParse {
  // The unconsumed rest of the text (starting at the whitespace, or the '>'
  // in reaction mode, that ended the read; empty at the end of the text).
  std::string_view rest;
  Molecule molecule;
  std::vector<RingClosureRecord> ring_closures;  // filled when the CX switch is on
  // Absolute position where the read stopped (start + bytes consumed).
  std::size_t stop = 0;
  // Table bonds in CX order counted by the builder.
  std::uint32_t bond_count = 0;
};

// Reads one molecule text, or in reaction mode one section (ended by '>').
// `start` is added to every position reported.
std::expected<InnerParse, ParseError> parse_smiles_inner(std::string_view text, std::size_t start, bool reaction_mode,
                                                         bool cx, SmilesSyntaxFlags flags);

struct Smiles {
  // Reads a SMILES text into a table molecule. An empty text (or one of
  // whitespace only) gives the empty molecule; text after the first
  // whitespace is ignored (a title). With CHEMAXON_EXTENSIONS and a '|' in the
  // text, what follows the whitespace is a CXSMILES block
  // (vesk/smiles/cx.hpp), read and written into the molecule. A text that
  // the reaction SMILES reader takes is refused with that reader named
  // (ParseError::Hint).
  static std::expected<Molecule, ParseError> parse_bytes_with(std::string_view text, SmilesIoConfig config = {});
};

namespace detail {

// Smiles::parse_bytes_with without the hint.
std::expected<Molecule, ParseError> read_molecule(std::string_view text, SmilesIoConfig config);

// `error`, the refusal of `text` by the molecule reader (by the reaction
// reader with `reaction`), with the hint of the SMILES reader that takes the
// text: the molecule reader's refusal at a '>' of a text the reaction reader
// reads is reaction SMILES; the reaction reader's missing arrow in a text
// without '>' that the molecule reader reads into atoms is SMILES (read: by
// the grammar and with no ring_closure_fault). Runs the
// other reader once, on the error path only. The document readers are named
// where they are at hand (chemistry's SMILES ingest).
ParseError with_reader_hint(ParseError error, std::string_view text, SmilesIoConfig config, bool reaction);

}  // namespace detail

// The first ring bond, by the place of the label that closes it, that the
// molecule model cannot hold: a ring label that closes on the atom that
// opened it (`C11`: RingClosureOnItself), or one that bonds two atoms a bond
// of the same kind already joins (`C1C1`, `C12CC12`: RingClosureRepeated;
// two dative bonds only with the same donor, a dative bond beside an
// ordinary one being two kinds). The grammar keeps both as written; lifted,
// they would be refused without the label that wrote them. `text` is the
// whole text the table was read from, whose positions the table holds.
// Linear in the bonds, with a sort of those that share their atoms with a
// ring bond.
std::optional<ParseError> ring_closure_fault(const Molecule& table, std::string_view text);

// Whether a byte is SMILES whitespace (space, tab, line feed, form feed,
// carriage return; not vertical tab).
constexpr bool is_smiles_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The first byte at or after `i` that begins no whitespace character: the
// SMILES whitespace, the vertical tab, the separators 0x1C to 0x1F, and the
// Unicode spaces and line and paragraph separators written in UTF-8. Where
// the CX block is not read, a title that begins with '|' after any of them
// is a block the reader would drop, and is refused alike.
std::size_t skip_title_space(std::string_view text, std::size_t i);

}  // namespace vesk::smiles
