#include "vesk/graph/automorphism.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <numeric>
#include <string>

#include <boost/container/small_vector.hpp>

#include "nauty/shim.h"

namespace vesk::graph {

namespace {

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return digits;
}

}  // namespace

void AutomorphismGroupOrder::Exact::debug_fmt(DebugOut& out) const {
  out.raw("Exact(");
  out.raw(u128_text(value));
  out.raw(")");
}

NautyError NautyError::from_shim_code(int code) {
  switch (code) {
    case 1: return {NullPointer{}};
    case 2: return {InvalidVertexCount{}};
    case 3: return {InvalidCsr{}};
    case 4: return {IntegerOverflow{}};
    case 5: return {AllocationFailed{}};
    case 6: return {ReentrantCall{}};
    case 7: return {NTooBig{}};
    case 8: return {MTooBig{}};
    case 9: return {CanonGraphMissing{}};
    case 10: return {Aborted{}};
    case 11: return {Killed{}};
    case 12: return {Unknown{}};
    case 13: return {InvalidPartition{}};
    default: stopf("the nauty shim returns a known code, not {}", code);
  }
}

std::optional<unsigned __int128> exact_scientific_value(double mantissa, std::int32_t exponent) {
  if (exponent < 0 || exponent >= 64) return std::nullopt;
  // 10^exponent from the powers 10^(2^i), with overflow detection.
  static constexpr unsigned __int128 max128 = ~static_cast<unsigned __int128>(0);
  unsigned __int128 scale = 1;
  unsigned __int128 power = 10;  // 10^(2^i)
  for (int bit = 0; bit < 6; ++bit) {
    if (exponent & (1 << bit)) {
      if (power != 0 && scale > max128 / power) return std::nullopt;
      scale *= power;
    }
    if (bit < 5) {
      if (power > max128 / power) {
        // 10^64 and up: only an exponent without higher bits can still fit.
        if ((exponent >> (bit + 1)) != 0) return std::nullopt;
        break;
      }
      power *= power;
    }
  }
  const double x = mantissa * static_cast<double>(scale);
  if (!std::isfinite(x) || x < 0.0 || x > 9007199254740992.0) return std::nullopt;
  const double r = std::round(x);
  const double eps = std::numeric_limits<double>::epsilon();
  if (std::fabs(x - r) > 2.0 * eps * std::max(std::fabs(x), 1.0)) return std::nullopt;
  return static_cast<unsigned __int128>(r);
}

AutomorphismGroupOrder AutomorphismGroupOrder::from_scientific(double mantissa, std::int32_t exponent) {
  if (const auto exact = exact_scientific_value(mantissa, exponent)) return {Exact{*exact}};
  return {Approximate{mantissa, exponent}};
}

void AutomorphismOutput::debug_fmt(DebugOut& out) const {
  out.record("AutomorphismOutput")
      .field("node_count", node_count)
      .field("orbit_count", orbit_count)
      .field("orbits", orbits)
      .field("canonical_labeling", canonical_labeling)
      .field("generators", generators)
      .field("group_order", group_order)
      .finish();
}

