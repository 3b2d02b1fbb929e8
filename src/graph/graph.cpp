#include "vesk/graph/graph.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// Sorts a run by neighbour id. Runs of up to 20 entries, which covers every
// molecule, use insertion sort by neighbour id alone, which is stable, so equal
// neighbours (parallel edges, the two entries of a self-loop) keep their fill
// order, ascending edge id. Longer runs are sorted in place by (neighbour, edge):
// no scratch buffer, and the same order since the fill order ascends by edge.
void sort_run(Neighbor* first, Neighbor* last) {
  const auto len = last - first;
  if (len < 2) return;
  if (len <= 20) {
    for (Neighbor* i = first + 1; i != last; ++i) {
      const Neighbor x = *i;
      Neighbor* j = i;
      while (j != first && x.node < (j - 1)->node) {
        *j = *(j - 1);
        --j;
      }
      *j = x;
    }
    return;
  }
  std::sort(first, last);
}

std::shared_ptr<const Csr> empty_record() {
  static const std::shared_ptr<const Csr> empty = std::make_shared<const Csr>(Graph::build_csr(0, {}));
  return empty;
}

// The records of subdivisions gone, kept per thread for the next: a
// canonical key builds one subdivision per molecule, and its record's three
// arrays are most of that graph's allocations. A few are kept, none of more
// than kKeptEntries neighbour entries or offsets, so a thread keeps no memory in
// proportion to the largest graph it ever built.
constexpr std::size_t kKeptRecords = 4;
constexpr std::size_t kKeptEntries = std::size_t{1} << 14;
thread_local bool records_gone = false;
struct SpareRecords {
  std::array<Csr*, kKeptRecords> kept{};
  std::size_t count = 0;
  ~SpareRecords() {
    records_gone = true;
    for (std::size_t i = 0; i < count; ++i) delete kept[i];
    count = 0;
  }
};
thread_local SpareRecords spare_records;

// Deletes a record, or keeps it for the next subdivision on the thread that
// drops it; its arrays are resized and written whole before reuse.
struct KeepRecord {
  void operator()(Csr* c) const noexcept {
    if (!records_gone && spare_records.count < kKeptRecords && c->neighbors.capacity() <= kKeptEntries &&
        c->offsets.capacity() <= kKeptEntries) {
      spare_records.kept[spare_records.count++] = c;
      return;
    }
    delete c;
  }
};

std::shared_ptr<Csr> fresh_record() {
  if (!records_gone && spare_records.count > 0) return {spare_records.kept[--spare_records.count], KeepRecord{}};
  return {new Csr, KeepRecord{}};
}

}  // namespace

void detail::node_out_of_range(NodeId u, std::size_t node_count) {
  stopf("node id {} is out of range for {} nodes", debug(u), node_count);
}

void detail::check_csr_limits(std::size_t node_count, std::size_t edge_count) {
  if (node_count > std::numeric_limits<std::uint32_t>::max())
    stopf("graph node count {} does not fit 32-bit node ids", node_count);
  if (edge_count > std::numeric_limits<std::uint32_t>::max() / 2)
    stopf("graph edge count {} does not fit 32-bit offsets", edge_count);
}

