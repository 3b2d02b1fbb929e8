// The aromaticity step: configuration, planning of one system, and the
// selection over molecules lifted from SMILES with the counts source.

#include "vesk/chemistry/aromaticity/aromaticity_resolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "aromatic_rule_test_util.hpp"
#include "chemistry_test_util.hpp"
#include "vesk/chemistry/valence/counts.hpp"
#include "vesk/ir/molecule/ring_set.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace vesk;
using namespace vesk::chemistry;
using aromatic_rule_test::admitted;
using chemistry_test::Lifted;
using chemistry_test::Lit;
using chemistry_test::Open;
using EK = ir::Edit::Kind;
using F = ir::AtomConstraintForm;

// Builds a resolver from the Daylight model with the given config, or the default one. The
// resolver comes back by value, so a test can still change its fields afterwards, as
// daylight_strict does with the aromatic tie-break.
AromaticityResolver daylight(AromaticityResolveConfig config = {}) {
  return AromaticityResolver::with_config(AromaticityModel::daylight(), config);
}

// Reads the state out of either outcome that carries one, Determined or Underdetermined, so
// callers check kind() first when the difference matters. The reference points into `s`, so the
// selection must outlive it. A contradiction records a test failure and yields an empty state
// instead of ending the process.
const ResolveState& value_of(const AromaticitySelection& s) {
  if (const auto* d = std::get_if<AromaticitySelection::Determined>(&s.value)) return d->value;
  if (const auto* u = std::get_if<AromaticitySelection::Underdetermined>(&s.value)) return u->value;
  ADD_FAILURE() << "contradictory selection";
  // Static, because the function returns a reference that has to stay valid after the call.
  static const ResolveState empty;
  return empty;
}

// A linear acene of `rings` rings (at least 2); with `aza`, the two
// peripheral atoms of every inner ring are bare aromatic nitrogens, and with
// `extra_n` the first atom too.
std::string acene(int rings, bool aza, bool extra_n = false) {
  // SMILES reads a bare ring label as one digit, so labels from 10 on need the percent form: 9
  // gives "9" and 10 gives "%10". Without it the longer acenes would open and close the wrong
  // rings.
  const auto label = [](int j) { return j < 10 ? std::to_string(j) : "%" + std::to_string(j); };
  const std::string p = aza ? "n" : "c";
  std::string s = std::string(extra_n ? "n" : "c") + "1ccc2";
  // Walks down one edge opening rings 3 to `rings`, turns through the last ring, then walks back
  // closing the labels in reverse. With 3 rings and `aza` the pieces are c1ccc2, nc3, cccc, c3,
  // nc2, c1, which make c1ccc2nc3ccccc3nc2c1: 14 atoms with 2 nitrogens. In general there are 4 *
  // rings + 2 atoms and, with `aza`, 2 * (rings - 2) inner nitrogens.
  for (int j = 3; j <= rings; ++j) s += p + "c" + label(j);
  s += "cccc";
  s += "c" + label(rings);
  for (int j = rings - 1; j >= 2; --j) s += p + "c" + label(j);
  s += "c1";
  return s;
}

// Needs a literal hydrogen count: the result of as_lit is dereferenced unchecked, so call it on
// narrowed or ground forms.
std::int64_t hydrogens(const ir::AtomForm& f) { return *f.implicit_hydrogens.as_lit(); }

// ---------------------------------------------------------------------------
// with_config

TEST(AromaticityResolver, WithConfigCopiesTheModel) {
  // Sets two of the config's fields and leaves the system failure policy at its default, so the
  // checks below tell values that were passed through from values left alone.
  AromaticityResolveConfig config;
  config.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  config.reset_aromatic_valence = true;
  const auto r = AromaticityResolver::with_config(AromaticityModel::mdl(), config);
  // The model's scope ends up inside the rule alternative, next to the ring limits, so it is read
  // from the Hückel alternative and not from the resolver itself.
  const auto* h = std::get_if<HueckelAromaticity>(&r.rule);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->scope, AromaticityModel::mdl().scope);
  EXPECT_EQ(h->ring_limits.min_ring_size, 6u);
  EXPECT_EQ(r.tie_break, AromaticityTieBreak::MinElectronCount);
  EXPECT_EQ(r.aromatic_valence_failure, AromaticityFailurePolicy::Keep);
  EXPECT_EQ(r.aromatic_system_failure, AromaticityFailurePolicy::Error);
  EXPECT_TRUE(r.reset_aromatic_valence);

  // The same scope hand-over is checked for a rule with a parameter of its own. The threshold is
  // copied and not computed, so exact comparison of the doubles is fine.
  AromaticityModel hmo{ElementScope::allow_list({chem::Element::C}), {AromaticityRule::Hmo{0.25}}, {}};
  const auto rh = AromaticityResolver::with_config(hmo, {});
  ASSERT_TRUE(std::holds_alternative<HmoAromaticity>(rh.rule));
  EXPECT_EQ(std::get<HmoAromaticity>(rh.rule).stabilization_threshold, 0.25);
  EXPECT_EQ(std::get<HmoAromaticity>(rh.rule).scope, hmo.scope);
  AromaticityModel clar{ElementScope::any(), {AromaticityRule::Clar{}}, {}};
  EXPECT_TRUE(std::holds_alternative<ClarAromaticity>(AromaticityResolver::with_config(clar, {}).rule));
}

// ---------------------------------------------------------------------------
// plan_system

ir::Molecule cyclohexane_ring(bool chord) {
  using chemistry_test::Mol;
  // The order of the bond list fixes the ids the plan tests count on: bonds 0 to 4 run along the
  // ring, bond 5 closes it between atoms 0 and 5, and the optional chord between 0 and 3 is bond
  // 6. Adding a bond anywhere but at the end would shift those expectations.
  std::vector<ir::AtomForm> atoms(6, Open(chem::Element::C));
  // Atoms 1 and 4 are the ones given an aromatic-valence constraint, so a plan with reset has
  // something to remove at these two and nothing at the other four.
  atoms[1].constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::present(Lit(1))}));
  atoms[4].constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::present(Lit(1))}));
  if (chord) return Mol(atoms, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {0, 5, 1}, {0, 3, 1}});
  return Mol(atoms, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {0, 5, 1}});
}

// Reduces a plan to its sequence of kinds, so that one comparison checks the number of edits and
// their order before the tests index into them with std::get.
std::vector<EK> kinds(const ir::Edits& e) {
  std::vector<EK> out;
  for (const auto& x : e) out.push_back(x.kind());
  return out;
}

// The plan is one addition followed by one bond edit per ring bond. Atoms 1 and 4 do carry an
// aromatic-valence constraint, but with reset off no atom edit may appear for them.
TEST(AromaticityResolver, PlanSystemWithoutResetMarksBondsInIdOrder) {
  const auto m = cyclohexane_ring(false);
  const auto form = ir::AromaticSystemForm::from_electrons(std::vector<std::int64_t>(6, 1));
  // Members in a shuffled order: the addition keeps it, the bonds do not.
  const std::vector<AtomId> members = {AtomId(3), AtomId(0), AtomId(5), AtomId(1), AtomId(4), AtomId(2)};
  const auto edits = daylight().plan_system(m, members, form);
  ASSERT_EQ(kinds(edits), (std::vector<EK>{EK::AddAromaticSystem, EK::ModifyBondConstraint, EK::ModifyBondConstraint,
                                           EK::ModifyBondConstraint, EK::ModifyBondConstraint, EK::ModifyBondConstraint,
                                           EK::ModifyBondConstraint}));
  const auto& add = std::get<ir::Edit::AddAromaticSystem>(edits[0].edit);
  ASSERT_EQ(add.atoms.size(), 6u);
  // The electron counts in the form are matched to the members by position, so the addition has to
  // keep the caller's order; sorting the atoms alone would give counts to the wrong ones.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(add.atoms[i], ir::AtomHandle::id(members[i]));
  EXPECT_EQ(add.attributes, form);
  // Edit 0 is the addition, so the edit for bond b sits at 1 + b.
  for (std::uint32_t b = 0; b < 6; ++b) {
    const auto& mc = std::get<ir::Edit::ModifyBondConstraint>(edits[1 + b].edit);
    EXPECT_EQ(mc.id, ir::BondHandle::id(BondId(b)));
    // An empty old value records that the bond had no aromatic constraint before the edit; the new
    // value asserts true.
    EXPECT_FALSE(mc.old.has_value());
    ASSERT_TRUE(mc.new_.has_value());
    EXPECT_EQ(*mc.new_, ir::BondConstraintForm(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)}));
  }
}

