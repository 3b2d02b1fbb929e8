// Native constraint values of every kind, built here, and the hooks that hand
// them to Python and take them back: per table, its length, the object of
// sample i, whether an object converts back to sample i, and the sample's
// structural hash. Also the flag-or-value arguments and the list builders.

#include "constraint_samples.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "atom/constraints.hpp"
#include "atom/convert.hpp"
#include "bond/constraints.hpp"
#include "bond/convert.hpp"
#include "constraints/convert.hpp"
#include "stereo/convert.hpp"
#include "stereo_entity/classes.hpp"
#include "vesk/ir/forms/expr.hpp"
#include "vesk/py/core.hpp"

namespace constraint_samples {
namespace {

using namespace vesk;
using namespace vesk::py;
using ir::NumForm;

// The eight numeric samples that the other lists multiply through, so one more entry here
// lengthens nearly every table and shifts its indexes. They include the lowest int64, ranges open
// at either end, an empty set and a predicate over a variable. The undetermined form stands first,
// which makes it the first payload met for each count-based constraint.
std::vector<NumForm> counts() {
  return {
      NumForm::undetermined(),
      NumForm::lit(4),
      NumForm::lit(std::numeric_limits<std::int64_t>::min()),
      NumForm::range_from(2),
      NumForm::range_to(-1),
      NumForm::from(ir::IntSet{1, 2, 3}),
      NumForm::from(ir::IntSet{}),
      NumForm::pred_expr(ir::PredExpr::rel(ir::ArithExpr::var("n"), ir::RelOp::Le, ir::ArithExpr::lit(3))),
  };
}
// Four samples: undetermined, one literal, a literal set and a symbolic term. They are the
// payloads of the tetrahedral and the cis-trans stereo forms.
std::vector<ir::StereoCoset> cosets() {
  return {ir::StereoCoset::undetermined(), ir::StereoCoset::lit(1), ir::StereoCoset::lit_set({0, 1}),
          ir::StereoCoset::term(ir::StereoTerm::lit(0))};
}
// Besides the scope of all rings, the sizes include 0 and 255, the two ends of the uint8_t in
// which ring sizes are returned below.
std::vector<ir::RingScope> scopes() {
  return {ir::RingScope::all(), ir::RingScope::size(0), ir::RingScope::size(6), ir::RingScope::size(255)};
}

// Works for any V with undetermined, absent and present; the aromatic and multicenter valence
// forms share it. Gives 2 + 8 = 10 samples, the undetermined one first.
template <class V>
std::vector<V> valence_forms() {
  std::vector<V> out = {V::undetermined(), V::absent()};
  for (auto& c : counts()) out.push_back(V::present(c));
  return out;
}
// Two forms without a coset, then one stereo form for each of the four cosets, six in all.
std::vector<ir::TetrahedralStereoForm> tetrahedral_forms() {
  std::vector<ir::TetrahedralStereoForm> out = {ir::TetrahedralStereoForm::undetermined(),
                                                ir::TetrahedralStereoForm::not_stereo()};
  for (auto& c : cosets()) out.push_back(ir::TetrahedralStereoForm::stereo(c));
  return out;
}
// Crosses the 4 scopes with the 8 counts, scopes outermost, for 32 samples. An index is scope * 8
// + count: size(6) with lit(4) is 2 * 8 + 1 = 17.
std::vector<ir::RingMembershipForm> ring_memberships() {
  std::vector<ir::RingMembershipForm> out;
  for (auto s : scopes())
    for (auto& c : counts()) out.push_back({s, c});
  return out;
}

// Every atom kind with every payload sample.
std::vector<ir::AtomConstraintForm> atom_constraints() {
  using F = ir::AtomConstraintFamily;
  // The list comes to 130 samples: 8 counts times 9 kinds make 72, then 10 + 10 valence forms, 6
  // stereo forms and 32 ring memberships. The order is relied on elsewhere, since constraints()
  // picks leaves by position and the sample sets keep the first sample of each key.
  std::vector<ir::AtomConstraintForm> out;
  // Counts are the outer loop, so the nine kinds alternate: count i fills indexes 9i to 9i + 8.
  // Index 0 is Valence with the undetermined count and index 9 is Valence with 4.
  for (auto& c : counts()) {
    out.push_back(F::Valence{c});
    out.push_back(F::DonatedPairs{c});
    out.push_back(F::AcceptedPairs{c});
    out.push_back(F::Degree{c});
    out.push_back(F::TotalDegree{c});
    out.push_back(F::TotalValence{c});
    out.push_back(F::RingDegree{c});
    out.push_back(F::RingValence{c});
    out.push_back(F::TotalHydrogens{c});
  }
  for (auto& f : valence_forms<ir::AromaticValenceForm>()) out.push_back(F::AromaticValence{f});
  for (auto& f : valence_forms<ir::MulticenterValenceForm>()) out.push_back(F::MulticenterValence{f});
  for (auto& f : tetrahedral_forms()) out.push_back(F::TetrahedralStereo{f});
  for (auto& r : ring_memberships()) out.push_back(F::RingMembership{r});
  return out;
}
// Reduces the samples to their distinct keys in order of first appearance. The linear search asks
// only for equality of keys, with no hash or ordering, and is quadratic at worst, which is fine
// for 130 samples.
std::vector<ir::AtomConstraintKey> atom_constraint_keys() {
  std::vector<ir::AtomConstraintKey> out;
  for (const auto& f : atom_constraints()) {
    auto k = key(f);
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  }
  return out;
}

// Element and isotope-mass forms of every variant.
std::vector<ir::ElementForm> element_forms() {
  using E = chem::Element;
  // The lookups are dereferenced without a check, which holds because the three symbols are real
  // elements. Another symbol put here must be valid too.
  const E c = *E::try_from("C"), n = *E::try_from("N"), o = *E::try_from("O");
  const E cn[] = {c, n};
  return {ir::ElementForm::undetermined(),
          ir::ElementForm::lit(c),
          ir::ElementForm::lit_set(ir::ElementSet{c, n}),
          ir::ElementForm::lit_set(ir::ElementSet{}),
          ir::ElementForm::not_set(ir::ElementSet{o}),
          ir::ElementForm::var("x"),
          ir::ElementForm::var_in("x", cn),
          ir::ElementForm::var_not_in("y", cn)};
}
// Covers the top uint32 value and the empty literal set next to ordinary masses, as well as
// variables with and without a domain.
std::vector<ir::IsotopeMassForm> isotope_mass_forms() {
  return {ir::IsotopeMassForm::undetermined(),    ir::IsotopeMassForm::natural(),
          ir::IsotopeMassForm::lit(13),           ir::IsotopeMassForm::lit(std::numeric_limits<std::uint32_t>::max()),
          ir::IsotopeMassForm::lit_set({12, 13}), ir::IsotopeMassForm::lit_set(std::span<const std::uint32_t>{}),
          ir::IsotopeMassForm::var("m"),          ir::IsotopeMassForm::var_in("m", {12, 14})};
}
std::vector<ir::AtomConstraintForm> atom_constraints();
// Atom forms: every element and isotope sample, numeric fields of each count
// sample, and each constraint sample alone.
std::vector<ir::AtomForm> atom_forms() {
  // Every form not taken from the element samples uses carbon, so such a sample differs from plain
  // carbon only in the fields its loop sets.
  const auto carbon = ir::ElementForm::lit(*chem::Element::try_from("C"));
  std::vector<ir::AtomForm> out;
  for (auto& e : element_forms()) out.push_back(ir::AtomForm::new_(e));
  for (auto& m : isotope_mass_forms()) {
    if (m == ir::IsotopeMassForm::undetermined()) continue;  // the carbon of the element samples
    auto a = ir::AtomForm::new_(carbon);
    a.isotope_mass = m;
    out.push_back(a);
  }
  // One count goes into several numeric fields at once, which keeps this at 8 forms instead of a
  // cross product. The second member of unpaired_electrons stays fixed at 2.
  for (auto& c : counts()) {
    auto a = ir::AtomForm::new_(carbon);
    a.charge = c;
    a.implicit_hydrogens = c;
    a.lone_pairs = c;
    a.unpaired_electrons = {c, NumForm::lit(2)};
    out.push_back(a);
  }
  // One form per constraint sample, each holding that constraint alone, so a failing index points
  // to a single constraint.
  for (auto& f : atom_constraints()) {
    auto a = ir::AtomForm::new_(carbon);
    a.constraints.set(f);
    out.push_back(a);
  }
  // Combines many constraints in one form. The contains check lets the first sample of a key win;
  // without it, later samples would be set under keys already present. With this form the table
  // has 8 + 7 + 8 + 130 + 1 = 154 entries.
  auto full = ir::AtomForm::new_(carbon);
  full.isotope_mass = ir::IsotopeMassForm::lit(13);
  full.charge = NumForm::lit(-1);
  for (auto& f : atom_constraints())
    if (!full.constraints.contains(key(f))) full.constraints.set(f);
  out.push_back(full);
  return out;
}
// Starts with an update that changes nothing, then sets one group of fields at a time. The
// undetermined isotope mass is not skipped as it is in atom_forms(), so the total is 1 + 8 + 8 + 8
// + 130 = 155.
std::vector<ir::AtomUpdate> atom_updates() {
  std::vector<ir::AtomUpdate> out = {ir::AtomUpdate{}};
  for (auto& e : element_forms()) {
    ir::AtomUpdate u;
    u.element = e;
    out.push_back(u);
  }
  for (auto& m : isotope_mass_forms()) {
    ir::AtomUpdate u;
    u.isotope_mass = m;
    out.push_back(u);
  }
  // Only the multiplicity of the unpaired electrons is assigned here, leaving their count as a new
  // update has it, so a partly filled member is sampled as well.
  for (auto& c : counts()) {
    ir::AtomUpdate u;
    u.charge = c;
    u.lone_pairs = c;
    u.unpaired_electrons.multiplicity = c;
    out.push_back(u);
  }
  for (auto& f : atom_constraints()) {
    ir::AtomUpdate u;
    u.constraints.set(f);
    out.push_back(u);
  }
  return out;
}

// All three states of a flag, with undetermined as a state distinct from false.
std::vector<ir::BooleanForm> flags() {
  return {ir::BooleanForm::undetermined(), ir::BooleanForm::lit(false), ir::BooleanForm::lit(true)};
}
// Built like the tetrahedral list from the same cosets, and also six long.
std::vector<ir::CisTransStereoForm> cis_trans_forms() {
  std::vector<ir::CisTransStereoForm> out = {ir::CisTransStereoForm::undetermined(),
                                             ir::CisTransStereoForm::not_stereo()};
  for (auto& c : cosets()) out.push_back(ir::CisTransStereoForm::stereo(c));
  return out;
}
// 3 flags, 6 cis-trans forms and 32 ring memberships, 41 in all. with_every_key() and keys_of()
// take this function as a template argument, so it must stay callable without arguments.
std::vector<ir::BondConstraintForm> bond_constraints() {
  using F = ir::BondConstraintFamily;
  std::vector<ir::BondConstraintForm> out;
  for (auto b : flags()) out.push_back(F::Aromatic{b});
  for (auto& c : cis_trans_forms()) out.push_back(F::CisTransStereo{c});
  for (auto& r : ring_memberships()) out.push_back(F::RingMembership{r});
  return out;
}
// The bond list without the cis-trans forms: 3 + 32 = 35 samples.
std::vector<ir::DativeBondConstraintForm> dative_bond_constraints() {
  using F = ir::DativeBondConstraintFamily;
  std::vector<ir::DativeBondConstraintForm> out;
  for (auto b : flags()) out.push_back(F::Aromatic{b});
  for (auto& r : ring_memberships()) out.push_back(F::RingMembership{r});
  return out;
}
// Bond and dative-bond forms and updates: each count sample in the numeric
// fields, each constraint sample alone, and one form with a constraint of
// every key.
template <class Form, auto Constraints>
Form with_every_key() {
  // Constraints is a function called once for the loop, and the vector it returns lives until the
  // loop ends. As in atom_forms(), the first sample of each key is the one kept.
  Form f;
  f.order = NumForm::lit(2);
  for (auto& c : Constraints())
    if (!f.constraints.contains(key(c))) f.constraints.set(c);
  return f;
}
// 8 numeric forms, 41 with one constraint each and one with every key, 50 in all. The constrained
// forms fix the order at 1 and the last one has order 2.
std::vector<ir::BondForm> bond_forms() {
  std::vector<ir::BondForm> out;
  for (auto& c : counts()) {
    ir::BondForm f;
    f.order = c;
    f.charge = c;
    f.unpaired_electrons = {c, NumForm::lit(2)};
    out.push_back(f);
  }
  for (auto& c : bond_constraints()) {
    ir::BondForm f;
    f.order = NumForm::lit(1);
    f.constraints.set(c);
    out.push_back(f);
  }
  out.push_back(with_every_key<ir::BondForm, &bond_constraints>());
  return out;
}
// Two updates per count, so that count and multiplicity of the unpaired electrons are each set
// without the other. With the empty update and the constraints that makes 1 + 2 * 8 + 41 = 58.
std::vector<ir::BondUpdate> bond_updates() {
  std::vector<ir::BondUpdate> out = {ir::BondUpdate{}};
  for (auto& c : counts()) {
    ir::BondUpdate u;
    u.order = c;
    u.unpaired_electrons.count = c;
    out.push_back(u);
    ir::BondUpdate v;
    v.charge = c;
    v.unpaired_electrons.multiplicity = c;
    out.push_back(v);
  }
  for (auto& c : bond_constraints()) {
    ir::BondUpdate u;
    u.constraints.set(c);
    out.push_back(u);
  }
  return out;
}
// The order is the only numeric field varied here, giving 8 + 35 + 1 = 44 forms.
std::vector<ir::DativeBondForm> dative_bond_forms() {
  std::vector<ir::DativeBondForm> out;
  for (auto& c : counts()) {
    ir::DativeBondForm f;
    f.order = c;
    out.push_back(f);
  }
  for (auto& c : dative_bond_constraints()) {
    ir::DativeBondForm f;
    f.order = NumForm::lit(1);
    f.constraints.set(c);
    out.push_back(f);
  }
  out.push_back(with_every_key<ir::DativeBondForm, &dative_bond_constraints>());
  return out;
}
// Also 44 entries, but made up as 1 + 8 + 35: the empty update comes first and there is no entry
// with every key.
std::vector<ir::DativeBondUpdate> dative_bond_updates() {
  std::vector<ir::DativeBondUpdate> out = {ir::DativeBondUpdate{}};
  for (auto& c : counts()) {
    ir::DativeBondUpdate u;
    u.order = c;
    out.push_back(u);
  }
  for (auto& c : dative_bond_constraints()) {
    ir::DativeBondUpdate u;
    u.constraints.set(c);
    out.push_back(u);
  }
  return out;
}
// Serves both families whose Form has an ElectronCount alternative, the aromatic-system and the
// multicenter-bond one, with 8 samples each.
template <class Form>
std::vector<Form> electron_count_constraints() {
  std::vector<Form> out;
  for (auto& c : counts()) out.push_back(typename Form::ElectronCount{c});
  return out;
}
std::vector<ir::NoncovalentBondConstraintForm> noncovalent_bond_constraints() {
  std::vector<ir::NoncovalentBondConstraintForm> out;
  for (auto b : flags()) out.push_back(ir::NoncovalentBondConstraintFamily::Intramolecular{b});
  return out;
}
// Reaches the alternatives of Form's variant by position, which lets the atom and the bond family
// share one body. Both variants must therefore keep ligand symmetry, fluxionality, topicity and
// stereogenicity in this order. The list has 27 + 10 + 5 = 42 samples.
template <class Form>
std::vector<Form> stereo_constraints() {
  using F = typename Form::Node;
  using LS = std::variant_alternative_t<0, F>;
  using FL = std::variant_alternative_t<1, F>;
  using TO = std::variant_alternative_t<2, F>;
  using SG = std::variant_alternative_t<3, F>;
  // A swap of the first two positions, an empty image, and the reversal of six positions. The
  // empty one covers a permutation that acts on nothing.
  const chem::Permutation perms[] = {chem::Permutation::from_image({1, 0, 2}), chem::Permutation::from_image({}),
                                     chem::Permutation::from_image({5, 4, 3, 2, 1, 0})};
  std::vector<Form> out;
  // 3 permutations times 3 flags, each giving a proper symmetry, an improper symmetry and a
  // fluxionality: 27 samples. Proper and improper differ in orientation alone, so a conversion
  // that lost it would show up as an unequal sample.
  for (const auto& p : perms)
    for (auto b : flags()) {
      out.push_back(LS{ir::LigandSymmetryForm{{ir::LigandPermutation{p}, chem::Orientation::Proper}, b}});
      out.push_back(LS{ir::LigandSymmetryForm{{ir::LigandPermutation{p}, chem::Orientation::Improper}, b}});
      out.push_back(FL{ir::FluxionalityForm{ir::LigandPermutation{p}, b}});
    }
  using T = ir::Topicity;
  // Holds both an empty not_set and an empty lit_set, two forms built from the same empty list
  // that a conversion has to tell apart.
  const ir::TopicityRelationForm relations[] = {
      ir::TopicityRelationForm::undetermined(), ir::TopicityRelationForm::lit(T::Enantiotopic),
      ir::TopicityRelationForm::lit_set({T::Homotopic, T::Diastereotopic}), ir::TopicityRelationForm::not_set({}),
      ir::TopicityRelationForm::lit_set({})};
  // Each relation is tried with two ligand pairs, both passed with the larger index first;
  // 4294967295 is the top uint32 value.
  for (const auto& r : relations) {
    out.push_back(TO{ir::TopicityForm{ir::StereoLigandPair::of(2, 0), r}});
    out.push_back(TO{ir::TopicityForm{ir::StereoLigandPair::of(4294967295u, 7), r}});
  }
  using G = ir::Stereogenicity;
  for (const auto& g : {ir::StereogenicityForm::undetermined(), ir::StereogenicityForm::lit(G::Prochiral),
                        ir::StereogenicityForm::lit_set({G::Symmetric, G::Stereogenic}),
                        ir::StereogenicityForm::not_set({G::Symmetric}), ir::StereogenicityForm::lit_set({})})
    out.push_back(SG{g});
  return out;
}

// Every relational variant with operands of every shape it takes.
template <class N>
std::vector<N> operands() {
  // Picks samples by the operand type N. The last branch takes whatever the others don't match and
  // returns a predicate pair, so a relation with a new operand type needs its own branch here or,
  // in general, won't compile. The atom list with 3, 1, 3 is unsorted and repeats an id, so
  // sorting or merging during conversion would be noticed.
  if constexpr (std::is_same_v<N, AtomId>)
    return {AtomId(0), AtomId(4294967295u)};
  else if constexpr (std::is_same_v<N, BondId>)
    return {BondId(7)};
  else if constexpr (std::is_same_v<N, std::vector<AtomId>>)
    return {{}, {AtomId(3), AtomId(1), AtomId(3)}};
  else if constexpr (std::is_same_v<N, ir::AtomIdPair>)
    return {{AtomId(5), AtomId(1)}};
  else if constexpr (std::is_same_v<N, ir::AtomConstraintForm>)
    return {ir::AtomConstraintFamily::Valence{NumForm::lit(4)},
            ir::AtomConstraintFamily::RingMembership{{ir::RingScope::size(6), NumForm::from(ir::IntSet{})}}};
  else
    return {ir::AtomPredicatePair{ir::AtomConstraintForm(ir::AtomConstraintFamily::Degree{NumForm::range_from(2)}),
                                  ir::AtomConstraintForm(ir::AtomConstraintFamily::Valence{NumForm::lit(1)})}};
}
std::vector<ir::RelationalConstraint> relational_constraints() {
  std::vector<ir::RelationalConstraint> out;
  // The index pack walks the alternatives of the variant at compile time, so a relation added to
  // it is sampled without a change here, as long as operands() knows its operand type.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // The entity and operand types are read from the alternative's accessors, with references and
    // const removed so that they match the exact types operands() tests for.
    auto one = [&]<class A>(std::type_identity<A>) {
      using E = std::remove_cvref_t<decltype(std::declval<const A&>().entity())>;
      using O = std::remove_cvref_t<decltype(std::declval<const A&>().operand())>;
      // Each operand is paired with the lowest and the highest 32-bit id. An alternative that
      // takes an atom list has 2 operands and so yields 4 samples.
      for (auto& o : operands<O>()) {
        out.push_back(A{E(0), o});
        out.push_back(A{E(4294967295u), o});
      }
    };
    (one(std::type_identity<std::variant_alternative_t<I, ir::RelationalConstraint::Node>>{}), ...);
  }(std::make_index_sequence<std::variant_size_v<ir::RelationalConstraint::Node>>{});
  return out;
}
// Yields 3 * (8 + 1 + 1) + 2 = 32 samples: ten for each atom list, and two bond-order sums.
std::vector<ir::MoleculeConstraint> molecule_constraints() {
  using MC = ir::MoleculeConstraint;
  std::vector<ir::MoleculeConstraint> out;
  // No list and an empty list are separate samples, because an optional without a value is not
  // equal to one holding an empty vector. The third list is unsorted and repeats atom 2, so its
  // order and duplicates have to survive as well.
  const std::optional<std::vector<AtomId>> atom_lists[] = {std::nullopt, std::vector<AtomId>{},
                                                           std::vector<AtomId>{AtomId(2), AtomId(0), AtomId(2)}};
  for (const auto& atoms : atom_lists) {
    for (auto& c : counts()) out.push_back(MC::ChargeSum{atoms, c});
    out.push_back(MC::UnpairedElectronCoupling{atoms, {NumForm::lit(1), NumForm::undetermined()}});
    out.push_back(MC::Connected{atoms});
  }
  out.push_back(MC::BondOrderSum{std::nullopt, NumForm::lit(3)});
  out.push_back(MC::BondOrderSum{std::vector<BondId>{BondId(4), BondId(1)}, NumForm::from(ir::IntSet{})});
  return out;
}
// Leaves of every variant, and junctions over them, nested.
std::vector<ir::Constraint> constraints() {
  using C = ir::Constraint;
  // The atom constraints go in first, so leaves[0] to leaves[8], from which the junctions below
  // draw, are the nine count-based atom constraints with the undetermined count. Putting another
  // family first would change those trees.
  std::vector<C> leaves;
  for (auto& f : atom_constraints()) leaves.push_back(C::Atom{AtomId(3), f});
  for (auto& f : bond_constraints()) leaves.push_back(C::Bond{BondId(1), f});
  for (auto& f : dative_bond_constraints()) leaves.push_back(C::DativeBond{DativeBondId(2), f});
  for (auto& f : electron_count_constraints<ir::AromaticSystemConstraintForm>())
    leaves.push_back(C::AromaticSystem{AromaticSystemId(0), f});
  for (auto& f : electron_count_constraints<ir::MulticenterBondConstraintForm>())
    leaves.push_back(C::MulticenterBond{MulticenterBondId(4294967295u), f});
  for (auto& f : noncovalent_bond_constraints()) leaves.push_back(C::NoncovalentBond{NoncovalentBondId(5), f});
  // A stereo leaf also names a stereo kind, which is passed beside the constraint form and fixed
  // per family: Octahedral for atoms, CisTrans for bonds.
  for (auto& f : stereo_constraints<ir::StereoAtomConstraintForm>())
    leaves.push_back(C::StereoAtom{StereoAtomId(6), ir::StereoKind::Octahedral, f});
  for (auto& f : stereo_constraints<ir::StereoBondConstraintForm>())
    leaves.push_back(C::StereoBond{StereoBondId(7), ir::StereoKind::CisTrans, f});
  for (auto& r : relational_constraints()) leaves.push_back(C(r));
  for (auto& m : molecule_constraints()) leaves.push_back(C(m));
  // Copied, not moved, because the junctions below still read from leaves. A leaf therefore has
  // the same index in the table as in leaves.
  std::vector<C> out = leaves;
  // Junctions without operands, one of each sort.
  out.push_back(C::and_({}));
  out.push_back(C::or_({}));
  // The first operand is repeated as the third, so a conversion that merged equal operands would
  // no longer match the sample.
  out.push_back(C::and_({leaves[0], leaves[1], leaves[0]}));
  // Nests a negation and a junction of a single operand inside another junction.
  out.push_back(C::or_({C::not_(leaves.back()), C::and_({leaves[2]})}));
  out.push_back(C::not_(leaves[3]));
  C deep = leaves[5];
  // Wraps leaves[5] 300 times to get a deep tree. Steps 0, 3, 6 and so on negate it, 100 in all;
  // the other 200 put it in an or with one of the first seven leaves. Step 1 pairs it with
  // leaves[1], step 2 with leaves[2], and step 3 negates the result.
  for (int i = 0; i < 300; ++i) deep = i % 3 == 0 ? C::not_(std::move(deep)) : C::or_({std::move(deep), leaves[i % 7]});
  out.push_back(std::move(deep));
  return out;
}

// The distinct keys of a family's samples.
template <auto Forms>
auto keys_of() {
  // The key type comes from an expression inside decltype, which is never evaluated, so an empty
  // sample list would do no harm here.
  std::vector<std::remove_cvref_t<decltype(key(Forms()[0]))>> out;
  for (const auto& f : Forms()) {
    // Keeps keys in the order they first appear, which fixes the index of each key in its table.
    auto k = key(f);
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  }
  return out;
}

template <auto Make>
std::size_t sample_count() {
  // Builds the list once for its length and keeps only the number. This static exists once per
  // Make and is separate from the one in sample(), so counting does not depend on an object having
  // been asked for.
  static const std::size_t n = Make().size();
  return n;
}

// One table of samples.
struct Table {
  // The name tests use to pick the table; find_table() compares it exactly.
  std::string_view name;
  // Plain function pointers hide the sample type, so tables of unrelated types can sit in one
  // array.
  std::size_t (*count)();
  Ref (*object)(std::size_t);
  // Converts the Python object to the native type first and compares afterwards, so it tests the
  // direction opposite to object.
  bool (*equals)(std::size_t, PyObject*);
  // Raises TypeError for the types that table() lists as unhashable.
  std::int64_t (*hash)(std::size_t);
};

template <auto Make>
const auto& sample(std::size_t i) {
  // The returned reference points into this static vector, so it outlives the call. Make must give
  // the same list each time it runs, because sample_count() measures a separate run.
  static const auto all = Make();  // made once per table
  // Checked before the access, since operator[] does no bounds check of its own. An index equal to
  // the size is already out of range.
  if (i >= all.size()) raise(PyExc_IndexError, "sample index out of range");
  return all[i];
}
// Fills a Table for one list. The lambdas capture nothing, as Make and T are compile-time names,
// and only for that reason do they convert to the function pointers Table holds.
template <auto Make>
constexpr Table table(std::string_view name) {
  using T = typename decltype(Make())::value_type;
  return {name, [] { return sample_count<Make>(); }, [](std::size_t i) { return PyConv<T>::to_py(sample<Make>(i)); },
          [](std::size_t i, PyObject* o) { return PyConv<T>::from_py(o) == sample<Make>(i); },
          [](std::size_t i) -> std::int64_t {
            // The test is made at compile time, so hash_native is not instantiated for the six
            // types named here; a plain if would still have to compile that call. A new table
            // whose type has no native hash must be added to this condition.
            if constexpr (!std::is_same_v<T, ir::RelationalConstraint> && !std::is_same_v<T, ir::MoleculeConstraint> &&
                          !std::is_same_v<T, ir::Constraint> && !std::is_same_v<T, ir::AtomForm> &&
                          !std::is_same_v<T, ir::BondForm> && !std::is_same_v<T, ir::DativeBondForm>)
              return hash_native(sample<Make>(i));
            else
              raise(PyExc_TypeError, "unhashable sample");
          }};
}

// The order here is the order sample_tables() reports. Most of the key tables come from keys_of
// over the list above them, so a new constraint sample reaches its key table by itself.
const Table kTables[] = {
    table<&valence_forms<ir::AromaticValenceForm>>("aromatic_valence_form"),
    table<&valence_forms<ir::MulticenterValenceForm>>("multicenter_valence_form"),
    table<&scopes>("ring_scope"),
    table<&ring_memberships>("ring_membership"),
    table<&element_forms>("element_form"),
    table<&isotope_mass_forms>("isotope_mass_form"),
    table<&atom_forms>("atom_form"),
    table<&atom_updates>("atom_update"),
    table<&bond_forms>("bond_form"),
    table<&bond_updates>("bond_update"),
    table<&dative_bond_forms>("dative_bond_form"),
    table<&dative_bond_updates>("dative_bond_update"),
    table<&atom_constraints>("atom_constraint"),
    table<&atom_constraint_keys>("atom_constraint_key"),
    table<&bond_constraints>("bond_constraint"),
    table<&keys_of<&bond_constraints>>("bond_constraint_key"),
    table<&dative_bond_constraints>("dative_bond_constraint"),
    table<&keys_of<&dative_bond_constraints>>("dative_bond_constraint_key"),
    table<&electron_count_constraints<ir::AromaticSystemConstraintForm>>("aromatic_system_constraint"),
    table<&keys_of<&electron_count_constraints<ir::AromaticSystemConstraintForm>>>("aromatic_system_constraint_key"),
    table<&electron_count_constraints<ir::MulticenterBondConstraintForm>>("multicenter_bond_constraint"),
    table<&keys_of<&electron_count_constraints<ir::MulticenterBondConstraintForm>>>("multicenter_bond_constraint_key"),
    table<&noncovalent_bond_constraints>("noncovalent_bond_constraint"),
    table<&keys_of<&noncovalent_bond_constraints>>("noncovalent_bond_constraint_key"),
    table<&stereo_constraints<ir::StereoAtomConstraintForm>>("stereo_atom_constraint"),
    table<&keys_of<&stereo_constraints<ir::StereoAtomConstraintForm>>>("stereo_atom_constraint_key"),
    table<&stereo_constraints<ir::StereoBondConstraintForm>>("stereo_bond_constraint"),
    table<&keys_of<&stereo_constraints<ir::StereoBondConstraintForm>>>("stereo_bond_constraint_key"),
    table<&relational_constraints>("relational_constraint"),
    table<&molecule_constraints>("molecule_constraint"),
    table<&constraints>("constraint"),
};

// A linear scan returning a reference into the static array. An unknown name raises KeyError, and
// nothing follows that call because it does not return.
const Table& find_table(std::string_view name) {
  for (const Table& t : kTables)
    if (t.name == name) return t;
  raise(PyExc_KeyError, "no such sample table");
}

// Copies each name into a string of its own, so the result does not depend on the views in the
// table.
std::vector<std::string> table_names_fn() {
  std::vector<std::string> out;
  for (const Table& t : kTables) out.emplace_back(t.name);
  return out;
}
std::size_t sample_count_fn(std::string_view name) { return find_table(name).count(); }
// The name is looked up before the index is used, so a wrong name gives KeyError even if the index
// is out of range too.
Ref native_sample_fn(std::string_view name, std::size_t i) { return find_table(name).object(i); }
bool native_sample_equals_fn(std::string_view name, std::size_t i, PyObject* obj) {
  return find_table(name).equals(i, obj);
}
std::int64_t native_sample_hash_fn(std::string_view name, std::size_t i) { return find_table(name).hash(i); }

// PyTuple_Pack takes references of its own to the items, so the three Refs keep theirs and drop
// them as usual. That differs from PyTuple_SetItem, which would take them over.
Ref to_py_tuple3(const Ref& a, const Ref& b, const Ref& c) {
  return Ref::check(PyTuple_Pack(3, a.get(), b.get(), c.get()));
}

// The list builders over one atom constraint set holding every sample whose
// key is new (the first sample of each key): keys, values and items as their
// snapshot iterators, and the ring sizes.
ir::AtomConstraintsForm atom_sample_set() {
  // Built anew on each call, so the iterator hooks share no state. The contains check keeps the
  // first sample of a key from being set over by later ones; for Valence the first one offered is
  // the undetermined count.
  ir::AtomConstraintsForm set;
  for (const auto& f : atom_constraints())
    if (!set.contains(key(f))) set.set(f);
  return set;
}
// The set is a temporary that dies when the return statement ends. The iterator object must
// already hold whatever it needs by then, which works for a snapshot but not for a live view. The
// two functions below depend on the same thing.
Ref atom_keys_iter_fn() {
  return constraints::atom_constraint_key_iter_object(constraints::atom_constraint_keys(atom_sample_set().iter()));
}
Ref atom_values_iter_fn() {
  return constraints::atom_constraint_iter_object(constraints::atom_constraints_iter(atom_sample_set().iter()));
}
Ref atom_items_iter_fn() {
  return constraints::atom_constraint_items_iter_object(constraints::atom_constraint_items(atom_sample_set().iter()));
}
// The stereo iterators over a set of the first sample of each key.
template <class Set, class Form>
Set stereo_sample_set() {
  // Set and Form must belong to the same family, as samples of Form are stored in Set and looked
  // up by their keys.
  Set set;
  for (const auto& f : stereo_constraints<Form>())
    if (!set.contains(key(f))) set.set(f);
  return set;
}
Ref stereo_atom_iters_fn() {
  // A named set, so that all three iterators are made from the same contents. It is gone once the
  // function returns, so they can't refer to it later. Their order in the tuple is keys, values,
  // items.
  auto set = stereo_sample_set<ir::StereoAtomConstraintsForm, ir::StereoAtomConstraintForm>();
  return to_py_tuple3(constraints::stereo_atom_constraint_key_iter(set.iter()),
                      constraints::stereo_atom_constraint_iter(set.iter()),
                      constraints::stereo_atom_constraint_items_iter(set.iter()));
}
Ref stereo_bond_iters_fn() {
  auto set = stereo_sample_set<ir::StereoBondConstraintsForm, ir::StereoBondConstraintForm>();
  return to_py_tuple3(constraints::stereo_bond_constraint_key_iter(set.iter()),
                      constraints::stereo_bond_constraint_iter(set.iter()),
                      constraints::stereo_bond_constraint_items_iter(set.iter()));
}
// The sizes are collected into a vector of their own while the temporary set is still alive.
std::vector<std::uint8_t> atom_ring_sizes_fn() { return constraints::ring_sizes(atom_sample_set().iter()); }

// The Python argument has already been turned into an AromaticValenceLike when the body runs, so
// the hook shows what that conversion made of it by handing back the resulting form. The next two
// do the same for their types.
Ref aromatic_valence_like_fn(constraints::AromaticValenceLike v) {
  return constraints::aromatic_valence_form_object(v.value);
}
Ref multicenter_valence_like_fn(constraints::MulticenterValenceLike v) {
  return constraints::multicenter_valence_form_object(v.value);
}
Ref tetrahedral_stereo_like_fn(constraints::TetrahedralStereoLike v) {
  return stereo::tetrahedral_stereo_object(v.value);
}

// A Constraint tree converted with a lowered node allowance, and back.
Ref constraint_round_trip_fn(PyObject* tree, std::size_t min_nodes) {
  // The inner call runs first and is the only one given min_nodes; the native tree it returns
  // exists just long enough to be turned back into Python objects.
  return constraints::constraint_object(constraints::constraint_to_native(tree, min_nodes));
}

// A read-only copy of an AtomForm, as deltas and edits hold them.
Ref readonly_atom_form_fn(PyObject* form) { return readonly_copy(form, atom::atom_form_class); }
// The same for an entity form of any class (bond, dative-bond and stereo forms).
Ref readonly_form_fn(PyObject* form) { return readonly_copy(form, const_cast<ClassDef&>(native_class(form))); }

// Five of the names share readonly_form_fn, which takes the class from the object it is given. The
// name used therefore does not restrict the class: readonly_bond_form would treat a stereo form
// just as readonly_form does.
constexpr MethodEntry kTable[] = {
    def<"readonly_atom_form(form)", "", &readonly_atom_form_fn>(),
    def<"readonly_form(form)", "", &readonly_form_fn>(),
    def<"readonly_bond_form(form)", "", &readonly_form_fn>(),
    def<"readonly_dative_bond_form(form)", "", &readonly_form_fn>(),
    def<"readonly_stereo_atom_form(form)", "", &readonly_form_fn>(),
    def<"readonly_stereo_bond_form(form)", "", &readonly_form_fn>(),
    def<"sample_tables()", "", &table_names_fn>(),
    def<"sample_count(name)", "", &sample_count_fn>(),
    def<"native_sample(name, i)", "", &native_sample_fn>(),
    def<"native_sample_equals(name, i, obj)", "", &native_sample_equals_fn>(),
    def<"native_sample_hash(name, i)", "", &native_sample_hash_fn>(),
    def<"atom_keys_iter()", "", &atom_keys_iter_fn>(),
    def<"atom_values_iter()", "", &atom_values_iter_fn>(),
    def<"atom_items_iter()", "", &atom_items_iter_fn>(),
    def<"atom_ring_sizes()", "", &atom_ring_sizes_fn>(),
    def<"stereo_atom_iters()", "", &stereo_atom_iters_fn>(),
    def<"stereo_bond_iters()", "", &stereo_bond_iters_fn>(),
    def<"aromatic_valence_like(value)", "", &aromatic_valence_like_fn>(),
    def<"multicenter_valence_like(value)", "", &multicenter_valence_like_fn>(),
    def<"tetrahedral_stereo_like(value)", "", &tetrahedral_stereo_like_fn>(),
    def<"constraint_round_trip(tree, min_nodes)", "", &constraint_round_trip_fn>(),
};

}  // namespace

// Like the table of samples, the method table has static storage, so the span can be kept by the
// caller.
std::span<const MethodEntry> functions() { return kTable; }

}  // namespace constraint_samples
