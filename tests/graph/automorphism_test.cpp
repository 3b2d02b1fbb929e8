/*
 * Checks the automorphism search at three levels: the C entry points around nauty, the binding
 * that validates rows and a colour order before it runs them, and the backend that takes a graph
 * and a colour callback. Expected results come from hand-worked groups, from brute force over the
 * node permutations of small graphs, and from stored reference data. Working arrays are kept per
 * thread between runs, so many tests follow a refused, nested, stopped or very large run with an
 * ordinary one and compare it with an earlier result. Random graphs are drawn from generators with
 * fixed seeds, and larger groups are compared through ratios or logarithms.
 */
#include "vesk/graph/automorphism.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../src/graph/nauty/shim.h"
#include "support.hpp"
#include "vesk_test/sanitizer.hpp"

namespace {

using graph_test::stop_message;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::AutomorphismGroupOrder;
using vesk::graph::AutomorphismOutput;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::NautyError;
using vesk::graph::nauty_sys::NautyInput;
using u128 = unsigned __int128;

// Pairs are handed on exactly as given and in the same order, so a pair written twice asks for a
// parallel edge and a pair such as {0, 0} asks for a loop.
Graph G(std::size_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  std::vector<Endpoints> e;
  for (auto [a, b] : edges) e.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(n, e);
}

// Unwraps the ids to plain numbers so that labellings, orbits and generators can be compared with
// literal lists.
std::vector<std::uint32_t> values(const std::vector<NodeId>& ids) {
  std::vector<std::uint32_t> out;
  for (const NodeId v : ids) out.push_back(v.value);
  return out;
}

// Gives every node the same colour, so only the edges restrict which nodes may be exchanged.
AutomorphismOutput uncoloured(const Graph& g) {
  return vesk::graph::automorphisms_nauty(g, [](NodeId) { return 0; });
}

AutomorphismGroupOrder exact(u128 v) { return {AutomorphismGroupOrder::Exact{v}}; }

// The shim ------------------------------------------------------------------

struct ShimRun {
  // Position k of lab holds the vertex placed k-th in canonical order, while orbits is indexed by
  // vertex and names the least vertex of its orbit.
  std::vector<int> lab, orbits;
  // The group order is the mantissa times ten to the exponent, so the two mean something only
  // together.
  double mantissa = 0;
  int exponent = 0;
  int code = -1;
};

// Calls the checking entry with C++ vectors and returns its outputs with its code. The spans carry
// no lengths to C, so offsets must hold n + 1 entries, and colors and order n entries each, unless
// the call is meant to be refused earlier.
ShimRun shim(int n, const std::vector<std::uint64_t>& offsets, const std::vector<std::uint32_t>& nbrs,
             const std::vector<std::uint32_t>& colors, const std::vector<std::uint32_t>& order,
             vesk_nauty_report_fn report = nullptr, void* context = nullptr) {
  ShimRun r;
  // At least one element is reserved, because a zero or negative n would otherwise give an empty
  // or absurdly large size. The fill of -1 is no vertex number, so an untouched output can be told
  // from a written one.
  r.lab.assign(static_cast<std::size_t>(std::max(n, 1)), -1);
  r.orbits.assign(static_cast<std::size_t>(std::max(n, 1)), -1);
  // An empty vector may return either a null or a non-null pointer from data(), so the null for
  // "no neighbours" is passed explicitly and does not depend on the library.
  r.code = vesk_nauty_run(n, offsets.data(), nbrs.empty() ? nullptr : nbrs.data(), colors.data(), order.data(),
                          r.lab.data(), r.orbits.data(), report, context, &r.mantissa, &r.exponent);
  return r;
}

// Each call breaks a rule of the compressed rows or of the colour order and expects the matching
// code. The cases also fix the precedence of the checks where one input breaks two rules.
TEST(NautyShim, RefusesBadInputBeforeNauty) {
  // With a count of zero every pointer is null as well, yet the vertex count is what gets
  // reported, so it has to be tested before the pointers.
  EXPECT_EQ(vesk_nauty_run(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            VESK_NAUTY_INVALID_VERTEX_COUNT);
  EXPECT_EQ(
      vesk_nauty_run(-3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      VESK_NAUTY_INVALID_VERTEX_COUNT);
  EXPECT_EQ(vesk_nauty_run(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            VESK_NAUTY_NULL_POINTER);
  // An edgeless graph may pass no neighbours; a graph with edges may not.
  EXPECT_EQ(shim(2, {0, 0, 0}, {}, {0, 0}, {0, 1}).code, VESK_NAUTY_OK);
  // The last offset says that two neighbour entries exist, so a null neighbour array cannot be
  // accepted here.
  EXPECT_EQ(shim(2, {0, 1, 2}, {}, {0, 0}, {0, 1}).code, VESK_NAUTY_NULL_POINTER);
  // The first three malformed rows are, in turn: offsets that start at 1, offsets that fall from 2
  // to 1, and a neighbour numbered 2 in a graph whose vertices are 0 and 1.
  EXPECT_EQ(shim(2, {1, 1, 2}, {1, 0}, {0, 0}, {0, 1}).code, VESK_NAUTY_INVALID_CSR);
  EXPECT_EQ(shim(2, {0, 2, 1}, {1, 0}, {0, 0}, {0, 1}).code, VESK_NAUTY_INVALID_CSR);
  EXPECT_EQ(shim(2, {0, 1, 2}, {2, 0}, {0, 0}, {0, 1}).code, VESK_NAUTY_INVALID_CSR);
  // The null array is reported before the size is looked at. The same offsets with a real array
  // get past that check and then fail because 2^62 entries are more than the shim can count.
  EXPECT_EQ(shim(2, {0, 0, std::uint64_t{1} << 62}, {}, {0, 0}, {0, 1}).code, VESK_NAUTY_NULL_POINTER);
  const std::vector<std::uint32_t> one{0};
  EXPECT_EQ(shim(2, {0, 0, std::uint64_t{1} << 62}, one, {0, 0}, {0, 1}).code, VESK_NAUTY_INTEGER_OVERFLOW);
  // A row naming a neighbour twice (parallel edges) is refused, not misread.
  EXPECT_EQ(shim(2, {0, 2, 4}, {1, 1, 0, 0}, {0, 0}, {0, 1}).code, VESK_NAUTY_INVALID_CSR);
  // The order has to be a permutation of the vertices: {1, 1} repeats one and {0, 2} names one
  // that does not exist. In the last case the order {1, 0} reads the colours as 1 then 0, and they
  // must not descend along the order.
  EXPECT_EQ(shim(2, {0, 1, 2}, {1, 0}, {0, 0}, {1, 1}).code, VESK_NAUTY_INVALID_PARTITION);
  EXPECT_EQ(shim(2, {0, 1, 2}, {1, 0}, {0, 0}, {0, 2}).code, VESK_NAUTY_INVALID_PARTITION);
  EXPECT_EQ(shim(2, {0, 1, 2}, {1, 0}, {0, 1}, {1, 0}).code, VESK_NAUTY_INVALID_PARTITION);
}

TEST(NautyShim, RunsWithoutCallback) {
  // A path 0-1-2: the ends swap.
  const ShimRun r = shim(3, {0, 1, 3, 4}, {1, 0, 2, 1}, {0, 0, 0}, {0, 1, 2});
  ASSERT_EQ(r.code, VESK_NAUTY_OK);
  // Vertices 0 and 2 share the name 0, the lesser of the two, and the middle vertex keeps its own.
  EXPECT_EQ(r.orbits, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(r.mantissa * std::pow(10.0, r.exponent), 2.0);
  // The exact canonical order is nauty's choice, so only its being a permutation of the three
  // vertices is required.
  std::vector<int> sorted = r.lab;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2}));
}

// A loop listed once reaches nauty in digraph mode, which keeps it.
TEST(NautyShim, LoopListedOnceIsKept) {
  // Vertex 0 has the row {0} and vertex 1 an empty row. Were the loop dropped, the two would be
  // interchangeable and the order would be 2 instead of 1.
  const ShimRun r = shim(2, {0, 1, 1}, {0}, {0, 0}, {0, 1});
  ASSERT_EQ(r.code, VESK_NAUTY_OK);
  EXPECT_EQ(r.mantissa * std::pow(10.0, r.exponent), 1.0);
  EXPECT_EQ(r.orbits, (std::vector<int>{0, 1}));
}

// Reached through the callback's void pointer, because a lambda that captures nothing is needed to
// convert to a C function pointer.
struct Nested {
  int inner_code = -1;
  int calls = 0;
};

TEST(NautyShim, NestedRunOnTheSameThreadIsRefused) {
  Nested nested;
  auto report = [](void* context, const int*, int) {
    auto* state = static_cast<Nested*>(context);
    ++state->calls;
    const std::vector<std::uint64_t> offsets{0, 0};
    const std::vector<std::uint32_t> colors{0}, order{0};
    int lab = 0, orbits = 0, exponent = 0;
    double mantissa = 0;
    // This input is valid in itself, a single vertex without edges, so a refusal can come only
    // from the outer run still being active on the thread.
    state->inner_code = vesk_nauty_run(1, offsets.data(), nullptr, colors.data(), order.data(), &lab, &orbits, nullptr,
                                       nullptr, &mantissa, &exponent);
  };
  // Three vertices without edges can be permuted in 3! = 6 ways, so nauty has generators to report
  // and the callback is sure to be entered. The refused inner call must leave that result intact.
  const ShimRun r = shim(3, {0, 0, 0, 0}, {}, {0, 0, 0}, {0, 1, 2}, report, &nested);
  ASSERT_EQ(r.code, VESK_NAUTY_OK);
  EXPECT_GT(nested.calls, 0);
  EXPECT_EQ(nested.inner_code, VESK_NAUTY_REENTRANT_CALL);
  EXPECT_EQ(r.mantissa * std::pow(10.0, r.exponent), 6.0);
  // The state was cleared on the way out: a new run works.
  EXPECT_EQ(shim(1, {0, 0}, {}, {0}, {0}).code, VESK_NAUTY_OK);
}

// The entry for input checked by the caller gives what the checking entry
// gives, keeps the checks that are not per entry, and both reuse the
// thread's working arrays across graphs of any size.
TEST(NautyShim, CheckedInputEntryAgreesWithTheCheckingOne) {
  // The ASSERT macros return from this lambda only, so after a failed comparison the test still
  // goes on to the next graph.
  auto both = [](int n, const std::vector<std::uint64_t>& offsets, const std::vector<std::uint32_t>& nbrs,
                 const std::vector<std::uint32_t>& colors, const std::vector<std::uint32_t>& order) {
    ShimRun fast;
    fast.lab.assign(static_cast<std::size_t>(n), -1);
    fast.orbits.assign(static_cast<std::size_t>(n), -1);
    // UINT64_MAX stands for no limit on search nodes, and the null after it declines the node
    // count. That leaves a run comparable with the checking entry, which takes neither argument.
    fast.code = vesk_nauty_run_checked_input(n, offsets.data(), nbrs.empty() ? nullptr : nbrs.data(), colors.data(),
                                             order.data(), fast.lab.data(), fast.orbits.data(), nullptr, nullptr,
                                             &fast.mantissa, &fast.exponent, UINT64_MAX, nullptr);
    const ShimRun full = shim(n, offsets, nbrs, colors, order);
    ASSERT_EQ(fast.code, VESK_NAUTY_OK);
    ASSERT_EQ(full.code, VESK_NAUTY_OK);
    EXPECT_EQ(fast.lab, full.lab);
    EXPECT_EQ(fast.orbits, full.orbits);
    EXPECT_EQ(fast.mantissa, full.mantissa);
    EXPECT_EQ(fast.exponent, full.exponent);
  };
  both(3, {0, 1, 3, 4}, {1, 0, 2, 1}, {0, 0, 0}, {0, 1, 2});
  // A cycle of 100000 vertices (beyond what the shim keeps between runs), then
  // small graphs again.
  const int big = 100000;
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> nbrs;
  for (int i = 0; i < big; ++i) {
    // Adding big before the remainder keeps the left neighbour from going negative: vertex 0 gets
    // 99999 and 1, and vertex 99999 gets 99998 and 0. Each edge thus appears in both of its rows.
    nbrs.push_back(static_cast<std::uint32_t>((i + big - 1) % big));
    nbrs.push_back(static_cast<std::uint32_t>((i + 1) % big));
    offsets.push_back(nbrs.size());
  }
  std::vector<std::uint32_t> order(big);
  std::iota(order.begin(), order.end(), 0u);
  both(big, offsets, nbrs, std::vector<std::uint32_t>(big, 0), order);
  both(2, {0, 1, 2}, {1, 0}, {0, 1}, {0, 1});
  both(1, {0, 0}, {}, {0}, {0});

  int lab = 0, orbits = 0, exponent = 0;
  double mantissa = 0;
  const std::uint64_t offsets1[] = {0, 0};
  const std::uint32_t one[] = {0};
  // These checks cost the same for a graph of any size, so the faster entry keeps them: the vertex
  // count, the null pointers and a first offset other than zero.
  EXPECT_EQ(vesk_nauty_run_checked_input(0, offsets1, nullptr, one, one, &lab, &orbits, nullptr, nullptr, &mantissa,
                                         &exponent, UINT64_MAX, nullptr),
            VESK_NAUTY_INVALID_VERTEX_COUNT);
  EXPECT_EQ(vesk_nauty_run_checked_input(1, offsets1, nullptr, one, one, nullptr, &orbits, nullptr, nullptr, &mantissa,
                                         &exponent, UINT64_MAX, nullptr),
            VESK_NAUTY_NULL_POINTER);
  const std::uint64_t shifted[] = {1, 1};
  EXPECT_EQ(vesk_nauty_run_checked_input(1, shifted, one, one, one, &lab, &orbits, nullptr, nullptr, &mantissa,
                                         &exponent, UINT64_MAX, nullptr),
            VESK_NAUTY_INVALID_CSR);
}

// A run held to a number of search-tree nodes ends as it would where its tree
// fits (reporting the tree's size) and stops at the node past the limit where
// it does not, on this thread alone; the runs after a stop are intact.
// nauty asks for its work areas as it goes and ends the process when one
// is refused; the shim takes over that report, leaves the run and answers
// VESK_NAUTY_ALLOCATION_FAILED, and the next run, with the memory there
// again, gives the whole outcome. Run in a child held to an address space a
// little above what it has.
TEST(NautyShim, RefusedMemoryEndsTheRunNotTheProcess) {
#if VESK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer's allocator maps shadow memory and aborts on refused allocations";
#endif
  // Many nodes, each of its own colour (nauty has nothing to search), whose
  // work areas take tens of megabytes.
  const int n = 1 << 22;
  const std::vector<std::uint64_t> offsets(n + 1, 0);
  const std::vector<std::uint32_t> nbrs;
  std::vector<std::uint32_t> colors(n), order(n);
  std::iota(colors.begin(), colors.end(), 0u);
  std::iota(order.begin(), order.end(), 0u);
  std::vector<int> lab(n), orbits(n);
  double mantissa = 0;
  int exponent = 0;
  const auto run = [&] {
    return vesk_nauty_run_checked_input(n, offsets.data(), nbrs.data(), colors.data(), order.data(), lab.data(),
                                        orbits.data(), nullptr, nullptr, &mantissa, &exponent, UINT64_MAX, nullptr);
  };
  // The limit applies to a whole process, so it is set in a child and the test runner keeps its
  // own memory. The child leaves through _exit on each path, which keeps it from running the
  // parent's exit handlers or going on with later tests.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's size now, and room for the shim's arrays (24 bytes a node)
    // but not for nauty's.
    std::ifstream statm("/proc/self/statm");
    // The first number in statm is the total virtual size in pages, which is the quantity that
    // RLIMIT_AS restrains.
    std::uint64_t pages = 0;
    statm >> pages;
    // The allowance is 24 * 4194304 bytes, or 96 MiB, plus 4 MiB of slack above the present size.
    // Only the soft limit is lowered: an unprivileged process could not raise a lowered hard limit
    // again, and the second run needs the memory back.
    const rlimit held{pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + 24 * std::uint64_t{n} + (4u << 20),
                      RLIM_INFINITY};
    // Status 3 is kept for a limit that could not be set, so that it is not mistaken for a wrong
    // answer from the shim.
    if (setrlimit(RLIMIT_AS, &held) != 0) _exit(3);
    const int refused = run();
    const rlimit free{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &free);
    // Runs in the same process and thread as the refused run, which shows that no half-built work
    // area is left to upset it.
    const int whole = run();
    // The mantissa is 1.0 because vertices of distinct colours admit only the identity. On failure
    // the first run's code is added to 10, so the status the parent prints tells which answer was
    // given.
    _exit(refused == VESK_NAUTY_ALLOCATION_FAILED && whole == VESK_NAUTY_OK && mantissa == 1.0 ? 0 : 10 + refused);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // False when a signal ended the child, for instance after an abort, in which case the exit
  // status below would have no meaning.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(NautyShim, NodeLimitStopsTheRunAtTheNodePastIt) {
  // Twelve pairs of twins on a path: nauty walks down to a leaf for each.
  const int pairs = 12, n = 3 * pairs;
  std::vector<std::vector<std::uint32_t>> rows(n);
  // Writes the edge into both rows, since the shim takes rows as they stand and would read a
  // one-sided entry as an arc.
  const auto join = [&](int a, int b) {
    rows[a].push_back(static_cast<std::uint32_t>(b));
    rows[b].push_back(static_cast<std::uint32_t>(a));
  };
  for (int i = 0; i < pairs; ++i) {
    if (i > 0) join(3 * (i - 1), 3 * i);
    join(3 * i, 3 * i + 1);
    join(3 * i, 3 * i + 2);
  }
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> nbrs;
  for (auto& r : rows) {
    std::ranges::sort(r);
    nbrs.insert(nbrs.end(), r.begin(), r.end());
    offsets.push_back(nbrs.size());
  }
  const std::vector<std::uint32_t> colors(n, 0);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  struct Run {
    ShimRun r;
    std::uint64_t nodes = 0;
  };
  // Each run starts from outputs filled with -1 and a node count of zero, so nothing seen
  // afterwards can be left over from an earlier run.
  const auto run = [&](std::uint64_t limit) {
    Run out;
    out.r.lab.assign(n, -1);
    out.r.orbits.assign(n, -1);
    out.r.code = vesk_nauty_run_checked_input(n, offsets.data(), nbrs.data(), colors.data(), order.data(),
                                              out.r.lab.data(), out.r.orbits.data(), nullptr, nullptr, &out.r.mantissa,
                                              &out.r.exponent, limit, &out.nodes);
    return out;
  };
  // Without a limit the nodes are the tree's; with one, each node counts
  // also the cells its refinement split, so the run counts at least as many.
  const Run whole = run(UINT64_MAX);
  ASSERT_EQ(whole.r.code, VESK_NAUTY_OK);
  ASSERT_GT(whole.nodes, 20u);
  // This limit is far too high to be reached, but being a limit it turns on the finer counting.
  // The count it returns is therefore the right scale for the limits below, and the count of the
  // unlimited run is not.
  const Run counted = run(std::uint64_t{1} << 40);
  ASSERT_EQ(counted.r.code, VESK_NAUTY_OK);
  ASSERT_GE(counted.nodes, whole.nodes);
  // The limit is inclusive: a run whose count equals it still finishes, while one less, tried
  // below, stops it.
  const Run fits = run(counted.nodes);
  EXPECT_EQ(fits.r.code, VESK_NAUTY_OK);
  EXPECT_EQ(fits.nodes, counted.nodes);
  EXPECT_EQ(fits.r.lab, whole.r.lab);
  EXPECT_EQ(fits.r.mantissa, whole.r.mantissa);
  // Three places to stop: at the very last step, early in the tree, and at the first node.
  for (const std::uint64_t limit : {counted.nodes - 1, std::uint64_t{3}, std::uint64_t{0}}) {
    const Run stopped = run(limit);
    // A stop is not an error code. A caller recognises it by a node count above the limit and must
    // test for that before using the labelling.
    EXPECT_EQ(stopped.r.code, VESK_NAUTY_OK);
    EXPECT_GT(stopped.nodes, limit);
    EXPECT_EQ(stopped.r.lab, std::vector<int>(n, -1)) << "a stopped run writes no labelling";
    // Follows the stopped run on the same thread, so it would show any working state that leaving
    // the search midway had damaged.
    const Run after = run(UINT64_MAX);
    EXPECT_EQ(after.r.lab, whole.r.lab);
    EXPECT_EQ(after.r.orbits, whole.r.orbits);
    EXPECT_EQ(after.nodes, whole.nodes);
  }
  // Other threads' runs go on while this one stops.
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so the reference each thread holds to its
  // own element stays valid.
  std::vector<Run> others(3);
  for (auto& o : others)
    threads.emplace_back([&o, &run] {
      for (int k = 0; k < 50; ++k) o = run(UINT64_MAX);
      vesk_nauty_release_thread();  // the shim called directly keeps its work areas until asked
    });
  // These runs stop again and again on the main thread while the others search. A stop flag shared
  // between threads would break off one of theirs.
  for (int k = 0; k < 50; ++k) EXPECT_GT(run(5).nodes, 5u);
  // The results may be read only after the joins. Each element then holds the last of its thread's
  // 50 runs.
  for (auto& t : threads) t.join();
  for (const Run& o : others) EXPECT_EQ(o.r.lab, whole.r.lab);
}

// The binding ---------------------------------------------------------------

TEST(NautyInput, ChecksInOrder) {
  using E = NautyError;
  struct Case {
    std::uint64_t n;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> nbrs, colors, order;
    NautyError error;
  };
  // The first row has empty lists that would fail later checks too, so it also shows that the
  // vertex count is tested first. Likewise the offsets {0, 2, 1} both fall and end at 1 with two
  // neighbours present, and the fall is what gets reported. The numbers in the errors locate the
  // trouble: {1, 7} means entry 1 holds neighbour 7.
  const std::vector<Case> cases = {
      {std::uint64_t{1} << 31, {}, {}, {}, {}, {E::VertexCountOverflow{std::uint64_t{1} << 31}}},
      {2, {0, 0}, {}, {0, 0}, {0, 1}, {E::OffsetCount{3, 2}}},
      {2, {0, 0, 0}, {}, {0}, {0, 1}, {E::ColorCount{2, 1}}},
      {2, {0, 0, 0}, {}, {0, 0}, {0}, {E::PartitionCount{2, 1}}},
      {2, {1, 1, 1}, {0}, {0, 0}, {0, 1}, {E::FirstOffset{1}}},
      {2, {0, 2, 1}, {1, 0}, {0, 0}, {0, 1}, {E::NonmonotonicOffsets{1}}},
      {2, {0, 1, 1}, {1, 0}, {0, 0}, {0, 1}, {E::TerminalOffset{2, 1}}},
      {2, {0, 1, 2}, {1, 7}, {0, 0}, {0, 1}, {E::NeighborOutOfBounds{1, 7}}},
      {2, {0, 1, 2}, {1, 0}, {0, 0}, {2, 1}, {E::PartitionVertexOutOfBounds{0, 2}}},
      {2, {0, 1, 2}, {1, 0}, {0, 0}, {1, 1}, {E::DuplicatePartitionVertex{1}}},
      {2, {0, 1, 2}, {1, 0}, {0, 1}, {1, 0}, {E::NonmonotonicPartitionColors{1}}},
  };
  for (const Case& c : cases) {
    const auto result = NautyInput::try_new(c.n, c.offsets, c.nbrs, c.colors, c.order);
    // Reading error() from a result that holds a value would be invalid, so the test has to stop
    // here when an input is unexpectedly accepted.
    ASSERT_FALSE(result.has_value()) << vesk::debug(c.error);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(vesk::debug(NautyError{E::NonmonotonicOffsets{1}}), "NonmonotonicOffsets { vertex: 1 }");
  EXPECT_EQ(vesk::debug(NautyError{E::ReentrantCall{}}), "ReentrantCall");
  EXPECT_EQ(vesk::debug(NautyError{E::GeneratorCallbackPanicked{}}), "GeneratorCallbackPanicked");
  EXPECT_EQ(vesk::debug(NautyError::from_shim_code(13)), "InvalidPartition");
}

TEST(NautyBinding, RepeatedEntriesAreRefused) {
  const auto input = NautyInput::try_new(2, {0, 2, 4}, {1, 1, 0, 0}, {0, 0}, {0, 1});
  // Construction does not look for repeated neighbours within a row, so this input is accepted and
  // the refusal comes only when it is run.
  ASSERT_TRUE(input.has_value());
  const auto out = vesk::graph::nauty_sys::run(*input);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), NautyError{NautyError::InvalidCsr{}});
}

// Rows need not be symmetric: arcs without their reverse are a directed graph,
// whose group nauty finds only in digraph mode (undirected mode misreads
// several of these).
TEST(NautyBinding, AsymmetricRowsGiveTheGroupOfTheDigraph) {
  std::mt19937 rng(8);
  for (int round = 0; round < 300; ++round) {
    // Between 2 and 6 vertices, so the brute force below visits at most 6! = 720 permutations per
    // round.
    const std::uint32_t n = 2 + rng() % 5;
    std::vector<std::vector<bool>> arc(n, std::vector<bool>(n));
    std::vector<std::uint64_t> offsets{0};
    std::vector<std::uint32_t> nbrs;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j)
        if (rng() % 3 == 0) {
          // Only the arc from i to j is written. The reverse is drawn separately and i may equal
          // j, so one-way arcs and loops both occur.
          arc[i][j] = true;
          nbrs.push_back(j);
        }
      offsets.push_back(nbrs.size());
    }
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    const auto input = NautyInput::try_new(n, offsets, nbrs, std::vector<std::uint32_t>(n, 0), order);
    ASSERT_TRUE(input.has_value());
    const auto out = vesk::graph::nauty_sys::run(*input);
    ASSERT_TRUE(out.has_value());
    // Starts in ascending order, because next_permutation visits every arrangement only when it
    // begins from the smallest one.
    std::vector<std::uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    std::uint64_t automorphisms = 0;
    do {
      // A permutation counts when it maps arcs to arcs and gaps to gaps. With a single colour for
      // the whole graph there is nothing else to preserve.
      bool keeps = true;
      for (std::uint32_t i = 0; i < n && keeps; ++i)
        for (std::uint32_t j = 0; j < n && keeps; ++j) keeps = arc[i][j] == arc[perm[i]][perm[j]];
      automorphisms += keeps;
    } while (std::next_permutation(perm.begin(), perm.end()));
    EXPECT_EQ(out->group_size_mantissa * std::pow(10.0, out->group_size_exponent), static_cast<double>(automorphisms))
        << "round " << round;
  }
}

