// The order of a drawing's completions (see completion_order.hpp).

#include "completion_order.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <numeric>
#include <optional>
#include <vector>

#include "vesk/chemistry/aromaticity/aromaticity.hpp"
#include "vesk/chemistry/charges/charge_plan.hpp"
#include "vesk/graph/algorithms/components.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"

namespace vesk::chemistry::detail {

namespace {

bool is_carbon(const ir::AtomForm& f) {
  const auto* element = f.element.get_if<ir::ElementForm::Lit>();
  return element != nullptr && element->element == Element::C;
}

// Whether a charge on carbon `a` is spread by π bonds to heteroatoms: the
// carbon's own triple bond to an atom other than carbon
// (cyanide's and carbon monoxide's carbon, an isocyanide's), or two
// neighbours or more each so bonded (tricyanomethanide's, malononitrile's,
// acetylacetonate's central carbon); not a methyl's, a benzyl's, a ring
// CH's, nor the carbon beside one carbonyl or sulfoxide (an enolate's CH2,
// dimsyl's), whose second charge ranks as a methanide's.
bool stabilized(const ir::Molecule& drawing, AtomId a) {
  const auto bonds = drawing.bond_forms();
  const auto forms = drawing.atom_forms();
  const auto to_heteroatom = [&](AtomId from, AtomId skip, std::int64_t order) {
    return std::ranges::any_of(drawing.neighbors(from), [&](const ir::NeighborView far) {
      if (far.atom == skip) return false;
      const ir::BondForm& b = bonds[far.bond.index()];
      if (b.order.as_lit().value_or(1) < order || aromatic_bond(b)) return false;
      const auto* element = forms[far.atom.index()].element.get_if<ir::ElementForm::Lit>();
      return element != nullptr && element->element != Element::C && element->element != Element::H;
    });
  };
  if (to_heteroatom(a, a, 3)) return true;
  return std::ranges::count_if(drawing.neighbors(a),
                               [&](const ir::NeighborView n) { return to_heteroatom(n.atom, a, 2); }) >= 2;
}

// The listed oxidation states of the d- and f-block metals.
struct ListedStates {
  std::uint8_t z;
  std::initializer_list<std::int8_t> states;
};
#include "listed_states.inc"

// The listed states of an element, none for one outside the table.
const ListedStates* listed_states(const ir::AtomForm& f) {
  const auto* element = f.element.get_if<ir::ElementForm::Lit>();
  if (element == nullptr) return nullptr;
  const std::uint8_t z = element->element.atomic_number();
  for (const ListedStates& l : kListedStates)
    if (l.z == z) return &l;
  return nullptr;
}

// Whether metal atom `a` sits, at charge `q`, in a state its element's
// listed states do not hold: its charge and its bonds to atoms outside the
// table counted as the ligands' (metals take no hydrogens; a neutral atom
// with no bond is the element itself, whatever its list).
bool unlisted_state(const ir::Molecule& drawing, AtomId a, std::int64_t q) {
  const auto forms = drawing.atom_forms();
  const ListedStates* listed = listed_states(forms[a.index()]);
  if (listed == nullptr) return false;
  std::int64_t state = q;
  bool bonded = false;
  const auto bonds = drawing.bond_forms();
  for (const ir::NeighborView n : drawing.neighbors(a)) {
    bonded = true;
    if (listed_states(forms[n.atom.index()]) == nullptr) state += bonds[n.bond.index()].order.as_lit().value_or(1);
  }
  if (!bonded && q == 0) return false;
  return std::ranges::find(listed->states, static_cast<std::int8_t>(state)) == listed->states.end();
}

// The electron pairs about atom `a` past four, for an element of the p block
// (a sulfur or phosphorus taking hydrogens past its octet): its bond orders,
// hydrogens and lone pairs, and one more where it is in an aromatic system.
std::int64_t past_octet(const ir::Molecule& m, AtomId a) {
  const ir::AtomForm& f = m.atom_forms()[a.index()];
  const auto* element = f.element.get_if<ir::ElementForm::Lit>();
  if (element == nullptr) return 0;
  const unsigned z = element->element.atomic_number();
  const bool p_block = (z >= 5 && z <= 10) || (z >= 13 && z <= 18) || (z >= 31 && z <= 36) || (z >= 49 && z <= 54) ||
                       (z >= 81 && z <= 86) || (z >= 113 && z <= 118);
  if (!p_block) return 0;
  const auto bonds = m.bond_forms();
  std::int64_t pairs = f.implicit_hydrogens.as_lit().value_or(0) + f.lone_pairs.as_lit().value_or(0);
  for (const ir::NeighborView n : m.neighbors(a)) pairs += bonds[n.bond.index()].order.as_lit().value_or(1);
  if (ir::aromatic_valence(m, a).as_lit().value_or(0) > 0) ++pairs;
  return std::max<std::int64_t>(0, pairs - 4);
}

}  // namespace

bool held_back_drawn(const ir::Molecule& drawing, AtomId a, std::int64_t q) {
  const ir::AtomForm& drawn = drawing.atom_forms()[a.index()];
  return q != 0 && !drawn.charge.as_lit() && is_carbon(drawn) && saturated_charge(drawing, a, drawn, q) &&
         !stabilized(drawing, a);
}

namespace {

// Per bond of `m`: whether it lies on a cycle (both its atoms in one
// biconnected component of three atoms or more).
std::vector<char> ring_bonds(const ir::Molecule& m) {
  std::vector<char> on_ring(m.bond_forms().size(), 0);
  std::vector<std::uint32_t> in_block(m.atom_count(), 0);
  std::uint32_t block = 0;
  for (const std::vector<graph::NodeId>& nodes : graph::enumerate_biconnected_components(m.graph())) {
    ++block;
    for (const graph::NodeId v : nodes) in_block[v.index()] = block;
    for (const graph::NodeId v : nodes)
      for (const ir::NeighborView nb : m.neighbors(AtomId::from_index(v.index())))
        if (in_block[nb.atom.index()] == block) on_ring[nb.bond.index()] = 1;
  }
  return on_ring;
}

}  // namespace

std::vector<std::vector<AtomId>> closed_ring_systems(const ir::Molecule& drawing) {
  const std::size_t n = drawing.atom_count();
  const auto bonds = drawing.bond_forms();
  // The ring systems drawn aromatic: atoms joined by bonds marked aromatic.
  graph::UnionFind joined = graph::UnionFind::new_(n);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i)
    for (const ir::NeighborView nb : drawing.neighbors(AtomId::from_index(i)))
      if (i < nb.atom.index() && aromatic_bond(bonds[nb.bond.index()])) {
        joined.union_(i, nb.atom.index());
        any = true;
      }
  std::vector<std::vector<AtomId>> closed;
  if (!any) return closed;
  const std::vector<char> on_ring_bond = ring_bonds(drawing);
  std::vector<std::vector<AtomId>> systems(n);
  for (std::size_t i = 0; i < n; ++i) systems[joined.find(i)].push_back(AtomId::from_index(i));
  for (std::vector<AtomId>& members : systems) {
    if (members.size() < 3) continue;
    const std::size_t root = joined.find(members.front().index());
    // Every ring bond at a member joins two members: the system of any
    // completion is these atoms.
    const bool whole = std::ranges::all_of(members, [&](AtomId a) {
      return std::ranges::all_of(drawing.neighbors(a), [&](const ir::NeighborView nb) {
        return joined.find(nb.atom.index()) == root || on_ring_bond[nb.bond.index()] == 0;
      });
    });
    if (whole) closed.push_back(std::move(members));
  }
  return closed;
}

