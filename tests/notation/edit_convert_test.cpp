// Edit documents to edit batches and back.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit_document_test_util.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/constraint_edit.hpp"
#include "vesk/notation/edit_document.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/stereo.hpp"

namespace {

using namespace vesk::notation;
namespace ir = vesk::ir;
using ir::AtomHandle;
using ir::BondHandle;
using ir::Edit;
using ir::Edits;
using ir::MoleculeDefaults;
using ir::NumForm;
using vesk::AtomId;
using vesk::BondId;

// Values read under these defaults stay as their text parses, with nothing filled in, and the
// writer then spells values such as a zero charge out.
const MoleculeDefaults kOpen{};
// Reading under these fills in fields the text leaves out, such as charge 0 for the aromatic
// system "[1,1]", and writing under them leaves such values out again. Read and write under the
// same defaults: a batch read under these but written under kOpen gives "[1,1]#c0#u0#s" instead.
const MoleculeDefaults kConcrete = MoleculeDefaults::concrete();

// An atom by its id, a bare number in the document: A(3) is 3. NewA(0) is the first atom the batch
// itself creates, written {:new 0}.
AtomHandle A(std::uint32_t i) { return AtomHandle::id(AtomId(i)); }
AtomHandle NewA(std::uint64_t i) { return AtomHandle::new_(i); }
BondHandle B(std::uint32_t i) { return BondHandle::id(BondId(i)); }

// The expectation is not fatal, so a text that does not parse is reported here and an empty
// document goes back. The caller's own checks then fail as well, instead of a missing value being
// dereferenced.
EditsDsl Doc(std::string_view text) {
  auto d = EditsDsl::from_str(text);
  EXPECT_TRUE(d) << text << ": " << (d ? "" : d.error().message());
  return d ? std::move(*d) : EditsDsl{};
}

// The temporary document is consumed by the conversion. into_ir has no error return: an input that
// does not convert throws vesk::Stop and ends the test.
Edits Batch(std::string_view text, const MoleculeDefaults& defaults = kOpen) { return Doc(text).into_ir(defaults); }

// A refused batch gives an empty string, which cannot be mistaken for the text of an empty batch,
// since that is "[]".
std::string Render(const Edits& edits, const MoleculeDefaults& defaults = kOpen) {
  auto d = EditsDsl::from_ir(edits, defaults);
  EXPECT_TRUE(d) << (d ? "" : d.error().message());
  return d ? d->to_string() : std::string();
}

// The message from_edit refuses an edit with. An edit that converts gives "accepted", which
// matches none of the expected messages, so a wrongly accepted edit fails the caller's comparison.
std::string Refusal(const Edit& edit) {
  auto inputs = EditInput::from_edit(edit, kOpen);
  if (inputs) return "accepted";
  EXPECT_EQ(inputs.error().kind(), vesk::edn::DeError::Kind::Custom);
  return inputs.error().message();
}

ir::AtomConstraintForm Valence(std::int64_t v) { return ir::AtomConstraintFamily::Valence{NumForm::lit(v)}; }
ir::AtomConstraintForm Degree(std::int64_t v) { return ir::AtomConstraintFamily::Degree{NumForm::lit(v)}; }

// The form as parsed, with no defaults raised. A test that compares with a value read under
// kConcrete has to call raise_atom on it first.
ir::AtomForm Atom(std::string_view text) {
  auto a = parse_atom_form(text);
  EXPECT_TRUE(a) << text;
  return a ? *a : ir::AtomForm{};
}
ir::AtomUpdate AtomUpdate(std::string_view text) {
  auto u = parse_atom_update_form(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : ir::AtomUpdate{};
}
template <class Dsl, class Parse>
auto FormOf(Parse&& parse, std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << text;
  // Some parsers give a wrapper with a form member, others the form itself. The branch has to be
  // chosen at compile time because v->form does not compile for the second sort. A failed parse
  // gives a default value of the same type, after the expectation above has reported it.
  if constexpr (requires { v->form; })
    return v ? v->form : decltype(v->form){};
  else
    return v ? *v : std::remove_cvref_t<decltype(*v)>{};
}
ir::BondForm Bond(std::string_view t) { return FormOf<BondDsl>(parse_bond, t); }
ir::DativeBondForm Dative(std::string_view t) { return FormOf<DativeBondDsl>(parse_dative_bond, t); }
ir::AromaticSystemForm Aromatic(std::string_view t) { return FormOf<AromaticSystemDsl>(parse_aromatic_system, t); }
ir::MulticenterBondForm Multicenter(std::string_view t) {
  return FormOf<MulticenterBondDsl>(parse_multicenter_bond, t);
}
ir::NoncovalentBondForm Noncovalent(std::string_view t) {
  return FormOf<NoncovalentBondDsl>(parse_noncovalent_bond, t);
}
ir::StereoAtomForm StereoAtom(std::string_view t) { return FormOf<StereoAtomDsl>(parse_stereo_atom, t); }
ir::StereoBondForm StereoBond(std::string_view t) { return FormOf<StereoBondDsl>(parse_stereo_bond, t); }

// --- Document to batch ------------------------------------------------------------

TEST(EditsIntoIr, EmptyDocumentsAndEmptyBatches) {
  EXPECT_EQ(Batch("[]"), Edits{});
  EXPECT_EQ(Render(Edits{}), "[]");
}

TEST(EditsIntoIr, AdditionsKeepTheCreationOrdinalsOfTheDocument) {
  // Ordinals count the atoms the batch creates, in document order, so {:new 2} is the third
  // addition, "O". The three additions must stay separate edits in their order, or the bond would
  // join other atoms.
  const Edits edits = Batch(R"([{:atom {:add "C"}} {:atom {:add "N"}} {:atom {:add "O"}}
                                {:bond {:add [{:new 0} {:new 2} :single]}}])");
  ASSERT_EQ(edits.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* add = std::get_if<Edit::AddAtoms>(&edits[i].edit);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->atoms.size(), 1u);
  }
  EXPECT_EQ(std::get<Edit::AddAtoms>(edits[2].edit).atoms.front(), Atom("O"));
  // The count bounds the ordinals: with three atoms created, {:new 0} to {:new 2} can be named.
  EXPECT_EQ(edits.created_atoms(), 3u);
  const auto* bonds = std::get_if<Edit::AddBonds>(&edits[3].edit);
  ASSERT_TRUE(bonds);
  ASSERT_EQ(bonds->bonds.size(), 1u);
  EXPECT_EQ(bonds->bonds[0].first, NewA(0));
  EXPECT_EQ(bonds->bonds[0].second, NewA(2));
  // The keyword :single and the text "1" give the same bond form.
  EXPECT_EQ(bonds->bonds[0].attributes, Bond("1"));
  EXPECT_EQ(edits.created_bonds(), 1u);
}

