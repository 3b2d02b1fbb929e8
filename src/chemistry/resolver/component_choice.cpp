// The choice of each component's net charge (see component_choice.hpp).

#include "component_choice.hpp"

#include <algorithm>
#include <cstdlib>

#include <deque>
#include <memory>
#include <tuple>
#include <utility>

namespace vesk::chemistry::detail {

namespace {

// Units of at most this many copies count their copies by a programme;
// past it a unit's ranks must be convex.
constexpr std::size_t kCountedCopies = 16;
// Cells the programmes may read: past it there is no choice.
constexpr std::size_t kWork = std::size_t{1} << 26;
// The widest span of nets the options of a unit of many copies may cover.
constexpr std::int64_t kSpan = 64;

ChoiceCost operator+(const ChoiceCost& a, const ChoiceCost& b) {
  ChoiceCost out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] + b[i];
  return out;
}
ChoiceCost operator-(const ChoiceCost& a, const ChoiceCost& b) {
  ChoiceCost out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] - b[i];
  return out;
}
ChoiceCost times(const ChoiceCost& a, std::int64_t k) {
  ChoiceCost out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] * k;
  return out;
}

// One total of a table: the best cost reaching it, and how many different
// counts reach it at that cost (2: two or more).
struct Cell {
  ChoiceCost cost{};
  bool reached = false;
  std::uint8_t ways = 0;
};

void offer(Cell& cell, const ChoiceCost& cost, std::uint8_t ways) {
  if (!cell.reached || cost < cell.cost) {
    cell = {cost, true, ways};
  } else if (cost == cell.cost) {
    cell.ways = static_cast<std::uint8_t>(std::min(2, cell.ways + ways));
  }
}

std::uint8_t product(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::min(2, a * b)); }

// A table over totals from `lo`.
struct Table {
  std::int64_t lo = 0;
  std::vector<Cell> cells;
  const Cell* at(std::int64_t t) const {
    if (t < lo || t >= lo + static_cast<std::int64_t>(cells.size())) return nullptr;
    const Cell& c = cells[static_cast<std::size_t>(t - lo)];
    return c.reached ? &c : nullptr;
  }
};

// The counts of one unit's copies: per total, the best cost and its ways,
// and for a total the counts of one best choice and the options some best
// choice uses.
class UnitCounts {
 public:
  virtual ~UnitCounts() = default;
  const Table& table() const { return table_; }
  virtual std::vector<std::size_t> counts_at(std::int64_t total) const = 0;
  virtual void mark_used(std::int64_t total, std::vector<char>& used) const = 0;

 protected:
  Table table_;
};

// Few copies: a programme over the options, each cell the best cost of
// `c` copies among the options up to `j` at a total, the ways counting
// different counts.
class CountedCopies final : public UnitCounts {
 public:
  CountedCopies(const ChoiceUnit& unit, std::size_t& work) : unit_(unit) {
    const std::size_t n = unit.copies, k = unit.options.size();
    // Every count of copies from none to all: totals between zero and the
    // extremes of all copies.
    lo_ = std::min<std::int64_t>(0, static_cast<std::int64_t>(n) * unit.options.front().net);
    const std::int64_t hi = std::max<std::int64_t>(0, static_cast<std::int64_t>(n) * unit.options.back().net);
    width_ = static_cast<std::size_t>(hi - lo_ + 1);
    layers_.assign(k * (n + 1) * width_, Cell{});
    for (std::size_t j = 0; j < k; ++j) {
      const ChoiceOption& o = unit.options[j];
      for (std::size_t c = 0; c <= n; ++c)
        for (std::size_t t = 0; t < width_; ++t) {
          ++work;
          Cell here;
          // Without option j: the layer before (none before the first).
          if (j > 0) {
            here = cell(j - 1, c, t);
          } else if (c == 0 && total(t) == 0) {
            here = {ChoiceCost{}, true, 1};
          }
          // One more copy at option j.
          if (c > 0) {
            const std::int64_t before = total(t) - o.net;
            if (const Cell* prev = find(j, c - 1, before)) offer(here, prev->cost + o.cost, prev->ways);
          }
          cell(j, c, t) = here;
        }
    }
    table_.lo = lo_;
    table_.cells.resize(width_);
    for (std::size_t t = 0; t < width_; ++t) table_.cells[t] = cell(k - 1, n, t);
  }

