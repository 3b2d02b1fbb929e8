// Edit batches: creation counters and handles, update builders, constraint
// edits and the error texts.

#include "vesk/ir/edit/edits.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/edit/transaction_error.hpp"
#include "vesk/ir/edit/undo_compaction.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::AddBond;
using vesk::ir::AromaticSystemHandle;
using vesk::ir::AtomFieldChange;
using vesk::ir::AtomHandle;
using vesk::ir::BondHandle;
using vesk::ir::ConstraintEdit;
using vesk::ir::ConstraintEditError;
using vesk::ir::DativeBondHandle;
using vesk::ir::Edit;
using vesk::ir::Edits;
using vesk::ir::Entity;
using vesk::ir::EntityHandle;
using vesk::ir::EntityKind;
using vesk::ir::TransactionError;
using vesk::ir::UndoCompaction;

// New(i) stands for the entity that the same batch created as number i of its family, counted from
// zero, while Id(i) names an entity that already has an id. The two stay distinct even for equal
// numbers.
AtomHandle New(std::uint64_t i) { return AtomHandle::new_(i); }
AtomHandle Id(std::uint32_t i) { return AtomHandle::id(AtomId(i)); }

// Two quantities run side by side here: size() counts recorded edits, the created_ counters count
// entities. A returned handle takes its number from the counter as it stood before the call, so a
// caller can use it in later edits of the same batch.
TEST(Edits, CountersAndHandles) {
  Edits e;
  EXPECT_EQ(e.created_atoms(), 0u);
  const auto two = e.add_atoms({GroundCarbon(), GroundCarbon()});
  EXPECT_EQ(two, (std::vector<AtomHandle>{New(0), New(1)}));
  EXPECT_EQ(e.add_atom(GroundCarbon()), New(2));
  // Three atoms but two entries: add_atoms packs its whole list into one edit, and add_atom
  // appends another.
  EXPECT_EQ(e.size(), 2u);
  EXPECT_EQ(e.created_atoms(), 3u);
  // Counters are per family.
  EXPECT_EQ(e.add_dative_bond({New(0), New(1)}, DativeBondForm{}), DativeBondHandle::new_(0));
  // Unlike add_atoms, the list form for dative bonds appends one edit per bond. The size therefore
  // goes from 2 to 3 with the single bond above, and to 5 with these two.
  const auto dbs = e.add_dative_bonds({{{New(0)}, DativeBondForm{}}, {{New(1)}, DativeBondForm{}}});
  EXPECT_EQ(dbs, (std::vector<DativeBondHandle>{DativeBondHandle::new_(1), DativeBondHandle::new_(2)}));
  EXPECT_EQ(e.size(), 5u);
  // An empty add_atoms still appends one edit and creates nothing.
  EXPECT_TRUE(e.add_atoms({}).empty());
  EXPECT_EQ(e.size(), 6u);
  EXPECT_EQ(e.created_atoms(), 3u);
  // Removals and field edits leave the counters alone.
  e.remove_topology({Id(0)}, {});
  // This edit names atom 0 although the entry before it removes that atom. Recording does not
  // check an edit against earlier ones, and neither entry creates anything, so each counter keeps
  // its value.
  e.push(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(1)}}});
  EXPECT_EQ(e.created_atoms(), 3u);
  EXPECT_EQ(e.created_dative_bonds(), 3u);
  EXPECT_EQ(e.created_bonds(), 0u);
}

// A raw push must keep the counters in step with the entries, just as the add_ methods do.
// Otherwise the next handle given out would name an entity that a pushed edit already creates.
TEST(Edits, PushNeverRewritesHandles) {
  Edits e;
  e.add_atoms({GroundCarbon(), GroundCarbon()});
  e.push(Edit::AddBonds{{AddBond{New(0), New(1), SingleBond()}}});
  // Entry 0 is the add_atoms edit, so the pushed bonds are entry 1. Its handles must still be the
  // batch-relative New(0) and New(1).
  const auto& bonds = std::get<Edit::AddBonds>(e[1].edit).bonds;
  EXPECT_EQ(bonds[0].first, New(0));
  EXPECT_EQ(e.created_bonds(), 1u);
  // The pushed bond took number 0 without a handle being returned for it, so the first add_bond
  // call yields number 1.
  EXPECT_EQ(e.add_bond(New(0), New(1), SingleBond()), BondHandle::new_(1));
}

// A batch grown by many appends, each reserving room for its own edits,
// moves its entries a logarithmic number of times, not once per append:
// appending one batch per aromatic ring of a large molecule stays linear.
TEST(Edits, ReservingForEachAppendGrowsGeometrically) {
  // The address of the first entry serves as a probe for reallocation: it changes when the storage
  // moves. Reading it after the append guarantees that entry 0 exists.
  Edits e;
  int moves = 0;
  const Edit* at = nullptr;
  for (int i = 0; i < 10000; ++i) {
    e.reserve(1);
    e.add_atoms({GroundCarbon()});
    // The first round counts as a move too, because the remembered pointer starts out null.
    if (&e[0] != at) {
      ++moves;
      at = &e[0];
    }
  }
  EXPECT_EQ(e.size(), 10000u);
  // Doubling from a capacity of 1 passes 10000 at 16384, which takes 15 allocations and stays
  // below the limit. If reserve(1) asked for exactly one more slot each time, the count would come
  // near 10000.
  EXPECT_LE(moves, 20);
}

