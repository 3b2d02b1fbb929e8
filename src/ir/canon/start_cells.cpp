#include "start_cells.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter.hpp"
#include "form_keys.hpp"
#include "leaf_keys.hpp"
#include "partition.hpp"
#include "stereo_frames.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

namespace {

// The frame-independent descriptor of a stereo site under a colouring; none
// when a reframed configuration admits no coset. The candidates of a kinded
// site differ in their ligands and configuration only, and their keys order
// as (colour, kind) lists, then configuration keys: the least is found on
// the lists, configuration keys built only where lists tie.
std::optional<Key> refinement_descriptor(std::uint32_t site,
                                         std::vector<std::pair<std::uint32_t, graph::StereoLigandKind>> ligands,
                                         const StereoConfigurationForm& c) {
  const auto key_of = [&](const auto& ls, Key configuration) {
    Keys lk;
    lk.reserve(ls.size());
    for (const auto& [colour, kind] : ls) lk.push_back(ligand_key(colour, kind));
    return product({Key::unsigned_(site), Key::list(std::move(lk)), std::move(configuration)});
  };
  const auto* k = c.as_kinded();
  if (!k) {
    std::ranges::sort(ligands);
    return key_of(ligands, stereo_configuration_form_key(c));
  }
  check(ligands.size() == k->kind.space().degree(), "act slice length must equal degree");
  using Ligands = std::array<std::pair<std::uint32_t, graph::StereoLigandKind>, chem::MAX_DEGREE>;
  const std::size_t n = ligands.size();
  Ligands best_ligands{}, moved_ligands{};
  std::optional<StereoConfigurationForm> best;
  std::optional<Key> best_key;  // of `best`, once a tie asks for it
  // A literal coset moves to a literal, and an undetermined one stays so: no
  // frame reduces either to nothing, and a candidate whose ligands order
  // after the best's needs no configuration.
  const bool every_frame_admits =
      k->coset.kind() == StereoCoset::Kind::Lit || k->coset.kind() == StereoCoset::Kind::Undetermined;
  for (const auto& perm : stereo_frame_permutations(k->kind)) {
    for (std::size_t i = 0; i < n; ++i) moved_ligands[i] = ligands[perm.apply(i)];
    const auto order = std::lexicographical_compare_three_way(moved_ligands.begin(), moved_ligands.begin() + n,
                                                              best_ligands.begin(), best_ligands.begin() + n);
    if (best && order > 0 && every_frame_admits) continue;
    StereoConfigurationForm conf = c.apply(perm);
    const auto* mk = conf.as_kinded();
    auto coset = canon_coset(StereoCoset(mk->coset), mk->kind);
    if (!coset) return std::nullopt;
    if (best && order > 0) continue;
    conf = StereoConfigurationForm::kinded(mk->kind, std::move(*coset));
    if (best && order == 0) {
      if (!best_key) best_key = stereo_configuration_form_key(*best);
      Key key = stereo_configuration_form_key(conf);
      if (!(key < *best_key)) continue;
      best_key = std::move(key);
    } else {
      best_key.reset();
    }
    best = std::move(conf);
    best_ligands = moved_ligands;
  }
  return key_of(std::span(best_ligands.data(), n),
                best_key ? std::move(*best_key) : stereo_configuration_form_key(*best));
}

template <class View>
std::optional<Key> site_descriptor(const View& v, std::uint32_t site_colour, std::span<const std::uint32_t> colour) {
  std::vector<std::pair<std::uint32_t, graph::StereoLigandKind>> ligands;
  for (const auto& l : v.ligands) ligands.emplace_back(colour[l.atom_id.index()], l.kind);
  return refinement_descriptor(site_colour, std::move(ligands), v.form->configuration);
}

using LigandColour = std::pair<std::uint32_t, graph::StereoLigandKind>;

// A site descriptor as plain values ordered as its key (refinement_descriptor)
// is: the site's colour, its ligands' (colour, kind) in the least frame (a
// run of a shared list), then its configuration as a number ordered as the
// configuration keys (kindless first; kinded by kind, an undetermined coset
// before the literals, literals by number).
struct SiteCode {
  std::uint32_t site = 0;
  std::uint32_t first = 0, count = 0;
  std::uint64_t configuration = 0;
};

// The code of a site whose ligands' colours are `ligands`, appended to
// `pool`; none where its configuration has no code (a coset neither
// undetermined nor a literal in range).
std::optional<SiteCode> site_code(std::uint32_t site, std::span<const LigandColour> ligands,
                                  const StereoConfigurationForm& c, std::vector<LigandColour>& pool) {
  SiteCode out{site, static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(ligands.size()), 0};
  const auto* k = c.as_kinded();
  if (!k) {
    pool.insert(pool.end(), ligands.begin(), ligands.end());
    std::sort(pool.begin() + out.first, pool.end());
    return out;
  }
  const StereoKindTable& table = k->kind.table();
  const auto* lit = k->coset.get_if<StereoCoset::Lit>();
  if (lit ? lit->coset >= table.coset_count() : k->coset.kind() != StereoCoset::Kind::Undetermined) return std::nullopt;
  check(ligands.size() == k->kind.space().degree(), "act slice length must equal degree");
  // The least (ligands, coset) over the kind's frame orders: a literal moves
  // to a literal, an undetermined coset stays so.
  const std::size_t n = ligands.size();
  std::array<LigandColour, chem::MAX_DEGREE> best{}, moved{};
  std::uint32_t best_coset = 0;
  bool any = false;
  for (const auto& perm : stereo_frame_permutations(k->kind)) {
    for (std::size_t i = 0; i < n; ++i) moved[i] = ligands[perm.apply(i)];
    auto order =
        std::lexicographical_compare_three_way(moved.begin(), moved.begin() + n, best.begin(), best.begin() + n);
    if (any && order > 0) continue;
    std::uint32_t coset = 0;
    if (lit) {
      const auto r = table.reindex(lit->coset, perm);
      if (!r) return std::nullopt;
      coset = *r;
    }
    if (any && order == 0 && coset >= best_coset) continue;
    any = true;
    best = moved;
    best_coset = coset;
  }
  pool.insert(pool.end(), best.begin(), best.begin() + static_cast<std::ptrdiff_t>(n));
  out.configuration = (std::uint64_t{1} << 63) | (static_cast<std::uint64_t>(k->kind.index()) << 40) |
                      (lit ? (std::uint64_t{1} << 32) | best_coset : 0);
  return out;
}

}  // namespace

