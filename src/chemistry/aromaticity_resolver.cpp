#include "vesk/chemistry/aromaticity_resolver.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>
#include <boost/container/small_vector.hpp>

#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/clar.hpp"
#include "vesk/chemistry/hmo.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry {

namespace {

using Valence = std::optional<std::uint8_t>;
using F = ir::AtomConstraintForm;

Valence valence_of_count(const ir::NumForm* count) {
  if (!count) return std::nullopt;
  const auto lit = count->as_lit();
  if (!lit || *lit < 0 || *lit >= 256) return std::nullopt;
  return static_cast<std::uint8_t>(*lit);
}

const ir::AromaticValenceForm* aromatic_entry(const ir::AtomForm& f) {
  return f.constraints.empty() ? nullptr : f.constraints.aromatic_valence();
}

bool declares_aromatic(const ir::AtomForm& f) {
  const auto* v = aromatic_entry(f);
  return v && v->kind() == ir::AromaticValenceForm::Kind::Present;
}

// The aromatic valence of a candidate: its literal Aromatic count below 256.
Valence candidate_valence(const ir::AtomForm& f) {
  const auto* v = aromatic_entry(f);
  return v ? valence_of_count(v->count()) : std::nullopt;
}

// The atom's own aromatic valence: its Aromatic count, none for NotAromatic
// or another count, else its entry in the system holding it. An atom that
// no system holds and that asserts no count takes no part (none), as a
// candidate without a count does: read as 0 it would join every ring union
// with no electrons, and a resolved molecule (benzene fused to a saturated
// ring) could not be resolved again.
Valence own_valence(const ir::Molecule& m, AtomId a) {
  if (const auto* v = aromatic_entry(m.atom_forms()[a.index()])) {
    switch (v->kind()) {
      case ir::AromaticValenceForm::Kind::Present: return valence_of_count(v->count());
      case ir::AromaticValenceForm::Kind::Absent: return std::nullopt;
      case ir::AromaticValenceForm::Kind::Undetermined: break;
    }
  }
  if (!m.atom(a).is_in_aromatic_system()) return std::nullopt;
  const ir::NumForm av = ir::aromatic_valence(m, a);
  return valence_of_count(&av);
}

// Whether anything in the molecule speaks of aromaticity.
bool mentions_aromaticity(const ir::Molecule& m) {
  if (m.aromatic_system_count() != 0) return true;
  for (const auto& f : m.atom_forms())
    if (declares_aromatic(f)) return true;
  for (const auto& b : m.bond_forms())
    if (!b.constraints.empty() && b.constraints.aromatic().lit_value() == true) return true;
  for (const auto& d : m.dative_bonds().forms())
    if (!d.constraints.empty() && d.constraints.aromatic().lit_value() == true) return true;
  return false;
}

// Member lists compared element by element, a proper prefix first.
std::strong_ordering compare_system_lists(std::span<const PerceivedSystem> a, std::span<const PerceivedSystem> b) {
  return std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](const PerceivedSystem& x, const PerceivedSystem& y) {
        return std::lexicographical_compare_three_way(x.first.begin(), x.first.end(), y.first.begin(), y.first.end());
      });
}

// The first two parts of the electron key of a survivor: more members, then
// fewer electrons is better. Returns less when `a` is better.
std::strong_ordering compare_electron_totals(std::span<const PerceivedSystem> a, std::span<const PerceivedSystem> b) {
  const auto totals = [](std::span<const PerceivedSystem> s) {
    std::uint64_t members = 0;
    std::int64_t electrons = 0;
    for (const auto& [atoms, form] : s) {
      members += atoms.size();
      const auto* counts = form.electrons.counts();
      if (!counts) {
        electrons = std::numeric_limits<std::int64_t>::max();
        continue;
      }
      for (std::int64_t c : *counts) {
        if (electrons == std::numeric_limits<std::int64_t>::max()) break;
        if (__builtin_add_overflow(electrons, c, &electrons))
          electrons = c > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
      }
    }
    return std::pair{members, electrons};
  };
  const auto [ma, ea] = totals(a);
  const auto [mb, eb] = totals(b);
  if (ma != mb) return mb <=> ma;
  return ea <=> eb;
}

// A survivor with its restriction as (atom, candidate index) pairs; the
// index is the first candidate of the atom with an equal form, so equal
// restrictions have equal pairs.
using IndexRestriction = std::vector<std::pair<AtomId, std::uint32_t>>;
static_assert(sizeof(IndexRestriction::value_type) == 8, "restriction pairs hash as their bytes");

struct Survivor {
  IndexRestriction restriction;
  std::vector<PerceivedSystem> systems;
  // A survivor whose systems follow from its restriction keeps the choice
  // indices of its assignment instead, until its systems are read.
  std::vector<std::uint32_t> assignment;
  bool unwritten = false;
  friend bool operator==(const Survivor& a, const Survivor& b) {
    return a.restriction == b.restriction && a.systems == b.systems;
  }
};

std::uint64_t restriction_hash(const IndexRestriction& r) {
  return XXH3_64bits(r.data(), r.size() * sizeof(IndexRestriction::value_type));
}

std::uint64_t survivor_hash(const Survivor& s) {
  std::uint64_t h = restriction_hash(s.restriction);
  for (const auto& [atoms, form] : s.systems) {
    h = XXH3_64bits_withSeed(atoms.data(), atoms.size() * sizeof(AtomId), h + atoms.size());
    if (const auto* c = form.electrons.counts())
      h = XXH3_64bits_withSeed(c->data(), c->size() * sizeof(std::int64_t), h);
  }
  return h;
}

// Survivors in the order found, without repeats (found by hash, confirmed
// by equality).
class SurvivorList {
 public:
  void add(Survivor s) {
    const std::uint64_t h = survivor_hash(s);
    if (list_.size() < kScanned) {
      for (std::size_t i = 0; i < list_.size(); ++i)
        if (hashes_[i] == h && list_[i] == s) return;
    } else {
      if (by_hash_.empty())
        for (std::size_t i = 0; i < list_.size(); ++i) by_hash_[hashes_[i]].push_back(static_cast<std::uint32_t>(i));
      auto& bucket = by_hash_[h];
      for (std::uint32_t i : bucket)
        if (list_[i] == s) return;
      bucket.push_back(static_cast<std::uint32_t>(list_.size()));
    }
    hashes_.push_back(h);
    list_.push_back(std::move(s));
  }
  std::vector<Survivor>& list() { return list_; }
  void clear() {
    list_.clear();
    hashes_.clear();
    by_hash_.clear();
  }

 private:
  // Up to this many survivors a scan of their hashes finds repeats; past it
  // a table does.
  static constexpr std::size_t kScanned = 16;
  std::vector<Survivor> list_;
  boost::container::small_vector<std::uint64_t, kScanned> hashes_;
  std::unordered_map<std::uint64_t, boost::container::small_vector<std::uint32_t, 1>> by_hash_;
};

AromaticitySelection determined(ResolveState s) { return AromaticitySelection::determined(std::move(s)); }
AromaticitySelection underdetermined(ResolveState s) { return AromaticitySelection::underdetermined(std::move(s)); }
AromaticitySelection contradictory(AromaticityInconsistency i) {
  return AromaticitySelection::contradictory({AromaticityContradiction::Inconsistency{i}});
}

}  // namespace

std::string AromaticityContradiction::message() const {
  switch (kind()) {
    case Kind::InvalidHmoInput: return fmt::format("hmo: invalid input: {}", std::get<InvalidHmoInput>(error).text);
    case Kind::NonBenzenoidInput:
      return fmt::format("clar: non-benzenoid input: {}", std::get<NonBenzenoidInput>(error).text);
    case Kind::Inconsistency:
      return fmt::format("aromaticity inconsistency: {}", std::get<Inconsistency>(error).inconsistency.message());
  }
  stop("aromaticity contradiction kind");
}

void AromaticityContradiction::debug_fmt(DebugOut& out) const {
  switch (kind()) {
    case Kind::InvalidHmoInput:
      out.tuple("InvalidHmoInput").item(std::get<InvalidHmoInput>(error).text).finish();
      return;
    case Kind::NonBenzenoidInput:
      out.tuple("NonBenzenoidInput").item(std::get<NonBenzenoidInput>(error).text).finish();
      return;
    case Kind::Inconsistency:
      out.tuple("Inconsistency").item(std::get<Inconsistency>(error).inconsistency).finish();
      return;
  }
}

void AromaticityError::debug_fmt(DebugOut& out) const {
  switch (kind()) {
    case Kind::MissingHmoParameters:
      out.tuple("MissingHmoParameters").item(std::get<MissingHmoParameters>(error).text).finish();
      return;
    case Kind::RuleNotBuilt: out.tuple("RuleNotBuilt").item(std::get<RuleNotBuilt>(error).rule).finish(); return;
  }
}

std::string AromaticityError::message() const {
  switch (kind()) {
    case Kind::MissingHmoParameters:
      return fmt::format("hmo: missing parameters: {}", std::get<MissingHmoParameters>(error).text);
    case Kind::RuleNotBuilt:
      return fmt::format("the {} aromaticity rule is not built yet", std::get<RuleNotBuilt>(error).rule);
  }
  stop("aromaticity error kind");
}

