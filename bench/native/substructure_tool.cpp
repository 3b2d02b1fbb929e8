// Molecule-level substructure matching and ring sets, for bench/compare.py's
// "substructure" and "ringset" jobs.
//
//   substructure_tool match FILE [REPEAT]
//     FILE holds a line "queries Q", Q molecule lines, a line "hosts H", H
//     molecule lines. A molecule line is "n m", then per atom "z charge
//     hydrogens" (-1: left open), then per bond "a b order aromatic"
//     (aromatic 0 or 1).
//     Conversion, the same for queries and hosts: atom element, charge and
//     implicit hydrogens literal (every other atom field open); bond order
//     literal and the bond constraint Aromatic of the flag. A host also gets
//     one aromatic system (electron counts open) per connected set of
//     aromatic bonds, so that the flag it stores is also the one its
//     structure derives. Every query is matched against every host: "first"
//     counts the pairs with a match (the search stops at the first), "all"
//     counts every match. Prints "first <pairs>" and "all <matches>" per
//     query, then "first_seconds", "all_seconds" and "incidence_all_seconds"
//     (best of REPEAT).
//   substructure_tool rings FILE MAX_SIZE [REPEAT]
//     FILE holds one molecule line per molecule as above; times
//     Molecule::rings (relevant cycles of at most MAX_SIZE atoms) over all of
//     them and prints "seconds <s>", "molecules <n>", "rings <r>".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/ir/molecule/all.hpp"

