#include "kekule_reading.hpp"

#include <algorithm>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/max_cardinality_matching.hpp>

#include "vesk/ir/molecule/atom_counts.hpp"

namespace vesk::chemistry::detail {

namespace {

// The first target covalence at or above `valence`, or none when every
// target is below it.
std::optional<std::int64_t> first_target(const ValenceEntry& entry, std::int64_t valence) {
  for (const std::uint8_t t : entry.target_covalences)
    if (t >= valence) return t;
  return std::nullopt;
}

bool is_marked(const ir::BondForm& b) { return !b.constraints.empty() && b.constraints.aromatic().lit_value() == true; }

}  // namespace

bool has_aromatic_marks(const smiles::Molecule& table) {
  for (const smiles::Atom& a : table.atoms)
    if (a.aromatic == smiles::Aromatic::Yes) return true;
  for (const smiles::Bond& b : table.bonds)
    if (b.order == smiles::kOrderAromatic) return true;
  return false;
}

std::optional<KekuleReading> read_marks(const smiles::Molecule& table, const ir::Molecule& lifted,
                                        const ValenceTable& valences) {
  const std::size_t n = lifted.atom_count();
  if (table.atoms.size() != n) return std::nullopt;
  const auto forms = lifted.atom_forms();
  const auto bonds = lifted.bond_forms();
  const auto& ends = lifted.graph().record().edges;
  KekuleReading r;
  r.member.assign(n, 0);
  r.needs_double.assign(n, 0);
  r.hydrogens.assign(n, -1);
  r.marked.assign(bonds.size(), 0);
  r.double_bond.assign(bonds.size(), 0);
  for (std::size_t i = 0; i < n; ++i) r.member[i] = table.atoms[i].aromatic == smiles::Aromatic::Yes ? 1 : 0;
  std::vector<std::int64_t> valence(n, 0);
  std::vector<char> open(n, 0);
  for (std::size_t b = 0; b < bonds.size(); ++b) {
    const auto [u, v] = ends[b];
    if (const auto order = bonds[b].order.as_lit()) {
      valence[u.index()] += *order;
      valence[v.index()] += *order;
    } else {
      open[u.index()] = open[v.index()] = 1;
    }
    if (is_marked(bonds[b])) {
      // An aromatic bond at an atom written in upper case, which reads as
      // not aromatic, claims no conjugated system: it lies in no aromatic
      // system and the text stays refused, whether the atom's electrons are
      // written ([C]:[C], [CH]1:[CH]:[CH]:[CH]:[CH]:[CH]:1) or left to the
      // reading (C:C).
      if (table.atoms[u.index()].aromatic == smiles::Aromatic::No ||
          table.atoms[v.index()].aromatic == smiles::Aromatic::No)
        return std::nullopt;
      r.marked[b] = 1;
      r.member[u.index()] = r.member[v.index()] = 1;
    }
  }
  // Dative bonds are counted as the valence counting counts them: a donor's
  // bonds are its ordinary ones (the pair it gives stays its own), and an
  // acceptor reads the entry of the element two electrons further on per
  // accepted pair. Only an accepted pair of open order cannot be counted.
  const bool any_dative = lifted.dative_bond_count() != 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!r.member[i]) continue;
    const smiles::Atom& atom = table.atoms[i];
    const auto* element = forms[i].element.get_if<ir::ElementForm::Lit>();
    const auto charge = forms[i].charge.as_lit();
    if (open[i] || !element || !charge) return std::nullopt;
    std::int64_t accepted = 0;
    if (any_dative) {
      const auto pairs = ir::accepted_pairs(lifted, AtomId::from_index(i)).as_lit();
      if (!pairs) return std::nullopt;
      accepted = *pairs;
    }
    const std::int64_t written_h = atom.bracket ? atom.hydrogens : 0;
    const std::int64_t shifted = static_cast<std::int64_t>(element->element.atomic_number()) - *charge + 2 * accepted;
    const ValenceEntry* entry = nullptr;
    if (shifted >= 1 && shifted <= static_cast<std::int64_t>(Element::COUNT))
      entry = valences.entry(*Element::from_atomic_number(static_cast<std::uint8_t>(shifted)));
    // Without an entry the atom has no counted room: it takes no double bond.
    const auto target = entry ? first_target(*entry, valence[i] + written_h) : std::nullopt;
    const bool room = target && *target > valence[i] + written_h;
    r.needs_double[i] = room ? 1 : 0;
    if (!atom.bracket) r.hydrogens[i] = target ? *target - valence[i] - (room ? 1 : 0) : 0;
  }
  return r;
}