std::uint32_t first_stereo_node(const IncidenceGraph& g) {
  std::uint32_t base = 0;
  for (std::size_t f = 0; f < 6; ++f) base += g.counts[f];
  return base;
}

namespace {

// The para-stereo descriptors: (cell, descriptor) per adapter node, the
// descriptor present for stereo nodes, with the site's and ligands' cells
// as colours (ligands read from their incidence edges in frame order).
Normalized<std::vector<std::pair<std::uint32_t, std::optional<Key>>>> para_stereo_descriptors(
    const AutomorphismAdapter& adapter, const IncidenceGraph& g, const Molecule& m,
    std::span<const std::uint32_t> cells) {
  std::vector<std::pair<std::uint32_t, std::optional<Key>>> out;
  out.reserve(adapter.node_count());
  const std::uint32_t sa = first_stereo_node(g), sb = sa + g.counts[6];
  const std::uint32_t end = sb + g.counts[7];
  for (std::size_t v = 0; v < adapter.node_count(); ++v) {
    if (v < sa || v >= end) {
      out.emplace_back(cells[v], std::nullopt);
      continue;
    }
    const bool atom_site = v < sb;
    std::uint32_t site = 0;
    const StereoConfigurationForm* conf = nullptr;
    if (atom_site) {
      const auto s = m.stereo_atom(StereoAtomId(static_cast<std::uint32_t>(v - sa)));
      site = static_cast<std::uint32_t>(s.site.index());
      conf = &s.form->configuration;
    } else {
      const auto s = m.stereo_bond(StereoBondId(static_cast<std::uint32_t>(v - sb)));
      site = static_cast<std::uint32_t>(g.counts[0] + s.site.index());
      conf = &s.form->configuration;
    }
    std::vector<std::pair<EdgeId, graph::StereoLigandKind>> edges;
    for (const auto& nb : g.graph.neighbors(NodeId(static_cast<std::uint32_t>(v))))
      if (const auto* l = g.labels[nb.edge.index()].get_if<incidence::Ligand>()) edges.emplace_back(nb.edge, l->kind);
    std::ranges::sort(edges, {}, [](const auto& e) { return e.first; });
    std::vector<std::pair<std::uint32_t, graph::StereoLigandKind>> ligands;
    for (const auto& [e, kind] : edges) {
      const auto node = adapter.edge_nodes()[e.index()];
      if (!node) stop("stereo ligand incidence has an occurrence node");
      ligands.emplace_back(cells[*node], kind);
    }
    auto d = refinement_descriptor(cells[site], std::move(ligands), *conf);
    if (!d) return std::unexpected(Contradiction{});
    out.emplace_back(cells[v], std::move(d));
  }
  return out;
}

bool has_shared_stereo_cell(const OrderedPartition& p, const IncidenceGraph& g) {
  const std::uint32_t sa = first_stereo_node(g), end = sa + g.counts[6] + g.counts[7];
  for (std::size_t j = 0; j < p.cell_count(); ++j) {
    const auto cell = p.cell(j);
    if (cell.size() < 2) continue;
    for (NodeId v : cell)
      if (v.index() >= sa && v.index() < end) return true;
  }
  return false;
}

}  // namespace

