// Canonicalisation driver for bench/compare.py's canon_* jobs.
//
//   canon_tool time FILE REPEAT LEVEL   reads the first token of every line
//                                        as SMILES (outside the timing), then
//                                        times canonical_key_by at LEVEL
//                                        (Topology, Constitution, Structure,
//                                        Full)
//                                        over all of them, best of REPEAT;
//                                        prints "key value" lines, and one
//                                        "slowest seconds index" line.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

namespace ir = vesk::ir;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "time") != 0) {
    std::fprintf(stderr, "usage: canon_tool time FILE REPEAT LEVEL\n");
    return 2;
  }
  const int repeat = std::max(1, std::atoi(argv[3]));
  ir::CanonicalizeLevel level = ir::CanonicalizeLevel::Topology;
  if (std::strcmp(argv[4], "Constitution") == 0) level = ir::CanonicalizeLevel::Constitution;
  if (std::strcmp(argv[4], "Structure") == 0) level = ir::CanonicalizeLevel::Structure;
  if (std::strcmp(argv[4], "Full") == 0) level = ir::CanonicalizeLevel::Full;
  std::ifstream in(argv[2]);
  std::vector<ir::Molecule> mols;
  std::size_t failures = 0;
  std::string line;
  while (std::getline(in, line)) {
    auto t = vesk::smiles::Smiles::parse_bytes_with(line.substr(0, line.find_first_of(" \t\r")), {});
    if (!t) {
      ++failures;
      continue;
    }
    auto m = vesk::smiles::try_into_ir(*t);
    if (!m) {
      ++failures;
      continue;
    }
    mols.push_back(std::move(*m));
  }
  double best = 1e100, slowest = 0;
  std::size_t slowest_index = 0, errors = 0;
  for (int r = 0; r < repeat; ++r) {
    errors = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < mols.size(); ++i) {
      const auto t1 = std::chrono::steady_clock::now();
      errors += !ir::canonical_key_by(mols[i], level, false).has_value();
      const double s = seconds_since(t1);
      if (s > slowest) {
        slowest = s;
        slowest_index = i;
      }
    }
    best = std::min(best, seconds_since(t0));
  }
  std::printf("molecules %zu\nseconds %.6f\nread_failures %zu\nkey_errors %zu\nslowest %.6f %zu\n", mols.size(), best,
              failures, errors, slowest, slowest_index);
  return 0;
}
