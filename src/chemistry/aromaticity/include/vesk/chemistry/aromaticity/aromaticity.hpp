#pragma once
// Aromaticity perception: what the three rules (Hückel, Hückel molecular
// orbital, Clar) share, and the Hückel electron-count rule.
//
// A rule reads a molecule, a ring set of it and an aromatic-valence lookup
// (how many electrons each atom would give to an aromatic system under the
// assignment being tried; none when unknown) and answers a list of perceived
// systems: the members ascending, and a form whose per-member electron counts
// are the lookup's counts, charge and unpaired electrons open, no
// constraints. `AromaticityPerceiver::find_systems_from_rings` puts the
// rule's list in the shared order: stably by first member, an empty member
// list first.
//
// The lookup is a flat table indexed by atom id (the resolver rewrites a few
// entries per assignment); atoms beyond the table have no count.
//
// Hückel: every candidate ring (size within the limits, every element a
// literal in scope, every atom counted) and every union of fused or bridged
// candidate rings (any connected set of them, grown from its smallest ring
// id by a neighbour of any of its rings, at most `max_ring_count` rings, at
// most `max_unions` unions in each group of fused or bridged candidates)
// whose counts sum to 4n + 2 is aromatic; overlapping aromatic sets are
// merged into one system each. Every connected set is found whatever the
// ring ids, so two numberings of one molecule get the same unions (a row of
// three rings whose middle ring has the smallest id included); only the
// order, and so which are kept when `max_unions` cuts a group's list,
// follows the ids. The cut is per group, so a group's unions never depend on
// the other groups of the molecule (copies of a ring system each get what
// one copy gets).
//
// The union search grows exponentially with `max_ring_count` on large fused
// systems, whatever `max_unions` allows, so it runs under a budget of
// `hueckel_union_budget` units (a path taken from or put on the search stack
// costs one unit per ring and per word of its atom set, a neighbour listed
// for it one, a union kept one per ring and per atom), about a second and
// well under 1 GB. The budget is per ring system (rings joined through
// shared atoms), a search never leaving the ring system it starts in: the
// perceptions through one HueckelUnionCache share one budget per ring system
// of its ring set, so copies of a ring system never spend each other's
// units. Once a ring system's budget is spent the cache is `exhausted()`
// and the unions it hands out are incomplete, so the systems found with
// them stand for nothing: the resolver leaves the selection Underdetermined.

#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry {

// Why an aromatic valence or system cannot stand. Ordered by kind, then ids.
//   0 InvalidAromaticValence  "aromatic valence at atom {} cannot produce a valid aromatic system"
//   1 UnrealizableSystem      "aromatic system {} is not realizable under the selected model"
//   2 AromaticValenceMismatch "aromatic valence at atom {} disagrees with aromatic system {}"
//   3 BondConstraintMismatch  "aromatic constraint at bond {} disagrees with aromatic system {}"
// Ids are written in their Debug form (AtomId(3)).
struct AromaticityInconsistency {
  struct InvalidAromaticValence {
    AtomId atom;
    VESK_RECORD(InvalidAromaticValence, atom)
    friend auto operator<=>(const InvalidAromaticValence&, const InvalidAromaticValence&) = default;
  };
  struct UnrealizableSystem {
    AromaticSystemId system;
    VESK_RECORD(UnrealizableSystem, system)
    friend auto operator<=>(const UnrealizableSystem&, const UnrealizableSystem&) = default;
  };
  struct AromaticValenceMismatch {
    AtomId atom;
    AromaticSystemId system;
    VESK_RECORD(AromaticValenceMismatch, atom, system)
    friend auto operator<=>(const AromaticValenceMismatch&, const AromaticValenceMismatch&) = default;
  };
  struct BondConstraintMismatch {
    BondId bond;
    AromaticSystemId system;
    VESK_RECORD(BondConstraintMismatch, bond, system)
    friend auto operator<=>(const BondConstraintMismatch&, const BondConstraintMismatch&) = default;
  };
  using Variant =
      std::variant<InvalidAromaticValence, UnrealizableSystem, AromaticValenceMismatch, BondConstraintMismatch>;
  enum class Kind : std::uint8_t {
    InvalidAromaticValence,
    UnrealizableSystem,
    AromaticValenceMismatch,
    BondConstraintMismatch
  };
  static_assert(std::variant_size_v<Variant> == 4, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const AromaticityInconsistency&, const AromaticityInconsistency&) = default;
  friend auto operator<=>(const AromaticityInconsistency&, const AromaticityInconsistency&) = default;
};

