#pragma once
// Field changes: one value field of one entity, with the value expected
// before (`old`) and the value after (`new`). One variant per value field of
// the family's form, in the form's field order. Shared by field edits and
// deltas. `inverse()` exchanges old and new.
//
//   AtomFieldChange{AtomFieldChange::Charge{NumForm(0), NumForm(1)}}
//   Debug  Charge { old: 0, new: 1 }   (the forms print their own Debug)

#include <cstdint>
#include <utility>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/entity/all.hpp"

namespace vesk::ir {

namespace detail {
// Exchanges old and new of whichever alternative a field change holds.
template <class Change>
Change inverse_field_change(const Change& c) {
  return std::visit(
      [](const auto& v) -> Change {
        auto out = v;
        std::swap(out.old, out.new_);
        return Change{std::move(out)};
      },
      c.change);
}
}  // namespace detail

// What every field-change type holds and does: the change, its kind, its
// inverse, structural equality and the Debug text of the alternative.
#define VESK_FIELD_CHANGE_OPS(Name)                                    \
  Variant change;                                                      \
  Kind kind() const { return static_cast<Kind>(change.index()); }      \
  Name inverse() const { return detail::inverse_field_change(*this); } \
  friend bool operator==(const Name&, const Name&) = default;          \
  void debug_fmt(DebugOut& out) const {                                \
    std::visit([&out](const auto& v) { out.value(v); }, change);       \
  }

#define VESK_FIELD_CASE(Name, Form)                             \
  struct Name {                                                 \
    Form old;                                                   \
    Form new_;                                                  \
    VESK_RECORD(Name, old, new_)                                \
    friend bool operator==(const Name&, const Name&) = default; \
  }

struct AtomFieldChange {
  VESK_FIELD_CASE(Element, ElementForm);
  VESK_FIELD_CASE(IsotopeMass, IsotopeMassForm);
  VESK_FIELD_CASE(Charge, NumForm);
  VESK_FIELD_CASE(ImplicitHydrogens, NumForm);
  VESK_FIELD_CASE(LonePairs, NumForm);
  VESK_FIELD_CASE(UnpairedElectrons, UnpairedElectronsForm);
  using Variant = std::variant<Element, IsotopeMass, Charge, ImplicitHydrogens, LonePairs, UnpairedElectrons>;
  enum class Kind : std::uint8_t { Element, IsotopeMass, Charge, ImplicitHydrogens, LonePairs, UnpairedElectrons };
  static_assert(std::variant_size_v<Variant> == 6, "Kind names every alternative of Variant");
  VESK_FIELD_CHANGE_OPS(AtomFieldChange)
};

struct BondFieldChange {
  VESK_FIELD_CASE(Order, NumForm);
  VESK_FIELD_CASE(Charge, NumForm);
  VESK_FIELD_CASE(UnpairedElectrons, UnpairedElectronsForm);
  using Variant = std::variant<Order, Charge, UnpairedElectrons>;
  enum class Kind : std::uint8_t { Order, Charge, UnpairedElectrons };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");
  VESK_FIELD_CHANGE_OPS(BondFieldChange)
};

struct DativeBondFieldChange {
  VESK_FIELD_CASE(Order, NumForm);
  using Variant = std::variant<Order>;
  enum class Kind : std::uint8_t { Order };
  static_assert(std::variant_size_v<Variant> == 1, "Kind names every alternative of Variant");
  VESK_FIELD_CHANGE_OPS(DativeBondFieldChange)
};

// Aromatic systems and multicenter bonds share one shape.
template <class Tag>
struct ElectronSystemFieldChange {
  VESK_FIELD_CASE(Electrons, ElectronCountsForm);
  VESK_FIELD_CASE(Charge, NumForm);
  VESK_FIELD_CASE(UnpairedElectrons, UnpairedElectronsForm);
  using Variant = std::variant<Electrons, Charge, UnpairedElectrons>;
  enum class Kind : std::uint8_t { Electrons, Charge, UnpairedElectrons };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");
  VESK_FIELD_CHANGE_OPS(ElectronSystemFieldChange)
};
using AromaticSystemFieldChange = ElectronSystemFieldChange<AromaticSystemTag>;
using MulticenterBondFieldChange = ElectronSystemFieldChange<MulticenterBondTag>;

struct NoncovalentBondFieldChange {
  // The kind field; named Kind in Debug text (the enumeration holds the
  // plain name).
  struct Kind_ {
    NoncovalentBondKindForm old;
    NoncovalentBondKindForm new_;
    VESK_NAMED_RECORD("Kind", old, new_)
    friend bool operator==(const Kind_&, const Kind_&) = default;
  };
  using Variant = std::variant<Kind_>;
  enum class Kind : std::uint8_t { Kind };
  static_assert(std::variant_size_v<Variant> == 1, "Kind names every alternative of Variant");
  VESK_FIELD_CHANGE_OPS(NoncovalentBondFieldChange)
};

// Stereo atoms and stereo bonds share one shape.
template <class Tag>
struct StereoFieldChange {
  VESK_FIELD_CASE(Configuration, StereoConfigurationForm);
  using Variant = std::variant<Configuration>;
  enum class Kind : std::uint8_t { Configuration };
  static_assert(std::variant_size_v<Variant> == 1, "Kind names every alternative of Variant");
  VESK_FIELD_CHANGE_OPS(StereoFieldChange)
};
using StereoAtomFieldChange = StereoFieldChange<StereoAtomTag>;
using StereoBondFieldChange = StereoFieldChange<StereoBondTag>;

#undef VESK_FIELD_CASE
#undef VESK_FIELD_CHANGE_OPS

}  // namespace vesk::ir
