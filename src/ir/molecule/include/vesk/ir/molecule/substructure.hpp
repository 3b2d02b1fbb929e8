#pragma once
// Substructure matching: every occurrence of a pattern molecule in a host.
// An occurrence maps each pattern atom to a distinct host atom so that the
// host atom's fields refine the pattern atom's, every pattern bond lands on a
// host bond whose fields refine it, and every pattern relation (dative bond,
// aromatic system, multicenter bond, noncovalent bond) has a host relation
// over exactly the images of its participants whose form refines it. Each
// occurrence is reported as a MoleculeCorrespondence from pattern to host;
// symmetric patterns give one result per distinct atom mapping (a six-ring in
// itself gives twelve).
//
// The search runs on the atom-bond graphs; relations are checked per
// candidate by `verify_overlays`, which finds each host relation by a direct
// lookup of the mapped participants in the host's relation set.
//
// A pattern stereo atom (stereo bond) needs the host stereo atom on the image
// of its site (the first host stereo bond on the image of its site bond)
// whose ligand frame the mapped pattern ligands rearrange. A pattern
// configuration without a stereo kind accepts then; a kinded one needs a host
// configuration of the same kind whose coset, re-expressed in the mapped
// ligand order, the pattern's coset admits (mirror images are rejected).
//
// Pattern atom and bond constraints are checked against each host entity's
// effective value (`satisfies` of the constraint views, constraint_views.hpp):
// the meet of its stored entry and the value the structure derives; no meet
// means not satisfied. Ring keys read the host's relevant cycles of up to 22
// atoms, counted only when a pattern carries a ring key
// (`host_ring_context`); a search counts them within `ring_count_budget`
// units (ring_set.hpp) and, past it, ends with SearchBudget before any atom
// is tried. One table of answers per call (`constraint_tables`) makes the
// search's tests lookups.
//
// Refused with an error rather than ignored: the pattern's molecule-level
// constraints.
//
// An eager match list (`substructure_matches`, and the match list of a
// reaction application) holds at most `substructure_match_limit(pattern)`
// matches: a search that finds one more ends there with MatchLimit, before
// the list grows further. Visiting the matches holds none of them and has no
// limit.
//
// Every search, eager or visiting, has a budget of work,
// `substructure_search_budget` steps for its pattern and host sizes: each
// host atom (incidence node) the graph search tries for a pattern one is a
// step (the matchers' own further steps are stated with them, vesk/graph/
// subgraph_isomorphism/*.hpp); under
// GraphAndOverlays a candidate match first has its pattern relations looked
// up in the host (one step, and two per pattern relation); a candidate that
// gets through (and every candidate under Incidence) then pays
// overlay_check_steps for the whole check. A search that would go past its
// budget ends there with SearchBudget, whatever it has found: an eager list
// is refused whole, a visit ends after the matches already lent.
//
// Under GraphAndOverlays with VF2-RDKit, the pattern's dative bonds are links
// of the search (vesk/graph/subgraph_isomorphism/links.hpp): a partial match
// whose placed atoms break one is cut at once, and a pattern atom that no
// bond joins to the placed ones is tried only on the host atoms that the
// pattern's dative bonds and bonds lead to from their images. The pattern's
// atoms are then taken in a sequence chosen from its shape (bonds and dative
// bonds), whatever its numbering: the matches are those of the plain search,
// in the order of that sequence. So a pattern that only dative bonds hold
// together does not cost the host's atoms to the power of its pieces, nor
// does a numbering of the pattern lead the search astray. A pattern without
// dative bonds is searched by the plain search, in its order.
//
// What the search skips without changing the matches or their order: a
// pattern with more relations or stereo entities of some family than the
// host has no match and is not searched; under GraphAndOverlays a pattern atom
// is tried only on host atoms that take part in at least as many relations of
// each kind and role (dative acceptor and donor, aromatic system, multicenter
// bond, noncovalent bond, stereo atom site, stereo bond site bond) — except
// with ArcMatch, whose node order depends on its domains.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/correspondence.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/constraints/error.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::ir {

// GraphAndOverlays searches the atom-bond graphs and checks relations per
// candidate; Incidence searches the constitution-level incidence graphs, so
// relations and member electron counts prune the search. Both report the
// same correspondences (each atom mapping once).
enum class SubstructureMatchAlgorithm : std::uint8_t { GraphAndOverlays, Incidence };
constexpr auto enum_names(SubstructureMatchAlgorithm) {
  return std::to_array<std::string_view>({"GraphAndOverlays", "Incidence"});
}
static_assert(enum_names(SubstructureMatchAlgorithm{}).size() ==
              std::to_underlying(SubstructureMatchAlgorithm::Incidence) + 1);

