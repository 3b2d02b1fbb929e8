// The order of a drawing's completions (see completion_order.hpp).

#include "completion_order.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "vesk/chemistry/charges/charge_plan.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"

namespace vesk::chemistry::detail {

namespace {

bool is_carbon(const ir::AtomForm& f) {
  const auto* element = f.element.get_if<ir::ElementForm::Lit>();
  return element != nullptr && element->element == Element::C;
}

// Whether the drawing gives atom `a` a double bond (order 2, not aromatic).
bool double_bond_drawn(const ir::Molecule& drawing, AtomId a) {
  const auto bonds = drawing.bond_forms();
  return std::ranges::any_of(drawing.neighbors(a), [&](const ir::NeighborView n) {
    const ir::BondForm& b = bonds[n.bond.index()];
    return b.order.as_lit() == 2 && (b.constraints.empty() || b.constraints.aromatic().lit_value() != true);
  });
}

// Whether a charge on carbon `a` of single bonds finds no π bond beside it
// to spread into: no neighbour holds a multiple or aromatic bond, or sits in
// an aromatic system (a methyl's or a methylene's charge, not that of
// tricyanomethanide's or malononitrile's carbon, nor a benzyl's).
bool unstabilized(const ir::Molecule& drawing, AtomId a) {
  const auto bonds = drawing.bond_forms();
  for (const ir::NeighborView n : drawing.neighbors(a)) {
    if (drawing.atom(n.atom).is_in_aromatic_system() || declared_aromatic_valence(drawing.atom_forms()[n.atom.index()]))
      return false;
    for (const ir::NeighborView far : drawing.neighbors(n.atom)) {
      const ir::BondForm& b = bonds[far.bond.index()];
      if (b.order.as_lit().value_or(2) != 1 || (!b.constraints.empty() && b.constraints.aromatic().lit_value() == true))
        return false;
    }
  }
  return true;
}

}  // namespace

bool held_back(const ir::Molecule& drawing, AtomId a, const ir::Molecule& completion, std::int64_t q) {
  if (q == 0) return false;
  const ir::AtomForm& drawn = drawing.atom_forms()[a.index()];
  if (drawn.charge.as_lit() || !is_carbon(completion.atom_forms()[a.index()])) return false;
  if (saturated_charge(drawing, a, drawn, q)) return true;
  const ir::AtomForm& got = completion.atom_forms()[a.index()];
  if (q != -1 || got.lone_pairs.as_lit().value_or(0) < 1) return false;
  if (completion.atom(a).is_in_aromatic_system()) return ir::aromatic_valence(completion, a).as_lit() == 1;
  return double_bond_drawn(drawing, a);
}

std::optional<std::int64_t> net_charge(const ir::Molecule& completion) {
  std::int64_t net = 0;
  for (const ir::AtomForm& f : completion.atom_forms()) {
    const auto q = f.charge.as_lit();
    if (!q) return std::nullopt;
    net += *q;
  }
  return net;
}

CompletionRank completion_rank(const ir::Molecule& drawing, const AtomCompletions& all, const ir::Molecule& completion,
                               std::int64_t aim) {
  CompletionRank rank{};
  const auto drawn = drawing.atom_forms();
  const auto got = completion.atom_forms();
  const std::size_t n = std::min(drawn.size(), got.size());
  std::vector<std::int64_t> charge(n, 0);
  for (std::size_t i = 0; i < n; ++i) charge[i] = got[i].charge.as_lit().value_or(0);
  // The held-back charges and the other open charges of each component.
  graph::UnionFind joined = graph::UnionFind::new_(n);
  for (const auto& [u, v] : drawing.graph().record().edges)
    if (u.index() < n && v.index() < n) joined.union_(u.index(), v.index());
  std::vector<std::int64_t> held(n, 0), other(n, 0);
  std::int64_t net = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ir::AtomForm& f = got[i];
    const AtomId a = AtomId::from_index(i);
    const std::int64_t q = charge[i];
    net += q;
    rank[6] += f.unpaired_electrons.count.as_lit().value_or(0);
    rank[9] -= f.implicit_hydrogens.as_lit().value_or(0);
    rank[10] -= f.lone_pairs.as_lit().value_or(0);
    if (drawn[i].charge.as_lit() || q == 0) continue;
    const std::size_t root = joined.find(i);
    if (held_back(drawing, a, completion, q)) {
      held[root] += q;
    } else {
      other[root] += q;
    }
    if (saturated_charge(drawing, a, drawn[i], q) && unstabilized(drawing, a)) ++rank[2];
    rank[3] += q * q;
    ++rank[4];
    if (is_carbon(f)) ++rank[5];
    if (const AtomCandidates* candidates = all.get(a)) {
      std::int64_t least = INT64_MAX, change = INT64_MAX;
      for (const ir::AtomForm& c : *candidates) least = std::min(least, std::abs(c.charge.as_lit().value_or(0)));
      for (const ir::AtomForm& c : *candidates)
        if (const std::int64_t b = c.charge.as_lit().value_or(0); std::abs(b) == least)
          change = std::min(change, std::abs(q - b));
      rank[7] += change == INT64_MAX ? 0 : change;
    }
    const bool paired = std::ranges::any_of(completion.neighbors(a), [&](const ir::NeighborView nb) {
      const std::int64_t p = nb.atom.index() < n ? charge[nb.atom.index()] : 0;
      return p != 0 && (p > 0) != (q > 0);
    });
    rank[8] += paired ? 0 : 1;
  }
  for (std::size_t c = 0; c < n; ++c)
    if (held[c] != 0 && other[c] != 0 && (held[c] > 0) != (other[c] > 0))
      rank[0] += std::min(std::abs(held[c]), std::abs(other[c]));
  rank[kNetKey] = std::abs(net - aim);
  return rank;
}

}  // namespace vesk::chemistry::detail
