#pragma once
// Short builders for the entity-form tests.

#include <optional>
#include <utility>

#include "constraints/constraints_test_util.hpp"
#include "vesk/ir/entity/all.hpp"

namespace entity_test {

using namespace constraints_test;
using vesk::chem::Element;
using vesk::ir::AtomForm;
using vesk::ir::AtomUpdate;
using vesk::ir::ElementForm;
using vesk::ir::IsotopeMassForm;
using vesk::ir::UnpairedElectronsForm;

inline ElementForm El(Element e) { return ElementForm::lit(e); }

// A fully literal carbon: natural isotopes, neutral, no hydrogens, no lone
// pairs, a singlet; no constraints.
inline AtomForm GroundCarbon() {
  AtomForm a = AtomForm::new_(El(Element::C));
  a.isotope_mass = IsotopeMassForm::natural();
  a.charge = Lit(0);
  a.implicit_hydrogens = Lit(0);
  a.lone_pairs = Lit(0);
  a.unpaired_electrons = UnpairedElectronsForm{Lit(0), Lit(1)};
  return a;
}

// `a` changed by `f`.
template <class T, class F>
T With(T a, F f) {
  f(a);
  return a;
}

}  // namespace entity_test
