// Deltas from updates and from entity states, inverse, remapping, and
// applying changes to forms.

#include <gtest/gtest.h>

#include "delta_test_util.hpp"
#include "vesk/ir/delta/from_states.hpp"
#include "vesk/ir/edit/edits.hpp"

namespace {

using namespace delta_test;
using vesk::ir::EntitySpan;
using vesk::ir::IdRemapping;

TEST(ForUpdate, AtomFieldsThenConstraints) {
  AtomForm cur = Carbon(0);
  cur.constraints.set(Valence(Lit(4)));
  // An update that names nothing yields no deltas, so an empty result means no change.
  EXPECT_TRUE(AtomDelta::for_update(AtomId(2), cur, AtomUpdate{}).empty());
  AtomUpdate u;
  u.charge = Set({0});  // equivalent: nothing
  u.lone_pairs = Lit(1);
  // Only the count is given. The multiplicity in the expected delta below is therefore copied from
  // the current form.
  u.unpaired_electrons.count = Lit(2);
  u.constraints = Atoms({Valence(NumForm::undetermined()), Degree(NumForm::undetermined()), TotalHydrogens(Lit(1))});
  const auto got = AtomDelta::for_update(AtomId(2), cur, u);
  using C = AtomFieldChange;
  const std::vector<AtomDelta> expected = {
      AtomDelta::ModifyField{AtomId(2), C{C::LonePairs{cur.lone_pairs, Lit(1)}}},
      AtomDelta::ModifyField{
          AtomId(2), C{C::UnpairedElectrons{cur.unpaired_electrons,
                                            UnpairedElectronsForm{Lit(2), cur.unpaired_electrons.multiplicity}}}},
      // The undetermined valence removes the key; the undetermined degree
      // names a key the form lacks: nothing.
      AtomDelta::ModifyConstraint{AtomId(2), Valence(Lit(4)), std::nullopt},
      AtomDelta::ModifyConstraint{AtomId(2), std::nullopt, TotalHydrogens(Lit(1))},
  };
  // Size and membership are checked for all four deltas, but positions just for the two field
  // changes, which come first. The test does not pin the order among the constraint changes.
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& e : expected) EXPECT_NE(std::ranges::find(got, e), got.end()) << vesk::debug(e);
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[1], expected[1]);
}

TEST(ForUpdate, UnpairedElectronsKeepTheComponentLeftOut) {
  AtomForm cur = Carbon(0);
  cur.unpaired_electrons = UnpairedElectronsForm{Lit(0), Lit(1)};
  AtomUpdate u;
  // Set({0}) is equivalent to the current Lit(0) and the multiplicity is left out, so neither
  // component changes.
  u.unpaired_electrons.count = Set({0});
  EXPECT_TRUE(AtomDelta::for_update(AtomId(0), cur, u).empty());
  u.unpaired_electrons.count = Lit(2);
  using C = AtomFieldChange;
  // A change carries both components on either side: the count goes from 0 to 2 while the
  // multiplicity 1 is repeated unchanged.
  EXPECT_EQ(AtomDelta::for_update(AtomId(0), cur, u),
            (std::vector<AtomDelta>{AtomDelta::ModifyField{
                AtomId(0), C{C::UnpairedElectrons{cur.unpaired_electrons, UnpairedElectronsForm{Lit(2), Lit(1)}}}}}));
}

TEST(ForUpdate, UnpairedElectronsCompareComponentByComponent) {
  // A count that admits nothing, on both sides: the multiplicities still
  // decide (the forms as wholes would both normalise to a contradiction).
  AtomForm cur = Carbon(0);
  cur.unpaired_electrons = UnpairedElectronsForm{Set({}), Lit(1)};
  AtomUpdate u;
  // The count is left out and so comes from the current form, which gives the target Set({}) with
  // multiplicity 2.
  u.unpaired_electrons.multiplicity = Lit(2);
  using C = AtomFieldChange;
  const UnpairedElectronsForm target{Set({}), Lit(2)};
  EXPECT_EQ(AtomDelta::for_update(AtomId(0), cur, u),
            (std::vector<AtomDelta>{
                AtomDelta::ModifyField{AtomId(0), C{C::UnpairedElectrons{cur.unpaired_electrons, target}}}}));
  // Applying a change expects the same per-component match.
  AtomForm f = cur;
  // apply_field returns true when it applied the change. Here the change expects multiplicity 2
  // while the form holds 1, so it is refused and the form stays as it was.
  EXPECT_FALSE(vesk::ir::apply_field(f, C{C::UnpairedElectrons{target, UnpairedElectronsForm{Lit(0), Lit(1)}}}));
  EXPECT_EQ(f, cur);
  // The empty counts on both sides match each other, so the expectation holds and the target is
  // written whole.
  EXPECT_TRUE(vesk::ir::apply_field(f, C{C::UnpairedElectrons{cur.unpaired_electrons, target}}));
  EXPECT_EQ(f.unpaired_electrons, target);
}

