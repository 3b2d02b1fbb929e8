#pragma once
// Ids of the graph layer.
//
// NodeId and EdgeId (base) number the nodes and edges of a Graph. RelationId
// numbers the relations of one relation set: the relation made from the i-th
// entry a set was built from has id i. ParticipantPosition is a position in the
// participant list of one relation entry, as the caller gave it.

#include "vesk/base/ids.hpp"

namespace vesk::graph {

using ::vesk::EdgeId;
using ::vesk::NodeId;

VESK_DEFINE_ID(RelationId);
VESK_DEFINE_ID(ParticipantPosition);

}  // namespace vesk::graph
