/*
 * Lists the small connected fragments of a molecule and gives each a canonical key built from its
 * atom and bond labels. The labels are computed once for the whole molecule; each fragment is then
 * cut out as a graph of its own, and its ids are mapped back to find its labels. Single atoms come
 * first, then the connected bond sets, and both count towards one budget. Going over it returns an
 * error and discards the keys gathered so far.
 */
#include "vesk/chemistry/fingerprint_structural.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/algorithms/subgraphs.hpp"
#include "vesk/graph/automorphism.hpp"
#include "vesk/graph/derive.hpp"

namespace vesk::chemistry {

namespace {

using Label = std::array<std::uint8_t, 4>;

// The labels of the molecule's atoms and bonds, without the tag byte the key
// puts in front (00 atom, 01 bond).
struct Labels {
  std::vector<Label> atoms;
  std::vector<std::array<std::uint8_t, 2>> bonds;
};

// Writes each value as two bytes, low byte first. Oxygen with charge -1 gives 08 00 FF FF, as the
// negative charge wraps to 0xFFFF, and a bond of order 2 gives 02 00. Entries stand in molecule id
// order, which fragment_key relies on.
Labels labels_of(const ir::Molecule& m) {
  Labels out;
  out.atoms.reserve(m.atom_count());
  for (const ir::AtomForm& a : m.atom_forms()) {
    const auto* e = a.element.get_if<ir::ElementForm::Lit>();
    const auto charge = a.charge.as_lit();
    check(e != nullptr && charge.has_value(), "ground atom");
    const std::uint16_t z = e->element.atomic_number();
    const auto q = static_cast<std::uint16_t>(static_cast<std::uint64_t>(*charge));
    out.atoms.push_back(Label{static_cast<std::uint8_t>(z), static_cast<std::uint8_t>(z >> 8),
                              static_cast<std::uint8_t>(q), static_cast<std::uint8_t>(q >> 8)});
  }
  out.bonds.reserve(m.bond_count());
  for (const ir::BondForm& b : m.bond_forms()) {
    const auto order = b.order.as_lit();
    check(order.has_value(), "ground bond");
    const auto o = static_cast<std::uint16_t>(static_cast<std::uint64_t>(*order));
    out.bonds.push_back({static_cast<std::uint8_t>(o), static_cast<std::uint8_t>(o >> 8)});
  }
  return out;
}

// The key of the fragment `sub` describes (fragment ids to molecule ids).
StructuralKey fragment_key(const graph::Graph& g, const graph::GraphCorrespondence& sub, const Labels& labels) {
  // The extracted graph numbers its nodes and edges from 0, so a fragment id serves as the
  // position in the matched pairs, whose second half is the molecule id.
  const graph::Graph fragment = graph::extract(g, sub);
  const auto& nodes = sub.nodes.matched_pairs();
  const auto& edges = sub.edges.matched_pairs();
  return graph::canonical_key(
      fragment, [&](NodeId u) -> const Label& { return labels.atoms[nodes[u.index()].second.index()]; },
      [&](EdgeId e) -> const std::array<std::uint8_t, 2>& { return labels.bonds[edges[e.index()].second.index()]; });
}

}  // namespace

std::expected<KeyFeatureSet, FingerprintError> SubstructureFeaturizer::featurize(const ir::Molecule& m,
                                                                                 std::uint64_t budget) const {
  if (!m.is_concrete()) return std::unexpected(FingerprintError{FingerprintError::NotDetermined{}});
  const FingerprintError over_budget{FingerprintError::FragmentBudgetExceeded{max_bonds, budget}};
  if (m.atom_count() > budget) return std::unexpected(over_budget);
  const Labels labels = labels_of(m);
  const graph::Graph& g = m.graph();
  std::vector<StructuralKey> keys;
  // Most fragments repeat a key: the list is cut back to its distinct keys
  // whenever it has doubled since the last cut.
  std::size_t distinct = 0;
  const auto add = [&](StructuralKey key) {
    keys.push_back(std::move(key));
    // The first cut comes at 4096 keys; if 1000 distinct ones remain, the next comes at 6096. The
    // growing gap keeps the repeated sorting cheap relative to the keys added.
    if (keys.size() < 2 * distinct + 4096) return;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    distinct = keys.size();
  };
  // Atoms need their own pass: a bond set holds only atoms at the ends of its bonds, so an
  // unbonded atom would otherwise leave no key.
  for (std::size_t a = 0; a < m.atom_count(); ++a) {
    const NodeId node = NodeId::from_index(a);
    add(fragment_key(g, graph::induced_subgraph(g, std::span<const NodeId>(&node, 1)), labels));
  }
  std::uint64_t fragments = m.atom_count();
  const auto flow = graph::visit_connected_subgraphs(g, max_bonds, [&](std::span<const EdgeId> edges) {
    // Counted before the key is computed, so the set that passes the budget costs no labelling.
    // Reaching the budget exactly is still allowed.
    if (++fragments > budget) return ControlFlow<Unit>::stop(Unit{});
    // Only the chosen bonds enter the fragment: two bonds of a three-ring stay an open path,
    // although the third bond joins their ends.
    add(fragment_key(g, graph::edge_induced_subgraph(g, edges), labels));
    return ControlFlow<Unit>::continue_();
  });
  if (flow.is_stop()) return std::unexpected(over_budget);
  return KeyFeatureSet::from_features(std::move(keys));
}

}  // namespace vesk::chemistry
