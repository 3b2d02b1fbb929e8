#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "chemistry_test_util.hpp"
#include "vesk/chemistry/valence/atom_typing.hpp"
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

// The neutral candidates of atom 0 of `m`, each as its hydrogens, lone pairs,
// unpaired electrons and aromatic valence (-1 when not aromatic).
std::vector<std::array<std::int64_t, 4>> Readings(const ir::Molecule& m) {
  const Outcome out = Default().admit(m);
  EXPECT_EQ(out.kind(), Outcome::Kind::Admitted);
  std::vector<std::array<std::int64_t, 4>> got;
  if (out.kind() != Outcome::Kind::Admitted) return got;
  for (const AtomForm& f : *out.completions()->get(AtomId(0))) {
    const ir::AromaticValenceForm* a = f.constraints.aromatic_valence();
    const bool aromatic = a != nullptr && a->kind() == ir::AromaticValenceForm::Kind::Present;
    got.push_back({*f.implicit_hydrogens.as_lit(), *f.lone_pairs.as_lit(), *f.unpaired_electrons.count.as_lit(),
                   aromatic ? *a->count()->as_lit() : -1});
  }
  return got;
}

TEST(AtomTypingValence, RingNitrogenWithThreeBondsBringsItsPair) {
  // Atom 0: a neutral nitrogen in a five-membered ring of bonds asserting
  // aromatic, with a third, single bond (N-methylpyrrole, the N-CH3 of a
  // uracil): its one type gives the ring its pair, none keeps it out.
  const AtomForm c = With(Open(Element::C), 0);
  const ir::Molecule m = Mol({With(Open(Element::N), 0), c, c, c, c, c},
                             {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 4, -1}, {4, 0, -1}, {0, 5, 1}});
  EXPECT_EQ(Readings(m), (std::vector<std::array<std::int64_t, 4>>{{0, 0, 0, 2}}));
  // With two ring bonds only, the pyrrole NH (pair) and the pyridine-like N
  // (one electron) remain.
  const ir::Molecule pyrrole =
      Mol({With(Open(Element::N), 0), c, c, c, c}, {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 4, -1}, {4, 0, -1}});
  EXPECT_EQ(Readings(pyrrole), (std::vector<std::array<std::int64_t, 4>>{{0, 1, 0, 1}, {1, 0, 0, 2}}));
}

TEST(AtomTypingValence, FiveValentPhosphorusTakesHydrogensWhereItsBondsLeaveRoom) {
  // Neutral phosphorus, hydrogens open: {hydrogens, lone pairs, unpaired, aromatic}.
  const AtomForm p = With(Open(Element::P), 0);
  const AtomForm o = With(Open(Element::O), 0);
  const AtomForm c = With(Open(Element::C), 0);
  using R = std::vector<std::array<std::int64_t, 4>>;
  // Three single bonds (PMe3): the phosphine only, no PR3H2.
  EXPECT_EQ(Readings(Mol({p, c, c, c}, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}})), (R{{0, 1, 0, -1}}));
  // A double and a single bond (hypophosphorous acid's O=P-O): the P(III)
  // and the PH2 of five covalences.
  EXPECT_EQ(Readings(Mol({p, o, o}, {{0, 1, 2}, {0, 2, 1}})), (R{{0, 1, 0, -1}, {2, 0, 0, -1}}));
  // A double and two single bonds (R2P(=O)H, H-phosphonates): one hydrogen.
  EXPECT_EQ(Readings(Mol({p, o, c, c}, {{0, 1, 2}, {0, 2, 1}, {0, 3, 1}})), (R{{1, 0, 0, -1}}));
  // A triple bond (a phosphaalkyne): the lone pair, no PH2.
  EXPECT_EQ(Readings(Mol({p, c}, {{0, 1, 3}})), (R{{0, 1, 0, -1}}));
}

