#pragma once
// The automorphism adapter: the incidence graph made into a simple graph with
// one colour per node, by giving every incidence edge whose label matters a
// node of its own (edge subdivision), and the questions the canonical search
// asks of the automorphism backend: the orbits and the canonical order of
// the entity nodes under the automorphisms that keep a partition's cells.
// Also the starting descriptors of the search partitions.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "initial_classes.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::ir {

class OrderedPartition;
class SearchWork;

// The class of one adapter node: an incidence-graph node with its colour, or
// a subdivided incidence edge with its colour; every Node before every Edge.
struct AutomorphismClass {
  enum class Kind : std::uint8_t { Node, Edge };
  Kind kind = Kind::Node;
  std::uint32_t colour = 0;
  friend bool operator==(AutomorphismClass, AutomorphismClass) = default;
  friend std::strong_ordering operator<=>(AutomorphismClass, AutomorphismClass) = default;
};

// What an adapter node stands for: an incidence-graph node, or the
// incidence-graph edge it replaces.
struct SubdivisionNodeSource {
  enum class Kind : std::uint8_t { Node, Edge };
  Kind kind = Kind::Node;
  std::uint32_t index = 0;
  friend bool operator==(SubdivisionNodeSource, SubdivisionNodeSource) = default;
};

// The automorphisms of the adapter's graph coloured by a partition, seen on
// the entity nodes only.
struct ProjectedAutomorphismOutput {
  // Per entity node: the orbit identifier (an entity node).
  std::vector<NodeId> orbits;
  // The entity nodes in the backend's canonical order.
  std::vector<NodeId> canonical_order;
  // The backend's generators cut back to the entity nodes (entry i of a
  // generator is the image of entity node i).
  std::vector<std::vector<NodeId>> generators;
  // The decimal logarithm of the group's order.
  double log10_group_order = 0;
};

class AutomorphismAdapter {
 public:
  AutomorphismAdapter(const IncidenceGraph& g, const InitialClasses& classes);
  AutomorphismAdapter(const AutomorphismAdapter&) = default;
  AutomorphismAdapter(AutomorphismAdapter&&) = default;
  AutomorphismAdapter& operator=(const AutomorphismAdapter&) = default;
  AutomorphismAdapter& operator=(AutomorphismAdapter&&) = default;
  // Gives its tables' storage to the next adapter built on this thread.
  ~AutomorphismAdapter();

  const graph::Graph& graph() const { return graph_; }
  std::size_t node_count() const { return node_classes_.size(); }
  std::size_t entity_node_count() const { return entity_node_count_; }
  std::span<const AutomorphismClass> node_classes() const { return node_classes_; }
  std::span<const SubdivisionNodeSource> node_sources() const { return node_sources_; }
  // Per incidence-graph edge: its adapter node, or none for a plain edge.
  std::span<const std::optional<std::uint32_t>> edge_nodes() const { return edge_nodes_; }

  // The steps of every backend run below are added to `work` while one is
  // set (none: not counted), and a run is held to the steps `work` has left:
  // where it would pass them it stops, `work` is left exceeded, and the
  // answer is that of a group of the identity alone (orbits of single nodes,
  // the entity nodes in order, no generators, order 1), which a search that
  // finds its work exceeded never uses. A run costs the nodes and edges of
  // the graph it searched, once and once more per node of its search tree.
  void count_work(SearchWork* work) const { work_ = work; }
  SearchWork* counted_work() const { return work_; }

  // The automorphisms of the graph coloured by the cells of `p`. On graphs of
  // 1,024 nodes or more the backend searches twins as one
  // (graph::automorphisms_nauty_twins_as_one: the same group, its canonical
  // order and generators found on the graph with one node for each set of
  // twins), where nauty would meet alike hydrogens at many stereo centres
  // one walk down its search tree at a time, at the graph's size squared.
  // Generators that move no entity node are left out (none is listed for the
  // twins among subdivision nodes).
  ProjectedAutomorphismOutput automorphisms_for_partition(const OrderedPartition& p) const;

  // The same automorphisms, kept: the next automorphisms_for_partition for a
  // partition of the same cells takes them rather than running the backend
  // again (a check of a partition's group and the search at it ask alike).
  const ProjectedAutomorphismOutput& kept_automorphisms_for_partition(const OrderedPartition& p) const;

  // The decimal logarithm of the order of the automorphism group of the
  // graph coloured as by automorphisms_for_partition, found component by
  // component: the backend runs once per connected component of more than
  // one node (never on the whole graph), and alike components, found by
  // their canonical forms, add the orders of their interchanges.
  // `refine_colour`, when not empty, holds one more colour per entity node
  // that automorphisms keep.
  double log10_group_order_by_components(const OrderedPartition& p,
                                         std::span<const std::uint32_t> refine_colour = {}) const;

  // The same order for the subgroup of the automorphisms that `keeps`
  // accepts (it is handed a permutation of the entity nodes), where the
  // components show that subgroup to be the whole group: every generator of
  // a component's own group is kept, and so is the interchange of every set
  // of alike components. None where one is not, or where the graph is one
  // component.
  std::optional<double> log10_kept_group_order_by_components(
      const OrderedPartition& p, const std::function<bool(std::span<const NodeId>)>& keeps) const;

 private:
  std::optional<double> group_order_by_components(const OrderedPartition& p,
                                                  std::span<const std::uint32_t> refine_colour,
                                                  const std::function<bool(std::span<const NodeId>)>* keeps) const;

  ProjectedAutomorphismOutput automorphisms_for_cells(const std::vector<std::uint32_t>& cells) const;

  // The automorphisms last kept and the cells they were found for.
  mutable std::optional<ProjectedAutomorphismOutput> kept_;
  mutable std::vector<std::uint32_t> kept_cells_;
  // Where the steps of backend runs are counted (see count_work).
  mutable SearchWork* work_ = nullptr;
  std::vector<AutomorphismClass> node_classes_;
  std::vector<SubdivisionNodeSource> node_sources_;
  std::vector<std::optional<std::uint32_t>> edge_nodes_;
  graph::Graph graph_;
  std::size_t entity_node_count_ = 0;
};

// Orders `candidates` (entity nodes) by their positions in the canonical
// order of `automorphisms`, computed here when none are given.
void backend_canonical_branch_order(const AutomorphismAdapter& adapter, const OrderedPartition& p,
                                    const ProjectedAutomorphismOutput* automorphisms, std::vector<NodeId>& candidates);

// Starting descriptors, one per adapter node: every node by its initial
// class key.
std::vector<InitialClassKey> partition_descriptors(std::span<const SubdivisionNodeSource> sources,
                                                   std::span<const InitialClassKey> node_keys,
                                                   std::span<const InitialClassKey> edge_keys);
// As partition_descriptors, except that dative-bond, aromatic-member and
// multicenter-member edges are described by their role alone.
std::vector<InitialClassKey> constitution_partition_descriptors(std::span<const SubdivisionNodeSource> sources,
                                                                std::span<const InitialClassKey> node_keys,
                                                                const IncidenceGraph& g);

}  // namespace vesk::ir