TEST(NautyBinding, EmptyInputDoesNotCallTheShim) {
  // No vertices still means one offset, the leading 0, since there is one more offset than there
  // are vertices.
  const auto input = NautyInput::try_new(0, {0}, {}, {}, {});
  ASSERT_TRUE(input.has_value());
  const auto out = vesk::graph::nauty_sys::run(*input);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->canonical_labeling.empty());
  // The group on no vertices holds just the empty permutation, so its order is 1 and not 0.
  EXPECT_EQ(out->group_size_mantissa, 1.0);
  EXPECT_EQ(out->group_size_exponent, 0);
}

TEST(NautyBinding, GeneratorCallbackCatchesFailures) {
  vesk::graph::nauty_sys::GeneratorSink sink;
  const int good[] = {1, 0};
  // With two vertices an image of 5 is out of range. The collector is called from C code, which an
  // exception must not cross, so it records the failure in the sink instead.
  const int bad[] = {1, 5};
  vesk::graph::nauty_sys::collect_generator(&sink, good, 2);
  EXPECT_FALSE(sink.panicked);
  vesk::graph::nauty_sys::collect_generator(&sink, bad, 2);  // must not throw
  EXPECT_TRUE(sink.panicked);
  vesk::graph::nauty_sys::collect_generator(&sink, good, 2);  // later generators are still collected
  // The two good generators are stored and the bad one is not. The flag has to be consulted
  // separately, because the count alone does not reveal a loss.
  EXPECT_EQ(sink.generators.size(), 2u);
}

