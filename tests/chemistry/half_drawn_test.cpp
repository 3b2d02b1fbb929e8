// Half-drawn structures: skeletons whose hydrogens, and sometimes charges,
// are open, resolved under the counts and atom-typing models. What an
// underdetermined report names, verdicts resting on atoms a counts model
// skips, the MostSaturated preference for neutral completions, and the
// hydrogens a SMILES text implies under every valence model.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chemistry_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"

namespace {

using namespace chemistry_test;
using namespace vesk::chemistry;
using MC = ir::MoleculeConstraint;

ChemistryModel WithValence(ValenceModel valence) {
  ChemistryModel model = ChemistryModel::default_();
  model.valence = std::move(valence);
  return model;
}

ChemistryModel SmilesValence() { return WithValence(ValenceModel::smiles()); }

ChemistryModel TypingMostSaturated() {
  ValenceModel valence = ChemistryModel::default_().valence;
  valence.tie_break = ValenceTieBreak::MostSaturated;
  return WithValence(std::move(valence));
}

ResolveOutcome Resolve(ir::Molecule& m, const ChemistryModel& model) {
  return Resolver::with_config(model, ResolveConfig::default_()).resolve(m);
}

// A ring of `n` atoms, all bonds asserting aromatic (written "1#a").
ir::Molecule AromaticRing(std::vector<AtomForm> atoms) {
  ir::MoleculeEntries e;
  const auto n = static_cast<std::uint32_t>(atoms.size());
  e.atoms = std::move(atoms);
  for (std::uint32_t i = 0; i < n; ++i)
    e.bonds.push_back(ir::BondEntry{AtomId(i), AtomId((i + 1) % n), AromaticBond(1)});
  return ir::Molecule::from_entries(std::move(e));
}

// Each atom's charge and implicit hydrogens, once resolved.
std::vector<std::int64_t> Charges(const ir::Molecule& m) {
  std::vector<std::int64_t> out;
  for (const AtomForm& a : m.atom_forms()) out.push_back(*a.charge.as_lit());
  return out;
}

std::vector<std::int64_t> Hydrogens(const ir::Molecule& m) {
  std::vector<std::int64_t> out;
  for (const AtomForm& a : m.atom_forms()) out.push_back(*a.implicit_hydrogens.as_lit());
  return out;
}

std::vector<AtomForm> Carbons(std::size_t n, std::optional<std::int64_t> charge) {
  return std::vector<AtomForm>(n, With(Open(Element::C), charge));
}

std::vector<OpenAtom> Reasons(std::initializer_list<std::uint32_t> atoms, OpenReason reason) {
  std::vector<OpenAtom> out;
  for (std::uint32_t a : atoms) out.push_back({AtomId(a), reason});
  return out;
}

// Benzene's skeleton with open charges under the SMILES valence: the counts
// source counts no atom, so the ring cannot be perceived; that is no
// contradiction, since written neutral the same skeleton is benzene.
TEST(HalfDrawn, AnAromaticRingOfAtomsOfOpenChargeIsUnderdeterminedAndNamed) {
  ir::Molecule open = AromaticRing(Carbons(6, std::nullopt));
  const ir::Molecule given = open;
  auto out = Resolve(open, SmilesValence());
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->is_underdetermined()) << vesk::debug(*out);
  const ResolveReport& report = *out->result();
  EXPECT_TRUE(report.unresolved.empty());
  EXPECT_EQ(report.left_open, Reasons({0, 1, 2, 3, 4, 5}, OpenReason::Charge));
  EXPECT_EQ(report.describe().substr(0, 65), "atom 0: its charge is not given; atom 1: its charge is not given;");
  EXPECT_EQ(open, given);

  ir::Molecule neutral = AromaticRing(Carbons(6, 0));
  auto resolved = Resolve(neutral, SmilesValence());
  ASSERT_TRUE(resolved.has_value() && resolved->is_determined()) << vesk::debug(*resolved);
  EXPECT_EQ(neutral.aromatic_system_count(), 1u);
  for (const AtomForm& a : neutral.atom_forms()) EXPECT_EQ(a.implicit_hydrogens, Lit(1));
}

