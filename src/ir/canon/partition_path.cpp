#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "cell_counts.hpp"
#include "partition.hpp"
#include "partition_refiner.hpp"
#include "small_path.hpp"
#include "small_refiner.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/ir/canon/search_work.hpp"

namespace vesk::ir {

namespace {

// A spare kept by this thread, or a new one where none is left.
template <class T>
std::unique_ptr<T> spare_or_new(std::vector<std::unique_ptr<T>>& spare) {
  if (spare.empty()) return std::make_unique<T>();
  auto p = std::move(spare.back());
  spare.pop_back();
  return p;
}

// Refiners of paths that have ended, kept per thread with their buffers for
// the next path (paths may nest, so each takes one of its own).
std::vector<std::unique_ptr<PartitionRefiner>>& spare_refiners() {
  thread_local std::vector<std::unique_ptr<PartitionRefiner>> spare;
  return spare;
}

// The same for the paths of small graphs.
std::vector<std::unique_ptr<SmallPath>>& spare_small_paths() {
  thread_local std::vector<std::unique_ptr<SmallPath>> spare;
  return spare;
}

// What `every_branch_alike_by` keeps per thread from call to call.
struct BranchScratch {
  PartitionRefiner branch;  // the partitions of the branches
  PartitionRefiner path;    // the path walked again where it kept no record
  std::vector<std::uint32_t> root_of;
  std::vector<std::uint32_t> joined;
  std::vector<NodeId> branch_nodes;
};

// Not inlined, for the reason given at `small_refiner`.
[[gnu::noinline]] BranchScratch& branch_scratch() {
  thread_local BranchScratch scratch;
  return scratch;
}

// The walk of the branches off a path, with the orbits of the maps found so
// far, joined node by node (a forest of roots in the scratch's `root_of`,
// reset on the nodes it touched), and the work it has spent of its budget.
struct BranchWalk {
  BranchScratch& scratch;
  std::span<const NodeId> walked_nodes;
  std::uint32_t n;
  std::size_t entity_count;
  std::uint64_t budget;
  void* check;
  bool (*call)(void*, std::span<const NodeId>);
  std::uint64_t copy_cost = 1 + n / 16;
  std::uint64_t spent = 0;

  bool alike(std::span<const NodeId> leaf) const { return call(check, leaf); }

  std::uint32_t find(std::uint32_t v) {
    std::vector<std::uint32_t>& root_of = scratch.root_of;
    while (root_of[v] != v) v = root_of[v] = root_of[root_of[v]];
    return v;
  }

  void forget() {
    for (const std::uint32_t v : scratch.joined) scratch.root_of[v] = v;
    scratch.joined.clear();
  }

  // A map that was found alike is an automorphism fixing every node taken
  // before its step: its cycles join orbits of the group at that step and at
  // every step above it.
  void join(std::span<const NodeId> leaf) {
    for (std::uint32_t q = 0; q < n; ++q) {
      const std::uint32_t u = walked_nodes[q].index(), x = leaf[q].index();
      if (u == x) continue;
      const std::uint32_t ru = find(u), rx = find(x);
      if (ru == rx) continue;
      const std::uint32_t lo = std::min(ru, rx), hi = std::max(ru, rx);
      scratch.root_of[hi] = lo;
      scratch.joined.push_back(hi);
    }
  }

  // Each other node of a branch cell (at `node_at` in the partition before
  // the step) is walked down to a leaf unless a map found already puts it in
  // the orbit of the node the path took; either way it is shown to be in
  // that orbit. `descend(q)` walks from the node at position q, counting its
  // steps, and gives the leaf, or nothing where the work passes the budget.
  template <class NodeAt, class Descend>
  bool branch_off(std::uint32_t cursor, std::uint32_t ce, const NodeAt& node_at, const Descend& descend) {
    const std::uint32_t taken = find(node_at(cursor));
    // Each orbit found so far other than that one (they lie inside the
    // cell, each named by its least node) may cost a copy and a step.
    std::uint64_t open = 0;
    for (std::uint32_t q = cursor + 1; q < ce; ++q) {
      const std::uint32_t x = node_at(q);
      open += find(x) == x && x != taken ? 1 : 0;
    }
    if (spent + open * (copy_cost + 1) > budget) return false;
    for (std::uint32_t q = cursor + 1; q < ce; ++q) {
      if (find(node_at(q)) == taken) continue;
      spent += copy_cost;
      if (spent > budget) return false;
      const std::optional<std::span<const NodeId>> leaf = descend(q);
      if (!leaf || leaf->empty() || !alike(*leaf)) return false;
      join(*leaf);
    }
    return ++spent <= budget;
  }

