#pragma once
// The work of a canonical search, counted in steps against a limit that grows
// with the size of its graph, so that the time a search may take is bounded
// and its outcome is the same on every machine and thread (no clock is read).
//
// A backend run costs the nodes and edges of the graph it searched, once and
// twice more per node of its search tree, where each node also counts the
// reads of its refinement (see the nauty shim). The search's own work counts in
// units of `kStepsPerUnit` steps: a neighbour entry read or a node ranked or
// placed by refinement (on graphs of up to 256 nodes, every node and
// neighbour entry of the graph per refinement), a node of a partition copied,
// the nodes and edges of the graph per leaf keyed, a node per bound asked or
// per map of the first path checked, an entry read walking an orbit of the
// search's group, a point of every map it keeps, an entity per symmetry
// checked (and 64 per molecule constraint where a Full
// search reads them; a reaction span's leaf or check, which renumbers and
// keys the whole span, 32 per node and edge). A backend run cannot be
// interrupted from outside: it is given the steps left as a limit on its
// search tree, and stops where it would pass them.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace vesk::ir {

// The steps a canonical search (of a molecule, a reaction span or a reaction)
// may take before it ends with SearchBudget: six times 2^27 plus 2^10 per node and per
// edge of its automorphism adapter's graph (about 1 to 3 s at the rates
// measured on graphs that refinement leaves together: a rook graph of 60 x 60
// cells, 212,400 edges, reaches its limit of 1.46e9 steps in 2.4 s).
constexpr std::uint64_t canonical_work_budget(std::size_t nodes, std::size_t edges) {
  return (std::uint64_t{6} << 27) + (std::uint64_t{1} << 10) * (std::uint64_t{nodes} + std::uint64_t{edges});
}

// A unit of the search's own work (a neighbour entry read, a node ranked,
// copied, keyed or compared, with the sorting and bookkeeping around it)
// takes about 24 times as long as a step of a backend run's (a node or edge
// of its graph at one pass of a node of its search tree), and counts as that
// many steps: measured on grids and graphene tori, whose time is the
// search's own.
inline constexpr std::uint64_t kStepsPerUnit = 24;

// The steps one canonicalisation has taken and the limit it is held to.
class SearchWork {
 public:
  explicit SearchWork(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) : limit_(limit) {}

  // The work of a search over a graph of `nodes` and `edges`: limited by
  // canonical_work_budget, or by the limit a ScopedSearchWorkLimit set on
  // this thread.
  static SearchWork for_graph(std::size_t nodes, std::size_t edges);

  void add(std::uint64_t steps) {
    steps_ = steps > std::numeric_limits<std::uint64_t>::max() - steps_ ? std::numeric_limits<std::uint64_t>::max()
                                                                        : steps_ + steps;
  }
  // Work of the search's own: `units` entries read or nodes ranked, copied,
  // keyed or compared, at `kStepsPerUnit` steps each.
  void add_units(std::uint64_t units) {
    add(units > std::numeric_limits<std::uint64_t>::max() / kStepsPerUnit ? std::numeric_limits<std::uint64_t>::max()
                                                                          : units * kStepsPerUnit);
  }
  bool exceeded() const { return steps_ > limit_; }
  std::uint64_t steps() const { return steps_; }
  std::uint64_t limit() const { return limit_; }
  // The steps that may still be taken.
  std::uint64_t left() const { return exceeded() ? 0 : limit_ - steps_; }

 private:
  std::uint64_t steps_ = 0;
  std::uint64_t limit_;
};

// The steps and limit of the last search that ended on this thread, for
// benchmarks and tests to read (a search records them as it ends).
struct SearchWorkTally {
  std::uint64_t steps = 0;
  std::uint64_t limit = 0;
};
SearchWorkTally last_search_work();
void record_search_work(const SearchWork& work);

// For tests: while one lives, the searches that start on its thread are held
// to `limit` steps instead of their budget.
class ScopedSearchWorkLimit {
 public:
  explicit ScopedSearchWorkLimit(std::uint64_t limit);
  ScopedSearchWorkLimit(const ScopedSearchWorkLimit&) = delete;
  ScopedSearchWorkLimit& operator=(const ScopedSearchWorkLimit&) = delete;
  ~ScopedSearchWorkLimit();

 private:
  std::optional<std::uint64_t> before_;
};

}  // namespace vesk::ir