namespace {

// One atom's candidates compared where two restrictions differ: more implicit
// hydrogens, then more lone pairs, then fewer unpaired electrons is greater.
std::strong_ordering compare_atom_restriction(const ir::AtomForm& mine, const ir::AtomForm& other) {
  using K = ir::AtomFieldKind;
  if (const auto c =
          compare::field_rank(K::ImplicitHydrogens, mine) <=> compare::field_rank(K::ImplicitHydrogens, other);
      c != 0)
    return c;
  if (const auto c = compare::field_rank(K::LonePairs, mine) <=> compare::field_rank(K::LonePairs, other); c != 0)
    return c;
  return compare::field_rank(K::UnpairedElectrons, other) <=> compare::field_rank(K::UnpairedElectrons, mine);
}

// The size of a candidate's charge (an open charge the largest).
std::int64_t charge_size(const ir::AtomForm& f) {
  const std::int64_t q = compare::field_rank(ir::AtomFieldKind::Charge, f);
  return q == INT64_MIN ? INT64_MAX : std::abs(q);
}

// The restriction order over any list of (atom, …) entries ascending by
// atom, with `form` giving an entry's candidate.
template <class L, class R, class Form>
std::strong_ordering compare_restrictions_by(const L& lhs, const R& rhs, Form form, bool most_saturated) {
  if (!most_saturated || lhs.empty()) return std::strong_ordering::equal;
  using K = ir::AtomFieldKind;
  // Fewer unpaired electrons in total is greater.
  const auto unpaired = [&](const auto& r) {
    std::int64_t sum = 0;
    for (const auto& e : r) sum = wrapping_add(sum, compare::field_rank(K::UnpairedElectrons, form(e)));
    return sum;
  };
  if (const auto c = unpaired(rhs) <=> unpaired(lhs); c != 0) return c;
  // Then a smaller sum of charge sizes: hydrogens are not bought with
  // charges.
  const auto charges = [&](const auto& r) {
    std::int64_t sum = 0;
    for (const auto& e : r) sum = wrapping_add(sum, charge_size(form(e)));
    return sum;
  };
  if (const auto c = charges(rhs) <=> charges(lhs); c != 0) return c;
  // Then, at the lowest atom both hold where they differ: more implicit
  // hydrogens, more lone pairs, fewer unpaired electrons.
  for (const auto& e : lhs) {
    const auto it = std::ranges::lower_bound(rhs, e.first, {}, [](const auto& x) { return x.first; });
    if (it == rhs.end() || it->first != e.first) continue;
    if (const auto c = compare_atom_restriction(form(e), form(*it)); c != 0) return c;
  }
  return std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering compare_restrictions(std::span<const std::pair<AtomId, ir::AtomForm>> lhs,
                                          std::span<const std::pair<AtomId, ir::AtomForm>> rhs, bool most_saturated) {
  return compare_restrictions_by(
      lhs, rhs, [](const std::pair<AtomId, ir::AtomForm>& e) -> const ir::AtomForm& { return e.second; },
      most_saturated);
}

AromaticityResolver AromaticityResolver::with_config(const AromaticityModel& model,
                                                     const AromaticityResolveConfig& config) {
  AromaticityResolver r;
  switch (model.rule.kind()) {
    case AromaticityRule::Kind::Hueckel:
      r.rule = HueckelAromaticity{model.scope, std::get<AromaticityRule::Hueckel>(model.rule.rule).ring_limits};
      break;
    case AromaticityRule::Kind::Hmo:
      r.rule = HmoAromaticity{model.scope, std::get<AromaticityRule::Hmo>(model.rule.rule).stabilization_threshold};
      break;
    case AromaticityRule::Kind::Clar: r.rule = ClarAromaticity{}; break;
  }
  r.tie_break = model.tie_break;
  r.aromatic_valence_failure = config.aromatic_valence_failure;
  r.aromatic_system_failure = config.aromatic_system_failure;
  r.reset_aromatic_valence = config.reset_aromatic_valence;
  r.aromatic_bond_constraint_mismatch = config.aromatic_bond_constraint_mismatch;
  r.aromatic_valence_mismatch = config.aromatic_valence_mismatch;
  return r;
}

ir::Edits AromaticityResolver::plan_system(const ir::Molecule& molecule, std::vector<AtomId> atoms,
                                           ir::AromaticSystemForm form) const {
  ir::Edits edits;
  std::vector<ir::AtomHandle> handles;
  handles.reserve(atoms.size());
  for (AtomId a : atoms) {
    (void)molecule.atom(a);  // a foreign atom stops here
    handles.push_back(ir::AtomHandle::id(a));
  }
  edits.add_aromatic_system(std::move(handles), std::move(form));
  if (reset_aromatic_valence) {
    ir::AtomUpdate update;
    update.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::undetermined()}));
    for (AtomId a : atoms) edits.update_atom(ir::AtomHandle::id(a), *molecule.atom(a).form, update);
  }
  boost::container::small_vector<AtomId, 32> sorted(atoms.begin(), atoms.end());
  std::ranges::sort(sorted);
  boost::container::small_vector<BondId, 32> bonds;
  for (AtomId a : atoms)
    for (const ir::NeighborView n : molecule.neighbors(a))
      if (std::ranges::binary_search(sorted, n.atom)) bonds.push_back(n.bond);
  std::ranges::sort(bonds);
  bonds.erase(std::unique(bonds.begin(), bonds.end()), bonds.end());
  ir::BondUpdate mark;
  mark.constraints.set(ir::BondConstraintForm(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)}));
  for (BondId b : bonds) {
    const ir::BondForm& current = *molecule.bond(b).form;
    if (current.constraints.aromatic().is_lit()) continue;
    edits.update_bond(ir::BondHandle::id(b), current, mark);
  }
  return edits;
}

namespace {

// The most combinations of candidates one component may try: beyond it the
// selection is underdetermined before any perception runs.
constexpr std::uint64_t kMaxCombinationsPerComponent = 4096;
// The largest ring each rule is given. The molecular-orbital rule sees the
// same rings as the Hückel rule's default limit; Clar sextets are six-rings,
// so larger rings never take part.
constexpr std::size_t kHmoMaxRingSize = 22;
constexpr std::size_t kClarMaxRingSize = 6;
constexpr std::uint32_t kNone = UINT32_MAX;

using SelectOutcome = std::expected<AromaticitySelection, AromaticityError>;

// An atom whose candidates disagree on its aromatic valence.
struct FlexibleAtom {
  AtomId atom;
  std::vector<Valence> choices;          // one per candidate
  std::vector<std::uint32_t> canonical;  // first candidate index with an equal form
  std::uint8_t lowest = 0, highest = 0;  // over the choices that are values
  bool any_value = false;
};

// A candidate list reduced to what pruning reads: the sum of its fixed
// valences (or that one is missing) and the enumeration positions of its
// flexible atoms.
struct ListShape {
  bool fixed_ok = true;
  std::uint64_t fixed_sum = 0;
  boost::container::small_vector<std::uint32_t, 8> positions;
};

// The least 4k + 2 at or above max(lo, 2) lies at or below hi.
bool admits_hueckel_count(std::uint64_t lo, std::uint64_t hi) {
  const std::uint64_t from = std::max<std::uint64_t>(lo, 2);
  return from + (6 - from % 4) % 4 <= hi;
}

// Numbering-free colours of atoms: a colour refinement of the molecule
// graph from what each atom is (its fields and candidates) and what each
// bond is, so that two writings of one molecule give their corresponding
// atoms the same colour. Ties between outcomes that the atom order used to
// break are broken by these colours first; the atom id decides only among
// atoms no colour tells apart, which a symmetry of the molecule usually
// exchanges, so any pick among them gives the same molecule.
namespace colours {

std::uint64_t mix(std::span<const std::uint64_t> words, std::uint64_t seed = 0) {
  return XXH3_64bits_withSeed(words.data(), words.size() * sizeof(std::uint64_t), seed);
}

constexpr std::uint64_t kOpen = 0x9e3779b97f4a7c15ULL;  // a field that is not a literal

std::uint64_t num_word(const ir::NumForm& f) {
  const auto lit = f.as_lit();
  return lit ? static_cast<std::uint64_t>(*lit) : kOpen;
}

// The fields of a candidate the aromaticity step and its tie-breaks read.
void feed_candidate(std::vector<std::uint64_t>& words, const ir::AtomForm& f) {
  words.push_back(num_word(f.implicit_hydrogens));
  words.push_back(num_word(f.lone_pairs));
  words.push_back(num_word(f.charge));
  words.push_back(static_cast<std::uint64_t>(compare::field_rank(ir::AtomFieldKind::UnpairedElectrons, f)));
  const Valence v = candidate_valence(f);
  words.push_back(v ? *v : kOpen);
}

std::uint64_t bond_label(const ir::BondForm& f) {
  const std::array<std::uint64_t, 2> words{
      num_word(f.order), f.constraints.empty()
                             ? 3
                             : static_cast<std::uint64_t>(f.constraints.aromatic().lit_value().value_or(false)) +
                                   (f.constraints.aromatic().is_lit() ? 0 : 2)};
  return mix(words, 1);
}

// The most neighbour entries one refinement reads: past it the colours stay
// as far as they got (still free of the numbering, only coarser).
constexpr std::size_t kRefineBudget = std::size_t{1} << 22;

// Refines `colour` over `atoms` until the number of colours among them stops
// growing, or about kRefineBudget neighbour entries have been read (one
// round at least). Atoms outside `atoms` keep their colours and are read as
// they are. Each round depends on colours and the graph alone, never on ids.
class Refiner {
 public:
  explicit Refiner(const ir::Molecule& m) : m_(m), next_(m.atom_count()) {
    const auto bonds = m.bond_forms();
    labels_.resize(bonds.size());
    for (std::size_t b = 0; b < bonds.size(); ++b) labels_[b] = bond_label(bonds[b]);
  }

  void refine(std::vector<std::uint64_t>& colour, std::span<const AtomId> atoms) {
    std::size_t entries = 0;
    for (AtomId a : atoms)
      for ([[maybe_unused]] const ir::NeighborView nb : m_.neighbors(a)) ++entries;
    std::size_t cells = distinct(colour, atoms);
    for (std::size_t read = 0; cells < atoms.size() && read + entries <= std::max(kRefineBudget, entries);
         read += entries) {
      for (AtomId a : atoms) {
        words_.clear();
        for (const ir::NeighborView nb : m_.neighbors(a))
          words_.push_back(mix(std::array<std::uint64_t, 2>{labels_[nb.bond.index()], colour[nb.atom.index()]}, 2));
        std::ranges::sort(words_);
        words_.push_back(colour[a.index()]);
        next_[a.index()] = mix(words_, 3);
      }
      for (AtomId a : atoms) std::swap(colour[a.index()], next_[a.index()]);
      const std::size_t now = distinct(colour, atoms);
      if (now <= cells) break;
      cells = now;
    }
  }

 private:
  std::size_t distinct(const std::vector<std::uint64_t>& colour, std::span<const AtomId> atoms) {
    seen_.clear();
    for (AtomId a : atoms) seen_.push_back(colour[a.index()]);
    std::ranges::sort(seen_);
    return static_cast<std::size_t>(std::unique(seen_.begin(), seen_.end()) - seen_.begin());
  }

