// Field application and fusion, change application, diffs and the folds of
// one entity's deltas.

#include "vesk/ir/delta/fold.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "vesk/base/overload.hpp"

namespace vesk::ir {

// ---------------------------------------------------------------------------
// Fields

Normalized<bool> stereo_config_equiv(const StereoConfigurationForm& a, const StereoConfigurationForm& b) {
  // as_kinded gives null for a configuration without a kind. There are three outcomes: equivalent,
  // different, or an error when a kinded side is contradictory.
  const auto* ka = a.as_kinded();
  const auto* kb = b.as_kinded();
  if (!ka && !kb) return true;
  std::optional<StereoConfigurationForm> na;
  std::optional<StereoConfigurationForm> nb;
  // A kinded side is normalised even if the other side has no kind. A contradiction is thus
  // reported as an error and not hidden behind the plain false further down.
  if (ka) {
    auto n = normalize(StereoConfigurationForm(a));
    if (!n) return std::unexpected(Contradiction{});
    na = std::move(*n);
  }
  if (kb) {
    auto n = normalize(StereoConfigurationForm(b));
    if (!n) return std::unexpected(Contradiction{});
    nb = std::move(*n);
  }
  // Exactly one side has a kind here, as the case of neither returned at the top. This test also
  // guards the dereferences of na and nb below.
  if (!ka || !kb) return false;
  return *na == *nb;
}

namespace {

// Whether a present field value matches a change's value.
template <class F>
bool field_match(const F& a, const F& b) {
  return equiv(a, b);
}
// Count and multiplicity each by equivalence.
bool field_match(const UnpairedElectronsForm& a, const UnpairedElectronsForm& b) {
  return equiv(a.count, b.count) && equiv(a.multiplicity, b.multiplicity);
}
// Electron counts and the noncovalent kind are compared exactly, not by equivalence. These plain
// overloads win over the template for the same argument types.
bool field_match(const ElectronCountsForm& a, const ElectronCountsForm& b) { return a == b; }
bool field_match(const NoncovalentBondKindForm& a, const NoncovalentBondKindForm& b) { return a == b; }
bool field_match(const StereoConfigurationForm& a, const StereoConfigurationForm& b) {
  // A contradictory configuration counts as no match, so a caller that must tell the two apart has
  // to use stereo_config_equiv directly.
  const auto r = stereo_config_equiv(a, b);
  return r && *r;
}

// Compare and set for one field: the new value is written only if the field still matches the old
// one, and a mismatch leaves the field untouched. On success the new value is moved out of the
// change, which is spent afterwards.
template <class Field, class Case>
bool set_if_match(Field& field, Case& c) {
  if (!field_match(field, c.old)) return false;
  field = std::move(c.new_);
  return true;
}

// Shared by aromatic systems and multicenter bonds, whose forms both have these three fields.
template <class Form, class Change>
bool apply_electron_system(Form& f, Change& change) {
  using C = Change;
  return std::visit(Overload{[&f](typename C::Electrons& c) { return set_if_match(f.electrons, c); },
                             [&f](typename C::Charge& c) { return set_if_match(f.charge, c); },
                             [&f](typename C::UnpairedElectrons& c) { return set_if_match(f.unpaired_electrons, c); }},
                    change.change);
}

// Joins two changes in a row to the same field into one. Charge 0 to 1 followed by 1 to 2 gives 0
// to 2; followed by 5 to 2 it gives nothing, because the second does not start where the first
// ended.
template <class Change>
std::optional<Change> fuse(Change first, Change second) {
  // Has to come before the std::get below, which throws when the second change holds another
  // alternative.
  if (first.change.index() != second.change.index()) return std::nullopt;
  return std::visit(
      [&second](auto& a) -> std::optional<Change> {
        auto& b = std::get<std::remove_cvref_t<decltype(a)>>(second.change);
        if (!field_match(a.new_, b.old)) return std::nullopt;
        a.new_ = std::move(b.new_);
        return Change{std::move(a)};
      },
      first.change);
}

// Whether a change leaves its field as it was.
template <class Change>
bool changes_nothing(const Change& c) {
  // Fusing can lead back to the start: 0 to 1 and then 1 to 0 leaves the change 0 to 0, which the
  // fold drops.
  return std::visit([](const auto& v) { return field_match(v.old, v.new_); }, c.change);
}

}  // namespace

// True means the change was applied. The change is taken by value because its new value is moved
// into the form.
bool apply_field(AtomForm& f, AtomFieldChange change) {
  using C = AtomFieldChange;
  return std::visit(Overload{[&f](C::Element& c) { return set_if_match(f.element, c); },
                             [&f](C::IsotopeMass& c) { return set_if_match(f.isotope_mass, c); },
                             [&f](C::Charge& c) { return set_if_match(f.charge, c); },
                             [&f](C::ImplicitHydrogens& c) { return set_if_match(f.implicit_hydrogens, c); },
                             [&f](C::LonePairs& c) { return set_if_match(f.lone_pairs, c); },
                             [&f](C::UnpairedElectrons& c) { return set_if_match(f.unpaired_electrons, c); }},
                    change.change);
}

bool apply_field(BondForm& f, BondFieldChange change) {
  using C = BondFieldChange;
  return std::visit(Overload{[&f](C::Order& c) { return set_if_match(f.order, c); },
                             [&f](C::Charge& c) { return set_if_match(f.charge, c); },
                             [&f](C::UnpairedElectrons& c) { return set_if_match(f.unpaired_electrons, c); }},
                    change.change);
}

// A single field can change here, so the change is read with std::get and not visited; the same
// holds for noncovalent bonds and for both stereo forms.
bool apply_field(DativeBondForm& f, DativeBondFieldChange change) {
  return set_if_match(f.order, std::get<DativeBondFieldChange::Order>(change.change));
}
bool apply_field(AromaticSystemForm& f, AromaticSystemFieldChange change) { return apply_electron_system(f, change); }
bool apply_field(MulticenterBondForm& f, MulticenterBondFieldChange change) { return apply_electron_system(f, change); }
bool apply_field(NoncovalentBondForm& f, NoncovalentBondFieldChange change) {
  return set_if_match(f.kind, std::get<NoncovalentBondFieldChange::Kind_>(change.change));
}
bool apply_field(StereoAtomForm& f, StereoAtomFieldChange change) {
  return set_if_match(f.configuration, std::get<StereoAtomFieldChange::Configuration>(change.change));
}
bool apply_field(StereoBondForm& f, StereoBondFieldChange change) {
  return set_if_match(f.configuration, std::get<StereoBondFieldChange::Configuration>(change.change));
}

// These overloads serve fold_group. Stereo configurations are chained in fold_stereo_config
// instead, since their comparison can also fail with a contradiction.
std::optional<AtomFieldChange> fuse_field(AtomFieldChange a, AtomFieldChange b) {
  return fuse(std::move(a), std::move(b));
}
std::optional<BondFieldChange> fuse_field(BondFieldChange a, BondFieldChange b) {
  return fuse(std::move(a), std::move(b));
}
std::optional<DativeBondFieldChange> fuse_field(DativeBondFieldChange a, DativeBondFieldChange b) {
  return fuse(std::move(a), std::move(b));
}
std::optional<AromaticSystemFieldChange> fuse_field(AromaticSystemFieldChange a, AromaticSystemFieldChange b) {
  return fuse(std::move(a), std::move(b));
}
std::optional<MulticenterBondFieldChange> fuse_field(MulticenterBondFieldChange a, MulticenterBondFieldChange b) {
  return fuse(std::move(a), std::move(b));
}
std::optional<NoncovalentBondFieldChange> fuse_field(NoncovalentBondFieldChange a, NoncovalentBondFieldChange b) {
  return fuse(std::move(a), std::move(b));
}

// The result is inverted compared with apply_field: true means the delta did not fit the form. Add
// and Remove report no conflict and leave the form alone, so creating and removing the entity is
// up to the caller.
template <class D>
bool apply_change(typename D::Form& form, const D& delta) {
  return std::visit(
      Overload{[](const typename D::Add&) { return false; }, [](const typename D::Remove&) { return false; },
               [&form](const typename D::ModifyField& m) { return !apply_field(form, m.change); },
               [&form](const typename D::ModifyConstraint& m) {
                 return !form.constraints.compare_and_set(m.old, m.new_).has_value();
               }},
      delta.node);
}
template bool apply_change(AtomForm&, const AtomDelta&);
template bool apply_change(BondForm&, const BondDelta&);
template bool apply_change(DativeBondForm&, const DativeBondDelta&);
template bool apply_change(AromaticSystemForm&, const AromaticSystemDelta&);
template bool apply_change(MulticenterBondForm&, const MulticenterBondDelta&);
template bool apply_change(NoncovalentBondForm&, const NoncovalentBondDelta&);
template bool apply_change(StereoAtomForm&, const StereoAtomDelta&);
template bool apply_change(StereoBondForm&, const StereoBondDelta&);

// The difference is expressed as an update first and then split into deltas by for_update, so a
// diff and an update yield deltas of the same shape.
std::vector<DativeBondDelta> diff(DativeBondId id, const DativeBondForm& from, const DativeBondForm& to) {
  return DativeBondDelta::for_update(id, from, difference_to(from, to));
}
std::vector<StereoAtomDelta> diff(StereoAtomId id, const StereoAtomForm& from, const StereoAtomForm& to) {
  return StereoAtomDelta::for_update(id, from, difference_to(from, to));
}
std::vector<StereoBondDelta> diff(StereoBondId id, const StereoBondForm& from, const StereoBondForm& to) {
  return StereoBondDelta::for_update(id, from, difference_to(from, to));
}

// ---------------------------------------------------------------------------
// Folds

namespace {

template <class D>
bool has_add(const std::vector<D>& group) {
  return std::ranges::any_of(group, [](const D& d) { return d.kind() == D::Kind::Add; });
}

// A group that creates its entity: replayed from absent; one Add with the
// final form, or nothing when the entity is removed again.
template <class D>
std::optional<std::vector<D>> fold_created(typename D::Id id, std::vector<D> group) {
  // The live entity is the Add in the group itself, changed in place.
  typename D::Add* live = nullptr;
  // A removal must be the last delta of the group. Creating the entity anew after it is refused,
  // and so is any other change.
  bool ended = false;
  for (auto& d : group) {
    if (ended) return std::nullopt;
    if (auto* a = std::get_if<typename D::Add>(&d.node)) {
      if (live) return std::nullopt;
      // This points into the vector, so the group must not grow or shrink while live is in use.
      live = a;
    } else if (d.kind() == D::Kind::Remove) {
      if (!live) return std::nullopt;
      live = nullptr;
      ended = true;
    } else {
      // The null test comes first and protects the dereference. A change before the Add, or one
      // that does not fit the current form, makes the whole group fail.
      if (!live || apply_change(live->attributes, d)) return std::nullopt;
    }
  }
  // The group contains an Add, so no live entity at this point means that it was added and removed
  // again. The empty list is a success and differs from nullopt, which signals a conflict.
  if (!live) {
    group.clear();
    return group;
  }
  live->id = id;
  // The Add is moved out before the group is cleared, because clearing destroys the element that
  // live points to.
  D result(std::move(*live));
  group.clear();
  group.push_back(std::move(result));
  return group;
}

// The (first old, latest new) pair of each constraint key of a group.
template <class D>
class ConstraintTable {
 public:
  using Entry = typename D::ConstraintEntry;
  using Key = decltype(key(std::declval<const Entry&>()));
  using Pair = std::pair<std::optional<Entry>, std::optional<Entry>>;

