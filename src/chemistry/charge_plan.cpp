// The charges of a completion under MostSaturated, and the charge sums no
// completion can reach (see charge_plan.hpp).

#include "charge_plan.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "vesk/base/arith.hpp"
#include "vesk/ir/molecule/constraint_views.hpp"

namespace vesk::chemistry::detail {

namespace {

using MC = ir::MoleculeConstraint;

// Entries of the plan table the programme may fill (two tables when more
// than the kept plans tie), and the most atoms of open charge it plans: the
// rank of a plan is packed into one word (see `option_cost`).
constexpr std::size_t kTableBudget = std::size_t{1} << 21;
constexpr std::size_t kMaxFlexible = 16383;
// A charge of more than this size is an option only when it is an atom's
// least.
constexpr std::int64_t kMaxOptionCharge = 3;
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
// and compare as words: charged (bits 48 up), size of the charge (32 up), a
// charged carbon (17 up), the change from the nearest least charge (0 up).
// With at most kMaxFlexible atoms and charges of size at most
// kMaxOptionCharge no field overflows into the next.
struct Option {
  std::int64_t charge;
  std::int64_t step;
  std::uint64_t cost;
};

constexpr std::uint64_t kChangeMask = (1ULL << 17) - 1;

std::uint64_t option_cost(std::int64_t q, std::int64_t change, bool carbon) {
  const std::uint64_t charged = q != 0 ? 1 : 0;
  return (charged << 48) | (static_cast<std::uint64_t>(std::abs(q)) << 32) |
         ((charged != 0 && carbon) ? 1ULL << 17 : 0) | static_cast<std::uint64_t>(change);
}

struct Flexible {
  std::size_t entry;
  AtomId atom;
  boost::container::small_vector<Option, 4> options;
};

class Planner {
 public:
  Planner(const ir::Molecule& m, const AtomCompletions& completions, bool aromatic_choices, bool carbons)
      : m_(m), completions_(completions), aromatic_choices_(aromatic_choices), carbons_(carbons) {}

