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

#include "vesk/chemistry/ingest.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kekule_reading.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/clar.hpp"
#include "vesk/chemistry/counts.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/extract.hpp"
#include "vesk/ir/editor/split.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace vesk::chemistry {

namespace {

using E = MoleculeInterpretationError;
using AF = ir::AtomConstraintForm;

const ValenceTable* counts_table(const ChemistryModel& model) {
  if (const auto* c = std::get_if<ValenceCandidateSource::Counts>(&model.valence.candidates.source)) return &*c->table;
  return nullptr;
}

// The first unbracketed atom that carries bonds that no target covalence of
// its table entry holds and that, with its remaining valence electrons, no
// longer fit its valence shell, if any.
std::optional<ValenceContradiction::UnplacedAtom> overfilled_atom(const smiles::Molecule& table, const ir::Molecule& m,
                                                                  const ValenceTable& valences) {
  const auto bonds = m.bond_forms();
  const auto& ends = m.graph().record().edges;
  if (bonds.empty() || m.dative_bond_count() != 0) return std::nullopt;
  thread_local std::vector<std::int64_t> valence;
  thread_local std::vector<std::int64_t> degree;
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

// The hydrogens the text implies for its unbracketed atoms: outside the
// aromatic marks, up to the first target covalence at or above the atom's
// bond-order sum, none beyond every target. The targets are those of the
// model's table (`counted`, for a counts model) where it has the element's
// entry, else those of the SMILES table. Under a model that does not count
// valences a member of the marks takes the reading's count when the marks
// kekulise, and is left to the model when they do not (pyrrole written
// c1ccnc1); under a counts model the marks are left to the resolver and the
// reading. An atom with a radical or lone pairs written in a CX block, or
// with a bond of open order, is left to the model.
void pin_implied_hydrogens(const smiles::Molecule& table, ir::Molecule& m, const ValenceTable* counted,
                           detail::KekuleReading* reading) {
  const bool kekulises = !counted && reading && detail::place_double_bonds(m, *reading, {});
  const auto bonds = m.bond_forms();
  const auto& ends = m.graph().record().edges;
  std::vector<std::int64_t> valence(m.atom_count(), 0);
  std::vector<char> open(m.atom_count(), 0);
  for (std::size_t b = 0; b < bonds.size(); ++b) {
    const auto order = bonds[b].order.as_lit();
    for (const NodeId n : {ends[b].first, ends[b].second}) {
      if (order)
        valence[n.index()] += *order;
      else
        open[n.index()] = 1;
    }
  }
  std::size_t i = 0;
  m.modify_atoms([&](ir::AtomForm f) {
    const std::size_t a = i++;
    const smiles::Atom& written = table.atoms[a];
    if (written.bracket || !written.element || written.radical_electrons || written.lone_pairs || open[a]) return f;
    if (reading && reading->member[a]) {
      if (kekulises && reading->hydrogens[a] >= 0) f.implicit_hydrogens = ir::NumForm::lit(reading->hydrogens[a]);
      return f;
    }
    if (written.aromatic == smiles::Aromatic::Yes) return f;
    const ValenceEntry* entry = counted ? counted->entry(*written.element) : nullptr;
    if (!entry) entry = SMILES_VALENCE_TABLE().entry(*written.element);
    if (!entry || entry->target_covalences.empty()) return f;
    std::int64_t h = 0;
    for (const std::uint8_t target : entry->target_covalences)
      if (target >= valence[a]) {
        h = target - valence[a];
        break;
      }
    f.implicit_hydrogens = ir::NumForm::lit(h);
    return f;
  });
}

// The table bond behind the molecule's bond `id`: bonds are the ordinary
// table bonds in table order.
const smiles::Bond* table_bond(const smiles::Molecule& table, BondId id) {
  std::size_t k = 0;
  for (const smiles::Bond& b : table.bonds) {
    if (b.hydrogen_bond || b.dative != smiles::DativeArrow::None) continue;
    if (k++ == id.index()) return &b;
  }
  return nullptr;
}

// Whether a table bond takes the order of an unwritten bond between two
// lowercase atoms when lifted (aromatic on a cycle, single on a bridge): so
// does one written with no symbol, and one written with a direction mark
// alone.
bool unwritten_between_marked(const smiles::Molecule& table, const smiles::Bond& b) {
  if (b.hydrogen_bond || b.dative != smiles::DativeArrow::None) return false;
  if (b.implicit) return b.order == smiles::kOrderAromatic;
  return b.order == 1 && b.direction != smiles::BondDirection::None &&
         table.atoms[b.atoms[0]].aromatic == smiles::Aromatic::Yes &&
         table.atoms[b.atoms[1]].aromatic == smiles::Aromatic::Yes;
}

// Per bond of the lifted `m`: read aromatic because it was left unwritten
// between lowercase atoms. Empty when there is none. Molecule bond k is the
// k-th covalent table bond.
std::vector<char> unwritten_aromatic_bonds(const smiles::Molecule& table, const ir::Molecule& m) {
  const auto forms = m.bond_forms();
  std::vector<char> unwritten(forms.size(), 0);
  bool any = false;
  std::size_t k = 0;
  for (const smiles::Bond& b : table.bonds) {
    if (b.hydrogen_bond || b.dative != smiles::DativeArrow::None) continue;
    const std::size_t id = k++;
    if (id >= forms.size()) return {};
    if (!unwritten_between_marked(table, b) || forms[id].constraints.empty() ||
        forms[id].constraints.aromatic().lit_value() != true)
      continue;
    unwritten[id] = 1;
    any = true;
  }
  if (!any) unwritten.clear();
  return unwritten;
}

// Per bond of `m`: a bridge of the graph of the lowercase atoms and the
// covalent bonds between them, that is, a bond no cycle of lowercase atoms
// passes. One depth-first search (Tarjan's low links, on an explicit stack).
std::vector<char> bridges_between_marked(const smiles::Molecule& table, const ir::Molecule& m) {
  const std::size_t n = m.atom_count();
  const auto& ends = m.graph().record().edges;
  const auto marked = [&](NodeId a) { return table.atoms[a.index()].aromatic == smiles::Aromatic::Yes; };
  // Adjacency of the lowercase atoms, as (neighbour, bond) runs per atom.
  std::vector<std::uint32_t> start(n + 1, 0);
  for (const auto& [u, v] : ends)
    if (u != v && marked(u) && marked(v)) ++start[u.index() + 1], ++start[v.index() + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> adj(start[n]);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t b = 0; b < ends.size(); ++b) {
      const auto [u, v] = ends[b];
      if (u == v || !marked(u) || !marked(v)) continue;
      adj[fill[u.index()]++] = {v.value, static_cast<std::uint32_t>(b)};
      adj[fill[v.index()]++] = {u.value, static_cast<std::uint32_t>(b)};
    }
  }
  constexpr std::uint32_t kUnseen = UINT32_MAX;
  std::vector<std::uint32_t> entry(n, kUnseen), low(n, 0), next(start.begin(), start.end() - 1);
  // Frames of the search: the atom and the bond it was entered by.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  std::vector<char> bridge(ends.size(), 0);
  std::uint32_t clock = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (entry[root] != kUnseen || start[root] == start[root + 1]) continue;
    entry[root] = low[root] = clock++;
    stack.emplace_back(root, kUnseen);
    while (!stack.empty()) {
      const auto [a, by] = stack.back();
      if (next[a] < start[a + 1]) {
        const auto [w, b] = adj[next[a]++];
        if (b == by) continue;
        if (entry[w] == kUnseen) {
          entry[w] = low[w] = clock++;
          stack.emplace_back(w, b);
        } else {
          low[a] = std::min(low[a], entry[w]);
        }
        continue;
      }
      stack.pop_back();
      if (stack.empty()) break;
      const std::uint32_t up = stack.back().first;
      low[up] = std::min(low[up], low[a]);
      // Nothing below `a` reaches above it: the bond into `a` is a bridge.
      if (low[a] == entry[a]) bridge[by] = 1;
    }
  }
  return bridge;
}

