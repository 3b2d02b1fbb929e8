#pragma once
// Stereo cosets: the partially known configuration number of a stereo site,
// read against the coset space of a stereo kind, and the coset algebra.
//
// StereoTerm: a base leaf under a chain of wrappers, each wrapper with exactly
// one sub-term:
//   Var(name, admitted)   a named coset variable, restricted to `admitted`
//                         when present (before any wrapper acts)
//   Lit(n), LitSet(S)     a coset, one of a set of cosets
//   Swap(t)               t transformed by the kind's involution
//   Mirror(t)             t transformed by the kind's mirror (the identity for
//                         achiral kinds)
//   Apply(t, g)           t transformed by the ligand permutation g
// Wrappers act from the innermost outwards. A wrapper permutation w sends coset
// k to CosetSpace::reindex(k, w).
//
// Terms are chains of boxes. A term higher than `max_term_depth` is refused
// (the call stops), and no operation here recurses: copying, comparing,
// hashing, Debug text and vesk::tree_fold go through the base tree walker
// (stereo_term_tree.cpp), composing walks the chain with a loop; destruction
// goes through Box, which never recurses either.
//
// StereoCoset: Undetermined | Lit(n) | LitSet(S) | Term(t). Neither type checks
// coset numbers against the kind's coset count; the algebra checks them where
// it reindexes through the space.
//
// Orders: variant first, then the payload; Var by name bytes then admitted
// (absent first), LitSet lexicographically, Swap and Mirror by sub-term, Apply
// by sub-term then permutation.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/base/tree.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/ir/forms/u32_set.hpp"
#include "vesk/ir/stereo/kind.hpp"

namespace vesk::ir {

// The highest term that can be built (a leaf has height 1).
inline constexpr std::uint32_t max_term_depth = 10'000;

// A named coset variable: its name and the cosets it may take (any when absent).
// Written as the pair it is: ("x", None), ("x", Some({0, 1})).
struct CosetVar {
  std::string name;
  std::optional<U32Set> admitted;

  friend bool operator==(const CosetVar&, const CosetVar&) = default;
  friend std::strong_ordering operator<=>(const CosetVar&, const CosetVar&) = default;
  void hash_feed(Hasher& h) const {
    h.text(name);
    h.value(admitted);
  }
  void debug_fmt(DebugOut& out) const { out.tuple().item(name).item(admitted).finish(); }
};

// The tree walker's view of a term (stereo_term_tree.cpp).
struct StereoTermTree;

class StereoTerm {
 public:
  struct Var {
    Box<CosetVar> var;
  };
  struct Lit {
    std::uint32_t coset;
  };
  struct LitSet {
    U32Set set;
  };
  struct Swap {
    Box<StereoTerm> term;
  };
  struct Mirror {
    Box<StereoTerm> term;
  };
  struct Apply {
    Box<StereoTerm> term;
    Permutation permutation;
  };
  using Node = std::variant<Var, Lit, LitSet, Swap, Mirror, Apply>;
  // The alternatives of Node, in its order.
  enum class Kind : std::uint8_t {
    Var,
    Lit,
    LitSet,
    Swap,
    Mirror,
    Apply,
  };
  static_assert(std::variant_size_v<Node> == 6, "Kind names every alternative of Node");

  StereoTerm(const StereoTerm& o);
  StereoTerm(StereoTerm&&) noexcept = default;
  StereoTerm& operator=(const StereoTerm& o);
  StereoTerm& operator=(StereoTerm&&) noexcept = default;
  ~StereoTerm() = default;
  StereoTerm(Var n) : height_(1), node_(std::in_place, std::move(n)) {}     // NOLINT: a variant converts to its union
  StereoTerm(Lit n) : height_(1), node_(std::in_place, n) {}                // NOLINT
  StereoTerm(LitSet n) : height_(1), node_(std::in_place, std::move(n)) {}  // NOLINT
  StereoTerm(Swap n);                                                       // NOLINT
  StereoTerm(Mirror n);                                                     // NOLINT
  StereoTerm(Apply n);                                                      // NOLINT