TEST(EditsIntoIr, ModifySplitsIntoOneEditPerFieldThenPerConstraintEntry) {
  // An undetermined entry stands for no constraint on its side. #c0 to #c+ is a field change from
  // 0 to 1, #v4 to #v* has an old side only, and #D* to #D2 a new side only, which makes three
  // edits from one modify.
  const Edits edits = Batch(R"([{:atom {:modify [3 {:expect "#c0#v4#D*" :update "#c+#v*#D2"}]}}])");
  const std::vector<Edit> expected = {
      Edit::ModifyAtomField{A(3), {ir::AtomFieldChange::Charge{NumForm::lit(0), NumForm::lit(1)}}},
      Edit::ModifyAtomConstraint{A(3), Valence(4), std::nullopt},
      Edit::ModifyAtomConstraint{A(3), std::nullopt, Degree(2)},
  };
  // The entries are compared as a sequence, so the order is checked too: the field first, then the
  // constraints.
  EXPECT_EQ(edits.entries(), expected);
}

TEST(EditsIntoIr, ModifyEditsAreAppendedWithoutComparingTheSides) {
  // Equal sides still give their edits; a modify addressing nothing gives none.
  const Edits same = Batch(R"([{:atom {:modify [1 {:expect "#c0#v4" :update "#c0#v4"}]}}
                               {:bond {:modify [2 {:expect "" :update ""}]}}])");
  const std::vector<Edit> expected = {
      Edit::ModifyAtomField{A(1), {ir::AtomFieldChange::Charge{NumForm::lit(0), NumForm::lit(0)}}},
      Edit::ModifyAtomConstraint{A(1), Valence(4), Valence(4)},
  };
  EXPECT_EQ(same.entries(), expected);
}

// An entry undetermined on both sides names no constraint on either side and
// so no key: it gives no edit (the batch's change would have no document
// form), while the other entries and fields of the modify keep theirs, equal
// sides included.
TEST(EditsIntoIr, EntriesUndeterminedOnBothSidesGiveNoEdit) {
  const char* text = R"([{:atom {:modify [1 {:expect "#v*" :update "#v*"}]}}
                         {:bond {:modify [2 {:expect "#a*" :update "#a*"}]}}
                         {:dative-bond {:modify [0 {:expect "#a*" :update "#a*"}]}}
                         {:noncovalent-bond {:modify [0 {:expect "#I*" :update "#I*"}]}}
                         {:stereo-atom {:modify [0 {:expect "Th#g*" :update "Th#g*"}]}}
                         {:stereo-bond {:modify [1 {:expect "Ct#g*" :update "Ct#g*"}]}}])";
  for (const MoleculeDefaults* defaults : {&kOpen, &kConcrete}) {
    const Edits none = Batch(text, *defaults);
    // The kinds Th and Ct stand on both sides of the stereo modifies, and naming a kind alone
    // gives no edit either.
    EXPECT_EQ(none, Edits{});
    EXPECT_EQ(Render(none, *defaults), "[]");
  }
  // The first modify gives two edits, charge 0 to 0 and degree 2 to 2, and drops #v*. The second
  // gives only the valence, as #D* is undetermined on both sides. The third gives one stereo
  // constraint edit, which makes four.
  const Edits some = Batch(R"([{:atom {:modify [1 {:expect "#c0#v*#D2" :update "#c0#v*#D2"}]}}
                               {:atom {:modify [1 {:expect "#v*#D*" :update "#v4#D*"}]}}
                               {:stereo-atom {:modify [0 {:expect "Th#g*" :update "Th#g/"}]}}])");
  // Fatal, because the lines below index up to some[3].
  ASSERT_EQ(some.size(), 4u);
  EXPECT_EQ(some[0],
            Edit(Edit::ModifyAtomField{A(1), {ir::AtomFieldChange::Charge{NumForm::lit(0), NumForm::lit(0)}}}));
  EXPECT_EQ(some[1], Edit(Edit::ModifyAtomConstraint{A(1), Degree(2), Degree(2)}));
  EXPECT_EQ(some[2], Edit(Edit::ModifyAtomConstraint{A(1), std::nullopt, Valence(4)}));
  EXPECT_TRUE(std::holds_alternative<Edit::ModifyStereoAtomConstraint>(some[3].edit));
  // Every edit has its document again.
  EXPECT_EQ(Batch(Render(some)), some);
}

