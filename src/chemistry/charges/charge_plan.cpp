// The charges of a completion under MostSaturated, and the charge sums no
// completion can reach (see charge_plan.hpp).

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

namespace {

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

std::int64_t charge_of(const ir::AtomForm& f) { return compare::field_rank(ir::AtomFieldKind::Charge, f); }

std::optional<std::int64_t> declared_aromatic_valence(const ir::AtomForm& f) {
  const ir::AromaticValenceForm* v = f.constraints.empty() ? nullptr : f.constraints.aromatic_valence();
  const ir::NumForm* count = v != nullptr ? v->count() : nullptr;
  return count != nullptr ? count->as_lit() : std::nullopt;
}

// Whether the candidates declare different aromatic valences: a choice of
// the aromatic selection.
bool chooses_aromatic_valence(const AtomCandidates& candidates) {
  const auto first = declared_aromatic_valence(candidates.front());
  return std::ranges::any_of(candidates, [&](const ir::AtomForm& c) { return declared_aromatic_valence(c) != first; });
}

bool is_carbon(const ir::AtomForm& f) {
  const auto* lit = f.element.get_if<ir::ElementForm::Lit>();
  return lit != nullptr && lit->element == Element::C;
}

// A carbon whose bonds are all single and none aromatic, in no aromatic
// system and declaring no aromatic valence.
bool saturated_carbon(const ir::Molecule& m, AtomId a, const ir::AtomForm& f) {
  if (!is_carbon(f) || declared_aromatic_valence(f) || m.atom(a).is_in_aromatic_system()) return false;
  const auto bonds = m.bond_forms();
  for (const ir::NeighborView n : m.neighbors(a)) {
    const ir::BondForm& b = bonds[n.bond.index()];
    if (b.order.as_lit() != 1) return false;
    if (!b.constraints.empty() && b.constraints.aromatic().lit_value() == true) return false;
  }
  return true;
}

bool is_expression(const ir::NumForm& f) {
  return f.kind() == ir::NumForm::Kind::ArithExpr || f.kind() == ir::NumForm::Kind::PredExpr;
}

// Whether every sum allows the value (an expression is read as allowing
// every value).
bool allows(std::span<const ir::NumForm* const> sums, std::int64_t value) {
  const ir::NumForm lit = ir::NumForm::lit(value);
  return std::ranges::all_of(sums, [&](const ir::NumForm* s) { return is_expression(*s) || ir::matches(*s, lit); });
}

// The largest size of a value the sum names (0 when it names none).
std::int64_t largest_named(const ir::NumForm& f) {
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

// Whether the sum allows some value between `low` and `high` on its own.
bool reaches(const ir::NumForm& f, std::int64_t low, std::int64_t high) {
  switch (f.kind()) {
    case ir::NumForm::Kind::Lit: return low <= f.inline_value() && f.inline_value() <= high;
    case ir::NumForm::Kind::LitSet:
      return std::ranges::any_of(*f.as_lit_set(), [&](std::int64_t v) { return low <= v && v <= high; });
    case ir::NumForm::Kind::RangeFrom: return high >= f.inline_value();
    case ir::NumForm::Kind::RangeTo: return low < f.inline_value();
    case ir::NumForm::Kind::Undetermined:
    case ir::NumForm::Kind::ArithExpr:
    case ir::NumForm::Kind::PredExpr: break;
  }
  return true;
}

// Whether the sums together allow some value between `low` and `high`:
// value by value over a narrow span, else each alone and each pair.
bool reach_together(std::span<const ir::NumForm* const> sums, std::int64_t low, std::int64_t high) {
  if (low > high) return false;
  if (high - low <= kValueByValue) {
    for (std::int64_t v = low; v <= high; ++v)
      if (allows(sums, v)) return true;
    return false;
  }
  for (std::size_t i = 0; i < sums.size(); ++i) {
    if (!reaches(*sums[i], low, high)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (!ir::is_compatible(*sums[i], *sums[j])) return false;
  }
  return true;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (auto r = checked_add(a, b)) return *r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// The listed atoms without repeats, ascending; none when one lies outside
// the molecule (the constraint's evaluation reports it).
std::optional<std::vector<std::uint32_t>> scope_atoms(const std::vector<AtomId>& listed, std::size_t n) {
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

ChargeSums charge_sums(const ir::Molecule& m) {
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

RankFields rank_fields(std::int64_t q, std::int64_t least, std::int64_t change, bool carbon, std::uint64_t unpaired) {
  const std::uint64_t charged = q != 0 ? 1 : 0;
  const auto square = std::abs(q) == least ? std::uint64_t{0} : static_cast<std::uint64_t>(q * q - least * least);
  return {square, charged, charged != 0 && carbon ? 1U : 0U, unpaired, static_cast<std::uint64_t>(change)};
}

// The unpaired electrons of the candidate an atom takes at charge `q` once
// the charges are chosen: of those of that charge, most hydrogens, then most
// lone pairs, then fewest unpaired electrons.
std::uint64_t unpaired_at(const AtomCandidates& candidates, std::int64_t q) {
  using K = ir::AtomFieldKind;
  std::array<std::int64_t, 3> best{INT64_MIN, INT64_MIN, INT64_MIN};
  for (const ir::AtomForm& c : candidates) {
    if (charge_of(c) != q) continue;
    const std::array<std::int64_t, 3> key{compare::field_rank(K::ImplicitHydrogens, c),
                                          compare::field_rank(K::LonePairs, c),
                                          -compare::field_rank(K::UnpairedElectrons, c)};
    best = std::max(best, key);
  }
  return best[2] == INT64_MIN || best[2] > 0 ? 0 : static_cast<std::uint64_t>(-best[2]);
}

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

// The steps of a and b copies together: each step of the two taken at
// once, the best rank kept, only totals from `lo` to `hi` written; `work`
// counts the pairs tried. The counts of the best pair of each total are
// written once at the end; a pair as good is compared with it count by
// count.
CopySteps combine(const CopySteps& a, const CopySteps& b, std::size_t r, std::int64_t lo, std::int64_t hi,
                  std::size_t& work) {
  const auto wa = static_cast<std::int64_t>(a.rank.size()), wb = static_cast<std::int64_t>(b.rank.size());
  const std::int64_t first = std::max(a.lo + b.lo, lo), last = std::min(a.lo + b.lo + wa + wb - 2, hi);
  if (wa == 0 || wb == 0 || first > last) return CopySteps{first, {}, {}, {}, {}};
  const auto width = static_cast<std::size_t>(last - first + 1);
  CopySteps out{first, std::vector<std::uint64_t>(width, kNever), std::vector<std::uint32_t>(width * r, 0),
                std::vector<char>(width, 0), std::vector<std::uint64_t>(width, kNever)};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pick(width);
  const auto same_counts = [&](std::size_t i, std::size_t j, std::size_t t) {
    const auto [bi, bj] = pick[t];
    for (std::size_t s = 0; s < r; ++s)
      if (a.counts[i * r + s] + b.counts[j * r + s] != a.counts[bi * r + s] + b.counts[bj * r + s]) return false;
    return true;
  };
  for (std::int64_t i = 0; i < wa; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    if (a.rank[ui] == kNever) continue;
    // The steps of b that land within the totals written.
    const std::int64_t from = std::max<std::int64_t>(0, first - a.lo - i - b.lo);
    const std::int64_t to = std::min<std::int64_t>(wb - 1, last - a.lo - i - b.lo);
    if (from <= to) work += static_cast<std::size_t>(to - from + 1);
    for (std::int64_t j = from; j <= to; ++j) {
      const auto uj = static_cast<std::size_t>(j);
      if (b.rank[uj] == kNever) continue;
      const std::pair rank{a.rank[ui] + b.rank[uj], a.lonely[ui] + b.lonely[uj]};
      const auto t = static_cast<std::size_t>(a.lo + i + b.lo + j - first);
      const std::pair best{out.rank[t], out.lonely[t]};
      if (rank < best) {
        out.rank[t] = rank.first;
        out.lonely[t] = rank.second;
        pick[t] = {static_cast<std::uint32_t>(ui), static_cast<std::uint32_t>(uj)};
        out.tied[t] = static_cast<char>(a.tied[ui] || b.tied[uj]);
      } else if (rank == best && !out.tied[t]) {
        if (a.tied[ui] || b.tied[uj] || !same_counts(ui, uj, t)) out.tied[t] = 1;
      }
    }
  }
  for (std::size_t t = 0; t < width; ++t) {
    if (out.rank[t] == kNever) continue;
    const auto [bi, bj] = pick[t];
    for (std::size_t s = 0; s < r; ++s) out.counts[t * r + s] = a.counts[bi * r + s] + b.counts[bj * r + s];
  }
  work += width * r;
  return out;
}

class Planner {
 public:
  Planner(const ir::Molecule& m, const AtomCompletions& completions, bool aromatic_choices, bool carbons)
      : m_(m), completions_(completions), aromatic_choices_(aromatic_choices), carbons_(carbons) {}

  // The plans, or none when a saturated carbon held back could meet the
  // sums that the plans miss (the caller tries again with carbons).
  std::optional<ChargePlans> run() {
    collect();
    if (flexible_.size() > kMaxFlexible || too_large_ || !pack_costs()) return budget();
    if (flexible_.empty()) {
      // One plan, whose net the whole-molecule sums must allow too (a
      // carbon held to its least charge may be what they need).
      sums_ = charge_sums(m_);
      if (!net_allowed(0)) {
        if (cut_carbons_) return std::nullopt;
        return missed_whole();
      }
      std::vector<std::vector<std::int64_t>> one(1);
      return finish(std::move(one));
    }
    return programme();
  }

 private:
  // The atoms' charges and options: every charge an atom's candidates
  // leave it fixed where it has one, else its options.
  void collect() {
    const std::size_t n = m_.atom_count();
    charge_.assign(n, 0);
    known_.assign(n, 0);
    const auto forms = m_.atom_forms();
    for (std::size_t i = 0; i < n; ++i)
      if (const auto q = forms[i].charge.as_lit()) {
        charge_[i] = *q;
        known_[i] = 1;
        written_ = saturating_add(written_, *q);
      }
    const auto entries = completions_.iter();
    planned_.assign(entries.size(), 0);
    held_.assign(entries.size(), 0);
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const auto& [atom, candidates] = entries[e];
      known_[atom.index()] = 0;
      boost::container::small_vector<std::int64_t, 4> charges;
      for (const ir::AtomForm& c : candidates) charges.push_back(charge_of(c));
      std::ranges::sort(charges);
      charges.erase(std::unique(charges.begin(), charges.end()), charges.end());
      if (charges.size() > 1 && !aromatic_choices_ && chooses_aromatic_valence(candidates)) {
        held_[e] = 1;
        net_known_ = false;
        continue;
      }
      if (charges.size() > 1 && (charges.front() < -kLargestCharge || charges.back() > kLargestCharge)) {
        too_large_ = true;
        flexible_.push_back(Flexible{e, atom, {}, {}});
        continue;
      }
      std::int64_t least = INT64_MAX;
      for (const std::int64_t q : charges) least = std::min(least, q == INT64_MIN ? INT64_MAX : std::abs(q));
      const bool held_carbon = charges.size() > 1 && saturated_carbon(m_, atom, forms[atom.index()]);
      cut_carbons_ = cut_carbons_ || (held_carbon && !carbons_);
      Flexible fx{e, atom, {}, {}};
      std::int64_t first_least = INT64_MAX;
      for (const std::int64_t q : charges)
        if (std::abs(q) == least) first_least = std::min(first_least, q);
      for (const std::int64_t q : charges) {
        const std::int64_t size = std::abs(q);
        if (size != least && held_carbon && !carbons_) continue;
        std::int64_t change = INT64_MAX;
        for (const std::int64_t b : charges)
          if (std::abs(b) == least) change = std::min(change, std::abs(q - b));
        fx.options.push_back(Option{q, q - first_least, 0});
        fx.fields.push_back(rank_fields(q, least, change, is_carbon(forms[atom.index()]), unpaired_at(candidates, q)));
      }
      if (fx.options.size() == 1) {
        planned_[e] = fx.options.front().charge;
        charge_[atom.index()] = planned_[e];
        known_[atom.index()] = 1;
        continue;
      }
      base_ = saturating_add(base_, first_least);
      flexible_.push_back(std::move(fx));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (known_[i]) {
        fixed_ = saturating_add(fixed_, charge_[i]);
      } else if (!completions_.get(AtomId::from_index(i))) {
        net_known_ = false;
      }
    }
  }

  // Packs each option's rank into one word, each field as wide as the sum
  // of its largest values over the flexible atoms needs; false when the
  // fields together pass kRankBits.
  bool pack_costs() {
    std::array<std::uint64_t, 5> total{};
    for (const Flexible& fx : flexible_) {
      std::array<std::uint64_t, 5> most{};
      for (const RankFields& f : fx.fields) {
        most[0] = std::max(most[0], f.square);
        most[1] = std::max(most[1], f.charged);
        most[2] = std::max(most[2], f.carbon);
        most[3] = std::max(most[3], f.unpaired);
        most[4] = std::max(most[4], f.change);
      }
      for (std::size_t k = 0; k < 5; ++k) total[k] += most[k];
    }
    std::array<int, 5> width{};
    for (std::size_t k = 0; k < 5; ++k) width[k] = static_cast<int>(std::bit_width(total[k]));
    if (width[0] + width[1] + width[2] + width[3] + width[4] > kRankBits) return false;
    const int unpaired_at = width[4], carbon_at = unpaired_at + width[3], charged_at = carbon_at + width[2],
              square_at = charged_at + width[1];
    change_mask_ = (std::uint64_t{1} << width[4]) - 1;
    for (Flexible& fx : flexible_) {
      for (std::size_t o = 0; o < fx.options.size(); ++o) {
        const RankFields& f = fx.fields[o];
        fx.options[o].cost = (f.square << square_at) | (f.charged << charged_at) | (f.carbon << carbon_at) |
                             (f.unpaired << unpaired_at) | f.change;
      }
      fx.fields.clear();
    }
    return true;
  }

  std::int64_t net_rank(std::int64_t d) const {
    if (!net_known_) return 0;
    const std::int64_t net = saturating_add(saturating_add(fixed_, base_), d);
    const std::int64_t open = written_ == INT64_MIN || written_ == INT64_MAX ? net : saturating_add(net, -written_);
    return open == INT64_MIN ? INT64_MAX : std::abs(open);
  }

  bool net_allowed(std::int64_t d) const {
    if (!net_known_ || sums_.whole.empty()) return true;
    return allows(sums_.whole, saturating_add(saturating_add(fixed_, base_), d));
  }

  std::optional<ChargePlans> programme() {
    sums_ = charge_sums(m_);
    // The span of the steps: between no change and the change to the best
    // net, whose size is at most that of the least net plus the largest sum
    // named; atoms with two least charges may wander by two each.
    std::int64_t widest_step = 0, low_total = 0, high_total = 0, wander = 0;
    for (const Flexible& fx : flexible_) {
      std::int64_t lo = 0, hi = 0, least_hi = 0;
      for (const Option& o : fx.options) {
        lo = std::min(lo, o.step);
        hi = std::max(hi, o.step);
        widest_step = std::max(widest_step, std::abs(o.step));
        if ((o.cost & change_mask_) == 0) least_hi = std::max(least_hi, o.step);
      }
      low_total = saturating_add(low_total, lo);
      high_total = saturating_add(high_total, hi);
      wander = saturating_add(wander, least_hi);
    }
    std::int64_t named = 0;
    for (const ir::NumForm* s : sums_.whole) named = std::max(named, largest_named(*s));
    const auto bounded = [](std::int64_t v) {
      return std::abs(std::clamp<std::int64_t>(v, -(INT64_C(1) << 40), INT64_C(1) << 40));
    };
    // Without a sum over the whole molecule the best net is the one nearest
    // the written charges, and no plan better than no change lies further
    // from it than twice the least net's distance from them.
    const std::int64_t least_net =
        sums_.whole.empty()
            ? bounded(saturating_add(saturating_add(fixed_, base_), written_ == INT64_MIN ? INT64_MAX : -written_))
            : bounded(saturating_add(fixed_, base_)) + bounded(written_);
    std::int64_t half = saturating_add(saturating_add(2 * least_net, std::min<std::int64_t>(named, INT64_C(1) << 40)),
                                       saturating_add(widest_step, wander));
    lo_ = std::max(low_total, -half);
    hi_ = std::min(high_total, half);
    width_ = static_cast<std::size_t>(hi_ - lo_ + 1);
    if (width_ > kTableBudget) return budget();
    make_units();
    const auto k = units_.size();
    if (width_ > kTableBudget / (k + 1)) return budget();

    // Forward: the steps each unit is reached at, and the last row's best
    // ranks. Only reached steps are read on, so a unit of many options
    // (copies) after few reached steps costs its options alone.
    std::size_t work = 0;
    reached_.assign((k + 1) * width_, 0);
    reached_[index(0)] = 1;
    std::vector<std::uint64_t> row(width_, kNever), next(width_);
    row[index(0)] = 0;
    for (std::size_t i = 0; i < k; ++i) {
      std::ranges::fill(next, kNever);
      for (std::int64_t d = lo_; d <= hi_; ++d) {
        const std::uint64_t here = row[index(d)];
        if (here == kNever) continue;
        work += units_[i].options.size();
        for (const Option& o : units_[i].options) {
          const std::int64_t to = d + o.step;
          if (to < lo_ || to > hi_) continue;
          std::uint64_t& slot = next[index(to)];
          slot = std::min(slot, here + o.cost);
        }
      }
      if (work > kWorkBudget) return budget();
      std::swap(row, next);
      for (std::size_t d = 0; d < width_; ++d) reached_[(i + 1) * width_ + d] = row[d] != kNever ? 1 : 0;
    }
    // The best ends: the smallest net a sum allows, then the best rank.
    std::pair<std::int64_t, std::uint64_t> best{INT64_MAX, kNever};
    for (std::int64_t d = lo_; d <= hi_; ++d)
      if (row[index(d)] != kNever && net_allowed(d)) best = std::min(best, std::pair{net_rank(d), row[index(d)]});
    if (best.second == kNever) {
      if (cut_carbons_) return std::nullopt;
      return missed_whole();
    }
    // Backward: the best rank from each reached step at each unit to a best
    // end.
    table_.assign((k + 1) * width_, kNever);
    for (std::int64_t d = lo_; d <= hi_; ++d)
      if (row[index(d)] != kNever && net_allowed(d) && std::pair{net_rank(d), row[index(d)]} == best)
        table_[k * width_ + index(d)] = 0;
    for (std::size_t i = k; i-- > 0;)
      for (std::int64_t d = lo_; d <= hi_; ++d) {
        if (!reached_[i * width_ + index(d)]) continue;
        std::uint64_t out = kNever;
        for (const Option& o : units_[i].options) {
          const std::int64_t to = d + o.step;
          if (to < lo_ || to > hi_) continue;
          const std::uint64_t rest = table_[(i + 1) * width_ + index(to)];
          if (rest != kNever) out = std::min(out, rest + o.cost);
        }
        table_[i * width_ + index(d)] = out;
      }
    auto plans = enumerate();
    if (!plans) return ambiguous();
    return finish(std::move(*plans));
  }

  std::size_t index(std::int64_t d) const { return static_cast<std::size_t>(d - lo_); }
  std::uint64_t backward(std::size_t i, std::int64_t d) const { return table_[i * width_ + index(d)]; }

  // Every best plan, as the charge of each flexible atom, depth first in
  // option order; none past the kept number.
  std::optional<std::vector<std::vector<std::int64_t>>> enumerate() const {
    const std::size_t k = units_.size();
    std::vector<std::vector<std::int64_t>> plans;
    std::vector<std::uint32_t> pick(k, 0);
    std::vector<std::int64_t> step(k + 1, 0);
    std::size_t i = 0;
    while (true) {
      if (i == k) {
        if (!expand(pick, plans)) return std::nullopt;
        if (i == 0) break;
        --i;
        ++pick[i];
        continue;
      }
      bool on = false;
      const auto& options = units_[i].options;
      for (; pick[i] < options.size(); ++pick[i]) {
        const Option& o = options[pick[i]];
        const std::int64_t to = step[i] + o.step;
        if (to < lo_ || to > hi_) continue;
        const std::uint64_t rest = backward(i + 1, to);
        if (rest == kNever || rest + o.cost != backward(i, step[i])) continue;
        step[i + 1] = to;
        on = true;
        break;
      }
      if (on) {
        ++i;
        if (i < k) pick[i] = 0;
        continue;
      }
      if (i == 0) break;
      --i;
      ++pick[i];
    }
    return plans;
  }

  // Appends the plans of one choice of every unit's option: an atom takes
  // its option's charge; the copies of a component take the steps the
  // option counts, in copy order, and those at one step one best plan of
  // the representative's for it, the same for all (a choice among plans of
  // one copy that differ only by a symmetry of it gives the same molecule
  // whichever copy it falls on). False past the kept number, or where
  // another count of the copies' steps ranks as well.
  bool expand(std::span<const std::uint32_t> pick, std::vector<std::vector<std::int64_t>>& plans) const {
    std::vector<std::vector<std::int64_t>> out(1, std::vector<std::int64_t>(flexible_.size(), 0));
    for (std::size_t u = 0; u < units_.size(); ++u) {
      const Unit& unit = units_[u];
      if (unit.copies == kNoIndex) {
        for (auto& plan : out) plan[unit.atom] = unit.options[pick[u]].charge;
        continue;
      }
      const Copies& c = copies_[unit.copies];
      const std::uint32_t at = c.option_at[pick[u]];
      if (c.all.tied[at]) return false;
      const std::size_t r = c.profile.size();
      std::size_t copy = 0;
      for (std::size_t s = 0; s < r; ++s) {
        const std::uint32_t count = c.all.counts[at * r + s];
        if (count == 0) continue;
        auto internal = c.plans_at(static_cast<std::int64_t>(s) + c.lo, flexible_, max_charge_plans + 1);
        std::erase_if(internal,
                      [&](const std::vector<std::int64_t>& plan) { return lonely_in(c, plan) != c.lonely[s]; });
        if (internal.empty() || out.size() * internal.size() > max_charge_plans) return false;
        std::vector<std::vector<std::int64_t>> grown;
        grown.reserve(out.size() * internal.size());
        for (const auto& plan : out)
          for (const auto& charges : internal) {
            auto& next = grown.emplace_back(plan);
            for (std::size_t k = copy; k < copy + count; ++k)
              for (std::size_t j = 0; j < charges.size(); ++j) next[c.members[k][j]] = charges[j];
          }
        out = std::move(grown);
        copy += count;
      }
    }
    if (plans.size() + out.size() > max_charge_plans) return false;
    for (auto& plan : out) plans.push_back(std::move(plan));
    return true;
  }

  // More best plans than kept: the atoms with two charges on best plans (of
  // a component's copies, every flexible atom).
  ChargePlans ambiguous() const {
    const std::size_t k = units_.size();
    std::vector<std::uint64_t> forward((k + 1) * width_, kNever);
    forward[index(0)] = 0;
    for (std::size_t i = 0; i < k; ++i)
      for (std::int64_t d = lo_; d <= hi_; ++d) {
        const std::uint64_t here = forward[i * width_ + index(d)];
        if (here == kNever) continue;
        for (const Option& o : units_[i].options) {
          const std::int64_t to = d + o.step;
          if (to < lo_ || to > hi_) continue;
          std::uint64_t& slot = forward[(i + 1) * width_ + index(to)];
          slot = std::min(slot, here + o.cost);
        }
      }
    const std::uint64_t best = backward(0, 0);
    ChargePlans out{ChargePlans::Kind::Ambiguous, {}, {}};
    for (std::size_t i = 0; i < k; ++i) {
      const auto on_best = [&](const Option& o) {
        for (std::int64_t d = lo_; d <= hi_; ++d) {
          const std::int64_t to = d + o.step;
          if (to < lo_ || to > hi_) continue;
          const std::uint64_t before = forward[i * width_ + index(d)], after = backward(i + 1, to);
          if (before != kNever && after != kNever && before + o.cost + after == best) return true;
        }
        return false;
      };
      if (units_[i].copies != kNoIndex) {
        copies_ambiguous(units_[i], on_best, out.atoms);
        continue;
      }
      std::optional<std::int64_t> seen;
      bool two = false;
      for (const Option& o : units_[i].options)
        for (std::int64_t d = lo_; d <= hi_ && !two; ++d) {
          const std::int64_t to = d + o.step;
          if (to < lo_ || to > hi_) continue;
          const std::uint64_t before = forward[i * width_ + index(d)], after = backward(i + 1, to);
          if (before == kNever || after == kNever || before + o.cost + after != best) continue;
          if (seen && *seen != o.charge) two = true;
          seen = o.charge;
          break;
        }
      if (two) out.atoms.push_back(flexible_[units_[i].atom].atom);
    }
    std::ranges::sort(out.atoms);
    return out;
  }

  // The atoms of a unit of copies whose charge differs among its best
  // plans: the steps of one copy that best totals count (with the steps
  // beside them where another count ranks as well), and of the copy's best
  // plans at those steps the atoms whose charge is not always the same, in
  // every copy.
  template <class OnBest>
  void copies_ambiguous(const Unit& unit, const OnBest& on_best, std::vector<AtomId>& atoms) const {
    const Copies& c = copies_[unit.copies];
    const std::size_t r = c.profile.size();
    std::vector<char> used(r, 0);
    // Whether moving one step down from a copy at a and one up from a copy
    // at b (a <= b) keeps the ranks.
    const auto keeps = [&](std::size_t a, std::size_t b) {
      if (a == 0 || b + 1 >= r) return false;
      const std::size_t at[] = {a - 1, a, b, b + 1};
      if (std::ranges::any_of(at, [&](std::size_t x) { return c.profile[x] == kNever || c.lonely[x] == kNever; }))
        return false;
      return c.profile[a] - c.profile[a - 1] == c.profile[b + 1] - c.profile[b] &&
             c.lonely[a] - c.lonely[a - 1] == c.lonely[b + 1] - c.lonely[b];
    };
    for (std::size_t j = 0; j < unit.options.size(); ++j) {
      if (!on_best(unit.options[j])) continue;
      const std::uint32_t at = c.option_at[j];
      const auto counts = std::span(c.all.counts).subspan(at * r, r);
      for (std::size_t s = 0; s < r; ++s) used[s] = used[s] || counts[s] > 0;
      if (!c.all.tied[at]) continue;
      bool moved = false;
      for (std::size_t a = 0; a < r; ++a)
        for (std::size_t b = a; b < r; ++b) {
          const bool both = a == b ? counts[a] >= 2 : counts[a] > 0 && counts[b] > 0;
          if (!both || !keeps(a, b)) continue;
          used[a - 1] = used[b + 1] = 1;
          moved = true;
        }
      // A tie of larger moves: the steps beside those counted.
      if (!moved)
        for (std::size_t s = 0; s < r; ++s)
          if (counts[s] > 0) {
            if (s > 0) used[s - 1] = 1;
            if (s + 1 < r) used[s + 1] = 1;
          }
    }
    const std::size_t k = c.members.front().size();
    std::vector<std::optional<std::int64_t>> seen(k);
    std::vector<char> varies(k, 0);
    for (std::size_t s = 0; s < r; ++s) {
      if (!used[s] || c.profile[s] == kNever) continue;
      for (const auto& plan : c.plans_at(c.lo + static_cast<std::int64_t>(s), flexible_, max_charge_plans + 1)) {
        if (lonely_in(c, plan) != c.lonely[s]) continue;
        for (std::size_t j = 0; j < k; ++j) {
          if (seen[j] && *seen[j] != plan[j]) varies[j] = 1;
          seen[j] = plan[j];
        }
      }
    }
    for (const auto& copy : c.members)
      for (std::size_t j = 0; j < k; ++j)
        if (varies[j]) atoms.push_back(flexible_[copy[j]].atom);
  }

  // The units: each flexible atom in order, except that the atoms of a
  // component with copies are one unit, at its representative's first
  // flexible atom.
  void make_units() {
    units_.clear();
    copies_.clear();
    std::vector<std::size_t> copies_of(flexible_.size(), kNoIndex);
    if (flexible_.size() >= 2) find_copies(copies_of);
    for (std::size_t f = 0; f < flexible_.size(); ++f) {
      const std::size_t c = copies_of[f];
      if (c == kNoIndex) {
        Unit u{f, kNoIndex, {}};
        u.options.assign(flexible_[f].options.begin(), flexible_[f].options.end());
        units_.push_back(std::move(u));
        continue;
      }
      if (copies_[c].members.front().front() != f) continue;
      Unit u{kNoIndex, c, {}};
      const CopySteps& all = copies_[c].all;
      for (std::size_t t = 0; t < all.rank.size(); ++t) {
        const std::int64_t step = all.lo + static_cast<std::int64_t>(t);
        if (all.rank[t] == kNever || step < lo_ || step > hi_) continue;
        u.options.push_back(Option{0, all.lo + static_cast<std::int64_t>(t), all.rank[t]});
        copies_[c].option_at.push_back(static_cast<std::uint32_t>(t));
      }
      units_.push_back(std::move(u));
    }
  }

  // Finds the components that recur: the same atoms (forms, candidates,
  // charge options) joined by the same bonds, up to renumbering, checked
  // atom by atom; a cheap invariant only sorts them into buckets first.
  // A component keeps every atom its own unit when an atom of it is named
  // by a charge sum over listed atoms, by any other molecule-level
  // constraint, by a dative, multicenter or noncovalent bond or an aromatic
  // system, or by a stereo relation reaching into another component: those
  // may tie its charges to something its copies lack. A stereo relation
  // within one component is no such tie (the choice of charges never reads
  // configurations), so copies differing only in their stereo are one
  // class. A molecule-level constraint over the whole molecule, other than a
  // charge sum, keeps every atom its own unit. A class whose copies together
  // would cost more than the budget of combining copies keeps its atoms
  // their own units: never worse than planning them one by one.
  void find_copies(std::vector<std::size_t>& copies_of) {
    const std::size_t n = m_.atom_count();
    const auto& ends = m_.graph().record().edges;
    std::vector<char> listed(n, 0);
    const auto list = [&](AtomId a) {
      if (a.index() < n) listed[a.index()] = 1;
    };
    const auto list_all = [&](const auto& atoms) {
      for (const AtomId a : atoms) list(a);
    };
    const auto list_entity = [&](const ir::Entity& e) {
      std::visit(
          [&](const auto id) {
            using Id = std::remove_cvref_t<decltype(id)>;
            if constexpr (std::is_same_v<Id, AtomId>) {
              list(id);
            } else if constexpr (std::is_same_v<Id, BondId>) {
              if (id.index() < ends.size()) {
                list(AtomId::from_index(ends[id.index()].first.index()));
                list(AtomId::from_index(ends[id.index()].second.index()));
              }
            } else if constexpr (std::is_same_v<Id, DativeBondId>) {
              if (id.index() < m_.dative_bond_count()) list_all(m_.dative_bond(id).atom_ids());
            } else if constexpr (std::is_same_v<Id, AromaticSystemId>) {
              if (id.index() < m_.aromatic_system_count()) list_all(m_.aromatic_system(id).atom_ids());
            } else if constexpr (std::is_same_v<Id, MulticenterBondId>) {
              if (id.index() < m_.multicenter_bond_count()) list_all(m_.multicenter_bond(id).atom_ids());
            } else if constexpr (std::is_same_v<Id, NoncovalentBondId>) {
              if (id.index() < m_.noncovalent_bond_count()) list_all(m_.noncovalent_bond(id).atom_ids());
            } else if constexpr (std::is_same_v<Id, StereoAtomId>) {
              if (id.index() < m_.stereo_atom_count()) list_all(m_.stereo_atom(id).atom_ids());
            } else {
              if (id.index() < m_.stereo_bond_count()) list_all(m_.stereo_bond(id).atom_ids());
            }
          },
          e.node());
      return true;
    };
    for (const ir::Constraint& c : m_.constraints()) {
      const auto* leaf = c.get_if<ir::Constraint::Molecule>();
      if (leaf != nullptr && leaf->constraint.get_if<MC::ChargeSum>() != nullptr) continue;
      // A molecule-level constraint without a list, anywhere in the tree.
      auto listed_only = [](const ir::Constraint& node, std::size_t) {
        const auto* m = node.get_if<ir::Constraint::Molecule>();
        if (m == nullptr) return true;
        return std::visit(
            [](const auto& x) {
              if constexpr (requires { x.bonds; })
                return x.bonds.has_value();
              else
                return x.atoms.has_value();
            },
            m->constraint.node());
      };
      if (!walk_post_order(c, TreeVisitor<const ir::Constraint>(listed_only))) return;
      auto name = [&](ir::Entity e) { return list_entity(e); };
      c.find_named(name);
    }
    for (const MC::ChargeSum* sum : sums_.listed)
      for (const AtomId a : *sum->atoms) list(a);
    for (std::size_t i = 0; i < m_.dative_bond_count(); ++i) list_entity(DativeBondId::from_index(i));
    for (std::size_t i = 0; i < m_.aromatic_system_count(); ++i) list_entity(AromaticSystemId::from_index(i));
    for (std::size_t i = 0; i < m_.multicenter_bond_count(); ++i) list_entity(MulticenterBondId::from_index(i));
    for (std::size_t i = 0; i < m_.noncovalent_bond_count(); ++i) list_entity(NoncovalentBondId::from_index(i));

    // The components over the bonds, each listed ascending.
    graph::UnionFind joined = graph::UnionFind::new_(n);
    for (const auto& [u, v] : ends) joined.union_(u.index(), v.index());
    std::vector<std::uint32_t> root(n);
    for (std::size_t i = 0; i < n; ++i) root[i] = static_cast<std::uint32_t>(joined.find(i));
    // Stereo relations reaching beyond one component.
    const auto within_one = [&](const std::vector<AtomId>& atoms) {
      return std::ranges::all_of(atoms, [&](AtomId a) { return root[a.index()] == root[atoms.front().index()]; });
    };
    for (std::size_t i = 0; i < m_.stereo_atom_count(); ++i)
      if (const auto atoms = m_.stereo_atom(StereoAtomId::from_index(i)).atom_ids(); !within_one(atoms))
        list_all(atoms);
    for (std::size_t i = 0; i < m_.stereo_bond_count(); ++i)
      if (const auto atoms = m_.stereo_bond(StereoBondId::from_index(i)).atom_ids(); !within_one(atoms))
        list_all(atoms);
    std::vector<std::size_t> flex_of(n, kNoIndex);
    for (std::size_t f = 0; f < flexible_.size(); ++f) flex_of[flexible_[f].atom.index()] = f;

    std::vector<std::vector<std::uint32_t>> atoms_of(n);
    std::vector<std::size_t> bonds_of(n, 0);
    for (std::size_t i = 0; i < n; ++i) atoms_of[root[i]].push_back(static_cast<std::uint32_t>(i));
    for (const auto& [u, v] : ends) ++bonds_of[root[u.index()]];
    std::vector<char> eligible(n, 0);
    for (const Flexible& fx : flexible_) eligible[root[fx.atom.index()]] = 1;
    for (std::size_t i = 0; i < n; ++i)
      if (listed[i]) eligible[root[i]] = 0;
    if (std::ranges::count(eligible, 1) < 2) return;

    // Colours: an invariant of each atom, refined over its neighbours.
    const auto forms = m_.atom_forms();
    const auto bonds = m_.bond_forms();
    const auto mix = [](std::uint64_t h, std::uint64_t v) {
      h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
      return h * 0xFF51AFD7ED558CCDULL;
    };
    std::vector<std::uint64_t> colour(n, 0), next(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!eligible[root[i]]) continue;
      const auto* element = forms[i].element.get_if<ir::ElementForm::Lit>();
      std::uint64_t h = mix(element != nullptr ? std::uint64_t{element->element.atomic_number()} : 0xFFFF, 1);
      h = mix(h, known_[i] ? static_cast<std::uint64_t>(charge_[i]) : 0xABCDEF);
      const AtomCandidates* candidates = completions_.get(AtomId::from_index(i));
      h = mix(h, candidates != nullptr ? candidates->size() : 0);
      if (flex_of[i] != kNoIndex)
        for (const Option& o : flexible_[flex_of[i]].options)
          h = mix(mix(h, static_cast<std::uint64_t>(o.charge)), o.cost);
      colour[i] = h;
    }
    // Kinds: atoms of one kind have the same colour, form and candidates,
    // bonds of one kind the same form; found by sorting, so that the match
    // below compares numbers (the colours stay free of the numbering, the
    // kinds need not).
    kind_.assign(n, 0);
    {
      const auto atom_order = [&](std::uint32_t x, std::uint32_t y) {
        if (const auto c = colour[x] <=> colour[y]; c != 0) return c;
        if (const auto c = forms[x] <=> forms[y]; c != 0) return c;
        const AtomCandidates* cx = completions_.get(AtomId(x));
        const AtomCandidates* cy = completions_.get(AtomId(y));
        if (cx == nullptr || cy == nullptr) return (cx != nullptr) <=> (cy != nullptr);
        return std::lexicographical_compare_three_way(cx->begin(), cx->end(), cy->begin(), cy->end());
      };
      std::vector<std::uint32_t> sorted;
      for (std::size_t i = 0; i < n; ++i)
        if (eligible[root[i]]) sorted.push_back(static_cast<std::uint32_t>(i));
      std::ranges::sort(sorted, [&](std::uint32_t x, std::uint32_t y) { return atom_order(x, y) < 0; });
      for (std::size_t j = 1; j < sorted.size(); ++j)
        kind_[sorted[j]] = kind_[sorted[j - 1]] + (atom_order(sorted[j - 1], sorted[j]) != 0 ? 1 : 0);
      bond_kind_.assign(ends.size(), 0);
      sorted.clear();
      for (std::size_t e = 0; e < ends.size(); ++e)
        if (eligible[root[ends[e].first.index()]]) sorted.push_back(static_cast<std::uint32_t>(e));
      std::ranges::sort(sorted, [&](std::uint32_t x, std::uint32_t y) { return bonds[x] < bonds[y]; });
      for (std::size_t j = 1; j < sorted.size(); ++j)
        bond_kind_[sorted[j]] = bond_kind_[sorted[j - 1]] + (bonds[sorted[j - 1]] == bonds[sorted[j]] ? 0 : 1);
    }
    // Refined until the colours split no further (each new colour holds the
    // old one, so an unchanged number of colours is a fixpoint), within a
    // budget of neighbours read: stable colours tell apart all but the
    // atoms a symmetry exchanges in nearly every molecule, so the match
    // below seldom takes a wrong turn.
    std::vector<std::uint64_t> around, seen;
    const auto distinct = [&](const std::vector<std::uint64_t>& c) {
      seen.clear();
      for (std::size_t i = 0; i < n; ++i)
        if (eligible[root[i]]) seen.push_back(c[i]);
      std::ranges::sort(seen);
      return static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    };
    std::size_t colours = distinct(colour), refine_work = 0;
    while (refine_work < kRefineWork) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!eligible[root[i]]) continue;
        around.clear();
        for (const ir::NeighborView nb : m_.neighbors(AtomId::from_index(i))) {
          const auto order = bonds[nb.bond.index()].order.as_lit();
          around.push_back(mix(colour[nb.atom.index()], order ? static_cast<std::uint64_t>(*order) : 0xFF));
        }
        refine_work += around.size() + 1;
        std::ranges::sort(around);
        std::uint64_t h = mix(colour[i], around.size());
        for (const std::uint64_t a : around) h = mix(h, a);
        next[i] = h;
      }
      std::swap(colour, next);
      const std::size_t now = distinct(colour);
      refine_work += seen.size();
      if (now == colours) break;
      colours = now;
    }

    // Buckets of components with the same atom and bond counts and colours;
    // within one, a component joins the first class it matches onto (of the
    // first kClassesTried).
    std::map<std::pair<std::size_t, std::vector<std::uint64_t>>, std::vector<std::size_t>> buckets;
    struct Class {
      std::vector<std::uint32_t> order, parent;         // the rep's atoms in search order, each one's earlier neighbour
      std::vector<std::vector<std::uint32_t>> members;  // per member: the atom matching each of `order`
    };
    std::vector<Class> classes;
    std::vector<std::uint32_t> image(n, kNoAtom);
    std::vector<char> used(n, 0);
    for (std::size_t r = 0; r < n; ++r) {
      if (root[r] != r || !eligible[r]) continue;
      std::vector<std::uint64_t> palette;
      palette.reserve(atoms_of[r].size());
      for (const std::uint32_t a : atoms_of[r]) palette.push_back(colour[a]);
      std::ranges::sort(palette);
      auto& bucket = buckets[{bonds_of[r], std::move(palette)}];
      bool matched = false;
      for (std::size_t k = 0; k < std::min(bucket.size(), kClassesTried) && !matched; ++k) {
        const std::size_t c = bucket[k];
        auto map = match(classes[c].order, classes[c].parent, atoms_of[r], colour, image, used);
        if (!map) continue;
        classes[c].members.push_back(std::move(*map));
        matched = true;
      }
      if (matched) continue;
      Class fresh;
      search_order(atoms_of[r], colour, fresh.order, fresh.parent);
      fresh.members.push_back(fresh.order);
      bucket.push_back(classes.size());
      classes.push_back(std::move(fresh));
    }

    // Each class of two or more copies: its programme over one copy, and
    // the steps of all copies together.
    std::size_t work = 0;
    for (Class& c : classes) {
      if (c.members.size() < 2) continue;
      Copies copies;
      // The positions in `order` of the flexible atoms, by the rep's atoms'
      // colours, then ids: the copy's plans are then listed alike in any
      // numbering, but for atoms no colour tells apart (which a symmetry
      // of the copy mostly exchanges).
      std::vector<std::size_t> local;
      for (std::size_t j = 0; j < c.order.size(); ++j)
        if (flex_of[c.order[j]] != kNoIndex) local.push_back(j);
      std::ranges::sort(local, {}, [&](std::size_t j) { return std::pair{colour[c.order[j]], c.order[j]}; });
      for (const auto& member : c.members) {
        std::vector<std::size_t>& flex = copies.members.emplace_back();
        for (const std::size_t j : local) flex.push_back(flex_of[member[j]]);
      }
      std::ranges::sort(copies.members, {}, [&](const std::vector<std::size_t>& m) { return m.front(); });
      copies.atoms = atoms_of[root[flexible_[copies.members.front().front()].atom.index()]];
      if (!profile(copies, work)) continue;
      lonely_steps(copies);
      if (!all_copies(copies, work)) continue;
      const std::size_t at = copies_.size();
      for (const auto& member : copies.members)
        for (const std::size_t f : member) copies_of[f] = at;
      copies_.push_back(std::move(copies));
    }
  }

  // The rep's atoms in breadth-first order, each with the earlier atom it
  // was reached from (none for the first). The search starts at an atom of
  // the colour fewest of its atoms share (the least such colour, then the
  // first atom): its image in another component is then nearly always the
  // one atom of that colour, whatever the numbering, and the search does
  // not try the many atoms alike along a chain or a lattice.
  void search_order(const std::vector<std::uint32_t>& atoms, const std::vector<std::uint64_t>& colour,
                    std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& parent) const {
    std::vector<std::uint64_t> colours;
    colours.reserve(atoms.size());
    for (const std::uint32_t a : atoms) colours.push_back(colour[a]);
    std::ranges::sort(colours);
    std::pair<std::size_t, std::uint64_t> rarest{SIZE_MAX, 0};
    for (std::size_t i = 0; i < colours.size();) {
      std::size_t j = i;
      while (j < colours.size() && colours[j] == colours[i]) ++j;
      rarest = std::min(rarest, std::pair{j - i, colours[i]});
      i = j;
    }
    std::size_t start = 0;
    while (colour[atoms[start]] != rarest.second) ++start;
    order.assign(1, atoms[start]);
    parent.assign(1, kNoAtom);
    std::vector<char> seen(atoms.size(), 0);
    const auto pos = [&](std::uint32_t a) {
      return static_cast<std::size_t>(std::ranges::lower_bound(atoms, a) - atoms.begin());
    };
    seen[start] = 1;
    for (std::size_t q = 0; q < order.size(); ++q)
      for (const ir::NeighborView nb : m_.neighbors(AtomId(order[q]))) {
        const std::size_t p = pos(static_cast<std::uint32_t>(nb.atom.index()));
        if (seen[p]) continue;
        seen[p] = 1;
        order.push_back(static_cast<std::uint32_t>(nb.atom.index()));
        parent.push_back(order[q]);
      }
  }

  std::span<const graph::Neighbor> around(std::uint32_t a) const { return m_.graph().record().run(NodeId(a)); }

  // Whether atom x may take the place of the rep's atom r: the same colour
  // and kind (form and candidates), and a bond of the same kind to the
  // image of each neighbour of r matched already. `work` counts the
  // neighbours read.
  bool fits(std::uint32_t r, std::uint32_t x, const std::vector<std::uint64_t>& colour,
            const std::vector<std::uint32_t>& image, std::size_t& work) const {
    ++work;
    if (colour[r] != colour[x] || kind_[r] != kind_[x]) return false;
    const auto nr = around(r);
    const auto nx = around(x);
    if (nr.size() != nx.size()) return false;
    for (const graph::Neighbor& a : nr) {
      ++work;
      const std::uint32_t to = image[a.node.index()];
      if (to == kNoAtom) continue;
      work += nx.size();
      const auto b = std::ranges::find_if(nx, [&](const graph::Neighbor& v) { return v.node.index() == to; });
      if (b == nx.end() || bond_kind_[a.edge.index()] != bond_kind_[b->edge.index()]) return false;
    }
    return true;
  }

  // A match of the rep's atoms (in search order) onto the atoms of another
  // component: the atom taking the place of each; none when there is none
  // or the search passes its budget. `image` and `used` come back cleared.
  std::optional<std::vector<std::uint32_t>> match(const std::vector<std::uint32_t>& order,
                                                  const std::vector<std::uint32_t>& parent,
                                                  const std::vector<std::uint32_t>& atoms,
                                                  const std::vector<std::uint64_t>& colour,
                                                  std::vector<std::uint32_t>& image, std::vector<char>& used) const {
    const std::size_t k = order.size();
    if (atoms.size() != k) return std::nullopt;
    std::vector<std::uint32_t> chosen(k, kNoAtom);
    std::vector<std::size_t> cursor(k, 0);
    std::size_t bonds = 0;
    for (const std::uint32_t a : order) bonds += around(a).size();
    const std::size_t budget = kMatchWork * (k + bonds) + 4096;
    std::size_t work = 0;

    const auto clear = [&](std::size_t upto) {
      for (std::size_t j = 0; j < upto; ++j)
        if (chosen[j] != kNoAtom) {
          used[chosen[j]] = 0;
          image[order[j]] = kNoAtom;
          chosen[j] = kNoAtom;
        }
    };
    std::size_t j = 0;
    while (true) {
      if (j == k) break;
      // The next candidate for position j past its cursor.
      std::uint32_t found = kNoAtom;
      if (parent[j] == kNoAtom) {
        for (; cursor[j] < atoms.size() && found == kNoAtom; ++cursor[j]) {
          if (work > budget) {
            clear(k);
            return std::nullopt;
          }
          const std::uint32_t x = atoms[cursor[j]];
          if (!used[x] && fits(order[j], x, colour, image, work)) found = x;
        }
      } else {
        const auto next_to = around(image[parent[j]]);
        for (; cursor[j] < next_to.size() && found == kNoAtom; ++cursor[j]) {
          if (work > budget) {
            clear(k);
            return std::nullopt;
          }
          const auto x = static_cast<std::uint32_t>(next_to[cursor[j]].node.index());
          if (!used[x] && fits(order[j], x, colour, image, work)) found = x;
        }
      }
      if (found != kNoAtom) {
        chosen[j] = found;
        used[found] = 1;
        image[order[j]] = found;
        ++j;
        if (j < k) cursor[j] = 0;
        continue;
      }
      if (j == 0) {
        clear(k);
        return std::nullopt;
      }
      --j;
      used[chosen[j]] = 0;
      image[order[j]] = kNoAtom;
      chosen[j] = kNoAtom;
    }
    std::vector<std::uint32_t> out = chosen;
    clear(k);
    return out;
  }

  // One copy's programme over the representative's flexible atoms: the best
  // rank of each step. False past the budget.
  bool profile(Copies& c, std::size_t& work) const {
    const std::vector<std::size_t>& rep = c.members.front();
    std::int64_t lo = 0, hi = 0;
    for (const std::size_t f : rep) {
      std::int64_t l = 0, h = 0;
      for (const Option& o : flexible_[f].options) {
        l = std::min(l, o.step);
        h = std::max(h, o.step);
      }
      lo += l;
      hi += h;
    }
    const auto w = static_cast<std::size_t>(hi - lo + 1);
    if (w > kTableBudget / (rep.size() + 1)) return false;
    work += w * rep.size() * 4;
    if (work > kWorkBudget) return false;
    c.lo = lo;
    c.forward.assign((rep.size() + 1) * w, kNever);
    c.forward[static_cast<std::size_t>(-lo)] = 0;
    for (std::size_t i = 0; i < rep.size(); ++i)
      for (std::size_t d = 0; d < w; ++d) {
        const std::uint64_t here = c.forward[i * w + d];
        if (here == kNever) continue;
        for (const Option& o : flexible_[rep[i]].options) {
          const std::int64_t to = static_cast<std::int64_t>(d) + o.step;
          if (to < 0 || to >= static_cast<std::int64_t>(w)) continue;
          std::uint64_t& slot = c.forward[(i + 1) * w + static_cast<std::size_t>(to)];
          slot = std::min(slot, here + o.cost);
        }
      }
    c.profile.assign(c.forward.end() - static_cast<std::ptrdiff_t>(w), c.forward.end());
    return true;
  }

  // The charges of the representative without an oppositely charged
  // neighbour under one of its plans (its other atoms as fixed).
  std::uint64_t lonely_in(const Copies& c, const std::vector<std::int64_t>& plan) const {
    const std::vector<std::size_t>& rep = c.members.front();
    for (std::size_t j = 0; j < rep.size(); ++j) {
      const std::size_t a = flexible_[rep[j]].atom.index();
      scratch_charge_[a] = plan[j];
      scratch_known_[a] = 1;
    }
    std::uint64_t lonely = 0;
    for (const std::uint32_t a : c.atoms) {
      if (!scratch_known_[a] || scratch_charge_[a] == 0) continue;
      bool paired = false;
      for (const graph::Neighbor& n : around(a)) {
        const std::size_t b = n.node.index();
        paired = paired ||
                 (scratch_known_[b] && scratch_charge_[b] != 0 && (scratch_charge_[b] > 0) != (scratch_charge_[a] > 0));
      }
      lonely += paired ? 0 : 1;
    }
    for (const std::size_t f : rep) {
      const std::size_t a = flexible_[f].atom.index();
      scratch_charge_[a] = charge_[a];
      scratch_known_[a] = known_[a];
    }
    return lonely;
  }

  // Per step of one copy: the fewest lonely charges among its best plans
  // (of the first kept; more than those are too many to choose among).
  void lonely_steps(Copies& c) const {
    if (scratch_charge_.empty()) {
      scratch_charge_ = charge_;
      scratch_known_ = known_;
    }
    c.lonely.assign(c.profile.size(), kNever);
    for (std::size_t s = 0; s < c.profile.size(); ++s) {
      if (c.profile[s] == kNever) continue;
      for (const auto& plan : c.plans_at(c.lo + static_cast<std::int64_t>(s), flexible_, max_charge_plans + 1))
        c.lonely[s] = std::min(c.lonely[s], lonely_in(c, plan));
    }
  }

  // The steps of all copies together where one copy's ranks are convex
  // (every step reached, each step up costing no less than the one before):
  // then spreading a total over the copies as evenly as can be is best (two
  // neighbouring steps, q and q + 1), and another count ranks as well only
  // where the ranks are straight across the steps a move between two copies
  // would take. Only the totals within the programme's span are written.
  // False where the ranks are not convex.
  bool balanced(Copies& c, std::size_t& work) const {
    const std::size_t r = c.profile.size();
    if (std::ranges::find(c.profile, kNever) != c.profile.end()) return false;
    // The rank of step s + 1 less that of s, then the same of the lonely
    // charges, compared in that order.
    using Rise = std::pair<std::int64_t, std::int64_t>;
    std::vector<Rise> rise(r > 0 ? r - 1 : 0);
    for (std::size_t s = 0; s + 1 < r; ++s) {
      rise[s] = {static_cast<std::int64_t>(c.profile[s + 1]) - static_cast<std::int64_t>(c.profile[s]),
                 static_cast<std::int64_t>(c.lonely[s + 1]) - static_cast<std::int64_t>(c.lonely[s])};
      if (s > 0 && rise[s] < rise[s - 1]) return false;
    }
    const auto n = static_cast<std::int64_t>(c.members.size());
    const std::int64_t first = std::max(n * c.lo, lo_),
                       last = std::min(n * (c.lo + static_cast<std::int64_t>(r) - 1), hi_);
    CopySteps& all = c.all;
    all.lo = first;
    if (first > last) {
      all.rank.clear();
      return true;
    }
    const auto width = static_cast<std::size_t>(last - first + 1);
    work += width * r;
    all.rank.assign(width, kNever);
    all.lonely.assign(width, kNever);
    all.counts.assign(width * r, 0);
    all.tied.assign(width, 0);
    // A move of one step from a copy at a to one at b (a <= b) keeps the rank
    // when the rise below a equals the rise above b.
    const auto straight = [&](std::int64_t a, std::int64_t b) {
      return a >= 1 && b + 1 < static_cast<std::int64_t>(r) &&
             rise[static_cast<std::size_t>(a - 1)] == rise[static_cast<std::size_t>(b)];
    };
    for (std::size_t t = 0; t < width; ++t) {
      const std::int64_t above = first + static_cast<std::int64_t>(t) - n * c.lo;  // the total over n * lo
      const std::int64_t q = above / n, up = above % n, down = n - up;
      const auto qs = static_cast<std::size_t>(q);
      const auto d = static_cast<std::uint64_t>(down), u = static_cast<std::uint64_t>(up);
      all.rank[t] = d * c.profile[qs] + (up > 0 ? u * c.profile[qs + 1] : 0);
      all.lonely[t] = d * c.lonely[qs] + (up > 0 ? u * c.lonely[qs + 1] : 0);
      all.counts[t * r + qs] = static_cast<std::uint32_t>(down);
      if (up > 0) all.counts[t * r + qs + 1] = static_cast<std::uint32_t>(up);
      all.tied[t] = static_cast<char>((down >= 2 && straight(q, q)) || (up >= 2 && straight(q + 1, q + 1)) ||
                                      (up >= 1 && down >= 1 && straight(q, q + 1)));
    }
    return true;
  }

  // The steps of all copies together: one copy's steps joined to the
  // copies so far one copy at a time, or by doubling (those of twice as
  // many, joined for each bit of the number of copies), whichever reads
  // fewer pairs. Every part keeps only the totals within the programme's
  // span: the changes of a best plan all go one way, so the steps of any of
  // its copies together lie between no change and the total. One copy at a
  // time then costs the copies times the span times one copy's steps, and
  // doubling the span squared for each bit. False past the budget.
  bool all_copies(Copies& c, std::size_t& work) const {
    if (balanced(c, work)) return true;
    const std::size_t r = c.profile.size();
    CopySteps whole{c.lo, c.profile, std::vector<std::uint32_t>(r * r, 0), std::vector<char>(r, 0), c.lonely};
    for (std::size_t s = 0; s < r; ++s) whole.counts[s * r + s] = 1;
    // One copy's steps within the span.
    CopySteps none{0, {0}, std::vector<std::uint32_t>(r, 0), {0}, {0}};
    const CopySteps single = combine(whole, none, r, lo_, hi_, work);
    std::size_t copies = c.members.size();
    const std::size_t span = std::min(width_, copies * single.rank.size());
    std::size_t bits = 0;
    for (std::size_t k = copies; k > 0; k >>= 1) ++bits;
    const bool one_by_one = copies * single.rank.size() <= 2 * bits * span;
    const auto affordable = [&](const CopySteps& a, const CopySteps& b) {
      return a.rank.size() * b.rank.size() <= kWorkBudget - std::min(work, kWorkBudget);
    };
    CopySteps total = single;
    if (one_by_one) {
      for (std::size_t k = 1; k < copies; ++k) {
        if (!affordable(total, single)) return false;
        total = combine(total, single, r, lo_, hi_, work);
      }
      c.all = std::move(total);
      return true;
    }
    std::optional<CopySteps> sum;
    CopySteps part = single;
    while (true) {
      if (copies & 1) {
        if (sum && !affordable(*sum, part)) return false;
        sum = sum ? combine(*sum, part, r, lo_, hi_, work) : part;
      }
      copies >>= 1;
      if (copies == 0) break;
      if (!affordable(part, part)) return false;
      part = combine(part, part, r, lo_, hi_, work);
    }
    c.all = std::move(*sum);
    return true;
  }

  ChargePlans budget() const {
    ChargePlans out{ChargePlans::Kind::Budget, {}, {}};
    for (const Flexible& fx : flexible_) out.atoms.push_back(fx.atom);
    return out;
  }

  // No net the whole-molecule sums allow is reachable: every atom whose
  // candidates differ in charge stays open.
  ChargePlans missed_whole() const {
    ChargePlans out{ChargePlans::Kind::Missed, {}, {}};
    for (const auto& [atom, candidates] : completions_.iter())
      if (std::ranges::any_of(candidates, [&](const ir::AtomForm& c) { return c.charge != candidates.front().charge; }))
        out.atoms.push_back(atom);
    return out;
  }

  // The atoms' charges under a plan (flexible atoms in order).
  void apply(const std::vector<std::int64_t>& plan, std::vector<std::int64_t>& charge, std::vector<char>& known) const {
    charge = charge_;
    known = known_;
    for (std::size_t j = 0; j < plan.size(); ++j) {
      charge[flexible_[j].atom.index()] = plan[j];
      known[flexible_[j].atom.index()] = 1;
    }
  }

  // The first sum over listed atoms the charges miss, if any.
  const MC::ChargeSum* missed_listed(const std::vector<std::int64_t>& charge, const std::vector<char>& known) const {
    for (const MC::ChargeSum* s : sums_.listed) {
      const auto atoms = scope_atoms(*s->atoms, m_.atom_count());
      if (!atoms || is_expression(s->sum)) continue;
      std::int64_t total = 0;
      bool all_known = true;
      for (const std::uint32_t a : *atoms) {
        all_known = all_known && known[a] != 0;
        total = saturating_add(total, charge[a]);
      }
      if (all_known && !ir::matches(s->sum, ir::NumForm::lit(total))) return s;
    }
    return nullptr;
  }

  // Charged atoms without an oppositely charged neighbour.
  std::size_t lonely_charges(const std::vector<std::int64_t>& charge, const std::vector<char>& known) const {
    std::size_t lonely = 0;
    for (std::size_t i = 0; i < charge.size(); ++i) {
      if (!known[i] || charge[i] == 0) continue;
      bool paired = false;
      for (const ir::NeighborView n : m_.neighbors(AtomId::from_index(i))) {
        const std::size_t j = n.atom.index();
        paired = paired || (known[j] && (charge[j] > 0) != (charge[i] > 0) && charge[j] != 0);
      }
      lonely += paired ? 0 : 1;
    }
    return lonely;
  }

  // Filters the best plans by the sums over listed atoms and by where their
  // charges sit, and narrows the completions to each.
  std::optional<ChargePlans> finish(std::vector<std::vector<std::int64_t>> plans) {
    if (sums_.constraints.empty()) sums_ = charge_sums(m_);
    std::vector<std::int64_t> charge;
    std::vector<char> known;
    const MC::ChargeSum* missed = nullptr;
    std::vector<std::size_t> lonely;
    std::erase_if(plans, [&](const std::vector<std::int64_t>& plan) {
      apply(plan, charge, known);
      if (const MC::ChargeSum* s = missed_listed(charge, known)) {
        if (!missed) missed = s;
        return true;
      }
      return false;
    });
    if (plans.empty()) {
      if (cut_carbons_) return std::nullopt;
      ChargePlans out{ChargePlans::Kind::Missed, {}, {}};
      if (const auto atoms = scope_atoms(*missed->atoms, m_.atom_count()))
        for (const std::uint32_t a : *atoms) out.atoms.push_back(AtomId(a));
      return out;
    }
    if (plans.size() > 1) {
      for (const auto& plan : plans) {
        apply(plan, charge, known);
        lonely.push_back(lonely_charges(charge, known));
      }
      const std::size_t least = *std::ranges::min_element(lonely);
      std::size_t k = 0;
      std::erase_if(plans, [&](const std::vector<std::int64_t>&) { return lonely[k++] != least; });
    }
    ChargePlans out{ChargePlans::Kind::Plans, {}, {}};
    std::vector<char> narrowed(m_.atom_count(), 0);
    std::vector<std::int64_t> planned(planned_.size());
    for (const auto& plan : plans) {
      planned = planned_;
      for (std::size_t j = 0; j < plan.size(); ++j) planned[flexible_[j].entry] = plan[j];
      AtomCompletions narrowed_completions;
      narrowed_completions.reserve(completions_.len());
      const auto entries = completions_.iter();
      for (std::size_t e = 0; e < entries.size(); ++e) {
        const auto& [atom, candidates] = entries[e];
        if (held_[e] || std::ranges::all_of(
                            candidates, [&](const ir::AtomForm& c) { return c.charge == candidates.front().charge; })) {
          narrowed_completions.insert(atom, candidates);
          continue;
        }
        AtomCandidates kept;
        for (const ir::AtomForm& c : candidates)
          if (charge_of(c) == planned[e]) kept.push_back(c);
        if (kept.size() != candidates.size()) narrowed[atom.index()] = 1;
        narrowed_completions.insert(atom, std::move(kept));
      }
      out.plans.push_back(std::move(narrowed_completions));
    }
    for (std::size_t i = 0; i < narrowed.size(); ++i)
      if (narrowed[i]) out.atoms.push_back(AtomId::from_index(i));
    return out;
  }

  const ir::Molecule& m_;
  const AtomCompletions& completions_;
  const bool aromatic_choices_;
  const bool carbons_;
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
  bool too_large_ = false;         // an atom's charges past kLargestCharge
  std::uint64_t change_mask_ = 0;  // the change field of a packed rank

  std::int64_t lo_ = 0, hi_ = 0;
  std::size_t width_ = 0;
  std::vector<std::uint64_t> table_;
};

}  // namespace

