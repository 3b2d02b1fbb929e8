// Canonicalisation driver for bench/compare.py's canon_* jobs.
//
//   canon_tool time FILE REPEAT LEVEL   reads the first token of every line
//                                        as SMILES (outside the timing), then
//                                        times canonical_key_by at LEVEL
//                                        (Topology, Constitution, Structure,
//                                        Full)
//                                        over all of them, best of REPEAT;
//                                        prints "key value" lines, and one
//                                        "slowest seconds index" line: the
//                                        molecule (0-based among those read)
//                                        whose best time is the largest.
//   canon_tool keys FILE                 prints one line per readable SMILES:
//                                        its line number, a digest of its key
//                                        at each level, of its Full canonical
//                                        molecule and of its Full atom
//                                        correspondence ("-" for an error), to
//                                        compare two builds.
//   canon_tool show FILE                 prints the debug text of every
//                                        readable SMILES's molecule.
//   canon_tool ingested-time FILE REPEAT LEVEL
//   canon_tool ingested-keys FILE        as time and keys, on the molecules
//                                        that SMILES ingest (parse, lift,
//                                        resolve under the SMILES model)
//                                        gives, whose stereo is held in
//                                        stereo entities; keys adds the
//                                        Structure and Full keys with the
//                                        para-stereo setting on; time adds
//                                        "form_seconds", the canonical
//                                        molecules (canonicalize_by, the path
//                                        behind Molecule.canonicalize_by).
//   canon_tool doc FILE LEVEL            reads FILE as one molecule document
//                                        and times canonical_key_by at LEVEL
//                                        and, at Full, canonicalize; prints
//                                        the seconds or the error's text.
//   canon_tool work FILE
//   canon_tool ingested-work FILE        the work of the search of every
//                                        molecule at each level (the ingested
//                                        ones with para-stereo off and on):
//                                        prints the largest fractions of the
//                                        search budget used, the largest
//                                        first, as "fraction steps limit
//                                        line level", and "largest FRACTION".
//   canon_tool one FILE LEVEL [ingested] canonical_key_by of the first
//                                        molecule (or of the molecule
//                                        document FILE holds) at LEVEL: its seconds,
//                                        steps, limit and key or error (held
//                                        to $CANON_TOOL_LIMIT steps where set).
//   canon_tool prune-check FILE          the key of every ingested molecule at
//                                        each level, pruned by proved symmetry
//                                        and found by visiting every leaf;
//                                        prints the lines whose keys differ
//                                        (or whose search ends in an error)
//                                        and "checked, N differ, M unread";
//                                        exits 1 where any differ.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <xxhash.h>

#include "vesk/base/debug.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/search_work.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

namespace ir = vesk::ir;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Appends a key to a byte string that two equal keys, and only they, share.
void serialize(const ir::CanonicalKeyValue& k, std::string& out) {
  using K = ir::CanonicalKeyValue::Kind;
  out += static_cast<char>(k.kind());
  switch (k.kind()) {
    case K::Bool: out += k.as_bool() ? '1' : '0'; return;
    case K::Unsigned:
      out += std::to_string(k.as_unsigned());
      out += ';';
      return;
    case K::Signed:
      out += std::to_string(k.as_signed());
      out += ';';
      return;
    case K::Text:
      out += std::to_string(k.as_text().size());
      out += ':';
      out += k.as_text();
      return;
    default: break;
  }
  out += std::to_string(k.tag());
  out += '(';
  for (const auto& item : k.items()) serialize(item, out);
  for (const auto& f : k.fields()) {
    out += std::to_string(f.position.index);
    out += '=';
    serialize(f.key, out);
  }
  out += ')';
}

std::string digest(const std::string& s) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(XXH3_64bits(s.data(), s.size())));
  return buf;
}

std::string key_digest(const ir::CanonicalComparisonKey& key) {
  std::string s;
  for (const auto& b : key.entity_blocks) {
    s += 'E' + std::to_string(b.position.level) + '.' + std::to_string(b.position.family);
    serialize(b.key, s);
  }
  for (const auto& b : key.constraint_blocks) {
    if (const auto* e = std::get_if<ir::ConstraintBlockPosition::Entity>(&b.position.position))
      s += 'C' + std::to_string(e->level) + '.' + std::to_string(e->family);
    else
      s += 'M';
    serialize(b.key, s);
  }
  return digest(s);
}

