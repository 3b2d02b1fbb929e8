#include "adapter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <tuple>
#include <utility>

#include "partition.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/automorphism.hpp"
#include "vesk/ir/canon/search_work.hpp"

namespace vesk::ir {

namespace {

using Kind = incidence::Incidence::Kind;

bool may_stay_plain(Kind k) { return k == Kind::BondEndpoint || k == Kind::NoncovalentEndpoint; }

double log10_of(const graph::AutomorphismGroupOrder& order) {
  if (const auto* e = std::get_if<graph::AutomorphismGroupOrder::Exact>(&order.variant))
    return std::log10(static_cast<double>(e->value));
  const auto& a = std::get<graph::AutomorphismGroupOrder::Approximate>(order.variant);
  return std::log10(a.mantissa) + a.exponent;
}

// A backend run on `g` counted in `work` (when set) and held to the steps it
// has left: a run costs the graph's nodes and edges once, and once more per
// node of nauty's search tree.
// `TwinsAsOne`: with twins searched as one
// (graph::automorphisms_nauty_twins_as_one); its generators, made afresh,
// count a step per entry.
// The swaps of twins past `entities` are left out: the adapter's answers
// read the generators on the entity nodes only.
template <bool TwinsAsOne, class ColourFn>
graph::AutomorphismOutput counted_run(SearchWork* work, const graph::Graph& g, ColourFn&& colour,
                                      std::size_t entities = SIZE_MAX) {
  const auto run = [&](std::uint64_t limit) {
    return TwinsAsOne ? graph::automorphisms_nauty_twins_as_one(g, colour, limit, entities)
                      : graph::automorphisms_nauty(g, colour, limit);
  };
  if (work == nullptr) return run(UINT64_MAX);
  const std::uint64_t size = std::uint64_t{g.node_count()} + g.edge_count() + 1;
  // The nodes whose cost still fits; past them the run stops, and its cost
  // passes what is left.
  const std::uint64_t nodes = work->left() / size;
  graph::AutomorphismOutput out = run(nodes == 0 ? 0 : nodes - 1);
  if (TwinsAsOne) work->add(out.generators.size() * g.node_count());
  const std::uint64_t tree = out.search_nodes;
  work->add(tree >= UINT64_MAX / size - 1 ? UINT64_MAX : size * (1 + tree));
  return out;
}

// The per-node and per-edge tables of adapters gone, kept per thread for
// the next adapter (one is built for every molecule searched).
struct SpareTables {
  std::vector<AutomorphismClass> classes;
  std::vector<SubdivisionNodeSource> sources;
  std::vector<std::optional<std::uint32_t>> edge_nodes;
};
thread_local bool spares_gone = false;
struct Spares {
  std::vector<SpareTables> tables;
  ~Spares() { spares_gone = true; }
};
thread_local Spares spares;
// Graphs of this many nodes or more have their twins searched as one.
constexpr std::size_t kTwinsAsOneNodes = 1024;
// Tables for more nodes than this go with their adapter: a thread keeps no
// memory in proportion to the largest molecule it ever searched.
constexpr std::size_t kKeptNodes = std::size_t{1} << 16;

// Whether `g` is the subdivision of a graph without self-loops: atoms and
// bonds only, edges 2b and 2b + 1 both plain bond ends joining bond node
// A + b (A atoms) to two distinct atoms. Such a graph has no parallel
// edges. Checked on the edge list and labels alone, whatever built `g`.
bool subdivision_without_parallels(const IncidenceGraph& g) {
  const std::size_t atoms = g.counts[0], bonds = g.counts[1];
  for (std::size_t f = 2; f < g.counts.size(); ++f)
    if (g.counts[f] != 0) return false;
  if (g.graph.node_count() != atoms + bonds || g.graph.edge_count() != 2 * bonds || g.labels.size() != 2 * bonds)
    return false;
  const graph::Endpoints* const ends = g.graph.record().edges.data();
  const incidence::Incidence* const labels = g.labels.data();
  const auto a0 = static_cast<std::uint32_t>(atoms);
  // Counted as numbers over all bonds, with no branch per bond: almost
  // every graph that comes here passes.
  std::uint32_t bad = 0;
  for (std::uint32_t b = 0; b < bonds; ++b) {
    const graph::Endpoints& e0 = ends[2 * b];
    const graph::Endpoints& e1 = ends[2 * b + 1];
    const std::uint32_t lo0 = std::min(e0.first.value, e0.second.value);
    const std::uint32_t hi0 = std::max(e0.first.value, e0.second.value);
    const std::uint32_t lo1 = std::min(e1.first.value, e1.second.value);
    const std::uint32_t hi1 = std::max(e1.first.value, e1.second.value);
    bad |= static_cast<std::uint32_t>(hi0 != a0 + b) | static_cast<std::uint32_t>(hi1 != a0 + b) |
           static_cast<std::uint32_t>(lo0 >= a0) | static_cast<std::uint32_t>(lo1 >= a0) |
           static_cast<std::uint32_t>(lo0 == lo1) |
           static_cast<std::uint32_t>(labels[2 * b].kind() != Kind::BondEndpoint) |
           static_cast<std::uint32_t>(labels[2 * b + 1].kind() != Kind::BondEndpoint);
  }
  return bad == 0;
}

}  // namespace

AutomorphismAdapter::~AutomorphismAdapter() {
  // A few are kept: adapters live one per search, and searches nest little.
  if (spares_gone || spares.tables.size() >= 4 || node_classes_.capacity() == 0 ||
      node_classes_.capacity() > kKeptNodes)
    return;
  // The classes and sources keep their entries: the next adapter writes
  // every one it keeps, so only entries past these are made afresh.
  edge_nodes_.clear();
  spares.tables.push_back({std::move(node_classes_), std::move(node_sources_), std::move(edge_nodes_)});
}

AutomorphismAdapter::AutomorphismAdapter(const IncidenceGraph& g, const InitialClasses& classes) {
  const std::size_t n = g.graph.node_count();
  const std::size_t m = g.graph.edge_count();
  entity_node_count_ = n;
  if (!spares_gone && !spares.tables.empty()) {
    SpareTables& t = spares.tables.back();
    node_classes_ = std::move(t.classes);
    node_sources_ = std::move(t.sources);
    edge_nodes_ = std::move(t.edge_nodes);
    spares.tables.pop_back();
  }
  // The node tables sized to `table_size` entries, those of the entity nodes
  // written; subdivision nodes are written below.
  const auto fill_node_tables = [&](std::size_t table_size) {
    node_classes_.resize(table_size);
    node_sources_.resize(table_size);
    for (std::size_t i = 0; i < n; ++i) {
      node_classes_[i] = {AutomorphismClass::Kind::Node, classes.node_classes[i]};
      node_sources_[i] = {SubdivisionNodeSource::Kind::Node, static_cast<std::uint32_t>(i)};
    }
  };
  // Atoms and bonds alone (always so at Topology) give the subdivision of
  // the molecule's graph: edges 2b and 2b + 1 join bond node A + b to its
  // two atoms. If every edge is a plain bond end whose pair has one end in
  // the bond range and the other below it, the two ends of each bond node
  // differing, no two edges join the same two nodes (both would have to be
  // one bond node's pair), so none is subdivided and the adapted graph is
  // the incidence graph itself. Read off the edge list, a fraction of the
  // neighbour runs the general pass below walks; any other graph takes it.
  if (subdivision_without_parallels(g)) {
    fill_node_tables(n);
    edge_nodes_.assign(m, std::nullopt);
    graph_ = g.graph;
    return;
  }
  // Which edges may stay plain, read once in edge order.
  thread_local std::vector<std::uint8_t> plain_flags;
  plain_flags.resize(m);
  std::uint8_t* const plain = plain_flags.data();
  const incidence::Incidence* const labels = g.labels.data();
  std::size_t subdivided = 0;
  for (std::size_t e = 0; e < m; ++e) {
    const bool p = may_stay_plain(labels[e].kind());
    plain[e] = p ? 1 : 0;
    subdivided += p ? 0 : 1;
  }
  // Edges that may stay plain but join the same two nodes as another such
  // edge are subdivided, every one of them, so the adapted graph has no
  // parallel edges. A node's run is sorted by neighbour, so the edges to one
  // neighbour stand side by side (a self-loop's two entries name one edge);
  // where two distinct plain edges meet in a group, all its plain edges are
  // marked.
  const graph::Csr& csr = g.graph.record();
  const graph::Neighbor* const nbs = csr.neighbors.data();
  const std::uint32_t* const offsets = csr.offsets.data();
  // First one pass over the runs for two equal neighbours side by side;
  // only a graph that has them is walked again.
  bool side_by_side = false;
  for (std::size_t u = 0; u < n; ++u)
    for (std::uint32_t k = offsets[u] + 1, end = offsets[u + 1]; k < end; ++k)
      side_by_side |= nbs[k].node == nbs[k - 1].node;
  for (std::size_t u = 0; side_by_side && u < n; ++u) {
    const std::uint32_t end = offsets[u + 1];
    for (std::uint32_t k = offsets[u]; k + 1 < end; ++k) {
      if (nbs[k].node != nbs[k + 1].node) continue;
      // A group of equal neighbours from k: rare, so counted plainly.
      std::uint32_t last = k;
      while (last + 1 < end && nbs[last + 1].node == nbs[k].node) ++last;
      std::uint32_t distinct = 0, previous = ~0u;
      for (std::uint32_t j = k; j <= last; ++j) {
        const auto e = static_cast<std::uint32_t>(nbs[j].edge.index());
        if (plain[e] && e != previous) ++distinct;
        if (plain[e]) previous = e;
      }
      if (distinct > 1)
        for (std::uint32_t j = k; j <= last; ++j) {
          const auto e = nbs[j].edge.index();
          if (plain[e] == 1) {
            plain[e] = 2;
            ++subdivided;
          }
        }
      k = last;
    }
  }
  fill_node_tables(n + subdivided);
  edge_nodes_.assign(m, std::nullopt);
  // With no edge subdivided the adapted graph is the incidence graph itself,
  // edge for edge in the same order: share its record rather than build it
  // again.
  if (subdivided == 0) {
    graph_ = g.graph;
    return;
  }
  const auto& ends = csr.edges;
  thread_local std::vector<graph::Endpoints> edges;
  edges.clear();
  edges.reserve(m + subdivided);
  auto s = static_cast<std::uint32_t>(n);
  for (std::size_t e = 0; e < m; ++e) {
    const NodeId u = ends[e].first, w = ends[e].second;
    if (plain[e] == 1) {
      edges.emplace_back(u, w);
      continue;
    }
    node_classes_[s] = {AutomorphismClass::Kind::Edge, classes.edge_classes[e]};
    node_sources_[s] = {SubdivisionNodeSource::Kind::Edge, static_cast<std::uint32_t>(e)};
    edge_nodes_[e] = s;
    edges.emplace_back(u, NodeId(s));
    edges.emplace_back(NodeId(s), w);
    ++s;
  }
  graph_ = graph::Graph::new_(node_classes_.size(), edges);
}

ProjectedAutomorphismOutput AutomorphismAdapter::automorphisms_for_partition(const OrderedPartition& p) const {
  std::vector<std::uint32_t> cells = p.cell_indices(node_count());
  if (kept_ && cells == kept_cells_) {
    ProjectedAutomorphismOutput out = std::move(*kept_);
    kept_.reset();
    return out;
  }
  return automorphisms_for_cells(cells);
}

const ProjectedAutomorphismOutput& AutomorphismAdapter::kept_automorphisms_for_partition(
    const OrderedPartition& p) const {
  std::vector<std::uint32_t> cells = p.cell_indices(node_count());
  if (!kept_ || cells != kept_cells_) {
    kept_ = automorphisms_for_cells(cells);
    kept_cells_ = std::move(cells);
  }
  return *kept_;
}

ProjectedAutomorphismOutput AutomorphismAdapter::automorphisms_for_cells(
    const std::vector<std::uint32_t>& cells) const {
  const auto colour = [&](NodeId v) {
    return std::pair<AutomorphismClass, std::uint32_t>{node_classes_[v.index()], cells[v.index()]};
  };
  // Large graphs have their twins searched as one.
  auto out = node_count() >= kTwinsAsOneNodes ? counted_run<true>(work_, graph_, colour, entity_node_count_)
                                              : counted_run<false>(work_, graph_, colour);
  ProjectedAutomorphismOutput r;
  const std::size_t n = entity_node_count_;
  if (out.stopped) {
    // The identity's group: answers no search that counts its work uses.
    r.orbits.reserve(n);
    for (std::size_t i = 0; i < n; ++i) r.orbits.push_back(NodeId(static_cast<std::uint32_t>(i)));
    r.canonical_order = r.orbits;
    return r;
  }
  r.orbits.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const NodeId o = out.orbits[i];
    if (node_sources_[o.index()].kind != SubdivisionNodeSource::Kind::Node)
      stop("internal error: entered unreachable code: disjoint classes preserve the adapter node domain");
    r.orbits.push_back(o);
  }
  r.canonical_order.reserve(n);
  for (NodeId v : out.canonical_labeling)
    if (v.index() < n) r.canonical_order.push_back(v);
  r.log10_group_order = log10_of(out.group_order);
  // Generators that move no entity node (they swap subdivision nodes of
  // alike edges) are left out: on the entity nodes they are the identity.
  for (auto& gen : out.generators) {
    gen.resize(n);
    bool moves = false;
    for (std::size_t i = 0; i < n && !moves; ++i) moves = gen[i].index() != i;
    if (moves) r.generators.push_back(std::move(gen));
  }
  return r;
}

