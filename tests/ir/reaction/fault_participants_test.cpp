// Product sides that name a participant twice or none, or give an
// electron-count vector of another length than the members: the fault names
// the delta, and application refuses the reaction as a whole before any
// match.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "reaction/integrity_test_util.hpp"
#include "vesk/ir/reaction/apply.hpp"
#include "vesk/ir/reaction/fault.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace {

using namespace reaction_check_test;
using vesk::ir::AromaticSystemFieldChange;
using vesk::ir::ElectronCountsForm;
using vesk::ir::MulticenterBondFieldChange;
using vesk::ir::Reaction;

ElectronCountsForm Counts(std::initializer_list<std::int64_t> c) { return ElectronCountsForm::lit(c); }

Delta RAddCounts(std::uint32_t id, MemberIncidence i, ElectronCountsForm e) {
  AromaticSystemForm f;
  f.electrons = std::move(e);
  return AromaticSystemDelta(AromaticSystemDelta::Add{AromaticSystemId(id), std::move(i), std::move(f)});
}
Delta MAddCounts(std::uint32_t id, MemberIncidence i, ElectronCountsForm e) {
  MulticenterBondForm f;
  f.electrons = std::move(e);
  return MulticenterBondDelta(MulticenterBondDelta::Add{MulticenterBondId(id), std::move(i), std::move(f)});
}
Delta RCounts(std::uint32_t id, ElectronCountsForm old, ElectronCountsForm new_) {
  return AromaticSystemDelta(AromaticSystemDelta::ModifyField{
      AromaticSystemId(id), AromaticSystemFieldChange{AromaticSystemFieldChange::Electrons{old, new_}}});
}
Delta MCounts(std::uint32_t id, ElectronCountsForm old, ElectronCountsForm new_) {
  return MulticenterBondDelta(MulticenterBondDelta::ModifyField{
      MulticenterBondId(id), MulticenterBondFieldChange{MulticenterBondFieldChange::Electrons{old, new_}}});
}

vesk::ir::StereoAtomConstraintForm Topic(std::uint32_t a, std::uint32_t b) {
  using vesk::ir::StereoAtomConstraintForm;
  return StereoAtomConstraintForm(StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{
      vesk::ir::StereoLigandPair::of(a, b), vesk::ir::TopicityRelationForm::lit(vesk::ir::Topicity::Homotopic)}});
}
Delta STopic(std::uint32_t id, std::optional<vesk::ir::StereoAtomConstraintForm> old,
             std::optional<vesk::ir::StereoAtomConstraintForm> new_) {
  return StereoAtomDelta(StereoAtomDelta::ModifyConstraint{StereoAtomId(id), vesk::ir::StereoKind::Tetrahedral,
                                                           std::move(old), std::move(new_)});
}
Delta SToTetrahedral(std::uint32_t id) {
  using vesk::ir::StereoConfigurationForm;
  return StereoAtomDelta(StereoAtomDelta::ModifyField{
      StereoAtomId(id),
      vesk::ir::StereoAtomFieldChange{vesk::ir::StereoAtomFieldChange::Configuration{
          StereoConfigurationForm::undetermined(),
          StereoConfigurationForm::kinded(vesk::ir::StereoKind::Tetrahedral, vesk::ir::StereoCoset::lit(0))}}});
}

std::string Fault(std::vector<Delta> deltas) {
  const auto f = vesk::ir::product_fault(Reaction{Pattern(), Deltas(std::move(deltas))});
  return f ? f->message() : std::string("none");
}

