/*
 * Builds ascending (identifier, count) lists from fingerprint features and subtracts one list from
 * another. Raw features are sorted and their runs counted, while ready-made counts are checked for
 * order and narrowed to 32 bits. Both the binary-search lookup and the merge behind the signed
 * difference rely on that ascending order.
 */
#include "vesk/chemistry/fingerprint/fingerprint_features.hpp"

#include <algorithm>
#include <cstdint>

#include "vesk/base/stop.hpp"

namespace vesk::chemistry {

// Zero is refused because a missing entry already means zero; the range check must precede the
// cast, which would turn 2^32 into 0.
std::uint32_t CountedFeatureSet::narrow_count(std::uint64_t n) {
  check(n <= UINT32_MAX, "feature count fits u32");
  check(n > 0, "feature count is positive");
  return static_cast<std::uint32_t>(n);
}

// Merges nothing: entries sharing an identifier would all stay, and count() would report just one
// of them.
CountedFeatureSet CountedFeatureSet::sorted(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  CountedFeatureSet out;
  out.entries_ = std::move(entries);
  return out;
}

CountedFeatureSet CountedFeatureSet::from_features(std::vector<std::uint64_t> features) {
  std::sort(features.begin(), features.end());
  CountedFeatureSet out;
  for (const std::uint64_t id : features) {
    // Sorting made equal identifiers adjacent, so looking at the last entry is enough: {7, 3, 7}
    // becomes (3, 1), (7, 2).
    if (!out.entries_.empty() && out.entries_.back().first == id) {
      check(out.entries_.back().second < UINT32_MAX, "feature count fits u32");
      ++out.entries_.back().second;
    } else {
      out.entries_.emplace_back(id, 1u);
    }
  }
  return out;
}

CountedFeatureSet CountedFeatureSet::from_sorted_counts(std::span<const std::pair<std::uint64_t, std::size_t>> counts) {
  CountedFeatureSet out;
  out.entries_.reserve(counts.size());
  for (const auto& [id, n] : counts) {
    // The comparison is strict, so a repeated identifier fails too.
    check(out.entries_.empty() || out.entries_.back().first < id, "feature identifiers ascending");
    out.entries_.emplace_back(id, narrow_count(n));
  }
  return out;
}

std::uint32_t CountedFeatureSet::count(std::uint64_t id) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const Entry& e, std::uint64_t x) { return e.first < x; });
  // The search may stop at a larger identifier, hence the equality test.
  return it != entries_.end() && it->first == id ? it->second : 0u;
}

SignedFeatureSet SignedFeatureSet::difference(const CountedFeatureSet& minuend, const CountedFeatureSet& subtrahend) {
  // Counts reach 2^32 - 1, so a difference can leave the signed 32-bit
  // range: it saturates at the nearer bound rather than wrapping (a wrapped
  // value would carry the wrong sign, or vanish).
  const auto wrap = [](std::uint32_t m, std::uint32_t s) {
    // Widened before subtracting: 0 - 3000000000 stays exact, then clamps to -2147483648.
    const std::int64_t d = static_cast<std::int64_t>(m) - static_cast<std::int64_t>(s);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, INT32_MIN, INT32_MAX));
  };
  const auto m = minuend.entries(), s = subtrahend.entries();
  SignedFeatureSet out;
  std::size_t i = 0, j = 0;
  while (i < m.size() && j < s.size()) {
    if (m[i].first < s[j].first) {
      out.entries_.emplace_back(m[i].first, wrap(m[i].second, 0));
      ++i;
    } else if (s[j].first < m[i].first) {
      out.entries_.emplace_back(s[j].first, wrap(0, s[j].second));
      ++j;
    } else {
      // Equal counts cancel and leave no entry.
      if (m[i].second != s[j].second) out.entries_.emplace_back(m[i].first, wrap(m[i].second, s[j].second));
      ++i;
      ++j;
    }
  }
  // At most one tail is left, and its identifiers exceed those already written, so the output
  // stays ascending.
  for (; i < m.size(); ++i) out.entries_.emplace_back(m[i].first, wrap(m[i].second, 0));
  for (; j < s.size(); ++j) out.entries_.emplace_back(s[j].first, wrap(0, s[j].second));
  return out;
}

}  // namespace vesk::chemistry
