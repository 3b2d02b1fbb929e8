// Reaction SMILES and CXSMILES reading: the 1000 mapped USPTO reactions, and
// one molecule with a long CXSMILES block (coordinates, labels and cis/trans
// marks over many ring closures, so every bond index is translated).
#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk/smiles/parser.hpp"
#include "vesk/smiles/reaction.hpp"

namespace {

using namespace vesk::smiles;

const std::vector<std::string>& uspto() {
  static const std::vector<std::string> lines = [] {
    std::ifstream in(std::string(VESK_DATA_DIR) + "/molecules/uspto1000.rsmi");
    if (!in) throw std::runtime_error("uspto1000.rsmi not found");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(line.find('\t') + 1));
    return out;
  }();
  return lines;
}

void BM_ReactionSmilesUspto(benchmark::State& state) {
  const auto& lines = uspto();
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  for (auto _ : state) {
    for (const auto& l : lines) {
      auto r = ReactionSmiles::parse_bytes_with(l, {CHEMAXON});
      if (!r) state.SkipWithError("a reaction failed");
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_ReactionSmilesUspto);

// n fused cyclopropanes: "C1CC1" repeated with fresh ring numbers, each ring
// adding a closure, with one point, one label and one cis mark per atom/bond.
std::string cx_molecule(std::size_t rings) {
  std::string text(1, 'C');
  for (std::size_t i = 0; i < rings; ++i) text += fmt::format("%{:02}CC%{:02}", 10 + i % 80, 10 + i % 80);
  const std::size_t atoms = 1 + 2 * rings;
  const std::size_t bonds = 3 * rings;
  std::string coords = "(";
  std::string labels = "$";
  for (std::size_t a = 0; a < atoms; ++a) {
    coords += fmt::format("{}{}.5,-1.25,", a ? ";" : "", a);
    labels += fmt::format("{}L{}", a ? ";" : "", a);
  }
  std::string cis = "c:";
  for (std::size_t b = 0; b < bonds; ++b) cis += fmt::format("{}{}", b ? "," : "", b);
  text += fmt::format(" |{}),{}$,{}|", coords, labels, cis);
  return text;
}

void BM_CxBlock(benchmark::State& state) {
  const std::string text = cx_molecule(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto m = Smiles::parse_bytes_with(text, {CHEMAXON});
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CxBlock)->Arg(100)->Arg(1000)->Arg(10000)->Arg(30000);

}  // namespace
