#include <gtest/gtest.h>

#include "chemistry_test_util.hpp"
#include "vesk/chemistry/completions.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace chemistry_test;
using vesk::chemistry::AtomCandidates;
using vesk::chemistry::AtomCompletions;
using vesk::chemistry::AtomTypeRegistry;
using vesk::chemistry::AtomTypingContradiction;
using vesk::chemistry::AtomTypingValence;
using vesk::chemistry::DEFAULT_ATOM_TYPE_REGISTRY;
using vesk::chemistry::parse_entry;
using vesk::chemistry::Shared;
using vesk::chemistry::compare::field_rank;
using Outcome = vesk::chemistry::ValenceAdmission<AtomTypingContradiction>;

AtomTypingValence Default() {
  return AtomTypingValence(Shared<AtomTypeRegistry>::builtin(DEFAULT_ATOM_TYPE_REGISTRY()));
}

AtomForm Pattern(std::string_view text, Element e, std::int64_t q) { return *parse_entry(text, e, q); }

// Center atom 0 bonded by single bonds to `n` open carbons.
ir::Molecule Star(AtomForm center, std::uint32_t n) {
  std::vector<AtomForm> atoms = {std::move(center)};
  ir::MoleculeEntries e;
  e.atoms = std::move(atoms);
  for (std::uint32_t i = 1; i <= n; ++i) {
    e.atoms.push_back(Open(Element::C));
    e.bonds.push_back(ir::BondEntry{AtomId(0), AtomId(i), Bond(1)});
  }
  return ir::Molecule::from_entries(std::move(e));
}

TEST(AtomTypingValence, NeutralFourBondedCarbonIsTypedCv4) {
  const ir::Molecule m = Star(With(Open(Element::C), 0), 4);
  const Outcome out = Default().admit(m);
  ASSERT_EQ(out.kind(), Outcome::Kind::Admitted);
  const AtomCandidates* c = out.completions()->get(AtomId(0));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0], *ir::meet(m.atom_forms()[0], Pattern("C #v4", Element::C, 0)));
  EXPECT_EQ((*c)[0].implicit_hydrogens.as_lit(), 0);
  // The open neighbours (one bond each, charge open) get candidates too.
  EXPECT_EQ(out.completions()->len(), 5u);
}

TEST(AtomTypingValence, OpenChargeUsesEveryChargeInRegistryOrder) {
  const ir::Molecule m = Star(Open(Element::C), 3);
  const Outcome out = Default().admit(m);
  ASSERT_EQ(out.kind(), Outcome::Kind::Admitted);
  const AtomCandidates& c = *out.completions()->get(AtomId(0));
  std::vector<std::int64_t> charges;
  for (const AtomForm& f : c) charges.push_back(*f.charge.as_lit());
  ASSERT_FALSE(charges.empty());
  EXPECT_TRUE(std::ranges::is_sorted(charges));  // -1, then 0, then 1 (byte order of the keys)
  EXPECT_EQ(charges.front(), -1);
  EXPECT_EQ(charges.back(), 1);
  // Every candidate has valence 3.
  for (const AtomForm& f : c) EXPECT_EQ(f.constraints.valence()->as_lit(), 3);
  EXPECT_EQ(c[0], *ir::meet(m.atom_forms()[0], Pattern("C #c- #n #v3", Element::C, -1)));
}

TEST(AtomTypingValence, AtomAssertedAromaticAcceptsOnlyAromaticPatterns) {
  // Two bonds, one hydrogen, every field literal, its own entry aromatic with
  // an open count (so not ground), in no system: only the aromatic patterns
  // are compatible with it.
  const ir::Molecule m = Mol({AssertAromaticOpen(Ground(Element::C, 0, 1, 0, 0)), Ground(Element::C, 0, 3, 0, 0),
                              Ground(Element::C, 0, 3, 0, 0)},
                             {{0, 1, 1}, {0, 2, 1}});
  const Outcome out = Default().admit(m);
  ASSERT_EQ(out.kind(), Outcome::Kind::Admitted);
  // The ground neighbours need nothing.
  EXPECT_EQ(out.completions()->len(), 1u);
  const AtomCandidates& c = *out.completions()->get(AtomId(0));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].constraints.aromatic_valence()->count()->as_lit(), 1);
}

