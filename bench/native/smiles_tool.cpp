// SMILES reading driver for bench/compare.py's smiles_* jobs and for
// bench/smiles_check.py.
//
//   smiles_tool time FILE REPEAT   times parse only, parse plus lift, and the
//                                  lift alone (over tables parsed outside its
//                                  clock, the molecules freed outside it too)
//                                  over the first token of every line (best of
//                                  REPEAT), prints "key value" lines
//   smiles_tool table FILE         one line per input: the table form as
//                                  "atoms: Z iso charge h; ... | bonds: a b order; ..."
//                                  (h is -1 outside brackets), or "ERR message"
//   smiles_tool stereo FILE        one line per input: the lifted stereo,
//                                  "t atom coset l0 l1 l2 l3" per tetrahedral
//                                  centre (ligands of the fixed frame, -1 for
//                                  the implicit one) and "c a b coset pa qa pb qb"
//                                  per cis/trans bond, ';'-separated, or "ERR message"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "line_input.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using bench_input::read_lines;
using bench_input::seconds_since;

using namespace vesk::smiles;
namespace ir = vesk::ir;

int run_time(const std::vector<std::string>& lines, int repeat) {
  double best_parse = 1e100, best_lift = 1e100, best_lift_only = 1e100;
  std::size_t atoms = 0, parse_failures = 0, lift_failures = 0;
  std::map<std::string, std::size_t> reasons;
  for (int r = 0; r < repeat; ++r) {
    atoms = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& s : lines) {
      auto t = Smiles::parse_bytes_with(s);
      if (t) atoms += t->atoms.size();
    }
    best_parse = std::min(best_parse, seconds_since(t0));
    parse_failures = lift_failures = 0;
    reasons.clear();
    t0 = std::chrono::steady_clock::now();
    for (const std::string& s : lines) {
      auto t = Smiles::parse_bytes_with(s);
      if (!t) {
        ++parse_failures;
        continue;
      }
      auto m = try_into_ir(*t);
      if (!m) {
        ++lift_failures;
        ++reasons[m.error().message()];
      } else {
        atoms += m->atom_count();
      }
    }
    best_lift = std::min(best_lift, seconds_since(t0));

    std::vector<Molecule> tables;
    tables.reserve(lines.size());
    for (const std::string& s : lines)
      if (auto t = Smiles::parse_bytes_with(s)) tables.push_back(std::move(*t));
    std::vector<ir::Molecule> lifted;
    lifted.reserve(tables.size());
    t0 = std::chrono::steady_clock::now();
    for (const Molecule& t : tables)
      if (auto m = try_into_ir(t)) lifted.push_back(std::move(*m));
    best_lift_only = std::min(best_lift_only, seconds_since(t0));
  }
  std::printf(
      "molecules %zu\nparse_seconds %.6f\nlift_seconds %.6f\nlift_only_seconds %.6f\nparse_failures %zu\n"
      "lift_failures %zu\n",
      lines.size(), best_parse, best_lift, best_lift_only, parse_failures, lift_failures);
  std::size_t shown = 0;
  for (const auto& [reason, n] : reasons) {
    if (shown++ == 10) break;
    std::printf("lift_failure %zu %s\n", n, reason.c_str());
  }
  std::fprintf(stderr, "%zu atoms\n", atoms);
  return 0;
}

int run_table(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& s : lines) {
    auto t = Smiles::parse_bytes_with(s);
    if (!t) {
      out += "ERR " + t.error().message() + "\n";
      continue;
    }
    out += "atoms:";
    for (const Atom& a : t->atoms) {
      out += ' ' + std::to_string(a.element ? a.element->atomic_number() : 0) + ' ' +
             std::to_string(a.isotope.value_or(0)) + ' ' + std::to_string(a.charge.value_or(0)) + ' ' +
             std::to_string(a.bracket ? int(a.hydrogens) : -1) + ';';
    }
    out += " | bonds:";
    for (const Bond& b : t->bonds)
      out += ' ' + std::to_string(b.atoms[0]) + ' ' + std::to_string(b.atoms[1]) + ' ' + std::to_string(b.order) + ';';
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int coset_of(const auto* form) {
  if (form == nullptr) return -1;
  for (std::uint32_t k = 0; k < 2; ++k)
    if (*form == std::remove_cvref_t<decltype(*form)>::configuration(k)) return static_cast<int>(k);
  return -2;
}

int run_stereo(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& s : lines) {
    auto t = Smiles::parse_bytes_with(s);
    if (!t) {
      out += "ERR " + t.error().message() + "\n";
      continue;
    }
    auto m = try_into_ir(*t);
    if (!m) {
      out += "ERR " + m.error().message() + "\n";
      continue;
    }
    // Neighbours ascending, from the table (dative and hydrogen bonds included).
    std::vector<std::vector<int>> nbrs(t->atoms.size());
    for (const Bond& b : t->bonds) {
      nbrs[b.atoms[0]].push_back(static_cast<int>(b.atoms[1]));
      nbrs[b.atoms[1]].push_back(static_cast<int>(b.atoms[0]));
    }
    for (auto& v : nbrs) {
      std::ranges::sort(v);
      v.erase(std::unique(v.begin(), v.end()), v.end());
    }
    for (std::uint32_t a = 0; a < m->atom_count(); ++a) {
      const int k = coset_of(m->atom_forms()[a].constraints.tetrahedral_stereo());
      if (k < 0) continue;
      out += "t " + std::to_string(a) + ' ' + std::to_string(k);
      for (int n : nbrs[a]) out += ' ' + std::to_string(n);
      if (nbrs[a].size() == 3) out += " -1";
      out += ';';
    }
    for (std::uint32_t bi = 0; bi < m->bond_count(); ++bi) {
      const int k = coset_of(m->bond_forms()[bi].constraints.cis_trans_stereo());
      if (k < 0) continue;
      const auto [x, y] = m->bond(vesk::BondId(bi)).atoms;
      const int a = static_cast<int>(x.value), b = static_cast<int>(y.value);
      auto side = [&](int end, int partner) {
        std::vector<int> v;
        for (int n : nbrs[end])
          if (n != partner) v.push_back(n);
        if (v.size() == 1) v.push_back(-1);
        return v;
      };
      const auto sa = side(a, b), sb = side(b, a);
      out += "c " + std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(k) + ' ' +
             std::to_string(sa[0]) + ' ' + std::to_string(sa[1]) + ' ' + std::to_string(sb[0]) + ' ' +
             std::to_string(sb[1]) + ';';
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: smiles_tool time FILE REPEAT | table FILE | stereo FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  const auto lines = read_lines(argv[2]);
  if (mode == "time") return run_time(lines, argc > 3 ? std::atoi(argv[3]) : 3);
  if (mode == "table") return run_table(lines);
  if (mode == "stereo") return run_stereo(lines);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