TEST(EditsIntoIr, UnpairedElectronsNeedBothComponentsOnBothSides) {
  // #u is the count and #s the multiplicity. The two travel as one field change with a pair on
  // each side, here (0, 1) to (2, 3), not as two edits.
  const Edits edits = Batch(R"([{:bond {:modify [0 {:expect "#u0#s1" :update "#u2#s3"}]}}])");
  const std::vector<Edit> expected = {
      Edit::ModifyBondField{B(0),
                            {ir::BondFieldChange::UnpairedElectrons{{NumForm::lit(0), NumForm::lit(1)},
                                                                    {NumForm::lit(2), NumForm::lit(3)}}}}};
  EXPECT_EQ(edits.entries(), expected);
}

TEST(EditsIntoIr, RemovalsAndDativeAtoms) {
  // A single atom or bond removal becomes a topology removal with one list filled, so the batch
  // does not keep which spelling was used. The acceptor goes last in a dative bond's atom list:
  // donors [1 2] with acceptor 5 give 1, 2, 5, and no donors leave just 5.
  const Edits edits = Batch(R"([{:atom {:remove 3}} {:bond {:remove {:new 0}}}
                                {:topology {:remove {:atoms [] :bonds []}}}
                                {:dative-bond {:add {:donors [1 2] :acceptor 5 :attrs "1"}}}
                                {:dative-bond {:add {:donors [] :acceptor 5 :attrs "1"}}}])");
  const std::vector<Edit> expected = {
      Edit::RemoveTopology{{A(3)}, {}},
      Edit::RemoveTopology{{}, {BondHandle::new_(0)}},
      Edit::RemoveTopology{{}, {}},
      Edit::AddDativeBond{{A(1), A(2), A(5)}, Dative("1")},
      Edit::AddDativeBond{{A(5)}, Dative("1")},
  };
  EXPECT_EQ(edits.entries(), expected);
  EXPECT_EQ(edits.created_dative_bonds(), 2u);
}

TEST(EditsIntoIr, RelationValuesAreRaisedUnderTheDefaults) {
  // The removal writes #u1 without a multiplicity, so it shows whether the defaults reach a value
  // that is only partly given.
  const char* text = R"([{:aromatic-system {:add {:atoms [0 1] :attrs "[1,1]"}}}
                         {:multicenter-bonds {:remove [{:id 0 :atoms [0 1 2] :attrs "[1,1,0]#u1"}]}}])";
  const Edits open = Batch(text, kOpen);
  EXPECT_EQ(std::get<Edit::AddAromaticSystem>(open[0].edit).attributes, Aromatic("[1,1]"));
  const Edits concrete = Batch(text, kConcrete);
  const auto& aromatic = std::get<Edit::AddAromaticSystem>(concrete[0].edit).attributes;
  EXPECT_EQ(aromatic.charge, NumForm::lit(0));
  EXPECT_EQ(aromatic.unpaired_electrons.count, NumForm::lit(0));
  // The multiplicity follows the count, not a fixed default: count 0 gives 1 here, and count 1
  // gives 2 in the removal below.
  EXPECT_EQ(aromatic.unpaired_electrons.multiplicity, NumForm::lit(1));
  const auto& removed = std::get<Edit::RemoveMulticenterBonds>(concrete[1].edit).removes.at(0).attributes;
  EXPECT_EQ(removed.charge, NumForm::lit(0));
  EXPECT_EQ(removed.unpaired_electrons.count, NumForm::lit(1));
  EXPECT_EQ(removed.unpaired_electrons.multiplicity, NumForm::lit(2));
  // Atoms and bonds too; stereo and noncovalent values stand as written.
  const Edits atoms = Batch(R"([{:atom {:add "C"}} {:bond {:add [0 1 "1"]}}])", kConcrete);
  // The expected atom is raised by hand, because Atom gives the bare parsed form and would lack
  // the values the batch filled in.
  ir::AtomForm atom = Atom("C");
  raise_atom(atom, kConcrete);
  EXPECT_EQ(std::get<Edit::AddAtoms>(atoms[0].edit).atoms.at(0), atom);
  EXPECT_EQ(std::get<Edit::AddBonds>(atoms[1].edit).bonds.at(0).attributes.charge, NumForm::lit(0));
}

TEST(EditsIntoIr, StereoModifies) {
  // In the first modify "*" is an undetermined configuration, so the pair is a field change to
  // that of "Th1". In the second both sides give the kind but no configuration, so no field edit
  // comes out and only #g differs.
  const Edits edits = Batch(R"([{:stereo-atom {:modify [0 {:expect "*" :update "Th1"}]}}
                                {:stereo-atom {:modify [1 {:expect "Th#g*" :update "Th#g/"}]}}])");
  ASSERT_EQ(edits.size(), 2u);
  const auto* field = std::get_if<Edit::ModifyStereoAtomField>(&edits[0].edit);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->change, (ir::StereoAtomFieldChange{ir::StereoAtomFieldChange::Configuration{
                               ir::StereoConfigurationForm::undetermined(), StereoAtom("Th1").configuration}}));
  // Kind-only sides: only the constraint change, carrying the kind.
  const auto* constraint = std::get_if<Edit::ModifyStereoAtomConstraint>(&edits[1].edit);
  ASSERT_TRUE(constraint);
  EXPECT_EQ(constraint->kind, std::optional(ir::StereoKind::Tetrahedral));
  EXPECT_FALSE(constraint->old.has_value());
  EXPECT_TRUE(constraint->new_.has_value());
}

