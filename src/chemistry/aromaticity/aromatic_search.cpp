// The aromaticity selection's search of a component with more readings than
// it tries one by one (the product of its flexible atoms' choices past
// kMaxCombinationsPerComponent), under the electron tie-break.
//
// The readings that can win are those whose systems hold every atom of the
// component (the most members), and of those the best charges and fewest
// electrons. Such a reading is a molecule only when every system's atoms of
// an odd count pair up, so the electrons over the whole component are even.
// The search therefore takes the assignments that give every flexible atom
// a count, with an even electron total, in cells: a cell is every such
// assignment of one tuple, the size of the net charge first, then under
// MostSaturated the sum of the squares of the charges, the charged atoms,
// the charged carbons (a charge on a heteroatom first) and the electrons,
// under Strict the electrons and then those charge parts. A table over the
// flexible atoms, of the least tuple their rest can add for each net change
// and electron parity, bounds every partial assignment exactly, and the
// search pops partial assignments best bound first, so that the readings
// come out cell by cell. The search ends:
//   - under MostSaturated, after the first cell holding a closed-shell
//     reading that is a molecule and covers the component: no later cell
//     can do better;
//   - under Strict, after the last cell of the net size of that first
//     reading;
//   - at once where two such readings of that net size (Strict) charge
//     other atoms, or two of its fewest electrons give their atoms other
//     candidates: the component then stays open, whatever the rest holds.
// Under MostSaturated two readings of the settling cell that charge other
// atoms (told apart by the colours of their charged atoms) leave the
// component open too; the rest of that cell is read on, and where the whole
// of it is read within the budgets its readings are the tie's, which the
// rest of the molecule may tell apart (an N-oxide's oxygen beside one of two
// ring nitrogens). Past a budget the search ends as it would have at the
// second reading, its work taken back.
// Until the first such reading, whole cells are read, so whether the search
// passes its budget (kMaxCombinationsPerComponent assignments read) does not
// depend on the numbering; past it, or where no cell settles the answer, the
// component stays open at its budget.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "aromatic_selection.hpp"
#include "vesk/graph/automorphism.hpp"