// A verdict away from the atoms of open charge stands: an aromatic bond on no
// ring, and a ring whose atoms are all known and cannot be aromatic, while
// the atom of open charge lies elsewhere. Within the ring it is open.
TEST(HalfDrawn, AContradictionElsewhereThanTheOpenAtomsStands) {
  struct Case {
    const char* what;
    ir::Molecule m;
    bool contradictory;
  };
  std::vector<AtomForm> ring_and_open = Carbons(5, 0);
  ring_and_open.push_back(Open(Element::C));
  ir::Molecule five_and_one = AromaticRing(Carbons(5, 0));
  {
    ir::MoleculeEntries e;
    e.atoms = ring_and_open;
    for (std::uint32_t i = 0; i < 5; ++i)
      e.bonds.push_back(ir::BondEntry{AtomId(i), AtomId((i + 1) % 5), AromaticBond(1)});
    e.bonds.push_back(ir::BondEntry{AtomId(0), AtomId(5), Bond(1)});
    five_and_one = ir::Molecule::from_entries(std::move(e));
  }
  std::vector<AtomForm> four_known = Carbons(4, 0);
  four_known.push_back(Open(Element::C));
  Case cases[] = {
      {"aromatic bond on no ring", Mol(Carbons(2, std::nullopt), {{0, 1, -1}}), true},
      {"neutral five-ring, open atom outside it", std::move(five_and_one), true},
      {"five-ring with one atom of open charge", AromaticRing(std::move(four_known)), false},
  };
  for (Case& c : cases) {
    auto out = Resolve(c.m, SmilesValence());
    ASSERT_TRUE(out.has_value()) << c.what;
    EXPECT_EQ(out->kind(),
              c.contradictory ? ResolveSolution::Kind::Contradictory : ResolveSolution::Kind::Underdetermined)
        << c.what << ": " << vesk::debug(*out);
  }
}

// Every reason an atom stays open without candidates.
TEST(HalfDrawn, TheReportNamesEveryAtomLeftOpenAndWhy) {
  struct Case {
    const char* what;
    ir::Molecule m;
    ChemistryModel model;
    std::vector<OpenAtom> left_open;
  };
  ir::MoleculeEntries any_order;
  any_order.atoms = Carbons(3, 0);
  any_order.bonds.push_back(ir::BondEntry{AtomId(0), AtomId(1), Bond(1)});
  ir::BondForm open_order = Bond(1);
  open_order.order = NumForm();
  any_order.bonds.push_back(ir::BondEntry{AtomId(1), AtomId(2), open_order});
  // A valence of 1 or 2 on a bond of open order.
  AtomForm asserts_valence = With(Open(Element::C), 0);
  asserts_valence.constraints.set(ir::AtomConstraintFamily::Valence{NumForm::from(ir::IntSet{1, 2})});
  ir::MoleculeEntries valence_open;
  valence_open.atoms = {asserts_valence, With(Open(Element::C), 0)};
  valence_open.bonds.push_back(ir::BondEntry{AtomId(0), AtomId(1), open_order});
  ir::MoleculeEntries wildcard;
  wildcard.atoms = {With(Open(Element::C), 0), AtomForm::new_(ir::ElementForm())};
  wildcard.bonds.push_back(ir::BondEntry{AtomId(0), AtomId(1), Bond(1)});
  Case cases[] = {
      {"open charges", Mol(Carbons(2, std::nullopt), {{0, 1, 1}}), SmilesValence(),
       Reasons({0, 1}, OpenReason::Charge)},
      {"a bond of open order", ir::Molecule::from_entries(std::move(any_order)), SmilesValence(),
       Reasons({1, 2}, OpenReason::BondOrder)},
      {"an open element (and charge)",
       ir::Molecule::from_entries(std::move(wildcard)),
       SmilesValence(),
       {{AtomId(1), OpenReason::Element}, {AtomId(1), OpenReason::Charge}}},
      {"a valence its bonds do not decide",
       ir::Molecule::from_entries(std::move(valence_open)),
       TypingMostSaturated(),
       {{AtomId(0), OpenReason::BondOrder}, {AtomId(0), OpenReason::Incidence}, {AtomId(1), OpenReason::BondOrder}}},
  };
  for (Case& c : cases) {
    auto out = Resolve(c.m, c.model);
    ASSERT_TRUE(out.has_value()) << c.what;
    ASSERT_TRUE(out->is_underdetermined()) << c.what << ": " << vesk::debug(*out);
    EXPECT_EQ(out->result()->left_open, c.left_open) << c.what << ": " << out->result()->describe();
    EXPECT_FALSE(out->result()->describe().empty()) << c.what;
  }
}