TEST(ExactScientificValue, Table) {
  using vesk::graph::exact_scientific_value;
  // A value is returned only if it is a positive whole number that a double pins down: 2.5 with
  // exponent 1 is 25, while 1.5 and 0.1 are not whole. The largest accepted here is 2^53 =
  // 9007199254740992, and 2^53 + 2 is already refused, since doubles above 2^53 skip integers.
  EXPECT_EQ(exact_scientific_value(1.0, 0), std::optional<u128>(1));
  EXPECT_EQ(exact_scientific_value(2.5, 1), std::optional<u128>(25));
  EXPECT_EQ(exact_scientific_value(1.5, 0), std::nullopt);
  EXPECT_EQ(exact_scientific_value(1.0, -1), std::nullopt);
  EXPECT_EQ(exact_scientific_value(1.0, 39), std::nullopt);
  EXPECT_EQ(exact_scientific_value(1.0, 64), std::nullopt);
  EXPECT_EQ(exact_scientific_value(9.007199254740992, 15), std::optional<u128>(9007199254740992ull));
  EXPECT_EQ(exact_scientific_value(9.007199254740994, 15), std::nullopt);
  // The mantissa 3.6288 has no exact binary form, yet the whole number 3628800 has to come back
  // unharmed.
  EXPECT_EQ(exact_scientific_value(3.6288, 6), std::optional<u128>(3628800));
  EXPECT_EQ(exact_scientific_value(-1.0, 0), std::nullopt);
  EXPECT_EQ(vesk::debug(AutomorphismGroupOrder::from_scientific(1.0, 0)), "Exact(1)");
  EXPECT_EQ(vesk::debug(AutomorphismGroupOrder::from_scientific(2.5, 20)),
            "Approximate { mantissa: 2.5, exponent: 20 }");
}

