// Relation sets: lookup by participants and by node (or edge) in sets of
// 10,000 relations, with the heap allocations per lookup counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <span>
#include <vector>

#include "vesk/graph/birelation_set.hpp"
#include "vesk/graph/relation_set.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/graph/var_relation_set.hpp"

// Counts every allocation of the process. g++ takes the replaced operators'
// malloc/free pairing for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Relaxed ordering is enough because only the total matters; no other data is published through
// this counter.
std::atomic<std::int64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  // The default array form of operator new forwards to this one, so array allocations are counted
  // too.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for exhausted memory here, so an empty
  // request asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both delete forms must use free, since the blocks come from malloc above. Releases are not
// counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using vesk::AtomId;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::FixedRelationSet;
using vesk::graph::FixedVarBirelationSet;
using vesk::graph::Ordered;
using vesk::graph::ParticipantPosition;
using vesk::graph::RelationId;
using vesk::graph::StereoLigand;
using vesk::graph::StereoLigandKind;
using vesk::graph::Unordered;
using vesk::graph::VarRelationSet;

struct Form {
  std::int64_t value = 0;
  // The value does not depend on the order of the participants, so a permutation leaves nothing to
  // update.
  void on_permutation(std::span<const ParticipantPosition>) {}
  friend bool operator==(const Form&, const Form&) = default;
};

constexpr std::uint32_t kRelations = 10'000;
// With 10,000 pairs there are 20,000 endpoints, an average of one relation per node.
constexpr std::uint32_t kNodes = 20'000;

// Reports allocations per iteration, counted over the timed loop.
struct AllocationCounter {
  benchmark::State& state;
  // Read when the counter is constructed, so it has to be declared after the set and queries are
  // built, or their allocations would be included.
  std::int64_t start = g_allocations.load(std::memory_order_relaxed);
  // Runs when the benchmark function returns, after the loop has fixed the iteration count. For
  // example, 20,000 allocations over 10,000 iterations report 2.
  ~AllocationCounter() {
    const auto n = g_allocations.load(std::memory_order_relaxed) - start;
    state.counters["allocs/iter"] = static_cast<double>(n) / static_cast<double>(state.iterations());
  }
};

using Pairs = FixedRelationSet<NodeId, Unordered, Form, 2>;

// Pairs (i, i + 1 .. i + 3) scattered over 20,000 nodes.
Pairs make_pairs(std::vector<std::vector<NodeId>>& queries) {
  std::mt19937 rng(1);
  std::vector<Pairs::Entry> entries;
  for (std::uint32_t i = 0; i < kRelations; ++i) {
    const std::uint32_t a = rng() % kNodes;
    // The offset is 1 to 3 modulo the node count, so b never equals a. For a = 19999 and an offset
    // of 1, b wraps to 0.
    const std::uint32_t b = (a + 1 + rng() % 3) % kNodes;
    // The entry lists b before a while its query lists a before b, so a lookup has to match them
    // regardless of order.
    entries.push_back({{NodeId(b), NodeId(a)}, Form{i}});
    queries.push_back({NodeId(a), NodeId(b)});
  }
  return Pairs::new_(std::move(entries));
}

void BM_FixedFindByParticipants(benchmark::State& state) {
  std::vector<std::vector<NodeId>> queries;
  const Pairs s = make_pairs(queries);
  std::size_t i = 0;
  AllocationCounter count{state};
  for (auto _ : state) {
    // Queries are used in turn and start over at the end, so the loop may run for any number of
    // iterations.
    benchmark::DoNotOptimize(s.find_by_participants(queries[i]));
    if (++i == queries.size()) i = 0;
  }
}
BENCHMARK(BM_FixedFindByParticipants);

// Baseline: the same lookups by a scan of every relation, without the incidence.
void BM_FixedFindByScan(benchmark::State& state) {
  std::vector<std::vector<NodeId>> queries;
  const Pairs s = make_pairs(queries);
  std::size_t i = 0;
  for (auto _ : state) {
    // The comparison below expects the smaller id first in each stored row, so the query is put in
    // that order: 19999 and 0 become 0 and 19999.
    const NodeId a = std::min(queries[i][0], queries[i][1]);
    const NodeId b = std::max(queries[i][0], queries[i][1]);
    std::optional<RelationId> found;
    const auto all = s.all_participants();
    // The scan stops at the first match, so its cost depends on where the relation lies, up to
    // 10,000 rows.
    for (std::size_t r = 0; r < all.size(); ++r)
      if (all[r][0] == a && all[r][1] == b) {
        found = RelationId::from_index(r);
        break;
      }
    benchmark::DoNotOptimize(found);
    if (++i == queries.size()) i = 0;
  }
}
BENCHMARK(BM_FixedFindByScan);

void BM_FixedIncidentNode(benchmark::State& state) {
  std::vector<std::vector<NodeId>> queries;
  const Pairs s = make_pairs(queries);
  std::uint32_t u = 0;
  AllocationCounter count{state};
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.incidence().incident(NodeId(u)));
    // 7919 shares no factor with 20,000, so the walk reaches every node once before repeating, in
    // scattered order: 0, 7919, 15838, 3757.
    u = (u + 7919) % kNodes;
  }
}
BENCHMARK(BM_FixedIncidentNode);

