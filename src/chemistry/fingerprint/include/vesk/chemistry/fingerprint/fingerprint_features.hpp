#pragma once
// Feature sets: the sparse, canonical values the featurizers produce from
// their raw feature lists (repeats allowed, any order).
//
//   FeatureSet<std::uint64_t>       identifiers, strictly ascending
//   FeatureSet<StructuralKey>       byte keys, strictly ascending byte-wise
//                                   (a proper prefix first)
//   FeatureSet<TaggedId>            (side, identifier), Reactant before Product
//   CountedFeatureSet               (identifier, count >= 1), ids ascending
//   SignedFeatureSet                (identifier, difference != 0), ids ascending
//
// All are plain values, unchanged once built. `fold` turns an identifier set
// into a BitFp: bit (id mod width) for every identifier.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_bits.hpp"

namespace vesk::chemistry {

// The side of a reaction a feature comes from.
enum class ReactionSide : std::uint8_t { Reactant, Product };
constexpr auto enum_names(ReactionSide) { return std::to_array<std::string_view>({"Reactant", "Product"}); }
static_assert(enum_names(ReactionSide{}).size() == std::to_underlying(ReactionSide::Product) + 1);

// An identifier tagged with the side it comes from; ordered by side first.
using TaggedId = std::pair<ReactionSide, std::uint64_t>;
// A canonical structural key (bytes); ordered byte-wise.
using StructuralKey = std::vector<std::uint8_t>;

template <class T>
class FeatureSet {
 public:
  FeatureSet() = default;

  // The distinct elements, ascending.
  static FeatureSet from_features(std::vector<T> features) {
    std::sort(features.begin(), features.end());
    features.erase(std::unique(features.begin(), features.end()), features.end());
    FeatureSet out;
    out.items_ = std::move(features);
    return out;
  }

  std::span<const T> items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Moves the sorted elements out (the set is left empty).
  std::vector<T> take() && { return std::move(items_); }

  // The number of common elements, by one merge of the two sorted lists.
  std::size_t intersection_size(const FeatureSet& other) const {
    std::size_t n = 0;
    for (std::size_t i = 0, j = 0; i < items_.size() && j < other.items_.size();) {
      if (items_[i] < other.items_[j]) {
        ++i;
      } else if (other.items_[j] < items_[i]) {
        ++j;
      } else {
        ++n, ++i, ++j;
      }
    }
    return n;
  }
  // n / (|A| + |B| - n) with n the intersection size; 0.0 for two empty sets.
  double tanimoto(const FeatureSet& other) const {
    const std::size_t n = intersection_size(other), all = items_.size() + other.items_.size() - n;
    return all == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(all);
  }
  // 2n / (|A| + |B|); 0.0 for two empty sets.
  double dice(const FeatureSet& other) const {
    const std::size_t total = items_.size() + other.items_.size();
    return total == 0 ? 0.0 : 2.0 * static_cast<double>(intersection_size(other)) / static_cast<double>(total);
  }
  // Whether every element is in `other`: each found by binary search in the
  // part of `other` past the previous one.
  bool is_subset(const FeatureSet& other) const {
    auto from = other.items_.begin();
    for (const T& x : items_) {
      from = std::lower_bound(from, other.items_.end(), x);
      if (from == other.items_.end() || x < *from) return false;
      ++from;
    }
    return true;
  }

  // A BitFp of `width` bits with bit (id mod width) set for every identifier;
  // ZeroWidth for width 0, CapacityExceeded above BitFp::max_width; throws
  // std::bad_alloc when the bits cannot be allocated.
  std::expected<BitFp, FingerprintError> fold(std::uint64_t width) const
    requires std::same_as<T, std::uint64_t>
  {
    if (width == 0) return std::unexpected(FingerprintError{FingerprintError::ZeroWidth{}});
    auto fp = BitFp::zeros(width);
    if (!fp) return fp;
    for (const std::uint64_t id : items_) fp->set(id % width);
    return fp;
  }

  friend bool operator==(const FeatureSet&, const FeatureSet&) = default;
  void debug_fmt(DebugOut& out) const { out.value(items_); }

 private:
  std::vector<T> items_;
};

using IdFeatureSet = FeatureSet<std::uint64_t>;
using KeyFeatureSet = FeatureSet<StructuralKey>;
using TaggedFeatureSet = FeatureSet<TaggedId>;

class CountedFeatureSet {
 public:
  using Entry = std::pair<std::uint64_t, std::uint32_t>;
  CountedFeatureSet() = default;

  // Each distinct identifier with its number of occurrences. Stops with
  // "feature count fits u32" past 2^32 - 1 occurrences of one identifier.
  static CountedFeatureSet from_features(std::vector<std::uint64_t> features);
  // The map's entries sorted by identifier. Stops with "feature count fits
  // u32" on a count above 2^32 - 1 and "feature count is positive" on 0.
  template <class Count>
  static CountedFeatureSet from_counts(const std::unordered_map<std::uint64_t, Count>& counts) {
    std::vector<Entry> entries;
    entries.reserve(counts.size());
    for (const auto& [id, n] : counts) entries.emplace_back(id, narrow_count(static_cast<std::uint64_t>(n)));
    return sorted(std::move(entries));
  }

  // Entries already ascending by identifier and distinct, with their
  // counts (as graph::Refinement::sorted_counts gives them). Stops with
  // "feature count fits u32" on a count above 2^32 - 1 and "feature count is
  // positive" on 0.
  static CountedFeatureSet from_sorted_counts(std::span<const std::pair<std::uint64_t, std::size_t>> counts);

  std::span<const Entry> entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The count of `id`, 0 when absent.
  std::uint32_t count(std::uint64_t id) const;
  std::vector<Entry> take() && { return std::move(entries_); }

  friend bool operator==(const CountedFeatureSet&, const CountedFeatureSet&) = default;
  void debug_fmt(DebugOut& out) const { out.value(entries_); }

 private:
  static std::uint32_t narrow_count(std::uint64_t n);
  static CountedFeatureSet sorted(std::vector<Entry> entries);
  std::vector<Entry> entries_;
};

class SignedFeatureSet {
 public:
  using Entry = std::pair<std::uint64_t, std::int32_t>;
  SignedFeatureSet() = default;

  // minuend - subtrahend by a merge on identifiers: equal counts vanish, an
  // identifier of one side only keeps its count (negated for the
  // subtrahend). A difference outside the signed 32-bit range saturates at
  // the nearer bound.
  static SignedFeatureSet difference(const CountedFeatureSet& minuend, const CountedFeatureSet& subtrahend);

  std::span<const Entry> entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry> take() && { return std::move(entries_); }

  friend bool operator==(const SignedFeatureSet&, const SignedFeatureSet&) = default;
  void debug_fmt(DebugOut& out) const { out.value(entries_); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace vesk::chemistry
