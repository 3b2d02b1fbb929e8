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
  Incremental& inc = incremental_;
  inc = Incremental{};
  inc.dyn_offsets.push_back(0);
  inc.dyn_flex_offsets.push_back(0);
  // Static sets that pass join their atoms (local indices of the
  // component's atoms, ascending).
  const std::span<const AtomId> atoms = component(c);
  graph::UnionFind forest;
  forest.reset(atoms.size());
  std::vector<char> in_static(atoms.size(), 0);
  const auto local = [&](AtomId a) {
    return static_cast<std::size_t>(std::ranges::lower_bound(atoms, a) - atoms.begin());
  };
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
      for (AtomId a : set) {
        inc.dyn_atoms.push_back(a);
        if (flexible_of_[a.index()] != kNone) inc.dyn_flex.push_back(a);
      }
      inc.dyn_offsets.push_back(static_cast<std::uint32_t>(inc.dyn_atoms.size()));
      inc.dyn_flex_offsets.push_back(static_cast<std::uint32_t>(inc.dyn_flex.size()));
      inc.dyn_fixed.push_back(fixed);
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
  const std::size_t nodes = inc.clusters() + inc.sets();
  inc.parent.assign(nodes, 0);
  inc.stamp.assign(nodes, 0);
  inc.passing.assign(inc.sets(), 0);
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
// new epoch: a passing set joins the clusters it touches, and its atoms
// outside the clusters are marked. The member and electron totals.
std::pair<std::uint64_t, std::int64_t> Selection::incremental_pass() {
  Incremental& inc = incremental_;
  ++epoch_;
  const std::uint32_t k0 = inc.clusters();
  std::uint64_t members = inc.static_members;
  std::int64_t electrons = inc.static_electrons;
  for (std::uint32_t d = 0; d < inc.sets(); ++d) {
    std::uint64_t sum = inc.dyn_fixed[d];
    for (std::uint32_t i = inc.dyn_flex_offsets[d]; i < inc.dyn_flex_offsets[d + 1]; ++i)
      sum += *lookup_[inc.dyn_flex[i].index()];
    inc.passing[d] = sum >= 2 && sum % 4 == 2;
    if (!inc.passing[d]) continue;
    (void)inc_find(k0 + d);
    for (std::uint32_t i = inc.dyn_offsets[d]; i < inc.dyn_offsets[d + 1]; ++i) {
      const AtomId a = inc.dyn_atoms[i];
      if (const std::uint32_t k = cluster_of_[a.index()]; k != kNone) {
        inc_unite(k0 + d, k);
      } else if (mark_[a.index()] != epoch_) {
        mark_[a.index()] = epoch_;
        dyn_first_[a.index()] = d;
        members += 1;
        electrons += *lookup_[a.index()];
      } else {
        inc_unite(k0 + d, k0 + dyn_first_[a.index()]);
      }
    }
  }
  return {members, electrons};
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
    if (!is_molecule(incremental_systems())) return;
    // Its members are covered: it is kept only when it holds every
    // required atom.
    Incremental& inc = incremental_;
    if (!inc.static_covered) {
      for (AtomId a : inc.cluster_atoms) covered_[a.index()] = 1;
      inc.static_covered = true;
    }
    for (std::uint32_t d = 0; d < inc.sets(); ++d)
      if (inc.passing[d])
        for (std::uint32_t i = inc.dyn_offsets[d]; i < inc.dyn_offsets[d + 1]; ++i)
          covered_[inc.dyn_atoms[i].index()] = 1;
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
  const auto valid = [&](std::uint32_t i) {
    if (known[i] < 0) {
      read(i);
      known[i] = is_molecule(incremental_systems()) ? 1 : 0;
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
// passing sets through them.
std::vector<PerceivedSystem> Selection::incremental_systems() {
  Incremental& inc = incremental_;
  const std::uint32_t k0 = inc.clusters();
  std::vector<PerceivedSystem> systems;
  std::vector<std::vector<AtomId>> merged;
  std::vector<std::uint32_t> group(k0 + inc.sets(), kNone);
  const auto group_of = [&](std::uint32_t node) -> std::vector<AtomId>& {
    std::uint32_t& g = group[inc_find(node)];
    if (g == kNone) {
      g = static_cast<std::uint32_t>(merged.size());
      merged.emplace_back();
    }
    return merged[g];
  };
  for (std::uint32_t d = 0; d < inc.sets(); ++d) {
    if (!inc.passing[d]) continue;
    auto& into = group_of(k0 + d);
    into.insert(into.end(), inc.dyn_atoms.begin() + inc.dyn_offsets[d], inc.dyn_atoms.begin() + inc.dyn_offsets[d + 1]);
  }
  const auto system_of = [&](std::span<const AtomId> list) {
    std::vector<std::int64_t> counts;
    counts.reserve(list.size());
    for (AtomId a : list) counts.push_back(*lookup_[a.index()]);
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
  for (auto& list : merged) {
    std::ranges::sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    system_of(list);
  }
  std::ranges::sort(systems, [](const PerceivedSystem& a, const PerceivedSystem& b) {
    return std::ranges::lexicographical_compare(a.first, b.first);
  });
  return systems;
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