// With reset on, atom edits come after the addition and before the bond edits. Bonds that already
// hold an aromatic constraint are skipped whether it says true or false, so a written statement is
// not overwritten by the plan. The chord is marked like a ring bond because both its ends are
// members.
TEST(AromaticityResolver, PlanSystemWithResetPutsAtomUpdatesBetween) {
  AromaticityResolveConfig config;
  config.reset_aromatic_valence = true;
  auto m = cyclohexane_ring(true);
  // Bond 1 already asserts aromatic, bond 2 non-aromatic: both left alone.
  m.bond_mut(BondId(1), [](ir::BondViewMut& b) {
    b.form.constraints.set(ir::BondConstraintForm(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)}));
  });
  m.bond_mut(BondId(2), [](ir::BondViewMut& b) {
    b.form.constraints.set(ir::BondConstraintForm(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(false)}));
  });
  const auto edits =
      daylight(config).plan_system(m, {AtomId(0), AtomId(1), AtomId(2), AtomId(3), AtomId(4), AtomId(5)},
                                   ir::AromaticSystemForm::from_electrons(std::vector<std::int64_t>(6, 1)));
  // Addition, the two atoms with an aromatic-valence constraint (1, 4), then
  // bonds 0, 3, 4, 5 and the chord 6.
  ASSERT_EQ(kinds(edits), (std::vector<EK>{EK::AddAromaticSystem, EK::ModifyAtomConstraint, EK::ModifyAtomConstraint,
                                           EK::ModifyBondConstraint, EK::ModifyBondConstraint, EK::ModifyBondConstraint,
                                           EK::ModifyBondConstraint, EK::ModifyBondConstraint}));
  EXPECT_EQ(std::get<ir::Edit::ModifyAtomConstraint>(edits[1].edit).id, ir::AtomHandle::id(AtomId(1)));
  EXPECT_EQ(std::get<ir::Edit::ModifyAtomConstraint>(edits[2].edit).id, ir::AtomHandle::id(AtomId(4)));
  // An edit with no new value removes the constraint, which is what resetting the aromatic valence
  // comes down to.
  EXPECT_FALSE(std::get<ir::Edit::ModifyAtomConstraint>(edits[2].edit).new_.has_value());
  std::vector<std::uint32_t> bonds;
  // Starts at 3 to pass over the one addition and the two atom edits. The ids then read 0, 3, 4,
  // 5, 6: bonds 1 and 2 are missing because they were already decided.
  for (std::size_t i = 3; i < edits.size(); ++i)
    bonds.push_back(std::get<ir::Edit::ModifyBondConstraint>(edits[i].edit).id.number());
  EXPECT_EQ(bonds, (std::vector<std::uint32_t>{0, 3, 4, 5, 6}));
}

// A bond is marked only when both its ends are members. Bond 0 has atom 1 inside and atom 0
// outside, so it gets no edit, while bonds 1 to 6 lie wholly inside.
TEST(AromaticityResolver, PlanSystemLeavesBondsLeavingTheSystem) {
  // Bond 0 joins the substituent 0 to the ring 1..6; bond 7 closes the ring.
  const auto m = chemistry_test::Mol(std::vector<ir::AtomForm>(7, Open(chem::Element::C)),
                                     {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 6, 1}, {1, 6, 1}});
  const auto edits = daylight().plan_system(m, {AtomId(1), AtomId(2), AtomId(3), AtomId(4), AtomId(5), AtomId(6)},
                                            ir::AromaticSystemForm::from_electrons(std::vector<std::int64_t>(6, 1)));
  std::vector<std::uint32_t> bonds;
  // With reset off there are no atom edits, so the bond edits start right after the addition.
  for (std::size_t i = 1; i < edits.size(); ++i)
    bonds.push_back(std::get<ir::Edit::ModifyBondConstraint>(edits[i].edit).id.number());
  EXPECT_EQ(bonds, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

// With an empty member list no atom or bond can qualify, so the reset flag makes no difference,
// even though the ring does hold constraints at atoms 1 and 4.
TEST(AromaticityResolver, PlanSystemOfNoMembersIsTheAdditionAlone) {
  for (bool reset : {false, true}) {
    AromaticityResolveConfig config;
    config.reset_aromatic_valence = reset;
    const auto edits = daylight(config).plan_system(cyclohexane_ring(false), {}, {});
    EXPECT_EQ(kinds(edits), std::vector<EK>{EK::AddAromaticSystem});
  }
}

// The ring has atoms 0 to 5, so id 6 is the first one out of range. Passing a foreign id is a
// broken precondition that stops with a message, not an outcome reported through the returned
// edits.
TEST(AromaticityResolver, PlanSystemStopsOnForeignAtoms) {
  EXPECT_EQ(vesk_test::stop_message([] { (void)daylight().plan_system(cyclohexane_ring(false), {AtomId(6)}, {}); }),
            "atom id must refer to an atom in this molecule");
}

// ---------------------------------------------------------------------------
// compare_restrictions

Restriction restriction(std::initializer_list<std::tuple<std::uint32_t, std::int64_t, std::int64_t, std::int64_t>> v) {
  // Each tuple reads atom, hydrogens, lone pairs, unpaired electrons, while the element and charge
  // are fixed to neutral nitrogen. The entries are written in ascending atom order, which is the
  // order the per-atom comparison is described in.
  Restriction r;
  for (const auto& [a, h, lp, u] : v) r.emplace_back(AtomId(a), chemistry_test::Ground(chem::Element::N, 0, h, lp, u));
  return r;
}

// Greater means preferred. The total of unpaired electrons is compared before any single atom is
// looked at, and only equal totals go on to the lowest atom that differs. The last argument
// switches the ranking on; with false the two sides compare equal.
TEST(CompareRestrictions, UnpairedTotalsFirstThenPerAtom) {
  // The radical tautomer has more hydrogens at the lowest atom but one
  // unpaired electron: the closed shell is greater.
  const auto closed = restriction({{2, 0, 1, 0}, {4, 1, 0, 0}});
  // The totals are 0 for the closed shell and 0 + 1 = 1 for the radical, so the closed shell wins
  // although the radical holds 1 hydrogen against 0 at atom 2. A comparison that went atom by atom
  // from the start would give the opposite answer.
  const auto radical = restriction({{2, 1, 0, 0}, {4, 1, 0, 1}});
  EXPECT_EQ(compare_restrictions(closed, radical, true), std::strong_ordering::greater);
  EXPECT_EQ(compare_restrictions(radical, closed, true), std::strong_ordering::less);
  // Equal totals: more hydrogens, then more lone pairs, then fewer unpaired
  // electrons at the lowest differing atom.
  EXPECT_EQ(
      compare_restrictions(restriction({{1, 1, 0, 0}, {3, 0, 1, 0}}), restriction({{1, 0, 1, 0}, {3, 1, 0, 0}}), true),
      std::strong_ordering::greater);
  // Hydrogens are equal at 0, so the lone pairs decide, 2 against 1.
  EXPECT_EQ(compare_restrictions(restriction({{1, 0, 2, 0}}), restriction({{1, 0, 1, 0}}), true),
            std::strong_ordering::greater);
  // Both totals are 2 (2 + 0 and 1 + 1), so the first step ties. At atom 1 the left side has 2
  // unpaired electrons against 1, with equal hydrogens and lone pairs, and having more makes it
  // the lesser.
  EXPECT_EQ(
      compare_restrictions(restriction({{1, 0, 0, 2}, {2, 0, 0, 0}}), restriction({{1, 0, 0, 1}, {2, 0, 0, 1}}), true),
      std::strong_ordering::less);
  // Atoms only one side holds are skipped; Strict and an empty lhs are equal.
  EXPECT_EQ(
      compare_restrictions(restriction({{1, 1, 0, 0}, {5, 0, 0, 0}}), restriction({{1, 1, 0, 0}, {6, 3, 0, 0}}), true),
      std::strong_ordering::equal);
  EXPECT_EQ(compare_restrictions(closed, radical, false), std::strong_ordering::equal);
  // The right side has one unpaired electron and the left side none, yet the result is equal: with
  // no atom on the left there is nothing to rank, and the totals do not decide on their own.
  EXPECT_EQ(compare_restrictions({}, radical, true), std::strong_ordering::equal);
}

// The ranking needs literal numbers. A form whose unpaired electrons are still open stops the
// comparison, even when both sides are the same object, so callers must rank ground candidates
// only.
TEST(CompareRestrictions, StopsOnOpenFields) {
  Restriction open = {{AtomId(0), Open(chem::Element::N)}};
  EXPECT_EQ(vesk_test::stop_message([&] { (void)compare_restrictions(open, open, true); }),
            "tie-break requires literal unpaired electrons");
}

// ---------------------------------------------------------------------------
// select

TEST(AromaticitySelect, PyridineNarrowsTheNitrogen) {
  // The nitrogen is atom 3. Five carbons at 1 and the nitrogen at 1 make 6, which is 4n + 2 for n
  // = 1; a nitrogen giving 2 would make 7. One assignment survives on the electron count alone, so
  // no tie-break atoms are recorded.
  const auto m = Lifted("c1ccncc1");
  const auto out = daylight().select(m, admitted(m), ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined);
  const auto& s = value_of(*out);
  ASSERT_EQ(s.aromatic_systems.size(), 1u);
  EXPECT_EQ(s.aromatic_systems[0].first.size(), 6u);
  EXPECT_EQ(*s.aromatic_systems[0].second.electrons.counts(), (std::vector<std::int64_t>(6, 1)));
  EXPECT_TRUE(s.tie_breaks.empty());
  const auto* n = s.completions.get(AtomId(3));
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->size(), 1u);
  EXPECT_EQ(hydrogens(n->front()), 0);
  EXPECT_EQ(*n->front().lone_pairs.as_lit(), 1);
}

