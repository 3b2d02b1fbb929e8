#pragma once
// What the phases of the charge plan share: budgets, charge sums, options, units, copies and the planner.

#include "vesk/chemistry/charges/charge_plan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "vesk/graph/union_find.hpp"

#include "vesk/base/arith.hpp"
#include "vesk/base/tree.hpp"
#include "vesk/ir/molecule/constraint_views.hpp"

namespace vesk::chemistry::detail {

using MC = ir::MoleculeConstraint;

// Entries of the plan table the programme may fill (two tables when more
// than the kept plans tie), and the most atoms of open charge it plans.
constexpr std::size_t kTableBudget = std::size_t{1} << 21;
constexpr std::size_t kMaxFlexible = 16383;
// The rank of a plan is packed into one word (see `pack_costs`): the bits
// its fields take together, over every atom of open charge, at most these.
constexpr int kRankBits = 63;
// Steps of the programme and of combining a component's copies: option
// times step for every unit.
constexpr std::size_t kWorkBudget = std::size_t{1} << 27;
// Work of the search that matches one component onto another (candidates
// tried, neighbours and candidate forms compared), per atom and bond, and
// the classes of a bucket a component is matched against (components
// alike in colours but not in structure are rare: past these it is a class
// of its own).
constexpr std::size_t kMatchWork = 64;
constexpr std::size_t kClassesTried = 8;
// Neighbours read refining the colours the components are sorted by: about
// a hundred rounds at 10^4 atoms, which settles all but long chains (their
// middles stay alike; the match starts at a rarer atom).
constexpr std::size_t kRefineWork = std::size_t{1} << 22;
constexpr std::size_t kNoIndex = SIZE_MAX;
constexpr std::uint32_t kNoAtom = UINT32_MAX;
// Charges larger than this are past any rank the word could hold.
constexpr std::int64_t kLargestCharge = std::int64_t{1} << 24;
constexpr std::uint64_t kNever = UINT64_MAX;
// Sums spanning at most this many values are checked value by value.
constexpr std::int64_t kValueByValue = 4096;

inline std::int64_t charge_of(const ir::AtomForm& f) { return compare::field_rank(ir::AtomFieldKind::Charge, f); }

inline bool is_expression(const ir::NumForm& f) {
  return f.kind() == ir::NumForm::Kind::ArithExpr || f.kind() == ir::NumForm::Kind::PredExpr;
}

// Whether every sum allows the value (an expression is read as allowing
// every value).
inline bool allows(std::span<const ir::NumForm* const> sums, std::int64_t value) {
  const ir::NumForm lit = ir::NumForm::lit(value);
  return std::ranges::all_of(sums, [&](const ir::NumForm* s) { return is_expression(*s) || ir::matches(*s, lit); });
}

// The largest size of a value the sum names (0 when it names none).
inline std::int64_t largest_named(const ir::NumForm& f) {
  const auto size = [](std::int64_t v) { return v == INT64_MIN ? INT64_MAX : std::abs(v); };
  switch (f.kind()) {
    case ir::NumForm::Kind::Lit:
    case ir::NumForm::Kind::RangeFrom:
    case ir::NumForm::Kind::RangeTo: return size(f.inline_value());
    case ir::NumForm::Kind::LitSet: {
      std::int64_t out = 0;
      for (const std::int64_t v : *f.as_lit_set()) out = std::max(out, size(v));
      return out;
    }
    case ir::NumForm::Kind::Undetermined:
    case ir::NumForm::Kind::ArithExpr:
    case ir::NumForm::Kind::PredExpr: break;
  }
  return 0;
}

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (auto r = checked_add(a, b)) return *r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// The listed atoms without repeats, ascending; none when one lies outside
// the molecule (the constraint's evaluation reports it).
inline std::optional<std::vector<std::uint32_t>> scope_atoms(const std::vector<AtomId>& listed, std::size_t n) {
  std::vector<std::uint32_t> out;
  out.reserve(listed.size());
  for (const AtomId a : listed) {
    if (a.index() >= n) return std::nullopt;
    out.push_back(static_cast<std::uint32_t>(a.index()));
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

struct ChargeSums {
  std::vector<const ir::NumForm*> whole;     // over every atom
  std::vector<const MC::ChargeSum*> listed;  // over the atoms listed
  std::vector<const MC*> constraints;        // every charge sum, in list order
};

inline ChargeSums charge_sums(const ir::Molecule& m) {
  ChargeSums out;
  for (const ir::Constraint& c : m.constraints()) {
    const auto* leaf = c.get_if<ir::Constraint::Molecule>();
    const auto* sum = leaf != nullptr ? leaf->constraint.get_if<MC::ChargeSum>() : nullptr;
    if (sum == nullptr) continue;
    out.constraints.push_back(&leaf->constraint);
    if (sum->atoms)
      out.listed.push_back(sum);
    else
      out.whole.push_back(&sum->sum);
  }
  return out;
}

// One charge an atom may take: its change from the atom's first least
// charge (the programme's step) and its rank, packed so that ranks add up
// and compare as words. The fields, most significant first: the square of
// the charge less that of the atom's least charge (small charges before
// few charged ones, so two hydroxides beat an oxide beside water), charged,
// a charged carbon, the unpaired electrons of the candidate the atom takes
// at that charge (a closed shell before an open one of the same charges:
// permanganate, not HO-Mn- with an unpaired electron, however many copies
// share the charges), the change from the nearest least charge. Each field
// is as wide as its sum over the atoms' largest values needs, so no field
// overflows into the next (`pack_costs`; every charge the atoms' types give
// is an option). The squares make each atom's ranks convex over the
// charges it may take, and so those of a component over its steps where
// its atoms' charges run without gaps.
struct Option {
  std::int64_t charge;
  std::int64_t step;
  std::uint64_t cost;
};

// The fields of an option's rank before they are packed.
struct RankFields {
  std::uint64_t square;
  std::uint64_t charged;
  std::uint64_t carbon;
  std::uint64_t unpaired;
  std::uint64_t change;
};

struct Flexible {
  std::size_t entry;
  AtomId atom;
  boost::container::small_vector<Option, 4> options;
  boost::container::small_vector<RankFields, 4> fields;  // per option, until packed
};

// A unit of the programme: one flexible atom, or every copy of a component
// that recurs (the molecule's other atoms and constraints cannot tell the
// copies apart), whose options are the steps and ranks of all its copies
// together.
struct Unit {
  std::size_t atom = kNoIndex;    // an atom unit: its flexible atom
  std::size_t copies = kNoIndex;  // a unit of copies: its entry of the copies
  std::vector<Option> options;
};

// The steps of one copy, or of several together: per step from `lo` up, the
// best rank (kNever where none reaches it) and, of the plans of that rank,
// the fewest charges without an oppositely charged neighbour (the last
// rank, which adds up over components since neighbours share one), how many
// copies take each step of one copy (`r` entries per step) and whether
// another count ranks as well.
struct CopySteps {
  std::int64_t lo = 0;
  std::vector<std::uint64_t> rank;
  std::vector<std::uint32_t> counts;
  std::vector<char> tied;
  std::vector<std::uint64_t> lonely;  // the charges without an opposite neighbour, ranked after `rank`
};

// The copies of one component: the flexible atoms of each copy (the
// representative first), each listed in the order of the representative's
// atoms they match; the best rank of one copy for each of its steps, with
// the programme over the representative's atoms that reaches it; and the
// steps of all copies together, the unit's options naming their entries.
struct Copies {
  std::vector<std::vector<std::size_t>> members;
  std::int64_t lo = 0;
  std::vector<std::uint64_t> profile;
  std::vector<std::uint64_t> lonely;   // per step: the fewest lonely charges of its best plans
  std::vector<std::uint64_t> forward;  // (atoms + 1) rows of profile.size()
  std::vector<std::uint32_t> atoms;    // the representative's atoms
  CopySteps all;
  std::vector<std::uint32_t> option_at;

  // The representative's best plans reaching step `s` (the charges of its
  // flexible atoms), depth first in option order, at most `limit`.
  std::vector<std::vector<std::int64_t>> plans_at(std::int64_t s, std::span<const Flexible> flexible,
                                                  std::size_t limit) const {
    const std::vector<std::size_t>& rep = members.front();
    const std::size_t k = rep.size(), w = profile.size();
    std::vector<std::vector<std::int64_t>> out;
    const auto fwd = [&](std::size_t i, std::int64_t d) {
      return d < lo || d >= lo + static_cast<std::int64_t>(w) ? kNever
                                                              : forward[i * w + static_cast<std::size_t>(d - lo)];
    };
    if (fwd(k, s) == kNever) return out;
    // Level j decides atom k - 1 - j, from the last back to the first.
    std::vector<std::uint32_t> pick(k, 0);
    std::vector<std::int64_t> at(k + 1, 0);
    at[0] = s;
    std::size_t j = 0;
    while (true) {
      if (j == k) {
        auto& plan = out.emplace_back(k);
        for (std::size_t l = 0; l < k; ++l) plan[k - 1 - l] = flexible[rep[k - 1 - l]].options[pick[l]].charge;
        if (out.size() >= limit || k == 0) break;
        --j;
        ++pick[j];
        continue;
      }
      const std::size_t i = k - 1 - j;
      const auto& options = flexible[rep[i]].options;
      bool on = false;
      for (; pick[j] < options.size(); ++pick[j]) {
        const Option& o = options[pick[j]];
        const std::uint64_t before = fwd(i, at[j] - o.step);
        if (before == kNever || before + o.cost != fwd(i + 1, at[j])) continue;
        at[j + 1] = at[j] - o.step;
        on = true;
        break;
      }
      if (on) {
        ++j;
        if (j < k) pick[j] = 0;
        continue;
      }
      if (j == 0) break;
      --j;
      ++pick[j];
    }
    return out;
  }
};

// Which saturated carbons may leave their least charge: none, those of the
// components a plan marks (an alkyl anion beside a metal cation), or all of
// them (where only a carbon's charge meets the sums).
enum class FreeCarbons : std::uint8_t { None, Marked, All };

class Planner {
 public:
  // `marked`: per atom, whether its component's saturated carbons may leave
  // their least charge (read under FreeCarbons::Marked).
  Planner(const ir::Molecule& m, const AtomCompletions& completions, bool aromatic_choices, FreeCarbons carbons,
          std::vector<char> marked = {})
      : m_(m),
        completions_(completions),
        aromatic_choices_(aromatic_choices),
        carbons_(carbons),
        marked_(std::move(marked)) {}

  std::optional<ChargePlans> run();
  // The best plans' net charge less the written charges, as a size (none
  // where the programme found no best net).
  std::optional<std::int64_t> best_net() const { return best_net_; }
  // Per atom, whether a charge in its component may bring the net of the
  // best plans nearer zero and balance no charge of its own: where the plans
  // were kept, a component whose charge in each of them is zero or opposite
  // to the net (a neutral organic molecule or an anion beside a metal
  // cation, not an ammonium, whose carbanion would make an ylide); where
  // more plans tied, a component of carbons and hydrogens alone.
  std::vector<char> nearer_atoms() const;
  // Whether a saturated carbon held at its least charge lies in an atom's
  // component that `marked` marks.
  bool holds_carbon_in(const std::vector<char>& marked) const {
    return std::ranges::any_of(held_carbons_, [&](AtomId a) { return marked[a.index()] != 0; });
  }
  // Whether the charges (one per atom) are a plan that ranks as the best
  // plans do.
  bool ranks_best(std::span<const std::int64_t> charges) const;

 private:
  // The options of an atom (charge_options.cpp).
  void collect();
  bool pack_costs();

  // The search over the units' options (charge_search.cpp).
  std::int64_t net_rank(std::int64_t d) const;
  bool net_allowed(std::int64_t d) const;
  std::optional<ChargePlans> programme();
  std::optional<std::vector<std::vector<std::int64_t>>> enumerate() const;
  bool expand(std::span<const std::uint32_t> pick, std::vector<std::vector<std::int64_t>>& plans) const;
  ChargePlans ambiguous() const;
  template <class OnBest>
  void copies_ambiguous(const Unit& unit, const OnBest& on_best, std::vector<AtomId>& atoms) const;

  // The units, and the classes of copies of a component (charge_copies.cpp).
  void make_units();
  void find_copies(std::vector<std::size_t>& copies_of);
  void search_order(const std::vector<std::uint32_t>& atoms, const std::vector<std::uint64_t>& colour,
                    std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& parent) const;
  bool fits(std::uint32_t r, std::uint32_t x, const std::vector<std::uint64_t>& colour,
            const std::vector<std::uint32_t>& image, std::size_t& work) const;
  std::optional<std::vector<std::uint32_t>> match(const std::vector<std::uint32_t>& order,
                                                  const std::vector<std::uint32_t>& parent,
                                                  const std::vector<std::uint32_t>& atoms,
                                                  const std::vector<std::uint64_t>& colour,
                                                  std::vector<std::uint32_t>& image, std::vector<char>& used) const;
  bool profile(Copies& c, std::size_t& work) const;
  std::uint64_t lonely_in(const Copies& c, const std::vector<std::int64_t>& plan) const;
  void lonely_steps(Copies& c) const;
  bool balanced(Copies& c, std::size_t& work) const;
  bool all_copies(Copies& c, std::size_t& work) const;

  // The outcome: the plans kept, or the atoms left open (charge_outcome.cpp).
  ChargePlans budget() const;
  ChargePlans missed_whole() const;
  void apply(const std::vector<std::int64_t>& plan, std::vector<std::int64_t>& charge, std::vector<char>& known) const;
  const MC::ChargeSum* missed_listed(const std::vector<std::int64_t>& charge, const std::vector<char>& known) const;
  std::size_t lonely_charges(const std::vector<std::int64_t>& charge, const std::vector<char>& known) const;
  std::optional<ChargePlans> finish(std::vector<std::vector<std::int64_t>> plans);
  void mark_nearer(const std::vector<std::vector<std::int64_t>>& plans);

  // Small accessors and the state.
  std::size_t index(std::int64_t d) const { return static_cast<std::size_t>(d - lo_); }
  std::uint64_t backward(std::size_t i, std::int64_t d) const { return table_[i * width_ + index(d)]; }

  std::span<const graph::Neighbor> around(std::uint32_t a) const { return m_.graph().record().run(NodeId(a)); }

  const ir::Molecule& m_;
  const AtomCompletions& completions_;
  const bool aromatic_choices_;
  const FreeCarbons carbons_;
  const std::vector<char> marked_;
  ChargeSums sums_;

  std::vector<std::int64_t> charge_;   // per atom: its charge where fixed
  std::vector<char> known_;            // per atom: whether `charge_` holds it
  std::vector<std::int64_t> planned_;  // per completion entry: its one option
  std::vector<char> held_;             // per completion entry: kept whole
  std::vector<Flexible> flexible_;
  std::vector<Unit> units_;
  std::vector<char> reached_;  // per unit and step: whether the forward pass reaches it
  // Per atom: `charge_` and `known_` with a plan of a copy laid over them.
  mutable std::vector<std::int64_t> scratch_charge_;
  mutable std::vector<char> scratch_known_;
  std::vector<Copies> copies_;
  // Per atom and per bond of a component that may recur: its kind (see
  // find_copies).
  std::vector<std::uint32_t> kind_, bond_kind_;
  std::int64_t fixed_ = 0;    // the fixed charges
  std::int64_t written_ = 0;  // those of them the molecule writes
  std::int64_t base_ = 0;     // the flexible atoms' first least charges
  bool net_known_ = true;
  bool cut_carbons_ = false;
  std::vector<AtomId> held_carbons_;      // saturated carbons held at their least charge
  std::vector<std::uint32_t> component_;  // per atom: its component's first atom (over the bonds)
  std::vector<char> hydrocarbon_;         // per component's first atom: carbons and hydrogens alone
  std::vector<char> nearer_;              // per component's first atom: see nearer_atoms
  bool nearer_kept_ = false;              // whether `nearer_` was read from kept plans
  std::optional<std::int64_t> best_net_;
  std::uint64_t best_rank_ = kNever;
  bool too_large_ = false;         // an atom's charges past kLargestCharge
  std::uint64_t change_mask_ = 0;  // the change field of a packed rank

  std::int64_t lo_ = 0, hi_ = 0;
  std::size_t width_ = 0;
  std::vector<std::uint64_t> table_;
};

}  // namespace vesk::chemistry::detail