// One perceived system: its members ascending and its form.
using PerceivedSystem = std::pair<std::vector<AtomId>, ir::AromaticSystemForm>;

// The aromatic-valence lookup: entry i is atom i's count, or none.
class AromaticValenceLookup {
 public:
  AromaticValenceLookup() = default;
  explicit AromaticValenceLookup(std::span<const std::optional<std::uint8_t>> table) : table_(table) {}
  std::optional<std::uint8_t> operator()(AtomId a) const {
    return a.index() < table_.size() ? table_[a.index()] : std::nullopt;
  }

 private:
  std::span<const std::optional<std::uint8_t>> table_;
};

// A set of atoms as ascending ids.
using AtomSet = std::vector<AtomId>;

// The units of work the Hückel union search may spend (see above): 2^26.
inline constexpr std::uint64_t hueckel_union_budget = std::uint64_t{1} << 26;

// The units of work one aromatic selection spends on its readings, over all
// its ring components (AromaticityResolver::select): 2^27; and the units a
// component's readings cost from which its outcome is kept for its copies:
// 2^20.
inline constexpr std::uint64_t aromatic_selection_budget = std::uint64_t{1} << 27;
inline constexpr std::uint64_t aromatic_kept_work = std::uint64_t{1} << 20;

// The units of work the aromatic selections run on this thread have spent,
// summed since the thread began: a caller running many selections measures
// what they cost it as the difference of two readings.
std::uint64_t aromatic_work_spent() noexcept;

// A union search that spent its budget before it ended.
//   "ring unions exceeded their budget of {limit} units"
struct UnionBudgetExceeded {
  std::uint64_t limit = 0;
  VESK_RECORD(UnionBudgetExceeded, limit)
  friend bool operator==(const UnionBudgetExceeded&, const UnionBudgetExceeded&) = default;
  std::string message() const;
};

struct HueckelAromaticity;

// Unions of candidate rings, kept per list of candidate rings so that
// repeated perception over one ring set enumerates each union list once.
// Belongs to one ring set and one rule; the output never depends on it.
class HueckelUnionCache {
 public:
  HueckelUnionCache();
  ~HueckelUnionCache();
  HueckelUnionCache(HueckelUnionCache&&) noexcept;
  HueckelUnionCache& operator=(HueckelUnionCache&&) noexcept;

  // The unions of `rule` over `candidate_rings` (see
  // HueckelAromaticity::enumerate_unions), enumerated once per set of
  // candidate rings.
  const std::vector<AtomSet>& unions(const HueckelAromaticity& rule, const ir::RingSet& rings,
                                     std::span<const ir::RingId> candidate_rings);

  // The rings of the ring system holding ring r (the rings of `rings`
  // joined through shared atoms), ascending; and that ring system's number.
  std::span<const ir::RingId> system_rings(const ir::RingSet& rings, ir::RingId r);
  std::uint32_t system_of(const ir::RingSet& rings, ir::RingId r);

  // Forgets the ring set and its unions, keeping the storage for the next,
  // and gives every ring system a whole budget again.
  void clear();

