#pragma once
// StereoAtomForm and StereoBondForm: the values of a stereo centre at one
// atom or one bond, read in the entity's ordered ligand frame (which the
// molecule keeps). Twins: the atom form holds StereoAtomConstraintsForm, the
// bond form StereoBondConstraintsForm; everything else is shared.
//
//   configuration  StereoConfigurationForm: Undetermined, or Kinded(kind, coset)
//   constraints    the stereo constraints, sorted by key
//
// StereoAtomUpdate / StereoBondUpdate: a configuration update (Unchanged,
// Undetermined, Kinded with an optional coset) and a keyed overlay of
// constraints, an undetermined entry removing its key.
//
// transform_frame_by(f, P) re-expresses the form after the ligand frame is
// reordered by P: the ligand at old position j is at new position P⁻¹(j).
// Permutation keys are conjugated (i ↦ P⁻¹(σ(P(i)))), topicity pairs mapped
// through P⁻¹, and the configuration acted on by P. No result when P does not
// fit a Kinded configuration (degree, or outside the kind's parent group),
// when a permutation key has another degree, or when a topicity position is
// not below P's degree.

#include <compare>
#include <optional>
#include <span>
#include <string_view>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/ir/constraints/stereo.hpp"
#include "vesk/ir/forms/traits.hpp"
#include "vesk/ir/stereo/configuration.hpp"

namespace vesk::ir {

template <class Tag>
struct StereoEntityNames;
template <>
struct StereoEntityNames<StereoAtomTag> {
  static constexpr std::string_view form = "StereoAtomForm";
  static constexpr std::string_view update = "StereoAtomUpdate";
};
template <>
struct StereoEntityNames<StereoBondTag> {
  static constexpr std::string_view form = "StereoBondForm";
  static constexpr std::string_view update = "StereoBondUpdate";
};

template <class Tag>
struct StereoEntityUpdate {
  StereoConfigurationUpdate configuration;
  StereoConstraintsForm<Tag> constraints;

  friend bool operator==(const StereoEntityUpdate&, const StereoEntityUpdate&) = default;
  VESK_NAMED_RECORD(StereoEntityNames<Tag>::update, configuration, constraints)
};

template <class Tag>
struct StereoEntityForm {
  using Constraints = StereoConstraintsForm<Tag>;
  using Update = StereoEntityUpdate<Tag>;

  StereoConfigurationForm configuration;
  Constraints constraints;

  // A new form: this one with the update applied; the receiver is unchanged.
  StereoEntityForm update(const Update& u) const;
  // The same value in the ligand frame reordered by p; none when p does not
  // fit the form.
  std::optional<StereoEntityForm> transform_frame_by(const chem::Permutation& p) const;

  // Held in a relation set with an ordered frame: nothing to reorder.
  void on_permutation(std::span<const ParticipantPosition>) {}

  friend bool operator==(const StereoEntityForm&, const StereoEntityForm&) = default;
  // The configuration (Undetermined first, then kind and coset), then the
  // constraint entries in stored order, a prefix first.
  friend std::strong_ordering operator<=>(const StereoEntityForm&, const StereoEntityForm&) = default;
  VESK_NAMED_RECORD(StereoEntityNames<Tag>::form, configuration, constraints)
};

extern template struct StereoEntityForm<StereoAtomTag>;
extern template struct StereoEntityForm<StereoBondTag>;

using StereoAtomForm = StereoEntityForm<StereoAtomTag>;
using StereoBondForm = StereoEntityForm<StereoBondTag>;
using StereoAtomUpdate = StereoEntityUpdate<StereoAtomTag>;
using StereoBondUpdate = StereoEntityUpdate<StereoBondTag>;

template <class Tag>
bool is_compatible(const StereoEntityForm<Tag>& a, const StereoEntityForm<Tag>& b);
// The configuration is Undetermined (a Kinded one with an open coset is not)
// and every entry is undetermined.
template <class Tag>
bool is_undetermined(const StereoEntityForm<Tag>& a);
// Kinded with a literal coset, every entry ground; read as written.
template <class Tag>
bool is_ground(const StereoEntityForm<Tag>& a);
template <class Tag>
std::optional<StereoEntityForm<Tag>> join(const StereoEntityForm<Tag>& a, const StereoEntityForm<Tag>& b);
template <class Tag>
std::optional<StereoEntityForm<Tag>> meet(const StereoEntityForm<Tag>& a, const StereoEntityForm<Tag>& b);
template <class Tag>
bool matches(const StereoEntityForm<Tag>& pattern, const StereoEntityForm<Tag>& target);
// The configuration's coset canonicalised, the constraints normalised.
template <class Tag>
Normalized<StereoEntityForm<Tag>> normalize(StereoEntityForm<Tag>&& a);
// Always a new value.
template <class Tag>
Normalized<MaybeOwned<StereoEntityForm<Tag>>> normalized(const StereoEntityForm<Tag>& a);
template <class Tag>
bool equiv(const StereoEntityForm<Tag>& a, const StereoEntityForm<Tag>& b);
// The update u with from.update(u) equivalent to `to`.
template <class Tag>
StereoEntityUpdate<Tag> difference_to(const StereoEntityForm<Tag>& from, const StereoEntityForm<Tag>& to);

}  // namespace vesk::ir
