// Noncovalent-bond forms: ground and undetermined tests, normal form, meet,
// join and matches over kind and intramolecular value, equivalence,
// difference_to, and the hashes of the kind form and the update.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "entity/entity_test_util.hpp"

namespace {

using namespace entity_test;
using vesk::debug;
using vesk::structural_hash;
using vesk::ir::NoncovalentBondConstraintFamily;
using vesk::ir::NoncovalentBondForm;
using vesk::ir::NoncovalentBondKind;
using vesk::ir::NoncovalentBondKindForm;
using vesk::ir::NoncovalentBondUpdate;

using NK = NoncovalentBondKind;
NoncovalentBondKindForm K(NK k) { return NoncovalentBondKindForm::lit(k); }
// A default-built kind form is the undetermined one. As the kind of an update it is not the same
// as nullopt: this value clears the kind, nullopt leaves it alone.
const NoncovalentBondKindForm KU{};
vesk::ir::NoncovalentBondConstraintForm Intra(BooleanForm b) {
  return NoncovalentBondConstraintFamily::Intramolecular{b};
}
NoncovalentBondForm F(NoncovalentBondKindForm k) { return {k, {}}; }
// Writes an entry even when the value is undetermined, so F(KU, BU()) and F(KU) are different
// values with the same meaning. Several tests below rest on that difference.
NoncovalentBondForm F(NoncovalentBondKindForm k, BooleanForm intra) { return {k, {Intra(intra)}}; }

TEST(EntityNoncovalent, GroundUndeterminedNormalize) {
  EXPECT_TRUE(is_ground(F(K(NK::HydrogenBond))));
  // is_ground judges the form as written, so an undetermined entry is enough to fail it until
  // normalize drops the entry. is_undetermined, checked further down, is not disturbed by such an
  // entry.
  EXPECT_FALSE(is_ground(F(K(NK::HydrogenBond), BU())));
  EXPECT_TRUE(is_ground(*normalize(F(K(NK::HydrogenBond), BU()))));
  EXPECT_EQ(*normalize(F(K(NK::HydrogenBond), BU())), F(K(NK::HydrogenBond)));
  // False is a value, not an absence, so normalize keeps this entry.
  EXPECT_EQ(*normalize(F(KU, B(false))), F(KU, B(false)));
  EXPECT_TRUE(is_undetermined(F(KU)));
  EXPECT_TRUE(is_undetermined(F(KU, BU())));
  EXPECT_FALSE(is_undetermined(F(KU, B(true))));
  EXPECT_FALSE(is_ground(F(KU)));
}

TEST(EntityNoncovalent, MeetJoin) {
  const std::optional<NoncovalentBondForm> none;
  struct Case {
    const char* name;
    NoncovalentBondForm a, b;
    std::optional<NoncovalentBondForm> meet;
    NoncovalentBondForm join;
  };
  // Kind and intramolecular value are combined separately. One conflict is enough to lose the
  // meet, while the join opens just the part that differs: HalogenBond and ChalcogenBond, both
  // with true, join to an undetermined kind that still carries true. A missing entry acts as
  // undetermined, so the meet takes the other side's value and the join drops it. Two undetermined
  // entries come back as no entry at all.
  const Case cases[] = {
      {"kinds differ", F(K(NK::HydrogenBond)), F(K(NK::Ionic)), none, F(KU)},
      {"undetermined kind", F(KU), F(K(NK::Ionic)), F(K(NK::Ionic)), F(KU)},
      {"same kind", F(K(NK::VanDerWaals)), F(K(NK::VanDerWaals)), F(K(NK::VanDerWaals)), F(K(NK::VanDerWaals))},
      {"true with no entry", F(KU, B(true)), F(KU), F(KU, B(true)), F(KU)},
      {"two undetermined entries", F(KU, BU()), F(KU, BU()), F(KU), F(KU)},
      {"same literal", F(KU, B(false)), F(KU, B(false)), F(KU, B(false)), F(KU, B(false))},
      {"different literals", F(KU, B(true)), F(KU, B(false)), none, F(KU)},
      {"kinds differ, intramolecular agrees", F(K(NK::HalogenBond), B(true)), F(K(NK::ChalcogenBond), B(true)), none,
       F(KU, B(true))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The results must be the same in either argument order, so each row is run both ways.
    for (int flip = 0; flip < 2; ++flip) {
      const auto& a = flip ? c.b : c.a;
      const auto& b = flip ? c.a : c.b;
      const auto m = meet(a, b);
      EXPECT_EQ(m, c.meet) << (m ? debug(*m) : "none");
      EXPECT_EQ(is_compatible(a, b), c.meet.has_value());
      EXPECT_EQ(join(a, b), c.join);
    }
  }
}

TEST(EntityNoncovalent, Matches) {
  struct Case {
    const char* name;
    NoncovalentBondForm pattern, target;
    bool expected;
  };
  // The target has to be at least as definite as the pattern. A target without an entry is not
  // read as false or as true, so a pattern asking for true fails on it. A pattern entry that is
  // undetermined asks for nothing, just like a missing one.
  const Case cases[] = {
      {"true against no entry", F(KU, B(true)), F(KU), false},
      {"no entry against true", F(KU), F(KU, B(true)), true},
      {"no entry against false", F(KU), F(KU, B(false)), true},
      {"undetermined entry against false", F(KU, BU()), F(KU, B(false)), true},
      {"literal kind against undetermined kind", F(K(NK::Ionic)), F(KU), false},
      {"undetermined kind against any", F(KU), F(K(NK::Ionic)), true},
      {"equal kinds and values", F(K(NK::Ionic), B(false)), F(K(NK::Ionic), B(false)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches(c.pattern, c.target), c.expected);
  }
}

TEST(EntityNoncovalent, EquivAndDifference) {
  // Equality compares the entries as written; equiv looks past an undetermined one.
  EXPECT_NE(F(K(NK::Ionic), BU()), F(K(NK::Ionic)));
  EXPECT_TRUE(equiv(F(K(NK::Ionic), BU()), F(K(NK::Ionic))));
  EXPECT_FALSE(equiv(F(K(NK::Ionic)), F(KU)));
  struct Case {
    const char* name;
    NoncovalentBondForm from, to;
    NoncovalentBondUpdate expected;
  };
  // In the second and third rows the update is the same single undetermined entry. The third is
  // easy to miss: the two forms are equivalent, yet a key that the receiver lacks is copied
  // whatever its value, so the update is not empty.
  const Case cases[] = {
      {"equal", F(K(NK::Ionic), B(true)), F(K(NK::Ionic), B(true)), {}},
      {"entry removed", F(KU, B(true)), F(KU), {std::nullopt, {Intra(BU())}}},
      {"undetermined entry put in", F(KU), F(KU, BU()), {std::nullopt, {Intra(BU())}}},
      {"value changed", F(KU, B(true)), F(KU, B(false)), {std::nullopt, {Intra(B(false))}}},
      {"kind cleared", F(K(NK::Ionic)), F(KU), {KU, {}}},
      {"kind set", F(KU), F(K(NK::HydrogenBond)), {K(NK::HydrogenBond), {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto u = difference_to(c.from, c.to);
    EXPECT_EQ(u, c.expected) << debug(u);
  }
}

TEST(EntityNoncovalent, HashesAndDebug) {
  const std::vector<NoncovalentBondKindForm> kinds = {
      KU, K(NK::HydrogenBond), K(NK::HalogenBond), K(NK::ChalcogenBond), K(NK::Ionic), K(NK::VanDerWaals)};
  // The full square is compared, diagonal included: equal kinds must hash alike and different
  // kinds must not.
  for (std::size_t i = 0; i < kinds.size(); ++i)
    for (std::size_t j = 0; j < kinds.size(); ++j)
      EXPECT_EQ(structural_hash(kinds[i]) == structural_hash(kinds[j]), i == j);
  // The first two updates differ only in leaving the kind alone or clearing it, and the third adds
  // an undetermined entry to the first. None of these may share a hash, although each carries only
  // undetermined values or nothing.
  const std::vector<NoncovalentBondUpdate> updates = {
      {}, {KU, {}}, {std::nullopt, {Intra(BU())}}, {std::nullopt, {Intra(B(false))}}, {std::nullopt, {Intra(B(true))}}};
  for (std::size_t i = 0; i < updates.size(); ++i)
    for (std::size_t j = 0; j < updates.size(); ++j)
      EXPECT_EQ(structural_hash(updates[i]) == structural_hash(updates[j]), i == j);
  EXPECT_EQ(debug(F(K(NK::HydrogenBond), B(true))),
            "NoncovalentBondForm { kind: Lit(HydrogenBond), constraints: NoncovalentBondConstraintsForm { entries: "
            "[Intramolecular(Lit(true))] } }");
  EXPECT_LT(F(KU), F(K(NK::HydrogenBond)));
  // With equal kinds the entries decide, and no entry sorts before one. The order therefore
  // separates forms that equiv treats as the same, in line with equality.
  EXPECT_LT(F(K(NK::HydrogenBond)), F(K(NK::HydrogenBond), BU()));
}

}  // namespace

namespace {

// Every entity form offers the shared form operations.
template <class F>
constexpr bool kIsForm = vesk::ir::Lattice<F> && vesk::ir::Normalize<F> && vesk::ir::Equiv<F>;
// These checks run at compile time, so a form that loses one of the three concepts stops the build
// before a test can run.
static_assert(kIsForm<vesk::ir::AtomForm>);
static_assert(kIsForm<vesk::ir::BondForm>);
static_assert(kIsForm<vesk::ir::DativeBondForm>);
static_assert(kIsForm<vesk::ir::ElectronCountsForm>);
static_assert(kIsForm<vesk::ir::AromaticSystemForm>);
static_assert(kIsForm<vesk::ir::MulticenterBondForm>);
static_assert(kIsForm<vesk::ir::NoncovalentBondKindForm>);
static_assert(kIsForm<vesk::ir::NoncovalentBondForm>);
static_assert(kIsForm<vesk::ir::StereoAtomForm>);
static_assert(kIsForm<vesk::ir::StereoBondForm>);
// kIsForm does not cover RelationEquiv, so it is asserted by itself for the two forms whose
// electron counts are ordered by participant position.
static_assert(vesk::ir::RelationEquiv<vesk::ir::AromaticSystemForm>);
static_assert(vesk::ir::RelationEquiv<vesk::ir::MulticenterBondForm>);

}  // namespace