  // Whether a union search through this cache ran out of its ring system's
  // budget (the union lists it handed out since may be incomplete).
  bool exhausted() const;
  // Whether the budget of a ring system holding one of `rings` is spent.
  bool exhausted_at(std::span<const ir::RingId> rings) const;
  // Whether a union search reached `max_unions` in a ring system holding
  // one of `rings` (the unions it handed out there may be a part of all).
  bool capped_at(std::span<const ir::RingId> rings) const;
  // The budget of each ring system, shared by the searches through this
  // cache, from now on (tests set a small one).
  void set_budget(std::uint64_t units);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct HueckelAromaticity {
  ElementScope scope;
  RingLimits ring_limits;

  // The aromatic systems, merged where they overlap, in merge order. With a
  // cache, unions are looked up there by the candidate-ring set first.
  std::vector<PerceivedSystem> find_from_rings(const ir::Molecule& molecule, const ir::RingSet& rings,
                                               AromaticValenceLookup lookup, HueckelUnionCache* cache = nullptr) const;

  // The same over the rings `ring_ids` alone (in ring-set order), with the
  // number of unions enumerated (at most `max_unions` per group). Rings
  // that share no atom with the others never change their systems, so a
  // union of whole groups of atom-sharing rings gives exactly the systems
  // the full call finds there. Work follows the rings given.
  // `complete` is false when the union search ran out of its budget: the
  // systems then miss what the remaining unions would have added.
  struct Found {
    std::vector<PerceivedSystem> systems;
    std::size_t union_count = 0;
    // The atoms of the unions read, with those of the rings.
    std::uint64_t atoms_read = 0;
    bool complete = true;
  };
  Found find_among_rings(const ir::Molecule& molecule, const ir::RingSet& rings, std::span<const ir::RingId> ring_ids,
                         AromaticValenceLookup lookup, HueckelUnionCache* cache = nullptr) const;
  // The atom sets (ascending) of the unions of two or more connected
  // candidate rings, in the order the search finds them; UnionBudgetExceeded
  // when the search would spend more than `hueckel_union_budget` units.
  std::expected<std::vector<AtomSet>, UnionBudgetExceeded> enumerate_unions(
      const ir::RingSet& rings, std::span<const ir::RingId> candidate_rings) const;
  // The same within `units` (decreased by what the search spends); the
  // unions found before they ran out, and false, when they do.
  std::pair<std::vector<AtomSet>, bool> enumerate_unions_within(const ir::RingSet& rings,
                                                                std::span<const ir::RingId> candidate_rings,
                                                                std::uint64_t& units) const;
  // The same, the search from each start ring r spending from
  // `pools[pool_of_ring[r]]` (pool 0 for rings past the table): rings that
  // share no atom may be given pools of their own. With `capped`, the
  // pools of the searches that reached `max_unions` are marked there.
  std::pair<std::vector<AtomSet>, bool> enumerate_unions_within(const ir::RingSet& rings,
                                                                std::span<const ir::RingId> candidate_rings,
                                                                std::span<const std::uint32_t> pool_of_ring,
                                                                std::span<std::uint64_t> pools,
                                                                std::span<char> capped = {}) const;

  friend bool operator==(const HueckelAromaticity&, const HueckelAromaticity&) = default;
};

// Why the molecular-orbital rule cannot judge a molecule; the texts are
// listed with the rule (vesk/chemistry/hmo.hpp).
struct HmoError {
  enum class Kind : std::uint8_t { MissingParameters, InvalidInput, UndeterminedInput };
  Kind kind = Kind::InvalidInput;
  std::string text;
  // An undetermined input given up at a budget of the calculation, not for
  // an open field.
  bool budget = false;
  friend bool operator==(const HmoError&, const HmoError&) = default;
};

// The Hückel molecular-orbital rule (vesk/chemistry/hmo.hpp): each connected
// π component holding a ring atom whose stabilisation per π electron reaches
// the threshold. `find_from_rings` reads the whole molecule; the aromaticity
// step reads one ring component at a time (HmoComponentPerception).
struct HmoAromaticity {
  ElementScope scope;
  double stabilization_threshold = 0.0;
  std::expected<std::vector<PerceivedSystem>, HmoError> find_from_rings(const ir::Molecule& molecule,
                                                                        const ir::RingSet& rings,
                                                                        AromaticValenceLookup lookup) const;
  friend bool operator==(const HmoAromaticity&, const HmoAromaticity&) = default;
};

// Benzenoid input only: "Clar model requires benzenoid input but non-carbon
// aromatic atoms are present"; or the sextet search passed its budget
// (vesk/chemistry/clar.hpp).
struct ClarError {
  enum class Kind : std::uint8_t { NonBenzenoidInput, BudgetExceeded };
  std::string text;
  Kind kind = Kind::NonBenzenoidInput;
  friend bool operator==(const ClarError&, const ClarError&) = default;
};

// The Clar sextet rule (vesk/chemistry/clar.hpp): a largest set of disjoint
// all-carbon six-rings, reported together as one system. Within one
// aromaticity selection its calls share their work (ClarCallScope).
struct ClarAromaticity {
  std::expected<std::vector<PerceivedSystem>, ClarError> find_from_rings(const ir::Molecule& molecule,
                                                                         const ir::RingSet& rings,
                                                                         AromaticValenceLookup lookup) const;
  // The same over the rings `ring_ids` alone (one ring system), checking
  // only their atoms for non-carbon counts. Work follows the rings given,
  // and the connected piece holding them where their sextets conflict.
  std::expected<std::vector<PerceivedSystem>, ClarError> find_among_rings(const ir::Molecule& molecule,
                                                                          const ir::RingSet& rings,
                                                                          std::span<const ir::RingId> ring_ids,
                                                                          AromaticValenceLookup lookup) const;
  friend bool operator==(ClarAromaticity, ClarAromaticity) = default;
};

// The atom sets merged wherever they overlap: each class of sets joined by
// shared atoms becomes one set (ascending), in the order the classes are
// first met. Zero or one set comes back unchanged.
std::vector<AtomSet> merge_overlapping_systems(std::vector<AtomSet> sets);

// Whether an aromatic system of `m` is a molecule: its members (ascending)
// whose π electron count (`counts`, aligned with them) is odd pair up along
// the molecule's bonds (a Kekulé structure).
bool aromatic_system_pairs_up(const ir::Molecule& m, std::span<const AtomId> members,
                              std::span<const std::int64_t> counts);
// The same of one of `m`'s own systems, with its own counts (one whose
// counts are open pairs up).
bool aromatic_system_pairs_up(const ir::Molecule& m, AromaticSystemId s);

// Whether the aromatic system of `m` holding atom `a` holds more π electrons
// than its bonding and nonbonding Hückel orbitals (those of the members'
// adjacency, every member alike) take: electrons in antibonding orbitals, as
// in a benzene ring given ten (four carbanions' pairs); not
// cyclopentadienide's six or cyclooctatetraene dianion's ten. False for an
// atom in no system, a system of open counts or one of more than 128 members.
bool aromatic_system_overfilled(const ir::Molecule& m, AtomId a);

// The π electrons the bonding and nonbonding Hückel orbitals of `members`
// (ascending; their adjacency in `m`, every member alike) take; none past
// 128 members.
std::optional<std::int64_t> hueckel_capacity(const ir::Molecule& m, std::span<const AtomId> members);

struct AromaticityPerceiver {
  // One atom list per ring, in ring-set order, each ascending.
  static std::vector<AtomSet> claim_candidates(const ir::RingSet& rings);
  // The rule's systems in the shared order (stable by first member, an empty
  // member list first).
  static std::vector<PerceivedSystem> find_systems_from_rings(const HueckelAromaticity& rule,
                                                              const ir::Molecule& molecule, const ir::RingSet& rings,
                                                              AromaticValenceLookup lookup,
                                                              HueckelUnionCache* cache = nullptr);
  // The shared order applied to a rule's list in place.
  static void order_systems(std::vector<PerceivedSystem>& systems);
};

}  // namespace vesk::chemistry
