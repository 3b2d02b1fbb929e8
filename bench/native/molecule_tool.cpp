// Building molecules from entries, for bench/compare.py's "molecule" job.
//
//   molecule_tool FILE [REPEAT]
//     FILE holds one molecule per line: "n m", then per atom "z charge
//     hydrogens isotope" (isotope 0: natural), then per bond "a b order".
//     The entries are made once, before any clock runs; each run copies them
//     (untimed) and times Molecule::try_from_entries over all of them, best of
//     REPEAT. Then copying every built molecule is timed the same way. Prints
//     "seconds <s>", "molecules <n>", "atoms <a>", "copy_seconds <s>" on
//     separate lines.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/ir/molecule/all.hpp"

namespace {

using namespace vesk::ir;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

NumForm lit(std::int64_t v) { return NumForm::lit(v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: molecule_tool FILE [REPEAT]\n");
    return 2;
  }
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<MoleculeEntries> all;
  std::size_t atoms = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::size_t n = 0, m = 0;
    if (!(words >> n >> m)) continue;
    MoleculeEntries e;
    e.atoms.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      int z = 0, charge = 0, hydrogens = 0, isotope = 0;
      words >> z >> charge >> hydrogens >> isotope;
      const auto element = vesk::chem::Element::from_atomic_number(static_cast<std::uint8_t>(z));
      AtomForm a = element ? AtomForm::new_(ElementForm::lit(*element)) : AtomForm{};
      a.isotope_mass = isotope ? IsotopeMassForm::lit(static_cast<std::uint32_t>(isotope)) : IsotopeMassForm::natural();
      a.charge = lit(charge);
      a.implicit_hydrogens = lit(hydrogens);
      e.atoms.push_back(std::move(a));
    }
    e.bonds.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
      std::uint32_t a = 0, b = 0;
      int order = 0;
      words >> a >> b >> order;
      BondForm f;
      f.order = lit(order);
      e.bonds.push_back(BondEntry{vesk::AtomId(a), vesk::AtomId(b), std::move(f)});
    }
    atoms += n;
    all.push_back(std::move(e));
  }

  double best = std::numeric_limits<double>::infinity();
  std::vector<Molecule> built;
  for (int r = 0; r < repeat; ++r) {
    std::vector<MoleculeEntries> work = all;  // untimed
    std::vector<Molecule> out;
    out.reserve(work.size());
    const double t0 = now();
    for (MoleculeEntries& e : work) {
      auto mol = Molecule::try_from_entries(std::move(e));
      if (!mol) {
        std::fprintf(stderr, "invalid molecule: %s\n", mol.error().message().c_str());
        return 1;
      }
      out.push_back(std::move(*mol));
    }
    best = std::min(best, now() - t0);
    built = std::move(out);
  }

  double best_copy = std::numeric_limits<double>::infinity();
  for (int r = 0; r < repeat; ++r) {
    std::vector<Molecule> copies;
    copies.reserve(built.size());
    const double t0 = now();
    for (const Molecule& mol : built) copies.push_back(mol);
    best_copy = std::min(best_copy, now() - t0);
  }
  std::printf("seconds %.6f\nmolecules %zu\natoms %zu\ncopy_seconds %.6f\n", best, built.size(), atoms, best_copy);
  return 0;
}
