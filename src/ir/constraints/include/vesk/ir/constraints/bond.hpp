#pragma once
// Bond constraints and their keyed set, the `constraints` field of a bond form.
//
//   #  kind            payload              key
//   0  Aromatic        BooleanForm          Aromatic
//   1  CisTransStereo  CisTransStereoForm   CisTransStereo
//   2  RingMembership  RingMembershipForm   RingMembership(scope)
//
// Keys order by kind, then ring scope (All before every Size). `aromatic()`
// never answers none: a set without an Aromatic entry reads Undetermined.

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "vesk/ir/constraints/keyed.hpp"
#include "vesk/ir/constraints/ring.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/stereo/flags.hpp"

namespace vesk::ir {

struct BondConstraintFamily;
using BondConstraintKey = RingScopedKey<BondConstraintFamily>;

struct BondConstraintFamily {
  enum class Kind : std::uint8_t { Aromatic, CisTransStereo, RingMembership };
  static constexpr std::array<std::string_view, 3> kind_names = {"Aromatic", "CisTransStereo", "RingMembership"};
  static constexpr Kind ring_kind = Kind::RingMembership;

  using Aromatic = ConstraintAlt<BondConstraintFamily, Kind::Aromatic, BooleanForm>;
  using CisTransStereo = ConstraintAlt<BondConstraintFamily, Kind::CisTransStereo, CisTransStereoForm>;
  using RingMembership = ConstraintAlt<BondConstraintFamily, Kind::RingMembership, RingMembershipForm>;
  using Node = std::variant<Aromatic, CisTransStereo, RingMembership>;
  static_assert(std::variant_size_v<Node> == kind_names.size(), "one alternative per kind");

  using Key = BondConstraintKey;
  static Key key_of(const ConstraintForm<BondConstraintFamily>& e);
};

using BondConstraintForm = ConstraintForm<BondConstraintFamily>;

// One entry inline: an aromatic or a cis/trans bond, the common cases, needs no
// allocation of its own.
struct BondConstraintSetTraits : ConstraintSetTraits<BondConstraintForm, BondConstraintKey,
                                                     boost::container::small_vector<BondConstraintForm, 1>> {};

class BondConstraintsForm : public KeyedConstraints<BondConstraintsForm, BondConstraintSetTraits> {
 public:
  static constexpr std::string_view type_name = "BondConstraintsForm";
  using KeyedConstraints::KeyedConstraints;

  // The Aromatic entry's flag; Undetermined when there is none.
  BooleanForm aromatic() const;
  const CisTransStereoForm* cis_trans_stereo() const;
  const NumForm* ring_count() const { return ring_count_in(*this, RingScope::all()); }
  const NumForm* ring_size_count(std::uint8_t size) const { return ring_count_in(*this, RingScope::size(size)); }
};

extern template class ConstraintForm<BondConstraintFamily>;
extern template class KeyedConstraints<BondConstraintsForm, BondConstraintSetTraits>;

}  // namespace vesk::ir
