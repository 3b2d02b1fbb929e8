#pragma once
// Valence tables: per element, the data of the counts valence model: the
// covalence saturation targets of the neutral element, the aromatic valences
// it may take in an aromatic system, and fallback aromatic valences consulted
// only when the first list admits nothing. Each list is kept ascending
// (duplicates stay).
//
// TOML form: one table per element, keyed by its symbol (any letter case),
// with the optional integer arrays `target_covalences`, `aromatic_valences`
// and `fallback_aromatic_valences` (values 0..=255; other keys ignored). Keys
// are taken in byte order; a later key naming the same element replaces the
// entry.
//
// Content hash: XXH3-64 (seed 0) of one line per entry in element order,
// "C:[4]:[1]:[0]\n" (lists written "[a, b]", empty "[]"); the empty table
// hashes the empty text. Equality compares entries only.
//
// Three built-in tables are parsed once, on first use, and shared:
// MDL_VALENCE_TABLE(), SMILES_VALENCE_TABLE() and DEFAULT_VALENCE_TABLE().

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chem/element.hpp"
#include "vesk/chemistry/model/error.hpp"

namespace vesk::chemistry {

using chem::Element;

struct ValenceEntry {
  std::vector<std::uint8_t> target_covalences;
  std::vector<std::uint8_t> aromatic_valences;
  std::vector<std::uint8_t> fallback_aromatic_valences;

  VESK_RECORD(ValenceEntry, target_covalences, aromatic_valences, fallback_aromatic_valences)
  friend bool operator==(const ValenceEntry&, const ValenceEntry&) = default;
};

class ValenceTable {
 public:
  using Item = std::pair<Element, ValenceEntry>;

  // The empty table.
  ValenceTable();
  static ValenceTable empty() { return ValenceTable(); }
  static std::expected<ValenceTable, ConfigError> from_toml_str(std::string_view text);
  // The shared built-in default table.
  static const ValenceTable& default_table();

  // Sorts the entry's lists, stores it under `element` (replacing any entry)
  // and recomputes the hash.
  void insert(Element element, ValenceEntry entry);
  const ValenceEntry* entry(Element element) const {
    const std::uint8_t at = index_[element.index()];
    return at == kNone ? nullptr : &entries_[at].second;
  }
  // The entries in element order.
  std::span<const Item> entries() const { return entries_; }
  std::size_t len() const { return entries_.size(); }

  std::uint64_t content_hash() const { return content_hash_; }
  std::string content_hash_hex() const;
  void recompute_hash();
  // The text the content hash is taken over.
  std::string hash_text() const;

  friend bool operator==(const ValenceTable& a, const ValenceTable& b) { return a.entries_ == b.entries_; }
  void debug_fmt(DebugOut& out) const;

 private:
  static constexpr std::uint8_t kNone = 0xff;
  std::vector<Item> entries_;
  std::array<std::uint8_t, Element::COUNT> index_;
  std::uint64_t content_hash_ = 0;
};

// The built-in tables, each parsed from its embedded text on first use.
const ValenceTable& MDL_VALENCE_TABLE();
const ValenceTable& SMILES_VALENCE_TABLE();
const ValenceTable& DEFAULT_VALENCE_TABLE();

// The embedded TOML texts of the built-in tables.
std::string_view mdl_valence_table_text();
std::string_view smiles_valence_table_text();
std::string_view default_valence_table_text();

// XXH3-64 with seed 0, and its 16-digit lowercase hexadecimal form.
std::uint64_t content_hash_of(std::string_view text);
std::string hash_hex(std::uint64_t hash);

}  // namespace vesk::chemistry