// An alternative pushed as it is, built in place, makes the same entry and
// advances the same counter as the alternative pushed inside an Edit.
TEST(Edits, PushingAnAlternativeEqualsPushingItsEdit) {
  // The list holds additions from six families plus a field edit and a removal, so both the
  // counting and the non-counting paths of push are compared.
  const std::vector<Edit> edits = {
      Edit::AddAtoms{{GroundCarbon(), GroundCarbon()}},
      Edit::AddBonds{{AddBond{New(0), New(1), SingleBond()}}},
      Edit::AddDativeBond{{New(0), New(1)}, DativeBondForm{}},
      Edit::AddAromaticSystem{{New(0), New(1)}, AromaticSystemForm{}},
      Edit::AddMulticenterBond{{New(0), New(1)}, vesk::ir::MulticenterBondForm{}},
      Edit::AddNoncovalentBond{{New(0), New(1)}, vesk::ir::NoncovalentBondForm{}},
      Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(1)}}},
      Edit::RemoveTopology{{Id(1)}, {}},
  };
  Edits wrapped, direct;
  for (const Edit& e : edits) {
    wrapped.push(Edit(e));
    // std::visit hands over the alternative with its own static type, which selects the push that
    // takes an alternative instead of an Edit. It arrives as a const reference, so the list keeps
    // its values.
    std::visit([&direct](const auto& alternative) { direct.push(alternative); }, e.edit);
  }
  // Temporaries are moved in.
  direct.push(Edit::AddAtoms{{GroundCarbon()}});
  wrapped.push(Edit(Edit::AddAtoms{{GroundCarbon()}}));
  EXPECT_EQ(direct, wrapped);
  // Two atoms come from the list and one from the temporary pushed afterwards. The other families
  // have one creating edit each, and the field edit and the removal add nothing.
  EXPECT_EQ(direct.created_atoms(), 3u);
  EXPECT_EQ(direct.created_bonds(), 1u);
  EXPECT_EQ(direct.created_dative_bonds(), 1u);
  EXPECT_EQ(direct.created_aromatic_systems(), 1u);
  EXPECT_EQ(direct.created_multicenter_bonds(), 1u);
  EXPECT_EQ(direct.created_noncovalent_bonds(), 1u);
}

// Equality looks at the recorded entries, not at their combined effect. Handles compare by both
// their form and their number.
TEST(Edits, HandlesAndEditsCompareStructurally) {
  EXPECT_NE(Id(3), New(3));
  EXPECT_EQ(vesk::debug(Id(3)), "Id(AtomId(3))");
  EXPECT_EQ(vesk::debug(New(0)), "New(0)");
  Edits one, two;
  // One batch records both atoms in a single edit and the other in two edits. They create the same
  // atoms in the same order and reach the same counter, yet they are unequal.
  one.add_atoms({GroundCarbon(), With(GroundCarbon(), [](auto& a) { a.charge = Lit(1); })});
  two.add_atom(GroundCarbon());
  two.add_atom(With(GroundCarbon(), [](auto& a) { a.charge = Lit(1); }));
  EXPECT_NE(one, two);
  EXPECT_EQ(one.created_atoms(), two.created_atoms());
  Edits copy = one;
  EXPECT_EQ(copy, one);
}

