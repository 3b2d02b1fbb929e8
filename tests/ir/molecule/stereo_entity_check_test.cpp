/*
 * Runs the stereo consistency check on single stereo atom and stereo bond forms and compares the
 * resulting text, with "ok" standing for no error. The check takes an id, which shows up in the
 * text, and the number of ligands instead of the frame itself. For stereo atoms the same form is
 * also put into a five-atom molecule, whose construction must report the identical text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "molecule_test_util.hpp"

namespace {

using namespace molecule_test;
using vesk::chem::Permutation;
using vesk::ir::check_stereo_entity;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
using vesk::ir::StereoTerm;
using AtomFamily = vesk::ir::StereoConstraintFamily<vesk::ir::StereoAtomTag>;
using BondFamily = vesk::ir::StereoConstraintFamily<vesk::ir::StereoBondTag>;

// Sets the configuration alone and leaves the constraints at their defaults, so an error has to
// come from the kind, its coset or the ligand count.
template <class Form>
Form Kinded(StereoKind kind, StereoCoset coset) {
  Form f;
  f.configuration = StereoConfigurationForm::kinded(kind, std::move(coset));
  return f;
}

std::string Text(const std::optional<vesk::ir::MoleculeIntegrityError>& e) { return e ? e->message() : "ok"; }

// The whole-molecule text of a single stereo atom on atom 4 with `frame`.
std::string MoleculeText(std::initializer_list<std::uint32_t> frame, const StereoAtomForm& form) {
  // Atoms 0 to 3 serve as ligands and atom 4 as the site, hence five atoms.
  auto e = WithAtoms(5);
  // As the only stereo atom it gets index 0, which is why the shared expected texts say "stereo
  // atom 0".
  e.stereo_atoms = {StereoAtomEntry{AtomId(4), Frame(frame), form}};
  auto m = Molecule::try_from_entries(std::move(e));
  return m ? "ok" : m.error().message();
}

struct AtomCase {
  const char* name;
  StereoAtomForm form;
  std::string expected;
};

// Each case is checked on its own and inside a molecule: both give the same
// text, so the per-entity check is the rule check_integrity applies.
TEST(StereoEntityCheck, AgreesWithTheMoleculeCheck) {
  StereoAtomForm topicity;
  // A frame of four ligands has positions 0 to 3, so position 4 of this pair is one past the end.
  topicity.constraints = vesk::ir::StereoAtomConstraintsForm(
      {AtomFamily::Topicity{vesk::ir::TopicityForm{vesk::ir::StereoLigandPair::of(1, 4), {}}}});
  StereoAtomForm flux;
  // No configuration is set here, so the degree error has to come from the constraint.
  flux.constraints = vesk::ir::StereoAtomConstraintsForm({AtomFamily::Fluxionality{
      vesk::ir::FluxionalityForm{vesk::ir::LigandPermutation{Permutation::from_image({1, 0, 2, 3, 4, 5})}, {}}}});
  const AtomCase cases[] = {
      {"undetermined", StereoAtomForm{}, "ok"},
      {"tetrahedral literal", Kinded<StereoAtomForm>(StereoKind::Tetrahedral, StereoCoset::lit(1)), "ok"},
      {"octahedral on four ligands", Kinded<StereoAtomForm>(StereoKind::Octahedral, StereoCoset::lit(0)),
       "stereo atom 0: stereo frame has 4 ligands, expected 6 for Octahedral"},
      {"coset out of range", Kinded<StereoAtomForm>(StereoKind::Tetrahedral, StereoCoset::lit(2)),
       "stereo atom 0: coset 2 is outside 0..2 for Tetrahedral"},
      {"degree-6 term",
       Kinded<StereoAtomForm>(
           StereoKind::Tetrahedral,
           StereoCoset::term(StereoTerm::apply(StereoTerm::lit(0), Permutation::from_image({1, 0, 2, 3, 4, 5})))),
       "stereo atom 0: permutation has degree 6, expected 4 for the stored ligand frame"},
      {"degree-6 fluxionality", flux,
       "stereo atom 0: permutation has degree 6, expected 4 for the stored ligand frame"},
      {"topicity position", topicity, "stereo atom 0: ligand position 4 is outside 0..4"},
  };
  for (const AtomCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The id 0 and the count 4 must agree with the molecule built on the next line, or the two
    // texts would differ.
    EXPECT_EQ(Text(check_stereo_entity(StereoAtomId(0), 4, c.form)), c.expected);
    EXPECT_EQ(MoleculeText({0, 1, 2, 3}, c.form), c.expected);
  }
  // The id names the entity in the text.
  EXPECT_EQ(Text(check_stereo_entity(StereoAtomId(7), 3, cases[1].form)),
            "stereo atom 7: stereo frame has 3 ligands, expected 4 for Tetrahedral");
}

TEST(StereoEntityCheck, StereoBonds) {
  EXPECT_EQ(Text(check_stereo_entity(StereoBondId(0), 4, StereoBondForm{})), "ok");
  EXPECT_EQ(
      Text(check_stereo_entity(StereoBondId(0), 4, Kinded<StereoBondForm>(StereoKind::CisTrans, StereoCoset::lit(1)))),
      "ok");
  // The coset is left open, yet the kind alone fixes the number of ligands, so the mismatch is
  // still reported.
  EXPECT_EQ(Text(check_stereo_entity(StereoBondId(2), 4,
                                     Kinded<StereoBondForm>(StereoKind::Octahedral, StereoCoset::undetermined()))),
            "stereo bond 2: stereo frame has 4 ligands, expected 6 for Octahedral");
  // Kind and coset fit four ligands, which leaves the three-position permutation added next as the
  // cause of the error.
  StereoBondForm f = Kinded<StereoBondForm>(StereoKind::CisTrans, StereoCoset::lit(0));
  f.constraints = vesk::ir::StereoBondConstraintsForm({BondFamily::LigandSymmetry{vesk::ir::LigandSymmetryForm{
      vesk::ir::OrientedLigandPermutation{vesk::ir::LigandPermutation{Permutation::from_image({1, 0, 2})}}, {}}}});
  EXPECT_EQ(Text(check_stereo_entity(StereoBondId(1), 4, f)),
            "stereo bond 1: permutation has degree 3, expected 4 for the stored ligand frame");
}

}  // namespace
