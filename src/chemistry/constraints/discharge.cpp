// Discharge of asserted constraints against the settled structure.

#include "vesk/chemistry/constraints/discharge.hpp"

#include <optional>
#include <span>

#include <fmt/format.h>

#include "vesk/chemistry/constraints/validate_internal.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/constraint_views.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

namespace {

using AKind = ir::AtomConstraintFamily::Kind;
using BKind = ir::BondConstraintFamily::Kind;

// What one comparison decides.
enum class Verdict : std::uint8_t { Leave, Remove, Tolerated, Contradiction };

// An asserted value against the derived one (entries, or the payloads of two
// entries of one kind: the entry meet is its payload's); `tolerated()` says
// whether a contradiction is tolerated.
template <class Value>
Verdict compare_values(const Value& asserted, const Value& derived, auto&& tolerated) {
  // Only a ground derived value can settle an assertion. If the two are compatible but the derived
  // value is still open, the entry must stay, since later knowledge could contradict it.
  const bool ground = ir::is_ground(derived);
  // A ground value meets itself: an entry asserting exactly the derived
  // value goes without computing the meet.
  if (ground && asserted == derived) return Verdict::Remove;
  // The policy is asked only once the meet has failed. The callers act on Remove and Contradiction
  // alone, so a tolerated entry stays in the molecule unchanged.
  if (!ir::meet(asserted, derived)) return tolerated() ? Verdict::Tolerated : Verdict::Contradiction;
  return ground ? Verdict::Remove : Verdict::Leave;
}

template <class Form>
Verdict compare(const Form& asserted, const std::optional<Form>& derived, auto&& tolerated) {
  // With nothing derived there is nothing to compare against, so the entry is left and the policy
  // is not consulted.
  if (!derived) return Verdict::Leave;
  return compare_values(asserted, *derived, [&] { return tolerated(*derived); });
}

// The derived value selects the policy: an absent aromatic valence falls under the failure policy,
// and another value under the mismatch policy. Tetrahedral stereo splits the same way on
// NotStereo. For other kinds a clash is never tolerated.
bool atom_tolerated(const ResolveConfig& c, const ir::AtomConstraintForm& derived) {
  if (const auto* v = derived.get_if<ir::AtomConstraintFamily::AromaticValence>()) {
    if (v->value.kind() == ir::AromaticValenceForm::Kind::Absent)
      return c.aromaticity.aromatic_valence_failure != AromaticityFailurePolicy::Error;
    return c.aromaticity.aromatic_valence_mismatch != AromaticityMismatchPolicy::Error;
  }
  if (const auto* t = derived.get_if<ir::AtomConstraintFamily::TetrahedralStereo>()) {
    if (t->value.flag_kind() == ir::TetrahedralStereoForm::Kind::NotStereo)
      return c.stereo.tetrahedral_stereo_failure != StereoFailurePolicy::Error;
    return c.stereo.tetrahedral_stereo_mismatch != StereoMismatchPolicy::Error;
  }
  return false;
}

// An aromatic valence entry (every atom read from SMILES holds one) against
// the value the complete reading derives (AtomConstraintsView::derive):
// Aromatic with the atom's count in its system, else NotAromatic. Compared on
// the payloads, without building the derived entry.
Verdict compare_aromatic_valence(const ResolveConfig& c, const ir::AromaticValenceForm& asserted, const ir::Molecule& m,
                                 AtomId a) {
  const ir::AromaticValenceForm derived = ir::is_in_aromatic_system(m, a)
                                              ? ir::AromaticValenceForm::present(ir::aromatic_valence(m, a))
                                              : ir::AromaticValenceForm::absent();
  // The full constraint entry is built inside the callback, so its cost arises only when the
  // values clash. An atom outside every system derives the absent value, which sends its clash to
  // the failure policy.
  return compare_values(asserted, derived, [&] {
    return atom_tolerated(c, ir::AtomConstraintForm(ir::AtomConstraintFamily::AromaticValence{derived}));
  });
}

bool aromatic_flag_tolerated(const ResolveConfig& c, ir::BooleanForm derived) {
  // A derived false means the bond ended up in no aromatic system, which is the failure case;
  // otherwise the bond constraint mismatch policy decides.
  if (derived.lit_value() == false) return c.aromaticity.aromatic_valence_failure != AromaticityFailurePolicy::Error;
  return c.aromaticity.aromatic_bond_constraint_mismatch != AromaticBondConstraintMismatchPolicy::Error;
}

// A bond's aromatic flag against the value the complete reading derives
// (BondConstraintsView::derive): true exactly for a bond in an aromatic
// system. Compared on the flags.
Verdict compare_aromatic_flag(const ResolveConfig& c, ir::BooleanForm asserted, const ir::Molecule& m, BondId b) {
  // The derived flag is a literal in both cases, so a bond's aromatic entry is never left for lack
  // of knowledge: it is removed, tolerated or contradictory.
  const ir::BooleanForm derived = ir::BooleanForm::lit(ir::is_in_aromatic_system(m, b));
  return compare_values(asserted, derived, [&] { return aromatic_flag_tolerated(c, derived); });
}

// Follows the same split as the atom version and shares the flag rule with the direct flag
// comparison, so both paths give one answer for the same bond.
bool bond_tolerated(const ResolveConfig& c, const ir::BondConstraintForm& derived) {
  if (const auto* a = derived.get_if<ir::BondConstraintFamily::Aromatic>()) return aromatic_flag_tolerated(c, a->value);
  if (const auto* t = derived.get_if<ir::BondConstraintFamily::CisTransStereo>()) {
    if (t->value.flag_kind() == ir::CisTransStereoForm::Kind::NotStereo)
      return c.stereo.cis_trans_stereo_failure != StereoFailurePolicy::Error;
    return c.stereo.cis_trans_stereo_mismatch != StereoMismatchPolicy::Error;
  }
  return false;
}

// The atom and bond entries, and whether one of them needs the rings.
struct EntryCount {
  std::size_t entries = 0;
  bool rings = false;
};

// Runs before the main pass so that rings are requested only if some entry needs them. The total
// is also an upper bound on the atom and bond removals, as each entry yields at most one.
EntryCount count_entries(std::span<const ir::AtomForm> atoms, std::span<const ir::BondForm> bonds) {
  EntryCount out;
  for (const ir::AtomForm& a : atoms) {
    if (a.constraints.empty()) continue;
    out.entries += a.constraints.len();
    for (const ir::AtomConstraintForm& e : a.constraints) out.rings |= detail::is_ring_kind(e.kind());
  }
  for (const ir::BondForm& b : bonds) {
    if (b.constraints.empty()) continue;
    out.entries += b.constraints.len();
    for (const ir::BondConstraintForm& e : b.constraints) out.rings |= e.kind() == BKind::RingMembership;
  }
  return out;
}

// The families with the one ElectronCount key (aromatic systems, multicenter
// bonds): each entry against the summed member counts, no policy applying.
// Removals go to `out`; the contradicting leaf, if any, is returned.
template <class Id, class View, class Leaf, class RemoveEdit>
std::optional<ir::Constraint> discharge_electron_counts(const ir::Molecule& m, std::size_t count, auto&& form_of,
                                                        ir::Edits& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const Id id = Id::from_index(i);
    const auto& constraints = form_of(id).constraints;
    using Form = std::remove_cvref_t<decltype(*constraints.begin())>;
    // Skips a form without entries before its member counts are summed.
    if (constraints.begin() == constraints.end()) continue;
    // Computed once per form and reused for each entry, which works because the entries share the
    // single ElectronCount key.
    const std::optional<Form> derived = Form(typename Form::ElectronCount{View(m, id).derived_complete()});
    for (const Form& e : constraints) {
      const Verdict v = compare(e, derived, [](const Form&) { return false; });
      // `out` may already hold removals from earlier forms at this point; the caller returns the
      // contradiction and drops the list.
      if (v == Verdict::Contradiction) return ir::Constraint(Leaf{id, e});
      // The handle type is taken from the edit's own `id` field, which lets one template serve
      // both families. The nullopt replacement is what turns the modify edit into a removal.
      if (v == Verdict::Remove) out.push(RemoveEdit{decltype(RemoveEdit::id)::id(id), e, std::nullopt});
    }
  }
  return std::nullopt;
}

}  // namespace

