#pragma once
// The tetrahedral and cis/trans stereo flags: whether one atom (one bond) is a
// stereo centre of its kind, and in which configuration.
//
//   Undetermined      nothing is known (the top)
//   NotStereo         known not to be a stereo centre of the kind
//   Stereo(coset)     a stereo centre; the coset of the kind's space says which
//                     configurations are admitted
//
// The two types are twins read under a fixed kind: TetrahedralStereoForm under
// Tetrahedral (0 = counterclockwise, 1 = clockwise), CisTransStereoForm under
// CisTrans (0 = Z, 1 = E). Stereo(Undetermined coset) is not Undetermined.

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

template <StereoKind::Value K>
class StereoFlagForm {
 public:
  // The kind the coset is read under.
  static constexpr StereoKind kind = K;

  struct Undetermined {
    friend bool operator==(Undetermined, Undetermined) = default;
    friend std::strong_ordering operator<=>(Undetermined, Undetermined) = default;
    VESK_TUPLE_RECORD(Undetermined)
  };
  struct NotStereo {
    friend bool operator==(NotStereo, NotStereo) = default;
    friend std::strong_ordering operator<=>(NotStereo, NotStereo) = default;
    VESK_TUPLE_RECORD(NotStereo)
  };
  struct Stereo {
    StereoCoset coset;
    friend bool operator==(const Stereo&, const Stereo&) = default;
    friend std::strong_ordering operator<=>(const Stereo&, const Stereo&) = default;
    VESK_TUPLE_RECORD(Stereo, coset)
  };
  using Node = std::variant<Undetermined, NotStereo, Stereo>;
  enum class Kind : std::uint8_t {
    Undetermined,
    NotStereo,
    Stereo,
  };
  static_assert(std::variant_size_v<Node> == 3, "Kind names every alternative of Node");

  StereoFlagForm() = default;
  StereoFlagForm(Undetermined) {}                    // NOLINT: a variant converts to its union
  StereoFlagForm(NotStereo n) : node_(n) {}          // NOLINT
  StereoFlagForm(Stereo s) : node_(std::move(s)) {}  // NOLINT

  static StereoFlagForm undetermined() { return {}; }
  static StereoFlagForm not_stereo() { return NotStereo{}; }
  static StereoFlagForm stereo(StereoCoset coset) { return Stereo{std::move(coset)}; }
  // Stereo with the literal coset n.
  static StereoFlagForm configuration(std::uint32_t n) { return Stereo{StereoCoset::lit(n)}; }

  const Node& node() const { return node_; }
  Kind flag_kind() const { return static_cast<Kind>(node_.index()); }
  std::size_t index() const { return node_.index(); }
  // The coset of a Stereo flag; null otherwise.
  const StereoCoset* coset() const {
    const auto* s = std::get_if<Stereo>(&node_);
    return s ? &s->coset : nullptr;
  }

  friend bool operator==(const StereoFlagForm&, const StereoFlagForm&) = default;
  friend std::strong_ordering operator<=>(const StereoFlagForm&, const StereoFlagForm&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  // Canonicalises the coset moved out of the flag.
  template <StereoKind::Value L>
  friend Normalized<StereoFlagForm<L>> normalize(StereoFlagForm<L>&& f);

  Node node_;
};

using TetrahedralStereoForm = StereoFlagForm<StereoKind::Tetrahedral>;
using CisTransStereoForm = StereoFlagForm<StereoKind::CisTrans>;

template <StereoKind::Value K>
Normalized<StereoFlagForm<K>> normalize(StereoFlagForm<K>&& f);
// Undetermined and NotStereo come back borrowed; Stereo always as a new value.
template <StereoKind::Value K>
Normalized<MaybeOwned<StereoFlagForm<K>>> normalized(const StereoFlagForm<K>& f);
template <StereoKind::Value K>
bool is_undetermined(const StereoFlagForm<K>& f) {
  return f.flag_kind() == StereoFlagForm<K>::Kind::Undetermined;
}
// NotStereo, or Stereo with a literal coset, as written.
template <StereoKind::Value K>
bool is_ground(const StereoFlagForm<K>& f) {
  const auto* c = f.coset();
  return f.flag_kind() == StereoFlagForm<K>::Kind::NotStereo || (c && c->kind() == StereoCoset::Kind::Lit);
}
template <StereoKind::Value K>
bool is_compatible(const StereoFlagForm<K>& a, const StereoFlagForm<K>& b);
// Always gives a flag.
template <StereoKind::Value K>
std::optional<StereoFlagForm<K>> join(const StereoFlagForm<K>& a, const StereoFlagForm<K>& b);
template <StereoKind::Value K>
std::optional<StereoFlagForm<K>> meet(const StereoFlagForm<K>& a, const StereoFlagForm<K>& b);
template <StereoKind::Value K>
bool matches(const StereoFlagForm<K>& pattern, const StereoFlagForm<K>& target);
template <StereoKind::Value K>
bool equiv(const StereoFlagForm<K>& a, const StereoFlagForm<K>& b);

// Instantiated in flags.cpp for the two flag types above.

}  // namespace vesk::ir
