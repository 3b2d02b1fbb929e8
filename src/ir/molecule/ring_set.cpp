#include "vesk/ir/molecule/ring_set.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include <boost/container/small_vector.hpp>

#include "vesk/base/arith.hpp"
#include "vesk/graph/cycles/relevant.hpp"
#include "vesk/graph/cycles/simple.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {
namespace {

// Small working tables, on the stack for the common molecule.
using Scratch = boost::container::small_vector<std::uint32_t, 64>;

// The items of the shorter list (the first on a tie) that occur in the other.
template <class T>
boost::container::small_vector<T, 16> shared_items(std::span<const T> a, std::span<const T> b) {
  const bool walk_a = a.size() <= b.size();
  const auto walked = walk_a ? a : b;
  const auto other = walk_a ? b : a;
  boost::container::small_vector<T, 16> out;
  for (const T& x : walked)
    if (std::find(other.begin(), other.end(), x) != other.end()) out.push_back(x);
  return out;
}

}  // namespace

std::optional<RingRelation> ring_relation(const Ring& first, const Ring& second) {
  const auto shared_bonds = shared_items<BondId>(first.bonds, second.bonds);
  if (shared_bonds.size() == 1) return RingRelation::Fused;
  if (shared_bonds.size() >= 2) {
    const auto is_shared = [&](BondId b) {
      return std::find(shared_bonds.begin(), shared_bonds.end(), b) != shared_bonds.end();
    };
    const std::size_t n = first.bonds.size();
    std::size_t runs = 0;
    for (std::size_t k = 0; k < n; ++k)
      if (is_shared(first.bonds[k]) && !is_shared(first.bonds[k == 0 ? n - 1 : k - 1])) ++runs;
    return runs < 2 ? RingRelation::Bridged : RingRelation::MultiFused;
  }
  const auto shared_atoms = shared_items<AtomId>(first.atoms, second.atoms);
  if (shared_atoms.empty()) return std::nullopt;
  return shared_atoms.size() == 1 ? RingRelation::Spiro : RingRelation::MultiSpiro;
}

