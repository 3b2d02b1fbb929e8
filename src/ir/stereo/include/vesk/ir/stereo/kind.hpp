#pragma once
// Stereo kinds: the coordination geometry of a stereo site.
//
// Every kind owns one coset space of the registry (vesk/chem/class_key.hpp):
// the numbered cosets of that space are the configurations a site of the kind
// can take. The action of every ligand permutation of the kind's degree on
// those cosets is tabulated once per kind (at most 720 permutations by at most
// 30 cosets), so reindexing a coset and classifying a permutation are table
// look-ups, cheap enough to run once per candidate ligand frame.
//
//   kind                 degree  cosets  chiral  involution
//   Tetrahedral          4       2       yes     the space's mirror [1, 0, 2, 3]
//   CisTrans             4       2       no      chosen swap [1, 0, 2, 3]
//   Axial                4       2       yes     the space's mirror [1, 0, 2, 3]
//   SquarePlanar         4       3       no      chosen swap [2, 1, 0, 3]
//   TrigonalBipyramidal  5       20      yes     the space's mirror [4, 1, 2, 3, 0]
//   Octahedral           6       30      yes     the space's mirror [5, 1, 2, 3, 4, 0]

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chem/class_key.hpp"
#include "vesk/chem/group.hpp"
#include "vesk/chem/permutation.hpp"

namespace vesk::ir {

using chem::Permutation;

class StereoKindTable;
struct CanonicalPermutation;

class StereoKind {
 public:
  // Variants in declaration order (the order of kinds).
  enum Value : std::uint8_t {
    Tetrahedral,
    CisTrans,
    Axial,
    SquarePlanar,
    TrigonalBipyramidal,
    Octahedral,
  };
  static constexpr std::size_t COUNT = 6;

  constexpr StereoKind(Value v) : v_(v) {}  // NOLINT: a variant converts to its union
  // The kind of index i (0..5); none otherwise.
  static constexpr std::optional<StereoKind> from_index(std::size_t i) {
    if (i >= COUNT) return std::nullopt;
    return StereoKind(static_cast<Value>(i));
  }

  constexpr Value value() const { return v_; }
  constexpr std::size_t index() const { return v_; }
  // The registry key of the kind's coset space: the geometry key of tag index + 4.
  chem::ClassKey class_key() const { return chem::ClassKey::from_stereo_kind_index(v_); }
  // The kind's coset space in the registry.
  const chem::CosetSpace& space() const { return class_key().space(); }
  // The coset action of the kind, tabulated on first use.
  const StereoKindTable& table() const;

  // The number of ligand positions: 4, 4, 4, 4, 5, 6 in kind order.
  std::size_t degree() const;
  // Whether the space's mirror moves some coset.
  bool is_chiral_class() const;
  // The mirror for chiral kinds; the chosen swap for CisTrans and SquarePlanar.
  Permutation involution() const;
  // How `p` acts on the kind's cosets: none when as the identity, else Mirror
  // (chiral kinds), Swap (achiral kinds) or Apply(p).
  std::optional<CanonicalPermutation> canonicalize_permutation(const Permutation& p) const;

  friend constexpr bool operator==(StereoKind, StereoKind) = default;
  friend constexpr std::strong_ordering operator<=>(StereoKind a, StereoKind b) { return a.v_ <=> b.v_; }
  void hash_feed(Hasher& h) const { h.variant(v_); }
  // The variant name: "Tetrahedral", …
  void debug_fmt(DebugOut& out) const;

 private:
  Value v_;
};

static_assert(sizeof(StereoKind) == 1);

// The class of a ligand permutation under a kind.
struct CanonicalPermutation {
  // Acts on the cosets as the kind's chosen swap.
  struct Swap {
    friend bool operator==(Swap, Swap) = default;
    VESK_TUPLE_RECORD(Swap)
  };
  // Acts on the cosets as the kind's mirror.
  struct Mirror {
    friend bool operator==(Mirror, Mirror) = default;
    VESK_TUPLE_RECORD(Mirror)
  };
  // Any other action; the permutation classified, unchanged.
  struct Apply {
    Permutation permutation;
    friend bool operator==(const Apply&, const Apply&) = default;
    VESK_TUPLE_RECORD(Apply, permutation)
  };

