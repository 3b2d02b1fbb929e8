/*
 * Serialises integers into a byte buffer and hashes the bytes with seeded XXH3, for two schemes
 * that fold neighbour pairs into a node's own value. Integers are written byte by byte, lowest
 * first, so a hash does not depend on the machine's byte order. Only refine sorts what it is
 * given; elsewhere the caller's order is part of the result, so the same values in another order
 * hash as different input.
 */
#include "vesk/chemistry/fingerprint_hash.hpp"

#include <algorithm>
#include <vector>

#include <xxhash.h>
#include <boost/container/small_vector.hpp>

namespace vesk::chemistry {

namespace {

// A little-endian byte buffer, on the stack for molecule-sized inputs.
class Bytes {
 public:
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void reserve(std::size_t n) { bytes_.reserve(n); }
  std::uint64_t xxh3(std::uint64_t seed) const { return XXH3_64bits_withSeed(bytes_.data(), bytes_.size(), seed); }
  std::span<const std::uint8_t> view() const { return {bytes_.data(), bytes_.size()}; }

 private:
  boost::container::small_vector<std::uint8_t, 256> bytes_;
};

}  // namespace

std::uint64_t RogersHahn::seed_hash(std::span<const std::uint32_t> components) const {
  Bytes b;
  b.reserve(4 * components.size());
  for (const std::uint32_t c : components) b.u32(c);
  return b.xxh3(seed);
}

std::uint64_t RogersHahn::combine(std::uint32_t round, std::uint64_t own,
                                  std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted_pairs) const {
  Bytes b;
  // Two 8-byte words, then 12 bytes per pair: 20 pairs make 256 bytes, the largest input that
  // stays in the inline buffer.
  b.reserve(16 + 12 * sorted_pairs.size());
  // The 32-bit round is widened and takes 8 bytes; writing it as 4 would change the hashed input.
  b.u64(round);
  b.u64(own);
  for (const auto& [bond, neighbour] : sorted_pairs) {
    b.u32(bond);
    b.u64(neighbour);
  }
  return b.xxh3(seed);
}

std::uint64_t RefinementWidth64::hash(std::uint64_t seed, std::span<const std::uint8_t> bytes) {
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed);
}

std::uint64_t RefinementXxh3Scheme::seed_hash(std::uint64_t node_seed) const {
  Bytes b;
  b.u64(node_seed);
  return RefinementWidth64::hash(seed, b.view());
}

std::uint64_t RefinementXxh3Scheme::refine(std::uint64_t own,
                                           std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) const {
  // Each pair is hashed alone and the hashes are sorted, so the order of the pairs does not
  // matter. Repeats are kept: two equal neighbours differ from one.
  boost::container::small_vector<std::uint64_t, 16> contributions;
  contributions.reserve(pairs.size());
  for (const auto& [label, colour] : pairs) {
    Bytes b;
    b.u64(label);
    b.u64(colour);
    contributions.push_back(RefinementWidth64::hash(seed, b.view()));
  }
  std::sort(contributions.begin(), contributions.end());
  Bytes b;
  b.reserve(8 + 8 * contributions.size());
  b.u64(own);
  for (const std::uint64_t c : contributions) b.u64(c);
  return RefinementWidth64::hash(seed, b.view());
}

std::uint64_t RefinementXxh3Scheme::graph_hash(std::span<const std::uint64_t> colours) const {
  Bytes b;
  b.reserve(8 * colours.size());
  for (const std::uint64_t c : colours) b.u64(c);
  return RefinementWidth64::hash(seed, b.view());
}

}  // namespace vesk::chemistry