// The backend -----------------------------------------------------------------

TEST(Automorphisms, SmallGraphs) {
  // A graph without nodes has empty lists and zero orbits, but its group still has one element.
  const AutomorphismOutput empty = uncoloured(Graph());
  EXPECT_EQ(empty.node_count, 0u);
  EXPECT_EQ(empty.orbit_count, 0u);
  EXPECT_TRUE(empty.canonical_labeling.empty() && empty.orbits.empty() && empty.generators.empty());
  EXPECT_EQ(empty.group_order, exact(1));

  const AutomorphismOutput one = uncoloured(G(1, {}));
  EXPECT_EQ(values(one.canonical_labeling), std::vector<std::uint32_t>{0});
  EXPECT_EQ(values(one.orbits), std::vector<std::uint32_t>{0});
  EXPECT_TRUE(one.generators.empty());
  EXPECT_EQ(one.group_order, exact(1));

  const AutomorphismOutput triangle = uncoloured(G(3, {{0, 1}, {1, 2}, {0, 2}}));
  EXPECT_EQ(triangle.group_order, exact(6));
  EXPECT_EQ(triangle.orbit_count, 1u);
  EXPECT_EQ(values(triangle.orbits), (std::vector<std::uint32_t>{0, 0, 0}));

  const AutomorphismOutput path = uncoloured(G(3, {{0, 1}, {1, 2}}));
  EXPECT_EQ(path.group_order, exact(2));
  EXPECT_EQ(values(path.orbits), (std::vector<std::uint32_t>{0, 1, 0}));
  EXPECT_EQ(path.orbit_count, 2u);
  ASSERT_EQ(path.generators.size(), 1u);
  // A generator lists the image of each node by position: 0 goes to 2, 1 stays, and 2 goes to 0.
  EXPECT_EQ(values(path.generators[0]), (std::vector<std::uint32_t>{2, 1, 0}));

  EXPECT_EQ(uncoloured(G(3, {})).group_order, exact(6));
  // 20! is 2432902008176640000, well above 2^53, so the order is reported as approximate although
  // a 128-bit integer could hold it. The comparison is by ratio for that reason.
  const AutomorphismOutput twenty = uncoloured(G(20, {}));
  ASSERT_TRUE(std::holds_alternative<AutomorphismGroupOrder::Approximate>(twenty.group_order.variant));
  const auto approx = std::get<AutomorphismGroupOrder::Approximate>(twenty.group_order.variant);
  EXPECT_NEAR(approx.mantissa * std::pow(10.0, approx.exponent) / 2432902008176640000.0, 1.0, 1e-12);
}

