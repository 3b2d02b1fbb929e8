#pragma once
// The reference check of entry records, shared by molecule entries
// (Molecule::try_from_entries) and reaction span entries
// (ReactionSpan::try_from_entries): the first id inside the records that
// names no entry of its family. Participants are read family by family in
// family order (bond ends; dative donors and acceptor, in the order the
// caller names; members; noncovalent ends; the stereo site, then each
// ligand's atom), then the references of each constraint.

#include <array>
#include <cstddef>
#include <optional>

#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace vesk::ir {

// The first unavailable reference of `e`; `constraint_of(c)` is the
// Constraint of one constraint entry.
template <class Entries, class ConstraintOf>
std::optional<Entity> first_unavailable_reference(const Entries& e, DativeOrder order, ConstraintOf&& constraint_of) {
  const auto counts = family_counts(e);
  auto exists = [&counts](Entity x) { return x.number() < counts[static_cast<std::size_t>(x.kind())]; };
  std::optional<Entity> found;
  const auto missing = [&](Entity x) {
    if (exists(x)) return false;
    found = x;
    return true;
  };
  for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    if constexpr (Fam::kind != EntityKind::Atom) {
      for (const auto& entry : Fam::list(e))
        if (found || any_participant(entry, order, missing)) return;
    }
  });
  if (found) return found;
  for (const auto& c : e.constraints)
    if (auto m = validate_constraint_references(constraint_of(c), exists)) return m;
  return std::nullopt;
}

}  // namespace vesk::ir
