#pragma once
// Deltas: resolved changes of one molecule, stated against its ids.
//
// A family delta (AtomDelta … StereoBondDelta) is one of
//   Add{id, incidence, attributes}      the entity added, with its final form
//   Remove{id, incidence, attributes}   the entity removed, with the form it had
//   ModifyField{id, change}             one field from `old` to `new_`
//   ModifyConstraint{id, [kind,] old, new_}
//                                       one constraint key's entry before and
//                                       after (absent: no entry); the stereo
//                                       families carry the stereo kind the
//                                       change was read under
// The incidence names the participants: none for atoms, `atoms` for bonds,
// noncovalent bonds and the member lists of aromatic systems and multicenter
// bonds, `donors` and `acceptor` for dative bonds, `site` and `ligands` for
// stereo entities. ConstraintDelta adds or removes a molecule constraint.
// Delta wraps one of the nine, in family order.
//
// Everything is a plain value with structural == and a total structural
// order (<=>): family, then operation (Add < Remove < ModifyField <
// ModifyConstraint), then the fields in declaration order; a field change by
// its field, then old, then new; absent before present; lists element by
// element, a proper prefix first. The order sorts normal forms; it knows
// nothing of equivalence.
//
// Deltas is a list in insertion order; `normalize` gives its normal form or
// Contradiction, `equiv` compares normal forms.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/constraints/all.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/edit/field_change.hpp"
#include "vesk/ir/entity/all.hpp"

namespace vesk::ir {

using graph::StereoLigand;
using graph::StereoLigandKind;

// ---------------------------------------------------------------------------
// Field changes in the structural order: the field, then old, then new.

template <class Change>
std::strong_ordering compare_field_changes(const Change& a, const Change& b) {
  if (const auto c = a.change.index() <=> b.change.index(); c != 0) return c;
  return std::visit(
      [&b](const auto& x) -> std::strong_ordering {
        const auto& y = std::get<std::remove_cvref_t<decltype(x)>>(b.change);
        if (const auto c = x.old <=> y.old; c != 0) return c;
        return x.new_ <=> y.new_;
      },
      a.change);
}

// ---------------------------------------------------------------------------
// Incidences

struct NoIncidence {
  friend bool operator==(NoIncidence, NoIncidence) = default;
  friend std::strong_ordering operator<=>(NoIncidence, NoIncidence) = default;
  void debug_fmt(DebugOut& out) const { out.raw("()"); }
};
struct PairIncidence {
  std::array<AtomId, 2> atoms;
  friend bool operator==(const PairIncidence&, const PairIncidence&) = default;
  friend std::strong_ordering operator<=>(const PairIncidence&, const PairIncidence&) = default;
  VESK_RECORD(PairIncidence, atoms)
};
struct DativeIncidence {
  std::vector<AtomId> donors;
  AtomId acceptor;
  friend bool operator==(const DativeIncidence&, const DativeIncidence&) = default;
  friend std::strong_ordering operator<=>(const DativeIncidence&, const DativeIncidence&) = default;
  VESK_RECORD(DativeIncidence, donors, acceptor)
};
struct MemberIncidence {
  std::vector<AtomId> atoms;
  friend bool operator==(const MemberIncidence&, const MemberIncidence&) = default;
  friend std::strong_ordering operator<=>(const MemberIncidence&, const MemberIncidence&) = default;
  VESK_RECORD(MemberIncidence, atoms)
};
template <class Site>
struct StereoIncidence {
  Site site;
  std::vector<StereoLigand> ligands;
  friend bool operator==(const StereoIncidence&, const StereoIncidence&) = default;
  friend std::strong_ordering operator<=>(const StereoIncidence&, const StereoIncidence&) = default;
  VESK_RECORD(StereoIncidence, site, ligands)
};

// Calls f(atom) on every atom an incidence names, in order (a stereo bond's
// site is a bond and is not named).
template <class F>
void for_each_atom(const NoIncidence&, F&&) {}
template <class F>
void for_each_atom(const PairIncidence& i, F&& f) {
  for (const auto a : i.atoms) f(a);
}
template <class F>
void for_each_atom(const DativeIncidence& i, F&& f) {
  for (const auto a : i.donors) f(a);
  f(i.acceptor);
}
template <class F>
void for_each_atom(const MemberIncidence& i, F&& f) {
  for (const auto a : i.atoms) f(a);
}
template <class F>
void for_each_atom(const StereoIncidence<AtomId>& i, F&& f) {
  f(i.site);
  for (const auto& l : i.ligands) f(l.atom_id);
}
template <class F>
void for_each_atom(const StereoIncidence<BondId>& i, F&& f) {
  for (const auto& l : i.ligands) f(l.atom_id);
}

// ---------------------------------------------------------------------------
// Family deltas

template <class IdT, class IncidenceT, class FormT, class UpdateT, class FieldChangeT, bool Stereo>
struct DeltaFamily {
  using Id = IdT;
  using Incidence = IncidenceT;
  using Form = FormT;
  using Update = UpdateT;
  using FieldChange = FieldChangeT;
  using Constraints = std::remove_cvref_t<decltype(std::declval<FormT&>().constraints)>;
  using ConstraintEntry = typename Constraints::Entry;
  static constexpr bool stereo = Stereo;
};

template <class Fam>
struct FamilyDelta {
  using Family = Fam;
  using Id = typename Fam::Id;
  using Incidence = typename Fam::Incidence;
  using Form = typename Fam::Form;
  using Update = typename Fam::Update;
  using FieldChange = typename Fam::FieldChange;
  using ConstraintEntry = typename Fam::ConstraintEntry;