  const ir::Molecule& m_;
  std::vector<std::uint64_t> labels_, next_, words_, seen_;
};

// A member list written as its members' colours, ascending.
std::vector<std::uint64_t> colour_list(std::span<const AtomId> members, const std::vector<std::uint64_t>& colour) {
  std::vector<std::uint64_t> out;
  out.reserve(members.size());
  for (AtomId a : members) out.push_back(colour[a.index()]);
  std::ranges::sort(out);
  return out;
}

// A systems list written in colours: each system's colour list, the lists
// ascending.
std::vector<std::vector<std::uint64_t>> colour_systems(std::span<const PerceivedSystem> systems,
                                                       const std::vector<std::uint64_t>& colour) {
  std::vector<std::vector<std::uint64_t>> out;
  out.reserve(systems.size());
  for (const auto& s : systems) out.push_back(colour_list(s.first, colour));
  std::ranges::sort(out);
  return out;
}

}  // namespace colours

// The tables one selection fills, kept per thread from one selection to the
// next so that a stream of molecules reuses their storage. A selection takes
// the thread's spare set (or a new one when it is out, as in a nested call)
// and gives it back at its end, unless it ended by an exception (its tables
// may be half written) or grew past kScratchKeep atoms.
struct SelectionScratch {
  std::vector<const AtomCandidates*> candidates;
  std::vector<std::uint32_t> flexible_of;
  std::vector<Valence> lookup;
  std::vector<char> qualifies;
  std::vector<std::uint32_t> component_of;
  // Component c's atoms ascending (its rings in ring-set order) at
  // [offsets[c], offsets[c + 1]) of the flat list.
  std::vector<AtomId> component_atoms;
  std::vector<std::uint32_t> component_offsets;
  std::vector<ir::RingId> component_rings;
  std::vector<std::uint32_t> component_ring_offsets;
  std::vector<ir::RingId> candidate_rings;
  graph::UnionFind forest;
  std::vector<std::uint32_t> root_component, fill;
  std::vector<char> in_candidate_ring;
  std::vector<char> taken, covered;
  std::vector<std::uint32_t> mark, position, required, cluster_of;
  HueckelUnionCache union_cache;
};

constexpr std::size_t kScratchKeep = 65536;

class ScratchLease {
 public:
  ScratchLease() : scratch_(spare() ? std::move(spare()) : std::make_unique<SelectionScratch>()) {}
  ~ScratchLease() {
    if (std::uncaught_exceptions() != exceptions_ || spare() || scratch_->lookup.capacity() > kScratchKeep) return;
    scratch_->union_cache.clear();  // its unions belong to this molecule's rings
    spare() = std::move(scratch_);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  SelectionScratch& operator*() const { return *scratch_; }

 private:
  static std::unique_ptr<SelectionScratch>& spare() {
    thread_local std::unique_ptr<SelectionScratch> s;
    return s;
  }
  std::unique_ptr<SelectionScratch> scratch_;
  int exceptions_ = std::uncaught_exceptions();
};

// The last graph of this thread whose rings went past their budget, and the
// ring size they were listed to: the same graph comes back at once when a
// text's Kekulé reading is resolved after its aromatic one, and gives up
// again without listing (the listing depends on nothing else).
struct RingsPastBudget {
  graph::Graph graph;
  std::size_t max_size = 0;
  bool holds(const graph::Graph& g, std::size_t size) const {
    return max_size == size && graph.node_count() == g.node_count() && graph.edge_count() == g.edge_count() &&
           graph.edge_count() != 0 && graph == g;
  }
};

RingsPastBudget& rings_past_budget() {
  thread_local RingsPastBudget last;
  return last;
}

// One call of `select`: the phases share the molecule, the lookup table and
// the components.
class Selection {
 public:
  Selection(const AromaticityResolver& resolver, const ir::Molecule& m, ResolveState state,
            ValenceTieBreak valence_tie_break)
      : resolver_(resolver),
        m_(m),
        n_(m.atom_count()),
        state_(std::move(state)),
        hueckel_(std::get_if<HueckelAromaticity>(&resolver.rule)),
        most_saturated_(valence_tie_break == ValenceTieBreak::MostSaturated),
        prune_on_error_(resolver.aromatic_valence_failure == AromaticityFailurePolicy::Error) {}

  SelectOutcome run() {
    if (!mentions_aromaticity(m_)) return determined(std::move(state_));
    index_candidates();
    if (has_unsettled_count()) return underdetermined(std::move(state_));
    collect_flexible_atoms();
    // Rings past their budget (the belts of a narrow tube): the systems
    // cannot all be seen.
    if (rings_past_budget().holds(m_.graph(), max_ring_size())) return past_budget_at_claims();
    auto rings = ir::RingSet::enumerate_within(m_.graph(), max_ring_size(), /*relevant=*/true, ir::ring_set_budget);
    if (!rings) {
      rings_past_budget() = RingsPastBudget{m_.graph(), max_ring_size()};
      return past_budget_at_claims();
    }
    rings_ = std::move(*rings);
    group_components();
    if (const std::uint32_t over = component_past_budget(); over != kNone)
      return past_budget(component(over), OpenReason::AromaticBudget);
    note_existing_systems();
    covered_.assign(n_, 0);
    mark_.assign(n_, 0);
    cluster_of_.assign(n_, kNone);
    for (std::uint32_t c = 0; c < component_count(); ++c) {
      ComponentRun run = enumerate_component(c);
      if (run.early) return std::move(*run.early);
      // Ring unions past their budget: the systems seen may be incomplete.
      if (hueckel_ && union_cache_.exhausted()) return past_budget(component(c), OpenReason::UnionBudget);
      if (auto end = choose(run)) return std::move(*end);
      // The incremental run stays built while its survivors' systems may be
      // read.
      if (run.incremental) drop_incremental(c);
      if (hmo_focus_ == c) {
        hmo_->settle();
        hmo_focus_ = kNone;
      }
    }
    if (auto end = final_check()) return std::move(*end);
    return assemble();
  }

 private:
  // A rule's rejection of one assignment, ranked: missing parameters, then
  // invalid input, then non-benzenoid input; then by text.
  struct Rejection {
    int rank;
    std::string text;
    SelectOutcome outcome;
    bool before(const Rejection& other) const { return std::tie(rank, text) < std::tie(other.rank, other.text); }
  };
  using PerceptionFailure = std::variant<Rejection, SelectOutcome>;

  using Positions = boost::container::small_vector<std::uint32_t, 16>;

  // The survivors of one component and what they were found with.
  struct ComponentRun {
    std::uint32_t component = 0;
    Positions order;  // enumeration positions: indices into flexible_
    boost::container::small_vector<AtomId, 8> required;
    SurvivorList survivors;
    // An outcome that ends the selection after this component.
    std::optional<SelectOutcome> early;
    // Whether the rule perceived some assignment, and its first-ranked
    // rejection of the others.
    bool perceived_any = false;
    std::optional<Rejection> rejection;
    // Under the electron tie-break, an incremental run keeps only the
    // survivors whose member and electron totals equal the best so far;
    // whether it left out a worse one.
    bool dropped_worse = false;
    bool have_best = false;
    std::uint64_t best_members = 0;
    std::int64_t best_electrons = 0;
    // Whether the incremental Hückel run evaluated the assignments, and
    // whether (under the Strict tie-break) its survivors' systems are left
    // unwritten until read.
    bool incremental = false;
    bool deferred = false;
    // Whether a closed-shell survivor holds the best totals; while none
    // does, the closed-shell survivors of the best totals among their own
    // kind wait aside (closed shell first).
    bool best_holds_closed = false;
    bool have_closed = false;
    std::uint64_t closed_members = 0;
    std::int64_t closed_electrons = 0;
    SurvivorList closed_aside;
  };

  // The Hückel rule over one component, evaluated per assignment from what
  // the assignment changes. The candidate rings and their unions stay the
  // same for every assignment (every choice of every flexible atom is a
  // count), so the sets that hold no flexible atom pass or fail once: those
  // that pass are merged once into static clusters. Each assignment tests
  // only the sets holding a flexible atom and joins the clusters they touch.
  struct Incremental {
    // Sets holding a flexible atom: their atoms, their flexible atoms and
    // the sum of the others' counts.
    std::vector<AtomId> dyn_atoms, dyn_flex;
    std::vector<std::uint32_t> dyn_offsets, dyn_flex_offsets;
    std::vector<std::uint64_t> dyn_fixed;
    // Static clusters: their atoms ascending, flat.
    std::vector<AtomId> cluster_atoms;
    std::vector<std::uint32_t> cluster_offsets;
    std::uint64_t static_members = 0;
    std::int64_t static_electrons = 0;
    // Per assignment: a union-find over clusters, then sets, stamped.
    std::vector<std::uint32_t> parent, stamp;
    std::vector<char> passing;
    bool static_covered = false;
    std::uint32_t clusters() const { return static_cast<std::uint32_t>(cluster_offsets.size() - 1); }
    std::uint32_t sets() const { return static_cast<std::uint32_t>(dyn_fixed.size()); }
  };

  std::size_t max_ring_size() const {
    if (hueckel_) return static_cast<std::size_t>(hueckel_->ring_limits.max_ring_size);
    return std::holds_alternative<HmoAromaticity>(resolver_.rule) ? kHmoMaxRingSize : kClarMaxRingSize;
  }

  bool inside(AtomId a, std::uint32_t c) const { return a.index() < n_ && component_of_[a.index()] == c; }

  std::uint32_t component_count() const { return static_cast<std::uint32_t>(sc_.component_offsets.size() - 1); }
  std::span<const AtomId> component(std::uint32_t c) const {
    return std::span<const AtomId>(sc_.component_atoms)
        .subspan(sc_.component_offsets[c], sc_.component_offsets[c + 1] - sc_.component_offsets[c]);
  }
  // The component's rings, in ring-set order.
  std::span<const ir::RingId> rings_of(std::uint32_t c) const {
    return std::span<const ir::RingId>(sc_.component_rings)
        .subspan(sc_.component_ring_offsets[c], sc_.component_ring_offsets[c + 1] - sc_.component_ring_offsets[c]);
  }

  // The candidate list of each atom (null for atoms without candidates).
  void index_candidates() {
    candidates_.assign(n_, nullptr);
    for (const auto& [a, list] : state_.completions.iter()) {
      check(a.index() < n_, "completion atom must belong to the molecule");
      candidates_[a.index()] = &list;
    }
  }

  // An atom without candidates asserted aromatic with an open count.
  bool has_unsettled_count() const {
    const auto forms = m_.atom_forms();
    for (std::size_t i = 0; i < n_; ++i) {
      if (candidates_[i]) continue;
      const auto* v = aromatic_entry(forms[i]);
      if (v && v->kind() == ir::AromaticValenceForm::Kind::Present && !v->count()->as_lit()) return true;
    }
    return false;
  }

