#pragma once
// Automorphism groups and canonical labellings of node-coloured graphs, through
// nauty's sparse-graph search, and canonical keys of labelled graphs.
//
// nauty reads an undirected graph's rows as sets, so it is only ever given
// simple graphs: `automorphisms_nauty` hands a simple graph over as it is; a
// multigraph is first encoded exactly as a simple coloured graph:
// - the loops of a node join its colour (as a count: two loops on one node are
//   parallel loops), and do not reach nauty as edges;
// - the k ≥ 2 parallel edges between two nodes become one bundle node, coloured
//   by k, joined to both ends.
// Bundle colours sort after every node colour, so the canonical labelling keeps
// the graph's nodes in its first positions; generators and orbits are cut back
// to the graph's nodes. Since a bundle node is fixed by its two ends, the group
// of the encoding acts on the nodes exactly as the group of the multigraph (the
// node permutations that keep colours and every edge multiplicity, loops
// included); the group order is that of this group.
//
// Layers: `automorphisms_nauty` (here) turns a graph into `nauty_sys::NautyInput`;
// `nauty_sys::run` calls the C shim (src/graph/nauty/shim.c), the only code that
// sees nauty's headers. The backend checks its input once, in
// `NautyInput::try_new`, and then calls the shim's entry for checked input.
// State beyond a call is per thread only: nauty's work areas, and the working
// lists of the backend and the shim, kept for graphs of up to about 2^16 entries
// (a megabyte in the shim) and released when the thread ends.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// The order of an automorphism group: exact when nauty's mantissa and exponent
// give an integer of at most 2^53, otherwise nauty's figures unchanged.
struct AutomorphismGroupOrder {
  struct Exact {
    unsigned __int128 value;
    friend bool operator==(const Exact&, const Exact&) = default;
    void debug_fmt(DebugOut& out) const;  // Exact(6)
  };
  struct Approximate {
    double mantissa;
    std::int32_t exponent;  // the order is mantissa * 10^exponent
    friend bool operator==(const Approximate&, const Approximate&) = default;
    VESK_RECORD(Approximate, mantissa, exponent)
  };
  using Variant = std::variant<Exact, Approximate>;
  enum class Kind : std::uint8_t { Exact, Approximate };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");
  Variant variant{Exact{1}};

  Kind kind() const { return static_cast<Kind>(variant.index()); }

  static AutomorphismGroupOrder from_scientific(double mantissa, std::int32_t exponent);
  friend bool operator==(const AutomorphismGroupOrder&, const AutomorphismGroupOrder&) = default;
  void debug_fmt(DebugOut& out) const { out.value(variant); }
};

// mantissa * 10^exponent when that is an integer of at most 2^53 (within two
// units of rounding); none for a negative exponent or a value out of range.
std::optional<unsigned __int128> exact_scientific_value(double mantissa, std::int32_t exponent);

// What `automorphisms_nauty` finds.
struct AutomorphismOutput {
  std::uint64_t node_count = 0;
  std::uint64_t orbit_count = 0;
  // For each node, the least node of its orbit.
  std::vector<NodeId> orbits;
  // Entry k is the node placed at canonical position k.
  std::vector<NodeId> canonical_labeling;
  // Generators of the colour-preserving group, in nauty's order; entry i of a
  // generator is the image of node i. None is the identity.
  std::vector<std::vector<NodeId>> generators;
  AutomorphismGroupOrder group_order;
  // The nodes of nauty's search tree the run entered (0 when nauty was not
  // called): a measure of its work, which grows with the tree.
  std::uint64_t search_nodes = 0;
  // Whether the run stopped at its node limit: then only `node_count` and
  // `search_nodes` (one past the limit) are set, every list is empty and the
  // group order is 1.
  bool stopped = false;

  friend bool operator==(const AutomorphismOutput&, const AutomorphismOutput&) = default;
  void debug_fmt(DebugOut& out) const;
};

