#include "vesk/ir/span/reverse.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/delta/fold.hpp"
#include "vesk/ir/span/reaction_span.hpp"
#include "vesk/ir/span/remap.hpp"

namespace vesk::ir {

namespace {

// The added and removed ids of one family, in list order.
struct AddedRemoved {
  std::vector<std::uint32_t> added;
  std::vector<std::uint32_t> removed;
};

// Old id to new id: surviving pattern ids ascending, then added ids
// ascending, then removed pattern ids in removal order.
template <class Id>
std::unordered_map<Id, Id> reversed_map(std::size_t count, const AddedRemoved& ids) {
  std::vector<Id> removed;
  std::vector<Id> added;
  removed.reserve(ids.removed.size());
  added.reserve(ids.added.size());
  for (const std::uint32_t r : ids.removed) removed.push_back(Id(r));
  for (const std::uint32_t a : ids.added) added.push_back(Id(a));
  return reversed_remapping<Id>(count, removed, added);
}

template <class D>
void collect(AddedRemoved& out, const D& d) {
  if (const auto* a = d.template get_if<typename D::Add>()) out.added.push_back(a->id.value);
  if (const auto* r = d.template get_if<typename D::Remove>()) out.removed.push_back(r->id.value);
}

}  // namespace

Normalized<Reaction> reverse(const Reaction& reaction) {
  auto normal = Deltas(reaction.deltas).normalize();
  if (!normal) return std::unexpected(Contradiction{});
  auto span = to_reaction_span(reaction);
  if (!span) return std::unexpected(Contradiction{});
  auto product = Molecule::try_from_entries(span->project_entries(Side::Right));
  if (!product) stopf("invalid molecule entries: {}", product.error().message());

  std::array<AddedRemoved, entity_kind_count + 1> ids;
  for (const Delta& d : normal->entries())
    std::visit(
        [&ids, &d](const auto& fd) {
          using FD = std::remove_cvref_t<decltype(fd)>;
          if constexpr (!std::is_same_v<FD, ConstraintDelta>) collect(ids[d.node.index()], fd);
        },
        d.node);

  const Molecule& lhs = reaction.lhs;
  IdRemapping m;
  m.atoms = reversed_map<AtomId>(lhs.atom_count(), ids[0]);
  m.bonds = reversed_map<BondId>(lhs.bond_count(), ids[1]);
  m.dative_bonds = reversed_map<DativeBondId>(lhs.dative_bond_count(), ids[2]);
  m.aromatic_systems = reversed_map<AromaticSystemId>(lhs.aromatic_system_count(), ids[3]);
  m.multicenter_bonds = reversed_map<MulticenterBondId>(lhs.multicenter_bond_count(), ids[4]);
  m.noncovalent_bonds = reversed_map<NoncovalentBondId>(lhs.noncovalent_bond_count(), ids[5]);
  m.stereo_atoms = reversed_map<StereoAtomId>(lhs.stereo_atom_count(), ids[6]);
  m.stereo_bonds = reversed_map<StereoBondId>(lhs.stereo_bond_count(), ids[7]);

  // Noncovalent bonds whose stored ends (ascending) swap under the new atom
  // numbering, for constraints that read the ends in stored order.
  auto swaps = [&m](AtomId a, AtomId b) { return (m.map(a) < m.map(b)) != (a < b); };
  for (std::size_t i = 0; i < lhs.noncovalent_bond_count(); ++i) {
    const NoncovalentBondView v = lhs.noncovalent_bond(NoncovalentBondId::from_index(i));
    if (swaps(v.atoms.first, v.atoms.second)) m.swapped_noncovalent_bonds.push_back(v.id);
  }
  for (const Delta& d : normal->entries())
    if (const auto* nc = d.get_if<NoncovalentBondDelta>())
      if (const auto* add = nc->get_if<NoncovalentBondDelta::Add>())
        if (swaps(std::min(add->incidence.atoms[0], add->incidence.atoms[1]),
                  std::max(add->incidence.atoms[0], add->incidence.atoms[1])))
          m.swapped_noncovalent_bonds.push_back(add->id);
  std::ranges::sort(m.swapped_noncovalent_bonds);

  std::vector<Delta> out;
  out.reserve(normal->size());
  for (const Delta& d : normal->entries()) {
    Delta back = remap_delta(d.inverse(), m);
    // A bond the forward reaction adds is removed as the product holds it,
    // smaller end first, whichever end its Add names first.
    if (auto* bond = std::get_if<BondDelta>(&back.node))
      if (auto* remove = std::get_if<BondDelta::Remove>(&bond->node)) {
        auto& ends = remove->incidence.atoms;
        if (ends[1] < ends[0]) std::swap(ends[0], ends[1]);
      }
    out.push_back(std::move(back));
  }
  return Reaction{std::move(*product), Deltas(std::move(out))};
}

}  // namespace vesk::ir
