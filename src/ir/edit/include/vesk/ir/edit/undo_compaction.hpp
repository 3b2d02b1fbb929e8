#pragma once
// UndoCompaction: the removed-id lists of one IdCompaction kept for undo. Its
// inverse rule maps a new id n of a family back to its old id: x = n, then
// x = n + (number of removed ids not greater than x) until x stays put.

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "vesk/ir/constraints/id_maps.hpp"

namespace vesk::ir {

// IdCompaction of a relation-only removal: an empty graph compaction.
inline IdCompaction relations_compaction(std::vector<DativeBondId> dative_bonds,
                                         std::vector<AromaticSystemId> aromatic_systems,
                                         std::vector<MulticenterBondId> multicenter_bonds,
                                         std::vector<NoncovalentBondId> noncovalent_bonds,
                                         std::vector<StereoAtomId> stereo_atoms,
                                         std::vector<StereoBondId> stereo_bonds) {
  return IdCompaction::new_(graph::Compaction{}, std::move(dative_bonds), std::move(aromatic_systems),
                            std::move(multicenter_bonds), std::move(noncovalent_bonds), std::move(stereo_atoms),
                            std::move(stereo_bonds));
}

// The removed-id list of a relation family within an IdCompaction.
template <class IdT>
std::vector<IdT>& removed_list(IdCompaction& c) {
  if constexpr (std::is_same_v<IdT, DativeBondId>) {
    return c.dative_bonds;
  } else if constexpr (std::is_same_v<IdT, AromaticSystemId>) {
    return c.aromatic_systems;
  } else if constexpr (std::is_same_v<IdT, MulticenterBondId>) {
    return c.multicenter_bonds;
  } else if constexpr (std::is_same_v<IdT, NoncovalentBondId>) {
    return c.noncovalent_bonds;
  } else if constexpr (std::is_same_v<IdT, StereoAtomId>) {
    return c.stereo_atoms;
  } else {
    static_assert(std::is_same_v<IdT, StereoBondId>, "a relation family's id");
    return c.stereo_bonds;
  }
}

// IdCompaction of a removal within one relation family: the ids (sorted, each
// once) as that family's list, every other list empty.
template <class IdT>
IdCompaction family_compaction(std::span<const IdT> ids) {
  IdCompaction c;
  std::vector<IdT>& list = removed_list<IdT>(c);
  list.assign(ids.begin(), ids.end());
  std::ranges::sort(list);
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return c;
}

struct UndoCompaction {
  IdCompaction lists;

  static UndoCompaction from(const IdCompaction& c) { return UndoCompaction{c}; }

  template <class Id>
  static Id uncompact(const std::vector<Id>& removed, Id n) {
    std::uint32_t x = n.value;
    for (;;) {
      const auto below = static_cast<std::uint32_t>(std::ranges::upper_bound(removed, Id(x)) - removed.begin());
      const std::uint32_t next = n.value + below;
      if (next == x) return Id(x);
      x = next;
    }
  }
  AtomId uncompact_atom(AtomId n) const { return AtomId(lists.graph.uncompact_node(NodeId(n.value)).value); }
  BondId uncompact_bond(BondId n) const { return BondId(lists.graph.uncompact_edge(EdgeId(n.value)).value); }

  friend bool operator==(const UndoCompaction&, const UndoCompaction&) = default;
};

}  // namespace vesk::ir
