// Native deltas for the Python tests: one sample per family and variant,
// random lists of atom and bond histories, and the native list operations on
// the native values of Python objects.

#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "delta/classes.hpp"
#include "delta/convert.hpp"
#include "delta/delta_test_util.hpp"
#include "delta_samples.hpp"
#include "stereo_test_util.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/errors.hpp"

namespace delta_samples {

using namespace vesk::py;
using namespace delta_test;
using stereo_test::CLit;
using stereo_test::CU;
using vesk::ir::ElectronCountsForm;
using vesk::ir::MulticenterBondDelta;
using vesk::ir::NoncovalentBondForm;

namespace {

// Only the atom number varies, so two calls with the same atom give equal constraints. The random
// lists rely on that to add and remove the very same constraint.
vesk::ir::Constraint ValenceOf(std::uint32_t atom) { return vesk::ir::Constraint::Atom{AtomId(atom), Valence(Lit(4))}; }

// One delta for each of the four variants of family D, in the order add, remove, field change,
// constraint change. The types all come from D, so a call fails to compile when it mixes the id or
// form of one family with another.
template <class D>
std::vector<Delta> four(typename D::Id id, typename D::Incidence inc, typename D::Form form,
                        typename D::FieldChange change, typename D::ModifyConstraint constraint) {
  // Elements of a braced list are evaluated left to right, so Add copies the incidence and the
  // form before Remove moves them away. Swapping the two entries would leave Add with moved-from
  // values.
  return {D(typename D::Add{id, inc, form}), D(typename D::Remove{id, std::move(inc), std::move(form)}),
          D(typename D::ModifyField{id, std::move(change)}), D(std::move(constraint))};
}

// The position in this list is the index the Python tests pass. The eight calls of four and the
// single entries give 45 deltas, indices 0 to 44, and inserting one in the middle shifts those
// behind it.
std::vector<Delta> samples() {
  using vesk::ir::AromaticSystemFieldChange;
  using vesk::ir::BondFieldChange;
  using vesk::ir::DativeBondFieldChange;
  using vesk::ir::MulticenterBondFieldChange;
  using vesk::ir::NoncovalentBondFieldChange;
  using vesk::ir::StereoBondFieldChange;
  std::vector<Delta> out;
  auto add = [&](std::vector<Delta> v) { out.insert(out.end(), v.begin(), v.end()); };
  // Across the families, the two optional constraint values cover each mix of presence: second
  // only here, first only for bonds, both for dative bonds and neither for multicenter bonds.
  add(four<AtomDelta>(AtomId(3), {}, Carbon(-1), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(1)}},
                      AtomDelta::ModifyConstraint{AtomId(3), std::nullopt, Valence(Lit(4))}));
  out.push_back(AtomDelta(
      AtomDelta::ModifyField{AtomId(0), AtomFieldChange{AtomFieldChange::Element{El(Element::C), El(Element::N)}}}));
  // Both parts of the form differ between the two sides, 0 and 1 against 2 and 3, so swapped sides
  // or swapped parts give a different value.
  out.push_back(AtomDelta(AtomDelta::ModifyField{
      AtomId(1), AtomFieldChange{AtomFieldChange::UnpairedElectrons{UnpairedElectronsForm{Lit(0), Lit(1)},
                                                                    UnpairedElectronsForm{Lit(2), Lit(3)}}}}));
  out.push_back(AtomDelta(AtomDelta::ModifyField{
      AtomId(2), AtomFieldChange{AtomFieldChange::IsotopeMass{IsotopeMassForm::natural(), IsotopeMassForm::lit(13)}}}));
  add(four<BondDelta>(BondId(1), Pair(2, 0), SingleBond(), BondFieldChange{BondFieldChange::Order{Lit(1), Lit(2)}},
                      BondDelta::ModifyConstraint{BondId(1), BAro(B(true)), std::nullopt}));
  // Atom 2 is listed twice and the list is not ascending, so this sample can reveal a conversion
  // that sorts its members or drops repeats.
  add(four<DativeBondDelta>(vesk::DativeBondId(0), DativeIncidence{{AtomId(2), AtomId(1), AtomId(2)}, AtomId(3)},
                            vesk::ir::DativeBondForm{},
                            DativeBondFieldChange{DativeBondFieldChange::Order{Lit(1), Lit(0)}},
                            DativeBondDelta::ModifyConstraint{vesk::DativeBondId(0), DAro(B(false)), DAro(BU())}));
  // The change lists two electron entries although the system above has three members. Each delta
  // is a value of its own, and the four need not describe one consistent molecule.
  add(four<AromaticSystemDelta>(
      vesk::AromaticSystemId(2), MemberIncidence{{AtomId(0), AtomId(1), AtomId(2)}},
      vesk::ir::AromaticSystemForm::new_(E({1, 2, 1})),
      AromaticSystemFieldChange{AromaticSystemFieldChange::Electrons{EU(), E({2, 2})}},
      AromaticSystemDelta::ModifyConstraint{vesk::AromaticSystemId(2), ECount(Lit(6)), std::nullopt}));
  add(four<MulticenterBondDelta>(
      vesk::MulticenterBondId(0), MemberIncidence{{AtomId(4), AtomId(5), AtomId(6)}},
      vesk::ir::MulticenterBondForm::new_(E({1, 0, 1})),
      MulticenterBondFieldChange{MulticenterBondFieldChange::Charge{Lit(0), Lit(-1)}},
      MulticenterBondDelta::ModifyConstraint{vesk::MulticenterBondId(0), std::nullopt, std::nullopt}));
  add(four<NoncovalentBondDelta>(
      vesk::NoncovalentBondId(5), Pair(7, 8), NoncovalentBondForm{},
      NoncovalentBondFieldChange{NoncovalentBondFieldChange::Kind_{
          vesk::ir::NoncovalentBondKindForm::undetermined(),
          vesk::ir::NoncovalentBondKindForm::lit(vesk::ir::NoncovalentBondKind::HydrogenBond)}},
      NoncovalentBondDelta::ModifyConstraint{vesk::NoncovalentBondId(5), std::nullopt, std::nullopt}));
  // Stereo constraint changes carry an optional kind between the id and the two values. It is set
  // here and left out for the stereo bond below.
  add(four<StereoAtomDelta>(
      vesk::StereoAtomId(0), Frame4(1, {0, 2, 3, 4}), StereoForm(Tet(CLit(0))),
      StereoAtomFieldChange{
          StereoAtomFieldChange::Configuration{StereoConfigurationForm::undetermined(), Tet(CLit(1))}},
      StereoAtomDelta::ModifyConstraint{vesk::StereoAtomId(0), StereoKind(StereoKind::Tetrahedral), std::nullopt,
                                        std::nullopt}));
  // The configuration change runs from a set value to undetermined, the reverse of the stereo atom
  // sample, so both directions are covered.
  add(four<StereoBondDelta>(
      vesk::StereoBondId(1), StereoIncidence<BondId>{BondId(2), Frame({0, 3})}, vesk::ir::StereoBondForm{},
      StereoBondFieldChange{StereoBondFieldChange::Configuration{Tet(CU()), StereoConfigurationForm::undetermined()}},
      StereoBondDelta::ModifyConstraint{vesk::StereoBondId(1), std::nullopt, std::nullopt, std::nullopt}));
  // The remaining field-change variants, so that every one of them is sampled.
  const UnpairedElectronsForm u01{Lit(0), Lit(1)}, u21{Lit(2), Lit(1)};
  out.push_back(AtomDelta(
      AtomDelta::ModifyField{AtomId(4), AtomFieldChange{AtomFieldChange::ImplicitHydrogens{Lit(3), Lit(2)}}}));
  out.push_back(
      AtomDelta(AtomDelta::ModifyField{AtomId(5), AtomFieldChange{AtomFieldChange::LonePairs{Lit(0), Lit(1)}}}));
  out.push_back(BondDelta(BondDelta::ModifyField{BondId(2), BondFieldChange{BondFieldChange::Charge{Lit(0), Lit(1)}}}));
  out.push_back(
      BondDelta(BondDelta::ModifyField{BondId(3), BondFieldChange{BondFieldChange::UnpairedElectrons{u01, u21}}}));
  out.push_back(AromaticSystemDelta(AromaticSystemDelta::ModifyField{
      vesk::AromaticSystemId(0), AromaticSystemFieldChange{AromaticSystemFieldChange::Charge{Lit(0), Lit(1)}}}));
  out.push_back(AromaticSystemDelta(AromaticSystemDelta::ModifyField{
      vesk::AromaticSystemId(1), AromaticSystemFieldChange{AromaticSystemFieldChange::UnpairedElectrons{u21, u01}}}));
  out.push_back(MulticenterBondDelta(MulticenterBondDelta::ModifyField{
      vesk::MulticenterBondId(1), MulticenterBondFieldChange{MulticenterBondFieldChange::Electrons{E({2, 0}), EU()}}}));
  // Both sides hold the same value. A change that alters nothing must still survive conversion as
  // an entry.
  out.push_back(MulticenterBondDelta(MulticenterBondDelta::ModifyField{
      vesk::MulticenterBondId(2),
      MulticenterBondFieldChange{MulticenterBondFieldChange::UnpairedElectrons{u01, u01}}}));
  out.push_back(ConstraintDelta(ConstraintDelta::Add{ValenceOf(1)}));
  out.push_back(ConstraintDelta(ConstraintDelta::Remove{ValenceOf(2)}));
  return out;
}

