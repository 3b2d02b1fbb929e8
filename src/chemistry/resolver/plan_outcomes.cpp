// The resolver's outcome over the charge plans of MostSaturated (see
// plan_outcomes.hpp).

#include "plan_outcomes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "vesk/ir/canon/canonicalize.hpp"

namespace vesk::chemistry::detail {

namespace {

// Fewest unpaired electrons (a hydrogen is not bought with an open shell:
// permanganate, not HO-Mn- with an unpaired electron), then most
// hydrogens, then most lone pairs, as one key where greater is better.
std::array<std::int64_t, 3> saturation(const ir::Molecule& m) {
  // Arrays compare from the first element on, so the order of the slots is the order of priority.
  // Unpaired electrons are subtracted to make fewer of them greater: {0, 4, 2} beats {-1, 5, 2}
  // despite the missing hydrogen. Values that are not literal add nothing.
  std::array<std::int64_t, 3> key{0, 0, 0};
  for (const ir::AtomForm& f : m.atom_forms()) {
    key[0] -= f.unpaired_electrons.count.as_lit().value_or(0);
    key[1] += f.implicit_hydrogens.as_lit().value_or(0);
    key[2] += f.lone_pairs.as_lit().value_or(0);
  }
  return key;
}

// Keeps the list ascending and free of duplicates, so atoms already recorded as tie breaks are not
// listed twice.
void add_tie_breaks(std::vector<AtomId>& tie_breaks, const std::vector<AtomId>& atoms) {
  tie_breaks.insert(tie_breaks.end(), atoms.begin(), atoms.end());
  std::ranges::sort(tie_breaks);
  tie_breaks.erase(std::unique(tie_breaks.begin(), tie_breaks.end()), tie_breaks.end());
}

}  // namespace

// Works on a copy, so each plan starts from the same state and no run sees the tie breaks or
// completions of another.
ResolveState narrowed(const ResolveState& state, AtomCompletions plan, const std::vector<AtomId>& atoms) {
  ResolveState out = state;
  out.completions = std::move(plan);
  add_tie_breaks(out.tie_breaks, atoms);
  return out;
}

// Runs the resolver once per plan and keeps the most saturated determined result. Several plans
// may reach the top key: if they give the same molecule it is the answer, otherwise the outcome
// lists the atoms on which the plans disagree. At least one plan is required, as the last fallback
// takes the first outcome.
ResolveOutcome over_plans(ir::Molecule& molecule, const ir::Molecule& m1, const ResolveState& state,
                          const ChargePlans& plans, const PlanRun& run, const OpenReport& open) {
  // A single plan has no rival, so it runs directly on the caller's molecule and its outcome is
  // returned whatever it is.
  if (plans.plans.size() == 1) return run(molecule, narrowed(state, plans.plans.front(), plans.atoms));
  std::vector<ResolveOutcome> outcomes;
  std::vector<std::optional<ir::Molecule>> resolved;
  outcomes.reserve(plans.plans.size());
  for (const AtomCompletions& plan : plans.plans) {
    // Each run changes its own copy of m1. With several plans the caller's molecule is written
    // only once a single winner is known.
    ir::Molecule out = m1;
    outcomes.push_back(run(out, narrowed(state, plan, plans.atoms)));
    const bool determined = outcomes.back() && outcomes.back()->is_determined();
    // Pushes an empty slot for plans that did not determine a molecule, which keeps indices equal
    // across plans, outcomes and resolved.
    resolved.push_back(determined ? std::optional<ir::Molecule>(std::move(out)) : std::nullopt);
  }
  // The best determined molecules.
  std::vector<std::size_t> best;
  std::array<std::int64_t, 3> best_key{};
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (!resolved[i]) continue;
    const auto key = saturation(*resolved[i]);
    // A strictly better key discards the earlier leaders, an equal one joins them. Keys {0, 2, 1},
    // {0, 3, 0}, {0, 3, 0} leave best holding 1 and 2.
    if (best.empty() || key > best_key) {
      best.assign(1, i);
      best_key = key;
    } else if (key == best_key) {
      best.push_back(i);
    }
  }
  if (!best.empty()) {
    const ir::Molecule& first = *resolved[best.front()];
    const bool one = std::ranges::all_of(
        best, [&](std::size_t i) { return i == best.front() || ir::canonical_eq(first, *resolved[i], false); });
    if (one) {
      molecule = std::move(*resolved[best.front()]);
      return std::move(outcomes[best.front()]);
    }
    // Different molecules, equally good: the atoms whose plans differ.
    ResolveReport report{state.tie_breaks, {}, {}};
    const auto entries = state.completions.iter();
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const AtomId atom = entries[e].first;
      // Comparing with the first leader suffices: if any two plans differ on an atom, at least one
      // of them differs from the first. An atom absent from a plan counts as differing.
      const AtomCandidates* mine = plans.plans[best.front()].get(atom);
      const bool differs = std::ranges::any_of(best, [&](std::size_t i) {
        const AtomCandidates* theirs = plans.plans[i].get(atom);
        return mine == nullptr || theirs == nullptr || *mine != *theirs;
      });
      // Reports the candidates of the incoming state, not the narrowed ones of a plan, and only
      // where there is a real choice of two or more.
      if (differs && entries[e].second.size() >= 2) report.unresolved.insert(atom, entries[e].second);
    }
    return open(std::move(report));
  }
  // No plan determined a molecule. An underdetermined outcome is preferred, then an error, and
  // only when neither exists the first plan's outcome.
  for (ResolveOutcome& o : outcomes)
    if (o && o->is_underdetermined()) return std::move(o);
  for (ResolveOutcome& o : outcomes)
    if (!o) return std::move(o);
  return std::move(outcomes.front());
}