TEST(HalfDrawn, DescribeListsUnresolvedAndOpenAtomsInAtomOrder) {
  ResolveReport report;
  report.unresolved.insert(AtomId(1), AtomCandidates{Ground(Element::C, 0, 3, 0, 0), Ground(Element::C, 1, 2, 0, 0)});
  report.left_open = {
      {AtomId(0), OpenReason::Charge}, {AtomId(2), OpenReason::Element}, {AtomId(2), OpenReason::BondOrder}};
  EXPECT_EQ(report.describe(),
            "atom 0: its charge is not given; atom 1: 2 candidates, differing in charge, implicit hydrogens; "
            "atom 2: its element is not given, the order of one of its bonds is not given");
  EXPECT_EQ(ResolveReport{}.describe(), "");
}

// Skeletons of neutral molecules with open charges under atom typing and
// MostSaturated: each atom's neutral completion wins over a charged one with
// more hydrogens (ethyloxonium, a dication, pyridinium), with or without a
// charge sum of 0.
TEST(HalfDrawn, MostSaturatedPrefersNeutralCompletions) {
  struct Case {
    const char* what;
    ir::Molecule m;
    std::vector<std::int64_t> hydrogens;
  };
  const AtomForm c = Open(Element::C), o = Open(Element::O), n = Open(Element::N);
  Case cases[] = {
      {"ethanol", Mol({c, c, o}, {{0, 1, 1}, {1, 2, 1}}), {3, 2, 1}},
      {"acetic acid", Mol({c, c, o, o}, {{0, 1, 1}, {1, 2, 2}, {1, 3, 1}}), {3, 0, 0, 1}},
      {"pyridine, Kekulé",
       Mol({c, c, c, n, c, c}, {{0, 1, 2}, {1, 2, 1}, {2, 3, 2}, {3, 4, 1}, {4, 5, 2}, {5, 0, 1}}),
       {1, 1, 1, 0, 1, 1}},
      {"pyridine, aromatic bonds", AromaticRing({c, c, c, n, c, c}), {1, 1, 1, 0, 1, 1}},
  };
  for (Case& k : cases)
    for (const bool charge_sum : {false, true}) {
      ir::Molecule m = k.m;
      if (charge_sum) m.constraints_mut().push(ir::Constraint(MC::ChargeSum{std::nullopt, Lit(0)}));
      auto out = Resolve(m, TypingMostSaturated());
      ASSERT_TRUE(out.has_value()) << k.what;
      ASSERT_TRUE(out->is_determined()) << k.what << (charge_sum ? " with charge sum 0: " : ": ") << vesk::debug(*out);
      std::vector<std::int64_t> hydrogens;
      for (const AtomForm& a : m.atom_forms()) {
        EXPECT_EQ(a.charge, Lit(0)) << k.what;
        hydrogens.push_back(*a.implicit_hydrogens.as_lit());
      }
      EXPECT_EQ(hydrogens, k.hydrogens) << k.what;
      EXPECT_TRUE(m.constraints().empty()) << k.what;
    }
}

// MostSaturated ranks the net charge of the whole molecule before the
// charges of each atom: a nitro skeleton, whose nitrogen can only be N+,
// takes an O- beside it (a zwitterion, net 0) with or without a charge sum
// of 0, not an OH. A sum no choice reaches stays a contradiction.
TEST(HalfDrawn, TheNetChargeIsRankedOverTheWholeMolecule) {
  const AtomForm c = Open(Element::C), n = Open(Element::N), o = Open(Element::O);
  for (const bool charge_sum : {false, true}) {
    ir::Molecule nitro = Mol({c, n, o, o}, {{0, 1, 1}, {1, 2, 2}, {1, 3, 1}});
    if (charge_sum) nitro.constraints_mut().push(ir::Constraint(MC::ChargeSum{std::nullopt, Lit(0)}));
    auto out = Resolve(nitro, TypingMostSaturated());
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->is_determined()) << vesk::debug(*out);
    const auto atoms = nitro.atom_forms();
    EXPECT_EQ(atoms[1].charge, Lit(1));
    EXPECT_EQ(atoms[2].charge, Lit(0));
    EXPECT_EQ(atoms[3].charge, Lit(-1));
    EXPECT_EQ(atoms[3].implicit_hydrogens, Lit(0));
    EXPECT_EQ(atoms[0].implicit_hydrogens, Lit(3));
  }

  // Methane and water summing to +1: no choice reaches it.
  ir::Molecule fixed = Mol({Ground(Element::C, 0, 4, 0, 0), Ground(Element::O, 0, 2, 2, 0)});
  fixed.constraints_mut().push(ir::Constraint(MC::ChargeSum{std::nullopt, Lit(1)}));
  auto contradicted = Resolve(fixed, TypingMostSaturated());
  ASSERT_TRUE(contradicted.has_value());
  EXPECT_TRUE(contradicted->is_contradictory());
}

