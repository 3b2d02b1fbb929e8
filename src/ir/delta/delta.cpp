// Delta values: inverse, deltas from an update, the order, Debug text and
// equivalence of lists.

#include "vesk/ir/delta/delta.hpp"

#include <string_view>

#include "vesk/base/overload.hpp"

namespace vesk::ir {

// ---------------------------------------------------------------------------
// Inverse

template <class Fam>
FamilyDelta<Fam> FamilyDelta<Fam>::inverse() const& {
  return FamilyDelta(*this).inverse();
}

template <class Fam>
FamilyDelta<Fam> FamilyDelta<Fam>::inverse() && {
  return std::visit(Overload{[](Add& a) -> FamilyDelta {
                               return Remove{a.id, std::move(a.incidence), std::move(a.attributes)};
                             },
                             [](Remove& r) -> FamilyDelta {
                               return Add{r.id, std::move(r.incidence), std::move(r.attributes)};
                             },
                             [](ModifyField& m) -> FamilyDelta {
                               return ModifyField{m.id, m.change.inverse()};
                             },
                             [](ModifyConstraint& m) -> FamilyDelta {
                               std::swap(m.old, m.new_);
                               return std::move(m);
                             }},
                    node);
}

ConstraintDelta ConstraintDelta::inverse() const& { return ConstraintDelta(*this).inverse(); }
ConstraintDelta ConstraintDelta::inverse() && {
  return std::visit(Overload{[](Add& a) -> ConstraintDelta { return Remove{std::move(a.constraint)}; },
                             [](Remove& r) -> ConstraintDelta { return Add{std::move(r.constraint)}; }},
                    node);
}

Delta Delta::inverse() const& { return Delta(*this).inverse(); }
Delta Delta::inverse() && {
  return std::visit([](auto& d) -> Delta { return std::move(d).inverse(); }, node);
}

// ---------------------------------------------------------------------------
// Deltas from an update

namespace {

template <class Case, class Form>
std::optional<Case> field_case(const Form& current, const std::optional<Form>& given) {
  if (!given || equiv(current, *given)) return std::nullopt;
  return Case{current, *given};
}

template <class Case>
std::optional<Case> unpaired_case(const UnpairedElectronsForm& current, const UnpairedElectronsUpdate& u) {
  if (!u.count && !u.multiplicity) return std::nullopt;
  UnpairedElectronsForm target = u.apply_to(current);
  if (equiv(current, target)) return std::nullopt;
  return Case{current, std::move(target)};
}

template <class D, class... Cases>
void push_fields(std::vector<D>& out, typename D::Id id, std::optional<Cases>... cases) {
  auto one = [&](auto& c) {
    if (c) out.push_back(typename D::ModifyField{id, typename D::FieldChange{std::move(*c)}});
  };
  (one(cases), ...);
}

// Constraint entries match by equivalence; the noncovalent intramolecular
// entry by equality.
template <class E>
bool same_entry(const E& a, const E& b) {
  return equiv(a, b);
}
inline bool same_entry(const NoncovalentBondConstraintForm& a, const NoncovalentBondConstraintForm& b) {
  return a == b;
}

// One call of emit(old, new) per entry of the update whose key changes. Both
// sets are sorted by key, so one merge walk pairs each entry with the
// current entry of its key.
template <class Set, class Emit>
void constraint_changes(const Set& current, const Set& update, Emit emit) {
  auto held = current.begin();
  for (const auto& entry : update) {
    using Entry = std::remove_cvref_t<decltype(entry)>;
    const auto k = key(entry);
    while (held != current.end() && (key(*held) <=> k) < 0) ++held;
    std::optional<Entry> old;
    if (held != current.end() && (key(*held) <=> k) == 0) old = *held;
    std::optional<Entry> new_;
    if (!is_undetermined(entry)) new_ = entry;
    if (!old && !new_) continue;
    if (old && new_ && same_entry(*old, *new_)) continue;
    emit(std::move(old), std::move(new_));
  }
}

template <class D>
void push_constraints(std::vector<D>& out, typename D::Id id, const typename D::Form& cur,
                      const typename D::Update& u) {
  constraint_changes(cur.constraints, u.constraints, [&](auto old, auto new_) {
    out.push_back(typename D::ModifyConstraint{id, std::move(old), std::move(new_)});
  });
}

template <class D>
std::vector<D> electron_system_for_update(typename D::Id id, const typename D::Form& cur, const typename D::Update& u) {
  using C = typename D::FieldChange;
  std::vector<D> out;
  push_fields<D>(out, id, field_case<typename C::Electrons>(cur.electrons, u.electrons),
                 field_case<typename C::Charge>(cur.charge, u.charge),
                 unpaired_case<typename C::UnpairedElectrons>(cur.unpaired_electrons, u.unpaired_electrons));
  push_constraints<D>(out, id, cur, u);
  return out;
}

template <class D>
std::vector<D> stereo_for_update(typename D::Id id, const typename D::Form& cur, const typename D::Update& u) {
  using C = typename D::FieldChange;
  std::vector<D> out;
  auto updated = cur.update(u);
  if (!equiv(cur.configuration, updated.configuration))
    out.push_back(typename D::ModifyField{id, C{typename C::Configuration{cur.configuration, updated.configuration}}});
  std::optional<StereoKind> kind;
  if (const auto* k = std::get_if<StereoConfigurationUpdate::Kinded>(&u.configuration.node()))
    kind = k->kind;
  else if (const auto* c = cur.configuration.as_kinded())
    kind = c->kind;
  else if (const auto* n = updated.configuration.as_kinded())
    kind = n->kind;
  constraint_changes(cur.constraints, u.constraints, [&](auto old, auto new_) {
    out.push_back(typename D::ModifyConstraint{id, kind, std::move(old), std::move(new_)});
  });
  return out;
}

}  // namespace

template <>
std::vector<AtomDelta> AtomDelta::for_update(AtomId id, const AtomForm& cur, const AtomUpdate& u) {
  using C = AtomFieldChange;
  std::vector<AtomDelta> out;
  push_fields<AtomDelta>(out, id, field_case<C::Element>(cur.element, u.element),
                         field_case<C::IsotopeMass>(cur.isotope_mass, u.isotope_mass),
                         field_case<C::Charge>(cur.charge, u.charge),
                         field_case<C::ImplicitHydrogens>(cur.implicit_hydrogens, u.implicit_hydrogens),
                         field_case<C::LonePairs>(cur.lone_pairs, u.lone_pairs),
                         unpaired_case<C::UnpairedElectrons>(cur.unpaired_electrons, u.unpaired_electrons));
  push_constraints<AtomDelta>(out, id, cur, u);
  return out;
}

template <>
std::vector<BondDelta> BondDelta::for_update(BondId id, const BondForm& cur, const BondUpdate& u) {
  using C = BondFieldChange;
  std::vector<BondDelta> out;
  push_fields<BondDelta>(out, id, field_case<C::Order>(cur.order, u.order), field_case<C::Charge>(cur.charge, u.charge),
                         unpaired_case<C::UnpairedElectrons>(cur.unpaired_electrons, u.unpaired_electrons));
  push_constraints<BondDelta>(out, id, cur, u);
  return out;
}

template <>
std::vector<DativeBondDelta> DativeBondDelta::for_update(DativeBondId id, const DativeBondForm& cur,
                                                         const DativeBondUpdate& u) {
  using C = DativeBondFieldChange;
  std::vector<DativeBondDelta> out;
  push_fields<DativeBondDelta>(out, id, field_case<C::Order>(cur.order, u.order));
  push_constraints<DativeBondDelta>(out, id, cur, u);
  return out;
}

template <>
std::vector<AromaticSystemDelta> AromaticSystemDelta::for_update(AromaticSystemId id, const AromaticSystemForm& cur,
                                                                 const AromaticSystemUpdate& u) {
  return electron_system_for_update<AromaticSystemDelta>(id, cur, u);
}

template <>
std::vector<MulticenterBondDelta> MulticenterBondDelta::for_update(MulticenterBondId id, const MulticenterBondForm& cur,
                                                                   const MulticenterBondUpdate& u) {
  return electron_system_for_update<MulticenterBondDelta>(id, cur, u);
}

template <>
std::vector<NoncovalentBondDelta> NoncovalentBondDelta::for_update(NoncovalentBondId id, const NoncovalentBondForm& cur,
                                                                   const NoncovalentBondUpdate& u) {
  using C = NoncovalentBondFieldChange;
  std::vector<NoncovalentBondDelta> out;
  push_fields<NoncovalentBondDelta>(out, id, field_case<C::Kind_>(cur.kind, u.kind));
  push_constraints<NoncovalentBondDelta>(out, id, cur, u);
  return out;
}

template <>
std::vector<StereoAtomDelta> StereoAtomDelta::for_update(StereoAtomId id, const StereoAtomForm& cur,
                                                         const StereoAtomUpdate& u) {
  return stereo_for_update<StereoAtomDelta>(id, cur, u);
}

template <>
std::vector<StereoBondDelta> StereoBondDelta::for_update(StereoBondId id, const StereoBondForm& cur,
                                                         const StereoBondUpdate& u) {
  return stereo_for_update<StereoBondDelta>(id, cur, u);
}

template struct FamilyDelta<AtomDeltaFamily>;
template struct FamilyDelta<BondDeltaFamily>;
template struct FamilyDelta<DativeBondDeltaFamily>;
template struct FamilyDelta<AromaticSystemDeltaFamily>;
template struct FamilyDelta<MulticenterBondDeltaFamily>;
template struct FamilyDelta<NoncovalentBondDeltaFamily>;
template struct FamilyDelta<StereoAtomDeltaFamily>;
template struct FamilyDelta<StereoBondDeltaFamily>;

// ---------------------------------------------------------------------------
// Order, Debug, equivalence

std::strong_ordering operator<=>(const Delta& a, const Delta& b) { return a.node <=> b.node; }

void Delta::debug_fmt(DebugOut& out) const {
  static constexpr std::string_view names[] = {
      "Atom",       "Bond",       "DativeBond", "AromaticSystem", "MulticenterBond", "NoncovalentBond",
      "StereoAtom", "StereoBond", "Constraint"};
  std::visit([&](const auto& d) { out.tuple(names[node.index()]).item(d).finish(); }, node);
}

void Deltas::debug_fmt(DebugOut& out) const { out.record("Deltas").field("entries", entries_).finish(); }

bool Deltas::equiv(const Deltas& a, const Deltas& b) {
  if (a == b) return true;
  auto na = Deltas(a).normalize();
  auto nb = Deltas(b).normalize();
  if (!na || !nb) return !na && !nb;
  return *na == *nb;
}

}  // namespace vesk::ir