double AutomorphismAdapter::log10_group_order_by_components(const OrderedPartition& p,
                                                            std::span<const std::uint32_t> refine_colour) const {
  return *group_order_by_components(p, refine_colour, nullptr);
}

std::optional<double> AutomorphismAdapter::log10_kept_group_order_by_components(
    const OrderedPartition& p, const std::function<bool(std::span<const NodeId>)>& keeps) const {
  return group_order_by_components(p, {}, &keeps);
}

std::optional<double> AutomorphismAdapter::group_order_by_components(
    const OrderedPartition& p, std::span<const std::uint32_t> refine_colour,
    const std::function<bool(std::span<const NodeId>)>* keeps) const {
  const std::size_t total = node_count();
  const std::vector<std::uint32_t> cells = p.cell_indices(total);
  const graph::Csr& csr = graph_.record();
  // The components' walk and their forms: every node and neighbour entry.
  if (work_ != nullptr) work_->add_units(total + csr.neighbors.size());
  // A node's colour: its class, then its cell, then its further colour.
  using Colour = std::tuple<std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t>;
  const auto colour = [&](std::uint32_t v) {
    return Colour{static_cast<std::uint8_t>(node_classes_[v].kind), node_classes_[v].colour, cells[v],
                  v < refine_colour.size() ? refine_colour[v] : 0};
  };
  // A component's canonical form: its colours in canonical order, then its
  // edges between canonical positions.
  using Form = std::pair<std::vector<Colour>, std::vector<std::pair<std::uint32_t, std::uint32_t>>>;
  // Per form: how many components have it, and (asked what is kept) the
  // nodes of each in canonical order, one list after another.
  struct Alike {
    std::uint64_t count = 0;
    std::vector<std::uint32_t> nodes;
  };
  std::map<Form, Alike> alike;
  std::vector<std::pair<Colour, std::uint32_t>> single;
  double log10_order = 0;
  // Asked what is kept: a permutation of the entity nodes, the identity but
  // where a check moves nodes (and puts them back after).
  std::vector<NodeId> moved;
  if (keeps != nullptr) {
    moved.reserve(total);
    for (std::uint32_t v = 0; v < total; ++v) moved.push_back(NodeId(v));
  }
  const auto kept = [&] { return (*keeps)(std::span<const NodeId>(moved).first(entity_node_count_)); };
  // Whether every interchange of the alike lists of `lists` (`size` nodes
  // each, node k of one list standing for node k of every other) is kept:
  // the permutation taking each list onto the next and the last onto the
  // first, and the swap of the first two, generate them all.
  const auto interchanges_kept = [&](std::span<const std::uint32_t> lists, std::size_t size) {
    const std::size_t m = lists.size() / size;
    const auto check = [&](std::size_t lists_moved) {
      for (std::size_t i = 0; i < lists_moved; ++i) {
        const std::size_t to = (i + 1) % lists_moved;
        for (std::size_t k = 0; k < size; ++k) moved[lists[i * size + k]] = NodeId(lists[to * size + k]);
      }
      const bool ok = kept();
      for (std::uint32_t v : lists.first(lists_moved * size)) moved[v] = NodeId(v);
      return ok;
    };
    return check(m) && (m == 2 || check(2));
  };
  // Cell sizes: a component with a node alone in its cell is like no other
  // component, and one whose nodes are all alone in their cells has no
  // automorphism but the identity.
  std::vector<std::uint32_t> cell_size(p.cell_count(), 0);
  for (std::uint32_t v = 0; v < total; ++v) ++cell_size[cells[v]];
  std::vector<bool> seen(total, false);
  std::vector<std::uint32_t> members, local(total, 0);
  std::vector<graph::Endpoints> edges;
  for (std::uint32_t root = 0; root < total; ++root) {
    if (seen[root]) continue;
    members.assign(1, root);
    seen[root] = true;
    for (std::size_t k = 0; k < members.size(); ++k)
      for (const auto& nb : csr.run(NodeId(members[k]))) {
        const auto w = static_cast<std::uint32_t>(nb.node.index());
        if (!seen[w]) {
          seen[w] = true;
          members.push_back(w);
        }
      }
    // The whole graph as one component is searched as it is; what it keeps
    // is not shown by components.
    const bool whole = members.size() == total;
    if (whole && keeps != nullptr) return std::nullopt;
    if (members.size() == 1) {
      single.emplace_back(colour(root), root);
      continue;
    }
    const bool unique = std::ranges::any_of(members, [&](std::uint32_t v) { return cell_size[cells[v]] == 1; });
    if (unique && std::ranges::all_of(members, [&](std::uint32_t v) { return cell_size[cells[v]] == 1; })) continue;
    std::ranges::sort(members);
    edges.clear();
    if (!whole) {
      for (std::uint32_t k = 0; k < members.size(); ++k) local[members[k]] = k;
      for (std::uint32_t k = 0; k < members.size(); ++k)
        for (const auto& nb : csr.run(NodeId(members[k]))) {
          const std::uint32_t j = local[nb.node.index()];
          if (k < j) edges.emplace_back(NodeId(k), NodeId(j));
        }
    }
    const graph::Graph sub = whole ? graph::Graph{} : graph::Graph::new_(members.size(), edges);
    const graph::AutomorphismOutput out =
        counted_run<false>(work_, whole ? graph_ : sub, [&](NodeId v) { return colour(members[v.index()]); });
    // A run stopped for want of steps: what follows would read its empty
    // lists, and the search that counts them ends at its budget.
    if (out.stopped) return keeps != nullptr ? std::nullopt : std::optional<double>(0.0);
    log10_order += log10_of(out.group_order);
    // The component's own generators, for the first component of its form:
    // the others' groups are its group carried over by kept interchanges.
    const auto own_generators_kept = [&] {
      for (const auto& gen : out.generators) {
        for (std::size_t k = 0; k < members.size(); ++k) moved[members[k]] = NodeId(members[gen[k].index()]);
        const bool ok = kept();
        for (std::uint32_t v : members) moved[v] = NodeId(v);
        if (!ok) return false;
      }
      return true;
    };
    if (unique || whole) {  // a lone component is alike to no other
      if (keeps != nullptr && !own_generators_kept()) return std::nullopt;
      continue;
    }
    std::vector<std::uint32_t> at(members.size());
    Form form;
    form.first.reserve(members.size());
    for (std::uint32_t k = 0; k < members.size(); ++k) {
      const std::uint32_t v = static_cast<std::uint32_t>(out.canonical_labeling[k].index());
      at[v] = k;
      form.first.push_back(colour(members[v]));
    }
    form.second.reserve(edges.size());
    for (const auto& [a, b] : edges) {
      const std::uint32_t x = at[a.index()], y = at[b.index()];
      form.second.emplace_back(std::min(x, y), std::max(x, y));
    }
    std::ranges::sort(form.second);
    Alike& a = alike[std::move(form)];
    if (keeps != nullptr) {
      if (a.count == 0 && !own_generators_kept()) return std::nullopt;
      for (NodeId v : out.canonical_labeling) a.nodes.push_back(members[v.index()]);
    }
    ++a.count;
  }
  // m alike components can be interchanged in m! ways.
  const auto interchanges = [](std::uint64_t m) { return std::lgamma(static_cast<double>(m) + 1) / std::log(10.0); };
  for (const auto& [form, a] : alike) {
    if (keeps != nullptr && a.count > 1 && !interchanges_kept(a.nodes, a.nodes.size() / a.count)) return std::nullopt;
    log10_order += interchanges(a.count);
  }
  std::ranges::sort(single);
  std::vector<std::uint32_t> run;
  for (std::size_t i = 0; i < single.size();) {
    std::size_t k = i;
    run.clear();
    while (k < single.size() && single[k].first == single[i].first) run.push_back(single[k++].second);
    if (keeps != nullptr && run.size() > 1 && !interchanges_kept(run, 1)) return std::nullopt;
    log10_order += interchanges(k - i);
    i = k;
  }
  return log10_order;
}

