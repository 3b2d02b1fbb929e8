#pragma once
// ConfigError: the failure of reading a valence table or an atom-type
// registry from TOML text. Two variants, each carrying the fault's text:
//   InvalidAtomTypeRegistry  "invalid atom type registry: {}"
//   InvalidValenceTable      "invalid valence table: {}"
// Debug: the variant name and the quoted text, InvalidValenceTable("...").

#include <cstdint>
#include <string>
#include <variant>

#include "vesk/base/debug.hpp"

namespace vesk::chemistry {

struct ConfigError {
  struct InvalidAtomTypeRegistry {
    std::string text;
    friend bool operator==(const InvalidAtomTypeRegistry&, const InvalidAtomTypeRegistry&) = default;
  };
  struct InvalidValenceTable {
    std::string text;
    friend bool operator==(const InvalidValenceTable&, const InvalidValenceTable&) = default;
  };
  using Variant = std::variant<InvalidAtomTypeRegistry, InvalidValenceTable>;
  enum class Kind : std::uint8_t { InvalidAtomTypeRegistry, InvalidValenceTable };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant error;

  static ConfigError registry(std::string text) { return {InvalidAtomTypeRegistry{std::move(text)}}; }
  static ConfigError table(std::string text) { return {InvalidValenceTable{std::move(text)}}; }

  Kind kind() const { return static_cast<Kind>(error.index()); }
  // The carried text, without the variant's prefix.
  const std::string& text() const;
  std::string message() const;
  void debug_fmt(DebugOut& out) const;
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

// Three-valued result of the resolver and its steps: a determined result, an
// underdetermined result or a contradiction.
template <class R, class C>
struct Solution {
  struct Determined {
    R value;
  };
  struct Underdetermined {
    R value;
  };
  struct Contradictory {
    C contradiction;
  };
  using Variant = std::variant<Determined, Underdetermined, Contradictory>;
  enum class Kind : std::uint8_t { Determined, Underdetermined, Contradictory };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant value;
  Kind kind() const { return static_cast<Kind>(value.index()); }
};

}  // namespace vesk::chemistry
