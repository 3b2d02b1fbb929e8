// Reaction application driver for bench/compare.py's "reaction" job: an
// amide coupling, carboxylic acid C(=O)O plus amine N, the hydroxyl O leaving.
//
//   reaction_tool PAIRS REPEAT PRODUCTS
//     PAIRS holds one reactant pair per line, "acid amine", as SMILES (Kekulé
//     form). Both are read and lifted once, before any clock runs. Timed, best
//     of REPEAT: react_all of the reaction over every pair, every item drawn
//     (each product split into its components). Then one untimed pass writes
//     every product component to PRODUCTS, one per line: "pair n m", per atom
//     "z charge h" (h -1 when undetermined), per bond "a b order". Prints
//     "seconds <s>", "pairs <n>", "products <p>", "errors <e>",
//     "read_failures <f>".
//
// The pattern's hydroxyl O must have no other bond in the host: at an ester
// O every match would leave a dangling bond and is skipped, as RDKit's
// template [O;D1] excludes it.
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

#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/reaction/react.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using namespace vesk::ir;
using vesk::AtomId;
using vesk::BondId;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

AtomForm pattern_atom(vesk::chem::Element e) { return AtomForm::new_(ElementForm::lit(e)); }

BondForm order(std::int64_t n) {
  BondForm f;
  f.order = NumForm::lit(n);
  return f;
}

// C0(=O1)O2 + N3 -> C0(=O1)N3.
Reaction amide_coupling() {
  using vesk::chem::Element;
  MoleculeEntries lhs;
  lhs.atoms = {pattern_atom(Element::C), pattern_atom(Element::O), pattern_atom(Element::O), pattern_atom(Element::N)};
  lhs.bonds = {BondEntry{AtomId(0), AtomId(1), order(2)}, BondEntry{AtomId(0), AtomId(2), order(1)}};
  Deltas deltas;
  deltas.push(BondDelta(BondDelta::Remove{BondId(1), PairIncidence{{AtomId(0), AtomId(2)}}, order(1)}));
  deltas.push(AtomDelta(AtomDelta::Remove{AtomId(2), {}, pattern_atom(Element::O)}));
  deltas.push(BondDelta(BondDelta::Add{BondId(2), PairIncidence{{AtomId(0), AtomId(3)}}, order(1)}));
  return Reaction{Molecule::from_entries(std::move(lhs)), std::move(deltas)};
}

std::optional<Molecule> read(const std::string& smiles) {
  auto table = vesk::smiles::Smiles::parse_bytes_with(smiles);
  if (!table) return std::nullopt;
  auto m = vesk::smiles::try_into_ir(*table);
  if (!m) return std::nullopt;
  return std::move(*m);
}

long long lit_or(const NumForm& f, long long fallback) {
  const auto v = f.as_lit();
  return v ? *v : fallback;
}

void write_component(std::FILE* out, std::size_t pair, const Molecule& m) {
  std::fprintf(out, "%zu %zu %zu", pair, m.atom_count(), m.bond_count());
  for (const AtomForm& a : m.atom_forms()) {
    const auto* e = a.element.get_if<ElementForm::Lit>();
    std::fprintf(out, " %d %lld %lld", e ? e->element.atomic_number() : 0, lit_or(a.charge, 0),
                 lit_or(a.implicit_hydrogens, -1));
  }
  for (std::size_t b = 0; b < m.bond_count(); ++b) {
    const auto v = m.bond(BondId(static_cast<std::uint32_t>(b)));
    std::fprintf(out, " %u %u %lld", v.atoms.first.value, v.atoms.second.value, lit_or(v.form->order, 1));
  }
  std::fprintf(out, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: reaction_tool PAIRS REPEAT PRODUCTS\n");
    return 2;
  }
  const int repeat = std::max(1, std::atoi(argv[2]));
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<std::vector<Molecule>> pairs;
  std::size_t read_failures = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string acid, amine;
    if (!(words >> acid >> amine)) continue;
    auto a = read(acid);
    auto b = read(amine);
    if (!a || !b) {
      ++read_failures;
      pairs.emplace_back();  // keeps the line numbering
      continue;
    }
    pairs.push_back({std::move(*a), std::move(*b)});
  }

  const Reaction reaction = amide_coupling();
  std::size_t products = 0, errors = 0;
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < repeat; ++r) {
    products = errors = 0;
    const double t0 = now();
    for (const auto& reactants : pairs) {
      if (reactants.empty()) continue;
      auto it = react_all(reactants, reaction);
      if (!it) {
        ++errors;
        continue;
      }
      while (auto item = it->next()) {
        if (*item)
          ++products;
        else
          ++errors;
      }
    }
    best = std::min(best, now() - t0);
  }

  std::FILE* out = std::fopen(argv[3], "w");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 2;
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].empty()) continue;
    auto it = react_all(pairs[i], reaction);
    if (!it) continue;
    while (auto item = it->next())
      if (*item)
        for (const Molecule& component : **item) write_component(out, i, component);
  }
  std::fclose(out);
  std::printf("seconds %.6f\npairs %zu\nproducts %zu\nerrors %zu\nread_failures %zu\n", best, pairs.size(), products,
              errors, read_failures);
  return 0;
}