// Appends the digests of the Full canonical molecule and of its atom
// correspondence ("- -" for an error).
void append_full_form(std::string& row, const ir::Molecule& m) {
  auto c = ir::canonicalize_with_correspondence(m, false);
  if (!c) {
    row += " - -";
    return;
  }
  row += ' ' + digest(vesk::debug(c->first));
  std::string images;
  for (const auto& [a, b] : c->second.atoms.matched_pairs()) images += std::to_string(b.index()) + ',';
  row += ' ' + digest(images);
}

// Each readable line's molecule, read and lifted, with its line number.
std::vector<std::pair<std::size_t, ir::Molecule>> lifted(const char* file) {
  std::ifstream in(file);
  std::vector<std::pair<std::size_t, ir::Molecule>> out;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto t = vesk::smiles::Smiles::parse_bytes_with(line.substr(0, line.find_first_of(" \t\r")), {});
    if (!t) continue;
    auto m = vesk::smiles::try_into_ir(*t);
    if (m) out.emplace_back(number, std::move(*m));
  }
  return out;
}

int dump_keys(const char* file) {
  for (const auto& [number, m] : lifted(file)) {
    std::string row = std::to_string(number);
    for (auto level : {ir::CanonicalizeLevel::Topology, ir::CanonicalizeLevel::Constitution,
                       ir::CanonicalizeLevel::Structure, ir::CanonicalizeLevel::Full}) {
      auto k = ir::canonical_key_by(m, level, false);
      row += ' ';
      row += k ? key_digest(*k) : std::string("-");
    }
    append_full_form(row, m);
    std::puts(row.c_str());
  }
  return 0;
}

ir::CanonicalizeLevel level_named(const char* name) {
  if (std::strcmp(name, "Constitution") == 0) return ir::CanonicalizeLevel::Constitution;
  if (std::strcmp(name, "Structure") == 0) return ir::CanonicalizeLevel::Structure;
  if (std::strcmp(name, "Full") == 0) return ir::CanonicalizeLevel::Full;
  return ir::CanonicalizeLevel::Topology;
}

int show(const char* file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto t = vesk::smiles::Smiles::parse_bytes_with(line.substr(0, line.find_first_of(" \t\r")), {});
    if (!t) continue;
    auto m = vesk::smiles::try_into_ir(*t);
    if (m) std::puts(vesk::debug(*m).c_str());
  }
  return 0;
}

int time_document(const char* file, ir::CanonicalizeLevel level) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = vesk::notation::MoleculeDsl::from_str(text);
  if (!doc) {
    std::fprintf(stderr, "not a molecule document\n");
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto k = ir::canonical_key_by(doc->molecule, level, false);
  std::printf("key %s %.6f\n", k ? key_digest(*k).c_str() : k.error().message().c_str(), seconds_since(t0));
  if (level == ir::CanonicalizeLevel::Full) {
    const auto t1 = std::chrono::steady_clock::now();
    auto c = ir::canonicalize_with_correspondence(doc->molecule, false);
    std::printf("canonicalize %s %.6f\n", c ? digest(vesk::debug(c->first)).c_str() : c.error().message().c_str(),
                seconds_since(t1));
  }
  return 0;
}

// The molecules that SMILES ingest gives for the first token of every line,
// with their line numbers; lines it refuses are counted.
std::vector<std::pair<std::size_t, ir::Molecule>> ingested(const char* file, std::size_t& failures) {
  const auto model = vesk::chemistry::smiles_chemistry_model();
  const auto config = vesk::chemistry::ResolveConfig::default_();
  std::ifstream in(file);
  std::vector<std::pair<std::size_t, ir::Molecule>> out;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    auto m = vesk::chemistry::ingest_smiles_with(line.substr(0, line.find_first_of(" \t\r")), {}, model, config);
    if (m)
      out.emplace_back(number, std::move(*m));
    else
      ++failures;
  }
  return out;
}

int dump_ingested_keys(const char* file) {
  std::size_t failures = 0;
  for (const auto& [number, m] : ingested(file, failures)) {
    std::string row = std::to_string(number);
    for (auto [level, para] : {std::pair{ir::CanonicalizeLevel::Topology, false},
                               {ir::CanonicalizeLevel::Constitution, false},
                               {ir::CanonicalizeLevel::Structure, false},
                               {ir::CanonicalizeLevel::Full, false},
                               {ir::CanonicalizeLevel::Structure, true},
                               {ir::CanonicalizeLevel::Full, true}}) {
      auto k = ir::canonical_key_by(m, level, para);
      row += ' ';
      row += k ? key_digest(*k) : std::string("-");
    }
    append_full_form(row, m);
    std::puts(row.c_str());
  }
  return 0;
}

