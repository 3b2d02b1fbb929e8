#pragma once
// NoncovalentBondForm: the value of one noncovalent interaction between two
// atoms (the pair is the molecule's relation topology, not part of the
// value): its kind and its constraints, which hold at most one entry,
// `Intramolecular` with a BooleanForm. The intramolecular value of a form is
// that entry's flag, Undetermined when there is no entry.
//
//   join     the kind kept when both are the same literal, else Undetermined;
//            the entry kept only when both hold the same literal
//   meet     Undetermined kinds take the other side's, two literals must be
//            equal; intramolecular literals must agree; an Undetermined entry
//            is never kept
//   matches  the pattern's kind is Undetermined or equals the target's; the
//            pattern's intramolecular value is Undetermined or equals the
//            target's
//   normalize  drops an Undetermined entry; never a contradiction
//
// NoncovalentBondUpdate: an optional kind (present, Undetermined included,
// sets it) and a keyed overlay (an Undetermined entry removes the key).

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/one_entry.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

enum class NoncovalentBondKind : std::uint8_t { HydrogenBond, HalogenBond, ChalcogenBond, Ionic, VanDerWaals };
constexpr auto enum_names(NoncovalentBondKind) {
  return std::to_array<std::string_view>({"HydrogenBond", "HalogenBond", "ChalcogenBond", "Ionic", "VanDerWaals"});
}
static_assert(enum_names(NoncovalentBondKind{}).size() == std::to_underlying(NoncovalentBondKind::VanDerWaals) + 1);
constexpr std::string_view enum_name(NoncovalentBondKind k) { return vesk::enum_name(k); }
inline void hash_feed(Hasher& h, NoncovalentBondKind k) { h.variant(static_cast<std::uint8_t>(k)); }

class NoncovalentBondKindForm {
 public:
  struct Undetermined {
    friend bool operator==(Undetermined, Undetermined) = default;
    friend std::strong_ordering operator<=>(Undetermined, Undetermined) = default;
    VESK_TUPLE_RECORD(Undetermined)
  };
  struct Lit {
    NoncovalentBondKind kind;
    friend bool operator==(Lit, Lit) = default;
    friend std::strong_ordering operator<=>(Lit, Lit) = default;
    VESK_TUPLE_RECORD(Lit, kind)
  };
  using Node = std::variant<Undetermined, Lit>;
  enum class Kind : std::uint8_t { Undetermined, Lit };
  static_assert(std::variant_size_v<Node> == 2, "Kind names every alternative of Node");

  constexpr NoncovalentBondKindForm() = default;
  constexpr NoncovalentBondKindForm(Undetermined) {}      // NOLINT: a variant converts to its union
  constexpr NoncovalentBondKindForm(Lit l) : node_(l) {}  // NOLINT

  static constexpr NoncovalentBondKindForm undetermined() { return {}; }
  static constexpr NoncovalentBondKindForm lit(NoncovalentBondKind k) { return Lit{k}; }

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  // The literal kind; none when Undetermined.
  std::optional<NoncovalentBondKind> lit_value() const {
    const auto* l = std::get_if<Lit>(&node_);
    return l ? std::optional(l->kind) : std::nullopt;
  }

  friend bool operator==(const NoncovalentBondKindForm&, const NoncovalentBondKindForm&) = default;
  friend std::strong_ordering operator<=>(const NoncovalentBondKindForm&, const NoncovalentBondKindForm&) = default;
  // The variant index (Undetermined 0, Lit 1), then the kind's index.
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

inline bool is_undetermined(const NoncovalentBondKindForm& f) { return !f.lit_value(); }
inline bool is_ground(const NoncovalentBondKindForm& f) { return f.lit_value().has_value(); }
inline bool is_compatible(const NoncovalentBondKindForm& a, const NoncovalentBondKindForm& b) {
  return !a.lit_value() || !b.lit_value() || a == b;
}
inline std::optional<NoncovalentBondKindForm> join(const NoncovalentBondKindForm& a, const NoncovalentBondKindForm& b) {
  return a == b ? a : NoncovalentBondKindForm::undetermined();
}
inline std::optional<NoncovalentBondKindForm> meet(const NoncovalentBondKindForm& a, const NoncovalentBondKindForm& b) {
  if (!a.lit_value()) return b;
  if (!b.lit_value() || a == b) return a;
  return std::nullopt;
}
inline bool matches(const NoncovalentBondKindForm& pattern, const NoncovalentBondKindForm& target) {
  return !pattern.lit_value() || pattern == target;
}
inline Normalized<NoncovalentBondKindForm> normalize(NoncovalentBondKindForm&& f) { return f; }
inline Normalized<MaybeOwned<NoncovalentBondKindForm>> normalized(const NoncovalentBondKindForm& f) {
  return MaybeOwned<NoncovalentBondKindForm>::borrowed(f);
}
inline bool equiv(const NoncovalentBondKindForm& a, const NoncovalentBondKindForm& b) { return a == b; }

struct NoncovalentBondForm {
  NoncovalentBondKindForm kind;
  NoncovalentBondConstraintsForm constraints;

  // The intramolecular value: the entry's flag, Undetermined without one.
  BooleanForm intramolecular() const { return constraints.intramolecular(); }

  // Held in a relation set: no per-participant data to reorder.
  void on_permutation(std::span<const ParticipantPosition>) {}

  friend bool operator==(const NoncovalentBondForm&, const NoncovalentBondForm&) = default;
  friend std::strong_ordering operator<=>(const NoncovalentBondForm&, const NoncovalentBondForm&) = default;
  VESK_RECORD(NoncovalentBondForm, kind, constraints)
};

struct NoncovalentBondUpdate {
  std::optional<NoncovalentBondKindForm> kind;
  NoncovalentBondConstraintsForm constraints;

  friend bool operator==(const NoncovalentBondUpdate&, const NoncovalentBondUpdate&) = default;
  // The kind's presence flag and form, then the entry count and each entry.
  VESK_RECORD(NoncovalentBondUpdate, kind, constraints)
};

bool is_compatible(const NoncovalentBondForm& a, const NoncovalentBondForm& b);
bool is_undetermined(const NoncovalentBondForm& a);
bool is_ground(const NoncovalentBondForm& a);
// Always a form.
std::optional<NoncovalentBondForm> join(const NoncovalentBondForm& a, const NoncovalentBondForm& b);
std::optional<NoncovalentBondForm> meet(const NoncovalentBondForm& a, const NoncovalentBondForm& b);
bool matches(const NoncovalentBondForm& pattern, const NoncovalentBondForm& target);
// Never a contradiction.
Normalized<NoncovalentBondForm> normalize(NoncovalentBondForm&& a);
Normalized<MaybeOwned<NoncovalentBondForm>> normalized(const NoncovalentBondForm& a);
bool equiv(const NoncovalentBondForm& a, const NoncovalentBondForm& b);
NoncovalentBondUpdate difference_to(const NoncovalentBondForm& from, const NoncovalentBondForm& to);

}  // namespace vesk::ir
