#pragma once
// Dative-bond constraints and their keyed set, the `constraints` field of a
// dative-bond form.
//
//   #  kind            payload             key
//   0  Aromatic        BooleanForm         Aromatic
//   1  RingMembership  RingMembershipForm  RingMembership(scope)
//
// Key order: Aromatic, RingMembership(All), RingMembership(Size(n)) by n.
// `aromatic()` never answers none: a set without an Aromatic entry reads
// Undetermined.

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/ir/constraints/keyed.hpp"
#include "vesk/ir/constraints/ring.hpp"
#include "vesk/ir/forms/boolean.hpp"

namespace vesk::ir {

struct DativeBondConstraintFamily;
using DativeBondConstraintKey = RingScopedKey<DativeBondConstraintFamily>;

struct DativeBondConstraintFamily {
  enum class Kind : std::uint8_t { Aromatic, RingMembership };
  static constexpr std::array<std::string_view, 2> kind_names = {"Aromatic", "RingMembership"};
  static constexpr Kind ring_kind = Kind::RingMembership;

  using Aromatic = ConstraintAlt<DativeBondConstraintFamily, Kind::Aromatic, BooleanForm>;
  using RingMembership = ConstraintAlt<DativeBondConstraintFamily, Kind::RingMembership, RingMembershipForm>;
  using Node = std::variant<Aromatic, RingMembership>;
  static_assert(std::variant_size_v<Node> == kind_names.size(), "one alternative per kind");

  using Key = DativeBondConstraintKey;
  static Key key_of(const ConstraintForm<DativeBondConstraintFamily>& e);
};

using DativeBondConstraintForm = ConstraintForm<DativeBondConstraintFamily>;

struct DativeBondConstraintSetTraits
    : ConstraintSetTraits<DativeBondConstraintForm, DativeBondConstraintKey, std::vector<DativeBondConstraintForm>> {};

class DativeBondConstraintsForm : public KeyedConstraints<DativeBondConstraintsForm, DativeBondConstraintSetTraits> {
 public:
  static constexpr std::string_view type_name = "DativeBondConstraintsForm";
  using KeyedConstraints::KeyedConstraints;

  // The Aromatic entry's flag; Undetermined when there is none.
  BooleanForm aromatic() const;
  const NumForm* ring_count() const { return ring_count_in(*this, RingScope::all()); }
  const NumForm* ring_size_count(std::uint8_t size) const { return ring_count_in(*this, RingScope::size(size)); }
};

extern template class ConstraintForm<DativeBondConstraintFamily>;
extern template class KeyedConstraints<DativeBondConstraintsForm, DativeBondConstraintSetTraits>;

}  // namespace vesk::ir
