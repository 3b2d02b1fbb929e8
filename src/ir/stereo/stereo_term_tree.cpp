// StereoTerm's copy, ==, <=>, hash, Debug text and post-order walk: the base
// tree walker over the view below. A leaf's payload is its local data; a
// wrapper has one child, its sub-term, and an Apply's permutation is its tail
// (ordered, hashed and printed after the sub-term).
#include <compare>
#include <utility>

#include "vesk/base/tree_walk.hpp"
#include "vesk/ir/stereo/coset.hpp"

namespace vesk::ir {

// Describes one StereoTerm node at a time, so that the tree_* calls at the end can supply the
// recursion for copying, comparing, hashing, printing and walking. Wrappers contribute a child and
// leaves a payload, so nothing here descends into a sub-term itself. The pairwise functions look
// up in b the alternative found in a and dereference it unchecked, so both nodes must already have
// the same index.
struct StereoTermTree {
  using Tree = StereoTerm;
  using Kind = StereoTerm::Kind;

  template <class T>  // StereoTerm or const StereoTerm
  [[gnu::always_inline]] static TreeChildren<T> children(T& t) {
    TreeChildren<T> c;
    auto& n = *t.node_;
    switch (t.kind()) {
      case Kind::Var:
      case Kind::Lit:
      case Kind::LitSet: break;
      case Kind::Swap: c.one(*std::get_if<StereoTerm::Swap>(&n)->term); break;
      case Kind::Mirror: c.one(*std::get_if<StereoTerm::Mirror>(&n)->term); break;
      case Kind::Apply: c.one(*std::get_if<StereoTerm::Apply>(&n)->term); break;
    }
    return c;
  }

  static std::size_t index(const StereoTerm& t) { return t.index(); }

  static const Permutation* permutation(const StereoTerm& t) {
    const auto* a = t.get_if<StereoTerm::Apply>();
    return a ? &a->permutation : nullptr;
  }

  // Wrappers compare equal here, an Apply included, because its permutation must not outrank its
  // sub-term. For Apply(Lit(0), p) against Apply(Lit(1), q), this gives equal, then 0 < 1 decides
  // before p and q matter.
  static std::strong_ordering compare_local(const StereoTerm& a, const StereoTerm& b) {
    if (const auto* x = a.get_if<StereoTerm::Var>()) return *x->var <=> *b.get_if<StereoTerm::Var>()->var;
    if (const auto* x = a.get_if<StereoTerm::Lit>()) return x->coset <=> b.get_if<StereoTerm::Lit>()->coset;
    if (const auto* x = a.get_if<StereoTerm::LitSet>()) return x->set <=> b.get_if<StereoTerm::LitSet>()->set;
    return std::strong_ordering::equal;
  }

  // Equality doesn't depend on order, so an Apply's permutation is tested here, without waiting
  // for the sub-term as compare_tail does.
  static bool equal_local(const StereoTerm& a, const StereoTerm& b) {
    if (const auto* p = permutation(a)) return *p == *permutation(b);
    return compare_local(a, b) == 0;
  }

  // At most one of the tests holds; a wrapper feeds nothing here, not even its index.
  static void hash_local(Hasher& h, const StereoTerm& t) {
    if (const auto* x = t.get_if<StereoTerm::Var>()) h.value(*x->var);
    if (const auto* x = t.get_if<StereoTerm::Lit>()) h.u32(x->coset);
    if (const auto* x = t.get_if<StereoTerm::LitSet>()) h.value(x->set);
  }

  static bool has_tail(const StereoTerm& t) { return permutation(t) != nullptr; }

  static std::strong_ordering compare_tail(const StereoTerm& a, const StereoTerm& b) {
    if (const auto* p = permutation(a)) return *p <=> *permutation(b);
    return std::strong_ordering::equal;
  }

  static void hash_tail(Hasher& h, const StereoTerm& t) {
    if (const auto* p = permutation(t)) h.value(*p);
  }

  static void debug_tail(DebugOut& out, const StereoTerm& t) {
    if (const auto* p = permutation(t)) out.value(*p);
  }

  // Makes `to` a copy of `from` except for the sub-term, which is a placeholder Lit(0) until the
  // real one replaces it. The height is already that of the finished term, so the two disagree
  // until then.
  static void shell(const StereoTerm& from, StereoTerm& to) {
    auto one = [] { return Box<StereoTerm>(StereoTerm::lit(0)); };
    to.height_ = from.height_;
    switch (from.kind()) {
      case Kind::Var:
      case Kind::Lit:
      // A leaf holds no sub-term, so copying its node can't re-enter StereoTerm's copy
      // constructor.
      case Kind::LitSet: to.node_ = from.node_; break;
      case Kind::Swap: to.node_ = Box<StereoTerm::Node>(std::in_place, StereoTerm::Swap{one()}); break;
      case Kind::Mirror: to.node_ = Box<StereoTerm::Node>(std::in_place, StereoTerm::Mirror{one()}); break;
      case Kind::Apply:
        to.node_ = Box<StereoTerm::Node>(std::in_place, StereoTerm::Apply{one(), *permutation(from)});
        break;
    }
  }

  // Leaves print whole, as in Lit(1); wrappers print just their name, since their sub-term has yet
  // to follow.
  static void debug_head(DebugOut& out, const StereoTerm& t) {
    switch (t.kind()) {
      case Kind::Var: return out.tuple("Var").item(*t.get_if<StereoTerm::Var>()->var).finish();
      case Kind::Lit: return out.tuple("Lit").item(t.get_if<StereoTerm::Lit>()->coset).finish();
      case Kind::LitSet: return out.tuple("LitSet").item(t.get_if<StereoTerm::LitSet>()->set).finish();
      case Kind::Swap: return out.raw("Swap");
      case Kind::Mirror: return out.raw("Mirror");
      case Kind::Apply: return out.raw("Apply");
    }
  }
};

// Starts as the valid leaf Lit(0) of height 1, giving tree_copy a complete term to overwrite.
StereoTerm::StereoTerm(const StereoTerm& o) : height_(1), node_(std::in_place, Lit{0}) {
  tree_copy<StereoTermTree>(o, *this);
}

StereoTerm& StereoTerm::operator=(const StereoTerm& o) {
  if (this != &o) {
    // Copying first leaves *this unchanged if the copy throws, and keeps `o` readable when it is a
    // sub-term of *this.
    StereoTerm copy(o);
    *this = std::move(copy);
  }
  return *this;
}

bool operator==(const StereoTerm& a, const StereoTerm& b) { return tree_equal<StereoTermTree>(a, b); }

std::strong_ordering operator<=>(const StereoTerm& a, const StereoTerm& b) {
  return tree_compare<StereoTermTree>(a, b);
}

void StereoTerm::hash_feed(Hasher& h) const { tree_hash<StereoTermTree>(h, *this); }

void StereoTerm::debug_fmt(DebugOut& out) const { tree_debug<StereoTermTree>(out, *this); }

// Visits a sub-term before its wrapper: Apply(Swap(Lit(1)), p) gives Lit, Swap, Apply.
bool walk_post_order(const StereoTerm& root, TreeVisitor<const StereoTerm> visit) {
  return tree_post_order<StereoTermTree>(root, visit);
}

}  // namespace vesk::ir