// An atom's own asserted counts that read its hydrogens (total hydrogens,
// total degree) choose among its candidates before MostSaturated picks: a
// nitrogen asserting three hydrogens beside a methyl is an ammonium, not a
// neutral NH2 that discharge would reject. Where no candidate meets them
// the discharge contradiction stands.
TEST(HalfDrawn, TheChoiceMeetsTheAtomsOwnCounts) {
  using F = ir::AtomConstraintFamily;
  const auto asserting = [](AtomForm a, ir::AtomConstraintForm c) {
    a.constraints.set(std::move(c));
    return a;
  };
  const AtomForm c = Open(Element::C);
  struct Case {
    const char* what;
    ir::Molecule m;
    std::vector<std::int64_t> charges, hydrogens;
  };
  Case cases[] = {
      {"methylammonium by total hydrogens",
       Mol({c, asserting(Open(Element::N), ir::AtomConstraintForm(F::TotalHydrogens{Lit(3)}))}, {{0, 1, 1}}),
       {0, 1},
       {3, 3}},
      {"methylammonium by total degree",
       Mol({c, asserting(Open(Element::N), ir::AtomConstraintForm(F::TotalDegree{Lit(4)}))}, {{0, 1, 1}}),
       {0, 1},
       {3, 3}},
      {"ammonium", Mol({asserting(Open(Element::N), ir::AtomConstraintForm(F::TotalHydrogens{Lit(4)}))}), {1}, {4}},
  };
  for (Case& k : cases) {
    auto out = Resolve(k.m, TypingMostSaturated());
    ASSERT_TRUE(out.has_value() && out->is_determined()) << k.what << ": " << vesk::debug(*out);
    EXPECT_EQ(Charges(k.m), k.charges) << k.what;
    EXPECT_EQ(Hydrogens(k.m), k.hydrogens) << k.what;
  }
  ir::Molecule five = Mol({asserting(Open(Element::N), ir::AtomConstraintForm(F::TotalHydrogens{Lit(5)}))});
  auto out = Resolve(five, TypingMostSaturated());
  ASSERT_TRUE(out.has_value() && out->is_contradictory()) << vesk::debug(*out);
  EXPECT_EQ(out->contradiction()->message().rfind("discharge: assertion contradicts the derived value: ", 0), 0u);
}

// A charge sum over the whole molecule sets the net charge on a carbon too:
// a lone carbon summing to -1 is the methanide, sodium beside a carbon
// summing to 0 is Na+ and the methanide.
TEST(HalfDrawn, AWholeMoleculeSumSetsTheNetChargeOnACarbon) {
  const AtomForm c = Open(Element::C), na = Open(Element::Na);
  struct Case {
    const char* what;
    ir::Molecule m;
    std::int64_t sum;
    std::vector<std::int64_t> charges, hydrogens;
  };
  Case cases[] = {
      {"methanide", Mol({c}), -1, {-1}, {3}},
      {"methylium", Mol({c}), 1, {1}, {3}},
      {"sodium methanide", Mol({na, c}), 0, {1, -1}, {0, 3}},
  };
  for (Case& k : cases) {
    k.m.constraints_mut().push(ir::Constraint(MC::ChargeSum{std::nullopt, Lit(k.sum)}));
    auto out = Resolve(k.m, TypingMostSaturated());
    ASSERT_TRUE(out.has_value() && out->is_determined()) << k.what << ": " << vesk::debug(*out);
    EXPECT_EQ(Charges(k.m), k.charges) << k.what;
    EXPECT_EQ(Hydrogens(k.m), k.hydrogens) << k.what;
  }
}

