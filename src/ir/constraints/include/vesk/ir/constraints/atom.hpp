#pragma once
// Atom constraints: predicates on one valence, degree, ring or stereo
// property of a single atom, and their keyed set, the `constraints` field of
// an atom form.
//
//   #   kind                payload                   key
//   0   Valence             NumForm                   Valence
//   1   DonatedPairs        NumForm                   DonatedPairs
//   2   AcceptedPairs       NumForm                   AcceptedPairs
//   3   AromaticValence     AromaticValenceForm       AromaticValence
//   4   MulticenterValence  MulticenterValenceForm    MulticenterValence
//   5   TetrahedralStereo   TetrahedralStereoForm     TetrahedralStereo
//   6   Degree … 11 TotalHydrogens  NumForm           the kind
//   12  RingMembership      RingMembershipForm        RingMembership(scope)
//
// Keys order by kind, then ring scope (All before every Size). Entries of
// different kinds never combine. A missing entry reads, when matching, as the
// undetermined payload of its key.
//
// AromaticValenceForm: Undetermined < NotAromatic < Aromatic(count). An
// Aromatic value with an undetermined count is neither undetermined nor
// ground. MulticenterValenceForm is its twin (NotMulticenter, Multicenter).
//   join   both normalised (a contradiction counts as Undetermined);
//          Undetermined absorbs; NotAromatic with Aromatic is Undetermined;
//          two Aromatic join their counts
//   meet   both normalised (a contradiction gives none); Undetermined is the
//          identity; NotAromatic with Aromatic gives none; counts meet
//   matches(p, t)  Undetermined admits all but an Aromatic target whose count
//          is a contradiction; NotAromatic only NotAromatic; Aromatic only an
//          Aromatic target whose count its count matches

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/keyed.hpp"
#include "vesk/ir/constraints/ring.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/stereo/flags.hpp"

namespace vesk::ir {

// The names of the two states of a valence-state form.
struct AromaticNames {
  static constexpr std::string_view absent = "NotAromatic";
  static constexpr std::string_view present = "Aromatic";
};
struct MulticenterNames {
  static constexpr std::string_view absent = "NotMulticenter";
  static constexpr std::string_view present = "Multicenter";
};

template <class Names>
class ValenceStateForm {
 public:
  struct Undetermined {
    friend bool operator==(Undetermined, Undetermined) = default;
    friend std::strong_ordering operator<=>(Undetermined, Undetermined) = default;
    VESK_TUPLE_RECORD(Undetermined)
  };
  // NotAromatic / NotMulticenter.
  struct Absent {
    friend bool operator==(Absent, Absent) = default;
    friend std::strong_ordering operator<=>(Absent, Absent) = default;
    void hash_feed(Hasher&) const {}
    void debug_fmt(DebugOut& out) const { out.raw(Names::absent); }
  };
  // Aromatic / Multicenter, with the valence count.
  struct Present {
    NumForm count;
    friend bool operator==(const Present&, const Present&) = default;
    friend std::strong_ordering operator<=>(const Present&, const Present&) = default;
    void hash_feed(Hasher& h) const { h.value(count); }
    void debug_fmt(DebugOut& out) const { out.tuple(Names::present).item(count).finish(); }
  };
  using Node = std::variant<Undetermined, Absent, Present>;
  enum class Kind : std::uint8_t { Undetermined, Absent, Present };
  static_assert(std::variant_size_v<Node> == 3, "Kind names every alternative of Node");

  ValenceStateForm() = default;
  ValenceStateForm(Undetermined) {}                     // NOLINT: a variant converts to its union
  ValenceStateForm(Absent a) : node_(a) {}              // NOLINT
  ValenceStateForm(Present p) : node_(std::move(p)) {}  // NOLINT

  static ValenceStateForm undetermined() { return {}; }
  static ValenceStateForm absent() { return Absent{}; }
  static ValenceStateForm present(NumForm count) { return Present{std::move(count)}; }

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  // The count of a Present value; null otherwise.
  const NumForm* count() const {
    const auto* p = std::get_if<Present>(&node_);
    return p ? &p->count : nullptr;
  }