// Reads the bonds of `which` single: their aromatic claim is dropped, as
// if written '-'. Whether any was.
bool read_single(ir::Molecule& m, std::span<const char> which) {
  if (std::ranges::none_of(which, [](char c) { return c != 0; })) return false;
  std::size_t b = 0;
  m.modify_bonds([&](ir::BondForm f) {
    if (which[b++]) f.constraints.remove(ir::BondConstraintKey(ir::BondConstraintFamily::Kind::Aromatic));
    return f;
  });
  return true;
}

// The most steps the search for six-rings of lowercase atoms takes for one
// text; past them a bond counts as lying on one.
constexpr std::uint64_t kSixRingSteps = std::uint64_t{1} << 22;

// Per bond of `which`: whether a ring of six lowercase atoms passes it (a
// path of five bonds between its ends over other lowercase atoms).
std::vector<char> on_six_rings_of_marked(const smiles::Molecule& table, const ir::Molecule& m,
                                         std::span<const char> which) {
  const graph::Graph& g = m.graph();
  const auto& ends = g.record().edges;
  const auto marked = [&](NodeId a) { return table.atoms[a.index()].aromatic == smiles::Aromatic::Yes; };
  std::vector<char> on(which.size(), 0);
  std::uint64_t steps = 0;
  std::array<NodeId, 6> path{};
  // Whether a simple path of `left` more bonds leads from path[depth] to
  // `target`.
  const auto reaches = [&](const auto& self, std::size_t depth, std::size_t left, NodeId target) -> bool {
    for (const graph::Neighbor nb : g.neighbors(path[depth])) {
      if (++steps > kSixRingSteps) return true;
      if (nb.node == target) {
        if (left == 1) return true;
        continue;
      }
      if (left == 1 || !marked(nb.node) ||
          std::find(path.begin(), path.begin() + depth + 1, nb.node) != path.begin() + depth + 1)
        continue;
      path[depth + 1] = nb.node;
      if (self(self, depth + 1, left - 1, target)) return true;
    }
    return false;
  };
  for (std::size_t b = 0; b < which.size(); ++b) {
    if (!which[b]) continue;
    const auto [u, v] = ends[b];
    if (u == v) continue;
    path[0] = u;
    path[1] = v;
    on[b] = reaches(reaches, 1, 5, u) ? 1 : 0;
  }
  return on;
}

// A bond left unwritten between two lowercase atoms reads aromatic where it
// lies on a cycle. An aromatic system holds a bond only inside a ring of
// its own members, and an atom written in upper case is never one: where
// every cycle through such a bond passes an uppercase atom (the biaryl bond
// of fluorene, whose five-ring passes the CH2; the bond between the two
// aryl rings of an aporphine), no system of any model holds it, and it
// reads single, as it does written '-'. With `sextets` (the Clar rule,
// whose systems are six-rings) so does one that no ring of six lowercase
// atoms passes: the bonds of fluoranthene's five-ring that join its
// benzene to its naphthalene, every bond of azulene.
void unwritten_bonds_outside_marked_rings_single(const smiles::Molecule& table, ir::Molecule& m, bool sextets) {
  std::vector<char> single = unwritten_aromatic_bonds(table, m);
  if (single.empty()) return;
  const std::vector<char> bridge = bridges_between_marked(table, m);
  const std::vector<char> six = sextets ? on_six_rings_of_marked(table, m, single) : std::vector<char>{};
  for (std::size_t b = 0; b < single.size(); ++b) single[b] = single[b] && (bridge[b] || (sextets && !six[b]));
  read_single(m, single);
}

// A bond whose cis/trans configuration the text leaves open ('ctu:'), with
// why the bond can have none where the table says so.
std::string open_configuration(const ir::Molecule& m, const smiles::Molecule& table, std::size_t bond) {
  const auto& ends = m.graph().record().edges;
  std::string text = fmt::format("configuration of {} between {} and {}", debug(BondId::from_index(bond)),
                                 debug(AtomId(ends[bond].first.value)), debug(AtomId(ends[bond].second.value)));
  const smiles::Bond* written = table_bond(table, BondId::from_index(bond));
  if (written == nullptr) return text;
  switch (smiles::cis_trans_bar(table, static_cast<std::uint32_t>(written - table.bonds.data()))) {
    case smiles::CisTransBar::SmallRing:
      text += ", which cannot be cis/trans: it lies on a ring of fewer than 8 atoms";
      break;
    case smiles::CisTransBar::Ends:
      text += ", which cannot be cis/trans: an end has no neighbour of its own besides the other end";
      break;
    case smiles::CisTransBar::None: break;
  }
  return text;
}

