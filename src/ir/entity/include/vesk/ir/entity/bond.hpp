#pragma once
// BondForm and DativeBondForm: the values of one bond and one dative bond, and
// their partial updates. The endpoints are not part of the value (the
// molecule's edge; the dative bond's relation entry).
//
//   BondForm        order, charge, unpaired_electrons, constraints
//   DativeBondForm  order, constraints
//
// Lattice operations, normalisation and the order run over the fields in
// declaration order (the unpaired electrons as count, then multiplicity) and
// stop at the first field that settles the answer. An update's absent field
// keeps the field; a present one sets it, Undetermined included; an
// undetermined constraint entry removes its key.

#include <compare>
#include <optional>
#include <span>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/ir/constraints/bond.hpp"
#include "vesk/ir/constraints/dative.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

struct BondForm {
  NumForm order;
  NumForm charge;
  UnpairedElectronsForm unpaired_electrons;
  BondConstraintsForm constraints;

  friend bool operator==(const BondForm&, const BondForm&) = default;
  friend std::strong_ordering operator<=>(const BondForm&, const BondForm&) = default;
  void debug_fmt(DebugOut& out) const;
};

struct BondUpdate {
  std::optional<NumForm> order;
  std::optional<NumForm> charge;
  UnpairedElectronsUpdate unpaired_electrons;
  BondConstraintsForm constraints;

  friend bool operator==(const BondUpdate&, const BondUpdate&) = default;
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;
};

struct DativeBondForm {
  NumForm order;
  DativeBondConstraintsForm constraints;

  // Held in a relation set: no per-participant data to reorder.
  void on_permutation(std::span<const ParticipantPosition>) {}

  friend bool operator==(const DativeBondForm&, const DativeBondForm&) = default;
  friend std::strong_ordering operator<=>(const DativeBondForm&, const DativeBondForm&) = default;
  void debug_fmt(DebugOut& out) const;
};

struct DativeBondUpdate {
  std::optional<NumForm> order;
  DativeBondConstraintsForm constraints;

  friend bool operator==(const DativeBondUpdate&, const DativeBondUpdate&) = default;
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;
};

bool is_compatible(const BondForm& a, const BondForm& b);
bool is_undetermined(const BondForm& a);
bool is_ground(const BondForm& a);
std::optional<BondForm> join(const BondForm& a, const BondForm& b);
std::optional<BondForm> meet(const BondForm& a, const BondForm& b);
bool matches(const BondForm& pattern, const BondForm& target);
Normalized<BondForm> normalize(BondForm&& a);
Normalized<MaybeOwned<BondForm>> normalized(const BondForm& a);
bool equiv(const BondForm& a, const BondForm& b);
BondUpdate difference_to(const BondForm& from, const BondForm& to);

bool is_compatible(const DativeBondForm& a, const DativeBondForm& b);
bool is_undetermined(const DativeBondForm& a);
bool is_ground(const DativeBondForm& a);
std::optional<DativeBondForm> join(const DativeBondForm& a, const DativeBondForm& b);
std::optional<DativeBondForm> meet(const DativeBondForm& a, const DativeBondForm& b);
bool matches(const DativeBondForm& pattern, const DativeBondForm& target);
Normalized<DativeBondForm> normalize(DativeBondForm&& a);
Normalized<MaybeOwned<DativeBondForm>> normalized(const DativeBondForm& a);
bool equiv(const DativeBondForm& a, const DativeBondForm& b);
DativeBondUpdate difference_to(const DativeBondForm& from, const DativeBondForm& to);

}  // namespace vesk::ir
