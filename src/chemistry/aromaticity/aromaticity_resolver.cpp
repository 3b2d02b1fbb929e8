// The aromaticity step: its messages, `with_config`, `plan_system`, and
// `select` running the selection's phases in order (aromatic_selection.hpp
// lists the files that hold them).
#include "vesk/chemistry/aromaticity/aromaticity_resolver.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <boost/container/small_vector.hpp>

#include "aromatic_selection.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/aromaticity/clar.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry {

std::string AromaticityContradiction::message() const {
  switch (kind()) {
    case Kind::InvalidHmoInput: return fmt::format("hmo: invalid input: {}", std::get<InvalidHmoInput>(error).text);
    case Kind::NonBenzenoidInput:
      return fmt::format("clar: non-benzenoid input: {}", std::get<NonBenzenoidInput>(error).text);
    case Kind::Inconsistency:
      return fmt::format("aromaticity inconsistency: {}", std::get<Inconsistency>(error).inconsistency.message());
  }
  stop("aromaticity contradiction kind");
}

void AromaticityContradiction::debug_fmt(DebugOut& out) const {
  switch (kind()) {
    case Kind::InvalidHmoInput:
      out.tuple("InvalidHmoInput").item(std::get<InvalidHmoInput>(error).text).finish();
      return;
    case Kind::NonBenzenoidInput:
      out.tuple("NonBenzenoidInput").item(std::get<NonBenzenoidInput>(error).text).finish();
      return;
    case Kind::Inconsistency:
      out.tuple("Inconsistency").item(std::get<Inconsistency>(error).inconsistency).finish();
      return;
  }
}

void AromaticityError::debug_fmt(DebugOut& out) const {
  switch (kind()) {
    case Kind::MissingHmoParameters:
      out.tuple("MissingHmoParameters").item(std::get<MissingHmoParameters>(error).text).finish();
      return;
    case Kind::RuleNotBuilt: out.tuple("RuleNotBuilt").item(std::get<RuleNotBuilt>(error).rule).finish(); return;
  }
}

std::string AromaticityError::message() const {
  switch (kind()) {
    case Kind::MissingHmoParameters:
      return fmt::format("hmo: missing parameters: {}", std::get<MissingHmoParameters>(error).text);
    case Kind::RuleNotBuilt:
      return fmt::format("the {} aromaticity rule is not built yet", std::get<RuleNotBuilt>(error).rule);
  }
  stop("aromaticity error kind");
}

AromaticityResolver AromaticityResolver::with_config(const AromaticityModel& model,
                                                     const AromaticityResolveConfig& config) {
  AromaticityResolver r;
  switch (model.rule.kind()) {
    case AromaticityRule::Kind::Hueckel:
      r.rule = HueckelAromaticity{model.scope, std::get<AromaticityRule::Hueckel>(model.rule.rule).ring_limits};
      break;
    case AromaticityRule::Kind::Hmo:
      r.rule = HmoAromaticity{model.scope, std::get<AromaticityRule::Hmo>(model.rule.rule).stabilization_threshold};
      break;
    case AromaticityRule::Kind::Clar: r.rule = ClarAromaticity{}; break;
  }
  r.tie_break = model.tie_break;
  r.aromatic_valence_failure = config.aromatic_valence_failure;
  r.aromatic_system_failure = config.aromatic_system_failure;
  r.reset_aromatic_valence = config.reset_aromatic_valence;
  r.aromatic_bond_constraint_mismatch = config.aromatic_bond_constraint_mismatch;
  r.aromatic_valence_mismatch = config.aromatic_valence_mismatch;
  return r;
}

ir::Edits AromaticityResolver::plan_system(const ir::Molecule& molecule, std::vector<AtomId> atoms,
                                           ir::AromaticSystemForm form) const {
  ir::Edits edits;
  std::vector<ir::AtomHandle> handles;
  handles.reserve(atoms.size());
  for (AtomId a : atoms) {
    (void)molecule.atom(a);  // a foreign atom stops here
    handles.push_back(ir::AtomHandle::id(a));
  }
  edits.add_aromatic_system(std::move(handles), std::move(form));
  if (reset_aromatic_valence) {
    ir::AtomUpdate update;
    using F = ir::AtomConstraintForm;
    update.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::undetermined()}));
    for (AtomId a : atoms) edits.update_atom(ir::AtomHandle::id(a), *molecule.atom(a).form, update);
  }
  boost::container::small_vector<AtomId, 32> sorted(atoms.begin(), atoms.end());
  std::ranges::sort(sorted);
  boost::container::small_vector<BondId, 32> bonds;
  for (AtomId a : atoms)
    for (const ir::NeighborView n : molecule.neighbors(a))
      if (std::ranges::binary_search(sorted, n.atom)) bonds.push_back(n.bond);
  std::ranges::sort(bonds);
  bonds.erase(std::unique(bonds.begin(), bonds.end()), bonds.end());
  ir::BondUpdate mark;
  mark.constraints.set(ir::BondConstraintForm(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)}));
  for (BondId b : bonds) {
    const ir::BondForm& current = *molecule.bond(b).form;
    if (current.constraints.aromatic().is_lit()) continue;
    edits.update_bond(ir::BondHandle::id(b), current, mark);
  }
  return edits;
}

