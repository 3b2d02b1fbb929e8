#pragma once
// ElectronCountsForm: the electron counts of the members of an aromatic system
// or multicenter bond, aligned by position with the relation entry's member
// order. A flat lattice: Undetermined (the top) or a vector of counts; two
// vectors are equal or unrelated, nothing lies between.
//
//   join   equal vectors stay; anything else is Undetermined
//   meet   Undetermined is the identity; different vectors give none
//   order  Undetermined first, vectors lexicographically (a prefix first)
//
// The length is not tied to the member count; it is compared only where
// positions are applied (`permute`).

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

class ElectronCountsForm {
 public:
  struct Undetermined {
    friend bool operator==(Undetermined, Undetermined) = default;
    friend std::strong_ordering operator<=>(Undetermined, Undetermined) = default;
    VESK_TUPLE_RECORD(Undetermined)
  };
  struct Lit {
    std::vector<std::int64_t> counts;
    friend bool operator==(const Lit&, const Lit&) = default;
    friend std::strong_ordering operator<=>(const Lit&, const Lit&) = default;
    VESK_TUPLE_RECORD(Lit, counts)
  };
  using Node = std::variant<Undetermined, Lit>;
  enum class Kind : std::uint8_t { Undetermined, Lit };
  static_assert(std::variant_size_v<Node> == 2, "Kind names every alternative of Node");

  ElectronCountsForm() = default;
  ElectronCountsForm(Undetermined) {}                 // NOLINT: a variant converts to its union
  ElectronCountsForm(Lit l) : node_(std::move(l)) {}  // NOLINT

  static ElectronCountsForm undetermined() { return {}; }
  static ElectronCountsForm lit(std::vector<std::int64_t> counts) { return Lit{std::move(counts)}; }

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  // The counts of a vector; null when Undetermined.
  const std::vector<std::int64_t>* counts() const {
    const auto* l = std::get_if<Lit>(&node_);
    return l ? &l->counts : nullptr;
  }

  // Reorders a vector of as many counts as positions so that entry i is the
  // old entry at positions[i]; Undetermined and a vector of another length
  // stay as they are. A position at or beyond the length stops the call.
  void permute(std::span<const ParticipantPosition> positions);

  friend bool operator==(const ElectronCountsForm&, const ElectronCountsForm&) = default;
  friend std::strong_ordering operator<=>(const ElectronCountsForm&, const ElectronCountsForm&) = default;
  // The variant index, then the counts' length and each count.
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

inline bool is_undetermined(const ElectronCountsForm& f) { return f.counts() == nullptr; }
// Any vector, the empty one included.
inline bool is_ground(const ElectronCountsForm& f) { return f.counts() != nullptr; }
inline bool is_compatible(const ElectronCountsForm& a, const ElectronCountsForm& b) {
  return !a.counts() || !b.counts() || *a.counts() == *b.counts();
}
std::optional<ElectronCountsForm> join(const ElectronCountsForm& a, const ElectronCountsForm& b);
std::optional<ElectronCountsForm> meet(const ElectronCountsForm& a, const ElectronCountsForm& b);
// The meet of the two exists and is the target: Undetermined admits
// everything, a vector only the equal vector.
inline bool matches(const ElectronCountsForm& pattern, const ElectronCountsForm& target) {
  return !pattern.counts() || pattern == target;
}
// Every form is its own normal form.
inline Normalized<ElectronCountsForm> normalize(ElectronCountsForm&& f) { return std::move(f); }
inline Normalized<MaybeOwned<ElectronCountsForm>> normalized(const ElectronCountsForm& f) {
  return MaybeOwned<ElectronCountsForm>::borrowed(f);
}
inline bool equiv(const ElectronCountsForm& a, const ElectronCountsForm& b) { return a == b; }

}  // namespace vesk::ir
