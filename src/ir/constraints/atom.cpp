/*
 * Combines valence-state forms, which are undetermined, absent or present with a count, and reads
 * payloads out of an atom's constraint set. The lattice operations first bring both operands to
 * normal form, then settle the state by cases, and hand two present counts to the matching NumForm
 * operation. The lookups in the second half find the entry of one kind and return a pointer to its
 * payload, or null. Each half ends with explicit instantiations, because the template bodies are
 * defined here and not in the header.
 */
#include "vesk/ir/constraints/atom.hpp"

#include <span>
#include <utility>

#include "keyed_impl.hpp"

namespace vesk::ir {

// ---- aromatic and multicenter valence states ----

template <class N>
Normalized<ValenceStateForm<N>> normalize(ValenceStateForm<N>&& f) {
  // Undetermined and absent forms carry no count, so they are already normal and cannot fail; only
  // a present count can turn out to be a contradiction.
  const NumForm* c = f.count();
  if (!c) return std::move(f);
  // The count is copied because count() gives only const access to it.
  auto n = normalize(NumForm(*c));
  if (!n) return std::unexpected(n.error());
  return ValenceStateForm<N>::present(std::move(*n));
}

// Borrows f unless normalising its count built a new value, so a borrowed result must not outlive
// f.
template <class N>
Normalized<MaybeOwned<ValenceStateForm<N>>> normalized(const ValenceStateForm<N>& f) {
  using M = MaybeOwned<ValenceStateForm<N>>;
  const NumForm* c = f.count();
  if (!c) return M::borrowed(f);
  auto n = normalized(*c);
  if (!n) return std::unexpected(n.error());
  if (n->is_borrowed()) return M::borrowed(f);
  return M::owned(ValenceStateForm<N>::present(std::move(*n).into_owned()));
}

// Each path returns a value, never nullopt: an operand that fails to normalise widens the result
// to undetermined. Joining absent with present(2) also gives undetermined, since no narrower form
// covers both.
template <class N>
std::optional<ValenceStateForm<N>> join(const ValenceStateForm<N>& a, const ValenceStateForm<N>& b) {
  using F = ValenceStateForm<N>;
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return F::undetermined();
  const F& x = na->get();
  const F& y = nb->get();
  // This test has to come before the count checks: count() is null for undetermined as well as for
  // absent, so the next line would otherwise take two undetermined forms for two absent ones.
  if (is_undetermined(x) || is_undetermined(y)) return F::undetermined();
  if (!x.count() && !y.count()) return F::absent();
  if (!x.count() || !y.count()) return F::undetermined();
  auto c = join(*x.count(), *y.count());
  if (!c) return F::undetermined();
  return F::present(std::move(*c));
}

// Here nullopt means that no state satisfies both operands, or that one of them is a contradiction
// in itself. States are compared by kind, so absent with present(0) gives none, even though
// matches_value lets absent admit a count of 0.
template <class N>
std::optional<ValenceStateForm<N>> meet(const ValenceStateForm<N>& a, const ValenceStateForm<N>& b) {
  using F = ValenceStateForm<N>;
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return std::nullopt;
  // The other operand is returned in its normal form, not as it was passed in. into_owned is
  // needed because the normalised value may only borrow from the argument.
  if (is_undetermined(na->get())) return std::move(*nb).into_owned();
  if (is_undetermined(nb->get())) return std::move(*na).into_owned();
  const NumForm* cx = na->get().count();
  const NumForm* cy = nb->get().count();
  // With undetermined ruled out above, a null count can only mean absent.
  if (!cx && !cy) return F::absent();
  if (!cx || !cy) return std::nullopt;
  auto c = meet(*cx, *cy);
  if (!c) return std::nullopt;
  return F::present(std::move(*c));
}

// A form whose count is a contradiction is compatible with nothing, itself included, because meet
// fails on it.
template <class N>
bool is_compatible(const ValenceStateForm<N>& a, const ValenceStateForm<N>& b) {
  return meet(a, b).has_value();
}

template <class N>
bool matches(const ValenceStateForm<N>& pattern, const ValenceStateForm<N>& target) {
  using K = typename ValenceStateForm<N>::Kind;
  switch (pattern.kind()) {
    // An undetermined or absent target passes at once; a present one passes only if its count
    // normalises.
    case K::Undetermined: return !target.count() || normalized(*target.count()).has_value();
    case K::Absent: return target.kind() == K::Absent;
    // An undetermined target has a null count and so fails here, which means a present pattern
    // never matches a missing value.
    case K::Present: return target.count() && matches(*pattern.count(), *target.count());
  }
  return false;
}

// Tests a plain number instead of a form: 0 is the only count absent admits, while a present form
// wraps the number in a literal and uses the NumForm matcher.
template <class N>
bool matches_value(const ValenceStateForm<N>& f, std::int64_t count) {
  using K = typename ValenceStateForm<N>::Kind;
  switch (f.kind()) {
    case K::Undetermined: return true;
    case K::Absent: return count == 0;
    case K::Present: return matches(*f.count(), NumForm::lit(count));
  }
  return false;
}

template <class N>
bool equiv(const ValenceStateForm<N>& a, const ValenceStateForm<N>& b) {
  return equiv_by_normal_forms(a, b);
}

// Must list each ValenceStateForm template that the header declares without a body; one left out
// would show up only as a link error in its callers. The last line has no semicolon because the
// use supplies it.
#define VESK_INSTANTIATE_VALENCE_STATE(N)                                                                   \
  template Normalized<ValenceStateForm<N>> normalize(ValenceStateForm<N>&&);                                \
  template Normalized<MaybeOwned<ValenceStateForm<N>>> normalized(const ValenceStateForm<N>&);              \
  template std::optional<ValenceStateForm<N>> join(const ValenceStateForm<N>&, const ValenceStateForm<N>&); \
  template std::optional<ValenceStateForm<N>> meet(const ValenceStateForm<N>&, const ValenceStateForm<N>&); \
  template bool is_compatible(const ValenceStateForm<N>&, const ValenceStateForm<N>&);                      \
  template bool matches(const ValenceStateForm<N>&, const ValenceStateForm<N>&);                            \
  template bool matches_value(const ValenceStateForm<N>&, std::int64_t);                                    \
  template bool equiv(const ValenceStateForm<N>&, const ValenceStateForm<N>&)

VESK_INSTANTIATE_VALENCE_STATE(AromaticNames);
VESK_INSTANTIATE_VALENCE_STATE(MulticenterNames);

// ---- atom constraints ----

AtomConstraintKey AtomConstraintFamily::key_of(const AtomConstraintForm& e) { return ring_scoped_key(e); }

// Null has two causes: the set has no entry of this kind, or the kind's payload is not a NumForm,
// as with RingMembership.
const NumForm* AtomConstraintsForm::num(Kind k) const {
  const AtomConstraintForm* e = entry_of<AtomConstraintForm>(iter(), k);
  if (!e) return nullptr;
  return std::visit(
      [](const auto& alt) -> const NumForm* {
        // The lambda is compiled for every alternative, so the choice has to be made at compile
        // time; a plain if would not compile for payloads of other types.
        if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(alt)>::Payload, NumForm>)
          return &alt.value;
        else
          return nullptr;
      },
      e->node());
}

