// What the text leaves unwritten: the hydrogens it implies and the bonds between marked atoms.

#include "ingest_shared.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vesk::chemistry {

namespace detail {

namespace {

// The per-thread tables of pin_implied_hydrogens, refilled for each text.
// Reached through a call that is not inlined: in a shared object each use of
// a thread_local the compiler can see is a call into the dynamic linker,
// repeated in loops.
struct ImpliedTables {
  std::vector<std::int64_t> valence;
  std::vector<char> open;
};
[[gnu::noinline]] ImpliedTables& implied_tables() {
  thread_local ImpliedTables tables;
  return tables;
}

}  // namespace

// The hydrogens the text implies for its unbracketed atoms: outside the
// aromatic marks, up to the first target covalence at or above the atom's
// bond-order sum, none beyond every target. The targets are those of the
// model's table (`counted`, for a counts model) where it has the element's
// entry, else those of the SMILES table. Under a model that does not count
// valences a member of the marks takes the reading's count when the marks
// kekulise, and is left to the model when they do not (pyrrole written
// c1ccnc1); under a counts model the marks are left to the resolver and the
// reading. An atom with a radical or lone pairs written in a CX block, or
// with a bond of open order, is left to the model.
void pin_implied_hydrogens(const smiles::Molecule& table, ir::Molecule& m, const ValenceTable* counted,
                           detail::KekuleReading* reading) {
  const bool kekulises = !counted && reading && detail::place_double_bonds(m, *reading, {});
  const auto bonds = m.bond_forms();
  const auto& ends = m.graph().record().edges;
  ImpliedTables& tables = implied_tables();
  std::vector<std::int64_t>& valence = tables.valence;
  std::vector<char>& open = tables.open;
  valence.assign(m.atom_count(), 0);
  open.assign(m.atom_count(), 0);
  for (std::size_t b = 0; b < bonds.size(); ++b) {
    const auto order = bonds[b].order.as_lit();
    for (const NodeId n : {ends[b].first, ends[b].second}) {
      if (order)
        valence[n.index()] += *order;
      else
        open[n.index()] = 1;
    }
  }
  // Only the atoms given a count are written, each in place: most atoms of
  // a text take one, and moving every form out and back costs more than the
  // count.
  const auto pin = [&](std::size_t a, std::int64_t h) {
    m.atom_mut(AtomId::from_index(a), [&](ir::AtomViewMut v) { v.form.implicit_hydrogens = ir::NumForm::lit(h); });
  };
  for (std::size_t a = 0; a < m.atom_count(); ++a) {
    const smiles::Atom& written = table.atoms[a];
    if (written.bracket || !written.element || written.radical_electrons || written.lone_pairs || open[a]) continue;
    if (reading && reading->member[a]) {
      if (kekulises && reading->hydrogens[a] >= 0) pin(a, reading->hydrogens[a]);
      continue;
    }
    if (written.aromatic == smiles::Aromatic::Yes) continue;
    const ValenceEntry* entry = counted ? counted->entry(*written.element) : nullptr;
    if (!entry) entry = SMILES_VALENCE_TABLE().entry(*written.element);
    if (!entry || entry->target_covalences.empty()) continue;
    std::int64_t h = 0;
    for (const std::uint8_t target : entry->target_covalences)
      if (target >= valence[a]) {
        h = target - valence[a];
        break;
      }
    pin(a, h);
  }
}

// The table bond behind the molecule's bond `id`: bonds are the ordinary
// table bonds in table order.
const smiles::Bond* table_bond(const smiles::Molecule& table, BondId id) {
  std::size_t k = 0;
  for (const smiles::Bond& b : table.bonds) {
    if (b.hydrogen_bond || b.dative != smiles::DativeArrow::None) continue;
    if (k++ == id.index()) return &b;
  }
  return nullptr;
}

}  // namespace detail