TEST(EditsIntoIr, AnInputWhoseSidesDoNotPairAppendsNothing) {
  // The input is put together field by field, not read from text, so its sides can disagree:
  // expect names the charge alone, and update names only #h.
  EditInput::ModifyAtom m;
  m.handle = A(0);
  m.expect = AtomUpdate("#c0");
  m.update = AtomUpdate("#h1");
  Edits edits;
  edits.add_atom(Atom("C"));
  // The refusal must leave the batch as it was: the atom added before is still its only edit.
  auto r = EditInput(m).append_to(edits, kOpen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "atom :modify :expect and :update must address the same fields and constraints");
  EXPECT_EQ(edits.size(), 1u);

  // A field set to the undetermined form still counts as addressed. The kind is set in update and
  // absent in expect, so the sides do not pair.
  EditInput::ModifyNoncovalentBond n;
  n.update.kind = ir::NoncovalentBondKindForm::undetermined();
  r = EditInput(n).append_to(edits, kOpen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "noncovalent-bond :modify :expect and :update must address the same fields and constraints");
  // The same rule for constraints: an entry in expect with no entry of its key in update is
  // refused.
  EditInput::ModifyDativeBond d;
  d.expect.constraints.set(ir::DativeBondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)});
  r = EditInput(d).append_to(edits, kOpen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "dative-bond :modify :expect and :update must address the same fields and constraints");
  EXPECT_EQ(edits.size(), 1u);
  // append_to returns the failure as a value, but into_ir treats an input that does not pair as a
  // broken rule of the document and throws. The ADD_FAILURE line is reached only if nothing is
  // thrown.
  try {
    (void)EditsDsl{{EditInput(d)}}.into_ir(kOpen);
    ADD_FAILURE() << "an input that does not convert stops the call";
  } catch (const vesk::Stop& s) {
    EXPECT_STREQ(s.what(), "EditsDsl stores only validated edit inputs");
  }
}

// --- Batch to document ------------------------------------------------------------

TEST(EditsFromIr, AdditionsAreSplitAndSingleRemovalsWrittenSingular) {
  // Three atoms in one edit become three additions, and an addition of no atoms leaves nothing in
  // the text, so such batches do not come back edit for edit. An empty topology removal, in
  // contrast, is kept. One atom or one bond alone gets the singular form, while two atoms need the
  // :topology form.
  Edits edits;
  edits.add_atoms({Atom("C"), Atom("N"), Atom("O")});
  edits.add_atoms({});
  edits.remove_topology({A(4)}, {});
  edits.remove_topology({A(4), A(5)}, {});
  edits.remove_topology({}, {B(1)});
  edits.remove_topology({}, {});
  edits.add_dative_bond({A(1), A(2), A(5)}, Dative("1"));
  edits.add_dative_bond({A(5)}, Dative("1"));
  // Attributes come out in their written form, so "1" is :single, and the acceptor is split off
  // the end of the atom list again: 1, 2, 5 gives :donors [1 2] and :acceptor 5.
  EXPECT_EQ(Render(edits),
            "[{:atom {:add \"C\"}} {:atom {:add \"N\"}} {:atom {:add \"O\"}} {:atom {:remove 4}} "
            "{:topology {:remove {:atoms [4 5] :bonds []}}} {:bond {:remove 1}} "
            "{:topology {:remove {:atoms [] :bonds []}}} "
            "{:dative-bond {:add {:acceptor 5 :attrs :single :donors [1 2]}}} "
            "{:dative-bond {:add {:acceptor 5 :attrs :single :donors []}}}]");
}

TEST(EditsFromIr, FieldAndConstraintChangesBecomeOneModifyEach) {
  // Changes to the same atom are not merged: the four edits of atom 2 give four modifies, in batch
  // order.
  Edits edits;
  edits.push(Edit::ModifyAtomField{A(2), {ir::AtomFieldChange::Charge{NumForm::lit(0), NumForm::lit(1)}}});
  edits.push(Edit::ModifyAtomConstraint{A(2), std::nullopt, Valence(4)});
  edits.push(Edit::ModifyAtomConstraint{A(2), Degree(1), std::nullopt});
  edits.push(Edit::ModifyAtomField{A(2),
                                   {ir::AtomFieldChange::UnpairedElectrons{{NumForm::lit(0), NumForm::lit(1)},
                                                                           {NumForm::lit(2), NumForm::lit(3)}}}});
  edits.push(
      Edit::ModifyStereoAtomField{ir::StereoAtomHandle::id(vesk::StereoAtomId(0)),
                                  {ir::StereoAtomFieldChange::Configuration{ir::StereoConfigurationForm::undetermined(),
                                                                            StereoAtom("Th0").configuration}}});
  // A missing side is written as the undetermined entry, as in #v* to #v4. A value of 1 is
  // shortened: degree 1 is #D, multiplicity 1 is #s and charge 1 is #c+.
  EXPECT_EQ(Render(edits),
            "[{:atom {:modify [2 {:expect \"#c0\" :update \"#c+\"}]}} "
            "{:atom {:modify [2 {:expect \"#v*\" :update \"#v4\"}]}} "
            "{:atom {:modify [2 {:expect \"#D\" :update \"#D*\"}]}} "
            "{:atom {:modify [2 {:expect \"#u0#s\" :update \"#u2#s3\"}]}} "
            "{:stereo-atom {:modify [0 {:expect \"*\" :update \"Th0\"}]}}]");
  // The constraint modify holds the undetermined entry of the key.
  auto inputs = EditInput::from_edit(Edit::ModifyAtomConstraint{A(2), std::nullopt, Valence(4)}, kOpen);
  ASSERT_TRUE(inputs);
  const auto& m = std::get<EditInput::ModifyAtom>(inputs->at(0).edit);
  EXPECT_EQ(m.expect.constraints.iter().size(), 1u);
  EXPECT_EQ(m.expect.constraints.iter()[0], (ir::AtomConstraintForm{ir::AtomConstraintFamily::Valence{}}));
  EXPECT_EQ(m.update.constraints.iter()[0], Valence(4));
  // A field the edit does not touch must stay absent on the input. If it were set, converting back
  // would give a field edit besides the constraint edit.
  EXPECT_FALSE(m.expect.charge.has_value());
}

