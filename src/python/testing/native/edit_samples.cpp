// Native edits for the Python tests: samples of all 33 variants (existing
// ids and creation ordinals, present and absent optional fields) and of
// constraint edits, compared with the native values of Python objects.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "delta/delta_test_util.hpp"
#include "edit/convert.hpp"
#include "edit_samples.hpp"
#include "stereo_test_util.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/errors.hpp"

namespace edit_samples {

using namespace vesk::py;
using namespace delta_test;
using stereo_test::CLit;
using stereo_test::CU;
using vesk::graph::StereoLigandKind;
using vesk::ir::AromaticSystemFieldChange;
using vesk::ir::BondFieldChange;
using vesk::ir::ConstraintEdit;
using vesk::ir::DativeBondFieldChange;
using vesk::ir::Edit;
using vesk::ir::LigandHandle;
using vesk::ir::MulticenterBondFieldChange;
using vesk::ir::NoncovalentBondFieldChange;
using vesk::ir::StereoBondFieldChange;

namespace {

// Handle to an entity by its existing id, while N below names one by creation ordinal.
// I<AtomId>(0) and N<AtomId>(0) carry the same number yet are different handles, and the samples
// mix them to catch a conversion that loses the distinction.
template <class IdT>
vesk::ir::EditHandle<IdT> I(std::uint32_t id) {
  return vesk::ir::EditHandle<IdT>::id(IdT(id));
}
// The ordinal is 64 bits wide, whereas ids are 32, so the two helpers take different parameter
// types.
template <class IdT>
vesk::ir::EditHandle<IdT> N(std::uint64_t index) {
  return vesk::ir::EditHandle<IdT>::new_(index);
}
vesk::ir::AtomHandle IA(std::uint32_t id) { return I<AtomId>(id); }
vesk::ir::AtomHandle NA(std::uint64_t index) { return N<AtomId>(index); }

vesk::ir::Constraint ValenceOf(std::uint32_t atom) { return vesk::ir::Constraint::Atom{AtomId(atom), Valence(Lit(4))}; }

// A constraint on atoms 5 and 7 (both atoms under one And).
vesk::ir::Constraint TwoAtoms() { return vesk::ir::Constraint::and_({ValenceOf(5), ValenceOf(7)}); }

// Builds the constraint edit through a callback that is given an entity of the constraint and
// returns the handle to use in its place. This is how a constraint edit comes to refer to an atom
// by creation ordinal, which the plain from() calls in the samples do not ask for.
ConstraintEdit WithNew() {
  // The explicit return type is needed because the callback hands back an optional handle, while
  // its two returns yield plain ones. Every entity other than atom 5 falls through to id 2, which
  // fits only because TwoAtoms names just atoms 5 and 7.
  auto made = ConstraintEdit::new_(TwoAtoms(), [](const vesk::ir::Entity& e) -> std::optional<vesk::ir::EntityHandle> {
    if (e == vesk::ir::Entity(AtomId(5))) return vesk::ir::EntityHandle(NA(0));
    return vesk::ir::EntityHandle(IA(2));
  });
  // new_ may yield no value, so the result is checked before the next line dereferences it.
  vesk::check(made.has_value(), "sample constraint edit");
  return std::move(*made);
}

// The declared return type wraps the family value in the general constraint form, so the samples
// can place it straight into an optional field. The next helpers do the same for their families.
vesk::ir::AtomConstraintForm AtomValence(std::int64_t v) { return Valence(Lit(v)); }
vesk::ir::NoncovalentBondConstraintForm Intra(vesk::ir::BooleanForm b) {
  return vesk::ir::NoncovalentBondConstraintFamily::Intramolecular{b};
}
vesk::ir::MulticenterBondConstraintForm MCount(std::int64_t n) {
  return vesk::ir::MulticenterBondConstraintFamily::ElectronCount{Lit(n)};
}
// Atom and bond topicity come from one template that differs only in its tag. The relations differ
// too, enantiotopic here and homotopic for bonds, so the two samples are distinct in content as
// well as in type.
vesk::ir::StereoAtomConstraintForm AtomTopic() {
  using Fam = vesk::ir::StereoConstraintFamily<vesk::ir::StereoAtomTag>;
  return Fam::Topicity{vesk::ir::TopicityForm{vesk::ir::StereoLigandPair::of(0, 1),
                                              vesk::ir::TopicityRelationForm::lit(vesk::ir::Topicity::Enantiotopic)}};
}
vesk::ir::StereoBondConstraintForm BondTopic() {
  using Fam = vesk::ir::StereoConstraintFamily<vesk::ir::StereoBondTag>;
  return Fam::Topicity{vesk::ir::TopicityForm{vesk::ir::StereoLigandPair::of(0, 1),
                                              vesk::ir::TopicityRelationForm::lit(vesk::ir::Topicity::Homotopic)}};
}

// Covers three ligand kinds and both sorts of handle. Atom 0 stands first and last, so a
// conversion that drops repeats would return three ligands instead of four.
std::vector<LigandHandle> Ligands() {
  return {{IA(0), StereoLigandKind::Atom},
          {NA(1), StereoLigandKind::ImplicitHydrogen},
          {IA(3), StereoLigandKind::LonePair},
          {IA(0), StereoLigandKind::Atom}};
}

// Seven of the 33 variants appear twice, which makes 40 entries, indices 0 to 39. An index is
// therefore not a variant number: index 1 is a second AddAtoms. The tests address samples by
// position, so new ones are best appended at the end.
std::vector<Edit> samples() {
  using vesk::ir::AromaticSystemForm;
  using vesk::ir::DativeBondForm;
  using vesk::ir::MulticenterBondForm;
  using vesk::ir::NoncovalentBondForm;
  using vesk::ir::StereoBondForm;
  // These forms are shared by the add and the remove sample of their family, so both carry equal
  // values.
  const AromaticSystemForm aro = AromaticSystemForm::new_(E({1, 2, 1}));
  const MulticenterBondForm multi = MulticenterBondForm::new_(E({1, 0, 1}));
  const auto st = StereoForm(Tet(CLit(0)));
  std::vector<Edit> out;
  out.push_back(Edit::AddAtoms{{Carbon(0), Carbon(-1), Carbon(0)}});
  // The inner braces are an empty atom list. Edits that hold nothing must convert like any other,
  // which the empty removal and the empty dative bond below check too.
  out.push_back(Edit::AddAtoms{{}});
  // The first bond joins an existing atom to a new one, and the second names the same new atom at
  // both ends. Nothing is applied here, so the handles need not point at real atoms.
  out.push_back(Edit::AddBonds{{{IA(0), NA(1), SingleBond()}, {NA(0), NA(0), BondForm{}}}});
  // Atom 3 is given twice around a new atom, so order and repeats both count in the comparison.
  // The bond list holds one handle of each sort.
  out.push_back(Edit::RemoveTopology{{IA(3), NA(2), IA(3)}, {I<BondId>(1), N<BondId>(0)}});
  out.push_back(Edit::RemoveTopology{{}, {}});
  out.push_back(Edit::ModifyAtomField{NA(2), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(1)}}});
  // 4294967295 is the largest 32-bit unsigned value. A conversion that passed ids through a signed
  // 32-bit integer would fail on it.
  out.push_back(Edit::ModifyAtomField{IA(4294967295u), AtomFieldChange{AtomFieldChange::Element{
                                                           El(vesk::chem::Element::C), El(vesk::chem::Element::N)}}});
  out.push_back(Edit::ModifyBondField{I<BondId>(2), BondFieldChange{BondFieldChange::Order{Lit(1), Lit(2)}}});
  out.push_back(Edit::AddDativeBond{{IA(2), NA(1), IA(3)}, DativeBondForm{}});
  out.push_back(Edit::AddDativeBond{{}, DativeBondForm{}});
  // The first entry has an id and two atoms, the second a creation ordinal and no atoms, so one
  // list holds both shapes.
  out.push_back(Edit::RemoveDativeBonds{{{I<vesk::DativeBondId>(0), {IA(2), IA(3)}, DativeBondForm{}},
                                         {N<vesk::DativeBondId>(4), {}, DativeBondForm{}}}});
  out.push_back(Edit::ModifyDativeBondField{N<vesk::DativeBondId>(1),
                                            DativeBondFieldChange{DativeBondFieldChange::Order{Lit(1), Lit(0)}}});
  out.push_back(Edit::AddAromaticSystem{{IA(0), IA(1), NA(0)}, aro});
  out.push_back(Edit::RemoveAromaticSystems{{{I<vesk::AromaticSystemId>(2), {IA(0), IA(1), IA(2)}, aro}}});
  out.push_back(Edit::ModifyAromaticSystemField{
      I<vesk::AromaticSystemId>(0), AromaticSystemFieldChange{AromaticSystemFieldChange::Electrons{EU(), E({2, 2})}}});
  // Two handles go with a form made from three electron entries. The parts are sampled as separate
  // values, not as one consistent bond.
  out.push_back(Edit::AddMulticenterBond{{NA(4), NA(5)}, multi});
  out.push_back(Edit::RemoveMulticenterBonds{{{N<vesk::MulticenterBondId>(0), {IA(4), IA(5), IA(6)}, multi}}});
  out.push_back(Edit::ModifyMulticenterBondField{
      I<vesk::MulticenterBondId>(1), MulticenterBondFieldChange{MulticenterBondFieldChange::Charge{Lit(0), Lit(-1)}}});
  out.push_back(Edit::AddNoncovalentBond{{IA(7), NA(8)}, NoncovalentBondForm{}});
  out.push_back(Edit::RemoveNoncovalentBonds{{{I<vesk::NoncovalentBondId>(5), {IA(7), IA(8)}, NoncovalentBondForm{}}}});
  out.push_back(Edit::ModifyNoncovalentBondField{
      I<vesk::NoncovalentBondId>(5),
      NoncovalentBondFieldChange{NoncovalentBondFieldChange::Kind_{
          vesk::ir::NoncovalentBondKindForm::undetermined(),
          vesk::ir::NoncovalentBondKindForm::lit(vesk::ir::NoncovalentBondKind::HydrogenBond)}}});
  out.push_back(Edit::AddStereoAtom{IA(1), Ligands(), st});
  // The entries cross the two sorts of handle: an existing stereo atom on a new atom, then a new
  // stereo atom on an existing one. The second also has no ligands.
  out.push_back(Edit::RemoveStereoAtoms{
      {{I<vesk::StereoAtomId>(0), NA(1), Ligands(), st}, {N<vesk::StereoAtomId>(2), IA(0), {}, st}}});
  out.push_back(Edit::ModifyStereoAtomField{
      N<vesk::StereoAtomId>(0), vesk::ir::StereoAtomFieldChange{vesk::ir::StereoAtomFieldChange::Configuration{
                                    StereoConfigurationForm::undetermined(), Tet(CLit(1))}}});
  out.push_back(Edit::AddStereoBond{N<BondId>(0), Ligands(), StereoBondForm{}});
  out.push_back(Edit::RemoveStereoBonds{{{I<vesk::StereoBondId>(1), I<BondId>(2), Ligands(), StereoBondForm{}}}});
  out.push_back(Edit::ModifyStereoBondField{
      I<vesk::StereoBondId>(1),
      StereoBondFieldChange{StereoBondFieldChange::Configuration{Tet(CU()), StereoConfigurationForm::undetermined()}}});
  // This and the next three entries go through the mixes of the two optional constraint values:
  // second only, neither, first only, both. An absent value has to stay distinct from a present
  // but undetermined one such as BU().
  out.push_back(Edit::ModifyAtomConstraint{IA(3), std::nullopt, AtomValence(4)});
  out.push_back(Edit::ModifyAtomConstraint{NA(0), std::nullopt, std::nullopt});
  out.push_back(Edit::ModifyBondConstraint{I<BondId>(1), BAro(B(true)), std::nullopt});
  out.push_back(Edit::ModifyDativeBondConstraint{I<vesk::DativeBondId>(0), DAro(B(false)), DAro(BU())});
  out.push_back(Edit::ModifyAromaticSystemConstraint{N<vesk::AromaticSystemId>(2), ECount(Lit(6)), std::nullopt});
  out.push_back(Edit::ModifyMulticenterBondConstraint{I<vesk::MulticenterBondId>(0), std::nullopt, MCount(2)});
  out.push_back(Edit::ModifyNoncovalentBondConstraint{I<vesk::NoncovalentBondId>(5), Intra(B(true)), Intra(BU())});
  // Stereo constraint edits have an optional kind before the two values. It is given here, left
  // out in the next entry together with both values, and given again for the stereo bond, where
  // the first value is the one present.
  out.push_back(Edit::ModifyStereoAtomConstraint{I<vesk::StereoAtomId>(0), StereoKind(StereoKind::Tetrahedral),
                                                 std::nullopt, AtomTopic()});
  out.push_back(Edit::ModifyStereoAtomConstraint{N<vesk::StereoAtomId>(1), std::nullopt, std::nullopt, std::nullopt});
  out.push_back(Edit::ModifyStereoBondConstraint{I<vesk::StereoBondId>(1), StereoKind(StereoKind::CisTrans),
                                                 BondTopic(), std::nullopt});
  // from() takes the constraint alone, while WithNew in the next entry also supplies handles for
  // its atoms. Both go through the same edit variant, so it is sampled with and without a chosen
  // mapping.
  out.push_back(Edit::AddMoleculeConstraint{ConstraintEdit::from(ValenceOf(1))});
  out.push_back(Edit::AddMoleculeConstraint{WithNew()});
  out.push_back(Edit::RemoveMoleculeConstraint{ConstraintEdit::from(TwoAtoms())});
  return out;
}

