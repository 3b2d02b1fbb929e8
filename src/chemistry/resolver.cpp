// The resolver frame: the fixed order of the steps, the commits between them
// and the mapping of each step's outcome onto the result.

#include "vesk/chemistry/resolver.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "field_edits.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace vesk::chemistry {

namespace {

using Outcome = ResolveOutcome;

Outcome contradictory(ResolveContradiction::Variant c) { return ResolveSolution::contradictory({std::move(c)}); }
Outcome failed(ResolveError::Variant e) { return std::unexpected(ResolveError{std::move(e)}); }
Outcome underdetermined(std::vector<AtomId> tie_breaks) {
  return ResolveSolution::underdetermined(ResolveReport{std::move(tie_breaks), {}});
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

// Atom field edits applied to an editor of a molecule as they are made, in
// the order a batch would hold them: the same checked changes as a commit,
// without the batch. The editor takes over the molecule's parts at the first
// edit; the first failure is kept and the later edits are dropped.
class FieldWriter {
 public:
  explicit FieldWriter(ir::Molecule& m) : molecule_(m) {}

  void push(ir::Edit::ModifyAtomField&& e) {
    if (!result_) return;
    result_ = editor().apply_modify_atom_field(AtomId(static_cast<std::uint32_t>(e.id.number())), std::move(e.change));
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
    if (!result_) return std::unexpected(std::move(result_.error()));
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
  std::expected<void, ir::TransactionError> result_;
};

// The candidate's literal ranks: implicit hydrogens and lone pairs (more is
// better), unpaired electrons (fewer is better), as one key where greater
// is better.
std::array<std::int64_t, 3> saturation_key(const ir::AtomForm& f) {
  return {compare::field_rank(ir::AtomFieldKind::ImplicitHydrogens, f),
          compare::field_rank(ir::AtomFieldKind::LonePairs, f),
          -compare::field_rank(ir::AtomFieldKind::UnpairedElectrons, f)};
}

// Marks a completion entry with several candidates and none taken.
constexpr std::uint32_t kOpen = UINT32_MAX;

// The position of the candidate each completion entry takes: the only one;
// under MostSaturated, for an atom with several candidates whose best is
// unique, that best one (the atom recorded in the tie breaks); else kOpen.
// The lists themselves stay as they are.
std::vector<std::uint32_t> choose_candidates(ResolveState& state, bool most_saturated) {
  std::vector<std::uint32_t> chosen;
  chosen.reserve(state.completions.len());
  for (const auto& entry : state.completions.iter()) {
    const AtomCandidates& candidates = entry.second;
    if (candidates.size() < 2) {
      chosen.push_back(0);
      continue;
    }
    if (!most_saturated) {
      chosen.push_back(kOpen);
      continue;
    }
    std::uint32_t best = 0;
    std::size_t equal = 1;
    auto best_key = saturation_key(candidates[0]);
    for (std::uint32_t i = 1; i < candidates.size(); ++i) {
      const auto key = saturation_key(candidates[i]);
      if (key > best_key) {
        best = i;
        best_key = key;
        equal = 1;
      } else if (key == best_key) {
        ++equal;
      }
    }
    chosen.push_back(equal == 1 ? best : kOpen);
  }
  if (most_saturated) {
    const auto entries = state.completions.iter();
    std::size_t decided = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) decided += entries[i].second.size() >= 2 && chosen[i] != kOpen;
    state.tie_breaks.reserve(state.tie_breaks.size() + decided);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].second.size() >= 2 && chosen[i] != kOpen) state.tie_breaks.push_back(entries[i].first);
    std::ranges::sort(state.tie_breaks);
    state.tie_breaks.erase(std::unique(state.tie_breaks.begin(), state.tie_breaks.end()), state.tie_breaks.end());
  }
  return chosen;
}

}  // namespace

ResolveReport ResolveState::to_report() const {
  ResolveReport report{tie_breaks, {}};
  for (const auto& [atom, candidates] : completions.iter())
    if (candidates.size() >= 2) report.unresolved.insert(atom, candidates);
  return report;
}

Resolver Resolver::with_config(const ChemistryModel& model, const ResolveConfig& config) {
  return Resolver(ValenceResolver(model.valence),
                  AromaticityResolver::with_config(model.aromaticity, config.aromaticity),
                  StereoResolver(model.stereo, config.stereo), config);
}

ResolveOutcome Resolver::resolve(ir::Molecule& molecule) const { return run(molecule, false); }

ResolveOutcome Resolver::resolve_consuming(ir::Molecule& molecule) const { return run(molecule, true); }

