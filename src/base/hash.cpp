/*
 * Computes SipHash-1-3 over a byte stream: each full little-endian word takes one round, then the
 * digest adds leftover bytes and length before three closing rounds.
 */
#include "vesk/base/hash.hpp"

#include <bit>
#include <cstring>

namespace vesk {

namespace {
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}
}  // namespace

void Hasher::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

// The low three bits of total_ count the bytes waiting in tail_, so input split over several calls
// hashes like one run.
void Hasher::bytes(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t fill = total_ & 7;
  total_ += size;
  // Top up the pending word first.
  while (fill != 0 && size != 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * fill);
    --size;
    if (++fill == 8) {
      compress(tail_);
      tail_ = 0;
      fill = 0;
    }
  }
  while (size >= 8) {
    std::uint64_t m = 0;
    for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
    compress(m);
    p += 8;
    size -= 8;
  }
  for (std::size_t i = 0; i < size; ++i) tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * i);
}

// Works on copies of the state, so more bytes can follow.
std::uint64_t Hasher::digest() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // tail_ holds at most seven bytes, so the length's low byte fits on top: after 11 bytes, bits 56
  // to 63 hold 11.
  std::uint64_t b = (total_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::int64_t hash_bytes(const void* data, std::size_t size) {
  Hasher h;
  h.bytes(data, size);
  return h.finish();
}

}  // namespace vesk
