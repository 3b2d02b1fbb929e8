// The aromaticity selection's first phase: flexible atoms, components of
// candidate rings, and the enumeration of each component's assignments,
// pruned where a required atom can no longer be satisfied.
#include "aromatic_selection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"

namespace vesk::chemistry::aromatic_selection {

std::uint64_t restriction_hash(const IndexRestriction& r) {
  return XXH3_64bits(r.data(), r.size() * sizeof(IndexRestriction::value_type));
}

std::uint64_t survivor_hash(const Survivor& s) {
  std::uint64_t h = restriction_hash(s.restriction);
  for (const auto& [atoms, form] : s.systems) {
    h = XXH3_64bits_withSeed(atoms.data(), atoms.size() * sizeof(AtomId), h + atoms.size());
    if (const auto* c = form.electrons.counts())
      h = XXH3_64bits_withSeed(c->data(), c->size() * sizeof(std::int64_t), h);
  }
  return h;
}

void SurvivorList::add(Survivor s) {
  const std::uint64_t h = survivor_hash(s);
  if (list_.size() < kScanned) {
    for (std::size_t i = 0; i < list_.size(); ++i)
      if (hashes_[i] == h && list_[i] == s) return;
  } else {
    if (by_hash_.empty())
      for (std::size_t i = 0; i < list_.size(); ++i) by_hash_[hashes_[i]].push_back(static_cast<std::uint32_t>(i));
    auto& bucket = by_hash_[h];
    for (std::uint32_t i : bucket)
      if (list_[i] == s) return;
    bucket.push_back(static_cast<std::uint32_t>(list_.size()));
  }
  hashes_.push_back(h);
  list_.push_back(std::move(s));
}

// The candidate list of each atom (null for atoms without candidates).
void Selection::index_candidates() {
  candidates_.assign(n_, nullptr);
  const auto forms = m_.atom_forms();
  // An aryl anion (a ring carbon giving up its hydrogen for an in-plane
  // pair: one electron to the ring, as the CH it replaces gives) reads the
  // ring as its neutral twin does, so a reading holding it can only rank
  // better by balancing a charge of its own ring, an ylide no one drew (a
  // cyclopropenyl ring as C+ beside C-, an imidazolium as its carbene's
  // ylide). It never balances an ion of its own component: where the atom's
  // charge is open and the twin stands beside it, the selection reads the
  // twin alone, and the choice of charges that follows may still take the
  // anion where another component's ion asks for it. A charge sum, which
  // may ask for the anion on any atom, leaves the anions in the reading.
  const auto twin_of = [](const AtomCandidates& list, const ir::AtomForm& f) {
    const auto* element = f.element.get_if<ir::ElementForm::Lit>();
    if (element == nullptr || element->element != Element::C || f.charge.as_lit() != -1 || f.lone_pairs.as_lit() != 1 ||
        candidate_valence(f) != 1)
      return false;
    return std::ranges::any_of(list, [](const ir::AtomForm& g) {
      return g.charge.as_lit() == 0 && candidate_valence(g) == 1 && g.unpaired_electrons.count.as_lit() == 0;
    });
  };
  const bool summed = std::ranges::any_of(m_.constraints(), [](const ir::Constraint& c) {
    const auto* leaf = c.get_if<ir::Constraint::Molecule>();
    return leaf != nullptr && leaf->constraint.get_if<ir::MoleculeConstraint::ChargeSum>() != nullptr;
  });
  std::size_t twinned = 0;
  read_lists_.clear();
  for (const auto& [a, list] : state_.completions.iter()) {
    check(a.index() < n_, "completion atom must belong to the molecule");
    candidates_[a.index()] = &list;
  }
  if (summed) return;
  for (const auto& [a, list] : state_.completions.iter())
    if (!forms[a.index()].charge.as_lit() && std::ranges::any_of(list, [&](const auto& f) { return twin_of(list, f); }))
      ++twinned;
  read_lists_.reserve(twinned);
  for (const auto& [a, list] : state_.completions.iter()) {
    if (forms[a.index()].charge.as_lit() || std::ranges::none_of(list, [&](const auto& f) { return twin_of(list, f); }))
      continue;
    AtomCandidates kept;
    for (const ir::AtomForm& f : list)
      if (!twin_of(list, f)) kept.push_back(f);
    read_lists_.push_back(std::move(kept));
    candidates_[a.index()] = &read_lists_.back();
  }
}

// An atom without candidates asserted aromatic with an open count.
bool Selection::has_unsettled_count() const {
  const auto forms = m_.atom_forms();
  for (std::size_t i = 0; i < n_; ++i) {
    if (candidates_[i]) continue;
    const auto* v = aromatic_entry(forms[i]);
    if (v && v->kind() == ir::AromaticValenceForm::Kind::Present && !v->count()->as_lit()) return true;
  }
  return false;
}

// Flexible atoms and their choice lists; the lookup table starts at every
// atom's first candidate (its own valence without candidates). An atom
// qualifies for a candidate ring when some choice of it is a value.
void Selection::collect_flexible_atoms() {
  flexible_of_.assign(n_, kNone);
  choice_.assign(n_, kNone);
  lookup_.assign(n_, std::nullopt);
  qualifies_.assign(n_, 0);
  for (std::size_t i = 0; i < n_; ++i) {
    const AtomId a = AtomId::from_index(i);
    if (!candidates_[i]) {
      lookup_[i] = own_valence(m_, a);
      qualifies_[i] = lookup_[i].has_value();
      continue;
    }
    const AtomCandidates& list = *candidates_[i];
    // Flexible when the choices take two distinct values, none being a
    // value of its own (choices 1 and none make an atom flexible). Most
    // atoms are not: their choices are listed only when they are.
    const Valence first = candidate_valence(list.front());
    lookup_[i] = first;
    bool distinct = false;
    for (const auto& f : list) {
      const Valence v = candidate_valence(f);
      if (v) qualifies_[i] = 1;
      if (v != first) distinct = true;
    }
    if (!distinct) continue;
    std::vector<Valence> choices;
    choices.reserve(list.size());
    for (const auto& f : list) choices.push_back(candidate_valence(f));
    FlexibleAtom fx{a, std::move(choices), {}, 255, 0, false};
    fx.canonical.resize(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
      fx.canonical[k] = static_cast<std::uint32_t>(k);
      for (std::size_t j = 0; j < k; ++j)
        if (list[j] == list[k]) {
          fx.canonical[k] = static_cast<std::uint32_t>(j);
          break;
        }
    }
    for (const Valence& v : fx.choices)
      if (v) {
        fx.any_value = true;
        fx.lowest = std::min(fx.lowest, *v);
        fx.highest = std::max(fx.highest, *v);
      }
    flexible_of_[i] = static_cast<std::uint32_t>(flexible_.size());
    flexible_.push_back(std::move(fx));
  }
  taken_.assign(flexible_.size(), 0);
}

// Components: candidate rings joined through shared atoms or through an
// existing aromatic system, ordered by their smallest atom.
void Selection::group_components() {
  graph::UnionFind& forest = sc_.forest;
  forest.reset(n_);
  std::vector<char>& in_candidate_ring = sc_.in_candidate_ring;
  in_candidate_ring.assign(n_, 0);
  std::vector<ir::RingId>& candidate_rings = sc_.candidate_rings;
  candidate_rings.clear();
  const auto rings = rings_.rings();
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const auto& atoms = rings[r].atoms;
    if (atoms.empty() || !std::ranges::all_of(atoms, [&](AtomId a) { return qualifies_[a.index()] != 0; })) continue;
    candidate_rings.push_back(ir::RingId::from_index(r));
    for (AtomId a : atoms) {
      in_candidate_ring[a.index()] = 1;
      forest.union_(atoms.front().index(), a.index());
    }
  }
  // An existing system spans one component: its sextets stay together
  // under the Clar rule where the rings between them no longer qualify (the
  // Kekulé bonds a sextet leaves over).
  for (std::size_t s = 0; s < m_.aromatic_system_count(); ++s) {
    std::uint32_t first = kNone;
    for (AtomId a : m_.aromatic_system(AromaticSystemId::from_index(s)).atom_ids()) {
      if (a.index() >= n_ || !in_candidate_ring[a.index()]) continue;
      if (first == kNone)
        first = static_cast<std::uint32_t>(a.index());
      else
        forest.union_(first, a.index());
    }
  }
  component_of_.assign(n_, kNone);
  std::vector<std::uint32_t>& root_component = sc_.root_component;
  root_component.assign(n_, kNone);
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < n_; ++i) {
    if (!in_candidate_ring[i]) continue;
    std::uint32_t& c = root_component[forest.find(i)];
    if (c == kNone) c = count++;
    component_of_[i] = c;
  }
  // The atoms, then the rings, of each component together (counting
  // sorts, so atoms stay ascending and rings in ring-set order).
  std::vector<std::uint32_t>& fill = sc_.fill;
  const auto group = [&](auto& out, std::vector<std::uint32_t>& offsets, std::size_t total, auto each) {
    offsets.assign(count + 1, 0);
    each([&](std::uint32_t c, auto) { ++offsets[c + 1]; });
    for (std::uint32_t c = 0; c < count; ++c) offsets[c + 1] += offsets[c];
    fill.assign(offsets.begin(), offsets.end() - 1);
    out.resize(total);
    each([&](std::uint32_t c, auto item) { out[fill[c]++] = item; });
  };
  std::size_t atoms_total = 0;
  for (std::uint32_t i = 0; i < n_; ++i) atoms_total += in_candidate_ring[i] != 0;
  group(sc_.component_atoms, sc_.component_offsets, atoms_total, [&](auto visit) {
    for (std::uint32_t i = 0; i < n_; ++i)
      if (in_candidate_ring[i]) visit(component_of_[i], AtomId::from_index(i));
  });
  // Every ring whose atoms all lie in a component is a candidate ring (its
  // atoms all qualify), so the component's rings are its candidate rings.
  group(sc_.component_rings, sc_.component_ring_offsets, candidate_rings.size(), [&](auto visit) {
    for (ir::RingId r : candidate_rings) visit(component_of_[rings[r.index()].atoms.front().index()], r);
  });
}

