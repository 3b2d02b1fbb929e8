// The outcome: the best plans filtered by the sums over listed atoms and narrowed, or the atoms left open.

#include "charge_planner.hpp"

namespace vesk::chemistry::detail {

ChargePlans Planner::budget() const {
  ChargePlans out{ChargePlans::Kind::Budget, {}, {}};
  for (const Flexible& fx : flexible_) out.atoms.push_back(fx.atom);
  return out;
}

// No net the whole-molecule sums allow is reachable: every atom whose
// candidates differ in charge stays open.
ChargePlans Planner::missed_whole() const {
  ChargePlans out{ChargePlans::Kind::Missed, {}, {}};
  for (const auto& [atom, candidates] : completions_.iter())
    if (std::ranges::any_of(candidates, [&](const ir::AtomForm& c) { return c.charge != candidates.front().charge; }))
      out.atoms.push_back(atom);
  return out;
}

// The atoms' charges under a plan (flexible atoms in order).
void Planner::apply(const std::vector<std::int64_t>& plan, std::vector<std::int64_t>& charge,
                    std::vector<char>& known) const {
  charge = charge_;
  known = known_;
  for (std::size_t j = 0; j < plan.size(); ++j) {
    charge[flexible_[j].atom.index()] = plan[j];
    known[flexible_[j].atom.index()] = 1;
  }
}

// The first sum over listed atoms the charges miss, if any.
const MC::ChargeSum* Planner::missed_listed(const std::vector<std::int64_t>& charge,
                                            const std::vector<char>& known) const {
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
std::size_t Planner::lonely_charges(const std::vector<std::int64_t>& charge, const std::vector<char>& known) const {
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

// Marks the components whose charge, in every plan, is zero or opposite to
// the plan's net less the written charges: a charge taken there brings the
// net nearer zero without balancing one of the component's own.
void Planner::mark_nearer(const std::vector<std::vector<std::int64_t>>& plans) {
  const std::size_t n = m_.atom_count();
  nearer_.assign(n, 1);
  nearer_kept_ = true;
  std::vector<std::int64_t> charge, sum(n);
  std::vector<char> known, open(n);
  for (const auto& plan : plans) {
    apply(plan, charge, known);
    std::ranges::fill(sum, 0);
    std::ranges::fill(open, 0);
    std::int64_t net = written_ == INT64_MIN || written_ == INT64_MAX ? 0 : -written_;
    bool net_open = false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = component_[i];
      if (!known[i]) {
        open[c] = 1;
        net_open = true;
        continue;
      }
      sum[c] = saturating_add(sum[c], charge[i]);
      net = saturating_add(net, charge[i]);
    }
    for (std::size_t c = 0; c < n; ++c)
      if (component_[c] == c && (net_open || open[c] || (sum[c] != 0 && net != 0 && (sum[c] > 0) == (net > 0))))
        nearer_[c] = 0;
  }
}

std::vector<char> Planner::nearer_atoms() const {
  std::vector<char> out(m_.atom_count(), 0);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = nearer_kept_ ? nearer_[component_[i]] : hydrocarbon_[component_[i]];
  return out;
}

// Filters the best plans by the sums over listed atoms and by where their
// charges sit, and narrows the completions to each.
std::optional<ChargePlans> Planner::finish(std::vector<std::vector<std::int64_t>> plans) {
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
  mark_nearer(plans);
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

}  // namespace vesk::chemistry::detail
