/*
 * Lifts the numeric-form operations to a pair of count and multiplicity by applying them field by
 * field. The fields are treated as independent except in high_spin_complete, which derives one
 * from the other. A contradiction in either field makes the whole pair contradictory.
 */
#include "vesk/ir/forms/spin.hpp"

#include <utility>

#include "vesk/base/arith.hpp"

namespace vesk::ir {

// Both fields must have a meet; agreement in one does not make up for a conflict in the other.
bool is_compatible(const UnpairedElectronsForm& a, const UnpairedElectronsForm& b) {
  return meet(a.count, b.count).has_value() && meet(a.multiplicity, b.multiplicity).has_value();
}

std::optional<UnpairedElectronsForm> join(const UnpairedElectronsForm& a, const UnpairedElectronsForm& b) {
  auto count = join(a.count, b.count);
  auto multiplicity = join(a.multiplicity, b.multiplicity);
  if (!count || !multiplicity) return std::nullopt;
  return UnpairedElectronsForm{std::move(*count), std::move(*multiplicity)};
}

std::optional<UnpairedElectronsForm> meet(const UnpairedElectronsForm& a, const UnpairedElectronsForm& b) {
  auto count = meet(a.count, b.count);
  if (!count) return std::nullopt;
  auto multiplicity = meet(a.multiplicity, b.multiplicity);
  if (!multiplicity) return std::nullopt;
  return UnpairedElectronsForm{std::move(*count), std::move(*multiplicity)};
}

bool matches(const UnpairedElectronsForm& pattern, const UnpairedElectronsForm& target) {
  return matches(pattern.count, target.count) && matches(pattern.multiplicity, target.multiplicity);
}

// Count is normalised first, so its contradiction is the one reported when both fields have one.
Normalized<UnpairedElectronsForm> normalize(UnpairedElectronsForm&& f) {
  auto count = normalize(std::move(f.count));
  if (!count) return std::unexpected(count.error());
  auto multiplicity = normalize(std::move(f.multiplicity));
  if (!multiplicity) return std::unexpected(multiplicity.error());
  return UnpairedElectronsForm{std::move(*count), std::move(*multiplicity)};
}

// Works on a copy and returns an owned result, so the result does not depend on the lifetime of f.
Normalized<MaybeOwned<UnpairedElectronsForm>> normalized(const UnpairedElectronsForm& f) {
  auto n = normalize(UnpairedElectronsForm(f));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<UnpairedElectronsForm>::owned(std::move(*n));
}

bool equiv(const UnpairedElectronsForm& a, const UnpairedElectronsForm& b) { return equiv_by_normal_forms(a, b); }

UnpairedElectronsUpdate difference_to(const UnpairedElectronsForm& from, const UnpairedElectronsForm& to) {
  UnpairedElectronsUpdate u;
  // Fields are compared by meaning, so a mere change of writing yields no update. A field that
  // differs is taken from the target as written, not in normal form.
  if (!equiv(from.count, to.count)) u.count = to.count;
  if (!equiv(from.multiplicity, to.multiplicity)) u.multiplicity = to.multiplicity;
  return u;
}

// Fills in the one missing field using multiplicity = count + 1: count 2 gives multiplicity 3, and
// multiplicity 1 gives count 0. Nothing changes when both fields are literals or both are
// undetermined, or when the known side is a set, range or expression.
void high_spin_complete(UnpairedElectronsForm& f) {
  const auto count = f.count.as_lit();
  const auto multiplicity = f.multiplicity.as_lit();
  if (count && is_undetermined(f.multiplicity))
    f.multiplicity = NumForm::lit(wrapping_add(*count, std::int64_t{1}));
  else if (is_undetermined(f.count) && multiplicity)
    f.count = NumForm::lit(wrapping_sub(*multiplicity, std::int64_t{1}));
}

}  // namespace vesk::ir