// Whether the component's product of choice-list lengths exceeds the limit
// (the product stops growing there: it could wrap otherwise).
bool Selection::past_product_budget(std::uint32_t c) const {
  std::uint64_t product = 1;
  for (AtomId a : component(c)) {
    const std::uint32_t f = flexible_of_[a.index()];
    if (f == kNone) continue;
    product *= flexible_[f].choices.size();
    if (product > kMaxCombinationsPerComponent) return true;
  }
  return false;
}

// The selection given up at a budget, naming where: the state as it
// stands, with `atoms` left open for `reason`.
SelectOutcome Selection::past_budget(std::span<const AtomId> atoms, OpenReason reason) const {
  ResolveState out = state_;
  for (const AtomId a : atoms) out.left_open.push_back({a, reason});
  std::ranges::sort(out.left_open);
  out.left_open.erase(std::unique(out.left_open.begin(), out.left_open.end()), out.left_open.end());
  return underdetermined(std::move(out));
}

void Selection::stop_at(const BudgetStop& stop) {
  for (const AtomId a : stop.atoms) stopped_.push_back({a, stop.reason});
}

// Every component past its budget named at once, whichever came first.
SelectOutcome Selection::stopped_outcome() const {
  ResolveState out = state_;
  out.left_open.insert(out.left_open.end(), stopped_.begin(), stopped_.end());
  std::ranges::sort(out.left_open);
  out.left_open.erase(std::unique(out.left_open.begin(), out.left_open.end()), out.left_open.end());
  return underdetermined(std::move(out));
}