namespace {

// Spends `n` of `units`; false, leaving them as they were, when there are
// not that many.
bool spend(std::uint64_t& units, std::uint64_t n) {
  if (units < n) return false;
  units -= n;
  return true;
}

// The rings of each item (atom or bond) in one array: item x's are
// ring_of[first[x], first[x + 1]), ascending.
template <class Items>
void rings_by_item(std::span<const Ring> rings, Items items_of, Scratch& first, Scratch& ring_of) {
  std::size_t bound = 0;
  for (const Ring& ring : rings)
    for (const auto x : items_of(ring)) bound = std::max(bound, x.index() + 1);
  first.assign(bound + 1, 0);
  for (const Ring& ring : rings)
    for (const auto x : items_of(ring)) ++first[x.index() + 1];
  for (std::size_t x = 0; x < bound; ++x) first[x + 1] += first[x];
  ring_of.resize(first[bound]);
  for (std::size_t i = 0; i < rings.size(); ++i)
    for (const auto x : items_of(rings[i])) ring_of[first[x.index()]++] = static_cast<std::uint32_t>(i);
  for (std::size_t x = bound; x > 0; --x) first[x] = first[x - 1];
  first[0] = 0;
}

// What one ring shares with a later one, gathered along the first ring.
struct Shared {
  std::uint32_t stamp = UINT32_MAX;  // the first ring these are for
  std::uint32_t atoms = 0;
  std::uint32_t bonds = 0;
  std::uint32_t runs = 0;  // runs of shared bonds along the first ring, before joining its ends
  std::uint32_t first_position = 0;
  std::uint32_t last_position = 0;
};

// A connection takes a few words: it costs this many units.
constexpr std::uint64_t kConnectionUnits = 8;

// The ring graph within the units of each ring's system (`units[system[i]]`
// for ring i, decreased by what it costs): each later ring met at an atom or
// a bond of a ring costs one unit, each connection found kConnectionUnits.
// None past them. Only rings sharing an atom can be
// related, so the work follows the pairs that touch, not all pairs; the
// relations come from counts of shared atoms and bonds and from the runs of
// shared bonds along the first ring, as `ring_relation` decides them.
std::optional<RingGraph> ring_graph_within(std::span<const Ring> rings, std::span<const std::uint32_t> system,
                                           std::span<std::uint64_t> units) {
  RingGraph g;
  if (rings.empty()) return g;
  Scratch atom_first, atom_ring_of, bond_first, bond_ring_of;
  rings_by_item(
      rings, [](const Ring& r) -> const auto& { return r.atoms; }, atom_first, atom_ring_of);
  rings_by_item(
      rings, [](const Ring& r) -> const auto& { return r.bonds; }, bond_first, bond_ring_of);
  std::vector<Shared> shared(rings.size());
  Scratch touching;
  // The rings after ring i in an item's ascending row, which holds i.
  const auto later = [](const Scratch& first, const Scratch& ring_of, std::size_t x, std::uint32_t i) {
    const std::span<const std::uint32_t> row(ring_of.data() + first[x], first[x + 1] - first[x]);
    return row.subspan(static_cast<std::size_t>(std::ranges::upper_bound(row, i) - row.begin()));
  };
  for (std::uint32_t i = 0; i < rings.size(); ++i) {
    std::uint64_t& left = units[system[i]];
    touching.clear();
    for (const AtomId a : rings[i].atoms) {
      const auto row = later(atom_first, atom_ring_of, a.index(), i);
      if (!spend(left, row.size())) return std::nullopt;
      for (const std::uint32_t j : row) {
        if (shared[j].stamp != i) {
          shared[j] = Shared{i, 0, 0, 0, 0, 0};
          touching.push_back(j);
        }
        ++shared[j].atoms;
      }
    }
    const auto& bonds = rings[i].bonds;
    for (std::uint32_t k = 0; k < bonds.size(); ++k) {
      const auto row = later(bond_first, bond_ring_of, bonds[k].index(), i);
      if (!spend(left, row.size())) return std::nullopt;
      for (const std::uint32_t j : row) {
        Shared& s = shared[j];  // met at the bond's atoms already
        if (s.bonds == 0) {
          s.first_position = k;
          s.runs = 1;
        } else if (k != s.last_position + 1) {
          ++s.runs;
        }
        s.last_position = k;
        ++s.bonds;
      }
    }
    std::ranges::sort(touching);
    for (const std::uint32_t j : touching) {
      const Shared& s = shared[j];
      RingRelation r{};
      if (s.bonds == 1) {
        r = RingRelation::Fused;
      } else if (s.bonds >= 2) {
        // A run through the end of the list joins the one at its start.
        const bool wraps = s.first_position == 0 && s.last_position + 1 == bonds.size() && s.runs > 1;
        r = s.runs - (wraps ? 1 : 0) < 2 ? RingRelation::Bridged : RingRelation::MultiFused;
      } else {
        r = s.atoms == 1 ? RingRelation::Spiro : RingRelation::MultiSpiro;
      }
      if (!spend(left, kConnectionUnits)) return std::nullopt;
      g.connections.push_back({RingId(i), RingId(j), r});
    }
  }
  // Found by first ring, then second: already in (first, second) order, and
  // one relation per pair.
  // Each ring's list: the connections naming it, in both directions.
  g.adjacency_offsets.assign(rings.size() + 1, 0);
  for (const RingConnection& c : g.connections) {
    ++g.adjacency_offsets[c.first.index() + 1];
    ++g.adjacency_offsets[c.second.index() + 1];
  }
  for (std::size_t r = 0; r < rings.size(); ++r) g.adjacency_offsets[r + 1] += g.adjacency_offsets[r];
  g.adjacency.resize(g.adjacency_offsets.back());
  Scratch fill(g.adjacency_offsets.begin(), g.adjacency_offsets.end() - 1);
  for (const RingConnection& c : g.connections) {
    g.adjacency[fill[c.first.index()]++] = {c.second, c.relation};
    g.adjacency[fill[c.second.index()]++] = {c.first, c.relation};
  }
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const auto list =
        std::span(g.adjacency).subspan(g.adjacency_offsets[r], g.adjacency_offsets[r + 1] - g.adjacency_offsets[r]);
    if (!std::ranges::is_sorted(list)) std::ranges::sort(list);
  }
  return g;
}

}  // namespace

