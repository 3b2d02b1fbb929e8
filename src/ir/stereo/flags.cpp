/*
 * Implements the same form operations for stereo flags, which are undetermined, not stereo, or
 * stereo with a coset. The stereo kind is a template parameter, so two operands always share it
 * and no kind check is needed. Binary operations normalise first, then settle the flag state, and
 * go to the coset algebra only when both sides are stereo.
 */
#include "vesk/ir/stereo/flags.hpp"

#include <utility>

namespace vesk::ir {

namespace {

// A coset that admits no configuration makes the whole flag a contradiction; it does not fall back
// to not stereo.
template <StereoKind::Value K>
Normalized<StereoFlagForm<K>> canonical_stereo(StereoCoset&& coset) {
  auto canonical = canon_coset(std::move(coset), StereoFlagForm<K>::kind);
  if (!canonical) return std::unexpected(canonical.error());
  return StereoFlagForm<K>::stereo(std::move(*canonical));
}

}  // namespace

template <StereoKind::Value K>
Normalized<StereoFlagForm<K>> normalize(StereoFlagForm<K>&& f) {
  auto* s = std::get_if<typename StereoFlagForm<K>::Stereo>(&f.node_);
  if (!s) return std::move(f);
  return canonical_stereo<K>(std::move(s->coset));
}

// A flag without a coset is already normal and comes back borrowed, so `f` must outlive that
// result.
template <StereoKind::Value K>
Normalized<MaybeOwned<StereoFlagForm<K>>> normalized(const StereoFlagForm<K>& f) {
  const StereoCoset* c = f.coset();
  if (!c) return MaybeOwned<StereoFlagForm<K>>::borrowed(f);
  auto n = canonical_stereo<K>(StereoCoset(*c));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<StereoFlagForm<K>>::owned(std::move(*n));
}

template <StereoKind::Value K>
std::optional<StereoFlagForm<K>> join(const StereoFlagForm<K>& a, const StereoFlagForm<K>& b) {
  using F = StereoFlagForm<K>;
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return F::undetermined();
  const F& x = na->get();
  const F& y = nb->get();
  // This test has to precede the coset checks: after it, a missing coset can be read as not
  // stereo.
  if (is_undetermined(x) || is_undetermined(y)) return F::undetermined();
  const StereoCoset* cx = x.coset();
  const StereoCoset* cy = y.coset();
  if (!cx && !cy) return F::not_stereo();
  if (!cx || !cy) return F::undetermined();
  // The flag stays stereo even if the cosets have no common description; then only the coset
  // inside is undetermined. Lit(0) and Lit(1) join to the set {0, 1}.
  return F::stereo(coset_join(*cx, *cy, F::kind));
}

template <StereoKind::Value K>
std::optional<StereoFlagForm<K>> meet(const StereoFlagForm<K>& a, const StereoFlagForm<K>& b) {
  using F = StereoFlagForm<K>;
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return std::nullopt;
  if (is_undetermined(na->get())) return std::move(*nb).into_owned();
  if (is_undetermined(nb->get())) return std::move(*na).into_owned();
  const StereoCoset* cx = na->get().coset();
  const StereoCoset* cy = nb->get().coset();
  if (!cx && !cy) return F::not_stereo();
  // Exactly one side is stereo here, which is a conflict for meet, whereas join answers
  // undetermined.
  if (!cx || !cy) return std::nullopt;
  auto c = coset_meet(*cx, *cy, F::kind);
  if (!c) return std::nullopt;
  return F::stereo(std::move(*c));
}

template <StereoKind::Value K>
bool is_compatible(const StereoFlagForm<K>& a, const StereoFlagForm<K>& b) {
  return meet(a, b).has_value();
}

// An undetermined pattern matches any target free of contradiction, because the meet is then the
// target's own normal form. The comparison uses the normalised target since a meet is canonical: a
// target written as the set {1} is compared as Lit(1).
template <StereoKind::Value K>
bool matches(const StereoFlagForm<K>& pattern, const StereoFlagForm<K>& target) {
  const auto m = meet(pattern, target);
  if (!m) return false;
  const auto t = normalized(target);
  return t && *m == t->get();
}

template <StereoKind::Value K>
bool equiv(const StereoFlagForm<K>& a, const StereoFlagForm<K>& b) {
  return equiv_by_normal_forms(a, b);
}

// The template bodies live in this source file, so other files can link only against the kinds
// instantiated here. A further kind needs its own line below, and a new operation needs an entry
// in the macro.
#define VESK_IR_STEREO_FLAG_INSTANTIATE(K)                                                            \
  template Normalized<StereoFlagForm<K>> normalize(StereoFlagForm<K>&&);                              \
  template Normalized<MaybeOwned<StereoFlagForm<K>>> normalized(const StereoFlagForm<K>&);            \
  template bool is_compatible(const StereoFlagForm<K>&, const StereoFlagForm<K>&);                    \
  template std::optional<StereoFlagForm<K>> join(const StereoFlagForm<K>&, const StereoFlagForm<K>&); \
  template std::optional<StereoFlagForm<K>> meet(const StereoFlagForm<K>&, const StereoFlagForm<K>&); \
  template bool matches(const StereoFlagForm<K>&, const StereoFlagForm<K>&);                          \
  template bool equiv(const StereoFlagForm<K>&, const StereoFlagForm<K>&);
VESK_IR_STEREO_FLAG_INSTANTIATE(StereoKind::Tetrahedral)
VESK_IR_STEREO_FLAG_INSTANTIATE(StereoKind::CisTrans)
#undef VESK_IR_STEREO_FLAG_INSTANTIATE

}  // namespace vesk::ir
