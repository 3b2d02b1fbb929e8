/*
 * Implements the form operations once for electron systems of different kinds, told apart at
 * compile time by a tag. Most operations go field by field over electrons, charge, unpaired
 * electrons and constraints, stopping at the first field that settles the answer. Equivalence can
 * also be asked under a reordering of the participants, which rearranges a copy of one form and
 * then uses the plain comparison. The template bodies live in this source, so the explicit
 * instantiations at the end are what make them available to other code.
 */
#include "vesk/ir/entity/electron_system.hpp"

#include <expected>
#include <utility>

#include "entity_impl.hpp"

namespace vesk::ir {

using entity_detail::changed;
using entity_detail::normalize_field;

// Both arguments share one Tag, so comparing an aromatic system with a multicenter bond does not
// compile.
template <class Tag>
bool is_compatible(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b) {
  return is_compatible(a.electrons, b.electrons) && is_compatible(a.charge, b.charge) &&
         is_compatible(a.unpaired_electrons, b.unpaired_electrons) && is_compatible(a.constraints, b.constraints);
}

template <class Tag>
bool is_undetermined(const ElectronSystemForm<Tag>& a) {
  return is_undetermined(a.electrons) && is_undetermined(a.charge) && is_undetermined(a.unpaired_electrons) &&
         is_undetermined(a.constraints);
}

// Stricter than having something determined: one field that is not ground makes the whole system
// not ground.
template <class Tag>
bool is_ground(const ElectronSystemForm<Tag>& a) {
  return is_ground(a.electrons) && is_ground(a.charge) && is_ground(a.unpaired_electrons) && is_ground(a.constraints);
}

namespace {

// Tag is deduced from the forms and Op from the function object, so one body serves join and meet
// for every kind. The result is empty as soon as one field has none; with electrons that do not
// combine, the other three are never looked at.
template <class Tag, class Op>
std::optional<ElectronSystemForm<Tag>> combine(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b,
                                               Op op) {
  auto e = op(a.electrons, b.electrons);
  if (!e) return std::nullopt;
  auto c = op(a.charge, b.charge);
  if (!c) return std::nullopt;
  auto u = op(a.unpaired_electrons, b.unpaired_electrons);
  if (!u) return std::nullopt;
  auto k = op(a.constraints, b.constraints);
  if (!k) return std::nullopt;
  // The arguments are positional and must follow the field order of the form: electrons, charge,
  // unpaired electrons, constraints.
  return std::optional<ElectronSystemForm<Tag>>(std::in_place, std::move(*e), std::move(*c), std::move(*u),
                                                std::move(*k));
}

}  // namespace

template <class Tag>
std::optional<ElectronSystemForm<Tag>> join(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b) {
  return combine(a, b, [](const auto& x, const auto& y) { return join(x, y); });
}

template <class Tag>
std::optional<ElectronSystemForm<Tag>> meet(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b) {
  return combine(a, b, [](const auto& x, const auto& y) { return meet(x, y); });
}

// Every field is asked in the same direction, pattern against target, so the two arguments cannot
// be exchanged freely.
template <class Tag>
bool matches(const ElectronSystemForm<Tag>& pattern, const ElectronSystemForm<Tag>& target) {
  return matches(pattern.electrons, target.electrons) && matches(pattern.charge, target.charge) &&
         matches(pattern.unpaired_electrons, target.unpaired_electrons) &&
         matches(pattern.constraints, target.constraints);
}

template <class Tag>
Normalized<ElectronSystemForm<Tag>> normalize(ElectronSystemForm<Tag>&& a) {
  // The electrons are not part of this chain: they reach the result as they came in, and a
  // Contradiction can stem only from the other three fields.
  if (!normalize_field(a.charge) || !normalize_field(a.unpaired_electrons) || !normalize_field(a.constraints))
    return std::unexpected(Contradiction{});
  return std::move(a);
}

// Normalizes a copy, so the caller's form stays as it was and the result owns its data.
template <class Tag>
Normalized<MaybeOwned<ElectronSystemForm<Tag>>> normalized(const ElectronSystemForm<Tag>& a) {
  auto n = normalize(ElectronSystemForm<Tag>(a));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<ElectronSystemForm<Tag>>::owned(std::move(*n));
}

template <class Tag>
bool equiv(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b) {
  return equiv_by_normal_forms(a, b);
}

// Tells whether a becomes equivalent to b once its electrons are rearranged by positions. Only a
// is permuted, so the positions must be given for that direction. Charge, unpaired electrons and
// constraints are compared without any rearrangement.
template <class Tag>
bool equiv_under(const ElectronSystemForm<Tag>& a, const ElectronSystemForm<Tag>& b,
                 std::span<const ParticipantPosition> positions) {
  // Undetermined electrons are never handed to permute; positions then plays no part and the
  // answer is that of the plain equiv.
  if (is_undetermined(a.electrons)) return equiv(a, b);
  // permute changes its object, so it runs on a copy and a stays untouched.
  auto permuted = a;
  permuted.electrons.permute(positions);
  return equiv(permuted, b);
}

template <class Tag>
ElectronSystemUpdate<Tag> difference_to(const ElectronSystemForm<Tag>& from, const ElectronSystemForm<Tag>& to) {
  ElectronSystemUpdate<Tag> u;
  u.constraints = entity_detail::constraint_difference(from.constraints, to.constraints);
  // Set only when the electrons differ by plain inequality, and then to the complete new value.
  // With equal electrons the update's entry keeps its initial state.
  if (from.electrons != to.electrons) u.electrons = to.electrons;
  u.charge = changed(from.charge, to.charge);
  u.unpaired_electrons = difference_to(from.unpaired_electrons, to.unpaired_electrons);
  return u;
}

// Lists each public template for one tag. combine is absent because it is local to this source and
// gets instantiated through join and meet. A template added above needs an entry here too, or
// callers elsewhere fail to link.
#define VESK_INSTANTIATE_ELECTRON_SYSTEM(Tag)                                                          \
  template bool is_compatible(const ElectronSystemForm<Tag>&, const ElectronSystemForm<Tag>&);         \
  template bool is_undetermined(const ElectronSystemForm<Tag>&);                                       \
  template bool is_ground(const ElectronSystemForm<Tag>&);                                             \
  template std::optional<ElectronSystemForm<Tag>> join(const ElectronSystemForm<Tag>&,                 \
                                                       const ElectronSystemForm<Tag>&);                \
  template std::optional<ElectronSystemForm<Tag>> meet(const ElectronSystemForm<Tag>&,                 \
                                                       const ElectronSystemForm<Tag>&);                \
  template bool matches(const ElectronSystemForm<Tag>&, const ElectronSystemForm<Tag>&);               \
  template Normalized<ElectronSystemForm<Tag>> normalize(ElectronSystemForm<Tag>&&);                   \
  template Normalized<MaybeOwned<ElectronSystemForm<Tag>>> normalized(const ElectronSystemForm<Tag>&); \
  template bool equiv(const ElectronSystemForm<Tag>&, const ElectronSystemForm<Tag>&);                 \
  template bool equiv_under(const ElectronSystemForm<Tag>&, const ElectronSystemForm<Tag>&,            \
                            std::span<const ParticipantPosition>);                                     \
  template ElectronSystemUpdate<Tag> difference_to(const ElectronSystemForm<Tag>&, const ElectronSystemForm<Tag>&);

// A further kind of electron system needs its own line here. Without it, code using that tag may
// compile against the declarations but finds no definitions when linking.
VESK_INSTANTIATE_ELECTRON_SYSTEM(AromaticSystemTag)
VESK_INSTANTIATE_ELECTRON_SYSTEM(MulticenterBondTag)

#undef VESK_INSTANTIATE_ELECTRON_SYSTEM

}  // namespace vesk::ir
