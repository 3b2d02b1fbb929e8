#pragma once
// The individualise-and-refine search over ordered partitions of an
// automorphism adapter's nodes, shared by the molecule and reaction-span
// searches (each instantiates it once, in its own source).
//
// `leaf(order)` turns the entity order of a discrete partition into a
// candidate; the least candidate by `<` is kept, the first found among
// equals. With orbit pruning, `orbits_of(automorphisms)` or
// `orbits_of(automorphisms, candidates)` gives one orbit number per entity
// node.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "colour_split.hpp"
#include "vesk/ir/canon/adapter.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/partition.hpp"
#include "vesk/ir/canon/search_work.hpp"

namespace vesk::ir {

// The nodes of `nodes` below `entities`, in order, into `out`.
inline void entity_order_into(std::span<const NodeId> nodes, std::size_t entities, std::vector<NodeId>& out) {
  out.clear();
  out.reserve(nodes.size());
  for (NodeId v : nodes)
    if (v.index() < entities) out.push_back(v);
}

// A leaf evaluation either returns its candidate (`leaf(order)`) or writes
// it over a candidate it is given (`leaf(order, candidate)`), every field of
// it, so that a candidate left behind lends its storage to the next leaf.
template <class Candidate, class Leaf>
void keep_least(Leaf& leaf, std::span<const NodeId> order, std::optional<Candidate>& result,
                std::optional<Candidate>& spare) {
  if constexpr (std::is_invocable_v<Leaf&, std::span<const NodeId>, Candidate&>) {
    if (!spare) spare.emplace();
    leaf(order, *spare);
    if (!result || *spare < *result) std::swap(result, spare);
  } else {
    Candidate c = leaf(order);
    if (!result || c < *result) result = std::move(c);
  }
}

namespace detail {

// The first path down from a stable partition, walked once when asked for,
// with the sum of the logarithms of its branch cell sizes.
struct FirstPath {
  const AutomorphismAdapter& adapter;
  const OrderedPartition& root;
  SearchWork& work;
  std::optional<PartitionPath> path{};
  double product = 0;

  PartitionPath& walked() {
    if (!path) {
      path.emplace(root, adapter.graph(), false, &work);
      while (const std::size_t size = path->step(adapter.entity_node_count()))
        product += std::log10(static_cast<double>(size));
    }
    return *path;
  }
};

// The group order where every leaf is shown to be like the first path's
// by automorphisms found along it (keeping the classes, the cells of
// the root and `colour`, and passing `keeps` where given), within a budget:
// the product of the branch cell sizes. None where that is not shown; the
// order may still be that product. `keeps(moved, image)` is told the
// nodes a map moves and the image of every node.
template <class... Keeps>
std::optional<double> order_shown_by_path(FirstPath& first, std::span<const std::uint32_t> colour,
                                          const Keeps&... keeps) {
  const AutomorphismAdapter& adapter = first.adapter;
  SearchWork& work = first.work;
  const std::uint64_t node_units = adapter.node_count();
  const PartitionPath& p = first.walked();
  if (!p.is_discrete()) return std::nullopt;
  const std::span<const NodeId> leaf = p.nodes();
  const std::span<const AutomorphismClass> classes = adapter.node_classes();
  const graph::Csr& csr = adapter.graph().record();
  const auto colour_of = [&](std::size_t v) { return v < colour.size() ? colour[v] : 0u; };
  // The map is the identity but on the nodes it moves, and only those
  // need their neighbours checked: an edge from a fixed node u to a
  // moved node v goes to the edge from u to v's image, which v's check
  // finds, so a fixed node's neighbours are mapped among its neighbours.
  // Buffers kept per thread from call to call: the image is the identity
  // between checks, and a mark counts as set only at this check's stamp.
  thread_local std::vector<std::uint32_t> image, moved;
  thread_local std::vector<std::uint64_t> mark;
  thread_local std::uint64_t stamp = 0;
  if (image.size() < leaf.size()) {
    const std::size_t had = image.size();
    image.resize(leaf.size());
    std::iota(image.begin() + static_cast<std::ptrdiff_t>(had), image.end(), static_cast<std::uint32_t>(had));
    mark.resize(leaf.size(), 0);
  }
  moved.reserve(leaf.size());
  const auto is_automorphism = [&](std::span<const NodeId> other) {
    work.add_units(node_units);
    moved.clear();
    for (std::size_t q = 0; q < leaf.size(); ++q) {
      const auto u = static_cast<std::uint32_t>(leaf[q].index());
      const auto x = static_cast<std::uint32_t>(other[q].index());
      if (u == x) continue;
      image[u] = x;
      moved.push_back(u);
    }
    const bool kept = std::ranges::all_of(moved, [&](std::uint32_t u) {
      const std::uint32_t x = image[u];
      if (classes[u] != classes[x] || colour_of(u) != colour_of(x)) return false;
      const auto from = csr.run(NodeId(u));
      const auto to = csr.run(NodeId(x));
      if (from.size() != to.size()) return false;
      ++stamp;
      for (const auto& nb : to) mark[nb.node.index()] = stamp;
      return std::ranges::all_of(from, [&](const auto& nb) { return mark[image[nb.node.index()]] == stamp; });
    });
    const bool passes =
        kept && (keeps(std::span<const std::uint32_t>(moved), std::span<const std::uint32_t>(image)) && ...);
    for (const std::uint32_t u : moved) image[u] = u;
    return passes;
  };
  const std::uint64_t budget = 256 + 4 * static_cast<std::uint64_t>(adapter.node_count());
  if (!p.every_branch_alike(first.root, adapter.entity_node_count(), budget, is_automorphism)) return std::nullopt;
  return first.product;
}

// What the search of `search_partition` keeps while it lasts, and its steps.
template <class Candidate, class Leaf, class OrbitsOf, class Lose>
struct PartitionSearch {
  struct Frame {
    OrderedPartition partition;
    std::size_t cell = 0;
    std::vector<NodeId> candidates;
    std::size_t next = 0;
  };