// Three carbons at 1, the [nH] at 2 and the bare nitrogen at 1 make 6. The two writings put the
// nitrogens at different ids, so the answer must not depend on which of them is met first.
TEST(AromaticitySelect, ImidazoleIsClosedShellInBothWritings) {
  // (text, the [nH] atom, the bare n atom)
  const std::vector<std::tuple<std::string_view, std::uint32_t, std::uint32_t>> cases = {{"c1cnc[nH]1", 4, 2},
                                                                                         {"[nH]1ccnc1", 0, 3}};
  for (const auto& [text, nh, bare] : cases) {
    const auto m = Lifted(text);
    const auto out = daylight().select(m, admitted(m), ValenceTieBreak::MostSaturated);
    ASSERT_TRUE(out.has_value()) << text;
    ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined) << text;
    const auto& s = value_of(*out);
    ASSERT_EQ(s.aromatic_systems.size(), 1u) << text;
    const auto* a = s.completions.get(AtomId(nh));
    const auto* b = s.completions.get(AtomId(bare));
    ASSERT_TRUE(a && b && a->size() == 1 && b->size() == 1) << text;
    EXPECT_EQ(*a->front().unpaired_electrons.count.as_lit(), 0) << text;
    EXPECT_EQ(*a->front().constraints.aromatic_valence()->count()->as_lit(), 2) << text;
    EXPECT_EQ(hydrogens(b->front()), 0) << text;
    EXPECT_EQ(*b->front().unpaired_electrons.count.as_lit(), 0) << text;
    EXPECT_EQ(*b->front().constraints.aromatic_valence()->count()->as_lit(), 1) << text;
  }
}

// Fused rings that each pass with one electron per atom when an [nH] keeps
// an unpaired electron read closed-shell: the [nH] gives its lone pair to
// the ring union. Written radicals, with no closed-shell reading, keep
// theirs. Each case runs twice: as read, and with one carbon given an extra
// candidate outside every system, which sends the component through the
// general evaluation instead of the incremental one.
TEST(AromaticitySelect, FewerElectronsNeverBuyAnUnpairedElectron) {
  // Expected values are compared in the order the selection returns them: systems as (members,
  // electrons) pairs, and the ids of decided atoms that keep unpaired electrons.
  struct Case {
    std::string_view text;
    std::vector<std::pair<std::size_t, std::int64_t>> systems;  // (members, electrons)
    std::vector<std::uint32_t> unpaired;                        // atoms chosen with unpaired electrons
  };
  // In c1cn2ccnc2[nH]1, for example, five carbons at 1, the fusion nitrogen at 2, the bare
  // nitrogen at 1 and the [nH] at 2 make 10 over 8 atoms. The last two entries are written
  // radicals: in c1cc[n]c1 four carbons at 1 need 2 from atom 3 to reach 6, and that atom keeps
  // its unpaired electron.
  const std::vector<Case> cases = {
      {"c1nc2cccc3cccc([nH]1)c32", {{13, 14}}, {}},
      {"c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3", {{24, 26}}, {}},
      {"c1cn2ccnc2[nH]1", {{8, 10}}, {}},
      {"O=c1cc[nH]c2ccnn12", {{9, 10}}, {}},
      {"CC[C@@H]1CN(C(=O)NCC(F)(F)F)C[C@@H]1c1cnc2cnc3[nH]ccc3n12", {{12, 14}}, {}},
      {"c1cc[nH]c1", {{5, 6}}, {}},
      {"c1ccc2[nH]ccc2c1", {{9, 10}}, {}},
      {"c1ncc2nc[nH]c2n1", {{9, 10}}, {}},
      {"c1ccc2c(c1)[nH]c1ccccc12", {{13, 14}}, {}},
      {"[c]1ccccc1", {{6, 6}}, {0}},
      {"c1cc[n]c1", {{5, 6}}, {3}},
  };
  for (const auto& c : cases)
    for (const bool general : {false, true}) {
      const auto m = Lifted(c.text);
      ResolveState state = admitted(m);
      if (general) {
        // Holds a copy of the first carbon whose leading candidate is present in the aromatic
        // count. Copying the list lets the loop finish reading the map before the entry is changed
        // and put back.
        std::optional<std::pair<AtomId, AtomCandidates>> carbon;
        for (const auto& [a, list] : state.completions.iter())
          if (!carbon && list.front().element == ir::ElementForm::lit(chem::Element::C) &&
              list.front().constraints.aromatic_valence()->kind() == ir::AromaticValenceForm::Kind::Present)
            carbon.emplace(a, list);
        ASSERT_TRUE(carbon.has_value()) << c.text;
        // The extra candidate equals the carbon's first one except that its aromatic valence is
        // absent, so choosing it would leave that carbon outside the system. It goes last and must
        // not win: the expected systems and unpaired atoms are the same in both runs.
        ir::AtomForm outside = carbon->second.front();
        outside.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::absent()}));
        carbon->second.push_back(outside);
        // Inserting under an id that is already there replaces that atom's list with the longer
        // one.
        state.completions.insert(carbon->first, carbon->second);
      }
      const auto out = daylight().select(m, state, ValenceTieBreak::MostSaturated);
      ASSERT_TRUE(out.has_value()) << c.text;
      ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined) << c.text << (general ? " (general)" : "");
      const auto& s = value_of(*out);
      std::vector<std::pair<std::size_t, std::int64_t>> systems;
      for (const auto& [atoms, form] : s.aromatic_systems) {
        const auto& counts = *form.electrons.counts();
        systems.emplace_back(atoms.size(), std::accumulate(counts.begin(), counts.end(), std::int64_t{0}));
      }
      EXPECT_EQ(systems, c.systems) << c.text << (general ? " (general)" : "");
      std::vector<std::uint32_t> unpaired;
      // Looks only at atoms narrowed to one candidate; the size test comes first so that an atom
      // still open is passed over. The count is then dereferenced as a literal, which holds for a
      // decided atom here.
      for (const auto& [a, list] : s.completions.iter())
        if (list.size() == 1 && *list.front().unpaired_electrons.count.as_lit() != 0) unpaired.push_back(a.value);
      EXPECT_EQ(unpaired, c.unpaired) << c.text << (general ? " (general)" : "");
    }
}

