#pragma once
// The resolver's outcome over the charge plans of MostSaturated (private to
// the chemistry layer; the resolver uses it).
//
// over_plans runs the rest of the resolution once per plan (each on the
// completions the plan narrowed, the narrowed atoms among the tie-breaks)
// and answers with:
//   - of the determined molecules, the one with fewest unpaired electrons,
//     then most hydrogens, then most lone pairs; several equally good are
//     one answer only when they are the same molecule (a symmetry of the
//     skeleton exchanges their charges: the imidazolium of a charge sum of
//     +1, whichever nitrogen holds the charge), and otherwise an
//     underdetermined report naming the atoms whose charge differs;
//   - without a determined one, the first underdetermined outcome, else
//     the first error, else the first contradiction.
// planning_report: the report of a planning that named atoms instead of
// plans. widened: an underdetermined report over narrowed completions shows
// each unresolved atom with every candidate it had.

#include <array>
#include <functional>
#include <optional>

#include "vesk/chemistry/charges/charge_plan.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"

namespace vesk::chemistry::detail {

using PlanRun = std::function<ResolveOutcome(ir::Molecule& out, ResolveState narrowed)>;
using OpenReport = std::function<ResolveOutcome(ResolveReport report)>;

// `molecule` takes the answer when it is determined; `m1` is the molecule
// the plans were made on.
ResolveOutcome over_plans(ir::Molecule& molecule, const ir::Molecule& m1, const ResolveState& state,
                          const ChargePlans& plans, const PlanRun& run, const OpenReport& open);

// The state with the completions of the one plan, its narrowed atoms among
// the tie-breaks.
ResolveState narrowed(const ResolveState& state, AtomCompletions plan, const std::vector<AtomId>& atoms);

ResolveReport planning_report(const ChargePlans& plans, const ResolveState& state);

ResolveOutcome widened(ResolveOutcome outcome, const AtomCompletions& all);

// The completions `all` with the atoms of every aromatic system of `answer`
// that holds an atom of `all` charged, and charged otherwise than `plan`
// charged it (without a plan, charged at all), narrowed to their candidates
// of the answer's charge: the rings the aromatic selection charged where the
// plan could not (a ring aromatic only as an ion). None where that narrows
// no atom's candidates.
std::optional<AtomCompletions> rings_as_answered(const ir::Molecule& answer, const AtomCompletions& all,
                                                 const AtomCompletions* plan);

// The rank of a resolved molecule among the readings of one drawing `m`
// (`all` its atoms' candidates before any step narrowed them), the order of
// the charge plans over the whole molecule: the size of the net charge of
// the atoms whose charge `m` leaves open, the charged carbons of single
// bonds (such a carbon takes a charge only where nothing else brings the
// net as near zero), the sum of their squares, the
// charged atoms, the charged carbons, the unpaired electrons, the changes
// from each atom's least charge, the charges without an oppositely charged
// neighbour; then more hydrogens, more lone pairs. Less is better.
using AnswerRank = std::array<std::int64_t, 10>;
AnswerRank answer_rank(const ir::Molecule& m, const AtomCompletions& all, const ir::Molecule& answer);

// Whether MostSaturated has charges to plan: some atom's candidates differ
// in charge, or a molecule-level constraint may bound the net charge.
bool has_charges_to_plan(const ir::Molecule& m, const AtomCompletions& completions);

}  // namespace vesk::chemistry::detail