namespace nauty_sys {

std::expected<NautyInput, NautyError> NautyInput::try_new(std::uint64_t n, std::vector<std::uint64_t> offsets,
                                                          std::vector<std::uint32_t> neighbors,
                                                          std::vector<std::uint32_t> colors,
                                                          std::vector<std::uint32_t> order) {
  using E = NautyError;
  if (n >= (std::uint64_t{1} << 31)) return std::unexpected(E{E::VertexCountOverflow{n}});
  if (offsets.size() != n + 1) return std::unexpected(E{E::OffsetCount{n + 1, offsets.size()}});
  if (colors.size() != n) return std::unexpected(E{E::ColorCount{n, colors.size()}});
  if (order.size() != n) return std::unexpected(E{E::PartitionCount{n, order.size()}});
  if (offsets[0] != 0) return std::unexpected(E{E::FirstOffset{offsets[0]}});
  for (std::uint64_t i = 0; i < n; ++i) {
    if (offsets[i + 1] < offsets[i]) return std::unexpected(E{E::NonmonotonicOffsets{i}});
    const std::uint64_t degree = offsets[i + 1] - offsets[i];
    if (degree >= (std::uint64_t{1} << 31)) return std::unexpected(E{E::DegreeOverflow{i, degree}});
  }
  if (offsets[n] != neighbors.size()) return std::unexpected(E{E::TerminalOffset{neighbors.size(), offsets[n]}});
  for (std::uint64_t p = 0; p < neighbors.size(); ++p)
    if (neighbors[p] >= n) return std::unexpected(E{E::NeighborOutOfBounds{p, neighbors[p]}});
  boost::container::small_vector<std::uint8_t, 256> seen(n, 0);
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint32_t v = order[k];
    if (v >= n) return std::unexpected(E{E::PartitionVertexOutOfBounds{k, v}});
    if (seen[v]) return std::unexpected(E{E::DuplicatePartitionVertex{v}});
    seen[v] = 1;
    if (k >= 1 && colors[v] < colors[order[k - 1]]) return std::unexpected(E{E::NonmonotonicPartitionColors{k}});
  }
  NautyInput input;
  input.offsets_ = std::move(offsets);
  input.neighbors_ = std::move(neighbors);
  input.colors_ = std::move(colors);
  input.order_ = std::move(order);
  return input;
}

void collect_generator(void* context, const int* images, int n) noexcept {
  auto* sink = static_cast<GeneratorSink*>(context);
  try {
    check(n >= 0, "a generator has a vertex count");
    std::vector<std::uint32_t> generator(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      check(images[i] >= 0 && images[i] < n, "a generator maps vertices to vertices");
      generator[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(images[i]);
    }
    sink->generators.push_back(std::move(generator));
  } catch (...) {
    sink->panicked = true;
  }
}

namespace {

// nauty keeps its work areas per thread and never frees them: release them
// (and the shim's working arrays) when a thread that ran nauty ends.
struct ThreadWorkAreas {
  ~ThreadWorkAreas() { vesk_nauty_release_thread(); }
};

void release_work_areas_at_thread_exit() {
  static thread_local ThreadWorkAreas work_areas;
  (void)work_areas;
}

// nauty recurses once per level of its search tree, and a graph of many alike
// parts (thousands of identical components) has as many levels: past a size
// whose deepest search fits the default stack, a run goes to a thread of its
// own whose stack grows with the graph.
int run_on_sized_stack(std::size_t vertex_count, const std::function<int()>& body) {
  constexpr std::size_t inline_vertices = 4096;
  constexpr std::size_t bytes_per_vertex = 1024;
  constexpr std::size_t base_bytes = std::size_t{16} << 20;
  if (vertex_count <= inline_vertices) {
    release_work_areas_at_thread_exit();
    return body();
  }
  struct Call {
    const std::function<int()>* body;
    int code;
    std::exception_ptr error;
  } call{&body, 0, nullptr};
  const auto entry = [](void* arg) -> void* {
    auto* c = static_cast<Call*>(arg);
    try {
      release_work_areas_at_thread_exit();
      c->code = (*c->body)();
    } catch (...) {
      c->error = std::current_exception();
    }
    return nullptr;
  };
  pthread_attr_t attr;
  check(pthread_attr_init(&attr) == 0, "thread attributes initialise");
  const std::size_t stack = base_bytes + bytes_per_vertex * vertex_count;
  if (pthread_attr_setstacksize(&attr, stack) != 0) {
    pthread_attr_destroy(&attr);
    stopf("a stack of {} bytes for the automorphism search of {} vertices is available", stack, vertex_count);
  }
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, entry, &call);
  pthread_attr_destroy(&attr);
  // No memory for the stack: the caller's std::bad_alloc.
  if (started == EAGAIN || started == ENOMEM) throw std::bad_alloc();
  if (started != 0)
    stopf("a thread with a stack of {} bytes for the automorphism search of {} vertices starts", stack, vertex_count);
  pthread_join(thread, nullptr);
  if (call.error) std::rethrow_exception(call.error);
  return call.code;
}

}  // namespace

