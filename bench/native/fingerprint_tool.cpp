// Hashed fingerprints over SMILES files, for bench/fingerprint_check.py (the
// RDKit oracle) and bench/compare.py's "morgan" job.
//
//   fingerprint_tool counted FILE RADIUS  one line per input: the counted
//                                         Morgan features of that radius,
//                                         "OK|id:count,id:count,..." (ids
//                                         ascending, decimal), or
//                                         "ERR|message" when ingest or the
//                                         featurizer fails
//   fingerprint_tool time FILE REPEAT     ingests every line first (outside
//                                         the clock, under the SMILES model),
//                                         then times, best of REPEAT, Morgan
//                                         radius 2 folded to 2048 bits and
//                                         the counted radius-2 features over
//                                         the molecules; prints "key value"
//                                         lines
//   fingerprint_tool dump FILE            one line per input: the pattern
//                                         fingerprint's 2048 bits as 32 hex
//                                         words, then digests of the counted
//                                         WL (to the fixpoint and three
//                                         rounds), ECFP and Morgan radius 2
//                                         features and the structural keys
//                                         of up to 4 bonds ("ERR|message"
//                                         for a failure), to compare two
//                                         builds molecule by molecule

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "line_input.hpp"
#include "vesk/chemistry/fingerprint/fingerprint.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"

namespace {

using bench_input::read_lines;
using bench_input::seconds_since;

namespace ir = vesk::ir;
namespace chem = vesk::chemistry;

std::expected<ir::Molecule, std::string> ingest(const std::string& s) {
  static const chem::ChemistryModel model = chem::smiles_chemistry_model();
  static const chem::ResolveConfig config = chem::ResolveConfig::default_();
  auto m = chem::ingest_smiles_with(s, {}, model, config);
  if (!m) return std::unexpected(m.error().message());
  return std::move(*m);
}

int run_counted(const std::vector<std::string>& lines, std::uint32_t radius) {
  const chem::Featurizer featurizer = chem::Featurizer::morgan(radius);
  std::string out;
  for (const std::string& s : lines) {
    auto m = ingest(s);
    if (!m) {
      std::string msg = m.error();
      std::ranges::replace(msg, '\n', ' ');
      out += "ERR|" + msg;
    } else if (auto fp = featurizer.featurize_counted(*m); !fp) {
      out += "ERR|" + fp.error().message();
    } else {
      out += "OK|";
      bool first = true;
      for (const auto& [id, n] : fp->entries()) {
        fmt::format_to(std::back_inserter(out), "{}{}:{}", first ? "" : ",", id, n);
        first = false;
      }
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int run_time(const std::vector<std::string>& lines, int repeat) {
  std::vector<ir::Molecule> mols;
  mols.reserve(lines.size());
  for (const std::string& s : lines)
    if (auto m = ingest(s)) mols.push_back(std::move(*m));
  const chem::MorganFeaturizer morgan{2};
  double best_fold = 1e100, best_counted = 1e100;
  std::uint64_t bits = 0, entries = 0;
  for (int r = 0; r < repeat; ++r) {
    bits = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const ir::Molecule& m : mols) {
      auto ids = morgan.featurize(m);
      if (!ids) continue;
      auto fp = ids->fold(2048);
      if (fp) bits += fp->count_ones();
    }
    best_fold = std::min(best_fold, seconds_since(t0));
    entries = 0;
    t0 = std::chrono::steady_clock::now();
    for (const ir::Molecule& m : mols)
      if (auto c = morgan.featurize_counted(m)) entries += c->size();
    best_counted = std::min(best_counted, seconds_since(t0));
  }
  std::printf("molecules %zu\nfailures %zu\nfold_seconds %.6f\ncounted_seconds %.6f\nbits %llu\nentries %llu\n",
              mols.size(), lines.size() - mols.size(), best_fold, best_counted, static_cast<unsigned long long>(bits),
              static_cast<unsigned long long>(entries));
  return 0;
}

// FNV-1a over the bytes of the values.
template <class T>
std::uint64_t digest(std::uint64_t h, const T& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  for (std::size_t i = 0; i < sizeof(T); ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

template <class R>
std::string counted_digest(const R& r) {
  if (!r) return "ERR:" + r.error().message();
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const auto& [id, n] : r->entries()) h = digest(digest(h, id), n);
  return fmt::format("{:016x}", h);
}

int run_dump(const std::vector<std::string>& lines) {
  const chem::PatternFingerprinter pattern{};
  const chem::Featurizer featurizers[] = {chem::Featurizer::wl(chem::RefinementRounds::to_fixpoint()),
                                          chem::Featurizer::wl(chem::RefinementRounds::fixed(3)),
                                          chem::Featurizer::ecfp(2), chem::Featurizer::morgan(2)};
  std::string out;
  for (const std::string& s : lines) {
    auto m = ingest(s);
    if (!m) {
      out += "ERR|ingest\n";
      continue;
    }
    if (auto fp = pattern.fingerprint(*m); fp) {
      out += "OK|";
      for (const std::uint64_t w : fp->words()) fmt::format_to(std::back_inserter(out), "{:016x}", w);
    } else {
      out += "ERR|" + fp.error().message();
    }
    for (const chem::Featurizer& f : featurizers) out += " " + counted_digest(f.featurize_counted(*m));
    if (auto keys = chem::SubstructureFeaturizer{4}.featurize(*m); keys) {
      std::uint64_t h = 0xcbf29ce484222325ull;
      for (const auto& key : keys->items()) {
        for (const auto byte : key) h = digest(h, byte);
        h = digest(h, key.size());
      }
      fmt::format_to(std::back_inserter(out), " {:016x}", h);
    } else {
      out += " ERR:" + keys.error().message();
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "counted")
    return run_counted(read_lines(argv[2]), static_cast<std::uint32_t>(std::atoi(argv[3])));
  if (argc >= 4 && std::string(argv[1]) == "time") return run_time(read_lines(argv[2]), std::atoi(argv[3]));
  if (argc >= 3 && std::string(argv[1]) == "dump") return run_dump(read_lines(argv[2]));
  std::fprintf(stderr, "usage: fingerprint_tool counted FILE RADIUS | time FILE REPEAT | dump FILE\n");
  return 2;
}
