/*
 * Sets up a VF2 search state with nothing mapped and picks the next query node to map.
 */
#include "vesk/graph/subgraph_isomorphism/vf2.hpp"

namespace vesk::graph::vf2 {

// Keeps pointers to the target and both records, so the graphs must outlive the state.
Vf2State::Vf2State(const Graph& query, const Graph& target)
    : query_(&query.record()),
      target_(&target.record()),
      target_graph_(&target),
      plan_(vf2_rdkit::plan(query)),
      window_(query, target),
      cells_(query, target, window_.colours()),
      query_core_(query.node_count(), unmapped),
      target_used_(target.node_count(), 0),
      query_terminal_(query.node_count(), 0),
      target_terminal_(target.node_count(), 0) {
  match_buffer_.reserve(query.node_count());
  noted_query_.reserve(query.node_count());
  noted_target_.reserve(target.node_count());
}

// Takes the lowest unmapped id, terminal nodes first: with 1 and 3 unmapped and only 3 terminal,
// it returns 3.
NodeId Vf2State::next_query_node() const {
  const auto n = static_cast<std::uint32_t>(query_->node_count);
  for (std::uint32_t q = 0; q < n; ++q)
    if (query_core_[q] == unmapped && query_terminal_[q] != 0) return NodeId(q);
  for (std::uint32_t q = 0; q < n; ++q)
    if (query_core_[q] == unmapped) return NodeId(q);
  stop("the VF2 search asks for a next query node only while one is unmapped");
}

}  // namespace vesk::graph::vf2
