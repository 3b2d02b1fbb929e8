#pragma once
// The hashing schemes of the hashed fingerprints. They fix every bit of an
// identifier and are frozen: identifiers are compared across runs and fold
// into stored bit fingerprints. Integers enter every hashed buffer
// little-endian, back to back, without padding; XXH3 is the published 64-bit
// XXH3 with a seed and the default secret.
//
//   hash_combine(h, v)   h ^ (v + 0x9E3779B9 + (h << 6) + (h >> 2)), mod 2^32
//
//   RogersHahn (ECFP, seed 0xECF05EED00000001)
//     seed_hash(c...)           XXH3(seed; c as u32 ...)
//     combine(r, own, pairs)    XXH3(seed; r as u64, own as u64, (b as u32, y as u64) ...)
//   Morgan (32-bit identifiers in 64-bit words)
//     seed_hash(c...)           fold of hash_combine from 0 over the components
//     combine(r, own, pairs)    h = hash_combine(r - 1, own); per pair
//                               h = hash_combine(h, hash_combine(hash_combine(0, b), y))
//   RefinementXxh3Scheme over RefinementWidth64 (WL, seed 0xA1BA73055EED0001)
//     seed_hash(s)              XXH3(seed; s as u64)
//     refine(own, pairs)        c_i = XXH3(seed; label_i, colour_i), sorted ascending;
//                               XXH3(seed; own, c_1, c_2 ...)
//
// The circular schemes take their pairs sorted (bond value, then identifier)
// from the caller; the WL scheme sorts its contributions itself, so neither
// depends on the order of an atom's neighbours.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace vesk::chemistry {

inline constexpr std::uint32_t hash_combine(std::uint32_t h, std::uint32_t v) {
  return h ^ (v + 0x9E3779B9u + (h << 6) + (h >> 2));
}

// The seeds the featurizers build their schemes with.
inline constexpr std::uint64_t ecfp_seed = 0xECF05EED00000001ull;
inline constexpr std::uint64_t wl_seed = 0xA1BA73055EED0001ull;

struct RogersHahn {
  std::uint64_t seed = ecfp_seed;

  std::uint64_t seed_hash(std::span<const std::uint32_t> components) const;
  std::uint64_t combine(std::uint32_t round, std::uint64_t own,
                        std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted_pairs) const;
};

struct Morgan {
  std::uint64_t seed_hash(std::span<const std::uint32_t> components) const {
    std::uint32_t h = 0;
    for (const std::uint32_t c : components) h = hash_combine(h, c);
    return h;
  }
  std::uint64_t combine(std::uint32_t round, std::uint64_t own,
                        std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted_pairs) const {
    std::uint32_t h = hash_combine(round - 1, static_cast<std::uint32_t>(own));
    for (const auto& [b, y] : sorted_pairs)
      h = hash_combine(h, hash_combine(hash_combine(0, b), static_cast<std::uint32_t>(y)));
    return h;
  }
};

// The 64-bit identifier width of the WL scheme: XXH3 of the bytes under the seed.
struct RefinementWidth64 {
  static std::uint64_t hash(std::uint64_t seed, std::span<const std::uint8_t> bytes);
};

struct RefinementXxh3Scheme {
  std::uint64_t seed = wl_seed;

  std::uint64_t seed_hash(std::uint64_t node_seed) const;
  std::uint64_t refine(std::uint64_t own, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) const;
  // XXH3 of the colours in the given order; the refinement driver asks for
  // it, the fingerprints do not use it.
  std::uint64_t graph_hash(std::span<const std::uint64_t> colours) const;
};

}  // namespace vesk::chemistry