// The update builder compares a sparse update with the current form and records old and new value
// for each difference. Since the old value comes from the form passed in, that form has to
// describe the atom as it is when the edit is applied.
TEST(Edits, UpdateAtomAppendsOnlyChangedFields) {
  const AtomForm cur = With(GroundCarbon(), [](auto& a) { a.constraints = Atoms({Valence(Lit(4))}); });
  {
    Edits e;
    e.update_atom(Id(0), cur, AtomUpdate{});
    EXPECT_EQ(e.size(), 0u);
  }
  {
    // An equivalent charge appends nothing; Undetermined appends a change.
    Edits e;
    AtomUpdate u;
    // The current charge is the literal 0 and the update writes it as the set {0}. The writings
    // differ but admit the same value, so nothing is recorded.
    u.charge = Set({0});
    e.update_atom(Id(0), cur, u);
    EXPECT_EQ(e.size(), 0u);
    // Undetermined is a value to be set, unlike an unset update field, which means leave alone.
    // The same update object is reused, so only the charge differs from the call before.
    u.charge = vesk::ir::NumForm::undetermined();
    e.update_atom(Id(0), cur, u);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], Edit(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Lit(0), U()}}}));
  }
  {
    // Multiplicity only: the count is kept. Fields come before constraints,
    // in field order.
    Edits e;
    AtomUpdate u;
    // The constraint is assigned first on purpose of the order check below: edits follow the
    // builder's order, not the order in which the update was filled. The Valence entry of the
    // current form is not mentioned, so it stays without an edit.
    u.constraints = Atoms({Degree(Lit(2))});
    u.unpaired_electrons.multiplicity = Lit(3);
    u.lone_pairs = Lit(1);
    e.update_atom(Id(0), cur, u);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], Edit(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::LonePairs{Lit(0), Lit(1)}}}));
    // Count and multiplicity travel as one field, so the edit holds the whole pair on both sides.
    // The unset count is filled from the current form: (0, 1) becomes (0, 3).
    EXPECT_EQ(e[1], Edit(Edit::ModifyAtomField{
                        Id(0), AtomFieldChange{AtomFieldChange::UnpairedElectrons{
                                   UnpairedElectronsForm{Lit(0), Lit(1)}, UnpairedElectronsForm{Lit(0), Lit(3)}}}}));
    // A missing old value marks an added entry; a missing new value, as in the next block, marks a
    // removed one.
    EXPECT_EQ(e[2], Edit(Edit::ModifyAtomConstraint{Id(0), std::nullopt, Degree(Lit(2))}));
  }
  {
    // An undetermined entry removes a present key and is ignored for an
    // absent one.
    Edits e;
    AtomUpdate u;
    // The current form has Valence 4 and no Degree. The first undetermined entry thus turns into a
    // removal that records the old value 4, and the second has nothing to remove.
    u.constraints = Atoms({Valence(U()), Degree(U())});
    e.update_atom(Id(0), cur, u);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], Edit(Edit::ModifyAtomConstraint{Id(0), Valence(Lit(4)), std::nullopt}));
  }
}

// Each update entry is compared with the current entry of its own key,
// sub-keys (ring sizes) included, wherever the keys interleave.
TEST(Edits, UpdateConstraintEditsPairEntriesByKey) {
  // Valence and ring size 5 occur only in the current form, so they are left alone. Of the five
  // update entries, two produce no edit: Degree {2} equals the literal 2, and ring size 7 is
  // undetermined but absent.
  const AtomForm cur = With(GroundCarbon(), [](auto& a) {
    a.constraints =
        Atoms({Valence(Lit(4)), Degree(Lit(2)), TotalHydrogens(Lit(1)), RingSize(5, Lit(1)), RingSize(6, Lit(1))});
  });
  AtomUpdate u;
  u.constraints =
      Atoms({AromVal(Aromatic(Lit(1))), Degree(Set({2})), TotalHydrogens(U()), RingSize(6, Lit(0)), RingSize(7, U())});
  Edits e;
  e.update_atom(Id(2), cur, u);
  ASSERT_EQ(e.size(), 3u) << vesk::debug(e);
  EXPECT_EQ(e[0], Edit(Edit::ModifyAtomConstraint{Id(2), std::nullopt, AromVal(Aromatic(Lit(1)))}));
  EXPECT_EQ(e[1], Edit(Edit::ModifyAtomConstraint{Id(2), TotalHydrogens(Lit(1)), std::nullopt}));
  // Ring size 6 is paired with the current entry for 6, not with the one for 5 that comes before
  // it. A match on the constraint's type alone would record the wrong old entry.
  EXPECT_EQ(e[2], Edit(Edit::ModifyAtomConstraint{Id(2), RingSize(6, Lit(1)), RingSize(6, Lit(0))}));
}