RingGraph RingGraph::new_(std::span<const Ring> rings) {
  std::uint64_t units = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::uint32_t> system(rings.size(), 0);
  return *ring_graph_within(rings, system, std::span(&units, 1));
}

RingSet RingSet::enumerate(const graph::Graph& graph, std::size_t max_size, bool relevant) {
  return *enumerate_within(graph, max_size, relevant, std::numeric_limits<std::uint64_t>::max());
}

RingSet RingSet::count_relevant(const graph::Graph& graph, std::size_t max_size) {
  return *count_relevant_within(graph, max_size, std::numeric_limits<std::uint64_t>::max());
}

std::optional<RingSet> RingSet::count_relevant_within(const graph::Graph& graph, std::size_t max_size,
                                                      std::uint64_t budget) {
  graph::CycleWork work(budget);
  auto counts = graph::count_relevant_cycles_within(graph, max_size, work);
  if (!counts) return std::nullopt;
  RingSet s;
  s.max_size_ = max_size;
  s.relevant_ = true;
  s.counted_ = true;
  s.counts_ = std::move(*counts);
  return s;
}

namespace {

// What the rings through one atom or bond cost at least: each ring lists it
// once, and each ring meets each later one there once.
std::uint64_t least_cost_of(std::span<const graph::RelevantCycleCounts::Entry> entries) {
  std::uint64_t k = 0;
  for (const auto& e : entries) k = saturating_add(k, e.count);
  return saturating_add(k, saturating_mul(k, k - (k > 0)) / 2);
}

// Whether every ring system may fit `budget`: the listing and the ring
// graph cost a system at least, from the counts alone, its atoms' and
// bonds' least costs (the connections come on top). A system past that
// bound is past its budget however the rings turn out.
bool systems_may_fit(const graph::Graph& graph, const graph::RelevantCycleCounts& counts, std::uint64_t budget) {
  graph::UnionFind joined = graph::UnionFind::new_(graph.node_count());
  for (std::size_t e = 0; e < graph.edge_count(); ++e)
    if (!counts.edge(graph::EdgeId::from_index(e)).empty()) {
      const auto [a, b] = graph.edge_endpoints(graph::EdgeId::from_index(e));
      joined.union_(a.index(), b.index());
    }
  std::vector<std::uint64_t> cost(graph.node_count(), 0);
  const auto charge = [&](std::uint32_t node, std::uint64_t units) {
    std::uint64_t& c = cost[joined.find(node)];
    c = saturating_add(c, units);
    return c <= budget;
  };
  for (std::size_t v = 0; v < graph.node_count(); ++v) {
    const auto entries = counts.node(graph::NodeId::from_index(v));
    if (!entries.empty() && !charge(static_cast<std::uint32_t>(v), least_cost_of(entries))) return false;
  }
  for (std::size_t e = 0; e < graph.edge_count(); ++e) {
    const auto entries = counts.edge(graph::EdgeId::from_index(e));
    if (entries.empty()) continue;
    if (!charge(graph.edge_endpoints(graph::EdgeId::from_index(e)).first.index(), least_cost_of(entries))) return false;
  }
  return true;
}

}  // namespace

namespace {

// The last rings perceived on this thread and what they were perceived from.
// A reading resolves one graph several times (the resolver's charge choices,
// the Kekulé probes, copies of the molecule), each asking for the same rings:
// a set perceived on an equal record (the only input the perception reads)
// under the same size, kind and budget is the same set. Kept for graphs of at
// most kLastRingsKeep nodes, so that a thread holds little.
struct LastRings {
  std::shared_ptr<const graph::Csr> record;
  std::size_t max_size = 0;
  bool relevant = false;
  std::uint64_t budget = 0;
  std::optional<RingSet> rings;
};

constexpr std::size_t kLastRingsKeep = 4096;

// Not inlined: in a shared object each use of a thread_local the compiler can
// see is a call into the dynamic linker; through a call the caller holds the
// address.
[[gnu::noinline]] LastRings& last_rings() {
  thread_local LastRings last;
  return last;
}

}  // namespace