// The cycle enumeration of the ring context; Vismara's relevant cycles.
enum class RelevantCycleEnumerationAlgorithm : std::uint8_t { Vismara };
constexpr auto enum_names(RelevantCycleEnumerationAlgorithm) { return std::to_array<std::string_view>({"Vismara"}); }
static_assert(enum_names(RelevantCycleEnumerationAlgorithm{}).size() ==
              std::to_underlying(RelevantCycleEnumerationAlgorithm::Vismara) + 1);

struct SubstructureSearchConfig {
  SubstructureMatchAlgorithm match_algorithm = SubstructureMatchAlgorithm::GraphAndOverlays;
  graph::SubgraphIsomorphismAlgorithm subgraph_isomorphism_algorithm;
  RelevantCycleEnumerationAlgorithm relevant_cycle_algorithm = RelevantCycleEnumerationAlgorithm::Vismara;
};

// What an eager match list holds at most: `max_substructure_matches`
// matches, and `max_matched_entities` matched entities in all (a match pairs
// every entity of the pattern). The list's memory is then about 320 bytes a
// match and 8 a matched entity: at most about 400 MB, reached after about a
// second of search (five with Ullmann, whose every match costs a pass over the
// host).
inline constexpr std::uint64_t max_substructure_matches = 1'000'000;
inline constexpr std::uint64_t max_matched_entities = 10'000'000;
// The steps one search may take (above): `substructure_search_base_steps`,
// and `substructure_search_pair_steps` more per pair of a pattern atom and a
// host atom, so that a search that tries every host atom for every pattern
// atom a few times does not reach it, but never more than
// `substructure_search_max_steps`, so that any search of up to 10^4 atoms in
// 10^4 ends within about 3 s. The base is about a second of search.
inline constexpr std::uint64_t substructure_search_base_steps = std::uint64_t{1} << 26;
inline constexpr std::uint64_t substructure_search_pair_steps = 64;
inline constexpr std::uint64_t substructure_search_max_steps = 3 * (std::uint64_t{1} << 25);
constexpr std::uint64_t substructure_search_budget(std::uint64_t pattern_atoms, std::uint64_t host_atoms) {
  constexpr std::uint64_t most = substructure_search_max_steps;
  if (pattern_atoms == 0 || host_atoms == 0) return substructure_search_base_steps;
  if (pattern_atoms > (most - substructure_search_base_steps) / substructure_search_pair_steps / host_atoms)
    return most;
  return substructure_search_base_steps + substructure_search_pair_steps * pattern_atoms * host_atoms;
}
// The steps the overlay check of one candidate match costs: 16 (it builds a
// few lists whatever the pattern), 4 per pattern atom, bond and relation, and
// 24 per pattern stereo atom and stereo bond (whose ligands are mapped and
// configurations compared).
std::uint64_t overlay_check_steps(const Molecule& pattern);
// The most matches of `pattern` a list holds: max_substructure_matches, or
// max_matched_entities over the pattern's entity count when that is smaller
// (a pattern of 20 entities: 500000).
std::uint64_t substructure_match_limit(const Molecule& pattern);

struct SubstructureMatchError {
  // The pattern's molecule-level constraint list is not empty: `count`
  // constraints, none of which matching evaluates.
  struct MoleculeScopeConstraints {
    std::uint64_t count = 0;
    VESK_RECORD(MoleculeScopeConstraints, count)
    friend bool operator==(const MoleculeScopeConstraints&, const MoleculeScopeConstraints&) = default;
  };
  // The search found more matches than the list may hold (`limit`) and ended
  // at the first one beyond it.
  struct MatchLimit {
    std::uint64_t limit = 0;
    std::uint64_t pattern_atoms = 0;
    std::uint64_t host_atoms = 0;
    VESK_RECORD(MatchLimit, limit, pattern_atoms, host_atoms)
    friend bool operator==(const MatchLimit&, const MatchLimit&) = default;
  };
  // The search would have taken more steps than its budget (`budget`) and
  // ended there.
  struct SearchBudget {
    std::uint64_t budget = 0;
    std::uint64_t pattern_atoms = 0;
    std::uint64_t host_atoms = 0;
    VESK_RECORD(SearchBudget, budget, pattern_atoms, host_atoms)
    friend bool operator==(const SearchBudget&, const SearchBudget&) = default;
  };
  using Variant = std::variant<MoleculeScopeConstraints, MatchLimit, SearchBudget>;
  enum class Kind : std::uint8_t { MoleculeScopeConstraints, MatchLimit, SearchBudget };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  // "pattern carries {count} molecule-scope constraint(s), which matching
  // does not evaluate"; "substructure search exceeded its limit of {limit}
  // matches (pattern of {pattern_atoms} atoms, host of {host_atoms} atoms)"
  // (match_limit_message); "substructure search exceeded its budget of
  // {budget} steps (pattern of {pattern_atoms} atoms, host of {host_atoms}
  // atoms)" (search_budget_message).
  std::string message() const;
  // MoleculeScopeConstraints { count: 1 }
  void debug_fmt(DebugOut& out) const;
  friend bool operator==(const SubstructureMatchError&, const SubstructureMatchError&) = default;
};

