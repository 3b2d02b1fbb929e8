// Every rewriting of one molecule gives the same stereo: randomised SMILES of
// chiral ChEMBL molecules written by RDKit (tests/smiles/data, made by
// bench/smiles_check.py fixture), each with RDKit's atom output order, are
// read and lifted, and their tetrahedral and cis/trans configurations mapped
// back to the first text's atom numbers must agree.

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using namespace vesk::smiles;
namespace ir = vesk::ir;

constexpr int kImplicitRank = 1 << 30;

int coset_of(const auto* form) {
  if (form == nullptr) return -1;
  for (std::uint32_t k = 0; k < 2; ++k)
    if (*form == std::remove_cvref_t<decltype(*form)>::configuration(k)) return static_cast<int>(k);
  return -2;
}

int parity(std::vector<int> v) {
  int p = 0;
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = i + 1; j < v.size(); ++j) p ^= v[i] > v[j] ? 1 : 0;
  return p;
}

// The stereo of a text in the original atom numbers: ('t', atom) -> coset in
// the frame of ascending original numbers; ('c', a, b) -> whether the
// lowest-numbered neighbours at the two ends lie on the same side.
using Key = std::tuple<char, int, int>;
std::map<Key, int> normalised(const std::string& text, const std::vector<int>& order) {
  std::map<Key, int> out;
  auto t = Smiles::parse_bytes_with(text);
  EXPECT_TRUE(t.has_value()) << text;
  if (!t) return out;
  auto m = try_into_ir(*t);
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().message());
  if (!m) return out;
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
    std::vector<int> ranks;
    for (int n : nbrs[a]) ranks.push_back(order[static_cast<std::size_t>(n)]);
    if (ranks.size() == 3) ranks.push_back(kImplicitRank);
    out[{'t', order[a], 0}] = k ^ parity(ranks);
  }
  for (std::uint32_t bi = 0; bi < m->bond_count(); ++bi) {
    const int k = coset_of(m->bond_forms()[bi].constraints.cis_trans_stereo());
    if (k < 0) continue;
    const auto [x, y] = m->bond(vesk::BondId(bi)).atoms;
    const int a = static_cast<int>(x.value), b = static_cast<int>(y.value);
    auto side = [&](int end, int partner) {
      std::vector<int> v;
      for (int n : nbrs[static_cast<std::size_t>(end)])
        if (n != partner) v.push_back(n);
      return v;
    };
    // Frame (pa, qa, pb, qb): coset 0 puts pa and pb on one side.
    const auto sa = side(a, b), sb = side(b, a);
    std::map<int, int> sides;
    sides[sa[0]] = 0;
    if (sa.size() > 1) sides[sa[1]] = 1;
    sides[sb[0]] = k == 0 ? 0 : 1;
    if (sb.size() > 1) sides[sb[1]] = k == 0 ? 1 : 0;
    auto lowest = [&](const std::vector<int>& v) {
      return *std::ranges::min_element(v, {}, [&](int n) { return order[static_cast<std::size_t>(n)]; });
    };
    int ea = order[static_cast<std::size_t>(a)], eb = order[static_cast<std::size_t>(b)];
    int xa = lowest(sa), xb = lowest(sb);
    if (ea > eb) {
      std::swap(ea, eb);
      std::swap(xa, xb);
    }
    out[{'c', ea, eb}] = sides[xa] == sides[xb] ? 1 : 0;
  }
  return out;
}

TEST(SmilesStereo, RandomisedRewritingsAgree) {
  std::ifstream in(VESK_TESTS_DIR "/smiles/data/chiral_rewritings.txt");
  ASSERT_TRUE(in.good());
  std::map<int, std::vector<std::pair<std::string, std::map<Key, int>>>> groups;
  std::string line;
  std::size_t texts = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string owner, text, order_text;
    std::getline(fields, owner, '\t');
    std::getline(fields, text, '\t');
    std::getline(fields, order_text, '\t');
    std::vector<int> order;
    std::istringstream os(order_text);
    for (std::string n; std::getline(os, n, ',');) order.push_back(std::stoi(n));
    groups[std::stoi(owner)].emplace_back(text, normalised(text, order));
    ++texts;
  }
  EXPECT_GT(texts, 500u);
  std::size_t sites = 0;
  for (const auto& [owner, results] : groups) {
    sites += results[0].second.size();
    EXPECT_FALSE(results[0].second.empty()) << results[0].first;
    for (std::size_t i = 1; i < results.size(); ++i)
      EXPECT_EQ(results[i].second, results[0].second) << results[0].first << " vs " << results[i].first;
  }
  EXPECT_GT(sites, groups.size());
}

}  // namespace
