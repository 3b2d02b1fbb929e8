#pragma once
// The process-wide registry of coset spaces, one per stereo geometry.
//
// ClassKey names a space; ClassKey::space returns the one shared space of the
// key, building it on first request and keeping it for the life of the
// process. After the first build, reaching a space is one atomic load.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chem/group.hpp"

namespace vesk::chem {

struct ClassKey {
  enum class Tag : std::uint8_t {
    Symmetric = 0,
    Alternating = 1,
    Cyclic = 2,
    Dihedral = 3,
    Tetrahedral = 4,
    CisTrans = 5,
    Axial = 6,
    SquarePlanar = 7,
    TrigonalBipyramidal = 8,
    Octahedral = 9,
  };
  friend constexpr auto enum_names(Tag) {
    return std::to_array<std::string_view>({"Symmetric", "Alternating", "Cyclic", "Dihedral", "Tetrahedral", "CisTrans",
                                            "Axial", "SquarePlanar", "TrigonalBipyramidal", "Octahedral"});
  }

  Tag tag = Tag::Tetrahedral;
  // The degree of the four group families; ignored by the geometry keys.
  std::uint8_t degree = 0;

  // The four group families: P = symmetric(n), R = the family's group of degree n.
  static constexpr ClassKey Symmetric(std::uint8_t n) { return {Tag::Symmetric, n}; }
  static constexpr ClassKey Alternating(std::uint8_t n) { return {Tag::Alternating, n}; }
  static constexpr ClassKey Cyclic(std::uint8_t n) { return {Tag::Cyclic, n}; }
  static constexpr ClassKey Dihedral(std::uint8_t n) { return {Tag::Dihedral, n}; }
  // The six stereo geometries, in the order of the stereo kinds.
  static const ClassKey Tetrahedral;
  static const ClassKey CisTrans;
  static const ClassKey Axial;
  static const ClassKey SquarePlanar;
  static const ClassKey TrigonalBipyramidal;
  static const ClassKey Octahedral;

  // The key of the stereo kind with index k (0..5): tag k + 4.
  static ClassKey from_stereo_kind_index(std::size_t k);

  constexpr bool has_degree() const { return static_cast<std::uint8_t>(tag) <= 3; }

  // The one shared space of this key, built on first use, never freed. A family
  // key of degree above 6, or Cyclic(0) / Dihedral(0), stops the call without
  // touching the registry.
  const CosetSpace& space() const;
  static const CosetSpace& space(ClassKey key) { return key.space(); }

  friend constexpr bool operator==(ClassKey a, ClassKey b) {
    return a.tag == b.tag && (!a.has_degree() || a.degree == b.degree);
  }

  void debug_fmt(DebugOut& out) const;
  void hash_feed(Hasher& h) const {
    h.variant(static_cast<std::uint8_t>(tag));
    if (has_degree()) h.u8(degree);
  }
};

inline constexpr ClassKey ClassKey::Tetrahedral{ClassKey::Tag::Tetrahedral, 0};
inline constexpr ClassKey ClassKey::CisTrans{ClassKey::Tag::CisTrans, 0};
inline constexpr ClassKey ClassKey::Axial{ClassKey::Tag::Axial, 0};
inline constexpr ClassKey ClassKey::SquarePlanar{ClassKey::Tag::SquarePlanar, 0};
inline constexpr ClassKey ClassKey::TrigonalBipyramidal{ClassKey::Tag::TrigonalBipyramidal, 0};
inline constexpr ClassKey ClassKey::Octahedral{ClassKey::Tag::Octahedral, 0};

}  // namespace vesk::chem

template <>
struct std::hash<vesk::chem::ClassKey> {
  std::size_t operator()(vesk::chem::ClassKey k) const noexcept {
    return static_cast<std::size_t>(k.tag) * 256 + (k.has_degree() ? k.degree : 0);
  }
};