TEST(Automorphisms, DistinctColoursGiveTheColourOrder) {
  const Graph g = G(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  // Colours run from 10 for node 0 down to 7 for node 3, and the labelling starts with the least
  // colour, hence 3, 2, 1, 0. Without colours this square would have 8 automorphisms.
  const auto out = vesk::graph::automorphisms_nauty(g, [](NodeId u) { return 10 - static_cast<int>(u.value); });
  EXPECT_EQ(values(out.canonical_labeling), (std::vector<std::uint32_t>{3, 2, 1, 0}));
  EXPECT_TRUE(out.generators.empty());
  EXPECT_EQ(out.group_order, exact(1));
  EXPECT_EQ(out.orbit_count, 4u);
}

// Parallel edges and loops: the group is that of the multigraph.
// Canonicalisation colours a node by a pair (class, cell), compared as a pair:
// any ordered colour type gives what its dense ranks give.
TEST(Automorphisms, PairColoursActAsTheirRanks) {
  const Graph g = G(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {0, 3}});
  const std::vector<std::pair<std::string, std::uint32_t>> colour = {{"b", 0}, {"a", 1}, {"a", 1},
                                                                     {"b", 0}, {"a", 1}, {"a", 1}};
  // The pair ("a", 1) sorts before ("b", 0) because the string decides first, so it has rank 0 and
  // the other rank 1.
  const std::vector<int> rank = {1, 0, 0, 1, 0, 0};
  const auto by_pair = vesk::graph::automorphisms_nauty(g, [&](NodeId u) { return colour[u.index()]; });
  const auto by_rank = vesk::graph::automorphisms_nauty(g, [&](NodeId u) { return rank[u.index()]; });
  EXPECT_EQ(by_pair, by_rank);
  // The cell of the least colour comes first.
  EXPECT_EQ(rank[by_pair.canonical_labeling[0].index()], 0);
  EXPECT_EQ(rank[by_pair.canonical_labeling[5].index()], 1);
  // A hexagon with one long diagonal: its two ends can be exchanged, and the two sides of the
  // diagonal can be exchanged independently, giving 2 * 2 = 4. The colours mark just those ends
  // and remove nothing.
  EXPECT_EQ(by_pair.group_order, exact(4));
}

