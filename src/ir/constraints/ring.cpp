/*
 * Lifts the operations on a ring count to ring membership, which pairs a count with a scope. The
 * scope acts as a key: forms of different scope are not compatible, do not match and have no join
 * or meet. Once the scopes agree, the count alone decides the result, including any failure to
 * normalise.
 */
#include "vesk/ir/constraints/ring.hpp"

#include <utility>

namespace vesk::ir {

bool is_compatible(const RingMembershipForm& a, const RingMembershipForm& b) {
  return a.scope == b.scope && is_compatible(a.count, b.count);
}

std::optional<RingMembershipForm> join(const RingMembershipForm& a, const RingMembershipForm& b) {
  if (a.scope != b.scope) return std::nullopt;
  auto c = join(a.count, b.count);
  if (!c) return std::nullopt;
  return RingMembershipForm{a.scope, std::move(*c)};
}

std::optional<RingMembershipForm> meet(const RingMembershipForm& a, const RingMembershipForm& b) {
  if (a.scope != b.scope) return std::nullopt;
  auto c = meet(a.count, b.count);
  if (!c) return std::nullopt;
  return RingMembershipForm{a.scope, std::move(*c)};
}

bool matches(const RingMembershipForm& pattern, const RingMembershipForm& target) {
  return pattern.scope == target.scope && matches(pattern.count, target.count);
}

Normalized<RingMembershipForm> normalize(RingMembershipForm&& f) {
  auto c = normalize(std::move(f.count));
  if (!c) return std::unexpected(c.error());
  return RingMembershipForm{f.scope, std::move(*c)};
}

Normalized<MaybeOwned<RingMembershipForm>> normalized(const RingMembershipForm& f) {
  auto c = normalized(f.count);
  if (!c) return std::unexpected(c.error());
  // A borrowed count was already normal, so the whole form is borrowed without a copy. The result
  // then refers to f and must not outlive it.
  if (c->is_borrowed()) return MaybeOwned<RingMembershipForm>::borrowed(f);
  return MaybeOwned<RingMembershipForm>::owned(RingMembershipForm{f.scope, std::move(*c).into_owned()});
}

bool equiv(const RingMembershipForm& a, const RingMembershipForm& b) { return equiv_by_normal_forms(a, b); }

}  // namespace vesk::ir