TEST(AtomTypingValence, FourBondedPhosphorusTakesOpenHydrogensOnlyBesideADoublyBondedChalcogen) {
  const AtomForm c = With(Open(Element::C), 0);
  // PMe4, neutral, hydrogens open: no Me4PH.
  const Outcome neutral = Default().admit(Star(With(Open(Element::P), 0), 4));
  ASSERT_EQ(neutral.kind(), Outcome::Kind::Contradiction);
  EXPECT_EQ(*neutral.contradiction(), (AtomTypingContradiction{AtomId(0), Element::P, 0}));
  // Its charge open as well: the phosphonium alone.
  const Outcome open = Default().admit(Star(Open(Element::P), 4));
  ASSERT_EQ(open.kind(), Outcome::Kind::Admitted);
  const AtomCandidates& p = *open.completions()->get(AtomId(0));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].charge.as_lit(), 1);
  EXPECT_EQ(p[0].implicit_hydrogens.as_lit(), 0);
  // The hydrogen written: Me4PH reads.
  EXPECT_EQ(Readings(Mol({With(Open(Element::P), 0, 1), c, c, c, c}, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}})),
            (std::vector<std::array<std::int64_t, 4>>{{1, 0, 0, -1}}));
}

// Atom 0 of `m`: the lone pairs and unpaired electrons of each candidate, or
// nothing when typing refuses the molecule.
std::vector<std::array<std::int64_t, 2>> Electrons(const ir::Molecule& m) {
  const Outcome out = Default().admit(m);
  std::vector<std::array<std::int64_t, 2>> got;
  if (out.kind() != Outcome::Kind::Admitted) return got;
  for (const AtomForm& f : *out.completions()->get(AtomId(0)))
    got.push_back({*f.lone_pairs.as_lit(), *f.unpaired_electrons.count.as_lit()});
  return got;
}

TEST(AtomTypingValence, AWrittenAtomNoTypeFitsReadsAsTheSmilesValenceReadsItClosedShell) {
  using E = std::vector<std::array<std::int64_t, 2>>;
  const auto bare = [](Element e, std::optional<std::int64_t> q, std::optional<std::int64_t> h) {
    return Mol({With(Open(e), q, h)}, {});
  };
  // Charge and hydrogens written: P3-, Sb5+, Mg.
  EXPECT_EQ(Electrons(bare(Element::P, -3, 0)), (E{{4, 0}}));
  EXPECT_EQ(Electrons(bare(Element::Sb, 5, 0)), (E{{0, 0}}));
  EXPECT_EQ(Electrons(bare(Element::Mg, 0, 0)), (E{{1, 0}}));
  // Either open: the registry alone, which has no such type.
  EXPECT_EQ(Electrons(bare(Element::P, -3, std::nullopt)), E{});
  EXPECT_EQ(Electrons(bare(Element::Sb, 5, std::nullopt)), E{});
  // A radical by the SMILES valence stays refused: Na, Sb4+.
  EXPECT_EQ(Electrons(bare(Element::Na, 0, 0)), E{});
  EXPECT_EQ(Electrons(bare(Element::Sb, 4, 0)), E{});
  // With bonds: the sulfur of Me2S2-, the tin of Me3Sn+.
  const AtomForm c = With(Open(Element::C), 0);
  EXPECT_EQ(Electrons(Star(With(Open(Element::S), -2, 0), 2)), (E{{3, 0}}));
  EXPECT_EQ(Electrons(Star(With(Open(Element::Sn), 1, 0), 3)), (E{{0, 0}}));
  EXPECT_EQ(Electrons(Mol({With(Open(Element::Cl), 1, 1), c}, {{0, 1, 1}})), (E{{2, 0}}));
  // A bare d-block ion in a charge the registry does not list takes its spin
  // states, high spin first: Fe4+ (d4), Cu3+ (d8), Co4+ (d5), Zn4+ (d8).
  EXPECT_EQ(Electrons(bare(Element::Fe, 4, 0)), (E{{0, 4}, {1, 2}, {2, 0}}));
  EXPECT_EQ(Electrons(bare(Element::Cu, 3, 0)), (E{{3, 2}, {4, 0}}));
  EXPECT_EQ(Electrons(bare(Element::Co, 4, 0)), (E{{0, 5}, {1, 3}, {2, 1}}));
  EXPECT_EQ(Electrons(bare(Element::Zn, 4, 0)), (E{{3, 2}, {4, 0}}));
}