ResolveOutcome Resolver::run(ir::Molecule& molecule, bool consume) const {
  // 1-2. Placement and its commit. A consumed molecule hands its parts to
  // the first commit, so that the editors after it own what they write.
  auto placement = plan_placement(molecule);
  if (!placement) return contradictory(ResolveContradiction::Placement{std::move(placement.error())});
  auto m1 = commit(consume ? std::move(molecule) : molecule, std::move(*placement));
  if (!m1) return failed(ResolveError::PlacementCommit{std::move(m1.error())});

  // 3. Valence admission.
  auto admission = valence_.admit(*m1);
  switch (admission.kind()) {
    case decltype(admission)::Kind::Determined: break;
    case decltype(admission)::Kind::Underdetermined: return underdetermined({});
    case decltype(admission)::Kind::Contradictory:
      return contradictory(ResolveContradiction::Valence{std::move(*admission.contradiction())});
  }
  ResolveState state = std::move(std::get<0>(admission.value).value);

  // 4. Aromaticity selection.
  auto selection = aromaticity_.select(*m1, std::move(state), valence_.tie_break());
  if (!selection) return failed(ResolveError::Aromaticity{std::move(selection.error())});
  switch (selection->kind()) {
    case AromaticitySelection::Kind::Determined: break;
    case AromaticitySelection::Kind::Underdetermined:
      return ResolveSolution::underdetermined(selection->result()->to_report());
    case AromaticitySelection::Kind::Contradictory:
      return contradictory(ResolveContradiction::Aromaticity{*selection->contradiction()});
  }
  state = std::move(std::get<AromaticitySelection::Determined>(selection->value).value);

  // 5. Valence tie-break.
  const std::vector<std::uint32_t> chosen =
      choose_candidates(state, valence_.tie_break() == ValenceTieBreak::MostSaturated);

  // 6. The report: the atoms still with several candidates.
  if (std::ranges::find(chosen, kOpen) != chosen.end()) {
    ResolveReport report{state.tie_breaks, {}};
    const auto entries = state.completions.iter();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (chosen[i] == kOpen) report.unresolved.insert(entries[i].first, entries[i].second);
    return ResolveSolution::underdetermined(std::move(report));
  }

  // 7-8. The constitution and its commit: the aromatic systems planned on
  // M1, then each atom takes its candidate's fields (keeping its own
  // constraints), then the systems are added.
  ir::Edits systems;
  if (!state.aromatic_systems.empty()) {
    std::vector<std::vector<AtomId>> existing;
    existing.reserve(m1->aromatic_system_count());
    for (std::size_t i = 0; i < m1->aromatic_system_count(); ++i)
      existing.push_back(m1->aromatic_system(AromaticSystemId::from_index(i)).atom_ids());
    for (auto& [atoms, form] : state.aromatic_systems) {
      if (!existing.empty()) {
        std::vector<AtomId> sorted = atoms;
        std::ranges::sort(sorted);
        if (std::ranges::find(existing, sorted) != existing.end()) continue;
      }
      append(systems, aromaticity_.plan_system(*m1, std::move(atoms), std::move(form)));
    }
  }
  // The forms stay alive in the editor that takes them over.
  const auto atom_forms = m1->atom_forms();
  FieldWriter constitution(*m1);
  const auto entries = state.completions.iter();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [atom, candidates] = entries[i];
    detail::set_atom_fields(constitution, ir::AtomHandle::id(atom), atom_forms[atom.index()], candidates[chosen[i]]);
  }
  auto m2 = std::move(constitution).finish(std::move(systems));
  if (!m2) return failed(ResolveError::ConstitutionCommit{std::move(m2.error())});

  // 9. Stereo.
  auto stereo = stereo_.plan(*m2);
  switch (stereo.kind()) {
    case decltype(stereo)::Kind::Determined: break;
    case decltype(stereo)::Kind::Underdetermined: return underdetermined(std::move(state.tie_breaks));
    case decltype(stereo)::Kind::Contradictory:
      return contradictory(ResolveContradiction::Stereo{std::move(*stereo.contradiction())});
  }

  // 10. Bonds and multicenter bonds, both planned on M2.
  ir::Edits bonds = bonds_.plan(*m2);
  auto multicenter = multicenter_bonds_.plan(*m2);

  // 11. One editor: stereo, bonds, then (when determined) multicenter.
  ir::Edits stereo_edits = std::move(std::get<0>(stereo.value).value);
  std::optional<ir::Molecule> m3;
  {
    const bool any = stereo_edits.size() != 0 || bonds.size() != 0 ||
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
    if (bonds.size() != 0) {
      auto next = std::move(*editor).apply(std::move(bonds));
      if (!next) return failed(ResolveError::Bonds{std::move(next.error())});
      editor.emplace(std::move(*next));
    }
    switch (multicenter.kind()) {
      case decltype(multicenter)::Kind::Determined: break;
      case decltype(multicenter)::Kind::Underdetermined: return underdetermined(std::move(state.tie_breaks));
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
  if (const auto* c = discharge->contradiction()) return contradictory(ResolveContradiction::Discharge{*c});
  auto m4 = commit(std::move(*m3), std::move(std::get<DischargePlan::Determined>(discharge->value).value));
  if (!m4) return failed(ResolveError::DischargeCommit{std::move(m4.error())});

  // 13. Only a concrete result reaches the caller.
  if (!m4->is_concrete()) return underdetermined(std::move(state.tie_breaks));
  molecule = std::move(*m4);
  return ResolveSolution::determined(ResolveReport{std::move(state.tie_breaks), {}});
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
