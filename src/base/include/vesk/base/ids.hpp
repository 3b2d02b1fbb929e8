#pragma once
// Strong 32-bit ids. Each id type is its own type: ids of different families
// do not mix. Copied by value, ordered by number, Debug text "AtomId(3)".

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>  // declares std::hash
#include <string_view>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace vesk {

template <class Tag>
struct Id {
  std::uint32_t value = 0;

  constexpr Id() = default;
  constexpr explicit Id(std::uint32_t v) : value(v) {}
  // From a position; narrows without a test, like an `as u32` cast.
  static constexpr Id from_index(std::uint64_t index) { return Id(static_cast<std::uint32_t>(index)); }
  constexpr std::size_t index() const { return value; }

  friend constexpr auto operator<=>(Id, Id) = default;
  friend constexpr bool operator==(Id, Id) = default;

  void debug_fmt(DebugOut& out) const { out.tuple(Tag::name).item(value).finish(); }
  void hash_feed(Hasher& h) const { h.u32(value); }
};

#define VESK_DEFINE_ID(Name)                        \
  struct Name##Tag {                                \
    static constexpr std::string_view name = #Name; \
  };                                                \
  using Name = ::vesk::Id<Name##Tag>

// Graph ids.
VESK_DEFINE_ID(NodeId);
VESK_DEFINE_ID(EdgeId);

// Entity ids of a molecule, one per family.
VESK_DEFINE_ID(AtomId);
VESK_DEFINE_ID(BondId);
VESK_DEFINE_ID(DativeBondId);
VESK_DEFINE_ID(AromaticSystemId);
VESK_DEFINE_ID(MulticenterBondId);
VESK_DEFINE_ID(NoncovalentBondId);
VESK_DEFINE_ID(StereoAtomId);
VESK_DEFINE_ID(StereoBondId);

}  // namespace vesk

template <class Tag>
struct std::hash<vesk::Id<Tag>> {
  std::size_t operator()(vesk::Id<Tag> id) const noexcept { return std::hash<std::uint32_t>()(id.value); }
};