  const AutomorphismAdapter& adapter;
  const SearchOptions& options;
  Leaf& leaf;
  OrbitsOf& orbits_of;
  Lose& lose;
  std::optional<Candidate>& result;
  SearchWork& work;
  const std::size_t entities = adapter.entity_node_count();
  const std::uint64_t node_units = adapter.node_count();
  const std::uint64_t leaf_units = node_units + adapter.graph().edge_count();
  std::vector<Frame> stack{};
  std::size_t depth = 0;  // the frames of the nodes entered and not yet left
  std::uint64_t entered = 1, asked = 0, passed = 0;
  std::vector<NodeId> leaf_order{};
  std::optional<Candidate> spare{};

  // Whether the stable partition `root` has a cell to branch on.
  bool branches(const OrderedPartition& root) const {
    return std::ranges::any_of(std::views::iota(std::size_t{0}, root.cell_count()), [&](std::size_t j) {
      return root.cell(j).size() >= 2 && root.cell(j)[0].index() < entities;
    });
  }

  // Whether the first path's leaf is the result, the group order shown by
  // `group_order` being the product of its branch cell sizes: it is then
  // the only candidate kept.
  template <class GroupOrder>
  bool first_path_wins(const OrderedPartition& root, GroupOrder& group_order) {
    // The first path down, walked once when asked for.
    FirstPath first{adapter, root, work};
    const auto order_shown_by_the_path = [&](std::span<const std::uint32_t> colour,
                                             const auto&... keeps) -> std::optional<double> {
      return order_shown_by_path(first, colour, keeps...);
    };
    if (const std::optional<double> order = group_order(root, order_shown_by_the_path)) {
      PartitionPath& p = first.walked();
      // A product short of the order by a factor of 2 or more is told apart
      // well within the rounding of these logarithms.
      if (p.is_discrete() && std::abs(first.product - *order) < 0.1) {
        work.add_units(leaf_units);
        entity_order_into(p.nodes(), entities, leaf_order);
        result.reset();
        keep_least(leaf, std::span<const NodeId>(leaf_order), result, spare);
        return true;
      }
    }
    return false;
  }