// A key with a parameter keeps it in the undetermined entry, so the change
// converts back to the same edit.
TEST(EditsFromIr, UndeterminedEntriesKeepTheParameterOfTheirKey) {
  // The scope 6 is part of the key, so the side without a value has to be #R(6)*. Without the 6
  // the two sides would name different keys and would not pair.
  const ir::AtomConstraintForm ring =
      ir::AtomConstraintFamily::RingMembership{{ir::RingScope::size(6), NumForm::lit(1)}};
  std::vector<Edit> edits = {Edit::ModifyAtomConstraint{A(0), ring, std::nullopt},
                             Edit::ModifyAtomConstraint{A(0), std::nullopt, ring}};
  const ir::StereoAtomForm stereo = StereoAtom("Th0#f(0,2)+#o(0,1)=#p(0,1)#g/");
  ASSERT_EQ(stereo.constraints.iter().size(), 4u);
  // Each entry is tried as an addition and as a removal, so the undetermined entry is built once
  // for each side. With the two ring edits this makes ten.
  for (const auto& entry : stereo.constraints.iter()) {
    const auto h = ir::StereoAtomHandle::new_(0);
    edits.push_back(Edit::ModifyStereoAtomConstraint{h, ir::StereoKind::Tetrahedral, std::nullopt, entry});
    edits.push_back(Edit::ModifyStereoAtomConstraint{h, ir::StereoKind::Tetrahedral, entry, std::nullopt});
  }
  for (const auto& edit : edits) {
    auto inputs = EditInput::from_edit(edit, kOpen);
    ASSERT_TRUE(inputs);
    Edits back;
    // The inputs of one edit are appended to one fresh batch, and the size check after the loop
    // shows that they add up to a single edit again.
    for (auto& input : *inputs) ASSERT_TRUE(std::move(input).append_to(back, kOpen));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], edit);
    // And through the text.
    Edits one;
    one.push(edit);
    // The first route goes through the inputs alone, this one through the written text as well, so
    // a parameter lost by the writer or the reader shows here.
    EXPECT_EQ(Batch(Render(one)), one) << Render(one);
  }
}

TEST(EditsFromIr, ValuesAreLoweredUnderTheDefaults) {
  // Raising fills in charge 0, count 0 and multiplicity 1. Written under the same defaults these
  // are left out. Under kOpen they must appear, since reading would not put them back.
  ir::AromaticSystemForm aromatic = Aromatic("[1,1]");
  raise_aromatic_system(aromatic, kConcrete.aromatic_system);
  Edits edits;
  edits.add_aromatic_system({A(0), A(1)}, aromatic);
  EXPECT_EQ(Render(edits, kConcrete), "[{:aromatic-system {:add {:atoms [0 1] :attrs \"[1,1]\"}}}]");
  EXPECT_EQ(Render(edits, kOpen), "[{:aromatic-system {:add {:atoms [0 1] :attrs \"[1,1]#c0#u0#s\"}}}]");
}

TEST(EditsFromIr, EditsWithoutADocumentFormAreRefused) {
  using ir::StereoKind;
  const auto sa = ir::StereoAtomHandle::id(vesk::StereoAtomId(0));
  const auto sb = ir::StereoBondHandle::id(vesk::StereoBondId(0));
  const ir::StereoAtomForm th = StereoAtom("Th0#f(0,2)+#g/");
  // The two entries must have different keys, since one case below pairs them as the old and new
  // side of a single edit.
  const auto flux = th.constraints.iter()[0];
  const auto genic = th.constraints.iter()[1];
  const ir::StereoBondForm ct = StereoBond("Ct0#g/");
  const auto bond_genic = ct.constraints.iter()[0];
  const ir::BondConstraintForm aromatic = ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)};
  const ir::BondConstraintForm ring = ir::BondConstraintFamily::RingMembership{{ir::RingScope::all(), NumForm::lit(1)}};
  const ir::DativeBondConstraintForm dative_aromatic =
      ir::DativeBondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)};
  const ir::DativeBondConstraintForm dative_ring =
      ir::DativeBondConstraintFamily::RingMembership{{ir::RingScope::all(), NumForm::lit(1)}};
  const auto ds = ir::DativeBondHandle::id(vesk::DativeBondId(0));
  // Each row is one edit with the exact message it is refused with. The dative removal lists a
  // good entry before the one without atoms, so the check has to go past the first entry. An empty
  // atom list means no acceptor, because the acceptor is the last atom.
  const struct {
    Edit edit;
    const char* message;
  } cases[] = {
      {Edit::AddDativeBond{{}, Dative("1")}, "dative-bond addition has no acceptor"},
      {Edit::RemoveDativeBonds{{{ds, {A(1)}, Dative("1")}, {ds, {}, Dative("1")}}},
       "dative-bond removal has no acceptor"},
      {Edit::ModifyAtomConstraint{A(0), std::nullopt, std::nullopt},
       "atom constraint edit must address one constraint key"},
      {Edit::ModifyAtomConstraint{A(0), Valence(4), Degree(1)}, "atom constraint edit must address one constraint key"},
      {Edit::ModifyBondConstraint{B(0), aromatic, ring}, "bond constraint edit must address one constraint key"},
      {Edit::ModifyBondConstraint{B(0), std::nullopt, std::nullopt},
       "bond constraint edit must address one constraint key"},
      {Edit::ModifyDativeBondConstraint{ds, dative_aromatic, dative_ring},
       "dative-bond constraint edit must address one constraint key"},
      {Edit::ModifyAromaticSystemConstraint{ir::AromaticSystemHandle::new_(0), std::nullopt, std::nullopt},
       "aromatic-system constraint edit must address one constraint key"},
      {Edit::ModifyMulticenterBondConstraint{ir::MulticenterBondHandle::new_(0), std::nullopt, std::nullopt},
       "multicenter-bond constraint edit must address one constraint key"},
      {Edit::ModifyNoncovalentBondConstraint{ir::NoncovalentBondHandle::new_(0), std::nullopt, std::nullopt},
       "noncovalent-bond constraint edit must address one constraint key"},
      {Edit::ModifyStereoAtomConstraint{sa, StereoKind::Tetrahedral, flux, genic},
       "stereo-atom constraint edit must address one constraint key"},
      {Edit::ModifyStereoAtomConstraint{sa, StereoKind::Tetrahedral, std::nullopt, std::nullopt},
       "stereo-atom constraint edit must address one constraint key"},
      {Edit::ModifyStereoBondConstraint{sb, StereoKind::CisTrans, std::nullopt, std::nullopt},
       "stereo-bond constraint edit must address one constraint key"},
      // The kind is looked at first.
      {Edit::ModifyStereoAtomConstraint{sa, std::nullopt, flux, flux},
       "stereo-atom constraint edit requires a stereo kind"},
      {Edit::ModifyStereoBondConstraint{sb, std::nullopt, std::nullopt, std::nullopt},
       "stereo-bond constraint edit requires a stereo kind"},
      {Edit::ModifyStereoBondConstraint{sb, std::nullopt, bond_genic, std::nullopt},
       "stereo-bond constraint edit requires a stereo kind"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.edit), c.message) << c.message;
  // The document refuses the whole batch with the first such edit's error.
  Edits edits;
  // The batch holds a good edit and then two bad ones with different messages, so the error shows
  // which one stopped the conversion. The indices 2 and 0 refer to rows of the table: keep them on
  // rows with different messages when rows are moved.
  edits.add_atom(Atom("C"));
  edits.push(cases[2].edit);
  edits.push(cases[0].edit);
  auto d = EditsDsl::from_ir(edits, kOpen);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), cases[2].message);
}

