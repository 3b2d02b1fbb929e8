/*
 * Builds an index from node and edge ids to the relations that contain them. Each end_relation
 * call turns the ids collected for one relation into packed 64-bit pairs. finish then sorts the
 * pairs and splits them into parallel key and relation arrays, which the queries binary-search. A
 * relation's ids must be collected before its end_relation call, and finish comes last.
 */
#include "vesk/graph/relation.hpp"

#include <limits>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

void detail::permutation_length_mismatch(std::size_t values, std::size_t positions) {
  stopf("permutation of {} positions applied to {} values", positions, values);
}

void detail::permutation_position_out_of_range(ParticipantPosition p, std::size_t len) {
  stopf("participant position {} is out of range for {} values", debug(p), len);
}

IncidenceBuilder::IncidenceBuilder(std::size_t relation_count) {
  if (relation_count > std::numeric_limits<std::uint32_t>::max())
    stopf("relation count {} does not fit 32-bit relation ids", relation_count);
  node_pairs_.reserve(relation_count);
}

namespace {
template <class Key>
void index_relation(std::vector<Key>& scratch, std::vector<std::uint64_t>& pairs, RelationId r) {
  if (scratch.size() > 1) {
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
  }
  // The key takes the high half so that plain integer order compares keys first: key 2 with
  // relation 7 packs to 2 * 2^32 + 7, which sorts before key 3 with relation 0.
  for (const Key k : scratch) pairs.push_back(std::uint64_t{k.value} << 32 | r.value);
  // Emptied so that the next relation does not inherit these ids; the capacity is kept for reuse.
  scratch.clear();
}

// Sorting by (key, relation) keeps the relations of one key ascending, as they
// were appended; the pairs are distinct, so any sort gives this order.
template <class Key>
void split(std::vector<std::uint64_t>& pairs, std::vector<Key>& keys, std::vector<RelationId>& relations) {
  std::sort(pairs.begin(), pairs.end());
  keys.reserve(pairs.size());
  relations.reserve(pairs.size());
  for (const std::uint64_t p : pairs) {
    keys.push_back(Key(static_cast<std::uint32_t>(p >> 32)));
    relations.push_back(RelationId(static_cast<std::uint32_t>(p)));
  }
}
}  // namespace

void IncidenceBuilder::end_relation(RelationId r) {
  index_relation(nodes_, node_pairs_, r);
  index_relation(edges_, edge_pairs_, r);
}

Incidence IncidenceBuilder::finish() && {
  Incidence inc;
  split(node_pairs_, inc.node_keys_, inc.node_relations_);
  split(edge_pairs_, inc.edge_keys_, inc.edge_relations_);
  return inc;
}

std::span<const RelationId> Incidence::incident(NodeId node) const {
  const auto [lo, hi] = std::equal_range(node_keys_.begin(), node_keys_.end(), node);
  const auto from = static_cast<std::size_t>(lo - node_keys_.begin());
  // An absent node gives lo == hi and so an empty span. The span views this object's array and
  // must not outlive it.
  return std::span<const RelationId>(node_relations_).subspan(from, static_cast<std::size_t>(hi - lo));
}

std::span<const RelationId> Incidence::incident_edge(EdgeId edge) const {
  const auto [lo, hi] = std::equal_range(edge_keys_.begin(), edge_keys_.end(), edge);
  const auto from = static_cast<std::size_t>(lo - edge_keys_.begin());
  return std::span<const RelationId>(edge_relations_).subspan(from, static_cast<std::size_t>(hi - lo));
}

bool Incidence::has_incident(NodeId node) const {
  return std::binary_search(node_keys_.begin(), node_keys_.end(), node);
}

}  // namespace vesk::graph