// `matches` of element, isotope mass, charge, implicit hydrogens, lone pairs,
// unpaired-electron count and multiplicity; constraint sets not compared.
bool atom_fields_match(const AtomForm& pattern, const AtomForm& host);
// `matches` of order, charge, unpaired-electron count and multiplicity.
bool bond_fields_match(const BondForm& pattern, const BondForm& host);

// Whether a host aromatic system (multicenter bond) refines a pattern one
// paired with it under `atoms`: a literal pattern count vector is first
// carried into the host's member order (host member j takes the count of the
// pattern member mapped onto it); then the electron counts, charge, unpaired
// electrons and constraint sets are compared. Members are ascending. Stops
// with "host overlay atom is matched" or "host member maps to a pattern
// member" when a host member is not the image of a pattern member.
bool overlay_matches(const AromaticSystemForm& pattern, const AromaticSystemForm& host,
                     std::span<const NodeId> pattern_members, std::span<const NodeId> host_members,
                     const graph::Correspondence<AtomId>& atoms);
bool overlay_matches(const MulticenterBondForm& pattern, const MulticenterBondForm& host,
                     std::span<const NodeId> pattern_members, std::span<const NodeId> host_members,
                     const graph::Correspondence<AtomId>& atoms);

// The whole correspondence for a candidate atom mapping, or none when some
// pattern relation has no host counterpart whose form refines it, or a
// pattern stereo entity none whose configuration its own admits. Bonds pair
// as the induced bond correspondence pairs them: a pattern bond whose ends
// have no images, or images no host bond joins, stays unmatched (the search
// never proposes such a mapping). A pattern stereo atom's site (a stereo
// bond's site bond) or ligand without image stops the call ("a matched
// pattern atom is matched", "a matched pattern bond is matched", "matched
// pattern ligands are matched").
std::optional<MoleculeCorrespondence> verify_overlays(const Molecule& pattern, const Molecule& host,
                                                      const graph::Correspondence<AtomId>& atoms);

// The host's relevant cycles of up to 22 atoms when some pattern atom carries
// a RingDegree, RingValence or RingMembership constraint or some pattern bond
// a RingMembership constraint; otherwise none. Counted without a bound (the
// search itself counts within ring_count_budget).
std::optional<RingSet> host_ring_context(const Molecule& pattern, const Molecule& host);

// One byte per (pattern entity, host entity) pair, row-major by pattern
// entity (index = pattern × host count + host): 1 when the host entity
// satisfies the pattern entity's constraint set. A table is absent when no
// pattern entity of its family has a constraint; rows of unconstrained
// pattern entities are all 1.
struct ConstraintTables {
  std::optional<std::vector<std::uint8_t>> atoms;
  std::optional<std::vector<std::uint8_t>> bonds;
  friend bool operator==(const ConstraintTables&, const ConstraintTables&) = default;
};
// `rings` is the ring context (host_ring_context), null when there is none;
// a ring key without it stops with "ring constraint key requires ring
// context (with_rings)".
ConstraintTables constraint_tables(const Molecule& pattern, const Molecule& host, const RingSet* rings);

// Every occurrence, in the order the search found them; MatchLimit when there
// are more than `limit` (by default substructure_match_limit(pattern)),
// SearchBudget when finding them takes more than `budget` steps (by default
// substructure_search_budget of the two atom counts).
std::expected<std::vector<MoleculeCorrespondence>, SubstructureMatchError> substructure_matches(
    const Molecule& pattern, const Molecule& host, const SubstructureSearchConfig& config = {},
    std::optional<std::uint64_t> limit = std::nullopt, std::optional<std::uint64_t> budget = std::nullopt);

