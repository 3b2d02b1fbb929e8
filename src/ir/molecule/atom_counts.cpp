/*
 * Computes per-atom counts and sums from a molecule's graph, its atom and bond forms and its
 * dative, aromatic and multicenter relations. An atom id is turned into its graph node, then the
 * node's neighbor run or incident relations are folded into a NumForm. Counts taken from
 * connectivity alone are literals, while sums over stored forms can meet open terms, which enter
 * the addition as they are instead of being read as zero. The functions take the molecule as const
 * and share no state.
 */
#include "vesk/ir/molecule/atom_counts.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "vesk/chem/element.hpp"

namespace vesk::ir {
namespace {

NodeId node_of(const Molecule& m, AtomId a) { return detail::atom_node(m, a); }

std::span<const graph::Neighbor> run_of(const Molecule& m, AtomId a) { return m.graph().record().run(node_of(m, a)); }

// Literal hydrogen: yes; another literal: no; anything open: none.
enum class HydrogenKind : std::uint8_t { Hydrogen, Other, Open };

HydrogenKind hydrogen_kind(const ElementForm& e) {
  const auto* lit = std::get_if<ElementForm::Lit>(&e.node());
  if (lit == nullptr) return HydrogenKind::Open;
  return lit->element == Element::H ? HydrogenKind::Hydrogen : HydrogenKind::Other;
}

bool is_hydrogen(const Molecule& m, NodeId n) {
  return hydrogen_kind(m.atom_forms()[n.index()].element) == HydrogenKind::Hydrogen;
}

// The entry of `counts` at the atom's position among the ascending members;
// undetermined when the counts are open or too short.
NumForm member_entry(std::span<const NodeId> members, const ElectronCountsForm& electrons, NodeId n) {
  // Binary search needs the members in ascending order, and the counts must run parallel to them.
  // With members 2, 5, 9 and counts 1, 1, 2, node 9 sits at position 2 and yields 2.
  const auto it = std::lower_bound(members.begin(), members.end(), n);
  if (it == members.end() || *it != n) return NumForm();
  const auto pos = static_cast<std::size_t>(it - members.begin());
  const auto* counts = electrons.counts();
  if (counts == nullptr || pos >= counts->size()) return NumForm();
  return NumForm::lit((*counts)[pos]);
}

}  // namespace

NumForm degree(const Molecule& m, AtomId a) { return NumForm::lit(static_cast<std::int64_t>(run_of(m, a).size())); }

// Sums the orders of explicit bonds; implicit hydrogens are left to total_valence. An atom without
// bonds gives a literal 0.
NumForm valence(const Molecule& m, AtomId a) {
  NumForm sum = NumForm::lit(0);
  for (const auto& nb : run_of(m, a)) sum = std::move(sum) + m.bond_forms()[nb.edge.index()].order;
  return sum;
}

// A neighbor whose element is open counts as heavy, because only a literal hydrogen is excluded.
NumForm heavy_atom_degree(const Molecule& m, AtomId a) {
  std::int64_t n = 0;
  for (const auto& nb : run_of(m, a)) n += is_hydrogen(m, nb.node) ? 0 : 1;
  return NumForm::lit(n);
}

NumForm heavy_atom_valence(const Molecule& m, AtomId a) {
  NumForm sum = NumForm::lit(0);
  for (const auto& nb : run_of(m, a))
    if (!is_hydrogen(m, nb.node)) sum = std::move(sum) + m.bond_forms()[nb.edge.index()].order;
  return sum;
}

NumForm total_hydrogens(const Molecule& m, AtomId a) {
  const auto run = run_of(m, a);
  NumForm sum = NumForm::lit(0) + m.atom_forms()[a.index()].implicit_hydrogens;
  for (const auto& nb : run) {
    switch (hydrogen_kind(m.atom_forms()[nb.node.index()].element)) {
      case HydrogenKind::Hydrogen: sum = std::move(sum) + NumForm::lit(1); break;
      case HydrogenKind::Other: sum = std::move(sum) + NumForm::lit(0); break;
      // An open element may or may not be hydrogen, so an undetermined term is added instead of
      // guessing 0 or 1.
      case HydrogenKind::Open: sum = std::move(sum) + NumForm(); break;
    }
  }
  return sum;
}

NumForm multicenter_degree(const Molecule& m, AtomId a) {
  const NodeId n = node_of(m, a);
  const auto& set = m.multicenter_bonds();
  std::int64_t d = 0;
  for (graph::RelationId r : set.incidence().incident(n)) {
    const auto size = static_cast<std::int64_t>(set.participants(r).size());
    // A bond with three participants links the atom to two others and adds 2. A partner shared by
    // two such bonds is counted once per bond.
    if (size > 0) d += size - 1;
  }
  return NumForm::lit(d);
}

NumForm total_degree(const Molecule& m, AtomId a) {
  const auto h = m.atom_forms()[node_of(m, a).index()].implicit_hydrogens.as_lit();
  if (!h) return NumForm();
  // Both as_lit results can be dereferenced because degree and multicenter_degree return literals
  // on every path. The addition is unsigned so that overflow wraps instead of being undefined.
  // With 3 neighbors, 1 implicit hydrogen and 2 multicenter partners the result is 6.
  return NumForm::lit(static_cast<std::int64_t>(static_cast<std::uint64_t>(*degree(m, a).as_lit()) +
                                                static_cast<std::uint64_t>(*h) +
                                                static_cast<std::uint64_t>(*multicenter_degree(m, a).as_lit())));
}

NumForm accepted_pairs(const Molecule& m, AtomId a) {
  const NodeId n = node_of(m, a);
  const auto& set = m.dative_bonds();
  NumForm sum = NumForm::lit(0);
  for (graph::RelationId r : set.incidence().incident(n))
    if (set.participants_1(r)[0] == n) sum = std::move(sum) + set.form(r).order;
  return sum;
}

NumForm donated_pairs(const Molecule& m, AtomId a) {
  const NodeId n = node_of(m, a);
  const auto& set = m.dative_bonds();
  NumForm sum = NumForm::lit(0);
  for (graph::RelationId r : set.incidence().incident(n)) {
    const auto donors = set.participants_2(r);
    // Order is credited only to a sole donor. A bond with two donors adds nothing here for either,
    // though accepted_pairs still counts it for the acceptor.
    if (donors.size() == 1 && donors[0] == n) sum = std::move(sum) + set.form(r).order;
  }
  return sum;
}

NumForm aromatic_valence(const Molecule& m, AtomId a) {
  const NodeId n = node_of(m, a);
  const auto& set = m.aromatic_systems();
  const auto incident = set.incidence().incident(n);
  if (incident.empty()) return NumForm::lit(0);
  const graph::RelationId r = incident.front();
  return member_entry(set.participants(r), set.form(r).electrons, n);
}

NumForm multicenter_valence(const Molecule& m, AtomId a) {
  const NodeId n = node_of(m, a);
  const auto& set = m.multicenter_bonds();
  NumForm sum = NumForm::lit(0);
  for (graph::RelationId r : set.incidence().incident(n))
    sum = std::move(sum) + member_entry(set.participants(r), set.form(r).electrons, n);
  return sum;
}

NumForm total_valence(const Molecule& m, AtomId a) {
  // Dative pairs are not part of this total; they are reported by donated_pairs and
  // accepted_pairs.
  NumForm sum = NumForm::lit(0) + valence(m, a);
  sum = std::move(sum) + m.atom_forms()[a.index()].implicit_hydrogens;
  sum = std::move(sum) + aromatic_valence(m, a);
  return std::move(sum) + multicenter_valence(m, a);
}

bool is_in_aromatic_system(const Molecule& m, AtomId a) {
  return m.aromatic_systems().incidence().has_incident(node_of(m, a));
}

// True when both endpoints belong to one common system, whatever the bond's own form says;
// endpoints in two different systems give false. The binary search relies on ascending
// participants.
bool is_in_aromatic_system(const Molecule& m, BondId b) {
  const auto [u, v] = m.graph().edge_endpoints(detail::bond_edge(m, b));
  const auto& set = m.aromatic_systems();
  for (graph::RelationId r : set.incidence().incident(u)) {
    const auto members = set.participants(r);
    if (std::binary_search(members.begin(), members.end(), v)) return true;
  }
  return false;
}

}  // namespace vesk::ir