// Aromatic systems and multicenter bonds: electron counts compare as
// written, charge by equivalence; the one constraint key last.
template <class Tag>
void CheckElectronSystemUpdate() {
  using Form = vesk::ir::ElectronSystemForm<Tag>;
  using Update = vesk::ir::ElectronSystemUpdate<Tag>;
  using Family = vesk::ir::ElectronCountConstraintFamily<Tag>;
  using Entry = typename Form::Constraints::Entry;
  using Change = vesk::ir::ElectronSystemFieldChange<Tag>;
  // This flag selects the edit alternatives, the id type and the update method, so one body checks
  // both families and they cannot drift apart in the expected results.
  constexpr bool aromatic = std::is_same_v<Tag, vesk::ir::AromaticSystemTag>;
  using FieldEdit = std::conditional_t<aromatic, Edit::ModifyAromaticSystemField, Edit::ModifyMulticenterBondField>;
  using ConstraintEdit_ =
      std::conditional_t<aromatic, Edit::ModifyAromaticSystemConstraint, Edit::ModifyMulticenterBondConstraint>;
  const auto id = vesk::ir::EditHandle<std::conditional_t<aromatic, AromaticSystemId, MulticenterBondId>>::id(
      std::conditional_t<aromatic, AromaticSystemId, MulticenterBondId>(1));
  const auto count = [](NumForm n) { return Entry(typename Family::ElectronCount{std::move(n)}); };
  Form cur = Form::new_(E({1, 2, 3}));
  cur.charge = Lit(0);
  cur.constraints = typename Form::Constraints(count(Lit(6)));
  // Each call starts from an empty batch, so the sizes below count the edits of one update only.
  // The branch of the other family is discarded at compile time, where the handle would have the
  // wrong type.
  const auto run = [&](const Update& u) {
    Edits e;
    if constexpr (aromatic) {
      e.update_aromatic_system(id, cur, u);
    } else {
      e.update_multicenter_bond(id, cur, u);
    }
    return e;
  };
  Update same;
  same.electrons = E({1, 2, 3});
  same.charge = Set({0});
  // The charge {0} and the count {6} are written differently from the current 0 and 6, but both
  // are equivalent and give no edit. The electrons repeat the current list exactly.
  same.constraints = typename Form::Constraints(count(Set({6})));
  EXPECT_EQ(run(same).size(), 0u);
  Update u;
  // The reversed list has the same total of 6 but is still a change, because the counts are
  // compared position by position.
  u.electrons = E({3, 2, 1});
  u.charge = Lit(1);
  u.constraints = typename Form::Constraints(count(U()));
  const Edits e = run(u);
  ASSERT_EQ(e.size(), 3u) << vesk::debug(e);
  EXPECT_EQ(e[0], Edit(FieldEdit{id, Change{typename Change::Electrons{E({1, 2, 3}), E({3, 2, 1})}}}));
  EXPECT_EQ(e[1], Edit(FieldEdit{id, Change{typename Change::Charge{Lit(0), Lit(1)}}}));
  // An undetermined count removes the existing entry, so the edit records the old 6 and no new
  // value.
  EXPECT_EQ(e[2], Edit(ConstraintEdit_{id, count(Lit(6)), std::nullopt}));
}

TEST(Edits, UpdateElectronSystems) {
  CheckElectronSystemUpdate<vesk::ir::AromaticSystemTag>();
  CheckElectronSystemUpdate<vesk::ir::MulticenterBondTag>();
}

// Noncovalent bonds: the kind and the intramolecular entry compare as
// written.
TEST(Edits, UpdateNoncovalentBond) {
  using vesk::ir::NoncovalentBondConstraintFamily;
  using vesk::ir::NoncovalentBondConstraintForm;
  using vesk::ir::NoncovalentBondConstraintsForm;
  using vesk::ir::NoncovalentBondFieldChange;
  using vesk::ir::NoncovalentBondForm;
  using vesk::ir::NoncovalentBondKind;
  using vesk::ir::NoncovalentBondKindForm;
  // Wraps a boolean as the constraint entry that both the current form and the updates use, so
  // they share one key and are paired with each other.
  const auto intra = [](vesk::ir::BooleanForm b) {
    return NoncovalentBondConstraintForm(NoncovalentBondConstraintFamily::Intramolecular{b});
  };
  const auto id = vesk::ir::NoncovalentBondHandle::id(NoncovalentBondId(0));
  const NoncovalentBondForm cur{NoncovalentBondKindForm::lit(NoncovalentBondKind::HydrogenBond),
                                NoncovalentBondConstraintsForm(intra(B(true)))};
  vesk::ir::NoncovalentBondUpdate same;
  same.kind = NoncovalentBondKindForm::lit(NoncovalentBondKind::HydrogenBond);
  same.constraints = NoncovalentBondConstraintsForm(intra(B(true)));
  Edits none;
  none.update_noncovalent_bond(id, cur, same);
  EXPECT_EQ(none.size(), 0u);
  vesk::ir::NoncovalentBondUpdate u;
  // Setting the kind to undetermined replaces the hydrogen bond kind and is recorded. Leaving the
  // field unset would have kept it.
  u.kind = NoncovalentBondKindForm::undetermined();
  u.constraints = NoncovalentBondConstraintsForm(intra(B(false)));
  Edits e;
  e.update_noncovalent_bond(id, cur, u);
  ASSERT_EQ(e.size(), 2u) << vesk::debug(e);
  EXPECT_EQ(e[0], Edit(Edit::ModifyNoncovalentBondField{
                      id, NoncovalentBondFieldChange{NoncovalentBondFieldChange::Kind_{
                              NoncovalentBondKindForm::lit(NoncovalentBondKind::HydrogenBond),
                              NoncovalentBondKindForm::undetermined()}}}));
  // Both sides are present because the key exists before and after: true is replaced by false in
  // one edit, not by a removal and an addition.
  EXPECT_EQ(e[1], Edit(Edit::ModifyNoncovalentBondConstraint{id, intra(B(true)), intra(B(false))}));
  // The printed name is Kind, without the trailing underscore of the C++ type. Twelve characters
  // cover exactly the text up to the old value.
  EXPECT_EQ(vesk::debug(std::get<Edit::ModifyNoncovalentBondField>(e[0].edit).change).substr(0, 12), "Kind { old: ");
}

