/*
 * Picks a search's step limit, from the graph's size unless this thread overrides it, and keeps
 * the thread's last recorded tally.
 */
#include "vesk/ir/canon/search_work.hpp"

#include <optional>

namespace vesk::ir {

namespace {

thread_local std::optional<std::uint64_t> limit_override;
thread_local SearchWorkTally last_tally;

}  // namespace

SearchWork SearchWork::for_graph(std::size_t nodes, std::size_t edges) {
  return SearchWork(limit_override ? *limit_override : canonical_work_budget(nodes, edges));
}

SearchWorkTally last_search_work() { return last_tally; }

void record_search_work(const SearchWork& work) { last_tally = {work.steps(), work.limit()}; }

ScopedSearchWorkLimit::ScopedSearchWorkLimit(std::uint64_t limit) : before_(limit_override) { limit_override = limit; }

// Restores the limit found at construction, so nested scopes must end in reverse order, on the
// thread that opened them.
ScopedSearchWorkLimit::~ScopedSearchWorkLimit() { limit_override = before_; }

}  // namespace vesk::ir