// The rings past their budget: named at every atom that may take part in
// an aromatic ring.
SelectOutcome Selection::past_budget_at_claims() const {
  std::vector<AtomId> claims;
  for (std::size_t i = 0; i < n_; ++i)
    if (qualifies_[i]) claims.push_back(AtomId::from_index(i));
  return past_budget(claims, OpenReason::RingBudget);
}

// The existing systems, and per component those with a member in it
// (ascending by id).
void Selection::note_existing_systems() {
  existing_of_.resize(component_count());
  for (std::size_t s = 0; s < m_.aromatic_system_count(); ++s) {
    const auto id = AromaticSystemId::from_index(s);
    existing_.emplace_back(id, m_.aromatic_system(id).atom_ids());
    for (AtomId a : existing_.back().second) {
      const std::uint32_t c = a.index() < n_ ? component_of_[a.index()] : kNone;
      if (c == kNone) continue;
      auto& list = existing_of_[c];
      if (list.empty() || list.back() != s) list.push_back(static_cast<std::uint32_t>(s));
    }
  }
}

// Flexible atoms of the component in ring order: for every ring inside
// it, its atoms ascending.
Selection::Positions Selection::enumeration_order(std::uint32_t c) {
  Positions order;
  for (ir::RingId r : rings_of(c)) {
    const auto& atoms = rings_.get(r)->atoms;
    boost::container::small_vector<AtomId, 32> sorted(atoms.begin(), atoms.end());
    std::ranges::sort(sorted);
    for (AtomId a : sorted) {
      const std::uint32_t f = flexible_of_[a.index()];
      if (f != kNone && !taken_[f]) {
        taken_[f] = 1;
        order.push_back(f);
      }
    }
  }
  for (std::uint32_t f : order) taken_[f] = 0;
  return order;
}

