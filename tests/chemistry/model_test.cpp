/*
 * Pins the values that the chemistry model presets and the default resolve configuration hand out,
 * so a changed default shows up as a failing test. Each test builds presets through their static
 * factories and compares fields, whole models or, for the built-in tables and registry, object
 * addresses. The tests share no mutable state and can run in any order.
 */
#include "vesk/chemistry/model/model.hpp"

#include <gtest/gtest.h>

namespace {

using vesk::chem::Element;
using namespace vesk::chemistry;

// Returns a reference into `m`, so the model must outlive the result; the callers here pass named
// locals. `std::get` throws `std::bad_variant_access` if the rule holds another alternative, which
// fails the calling test.
const RingLimits& Limits(const AromaticityModel& m) {
  return std::get<AromaticityRule::Hueckel>(m.rule.rule).ring_limits;
}

TEST(ChemistryModel, AromaticityPresets) {
  const AromaticityModel d = AromaticityModel::daylight();
  EXPECT_EQ(d.scope,
            ElementScope::allow_list({Element::C, Element::N, Element::O, Element::S, Element::Se, Element::As}));
  // The parentheses around the braced value are needed: the preprocessor does not treat braces as
  // grouping, so the commas would otherwise split the macro's arguments.
  EXPECT_EQ(Limits(d), (RingLimits{3, 22, true, 6, 10000}));
  EXPECT_EQ(d.tie_break, AromaticityTieBreak::MinElectronCount);
  const AromaticityModel m = AromaticityModel::mdl();
  EXPECT_EQ(m.scope, ElementScope::allow_list({Element::C, Element::N}));
  // Differs from the daylight limits only in the first value, 6 instead of 3.
  EXPECT_EQ(Limits(m), (RingLimits{6, 22, true, 6, 10000}));
  EXPECT_EQ(m.tie_break, AromaticityTieBreak::MinElectronCount);
  // A caller leaving the limits out gets the daylight values.
  EXPECT_EQ(RingLimits{}, Limits(d));
  EXPECT_TRUE(d.scope.contains(Element::Se));
  EXPECT_FALSE(m.scope.contains(Element::O));
  EXPECT_TRUE(ElementScope::any().contains(Element::Fe));
}

TEST(ChemistryModel, ValencePresetsShareBuiltIns) {
  const ValenceModel mdl = ValenceModel::mdl();
  const ValenceModel smiles = ValenceModel::smiles();
  EXPECT_EQ(mdl.tie_break, ValenceTieBreak::MostSaturated);
  EXPECT_EQ(smiles.tie_break, ValenceTieBreak::MostSaturated);
  const auto& t = std::get<ValenceCandidateSource::Counts>(smiles.candidates.source).table;
  // Compares addresses, not contents: the preset must refer to the one built-in table, and an
  // equal copy would fail here.
  EXPECT_EQ(&t.get(), &SMILES_VALENCE_TABLE());
  EXPECT_EQ(&std::get<ValenceCandidateSource::Counts>(mdl.candidates.source).table.get(), &MDL_VALENCE_TABLE());
  // Both tie breaks are `MostSaturated`, so the inequality has to come from the candidate sources.
  EXPECT_NE(mdl, smiles);
  EXPECT_EQ(ValenceModel::smiles(), smiles);
  // A caller's copy of a built-in table compares equal by content.
  const ValenceModel own{{ValenceCandidateSource::Counts{Shared<ValenceTable>::owned(SMILES_VALENCE_TABLE())}},
                         ValenceTieBreak::MostSaturated};
  EXPECT_EQ(own, smiles);
}

TEST(ChemistryModel, DefaultModel) {
  const ChemistryModel m = ChemistryModel::default_();
  EXPECT_EQ(m.valence.candidates.kind(), ValenceCandidateSource::Kind::AtomTyping);
  EXPECT_EQ(m.valence.tie_break, ValenceTieBreak::Strict);
  // Checked by address as well, so the default model has to share the built-in registry.
  EXPECT_EQ(&std::get<ValenceCandidateSource::AtomTyping>(m.valence.candidates.source).registry.get(),
            &DEFAULT_ATOM_TYPE_REGISTRY());
  EXPECT_EQ(m.aromaticity, AromaticityModel::daylight());
  EXPECT_EQ(m.stereo, StereoModel::default_());
  EXPECT_EQ(m.connectivity, ConnectivityModel::default_());
  const ConnectivityModel& c = m.connectivity;
  EXPECT_TRUE(c.allow_disconnected && c.allow_disconnected_dative && c.allow_disconnected_multicenter &&
              c.allow_disconnected_noncovalent && c.allow_disconnected_constraints);
  // Passes only if all three flags are false; a failure does not tell which one was set.
  EXPECT_FALSE(c.allow_disconnected_aromatic || c.allow_disconnected_stereo_atom || c.allow_disconnected_stereo_bond);
  const StereoModel s = StereoModel::default_();
  // An `ASSERT` because the lines below dereference slot 0, which would be undefined behaviour on
  // an empty optional.
  ASSERT_TRUE(s.kind_models[0] && s.kind_models[1]);
  EXPECT_EQ(s.kind_models[0]->scope, ElementScope::any());
  EXPECT_FALSE(s.kind_models[0]->fluxionality);
  for (std::size_t k = 2; k < 6; ++k) EXPECT_FALSE(s.kind_models[k].has_value());
  EXPECT_FALSE(s.para_stereo);
}

TEST(ChemistryModel, DefaultResolveConfig) {
  const ResolveConfig c = ResolveConfig::default_();
  EXPECT_EQ(c.aromaticity.aromatic_valence_failure, AromaticityFailurePolicy::Error);
  EXPECT_EQ(c.aromaticity.aromatic_system_failure, AromaticityFailurePolicy::Error);
  EXPECT_EQ(c.aromaticity.aromatic_valence_mismatch, AromaticityMismatchPolicy::Error);
  EXPECT_EQ(c.aromaticity.aromatic_bond_constraint_mismatch, AromaticBondConstraintMismatchPolicy::Error);
  EXPECT_FALSE(c.aromaticity.reset_aromatic_valence);
  EXPECT_EQ(c.stereo.tetrahedral_stereo_failure, StereoFailurePolicy::Error);
  EXPECT_EQ(c.stereo.stereo_atom_failure, StereoFailurePolicy::Error);
  EXPECT_EQ(c.stereo.tetrahedral_stereo_mismatch, StereoMismatchPolicy::Error);
  EXPECT_EQ(c.stereo.cis_trans_stereo_failure, StereoFailurePolicy::Error);
  EXPECT_EQ(c.stereo.stereo_bond_failure, StereoFailurePolicy::Error);
  EXPECT_EQ(c.stereo.cis_trans_stereo_mismatch, StereoMismatchPolicy::Error);
  EXPECT_FALSE(c.stereo.reset_stereo_constraints);
  // Fixes the numeric values, so inserting or reordering enumerators ahead of these two breaks the
  // test even though the names still compile.
  EXPECT_EQ(std::to_underlying(StereoMismatchPolicy::RemoveBoth), 4);
  EXPECT_EQ(std::to_underlying(AromaticityMismatchPolicy::ReplaceEntity), 3);
  EXPECT_EQ(sizeof(StereoMismatchPolicy), 1u);
  EXPECT_EQ(vesk::enum_name(AromaticBondConstraintMismatchPolicy::RemoveConstraint), "RemoveConstraint");
}

}  // namespace
