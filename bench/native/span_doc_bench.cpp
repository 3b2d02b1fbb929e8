// Reaction-span documents against molecule documents, per entry: the same
// generated chain read by both readers (every span entry plain), and a span
// document with its entries spread over the four states. Items are entries
// (atoms and bonds), so the rates compare directly.
#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <random>
#include <string>

#include "vesk/edn/streaming.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/notation/span_doc.hpp"

namespace {

using namespace vesk::notation;

const char* const kAtoms[] = {R"("C")", R"("C#h3")", R"("N#h1")", R"("O")", R"("C#c-1")", R"("S")", R"("Cl")"};
const char* const kBonds[] = {":single", ":double", R"("1")", ":aromatic"};

// A chain of `n` atoms and n - 1 bonds; `verbs` puts about one atom in
// sixteen under :modify and three bonds in eight under :add, :remove and
// :modify.
std::string chain(std::size_t n, bool verbs) {
  std::mt19937 rng(45);
  std::string atoms = "{:atoms [";
  std::string bonds = "] :bonds [";
  for (std::size_t i = 0; i < n; ++i) {
    const char* a = kAtoms[rng() % std::size(kAtoms)];
    const unsigned state = verbs ? rng() % 8 : 7;
    if (state == 0 && i % 2 == 0) {
      atoms += fmt::format("{{:modify [{} {}]}} ", a, kAtoms[rng() % std::size(kAtoms)]);
    } else {
      atoms += a;
      atoms += ' ';
    }
    if (i == 0) continue;
    const char* b = kBonds[rng() % std::size(kBonds)];
    switch (state) {
      case 1: bonds += fmt::format("{{:add [{} {} {}]}} ", i - 1, i, b); break;
      case 2: bonds += fmt::format("{{:remove [{} {} {}]}} ", i - 1, i, b); break;
      case 3: bonds += fmt::format("{{:modify [{} {} [:single :double]]}} ", i - 1, i); break;
      default: bonds += fmt::format("[{} {} {}] ", i - 1, i, b);
    }
  }
  return atoms + bonds + "]}";
}

void BM_MoleculeDoc(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = chain(n, false);
  for (auto _ : state) benchmark::DoNotOptimize(MoleculeDsl::from_str(text));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (2 * n - 1)));
}
BENCHMARK(BM_MoleculeDoc)->Arg(50)->Arg(1000)->Arg(20000);

void BM_SpanDocPlain(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = chain(n, false);
  for (auto _ : state) benchmark::DoNotOptimize(ReactionSpanDsl::from_str(text));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (2 * n - 1)));
}
BENCHMARK(BM_SpanDocPlain)->Arg(50)->Arg(1000)->Arg(20000);

void BM_SpanDocVerbs(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = chain(n, true);
  for (auto _ : state) benchmark::DoNotOptimize(ReactionSpanDsl::from_str(text));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (2 * n - 1)));
}
BENCHMARK(BM_SpanDocVerbs)->Arg(50)->Arg(1000)->Arg(20000);

// The two stages apart: reading the text into its unresolved form, and the
// span model's checked construction from the entries that building hands it.
void BM_SpanDocReadInput(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = chain(n, false);
  for (auto _ : state) {
    vesk::edn::EdnStreamDeserializer reader(text);
    benchmark::DoNotOptimize(read_span_input(reader));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (2 * n - 1)));
}
BENCHMARK(BM_SpanDocReadInput)->Arg(50)->Arg(1000)->Arg(20000);

void BM_SpanFromEntries(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto value = ReactionSpanDsl::from_str(chain(n, false));
  if (!value) {
    state.SkipWithError(value.error().message().c_str());
    return;
  }
  const auto entries = value->span.entries();
  for (auto _ : state) benchmark::DoNotOptimize(vesk::ir::ReactionSpan::try_from_entries(entries));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (2 * n - 1)));
}
BENCHMARK(BM_SpanFromEntries)->Arg(50)->Arg(1000)->Arg(20000);

void BM_SpanDocWrite(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto value = ReactionSpanDsl::from_str(chain(n, true));
  if (!value) {
    state.SkipWithError(value.error().message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(value->to_string());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (2 * n - 1)));
}
BENCHMARK(BM_SpanDocWrite)->Arg(50)->Arg(1000)->Arg(20000);

}  // namespace