TEST(AtomTypingValence, BondsAssertingAromaticMakeTheAtomAromatic) {
  // Three carbons in a ring, in no aromatic system, nothing asserted on the
  // atoms. When the bonds assert aromatic, the asserted aromatic valence of
  // each atom (complete reading) is aromatic with an open count: a ground
  // atom is typed for its aromatic valence, an open one loses every pattern
  // that is not aromatic; of the carbon patterns of valence 2 only
  // "C #v2 #a #h" stays. With plain bonds the reading is not aromatic: ground
  // atoms need nothing, an open atom keeps the four non-aromatic patterns.
  const AtomForm ground = Ground(Element::C, 0, 1, 0, 0);
  const AtomForm open = With(Open(Element::C), 0);
  struct Case {
    const char* name;
    AtomForm atom;
    std::int64_t order;               // negative: the bonds assert aromatic
    std::optional<std::size_t> size;  // candidates of atom 0; none: no entry
  };
  for (const Case& c : {Case{"ground, aromatic bonds", ground, -1, 1}, Case{"open, aromatic bonds", open, -1, 1},
                        Case{"ground, plain bonds", ground, 1, std::nullopt}, Case{"open, plain bonds", open, 1, 4}}) {
    const ir::Molecule m = Mol({c.atom, c.atom, c.atom}, {{0, 1, c.order}, {0, 2, c.order}, {1, 2, c.order}});
    const Outcome out = Default().admit(m);
    ASSERT_EQ(out.kind(), Outcome::Kind::Admitted) << c.name;
    const AtomCandidates* got = out.completions()->get(AtomId(0));
    ASSERT_EQ(got != nullptr, c.size.has_value()) << c.name;
    if (!got) continue;
    ASSERT_EQ(got->size(), *c.size) << c.name;
    const AtomForm aromatic = *ir::meet(c.atom, Pattern("C #v2 #a #h", Element::C, 0));
    EXPECT_EQ(std::ranges::count(*got, aromatic), c.order < 0 ? 1 : 0) << c.name;
  }
  ASSERT_TRUE(ir::is_ground(ground));
}

TEST(AtomTypingValence, StereoAtomOnTheAtomIsReadFromTheStructure) {
  using F = ir::AtomConstraintFamily;
  AtomForm not_stereo = Pattern("C #v4", Element::C, 0);
  not_stereo.constraints.set(F::TetrahedralStereo{ir::TetrahedralStereoForm::not_stereo()});
  const AtomTypingValence typing(Shared<AtomTypeRegistry>::owned(
      AtomTypeRegistry::from_atoms(std::vector{not_stereo, Pattern("C #v4", Element::C, 0)})));
  const auto star = [](bool with_stereo_atom) {
    ir::MoleculeEntries e;
    e.atoms.push_back(With(Open(Element::C), 0));
    std::vector<ir::StereoLigand> frame;
    for (std::uint32_t i = 1; i <= 4; ++i) {
      e.atoms.push_back(Ground(Element::C, 0, 3, 0, 0));
      e.bonds.push_back(ir::BondEntry{AtomId(0), AtomId(i), Bond(1)});
      frame.push_back(ir::StereoLigand{AtomId(i)});
    }
    if (with_stereo_atom)
      e.stereo_atoms.push_back(ir::StereoAtomEntry{
          AtomId(0), frame,
          ir::StereoAtomForm{ir::StereoConfigurationForm::kinded(ir::StereoKind::Tetrahedral, ir::StereoCoset::lit(1)),
                             {}}});
    return ir::Molecule::from_entries(std::move(e));
  };
  // No stereo atom: the complete reading says NotStereo, both patterns fit.
  const Outcome without = typing.admit(star(false));
  ASSERT_EQ(without.kind(), Outcome::Kind::Admitted);
  EXPECT_EQ(without.completions()->get(AtomId(0))->size(), 2u);
  // A tetrahedral stereo atom on the atom: the NotStereo pattern conflicts.
  const Outcome with = typing.admit(star(true));
  ASSERT_EQ(with.kind(), Outcome::Kind::Admitted);
  ASSERT_EQ(with.completions()->get(AtomId(0))->size(), 1u);
  EXPECT_EQ(with.completions()->get(AtomId(0))->front().constraints.tetrahedral_stereo(), nullptr);
}