  friend bool operator==(const ValenceStateForm&, const ValenceStateForm&) = default;
  friend std::strong_ordering operator<=>(const ValenceStateForm&, const ValenceStateForm&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

using AromaticValenceForm = ValenceStateForm<AromaticNames>;
using MulticenterValenceForm = ValenceStateForm<MulticenterNames>;

template <class N>
bool is_undetermined(const ValenceStateForm<N>& f) {
  return f.kind() == ValenceStateForm<N>::Kind::Undetermined;
}
template <class N>
bool is_ground(const ValenceStateForm<N>& f) {
  return f.kind() == ValenceStateForm<N>::Kind::Absent || (f.count() && is_ground(*f.count()));
}
template <class N>
bool is_compatible(const ValenceStateForm<N>& a, const ValenceStateForm<N>& b);
template <class N>
std::optional<ValenceStateForm<N>> join(const ValenceStateForm<N>& a, const ValenceStateForm<N>& b);
template <class N>
std::optional<ValenceStateForm<N>> meet(const ValenceStateForm<N>& a, const ValenceStateForm<N>& b);
template <class N>
bool matches(const ValenceStateForm<N>& pattern, const ValenceStateForm<N>& target);
// Whether the form admits a ground state with this count (NotAromatic: 0).
template <class N>
bool matches_value(const ValenceStateForm<N>& f, std::int64_t count);
template <class N>
Normalized<ValenceStateForm<N>> normalize(ValenceStateForm<N>&& f);
template <class N>
Normalized<MaybeOwned<ValenceStateForm<N>>> normalized(const ValenceStateForm<N>& f);
template <class N>
bool equiv(const ValenceStateForm<N>& a, const ValenceStateForm<N>& b);
template <class N>
bool admits_missing(const ValenceStateForm<N>& p) {
  return matches(p, ValenceStateForm<N>::undetermined());
}

// The ground valence state: NotAromatic, or Aromatic with a count (for
// multicenter bonding: NotMulticenter, Multicenter). The literal value of a
// ValenceStateForm. Debug "NotAromatic", "Aromatic(2)"; hash: the variant
// index, then the count as an i64 (the two families hash alike).
template <class Names>
class ValenceState {
 public:
  // NotAromatic / NotMulticenter.
  struct Absent {
    friend bool operator==(Absent, Absent) = default;
    friend std::strong_ordering operator<=>(Absent, Absent) = default;
    void hash_feed(Hasher&) const {}
    void debug_fmt(DebugOut& out) const { out.raw(Names::absent); }
  };
  // Aromatic / Multicenter, with the valence count.
  struct Present {
    std::int64_t count;
    friend bool operator==(Present, Present) = default;
    friend std::strong_ordering operator<=>(Present, Present) = default;
    void hash_feed(Hasher& h) const { h.i64(count); }
    void debug_fmt(DebugOut& out) const { out.tuple(Names::present).item(count).finish(); }
  };
  using Node = std::variant<Absent, Present>;
  enum class Kind : std::uint8_t { Absent, Present };
  static_assert(std::variant_size_v<Node> == 2, "Kind names every alternative of Node");

  constexpr ValenceState(Absent n) : node_(n) {}   // NOLINT: a variant converts to its union
  constexpr ValenceState(Present a) : node_(a) {}  // NOLINT

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  // The count of the present state; none for the absent one.
  std::optional<std::int64_t> count() const {
    const auto* a = std::get_if<Present>(&node_);
    return a ? std::optional(a->count) : std::nullopt;
  }
  // The form admitting exactly this state.
  ValenceStateForm<Names> to_form() const {
    const auto c = count();
    return c ? ValenceStateForm<Names>::present(NumForm::lit(*c)) : ValenceStateForm<Names>::absent();
  }

  friend bool operator==(const ValenceState&, const ValenceState&) = default;
  friend std::strong_ordering operator<=>(const ValenceState&, const ValenceState&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

using AromaticValence = ValenceState<AromaticNames>;
using MulticenterValence = ValenceState<MulticenterNames>;

struct AtomConstraintFamily;
using AtomConstraintKey = RingScopedKey<AtomConstraintFamily>;

struct AtomConstraintFamily {
  enum class Kind : std::uint8_t {
    Valence,
    DonatedPairs,
    AcceptedPairs,
    AromaticValence,
    MulticenterValence,
    TetrahedralStereo,
    Degree,
    TotalDegree,
    TotalValence,
    RingDegree,
    RingValence,
    TotalHydrogens,
    RingMembership,
  };
  static constexpr std::array<std::string_view, 13> kind_names = {
      "Valence",           "DonatedPairs",   "AcceptedPairs",  "AromaticValence", "MulticenterValence",
      "TetrahedralStereo", "Degree",         "TotalDegree",    "TotalValence",    "RingDegree",
      "RingValence",       "TotalHydrogens", "RingMembership",
  };
  static constexpr Kind ring_kind = Kind::RingMembership;

  using Valence = ConstraintAlt<AtomConstraintFamily, Kind::Valence, NumForm>;
  using DonatedPairs = ConstraintAlt<AtomConstraintFamily, Kind::DonatedPairs, NumForm>;
  using AcceptedPairs = ConstraintAlt<AtomConstraintFamily, Kind::AcceptedPairs, NumForm>;
  using AromaticValence = ConstraintAlt<AtomConstraintFamily, Kind::AromaticValence, AromaticValenceForm>;
  using MulticenterValence = ConstraintAlt<AtomConstraintFamily, Kind::MulticenterValence, MulticenterValenceForm>;
  using TetrahedralStereo = ConstraintAlt<AtomConstraintFamily, Kind::TetrahedralStereo, TetrahedralStereoForm>;
  using Degree = ConstraintAlt<AtomConstraintFamily, Kind::Degree, NumForm>;
  using TotalDegree = ConstraintAlt<AtomConstraintFamily, Kind::TotalDegree, NumForm>;
  using TotalValence = ConstraintAlt<AtomConstraintFamily, Kind::TotalValence, NumForm>;
  using RingDegree = ConstraintAlt<AtomConstraintFamily, Kind::RingDegree, NumForm>;
  using RingValence = ConstraintAlt<AtomConstraintFamily, Kind::RingValence, NumForm>;
  using TotalHydrogens = ConstraintAlt<AtomConstraintFamily, Kind::TotalHydrogens, NumForm>;
  using RingMembership = ConstraintAlt<AtomConstraintFamily, Kind::RingMembership, RingMembershipForm>;
  using Node =
      std::variant<Valence, DonatedPairs, AcceptedPairs, AromaticValence, MulticenterValence, TetrahedralStereo, Degree,
                   TotalDegree, TotalValence, RingDegree, RingValence, TotalHydrogens, RingMembership>;
  static_assert(std::variant_size_v<Node> == kind_names.size(), "one alternative per kind");

  using Key = AtomConstraintKey;
  static Key key_of(const ConstraintForm<AtomConstraintFamily>& e);
};

using AtomConstraintForm = ConstraintForm<AtomConstraintFamily>;

struct AtomConstraintSetTraits : ConstraintSetTraits<AtomConstraintForm, AtomConstraintKey,
                                                     boost::container::small_vector<AtomConstraintForm, 2>> {};

class AtomConstraintsForm : public KeyedConstraints<AtomConstraintsForm, AtomConstraintSetTraits> {
 public:
  static constexpr std::string_view type_name = "AtomConstraintsForm";
  using KeyedConstraints::KeyedConstraints;

  // The payload of the entry of each kind; null when the set has none.
  const NumForm* valence() const { return num(Kind::Valence); }
  const NumForm* donated_pairs() const { return num(Kind::DonatedPairs); }
  const NumForm* accepted_pairs() const { return num(Kind::AcceptedPairs); }
  const AromaticValenceForm* aromatic_valence() const;
  const MulticenterValenceForm* multicenter_valence() const;
  const TetrahedralStereoForm* tetrahedral_stereo() const;
  const NumForm* degree() const { return num(Kind::Degree); }
  const NumForm* total_degree() const { return num(Kind::TotalDegree); }
  const NumForm* total_valence() const { return num(Kind::TotalValence); }
  const NumForm* ring_degree() const { return num(Kind::RingDegree); }
  const NumForm* ring_valence() const { return num(Kind::RingValence); }
  const NumForm* total_hydrogens() const { return num(Kind::TotalHydrogens); }
  // The count of the all-rings entry; of the entry of one ring size.
  const NumForm* ring_count() const { return ring_count_in(*this, RingScope::all()); }
  const NumForm* ring_size_count(std::uint8_t size) const { return ring_count_in(*this, RingScope::size(size)); }

 private:
  using Kind = AtomConstraintFamily::Kind;
  // The NumForm payload of a numeric kind.
  const NumForm* num(Kind k) const;
};

extern template class ConstraintForm<AtomConstraintFamily>;
extern template class KeyedConstraints<AtomConstraintsForm, AtomConstraintSetTraits>;

}  // namespace vesk::ir