// Atoms every candidate of which declares an aromatic valence.
boost::container::small_vector<AtomId, 8> Selection::required_atoms(std::uint32_t c) const {
  boost::container::small_vector<AtomId, 8> required;
  for (AtomId a : component(c)) {
    const auto* list = candidates_[a.index()];
    if (list && std::ranges::all_of(*list, declares_aromatic)) required.push_back(a);
  }
  return required;
}

// The member lists a rule can make systems of that lie in component c:
// the atoms of each of its rings, then (Hückel) the unions over the rings of
// its ring systems (the rings of the ring set joined to its rings through
// shared atoms: a union lies in one). Listed when the component is first
// read, so that a ring system no component of which is read (a copy taken,
// one past the work budget, one without open atoms) lists no unions.
std::span<const AtomSet* const> Selection::candidate_lists_of(std::uint32_t c) {
  if (lists_of_.size() != component_count()) {
    lists_of_.assign(component_count(), {});
    lists_listed_.assign(component_count(), 0);
  }
  std::vector<const AtomSet*>& lists = lists_of_[c];
  if (lists_listed_[c]) return lists;
  lists_listed_[c] = 1;
  if (ring_lists_.empty()) ring_lists_ = AromaticityPerceiver::claim_candidates(rings_);
  for (ir::RingId r : rings_of(c)) lists.push_back(&ring_lists_[r.index()]);
  if (!hueckel_) return lists;
  boost::container::small_vector<std::uint32_t, 4> systems;
  for (ir::RingId r : rings_of(c)) {
    const std::uint32_t s = union_cache_.system_of(rings_, r);
    if (std::ranges::find(systems, s) != systems.end()) continue;
    systems.push_back(s);
    for (const AtomSet& u : union_cache_.unions(*hueckel_, rings_, union_cache_.system_rings(rings_, r)))
      if (!u.empty() && std::ranges::all_of(u, [&](AtomId a) { return inside(a, c); })) lists.push_back(&u);
  }
  return lists;
}

Selection::Pruning Selection::pruning_for(const ComponentRun& run) {
  Pruning p;
  // Scratch tables indexed by flexible atom and by atom, reset on return.
  std::vector<std::uint32_t>& position_of = scratch_position_;
  std::vector<std::uint32_t>& required_index = scratch_required_;
  position_of.resize(flexible_.size(), kNone);
  required_index.resize(n_, kNone);
  for (std::size_t k = 0; k < run.order.size(); ++k) position_of[run.order[k]] = static_cast<std::uint32_t>(k);
  for (std::size_t k = 0; k < run.required.size(); ++k)
    required_index[run.required[k].index()] = static_cast<std::uint32_t>(k);
  p.lists_of_required.resize(run.required.size());
  const std::span<const AtomSet* const> lists = candidate_lists_of(run.component);
  p.shapes.reserve(lists.size());
  for (const AtomSet* held : lists) {
    const AtomSet& list = *held;
    charge(2 * list.size());
    // Built in place, taken back when no required atom uses it.
    ListShape& shape = p.shapes.emplace_back();
    for (AtomId a : list) {
      const std::uint32_t f = flexible_of_[a.index()];
      if (f != kNone) {
        shape.positions.push_back(static_cast<std::uint32_t>(position_of[f]));
      } else if (const Valence v = lookup_[a.index()]) {
        shape.fixed_sum += *v;
      } else {
        shape.fixed_ok = false;
      }
    }
    const auto index = static_cast<std::uint32_t>(p.shapes.size() - 1);
    bool used = false;
    for (AtomId a : list)
      if (const std::uint32_t k = required_index[a.index()]; k != kNone) {
        p.lists_of_required[k].push_back(index);
        used = true;
      }
    if (!used) p.shapes.pop_back();
  }
  for (std::uint32_t f : run.order) position_of[f] = kNone;
  for (AtomId a : run.required) required_index[a.index()] = kNone;
  p.required_of_position.resize(run.order.size());
  for (std::uint32_t k = 0; k < p.lists_of_required.size(); ++k)
    for (const std::uint32_t li : p.lists_of_required[k])
      for (const std::uint32_t position : p.shapes[li].positions) {
        auto& touched = p.required_of_position[position];
        if (touched.empty() || touched.back() != k) touched.push_back(k);
      }
  return p;
}