  using Variant = std::variant<Swap, Mirror, Apply>;
  enum class Kind : std::uint8_t { Swap, Mirror, Apply };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");
  Variant value;

  Kind kind() const { return static_cast<Kind>(value.index()); }

  friend bool operator==(const CanonicalPermutation&, const CanonicalPermutation&) = default;
  void hash_feed(Hasher& h) const { h.value(value); }
  // "Swap", "Mirror", "Apply(Permutation { … })"
  void debug_fmt(DebugOut& out) const { out.value(value); }
};

// The action of the ligand permutations of one kind's degree on its cosets,
// read from the kind's coset space once and shared for the life of the
// process. Agrees with CosetSpace::reindex for every coset and permutation.
class StereoKindTable {
 public:
  // How a permutation acts on the cosets, by the first test of the
  // classification that holds: as the identity, as the mirror (chiral kinds),
  // as the involution, or otherwise.
  enum class Action : std::uint8_t { Identity, Mirror, Swap, Other };

  const chem::CosetSpace& space() const { return *space_; }
  std::size_t degree() const { return degree_; }
  std::size_t coset_count() const { return count_; }
  bool is_chiral() const { return chiral_; }
  // The kind's involution (StereoKind::involution).
  const Permutation& involution() const { return involution_; }
  // The permutation of a Mirror term wrapper: the space's mirror for a chiral
  // kind, the identity otherwise.
  const Permutation& mirror() const { return mirror_; }

  // The coset images under g, entry k being the coset reached from coset k; an
  // empty row when g lies outside the parent group or has another degree.
  std::span<const std::uint8_t> row(const Permutation& g) const {
    if (g.degree != degree_) return {};
    const std::size_t r = g.rank();
    if (!in_parent_[r]) return {};
    return {images_.data() + r * count_, count_};
  }
  // The coset reached from coset k by g (g acting first); none when g lies
  // outside the parent group or k is no coset number.
  std::optional<std::uint32_t> reindex(std::uint32_t k, const Permutation& g) const {
    const auto r = row(g);
    if (k >= r.size()) return std::nullopt;
    return r[k];
  }
  // How g acts on the cosets.
  Action action(const Permutation& g) const {
    if (g.degree != degree_) return outside_action_;
    return action_[g.rank()];
  }
  std::optional<CanonicalPermutation> canonicalize_permutation(const Permutation& p) const;

  // Builds the table of a kind from its registry space.
  static StereoKindTable build(StereoKind kind);

 private:
  StereoKindTable() = default;

  const chem::CosetSpace* space_ = nullptr;
  std::size_t degree_ = 0;
  std::size_t count_ = 0;
  bool chiral_ = false;
  Permutation involution_;
  Permutation mirror_;
  std::vector<std::uint8_t> images_;     // by permutation rank, count_ entries each
  std::vector<std::uint8_t> in_parent_;  // by permutation rank
  std::vector<Action> action_;           // by permutation rank
  // The action of a permutation with no coset images (another degree, or
  // outside the parent group).
  Action outside_action_ = Action::Other;
};

// The derived classification of a stereo carrier.
enum class Stereogenicity : std::uint8_t { Symmetric, Prochiral, Stereogenic };
// The derived classification of two ligand positions of a stereo carrier.
enum class Topicity : std::uint8_t { Homotopic, Enantiotopic, Diastereotopic };

constexpr auto enum_names(Stereogenicity) {
  return std::to_array<std::string_view>({"Symmetric", "Prochiral", "Stereogenic"});
}
static_assert(enum_names(Stereogenicity{}).size() == std::to_underlying(Stereogenicity::Stereogenic) + 1);
constexpr auto enum_names(Topicity) {
  return std::to_array<std::string_view>({"Homotopic", "Enantiotopic", "Diastereotopic"});
}
static_assert(enum_names(Topicity{}).size() == std::to_underlying(Topicity::Diastereotopic) + 1);
inline void hash_feed(Hasher& h, Stereogenicity s) { h.variant(static_cast<std::uint8_t>(s)); }
inline void hash_feed(Hasher& h, Topicity t) { h.variant(static_cast<std::uint8_t>(t)); }

}  // namespace vesk::ir
