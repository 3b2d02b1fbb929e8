// The choice of charges under MostSaturated: the charges planned over every
// atom before the aromatic selection, and the aryl anions a ring CH may
// become held back where they would balance an ion of their own component.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "open_atoms.hpp"
#include "outcomes.hpp"
#include "plan_outcomes.hpp"
#include "vesk/chemistry/charges/charge_plan.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/chemistry/valence/own_counts.hpp"
#include "vesk/chemistry/valence/tie_break.hpp"
#include "vesk/graph/union_find.hpp"

namespace vesk::chemistry {

using detail::contradictory;
using detail::underdetermined;

namespace {

// Whether the plans tie past those kept over an atom whose candidates
// choose an aromatic valence: the aromatic selection may tell them apart.
bool ties_aromatic_choices(const detail::ChargePlans& plans, const AtomCompletions& completions) {
  if (plans.kind != detail::ChargePlans::Kind::Ambiguous) return false;
  return std::ranges::any_of(plans.atoms, [&](AtomId a) {
    const AtomCandidates* candidates = completions.get(a);
    return candidates != nullptr && charged_aromatic_choice(*candidates);
  });
}

// Whether a candidate is an aryl anion: a carbanion keeping its pair in the
// ring's plane and giving its ring one electron.
bool aryl_anion(const ir::AtomForm& c) {
  const auto* element = c.element.get_if<ir::ElementForm::Lit>();
  return element != nullptr && element->element == Element::C && c.charge.as_lit() == -1 &&
         c.lone_pairs.as_lit() == 1 && declared_aromatic_valence(c) == 1;
}

// Under MostSaturated an atom of open charge takes an aryl anion's in-plane
// pair at first only in a component of carbons and hydrogens alone (a
// phenide beside Li+): elsewhere the ring carbon that gives up its hydrogen
// may balance a charge of its own component, an ylide no one drew
// (benzyltrimethylammonium drawn without its counter-ion stays the cation).
// An atom with no other candidate keeps them all. A charge sum, which sets
// the net charge on any atom, gets them back where it is not met without
// them (see Resolver::choose_charges).
// Returns the atoms narrowed, each with its candidates before.
std::vector<std::pair<AtomId, AtomCandidates>> hold_aryl_anions(const ir::Molecule& m, AtomCompletions& completions) {
  std::vector<std::pair<AtomId, AtomCandidates>> held;
  const auto forms = m.atom_forms();
  const auto open_aryl = [&](const auto& entry) {
    return !forms[entry.first.index()].charge.as_lit() && std::ranges::any_of(entry.second, aryl_anion);
  };
  if (std::ranges::none_of(completions.iter(), open_aryl)) return held;
  const std::size_t n = m.atom_count();
  graph::UnionFind joined = graph::UnionFind::new_(n);
  for (const auto& [u, v] : m.graph().record().edges) joined.union_(u.index(), v.index());
  std::vector<char> hydrocarbon(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* element = forms[i].element.get_if<ir::ElementForm::Lit>();
    if (element == nullptr || (element->element != Element::C && element->element != Element::H))
      hydrocarbon[joined.find(i)] = 0;
  }
  std::vector<std::pair<AtomId, AtomCandidates>> narrowed;
  for (const auto& entry : completions.iter()) {
    if (!open_aryl(entry) || hydrocarbon[joined.find(entry.first.index())]) continue;
    AtomCandidates kept;
    for (const ir::AtomForm& c : entry.second)
      if (!aryl_anion(c)) kept.push_back(c);
    if (kept.empty()) continue;
    held.emplace_back(entry.first, entry.second);
    narrowed.emplace_back(entry.first, std::move(kept));
  }
  for (auto& [atom, kept] : narrowed) completions.insert(atom, std::move(kept));
  return held;
}

// Whether the molecule holds a charge sum.
bool holds_charge_sum(const ir::Molecule& m) {
  return std::ranges::any_of(m.constraints(), [](const ir::Constraint& c) {
    const auto* leaf = c.get_if<ir::Constraint::Molecule>();
    return leaf != nullptr && leaf->constraint.get_if<ir::MoleculeConstraint::ChargeSum>() != nullptr;
  });
}

// Whether the answer charges a carbon of single bonds whose charge `m`
// leaves open.
bool charges_saturated_carbon(const ir::Molecule& m, const ir::Molecule& answer) {
  const auto forms = m.atom_forms();
  const auto charges = answer.atom_forms();
  for (std::size_t i = 0; i < forms.size() && i < charges.size(); ++i)
    if (!forms[i].charge.as_lit() && charges[i].charge.as_lit() != 0 &&
        detail::saturated_carbon(m, AtomId::from_index(i), forms[i]))
      return true;
  return false;
}

// The components that could balance the net charge of a determined answer
// with an aryl anion and no ylide: those whose charge, the open saturated
// carbons' left out, is zero or opposite to the net so counted less the
// written charges (a thiophene or pyridine beside Li+, not an ammonium's
// phenyl). `atoms` marks their atoms, none where that net is zero.
struct Balancing {
  std::vector<char> atoms;
  std::int64_t net = 0;
};

Balancing balancing_components(const ir::Molecule& m, const ir::Molecule& answer) {
  const std::size_t n = m.atom_count();
  Balancing out;
  if (answer.atom_count() != n) return out;
  const auto forms = m.atom_forms();
  const auto charges = answer.atom_forms();
  graph::UnionFind joined = graph::UnionFind::new_(n);
  for (const auto& [u, v] : m.graph().record().edges) joined.union_(u.index(), v.index());
  std::vector<std::int64_t> sum(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto q = charges[i].charge.as_lit();
    if (!q) return out;
    const bool written = forms[i].charge.as_lit().has_value();
    if (!written && detail::saturated_carbon(m, AtomId::from_index(i), forms[i])) continue;
    sum[joined.find(i)] += *q;
    if (!written) out.net += *q;
  }
  if (out.net == 0) return out;
  out.atoms.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = sum[joined.find(i)];
    out.atoms[i] = s == 0 || (s > 0) != (out.net > 0) ? 1 : 0;
  }
  return out;
}

// The charges of the answer on the atoms whose charge `m` leaves open.
std::int64_t open_net(const ir::Molecule& m, const ir::Molecule& answer) {
  std::int64_t net = 0;
  const auto forms = m.atom_forms();
  const auto charges = answer.atom_forms();
  for (std::size_t i = 0; i < forms.size() && i < charges.size(); ++i)
    if (!forms[i].charge.as_lit()) net += charges[i].charge.as_lit().value_or(0);
  return net;
}

}  // namespace

