#pragma once
// Short builders for the chemistry tests.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/ir/molecule/all.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace chemistry_test {

namespace ir = vesk::ir;
using ir::AtomForm;
using ir::NumForm;
using vesk::AtomId;
using vesk::chem::Element;

inline NumForm Lit(std::int64_t v) { return NumForm::lit(v); }

// An atom of the element with every other field open.
inline AtomForm Open(Element e) { return AtomForm::new_(ir::ElementForm::lit(e)); }

// Fills the given fields with literals (std::nullopt keeps a field open).
inline AtomForm With(AtomForm a, std::optional<std::int64_t> charge, std::optional<std::int64_t> h = std::nullopt,
                     std::optional<std::int64_t> lone_pairs = std::nullopt,
                     std::optional<std::int64_t> unpaired = std::nullopt) {
  if (charge) a.charge = Lit(*charge);
  if (h) a.implicit_hydrogens = Lit(*h);
  if (lone_pairs) a.lone_pairs = Lit(*lone_pairs);
  if (unpaired) a.unpaired_electrons.count = Lit(*unpaired);
  return a;
}

inline AtomForm AssertAromaticOpen(AtomForm a) {
  a.constraints.set(ir::AtomConstraintFamily::AromaticValence{ir::AromaticValenceForm::present(NumForm())});
  return a;
}

// Every field a literal: isotope natural, multiplicity count + 1.
inline AtomForm Ground(Element e, std::int64_t charge, std::int64_t h, std::int64_t lone_pairs, std::int64_t unpaired) {
  AtomForm a = With(Open(e), charge, h, lone_pairs, unpaired);
  a.isotope_mass = ir::IsotopeMassForm::natural();
  a.unpaired_electrons.multiplicity = Lit(unpaired + 1);
  return a;
}

inline ir::BondForm Bond(std::int64_t order) {
  return ir::BondForm{Lit(order), Lit(0), ir::UnpairedElectronsForm{Lit(0), Lit(1)}, {}};
}

// A bond that asserts aromatic true (no aromatic system needed).
inline ir::BondForm AromaticBond(std::int64_t order) {
  ir::BondForm b = Bond(order);
  b.constraints.set(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)});
  return b;
}

// The atoms, then bonds (a, b, order) between them; a negative order is a
// bond of that absolute order asserting aromatic true.
inline ir::Molecule Mol(std::vector<AtomForm> atoms,
                        std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, std::int64_t>> bonds = {}) {
  ir::MoleculeEntries e;
  e.atoms = std::move(atoms);
  for (const auto& [a, b, order] : bonds)
    e.bonds.push_back(ir::BondEntry{AtomId(a), AtomId(b), order < 0 ? AromaticBond(-order) : Bond(order)});
  return ir::Molecule::from_entries(std::move(e));
}

// The molecule lifted from SMILES text, or none where the text does not
// read or lift (for corpora with lines a test passes over).
inline std::optional<ir::Molecule> TryLifted(std::string_view text) {
  auto table = vesk::smiles::Smiles::parse_bytes_with(text, {});
  if (!table) return std::nullopt;
  auto m = vesk::smiles::try_into_ir(*table);
  if (!m) return std::nullopt;
  return std::move(*m);
}

// The molecule lifted from SMILES text (a failure is reported, not stopped).
inline ir::Molecule Lifted(std::string_view text) {
  auto table = vesk::smiles::Smiles::parse_bytes_with(text);
  EXPECT_TRUE(table.has_value()) << text;
  if (!table) return {};
  auto m = vesk::smiles::try_into_ir(*table);
  EXPECT_TRUE(m.has_value()) << text;
  return m ? std::move(*m) : ir::Molecule{};
}

}  // namespace chemistry_test
