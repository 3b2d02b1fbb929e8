#pragma once
// The SMILES table form: a flat, index-based record of what a SMILES text
// wrote, before any chemistry is decided. Atoms are listed in written order
// (the position is the atom index); bonds in table order: a chain or branch
// bond takes its place when its second atom is read, a ring-closure bond when
// its ring is opened (the slot is reserved at the first label and filled at
// the second). Every bond mark is stored relative to the orientation lower
// atom to higher atom.
//
// Besides the written marks, a bond records whether it was written at all
// (`implicit`: no bond symbol at either end) and where it was written at each
// end (`written_at`, byte positions, lower atom's end first), so that the
// lifting can tell an unwritten aromatic bond from a written ':' and can
// rebuild the neighbour order of the text at a stereo centre.
//
// SmilesSyntaxFlags selects the accepted dialect; ParseError is the one error
// of the reader, positions being byte offsets into the whole text.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/chem/element.hpp"

namespace vesk::smiles {

using chem::Element;

// ---------------------------------------------------------------------------
// Syntax flags

struct SmilesSyntaxFlags {
  std::uint32_t bits = 0;

  static constexpr std::uint32_t EXTENDED_AROMATICS = 0x2;
  static constexpr std::uint32_t EXTENDED_BONDS = 0x4;
  static constexpr std::uint32_t CHEMAXON_EXTENSIONS = 0x8;
  static constexpr std::uint32_t SKIP_UNKNOWN_CHEMAXON_TAGS = 0x400;

  static constexpr SmilesSyntaxFlags opensmiles() { return {0}; }
  static constexpr SmilesSyntaxFlags lenient() { return {EXTENDED_AROMATICS | EXTENDED_BONDS}; }
  static constexpr SmilesSyntaxFlags chemaxon() { return {CHEMAXON_EXTENSIONS}; }

  constexpr bool contains(std::uint32_t flag) const { return (bits & flag) == flag; }

  // "OPENSMILES" (0), "LENIENT" (6), "CHEMAXON" (8); otherwise the names of
  // the set bits among the four, joined by " | ".
  std::string to_string() const;
  void debug_fmt(DebugOut& out) const;

  friend constexpr bool operator==(SmilesSyntaxFlags, SmilesSyntaxFlags) = default;
};

inline constexpr SmilesSyntaxFlags OPENSMILES{0};
inline constexpr SmilesSyntaxFlags LENIENT{SmilesSyntaxFlags::EXTENDED_AROMATICS | SmilesSyntaxFlags::EXTENDED_BONDS};
inline constexpr SmilesSyntaxFlags CHEMAXON{SmilesSyntaxFlags::CHEMAXON_EXTENSIONS};

// The reader configuration: the syntax flags, and what to do with a title
// that begins with '|' while the CX block is not enabled. Such a title is a
// CXSMILES block the reader would not read (its stereo groups, for example,
// would be lost without a word); `refuse_cx_title` refuses it with
// UnreadCxBlock at the '|' instead of ignoring it.
struct SmilesIoConfig {
  SmilesSyntaxFlags flags;
  bool refuse_cx_title = false;
  friend constexpr bool operator==(SmilesIoConfig, SmilesIoConfig) = default;
};

// ---------------------------------------------------------------------------
// Errors

class ParseError {
 public:
  enum class Kind : std::uint8_t {
    LeadingWhitespace,
    InvalidElement,
    InvalidToken,
    UnbalancedOpenParenthesis,
    UnbalancedCloseParenthesis,
    EmptyBranch,
    EmptyGroup,
    NonfinalGroup,
    LeadingBond,
    TrailingBond,
    ConsecutiveBonds,
    LeadingRing,
    UnbalancedRingIndexOpening,
    InvalidRingIndex,
    MismatchedRingBondOrders,
    MismatchedRingBondDirections,
    MismatchedRingBondDonations,
    LeadingDot,
    TrailingDot,
    ConsecutiveDots,
    DotBeforeRing,
    EmptyBracket,
    UnbalancedOpenBracket,
    UnbalancedCloseBracket,
    StrayBracketField,
    DuplicateBracketField,
    MissingClassIndex,
    MissingChiralityIndex,
    ChiralityOutOfRange,
    BracketHWithHcount,
    InvalidBracket,
    InvalidCxTag,
    MissingReactionArrow,
    AtomIndexOutOfBounds,
    BondIndexOutOfBounds,
    MismatchedAtomBondIndices,
    SGroupIndexOutOfBounds,
    UnreadCxBlock,
    RingClosureOnItself,
    RingClosureRepeated,
  };
  static constexpr std::size_t variant_count = 40;