const std::vector<Delta>& sample_list() {
  // Built on the first call and kept until the process ends, so an index names the same delta in
  // every call and the returned reference stays valid.
  static const std::vector<Delta> s = samples();
  return s;
}

std::size_t delta_sample_count_fn() { return sample_list().size(); }
Ref native_delta_fn(std::size_t i) {
  // The next line indexes without a check of its own, so raise has to leave the function here.
  if (i >= sample_list().size()) raise(PyExc_IndexError, "no such sample");
  return delta::delta_object(sample_list()[i]);
}
bool native_delta_equals_fn(std::size_t i, PyObject* obj) {
  // The index is tested before the object is converted, so a bad index is reported even when obj
  // is no delta.
  if (i >= sample_list().size()) raise(PyExc_IndexError, "no such sample");
  return delta::delta_to_native(obj) == sample_list()[i];
}

// A random list over a few atoms and bonds: adds, removes, charge changes
// and constraint changes, consistent or not.
Ref random_deltas_fn(std::uint32_t seed, std::size_t n) {
  // A seed repeats its list within one build. Another standard library may map the engine's
  // numbers differently, and the order of two draws in one call is up to the compiler.
  std::mt19937 rng(seed);
  // Gives 0 to k - 1, so pick(3) is 0, 1 or 2. k must be at least 1: for 0 the unsigned bound
  // wraps to 4294967295.
  auto pick = [&](std::uint32_t k) { return std::uniform_int_distribution<std::uint32_t>(0, k - 1)(rng); };
  std::vector<Delta> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Three ids keep the entries colliding on the same atoms and bonds. The id is drawn even when
    // the default case ignores it, so moving this draw changes the list of every seed.
    const std::uint32_t id = pick(3);
    switch (pick(6)) {
      case 0: out.push_back(AAdd(id, Carbon(pick(3)))); break;
      case 1: out.push_back(ARem(id, Carbon(pick(3)))); break;
      case 2: out.push_back(ACharge(id, Lit(pick(3)), Lit(pick(3)))); break;
      case 3:
        // Each side is absent in about half the cases, so about a quarter of these entries have
        // neither value.
        out.push_back(AConstraint(id, pick(2) ? std::optional(Valence(Lit(pick(3)))) : std::nullopt,
                                  pick(2) ? std::optional(Valence(Lit(pick(3)))) : std::nullopt));
        break;
      // The last two arguments stay 0 and 1 whatever the id, so an add and a remove with equal ids
      // match in these as well.
      case 4: out.push_back(pick(2) ? BAdd(id, 0, 1) : BRem(id, 0, 1)); break;
      default:
        // Add and Remove are different types, so each branch is wrapped in Delta to give the
        // conditional one common type.
        out.push_back(pick(2) ? Delta(ConstraintDelta::Add{ValenceOf(1)})
                              : Delta(ConstraintDelta::Remove{ValenceOf(1)}));
        break;
    }
  }
  // The objects are made before the list, so a conversion that throws leaves no list with unfilled
  // slots behind.
  std::vector<Ref> items;
  for (const Delta& d : out) items.push_back(delta::delta_object(d));
  Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  // PyList_SetItem takes over the reference it is given, hence release(). Passing get() would
  // leave two owners for one reference.
  for (std::size_t i = 0; i < items.size(); ++i)
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
  return list;
}