// Under MostSaturated the charges are planned first over every atom, its
// aromatic ring's among them (a sodium beside a cyclopentadienyl ring
// makes the ring the anion); only when every plan is contradictory (a ring
// aromatic only as an ion the plan does not see) do all candidates get
// their turn, the aromatic selection choosing the ring's charges and the
// plan the rest. So too when more plans tie than are kept over atoms whose
// candidates choose an aromatic valence (two imidazolium rings beside two
// BF4-: a charge on each ring ties with two on one ring and none on the
// other, which no aromatic reading allows): the answer stands where its
// charges rank as the tied plans do, else they stay open. An
// underdetermined report shows every candidate of its atoms.
ResolveOutcome Resolver::choose_charges(ir::Molecule& molecule, ir::Molecule m1, ResolveState state,
                                        bool counts) const {
  auto held = hold_aryl_anions(m1, state.completions);
  if (held.empty()) return settle(molecule, std::move(m1), std::move(state), counts);
  if (holds_charge_sum(m1)) {
    // A charge sum sets the net charge the choice aims at. An aryl anion
    // held back still balances no ion of its own component where the sum
    // is met without one (1,3-dimethylimidazolium beside Cl- under a sum
    // of 0 is the salt, not the ring's ylide beside HCl); where it is not
    // met so, or only by a carbon of single bonds that a ring CH could
    // relieve, every atom gets its candidates back.
    ir::Molecule again = m1, given = molecule;
    ResolveState whole = state;
    for (auto& [atom, candidates] : held) whole.completions.insert(atom, std::move(candidates));
    auto outcome = settle(molecule, std::move(m1), std::move(state), counts);
    if (outcome && outcome->is_determined() && !charges_saturated_carbon(again, molecule)) return outcome;
    molecule = std::move(given);
    return settle(molecule, std::move(again), std::move(whole), counts);
  }
  // Where the answer's net charge is off zero and a component holding
  // aryl anions held back could balance it without an ylide, they are
  // given back there and the molecule settled again: the charges are then
  // chosen with them as with any other ion.
  ir::Molecule again = m1, given = molecule;
  ResolveState whole = state;
  auto outcome = settle(molecule, std::move(m1), std::move(state), counts);
  if (!outcome || !outcome->is_determined()) return outcome;
  const Balancing balancing = balancing_components(again, molecule);
  bool restored = false;
  for (auto& [atom, candidates] : held)
    if (!balancing.atoms.empty() && balancing.atoms[atom.index()]) {
      whole.completions.insert(atom, std::move(candidates));
      restored = true;
    }
  if (!restored) return outcome;
  molecule = std::move(given);
  auto second = settle(molecule, again, whole, counts);
  if (!second || !second->is_determined()) return second;
  // An aryl anion in place of a ring CH keeps the ring's electrons, so
  // where the answer charges none of those atoms it is one more reading as
  // near zero as the answer (when a carbon of single bonds took the
  // charge: 1-methylimidazole beside Na+, its methyl or a ring CH), or
  // nearer (when none came nearer: the best plan put the charge where no
  // aromatic reading allows it, on a pyridine's nitrogen); then those
  // atoms, and the carbon, stay open.
  const auto answer = molecule.atom_forms();
  const auto forms = again.atom_forms();
  detail::ChargePlans open{detail::ChargePlans::Kind::Ambiguous, {}, {}};
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const AtomId a = AtomId::from_index(i);
    if (!forms[i].charge.as_lit() && answer[i].charge.as_lit() != 0 && detail::saturated_carbon(again, a, forms[i]))
      open.atoms.push_back(a);
  }
  if (open.atoms.empty() && std::abs(open_net(again, molecule)) < std::abs(balancing.net)) return second;
  const std::size_t carbons = open.atoms.size();
  for (const auto& [atom, candidates] : held)
    if (balancing.atoms[atom.index()] && answer[atom.index()].charge.as_lit() == 0 &&
        answer[atom.index()].implicit_hydrogens.as_lit() == 1 && molecule.atom(atom).is_in_aromatic_system())
      open.atoms.push_back(atom);
  if (open.atoms.size() == carbons) return second;
  std::ranges::sort(open.atoms);
  return underdetermined(detail::planning_report(open, whole), again, counts);
}