// Whether a candidate list can still reach a count the rule admits with
// the first `placed` positions chosen: its fixed valences, the chosen
// valences of its placed atoms and the range of each atom not yet placed.
bool Selection::list_feasible(const ListShape& s, const ComponentRun& run, std::span<const std::uint32_t> chosen,
                              std::size_t placed) const {
  charge(1 + s.positions.size());
  bool ok = s.fixed_ok;
  std::uint64_t lo = s.fixed_sum, hi = s.fixed_sum;
  for (std::size_t k = 0; ok && k < s.positions.size(); ++k) {
    const std::uint32_t position = s.positions[k];
    const FlexibleAtom& fx = flexible_[run.order[position]];
    if (position < placed) {
      const Valence v = fx.choices[chosen[position]];
      if (!v)
        ok = false;
      else
        lo += *v, hi += *v;
    } else if (!fx.any_value) {
      ok = false;
    } else {
      lo += fx.lowest, hi += fx.highest;
    }
  }
  return ok && (!hueckel_ || admits_hueckel_count(lo, hi));
}

// Whether every required atom still has a feasible list with the first
// `placed` positions chosen.
bool Selection::satisfiable(const Pruning& p, const ComponentRun& run, std::span<const std::uint32_t> chosen,
                            std::size_t placed, std::vector<char>& memo) const {
  memo.assign(p.shapes.size(), 2);
  const auto feasible = [&](std::uint32_t li) {
    char& known = memo[li];
    if (known != 2) return known != 0;
    const bool ok = list_feasible(p.shapes[li], run, chosen, placed);
    known = ok ? 1 : 0;
    return ok;
  };
  return std::ranges::all_of(p.lists_of_required,
                             [&](const auto& lists) { return std::ranges::any_of(lists, feasible); });
}

// The same once the first `placed - 1` positions passed: placing position
// `placed - 1` narrows only the lists holding it, so only the required
// atoms it touches are asked again.
bool Selection::still_satisfiable(const Pruning& p, const ComponentRun& run, std::span<const std::uint32_t> chosen,
                                  std::size_t placed) const {
  const auto feasible = [&](std::uint32_t li) { return list_feasible(p.shapes[li], run, chosen, placed); };
  return std::ranges::all_of(p.required_of_position[placed - 1],
                             [&](std::uint32_t k) { return std::ranges::any_of(p.lists_of_required[k], feasible); });
}

// One complete assignment: its systems inside the component, ordered by
// member list, and the restriction of the flexible atoms they hold.
// Keeps an assignment's systems with its restriction: the chosen candidates
// of the flexible atoms marked in this epoch (those its systems hold).
void Selection::add_survivor(ComponentRun& run, std::span<const std::uint32_t> chosen,
                             std::vector<PerceivedSystem> systems) {
  add_survivor_to(run.survivors, run, chosen, std::move(systems));
}

void Selection::add_survivor_to(SurvivorList& into, const ComponentRun& run, std::span<const std::uint32_t> chosen,
                                std::vector<PerceivedSystem> systems) {
  Survivor survivor;
  survivor.restriction = restriction_of(run, chosen);
  survivor.systems = std::move(systems);
  into.add(std::move(survivor));
}