// The colours of the Constitution-level starting partition: a node by its
// initial class key, a member edge by its role alone, another edge by its
// incidence key. Colours are the dense ranks of these descriptors among those
// named: every entity key orders before every incidence key, the entity keys
// by their known ranks, the few edge descriptors by their keys.
std::vector<std::uint32_t> constitution_colours(std::span<const SubdivisionNodeSource> sources,
                                                const PooledClassKeys& keys, const IncidenceGraph& g) {
  using IK = incidence::Incidence::Kind;
  constexpr std::uint32_t none = ~0u;
  std::vector<std::uint32_t> out(sources.size());
  // Nodes: the known ranks of their keys, made dense among those named.
  thread_local std::vector<std::uint32_t> dense;
  dense.assign(keys.pool.size() + 1, 0);
  bool edges = false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const SubdivisionNodeSource s = sources[i];
    if (s.kind != SubdivisionNodeSource::Kind::Node) {
      edges = true;
      continue;
    }
    check(s.index < keys.nodes.size() && keys.nodes[s.index] < keys.pool.size(),
          "a reference names an entry of the pool");
    const std::uint32_t r = keys.ranks[keys.nodes[s.index]];
    out[i] = r;
    dense[r + 1] = 1;
  }
  for (std::size_t r = 1; r < dense.size(); ++r) dense[r] += dense[r - 1];
  const std::uint32_t entity_colours = dense.back();
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].kind == SubdivisionNodeSource::Kind::Node) out[i] = dense[out[i]];
  if (!edges) return out;
  // Edges: a descriptor key per edge, labels keyed by their role or kind
  // alone sharing one; out holds its index in `own` until ranked.
  std::vector<InitialClassKey> own;
  const auto role = [](std::uint16_t tag) { return InitialClassKey{InitialClassKey::Incidence{variant(tag)}}; };
  std::array<std::uint32_t, 3> by_role;  // dative, aromatic member, multicenter member
  by_role.fill(none);
  std::array<std::uint32_t, 16> by_kind;
  by_kind.fill(none);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const SubdivisionNodeSource s = sources[i];
    if (s.kind == SubdivisionNodeSource::Kind::Node) continue;
    const auto& label = g.labels[s.index];
    std::size_t r = by_role.size();
    switch (label.kind()) {
      case IK::DativeDonor:
      case IK::DativeAcceptor: r = 0; break;
      case IK::AromaticMember:
      case IK::AromaticMemberSpan: r = 1; break;
      case IK::MulticenterMember:
      case IK::MulticenterMemberSpan: r = 2; break;
      default: break;
    }
    if (r < by_role.size()) {
      if (by_role[r] == none) {
        by_role[r] = static_cast<std::uint32_t>(own.size());
        own.push_back(role(r == 0 ? 1 : r == 1 ? 3 : 4));
      }
      out[i] = by_role[r];
      continue;
    }
    std::size_t slot = by_kind.size();
    if (label.kind() == IK::Ligand) {
      const auto kind = static_cast<std::size_t>(label.get_if<incidence::Ligand>()->kind);
      if (kind < 6) slot = 10 + kind;
    } else {
      slot = static_cast<std::size_t>(label.kind());
    }
    if (slot < by_kind.size() && by_kind[slot] != none) {
      out[i] = by_kind[slot];
      continue;
    }
    auto k = incidence_key(label);
    if (!k) stop("initial classes established incidence normalization");
    const auto index = static_cast<std::uint32_t>(own.size());
    own.push_back(InitialClassKey{InitialClassKey::Incidence{std::move(*k)}});
    if (slot < by_kind.size()) by_kind[slot] = index;
    out[i] = index;
  }
  // The edge descriptors ranked by key, equal keys alike, after the nodes'.
  std::vector<std::uint32_t> order(own.size());
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) { return own[a] < own[b]; });
  std::vector<std::uint32_t> rank(own.size());
  for (std::size_t j = 0, next = entity_colours; j < order.size(); ++j) {
    if (j > 0 && own[order[j - 1]] != own[order[j]]) ++next;
    rank[order[j]] = static_cast<std::uint32_t>(next);
  }
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].kind != SubdivisionNodeSource::Kind::Node) out[i] = rank[out[i]];
  return out;
}

