// Canonical keys, forms and correspondences computed on several threads at
// once equal those one thread computes: the search's caches and buffers are
// kept per thread, and keys handed out share their storage across threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chemistry_test_util.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/all.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"
#include "vesk_test/shared_data.hpp"

namespace {

namespace ir = vesk::ir;
using ir::CanonicalizeLevel;
using ir::Molecule;

std::optional<Molecule> read(const std::string& text) { return chemistry_test::TryLifted(text); }

constexpr std::array kLevels{CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                             CanonicalizeLevel::Full};

struct Outcome {
  std::vector<ir::Canonicalized<ir::CanonicalComparisonKey>> keys;
  ir::Canonicalized<Molecule> structure;
  ir::Canonicalized<std::pair<Molecule, ir::MoleculeCorrespondence>> full;
  bool eq = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcome_of(const Molecule& m) {
  Outcome out{{}, ir::canonicalize_by(m, CanonicalizeLevel::Structure, false), ir::canonicalize_full(m, false), false};
  for (auto level : kLevels) out.keys.push_back(ir::canonical_key_by(m, level, false));
  out.eq = ir::canonical_eq(m, m, false);
  return out;
}

// Every few lines of each shared set, molecules at the small refiner's size
// bounds, and rings past the bound of the bond key cache.
void read_corpus(std::vector<Molecule>& out) {
  for (const char* file :
       {"znp50k.smi", "chembl20_chiral.smi", "chembl_rings.smi", "canon_long.smi", "past_problems.smi"}) {
    VESK_OPEN_SHARED_DATA(in, std::string("molecules/") + file);
    std::string line;
    for (std::size_t i = 0; std::getline(in, line) && out.size() < 10000; ++i) {
      if (i % 41 != 0) continue;
      if (auto m = read(line.substr(0, line.find_first_of(" \t\r")))) out.push_back(std::move(*m));
    }
  }
  for (std::size_t atoms : {1, 2, 3, 16, 17, 128, 129, 2048, 2049}) {
    if (auto m = read(std::string(atoms, 'C'))) out.push_back(std::move(*m));
    if (atoms >= 3)
      if (auto m = read("C1" + std::string(atoms - 2, 'C') + "C1")) out.push_back(std::move(*m));
  }
}

TEST(CanonicalThreads, ThreadsAtOnceGiveWhatOneThreadGives) {
  std::vector<Molecule> molecules;
  read_corpus(molecules);
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  ASSERT_GT(molecules.size(), 100u);
  std::vector<Outcome> expected;
  for (const auto& m : molecules) expected.push_back(outcome_of(m));
  constexpr std::size_t kThreads = 4;
  std::vector<std::vector<std::size_t>> wrong(kThreads);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Each thread its own order, so that the threads' caches hold
        // different molecules when they meet the same one.
        std::vector<std::size_t> order(molecules.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<std::uint32_t>(t)));
        for (std::size_t i : order)
          if (!(outcome_of(molecules[i]) == expected[i])) wrong[t].push_back(i);
      });
  }
  for (std::size_t t = 0; t < kThreads; ++t) EXPECT_TRUE(wrong[t].empty()) << "thread " << t << ": " << wrong[t].size();
}

}  // namespace
