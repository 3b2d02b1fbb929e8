#include "vesk/ir/molecule/ring_set.hpp"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "vesk/graph/cycles/relevant.hpp"
#include "vesk/graph/cycles/simple.hpp"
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

RingGraph RingGraph::new_(std::span<const Ring> rings) {
  RingGraph g;
  if (rings.empty()) return g;
  // Only rings sharing an atom can be related: the pairs come from the rings
  // of each atom, so the work follows the pairs that touch, not all pairs.
  std::size_t atom_bound = 0;
  for (const Ring& ring : rings)
    for (AtomId a : ring.atoms) atom_bound = std::max(atom_bound, a.index() + 1);
  // The rings of each atom in one array: atom a's are
  // ring_of[first[a], first[a + 1]), ascending.
  Scratch first(atom_bound + 1, 0);
  for (const Ring& ring : rings)
    for (AtomId a : ring.atoms) ++first[a.index() + 1];
  for (std::size_t a = 0; a < atom_bound; ++a) first[a + 1] += first[a];
  Scratch ring_of(first[atom_bound]);
  for (std::size_t i = 0; i < rings.size(); ++i)
    for (AtomId a : rings[i].atoms) ring_of[first[a.index()]++] = static_cast<std::uint32_t>(i);
  for (std::size_t a = atom_bound; a > 0; --a) first[a] = first[a - 1];
  first[0] = 0;
  Scratch touching;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    touching.clear();
    for (AtomId a : rings[i].atoms)
      for (std::uint32_t k = first[a.index()]; k < first[a.index() + 1]; ++k)
        if (ring_of[k] > i) touching.push_back(ring_of[k]);
    std::ranges::sort(touching);
    touching.erase(std::unique(touching.begin(), touching.end()), touching.end());
    for (const std::size_t j : touching)
      if (const auto r = ring_relation(rings[i], rings[j]))
        g.connections.push_back({RingId::from_index(i), RingId::from_index(j), *r});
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

RingSet RingSet::enumerate(const graph::Graph& graph, std::size_t max_size, bool relevant) {
  const std::vector<graph::Cycle> cycles =
      relevant ? graph::enumerate_relevant_cycles(graph, max_size) : graph::enumerate_simple_cycles(graph, max_size);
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
  s.graph_ = RingGraph::new_(s.rings_);
  return s;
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

std::int64_t RingSet::atom_ring_membership(AtomId a, RingScope scope) const {
  const auto size = scope.size_value();
  std::int64_t n = 0;
  for (RingId r : atom_rings(a)) n += (!size || rings_[r.index()].atoms.size() == *size) ? 1 : 0;
  return n;
}

std::int64_t RingSet::bond_ring_membership(BondId b, RingScope scope) const {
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
