// Canonical forms of resolved molecules (read as Python's Molecule.from_smiles
// reads them: parse, lift, resolve under the SMILES model), for profiling the
// path behind Molecule.canonicalize_by.
//
//   canon_form_tool time FILE REPEAT LEVEL   reads the first token of every
//                                             line (outside the timing), then
//                                             times canonicalize_by at LEVEL
//                                             (Topology, Constitution,
//                                             Structure, Full) and, apart,
//                                             canonical_key_by at LEVEL, best
//                                             of REPEAT each; prints "key
//                                             value" lines.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "line_input.hpp"
#include "vesk/chemistry/ingest.hpp"
#include "vesk/chemistry/resolver.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace {

namespace ir = vesk::ir;
namespace chem = vesk::chemistry;

ir::CanonicalizeLevel level_named(const char* name) {
  if (std::strcmp(name, "Constitution") == 0) return ir::CanonicalizeLevel::Constitution;
  if (std::strcmp(name, "Structure") == 0) return ir::CanonicalizeLevel::Structure;
  if (std::strcmp(name, "Full") == 0) return ir::CanonicalizeLevel::Full;
  return ir::CanonicalizeLevel::Topology;
}

template <class F>
double best_of(int repeat, F&& pass) {
  double best = 1e100;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    pass();
    best = std::min(best, bench_input::seconds_since(t0));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "time") != 0) {
    std::fprintf(stderr, "usage: canon_form_tool time FILE REPEAT LEVEL\n");
    return 2;
  }
  const int repeat = std::max(1, std::atoi(argv[3]));
  const ir::CanonicalizeLevel level = level_named(argv[4]);
  const chem::ChemistryModel model = chem::smiles_chemistry_model();
  const chem::ResolveConfig config = chem::ResolveConfig::default_();
  std::vector<ir::Molecule> mols;
  std::size_t refused = 0;
  for (const std::string& s : bench_input::read_lines(argv[2])) {
    auto m = chem::ingest_smiles_with(s, {}, model, config);
    if (m)
      mols.push_back(std::move(*m));
    else
      ++refused;
  }
  std::size_t errors = 0;
  const double forms = best_of(repeat, [&] {
    errors = 0;
    for (const auto& m : mols) errors += !ir::canonicalize_by(m, level, false).has_value();
  });
  const double keys = best_of(repeat, [&] {
    for (const auto& m : mols) (void)ir::canonical_key_by(m, level, false);
  });
  std::printf("molecules %zu\nrefused %zu\nform_errors %zu\nform_seconds %.6f\nkey_seconds %.6f\n", mols.size(),
              refused, errors, forms, keys);
  return 0;
}
