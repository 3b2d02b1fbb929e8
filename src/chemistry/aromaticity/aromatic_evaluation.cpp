// The aromaticity selection asking its perception rule about one
// assignment: the Hückel rule over the component's rings (incrementally,
// where every choice is a count), the molecular-orbital rule through its
// per-component perception, the Clar rule over the component's rings.
#include "aromatic_selection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <xxhash.h>
#include <boost/container/small_vector.hpp>
#include <unordered_map>

#include "vesk/base/stop.hpp"
#include "vesk/chemistry/aromaticity/clar.hpp"
#include "vesk/graph/union_find.hpp"

namespace vesk::chemistry::aromatic_selection {

// The rule's systems under the current lookup, in the perception order,
// or why it gives none: a rejection of this assignment, or an outcome
// (undetermined input, a search past its budget) that ends the selection.
std::expected<std::vector<PerceivedSystem>, Selection::PerceptionFailure> Selection::perceive(std::uint32_t c) {
  const AromaticValenceLookup lookup(lookup_);
  if (hueckel_) return perceive_hueckel_in(c);
  // The other rules keep budgets of their own; a reading costs its atoms.
  charge(component(c).size());
  std::vector<PerceivedSystem> systems;
  if (const auto* hmo = std::get_if<HmoAromaticity>(&resolver_.rule)) {
    // The π system of this component's own atoms: other components are
    // judged in their own turn.
    if (!hmo_) hmo_.emplace(*hmo, m_, lookup);
    if (hmo_focus_ != c) {
      hmo_->focus(component(c));
      hmo_focus_ = c;
    }
    auto found = hmo_->perceive();
    if (!found) {
      const std::string& text = found.error().text;
      switch (found.error().kind) {
        case HmoError::Kind::MissingParameters:
          return std::unexpected(Rejection{
              0, text, SelectOutcome(std::unexpect, AromaticityError{AromaticityError::MissingHmoParameters{text}})});
        case HmoError::Kind::InvalidInput:
          return std::unexpected(Rejection{
              1, text, AromaticitySelection::contradictory({AromaticityContradiction::InvalidHmoInput{text}})});
        case HmoError::Kind::UndeterminedInput:
          if (!found.error().budget) return std::unexpected(underdetermined(state_));
          // Past the budget shared by the whole selection, every component
          // is named, whichever came first; past its own, this one.
          if (hmo_->shared_budget_passed())
            return std::unexpected(
                BudgetStop{OpenReason::HmoBudget, {sc_.component_atoms.begin(), sc_.component_atoms.end()}});
          return std::unexpected(BudgetStop{OpenReason::HmoBudget, {component(c).begin(), component(c).end()}});
      }
    }
    systems = std::move(*found);
  } else {
    // The sextets of this component's ring system alone, so that each ring
    // system's sextets form a system inside its component. A non-carbon
    // atom counted outside the component (other components sit at their
    // first candidates meanwhile) rejects every assignment here, as it
    // would the whole molecule.
    auto found = counted_non_carbon_outside(c)
                     ? std::expected<std::vector<PerceivedSystem>, ClarError>(
                           std::unexpect, ClarError{std::string(kClarNonBenzenoidText)})
                     : std::get<ClarAromaticity>(resolver_.rule).find_among_rings(m_, rings_, rings_of(c), lookup);
    if (!found) {
      const std::string& text = found.error().text;
      switch (found.error().kind) {
        case ClarError::Kind::NonBenzenoidInput:
          return std::unexpected(Rejection{
              2, text, AromaticitySelection::contradictory({AromaticityContradiction::NonBenzenoidInput{text}})});
        case ClarError::Kind::BudgetExceeded:
          if (clar_call_passed()) return std::unexpected(BudgetStop{OpenReason::ClarBudget, sextet_components()});
          return std::unexpected(BudgetStop{OpenReason::ClarBudget, {component(c).begin(), component(c).end()}});
      }
    }
    systems = std::move(*found);
  }
  AromaticityPerceiver::order_systems(systems);
  return systems;
}

// Whether a non-carbon atom outside component `c` has a count. Atoms
// outside the component being enumerated keep their starting count, so
// the list of counted non-carbon atoms is built once; the scan stops at
// the first atom outside `c`, so it costs at most the component's size.
bool Selection::counted_non_carbon_outside(std::uint32_t c) {
  if (!counted_non_carbon_built_) {
    const auto forms = m_.atom_forms();
    for (std::size_t i = 0; i < n_; ++i) {
      const auto* lit = forms[i].element.get_if<ir::ElementForm::Lit>();
      const std::uint32_t f = flexible_of_[i];
      const Valence start = f == kNone ? lookup_[i] : flexible_[f].choices.front();
      if (!(lit && lit->element == Element::C) && start) counted_non_carbon_.push_back(AtomId::from_index(i));
    }
    counted_non_carbon_built_ = true;
  }
  return std::ranges::any_of(counted_non_carbon_, [&](AtomId a) { return !inside(a, c); });
}

// The Hückel rule over the component's rings alone: its systems are those
// the whole ring set gives inside the component (the union limit counts
// each group of rings on its own).
std::vector<PerceivedSystem> Selection::perceive_hueckel_in(std::uint32_t c) {
  auto found = hueckel_->find_among_rings(m_, rings_, rings_of(c), AromaticValenceLookup(lookup_), &union_cache_);
  charge(found.atoms_read + rings_of(c).size());
  AromaticityPerceiver::order_systems(found.systems);
  return std::move(found.systems);
}

// The incremental Hückel evaluation of component c, when it applies: no
// existing system in the component, every choice of its flexible atoms a
// count, and the unions within the limit without a cut. Under the
// electron tie-break only the survivors of the best totals so far get
// their systems written; under Strict none does until they are read (a
// survivor's systems follow from its restriction here: the sets that
// pass are those whose flexible atoms are all in it and whose sum passes
// with its counts).
bool Selection::build_incremental(const ComponentRun& run) {
  const std::uint32_t c = run.component;
  if (!hueckel_ || !existing_of_[c].empty()) return false;
  for (std::uint32_t f : run.order)
    if (!std::ranges::all_of(flexible_[f].choices, [](const Valence& v) { return v.has_value(); })) return false;
  const RingLimits& limits = hueckel_->ring_limits;
  const auto forms = m_.atom_forms();
  std::vector<ir::RingId> candidates;
  for (ir::RingId r : rings_of(c)) {
    const auto& atoms = rings_.get(r)->atoms;
    if (atoms.size() < limits.min_ring_size || atoms.size() > limits.max_ring_size) continue;
    if (std::ranges::all_of(atoms, [&](AtomId a) {
          const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
          return lit && hueckel_->scope.contains(lit->element) && lookup_[a.index()].has_value();
        }))
      candidates.push_back(r);
  }
  const std::vector<AtomSet>* unions = nullptr;
  if (limits.include_unions) unions = &union_cache_.unions(*hueckel_, rings_, candidates);
  // Reading the sets once, and sorting them into classes, costs their atoms.
  if (unions)
    for (const AtomSet& u : *unions) charge(2 * u.size());
  Incremental& inc = incremental_;
  inc.clear();
  // Static sets that pass join their atoms (local indices of the
  // component's atoms, ascending).
  const std::span<const AtomId> atoms = component(c);
  graph::UnionFind forest;
  forest.reset(atoms.size());
  std::vector<char> in_static(atoms.size(), 0);
  const auto local = [&](AtomId a) {
    return static_cast<std::size_t>(std::ranges::lower_bound(atoms, a) - atoms.begin());
  };
  // The sets holding a flexible atom, kept until the clusters are known.
  std::vector<AtomId> dyn_sets;
  std::vector<std::uint32_t> dyn_set_offsets;
  std::vector<std::uint64_t> dyn_set_fixed;
  const auto take = [&](std::span<const AtomId> set) {
    if (set.empty()) return;
    bool flexible = false;
    std::uint64_t fixed = 0;
    for (AtomId a : set) {
      if (flexible_of_[a.index()] != kNone)
        flexible = true;
      else
        fixed += *lookup_[a.index()];
    }
    if (flexible) {
      dyn_set_offsets.push_back(static_cast<std::uint32_t>(dyn_sets.size()));
      dyn_sets.insert(dyn_sets.end(), set.begin(), set.end());
      dyn_set_fixed.push_back(fixed);
      return;
    }
    if (fixed < 2 || fixed % 4 != 2) return;
    const std::size_t first = local(set.front());
    for (AtomId a : set) {
      const std::size_t i = local(a);
      in_static[i] = 1;
      forest.union_(first, i);
    }
  };
  std::vector<AtomId> sorted;
  for (ir::RingId r : candidates) {
    const auto& ring = rings_.get(r)->atoms;
    sorted.assign(ring.begin(), ring.end());
    std::ranges::sort(sorted);
    take(sorted);
  }
  if (unions)
    for (const AtomSet& u : *unions) take(u);
  // The clusters, numbered in the order of their smallest atom.
  std::vector<std::uint32_t> number(atoms.size(), kNone);
  std::vector<std::uint32_t> sizes;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (!in_static[i]) continue;
    std::uint32_t& k = number[forest.find(i)];
    if (k == kNone) {
      k = static_cast<std::uint32_t>(sizes.size());
      sizes.push_back(0);
    }
    ++sizes[k];
  }
  inc.cluster_offsets.assign(sizes.size() + 1, 0);
  for (std::size_t k = 0; k < sizes.size(); ++k) inc.cluster_offsets[k + 1] = inc.cluster_offsets[k] + sizes[k];
  inc.cluster_atoms.resize(inc.cluster_offsets.back());
  std::vector<std::uint32_t> fill(inc.cluster_offsets.begin(), inc.cluster_offsets.end() - 1);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (!in_static[i]) continue;
    const std::uint32_t k = number[forest.find(i)];
    inc.cluster_atoms[fill[k]++] = atoms[i];
    cluster_of_[atoms[i].index()] = k;
    inc.static_members += 1;
    inc.static_electrons += *lookup_[atoms[i].index()];
  }
  // The sets holding a flexible atom in classes that pass or fail together
  // (the same flexible atoms, the others' sum alike modulo 4 and below 2),
  // so that a pass tests each class once; sets of the same atoms are kept
  // once. Each set keeps the clusters it touches, each once, and its atoms
  // outside them: a passing set joins those.
  dyn_set_offsets.push_back(static_cast<std::uint32_t>(dyn_sets.size()));
  const auto set_count = static_cast<std::uint32_t>(dyn_set_fixed.size());
  const auto atoms_of = [&](std::uint32_t d) {
    return std::span<const AtomId>(dyn_sets).subspan(dyn_set_offsets[d], dyn_set_offsets[d + 1] - dyn_set_offsets[d]);
  };
  std::unordered_map<std::uint64_t, boost::container::small_vector<std::uint32_t, 1>> seen_sets;
  std::unordered_map<std::uint64_t, boost::container::small_vector<std::uint32_t, 1>> classes;
  std::vector<std::uint32_t> class_of(set_count, kNone), class_first;  // class_first: a set of each class
  std::vector<std::uint32_t> class_size;
  std::vector<std::uint32_t> key;
  const auto class_key = [&](std::uint32_t d) {
    key.clear();
    for (AtomId a : atoms_of(d))
      if (flexible_of_[a.index()] != kNone) key.push_back(a.value);
    key.push_back(static_cast<std::uint32_t>(dyn_set_fixed[d] % 4));
    key.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(dyn_set_fixed[d], 2)));
  };
  std::vector<std::uint32_t> other;
  for (std::uint32_t d = 0; d < set_count; ++d) {
    const auto set = atoms_of(d);
    const std::uint64_t h = XXH3_64bits(set.data(), set.size() * sizeof(AtomId));
    auto& same = seen_sets[h];
    if (std::ranges::any_of(same, [&](std::uint32_t e) { return std::ranges::equal(atoms_of(e), set); })) continue;
    same.push_back(d);
    class_key(d);
    auto& bucket = classes[XXH3_64bits(key.data(), key.size() * sizeof(std::uint32_t))];
    for (std::uint32_t k : bucket) {
      const std::uint32_t e = class_first[k];
      other = std::move(key);
      class_key(e);
      std::swap(other, key);
      if (other == key) {
        class_of[d] = k;
        break;
      }
    }
    if (class_of[d] == kNone) {
      class_of[d] = static_cast<std::uint32_t>(class_first.size());
      bucket.push_back(class_of[d]);
      class_first.push_back(d);
      class_size.push_back(0);
    }
    ++class_size[class_of[d]];
  }
  const auto class_count = static_cast<std::uint32_t>(class_first.size());
  inc.dyn_flex_offsets.assign(1, 0);
  inc.dyn_class_offsets.assign(class_count + 1, 0);
  for (std::uint32_t k = 0; k < class_count; ++k) {
    for (AtomId a : atoms_of(class_first[k]))
      if (flexible_of_[a.index()] != kNone) inc.dyn_flex.push_back(a);
    inc.dyn_flex_offsets.push_back(static_cast<std::uint32_t>(inc.dyn_flex.size()));
    inc.dyn_fixed.push_back(dyn_set_fixed[class_first[k]]);
    inc.dyn_class_offsets[k + 1] = inc.dyn_class_offsets[k] + class_size[k];
  }
  std::vector<std::uint32_t> order(inc.dyn_class_offsets.back());
  {
    std::vector<std::uint32_t> at(inc.dyn_class_offsets.begin(), inc.dyn_class_offsets.end() - 1);
    for (std::uint32_t d = 0; d < set_count; ++d)
      if (class_of[d] != kNone) order[at[class_of[d]]++] = d;
  }
  // Per class, the atoms outside the clusters its sets hold, each once with
  // the first of its sets holding it: what a pass marks.
  inc.class_free.clear();
  inc.class_free_first.clear();
  inc.class_free_offsets.assign(1, 0);
  for (std::uint32_t k = 0; k < class_count; ++k) {
    for (std::uint32_t d = inc.dyn_class_offsets[k]; d < inc.dyn_class_offsets[k + 1]; ++d)
      for (AtomId a : atoms_of(order[d]))
        if (cluster_of_[a.index()] == kNone && mark_[a.index()] != epoch_ + 1) {
          mark_[a.index()] = epoch_ + 1;
          inc.class_free.push_back(a);
          inc.class_free_first.push_back(d);
        }
    inc.class_free_offsets.push_back(static_cast<std::uint32_t>(inc.class_free.size()));
    ++epoch_;
  }
  std::vector<std::uint32_t> met(sizes.size(), kNone);
  inc.dyn_cluster_offsets.assign(1, 0);
  inc.dyn_free_offsets.assign(1, 0);
  for (std::uint32_t d : order) {
    for (AtomId a : atoms_of(d)) {
      const std::uint32_t k = cluster_of_[a.index()];
      if (k == kNone) {
        inc.dyn_free.push_back(a);
      } else if (met[k] != d) {
        met[k] = d;
        inc.dyn_clusters.push_back(k);
      }
    }
    inc.dyn_cluster_offsets.push_back(static_cast<std::uint32_t>(inc.dyn_clusters.size()));
    inc.dyn_free_offsets.push_back(static_cast<std::uint32_t>(inc.dyn_free.size()));
  }
  const std::size_t nodes = inc.clusters() + inc.sets();
  inc.parent.assign(nodes, 0);
  inc.stamp.assign(nodes, 0);
  inc.group.assign(nodes, kNone);
  inc.passing.assign(inc.classes(), 0);
  if (dyn_first_.size() != n_) dyn_first_.assign(n_, 0);
  return true;
}