// The update builders of edit batches and the deltas of an update follow one
// rule: the same changes, in the same order.
TEST(ForUpdate, SameChangesAsTheEditBuilders) {
  using vesk::ir::Edit;
  using vesk::ir::Edits;
  AtomForm cur = Carbon(0);
  cur.constraints.set(Valence(Lit(4)));
  AtomUpdate u;
  u.element = El(vesk::chem::Element::N);
  u.charge = Set({0});
  u.unpaired_electrons.count = Lit(1);
  u.constraints = Atoms({Valence(NumForm::undetermined()), TotalHydrogens(Lit(1))});
  Edits built;
  // The current form is passed along because each change records the old value next to the new
  // one.
  built.update_atom(vesk::ir::AtomHandle::id(AtomId(4)), cur, u);
  Edits expected;
  // Translates each delta into the edit with the same content, with the id wrapped in a handle.
  // Comparing the two batches then checks the order as well.
  for (auto& d : AtomDelta::for_update(AtomId(4), cur, u)) {
    if (const auto* m = d.get_if<AtomDelta::ModifyField>())
      expected.push(Edit::ModifyAtomField{vesk::ir::AtomHandle::id(m->id), m->change});
    else if (const auto* c = d.get_if<AtomDelta::ModifyConstraint>())
      expected.push(Edit::ModifyAtomConstraint{vesk::ir::AtomHandle::id(c->id), c->old, c->new_});
  }
  // Element, unpaired electrons, the removed valence and the added hydrogens make four; the
  // equivalent charge adds none. The count also keeps two empty batches from passing as equal.
  EXPECT_EQ(built.entries().size(), 4u);
  EXPECT_EQ(built, expected);

  using vesk::ir::StereoAtomConstraintForm;
  using vesk::ir::StereoConfigurationUpdate;
  const auto topic = StereoAtomConstraintForm(StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{
      vesk::ir::StereoLigandPair::of(0, 2), vesk::ir::TopicityRelationForm::lit(vesk::ir::Topicity::Enantiotopic)}});
  vesk::ir::StereoAtomUpdate su;
  su.constraints.set(topic);
  su.configuration = StereoConfigurationUpdate::Undetermined{};
  const auto scur = StereoForm(Tet(StereoCoset::lit(1)));
  Edits sbuilt;
  sbuilt.update_stereo_atom(vesk::ir::StereoAtomHandle::id(StereoAtomId(2)), scur, su);
  Edits sexpected;
  // Stereo constraint changes also carry a stereo kind, which must be handed over with the old and
  // new values.
  for (auto& d : StereoAtomDelta::for_update(StereoAtomId(2), scur, su)) {
    if (const auto* m = d.get_if<StereoAtomDelta::ModifyField>())
      sexpected.push(Edit::ModifyStereoAtomField{vesk::ir::StereoAtomHandle::id(m->id), m->change});
    else if (const auto* c = d.get_if<StereoAtomDelta::ModifyConstraint>())
      sexpected.push(Edit::ModifyStereoAtomConstraint{vesk::ir::StereoAtomHandle::id(c->id), c->kind, c->old, c->new_});
  }
  // One entry clears the configuration and one adds the topicity.
  EXPECT_EQ(sbuilt.entries().size(), 2u);
  EXPECT_EQ(sbuilt, sexpected);
}

TEST(FuseField, KeepsAChangeThatLeadsBack) {
  using C = AtomFieldChange;
  // Fusing needs the first change's new value to match the second's old one by equivalence, as
  // Lit(1) and Set({1}) do. The result from 0 to 0 is kept as a change and not dropped.
  EXPECT_EQ(vesk::ir::fuse_field(C{C::Charge{Lit(0), Lit(1)}}, C{C::Charge{Set({1}), Lit(0)}}),
            (C{C::Charge{Lit(0), Lit(0)}}));
  // Changes to different fields do not fuse, even where the numbers would fit together.
  EXPECT_FALSE(vesk::ir::fuse_field(C{C::Charge{Lit(0), Lit(1)}}, C{C::LonePairs{Lit(1), Lit(0)}}));
  // The first change ends at 1 and the second starts from 2, so there is no chain to fuse.
  EXPECT_FALSE(vesk::ir::fuse_field(C{C::Charge{Lit(0), Lit(1)}}, C{C::Charge{Lit(2), Lit(3)}}));
}

