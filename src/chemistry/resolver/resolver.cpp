// The resolver frame: the fixed order of the steps, the commits between them
// and the mapping of each step's outcome onto the result.

#include "vesk/chemistry/resolver/resolver.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "open_atoms.hpp"
#include "outcomes.hpp"
#include "plan_outcomes.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/chemistry/aromaticity/clar.hpp"
#include "vesk/chemistry/charges/charge_plan.hpp"
#include "vesk/chemistry/valence/own_counts.hpp"
#include "vesk/chemistry/valence/tie_break.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace vesk::chemistry {

namespace {

using Outcome = ResolveOutcome;
using detail::BondElectrons;
using detail::contradictory;
using detail::failed;
using detail::underdetermined;

std::vector<AtomId> system_atoms(const ir::Molecule& m, AromaticSystemId s) {
  return s.index() < m.aromatic_system_count() ? m.aromatic_system(s).atom_ids() : std::vector<AtomId>{};
}

std::vector<AtomId> bond_atoms(const ir::Molecule& m, BondId b) {
  if (b.index() >= m.bond_count()) return {};
  const auto [u, v] = m.graph().record().edges[b.index()];
  return {AtomId(u.value), AtomId(v.value)};
}

// The atoms an aromaticity verdict was reached at: an atom's aromatic
// valence, a system's atoms, a bond's ends; none for the verdicts of the HMO
// and Clar rules on their input.
std::vector<AtomId> verdict_atoms(const ir::Molecule& m, const AromaticityContradiction& c) {
  const auto* inconsistency = std::get_if<AromaticityContradiction::Inconsistency>(&c.error);
  if (inconsistency == nullptr) return {};
  using I = AromaticityInconsistency;
  return std::visit(Overload{
                        [](const I::InvalidAromaticValence& v) { return std::vector<AtomId>{v.atom}; },
                        [&](const I::UnrealizableSystem& v) { return system_atoms(m, v.system); },
                        [&](const I::AromaticValenceMismatch& v) {
                          std::vector<AtomId> out = system_atoms(m, v.system);
                          out.push_back(v.atom);
                          return out;
                        },
                        [&](const I::BondConstraintMismatch& v) {
                          std::vector<AtomId> out = system_atoms(m, v.system);
                          for (AtomId a : bond_atoms(m, v.bond)) out.push_back(a);
                          return out;
                        },
                    },
                    inconsistency->inconsistency.error);
}

// The atoms of a discharge verdict on aromaticity: an atom's aromatic
// valence, a (dative) bond's aromatic flag, an aromatic system's electron
// count; none for every other verdict.
std::vector<AtomId> verdict_atoms(const ir::Molecule& m, const DischargeContradiction& c) {
  const auto* assertion = std::get_if<DischargeContradiction::Assertion>(&c.error);
  if (assertion == nullptr) return {};
  const ir::Constraint& leaf = assertion->constraint;
  if (const auto* a = leaf.get_if<ir::Constraint::Atom>())
    return a->form.get_if<ir::AtomConstraintFamily::AromaticValence>() ? std::vector<AtomId>{a->id}
                                                                       : std::vector<AtomId>{};
  if (const auto* b = leaf.get_if<ir::Constraint::Bond>())
    return b->form.get_if<ir::BondConstraintFamily::Aromatic>() ? bond_atoms(m, b->id) : std::vector<AtomId>{};
  if (const auto* d = leaf.get_if<ir::Constraint::DativeBond>())
    return d->form.get_if<ir::DativeBondConstraintFamily::Aromatic>() && d->id.index() < m.dative_bond_count()
               ? m.dative_bond(d->id).atom_ids()
               : std::vector<AtomId>{};
  if (const auto* s = leaf.get_if<ir::Constraint::AromaticSystem>()) return system_atoms(m, s->id);
  return {};
}

// Under a counts model, a verdict on aromaticity reached at atoms whose ring
// system holds an atom the counts source skipped (its charge or a bond order
// open) rests on that atom's open fields: another value of them may make the
// ring aromatic. The result is then underdetermined, naming the open atoms.
template <class Contradiction>
std::optional<Outcome> resting_on_open_atoms(const ir::Molecule& m, const Contradiction& c, bool counts,
                                             const std::vector<AtomId>& tie_breaks) {
  if (!counts) return std::nullopt;
  const std::vector<AtomId> at = verdict_atoms(m, c);
  if (at.empty()) return std::nullopt;
  std::vector<OpenAtom> open = detail::open_atoms(m, true);
  if (!detail::SkippedRingSystems(m, open).touches(at)) return std::nullopt;
  return ResolveSolution::underdetermined(ResolveReport{tie_breaks, {}, std::move(open)});
}

// The outcome of a stereo step stopped by `stopped`. Under a counts model, a
// stereo site found unrealizable for want of its last ligand at an atom the
// counts source skipped (its charge or a bond order open, and with it its
// hydrogen count) may yet get the hydrogen it lacks from a completion of
// that atom: when every finding that stops the step is of this kind, the
// result is underdetermined, naming the open atoms. Otherwise the first
// finding of any other kind (a mismatch, a centre of open geometry, a site
// with too few neighbours) is the contradiction.
Outcome stereo_verdict(const ir::Molecule& m, const StereoResolver& stereo, StereoContradiction stopped, bool counts,
                       const std::vector<AtomId>& tie_breaks) {
  if (!counts) return contradictory(ResolveContradiction::Stereo{std::move(stopped)});
  std::vector<OpenAtom> open = detail::open_atoms(m, true);
  std::vector<char> skipped(m.atom_count(), 0);
  for (const OpenAtom& o : open)
    if (o.reason == OpenReason::Charge || o.reason == OpenReason::BondOrder) skipped[o.atom.index()] = 1;
  if (std::ranges::find(skipped, 1) == skipped.end())
    return contradictory(ResolveContradiction::Stereo{std::move(stopped)});
  // An atom whose ligands lack only a hydrogen it may yet take: skipped,
  // with its hydrogen count open and `neighbours` explicit neighbours.
  const auto lacks_hydrogen = [&](AtomId a, std::size_t neighbours) {
    return skipped[a.index()] != 0 && !m.atom(a).form->implicit_hydrogens.as_lit() &&
           m.neighbors(a).size() == neighbours;
  };
  const auto centre = [&](AtomId a) { return !m.atom(a).is_in_aromatic_system() && lacks_hydrogen(a, 3); };
  const auto double_bond = [&](BondId b) {
    const std::vector<AtomId> ends = bond_atoms(m, b);
    return std::ranges::any_of(ends, [&](AtomId a) { return lacks_hydrogen(a, 2); });
  };
  const auto of_kind = [](const ir::StereoConfigurationForm& c, ir::StereoKind kind) {
    const auto* kinded = c.as_kinded();
    return kinded != nullptr && kinded->kind == kind;
  };
  using I = StereoInconsistency;
  bool rested = false;
  for (const I& finding : stereo.perception().derive(m).inconsistencies) {
    if (!stereo.stops(finding)) continue;
    const bool rests =
        std::visit(Overload{
                       [&](const I::TetrahedralConstraintUnrealizable& v) { return centre(v.atom); },
                       [&](const I::StereoAtomUnrealizable& v) {
                         const auto s = m.stereo_atom(v.stereo_atom);
                         return of_kind(s.form->configuration, ir::StereoKind::Tetrahedral) && centre(s.site);
                       },
                       [&](const I::CisTransConstraintUnrealizable& v) { return double_bond(v.bond); },
                       [&](const I::StereoBondUnrealizable& v) {
                         const auto s = m.stereo_bond(v.stereo_bond);
                         return of_kind(s.form->configuration, ir::StereoKind::CisTrans) && double_bond(s.site);
                       },
                       [](const auto&) { return false; },
                   },
                   finding.error);
    if (!rests) return contradictory(ResolveContradiction::Stereo{StereoContradiction{finding}});
    rested = true;
  }
  if (!rested) return contradictory(ResolveContradiction::Stereo{std::move(stopped)});
  return ResolveSolution::underdetermined(ResolveReport{tie_breaks, {}, std::move(open)});
}

// Appends every edit of `more` to `edits`, in order. The batches appended
// here name only existing entities, so no creation handle is renumbered.
// Into an empty batch the whole of `more` moves (the same entries and
// counters as pushing them one by one).
void append(ir::Edits& edits, ir::Edits more) {
  if (edits.size() == 0) {
    edits = std::move(more);
    return;
  }
  edits.reserve(more.size());
  for (ir::Edit& e : std::move(more).into_entries()) edits.push(std::move(e));
}

// Whether an edit may change a bond's fields or renumber the bonds.
bool touches_bond_fields(const ir::Edit& e) {
  using K = ir::Edit::Kind;
  switch (e.kind()) {
    case K::RemoveStereoAtoms:
    case K::RemoveStereoBonds:
    case K::AddStereoAtom:
    case K::AddStereoBond:
    case K::ModifyStereoAtomField:
    case K::ModifyStereoBondField:
    case K::ModifyAtomConstraint:
    case K::ModifyBondConstraint:
    case K::ModifyStereoAtomConstraint:
    case K::ModifyStereoBondConstraint: return false;
    default: return true;
  }
}

// Drops the molecule's hold on its parts without making new ones (a fresh
// molecule would allocate every part), so that an editor holding the same
// parts owns them alone.
void release(ir::Molecule& m) { [[maybe_unused]] const ir::Molecule released = std::move(m); }

// Applies a batch through a fresh editor of `m` and builds the result. An
// empty batch changes nothing: `m` itself is the result. The editor takes
// over `m`'s parts, so a part no one else holds is written in place.
std::expected<ir::Molecule, ir::TransactionError> commit(ir::Molecule m, ir::Edits edits) {
  if (edits.size() == 0) return m;
  ir::MoleculeEditor editor(m.shared_handles());
  release(m);
  auto applied = std::move(editor).apply(std::move(edits));
  if (!applied) return std::unexpected(std::move(applied.error()));
  return std::move(*applied).build();
}

// Atoms given their chosen candidates' fields in an editor of a molecule,
// as they are met: the changes a batch of the field edits set_atom_fields
// makes would bring, without the batch. Each atom is written once, from its
// form in the molecule, so each edit's precondition (the stored field
// matches the edit's old value) holds by construction and the editor writes
// the differing fields unchecked. The editor takes over the molecule's parts
// at the first atom that changes.
class FieldWriter {
 public:
  explicit FieldWriter(ir::Molecule& m) : molecule_(m) {}

