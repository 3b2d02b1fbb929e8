// The changes an update makes of an entity's current form.

#include "vesk/ir/edit/update_changes.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace vesk::ir {

namespace {

// Works out which stored values an update would change, as old and new pairs, and writes to
// neither input. Each overload of `update_changes` fills one result: helpers append field changes
// in the form's field order, then `constraints` merges the two keyed entry sets. Aromatic systems
// and multicenter bonds share `electron_system`; stereo atoms and bonds share `stereo`, which also
// settles the kind. The comparison handed to `field` decides whether two values count as the same,
// so swapping it changes which edits come out.
constexpr auto kEquiv = [](const auto& a, const auto& b) { return equiv(a, b); };
constexpr auto kEqual = [](const auto& a, const auto& b) { return a == b; };

// Reads the change type from the result's own `fields` vector, so a helper needs just the result
// type and the case to build a wrapped change.
template <class Changes>
using FieldChangeOf = typename decltype(Changes::fields)::value_type;

// One change when the update gives a value that differs from the current one.
template <class Case, class Changes, class Form, class Same>
void field(Changes& out, const Form& current, const std::optional<Form>& given, Same same) {
  // An absent value means the update leaves the field alone. A given charge of 1 over a current 0
  // pushes old 0 and new 1; a given value that `same` accepts pushes nothing.
  if (!given || same(current, *given)) return;
  out.fields.push_back(FieldChangeOf<Changes>{Case{current, *given}});
}

// Count and multiplicity travel as one change holding both components. With current count 2 and
// multiplicity 3, an update giving multiplicity 1 yields old (2, 3) and new (2, 1), so the
// untouched count is carried along.
template <class Case, class Changes>
void unpaired(Changes& out, const UnpairedElectronsForm& current, const UnpairedElectronsUpdate& u) {
  if (!u.count && !u.multiplicity) return;
  UnpairedElectronsForm target = u.apply_to(current);
  if (equiv(current.count, target.count) && equiv(current.multiplicity, target.multiplicity)) return;
  out.fields.push_back(FieldChangeOf<Changes>{Case{current, std::move(target)}});
}

// 1 when an update gives the field, for sizing the change list.
template <class F>
std::size_t given(const std::optional<F>& f) {
  return f ? 1 : 0;
}
// Counts 1 even when both components are given, because `unpaired` pushes at most one change for
// the pair.
std::size_t given(const UnpairedElectronsUpdate& u) { return u.count || u.multiplicity ? 1 : 0; }

template <class E>
bool same_entry(const E& a, const E& b) {
  return equiv(a, b);
}
// This non-template overload wins over the template above for noncovalent entries, so they are
// compared as written and not by equivalence.
bool same_entry(const NoncovalentBondConstraintForm& a, const NoncovalentBondConstraintForm& b) { return a == b; }

// Both sets are sorted by key, so one merge walk pairs each entry of the
// update with the current entry of its key.
template <class Changes, class Set>
void constraints(Changes& out, const Set& current, const Set& update) {
  // `held` moves forward and is not reset between entries, which is right while both sets are
  // sorted. With current keys 1, 3, 5 and update keys 3, 4, it skips 1 and pairs 3, then skips 3,
  // stops at 5 and finds no old entry for 4. Current keys the update does not mention produce no
  // change.
  auto held = current.begin();
  for (const auto& entry : update) {
    using Entry = std::remove_cvref_t<decltype(entry)>;
    const auto k = key(entry);
    while (held != current.end() && (key(*held) <=> k) < 0) ++held;
    std::optional<Entry> old;
    if (held != current.end() && (key(*held) <=> k) == 0) old = *held;
    std::optional<Entry> new_;
    // An undetermined entry leaves `new_` empty, which asks for the key to be removed.
    if (!is_undetermined(entry)) new_ = entry;
    // Removing a key that is not held would change nothing, so it gives no entry.
    if (!old && !new_) continue;
    if (old && new_ && same_entry(*old, *new_)) continue;
    out.constraints.push_back({std::move(old), std::move(new_)});
  }
}

template <class Changes, class Form, class Update>
Changes electron_system(const Form& cur, const Update& u) {
  using C = FieldChangeOf<Changes>;
  Changes out;
  // Electron counts are compared as written, while the charge below goes by equivalence.
  field<typename C::Electrons>(out, cur.electrons, u.electrons, kEqual);
  field<typename C::Charge>(out, cur.charge, u.charge, kEquiv);
  unpaired<typename C::UnpairedElectrons>(out, cur.unpaired_electrons, u.unpaired_electrons);
  constraints(out, cur.constraints, u.constraints);
  return out;
}

template <class Changes, class Form, class Update>
Changes stereo(const Form& cur, const Update& u) {
  using C = FieldChangeOf<Changes>;
  Changes out;
  // The update is run on a copy of the whole form, but just the configuration is read from it;
  // constraint changes are worked out from `cur` and `u` below.
  const Form updated = cur.update(u);
  if (!equiv(cur.configuration, updated.configuration))
    out.fields.push_back(C{typename C::Configuration{cur.configuration, updated.configuration}});
  // The order of these branches is the precedence of the kinds. An update whose configuration is
  // not `Kinded` falls through to the current kind, and the updated form is asked last; if none of
  // them has a kind, `out.kind` stays empty.
  if (const auto* k = std::get_if<StereoConfigurationUpdate::Kinded>(&u.configuration.node()))
    out.kind = k->kind;
  else if (const auto* c = cur.configuration.as_kinded())
    out.kind = c->kind;
  else if (const auto* n = updated.configuration.as_kinded())
    out.kind = n->kind;
  constraints(out, cur.constraints, u.constraints);
  return out;
}

}  // namespace