void BM_FixedHasIncident(benchmark::State& state) {
  std::vector<std::vector<NodeId>> queries;
  const Pairs s = make_pairs(queries);
  std::uint32_t u = 0;
  AllocationCounter count{state};
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.incidence().has_incident(NodeId(u)));
    // The same stride over the same seeded pairs as the incident-node benchmark, so the two
    // timings can be compared query by query.
    u = (u + 7919) % kNodes;
  }
}
BENCHMARK(BM_FixedHasIncident);

using Members = VarRelationSet<NodeId, Unordered, Form>;

// Relations of state.range(0) members each, given shuffled; queries shuffled again.
void BM_VarFindByParticipants(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  std::mt19937 rng(2);
  std::vector<Members::Entry> entries;
  std::vector<std::vector<NodeId>> queries;
  for (std::uint32_t i = 0; i < kRelations; ++i) {
    const std::uint32_t base = rng() % kNodes;
    std::vector<NodeId> members;
    // Consecutive ids modulo the node count stay distinct for the registered sizes. Base 19998
    // with size 3 gives 19998, 19999 and 0.
    for (std::uint32_t k = 0; k < size; ++k) members.push_back(NodeId((base + k) % kNodes));
    std::shuffle(members.begin(), members.end(), rng);
    entries.push_back({members, Form{i}});
    // The second shuffle gives the query the same members in an order unrelated to the stored
    // entry's.
    std::shuffle(members.begin(), members.end(), rng);
    queries.push_back(members);
  }
  const Members s = Members::new_(std::move(entries));
  std::size_t i = 0;
  AllocationCounter count{state};
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.find_by_participants(queries[i]));
    if (++i == queries.size()) i = 0;
  }
}
BENCHMARK(BM_VarFindByParticipants)->Arg(3)->Arg(6)->Arg(8)->Arg(12);

using StereoAtoms = FixedVarBirelationSet<NodeId, Ordered, 1, StereoLigand, Ordered, Form>;
using StereoBonds = FixedVarBirelationSet<EdgeId, Ordered, 1, StereoLigand, Ordered, Form>;

// Stereo atoms with four ligands (one an implicit hydrogen), found with the
// frame rotated.
void BM_BirelationFindByParticipants(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<StereoAtoms::Entry> entries;
  std::vector<std::pair<std::vector<NodeId>, std::vector<StereoLigand>>> queries;
  for (std::uint32_t i = 0; i < kRelations; ++i) {
    const std::uint32_t c = rng() % kNodes;
    // Three ligands are the ids following the centre, wrapped at the node count; the implicit
    // hydrogen carries the centre's own id.
    std::vector<StereoLigand> frame = {{AtomId((c + 1) % kNodes), StereoLigandKind::Atom},
                                       {AtomId((c + 2) % kNodes), StereoLigandKind::Atom},
                                       {AtomId((c + 3) % kNodes), StereoLigandKind::Atom},
                                       {AtomId(c), StereoLigandKind::ImplicitHydrogen}};
    entries.push_back({{NodeId(c)}, frame, Form{i}});
    // Done after the entry is pushed, so only the query is rotated: c+1, c+2, c+3, H becomes c+2,
    // c+3, H, c+1.
    std::rotate(frame.begin(), frame.begin() + 1, frame.end());
    queries.push_back({{NodeId(c)}, frame});
  }
  const StereoAtoms s = StereoAtoms::new_(std::move(entries));
  std::size_t i = 0;
  AllocationCounter count{state};
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.find_by_participants(queries[i].first, queries[i].second));
    if (++i == queries.size()) i = 0;
  }
}
BENCHMARK(BM_BirelationFindByParticipants);

void BM_BirelationIncidentEdge(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<StereoBonds::Entry> entries;
  for (std::uint32_t i = 0; i < kRelations; ++i) {
    const std::uint32_t a = rng() % kNodes;
    // Edge ids are drawn from the same 0 to 19,999 range as the nodes, independently of the
    // ligands. The 10,000 draws can cover at most half the edges, so at least half of a full walk
    // meets edges without a relation.
    entries.push_back({{EdgeId(rng() % kNodes)},
                       {{AtomId(a), StereoLigandKind::Atom}, {AtomId((a + 3) % kNodes), StereoLigandKind::Atom}},
                       Form{i}});
  }
  const StereoBonds s = StereoBonds::new_(std::move(entries));
  std::uint32_t e = 0;
  AllocationCounter count{state};
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.incidence().incident_edge(EdgeId(e)));
    e = (e + 7919) % kNodes;
  }
}
BENCHMARK(BM_BirelationIncidentEdge);

// Building a set of 10,000 pairs (canonicalisation and incidence).
void BM_FixedNew(benchmark::State& state) {
  std::vector<std::vector<NodeId>> queries;
  const Pairs s = make_pairs(queries);
  // into_entries is called on a temporary copy, leaving s intact. The entries come out of a
  // finished set, so they have already been through new_ once.
  const auto entries = Pairs(s).into_entries();
  for (auto _ : state) {
    // entries is const, so each build starts from the same input; any copying this takes is part
    // of the measured time.
    Pairs built = Pairs::new_(entries);
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_FixedNew);

}  // namespace
