/*
 * Stops the program on relation limits: the id report fires unconditionally, leaving the test to
 * its caller, while a participant count of 4294967295 still passes.
 */
#include "vesk/graph/relation_set_support.hpp"

#include <limits>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

void detail::relation_out_of_range(RelationId r, std::size_t len) {
  stopf("relation id {} is out of range for {} relations", debug(r), len);
}

void detail::check_participant_count(std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max())
    stopf("relation participant count {} does not fit 32-bit offsets", count);
}

}  // namespace vesk::graph
