// The charges of a completion under MostSaturated, and the charge sums no
// completion can reach (see charge_plan.hpp).

#include "charge_planner.hpp"

namespace vesk::chemistry::detail {

namespace {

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

}  // namespace

// The plans, or none when a saturated carbon held back could meet the
// sums that the plans miss (the caller tries again with carbons).
std::optional<ChargePlans> Planner::run() {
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
    best_net_ = net_rank(0);
    best_rank_ = 0;
    std::vector<std::vector<std::int64_t>> one(1);
    return finish(std::move(one));
  }
  return programme();
}

bool Planner::ranks_best(std::span<const std::int64_t> charges) const {
  if (!best_net_) return false;
  const auto entries = completions_.iter();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const std::size_t a = entries[e].first.index();
    if (!held_[e] && known_[a] && charges[a] != charge_[a]) return false;
  }
  std::int64_t d = 0;
  std::uint64_t rank = 0;
  for (const Flexible& fx : flexible_) {
    const auto o = std::ranges::find(fx.options, charges[fx.atom.index()], &Option::charge);
    if (o == fx.options.end()) return false;
    d += o->step;
    rank += o->cost;
  }
  return net_rank(d) == *best_net_ && rank == best_rank_;
}

namespace {

// The plans, and the planner that found them: the saturated carbons held,
// or freed where that reaches a nearer net or where only their charges meet
// the sums.
ChargePlans planned(const ir::Molecule& m, const AtomCompletions& completions, bool aromatic_choices,
                    std::optional<Planner>& by) {
  auto plans = by.emplace(m, completions, aromatic_choices, FreeCarbons::None).run();
  // A net charge off zero that an alkyl anion (or cation) of a component
  // neutral or opposite to the net may bring nearer: the plans with those
  // carbons' charges, where they reach a nearer net (or pass the budget).
  if (plans && by->best_net().value_or(0) > 0) {
    std::vector<char> marked = by->nearer_atoms();
    if (by->holds_carbon_in(marked)) {
      const std::int64_t held_net = *by->best_net();
      std::optional<Planner> freed;
      auto closer = freed.emplace(m, completions, aromatic_choices, FreeCarbons::Marked, marked).run();
      const bool budget = closer && closer->kind == ChargePlans::Kind::Budget;
      if (closer && (budget || (freed->best_net() && *freed->best_net() < held_net))) {
        by.emplace(std::move(*freed));
        return std::move(*closer);
      }
    }
  }
  if (plans) return std::move(*plans);
  // Only a saturated carbon's charge meets the sums.
  plans = by.emplace(m, completions, aromatic_choices, FreeCarbons::All).run();
  check(plans.has_value(), "a plan with every carbon's charges ends");
  return std::move(*plans);
}

}  // namespace

ChargePlans plan_charges(const ir::Molecule& m, const AtomCompletions& completions, bool aromatic_choices) {
  std::optional<Planner> by;
  return planned(m, completions, aromatic_choices, by);
}

bool ranks_best(const ir::Molecule& m, const AtomCompletions& completions, bool aromatic_choices,
                const ir::Molecule& resolved) {
  std::optional<Planner> by;
  (void)planned(m, completions, aromatic_choices, by);
  std::vector<std::int64_t> charges;
  charges.reserve(resolved.atom_count());
  for (const ir::AtomForm& f : resolved.atom_forms()) {
    const auto q = f.charge.as_lit();
    if (!q) return false;
    charges.push_back(*q);
  }
  return charges.size() == m.atom_count() && by->ranks_best(charges);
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
