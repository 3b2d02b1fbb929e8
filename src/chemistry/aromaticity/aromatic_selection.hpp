#pragma once
// The selection of the aromaticity step (`AromaticityResolver::select`): one
// call's state, shared by its phases, each in a file of its own:
//   aromaticity_resolver.cpp  the public operations and the order of the phases
//   aromatic_enumeration.cpp  flexible atoms, components, the enumeration of
//                             assignments and its pruning
//   aromatic_evaluation.cpp   the perception rule asked about one assignment
//                             (the incremental Hückel run, the HMO and Clar rules)
//   aromatic_search.cpp       a component with more readings than are tried
//                             one by one, searched in the order of charges
//   aromatic_pairing.cpp      whether a system is a molecule (its atoms of
//                             an odd count pair up along its bonds)
//   aromatic_survivors.cpp    survivors filtered, the tie-breaks, the winner
//                             applied, the final check
//   aromatic_copies.cpp       a costly component's outcome taken by its copies
// Private to the chemistry layer.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "vesk/chemistry/aromaticity/aromaticity.hpp"
#include "vesk/chemistry/aromaticity/aromaticity_resolver.hpp"
#include "vesk/chemistry/aromaticity/hmo.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry::aromatic_selection {

using Valence = std::optional<std::uint8_t>;

inline Valence valence_of_count(const ir::NumForm* count) {
  if (!count) return std::nullopt;
  const auto lit = count->as_lit();
  if (!lit || *lit < 0 || *lit >= 256) return std::nullopt;
  return static_cast<std::uint8_t>(*lit);
}

inline const ir::AromaticValenceForm* aromatic_entry(const ir::AtomForm& f) {
  return f.constraints.empty() ? nullptr : f.constraints.aromatic_valence();
}

inline bool declares_aromatic(const ir::AtomForm& f) {
  const auto* v = aromatic_entry(f);
  return v && v->kind() == ir::AromaticValenceForm::Kind::Present;
}

// The aromatic valence of a candidate: its literal Aromatic count below 256.
inline Valence candidate_valence(const ir::AtomForm& f) {
  const auto* v = aromatic_entry(f);
  return v ? valence_of_count(v->count()) : std::nullopt;
}

// The atom's own aromatic valence: its Aromatic count, none for NotAromatic
// or another count, else its entry in the system holding it. An atom that
// no system holds and that asserts no count takes no part (none), as a
// candidate without a count does: read as 0 it would join every ring union
// with no electrons, and a resolved molecule (benzene fused to a saturated
// ring) could not be resolved again.
Valence own_valence(const ir::Molecule& m, AtomId a);

// Whether anything in the molecule speaks of aromaticity.
bool mentions_aromaticity(const ir::Molecule& m);

// Member lists compared element by element, a proper prefix first.
std::strong_ordering compare_system_lists(std::span<const PerceivedSystem> a, std::span<const PerceivedSystem> b);

// The members and the electrons of a survivor's systems.
std::pair<std::uint64_t, std::int64_t> electron_totals(std::span<const PerceivedSystem> systems);

// The charges a reading gives the atoms whose charge the molecule leaves
// open, in the order a chemist completes a skeleton: the net charge nearest
// zero, then (MostSaturated) the least sum of their squares, the fewest
// charged atoms, the fewest charged carbons. Less is better. A written
// charge is the writer's and takes no part: it buys no opposite charge.
struct ChargeKey {
  std::int64_t net = 0;  // the size of the net charge
  std::int64_t squares = 0;
  std::int64_t charged = 0;
  std::int64_t carbons = 0;
  friend auto operator<=>(const ChargeKey&, const ChargeKey&) = default;
};

// One candidate's part of a charge key: its charge, and whether it is a
// carbon's; zero when the atom's own charge is written.
struct ChargeTerm {
  std::int64_t charge = 0;
  bool carbon = false;
};