  struct Add {
    Id id;
    Incidence incidence;
    Form attributes;
    friend bool operator==(const Add&, const Add&) = default;
    friend std::strong_ordering operator<=>(const Add&, const Add&) = default;
    VESK_RECORD(Add, id, incidence, attributes)
  };
  struct Remove {
    Id id;
    Incidence incidence;
    Form attributes;
    friend bool operator==(const Remove&, const Remove&) = default;
    friend std::strong_ordering operator<=>(const Remove&, const Remove&) = default;
    VESK_RECORD(Remove, id, incidence, attributes)
  };
  struct ModifyField {
    Id id;
    FieldChange change;
    friend bool operator==(const ModifyField&, const ModifyField&) = default;
    friend std::strong_ordering operator<=>(const ModifyField& a, const ModifyField& b) {
      if (const auto c = a.id <=> b.id; c != 0) return c;
      return compare_field_changes(a.change, b.change);
    }
    VESK_RECORD(ModifyField, id, change)
  };
  struct PlainConstraintChange {
    Id id;
    std::optional<ConstraintEntry> old;
    std::optional<ConstraintEntry> new_;
    friend bool operator==(const PlainConstraintChange&, const PlainConstraintChange&) = default;
    friend std::strong_ordering operator<=>(const PlainConstraintChange&, const PlainConstraintChange&) = default;
    VESK_NAMED_RECORD("ModifyConstraint", id, old, new_)
  };
  struct StereoConstraintChange {
    Id id;
    std::optional<StereoKind> kind;
    std::optional<ConstraintEntry> old;
    std::optional<ConstraintEntry> new_;
    friend bool operator==(const StereoConstraintChange&, const StereoConstraintChange&) = default;
    friend std::strong_ordering operator<=>(const StereoConstraintChange&, const StereoConstraintChange&) = default;
    VESK_NAMED_RECORD("ModifyConstraint", id, kind, old, new_)
  };
  using ModifyConstraint = std::conditional_t<Fam::stereo, StereoConstraintChange, PlainConstraintChange>;

  using Node = std::variant<Add, Remove, ModifyField, ModifyConstraint>;
  enum class Kind : std::uint8_t { Add, Remove, ModifyField, ModifyConstraint };

  Node node;

