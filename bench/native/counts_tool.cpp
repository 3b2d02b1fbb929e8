// Counts valence admission, for bench/compare.py's "counts" and "admission"
// jobs.
//
//   counts_tool smiles FILE [REPEAT] [LIMIT]
//     The first token of each of the first LIMIT lines (all by default) read
//     by vesk's SMILES reader and lifted into molecules before any clock runs;
//     each run times the SMILES model's valence admission (the resolver's
//     step, CountsValence::admit behind it) over every molecule, then
//     CountsValence::admit alone, best of REPEAT in thread CPU time and in
//     wall time. Each outcome is dropped before the next molecule's. Prints "admission_cpu_seconds",
//     "admission_seconds", "counts_cpu_seconds", "counts_seconds", "molecules", "atoms" and "admitted" (molecules the
//     admission leaves determined).
//
//   counts_tool FILE [REPEAT] [closed]
//     FILE holds one molecule per line: "n m", then per atom "z charge
//     hydrogens fixed" (fixed 1: the hydrogen count is given, as for a bracket
//     atom; 0: it is left open for the valence source to complete), then per
//     bond "a b order" (Kekulé orders). Lone pairs and unpaired electrons are
//     open; with "closed", unpaired electrons are the literal 0 (no radicals,
//     as for the organic subset of SMILES), which leaves most atoms one
//     candidate. The molecules are built once, before any clock runs; each run
//     times CountsValence::admit (SMILES table) over all of them, best of
//     REPEAT. Prints "seconds <s>", "molecules <n>", "atoms <a>",
//     "admitted <k>", and "agree <j>": the open-hydrogen atoms whose most
//     saturated candidate has the hydrogen count RDKit found, of "open <o>".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "line_input.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/chemistry/valence/counts.hpp"
#include "vesk/ir/molecule/all.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using namespace vesk::ir;
namespace chemistry = vesk::chemistry;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The best CPU and wall times of `repeat` runs of `run`.
struct Best {
  double cpu = std::numeric_limits<double>::infinity();
  double wall = std::numeric_limits<double>::infinity();
};

template <class Run>
Best best_of(int repeat, Run run) {
  Best best;
  for (int r = 0; r < repeat; ++r) {
    const double c0 = cpu_now(), w0 = now();
    run();
    best.cpu = std::min(best.cpu, cpu_now() - c0);
    best.wall = std::min(best.wall, now() - w0);
  }
  return best;
}