// Clears the per-atom cluster numbers the incremental run of c set.
void Selection::drop_incremental(std::uint32_t c) {
  for (AtomId a : component(c)) cluster_of_[a.index()] = kNone;
}

// A node's root this assignment; a node not met yet is its own root (every
// node met links only to nodes met).
std::uint32_t Selection::inc_find(std::uint32_t x) {
  Incremental& inc = incremental_;
  if (inc.stamp[x] != epoch_) {
    inc.stamp[x] = epoch_;
    inc.parent[x] = x;
    return x;
  }
  while (inc.parent[x] != x) {
    inc.parent[x] = inc.parent[inc.parent[x]];
    x = inc.parent[x];
  }
  return x;
}

void Selection::inc_unite(std::uint32_t a, std::uint32_t b) {
  a = inc_find(a);
  b = inc_find(b);
  if (a != b) incremental_.parent[std::max(a, b)] = std::min(a, b);
}

// The sets holding a flexible atom tested under the current lookup, in a
// new epoch: the atoms of passing sets outside the clusters are marked, each
// with the first passing set holding it. The member and electron totals.
// Which systems the passing sets join is left to incremental_systems. Its
// work (a set tested, a flexible atom summed, an atom marked) is charged.
std::pair<std::uint64_t, std::int64_t> Selection::incremental_pass() {
  Incremental& inc = incremental_;
  ++epoch_;
  inc.free_marked.clear();
  std::uint64_t members = inc.static_members;
  std::int64_t electrons = inc.static_electrons;
  std::uint64_t units = inc.classes() + inc.dyn_flex.size();
  for (std::uint32_t k = 0; k < inc.classes(); ++k) {
    std::uint64_t sum = inc.dyn_fixed[k];
    for (std::uint32_t i = inc.dyn_flex_offsets[k]; i < inc.dyn_flex_offsets[k + 1]; ++i)
      sum += *lookup_[inc.dyn_flex[i].index()];
    inc.passing[k] = sum >= 2 && sum % 4 == 2;
    if (!inc.passing[k]) continue;
    units += inc.class_free_offsets[k + 1] - inc.class_free_offsets[k];
    for (std::uint32_t i = inc.class_free_offsets[k]; i < inc.class_free_offsets[k + 1]; ++i) {
      const AtomId a = inc.class_free[i];
      if (mark_[a.index()] == epoch_) continue;
      mark_[a.index()] = epoch_;
      dyn_first_[a.index()] = inc.class_free_first[i];
      inc.free_marked.push_back(a);
      members += 1;
      electrons += *lookup_[a.index()];
    }
  }
  charge(units);
  return {members, electrons};
}