// The state a selection gives up at its budget: unchanged but for every
// atom of the one ring system left open, the budget named.
ResolveState past_budget(ResolveState state, std::size_t atoms) {
  // Marks atoms 0 to atoms - 1 in ascending order, so it fits only molecules that are one ring
  // system from end to end, such as the acenes. A substituent or a second component would be
  // marked wrongly.
  for (std::size_t i = 0; i < atoms; ++i)
    state.left_open.push_back({AtomId::from_index(i), OpenReason::AromaticBudget});
  return state;
}

// Strict here is the aromatic tie-break, a field of the resolver that concerns electron counts. It
// is separate from the valence tie-break passed to select, which the callers below leave at
// MostSaturated.
AromaticityResolver daylight_strict() {
  AromaticityResolver r = daylight();
  r.tie_break = AromaticityTieBreak::Strict;
  return r;
}

// Six inner rings with two nitrogens each give the 12 two-way atoms, hence 2^12 = 4096
// assignments; the extra nitrogen doubles that to 8192. The test pins both sides of this limit, so
// a change to it has to be made here as well.
TEST(AromaticitySelect, TwelveFlexibleAtomsAreEnumeratedThirteenAreSearched) {
  const auto m12 = Lifted(acene(8, true));
  const auto state12 = admitted(m12);
  std::size_t flexible = 0;
  // Counts the atoms with exactly two candidates by adding the comparison as 0 or 1. The assertion
  // after it guards the setup: if the valence source offered other candidates, the rest would no
  // longer sit at the limit.
  for (const auto& [a, list] : state12.completions.iter()) flexible += list.size() == 2;
  ASSERT_EQ(flexible, 12u);
  const auto out12 = daylight().select(m12, state12, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out12.has_value());
  ASSERT_EQ(out12->kind(), AromaticitySelection::Kind::Determined);
  const auto& s12 = value_of(*out12);
  // The molecule has 34 atoms, and with each giving 1 the union sums to 34 = 4 * 8 + 2. Four
  // nitrogens giving 2 would reach 38, also a 4n + 2 count over the same members, so fewer
  // electrons is what settles the choice and leaves the nitrogens without hydrogens.
  ASSERT_EQ(s12.aromatic_systems.size(), 1u);
  EXPECT_EQ(s12.aromatic_systems[0].first.size(), m12.atom_count());
  // Survivors with more electrons were dropped by the aromatic tie-break:
  // every member of the chosen system is a tie-break atom.
  EXPECT_EQ(s12.tie_breaks, s12.aromatic_systems[0].first);
  for (const auto& [a, list] : s12.completions.iter()) {
    ASSERT_EQ(list.size(), 1u);
    if (list.front().element == ir::ElementForm::lit(chem::Element::N)) {
      EXPECT_EQ(hydrogens(list.front()), 0);
    }
  }

  // Thirteen are more than are tried one by one: under the electron
  // tie-break the readings are searched best first and the same reading
  // comes back; under Strict, which ranks none, the component stays open at
  // its budget.
  const auto m13 = Lifted(acene(8, true, true));
  // The thirteenth nitrogen replaces the first carbon, so the molecule keeps its 34 atoms and the
  // expected system still covers all of them.
  const auto state13 = admitted(m13);
  const auto out13 = daylight().select(m13, state13, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out13.has_value());
  ASSERT_EQ(out13->kind(), AromaticitySelection::Kind::Determined);
  const auto& s13 = value_of(*out13);
  ASSERT_EQ(s13.aromatic_systems.size(), 1u);
  EXPECT_EQ(s13.aromatic_systems[0].first.size(), m13.atom_count());
  for (const auto& [a, list] : s13.completions.iter()) {
    ASSERT_EQ(list.size(), 1u);
    if (list.front().element == ir::ElementForm::lit(chem::Element::N)) {
      EXPECT_EQ(hydrogens(list.front()), 0);
    }
  }
  const auto strict13 = daylight_strict().select(m13, state13, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(strict13.has_value());
  ASSERT_EQ(strict13->kind(), AromaticitySelection::Kind::Underdetermined);
  // Giving up must not lose anything: the returned state equals the input, with both candidates
  // still on each nitrogen, plus one budget entry per atom.
  EXPECT_EQ(value_of(*strict13), past_budget(state13, m13.atom_count()));
}

// The oracle calls the Hückel rule directly on the rings for each combination and keeps the best
// key. Only the atom lists are compared with what select returns, so the check covers which
// systems are chosen and not how the candidates were narrowed.
TEST(AromaticitySelect, ElectronTieBreakPicksTheBestOfEveryAssignment) {
  // The systems chosen under the electron tie-break are those of the best
  // assignment by brute force: every combination of the flexible atoms'
  // counts through the whole Hückel rule, most members, then fewest
  // electrons, then the smallest member lists.
  const std::vector<std::string> cases = {acene(4, true),
                                          acene(3, true, true),
                                          acene(6, true),
                                          "c1cnc2nccnc2n1",
                                          "c1ncc2nc[nH]c2n1",
                                          "c1ccc2nc3ccccc3nc2c1",
                                          "c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3"};
  for (const auto& text : cases) {
    const auto m = Lifted(text);
    const auto state = admitted(m);
    const auto rule = std::get<HueckelAromaticity>(daylight().rule);
    // Rings depend on the graph and not on the counts, so they are found once and reused for each
    // combination.
    const auto rings = ir::RingSet::enumerate(m.graph(), rule.ring_limits.max_ring_size, true);
    std::vector<std::optional<std::uint8_t>> table(m.atom_count());
    std::vector<std::pair<AtomId, std::vector<std::optional<std::uint8_t>>>> flexible;
    // No constraint, no count and a count that is not a literal all map to an empty entry, which
    // tells the rule that the atom offers no electrons count. This differs from 0, a real count
    // that lets an atom join a system.
    const auto count_of = [](const ir::AtomForm& f) -> std::optional<std::uint8_t> {
      const auto* v = f.constraints.empty() ? nullptr : f.constraints.aromatic_valence();
      if (!v || !v->count() || !v->count()->as_lit()) return std::nullopt;
      return static_cast<std::uint8_t>(*v->count()->as_lit());
    };
    for (const auto& [a, list] : state.completions.iter()) {
      std::vector<std::optional<std::uint8_t>> choices;
      for (const auto& f : list) choices.push_back(count_of(f));
      // The first candidate's count is the fixed value for atoms that have no real choice. For
      // flexible atoms it is only a placeholder, overwritten at the start of each combination.
      table[a.index()] = choices.front();
      // Flexible means that the counts differ, not merely the candidates. Two candidates with the
      // same count would give the rule the same table twice.
      if (std::ranges::any_of(choices, [&](const auto& c) { return c != choices.front(); }))
        flexible.emplace_back(a, std::move(choices));
    }
    // Keeps the brute force affordable: twelve two-way atoms already mean 4096 runs of the rule
    // for one molecule.
    ASSERT_LE(flexible.size(), 12u) << text;
    std::optional<std::tuple<std::uint64_t, std::int64_t, std::vector<AtomSet>>> best;
    // One digit per flexible atom, holding the index of its current choice. Starting at all zeros
    // tries the first candidates together.
    std::vector<std::size_t> index(flexible.size(), 0);
    while (true) {
      for (std::size_t k = 0; k < flexible.size(); ++k) table[flexible[k].first.index()] = flexible[k].second[index[k]];
      auto systems = rule.find_from_rings(m, rings, AromaticValenceLookup(table));
      std::uint64_t members = 0;
      std::int64_t electrons = 0;
      std::vector<AtomSet> lists;
      for (const auto& [atoms, form] : systems) {
        members += atoms.size();
        for (std::int64_t e : *form.electrons.counts()) electrons += e;
        lists.push_back(atoms);
      }
      // The rule may report the systems in any order, so the lists are sorted before they enter
      // the key; otherwise equal results could compare as different.
      std::ranges::sort(lists);
      // The smallest key wins, so the member count is subtracted from the maximum to make more
      // members smaller. 14 members beat 10 whatever the electrons, then fewer electrons win, then
      // the lists decide.
      const std::tuple<std::uint64_t, std::int64_t, std::vector<AtomSet>> key{UINT64_MAX - members, electrons,
                                                                              std::move(lists)};
      if (!best || key < *best) best = key;
      // Steps the digits like an odometer: raise digit k, and if it reaches its number of choices,
      // set it to 0 and carry to the next. Two two-way atoms go through 00, 10, 01, 11. A carry
      // past the last digit ends the loop, and with no flexible atoms that happens after the
      // single pass.
      std::size_t k = 0;
      while (k < flexible.size() && ++index[k] == flexible[k].second.size()) index[k++] = 0;
      if (k == flexible.size()) break;
    }
    const auto out = daylight().select(m, state, ValenceTieBreak::MostSaturated);
    ASSERT_TRUE(out.has_value() && out->is_determined()) << text;
    std::vector<AtomSet> chosen;
    for (const auto& [atoms, form] : value_of(*out).aromatic_systems) chosen.push_back(atoms);
    std::ranges::sort(chosen);
    EXPECT_EQ(chosen, std::get<2>(*best)) << text;
  }
}

// Thirty-three inner rings with two nitrogens each give the 66 choices. In 64 bits 2^66 reduces to
// 0, which would pass a check against the budget and start an endless enumeration, so the product
// has to stop growing once it is over the limit.
TEST(AromaticitySelect, BudgetProductNeverWraps) {
  // 66 two-choice atoms in one component: 2^66 would wrap to a small number.
  const auto m = Lifted(acene(35, true));
  const auto state = admitted(m);
  const auto out = daylight_strict().select(m, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind(), AromaticitySelection::Kind::Underdetermined);
  EXPECT_EQ(value_of(*out), past_budget(state, m.atom_count()));
}

TEST(AromaticitySelect, QuickExitAndOpenCounts) {
  // Nothing aromatic asserted: the state comes back unchanged.
  const auto plain = Lifted("C1=CC=CC=C1");
  const auto state = admitted(plain);
  const auto out = daylight().select(plain, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind(), AromaticitySelection::Kind::Determined);
  // Equality covers the whole state, so the early return may not add tie-breaks, open entries or
  // narrowed candidates.
  EXPECT_EQ(value_of(*out), state);

  // An atom without candidates asserted aromatic with a set of counts.
  auto m = Lifted("c1ccccc1");
  // The count is set to the range from 1 up: the atom is asserted aromatic, but there is no single
  // number to add to the ring's sum.
  m.atom_mut(AtomId(0), [](ir::AtomViewMut& a) {
    a.form.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::present(ir::NumForm::range_from(1))}));
  });
  // Copies the admitted candidates except those of atom 0, so that its own form, with the open
  // count, is the only source left for that atom.
  ResolveState s = admitted(m);
  ResolveState without;
  for (const auto& [a, list] : s.completions.iter())
    if (a != AtomId(0)) without.completions.insert(a, list);
  const auto open = daylight().select(m, without, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(open.has_value());
  // The ring's sum cannot be formed, so the answer is Underdetermined. The state is the input as
  // it was, without the left-open entries that giving up at the budget adds.
  EXPECT_EQ(open->kind(), AromaticitySelection::Kind::Underdetermined);
  EXPECT_EQ(value_of(*open), without);
}