namespace {

// The refined cells of a molecule without stereo entities, known without
// refining: the entity cells are those of the stable Constitution-level
// partition `colour` (in its order, every one before the edges), which no
// edge class can split; each edge class, ranked by `edge_rank` (adapter
// node), splits by the cells of its two ends alone, the edges of lower end
// cells first (descending count vectors), and there it stops.
template <class EdgeRank>
std::vector<std::uint32_t> edge_cells(const AutomorphismAdapter& adapter, std::span<const std::uint32_t> colour,
                                      EdgeRank&& edge_rank) {
  const auto sources = adapter.node_sources();
  std::vector<std::uint32_t> cells(sources.size(), 0);
  std::uint32_t entity_cells = 0;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    if (sources[k].kind != SubdivisionNodeSource::Kind::Node) continue;
    cells[k] = colour[sources[k].index];
    entity_cells = std::max(entity_cells, cells[k] + 1);
  }
  struct EdgeCell {
    std::uint32_t rank, low, high, node;
  };
  std::vector<EdgeCell> edges;
  edges.reserve(sources.size() - adapter.entity_node_count());
  for (std::uint32_t v = 0; v < sources.size(); ++v) {
    if (sources[v].kind != SubdivisionNodeSource::Kind::Edge) continue;
    std::array<std::uint32_t, 2> ends{};
    std::size_t n = 0;
    for (const auto& nb : adapter.graph().neighbors(NodeId(v))) {
      check(n < 2, "a subdivided incidence edge has two ends");
      ends[n++] = cells[nb.node.index()];
    }
    check(n == 2, "a subdivided incidence edge has two ends");
    edges.push_back({edge_rank(v), std::min(ends[0], ends[1]), std::max(ends[0], ends[1]), v});
  }
  const auto cell_of = [](const EdgeCell& e) { return std::tie(e.rank, e.low, e.high); };
  std::ranges::sort(edges, [&](const EdgeCell& a, const EdgeCell& b) { return cell_of(a) < cell_of(b); });
  for (std::size_t k = 0, cell = entity_cells; k < edges.size(); ++k) {
    if (k > 0 && cell_of(edges[k - 1]) != cell_of(edges[k])) ++cell;
    cells[edges[k].node] = static_cast<std::uint32_t>(cell);
  }
  return cells;
}

}  // namespace

