#pragma once
// Shared by the tests of the molecular-orbital and Clar rules: counts, and
// the aromaticity step asked about a lifted molecule after the SMILES
// valence model's admission.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <numeric>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "vesk/chemistry/aromaticity/aromaticity_resolver.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/valence/counts.hpp"
#include "vesk/ir/molecule/entries.hpp"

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

// A molecule with its atoms shuffled: `to` maps each old id to its new
// one, `back` each new id to its old one.
struct Renumbered {
  ir::Molecule molecule;
  std::vector<std::uint32_t> to, back;
};

inline Renumbered renumbered(const ir::Molecule& m, std::mt19937& rng) {
  const std::size_t n = m.atom_count();
  Renumbered r{{}, std::vector<std::uint32_t>(n), std::vector<std::uint32_t>(n)};
  std::iota(r.to.begin(), r.to.end(), 0u);
  std::ranges::shuffle(r.to, rng);
  ir::MoleculeEntries e;
  e.atoms.resize(n);
  for (std::size_t a = 0; a < n; ++a) {
    e.atoms[r.to[a]] = m.atom_forms()[a];
    r.back[r.to[a]] = static_cast<std::uint32_t>(a);
  }
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
    const auto v = m.bond(BondId(b));
    e.bonds.push_back(
        ir::BondEntry{AtomId(r.to[v.atoms.first.index()]), AtomId(r.to[v.atoms.second.index()]), *v.form});
  }
  r.molecule = ir::Molecule::from_entries(std::move(e));
  return r;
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