ChargePlans plan_charges(const ir::Molecule& m, const AtomCompletions& completions, bool aromatic_choices) {
  if (auto plans = Planner(m, completions, aromatic_choices, false).run()) return std::move(*plans);
  // Only a saturated carbon's charge meets the sums.
  auto plans = Planner(m, completions, aromatic_choices, true).run();
  check(plans.has_value(), "a plan with every carbon's charges ends");
  return std::move(*plans);
}

std::optional<ir::MoleculeConstraint> unreachable_charge_sum(const ir::Molecule& m,
                                                             const AtomCompletions& completions) {
  const ChargeSums sums = charge_sums(m);
  if (sums.constraints.empty()) return std::nullopt;
  const std::size_t n = m.atom_count();
  std::vector<std::int64_t> low(n, 0), high(n, 0);
  std::vector<char> bounded(n, 0);
  const auto forms = m.atom_forms();
  for (std::size_t i = 0; i < n; ++i)
    if (const auto q = forms[i].charge.as_lit()) {
      low[i] = high[i] = *q;
      bounded[i] = 1;
    }
  for (const auto& [atom, candidates] : completions.iter()) {
    const std::size_t i = atom.index();
    low[i] = INT64_MAX;
    high[i] = INT64_MIN;
    for (const ir::AtomForm& c : candidates) {
      low[i] = std::min(low[i], charge_of(c));
      high[i] = std::max(high[i], charge_of(c));
    }
    bounded[i] = 1;
  }
  // The sums met so far, grouped by the atoms they range over.
  struct Scope {
    std::optional<std::vector<std::uint32_t>> atoms;
    std::vector<const ir::NumForm*> sums;
  };
  std::vector<Scope> scopes;
  for (const MC* c : sums.constraints) {
    const MC::ChargeSum& s = *c->get_if<MC::ChargeSum>();
    std::optional<std::vector<std::uint32_t>> atoms;
    if (s.atoms) {
      atoms = scope_atoms(*s.atoms, n);
      if (!atoms) continue;
    }
    std::int64_t lo = 0, hi = 0;
    bool open = false;
    const auto add = [&](std::size_t i) {
      open = open || !bounded[i];
      lo = saturating_add(lo, low[i]);
      hi = saturating_add(hi, high[i]);
    };
    if (atoms)
      for (const std::uint32_t a : *atoms) add(a);
    else
      for (std::size_t i = 0; i < n; ++i) add(i);
    if (open) continue;
    auto same = std::ranges::find_if(scopes, [&](const Scope& sc) { return sc.atoms == atoms; });
    if (same == scopes.end()) same = scopes.insert(scopes.end(), Scope{std::move(atoms), {}});
    same->sums.push_back(&s.sum);
    if (!reach_together(same->sums, lo, hi)) return *c;
  }
  return std::nullopt;
}

}  // namespace vesk::chemistry::detail