std::optional<RingSet> RingSet::enumerate_within(const graph::Graph& graph, std::size_t max_size, bool relevant,
                                                 std::uint64_t budget) {
  // The perception itself (members of RingSet are written here).
  const auto perceive = [&]() -> std::optional<RingSet> {
    std::vector<graph::Cycle> cycles;
    if (relevant) {
      // A ring's atoms and bonds: twice the nodes listed. The listing keeps a
      // budget per block, finer than the ring systems charged below; before
      // any family is listed, the counts refuse the systems that could not
      // fit.
      auto listed = graph::enumerate_relevant_cycles_within(
          graph, max_size, budget / 2,
          [&](const graph::RelevantCycleCounts& counts) { return systems_may_fit(graph, counts, budget); });
      if (!listed) return std::nullopt;
      cycles = std::move(*listed);
    } else {
      cycles = graph::enumerate_simple_cycles(graph, max_size);
    }
    // Each ring system (rings joined through shared atoms) spends a budget of
    // its own, so copies of a molecule fit wherever one copy does.
    std::vector<std::uint32_t> system;
    std::vector<std::uint64_t> units;
    system.reserve(cycles.size());
    units.reserve(cycles.size());
    graph::UnionFind joined = cycles.empty() ? graph::UnionFind() : graph::UnionFind::new_(graph.node_count());
    for (const graph::Cycle& c : cycles)
      for (const graph::NodeId n : c.nodes) joined.union_(c.nodes.front().index(), n.index());
    std::vector<std::uint32_t> system_of_root(cycles.empty() ? 0 : graph.node_count(), UINT32_MAX);
    for (const graph::Cycle& c : cycles) {
      std::uint32_t& id = system_of_root[joined.find(c.nodes.front().index())];
      if (id == UINT32_MAX) {
        id = static_cast<std::uint32_t>(units.size());
        units.push_back(budget);
      }
      if (!spend(units[id], 2 * static_cast<std::uint64_t>(c.length()))) return std::nullopt;
      system.push_back(id);
    }
    RingSet s;
    s.max_size_ = max_size;
    s.relevant_ = relevant;
    const auto is_ring = [](const graph::Cycle& c) { return c.nodes.size() > 2 && c.edges.size() == c.nodes.size(); };
    s.rings_.reserve(static_cast<std::size_t>(std::ranges::count_if(cycles, is_ring)));
    for (const graph::Cycle& c : cycles) {
      if (!is_ring(c)) continue;
      Ring ring;
      ring.atoms.reserve(c.nodes.size());
      ring.bonds.reserve(c.edges.size());
      for (NodeId n : c.nodes) ring.atoms.push_back(AtomId(n.value));
      for (EdgeId e : c.edges) ring.bonds.push_back(BondId(e.value));
      s.rings_.push_back(std::move(ring));
    }
    if (s.rings_.empty()) return s;
    // The rows of ring ids per atom and per bond: counted, placed in ring
    // order (each list ascending), then the offsets moved back to the starts.
    const auto rows = [&](std::size_t count, std::vector<RingId>& list, std::vector<std::uint32_t>& offsets,
                          auto ids_of) {
      offsets.assign(count + 1, 0);
      std::size_t total = 0;
      for (const Ring& ring : s.rings_)
        for (const auto x : ids_of(ring)) ++offsets[x.index() + 1], ++total;
      for (std::size_t k = 0; k < count; ++k) offsets[k + 1] += offsets[k];
      list.resize(total);
      for (std::size_t r = 0; r < s.rings_.size(); ++r)
        for (const auto x : ids_of(s.rings_[r])) list[offsets[x.index()]++] = RingId::from_index(r);
      for (std::size_t k = count; k > 0; --k) offsets[k] = offsets[k - 1];
      offsets[0] = 0;
    };
    rows(graph.node_count(), s.atom_rings_, s.atom_ring_offsets_, [](const Ring& r) -> const auto& { return r.atoms; });
    rows(graph.edge_count(), s.bond_rings_, s.bond_ring_offsets_, [](const Ring& r) -> const auto& { return r.bonds; });
    // The systems of the rings kept, in ring order.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < cycles.size(); ++k)
      if (is_ring(cycles[k])) system[kept++] = system[k];
    system.resize(kept);
    auto ring_graph = ring_graph_within(s.rings_, system, units);
    if (!ring_graph) return std::nullopt;
    s.graph_ = std::move(*ring_graph);
    return s;
  };
  LastRings& last = last_rings();
  const graph::Csr& record = graph.record();
  if (last.record && last.max_size == max_size && last.relevant == relevant && last.budget == budget &&
      (last.record.get() == &record || *last.record == record))
    return last.rings;
  auto found = perceive();
  if (record.node_count <= kLastRingsKeep) {
    last.record = graph.share();
    last.max_size = max_size;
    last.relevant = relevant;
    last.budget = budget;
    last.rings = found;  // assigned into the kept set's buffers
  } else {
    last = LastRings{};
  }
  return found;
}