// Whether a candidate of an atom holds unpaired electrons.
bool Selection::unpaired_at(AtomId a, std::uint32_t k) const {
  return (*candidates_[a.index()])[k].unpaired_electrons.count.as_lit().value_or(0) != 0;
}

// Whether a restriction gives an atom a candidate with unpaired electrons.
bool Selection::places_unpaired(const IndexRestriction& r) const {
  return std::ranges::any_of(r, [&](const auto& p) { return unpaired_at(p.first, p.second); });
}

// The same for the assignment being evaluated: its flexible atoms that
// this epoch's systems hold.
bool Selection::places_unpaired(const ComponentRun& run, std::span<const std::uint32_t> chosen) const {
  for (std::size_t k = 0; k < run.order.size(); ++k) {
    const FlexibleAtom& fx = flexible_[run.order[k]];
    if (mark_[fx.atom.index()] == epoch_ && unpaired_at(fx.atom, chosen[k])) return true;
  }
  return false;
}

// The charge term of candidate k of atom a: its charge where the atom's own
// charge is open (a written charge is the writer's), and whether it sits on
// a carbon.
ChargeTerm Selection::charge_term(AtomId a, std::uint32_t k) const {
  if (m_.atom_forms()[a.index()].charge.as_lit()) return {};
  const ir::AtomForm& f = (*candidates_[a.index()])[k];
  const auto* element = f.element.get_if<ir::ElementForm::Lit>();
  return {f.charge.as_lit().value_or(0), element != nullptr && element->element == Element::C};
}

// The charges a restriction (or the assignment being evaluated, at its
// flexible atoms this epoch's systems hold) gives the atoms of open charge:
// fewer π electrons are not bought with charges (1-methylimidazole's
// skeleton beside a sodium stays a neutral ring, not a two-electron ring of
// four cations), under Strict as the net charge nearest zero.
std::int64_t Selection::net_aim(std::uint32_t c) const {
  for (const auto& [a, aim] : state_.net_aims)
    if (a.index() < n_ && component_of_[a.index()] == c) return aim;
  return 0;
}

ChargeKey Selection::charge_key(const IndexRestriction& r) const {
  ChargeSum sum(r.empty() || state_.net_aims.empty() ? 0 : net_aim(component_of_[r.front().first.index()]));
  for (const auto& [a, k] : r) sum.add(charge_term(a, k));
  return sum.key(most_saturated_);
}

ChargeKey Selection::charge_key(const ComponentRun& run, std::span<const std::uint32_t> chosen) const {
  ChargeSum sum(state_.net_aims.empty() ? 0 : net_aim(run.component));
  for (std::size_t k = 0; k < run.order.size(); ++k) {
    const FlexibleAtom& fx = flexible_[run.order[k]];
    if (mark_[fx.atom.index()] == epoch_) sum.add(charge_term(fx.atom, chosen[k]));
  }
  return sum.key(most_saturated_);
}

// Whether every system of a reading is a molecule: its atoms of an odd
// count pair up along its bonds. An atom of an odd count that holds
// unpaired electrons (a written radical) may keep its electron unpaired:
// the system is a molecule when the others pair up, with or without it.
// Past a few such atoms the system is taken as it is.
bool Selection::is_molecule(std::span<const PerceivedSystem> systems) {
  constexpr std::size_t kMostOpen = 4;
  const graph::Csr& graph = m_.graph().record();
  note_open_shells();
  for (const auto& [members, form] : systems) {
    const std::vector<std::int64_t>* counts = form.electrons.counts();
    if (counts == nullptr) continue;
    charge(2 * members.size());
    open_members_.clear();
    if (open_shells_)
      for (std::size_t i = 0; i < members.size(); ++i)
        if ((*counts)[i] % 2 != 0 && open_shell_at(members[i])) open_members_.push_back(i);
    if (open_members_.empty()) {
      if (!pairing_.pairs_up(graph, members, *counts)) return false;
      continue;
    }
    if (open_members_.size() > kMostOpen) continue;
    // Each choice of the open-shell atoms that keep their electron: their
    // counts read even.
    std::vector<std::int64_t> trial(counts->begin(), counts->end());
    bool paired = false;
    for (std::uint32_t kept = 0; !paired && kept < (1U << open_members_.size()); ++kept) {
      for (std::size_t j = 0; j < open_members_.size(); ++j)
        trial[open_members_[j]] = (*counts)[open_members_[j]] + ((kept >> j) & 1U);
      paired = pairing_.pairs_up(graph, members, trial);
    }
    if (!paired) return false;
  }
  return true;
}