  // Enters the node of the stable partition `p`: a leaf is evaluated, a
  // node that is not passed over by the bound gets a frame with its branches.
  void enter(OrderedPartition p) {
    std::optional<std::size_t> branch;
    for (std::size_t j = 0; j < p.cell_count(); ++j) {
      const auto cell = p.cell(j);
      if (cell.size() >= 2 && cell[0].index() < entities) {
        branch = j;
        break;
      }
    }
    if (!branch) {
      work.add_units(leaf_units);
      entity_order_into(p.nodes(), entities, leaf_order);
      keep_least(leaf, std::span<const NodeId>(leaf_order), result, spare);
      return;
    }
    // Most searches end within a few partitions; the bound is asked in
    // those that go on, and no more once it has passed over nothing in many
    // asks.
    if (result && entered > 32 && (asked < 64 || passed > 0)) {
      ++asked;
      work.add_units(node_units);
      if (lose(std::as_const(p), std::as_const(*result))) {
        ++passed;
        return;
      }
    }
    // Frames above the depth are kept with their buffers for the next nodes.
    if (depth == stack.size()) stack.emplace_back();
    Frame& frame = stack[depth];
    const auto cell = p.cell(*branch);
    std::vector<NodeId>& candidates = frame.candidates;
    candidates.assign(cell.begin(), cell.end());
    std::optional<ProjectedAutomorphismOutput> automorphisms;
    if (options.prune_orbits) {
      automorphisms = adapter.automorphisms_for_partition(p);
      options.order_branches(adapter, p, &*automorphisms, candidates);
      // One candidate per orbit, the first in branch order: its subtree is
      // searched before those of the others, so the leaf that wins without
      // pruning is still reached.
      // `orbits_of` may be told the candidates, to spend work only where it
      // could join two of them.
      const std::vector<std::uint32_t> orbits = [&] {
        if constexpr (std::is_invocable_v<OrbitsOf&, const ProjectedAutomorphismOutput&, std::span<const NodeId>>)
          return orbits_of(*automorphisms, std::span<const NodeId>(candidates));
        else
          return orbits_of(*automorphisms);
      }();
      std::size_t kept = 0;
      for (std::size_t k = 0; k < candidates.size(); ++k) {
        const std::uint32_t orbit = orbits[candidates[k].index()];
        bool seen = false;
        for (std::size_t i = 0; i < kept; ++i) seen |= orbits[candidates[i].index()] == orbit;
        if (!seen) candidates[kept++] = candidates[k];
      }
      work.add_units(candidates.size() * kept);
      candidates.resize(kept);
    } else {
      options.order_branches(adapter, p, nullptr, candidates);
    }
    frame.partition = std::move(p);
    frame.cell = *branch;
    frame.next = 0;
    ++depth;
  }

  // The depth-first search from `root`, until every node entered is left or
  // the work is exceeded.
  void run(OrderedPartition root) {
    enter(std::move(root));
    while (depth > 0 && !work.exceeded()) {
      Frame& top = stack[depth - 1];
      if (top.next == top.candidates.size()) {
        --depth;
        continue;
      }
      ++entered;
      const NodeId v = top.candidates[top.next++];
      OrderedPartition child = top.partition.individualize_refined(top.cell, v, adapter.graph(), &work);
      enter(std::move(child));
    }
  }
};

}  // namespace detail

// The individualise-and-refine search, depth first on an explicit stack, in
// the order the recursive formulation visits branches and leaves.
//
// `lose(p, best)` tells whether every leaf below the stable partition `p`
// is shown to lose to `best`, the least candidate found so far: its subtree
// is then passed over. Since `best` was found first, a leaf equal to it loses
// too; where equal candidates may still differ in what `<` does not read, it
// must be shown to be above.
//
// The search counts its steps in `work` (see search_work.hpp): refinement,
// the partitions it copies, every backend run of the adapter (those of
// `group_order` too), each leaf as the nodes and edges of the graph, each
// bound and each check of the first path's maps as the nodes of the graph.
// Once its work is exceeded it returns false, with no result; it records
// its work on the thread as it ends.
template <class Candidate, class Leaf, class OrbitsOf, class GroupOrder, class Lose>
bool search_partition(const AutomorphismAdapter& adapter, OrderedPartition start, const SearchOptions& options,
                      Leaf&& leaf, OrbitsOf&& orbits_of, GroupOrder&& group_order, Lose&& lose,
                      std::optional<Candidate>& result, SearchWork& work) {
  // Every backend run while the search lasts is counted in its work.
  struct Counted {
    const AutomorphismAdapter& adapter;
    SearchWork* before;
    ~Counted() { adapter.count_work(before); }
  } counted{adapter, adapter.counted_work()};
  adapter.count_work(&work);
  const auto ended = [&] {
    record_search_work(work);
    if (!work.exceeded()) return true;
    result.reset();
    return false;
  };
  detail::PartitionSearch<Candidate, Leaf, OrbitsOf, Lose> search{adapter, options, leaf, orbits_of,
                                                                  lose,    result,  work};
  OrderedPartition root = std::move(start).refine(adapter.graph(), &work);
  if (!options.start_colours.empty())
    if (auto split = detail::split_by_colour(root, options.start_colours))
      root = std::move(*split).refine(adapter.graph(), &work);
  if (search.branches(root) && search.first_path_wins(root, group_order)) return ended();
  if (work.exceeded()) return ended();
  search.run(std::move(root));
  return ended();
}

template <class Candidate, class Leaf, class OrbitsOf, class GroupOrder>
bool search_partition(const AutomorphismAdapter& adapter, OrderedPartition start, const SearchOptions& options,
                      Leaf&& leaf, OrbitsOf&& orbits_of, GroupOrder&& group_order, std::optional<Candidate>& result,
                      SearchWork& work) {
  return search_partition(
      adapter, std::move(start), options, leaf, orbits_of, group_order,
      [](const OrderedPartition&, const Candidate&) { return false; }, result, work);
}

}  // namespace vesk::ir