  // False when the change does not continue the previous change of its key.
  bool add(std::optional<Entry> old, std::optional<Entry> new_) {
    // A change from none to none has no entry to take a key from, and it has no effect either.
    if (!old && !new_) return true;
    // Either side can supply the key, so both must belong to the same one. It is computed before
    // the entries are moved into the table.
    auto k = key(old ? *old : *new_);
    const auto it = pairs_.find(k);
    if (it == pairs_.end()) {
      pairs_.emplace(std::move(k), Pair{std::move(old), std::move(new_)});
      return true;
    }
    // The new change has to start where the last one for this key ended. None to A and then A to B
    // leaves the pair (none, B); the first old entry is not touched again.
    if (!constraint_entries_match(it->second.second, old)) return false;
    it->second.second = std::move(new_);
    return true;
  }
  std::map<Key, Pair>& pairs() { return pairs_; }

  // Sets every key of the constraints back from its latest to its first
  // entry; false on a mismatch.
  template <class Set>
  bool undo_on(Set& constraints) {
    // The first entries are moved out, so the table is spent after this. A mismatch stops with
    // earlier keys already set back, which means the caller has to drop the constraints on false.
    for (auto& [k, p] : pairs_)
      if (!constraints.compare_and_set(p.second, std::move(p.first))) return false;
    return true;
  }

