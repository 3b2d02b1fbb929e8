#pragma once
// The parts built from entry records, shared by molecule entries
// (Molecule::try_from_entries) and reaction span entries
// (ReactionSpan::try_from_entries): the graph with the bond values in edge
// order, and the entries of each relation set. An entry's value (a form, or
// a span of forms) and its ligand frame are moved out of the record; the
// records' references have passed the reference check (entry_check.hpp).

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::ir {

namespace detail {

inline std::vector<NodeId> node_list(const std::vector<AtomId>& atoms) {
  std::vector<NodeId> out;
  out.reserve(atoms.size());
  for (AtomId a : atoms) out.push_back(NodeId(a.value));
  return out;
}

}  // namespace detail

// The graph of `atom_count` atoms and one edge per bond entry, in entry
// order, with the bond values in the same order.
template <class BondEntry>
auto graph_of_bonds(std::size_t atom_count, std::vector<BondEntry>& bonds) {
  using Value = decltype(BondEntry::attributes);
  std::vector<graph::Endpoints> edges;
  std::vector<Value> values;
  edges.reserve(bonds.size());
  values.reserve(bonds.size());
  for (BondEntry& b : bonds) {
    edges.emplace_back(NodeId(b.first.value), NodeId(b.second.value));
    values.push_back(std::move(b.attributes));
  }
  return std::pair{graph::Graph::new_(atom_count, std::span<const graph::Endpoints>(edges)), std::move(values)};
}

// The entries of relation set `Set` from one family's entry records: a
// dative bond's acceptor is the fixed part and its donors the variable part;
// members are the variable part; noncovalent ends the fixed pair; a stereo
// site the fixed part and its frame the variable part.
template <class Set, class E>
std::vector<typename Set::Entry> relation_entries(std::vector<E>& list) {
  std::vector<typename Set::Entry> out;
  out.reserve(list.size());
  for (E& e : list) {
    auto&& value = std::move(e.attributes);
    if constexpr (requires { e.donors; })
      out.push_back({{NodeId(e.acceptor.value)}, detail::node_list(e.donors), std::move(value)});
    else if constexpr (requires { e.members; })
      out.push_back({detail::node_list(e.members), std::move(value)});
    else if constexpr (requires { e.first; })
      out.push_back({{NodeId(e.first.value), NodeId(e.second.value)}, std::move(value)});
    else if constexpr (std::is_same_v<decltype(E::site), BondId>)
      out.push_back({{EdgeId(e.site.value)}, std::move(e.ligands), std::move(value)});
    else
      out.push_back({{NodeId(e.site.value)}, std::move(e.ligands), std::move(value)});
  }
  return out;
}

}  // namespace vesk::ir
