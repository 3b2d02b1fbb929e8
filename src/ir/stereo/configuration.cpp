/*
 * Implements permutation, update and the lattice operations for a configuration that is either
 * undetermined or a geometry with a coset. The work on coset numbers is left to the coset
 * functions, and this code decides what the geometry allows. Join, meet and matches first bring
 * their operands to normal form, so differently written but equal cosets compare alike.
 */
#include "vesk/ir/stereo/configuration.hpp"

#include <utility>

namespace vesk::ir {

using Form = StereoConfigurationForm;

Form StereoConfigurationForm::apply(const Permutation& g) const {
  const Kinded* k = as_kinded();
  if (!k) return undetermined();
  return kinded(k->kind, k->coset.apply(k->kind, g));
}

StereoConfigurationForm StereoConfigurationUpdate::apply_to(const StereoConfigurationForm& current) const {
  switch (kind()) {
    case Kind::Unchanged: return current;
    case Kind::Undetermined: return Form::undetermined();
    case Kind::Kinded: break;
  }
  const Kinded& u = std::get<Kinded>(node_);
  if (u.coset) return Form::kinded(u.kind, *u.coset);
  // The old coset survives only under the same geometry, since its number is read against that
  // kind's space. A Lit(1) under another kind is dropped and the coset becomes undetermined.
  if (const auto* c = current.as_kinded(); c && c->kind == u.kind) return Form::kinded(u.kind, c->coset);
  return Form::kinded(u.kind, StereoCoset::undetermined());
}

namespace {

Normalized<Form> canonical_kinded(StereoKind kind, StereoCoset&& coset) {
  auto c = canon_coset(std::move(coset), kind);
  if (!c) return std::unexpected(c.error());
  return Form::kinded(kind, std::move(*c));
}

}  // namespace

Normalized<Form> normalize(Form&& f) {
  auto* k = std::get_if<Form::Kinded>(&f.node_);
  if (!k) return std::move(f);
  return canonical_kinded(k->kind, std::move(k->coset));
}

Normalized<MaybeOwned<Form>> normalized(const Form& f) {
  const auto* k = f.as_kinded();
  if (!k) return MaybeOwned<Form>::borrowed(f);
  // Works on a copy because canonicalising consumes its argument and `f` is const.
  auto n = canonical_kinded(k->kind, StereoCoset(k->coset));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<Form>::owned(std::move(*n));
}

std::optional<Form> join(const Form& a, const Form& b) {
  auto na = normalized(a);
  auto nb = normalized(b);
  // A contradictory operand widens the result to undetermined instead of failing.
  if (!na || !nb) return Form::undetermined();
  const auto* x = na->get().as_kinded();
  const auto* y = nb->get().as_kinded();
  if (!x || !y || x->kind != y->kind) return Form::undetermined();
  return Form::kinded(x->kind, coset_join(x->coset, y->coset, x->kind));
}

std::optional<Form> meet(const Form& a, const Form& b) {
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return std::nullopt;
  const auto* x = na->get().as_kinded();
  const auto* y = nb->get().as_kinded();
  // Undetermined adds no restriction, so the other operand's normal form is the answer.
  if (!x) return std::move(*nb).into_owned();
  if (!y) return std::move(*na).into_owned();
  if (x->kind != y->kind) return std::nullopt;
  auto c = coset_meet(x->coset, y->coset, x->kind);
  if (!c) return std::nullopt;
  return Form::kinded(x->kind, std::move(*c));
}

bool is_compatible(const Form& a, const Form& b) { return meet(a, b).has_value(); }

// The target matches when meeting it with the pattern removes nothing. Pattern {0, 1} matches
// target 1, as the meet is 1; pattern 1 does not match target {0, 1}, as the meet is narrower than
// the target.
bool matches(const Form& pattern, const Form& target) {
  const auto m = meet(pattern, target);
  if (!m) return false;
  const auto t = normalized(target);
  return t && *m == t->get();
}

bool equiv(const Form& a, const Form& b) { return equiv_by_normal_forms(a, b); }

}  // namespace vesk::ir