// A stereo constraint edit carries a kind next to its old and new entry. The blocks check where
// the builder takes it from when the configuration is kept, cleared or was never set.
TEST(Edits, UpdateStereoAtomChoosesOneKind) {
  using vesk::ir::StereoAtomConstraintForm;
  using vesk::ir::StereoAtomUpdate;
  using vesk::ir::StereoConfigurationForm;
  using vesk::ir::StereoConfigurationUpdate;
  using vesk::ir::StereoCoset;
  using vesk::ir::StereoKind;
  using vesk::ir::StereoLigandPair;
  using vesk::ir::Topicity;
  using vesk::ir::TopicityForm;
  using vesk::ir::TopicityRelationForm;
  const auto topic = [](TopicityRelationForm r) {
    return StereoAtomConstraintForm(
        StereoAtomConstraintForm::Topicity{TopicityForm{StereoLigandPair::of(0, 1), std::move(r)}});
  };
  const auto h = vesk::ir::StereoAtomHandle::id(StereoAtomId(0));
  const StereoAtomForm tetra{StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(0)),
                             {topic(TopicityRelationForm::lit(Topicity::Homotopic))}};
  {
    // The current kind without a coset keeps the coset: no edit.
    Edits e;
    StereoAtomUpdate u;
    u.configuration = StereoConfigurationUpdate::Kinded{StereoKind::Tetrahedral, std::nullopt};
    e.update_stereo_atom(h, tetra, u);
    EXPECT_EQ(e.size(), 0u);
  }
  {
    // Clearing the configuration: a Configuration change, and the constraint
    // edits of the same call carry the current kind.
    Edits e;
    StereoAtomUpdate u;
    u.configuration = StereoConfigurationUpdate::Undetermined{};
    // The undetermined relation asks for the removal of the current entry for ligand pair (0, 1),
    // so this update yields a configuration edit and a constraint edit.
    u.constraints = {topic(TopicityRelationForm::undetermined())};
    e.update_stereo_atom(h, tetra, u);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], Edit(Edit::ModifyStereoAtomField{
                        h, vesk::ir::StereoAtomFieldChange{vesk::ir::StereoAtomFieldChange::Configuration{
                               tetra.configuration, StereoConfigurationForm{}}}}));
    // By the time this edit is reached, the one before it has cleared the configuration. The kind
    // therefore has to be stored in the edit, taken from the form before the update.
    EXPECT_EQ(e[1],
              Edit(Edit::ModifyStereoAtomConstraint{
                  h, StereoKind::Tetrahedral, topic(TopicityRelationForm::lit(Topicity::Homotopic)), std::nullopt}));
  }
  {
    // No kind anywhere: the constraint edit carries none.
    Edits e;
    StereoAtomUpdate u;
    u.constraints = {topic(TopicityRelationForm::lit(Topicity::Homotopic))};
    e.update_stereo_atom(h, StereoAtomForm{}, u);
    ASSERT_EQ(e.size(), 1u);
    // Neither the default form nor the update names a kind, so the field stays empty instead of
    // receiving a made-up one.
    EXPECT_EQ(std::get<Edit::ModifyStereoAtomConstraint>(e[0].edit).kind, std::nullopt);
  }
}

TEST(FieldChange, InverseTwiceIsIdentity) {
  // The two elements must differ, since a change between equal values would be its own inverse and
  // the first check would fail.
  const AtomFieldChange c{AtomFieldChange::Element{El(vesk::chem::Element::C), El(vesk::chem::Element::N)}};
  EXPECT_NE(c.inverse(), c);
  EXPECT_EQ(std::get<AtomFieldChange::Element>(c.inverse().change).old, El(vesk::chem::Element::N));
  EXPECT_EQ(c.inverse().inverse(), c);
}