int time_ingested(const char* file, int repeat, ir::CanonicalizeLevel level) {
  std::size_t failures = 0;
  const auto mols = ingested(file, failures);
  std::size_t sites = 0;
  for (const auto& [number, m] : mols) sites += m.stereo_atom_count() + m.stereo_bond_count();
  double best = 1e100, best_forms = 1e100;
  std::size_t errors = 0, form_errors = 0;
  for (int r = 0; r < repeat; ++r) {
    errors = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& [number, m] : mols) errors += !ir::canonical_key_by(m, level, false).has_value();
    best = std::min(best, seconds_since(t0));
  }
  // The canonical molecules themselves, as Molecule.canonicalize_by gives them.
  for (int r = 0; r < repeat; ++r) {
    form_errors = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& [number, m] : mols) form_errors += !ir::canonicalize_by(m, level, false).has_value();
    best_forms = std::min(best_forms, seconds_since(t0));
  }
  std::printf(
      "molecules %zu\nstereo_entities %zu\nseconds %.6f\nform_seconds %.6f\nread_failures %zu\nkey_errors %zu\n"
      "form_errors %zu\n",
      mols.size(), sites, best, best_forms, failures, errors, form_errors);
  return 0;
}

// One search's share of its budget, with where it was.
struct Share {
  double fraction;
  std::uint64_t steps, limit;
  std::size_t line;
  const char* level;
};

// The searches of `mols` at every level (`para` adds Structure and Full with
// para-stereo on): the largest shares of their budgets.
int print_work(const std::vector<std::pair<std::size_t, ir::Molecule>>& mols, bool para) {
  static constexpr std::array<std::pair<ir::CanonicalizeLevel, bool>, 6> levels{
      {{ir::CanonicalizeLevel::Topology, false},
       {ir::CanonicalizeLevel::Constitution, false},
       {ir::CanonicalizeLevel::Structure, false},
       {ir::CanonicalizeLevel::Full, false},
       {ir::CanonicalizeLevel::Structure, true},
       {ir::CanonicalizeLevel::Full, true}}};
  static constexpr std::array<const char*, 6> names{"Topology", "Constitution",   "Structure",
                                                    "Full",     "Structure+para", "Full+para"};
  std::vector<Share> top;
  std::size_t errors = 0, searches = 0;
  for (const auto& [line, m] : mols) {
    for (std::size_t l = 0; l < (para ? 6 : 4); ++l) {
      const auto k = ir::canonical_key_by(m, levels[l].first, levels[l].second);
      errors += k ? 0 : 1;
      ++searches;
      const ir::SearchWorkTally w = ir::last_search_work();
      if (w.limit == 0) continue;
      top.push_back({static_cast<double>(w.steps) / static_cast<double>(w.limit), w.steps, w.limit, line, names[l]});
      std::ranges::sort(top, [](const Share& a, const Share& b) { return a.fraction > b.fraction; });
      if (top.size() > 10) top.pop_back();
    }
  }
  for (const Share& s : top)
    std::printf("%.6f %llu %llu %zu %s\n", s.fraction, static_cast<unsigned long long>(s.steps),
                static_cast<unsigned long long>(s.limit), s.line, s.level);
  std::printf("searches %zu\nkey_errors %zu\nlargest %.6f\n", searches, errors, top.empty() ? 0.0 : top[0].fraction);
  return 0;
}

// The first molecule's key at `level`: seconds, steps, limit, and the key's
// digest or the error's text.
int time_one(const char* file, ir::CanonicalizeLevel level, bool ingest) {
  std::size_t failures = 0;
  auto mols = ingest ? ingested(file, failures) : lifted(file);
  {
    // A molecule document (its text starts with '{') is read as one molecule.
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const auto at = text.find_first_not_of(" \t\r\n"); at != std::string::npos && text[at] == '{') {
      auto doc = vesk::notation::MoleculeDsl::from_str(text);
      if (!doc) {
        std::fprintf(stderr, "not a molecule document\n");
        return 1;
      }
      mols.clear();
      mols.emplace_back(1, std::move(doc->molecule));
    }
  }
  if (mols.empty()) {
    std::fprintf(stderr, "no molecule read\n");
    return 1;
  }
  // CANON_TOOL_LIMIT holds the search to that many steps instead of its budget.
  std::optional<ir::ScopedSearchWorkLimit> held;
  if (const char* limit = std::getenv("CANON_TOOL_LIMIT")) held.emplace(std::strtoull(limit, nullptr, 10));
  const auto t0 = std::chrono::steady_clock::now();
  const auto k = ir::canonical_key_by(mols[0].second, level, false);
  const double seconds = seconds_since(t0);
  const ir::SearchWorkTally w = ir::last_search_work();
  std::printf("seconds %.6f\nsteps %llu\nlimit %llu\natoms %zu\nresult %s\n", seconds,
              static_cast<unsigned long long>(w.steps), static_cast<unsigned long long>(w.limit),
              mols[0].second.atom_count(), k ? key_digest(*k).c_str() : k.error().message().c_str());
  return 0;
}

}  // namespace