// A constraint tree nested deeper than the reader's limit is written in full
// (the text does not read back); a shallower one comes back unchanged.
TEST(EditsFromIr, DeepConstraintTreesAreWrittenInFull) {
  // A depth of 100 is within the reader's limit and 9000 is beyond it, while writing has to work
  // for both.
  for (const std::size_t depth : {100u, 9000u}) {
    ir::Constraint c = ir::Constraint::Atom{AtomId(0), Valence(4)};
    // Each pass wraps the whole tree in one more :not. Moving it in avoids copying a tree that
    // grows with each pass.
    for (std::size_t i = 0; i < depth; ++i) c = ir::Constraint::not_(std::move(c));
    Edits edits;
    edits.add_molecule_constraint(ir::ConstraintEdit::from(std::move(c)));
    const std::string text = Render(edits);
    std::size_t nots = 0;
    for (std::size_t at = text.find(":not"); at != std::string::npos; at = text.find(":not", at + 1)) ++nots;
    EXPECT_EQ(nots, depth);
    // The innermost atom constraint is followed by one closing brace for each :not, then two for
    // the :add and :constraint maps and the bracket of the document. A text cut short would fail
    // here.
    EXPECT_TRUE(text.ends_with("{:atom [0 {:valence 4}]}" + std::string(depth, '}') + "}}]"));
    auto read = EditsDsl::from_str(text);
    if (depth == 100) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(EditsDsl(*read).into_ir(kOpen), edits);
    } else {
      EXPECT_FALSE(read);
    }
  }
}

// --- Both ways, over random batches ---------------------------------------------

// Builds random batches with the editor's builders from values read from
// text and raised under the defaults (the values a document gives), each
// addition creating one entity.
class BatchMaker {
 public:
  // The generator is seeded from the argument alone, so a failing round comes back on a rerun with
  // the same standard library. The defaults must be those the test converts with.
  BatchMaker(std::uint32_t seed, const MoleculeDefaults& defaults) : rng_(seed), d_(defaults) {}

  Edits make() {
    Edits e;
    // Between 1 and 12 steps. The batch can be longer, as some steps append an update and a
    // removal.
    const std::size_t n = 1 + pick(12);
    for (std::size_t i = 0; i < n; ++i) one(e);
    return e;
  }

