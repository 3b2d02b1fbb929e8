/*
 * Converts between a constraint tree whose ids are positions in per-family handle tables and an
 * edit whose entities are named by handles. On the way out, an id is looked up by kind and
 * position; on the way in, a handle is interned and replaced by the position it got. Tree and
 * tables have to stay together, because a position has no meaning without the table it was taken
 * from.
 */
#include "vesk/notation/constraint_edit.hpp"

#include <utility>

namespace vesk::notation {

namespace {

template <class H>
std::optional<ir::EntityHandle> at(const std::vector<H>& list, std::uint32_t index) {
  // Positions start at 0, so a table of three answers 0 to 2 and gives nullopt for 3; an empty
  // table gives nullopt even for 0.
  if (index >= list.size()) return std::nullopt;
  return ir::EntityHandle(list[index]);
}

struct NoError {};

}  // namespace

std::optional<ir::EntityHandle> ConstraintHandles::get(ir::EntityKind kind, std::uint32_t index) const {
  switch (kind) {
    case ir::EntityKind::Atom: return at(atoms, index);
    case ir::EntityKind::Bond: return at(bonds, index);
    case ir::EntityKind::DativeBond: return at(dative_bonds, index);
    case ir::EntityKind::AromaticSystem: return at(aromatic_systems, index);
    case ir::EntityKind::MulticenterBond: return at(multicenter_bonds, index);
    case ir::EntityKind::NoncovalentBond: return at(noncovalent_bonds, index);
    case ir::EntityKind::StereoAtom: return at(stereo_atoms, index);
    case ir::EntityKind::StereoBond: return at(stereo_bonds, index);
  }
  return std::nullopt;
}

// The lambda looks handles up while new_ runs. The tree and its tables are const here, so the same
// object can be converted again.
std::expected<ir::ConstraintEdit, ir::ConstraintEditError> ConstraintEditDsl::into_edit() const& {
  return ir::ConstraintEdit::new_(constraint,
                                  [this](const ir::Entity& e) { return handles.get(e.kind(), e.number()); });
}

ConstraintEditDsl ConstraintEditDsl::from_edit(ir::ConstraintEdit edit) {
  ConstraintHandles handles;
  auto resolver =
      [&handles](const auto& h) -> std::expected<typename std::remove_cvref_t<decltype(h)>::IdType, NoError> {
    using H = std::remove_cvref_t<decltype(h)>;
    using IdT = typename H::IdType;
    // The handle's type picks the table, so the returned position is an id of that same family.
    if constexpr (std::is_same_v<H, ir::AtomHandle>)
      return IdT(handles.atom(h));
    else if constexpr (std::is_same_v<H, ir::BondHandle>)
      return IdT(handles.bond(h));
    else if constexpr (std::is_same_v<H, ir::DativeBondHandle>)
      return IdT(handles.dative_bond(h));
    else if constexpr (std::is_same_v<H, ir::AromaticSystemHandle>)
      return IdT(handles.aromatic_system(h));
    else if constexpr (std::is_same_v<H, ir::MulticenterBondHandle>)
      return IdT(handles.multicenter_bond(h));
    else if constexpr (std::is_same_v<H, ir::NoncovalentBondHandle>)
      return IdT(handles.noncovalent_bond(h));
    else if constexpr (std::is_same_v<H, ir::StereoAtomHandle>)
      return IdT(handles.stereo_atom(h));
    else
      return IdT(handles.stereo_bond(h));
  };
  auto rewritten = std::move(edit).resolve<NoError>(resolver);
  // Interning never fails.
  return ConstraintEditDsl{std::move(*rewritten), std::move(handles)};
}

}  // namespace vesk::notation