const AromaticValenceForm* AtomConstraintsForm::aromatic_valence() const {
  const AtomConstraintForm* e = entry_of<AtomConstraintForm>(iter(), Kind::AromaticValence);
  // The result of get_if is dereferenced unchecked, which relies on entry_of returning an entry of
  // the kind asked for.
  return e ? &e->get_if<AtomConstraintFamily::AromaticValence>()->value : nullptr;
}

const MulticenterValenceForm* AtomConstraintsForm::multicenter_valence() const {
  const AtomConstraintForm* e = entry_of<AtomConstraintForm>(iter(), Kind::MulticenterValence);
  return e ? &e->get_if<AtomConstraintFamily::MulticenterValence>()->value : nullptr;
}

const TetrahedralStereoForm* AtomConstraintsForm::tetrahedral_stereo() const {
  const AtomConstraintForm* e = entry_of<AtomConstraintForm>(iter(), Kind::TetrahedralStereo);
  return e ? &e->get_if<AtomConstraintFamily::TetrahedralStereo>()->value : nullptr;
}

VESK_INSTANTIATE_CONSTRAINT_FORM(AtomConstraintFamily);
// The header declares this instantiation extern, so other translation units link against the one
// made here.
template class KeyedConstraints<AtomConstraintsForm, AtomConstraintSetTraits>;

}  // namespace vesk::ir
