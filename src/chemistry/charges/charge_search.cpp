// The search: the programme over the units' options, and the best plans it enumerates.

#include "charge_planner.hpp"

namespace vesk::chemistry::detail {

std::int64_t Planner::net_rank(std::int64_t d) const {
  if (!net_known_) return 0;
  const std::int64_t net = saturating_add(saturating_add(fixed_, base_), d);
  const std::int64_t open = written_ == INT64_MIN || written_ == INT64_MAX ? net : saturating_add(net, -written_);
  return open == INT64_MIN ? INT64_MAX : std::abs(open);
}

bool Planner::net_allowed(std::int64_t d) const {
  if (!net_known_ || sums_.whole.empty()) return true;
  return allows(sums_.whole, saturating_add(saturating_add(fixed_, base_), d));
}

std::optional<ChargePlans> Planner::programme() {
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
  best_net_ = best.first;
  best_rank_ = best.second;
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

// Every best plan, as the charge of each flexible atom, depth first in
// option order; none past the kept number.
std::optional<std::vector<std::vector<std::int64_t>>> Planner::enumerate() const {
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
bool Planner::expand(std::span<const std::uint32_t> pick, std::vector<std::vector<std::int64_t>>& plans) const {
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
      std::erase_if(internal, [&](const std::vector<std::int64_t>& plan) { return lonely_in(c, plan) != c.lonely[s]; });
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
ChargePlans Planner::ambiguous() const {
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
  // The steps reached before each unit: only those are read, as the
  // programme reads them (a unit of many options after few reached steps
  // costs its options alone).
  std::vector<std::int64_t> reached;
  for (std::size_t i = 0; i < k; ++i) {
    reached.clear();
    for (std::int64_t d = lo_; d <= hi_; ++d)
      if (forward[i * width_ + index(d)] != kNever) reached.push_back(d);
    const auto on_best = [&](const Option& o) {
      for (const std::int64_t d : reached) {
        const std::int64_t to = d + o.step;
        if (to < lo_ || to > hi_) continue;
        const std::uint64_t before = forward[i * width_ + index(d)], after = backward(i + 1, to);
        if (after != kNever && before + o.cost + after == best) return true;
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
      for (std::size_t r = 0; r < reached.size() && !two; ++r) {
        const std::int64_t d = reached[r];
        const std::int64_t to = d + o.step;
        if (to < lo_ || to > hi_) continue;
        const std::uint64_t before = forward[i * width_ + index(d)], after = backward(i + 1, to);
        if (after == kNever || before + o.cost + after != best) continue;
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
void Planner::copies_ambiguous(const Unit& unit, const OnBest& on_best, std::vector<AtomId>& atoms) const {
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

}  // namespace vesk::chemistry::detail
