#pragma once
// The individualise-and-refine search over ordered partitions of an
// automorphism adapter's nodes, shared by the molecule and reaction-span
// searches (each instantiates it once, in its own source).
//
// `leaf(order)` turns the entity order of a discrete partition into a
// candidate; the least candidate by `<` is kept, the first found among
// equals. With orbit pruning, the automorphisms of the root are found once,
// and `keeps(map, moved, image)` tells which of them (and of their products, and of the
// maps between equal leaves) the search may prune by: every node prunes by
// the orbits of those that fix the nodes taken above it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "adapter.hpp"
#include "alike_chains.hpp"
#include "colour_split.hpp"
#include "partition.hpp"
#include "partition_refiner.hpp"
#include "search_group.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/search_work.hpp"

namespace vesk::ir {

// The nodes of `nodes` below `entities`, in order, into `out`.
inline void entity_order_into(std::span<const NodeId> nodes, std::size_t entities, std::vector<NodeId>& out) {
  // Every node written at the next free place, which moves on past the
  // entities only: no capacity check per node.
  out.resize(nodes.size());
  NodeId* const to = out.data();
  std::size_t kept = 0;
  for (NodeId v : nodes) {
    to[kept] = v;
    kept += v.index() < entities ? 1 : 0;
  }
  out.resize(kept);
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

// Graphs of this many nodes or more ask the alike arms before the group
// order whether the first path wins.
inline constexpr std::size_t kArmsFirstNodes = 1024;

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
  if (moved.size() < leaf.size()) moved.resize(leaf.size());
  const auto is_automorphism = [&](std::span<const NodeId> other) {
    work.add_units(node_units);
    // Every node written at the next free place of `moved`, which moves on
    // past the nodes the map moves only; the image is set on every node
    // and reset on those below.
    std::uint32_t* const moved_at = moved.data();
    std::size_t moved_count = 0;
    for (std::size_t q = 0; q < leaf.size(); ++q) {
      const auto u = static_cast<std::uint32_t>(leaf[q].index());
      const auto x = static_cast<std::uint32_t>(other[q].index());
      image[u] = x;
      moved_at[moved_count] = u;
      moved_count += u != x ? 1 : 0;
    }
    const std::span<const std::uint32_t> moved_nodes(moved_at, moved_count);
    const bool kept = std::ranges::all_of(moved_nodes, [&](std::uint32_t u) {
      const std::uint32_t x = image[u];
      if (classes[u] != classes[x] || colour_of(u) != colour_of(x)) return false;
      const auto from = csr.run(NodeId(u));
      const auto to = csr.run(NodeId(x));
      if (from.size() != to.size()) return false;
      ++stamp;
      for (const auto& nb : to) mark[nb.node.index()] = stamp;
      return std::ranges::all_of(from, [&](const auto& nb) { return mark[image[nb.node.index()]] == stamp; });
    });
    const bool passes = kept && (keeps(moved_nodes, std::span<const std::uint32_t>(image)) && ...);
    for (const std::uint32_t u : moved_nodes) image[u] = u;
    return passes;
  };
  const std::uint64_t budget = 256 + 4 * static_cast<std::uint64_t>(adapter.node_count());
  if (!p.every_branch_alike(first.root, adapter.entity_node_count(), budget, is_automorphism)) return std::nullopt;
  return first.product;
}

// Alike arms: where the graph, its leaves peeled off again and again, hangs
// trees off a node (the fluorines of a CF2, the methyls of a tert-butyl, the
// halves of a dendrimer), two of them that are alike as coloured trees
// (colour: the node's class and its cell in `root`) are interchanged by an
// automorphism that moves nothing else. `each(moved, images)` is handed
// such interchanges, on the entity nodes: for the arms of one node, the
// interchange of every two of the first eight alike ones and of every one
// with the next after them, so that fixing any one arm keeps the others'
// interchanges. An arm lies in at most a logarithm of the node count of
// alike pairs (each holds at least twice as many nodes as the one inside it),
// so their entries grow with the nodes times that logarithm.
//
// Then the alike chains of what is left (see alike_chains.hpp): the rings
// that flip (a phenyl about its ipso carbon, a cyclohexylene's halves
// between C1 and C4), their hung arms moving with them, paired as alike arms
// are. Each such map is checked to be an automorphism of the graph keeping
// the classes and the cells of `root` before it is handed over. Costs the
// nodes and neighbour entries, and the entries handed over and checked.
//
// Entity nodes from `hubs_from` on (see SearchOptions::hub_nodes_from) are
// looked past: the trees and runs are those of the graph without them, and
// every map found is then checked on the whole graph, where it fixes them.
//
// Without `rings`, only the trees of the whole graph (no loops, hubs or
// chains): what a small graph, whose backend run finds every symmetry
// anyway, is given at the least cost.
template <class Each>
void alike_arms(const AutomorphismAdapter& adapter, const OrderedPartition& root, SearchWork& work, Each&& each,
                bool rings = true, std::size_t hubs_from = std::numeric_limits<std::size_t>::max()) {
  const graph::Csr& csr = adapter.graph().record();
  const auto n = static_cast<std::uint32_t>(adapter.node_count());
  const std::size_t entities = adapter.entity_node_count();
  work.add_units(std::uint64_t{n} + csr.neighbors.size());
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> degree(n), parent(n, kNone), peeled;
  std::vector<std::uint8_t> gone(n, 0);
  const bool hubs = rings && hubs_from < entities;
  const auto hub = [&](std::uint32_t v) { return v >= hubs_from && v < entities; };
  peeled.reserve(n);
  for (std::uint32_t v = 0; v < n; ++v) {
    if (hubs && hub(v)) {
      gone[v] = 1;
      continue;
    }
    const auto run = csr.run(NodeId(v));
    degree[v] = static_cast<std::uint32_t>(
        hubs ? std::ranges::count_if(run,
                                     [&](const auto& nb) { return !hub(static_cast<std::uint32_t>(nb.node.index())); })
             : run.size());
    if (degree[v] == 1) peeled.push_back(v);
  }
  // Peeled in turn, layer after layer (a node joins the queue once all its
  // neighbours but one have gone); a node left with no neighbour, the centre
  // of a tree that is a component, hangs off nothing. Where peeling stops, a
  // ring hung off a node of three neighbours or more (a run of two-neighbour
  // nodes from it back to it: a phenyl at its ipso carbon) is taken into
  // that node as one of its loops, and peeling goes on: a tree whose leaves
  // are rings peels like a tree. The nodes as they go, peeled or on a loop,
  // in `gone_order`.
  std::vector<std::uint32_t> gone_order, with_parent, candidates, walk;
  struct Loop {
    std::uint32_t owner, begin, size;
  };
  std::vector<Loop> loops;
  std::vector<std::uint32_t> loop_nodes;
  std::vector<std::uint32_t> seen(rings ? n : 0, 0);
  std::uint32_t pass = 0;
  std::uint64_t walked = 0;
  for (std::size_t k = 0;;) {
    ++pass;
    candidates.clear();
    for (; k < peeled.size(); ++k) {
      const std::uint32_t x = peeled[k];
      gone[x] = 1;
      gone_order.push_back(x);
      for (const auto& nb : csr.run(NodeId(x))) {
        const auto w = static_cast<std::uint32_t>(nb.node.index());
        if (gone[w]) continue;
        parent[x] = w;
        if (--degree[w] == 1) peeled.push_back(w);
        if (rings && degree[w] >= 3 && seen[w] != pass) {
          seen[w] = pass;
          candidates.push_back(w);
        }
      }
      if (parent[x] != kNone) with_parent.push_back(x);
    }
    if (!rings) break;
    if (pass == 1)
      for (std::uint32_t v = 0; v < n; ++v)
        if (!gone[v] && degree[v] >= 3 && seen[v] != pass) candidates.push_back(v);
    const std::size_t had = loops.size();
    for (const std::uint32_t u : candidates) {
      for (const auto& nb : csr.run(NodeId(u))) {
        auto x = static_cast<std::uint32_t>(nb.node.index());
        if (gone[x] || degree[x] != 2 || degree[u] < 3) continue;
        walk.clear();
        std::uint32_t prev = u;
        while (!gone[x] && degree[x] == 2 && x != u) {
          walk.push_back(x);
          std::uint32_t next = x;
          for (const auto& m : csr.run(NodeId(x))) {
            const auto y = static_cast<std::uint32_t>(m.node.index());
            if (!gone[y] && y != prev) {
              next = y;
              break;
            }
          }
          prev = x;
          x = next;
        }
        walked += walk.size();
        if (x != u || walk.size() < 2) continue;
        loops.push_back({u, static_cast<std::uint32_t>(loop_nodes.size()), static_cast<std::uint32_t>(walk.size())});
        for (const std::uint32_t y : walk) {
          gone[y] = 1;
          gone_order.push_back(y);
          loop_nodes.push_back(y);
        }
        degree[u] -= 2;
        if (degree[u] == 1) peeled.push_back(u);
      }
    }
    if (loops.size() == had) break;
  }
  work.add_units(walked);
  // The nodes left with two neighbours, on runs between branch nodes.
  std::vector<std::uint32_t> on_runs;
  for (std::uint32_t v = 0; v < n && rings; ++v)
    if (!gone[v] && degree[v] == 2) on_runs.push_back(v);
  if (with_parent.empty() && on_runs.empty() && loops.empty()) return;
  // The children of every node, leaves first as peeled; its loops.
  std::vector<std::uint32_t> first(n + 1, 0), children(with_parent.size());
  for (const std::uint32_t x : with_parent) ++first[parent[x] + 1];
  for (std::uint32_t v = 0; v < n; ++v) first[v + 1] += first[v];
  {
    std::vector<std::uint32_t> at(first.begin(), first.end() - 1);
    for (const std::uint32_t x : with_parent) children[at[parent[x]]++] = x;
  }
  const auto kids = [&](std::uint32_t v) {
    return std::span<std::uint32_t>(children).subspan(first[v], first[v + 1] - first[v]);
  };
  std::vector<std::uint32_t> loop_first(loops.empty() ? 0 : n + 1, 0), owned(loops.size());
  if (!loops.empty()) {
    for (const Loop& l : loops) ++loop_first[l.owner + 1];
    for (std::uint32_t v = 0; v < n; ++v) loop_first[v + 1] += loop_first[v];
    std::vector<std::uint32_t> at(loop_first.begin(), loop_first.end() - 1);
    for (std::uint32_t i = 0; i < loops.size(); ++i) owned[at[loops[i].owner]++] = i;
  }
  const auto loops_of = [&](std::uint32_t v) {
    if (loops.empty()) return std::span<std::uint32_t>();
    return std::span<std::uint32_t>(owned).subspan(loop_first[v], loop_first[v + 1] - loop_first[v]);
  };
  const auto loop_span = [&](std::uint32_t i) {
    return std::span<std::uint32_t>(loop_nodes).subspan(loops[i].begin, loops[i].size);
  };
  // A hub all of whose neighbours have gone (an aromatic system of a ring
  // taken in as a loop) goes with the node of them that went last: it moves
  // with that node's arm.
  std::vector<std::uint32_t> hub_first, hub_kids;
  if (hubs) {
    std::vector<std::uint32_t> went(n, kNone), anchor;
    for (std::size_t i = 0; i < gone_order.size(); ++i) went[gone_order[i]] = static_cast<std::uint32_t>(i);
    hub_first.assign(n + 1, 0);
    for (std::uint32_t h = static_cast<std::uint32_t>(hubs_from); h < entities; ++h) {
      std::uint32_t last = kNone, at = 0;
      bool all = true;
      for (const auto& nb : csr.run(NodeId(h))) {
        auto w = static_cast<std::uint32_t>(nb.node.index());
        if (hub(w)) continue;
        // A subdivision node between the hub and a member stands for it.
        if (w >= entities && parent[w] != kNone) w = parent[w];
        if (went[w] == kNone) {
          all = false;
          break;
        }
        if (last == kNone || went[w] > at) {
          last = w;
          at = went[w];
        }
      }
      if (!all || last == kNone) continue;
      anchor.push_back(h);
      anchor.push_back(last);
      ++hub_first[last + 1];
    }
    for (std::uint32_t v = 0; v < n; ++v) hub_first[v + 1] += hub_first[v];
    hub_kids.resize(anchor.size() / 2);
    std::vector<std::uint32_t> at(hub_first.begin(), hub_first.end() - 1);
    for (std::size_t i = 0; i < anchor.size(); i += 2) hub_kids[at[anchor[i + 1]]++] = anchor[i];
  }
  const auto hubs_of = [&](std::uint32_t v) {
    if (hub_first.empty()) return std::span<std::uint32_t>();
    return std::span<std::uint32_t>(hub_kids).subspan(hub_first[v], hub_first[v + 1] - hub_first[v]);
  };
  // Every peeled node's arm gets a number, equal for alike arms: interned
  // from its colour, its children's numbers, sorted (children go first),
  // and its loops, each read from the end whose reading is the lesser, in
  // the order of their readings. So does every node on a loop or left on a
  // run.
  const std::vector<std::uint32_t> cell = root.cell_indices(n);
  const std::span<const AutomorphismClass> classes = adapter.node_classes();
  std::vector<std::uint32_t> arm(n, kNone);
  std::map<std::vector<std::uint32_t>, std::uint32_t> numbers;
  std::vector<std::uint32_t> key;
  std::vector<std::uint8_t> palindrome(loops.size(), 0);
  std::uint64_t read = 0;
  const auto loop_less = [&](std::uint32_t i, std::uint32_t j) {
    const auto a = loop_span(i), b = loop_span(j);
    return std::ranges::lexicographical_compare(
        a, b, {}, [&](std::uint32_t y) { return arm[y]; }, [&](std::uint32_t y) { return arm[y]; });
  };
  const auto number = [&](std::uint32_t x) {
    const auto c = kids(x);
    std::ranges::sort(c, {}, [&](std::uint32_t y) { return arm[y]; });
    key.assign({static_cast<std::uint32_t>(classes[x].kind), classes[x].colour, cell[x]});
    for (const std::uint32_t y : c) key.push_back(arm[y]);
    const auto own = loops_of(x);
    for (const std::uint32_t i : own) {
      const auto l = loop_span(i);
      int order = 0;
      for (std::size_t p = 0, q = l.size() - 1; p < q && order == 0; ++p, --q)
        order = arm[l[p]] < arm[l[q]] ? -1 : (arm[l[p]] > arm[l[q]] ? 1 : 0);
      if (order > 0) std::ranges::reverse(l);
      palindrome[i] = order == 0 ? 1 : 0;
    }
    std::ranges::sort(own, loop_less);
    for (const std::uint32_t i : own) {
      key.push_back(kNone);
      for (const std::uint32_t y : loop_span(i)) key.push_back(arm[y]);
    }
    const auto with = hubs_of(x);
    std::ranges::sort(with, {}, [&](std::uint32_t h) { return std::pair(classes[h].colour, cell[h]); });
    for (const std::uint32_t h : with) key.insert(key.end(), {kNone - 1, classes[h].colour, cell[h]});
    read += key.size();
    arm[x] = numbers.try_emplace(key, static_cast<std::uint32_t>(numbers.size())).first->second;
  };
  for (const std::uint32_t x : gone_order) number(x);
  for (const std::uint32_t x : on_runs) number(x);
  // Nodes left with loops (a spiro centre, a branch node) read theirs too.
  for (const Loop& l : loops)
    if (arm[l.owner] == kNone) number(l.owner);
  work.add_units(read);
  // The map exchanging each pair of nodes handed to it, children paired in
  // the order of their numbers, recursively; where `checked`, only after it
  // is shown to be an automorphism keeping classes and cells.
  // (Only maps of rings are checked: without them no buffer is needed.)
  std::vector<std::uint32_t> moved, images, all_moved, image(rings ? n : 0);
  std::iota(image.begin(), image.end(), 0u);
  std::vector<std::uint32_t> mark(rings ? n : 0, 0);
  std::uint32_t stamp = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  const auto interchange = [&](std::span<const std::pair<std::uint32_t, std::uint32_t>> start, bool checked) {
    moved.clear();
    images.clear();
    all_moved.clear();
    pairs.assign(start.begin(), start.end());
    while (!pairs.empty()) {
      const auto [x, y] = pairs.back();
      pairs.pop_back();
      if (checked) {
        all_moved.push_back(x);
        all_moved.push_back(y);
        image[x] = y;
        image[y] = x;
      }
      if (x < entities) {
        moved.push_back(x);
        images.push_back(y);
        moved.push_back(y);
        images.push_back(x);
      }
      const auto cx = kids(x), cy = kids(y);
      for (std::size_t k = 0; k < cx.size(); ++k) pairs.emplace_back(cx[k], cy[k]);
      const auto hx = hubs_of(x), hy = hubs_of(y);
      for (std::size_t k = 0; k < hx.size(); ++k) pairs.emplace_back(hx[k], hy[k]);
      const auto lx = loops_of(x), ly = loops_of(y);
      for (std::size_t k = 0; k < lx.size(); ++k) {
        const auto a = loop_span(lx[k]), b = loop_span(ly[k]);
        for (std::size_t q = 0; q < a.size(); ++q) pairs.emplace_back(a[q], b[q]);
      }
    }
    bool automorphism = true;
    if (checked) {
      std::uint64_t entries = 0;
      automorphism = std::ranges::all_of(all_moved, [&](std::uint32_t u) {
        const std::uint32_t x = image[u];
        if (classes[u] != classes[x] || cell[u] != cell[x]) return false;
        const auto from = csr.run(NodeId(u));
        const auto to = csr.run(NodeId(x));
        if (from.size() != to.size()) return false;
        if (++stamp == 0) {
          std::ranges::fill(mark, 0u);
          stamp = 1;
        }
        entries += from.size() + to.size();
        for (const auto& nb : to) mark[nb.node.index()] = stamp;
        return std::ranges::all_of(from, [&](const auto& nb) { return mark[image[nb.node.index()]] == stamp; });
      });
      work.add_units(entries);
    }
    for (const std::uint32_t u : all_moved) image[u] = u;
    work.add_units(checked ? all_moved.size() : moved.size());
    if (automorphism && !moved.empty())
      each(std::span<const std::uint32_t>(moved), std::span<const std::uint32_t>(images));
  };
  std::vector<std::uint32_t> group;
  std::pair<std::uint32_t, std::uint32_t> one;
  for (std::uint32_t v = 0; v < n && !work.exceeded(); ++v) {
    const auto c = kids(v);
    for (std::size_t i = 0; i < c.size();) {
      std::size_t j = i + 1;
      while (j < c.size() && arm[c[j]] == arm[c[i]]) ++j;
      group.assign(c.begin() + static_cast<std::ptrdiff_t>(i), c.begin() + static_cast<std::ptrdiff_t>(j));
      const std::size_t all = std::min<std::size_t>(group.size(), 8);
      const auto arms = [&](std::uint32_t a, std::uint32_t b) {
        one = {a, b};
        interchange(std::span(&one, 1), hubs || !loops.empty());
      };
      for (std::size_t a = 0; a < all; ++a)
        for (std::size_t b = a + 1; b < all; ++b) arms(group[a], group[b]);
      for (std::size_t a = all; a < group.size(); ++a) arms(group[a - 1], group[a]);
      i = j;
    }
  }
  // The loops of one node: alike ones interchanged, each reading alike both
  // ways turned over.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps;
  const auto swap_loops = [&](std::uint32_t i, std::uint32_t j) {
    const auto a = loop_span(i), b = loop_span(j);
    swaps.clear();
    if (i == j) {
      for (std::size_t p = 0, q = a.size() - 1; p < q; ++p, --q) swaps.emplace_back(a[p], a[q]);
    } else {
      for (std::size_t q = 0; q < a.size(); ++q) swaps.emplace_back(a[q], b[q]);
    }
    interchange(swaps, true);
  };
  for (std::uint32_t v = 0; v < n && !loops.empty() && !work.exceeded(); ++v) {
    const auto own = loops_of(v);
    for (std::size_t i = 0; i < own.size();) {
      std::size_t j = i + 1;
      while (j < own.size() && !loop_less(own[i], own[j])) ++j;
      const std::size_t all = std::min<std::size_t>(j - i, 8);
      for (std::size_t a = 0; a < all; ++a)
        for (std::size_t b = a + 1; b < all; ++b) swap_loops(own[i + a], own[i + b]);
      for (std::size_t a = i + all; a < j; ++a) swap_loops(own[a - 1], own[a]);
      for (std::size_t a = i; a < j; ++a)
        if (palindrome[own[a]]) swap_loops(own[a], own[a]);
      i = j;
    }
  }
  if (on_runs.empty() || work.exceeded()) return;
  alike_chains(csr, std::span<const std::uint32_t>(degree), std::span<const std::uint8_t>(gone),
               std::span<const std::uint32_t>(arm), work,
               [&](std::span<const std::pair<std::uint32_t, std::uint32_t>> exchanged) {
                 if (!work.exceeded()) interchange(exchanged, true);
               });
}

// What the search of `search_partition` keeps while it lasts, and its steps.
template <class Candidate, class Leaf, class Keeps, class Lose>
struct PartitionSearch {
  struct Frame {
    OrderedPartition partition;
    std::size_t cell = 0;
    std::vector<NodeId> candidates;
    std::size_t next = 0;
    std::uint64_t version = 0;  // the group's when the candidates were pruned
  };