// The passing sets of the last pass joined with the clusters they touch
// and with the first passing set of each atom they mark. A join reads two
// roots, so an entry is charged four units.
void Selection::join_passing() {
  Incremental& inc = incremental_;
  const std::uint32_t k0 = inc.clusters();
  std::uint64_t units = 0;
  for (std::uint32_t k = 0; k < inc.classes(); ++k) {
    if (!inc.passing[k]) continue;
    for (std::uint32_t d = inc.dyn_class_offsets[k]; d < inc.dyn_class_offsets[k + 1]; ++d) {
      (void)inc_find(k0 + d);
      units += inc.dyn_cluster_offsets[d + 1] - inc.dyn_cluster_offsets[d];
      units += inc.dyn_free_offsets[d + 1] - inc.dyn_free_offsets[d];
      for (std::uint32_t i = inc.dyn_cluster_offsets[d]; i < inc.dyn_cluster_offsets[d + 1]; ++i)
        inc_unite(k0 + d, inc.dyn_clusters[i]);
      for (std::uint32_t i = inc.dyn_free_offsets[d]; i < inc.dyn_free_offsets[d + 1]; ++i)
        if (const std::uint32_t first = dyn_first_[inc.dyn_free[i].index()]; first != d) inc_unite(k0 + d, k0 + first);
    }
  }
  charge(4 * units);
}