namespace aromatic_selection {

Valence own_valence(const ir::Molecule& m, AtomId a) {
  if (const auto* v = aromatic_entry(m.atom_forms()[a.index()])) {
    switch (v->kind()) {
      case ir::AromaticValenceForm::Kind::Present: return valence_of_count(v->count());
      case ir::AromaticValenceForm::Kind::Absent: return std::nullopt;
      case ir::AromaticValenceForm::Kind::Undetermined: break;
    }
  }
  if (!m.atom(a).is_in_aromatic_system()) return std::nullopt;
  const ir::NumForm av = ir::aromatic_valence(m, a);
  return valence_of_count(&av);
}

bool mentions_aromaticity(const ir::Molecule& m) {
  if (m.aromatic_system_count() != 0) return true;
  for (const auto& f : m.atom_forms())
    if (declares_aromatic(f)) return true;
  for (const auto& b : m.bond_forms())
    if (!b.constraints.empty() && b.constraints.aromatic().lit_value() == true) return true;
  for (const auto& d : m.dative_bonds().forms())
    if (!d.constraints.empty() && d.constraints.aromatic().lit_value() == true) return true;
  return false;
}

namespace {

constexpr std::size_t kScratchKeep = 65536;

// The last graph of this thread whose rings went past their budget, and the
// ring size they were listed to: the same graph comes back at once when a
// text's Kekulé reading is resolved after its aromatic one, and gives up
// again without listing (the listing depends on nothing else).
struct RingsPastBudget {
  graph::Graph graph;
  std::size_t max_size = 0;
  bool holds(const graph::Graph& g, std::size_t size) const {
    return max_size == size && graph.node_count() == g.node_count() && graph.edge_count() == g.edge_count() &&
           graph.edge_count() != 0 && graph == g;
  }
};

RingsPastBudget& rings_past_budget() {
  thread_local RingsPastBudget last;
  return last;
}

}  // namespace

ScratchLease::ScratchLease()
    : scratch_(spare() ? std::move(spare()) : std::make_unique<SelectionScratch>()),
      exceptions_(std::uncaught_exceptions()) {}

ScratchLease::~ScratchLease() {
  if (std::uncaught_exceptions() != exceptions_ || spare() || scratch_->lookup.capacity() > kScratchKeep) return;
  scratch_->union_cache.clear();  // its unions belong to this molecule's rings
  spare() = std::move(scratch_);
}

std::unique_ptr<SelectionScratch>& ScratchLease::spare() {
  thread_local std::unique_ptr<SelectionScratch> s;
  return s;
}

SelectOutcome Selection::run() {
  if (!mentions_aromaticity(m_)) return determined(std::move(state_));
  index_candidates();
  if (has_unsettled_count()) return underdetermined(std::move(state_));
  collect_flexible_atoms();
  // Rings past their budget (the belts of a narrow tube): the systems
  // cannot all be seen.
  if (rings_past_budget().holds(m_.graph(), max_ring_size())) return past_budget_at_claims();
  auto rings = ir::RingSet::enumerate_within(m_.graph(), max_ring_size(), /*relevant=*/true, ir::ring_set_budget);
  if (!rings) {
    rings_past_budget() = RingsPastBudget{m_.graph(), max_ring_size()};
    return past_budget_at_claims();
  }
  rings_ = std::move(*rings);
  group_components();
  note_existing_systems();
  covered_.assign(n_, 0);
  mark_.assign(n_, 0);
  cluster_of_.assign(n_, kNone);
  // A component whose search stops at a budget stays open and the others
  // go on, so that every component past its budget is named, in any
  // writing and numbering. A component that ends the selection (a rule
  // rejecting its input, an aromatic system the molecule holds not found
  // again) ends it after the others are read: past the work budget every
  // component stays open, whichever came first.
  std::optional<SelectOutcome> ended;
  for (std::uint32_t c = 0; c < component_count(); ++c) {
    // A required atom no ring of the rule can hold has no reading: the
    // component has no survivor, whatever its readings, and the final check
    // names the atom.
    if (prune_on_error_ && required_outside_rule(c)) continue;
    // A copy of a costly component read before takes its outcome.
    std::optional<CopyPiece> piece;
    if (!kept_.empty() && (piece = copy_piece(c))) {
      bool taken = false;
      for (Kept& kept : kept_)
        if (const auto image = copy_of(kept, *piece, c)) {
          take_outcome(kept, *image);
          taken = true;
          break;
        }
      if (taken) continue;
    }
    const Settled before{selected_.size(), tie_atoms_.size(), stopped_.size(), narrowed_.size()};
    const std::uint64_t work_before = work_;
    const std::size_t ties_before = state_.open_ties.size();
    // More readings than the selection tries one by one: under the
    // electron tie-break they are searched best first, in the order of their
    // charges; otherwise the component stays open.
    const bool past = past_product_budget(c);
    if (past && resolver_.tie_break != AromaticityTieBreak::MinElectronCount) {
      stop_at({OpenReason::AromaticBudget, {component(c).begin(), component(c).end()}});
      continue;
    }
    ComponentRun run = past ? search_component(c) : enumerate_component(c);
    run.searched = past;
    state_.aromatic_searched = state_.aromatic_searched || past;
    if (work_passed_) return past_work_budget();
    if (run.early) {
      if (!ended) ended = std::move(*run.early);
      if (run.incremental) drop_incremental(c);
      continue;
    }
    // Ring unions past their budget: the systems seen may be incomplete.
    if (!run.stop && hueckel_ && union_cache_.exhausted_at(rings_of(c)))
      run.stop = BudgetStop{OpenReason::UnionBudget, {component(c).begin(), component(c).end()}};
    if (run.stop) {
      stop_at(*run.stop);
    } else if (auto end = choose(run)) {
      if (!ended) ended = std::move(*end);
    } else if (prune_on_error_ && hueckel_ && union_cache_.capped_at(rings_of(c)) &&
               std::ranges::any_of(run.required, [&](AtomId a) { return covered_[a.index()] == 0; })) {
      // Past `max_unions` the kept unions are a part of the ring system's:
      // an atom they leave without a reading may have one in the unions
      // not kept, so the component stays open at the union budget.
      stop_at({OpenReason::UnionBudget, {component(c).begin(), component(c).end()}});
    }
    // The incremental run stays built while its survivors' systems may be
    // read.
    if (run.incremental) drop_incremental(c);
    // A run waiting on another ring of its piece is never a copy's: such a
    // piece holds several ring components. Nor is a tie left for the rest of
    // the molecule to tell apart: a copy takes what was chosen, not what
    // another step may still choose.
    if (run.waiting) {
      waiting_.push_back(std::move(run));
    } else if (work_ - work_before >= kKeepWork && state_.open_ties.size() == ties_before &&
               (piece || (piece = copy_piece(c)))) {
      keep_outcome(c, std::move(*piece), before);
    }
  }
  if (ended) return std::move(*ended);
  for (ComponentRun& run : waiting_) {
    run.waiting = false;
    run.last_chance = true;
    decide(run);
  }
  if (!stopped_.empty()) return stopped_outcome();
  if (auto end = final_check()) return std::move(*end);
  return assemble();
}

// Past the work budget every component stays open, those settled before it
// with their candidates put back, so that what stays open does not follow
// which component came first.
SelectOutcome Selection::past_work_budget() {
  for (auto it = narrowed_.rbegin(); it != narrowed_.rend(); ++it)
    state_.completions.insert(it->first, std::move(it->second));
  narrowed_.clear();
  for (const AtomId a : sc_.component_atoms) stopped_.push_back({a, OpenReason::AromaticWork});
  return stopped_outcome();
}

bool Selection::required_outside_rule(std::uint32_t c) const {
  if (!hueckel_) return false;
  const RingLimits& limits = hueckel_->ring_limits;
  const auto forms = m_.atom_forms();
  const auto in_scope = [&](AtomId a) {
    const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
    return lit != nullptr && hueckel_->scope.contains(lit->element);
  };
  const auto sized = [&](ir::RingId r) {
    const std::size_t size = rings_.get(r)->atoms.size();
    return size >= limits.min_ring_size && size <= limits.max_ring_size;
  };
  const auto taken = [&](ir::RingId r) {
    return sized(r) && std::ranges::all_of(rings_.get(r)->atoms,
                                           [&](AtomId b) { return qualifies_[b.index()] != 0 && in_scope(b); });
  };
  // Where the rule can take every ring of the component, each of its atoms
  // lies in one (the usual case, asked first). Its rings are candidate
  // rings, whose atoms all qualify, and its atoms are theirs: the rings'
  // sizes and each atom's element, asked once, tell.
  if (std::ranges::all_of(rings_of(c), sized) && std::ranges::all_of(component(c), in_scope)) return false;
  for (AtomId a : component(c)) {
    const auto* list = candidates_[a.index()];
    if (list == nullptr || !std::ranges::all_of(*list, declares_aromatic)) continue;
    if (std::ranges::none_of(rings_.atom_rings(a), taken)) return true;
  }
  return false;
}

}  // namespace aromatic_selection

std::expected<AromaticitySelection, AromaticityError> AromaticityResolver::select(
    const ir::Molecule& m, ResolveState state, ValenceTieBreak valence_tie_break) const {
  if (std::holds_alternative<ClarAromaticity>(rule)) {
    // The Clar rule's calls within this selection share their work: alike
    // ring systems are chosen once, under one budget.
    ClarCall call;
    const ClarCallScope sharing(call);
    return aromatic_selection::Selection(*this, m, std::move(state), valence_tie_break).run();
  }
  return aromatic_selection::Selection(*this, m, std::move(state), valence_tie_break).run();
}

std::uint64_t aromatic_work_spent() noexcept { return aromatic_selection::thread_work; }

}  // namespace vesk::chemistry