  // Flexible atoms and their choice lists; the lookup table starts at every
  // atom's first candidate (its own valence without candidates). An atom
  // qualifies for a candidate ring when some choice of it is a value.
  void collect_flexible_atoms() {
    flexible_of_.assign(n_, kNone);
    lookup_.assign(n_, std::nullopt);
    qualifies_.assign(n_, 0);
    for (std::size_t i = 0; i < n_; ++i) {
      const AtomId a = AtomId::from_index(i);
      if (!candidates_[i]) {
        lookup_[i] = own_valence(m_, a);
        qualifies_[i] = lookup_[i].has_value();
        continue;
      }
      const AtomCandidates& list = *candidates_[i];
      // Flexible when the choices take two distinct values, none being a
      // value of its own (choices 1 and none make an atom flexible). Most
      // atoms are not: their choices are listed only when they are.
      const Valence first = candidate_valence(list.front());
      lookup_[i] = first;
      bool distinct = false;
      for (const auto& f : list) {
        const Valence v = candidate_valence(f);
        if (v) qualifies_[i] = 1;
        if (v != first) distinct = true;
      }
      if (!distinct) continue;
      std::vector<Valence> choices;
      choices.reserve(list.size());
      for (const auto& f : list) choices.push_back(candidate_valence(f));
      FlexibleAtom fx{a, std::move(choices), {}, 255, 0, false};
      fx.canonical.resize(list.size());
      for (std::size_t k = 0; k < list.size(); ++k) {
        fx.canonical[k] = static_cast<std::uint32_t>(k);
        for (std::size_t j = 0; j < k; ++j)
          if (list[j] == list[k]) {
            fx.canonical[k] = static_cast<std::uint32_t>(j);
            break;
          }
      }
      for (const Valence& v : fx.choices)
        if (v) {
          fx.any_value = true;
          fx.lowest = std::min(fx.lowest, *v);
          fx.highest = std::max(fx.highest, *v);
        }
      flexible_of_[i] = static_cast<std::uint32_t>(flexible_.size());
      flexible_.push_back(std::move(fx));
    }
    taken_.assign(flexible_.size(), 0);
  }

  // Components: candidate rings joined through shared atoms, ordered by
  // their smallest atom.
  void group_components() {
    graph::UnionFind& forest = sc_.forest;
    forest.reset(n_);
    std::vector<char>& in_candidate_ring = sc_.in_candidate_ring;
    in_candidate_ring.assign(n_, 0);
    std::vector<ir::RingId>& candidate_rings = sc_.candidate_rings;
    candidate_rings.clear();
    const auto rings = rings_.rings();
    for (std::size_t r = 0; r < rings.size(); ++r) {
      const auto& atoms = rings[r].atoms;
      if (atoms.empty() || !std::ranges::all_of(atoms, [&](AtomId a) { return qualifies_[a.index()] != 0; })) continue;
      candidate_rings.push_back(ir::RingId::from_index(r));
      for (AtomId a : atoms) {
        in_candidate_ring[a.index()] = 1;
        forest.union_(atoms.front().index(), a.index());
      }
    }
    component_of_.assign(n_, kNone);
    std::vector<std::uint32_t>& root_component = sc_.root_component;
    root_component.assign(n_, kNone);
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < n_; ++i) {
      if (!in_candidate_ring[i]) continue;
      std::uint32_t& c = root_component[forest.find(i)];
      if (c == kNone) c = count++;
      component_of_[i] = c;
    }
    // The atoms, then the rings, of each component together (counting
    // sorts, so atoms stay ascending and rings in ring-set order).
    std::vector<std::uint32_t>& fill = sc_.fill;
    const auto group = [&](auto& out, std::vector<std::uint32_t>& offsets, std::size_t total, auto each) {
      offsets.assign(count + 1, 0);
      each([&](std::uint32_t c, auto) { ++offsets[c + 1]; });
      for (std::uint32_t c = 0; c < count; ++c) offsets[c + 1] += offsets[c];
      fill.assign(offsets.begin(), offsets.end() - 1);
      out.resize(total);
      each([&](std::uint32_t c, auto item) { out[fill[c]++] = item; });
    };
    std::size_t atoms_total = 0;
    for (std::uint32_t i = 0; i < n_; ++i) atoms_total += in_candidate_ring[i] != 0;
    group(sc_.component_atoms, sc_.component_offsets, atoms_total, [&](auto visit) {
      for (std::uint32_t i = 0; i < n_; ++i)
        if (in_candidate_ring[i]) visit(component_of_[i], AtomId::from_index(i));
    });
    // Every ring whose atoms all lie in a component is a candidate ring (its
    // atoms all qualify), so the component's rings are its candidate rings.
    group(sc_.component_rings, sc_.component_ring_offsets, candidate_rings.size(), [&](auto visit) {
      for (ir::RingId r : candidate_rings) visit(component_of_[rings[r.index()].atoms.front().index()], r);
    });
  }

  // The first component whose product of choice-list lengths exceeds the
  // limit (the product stops growing there: it could wrap otherwise), or
  // kNone.
  std::uint32_t component_past_budget() const {
    for (std::uint32_t c = 0; c < component_count(); ++c) {
      std::uint64_t product = 1;
      for (AtomId a : component(c)) {
        const std::uint32_t f = flexible_of_[a.index()];
        if (f == kNone) continue;
        product *= flexible_[f].choices.size();
        if (product > kMaxCombinationsPerComponent) return c;
      }
    }
    return kNone;
  }

  // The selection given up at a budget, naming where: the state as it
  // stands, with `atoms` left open for `reason`.
  SelectOutcome past_budget(std::span<const AtomId> atoms, OpenReason reason) const {
    ResolveState out = state_;
    for (const AtomId a : atoms) out.left_open.push_back({a, reason});
    std::ranges::sort(out.left_open);
    out.left_open.erase(std::unique(out.left_open.begin(), out.left_open.end()), out.left_open.end());
    return underdetermined(std::move(out));
  }

  // The rings past their budget: named at every atom that may take part in
  // an aromatic ring.
  SelectOutcome past_budget_at_claims() const {
    std::vector<AtomId> claims;
    for (std::size_t i = 0; i < n_; ++i)
      if (qualifies_[i]) claims.push_back(AtomId::from_index(i));
    return past_budget(claims, OpenReason::RingBudget);
  }

  // The existing systems, and per component those with a member in it
  // (ascending by id).
  void note_existing_systems() {
    existing_of_.resize(component_count());
    for (std::size_t s = 0; s < m_.aromatic_system_count(); ++s) {
      const auto id = AromaticSystemId::from_index(s);
      existing_.emplace_back(id, m_.aromatic_system(id).atom_ids());
      for (AtomId a : existing_.back().second) {
        const std::uint32_t c = a.index() < n_ ? component_of_[a.index()] : kNone;
        if (c == kNone) continue;
        auto& list = existing_of_[c];
        if (list.empty() || list.back() != s) list.push_back(static_cast<std::uint32_t>(s));
      }
    }
  }

  // Flexible atoms of the component in ring order: for every ring inside
  // it, its atoms ascending.
  Positions enumeration_order(std::uint32_t c) {
    Positions order;
    for (ir::RingId r : rings_of(c)) {
      const auto& atoms = rings_.get(r)->atoms;
      boost::container::small_vector<AtomId, 32> sorted(atoms.begin(), atoms.end());
      std::ranges::sort(sorted);
      for (AtomId a : sorted) {
        const std::uint32_t f = flexible_of_[a.index()];
        if (f != kNone && !taken_[f]) {
          taken_[f] = 1;
          order.push_back(f);
        }
      }
    }
    for (std::uint32_t f : order) taken_[f] = 0;
    return order;
  }

  // Atoms every candidate of which declares an aromatic valence.
  boost::container::small_vector<AtomId, 8> required_atoms(std::uint32_t c) const {
    boost::container::small_vector<AtomId, 8> required;
    for (AtomId a : component(c)) {
      const auto* list = candidates_[a.index()];
      if (list && std::ranges::all_of(*list, declares_aromatic)) required.push_back(a);
    }
    return required;
  }

  // Every ring's atoms, then (Hückel) the unions over all rings: the member
  // lists a rule can make systems of. Built when first needed.
  // Each list is kept with the component holding all its atoms (lists
  // spanning several components or none are never inside one; an empty list
  // is inside every component).
  std::span<const std::uint32_t> candidate_lists_of(std::uint32_t c) {
    if (!candidate_lists_built_) {
      candidate_lists_ = AromaticityPerceiver::claim_candidates(rings_);
      if (hueckel_) {
        const auto& unions = union_cache_.unions(*hueckel_, rings_, rings_.ids());
        candidate_lists_.insert(candidate_lists_.end(), unions.begin(), unions.end());
      }
      lists_of_.resize(component_count());
      for (std::size_t i = 0; i < candidate_lists_.size(); ++i) {
        const AtomSet& list = candidate_lists_[i];
        const auto index = static_cast<std::uint32_t>(i);
        if (list.empty()) {
          for (auto& lists : lists_of_) lists.push_back(index);
          continue;
        }
        const std::uint32_t home = list.front().index() < n_ ? component_of_[list.front().index()] : kNone;
        if (home != kNone && std::ranges::all_of(list, [&](AtomId a) { return inside(a, home); }))
          lists_of_[home].push_back(index);
      }
      candidate_lists_built_ = true;
    }
    return lists_of_[c];
  }

  // Pruning: for each candidate list inside the component holding a
  // required atom, its shape; for each required atom, its lists.
  struct Pruning {
    std::vector<ListShape> shapes;
    std::vector<std::vector<std::uint32_t>> lists_of_required;
  };

  Pruning pruning_for(const ComponentRun& run) {
    Pruning p;
    // Scratch tables indexed by flexible atom and by atom, reset on return.
    std::vector<std::uint32_t>& position_of = scratch_position_;
    std::vector<std::uint32_t>& required_index = scratch_required_;
    position_of.resize(flexible_.size(), kNone);
    required_index.resize(n_, kNone);
    for (std::size_t k = 0; k < run.order.size(); ++k) position_of[run.order[k]] = static_cast<std::uint32_t>(k);
    for (std::size_t k = 0; k < run.required.size(); ++k)
      required_index[run.required[k].index()] = static_cast<std::uint32_t>(k);
    p.lists_of_required.resize(run.required.size());
    for (std::uint32_t li : candidate_lists_of(run.component)) {
      const AtomSet& list = candidate_lists_[li];
      // Built in place, taken back when no required atom uses it.
      ListShape& shape = p.shapes.emplace_back();
      for (AtomId a : list) {
        const std::uint32_t f = flexible_of_[a.index()];
        if (f != kNone) {
          shape.positions.push_back(static_cast<std::uint32_t>(position_of[f]));
        } else if (const Valence v = lookup_[a.index()]) {
          shape.fixed_sum += *v;
        } else {
          shape.fixed_ok = false;
        }
      }
      const auto index = static_cast<std::uint32_t>(p.shapes.size() - 1);
      bool used = false;
      for (AtomId a : list)
        if (const std::uint32_t k = required_index[a.index()]; k != kNone) {
          p.lists_of_required[k].push_back(index);
          used = true;
        }
      if (!used) p.shapes.pop_back();
    }
    for (std::uint32_t f : run.order) position_of[f] = kNone;
    for (AtomId a : run.required) required_index[a.index()] = kNone;
    return p;
  }