// Sums terms into a key; under Strict only the net counts (the model never
// guesses beyond the net charge nearest zero).
class ChargeSum {
 public:
  ChargeSum() = default;
  // A sum ranked by the size of its net less `aim`.
  explicit ChargeSum(std::int64_t aim) : net_(aim == INT64_MIN ? INT64_MAX : -aim) {}
  void add(ChargeTerm t) {
    net_ = saturating(net_, t.charge);
    squares_ = saturating(squares_, t.charge > 3037000499 || t.charge < -3037000499 ? INT64_MAX : t.charge * t.charge);
    charged_ += t.charge != 0;
    carbons_ += t.charge != 0 && t.carbon;
  }
  ChargeKey key(bool most_saturated) const {
    const std::int64_t size = net_ == INT64_MIN ? INT64_MAX : (net_ < 0 ? -net_ : net_);
    if (!most_saturated) return {size, 0, 0, 0};
    return {size, squares_, charged_, carbons_};
  }

 private:
  static std::int64_t saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
    return out;
  }
  std::int64_t net_ = 0, squares_ = 0, charged_ = 0, carbons_ = 0;
};

// The order of readings under the electron tie-break: the most atoms in
// systems, then the charges, then the fewest π electrons. Less is better.
struct ReadingKey {
  std::int64_t members = 0;  // negated: more members is less
  ChargeKey charges;
  std::int64_t electrons = 0;
  friend auto operator<=>(const ReadingKey&, const ReadingKey&) = default;
};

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

std::uint64_t restriction_hash(const IndexRestriction& r);
std::uint64_t survivor_hash(const Survivor& s);

// Survivors in the order found, without repeats (found by hash, confirmed
// by equality).
class SurvivorList {
 public:
  void add(Survivor s);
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

inline AromaticitySelection determined(ResolveState s) { return AromaticitySelection::determined(std::move(s)); }
inline AromaticitySelection underdetermined(ResolveState s) {
  return AromaticitySelection::underdetermined(std::move(s));
}
inline AromaticitySelection contradictory(AromaticityInconsistency i) {
  return AromaticitySelection::contradictory({AromaticityContradiction::Inconsistency{i}});
}

// The most combinations of candidates one component may try: beyond it the
// selection is underdetermined before any perception runs.
inline constexpr std::uint64_t kMaxCombinationsPerComponent = 4096;
// The most units of work one selection spends on its readings, over all its
// components: a flexible atom summed or an atom joined by a pass over the
// sets, an atom written into a system or read by the pairing check, a ring
// or union atom read by the rule. Past it every component stays open.
inline constexpr std::uint64_t kSelectionWork = aromatic_selection_budget;
// The work every selection of this thread has spent (aromatic_work_spent):
// the units the budgets count, and for each node a best-first search
// orders kQueueMeterWork more (its place in the queue costs more than the
// unit its budget counts).
inline thread_local std::uint64_t thread_work = 0;
inline constexpr std::uint64_t kQueueMeterWork = 32;
// The largest ring each rule is given. The molecular-orbital rule sees the
// same rings as the Hückel rule's default limit; Clar sextets are six-rings,
// so larger rings never take part.
inline constexpr std::size_t kHmoMaxRingSize = 22;
inline constexpr std::size_t kClarMaxRingSize = 6;
inline constexpr std::uint32_t kNone = UINT32_MAX;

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
inline bool admits_hueckel_count(std::uint64_t lo, std::uint64_t hi) {
  const std::uint64_t from = std::max<std::uint64_t>(lo, 2);
  return from + (6 - from % 4) % 4 <= hi;
}

// Whether an aromatic system's atoms of an odd count (one electron, or
// three) can be paired by double bonds along the bonds between its members:
// a perfect matching among them. A system without one is no molecule: no
// Kekulé structure draws it, and its electrons do not close into pairs (an
// odd count among them fails at once). A greedy pass that settles atoms with
// the fewest free neighbours first decides most systems; augmenting paths
// from the atoms it leaves free the rest. The tables are kept from one
// system to the next.
class Pairing {
 public:
  // `members` ascending, `counts` aligned with them.
  bool pairs_up(const graph::Csr& graph, std::span<const AtomId> members, std::span<const std::int64_t> counts);
  bool pairs_up(const graph::Csr& graph, std::span<const NodeId> members, std::span<const std::int64_t> counts);

 private:
  template <class Member>
  bool pairs_up_of(const graph::Csr& graph, std::span<const Member> members, std::span<const std::int64_t> counts);
  static constexpr std::size_t kSmall = 64;
  // A greedy pairing of at most kSmall atoms given as bit sets of their
  // neighbours: true where it pairs every atom (false proves nothing).
  static bool pairs_greedily(std::span<const std::uint64_t> near);
  bool augment(std::uint32_t root);

