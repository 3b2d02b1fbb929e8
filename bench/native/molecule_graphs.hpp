#pragma once
// Molecule graphs for benchmarks: atoms and bonds read from the SMILES files in
// shared/data/molecules with a rough reader (atoms, brackets, branches, ring
// closures; bond orders, charges and hydrogens dropped). Not the toolkit's
// SMILES reader: only the graph matters here.

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct MoleculeGraph {
  std::uint32_t atoms = 0;
  std::vector<std::uint32_t> element;  // a small code per atom symbol
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bonds;
};

inline MoleculeGraph molecule_graph(const std::string& smiles) {
  MoleculeGraph g;
  std::vector<std::uint32_t> stack;
  std::int64_t prev = -1;
  std::int64_t ring[100];
  for (auto& r : ring) r = -1;
  auto add_atom = [&](std::uint32_t code) {
    const std::uint32_t a = g.atoms++;
    g.element.push_back(code);
    if (prev >= 0) g.bonds.emplace_back(static_cast<std::uint32_t>(prev), a);
    prev = a;
  };
  auto ring_bond = [&](int digit) {
    if (ring[digit] < 0) {
      ring[digit] = prev;
    } else {
      g.bonds.emplace_back(static_cast<std::uint32_t>(ring[digit]), static_cast<std::uint32_t>(prev));
      ring[digit] = -1;
    }
  };
  for (std::size_t i = 0; i < smiles.size(); ++i) {
    const char c = smiles[i];
    if (c == ' ' || c == '\t') break;
    if (c == '(') {
      stack.push_back(static_cast<std::uint32_t>(prev));
    } else if (c == ')') {
      prev = stack.back();
      stack.pop_back();
    } else if (c == '.') {
      prev = -1;
    } else if (c >= '0' && c <= '9') {
      ring_bond(c - '0');
    } else if (c == '%') {
      ring_bond((smiles[i + 1] - '0') * 10 + (smiles[i + 2] - '0'));
      i += 2;
    } else if (c == '[') {
      std::size_t j = i + 1;
      while (j < smiles.size() && smiles[j] >= '0' && smiles[j] <= '9') ++j;  // isotope
      std::uint32_t code = static_cast<unsigned char>(smiles[j]) & 0x5f;
      if (j + 1 < smiles.size() && smiles[j + 1] >= 'a' && smiles[j + 1] <= 'z')
        code = code * 32 + (smiles[j + 1] & 31);
      add_atom(code);
      i = smiles.find(']', i);
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      std::uint32_t code = static_cast<unsigned char>(c) & 0x5f;
      if ((c == 'C' && i + 1 < smiles.size() && smiles[i + 1] == 'l') ||
          (c == 'B' && i + 1 < smiles.size() && smiles[i + 1] == 'r')) {
        code = code * 32 + (smiles[i + 1] & 31);
        ++i;
      }
      add_atom(code);
    }
    // Bond symbols (- = # : / \ ~) only join the neighbouring atoms.
  }
  return g;
}

// The first `limit` molecules of a SMILES file (one per line, SMILES first).
inline std::vector<MoleculeGraph> read_molecule_graphs(const std::string& path, std::size_t limit) {
  std::vector<MoleculeGraph> out;
  std::ifstream in(path);
  std::string line;
  while (out.size() < limit && std::getline(in, line))
    if (!line.empty()) out.push_back(molecule_graph(line));
  return out;
}

}  // namespace bench
