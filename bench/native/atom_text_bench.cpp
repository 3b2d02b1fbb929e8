// Atom strings: registry-style patterns through the grammar against bare
// element symbols through the shortcut, with the heap allocations per parse
// counted (the shortcut must make none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "vesk/notation/atom.hpp"

namespace {
// Replaces the program's global operator new and delete so that each call to this new raises one
// shared counter. run reads that counter before and after its timed loop and reports the
// difference per parsed text, while the pattern and symbol benchmarks merely hand it different
// lists. The writing benchmark parses its atoms before timing starts and reports speed only.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// GCC pairs the replaced new with free across inlining and warns wrongly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // Relaxed order is enough because only the total matters; the counter guards no other data.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failed allocation here, so a zero request
  // asks for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

const std::vector<std::string> kPatterns = {
    "C #v3 #h",    "N #c+ #v4",    "O #n2 #u #h", "B #v3 #a0", "C#c-1#v4",
    "C #v4 #a #h", "N #v3 #a #h0", "S #v2 #h",    "P #v5 #c0", "O #v2 #c- #n3",
};
const std::vector<std::string> kSymbols = {"C", "N", "O", "Cl", "Br", "S", "P", "F", "Na", "H"};

void run(benchmark::State& state, const std::vector<std::string>& texts) {
  std::size_t parsed = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto a = vesk::notation::parse_atom(t);
      benchmark::DoNotOptimize(a);
      ++parsed;
    }
  }
  // The difference covers the whole loop, so any allocation through this new by other code in that
  // span counts too.
  const std::size_t allocs = g_allocations.load() - before;
  state.counters["allocs_per_parse"] = static_cast<double>(allocs) / static_cast<double>(parsed);
  state.SetItemsProcessed(static_cast<std::int64_t>(parsed));
}

void BM_ParseAtomPatterns(benchmark::State& state) { run(state, kPatterns); }
void BM_ParseAtomSymbols(benchmark::State& state) { run(state, kSymbols); }
void BM_WriteAtomPatterns(benchmark::State& state) {
  std::vector<vesk::ir::AtomForm> atoms;
  for (const auto& t : kPatterns) atoms.push_back(vesk::notation::parse_atom(t)->form);
  std::string out;
  for (auto _ : state) {
    for (const auto& a : atoms) {
      // clear normally keeps the string's capacity, so later writes reuse the buffer.
      out.clear();
      vesk::notation::fmt_atom(out, a);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * atoms.size()));
}

BENCHMARK(BM_ParseAtomPatterns);
BENCHMARK(BM_ParseAtomSymbols);
BENCHMARK(BM_WriteAtomPatterns);

}  // namespace
