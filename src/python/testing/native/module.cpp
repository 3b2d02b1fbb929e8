// _vesk_native_testing: a test-only copy of the module's classes with hooks
// into their native conversions: values built by the C++ test builders, and
// argument converters that no class of the module uses yet. Never installed.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "builder_samples.hpp"
#include "constraint_samples.hpp"
#include "delta_samples.hpp"
#include "edit_samples.hpp"
#include "molecule/classes.hpp"
#include "reaction/convert.hpp"
#include "registry.hpp"
#include "stereo/convert.hpp"
#include "stereo_test_util.hpp"
#include "vesk/chemistry/aromaticity/clar.hpp"
#include "vesk/chemistry/aromaticity/hmo.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_circular.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_pattern.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_structural.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/ring_set.hpp"
#include "vesk/ir/molecule/substructure.hpp"
#include "vesk/ir/reaction/apply.hpp"
#include "vesk/ir/span/compose.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"
#include "whole/methods.hpp"

namespace {

using namespace vesk::py;
using namespace stereo_test;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
using vesk::ir::StereoTerm;

// Cosets of every variant and terms of every variant, nested, from the
// builders of the native stereo tests.
std::vector<StereoCoset> sample_cosets() {
  const auto g = P({1, 0, 2, 3});
  const auto h = P({4, 1, 2, 3, 0});
  std::vector<StereoCoset> out = {
      CU(),
      CLit(0),
      CLit(4294967295u),
      CSet({}),
      CSet({0, 1}),
      CSet({29, 3, 7}),
      CTerm(TVar()),
      CTerm(TVar("")),
      CTerm(TVarIn({}, "y")),
      CTerm(TVarIn({0, 2}, "\xce\xb1")),
      CTerm(TLit(1)),
      CTerm(TSet({0, 1, 5})),
      CTerm(TSwap(TLit(0))),
      CTerm(TMirror(TVar("m"))),
      CTerm(TApply(TMirror(TLit(1)), g)),
      CTerm(TApply(TSwap(TMirror(TVarIn({1}, "z"))), h)),
      CTerm(TApply(TApply(TSet({2, 3}), P({})), P({0, 2, 1, 3, 5, 4}))),
  };
  // A chain as high as a term may be.
  StereoTerm deep = TVar("deep");
  for (std::uint32_t i = 1; i < vesk::ir::max_term_depth; ++i)
    deep = i % 3 == 0 ? TSwap(std::move(deep)) : i % 3 == 1 ? TMirror(std::move(deep)) : TApply(std::move(deep), g);
  out.push_back(CTerm(std::move(deep)));
  return out;
}

std::vector<StereoConfigurationForm> sample_configurations() {
  std::vector<StereoConfigurationForm> out = {StereoConfigurationForm::undetermined()};
  std::size_t k = 0;
  for (const StereoCoset& c : sample_cosets()) {
    if (k < 16) out.push_back(StereoConfigurationForm::kinded(kAllKinds[k % std::size(kAllKinds)], c));
    ++k;
  }
  return out;
}

std::size_t coset_count_fn() { return sample_cosets().size(); }
Ref native_coset_fn(std::size_t i) {
  auto all = sample_cosets();
  if (i >= all.size()) raise(PyExc_IndexError, "sample index out of range");
  return vesk::py::stereo::coset_object(all[i]);
}
// Whether the coset object converts back to the native sample it was made from.
bool native_coset_equals_fn(std::size_t i, PyObject* obj) {
  auto all = sample_cosets();
  if (i >= all.size()) raise(PyExc_IndexError, "sample index out of range");
  return vesk::py::stereo::coset_to_native(obj) == all[i];
}
std::size_t configuration_count_fn() { return sample_configurations().size(); }
Ref native_configuration_fn(std::size_t i) {
  auto all = sample_configurations();
  if (i >= all.size()) raise(PyExc_IndexError, "sample index out of range");
  return vesk::py::stereo::configuration_object(all[i]);
}
bool native_configuration_equals_fn(std::size_t i, PyObject* obj) {
  auto all = sample_configurations();
  if (i >= all.size()) raise(PyExc_IndexError, "sample index out of range");
  return vesk::py::stereo::configuration_to_native(obj) == all[i];
}
// The structural hash of a native sample, to compare with hash() of its object.
std::int64_t native_coset_hash_fn(std::size_t i) {
  auto all = sample_cosets();
  if (i >= all.size()) raise(PyExc_IndexError, "sample index out of range");
  return hash_native(all[i]);
}

// The two steps of CisTransStereoLike: extraction, then the native form.
Ref cis_trans_stereo_like_fn(vesk::py::stereo::CisTransStereoLike value) {
  return vesk::py::stereo::cis_trans_stereo_object(vesk::py::stereo::cis_trans_like_to_native(value));
}
// Extraction alone: the index of the alternative taken (0 flag, 1 config, 2 form).
std::size_t cis_trans_stereo_like_arm_fn(vesk::py::stereo::CisTransStereoLike value) { return value.value.index(); }
Ref stereo_configuration_like_fn(vesk::py::stereo::StereoConfigurationLike value) {
  return vesk::py::stereo::configuration_object(value.value);
}

// A molecule correspondence from eight (pairs, left count, right count)
// triples in family order: results of operations not offered yet.
using FamilyPairs = std::tuple<std::vector<std::pair<std::uint32_t, std::uint32_t>>, std::uint64_t, std::uint64_t>;
vesk::ir::MoleculeCorrespondence molecule_correspondence_fn(std::vector<FamilyPairs> families) {
  if (families.size() != vesk::ir::entity_kind_count) raise(PyExc_ValueError, "eight families expected");
  vesk::ir::MoleculeCorrespondence out;
  vesk::ir::for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    using Id = typename Fam::Id;
    const auto& [pairs, left, right] = families[Fam::index];
    std::vector<std::pair<Id, Id>> ids;
    for (const auto& [a, b] : pairs) ids.emplace_back(Id(a), Id(b));
    auto c = vesk::graph::Correspondence<Id>::new_(std::move(ids), left, right);
    if (!c) raise(PyExc_ValueError, c.error().message());
    Fam::list(out) = std::move(*c);
  });
  return out;
}