 private:
  // An index from 0 to n - 1. n must be at least 1, because n - 1 wraps round for 0. The overload
  // for lists therefore needs a list that is not empty.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[pick(v.size())];
  }
  // Once the batch has created atoms, about half the handles name one of them, with an ordinal
  // below the current count, so only atoms created earlier are named. The rest are ids from 0 to
  // 5, which need not exist since the batch is only converted, not applied.
  AtomHandle atom(const Edits& e) {
    if (e.created_atoms() > 0 && pick(2)) return NewA(pick(e.created_atoms()));
    return A(static_cast<std::uint32_t>(pick(6)));
  }
  // Between lo and hi handles, both included. The same atom can come up more than once.
  std::vector<AtomHandle> atoms(const Edits& e, std::size_t lo, std::size_t hi) {
    std::vector<AtomHandle> out;
    for (std::size_t i = 0, n = lo + pick(hi - lo + 1); i < n; ++i) out.push_back(atom(e));
    return out;
  }
  // The same choice for the other handle types. The caller passes the created count of the
  // matching kind, or an ordinal could name something the batch has not created.
  template <class H>
  H handle(std::uint64_t created) {
    if (created > 0 && pick(2)) return H::new_(pick(created));
    return H::id(typename H::IdType(static_cast<std::uint32_t>(pick(4))));
  }
  std::vector<ir::LigandHandle> ligands(const Edits& e) {
    std::vector<ir::LigandHandle> out;
    const vesk::graph::StereoLigandKind kinds[] = {vesk::graph::StereoLigandKind::Atom,
                                                   vesk::graph::StereoLigandKind::ImplicitHydrogen,
                                                   vesk::graph::StereoLigandKind::LonePair};
    for (int i = 0; i < 4; ++i) out.emplace_back(atom(e), kinds[pick(3)]);
    return out;
  }

  ir::AtomForm atom_form() {
    ir::AtomForm f =
        Atom(pick(std::vector<std::string>{"C", "N#c+", "O#h2", "C#v4#D3", "C#i13", "Fe#c+3#u4#s5", "C#R(6)2#a", "*"}));
    // Reading a document raises its values, so the batch must hold raised ones from the start. A
    // bare "C" under kConcrete would come back with its defaults filled in and compare unequal.
    raise_atom(f, d_);
    return f;
  }
  ir::BondForm bond_form() {
    ir::BondForm f = Bond(pick(std::vector<std::string>{"1", "2", "1#c+", "1#a", "2#R(5)#a", "1#u2#s3", "*"}));
    raise_bond(f, d_.bond);
    return f;
  }
  ir::AromaticSystemForm aromatic_form() {
    ir::AromaticSystemForm f = Aromatic(pick(std::vector<std::string>{"[1,1,1]", "[1,1]#c+", "[2,2]#e4", "*#u1"}));
    raise_aromatic_system(f, d_.aromatic_system);
    return f;
  }
  ir::MulticenterBondForm multicenter_form() {
    ir::MulticenterBondForm f = Multicenter(pick(std::vector<std::string>{"[1,1,0]", "[1,1,0]#c+", "*#e2"}));
    raise_multicenter_bond(f, d_.multicenter_bond);
    return f;
  }
  ir::NoncovalentBondForm noncovalent_form() {
    return Noncovalent(pick(std::vector<std::string>{"Hbd", "Ion#I", "*"}));
  }
  ir::StereoAtomForm stereo_atom_form() {
    return StereoAtom(pick(std::vector<std::string>{"Th0", "Th1", "Th1#g/", "*"}));
  }
  ir::StereoBondForm stereo_bond_form() { return StereoBond(pick(std::vector<std::string>{"Ct0", "Ct1#g/", "*"})); }

  // The handles in these trees are fixed and do not follow the batch's counts, so {:new 2} may
  // stand in a batch that has created no atom. The trees cover nesting, a repeated atom and
  // several kinds of leaf.
  ir::ConstraintEdit constraint() {
    const char* trees[] = {
        "{:atom [{:new 0} {:valence 4}]}",
        "{:and [{:atom [3 {:valence 4}]} {:not {:bond [{:new 1} {:aromatic true}]}}]}",
        "{:charge-sum {:atoms [0 {:new 1} 0] :sum 0}}",
        "{:or [{:dative-bond-donor [{:new 2} 7]} {:stereo-bond-site [0 4]}]}",
    };
    auto edn = vesk::edn::read_string(trees[pick(4)]);
    auto dsl = ConstraintEditDsl::from_edn(*edn);
    return *dsl->into_edit();
  }

  void one(Edits& e) {
    // Draws 0 to 19 with equal chance, and the default branch takes 19. A new case needs a larger
    // number here, or it is never drawn or takes the place of the default.
    switch (pick(20)) {
      // Atoms are added singly because an addition of several is split when written, and the batch
      // read back would no longer equal this one.
      case 0: e.add_atom(atom_form()); break;
      case 1: e.add_bond(atom(e), atom(e), bond_form()); break;
      // Up to two atoms and exactly one bond. With no atoms this is the singular bond removal,
      // otherwise the :topology form; the next case covers the singular atom removal.
      case 2: e.remove_topology(atoms(e, 0, 2), {handle<BondHandle>(e.created_bonds())}); break;
      case 3: e.remove_topology({atom(e)}, {}); break;
      case 4:
        e.update_atom(
            atom(e), atom_form(),
            AtomUpdate(pick(std::vector<std::string>{"#c-", "#v*", "#v3#D1", "#u1#s2", "O#h1", "#R(6)*#R0"})));
        break;
      case 5: {
        ir::BondUpdate u;
        // Only the order is set, so the other fields are left unaddressed. The constraint joins it
        // half the time, which gives updates with and without a constraint part.
        u.order = NumForm::lit(2);
        if (pick(2)) u.constraints.set(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(false)});
        e.update_bond(handle<BondHandle>(e.created_bonds()), bond_form(), u);
        break;
      }
      // At least one atom, because the last is the acceptor and a bond without one is refused. The
      // removal in the next case keeps to the same minimum.
      case 6: e.add_dative_bond(atoms(e, 1, 3), Dative(pick(std::vector<std::string>{"1", "2#a"}))); break;
      case 7: {
        ir::DativeBondUpdate u;
        u.order = NumForm::lit(3);
        e.update_dative_bond(handle<ir::DativeBondHandle>(e.created_dative_bonds()), Dative("1"), u);
        e.remove_dative_bonds({{handle<ir::DativeBondHandle>(e.created_dative_bonds()), atoms(e, 1, 3), Dative("1")}});
        break;
      }
      // The number of atoms is drawn apart from the attributes, so "[1,1,1]" can meet two atoms.
      // The round trip has to carry such a pair through unchanged.
      case 8: e.add_aromatic_system(atoms(e, 2, 3), aromatic_form()); break;
      case 9: {
        ir::AromaticSystemUpdate u;
        u.charge = NumForm::lit(-1);
        u.constraints.set(ir::AromaticSystemConstraintForm{
            ir::ElectronCountConstraintFamily<ir::AromaticSystemTag>::ElectronCount{NumForm::lit(6)}});
        e.update_aromatic_system(handle<ir::AromaticSystemHandle>(e.created_aromatic_systems()), aromatic_form(), u);
        e.remove_aromatic_systems(
            {{handle<ir::AromaticSystemHandle>(e.created_aromatic_systems()), atoms(e, 2, 3), aromatic_form()}});
        break;
      }
      case 10: e.add_multicenter_bond(atoms(e, 3, 3), multicenter_form()); break;
      case 11: {
        ir::MulticenterBondUpdate u;
        // Count and multiplicity are set together, as the change carries both.
        u.unpaired_electrons = {NumForm::lit(1), NumForm::lit(2)};
        e.update_multicenter_bond(handle<ir::MulticenterBondHandle>(e.created_multicenter_bonds()), multicenter_form(),
                                  u);
        e.remove_multicenter_bonds(
            {{handle<ir::MulticenterBondHandle>(e.created_multicenter_bonds()), atoms(e, 3, 3), multicenter_form()}});
        break;
      }
      case 12: e.add_noncovalent_bond({atom(e), atom(e)}, noncovalent_form()); break;
      case 13: {
        ir::NoncovalentBondUpdate u;
        u.kind = ir::NoncovalentBondKindForm::lit(ir::NoncovalentBondKind::Ionic);
        u.constraints.set(ir::NoncovalentBondConstraintFamily::Intramolecular{ir::BooleanForm::lit(false)});
        e.update_noncovalent_bond(handle<ir::NoncovalentBondHandle>(e.created_noncovalent_bonds()),
                                  Noncovalent("Hbd#I"), u);
        e.remove_noncovalent_bonds({{handle<ir::NoncovalentBondHandle>(e.created_noncovalent_bonds()),
                                     {atom(e), atom(e)},
                                     noncovalent_form()}});
        break;
      }
      case 14: e.add_stereo_atom(atom(e), ligands(e), stereo_atom_form()); break;
      case 15: {
        // The handle is drawn once, so the update and the removal name the same stereo atom. The
        // earlier update and removal pairs draw a handle for each.
        const auto h = handle<ir::StereoAtomHandle>(e.created_stereo_atoms());
        e.update_stereo_atom(h, StereoAtom(pick(std::vector<std::string>{"Th0", "Th0#g/", "*"})),
                             *parse_stereo_atom_update(pick(std::vector<std::string>{"Th1", "Th#g*", "Th1#g/"})));
        e.remove_stereo_atoms({{h, atom(e), ligands(e), stereo_atom_form()}});
        break;
      }
      case 16: e.add_stereo_bond(handle<BondHandle>(e.created_bonds()), ligands(e), stereo_bond_form()); break;
      case 17: {
        const auto h = handle<ir::StereoBondHandle>(e.created_stereo_bonds());
        e.update_stereo_bond(h, StereoBond("Ct0#g/"),
                             *parse_stereo_bond_update(pick(std::vector<std::string>{"Ct1", "Ct#g*", "*"})));
        e.remove_stereo_bonds({{h, handle<BondHandle>(e.created_bonds()), ligands(e), stereo_bond_form()}});
        break;
      }
      case 18: e.add_molecule_constraint(constraint()); break;
      default: e.remove_molecule_constraint(constraint()); break;
    }
  }

  std::mt19937 rng_;
  MoleculeDefaults d_;
};