// Under MostSaturated: the charges planned over every atom, then the rest.
ResolveOutcome Resolver::settle(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, bool counts) const {
  // A count no candidate of its atom meets stays a contradiction, however
  // the charges of the other atoms (of copies of its component too) fall.
  if (auto unmet = count_no_candidate_meets(m1, state.completions))
    return contradictory(
        ResolveContradiction::Discharge{DischargeContradiction{DischargeContradiction::Assertion{std::move(*unmet)}}});
  const detail::ChargePlans plans = detail::has_charges_to_plan(m1, state.completions)
                                        ? detail::plan_charges(m1, state.completions, true)
                                        : detail::ChargePlans{};
  if (plans.kind != detail::ChargePlans::Kind::Plans) {
    if (ties_aromatic_choices(plans, state.completions)) {
      ir::Molecule out = m1;
      ir::Molecule given = molecule;
      auto outcome = complete(out, ir::Molecule(m1), state, counts);
      if (outcome && outcome->is_determined() && detail::ranks_best(m1, state.completions, true, out)) {
        molecule = std::move(out);
        return outcome;
      }
      // The best plans may hold readings no ring makes (an imidazolium's
      // neutral nitrogens beside acetic acid): with the rings the answer
      // charges held at those charges, the plans are made again.
      if (outcome && outcome->is_determined())
        if (auto fixed = detail::rings_as_answered(out, state.completions, nullptr)) {
          ResolveState whole = state;
          whole.completions = std::move(*fixed);
          auto again = settle(given, m1, std::move(whole), counts);
          if (again && again->is_determined()) {
            molecule = std::move(given);
            return again;
          }
        }
    }
    return underdetermined(detail::planning_report(plans, state), m1, counts);
  }
  if (!plans.atoms.empty()) {
    auto outcome = detail::over_plans(
        molecule, m1, state, plans,
        [&](ir::Molecule& out, ResolveState narrowed) {
          return complete(out, ir::Molecule(m1), std::move(narrowed), counts);
        },
        [&](ResolveReport report) { return underdetermined(std::move(report), m1, counts); });
    if (!outcome || outcome->kind() != ResolveSolution::Kind::Contradictory)
      return detail::widened(std::move(outcome), state.completions);
  }
  if (plans.plans.empty()) return complete(molecule, std::move(m1), std::move(state), counts);
  // Every plan contradictory: the aromatic selection charged a ring the plan
  // could not read (an imidazolium, aromatic only as the cation), and chose
  // the other rings' charges ring by ring. Unless the answer ranks best with
  // those rings' charges held, the rest is planned again with them held, so
  // that the other ions balance them as they would a written charge (the
  // imidazolium beside chloride and phenyllithium's skeleton: Li+ beside the
  // phenide, not benzene; beside 2,5-dimethylthiophene, the 3-thienide).
  ir::Molecule given = molecule;
  const ir::Molecule before = m1;
  ResolveState whole = state;
  auto outcome = complete(molecule, std::move(m1), std::move(state), counts);
  if (!outcome || !outcome->is_determined()) return outcome;
  auto fixed = detail::rings_as_answered(molecule, whole.completions, &plans.plans.front());
  if (!fixed || detail::ranks_best(before, *fixed, true, molecule)) return outcome;
  whole.completions = std::move(*fixed);
  auto again = settle(given, before, std::move(whole), counts);
  if (!again || again->kind() == ResolveSolution::Kind::Contradictory) return outcome;
  if (again->is_underdetermined()) return again;
  if (std::abs(open_net(before, given)) > std::abs(open_net(before, molecule))) return outcome;
  molecule = std::move(given);
  return again;
}

}  // namespace vesk::chemistry
