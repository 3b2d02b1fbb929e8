#pragma once
// ConstraintEdit: a molecule constraint whose entity references are positions
// in eight per-family lists of edit handles, so that a batch can constrain
// entities it creates itself. `from` gives every entity the Id handle of its
// own id; `new_` asks a lookup for each entity's handle; `resolve` turns the
// handles back into ids through one resolver per family.
//
// ConstraintEditError messages:
//   MissingHandle        "missing handle for atom 3"
//   HandleKindMismatch   "handle kind mismatch for bond 2: found atom"

#include <array>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/edit/handles.hpp"

namespace vesk::ir {

struct ConstraintEditError {
  struct MissingHandle {
    Entity entity;
    VESK_RECORD(MissingHandle, entity)
    friend bool operator==(const MissingHandle&, const MissingHandle&) = default;
  };
  struct HandleKindMismatch {
    Entity entity;
    EntityKind actual;
    VESK_RECORD(HandleKindMismatch, entity, actual)
    friend bool operator==(const HandleKindMismatch&, const HandleKindMismatch&) = default;
  };
  using Variant = std::variant<MissingHandle, HandleKindMismatch>;
  enum class Kind : std::uint8_t { MissingHandle, HandleKindMismatch };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");
  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const ConstraintEditError&, const ConstraintEditError&) = default;
  void debug_fmt(DebugOut& out) const {
    std::visit([&out](const auto& v) { out.value(v); }, error);
  }
};

// Adds to `out` every entity the constraint names (leaves, relational
// subjects and operands, molecule-wide atom and bond lists).
void collect_constraint_entities(const Constraint& c, std::set<Entity>& out);

struct ConstraintEdit {
  Constraint constraint;
  std::vector<AtomHandle> atom_handles;
  std::vector<BondHandle> bond_handles;
  std::vector<DativeBondHandle> dative_bond_handles;
  std::vector<AromaticSystemHandle> aromatic_system_handles;
  std::vector<MulticenterBondHandle> multicenter_bond_handles;
  std::vector<NoncovalentBondHandle> noncovalent_bond_handles;
  std::vector<StereoAtomHandle> stereo_atom_handles;
  std::vector<StereoBondHandle> stereo_bond_handles;

  VESK_RECORD(ConstraintEdit, constraint, atom_handles, bond_handles, dative_bond_handles, aromatic_system_handles,
              multicenter_bond_handles, noncovalent_bond_handles, stereo_atom_handles, stereo_bond_handles)

  // Compiled once (constraint_edit.cpp): nine members' worth of copying and
  // comparing is not repeated in every includer.
  ConstraintEdit(Constraint c, std::vector<AtomHandle> atoms, std::vector<BondHandle> bonds,
                 std::vector<DativeBondHandle> dative_bonds, std::vector<AromaticSystemHandle> aromatic_systems,
                 std::vector<MulticenterBondHandle> multicenter_bonds,
                 std::vector<NoncovalentBondHandle> noncovalent_bonds, std::vector<StereoAtomHandle> stereo_atoms,
                 std::vector<StereoBondHandle> stereo_bonds);
  ConstraintEdit(const ConstraintEdit& o);
  ConstraintEdit(ConstraintEdit&& o) noexcept;
  ConstraintEdit& operator=(const ConstraintEdit& o);
  ConstraintEdit& operator=(ConstraintEdit&& o) noexcept;
  ~ConstraintEdit();
  friend bool operator==(const ConstraintEdit& a, const ConstraintEdit& b);

  // Every entity gets the Id handle of its own id; lists ascending by id.
  static ConstraintEdit from(Constraint c);

  // `lookup(Entity) -> std::optional<EntityHandle>`, called once per entity in
  // entity order until the first failure.
  template <class Lookup>
  static std::expected<ConstraintEdit, ConstraintEditError> new_(Constraint c, Lookup&& lookup) {
    std::set<Entity> entities;
    collect_constraint_entities(c, entities);
    std::vector<std::pair<Entity, EntityHandle>> handles;
    handles.reserve(entities.size());
    for (const Entity& e : entities) {
      std::optional<EntityHandle> h = lookup(e);
      if (!h) return std::unexpected(ConstraintEditError{ConstraintEditError::MissingHandle{e}});
      if (h->kind() != e.kind())
        return std::unexpected(ConstraintEditError{ConstraintEditError::HandleKindMismatch{e, h->kind()}});
      handles.emplace_back(e, *h);
    }
    return assemble(std::move(c), handles);
  }

  // `resolve(handle) -> std::expected<Id, E>`, overloaded for the eight handle
  // types; families in family order, lists in order; the first error ends.
  template <class E, class Resolver>
  std::expected<Constraint, E> resolve(Resolver&& resolver) && {
    IdRemapping map;
    std::optional<E> failed;
    auto walk = [&](const auto& handles, auto& target) {
      if (failed) return;
      for (std::size_t i = 0; i < handles.size(); ++i) {
        auto r = resolver(handles[i]);
        if (!r) {
          failed.emplace(std::move(r.error()));
          return;
        }
        using IdT = typename std::remove_cvref_t<decltype(target)>::key_type;
        target.emplace(IdT(static_cast<std::uint32_t>(i)), *r);
      }
    };
    walk(atom_handles, map.atoms);
    walk(bond_handles, map.bonds);
    walk(dative_bond_handles, map.dative_bonds);
    walk(aromatic_system_handles, map.aromatic_systems);
    walk(multicenter_bond_handles, map.multicenter_bonds);
    walk(noncovalent_bond_handles, map.noncovalent_bonds);
    walk(stereo_atom_handles, map.stereo_atoms);
    walk(stereo_bond_handles, map.stereo_bonds);
    if (failed) return std::unexpected(std::move(*failed));
    return std::move(constraint).remap(map);
  }

 private:
  // The lists of the given handles (an equal handle entered once, at its
  // first place; pairs in entity order, each handle of its entity's family)
  // and the constraint rewritten to positions in them.
  static ConstraintEdit assemble(Constraint c, std::span<const std::pair<Entity, EntityHandle>> handles);
};

}  // namespace vesk::ir
