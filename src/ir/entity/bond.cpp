/*
 * Gives ordinary and dative bonds the same set of operations, each worked out field by field. An
 * ordinary bond has order, charge, unpaired electrons and constraints; a dative bond has only
 * order and constraints. Join and meet of both kinds pass through overloads of one helper that
 * differ in the fields they visit, while the operation comes in as a function object.
 * Normalization consumes a form, the copying variant builds on it, and differences are expressed
 * as update objects. The two kinds never mix: no function here takes one of each.
 */
#include "vesk/ir/entity/bond.hpp"

#include <expected>
#include <utility>

#include "entity_impl.hpp"

namespace vesk::ir {

using entity_detail::changed;
using entity_detail::normalize_field;

void BondForm::debug_fmt(DebugOut& out) const {
  out.record("BondForm")
      .field("order", order)
      .field("charge", charge)
      .field("unpaired_electrons", unpaired_electrons)
      .field("constraints", constraints)
      .finish();
}

// The four values go in without names or separators, so their position alone tells them apart, and
// the order has to stay the same for equal updates to hash equally.
void BondUpdate::hash_feed(Hasher& h) const {
  h.value(order);
  h.value(charge);
  h.value(unpaired_electrons);
  h.value(constraints);
}

void BondUpdate::debug_fmt(DebugOut& out) const {
  out.record("BondUpdate")
      .field("order", order)
      .field("charge", charge)
      .field("unpaired_electrons", unpaired_electrons)
      .field("constraints", constraints)
      .finish();
}

void DativeBondForm::debug_fmt(DebugOut& out) const {
  out.record("DativeBondForm").field("order", order).field("constraints", constraints).finish();
}

void DativeBondUpdate::hash_feed(Hasher& h) const {
  h.value(order);
  h.value(constraints);
}

void DativeBondUpdate::debug_fmt(DebugOut& out) const {
  out.record("DativeBondUpdate").field("order", order).field("constraints", constraints).finish();
}

// Bond.

bool is_compatible(const BondForm& a, const BondForm& b) {
  return is_compatible(a.order, b.order) && is_compatible(a.charge, b.charge) &&
         is_compatible(a.unpaired_electrons, b.unpaired_electrons) && is_compatible(a.constraints, b.constraints);
}

// A single determined field, constraints included, is enough to make the whole bond count as
// determined.
bool is_undetermined(const BondForm& a) {
  return is_undetermined(a.order) && is_undetermined(a.charge) && is_undetermined(a.unpaired_electrons) &&
         is_undetermined(a.constraints);
}

bool is_ground(const BondForm& a) {
  return is_ground(a.order) && is_ground(a.charge) && is_ground(a.unpaired_electrons) && is_ground(a.constraints);
}

namespace {

// Returns a form only when op succeeds on all four fields. If the orders combine but the charges
// do not, the result is nullopt, and op is never called on the unpaired electrons or constraints.
template <class Op>
std::optional<BondForm> combine(const BondForm& a, const BondForm& b, Op op) {
  auto o = op(a.order, b.order);
  if (!o) return std::nullopt;
  auto c = op(a.charge, b.charge);
  if (!c) return std::nullopt;
  auto u = op(a.unpaired_electrons, b.unpaired_electrons);
  if (!u) return std::nullopt;
  auto k = op(a.constraints, b.constraints);
  if (!k) return std::nullopt;
  // Arguments are matched to BondForm by position, so order, charge, unpaired electrons and
  // constraints must stay in this sequence. Each local is used for the last time here and can be
  // moved from.
  return std::optional<BondForm>(std::in_place, std::move(*o), std::move(*c), std::move(*u), std::move(*k));
}

// Chosen over the overload above by the type of the forms; it has just two fields that can fail.
template <class Op>
std::optional<DativeBondForm> combine(const DativeBondForm& a, const DativeBondForm& b, Op op) {
  auto o = op(a.order, b.order);
  if (!o) return std::nullopt;
  auto k = op(a.constraints, b.constraints);
  if (!k) return std::nullopt;
  return std::optional<DativeBondForm>(std::in_place, std::move(*o), std::move(*k));
}

// Kept as named constants because both bond kinds use them. Being generic, each resolves to the
// overload for whatever field type combine passes in.
constexpr auto kJoin = [](const auto& x, const auto& y) { return join(x, y); };
constexpr auto kMeet = [](const auto& x, const auto& y) { return meet(x, y); };

}  // namespace

std::optional<BondForm> join(const BondForm& a, const BondForm& b) { return combine(a, b, kJoin); }
std::optional<BondForm> meet(const BondForm& a, const BondForm& b) { return combine(a, b, kMeet); }

// The pattern goes first in every field call, so swapping the arguments asks a different question.
bool matches(const BondForm& pattern, const BondForm& target) {
  return matches(pattern.order, target.order) && matches(pattern.charge, target.charge) &&
         matches(pattern.unpaired_electrons, target.unpaired_electrons) &&
         matches(pattern.constraints, target.constraints);
}

// On failure the bond passed in may be partly processed, since the fields are handled in place
// from left to right and the chain ends at the first false.
Normalized<BondForm> normalize(BondForm&& a) {
  if (!normalize_field(a.order) || !normalize_field(a.charge) || !normalize_field(a.unpaired_electrons) ||
      !normalize_field(a.constraints))
    return std::unexpected(Contradiction{});
  // Moves the form into the result, which leaves the caller's object in a moved-from state.
  return std::move(a);
}

// The explicit copy is what keeps the const input intact, because normalize takes its argument as
// an rvalue and works on it directly.
Normalized<MaybeOwned<BondForm>> normalized(const BondForm& a) {
  auto n = normalize(BondForm(a));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<BondForm>::owned(std::move(*n));
}

bool equiv(const BondForm& a, const BondForm& b) { return equiv_by_normal_forms(a, b); }

// The direction matters: the update describes how to get from the first form to the second.
// Constraints and unpaired electrons have difference functions of their own, while order and
// charge go through changed.
BondUpdate difference_to(const BondForm& from, const BondForm& to) {
  BondUpdate u;
  u.constraints = entity_detail::constraint_difference(from.constraints, to.constraints);
  u.order = changed(from.order, to.order);
  u.charge = changed(from.charge, to.charge);
  u.unpaired_electrons = difference_to(from.unpaired_electrons, to.unpaired_electrons);
  return u;
}

// Dative bond.

bool is_compatible(const DativeBondForm& a, const DativeBondForm& b) {
  return is_compatible(a.order, b.order) && is_compatible(a.constraints, b.constraints);
}
bool is_undetermined(const DativeBondForm& a) { return is_undetermined(a.order) && is_undetermined(a.constraints); }
bool is_ground(const DativeBondForm& a) { return is_ground(a.order) && is_ground(a.constraints); }
// The DativeBondForm arguments select the two-field combine, with the same kJoin as for ordinary
// bonds.
std::optional<DativeBondForm> join(const DativeBondForm& a, const DativeBondForm& b) { return combine(a, b, kJoin); }
std::optional<DativeBondForm> meet(const DativeBondForm& a, const DativeBondForm& b) { return combine(a, b, kMeet); }
bool matches(const DativeBondForm& pattern, const DativeBondForm& target) {
  return matches(pattern.order, target.order) && matches(pattern.constraints, target.constraints);
}

// Either field can cause the Contradiction; when the order already fails, the constraints are not
// touched.
Normalized<DativeBondForm> normalize(DativeBondForm&& a) {
  if (!normalize_field(a.order) || !normalize_field(a.constraints)) return std::unexpected(Contradiction{});
  return std::move(a);
}

// The caller receives an owned form independent of the input, or the contradiction passed on from
// normalize.
Normalized<MaybeOwned<DativeBondForm>> normalized(const DativeBondForm& a) {
  auto n = normalize(DativeBondForm(a));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<DativeBondForm>::owned(std::move(*n));
}

bool equiv(const DativeBondForm& a, const DativeBondForm& b) { return equiv_by_normal_forms(a, b); }

// Has just two entries to fill, but treats them as the ordinary bond does: constraints by their
// own difference function, order by changed.
DativeBondUpdate difference_to(const DativeBondForm& from, const DativeBondForm& to) {
  DativeBondUpdate u;
  u.constraints = entity_detail::constraint_difference(from.constraints, to.constraints);
  u.order = changed(from.order, to.order);
  return u;
}

}  // namespace vesk::ir
