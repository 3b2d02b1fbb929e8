#pragma once
// The two ways entity ids change across a molecule, as the molecule-level
// constraints read them.
//
// IdRemapping: a complete renumbering, one map from old id to new id per
// family (atoms, bonds, dative bonds, aromatic systems, multicenter bonds,
// noncovalent bonds, stereo atoms, stereo bonds). Whoever builds it must give
// every id the rewritten constraints name; looking up an absent id stops the
// call. Because a noncovalent bond stores its two ends in ascending order, a
// renumbering can swap which end is first; `swapped_noncovalent_bonds` lists
// (by old id, ascending) the bonds whose ends swap, so that constraints that
// read the ends in stored order follow them.
//
// IdCompaction: one removal across all families: a graph Compaction whose
// nodes are the atoms and whose edges are the bonds, then the removed ids of
// the six other families, each ascending without repeats. A removed id has no
// image; a surviving id maps to itself minus the number of removed ids of its
// family below it.

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/compaction.hpp"

namespace vesk::ir {

struct IdRemapping {
  std::unordered_map<AtomId, AtomId> atoms;
  std::unordered_map<BondId, BondId> bonds;
  std::unordered_map<DativeBondId, DativeBondId> dative_bonds;
  std::unordered_map<AromaticSystemId, AromaticSystemId> aromatic_systems;
  std::unordered_map<MulticenterBondId, MulticenterBondId> multicenter_bonds;
  std::unordered_map<NoncovalentBondId, NoncovalentBondId> noncovalent_bonds;
  std::unordered_map<StereoAtomId, StereoAtomId> stereo_atoms;
  std::unordered_map<StereoBondId, StereoBondId> stereo_bonds;
  // Old ids of the noncovalent bonds whose stored ends swap, ascending.
  std::vector<NoncovalentBondId> swapped_noncovalent_bonds;

  // The new id of an old id; stops with "no entry found for key" when the
  // family's map lacks it.
  AtomId map(AtomId id) const { return find(atoms, id); }
  BondId map(BondId id) const { return find(bonds, id); }
  DativeBondId map(DativeBondId id) const { return find(dative_bonds, id); }
  AromaticSystemId map(AromaticSystemId id) const { return find(aromatic_systems, id); }
  MulticenterBondId map(MulticenterBondId id) const { return find(multicenter_bonds, id); }
  NoncovalentBondId map(NoncovalentBondId id) const { return find(noncovalent_bonds, id); }
  StereoAtomId map(StereoAtomId id) const { return find(stereo_atoms, id); }
  StereoBondId map(StereoBondId id) const { return find(stereo_bonds, id); }

  bool swaps_ends(NoncovalentBondId old) const { return std::ranges::binary_search(swapped_noncovalent_bonds, old); }

 private:
  template <class Map, class Id>
  static Id find(const Map& m, Id id) {
    const auto it = m.find(id);
    if (it == m.end()) [[unlikely]]
      stop("no entry found for key");
    return it->second;
  }
};

struct IdCompaction {
  graph::Compaction graph;
  std::vector<DativeBondId> dative_bonds;
  std::vector<AromaticSystemId> aromatic_systems;
  std::vector<MulticenterBondId> multicenter_bonds;
  std::vector<NoncovalentBondId> noncovalent_bonds;
  std::vector<StereoAtomId> stereo_atoms;
  std::vector<StereoBondId> stereo_bonds;

  // Sorts and de-duplicates the six lists.
  static IdCompaction new_(graph::Compaction graph, std::vector<DativeBondId> dative_bonds,
                           std::vector<AromaticSystemId> aromatic_systems,
                           std::vector<MulticenterBondId> multicenter_bonds,
                           std::vector<NoncovalentBondId> noncovalent_bonds, std::vector<StereoAtomId> stereo_atoms,
                           std::vector<StereoBondId> stereo_bonds) {
    IdCompaction c{std::move(graph),
                   tidy(std::move(dative_bonds)),
                   tidy(std::move(aromatic_systems)),
                   tidy(std::move(multicenter_bonds)),
                   tidy(std::move(noncovalent_bonds)),
                   tidy(std::move(stereo_atoms)),
                   tidy(std::move(stereo_bonds))};
    return c;
  }

  // The new id of an old id, none when it was removed.
  std::optional<AtomId> compact(AtomId id) const {
    const auto n = graph.compact_node(NodeId(id.value));
    if (!n) return std::nullopt;
    return AtomId(n->value);
  }
  std::optional<BondId> compact(BondId id) const {
    const auto e = graph.compact_edge(EdgeId(id.value));
    if (!e) return std::nullopt;
    return BondId(e->value);
  }
  std::optional<DativeBondId> compact(DativeBondId id) const { return by_list(dative_bonds, id); }
  std::optional<AromaticSystemId> compact(AromaticSystemId id) const { return by_list(aromatic_systems, id); }
  std::optional<MulticenterBondId> compact(MulticenterBondId id) const { return by_list(multicenter_bonds, id); }
  std::optional<NoncovalentBondId> compact(NoncovalentBondId id) const { return by_list(noncovalent_bonds, id); }
  std::optional<StereoAtomId> compact(StereoAtomId id) const { return by_list(stereo_atoms, id); }
  std::optional<StereoBondId> compact(StereoBondId id) const { return by_list(stereo_bonds, id); }

  friend bool operator==(const IdCompaction&, const IdCompaction&) = default;

 private:
  template <class Id>
  static std::vector<Id> tidy(std::vector<Id> v) {
    std::ranges::sort(v);
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }
  template <class Id>
  static std::optional<Id> by_list(const std::vector<Id>& removed, Id id) {
    const auto it = std::ranges::lower_bound(removed, id);
    if (it != removed.end() && *it == id) return std::nullopt;
    return Id(id.value - static_cast<std::uint32_t>(it - removed.begin()));
  }
};

}  // namespace vesk::ir
