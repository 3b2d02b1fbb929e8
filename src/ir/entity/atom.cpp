/*
 * Extends the operations on single atom fields to a whole atom form by applying the same operation
 * to each of the seven fields. Yes-or-no questions are conjunctions that stop at the first false
 * field; join and meet run through one helper that gives up at the first field without a result.
 * Normalization either hands back the whole form or reports a contradiction, and the difference of
 * two forms becomes an update holding one entry per field. Nothing is shared between calls, so
 * they may come in any order, but a new field must be added by hand to every one of these field
 * lists.
 */
#include "vesk/ir/entity/atom.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <utility>

#include "entity_impl.hpp"

namespace vesk::ir {

using entity_detail::changed;
using entity_detail::normalize_field;

void AtomForm::debug_fmt(DebugOut& out) const {
  out.record("AtomForm")
      .field("element", element)
      .field("isotope_mass", isotope_mass)
      .field("charge", charge)
      .field("implicit_hydrogens", implicit_hydrogens)
      .field("lone_pairs", lone_pairs)
      .field("unpaired_electrons", unpaired_electrons)
      .field("constraints", constraints)
      .finish();
}

// Equal updates must feed the same sequence to get equal hashes, so the order is fixed. A field
// left out here would make updates that differ only in that field hash alike.
void AtomUpdate::hash_feed(Hasher& h) const {
  h.value(element);
  h.value(isotope_mass);
  h.value(charge);
  h.value(implicit_hydrogens);
  h.value(lone_pairs);
  h.value(unpaired_electrons);
  h.value(constraints);
}

void AtomUpdate::debug_fmt(DebugOut& out) const {
  out.record("AtomUpdate")
      .field("element", element)
      .field("isotope_mass", isotope_mass)
      .field("charge", charge)
      .field("implicit_hydrogens", implicit_hydrogens)
      .field("lone_pairs", lone_pairs)
      .field("unpaired_electrons", unpaired_electrons)
      .field("constraints", constraints)
      .finish();
}

// Each field is compared with its counterpart only. A conflict across fields, such as the charge
// of one form against the lone pairs of the other, is not looked for.
bool is_compatible(const AtomForm& a, const AtomForm& b) {
  return is_compatible(a.element, b.element) && is_compatible(a.isotope_mass, b.isotope_mass) &&
         is_compatible(a.charge, b.charge) && is_compatible(a.implicit_hydrogens, b.implicit_hydrogens) &&
         is_compatible(a.lone_pairs, b.lone_pairs) && is_compatible(a.unpaired_electrons, b.unpaired_electrons) &&
         is_compatible(a.constraints, b.constraints);
}

bool is_undetermined(const AtomForm& a) {
  return is_undetermined(a.element) && is_undetermined(a.isotope_mass) && is_undetermined(a.charge) &&
         is_undetermined(a.implicit_hydrogens) && is_undetermined(a.lone_pairs) &&
         is_undetermined(a.unpaired_electrons) && is_undetermined(a.constraints);
}

// Not the opposite of is_undetermined: a form with one ground field and one undetermined field
// that is not ground answers false to both.
bool is_ground(const AtomForm& a) {
  return is_ground(a.element) && is_ground(a.isotope_mass) && is_ground(a.charge) && is_ground(a.implicit_hydrogens) &&
         is_ground(a.lone_pairs) && is_ground(a.unpaired_electrons) && is_ground(a.constraints);
}

namespace {

// Combines the two forms field by field with `op` (join or meet), stopping at
// the first field without a result.
template <class Op>
std::optional<AtomForm> combine(const AtomForm& a, const AtomForm& b, Op op) {
  // The seven results stay in locals until all exist, so a failure part way never yields a
  // half-combined form. If the charges have no result, for example, the four fields after them are
  // not evaluated.
  auto e = op(a.element, b.element);
  if (!e) return std::nullopt;
  auto m = op(a.isotope_mass, b.isotope_mass);
  if (!m) return std::nullopt;
  auto c = op(a.charge, b.charge);
  if (!c) return std::nullopt;
  auto h = op(a.implicit_hydrogens, b.implicit_hydrogens);
  if (!h) return std::nullopt;
  auto l = op(a.lone_pairs, b.lone_pairs);
  if (!l) return std::nullopt;
  auto u = op(a.unpaired_electrons, b.unpaired_electrons);
  if (!u) return std::nullopt;
  // The results are handed to the constructor by position, so their order below must follow the
  // field order of AtomForm; two of the same type could be swapped without a compile error.
  auto k = op(a.constraints, b.constraints);
  if (!k) return std::nullopt;
  // Built in place: no default construction followed by assignments.
  return std::optional<AtomForm>(std::in_place, std::move(*e), std::move(*m), std::move(*c), std::move(*h),
                                 std::move(*l), std::move(*u), std::move(*k));
}

}  // namespace

// The generic lambda lets overload resolution pick the join of each field's own type, which a bare
// overloaded name could not do as a template argument.
std::optional<AtomForm> join(const AtomForm& a, const AtomForm& b) {
  return combine(a, b, [](const auto& x, const auto& y) { return join(x, y); });
}

std::optional<AtomForm> meet(const AtomForm& a, const AtomForm& b) {
  return combine(a, b, [](const auto& x, const auto& y) { return meet(x, y); });
}

// The roles are not interchangeable: the pattern's field stays on the left in every call.
bool matches(const AtomForm& pattern, const AtomForm& target) {
  return matches(pattern.element, target.element) && matches(pattern.isotope_mass, target.isotope_mass) &&
         matches(pattern.charge, target.charge) && matches(pattern.implicit_hydrogens, target.implicit_hydrogens) &&
         matches(pattern.lone_pairs, target.lone_pairs) &&
         matches(pattern.unpaired_electrons, target.unpaired_electrons) &&
         matches(pattern.constraints, target.constraints);
}

// Works on the caller's object through the reference. When a later field fails, the earlier ones
// have already been through normalize_field, so after a Contradiction the argument must not be
// taken as unchanged.
Normalized<AtomForm> normalize(AtomForm&& a) {
  if (!normalize_field(a.element) || !normalize_field(a.isotope_mass) || !normalize_field(a.charge) ||
      !normalize_field(a.implicit_hydrogens) || !normalize_field(a.lone_pairs) ||
      !normalize_field(a.unpaired_electrons) || !normalize_field(a.constraints))
    return std::unexpected(Contradiction{});
  return std::move(a);
}

// Leaves the input alone by normalizing a copy. A successful result is always owned, even when the
// form was in normal form already.
Normalized<MaybeOwned<AtomForm>> normalized(const AtomForm& a) {
  auto n = normalize(AtomForm(a));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<AtomForm>::owned(std::move(*n));
}

bool equiv(const AtomForm& a, const AtomForm& b) { return equiv_by_normal_forms(a, b); }

AtomUpdate difference_to(const AtomForm& from, const AtomForm& to) {
  AtomUpdate u;
  u.constraints = entity_detail::constraint_difference(from.constraints, to.constraints);
  u.element = changed(from.element, to.element);
  u.isotope_mass = changed(from.isotope_mass, to.isotope_mass);
  u.charge = changed(from.charge, to.charge);
  u.implicit_hydrogens = changed(from.implicit_hydrogens, to.implicit_hydrogens);
  u.lone_pairs = changed(from.lone_pairs, to.lone_pairs);
  // Not a recursive call: this picks the overload for the unpaired electrons' own type, which
  // builds their update instead of changed.
  u.unpaired_electrons = difference_to(from.unpaired_electrons, to.unpaired_electrons);
  return u;
}

}  // namespace vesk::ir