TEST(ForUpdate, ElectronCountsCompareAsWritten) {
  const auto cur = AromaticSystemForm::new_(E({1, 2}));
  vesk::ir::AromaticSystemUpdate u;
  u.electrons = E({1, 2});
  EXPECT_TRUE(AromaticSystemDelta::for_update(AromaticSystemId(0), cur, u).empty());
  // The counts belong to members by position, so the same numbers in another order are a real
  // change.
  u.electrons = E({2, 1});
  EXPECT_EQ(AromaticSystemDelta::for_update(AromaticSystemId(0), cur, u).size(), 1u);
}

TEST(ForUpdate, StereoKindOfConstraintChanges) {
  using vesk::ir::StereoAtomConstraintForm;
  using vesk::ir::StereoConfigurationUpdate;
  const auto topic = StereoAtomConstraintForm(StereoAtomConstraintForm::Topicity{vesk::ir::TopicityForm{
      vesk::ir::StereoLigandPair::of(0, 1), vesk::ir::TopicityRelationForm::lit(vesk::ir::Topicity::Homotopic)}});
  vesk::ir::StereoAtomUpdate u;
  u.constraints.set(topic);
  // Setting a kind without a coset on an undetermined form: the kind marks
  // every constraint change, and the configuration changes.
  u.configuration = StereoConfigurationUpdate::Kinded{StereoKind::SquarePlanar, std::nullopt};
  auto got = StereoAtomDelta::for_update(StereoAtomId(0), StereoForm(StereoConfigurationForm::undetermined()), u);
  // The configuration change comes first, followed by the one constraint change.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind(), StereoAtomDelta::Kind::ModifyField);
  EXPECT_EQ(std::get<StereoAtomDelta::ModifyConstraint>(got[1].node).kind, StereoKind::SquarePlanar);
  // Clearing a tetrahedral configuration: the current kind.
  u.configuration = StereoConfigurationUpdate::Undetermined{};
  // The update now names no kind, so the constraint change takes the one the form has before it is
  // cleared.
  got = StereoAtomDelta::for_update(StereoAtomId(0), StereoForm(Tet(StereoCoset::lit(0))), u);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<StereoAtomDelta::ModifyConstraint>(got[1].node).kind, StereoKind::Tetrahedral);
}

TEST(FromStates, OneEntryPerState) {
  using S = EntitySpan<BondForm>;
  BondForm double_bond = SingleBond();
  double_bond.order = Lit(2);
  // The position of a state matters as well as its content, because the callbacks below receive
  // its index.
  const std::vector<S> states = {S::Changed{SingleBond(), double_bond}, S::Kept{SingleBond()}, S::Added{double_bond},
                                 S::Removed{SingleBond()}};
  // Starts with one delta already in the list to show that the call appends and leaves earlier
  // entries alone.
  std::vector<Delta> out = {AAdd(0, Carbon(0))};
  vesk::ir::append_deltas_from_states<BondDelta>(
      std::span<const S>(states), [](std::size_t i) { return BondId(static_cast<std::uint32_t>(10 + i)); },
      [](std::size_t i) { return Pair(static_cast<std::uint32_t>(i), 7); }, out);
  using C = vesk::ir::BondFieldChange;
  // The kept state at index 1 gives no delta but still uses up its index, so the added bond gets
  // id 12 and ends 2 and 7.
  EXPECT_EQ(out, (std::vector<Delta>{AAdd(0, Carbon(0)),
                                     BondDelta(BondDelta::ModifyField{BondId(10), C{C::Order{Lit(1), Lit(2)}}}),
                                     BondDelta(BondDelta::Add{BondId(12), Pair(2, 7), double_bond}),
                                     BondDelta(BondDelta::Remove{BondId(13), Pair(3, 7), SingleBond()})}));
  std::vector<Delta> none;
  // With no states the output stays empty.
  vesk::ir::append_atom_deltas_from_states(
      std::span<const EntitySpan<AtomForm>>(), [](std::size_t) { return AtomId(0); }, none);
  EXPECT_TRUE(none.empty());
}