  void write(AtomId atom, const ir::AtomForm& current, const ir::AtomForm& target) {
    const std::uint8_t fields = ir::differing_atom_fields(current, target);
    if (fields != 0) editor().assign_atom_fields(atom, target, fields);
  }
  ir::MoleculeEditor& editor() {
    if (!editor_) {
      editor_.emplace(molecule_.shared_handles());
      release(molecule_);
    }
    return *editor_;
  }
  // The molecule after the edits: the one given when there were none.
  std::expected<ir::Molecule, ir::TransactionError> finish(ir::Edits more) && {
    if (more.size() != 0) {
      auto applied = std::move(editor()).apply(std::move(more));
      if (!applied) return std::unexpected(std::move(applied.error()));
      editor_.emplace(std::move(*applied));
    }
    if (!editor_) return std::move(molecule_);
    return std::move(*editor_).build();
  }

 private:
  ir::Molecule& molecule_;
  std::optional<ir::MoleculeEditor> editor_;
};

// The molecule `m1` with each atom of `completions` given its chosen
// candidate's fields, except the atoms of `withheld` (ascending), which stay
// as they are; none when an edit is refused.
std::optional<ir::Molecule> with_candidates(ir::Molecule m1, const AtomCompletions& completions,
                                            std::span<const std::uint32_t> chosen, std::span<const AtomId> withheld) {
  const auto atom_forms = m1.atom_forms();
  FieldWriter writer(m1);
  const auto entries = completions.iter();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [atom, candidates] = entries[i];
    if (std::ranges::binary_search(withheld, atom)) continue;
    writer.write(atom, atom_forms[atom.index()], candidates[chosen[i]]);
  }
  auto built = std::move(writer).finish({});
  if (!built) return std::nullopt;
  return std::move(*built);
}