// With no ranking between the readings nothing is selected, and the candidates stay as they were.
// The kind is still Determined, so a caller has to look at the systems and completions to see that
// this ring was not decided.
TEST(AromaticitySelect, StrictValenceTieBreakLeavesTautomersOpen) {
  const auto m = Lifted("c1cnc[nH]1");
  const auto state = admitted(m);
  const auto out = daylight().select(m, state, ValenceTieBreak::Strict);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined);
  const auto& s = value_of(*out);
  EXPECT_TRUE(s.aromatic_systems.empty());
  EXPECT_EQ(s.completions, state.completions);
}

TEST(AromaticitySelect, AromaticAtomOutsideRingsContradictsUnderError) {
  // A chain atom written aromatic can join no ring.
  const auto m = Lifted("c1ccccc1-[cH3]");
  const auto state = admitted(m);
  // The rest only has meaning if the valence source admits atom 6 as aromatic; without a candidate
  // there is no aromatic claim to contradict, so the test is skipped and not failed.
  if (state.completions.get(AtomId(6)) == nullptr) GTEST_SKIP() << "the counts source gives no candidate";
  const auto out = daylight().select(m, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Contradictory);
  const auto& c = std::get<AromaticitySelection::Contradictory>(out->value).contradiction;
  EXPECT_EQ(c.message(),
            "aromaticity inconsistency: aromatic valence at atom AtomId(6) cannot produce a valid "
            "aromatic system");
  // The same input under Keep comes back Determined: the policy alone turns an unfulfilled
  // aromatic claim from a contradiction into something tolerated.
  AromaticityResolveConfig keep;
  keep.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  const auto kept = daylight(keep).select(m, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->kind(), AromaticitySelection::Kind::Determined);
}

// Lifted benzene with an aromatic system over the given atoms added.
ir::Molecule benzene_with_system(std::vector<AtomId> members) {
  // The molecule is rebuilt from entries so that the system is part of it from the start. Atoms
  // and bonds are copied in id order, so their ids stay those of the lifted ring.
  const auto m = Lifted("c1ccccc1");
  ir::MoleculeEntries e;
  e.atoms.assign(m.atom_forms().begin(), m.atom_forms().end());
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
    const auto v = m.bond(BondId(b));
    e.bonds.push_back(ir::BondEntry{v.atoms.first, v.atoms.second, *v.form});
  }
  // Read before the members are moved: the initializers below run left to right, so the vector
  // would already be given away when its length is needed for the electron counts.
  const std::size_t n = members.size();
  e.aromatic_systems.push_back(ir::AromaticSystemEntry{
      std::move(members), ir::AromaticSystemForm::from_electrons(std::vector<std::int64_t>(n, 1))});
  return ir::Molecule::from_entries(std::move(e));
}

// A system already in the molecule is a claim that the rule has to find again with the same
// members. All six atoms match the ring; five of them match nothing the rule finds, and the error
// names the system by its id.
TEST(AromaticitySelect, ExistingSystemsMustBeReproduced) {
  const auto whole = benzene_with_system({AtomId(0), AtomId(1), AtomId(2), AtomId(3), AtomId(4), AtomId(5)});
  const auto kept = daylight().select(whole, admitted(whole), ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->kind(), AromaticitySelection::Kind::Determined);
  // One system, not two: the one already there and the one found count as the same.
  ASSERT_EQ(value_of(*kept).aromatic_systems.size(), 1u);

  const auto part = benzene_with_system({AtomId(0), AtomId(1), AtomId(2), AtomId(3), AtomId(4)});
  const auto state = admitted(part);
  const auto out = daylight().select(part, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Contradictory);
  EXPECT_EQ(std::get<AromaticitySelection::Contradictory>(out->value).contradiction.message(),
            "aromaticity inconsistency: aromatic system AromaticSystemId(0) is not realizable under the selected "
            "model");
  // Both policies are set to Keep. The unmatched system leaves the ring without a selected system,
  // so its aromatic atoms also have to be allowed to stay uncovered for the outcome to be
  // Determined.
  AromaticityResolveConfig keep;
  keep.aromatic_system_failure = AromaticityFailurePolicy::Keep;
  keep.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  const auto left = daylight(keep).select(part, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(left->kind(), AromaticitySelection::Kind::Determined);
  EXPECT_TRUE(value_of(*left).aromatic_systems.empty());
  EXPECT_EQ(value_of(*left).completions, state.completions);
}

// Only the element and the aromatic count are fixed and the other fields stay open.
// compare_restrictions stops on such forms, so they suit atoms that no tie-break has to rank.
ir::AtomForm aromatic_candidate(std::int64_t count) {
  ir::AtomForm f = Open(chem::Element::C);
  f.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::present(Lit(count))}));
  return f;
}