  // The plans, or none when a saturated carbon held back could meet the
  // sums that the plans miss (the caller tries again with carbons).
  std::optional<ChargePlans> run() {
    collect();
    if (flexible_.size() > kMaxFlexible) return budget();
    if (flexible_.empty()) {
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
      std::int64_t least = INT64_MAX;
      for (const std::int64_t q : charges) least = std::min(least, q == INT64_MIN ? INT64_MAX : std::abs(q));
      const bool held_carbon = charges.size() > 1 && saturated_carbon(m_, atom, forms[atom.index()]);
      cut_carbons_ = cut_carbons_ || (held_carbon && !carbons_);
      Flexible fx{e, atom, {}};
      std::int64_t first_least = INT64_MAX;
      for (const std::int64_t q : charges)
        if (std::abs(q) == least) first_least = std::min(first_least, q);
      for (const std::int64_t q : charges) {
        const std::int64_t size = std::abs(q);
        if (size != least && ((held_carbon && !carbons_) || size > kMaxOptionCharge)) continue;
        std::int64_t change = INT64_MAX;
        for (const std::int64_t b : charges)
          if (std::abs(b) == least) change = std::min(change, std::abs(q - b));
        fx.options.push_back(Option{q, q - first_least, option_cost(q, change, is_carbon(forms[atom.index()]))});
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
        if ((o.cost & kChangeMask) == 0) least_hi = std::max(least_hi, o.step);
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
    const std::int64_t least_net = bounded(saturating_add(fixed_, base_)) + bounded(written_);
    std::int64_t half = saturating_add(saturating_add(2 * least_net, std::min<std::int64_t>(named, INT64_C(1) << 40)),
                                       saturating_add(widest_step, wander));
    lo_ = std::max(low_total, -half);
    hi_ = std::min(high_total, half);
    const auto k = flexible_.size();
    width_ = static_cast<std::size_t>(hi_ - lo_ + 1);
    if (width_ > kTableBudget / (k + 1)) return budget();

    // The last row forward: the best rank reaching each step.
    std::vector<std::uint64_t> row(width_, kNever), next(width_);
    row[index(0)] = 0;
    for (const Flexible& fx : flexible_) {
      std::ranges::fill(next, kNever);
      for (std::int64_t d = lo_; d <= hi_; ++d) {
        const std::uint64_t here = row[index(d)];
        if (here == kNever) continue;
        for (const Option& o : fx.options) {
          const std::int64_t to = d + o.step;
          if (to < lo_ || to > hi_) continue;
          std::uint64_t& slot = next[index(to)];
          slot = std::min(slot, here + o.cost);
        }
      }
      std::swap(row, next);
    }
    // The best ends: the smallest net a sum allows, then the best rank.
    std::pair<std::int64_t, std::uint64_t> best{INT64_MAX, kNever};
    for (std::int64_t d = lo_; d <= hi_; ++d)
      if (row[index(d)] != kNever && net_allowed(d)) best = std::min(best, std::pair{net_rank(d), row[index(d)]});
    if (best.second == kNever) {
      if (cut_carbons_) return std::nullopt;
      return missed_whole();
    }
    // Backward: the best rank from each step at each atom to a best end.
    table_.assign((k + 1) * width_, kNever);
    for (std::int64_t d = lo_; d <= hi_; ++d)
      if (row[index(d)] != kNever && net_allowed(d) && std::pair{net_rank(d), row[index(d)]} == best)
        table_[k * width_ + index(d)] = 0;
    for (std::size_t i = k; i-- > 0;)
      for (std::int64_t d = lo_; d <= hi_; ++d) {
        std::uint64_t out = kNever;
        for (const Option& o : flexible_[i].options) {
          const std::int64_t to = d + o.step;
          if (to < lo_ || to > hi_) continue;
          const std::uint64_t rest = table_[(i + 1) * width_ + index(to)];
          if (rest != kNever) out = std::min(out, rest + o.cost);
        }
        table_[i * width_ + index(d)] = out;
      }
    auto plans = enumerate();
    if (plans.size() > max_charge_plans) return ambiguous();
    return finish(std::move(plans));
  }

  std::size_t index(std::int64_t d) const { return static_cast<std::size_t>(d - lo_); }
  std::uint64_t backward(std::size_t i, std::int64_t d) const { return table_[i * width_ + index(d)]; }

  // Every best plan, as the charge of each flexible atom, depth first in
  // option order; stops past the kept number.
  std::vector<std::vector<std::int64_t>> enumerate() const {
    const std::size_t k = flexible_.size();
    std::vector<std::vector<std::int64_t>> plans;
    std::vector<std::uint32_t> pick(k, 0);
    std::vector<std::int64_t> step(k + 1, 0);
    std::size_t i = 0;
    while (true) {
      if (i == k) {
        std::vector<std::int64_t>& plan = plans.emplace_back(k);
        for (std::size_t j = 0; j < k; ++j) plan[j] = flexible_[j].options[pick[j]].charge;
        if (plans.size() > max_charge_plans) break;
        --i;
        ++pick[i];
        continue;
      }
      bool on = false;
      const auto& options = flexible_[i].options;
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

  // More best plans than kept: the atoms with two charges on best plans.
  ChargePlans ambiguous() const {
    const std::size_t k = flexible_.size();
    std::vector<std::uint64_t> forward((k + 1) * width_, kNever);
    forward[index(0)] = 0;
    for (std::size_t i = 0; i < k; ++i)
      for (std::int64_t d = lo_; d <= hi_; ++d) {
        const std::uint64_t here = forward[i * width_ + index(d)];
        if (here == kNever) continue;
        for (const Option& o : flexible_[i].options) {
          const std::int64_t to = d + o.step;
          if (to < lo_ || to > hi_) continue;
          std::uint64_t& slot = forward[(i + 1) * width_ + index(to)];
          slot = std::min(slot, here + o.cost);
        }
      }
    const std::uint64_t best = backward(0, 0);
    ChargePlans out{ChargePlans::Kind::Ambiguous, {}, {}};
    for (std::size_t i = 0; i < k; ++i) {
      std::optional<std::int64_t> seen;
      bool two = false;
      for (const Option& o : flexible_[i].options)
        for (std::int64_t d = lo_; d <= hi_ && !two; ++d) {
          const std::int64_t to = d + o.step;
          if (to < lo_ || to > hi_) continue;
          const std::uint64_t before = forward[i * width_ + index(d)], after = backward(i + 1, to);
          if (before == kNever || after == kNever || before + o.cost + after != best) continue;
          if (seen && *seen != o.charge) two = true;
          seen = o.charge;
          break;
        }
      if (two) out.atoms.push_back(flexible_[i].atom);
    }
    return out;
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
  std::int64_t fixed_ = 0;    // the fixed charges
  std::int64_t written_ = 0;  // those of them the molecule writes
  std::int64_t base_ = 0;     // the flexible atoms' first least charges
  bool net_known_ = true;
  bool cut_carbons_ = false;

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
