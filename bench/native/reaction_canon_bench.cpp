// Canonical forms of reactions: the USPTO reactions read from their reaction
// SMILES (agents dropped), each side turned into a molecule and the two laid
// over each other along the atom maps, canonicalised at Full and at Topology.
#include <benchmark/benchmark.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk/ir/canon/span_canonicalize.hpp"
#include "vesk/ir/span/from_sides.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/reaction.hpp"

namespace {

namespace ir = vesk::ir;

// The file is read on the first call only, and later calls return the same vector, so both
// benchmark levels work on identical reactions. Lines that fail at parsing, lifting, mapping or
// joining are skipped, so the vector can be shorter than the file.
const std::vector<ir::Reaction>& uspto() {
  static const std::vector<ir::Reaction> reactions = [] {
    std::ifstream in(std::string(VESK_DATA_DIR) + "/molecules/uspto1000.rsmi");
    if (!in) throw std::runtime_error("uspto1000.rsmi not found");
    std::vector<ir::Reaction> out;
    std::string line;
    while (std::getline(in, line)) {
      // Keeps the text after the first tab. Without a tab, find returns npos, adding 1 wraps to 0,
      // and the whole line is kept.
      auto r = vesk::smiles::ReactionSmiles::parse_bytes_with(std::string_view(line).substr(line.find('\t') + 1),
                                                              {vesk::smiles::CHEMAXON});
      if (!r) continue;
      auto lhs = vesk::smiles::try_into_ir(r->reactants);
      auto rhs = vesk::smiles::try_into_ir(r->products);
      if (!lhs || !rhs) continue;
      std::vector<std::pair<vesk::AtomId, vesk::AtomId>> map;
      // Only a map class with exactly one atom on each side gives a definite pair. A class with
      // two reactant atoms and one product atom adds nothing to the map.
      for (const auto& [cls, sides] : r->atom_mapping)
        if (sides.first.size() == 1 && sides.second.size() == 1)
          map.emplace_back(vesk::AtomId(sides.first[0]), vesk::AtomId(sides.second[0]));
      auto atoms = vesk::graph::Correspondence<vesk::AtomId>::new_(map, lhs->atom_count(), rhs->atom_count());
      if (!atoms) continue;
      if (auto reaction = ir::from_sides(*lhs, *rhs, std::move(*atoms))) out.push_back(std::move(*reaction));
    }
    return out;
  }();
  return reactions;
}

void BM_ReactionCanonicalizeUspto(benchmark::State& state) {
  const auto& reactions = uspto();
  // The benchmark argument is the enum value cast to int at registration, cast back here.
  const auto level = static_cast<ir::CanonicalizeLevel>(state.range(0));
  for (auto _ : state) {
    for (const auto& r : reactions) {
      auto c = ir::canonicalize_reaction_by(r, level);
      if (!c) state.SkipWithError("a reaction failed");
      benchmark::DoNotOptimize(c);
    }
  }
  // One iteration canonicalises the whole set, so the item count is iterations times reactions and
  // the reported rate is per reaction.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reactions.size()));
}
BENCHMARK(BM_ReactionCanonicalizeUspto)
    ->Arg(static_cast<int>(ir::CanonicalizeLevel::Full))
    ->Arg(static_cast<int>(ir::CanonicalizeLevel::Topology))
    ->Unit(benchmark::kMillisecond);

}  // namespace
