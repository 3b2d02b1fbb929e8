// SMILES ingest: parse, lift, resolve.
//
// Under a counts valence model the SMILES reading adds two rules of its own
// to the resolver's:
// - An unbracketed atom takes its hydrogens from the table's target
//   covalences. Bonds beyond every target leave it none, and when its bonds
//   and remaining electrons no longer fit its valence shell (an oxygen with
//   four bonds) the text has no reading: the valence contradiction.
// - Lowercase marks claim a conjugated system whose bonds kekulise
//   (kekule_reading.hpp). The resolver runs first as for any molecule; only
//   when it fails, gives an unbracketed marked atom another hydrogen count
//   than the Kekulé reading, or leaves an aromatic atom with unpaired
//   electrons where the Kekulé reading has fewer (fewer anywhere, more
//   nowhere), is the reading placed: when the text
//   kekulises, the molecule is the one with the reading's hydrogens, the
//   aromatic systems the model's perception finds on it, and the Kekulé
//   bonds elsewhere. When it does not kekulise, the resolver's outcome
//   stands. An aromatic bond ':' at an atom written in upper case claims
//   nothing (the atom reads as not aromatic): the resolver's outcome stands
//   for such a text, bracket atoms ([CH]:[CH]) as much as others (C:C).
// Before the resolver runs, every unbracketed atom outside the marks takes
// the hydrogens the text implies, under every valence model and tie-break:
// those its model's table leaves it, or the SMILES table where the model
// counts none or its table has no entry for the element.
// Under any other valence model the text's hydrogens hold all the same: a
// marked atom takes those of the Kekulé reading when the marks kekulise
// (read against the SMILES table); the reading itself is placed only when
// the resolver still determines other hydrogens at a marked unbracketed
// atom. The model's verdicts, its contradictions among them, stand, but for
// one: a bond left unwritten between lowercase atoms that no aromatic system
// of the model holds (fluorene's biaryl bond) reads single, as written '-'.

#include "vesk/chemistry/ingest/ingest.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "ingest_shared.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/aromaticity/clar.hpp"
#include "vesk/smiles/parser.hpp"