namespace {

// The stereo entities and edges of the Structure-level starting partition,
// ranked: each stereo entity (adapter node) with its site descriptor, ranked
// within its family, and each edge node with the rank of its key among the
// edges' keys.
struct StartRanks {
  std::vector<std::uint32_t> sites;  // adapter nodes, by descriptor
  std::vector<std::uint64_t> site_ranks;
  std::vector<std::uint32_t> edge_nodes;
  std::vector<std::uint32_t> edge_ranks;
};

// The stereo entities of `out.sites` sorted by their site descriptors under
// `colour` within their families (`prefix`, by adapter node, tells the
// families apart), and ranked: equal descriptors share a rank. The
// descriptors are compared as plain values (SiteCode) where every
// configuration has a code, else as keys. False on a contradiction.
bool rank_sites(const Molecule& m, const IncidenceGraph& g, std::span<const std::uint32_t> colour,
                std::span<const std::uint64_t> prefix, StartRanks& out) {
  std::vector<std::uint32_t>& sites = out.sites;
  std::vector<std::uint64_t>& site_ranks = out.site_ranks;
  site_ranks.assign(sites.size(), 0);
  if (sites.empty()) return true;
  const std::uint32_t sa = first_stereo_node(g), sb = sa + g.counts[6];
  // Calls f(site colour, view) for the stereo entity of adapter node v.
  const auto with_view = [&](std::uint32_t v, auto&& f) {
    if (v < sb) {
      const auto view = m.stereo_atom(StereoAtomId(v - sa));
      return f(colour[view.site.index()], view);
    }
    const auto view = m.stereo_bond(StereoBondId(v - sb));
    return f(colour[g.counts[0] + view.site.index()], view);
  };
  thread_local std::vector<LigandColour> pool, ligands;
  pool.clear();
  std::vector<SiteCode> codes;
  codes.reserve(sites.size());
  for (const std::uint32_t v : sites) {
    auto code = with_view(v, [&](std::uint32_t site, const auto& view) {
      ligands.clear();
      for (const auto& l : view.ligands) ligands.emplace_back(colour[l.atom_id.index()], l.kind);
      return site_code(site, ligands, view.form->configuration, pool);
    });
    if (!code) break;
    codes.push_back(*code);
  }
  if (codes.size() == sites.size()) {
    const auto run = [&](const SiteCode& c) { return std::span<const LigandColour>(pool.data() + c.first, c.count); };
    const auto compare = [&](std::uint32_t a, std::uint32_t b) {
      if (auto o = prefix[sites[a]] <=> prefix[sites[b]]; o != 0) return o;
      const SiteCode &x = codes[a], &y = codes[b];
      if (auto o = x.site <=> y.site; o != 0) return o;
      const auto rx = run(x), ry = run(y);
      if (auto o = std::lexicographical_compare_three_way(rx.begin(), rx.end(), ry.begin(), ry.end()); o != 0) return o;
      return x.configuration <=> y.configuration;
    };
    std::vector<std::uint32_t> order(sites.size());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
    std::vector<std::uint32_t> sorted(sites.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      sorted[k] = sites[order[k]];
      if (k > 0) site_ranks[k] = site_ranks[k - 1] + (compare(order[k - 1], order[k]) != 0 ? 1 : 0);
    }
    sites = std::move(sorted);
    return true;
  }
  std::vector<std::pair<Key, std::uint32_t>> keyed;
  keyed.reserve(sites.size());
  for (const std::uint32_t v : sites) {
    auto key = with_view(v, [&](std::uint32_t site, const auto& view) { return site_descriptor(view, site, colour); });
    if (!key) return false;
    keyed.emplace_back(std::move(*key), v);
  }
  std::ranges::sort(keyed, [&](const auto& a, const auto& b) {
    if (prefix[a.second] != prefix[b.second]) return prefix[a.second] < prefix[b.second];
    return a.first < b.first;
  });
  // Equal descriptors share a rank: every comparison reads the neighbours as
  // they were sorted, before any rank is written into them.
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    sites[k] = keyed[k].second;
    if (k > 0)
      site_ranks[k] =
          site_ranks[k - 1] +
          (prefix[keyed[k - 1].second] != prefix[keyed[k].second] || !(keyed[k - 1].first == keyed[k].first) ? 1 : 0);
  }
  return true;
}

