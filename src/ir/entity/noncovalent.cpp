/*
 * Lifts the form operations to a whole noncovalent bond by running each on the kind and on the
 * constraints and combining the two answers. The predicates need both halves to hold, and the
 * operations that build a form give up once a half they check has no result. Equivalence is
 * decided on normal forms, while the difference is taken half by half.
 */
#include "vesk/ir/entity/noncovalent.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <utility>

#include "entity_impl.hpp"

namespace vesk::ir {

bool is_compatible(const NoncovalentBondForm& a, const NoncovalentBondForm& b) {
  return is_compatible(a.kind, b.kind) && is_compatible(a.constraints, b.constraints);
}

bool is_undetermined(const NoncovalentBondForm& a) { return is_undetermined(a.kind) && is_undetermined(a.constraints); }

bool is_ground(const NoncovalentBondForm& a) { return is_ground(a.kind) && is_ground(a.constraints); }

std::optional<NoncovalentBondForm> join(const NoncovalentBondForm& a, const NoncovalentBondForm& b) {
  auto k = join(a.constraints, b.constraints);
  if (!k) return std::nullopt;
  // The kind's join has a value for every pair, so it is dereferenced unchecked: HydrogenBond with
  // Ionic gives Undetermined.
  return NoncovalentBondForm{*join(a.kind, b.kind), std::move(*k)};
}

std::optional<NoncovalentBondForm> meet(const NoncovalentBondForm& a, const NoncovalentBondForm& b) {
  auto kind = meet(a.kind, b.kind);
  if (!kind) return std::nullopt;
  auto k = meet(a.constraints, b.constraints);
  if (!k) return std::nullopt;
  return NoncovalentBondForm{*kind, std::move(*k)};
}

bool matches(const NoncovalentBondForm& pattern, const NoncovalentBondForm& target) {
  return matches(pattern.kind, target.kind) && matches(pattern.constraints, target.constraints);
}

Normalized<NoncovalentBondForm> normalize(NoncovalentBondForm&& a) {
  // Only the constraints need work: the kind's own normalize returns its argument unchanged.
  if (!entity_detail::normalize_field(a.constraints)) return std::unexpected(Contradiction{});
  return std::move(a);
}

Normalized<MaybeOwned<NoncovalentBondForm>> normalized(const NoncovalentBondForm& a) {
  auto n = normalize(NoncovalentBondForm(a));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<NoncovalentBondForm>::owned(std::move(*n));
}

bool equiv(const NoncovalentBondForm& a, const NoncovalentBondForm& b) { return equiv_by_normal_forms(a, b); }

NoncovalentBondUpdate difference_to(const NoncovalentBondForm& from, const NoncovalentBondForm& to) {
  NoncovalentBondUpdate u;
  u.constraints = entity_detail::constraint_difference(from.constraints, to.constraints);
  // A kind going from Ionic to Undetermined is stored as a present Undetermined; an empty optional
  // means the kinds were equal.
  if (from.kind != to.kind) u.kind = to.kind;
  return u;
}

}  // namespace vesk::ir