  std::vector<std::size_t> counts_at(std::int64_t total_net) const override {
    const std::size_t k = unit_.options.size();
    std::vector<std::size_t> out(k, 0);
    std::size_t c = unit_.copies;
    std::int64_t t = total_net;
    for (std::size_t j = k; j-- > 0;) {
      // Take copies at option j while that path stays best.
      while (c > 0) {
        const Cell* here = find(j, c, t);
        const Cell* prev = find(j, c - 1, t - unit_.options[j].net);
        if (here == nullptr || prev == nullptr || !(prev->cost + unit_.options[j].cost == here->cost)) break;
        ++out[j];
        --c;
        t -= unit_.options[j].net;
      }
    }
    return out;
  }

  void mark_used(std::int64_t total_net, std::vector<char>& used) const override {
    const std::size_t k = unit_.options.size(), n = unit_.copies;
    // Cells on some best path, layer by layer from the last.
    std::vector<char> on(k * (n + 1) * width_, 0);
    if (find(k - 1, n, total_net) == nullptr) return;
    on[index(k - 1, n, slot(total_net))] = 1;
    for (std::size_t j = k; j-- > 0;)
      for (std::size_t c = n + 1; c-- > 0;)
        for (std::size_t t = 0; t < width_; ++t) {
          if (!on[index(j, c, t)]) continue;
          const Cell& here = cell(j, c, t);
          if (j > 0) {
            const Cell& without = cell(j - 1, c, t);
            if (without.reached && without.cost == here.cost) on[index(j - 1, c, t)] = 1;
          }
          if (c > 0) {
            const std::int64_t before = total(t) - unit_.options[j].net;
            const Cell* prev = find(j, c - 1, before);
            if (prev != nullptr && prev->cost + unit_.options[j].cost == here.cost) {
              on[index(j, c - 1, slot(before))] = 1;
              used[j] = 1;
            }
          }
        }
  }

 private:
  std::int64_t total(std::size_t t) const { return lo_ + static_cast<std::int64_t>(t); }
  std::size_t slot(std::int64_t total_net) const { return static_cast<std::size_t>(total_net - lo_); }
  std::size_t index(std::size_t j, std::size_t c, std::size_t t) const {
    return (j * (unit_.copies + 1) + c) * width_ + t;
  }
  Cell& cell(std::size_t j, std::size_t c, std::size_t t) { return layers_[index(j, c, t)]; }
  const Cell& cell(std::size_t j, std::size_t c, std::size_t t) const { return layers_[index(j, c, t)]; }
  const Cell* find(std::size_t j, std::size_t c, std::int64_t total_net) const {
    if (total_net < lo_ || total_net >= lo_ + static_cast<std::int64_t>(width_)) return nullptr;
    const Cell& here = cell(j, c, slot(total_net));
    return here.reached ? &here : nullptr;
  }

  const ChoiceUnit& unit_;
  std::int64_t lo_ = 0;
  std::size_t width_ = 0;
  std::vector<Cell> layers_;
};

// Many copies whose ranks are convex over consecutive nets: a total of
// n q0 + s takes s of the steps up from the first option, the cheapest first;
// as each copy's next step costs no less than its last, the copies spread
// them evenly: s = a n + b puts n - b copies at option a and b at a + 1.
// Steps of equal cost at the cut make other counts as good.
class ConvexCopies final : public UnitCounts {
 public:
  explicit ConvexCopies(const ChoiceUnit& unit) : unit_(unit) {
    const auto n = static_cast<std::int64_t>(unit.copies);
    const std::size_t k = unit.options.size();
    for (std::size_t j = 0; j + 1 < k; ++j) steps_.push_back(unit.options[j + 1].cost - unit.options[j].cost);
    table_.lo = n * unit.options.front().net;
    const std::int64_t span = n * static_cast<std::int64_t>(k - 1);
    table_.cells.resize(static_cast<std::size_t>(span + 1));
    for (std::int64_t s = 0; s <= span; ++s) {
      const auto [a, b] = split(s);
      Cell& c = table_.cells[static_cast<std::size_t>(s)];
      c.reached = true;
      c.cost = times(unit.options[a].cost, n - static_cast<std::int64_t>(b));
      if (b > 0) c.cost = c.cost + times(unit.options[a + 1].cost, static_cast<std::int64_t>(b));
      c.ways = tied(a, b) ? 2 : 1;
    }
  }