  const AutomorphismAdapter& adapter;
  const SearchOptions& options;
  Leaf& leaf;
  Keeps& keeps;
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
  // With pruning: the root's automorphisms (their canonical order orders
  // the branches of every node) and the group the nodes prune by.
  std::optional<ProjectedAutomorphismOutput> root_automorphisms{};
  std::optional<SearchGroup> group{};
  std::vector<std::uint32_t> position{};
  // The best leaf's order and a map between two equal leaves.
  std::vector<NodeId> best_order{}, between{};
  bool arms_added = false;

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
                                             const auto&... checks) -> std::optional<double> {
      return order_shown_by_path(first, colour, checks...);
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

  // A map of the entity nodes handed to `keeps`: every image (as node ids
  // and as numbers) and the nodes it moves, so that a check may read only
  // those. The identity between checks.
  std::vector<NodeId> map{};
  std::vector<std::uint32_t> image{}, moved{};

  void identity_map() {
    if (map.size() == entities) return;
    map.resize(entities);
    image.resize(entities);
    for (std::size_t v = 0; v < entities; ++v) {
      map[v] = NodeId(static_cast<std::uint32_t>(v));
      image[v] = static_cast<std::uint32_t>(v);
    }
  }
  // Whether `keeps` accepts the map set on the buffer, which it then resets.
  bool kept_map() {
    const bool ok = keeps(std::span<const NodeId>(map), std::span<const std::uint32_t>(moved),
                          std::span<const std::uint32_t>(image));
    for (const std::uint32_t v : moved) {
      map[v] = NodeId(v);
      image[v] = v;
    }
    moved.clear();
    return ok;
  }
  // Whether `keeps` accepts the map `gen` (entry i the image of node i).
  bool kept_dense(std::span<const NodeId> gen) {
    identity_map();
    moved.clear();
    for (std::size_t v = 0; v < entities && v < gen.size(); ++v)
      if (gen[v].index() != v) {
        moved.push_back(static_cast<std::uint32_t>(v));
        map[v] = gen[v];
        image[v] = static_cast<std::uint32_t>(gen[v].index());
      }
    work.add_units(entities);
    return kept_map();
  }
  // Whether `keeps` accepts the map taking `from[k]` to `to[k]`.
  bool kept_sparse(std::span<const std::uint32_t> from, std::span<const std::uint32_t> to) {
    identity_map();
    moved.assign(from.begin(), from.end());
    for (std::size_t k = 0; k < from.size(); ++k) {
      map[from[k]] = NodeId(to[k]);
      image[from[k]] = to[k];
    }
    return kept_map();
  }

  // The interchanges of alike arms that `keeps` accepts, added to `g`;
  // whether there was one.
  bool add_arms(const OrderedPartition& root, SearchGroup& g) {
    bool any = false;
    alike_arms(
        adapter, root, work,
        [&](std::span<const std::uint32_t> from, std::span<const std::uint32_t> to) {
          if (!work.exceeded() && kept_sparse(from, to)) {
            g.add_moved(from, to, &work);
            any = true;
          }
        },
        large(), options.hub_nodes_from);
    return any;
  }

  // Whether the graph is one the arms are asked of first: rings that flip
  // are looked for, and the first path may branch off to show its cells
  // orbits. Smaller graphs leave both to the backend.
  bool large() const { return adapter.node_count() >= kArmsFirstNodes; }

  // Whether the first path's leaf is the result by the alike arms and
  // chains: where every branch cell along the path is one orbit of the
  // group's maps that fix the nodes taken above it, every leaf below the
  // root is the image of this one under an automorphism the search keeps,
  // so all their keys are equal. Walked in place, at the cost of the cells
  // that split; no backend run.
  //
  // A branch cell left with more than one orbit (the reversal of a chain of
  // rings whose two ends are alike, which no arm or chain shows) has the
  // first node of its next orbit put in the place of the node taken, and
  // both followed down by the path's rule; where the map between the two
  // leaves is an automorphism the search keeps, it joins the group and the
  // cell is pruned again. At most kOrbitDescents such descents per walk.
  bool arms_path_wins(const OrderedPartition& root) {
    // The group starts with the arms; where the path does not win, the
    // search's group is this one with the backend's generators added.
    group.emplace(entities);
    SearchGroup& arms = *group;
    const bool any = add_arms(root, arms);
    arms_added = true;
    if (!any || work.exceeded()) return false;
    // Every node the walk takes is forgotten as it ends.
    struct Unfix {
      SearchGroup& g;
      ~Unfix() { g.unfix_to(0); }
    } unfix{arms};
    if (!large()) {
      PartitionPath path(root, adapter.graph(), false, &work);
      std::vector<NodeId> cell;
      std::uint32_t level = 0;
      while (const std::size_t size = path.step(entities)) {
        if (work.exceeded()) return false;
        const std::span<const NodeId> nodes = path.nodes();
        const std::size_t at = path.branch_position();
        // The branch cell before the step: the node taken first, then the
        // rest of the cell, which the step left in its place.
        cell.assign(nodes.begin() + static_cast<std::ptrdiff_t>(at),
                    nodes.begin() + static_cast<std::ptrdiff_t>(at + size));
        arms.prune(cell, 0, work);
        if (cell.size() != 1) return false;
        arms.fix(nodes[at], level++, work);
      }
      work.add_units(leaf_units);
      entity_order_into(path.nodes(), entities, leaf_order);
      result.reset();
      keep_least(leaf, std::span<const NodeId>(leaf_order), result, spare);
      return true;
    }
    OrbitWalk& w = OrbitWalk::lent();
    struct Return {
      OrbitWalk& w;
      ~Return() { w.busy = false; }
    } give_back{w};
    const graph::Csr& csr = adapter.graph().record();
    const auto n = static_cast<std::uint32_t>(adapter.node_count());
    PartitionRefiner& path = w.path;
    work.add_units(n);
    path.load_copy(root, csr);
    std::vector<NodeId>& cell = w.cell;
    std::uint32_t level = 0, cursor = 0;
    std::size_t descents = 0;
    while (!work.exceeded()) {
      cursor = path.first.size() == n ? n : path.branch_cell(cursor, entities);
      if (cursor == n) break;
      const std::uint32_t ce = path.end[path.id_at(cursor)];
      cell.assign(path.nodes.begin() + cursor, path.nodes.begin() + ce);
      arms.prune(cell, 0, work);
      bool walked_taken = false;
      while (cell.size() > 1) {
        if (descents + (walked_taken ? 1 : 2) > kOrbitDescents) return false;
        if (!walked_taken && !descend(w, cursor, cursor, w.taken)) return false;
        walked_taken = true;
        if (!descend(w, cursor, path.pos[cell[1].index()], w.other)) return false;
        descents += 2;
        if (!leaf_map_joins(w, arms)) return false;
        arms.prune(cell, 0, work);
      }
      arms.fix(path.nodes[cursor], level++, work);
      const std::uint64_t before = path.work;
      path.individualize_first(cursor);
      path.run(false);
      work.add_units(path.work - before);
    }
    if (work.exceeded()) return false;
    work.add_units(leaf_units);
    entity_order_into(path.nodes, entities, leaf_order);
    result.reset();
    keep_least(leaf, std::span<const NodeId>(leaf_order), result, spare);
    return true;
  }

  static constexpr std::size_t kOrbitDescents = 8;

  // The refiners and buffers of the walk of `arms_path_wins`, lent per
  // thread (a walk that finds them lent out has its own).
  struct OrbitWalk {
    PartitionRefiner path, branch;
    std::vector<NodeId> cell, taken, other;
    std::vector<std::uint32_t> image, mark, from, to, moved;
    std::uint32_t stamp = 0;
    bool busy = false;

    [[gnu::noinline]] static OrbitWalk& lent() {
      thread_local OrbitWalk kept;
      thread_local std::vector<std::unique_ptr<OrbitWalk>> more;
      if (!kept.busy) {
        kept.busy = true;
        return kept;
      }
      for (auto& m : more)
        if (!m->busy) {
          m->busy = true;
          return *m;
        }
      more.push_back(std::make_unique<OrbitWalk>());
      more.back()->busy = true;
      return *more.back();
    }
  };

  // Follows the path's rule down from the walk's partition with the node at
  // position `q` of the branch cell at `cursor` put in the place of the one
  // taken: the leaf's nodes into `out`. False where the leaf is not
  // discrete or the work is exceeded.
  bool descend(OrbitWalk& w, std::uint32_t cursor, std::uint32_t q, std::vector<NodeId>& out) {
    PartitionRefiner& b = w.branch;
    const auto n = static_cast<std::uint32_t>(w.path.nodes.size());
    work.add_units(n);
    b.copy_state(w.path);
    if (q != cursor) b.bring_to_front(cursor, q);
    for (std::uint32_t a = cursor; a < n; a = b.first.size() == n ? n : b.branch_cell(a, entities)) {
      const std::uint64_t before = b.work;
      b.individualize_first(a);
      b.run(false);
      work.add_units(b.work - before);
      if (work.exceeded()) return false;
    }
    if (b.first.size() != n) return false;
    out.assign(b.nodes.begin(), b.nodes.end());
    return true;
  }

  // Whether the node-by-node map from the leaf `w.taken` onto `w.other` is
  // an automorphism of the graph keeping the classes (the cells of the root
  // it keeps, both leaves refining it) that `keeps` accepts; it then joins
  // `g`. Costs the nodes and the neighbour entries of the nodes it moves.
  bool leaf_map_joins(OrbitWalk& w, SearchGroup& g) {
    const graph::Csr& csr = adapter.graph().record();
    const std::span<const AutomorphismClass> classes = adapter.node_classes();
    const std::size_t n = w.taken.size();
    if (w.image.size() < n) {
      w.image.resize(n);
      w.mark.resize(n, 0);
    }
    std::iota(w.image.begin(), w.image.begin() + static_cast<std::ptrdiff_t>(n), 0u);
    w.from.clear();
    w.to.clear();
    std::vector<std::uint32_t>& all = w.moved;
    all.clear();
    for (std::size_t q = 0; q < n; ++q) {
      const auto u = static_cast<std::uint32_t>(w.taken[q].index());
      const auto x = static_cast<std::uint32_t>(w.other[q].index());
      if (u == x) continue;
      w.image[u] = x;
      all.push_back(u);
    }
    std::uint64_t entries = n;
    const bool automorphism = std::ranges::all_of(all, [&](std::uint32_t u) {
      const std::uint32_t x = w.image[u];
      if (classes[u] != classes[x]) return false;
      const auto from = csr.run(NodeId(u));
      const auto to = csr.run(NodeId(x));
      if (from.size() != to.size()) return false;
      if (++w.stamp == 0) {
        std::ranges::fill(w.mark, 0u);
        w.stamp = 1;
      }
      entries += from.size() + to.size();
      for (const auto& nb : to) w.mark[nb.node.index()] = w.stamp;
      return std::ranges::all_of(from, [&](const auto& nb) { return w.mark[w.image[nb.node.index()]] == w.stamp; });
    });
    work.add_units(entries);
    if (!automorphism) return false;
    for (const std::uint32_t u : all)
      if (u < entities) {
        w.from.push_back(u);
        w.to.push_back(w.image[u]);
      }
    if (w.from.empty() || !kept_sparse(w.from, w.to)) return false;
    g.add_moved(w.from, w.to, &work);
    return true;
  }

  // The group of the root: the automorphisms of its partition that `keeps`
  // accepts, with, of those it does not, the square of the first and the
  // product of every other with the first that it accepts (a reflection
  // that turns every configuration over, taken after another, keeps them);
  // and the interchanges of alike arms.
  void find_group(const OrderedPartition& root) {
    root_automorphisms = adapter.automorphisms_for_partition(root);
    if (!group) group.emplace(entities);
    const std::vector<std::vector<NodeId>>& generators = root_automorphisms->generators;
    const std::vector<NodeId>* first_other = nullptr;
    std::vector<NodeId> product;
    for (const std::vector<NodeId>& gen : generators) {
      if (work.exceeded()) return;
      if (kept_dense(gen)) {
        group->add(gen, &work);
        continue;
      }
      const std::vector<NodeId>& h = first_other != nullptr ? *first_other : gen;
      product.resize(gen.size());
      bool moves = false;
      for (std::size_t v = 0; v < gen.size(); ++v) {
        product[v] = gen[h[v].index()];
        moves |= product[v].index() != v;
      }
      if (moves && kept_dense(product)) group->add(product, &work);
      if (first_other == nullptr) first_other = &gen;
    }
    if (!arms_added) add_arms(root, *group);
    if (options.order_branches == backend_canonical_branch_order) {
      position.assign(entities, 0);
      const std::vector<NodeId>& order = root_automorphisms->canonical_order;
      for (std::size_t i = 0; i < order.size(); ++i) position[order[i].index()] = static_cast<std::uint32_t>(i);
      work.add_units(entities);
    }
  }

  // Orders the candidates of a node: by the root's canonical order where
  // the branch order is the backend's, else as the order asks.
  void order(const OrderedPartition& p, std::vector<NodeId>& candidates) {
    if (!position.empty()) {
      std::ranges::sort(candidates, {}, [&](NodeId v) { return position[v.index()]; });
      work.add_units(candidates.size());
    } else {
      options.order_branches(adapter, p, root_automorphisms ? &*root_automorphisms : nullptr, candidates);
    }
  }

  // Evaluates the leaf of order `leaf_order`: kept where it is the least
  // so far; where it equals the least, the map from that leaf onto this one
  // is a symmetry the group gains (where `keeps` accepts it).
  void evaluate_leaf() {
    work.add_units(leaf_units);
    const std::span<const NodeId> order(leaf_order);
    if constexpr (std::is_invocable_v<Leaf&, std::span<const NodeId>, Candidate&>) {
      if (!spare) spare.emplace();
      leaf(order, *spare);
    } else {
      spare = leaf(order);
    }
    if (!result || *spare < *result) {
      std::swap(result, spare);
      if (group) best_order.assign(leaf_order.begin(), leaf_order.end());
      return;
    }
    if (!group || *result < *spare || best_order.size() != leaf_order.size()) return;
    between.resize(entities);
    for (std::size_t v = 0; v < entities; ++v) between[v] = NodeId(static_cast<std::uint32_t>(v));
    for (std::size_t i = 0; i < leaf_order.size(); ++i) between[best_order[i].index()] = leaf_order[i];
    if (kept_dense(between)) group->add(between, &work);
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
      entity_order_into(p.nodes(), entities, leaf_order);
      evaluate_leaf();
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
    order(p, candidates);
    // One candidate per orbit, the first in branch order: its subtree is
    // searched before those of the others, so the leaf that wins without
    // pruning is still reached.
    if (group) {
      group->prune(candidates, 0, work);
      frame.version = group->version();
    }
    frame.partition = std::move(p);
    frame.cell = *branch;
    frame.next = 0;
    ++depth;
  }

  // The depth-first search from `root`, until every node entered is left or
  // the work is exceeded.
  void run(OrderedPartition root) {
    if (options.prune_orbits && branches(root)) find_group(root);
    if (work.exceeded()) return;
    enter(std::move(root));
    while (depth > 0 && !work.exceeded()) {
      Frame& top = stack[depth - 1];
      const auto level = static_cast<std::uint32_t>(depth - 1);
      if (group) {
        group->unfix_to(level);
        // Symmetries found below since the candidates were pruned may join
        // those left to those tried.
        if (top.version != group->version() && top.next < top.candidates.size()) {
          group->prune(top.candidates, top.next, work);
          top.version = group->version();
        }
      }
      if (top.next == top.candidates.size()) {
        --depth;
        continue;
      }
      ++entered;
      const NodeId v = top.candidates[top.next++];
      if (group) group->fix(v, level, work);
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
// With pruning, the backend runs once, on the root, for the whole search:
// `keeps(map, moved, image)` (a map of the entity nodes: entry i of `map`
// and of `image` the image of node i, `moved` the nodes it moves) says which
// of its generators the search prunes by, and which interchanges of alike
// arms and chains and maps between equal leaves it adds to them. Where the
// first path's branch cells are each one orbit of the alike arms' and
// chains' maps (with a few maps found between leaves of the path's own
// branches), its leaf is the result, found without the backend.
//
// The search counts its steps in `work` (see search_work.hpp): refinement,
// the partitions it copies, every backend run of the adapter (those of
// `group_order` too), each leaf as the nodes and edges of the graph, each
// bound and each check of the first path's maps as the nodes of the graph,
// each generator or map kept as its entity nodes, each orbit walked as the
// entries it reads.
// Once its work is exceeded it returns false, with no result; it records
// its work on the thread as it ends.
template <class Candidate, class Leaf, class Keeps, class GroupOrder, class Lose>
bool search_partition(const AutomorphismAdapter& adapter, OrderedPartition start, const SearchOptions& options,
                      Leaf&& leaf, Keeps&& keeps, GroupOrder&& group_order, Lose&& lose,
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
  detail::PartitionSearch<Candidate, std::remove_reference_t<Leaf>, std::remove_reference_t<Keeps>,
                          std::remove_reference_t<Lose>>
      search{adapter, options, leaf, keeps, lose, result, work};
  OrderedPartition root = std::move(start).refine(adapter.graph(), &work);
  if (!options.start_colours.empty())
    if (auto split = detail::split_by_colour(root, options.start_colours))
      root = std::move(*split).refine(adapter.graph(), &work);
  // The first path wins where the group order or the alike arms show every
  // leaf alike; the arms are asked first on graphs where the backend's run
  // for the order would cost most (nauty meets alike arms one at a time).
  if (search.branches(root)) {
    const bool arms_first = options.prune_orbits && adapter.node_count() >= detail::kArmsFirstNodes;
    if (arms_first && search.arms_path_wins(root)) return ended();
    if (work.exceeded()) return ended();
    if (search.first_path_wins(root, group_order)) return ended();
    if (work.exceeded()) return ended();
    if (!arms_first && options.prune_orbits && search.arms_path_wins(root)) return ended();
  }
  if (work.exceeded()) return ended();
  search.run(std::move(root));
  return ended();
}

template <class Candidate, class Leaf, class Keeps, class GroupOrder>
bool search_partition(const AutomorphismAdapter& adapter, OrderedPartition start, const SearchOptions& options,
                      Leaf&& leaf, Keeps&& keeps, GroupOrder&& group_order, std::optional<Candidate>& result,
                      SearchWork& work) {
  return search_partition(
      adapter, std::move(start), options, leaf, keeps, group_order,
      [](const OrderedPartition&, const Candidate&) { return false; }, result, work);
}

}  // namespace vesk::ir