// The ranks of the stereo entities and edges under `colour`, the cells of the
// stable Constitution-level partition.
Normalized<StartRanks> start_ranks(const Molecule& m, const IncidenceGraph& g, const AutomorphismAdapter& adapter,
                                   const PooledClassKeys& node_keys, std::span<const std::uint32_t> colour) {
  StartRanks out;
  const std::uint32_t sa = first_stereo_node(g);
  // The descriptors as integers ordered as the keys would be: a plain entity
  // by its colour, a stereo entity by (level, family) and the rank of its
  // site descriptor, an edge after every entity by the rank of its key among
  // the edges' keys. `descriptors` holds the entities' (level, family).
  using IK = incidence::Incidence::Kind;
  const auto sources = adapter.node_sources();
  std::vector<std::uint64_t> descriptors(sources.size(), 0);
  std::vector<InitialClassKey> edge_keys;
  const auto role = [](std::uint16_t tag) { return InitialClassKey{InitialClassKey::Incidence{variant(tag)}}; };
  edge_keys.push_back(role(1));
  edge_keys.push_back(role(3));
  edge_keys.push_back(role(4));
  std::array<std::uint32_t, 16> by_kind;
  by_kind.fill(~0u);
  std::vector<std::uint32_t> edge_refs;
  std::vector<std::uint32_t>& edge_nodes = out.edge_nodes;
  const auto entity_prefix = [](const InitialClassKey::Entity& e) {
    return (static_cast<std::uint64_t>(e.level) << 56) | (static_cast<std::uint64_t>(e.family) << 48);
  };
  for (std::uint32_t i = 0; i < sources.size(); ++i) {
    const auto& s = sources[i];
    if (s.kind == SubdivisionNodeSource::Kind::Edge) {
      const auto& label = g.labels[s.index];
      edge_nodes.push_back(i);
      switch (label.kind()) {
        case IK::DativeDonor:
        case IK::DativeAcceptor: edge_refs.push_back(0); continue;
        case IK::AromaticMember: edge_refs.push_back(1); continue;
        case IK::MulticenterMember: edge_refs.push_back(2); continue;
        default: break;
      }
      std::size_t slot = by_kind.size();
      if (label.kind() == IK::Ligand) {
        const auto kind = static_cast<std::size_t>(label.get_if<incidence::Ligand>()->kind);
        if (kind < 6) slot = 10 + kind;
      } else if (label.kind() != IK::AromaticMemberSpan && label.kind() != IK::MulticenterMemberSpan) {
        slot = static_cast<std::size_t>(label.kind());
      }
      if (slot < by_kind.size() && by_kind[slot] != ~0u) {
        edge_refs.push_back(by_kind[slot]);
        continue;
      }
      auto k = incidence_key(label);
      if (!k) return std::unexpected(k.error());
      edge_keys.push_back(InitialClassKey{InitialClassKey::Incidence{std::move(*k)}});
      const auto index = static_cast<std::uint32_t>(edge_keys.size() - 1);
      if (slot < by_kind.size()) by_kind[slot] = index;
      edge_refs.push_back(index);
      continue;
    }
    const auto* e = std::get_if<InitialClassKey::Entity>(&node_keys.node(s.index).value);
    if (!e) stop("internal error: entered unreachable code: entity key corresponds to an entity node");
    descriptors[i] = entity_prefix(*e);
    if (s.index >= sa) out.sites.push_back(i);
  }
  if (!rank_sites(m, g, colour, descriptors, out)) return std::unexpected(Contradiction{});
  {
    std::vector<const InitialClassKey*> pool;
    pool.reserve(edge_keys.size());
    for (const auto& k : edge_keys) pool.push_back(&k);
    out.edge_ranks = rank_references(pool, edge_refs);
  }
  return out;
}

