#include "vesk/graph/subgraph_isomorphism/frame.hpp"

#include "vesk/base/stop.hpp"

namespace vesk::graph {

void SubgraphIsomorphismAlgorithm::debug_fmt(DebugOut& out) const { out.value(variant); }

void detail::matcher_not_built(const char* name) { stopf("the {} matcher is not built yet", name); }

}  // namespace vesk::graph
