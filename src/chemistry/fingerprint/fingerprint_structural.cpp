#include "vesk/chemistry/fingerprint/fingerprint_structural.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/algorithms/subgraphs.hpp"
#include "vesk/graph/automorphism.hpp"

namespace vesk::chemistry {

namespace {

using Label = std::array<std::uint8_t, 4>;

// The labels of the molecule's atoms and bonds, without the tag byte the key
// puts in front (00 atom, 01 bond).
struct Labels {
  std::vector<Label> atoms;
  std::vector<std::array<std::uint8_t, 2>> bonds;
};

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

// The fragments of a molecule with their keys. A fragment is cut out as a
// graph of its own (its atoms numbered in order of first appearance along its
// bonds, the smaller end of a bond first) and described by its labels and
// bonds in that numbering; fragments with the same description (most
// fragments of a long chain or a polymer) have the same key, which is
// computed once.
class Fragments {
 public:
  Fragments(const ir::Molecule& m, const Labels& labels)
      : c_(m.graph().record()), labels_(labels), local_(c_.node_count, 0), stamp_(c_.node_count, 0) {}

  // The number of atoms of the fragment of `bonds`.
  std::size_t atom_count(std::span<const EdgeId> bonds) {
    next_stamp();
    std::size_t n = 0;
    for (const EdgeId e : bonds) {
      const auto [a, b] = c_.edges[e.index()];
      for (const NodeId x : {a, b})
        if (stamp_[x.index()] != mark_) stamp_[x.index()] = mark_, ++n;
    }
    return n;
  }

  // Adds the key of the single atom `atom` unless an alike fragment had it.
  void add_atom(NodeId atom) {
    nodes_.assign(1, atom);
    bonds_.clear();
    ends_.clear();
    add();
  }

  // Adds the key of the fragment of `bonds` unless an alike fragment had it.
  void add_bonds(std::span<const EdgeId> bonds) {
    next_stamp();
    nodes_.clear();
    ends_.clear();
    bonds_.assign(bonds.begin(), bonds.end());
    for (const EdgeId e : bonds) {
      auto [a, b] = c_.edges[e.index()];
      if (b < a) std::swap(a, b);
      const NodeId first = local(a);
      ends_.emplace_back(first, local(b));
    }
    add();
  }

  std::vector<StructuralKey> take() && { return std::move(keys_); }

 private:
  void next_stamp() {
    if (++mark_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      mark_ = 1;
    }
  }

  NodeId local(NodeId x) {
    if (stamp_[x.index()] != mark_) {
      stamp_[x.index()] = mark_;
      local_[x.index()] = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back(x);
    }
    return NodeId::from_index(local_[x.index()]);
  }

  // The description of the fragment in `nodes_`, `bonds_` and `ends_`: the
  // counts, the atom labels in order, then per bond its two ends and label.
  void add() {
    description_.clear();
    const auto put = [&](const auto& bytes) {
      description_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    const auto put32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) description_.push_back(static_cast<char>(v >> (8 * i)));
    };
    put32(static_cast<std::uint32_t>(nodes_.size()));
    put32(static_cast<std::uint32_t>(bonds_.size()));
    for (const NodeId x : nodes_) put(labels_.atoms[x.index()]);
    for (std::size_t i = 0; i < bonds_.size(); ++i) {
      put32(ends_[i].first.value);
      put32(ends_[i].second.value);
      put(labels_.bonds[bonds_[i].index()]);
    }
    if (!seen_.insert(description_).second) return;
    const graph::Graph fragment = graph::Graph::new_(nodes_.size(), ends_);
    keys_.push_back(graph::canonical_key(
        fragment, [&](NodeId u) -> const Label& { return labels_.atoms[nodes_[u.index()].index()]; },
        [&](EdgeId e) -> const std::array<std::uint8_t, 2>& { return labels_.bonds[bonds_[e.index()].index()]; }));
  }

  const graph::Csr& c_;
  const Labels& labels_;
  std::vector<std::uint32_t> local_, stamp_;
  std::uint32_t mark_ = 0;
  std::vector<NodeId> nodes_;
  std::vector<EdgeId> bonds_;
  std::vector<graph::Endpoints> ends_;
  std::string description_;
  std::unordered_set<std::string> seen_;
  std::vector<StructuralKey> keys_;
};

}  // namespace

std::expected<KeyFeatureSet, FingerprintError> SubstructureFeaturizer::featurize(const ir::Molecule& m,
                                                                                 std::uint64_t budget) const {
  if (!m.is_concrete()) return std::unexpected(FingerprintError{FingerprintError::NotDetermined{}});
  const FingerprintError over_budget{FingerprintError::FragmentBudgetExceeded{max_bonds, budget}};
  const Labels labels = labels_of(m);
  const graph::Graph& g = m.graph();
  Fragments fragments(m, labels);
  // The fragments are counted before any key is computed: each costs its
  // atoms and bonds, and the enumeration is given up as soon as they pass the
  // budget.
  std::uint64_t cost = m.atom_count();
  if (cost > budget) return std::unexpected(over_budget);
  const auto counted = graph::visit_connected_subgraphs(g, max_bonds, [&](std::span<const EdgeId> bonds) {
    cost += bonds.size() + fragments.atom_count(bonds);
    return cost > budget ? ControlFlow<Unit>::stop(Unit{}) : ControlFlow<Unit>::continue_();
  });
  if (counted.is_stop()) return std::unexpected(over_budget);
  for (std::size_t a = 0; a < m.atom_count(); ++a) fragments.add_atom(NodeId::from_index(a));
  (void)graph::visit_connected_subgraphs(g, max_bonds, [&](std::span<const EdgeId> bonds) {
    fragments.add_bonds(bonds);
    return ControlFlow<Unit>::continue_();
  });
  return KeyFeatureSet::from_features(std::move(fragments).take());
}

}  // namespace vesk::chemistry