bool place_double_bonds(const ir::Molecule& lifted, KekuleReading& r, std::span<const char> excluded,
                        std::vector<char>* unmatched_atoms, std::span<const std::uint32_t> rank, bool* free_choice) {
  const std::size_t n = r.member.size();
  if (free_choice) *free_choice = false;
  // The atoms in the order the passes visit them: by rank when given, else
  // by id.
  std::vector<std::uint32_t> atom_at(n);
  for (std::uint32_t i = 0; i < n; ++i) atom_at[rank.empty() ? i : rank[i]] = i;
  const auto position = [&](std::uint32_t i) { return rank.empty() ? i : rank[i]; };
  const auto& ends = lifted.graph().record().edges;
  const auto active = [&](std::size_t i) { return r.needs_double[i] && (excluded.empty() || !excluded[i]); };
  std::fill(r.double_bond.begin(), r.double_bond.end(), 0);

  // Adjacency over the usable bonds, as (neighbour, bond) runs per atom.
  std::vector<std::uint32_t> start(n + 1, 0);
  for (std::size_t b = 0; b < r.marked.size(); ++b) {
    if (!r.marked[b]) continue;
    const auto [u, v] = ends[b];
    if (!active(u.index()) || !active(v.index())) continue;
    ++start[u.index() + 1];
    ++start[v.index() + 1];
  }
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> adj(start[n]);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t b = 0; b < r.marked.size(); ++b) {
      if (!r.marked[b]) continue;
      const auto [u, v] = ends[b];
      if (!active(u.index()) || !active(v.index())) continue;
      adj[fill[u.index()]++] = {v.value, static_cast<std::uint32_t>(b)};
      adj[fill[v.index()]++] = {u.value, static_cast<std::uint32_t>(b)};
    }
  }
  if (!rank.empty())
    for (std::size_t i = 0; i < n; ++i)
      std::sort(adj.begin() + start[i], adj.begin() + start[i + 1],
                [&](const auto& x, const auto& y) { return position(x.first) < position(y.first); });

  // Greedy, linear: an atom with one free neighbour must take it (a work
  // list); otherwise the next free atom in visiting order takes its
  // neighbour with the fewest free neighbours (the first in visiting order
  // of equal ones). An atom left without free neighbours ends
  // the greedy pass; the exact matching below decides then.
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> mate(n, kNone);
  std::vector<std::uint32_t> free_degree(n, 0);
  std::vector<std::uint32_t> forced;
  std::size_t unmatched = 0;
  bool stuck = false;
  for (const std::uint32_t i : atom_at) {
    if (!active(i)) continue;
    ++unmatched;
    free_degree[i] = start[i + 1] - start[i];
    if (free_degree[i] == 0) stuck = true;  // room, and no bond to place it on
    if (free_degree[i] == 1) forced.push_back(i);
  }
  const auto take = [&](std::uint32_t a, std::uint32_t b) {
    mate[a] = b;
    mate[b] = a;
    unmatched -= 2;
    for (const std::uint32_t x : {a, b})
      for (std::uint32_t k = start[x]; k < start[x + 1]; ++k) {
        const std::uint32_t y = adj[k].first;
        if (mate[y] != kNone) continue;
        if (--free_degree[y] == 1) forced.push_back(y);
        if (free_degree[y] == 0) stuck = true;
      }
  };
  const auto free_neighbour = [&](std::uint32_t a) {
    std::uint32_t best = kNone;
    for (std::uint32_t k = start[a]; k < start[a + 1]; ++k) {
      const std::uint32_t x = adj[k].first;
      if (mate[x] == kNone && (best == kNone || free_degree[x] < free_degree[best])) best = x;
    }
    return best;
  };
  std::uint32_t cursor = 0;
  while (unmatched > 0 && !stuck) {
    std::uint32_t pick = kNone;
    while (!forced.empty() && pick == kNone) {
      const std::uint32_t a = forced.back();
      forced.pop_back();
      if (mate[a] == kNone) pick = a;
    }
    while (pick == kNone && cursor < n) {
      const std::uint32_t a = atom_at[cursor];
      if (active(a) && mate[a] == kNone) {
        pick = a;
        if (free_choice) *free_choice = true;
      }
      ++cursor;
    }
    if (pick == kNone) break;
    const std::uint32_t other = free_neighbour(pick);
    if (other == kNone) {
      stuck = true;
      break;
    }
    take(pick, other);
  }

  if (unmatched > 0) {
    // Maximum-cardinality matching over the active atoms, numbered by their
    // visiting order.
    if (free_choice) *free_choice = true;
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;
    Graph g(n);
    for (std::uint32_t p = 0; p < n; ++p) {
      const std::uint32_t i = atom_at[p];
      for (std::uint32_t k = start[i]; k < start[i + 1]; ++k)
        if (p < position(adj[k].first)) boost::add_edge(p, position(adj[k].first), g);
    }
    std::vector<boost::graph_traits<Graph>::vertex_descriptor> mates(n);
    boost::edmonds_maximum_cardinality_matching(g, mates.data());
    const auto none = boost::graph_traits<Graph>::null_vertex();
    for (std::uint32_t p = 0; p < n; ++p) {
      const std::uint32_t i = atom_at[p];
      mate[i] = active(i) && mates[p] != none ? atom_at[mates[p]] : kNone;
    }
  }

  for (std::uint32_t i = 0; i < n; ++i) {
    if (mate[i] == kNone || mate[i] < i) continue;
    for (std::uint32_t k = start[i]; k < start[i + 1]; ++k)
      if (adj[k].first == mate[i]) {
        r.double_bond[adj[k].second] = 1;
        break;
      }
  }
  bool perfect = true;
  if (unmatched_atoms) unmatched_atoms->assign(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!active(i) || mate[i] != kNone) continue;
    perfect = false;
    if (unmatched_atoms) (*unmatched_atoms)[i] = 1;
  }
  return perfect;
}

}  // namespace vesk::chemistry::detail
