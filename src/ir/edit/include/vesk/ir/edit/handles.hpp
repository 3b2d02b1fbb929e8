#pragma once
// Edit handles: how an edit batch names an entity. `Id` is an entity of the
// host molecule by its id when the batch begins to be applied; `New` is the
// index-th entity of the same family that the batch itself creates, counted
// in append order over the whole batch. Equality only.
//
//   AtomHandle::id(AtomId(3))   Debug  Id(AtomId(3))
//   AtomHandle::new_(0)         Debug  New(0)

#include <cstdint>
#include <utility>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/constraints/entity.hpp"

namespace vesk::ir {

template <class IdT>
class EditHandle {
 public:
  using IdType = IdT;
  struct Id {
    IdT id;
    VESK_TUPLE_RECORD(Id, id)
    friend bool operator==(const Id&, const Id&) = default;
  };
  struct New {
    std::uint64_t index;
    VESK_TUPLE_RECORD(New, index)
    friend bool operator==(const New&, const New&) = default;
  };
  using Variant = std::variant<Id, New>;
  enum class Kind : std::uint8_t { Id, New };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  EditHandle() = default;
  EditHandle(Id v) : handle(v) {}   // NOLINT: a variant converts to its union
  EditHandle(New v) : handle(v) {}  // NOLINT
  static EditHandle id(IdT i) { return EditHandle(Id{i}); }
  static EditHandle new_(std::uint64_t index) { return EditHandle(New{index}); }

  Kind kind() const { return static_cast<Kind>(handle.index()); }
  // The number the handle carries: the id, or the creation ordinal.
  std::uint64_t number() const {
    return kind() == Kind::Id ? std::get<Id>(handle).id.value : std::get<New>(handle).index;
  }

  friend bool operator==(const EditHandle&, const EditHandle&) = default;
  void debug_fmt(DebugOut& out) const {
    std::visit([&out](const auto& v) { out.value(v); }, handle);
  }

  Variant handle;
};

using AtomHandle = EditHandle<AtomId>;
using BondHandle = EditHandle<BondId>;
using DativeBondHandle = EditHandle<DativeBondId>;
using AromaticSystemHandle = EditHandle<AromaticSystemId>;
using MulticenterBondHandle = EditHandle<MulticenterBondId>;
using NoncovalentBondHandle = EditHandle<NoncovalentBondId>;
using StereoAtomHandle = EditHandle<StereoAtomId>;
using StereoBondHandle = EditHandle<StereoBondId>;

// A ligand of a stereo frame named by the handle of its atom.
using LigandHandle = std::pair<AtomHandle, graph::StereoLigandKind>;

// A handle of any family; alternatives in family order, named as Entity's.
class EntityHandle {
 public:
  using Variant = std::variant<AtomHandle, BondHandle, DativeBondHandle, AromaticSystemHandle, MulticenterBondHandle,
                               NoncovalentBondHandle, StereoAtomHandle, StereoBondHandle>;
  static_assert(std::variant_size_v<Variant> == entity_kind_count, "one alternative per family");

  EntityHandle(AtomHandle h) : handle(h) {}             // NOLINT
  EntityHandle(BondHandle h) : handle(h) {}             // NOLINT
  EntityHandle(DativeBondHandle h) : handle(h) {}       // NOLINT
  EntityHandle(AromaticSystemHandle h) : handle(h) {}   // NOLINT
  EntityHandle(MulticenterBondHandle h) : handle(h) {}  // NOLINT
  EntityHandle(NoncovalentBondHandle h) : handle(h) {}  // NOLINT
  EntityHandle(StereoAtomHandle h) : handle(h) {}       // NOLINT
  EntityHandle(StereoBondHandle h) : handle(h) {}       // NOLINT

  EntityKind kind() const { return static_cast<EntityKind>(handle.index()); }
  friend bool operator==(const EntityHandle&, const EntityHandle&) = default;
  void debug_fmt(DebugOut& out) const;

  Variant handle;
};

}  // namespace vesk::ir
