#pragma once
// CXSMILES annotation blocks: the '|'-enclosed block written after a SMILES
// text (atom coordinates, labels and values, radicals, lone pairs, wedges,
// cis/trans marks, coordinate, hydrogen and multicenter bonds), read into a
// list of entries, its bond indices translated from the order bonds are
// completed while the text is read to table order, and written into a table
// molecule.
//
// The block's two syntax errors ("Invalid CX tag", "Invalid token") carry
// position 0; index errors name the offending index.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/smiles/parser.hpp"
#include "vesk/smiles/table.hpp"

namespace vesk::smiles {

// One entry of a block. Bond indices are CX bond indices until translated.
struct CxEntry {
  struct AtomText {
    std::uint32_t atom = 0;
    std::string text;
    friend bool operator==(const AtomText&, const AtomText&) = default;
  };
  struct RadicalItem {
    std::uint32_t atom = 0;
    std::uint8_t electrons = 0;
    std::optional<std::uint8_t> spin;
    friend bool operator==(const RadicalItem&, const RadicalItem&) = default;
  };
  struct WedgeItem {
    std::uint32_t atom = 0;
    std::uint32_t bond = 0;
    BondWedge wedge = BondWedge::Wiggly;
    friend bool operator==(const WedgeItem&, const WedgeItem&) = default;
  };
  struct AtomBond {
    std::uint32_t atom = 0;
    std::uint32_t bond = 0;
    friend bool operator==(const AtomBond&, const AtomBond&) = default;
  };
  struct LonePairItem {
    std::uint32_t atom = 0;
    std::uint8_t count = 0;
    friend bool operator==(const LonePairItem&, const LonePairItem&) = default;
  };
  struct MulticenterItem {
    std::uint32_t atom = 0;
    std::vector<std::uint32_t> atoms;
    friend bool operator==(const MulticenterItem&, const MulticenterItem&) = default;
  };

  // The i-th point belongs to atom i.
  struct Coordinates {
    std::vector<Point3D> points;
    friend bool operator==(const Coordinates&, const Coordinates&) = default;
  };
  struct AtomLabels {
    std::vector<AtomText> items;
    friend bool operator==(const AtomLabels&, const AtomLabels&) = default;
  };
  struct AtomValues {
    std::vector<AtomText> items;
    friend bool operator==(const AtomValues&, const AtomValues&) = default;
  };
  struct Radicals {
    std::vector<RadicalItem> items;
    friend bool operator==(const Radicals&, const Radicals&) = default;
  };
  struct Wedges {
    std::vector<WedgeItem> items;
    friend bool operator==(const Wedges&, const Wedges&) = default;
  };
  struct Cis {
    std::vector<std::uint32_t> bonds;
    friend bool operator==(const Cis&, const Cis&) = default;
  };
  struct Trans {
    std::vector<std::uint32_t> bonds;
    friend bool operator==(const Trans&, const Trans&) = default;
  };
  struct CisTransUnspecified {
    std::vector<std::uint32_t> bonds;
    friend bool operator==(const CisTransUnspecified&, const CisTransUnspecified&) = default;
  };
  struct CoordinateBonds {
    std::vector<AtomBond> items;
    friend bool operator==(const CoordinateBonds&, const CoordinateBonds&) = default;
  };
  struct HydrogenBonds {
    std::vector<AtomBond> items;
    friend bool operator==(const HydrogenBonds&, const HydrogenBonds&) = default;
  };
  struct LonePairs {
    std::vector<LonePairItem> items;
    friend bool operator==(const LonePairs&, const LonePairs&) = default;
  };
  struct Multicenter {
    std::vector<MulticenterItem> items;
    friend bool operator==(const Multicenter&, const Multicenter&) = default;
  };

  using Variant = std::variant<Coordinates, AtomLabels, AtomValues, Radicals, Wedges, Cis, Trans, CisTransUnspecified,
                               CoordinateBonds, HydrogenBonds, LonePairs, Multicenter>;
  enum class Kind : std::uint8_t {
    Coordinates,
    AtomLabels,
    AtomValues,
    Radicals,
    Wedges,
    Cis,
    Trans,
    CisTransUnspecified,
    CoordinateBonds,
    HydrogenBonds,
    LonePairs,
    Multicenter
  };
  static_assert(std::variant_size_v<Variant> == 12, "Kind names every alternative of Variant");

  Variant entry;
  Kind kind() const { return static_cast<Kind>(entry.index()); }
  friend bool operator==(const CxEntry&, const CxEntry&) = default;
  // The kind's name and the item count, e.g. Cis(2).
  void debug_fmt(DebugOut& out) const;
};

// Reads a block: `text` runs from the block's first byte to the end of the
// whole text (a leading '|' is optional). The entries in written order.
std::expected<std::vector<CxEntry>, ParseError> parse_cx_annotations(std::string_view text, SmilesSyntaxFlags flags);

// Translates CX bond indices (bonds counted as they are completed: a chain
// bond at its second atom, a ring bond at its closure) into table indices
// (a ring bond where its ring was opened).
class BondIndexMap {
 public:
  BondIndexMap(std::vector<RingClosureRecord> records, std::uint32_t bond_count);
  static BondIndexMap new_(std::vector<RingClosureRecord> records, std::uint32_t bond_count) {
    return BondIndexMap(std::move(records), bond_count);
  }

  // The table index of CX bond `cx`: with no ring closures, `cx` itself
  // (bounds are left to `update_molecule`); otherwise "Bond index out of
  // bounds" when `cx` is not below the bond count.
  std::expected<std::uint32_t, ParseError> translate(std::uint32_t cx) const;

  const std::vector<RingClosureRecord>& records() const { return records_; }
  const std::vector<std::uint32_t>& sorted_table_indices() const { return sorted_; }
  std::uint32_t bond_count() const { return bond_count_; }

 private:
  std::vector<RingClosureRecord> records_;
  std::vector<std::uint32_t> sorted_;
  std::vector<RingClosureRecord> by_cx_;  // the records ascending by CX index
  std::uint32_t bond_count_ = 0;
};

// Rewrites every bond index of the entries (cis/trans lists, and the bond of
// every wedge, coordinate-bond and hydrogen-bond item) through the map; on an
// error the entries are partly rewritten and should be discarded.
std::expected<void, ParseError> remap_cx_bond_indices(std::vector<CxEntry>& entries, const BondIndexMap& map);

// Writes the entries into the molecule in list order (a later entry
// overwrites an earlier one); on an error the molecule should be discarded.
std::expected<void, ParseError> update_molecule(Molecule& molecule, const std::vector<CxEntry>& entries);

// Reads the block `block` for a molecule parsed with the CX switch on and
// writes it into the molecule: read, translate, write.
std::expected<void, ParseError> apply_cx_block(std::string_view block, SmilesSyntaxFlags flags, Molecule& molecule,
                                               std::vector<RingClosureRecord> ring_closures);

// Label text: the pieces between separating ';' (a ';' that ends a character
// reference "&#digits;" does not separate). The empty text is one empty piece.
std::vector<std::string_view> split_escaped_semicolons(std::string_view text);
// Decodes decimal character references "&#n;" with n from 0 to 255 into the
// byte n; everything else is kept.
std::string unescape_html_entities(std::string_view piece);
// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vesk::smiles
