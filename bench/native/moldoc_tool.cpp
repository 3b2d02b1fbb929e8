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
//   moldoc_tool chain REPEAT       reading and writing chains of 10^3 to 10^6
//                                  atoms, nanoseconds per atom

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

int run_time(const char* path, int repeat) {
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

int run_chain(int repeat) {
  for (std::size_t n = 1000; n <= 1000000; n *= 10) {
    std::string text = "{:atoms [";
    for (std::size_t i = 0; i < n; ++i) text += "\"C\" ";
    text += "] :bonds [";
    for (std::size_t i = 0; i + 1 < n; ++i)
      text += "[" + std::to_string(i) + " " + std::to_string(i + 1) + " :single] ";
    text += "]}";
    double best_read = 1e100, best_write = 1e100;
    for (int r = 0; r < repeat; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      auto d = MoleculeDsl::from_str(text);
      best_read = std::min(best_read, seconds_since(t0));
      if (!d) std::abort();
      t0 = std::chrono::steady_clock::now();
      std::string out = d->to_string();
      best_write = std::min(best_write, seconds_since(t0));
    }
    std::printf("chain_%zu read_ns_per_atom %.1f write_ns_per_atom %.1f\n", n, best_read / n * 1e9,
                best_write / n * 1e9);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "time") return run_time(argv[2], std::atoi(argv[3]));
  if (argc >= 3 && std::string(argv[1]) == "chain") return run_chain(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: moldoc_tool time FILE REPEAT | moldoc_tool chain REPEAT\n");
  return 2;
}
