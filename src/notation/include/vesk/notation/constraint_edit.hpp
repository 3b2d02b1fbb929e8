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
//
// The notation is the constraint documents' tree with edit handles (an
// integer id, or {:new n}) where those have references:
//   {:and [c ...]} {:or [c ...]} {:not c}
//   {:atom [h {:valence 4}]} ... one two-element leaf per entity family
//   {:charge-sum {:atoms [h ...] :sum n}} and the other molecule-wide leaves
//   {:dative-bond-donors [h [h ...]]} and the other 30 relational leaves
// Only the keyword's name selects a node (case-sensitive). The reader interns
// handles depth first, left to right, an entity before its operands, so each
// table is in order of first appearance; the reader and `from_edit` find a
// handle in a long table through a hash index (the positions are those of a
// scan), so many distinct handles cost linear time. Trees are read and
// written on explicit stacks; nesting is bounded by the EDN reader's limit
// counted from the tree's own map (past it: Custom "recursion limit
// exceeded").
//
// Reader errors (DeError):
//   not a map                 type mismatch at constraint: expected single-key map, got {kind}
//   not one entry             constraint must have exactly one key, got {n}
//   key not a keyword         type mismatch at constraint: expected keyword key, got {kind}
//   :and/:or payload          type mismatch at <root>: expected vector of constraints, got {kind}
//   two-element payload       type mismatch at {key}: expected 2-element vector, got {kind}
//                             {key}: expected 2 elements, got {n}
//   relational atom list      type mismatch at {key}: expected vector of edit handles, got {kind}
//   molecule-wide payload     type mismatch at molecule constraint: expected map, got {kind}
//   missing coupling form     missing required field 'unpaired-electrons' at unpaired-electron-coupling
//   unknown key               unknown field '{key}' at constraint edit
// and the errors of the handle reader and of each family's constraint reader.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/constraints/relational.hpp"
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

  // Reads a tree with fresh tables; nothing of a failed read survives.
  static std::expected<ConstraintEditDsl, edn::DeError> from_edn(const edn::Edn& value);
  // Writes the tree back, every id as the handle at its position. An id past
  // its table stops the call.
  edn::Edn to_edn() const;

  std::expected<ir::ConstraintEdit, ir::ConstraintEditError> into_edit() const&;
  static ConstraintEditDsl from_edit(ir::ConstraintEdit edit);

  friend bool operator==(const ConstraintEditDsl&, const ConstraintEditDsl&) = default;
};

// The parts of the reader and writer, for the tree's own callers.
namespace edit {
std::expected<ir::Constraint, edn::DeError> parse_constraint(const edn::Edn& value, ConstraintHandles& handles);
std::expected<std::vector<ir::Constraint>, edn::DeError> parse_constraint_vec(const edn::Edn& value,
                                                                              ConstraintHandles& handles);
// The two elements of a two-element vector; `key` names the node in errors.
std::expected<std::pair<const edn::Edn*, const edn::Edn*>, edn::DeError> parse_pair(const edn::Edn& value,
                                                                                    std::string_view key);
std::expected<ir::MoleculeConstraint, edn::DeError> parse_molecule_constraint(std::string_view name,
                                                                              const edn::Edn& payload,
                                                                              ConstraintHandles& handles);
std::expected<ir::RelationalConstraint, edn::DeError> parse_relational_constraint(std::string_view name,
                                                                                  const edn::Edn& payload,
                                                                                  ConstraintHandles& handles);
std::expected<std::vector<ir::AtomHandle>, edn::DeError> parse_handle_vec(const edn::Edn& value, std::string_view name);
edn::Edn render_constraint(const ir::Constraint& constraint, const ConstraintHandles& handles);
edn::Edn render_molecule_constraint(const ir::MoleculeConstraint& constraint, const ConstraintHandles& handles);
edn::Edn render_relational_constraint(const ir::RelationalConstraint& constraint, const ConstraintHandles& handles);
// {key [handle constraint]}
edn::Edn entity_leaf_edn(std::string_view key, edn::Edn handle, edn::Edn constraint);
// {key [child ...]}: an And ("and") or Or ("or") node of written children.
edn::Edn combinator_edn(std::string_view key, std::vector<edn::Edn> children);
// The EDN vector of the handles that the atom ids index in `atoms`, in id
// order; an id past the list stops the call.
edn::Edn render_atom_ids(const std::vector<AtomId>& ids, const std::vector<ir::AtomHandle>& atoms);
}  // namespace edit

}  // namespace vesk::notation