namespace {

// Whether a table bond takes the order of an unwritten bond between two
// lowercase atoms when lifted (aromatic on a cycle, single on a bridge): so
// does one written with no symbol, and one written with a direction mark
// alone.
bool unwritten_between_marked(const smiles::Molecule& table, const smiles::Bond& b) {
  if (b.hydrogen_bond || b.dative != smiles::DativeArrow::None) return false;
  if (b.implicit) return b.order == smiles::kOrderAromatic;
  return b.order == 1 && b.direction != smiles::BondDirection::None &&
         table.atoms[b.atoms[0]].aromatic == smiles::Aromatic::Yes &&
         table.atoms[b.atoms[1]].aromatic == smiles::Aromatic::Yes;
}

// Per bond of the lifted `m`: read aromatic because it was left unwritten
// between lowercase atoms. Empty when there is none. Molecule bond k is the
// k-th covalent table bond.
std::vector<char> unwritten_aromatic_bonds(const smiles::Molecule& table, const ir::Molecule& m) {
  const auto forms = m.bond_forms();
  std::vector<char> unwritten(forms.size(), 0);
  bool any = false;
  std::size_t k = 0;
  for (const smiles::Bond& b : table.bonds) {
    if (b.hydrogen_bond || b.dative != smiles::DativeArrow::None) continue;
    const std::size_t id = k++;
    if (id >= forms.size()) return {};
    if (!unwritten_between_marked(table, b) || forms[id].constraints.empty() ||
        forms[id].constraints.aromatic().lit_value() != true)
      continue;
    unwritten[id] = 1;
    any = true;
  }
  if (!any) unwritten.clear();
  return unwritten;
}

// Per bond of `m`: a bridge of the graph of the lowercase atoms and the
// covalent bonds between them, that is, a bond no cycle of lowercase atoms
// passes. One depth-first search (Tarjan's low links, on an explicit stack).
std::vector<char> bridges_between_marked(const smiles::Molecule& table, const ir::Molecule& m) {
  const std::size_t n = m.atom_count();
  const auto& ends = m.graph().record().edges;
  const auto marked = [&](NodeId a) { return table.atoms[a.index()].aromatic == smiles::Aromatic::Yes; };
  // Adjacency of the lowercase atoms, as (neighbour, bond) runs per atom.
  std::vector<std::uint32_t> start(n + 1, 0);
  for (const auto& [u, v] : ends)
    if (u != v && marked(u) && marked(v)) ++start[u.index() + 1], ++start[v.index() + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> adj(start[n]);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t b = 0; b < ends.size(); ++b) {
      const auto [u, v] = ends[b];
      if (u == v || !marked(u) || !marked(v)) continue;
      adj[fill[u.index()]++] = {v.value, static_cast<std::uint32_t>(b)};
      adj[fill[v.index()]++] = {u.value, static_cast<std::uint32_t>(b)};
    }
  }
  constexpr std::uint32_t kUnseen = UINT32_MAX;
  std::vector<std::uint32_t> entry(n, kUnseen), low(n, 0), next(start.begin(), start.end() - 1);
  // Frames of the search: the atom and the bond it was entered by.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  std::vector<char> bridge(ends.size(), 0);
  std::uint32_t clock = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (entry[root] != kUnseen || start[root] == start[root + 1]) continue;
    entry[root] = low[root] = clock++;
    stack.emplace_back(root, kUnseen);
    while (!stack.empty()) {
      const auto [a, by] = stack.back();
      if (next[a] < start[a + 1]) {
        const auto [w, b] = adj[next[a]++];
        if (b == by) continue;
        if (entry[w] == kUnseen) {
          entry[w] = low[w] = clock++;
          stack.emplace_back(w, b);
        } else {
          low[a] = std::min(low[a], entry[w]);
        }
        continue;
      }
      stack.pop_back();
      if (stack.empty()) break;
      const std::uint32_t up = stack.back().first;
      low[up] = std::min(low[up], low[a]);
      // Nothing below `a` reaches above it: the bond into `a` is a bridge.
      if (low[a] == entry[a]) bridge[by] = 1;
    }
  }
  return bridge;
}

// Reads the bonds of `which` single: their aromatic claim is dropped, as
// if written '-'. Whether any was.
bool read_single(ir::Molecule& m, std::span<const char> which) {
  if (std::ranges::none_of(which, [](char c) { return c != 0; })) return false;
  std::size_t b = 0;
  m.modify_bonds([&](ir::BondForm f) {
    if (which[b++]) f.constraints.remove(ir::BondConstraintKey(ir::BondConstraintFamily::Kind::Aromatic));
    return f;
  });
  return true;
}

// The most steps the search for six-rings of lowercase atoms takes for one
// text; past them a bond counts as lying on one.
constexpr std::uint64_t kSixRingSteps = std::uint64_t{1} << 22;

// Per bond of `which`: whether a ring of six lowercase atoms passes it (a
// path of five bonds between its ends over other lowercase atoms).
std::vector<char> on_six_rings_of_marked(const smiles::Molecule& table, const ir::Molecule& m,
                                         std::span<const char> which) {
  const graph::Graph& g = m.graph();
  const auto& ends = g.record().edges;
  const auto marked = [&](NodeId a) { return table.atoms[a.index()].aromatic == smiles::Aromatic::Yes; };
  std::vector<char> on(which.size(), 0);
  std::uint64_t steps = 0;
  std::array<NodeId, 6> path{};
  // Whether a simple path of `left` more bonds leads from path[depth] to
  // `target`.
  const auto reaches = [&](const auto& self, std::size_t depth, std::size_t left, NodeId target) -> bool {
    for (const graph::Neighbor nb : g.neighbors(path[depth])) {
      if (++steps > kSixRingSteps) return true;
      if (nb.node == target) {
        if (left == 1) return true;
        continue;
      }
      if (left == 1 || !marked(nb.node) ||
          std::find(path.begin(), path.begin() + depth + 1, nb.node) != path.begin() + depth + 1)
        continue;
      path[depth + 1] = nb.node;
      if (self(self, depth + 1, left - 1, target)) return true;
    }
    return false;
  };
  for (std::size_t b = 0; b < which.size(); ++b) {
    if (!which[b]) continue;
    const auto [u, v] = ends[b];
    if (u == v) continue;
    path[0] = u;
    path[1] = v;
    on[b] = reaches(reaches, 1, 5, u) ? 1 : 0;
  }
  return on;
}

}  // namespace