// Builds the report for planning that ended without a run: the plan atoms with their candidates,
// plus a reason per atom when the budget or the charge sum was the cause.
ResolveReport planning_report(const ChargePlans& plans, const ResolveState& state) {
  ResolveReport report{state.tie_breaks, {}, state.left_open};
  const OpenReason reason = [&] {
    switch (plans.kind) {
      case ChargePlans::Kind::Budget: return OpenReason::ChargeBudget;
      case ChargePlans::Kind::Missed: return OpenReason::ChargeSum;
      case ChargePlans::Kind::Ambiguous:
      case ChargePlans::Kind::Plans: break;
    }
    // Serves as a marker for "no reason to add"; the loop below then writes nothing to left_open.
    return OpenReason::Unsettled;
  }();
  for (const AtomId a : plans.atoms) {
    const AtomCandidates* candidates = state.completions.get(a);
    if (candidates != nullptr && candidates->size() >= 2) report.unresolved.insert(a, *candidates);
    if (reason != OpenReason::Unsettled) report.left_open.push_back({a, reason});
  }
  std::ranges::sort(report.left_open);
  report.left_open.erase(std::unique(report.left_open.begin(), report.left_open.end()), report.left_open.end());
  return report;
}

// Undoes the narrowing to one plan in what is reported: each unresolved atom gets its list from
// all again. Outcomes that are not underdetermined pass through unchanged.
ResolveOutcome widened(ResolveOutcome outcome, const AtomCompletions& all) {
  if (!outcome || !outcome->is_underdetermined()) return outcome;
  ResolveReport& report = std::get<ResolveSolution::Underdetermined>(outcome->value).value;
  AtomCompletions full;
  full.reserve(report.unresolved.len());
  for (const auto& [atom, candidates] : report.unresolved.iter()) {
    const AtomCandidates* every = all.get(atom);
    // An atom that all does not know keeps the candidates already reported.
    full.insert(atom, every != nullptr ? *every : candidates);
  }
  report.unresolved = std::move(full);
  return outcome;
}

// Finds aromatic systems in which the answer charges an atom differently from the plan, and limits
// the atoms of those systems to candidates with the answered charge. Without a plan, any nonzero
// charge in the system qualifies. Returns nothing if no list would get shorter.
std::optional<AtomCompletions> rings_as_answered(const ir::Molecule& answer, const AtomCompletions& all,
                                                 const AtomCompletions* plan) {
  const auto forms = answer.atom_forms();
  const auto charge = [](const ir::AtomForm& f) { return f.charge.as_lit(); };
  std::vector<char> differs(forms.size(), 0);
  for (const auto& [atom, candidates] : all.iter()) {
    // Only charges present in the answer matter. An atom planned at +1 but answered neutral does
    // not mark its system.
    if (atom.index() >= forms.size() || charge(forms[atom.index()]).value_or(0) == 0) continue;
    const AtomCandidates* planned = plan != nullptr ? plan->get(atom) : nullptr;
    if (plan == nullptr ||
        (planned != nullptr && !planned->empty() && charge(planned->front()) != charge(forms[atom.index()])))
      differs[atom.index()] = 1;
  }
  std::vector<char> fixed(forms.size(), 0);
  bool any = false;
  for (std::size_t s = 0; s < answer.aromatic_system_count(); ++s) {
    const auto atoms = answer.aromatic_system(AromaticSystemId::from_index(s)).atom_ids();
    if (std::ranges::none_of(atoms, [&](AtomId a) { return differs[a.index()] != 0; })) continue;
    // Fixes the whole system, including atoms whose own charge matched the plan.
    for (const AtomId a : atoms) fixed[a.index()] = 1;
    any = true;
  }
  if (!any) return std::nullopt;
  AtomCompletions out;
  out.reserve(all.len());
  bool narrowed = false;
  for (const auto& [atom, candidates] : all.iter()) {
    if (atom.index() >= forms.size() || fixed[atom.index()] == 0) {
      out.insert(atom, candidates);
      continue;
    }
    AtomCandidates kept;
    for (const ir::AtomForm& c : candidates)
      if (charge(c) == charge(forms[atom.index()])) kept.push_back(c);
    // For an answered charge of +1, candidates charged 0, +1, +1 shrink to two and count as
    // narrowed. If no candidate matches, the full list stays, so an atom never ends up with an
    // emptied list.
    narrowed = narrowed || (!kept.empty() && kept.size() != candidates.size());
    out.insert(atom, kept.empty() ? candidates : std::move(kept));
  }
  if (!narrowed) return std::nullopt;
  return out;
}

