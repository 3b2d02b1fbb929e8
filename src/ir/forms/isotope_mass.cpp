/*
 * Implements the lattice and normalisation of isotope masses: undetermined, natural, one number, a
 * set of numbers, or a variable with an optional restriction. Both join and meet normalise their
 * operands first, settle the undetermined, natural and variable cases by kind, and handle what is
 * left as sets of numbers. Compatibility is a meet that gives a result, while matches compares
 * pairs without a variable directly, unnormalised.
 */
#include "vesk/ir/forms/isotope_mass.hpp"

#include <utility>

namespace vesk::ir {

namespace {

using K = IsotopeMassForm::Kind;

// Only for a LitSet: the pointer from get_if is dereferenced unchecked.
const U32Set& set_of(const IsotopeMassForm& f) { return *f.get_if<IsotopeMassForm::LitSet>()->set; }

// A set as its normal form: none when empty, Lit for one member.
std::optional<IsotopeMassForm> lift_set(U32Set s) {
  if (s.empty()) return std::nullopt;
  if (s.size() == 1) return IsotopeMassForm::lit(s.front());
  return IsotopeMassForm::from(std::move(s));
}

}  // namespace

std::optional<U32Set> mass_set_view(const IsotopeMassForm& f) {
  // One mass becomes a one-member set, so 12 and {12, 13} go through the same set operations.
  if (f.kind() == K::Lit) return U32Set{f.get_if<IsotopeMassForm::Lit>()->mass};
  if (f.kind() == K::LitSet) return set_of(f);
  return std::nullopt;
}

Normalized<IsotopeMassForm> normalize(IsotopeMassForm&& f) {
  switch (f.kind()) {
    case K::Undetermined:
    case K::Natural:
    case K::Lit: return std::move(f);
    case K::LitSet: {
      const U32Set& s = set_of(f);
      if (s.empty()) return std::unexpected(Contradiction{});
      if (s.size() == 1) return IsotopeMassForm::lit(s.front());
      return std::move(f);
    }
    case K::Var: {
      const MassVar& v = *f.get_if<IsotopeMassForm::Var>()->var;
      // A variable is contradictory only when its restriction is present and empty; a one-member
      // restriction stays a variable.
      if (v.restriction && v.restriction->empty()) return std::unexpected(Contradiction{});
      return std::move(f);
    }
  }
  stop("internal error: entered unreachable code: isotope-mass form variant");
}

Normalized<MaybeOwned<IsotopeMassForm>> normalized(const IsotopeMassForm& f) {
  // Relies on the order of Kind: LitSet and Var must compare greater than Lit, or an empty set
  // would be borrowed as if normal.
  if (f.kind() <= K::Lit) return MaybeOwned<IsotopeMassForm>::borrowed(f);
  auto n = normalize(IsotopeMassForm(f));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<IsotopeMassForm>::owned(std::move(*n));
}

std::optional<IsotopeMassForm> join(const IsotopeMassForm& a, const IsotopeMassForm& b) {
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return IsotopeMassForm::undetermined();
  const IsotopeMassForm& x = na->get();
  const IsotopeMassForm& y = nb->get();
  if (is_undetermined(x) || is_undetermined(y)) return IsotopeMassForm::undetermined();
  if (x.kind() == K::Natural || y.kind() == K::Natural) {
    if (x.kind() == y.kind()) return IsotopeMassForm::natural();
    return IsotopeMassForm::undetermined();
  }
  if (x.kind() == K::Var || y.kind() == K::Var) {
    // Variables are compared as whole forms: unequal ones widen to Undetermined, even where their
    // restrictions overlap.
    if (x == y) return x;
    return IsotopeMassForm::undetermined();
  }
  auto r = lift_set(set_union(*mass_set_view(x), *mass_set_view(y)));
  if (!r) return IsotopeMassForm::undetermined();
  return r;
}

std::optional<IsotopeMassForm> meet(const IsotopeMassForm& a, const IsotopeMassForm& b) {
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return std::nullopt;
  const IsotopeMassForm& x = na->get();
  const IsotopeMassForm& y = nb->get();
  if (is_undetermined(x)) return y;
  if (is_undetermined(y)) return x;
  if (x.kind() == K::Natural || y.kind() == K::Natural) {
    if (x.kind() == y.kind()) return IsotopeMassForm::natural();
    return std::nullopt;
  }
  if (x.kind() == K::Var || y.kind() == K::Var) {
    if (x == y) return x;
    return std::nullopt;
  }
  // {12, 13} and {13, 14} share 13, which lift_set returns as a Lit; 12 and 13 share nothing, and
  // the empty set gives no result.
  return lift_set(intersection(*mass_set_view(x), *mass_set_view(y)));
}

bool is_compatible(const IsotopeMassForm& a, const IsotopeMassForm& b) { return meet(a, b).has_value(); }

bool matches(const IsotopeMassForm& pattern, const IsotopeMassForm& target) {
  const auto p = pattern.kind();
  const auto t = target.kind();
  if (p != K::Var && t != K::Var) {
    switch (p) {
      case K::Undetermined: return t != K::LitSet || !set_of(target).empty();
      case K::Natural: return t == K::Natural;
      case K::Lit: {
        const std::uint32_t m = pattern.get_if<IsotopeMassForm::Lit>()->mass;
        if (t == K::Lit) return target.get_if<IsotopeMassForm::Lit>()->mass == m;
        // The target is not normalised on this path, so {13} has to count as the literal 13.
        if (t == K::LitSet) return set_of(target).size() == 1 && set_of(target).front() == m;
        return false;
      }
      case K::LitSet: {
        const U32Set& s = set_of(pattern);
        if (t == K::Lit) return s.contains(target.get_if<IsotopeMassForm::Lit>()->mass);
        if (t == K::LitSet) return !set_of(target).empty() && is_subset(set_of(target), s);
        return false;
      }
      case K::Var: break;
    }
  }
  // With a variable on either side, the target refines the pattern when the meet equals the
  // target's own normal form; a contradictory target already fails in meet.
  auto m = meet(pattern, target);
  if (!m) return false;
  auto n = normalized(target);
  return n && *m == n->get();
}

bool equiv(const IsotopeMassForm& a, const IsotopeMassForm& b) { return equiv_by_normal_forms(a, b); }

}  // namespace vesk::ir