std::vector<char> held_back_carbanions(const ir::Molecule& drawing, const AtomCompletions& all) {
  const std::size_t n = drawing.atom_count();
  std::vector<char> held(n, 0);
  const auto bonds = drawing.bond_forms();
  const auto forms = drawing.atom_forms();
  const std::vector<char> on_ring_bond = ring_bonds(drawing);
  // A carbon on no ring beside a double bond drawn, each of whose
  // candidates at -1 keeps a lone pair: the pair stays in the plane of that
  // π bond (an acyl or vinyl carbanion).
  for (std::size_t i = 0; i < n; ++i) {
    const AtomId a = AtomId::from_index(i);
    const AtomCandidates* candidates = all.get(a);
    if (candidates == nullptr || forms[i].charge.as_lit() || !is_carbon(forms[i]) || stabilized(drawing, a)) continue;
    bool beside_double = false, on_ring = false;
    for (const ir::NeighborView nb : drawing.neighbors(a)) {
      const ir::BondForm& b = bonds[nb.bond.index()];
      on_ring = on_ring || on_ring_bond[nb.bond.index()] != 0;
      beside_double = beside_double || (b.order.as_lit() == 2 && !aromatic_bond(b));
    }
    if (on_ring || !beside_double) continue;
    bool some = false, each = true;
    for (const ir::AtomForm& f : *candidates)
      if (f.charge.as_lit() == -1) {
        some = true;
        each = each && f.lone_pairs.as_lit().value_or(0) >= 1;
      }
    held[i] = some && each ? 1 : 0;
  }
  for (const std::vector<AtomId>& members : closed_ring_systems(drawing)) {
    // The fewest π electrons each member gives, a carbon's carbocations
    // (counted as balancing) aside; an atom of open candidates none.
    std::vector<std::int64_t> least(members.size(), 0);
    for (std::size_t k = 0; k < members.size(); ++k) {
      const AtomId b = members[k];
      const AtomCandidates* candidates = all.get(b);
      if (candidates == nullptr) continue;
      std::optional<std::int64_t> fewest;
      for (const ir::AtomForm& f : *candidates) {
        const std::int64_t q = f.charge.as_lit().value_or(0);
        if (q > 0 && charge_terms(drawing, b, q)[1] != 0) continue;
        const std::int64_t given = declared_aromatic_valence(f).value_or(0);
        if (!fewest || given < *fewest) fewest = given;
      }
      least[k] = fewest.value_or(0);
    }
    const std::int64_t total = std::accumulate(least.begin(), least.end(), std::int64_t{0});
    std::optional<std::optional<std::int64_t>> capacity;
    for (std::size_t k = 0; k < members.size(); ++k) {
      const AtomId a = members[k];
      const AtomCandidates* candidates = all.get(a);
      if (candidates == nullptr || forms[a.index()].charge.as_lit() || !is_carbon(forms[a.index()]) ||
          stabilized(drawing, a))
        continue;
      bool some = false, each = true, gives_pair = false;
      for (const ir::AtomForm& f : *candidates) {
        if (f.charge.as_lit() != -1) continue;
        some = true;
        const auto given = declared_aromatic_valence(f);
        if (given == 2) {
          gives_pair = true;
        } else if (given != 1 || f.lone_pairs.as_lit().value_or(0) < 1) {
          each = false;
          break;
        }
      }
      if (!some || !each) continue;
      if (gives_pair) {
        if (!capacity) capacity = hueckel_capacity(drawing, members);
        if (!*capacity || total - least[k] + 2 <= **capacity) continue;
      }
      held[a.index()] = 1;
    }
  }
  return held;
}