// Without a sum the net charge nearest zero holds for a carbanion as for any
// other ion: a sodium beside a carbon is Na+ beside the methanide, once or
// 300 times, and so with the sodium's charge written, which that answer
// holds. A carbon beside nothing charged stays neutral.
TEST(HalfDrawn, ACarbonBesideAMetalCationIsItsAnion) {
  const AtomForm c = Open(Element::C), na = Open(Element::Na);
  const auto copies = [&](std::size_t n) {
    std::vector<AtomForm> atoms;
    for (std::size_t k = 0; k < n; ++k) atoms.insert(atoms.end(), {na, c});
    return atoms;
  };
  struct Case {
    const char* what;
    std::vector<AtomForm> atoms;
    std::int64_t charge_sum, hydrogens;
  };
  Case cases[] = {
      {"sodium methanide", copies(1), 0, 3},
      {"300 sodium methanides", copies(300), 0, 900},
      {"written sodium beside a methanide", {With(na, 1), c}, 0, 3},
      {"two carbons", {c, c}, 0, 8},
  };
  for (Case& k : cases) {
    ir::Molecule m = Mol(k.atoms);
    auto out = Resolve(m, TypingMostSaturated());
    ASSERT_TRUE(out.has_value() && out->is_determined()) << k.what << ": " << vesk::debug(*out);
    std::int64_t sum = 0, hydrogens = 0;
    for (const AtomForm& a : m.atom_forms()) {
      sum += *a.charge.as_lit();
      hydrogens += *a.implicit_hydrogens.as_lit();
    }
    EXPECT_EQ(sum, k.charge_sum) << k.what;
    EXPECT_EQ(hydrogens, k.hydrogens) << k.what;
  }
}

// Copies of one component are planned once: sodium acetate's skeleton
// repeated 700 times (a table of every atom's choice would pass its budget)
// resolves to 700 acetates beside 700 sodium ions, and one sodium beside
// two acetic acids' skeletons makes one of them the acetate.
TEST(HalfDrawn, CopiesOfAComponentArePlannedOnce) {
  const AtomForm c = Open(Element::C), o = Open(Element::O), na = Open(Element::Na);
  const auto salt = [&](std::size_t copies, std::size_t sodiums) {
    ir::MoleculeEntries e;
    for (std::size_t k = 0; k < copies; ++k) {
      const auto at = static_cast<std::uint32_t>(e.atoms.size());
      for (const AtomForm& a : {c, c, o, o}) e.atoms.push_back(a);
      e.bonds.push_back(ir::BondEntry{AtomId(at), AtomId(at + 1), Bond(1)});
      e.bonds.push_back(ir::BondEntry{AtomId(at + 1), AtomId(at + 2), Bond(2)});
      e.bonds.push_back(ir::BondEntry{AtomId(at + 1), AtomId(at + 3), Bond(1)});
    }
    for (std::size_t k = 0; k < sodiums; ++k) e.atoms.push_back(na);
    return ir::Molecule::from_entries(std::move(e));
  };
  for (const auto& [copies, sodiums] : {std::pair<std::size_t, std::size_t>{700, 700}, {2, 1}, {5, 3}}) {
    ir::Molecule m = salt(copies, sodiums);
    auto out = Resolve(m, TypingMostSaturated());
    ASSERT_TRUE(out.has_value() && out->is_determined()) << copies << ": " << vesk::debug(*out);
    std::size_t anions = 0, acids = 0;
    const auto atoms = m.atom_forms();
    for (std::size_t k = 0; k < copies; ++k) {
      const AtomForm& single = atoms[4 * k + 3];
      anions += single.charge == Lit(-1) && single.implicit_hydrogens == Lit(0) ? 1 : 0;
      acids += single.charge == Lit(0) && single.implicit_hydrogens == Lit(1) ? 1 : 0;
      EXPECT_EQ(atoms[4 * k + 2].charge, Lit(0));
    }
    EXPECT_EQ(anions, sodiums) << copies;
    EXPECT_EQ(acids, copies - sodiums) << copies;
  }
}