std::expected<NautyOutput, NautyError> run(const NautyInput& input) {
  const std::size_t n = input.colors().size();
  NautyOutput out;
  if (n == 0) return out;
  if (n >= (std::size_t{1} << 32)) return std::unexpected(NautyError{NautyError::VertexCountOverflow{n}});
  // nauty writes ints; these lists hold the same values as unsigned (a signed
  // and an unsigned type of one width may alias).
  out.canonical_labeling.assign(n, 0);
  out.orbits.assign(n, 0);
  GeneratorSink sink;
  double mantissa = 0.0;
  int exponent = 0;
  const int code = run_on_sized_stack(n, [&] {
    return vesk_nauty_run(static_cast<int>(n), input.offsets().data(), input.neighbors().data(), input.colors().data(),
                          input.order().data(), reinterpret_cast<int*>(out.canonical_labeling.data()),
                          reinterpret_cast<int*>(out.orbits.data()), &collect_generator, &sink, &mantissa, &exponent);
  });
  if (code != 0) return std::unexpected(NautyError::from_shim_code(code));
  if (sink.panicked) return std::unexpected(NautyError{NautyError::GeneratorCallbackPanicked{}});
  out.generators = std::move(sink.generators);
  out.group_size_mantissa = mantissa;
  out.group_size_exponent = exponent;
  return out;
}

}  // namespace nauty_sys

namespace {

// A run of k >= 2 parallel edges between a < b.
struct Bundle {
  std::uint32_t a, b, k;
};

// The lists one backend run works in, kept per thread between runs: a run takes
// them out (a nested run, started from a colour callback, finds them empty and
// allocates its own) and puts them back when it ends, unless they grew beyond
// `kept_entries`, so a large graph leaves nothing behind.
struct Workspace {
  static constexpr std::size_t kept_entries = std::size_t{1} << 16;
  std::vector<std::uint32_t> rank, order, neighbors, labeling, orbits, images;
  std::vector<std::uint64_t> offsets;
};

Workspace& workspace() {
  static thread_local Workspace ws;
  return ws;
}

void keep(std::vector<std::uint32_t>& slot, std::vector<std::uint32_t>&& list) {
  if (list.capacity() <= Workspace::kept_entries) slot = std::move(list);
}

// Every generator's images in one list, so a generator costs no allocation of
// its own before it becomes a list of NodeId.
struct FlatSink {
  std::vector<std::uint32_t> images;
  bool panicked = false;
  // A generator that found no memory: the run ends in std::bad_alloc.
  bool out_of_memory = false;
};

void collect_flat(void* context, const int* images, int n) noexcept {
  auto* sink = static_cast<FlatSink*>(context);
  if (sink->out_of_memory) return;
  try {
    check(n >= 0, "a generator has a vertex count");
    bool vertices = true;
    for (int i = 0; i < n; ++i) vertices &= static_cast<unsigned>(images[i]) < static_cast<unsigned>(n);
    check(vertices, "a generator maps vertices to vertices");
    sink->images.insert(sink->images.end(), images, images + n);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
  } catch (...) {
    sink->panicked = true;
  }
}

}  // namespace

std::vector<std::uint32_t> detail::take_rank_list() { return std::move(workspace().rank); }
std::vector<std::uint32_t> detail::take_order_list() { return std::move(workspace().order); }

