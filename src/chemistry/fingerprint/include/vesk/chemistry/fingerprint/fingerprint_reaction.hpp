#pragma once
// Reaction fingerprints: the hashed features of both sides of a reaction
// rule, combined. The reactant side is the reaction's left-hand molecule as
// stored; the product side is the right-hand projection of its union frame
// (ir::to_reaction_span, then ReactionSpan::rhs).
//
//   Difference     product counts minus reactant counts (featurize_counted);
//                  features the reaction leaves alone cancel
//   DisjointUnion  every reactant identifier tagged Reactant and every
//                  product identifier tagged Product (featurize)
//
// A union frame that cannot be built is InconsistentReaction; a side that is
// not concrete is NotDetermined (the reactant is featurized first, so its
// error wins).

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_bits.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_circular.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_features.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::chemistry {

enum class ReactionFingerprintMode : std::uint8_t { Difference, DisjointUnion };
constexpr auto enum_names(ReactionFingerprintMode) {
  return std::to_array<std::string_view>({"Difference", "DisjointUnion"});
}
static_assert(enum_names(ReactionFingerprintMode{}).size() ==
              std::to_underlying(ReactionFingerprintMode::DisjointUnion) + 1);

struct ReactionCombinedFingerprint {
  struct Difference {
    SignedFeatureSet features;
    VESK_TUPLE_RECORD(Difference, features)
    friend bool operator==(const Difference&, const Difference&) = default;
  };
  struct DisjointUnion {
    TaggedFeatureSet features;
    VESK_TUPLE_RECORD(DisjointUnion, features)
    friend bool operator==(const DisjointUnion&, const DisjointUnion&) = default;
  };
  using Variant = std::variant<Difference, DisjointUnion>;
  enum class Kind : std::uint8_t { Difference, DisjointUnion };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  friend bool operator==(const ReactionCombinedFingerprint&, const ReactionCombinedFingerprint&) = default;
  void debug_fmt(DebugOut& out) const { out.value(value); }
};

std::expected<ReactionCombinedFingerprint, FingerprintError> featurize_reaction(const ir::Reaction& reaction,
                                                                                const Featurizer& featurizer,
                                                                                ReactionFingerprintMode mode);

}  // namespace vesk::chemistry