TEST(Inverse, ExchangesAndRoundTrips) {
  // The inverse of an add is a remove with the same id and form, so it can restore what was taken
  // away.
  EXPECT_EQ(AAdd(1, Carbon(0)).inverse(), ARem(1, Carbon(0)));
  EXPECT_EQ(ACharge(1, Lit(0), Lit(2)).inverse(), ACharge(1, Lit(2), Lit(0)));
  const auto stereo_con = Delta(StereoAtomDelta(
      StereoAtomDelta::ModifyConstraint{StereoAtomId(0), StereoKind::Tetrahedral, std::nullopt, std::nullopt}));
  // Both sides are absent, so exchanging old and new gives the same delta again.
  EXPECT_EQ(stereo_con.inverse(), stereo_con);
  const Constraint c = Constraint::Atom{AtomId(1), Valence(Lit(4))};
  EXPECT_EQ(Delta(ConstraintDelta(ConstraintDelta::Add{c})).inverse(),
            Delta(ConstraintDelta(ConstraintDelta::Remove{c})));
}

// Maps the atoms as listed and ids 0 to 3 of the other listed kinds to themselves. Dative bonds
// are the exception: they shift by one, so a forgotten id mapping shows up. Kinds not filled in
// here have no mapping at all.
IdRemapping AtomMap(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> pairs) {
  IdRemapping m;
  for (auto [a, b] : pairs) m.atoms[AtomId(a)] = AtomId(b);
  for (std::uint32_t i = 0; i < 4; ++i) {
    m.bonds[BondId(i)] = BondId(i);
    m.dative_bonds[DativeBondId(i)] = DativeBondId(i + 1);
    m.aromatic_systems[AromaticSystemId(i)] = AromaticSystemId(i);
    m.noncovalent_bonds[NoncovalentBondId(i)] = NoncovalentBondId(i);
    m.stereo_atoms[StereoAtomId(i)] = StereoAtomId(i);
  }
  return m;
}

TEST(Remap, ParticipantsAndIds) {
  const auto m = AtomMap({{0, 5}, {1, 2}, {4, 8}, {7, 1}, {9, 3}});
  EXPECT_EQ(remap_delta(BAdd(0, 0, 1), m), BAdd(0, 5, 2));
  const vesk::ir::NoncovalentBondForm nc{};
  // Atoms 0 and 1 map to 5 and 2, and the expected pair is written with the smaller id first.
  EXPECT_EQ(remap_delta(NoncovalentBondDelta(NoncovalentBondDelta::Add{NoncovalentBondId(0), Pair(0, 1), nc}), m),
            Delta(NoncovalentBondDelta(NoncovalentBondDelta::Add{NoncovalentBondId(0), Pair(2, 5), nc})));
  const auto aro = [](std::initializer_list<std::uint32_t> members, vesk::ir::ElectronCountsForm e) {
    return Delta(AromaticSystemDelta(
        AromaticSystemDelta::Add{AromaticSystemId(0), MemberIncidence{Ids(members)}, AromaticSystemForm::new_(e)}));
  };
  // Members 4, 7, 9 become 8, 1, 3 and are sorted to 1, 3, 8. The counts follow their members: 7
  // had 2, 9 had 3 and 4 had 1, which gives {2, 3, 1}.
  EXPECT_EQ(remap_delta(aro({4, 7, 9}, E({1, 2, 3})), m), aro({1, 3, 8}, E({2, 3, 1})));
  // Undetermined counts have nothing to reorder, so just the members change.
  EXPECT_EQ(remap_delta(aro({4, 7, 9}, EU()), m), aro({1, 3, 8}, EU()));
  // Two counts for three members cannot be assigned by position, so the counts are left as
  // written.
  EXPECT_EQ(remap_delta(aro({4, 7, 9}, E({1, 2})), m), aro({1, 3, 8}, E({1, 2})));
  const auto dative = [](std::initializer_list<std::uint32_t> donors, std::uint32_t acceptor, std::uint32_t id) {
    return Delta(DativeBondDelta(
        DativeBondDelta::Add{DativeBondId(id), DativeIncidence{Ids(donors), AtomId(acceptor)}, DativeBondForm{}}));
  };
  // The donors map to 5 and 2 and are sorted, the acceptor 4 becomes 8, and the dative bond id
  // moves from 0 to 1.
  EXPECT_EQ(remap_delta(dative({0, 1}, 4, 0), m), dative({2, 5}, 8, 1));
  // Ligand order and kinds kept, virtual ligands renumbered too.
  std::vector<StereoLigand> ligands = {{AtomId(9), StereoLigandKind::Atom},
                                       {AtomId(0), StereoLigandKind::ImplicitHydrogen}};
  std::vector<StereoLigand> mapped = {{AtomId(3), StereoLigandKind::Atom},
                                      {AtomId(5), StereoLigandKind::ImplicitHydrogen}};
  const auto form = StereoForm(Tet(StereoCoset::lit(1)));
  EXPECT_EQ(remap_delta(StereoAtomDelta(StereoAtomDelta::Add{StereoAtomId(0), {AtomId(0), ligands}, form}), m),
            Delta(StereoAtomDelta(StereoAtomDelta::Add{StereoAtomId(0), {AtomId(5), mapped}, form})));
  // Changes keep everything but the id.
  EXPECT_EQ(remap_delta(ACharge(7, Lit(0), Lit(1)), m), ACharge(1, Lit(0), Lit(1)));
  // A constraint carries its atom id inside its own value, and that id must be mapped too: 4
  // becomes 8.
  const Constraint c = Constraint::Atom{AtomId(4), Valence(Lit(4))};
  EXPECT_EQ(remap_delta(ConstraintDelta(ConstraintDelta::Remove{c}), m),
            Delta(ConstraintDelta(ConstraintDelta::Remove{Constraint::Atom{AtomId(8), Valence(Lit(4))}})));
}