std::vector<RingId> RingSet::ids() const {
  std::vector<RingId> out;
  out.reserve(rings_.size());
  for (std::size_t i = 0; i < rings_.size(); ++i) out.push_back(RingId::from_index(i));
  return out;
}

std::vector<std::pair<RingId, const Ring*>> RingSet::iter() const {
  std::vector<std::pair<RingId, const Ring*>> out;
  out.reserve(rings_.size());
  for (std::size_t i = 0; i < rings_.size(); ++i) out.emplace_back(RingId::from_index(i), &rings_[i]);
  return out;
}

std::span<const RingId> RingSet::atom_rings(AtomId a) const {
  if (a.index() + 1 >= atom_ring_offsets_.size()) return {};
  return std::span(atom_rings_)
      .subspan(atom_ring_offsets_[a.index()], atom_ring_offsets_[a.index() + 1] - atom_ring_offsets_[a.index()]);
}

std::span<const RingId> RingSet::bond_rings(BondId b) const {
  if (b.index() + 1 >= bond_ring_offsets_.size()) return {};
  return std::span(bond_rings_)
      .subspan(bond_ring_offsets_[b.index()], bond_ring_offsets_[b.index() + 1] - bond_ring_offsets_[b.index()]);
}

std::vector<RingId> RingSet::neighbors_by(RingId ring, RingRelation relation) const {
  std::vector<RingId> out;
  for (const auto& [other, r] : graph_.neighbors(ring))
    if (r == relation) out.push_back(other);
  return out;
}

namespace {

// The counted rings of a count row, of one size or of every size.
std::int64_t counted_membership(std::span<const graph::RelevantCycleCounts::Entry> row, RingScope scope) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto size = scope.size_value();
  std::uint64_t n = 0;
  for (const auto& e : row)
    if (!size || e.length == *size) n = e.count > most - n ? most : n + e.count;
  return static_cast<std::int64_t>(n);
}

}  // namespace

std::int64_t RingSet::atom_ring_membership(AtomId a, RingScope scope) const {
  if (counted_) return counted_membership(counts_.node(graph::NodeId(a.value)), scope);
  const auto size = scope.size_value();
  std::int64_t n = 0;
  for (RingId r : atom_rings(a)) n += (!size || rings_[r.index()].atoms.size() == *size) ? 1 : 0;
  return n;
}

std::int64_t RingSet::bond_ring_membership(BondId b, RingScope scope) const {
  if (counted_) return counted_membership(counts_.edge(graph::EdgeId(b.value)), scope);
  const auto size = scope.size_value();
  std::int64_t n = 0;
  for (RingId r : bond_rings(b)) n += (!size || rings_[r.index()].atoms.size() == *size) ? 1 : 0;
  return n;
}

NumForm ring_degree(const Molecule& m, const RingSet& rings, AtomId a) {
  std::int64_t n = 0;
  for (const NeighborView nb : m.neighbors(a)) n += rings.contains_bond(nb.bond) ? 1 : 0;
  return NumForm::lit(n);
}

NumForm ring_valence(const Molecule& m, const RingSet& rings, AtomId a) {
  NumForm sum = NumForm::lit(0);
  for (const NeighborView nb : m.neighbors(a))
    if (rings.contains_bond(nb.bond)) sum = std::move(sum) + m.bond_forms()[nb.bond.index()].order;
  return sum;
}

}  // namespace vesk::ir