// The molecule-level constraint the valence tie-break ran ahead of, if any:
// one that `m2`, the constitution with every choice made, contradicts and
// `m1` with the choices of the atoms `decided` withheld does not. Only then
// may another choice at those atoms satisfy it.
std::optional<ir::Constraint> tie_break_contradicts(const ir::Molecule& m1, const ir::Molecule& m2,
                                                    const AtomCompletions& completions,
                                                    std::span<const std::uint32_t> chosen,
                                                    std::span<const AtomId> decided) {
  const ConstraintInvariantsValidator validator{true};
  const auto contradicts = [&](const ir::Molecule& m, const ir::Constraint& c) {
    const auto status = validator.evaluate(m, c);
    return status && status->kind() == ConstraintStatus::Kind::Contradictory;
  };
  std::optional<ir::Molecule> withheld;
  std::size_t k = 0;
  for (const ir::Constraint& c : m2.constraints()) {
    const std::size_t at = k++;
    if (!contradicts(m2, c)) continue;
    if (!withheld) withheld = with_candidates(m1, completions, chosen, decided);
    if (!withheld || at >= withheld->constraints().size()) return std::nullopt;
    if (!contradicts(*withheld, withheld->constraints().entries()[at])) return c;
  }
  return std::nullopt;
}

// The atoms a molecule-level constraint ranges over: those it lists (of a
// bond-order sum, the ends of its bonds), or every atom.
std::vector<char> constraint_scope(const ir::Molecule& m, const ir::Constraint& c) {
  using MC = ir::MoleculeConstraint;
  std::vector<char> in(m.atom_count(), 0);
  const auto* leaf = c.get_if<ir::Constraint::Molecule>();
  const std::optional<std::vector<AtomId>>* atoms = nullptr;
  if (leaf != nullptr) {
    const MC& mc = leaf->constraint;
    if (const auto* s = mc.get_if<MC::ChargeSum>()) atoms = &s->atoms;
    if (const auto* s = mc.get_if<MC::UnpairedElectronCoupling>()) atoms = &s->atoms;
    if (const auto* s = mc.get_if<MC::Connected>()) atoms = &s->atoms;
    if (const auto* s = mc.get_if<MC::BondOrderSum>(); s != nullptr && s->bonds) {
      for (const BondId b : *s->bonds)
        for (const AtomId a : bond_atoms(m, b)) in[a.index()] = 1;
      return in;
    }
  }
  if (atoms == nullptr || !*atoms) {
    std::ranges::fill(in, 1);
    return in;
  }
  for (const AtomId a : **atoms)
    if (a.index() < in.size()) in[a.index()] = 1;
  return in;
}