// Hands the lists of a checked input back to the workspace.
struct detail::NautyInputAccess {
  static void give_back(nauty_sys::NautyInput&& input, Workspace& ws) {
    if (input.offsets_.capacity() <= Workspace::kept_entries) ws.offsets = std::move(input.offsets_);
    keep(ws.neighbors, std::move(input.neighbors_));
    keep(ws.rank, std::move(input.colors_));
    keep(ws.order, std::move(input.order_));
  }
};

AutomorphismOutput detail::automorphisms_ranked(const Graph& graph, std::vector<std::uint32_t> rank,
                                                std::vector<std::uint32_t> order, std::uint64_t node_limit) {
  const Csr& c = graph.record();
  const std::size_t n = c.node_count;
  AutomorphismOutput out;
  out.node_count = n;
  Workspace& ws = workspace();

  // A simple graph goes to nauty as it is: copy its rows while looking for a
  // repeated neighbour (a parallel edge) or the node itself (a loop).
  std::vector<std::uint64_t> offsets = std::move(ws.offsets);
  std::vector<std::uint32_t> neighbors = std::move(ws.neighbors);
  offsets.assign(c.offsets.begin(), c.offsets.end());
  neighbors.resize(c.neighbors.size());
  bool repeats = false;
  for (std::uint32_t u = 0; u < n; ++u) {
    std::uint32_t last = UINT32_MAX;
    for (std::uint32_t k = c.offsets[u]; k < c.offsets[u + 1]; ++k) {
      const std::uint32_t v = c.neighbors[k].node.value;
      repeats |= (v == u) | (v == last);
      last = v;
      neighbors[k] = v;
    }
  }
  const bool simple = !repeats;

  // Otherwise: loops (as counts per node) and bundles of parallel edges.
  std::vector<std::uint32_t> loops;
  std::vector<Bundle> bundles;
  for (std::uint32_t u = 0; u < n && !simple; ++u) {
    const std::span<const Neighbor> run = c.run(NodeId(u));
    for (std::size_t i = 0; i < run.size();) {
      const NodeId v = run[i].node;
      std::size_t j = i + 1;
      while (j < run.size() && run[j].node == v) ++j;
      const auto k = static_cast<std::uint32_t>(j - i);
      if (v.value == u) {
        if (loops.empty()) loops.assign(n, 0);
        loops[u] = k / 2;
      } else if (v.value > u && k >= 2) {
        bundles.push_back({u, v.value, k});
      }
      i = j;
    }
  }

  std::size_t total = n;
  if (simple) {
    // Rows as copied above.
  } else {
    total = n + bundles.size();
    // Colours: (0, rank, loop count) for a node, (1, multiplicity) for a bundle.
    struct Key {
      std::uint32_t kind, first, second;
      auto operator<=>(const Key&) const = default;
    };
    std::vector<Key> keys(total);
    for (std::size_t u = 0; u < n; ++u) keys[u] = {0, rank[u], loops.empty() ? 0 : loops[u]};
    for (std::size_t b = 0; b < bundles.size(); ++b) keys[n + b] = {1, bundles[b].k, 0};
    order.resize(total);
    for (std::size_t v = 0; v < total; ++v) order[v] = static_cast<std::uint32_t>(v);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return keys[x] < keys[y]; });
    rank.assign(total, 0);
    std::uint32_t r = 0;
    for (std::size_t k = 0; k < total; ++k) {
      if (k > 0 && keys[order[k]] != keys[order[k - 1]]) ++r;
      rank[order[k]] = r;
    }
    // Rows: each distinct neighbour once, through its bundle node when the
    // edges to it are parallel; no loops.
    auto bundle_of = [&](std::uint32_t a, std::uint32_t b) {
      const auto it = std::lower_bound(bundles.begin(), bundles.end(), std::pair{a, b}, [](const Bundle& x, auto key) {
        return std::pair{x.a, x.b} < key;
      });
      check(it != bundles.end() && it->a == a && it->b == b, "every parallel run has its bundle");
      return static_cast<std::uint32_t>(n + static_cast<std::size_t>(it - bundles.begin()));
    };
    offsets.clear();
    offsets.reserve(total + 1);
    offsets.push_back(0);
    neighbors.clear();
    neighbors.reserve(c.neighbors.size() + 2 * bundles.size());
    for (std::uint32_t u = 0; u < n; ++u) {
      const std::span<const Neighbor> run = c.run(NodeId(u));
      for (std::size_t i = 0; i < run.size();) {
        const std::uint32_t v = run[i].node.value;
        std::size_t j = i + 1;
        while (j < run.size() && run[j].node.value == v) ++j;
        if (v != u) neighbors.push_back(j - i == 1 ? v : bundle_of(std::min(u, v), std::max(u, v)));
        i = j;
      }
      offsets.push_back(neighbors.size());
    }
    for (const Bundle& b : bundles) {
      neighbors.push_back(b.a);
      neighbors.push_back(b.b);
      offsets.push_back(neighbors.size());
    }
  }

  // Checked once, here: the rows are sets without loops by construction, so the
  // shim need not check the entries again.
  auto input = nauty_sys::NautyInput::try_new(total, std::move(offsets), std::move(neighbors), std::move(rank),
                                              std::move(order));
  if (!input) stopf("Graph produces valid nauty input: {}", debug(input.error()));
  if (total == 0) {
    detail::NautyInputAccess::give_back(std::move(*input), ws);
    out.group_order = AutomorphismGroupOrder::from_scientific(1.0, 0);
    return out;
  }
  std::vector<std::uint32_t> labeling = std::move(ws.labeling);
  std::vector<std::uint32_t> orbits = std::move(ws.orbits);
  labeling.resize(total);
  orbits.resize(total);
  FlatSink sink{std::move(ws.images), false};
  sink.images.clear();
  double mantissa = 0.0;
  int exponent = 0;
  std::uint64_t search_nodes = 0;
  // nauty writes ints; the lists hold the same values as unsigned (a signed and
  // an unsigned type of one width may alias).
  const int code = nauty_sys::run_on_sized_stack(total, [&] {
    return vesk_nauty_run_checked_input(static_cast<int>(total), input->offsets().data(), input->neighbors().data(),
                                        input->colors().data(), input->order().data(),
                                        reinterpret_cast<int*>(labeling.data()), reinterpret_cast<int*>(orbits.data()),
                                        &collect_flat, &sink, &mantissa, &exponent, node_limit, &search_nodes);
  });
  // Memory refused to nauty or to the generators' list: the caller's
  // std::bad_alloc (MemoryError in Python), never a broken invariant.
  if (code == VESK_NAUTY_ALLOCATION_FAILED || sink.out_of_memory) throw std::bad_alloc();
  if (code != 0) stopf("nauty run succeeds: {}", debug(NautyError::from_shim_code(code)));
  if (sink.panicked) stopf("nauty run succeeds: {}", debug(NautyError{NautyError::GeneratorCallbackPanicked{}}));
  detail::NautyInputAccess::give_back(std::move(*input), ws);
  out.search_nodes = search_nodes;
  if (search_nodes > node_limit) {
    // Stopped: what nauty left in the lists is not an outcome.
    out.stopped = true;
    keep(ws.labeling, std::move(labeling));
    keep(ws.orbits, std::move(orbits));
    keep(ws.images, std::move(sink.images));
    return out;
  }

  // Bundle colours sort last, so the nodes hold the first n positions; an
  // orbit is named by its least node, so its representative names itself.
  out.canonical_labeling.resize(n);
  out.orbits.resize(n);
  bool in_range = true;
  for (std::size_t k = 0; k < n; ++k) {
    in_range = in_range && labeling[k] < n && orbits[k] < n;
    out.canonical_labeling[k] = NodeId(labeling[k]);
    out.orbits[k] = NodeId(orbits[k]);
    out.orbit_count += orbits[k] == k;
  }
  check(in_range, "the canonical labelling and the orbits keep the nodes first");
  // Generators, cut back to the nodes; one that moves only bundle nodes (none
  // can: a bundle node is fixed by its ends) would be the identity and is dropped.
  check(sink.images.size() % total == 0, "every generator permutes every vertex");
  out.generators.reserve(sink.images.size() / total);
  for (std::size_t first = 0; first < sink.images.size(); first += total) {
    const std::uint32_t* g = sink.images.data() + first;
    bool identity = true;
    bool nodes = true;
    for (std::size_t i = 0; i < n; ++i) {
      nodes &= g[i] < n;
      identity &= g[i] == i;
    }
    check(nodes, "an automorphism maps nodes to nodes");
    if (identity) continue;
    std::vector<NodeId>& perm = out.generators.emplace_back(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = NodeId(g[i]);
  }
  out.group_order = AutomorphismGroupOrder::from_scientific(mantissa, exponent);
  keep(ws.labeling, std::move(labeling));
  keep(ws.orbits, std::move(orbits));
  keep(ws.images, std::move(sink.images));
  return out;
}