  // Whether the ranks are convex over consecutive nets.
  static bool fits(const ChoiceUnit& unit) {
    const auto& o = unit.options;
    for (std::size_t j = 0; j + 1 < o.size(); ++j)
      if (o[j + 1].net != o[j].net + 1) return false;
    for (std::size_t j = 0; j + 2 < o.size(); ++j)
      if (o[j + 2].cost - o[j + 1].cost < o[j + 1].cost - o[j].cost) return false;
    return true;
  }

  std::vector<std::size_t> counts_at(std::int64_t total_net) const override {
    std::vector<std::size_t> out(unit_.options.size(), 0);
    const auto [a, b] = split(total_net - table_.lo);
    out[a] = unit_.copies - b;
    if (b > 0) out[a + 1] = b;
    return out;
  }

  void mark_used(std::int64_t total_net, std::vector<char>& used) const override {
    const auto [a, b] = split(total_net - table_.lo);
    used[a] = 1;
    if (b > 0) used[a + 1] = 1;
    if (!tied(a, b)) return;
    // The steps as cheap as the cut's reach every option between them.
    const ChoiceCost cut = b > 0 ? steps_[a] : steps_[a - 1];
    std::size_t first = b > 0 ? a : a - 1, last = first;
    while (first > 0 && steps_[first - 1] == cut) --first;
    while (last + 1 < steps_.size() && steps_[last + 1] == cut) ++last;
    for (std::size_t j = first; j <= last + 1; ++j) used[j] = 1;
  }

 private:
  std::pair<std::size_t, std::size_t> split(std::int64_t s) const {
    const auto n = static_cast<std::int64_t>(unit_.copies);
    auto a = static_cast<std::size_t>(s / n);
    auto b = static_cast<std::size_t>(s % n);
    if (a + 1 == unit_.options.size() && b > 0) b = 0;
    return {a, b};
  }
  // Whether counts other than (n - b at a, b at a + 1) are as good: a step
  // taken by some copy as cheap as a step another copy leaves, exchanged.
  bool tied(std::size_t a, std::size_t b) const {
    const std::size_t n = unit_.copies, k = unit_.options.size();
    const auto step = [&](std::size_t j) -> const ChoiceCost& { return steps_[j]; };
    if (b == 0) return a >= 1 && a + 1 < k && step(a - 1) == step(a) && n >= 2;
    const bool below = a >= 1, above = a + 2 < k;
    if (below && step(a - 1) == step(a) && n - b >= 2) return true;
    if (above && step(a + 1) == step(a) && b >= 2) return true;
    return below && above && step(a - 1) == step(a + 1);
  }

  const ChoiceUnit& unit_;
  std::vector<ChoiceCost> steps_;
};

// The options of a unit of many copies taken: from its best option, on
// either side while the nets run on without a gap and each step costs no
// less than the one before it.
ChoiceUnit convex_run(const ChoiceUnit& u, std::size_t& first) {
  ChoiceUnit out{u.copies, {}};
  const auto& o = u.options;
  if (o.empty()) return out;
  std::size_t best = 0;
  for (std::size_t j = 1; j < o.size(); ++j)
    if (o[j].cost < o[best].cost) best = j;
  std::size_t lo = best, hi = best;
  const auto step = [&](std::size_t j) { return o[j + 1].cost - o[j].cost; };
  while (hi + 1 < o.size() && o[hi + 1].net == o[hi].net + 1 && (hi == lo || !(step(hi) < step(hi - 1)))) ++hi;
  while (lo > 0 && o[lo - 1].net + 1 == o[lo].net && (lo + 1 > hi || !(step(lo) < step(lo - 1)))) --lo;
  out.options.assign(o.begin() + static_cast<std::ptrdiff_t>(lo), o.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
  first = lo;
  return out;
}

// The key a total is chosen by: the keys before the net, the net's distance
// from the aim, the rest.
using TotalKey = std::tuple<std::int64_t, std::int64_t, std::int64_t, ChoiceCost>;
TotalKey total_key(const Cell& c, std::int64_t t, std::int64_t aim) {
  return {c.cost[0], c.cost[1], std::abs(t - aim), c.cost};
}

}  // namespace

ChoiceCost choice_cost(const CompletionRank& rank) {
  ChoiceCost out{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < rank.size(); ++i)
    if (i != kNetKey) out[k++] = rank[i];
  return out;
}

