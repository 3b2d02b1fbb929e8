#pragma once
// Short builders for the reaction-span tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/span/span.hpp"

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
inline AtomForm Atom(vesk::chem::Element e) {
  return With(GroundCarbon(), [e](AtomForm& a) { a.element = El(e); });
}
inline AtomForm Charged(std::int64_t c) {
  return With(GroundCarbon(), [c](AtomForm& a) { a.charge = Lit(c); });
}
inline BondForm Order(std::int64_t n) {
  return With(SingleBond(), [n](BondForm& b) { b.order = Lit(n); });
}

inline BondSpanEntry SpanBond(std::uint32_t a, std::uint32_t b, BondSpan state) {
  return BondSpanEntry{AtomId(a), AtomId(b), std::move(state)};
}

// `n` kept carbons.
inline ReactionSpanEntries KeptAtoms(std::size_t n) {
  ReactionSpanEntries e;
  e.atoms.assign(n, Kept(Carbon()));
  return e;
}

inline Constraint AtomLeaf(std::uint32_t a, std::int64_t v = 4) { return Constraint::Atom{AtomId(a), Valence(Lit(v))}; }

inline std::string error_text(const ReactionSpanEntries& e) {
  auto s = ReactionSpan::try_from_entries(e);
  return s ? std::string("<ok>") : s.error().message();
}

}  // namespace span_test