  std::vector<AtomId> odd_;
  std::vector<std::uint32_t> local_, start_, adj_, mate_, free_degree_, forced_;
  std::vector<std::uint32_t> parent_, base_, queue_;
  std::vector<char> used_, blossom_, path_;
};

// Numbering-free colours of atoms: a colour refinement of the molecule
// graph from what each atom is (its fields and candidates) and what each
// bond is, so that two writings of one molecule give their corresponding
// atoms the same colour. Ties between outcomes are broken by these colours
// first; the atom id decides only among atoms no colour tells apart, which a
// symmetry of the molecule usually exchanges, so any pick among them gives
// the same molecule.
namespace colours {

inline constexpr std::uint64_t kOpen = 0x9e3779b97f4a7c15ULL;  // a field that is not a literal

std::uint64_t mix(std::span<const std::uint64_t> words, std::uint64_t seed = 0);
std::uint64_t num_word(const ir::NumForm& f);
// The fields of a candidate the aromaticity step and its tie-breaks read.
void feed_candidate(std::vector<std::uint64_t>& words, const ir::AtomForm& f);
// A bond's colour in a canonical labelling of atoms and bonds (its order and
// aromatic constraint; odd, so that it sorts apart from atoms' colours with
// their lowest bit cleared).
std::uint64_t labelling_bond_colour(const ir::BondForm& f);

// Refines `colour` over `atoms` until the number of colours among them stops
// growing, or about kRefineBudget neighbour entries have been read (one
// round at least). Atoms outside `atoms` keep their colours and are read as
// they are. Each round depends on colours and the graph alone, never on ids.
class Refiner {
 public:
  explicit Refiner(const ir::Molecule& m);
  void refine(std::vector<std::uint64_t>& colour, std::span<const AtomId> atoms);

 private:
  std::size_t distinct(const std::vector<std::uint64_t>& colour, std::span<const AtomId> atoms);

  const ir::Molecule& m_;
  std::vector<std::uint64_t> labels_, next_, words_, seen_;
};

// A systems list written in colours: each system's colour list, the lists
// ascending.
std::vector<std::vector<std::uint64_t>> colour_systems(std::span<const PerceivedSystem> systems,
                                                       const std::vector<std::uint64_t>& colour);

}  // namespace colours

// The Hückel rule over one component, evaluated per assignment from what
// the assignment changes. The candidate rings and their unions stay the
// same for every assignment (every choice of every flexible atom is a
// count), so the sets that hold no flexible atom pass or fail once: those
// that pass are merged once into static clusters. Each assignment tests
// only the sets holding a flexible atom and joins the clusters they touch.
struct Incremental {
  // Sets holding a flexible atom, in classes that pass together: per
  // class its flexible atoms, the sum of the others' counts and its sets
  // [dyn_class_offsets[k], dyn_class_offsets[k + 1]); per set what it
  // joins when it passes: the static clusters it touches, each once, and
  // its atoms outside them.
  std::vector<AtomId> dyn_flex, dyn_free;
  std::vector<std::uint32_t> dyn_flex_offsets, dyn_free_offsets, dyn_class_offsets;
  std::vector<std::uint32_t> dyn_clusters, dyn_cluster_offsets;
  std::vector<std::uint64_t> dyn_fixed;
  // Per class: the atoms outside the clusters its sets hold, each once,
  // with the first of its sets that holds it.
  std::vector<AtomId> class_free;
  std::vector<std::uint32_t> class_free_first, class_free_offsets;
  // The atoms outside the clusters the last pass marked, in the order met.
  std::vector<AtomId> free_marked;
  // Per node (clusters, then sets): its system while systems are written.
  std::vector<std::uint32_t> group;
  // The atoms of a reading's systems together, and their counts.
  std::vector<AtomId> members;
  std::vector<std::int64_t> counts;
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
  std::uint32_t sets() const { return static_cast<std::uint32_t>(dyn_cluster_offsets.size() - 1); }
  std::uint32_t classes() const { return static_cast<std::uint32_t>(dyn_fixed.size()); }
  // Every table emptied and every count zeroed, the storage kept for the
  // next component.
  void clear() {
    dyn_flex.clear();
    dyn_free.clear();
    dyn_flex_offsets.clear();
    dyn_free_offsets.clear();
    dyn_class_offsets.clear();
    dyn_clusters.clear();
    dyn_cluster_offsets.clear();
    dyn_fixed.clear();
    class_free.clear();
    class_free_first.clear();
    class_free_offsets.clear();
    free_marked.clear();
    group.clear();
    members.clear();
    counts.clear();
    cluster_atoms.clear();
    cluster_offsets.clear();
    static_members = 0;
    static_electrons = 0;
    parent.clear();
    stamp.clear();
    passing.clear();
    static_covered = false;
  }
};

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
  std::vector<std::uint32_t> mark, position, required, cluster_of, choice;
  HueckelUnionCache union_cache;
  Pairing pairing;
  std::vector<std::size_t> open_members;
  Incremental incremental;
};

