#pragma once
// The atom-type registry: for each element and charge, the complete atom
// forms (atom types) an atom of that element and charge may take, each read
// from an atom string such as "C #v3 #h" or "N #c+ #v4".
//
// Keys are (element, charge) and (element, no charge); the key without charge
// holds every pattern of the element over all charges, in registration order.
// Keys order by element, then no charge before every charge, charges
// ascending.
//
// TOML form: one table per element (symbol in any letter case) whose keys are
// charges in decimal with an optional sign ("0", "-1", "+1"), each an array
// of atom strings. Element keys and, within an element, charge keys are taken
// in byte order; repeated keys add patterns, never replace them.
//
// Content hash: XXH3-64 (seed 0) of one line per key in map order,
// "C,Some(-1):<pattern>,<pattern>,\n" (None for the key without charge),
// the patterns' structural Debug texts sorted by bytes.
//
// DEFAULT_ATOM_TYPE_REGISTRY() is parsed once from the embedded text (written
// by tools/gen_atom_types.py) and shared.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/chem/element.hpp"
#include "vesk/chemistry/model/error.hpp"
#include "vesk/ir/entity/atom.hpp"

namespace vesk::chemistry {

using chem::Element;

class AtomTypeRegistry {
 public:
  using Key = std::pair<Element, std::optional<std::int8_t>>;
  using Patterns = std::map<Key, std::vector<ir::AtomForm>>;

  // The empty registry.
  AtomTypeRegistry();
  static AtomTypeRegistry new_() { return AtomTypeRegistry(); }
  // `new_`, then `add` for each pattern in order.
  static AtomTypeRegistry from_atoms(std::span<const ir::AtomForm> patterns);
  // `from_atoms` after checking every pattern as a TOML entry is checked: a
  // literal element, a literal charge in -128..=127 and `check_pattern`.
  static std::expected<AtomTypeRegistry, ConfigError> try_from_atoms(std::span<const ir::AtomForm> patterns);
  static std::expected<AtomTypeRegistry, ConfigError> from_toml_str(std::string_view text);
  // The shared built-in registry.
  static const AtomTypeRegistry& default_registry();

  // The pattern needs a literal element and a literal charge in -128..=127;
  // otherwise the call stops ("registry entries must have literal elements",
  // "registry entries must have literal charges").
  void add(ir::AtomForm pattern);

  // Every pattern of the element over all charges; empty if none.
  std::span<const ir::AtomForm> patterns_for_element(Element element) const;
  std::span<const ir::AtomForm> patterns_for_element_and_charge(Element element, std::int64_t charge) const;
  const Patterns& patterns() const { return patterns_; }

  std::uint64_t content_hash() const { return content_hash_; }
  std::string content_hash_hex() const;
  void recompute_hash();
  std::string hash_text() const;

  friend bool operator==(const AtomTypeRegistry& a, const AtomTypeRegistry& b) { return a.patterns_ == b.patterns_; }

 private:
  friend struct RegistryBuilder;
  // Appends without recomputing the hash.
  void push(Key key, ir::AtomForm pattern);
  // `add` without recomputing the hash.
  void add_unhashed(ir::AtomForm pattern);

  // The hash text of one key: its patterns' Debug texts, sorted.
  static std::string key_line(const Key& key, std::span<const std::string> sorted_texts);

  Patterns patterns_;
  std::uint64_t content_hash_ = 0;
  // Each key's sorted Debug texts and its hash-text line, kept from the
  // first `add` on so that adding patterns one by one renders each pattern
  // and line once; empty (and unused) in a registry built whole.
  struct Rendered {
    std::vector<std::string> texts;
    std::string line;
  };
  std::map<Key, Rendered> rendered_;
  bool keep_rendered_ = false;
};

// One pattern of the section (element, charge): the atom string raised to a
// complete form (every atom field filled but tetrahedral stereo), checked to
// have a literal element and charge equal to the section's, and checked with
// `check_pattern`.
std::expected<ir::AtomForm, ConfigError> parse_entry(std::string_view text, Element element, std::int64_t charge);

// Whether the pattern's literal fields describe an atom: no negative count of
// implicit hydrogens, lone pairs or unpaired electrons, a spin multiplicity
// valid with its unpaired electrons, an isotope mass that is a known isotope
// of its element. The error names the pattern by `text` and the field.
std::expected<void, ConfigError> check_pattern(const ir::AtomForm& pattern, std::string_view text);

const AtomTypeRegistry& DEFAULT_ATOM_TYPE_REGISTRY();
// The embedded TOML text of the built-in registry.
std::string_view default_atom_type_registry_text();

}  // namespace vesk::chemistry
