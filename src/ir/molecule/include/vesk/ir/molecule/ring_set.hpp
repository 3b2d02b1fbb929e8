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
//
// Listing costs as much as the rings hold and the ring graph relates every
// pair of rings that share an atom: the relevant cycles of a narrow tube come
// in families of hundreds of belts around its axis, each family a choice of
// equal shortest paths. `enumerate_within` counts that work as it goes and
// gives up past its budget. A counted set (`count_relevant`) lists no ring
// and no ring graph: it answers the membership questions (which atoms and
// bonds lie in a ring, how many rings of each size hold them) from per-family
// counts, as a listed set of the same rings would, at the cost of the
// analysis alone.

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
#include "vesk/graph/cycles/relevant.hpp"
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

// The work a listed ring set may take in the aromaticity step
// (`enumerate_within`): a ring atom or bond listed costs one unit, a later
// ring met at an atom or a bond of a ring while the ring graph is built one,
// a connection of two rings recorded eight (its words).
inline constexpr std::uint64_t ring_set_budget = std::uint64_t{1} << 26;

// The work a counted ring set may take (`count_relevant_within`), in the
// units of graph::count_relevant_cycles_within: a few seconds of it.
inline constexpr std::uint64_t ring_count_budget = std::uint64_t{3} << 29;

class RingSet {
 public:
  // The relevant cycles (relevant = true) or all simple cycles of the graph,
  // of at most max_size atoms.
  static RingSet enumerate(const graph::Graph& graph, std::size_t max_size, bool relevant);
  // The same within `budget` units of work (above); none past it. A set of
  // relevant cycles is refused before any is listed when their families
  // alone hold too many.
  static std::optional<RingSet> enumerate_within(const graph::Graph& graph, std::size_t max_size, bool relevant,
                                                 std::uint64_t budget);
  // The relevant cycles of at most max_size atoms, counted (see above):
  // `rings()` and the ring graph are empty, and `counted()` is true.
  static RingSet count_relevant(const graph::Graph& graph, std::size_t max_size);
  // The same within `budget` units of work (graph::count_relevant_cycles_within);
  // none past it.
  static std::optional<RingSet> count_relevant_within(const graph::Graph& graph, std::size_t max_size,
                                                      std::uint64_t budget);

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
  // Whether the rings are counted, not listed.
  bool counted() const { return counted_; }

  // The rings holding the atom (the bond), ascending; empty outside the
  // graph or outside every ring, and in a counted set.
  std::span<const RingId> atom_rings(AtomId a) const;
  std::span<const RingId> bond_rings(BondId b) const;
  bool contains_atom(AtomId a) const {
    return counted_ ? !counts_.node(graph::NodeId(a.value)).empty() : !atom_rings(a).empty();
  }
  bool contains_bond(BondId b) const {
    return counted_ ? !counts_.edge(graph::EdgeId(b.value)).empty() : !bond_rings(b).empty();
  }

  // The rings related to `ring` by Fused (Bridged), ascending; empty for a
  // ring id beyond the set.
  std::vector<RingId> fused_neighbors(RingId ring) const { return neighbors_by(ring, RingRelation::Fused); }
  std::vector<RingId> bridged_neighbors(RingId ring) const { return neighbors_by(ring, RingRelation::Bridged); }

  // The number of rings listing the atom (bond), restricted for a Size scope
  // to rings of exactly that many atoms (in a counted set, the count,
  // saturating at the largest 64-bit signed value).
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
  bool counted_ = false;
  graph::RelevantCycleCounts counts_;  // a counted set's counts
};

// The number of bonds at the atom that lie in some ring of the set, and the
// form sum of their orders.
NumForm ring_degree(const Molecule& m, const RingSet& rings, AtomId a);
NumForm ring_valence(const Molecule& m, const RingSet& rings, AtomId a);

// The ring size of the substructure matcher's ring context.
inline constexpr std::size_t matching_ring_size = 22;

}  // namespace vesk::ir
