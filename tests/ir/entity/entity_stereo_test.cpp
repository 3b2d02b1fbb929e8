// Stereo atom and stereo bond forms: ground and undetermined tests, normal
// forms and equivalence, meet and join, difference_to and update (also as a
// round trip over a table of forms), and transform_frame_by.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "entity/entity_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace entity_test;
using vesk::debug;
using vesk::structural_hash;
using vesk::chem::Orientation;
using vesk::chem::Permutation;
using vesk::ir::FluxionalityForm;
using vesk::ir::LigandPermutation;
using vesk::ir::LigandSymmetryForm;
using vesk::ir::OrientedLigandPermutation;
using vesk::ir::StereoAtomConstraintForm;
using vesk::ir::StereoAtomForm;
using vesk::ir::StereoAtomUpdate;
using vesk::ir::StereoBondForm;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoConfigurationUpdate;
using vesk::ir::Stereogenicity;
using vesk::ir::StereogenicityForm;
using vesk::ir::StereoKind;
using vesk::ir::StereoLigandPair;
using vesk::ir::Topicity;
using vesk::ir::TopicityForm;
using vesk::ir::TopicityRelationForm;

using Entry = StereoAtomConstraintForm;

Permutation P(std::initializer_list<std::size_t> image) { return Permutation::from_image(image); }

Entry Sym(Permutation p, BooleanForm invariant, Orientation o = Orientation::Proper) {
  return Entry::LigandSymmetry{LigandSymmetryForm{OrientedLigandPermutation{LigandPermutation{p}, o}, invariant}};
}
Entry Flux(Permutation p, BooleanForm active) {
  return Entry::Fluxionality{FluxionalityForm{LigandPermutation{p}, active}};
}
Entry Topic(std::uint32_t a, std::uint32_t b, TopicityRelationForm r) {
  return Entry::Topicity{TopicityForm{StereoLigandPair::of(a, b), r}};
}
Entry Genic(StereogenicityForm f) { return Entry::Stereogenicity{f}; }

StereoConfigurationForm Tetra(std::uint32_t n) {
  return StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(n));
}
StereoConfigurationForm Kinded(StereoKind k, StereoCoset c) { return StereoConfigurationForm::kinded(k, std::move(c)); }

const TopicityRelationForm kHomo = TopicityRelationForm::lit(Topicity::Homotopic);
const TopicityRelationForm kTU = TopicityRelationForm::undetermined();

TEST(EntityStereo, GroundUndetermined) {
  struct Case {
    const char* name;
    StereoAtomForm form;
    bool undetermined, ground;
  };
  const Case cases[] = {
      {"top", StereoAtomForm{}, true, false},
      {"kinded, open coset", StereoAtomForm{Kinded(StereoKind::Tetrahedral, StereoCoset::undetermined()), {}}, false,
       false},
      {"kinded, literal coset", StereoAtomForm{Tetra(1), {}}, false, true},
      {"kinded, coset set", StereoAtomForm{Kinded(StereoKind::Tetrahedral, StereoCoset::lit_set({0, 1})), {}}, false,
       false},
      {"undetermined entries only", StereoAtomForm{{}, {Topic(0, 1, kTU), Genic(StereogenicityForm{})}}, true, false},
      {"literal entries", StereoAtomForm{Tetra(0), {Sym(P({1, 0, 2, 3}), B(true)), Topic(0, 1, kHomo)}}, false, true},
      {"an open entry", StereoAtomForm{Tetra(0), {Topic(0, 1, TopicityRelationForm::not_set({Topicity::Homotopic}))}},
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_undetermined(c.form), c.undetermined);
    EXPECT_EQ(is_ground(c.form), c.ground);
  }
}