bool held_back(const ir::Molecule& drawing, AtomId a, const ir::Molecule& completion, std::int64_t q) {
  if (q == 0) return false;
  const ir::AtomForm& drawn = drawing.atom_forms()[a.index()];
  if (drawn.charge.as_lit() || !is_carbon(completion.atom_forms()[a.index()])) return false;
  if (saturated_charge(drawing, a, drawn, q) && !stabilized(drawing, a)) return true;
  const ir::AtomForm& got = completion.atom_forms()[a.index()];
  // A pair given to an aromatic system that then fills antibonding orbitals
  // is no pair the system holds.
  if (q == -1 && ir::aromatic_valence(completion, a).as_lit() == 2 && !stabilized(drawing, a) &&
      aromatic_system_overfilled(completion, a))
    return true;
  if (q != -1 || got.lone_pairs.as_lit().value_or(0) < 1 || stabilized(drawing, a)) return false;
  if (completion.atom(a).is_in_aromatic_system()) return ir::aromatic_valence(completion, a).as_lit() == 1;
  const auto bonds = drawing.bond_forms();
  return std::ranges::any_of(drawing.neighbors(a), [&](const ir::NeighborView n) {
    const ir::BondForm& b = bonds[n.bond.index()];
    return b.order.as_lit() == 2 && !aromatic_bond(b);
  });
}

ChargeTerms charge_terms(const ir::Molecule& drawing, AtomId a, std::int64_t q) {
  ChargeTerms t{};
  if (q == 0) return t;
  const ir::AtomForm& drawn = drawing.atom_forms()[a.index()];
  t[0] = unlisted_state(drawing, a, q) ? 1 : 0;
  if (is_carbon(drawn) && !stabilized(drawing, a) &&
      !(saturated_carbon(drawing, a, drawn) && closing_charge(drawing, a) == q)) {
    t[1] = 1;
  }
  t[2] = q * q;
  t[3] = 1;
  t[4] = is_carbon(drawn) ? 1 : 0;
  return t;
}

