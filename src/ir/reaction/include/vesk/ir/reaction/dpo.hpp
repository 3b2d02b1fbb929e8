#pragma once
// The dangling condition of double-pushout rewriting, checked once per
// reaction on its pattern: every pattern entity that has a removed atom
// among its participants (a bond, dative bond, aromatic system, multicenter
// bond or noncovalent bond) must itself be removed by the reaction.
//
// check_reaction_dpo(lhs, deltas) takes the pattern and the reaction's
// normalised deltas (after ReactionIntegrityCheck has passed, so every
// removed atom is a pattern atom) and returns the first violation. Within one
// removed atom the families are examined in the order bonds (neighbour order),
// dative bonds, aromatic systems, multicenter bonds, noncovalent bonds (each in
// incidence order, ascending id); removed atoms are visited in ascending id
// order, an order callers must not rely on. Stereo atoms and stereo bonds on a
// removed atom, and molecule constraints naming it, are not part of the
// condition. A removed atom id outside the pattern breaks the precondition and
// stops the call with "atom id must refer to an atom in this molecule".
// Cost: linear in the pattern size and the deltas.
//
//   DanglingBond             deleted atom AtomId(3) leaves dangling bond BondId(5)
//   DanglingDativeBond       deleted atom AtomId(3) leaves dangling dative bond DativeBondId(0)
//   DanglingAromaticSystem   deleted atom AtomId(3) leaves dangling aromatic system AromaticSystemId(0)
//   DanglingMulticenterBond  deleted atom AtomId(3) leaves dangling multicenter bond MulticenterBondId(0)
//   DanglingNoncovalentBond  deleted atom AtomId(3) leaves dangling noncovalent bond NoncovalentBondId(0)

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

struct DpoContradiction {
  struct DanglingBond {
    AtomId deleted_atom;
    BondId bond;
    VESK_RECORD(DanglingBond, deleted_atom, bond)
    friend bool operator==(const DanglingBond&, const DanglingBond&) = default;
  };
  struct DanglingDativeBond {
    AtomId deleted_atom;
    DativeBondId dative_bond;
    VESK_RECORD(DanglingDativeBond, deleted_atom, dative_bond)
    friend bool operator==(const DanglingDativeBond&, const DanglingDativeBond&) = default;
  };
  struct DanglingAromaticSystem {
    AtomId deleted_atom;
    AromaticSystemId aromatic_system;
    VESK_RECORD(DanglingAromaticSystem, deleted_atom, aromatic_system)
    friend bool operator==(const DanglingAromaticSystem&, const DanglingAromaticSystem&) = default;
  };
  struct DanglingMulticenterBond {
    AtomId deleted_atom;
    MulticenterBondId multicenter_bond;
    VESK_RECORD(DanglingMulticenterBond, deleted_atom, multicenter_bond)
    friend bool operator==(const DanglingMulticenterBond&, const DanglingMulticenterBond&) = default;
  };
  struct DanglingNoncovalentBond {
    AtomId deleted_atom;
    NoncovalentBondId noncovalent_bond;
    VESK_RECORD(DanglingNoncovalentBond, deleted_atom, noncovalent_bond)
    friend bool operator==(const DanglingNoncovalentBond&, const DanglingNoncovalentBond&) = default;
  };
  using Variant = std::variant<DanglingBond, DanglingDativeBond, DanglingAromaticSystem, DanglingMulticenterBond,
                               DanglingNoncovalentBond>;
  enum class Kind : std::uint8_t {
    DanglingBond,
    DanglingDativeBond,
    DanglingAromaticSystem,
    DanglingMulticenterBond,
    DanglingNoncovalentBond
  };
  static_assert(std::variant_size_v<Variant> == 5, "Kind names every alternative of Variant");

  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  // The removed atom, and the entity left referring to it.
  AtomId deleted_atom() const;
  Entity dangling() const;
  // The texts above, both ids in their Debug form.
  std::string message() const;
  // DanglingBond { deleted_atom: AtomId(3), bond: BondId(5) }, ...
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const DpoContradiction&, const DpoContradiction&) = default;
};

// Success, or the first dangling entity found. Reads both inputs only.
std::expected<void, DpoContradiction> check_reaction_dpo(const Molecule& lhs, std::span<const Delta> normalized);
inline std::expected<void, DpoContradiction> check_reaction_dpo(const Molecule& lhs, const Deltas& normalized) {
  return check_reaction_dpo(lhs, std::span<const Delta>(normalized.entries()));
}

}  // namespace vesk::ir