void backend_canonical_branch_order(const AutomorphismAdapter& adapter, const OrderedPartition& p,
                                    const ProjectedAutomorphismOutput* automorphisms, std::vector<NodeId>& candidates) {
  std::optional<ProjectedAutomorphismOutput> own;
  if (automorphisms == nullptr) {
    own = adapter.automorphisms_for_partition(p);
    automorphisms = &*own;
  }
  std::vector<std::uint32_t> position(adapter.entity_node_count(), 0);
  for (std::size_t i = 0; i < automorphisms->canonical_order.size(); ++i)
    position.at(automorphisms->canonical_order[i].index()) = static_cast<std::uint32_t>(i);
  std::ranges::sort(candidates, {}, [&](NodeId v) { return position.at(v.index()); });
}

std::vector<InitialClassKey> partition_descriptors(std::span<const SubdivisionNodeSource> sources,
                                                   std::span<const InitialClassKey> node_keys,
                                                   std::span<const InitialClassKey> edge_keys) {
  std::vector<InitialClassKey> out;
  out.reserve(sources.size());
  for (const auto& s : sources)
    out.push_back(s.kind == SubdivisionNodeSource::Kind::Node ? node_keys[s.index] : edge_keys[s.index]);
  return out;
}

std::vector<InitialClassKey> constitution_partition_descriptors(std::span<const SubdivisionNodeSource> sources,
                                                                std::span<const InitialClassKey> node_keys,
                                                                const IncidenceGraph& g) {
  std::vector<InitialClassKey> out;
  out.reserve(sources.size());
  const auto role = [](std::uint16_t tag) { return InitialClassKey{InitialClassKey::Incidence{variant(tag)}}; };
  for (const auto& s : sources) {
    if (s.kind == SubdivisionNodeSource::Kind::Node) {
      out.push_back(node_keys[s.index]);
      continue;
    }
    const auto& label = g.labels[s.index];
    switch (label.kind()) {
      case Kind::DativeDonor:
      case Kind::DativeAcceptor: out.push_back(role(1)); break;
      case Kind::AromaticMember:
      case Kind::AromaticMemberSpan: out.push_back(role(3)); break;
      case Kind::MulticenterMember:
      case Kind::MulticenterMemberSpan: out.push_back(role(4)); break;
      default: {
        auto k = incidence_key(label);
        if (!k) stop("initial classes established incidence normalization");
        out.push_back(InitialClassKey{InitialClassKey::Incidence{std::move(*k)}});
      }
    }
  }
  return out;
}

}  // namespace vesk::ir
