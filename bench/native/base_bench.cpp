// Structural hashing throughput.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vesk/base/hash.hpp"
#include "vesk/base/ids.hpp"

// Hashes a list of consecutive atom ids built before timing, at two lengths. Throughput counts
// four bytes per id, so 1024 ids make 4096 bytes per iteration.
static void BM_HashIdList(benchmark::State& state) {
  std::vector<vesk::AtomId> ids;
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(state.range(0)); ++i) ids.emplace_back(i);
  for (auto _ : state) benchmark::DoNotOptimize(vesk::structural_hash(ids));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 4);
}
BENCHMARK(BM_HashIdList)->Arg(8)->Arg(1024);