namespace vesk::chemistry {

namespace {

using E = MoleculeInterpretationError;

const ValenceTable* counts_table(const ChemistryModel& model) {
  if (const auto* c = std::get_if<ValenceCandidateSource::Counts>(&model.valence.candidates.source)) return &*c->table;
  return nullptr;
}

// The per-thread tables of overfilled_atom, refilled for each text. Reached
// through a call that is not inlined: in a shared object each use of a
// thread_local the compiler can see is a call into the dynamic linker,
// repeated in loops.
struct OverfillTables {
  std::vector<std::int64_t> valence;
  std::vector<std::int64_t> degree;
};
[[gnu::noinline]] OverfillTables& overfill_tables() {
  thread_local OverfillTables tables;
  return tables;
}

// The first unbracketed atom that carries bonds that no target covalence of
// its table entry holds and that, with its remaining valence electrons, no
// longer fit its valence shell, if any.
std::optional<ValenceContradiction::UnplacedAtom> overfilled_atom(const smiles::Molecule& table, const ir::Molecule& m,
                                                                  const ValenceTable& valences) {
  const auto bonds = m.bond_forms();
  const auto& ends = m.graph().record().edges;
  if (bonds.empty() || m.dative_bond_count() != 0) return std::nullopt;
  OverfillTables& tables = overfill_tables();
  std::vector<std::int64_t>& valence = tables.valence;
  std::vector<std::int64_t>& degree = tables.degree;
  valence.assign(m.atom_count(), 0);
  degree.assign(m.atom_count(), 0);
  for (std::size_t b = 0; b < bonds.size(); ++b) {
    ++degree[ends[b].first.index()];
    ++degree[ends[b].second.index()];
    const auto order = bonds[b].order.as_lit();
    if (!order) continue;
    valence[ends[b].first.index()] += *order;
    valence[ends[b].second.index()] += *order;
  }
  for (std::size_t i = 0; i < table.atoms.size(); ++i) {
    const smiles::Atom& a = table.atoms[i];
    if (a.bracket || !a.element) continue;
    const ValenceEntry* entry = valences.entry(*a.element);
    if (!entry || entry->target_covalences.empty()) continue;
    const std::int64_t j = valence[i];
    if (j <= entry->target_covalences.back()) continue;
    if (j + valence_electrons(*a.element) > shell_capacity(*a.element))
      return ValenceContradiction::UnplacedAtom{AtomId::from_index(i), *a.element, 0, j, 0, degree[i]};
  }
  return std::nullopt;
}

std::expected<ir::Molecule, E> outcome_of(std::expected<ResolveSolution, ResolveError> outcome, ir::Molecule m) {
  if (!outcome) return std::unexpected(E{E::Resolve{std::move(outcome.error())}});
  switch (outcome->kind()) {
    case ResolveSolution::Kind::Determined: return m;
    case ResolveSolution::Kind::Underdetermined:
      return std::unexpected(
          E{E::Underdetermined{std::move(std::get<ResolveSolution::Underdetermined>(outcome->value).value)}});
    case ResolveSolution::Kind::Contradictory: break;
  }
  return std::unexpected(E{E::Contradiction{std::move(*outcome->contradiction())}});
}

}  // namespace

namespace detail {

bool determined(const std::expected<ResolveSolution, ResolveError>& outcome) {
  return outcome && outcome->kind() == ResolveSolution::Kind::Determined;
}

// Whether the resolved molecule gives an unbracketed marked atom another
// hydrogen count than the reading.
bool hydrogens_differ(const detail::KekuleReading& reading, const ir::Molecule& resolved) {
  const auto forms = resolved.atom_forms();
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (reading.hydrogens[i] >= 0 && forms[i].implicit_hydrogens.as_lit() != reading.hydrogens[i]) return true;
  return false;
}

}  // namespace detail

namespace {

std::int64_t unpaired_count(const ir::AtomForm& f) { return f.unpaired_electrons.count.as_lit().value_or(0); }

}  // namespace

namespace detail {

// Whether an atom of an aromatic system of `m` holds unpaired electrons.
bool has_aromatic_radical(const ir::Molecule& m) {
  const auto forms = m.atom_forms();
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (unpaired_count(forms[i]) != 0 && m.atom(AtomId::from_index(i)).is_in_aromatic_system()) return true;
  return false;
}

// Whether `m` holds fewer unpaired electrons than `than`, none on an atom
// where `than` holds none and at no atom more.
bool fewer_unpaired(const ir::Molecule& m, const ir::Molecule& than) {
  const auto forms = m.atom_forms();
  const auto others = than.atom_forms();
  bool fewer = false;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const std::int64_t mine = unpaired_count(forms[i]);
    const std::int64_t theirs = unpaired_count(others[i]);
    if (mine > theirs) return false;
    fewer = fewer || mine < theirs;
  }
  return fewer;
}

}  // namespace detail

namespace {

// Whether the resolver refused the text because an atom marked aromatic lies
// in no aromatic system its perception finds.
bool refuses_marks(const std::expected<ResolveSolution, ResolveError>& outcome) {
  if (!outcome || outcome->kind() != ResolveSolution::Kind::Contradictory) return false;
  const auto* aromaticity = std::get_if<ResolveContradiction::Aromaticity>(&outcome->contradiction()->error);
  const auto* inconsistency =
      aromaticity ? std::get_if<AromaticityContradiction::Inconsistency>(&aromaticity->contradiction.error) : nullptr;
  return inconsistency != nullptr &&
         std::holds_alternative<AromaticityInconsistency::InvalidAromaticValence>(inconsistency->inconsistency.error);
}

}  // namespace