  // An unrestricted variable.
  static StereoTerm var(std::string name) { return Var{Box<CosetVar>(CosetVar{std::move(name), std::nullopt})}; }
  // A variable admitting the listed cosets (duplicates merged; the set is
  // present even when the list is empty).
  static StereoTerm var_in(std::string name, std::span<const std::uint32_t> cosets) {
    return Var{Box<CosetVar>(CosetVar{std::move(name), U32Set(cosets)})};
  }
  static StereoTerm var_in(std::string name, std::initializer_list<std::uint32_t> cosets) {
    return Var{Box<CosetVar>(CosetVar{std::move(name), U32Set(cosets)})};
  }
  static StereoTerm lit(std::uint32_t coset) { return Lit{coset}; }
  static StereoTerm lit_set(std::span<const std::uint32_t> cosets) { return LitSet{U32Set(cosets)}; }
  static StereoTerm lit_set(std::initializer_list<std::uint32_t> cosets) { return LitSet{U32Set(cosets)}; }
  static StereoTerm swap(StereoTerm t) { return Swap{Box<StereoTerm>(std::move(t))}; }
  static StereoTerm mirror(StereoTerm t) { return Mirror{Box<StereoTerm>(std::move(t))}; }
  static StereoTerm apply(StereoTerm t, const Permutation& g) { return Apply{Box<StereoTerm>(std::move(t)), g}; }

  const Node& node() const { return *node_; }
  Kind kind() const { return static_cast<Kind>(node_->index()); }
  std::size_t index() const { return node_->index(); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&*node_);
  }
  // Var, Lit and LitSet are the base leaves.
  bool is_leaf() const {
    switch (kind()) {
      case Kind::Var:
      case Kind::Lit:
      case Kind::LitSet: return true;
      case Kind::Swap:
      case Kind::Mirror:
      case Kind::Apply: return false;
    }
    return false;
  }
  // The sub-term of a wrapper; null for a leaf.
  const StereoTerm* child() const;
  // Levels of the chain: 1 for a leaf.
  std::uint32_t height() const { return height_; }

  friend bool operator==(const StereoTerm& a, const StereoTerm& b);
  friend std::strong_ordering operator<=>(const StereoTerm& a, const StereoTerm& b);
  // The post-order walk behind vesk::tree_fold: the leaf, then the wrappers
  // from the innermost out.
  friend bool walk_post_order(const StereoTerm& root, TreeVisitor<const StereoTerm> visit);
  void hash_feed(Hasher& h) const;
  // Lit(0), LitSet({0, 1}), Var(("x", None)), Var(("x", Some({0}))),
  // Swap(…), Mirror(…), Apply(…, Permutation { … })
  void debug_fmt(DebugOut& out) const;

 private:
  friend struct StereoTermTree;

  std::uint32_t height_;  // first: constructors measure the child before moving it in
  // Held on the heap: terms are rare, and a coset (inline in every stereo
  // flag and configuration) then stays as small as its literal-set payload.
  Box<Node> node_;
};

class StereoCoset {
 public:
  struct Undetermined {
    friend bool operator==(Undetermined, Undetermined) = default;
    friend std::strong_ordering operator<=>(Undetermined, Undetermined) = default;
    VESK_TUPLE_RECORD(Undetermined)
  };
  struct Lit {
    std::uint32_t coset;
    friend bool operator==(Lit, Lit) = default;
    friend std::strong_ordering operator<=>(Lit, Lit) = default;
    VESK_TUPLE_RECORD(Lit, coset)
  };
  struct LitSet {
    U32Set set;
    friend bool operator==(const LitSet&, const LitSet&) = default;
    friend std::strong_ordering operator<=>(const LitSet&, const LitSet&) = default;
    VESK_TUPLE_RECORD(LitSet, set)
  };
  struct Term {
    StereoTerm term;
    friend bool operator==(const Term&, const Term&) = default;
    friend std::strong_ordering operator<=>(const Term& a, const Term& b) { return a.term <=> b.term; }
    VESK_TUPLE_RECORD(Term, term)
  };
  using Node = std::variant<Undetermined, Lit, LitSet, Term>;
  // The alternatives of Node, in its order.
  enum class Kind : std::uint8_t {
    Undetermined,
    Lit,
    LitSet,
    Term,
  };
  static_assert(std::variant_size_v<Node> == 4, "Kind names every alternative of Node");