// A relation or a constraint over listed atoms keeps only the components it
// touches atom by atom: 2,500 sodium chloride skeletons beside one
// stereo centre, or 700 sodium acetates beside one dimethyl ether named by
// a constraint, still resolve (every chloride and acetate an ion). A whole-
// molecule constraint other than a charge sum keeps the whole molecule atom
// by atom, which passes the budget of the choice of charges here.
TEST(HalfDrawn, CopiesBesideATouchedComponentArePlannedOnce) {
  using F = ir::AtomConstraintFamily;
  const AtomForm c = Open(Element::C), o = Open(Element::O), na = Open(Element::Na), cl = Open(Element::Cl);
  enum class Touch : std::uint8_t { Stereo, AtomLeaf, ListedConnected, ListedCoupling, WholeConnected };
  const auto build = [&](Touch touch) {
    ir::MoleculeEntries e;
    std::size_t units = 0;
    if (touch == Touch::Stereo) {
      units = 2500;
      for (std::size_t k = 0; k < units; ++k) {
        e.atoms.push_back(na);
        e.atoms.push_back(cl);
      }
      // FC(Cl)(Br)I, its centre's configuration written.
      const auto at = static_cast<std::uint32_t>(e.atoms.size());
      e.atoms.push_back(c);
      std::vector<ir::StereoLigand> frame;
      for (const Element x : {Element::F, Element::Cl, Element::Br, Element::I}) {
        const auto to = static_cast<std::uint32_t>(e.atoms.size());
        e.atoms.push_back(Open(x));
        e.bonds.push_back(ir::BondEntry{AtomId(at), AtomId(to), Bond(1)});
        frame.push_back(ir::StereoLigand{AtomId(to)});
      }
      e.stereo_atoms.push_back(ir::StereoAtomEntry{
          AtomId(at), frame,
          ir::StereoAtomForm{ir::StereoConfigurationForm::kinded(ir::StereoKind::Tetrahedral, ir::StereoCoset::lit(1)),
                             {}}});
      return std::pair{ir::Molecule::from_entries(std::move(e)), units};
    }
    units = 700;
    for (std::size_t k = 0; k < units; ++k) {
      const auto at = static_cast<std::uint32_t>(e.atoms.size());
      for (const AtomForm& a : {c, c, o, o, na}) e.atoms.push_back(a);
      e.bonds.push_back(ir::BondEntry{AtomId(at), AtomId(at + 1), Bond(1)});
      e.bonds.push_back(ir::BondEntry{AtomId(at + 1), AtomId(at + 2), Bond(2)});
      e.bonds.push_back(ir::BondEntry{AtomId(at + 1), AtomId(at + 3), Bond(1)});
    }
    // Dimethyl ether's skeleton, last.
    const auto at = static_cast<std::uint32_t>(e.atoms.size());
    for (const AtomForm& a : {c, o, c}) e.atoms.push_back(a);
    e.bonds.push_back(ir::BondEntry{AtomId(at), AtomId(at + 1), Bond(1)});
    e.bonds.push_back(ir::BondEntry{AtomId(at + 1), AtomId(at + 2), Bond(1)});
    const std::vector<AtomId> ether{AtomId(at), AtomId(at + 1), AtomId(at + 2)};
    switch (touch) {
      case Touch::AtomLeaf:
        e.constraints.push_back(
            ir::Constraint(ir::Constraint::Atom{AtomId(at + 1), ir::AtomConstraintForm(F::TotalHydrogens{Lit(0)})}));
        break;
      case Touch::ListedConnected: e.constraints.push_back(ir::Constraint(MC(MC::Connected{ether}))); break;
      case Touch::ListedCoupling:
        e.constraints.push_back(ir::Constraint(MC(MC::UnpairedElectronCoupling{ether, {}})));
        break;
      case Touch::WholeConnected: e.constraints.push_back(ir::Constraint(MC(MC::Connected{std::nullopt}))); break;
      case Touch::Stereo: break;
    }
    return std::pair{ir::Molecule::from_entries(std::move(e)), units};
  };
  for (const Touch touch : {Touch::Stereo, Touch::AtomLeaf, Touch::ListedConnected, Touch::ListedCoupling}) {
    auto [m, units] = build(touch);
    auto out = Resolve(m, TypingMostSaturated());
    const int what = static_cast<int>(touch);
    ASSERT_TRUE(out.has_value() && out->is_determined()) << what << ": " << vesk::debug(*out).substr(0, 400);
    const auto charges = Charges(m);
    const auto hydrogens = Hydrogens(m);
    if (touch == Touch::Stereo) {
      for (std::size_t k = 0; k < units; ++k) {
        EXPECT_EQ(charges[2 * k], 1) << k;
        EXPECT_EQ(charges[2 * k + 1], -1) << k;
      }
      const std::size_t centre = 2 * units;
      EXPECT_EQ(charges[centre], 0);
      EXPECT_EQ(hydrogens[centre], 0);
      EXPECT_EQ(m.stereo_atom_count(), 1u);
      continue;
    }
    for (std::size_t k = 0; k < units; ++k) {
      EXPECT_EQ(charges[5 * k + 3], -1) << what << " " << k;
      EXPECT_EQ(hydrogens[5 * k + 3], 0) << what << " " << k;
      EXPECT_EQ(charges[5 * k + 4], 1) << what << " " << k;
    }
    const std::size_t ether = 5 * units;
    EXPECT_EQ((std::vector<std::int64_t>(charges.begin() + ether, charges.end())), (std::vector<std::int64_t>{0, 0, 0}))
        << what;
    EXPECT_EQ((std::vector<std::int64_t>(hydrogens.begin() + ether, hydrogens.end())),
              (std::vector<std::int64_t>{3, 0, 3}))
        << what;
  }
  auto [whole, units] = build(Touch::WholeConnected);
  auto out = Resolve(whole, TypingMostSaturated());
  EXPECT_FALSE(out.has_value() && out->is_determined()) << units;
}