TEST(AromaticitySelect, PruningDropsRingsThatCannotReachHueckelCounts) {
  // A six-ring of aromatic bonds: five atoms give 1, the sixth 2, 3 or 4, so
  // the ring sums to 7, 8 or 9 and no assignment survives.
  const auto m = chemistry_test::Mol(std::vector<ir::AtomForm>(6, Open(chem::Element::C)),
                                     {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 4, -1}, {4, 5, -1}, {0, 5, -1}});
  // The sums to reach are 6 or 10, and 5 + 2, 5 + 3 and 5 + 4 all fall between them. With no
  // system found, the contradiction names atom 0, the lowest uncovered atom, and not atom 5, whose
  // choices caused it.
  ResolveState state;
  for (std::uint32_t a = 0; a < 5; ++a) state.completions.insert(AtomId(a), {aromatic_candidate(1)});
  state.completions.insert(AtomId(5), {aromatic_candidate(2), aromatic_candidate(3), aromatic_candidate(4)});
  const auto out = daylight().select(m, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Contradictory);
  EXPECT_EQ(std::get<AromaticitySelection::Contradictory>(out->value).contradiction.message(),
            "aromaticity inconsistency: aromatic valence at atom AtomId(0) cannot produce a valid aromatic system");

  // With 1 among the choices the ring can reach 6: that assignment wins.
  state.completions.insert(AtomId(5), {aromatic_candidate(2), aromatic_candidate(1), aromatic_candidate(4)});
  // The sums are now 7, 6 and 9 for the choices 2, 1 and 4. Just one assignment survives, so even
  // Strict selects it, and no tie-break is recorded because nothing was ranked.
  const auto ok = daylight().select(m, state, ValenceTieBreak::Strict);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->kind(), AromaticitySelection::Kind::Determined);
  const auto& s = value_of(*ok);
  ASSERT_EQ(s.aromatic_systems.size(), 1u);
  EXPECT_EQ(*s.aromatic_systems[0].second.electrons.counts(), (std::vector<std::int64_t>(6, 1)));
  ASSERT_EQ(s.completions.get(AtomId(5))->size(), 1u);
  EXPECT_EQ(s.completions.get(AtomId(5))->front(), aromatic_candidate(1));
  EXPECT_TRUE(s.tie_breaks.empty());
}

TEST(AromaticitySelect, ChoicesOfOneAndNoneMakeAnAtomFlexible) {
  // Atom 5's first candidate is not aromatic (no aromatic valence), its
  // second gives 1: the atom is flexible, and choosing the second lets the
  // ring sum to 6.
  const auto m = chemistry_test::Mol(std::vector<ir::AtomForm>(6, Open(chem::Element::C)),
                                     {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 4, -1}, {4, 5, -1}, {0, 5, -1}});
  // Absent is a statement that the atom takes no part, unlike a missing constraint. Picking this
  // candidate leaves five atoms at 1 and no closed ring, so only the second one can give a system.
  ir::AtomForm not_aromatic = Open(chem::Element::C);
  not_aromatic.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::absent()}));
  ResolveState state;
  for (std::uint32_t a = 0; a < 5; ++a) state.completions.insert(AtomId(a), {aromatic_candidate(1)});
  state.completions.insert(AtomId(5), {not_aromatic, aromatic_candidate(1)});
  const auto out = daylight().select(m, state, ValenceTieBreak::Strict);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined);
  const auto& s = value_of(*out);
  ASSERT_EQ(s.aromatic_systems.size(), 1u);
  EXPECT_EQ(s.aromatic_systems[0].first.size(), 6u);
  // The winner stands second in the list, so this also shows that narrowing keeps the chosen
  // candidate and not simply the first.
  EXPECT_EQ(*s.completions.get(AtomId(5)), AtomCandidates{aromatic_candidate(1)});
  EXPECT_TRUE(s.tie_breaks.empty());
}

TEST(AromaticitySelect, MostSaturatedNeedsOneGreatestRestriction) {
  // Atom 5 may give 2 (the ring sums to 7: no system) or 1 through two
  // candidates that differ in the sign of their charge only (equal under
  // the restriction order), in the second round in the size of their charge
  // (the smaller wins, though it holds fewer hydrogens), in the third in
  // hydrogens.
  const auto m = chemistry_test::Mol(std::vector<ir::AtomForm>(6, Open(chem::Element::C)),
                                     {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 4, -1}, {4, 5, -1}, {0, 5, -1}});
  // The arguments are charge, hydrogens and aromatic count. Lone pairs and unpaired electrons are
  // literal zeros, so the forms can be ranked without stopping on an open field.
  const auto ground = [](std::int64_t charge, std::int64_t h, std::int64_t av) {
    ir::AtomForm f = chemistry_test::Ground(chem::Element::C, charge, h, 0, 0);
    f.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::present(Lit(av))}));
    return f;
  };
  ResolveState state;
  for (std::uint32_t a = 0; a < 5; ++a) state.completions.insert(AtomId(a), {aromatic_candidate(1)});
  // The first candidate drops out on the sum of 7. The other two both give 6 with one hydrogen
  // each, and charges of -1 and 1 have the same size, so neither is greater.
  state.completions.insert(AtomId(5), {ground(0, 0, 2), ground(-1, 1, 1), ground(1, 1, 1)});
  const auto tied = daylight().select(m, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(tied.has_value());
  ASSERT_EQ(tied->kind(), AromaticitySelection::Kind::Determined);
  // Nothing selected, no atom left uncovered; the two readings, which no
  // symmetry exchanges, are noted for the rest of the molecule to tell apart.
  ResolveState open = value_of(*tied);
  ASSERT_EQ(open.open_ties.size(), 1u);
  const auto& readings = open.open_ties.front();
  ASSERT_EQ(readings.size(), 2u);
  for (const auto& reading : readings) {
    ASSERT_EQ(reading.size(), 1u);
    EXPECT_EQ(reading.front().first, AtomId(5));
    EXPECT_EQ(reading.front().second.implicit_hydrogens, ground(1, 1, 1).implicit_hydrogens);
  }
  EXPECT_FALSE(readings[0].front().second == readings[1].front().second);
  // Once the noted tie is taken away the state must equal the input: all three candidates remain
  // on atom 5, including the one that cannot form a system.
  open.open_ties.clear();
  EXPECT_EQ(open, state);

  // The neutral candidate with one hydrogen wins both rounds. Against charge 1 with two hydrogens
  // it wins on the smaller charge, which therefore ranks before hydrogens; against charge 1 with
  // none it is ahead on both.
  for (const ir::AtomForm& other : {ground(1, 2, 1), ground(1, 0, 1)}) {
    state.completions.insert(AtomId(5), {ground(0, 0, 2), ground(0, 1, 1), other});
    const auto out = daylight().select(m, state, ValenceTieBreak::MostSaturated);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined);
    const auto& s = value_of(*out);
    ASSERT_EQ(s.aromatic_systems.size(), 1u);
    EXPECT_EQ(*s.completions.get(AtomId(5)), AtomCandidates{ground(0, 1, 1)});
    // Here two candidates survived the electron count and the ranking chose between them, so atom
    // 5 is recorded as a tie-break atom.
    EXPECT_EQ(s.tie_breaks, std::vector<AtomId>{AtomId(5)});
  }
}