  constexpr ParseError() = default;
  // A variant with one payload: a position, or (33, 34, 36) an index.
  constexpr ParseError(Kind kind, std::size_t value) : kind_(kind), value_(value) {}
  static constexpr ParseError leading_whitespace() { return ParseError(Kind::LeadingWhitespace, 0); }
  static constexpr ParseError mismatched_atom_bond(std::uint32_t atom, std::uint32_t bond) {
    ParseError e(Kind::MismatchedAtomBondIndices, atom);
    e.bond_ = bond;
    return e;
  }
  // A ring label, as written: its number, and whether it was written with
  // '%' ("%12", "%01").
  struct RingLabel {
    std::uint32_t number = 0;
    bool percent = false;
    friend constexpr bool operator==(RingLabel, RingLabel) = default;
  };
  // RingClosureOnItself (`a` and `b` equal) or RingClosureRepeated: the ring
  // bond closed by `label` at `position`, between atoms `a` and `b`.
  static constexpr ParseError ring_closure(Kind kind, std::size_t position, RingLabel label, std::uint32_t a,
                                           std::uint32_t b) {
    ParseError e(kind, position);
    e.bond_ = label.number;
    e.percent_ = label.percent;
    e.atoms_ = {a, b};
    return e;
  }

  // What the dialect of the reader left unread at the error's position, when
  // another syntax flag reads it: the message names the flag.
  enum class Dialect : std::uint8_t { None, AromaticSi, AromaticTe, AnyBond, DativeRight, DativeLeft };
  constexpr ParseError with_dialect(Dialect d) && {
    dialect_ = d;
    return *this;
  }
  constexpr Dialect dialect() const { return dialect_; }

  // What else reads the text, when it is no SMILES of the kind the reader
  // takes: the message names the reader that does. The SMILES readers name
  // each other; a document reader is named only where the documents are
  // read (chemistry's SMILES ingest), and only when it reads the text.
  enum class Hint : std::uint8_t {
    None,
    MoleculeDocument,
    ReactionDocument,
    MoleculeSmiles,
    ReactionSmiles,
    EditDocument,
    ReactionSpanDocument
  };
  constexpr ParseError with_hint(Hint h) && {
    hint_ = h;
    return *this;
  }
  constexpr Hint hint() const { return hint_; }

  constexpr Kind kind() const { return kind_; }
  // The position (or the atom, bond or S-group index) of the variant; 0 for
  // LeadingWhitespace.
  constexpr std::size_t position() const { return value_; }
  // MismatchedAtomBondIndices' bond index.
  constexpr std::uint32_t bond() const { return bond_; }
  // The ring label and the two atoms of RingClosureOnItself and
  // RingClosureRepeated.
  constexpr RingLabel ring_label() const { return {bond_, percent_}; }
  constexpr std::array<std::uint32_t, 2> ring_atoms() const { return atoms_; }

  std::string message() const;
  // Name(value), Name(atom, bond), or the bare name.
  void debug_fmt(DebugOut& out) const;

  friend constexpr bool operator==(const ParseError&, const ParseError&) = default;

 private:
  Kind kind_ = Kind::LeadingWhitespace;
  Dialect dialect_ = Dialect::None;
  Hint hint_ = Hint::None;
  bool percent_ = false;
  std::uint32_t bond_ = 0;
  std::array<std::uint32_t, 2> atoms_{};
  std::size_t value_ = 0;
};

std::string_view kind_name(ParseError::Kind k);

// ---------------------------------------------------------------------------
// Atoms

enum class Aromatic : std::uint8_t { No, Yes, Unspecified };
constexpr auto enum_names(Aromatic) { return std::to_array<std::string_view>({"No", "Yes", "Unspecified"}); }

enum class ChiralityKind : std::uint8_t {
  Clockwise,
  Anticlockwise,
  Tetrahedral,
  Allenal,
  SquarePlanar,
  TrigonalBipyramidal,
  Octahedral,
};
constexpr auto enum_names(ChiralityKind) {
  return std::to_array<std::string_view>(
      {"Clockwise", "Anticlockwise", "Tetrahedral", "Allenal", "SquarePlanar", "TrigonalBipyramidal", "Octahedral"});
}

// A chirality mark; `number` is 0 for Clockwise and Anticlockwise.
struct Chirality {
  ChiralityKind kind = ChiralityKind::Anticlockwise;
  std::uint32_t number = 0;
  friend constexpr bool operator==(Chirality, Chirality) = default;
  void debug_fmt(DebugOut& out) const;
};

struct Atom {
  std::optional<Element> element;  // absent for the wildcard '*'
  Aromatic aromatic = Aromatic::No;
  bool bracket = false;
  std::uint8_t hydrogens = 0;
  std::optional<std::int8_t> charge;
  std::optional<std::uint32_t> isotope;
  std::optional<Chirality> chirality;
  std::optional<std::uint32_t> class_;
  std::optional<std::uint8_t> lone_pairs;
  std::optional<std::uint8_t> radical_electrons;
  std::optional<std::uint8_t> spin;  // multiplicity 1 to 4
  std::optional<std::string> label;
  std::optional<std::string> value;

