// The Clar sextet rule.
#include "vesk/chemistry/clar.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vesk/base/error.hpp"
#include "vesk/graph/algorithms/independent_set.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/union_find.hpp"

namespace vesk::chemistry {

// Dereferences the result unchecked. That relies on the search never using up a budget of
// UINT64_MAX, since running out of budget is the one case that returns nullopt.
std::vector<ir::RingId> select_disjoint_sextets(const ir::RingSet& rings, std::span<const ir::RingId> candidates) {
  return *select_disjoint_sextets_within(rings, candidates, UINT64_MAX);
}

// Turns the choice into a maximum independent set problem: candidates are nodes, and an edge joins
// two that share an atom. The budget applies to each group of touching candidates separately, not
// to the call as a whole. The result keeps the order of `candidates`; an empty input gives an
// empty list, and a ring listed twice conflicts with itself, so at most one copy is chosen.
std::optional<std::vector<ir::RingId>> select_disjoint_sextets_within(const ir::RingSet& rings,
                                                                      std::span<const ir::RingId> candidates,
                                                                      std::uint64_t max_branches) {
  const std::size_t m = candidates.size();
  // Conflicts: pairs of candidates sharing an atom, found from the (atom,
  // candidate) incidences sorted by atom (ascending pairs, each once). The
  // work follows the candidates given, not the molecule's size.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> incidences;
  for (std::size_t i = 0; i < m; ++i) {
    const ir::Ring* ring = rings.get(candidates[i]);
    check(ring != nullptr, "candidate ring must belong to the ring set");
    for (AtomId a : ring->atoms) incidences.emplace_back(static_cast<std::uint32_t>(a.index()), i);
  }
  // Sorting by atom, then by candidate, puts all candidates of one atom in one run with ascending
  // candidate indices, which the pair loop below depends on. Dropping equal entries keeps a
  // candidate from being paired with itself should its ring list an atom twice.
  std::ranges::sort(incidences);
  incidences.erase(std::unique(incidences.begin(), incidences.end()), incidences.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> conflicts;
  // Each pass handles the run [from, to) of one atom. For two rings fused along atoms 4 and 5, the
  // incidences (4,0), (4,1), (5,0), (5,1) form two runs, and each yields the conflict (0,1); the
  // later sort and unique leave it once.
  for (std::size_t from = 0; from < incidences.size();) {
    std::size_t to = from + 1;
    while (to < incidences.size() && incidences[to].first == incidences[from].first) ++to;
    for (std::size_t x = from; x < to; ++x)
      for (std::size_t y = x + 1; y < to; ++y) conflicts.emplace_back(incidences[x].second, incidences[y].second);
    from = to;
  }
  std::ranges::sort(conflicts);
  conflicts.erase(std::unique(conflicts.begin(), conflicts.end()), conflicts.end());

  // A largest disjoint set is one per group of conflicting candidates, and
  // so is the smallest such list (the smallest element where two lists of
  // one size differ decides, and groups share none): each group is searched
  // alone, in candidate order, within the budget.
  auto groups = graph::UnionFind::new_(m);
  for (const auto& [i, j] : conflicts) groups.union_(i, j);
  constexpr std::uint32_t kNone = UINT32_MAX;
  // `group_of_root` maps a union-find root to a dense group number, `group_of` maps a candidate to
  // that number, and `local` gives the candidate's position inside its group, which serves as its
  // node index in the group's graph.
  std::vector<std::uint32_t> group_of_root(m, kNone), group_of(m), local(m);
  std::vector<std::vector<std::uint32_t>> members;
  // Walking candidates in order numbers groups by their first member and keeps each member list
  // ascending. With four candidates and conflicts (0,2) and (1,3), the groups are {0,2} and {1,3},
  // `local` is 0, 0, 1, 1, and each group gets the edge (0,1).
  for (std::size_t i = 0; i < m; ++i) {
    std::uint32_t& g = group_of_root[groups.find(i)];
    if (g == kNone) {
      g = static_cast<std::uint32_t>(members.size());
      members.emplace_back();
    }
    group_of[i] = g;
    local[i] = static_cast<std::uint32_t>(members[g].size());
    members[g].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::vector<graph::Endpoints>> edges(members.size());
  // Both ends of a conflict were united above, so the group of `i` is also the group of `j`.
  for (const auto& [i, j] : conflicts)
    edges[group_of[i]].emplace_back(graph::NodeId::from_index(local[i]), graph::NodeId::from_index(local[j]));
  std::vector<std::uint32_t> chosen;
  for (std::size_t g = 0; g < members.size(); ++g) {
    // A candidate without conflicts belongs to every largest set, so it is taken without a search
    // and uses no budget.
    if (members[g].size() == 1) {
      chosen.push_back(members[g].front());
      continue;
    }
    const auto conflict = graph::Graph::new_(members[g].size(), edges[g]);
    const auto set = graph::maximum_independent_set_within(conflict, max_branches);
    // One group over budget discards the whole answer, including groups already solved: a partial
    // list would not be a largest set.
    if (!set) return std::nullopt;
    for (graph::NodeId v : *set) chosen.push_back(members[g][v.index()]);
  }
  // Groups can interleave, as {0,2} and {1,3} do, so the indices are sorted to bring back
  // candidate order before they become ring ids.
  std::ranges::sort(chosen);
  std::vector<ir::RingId> out;
  out.reserve(chosen.size());
  for (std::uint32_t i : chosen) out.push_back(candidates[i]);
  return out;
}

namespace {

// An element that is not a literal counts as not carbon, so an atom with an open element never
// qualifies for a sextet.
bool is_carbon(std::span<const ir::AtomForm> forms, AtomId a) {
  check(a.index() < forms.size(), "atom id must refer to an atom in this molecule");
  const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
  return lit && lit->element == Element::C;
}

// The sextets among `ring_ids` (rings of six carbons, each with a count),
// chosen within the budget, as one closed-shell neutral system over all of
// them; none when no sextet is chosen.
std::expected<std::vector<PerceivedSystem>, ClarError> sextet_system(std::span<const ir::AtomForm> forms,
                                                                     const ir::RingSet& rings,
                                                                     std::span<const ir::RingId> ring_ids,
                                                                     AromaticValenceLookup lookup) {
  std::vector<ir::RingId> candidates;
  for (ir::RingId r : ring_ids) {
    const ir::Ring* ring = rings.get(r);
    check(ring != nullptr, "ring must belong to the ring set");
    if (ring->atoms.size() != 6) continue;
    // Requiring a count for each atom here is what allows the unchecked dereference of `lookup`
    // when the counts are gathered below.
    if (std::ranges::all_of(ring->atoms, [&](AtomId a) { return is_carbon(forms, a) && lookup(a).has_value(); }))
      candidates.push_back(r);
  }
  // Having no candidate is a successful empty result, not an error.
  if (candidates.empty()) return std::vector<PerceivedSystem>{};
  const auto within = select_disjoint_sextets_within(rings, candidates, kMaxSextetBranches);
  if (!within)
    return std::unexpected(
        ClarError{fmt::format("Clar sextet search passed its budget of {} branches per group of touching sextets",
                              kMaxSextetBranches),
                  ClarError::Kind::BudgetExceeded});
  const auto& chosen = *within;
  if (chosen.empty()) return std::vector<PerceivedSystem>{};

  std::vector<AtomId> members;
  members.reserve(6 * chosen.size());
  for (ir::RingId r : chosen) {
    const auto& atoms = rings.get(r)->atoms;
    members.insert(members.end(), atoms.begin(), atoms.end());
  }
  // Sorted before the counts are read, because counts[k] must belong to members[k]. Two disjoint
  // sextets give 12 members and 12 counts.
  std::ranges::sort(members);
  members.erase(std::unique(members.begin(), members.end()), members.end());
  std::vector<std::int64_t> counts;
  counts.reserve(members.size());
  for (AtomId a : members) counts.push_back(*lookup(a));
  auto form = ir::AromaticSystemForm::from_electrons(std::move(counts));
  form.charge = ir::NumForm::lit(0);
  form.unpaired_electrons = ir::UnpairedElectronsForm{ir::NumForm::lit(0), ir::NumForm::lit(1)};
  std::vector<PerceivedSystem> out;
  out.emplace_back(std::move(members), std::move(form));
  return out;
}

}  // namespace

std::expected<std::vector<PerceivedSystem>, ClarError> ClarAromaticity::find_from_rings(
    const ir::Molecule& molecule, const ir::RingSet& rings, AromaticValenceLookup lookup) const {
  const auto forms = molecule.atom_forms();
  // Checks the whole molecule, in rings or not: a single non-carbon atom for which `lookup` has a
  // value rejects it before any sextet is sought.
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a = AtomId::from_index(i);
    if (!is_carbon(forms, a) && lookup(a)) return std::unexpected(ClarError{std::string(kClarNonBenzenoidText)});
  }
  return sextet_system(forms, rings, rings.ids(), lookup);
}

std::expected<std::vector<PerceivedSystem>, ClarError> ClarAromaticity::find_among_rings(
    const ir::Molecule& molecule, const ir::RingSet& rings, std::span<const ir::RingId> ring_ids,
    AromaticValenceLookup lookup) const {
  const auto forms = molecule.atom_forms();
  // Checks just the atoms of the given rings, so a non-carbon atom with a count elsewhere in the
  // molecule does not stop the search.
  for (ir::RingId r : ring_ids) {
    const ir::Ring* ring = rings.get(r);
    check(ring != nullptr, "ring must belong to the ring set");
    for (AtomId a : ring->atoms)
      if (!is_carbon(forms, a) && lookup(a)) return std::unexpected(ClarError{std::string(kClarNonBenzenoidText)});
  }
  return sextet_system(forms, rings, ring_ids, lookup);
}

}  // namespace vesk::chemistry