std::vector<Delta> natives(PyObject* seq) { return sequence_of(seq, &delta::delta_to_native); }

// The native normal form of a list of Delta objects, as a list of Delta
// objects, or None for a contradiction.
Ref native_normalize_fn(PyObject* seq) {
  auto n = Deltas(natives(seq)).normalize();
  // An empty result means a contradiction and becomes None, which callers must tell apart from an
  // empty list, a valid normal form.
  if (!n) return none();
  Ref list = Ref::check(PyList_New(0));
  // PyList_Append takes a reference of its own, unlike PyList_SetItem, so the temporary Ref may
  // drop its one at the end of the statement.
  for (const Delta& d : n->entries()) check_status(PyList_Append(list.get(), delta::delta_object(d).get()));
  return list;
}
bool native_equiv_fn(PyObject* a, PyObject* b) { return Deltas::equiv(Deltas(natives(a)), Deltas(natives(b))); }

// Each signature string names as many parameters as its function takes, in the same order. Keep
// the two in step when changing either.
constexpr MethodEntry kTable[] = {
    def<"delta_sample_count()", "", &delta_sample_count_fn>(),
    def<"native_delta(i)", "", &native_delta_fn>(),
    def<"native_delta_equals(i, obj)", "", &native_delta_equals_fn>(),
    def<"random_deltas(seed, n)", "", &random_deltas_fn>(),
    def<"native_normalize(entries)", "", &native_normalize_fn>(),
    def<"native_equiv(a, b)", "", &native_equiv_fn>(),
};

}  // namespace

// The span points into kTable, which has static storage, so callers may keep it without owning
// anything.
std::span<const MethodEntry> functions() { return kTable; }

}  // namespace delta_samples
