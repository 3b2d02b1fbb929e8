#pragma once
// ElementForm: what is known about which of the 118 elements an atom is.
//
//   Undetermined     every element (the top)
//   Lit(e)           exactly e
//   LitSet(S)        the elements of S
//   NotSet(S)        every element outside S
//   Var(name, r)     a named element variable; restricted to S by (In, S),
//                    kept out of S by (NotIn, S), or unrestricted
//
// Element sets are 128-bit bitmaps held inline, so sets, complements and the
// fast matching path never allocate; a variable's name and restriction sit
// behind one box. Construction enforces nothing; `normalize` gives the one
// normal writing of each admitted set: up to 59 admitted elements are listed,
// 60 or more are written as the complement of the excluded ones. A variable's
// restriction follows the same rule but never turns into a literal.
//
// Order: variant first, then Lit by element, sets lexicographically as
// ascending sequences (a proper prefix first), Var by name bytes, then no
// restriction before one, In before NotIn, then the set.

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "vesk/base/box.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chem/element.hpp"
#include "vesk/ir/forms/named_var.hpp"
#include "vesk/ir/forms/operators.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

using chem::Element;

// An ordered set of elements: one bit per element, in element order.
class ElementSet {
 public:
  class const_iterator {
   public:
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    const_iterator() = default;
    Element operator*() const { return *Element::from_index(i_); }
    const_iterator& operator++() {
      i_ = set_->next_from(i_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    friend class ElementSet;
    const_iterator(const ElementSet* s, std::size_t i) : set_(s), i_(i) {}
    const ElementSet* set_ = nullptr;
    std::size_t i_ = kEnd;
  };

  constexpr ElementSet() = default;
  ElementSet(std::initializer_list<Element> elements) {
    for (Element e : elements) insert(e);
  }
  explicit ElementSet(std::span<const Element> elements) {
    for (Element e : elements) insert(e);
  }
  // All 118 elements.
  static constexpr ElementSet all() {
    ElementSet s;
    s.words_ = {~std::uint64_t{0}, (std::uint64_t{1} << (Element::COUNT - 64)) - 1};
    return s;
  }

  std::size_t size() const { return static_cast<std::size_t>(std::popcount(words_[0]) + std::popcount(words_[1])); }
  bool empty() const { return (words_[0] | words_[1]) == 0; }
  bool contains(Element e) const { return (words_[e.index() >> 6] >> (e.index() & 63)) & 1; }
  void insert(Element e) { words_[e.index() >> 6] |= std::uint64_t{1} << (e.index() & 63); }
  void erase(Element e) { words_[e.index() >> 6] &= ~(std::uint64_t{1} << (e.index() & 63)); }
  // The smallest member; none for the empty set.
  std::optional<Element> first() const {
    const std::size_t i = next_from(0);
    if (i == kEnd) return std::nullopt;
    return Element::from_index(i);
  }
  const_iterator begin() const { return {this, next_from(0)}; }
  const_iterator end() const { return {this, kEnd}; }

  friend ElementSet operator|(const ElementSet& a, const ElementSet& b) {
    return from_words({a.words_[0] | b.words_[0], a.words_[1] | b.words_[1]});
  }
  friend ElementSet operator&(const ElementSet& a, const ElementSet& b) {
    return from_words({a.words_[0] & b.words_[0], a.words_[1] & b.words_[1]});
  }
  // The members of a that are not in b.
  friend ElementSet operator-(const ElementSet& a, const ElementSet& b) {
    return from_words({a.words_[0] & ~b.words_[0], a.words_[1] & ~b.words_[1]});
  }
  // Whether every member of a is in b.
  friend bool is_subset(const ElementSet& a, const ElementSet& b) { return (a - b).empty(); }

  friend bool operator==(const ElementSet&, const ElementSet&) = default;
  // Lexicographic on the ascending member sequences, a proper prefix first.
  friend std::strong_ordering operator<=>(const ElementSet& a, const ElementSet& b);

  // The member count, then each member.
  void hash_feed(Hasher& h) const;
  // {C, N}
  void debug_fmt(DebugOut& out) const;

 private:
  static constexpr std::size_t kEnd = 128;
  static ElementSet from_words(std::array<std::uint64_t, 2> w) {
    ElementSet s;
    s.words_ = w;
    return s;
  }
  // The first member at or after index i; kEnd when there is none.
  std::size_t next_from(std::size_t i) const {
    while (i < kEnd) {
      const std::uint64_t w = words_[i >> 6] >> (i & 63);
      if (w != 0) return i + static_cast<std::size_t>(std::countr_zero(w));
      i = (i | 63) + 1;
    }
    return kEnd;
  }

  std::array<std::uint64_t, 2> words_{};
};

// Every element not in `s`, in element order.
ElementSet complement(const ElementSet& s);
// The elements of both sets.
ElementSet union_(const ElementSet& a, const ElementSet& b);

// The restriction of an element variable: In S or NotIn S.
struct ElementRestriction {
  MemOp op = MemOp::In;
  ElementSet set;