  FamilyDelta(Add a) : node(std::move(a)) {}               // NOLINT: a variant converts to its union
  FamilyDelta(Remove r) : node(std::move(r)) {}            // NOLINT
  FamilyDelta(ModifyField m) : node(std::move(m)) {}       // NOLINT
  FamilyDelta(ModifyConstraint m) : node(std::move(m)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(node.index()); }
  Id id() const {
    return std::visit([](const auto& v) { return v.id; }, node);
  }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&node);
  }

  // Add and Remove exchanged; a field change or constraint change with old
  // and new exchanged (a stereo change keeps its kind).
  FamilyDelta inverse() const&;
  FamilyDelta inverse() &&;

  // The deltas that the update makes of the entity `id` with form `current`:
  // one ModifyField per field the update sets to a value not equivalent to
  // the current one (field order), then one ModifyConstraint per entry of the
  // update whose key changes (key order). Never fails.
  static std::vector<FamilyDelta> for_update(Id id, const Form& current, const Update& update);

  friend bool operator==(const FamilyDelta&, const FamilyDelta&) = default;
  friend std::strong_ordering operator<=>(const FamilyDelta&, const FamilyDelta&) = default;
  void debug_fmt(DebugOut& out) const { out.value(node); }
};

using AtomDeltaFamily = DeltaFamily<AtomId, NoIncidence, AtomForm, AtomUpdate, AtomFieldChange, false>;
using BondDeltaFamily = DeltaFamily<BondId, PairIncidence, BondForm, BondUpdate, BondFieldChange, false>;
using DativeBondDeltaFamily =
    DeltaFamily<DativeBondId, DativeIncidence, DativeBondForm, DativeBondUpdate, DativeBondFieldChange, false>;
using AromaticSystemDeltaFamily = DeltaFamily<AromaticSystemId, MemberIncidence, AromaticSystemForm,
                                              AromaticSystemUpdate, AromaticSystemFieldChange, false>;
using MulticenterBondDeltaFamily = DeltaFamily<MulticenterBondId, MemberIncidence, MulticenterBondForm,
                                               MulticenterBondUpdate, MulticenterBondFieldChange, false>;
using NoncovalentBondDeltaFamily = DeltaFamily<NoncovalentBondId, PairIncidence, NoncovalentBondForm,
                                               NoncovalentBondUpdate, NoncovalentBondFieldChange, false>;
using StereoAtomDeltaFamily =
    DeltaFamily<StereoAtomId, StereoIncidence<AtomId>, StereoAtomForm, StereoAtomUpdate, StereoAtomFieldChange, true>;
using StereoBondDeltaFamily =
    DeltaFamily<StereoBondId, StereoIncidence<BondId>, StereoBondForm, StereoBondUpdate, StereoBondFieldChange, true>;

using AtomDelta = FamilyDelta<AtomDeltaFamily>;
using BondDelta = FamilyDelta<BondDeltaFamily>;
using DativeBondDelta = FamilyDelta<DativeBondDeltaFamily>;
using AromaticSystemDelta = FamilyDelta<AromaticSystemDeltaFamily>;
using MulticenterBondDelta = FamilyDelta<MulticenterBondDeltaFamily>;
using NoncovalentBondDelta = FamilyDelta<NoncovalentBondDeltaFamily>;
using StereoAtomDelta = FamilyDelta<StereoAtomDeltaFamily>;
using StereoBondDelta = FamilyDelta<StereoBondDeltaFamily>;

extern template struct FamilyDelta<AtomDeltaFamily>;
extern template struct FamilyDelta<BondDeltaFamily>;
extern template struct FamilyDelta<DativeBondDeltaFamily>;
extern template struct FamilyDelta<AromaticSystemDeltaFamily>;
extern template struct FamilyDelta<MulticenterBondDeltaFamily>;
extern template struct FamilyDelta<NoncovalentBondDeltaFamily>;
extern template struct FamilyDelta<StereoAtomDeltaFamily>;
extern template struct FamilyDelta<StereoBondDeltaFamily>;