 private:
  // A map keeps its keys sorted, so the folded constraint deltas come out in key order, whatever
  // their order in the group.
  std::map<Key, Pair> pairs_;
};

}  // namespace

// Reduces one entity's deltas to the shortest list with the same effect, or gives nullopt if they
// do not follow from one another. Without an Add the entity existed before, so changes are
// collected per field and per constraint key, then either written out or folded into a final
// Remove.
template <class D>
std::optional<std::vector<D>> fold_group(typename D::Id id, std::vector<D> group) {
  // An Add at any position takes this path. Remove followed by Add therefore fails there, because
  // the replay starts without an entity.
  if (has_add(group)) return fold_created(id, std::move(group));
  using FieldChange = typename D::FieldChange;
  // There is one slot for each field, found by the change's variant index. Two changes that meet
  // in a slot thus concern the same field, as fusing requires.
  std::array<std::optional<FieldChange>, std::variant_size_v<typename FieldChange::Variant>> fields;
  ConstraintTable<D> constraints;
  std::optional<typename D::Remove> removed;
  for (auto& d : group) {
    if (removed) return std::nullopt;
    const bool ok = std::visit(
        Overload{[](typename D::Add&) { return false; },
                 [&](typename D::Remove& r) {
                   removed = std::move(r);
                   return true;
                 },
                 [&](typename D::ModifyField& m) {
                   auto& slot = fields[m.change.change.index()];
                   if (!slot) {
                     slot = std::move(m.change);
                     return true;
                   }
                   auto fused = fuse_field(std::move(*slot), std::move(m.change));
                   if (!fused) return false;
                   slot = std::move(*fused);
                   return true;
                 },
                 [&](typename D::ModifyConstraint& m) { return constraints.add(std::move(m.old), std::move(m.new_)); }},
        d.node);
    if (!ok) return std::nullopt;
  }
  // The old elements have been moved from by now; the vector is emptied and used again for the
  // result.
  group.clear();
  // The Remove holds the entity as it was just before removal, while the folded one must hold it
  // as it was before the group. The collected changes are therefore undone on it: charge 0 to 1,
  // then a Remove with charge 1, gives one Remove with charge 0. If the Remove does not show the
  // latest values, the group fails.
  if (removed) {
    auto& form = removed->attributes;
    for (auto& f : fields)
      if (f && !apply_field(form, f->inverse())) return std::nullopt;
    if (!constraints.undo_on(form.constraints)) return std::nullopt;
    group.push_back(std::move(*removed));
    return group;
  }
  // Fields come out in variant order, and those that ended where they began are left out.
  for (auto& f : fields)
    if (f && !changes_nothing(*f)) group.push_back(typename D::ModifyField{id, std::move(*f)});
  for (auto& [k, p] : constraints.pairs())
    if (!constraint_entries_match(p.first, p.second))
      group.push_back(typename D::ModifyConstraint{id, std::move(p.first), std::move(p.second)});
  return group;
}

// The two stereo families are not instantiated here, as their constraint deltas also need a kind;
// they go through fold_stereo_group.
template std::optional<std::vector<AtomDelta>> fold_group(AtomId, std::vector<AtomDelta>);
template std::optional<std::vector<BondDelta>> fold_group(BondId, std::vector<BondDelta>);
template std::optional<std::vector<DativeBondDelta>> fold_group(DativeBondId, std::vector<DativeBondDelta>);
template std::optional<std::vector<AromaticSystemDelta>> fold_group(AromaticSystemId, std::vector<AromaticSystemDelta>);
template std::optional<std::vector<MulticenterBondDelta>> fold_group(MulticenterBondId,
                                                                     std::vector<MulticenterBondDelta>);
template std::optional<std::vector<NoncovalentBondDelta>> fold_group(NoncovalentBondId,
                                                                     std::vector<NoncovalentBondDelta>);

// Chains the configuration changes into one from the first old to the last new value. An empty
// optional means no net change, while an error means a broken chain or a contradictory
// configuration.
Normalized<std::optional<StereoConfigChange>> fold_stereo_config(std::vector<StereoConfigChange> changes) {
  if (changes.empty()) return std::optional<StereoConfigChange>{};
  auto running = std::move(changes.front());
  for (std::size_t i = 1; i < changes.size(); ++i) {
    // A to B followed by B to C runs on as A to C. A configuration without a kind continues only
    // from another one without a kind.
    const auto chained = stereo_config_equiv(running.second, changes[i].first);
    if (!chained || !*chained) return std::unexpected(Contradiction{});
    running.second = std::move(changes[i].second);
  }
  // The ends are compared only after the whole chain has been checked, so A to B to A still has to
  // be consistent before it cancels out.
  const auto same = stereo_config_equiv(running.first, running.second);
  if (!same) return std::unexpected(Contradiction{});
  if (*same) return std::optional<StereoConfigChange>{};
  return std::optional<StereoConfigChange>(std::move(running));
}

namespace {

// Works like fold_group, with two differences: configuration changes are gathered in a list and
// folded after the loop, and a stereo kind is picked up along the way for the constraint deltas.
template <class D>
std::optional<std::vector<D>> fold_stereo_group(typename D::Id id, std::vector<D> group) {
  if (has_add(group)) return fold_created(id, std::move(group));
  std::optional<typename D::Remove> removed;
  std::vector<StereoConfigChange> configs;
  ConstraintTable<D> constraints;
  std::optional<StereoKind> kind;
  for (auto& d : group) {
    if (removed) return std::nullopt;
    const bool ok = std::visit(Overload{[](typename D::Add&) { return false; },
                                        [&](typename D::Remove& r) {
                                          removed = std::move(r);
                                          return true;
                                        },
                                        [&](typename D::ModifyField& m) {
                                          auto& c = std::get<0>(m.change.change);
                                          // The kind has to be read before the next statement
                                          // moves c.old away. An old configuration without a kind
                                          // leaves it open for a later delta to supply.
                                          if (!kind)
                                            if (const auto* k = c.old.as_kinded()) kind = k->kind;
                                          configs.emplace_back(std::move(c.old), std::move(c.new_));
                                          return true;
                                        },
                                        [&](typename D::ModifyConstraint& m) {
                                          // The first kind found in the group is kept and given to
                                          // each constraint delta written at the end; the table
                                          // itself stores only the entries.
                                          if (!kind) kind = m.kind;
                                          return constraints.add(std::move(m.old), std::move(m.new_));
                                        }},
                               d.node);
    if (!ok) return std::nullopt;
  }
  // A broken chain and a contradictory configuration both end up as nullopt here, like the other
  // conflicts in a group.
  auto config = fold_stereo_config(std::move(configs));
  if (!config) return std::nullopt;
  group.clear();
  using Change = typename D::FieldChange;
  if (removed) {
    auto& form = removed->attributes;
    // The removed form must hold the last configuration of the chain, and it is then set back to
    // the first. Without a net change there is nothing to undo and the form is not compared.
    if (*config) {
      const auto held = stereo_config_equiv(form.configuration, (*config)->second);
      if (!held || !*held) return std::nullopt;
      form.configuration = std::move((*config)->first);
    }
    if (!constraints.undo_on(form.constraints)) return std::nullopt;
    group.push_back(std::move(*removed));
    return group;
  }
  // The optional is empty if the configuration ended where it began, and then no field delta is
  // written.
  if (*config)
    group.push_back(typename D::ModifyField{
        id, Change{typename Change::Configuration{std::move((*config)->first), std::move((*config)->second)}}});
  for (auto& [k, p] : constraints.pairs())
    if (!constraint_entries_match(p.first, p.second))
      group.push_back(typename D::ModifyConstraint{id, kind, std::move(p.first), std::move(p.second)});
  return group;
}

}  // namespace

std::optional<std::vector<StereoAtomDelta>> fold_stereo_atom_group(StereoAtomId id,
                                                                   std::vector<StereoAtomDelta> group) {
  return fold_stereo_group(id, std::move(group));
}
std::optional<std::vector<StereoBondDelta>> fold_stereo_bond_group(StereoBondId id,
                                                                   std::vector<StereoBondDelta> group) {
  return fold_stereo_group(id, std::move(group));
}

}  // namespace vesk::ir