  friend bool operator==(const ElementRestriction&, const ElementRestriction&) = default;
  friend std::strong_ordering operator<=>(const ElementRestriction&, const ElementRestriction&) = default;
  void hash_feed(Hasher& h) const {
    h.value(op);
    h.value(set);
  }
  void debug_fmt(DebugOut& out) const { out.tuple().item(op).item(set).finish(); }
};

// The name and optional restriction of an element variable.
using ElementVar = NamedVar<ElementRestriction>;

class ElementForm {
 public:
  struct Undetermined {
    friend bool operator==(Undetermined, Undetermined) = default;
    friend std::strong_ordering operator<=>(Undetermined, Undetermined) = default;
    VESK_TUPLE_RECORD(Undetermined)
  };
  struct Lit {
    Element element;
    friend bool operator==(Lit, Lit) = default;
    friend std::strong_ordering operator<=>(Lit, Lit) = default;
    VESK_TUPLE_RECORD(Lit, element)
  };
  struct LitSet {
    ElementSet set;
    friend bool operator==(const LitSet&, const LitSet&) = default;
    friend std::strong_ordering operator<=>(const LitSet&, const LitSet&) = default;
    VESK_TUPLE_RECORD(LitSet, set)
  };
  struct NotSet {
    ElementSet set;
    friend bool operator==(const NotSet&, const NotSet&) = default;
    friend std::strong_ordering operator<=>(const NotSet&, const NotSet&) = default;
    VESK_TUPLE_RECORD(NotSet, set)
  };
  struct Var {
    Box<ElementVar> var;
    friend bool operator==(const Var&, const Var&) = default;
    friend std::strong_ordering operator<=>(const Var& a, const Var& b) { return *a.var <=> *b.var; }
    void hash_feed(Hasher& h) const { h.value(*var); }
    void debug_fmt(DebugOut& out) const { out.tuple("Var").item(*var).finish(); }
  };
  using Node = std::variant<Undetermined, Lit, LitSet, NotSet, Var>;
  // The alternatives of Node, in its order.
  enum class Kind : std::uint8_t {
    Undetermined,
    Lit,
    LitSet,
    NotSet,
    Var,
  };
  static_assert(std::variant_size_v<Node> == 5, "Kind names every alternative of Node");

  ElementForm() = default;
  ElementForm(Undetermined) {}                    // NOLINT: a variant converts to its union
  ElementForm(Lit n) : node_(n) {}                // NOLINT
  ElementForm(Element e) : node_(Lit{e}) {}       // NOLINT: an element is its literal
  ElementForm(LitSet n) : node_(std::move(n)) {}  // NOLINT
  ElementForm(NotSet n) : node_(std::move(n)) {}  // NOLINT
  ElementForm(Var n) : node_(std::move(n)) {}     // NOLINT

  static ElementForm undetermined() { return {}; }
  static ElementForm lit(Element e) { return Lit{e}; }
  static ElementForm lit_set(ElementSet s) { return LitSet{s}; }
  static ElementForm not_set(ElementSet s) { return NotSet{s}; }
  // Every element but `e`.
  static ElementForm not_(Element e) { return NotSet{ElementSet{e}}; }
  // An unrestricted variable.
  static ElementForm var(std::string name) { return Var{Box<ElementVar>(ElementVar{std::move(name), {}})}; }
  // A variable standing for one of `elements` (duplicates collapse).
  static ElementForm var_in(std::string name, std::span<const Element> elements) {
    return var_with(std::move(name), MemOp::In, ElementSet(elements));
  }
  // A variable standing for an element outside `elements`.
  static ElementForm var_not_in(std::string name, std::span<const Element> elements) {
    return var_with(std::move(name), MemOp::NotIn, ElementSet(elements));
  }
  static ElementForm var_with(std::string name, MemOp op, ElementSet set) {
    return Var{Box<ElementVar>(ElementVar{std::move(name), ElementRestriction{op, set}})};
  }

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  std::size_t index() const { return node_.index(); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&node_);
  }

  friend bool operator==(const ElementForm&, const ElementForm&) = default;
  friend std::strong_ordering operator<=>(const ElementForm&, const ElementForm&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

// The normal form admitting `set` (complement clear) or every element outside
// it (complement set); Contradiction when that is no element at all.
Normalized<ElementForm> canon_set(ElementSet set, bool complement);

Normalized<ElementForm> normalize(ElementForm&& f);
// Undetermined and Lit come back borrowed.
Normalized<MaybeOwned<ElementForm>> normalized(const ElementForm& f);

inline bool is_undetermined(const ElementForm& f) { return f.kind() == ElementForm::Kind::Undetermined; }
inline bool is_ground(const ElementForm& f) { return f.kind() == ElementForm::Kind::Lit; }
bool is_compatible(const ElementForm& a, const ElementForm& b);
// Always gives a form.
std::optional<ElementForm> join(const ElementForm& a, const ElementForm& b);
std::optional<ElementForm> meet(const ElementForm& a, const ElementForm& b);
// Whether every element `target` admits is admitted by `pattern`, and there is
// one; variables compare by identity. Undetermined, literals and literal sets
// are decided as written, without normalising or allocating.
bool matches(const ElementForm& pattern, const ElementForm& target);
bool equiv(const ElementForm& a, const ElementForm& b);

}  // namespace vesk::ir