// One complete assignment through the incremental run: its totals first.
// Under the electron tie-break it is noted with its key, and its systems
// are written and checked only when it can win (settle_pending); under
// Strict they are checked at once and left unwritten. A reading whose
// systems are no molecule is no survivor: it never displaces one that is.
void Selection::evaluate_incremental(ComponentRun& run, std::span<const std::uint32_t> chosen) {
  run.perceived_any = true;
  const auto [members, electrons] = incremental_pass();
  const auto holds = [&](AtomId a) { return cluster_of_[a.index()] != kNone || mark_[a.index()] == epoch_; };
  if (prune_on_error_ && !std::ranges::all_of(run.required, holds)) return;
  if (run.deferred) {
    // Checked, then left unwritten: equal restrictions have equal systems,
    // and the first one found stands.
    if (!may_be_molecule(run.component) || !is_molecule(incremental_systems())) return;
    // Its members are covered: it is kept only when it holds every
    // required atom.
    Incremental& inc = incremental_;
    if (!inc.static_covered) {
      for (AtomId a : inc.cluster_atoms) covered_[a.index()] = 1;
      inc.static_covered = true;
    }
    for (AtomId a : inc.free_marked) covered_[a.index()] = 1;
    Survivor survivor;
    survivor.restriction = restriction_of(run, chosen);
    survivor.assignment.assign(chosen.begin(), chosen.end());
    survivor.unwritten = true;
    run.survivors.add(std::move(survivor));
    return;
  }
  // Noted with its key; whether it is a molecule is asked only of the
  // readings that can win (settle_pending), in the order of their keys.
  run.pending.push_back({ReadingKey{-static_cast<std::int64_t>(members), charge_key(run, chosen), electrons},
                         !places_unpaired(run, chosen), static_cast<std::uint32_t>(run.pending_choices.size())});
  run.pending_choices.insert(run.pending_choices.end(), chosen.begin(), chosen.end());
}