  StereoCoset() = default;
  StereoCoset(Undetermined) {}                              // NOLINT: a variant converts to its union
  StereoCoset(Lit n) : node_(n) {}                          // NOLINT
  StereoCoset(LitSet n) : node_(std::move(n)) {}            // NOLINT
  StereoCoset(Term n) : node_(std::move(n)) {}              // NOLINT
  StereoCoset(StereoTerm t) : node_(Term{std::move(t)}) {}  // NOLINT: a term is its coset

  static StereoCoset undetermined() { return {}; }
  static StereoCoset lit(std::uint32_t coset) { return Lit{coset}; }
  static StereoCoset lit_set(U32Set set) { return LitSet{std::move(set)}; }
  static StereoCoset lit_set(std::initializer_list<std::uint32_t> cosets) { return LitSet{U32Set(cosets)}; }
  static StereoCoset term(StereoTerm t) { return Term{std::move(t)}; }

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  std::size_t index() const { return node_.index(); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&node_);
  }

  // The coset after the site's ligand positions are permuted by g: literals
  // and set members reindexed through the kind's space, a term wrapped in one
  // more Apply(·, g). Not canonicalised. Stops with "act: valid coset index
  // and permutation" on a number that cannot be reindexed (at or above the
  // coset count, or g outside the kind's parent group).
  StereoCoset apply(StereoKind kind, const Permutation& g) const;

  // Undetermined kept; Lit(n) -> Lit(f(n)); LitSet(S) -> the set of f(m) for
  // the members in ascending order (equal images merged); Term(t) -> Term(h(t)).
  template <class F, class H>
  StereoCoset map_index(F&& f, H&& h) const {
    switch (kind()) {
      case Kind::Undetermined: return undetermined();
      case Kind::Lit: return lit(f(get_if<Lit>()->coset));
      case Kind::LitSet: {
        std::vector<std::uint32_t> images;
        images.reserve(get_if<LitSet>()->set.size());
        for (std::uint32_t m : get_if<LitSet>()->set) images.push_back(f(m));
        return lit_set(U32Set(std::move(images)));
      }
      case Kind::Term: return term(h(get_if<Term>()->term));
    }
    return undetermined();
  }

  friend bool operator==(const StereoCoset&, const StereoCoset&) = default;
  friend std::strong_ordering operator<=>(const StereoCoset&, const StereoCoset&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};
// Inline in every stereo flag and configuration: a tag and at most a literal set.
static_assert(sizeof(StereoCoset) <= 32, "a coset's term lives on the heap");

// A term's base leaf (borrowed from the term) and the one permutation its
// wrapper chain composes to: the inner wrappers act first.
struct ComposedTerm {
  const StereoTerm* leaf;
  Permutation permutation;
};

// Folds the wrappers of `t` under `kind`. A wrapper permutation of another
// degree stops the call (Permutation::compose).
ComposedTerm compose_term(const StereoTerm& t, StereoKind kind);

// The canonical coset: Undetermined; Lit(n); LitSet of two or more; or Term
// over a Var leaf, bare or under one Swap, Mirror or Apply, whose admitted set
// is absent or neither empty nor of the space's size. Contradiction when the
// coset admits no configuration of the kind.
Normalized<StereoCoset> canon_coset(StereoCoset&& c, StereoKind kind);
// Never fails: a contradictory operand counts as Undetermined.
StereoCoset coset_join(const StereoCoset& a, const StereoCoset& b, StereoKind kind);
// None when the two conflict or either is contradictory. Terms meet only a
// structurally equal canonical term.
std::optional<StereoCoset> coset_meet(const StereoCoset& a, const StereoCoset& b, StereoKind kind);
// Whether the target refines the pattern and admits something.
bool coset_matches(const StereoCoset& pattern, const StereoCoset& target, StereoKind kind);
// The coset seen through the ligand permutation g, canonicalised for terms:
// none for a number that cannot be reindexed (a set stays a set); a
// contradictory term gives Undetermined.
std::optional<StereoCoset> coset_apply_permutation(const StereoCoset& c, const Permutation& g, StereoKind kind);

}  // namespace vesk::ir