// Each ingested line's key at every level, pruned by proved symmetry and
// found by visiting every leaf; a line whose two keys differ is printed.
static int prune_check(const char* file) {
  std::size_t failures = 0;
  int differ = 0;
  for (const auto& [number, m] : ingested(file, failures)) {
    for (auto level : {ir::CanonicalizeLevel::Topology, ir::CanonicalizeLevel::Constitution,
                       ir::CanonicalizeLevel::Structure, ir::CanonicalizeLevel::Full}) {
      const auto pruned = ir::canonical_key_by(m, level, false);
      const auto unpruned = ir::canonical_candidate_by(m, level, false, false);
      if (!pruned || !unpruned) {
        std::printf("%zu level %d: %s\n", number, static_cast<int>(level),
                    !pruned ? pruned.error().message().c_str() : unpruned.error().message().c_str());
        continue;
      }
      if (!(*pruned == unpruned->first.key)) {
        std::printf("%zu level %d: pruned key differs\n", number, static_cast<int>(level));
        ++differ;
      }
    }
  }
  std::printf("checked, %d differ, %zu unread\n", differ, failures);
  return differ == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "prune-check") == 0) return prune_check(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "work") == 0) return print_work(lifted(argv[2]), false);
  if (argc == 3 && std::strcmp(argv[1], "ingested-work") == 0) {
    std::size_t failures = 0;
    return print_work(ingested(argv[2], failures), true);
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "one") == 0)
    return time_one(argv[2], level_named(argv[3]), argc == 5 && std::strcmp(argv[4], "ingested") == 0);
  if (argc == 3 && std::strcmp(argv[1], "ingested-keys") == 0) return dump_ingested_keys(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "ingested-time") == 0)
    return time_ingested(argv[2], std::max(1, std::atoi(argv[3])), level_named(argv[4]));
  if (argc == 3 && std::strcmp(argv[1], "keys") == 0) return dump_keys(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return show(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "doc") == 0) return time_document(argv[2], level_named(argv[3]));
  if (argc != 5 || std::strcmp(argv[1], "time") != 0) {
    std::fprintf(stderr,
                 "usage: canon_tool time FILE REPEAT LEVEL | keys FILE | show FILE | doc FILE LEVEL | "
                 "ingested-time FILE REPEAT LEVEL | ingested-keys FILE | work FILE | ingested-work FILE | "
                 "one FILE LEVEL [ingested]\n");
    return 2;
  }
  const int repeat = std::max(1, std::atoi(argv[3]));
  const ir::CanonicalizeLevel level = level_named(argv[4]);
  std::ifstream in(argv[2]);
  std::vector<ir::Molecule> mols;
  std::size_t failures = 0;
  std::string line;
  while (std::getline(in, line)) {
    auto t = vesk::smiles::Smiles::parse_bytes_with(line.substr(0, line.find_first_of(" \t\r")), {});
    if (!t) {
      ++failures;
      continue;
    }
    auto m = vesk::smiles::try_into_ir(*t);
    if (!m) {
      ++failures;
      continue;
    }
    mols.push_back(std::move(*m));
  }
  // The slowest molecule by its best time over the repeats: a molecule
  // that was only stalled once (the thread preempted) is not named.
  double best = 1e100, slowest = 0;
  std::vector<double> least(mols.size(), 1e100);
  std::size_t slowest_index = 0, errors = 0;
  for (int r = 0; r < repeat; ++r) {
    errors = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < mols.size(); ++i) {
      const auto t1 = std::chrono::steady_clock::now();
      errors += !ir::canonical_key_by(mols[i], level, false).has_value();
      least[i] = std::min(least[i], seconds_since(t1));
    }
    best = std::min(best, seconds_since(t0));
  }
  for (std::size_t i = 0; i < mols.size(); ++i)
    if (least[i] > slowest) {
      slowest = least[i];
      slowest_index = i;
    }
  std::printf("molecules %zu\nseconds %.6f\nread_failures %zu\nkey_errors %zu\nslowest %.6f %zu\n", mols.size(), best,
              failures, errors, slowest, slowest_index);
  return 0;
}
