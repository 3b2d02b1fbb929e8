// The valence tie-break under MostSaturated.

#include "vesk/chemistry/valence/tie_break.hpp"

#include <algorithm>
#include <compare>
#include <cstdlib>

namespace vesk::chemistry {

namespace {

// The order of the tie-break, greater is better: the smaller size of the
// charge (a neutral candidate wins over a charged one that holds more
// hydrogens), then the saturation order (more implicit hydrogens, more lone
// pairs, fewer unpaired electrons).
std::strong_ordering tie_break_order(const ir::AtomForm& a, const ir::AtomForm& b) {
  const auto charge = [](const ir::AtomForm& f) {
    const std::int64_t q = compare::field_rank(ir::AtomFieldKind::Charge, f);
    return q == INT64_MIN ? INT64_MIN : -std::abs(q);
  };
  if (const auto c = charge(a) <=> charge(b); c != 0) return c;
  return compare::saturation_order(a, b);
}

}  // namespace

bool charged_aromatic_choice(const AtomCandidates& candidates) {
  // Most atoms have one candidate, which chooses nothing.
  if (candidates.size() < 2) return false;
  const ir::AtomForm& first = candidates.front();
  // The charges first: most lists hold one, and the valences cost more.
  if (std::all_of(candidates.begin() + 1, candidates.end(),
                  [&](const ir::AtomForm& c) { return c.charge == first.charge; }))
    return false;
  const auto valence = declared_aromatic_valence(first);
  return std::any_of(candidates.begin() + 1, candidates.end(),
                     [&](const ir::AtomForm& c) { return declared_aromatic_valence(c) != valence; });
}

std::uint32_t most_saturated_choice(const AtomCandidates& candidates) {
  std::uint32_t best = 0;
  std::size_t equal = 1;
  for (std::uint32_t i = 1; i < candidates.size(); ++i) {
    const auto order = tie_break_order(candidates[i], candidates[best]);
    if (order > 0) {
      best = i;
      equal = 1;
    } else if (order == 0) {
      ++equal;
    }
  }
  return equal == 1 ? best : kOpenChoice;
}

std::vector<std::uint32_t> choose_candidates(ResolveState& state, bool most_saturated, std::vector<AtomId>& decided) {
  std::vector<std::uint32_t> chosen;
  chosen.reserve(state.completions.len());
  for (const auto& entry : state.completions.iter()) {
    const AtomCandidates& candidates = entry.second;
    if (candidates.size() < 2) {
      chosen.push_back(0);
      continue;
    }
    if (!most_saturated || charged_aromatic_choice(candidates)) {
      chosen.push_back(kOpenChoice);
      continue;
    }
    chosen.push_back(most_saturated_choice(candidates));
  }
  if (most_saturated) {
    const auto entries = state.completions.iter();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].second.size() >= 2 && chosen[i] != kOpenChoice) decided.push_back(entries[i].first);
    state.tie_breaks.insert(state.tie_breaks.end(), decided.begin(), decided.end());
    std::ranges::sort(state.tie_breaks);
    state.tie_breaks.erase(std::unique(state.tie_breaks.begin(), state.tie_breaks.end()), state.tie_breaks.end());
  }
  return chosen;
}

}  // namespace vesk::chemistry