class ScratchLease {
 public:
  ScratchLease();
  ~ScratchLease();
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  SelectionScratch& operator*() const { return *scratch_; }

 private:
  static std::unique_ptr<SelectionScratch>& spare();
  std::unique_ptr<SelectionScratch> scratch_;
  int exceptions_;
};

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

  SelectOutcome run();

 private:
  // A rule's rejection of one assignment, ranked: missing parameters, then
  // invalid input, then non-benzenoid input; then by text.
  struct Rejection {
    int rank;
    std::string text;
    SelectOutcome outcome;
    bool before(const Rejection& other) const { return std::tie(rank, text) < std::tie(other.rank, other.text); }
  };
  // A search that stopped at its budget: the atoms it leaves open, and why.
  struct BudgetStop {
    OpenReason reason;
    std::vector<AtomId> atoms;
  };
  using PerceptionFailure = std::variant<Rejection, SelectOutcome, BudgetStop>;

  using Positions = boost::container::small_vector<std::uint32_t, 16>;

  // The survivors of one component and what they were found with.
  struct ComponentRun {
    std::uint32_t component = 0;
    Positions order;  // enumeration positions: indices into flexible_
    boost::container::small_vector<AtomId, 8> required;
    SurvivorList survivors;
    // An outcome that ends the selection after this component.
    std::optional<SelectOutcome> early;
    // A search past its budget: the component stays open, the others go on.
    std::optional<BudgetStop> stop;
    // Whether the rule perceived some assignment, and its first-ranked
    // rejection of the others.
    bool perceived_any = false;
    std::optional<Rejection> rejection;
    // Whether a reading that is a molecule and loses on totals was left
    // out, and whether one apart from the best in its charges alone was.
    bool dropped_worse = false;
    bool charges_decided = false;
    // Whether a survivor was dropped on the way to the restrictions; whether
    // the choice waits for the molecule's later rings (readings that may be
    // one molecule once they are chosen), and whether it may wait no more.
    bool dropped = false;
    bool waiting = false;
    bool last_chance = false;
    // Whether the readings were searched best first (past the budget of
    // trying them one by one), which may stop at the first tie it meets.
    bool searched = false;
    // Whether the search read every reading of its best cell, a tie among
    // them: the tie's readings are then all read.
    bool cell_read = false;
    // Whether the incremental Hückel run evaluated the assignments, and
    // whether (under the Strict tie-break) its survivors' systems are left
    // unwritten until read.
    bool incremental = false;
    bool deferred = false;
    // The incremental run's readings under the electron tie-break, noted
    // with their keys until settled (settle_pending): each reading's choices
    // at pending_choices[first, first + positions).
    struct Pending {
      ReadingKey key;
      bool closed = false;
      std::uint32_t first = 0;
    };
    std::vector<Pending> pending;
    std::vector<std::uint32_t> pending_choices;
    // Under Strict: the readings of the most members and the net charge
    // nearest zero (the first such group's charges), and whether two of
    // them charge other atoms. Then the model does not choose: the charges
    // stay open, whatever the electrons say.
    bool have_group = false;
    std::int64_t group_members = 0;
    std::int64_t group_net = 0;
    std::vector<std::pair<AtomId, std::int64_t>> group_charges;
    bool charges_open = false;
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

  // Pruning: for each candidate list inside the component holding a
  // required atom, its shape; for each required atom, its lists.
  struct Pruning {
    std::vector<ListShape> shapes;
    std::vector<std::vector<std::uint32_t>> lists_of_required;
    // Per position: the required atoms one of whose lists holds it, the
    // only ones whose answer can change when it is placed.
    std::vector<std::vector<std::uint32_t>> required_of_position;
  };

  // The work of the readings, towards kSelectionWork; past it the
  // selection ends with every component open (past_work_budget).
  void charge(std::uint64_t units) const {
    work_ += units;
    thread_work += units;
    if (work_ > kSelectionWork) work_passed_ = true;
  }
  SelectOutcome past_work_budget();
  // Whether some required atom of the component lies in no ring the rule
  // can ever take: then no reading holds it.
  bool required_outside_rule(std::uint32_t c) const;

  // Copies (aromatic_copies.cpp). A component whose readings cost at least
  // kKeepWork units keeps what it settled; a component alike to it takes it.
  static constexpr std::uint64_t kKeepWork = aromatic_kept_work;
  struct CopyPiece {
    std::vector<AtomId> atoms;  // the piece its bonds join, ascending
    std::uint64_t summary = 0;
    bool labelled = false, failed = false;
    std::vector<AtomId> order;  // the atoms in canonical order
    std::vector<std::uint64_t> key;
  };
  struct Kept {
    std::uint32_t component = 0;
    CopyPiece piece;
    std::vector<AtomId> covered, ties;
    std::vector<PerceivedSystem> systems;
    std::vector<OpenAtom> stopped;
    std::vector<std::pair<AtomId, std::uint32_t>> winner;
    std::vector<AtomId> picked;
    // The candidates of the atoms it narrowed, as they were.
    std::vector<std::pair<AtomId, AtomCandidates>> before;
  };
  // How far the selection's lists had grown before a component.
  struct Settled {
    std::size_t selected = 0, ties = 0, stopped = 0, narrowed = 0;
  };
  std::optional<CopyPiece> copy_piece(std::uint32_t c);
  const AtomCandidates* listed_before(AtomId a, const Kept* kept) const;
  bool label_piece(CopyPiece& piece, std::uint32_t c, const Kept* kept);
  std::optional<std::vector<std::pair<AtomId, AtomId>>> copy_of(Kept& kept, CopyPiece& piece, std::uint32_t c);
  void keep_outcome(std::uint32_t c, CopyPiece piece, const Settled& before);
  void take_outcome(const Kept& kept, const std::vector<std::pair<AtomId, AtomId>>& image);

  // Components and enumeration (aromatic_enumeration.cpp).
  void index_candidates();
  bool has_unsettled_count() const;
  void collect_flexible_atoms();
  void group_components();
  bool past_product_budget(std::uint32_t c) const;
  void stop_at(const BudgetStop& stop);
  SelectOutcome past_budget(std::span<const AtomId> atoms, OpenReason reason) const;
  SelectOutcome stopped_outcome() const;
  SelectOutcome past_budget_at_claims() const;
  std::vector<AtomId> sextet_components() const;
  void note_existing_systems();
  Positions enumeration_order(std::uint32_t c);
  boost::container::small_vector<AtomId, 8> required_atoms(std::uint32_t c) const;
  std::span<const AtomSet* const> candidate_lists_of(std::uint32_t c);
  Pruning pruning_for(const ComponentRun& run);
  bool list_feasible(const ListShape& s, const ComponentRun& run, std::span<const std::uint32_t> chosen,
                     std::size_t placed) const;
  bool satisfiable(const Pruning& p, const ComponentRun& run, std::span<const std::uint32_t> chosen, std::size_t placed,
                   std::vector<char>& memo) const;
  bool still_satisfiable(const Pruning& p, const ComponentRun& run, std::span<const std::uint32_t> chosen,
                         std::size_t placed) const;
  ComponentRun enumerate_component(std::uint32_t c);
  ComponentRun search_component(std::uint32_t c);  // aromatic_search.cpp
  // The positions of a search in a canonical order of the component's atoms.
  void order_canonically(ComponentRun& run, std::uint32_t c);
  void read_incremental(ComponentRun& run, std::span<const std::uint32_t> chosen);
  std::vector<std::pair<AtomId, std::int64_t>> charges_of(const ComponentRun& run,
                                                          std::span<const std::uint32_t> chosen) const;
  // Notes one reading (a molecule) in the Strict charge group.
  void note_charges(ComponentRun& run, std::int64_t members, std::int64_t net,
                    std::vector<std::pair<AtomId, std::int64_t>> charges);
  static void settle_rejection(ComponentRun& run);
  void evaluate(ComponentRun& run, std::span<const std::uint32_t> chosen);
  void add_survivor(ComponentRun& run, std::span<const std::uint32_t> chosen, std::vector<PerceivedSystem> systems);
  void add_survivor_to(SurvivorList& into, const ComponentRun& run, std::span<const std::uint32_t> chosen,
                       std::vector<PerceivedSystem> systems);
  IndexRestriction restriction_of(const ComponentRun& run, std::span<const std::uint32_t> chosen) const;
  bool unpaired_at(AtomId a, std::uint32_t k) const;
  bool places_unpaired(const IndexRestriction& r) const;
  bool places_unpaired(const ComponentRun& run, std::span<const std::uint32_t> chosen) const;
  ChargeTerm charge_term(AtomId a, std::uint32_t k) const;
  // The net charge component c's readings aim at (0 unless the state names
  // one).
  std::int64_t net_aim(std::uint32_t c) const;
  ChargeKey charge_key(const IndexRestriction& r) const;
  ChargeKey charge_key(const ComponentRun& run, std::span<const std::uint32_t> chosen) const;

  ReadingKey reading_key(const Survivor& s) const;
  std::vector<std::pair<AtomId, std::int64_t>> charges_of(const IndexRestriction& r) const;
  bool is_molecule(std::span<const PerceivedSystem> systems);
  void note_open_shells();
  bool may_be_molecule(std::uint32_t c);
  bool open_shell_at(AtomId a) const;

  // The rule asked about one assignment (aromatic_evaluation.cpp).
  std::expected<std::vector<PerceivedSystem>, PerceptionFailure> perceive(std::uint32_t c);
  bool counted_non_carbon_outside(std::uint32_t c);
  std::vector<PerceivedSystem> perceive_hueckel_in(std::uint32_t c);
  bool build_incremental(const ComponentRun& run);
  void drop_incremental(std::uint32_t c);
  std::uint32_t inc_find(std::uint32_t x);
  void inc_unite(std::uint32_t a, std::uint32_t b);
  std::pair<std::uint64_t, std::int64_t> incremental_pass();
  void join_passing();
  void evaluate_incremental(ComponentRun& run, std::span<const std::uint32_t> chosen);
  std::vector<PerceivedSystem> incremental_systems();
  std::vector<PerceivedSystem> deferred_systems(const ComponentRun& run, const Survivor& sv);
  void write_systems(const ComponentRun& run, Survivor& sv);
  void settle_pending(ComponentRun& run);

  // Survivors, tie-breaks and the result (aromatic_survivors.cpp).
  std::optional<SelectOutcome> choose(ComponentRun& run);
  void decide(ComponentRun& run);
  bool apply_electron_tie_break(ComponentRun& run);
  bool keep_closed_shell_first(std::vector<Survivor>& s) const;
  std::vector<const IndexRestriction*> distinct_restrictions(const std::vector<Survivor>& s);
  const IndexRestriction* restriction_winner(const std::vector<const IndexRestriction*>& distinct, ComponentRun& run);
  void apply_winner(ComponentRun& run, const IndexRestriction& winner, bool dropped, bool several);
  const std::vector<std::uint64_t>& base_colours();
  colours::Refiner& refiner();
  const std::vector<std::uint64_t>& context_colours(std::uint32_t c);
  void restore_context(std::uint32_t c);
  const ir::Molecule& piece_holding(AtomId a);
  std::optional<SelectOutcome> final_check() const;
  SelectOutcome assemble();

  const AromaticityResolver& resolver_;
  const ir::Molecule& m_;
  const std::size_t n_;
  ResolveState state_;
  const HueckelAromaticity* hueckel_;  // only the Hückel rule has ring unions and the 4n + 2 test
  const bool most_saturated_;
  const bool prune_on_error_;

  ScratchLease lease_;
  SelectionScratch& sc_ = *lease_;
  Pairing& pairing_ = sc_.pairing;
  std::vector<std::size_t>& open_members_ = sc_.open_members;
  bool open_shells_known_ = false, open_shells_ = false;
  std::vector<const AtomCandidates*>& candidates_ = sc_.candidates;
  std::vector<FlexibleAtom> flexible_;
  std::vector<std::uint32_t>& flexible_of_ = sc_.flexible_of;  // index into flexible_, or kNone
  std::vector<Valence>& lookup_ = sc_.lookup;
  // The candidate lists the selection reads in place of an atom's own where
  // it sets some aside (index_candidates); reserved up front, never moved.
  std::vector<AtomCandidates> read_lists_;
  // Per atom: the candidate a flexible atom is given in the reading being
  // evaluated, else kNone.
  std::vector<std::uint32_t>& choice_ = sc_.choice;
  std::vector<char>& qualifies_ = sc_.qualifies;
  ir::RingSet rings_;
  std::vector<std::uint32_t>& component_of_ = sc_.component_of;  // kNone outside every candidate ring
  std::vector<char>& taken_ = sc_.taken;                         // per flexible atom, while ordering
  std::vector<std::pair<AromaticSystemId, std::vector<AtomId>>> existing_;
  std::vector<std::vector<std::uint32_t>> existing_of_;  // per component
  // The atoms of every ring, ascending (built when first needed), and per
  // component the member lists inside it: its rings', then its unions
  // (held by the union cache), listed when the component is first read.
  std::vector<AtomSet> ring_lists_;
  std::vector<std::vector<const AtomSet*>> lists_of_;
  std::vector<char> lists_listed_;
  std::vector<std::uint32_t>& scratch_position_ = sc_.position;
  std::vector<std::uint32_t>& scratch_required_ = sc_.required;
  std::vector<AtomId> counted_non_carbon_;  // for the Clar rule
  bool counted_non_carbon_built_ = false;
  HueckelUnionCache& union_cache_ = sc_.union_cache;
  std::optional<HmoComponentPerception> hmo_;  // for the molecular-orbital rule, built when first asked
  std::uint32_t hmo_focus_ = kNone;            // the component it is focused on

  // The atoms of every component a search left open at its budget, with
  // the reason; named together once every component has had its turn.
  std::vector<OpenAtom> stopped_;
  // The components whose choice waits for the rings after them.
  std::vector<ComponentRun> waiting_;

  mutable std::uint64_t work_ = 0;
  mutable bool work_passed_ = false;
  // The candidate lists winners replaced, to be put back where the work
  // budget leaves every component open.
  std::vector<std::pair<AtomId, AtomCandidates>> narrowed_;
  std::vector<Kept> kept_;
  // Per atom, the root of the piece the bonds join it into, and per root the
  // ring components the piece holds (built when a copy is first looked for).
  std::vector<std::uint32_t> piece_root_, piece_components_;

  std::vector<PerceivedSystem> selected_;
  std::vector<AtomId> tie_atoms_;
  std::vector<char>& covered_ = sc_.covered;
  std::vector<std::uint32_t>& mark_ = sc_.mark;
  std::uint32_t epoch_ = 0;
  std::unordered_map<std::uint64_t, boost::container::small_vector<std::uint32_t, 1>> restriction_buckets_;

  Incremental& incremental_ = sc_.incremental;
  std::vector<std::uint32_t>& cluster_of_ = sc_.cluster_of;  // kNone outside the static clusters
  std::vector<std::uint32_t> dyn_first_;

  // Numbering-free colours, built when a tie first needs them.
  std::vector<std::uint64_t> base_colour_, context_colour_, context_word_;
  bool colours_ready_ = false;
  std::optional<colours::Refiner> refiner_;

  // The molecule's components (atoms joined by any relation or constraint),
  // and each atom's component and id in it, split when a tie first compares
  // molecules.
  std::vector<ir::Molecule> pieces_;
  std::vector<std::pair<std::uint32_t, AtomId>> piece_of_;
  // Per piece: its atoms as (id in the piece, id in the molecule).
  std::vector<std::vector<std::pair<AtomId, AtomId>>> piece_sources_;
  // Per atom: whether a tie's pick among readings a symmetry exchanges
  // narrowed it.
  std::vector<char> picked_;
};

}  // namespace vesk::chemistry::aromatic_selection