AutomorphismOutput detail::automorphisms_twins_as_one_ranked(const Graph& graph, std::vector<std::uint32_t> rank,
                                                             std::vector<std::uint32_t> order, std::uint64_t node_limit,
                                                             std::size_t swaps_below) {
  const Csr& c = graph.record();
  const std::size_t n = c.node_count;
  // A node's neighbours, as the rows list them (sorted by neighbour).
  const auto row = [&](std::uint32_t u) { return c.run(NodeId(u)); };
  bool simple = true;
  for (std::uint32_t u = 0; u < n && simple; ++u) {
    const auto r = row(u);
    for (std::size_t k = 0; k < r.size() && simple; ++k)
      simple = r[k].node.value != u && (k == 0 || r[k].node != r[k - 1].node);
  }
  // Twins: nodes of one colour whose rows name the same neighbours, side by
  // side once the nodes are sorted by colour and row (ties by node).
  std::vector<std::uint32_t> sorted;
  if (simple) {
    sorted.resize(n);
    std::iota(sorted.begin(), sorted.end(), 0u);
    const auto row_less = [&](std::uint32_t a, std::uint32_t b) {
      if (rank[a] != rank[b]) return rank[a] < rank[b];
      const auto x = row(a), y = row(b);
      if (x.size() != y.size()) return x.size() < y.size();
      for (std::size_t k = 0; k < x.size(); ++k)
        if (x[k].node != y[k].node) return x[k].node < y[k].node;
      return a < b;
    };
    std::sort(sorted.begin(), sorted.end(), row_less);
  }
  const auto twins = [&](std::uint32_t a, std::uint32_t b) {
    if (rank[a] != rank[b]) return false;
    const auto x = row(a), y = row(b);
    return std::ranges::equal(x, y, [](const Neighbor& p, const Neighbor& q) { return p.node == q.node; });
  };
  bool any = false;
  for (std::size_t k = 1; k < sorted.size() && !any; ++k) any = twins(sorted[k - 1], sorted[k]);
  if (!any) return automorphisms_ranked(graph, std::move(rank), std::move(order), node_limit);

  // The sets of twins, each in ascending node order (the sort keeps it), its
  // least node standing for it in the reduced graph.
  std::vector<std::uint32_t> set_of(n), set_start{0};
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && !twins(sorted[k - 1], sorted[k])) set_start.push_back(static_cast<std::uint32_t>(k));
    set_of[sorted[k]] = static_cast<std::uint32_t>(set_start.size() - 1);
  }
  set_start.push_back(static_cast<std::uint32_t>(n));
  const std::size_t sets = set_start.size() - 1;
  const auto members = [&](std::uint32_t s) {
    return std::span<const std::uint32_t>(sorted).subspan(set_start[s], set_start[s + 1] - set_start[s]);
  };
  // Reduced nodes in the order of the nodes standing for them.
  std::vector<std::uint32_t> reduced_of(sets), stands(sets);
  {
    std::vector<std::uint32_t> by_node(sets);
    for (std::uint32_t s = 0; s < sets; ++s) by_node[s] = s;
    std::ranges::sort(by_node, {}, [&](std::uint32_t s) { return members(s)[0]; });
    for (std::uint32_t r = 0; r < sets; ++r) {
      reduced_of[by_node[r]] = r;
      stands[r] = members(by_node[r])[0];
    }
  }
  std::vector<Endpoints> edges;
  for (std::uint32_t r = 0; r < sets; ++r)
    for (const Neighbor& nb : row(stands[r])) {
      const std::uint32_t w = nb.node.value;
      if (members(set_of[w])[0] != w) continue;  // a twin whose set another node stands for
      const std::uint32_t q = reduced_of[set_of[w]];
      if (r < q) edges.emplace_back(NodeId(r), NodeId(q));
    }
  const Graph reduced = Graph::new_(sets, edges);
  // Colours: the node's, then the number of its twins.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> colour(sets);
  for (std::uint32_t r = 0; r < sets; ++r)
    colour[r] = {rank[stands[r]], static_cast<std::uint32_t>(members(set_of[stands[r]]).size())};
  AutomorphismOutput part = automorphisms_nauty(
      reduced, [&](NodeId v) { return colour[v.index()]; }, node_limit);

  AutomorphismOutput out;
  out.node_count = n;
  out.search_nodes = part.search_nodes;
  if (part.stopped) {
    out.stopped = true;
    return out;
  }
  // The labelling: each reduced node's twins in its place, ascending.
  out.canonical_labeling.reserve(n);
  for (const NodeId r : part.canonical_labeling)
    for (const std::uint32_t v : members(set_of[stands[r.index()]])) out.canonical_labeling.push_back(NodeId(v));
  // Orbits: the reduced orbit of a node's set, named by its least node,
  // which stands for the set of the least reduced node.
  out.orbits.resize(n);
  for (std::uint32_t v = 0; v < n; ++v) {
    out.orbits[v] = NodeId(stands[part.orbits[reduced_of[set_of[v]]].index()]);
    out.orbit_count += out.orbits[v].value == v;
  }
  // Generators: the reduced ones, each set's twins taken in order onto the
  // twins of its image; then, for each set of k >= 2 twins, the swap of its
  // first two and (k >= 3) the cycle through all of them.
  const auto identity = [&] {
    std::vector<NodeId> g(n);
    for (std::uint32_t v = 0; v < n; ++v) g[v] = NodeId(v);
    return g;
  };
  for (const auto& gen : part.generators) {
    std::vector<NodeId>& g = out.generators.emplace_back(n);
    for (std::uint32_t s = 0; s < sets; ++s) {
      const auto from = members(s);
      const auto to = members(set_of[stands[gen[reduced_of[s]].index()]]);
      for (std::size_t k = 0; k < from.size(); ++k) g[from[k]] = NodeId(to[k]);
    }
  }
  double mantissa = 1.0;
  std::int32_t exponent = 0;
  if (const auto* e = std::get_if<AutomorphismGroupOrder::Exact>(&part.group_order.variant)) {
    mantissa = static_cast<double>(e->value);
  } else {
    const auto& a = std::get<AutomorphismGroupOrder::Approximate>(part.group_order.variant);
    mantissa = a.mantissa;
    exponent = a.exponent;
  }
  const auto multiply = [&](double f) {
    mantissa *= f;
    while (mantissa >= 10.0) {
      mantissa /= 10.0;
      ++exponent;
    }
  };
  multiply(1.0);
  for (std::uint32_t s = 0; s < sets; ++s) {
    const auto m = members(s);
    if (m.size() < 2) continue;
    for (std::size_t k = 2; k <= m.size(); ++k) multiply(static_cast<double>(k));
    if (m[0] >= swaps_below) continue;  // members ascend: none below
    std::vector<NodeId>& swap = out.generators.emplace_back(identity());
    swap[m[0]] = NodeId(m[1]);
    swap[m[1]] = NodeId(m[0]);
    if (m.size() >= 3) {
      std::vector<NodeId>& cycle = out.generators.emplace_back(identity());
      for (std::size_t k = 0; k < m.size(); ++k) cycle[m[k]] = NodeId(m[(k + 1) % m.size()]);
    }
  }
  out.group_order = AutomorphismGroupOrder::from_scientific(mantissa, exponent);
  return out;
}

