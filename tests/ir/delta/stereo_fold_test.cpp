// Folding the deltas of stereo entities: configurations compared by their
// canonical cosets, constraint changes marked with the group's kind.

#include <gtest/gtest.h>

#include "delta_test_util.hpp"

namespace {

using namespace delta_test;
using vesk::ir::fold_stereo_atom_group;
using vesk::ir::fold_stereo_config;
using vesk::ir::stereo_config_equiv;
using vesk::ir::StereoAtomConstraintForm;
using vesk::ir::StereoLigandPair;
using vesk::ir::Topicity;
using vesk::ir::TopicityForm;
using vesk::ir::TopicityRelationForm;

StereoAtomDelta Cfg(StereoConfigurationForm a, StereoConfigurationForm b) {
  return StereoAtomDelta::ModifyField{StereoAtomId(0),
                                      StereoAtomFieldChange{StereoAtomFieldChange::Configuration{a, b}}};
}
StereoAtomConstraintForm Topic(Topicity t) {
  return StereoAtomConstraintForm::Topicity{TopicityForm{StereoLigandPair::of(0, 1), TopicityRelationForm::lit(t)}};
}
StereoAtomDelta Con(std::optional<StereoKind> kind, std::optional<StereoAtomConstraintForm> old,
                    std::optional<StereoAtomConstraintForm> new_) {
  return StereoAtomDelta::ModifyConstraint{StereoAtomId(0), kind, std::move(old), std::move(new_)};
}
StereoAtomDelta SAdd(StereoAtomForm f) { return StereoAtomDelta::Add{StereoAtomId(0), Frame4(1, {0, 2, 3}), f}; }
StereoAtomDelta SRem(StereoAtomForm f) { return StereoAtomDelta::Remove{StereoAtomId(0), Frame4(1, {0, 2, 3}), f}; }

std::optional<std::vector<StereoAtomDelta>> Fold(std::vector<StereoAtomDelta> g) {
  return fold_stereo_atom_group(StereoAtomId(0), std::move(g));
}

// Two writings of one tetrahedral configuration: a literal coset and the
// one-element coset set.
const StereoConfigurationForm a = Tet(StereoCoset::lit(0));
const StereoConfigurationForm b = Tet(StereoCoset::lit(1));
const StereoConfigurationForm b_set = Tet(StereoCoset::lit_set({1}));
const StereoConfigurationForm open = Tet(StereoCoset::undetermined());
const StereoConfigurationForm undetermined = StereoConfigurationForm::undetermined();

TEST(StereoFold, EquivalentWritingsAreEquivalent) {
  ASSERT_NE(b, b_set);
  EXPECT_EQ(stereo_config_equiv(b, b_set), true);
  EXPECT_EQ(stereo_config_equiv(a, b), false);
  EXPECT_EQ(stereo_config_equiv(undetermined, open), false);
  EXPECT_EQ(stereo_config_equiv(undetermined, undetermined), true);
  // A coset set that admits nothing cannot be compared at all.
  EXPECT_FALSE(stereo_config_equiv(Tet(StereoCoset::lit_set({})), a).has_value());
}

TEST(StereoFold, ConfigurationChains) {
  using P = vesk::ir::StereoConfigChange;
  // a -> b, then b' -> open with b' written differently: one change a -> open.
  auto chained = fold_stereo_config({P{a, b}, P{b_set, open}});
  ASSERT_TRUE(chained);
  ASSERT_TRUE(chained->has_value());
  EXPECT_EQ(**chained, (P{a, open}));
  // Back and forth, and a single change to an equivalent value, vanish.
  const auto none = [](const vesk::Normalized<std::optional<P>>& r) { return r.has_value() && !r->has_value(); };
  EXPECT_TRUE(none(fold_stereo_config({P{a, b}, P{b_set, a}})));
  EXPECT_TRUE(none(fold_stereo_config({P{b, b_set}})));
  EXPECT_TRUE(none(fold_stereo_config({})));
  // A broken chain, and a change from Undetermined after a kinded one.
  EXPECT_FALSE(fold_stereo_config({P{a, b}, P{a, open}}));
  EXPECT_FALSE(fold_stereo_config({P{undetermined, b}, P{undetermined, a}}));
}

TEST(StereoFold, GroupsWithAnAdd) {
  const auto folded = Fold({SAdd(StereoForm(a)), Cfg(Tet(StereoCoset::lit_set({0})), b)});
  ASSERT_TRUE(folded);
  EXPECT_EQ(*folded, (std::vector<StereoAtomDelta>{SAdd(StereoForm(b))}));
  // Added and removed, whatever form the removal records.
  EXPECT_EQ(Fold({SAdd(StereoForm(a)), SRem(StereoForm(b))}), std::vector<StereoAtomDelta>{});
  EXPECT_FALSE(Fold({SAdd(StereoForm(a)), SRem(StereoForm(a)), SAdd(StereoForm(a))}));
  EXPECT_FALSE(Fold({SRem(StereoForm(a)), Cfg(a, b)}));
  EXPECT_FALSE(Fold({Cfg(a, b), SAdd(StereoForm(b))}));
  EXPECT_FALSE(Fold({SAdd(StereoForm(a)), Cfg(b, a)}));
}

TEST(StereoFold, GroupsWithoutAnAdd) {
  EXPECT_EQ(Fold({SRem(StereoForm(a))}), (std::vector<StereoAtomDelta>{SRem(StereoForm(a))}));
  // A change undone on the removed form.
  EXPECT_EQ(Fold({Cfg(a, b), SRem(StereoForm(b_set))}), (std::vector<StereoAtomDelta>{SRem(StereoForm(a))}));
  EXPECT_FALSE(Fold({Cfg(a, b), SRem(StereoForm(a))}));
  // Constraint changes: ignored when empty, cancelling, chaining, breaking.
  const auto homo = Topic(Topicity::Homotopic);
  const auto enantio = Topic(Topicity::Enantiotopic);
  EXPECT_EQ(Fold({Con(std::nullopt, std::nullopt, std::nullopt)}), std::vector<StereoAtomDelta>{});
  EXPECT_EQ(Fold({Con(StereoKind::Tetrahedral, std::nullopt, homo), Con(StereoKind::Tetrahedral, homo, std::nullopt)}),
            std::vector<StereoAtomDelta>{});
  EXPECT_FALSE(Fold({Con(std::nullopt, homo, enantio), Con(std::nullopt, homo, std::nullopt)}));
  // Added entry undone on the removed form.
  StereoAtomForm with = StereoForm(a);
  with.constraints.set(homo);
  EXPECT_EQ(Fold({Con(std::nullopt, std::nullopt, homo), SRem(with)}),
            (std::vector<StereoAtomDelta>{SRem(StereoForm(a))}));
}

TEST(StereoFold, ConstraintChangesCarryTheFirstKindRevealed) {
  const auto homo = Topic(Topicity::Homotopic);
  const auto enantio = Topic(Topicity::Enantiotopic);
  // Kinds differ in the input: the first wins.
  auto folded = Fold({Con(StereoKind::SquarePlanar, std::nullopt, homo), Con(StereoKind::Octahedral, homo, enantio)});
  ASSERT_TRUE(folded);
  EXPECT_EQ(*folded, (std::vector<StereoAtomDelta>{Con(StereoKind::SquarePlanar, std::nullopt, enantio)}));
  // A configuration change from a tetrahedral configuration reveals the kind
  // before a kindless constraint change.
  folded = Fold({Cfg(a, b), Con(std::nullopt, std::nullopt, homo)});
  ASSERT_TRUE(folded);
  EXPECT_EQ(*folded, (std::vector<StereoAtomDelta>{Cfg(a, b), Con(StereoKind::Tetrahedral, std::nullopt, homo)}));
}

TEST(StereoFold, InsideTheNormalForm) {
  // Differently written but equivalent configurations chain inside a list.
  const auto n = Norm({SConfig(0, a, b), SConfig(0, b_set, a), SConfig(1, a, b)});
  ASSERT_TRUE(n);
  EXPECT_EQ(n->entries(), (std::vector<Delta>{SConfig(1, a, b)}));
  EXPECT_FALSE(Norm({SConfig(0, a, b), SConfig(0, a, b)}));
}

}  // namespace