// Substructure matching and reaction application under a match limit of
// `limit` instead of the pattern's own, failing as Molecule.substructure_matches
// and Reaction.apply do: the limit's error shown without a million matches.
std::vector<vesk::ir::MoleculeCorrespondence> substructure_matches_within_fn(vesk::ir::Molecule pattern,
                                                                             vesk::ir::Molecule host,
                                                                             std::uint64_t limit) {
  auto r = vesk::ir::substructure_matches(pattern, host, {}, limit);
  if (!r) vesk::py::whole::substructure_match_error(r.error()).raise();
  return std::move(*r);
}
// The number of matches of the reaction's lhs in `host`.
std::size_t apply_within_fn(PyObject* reaction, vesk::ir::Molecule host, std::uint64_t limit) {
  auto it = vesk::ir::ReactionApplicationIter::new_(vesk::py::reaction::reaction_to_native(reaction), std::move(host),
                                                    {}, limit);
  if (!it) vesk::py::reaction::precondition_error(it.error()).raise();
  return it->remaining();
}
// The same under a search budget of `budget` steps instead of the standard
// one, failing alike: the budget's error shown without seconds of search.
std::vector<vesk::ir::MoleculeCorrespondence> substructure_matches_budgeted_fn(vesk::ir::Molecule pattern,
                                                                               vesk::ir::Molecule host,
                                                                               std::uint64_t budget) {
  auto r = vesk::ir::substructure_matches(pattern, host, {}, std::nullopt, budget);
  if (!r) vesk::py::whole::substructure_match_error(r.error()).raise();
  return std::move(*r);
}
// The same with the matcher of number `matcher` (as in
// SubgraphIsomorphismAlgorithm; ArcMatch with a path length of 0) over atom-bond
// graphs or, with `incidence`, over incidence graphs.
std::vector<vesk::ir::MoleculeCorrespondence> substructure_search_budgeted_fn(vesk::ir::Molecule pattern,
                                                                              vesk::ir::Molecule host,
                                                                              std::uint64_t budget, std::size_t matcher,
                                                                              bool incidence) {
  using A = vesk::graph::SubgraphIsomorphismAlgorithm;
  static constexpr A kByNumber[] = {A{A::Vf2{}},       A{A::Ullmann{}},  A{A::Ri{}},
                                    A{A::ArcMatch{0}}, A{A::Vf2Rdkit{}}, A{A::RayKirsch{}}};
  vesk::check(matcher < std::size(kByNumber), "index out of range: no matcher of that number");
  vesk::ir::SubstructureSearchConfig config;
  config.subgraph_isomorphism_algorithm = kByNumber[matcher];
  config.match_algorithm = incidence ? vesk::ir::SubstructureMatchAlgorithm::Incidence
                                     : vesk::ir::SubstructureMatchAlgorithm::GraphAndOverlays;
  auto r = vesk::ir::substructure_matches(pattern, host, config, std::nullopt, budget);
  if (!r) vesk::py::whole::substructure_match_error(r.error()).raise();
  return std::move(*r);
}
std::size_t apply_budgeted_fn(PyObject* reaction, vesk::ir::Molecule host, std::uint64_t budget) {
  auto it = vesk::ir::ReactionApplicationIter::new_(vesk::py::reaction::reaction_to_native(reaction), std::move(host),
                                                    {}, std::nullopt, budget);
  if (!it) vesk::py::reaction::precondition_error(it.error()).raise();
  return it->remaining();
}