// `p` refined by the para-stereo descriptors until no stereo entity shares
// its cell or they split no cell further: its cells.
Normalized<std::vector<std::uint32_t>> para_stereo_cells(OrderedPartition p, const Molecule& m, const IncidenceGraph& g,
                                                         const AutomorphismAdapter& adapter) {
  while (p.cell_count() > 0 && has_shared_stereo_cell(p, g)) {
    const auto cells = p.cell_indices(adapter.node_count());
    auto pairs = para_stereo_descriptors(adapter, g, m, cells);
    if (!pairs) return std::unexpected(pairs.error());
    std::vector<std::uint32_t> order(adapter.node_count());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) {
      const auto& x = (*pairs)[a];
      const auto& y = (*pairs)[b];
      if (x.first != y.first) return x.first < y.first;
      return x.second < y.second;
    });
    std::vector<std::uint32_t> group(adapter.node_count(), 0);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0 && (*pairs)[order[i]] != (*pairs)[order[i - 1]]) ++next;
      group[order[i]] = next;
    }
    OrderedPartition q =
        OrderedPartition::from_descriptors(std::span<const std::uint32_t>(group)).refine(adapter.graph());
    if (q == p) break;
    p = std::move(q);
  }
  return p.cell_indices(adapter.node_count());
}

}  // namespace

namespace {

// The entity cells of the stable Constitution-level partition of a molecule
// with stereo entities, from its Structure-level graph `g` and adapter. The
// Constitution-level graph numbers its nodes and edges as the Structure-level
// one does up to the stereo entities and their incidences, which come last;
// whether an edge is subdivided depends on its label and the edges beside it
// alone, so the Constitution-level adapter is the Structure-level one without
// the stereo entities, their incidences and the nodes and edges standing for
// those: the same nodes and edges in the same order, read off it here.
std::vector<std::uint32_t> constitution_cells(const IncidenceGraph& g, const AutomorphismAdapter& adapter,
                                              const PooledClassKeys& node_keys) {
  using IK = incidence::Incidence::Kind;
  const auto n = static_cast<std::uint32_t>(adapter.entity_node_count());
  const std::uint32_t sa = first_stereo_node(g), stereo = n - sa;
  // The incidences of the stereo entities follow every other.
  std::size_t incidences = 0;
  while (incidences < g.labels.size() && g.labels[incidences].kind() != IK::StereoSite &&
         g.labels[incidences].kind() != IK::Ligand)
    ++incidences;
  const auto edge_nodes = adapter.edge_nodes();
  std::size_t edges = 0;
  std::uint32_t subdivided = 0;
  for (std::size_t e = 0; e < incidences; ++e) {
    edges += edge_nodes[e] ? 2 : 1;
    subdivided += edge_nodes[e] ? 1 : 0;
  }
  const auto sources = adapter.node_sources();
  std::vector<SubdivisionNodeSource> own(sources.begin(), sources.begin() + sa);
  own.insert(own.end(), sources.begin() + n, sources.begin() + n + subdivided);
  const auto node = [&](NodeId u) {
    return u.index() < n ? u : NodeId(static_cast<std::uint32_t>(u.index() - stereo));
  };
  const std::span<const graph::Endpoints> adapted = adapter.graph().record().edges;
  thread_local std::vector<graph::Endpoints> ends;
  ends.clear();
  ends.reserve(edges);
  for (std::size_t e = 0; e < edges; ++e) ends.emplace_back(node(adapted[e].first), node(adapted[e].second));
  const graph::Graph cg = graph::Graph::new_(own.size(), std::span<const graph::Endpoints>(ends));
  const auto d = constitution_colours(own, node_keys, g);
  std::vector<std::uint32_t> colour =
      OrderedPartition::from_descriptors(std::span<const std::uint32_t>(d)).refine(cg).cell_indices(own.size());
  colour.resize(sa);
  return colour;
}

}  // namespace