const std::vector<Edit>& sample_list() {
  // Built once on first use and kept for the life of the process, so the references given out by
  // sample stay valid and an index keeps its meaning between calls.
  static const std::vector<Edit> s = samples();
  return s;
}

// The one bounds check for the hooks that take a sample index. The line after it indexes
// unchecked, so raise must not return.
const Edit& sample(std::size_t i) {
  if (i >= sample_list().size()) raise(PyExc_IndexError, "no such sample");
  return sample_list()[i];
}

std::size_t edit_sample_count_fn() { return sample_list().size(); }
Ref native_edit_fn(std::size_t i) { return edit::edit_object(sample(i)); }
// C++ does not fix which side of == is evaluated first, so when both the index and the object are
// bad, either error may be the one reported.
bool native_edit_equals_fn(std::size_t i, PyObject* obj) { return edit::edit_to_native(obj) == sample(i); }
// The variant number of the native edit of a Python edit object.
std::size_t native_edit_kind_fn(PyObject* obj) { return static_cast<std::size_t>(edit::edit_to_native(obj).kind()); }
// The Debug text of the native edit of a Python edit object.
std::string native_edit_debug_fn(PyObject* obj) { return vesk::debug(edit::edit_to_native(obj)); }
// An EditIter over all samples.
Ref native_edit_iter_fn() { return edit::edit_iter_object(sample_list()); }

