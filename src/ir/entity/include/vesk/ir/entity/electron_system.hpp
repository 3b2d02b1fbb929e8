#pragma once
// AromaticSystemForm and MulticenterBondForm: the values of one aromatic
// system and one multicenter bond. The two are twins with the same fields and
// rules; only their names, constraint sets and texts differ. The member atoms
// are the relation entry's participants, not part of the value; `electrons`
// is aligned by position with that member order, hence `equiv_under`, the
// equivalence after the members are reordered.
//
//   electrons           ElectronCountsForm, per member in member order
//   charge              NumForm
//   unpaired_electrons  UnpairedElectronsForm
//   constraints         at most one ElectronCount entry (the asserted total)
//
// Operations run over the fields in that order. `electrons` is its own normal
// form, so two forms whose vectors differ anywhere are never equivalent.
// Updates: an absent field keeps the field, a present one sets it (an
// Undetermined value included); an undetermined ElectronCount entry removes
// the entry.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/one_entry.hpp"
#include "vesk/ir/entity/electrons.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

template <class Tag>
struct ElectronSystemNames;
template <>
struct ElectronSystemNames<AromaticSystemTag> {
  static constexpr std::string_view form = "AromaticSystemForm";
  static constexpr std::string_view update = "AromaticSystemUpdate";
};
template <>
struct ElectronSystemNames<MulticenterBondTag> {
  static constexpr std::string_view form = "MulticenterBondForm";
  static constexpr std::string_view update = "MulticenterBondUpdate";
};

template <class Tag>
struct ElectronSystemForm {
  using Constraints = ElectronCountConstraintsForm<Tag>;

  ElectronCountsForm electrons;
  NumForm charge;
  UnpairedElectronsForm unpaired_electrons;
  Constraints constraints;

  // Those electrons; every other field Undetermined, no constraint.
  static ElectronSystemForm new_(ElectronCountsForm electrons) {
    ElectronSystemForm f;
    f.electrons = std::move(electrons);
    return f;
  }
  static ElectronSystemForm from_electrons(std::vector<std::int64_t> counts) {
    return new_(ElectronCountsForm::lit(std::move(counts)));
  }

  // Held in a relation set: the electron counts follow the members' reordering
  // (a vector of another length stays as it is).
  void on_permutation(std::span<const ParticipantPosition> positions) { electrons.permute(positions); }

  friend bool operator==(const ElectronSystemForm&, const ElectronSystemForm&) = default;
  friend std::strong_ordering operator<=>(const ElectronSystemForm&, const ElectronSystemForm&) = default;
  VESK_NAMED_RECORD(ElectronSystemNames<Tag>::form, electrons, charge, unpaired_electrons, constraints)
};

template <class Tag>
struct ElectronSystemUpdate {
  std::optional<ElectronCountsForm> electrons;
  std::optional<NumForm> charge;
  UnpairedElectronsUpdate unpaired_electrons;
  ElectronCountConstraintsForm<Tag> constraints;

  friend bool operator==(const ElectronSystemUpdate&, const ElectronSystemUpdate&) = default;
  VESK_NAMED_RECORD(ElectronSystemNames<Tag>::update, electrons, charge, unpaired_electrons, constraints)
};

using AromaticSystemForm = ElectronSystemForm<AromaticSystemTag>;
using MulticenterBondForm = ElectronSystemForm<MulticenterBondTag>;
using AromaticSystemUpdate = ElectronSystemUpdate<AromaticSystemTag>;
using MulticenterBondUpdate = ElectronSystemUpdate<MulticenterBondTag>;

template <class Tag>
bool is_compatible(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b);
template <class Tag>
bool is_undetermined(const ElectronSystemForm<Tag>& a);
template <class Tag>
bool is_ground(const ElectronSystemForm<Tag>& a);
// Always a form.
template <class Tag>
std::optional<ElectronSystemForm<Tag>> join(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b);
template <class Tag>
std::optional<ElectronSystemForm<Tag>> meet(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b);
template <class Tag>
bool matches(const ElectronSystemForm<Tag>& pattern, const ElectronSystemForm<Tag>& target);
template <class Tag>
Normalized<ElectronSystemForm<Tag>> normalize(ElectronSystemForm<Tag>&& a);
template <class Tag>
Normalized<MaybeOwned<ElectronSystemForm<Tag>>> normalized(const ElectronSystemForm<Tag>& a);
template <class Tag>
bool equiv(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b);
// Whether `a`, its members reordered by `positions` (entry i of the new
// vector is the old entry at positions[i]), is equivalent to `b`. A vector of
// another length than the positions is compared unpermuted.
template <class Tag>
bool equiv_under(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b,
                 std::span<const ParticipantPosition> positions);
template <class Tag>
ElectronSystemUpdate<Tag> difference_to(const ElectronSystemForm<Tag>& from, const ElectronSystemForm<Tag>& to);

}  // namespace vesk::ir