int run_smiles(const char* path, int repeat, std::size_t limit) {
  std::vector<std::string> lines = bench_input::read_lines(path);
  if (lines.size() > limit) lines.resize(limit);
  std::vector<Molecule> mols;
  mols.reserve(lines.size());
  std::size_t atoms = 0;
  for (const std::string& s : lines) {
    auto table = vesk::smiles::Smiles::parse_bytes_with(s);
    if (!table) continue;
    auto m = vesk::smiles::try_into_ir(*table);
    if (!m) continue;
    atoms += m->atom_count();
    mols.push_back(std::move(*m));
  }
  const chemistry::Resolver resolver =
      chemistry::Resolver::with_config(chemistry::smiles_chemistry_model(), chemistry::ResolveConfig::default_());
  const chemistry::CountsValence counts(
      chemistry::Shared<chemistry::ValenceTable>::builtin(chemistry::SMILES_VALENCE_TABLE()));
  // Each molecule's outcome is made and dropped before the next one, as in a
  // resolver, whose next step consumes it.
  std::size_t admitted = 0;
  const Best admission = best_of(repeat, [&] {
    std::size_t ok = 0;
    for (const Molecule& m : mols) {
      const auto a = resolver.valence().admit(m);
      ok += a.kind() == std::remove_cvref_t<decltype(a)>::Kind::Determined;
    }
    admitted = ok;
  });
  const Best alone = best_of(repeat, [&] {
    for (const Molecule& m : mols) (void)counts.admit(m);
  });
  std::printf(
      "admission_cpu_seconds %.6f\nadmission_seconds %.6f\ncounts_cpu_seconds %.6f\ncounts_seconds %.6f\n"
      "molecules %zu\natoms %zu\nadmitted %zu\n",
      admission.cpu, admission.wall, alone.cpu, alone.wall, mols.size(), atoms, admitted);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: counts_tool FILE [REPEAT] [closed] | counts_tool smiles FILE [REPEAT] [LIMIT]\n");
    return 2;
  }
  if (std::string(argv[1]) == "smiles") {
    if (argc < 3) {
      std::fprintf(stderr, "usage: counts_tool smiles FILE [REPEAT] [LIMIT]\n");
      return 2;
    }
    const long limit = argc > 4 ? std::atol(argv[4]) : 0;
    return run_smiles(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3,
                      limit > 0 ? static_cast<std::size_t>(limit) : std::numeric_limits<std::size_t>::max());
  }
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
  const bool closed = argc > 3 && std::string(argv[3]) == "closed";
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<Molecule> mols;
  std::vector<std::vector<std::int64_t>> rdkit_h;  // per atom; -1 when fixed
  std::size_t atoms = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::size_t n = 0, m = 0;
    if (!(words >> n >> m)) continue;
    MoleculeEntries e;
    std::vector<std::int64_t> hs;
    e.atoms.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      int z = 0, charge = 0, hydrogens = 0, fixed = 0;
      words >> z >> charge >> hydrogens >> fixed;
      const auto element = vesk::chem::Element::from_atomic_number(static_cast<std::uint8_t>(z));
      AtomForm a = element ? AtomForm::new_(ElementForm::lit(*element)) : AtomForm{};
      a.charge = NumForm::lit(charge);
      if (fixed) a.implicit_hydrogens = NumForm::lit(hydrogens);
      if (closed) a.unpaired_electrons.count = NumForm::lit(0);
      hs.push_back(fixed ? -1 : hydrogens);
      e.atoms.push_back(std::move(a));
    }
    e.bonds.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
      std::uint32_t a = 0, b = 0;
      int order = 0;
      words >> a >> b >> order;
      BondForm f;
      f.order = NumForm::lit(order);
      e.bonds.push_back(BondEntry{vesk::AtomId(a), vesk::AtomId(b), std::move(f)});
    }
    auto mol = Molecule::try_from_entries(std::move(e));
    if (!mol) continue;
    atoms += n;
    mols.push_back(std::move(*mol));
    rdkit_h.push_back(std::move(hs));
  }

  const chemistry::CountsValence counts(
      chemistry::Shared<chemistry::ValenceTable>::builtin(chemistry::SMILES_VALENCE_TABLE()));
  double best = std::numeric_limits<double>::infinity();
  std::size_t admitted = 0;
  for (int r = 0; r < repeat; ++r) {
    std::size_t ok = 0;
    const double t0 = now();
    for (const Molecule& m : mols)
      ok += counts.admit(m).kind() == chemistry::ValenceAdmission<chemistry::CountingError>::Kind::Admitted;
    best = std::min(best, now() - t0);
    admitted = ok;
  }

  std::size_t open = 0, agree = 0;
  for (std::size_t i = 0; i < mols.size(); ++i) {
    const auto out = counts.admit(mols[i]);
    const chemistry::AtomCompletions* c = out.completions();
    if (!c) continue;
    for (std::size_t a = 0; a < rdkit_h[i].size(); ++a) {
      if (rdkit_h[i][a] < 0) continue;
      ++open;
      const auto* cands = c->get(vesk::AtomId(static_cast<std::uint32_t>(a)));
      if (!cands) continue;
      std::int64_t most = -1;
      for (const AtomForm& f : *cands) most = std::max(most, f.implicit_hydrogens.as_lit().value_or(-1));
      agree += most == rdkit_h[i][a];
    }
  }
  std::printf("seconds %.6f\nmolecules %zu\natoms %zu\nadmitted %zu\nagree %zu\nopen %zu\n", best, mols.size(), atoms,
              admitted, agree, open);
  return 0;
}