  // Whether every required atom still has a feasible list with the first
  // `placed` positions chosen.
  bool satisfiable(const Pruning& p, const ComponentRun& run, std::span<const std::uint32_t> chosen, std::size_t placed,
                   std::vector<char>& memo) const {
    memo.assign(p.shapes.size(), 2);
    const auto feasible = [&](std::uint32_t li) {
      char& known = memo[li];
      if (known != 2) return known != 0;
      const ListShape& s = p.shapes[li];
      bool ok = s.fixed_ok;
      std::uint64_t lo = s.fixed_sum, hi = s.fixed_sum;
      for (std::size_t k = 0; ok && k < s.positions.size(); ++k) {
        const std::uint32_t position = s.positions[k];
        const FlexibleAtom& fx = flexible_[run.order[position]];
        if (position < placed) {
          const Valence v = fx.choices[chosen[position]];
          if (!v)
            ok = false;
          else
            lo += *v, hi += *v;
        } else if (!fx.any_value) {
          ok = false;
        } else {
          lo += fx.lowest, hi += fx.highest;
        }
      }
      if (ok && hueckel_) ok = admits_hueckel_count(lo, hi);
      known = ok ? 1 : 0;
      return ok;
    };
    return std::ranges::all_of(p.lists_of_required,
                               [&](const auto& lists) { return std::ranges::any_of(lists, feasible); });
  }

  // The rule's systems under the current lookup, in the perception order,
  // or why it gives none: a rejection of this assignment, or an outcome
  // (undetermined input, a search past its budget) that ends the selection.

  std::expected<std::vector<PerceivedSystem>, PerceptionFailure> perceive(std::uint32_t c) {
    const AromaticValenceLookup lookup(lookup_);
    if (hueckel_) return perceive_hueckel_in(c);
    std::vector<PerceivedSystem> systems;
    if (const auto* hmo = std::get_if<HmoAromaticity>(&resolver_.rule)) {
      // The whole molecule's answer seen from this component: only the π
      // components holding its atoms are built per assignment.
      if (!hmo_) hmo_.emplace(*hmo, m_, rings_, lookup, component_of_);
      if (hmo_focus_ != c) {
        hmo_->focus(component(c));
        hmo_focus_ = c;
      }
      auto found = hmo_->perceive();
      if (!found) {
        const std::string& text = found.error().text;
        switch (found.error().kind) {
          case HmoError::Kind::MissingParameters:
            return std::unexpected(Rejection{
                0, text, SelectOutcome(std::unexpect, AromaticityError{AromaticityError::MissingHmoParameters{text}})});
          case HmoError::Kind::InvalidInput:
            return std::unexpected(Rejection{
                1, text, AromaticitySelection::contradictory({AromaticityContradiction::InvalidHmoInput{text}})});
          case HmoError::Kind::UndeterminedInput:
            if (found.error().budget) return std::unexpected(past_budget(component(c), OpenReason::HmoBudget));
            return std::unexpected(underdetermined(state_));
        }
      }
      systems = std::move(*found);
    } else {
      // The sextets of this component's ring system alone, so that each ring
      // system's sextets form a system inside its component. A non-carbon
      // atom counted outside the component (other components sit at their
      // first candidates meanwhile) rejects every assignment here, as it
      // would the whole molecule.
      auto found = counted_non_carbon_outside(c)
                       ? std::expected<std::vector<PerceivedSystem>, ClarError>(
                             std::unexpect, ClarError{std::string(kClarNonBenzenoidText)})
                       : std::get<ClarAromaticity>(resolver_.rule).find_among_rings(m_, rings_, rings_of(c), lookup);
      if (!found) {
        const std::string& text = found.error().text;
        switch (found.error().kind) {
          case ClarError::Kind::NonBenzenoidInput:
            return std::unexpected(Rejection{
                2, text, AromaticitySelection::contradictory({AromaticityContradiction::NonBenzenoidInput{text}})});
          case ClarError::Kind::BudgetExceeded:
            return std::unexpected(past_budget(component(c), OpenReason::ClarBudget));
        }
      }
      systems = std::move(*found);
    }
    AromaticityPerceiver::order_systems(systems);
    return systems;
  }

  // Whether a non-carbon atom outside component `c` has a count. Atoms
  // outside the component being enumerated keep their starting count, so
  // the list of counted non-carbon atoms is built once; the scan stops at
  // the first atom outside `c`, so it costs at most the component's size.
  bool counted_non_carbon_outside(std::uint32_t c) {
    if (!counted_non_carbon_built_) {
      const auto forms = m_.atom_forms();
      for (std::size_t i = 0; i < n_; ++i) {
        const auto* lit = forms[i].element.get_if<ir::ElementForm::Lit>();
        const std::uint32_t f = flexible_of_[i];
        const Valence start = f == kNone ? lookup_[i] : flexible_[f].choices.front();
        if (!(lit && lit->element == Element::C) && start) counted_non_carbon_.push_back(AtomId::from_index(i));
      }
      counted_non_carbon_built_ = true;
    }
    return std::ranges::any_of(counted_non_carbon_, [&](AtomId a) { return !inside(a, c); });
  }

  // The Hückel rule over the component's rings alone: its systems are those
  // the whole ring set gives inside the component (the union limit counts
  // each group of rings on its own).
  std::vector<PerceivedSystem> perceive_hueckel_in(std::uint32_t c) {
    auto found = hueckel_->find_among_rings(m_, rings_, rings_of(c), AromaticValenceLookup(lookup_), &union_cache_);
    AromaticityPerceiver::order_systems(found.systems);
    return std::move(found.systems);
  }

  // One complete assignment: its systems inside the component, ordered by
  // member list, and the restriction of the flexible atoms they hold.
  // Keeps an assignment's systems with its restriction: the chosen candidates
  // of the flexible atoms marked in this epoch (those its systems hold).
  void add_survivor(ComponentRun& run, std::span<const std::uint32_t> chosen, std::vector<PerceivedSystem> systems) {
    add_survivor_to(run.survivors, run, chosen, std::move(systems));
  }

  void add_survivor_to(SurvivorList& into, const ComponentRun& run, std::span<const std::uint32_t> chosen,
                       std::vector<PerceivedSystem> systems) {
    Survivor survivor;
    survivor.restriction = restriction_of(run, chosen);
    survivor.systems = std::move(systems);
    into.add(std::move(survivor));
  }

  // Whether a candidate of an atom holds unpaired electrons.
  bool unpaired_at(AtomId a, std::uint32_t k) const {
    return (*candidates_[a.index()])[k].unpaired_electrons.count.as_lit().value_or(0) != 0;
  }

  // Whether a restriction gives an atom a candidate with unpaired electrons.
  bool places_unpaired(const IndexRestriction& r) const {
    return std::ranges::any_of(r, [&](const auto& p) { return unpaired_at(p.first, p.second); });
  }

  // The same for the assignment being evaluated: its flexible atoms that
  // this epoch's systems hold.
  bool places_unpaired(const ComponentRun& run, std::span<const std::uint32_t> chosen) const {
    for (std::size_t k = 0; k < run.order.size(); ++k) {
      const FlexibleAtom& fx = flexible_[run.order[k]];
      if (mark_[fx.atom.index()] == epoch_ && unpaired_at(fx.atom, chosen[k])) return true;
    }
    return false;
  }

  IndexRestriction restriction_of(const ComponentRun& run, std::span<const std::uint32_t> chosen) const {
    IndexRestriction restriction;
    for (std::size_t k = 0; k < run.order.size(); ++k) {
      const FlexibleAtom& fx = flexible_[run.order[k]];
      if (mark_[fx.atom.index()] == epoch_) restriction.emplace_back(fx.atom, fx.canonical[chosen[k]]);
    }
    std::ranges::sort(restriction);
    return restriction;
  }

  void evaluate(ComponentRun& run, std::span<const std::uint32_t> chosen) {
    auto perceived = perceive(run.component);
    if (!perceived) {
      if (auto* rejection = std::get_if<Rejection>(&perceived.error())) {
        if (!run.rejection || rejection->before(*run.rejection)) run.rejection = std::move(*rejection);
      } else {
        run.early = std::move(std::get<SelectOutcome>(perceived.error()));
      }
      return;
    }
    run.perceived_any = true;
    std::vector<PerceivedSystem> systems = std::move(*perceived);
    std::erase_if(systems, [&](const PerceivedSystem& s) {
      return !std::ranges::all_of(s.first, [&](AtomId a) { return inside(a, run.component); });
    });
    const auto by_members = [](const PerceivedSystem& a, const PerceivedSystem& b) {
      return std::ranges::lexicographical_compare(a.first, b.first);
    };
    if (!std::ranges::is_sorted(systems, by_members)) std::ranges::stable_sort(systems, by_members);
    ++epoch_;
    for (const auto& s : systems)
      for (AtomId a : s.first) mark_[a.index()] = epoch_;
    add_survivor(run, chosen, std::move(systems));
  }

