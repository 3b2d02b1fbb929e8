#pragma once
// UnpairedElectronsForm: the partially known spin state of an atom, bond,
// aromatic system or multicenter bond: the number of unpaired electrons and
// the spin multiplicity, two independent numeric forms. No operation relates
// the two except the explicit `high_spin_complete`.
//
// UnpairedElectronsUpdate: one optional component per field; an absent
// component keeps the field, a present one (Undetermined included) sets it.

#include <compare>
#include <optional>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

struct UnpairedElectronsForm {
  NumForm count;
  NumForm multiplicity;

  friend bool operator==(const UnpairedElectronsForm&, const UnpairedElectronsForm&) = default;
  // By count, then multiplicity.
  friend std::strong_ordering operator<=>(const UnpairedElectronsForm&, const UnpairedElectronsForm&) = default;
  VESK_RECORD(UnpairedElectronsForm, count, multiplicity)
};

struct UnpairedElectronsUpdate {
  std::optional<NumForm> count;
  std::optional<NumForm> multiplicity;

  // The form with each present component set and each absent one kept.
  UnpairedElectronsForm apply_to(const UnpairedElectronsForm& current) const {
    return {count ? *count : current.count, multiplicity ? *multiplicity : current.multiplicity};
  }

  friend bool operator==(const UnpairedElectronsUpdate&, const UnpairedElectronsUpdate&) = default;
  // Per component: its presence as a u64 word (0 or 1), then the present value.
  VESK_RECORD(UnpairedElectronsUpdate, count, multiplicity)
};

inline bool is_undetermined(const UnpairedElectronsForm& f) {
  return is_undetermined(f.count) && is_undetermined(f.multiplicity);
}
inline bool is_ground(const UnpairedElectronsForm& f) { return is_ground(f.count) && is_ground(f.multiplicity); }
// The counts are met first; the multiplicities only when the counts meet.
bool is_compatible(const UnpairedElectronsForm& a, const UnpairedElectronsForm& b);
std::optional<UnpairedElectronsForm> join(const UnpairedElectronsForm& a, const UnpairedElectronsForm& b);
std::optional<UnpairedElectronsForm> meet(const UnpairedElectronsForm& a, const UnpairedElectronsForm& b);
bool matches(const UnpairedElectronsForm& pattern, const UnpairedElectronsForm& target);
// Contradiction as soon as either component admits nothing (the count first).
Normalized<UnpairedElectronsForm> normalize(UnpairedElectronsForm&& f);
// Always a normalised copy.
Normalized<MaybeOwned<UnpairedElectronsForm>> normalized(const UnpairedElectronsForm& f);
bool equiv(const UnpairedElectronsForm& a, const UnpairedElectronsForm& b);
// The update turning `from` into a value equivalent to `to`: a component is
// absent when the two are equivalent, else a copy of the target's.
UnpairedElectronsUpdate difference_to(const UnpairedElectronsForm& from, const UnpairedElectronsForm& to);

// The high-spin rule, in place: a literal count n with an undetermined
// multiplicity gives multiplicity n + 1; an undetermined count with a literal
// multiplicity m gives count m - 1; anything else is left alone. The
// arithmetic wraps and no range is checked.
void high_spin_complete(UnpairedElectronsForm& f);

}  // namespace vesk::ir
