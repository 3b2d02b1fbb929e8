// The whole stereo step (perception and the stereo policies) over molecules
// read and lifted by the SMILES reader, for bench/compare.py's "stereo" job.
//
//   stereo_tool FILE [REPEAT]
//     FILE holds one SMILES per line (text after the first blank ignored).
//     Every line is parsed and lifted once, before any clock runs; lines the
//     reader refuses are skipped. Each run times StereoResolver::plan over all
//     molecules with every policy Keep (so no finding stops a molecule
//     early), best of REPEAT. Prints "seconds <s>", "molecules <n>",
//     "determined <d>", "added <a>" (stereo atoms and bonds the batches add)
//     and "findings <f>" (perception findings over all molecules).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "vesk/chemistry/stereo/stereo.hpp"
#include "vesk/ir/molecule/all.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

namespace chemistry = vesk::chemistry;
namespace ir = vesk::ir;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stereo_tool FILE [REPEAT]\n");
    return 2;
  }
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<ir::Molecule> mols;
  for (std::string line; std::getline(in, line);) {
    auto table = vesk::smiles::Smiles::parse_bytes_with(line);
    if (!table) continue;
    auto m = vesk::smiles::try_into_ir(*table);
    if (m) mols.push_back(std::move(*m));
  }
  chemistry::StereoResolveConfig keep;
  keep.tetrahedral_stereo_failure = keep.stereo_atom_failure = chemistry::StereoFailurePolicy::Keep;
  keep.cis_trans_stereo_failure = keep.stereo_bond_failure = chemistry::StereoFailurePolicy::Keep;
  keep.tetrahedral_stereo_mismatch = keep.cis_trans_stereo_mismatch = chemistry::StereoMismatchPolicy::Keep;
  const chemistry::StereoResolver step(chemistry::StereoModel::default_(), keep);

  double best = std::numeric_limits<double>::infinity();
  std::size_t determined = 0, added = 0;
  for (int r = 0; r < repeat; ++r) {
    determined = added = 0;
    const double t0 = now();
    for (const ir::Molecule& m : mols) {
      const auto plan = step.plan(m);
      if (plan.is_determined()) {
        ++determined;
        added += plan.result()->size();
      }
    }
    best = std::min(best, now() - t0);
  }
  std::size_t findings = 0;
  for (const ir::Molecule& m : mols) findings += step.perception().derive(m).inconsistencies.size();
  std::printf("seconds %.6f\nmolecules %zu\ndetermined %zu\nadded %zu\nfindings %zu\n", best, mols.size(), determined,
              added, findings);
  return 0;
}