  // The incremental Hückel evaluation of component c, when it applies: no
  // existing system in the component, every choice of its flexible atoms a
  // count, and the unions within the limit without a cut. Under the
  // electron tie-break only the survivors of the best totals so far get
  // their systems written; under Strict none does until they are read (a
  // survivor's systems follow from its restriction here: the sets that
  // pass are those whose flexible atoms are all in it and whose sum passes
  // with its counts).
  bool build_incremental(const ComponentRun& run) {
    const std::uint32_t c = run.component;
    if (!hueckel_ || !existing_of_[c].empty()) return false;
    for (std::uint32_t f : run.order)
      if (!std::ranges::all_of(flexible_[f].choices, [](const Valence& v) { return v.has_value(); })) return false;
    const RingLimits& limits = hueckel_->ring_limits;
    const auto forms = m_.atom_forms();
    std::vector<ir::RingId> candidates;
    for (ir::RingId r : rings_of(c)) {
      const auto& atoms = rings_.get(r)->atoms;
      if (atoms.size() < limits.min_ring_size || atoms.size() > limits.max_ring_size) continue;
      if (std::ranges::all_of(atoms, [&](AtomId a) {
            const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
            return lit && hueckel_->scope.contains(lit->element) && lookup_[a.index()].has_value();
          }))
        candidates.push_back(r);
    }
    const std::vector<AtomSet>* unions = nullptr;
    if (limits.include_unions) unions = &union_cache_.unions(*hueckel_, rings_, candidates);
    Incremental& inc = incremental_;
    inc = Incremental{};
    inc.dyn_offsets.push_back(0);
    inc.dyn_flex_offsets.push_back(0);
    // Static sets that pass join their atoms (local indices of the
    // component's atoms, ascending).
    const std::span<const AtomId> atoms = component(c);
    graph::UnionFind forest;
    forest.reset(atoms.size());
    std::vector<char> in_static(atoms.size(), 0);
    const auto local = [&](AtomId a) {
      return static_cast<std::size_t>(std::ranges::lower_bound(atoms, a) - atoms.begin());
    };
    const auto take = [&](std::span<const AtomId> set) {
      if (set.empty()) return;
      bool flexible = false;
      std::uint64_t fixed = 0;
      for (AtomId a : set) {
        if (flexible_of_[a.index()] != kNone)
          flexible = true;
        else
          fixed += *lookup_[a.index()];
      }
      if (flexible) {
        for (AtomId a : set) {
          inc.dyn_atoms.push_back(a);
          if (flexible_of_[a.index()] != kNone) inc.dyn_flex.push_back(a);
        }
        inc.dyn_offsets.push_back(static_cast<std::uint32_t>(inc.dyn_atoms.size()));
        inc.dyn_flex_offsets.push_back(static_cast<std::uint32_t>(inc.dyn_flex.size()));
        inc.dyn_fixed.push_back(fixed);
        return;
      }
      if (fixed < 2 || fixed % 4 != 2) return;
      const std::size_t first = local(set.front());
      for (AtomId a : set) {
        const std::size_t i = local(a);
        in_static[i] = 1;
        forest.union_(first, i);
      }
    };
    std::vector<AtomId> sorted;
    for (ir::RingId r : candidates) {
      const auto& ring = rings_.get(r)->atoms;
      sorted.assign(ring.begin(), ring.end());
      std::ranges::sort(sorted);
      take(sorted);
    }
    if (unions)
      for (const AtomSet& u : *unions) take(u);
    // The clusters, numbered in the order of their smallest atom.
    std::vector<std::uint32_t> number(atoms.size(), kNone);
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (!in_static[i]) continue;
      std::uint32_t& k = number[forest.find(i)];
      if (k == kNone) {
        k = static_cast<std::uint32_t>(sizes.size());
        sizes.push_back(0);
      }
      ++sizes[k];
    }
    inc.cluster_offsets.assign(sizes.size() + 1, 0);
    for (std::size_t k = 0; k < sizes.size(); ++k) inc.cluster_offsets[k + 1] = inc.cluster_offsets[k] + sizes[k];
    inc.cluster_atoms.resize(inc.cluster_offsets.back());
    std::vector<std::uint32_t> fill(inc.cluster_offsets.begin(), inc.cluster_offsets.end() - 1);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (!in_static[i]) continue;
      const std::uint32_t k = number[forest.find(i)];
      inc.cluster_atoms[fill[k]++] = atoms[i];
      cluster_of_[atoms[i].index()] = k;
      inc.static_members += 1;
      inc.static_electrons += *lookup_[atoms[i].index()];
    }
    const std::size_t nodes = inc.clusters() + inc.sets();
    inc.parent.assign(nodes, 0);
    inc.stamp.assign(nodes, 0);
    inc.passing.assign(inc.sets(), 0);
    if (dyn_first_.size() != n_) dyn_first_.assign(n_, 0);
    return true;
  }

  // Clears the per-atom cluster numbers the incremental run of c set.
  void drop_incremental(std::uint32_t c) {
    for (AtomId a : component(c)) cluster_of_[a.index()] = kNone;
  }

  // A node's root this assignment; a node not met yet is its own root (every
  // node met links only to nodes met).
  std::uint32_t inc_find(std::uint32_t x) {
    Incremental& inc = incremental_;
    if (inc.stamp[x] != epoch_) {
      inc.stamp[x] = epoch_;
      inc.parent[x] = x;
      return x;
    }
    while (inc.parent[x] != x) {
      inc.parent[x] = inc.parent[inc.parent[x]];
      x = inc.parent[x];
    }
    return x;
  }

  void inc_unite(std::uint32_t a, std::uint32_t b) {
    a = inc_find(a);
    b = inc_find(b);
    if (a != b) incremental_.parent[std::max(a, b)] = std::min(a, b);
  }

  // The sets holding a flexible atom tested under the current lookup, in a
  // new epoch: a passing set joins the clusters it touches, and its atoms
  // outside the clusters are marked. The member and electron totals.
  std::pair<std::uint64_t, std::int64_t> incremental_pass() {
    Incremental& inc = incremental_;
    ++epoch_;
    const std::uint32_t k0 = inc.clusters();
    std::uint64_t members = inc.static_members;
    std::int64_t electrons = inc.static_electrons;
    for (std::uint32_t d = 0; d < inc.sets(); ++d) {
      std::uint64_t sum = inc.dyn_fixed[d];
      for (std::uint32_t i = inc.dyn_flex_offsets[d]; i < inc.dyn_flex_offsets[d + 1]; ++i)
        sum += *lookup_[inc.dyn_flex[i].index()];
      inc.passing[d] = sum >= 2 && sum % 4 == 2;
      if (!inc.passing[d]) continue;
      (void)inc_find(k0 + d);
      for (std::uint32_t i = inc.dyn_offsets[d]; i < inc.dyn_offsets[d + 1]; ++i) {
        const AtomId a = inc.dyn_atoms[i];
        if (const std::uint32_t k = cluster_of_[a.index()]; k != kNone) {
          inc_unite(k0 + d, k);
        } else if (mark_[a.index()] != epoch_) {
          mark_[a.index()] = epoch_;
          dyn_first_[a.index()] = d;
          members += 1;
          electrons += *lookup_[a.index()];
        } else {
          inc_unite(k0 + d, k0 + dyn_first_[a.index()]);
        }
      }
    }
    return {members, electrons};
  }

  // One complete assignment through the incremental run: its totals first;
  // under the electron tie-break its systems are written only when its
  // totals are the best so far, under Strict only when they are read.
  void evaluate_incremental(ComponentRun& run, std::span<const std::uint32_t> chosen) {
    Incremental& inc = incremental_;
    run.perceived_any = true;
    const auto [members, electrons] = incremental_pass();
    const auto holds = [&](AtomId a) { return cluster_of_[a.index()] != kNone || mark_[a.index()] == epoch_; };
    if (prune_on_error_ && !std::ranges::all_of(run.required, holds)) return;
    // Every atom of this survivor's systems is covered.
    if (!inc.static_covered) {
      for (AtomId a : inc.cluster_atoms) covered_[a.index()] = 1;
      inc.static_covered = true;
    }
    for (std::uint32_t d = 0; d < inc.sets(); ++d)
      if (inc.passing[d])
        for (std::uint32_t i = inc.dyn_offsets[d]; i < inc.dyn_offsets[d + 1]; ++i)
          covered_[inc.dyn_atoms[i].index()] = 1;
    if (run.deferred) {
      // Equal restrictions have equal systems: the first one found stands.
      Survivor survivor;
      survivor.restriction = restriction_of(run, chosen);
      survivor.assignment.assign(chosen.begin(), chosen.end());
      survivor.unwritten = true;
      run.survivors.add(std::move(survivor));
      return;
    }
    const bool closed = !places_unpaired(run, chosen);
    bool aside = false;
    if (run.have_best) {
      const auto order = members != run.best_members ? run.best_members <=> members : electrons <=> run.best_electrons;
      if (order > 0) {
        run.dropped_worse = true;
        // Worse than the best: kept aside only as the best closed-shell
        // survivor so far while no closed-shell survivor holds the best.
        if (!closed || run.best_holds_closed) return;
        if (run.have_closed) {
          const auto versus =
              members != run.closed_members ? run.closed_members <=> members : electrons <=> run.closed_electrons;
          if (versus > 0) return;
          if (versus < 0) run.closed_aside.clear();
        }
        run.have_closed = true;
        run.closed_members = members;
        run.closed_electrons = electrons;
        aside = true;
      } else if (order < 0) {
        run.dropped_worse = true;
        // The closed-shell survivors of the old best are the best of
        // their kind so far: they wait aside.
        if (run.best_holds_closed) {
          run.closed_aside.clear();
          for (Survivor& sv : run.survivors.list())
            if (!places_unpaired(sv.restriction)) run.closed_aside.add(std::move(sv));
          run.have_closed = true;
          run.closed_members = run.best_members;
          run.closed_electrons = run.best_electrons;
          run.best_holds_closed = false;
        }
        run.survivors.clear();
      }
    }
    if (!aside) {
      run.have_best = true;
      run.best_members = members;
      run.best_electrons = electrons;
      if (closed && !run.best_holds_closed) {
        run.best_holds_closed = true;
        run.have_closed = false;
        run.closed_aside.clear();
      }
    }
    add_survivor_to(aside ? run.closed_aside : run.survivors, run, chosen, incremental_systems());
  }

  // The systems of the assignment the last pass tested, ordered by member
  // list: untouched clusters as they are, the others merged with the
  // passing sets through them.
  std::vector<PerceivedSystem> incremental_systems() {
    Incremental& inc = incremental_;
    const std::uint32_t k0 = inc.clusters();
    std::vector<PerceivedSystem> systems;
    std::vector<std::vector<AtomId>> merged;
    std::vector<std::uint32_t> group(k0 + inc.sets(), kNone);
    const auto group_of = [&](std::uint32_t node) -> std::vector<AtomId>& {
      std::uint32_t& g = group[inc_find(node)];
      if (g == kNone) {
        g = static_cast<std::uint32_t>(merged.size());
        merged.emplace_back();
      }
      return merged[g];
    };
    for (std::uint32_t d = 0; d < inc.sets(); ++d) {
      if (!inc.passing[d]) continue;
      auto& into = group_of(k0 + d);
      into.insert(into.end(), inc.dyn_atoms.begin() + inc.dyn_offsets[d],
                  inc.dyn_atoms.begin() + inc.dyn_offsets[d + 1]);
    }
    const auto system_of = [&](std::span<const AtomId> list) {
      std::vector<std::int64_t> counts;
      counts.reserve(list.size());
      for (AtomId a : list) counts.push_back(*lookup_[a.index()]);
      systems.emplace_back(AtomSet(list.begin(), list.end()),
                           ir::AromaticSystemForm::from_electrons(std::move(counts)));
    };
    for (std::uint32_t k = 0; k < k0; ++k) {
      const std::span<const AtomId> atoms(inc.cluster_atoms.data() + inc.cluster_offsets[k],
                                          inc.cluster_atoms.data() + inc.cluster_offsets[k + 1]);
      if (inc.stamp[k] == epoch_) {  // joined with a passing set
        auto& into = group_of(k);
        into.insert(into.end(), atoms.begin(), atoms.end());
        continue;
      }
      system_of(atoms);
    }
    for (auto& list : merged) {
      std::ranges::sort(list);
      list.erase(std::unique(list.begin(), list.end()), list.end());
      system_of(list);
    }
    std::ranges::sort(systems, [](const PerceivedSystem& a, const PerceivedSystem& b) {
      return std::ranges::lexicographical_compare(a.first, b.first);
    });
    return systems;
  }

  // The systems of an unwritten survivor, from its assignment through the
  // incremental run (still built for its component); the lookup is left at
  // the first choices, as the enumeration leaves it.
  std::vector<PerceivedSystem> deferred_systems(const ComponentRun& run, const Survivor& sv) {
    for (std::size_t k = 0; k < run.order.size(); ++k) {
      const FlexibleAtom& fx = flexible_[run.order[k]];
      lookup_[fx.atom.index()] = fx.choices[sv.assignment[k]];
    }
    (void)incremental_pass();
    std::vector<PerceivedSystem> systems = incremental_systems();
    for (std::uint32_t f : run.order) lookup_[flexible_[f].atom.index()] = flexible_[f].choices.front();
    return systems;
  }

  void write_systems(const ComponentRun& run, Survivor& sv) {
    if (!sv.unwritten) return;
    sv.systems = deferred_systems(run, sv);
    sv.unwritten = false;
  }

  // After an incremental run: when no closed-shell survivor holds the best
  // totals, the best closed-shell survivors waiting aside replace them.
  static void settle_closed_shell(ComponentRun& run) {
    if (run.best_holds_closed || !run.have_closed) return;
    std::swap(run.survivors, run.closed_aside);
    run.closed_aside.clear();
    run.dropped_worse = true;
  }

  // The assignments of the component depth-first, in lexicographic order of
  // their indices, pruned where a required atom can no longer be satisfied.
  ComponentRun enumerate_component(std::uint32_t c) {
    ComponentRun run;
    run.component = c;
    run.order = enumeration_order(c);
    run.required = required_atoms(c);
    const std::size_t positions = run.order.size();
    Positions chosen(positions, 0);
    if (positions == 0) {
      evaluate(run, {});  // the one empty assignment: nothing is placed, nothing pruned
      settle_rejection(run);
      return run;
    }
    const bool prune = prune_on_error_ && !run.required.empty();
    const Pruning pruning = prune ? pruning_for(run) : Pruning{};
    run.incremental = build_incremental(run);
    run.deferred = run.incremental && resolver_.tie_break != AromaticityTieBreak::MinElectronCount;
    const bool incremental = run.incremental;
    std::vector<char> memo;
    std::size_t depth = 0;
    boost::container::small_vector<std::int64_t, 16> index(positions, -1);
    while (true) {
      const FlexibleAtom& fx = flexible_[run.order[depth]];
      if (++index[depth] >= static_cast<std::int64_t>(fx.choices.size())) {
        index[depth] = -1;
        if (depth == 0) break;
        --depth;
        continue;
      }
      chosen[depth] = static_cast<std::uint32_t>(index[depth]);
      lookup_[fx.atom.index()] = fx.choices[chosen[depth]];
      if (prune && !satisfiable(pruning, run, {chosen.data(), chosen.size()}, depth + 1, memo)) continue;
      if (depth + 1 == positions) {
        if (incremental)
          evaluate_incremental(run, {chosen.data(), chosen.size()});
        else
          evaluate(run, {chosen.data(), chosen.size()});
        if (run.early) break;
        continue;
      }
      ++depth;
    }
    for (std::uint32_t f : run.order) lookup_[flexible_[f].atom.index()] = flexible_[f].choices.front();
    if (incremental) settle_closed_shell(run);
    settle_rejection(run);
    return run;
  }

  // An assignment the rule rejects gives no survivor; the rule's verdict
  // stands only when it rejects every assignment it was given, and then the
  // first by rank and text speaks. So the verdict never depends on the
  // order in which assignments are tried.
  static void settle_rejection(ComponentRun& run) {
    if (!run.early && !run.perceived_any && run.rejection) run.early = std::move(run.rejection->outcome);
  }

  // Filters the component's survivors, breaks ties and applies the winner;
  // an outcome when the selection ends here.
  std::optional<SelectOutcome> choose(ComponentRun& run) {
    std::vector<Survivor>& s = run.survivors.list();
    const auto holds = [&](const Survivor& sv, AtomId a) {
      return std::ranges::any_of(sv.systems,
                                 [&](const PerceivedSystem& p) { return std::ranges::binary_search(p.first, a); });
    };
    // Valence failure: every required atom in one of the survivor's systems
    // (an unwritten survivor was kept only when it has them all).
    if (prune_on_error_ && !run.required.empty() && !run.deferred)
      std::erase_if(s, [&](const Survivor& sv) {
        return !std::ranges::all_of(run.required, [&](AtomId a) { return holds(sv, a); });
      });
    if (s.empty()) return std::nullopt;

    // Existing systems touching the component must be reproduced.
    for (const std::uint32_t e : existing_of_[run.component]) {
      const auto& [id, members] = existing_[e];
      std::erase_if(s, [&](const Survivor& sv) {
        return !std::ranges::any_of(sv.systems, [&](const PerceivedSystem& p) { return p.first == members; });
      });
      if (s.empty()) {
        if (resolver_.aromatic_system_failure == AromaticityFailurePolicy::Error)
          return contradictory({AromaticityInconsistency::UnrealizableSystem{id}});
        return std::nullopt;
      }
    }

    for (const auto& sv : s)
      for (const auto& p : sv.systems)
        for (AtomId a : p.first) covered_[a.index()] = 1;

    const bool dropped_here = apply_electron_tie_break(s);
    const bool dropped = dropped_here || run.dropped_worse;
    const std::vector<const IndexRestriction*> distinct = distinct_restrictions(s);
    const IndexRestriction* winner = restriction_winner(distinct, run);
    if (!winner) return std::nullopt;
    apply_winner(run, *winner, dropped, distinct.size() > 1);
    return std::nullopt;
  }

  // Under MinElectronCount, only the survivors with the best electron key
  // stay; whether one was dropped. Of equal totals the smaller systems list
  // is better, compared by colours before member lists.
  bool apply_electron_tie_break(std::vector<Survivor>& s) {
    if (resolver_.tie_break != AromaticityTieBreak::MinElectronCount) return false;
    check(!s.empty(), "non-empty survivors");
    const bool closed_first = keep_closed_shell_first(s);
    std::size_t best = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
      if (compare_electron_totals(s[i].systems, s[best].systems) < 0) best = i;
    // Decided before any survivor moves: the kept ones are then closed up
    // in order.
    boost::container::small_vector<char, 16> keep(s.size());
    bool several_lists = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      keep[i] = compare_electron_totals(s[i].systems, s[best].systems) == 0;
      if (keep[i] && compare_system_lists(s[i].systems, s[best].systems) != 0) several_lists = true;
    }
    if (several_lists) {
      // Each tied survivor's systems in colours, once.
      const auto& colour = base_colours();
      std::vector<std::vector<std::vector<std::uint64_t>>> keys(s.size());
      for (std::size_t i = 0; i < s.size(); ++i)
        if (keep[i]) keys[i] = colours::colour_systems(s[i].systems, colour);
      const auto better = [&](std::size_t i, std::size_t j) {
        if (const auto c = keys[i] <=> keys[j]; c != 0) return c < 0;
        return compare_system_lists(s[i].systems, s[j].systems) < 0;
      };
      for (std::size_t i = 0; i < s.size(); ++i)
        if (keep[i] && better(i, best)) best = i;
      for (std::size_t i = 0; i < s.size(); ++i)
        keep[i] = keep[i] && compare_system_lists(s[i].systems, s[best].systems) == 0;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (keep[i]) {
        if (kept != i) s[kept] = std::move(s[i]);
        ++kept;
      }
    const bool dropped = kept != s.size();
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(kept), s.end());
    return dropped || closed_first;
  }

  // Closed shell first: fewer electrons must not buy an unpaired electron.
  // When no survivor that leaves every atom closed-shell holds the best
  // totals but one exists, only those survivors stay (a written radical,
  // which has no closed-shell reading, keeps its unpaired electron);
  // whether any was dropped.
  bool keep_closed_shell_first(std::vector<Survivor>& s) const {
    boost::container::small_vector<char, 16> closed(s.size());
    bool any_open = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      closed[i] = !places_unpaired(s[i].restriction);
      any_open = any_open || !closed[i];
    }
    if (!any_open || std::ranges::none_of(closed, [](char c) { return c != 0; })) return false;
    std::size_t best = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
      if (compare_electron_totals(s[i].systems, s[best].systems) < 0) best = i;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (closed[i] && compare_electron_totals(s[i].systems, s[best].systems) == 0) return false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (closed[i]) {
        if (kept != i) s[kept] = std::move(s[i]);
        ++kept;
      }
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(kept), s.end());
    return true;
  }

  // Distinct restrictions, in survivor order (found by hash, confirmed by
  // equality).
  std::vector<const IndexRestriction*> distinct_restrictions(const std::vector<Survivor>& s) {
    std::vector<const IndexRestriction*> distinct;
    if (s.size() == 1) {
      distinct.push_back(&s.front().restriction);
      return distinct;
    }
    restriction_buckets_.clear();
    for (const auto& sv : s) {
      auto& bucket = restriction_buckets_[restriction_hash(sv.restriction)];
      if (std::ranges::any_of(bucket, [&](std::uint32_t i) { return *distinct[i] == sv.restriction; })) continue;
      bucket.push_back(static_cast<std::uint32_t>(distinct.size()));
      distinct.push_back(&sv.restriction);
    }
    check(!distinct.empty(), "non-empty restrictions");
    return distinct;
  }

  // The one restriction, or under MostSaturated the unique greatest of
  // restrictions over the same atoms; none leaves the component open. The
  // atoms are visited by colour (in the context of the survivors' systems
  // when they all hold one member list), then by id.
  const IndexRestriction* restriction_winner(const std::vector<const IndexRestriction*>& distinct, ComponentRun& run) {
    std::vector<Survivor>& s = run.survivors.list();
    const std::uint32_t comp = run.component;
    if (distinct.size() == 1) return distinct.front();
    if (!most_saturated_) return nullptr;
    const auto same_atoms = [&](const IndexRestriction* r) {
      return std::ranges::equal(*r, *distinct.front(), {}, &IndexRestriction::value_type::first,
                                &IndexRestriction::value_type::first);
    };
    if (!std::ranges::all_of(distinct, same_atoms)) return nullptr;
    const IndexRestriction& first = *distinct.front();
    // Unwritten survivors are written one at a time against the first.
    write_systems(run, s.front());
    const bool one_list = std::ranges::all_of(s, [&](const Survivor& sv) {
      if (sv.unwritten) return compare_system_lists(deferred_systems(run, sv), s.front().systems) == 0;
      return compare_system_lists(sv.systems, s.front().systems) == 0;
    });
    const std::vector<std::uint64_t>* colour = &base_colours();
    if (one_list) {
      // Membership only: the electrons are the restrictions' own.
      for (const auto& [members, form] : s.front().systems)
        for (AtomId a : members) context_word_[a.index()] = members.size() + 1;
      colour = &context_colours(comp);
    }
    std::vector<std::uint32_t> order(first.size());
    std::iota(order.begin(), order.end(), 0U);
    std::ranges::sort(order, [&](std::uint32_t x, std::uint32_t y) {
      const AtomId a = first[x].first, b = first[y].first;
      return std::pair{(*colour)[a.index()], a} < std::pair{(*colour)[b.index()], b};
    });
    if (one_list) restore_context(comp);
    using K = ir::AtomFieldKind;
    const auto form_of = [&](std::size_t i, std::uint32_t p) -> const ir::AtomForm& {
      const auto& [a, k] = (*distinct[i])[p];
      return (*candidates_[a.index()])[k];
    };
    const auto compare = [&](std::size_t i, std::size_t j) {
      // Fewer unpaired electrons in total is greater.
      std::int64_t ui = 0, uj = 0;
      for (std::uint32_t p = 0; p < first.size(); ++p) {
        ui = wrapping_add(ui, compare::field_rank(K::UnpairedElectrons, form_of(i, p)));
        uj = wrapping_add(uj, compare::field_rank(K::UnpairedElectrons, form_of(j, p)));
      }
      if (const auto c = uj <=> ui; c != 0) return c;
      // Then a smaller sum of charge sizes: hydrogens are not bought with
      // charges.
      std::int64_t qi = 0, qj = 0;
      for (std::uint32_t p = 0; p < first.size(); ++p) {
        qi = wrapping_add(qi, charge_size(form_of(i, p)));
        qj = wrapping_add(qj, charge_size(form_of(j, p)));
      }
      if (const auto c = qj <=> qi; c != 0) return c;
      // Then, at the first atom in colour order where they differ: more
      // implicit hydrogens, more lone pairs, fewer unpaired electrons.
      for (const std::uint32_t p : order)
        if (const auto c = compare_atom_restriction(form_of(i, p), form_of(j, p)); c != 0) return c;
      return std::strong_ordering::equal;
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < distinct.size(); ++i)
      if (compare(i, best) >= 0) best = i;
    for (std::size_t i = 0; i < distinct.size(); ++i)
      if (i != best && compare(i, best) == 0) return nullptr;
    return distinct[best];
  }

  // The survivor holding the winner with the smallest systems gives the
  // selected systems (by colours in the context of the winner, then by
  // member lists; of equal ones the first); the winner's atoms are narrowed
  // to their candidate. The survivors' systems are not read again: the
  // pick's move out.
  void apply_winner(ComponentRun& run, const IndexRestriction& winner, bool dropped, bool several) {
    std::vector<Survivor>& s = run.survivors.list();
    const std::uint32_t comp = run.component;
    std::vector<std::size_t> holders;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i].restriction == winner) holders.push_back(i);
    check(!holders.empty(), "winner restriction present");
    for (std::size_t i : holders) write_systems(run, s[i]);
    std::size_t pick = holders.front();
    const bool differ = std::ranges::any_of(
        holders, [&](std::size_t i) { return compare_system_lists(s[i].systems, s[pick].systems) != 0; });
    if (differ) {
      std::vector<std::uint64_t> words;
      for (const auto& [a, k] : winner) {
        words.clear();
        colours::feed_candidate(words, (*candidates_[a.index()])[k]);
        context_word_[a.index()] = colours::mix(words, 6);
      }
      const auto& colour = context_colours(comp);
      std::vector<std::vector<std::vector<std::uint64_t>>> keys(s.size());
      for (std::size_t i : holders) keys[i] = colours::colour_systems(s[i].systems, colour);
      restore_context(comp);
      for (std::size_t i : holders) {
        auto order = keys[i] <=> keys[pick];
        if (order == 0) order = compare_system_lists(s[i].systems, s[pick].systems);
        if (order < 0) pick = i;
      }
    }
    for (auto& p : s[pick].systems) {
      if (dropped) tie_atoms_.insert(tie_atoms_.end(), p.first.begin(), p.first.end());
      selected_.push_back(std::move(p));
    }
    for (const auto& [a, k] : winner) {
      const AtomCandidates& list = *candidates_[a.index()];
      if (several && list.size() > 1) tie_atoms_.push_back(a);
      AtomCandidates one{list[k]};
      state_.completions.insert(a, std::move(one));
      lookup_[a.index()] = candidate_valence(state_.completions.get(a)->front());
    }
    // The candidate pointers into the completions stay valid: insert replaces
    // lists in place for atoms already present.
    for (const auto& [a, k] : winner) candidates_[a.index()] = state_.completions.get(a);
  }

  // The numbering-free colours of the molecule's atoms, from their own forms
  // (not their candidates, which earlier components narrow), refined once
  // when a tie first needs them.
  const std::vector<std::uint64_t>& base_colours() {
    if (base_colour_.size() == n_ && colours_ready_) return base_colour_;
    base_colour_.resize(n_);
    const auto forms = m_.atom_forms();
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < n_; ++i) {
      const ir::AtomForm& f = forms[i];
      words.clear();
      const auto* element = f.element.get_if<ir::ElementForm::Lit>();
      words.push_back(element ? element->element.atomic_number() : colours::kOpen);
      words.push_back(colours::num_word(f.charge));
      words.push_back(colours::num_word(f.implicit_hydrogens));
      words.push_back(colours::num_word(f.lone_pairs));
      const Valence own = own_valence(m_, AtomId::from_index(i));
      words.push_back(own ? *own : colours::kOpen);
      words.push_back(declares_aromatic(f));
      base_colour_[i] = colours::mix(words);
    }
    std::vector<AtomId> all(n_);
    for (std::size_t i = 0; i < n_; ++i) all[i] = AtomId::from_index(i);
    refiner().refine(base_colour_, all);
    context_colour_ = base_colour_;
    context_word_.assign(n_, 0);
    colours_ready_ = true;
    return base_colour_;
  }

  colours::Refiner& refiner() {
    if (!refiner_) refiner_.emplace(m_);
    return *refiner_;
  }

  // The base colours refined further inside component c from the words set
  // in context_word_ for its atoms; restore_context(c) clears both.
  const std::vector<std::uint64_t>& context_colours(std::uint32_t c) {
    (void)base_colours();
    for (AtomId a : component(c))
      context_colour_[a.index()] =
          colours::mix(std::array<std::uint64_t, 2>{base_colour_[a.index()], context_word_[a.index()]}, 4);
    refiner().refine(context_colour_, component(c));
    return context_colour_;
  }

  void restore_context(std::uint32_t c) {
    for (AtomId a : component(c)) {
      context_colour_[a.index()] = base_colour_[a.index()];
      context_word_[a.index()] = 0;
    }
  }

  // An atom outside every selected outcome whose candidates all declare an
  // aromatic valence.
  std::optional<SelectOutcome> final_check() const {
    if (!prune_on_error_) return std::nullopt;
    for (const auto& [a, list] : state_.completions.iter())
      if (!covered_[a.index()] && std::ranges::all_of(list, declares_aromatic))
        return contradictory({AromaticityInconsistency::InvalidAromaticValence{a}});
    return std::nullopt;
  }

  SelectOutcome assemble() {
    for (auto& p : selected_) state_.aromatic_systems.push_back(std::move(p));
    auto& ties = state_.tie_breaks;
    ties.insert(ties.end(), tie_atoms_.begin(), tie_atoms_.end());
    std::ranges::sort(ties);
    ties.erase(std::unique(ties.begin(), ties.end()), ties.end());
    return determined(std::move(state_));
  }

  const AromaticityResolver& resolver_;
  const ir::Molecule& m_;
  const std::size_t n_;
  ResolveState state_;
  const HueckelAromaticity* hueckel_;  // only the Hückel rule has ring unions and the 4n + 2 test
  const bool most_saturated_;
  const bool prune_on_error_;

  ScratchLease lease_;
  SelectionScratch& sc_ = *lease_;
  std::vector<const AtomCandidates*>& candidates_ = sc_.candidates;
  std::vector<FlexibleAtom> flexible_;
  std::vector<std::uint32_t>& flexible_of_ = sc_.flexible_of;  // index into flexible_, or kNone
  std::vector<Valence>& lookup_ = sc_.lookup;
  std::vector<char>& qualifies_ = sc_.qualifies;
  ir::RingSet rings_;
  std::vector<std::uint32_t>& component_of_ = sc_.component_of;  // kNone outside every candidate ring
  std::vector<char>& taken_ = sc_.taken;                         // per flexible atom, while ordering
  std::vector<std::pair<AromaticSystemId, std::vector<AtomId>>> existing_;
  std::vector<std::vector<std::uint32_t>> existing_of_;  // per component
  std::vector<AtomSet> candidate_lists_;
  std::vector<std::vector<std::uint32_t>> lists_of_;  // per component
  std::vector<std::uint32_t>& scratch_position_ = sc_.position;
  std::vector<std::uint32_t>& scratch_required_ = sc_.required;
  bool candidate_lists_built_ = false;
  std::vector<AtomId> counted_non_carbon_;  // for the Clar rule
  bool counted_non_carbon_built_ = false;
  HueckelUnionCache& union_cache_ = sc_.union_cache;
  std::optional<HmoComponentPerception> hmo_;  // for the molecular-orbital rule, built when first asked
  std::uint32_t hmo_focus_ = kNone;            // the component it is focused on

  std::vector<PerceivedSystem> selected_;
  std::vector<AtomId> tie_atoms_;
  std::vector<char>& covered_ = sc_.covered;
  std::vector<std::uint32_t>& mark_ = sc_.mark;
  std::uint32_t epoch_ = 0;
  std::unordered_map<std::uint64_t, boost::container::small_vector<std::uint32_t, 1>> restriction_buckets_;

  Incremental incremental_;
  std::vector<std::uint32_t>& cluster_of_ = sc_.cluster_of;  // kNone outside the static clusters
  std::vector<std::uint32_t> dyn_first_;

  // Numbering-free colours, built when a tie first needs them.
  std::vector<std::uint64_t> base_colour_, context_colour_, context_word_;
  bool colours_ready_ = false;
  std::optional<colours::Refiner> refiner_;
};

}  // namespace

std::expected<AromaticitySelection, AromaticityError> AromaticityResolver::select(
    const ir::Molecule& m, ResolveState state, ValenceTieBreak valence_tie_break) const {
  return Selection(*this, m, std::move(state), valence_tie_break).run();
}

}  // namespace vesk::chemistry