namespace {

using namespace vesk::ir;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// One molecule line; none when an element is unknown.
std::optional<Molecule> read_molecule(const std::string& line, bool host) {
  std::istringstream words(line);
  std::size_t n = 0, m = 0;
  if (!(words >> n >> m)) return std::nullopt;
  MoleculeEntries e;
  for (std::size_t i = 0; i < n; ++i) {
    int z = 0, charge = 0, hydrogens = 0;
    words >> z >> charge >> hydrogens;
    const auto element = vesk::chem::Element::from_atomic_number(static_cast<std::uint8_t>(z));
    if (!element) return std::nullopt;
    AtomForm a = AtomForm::new_(ElementForm::lit(*element));
    a.charge = NumForm::lit(charge);
    if (hydrogens >= 0) a.implicit_hydrogens = NumForm::lit(hydrogens);
    e.atoms.push_back(std::move(a));
  }
  // Aromatic components by a union-find over the aromatic bonds.
  std::vector<std::uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  const auto find = [&](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::vector<std::uint8_t> aromatic_atom(n, 0);
  for (std::size_t i = 0; i < m; ++i) {
    std::uint32_t a = 0, b = 0;
    int order = 0, aromatic = 0;
    words >> a >> b >> order >> aromatic;
    BondForm f;
    f.order = NumForm::lit(order);
    f.constraints = BondConstraintsForm(BondConstraintFamily::Aromatic{BooleanForm::lit(aromatic != 0)});
    e.bonds.push_back(BondEntry{vesk::AtomId(a), vesk::AtomId(b), std::move(f)});
    if (aromatic != 0) {
      aromatic_atom[a] = aromatic_atom[b] = 1;
      parent[find(a)] = find(b);
    }
  }
  if (host) {
    std::vector<std::vector<vesk::AtomId>> systems(n);
    for (std::uint32_t a = 0; a < n; ++a)
      if (aromatic_atom[a] != 0) systems[find(a)].push_back(vesk::AtomId(a));
    for (auto& members : systems)
      if (!members.empty())
        e.aromatic_systems.push_back(
            AromaticSystemEntry{std::move(members), AromaticSystemForm::new_(ElectronCountsForm::undetermined())});
  }
  auto built = Molecule::try_from_entries(std::move(e));
  if (!built) return std::nullopt;
  return std::move(*built);
}

std::vector<std::optional<Molecule>> read_block(std::istream& in, const char* name, bool host) {
  std::string line;
  std::getline(in, line);
  std::istringstream head(line);
  std::string word;
  std::size_t count = 0;
  head >> word >> count;
  if (word != name) {
    std::fprintf(stderr, "expected a line \"%s N\"\n", name);
    std::exit(2);
  }
  std::vector<std::optional<Molecule>> out;
  for (std::size_t i = 0; i < count && std::getline(in, line); ++i) out.push_back(read_molecule(line, host));
  return out;
}

int match(int argc, char** argv) {
  std::ifstream in(argv[2]);
  const int repeat = argc > 3 ? std::atoi(argv[3]) : 3;
  const auto queries = read_block(in, "queries", false);
  const auto hosts = read_block(in, "hosts", true);
  SubstructureSearchConfig config;
  config.subgraph_isomorphism_algorithm =
      vesk::graph::SubgraphIsomorphismAlgorithm{vesk::graph::SubgraphIsomorphismAlgorithm::Vf2Rdkit{}};
  SubstructureSearchConfig incidence = config;
  incidence.match_algorithm = SubstructureMatchAlgorithm::Incidence;

  std::vector<std::uint64_t> first(queries.size()), all(queries.size()), all_incidence(queries.size());
  double best_first = std::numeric_limits<double>::infinity();
  double best_all = best_first;
  double best_incidence = best_first;
  for (int r = 0; r < repeat; ++r) {
    double t0 = now();
    for (std::size_t q = 0; q < queries.size(); ++q) {
      std::uint64_t total = 0;
      if (queries[q])
        for (const auto& h : hosts) {
          if (!h) continue;
          const auto flow = visit_substructure_matches<vesk::Unit>(
              *queries[q], *h, config, [](const MoleculeCorrespondence&) { return vesk::ControlFlow<>::stop({}); });
          total += flow && flow->is_stop() ? 1 : 0;
        }
      first[q] = total;
    }
    best_first = std::min(best_first, now() - t0);
    const auto count_all = [&](const SubstructureSearchConfig& c, std::vector<std::uint64_t>& out) {
      for (std::size_t q = 0; q < queries.size(); ++q) {
        std::uint64_t total = 0;
        if (queries[q])
          for (const auto& h : hosts) {
            if (!h) continue;
            const auto flow = visit_substructure_matches<vesk::Unit>(*queries[q], *h, c, [&](const auto&) {
              ++total;
              return vesk::ControlFlow<>::continue_();
            });
            (void)flow;
          }
        out[q] = total;
      }
    };
    t0 = now();
    count_all(config, all);
    best_all = std::min(best_all, now() - t0);
    t0 = now();
    count_all(incidence, all_incidence);
    best_incidence = std::min(best_incidence, now() - t0);
  }
  if (all != all_incidence) {
    std::fprintf(stderr, "the two encodings disagree\n");
    return 1;
  }
  for (std::size_t q = 0; q < queries.size(); ++q)
    std::printf("first %llu\nall %llu\n", static_cast<unsigned long long>(first[q]),
                static_cast<unsigned long long>(all[q]));
  std::printf("first_seconds %.6f\nall_seconds %.6f\nincidence_all_seconds %.6f\n", best_first, best_all,
              best_incidence);
  return 0;
}

int rings(int argc, char** argv) {
  std::ifstream in(argv[2]);
  const std::size_t max_size = static_cast<std::size_t>(std::atoll(argv[3]));
  const int repeat = argc > 4 ? std::atoi(argv[4]) : 3;
  std::vector<Molecule> molecules;
  std::string line;
  while (std::getline(in, line))
    if (auto m = read_molecule(line, false)) molecules.push_back(std::move(*m));
  double best = std::numeric_limits<double>::infinity();
  std::size_t ring_count = 0;
  for (int r = 0; r < repeat; ++r) {
    const double t0 = now();
    std::size_t count = 0;
    for (const Molecule& m : molecules) count += m.rings(max_size, true).ring_set().len();
    best = std::min(best, now() - t0);
    ring_count = count;
  }
  std::printf("seconds %.6f\nmolecules %zu\nrings %zu\n", best, molecules.size(), ring_count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "match" && argc >= 3) return match(argc, argv);
  if (mode == "rings" && argc >= 4) return rings(argc, argv);
  std::fprintf(stderr, "usage: substructure_tool match FILE [REPEAT] | rings FILE MAX_SIZE [REPEAT]\n");
  return 2;
}