// The reasons that name a search stopped at its budget, not the molecule.
constexpr std::array kBudgetReasons{OpenReason::AromaticBudget, OpenReason::RingBudget, OpenReason::UnionBudget,
                                    OpenReason::HmoBudget,      OpenReason::ClarBudget, OpenReason::ChargeBudget};

bool is_budget(OpenReason reason) { return std::ranges::find(kBudgetReasons, reason) != kBudgetReasons.end(); }

// What an underdetermined resolution of `m` (lifted from `table`) left
// open, for the message: first each budget that stopped a search (its
// first atom), then atoms of open element, bonds of open order, bonds of
// open cis/trans configuration, then the atoms the report leaves with
// several candidates and the fields in which those differ, then the other
// reasons the report leaves atoms open; at most four, then how many more.
std::string left_open(const ir::Molecule& m, const smiles::Molecule& table, const ResolveReport& report) {
  constexpr std::size_t kShown = 4;
  std::vector<std::string> parts;
  std::size_t more = 0;
  const auto add = [&](auto&& make) {
    if (parts.size() < kShown)
      parts.push_back(make());
    else
      ++more;
  };
  // A budget that stopped a search comes first: the candidates listed after
  // it are open because of it.
  std::vector<OpenReason> reasons{OpenReason::Element, OpenReason::BondOrder, OpenReason::StereoBond};
  const std::size_t named_above = reasons.size();
  for (const OpenAtom& open : report.left_open) {
    if (!is_budget(open.reason) || std::ranges::find(reasons, open.reason) != reasons.end()) continue;
    reasons.push_back(open.reason);
    add([&] { return fmt::format("{}: {}", debug(open.atom), message(open.reason)); });
  }
  const auto atoms = m.atom_forms();
  for (std::size_t i = 0; i < atoms.size(); ++i)
    if (!atoms[i].element.get_if<ir::ElementForm::Lit>())
      add([&] { return fmt::format("element of {}", debug(AtomId::from_index(i))); });
  const auto bonds = m.bond_forms();
  const auto& ends = m.graph().record().edges;
  for (std::size_t b = 0; b < bonds.size(); ++b)
    if (!bonds[b].order.as_lit())
      add([&] {
        return fmt::format("order of {} between {} and {}", debug(BondId::from_index(b)),
                           debug(AtomId(ends[b].first.value)), debug(AtomId(ends[b].second.value)));
      });
  for (std::size_t b = 0; b < bonds.size(); ++b) {
    const ir::CisTransStereoForm* flag = bonds[b].constraints.cis_trans_stereo();
    const ir::StereoCoset* coset = flag ? flag->coset() : nullptr;
    if (coset && coset->kind() == ir::StereoCoset::Kind::Undetermined)
      add([&] { return open_configuration(m, table, b); });
  }
  for (const auto& [atom, candidates] : report.unresolved.iter()) {
    if (candidates.size() < 2) continue;
    add([&] {
      return fmt::format("{} of {} ({} candidates)", candidate_differences(candidates), debug(atom), candidates.size());
    });
  }
  // Atoms the report leaves open without candidates to show (a search
  // stopped at its budget): the first atom of each reason, the others
  // counted. Open elements, bond orders and cis/trans bonds are named above,
  // and so is the first atom of each budget.
  std::vector<OpenReason> budgets_met;
  for (const OpenAtom& open : report.left_open) {
    if (is_budget(open.reason) && std::ranges::find(budgets_met, open.reason) == budgets_met.end()) {
      budgets_met.push_back(open.reason);  // its first atom, shown or counted first
      continue;
    }
    if (const auto at = std::ranges::find(reasons, open.reason); at != reasons.end()) {
      if (at - reasons.begin() < static_cast<std::ptrdiff_t>(named_above)) continue;
      ++more;
      continue;
    }
    reasons.push_back(open.reason);
    add([&] { return fmt::format("{}: {}", debug(open.atom), message(open.reason)); });
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  if (more != 0) out += fmt::format("; and {} more", more);
  return out;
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

std::int64_t unpaired_count(const ir::AtomForm& f) { return f.unpaired_electrons.count.as_lit().value_or(0); }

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

// Whether the table lacks the entry of a main-group element that an atom
// of form `f` reads.
bool uncounted_entry(const ValenceTable& valences, const ir::AtomForm& f, const CountsInput& input) {
  const auto* element = f.element.get_if<ir::ElementForm::Lit>();
  const auto charge = f.charge.as_lit();
  if (!element || !charge) return false;
  return missing_entry(valences, element->element, *charge, input.accepted_pairs).has_value();
}

// Whether the resolution was refused for a bond left unwritten between two
// lowercase atoms that lies outside every aromatic system.
bool refuses_unwritten_bond(const std::expected<ResolveSolution, ResolveError>& outcome,
                            const smiles::Molecule& table) {
  if (!outcome || outcome->kind() != ResolveSolution::Kind::Contradictory) return false;
  const auto* discharge = std::get_if<ResolveContradiction::Discharge>(&outcome->contradiction()->error);
  if (discharge == nullptr) return false;
  const auto* assertion = std::get_if<DischargeContradiction::Assertion>(&discharge->contradiction.error);
  if (assertion == nullptr || !assertion->bond || !assertion->bond->aromatic_outside) return false;
  const auto* leaf = assertion->constraint.get_if<ir::Constraint::Bond>();
  if (leaf == nullptr) return false;
  const smiles::Bond* written = table_bond(table, leaf->id);
  return written != nullptr && unwritten_between_marked(table, *written);
}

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

// Under a model that does not count valences, a text whose unwritten bonds
// between lowercase atoms lie on rings of lowercase atoms that no system of
// the model holds (the four-ring of biphenylene, the eight-ring of
// tetraphenylene): the text is resolved once with every such bond
// unclaimed, and read again with those that no system of that reading
// holds single, as if written '-' (the others keep their claim, as in
// every writing that marks only the single bonds). None when either
// resolution is not determined or gives a marked atom other hydrogens than
// the text's, or when the systems hold every such bond; the first
// outcome then stands. `reading` is that of the first resolution.
std::optional<ir::Molecule> read_unheld_bonds_single(const smiles::Molecule& table, const ChemistryModel& model,
                                                     const ResolveConfig& config, const ValenceTable& valences,
                                                     const detail::KekuleReading* reading) {
  auto lifted = smiles::try_into_ir(table);
  if (!lifted) return std::nullopt;
  const std::vector<char> unwritten = unwritten_aromatic_bonds(table, *lifted);
  if (unwritten.empty()) return std::nullopt;
  const Resolver resolver = Resolver::with_config(model, config);
  ir::Molecule unclaimed = *lifted;
  read_single(unclaimed, unwritten);
  std::optional<detail::KekuleReading> first;
  if (reading) first = *reading;
  pin_implied_hydrogens(table, unclaimed, nullptr, first ? &*first : nullptr);
  if (!determined(resolver.resolve(unclaimed))) return std::nullopt;
  std::vector<char> unheld(unwritten.size(), 0);
  for (std::size_t b = 0; b < unwritten.size(); ++b)
    unheld[b] = unwritten[b] && !unclaimed.bond(BondId::from_index(b)).is_in_aromatic_system();
  ir::Molecule m = std::move(*lifted);
  if (!read_single(m, unheld)) return std::nullopt;
  std::optional<detail::KekuleReading> mine;
  if (detail::has_aromatic_marks(table)) mine = detail::read_marks(table, m, valences);
  pin_implied_hydrogens(table, m, nullptr, mine ? &*mine : nullptr);
  if (!determined(resolver.resolve(m)) || (mine && hydrogens_differ(*mine, m))) return std::nullopt;
  return m;
}

// The canonical place of every atom of `m`, its atom constraints (the
// written stereo marks among them) included, or nothing when the canonical
// search ends without an order (over its budget).
std::vector<std::uint32_t> canonical_ranks(const ir::Molecule& m) {
  auto found = ir::canonical_candidate_by(m, ir::CanonicalizeLevel::Full, false);
  if (!found) return {};
  std::vector<std::uint32_t> rank(m.atom_count());
  for (std::size_t i = 0; i < rank.size(); ++i) {
    const auto image = ir::map_atom(found->second.atoms, AtomId::from_index(i));
    if (!image) return {};
    rank[i] = static_cast<std::uint32_t>(image->index());
  }
  return rank;
}

// Whether a resolution stopped at the Clar rule's budget.
bool stopped_at_clar_budget(const std::expected<ResolveSolution, ResolveError>& outcome) {
  if (!outcome || outcome->kind() != ResolveSolution::Kind::Underdetermined) return false;
  const auto& report = std::get<ResolveSolution::Underdetermined>(outcome->value).value;
  return std::ranges::any_of(report.left_open, [](const OpenAtom& o) { return o.reason == OpenReason::ClarBudget; });
}

// Whether a resolution stayed open for want of systems that close, not at
// a budget (a search that gave up tells nothing about the molecule).
bool closes_nothing(const std::expected<ResolveSolution, ResolveError>& outcome) {
  if (!outcome || outcome->kind() != ResolveSolution::Kind::Underdetermined) return false;
  const auto& report = std::get<ResolveSolution::Underdetermined>(outcome->value).value;
  return std::ranges::none_of(report.left_open, [](const OpenAtom& open) { return is_budget(open.reason); });
}

// The molecule of the Kekulé reading, or none when the text does not
// kekulise or the reading does not resolve. `unresolved`, when given,
// receives the reading as it went into the resolver.
std::optional<ir::Molecule> read_kekule(const ir::Molecule& lifted, detail::KekuleReading& reading,
                                        const ChemistryModel& model, const ResolveConfig& config,
                                        const ValenceTable& valences, ir::Molecule* unresolved = nullptr) {
  if (!detail::place_double_bonds(lifted, reading, {})) return std::nullopt;
  const std::size_t n = lifted.atom_count();
  const bool clar = model.aromaticity.rule.kind() == AromaticityRule::Kind::Clar;

  // The reading's hydrogens; a marked atom that can take no aromatic valence
  // with them (a sulfone sulfur written `s`) is read as not aromatic. A
  // main-group atom whose entry the table lacks has no aromatic valence to
  // count: no reading.
  ir::Molecule pinned = lifted;
  std::vector<char> never_aromatic(n, 0);
  bool uncounted = false;
  {
    std::size_t i = 0;
    pinned.modify_atoms([&](ir::AtomForm f) {
      const std::size_t a = i++;
      if (!reading.member[a]) return f;
      if (reading.hydrogens[a] >= 0) f.implicit_hydrogens = ir::NumForm::lit(reading.hydrogens[a]);
      const ir::AromaticValenceForm* v = f.constraints.empty() ? nullptr : f.constraints.aromatic_valence();
      if (v && v->kind() == ir::AromaticValenceForm::Kind::Present) {
        CountsInput input = CountsInput::for_molecule_atom(lifted, AtomId::from_index(a));
        input.aromatic = true;
        if (const auto states = CountsValence::candidate_states(valences, f, input); !states) {
          uncounted = uncounted || uncounted_entry(valences, f, input);
          f.constraints.set(AF(AF::AromaticValence{ir::AromaticValenceForm::absent()}));
          never_aromatic[a] = 1;
        }
      }
      return f;
    });
  }
  if (uncounted) return std::nullopt;

  // Where the model's perception finds aromatic systems on that reading:
  // resolved with the aromatic failure policies relaxed, so that marks the
  // model does not call aromatic stay behind instead of contradicting. An
  // atom that can be in no system and still has room for its double bond
  // counts in this probe with its electron left open (its bonds are still
  // the marked single ones).
  ResolveConfig relaxed = config;
  relaxed.aromaticity.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  relaxed.aromaticity.aromatic_system_failure = AromaticityFailurePolicy::Keep;
  const Resolver probe_resolver = Resolver::with_config(model, relaxed);
  ir::Molecule probe = pinned;
  bool relaxed_electrons = false;
  for (std::size_t a = 0; a < n; ++a) relaxed_electrons |= never_aromatic[a] && reading.needs_double[a];
  if (relaxed_electrons) {
    std::size_t i = 0;
    probe.modify_atoms([&](ir::AtomForm f) {
      const std::size_t a = i++;
      if (never_aromatic[a] && reading.needs_double[a]) f.unpaired_electrons = ir::UnpairedElectronsForm{};
      return f;
    });
  }
  if (unresolved) *unresolved = probe;
  // The model's own policies first: where they resolve the reading to a
  // closed shell (every marked atom then lies in a system), the relaxed ones
  // have nothing to keep behind, and under a tie-break that leaves choices
  // to the valence tie-break they could prefer an atom outside every system
  // to one in it.
  bool as_configured = false;
  if (!relaxed_electrons && !(relaxed == config)) {
    ir::Molecule first = probe;
    if (determined(Resolver::with_config(model, config).resolve(first)) && !has_aromatic_radical(first)) {
      probe = std::move(first);
      as_configured = true;
    }
  }
  // The probe asks only where the systems lie. Under the Strict tie-break an
  // atom the perception leaves outside every system may keep several
  // candidates there (a phosphole's [pH]: a lone pair or two unpaired
  // electrons), or the most atoms in systems may take a bracket atom's
  // unpaired electron (a diketopiperazine's [nH] in a system of two
  // electrons); the probe then picks as MostSaturated does, and the reading
  // stands only as built on the systems it found, resolved under the model
  // as given (where Strict leaves them open, the text stays open too).
  // Where the probe stays open for want of systems that close (their unions
  // leave a system an odd number of electrons, as a cyclopentadienide fused
  // to a naphthalene does), the marks read as the plain Kekulé reading; a
  // probe that stopped at a budget tells nothing, and one that contradicts
  // the marks stands.
  bool picked = false;
  bool probed = true;
  if (!as_configured) {
    ir::Molecule strict_probe = probe;
    const bool strict = model.valence.tie_break == ValenceTieBreak::Strict;
    auto outcome = probe_resolver.resolve(strict_probe);
    if (determined(outcome) && !(strict && has_aromatic_radical(strict_probe))) {
      probe = std::move(strict_probe);
    } else if (strict) {
      ChemistryModel picking = model;
      picking.valence.tie_break = ValenceTieBreak::MostSaturated;
      ir::Molecule picked_probe = probe;
      auto picking_outcome = Resolver::with_config(picking, relaxed).resolve(picked_probe);
      if (determined(picking_outcome)) {
        probe = std::move(picked_probe);
        picked = true;
      } else if (closes_nothing(picking_outcome)) {
        probed = false;
      } else {
        return std::nullopt;
      }
    } else if (closes_nothing(outcome)) {
      probed = false;
    } else {
      return std::nullopt;
    }
  }

  // The system holding each atom (systems are disjoint), or none.
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> system_of(n, kNone);
  const std::size_t probe_systems = probed ? probe.aromatic_system_count() : 0;
  std::vector<std::size_t> system_size(probe_systems, 0);
  for (std::size_t s = 0; s < probe_systems; ++s) {
    const auto members = probe.aromatic_system(AromaticSystemId::from_index(s)).atom_ids();
    system_size[s] = members.size();
    for (AtomId a : members) system_of[a.index()] = static_cast<std::uint32_t>(s);
  }
  const auto& ends = lifted.graph().record().edges;
  const auto aromatic_bond = [&](std::size_t b) {
    const std::uint32_t s = system_of[ends[b].first.index()];
    return s != kNone && s == system_of[ends[b].second.index()] &&
           probe.bond(BondId::from_index(b)).is_in_aromatic_system();
  };
  bool all_in_systems = true;
  for (std::size_t b = 0; b < reading.marked.size(); ++b) all_in_systems &= !reading.marked[b] || aromatic_bond(b);
  for (std::size_t i = 0; i < n; ++i) all_in_systems &= !reading.member[i] || system_of[i] != kNone;
  if (all_in_systems && (relaxed == config || as_configured) && !relaxed_electrons) return probe;

  // The Kekulé bonds follow the writing only where the placement has a
  // choice (a ring of alternating bonds outside every system, as in a
  // phosphazene whose phosphorus atoms carry stereo marks): there every
  // choice is made in the order of the atoms' canonical places in the
  // reading (its hydrogens and stereo included), so all writings of one
  // molecule place the same bonds. Without a canonical order (the search
  // over its budget) the ids decide.
  std::vector<std::uint32_t> rank;
  bool ranked = false;
  const auto place = [&](std::span<const char> excluded, std::vector<char>* unmatched) {
    bool choice = false;
    const bool perfect = detail::place_double_bonds(lifted, reading, excluded, unmatched, rank, &choice);
    if (!choice || ranked) return perfect;
    ranked = true;
    rank = canonical_ranks(pinned);
    if (rank.empty()) return perfect;
    return detail::place_double_bonds(lifted, reading, excluded, unmatched, rank);
  };
  // Of two systems the smaller is given up first; of equal sizes the one
  // whose least canonical place is lower (the ids decide without an order).
  std::vector<std::uint32_t> system_least;
  const auto rank_systems = [&] {
    system_least.assign(system_size.size(), UINT32_MAX);
    for (std::size_t i = 0; i < n; ++i)
      if (system_of[i] != kNone)
        system_least[system_of[i]] =
            std::min(system_least[system_of[i]], rank.empty() ? static_cast<std::uint32_t>(i) : rank[i]);
  };
  const auto smaller_system = [&](std::uint32_t s, std::uint32_t than) {
    if (than == kNone) return true;
    if (system_size[s] != system_size[than]) return system_size[s] < system_size[than];
    return system_least[s] < system_least[than];
  };

  // Outside the systems the Kekulé bonds, placed among the atoms no system
  // holds. Where the systems leave an atom without a partner they do not fit
  // the text: the smallest system next to such an atom is given up (its
  // atoms join the Kekulé part), until the placement succeeds; with every
  // system given up it is the full placement, which exists.
  if (!all_in_systems) {
    std::vector<char> in_system(n, 0);
    std::vector<char> unmatched;
    while (true) {
      for (std::size_t i = 0; i < n; ++i) in_system[i] = system_of[i] != kNone ? 1 : 0;
      if (place(in_system, &unmatched)) break;
      rank_systems();
      std::uint32_t drop = kNone;
      for (std::size_t b = 0; b < reading.marked.size(); ++b) {
        if (!reading.marked[b]) continue;
        const auto [u, v] = ends[b];
        for (const auto& [x, y] : {std::pair(u, v), std::pair(v, u)}) {
          const std::uint32_t s = system_of[y.index()];
          if (!unmatched[x.index()] || s == kNone) continue;
          if (smaller_system(s, drop)) drop = s;
        }
      }
      // An atom left alone away from every system (the placement could have
      // left another): the smallest system bordering the Kekulé part.
      for (std::size_t b = 0; drop == kNone && b < reading.marked.size(); ++b) {
        if (!reading.marked[b]) continue;
        const auto [u, v] = ends[b];
        for (const auto& [x, y] : {std::pair(u, v), std::pair(v, u)}) {
          const std::uint32_t s = system_of[y.index()];
          if (system_of[x.index()] != kNone || s == kNone) continue;
          if (smaller_system(s, drop)) drop = s;
        }
      }
      if (drop == kNone) return std::nullopt;
      for (std::uint32_t& s : system_of)
        if (s == drop) s = kNone;
    }
  }
  // The molecule with the systems of `system_of` and the Kekulé bonds of
  // the placement elsewhere, resolved under the caller's configuration.
  const Resolver resolver = Resolver::with_config(model, config);
  const auto build = [&]() -> std::optional<ir::Molecule> {
    ir::Molecule m = pinned;
    std::size_t b = 0;
    m.modify_bonds([&](ir::BondForm f) {
      const std::size_t id = b++;
      if (!reading.marked[id] || aromatic_bond(id)) return f;
      f.order = ir::NumForm::lit(reading.double_bond[id] ? 2 : 1);
      f.constraints.remove(ir::BondConstraintKey(ir::BondConstraintFamily::Kind::Aromatic));
      return f;
    });
    // After a probe that picked, a member it left closed-shell in a system
    // stays closed-shell: Strict would otherwise keep the radical states of
    // equal electron count beside it (an [nH] giving one electron and an
    // [o+] two, where the closed shells give two and one).
    const auto probe_forms = probe.atom_forms();
    std::size_t i = 0;
    m.modify_atoms([&](ir::AtomForm f) {
      const std::size_t a = i++;
      if (reading.member[a] && system_of[a] == kNone)
        f.constraints.set(AF(AF::AromaticValence{ir::AromaticValenceForm::absent()}));
      if (picked && reading.member[a] && system_of[a] != kNone && ir::is_undetermined(f.unpaired_electrons.count) &&
          probe_forms[a].unpaired_electrons.count.as_lit() == 0)
        f.unpaired_electrons.count = ir::NumForm::lit(0);
      return f;
    });
    // The sextets of one ring system are one system even where the rings
    // between them now hold Kekulé bonds (fluoranthene's five-ring): the
    // probe's systems are given, and the resolver keeps them.
    if (clar && probed) {
      const AromaticityResolver aromaticity = AromaticityResolver::with_config(model.aromaticity, config.aromaticity);
      ir::Edits edits;
      for (std::size_t s = 0; s < probe.aromatic_system_count(); ++s) {
        const auto system = probe.aromatic_system(AromaticSystemId::from_index(s));
        if (std::ranges::any_of(system.atom_ids(), [&](AtomId a) { return system_of[a.index()] != s; })) continue;
        for (ir::Edit& e : aromaticity.plan_system(m, system.atom_ids(), *system.form).into_entries())
          edits.push(std::move(e));
      }
      if (edits.size() != 0) {
        auto applied = ir::MoleculeEditor(m).apply(std::move(edits));
        if (!applied) return std::nullopt;
        m = std::move(*applied).build();
      }
    }
    if (unresolved) *unresolved = m;
    if (!determined(resolver.resolve(m))) return std::nullopt;
    return m;
  };
  if (auto m = build()) return m;
  // Systems the resolver does not find again on that molecule: the plain
  // Kekulé reading (not after a probe that picked: there the systems it
  // found are the reading).
  if (picked || std::ranges::all_of(system_of, [](std::uint32_t s) { return s == kNone; })) return std::nullopt;
  std::ranges::fill(system_of, kNone);
  if (!place({}, nullptr)) return std::nullopt;
  return build();
}

// ---------------------------------------------------------------------------
// Parts of a text read apart

// The reading of the atoms and bonds a part's correspondence names, in the
// part's ids.
detail::KekuleReading part_reading(const detail::KekuleReading& whole, const ir::MoleculeCorrespondence& part) {
  detail::KekuleReading r;
  const auto& atoms = part.atoms.matched_pairs();
  const auto& bonds = part.bonds.matched_pairs();
  r.member.resize(atoms.size());
  r.needs_double.resize(atoms.size());
  r.hydrogens.resize(atoms.size());
  for (const auto& [mine, theirs] : atoms) {
    r.member[mine.index()] = whole.member[theirs.index()];
    r.needs_double[mine.index()] = whole.needs_double[theirs.index()];
    r.hydrogens[mine.index()] = whole.hydrogens[theirs.index()];
  }
  r.marked.resize(bonds.size());
  r.double_bond.resize(bonds.size());
  for (const auto& [mine, theirs] : bonds) r.marked[mine.index()] = whole.marked[theirs.index()];
  return r;
}

// A text of several connected parts (joined by nothing: no bond, stereo
// entity or constraint) whose whole reading failed or left a radical: each
// part is read as it is alone, so that one part's Kekulé reading never
// costs another its own. A part the resolver reads alone keeps its marks;
// one it misreads alone (or leaves with an aromatic radical that a Kekulé
// reading lessens) takes the Kekulé reading it takes alone; then the whole
// is resolved once (under a model that counts valences; under another the
// model's verdicts stand). None when no part needs its Kekulé reading, when a
// misread part has none, or when the whole does not resolve so; the whole
// text's reading then decides.
std::optional<ir::Molecule> read_parts_apart(const ir::Molecule& lifted, const detail::KekuleReading& reading,
                                             const ChemistryModel& model, const ResolveConfig& config,
                                             const ValenceTable& valences) {
  if (ir::graph_view(lifted).enumerate_connected_components().size() < 2) return std::nullopt;
  auto parts = ir::split(lifted);
  if (parts.size() < 2) return std::nullopt;
  const Resolver resolver = Resolver::with_config(model, config);
  // Per atom and bond of the whole: the form its part's Kekulé reading
  // gives it, from the part's molecule as it went into the resolver.
  std::vector<ir::Molecule> readings;
  std::vector<std::pair<std::size_t, std::uint32_t>> atom_from(lifted.atom_count(), {SIZE_MAX, 0});
  std::vector<std::pair<std::size_t, std::uint32_t>> bond_from(lifted.bond_count(), {SIZE_MAX, 0});
  for (auto& [part, ids] : parts) {
    detail::KekuleReading mine = part_reading(reading, ids);
    if (std::ranges::none_of(mine.member, [](char c) { return c != 0; })) continue;
    ir::Molecule alone = part;
    const bool misread = !determined(resolver.resolve(alone)) || hydrogens_differ(mine, alone);
    if (!misread && !has_aromatic_radical(alone)) continue;
    ir::Molecule unresolved;
    const auto read = read_kekule(part, mine, model, config, valences, &unresolved);
    if (!read) {
      if (misread) return std::nullopt;
      continue;
    }
    if (!misread && !fewer_unpaired(*read, alone)) continue;
    const std::size_t k = readings.size();
    readings.push_back(std::move(unresolved));
    for (const auto& [p, w] : ids.atoms.matched_pairs()) atom_from[w.index()] = {k, p.value};
    for (const auto& [p, w] : ids.bonds.matched_pairs()) bond_from[w.index()] = {k, p.value};
  }
  if (readings.empty()) return std::nullopt;
  ir::Molecule m = lifted;
  std::size_t i = 0;
  m.modify_atoms([&](ir::AtomForm f) {
    const auto [k, p] = atom_from[i++];
    return k == SIZE_MAX ? f : readings[k].atom_forms()[p];
  });
  std::size_t b = 0;
  m.modify_bonds([&](ir::BondForm f) {
    const auto [k, p] = bond_from[b++];
    return k == SIZE_MAX ? f : readings[k].bond_forms()[p];
  });
  if (!determined(resolver.resolve(m))) return std::nullopt;
  return m;
}

// An aromatic bond ':' next to an atom written in upper case, which the
// reading takes as not aromatic, can lie in no aromatic system (tools that
// write `C:1:C:C:C:C:C1` mean benzene): where the ':' stands (before the atom
// or ring label where the bond was written at one of its ends), or none for
// any other bond.
std::optional<std::size_t> colon_at_upper_case(const smiles::Molecule& table, std::string_view text,
                                               const smiles::Bond& b) {
  if (b.order != smiles::kOrderAromatic || b.implicit || b.hydrogen_bond || b.dative != smiles::DativeArrow::None)
    return std::nullopt;
  if (table.atoms[b.atoms[0]].aromatic != smiles::Aromatic::No &&
      table.atoms[b.atoms[1]].aromatic != smiles::Aromatic::No)
    return std::nullopt;
  for (const std::size_t at : b.written_at)
    if (at != 0 && at <= text.size() && text[at - 1] == ':') return at - 1;
  return std::nullopt;
}

// What such a ':' means and what to write instead.
std::string colon_cause(const smiles::Molecule& table, const smiles::Bond& b, std::size_t at) {
  const bool both = table.atoms[b.atoms[0]].aromatic == smiles::Aromatic::No &&
                    table.atoms[b.atoms[1]].aromatic == smiles::Aromatic::No;
  return fmt::format(
      "':' at position {} is an aromatic bond {}, which {} not aromatic: write aromatic atoms in lower case, or a "
      "single or double bond",
      at, both ? "between atoms written in upper case" : "next to an atom written in upper case", both ? "are" : "is");
}

// The position of the '@' of atom x's bracket in `text`, if it can be found:
// x's bracket ends before the first thing written after it at x's end (a
// ring label, or the next atom a chain bond joins), and begins where the
// chain bond from its preceding atom was written.
std::optional<std::size_t> chirality_position(const smiles::Molecule& table, std::string_view text, std::uint32_t x) {
  std::optional<std::size_t> open, after;
  for (const smiles::Bond& b : table.bonds) {
    if (b.atoms[0] != x && b.atoms[1] != x) continue;
    if (!b.ring && b.atoms[1] == x && b.atoms[0] != x) {
      open = b.written_at[1];
      break;
    }
    const std::size_t at = b.ring && b.atoms[1] == x ? b.written_at[1] : b.written_at[0];
    if (!after || at < *after) after = at;
  }
  if (!open && after) {
    const std::size_t close = text.substr(0, std::min(*after, text.size())).rfind(']');
    if (close != std::string_view::npos) open = text.substr(0, close).rfind('[');
  }
  if (!open || *open >= text.size() || text[*open] != '[') return std::nullopt;
  const std::size_t close = text.find(']', *open);
  const std::size_t at = text.substr(0, close).find('@', *open);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// Why a tetrahedral mark at a centre with a dative (or hydrogen) bond cannot
// be kept, in plain words, or empty: the molecule's stereo frame holds the
// atoms joined by ordinary bonds, a hydrogen and one lone pair, which a donor
// with two lone pairs (a thioether sulfur) or a centre holding ligands across
// dative bonds (an acceptor) does not fill.
std::string dative_stereo_cause(const smiles::Molecule& table, std::string_view text, std::uint32_t x) {
  if (x >= table.atoms.size() || !table.atoms[x].chirality) return {};
  std::int64_t bond_orders = 0;
  std::size_t donated = 0, other = 0;
  for (const smiles::Bond& b : table.bonds) {
    if ((b.atoms[0] != x && b.atoms[1] != x) || b.atoms[0] == b.atoms[1]) continue;
    if (b.hydrogen_bond) {
      ++other;
    } else if (b.dative == smiles::DativeArrow::None) {
      bond_orders += b.order == smiles::kOrderAromatic ? 1 : b.order;
    } else if ((b.dative == smiles::DativeArrow::LowerToHigher) == (b.atoms[0] == x)) {
      ++donated;
    } else {
      ++other;
    }
  }
  if (donated + other == 0) return {};
  const auto at = chirality_position(table, text, x);
  if (!at) return {};
  const smiles::Atom& atom = table.atoms[x];
  if (donated == 1 && other == 0) {
    if (!atom.element) return {};
    const std::int64_t non_bonding =
        valence_electrons(*atom.element) - atom.charge.value_or(0) - bond_orders - atom.hydrogens;
    if (non_bonding < 4) return {};
    return fmt::format(
        "'@' at position {} marks a centre with two lone pairs, one given across a dative bond: its stereo frame "
        "holds one lone pair, so the configuration cannot be kept; write it without '@'",
        *at);
  }
  return fmt::format(
      "'@' at position {} marks a centre with ligands across dative or hydrogen bonds that its stereo frame does not "
      "hold (it holds the atoms joined by ordinary bonds, a hydrogen and one lone pair), so the configuration cannot "
      "be kept; write it without '@'",
      *at);
}

// How the writing of `text` explains a contradiction, or empty: a ':' at an
// atom written in upper case, which no aromatic system can hold (the bond
// the contradiction names, else the first such ':' in the text); a '@' at a
// centre whose dative ligands its stereo frame does not hold.
std::string written_cause(const smiles::Molecule& table, std::string_view text, const ResolveContradiction& c) {
  if (text.empty()) return {};
  if (const auto* discharge = std::get_if<ResolveContradiction::Discharge>(&c.error)) {
    const auto* assertion = std::get_if<DischargeContradiction::Assertion>(&discharge->contradiction.error);
    if (assertion != nullptr && assertion->bond && assertion->bond->aromatic_outside) {
      const auto* leaf = assertion->constraint.get_if<ir::Constraint::Bond>();
      const smiles::Bond* b = leaf ? table_bond(table, leaf->id) : nullptr;
      if (b != nullptr && AtomId(b->atoms[0]) == assertion->bond->first &&
          AtomId(b->atoms[1]) == assertion->bond->second)
        if (const auto at = colon_at_upper_case(table, text, *b)) return colon_cause(table, *b, *at);
    }
  }
  if (const auto* stereo = std::get_if<ResolveContradiction::Stereo>(&c.error)) {
    const auto* unrealizable =
        std::get_if<StereoInconsistency::TetrahedralConstraintUnrealizable>(&stereo->contradiction.inconsistency.error);
    return unrealizable ? dative_stereo_cause(table, text, unrealizable->atom.value) : std::string();
  }
  if (c.kind() != ResolveContradiction::Kind::Aromaticity && c.kind() != ResolveContradiction::Kind::Discharge)
    return {};
  const smiles::Bond* first = nullptr;
  std::size_t first_at = 0;
  for (const smiles::Bond& b : table.bonds) {
    const auto at = colon_at_upper_case(table, text, b);
    if (at && (first == nullptr || *at < first_at)) {
      first = &b;
      first_at = *at;
    }
  }
  return first ? colon_cause(table, *first, first_at) : std::string();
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
  if (!counted) unwritten_bonds_outside_marked_rings_single(table, *lifted, sextets);
  std::optional<detail::KekuleReading> reading;
  if (detail::has_aromatic_marks(table)) reading = detail::read_marks(table, *lifted, *valences);
  pin_implied_hydrogens(table, *lifted, counted, reading ? &*reading : nullptr);
  const Resolver resolver = Resolver::with_config(model, config);
  ir::Molecule m = std::move(*lifted);
  std::optional<ir::Molecule> given;
  if (sextets) given = m;
  auto outcome = resolver.resolve_consuming(m);
  if (!counted && refuses_unwritten_bond(outcome, table))
    if (auto read = read_unheld_bonds_single(table, model, config, *valences, reading ? &*reading : nullptr);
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
  const bool misread = reading && (counted               ? !determined(outcome) || hydrogens_differ(*reading, m)
                                   : determined(outcome) ? hydrogens_differ(*reading, m)
                                                         : kekule_on_refusal && refuses_marks(outcome));
  if (misread || (counted && reading && has_aromatic_radical(m))) {
    auto again = smiles::try_into_ir(table);
    check(again.has_value(), "a table that lifted once lifts again");
    if (!counted) unwritten_bonds_outside_marked_rings_single(table, *again, sextets);
    pin_implied_hydrogens(table, *again, counted, &*reading);
    if (counted)
      if (auto read = read_parts_apart(*again, *reading, model, config, *valences); read && !past_clar_budget())
        return std::move(*read);
    if (auto read = read_kekule(*again, *reading, model, config, *valences);
        read && (misread || fewer_unpaired(*read, m)) && !past_clar_budget())
      return std::move(*read);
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
    c.written = written_cause(table, text, c.contradiction);
  }
  if (!result && result.error().kind() == E::Kind::Underdetermined) {
    // The resolver gave the molecule up: what stayed open is read off a
    // fresh lifting and the report.
    auto& u = std::get<E::Underdetermined>(result.error().error);
    if (auto again = smiles::try_into_ir(table)) u.open = left_open(*again, table, u.report);
  }
  return result;
}

std::expected<ir::Molecule, SmilesIngestError> ingest_smiles_bytes_with(std::string_view bytes,
                                                                        smiles::SmilesIoConfig io,
                                                                        const ChemistryModel& model,
                                                                        const ResolveConfig& config) {
  auto table = smiles::Smiles::parse_bytes_with(bytes, io);
  if (!table) return std::unexpected(SmilesIngestError{SmilesIngestError::Parse{table.error()}});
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
