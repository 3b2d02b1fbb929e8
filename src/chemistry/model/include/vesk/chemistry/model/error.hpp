#pragma once
// ConfigError: the failure of reading a valence table or an atom-type
// registry from TOML text. Two variants, each carrying the fault's text:
//   InvalidAtomTypeRegistry  "invalid atom type registry: {}"
//   InvalidValenceTable      "invalid valence table: {}"
// Debug: the variant name and the quoted text, InvalidValenceTable("...").

#include <cstdint>
#include <string>
#include <utility>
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
    friend bool operator==(const Determined&, const Determined&) = default;
    void debug_fmt(DebugOut& out) const { out.tuple("Determined").item(value).finish(); }
  };
  struct Underdetermined {
    R value;
    friend bool operator==(const Underdetermined&, const Underdetermined&) = default;
    void debug_fmt(DebugOut& out) const { out.tuple("Underdetermined").item(value).finish(); }
  };
  struct Contradictory {
    C contradiction;
    friend bool operator==(const Contradictory&, const Contradictory&) = default;
    void debug_fmt(DebugOut& out) const { out.tuple("Contradictory").item(contradiction).finish(); }
  };
  using Variant = std::variant<Determined, Underdetermined, Contradictory>;
  enum class Kind : std::uint8_t { Determined, Underdetermined, Contradictory };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant value;

  static Solution determined(R r) { return {Determined{std::move(r)}}; }
  static Solution underdetermined(R r) { return {Underdetermined{std::move(r)}}; }
  static Solution contradictory(C c) { return {Contradictory{std::move(c)}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool is_determined() const { return kind() == Kind::Determined; }
  bool is_underdetermined() const { return kind() == Kind::Underdetermined; }
  bool is_contradictory() const { return kind() == Kind::Contradictory; }
  // The result of a determined or underdetermined solution; null otherwise.
  const R* result() const {
    if (const auto* d = std::get_if<Determined>(&value)) return &d->value;
    if (const auto* u = std::get_if<Underdetermined>(&value)) return &u->value;
    return nullptr;
  }
  // The contradiction; null unless contradictory.
  const C* contradiction() const {
    const auto* c = std::get_if<Contradictory>(&value);
    return c ? &c->contradiction : nullptr;
  }

  friend bool operator==(const Solution&, const Solution&) = default;
  void debug_fmt(DebugOut& out) const { out.value(value); }
};

}  // namespace vesk::chemistry
