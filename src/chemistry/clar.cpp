// The Clar sextet rule.
#include "vesk/chemistry/clar.hpp"

#include <algorithm>

#include "vesk/base/error.hpp"
#include "vesk/graph/algorithms/independent_set.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::chemistry {

std::vector<ir::RingId> select_disjoint_sextets(const ir::RingSet& rings, std::span<const ir::RingId> candidates) {
  const std::size_t m = candidates.size();
  std::vector<std::vector<AtomId>> atoms(m);
  for (std::size_t i = 0; i < m; ++i) {
    const ir::Ring* ring = rings.get(candidates[i]);
    check(ring != nullptr, "candidate ring must belong to the ring set");
    atoms[i] = ring->atoms;
    std::ranges::sort(atoms[i]);
  }
  std::vector<graph::Endpoints> edges;
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = i + 1; j < m; ++j) {
      const auto& a = atoms[i];
      const auto& b = atoms[j];
      // Sorted lists share an atom when a merge walk meets equal ids.
      bool shared = false;
      for (std::size_t x = 0, y = 0; x < a.size() && y < b.size() && !shared;) {
        if (a[x] == b[y])
          shared = true;
        else if (a[x] < b[y])
          ++x;
        else
          ++y;
      }
      if (shared) edges.emplace_back(graph::NodeId::from_index(i), graph::NodeId::from_index(j));
    }
  const auto conflict = graph::Graph::new_(m, edges);
  std::vector<ir::RingId> out;
  for (graph::NodeId v : graph::maximum_independent_set(conflict)) out.push_back(candidates[v.index()]);
  return out;
}

std::expected<std::vector<PerceivedSystem>, ClarError> ClarAromaticity::find_from_rings(
    const ir::Molecule& molecule, const ir::RingSet& rings, AromaticValenceLookup lookup) const {
  const auto forms = molecule.atom_forms();
  const auto is_carbon = [&](AtomId a) {
    const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
    return lit && lit->element == Element::C;
  };

  // 1. Benzenoid check.
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a = AtomId::from_index(i);
    if (!is_carbon(a) && lookup(a))
      return std::unexpected(
          ClarError{"Clar model requires benzenoid input but non-carbon aromatic atoms are present"});
  }

  // 2. Candidate sextets.
  std::vector<ir::RingId> candidates;
  const auto all = rings.rings();
  for (std::size_t r = 0; r < all.size(); ++r) {
    const auto& atoms = all[r].atoms;
    if (atoms.size() != 6) continue;
    if (std::ranges::all_of(atoms, [&](AtomId a) {
          check(a.index() < forms.size(), "atom id must refer to an atom in this molecule");
          return is_carbon(a) && lookup(a).has_value();
        }))
      candidates.push_back(ir::RingId::from_index(r));
  }
  // 3, 4. Selection.
  if (candidates.empty()) return std::vector<PerceivedSystem>{};
  const auto chosen = select_disjoint_sextets(rings, candidates);
  if (chosen.empty()) return std::vector<PerceivedSystem>{};

  // 5. One closed-shell, neutral system over all chosen sextets.
  std::vector<AtomId> members;
  for (ir::RingId r : chosen) {
    const auto& atoms = rings.get(r)->atoms;
    members.insert(members.end(), atoms.begin(), atoms.end());
  }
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

}  // namespace vesk::chemistry