TEST(AtomTypingValence, ABareIonWrittenIsOpenOverAllItsSpinStates) {
  using E = std::vector<std::array<std::int64_t, 2>>;
  const auto ion = [](Element e, std::int64_t q, std::optional<std::int64_t> h,
                      std::optional<std::int64_t> unpaired = std::nullopt) {
    return Mol({With(Open(e), q, h, std::nullopt, unpaired)}, {});
  };
  // Charges whose bare type the registry lists in one state only: Fe+ (d7),
  // Ti2+ (d2), Mn3+ (d4), Ti- (d5); Co+ (d8), listed in both of its states.
  EXPECT_EQ(Electrons(ion(Element::Fe, 1, 0)), (E{{2, 3}, {3, 1}}));
  EXPECT_EQ(Electrons(ion(Element::Co, 1, 0)), (E{{3, 2}, {4, 0}}));
  EXPECT_EQ(Electrons(ion(Element::Ti, 2, 0)), (E{{0, 2}, {1, 0}}));
  EXPECT_EQ(Electrons(ion(Element::Mn, 3, 0)), (E{{0, 4}, {1, 2}, {2, 0}}));
  EXPECT_EQ(Electrons(ion(Element::Ti, -1, 0)), (E{{0, 5}, {1, 3}, {2, 1}}));
  // One state only: Cu+ (d10), Cu2+ (d9).
  EXPECT_EQ(Electrons(ion(Element::Cu, 1, 0)), (E{{5, 0}}));
  EXPECT_EQ(Electrons(ion(Element::Cu, 2, 0)), (E{{4, 1}}));
  // The written spin picks a state, in a charge the registry lists or not.
  EXPECT_EQ(Electrons(ion(Element::Co, 1, 0, 2)), (E{{3, 2}}));
  EXPECT_EQ(Electrons(ion(Element::Co, 1, 0, 0)), (E{{4, 0}}));
  EXPECT_EQ(Electrons(ion(Element::Fe, 4, 0, 2)), (E{{1, 2}}));
  EXPECT_EQ(Electrons(ion(Element::Fe, 4, 0, 1)), E{});
  // Hydrogens open (a skeleton's atom): the registry alone.
  EXPECT_EQ(Electrons(ion(Element::Fe, 1, std::nullopt)), (E{{3, 1}}));
  EXPECT_EQ(Electrons(ion(Element::Fe, 1, std::nullopt, 3)), E{});
  EXPECT_EQ(Electrons(ion(Element::Co, 1, std::nullopt)), (E{{3, 2}, {4, 0}}));
}

TEST(AtomTypingValence, MetalsWithBondsPairTheElectronsTheBondsLeave) {
  struct Case {
    Element metal;
    std::int64_t charge;
    std::uint32_t bonds;
    std::int64_t lone_pairs, unpaired;
  };
  for (const Case& k : {Case{Element::Zn, 0, 2, 5, 0}, Case{Element::Hg, 0, 2, 5, 0}, Case{Element::Cu, 0, 1, 5, 0},
                        Case{Element::Fe, 0, 3, 2, 1}, Case{Element::Pt, 0, 4, 3, 0}, Case{Element::Zn, -2, 4, 5, 0},
                        Case{Element::Fe, -4, 6, 3, 0}, Case{Element::Co, 0, 6, 1, 1}, Case{Element::Ni, 2, 6, 1, 0},
                        Case{Element::Ce, 3, 1, 0, 0}}) {
    // Hydrogens open: a metal takes none, whatever its bonds.
    const Outcome out = Default().admit(Star(With(Open(k.metal), k.charge), k.bonds));
    ASSERT_EQ(out.kind(), Outcome::Kind::Admitted) << k.metal.symbol() << " " << k.bonds;
    const AtomCandidates& c = *out.completions()->get(AtomId(0));
    ASSERT_EQ(c.size(), 1u) << k.metal.symbol() << " " << k.bonds;
    EXPECT_EQ(c[0].implicit_hydrogens.as_lit(), 0);
    EXPECT_EQ(c[0].lone_pairs.as_lit(), k.lone_pairs) << k.metal.symbol() << " " << k.bonds;
    EXPECT_EQ(c[0].unpaired_electrons.count.as_lit(), k.unpaired) << k.metal.symbol() << " " << k.bonds;
  }
  // More bonds than the metal has electrons for: no type.
  const Outcome over = Default().admit(Star(With(Open(Element::Zn), 2), 11));
  ASSERT_EQ(over.kind(), Outcome::Kind::Contradiction);
  EXPECT_EQ(*over.contradiction(), (AtomTypingContradiction{AtomId(0), Element::Zn, 2}));
}