// The starting partition of the Structure and Full searches as one colour
// per adapter node: its cells, or colours that refine to the same cells in
// the same order (the search refines its start).
Normalized<std::vector<std::uint32_t>> structure_cells(const Molecule& m, const IncidenceGraph& g,
                                                       const AutomorphismAdapter& adapter,
                                                       const PooledClassKeys& node_keys, bool para_stereo) {
  std::vector<std::uint32_t> colour;
  if (g.counts[6] == 0 && g.counts[7] == 0) {
    // Without stereo entities the Structure-level graph is the
    // Constitution-level one, and so is its adapter's graph.
    auto d = constitution_colours(adapter.node_sources(), node_keys, g);
    // Where no edge stands for a reaction span's member, every edge's
    // descriptor here is its Constitution-level one, and the starting
    // partition refines to the stable Constitution-level partition: its
    // entity cells are the colours' refined cells, in their order, and each
    // edge class splits by the cells of its ends alone (see `edge_cells`),
    // as it does refining the colours themselves. The search refines its
    // start, so the colours serve as they stand.
    using IK = incidence::Incidence::Kind;
    const auto sources = adapter.node_sources();
    if (std::ranges::none_of(sources, [&](const SubdivisionNodeSource& s) {
          if (s.kind != SubdivisionNodeSource::Kind::Edge) return false;
          const auto k = g.labels[s.index].kind();
          return k == IK::AromaticMemberSpan || k == IK::MulticenterMemberSpan;
        }))
      return d;
    colour = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(d))
                 .refine(adapter.graph())
                 .cell_indices(adapter.node_count());
    colour.resize(adapter.entity_node_count());
  } else {
    colour = constitution_cells(g, adapter, node_keys);
  }
  auto ranks = start_ranks(m, g, adapter, node_keys, colour);
  if (!ranks) return std::unexpected(ranks.error());
  const std::uint32_t sa = first_stereo_node(g);
  const auto sources = adapter.node_sources();
  const auto& [sites, site_ranks, edge_nodes, edge_ranks] = *ranks;
  if (g.counts[6] == 0 && g.counts[7] == 0) {
    std::vector<std::uint32_t> rank_of(sources.size(), 0);
    for (std::size_t k = 0; k < edge_nodes.size(); ++k) rank_of[edge_nodes[k]] = edge_ranks[k];
    return edge_cells(adapter, colour, [&](std::uint32_t v) { return rank_of[v]; });
  }
  // Dense ranks of the descriptors give the same cells in the same order.
  // They are known without sorting: the colours are the cells of the
  // Constitution-level partition, whose entity cells come first and follow
  // the keys' (level, family) order; every stereo entity orders after them
  // (level 2), ranked among the stereo entities as above, and every edge
  // after every entity, by its rank among the edges.
  std::uint32_t entity_cells = 0;
  for (const std::uint32_t c : colour) entity_cells = std::max(entity_cells, c + 1);
  const auto stereo_cells = static_cast<std::uint32_t>(sites.empty() ? 0 : site_ranks.back() + 1);
  std::vector<std::uint32_t> dense(sources.size(), 0);
  for (std::uint32_t i = 0; i < sources.size(); ++i)
    if (sources[i].kind == SubdivisionNodeSource::Kind::Node && sources[i].index < sa)
      dense[i] = colour[sources[i].index];
  for (std::size_t k = 0; k < sites.size(); ++k)
    dense[sites[k]] = entity_cells + static_cast<std::uint32_t>(site_ranks[k]);
  for (std::size_t k = 0; k < edge_nodes.size(); ++k)
    dense[edge_nodes[k]] = entity_cells + stereo_cells + edge_ranks[k];
  OrderedPartition p =
      OrderedPartition::from_descriptors(std::span<const std::uint32_t>(dense)).refine(adapter.graph());
  if (!para_stereo) return p.cell_indices(adapter.node_count());
  return para_stereo_cells(std::move(p), m, g, adapter);
}

}  // namespace vesk::ir::detail
