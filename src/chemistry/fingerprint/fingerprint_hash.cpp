#include "vesk/chemistry/fingerprint/fingerprint_hash.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

// XXH3 inlined: most inputs are a few words long.
#define XXH_INLINE_ALL
#include <xxhash.h>
#include <boost/container/small_vector.hpp>

namespace vesk::chemistry {

namespace {

// Little-endian values written into byte buffers by copying whole words.
template <class T>
void put(std::uint8_t* at, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(at, &v, sizeof v);
}

// A byte buffer on the stack for molecule-sized inputs.
using Bytes = boost::container::small_vector<std::uint8_t, 256>;

std::uint64_t xxh3(std::uint64_t seed, const std::uint8_t* bytes, std::size_t n) {
  return XXH3_64bits_withSeed(bytes, n, seed);
}

}  // namespace

std::uint64_t RogersHahn::seed_hash(std::span<const std::uint32_t> components) const {
  Bytes b(4 * components.size());
  for (std::size_t i = 0; i < components.size(); ++i) put(&b[4 * i], components[i]);
  return xxh3(seed, b.data(), b.size());
}

std::uint64_t RogersHahn::combine(std::uint32_t round, std::uint64_t own,
                                  std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted_pairs) const {
  Bytes b(16 + 12 * sorted_pairs.size());
  put(&b[0], std::uint64_t{round});
  put(&b[8], own);
  std::uint8_t* at = &b[16];
  for (const auto& [bond, neighbour] : sorted_pairs) {
    put(at, bond);
    put(at + 4, neighbour);
    at += 12;
  }
  return xxh3(seed, b.data(), b.size());
}

std::uint64_t RefinementWidth64::hash(std::uint64_t seed, std::span<const std::uint8_t> bytes) {
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed);
}

std::uint64_t RefinementXxh3Scheme::seed_hash(std::uint64_t node_seed) const {
  std::uint8_t b[8];
  put(b, node_seed);
  return xxh3(seed, b, sizeof b);
}

// The own colour and the sorted contributions are one run of words, hashed
// as their little-endian bytes.
std::uint64_t RefinementXxh3Scheme::refine(std::uint64_t own,
                                           std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) const {
  boost::container::small_vector<std::uint64_t, 17> words(pairs.size() + 1);
  words[0] = own;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::uint8_t b[16];
    put(b, pairs[i].first);
    put(b + 8, pairs[i].second);
    words[i + 1] = xxh3(seed, b, sizeof b);
  }
  // A node mostly has a handful of neighbours: insertion sort for those.
  if (words.size() > 17) {
    std::sort(words.begin() + 1, words.end());
  } else {
    for (std::size_t i = 2; i < words.size(); ++i)
      for (std::size_t j = i; j > 1 && words[j] < words[j - 1]; --j) std::swap(words[j], words[j - 1]);
  }
  if constexpr (std::endian::native == std::endian::big)
    for (std::uint64_t& w : words) w = std::byteswap(w);
  return xxh3(seed, reinterpret_cast<const std::uint8_t*>(words.data()), 8 * words.size());
}

std::uint64_t RefinementXxh3Scheme::graph_hash(std::span<const std::uint64_t> colours) const {
  std::vector<std::uint8_t> b(8 * colours.size());
  for (std::size_t i = 0; i < colours.size(); ++i) put(&b[8 * i], colours[i]);
  return xxh3(seed, b.data(), b.size());
}

}  // namespace vesk::chemistry