// Atom 0 accepting one single dative bond from each of the other atoms.
ir::Molecule Acceptor(AtomForm center, std::vector<AtomForm> donors) {
  ir::MoleculeEntries e;
  e.atoms = {std::move(center)};
  for (AtomForm& d : donors) {
    e.dative_bonds.push_back(ir::DativeBondEntry{
        {AtomId(static_cast<std::uint32_t>(e.atoms.size()))}, AtomId(0), ir::DativeBondForm{Lit(1), {}}});
    e.atoms.push_back(std::move(d));
  }
  return ir::Molecule::from_entries(std::move(e));
}

TEST(AtomTypingValence, ADativeBondCountsAtBothEnds) {
  const AtomForm ammine = With(Open(Element::N), 0, 3);
  const std::vector<AtomForm> four(4, ammine);
  // [Zn(NH3)4]2+: the zinc's bare type, the ammines' NH3 with its lone pair,
  // each candidate carrying the pairs its dative bonds give and take.
  const Outcome zinc = Default().admit(Acceptor(With(Open(Element::Zn), 2, 0), four));
  ASSERT_EQ(zinc.kind(), Outcome::Kind::Admitted);
  const AtomCandidates& metal = *zinc.completions()->get(AtomId(0));
  ASSERT_EQ(metal.size(), 1u);
  EXPECT_EQ(metal[0].lone_pairs.as_lit(), 5);
  EXPECT_EQ(metal[0].constraints.accepted_pairs()->as_lit(), 4);
  EXPECT_EQ(metal[0].constraints.donated_pairs()->as_lit(), 0);
  for (std::uint32_t i = 1; i <= 4; ++i) {
    const AtomCandidates& n = *zinc.completions()->get(AtomId(i));
    ASSERT_EQ(n.size(), 1u) << i;
    EXPECT_EQ(n[0].lone_pairs.as_lit(), 1);
    EXPECT_EQ(n[0].constraints.donated_pairs()->as_lit(), 1);
    EXPECT_EQ(n[0].constraints.accepted_pairs()->as_lit(), 0);
  }
  // A metal that accepts pairs pairs its electrons, where bare it is open over
  // its spin states: Co3+ (d6), hydrogens written or open; Fe2+ (d6).
  using E = std::vector<std::array<std::int64_t, 2>>;
  const std::vector<AtomForm> six(6, ammine);
  EXPECT_EQ(Electrons(Mol({With(Open(Element::Co), 3, 0)})), (E{{1, 4}, {2, 2}, {3, 0}}));
  EXPECT_EQ(Electrons(Acceptor(With(Open(Element::Co), 3, 0), six)), (E{{3, 0}}));
  EXPECT_EQ(Electrons(Acceptor(With(Open(Element::Co), 3), six)), (E{{3, 0}}));
  EXPECT_EQ(Electrons(Acceptor(With(Open(Element::Fe), 2), {ammine, ammine})), (E{{3, 0}}));
  // A donor gives one of its lone pairs: an ammonium nitrogen has none.
  const Outcome ammonium = Default().admit(Acceptor(With(Open(Element::Zn), 2, 0), {With(Open(Element::N), 1, 4)}));
  ASSERT_EQ(ammonium.kind(), Outcome::Kind::Contradiction);
  EXPECT_EQ(*ammonium.contradiction(), (AtomTypingContradiction{AtomId(1), Element::N, 1}));
  // An atom that writes the pairs its dative bonds give and take is typed as
  // one that leaves them to its bonds.
  AtomForm counted_zinc = With(Open(Element::Zn), 2, 0);
  counted_zinc.constraints.set(ir::AtomConstraintFamily::AcceptedPairs{Lit(4)});
  AtomForm counted_ammine = ammine;
  counted_ammine.constraints.set(ir::AtomConstraintFamily::DonatedPairs{Lit(1)});
  const Outcome counted =
      Default().admit(Acceptor(counted_zinc, {counted_ammine, counted_ammine, counted_ammine, counted_ammine}));
  ASSERT_EQ(counted.kind(), Outcome::Kind::Admitted);
  EXPECT_EQ(*counted.completions()->get(AtomId(0)), metal);
  EXPECT_EQ(*counted.completions()->get(AtomId(1)), *zinc.completions()->get(AtomId(1)));
  // With open hydrogens only the donor's types with a lone pair stay.
  const Outcome open = Default().admit(Acceptor(With(Open(Element::B), 0), {With(Open(Element::N), 0)}));
  ASSERT_EQ(open.kind(), Outcome::Kind::Admitted);
  for (const AtomForm& n : *open.completions()->get(AtomId(1))) EXPECT_GE(*n.lone_pairs.as_lit(), 1);
}

