#pragma once
// IsotopeMassForm: what is known about an atom's mass number, or that the atom
// is the natural isotopic mixture of its element.
//
//   Undetermined    anything, Natural included (the top)
//   Natural         the natural mixture and nothing else
//   Lit(m)          exactly mass number m
//   LitSet(S)       the mass numbers of S
//   Var(name, S)    a named mass-number variable, restricted to S when present
//
// Natural is incomparable with every mass number. Mass numbers are not checked
// against the element or against known nuclides. Construction enforces
// nothing; `normalize` turns a one-member set into a literal and refuses empty
// sets and restrictions.
//
// Order: variant first, then Lit by mass number, LitSet lexicographically,
// Var by name bytes, then no restriction before one, then the set.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "vesk/base/box.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/forms/named_var.hpp"
#include "vesk/ir/forms/traits.hpp"
#include "vesk/ir/forms/u32_set.hpp"

namespace vesk::ir {

// The name and optional restriction of an isotope-mass variable.
using MassVar = NamedVar<U32Set>;

class IsotopeMassForm {
 public:
  struct Undetermined {
    friend bool operator==(Undetermined, Undetermined) = default;
    friend std::strong_ordering operator<=>(Undetermined, Undetermined) = default;
    VESK_TUPLE_RECORD(Undetermined)
  };
  struct Natural {
    friend bool operator==(Natural, Natural) = default;
    friend std::strong_ordering operator<=>(Natural, Natural) = default;
    VESK_TUPLE_RECORD(Natural)
  };
  struct Lit {
    std::uint32_t mass;
    friend bool operator==(Lit, Lit) = default;
    friend std::strong_ordering operator<=>(Lit, Lit) = default;
    VESK_TUPLE_RECORD(Lit, mass)
  };
  struct LitSet {
    Box<U32Set> set;
    friend bool operator==(const LitSet&, const LitSet&) = default;
    friend std::strong_ordering operator<=>(const LitSet& a, const LitSet& b) { return *a.set <=> *b.set; }
    void hash_feed(Hasher& h) const { h.value(*set); }
    void debug_fmt(DebugOut& out) const { out.tuple("LitSet").item(*set).finish(); }
  };
  struct Var {
    Box<MassVar> var;
    friend bool operator==(const Var&, const Var&) = default;
    friend std::strong_ordering operator<=>(const Var& a, const Var& b) { return *a.var <=> *b.var; }
    void hash_feed(Hasher& h) const { h.value(*var); }
    void debug_fmt(DebugOut& out) const { out.tuple("Var").item(*var).finish(); }
  };
  using Node = std::variant<Undetermined, Natural, Lit, LitSet, Var>;
  // The alternatives of Node, in its order.
  enum class Kind : std::uint8_t {
    Undetermined,
    Natural,
    Lit,
    LitSet,
    Var,
  };
  static_assert(std::variant_size_v<Node> == 5, "Kind names every alternative of Node");

  IsotopeMassForm() = default;
  IsotopeMassForm(Undetermined) {}                    // NOLINT: a variant converts to its union
  IsotopeMassForm(Natural n) : node_(n) {}            // NOLINT
  IsotopeMassForm(Lit n) : node_(n) {}                // NOLINT
  IsotopeMassForm(LitSet n) : node_(std::move(n)) {}  // NOLINT
  IsotopeMassForm(Var n) : node_(std::move(n)) {}     // NOLINT

  static IsotopeMassForm undetermined() { return {}; }
  static IsotopeMassForm natural() { return Natural{}; }
  static IsotopeMassForm lit(std::uint32_t mass) { return Lit{mass}; }
  // LitSet of the set of `masses` (duplicates collapse).
  static IsotopeMassForm lit_set(std::span<const std::uint32_t> masses) { return from(U32Set(masses)); }
  static IsotopeMassForm lit_set(std::initializer_list<std::uint32_t> masses) { return from(U32Set(masses)); }
  // The LitSet variant holding `set`, whatever its size.
  static IsotopeMassForm from(U32Set set) { return LitSet{Box<U32Set>(std::move(set))}; }
  // An unrestricted variable.
  static IsotopeMassForm var(std::string name) { return Var{Box<MassVar>(MassVar{std::move(name), {}})}; }
  // A variable restricted to the set of `masses` (duplicates collapse).
  static IsotopeMassForm var_in(std::string name, std::span<const std::uint32_t> masses) {
    return Var{Box<MassVar>(MassVar{std::move(name), U32Set(masses)})};
  }
  static IsotopeMassForm var_in(std::string name, std::initializer_list<std::uint32_t> masses) {
    return Var{Box<MassVar>(MassVar{std::move(name), U32Set(masses)})};
  }

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  std::size_t index() const { return node_.index(); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&node_);
  }

  friend bool operator==(const IsotopeMassForm&, const IsotopeMassForm&) = default;
  friend std::strong_ordering operator<=>(const IsotopeMassForm&, const IsotopeMassForm&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

// The mass numbers a literal form admits: {m} for Lit(m), S for LitSet(S);
// none for Undetermined, Natural and Var.
std::optional<U32Set> mass_set_view(const IsotopeMassForm& f);

Normalized<IsotopeMassForm> normalize(IsotopeMassForm&& f);
// Undetermined, Natural and Lit come back borrowed.
Normalized<MaybeOwned<IsotopeMassForm>> normalized(const IsotopeMassForm& f);

inline bool is_undetermined(const IsotopeMassForm& f) { return f.kind() == IsotopeMassForm::Kind::Undetermined; }
inline bool is_ground(const IsotopeMassForm& f) {
  return f.kind() == IsotopeMassForm::Kind::Natural || f.kind() == IsotopeMassForm::Kind::Lit;
}
bool is_compatible(const IsotopeMassForm& a, const IsotopeMassForm& b);
// Always gives a form.
std::optional<IsotopeMassForm> join(const IsotopeMassForm& a, const IsotopeMassForm& b);
std::optional<IsotopeMassForm> meet(const IsotopeMassForm& a, const IsotopeMassForm& b);
// Whether everything `target` admits is admitted by `pattern`, and there is
// something; variables compare by identity. Without variables the forms are
// read as written, without normalising or allocating.
bool matches(const IsotopeMassForm& pattern, const IsotopeMassForm& target);
bool equiv(const IsotopeMassForm& a, const IsotopeMassForm& b);

}  // namespace vesk::ir
