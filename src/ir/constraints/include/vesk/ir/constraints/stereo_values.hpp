#pragma once
// The values a stereo atom or stereo bond can be constrained by, relative to
// the entity's ordered ligand frame.
//
// Subset forms over a three-value domain (TopicityRelationForm over Topicity,
// StereogenicityForm over Stereogenicity):
//   Undetermined   every value (the top)
//   Lit(x)         exactly x
//   LitSet({…})    the listed values (may be empty or hold one value)
//   NotSet({…})    every value not listed
// Normal forms are exactly Undetermined, Lit(x) and NotSet({y}): a set of two
// values is written as the complement of the third. An empty admitted set is
// a contradiction. join and meet take the union and intersection of the
// admitted sets; matches(p, t) asks whether t's admitted set lies in p's,
// unnormalised. is_undetermined and is_ground look at the variant only.
//
// Keyed payloads (binary operations need equal keys, else none or false):
//   LigandSymmetryForm { permutation: OrientedLigandPermutation, invariant: BooleanForm }
//   FluxionalityForm   { permutation: LigandPermutation, active: BooleanForm }
//   TopicityForm       { pair: StereoLigandPair, relation: TopicityRelationForm }
// A permutation is used exactly as built: two permutations that differ only
// in degree are different keys.

#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/traits.hpp"
#include "vesk/ir/stereo/kind.hpp"

namespace vesk::ir {

using chem::Orientation;

template <class D>
class SubsetForm {
 public:
  enum class Kind : std::uint8_t { Undetermined, Lit, LitSet, NotSet };
  // The domain's values as bits, bit i for the value of index i.
  using Mask = std::uint8_t;
  static constexpr std::size_t domain_size = 3;
  static constexpr Mask full = 0b111;

  constexpr SubsetForm() = default;
  static constexpr SubsetForm undetermined() { return {}; }
  static constexpr SubsetForm lit(D v) { return {Kind::Lit, bit(v)}; }
  static constexpr SubsetForm lit_set(std::initializer_list<D> vs) { return {Kind::LitSet, mask_of(vs)}; }
  static constexpr SubsetForm not_set(std::initializer_list<D> vs) { return {Kind::NotSet, mask_of(vs)}; }
  static constexpr SubsetForm lit_set_mask(Mask m) { return {Kind::LitSet, static_cast<Mask>(m & full)}; }
  static constexpr SubsetForm not_set_mask(Mask m) { return {Kind::NotSet, static_cast<Mask>(m & full)}; }

  constexpr Kind kind() const { return kind_; }
  // The value of a Lit; none otherwise.
  constexpr std::optional<D> lit_value() const {
    if (kind_ != Kind::Lit) return std::nullopt;
    for (std::size_t i = 0; i < domain_size; ++i)
      if (mask_ & (1u << i)) return static_cast<D>(i);
    return std::nullopt;
  }
  // The written set of a LitSet or NotSet (the value's bit for a Lit, 0 for
  // Undetermined).
  constexpr Mask written() const { return mask_; }
  // The admitted values.
  constexpr Mask to_set() const {
    switch (kind_) {
      case Kind::Undetermined: return full;
      case Kind::Lit:
      case Kind::LitSet: return mask_;
      case Kind::NotSet: return static_cast<Mask>(full & ~mask_);
    }
    return full;
  }

  friend constexpr bool operator==(const SubsetForm&, const SubsetForm&) = default;
  // Variant first, then the literal, or the written sets member by member
  // ascending, a proper prefix first.
  friend constexpr std::strong_ordering operator<=>(const SubsetForm& a, const SubsetForm& b) {
    if (auto c = a.kind_ <=> b.kind_; c != 0) return c;
    // Walk both member lists ascending.
    unsigned i = 0, j = 0;
    for (;;) {
      while (i < domain_size && !(a.mask_ & (1u << i))) ++i;
      while (j < domain_size && !(b.mask_ & (1u << j))) ++j;
      if (i == domain_size && j == domain_size) return std::strong_ordering::equal;
      if (i == domain_size) return std::strong_ordering::less;
      if (j == domain_size) return std::strong_ordering::greater;
      if (i != j) return i <=> j;
      ++i;
      ++j;
    }
  }
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;