TEST(AtomTypingValence, AMetalHeldByDativeBondsPairsItsElectrons) {
  // The registry's bare neutral metal is its ground state, high-spin; held by
  // dative bonds it pairs its electrons as a metal with bonds does: the
  // metals of Ni(CO)4 (d10), Fe(CO)5 (d8), Cr(CO)6 (d6) and V(CO)6 (d5), and
  // uranium beside two waters.
  using E = std::vector<std::array<std::int64_t, 2>>;
  const AtomForm donor = With(Open(Element::N), 0, 3);
  const auto held = [&](Element metal, std::size_t donors, std::optional<std::int64_t> unpaired = std::nullopt) {
    return Acceptor(With(Open(metal), 0, 0, std::nullopt, unpaired), std::vector<AtomForm>(donors, donor));
  };
  EXPECT_EQ(Electrons(Mol({With(Open(Element::Ni), 0, 0)})), (E{{4, 2}}));
  EXPECT_EQ(Electrons(held(Element::Ni, 4)), (E{{5, 0}}));
  EXPECT_EQ(Electrons(held(Element::Fe, 5)), (E{{4, 0}}));
  EXPECT_EQ(Electrons(held(Element::Cr, 6)), (E{{3, 0}}));
  EXPECT_EQ(Electrons(held(Element::V, 6)), (E{{2, 1}}));
  EXPECT_EQ(Electrons(held(Element::U, 2)), (E{{3, 0}}));
  // A written spin is the atom's own: iron written with four unpaired
  // electrons keeps them.
  EXPECT_EQ(Electrons(held(Element::Fe, 5, 4)), (E{{2, 4}}));
  // A metal that gives a pair pairs its electrons too: iron giving one to
  // iron(II).
  ir::MoleculeEntries e;
  e.atoms = {With(Open(Element::Fe), 0, 0), With(Open(Element::Fe), 2, 0)};
  e.dative_bonds.push_back(ir::DativeBondEntry{{AtomId(0)}, AtomId(1), ir::DativeBondForm{Lit(1), {}}});
  EXPECT_EQ(Electrons(ir::Molecule::from_entries(std::move(e))), (E{{4, 0}}));
}

// An f-block metal, charge and hydrogens open, bonded to `single` halogens by
// single bonds and to `double_` oxygens by double bonds (all open), then the
// atoms `beside`, apart.
ir::Molecule FBlockHalide(Element metal, Element halogen, std::uint32_t single, std::uint32_t double_ = 0,
                          std::vector<AtomForm> beside = {}) {
  ir::MoleculeEntries e;
  e.atoms.push_back(Open(metal));
  for (std::uint32_t i = 1; i <= single + double_; ++i) {
    e.atoms.push_back(Open(i <= single ? halogen : Element::O));
    e.bonds.push_back(ir::BondEntry{AtomId(0), AtomId(i), Bond(i <= single ? 1 : 2)});
  }
  for (AtomForm& a : beside) e.atoms.push_back(std::move(a));
  return ir::Molecule::from_entries(std::move(e));
}