// The canonical form of `molecule` with the canonical search held to `limit`
// steps instead of its budget; past them, the error canonicalize raises.
vesk::ir::Molecule canonicalize_within_fn(vesk::ir::Molecule molecule, std::uint64_t limit) {
  const vesk::ir::ScopedSearchWorkLimit held(limit);
  auto r = vesk::ir::canonicalize(std::move(molecule), false);
  if (!r) vesk::py::whole::molecule_canonicalization_error(r.error()).raise();
  return std::move(*r);
}

// The (molecule, correspondence) pair of a document's molecule and the
// identity correspondence of its atoms.
Ref molecule_with_identity_fn(vesk::ir::Molecule molecule) {
  vesk::ir::MoleculeCorrespondence c;
  const auto n = molecule.atom_count();
  std::vector<std::pair<vesk::AtomId, vesk::AtomId>> pairs;
  for (std::uint32_t i = 0; i < n; ++i) pairs.emplace_back(vesk::AtomId(i), vesk::AtomId(i));
  c.atoms = *vesk::graph::Correspondence<vesk::AtomId>::new_(std::move(pairs), n, n);
  return vesk::py::molecule::molecule_with_correspondence(std::move(molecule), std::move(c));
}

// Native SMILES ingest under the reader defaults (OpenSMILES, the SMILES
// chemistry model, the default resolve configuration), for each text: the
// outcome's exception class name ("" when determined), its message and the
// molecule's EDN text ("" unless determined).
std::vector<std::tuple<std::string, std::string, std::string>> ingest_smiles_outcomes_fn(
    std::vector<std::string> sources) {
  using E = vesk::chemistry::MoleculeInterpretationError;
  const vesk::chemistry::ChemistryModel model = vesk::chemistry::smiles_chemistry_model();
  const vesk::chemistry::ResolveConfig config{};
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  out.reserve(sources.size());
  for (const std::string& source : sources) {
    auto m = vesk::chemistry::ingest_smiles_with(source, {}, model, config);
    if (m) {
      out.emplace_back("", "", vesk::notation::MoleculeDsl::from_ir(*m, vesk::ir::MoleculeDefaults{}).to_string());
      continue;
    }
    std::string kind = "ParseError";
    if (const auto* i = std::get_if<vesk::chemistry::SmilesIngestError::Interpretation>(&m.error().error)) {
      switch (i->error.kind()) {
        case E::Kind::Contradiction: kind = "ContradictionError"; break;
        case E::Kind::Raise: kind = "ModelConversionError"; break;
        case E::Kind::Underdetermined: kind = "UnderdeterminedError"; break;
        case E::Kind::Resolve: kind = "RuntimeError"; break;
      }
    }
    out.emplace_back(kind, m.error().message(), "");
  }
  return out;
}