// Whether any atom may hold unpaired electrons in some reading: most
// molecules have none, and the check per member is then skipped.
void Selection::note_open_shells() {
  if (!open_shells_known_) {
    const auto forms = m_.atom_forms();
    for (std::size_t i = 0; i < n_ && !open_shells_; ++i) {
      if (candidates_[i]) {
        open_shells_ = std::ranges::any_of(*candidates_[i], [](const ir::AtomForm& f) {
          return f.unpaired_electrons.count.as_lit().value_or(0) != 0;
        });
      } else {
        open_shells_ = forms[i].unpaired_electrons.count.as_lit().value_or(0) != 0;
      }
    }
    open_shells_known_ = true;
  }
}

// Whether an atom may hold unpaired electrons in the reading being
// evaluated: the candidate its lookup reads (the assigned one of a flexible
// atom, else the first), or its own form.
bool Selection::open_shell_at(AtomId a) const {
  const std::size_t i = a.index();
  const ir::AtomForm* f = &m_.atom_forms()[i];
  if (candidates_[i]) f = &(*candidates_[i])[choice_[i] == kNone ? 0 : choice_[i]];
  return f->unpaired_electrons.count.as_lit().value_or(0) != 0;
}

// The atoms of open charge a restriction charges, with their charges,
// ascending.
std::vector<std::pair<AtomId, std::int64_t>> Selection::charges_of(const IndexRestriction& r) const {
  std::vector<std::pair<AtomId, std::int64_t>> out;
  for (const auto& [a, k] : r)
    if (const ChargeTerm t = charge_term(a, k); t.charge != 0) out.emplace_back(a, t.charge);
  return out;
}

std::vector<std::pair<AtomId, std::int64_t>> Selection::charges_of(const ComponentRun& run,
                                                                   std::span<const std::uint32_t> chosen) const {
  std::vector<std::pair<AtomId, std::int64_t>> out;
  for (std::size_t k = 0; k < run.order.size(); ++k) {
    const FlexibleAtom& fx = flexible_[run.order[k]];
    if (mark_[fx.atom.index()] != epoch_) continue;
    if (const ChargeTerm t = charge_term(fx.atom, chosen[k]); t.charge != 0) out.emplace_back(fx.atom, t.charge);
  }
  std::ranges::sort(out);
  return out;
}

void Selection::note_charges(ComponentRun& run, std::int64_t members, std::int64_t net,
                             std::vector<std::pair<AtomId, std::int64_t>> charges) {
  if (!run.have_group || std::pair{-members, net} < std::pair{-run.group_members, run.group_net}) {
    run.have_group = true;
    run.group_members = members;
    run.group_net = net;
    run.group_charges = std::move(charges);
    run.charges_open = false;
  } else if (members == run.group_members && net == run.group_net && charges != run.group_charges) {
    run.charges_open = true;
  }
}

ReadingKey Selection::reading_key(const Survivor& s) const {
  const auto [members, electrons] = electron_totals(s.systems);
  return {-static_cast<std::int64_t>(members), charge_key(s.restriction), electrons};
}

IndexRestriction Selection::restriction_of(const ComponentRun& run, std::span<const std::uint32_t> chosen) const {
  IndexRestriction restriction;
  for (std::size_t k = 0; k < run.order.size(); ++k) {
    const FlexibleAtom& fx = flexible_[run.order[k]];
    if (mark_[fx.atom.index()] == epoch_) restriction.emplace_back(fx.atom, fx.canonical[chosen[k]]);
  }
  std::ranges::sort(restriction);
  return restriction;
}