namespace detail {

// A bond left unwritten between two lowercase atoms reads aromatic where it
// lies on a cycle. An aromatic system holds a bond only inside a ring of
// its own members, and an atom written in upper case is never one: where
// every cycle through such a bond passes an uppercase atom (the biaryl bond
// of fluorene, whose five-ring passes the CH2; the bond between the two
// aryl rings of an aporphine), no system of any model holds it, and it
// reads single, as it does written '-'. With `sextets` (the Clar rule,
// whose systems are six-rings) so does one that no ring of six lowercase
// atoms passes: the bonds of fluoranthene's five-ring that join its
// benzene to its naphthalene, every bond of azulene.
void unwritten_bonds_outside_marked_rings_single(const smiles::Molecule& table, ir::Molecule& m, bool sextets) {
  std::vector<char> single = unwritten_aromatic_bonds(table, m);
  if (single.empty()) return;
  const std::vector<char> bridge = bridges_between_marked(table, m);
  const std::vector<char> six = sextets ? on_six_rings_of_marked(table, m, single) : std::vector<char>{};
  for (std::size_t b = 0; b < single.size(); ++b) single[b] = single[b] && (bridge[b] || (sextets && !six[b]));
  read_single(m, single);
}

// Whether the resolution was refused for a bond left unwritten between two
// lowercase atoms that lies outside every aromatic system.
bool refuses_unwritten_bond(const std::expected<ResolveSolution, ResolveError>& outcome,
                            const smiles::Molecule& table) {
  if (!outcome || outcome->kind() != ResolveSolution::Kind::Contradictory) return false;
  const auto* discharge = std::get_if<ResolveContradiction::Discharge>(&outcome->contradiction()->error);
  if (discharge == nullptr) return false;
  const auto* assertion = std::get_if<DischargeContradiction::Assertion>(&discharge->contradiction.error);
  if (assertion == nullptr || !assertion->bond || !assertion->bond->aromatic_outside) return false;
  const auto* leaf = assertion->constraint.get_if<ir::Constraint::Bond>();
  if (leaf == nullptr) return false;
  const smiles::Bond* written = table_bond(table, leaf->id);
  return written != nullptr && unwritten_between_marked(table, *written);
}

// Under a model that does not count valences, a text whose unwritten bonds
// between lowercase atoms lie on rings of lowercase atoms that no system of
// the model holds (the four-ring of biphenylene, the eight-ring of
// tetraphenylene): the text is resolved once with every such bond
// unclaimed, and read again with those that no system of that reading
// holds single, as if written '-' (the others keep their claim, as in
// every writing that marks only the single bonds). None when either
// resolution is not determined or gives a marked atom other hydrogens than
// the text's, or when the systems hold every such bond; the first
// outcome then stands. `reading` is that of the first resolution.
std::optional<ir::Molecule> read_unheld_bonds_single(const smiles::Molecule& table, const ChemistryModel& model,
                                                     const ResolveConfig& config, const ValenceTable& valences,
                                                     const detail::KekuleReading* reading) {
  auto lifted = smiles::try_into_ir(table);
  if (!lifted) return std::nullopt;
  const std::vector<char> unwritten = unwritten_aromatic_bonds(table, *lifted);
  if (unwritten.empty()) return std::nullopt;
  const Resolver resolver = Resolver::with_config(model, config);
  ir::Molecule unclaimed = *lifted;
  read_single(unclaimed, unwritten);
  std::optional<detail::KekuleReading> first;
  if (reading) first = *reading;
  pin_implied_hydrogens(table, unclaimed, nullptr, first ? &*first : nullptr);
  if (!determined(resolver.resolve(unclaimed))) return std::nullopt;
  std::vector<char> unheld(unwritten.size(), 0);
  for (std::size_t b = 0; b < unwritten.size(); ++b)
    unheld[b] = unwritten[b] && !unclaimed.bond(BondId::from_index(b)).is_in_aromatic_system();
  ir::Molecule m = std::move(*lifted);
  if (!read_single(m, unheld)) return std::nullopt;
  std::optional<detail::KekuleReading> mine;
  if (detail::has_aromatic_marks(table)) mine = detail::read_marks(table, m, valences);
  pin_implied_hydrogens(table, m, nullptr, mine ? &*mine : nullptr);
  if (!determined(resolver.resolve(m)) || (mine && hydrogens_differ(*mine, m))) return std::nullopt;
  return m;
}

}  // namespace detail

}  // namespace vesk::chemistry
