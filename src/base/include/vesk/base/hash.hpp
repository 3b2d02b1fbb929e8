#pragma once
// Structural hashing: SipHash-1-3 with zero keys over a value's byte stream.
//
// The stream of a value: a variant's index as u64 (none for a union of exactly
// one variant, which hashes exactly like its field), integers little-endian at
// their width, a bool as one byte, a sequence as its length (u64) then its
// members, text as its bytes then 0xFF. The digest is read as a signed 64-bit
// integer, -1 becoming -2, which is what CPython's hash() of the same bytes
// gives under PYTHONHASHSEED=0.
//
// A type joins in with a member `void hash_feed(Hasher&) const` or a free
// function `hash_feed(Hasher&, const T&)` found by argument-dependent lookup.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/base/traits.hpp"

namespace vesk {

class Hasher;

template <class T>
concept HasMemberHash = requires(const T& v, Hasher& h) { v.hash_feed(h); };
template <class T>
concept HasFreeHash = requires(const T& v, Hasher& h) { hash_feed(h, v); };

class Hasher {
 public:
  void bytes(const void* data, std::size_t size);
  void u8(std::uint8_t v) { put_le(v); }
  void u16(std::uint16_t v) { put_le(v); }
  void u32(std::uint32_t v) { put_le(v); }
  void u64(std::uint64_t v) { put_le(v); }
  void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void variant(std::uint64_t index) { u64(index); }
  void length(std::uint64_t n) { u64(n); }
  void text(std::string_view s) {
    bytes(s.data(), s.size());
    u8(0xFF);
  }

  template <class T>
  void value(const T& v);

  // The unsigned SipHash-1-3 digest of everything fed so far.
  std::uint64_t digest() const;
  // The digest as Python sees it: signed, -1 replaced by -2.
  std::int64_t finish() const {
    auto h = static_cast<std::int64_t>(digest());
    return h == -1 ? -2 : h;
  }

 private:
  // Appends the bytes of `v`, least significant first, straight into the
  // pending word.
  template <class U>
  void put_le(U v) {
    constexpr unsigned n = sizeof(U);
    const auto fill = static_cast<unsigned>(total_ & 7);
    const auto x = static_cast<std::uint64_t>(v);
    total_ += n;
    tail_ |= x << (8 * fill);
    if (fill + n >= 8) {
      compress(tail_);
      const unsigned used = 8 - fill;  // bytes of x in the compressed word
      tail_ = used < 8 ? x >> (8 * used) : 0;
    }
  }
  void compress(std::uint64_t m);

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;   // pending bytes, little-endian
  std::uint64_t total_ = 0;  // bytes fed
};

// Standard types: an optional is a two-variant union (None = 0, Some = 1); a
// variant feeds its index then its alternative, except that a variant of one
// alternative feeds the alternative alone; pairs and tuples their members;
// ranges their length then their members.
template <class T>
void Hasher::value(const T& v) {
  if constexpr (HasMemberHash<T>) {
    v.hash_feed(*this);
  } else if constexpr (HasFreeHash<T>) {
    hash_feed(*this, v);
  } else if constexpr (std::same_as<T, bool>) {
    boolean(v);
  } else if constexpr (std::integral<T>) {
    if constexpr (sizeof(T) == 1)
      u8(static_cast<std::uint8_t>(v));
    else if constexpr (sizeof(T) == 2)
      u16(static_cast<std::uint16_t>(v));
    else if constexpr (sizeof(T) == 4)
      u32(static_cast<std::uint32_t>(v));
    else
      u64(static_cast<std::uint64_t>(v));
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    text(std::string_view(v));
  } else if constexpr (detail::is_optional<T>) {
    variant(v ? 1 : 0);
    if (v) value(*v);
  } else if constexpr (detail::is_variant<T>) {
    if constexpr (std::variant_size_v<T> != 1) variant(v.index());
    std::visit([this](const auto& alt) { value(alt); }, v);
  } else if constexpr (std::same_as<T, std::monostate>) {
  } else if constexpr (detail::is_tuple_like<T>) {
    std::apply([this](const auto&... items) { (value(items), ...); }, v);
  } else if constexpr (detail::SizedIterable<T>) {
    length(std::size(v));
    for (const auto& item : v) value(item);
  } else {
    static_assert(sizeof(T) == 0, "no hash stream for this type");
  }
}

// SipHash-1-3 (zero keys) of raw bytes, as a signed Python hash.
std::int64_t hash_bytes(const void* data, std::size_t size);

// The structural hash of a value.
template <class T>
std::int64_t structural_hash(const T& v) {
  Hasher h;
  h.value(v);
  return h.finish();
}

}  // namespace vesk