// Fills a key in which fewer charges, less spread and more hydrogens and lone pairs give smaller
// numbers. Unpaired electrons, hydrogens and lone pairs are summed over all compared atoms; the
// charge slots count only atoms whose charge was not literal in m.
AnswerRank answer_rank(const ir::Molecule& m, const AtomCompletions& all, const ir::Molecule& answer) {
  AnswerRank rank{};
  const auto forms = m.atom_forms();
  const auto got = answer.atom_forms();
  const std::size_t n = std::min(forms.size(), got.size());
  std::vector<std::int64_t> charge(n, 0);
  // Collected in a pass of its own because the neighbour test below also reads charges of atoms
  // with higher indices.
  for (std::size_t i = 0; i < n; ++i) charge[i] = got[i].charge.as_lit().value_or(0);
  std::int64_t net = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ir::AtomForm& f = got[i];
    rank[5] += f.unpaired_electrons.count.as_lit().value_or(0);
    rank[8] -= f.implicit_hydrogens.as_lit().value_or(0);
    rank[9] -= f.lone_pairs.as_lit().value_or(0);
    if (forms[i].charge.as_lit()) continue;
    const std::int64_t q = charge[i];
    net += q;
    // Squaring penalises concentrated charge: one atom at +2 adds 4, two atoms at +1 add 2.
    rank[2] += q * q;
    if (q == 0) continue;
    ++rank[3];
    const auto* element = f.element.get_if<ir::ElementForm::Lit>();
    if (element != nullptr && element->element == Element::C) ++rank[4];
    if (saturated_charge(m, AtomId::from_index(i), forms[i], q)) ++rank[1];
    // The change from the nearest of the atom's least charges.
    if (const AtomCandidates* candidates = all.get(AtomId::from_index(i))) {
      // With candidate charges -1, +1, +2 and an answer of +2, the least magnitude is 1 and the
      // nearer of -1 and +1 is one step away, so 1 is added. An empty list leaves the maximum in
      // place and adds 0.
      std::int64_t least = INT64_MAX, change = INT64_MAX;
      for (const ir::AtomForm& c : *candidates) least = std::min(least, std::abs(c.charge.as_lit().value_or(0)));
      for (const ir::AtomForm& c : *candidates)
        if (const std::int64_t b = c.charge.as_lit().value_or(0); std::abs(b) == least)
          change = std::min(change, std::abs(q - b));
      rank[6] += change == INT64_MAX ? 0 : change;
    }
    // Looks for a neighbour of opposite sign; q is nonzero at this point. Neighbours whose charge
    // was already literal in m count as partners too.
    bool paired = false;
    for (const ir::NeighborView nb : answer.neighbors(AtomId::from_index(i)))
      if (nb.atom.index() < n && charge[nb.atom.index()] != 0 && (charge[nb.atom.index()] > 0) != (q > 0))
        paired = true;
    rank[7] += paired ? 0 : 1;
  }
  // Taken after the loop so that opposite charges cancel: +1 and -1 give 0, while the squares
  // above still record both.
  rank[0] = std::abs(net);
  return rank;
}

// Whether MostSaturated has charges to plan: some atom's candidates differ
// in charge, or a molecule-level constraint may bound the net charge.
// Without either the one plan is the completions as they stand (a SMILES
// text writes every charge).
bool has_charges_to_plan(const ir::Molecule& m, const AtomCompletions& completions) {
  // Any constraint at all is enough, without checking whether it concerns charge.
  if (!m.constraints().empty()) return true;
  // Each list against its first candidate: most lists hold no other.
  for (const auto& [atom, candidates] : completions.iter())
    for (std::size_t i = 1; i < candidates.size(); ++i)
      if (!(candidates[i].charge == candidates.front().charge)) return true;
  // Reached when each list agrees on one charge. Lists of one or no candidates pass trivially,
  // since the inner loop starts at the second entry and never reads the front of an empty list.
  return false;
}

}  // namespace vesk::chemistry::detail