// The incremental run's readings settled: of those that are molecules, the
// best by key, closed shells first (where none of the best is one, the best
// closed shells stand), read in the order of their keys so that only the
// readings that can win, and one of each kind that loses, are checked.
// Notes whether a reading that is a molecule was left out (one apart in its
// charges alone apart), and under Strict whether readings of the best
// members and net charge charge other atoms.
void Selection::settle_pending(ComponentRun& run) {
  const std::size_t positions = run.order.size();
  std::vector<std::uint32_t> order(run.pending.size());
  std::iota(order.begin(), order.end(), 0U);
  std::ranges::stable_sort(order, {}, [&](std::uint32_t i) { return run.pending[i].key; });
  std::vector<std::int8_t> known(run.pending.size(), -1);
  const auto choices = [&](std::uint32_t i) {
    return std::span<const std::uint32_t>(run.pending_choices).subspan(run.pending[i].first, positions);
  };
  const auto read = [&](std::uint32_t i) {
    const auto chosen = choices(i);
    for (std::size_t k = 0; k < positions; ++k) {
      const FlexibleAtom& fx = flexible_[run.order[k]];
      lookup_[fx.atom.index()] = fx.choices[chosen[k]];
      choice_[fx.atom.index()] = chosen[k];
    }
    (void)incremental_pass();
  };
  // Past the work budget no reading is read: the selection ends there.
  const auto valid = [&](std::uint32_t i) {
    if (known[i] < 0) {
      if (work_passed_) return false;
      read(i);
      known[i] = may_be_molecule(run.component) && is_molecule(incremental_systems()) ? 1 : 0;
    }
    return known[i] == 1;
  };
  std::vector<std::uint32_t> kept;
  const ReadingKey* best = nullptr;
  for (const std::uint32_t i : order) {
    if (best && run.pending[i].key != *best) break;
    if (!valid(i)) continue;
    best = &run.pending[i].key;
    kept.push_back(i);
  }
  if (best != nullptr) {
    const ReadingKey top = *best;
    // Closed shell first: where none of the best is one, the best closed
    // shells that are molecules stand.
    if (std::ranges::none_of(kept, [&](std::uint32_t i) { return run.pending[i].closed; })) {
      std::vector<std::uint32_t> closed;
      const ReadingKey* closed_key = nullptr;
      for (const std::uint32_t i : order) {
        if (!run.pending[i].closed) continue;
        if (closed_key && run.pending[i].key != *closed_key) break;
        if (!valid(i)) continue;
        closed_key = &run.pending[i].key;
        closed.push_back(i);
      }
      if (!closed.empty()) {
        kept = std::move(closed);
        run.dropped_worse = true;
      }
    }
    // What was left out: a molecule of other totals, or one apart in its
    // charges alone.
    for (const std::uint32_t i : order) {
      if (run.dropped_worse && run.charges_decided) break;
      const ReadingKey& key = run.pending[i].key;
      if (key == top) continue;
      const bool charges_only = key.members == top.members && key.electrons == top.electrons;
      bool& noted = charges_only ? run.charges_decided : run.dropped_worse;
      if (!noted && valid(i)) noted = true;
    }
    // Under Strict: the readings of the best members and net charge that
    // are molecules, and whether they charge other atoms.
    if (!most_saturated_) {
      std::optional<std::vector<std::pair<AtomId, std::int64_t>>> first;
      for (const std::uint32_t i : order) {
        const ReadingKey& key = run.pending[i].key;
        if (key.members != top.members || key.charges.net != top.charges.net) {
          if (first) break;
          continue;
        }
        read(i);
        auto charges = charges_of(run, choices(i));
        if (first && charges == *first) continue;
        if (!valid(i)) continue;
        read(i);
        if (!first) {
          first = charges_of(run, choices(i));
          note_charges(run, -key.members, key.charges.net, *first);
        } else {
          note_charges(run, -key.members, key.charges.net, std::move(charges));
          break;
        }
      }
    }
    for (const std::uint32_t i : kept) {
      read(i);
      add_survivor(run, choices(i), incremental_systems());
    }
  }
  for (std::uint32_t f : run.order) {
    lookup_[flexible_[f].atom.index()] = flexible_[f].choices.front();
    choice_[flexible_[f].atom.index()] = kNone;
  }
}

