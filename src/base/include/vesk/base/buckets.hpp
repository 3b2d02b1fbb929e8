#pragma once

// Entities grouped by a small key (a component, a rank) in one stable counting
// sort: flat arrays, no container per group.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

// The key of an entity that belongs to no group.
inline constexpr std::uint32_t kNoBucket = UINT32_MAX;

// The entities of group k are ids[offsets[k] .. offsets[k + 1]), ascending;
// `local[i]` is entity i's place within its group (kNoBucket where entity i
// belongs to none).
struct Buckets {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> local;

  std::span<const std::uint32_t> of(std::size_t k) const {
    return std::span<const std::uint32_t>(ids).subspan(offsets[k], offsets[k + 1] - offsets[k]);
  }
  std::size_t count(std::size_t k) const { return offsets[k + 1] - offsets[k]; }
};

// Entity i goes to group keys[i] (below `groups`, or kNoBucket for none).
inline Buckets bucket(std::span<const std::uint32_t> keys, std::size_t groups) {
  Buckets b;
  b.offsets.assign(groups + 1, 0);
  b.local.assign(keys.size(), kNoBucket);
  for (std::uint32_t k : keys)
    if (k != kNoBucket) ++b.offsets[k + 1];
  for (std::size_t k = 0; k < groups; ++k) b.offsets[k + 1] += b.offsets[k];
  b.ids.resize(b.offsets[groups]);
  std::vector<std::uint32_t> fill(b.offsets.begin(), b.offsets.end() - 1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint32_t k = keys[i];
    if (k == kNoBucket) continue;
    b.local[i] = fill[k] - b.offsets[k];
    b.ids[fill[k]++] = static_cast<std::uint32_t>(i);
  }
  return b;
}

}  // namespace vesk