TEST(Remap, StereoBondSiteThroughTheBondMapAndMissingIdsStop) {
  // Built by hand and kept small, so that the ids absent from it are easy to see in the throwing
  // cases below.
  IdRemapping m;
  m.atoms = {{AtomId(0), AtomId(6)}, {AtomId(3), AtomId(2)}};
  m.bonds = {{BondId(1), BondId(4)}};
  m.stereo_bonds = {{StereoBondId(0), StereoBondId(9)}};
  const auto add = [](std::uint32_t id, std::uint32_t site, std::initializer_list<std::uint32_t> ligands) {
    return Delta(StereoBondDelta(StereoBondDelta::Add{
        StereoBondId(id), StereoIncidence<BondId>{BondId(site), Frame(ligands)}, vesk::ir::StereoBondForm{}}));
  };
  // Three maps take part: the stereo bond id goes from 0 to 9, the site from bond 1 to 4, and the
  // ligands 3 and 0 to 2 and 6 in their given order.
  EXPECT_EQ(remap_delta(add(0, 1, {3, 0}), m), add(9, 4, {2, 6}));
  // An id the remapping lacks is a broken invariant of the caller.
  EXPECT_THROW((void)remap_delta(add(0, 2, {3, 0}), m), vesk::Stop);
  // The site is mapped here, but ligand atom 5 is not, and a single absent participant is enough
  // to stop.
  EXPECT_THROW((void)remap_delta(add(0, 1, {3, 5}), m), vesk::Stop);
  EXPECT_THROW((void)remap_delta(ACharge(1, Lit(0), Lit(1)), m), vesk::Stop);
}