// Why a nauty run was refused or failed (debug form only).
struct NautyError {
  struct OffsetCount {
    std::uint64_t expected, actual;
    friend bool operator==(const OffsetCount&, const OffsetCount&) = default;
    VESK_RECORD(OffsetCount, expected, actual)
  };
  struct FirstOffset {
    std::uint64_t actual;
    friend bool operator==(const FirstOffset&, const FirstOffset&) = default;
    VESK_RECORD(FirstOffset, actual)
  };
  struct NonmonotonicOffsets {
    std::uint64_t vertex;
    friend bool operator==(const NonmonotonicOffsets&, const NonmonotonicOffsets&) = default;
    VESK_RECORD(NonmonotonicOffsets, vertex)
  };
  struct TerminalOffset {
    std::uint64_t expected, actual;
    friend bool operator==(const TerminalOffset&, const TerminalOffset&) = default;
    VESK_RECORD(TerminalOffset, expected, actual)
  };
  struct ColorCount {
    std::uint64_t expected, actual;
    friend bool operator==(const ColorCount&, const ColorCount&) = default;
    VESK_RECORD(ColorCount, expected, actual)
  };
  struct NeighborOutOfBounds {
    std::uint64_t position;
    std::uint32_t neighbor;
    friend bool operator==(const NeighborOutOfBounds&, const NeighborOutOfBounds&) = default;
    VESK_RECORD(NeighborOutOfBounds, position, neighbor)
  };
  struct PartitionCount {
    std::uint64_t expected, actual;
    friend bool operator==(const PartitionCount&, const PartitionCount&) = default;
    VESK_RECORD(PartitionCount, expected, actual)
  };
  struct PartitionVertexOutOfBounds {
    std::uint64_t position;
    std::uint32_t vertex;
    friend bool operator==(const PartitionVertexOutOfBounds&, const PartitionVertexOutOfBounds&) = default;
    VESK_RECORD(PartitionVertexOutOfBounds, position, vertex)
  };
  struct DuplicatePartitionVertex {
    std::uint32_t vertex;
    friend bool operator==(const DuplicatePartitionVertex&, const DuplicatePartitionVertex&) = default;
    VESK_RECORD(DuplicatePartitionVertex, vertex)
  };
  struct NonmonotonicPartitionColors {
    std::uint64_t position;
    friend bool operator==(const NonmonotonicPartitionColors&, const NonmonotonicPartitionColors&) = default;
    VESK_RECORD(NonmonotonicPartitionColors, position)
  };
  struct VertexCountOverflow {
    std::uint64_t count;
    friend bool operator==(const VertexCountOverflow&, const VertexCountOverflow&) = default;
    VESK_RECORD(VertexCountOverflow, count)
  };
  struct DegreeOverflow {
    std::uint64_t vertex, degree;
    friend bool operator==(const DegreeOverflow&, const DegreeOverflow&) = default;
    VESK_RECORD(DegreeOverflow, vertex, degree)
  };
  // The shim's codes 1 to 13, then a failure caught in the generator callback.
  static constexpr std::array<std::string_view, 15> kUnitNames{"",
                                                               "NullPointer",
                                                               "InvalidVertexCount",
                                                               "InvalidCsr",
                                                               "IntegerOverflow",
                                                               "AllocationFailed",
                                                               "ReentrantCall",
                                                               "NTooBig",
                                                               "MTooBig",
                                                               "CanonGraphMissing",
                                                               "Aborted",
                                                               "Killed",
                                                               "Unknown",
                                                               "InvalidPartition",
                                                               "GeneratorCallbackPanicked"};
  template <int Code>
  struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
    static constexpr RecordStyle record_style = RecordStyle::Tuple;
    VESK_NAMED_RECORD(kUnitNames[Code])
  };
  using NullPointer = Unit<1>;
  using InvalidVertexCount = Unit<2>;
  using InvalidCsr = Unit<3>;
  using IntegerOverflow = Unit<4>;
  using AllocationFailed = Unit<5>;
  using ReentrantCall = Unit<6>;
  using NTooBig = Unit<7>;
  using MTooBig = Unit<8>;
  using CanonGraphMissing = Unit<9>;
  using Aborted = Unit<10>;
  using Killed = Unit<11>;
  using Unknown = Unit<12>;
  using InvalidPartition = Unit<13>;
  using GeneratorCallbackPanicked = Unit<14>;

  using Variant =
      std::variant<OffsetCount, FirstOffset, NonmonotonicOffsets, TerminalOffset, ColorCount, NeighborOutOfBounds,
                   PartitionCount, PartitionVertexOutOfBounds, DuplicatePartitionVertex, NonmonotonicPartitionColors,
                   VertexCountOverflow, DegreeOverflow, NullPointer, InvalidVertexCount, InvalidCsr, IntegerOverflow,
                   AllocationFailed, ReentrantCall, NTooBig, MTooBig, CanonGraphMissing, Aborted, Killed, Unknown,
                   InvalidPartition, GeneratorCallbackPanicked>;
  enum class Kind : std::uint8_t {
    OffsetCount,
    FirstOffset,
    NonmonotonicOffsets,
    TerminalOffset,
    ColorCount,
    NeighborOutOfBounds,
    PartitionCount,
    PartitionVertexOutOfBounds,
    DuplicatePartitionVertex,
    NonmonotonicPartitionColors,
    VertexCountOverflow,
    DegreeOverflow,
    NullPointer,
    InvalidVertexCount,
    InvalidCsr,
    IntegerOverflow,
    AllocationFailed,
    ReentrantCall,
    NTooBig,
    MTooBig,
    CanonGraphMissing,
    Aborted,
    Killed,
    Unknown,
    InvalidPartition,
    GeneratorCallbackPanicked
  };
  static_assert(std::variant_size_v<Variant> == 26, "Kind names every alternative of Variant");
  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }

  // The error for a non-zero shim code (1 to 13).
  static NautyError from_shim_code(int code);
  friend bool operator==(const NautyError&, const NautyError&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

namespace detail {
struct NautyInputAccess;
}  // namespace detail

// The binding to the C shim.
namespace nauty_sys {

// A sparse graph with an ordered colour partition, checked: built only by
// `try_new`. Rows need not be symmetric. nauty reads each row as a set of
// neighbours, so `run` refuses a row that names a vertex twice (`InvalidCsr`),
// and runs nauty in digraph mode when a vertex lists itself (a loop) or when
// the rows are not symmetric (arcs, read as a directed graph).
class NautyInput {
 public:
  // Checks, in this order: the vertex count n below 2^31; n + 1 offsets; n
  // colours; n order entries; first offset 0; offsets non-decreasing, each row
  // shorter than 2^31; the last offset is the neighbour count; neighbours below
  // n; the order lists every vertex once with colours non-decreasing.
  static std::expected<NautyInput, NautyError> try_new(std::uint64_t vertex_count, std::vector<std::uint64_t> offsets,
                                                       std::vector<std::uint32_t> neighbors,
                                                       std::vector<std::uint32_t> colors,
                                                       std::vector<std::uint32_t> order);

  const std::vector<std::uint64_t>& offsets() const { return offsets_; }
  const std::vector<std::uint32_t>& neighbors() const { return neighbors_; }
  const std::vector<std::uint32_t>& colors() const { return colors_; }
  const std::vector<std::uint32_t>& order() const { return order_; }

 private:
  friend struct detail::NautyInputAccess;
  NautyInput() = default;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> neighbors_;
  std::vector<std::uint32_t> colors_;
  std::vector<std::uint32_t> order_;
};

struct NautyOutput {
  std::vector<std::uint32_t> canonical_labeling;
  std::vector<std::uint32_t> orbits;
  std::vector<std::vector<std::uint32_t>> generators;
  double group_size_mantissa = 1.0;
  std::int32_t group_size_exponent = 0;
  friend bool operator==(const NautyOutput&, const NautyOutput&) = default;
};

// What the generator callback fills.
struct GeneratorSink {
  std::vector<std::vector<std::uint32_t>> generators;
  bool panicked = false;
};

// One nauty run. A graph without vertices gives empty lists and order 1 without
// calling nauty.
std::expected<NautyOutput, NautyError> run(const NautyInput& input);

// The shim's generator callback: appends a copy of the n images to the
// GeneratorSink behind `context`. Never lets a failure out (nauty's frames are
// C): a caught failure, such as an image that is not a vertex, sets `panicked`.
void collect_generator(void* context, const int* images, int n) noexcept;

}  // namespace nauty_sys

namespace detail {
// `automorphisms_nauty` once the colours are ranked: rank[u] is the dense rank of
// node u's colour, `order` the nodes stably sorted by rank.
AutomorphismOutput automorphisms_ranked(const Graph& graph, std::vector<std::uint32_t> rank,
                                        std::vector<std::uint32_t> order, std::uint64_t node_limit);
// The calling thread's spare lists for the ranks and the order: a run takes
// them (a nested run finds them empty) and hands them back when it is done, so
// runs on molecule-sized graphs allocate them once per thread.
std::vector<std::uint32_t> take_rank_list();
std::vector<std::uint32_t> take_order_list();
std::vector<std::uint8_t> canonical_key_of_labels(const Graph& graph, std::vector<std::uint8_t> label_bytes,
                                                  std::vector<std::size_t> label_start);
}  // namespace detail

namespace detail {
// The dense rank of every node's colour (`color(u)`, called once per node,
// ascending) and the nodes stably sorted by it.
template <class ColorFn>
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> ranked_colours(const Graph& graph, ColorFn&& color) {
  using Color = std::remove_cvref_t<std::invoke_result_t<ColorFn&, NodeId>>;
  const std::size_t n = graph.node_count();
  std::vector<std::pair<std::uint32_t, Color>> pairs;
  pairs.reserve(n);
  for (std::size_t u = 0; u < n; ++u) pairs.emplace_back(static_cast<std::uint32_t>(u), color(NodeId::from_index(u)));
  // By colour, alike colours by node: the order of a stable sort by colour,
  // without its scratch buffer, and in n log n where an insertion sort on
  // molecule-sized graphs is quadratic.
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.second < b.second) return true;
    if (b.second < a.second) return false;
    return a.first < b.first;
  });
  // Dense ranks along the sorted pairs; the sorted nodes are the order.
  std::vector<std::uint32_t> rank = take_rank_list();
  std::vector<std::uint32_t> order = take_order_list();
  rank.resize(n);
  order.resize(n);
  std::uint64_t r = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && !(pairs[k].second == pairs[k - 1].second)) ++r;
    check(r <= UINT32_MAX, "color rank fits u32");
    rank[pairs[k].first] = static_cast<std::uint32_t>(r);
    order[k] = pairs[k].first;
  }
  return {std::move(rank), std::move(order)};
}