  friend bool operator==(const Atom&, const Atom&) = default;
  void debug_fmt(DebugOut& out) const;
};

// ---------------------------------------------------------------------------
// Bonds

// Order codes of a table bond.
inline constexpr std::uint8_t kOrderHydrogenBond = 0;
inline constexpr std::uint8_t kOrderAromatic = 7;
inline constexpr std::uint8_t kOrderAny = 11;

enum class BondDirection : std::uint8_t { Up, Down, None };
constexpr auto enum_names(BondDirection) { return std::to_array<std::string_view>({"Up", "Down", "None"}); }
enum class DativeArrow : std::uint8_t { LowerToHigher, HigherToLower, None };
constexpr auto enum_names(DativeArrow) {
  return std::to_array<std::string_view>({"LowerToHigher", "HigherToLower", "None"});
}
enum class CisTransMark : std::uint8_t { Cis, Trans, Unspecified, None };
constexpr auto enum_names(CisTransMark) {
  return std::to_array<std::string_view>({"Cis", "Trans", "Unspecified", "None"});
}
enum class BondWedge : std::uint8_t { Up, Down, Wiggly, CxUp, CxDown };
constexpr auto enum_names(BondWedge) {
  return std::to_array<std::string_view>({"Up", "Down", "Wiggly", "CxUp", "CxDown"});
}

struct Bond {
  std::array<std::uint32_t, 2> atoms{};  // lower index first (equal for a ring closed on its own atom)
  std::uint8_t order = 1;
  BondDirection direction = BondDirection::None;
  DativeArrow dative = DativeArrow::None;
  CisTransMark cis_trans = CisTransMark::None;
  std::optional<BondWedge> wedge;
  bool hydrogen_bond = false;
  // No bond symbol was written for it (at either ring label).
  bool implicit = false;
  // Closed with ring labels rather than written between neighbours.
  bool ring = false;
  // Byte position where the bond was written at the lower and the higher atom:
  // the second atom's first byte for a chain bond (at both ends), the label
  // at each end for a ring bond.
  std::array<std::size_t, 2> written_at{};

  // The mark, with up and down swapped and the arrows reversed.
  void flip();

  friend bool operator==(const Bond&, const Bond&) = default;
  void debug_fmt(DebugOut& out) const;
};

struct Point3D {
  double x = 0, y = 0, z = 0;
  friend bool operator==(const Point3D&, const Point3D&) = default;
};

// A set of atom indices, ascending without duplicates.
class MulticenterSet {
 public:
  MulticenterSet() = default;
  static MulticenterSet new_(std::vector<std::uint32_t> atoms);
  const std::vector<std::uint32_t>& atoms() const { return atoms_; }
  friend bool operator==(const MulticenterSet&, const MulticenterSet&) = default;
  friend auto operator<=>(const MulticenterSet& a, const MulticenterSet& b) {
    return std::lexicographical_compare_three_way(a.atoms_.begin(), a.atoms_.end(), b.atoms_.begin(), b.atoms_.end());
  }

 private:
  std::vector<std::uint32_t> atoms_;
};

// Sets ascending, each distinct set once.
class MulticenterBond {
 public:
  MulticenterBond() = default;
  static MulticenterBond new_(std::vector<MulticenterSet> sets);
  const std::vector<MulticenterSet>& sets() const { return sets_; }
  // The atoms of every set, set after set, each set ascending.
  std::vector<std::uint32_t> all_atoms() const;
  friend bool operator==(const MulticenterBond&, const MulticenterBond&) = default;

 private:
  std::vector<MulticenterSet> sets_;
};

// The table molecule.
struct Molecule {
  std::vector<Atom> atoms;
  std::vector<Bond> bonds;
  std::vector<MulticenterBond> multicenter_bonds;
  std::optional<std::vector<Point3D>> coordinates;

  static Molecule empty() { return {}; }
  friend bool operator==(const Molecule&, const Molecule&) = default;
};

}  // namespace vesk::smiles