TEST(AromaticitySelect, TieBreaksComeBackSortedWithoutRepeats) {
  const auto m = Lifted("c1cnc[nH]1");
  ResolveState state = admitted(m);
  // The incoming list is unsorted, names atom 9 twice and names it although the molecule has only
  // atoms 0 to 4. Ids from earlier steps are merged as they are, neither checked against the
  // molecule nor dropped.
  state.tie_breaks = {AtomId(9), AtomId(2), AtomId(9), AtomId(0)};
  const auto out = daylight().select(m, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined);
  // The two nitrogens chose between candidates: 2 and 4 join 0 and 9.
  EXPECT_EQ(value_of(*out).tie_breaks, (std::vector<AtomId>{AtomId(0), AtomId(2), AtomId(4), AtomId(9)}));
}

// Rings that share a bond are decided together, so one open choice holds back the whole component.
// Rings that are merely linked are decided apart: in the joined molecule atoms 0 to 5 are selected
// while the imidazole at 6 to 10 is left.
TEST(AromaticitySelect, FusedRingsShareAComponentJoinedRingsDoNot) {
  // Under the Strict valence tie-break an imidazole stays open. Joined by a
  // single bond, the benzene ring is still selected; fused, it stays open
  // with the imidazole.
  const auto joined = Lifted("c1ccccc1-c1cnc[nH]1");
  const auto a = daylight().select(joined, admitted(joined), ValenceTieBreak::Strict);
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->kind(), AromaticitySelection::Kind::Determined);
  ASSERT_EQ(value_of(*a).aromatic_systems.size(), 1u);
  EXPECT_EQ(value_of(*a).aromatic_systems[0].first,
            (std::vector<AtomId>{AtomId(0), AtomId(1), AtomId(2), AtomId(3), AtomId(4), AtomId(5)}));

  const auto fused = Lifted("c1ccc2[nH]cnc2c1");
  const auto b = daylight().select(fused, admitted(fused), ValenceTieBreak::Strict);
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->kind(), AromaticitySelection::Kind::Determined);
  EXPECT_TRUE(value_of(*b).aromatic_systems.empty());
}