// `automorphisms_nauty_twins_as_one` once the colours are ranked.
AutomorphismOutput automorphisms_twins_as_one_ranked(const Graph& graph, std::vector<std::uint32_t> rank,
                                                     std::vector<std::uint32_t> order, std::uint64_t node_limit,
                                                     std::size_t swaps_below = SIZE_MAX);
}  // namespace detail

// The colour-preserving automorphism group and a canonical labelling of
// `graph`, whose node u has the colour `color(u)` (a totally ordered, copyable
// value; called once per node, ascending). Stops with "Graph produces valid
// nauty input" or "nauty run succeeds" (each followed by the error's debug form)
// when nauty could not run, which no graph causes. With a `node_limit`, the
// run stops at the first node of nauty's search past that many (`stopped`).
template <class ColorFn>
AutomorphismOutput automorphisms_nauty(const Graph& graph, ColorFn&& color, std::uint64_t node_limit = UINT64_MAX) {
  auto [rank, order] = detail::ranked_colours(graph, color);
  return detail::automorphisms_ranked(graph, std::move(rank), std::move(order), node_limit);
}

// The same with nodes of one colour and the same neighbours (twins, which
// every permutation among themselves keeps) searched as one: on a simple
// graph with twins nauty runs on the graph with one node for each set of
// twins (its least), coloured also by their number, whose group lifts to the
// graph's together with the permutations of the twins. The orbits and the
// order are the graph's; the generators are others of the same group (the
// reduced graph's, carried to the twins in order, then for each set the swap
// of its first two twins and, of three or more, their cycle); the labelling
// is the reduced graph's with each set of twins in its node's place, in
// ascending order, which is canonical too but not nauty's. nauty meets the
// permutations of twins one walk down its search tree at a time, so that many
// pairs of twins (two alike hydrogens at each of a thousand stereo centres)
// cost it the graph's size squared. `search_nodes` and `node_limit` are those
// of the run on the reduced graph; without twins, or on a multigraph, this is
// `automorphisms_nauty`. A caller that reads the generators only on the nodes
// below `swaps_below` may leave out the swaps and cycles of the sets of twins
// at or past it (each would be a list of every node for a map that is the
// identity where it reads): then the generators are those of the group's
// action on those nodes only.
template <class ColorFn>
AutomorphismOutput automorphisms_nauty_twins_as_one(const Graph& graph, ColorFn&& color,
                                                    std::uint64_t node_limit = UINT64_MAX,
                                                    std::size_t swaps_below = SIZE_MAX) {
  auto [rank, order] = detail::ranked_colours(graph, color);
  return detail::automorphisms_twins_as_one_ranked(graph, std::move(rank), std::move(order), node_limit, swaps_below);
}