std::string DischargeContradiction::message() const {
  if (const auto* a = std::get_if<Assertion>(&error)) {
    // Assertions on anything but an atom-atom bond carry no bond site and get the plain wording;
    // for bonds the two end atoms are added.
    if (!a->bond) return fmt::format("discharge: assertion contradicts the derived value: {}", debug(a->constraint));
    const auto* leaf = a->constraint.get_if<ir::Constraint::Bond>();
    if (a->bond->aromatic_outside && leaf)
      return fmt::format("discharge: aromatic bond {} between {} and {} lies outside every aromatic system: {}",
                         debug(leaf->id), debug(a->bond->first), debug(a->bond->second), debug(a->constraint));
    return fmt::format("discharge: assertion contradicts the derived value: {} (bond between {} and {})",
                       debug(a->constraint), debug(a->bond->first), debug(a->bond->second));
  }
  return "discharge: " + std::get<Invariants>(error).contradiction.message();
}

// Only plans: the molecule is const and the removals are returned as edits. Entries are visited by
// family, from atoms and bonds through to molecule-level constraints, and the first contradiction
// ends the pass, so that order decides which one is reported. The unexpected branch is used solely
// for an error from the constraint validator.
std::expected<DischargePlan, ConstraintInvariantsError> plan_discharge(const ResolveConfig& config,
                                                                       const ir::Molecule& m) {
  using Contra = DischargeContradiction;
  const auto contradiction = [](ir::Constraint leaf) {
    return DischargePlan::contradictory(Contra{Contra::Assertion{std::move(leaf)}});
  };
  const auto atoms = m.atom_forms();
  const auto bonds = m.bond_forms();
  const EntryCount count = count_entries(atoms, bonds);
  // Declared outside the `if` because `rings` points into the caches and is used through the atom
  // and bond loops.
  std::optional<detail::MoleculeCaches> caches;
  // Null has two meanings, no entry needs rings or no rings could be had; `rings_unknown` below
  // tells them apart.
  const ir::RingSet* rings = nullptr;
  if (count.rings) {
    caches.emplace(m);
    rings = caches->rings();
  }
  // Past the ring budget there are no rings: ring entries are left as they
  // are, neither discharged nor contradicted.
  const bool rings_unknown = count.rings && rings == nullptr;
  // At most one removal per atom or bond entry: the list sized once (and not
  // at all for a molecule without entries).
  ir::Edits out;
  // Covers the atom and bond entries only. Removals from the other families can still make the
  // list grow.
  out.reserve(count.entries);

  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (atoms[i].constraints.empty()) continue;
    const AtomId id = AtomId::from_index(i);
    ir::AtomConstraintsView view(m, id);
    if (rings) view = view.with_rings(*rings);
    for (const ir::AtomConstraintForm& e : atoms[i].constraints) {
      // Without a ring set the view is given no rings, so ring entries are passed over before a
      // value is derived for them.
      if (rings_unknown && detail::is_ring_kind(e.kind())) continue;
      const auto* aromatic = e.get_if<ir::AtomConstraintFamily::AromaticValence>();
      // Aromatic valence takes the direct payload comparison; other kinds go through the view,
      // which derives the value for the entry's key.
      const Verdict v = aromatic != nullptr
                            ? compare_aromatic_valence(config, aromatic->value, m, id)
                            : compare(e, view.derived_complete(ir::key(e)),
                                      [&](const ir::AtomConstraintForm& d) { return atom_tolerated(config, d); });
      if (v == Verdict::Contradiction) return contradiction(ir::Constraint::Atom{id, e});
      if (v == Verdict::Remove) out.push(ir::Edit::ModifyAtomConstraint{ir::AtomHandle::id(id), e, std::nullopt});
    }
  }
  for (std::size_t i = 0; i < bonds.size(); ++i) {
    if (bonds[i].constraints.empty()) continue;
    const BondId id = BondId::from_index(i);
    ir::BondConstraintsView view(m, id);
    if (rings) view = view.with_rings(*rings);
    for (const ir::BondConstraintForm& e : bonds[i].constraints) {
      if (rings_unknown && e.kind() == BKind::RingMembership) continue;
      const auto* flag = e.get_if<ir::BondConstraintFamily::Aromatic>();
      const Verdict v = flag != nullptr
                            ? compare_aromatic_flag(config, flag->value, m, id)
                            : compare(e, view.derived_complete(ir::key(e)),
                                      [&](const ir::BondConstraintForm& d) { return bond_tolerated(config, d); });
      if (v == Verdict::Contradiction) {
        // Bond i is edge i of the graph record, so the end atoms for the message are read by the
        // same index.
        const auto [u, w] = m.graph().record().edges[i];
        const auto* aromatic = e.get_if<ir::BondConstraintFamily::Aromatic>();
        // Singles out a bond asserted aromatic that lies in no system, which gets its own message.
        // A bond asserted not aromatic but found in a system reports `outside` as false.
        const bool outside = aromatic && aromatic->value.lit_value() == true && !m.bond(id).is_in_aromatic_system();
        return DischargePlan::contradictory(Contra{Contra::Assertion{
            ir::Constraint::Bond{id, e}, Contra::BondSite{AtomId(u.value), AtomId(w.value), outside}}});
      }
      if (v == Verdict::Remove) out.push(ir::Edit::ModifyBondConstraint{ir::BondHandle::id(id), e, std::nullopt});
    }
  }
  for (std::size_t i = 0; i < m.dative_bond_count(); ++i) {
    const DativeBondId id = DativeBondId::from_index(i);
    const ir::DativeBondConstraintsView view(m, id);
    for (const ir::DativeBondConstraintForm& e : m.dative_bond(id).form->constraints) {
      // Of the dative bond entries only the aromatic flag can be tolerated, under the same rule as
      // for ordinary bonds; a clash on another kind is a contradiction.
      const Verdict v = compare(e, view.derived_complete(ir::key(e)), [&](const ir::DativeBondConstraintForm& d) {
        const auto* a = d.get_if<ir::DativeBondConstraintFamily::Aromatic>();
        return a != nullptr && aromatic_flag_tolerated(config, a->value);
      });
      if (v == Verdict::Contradiction) return contradiction(ir::Constraint::DativeBond{id, e});
      if (v == Verdict::Remove)
        out.push(ir::Edit::ModifyDativeBondConstraint{ir::DativeBondHandle::id(id), e, std::nullopt});
    }
  }
  // The removals go straight into `out`; the returned leaf is set only for a contradiction, which
  // ends the plan.
  if (auto leaf = discharge_electron_counts<AromaticSystemId, ir::AromaticSystemConstraintsView,
                                            ir::Constraint::AromaticSystem, ir::Edit::ModifyAromaticSystemConstraint>(
          m, m.aromatic_system_count(),
          [&](AromaticSystemId id) -> const ir::AromaticSystemForm& { return *m.aromatic_system(id).form; }, out))
    return contradiction(std::move(*leaf));
  if (auto leaf = discharge_electron_counts<MulticenterBondId, ir::MulticenterBondConstraintsView,
                                            ir::Constraint::MulticenterBond, ir::Edit::ModifyMulticenterBondConstraint>(
          m, m.multicenter_bond_count(),
          [&](MulticenterBondId id) -> const ir::MulticenterBondForm& { return *m.multicenter_bond(id).form; }, out))
    return contradiction(std::move(*leaf));
  for (std::size_t i = 0; i < m.noncovalent_bond_count(); ++i) {
    const NoncovalentBondId id = NoncovalentBondId::from_index(i);
    // One derived flag per bond serves all of its entries.
    const ir::BooleanForm derived = ir::NoncovalentBondConstraintsView(m, id).derived_complete();
    for (const ir::NoncovalentBondConstraintForm& e : m.noncovalent_bond(id).form->constraints) {
      const ir::BooleanForm asserted = std::get<0>(e.node()).value;
      // Plain values: two determined flags must be equal.
      if (asserted.is_lit() && derived.is_lit() && asserted != derived)
        return contradiction(ir::Constraint::NoncovalentBond{id, e});
      // Reached when the flags do not clash. A determined derived flag discharges the entry even
      // if the asserted flag is open; an open derived flag leaves it in place.
      if (derived.is_lit())
        out.push(ir::Edit::ModifyNoncovalentBondConstraint{ir::NoncovalentBondHandle::id(id), e, std::nullopt});
    }
  }

  const ConstraintInvariantsValidator validator{true};
  for (const ir::Constraint& c : m.constraints()) {
    auto status = validator.evaluate(m, c);
    // An evaluation that fails is passed on as an error, kept apart from a constraint that was
    // evaluated and found contradictory.
    if (!status) return std::unexpected(std::move(status.error()));
    switch (status->kind()) {
      // A constraint that holds is removed from the molecule; an underdetermined one stays and
      // does not stop the plan.
      case ConstraintStatus::Kind::Determined: out.remove_molecule_constraint(ir::ConstraintEdit::from(c)); break;
      case ConstraintStatus::Kind::Underdetermined: break;
      case ConstraintStatus::Kind::Contradictory:
        return DischargePlan::contradictory(Contra{Contra::Invariants{*status->contradiction()}});
    }
  }
  // The plan counts as determined even when entries remain, such as tolerated ones, those whose
  // derived value is open, and ring entries with no rings to check them against.
  return DischargePlan::determined(std::move(out));
}

}  // namespace vesk::chemistry