// The report of a constraint the tie-break ran ahead of: the decided atoms
// it ranges over stay open with all their candidates (those whose charge
// varies, for a charge sum, named as missing it); the other tie-breaks
// stand.
ResolveReport withdrawn(const ir::Molecule& m, const ir::Constraint& c, const ResolveState& state,
                        std::span<const AtomId> decided) {
  const std::vector<char> scope = constraint_scope(m, c);
  const auto* leaf = c.get_if<ir::Constraint::Molecule>();
  const bool charge_sum = leaf != nullptr && leaf->constraint.get_if<ir::MoleculeConstraint::ChargeSum>() != nullptr;
  std::vector<AtomId> named;
  for (const AtomId a : decided) {
    if (!scope[a.index()]) continue;
    const AtomCandidates& candidates = *state.completions.get(a);
    const bool varies = std::ranges::any_of(
        candidates, [&](const ir::AtomForm& f) { return !(f.charge == candidates.front().charge); });
    if (!charge_sum || varies) named.push_back(a);
  }
  if (named.empty()) named.assign(decided.begin(), decided.end());
  ResolveReport report{{}, {}, state.left_open};
  std::ranges::set_difference(state.tie_breaks, named, std::back_inserter(report.tie_breaks));
  for (const AtomId a : named) {
    report.unresolved.insert(a, *state.completions.get(a));
    if (charge_sum) report.left_open.push_back({a, OpenReason::ChargeSum});
  }
  std::ranges::sort(report.left_open);
  return report;
}

}  // namespace

Resolver Resolver::with_config(const ChemistryModel& model, const ResolveConfig& config) {
  return Resolver(ValenceResolver(model.valence),
                  AromaticityResolver::with_config(model.aromaticity, config.aromaticity),
                  StereoResolver(model.stereo, config.stereo), config);
}

bool stopped_at_clar_budget(const ResolveOutcome& outcome) {
  if (!outcome || outcome->kind() != ResolveSolution::Kind::Underdetermined) return false;
  const auto& report = std::get<ResolveSolution::Underdetermined>(outcome->value).value;
  return std::ranges::any_of(report.left_open, [](const OpenAtom& o) { return o.reason == OpenReason::ClarBudget; });
}

