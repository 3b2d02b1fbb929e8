#pragma once
// Entities of a molecule: one member of one of the eight families, named by
// its family's id.
//
// Family order, used wherever the families are listed: atom, bond, dative
// bond, aromatic system, multicenter bond, noncovalent bond, stereo atom,
// stereo bond. An entity orders by family first, then by id, so every bond
// sorts after every atom.
//
//   value                 to_string()      Debug
//   Entity{AtomId(3)}     "atom 3"         Atom(AtomId(3))
//   EntityKind::Atom      "atom"           Atom
//   StereoLigandPosition  -                StereoLigandPosition(3)

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"

namespace vesk::ir {

// A 0-based place in the ordered ligand frame of one stereo atom or stereo
// bond; meaningful only with the frame it indexes.
VESK_DEFINE_ID(StereoLigandPosition);

enum class EntityKind : std::uint8_t {
  Atom,
  Bond,
  DativeBond,
  AromaticSystem,
  MulticenterBond,
  NoncovalentBond,
  StereoAtom,
  StereoBond,
};
inline constexpr std::size_t entity_kind_count = 8;
constexpr auto enum_names(EntityKind) {
  return std::to_array<std::string_view>({"Atom", "Bond", "DativeBond", "AromaticSystem", "MulticenterBond",
                                          "NoncovalentBond", "StereoAtom", "StereoBond"});
}
static_assert(enum_names(EntityKind{}).size() == std::to_underlying(EntityKind::StereoBond) + 1);
static_assert(enum_names(EntityKind{}).size() == entity_kind_count);

// The variant name: "Atom", "DativeBond", …
constexpr std::string_view enum_name(EntityKind k) { return vesk::enum_name(k); }
// The family's lower-case words: "atom", "dative bond", …
std::string_view display_name(EntityKind k);
inline std::string to_string(EntityKind k) { return std::string(display_name(k)); }
inline void hash_feed(Hasher& h, EntityKind k) { h.variant(static_cast<std::uint8_t>(k)); }

class Entity {
 public:
  // Alternatives in family order.
  using Node = std::variant<AtomId, BondId, DativeBondId, AromaticSystemId, MulticenterBondId, NoncovalentBondId,
                            StereoAtomId, StereoBondId>;
  static_assert(std::variant_size_v<Node> == entity_kind_count, "one alternative per family");

  constexpr Entity() = default;
  constexpr Entity(AtomId id) : node_(id) {}             // NOLINT: an id converts to its entity
  constexpr Entity(BondId id) : node_(id) {}             // NOLINT
  constexpr Entity(DativeBondId id) : node_(id) {}       // NOLINT
  constexpr Entity(AromaticSystemId id) : node_(id) {}   // NOLINT
  constexpr Entity(MulticenterBondId id) : node_(id) {}  // NOLINT
  constexpr Entity(NoncovalentBondId id) : node_(id) {}  // NOLINT
  constexpr Entity(StereoAtomId id) : node_(id) {}       // NOLINT
  constexpr Entity(StereoBondId id) : node_(id) {}       // NOLINT

  const Node& node() const { return node_; }
  EntityKind kind() const { return static_cast<EntityKind>(node_.index()); }
  // The id's number.
  std::uint32_t number() const {
    return std::visit([](auto id) { return id.value; }, node_);
  }
  // The id of one family; null when the entity is of another family.
  template <class Id>
  const Id* get_if() const {
    return std::get_if<Id>(&node_);
  }

  // Display: "atom 3", "dative bond 12", …
  std::string to_string() const;

  friend bool operator==(const Entity&, const Entity&) = default;
  friend std::strong_ordering operator<=>(const Entity&, const Entity&) = default;
  // The family's index as u64, then the id's u32.
  void hash_feed(Hasher& h) const { h.value(node_); }
  // "Atom(AtomId(3))"
  void debug_fmt(DebugOut& out) const;

 private:
  Node node_;
};

}  // namespace vesk::ir

template <>
struct std::hash<vesk::ir::Entity> {
  std::size_t operator()(const vesk::ir::Entity& e) const noexcept {
    return (static_cast<std::size_t>(e.kind()) << 32) ^ e.number();
  }
};