std::pair<std::int64_t, std::int64_t> carbon_charges(const ir::Molecule& drawing, const ir::Molecule& completion) {
  std::int64_t positive = 0, negative = 0;
  const auto drawn = drawing.atom_forms();
  const auto got = completion.atom_forms();
  for (std::size_t i = 0; i < drawn.size() && i < got.size(); ++i) {
    const std::int64_t q = got[i].charge.as_lit().value_or(0);
    if (q != 0 && !drawn[i].charge.as_lit() && charge_terms(drawing, AtomId::from_index(i), q)[1] != 0)
      (q > 0 ? positive : negative) += std::abs(q);
  }
  return {positive, negative};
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
  // Per component, its positive and negative charges, all and those of
  // atoms not held back.
  std::vector<std::array<std::int64_t, 4>> sides(n, {0, 0, 0, 0});
  // Per component, its charges key 4 counts.
  std::vector<std::int64_t> unspread(n, 0);
  std::int64_t net = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ir::AtomForm& f = got[i];
    const AtomId a = AtomId::from_index(i);
    const std::int64_t q = charge[i];
    net += q;
    rank[8] += f.unpaired_electrons.count.as_lit().value_or(0);
    rank[13] += past_octet(completion, a);
    rank[14] -= f.implicit_hydrogens.as_lit().value_or(0);
    rank[15] -= f.lone_pairs.as_lit().value_or(0);
    if (q == 0) continue;
    // The ion a held-back charge would balance may be written.
    const std::size_t root = joined.find(i);
    const bool held = held_back(drawing, a, completion, q);
    sides[root][q > 0 ? 0 : 1] += std::abs(q);
    if (!held) sides[root][q > 0 ? 2 : 3] += std::abs(q);
    if (drawn[i].charge.as_lit()) continue;
    const ChargeTerms t = charge_terms(drawing, a, q);
    rank[3] += t[0];
    unspread[root] += t[1];
    rank[6] += t[2];
    rank[7] += t[3];
    rank[9] += t[4];
    if (t[1] != 0 && saturated_charge(drawing, a, drawn[i], q)) ++rank[16];
    if (const AtomCandidates* candidates = all.get(a)) {
      std::int64_t least = INT64_MAX, change = INT64_MAX;
      for (const ir::AtomForm& c : *candidates) least = std::min(least, std::abs(c.charge.as_lit().value_or(0)));
      for (const ir::AtomForm& c : *candidates)
        if (const std::int64_t b = c.charge.as_lit().value_or(0); std::abs(b) == least)
          change = std::min(change, std::abs(q - b));
      rank[11] += change == INT64_MAX ? 0 : change;
    }
    const bool paired = std::ranges::any_of(completion.neighbors(a), [&](const ir::NeighborView nb) {
      const std::int64_t p = nb.atom.index() < n ? charge[nb.atom.index()] : 0;
      return p != 0 && (p > 0) != (q > 0);
    });
    rank[12] += paired ? 0 : 1;
    // Bonded charges of one sign, each pair once.
    for (const ir::NeighborView nb : completion.neighbors(a))
      if (nb.atom.index() > i && nb.atom.index() < n && charge[nb.atom.index()] != 0 &&
          (charge[nb.atom.index()] > 0) == (q > 0))
        ++rank[10];
  }
  // Charges on carbons that no π bond to a heteroatom spreads, of both
  // signs: such charges balancing each other balance nothing.
  const auto [carbon_positive, carbon_negative] = carbon_charges(drawing, completion);
  rank[1] = std::min(carbon_positive, carbon_negative);
  // The charges that cancel within a component less those that would
  // cancel without the held-back atoms' charges.
  for (const auto& [positive, negative, other_positive, other_negative] : sides) {
    rank[0] += std::min(positive, negative) - std::min(other_positive, other_negative);
    rank[5] += (positive - negative) * (positive - negative);
  }
  for (const std::int64_t k : unspread) rank[4] += k * k;
  rank[kNetKey] = std::abs(net - aim);
  return rank;
}

}  // namespace vesk::chemistry::detail