Csr Graph::build_csr(std::size_t n, std::span<const Endpoints> edges) {
  const std::size_t m = edges.size();
  detail::check_csr_limits(n, m);

  Csr csr;
  // Degrees, checking every endpoint before anything is written. offsets[u + 1]
  // first counts the degree of u, then holds the start of its run as the
  // cursor that filling it advances, and ends as the end of its run.
  csr.offsets.assign(n + 1, 0);
  std::uint32_t* const off = csr.offsets.data();
  // A group of edges sharing their first end counts that end once.
  for (std::size_t i = 0; i < m;) {
    const NodeId a = edges[i].first;
    if (a.index() >= n) [[unlikely]]
      stopf("edge endpoint {} is out of range for {} nodes", debug(a), n);
    const std::size_t group = i;
    for (; i < m && edges[i].first == a; ++i) {
      const NodeId b = edges[i].second;
      if (b.index() >= n) [[unlikely]]
        stopf("edge endpoint {} is out of range for {} nodes", debug(b), n);
      ++off[b.index() + 1];
    }
    off[a.index() + 1] += static_cast<std::uint32_t>(i - group);
  }
  std::uint32_t total = 0;
  for (std::size_t u = 1; u <= n; ++u) total += std::exchange(off[u], total);

  // Fill each run in ascending edge order. Edges often come in groups that
  // share their first end (an entity and its participants); the group's
  // cursor stays in a register while its edges are written.
  csr.neighbors.resize(2 * m);
  Neighbor* const out = csr.neighbors.data();
  // Whether the groups' first ends strictly ascend (an incidence graph's
  // entities, each with its participants).
  bool groups_ascend = true;
  std::uint32_t previous_group = 0;
  for (std::size_t i = 0; i < m;) {
    const NodeId a = edges[i].first;
    groups_ascend &= i == 0 || a.value > previous_group;
    previous_group = a.value;
    std::uint32_t& cursor = off[a.index() + 1];
    std::uint32_t at = cursor;
    for (; i < m && edges[i].first == a; ++i) {
      const NodeId b = edges[i].second;
      const auto e = EdgeId::from_index(i);
      out[at++] = Neighbor{b, e};
      if (b == a)
        out[at++] = Neighbor{a, e};
      else
        out[off[b.index() + 1]++] = Neighbor{a, e};
    }
    cursor = at;
  }
  // Runs mostly arrive sorted. Where the groups ascend, an entry a group
  // writes into another node's run follows every entry written there by an
  // earlier group and names a higher node, so only the runs of the groups'
  // own first ends can be out of order: each is looked at alone. Otherwise
  // one flat pass over all entries looks for an entry naming a lower
  // neighbour than the entry before it in its run (the first entry of a run
  // is not compared). Either way only a run out of order is sorted.
  const auto sort_if_descending = [&](std::size_t u) {
    const std::uint32_t first = off[u], last = off[u + 1];
    for (std::uint32_t k = first + 1; k < last; ++k)
      if (out[k].node < out[k - 1].node) {
        sort_run(out + first, out + last);
        return;
      }
  };
  if (groups_ascend) {
    for (std::size_t i = 0; i < m;) {
      const NodeId a = edges[i].first;
      while (i < m && edges[i].first == a) ++i;
      sort_if_descending(a.index());
    }
  } else {
    thread_local std::vector<std::uint8_t> run_start;
    run_start.assign(2 * m + 1, 0);
    std::uint8_t* const starts = run_start.data();
    for (std::size_t u = 0; u < n; ++u) starts[off[u]] = 1;
    bool descent = false;
    for (std::size_t k = 1; k < 2 * m; ++k) descent |= (out[k].node < out[k - 1].node) & (starts[k] == 0);
    for (std::size_t u = 0; descent && u < n; ++u) sort_if_descending(u);
  }

  csr.edges.resize(m);
  Endpoints* const ends = csr.edges.data();
  for (std::size_t i = 0; i < m; ++i)
    ends[i] = {std::min(edges[i].first, edges[i].second), std::max(edges[i].first, edges[i].second)};
  csr.node_count = n;
  csr.edge_count = m;
  return csr;
}