  // The walk of `branch_off` on a copy of the partition `start()` brings
  // back; an empty leaf where it is not discrete.
  template <class Start>
  std::optional<std::span<const NodeId>> descend_by(std::uint32_t cursor, std::uint32_t q, const Start& start) {
    PartitionRefiner& branch = scratch.branch;
    start();
    branch.bring_to_front(cursor, q);
    // A discrete partition has no branch cell: no need to look for one.
    for (std::uint32_t a = cursor; a < n; a = branch.first.size() == n ? n : branch.branch_cell(a, entity_count)) {
      if (++spent > budget) return std::nullopt;
      branch.individualize_first(a);
      branch.run(false);
    }
    if (branch.first.size() != n) return std::span<const NodeId>();
    return std::span<const NodeId>(branch.nodes);
  }
};

// Any discrete leaf below a branch serves: the branches are walked on
// the small refiner as it comes, from the partitions the path recorded
// on its way down, deepest first, so that the maps found below a step
// serve the steps above it.
bool every_branch_alike_below_small_levels(BranchWalk& walk, const SmallPath& walked, const graph::Csr& csr) {
  const std::uint32_t n = walk.n;
  std::vector<NodeId>& branch_nodes = walk.scratch.branch_nodes;
  bool alike_all = true;
  for (std::size_t k = walked.level_cursor.size(); k-- > 0 && alike_all;) {
    const std::uint32_t cursor = walked.level_cursor[k];
    const NodeId* at = walked.history_nodes.data() + std::size_t{n} * k;
    const std::uint32_t* saved = walked.history_state.data() + detail::SmallRefiner::level_words(n) * k;
    // The saved cell ends follow the places.
    const std::uint32_t ce = saved[n + cursor];
    alike_all = walk.branch_off(
        cursor, ce, [&](std::uint32_t q) { return static_cast<std::uint32_t>(at[q].index()); },
        [&](std::uint32_t q) -> std::optional<std::span<const NodeId>> {
          detail::SmallRefiner& r = detail::small_refiner();
          r.load_level(branch_nodes, at, saved, walked.level_cells[k], walked.level_stamp[k], csr);
          std::rotate(branch_nodes.begin() + cursor, branch_nodes.begin() + q, branch_nodes.begin() + q + 1);
          for (std::uint32_t a = cursor; a < n; a = r.is_discrete() ? n : r.branch_cell(a, walk.entity_count)) {
            if (++walk.spent > walk.budget) return std::nullopt;
            r.individualize_front(a);
          }
          if (!r.is_discrete()) return std::span<const NodeId>();
          return std::span<const NodeId>(branch_nodes);
        });
  }
  walk.forget();
  return alike_all;
}

// The same on the partitions a large graph's path recorded before each
// step, deepest first, so that the maps found below a step serve the steps
// above it.
bool every_branch_alike_below_levels(BranchWalk& walk, const PartitionRefiner& walked) {
  const std::uint32_t n = walk.n;
  PartitionRefiner& branch = walk.scratch.branch;
  bool alike_all = true;
  for (std::size_t k = walked.levels.size(); k-- > 0 && alike_all;) {
    const std::uint32_t cursor = walked.levels[k].cursor;
    const std::uint32_t* at = walked.history.data() + walked.levels[k].at;
    // Nodes, positions, cell ids, firsts and ends, one block after another.
    const std::uint32_t id = at[2 * std::size_t{n} + at[cursor]];
    const std::uint32_t ce = at[3 * std::size_t{n} + walked.levels[k].cells + id];
    alike_all = walk.branch_off(
        cursor, ce, [&](std::uint32_t q) { return at[q]; },
        [&](std::uint32_t q) { return walk.descend_by(cursor, q, [&] { branch.restore_level(walked, k); }); });
  }
  walk.forget();
  return alike_all;
}

// The path walked again from `stable`; the maps found at one step fix
// nodes the steps above it have not taken, so they serve that step only.
bool every_branch_alike_walked_again(BranchWalk& walk, const OrderedPartition& stable, const graph::Csr& csr) {
  const std::uint32_t n = walk.n;
  PartitionRefiner& branch = walk.scratch.branch;
  PartitionRefiner& path = walk.scratch.path;
  path.load_copy(stable, csr);
  for (std::uint32_t cursor = path.branch_cell(0, walk.entity_count); cursor < n;
       cursor = path.branch_cell(cursor, walk.entity_count)) {
    const std::uint32_t ce = path.end[path.id_at(cursor)];
    const bool alike_all = walk.branch_off(
        cursor, ce, [&](std::uint32_t q) { return static_cast<std::uint32_t>(path.nodes[q].index()); },
        [&](std::uint32_t q) { return walk.descend_by(cursor, q, [&] { branch.copy_state(path); }); });
    walk.forget();
    if (!alike_all) return false;
    path.individualize_first(cursor);
    path.run(false);
  }
  return true;
}

}  // namespace

PartitionPath::PartitionPath(const OrderedPartition& stable, const graph::Graph& g, bool general, SearchWork* work)
    : work_(work) {
  if (work_ != nullptr) work_->add_units(g.node_count());
  if (!general && g.node_count() <= detail::SmallRefiner::max_nodes) {
    // The small refiner's load checks the partition itself.
    small_ = spare_or_new(spare_small_paths());
    check(small_->load(stable, g.record()), "a search path partitions every node once");
    return;
  }
  check(detail::covers_each_node_once(stable.nodes(), g.node_count()), "a search path partitions every node once");
  refiner_ = spare_or_new(spare_refiners());
  refiner_->load_copy(stable, g.record());
  refiner_->levels.clear();
  refiner_->history.clear();
  refiner_->history_complete = true;
}

PartitionPath::~PartitionPath() {
  if (small_) {
    auto& spare = spare_small_paths();
    if (spare.size() < 4) spare.push_back(std::move(small_));
    return;
  }
  auto& spare = spare_refiners();
  if (refiner_ && spare.size() < 4) spare.push_back(std::move(refiner_));
}

std::size_t PartitionPath::step(std::size_t entity_count) {
  if (small_) {
    // Counted whole, as `refine` counts small graphs.
    if (work_ != nullptr) work_->add_units(small_->r.n + small_->r.csr->neighbors.size());
    return small_->step(entity_count);
  }
  PartitionRefiner& r = *refiner_;
  const std::uint64_t before = r.work;
  // A discrete partition has no branch cell: no need to look for one.
  cursor_ = r.first.size() == r.nodes.size() ? static_cast<std::uint32_t>(r.nodes.size())
                                             : r.branch_cell(cursor_, entity_count);
  if (cursor_ == r.nodes.size()) return 0;
  const std::size_t size = r.size_of(r.id_at(cursor_));
  r.record_level(cursor_);
  r.individualize_first(cursor_);
  r.run(false);
  if (work_ != nullptr) work_->add_units(r.work - before);
  return size;
}

std::size_t PartitionPath::branch_position() const { return small_ ? small_->cursor : cursor_; }

std::span<const NodeId> PartitionPath::nodes() const { return small_ ? small_->nodes : refiner_->nodes; }

bool PartitionPath::every_branch_alike_by(const OrderedPartition& stable, std::size_t entity_count,
                                          std::uint64_t budget, void* check,
                                          bool (*call)(void*, std::span<const NodeId>)) const {
  if (!is_discrete()) return false;
  const std::span<const NodeId> walked_nodes = nodes();
  const graph::Csr& csr = small_ ? *small_->r.csr : *refiner_->csr;
  const auto n = static_cast<std::uint32_t>(walked_nodes.size());
  // Buffers kept per thread from call to call: a refiner for the branches,
  // and the orbits of the maps found so far, joined node by node (a forest
  // of roots, reset on the nodes it touched).
  BranchScratch& scratch = branch_scratch();
  std::vector<std::uint32_t>& root_of = scratch.root_of;
  if (root_of.size() < n) {
    root_of.resize(n);
    std::iota(root_of.begin(), root_of.end(), 0u);
  }
  BranchWalk walk{scratch, walked_nodes, n, entity_count, budget, check, call};
  // The steps taken, counted as the walk ends: the refiners' own on large
  // graphs, on small ones each unit spent counted as the whole graph.
  struct Charge {
    SearchWork* work;
    const BranchScratch& scratch;
    const std::uint64_t& spent;
    std::uint64_t small_unit;
    std::uint64_t before = scratch.branch.work + scratch.path.work;
    ~Charge() {
      if (work != nullptr) work->add_units(scratch.branch.work + scratch.path.work - before + spent * small_unit);
    }
  } charge{work_, scratch, walk.spent, small_ ? n + csr.neighbors.size() : 0};
  if (small_ && small_->history_complete) return every_branch_alike_below_small_levels(walk, *small_, csr);
  if (!small_ && refiner_->history_complete) return every_branch_alike_below_levels(walk, *refiner_);
  return every_branch_alike_walked_again(walk, stable, csr);
}

bool PartitionPath::is_discrete() const {
  return small_ ? small_->r.is_discrete() : refiner_->first.size() == refiner_->nodes.size();
}

std::vector<NodeId> PartitionPath::entity_order(std::size_t entity_count) const {
  std::vector<NodeId> out;
  out.reserve(entity_count);
  for (NodeId v : nodes())
    if (v.index() < entity_count) out.push_back(v);
  return out;
}

}  // namespace vesk::ir
