// The normal form of a delta list.

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "vesk/base/overload.hpp"
#include "vesk/ir/delta/fold.hpp"

namespace vesk::ir {

namespace {

// The deltas of one family grouped by entity id, groups in order of first
// appearance, each group in list order.
template <class D>
struct Groups {
  // Maps an id to its position in groups. Positions stay valid because groups are only appended,
  // and walking the vector rather than this map keeps hash order out of the result.
  std::unordered_map<typename D::Id, std::uint32_t> index;
  std::vector<std::pair<typename D::Id, std::vector<D>>> groups;

  void add(D d) {
    const auto id = d.id();
    // The size is taken before the append, so it is the position the new group is about to get:
    // with two groups present, a third id is recorded at 2. For a known id the stored position is
    // left as it was.
    const auto [it, fresh] = index.try_emplace(id, static_cast<std::uint32_t>(groups.size()));
    if (fresh) groups.emplace_back(id, std::vector<D>{});
    groups[it->second].second.push_back(std::move(d));
  }
};

template <class D>
std::optional<std::vector<D>> fold_any(typename D::Id id, std::vector<D> group) {
  // The explicit instantiations of fold_group cover the six non-stereo families only, so the two
  // stereo families have to be routed to their own folds.
  if constexpr (std::is_same_v<D, StereoAtomDelta>)
    return fold_stereo_atom_group(id, std::move(group));
  else if constexpr (std::is_same_v<D, StereoBondDelta>)
    return fold_stereo_bond_group(id, std::move(group));
  else
    return fold_group<D>(id, std::move(group));
}

}  // namespace

// Consumes the list: the deltas are moved out and entries_ is emptied before any folding, so a
// Contradiction leaves the source without its entries.
Normalized<Deltas> Deltas::normalize() && {
  std::tuple<Groups<AtomDelta>, Groups<BondDelta>, Groups<DativeBondDelta>, Groups<AromaticSystemDelta>,
             Groups<MulticenterBondDelta>, Groups<NoncovalentBondDelta>, Groups<StereoAtomDelta>,
             Groups<StereoBondDelta>>
      groups;
  std::vector<ConstraintDelta> constraint_deltas;
  for (auto& delta : entries_) {
    // The exact ConstraintDelta overload wins over the generic one. Every other family picks its
    // group table by type.
    std::visit(Overload{[&](ConstraintDelta& c) { constraint_deltas.push_back(std::move(c)); },
                        [&](auto& d) { std::get<Groups<std::remove_cvref_t<decltype(d)>>>(groups).add(std::move(d)); }},
               delta.node);
  }
  const std::size_t input_size = entries_.size();
  entries_.clear();
  entries_.shrink_to_fit();

  std::vector<Delta> out;
  out.reserve(input_size);

  // Atoms first, so that the removed atoms are known before any add of
  // another family is checked.
  std::unordered_set<AtomId> removed_atoms;
  for (auto& [id, group] : std::get<Groups<AtomDelta>>(groups).groups) {
    auto folded = fold_group<AtomDelta>(id, std::move(group));
    if (!folded) return std::unexpected(Contradiction{});
    for (auto& d : *folded) {
      // Only a removal that survives the fold counts. An atom added and removed within the list
      // folds to nothing and is not entered here.
      if (d.kind() == AtomDelta::Kind::Remove) removed_atoms.insert(id);
      out.emplace_back(std::move(d));
    }
  }

  // The lambda returns nothing, so failure travels in this flag. Once it is set, the remaining
  // families stop at their first group and the check after the calls reports it.
  bool contradiction = false;
  auto fold_family = [&](auto& family) {
    using D = typename std::remove_cvref_t<decltype(family.groups)>::value_type::second_type::value_type;
    for (auto& [id, group] : family.groups) {
      if (contradiction) return;
      auto folded = fold_any<D>(id, std::move(group));
      if (!folded) {
        contradiction = true;
        return;
      }
      for (auto& d : *folded) {
        // A net Add cannot name an atom that the same list removes. Removing atom 3 while adding a
        // bond between 3 and 5 is a contradiction, wherever the two stood in the input.
        if (const auto* add = d.template get_if<typename D::Add>(); add && !removed_atoms.empty()) {
          bool hit = false;
          for_each_atom(add->incidence, [&](AtomId a) { hit = hit || removed_atoms.contains(a); });
          if (hit) {
            contradiction = true;
            return;
          }
        }
        out.emplace_back(std::move(d));
      }
    }
  };
  fold_family(std::get<Groups<BondDelta>>(groups));
  fold_family(std::get<Groups<DativeBondDelta>>(groups));
  fold_family(std::get<Groups<AromaticSystemDelta>>(groups));
  fold_family(std::get<Groups<MulticenterBondDelta>>(groups));
  fold_family(std::get<Groups<NoncovalentBondDelta>>(groups));
  fold_family(std::get<Groups<StereoAtomDelta>>(groups));
  fold_family(std::get<Groups<StereoBondDelta>>(groups));
  if (contradiction) return std::unexpected(Contradiction{});

  // Molecule constraints: normalised; adds and removes of one constraint
  // cancel, repeats collapse.
  struct Seen {
    bool added = false;
    bool removed = false;
  };
  // Keyed by normal form, so differently written constraints that normalise alike share one entry,
  // and the output follows the constraint order.
  std::map<Constraint, Seen> constraints;
  for (auto& c : constraint_deltas) {
    const bool add = c.kind() == ConstraintDelta::Kind::Add;
    auto normal = std::visit([](auto& v) { return std::move(v.constraint).normalize(); }, c.node);
    if (!normal) return std::unexpected(Contradiction{});
    auto& seen = constraints[std::move(*normal)];
    (add ? seen.added : seen.removed) = true;
  }
  for (auto& [constraint, seen] : constraints) {
    // An entry exists only after one flag was set, so equal flags mean both were. Add, Add, Remove
    // of one constraint therefore cancels to nothing, while Add, Add leaves one Add; neither
    // counts nor order matter.
    if (seen.added == seen.removed) continue;
    if (seen.added)
      out.emplace_back(ConstraintDelta(ConstraintDelta::Add{constraint}));
    else
      out.emplace_back(ConstraintDelta(ConstraintDelta::Remove{constraint}));
  }

  // Stability keeps deltas that compare equal in the order they were emitted above.
  std::ranges::stable_sort(out);
  return Deltas(std::move(out));
}

}  // namespace vesk::ir