namespace {

std::optional<std::pair<Choice, TotalKey>> choose_once(std::span<const ChoiceUnit> units, std::int64_t aim) {
  std::size_t work = 0;
  std::vector<std::unique_ptr<UnitCounts>> counted;
  counted.reserve(units.size());
  // The units of many copies as read (their options kept alive for the
  // counts that point into them).
  std::deque<ChoiceUnit> convex_runs;
  // Per unit, the index among its options of the first one counted.
  std::vector<std::size_t> first_option(units.size(), 0);
  for (const ChoiceUnit& u : units) {
    if (u.options.empty() || u.copies == 0) return std::nullopt;
    if (u.copies <= kCountedCopies) {
      const auto n = static_cast<std::int64_t>(u.copies);
      const std::int64_t span =
          std::max<std::int64_t>(0, n * u.options.back().net) - std::min<std::int64_t>(0, n * u.options.front().net);
      const std::size_t cells = u.options.size() * (u.copies + 1) * static_cast<std::size_t>(span + 1);
      if ((work += cells) > kWork) return std::nullopt;
      counted.push_back(std::make_unique<CountedCopies>(u, work));
    } else {
      if (u.options.back().net - u.options.front().net > kSpan) return std::nullopt;
      // Many copies: the longest run of consecutive nets around the unit's
      // best option over which its ranks are convex; nets past a gap or a
      // bend are not taken by many copies alike.
      convex_runs.push_back(convex_run(u, first_option[counted.size()]));
      if (convex_runs.back().options.empty()) return std::nullopt;
      counted.push_back(std::make_unique<ConvexCopies>(convex_runs.back()));
      work += counted.back()->table().cells.size();
    }
  }
  // The programme over the units: each table the best cost of the units up
  // to it at a total, its ways counting different counts.
  std::vector<Table> sums(units.size() + 1);
  sums[0].lo = 0;
  sums[0].cells.push_back({ChoiceCost{}, true, 1});
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Table& before = sums[i];
    const Table& own = counted[i]->table();
    Table& next = sums[i + 1];
    next.lo = before.lo + own.lo;
    next.cells.assign(before.cells.size() + own.cells.size() - 1, Cell{});
    if ((work += before.cells.size() * own.cells.size()) > kWork) return std::nullopt;
    for (std::size_t x = 0; x < before.cells.size(); ++x) {
      const Cell& b = before.cells[x];
      if (!b.reached) continue;
      for (std::size_t y = 0; y < own.cells.size(); ++y) {
        const Cell& o = own.cells[y];
        if (o.reached) offer(next.cells[x + y], b.cost + o.cost, product(b.ways, o.ways));
      }
    }
  }
  // The first totals.
  const Table& last = sums.back();
  std::optional<TotalKey> best;
  for (std::size_t t = 0; t < last.cells.size(); ++t) {
    const Cell& c = last.cells[t];
    if (!c.reached) continue;
    const auto key = total_key(c, last.lo + static_cast<std::int64_t>(t), aim);
    if (!best || key < *best) best = key;
  }
  if (!best) return std::nullopt;
  Choice choice;
  std::uint8_t ways = 0;
  std::vector<std::int64_t> firsts;
  for (std::size_t t = 0; t < last.cells.size(); ++t) {
    const Cell& c = last.cells[t];
    const std::int64_t total = last.lo + static_cast<std::int64_t>(t);
    if (c.reached && total_key(c, total, aim) == *best) {
      firsts.push_back(total);
      ways = static_cast<std::uint8_t>(std::min(2, ways + c.ways));
    }
  }
  choice.one = ways == 1;
  choice.net = firsts.front();
  // Back through the units: the totals on some first choice, and one first
  // choice's totals.
  std::vector<std::vector<char>> on(units.size() + 1);
  for (std::size_t i = 0; i <= units.size(); ++i) on[i].assign(sums[i].cells.size(), 0);
  for (const std::int64_t t : firsts) on[units.size()][static_cast<std::size_t>(t - last.lo)] = 1;
  std::vector<std::vector<std::int64_t>> unit_totals(units.size());
  std::vector<std::int64_t> one(units.size(), 0);
  std::int64_t follow = choice.net;
  for (std::size_t i = units.size(); i-- > 0;) {
    const Table& before = sums[i];
    const Table& own = counted[i]->table();
    const Table& after = sums[i + 1];
    bool followed = false;
    for (std::size_t z = 0; z < after.cells.size(); ++z) {
      if (!on[i + 1][z]) continue;
      const std::int64_t total = after.lo + static_cast<std::int64_t>(z);
      const Cell& here = after.cells[z];
      for (std::size_t y = 0; y < own.cells.size(); ++y) {
        const Cell& o = own.cells[y];
        const std::int64_t part = own.lo + static_cast<std::int64_t>(y);
        const Cell* b = before.at(total - part);
        if (!o.reached || b == nullptr || !(b->cost + o.cost == here.cost)) continue;
        on[i][static_cast<std::size_t>(total - part - before.lo)] = 1;
        if (std::ranges::find(unit_totals[i], part) == unit_totals[i].end()) unit_totals[i].push_back(part);
        if (total == follow && !followed) {
          one[i] = part;
          followed = true;
        }
      }
    }
    follow -= one[i];
  }
  choice.counts.resize(units.size());
  choice.used.resize(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::vector<std::size_t> counts = counted[i]->counts_at(one[i]);
    std::vector<char> used(counts.size(), 0);
    for (const std::int64_t part : unit_totals[i]) counted[i]->mark_used(part, used);
    choice.counts[i].assign(units[i].options.size(), 0);
    choice.used[i].assign(units[i].options.size(), 0);
    for (std::size_t j = 0; j < counts.size(); ++j) {
      choice.counts[i][first_option[i] + j] = counts[j];
      choice.used[i][first_option[i] + j] = used[j];
    }
  }
  return std::pair{std::move(choice), *best};
}

}  // namespace