// Constraint edits: ConstraintEdit.from of a valence constraint on one atom,
// and the two-atom constraint with atom 5 as New(0) and atom 7 as id 2.
Ref native_constraint_edit_fn(std::size_t i) {
  // Indices here are separate from those of the edit samples: only 0 and 1 exist, and anything
  // else reaches the raise at the end, which is why no return follows it.
  if (i == 0) return edit::constraint_edit_object(ConstraintEdit::from(ValenceOf(1)));
  if (i == 1) return edit::constraint_edit_object(WithNew());
  raise(PyExc_IndexError, "no such sample");
}
std::string native_constraint_edit_debug_fn(PyObject* obj) { return vesk::debug(edit::constraint_edit_to_native(obj)); }
// A handle argument of one family through the shared conversion, as its
// Debug text; `arg` names it in errors.
std::string handle_debug_fn(PyObject* obj, std::optional<std::string> arg) {
  // The pointer refers to the string held by arg, which lives until the function returns, and the
  // Debug text is returned by value. The family is fixed to stereo bonds, so a handle is converted
  // as one of those.
  return vesk::debug(edit::handle_to_native<vesk::StereoBondId>(obj, arg ? arg->c_str() : nullptr));
}
// Goes from Python to native and back, so a test can compare the result with its input. Atoms are
// the family here, and the null pointer stands for no argument name.
Ref handle_round_trip_fn(PyObject* obj) { return edit::handle_object(edit::handle_to_native<AtomId>(obj, nullptr)); }

// Each signature lists the parameters of its function in order. The None default of arg matches
// the std::optional parameter of handle_debug_fn, which then passes no name on.
constexpr MethodEntry kTable[] = {
    def<"edit_sample_count()", "", &edit_sample_count_fn>(),
    def<"native_edit(i)", "", &native_edit_fn>(),
    def<"native_edit_equals(i, obj)", "", &native_edit_equals_fn>(),
    def<"native_edit_kind(obj)", "", &native_edit_kind_fn>(),
    def<"native_edit_debug(obj)", "", &native_edit_debug_fn>(),
    def<"native_edit_iter()", "", &native_edit_iter_fn>(),
    def<"native_constraint_edit(i)", "", &native_constraint_edit_fn>(),
    def<"native_constraint_edit_debug(obj)", "", &native_constraint_edit_debug_fn>(),
    def<"edit_handle_debug(obj, arg=None)", "", &handle_debug_fn>(),
    def<"edit_handle_round_trip(obj)", "", &handle_round_trip_fn>(),
};

}  // namespace

// Refers to the static table without copying it, so the span remains usable after the call.
std::span<const MethodEntry> functions() { return kTable; }

}  // namespace edit_samples