// The molecule SMILES text lifts to under the reader defaults, before any
// resolution; ValueError when the text does not read or lift.
vesk::ir::Molecule lift_smiles_with(const std::string& source, vesk::smiles::SmilesSyntaxFlags flags) {
  auto table = vesk::smiles::Smiles::parse_bytes_with(source, {flags});
  if (!table) raise(PyExc_ValueError, table.error().message());
  auto m = vesk::smiles::try_into_ir(*table);
  if (!m) raise(PyExc_ValueError, m.error().message());
  return std::move(*m);
}

vesk::ir::Molecule lift_smiles_fn(std::string source) { return lift_smiles_with(source, vesk::smiles::OPENSMILES); }

// The same under the lenient syntax (dative arrows).
vesk::ir::Molecule lift_lenient_smiles_fn(std::string source) {
  return lift_smiles_with(source, vesk::smiles::LENIENT);
}

// Nanoseconds of native ingest (the reader defaults) over the texts, best of
// `repeat` runs: the native side of the Python from_smiles benchmark.
std::int64_t time_ingest_smiles_fn(std::vector<std::string> sources, std::uint32_t repeat) {
  const vesk::chemistry::ChemistryModel model = vesk::chemistry::smiles_chemistry_model();
  const vesk::chemistry::ResolveConfig config{};
  std::int64_t best = INT64_MAX;
  for (std::uint32_t r = 0; r < std::max<std::uint32_t>(repeat, 1); ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t determined = 0;
    for (const std::string& source : sources)
      determined += vesk::chemistry::ingest_smiles_with(source, {}, model, config).has_value();
    const auto dt = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    if (determined > sources.size()) return -1;  // keeps the loop's result alive
    best = std::min(best, dt.count());
  }
  return best;
}

// The budgets the README's list of limits states, by name, for the test
// that compares the two.
std::vector<std::tuple<std::string, std::uint64_t>> budgets_fn() {
  namespace ch = vesk::chemistry;
  const std::uint64_t canonical = vesk::ir::canonical_work_budget(0, 0);
  return {
      {"canonical_search_steps", canonical},
      {"canonical_search_steps_per_node", vesk::ir::canonical_work_budget(1, 0) - canonical},
      {"composition_work", vesk::ir::composition_budget},
      {"clar_branches", ch::kMaxSextetBranches},
      {"clar_label_steps", ch::kMaxSextetLabelSteps},
      {"clar_call_work", ch::kMaxSextetCallWork},
      {"hmo_solve_units", ch::hmo_solve_budget},
      {"hmo_total_solve_units", ch::hmo_total_solve_budget},
      {"hmo_solve_overhead_units", ch::hmo_solve_overhead},
      {"wl_identifiers", ch::wl_identifier_budget},
      {"wl_neighbour_steps", ch::wl_step_budget},
      {"circular_environment_words", ch::circular_environment_budget},
      {"circular_environment_steps", ch::circular_step_budget},
      {"hueckel_union_units", ch::hueckel_union_budget},
      {"aromatic_selection_units", ch::aromatic_selection_budget},
      {"aromatic_kept_units", ch::aromatic_kept_work},
      {"ring_set_units", vesk::ir::ring_set_budget},
      {"ring_count_units", vesk::ir::ring_count_budget},
      {"structural_atoms_and_bonds", ch::structural_fragment_budget},
      {"pattern_steps", ch::pattern_search_budget},
      {"matches", vesk::ir::max_substructure_matches},
      {"matched_entities", vesk::ir::max_matched_entities},
      {"search_steps", vesk::ir::substructure_search_base_steps},
      {"search_steps_per_atom_pair", vesk::ir::substructure_search_pair_steps},
      {"search_steps_at_most", vesk::ir::substructure_search_max_steps},
      {"matcher_table_bytes", vesk::graph::matcher_table_bytes},
  };
}