TEST(FieldChange, EveryFamilyInvertsByExchange) {
  using vesk::ir::AromaticSystemFieldChange;
  using vesk::ir::BondFieldChange;
  using vesk::ir::DativeBondFieldChange;
  using vesk::ir::MulticenterBondFieldChange;
  using vesk::ir::NoncovalentBondFieldChange;
  using vesk::ir::NoncovalentBondKindForm;
  using vesk::ir::StereoBondFieldChange;
  using vesk::ir::StereoConfigurationForm;
  // Inversion is checked in both directions, so an inverse that only copied one side, or that
  // worked for one order of the values, would be noticed.
  const auto check = [](const auto& c, const auto& swapped) {
    EXPECT_EQ(c.inverse(), swapped) << vesk::debug(c);
    EXPECT_EQ(swapped.inverse(), c) << vesk::debug(c);
  };
  check(BondFieldChange{BondFieldChange::Order{Lit(1), Lit(2)}},
        BondFieldChange{BondFieldChange::Order{Lit(2), Lit(1)}});
  // An undetermined value can stand on either side of a change, and inversion must carry it across
  // like a literal.
  check(DativeBondFieldChange{DativeBondFieldChange::Order{Lit(1), U()}},
        DativeBondFieldChange{DativeBondFieldChange::Order{U(), Lit(1)}});
  check(AromaticSystemFieldChange{AromaticSystemFieldChange::Electrons{E({1, 2}), EU()}},
        AromaticSystemFieldChange{AromaticSystemFieldChange::Electrons{EU(), E({1, 2})}});
  check(MulticenterBondFieldChange{MulticenterBondFieldChange::Charge{Lit(0), Lit(-1)}},
        MulticenterBondFieldChange{MulticenterBondFieldChange::Charge{Lit(-1), Lit(0)}});
  const auto hb = NoncovalentBondKindForm::lit(vesk::ir::NoncovalentBondKind::HydrogenBond);
  check(NoncovalentBondFieldChange{NoncovalentBondFieldChange::Kind_{hb, NoncovalentBondKindForm::undetermined()}},
        NoncovalentBondFieldChange{NoncovalentBondFieldChange::Kind_{NoncovalentBondKindForm::undetermined(), hb}});
  const auto cis = StereoConfigurationForm::kinded(vesk::ir::StereoKind::CisTrans, vesk::ir::StereoCoset::lit(1));
  check(StereoBondFieldChange{StereoBondFieldChange::Configuration{cis, StereoConfigurationForm{}}},
        StereoBondFieldChange{StereoBondFieldChange::Configuration{StereoConfigurationForm{}, cis}});
}

// Builds a leaf whose predicate is the same for each atom. Comparisons of rewritten constraints
// then depend on the atom numbers alone.
Constraint AtomLeaf(std::uint32_t a) { return Constraint::Atom{AtomId(a), Valence(Lit(4))}; }

// A constraint edit keeps its handles in lists by entity kind, and the ids inside its constraint
// become indexes into those lists. That lets a constraint refer to entities whose final ids are
// not known yet.
TEST(ConstraintEdit, FromListsIdsAscendingAndRewritesToPositions) {
  const Constraint c =
      Constraint::and_({AtomLeaf(7), AtomLeaf(3), Constraint::Bond{BondId(2), BAro(B(true))}, AtomLeaf(7)});
  const ConstraintEdit e = ConstraintEdit::from(c);
  // Atoms are met as 7, 3, 7. Sorted and without the repeat they give the list 3, 7, so leaf 7
  // becomes position 1 and leaf 3 position 0. Bond 2 is alone in its own list and becomes position
  // 0 there.
  EXPECT_EQ(e.atom_handles, (std::vector<AtomHandle>{Id(3), Id(7)}));
  EXPECT_EQ(e.bond_handles, (std::vector<BondHandle>{BondHandle::id(BondId(2))}));
  EXPECT_EQ(e.constraint,
            Constraint::and_({AtomLeaf(1), AtomLeaf(0), Constraint::Bond{BondId(0), BAro(B(true))}, AtomLeaf(1)}));
  // Resolving with identity resolvers gives the constraint back.
  auto back = ConstraintEdit(e).resolve<int>(
      [](const auto& h) -> std::expected<typename std::remove_cvref_t<decltype(h)>::IdType, int> {
        // Reading the first alternative suits this test because from() entered Id handles only.
        // Resolution runs on a copy, so the edit checked above is left as it was.
        return std::get<0>(h.handle).id;
      });
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  // A constraint naming no entity: eight empty lists.
  const Constraint whole = vesk::ir::MoleculeConstraint{vesk::ir::MoleculeConstraint::ChargeSum{std::nullopt, Lit(0)}};
  const ConstraintEdit w = ConstraintEdit::from(whole);
  EXPECT_TRUE(w.atom_handles.empty());
  EXPECT_EQ(w.constraint, whole);
}