// The systems of the assignment the last pass tested, ordered by member
// list: untouched clusters as they are, the others merged with the
// passing sets through them. Each atom is written once; the atoms written
// are charged.
std::vector<PerceivedSystem> Selection::incremental_systems() {
  join_passing();
  Incremental& inc = incremental_;
  const std::uint32_t k0 = inc.clusters();
  std::vector<PerceivedSystem> systems;
  std::vector<std::vector<AtomId>> merged;
  std::vector<std::uint32_t> roots;
  const auto group_of = [&](std::uint32_t node) -> std::vector<AtomId>& {
    const std::uint32_t root = inc_find(node);
    std::uint32_t& g = inc.group[root];
    if (g == kNone) {
      g = static_cast<std::uint32_t>(merged.size());
      merged.emplace_back();
      roots.push_back(root);
    }
    return merged[g];
  };
  std::uint64_t written = 0;
  const auto system_of = [&](std::span<const AtomId> list) {
    std::vector<std::int64_t> counts;
    counts.reserve(list.size());
    for (AtomId a : list) counts.push_back(*lookup_[a.index()]);
    written += list.size();
    systems.emplace_back(AtomSet(list.begin(), list.end()), ir::AromaticSystemForm::from_electrons(std::move(counts)));
  };
  for (std::uint32_t k = 0; k < k0; ++k) {
    const std::span<const AtomId> atoms(inc.cluster_atoms.data() + inc.cluster_offsets[k],
                                        inc.cluster_atoms.data() + inc.cluster_offsets[k + 1]);
    if (inc.stamp[k] == epoch_) {  // joined with a passing set
      auto& into = group_of(k);
      into.insert(into.end(), atoms.begin(), atoms.end());
      continue;
    }
    system_of(atoms);
  }
  // Every marked atom lies outside the clusters, in the system of the first
  // passing set that holds it; a passing set holds at least one cluster or
  // marked atom, so no system is missed.
  for (AtomId a : inc.free_marked) group_of(k0 + dyn_first_[a.index()]).push_back(a);
  for (auto& list : merged) {
    std::ranges::sort(list);
    system_of(list);
  }
  for (std::uint32_t root : roots) inc.group[root] = kNone;
  std::ranges::sort(systems, [](const PerceivedSystem& a, const PerceivedSystem& b) {
    return std::ranges::lexicographical_compare(a.first, b.first);
  });
  charge(written);
  return systems;
}