// The distinct charges of atom 0's candidates, ascending.
std::vector<std::int64_t> MetalCharges(const Outcome& out) {
  std::vector<std::int64_t> got;
  for (const AtomForm& f : *out.completions()->get(AtomId(0))) got.push_back(*f.charge.as_lit());
  std::ranges::sort(got);
  got.erase(std::ranges::unique(got).begin(), got.end());
  return got;
}

TEST(AtomTypingValence, AnFBlockMetalOfOpenChargeTakesItsAteTypesBesideAnAtomThatCanOnlyBeACation) {
  // The metal's ate types (negative charges) join its others where an atom
  // of open charge beside it can only be a cation; a halide drawn alone keeps
  // its neutral type, and neither a charge the text writes nor an atom that
  // may also be neutral (a bare nitrogen: NH3 or NH4+) offers them.
  const AtomForm cs = Open(Element::Cs), k = Open(Element::K), n = Open(Element::N);
  using E = Element;
  struct Case {
    const char* name;
    ir::Molecule molecule;
    std::vector<std::int64_t> charges;
  };
  const Case cases[] = {
      {"UCl6 alone", FBlockHalide(E::U, E::Cl, 6), {0}},
      {"ThCl4 alone", FBlockHalide(E::Th, E::Cl, 4), {0}},
      {"Cs2[UF6]", FBlockHalide(E::U, E::F, 6, 0, {cs, cs}), {-3, -2, -1, 0}},
      {"UF6 beside two Cs+ written", FBlockHalide(E::U, E::F, 6, 0, {With(cs, 1), With(cs, 1)}), {0}},
      {"UF6 beside two bare nitrogens", FBlockHalide(E::U, E::F, 6, 0, {n, n}), {0}},
      {"K3[LaCl6]", FBlockHalide(E::La, E::Cl, 6, 0, {k, k, k}), {-4, -3}},
      {"K2[ThCl6]", FBlockHalide(E::Th, E::Cl, 6, 0, {k, k}), {-2}},
      {"K2[UO2Br4]", FBlockHalide(E::U, E::Br, 4, 2, {k, k}), {-3, -2}},
  };
  for (const Case& c : cases) {
    const Outcome out = Default().admit(c.molecule);
    ASSERT_EQ(out.kind(), Outcome::Kind::Admitted) << c.name;
    EXPECT_EQ(MetalCharges(out), c.charges) << c.name;
  }
  // A metal that only its ate types fit has no type where they are not
  // offered. The first atom with no type is named: beside cations, which
  // offer the metal its ates wherever they stand, that is a later atom no
  // pattern fits; without them, the metal.
  const AtomTypingContradiction la{AtomId(0), Element::La, std::nullopt};
  const AtomTypingContradiction uranium{AtomId(0), Element::U, std::nullopt};
  const AtomForm o5 = With(Open(Element::O), 5);
  const std::pair<ir::Molecule, AtomTypingContradiction> refused[] = {
      {FBlockHalide(E::La, E::Cl, 6), la},
      {FBlockHalide(E::U, E::Br, 4, 2), uranium},
      {FBlockHalide(E::U, E::Br, 4, 2, {n, n}), uranium},
      {FBlockHalide(E::La, E::Cl, 6, 0, {k, k, k, o5}), {AtomId(10), Element::O, 5}},
      {FBlockHalide(E::La, E::Cl, 6, 0, {o5, k, k, k}), {AtomId(7), Element::O, 5}},
      {FBlockHalide(E::La, E::Cl, 6, 0, {o5, n}), la},
  };
  for (const auto& [molecule, named] : refused) {
    const Outcome out = Default().admit(molecule);
    ASSERT_EQ(out.kind(), Outcome::Kind::Contradiction);
    EXPECT_EQ(*out.contradiction(), named);
  }
}