namespace vesk::chemistry::aromatic_selection {

namespace {

// The most entries of the bound tables; past them the component stays open
// at its budget.
constexpr std::size_t kMaxBoundEntries = std::size_t{1} << 22;
constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max() / 4;
// The most search nodes the canonical order of a component may take.
constexpr std::uint64_t kOrderNodes = 4096;

// What a run of choices adds besides the net charge, in the order the cells
// compare it: under MostSaturated squares, charged atoms, charged carbons,
// electrons; under Strict electrons first.
using Adds = std::array<std::int64_t, 4>;
constexpr Adds kNever{kFar, kFar, kFar, kFar};

// A cell: the size of the net charge, then the adds.
using Cell = std::array<std::int64_t, 5>;

struct Choice {
  std::uint32_t index;  // candidate index
  std::int64_t charge;
  std::int64_t electrons;
  Adds adds;
};

struct Node {
  std::uint32_t parent;
  std::uint32_t choice;  // index into the position's choices
  std::uint32_t depth;
  std::int64_t net, electrons;
  Adds adds;
};

Adds plus(const Adds& a, const Adds& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }

}  // namespace

// Nodes of one bound are read in the order they were made: the positions in
// a canonical order of the component's atoms (nauty's labelling of its bonds,
// atoms coloured by their numbering-free colours, bonds by their forms), so
// that the search, and where a budget ends it, is the molecule's and not its
// numbering's. Past the labelling's limit the colours alone order them.
void Selection::order_canonically(ComponentRun& run, std::uint32_t c) {
  const auto& colour = base_colours();
  std::vector<AtomId> atoms(component(c).begin(), component(c).end());
  std::ranges::sort(atoms);
  const auto local = [&](AtomId a) {
    return static_cast<std::uint32_t>(std::ranges::lower_bound(atoms, a) - atoms.begin());
  };
  const auto bond_forms = m_.bond_forms();
  std::vector<graph::Endpoints> ends;
  std::vector<std::uint64_t> bond_colour;
  for (AtomId a : atoms)
    for (const ir::NeighborView nb : m_.neighbors(a))
      if (a < nb.atom && inside(nb.atom, c)) {
        ends.emplace_back(graph::NodeId::from_index(local(a)), graph::NodeId::from_index(local(nb.atom)));
        bond_colour.push_back(colours::labelling_bond_colour(bond_forms[nb.bond.index()]));
      }
  const graph::Graph g = graph::Graph::subdivision(graph::Graph::new_(atoms.size(), ends));
  const std::size_t n = atoms.size();
  const auto out = graph::automorphisms_nauty_twins_as_one(
      g,
      [&](graph::NodeId v) {
        return v.index() < n ? colour[atoms[v.index()].index()] & ~std::uint64_t{1} : bond_colour[v.index() - n];
      },
      kOrderNodes, 0);
  charge(g.node_count() + g.edge_count());
  std::vector<std::uint64_t> rank(n_, 0);
  if (out.stopped) {
    for (AtomId a : atoms) rank[a.index()] = colour[a.index()];
  } else {
    std::uint64_t k = 0;
    for (const graph::NodeId v : out.canonical_labeling)
      if (v.index() < n) rank[atoms[v.index()].index()] = k++;
  }
  std::ranges::stable_sort(run.order, {}, [&](std::uint32_t f) { return rank[flexible_[f].atom.index()]; });
}

Selection::ComponentRun Selection::search_component(std::uint32_t c) {
  ComponentRun run;
  run.component = c;
  run.order = enumeration_order(c);
  order_canonically(run, c);
  run.required = required_atoms(c);
  const std::size_t positions = run.order.size();
  const auto stopped = [&] {
    for (std::uint32_t f : run.order) {
      lookup_[flexible_[f].atom.index()] = flexible_[f].choices.front();
      choice_[flexible_[f].atom.index()] = kNone;
    }
    run.stop = BudgetStop{OpenReason::AromaticBudget, {component(c).begin(), component(c).end()}};
    return std::move(run);
  };

  // The choices that give a count, per position.
  std::vector<std::vector<Choice>> choices(positions);
  for (std::size_t k = 0; k < positions; ++k) {
    const FlexibleAtom& fx = flexible_[run.order[k]];
    for (std::uint32_t i = 0; i < fx.choices.size(); ++i) {
      if (!fx.choices[i]) continue;
      const ChargeTerm t = charge_term(fx.atom, i);
      if (t.charge > 1000 || t.charge < -1000) continue;  // no charge a type gives
      const std::int64_t e = *fx.choices[i];
      const std::int64_t square = t.charge * t.charge, charged = t.charge != 0, carbon = t.carbon && t.charge != 0;
      choices[k].push_back(
          {i, t.charge, e, most_saturated_ ? Adds{square, charged, carbon, e} : Adds{e, square, charged, carbon}});
    }
    if (choices[k].empty()) return stopped();
  }
  // The counts of the other atoms of the component.
  std::int64_t fixed = 0;
  for (AtomId a : component(c))
    if (flexible_of_[a.index()] == kNone) fixed += *lookup_[a.index()];

  // Net ranges of the first k choices and of the rest.
  std::vector<std::int64_t> head_low(positions + 1, 0), head_high(positions + 1, 0);
  std::vector<std::int64_t> rest_low(positions + 1, 0), rest_high(positions + 1, 0);
  for (std::size_t k = 0; k < positions; ++k) {
    std::int64_t lo = kFar, hi = -kFar;
    for (const Choice& ch : choices[k]) lo = std::min(lo, ch.charge), hi = std::max(hi, ch.charge);
    head_low[k + 1] = head_low[k] + lo;
    head_high[k + 1] = head_high[k] + hi;
  }
  for (std::size_t k = positions; k-- > 0;) {
    rest_low[k] = rest_low[k + 1] + (head_low[k + 1] - head_low[k]);
    rest_high[k] = rest_high[k + 1] + (head_high[k + 1] - head_high[k]);
  }
  // The tables' entries, and the pairs of head and rest read to fill them.
  std::size_t entries = 0, pairs = 0;
  for (std::size_t k = 0; k <= positions; ++k) {
    const auto heads = static_cast<std::size_t>(head_high[k] - head_low[k] + 1);
    const auto rests = static_cast<std::size_t>(rest_high[k] - rest_low[k] + 1);
    entries += 2 * (heads + rests);
    pairs += heads * rests;
    if (entries > kMaxBoundEntries || pairs > kMaxBoundEntries) return stopped();
  }
  // Filling the tables reads their pairs; each node popped costs its
  // children, charged as they are made.
  charge(entries + pairs);

  // rest[k][net][parity]: the least adds of choices k.. reaching that net
  // change with that electron parity.
  std::vector<std::vector<Adds>> rest(positions + 1);
  const auto rest_at = [&](std::size_t k, std::int64_t net, std::int64_t parity) -> Adds& {
    return rest[k][2 * static_cast<std::size_t>(net - rest_low[k]) + static_cast<std::size_t>(parity)];
  };
  for (std::size_t k = 0; k <= positions; ++k)
    rest[k].assign(2 * static_cast<std::size_t>(rest_high[k] - rest_low[k] + 1), kNever);
  rest_at(positions, 0, 0) = Adds{0, 0, 0, 0};
  for (std::size_t k = positions; k-- > 0;)
    for (std::int64_t net = rest_low[k + 1]; net <= rest_high[k + 1]; ++net)
      for (std::int64_t parity = 0; parity < 2; ++parity) {
        const Adds after = rest_at(k + 1, net, parity);
        if (after[0] == kFar) continue;
        for (const Choice& ch : choices[k]) {
          Adds& into = rest_at(k, net + ch.charge, (parity + ch.electrons) & 1);
          into = std::min(into, plus(after, ch.adds));
        }
      }
  const auto cell_of = [aim = state_.net_aims.empty() ? 0 : net_aim(c)](std::int64_t net, const Adds& a) {
    net -= aim;
    return Cell{net < 0 ? -net : net, a[0], a[1], a[2], a[3]};
  };
  // best[k][head net][parity]: of the rest, the least (net size, adds) a
  // head of net `head` and electron parity `parity` can be completed to with
  // an even electron total.
  std::vector<std::vector<Cell>> best(positions + 1);
  for (std::size_t k = 0; k <= positions; ++k) {
    best[k].assign(2 * static_cast<std::size_t>(head_high[k] - head_low[k] + 1), Cell{kFar, kFar, kFar, kFar, kFar});
    for (std::int64_t head = head_low[k]; head <= head_high[k]; ++head)
      for (std::int64_t parity = 0; parity < 2; ++parity) {
        Cell& into = best[k][2 * static_cast<std::size_t>(head - head_low[k]) + static_cast<std::size_t>(parity)];
        const std::int64_t needed = (fixed + parity) & 1;
        for (std::int64_t net = rest_low[k]; net <= rest_high[k]; ++net) {
          const Adds& a = rest_at(k, net, needed);
          if (a[0] == kFar) continue;
          into = std::min(into, cell_of(head + net, a));
        }
      }
  }
  // The exact bound of a node: the least cell an even completion reaches.
  const auto bound = [&](const Node& n) -> std::optional<Cell> {
    const std::size_t k = n.depth;
    const Cell& b =
        best[k][2 * static_cast<std::size_t>(n.net - head_low[k]) + static_cast<std::size_t>(n.electrons & 1)];
    if (b[0] == kFar) return std::nullopt;
    return Cell{b[0], b[1] + n.adds[0], b[2] + n.adds[1], b[3] + n.adds[2], b[4] + n.adds[3]};
  };

  std::vector<Node> nodes;
  using Entry = std::tuple<Cell, std::uint64_t, std::uint32_t>;  // bound, order pushed, node
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  std::uint64_t pushed = 0;
  nodes.push_back(Node{kNone, kNone, 0, 0, 0, Adds{0, 0, 0, 0}});
  if (const auto b = bound(nodes.front())) open.emplace(*b, pushed++, 0);

  const bool prune = prune_on_error_ && !run.required.empty();
  const Pruning pruning = prune ? pruning_for(run) : Pruning{};
  run.incremental = build_incremental(run);
  std::vector<char> memo;
  Positions chosen(positions, 0);
  const std::size_t atoms = component(c).size();
  const std::uint64_t node_budget = kMaxCombinationsPerComponent * (positions + 1) * 4;
  std::uint64_t leaves = 0, popped = 0;
  // The first reading that settles the answer (a closed shell that is a
  // molecule and covers the component), its cell, and under Strict the
  // distinct restrictions of that cell's net size and electrons.
  std::optional<Cell> settled;
  std::vector<std::pair<AtomId, std::int64_t>> settled_charges;
  std::vector<IndexRestriction> alike;
  const auto same_key = [&](const Cell& a, const Cell& b) { return a[0] == b[0] && a[1] == b[1]; };
  // The charged atoms of a reading as numbering-free colours: readings whose
  // lists differ are different molecules.
  const auto charge_colours = [&](const std::vector<std::pair<AtomId, std::int64_t>>& charges) {
    const auto& colour = base_colours();
    std::vector<std::pair<std::uint64_t, std::int64_t>> out;
    for (const auto& [a, q] : charges) out.emplace_back(colour[a.index()], q);
    std::ranges::sort(out);
    return out;
  };
  // Where no choice charges an atom, no reading charges other atoms than
  // another: under Strict the cells past the first reading's electrons
  // change nothing either.
  const bool uncharged = std::ranges::all_of(choices, [](const auto& list) {
    return std::ranges::all_of(list, [](const Choice& ch) { return ch.charge == 0; });
  });
  // Under MostSaturated, whether a reading of the settling cell charged
  // other atoms, and the work done then: past a budget (or where a later
  // reading would end the selection) the search ends as it would have at
  // that reading.
  bool other_charges = false;
  std::uint64_t work_at_tie = 0;
  bool ended_at_tie = false;
  const auto end_at_tie = [&] {
    ended_at_tie = true;
    work_ = work_at_tie;
    work_passed_ = false;
  };
  while (!open.empty()) {
    const auto [b, order_pushed, id] = open.top();
    // Past the settling cell (under Strict past its net size) nothing can
    // do better.
    if (settled && (most_saturated_ ? b != *settled : b[0] != (*settled)[0] || (uncharged && !same_key(b, *settled))))
      break;
    open.pop();
    if (++popped > node_budget) {
      if (!other_charges) return stopped();
      end_at_tie();
      break;
    }
    if (work_passed_) {
      if (other_charges) end_at_tie();
      break;
    }
    const Node node = nodes[id];
    if (node.depth < positions) {
      const std::size_t k = node.depth;
      charge(1 + choices[k].size());
      thread_work += kQueueMeterWork * (1 + choices[k].size());
      for (std::uint32_t i = 0; i < choices[k].size(); ++i) {
        const Choice& ch = choices[k][i];
        const Node child{
            id, i, node.depth + 1, node.net + ch.charge, node.electrons + ch.electrons, plus(node.adds, ch.adds)};
        if (const auto cb = bound(child)) {
          nodes.push_back(child);
          open.emplace(*cb, pushed++, static_cast<std::uint32_t>(nodes.size() - 1));
        }
      }
      continue;
    }
    // A whole assignment: its cell is its bound.
    if (++leaves > kMaxCombinationsPerComponent) {
      if (!other_charges) return stopped();
      end_at_tie();
      break;
    }
    for (std::uint32_t at_id = id; nodes[at_id].depth > 0; at_id = nodes[at_id].parent) {
      const Node& n = nodes[at_id];
      chosen[n.depth - 1] = choices[n.depth - 1][n.choice].index;
    }
    for (std::size_t k = 0; k < positions; ++k) {
      const FlexibleAtom& fx = flexible_[run.order[k]];
      lookup_[fx.atom.index()] = fx.choices[chosen[k]];
      choice_[fx.atom.index()] = chosen[k];
    }
    if (prune && !satisfiable(pruning, run, {chosen.data(), chosen.size()}, positions, memo)) continue;
    const std::size_t before = run.survivors.list().size();
    if (run.incremental)
      read_incremental(run, {chosen.data(), chosen.size()});
    else
      evaluate(run, {chosen.data(), chosen.size()});
    if (other_charges && (run.early || run.stop || work_passed_)) {
      run.early.reset();
      run.stop.reset();
      end_at_tie();
      break;
    }
    if (run.early || run.stop || work_passed_) break;
    if (run.survivors.list().size() == before) continue;
    const Survivor& sv = run.survivors.list().back();
    if (electron_totals(sv.systems).first != atoms || places_unpaired(sv.restriction)) continue;
    const auto charges = charges_of(sv.restriction);
    if (!settled) {
      settled = b;
      settled_charges = charges;
    }
    // Readings as good as the settling one that charge other atoms leave
    // the charges open, whatever the rest holds: under MostSaturated when
    // they are other molecules, under Strict at the same net size at all.
    if (charges != settled_charges &&
        (!most_saturated_ || charge_colours(charges) != charge_colours(settled_charges))) {
      if (!most_saturated_) break;
      if (!other_charges) work_at_tie = work_;
      other_charges = true;
    }
    if (most_saturated_ || !same_key(b, *settled)) continue;
    if (std::ranges::find(alike, sv.restriction) == alike.end()) alike.push_back(sv.restriction);
    // Under Strict two readings of the best net size and electrons that give
    // their atoms different candidates leave the component open too.
    if (alike.size() >= 2) break;
  }
  for (std::uint32_t f : run.order) {
    lookup_[flexible_[f].atom.index()] = flexible_[f].choices.front();
    choice_[flexible_[f].atom.index()] = kNone;
  }
  if (run.early || run.stop) return run;
  if (!settled) return stopped();
  run.cell_read = other_charges && !ended_at_tie;
  settle_rejection(run);
  return run;
}

// One assignment read through the incremental Hückel run: its systems, if
// they hold every required atom and are a molecule, make a survivor.
void Selection::read_incremental(ComponentRun& run, std::span<const std::uint32_t> chosen) {
  run.perceived_any = true;
  (void)incremental_pass();
  const auto holds = [&](AtomId a) { return cluster_of_[a.index()] != kNone || mark_[a.index()] == epoch_; };
  if (prune_on_error_ && !std::ranges::all_of(run.required, holds)) return;
  if (!may_be_molecule(run.component)) return;
  std::vector<PerceivedSystem> systems = incremental_systems();
  if (!is_molecule(systems)) return;
  add_survivor(run, chosen, std::move(systems));
}

}  // namespace vesk::chemistry::aromatic_selection