std::vector<std::uint8_t> detail::canonical_key_of_labels(const Graph& graph, std::vector<std::uint8_t> bytes,
                                                          std::vector<std::size_t> start) {
  const std::size_t n = graph.node_count();
  const std::size_t m = graph.edge_count();
  const std::size_t total = n + m;
  check(total <= UINT32_MAX && 2 * m <= UINT32_MAX, "the counts of a canonical key fit u32");
  auto label = [&](std::size_t v) {
    return std::span<const std::uint8_t>(bytes.data() + start[v], start[v + 1] - start[v]);
  };
  for (std::size_t v = 0; v < total; ++v) check(label(v).size() <= UINT32_MAX, "a label is shorter than 2^32 bytes");

  // Every edge k = {u, v} becomes the label node n + k with edges (u, n + k), (n + k, v).
  std::vector<Endpoints> edges;
  edges.reserve(2 * m);
  for (std::size_t k = 0; k < m; ++k) {
    const auto [u, v] = graph.edge_endpoints(EdgeId::from_index(k));
    edges.emplace_back(u, NodeId::from_index(n + k));
    edges.emplace_back(NodeId::from_index(n + k), v);
  }
  const Graph subdivided = Graph::new_(total, edges);

  // Colours: ranks of the labels in byte order.
  std::vector<std::uint32_t> sorted(total);
  for (std::size_t v = 0; v < total; ++v) sorted[v] = static_cast<std::uint32_t>(v);
  auto less = [&](std::uint32_t x, std::uint32_t y) {
    const auto a = label(x), b = label(y);
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  std::stable_sort(sorted.begin(), sorted.end(), less);
  std::vector<std::uint32_t> color(total, 0);
  std::uint32_t r = 0;
  for (std::size_t k = 0; k < total; ++k) {
    if (k > 0 && less(sorted[k - 1], sorted[k])) ++r;
    color[sorted[k]] = r;
  }
  const AutomorphismOutput aut = automorphisms_nauty(subdivided, [&](NodeId v) { return color[v.index()]; });

  std::vector<std::uint32_t> position(total, 0);
  for (std::size_t k = 0; k < total; ++k) position[aut.canonical_labeling[k].index()] = static_cast<std::uint32_t>(k);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(edges.size());
  for (const auto& [a, b] : edges) {
    const std::uint32_t p = position[a.index()], q = position[b.index()];
    pairs.emplace_back(std::min(p, q), std::max(p, q));
  }
  std::sort(pairs.begin(), pairs.end());

  std::vector<std::uint8_t> key;
  key.reserve(4 + 4 * total + bytes.size() + 4 + 8 * pairs.size());
  auto put = [&](std::uint32_t x) {
    for (int i = 0; i < 4; ++i) key.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  };
  put(static_cast<std::uint32_t>(total));
  for (std::size_t k = 0; k < total; ++k) {
    const auto l = label(aut.canonical_labeling[k].index());
    put(static_cast<std::uint32_t>(l.size()));
    key.insert(key.end(), l.begin(), l.end());
  }
  put(static_cast<std::uint32_t>(pairs.size()));
  for (const auto& [p, q] : pairs) {
    put(p);
    put(q);
  }
  return key;
}

}  // namespace vesk::graph