UpdateChanges<AtomFieldChange, AtomConstraintForm> update_changes(const AtomForm& cur, const AtomUpdate& u) {
  using C = AtomFieldChange;
  UpdateChanges<AtomFieldChange, AtomConstraintForm> out;
  // At most one change per given field: one allocation instead of a growing list.
  out.fields.reserve(given(u.element) + given(u.isotope_mass) + given(u.charge) + given(u.implicit_hydrogens) +
                     given(u.lone_pairs) + given(u.unpaired_electrons));
  field<C::Element>(out, cur.element, u.element, kEquiv);
  field<C::IsotopeMass>(out, cur.isotope_mass, u.isotope_mass, kEquiv);
  field<C::Charge>(out, cur.charge, u.charge, kEquiv);
  field<C::ImplicitHydrogens>(out, cur.implicit_hydrogens, u.implicit_hydrogens, kEquiv);
  field<C::LonePairs>(out, cur.lone_pairs, u.lone_pairs, kEquiv);
  unpaired<C::UnpairedElectrons>(out, cur.unpaired_electrons, u.unpaired_electrons);
  constraints(out, cur.constraints, u.constraints);
  return out;
}

UpdateChanges<BondFieldChange, BondConstraintForm> update_changes(const BondForm& cur, const BondUpdate& u) {
  using C = BondFieldChange;
  UpdateChanges<BondFieldChange, BondConstraintForm> out;
  // At most three changes can follow, one for each field counted here, so the list does not grow
  // while it is filled.
  out.fields.reserve(given(u.order) + given(u.charge) + given(u.unpaired_electrons));
  field<C::Order>(out, cur.order, u.order, kEquiv);
  field<C::Charge>(out, cur.charge, u.charge, kEquiv);
  unpaired<C::UnpairedElectrons>(out, cur.unpaired_electrons, u.unpaired_electrons);
  constraints(out, cur.constraints, u.constraints);
  return out;
}

UpdateChanges<DativeBondFieldChange, DativeBondConstraintForm> update_changes(const DativeBondForm& cur,
                                                                              const DativeBondUpdate& u) {
  UpdateChanges<DativeBondFieldChange, DativeBondConstraintForm> out;
  field<DativeBondFieldChange::Order>(out, cur.order, u.order, kEquiv);
  constraints(out, cur.constraints, u.constraints);
  return out;
}

UpdateChanges<AromaticSystemFieldChange, AromaticSystemConstraintForm> update_changes(const AromaticSystemForm& cur,
                                                                                      const AromaticSystemUpdate& u) {
  return electron_system<UpdateChanges<AromaticSystemFieldChange, AromaticSystemConstraintForm>>(cur, u);
}

UpdateChanges<MulticenterBondFieldChange, MulticenterBondConstraintForm> update_changes(
    const MulticenterBondForm& cur, const MulticenterBondUpdate& u) {
  return electron_system<UpdateChanges<MulticenterBondFieldChange, MulticenterBondConstraintForm>>(cur, u);
}

UpdateChanges<NoncovalentBondFieldChange, NoncovalentBondConstraintForm> update_changes(
    const NoncovalentBondForm& cur, const NoncovalentBondUpdate& u) {
  UpdateChanges<NoncovalentBondFieldChange, NoncovalentBondConstraintForm> out;
  // Kinds are matched by plain equality, so a differently written kind is reported as a change.
  field<NoncovalentBondFieldChange::Kind_>(out, cur.kind, u.kind, kEqual);
  constraints(out, cur.constraints, u.constraints);
  return out;
}

UpdateChanges<StereoAtomFieldChange, StereoAtomConstraintForm> update_changes(const StereoAtomForm& cur,
                                                                              const StereoAtomUpdate& u) {
  return stereo<UpdateChanges<StereoAtomFieldChange, StereoAtomConstraintForm>>(cur, u);
}

UpdateChanges<StereoBondFieldChange, StereoBondConstraintForm> update_changes(const StereoBondForm& cur,
                                                                              const StereoBondUpdate& u) {
  return stereo<UpdateChanges<StereoBondFieldChange, StereoBondConstraintForm>>(cur, u);
}

}  // namespace vesk::ir
