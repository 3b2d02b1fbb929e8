// Molecule document driver for bench/compare.py's "moldoc" job.
//
//   moldoc_tool time FILE REPEAT   reads the SMILES of every line with the
//                                  SMILES reader, writes each molecule as a
//                                  document once (untimed), then times
//                                  reading every document (text to document
//                                  value) and writing every document value
//                                  back to text, best of REPEAT; prints
//                                  "key value" lines (input_seconds: the
//                                  reading stage alone, before building)
//   moldoc_tool growth REPEAT      reading and writing chains, rings and
//                                  branched trees of 10^3 to 10^6 atoms:
//                                  nanoseconds per atom at each size and the
//                                  growth exponent of each (the slope of
//                                  log time over log atoms; 1 is linear)
//   moldoc_tool write FILE REPEAT  writing alone, REPEAT times over (for
//                                  profiling); prints the seconds
//   moldoc_tool dump FILE          the document of every molecule, one a
//                                  line, for comparing the bytes of builds

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "growth.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using vesk::notation::MoleculeDsl;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The molecules of the SMILES lines that read, as document values with
// forms written in full.
std::vector<MoleculeDsl> read_values(const char* path) {
  std::ifstream in(path);
  std::vector<MoleculeDsl> values;
  std::string line;
  while (std::getline(in, line)) {
    auto table = vesk::smiles::Smiles::parse_bytes_with(line.substr(0, line.find_first_of(" \t\r")));
    if (!table) continue;
    auto m = vesk::smiles::try_into_ir(*table);
    if (!m) continue;
    values.push_back(MoleculeDsl::from_ir(*m, vesk::ir::MoleculeDefaults{}));
  }
  return values;
}

int run_time(const char* path, int repeat) {
  const auto values = read_values(path);
  std::vector<std::string> texts;
  texts.reserve(values.size());
  std::size_t bytes = 0, atoms = 0;
  for (const auto& v : values) {
    texts.push_back(v.to_string());
    bytes += texts.back().size();
    atoms += v.molecule.atom_count();
  }
  double best_read = 1e100, best_write = 1e100, best_input = 1e100;
  std::size_t failures = 0;
  for (int r = 0; r < repeat; ++r) {
    failures = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& t : texts) {
      vesk::edn::EdnStreamDeserializer reader(t);
      auto input = vesk::notation::read_molecule_input(reader);
      if (!input) ++failures;
    }
    best_input = std::min(best_input, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    for (const auto& t : texts) {
      auto d = MoleculeDsl::from_str(t);
      if (!d) ++failures;
    }
    best_read = std::min(best_read, seconds_since(t0));
    std::string out;
    std::size_t written = 0;
    t0 = std::chrono::steady_clock::now();
    for (const auto& v : values) {
      out.clear();
      v.display(out);
      written += out.size();
    }
    best_write = std::min(best_write, seconds_since(t0));
    if (written != bytes) std::abort();
  }
  std::printf(
      "molecules %zu\natoms %zu\nbytes %zu\nread_seconds %.6f\nwrite_seconds %.6f\nread_failures %zu\n"
      "input_seconds %.6f\n",
      texts.size(), atoms, bytes, best_read, best_write, failures, best_input);
  return 0;
}

// The document of a molecule of n carbons: a chain (bonds i-1 to i), a ring
// (the chain closed, orders alternating single and double) or a branched
// tree (atom i bonded to its parent (i-1)/2).
std::string shape_document(std::string_view shape, std::size_t n) {
  std::string text = "{:atoms [";
  for (std::size_t i = 0; i < n; ++i) text += "\"C\" ";
  text += "] :bonds [";
  auto bond = [&](std::size_t a, std::size_t b, const char* order) {
    text += '[';
    text += std::to_string(a);
    text += ' ';
    text += std::to_string(b);
    text += order;
  };
  for (std::size_t i = 1; i < n; ++i) {
    if (shape == "tree")
      bond((i - 1) / 2, i, " :single] ");
    else
      bond(i - 1, i, shape == "ring" && i % 2 == 0 ? " :double] " : " :single] ");
  }
  if (shape == "ring") bond(n - 1, 0, " :double] ");
  text += "]}";
  return text;
}

using bench_growth::growth_exponent;

int run_growth(int repeat) {
  for (std::string_view shape : {"chain", "ring", "tree"}) {
    std::vector<double> sizes, reads, writes;
    for (std::size_t n = 1000; n <= 1000000; n *= 10) {
      const std::string text = shape_document(shape, n);
      double best_read = 1e100, best_write = 1e100;
      std::size_t written = 0;
      for (int r = 0; r < repeat; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto d = MoleculeDsl::from_str(text);
        best_read = std::min(best_read, seconds_since(t0));
        if (!d || d->molecule.atom_count() != n) std::abort();
        t0 = std::chrono::steady_clock::now();
        std::string out = d->to_string();
        best_write = std::min(best_write, seconds_since(t0));
        written = out.size();
      }
      sizes.push_back(static_cast<double>(n));
      reads.push_back(best_read);
      writes.push_back(best_write);
      std::printf("%.*s_%zu read_ns_per_atom %.1f write_ns_per_atom %.1f bytes %zu\n", static_cast<int>(shape.size()),
                  shape.data(), n, best_read / static_cast<double>(n) * 1e9, best_write / static_cast<double>(n) * 1e9,
                  written);
    }
    std::printf("%.*s_growth read_exponent %.3f write_exponent %.3f\n", static_cast<int>(shape.size()), shape.data(),
                growth_exponent(sizes, reads), growth_exponent(sizes, writes));
  }
  return 0;
}

int run_write(const char* path, int repeat) {
  const auto values = read_values(path);
  std::string out;
  std::size_t written = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < repeat; ++r)
    for (const auto& v : values) {
      out.clear();
      v.display(out);
      written += out.size();
    }
  std::printf("molecules %zu\nbytes %zu\nseconds %.6f\n", values.size(), written, seconds_since(t0));
  return 0;
}

int run_dump(const char* path) {
  std::string out;
  for (const auto& v : read_values(path)) {
    out.clear();
    v.display(out);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "time") return run_time(argv[2], std::atoi(argv[3]));
  if (argc >= 3 && std::string(argv[1]) == "growth") return run_growth(std::atoi(argv[2]));
  if (argc >= 4 && std::string(argv[1]) == "write") return run_write(argv[2], std::atoi(argv[3]));
  if (argc >= 3 && std::string(argv[1]) == "dump") return run_dump(argv[2]);
  std::fprintf(stderr, "usage: moldoc_tool time FILE REPEAT | growth REPEAT | write FILE REPEAT | dump FILE\n");
  return 2;
}