TEST(AtomTypingValence, AnIsotopeTakesNoPartInTyping) {
  // A labelled atom takes the types of its element and charge, each with its
  // own label, in the order an unlabelled atom takes them; an open isotope
  // takes the pattern's (natural), a natural one keeps it against a pattern
  // of another isotope.
  using Iso = ir::IsotopeMassForm;
  const auto isotopes = [](const Outcome& out, AtomId a) {
    std::vector<Iso> got;
    for (const AtomForm& f : *out.completions()->get(a)) got.push_back(f.isotope_mass);
    return got;
  };
  for (const Iso& label : {Iso::lit(13), Iso::lit(14), Iso::lit(999), Iso::lit_set({12, 13}), Iso::natural()}) {
    for (const std::uint32_t bonds : {0u, 1u, 2u, 3u, 4u}) {
      AtomForm labelled = With(Open(Element::C), 0);
      labelled.isotope_mass = label;
      const Outcome plain = Default().admit(Star(With(Open(Element::C), 0), bonds));
      const Outcome out = Default().admit(Star(labelled, bonds));
      ASSERT_EQ(out.kind(), Outcome::Kind::Admitted) << vesk::debug(label) << " " << bonds;
      const AtomCandidates& want = *plain.completions()->get(AtomId(0));
      const AtomCandidates& got = *out.completions()->get(AtomId(0));
      ASSERT_EQ(got.size(), want.size()) << vesk::debug(label) << " " << bonds;
      for (std::size_t k = 0; k < got.size(); ++k) {
        AtomForm relabelled = want[k];
        relabelled.isotope_mass = label;
        EXPECT_EQ(got[k], relabelled) << vesk::debug(label) << " " << bonds;
      }
    }
  }
  // A deuterium on carbon, as [2H]C reads: the hydrogen keeps its label.
  AtomForm deuterium = With(Open(Element::H), 0);
  deuterium.isotope_mass = Iso::lit(2);
  const Outcome cd = Default().admit(Mol({With(Open(Element::C), 0), deuterium}, {{0, 1, 1}}));
  ASSERT_EQ(cd.kind(), Outcome::Kind::Admitted);
  EXPECT_EQ(isotopes(cd, AtomId(1)), std::vector<Iso>{Iso::lit(2)});
  for (const Iso& i : isotopes(cd, AtomId(0))) EXPECT_EQ(i, Iso::natural());
  // A registry whose pattern names an isotope: it types atoms of every
  // isotope; the open isotope takes the pattern's, the others keep theirs.
  const AtomTypeRegistry carbon13 = AtomTypeRegistry::from_atoms(std::vector{Pattern("C #i13 #h4", Element::C, 0)});
  const AtomTypingValence typing(Shared<AtomTypeRegistry>::builtin(carbon13));
  AtomForm natural = With(Open(Element::C), 0);
  natural.isotope_mass = Iso::natural();
  AtomForm c14 = With(Open(Element::C), 0);
  c14.isotope_mass = Iso::lit(14);
  const Outcome methanes = typing.admit(Mol({With(Open(Element::C), 0), natural, c14}));
  ASSERT_EQ(methanes.kind(), Outcome::Kind::Admitted);
  EXPECT_EQ(isotopes(methanes, AtomId(0)), std::vector<Iso>{Iso::lit(13)});
  EXPECT_EQ(isotopes(methanes, AtomId(1)), std::vector<Iso>{Iso::natural()});
  EXPECT_EQ(isotopes(methanes, AtomId(2)), std::vector<Iso>{Iso::lit(14)});
  EXPECT_EQ(methanes.completions()->get(AtomId(2))->front().implicit_hydrogens.as_lit(), 4);
  // A label mends no other mismatch: a labelled carbon with five bonds has no type.
  AtomForm five = With(Open(Element::C), 0);
  five.isotope_mass = Iso::lit(13);
  const Outcome over = Default().admit(Star(five, 5));
  ASSERT_EQ(over.kind(), Outcome::Kind::Contradiction);
  EXPECT_EQ(*over.contradiction(), (AtomTypingContradiction{AtomId(0), Element::C, 0}));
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
