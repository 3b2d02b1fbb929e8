// Splitting molecules into components, for bench/compare.py's "split" job.
//
//   split_tool FILE [REPEAT]
//     FILE holds one molecule per line as molecule_tool reads it: "n m", then
//     per atom "z charge hydrogens isotope", then per bond "a b order". The
//     molecules are built once, before any clock runs; split() over all of
//     them is timed, best of REPEAT. Then one molecule of 2,000 waters is
//     split the same way. Prints "seconds <s>", "molecules <n>",
//     "components <c>", "waters_seconds <s>" on separate lines.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/ir/editor/split.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace {

using namespace vesk::ir;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

NumForm lit(std::int64_t v) { return NumForm::lit(v); }

AtomForm atom(int z, int charge, int hydrogens, int isotope) {
  const auto element = vesk::chem::Element::from_atomic_number(static_cast<std::uint8_t>(z));
  AtomForm a = element ? AtomForm::new_(ElementForm::lit(*element)) : AtomForm{};
  a.isotope_mass = isotope ? IsotopeMassForm::lit(static_cast<std::uint32_t>(isotope)) : IsotopeMassForm::natural();
  a.charge = lit(charge);
  a.implicit_hydrogens = lit(hydrogens);
  return a;
}

BondEntry bond(std::uint32_t a, std::uint32_t b, int order) {
  BondForm f;
  f.order = lit(order);
  return BondEntry{vesk::AtomId(a), vesk::AtomId(b), std::move(f)};
}

template <class F>
double best_of(int repeat, F&& f) {
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < repeat; ++r) {
    const double t0 = now();
    f();
    best = std::min(best, now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: split_tool FILE [REPEAT]\n");
    return 2;
  }
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<Molecule> molecules;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::size_t n = 0, m = 0;
    if (!(words >> n >> m)) continue;
    MoleculeEntries e;
    for (std::size_t i = 0; i < n; ++i) {
      int z = 0, charge = 0, hydrogens = 0, isotope = 0;
      words >> z >> charge >> hydrogens >> isotope;
      e.atoms.push_back(atom(z, charge, hydrogens, isotope));
    }
    for (std::size_t i = 0; i < m; ++i) {
      std::uint32_t a = 0, b = 0;
      int order = 0;
      words >> a >> b >> order;
      e.bonds.push_back(bond(a, b, order));
    }
    auto mol = Molecule::try_from_entries(std::move(e));
    if (!mol) {
      std::fprintf(stderr, "invalid molecule: %s\n", mol.error().message().c_str());
      return 1;
    }
    molecules.push_back(std::move(*mol));
  }

  std::size_t components = 0;
  const double seconds = best_of(repeat, [&] {
    components = 0;
    for (const Molecule& m : molecules) components += split(m).size();
  });

  MoleculeEntries waters;
  for (std::uint32_t k = 0; k < 2000; ++k) {
    waters.atoms.push_back(atom(8, 0, 0, 0));
    waters.atoms.push_back(atom(1, 0, 0, 0));
    waters.atoms.push_back(atom(1, 0, 0, 0));
    waters.bonds.push_back(bond(3 * k, 3 * k + 1, 1));
    waters.bonds.push_back(bond(3 * k, 3 * k + 2, 1));
  }
  const Molecule water = Molecule::from_entries(std::move(waters));
  const double water_seconds = best_of(repeat, [&] {
    if (split(water).size() != 2000) std::abort();
  });
  std::printf("seconds %.6f\nmolecules %zu\ncomponents %zu\nwaters_seconds %.6f\n", seconds, molecules.size(),
              components, water_seconds);
  return 0;
}
