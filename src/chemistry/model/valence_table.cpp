/*
 * Keeps valence lists per element in a vector sorted by element, with an index from element to
 * position. insert keeps the vector, the index and the content hash in step, and it sorts the
 * lists, so equal tables give equal hash text whatever order they were filled in. The built-in
 * tables are parsed from text on first use; a text that fails to parse goes to stop instead of
 * giving the caller an error.
 */
#include "vesk/chemistry/model/valence_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/base/stop.hpp"

namespace vesk::chemistry {

namespace {

void write_list(std::string& out, const std::vector<std::uint8_t>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("{}", list[i]);
  }
  out += ']';
}

const ValenceTable& builtin(std::string_view text, const char* failure) {
  auto parsed = ValenceTable::from_toml_str(text);
  if (!parsed) stop(failure);
  // Never freed: the built-in tables live for the whole process.
  return *new ValenceTable(std::move(*parsed));
}

}  // namespace

#include "valence_tables.inc"

ValenceTable::ValenceTable() {
  index_.fill(kNone);
  recompute_hash();
}

void ValenceTable::insert(Element element, ValenceEntry entry) {
  std::ranges::sort(entry.target_covalences);
  std::ranges::sort(entry.aromatic_valences);
  std::ranges::sort(entry.fallback_aromatic_valences);
  const std::uint8_t at = index_[element.index()];
  // An element already present has its lists replaced, not joined, and keeps its position, so the
  // index stays right.
  if (at != kNone) {
    entries_[at].second = std::move(entry);
  } else {
    const auto pos = std::ranges::lower_bound(entries_, element, {}, &Item::first);
    entries_.insert(pos, Item{element, std::move(entry)});
    // The insertion shifts each later entry by one, so all positions are written anew: a new entry
    // at 1 moves the old 1 to 2.
    index_.fill(kNone);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].first.index()] = static_cast<std::uint8_t>(i);
  }
  recompute_hash();
}

std::string ValenceTable::hash_text() const {
  std::string text;
  for (const auto& [element, e] : entries_) {
    text += element.symbol();
    text += ':';
    write_list(text, e.target_covalences);
    text += ':';
    write_list(text, e.aromatic_valences);
    text += ':';
    write_list(text, e.fallback_aromatic_valences);
    text += '\n';
  }
  return text;
}

void ValenceTable::recompute_hash() { content_hash_ = content_hash_of(hash_text()); }

std::string ValenceTable::content_hash_hex() const { return hash_hex(content_hash_); }

void ValenceTable::debug_fmt(DebugOut& out) const {
  auto r = out.record("ValenceTable");
  r.field("entries", entries_);
  r.field("content_hash", content_hash_hex());
  r.finish();
}

const ValenceTable& ValenceTable::default_table() { return DEFAULT_VALENCE_TABLE(); }

const ValenceTable& MDL_VALENCE_TABLE() {
  // The static is a reference, so no destructor runs at exit and the table stays usable while
  // other static objects are destroyed.
  static const ValenceTable& table = builtin(mdl_valence_table_text(), "built-in MDL valence table must be valid");
  return table;
}
const ValenceTable& SMILES_VALENCE_TABLE() {
  static const ValenceTable& table =
      builtin(smiles_valence_table_text(), "built-in SMILES valence table must be valid");
  return table;
}
const ValenceTable& DEFAULT_VALENCE_TABLE() {
  static const ValenceTable& table =
      builtin(default_valence_table_text(), "built-in default valence table must be valid");
  return table;
}

}  // namespace vesk::chemistry
