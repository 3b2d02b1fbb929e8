/*
 * Checks the canonical keys of IR forms against keys assembled by hand from variants, products,
 * lists and scalars. The expected values pin the tag number of a case, the order of its fields and
 * the order of list entries, so renumbering a case fails here even if the keys stay distinct. Some
 * tests also compare with < or >, because the keys are ordered as well. Two tests nest expressions
 * up to the depth limits and walk down the resulting key in a loop to count its levels.
 */
#include "form_keys.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "vesk/chem/permutation.hpp"
#include "vesk/ir/constraints/ring.hpp"
#include "vesk/ir/constraints/stereo_values.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/element.hpp"
#include "vesk/ir/forms/isotope_mass.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/ir/stereo/configuration.hpp"

namespace {

namespace ir = vesk::ir;
using ir::ArithExpr;
using ir::ElementForm;
using ir::IsotopeMassForm;
using ir::NumForm;
using ir::PredExpr;
using ir::StereoConfigurationForm;
using ir::StereoCoset;
using ir::StereoKind;
using ir::StereoTerm;
using ir::variant;
using vesk::chem::Element;
using vesk::chem::Permutation;
using Key = ir::CanonicalKeyValue;
using Keys = std::vector<Key>;

// Scalar signedness is part of the expected shape: the integers in number forms are written with
// S, while atomic numbers, masses, coset values and ring sizes use U.
Key U(std::uint64_t n) { return Key::unsigned_(n); }
Key S(std::int64_t n) { return Key::signed_(n); }
Key L(Keys ks) { return Key::list(std::move(ks)); }

TEST(FormKeys, NumFormCasesKeyByTheirCaseIndex) {
  EXPECT_EQ(ir::num_form_key(NumForm()), variant(0));
  EXPECT_EQ(ir::num_form_key(NumForm::lit(3)), variant(1, {S(3)}));
  // The set is written 5, -2 and keyed as -2, 5, so the order in which a set was spelled does not
  // reach the key.
  EXPECT_EQ(ir::num_form_key(NumForm::from(ir::IntSet{5, -2})), variant(2, {L({S(-2), S(5)})}));
  EXPECT_EQ(ir::num_form_key(NumForm::range_from(-100)), variant(3, {S(-100)}));
  EXPECT_EQ(ir::num_form_key(NumForm::range_to(4)), variant(4, {S(4)}));
  // Keys are taken as written: Lit 3 < LitSet {3} < RangeFrom -100.
  EXPECT_LT(ir::num_form_key(NumForm::lit(3)), ir::num_form_key(NumForm::from(ir::IntSet{3})));
  // The tag is compared before the payload: tag 2 sorts below tag 3 although the bound -100 is
  // less than 3.
  EXPECT_LT(ir::num_form_key(NumForm::from(ir::IntSet{3})), ir::num_form_key(NumForm::range_from(-100)));
}

TEST(FormKeys, ExpressionsKeepTheirStoredOrder) {
  const ArithExpr a = ArithExpr::var("a");
  const ArithExpr b = ArithExpr::lit(2);
  const Key ka = variant(1, {Key::text("a")});
  const Key kb = variant(0, {S(2)});
  // Sum and product hold their operands in one list field, whereas neg, div and rem place them
  // directly as fields.
  EXPECT_EQ(ir::arith_expr_key(ArithExpr::sum({a, b})), variant(3, {L({ka, kb})}));
  // Operands are not sorted as set entries are: a + 2 and 2 + a must keep different keys.
  EXPECT_NE(ir::arith_expr_key(ArithExpr::sum({a, b})), ir::arith_expr_key(ArithExpr::sum({b, a})));
  EXPECT_EQ(ir::arith_expr_key(ArithExpr::product({b})), variant(4, {L({kb})}));
  EXPECT_EQ(ir::arith_expr_key(ArithExpr::neg(a)), variant(2, {ka}));
  EXPECT_EQ(ir::arith_expr_key(ArithExpr::div(a, b)), variant(5, {ka, kb}));
  EXPECT_EQ(ir::arith_expr_key(ArithExpr::rem(a, b)), variant(6, {ka, kb}));

  const PredExpr rel = PredExpr::rel(a, ir::RelOp::Gt, b);
  EXPECT_EQ(ir::pred_expr_key(rel), variant(0, {ka, variant(4), kb}));
  const PredExpr mem = PredExpr::mem(a, ir::MemOp::NotIn, ir::IntSet{});
  // An empty set still yields an empty list, so a membership key keeps its three fields.
  EXPECT_EQ(ir::pred_expr_key(mem), variant(1, {ka, variant(1), L({})}));
  EXPECT_EQ(ir::pred_expr_key(PredExpr::not_(rel)), variant(2, {ir::pred_expr_key(rel)}));
  EXPECT_EQ(ir::pred_expr_key(PredExpr::and_({rel, mem})),
            variant(3, {L({ir::pred_expr_key(rel), ir::pred_expr_key(mem)})}));
  EXPECT_EQ(ir::pred_expr_key(PredExpr::or_({mem})), variant(4, {L({ir::pred_expr_key(mem)})}));
  EXPECT_EQ(ir::num_form_key(NumForm::pred_expr(rel)), variant(6, {ir::pred_expr_key(rel)}));
  EXPECT_EQ(ir::num_form_key(NumForm::arith_expr(ArithExpr::neg(a))), variant(5, {variant(2, {ka})}));
}

TEST(FormKeys, DeepExpressionsKeyWithoutRecursion) {
  ArithExpr e = ArithExpr::var("x");
  // The leaf takes one level, so max_expr_depth - 1 negations fill the limit: for a limit of 4, i
  // runs over 0, 1, 2.
  for (int i = 0; i + 1 < static_cast<int>(ir::max_expr_depth); ++i) e = ArithExpr::neg(std::move(e));
  Key k = ir::arith_expr_key(e);
  int depth = 0;
  const Key* p = &k;
  // Tag 2 is a negation with its operand's key as first field, so each step descends one level
  // until the variable, tag 1, ends the walk. The pointer refers into k, which has to stay alive
  // and unmodified meanwhile.
  while (p->kind() == Key::Kind::Variant && p->tag() == 2) {
    p = &p->fields()[0].key;
    ++depth;
  }
  EXPECT_EQ(depth, static_cast<int>(ir::max_expr_depth) - 1);
}

// The deepest predicates and stereo terms that can be built, keyed on a
// 256 KiB thread: far too small for one frame per level.
TEST(FormKeys, DeepPredicatesAndTermsKeyOnASmallStack) {
  // Carries the counts out of the thread, so that the expectations can run on the main thread
  // after the join.
  struct Run {
    int pred_depth = 0;
    int term_depth = 0;
  } run;
  // The unary plus turns the captureless lambda into the plain function pointer pthread_create
  // takes; run therefore arrives through the void pointer.
  auto body = +[](void* p) -> void* {
    auto& r = *static_cast<Run*>(p);
    PredExpr pred = PredExpr::rel(ArithExpr::var("x"), vesk::ir::RelOp::Le, ArithExpr::lit(0));
    // Starts at 2 because a relation over its operands already takes two levels: for a limit of 4
    // this adds two negations, matching the max_expr_depth - 2 expected below.
    for (std::uint32_t i = 2; i < ir::max_expr_depth; ++i) pred = PredExpr::not_(std::move(pred));
    const Key pk = ir::pred_expr_key(pred);
    for (const Key* k = &pk; k->kind() == Key::Kind::Variant && k->tag() == 2; k = &k->fields()[0].key) ++r.pred_depth;
    StereoTerm term = StereoTerm::lit(0);
    // Alternates a wrapper with one field and a wrapper with two, so both kinds occur throughout
    // the nesting. For a limit of 4 the literal is wrapped in swap, apply, swap.
    for (std::uint32_t i = 1; i < ir::max_term_depth; ++i)
      term = (i % 2) ? StereoTerm::swap(std::move(term)) : StereoTerm::apply(std::move(term), Permutation::identity(2));
    const Key tk = ir::stereo_term_key(term);
    // Swap, mirror and apply have tags 3, 4 and 5 and keep the inner term in their first field;
    // the literal, tag 1, stops the count.
    for (const Key* k = &tk; k->kind() == Key::Kind::Variant && k->tag() >= 3; k = &k->fields()[0].key) ++r.term_depth;
    // The deep values and their keys are locals, so they are destroyed on this small stack too:
    // teardown must fit as well as keying.
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // Has to be an ASSERT: if creation failed, the join below would use an uninitialised handle.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  // The join must precede the reads of run, as nothing else synchronises the counters.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.pred_depth, static_cast<int>(ir::max_expr_depth) - 2);
  EXPECT_EQ(run.term_depth, static_cast<int>(ir::max_term_depth) - 1);
}

TEST(FormKeys, ElementForms) {
  EXPECT_EQ(ir::element_form_key(ElementForm()), variant(0));
  EXPECT_EQ(ir::element_form_key(ElementForm::lit(Element::O)), variant(1, {U(8)}));
  // Elements are keyed by atomic number in ascending order: O, C, N becomes 6, 7, 8.
  EXPECT_EQ(ir::element_form_key(ElementForm::lit_set({Element::O, Element::C, Element::N})),
            variant(2, {L({U(6), U(7), U(8)})}));
  EXPECT_EQ(ir::element_form_key(ElementForm::not_set({Element::H})), variant(3, {L({U(1)})}));
  EXPECT_EQ(ir::element_form_key(ElementForm::var("X")), variant(4, {Key::text("X"), variant(0)}));
  const std::vector<Element> halogens{Element::Cl, Element::F};
  const Key restricted = ir::element_form_key(ElementForm::var_in("X", halogens));
  // The second field of a variable is variant 0 when unrestricted and variant 1 when restricted.
  // Here Cl, F is listed as 9, 17.
  EXPECT_EQ(restricted, variant(4, {Key::text("X"), variant(1, {ir::product({variant(0), L({U(9), U(17)})})})}));
  // Tag and name are equal, so the restriction field decides the order.
  EXPECT_LT(ir::element_form_key(ElementForm::var("X")), restricted);
}

TEST(FormKeys, IsotopeMassAndUnpairedElectrons) {
  EXPECT_EQ(ir::isotope_mass_form_key(IsotopeMassForm()), variant(0));
  EXPECT_EQ(ir::isotope_mass_form_key(IsotopeMassForm::natural()), variant(1));
  EXPECT_EQ(ir::isotope_mass_form_key(IsotopeMassForm::lit(13)), variant(2, {U(13)}));
  EXPECT_EQ(ir::isotope_mass_form_key(IsotopeMassForm::lit_set({14, 12})), variant(3, {L({U(12), U(14)})}));
  // The allowed masses sit directly in variant 1, without the product that wraps an element
  // variable's restriction.
  EXPECT_EQ(ir::isotope_mass_form_key(IsotopeMassForm::var_in("m", {2})),
            variant(4, {Key::text("m"), variant(1, {L({U(2)})})}));
  EXPECT_EQ(ir::unpaired_electrons_form_key(ir::UnpairedElectronsForm{NumForm::lit(1), NumForm()}),
            ir::product({variant(1, {S(1)}), variant(0)}));
}

TEST(FormKeys, StereoForms) {
  EXPECT_EQ(ir::stereo_coset_key(StereoCoset::lit_set({3, 1})), variant(2, {L({U(1), U(3)})}));
  EXPECT_EQ(ir::stereo_configuration_form_key(StereoConfigurationForm::undetermined()), variant(0));
  const Key tet = ir::stereo_configuration_form_key(
      StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::undetermined()));
  // Tetrahedral itself has tag 0, so the outer tag is what separates this key from the
  // undetermined one.
  EXPECT_EQ(tet, variant(1, {variant(0), variant(0)}));
  EXPECT_GT(tet, ir::stereo_configuration_form_key(StereoConfigurationForm::undetermined()));
  EXPECT_EQ(
      ir::stereo_configuration_form_key(StereoConfigurationForm::kinded(StereoKind::Octahedral, StereoCoset::lit(4))),
      variant(1, {variant(5), variant(1, {U(4)})}));

  const Permutation p = Permutation::from_image({1, 0, 2});
  // The size comes first, then the images by position. They must not be sorted like a set, or all
  // permutations of one size would share a key.
  EXPECT_EQ(ir::permutation_key(p), ir::product({U(3), L({U(1), U(0), U(2)})}));
  EXPECT_EQ(ir::permutation_key(Permutation::identity(0)), ir::product({U(0), L({})}));
  const StereoTerm t = StereoTerm::apply(StereoTerm::mirror(StereoTerm::swap(StereoTerm::var("v"))), p);
  const Key var = variant(0, {Key::text("v"), variant(0)});
  // The key nests from the outside in: apply 5, mirror 4, swap 3, then the variable. The
  // permutation follows the inner term as apply's second field.
  EXPECT_EQ(ir::stereo_term_key(t), variant(5, {variant(4, {variant(3, {var})}), ir::permutation_key(p)}));
  EXPECT_EQ(ir::stereo_coset_key(StereoCoset::term(t)), variant(3, {ir::stereo_term_key(t)}));
  EXPECT_EQ(ir::stereo_term_key(StereoTerm::var_in("v", {2})), variant(0, {Key::text("v"), variant(1, {L({U(2)})})}));
  EXPECT_EQ(ir::stereo_term_key(StereoTerm::lit(1)), variant(1, {U(1)}));
  EXPECT_EQ(ir::stereo_term_key(StereoTerm::lit_set({0, 1})), variant(2, {L({U(0), U(1)})}));
}

TEST(FormKeys, SubsetRingAndBooleanForms) {
  using ir::Stereogenicity;
  using ir::StereogenicityForm;
  const Key not_symmetric = ir::stereogenicity_form_key(StereogenicityForm::not_set({Stereogenicity::Symmetric}));
  const Key both = ir::stereogenicity_form_key(
      StereogenicityForm::lit_set({Stereogenicity::Stereogenic, Stereogenicity::Prochiral}));
  // Enumerators are keyed as variants without fields, not as plain numbers.
  EXPECT_EQ(both, variant(2, {L({variant(1), variant(2)})}));
  EXPECT_EQ(not_symmetric, variant(3, {L({variant(0)})}));
  EXPECT_GT(not_symmetric, both);  // the same values admitted, keyed as written
  EXPECT_EQ(ir::topicity_relation_form_key(ir::TopicityRelationForm::lit(ir::Topicity::Diastereotopic)),
            variant(1, {variant(2)}));
  EXPECT_EQ(ir::topicity_relation_form_key(ir::TopicityRelationForm()), variant(0));

  const Key all = ir::ring_membership_form_key(ir::RingMembershipForm{ir::RingScope::all(), NumForm::lit(9)});
  const Key three = ir::ring_membership_form_key(ir::RingMembershipForm{ir::RingScope::size(3), NumForm()});
  EXPECT_EQ(three, ir::product({variant(1, {U(3)}), variant(0)}));
  // The scope is compared before the count. The counts alone would give the opposite order, since
  // the undetermined one in three has tag 0 and the literal 9 has tag 1.
  EXPECT_LT(all, three);

  EXPECT_EQ(ir::boolean_form_key(ir::BooleanForm()), variant(0));
  EXPECT_EQ(ir::boolean_form_key(ir::BooleanForm::lit(true)), variant(1, {Key::boolean(true)}));
}

}  // namespace