// A molecule constraint added or removed.
struct ConstraintDelta {
  struct Add {
    Constraint constraint;
    friend bool operator==(const Add&, const Add&) = default;
    friend std::strong_ordering operator<=>(const Add&, const Add&) = default;
    VESK_TUPLE_RECORD(Add, constraint)
  };
  struct Remove {
    Constraint constraint;
    friend bool operator==(const Remove&, const Remove&) = default;
    friend std::strong_ordering operator<=>(const Remove&, const Remove&) = default;
    VESK_TUPLE_RECORD(Remove, constraint)
  };
  using Node = std::variant<Add, Remove>;
  enum class Kind : std::uint8_t { Add, Remove };

  Node node;

  ConstraintDelta(Add a) : node(std::move(a)) {}     // NOLINT
  ConstraintDelta(Remove r) : node(std::move(r)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(node.index()); }
  const Constraint& constraint() const {
    return std::visit([](const auto& v) -> const Constraint& { return v.constraint; }, node);
  }
  ConstraintDelta inverse() const&;
  ConstraintDelta inverse() &&;

  friend bool operator==(const ConstraintDelta&, const ConstraintDelta&) = default;
  friend std::strong_ordering operator<=>(const ConstraintDelta&, const ConstraintDelta&) = default;
  void debug_fmt(DebugOut& out) const { out.value(node); }
};

// One resolved change, in family order.
struct Delta {
  using Node = std::variant<AtomDelta, BondDelta, DativeBondDelta, AromaticSystemDelta, MulticenterBondDelta,
                            NoncovalentBondDelta, StereoAtomDelta, StereoBondDelta, ConstraintDelta>;
  enum class Family : std::uint8_t {
    Atom,
    Bond,
    DativeBond,
    AromaticSystem,
    MulticenterBond,
    NoncovalentBond,
    StereoAtom,
    StereoBond,
    Constraint
  };

  Node node;

  Delta(AtomDelta d) : node(std::move(d)) {}             // NOLINT: a variant converts to its union
  Delta(BondDelta d) : node(std::move(d)) {}             // NOLINT
  Delta(DativeBondDelta d) : node(std::move(d)) {}       // NOLINT
  Delta(AromaticSystemDelta d) : node(std::move(d)) {}   // NOLINT
  Delta(MulticenterBondDelta d) : node(std::move(d)) {}  // NOLINT
  Delta(NoncovalentBondDelta d) : node(std::move(d)) {}  // NOLINT
  Delta(StereoAtomDelta d) : node(std::move(d)) {}       // NOLINT
  Delta(StereoBondDelta d) : node(std::move(d)) {}       // NOLINT
  Delta(ConstraintDelta d) : node(std::move(d)) {}       // NOLINT

  Family family() const { return static_cast<Family>(node.index()); }
  template <class D>
  const D* get_if() const {
    return std::get_if<D>(&node);
  }

  Delta inverse() const&;
  Delta inverse() &&;

  friend bool operator==(const Delta&, const Delta&) = default;
  // The delta order (see the top of this file).
  friend std::strong_ordering operator<=>(const Delta&, const Delta&);
  void debug_fmt(DebugOut& out) const;
};

// A list of deltas in insertion order; duplicates and any order allowed.
class Deltas {
 public:
  Deltas() = default;
  explicit Deltas(std::vector<Delta> entries) : entries_(std::move(entries)) {}

  void push(Delta d) { entries_.push_back(std::move(d)); }
  const std::vector<Delta>& entries() const { return entries_; }
  std::vector<Delta>& entries_mut() { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The normal form: per entity at most one add or remove (an add with the
  // final form, a remove with the form from before the list), each field
  // and constraint key changed at most once, no change that changes nothing,
  // molecule constraints normalised with adds and removes of one constraint
  // cancelling, sorted by the delta order. Contradiction when the list cannot
  // describe one consistent change.
  Normalized<Deltas> normalize() &&;

  // Equal lists, or equal normal forms, or both contradictory.
  static bool equiv(const Deltas& a, const Deltas& b);

  friend bool operator==(const Deltas&, const Deltas&) = default;
  void debug_fmt(DebugOut& out) const;

 private:
  std::vector<Delta> entries_;
};

}  // namespace vesk::ir