// Whether the atoms of the last pass's systems, taken together, pair up
// (their atoms of an odd count along their bonds). Where each system pairs
// up, the pairs together pair up the whole, so a reading failing this is no
// molecule, and its systems need not be joined and written. Asked only
// where joining costs more than the component's atoms, and where no atom
// may keep an unpaired electron.
bool Selection::may_be_molecule(std::uint32_t c) {
  Incremental& inc = incremental_;
  if (inc.dyn_cluster_offsets.back() + inc.dyn_free_offsets.back() <= 4 * component(c).size()) return true;
  note_open_shells();
  if (open_shells_) return true;
  inc.members.assign(inc.cluster_atoms.begin(), inc.cluster_atoms.end());
  inc.members.insert(inc.members.end(), inc.free_marked.begin(), inc.free_marked.end());
  inc.counts.clear();
  for (AtomId a : inc.members) inc.counts.push_back(*lookup_[a.index()]);
  charge(2 * inc.members.size());
  return pairing_.pairs_up(m_.graph().record(), inc.members, inc.counts);
}

// The systems of an unwritten survivor, from its assignment through the
// incremental run (still built for its component); the lookup is left at
// the first choices, as the enumeration leaves it.
std::vector<PerceivedSystem> Selection::deferred_systems(const ComponentRun& run, const Survivor& sv) {
  for (std::size_t k = 0; k < run.order.size(); ++k) {
    const FlexibleAtom& fx = flexible_[run.order[k]];
    lookup_[fx.atom.index()] = fx.choices[sv.assignment[k]];
    choice_[fx.atom.index()] = sv.assignment[k];
  }
  (void)incremental_pass();
  std::vector<PerceivedSystem> systems = incremental_systems();
  for (std::uint32_t f : run.order) {
    lookup_[flexible_[f].atom.index()] = flexible_[f].choices.front();
    choice_[flexible_[f].atom.index()] = kNone;
  }
  return systems;
}

void Selection::write_systems(const ComponentRun& run, Survivor& sv) {
  if (!sv.unwritten) return;
  sv.systems = deferred_systems(run, sv);
  sv.unwritten = false;
}

// The atoms of every component holding a six-ring of carbons, the ring
// systems the Clar rule may be asked about. Past the budget of the call's
// shared work each of them stops at its first search, so all are left open:
// the same atoms whichever component the selection came to first.
std::vector<AtomId> Selection::sextet_components() const {
  const auto forms = m_.atom_forms();
  const auto carbon = [&](AtomId a) {
    const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
    return lit != nullptr && lit->element == Element::C;
  };
  std::vector<AtomId> out;
  for (std::uint32_t c = 0; c < component_count(); ++c) {
    const bool sextets = std::ranges::any_of(rings_of(c), [&](ir::RingId r) {
      const ir::Ring* ring = rings_.get(r);
      return ring != nullptr && ring->atoms.size() == 6 && std::ranges::all_of(ring->atoms, carbon);
    });
    if (sextets) out.insert(out.end(), component(c).begin(), component(c).end());
  }
  return out;
}

}  // namespace vesk::chemistry::aromatic_selection