TEST(AtomTypingValence, MissingElementIsAContradiction) {
  const AtomTypeRegistry only_c = AtomTypeRegistry::from_atoms(std::vector{Pattern("C #v4", Element::C, 0)});
  const AtomTypingValence typing(Shared<AtomTypeRegistry>::owned(only_c));
  const ir::Molecule m =
      Mol({With(Open(Element::C), 0), With(Open(Element::N), 0), Open(Element::O)}, {{0, 1, 1}, {0, 2, 1}});
  const Outcome out = typing.admit(m);
  ASSERT_EQ(out.kind(), Outcome::Kind::Contradiction);
  // Carbon has two bonds: "C #v4" does not fit it, and it is the first atom.
  EXPECT_EQ(*out.contradiction(), (AtomTypingContradiction{AtomId(0), Element::C, 0}));
  const ir::Molecule n = Mol({With(Open(Element::C), 0), Open(Element::N)});
  const AtomTypingValence typing_c(
      Shared<AtomTypeRegistry>::owned(AtomTypeRegistry::from_atoms(std::vector{Pattern("C #h4", Element::C, 0)})));
  const Outcome out_n = typing_c.admit(n);
  ASSERT_EQ(out_n.kind(), Outcome::Kind::Contradiction);
  EXPECT_EQ(*out_n.contradiction(), (AtomTypingContradiction{AtomId(1), Element::N, std::nullopt}));
  // A charge outside the registry's 8-bit range has no patterns.
  const Outcome far = Default().admit(Mol({With(Open(Element::C), 1000)}));
  ASSERT_EQ(far.kind(), Outcome::Kind::Contradiction);
  EXPECT_EQ(far.contradiction()->charge, 1000);
}

TEST(AtomTypingValence, OpenElementIsUnderdetermined) {
  const ir::Molecule m = Mol({With(Open(Element::C), 0), AtomForm()}, {{0, 1, 1}});
  EXPECT_EQ(Default().admit(m).kind(), Outcome::Kind::Underdetermined);
}

TEST(AtomTypingValence, WaterAndHydroxide) {
  const Outcome water = Default().admit(Mol({With(Open(Element::O), 0)}));
  ASSERT_EQ(water.kind(), Outcome::Kind::Admitted);
  // No bonds: "O #n2 #h2" and the radical "O #n2 #u #h"... only those with valence 0.
  for (const AtomForm& f : *water.completions()->get(AtomId(0))) EXPECT_EQ(f.constraints.valence()->as_lit(), 0);
  const Outcome hydroxide = Default().admit(Mol({With(Open(Element::O), -1)}));
  ASSERT_EQ(hydroxide.kind(), Outcome::Kind::Admitted);
  EXPECT_EQ(hydroxide.completions()->get(AtomId(0))->front().implicit_hydrogens.as_lit(), 1);
}

TEST(AtomCompletions, InsertGetAndOrder) {
  AtomCompletions c;
  c.insert(AtomId(3), AtomCandidates{Open(Element::N)});
  c.insert(AtomId(1), AtomCandidates{Open(Element::C)});
  c.insert(AtomId(3), AtomCandidates{Open(Element::O), Open(Element::S)});
  ASSERT_EQ(c.len(), 2u);
  EXPECT_EQ(c.iter()[0].first, AtomId(1));
  EXPECT_EQ(c.get(AtomId(3))->size(), 2u);
  EXPECT_EQ(c.get(AtomId(2)), nullptr);
  EXPECT_EQ(vesk_test::stop_message([&] { c.insert(AtomId(4), {}); }),
            "an empty candidate set is a contradiction, not an entry");
  EXPECT_EQ(c.len(), 2u);
}

TEST(FieldRank, LiteralFieldsAndStops) {
  const AtomForm f = Ground(Element::C, -1, 3, 1, 0);
  EXPECT_EQ(field_rank(ir::AtomFieldKind::Charge, f), -1);
  EXPECT_EQ(field_rank(ir::AtomFieldKind::ImplicitHydrogens, f), 3);
  EXPECT_EQ(field_rank(ir::AtomFieldKind::LonePairs, f), 1);
  EXPECT_EQ(field_rank(ir::AtomFieldKind::UnpairedElectrons, f), 0);
  const AtomForm open = Open(Element::C);
  struct Case {
    ir::AtomFieldKind kind;
    const char* message;
  };
  for (const Case& c : {Case{ir::AtomFieldKind::Charge, "tie-break requires a literal charge"},
                        Case{ir::AtomFieldKind::ImplicitHydrogens, "tie-break requires literal implicit hydrogens"},
                        Case{ir::AtomFieldKind::LonePairs, "tie-break requires literal lone pairs"},
                        Case{ir::AtomFieldKind::UnpairedElectrons, "tie-break requires literal unpaired electrons"}})
    EXPECT_EQ(vesk_test::stop_message([&] { field_rank(c.kind, open); }), c.message);
  EXPECT_EQ(vesk_test::stop_message([&] { field_rank(ir::AtomFieldKind::Element, f); }),
            "no tie-break ordering for Element");
  EXPECT_EQ(vesk_test::stop_message([&] { field_rank(ir::AtomFieldKind::IsotopeMass, f); }),
            "no tie-break ordering for IsotopeMass");
}

}  // namespace