TEST(Automorphisms, MultigraphsKeepEdgeMultiplicities) {
  struct Case {
    const char* name;
    Graph g;
    u128 order;
    std::vector<std::uint32_t> orbits;
  };
  // Orbits are written with the least node as the name. In the star, the double ray sets node 1
  // apart while 2 and 3 still swap, giving {0, 1, 2, 2}. Merging parallel edges would wrongly give
  // order 6, and counting loops only as present or absent would let the path with one and two
  // loops be mirrored.
  const std::vector<Case> cases = {
      {"path with a double end edge", G(3, {{0, 1}, {0, 1}, {1, 2}}), 1, {0, 1, 2}},
      {"path with both end edges double", G(3, {{0, 1}, {0, 1}, {1, 2}, {2, 1}}), 2, {0, 1, 0}},
      {"double edge", G(2, {{0, 1}, {0, 1}}), 2, {0, 0}},
      {"path with a loop on one end", G(3, {{0, 1}, {1, 2}, {0, 0}}), 1, {0, 1, 2}},
      {"path with a loop on each end", G(3, {{0, 1}, {1, 2}, {0, 0}, {2, 2}}), 2, {0, 1, 0}},
      {"path with one and two loops on the ends", G(3, {{0, 1}, {1, 2}, {0, 0}, {2, 2}, {2, 2}}), 1, {0, 1, 2}},
      {"star with one double ray", G(4, {{0, 1}, {0, 1}, {0, 2}, {0, 3}}), 2, {0, 1, 2, 2}},
      {"triangle with one double side", G(3, {{0, 1}, {1, 2}, {2, 0}, {2, 0}}), 2, {0, 1, 0}},
      {"two isolated looped nodes and a bare one", G(3, {{0, 0}, {2, 2}}), 2, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    const AutomorphismOutput out = uncoloured(c.g);
    EXPECT_EQ(out.group_order, exact(c.order)) << c.name;
    EXPECT_EQ(values(out.orbits), c.orbits) << c.name;
    // The labelling and the generators must speak of the graph's own nodes only, with no trace of
    // extra vertices used to encode multiplicities.
    EXPECT_EQ(out.canonical_labeling.size(), c.g.node_count()) << c.name;
    for (const auto& gen : out.generators) EXPECT_EQ(gen.size(), c.g.node_count()) << c.name;
  }
}

// Brute force over all node permutations of small coloured multigraphs.
struct Multigraph {
  std::size_t n;
  // A repeated pair is a parallel edge and a pair with equal ends is a loop. The direction in
  // which a pair is written carries no meaning.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::vector<int> colors;
};

// Edge counts as a symmetric matrix: edges {0, 1}, {0, 1}, {0, 0} give 2 at both [0][1] and
// [1][0], and 1 at [0][0]. A loop is counted once, as both its ends are the same cell.
std::vector<std::vector<int>> multiplicity(const Multigraph& m) {
  std::vector<std::vector<int>> count(m.n, std::vector<int>(m.n, 0));
  for (auto [a, b] : m.edges) {
    ++count[a][b];
    if (a != b) ++count[b][a];
  }
  return count;
}

// Draws 1 to max_n nodes, up to 2n + 1 edges and colours from 0 to kinds - 1. Ends are drawn
// independently, so loops and parallel edges are frequent, and a graph of one node can have loops
// only. Both max_n and kinds must be positive, as they are used as divisors.
Multigraph random_multigraph(std::mt19937& rng, std::size_t max_n, int kinds) {
  Multigraph m;
  m.n = 1 + rng() % max_n;
  const std::size_t edge_count = rng() % (2 * m.n + 2);
  for (std::size_t i = 0; i < edge_count; ++i) m.edges.emplace_back(rng() % m.n, rng() % m.n);
  for (std::size_t u = 0; u < m.n; ++u) m.colors.push_back(static_cast<int>(rng() % static_cast<unsigned>(kinds)));
  return m;
}

TEST(Automorphisms, AgreeWithBruteForceOnRandomMultigraphs) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    // At most 6 nodes keeps the brute force to 720 permutations, and the number of colours cycles
    // through 1, 2 and 3.
    const Multigraph m = random_multigraph(rng, 6, 1 + round % 3);
    const Graph g = G(m.n, m.edges);
    const auto count = multiplicity(m);
    std::vector<std::uint32_t> perm(m.n);
    std::iota(perm.begin(), perm.end(), 0u);
    u128 order = 0;
    std::vector<std::uint32_t> orbit(m.n);
    std::iota(orbit.begin(), orbit.end(), 0u);
    auto is_automorphism = [&](const std::vector<std::uint32_t>& p) {
      for (std::size_t a = 0; a < m.n; ++a) {
        if (m.colors[a] != m.colors[p[a]]) return false;
        for (std::size_t b = 0; b < m.n; ++b)
          if (count[a][b] != count[p[a]][p[b]]) return false;
      }
      return true;
    };
    do {
      // In a do-while loop, continue jumps to the condition, so the next permutation is still
      // produced after one is rejected.
      if (!is_automorphism(perm)) continue;
      ++order;
      for (std::size_t a = 0; a < m.n; ++a) orbit[a] = std::min(orbit[a], perm[a]);
    } while (std::next_permutation(perm.begin(), perm.end()));
    // Least member of each orbit: close under the found images.
    for (std::size_t a = 0; a < m.n; ++a) orbit[a] = orbit[orbit[a]];

    const auto out = vesk::graph::automorphisms_nauty(g, [&](NodeId u) { return m.colors[u.index()]; });
    ASSERT_EQ(out.group_order, exact(order)) << "round " << round;
    std::vector<std::uint32_t> least(m.n);
    for (std::size_t a = 0; a < m.n; ++a) least[a] = out.orbits[a].value;
    for (const auto& gen : out.generators) {
      std::vector<std::uint32_t> p;
      for (const NodeId v : gen) p.push_back(v.value);
      // Which generators nauty picks is not fixed, so each is tested for being an automorphism and
      // not compared with an expected list.
      EXPECT_TRUE(is_automorphism(p)) << "round " << round;
      EXPECT_NE(p,
                [&] {
                  std::vector<std::uint32_t> id(m.n);
                  std::iota(id.begin(), id.end(), 0u);
                  return id;
                }())
          << "no identity generator, round " << round;
    }
    // Same orbit partition as brute force (both name the least member).
    std::vector<std::uint32_t> brute(m.n);
    {
      // Brute-force orbits by closure over all automorphisms.
      std::vector<std::set<std::uint32_t>> reach(m.n);
      std::iota(perm.begin(), perm.end(), 0u);
      do {
        if (!is_automorphism(perm)) continue;
        // Collects every image of a node under the whole group. That set is already its full
        // orbit, with the node itself contributed by the identity, and since a std::set is ordered
        // its first element is the name the backend uses.
        for (std::size_t a = 0; a < m.n; ++a) reach[a].insert(perm[a]);
      } while (std::next_permutation(perm.begin(), perm.end()));
      for (std::size_t a = 0; a < m.n; ++a) brute[a] = *reach[a].begin();
    }
    EXPECT_EQ(least, brute) << "round " << round;
    // Nodes of one orbit share a name, so the number of distinct names is the number of orbits.
    EXPECT_EQ(out.orbit_count, std::set<std::uint32_t>(brute.begin(), brute.end()).size());
  }
}

// Canonical labelling of a multigraph: relabelled copies give one canonical form.
std::pair<std::vector<int>, std::multiset<std::pair<std::uint32_t, std::uint32_t>>> canonical_form(
    const Multigraph& m) {
  const auto out = vesk::graph::automorphisms_nauty(G(m.n, m.edges), [&](NodeId u) { return m.colors[u.index()]; });
  // Inverts the labelling, which lists nodes by position: {2, 0, 1} makes position[2] = 0,
  // position[0] = 1 and position[1] = 2. Edges need the position of a node, colours the node at a
  // position.
  std::vector<std::uint32_t> position(m.n);
  for (std::size_t k = 0; k < m.n; ++k) position[out.canonical_labeling[k].index()] = static_cast<std::uint32_t>(k);
  std::vector<int> colors(m.n);
  for (std::size_t k = 0; k < m.n; ++k) colors[k] = m.colors[out.canonical_labeling[k].index()];
  std::multiset<std::pair<std::uint32_t, std::uint32_t>> edges;
  // Ordering the two ends drops the direction an edge was written in, and the multiset keeps
  // parallel edges apart while ignoring the order of the list.
  for (auto [a, b] : m.edges) edges.emplace(std::min(position[a], position[b]), std::max(position[a], position[b]));
  return {colors, edges};
}