// The matches of one search as one table of numbers: per match (a row), the
// host id of every pattern entity, family after family in family order, or
// `unmatched`. Every row relates the same id spaces family by family (the
// pattern's and the host's counts), kept once. The table holds no molecule.
// A search without a match gives the table of no rows and no entities.
class SubstructureMatchTable {
 public:
  static constexpr std::uint32_t unmatched = std::numeric_limits<std::uint32_t>::max();

  // A table of no rows and no entities.
  SubstructureMatchTable() = default;
  SubstructureMatchTable(const Molecule& pattern, const Molecule& host);

  std::size_t size() const { return rows_; }
  // The entries of a row: the pattern's entity count.
  std::size_t width() const { return offset_.back(); }
  // The first entry of a family's entities in a row.
  std::size_t offset(EntityKind kind) const { return offset_[static_cast<std::size_t>(kind)]; }
  // The entries of row r.
  std::span<const std::uint32_t> images(std::size_t r) const;
  // One match more, from its whole correspondence; its family sizes must be
  // the table's ("a match relates the pattern to the host").
  void append(const MoleculeCorrespondence& match);
  // One match more, every entry `unmatched`, to be written through the span
  // (valid until the next append).
  std::span<std::uint32_t> append_row();
  // The whole correspondence of row r.
  MoleculeCorrespondence row(std::size_t r) const;
  // Whether rows a and b are the same correspondence.
  bool rows_equal(std::size_t a, std::size_t b) const;

 private:
  std::array<std::uint64_t, entity_kind_count> left_{};
  std::array<std::uint64_t, entity_kind_count> right_{};
  std::array<std::size_t, entity_kind_count + 1> offset_{};
  std::vector<std::uint32_t> images_;
  std::size_t rows_ = 0;
};

// The matches of substructure_matches (the same ones, in the same order, the
// same limit and budget and the same errors), written into one table. A
// pattern of atoms and bonds alone, without two bonds between one pair of
// atoms, has its matches written as the search finds them, without building a
// correspondence per match.
std::expected<SubstructureMatchTable, SubstructureMatchError> substructure_match_table(
    const Molecule& pattern, const Molecule& host, const SubstructureSearchConfig& config = {},
    std::optional<std::uint64_t> limit = std::nullopt, std::optional<std::uint64_t> budget = std::nullopt);

namespace detail {
// The search behind the entry points: hands each accepted correspondence to
// `sink`, which answers true to stop. Gives whether it was stopped. With
// `accept_images`, a match of a pattern of atoms and bonds alone without
// parallel bonds, under GraphAndOverlays, is handed over as the host atom of
// every pattern atom and the host bond of every pattern bond instead (the
// whole correspondence pairs exactly those, and nothing in the other
// families).
struct MatchSink {
  void* context;
  bool (*accept)(void* context, MoleculeCorrespondence& found);
  bool (*accept_images)(void* context, std::span<const NodeId> atoms, std::span<const std::uint32_t> bonds) = nullptr;
};
std::expected<bool, SubstructureMatchError> search_substructure(const Molecule& pattern, const Molecule& host,
                                                                const SubstructureSearchConfig& config, MatchSink sink,
                                                                std::optional<std::uint64_t> budget);
}  // namespace detail

// The same search, each accepted correspondence lent to `visitor`, which
// returns vesk::ControlFlow<B>; the first stop ends the search and is
// returned unchanged, continue when the search runs out; SearchBudget past
// `budget` steps (by default substructure_search_budget of the two atom
// counts), also when a visitor that stops at the first match (a yes-or-no
// query) sees none within it.
template <class B, class Visitor>
std::expected<ControlFlow<B>, SubstructureMatchError> visit_substructure_matches(
    const Molecule& pattern, const Molecule& host, const SubstructureSearchConfig& config, Visitor&& visitor,
    std::optional<std::uint64_t> budget = std::nullopt) {
  struct Context {
    Visitor* visitor;
    std::optional<ControlFlow<B>> stopped;
  } context{&visitor, std::nullopt};
  const detail::MatchSink sink{&context, [](void* c, MoleculeCorrespondence& found) {
                                 auto& ctx = *static_cast<Context*>(c);
                                 ControlFlow<B> flow = (*ctx.visitor)(std::as_const(found));
                                 if (flow.is_continue()) return false;
                                 ctx.stopped.emplace(std::move(flow));
                                 return true;
                               }};
  const auto r = detail::search_substructure(pattern, host, config, sink, budget);
  if (!r) return std::unexpected(r.error());
  if (context.stopped) return std::move(*context.stopped);
  return ControlFlow<B>::continue_();
}

}  // namespace vesk::ir
