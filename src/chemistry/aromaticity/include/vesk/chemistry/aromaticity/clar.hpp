#pragma once
// The Clar sextet rule, for benzenoid input.
//
// Any atom that is not a literal carbon yet has an aromatic-valence count
// fails the call (ClarError). Candidates are the rings of the ring set (in
// its order) of exactly six literal carbons, each with a count; a largest set
// of pairwise atom-disjoint candidates is chosen, and their atoms (ascending,
// without repetition) form one system with the lookup's counts, charge 0,
// no unpaired electrons and spin multiplicity 1.
//
// The aromaticity resolver keeps the systems that lie inside one ring
// component, so it asks the rule once per component, over that component's
// rings alone (`find_among_rings`): each ring system gets one system of its
// own sextets. Two benzenes, biphenyl or terphenyl thus get one six-atom
// system per ring, where one system over all of them would lie in no
// component and be dropped. A single ring system gets exactly the system
// the whole-molecule call gives; a whole-molecule call (`find_from_rings`)
// still reports all sextets together.
//
// Under the default failure policies a fused system such as naphthalene is
// contradictory: one sextet leaves the other ring's atoms, which require an
// aromatic system, uncovered ("aromatic valence at atom AtomId(0) cannot
// produce a valid aromatic system"). Use `aromatic_valence_failure = Keep`
// for fused benzenoids.
//
// The choice is an exact maximum independent set of the conflict graph,
// searched per group of touching candidates: exponential in the size of a
// group in the worst case, and otherwise linear in the rings given (the
// conflicts come from sorted atom incidences, not tables over the
// molecule), so many ring systems cost the sum of their own searches. The
// rule gives each group a budget of `kMaxSextetBranches` branching nodes;
// past it the call fails with a BudgetExceeded ClarError ("Clar sextet
// search passed its budget of 2000000 branches per group of touching
// sextets"), which the aromaticity resolver reports as underdetermined.
//
// Which largest set is taken follows the molecule, not its numbering, and
// so does whether it is found within the budget. Groups of at most 20
// candidates are searched in the ring order given (such a search opens at
// most 2^20 - 1 branching nodes, within the budget in any order); larger
// groups only in the canonical order below, which decides their sets.
// Where the set found is the only largest one (in each group of touching
// candidates, none as large is left once any chosen ring is taken out;
// only groups searched in the given order are checked) it is taken.
// Otherwise the connected piece of the molecule holding the candidates is
// labelled canonically (nauty; atoms coloured by their forms, their counts
// and whether an aromatic system of the molecule holds them, bonds by
// their forms, a configured stereo flag by its configuration read against
// its ligands ordered by colours refined over their neighbourhoods, so
// sides that differ only as R from S or E from Z are told apart), the
// candidates are ordered by the sorted canonical
// positions of their atoms, rings wholly inside aromatic systems of the
// molecule first (without such rings, walked breadth first over shared
// atoms in that order, which keeps the search's clique bound tight, and,
// if that search passes its budget, walked again from the candidates
// touching the fewest others, so that the search's frontier stays about
// one row of a flake wide), and
// the search takes the first largest set in that order: one molecule for every numbering, and the sextets an earlier
// reading placed where they are a largest set. Where the set found in the
// given ring order gives the same molecule (same canonical labelling with
// the sextet atoms set apart), and no candidate lies in such a system, it
// stands instead, so naphthalene keeps the sextet of its first ring. The
// labellings of one choice may spend `kMaxSextetLabelSteps` (each costs
// the nodes and edges of the labelled piece, once and once more per node
// of its search); past it the call fails with a BudgetExceeded ClarError
// ("Clar sextet choice passed its budget of 16777216 labelling steps"),
// reported alike. A call with a choice thus costs the size of its piece,
// on top of the search. The search of a group keeps the states of its
// frontier along the order first (see
// `graph::maximum_independent_set_within`; within the same budget), then
// branches.
//
// Measured through the resolver under atom typing with Keep, numbered at
// random (bench/numbering_limits.py --only clar): parallelogram flakes of
// 8 x 8 hexagons in 2 ms, 16 x 16 in 0.15 s, 20 x 20 (400 rings) in 0.3 s
// in every numbering; from 21 x 21 the budget is passed in every numbering
// (about 0.3 s). Acenes and phenacenes of 400 rings take about 15 ms. Through the aromaticity step, 79 copies of a
// 7 x 7 flake take about 48 ms, 79 times one copy (growth exponent 0.99;
// 15 ms before the labelled choice); the whole rule on a 40-ring acene
// 0.6 ms (0.012 ms before), most of it the labellings.
//
// The rule's calls within one call into the library (one reading of a
// text, one resolution of a molecule: ClarChoiceScope) share one budget of
// `kMaxSextetCallWork` units, however many aromaticity selections the call
// runs (a text is resolved several times as it is read); outside any such
// scope, one aromaticity selection has its own (see ClarCall). Each search
// and each labelling is charged once in the call: a ring system alike to
// one chosen already in the canonical order, in this selection or an
// earlier one of the call, takes that choice after its own labelling,
// without a search and at no further charge, and a labelling of a piece
// labelled already in the call (the same numbered piece with the same
// colours) is taken again without being charged. Copies of the icosahedral
// C240 under the SMILES valence, each written in its own random order
// (bench/bounded_work.py --only clar): one copy in about 0.05 s, 42 copies
// (10,080 atoms) in about 0.4 s, growth exponent about 0.5; 18 copies of
// C540 end at the budget in about 0.5 s (a search past its budget per group
// is kept for the call too). Past the budget the whole call ends there: a
// resolution or reading whose later selection passed it is resolved again,
// and stops at its first sextet choice (Resolver::resolve, SMILES ingest).
// Ten parallelograms of 16 x 16 to 20 x 20 hexagons in one text, whose
// first resolution spends about 0.7 of the budget and whose probes pass it,
// end at the budget in about 3.5 s (before, with a budget per selection,
// they were read in about 4.5 s).

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vesk/chemistry/aromaticity/aromaticity.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry {

// The branching nodes the Clar rule allows its sextet search per group of
// touching sextets.
inline constexpr std::uint64_t kMaxSextetBranches = 2'000'000;

// The steps the Clar rule allows the canonical labellings behind one choice
// among several largest sets of sextets (a labelling costs the nodes and
// edges of the labelled piece, once and once more per node of its search).
inline constexpr std::uint64_t kMaxSextetLabelSteps = std::uint64_t{1} << 24;

// The units of work the Clar rule allows all its searches and labellings
// within one call into the library together, or within one aromaticity
// selection outside any (see ClarCall).
inline constexpr std::uint64_t kMaxSextetCallWork = std::uint64_t{1} << 26;

// The ring ids of one maximum set of pairwise atom-disjoint rings among
// `candidates`, in the order the independent-set search returns them.
std::vector<ir::RingId> select_disjoint_sextets(const ir::RingSet& rings, std::span<const ir::RingId> candidates);

// The same with at most `max_branches` branching nodes per group of
// touching candidates, or none past it.
std::optional<std::vector<ir::RingId>> select_disjoint_sextets_within(const ir::RingSet& rings,
                                                                      std::span<const ir::RingId> candidates,
                                                                      std::uint64_t max_branches);

// A budget of units of work: `spend` takes from it until it is passed, and
// then fails for good.
class ClarWork {
 public:
  explicit ClarWork(std::uint64_t budget) : budget_(budget), left_(budget) {}
  // Takes `units` from the budget; false, and the budget passed for good,
  // past it.
  bool spend(std::uint64_t units) {
    if (passed_ || units > left_) {
      left_ = 0;
      passed_ = true;
      return false;
    }
    left_ -= units;
    return true;
  }
  std::uint64_t budget() const { return budget_; }
  std::uint64_t left() const { return left_; }
  bool passed() const { return passed_; }

 private:
  std::uint64_t budget_;
  std::uint64_t left_;
  bool passed_ = false;
};

// The work that the calls of the rule within one aromaticity selection
// share (ClarCallScope): one budget of `kMaxSextetCallWork` units for all
// their searches and labellings (a state kept or a branching node opened by
// a search, a labelling step), past which every call fails with a
// BudgetExceeded ClarError ("Clar sextet choices passed their budget of
// 67108864 units of work"); and the choices made in the canonical order,
// each under the canonical key of its labelled piece. A ring system alike
// to one chosen already (the same piece up to renumbering, with the same
// counts) takes that choice through its own labelling, without a search:
// the sextets it would have got, since a choice in the canonical order
// follows the labelled piece alone. Made while a ClarChoiceScope is open on
// its thread, its budget is the scope's, which every selection of the call
// spends from (it must not outlive the scope); otherwise it is its own.
class ClarCall {
 public:
  ClarCall();
  ClarCall(const ClarCall&) = delete;
  ClarCall& operator=(const ClarCall&) = delete;
  // Takes `units` from the budget; false, and the budget passed for good,
  // past it.
  bool spend(std::uint64_t units) { return work_->spend(units); }
  std::uint64_t budget() const { return work_->budget(); }
  std::uint64_t left() const { return work_->left(); }
  bool passed() const { return work_->passed(); }
  // Choices: the chosen rings of a piece, each as the sorted canonical
  // positions of its six atoms.
  using Key = std::vector<std::uint32_t>;
  using Choice = std::vector<std::array<std::uint32_t, 6>>;
  const Choice* find(const Key& key) const {
    const auto it = choices_.find(key);
    return it == choices_.end() ? nullptr : &it->second;
  }
  void keep(Key key, Choice choice) { choices_.emplace(std::move(key), std::move(choice)); }
  std::size_t kept() const { return choices_.size(); }

 private:
  ClarWork own_;
  ClarWork* work_;
  std::map<Key, Choice> choices_;
};

// Makes `call` the work that the rule's calls on this thread share while
// the scope lives (one aromaticity selection); the call shared before comes
// back at its end. Outside any scope, each call of the rule stands alone.
class ClarCallScope {
 public:
  explicit ClarCallScope(ClarCall& call);
  ~ClarCallScope();
  ClarCallScope(const ClarCallScope&) = delete;
  ClarCallScope& operator=(const ClarCallScope&) = delete;

 private:
  ClarCall* previous_;
};

// Whether the work that the rule's calls on this thread share (the open
// ClarCall's) has passed its budget: past it every later call with a
// candidate sextet fails, whichever ring system it is asked about.
bool clar_call_passed();

struct ClarChoiceCache;

// The span of one call into the library (one reading of a text, one
// resolution of a molecule) on this thread: the rule's calls within it
// spend one budget of `kMaxSextetCallWork` units, over all the aromaticity
// selections the call runs; the choices made in the canonical order are
// kept for the selections that follow in the same call (a text is resolved
// several times as it is read, over the same ring systems), and so are the
// labellings done. A choice or a labelling taken again costs nothing more:
// the work is charged once, when it is done. Past the budget, every later
// call of the rule with a candidate sextet fails at once, so the call ends
// there. Scopes nest: only the outermost keeps choices and holds the
// budget, and they end with it. Outside any scope, selections share
// nothing.
class ClarChoiceScope {
 public:
  ClarChoiceScope();
  ~ClarChoiceScope();
  ClarChoiceScope(const ClarChoiceScope&) = delete;
  ClarChoiceScope& operator=(const ClarChoiceScope&) = delete;
  // Whether this scope is the outermost one open on its thread, which
  // holds the call's budget.
  bool outermost() const { return owned_ != nullptr; }
  // The work of the outermost scope open on this thread, or none.
  static const ClarWork* current_work();

 private:
  ClarChoiceCache* owned_ = nullptr;
};

namespace detail {
// While it lives, the ClarCall and outermost ClarChoiceScope made on this
// thread get a budget of `units` instead of `kMaxSextetCallWork` (for tests
// that reach the budget with small molecules).
class ClarCallBudgetOverride {
 public:
  explicit ClarCallBudgetOverride(std::uint64_t units);
  ~ClarCallBudgetOverride();
  ClarCallBudgetOverride(const ClarCallBudgetOverride&) = delete;
  ClarCallBudgetOverride& operator=(const ClarCallBudgetOverride&) = delete;

 private:
  std::uint64_t previous_;
};
}  // namespace detail

// The one system of the sextets among `ring_ids` (rings of six carbons,
// each with a count), as the rule gives it after its non-benzenoid check,
// with at most `label_steps` steps of labelling for a choice among several
// largest sets (the rule allows `kMaxSextetLabelSteps`); none when no
// sextet is chosen. With `call`, its work counts against the call's budget
// and its choice may be that of an alike ring system.
std::expected<std::vector<PerceivedSystem>, ClarError> sextet_system_within(
    const ir::Molecule& molecule, const ir::RingSet& rings, std::span<const ir::RingId> ring_ids,
    AromaticValenceLookup lookup, std::uint64_t label_steps, ClarCall* call = nullptr);

// The text of the non-benzenoid error.
inline constexpr std::string_view kClarNonBenzenoidText =
    "Clar model requires benzenoid input but non-carbon aromatic atoms are present";

}  // namespace vesk::chemistry