// Builds an isomorphic copy in which node u becomes p[u]. Colours and edges must move by the same
// p, or the copy would be a different graph.
Multigraph relabel(const Multigraph& m, std::mt19937& rng) {
  std::vector<std::uint32_t> p(m.n);
  std::iota(p.begin(), p.end(), 0u);
  std::shuffle(p.begin(), p.end(), rng);
  Multigraph r{m.n, {}, std::vector<int>(m.n)};
  for (std::size_t u = 0; u < m.n; ++u) r.colors[p[u]] = m.colors[u];
  for (auto [a, b] : m.edges) r.edges.emplace_back(p[a], p[b]);
  // Shuffles the edge list as well, so that a labelling influenced by the order of input edges
  // would be noticed.
  std::shuffle(r.edges.begin(), r.edges.end(), rng);
  return r;
}

TEST(Automorphisms, CanonicalLabellingOfMultigraphsIsInvariant) {
  std::mt19937 rng(9);
  for (int round = 0; round < 600; ++round) {
    // No brute force is needed here, so the graphs may have up to 9 nodes.
    const Multigraph m = random_multigraph(rng, 9, 1 + round % 2);
    const auto form = canonical_form(m);
    for (int copy = 0; copy < 3; ++copy) EXPECT_EQ(canonical_form(relabel(m, rng)), form) << "round " << round;
  }
}

// Against dreadnaut (Debian nauty), data from tools/gen_nauty_reference.py.
std::vector<std::uint32_t> numbers(const std::string& text, char sep) {
  std::vector<std::uint32_t> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, sep))
    if (!item.empty()) out.push_back(static_cast<std::uint32_t>(std::stoul(item)));
  return out;
}

TEST(Automorphisms, AgreeWithDreadnaut) {
  std::ifstream in(VESK_TESTS_DIR "/graph/data/dreadnaut_random.txt");
  ASSERT_TRUE(in) << "reference data";
  std::string line;
  int graphs = 0;
  while (std::getline(in, line)) {
    // One line describes one graph as key=value tokens separated by spaces. Splitting at the first
    // '=' allows an empty value, as an edgeless graph would need.
    std::map<std::string, std::string> field;
    std::stringstream ss(line);
    std::string token;
    while (ss >> token) field[token.substr(0, token.find('='))] = token.substr(token.find('=') + 1);
    const std::size_t n = std::stoul(field["n"]);
    const auto colors = numbers(field["colors"], ',');
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    // Edges are split in two stages, first at commas into pieces such as "0-1" and then at the
    // dash, because the helper for numbers handles one separator at a time.
    for (const auto& e : [&] {
           std::vector<std::string> parts;
           std::stringstream es(field["edges"]);
           std::string part;
           while (std::getline(es, part, ',')) parts.push_back(part);
           return parts;
         }()) {
      const auto ends = numbers(e, '-');
      edges.emplace_back(ends[0], ends[1]);
    }
    const auto out = vesk::graph::automorphisms_nauty(G(n, edges), [&](NodeId u) { return colors[u.index()]; });
    const std::string size = field["grpsize"];
    // A size without an 'e' is written out in full and must match exactly. One in scientific
    // notation has been rounded, so the ratio is compared with a tolerance.
    if (size.find('e') == std::string::npos) {
      EXPECT_EQ(out.group_order, exact(std::stoull(size))) << line;
    } else {
      ASSERT_TRUE(std::holds_alternative<AutomorphismGroupOrder::Approximate>(out.group_order.variant)) << line;
      const auto a = std::get<AutomorphismGroupOrder::Approximate>(out.group_order.variant);
      EXPECT_NEAR(a.mantissa * std::pow(10.0, a.exponent) / std::stod(size), 1.0, 1e-9) << line;
    }
    EXPECT_EQ(values(out.orbits), numbers(field["orbits"], ',')) << line;
    ++graphs;
  }
  // An empty or shortened data file would otherwise let the loop pass without having compared
  // much.
  EXPECT_GT(graphs, 200);
}

