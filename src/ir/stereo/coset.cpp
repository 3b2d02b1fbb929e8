#include "vesk/ir/stereo/coset.hpp"

#include "vesk/base/stop.hpp"

namespace vesk::ir {

namespace {

using TK = StereoTerm::Kind;
using CK = StereoCoset::Kind;

// The height of a wrapper over a sub-term of height `below`; stops above the limit.
std::uint32_t over(std::uint32_t below) {
  if (below >= max_term_depth) [[unlikely]]
    stopf("stereo term nested deeper than {} levels", max_term_depth);
  return below + 1;
}

const Permutation& apply_permutation(const StereoTerm& t) { return t.get_if<StereoTerm::Apply>()->permutation; }

}  // namespace

// ---- StereoTerm ----

StereoTerm::StereoTerm(Swap n) : height_(over(n.term->height())), node_(std::in_place, std::move(n)) {}
StereoTerm::StereoTerm(Mirror n) : height_(over(n.term->height())), node_(std::in_place, std::move(n)) {}
StereoTerm::StereoTerm(Apply n) : height_(over(n.term->height())), node_(std::in_place, std::move(n)) {}

const StereoTerm* StereoTerm::child() const {
  switch (kind()) {
    case Kind::Swap: return &*std::get<Swap>(*node_).term;
    case Kind::Mirror: return &*std::get<Mirror>(*node_).term;
    case Kind::Apply: return &*std::get<Apply>(*node_).term;
    case Kind::Var:
    case Kind::Lit:
    case Kind::LitSet: return nullptr;
  }
  return nullptr;
}

// ---- StereoCoset ----

StereoCoset StereoCoset::apply(StereoKind kind, const Permutation& g) const {
  const StereoKindTable& table = kind.table();
  return map_index(
      [&](std::uint32_t n) {
        const auto k = table.reindex(n, g);
        if (!k) [[unlikely]]
          stop("act: valid coset index and permutation");
        return *k;
      },
      [&](const StereoTerm& t) { return StereoTerm::apply(t, g); });
}

// ---- algebra ----

ComposedTerm compose_term(const StereoTerm& t, StereoKind kind) {
  const StereoKindTable& table = kind.table();
  // Folded from the leaf outwards, acc.compose(w) per wrapper w, an Apply
  // permutation of another degree stops the call in that compose: the
  // innermost such wrapper, with the kind's degree on the left. Checked first,
  // so that the fold below may run top-down without a stack: with the outer
  // wrappers folded into acc, the next wrapper w acts before them, giving
  // w.compose(acc), the same product.
  const Permutation identity = Permutation::identity(table.degree());
  const Permutation* mismatched = nullptr;
  for (const StereoTerm* p = &t; !p->is_leaf(); p = p->child())
    if (p->kind() == TK::Apply && apply_permutation(*p).degree != identity.degree) mismatched = &apply_permutation(*p);
  if (mismatched) [[unlikely]]
    (void)identity.compose(*mismatched);
  Permutation acc = identity;
  const StereoTerm* p = &t;
  while (!p->is_leaf()) {
    switch (p->kind()) {
      case TK::Swap: acc = table.involution().compose(acc); break;
      case TK::Mirror: acc = table.mirror().compose(acc); break;
      case TK::Apply: acc = apply_permutation(*p).compose(acc); break;
      case TK::Var:
      case TK::Lit:
      case TK::LitSet: break;
    }
    p = p->child();
  }
  return {p, acc};
}

namespace {

// A set of cosets as its canonical coset: Contradiction when empty, Lit for
// one member, else the set.
Normalized<StereoCoset> reduce_set(U32Set s) {
  if (s.empty()) return std::unexpected(Contradiction{});
  if (s.size() == 1) return StereoCoset::lit(s.front());
  return StereoCoset::lit_set(std::move(s));
}

// The canonical coset of a base leaf under the composed permutation p.
Normalized<StereoCoset> canon_composed(const StereoTerm* leaf, const Permutation& p, const StereoKindTable& table) {
  switch (leaf->kind()) {
    case TK::Lit: {
      const auto k = table.reindex(leaf->get_if<StereoTerm::Lit>()->coset, p);
      if (!k) return std::unexpected(Contradiction{});
      return StereoCoset::lit(*k);
    }
    case TK::LitSet: {
      const auto row = table.row(p);
      std::vector<std::uint32_t> images;
      images.reserve(leaf->get_if<StereoTerm::LitSet>()->set.size());
      for (std::uint32_t m : leaf->get_if<StereoTerm::LitSet>()->set) {
        if (m >= row.size()) return std::unexpected(Contradiction{});
        images.push_back(row[m]);
      }
      return reduce_set(U32Set(std::move(images)));
    }
    case TK::Var: {
      CosetVar var = *leaf->get_if<StereoTerm::Var>()->var;
      if (var.admitted) {
        if (var.admitted->empty()) return std::unexpected(Contradiction{});
        // Sizes only: a set as large as the space admits every coset when its
        // members are coset numbers.
        if (var.admitted->size() == table.coset_count()) var.admitted.reset();
      }
      StereoTerm base = StereoTerm::Var{Box<CosetVar>(std::move(var))};
      const auto c = table.canonicalize_permutation(p);
      if (!c) return StereoCoset::term(std::move(base));
      switch (c->kind()) {
        case CanonicalPermutation::Kind::Swap: return StereoCoset::term(StereoTerm::swap(std::move(base)));
        case CanonicalPermutation::Kind::Mirror: return StereoCoset::term(StereoTerm::mirror(std::move(base)));
        case CanonicalPermutation::Kind::Apply:
          return StereoCoset::term(
              StereoTerm::apply(std::move(base), std::get<CanonicalPermutation::Apply>(c->value).permutation));
      }
      break;
    }
    case TK::Swap:
    case TK::Mirror:
    case TK::Apply: break;
  }
  stop("internal error: entered unreachable code: compose_term returns a base leaf");
}

Normalized<StereoCoset> canon_term(const StereoTerm& t, StereoKind kind) {
  const auto [leaf, p] = compose_term(t, kind);
  return canon_composed(leaf, p, kind.table());
}

// The numbers of a Lit or LitSet.
U32Set numbers(const StereoCoset& c) {
  if (const auto* l = c.get_if<StereoCoset::Lit>()) return U32Set{l->coset};
  return c.get_if<StereoCoset::LitSet>()->set;
}

}  // namespace

Normalized<StereoCoset> canon_coset(StereoCoset&& c, StereoKind kind) {
  switch (c.kind()) {
    case CK::Undetermined:
    case CK::Lit: return std::move(c);
    case CK::LitSet: {
      const U32Set& s = c.get_if<StereoCoset::LitSet>()->set;
      if (s.empty()) return std::unexpected(Contradiction{});
      if (s.size() == 1) return StereoCoset::lit(s.front());
      return std::move(c);
    }
    case CK::Term: return canon_term(c.get_if<StereoCoset::Term>()->term, kind);
  }
  stop("internal error: entered unreachable code: stereo coset variant");
}

StereoCoset coset_join(const StereoCoset& a, const StereoCoset& b, StereoKind kind) {
  auto ca = canon_coset(StereoCoset(a), kind);
  auto cb = canon_coset(StereoCoset(b), kind);
  if (!ca || !cb) return StereoCoset::undetermined();
  const StereoCoset& x = *ca;
  const StereoCoset& y = *cb;
  if (x.kind() == CK::Undetermined || y.kind() == CK::Undetermined) return StereoCoset::undetermined();
  if (x.kind() == CK::Term || y.kind() == CK::Term) {
    if (x == y) return std::move(*ca);
    return StereoCoset::undetermined();
  }
  auto r = reduce_set(set_union(numbers(x), numbers(y)));
  return r ? std::move(*r) : StereoCoset::undetermined();
}

std::optional<StereoCoset> coset_meet(const StereoCoset& a, const StereoCoset& b, StereoKind kind) {
  auto ca = canon_coset(StereoCoset(a), kind);
  auto cb = canon_coset(StereoCoset(b), kind);
  if (!ca || !cb) return std::nullopt;
  const StereoCoset& x = *ca;
  const StereoCoset& y = *cb;
  if (x.kind() == CK::Undetermined) return std::move(*cb);
  if (y.kind() == CK::Undetermined) return std::move(*ca);
  if (x.kind() == CK::Term || y.kind() == CK::Term) {
    if (x == y) return std::move(*ca);
    return std::nullopt;
  }
  auto r = reduce_set(intersection(numbers(x), numbers(y)));
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool coset_matches(const StereoCoset& pattern, const StereoCoset& target, StereoKind kind) {
  const auto m = coset_meet(pattern, target, kind);
  if (!m) return false;
  const auto t = canon_coset(StereoCoset(target), kind);
  return t && *m == *t;
}

std::optional<StereoCoset> coset_apply_permutation(const StereoCoset& c, const Permutation& g, StereoKind kind) {
  const StereoKindTable& table = kind.table();
  switch (c.kind()) {
    case CK::Undetermined: return StereoCoset::undetermined();
    case CK::Lit: {
      const auto k = table.reindex(c.get_if<StereoCoset::Lit>()->coset, g);
      if (!k) return std::nullopt;
      return StereoCoset::lit(*k);
    }
    case CK::LitSet: {
      const auto row = table.row(g);
      std::vector<std::uint32_t> images;
      images.reserve(c.get_if<StereoCoset::LitSet>()->set.size());
      for (std::uint32_t m : c.get_if<StereoCoset::LitSet>()->set) {
        if (m >= row.size()) return std::nullopt;
        images.push_back(row[m]);
      }
      return StereoCoset::lit_set(U32Set(std::move(images)));
    }
    case CK::Term: {
      // The canonical coset of Term(Apply(t, g)), composed without copying t
      // or building the wrapper: g acts after the whole chain of t.
      const auto [leaf, q] = compose_term(c.get_if<StereoCoset::Term>()->term, kind);
      auto r = canon_composed(leaf, q.compose(g), table);
      if (!r) return StereoCoset::undetermined();
      return std::move(*r);
    }
  }
  stop("internal error: entered unreachable code: stereo coset variant");
}

}  // namespace vesk::ir