// The hydrogens a SMILES text implies hold under every valence model: a
// triazole's ring nitrogens and a phosphine keep their bare atoms, which
// atom typing with MostSaturated would otherwise fill up (C3H7N3, PH2).
TEST(HalfDrawn, SmilesHydrogensHoldUnderEveryValenceModel) {
  ChemistryModel strict_typing = ChemistryModel::default_();
  const ChemistryModel models[] = {smiles_chemistry_model(), WithValence(ValenceModel::mdl()), strict_typing,
                                   TypingMostSaturated()};
  struct Case {
    const char* smiles;
    std::int64_t hydrogens;
  };
  const Case cases[] = {{"Cn1cncn1", 5}, {"CP(C)C", 9}, {"CS(C)=O", 6}, {"c1ccncc1", 5}, {"CC(=O)[O-]", 3}};
  for (const ChemistryModel& model : models)
    for (const Case& c : cases) {
      auto m = ingest_smiles_with(c.smiles, {}, model, ResolveConfig::default_());
      ASSERT_TRUE(m.has_value()) << c.smiles << ": " << vesk::debug(m.error());
      std::int64_t h = 0;
      for (const AtomForm& a : m->atom_forms()) h += *a.implicit_hydrogens.as_lit();
      EXPECT_EQ(h, c.hydrogens) << c.smiles;
    }
}

// Sodium tricyanomethanide beside caesium hexafluoroniobate: the ate's
// fluorines can only be charged one way (each at -1 or 0, the metal at most
// 0 past them), so the table of its charge choices spans the rest 0 beside
// the sums its atoms reach. The salts, Nb(V).
TEST(HalfDrawn, TricyanomethanideBesideAHexafluoroniobateReadsAsTheSalts) {
  const AtomForm c = Open(Element::C), n = Open(Element::N), f = Open(Element::F);
  ir::Molecule salts = Mol(
      {n, c, c, c, n, c, n, Open(Element::Na), Open(Element::Cs), f, Open(Element::Nb), f, f, f, f, f}, {{0, 1, 3},
                                                                                                         {1, 2, 1},
                                                                                                         {2, 3, 1},
                                                                                                         {3, 4, 3},
                                                                                                         {2, 5, 1},
                                                                                                         {5, 6, 3},
                                                                                                         {9, 10, 1},
                                                                                                         {10, 11, 1},
                                                                                                         {10, 12, 1},
                                                                                                         {10, 13, 1},
                                                                                                         {10, 14, 1},
                                                                                                         {10, 15, 1}});
  auto out = Resolve(salts, TypingMostSaturated());
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->is_determined()) << vesk::debug(*out);
  const std::vector<std::int64_t> charges = Charges(salts);
  EXPECT_EQ(charges[2], -1);
  EXPECT_EQ(charges[7], 1);
  EXPECT_EQ(charges[8], 1);
  EXPECT_EQ(charges[10], -1);
  EXPECT_EQ(Hydrogens(salts)[2], 0);
}

}  // namespace