namespace {

// Each resolution is one call: what the Clar rule keeps between the
// selections of a call, and the one budget they spend, end with it (inside
// a reading, with the reading). A call whose sextet work passes that budget
// in a later selection (the charge plans are selected one by one) ends
// there, not with what the selections before chose: the molecule as it came
// is resolved again, and stops at its first sextet choice.
template <class Run>
ResolveOutcome one_call(bool sextets, ir::Molecule& molecule, Run&& run) {
  const ClarChoiceScope clar_choices;
  if (!sextets || !clar_choices.outermost()) return run(molecule);
  ir::Molecule given = molecule;
  auto outcome = run(molecule);
  if (!ClarChoiceScope::current_work()->passed() || stopped_at_clar_budget(outcome)) return outcome;
  molecule = std::move(given);
  return run(molecule);
}

}  // namespace

ResolveOutcome Resolver::resolve(ir::Molecule& molecule) const {
  return one_call(std::holds_alternative<ClarAromaticity>(aromaticity_.rule), molecule,
                  [&](ir::Molecule& m) { return run(m, false); });
}

ResolveOutcome Resolver::resolve_consuming(ir::Molecule& molecule) const {
  return one_call(std::holds_alternative<ClarAromaticity>(aromaticity_.rule), molecule,
                  [&](ir::Molecule& m) { return run(m, true); });
}

ResolveOutcome Resolver::run(ir::Molecule& molecule, bool consume) const {
  // 1-2. Placement and its commit. A consumed molecule hands its parts to
  // the first commit, so that the editors after it own what they write.
  auto placement = plan_placement(molecule);
  if (!placement) return contradictory(ResolveContradiction::Placement{std::move(placement.error())});
  auto m1 = commit(consume ? std::move(molecule) : molecule, std::move(*placement));
  if (!m1) return failed(ResolveError::PlacementCommit{std::move(m1.error())});

  // 3. Valence admission. Under a counts model an atom of open charge, or
  // with a bond of open order, gets no candidates: such atoms are named when
  // the result is underdetermined.
  const bool counts = std::holds_alternative<ValenceCandidateSource::Counts>(valence_.source().source);
  auto admission = valence_.admit(*m1);
  switch (admission.kind()) {
    case decltype(admission)::Kind::Determined: break;
    case decltype(admission)::Kind::Underdetermined: return underdetermined(std::vector<AtomId>{}, *m1, counts);
    case decltype(admission)::Kind::Contradictory:
      return contradictory(ResolveContradiction::Valence{std::move(*admission.contradiction())});
  }
  ResolveState state = std::move(std::get<0>(admission.value).value);
  // A candidate whose hydrogens the atom's own asserted counts exclude is
  // no completion of it.
  meet_own_counts(*m1, state.completions);

  // A charge sum that no choice of the atoms' candidates reaches is a
  // contradiction whatever the later steps choose.
  if (auto sum = detail::unreachable_charge_sum(*m1, state.completions))
    return contradictory(ResolveContradiction::Discharge{DischargeContradiction{DischargeContradiction::Invariants{
        ConstraintInvariantsContradiction{ConstraintInvariantsContradiction::Molecule{std::move(*sum)}}}}});

  // Under MostSaturated the charges are chosen first (charge_step.cpp).
  if (valence_.tie_break() == ValenceTieBreak::MostSaturated) {
    if (auto chosen = by_components(molecule, *m1, state, counts)) return std::move(*chosen);
    std::vector<AtomId> halides = withheld_halides(*m1, state.completions);
    if (halides.empty()) return choose_charges(molecule, std::move(*m1), std::move(state), counts);
    return with_halides(molecule, std::move(*m1), std::move(state), std::move(halides), counts);
  }
  return complete(molecule, std::move(*m1), std::move(state), counts);
}

bool& detail::aromatic_search_seen() {
  thread_local bool seen = false;
  return seen;
}

namespace {

// How deep the readings of open ties are followed on this thread: a tie's
// readings are completed one by one, and a tie met inside one of them is
// followed once more at most.
thread_local int tie_depth = 0;
constexpr int kTieDepth = 1;
// The most ties one selection may leave for the rest to tell apart, and the
// most readings of the tie followed.
constexpr std::size_t kTiesFollowed = 1, kTieReadings = 6;

struct TieDepth {
  TieDepth() { ++tie_depth; }
  ~TieDepth() { --tie_depth; }
  TieDepth(const TieDepth&) = delete;
  TieDepth& operator=(const TieDepth&) = delete;
};

}  // namespace