void Selection::evaluate(ComponentRun& run, std::span<const std::uint32_t> chosen) {
  auto perceived = perceive(run.component);
  if (!perceived) {
    if (auto* rejection = std::get_if<Rejection>(&perceived.error())) {
      if (!run.rejection || rejection->before(*run.rejection)) run.rejection = std::move(*rejection);
    } else if (auto* stop = std::get_if<BudgetStop>(&perceived.error())) {
      run.stop = std::move(*stop);
    } else {
      run.early = std::move(std::get<SelectOutcome>(perceived.error()));
    }
    return;
  }
  run.perceived_any = true;
  std::vector<PerceivedSystem> systems = std::move(*perceived);
  std::erase_if(systems, [&](const PerceivedSystem& s) {
    return !std::ranges::all_of(s.first, [&](AtomId a) { return inside(a, run.component); });
  });
  const auto by_members = [](const PerceivedSystem& a, const PerceivedSystem& b) {
    return std::ranges::lexicographical_compare(a.first, b.first);
  };
  if (!std::ranges::is_sorted(systems, by_members)) std::ranges::stable_sort(systems, by_members);
  // A reading whose systems are no molecule is no survivor.
  if (!is_molecule(systems)) return;
  ++epoch_;
  for (const auto& s : systems)
    for (AtomId a : s.first) mark_[a.index()] = epoch_;
  add_survivor(run, chosen, std::move(systems));
}

// The assignments of the component depth-first, in lexicographic order of
// their indices, pruned where a required atom can no longer be satisfied.
Selection::ComponentRun Selection::enumerate_component(std::uint32_t c) {
  ComponentRun run;
  run.component = c;
  run.order = enumeration_order(c);
  run.required = required_atoms(c);
  const std::size_t positions = run.order.size();
  Positions chosen(positions, 0);
  if (positions == 0) {
    evaluate(run, {});  // the one empty assignment: nothing is placed, nothing pruned
    settle_rejection(run);
    return run;
  }
  const bool prune = prune_on_error_ && !run.required.empty();
  const Pruning pruning = prune ? pruning_for(run) : Pruning{};
  run.incremental = build_incremental(run);
  run.deferred = run.incremental && resolver_.tie_break != AromaticityTieBreak::MinElectronCount;
  const bool incremental = run.incremental;
  std::vector<char> memo;
  std::size_t depth = 0;
  boost::container::small_vector<std::int64_t, 16> index(positions, -1);
  // A required atom that no placement can satisfy prunes every assignment;
  // after that, each placement asks only the atoms it touches.
  const bool hopeless = prune && !satisfiable(pruning, run, {chosen.data(), chosen.size()}, 0, memo);
  while (!hopeless && !work_passed_) {
    const FlexibleAtom& fx = flexible_[run.order[depth]];
    if (++index[depth] >= static_cast<std::int64_t>(fx.choices.size())) {
      index[depth] = -1;
      if (depth == 0) break;
      --depth;
      continue;
    }
    chosen[depth] = static_cast<std::uint32_t>(index[depth]);
    lookup_[fx.atom.index()] = fx.choices[chosen[depth]];
    choice_[fx.atom.index()] = chosen[depth];
    if (prune && !still_satisfiable(pruning, run, {chosen.data(), chosen.size()}, depth + 1)) continue;
    if (depth + 1 == positions) {
      if (incremental)
        evaluate_incremental(run, {chosen.data(), chosen.size()});
      else
        evaluate(run, {chosen.data(), chosen.size()});
      if (run.early || run.stop || work_passed_) break;
      // Under Strict, with no electron tie-break, two readings that give
      // their atoms different candidates leave the component open whatever
      // the rest holds (the survivors kept unwritten differ in their
      // restrictions alone).
      if (run.deferred && !most_saturated_ && run.survivors.list().size() >= 2) break;
      continue;
    }
    ++depth;
  }
  for (std::uint32_t f : run.order) {
    lookup_[flexible_[f].atom.index()] = flexible_[f].choices.front();
    choice_[flexible_[f].atom.index()] = kNone;
  }
  if (incremental && !run.deferred) settle_pending(run);
  settle_rejection(run);
  return run;
}

// An assignment the rule rejects gives no survivor; the rule's verdict
// stands only when it rejects every assignment it was given, and then the
// first by rank and text speaks. So the verdict never depends on the
// order in which assignments are tried.
void Selection::settle_rejection(ComponentRun& run) {
  if (!run.early && !run.stop && !run.perceived_any && run.rejection) run.early = std::move(run.rejection->outcome);
}

}  // namespace vesk::chemistry::aromatic_selection