// The pattern of integrity_test_util.hpp: aromatic system 0 on atoms 0, 1, 2;
// multicenter bond 0 on 5, 6, 7; dative bond 0 from 5 and 6 to 4; bond 3
// joins 3 and 4; atom 8 is bare.
TEST(ReactionFault, NamesAParticipantNamedTwiceAndCountsOfAnotherLength) {
  using K = vesk::graph::StereoLigandKind;
  const ElectronCountsForm open;
  struct Case {
    std::vector<Delta> deltas;
    const char* fault;
  };
  const Case cases[] = {
      // Electron counts, one per member.
      {{RAddCounts(1, Members({3, 4, 8}), Counts({1, 1}))},
       "aromatic system 1 added with an electron-count vector of length 2 for 3 atoms (delta 0)"},
      {{RAddCounts(1, Members({3, 4, 8}), Counts({}))},
       "aromatic system 1 added with an electron-count vector of length 0 for 3 atoms (delta 0)"},
      {{RAddCounts(1, Members({3, 4, 8}), Counts({1, 1, 1}))}, "none"},
      {{MAddCounts(1, Members({3, 4, 8}), Counts({2}))},
       "multicenter bond 1 added with an electron-count vector of length 1 for 3 atoms (delta 0)"},
      {{MAddCounts(1, Members({3, 8}), Counts({1, 1, 0}))},
       "multicenter bond 1 added with an electron-count vector of length 3 for 2 atoms (delta 0)"},
      {{RCounts(0, open, Counts({1, 1, 1, 1, 1}))},
       "aromatic system 0 changed to an electron-count vector of length 5 for 3 atoms (delta 0)"},
      {{RCounts(0, open, Counts({1, 2, 1}))}, "none"},
      {{MCounts(0, open, Counts({1, 1}))},
       "multicenter bond 0 changed to an electron-count vector of length 2 for 3 atoms (delta 0)"},
      // A change of a system the list adds counts its added members; one of
      // a system the list removes has no product to fit.
      {{RAddCounts(1, Members({3, 4, 8}), open), RCounts(1, open, Counts({1}))},
       "aromatic system 1 changed to an electron-count vector of length 1 for 3 atoms (delta 1)"},
      {{RCounts(0, open, Counts({1})), RRem(0, Members({0, 1, 2}))}, "none"},
      // Members named twice.
      {{RAdd(1, Members({3, 3, 8}))}, "aromatic system 1 added with atom 3 twice (delta 0)"},
      {{MAdd(1, Members({3, 8, 8}))}, "multicenter bond 1 added with atom 8 twice (delta 0)"},
      {{MAdd(1, Members({7, 6, 5}))}, "multicenter bond 1 added over the atoms of multicenter bond 0 (delta 0)"},
      {{MRem(0, Members({5, 6, 7})), MAdd(1, Members({7, 6, 5}))}, "none"},
      {{MAdd(1, Members({3, 8})), MAdd(2, Members({8, 3}))},
       "multicenter bond 2 added over the atoms of multicenter bond 1 (delta 1)"},
      // A relation that names no atom.
      {{RAdd(1, MemberIncidence{})}, "aromatic system 1 added with no atoms (delta 0)"},
      {{MAdd(1, MemberIncidence{})}, "multicenter bond 1 added with no atoms (delta 0)"},
      {{DAdd(1, Dative({}, 3))}, "dative bond 1 added with no donor (delta 0)"},
      // Dative bonds: a donor twice, or one acceptor and donor in two bonds.
      {{DAdd(1, Dative({8, 8}, 3))}, "dative bond 1 added with atom 8 as a donor twice (delta 0)"},
      {{DAdd(1, Dative({6}, 4))}, "dative bond 1 added beside dative bond 0 from atom 6 to atom 4 (delta 0)"},
      {{DRem(0, Dative({5, 6}, 4)), DAdd(1, Dative({6}, 4))}, "none"},
      {{DAdd(1, Dative({8}, 3)), DAdd(2, Dative({8, 0}, 3))},
       "dative bond 2 added beside dative bond 1 from atom 8 to atom 3 (delta 1)"},
      {{DAdd(1, Dative({8}, 3)), DAdd(2, Dative({3}, 8))}, "none"},
      // Stereo entities: an atom ligand twice, or the site as a ligand; the
      // implicit hydrogens of one atom are ligands of their own.
      {{SAdd(1, SiteFrame(8, {Lig(3), Lig(4), Lig(4), Lig(5)}))},
       "stereo atom 1 added with atom 4 as a ligand twice (delta 0)"},
      {{SAdd(1, SiteFrame(8, {Lig(3), Lig(8), Lig(4), Lig(5)}))},
       "stereo atom 1 added with its site atom 8 as a ligand (delta 0)"},
      {{SAdd(1, SiteFrame(8, {Lig(3), Lig(8, K::ImplicitHydrogen), Lig(8, K::ImplicitHydrogen), Lig(5)}))}, "none"},
      {{TAdd(1, BondFrame(3, {Lig(2), Lig(2)}))}, "stereo bond 1 added with atom 2 as a ligand twice (delta 0)"},
      // A change of a stereo entity the list adds must fit its frame: a kind
      // of its ligand count, constraint entries within it.
      {{SAdd(1, SiteFrame(8, {Lig(3), Lig(4), Lig(5)})), SToTetrahedral(1)},
       "stereo atom 1 changed to Tetrahedral, which takes 4 ligands, where it has 3 (delta 1)"},
      {{SAdd(1, SiteFrame(8, {Lig(3), Lig(4), Lig(5), Lig(6)})), SToTetrahedral(1)}, "none"},
      {{SAdd(1, SiteFrame(8, {Lig(3), Lig(4), Lig(5), Lig(6)})), STopic(1, std::nullopt, Topic(0, 4))},
       "stereo atom 1 changed to a constraint its frame cannot hold: stereo atom 1: ligand position 4 is outside "
       "0..4 (delta 1)"},
      {{SAdd(1, SiteFrame(8, {Lig(3), Lig(4), Lig(5), Lig(6)})), STopic(1, Topic(5, 2), std::nullopt)},
       "stereo atom 1 changed from a constraint its frame cannot hold: stereo atom 1: ligand position 5 is "
       "outside 0..4 (delta 1)"},
      {{SAdd(1, SiteFrame(8, {Lig(3), Lig(4), Lig(5), Lig(6)})), STopic(1, std::nullopt, Topic(0, 3))}, "none"},
      // The first fault in list order.
      {{RAdd(1, Members({3, 4})), DAdd(1, Dative({8, 8}, 3)), RAdd(2, Members({4, 8}))},
       "dative bond 1 added with atom 8 as a donor twice (delta 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fault(c.deltas), c.fault) << vesk::debug(c.deltas);
}

// Application refuses such a reaction before matching, naming the delta, at
// every entry point that applies a reaction as a whole.
TEST(ReactionFault, ApplicationRefusesTheReactionAsAWhole) {
  const Reaction r{Pattern(), Deltas({DAdd(1, Dative({8}, 3)), DAdd(2, Dative({8}, 3))})};
  const auto checked = vesk::ir::application_deltas(r);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "invalid reaction: dative bond 2 added beside dative bond 1 from atom 8 to atom 3 (delta 1)");
  const auto applied = vesk::ir::apply(r, Pattern());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), checked.error());
}

}  // namespace