ResolveOutcome Resolver::complete(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, bool counts) const {
  // 4. Aromaticity selection.
  const std::size_t systems_before = state.aromatic_systems.size();
  auto selection = aromaticity_.select(m1, std::move(state), valence_.tie_break());
  if (!selection) return failed(ResolveError::Aromaticity{std::move(selection.error())});
  switch (selection->kind()) {
    case AromaticitySelection::Kind::Determined: break;
    case AromaticitySelection::Kind::Underdetermined:
      return underdetermined(selection->result()->to_report(), m1, counts);
    case AromaticitySelection::Kind::Contradictory:
      if (auto open = resting_on_open_atoms(m1, *selection->contradiction(), counts, {})) return std::move(*open);
      return contradictory(ResolveContradiction::Aromaticity{*selection->contradiction()});
  }
  state = std::move(std::get<AromaticitySelection::Determined>(selection->value).value);
  if (state.aromatic_searched) detail::aromatic_search_seen() = true;
  // A tie the rest of the molecule tells apart is settled; one it does not
  // stays open (its atoms keep their candidates).
  if (!state.open_ties.empty() && state.open_ties.size() <= kTiesFollowed && tie_depth < kTieDepth &&
      state.open_ties.front().size() <= kTieReadings)
    if (auto told = tie_told_apart(molecule, m1, state, systems_before, state.open_ties.front(), counts))
      return std::move(*told);

  // The charges MostSaturated still chooses: planned over the atoms outside
  // the selection's choices (those it left open keep every candidate).
  if (valence_.tie_break() == ValenceTieBreak::MostSaturated && detail::has_charges_to_plan(m1, state.completions)) {
    detail::ChargePlans plans = detail::plan_charges(m1, state.completions, false);
    if (plans.kind != detail::ChargePlans::Kind::Plans)
      return underdetermined(detail::planning_report(plans, state), m1, counts);
    if (plans.plans.size() > 1)
      return detail::over_plans(
          molecule, m1, state, plans,
          [&](ir::Molecule& out, ResolveState narrowed) {
            return constitute(out, ir::Molecule(m1), std::move(narrowed), counts);
          },
          [&](ResolveReport report) { return underdetermined(std::move(report), m1, counts); });
    state = detail::narrowed(state, std::move(plans.plans.front()), plans.atoms);
  }
  return constitute(molecule, std::move(m1), std::move(state), counts);
}

// The readings of a tie the aromatic selection left open (equally good for
// their ring, no symmetry exchanging them), each completed with the rest of
// the molecule and ranked over the whole of it: the best, where it is one
// molecule; none (the tie stays open) where equally good answers are
// different molecules, or some reading leaves the rest open.
std::optional<ResolveOutcome> Resolver::tie_told_apart(
    ir::Molecule& molecule, const ir::Molecule& m1, const ResolveState& state, std::size_t systems_before,
    const std::vector<std::vector<std::pair<AtomId, ir::AtomForm>>>& tie, bool counts) const {
  const TieDepth deeper;
  struct Reading {
    detail::AnswerRank rank;
    ir::Molecule molecule;
    ResolveOutcome outcome;
  };
  std::optional<Reading> best;
  bool several = false;
  for (const auto& reading : tie) {
    ResolveState branch = state;
    branch.aromatic_systems.resize(systems_before);
    branch.open_ties.clear();
    for (const auto& [atom, form] : reading) branch.completions.insert(atom, AtomCandidates{form});
    ir::Molecule out = m1;
    auto outcome = complete(out, m1, std::move(branch), counts);
    if (!outcome) return std::nullopt;
    if (outcome->kind() == ResolveSolution::Kind::Contradictory) continue;
    if (!outcome->is_determined()) return std::nullopt;
    const detail::AnswerRank rank = detail::answer_rank(m1, state.completions, out);
    if (best && rank > best->rank) continue;
    if (best && rank == best->rank) {
      several = several || !ir::canonical_eq(best->molecule, out, false);
      continue;
    }
    best.emplace(Reading{rank, std::move(out), std::move(outcome)});
    several = false;
  }
  if (!best || several) return std::nullopt;
  molecule = std::move(best->molecule);
  return std::move(best->outcome);
}