TEST(ApplyChange, AtomAndBond) {
  // The result is a failure flag: false when applied (or nothing to apply),
  // true when the form did not hold what the delta expects.
  AtomForm f = Carbon(0);
  // Adds and removes have no field to change, so they count as applied and leave the form alone,
  // even though they carry a different carbon.
  EXPECT_FALSE(vesk::ir::apply_change(f, std::get<AtomDelta>(ARem(0, Carbon(5)).node)));
  EXPECT_FALSE(vesk::ir::apply_change(f, std::get<AtomDelta>(AAdd(0, Carbon(5)).node)));
  EXPECT_EQ(f, Carbon(0));
  // The delta expects charge 2 but the form holds 0, so the flag is true and nothing is written.
  EXPECT_TRUE(vesk::ir::apply_change(f, std::get<AtomDelta>(ACharge(0, Lit(2), Lit(1)).node)));
  EXPECT_EQ(f, Carbon(0));
  // The old value is matched by equivalence: Set({0}) accepts the stored 0, and the charge becomes
  // 1.
  EXPECT_FALSE(vesk::ir::apply_change(f, std::get<AtomDelta>(ACharge(0, Set({0}), Lit(1)).node)));
  EXPECT_EQ(f, Carbon(1));
  f.constraints.set(Valence(Lit(4)));
  const auto before = f;
  // An absent old value means the key must not be there yet. The form already has a valence, so
  // the add is refused instead of overwriting it.
  EXPECT_TRUE(vesk::ir::apply_change(f, std::get<AtomDelta>(AConstraint(0, std::nullopt, Valence(Lit(5))).node)));
  EXPECT_EQ(f, before);
  // An absent new value removes the entry, provided the stored one matches the old value.
  EXPECT_FALSE(vesk::ir::apply_change(f, std::get<AtomDelta>(AConstraint(0, Valence(Lit(4)), std::nullopt).node)));
  EXPECT_EQ(f, Carbon(1));
  BondForm b = SingleBond();
  using C = vesk::ir::BondFieldChange;
  EXPECT_FALSE(vesk::ir::apply_change<BondDelta>(b, BondDelta::ModifyField{BondId(0), C{C::Order{Lit(1), Lit(2)}}}));
  EXPECT_EQ(b.order, Lit(2));
  // The order is already 2, so a change that starts from 1 no longer fits and the form keeps its
  // value.
  EXPECT_TRUE(vesk::ir::apply_change<BondDelta>(b, BondDelta::ModifyField{BondId(0), C{C::Order{Lit(1), Lit(3)}}}));
  EXPECT_EQ(b.order, Lit(2));
  EXPECT_FALSE(vesk::ir::fuse_field(C{C::Order{Lit(1), Lit(2)}}, C{C::Charge{Lit(2), Lit(3)}}));
}

TEST(Diff, DativeOrder) {
  DativeBondForm from;
  from.order = Lit(1);
  // Comparing a form with itself gives an empty list.
  EXPECT_TRUE(vesk::ir::diff(DativeBondId(0), from, from).empty());
  DativeBondForm to = from;
  to.order = Lit(2);
  using C = vesk::ir::DativeBondFieldChange;
  // The change records the old order 1 as well as the new 2, so the delta can be inverted or
  // checked when it is applied.
  EXPECT_EQ(vesk::ir::diff(DativeBondId(0), from, to),
            (std::vector<DativeBondDelta>{DativeBondDelta::ModifyField{DativeBondId(0), C{C::Order{Lit(1), Lit(2)}}}}));
}

}  // namespace

#include "vesk/ir/delta/constraint_span.hpp"

namespace {

using namespace delta_test;

TEST(Spans, ConstraintSpansProjectAndCompare) {
  using vesk::ir::ConstraintSpan;
  const Constraint a = Constraint::Atom{AtomId(0), Valence(Lit(4))};
  const Constraint b = Constraint::Atom{AtomId(1), Valence(Lit(4))};
  const Constraint c = Constraint::Atom{AtomId(2), Valence(Lit(4))};
  const std::vector<ConstraintSpan> spans = {ConstraintSpan::Removed{a}, ConstraintSpan::Kept{b},
                                             ConstraintSpan::Added{c}};
  // The left side is what was there before, removed and kept; the right side is what is there
  // after, kept and added. Both keep the order of the spans.
  EXPECT_EQ(vesk::ir::left_constraints(spans), (std::vector<Constraint>{a, b}));
  EXPECT_EQ(vesk::ir::right_constraints(spans), (std::vector<Constraint>{b, c}));
  // Equality looks at the kind of span as well as the constraint inside it.
  EXPECT_NE(ConstraintSpan(ConstraintSpan::Kept{a}), ConstraintSpan(ConstraintSpan::Added{a}));
}

TEST(Spans, ElectronCountsFollowAPermutation) {
  using S = EntitySpan<AromaticSystemForm>;
  // Entry i of the permutation names the old position that moves to place i. With {2, 0, 1} the
  // counts {1, 2, 3} become {3, 1, 2}.
  const auto p = Pos({2, 0, 1});
  S two = S::Changed{AromaticSystemForm::new_(E({1, 2, 3})), AromaticSystemForm::new_(EU())};
  // Works in place on both sides of the change; the undetermined right side has no counts to move.
  two.on_permutation(p);
  EXPECT_EQ(two, S(S::Changed{AromaticSystemForm::new_(E({3, 1, 2})), AromaticSystemForm::new_(EU())}));
  // Two counts do not fit a permutation of three positions, so the vector is left as it is.
  S short_vector = S::Kept{AromaticSystemForm::new_(E({1, 2}))};
  short_vector.on_permutation(p);
  EXPECT_EQ(short_vector, S(S::Kept{AromaticSystemForm::new_(E({1, 2}))}));
}

}  // namespace