constexpr MethodEntry kFunctions[] = {
    def<"budgets()", "", &budgets_fn>(),
    def<"time_ingest_smiles(sources, repeat)", "", &time_ingest_smiles_fn>(),
    def<"ingest_smiles_outcomes(sources)", "", &ingest_smiles_outcomes_fn>(),
    def<"lift_smiles(source)", "", &lift_smiles_fn>(),
    def<"lift_lenient_smiles(source)", "", &lift_lenient_smiles_fn>(),
    def<"molecule_correspondence(families)", "", &molecule_correspondence_fn>(),
    def<"molecule_with_identity(molecule)", "", &molecule_with_identity_fn>(),
    def<"substructure_matches_within(pattern, host, limit)", "", &substructure_matches_within_fn>(),
    def<"apply_within(reaction, host, limit)", "", &apply_within_fn>(),
    def<"canonicalize_within(molecule, limit)", "", &canonicalize_within_fn>(),
    def<"substructure_matches_budgeted(pattern, host, budget)", "", &substructure_matches_budgeted_fn>(),
    def<"substructure_search_budgeted(pattern, host, budget, matcher, incidence)", "",
        &substructure_search_budgeted_fn>(),
    def<"apply_budgeted(reaction, host, budget)", "", &apply_budgeted_fn>(),
    def<"coset_count()", "", &coset_count_fn>(),
    def<"native_coset(i)", "", &native_coset_fn>(),
    def<"native_coset_equals(i, obj)", "", &native_coset_equals_fn>(),
    def<"native_coset_hash(i)", "", &native_coset_hash_fn>(),
    def<"configuration_count()", "", &configuration_count_fn>(),
    def<"native_configuration(i)", "", &native_configuration_fn>(),
    def<"native_configuration_equals(i, obj)", "", &native_configuration_equals_fn>(),
    def<"cis_trans_stereo_like(value)", "", &cis_trans_stereo_like_fn>(),
    def<"cis_trans_stereo_like_arm(value)", "", &cis_trans_stereo_like_arm_fn>(),
    def<"stereo_configuration_like(value)", "", &stereo_configuration_like_fn>(),
};

int exec_module(PyObject* module) noexcept {
  return exec_registered(module, "_vesk_native_testing", native::kRegistrations, native::kRegistrationHead);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_vesk_native_testing",
    "Test-only access to the native conversions of the module's classes.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vesk_native_testing() {
  if (module_def.m_methods == nullptr) {
    static std::vector<MethodEntry> all(std::begin(kFunctions), std::end(kFunctions));
    const auto more = constraint_samples::functions();
    all.insert(all.end(), more.begin(), more.end());
    const auto deltas = delta_samples::functions();
    all.insert(all.end(), deltas.begin(), deltas.end());
    const auto edits = edit_samples::functions();
    all.insert(all.end(), edits.begin(), edits.end());
    const auto builders = builder_samples::functions();
    all.insert(all.end(), builders.begin(), builders.end());
    module_def.m_methods = method_defs(all);
  }
  return PyModuleDef_Init(&module_def);
}