TEST(EntityStereo, NormalizeEquiv) {
  const StereoAtomForm a{Tetra(0), {Topic(0, 1, kHomo)}};
  const StereoAtomForm b{Tetra(0), {Topic(0, 1, kHomo), Topic(1, 2, kTU)}};
  EXPECT_NE(a, b);
  EXPECT_TRUE(equiv(a, b));
  EXPECT_EQ(*normalize(StereoAtomForm(b)), a);
  const StereoAtomForm empty_coset{Kinded(StereoKind::Tetrahedral, StereoCoset::lit_set({})), {}};
  const StereoAtomForm empty_relation{{}, {Topic(0, 1, TopicityRelationForm::lit_set({}))}};
  EXPECT_FALSE(normalize(StereoAtomForm(empty_coset)).has_value());
  EXPECT_FALSE(normalize(StereoAtomForm(empty_relation)).has_value());
  EXPECT_TRUE(equiv(empty_coset, empty_relation));
  EXPECT_FALSE(equiv(empty_coset, a));
  // normalized never lends the receiver.
  EXPECT_FALSE(normalized(a)->is_borrowed());
  // A one-coset set normalises to the literal.
  EXPECT_TRUE(equiv(StereoAtomForm{Kinded(StereoKind::Tetrahedral, StereoCoset::lit_set({1})), {}},
                    StereoAtomForm{Tetra(1), {}}));
}

TEST(EntityStereo, MeetJoin) {
  const StereoAtomForm t0{Tetra(0), {}};
  const StereoAtomForm t1{Tetra(1), {}};
  const StereoAtomForm topic{{}, {Topic(0, 1, kHomo)}};
  EXPECT_EQ(meet(t0, t1), std::nullopt);
  EXPECT_FALSE(is_compatible(t0, t1));
  EXPECT_EQ(meet(t0, topic), (StereoAtomForm{Tetra(0), {Topic(0, 1, kHomo)}}));
  EXPECT_EQ(join(t0, topic), StereoAtomForm{});
  const StereoAtomForm cis{Kinded(StereoKind::CisTrans, StereoCoset::lit(0)), {}};
  EXPECT_EQ(meet(t0, cis), std::nullopt);
  EXPECT_EQ(join(t0, cis), StereoAtomForm{});
  EXPECT_TRUE(matches(StereoAtomForm{}, t0));
  EXPECT_FALSE(matches(t0, StereoAtomForm{}));
  EXPECT_TRUE(matches(topic, *meet(t0, topic)));
}

