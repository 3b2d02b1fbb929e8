#pragma once
// StereoConfigurationForm: the partially known configuration of a stereo atom
// or stereo bond.
//
//   Undetermined           not even the geometry is known (the top)
//   Kinded(kind, coset)    the geometry, and the configuration as a coset of
//                          the kind's space, which may still be open
//
// Undetermined and Kinded(kind, Undetermined coset) are different values: the
// second is a site of a known geometry whose configuration is unknown.
//
// StereoConfigurationUpdate: Unchanged | Undetermined | Kinded(kind, coset?);
// a Kinded update without a coset keeps the current coset when the geometry
// stays the same.

#include <compare>
#include <optional>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/forms/traits.hpp"
#include "vesk/ir/stereo/coset.hpp"
#include "vesk/ir/stereo/kind.hpp"

namespace vesk::ir {

class StereoConfigurationForm {
 public:
  struct Undetermined {
    friend bool operator==(Undetermined, Undetermined) = default;
    friend std::strong_ordering operator<=>(Undetermined, Undetermined) = default;
    VESK_TUPLE_RECORD(Undetermined)
  };
  struct Kinded {
    StereoKind kind;
    StereoCoset coset;
    friend bool operator==(const Kinded&, const Kinded&) = default;
    friend std::strong_ordering operator<=>(const Kinded&, const Kinded&) = default;
    VESK_TUPLE_RECORD(Kinded, kind, coset)
  };
  using Node = std::variant<Undetermined, Kinded>;
  enum class Kind : std::uint8_t { Undetermined, Kinded };
  static_assert(std::variant_size_v<Node> == 2, "Kind names every alternative of Node");

  StereoConfigurationForm() = default;
  StereoConfigurationForm(Undetermined) {}                    // NOLINT: a variant converts to its union
  StereoConfigurationForm(Kinded k) : node_(std::move(k)) {}  // NOLINT

  static StereoConfigurationForm undetermined() { return {}; }
  static StereoConfigurationForm kinded(StereoKind kind, StereoCoset coset) { return Kinded{kind, std::move(coset)}; }

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  std::size_t index() const { return node_.index(); }
  const Kinded* as_kinded() const { return std::get_if<Kinded>(&node_); }

  // The configuration after the site's ligand positions are permuted by g:
  // the kind kept and the coset moved by StereoCoset::apply (not normalised).
  // Stops with "act: valid coset index and permutation" on a literal that
  // cannot be reindexed.
  StereoConfigurationForm apply(const Permutation& g) const;

  friend bool operator==(const StereoConfigurationForm&, const StereoConfigurationForm&) = default;
  friend std::strong_ordering operator<=>(const StereoConfigurationForm&, const StereoConfigurationForm&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  // Canonicalises the coset moved out of the form.
  friend Normalized<StereoConfigurationForm> normalize(StereoConfigurationForm&& f);

  Node node_;
};

class StereoConfigurationUpdate {
 public:
  struct Unchanged {
    friend bool operator==(Unchanged, Unchanged) = default;
    VESK_TUPLE_RECORD(Unchanged)
  };
  struct Undetermined {
    friend bool operator==(Undetermined, Undetermined) = default;
    VESK_TUPLE_RECORD(Undetermined)
  };
  struct Kinded {
    StereoKind kind;
    std::optional<StereoCoset> coset;
    friend bool operator==(const Kinded&, const Kinded&) = default;
    VESK_TUPLE_RECORD(Kinded, kind, coset)
  };
  using Node = std::variant<Unchanged, Undetermined, Kinded>;
  enum class Kind : std::uint8_t { Unchanged, Undetermined, Kinded };
  static_assert(std::variant_size_v<Node> == 3, "Kind names every alternative of Node");

  StereoConfigurationUpdate() = default;
  StereoConfigurationUpdate(Unchanged) {}                       // NOLINT: a variant converts to its union
  StereoConfigurationUpdate(Undetermined u) : node_(u) {}       // NOLINT
  StereoConfigurationUpdate(Kinded k) : node_(std::move(k)) {}  // NOLINT

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  std::size_t index() const { return node_.index(); }

  // The configuration this update makes of `current`.
  StereoConfigurationForm apply_to(const StereoConfigurationForm& current) const;

  friend bool operator==(const StereoConfigurationUpdate&, const StereoConfigurationUpdate&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

// Kinded forms canonicalise their coset under their kind.
Normalized<StereoConfigurationForm> normalize(StereoConfigurationForm&& f);
// Undetermined comes back borrowed; a Kinded form always as a new value.
Normalized<MaybeOwned<StereoConfigurationForm>> normalized(const StereoConfigurationForm& f);

inline bool is_undetermined(const StereoConfigurationForm& f) {
  return f.kind() == StereoConfigurationForm::Kind::Undetermined;
}
// Exactly Kinded(kind, Lit(n)), as written.
inline bool is_ground(const StereoConfigurationForm& f) {
  const auto* k = f.as_kinded();
  return k && k->coset.kind() == StereoCoset::Kind::Lit;
}
bool is_compatible(const StereoConfigurationForm& a, const StereoConfigurationForm& b);
// Always gives a form; different kinds join to Undetermined.
std::optional<StereoConfigurationForm> join(const StereoConfigurationForm& a, const StereoConfigurationForm& b);
// None when the kinds differ or the cosets conflict.
std::optional<StereoConfigurationForm> meet(const StereoConfigurationForm& a, const StereoConfigurationForm& b);
bool matches(const StereoConfigurationForm& pattern, const StereoConfigurationForm& target);
bool equiv(const StereoConfigurationForm& a, const StereoConfigurationForm& b);

}  // namespace vesk::ir