Graph Graph::subdivision(const Graph& g) {
  const Csr& from = *g.csr_;
  const std::size_t n = from.node_count;
  const std::size_t m = from.edge_count;
  detail::check_csr_limits(n + m, 2 * m);
  std::shared_ptr<Csr> csr = fresh_record();
  csr->node_count = n + m;
  csr->edge_count = 2 * m;
  // A node of g keeps its degree, an edge's node has two: the runs of g's
  // nodes stand where they stand in g, the edges' nodes follow, two entries
  // each. For a node u of g, offsets[u + 1] starts as the start of u's run
  // and is advanced as the run is filled, ending as its end (offsets[n], the
  // end of the last one, is where the edges' runs begin).
  csr->offsets.resize(n + m + 1);
  std::uint32_t* const off = csr->offsets.data();
  off[0] = 0;
  std::copy(from.offsets.begin(), from.offsets.begin() + static_cast<std::ptrdiff_t>(n), off + 1);
  const auto tail = static_cast<std::uint32_t>(2 * m);  // where the edges' nodes' runs begin
  for (std::size_t e = 1; e <= m; ++e) off[n + e] = tail + static_cast<std::uint32_t>(2 * e);
  csr->neighbors.resize(4 * m);
  csr->edges.resize(2 * m);
  Neighbor* const out = csr->neighbors.data();
  Endpoints* const ends = csr->edges.data();
  const Endpoints* const source = from.edges.data();
  // Edge by edge: a node's run takes its edges' nodes in ascending order, so
  // every run comes out sorted (an edge node's two ends are stored smaller
  // first; a self-loop's two entries in one run stand in edge order).
  // (Both ends' places are taken before any entry is written: the entries'
  // ids may alias the offsets, which would be read again after each write.)
  for (std::size_t e = 0; e < m; ++e) {
    const NodeId a = source[e].first, b = source[e].second;
    const std::uint32_t at_a = off[a.index() + 1]++;
    const std::uint32_t at_b = off[b.index() + 1]++;
    const auto x = NodeId::from_index(n + e);
    const auto first = EdgeId::from_index(2 * e), second = EdgeId::from_index(2 * e + 1);
    out[at_a] = Neighbor{x, first};
    out[at_b] = Neighbor{x, second};
    out[tail + 2 * e] = Neighbor{a, first};
    out[tail + 2 * e + 1] = Neighbor{b, second};
    ends[2 * e] = {a, x};
    ends[2 * e + 1] = {b, x};
  }
  return Graph(std::move(csr));
}

Graph::Graph() : csr_(empty_record()) {}

Graph Graph::new_(std::size_t node_count, std::span<const Endpoints> edges) {
  return Graph(std::make_shared<const Csr>(build_csr(node_count, edges)));
}

Endpoints Graph::edge_endpoints(EdgeId e) const {
  if (e.index() >= csr_->edge_count) [[unlikely]]
    stopf("edge id {} is out of range for {} edges", debug(e), csr_->edge_count);
  return csr_->edges[e.index()];
}

Neighbors Graph::neighbors(NodeId u) const { return Neighbors(csr_, csr_->run(u)); }

// Runs are sorted by neighbour id, so a self-loop of u is two entries naming
// u side by side in its run, and two edges joining the same nodes are two
// entries naming the same neighbour side by side: the graph is simple where
// no run holds one neighbour twice in a row. One walk over the runs, each
// run's entries compared without a branch; nothing allocated.
bool Graph::is_simple() const {
  const Csr& c = *csr_;
  const Neighbor* const nb = c.neighbors.data();
  const std::uint32_t* const off = c.offsets.data();
  bool repeat = false;
  for (std::size_t u = 0; u < c.node_count; ++u)
    for (std::uint32_t k = off[u] + 1, end = off[u + 1]; k < end; ++k) repeat |= nb[k].node == nb[k - 1].node;
  return !repeat;
}

NodeId Graph::add_node() {
  const std::size_t n = csr_->node_count;
  csr_ = std::make_shared<const Csr>(build_csr(n + 1, csr_->edges));
  return NodeId::from_index(n);
}

EdgeId Graph::add_edge(NodeId a, NodeId b) {
  const std::size_t m = csr_->edge_count;
  std::vector<Endpoints> edges;
  edges.reserve(m + 1);
  edges.assign(csr_->edges.begin(), csr_->edges.end());
  edges.emplace_back(a, b);
  // Built before the handle changes, so a stop leaves it on its old record.
  auto record = std::make_shared<const Csr>(build_csr(csr_->node_count, edges));
  csr_ = std::move(record);
  return EdgeId::from_index(m);
}

}  // namespace vesk::graph