// Batch -> document -> batch gives the batch back; the document's text, read
// and converted again, gives the same text.
TEST(EditsConversion, RandomBatchesRoundTrip) {
  for (const MoleculeDefaults* defaults : {&kOpen, &kConcrete}) {
    // One maker serves the 300 rounds, so a round's batch depends on the draws before it.
    // Rerunning a single round means replaying those first.
    BatchMaker maker(47, *defaults);
    for (int round = 0; round < 300; ++round) {
      const Edits batch = maker.make();
      auto doc = EditsDsl::from_ir(batch, *defaults);
      ASSERT_TRUE(doc) << doc.error().message();
      const std::string text = doc->to_string();
      // Compared before any text is read, so a failure here lies in the conversion and one further
      // down in the writer or the reader.
      EXPECT_EQ(EditsDsl(*doc).into_ir(*defaults), batch) << text;
      auto read = EditsDsl::from_str(text);
      ASSERT_TRUE(read) << text << ": " << read.error().message();
      const Edits again = EditsDsl(*read).into_ir(*defaults);
      EXPECT_EQ(again, batch) << text;
      // Equal batches must also give equal text, which shows that the written form depends on the
      // batch alone.
      EXPECT_EQ(Render(again, *defaults), text);
    }
  }
}

// A document in written form comes back as the same text through a batch.
TEST(EditsConversion, WrittenDocumentsComeBackThroughABatch) {
  const std::string text = std::string("[") + edit_document_test::kEveryNonConstraintEdit + R"(
    {:constraint {:add {:and [{:charge-sum {:atoms [0 {:new 1} 0] :sum 0}} {:dative-bond-donor [{:new 2} 7]}]}}}
    {:constraint {:remove {:not {:stereo-bond-site [0 4]}}}}
  ])";
  // Writing the document once puts the hand-written text into the writer's own form before any
  // batch is made.
  const std::string written = Doc(text).to_string();
  for (const MoleculeDefaults* defaults : {&kOpen, &kConcrete}) {
    // The first pass may still change the text, for instance when a modify of several fields is
    // split into one modify for each edit. So its result is what a second pass must reproduce
    // exactly, not the text it started from.
    const std::string once = Render(Batch(written, *defaults), *defaults);
    EXPECT_EQ(Render(Batch(once, *defaults), *defaults), once);
  }
}

}  // namespace
