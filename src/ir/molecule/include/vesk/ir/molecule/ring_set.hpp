#pragma once
// RingSet: the rings of a molecule's bond graph (the relevant cycles, or every
// simple cycle, up to a largest size), which rings hold each atom and bond,
// and how rings touch one another. Built once by `RingSet::enumerate`, then
// only read.
//
// Rings keep the cycle enumeration's order and node order; a cycle of two
// nodes (parallel edges) is no ring. Two rings are related by the bonds and
// atoms they share:
//   Spiro       no shared bond, exactly one shared atom
//   Fused       exactly one shared bond
//   Bridged     two or more shared bonds forming one unbroken path along the
//               first ring
//   MultiSpiro  no shared bond, two or more shared atoms
//   MultiFused  two or more shared bonds in two or more separate paths
// The per-atom and per-bond ring lists are compressed rows indexed by id (one
// array of ring ids, one of offsets); an atom or bond in no ring has an empty
// list, and a set without rings holds no rows at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/ir/constraints/ring.hpp"
#include "vesk/ir/forms/num.hpp"

namespace vesk::ir {

VESK_DEFINE_ID(RingId);

class Molecule;

struct Ring {
  std::vector<AtomId> atoms;  // cycle order
  std::vector<BondId> bonds;  // bond k joins atoms k and k + 1 (mod size)
  VESK_RECORD(Ring, atoms, bonds)
  friend bool operator==(const Ring&, const Ring&) = default;
};

enum class RingRelation : std::uint8_t { Spiro, Fused, Bridged, MultiSpiro, MultiFused };
constexpr auto enum_names(RingRelation) {
  return std::to_array<std::string_view>({"Spiro", "Fused", "Bridged", "MultiSpiro", "MultiFused"});
}
static_assert(enum_names(RingRelation{}).size() == std::to_underlying(RingRelation::MultiFused) + 1);

struct RingConnection {
  RingId first;
  RingId second;  // greater than first
  RingRelation relation;
  VESK_RECORD(RingConnection, first, second, relation)
  friend bool operator==(const RingConnection&, const RingConnection&) = default;
  friend auto operator<=>(const RingConnection&, const RingConnection&) = default;
};

struct RingGraph {
  // Every related pair once, sorted by (first, second, relation).
  std::vector<RingConnection> connections;
  // Per ring: (other ring, relation), sorted; each pair entered in both
  // lists. Ring r's list is adjacency[adjacency_offsets[r],
  // adjacency_offsets[r + 1]) (no offsets without rings).
  std::vector<std::pair<RingId, RingRelation>> adjacency;
  std::vector<std::uint32_t> adjacency_offsets;

  static RingGraph new_(std::span<const Ring> rings);
  // Ring r's list; empty for a ring beyond the graph.
  std::span<const std::pair<RingId, RingRelation>> neighbors(RingId r) const {
    if (r.index() + 1 >= adjacency_offsets.size()) return {};
    return std::span(adjacency).subspan(adjacency_offsets[r.index()],
                                        adjacency_offsets[r.index() + 1] - adjacency_offsets[r.index()]);
  }
  friend bool operator==(const RingGraph&, const RingGraph&) = default;
};

// The relation of two rings, or none when they share nothing.
std::optional<RingRelation> ring_relation(const Ring& first, const Ring& second);

class RingSet {
 public:
  // The relevant cycles (relevant = true) or all simple cycles of the graph,
  // of at most max_size atoms.
  static RingSet enumerate(const graph::Graph& graph, std::size_t max_size, bool relevant);

  std::size_t len() const { return rings_.size(); }
  std::span<const Ring> rings() const { return rings_; }
  const Ring* get(RingId id) const { return id.index() < rings_.size() ? &rings_[id.index()] : nullptr; }
  // The ring ids 0 .. len() - 1 ascending, and the (id, ring) pairs in id
  // order (the rings borrowed from this set).
  std::vector<RingId> ids() const;
  std::vector<std::pair<RingId, const Ring*>> iter() const;
  const RingGraph& graph() const { return graph_; }
  std::size_t max_size() const { return max_size_; }
  bool relevant() const { return relevant_; }

  // The rings holding the atom (the bond), ascending; empty outside the
  // graph or outside every ring.
  std::span<const RingId> atom_rings(AtomId a) const;
  std::span<const RingId> bond_rings(BondId b) const;
  bool contains_atom(AtomId a) const { return !atom_rings(a).empty(); }
  bool contains_bond(BondId b) const { return !bond_rings(b).empty(); }

  // The rings related to `ring` by Fused (Bridged), ascending; empty for a
  // ring id beyond the set.
  std::vector<RingId> fused_neighbors(RingId ring) const { return neighbors_by(ring, RingRelation::Fused); }
  std::vector<RingId> bridged_neighbors(RingId ring) const { return neighbors_by(ring, RingRelation::Bridged); }

  // The number of rings listing the atom (bond), restricted for a Size scope
  // to rings of exactly that many atoms.
  std::int64_t atom_ring_membership(AtomId a, RingScope scope) const;
  std::int64_t bond_ring_membership(BondId b, RingScope scope) const;

  friend bool operator==(const RingSet&, const RingSet&) = default;

 private:
  std::vector<RingId> neighbors_by(RingId ring, RingRelation relation) const;

  std::vector<Ring> rings_;
  RingGraph graph_;
  std::size_t max_size_ = 0;
  // Compressed rows (see above): atom a's rings are
  // atom_rings_[atom_ring_offsets_[a], atom_ring_offsets_[a + 1]).
  std::vector<RingId> atom_rings_;
  std::vector<std::uint32_t> atom_ring_offsets_;
  std::vector<RingId> bond_rings_;
  std::vector<std::uint32_t> bond_ring_offsets_;
  bool relevant_ = true;
};

// The number of bonds at the atom that lie in some ring of the set, and the
// form sum of their orders.
NumForm ring_degree(const Molecule& m, const RingSet& rings, AtomId a);
NumForm ring_valence(const Molecule& m, const RingSet& rings, AtomId a);

// The ring size of the substructure matcher's ring context.
inline constexpr std::size_t matching_ring_size = 22;

}  // namespace vesk::ir