TEST(AromaticitySelect, DisjointCopiesGiveTheSystemsOfOneCopyEach) {
  // Each ring component is judged on its own rings: n pyrroles in a row
  // (joined by single bonds) give n five-atom systems, each the first one
  // shifted by five atoms per copy.
  const auto one = Lifted("c1cc[nH]c1");
  const auto single = daylight().select(one, admitted(one), ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(single.has_value() && single->is_determined());
  ASSERT_EQ(value_of(*single).aromatic_systems.size(), 1u);
  // These are references into `single`, which has to stay alive until the comparison loop ends.
  const auto& [first_atoms, first_form] = value_of(*single).aromatic_systems[0];
  std::string text;
  constexpr std::uint32_t kCopies = 200;
  // Each copy closes ring label 1 before the next one opens it, so the label can be reused. Every
  // copy has five atoms, so copy i starts at atom 5 * i and the chain ends with 1000 atoms.
  for (std::uint32_t i = 0; i < kCopies; ++i) text += "c1cc[nH]c1";
  const auto chain = Lifted(text);
  const auto out = daylight().select(chain, admitted(chain), ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out.has_value() && out->is_determined());
  const auto& systems = value_of(*out).aromatic_systems;
  ASSERT_EQ(systems.size(), kCopies);
  for (std::uint32_t i = 0; i < kCopies; ++i) {
    std::vector<AtomId> shifted;
    // Atom 2 of the first copy, for example, becomes 2 + 5 * 3 = 17 in copy 3. Comparing by index
    // also requires the systems to come back in the order of their copies.
    for (AtomId a : first_atoms) shifted.push_back(AtomId(a.value + 5 * i));
    EXPECT_EQ(systems[i].first, shifted) << i;
    EXPECT_EQ(systems[i].second, first_form) << i;
  }
}

TEST(AromaticitySelect, UnionLimitCountsEachGroupOfRingsOnItsOwn) {
  // Azulene is aromatic only through the union of its two rings. The union
  // limit counts the unions of each group of fused rings on its own: with
  // two azulenes and a limit of one, each has its union and its system, as
  // one azulene alone does; a limit of zero gives neither, and their atoms
  // (all declared aromatic) fail the final check.
  const auto with_limit = [&](const ir::Molecule& m, std::uint64_t max_unions) {
    // Changes a fresh copy of the model, so the limit of one call does not leak into the next.
    // Reading the Hückel alternative throws if the model were to hold another rule.
    AromaticityModel model = AromaticityModel::daylight();
    std::get<AromaticityRule::Hueckel>(model.rule.rule).ring_limits.max_unions = max_unions;
    return AromaticityResolver::with_config(model, {}).select(m, admitted(m), ValenceTieBreak::MostSaturated);
  };
  // Azulene's rings sum to 5 and 7, neither of them 4n + 2, while the union has 10 atoms and 10
  // electrons. The third text puts a naphthalene between two azulenes, so a limit shared across
  // the molecule would be used up before the last one.
  for (const std::string_view text :
       {"c1ccc2cccc2cc1", "c1ccc2cccc2cc1.c1ccc2cccc2cc1", "c1ccc2cccc2cc1.c1ccc2ccccc2c1.c1ccc2cccc2cc1"}) {
    SCOPED_TRACE(text);
    const auto m = Lifted(text);
    const auto one = with_limit(m, 1);
    ASSERT_TRUE(one.has_value() && one->is_determined());
    const auto& systems = value_of(*one).aromatic_systems;
    // A dot separates the pieces of the text, so the dots plus one give the number of pieces, and
    // each must yield one system of ten atoms.
    ASSERT_EQ(systems.size(), std::ranges::count(text, '.') + 1);
    for (const auto& system : systems) EXPECT_EQ(system.first.size(), 10u);
    const auto none = with_limit(m, 0);
    ASSERT_TRUE(none.has_value());
    ASSERT_EQ(none->kind(), AromaticitySelection::Kind::Contradictory);
    EXPECT_EQ(none->contradiction()->kind(), AromaticityContradiction::Kind::Inconsistency);
  }
}

TEST(AromaticitySelect, RenumberingMapsTheOutcome) {
  // Molecules whose aromatic choice has one closed-shell answer: any atom
  // numbering gives the same systems and narrowed candidates, renumbered.
  const std::vector<std::string_view> cases = {"c1ccccc1",   "c1ccc2ccccc2c1",   "c1ccc2cccc2cc1",     "c1ccncc1",
                                               "c1cnc[nH]1", "c1ccc2[nH]ccc2c1", "c1ccc2ncccc2c1",     "O=c1cccc[nH]1",
                                               "c1ccoc1",    "Cc1ccsc1",         "c1ccc(-c2ccncc2)cc1"};
  // A fixed seed makes the shuffles the same in each run, so a failure can be repeated.
  std::mt19937 rng(41);
  for (const auto text : cases) {
    const auto m = Lifted(text);
    const auto base = daylight().select(m, admitted(m), ValenceTieBreak::MostSaturated);
    ASSERT_TRUE(base.has_value() && base->is_determined()) << text;
    const std::size_t n = m.atom_count();
    for (int round = 0; round < 10; ++round) {
      // `to` leads from old ids to new ones and `back` the other way. The systems of the
      // renumbered molecule are read through `back`, the candidates of the original are looked up
      // through `to`; swapping them would still compile.
      const auto [r, to, back] = aromatic_rule_test::renumbered(m, rng);
      const auto out = daylight().select(r, admitted(r), ValenceTieBreak::MostSaturated);
      ASSERT_TRUE(out.has_value() && out->is_determined()) << text;
      // Systems as sets of (old atom, electrons), in any order.
      const auto as_sets = [](const ResolveState& s, const std::vector<std::uint32_t>& map) {
        std::vector<std::vector<std::pair<std::uint32_t, std::int64_t>>> out;
        for (const auto& [atoms, form] : s.aromatic_systems) {
          std::vector<std::pair<std::uint32_t, std::int64_t>> sys;
          for (std::size_t i = 0; i < atoms.size(); ++i)
            sys.emplace_back(map[atoms[i].index()], (*form.electrons.counts())[i]);
          std::ranges::sort(sys);
          out.push_back(std::move(sys));
        }
        std::ranges::sort(out);
        return out;
      };
      std::vector<std::uint32_t> identity(n);
      std::iota(identity.begin(), identity.end(), 0u);
      EXPECT_EQ(as_sets(*out->result(), back), as_sets(*base->result(), identity)) << text;
      // The whole list is compared for each atom, so the candidates must agree in their order as
      // well as in their content.
      for (const auto& [a, list] : base->result()->completions.iter()) {
        const auto* other = out->result()->completions.get(AtomId(to[a.index()]));
        ASSERT_NE(other, nullptr) << text;
        EXPECT_EQ(*other, list) << text << " atom " << a.index();
      }
    }
  }
}

// Each input first runs on a thread of its own for a reference, then again on this thread in four
// shuffled orders. A table entry left behind by an earlier selection would show up as a text that
// differs from the reference.
TEST(AromaticitySelect, SelectionsOnOneThreadAreIndependent) {
  // A selection keeps its working tables for the next one on its thread.
  // Whatever came before (larger or smaller molecules, rejected ones, other
  // tie-breaks), each outcome is the one a fresh thread gives.
  std::string pyrroles;
  for (int i = 0; i < 40; ++i) pyrroles += "c1cc[nH]c1";
  const std::vector<std::string> texts = {acene(5, false),
                                          acene(4, true),
                                          acene(3, true, true),
                                          "c1ccc2cccc2cc1.c1ccc2cccc2cc1",
                                          pyrroles,
                                          "c1ccccc1",
                                          "CC",
                                          "c1cnc[nH]1",
                                          "c1ccc2[nH]cnc2c1",
                                          "C1CC1c1ccncc1",
                                          "c1cccc1",
                                          "O=c1cccc[nH]1",
                                          "c1cc2ccc3cccc4ccc(c1)c2c34",
                                          "C1CCCCC1"};
  std::vector<ir::Molecule> molecules;
  for (const auto& t : texts) molecules.push_back(Lifted(t));
  // The tie-break depends on the input's index and not on its place in the shuffled order, so the
  // rerun of input i is comparable with its reference. Inputs 1, 4, 7, 10 and 13 run under Strict.
  const auto tie_break = [](std::size_t i) {
    return i % 3 == 1 ? ValenceTieBreak::Strict : ValenceTieBreak::MostSaturated;
  };
  const auto outcome = [&](std::size_t i) {
    const auto out = daylight().select(molecules[i], admitted(molecules[i]), tie_break(i));
    // Comparing the debug text covers errors and contradictions as well as states, with one
    // comparison for all of them.
    return out.has_value() ? vesk::debug(*out) : vesk::debug(out.error());
  };
  std::vector<std::string> fresh(texts.size());
  // Joined at once, so the threads run one after another. That also keeps the capture by reference
  // valid, since i does not advance while a thread is reading it.
  for (std::size_t i = 0; i < texts.size(); ++i) std::thread([&] { fresh[i] = outcome(i); }).join();
  std::vector<std::size_t> order(texts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    std::ranges::shuffle(order, rng);
    for (const std::size_t i : order) EXPECT_EQ(outcome(i), fresh[i]) << texts[i];
  }
}

// A count of 0 is not the same as taking no part: the carbon is a member of the system and only
// adds nothing to the sum.
TEST(AromaticitySelect, ExocyclicDoubleBondsGiveNoElectrons) {
  // A carbon with an exocyclic double bond gets one candidate, aromatic
  // valence 0. 2-Pyridone's ring then sums to 6 and is aromatic; a benzene
  // ring with two exocyclic double bonds sums to 4: no system, and the
  // final check names its first such carbon.
  const auto pyridone = Lifted("O=c1cccc[nH]1");
  const auto state = admitted(pyridone);
  ASSERT_EQ(state.completions.get(AtomId(1))->size(), 1u);
  EXPECT_EQ(*state.completions.get(AtomId(1))->front().constraints.aromatic_valence()->count()->as_lit(), 0);
  const auto out = daylight().select(pyridone, state, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->kind(), AromaticitySelection::Kind::Determined);
  ASSERT_EQ(value_of(*out).aromatic_systems.size(), 1u);
  // The members are atoms 1 to 6 in id order: the carbonyl carbon gives 0, four carbons give 1
  // each and the [nH] gives 2, which makes 6. The oxygen, atom 0, is no member.
  EXPECT_EQ(*value_of(*out).aromatic_systems[0].second.electrons.counts(),
            (std::vector<std::int64_t>{0, 1, 1, 1, 1, 2}));

  // Atoms 1 and 6 carry the outer double bonds, so the ring sums to 0 + 4 * 1 + 0 = 4, which is
  // not 4n + 2. Both stay uncovered and the message names the lower one.
  const auto quinoid = Lifted("C=c1ccccc1=C");
  const auto qstate = admitted(quinoid);
  for (std::uint32_t a : {1u, 6u}) {
    ASSERT_EQ(qstate.completions.get(AtomId(a))->size(), 1u);
    EXPECT_EQ(*qstate.completions.get(AtomId(a))->front().constraints.aromatic_valence()->count()->as_lit(), 0);
  }
  const auto q = daylight().select(quinoid, qstate, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(q.has_value());
  ASSERT_EQ(q->kind(), AromaticitySelection::Kind::Contradictory);
  EXPECT_EQ(q->contradiction()->message(),
            "aromaticity inconsistency: aromatic valence at atom AtomId(1) cannot produce a valid aromatic system");
}

// Checks that the Clar and Hmo rules can be run through the same select call on a plain ring, both
// with the strict valence tie-break. Only the kind is looked at; which systems come back is not.
TEST(AromaticitySelect, OtherRulesFindBenzene) {
  const auto m = Lifted("c1ccccc1");
  AromaticityModel clar{ElementScope::any(), {AromaticityRule::Clar{}}, {}};
  const auto out = AromaticityResolver::with_config(clar, {}).select(m, admitted(m), ValenceTieBreak::Strict);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind(), AromaticitySelection::Kind::Determined);
  AromaticityModel hmo{ElementScope::any(), {AromaticityRule::Hmo{0.1}}, {}};
  const auto out2 = AromaticityResolver::with_config(hmo, {}).select(m, admitted(m), ValenceTieBreak::Strict);
  ASSERT_TRUE(out2.has_value());
  EXPECT_EQ(out2->kind(), AromaticitySelection::Kind::Determined);
}

TEST(AromaticitySelect, MessagesOfContradictionsAndErrors) {
  using C = AromaticityContradiction;
  // The values are built directly, without a selection behind them, so the wording can be pinned
  // for cases that a molecule would reach only with effort. The prefix names the rule and the
  // payload text is added unchanged.
  EXPECT_EQ((C{C::InvalidHmoInput{"zero pi-electrons"}}.message()), "hmo: invalid input: zero pi-electrons");
  EXPECT_EQ((C{C::NonBenzenoidInput{"x"}}.message()), "clar: non-benzenoid input: x");
  EXPECT_EQ((AromaticityError{AromaticityError::MissingHmoParameters{"y"}}.message()), "hmo: missing parameters: y");
  // debug prints the structure, with alternative names, fields and quoted strings, whereas message
  // gives the sentence for a reader. The thread test above compares debug texts, so values that
  // should count as different must print differently.
  EXPECT_EQ(debug(AromaticityError{AromaticityError::RuleNotBuilt{"Clar"}}), "RuleNotBuilt(\"Clar\")");
  EXPECT_EQ(debug(C{C::Inconsistency{{AromaticityInconsistency::InvalidAromaticValence{AtomId(2)}}}}),
            "Inconsistency(InvalidAromaticValence { atom: AtomId(2) })");
}

}  // namespace
