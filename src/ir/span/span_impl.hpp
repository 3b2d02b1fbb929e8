#pragma once
// Helpers shared by the span operations: presence on a side and the side id
// maps (entities present on the side first, in union order, then the absent
// ones, in union order).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir::span_detail {

template <class F>
bool on_side(const EntitySpan<F>& s, Side side) {
  return side == Side::Left ? s.left() != nullptr : s.right() != nullptr;
}

// The form of a state on a side where it is present.
template <class F>
const F& form_on(const EntitySpan<F>& s, Side side) {
  return side == Side::Left ? *s.left() : *s.right();
}

// Entry i: the side id of union entity i.
template <class F>
std::vector<std::uint32_t> side_id_map(std::span<const EntitySpan<F>> states, Side side) {
  std::vector<std::uint32_t> out(states.size());
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < states.size(); ++i)
    if (on_side(states[i], side)) out[i] = next++;
  for (std::size_t i = 0; i < states.size(); ++i)
    if (!on_side(states[i], side)) out[i] = next++;
  return out;
}

// One side id map per family, in family order.
struct SideIds {
  std::array<std::vector<std::uint32_t>, entity_kind_count> ids;

  const std::vector<std::uint32_t>& of(EntityKind k) const { return ids[static_cast<std::size_t>(k)]; }
  AtomId atom(AtomId a) const { return AtomId(of(EntityKind::Atom)[a.index()]); }
  AtomId atom(NodeId a) const { return AtomId(of(EntityKind::Atom)[a.index()]); }
  BondId bond(BondId b) const { return BondId(of(EntityKind::Bond)[b.index()]); }
  BondId bond(EdgeId b) const { return BondId(of(EntityKind::Bond)[b.index()]); }
};

SideIds side_ids(const ReactionSpan& span, Side side);

// The maps as an IdRemapping (for constraints), with the noncovalent bonds
// whose stored ends swap under the atom map.
IdRemapping to_id_remapping(const SideIds& ids, const NoncovalentBondSpanSet& noncovalent_bonds);

}  // namespace vesk::ir::span_detail
