#pragma once
// Constraint edits in edit documents, in memory.
//
// `ConstraintEditDsl` is a molecule constraint whose entity ids are positions
// in eight per-family tables of distinct edit handles (`ConstraintHandles`):
// an equal handle is entered once, at its first appearance, and every
// reference to it carries that position. Two handles are equal when both
// name the same existing id or both the same creation ordinal; an existing
// handle never equals a new one.
//
// The batch keeps the same edit as `ir::ConstraintEdit`, whose ids are slots
// of eight handle lists that may repeat a handle:
//   into_edit   table positions -> slots (a table is a list without repeats);
//               fails only with the ConstraintEditError of ConstraintEdit::new_
//               when a position has no handle of its family
//   from_edit   slots -> positions, interning each family's slots in slot
//               order (first appearance decides the position); never fails
// Reading an edit and writing it again names the same handle at every
// reference.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/edit/constraint_edit.hpp"
#include "vesk/ir/edit/handles.hpp"

namespace vesk::notation {

// The position of `h` in `list`, appending it first when absent (a linear
// scan from the start).
template <class H>
std::uint32_t intern(std::vector<H>& list, const H& h) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == h) return static_cast<std::uint32_t>(i);
  list.push_back(h);
  return static_cast<std::uint32_t>(list.size() - 1);
}

struct ConstraintHandles {
  std::vector<ir::AtomHandle> atoms;
  std::vector<ir::BondHandle> bonds;
  std::vector<ir::DativeBondHandle> dative_bonds;
  std::vector<ir::AromaticSystemHandle> aromatic_systems;
  std::vector<ir::MulticenterBondHandle> multicenter_bonds;
  std::vector<ir::NoncovalentBondHandle> noncovalent_bonds;
  std::vector<ir::StereoAtomHandle> stereo_atoms;
  std::vector<ir::StereoBondHandle> stereo_bonds;

  // The handle's index in its family's table, appended first when absent.
  std::uint32_t atom(const ir::AtomHandle& h) { return intern(atoms, h); }
  std::uint32_t bond(const ir::BondHandle& h) { return intern(bonds, h); }
  std::uint32_t dative_bond(const ir::DativeBondHandle& h) { return intern(dative_bonds, h); }
  std::uint32_t aromatic_system(const ir::AromaticSystemHandle& h) { return intern(aromatic_systems, h); }
  std::uint32_t multicenter_bond(const ir::MulticenterBondHandle& h) { return intern(multicenter_bonds, h); }
  std::uint32_t noncovalent_bond(const ir::NoncovalentBondHandle& h) { return intern(noncovalent_bonds, h); }
  std::uint32_t stereo_atom(const ir::StereoAtomHandle& h) { return intern(stereo_atoms, h); }
  std::uint32_t stereo_bond(const ir::StereoBondHandle& h) { return intern(stereo_bonds, h); }

  // The handle of family `kind` at `index`, tagged with that family; none
  // past the end of the table.
  std::optional<ir::EntityHandle> get(ir::EntityKind kind, std::uint32_t index) const;

  friend bool operator==(const ConstraintHandles&, const ConstraintHandles&) = default;
};

struct ConstraintEditDsl {
  ir::Constraint constraint;
  ConstraintHandles handles;

  std::expected<ir::ConstraintEdit, ir::ConstraintEditError> into_edit() const&;
  static ConstraintEditDsl from_edit(ir::ConstraintEdit edit);

  friend bool operator==(const ConstraintEditDsl&, const ConstraintEditDsl&) = default;
};

}  // namespace vesk::notation