 private:
  constexpr SubsetForm(Kind k, Mask m) : kind_(k), mask_(m) {}
  static constexpr Mask bit(D v) { return static_cast<Mask>(1u << static_cast<unsigned>(v)); }
  static constexpr Mask mask_of(std::initializer_list<D> vs) {
    Mask m = 0;
    for (D v : vs) m = static_cast<Mask>(m | bit(v));
    return m;
  }

  Kind kind_ = Kind::Undetermined;
  Mask mask_ = 0;
};

using TopicityRelationForm = SubsetForm<Topicity>;
using StereogenicityForm = SubsetForm<Stereogenicity>;

template <class D>
constexpr bool is_undetermined(const SubsetForm<D>& f) {
  return f.kind() == SubsetForm<D>::Kind::Undetermined;
}
template <class D>
constexpr bool is_ground(const SubsetForm<D>& f) {
  return f.kind() == SubsetForm<D>::Kind::Lit;
}
template <class D>
Normalized<SubsetForm<D>> normalize(SubsetForm<D>&& f);
// Undetermined and Lit come back borrowed.
template <class D>
Normalized<MaybeOwned<SubsetForm<D>>> normalized(const SubsetForm<D>& f);
// Always a value: Undetermined when neither side admits anything.
template <class D>
std::optional<SubsetForm<D>> join(const SubsetForm<D>& a, const SubsetForm<D>& b);
template <class D>
std::optional<SubsetForm<D>> meet(const SubsetForm<D>& a, const SubsetForm<D>& b);
template <class D>
constexpr bool matches(const SubsetForm<D>& pattern, const SubsetForm<D>& target) {
  return (target.to_set() & ~pattern.to_set()) == 0;
}
template <class D>
constexpr bool is_compatible(const SubsetForm<D>& a, const SubsetForm<D>& b) {
  return (a.to_set() & b.to_set()) != 0;
}
template <class D>
bool equiv(const SubsetForm<D>& a, const SubsetForm<D>& b);
template <class D>
constexpr bool admits_missing(const SubsetForm<D>& p) {
  return matches(p, SubsetForm<D>::undetermined());
}

// An unordered pair of ligand positions, stored smaller first; the two may be
// equal. Every way of building one orders the two positions, so a pair given
// larger first is the same pair (and the same key).
struct StereoLigandPair {
  StereoLigandPosition first;
  StereoLigandPosition second;

  constexpr StereoLigandPair() = default;
  constexpr StereoLigandPair(StereoLigandPosition a, StereoLigandPosition b)
      : first(a <= b ? a : b), second(a <= b ? b : a) {}

  static constexpr StereoLigandPair of(StereoLigandPosition a, StereoLigandPosition b) { return {a, b}; }
  static constexpr StereoLigandPair of(std::uint32_t a, std::uint32_t b) {
    return of(StereoLigandPosition(a), StereoLigandPosition(b));
  }

  friend constexpr bool operator==(const StereoLigandPair&, const StereoLigandPair&) = default;
  friend constexpr std::strong_ordering operator<=>(const StereoLigandPair&, const StereoLigandPair&) = default;
  VESK_RECORD(StereoLigandPair, first, second)
};

// A permutation of ligand positions, used exactly as built.
struct LigandPermutation {
  chem::Permutation permutation;

  friend constexpr bool operator==(const LigandPermutation&, const LigandPermutation&) = default;
  friend constexpr std::strong_ordering operator<=>(const LigandPermutation&, const LigandPermutation&) = default;
  VESK_TUPLE_RECORD(LigandPermutation, permutation)
};

struct OrientedLigandPermutation {
  LigandPermutation permutation;
  Orientation orientation = Orientation::Proper;

