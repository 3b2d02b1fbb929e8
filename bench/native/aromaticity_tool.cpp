// Aromaticity step driver for bench/compare.py's "aromaticity" job.
//
//   aromaticity_tool FILE REPEAT [list]
//
// With "list", every molecule that is not determined is printed first as
// "outcome SMILES message".
// Reads the first token of every line as SMILES, lifts it with the SMILES
// reader and admits valence candidates with the counts source (SMILES
// table), all outside the clock; then times the aromaticity selection of the
// Daylight model (valence tie-break MostSaturated) over every admitted
// molecule, best of REPEAT, and prints "key value" lines.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "vesk/chemistry/aromaticity/aromaticity_resolver.hpp"
#include "vesk/chemistry/valence/counts.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using namespace vesk;
using namespace vesk::chemistry;

struct Input {
  ir::Molecule molecule;
  ResolveState state;
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: aromaticity_tool FILE REPEAT\n");
    return 2;
  }
  const int repeat = std::max(1, std::atoi(argv[2]));
  const auto vm = ValenceModel::smiles();
  const CountsValence counts(std::get<ValenceCandidateSource::Counts>(vm.candidates.source).table);
  std::vector<Input> inputs;
  std::size_t lines = 0, unread = 0, unadmitted = 0;
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line)) {
    ++lines;
    const auto text = line.substr(0, line.find_first_of(" \t\r"));
    auto table = smiles::Smiles::parse_bytes_with(text);
    if (!table) {
      ++unread;
      continue;
    }
    auto m = smiles::try_into_ir(*table);
    if (!m) {
      ++unread;
      continue;
    }
    auto adm = counts.admit(*m);
    if (!adm.completions()) {
      ++unadmitted;
      continue;
    }
    ResolveState s;
    s.completions = *adm.completions();
    inputs.push_back({std::move(*m), std::move(s), text});
  }

  const auto resolver = AromaticityResolver::with_config(AromaticityModel::daylight(), {});
  if (argc > 3 && std::string(argv[3]) == "list") {
    for (const auto& input : inputs) {
      auto out = resolver.select(input.molecule, input.state, ValenceTieBreak::MostSaturated);
      if (!out)
        std::printf("error %s %s\n", input.text.c_str(), out.error().message().c_str());
      else if (out->kind() == AromaticitySelection::Kind::Underdetermined)
        std::printf("underdetermined %s\n", input.text.c_str());
      else if (const auto* c = std::get_if<AromaticitySelection::Contradictory>(&out->value))
        std::printf("contradictory %s %s\n", input.text.c_str(), c->contradiction.message().c_str());
    }
  }
  double best = 1e100;
  std::size_t determined = 0, underdetermined = 0, contradictory = 0, errors = 0, systems = 0, members = 0;
  for (int r = 0; r < repeat; ++r) {
    determined = underdetermined = contradictory = errors = systems = members = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& input : inputs) {
      auto out = resolver.select(input.molecule, input.state, ValenceTieBreak::MostSaturated);
      if (!out) {
        ++errors;
        continue;
      }
      switch (out->kind()) {
        case AromaticitySelection::Kind::Determined: {
          ++determined;
          const auto& s = std::get<AromaticitySelection::Determined>(out->value).value;
          systems += s.aromatic_systems.size();
          for (const auto& p : s.aromatic_systems) members += p.first.size();
          break;
        }
        case AromaticitySelection::Kind::Underdetermined: ++underdetermined; break;
        case AromaticitySelection::Kind::Contradictory: ++contradictory; break;
      }
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("lines %zu\nunread %zu\nunadmitted %zu\nmolecules %zu\nseconds %.6f\n", lines, unread, unadmitted,
              inputs.size(), best);
  std::printf("determined %zu\nunderdetermined %zu\ncontradictory %zu\nerrors %zu\nsystems %zu\nmembers %zu\n",
              determined, underdetermined, contradictory, errors, systems, members);
  return 0;
}