TEST(ConstraintEdit, NewWithLookup) {
  const Constraint c = Constraint::and_({AtomLeaf(7), AtomLeaf(2)});
  // Positions follow the order of the entities, not that of the leaves or the handles. Atom 2
  // comes first and puts New(0) at position 0, atom 7 puts Id(4) at position 1, so the leaves 7, 2
  // turn into 1, 0.
  auto e = ConstraintEdit::new_(c, [](Entity en) -> std::optional<EntityHandle> {
    return *en.get_if<AtomId>() == AtomId(2) ? EntityHandle(New(0)) : EntityHandle(Id(4));
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->atom_handles, (std::vector<AtomHandle>{New(0), Id(4)}));
  EXPECT_EQ(e->constraint, Constraint::and_({AtomLeaf(1), AtomLeaf(0)}));
  // Equal handles share one position.
  auto same = ConstraintEdit::new_(c, [](Entity) -> std::optional<EntityHandle> { return EntityHandle(Id(9)); });
  ASSERT_TRUE(same);
  EXPECT_EQ(same->atom_handles, (std::vector<AtomHandle>{Id(9)}));
  // Atoms 7 and 2 are both given Id(9), so the two leaves now refer to the same entry. The leaves
  // themselves are kept, not merged.
  EXPECT_EQ(same->constraint, Constraint::and_({AtomLeaf(0), AtomLeaf(0)}));
}

// Id(n) and New(n) are different handles; each distinct handle is entered
// once, at the place of the lowest entity that received it.
TEST(ConstraintEdit, NewEntersEachDistinctHandleOnce) {
  std::vector<Constraint> leaves;
  for (std::uint32_t a = 0; a < 8; ++a) leaves.push_back(AtomLeaf(a));
  auto e = ConstraintEdit::new_(Constraint::and_(leaves), [](Entity en) -> std::optional<EntityHandle> {
    const std::uint32_t a = en.get_if<AtomId>()->value;
    // Atoms 0 to 7 receive New(0), Id(1), New(2), Id(0), New(1), Id(2), New(0), Id(1). Only the
    // last two repeat earlier handles, which leaves six entries.
    return EntityHandle(a % 2 == 0 ? New(a % 3) : Id(a % 3));
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->atom_handles, (std::vector<AtomHandle>{New(0), Id(1), New(2), Id(0), New(1), Id(2)}));
  std::vector<Constraint> positions;
  // Atoms 6 and 7 point back to positions 0 and 1, where atoms 0 and 1 first entered the same
  // handles.
  for (std::uint32_t p : {0, 1, 2, 3, 4, 5, 0, 1}) positions.push_back(AtomLeaf(p));
  EXPECT_EQ(e->constraint, Constraint::and_(positions));
}

TEST(ConstraintEdit, ErrorsInEntityOrder) {
  // The bond is written first, yet the error names atom 5, because entities are looked up in
  // sorted order with atoms before bonds. The reported entity thus does not depend on how the
  // constraint is arranged.
  const Constraint c = Constraint::and_({Constraint::Bond{BondId(0), BAro(B(true))}, AtomLeaf(5)});
  auto missing = ConstraintEdit::new_(c, [](Entity) -> std::optional<EntityHandle> { return std::nullopt; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing handle for atom 5");
  // The lookup answers for an atom with a bond handle. Such a handle would have no place in the
  // atom list, so the call fails and reports both the entity and the kind found.
  auto mismatch = ConstraintEdit::new_(
      AtomLeaf(3), [](Entity) -> std::optional<EntityHandle> { return EntityHandle(BondHandle::id(BondId(0))); });
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "handle kind mismatch for atom 3: found bond");
  EXPECT_EQ(vesk::debug(mismatch.error()), "HandleKindMismatch { entity: Atom(AtomId(3)), actual: Bond }");
}

TEST(ConstraintEdit, CollectsRelationalSubjectsAndOperands) {
  using R = vesk::ir::RelationalConstraint;
  std::set<Entity> got;
  vesk::ir::collect_constraint_entities(Constraint(R::DativeBondParallels{DativeBondId(2), BondId(7)}), got);
  // Subject and operand belong to different families and both must be collected; an entity left
  // out would get no handle and no position when the constraint is made into an edit.
  EXPECT_EQ(got, (std::set<Entity>{DativeBondId(2), BondId(7)}));
  got.clear();
  // The Valence predicate names no entity, so the subject is the only one found. Clearing the set
  // first keeps the results of the previous call out of the comparison.
  vesk::ir::collect_constraint_entities(Constraint(R::DativeBondAllDonors{DativeBondId(1), Valence(Lit(1))}), got);
  EXPECT_EQ(got, (std::set<Entity>{DativeBondId(1)}));
}

TEST(TransactionError, Messages) {
  using E = TransactionError;
  // The expected texts are exact, so a change of wording shows up here. RollbackFailed nests two
  // errors and builds its text from both messages, first the apply error and then the rollback
  // error.
  const std::vector<std::pair<E, std::string>> cases = {
      {E{E::HandleOutOfRange{EntityKind::Bond, 7, 5}}, "bond handle 7 is out of range for 5 entries"},
      {E{E::RemovedHandle{EntityKind::Atom, 2}}, "atom handle 2 refers to a removed entity"},
      {E{E::DuplicateRemoval{EntityKind::StereoAtom}}, "duplicate stereo atom in removal batch"},
      {E{E::PreconditionFailed{}}, "precondition failed: old state does not match current"},
      {E{E::MissingConstraintEntry{}}, "missing constraint entry on remove"},
      {E{E::MalformedEdit{"AddDativeBond requires at least one participant atom"}},
       "malformed edit: AddDativeBond requires at least one participant atom"},
      {E{E::RollbackFailed{E{E::PreconditionFailed{}}, E{E::JournalMismatch{}}}},
       "rollback failed after apply error: apply=precondition failed: old state does not match current; "
       "rollback=rollback journal does not match editor state"},
      {E{E::JournalMismatch{}}, "rollback journal does not match editor state"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

TEST(Edits, DebugTexts) {
  // The text starts with the name of the alternative, with no Edit wrapper around it. Handles
  // print in the same form as on their own, which keeps ids and batch numbers apart.
  EXPECT_EQ(vesk::debug(Edit(Edit::RemoveTopology{{Id(1), New(0)}, {}})),
            "RemoveTopology { atoms: [Id(AtomId(1)), New(0)], bonds: [] }");
  EXPECT_EQ(vesk::debug(TransactionError{TransactionError::HandleOutOfRange{EntityKind::Bond, 7, 5}}),
            "HandleOutOfRange { kind: Bond, handle: 7, len: 5 }");
  EXPECT_EQ(vesk::debug(EntityHandle(DativeBondHandle::new_(2))), "DativeBond(New(2))");
}

// The additions of bonds and stereo entities are the families' entry records
// over edit handles, under their edit names and with the entries' fields.
TEST(Edits, AdditionsAreTheFamilyEntryRecords) {
  using vesk::ir::AdditionSpace;
  using vesk::ir::FamilyEntry;
  // These are checks of type identity at compile time: a separate struct with the same fields
  // would fail them.
  static_assert(std::is_same_v<AddBond, FamilyEntry<EntityKind::Bond, AdditionSpace>>);
  static_assert(std::is_same_v<Edit::AddStereoAtom, FamilyEntry<EntityKind::StereoAtom, AdditionSpace>>);
  static_assert(std::is_same_v<Edit::AddStereoBond, FamilyEntry<EntityKind::StereoBond, AdditionSpace>>);
  EXPECT_EQ(AddBond::record_name, "AddBond");
  EXPECT_EQ(Edit::AddStereoAtom::record_name, "AddStereoAtom");
  EXPECT_EQ(Edit::AddStereoBond::record_name, "AddStereoBond");
  EXPECT_EQ(Edit::AddStereoBond::fields(), (std::array<std::string_view, 3>{"site", "ligands", "attributes"}));
  // Only the beginning is compared, so the test fixes the record name, the field order and the
  // handles without depending on how the bond form prints its own fields.
  const std::string text = vesk::debug(AddBond{Id(0), New(1), BondForm{}});
  EXPECT_TRUE(text.starts_with("AddBond { first: Id(AtomId(0)), second: New(1), attributes: BondForm")) << text;
  const Edit add = Edit::AddStereoAtom{Id(2), {{Id(0), vesk::graph::StereoLigandKind::Atom}}, StereoAtomForm{}};
  EXPECT_EQ(add.kind(), Edit::Kind::AddStereoAtom);
  EXPECT_TRUE(vesk::debug(add).starts_with("AddStereoAtom { site: Id(AtomId(2)), ligands: [")) << vesk::debug(add);
}

TEST(UndoCompaction, MapsNewIdsBack) {
  const auto c = vesk::ir::relations_compaction({}, {}, {}, {}, {StereoAtomId(3), StereoAtomId(1)}, {});
  // Removing 1 and 3 leaves 0, 2, 4, 5, which were renumbered 0, 1, 2, 3. The undo direction takes
  // each new number back to its old one, so new id 1 is old id 2 and new id 3 is old id 5.
  const auto u = UndoCompaction::from(c);
  std::vector<std::uint32_t> back;
  for (std::uint32_t n = 0; n < 4; ++n)
    back.push_back(UndoCompaction::uncompact(u.lists.stereo_atoms, StereoAtomId(n)).value);
  EXPECT_EQ(back, (std::vector<std::uint32_t>{0, 2, 4, 5}));
  // No bonds were removed, so a bond id maps to itself.
  EXPECT_EQ(u.uncompact_bond(BondId(3)), BondId(3));
}

TEST(IdCompaction, OneFamilysRemovalSortsItsIdsOnce) {
  // The ids are unsorted and 3 occurs twice. The result must equal the compaction built from the
  // plain list 1, 3, or the repeat would shift later ids one place too far.
  const std::vector<StereoAtomId> ids{StereoAtomId(3), StereoAtomId(1), StereoAtomId(3)};
  const auto c = vesk::ir::family_compaction(std::span<const StereoAtomId>(ids));
  EXPECT_EQ(c, vesk::ir::relations_compaction({}, {}, {}, {}, {StereoAtomId(1), StereoAtomId(3)}, {}));
  // Only id 1 lies below 2 among the removed ones, so 2 moves down by one. A removed id has no new
  // number, and ids of another family are not shifted.
  EXPECT_EQ(c.compact(StereoAtomId(2)), StereoAtomId(1));
  EXPECT_EQ(c.compact(StereoAtomId(3)), std::nullopt);
  EXPECT_EQ(c.compact(DativeBondId(3)), DativeBondId(3));
}

}  // namespace
