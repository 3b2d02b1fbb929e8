/*
 * Builds small molecules from atom lists and index pairs, applies reactions to them and collects
 * the results for comparison. Entries prepares the raw parts, to which a test can add stereo or
 * other relations before calling Molecule::from_entries; Mol does both steps when atoms and bonds
 * are enough. Drain keeps each item as it comes, failures included, while Derivations reports
 * failures to the test and returns the successes.
 */
#pragma once
// Short builders for the reaction application tests.

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "delta/delta_test_util.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/reaction/apply.hpp"
#include "vesk/ir/reaction/react.hpp"
#include "vesk/ir/reaction/rewrite.hpp"

namespace reaction_test {

using namespace delta_test;
using vesk::chem::Element;
using vesk::ir::ApplyError;
using vesk::ir::ApplyPreconditionError;
using vesk::ir::MoleculeCorrespondence;
using vesk::ir::Reaction;
using vesk::ir::ReactionApplicationIter;
using vesk::ir::ReactionDerivation;
using vesk::ir::ReactionProductsIter;

// A ground atom of the element (neutral, no hydrogens, singlet).
inline AtomForm Ground(Element e) {
  // Only the element is replaced, so atoms built here differ from GroundCarbon() in nothing else.
  AtomForm a = GroundCarbon();
  a.element = El(e);
  return a;
}
// A pattern atom: the element, everything else undetermined.
inline AtomForm Pat(Element e) { return AtomForm::new_(El(e)); }

// An aggregate, so that a bond list can be written as {{0, 1}, {1, 2}}; the numbers are positions
// in the atom list.
struct Bd {
  std::uint32_t a, b;
};

// One form serves all the bonds of the call, and list order sets the bond ids.
inline MoleculeEntries Entries(std::vector<AtomForm> atoms, std::initializer_list<Bd> bonds,
                               const BondForm& form = SingleBond()) {
  MoleculeEntries e;
  e.atoms = std::move(atoms);
  for (const Bd& b : bonds) e.bonds.push_back(BondEntry{AtomId(b.a), AtomId(b.b), form});
  return e;
}
inline Molecule Mol(std::vector<AtomForm> atoms, std::initializer_list<Bd> bonds, const BondForm& form = SingleBond()) {
  return Molecule::from_entries(Entries(std::move(atoms), bonds, form));
}

// Every item of an application iterator, in order.
template <class Iter>
auto Drain(Iter& it) {
  std::vector<typename Iter::Item> out;
  while (auto item = it.next()) out.push_back(std::move(*item));
  return out;
}

// The derivations of a successful application (every item must be one).
inline std::vector<ReactionDerivation> Derivations(const Reaction& r, const Molecule& host) {
  auto it = vesk::ir::apply(r, host);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void; hence
  // the explicit early return below.
  EXPECT_TRUE(it.has_value()) << (it ? "" : it.error().message());
  std::vector<ReactionDerivation> out;
  if (!it) return out;
  while (auto item = it->next()) {
    // A failed item is reported and skipped, and the loop goes on, so the returned list is then
    // shorter than the number of items.
    EXPECT_TRUE(item->has_value()) << (*item ? "" : item->error().message());
    if (*item) out.push_back(std::move(**item));
  }
  return out;
}

// Listed in atom id order, so comparing with Els checks the numbering of a product as well as its
// composition.
inline std::vector<ElementForm> Elements(const Molecule& m) {
  std::vector<ElementForm> out;
  for (const AtomForm& a : m.atom_forms()) out.push_back(a.element);
  return out;
}
inline std::vector<ElementForm> Els(std::initializer_list<Element> es) {
  std::vector<ElementForm> out;
  for (Element e : es) out.push_back(El(e));
  return out;
}

}  // namespace reaction_test