ResolveOutcome Resolver::constitute(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, bool counts) const {
  // 5. Valence tie-break.
  std::vector<AtomId> decided;
  std::vector<std::uint32_t> chosen =
      choose_candidates(state, valence_.tie_break() == ValenceTieBreak::MostSaturated, decided);
  // The atoms of a tie the aromatic selection left open take no candidate
  // here: each would claim an aromatic valence no planned system holds.
  if (!state.open_ties.empty()) {
    std::vector<AtomId> tied;
    for (const auto& tie : state.open_ties)
      for (const auto& reading : tie)
        for (const auto& entry : reading) tied.push_back(entry.first);
    std::ranges::sort(tied);
    const auto entries = state.completions.iter();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].second.size() >= 2 && std::ranges::binary_search(tied, entries[i].first)) {
        if (chosen[i] != kOpenChoice) {
          std::erase(decided, entries[i].first);
          std::erase(state.tie_breaks, entries[i].first);
        }
        chosen[i] = kOpenChoice;
      }
  }

  // 6. The report: the atoms still with several candidates.
  if (std::ranges::find(chosen, kOpenChoice) != chosen.end()) {
    ResolveReport report{state.tie_breaks, {}, state.left_open};
    const auto entries = state.completions.iter();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (chosen[i] == kOpenChoice) report.unresolved.insert(entries[i].first, entries[i].second);
    return underdetermined(std::move(report), m1, counts);
  }
  // The tie-break's choices are checked against the molecule-level
  // constraints once the constitution is built; the molecule before it is
  // kept for that (shared parts, copied only where the constitution writes).
  std::optional<ir::Molecule> before_choice;
  if (!decided.empty() && !m1.constraints().empty()) before_choice = m1;

  // 7-8. The constitution and its commit: the aromatic systems planned on
  // M1, then each atom takes its candidate's fields (keeping its own
  // constraints), then the systems are added.
  ir::Edits systems;
  if (!state.aromatic_systems.empty()) {
    std::vector<std::vector<AtomId>> existing;
    existing.reserve(m1.aromatic_system_count());
    for (std::size_t i = 0; i < m1.aromatic_system_count(); ++i)
      existing.push_back(m1.aromatic_system(AromaticSystemId::from_index(i)).atom_ids());
    for (auto& [atoms, form] : state.aromatic_systems) {
      if (!existing.empty()) {
        std::vector<AtomId> sorted = atoms;
        std::ranges::sort(sorted);
        if (std::ranges::find(existing, sorted) != existing.end()) continue;
      }
      append(systems, aromaticity_.plan_system(m1, std::move(atoms), std::move(form)));
    }
  }
  // The forms stay alive in the editor that takes them over.
  const auto atom_forms = m1.atom_forms();
  FieldWriter constitution(m1);
  const auto entries = state.completions.iter();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [atom, candidates] = entries[i];
    constitution.write(atom, atom_forms[atom.index()], candidates[chosen[i]]);
  }
  auto m2 = std::move(constitution).finish(std::move(systems));
  if (!m2) return failed(ResolveError::ConstitutionCommit{std::move(m2.error())});
  // A choice of the tie-break that discharge would reject, where leaving
  // those atoms open would not, is withdrawn: they stay unresolved.
  if (before_choice)
    if (auto missed = tie_break_contradicts(*before_choice, *m2, state.completions, chosen, decided))
      return underdetermined(withdrawn(*before_choice, *missed, state, decided), *before_choice, counts);

  // 9. Stereo.
  auto stereo = stereo_.plan(*m2);
  switch (stereo.kind()) {
    case decltype(stereo)::Kind::Determined: break;
    case decltype(stereo)::Kind::Underdetermined: return underdetermined(std::move(state.tie_breaks), *m2, counts);
    case decltype(stereo)::Kind::Contradictory:
      return stereo_verdict(*m2, stereo_, std::move(*stereo.contradiction()), counts, state.tie_breaks);
  }

  // 10. Bonds and multicenter bonds, both planned on M2. When the stereo
  // edits leave the bonds' fields and ids alone (they add, remove and change
  // stereo entities and constraints), the bond completion is written into
  // the editor after them, read from the same fields, with no batch.
  ir::Edits stereo_edits = std::move(std::get<0>(stereo.value).value);
  const bool bonds_written = std::ranges::none_of(stereo_edits.entries(), touches_bond_fields);
  ir::Edits bonds = bonds_written ? ir::Edits{} : bonds_.plan(*m2);
  const bool bonds_complete = bonds_written ? !bonds_.completes_any(*m2) : bonds.size() == 0;
  auto multicenter = multicenter_bonds_.plan(*m2);

  // 11. One editor: stereo, bonds, then (when determined) multicenter.
  std::optional<ir::Molecule> m3;
  {
    const bool any = stereo_edits.size() != 0 || !bonds_complete ||
                     (multicenter.is_determined() && multicenter.result()->size() != 0);
    std::optional<ir::MoleculeEditor> editor;
    if (any) {
      editor.emplace(m2->shared_handles());
      release(*m2);
    }
    if (stereo_edits.size() != 0) {
      auto next = std::move(*editor).apply(std::move(stereo_edits));
      if (!next) return failed(ResolveError::Stereo{std::move(next.error())});
      editor.emplace(std::move(*next));
    }
    if (bonds_written && !bonds_complete) bonds_.complete(*editor);
    if (bonds.size() != 0) {
      auto next = std::move(*editor).apply(std::move(bonds));
      if (!next) return failed(ResolveError::Bonds{std::move(next.error())});
      editor.emplace(std::move(*next));
    }
    switch (multicenter.kind()) {
      case decltype(multicenter)::Kind::Determined: break;
      case decltype(multicenter)::Kind::Underdetermined: {
        if (!editor) return underdetermined(std::move(state.tie_breaks), *m2, counts);
        return underdetermined(std::move(state.tie_breaks), std::move(*editor).build(), counts);
      }
      case decltype(multicenter)::Kind::Contradictory:
        return contradictory(ResolveContradiction::Multicenter{std::move(*multicenter.contradiction())});
    }
    ir::Edits& multicenter_edits = std::get<0>(multicenter.value).value;
    if (multicenter_edits.size() != 0) {
      auto next = std::move(*editor).apply(std::move(multicenter_edits));
      if (!next) return failed(ResolveError::Multicenter{std::move(next.error())});
      editor.emplace(std::move(*next));
    }
    m3.emplace(editor ? std::move(*editor).build() : std::move(*m2));
  }

  // 12. Discharge.
  auto discharge = plan_discharge(*m3);
  if (!discharge) return failed(ResolveError::DischargeEvaluation{std::move(discharge.error())});
  if (const auto* c = discharge->contradiction()) {
    if (auto open = resting_on_open_atoms(*m3, *c, counts, state.tie_breaks)) return std::move(*open);
    return contradictory(ResolveContradiction::Discharge{*c});
  }
  auto m4 = commit(std::move(*m3), std::move(std::get<DischargePlan::Determined>(discharge->value).value));
  if (!m4) return failed(ResolveError::DischargeCommit{std::move(m4.error())});

  // 13. Only a concrete result reaches the caller, and only one whose
  // aromatic systems' electrons pair up.
  if (!m4->is_concrete()) return underdetermined(std::move(state.tie_breaks), *m4, counts, BondElectrons::Completed);
  if (std::vector<OpenAtom> odd = detail::odd_systems(*m4); !odd.empty())
    return underdetermined(ResolveReport{std::move(state.tie_breaks), {}, std::move(odd)}, *m4, counts);
  molecule = std::move(*m4);
  return ResolveSolution::determined(ResolveReport{std::move(state.tie_breaks), {}, {}});
}