// nauty's work areas and the shim's state are per thread: runs on several
// threads at once give what one thread gives.
TEST(Automorphisms, ThreadsRunIndependently) {
  std::mt19937 rng(31);
  std::vector<Multigraph> graphs;
  for (int i = 0; i < 200; ++i) graphs.push_back(random_multigraph(rng, 12, 2));
  // Builds its own Graph for every run and only reads the shared list, so several threads can call
  // it at once without a lock.
  auto run_all = [&] {
    std::vector<AutomorphismOutput> out;
    for (const Multigraph& m : graphs)
      out.push_back(vesk::graph::automorphisms_nauty(G(m.n, m.edges), [&](NodeId u) { return m.colors[u.index()]; }));
    return out;
  };
  const auto expected = run_all();
  // The vector keeps its four elements throughout, which keeps each thread's reference valid until
  // the joins below.
  std::vector<std::vector<AutomorphismOutput>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&r, &run_all] {
      for (int k = 0; k < 5; ++k) r = run_all();
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

// A colour callback may itself run the backend, and a run on a large graph
// (whose working lists are not kept) does not disturb the runs after it.
TEST(Automorphisms, NestedAndLargeRunsLeaveLaterRunsIntact) {
  const Graph path = G(3, {{0, 1}, {1, 2}});
  const Graph square = G(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  const AutomorphismOutput expected = uncoloured(square);
  // The callback starts complete runs of its own, so the outer run has to ask for its colours
  // before it enters nauty, where a nested run is refused. It must also keep its working lists
  // apart from those of the inner runs.
  const AutomorphismOutput nested = vesk::graph::automorphisms_nauty(square, [&](NodeId) {
    EXPECT_EQ(uncoloured(path).group_order, exact(2));
    return 0;
  });
  EXPECT_EQ(nested, expected);
  EXPECT_EQ(expected.group_order, exact(8));

  const std::uint32_t big = 35000;  // 70000 neighbour entries: more than a thread keeps
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t i = 1; i < big; ++i) edges.emplace_back(i - 1, i);
  // The path has 34999 edges, and this one makes 35000, each listed from both ends. It also marks
  // one end of the path, so mirroring is no longer possible and every node is an orbit of its own.
  edges.emplace_back(0, 1);  // one parallel pair: the multigraph encoding
  const AutomorphismOutput large = uncoloured(G(big, edges));
  EXPECT_EQ(large.group_order, exact(1));
  EXPECT_EQ(large.orbit_count, big);
  EXPECT_EQ(uncoloured(square), expected);
  EXPECT_EQ(uncoloured(path).group_order, exact(2));
}

// The graph relabelled by the canonical labelling of `out`: the colours in
// canonical order, then the edges between canonical positions, sorted.
std::pair<std::vector<int>, std::vector<std::pair<std::uint32_t, std::uint32_t>>> relabelled(
    const AutomorphismOutput& out, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges,
    const std::vector<int>& colors) {
  // Turns the list of nodes by position into positions by node, which the edges below need.
  std::vector<std::uint32_t> at(out.canonical_labeling.size());
  std::vector<int> c;
  for (std::uint32_t k = 0; k < at.size(); ++k) {
    at[out.canonical_labeling[k].value] = k;
    c.push_back(colors[out.canonical_labeling[k].value]);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> e;
  for (const auto& [a, b] : edges) e.emplace_back(std::min(at[a], at[b]), std::max(at[a], at[b]));
  // Edges arrive in whatever order the caller holds them, so two lists are comparable only once
  // sorted. Repeated edges stay repeated.
  std::ranges::sort(e);
  return {c, e};
}

// The orbits the generators of `out` generate, each named by its least node.
std::vector<std::uint32_t> generated_orbits(const AutomorphismOutput& out, std::size_t n) {
  // A union-find forest: each node is joined with its image under each generator, which is enough
  // to connect whole orbits without composing any permutations.
  std::vector<std::uint32_t> root(n);
  std::iota(root.begin(), root.end(), 0u);
  const auto find = [&](std::uint32_t v) {
    while (root[v] != v) v = root[v] = root[root[v]];
    return v;
  };
  for (const auto& g : out.generators)
    for (std::uint32_t v = 0; v < n; ++v) {
      const std::uint32_t a = find(v), b = find(g[v].value);
      // The smaller root always becomes the parent, so a tree's root is its least member. Joining
      // 0 with 2 and then 2 with 3 leaves 0 as the root of all three.
      root[std::max(a, b)] = std::min(a, b);
    }
  // Nodes may still point at an intermediate parent, so a last pass replaces each entry by its
  // final root.
  for (std::uint32_t v = 0; v < n; ++v) root[v] = find(v);
  return root;
}

// Puts the exact and the approximate form on one scale. A logarithm is needed because an order
// such as 2^2001, about 10^602, overflows a double.
double log10_order(const AutomorphismGroupOrder& o) {
  if (const auto* e = std::get_if<AutomorphismGroupOrder::Exact>(&o.variant))
    return std::log10(static_cast<double>(e->value));
  const auto& a = std::get<AutomorphismGroupOrder::Approximate>(o.variant);
  return std::log10(a.mantissa) + a.exponent;
}

// The group found with twins searched as one is the group nauty finds: the
// same orbits and order, generators that are colour-preserving automorphisms
// generating those orbits; and its labelling is canonical: a renumbered graph
// comes out as the same graph. Simple graphs with many twins and without.
TEST(Automorphisms, GroupWithTwinsSearchedAsOneIsTheGroup) {
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    // A random simple graph, then twins: copies of some nodes' rows.
    const std::size_t base = 2 + rng() % 8;
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::size_t i = 0; i < 2 * base; ++i) {
      const auto a = static_cast<std::uint32_t>(rng() % base), b = static_cast<std::uint32_t>(rng() % base);
      // Loops are dropped, and the set with ordered ends absorbs repeats, so the graph stays
      // simple whatever is drawn.
      if (a != b) edges.emplace(std::min(a, b), std::max(a, b));
    }
    std::vector<int> colors;
    for (std::size_t u = 0; u < base; ++u) colors.push_back(static_cast<int>(rng() % 2));
    std::size_t n = base;
    for (std::size_t copies = rng() % 6; copies-- > 0;) {
      const auto of = static_cast<std::uint32_t>(rng() % base);
      const auto twin = static_cast<std::uint32_t>(n++);
      // Walks over a snapshot, because the loop adds edges to the set it reads from. If the copied
      // node is 1 with edges {0, 1} and {1, 4} and the twin is 6, the new edges are {0, 6} and {4,
      // 6}; the twin is not joined to its model.
      for (const auto& [a, b] : std::vector(edges.begin(), edges.end()))
        if (a == of || b == of) edges.emplace(std::min(a == of ? b : a, twin), std::max(a == of ? b : a, twin));
      // In every third round the twin takes the other colour, so it cannot be exchanged with its
      // model despite equal neighbours. A search that grouped twins by rows alone would then
      // report too large a group.
      colors.push_back(round % 3 == 0 ? 1 - colors[of] : colors[of]);
    }
    const Graph g = G(n, std::vector(edges.begin(), edges.end()));
    const auto colour = [&](NodeId u) { return colors[u.index()]; };
    const AutomorphismOutput full = vesk::graph::automorphisms_nauty(g, colour);
    const AutomorphismOutput group = vesk::graph::automorphisms_nauty_twins_as_one(g, colour);
    EXPECT_EQ(group.node_count, n);
    EXPECT_EQ(group.orbits, full.orbits) << round;
    EXPECT_EQ(group.orbit_count, full.orbit_count) << round;
    // The two searches may report the order in different forms, one exact and one approximate, so
    // logarithms are compared.
    EXPECT_NEAR(log10_order(group.group_order), log10_order(full.group_order), 1e-9) << round;
    // The two searches may choose different generators, so these are tested on their own. Mapping
    // every edge onto an edge is sufficient for a permutation, since distinct edges have distinct
    // images and none can be left out.
    for (const auto& p : group.generators) {
      for (std::uint32_t v = 0; v < n; ++v) EXPECT_EQ(colors[p[v].value], colors[v]);
      for (const auto& [a, b] : edges)
        EXPECT_TRUE(edges.contains({std::min(p[a].value, p[b].value), std::max(p[a].value, p[b].value)}));
    }
    EXPECT_EQ(generated_orbits(group, n), values(full.orbits)) << round;
    // Renumbered at random: the same graph in canonical order.
    std::vector<std::uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> moved;
    for (const auto& [a, b] : edges) moved.emplace_back(perm[a], perm[b]);
    std::vector<int> moved_colors(n);
    // Colours travel with their nodes under the same permutation as the edges.
    for (std::uint32_t v = 0; v < n; ++v) moved_colors[perm[v]] = colors[v];
    const AutomorphismOutput other =
        vesk::graph::automorphisms_nauty_twins_as_one(G(n, moved), [&](NodeId u) { return moved_colors[u.index()]; });
    // The labellings themselves may differ by an automorphism and by the renumbering, so the
    // graphs they produce are compared instead.
    EXPECT_EQ(relabelled(group, std::vector(edges.begin(), edges.end()), colors),
              relabelled(other, moved, moved_colors))
        << round;
  }
}

// Many pairs of twins: nauty alone walks the graph once per pair; searched as
// one, the group of 2^2000 is found in one short run.
TEST(Automorphisms, ManyTwinsAreSearchedAsOne) {
  // 6000 nodes in all: 2000 on the path, each with two leaves hanging from it.
  const std::uint32_t sites = 2000;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t i = 0; i < sites; ++i) {
    if (i > 0) edges.emplace_back(3 * (i - 1), 3 * i);
    edges.emplace_back(3 * i, 3 * i + 1);
    edges.emplace_back(3 * i, 3 * i + 2);
  }
  const auto colour = [](NodeId u) { return u.value % 3 == 0 ? 0 : 1; };
  const AutomorphismOutput group = vesk::graph::automorphisms_nauty_twins_as_one(G(3 * sites, edges), colour);
  EXPECT_LT(group.search_nodes, 100u);
  // Each of the 2000 pairs swaps on its own and the whole path can be mirrored as well, so the
  // order is 2^2001, whose logarithm is about 602.4.
  EXPECT_NEAR(log10_order(group.group_order), (sites + 1) * std::log10(2.0), 1e-6);
  // Mirroring joins the 2000 path nodes in twos and the 4000 leaves in fours, which makes 1000 +
  // 1000 orbits.
  EXPECT_EQ(group.orbit_count, sites);  // the path mirrored, and the twins with their mirror images
  EXPECT_EQ(group.canonical_labeling.size(), 3 * sites);
}

TEST(Automorphisms, ColourCallbackOncePerNodeAscending) {
  std::vector<std::uint32_t> asked;
  // Nodes 2 and 3 have no edges and must be asked about all the same. Callers with callbacks that
  // keep state can rely on the ascending order and the single call.
  vesk::graph::automorphisms_nauty(G(4, {{0, 1}}), [&](NodeId u) {
    asked.push_back(u.value);
    return 1;
  });
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

}  // namespace