  friend constexpr bool operator==(const OrientedLigandPermutation&, const OrientedLigandPermutation&) = default;
  friend constexpr std::strong_ordering operator<=>(const OrientedLigandPermutation&,
                                                    const OrientedLigandPermutation&) = default;
  VESK_RECORD(OrientedLigandPermutation, permutation, orientation)
};

struct LigandSymmetryForm {
  OrientedLigandPermutation permutation;
  BooleanForm invariant;

  friend bool operator==(const LigandSymmetryForm&, const LigandSymmetryForm&) = default;
  friend std::strong_ordering operator<=>(const LigandSymmetryForm&, const LigandSymmetryForm&) = default;
  VESK_RECORD(LigandSymmetryForm, permutation, invariant)
};

struct FluxionalityForm {
  LigandPermutation permutation;
  BooleanForm active;

  friend bool operator==(const FluxionalityForm&, const FluxionalityForm&) = default;
  friend std::strong_ordering operator<=>(const FluxionalityForm&, const FluxionalityForm&) = default;
  VESK_RECORD(FluxionalityForm, permutation, active)
};

struct TopicityForm {
  StereoLigandPair pair;
  TopicityRelationForm relation;

  friend bool operator==(const TopicityForm&, const TopicityForm&) = default;
  friend std::strong_ordering operator<=>(const TopicityForm&, const TopicityForm&) = default;
  VESK_RECORD(TopicityForm, pair, relation)
};

bool is_undetermined(const LigandSymmetryForm& f);
bool is_ground(const LigandSymmetryForm& f);
bool is_compatible(const LigandSymmetryForm& a, const LigandSymmetryForm& b);
std::optional<LigandSymmetryForm> join(const LigandSymmetryForm& a, const LigandSymmetryForm& b);
std::optional<LigandSymmetryForm> meet(const LigandSymmetryForm& a, const LigandSymmetryForm& b);
bool matches(const LigandSymmetryForm& pattern, const LigandSymmetryForm& target);
// Always normal.
Normalized<LigandSymmetryForm> normalize(LigandSymmetryForm&& f);
Normalized<MaybeOwned<LigandSymmetryForm>> normalized(const LigandSymmetryForm& f);
bool equiv(const LigandSymmetryForm& a, const LigandSymmetryForm& b);
// A missing ligand-symmetry entry never matches: it is not read as undetermined.
constexpr bool admits_missing(const LigandSymmetryForm&) { return false; }

bool is_undetermined(const FluxionalityForm& f);
bool is_ground(const FluxionalityForm& f);
bool is_compatible(const FluxionalityForm& a, const FluxionalityForm& b);
std::optional<FluxionalityForm> join(const FluxionalityForm& a, const FluxionalityForm& b);
std::optional<FluxionalityForm> meet(const FluxionalityForm& a, const FluxionalityForm& b);
bool matches(const FluxionalityForm& pattern, const FluxionalityForm& target);
Normalized<FluxionalityForm> normalize(FluxionalityForm&& f);
Normalized<MaybeOwned<FluxionalityForm>> normalized(const FluxionalityForm& f);
bool equiv(const FluxionalityForm& a, const FluxionalityForm& b);
// A missing fluxionality entry never matches.
constexpr bool admits_missing(const FluxionalityForm&) { return false; }

bool is_undetermined(const TopicityForm& f);
bool is_ground(const TopicityForm& f);
bool is_compatible(const TopicityForm& a, const TopicityForm& b);
std::optional<TopicityForm> join(const TopicityForm& a, const TopicityForm& b);
std::optional<TopicityForm> meet(const TopicityForm& a, const TopicityForm& b);
bool matches(const TopicityForm& pattern, const TopicityForm& target);
Normalized<TopicityForm> normalize(TopicityForm&& f);
Normalized<MaybeOwned<TopicityForm>> normalized(const TopicityForm& f);
bool equiv(const TopicityForm& a, const TopicityForm& b);
// A missing topicity entry reads as an undetermined relation for the pair.
inline bool admits_missing(const TopicityForm& p) { return admits_missing(p.relation); }

}  // namespace vesk::ir