TEST(EntityStereo, DifferenceToAndUpdate) {
  struct Case {
    const char* name;
    StereoAtomForm from, to;
    StereoAtomUpdate expected;
  };
  const StereoAtomForm base{Tetra(0), {Topic(0, 1, kHomo)}};
  const Case cases[] = {
      {"to itself", base, base, StereoAtomUpdate{}},
      {"one changed entry, equivalent configuration", base,
       StereoAtomForm{Kinded(StereoKind::Tetrahedral, StereoCoset::lit_set({0})),
                      {Topic(0, 1, TopicityRelationForm::lit(Topicity::Enantiotopic))}},
       StereoAtomUpdate{StereoConfigurationUpdate::Kinded{StereoKind::Tetrahedral, std::nullopt},
                        {Topic(0, 1, TopicityRelationForm::lit(Topicity::Enantiotopic))}}},
      {"topicity removed", base, StereoAtomForm{Tetra(0), {}},
       StereoAtomUpdate{StereoConfigurationUpdate::Kinded{StereoKind::Tetrahedral, std::nullopt}, {Topic(0, 1, kTU)}}},
      {"configuration cleared", base, StereoAtomForm{{}, {Topic(0, 1, kHomo)}},
       StereoAtomUpdate{StereoConfigurationUpdate::Undetermined{}, {}}},
      {"configuration changed", base, StereoAtomForm{Tetra(1), {Topic(0, 1, kHomo)}},
       StereoAtomUpdate{StereoConfigurationUpdate::Kinded{StereoKind::Tetrahedral, StereoCoset::lit(1)}, {}}},
      {"undetermined configuration, entry added", StereoAtomForm{},
       StereoAtomForm{{}, {Genic(StereogenicityForm::lit(Stereogenicity::Stereogenic))}},
       StereoAtomUpdate{{}, {Genic(StereogenicityForm::lit(Stereogenicity::Stereogenic))}}},
      {"permutation keys", StereoAtomForm{{}, {Sym(P({1, 0, 2}), B(true)), Flux(P({0, 2, 1}), B(false))}},
       StereoAtomForm{{}, {Sym(P({1, 0, 2}), B(false))}},
       StereoAtomUpdate{{}, {Sym(P({1, 0, 2}), B(false)), Flux(P({0, 2, 1}), BU())}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto u = difference_to(c.from, c.to);
    EXPECT_EQ(u, c.expected) << debug(u);
    const auto applied = c.from.update(u);
    EXPECT_TRUE(equiv(applied, c.to)) << debug(applied);
  }
  EXPECT_EQ(base.update(StereoAtomUpdate{}), base);
  EXPECT_EQ(structural_hash(difference_to(base, StereoAtomForm{})),
            structural_hash(difference_to(base, StereoAtomForm{})));
}

// update(from, difference_to(from, to)) is equivalent to `to` for every pair.
TEST(EntityStereo, DifferenceRoundTrip) {
  const std::vector<StereoAtomForm> forms = {
      {},
      {Tetra(0), {}},
      {Tetra(1), {Topic(0, 2, kHomo)}},
      {Kinded(StereoKind::Tetrahedral, StereoCoset::undetermined()), {Topic(0, 2, kTU)}},
      {Kinded(StereoKind::CisTrans, StereoCoset::lit(1)), {Sym(P({1, 0, 3, 2}), B(true))}},
      {{}, {Flux(P({1, 0, 2, 3}), B(true)), Genic(StereogenicityForm::lit(Stereogenicity::Prochiral))}},
      {Tetra(0), {Sym(P({1, 0, 2, 3}), B(true), Orientation::Improper), Topic(1, 3, kHomo)}},
  };
  for (const auto& from : forms)
    for (const auto& to : forms) {
      const auto applied = from.update(difference_to(from, to));
      EXPECT_TRUE(equiv(applied, to)) << debug(from) << " -> " << debug(to) << " gave " << debug(applied);
    }
}

TEST(EntityStereo, TransformFrame) {
  const auto rotate = P({1, 2, 3, 0});
  // An undetermined configuration with a topicity entry on (0, 3).
  const StereoAtomForm topic{{}, {Topic(0, 3, kHomo)}};
  EXPECT_EQ(topic.transform_frame_by(P({1, 2, 0})), std::nullopt);
  EXPECT_EQ(topic.transform_frame_by(rotate), (StereoAtomForm{{}, {Topic(2, 3, kHomo)}}));
  // With no entries an undetermined configuration accepts any permutation.
  EXPECT_EQ(StereoAtomForm{}.transform_frame_by(P({1, 2, 0})), StereoAtomForm{});
  // Permutation keys are conjugated, orientation and value kept.
  const StereoAtomForm sym{{}, {Sym(P({1, 0, 2, 3}), B(true), Orientation::Improper)}};
  EXPECT_EQ(sym.transform_frame_by(rotate),
            (StereoAtomForm{{}, {Sym(P({3, 1, 2, 0}), B(true), Orientation::Improper)}}));
  const StereoAtomForm flux{{}, {Flux(P({1, 0, 2, 3}), BU())}};
  EXPECT_EQ(flux.transform_frame_by(rotate), (StereoAtomForm{{}, {Flux(P({3, 1, 2, 0}), BU())}}));
  EXPECT_EQ(flux.transform_frame_by(P({1, 0, 2})), std::nullopt);  // another degree
  // Stereogenicity is unchanged.
  const StereoAtomForm genic{{}, {Genic(StereogenicityForm::lit(Stereogenicity::Stereogenic))}};
  EXPECT_EQ(genic.transform_frame_by(rotate), genic);
  // The identity of the right degree gives the same form for a literal coset.
  const StereoAtomForm lit{Tetra(1), {Topic(0, 3, kHomo)}};
  EXPECT_EQ(lit.transform_frame_by(Permutation::identity(4)), lit);
  // A degree that is not the kind's.
  EXPECT_EQ(lit.transform_frame_by(P({1, 0, 2})), std::nullopt);
  // An odd permutation swaps the tetrahedral configuration; applying its
  // inverse afterwards brings the form back.
  const auto swapped = lit.transform_frame_by(P({1, 0, 2, 3}));
  ASSERT_TRUE(swapped.has_value());
  EXPECT_TRUE(equiv(*swapped, StereoAtomForm{Tetra(0), {Topic(1, 3, kHomo)}})) << debug(*swapped);
  const auto back = swapped->transform_frame_by(P({1, 0, 2, 3}));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(equiv(*back, lit));
}

TEST(EntityStereo, TransformOutsideTheCisTransParent) {
  // A degree-4 permutation outside the cis/trans parent group: none on a
  // cis/trans form, accepted on a tetrahedral one.
  const StereoAtomForm cis{Kinded(StereoKind::CisTrans, StereoCoset::lit(0)), {}};
  const StereoAtomForm tetra{Tetra(0), {}};
  std::optional<Permutation> outside;
  std::size_t inside = 0;
  for (std::size_t r = 0; r < 24; ++r) {
    const auto p = Permutation::unrank(4, r);
    if (cis.transform_frame_by(p)) {
      ++inside;
    } else if (!outside) {
      outside = p;
    }
    EXPECT_TRUE(tetra.transform_frame_by(p).has_value()) << debug(p);
  }
  ASSERT_TRUE(outside.has_value());
  EXPECT_GT(inside, 1u);  // the identity and more
  EXPECT_EQ(cis.transform_frame_by(*outside), std::nullopt);
  EXPECT_TRUE(tetra.transform_frame_by(*outside).has_value());
}

TEST(EntityStereo, BondTwin) {
  const StereoBondForm b{Kinded(StereoKind::CisTrans, StereoCoset::lit(1)), {}};
  EXPECT_TRUE(is_ground(b));
  EXPECT_EQ(difference_to(b, StereoBondForm{}).configuration,
            StereoConfigurationUpdate(StereoConfigurationUpdate::Undetermined{}));
  EXPECT_EQ(debug(StereoBondForm{}),
            "StereoBondForm { configuration: Undetermined, constraints: StereoBondConstraintsForm { entries: [] } }");
  EXPECT_LT(StereoBondForm{}, b);
}

}  // namespace

namespace {

// A literal coset outside the kind's space passes the group test (only coset 0
// is reindexed) and is stopped when the configuration is acted on.
TEST(EntityStereo, TransformStopsOnACosetOutsideTheSpace) {
  const StereoAtomForm bad{Tetra(7), {}};
  EXPECT_EQ(vesk_test::stop_message([&] {
              (void)bad.transform_frame_by(P({1, 0, 2, 3}));
            }),
            "act: valid coset index and permutation");
}

}  // namespace

namespace {

// A term is not checked against its kind when it is built: an octahedral
// configuration whose term applies a degree-4 permutation is a value, which
// copies, compares and hashes. The coset algebra behind the form operations
// folds the term's permutations and stops on the degree mismatch, naming the
// kind's degree and the wrapper's. Equivalence of a form with itself is decided
// structurally and needs no algebra.
TEST(EntityStereo, WrapperOfAnotherDegreeStopsTheFormOperations) {
  using vesk::ir::StereoTerm;
  const StereoAtomForm bad{
      Kinded(StereoKind::Octahedral, StereoCoset::term(StereoTerm::apply(StereoTerm::lit(0), P({1, 0, 2, 3})))),
      {Topic(0, 1, kHomo)}};
  const StereoAtomForm copy = bad;
  EXPECT_EQ(copy, bad);
  EXPECT_EQ(structural_hash(copy), structural_hash(bad));
  EXPECT_TRUE(equiv(bad, copy));
  EXPECT_FALSE(is_ground(bad));
  EXPECT_FALSE(is_undetermined(bad));
  const StereoAtomForm fits{Kinded(StereoKind::Octahedral, StereoCoset::lit(0)), {}};
  const char* const expected = "assertion `left == right` failed\n  left: 6\n right: 4";
  EXPECT_EQ(vesk_test::stop_message([&] { (void)normalize(StereoAtomForm(bad)); }), expected);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)normalized(bad); }), expected);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)equiv(bad, fits); }), expected);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)meet(bad, fits); }), expected);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)meet(fits, bad); }), expected);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)join(bad, fits); }), expected);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)matches(fits, bad); }), expected);
  EXPECT_EQ(vesk_test::stop_message([&] { (void)is_compatible(bad, fits); }), expected);
  // The same permutation at the kind's degree is an element of the parent
  // group: the literal is reindexed.
  const StereoAtomForm six{
      Kinded(StereoKind::Octahedral, StereoCoset::term(StereoTerm::apply(StereoTerm::lit(0), P({1, 0, 2, 3, 4, 5})))),
      {}};
  const auto n = normalize(StereoAtomForm(six));
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(vesk::ir::is_ground(n->configuration));
}

}  // namespace