std::optional<Choice> choose(std::span<const ChoiceUnit> units, std::int64_t aim) {
  const bool sided = std::ranges::any_of(units, [](const ChoiceUnit& u) {
    return std::ranges::any_of(u.options, [](const ChoiceOption& o) { return o.carbon_side != 0; });
  });
  if (!sided) {
    auto once = choose_once(units, aim);
    if (!once) return std::nullopt;
    return std::move(once->first);
  }
  // Each sign the carbons' charges may take across the components, apart;
  // the better, or both where they tie.
  std::optional<std::pair<Choice, TotalKey>> best;
  bool tie = false;
  for (const std::int8_t side : {std::int8_t{1}, std::int8_t{-1}}) {
    std::vector<ChoiceUnit> sided_units;
    std::vector<std::vector<std::size_t>> index(units.size());
    bool empty = false;
    for (std::size_t i = 0; i < units.size(); ++i) {
      ChoiceUnit u{units[i].copies, {}};
      for (std::size_t j = 0; j < units[i].options.size(); ++j)
        if (units[i].options[j].carbon_side == 0 || units[i].options[j].carbon_side == side) {
          u.options.push_back(units[i].options[j]);
          index[i].push_back(j);
        }
      empty = empty || u.options.empty();
      sided_units.push_back(std::move(u));
    }
    if (empty) continue;
    auto once = choose_once(sided_units, aim);
    if (!once) return std::nullopt;
    // Back to the units' own options.
    Choice widened;
    widened.one = once->first.one;
    widened.net = once->first.net;
    widened.counts.resize(units.size());
    widened.used.resize(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      widened.counts[i].assign(units[i].options.size(), 0);
      widened.used[i].assign(units[i].options.size(), 0);
      for (std::size_t k = 0; k < index[i].size(); ++k) {
        widened.counts[i][index[i][k]] = once->first.counts[i][k];
        widened.used[i][index[i][k]] = once->first.used[i][k];
      }
    }
    if (!best || once->second < best->second) {
      best.emplace(std::move(widened), once->second);
      tie = false;
    } else if (once->second == best->second) {
      // The same choice met from either side (no carbon charged) is one.
      if (widened.counts != best->first.counts) tie = true;
      for (std::size_t i = 0; i < units.size(); ++i)
        for (std::size_t j = 0; j < widened.used[i].size(); ++j)
          best->first.used[i][j] = static_cast<char>(best->first.used[i][j] || widened.used[i][j]);
    }
  }
  if (!best) return std::nullopt;
  if (tie) best->first.one = false;
  return std::move(best->first);
}

}  // namespace vesk::chemistry::detail