std::string ResolveContradiction::message() const {
  return std::visit(Overload{
                        [](const Placement& p) { return p.contradiction.message(); },
                        [](const Valence& v) { return v.contradiction.message(); },
                        [](const Aromaticity& a) { return a.contradiction.message(); },
                        [](const Stereo& s) { return s.contradiction.message(); },
                        [](const Multicenter& m) { return m.contradiction.message(); },
                        [](const Discharge& d) { return d.contradiction.message(); },
                    },
                    error);
}

std::string ResolveError::message() const {
  return std::visit(
      Overload{
          [](const Aromaticity& a) { return a.error.message(); },
          [](const Stereo& s) { return s.error.message(); },
          [](const Bonds& b) { return b.error.message(); },
          [](const Multicenter& m) { return m.error.message(); },
          [](const ConstitutionCommit& c) { return fmt::format("constitution commit failed: {}", c.error.message()); },
          [](const PlacementCommit& p) { return fmt::format("placement commit failed: {}", p.error.message()); },
          [](const DischargeEvaluation& d) {
            return fmt::format("discharge evaluation failed: {}", d.error.message());
          },
          [](const DischargeCommit& d) { return fmt::format("discharge commit failed: {}", d.error.message()); },
      },
      error);
}

}  // namespace vesk::chemistry
