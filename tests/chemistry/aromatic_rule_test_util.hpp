#pragma once
// Shared by the tests of the molecular-orbital and Clar rules: counts, and
// the aromaticity step asked about a lifted molecule after the SMILES
// valence model's admission.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/chemistry/aromaticity_resolver.hpp"
#include "vesk/chemistry/counts.hpp"
#include "vesk/chemistry/model.hpp"

namespace aromatic_rule_test {

using namespace vesk;
using namespace vesk::chemistry;

using Counts = std::vector<std::optional<std::uint8_t>>;

inline Counts ones(std::size_t n) { return Counts(n, std::uint8_t{1}); }

inline std::vector<std::size_t> span_of(std::size_t from, std::size_t to) {
  std::vector<std::size_t> v(to - from);
  std::iota(v.begin(), v.end(), from);
  return v;
}

inline ResolveState admitted(const ir::Molecule& m) {
  const auto vm = ValenceModel::smiles();
  const CountsValence counts(std::get<ValenceCandidateSource::Counts>(vm.candidates.source).table);
  auto adm = counts.admit(m);
  EXPECT_NE(adm.completions(), nullptr);
  ResolveState s;
  if (adm.completions()) s.completions = *adm.completions();
  return s;
}

inline std::expected<AromaticitySelection, AromaticityError> select(AromaticityRule rule, const ir::Molecule& m,
                                                                    AromaticityResolveConfig config = {},
                                                                    ElementScope scope = ElementScope::any()) {
  const AromaticityModel model{std::move(scope), {std::move(rule)}, {}};
  return AromaticityResolver::with_config(model, config).select(m, admitted(m), ValenceTieBreak::Strict);
}

}  // namespace aromatic_rule_test
