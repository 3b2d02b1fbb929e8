#include "vesk/ir/canon/adapter.hpp"

#include <algorithm>
#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/graph/automorphism.hpp"
#include "vesk/ir/canon/partition.hpp"

namespace vesk::ir {

namespace {

using Kind = incidence::Incidence::Kind;

bool may_stay_plain(Kind k) { return k == Kind::BondEndpoint || k == Kind::NoncovalentEndpoint; }

}  // namespace

AutomorphismAdapter::AutomorphismAdapter(const IncidenceGraph& g, const InitialClasses& classes) {
  const std::size_t n = g.graph.node_count();
  const std::size_t m = g.graph.edge_count();
  entity_node_count_ = n;
  node_classes_.reserve(n + m);
  node_sources_.reserve(n + m);
  for (std::size_t i = 0; i < n; ++i) {
    node_classes_.push_back({AutomorphismClass::Kind::Node, classes.node_classes[i]});
    node_sources_.push_back({SubdivisionNodeSource::Kind::Node, static_cast<std::uint32_t>(i)});
  }
  edge_nodes_.assign(m, std::nullopt);
  // End pairs of the edges that may stay plain, counted: a pair met twice is
  // subdivided both times, so the adapted graph has no parallel edges.
  const auto& ends = g.graph.record().edges;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::size_t e = 0; e < m; ++e)
    if (may_stay_plain(g.labels[e].kind()))
      pairs.emplace_back(static_cast<std::uint32_t>(ends[e].first.index()),
                         static_cast<std::uint32_t>(ends[e].second.index()));
  std::ranges::sort(pairs);
  const auto count_of = [&](std::pair<std::uint32_t, std::uint32_t> p) {
    const auto [lo, hi] = std::ranges::equal_range(pairs, p);
    return hi - lo;
  };
  std::vector<graph::Endpoints> edges;
  edges.reserve(m * 2);
  for (std::size_t e = 0; e < m; ++e) {
    const NodeId u = ends[e].first, w = ends[e].second;
    const std::pair<std::uint32_t, std::uint32_t> p{static_cast<std::uint32_t>(u.index()),
                                                    static_cast<std::uint32_t>(w.index())};
    if (may_stay_plain(g.labels[e].kind()) && count_of(p) == 1) {
      edges.emplace_back(u, w);
      continue;
    }
    const auto s = static_cast<std::uint32_t>(node_classes_.size());
    node_classes_.push_back({AutomorphismClass::Kind::Edge, classes.edge_classes[e]});
    node_sources_.push_back({SubdivisionNodeSource::Kind::Edge, static_cast<std::uint32_t>(e)});
    edge_nodes_[e] = s;
    edges.emplace_back(u, NodeId(s));
    edges.emplace_back(NodeId(s), w);
  }
  graph_ = graph::Graph::new_(node_classes_.size(), edges);
}

ProjectedAutomorphismOutput AutomorphismAdapter::automorphisms_for_partition(const OrderedPartition& p) const {
  const std::vector<std::uint32_t> cells = p.cell_indices(node_count());
  auto out = graph::automorphisms_nauty(graph_, [&](NodeId v) {
    return std::pair<AutomorphismClass, std::uint32_t>{node_classes_[v.index()], cells[v.index()]};
  });
  ProjectedAutomorphismOutput r;
  const std::size_t n = entity_node_count_;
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
  r.generators.reserve(out.generators.size());
  for (auto& gen : out.generators) {
    gen.resize(n);
    r.generators.push_back(std::move(gen));
  }
  return r;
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