std::string MoleculeInterpretationError::message() const {
  return std::visit(Overload{
                        [](const Contradiction& c) {
                          if (c.written.empty()) return c.contradiction.message();
                          return c.written + "; " + c.contradiction.message();
                        },
                        [](const Raise& r) { return r.error.message(); },
                        [](const Underdetermined& u) {
                          std::string text = ResolveUnderdetermined{}.message();
                          if (!u.open.empty()) text += "; left open: " + u.open;
                          return text;
                        },
                        [](const Resolve& r) { return r.error.message(); },
                    },
                    error);
}

ChemistryModel smiles_chemistry_model() {
  ChemistryModel model = ChemistryModel::default_();
  model.valence = ValenceModel::smiles();
  return model;
}

std::expected<ir::Molecule, MoleculeInterpretationError> interpret_molecule(smiles::Molecule table,
                                                                            const ChemistryModel& model,
                                                                            const ResolveConfig& config) {
  return interpret_written_molecule(std::move(table), {}, model, config);
}

std::expected<ir::Molecule, MoleculeInterpretationError> interpret_written_molecule(smiles::Molecule table,
                                                                                    std::string_view text,
                                                                                    const ChemistryModel& model,
                                                                                    const ResolveConfig& config) {
  // The text is resolved several times below (probes, Kekulé readings), over
  // the same ring systems: the Clar rule's choices are kept for this reading
  // alone, and its work in all of them spends one budget. Past it, the
  // reading ends there (see below).
  const ClarChoiceScope clar_choices;
  const auto past_clar_budget = [] {
    const ClarWork* work = ClarChoiceScope::current_work();
    return work != nullptr && work->passed();
  };
  auto lifted = smiles::try_into_ir(table);
  if (!lifted) return std::unexpected(E{E::Raise{std::move(lifted.error())}});
  const ValenceTable* counted = counts_table(model);
  if (counted)
    if (auto overfilled = overfilled_atom(table, *lifted, *counted))
      return std::unexpected(E{E::Contradiction{ResolveContradiction{ResolveContradiction::Valence{ValenceContradiction{
          ValenceContradiction::Counts{CountingError::NoMatchingValenceState, std::move(overfilled)}}}}}});
  // The text's hydrogens hold under every valence model: a model that does
  // not count valences reads them off the SMILES table.
  const ValenceTable* valences = counted ? counted : &SMILES_VALENCE_TABLE();
  const bool sextets = model.aromaticity.rule.kind() == AromaticityRule::Kind::Clar;
  // The lifted molecule is resolved in place; the Kekulé reading, needed
  // for few texts, lifts the table again.
  // Under a model that does not count valences, the text's unwritten bonds
  // that no ring of lowercase atoms holds are single, and under the Clar rule
  // those that no six-ring of them holds (a model that counts them reads
  // every mark through the Kekulé reading when it must).
  if (!counted) detail::unwritten_bonds_outside_marked_rings_single(table, *lifted, sextets);
  std::optional<detail::KekuleReading> reading;
  if (detail::has_aromatic_marks(table)) reading = detail::read_marks(table, *lifted, *valences);
  detail::pin_implied_hydrogens(table, *lifted, counted, reading ? &*reading : nullptr);
  const Resolver resolver = Resolver::with_config(model, config);
  ir::Molecule m = std::move(*lifted);
  std::optional<ir::Molecule> given;
  if (sextets) given = m;
  auto outcome = resolver.resolve_consuming(m);
  if (!counted && detail::refuses_unwritten_bond(outcome, table))
    if (auto read = detail::read_unheld_bonds_single(table, model, config, *valences, reading ? &*reading : nullptr);
        read && !past_clar_budget())
      return std::move(*read);
  // An aromatic reading that leaves atoms with unpaired electrons gives way
  // to a Kekulé reading of the same marks with fewer of them (a closed-shell
  // reading of the text wins); a written radical, which has none, stays.
  // Under a model that does not count valences the reading restores the
  // text's hydrogens, and the model's own verdicts on the marks stand but
  // one: where its Hückel or HMO perception finds no system for marked atoms
  // whose types all declare an aromatic valence (an aurone's furanone ring,
  // a phosphinine outside the daylight scope), the marks are read in Kekulé
  // bonds as the SMILES valence reads them. The Clar rule's verdict on marks
  // its sextets leave over (naphthalene's second ring) stands.
  const bool kekule_on_refusal = model.aromaticity.rule.kind() != AromaticityRule::Kind::Clar;
  const bool misread = reading && (counted ? !detail::determined(outcome) || detail::hydrogens_differ(*reading, m)
                                   : detail::determined(outcome) ? detail::hydrogens_differ(*reading, m)
                                                                 : kekule_on_refusal && refuses_marks(outcome));
  if (misread || (counted && reading && detail::has_aromatic_radical(m))) {
    auto again = smiles::try_into_ir(table);
    check(again.has_value(), "a table that lifted once lifts again");
    if (!counted) detail::unwritten_bonds_outside_marked_rings_single(table, *again, sextets);
    detail::pin_implied_hydrogens(table, *again, counted, &*reading);
    if (counted)
      if (auto read = detail::read_parts_apart(*again, *reading, model, config, *valences); read && !past_clar_budget())
        return std::move(*read);
    std::optional<ResolveReport> kekule_open;
    if (auto read = detail::read_kekule(*again, *reading, model, config, *valences, nullptr, &kekule_open);
        read && (misread || detail::fewer_unpaired(*read, m)) && !past_clar_budget())
      return std::move(*read);
    // The marks read in Kekulé bonds, and what stays open is elsewhere (an
    // ion of several spin states, a carbene beside them): the refusal of the
    // marks rested on what is open, and the text is underdetermined.
    if (!counted && kekule_open && refuses_marks(outcome))
      outcome = ResolveSolution::underdetermined(std::move(*kekule_open));
  }
  // Where the Clar rule's work passed its budget in a later resolution (a
  // probe, a Kekulé reading), the reading ends at the budget, not with what
  // the resolutions before gave: the first one is made again, and now stops
  // at its first sextet choice.
  if (given && past_clar_budget() && !stopped_at_clar_budget(outcome)) {
    m = std::move(*given);
    outcome = resolver.resolve_consuming(m);
  }
  auto result = outcome_of(std::move(outcome), std::move(m));
  if (!result && result.error().kind() == E::Kind::Contradiction) {
    auto& c = std::get<E::Contradiction>(result.error().error);
    c.written = detail::written_cause(table, text, c.contradiction);
  }
  if (!result && result.error().kind() == E::Kind::Underdetermined) {
    // The resolver gave the molecule up: what stayed open is read off a
    // fresh lifting and the report.
    auto& u = std::get<E::Underdetermined>(result.error().error);
    if (auto again = smiles::try_into_ir(table)) u.open = detail::left_open(*again, table, u.report);
  }
  return result;
}

std::expected<ir::Molecule, SmilesIngestError> ingest_smiles_bytes_with(std::string_view bytes,
                                                                        smiles::SmilesIoConfig io,
                                                                        const ChemistryModel& model,
                                                                        const ResolveConfig& config) {
  auto table = smiles::Smiles::parse_bytes_with(bytes, io);
  if (!table)
    return std::unexpected(
        SmilesIngestError{SmilesIngestError::Parse{detail::with_document_reader(table.error(), bytes)}});
  if (auto ring = smiles::ring_closure_fault(*table, bytes))
    return std::unexpected(SmilesIngestError{SmilesIngestError::Parse{*ring}});
  auto molecule = interpret_written_molecule(std::move(*table), bytes, model, config);
  if (!molecule)
    return std::unexpected(SmilesIngestError{SmilesIngestError::Interpretation{std::move(molecule.error())}});
  return std::move(*molecule);
}

std::expected<ir::Molecule, SmilesIngestError> ingest_smiles_with(std::string_view text, smiles::SmilesIoConfig io,
                                                                  const ChemistryModel& model,
                                                                  const ResolveConfig& config) {
  return ingest_smiles_bytes_with(text, io, model, config);
}

}  // namespace vesk::chemistry
