#pragma once
// StereoLigand: one ligand of a stereo frame, an atom and a ligand kind. A
// virtual ligand (implicit hydrogen, lone pair) names the atom that bears it.
//
// As a relation participant it touches the node of its atom, whatever its kind,
// and no edge; remapping and compaction move the atom as a node and keep the
// kind.

#include <compare>
#include <cstdint>
#include <optional>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/graph/relation.hpp"

namespace vesk::graph {

enum class StereoLigandKind : std::uint8_t { Atom, ImplicitHydrogen, LonePair };

constexpr auto enum_names(StereoLigandKind) {
  return std::to_array<std::string_view>({"Atom", "ImplicitHydrogen", "LonePair"});
}
static_assert(enum_names(StereoLigandKind{}).size() == std::to_underlying(StereoLigandKind::LonePair) + 1);
void hash_feed(Hasher& h, StereoLigandKind kind);

struct StereoLigand {
  AtomId atom_id;
  StereoLigandKind kind = StereoLigandKind::Atom;

  // Equal when both fields are; ordered by atom, then kind in declaration order.
  friend constexpr bool operator==(StereoLigand, StereoLigand) = default;
  friend constexpr auto operator<=>(StereoLigand, StereoLigand) = default;

  // The atom as a graph node.
  constexpr NodeId node() const { return NodeId(atom_id.value); }

  // StereoLigand { atom_id: AtomId(3), kind: Atom }
  VESK_RECORD(StereoLigand, atom_id, kind)
  void hash_feed(Hasher& h) const {
    atom_id.hash_feed(h);
    ::vesk::graph::hash_feed(h, kind);
  }
};

inline IncidenceKey incidence_key(StereoLigand p) { return IncidenceKey{p.node(), std::nullopt}; }

// Stops with "node id outside remapping source range" when the atom has no image.
inline StereoLigand remap(StereoLigand p, const Remapping& r) {
  return StereoLigand{AtomId(r.map_node(p.node()).value), p.kind};
}
// None when the atom was removed.
inline std::optional<StereoLigand> compact(StereoLigand p, const Compaction& c) {
  const auto node = c.compact_node(p.node());
  if (!node) return std::nullopt;
  return StereoLigand{AtomId(node->value), p.kind};
}
inline StereoLigand uncompact(StereoLigand p, const Compaction& c) {
  return StereoLigand{AtomId(c.uncompact_node(p.node()).value), p.kind};
}

static_assert(RelationParticipant<StereoLigand>);
static_assert(IncidenceParticipant<StereoLigand>);

}  // namespace vesk::graph
