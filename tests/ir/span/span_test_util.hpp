/*
 * Builds reaction-span entries, molecule correspondences and readable failure output for tests.
 * The state builders wrap a form as kept, changed, added or removed, and the entry builders
 * combine such states into lists whose positions serve as the union ids. Those lists go to
 * ReactionSpan, either directly or through error_text, which turns the outcome into a comparable
 * string. Corr, Empty and Induced supply the pairings needed to superimpose two molecules. The
 * builders do not check their input: refused entries surface when the span is built, and
 * correspondences must be sound beforehand.
 */
#pragma once
// Short builders for the reaction-span tests.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {
// Readable failure messages.
inline void PrintTo(const Delta& d, std::ostream* os) { *os << vesk::debug(d); }
// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must live in the
// namespace of the type they print.
inline void PrintTo(const ReactionSpan& s, std::ostream* os) { *os << vesk::debug(s); }
inline void PrintTo(const Molecule& m, std::ostream* os) { *os << vesk::debug(m); }
inline void PrintTo(const ReactionSpanEntries& e, std::ostream* os) { *os << vesk::debug(e); }
template <class F>
void PrintTo(const EntitySpan<F>& s, std::ostream* os) {
  *os << vesk::debug(s);
}
namespace incidence {
// Incidence belongs to the nested namespace, so its overload has to be declared there to be found.
inline void PrintTo(const Incidence& i, std::ostream* os) { *os << vesk::debug(i); }
}  // namespace incidence
}  // namespace vesk::ir

namespace span_test {

using namespace molecule_test;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::ir::AromaticSystemSpanEntry;
using vesk::ir::AtomSpan;
using vesk::ir::BondSpan;
using vesk::ir::BondSpanEntry;
using vesk::ir::ConstraintSpan;
using vesk::ir::DativeBondSpanEntry;
using vesk::ir::EntitySpan;
using vesk::ir::MulticenterBondSpanEntry;
using vesk::ir::NoncovalentBondSpanEntry;
using vesk::ir::ReactionSpan;
using vesk::ir::ReactionSpanEntries;
using vesk::ir::ReactionSpanIntegrityError;
using vesk::ir::Side;
using vesk::ir::StereoAtomSpanEntry;
using vesk::ir::StereoBondSpanEntry;

template <class F>
EntitySpan<F> Kept(F f) {
  return typename EntitySpan<F>::Kept{std::move(f)};
}
// Both forms must have the same type F. They are not compared here, so equivalent forms still give
// a Changed state; folding it into Kept is left to ReactionSpan.
template <class F>
EntitySpan<F> Changed(F l, F r) {
  return typename EntitySpan<F>::Changed{std::move(l), std::move(r)};
}
template <class F>
EntitySpan<F> Added(F f) {
  return typename EntitySpan<F>::Added{std::move(f)};
}
template <class F>
EntitySpan<F> Removed(F f) {
  return typename EntitySpan<F>::Removed{std::move(f)};
}

inline AtomForm Carbon() { return GroundCarbon(); }
// Only the element is replaced: Atom(Element::N) keeps the other fields of the ground carbon.
inline AtomForm Atom(vesk::chem::Element e) {
  return With(GroundCarbon(), [e](AtomForm& a) { a.element = El(e); });
}
inline AtomForm Charged(std::int64_t c) {
  return With(GroundCarbon(), [c](AtomForm& a) { a.charge = Lit(c); });
}
inline BondForm Order(std::int64_t n) {
  return With(SingleBond(), [n](BondForm& b) { b.order = Lit(n); });
}

// The ends are stored in the order given, which lets tests pass 5, 2 and check that the span
// returns 2, 5.
inline BondSpanEntry SpanBond(std::uint32_t a, std::uint32_t b, BondSpan state) {
  return BondSpanEntry{AtomId(a), AtomId(b), std::move(state)};
}

// `n` kept carbons.
inline ReactionSpanEntries KeptAtoms(std::size_t n) {
  ReactionSpanEntries e;
  e.atoms.assign(n, Kept(Carbon()));
  return e;
}

// The default valence of 4 keeps most calls short; AtomLeaf(0, 2) asks for valence 2 at atom 0
// instead.
inline Constraint AtomLeaf(std::uint32_t a, std::int64_t v = 4) { return Constraint::Atom{AtomId(a), Valence(Lit(v))}; }

inline std::string error_text(const ReactionSpanEntries& e) {
  auto s = ReactionSpan::try_from_entries(e);
  // The marker for success lets one string comparison cover both accepted and refused entries.
  return s ? std::string("<ok>") : s.error().message();
}

}  // namespace span_test

namespace span_test {

using vesk::ir::MoleculeCorrespondence;

// A correspondence from its pairs; the pairs must be sound.
template <class Id>
vesk::graph::Correspondence<Id> Corr(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> pairs,
                                     std::uint64_t left, std::uint64_t right) {
  // The last two arguments are the sizes of the id ranges, not the number of pairs. With pairs
  // 0-0, 1-1, 2-3, 3-4 and sizes 7 and 6, left ids 4, 5, 6 and right ids 2, 5 stay unmatched.
  std::vector<std::pair<Id, Id>> p;
  for (auto [l, r] : pairs) p.emplace_back(Id(l), Id(r));
  return *vesk::graph::Correspondence<Id>::new_(std::move(p), left, right);
}

// The correspondence that pairs nothing, with both molecules' sizes.
MoleculeCorrespondence Empty(const Molecule& l, const Molecule& r);
// The correspondence an atom map induces between two molecules.
MoleculeCorrespondence Induced(const Molecule& l, const Molecule& r,
                               std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> atoms);

inline MoleculeCorrespondence Empty(const Molecule& l, const Molecule& r) {
  MoleculeCorrespondence c;
  // Even without pairs, each family must carry the counts of both molecules, because superimposing
  // refuses a correspondence whose sizes do not fit. A new entity family needs its line here too.
  c.atoms = Corr<AtomId>({}, l.atom_count(), r.atom_count());
  c.bonds = Corr<BondId>({}, l.bond_count(), r.bond_count());
  c.dative_bonds = Corr<DativeBondId>({}, l.dative_bond_count(), r.dative_bond_count());
  c.aromatic_systems = Corr<AromaticSystemId>({}, l.aromatic_system_count(), r.aromatic_system_count());
  c.multicenter_bonds = Corr<MulticenterBondId>({}, l.multicenter_bond_count(), r.multicenter_bond_count());
  c.noncovalent_bonds = Corr<NoncovalentBondId>({}, l.noncovalent_bond_count(), r.noncovalent_bond_count());
  c.stereo_atoms = Corr<StereoAtomId>({}, l.stereo_atom_count(), r.stereo_atom_count());
  c.stereo_bonds = Corr<StereoBondId>({}, l.stereo_bond_count(), r.stereo_bond_count());
  return c;
}

inline MoleculeCorrespondence Induced(const Molecule& l, const Molecule& r,
                                      std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> atoms) {
  // Only atoms are paired by the caller, possibly not all of them; induce derives the pairs of the
  // other families. The result is dereferenced unchecked, so the atom map must be one that induce
  // accepts.
  auto c = MoleculeCorrespondence::induce(l, r, Corr<AtomId>(atoms, l.atom_count(), r.atom_count()));
  return *c;
}

}  // namespace span_test