// A byte string equal for two graphs exactly when they are isomorphic as
// labelled graphs (node labels `node_label(u)`, edge labels `edge_label(e)`,
// each a contiguous range of bytes; loops and parallel edges included). Every
// edge becomes a label node between its ends; the key lists the labels and
// edges of that graph in canonical order:
//   u32 N; N times (u32 length, label bytes); u32 2m; 2m sorted pairs (u32 p, u32 q), p <= q
// (all little-endian; node labels are 0x00 + node_label, edge labels
// 0x01 + edge_label). Keys compare only between runs of the same nauty build.
// The callbacks are called once per node, ascending, then once per edge.
template <class NodeLabelFn, class EdgeLabelFn>
std::vector<std::uint8_t> canonical_key(const Graph& graph, NodeLabelFn&& node_label, EdgeLabelFn&& edge_label) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> start;
  start.reserve(graph.node_count() + graph.edge_count() + 1);
  auto append = [&](std::uint8_t tag, const auto& label) {
    static_assert(sizeof(*std::data(label)) == 1, "labels are byte ranges");
    start.push_back(bytes.size());
    bytes.push_back(tag);
    const auto* first = reinterpret_cast<const std::uint8_t*>(std::data(label));
    bytes.insert(bytes.end(), first, first + std::size(label));
  };
  for (std::size_t u = 0; u < graph.node_count(); ++u) append(0x00, node_label(NodeId::from_index(u)));
  for (std::size_t e = 0; e < graph.edge_count(); ++e) append(0x01, edge_label(EdgeId::from_index(e)));
  start.push_back(bytes.size());
  return detail::canonical_key_of_labels(graph, std::move(bytes), std::move(start));
}

}  // namespace vesk::graph
