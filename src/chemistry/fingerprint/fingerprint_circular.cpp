#include "vesk/chemistry/fingerprint/fingerprint_circular.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

#include "vesk/base/stop.hpp"
#include "vesk/chem/element.hpp"
#include "vesk/chem/isotope.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_hash.hpp"
#include "vesk/graph/algorithms/circular.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"

namespace vesk::chemistry {

namespace {

using ir::Molecule;

std::int64_t lit(const ir::NumForm& f, const char* what) {
  const std::optional<std::int64_t> v = f.as_lit();
  check(v.has_value(), what);
  return *v;
}

chem::Element element_of(const ir::AtomForm& a) {
  const auto* e = a.element.get_if<ir::ElementForm::Lit>();
  check(e != nullptr, "ground atom");
  return e->element;
}

// The low 32 bits of a signed value.
std::uint32_t low32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }

// The mass number of a literal isotope, none for the natural mixture.
std::optional<std::uint32_t> mass_number(const ir::AtomForm& a) {
  if (a.isotope_mass.get_if<ir::IsotopeMassForm::Natural>() != nullptr) return std::nullopt;
  const auto* l = a.isotope_mass.get_if<ir::IsotopeMassForm::Lit>();
  check(l != nullptr, "ground atom");
  return l->mass;
}

// trunc(mass - standard weight) as its low 32 bits; a nuclide outside the
// table stands for its mass number.
std::uint32_t morgan_mass_term(chem::Element element, std::optional<std::uint32_t> mass) {
  if (!mass) return 0;
  const std::optional<chem::Isotope> iso = chem::Isotope::new_(element, *mass);
  const double exact = iso ? iso->mass() : static_cast<double>(*mass);
  return low32(static_cast<std::int64_t>(std::trunc(exact - element.standard_atomic_weight())));
}

std::uint32_t bond_order(const Molecule& m, std::size_t bond) {
  return low32(lit(m.bond_forms()[bond].order, "ground bond"));
}

// Per bond: 1 when one aromatic system holds both its atoms. An atom lies in
// at most one system in a valid molecule, so each atom is stamped with its
// system; a molecule whose systems overlap asks the molecule bond by bond.
void aromatic_bonds_of(const Molecule& m, std::vector<std::uint32_t>& system, std::vector<std::uint8_t>& out) {
  out.assign(m.bond_count(), 0);
  if (m.aromatic_system_count() == 0) return;
  system.assign(m.atom_count(), 0);
  bool overlap = false;
  for (std::size_t s = 0; s < m.aromatic_system_count() && !overlap; ++s)
    for (const NodeId a : m.aromatic_system(AromaticSystemId::from_index(s)).members) {
      if (system[a.index()] != 0) overlap = true;
      system[a.index()] = static_cast<std::uint32_t>(s + 1);
    }
  const graph::Csr& c = m.graph().record();
  for (std::size_t b = 0; b < out.size(); ++b) {
    if (overlap) {
      out[b] = ir::is_in_aromatic_system(m, BondId::from_index(b)) ? 1 : 0;
      continue;
    }
    const auto [u, v] = c.edges[b];
    out[b] = system[u.index()] != 0 && system[u.index()] == system[v.index()] ? 1 : 0;
  }
}

std::vector<std::uint8_t> aromatic_bonds_of(const Molecule& m) {
  std::vector<std::uint32_t> system;
  std::vector<std::uint8_t> out;
  aromatic_bonds_of(m, system, out);
  return out;
}

std::array<std::uint32_t, 7> ecfp_components(const Molecule& m, bool ring, AtomId atom) {
  const ir::AtomForm& a = m.atom_forms()[atom.index()];
  const chem::Element e = element_of(a);
  return {e.atomic_number(),
          low32(lit(ir::heavy_atom_degree(m, atom), "ground atom")),
          low32(lit(ir::heavy_atom_valence(m, atom), "ground atom")),
          low32(lit(ir::total_hydrogens(m, atom), "ground atom")),
          low32(lit(a.charge, "ground atom")),
          mass_number(a).value_or(0),
          ring ? 1u : 0u};
}

boost::container::small_vector<std::uint32_t, 6> morgan_components(const Molecule& m, bool ring, AtomId atom) {
  const ir::AtomForm& a = m.atom_forms()[atom.index()];
  const chem::Element e = element_of(a);
  const std::int64_t hydrogens = lit(ir::total_hydrogens(m, atom), "ground atom");
  const std::int64_t heavy = lit(ir::heavy_atom_degree(m, atom), "ground atom");
  boost::container::small_vector<std::uint32_t, 6> out{e.atomic_number(), low32(heavy + hydrogens), low32(hydrogens),
                                                       low32(lit(a.charge, "ground atom")),
                                                       morgan_mass_term(e, mass_number(a))};
  if (ring) out.push_back(1);
  return out;
}

// What the invariants of every atom read, gathered in one pass over the
// molecule: element, charge, isotope, hydrogen and heavy-neighbour counts.
struct AtomFacts {
  std::uint32_t z = 0;
  std::uint32_t heavy_degree = 0;
  std::uint32_t heavy_valence = 0;
  std::uint32_t total_hydrogens = 0;
  std::uint32_t charge = 0;
  std::uint32_t mass_number = 0;  // 0: natural
  std::uint32_t morgan_mass = 0;
  bool ring = false;
};

// The buffers of the bit-set features (below).
struct BitsetScratch {
  struct Entry {
    std::uint32_t env;  // its bit set starts at pool[env * words] (more than one word)
    std::uint32_t round;
    std::uint64_t id;
    std::uint64_t first_word;  // the bit set of a one-word environment
  };
  std::vector<std::uint64_t> prev, next, env, next_env, own, pool;
  std::vector<graph::BondPair> pairs;
  std::vector<Entry> entries;
};

// What the facts and the features of one molecule need besides the
// molecule, kept per thread so that a run over many molecules allocates
// nothing once its buffers have grown.
struct Scratch {
  std::vector<std::uint32_t> orders, values, seen, depth, system;
  std::vector<std::uint8_t> hydrogen, on_cycle, bond_done, bridge, aromatic;
  std::vector<graph::Neighbor> via;
  std::vector<std::pair<NodeId, std::uint32_t>> dfs;
  std::vector<NodeId> queue;
  std::vector<AtomFacts> facts;
  BitsetScratch bitset;
};

// The atoms on a cycle of at most `max_size` atoms. The shortest cycle
// through a bond is a relevant cycle (were it a sum of shorter cycles, one of
// them would hold the bond), so these are exactly the atoms of the relevant
// cycles of at most `max_size` atoms. Bridges lie on no cycle (one
// depth-first search finds them); every other bond not yet seen on a short
// cycle gets one breadth-first search from one end to the other over
// non-bridges that avoids it, at most max_size - 1 steps deep, and the cycle
// it finds marks all its atoms and bonds, so a ring system costs a few
// searches; a bond both of whose atoms are marked already needs none.
// Fills `w.on_cycle`.
void short_cycle_atoms(const graph::Graph& g, std::size_t max_size, Scratch& w) {
  const graph::Csr& c = g.record();
  const std::size_t n = c.node_count, m = c.edge_count;
  w.on_cycle.assign(n, 0);
  if (m < 3 || max_size < 3) return;

  // Bridges: an iterative depth-first search with low points. `seen` holds
  // discovery times (0: not reached), `depth` the low points, `via` the edge
  // each node was reached by; `bond_done` marks the bridges first.
  w.seen.assign(n, 0);
  w.depth.assign(n, 0);
  w.via.assign(n, graph::Neighbor{NodeId::from_index(0), EdgeId(UINT32_MAX)});
  w.bond_done.assign(m, 0);
  std::vector<std::pair<NodeId, std::uint32_t>>& stack = w.dfs;
  std::uint32_t time = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (w.seen[root] != 0) continue;
    stack.clear();
    stack.emplace_back(NodeId::from_index(root), 0);
    w.seen[root] = w.depth[root] = ++time;
    while (!stack.empty()) {
      auto& [v, next] = stack.back();
      const std::span<const graph::Neighbor> run = c.run(v);
      if (next < run.size()) {
        const graph::Neighbor nb = run[next++];
        if (nb.edge == w.via[v.index()].edge) continue;
        if (w.seen[nb.node.index()] == 0) {
          w.seen[nb.node.index()] = w.depth[nb.node.index()] = ++time;
          w.via[nb.node.index()] = graph::Neighbor{v, nb.edge};
          stack.emplace_back(nb.node, 0);
        } else {
          w.depth[v.index()] = std::min(w.depth[v.index()], w.seen[nb.node.index()]);
        }
        continue;
      }
      const NodeId done = v;
      stack.pop_back();
      if (stack.empty()) break;
      const NodeId parent = stack.back().first;
      w.depth[parent.index()] = std::min(w.depth[parent.index()], w.depth[done.index()]);
      if (w.depth[done.index()] > w.seen[parent.index()]) w.bond_done[w.via[done.index()].edge.index()] = 1;
    }
  }
  // From here `bond_done` marks the bridges and the bonds found on a short
  // cycle; `bridge` keeps the bridges alone.
  w.bridge.assign(w.bond_done.begin(), w.bond_done.end());

  w.seen.assign(n, 0);
  std::vector<NodeId>& queue = w.queue;
  std::uint32_t stamp = 0;
  const auto steps = static_cast<std::uint32_t>(std::min<std::size_t>(max_size - 1, UINT32_MAX));
  for (std::size_t e = 0; e < m; ++e) {
    const auto [u, v] = c.edges[e];
    if (w.bond_done[e] || u == v) continue;
    // Only atoms are asked for: an atom on a short cycle has a bond of its
    // own on one, whose search finds it, so a bond between two atoms already
    // found needs none (a dense graph costs a few searches, not one per bond).
    if (w.on_cycle[u.index()] && w.on_cycle[v.index()]) continue;
    ++stamp;
    queue.clear();
    queue.push_back(u);
    w.seen[u.index()] = stamp;
    w.depth[u.index()] = 0;
    bool found = false;
    for (std::size_t head = 0; head < queue.size() && !found; ++head) {
      const NodeId x = queue[head];
      if (w.depth[x.index()] >= steps) continue;
      for (const graph::Neighbor& nb : c.run(x)) {
        const NodeId y = nb.node;
        if (nb.edge.index() == e || w.bridge[nb.edge.index()] || w.seen[y.index()] == stamp) continue;
        if (y == v && x == u) continue;  // a parallel bond closes no ring
        w.seen[y.index()] = stamp;
        w.depth[y.index()] = w.depth[x.index()] + 1;
        w.via[y.index()] = graph::Neighbor{x, nb.edge};
        if (y == v) {
          found = true;
          break;
        }
        queue.push_back(y);
      }
    }
    if (!found) continue;
    w.bond_done[e] = 1;
    w.on_cycle[u.index()] = 1;
    for (NodeId x = v; x != u; x = w.via[x.index()].node) {
      w.on_cycle[x.index()] = 1;
      w.bond_done[w.via[x.index()].edge.index()] = 1;
    }
  }
}

// Fills `w.facts` from the molecule and `w.orders`.
void atom_facts(const Molecule& m, Scratch& w) {
  const std::span<const ir::AtomForm> forms = m.atom_forms();
  const graph::Csr& c = m.graph().record();
  w.hydrogen.resize(forms.size());
  for (std::size_t a = 0; a < forms.size(); ++a) w.hydrogen[a] = element_of(forms[a]) == chem::Element::H ? 1 : 0;
  short_cycle_atoms(m.graph(), circular_ring_size, w);
  w.facts.assign(forms.size(), AtomFacts{});
  for (std::size_t a = 0; a < forms.size(); ++a) {
    const ir::AtomForm& form = forms[a];
    AtomFacts& f = w.facts[a];
    const chem::Element e = element_of(form);
    std::uint64_t hydrogens = static_cast<std::uint64_t>(lit(form.implicit_hydrogens, "ground atom"));
    for (const graph::Neighbor& nb : c.run(NodeId::from_index(a))) {
      if (w.hydrogen[nb.node.index()]) {
        ++hydrogens;
      } else {
        ++f.heavy_degree;
        f.heavy_valence += w.orders[nb.edge.index()];
      }
    }
    const std::optional<std::uint32_t> mass = mass_number(form);
    f.z = e.atomic_number();
    f.total_hydrogens = static_cast<std::uint32_t>(hydrogens);
    f.charge = low32(lit(form.charge, "ground atom"));
    f.mass_number = mass.value_or(0);
    f.morgan_mass = morgan_mass_term(e, mass);
    f.ring = w.on_cycle[a] != 0;
  }
}

// A radius past which no bond environment grows: every environment of an
// atom is complete at round ecc(atom) + 1, and ecc(atom) is at most twice the
// eccentricity of any node of its component (one breadth-first search per
// component). Rounds beyond the bound would add nothing.
std::uint32_t growing_radius(const graph::Graph& g, std::uint32_t radius, Scratch& w) {
  const graph::Csr& c = g.record();
  const std::size_t n = c.node_count;
  std::vector<std::uint32_t>& dist = w.seen;
  dist.assign(n, UINT32_MAX);
  std::vector<NodeId>& queue = w.queue;
  std::uint64_t bound = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (dist[root] != UINT32_MAX) continue;
    queue.clear();
    queue.push_back(NodeId::from_index(root));
    dist[root] = 0;
    std::uint32_t ecc = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const NodeId u = queue[head];
      ecc = dist[u.index()];
      for (const graph::Neighbor& nb : c.run(u)) {
        if (dist[nb.node.index()] != UINT32_MAX) continue;
        dist[nb.node.index()] = ecc + 1;
        queue.push_back(nb.node);
      }
    }
    bound = std::max<std::uint64_t>(bound, 2 * std::uint64_t{ecc} + 1);
    if (bound >= radius) return radius;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, radius));
}

// Molecules of at most this many bonds take the bit-set path below; larger
// ones the graph layer's driver, whose environments grow with the radius
// rather than with the molecule.
constexpr std::size_t kBitsetBonds = 512;

// The circular features of a molecule of at most kBitsetBonds bonds, equal to
// graph::circular_refine's: layer 0 in atom order, then one identifier per
// distinct bond environment of rounds 1 .. rounds, the smallest (round,
// identifier) of each, ascending. An environment is a bit set over the bonds:
// env(v, 1) holds the bonds at v, env(v, k) = env(v, 1) | env(u, k - 1) over
// the neighbours u (the bonds at every atom within k - 1 of v). Duplicates
// are found by sorting the (environment, round, identifier) entries.
template <class Scheme, class Seed>
void bitset_features(const graph::Csr& c, const Scheme& scheme, std::uint32_t rounds, Seed&& seed,
                     const std::vector<std::uint32_t>& values, BitsetScratch& w, std::vector<std::uint64_t>& out) {
  // At least one word: bond-free atoms share the empty environment.
  const std::size_t n = c.node_count, words = std::max<std::size_t>(1, (c.edge_count + 63) / 64);
  out.clear();
  w.prev.resize(n);
  for (std::size_t v = 0; v < n; ++v) w.prev[v] = seed(NodeId::from_index(v));
  out.assign(w.prev.begin(), w.prev.end());
  if (rounds == 0 || n == 0) return;

  // Environments of the current round, then of the next, `words` per atom.
  w.env.assign(n * words, 0);
  w.next_env.assign(n * words, 0);
  w.own.assign(n * words, 0);
  for (std::size_t v = 0; v < n; ++v)
    for (const graph::Neighbor& nb : c.run(NodeId::from_index(v)))
      w.own[v * words + nb.edge.index() / 64] |= std::uint64_t{1} << (nb.edge.index() % 64);
  // Every (environment, round, identifier): the environment of entry i is
  // pool[i * words ...].
  w.pool.clear();
  w.entries.clear();
  w.next.resize(n);
  for (std::uint32_t r = 1; r <= rounds; ++r) {
    for (std::size_t v = 0; v < n; ++v) {
      w.pairs.clear();
      std::uint64_t* e = &w.next_env[v * words];
      std::copy_n(&w.own[v * words], words, e);
      for (const graph::Neighbor& nb : c.run(NodeId::from_index(v))) {
        w.pairs.emplace_back(values[nb.edge.index()], w.prev[nb.node.index()]);
        if (r > 1) {
          const std::uint64_t* f = &w.env[nb.node.index() * words];
          for (std::size_t k = 0; k < words; ++k) e[k] |= f[k];
        }
      }
      // An atom has a handful of bonds: insertion sort.
      for (std::size_t i = 1; i < w.pairs.size(); ++i)
        for (std::size_t j = i; j > 0 && w.pairs[j] < w.pairs[j - 1]; --j) std::swap(w.pairs[j], w.pairs[j - 1]);
      w.next[v] = scheme.combine(r, w.prev[v], std::span<const graph::BondPair>(w.pairs));
      w.entries.push_back({static_cast<std::uint32_t>(w.entries.size()), r, w.next[v], e[0]});
      if (words > 1) w.pool.insert(w.pool.end(), e, e + words);
    }
    std::swap(w.env, w.next_env);
    std::swap(w.prev, w.next);
  }
  // One word (up to 64 bonds, nearly every molecule) compares in place.
  const std::uint64_t* pool = w.pool.data();
  auto env_less = [&](const BitsetScratch::Entry& a, const BitsetScratch::Entry& b) {
    if (words == 1) return a.first_word < b.first_word;
    const std::uint64_t* x = pool + a.env * words;
    const std::uint64_t* y = pool + b.env * words;
    for (std::size_t k = 0; k < words; ++k)
      if (x[k] != y[k]) return x[k] < y[k];
    return false;
  };
  if (words == 1) {
    std::sort(w.entries.begin(), w.entries.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first_word, a.round, a.id) < std::tie(b.first_word, b.round, b.id);
    });
  } else {
    std::sort(w.entries.begin(), w.entries.end(), [&](const auto& a, const auto& b) {
      if (env_less(a, b)) return true;
      if (env_less(b, a)) return false;
      return std::pair(a.round, a.id) < std::pair(b.round, b.id);
    });
  }
  const std::size_t first = out.size();
  for (std::size_t i = 0; i < w.entries.size(); ++i)
    if (i == 0 || env_less(w.entries[i - 1], w.entries[i])) out.push_back(w.entries[i].id);
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

// The words the environments of `rounds` rounds take (see
// circular_environment_budget), known before the first round: up to
// kBitsetBonds bonds, three words per (atom, round) entry plus its bit set
// when that takes more than one word; beyond, one word per (atom, round)
// identifier, round 0 included, and five per (atom, round) entry of the
// environment walk.
unsigned __int128 environment_words(const graph::Csr& c, std::uint32_t rounds) {
  using Wide = unsigned __int128;
  const std::size_t n = c.node_count, m = c.edge_count;
  const Wide cells = Wide{n} * rounds;
  if (m <= kBitsetBonds) {
    const std::size_t words = std::max<std::size_t>(1, (m + 63) / 64);
    return cells * (words > 1 ? 3 + words : 3);
  }
  return Wide{n} * (Wide{rounds} + 1) + 5 * cells;
}

// The circular features of `m` under `scheme`: the atom facts give each
// atom's components, `bond_value(order, aromatic)` each bond's value;
// EnvironmentBudgetExceeded when the rounds' environments would take more
// than `budget` words, EnvironmentStepBudgetExceeded when they would read
// more than `steps` bonds.
template <class Scheme, class Components, class BondValue>
std::expected<std::vector<std::uint64_t>, FingerprintError> circular_features(const Molecule& m, const Scheme& scheme,
                                                                              std::uint32_t radius,
                                                                              std::uint64_t budget, std::uint64_t steps,
                                                                              Components&& components,
                                                                              BondValue&& bond_value) {
  thread_local Scratch w;
  const std::size_t bonds = m.bond_count();
  w.orders.resize(bonds);
  for (std::size_t b = 0; b < bonds; ++b) w.orders[b] = bond_order(m, b);
  atom_facts(m, w);
  aromatic_bonds_of(m, w.system, w.aromatic);
  w.values.resize(bonds);
  for (std::size_t b = 0; b < bonds; ++b) w.values[b] = bond_value(w.orders[b], w.aromatic[b] != 0);
  const std::vector<AtomFacts>& facts = w.facts;
  const std::vector<std::uint32_t>& values = w.values;
  const std::uint32_t rounds = growing_radius(m.graph(), radius, w);
  if (environment_words(m.graph().record(), rounds) > budget)
    return std::unexpected(
        FingerprintError{FingerprintError::EnvironmentBudgetExceeded{rounds, m.atom_count(), budget}});
  const auto over_steps = [&] {
    return std::unexpected(FingerprintError{FingerprintError::EnvironmentStepBudgetExceeded{rounds, bonds, steps}});
  };
  // Every round reads each bond from both ends.
  const auto reads = static_cast<unsigned __int128>(2 * std::uint64_t{bonds}) * rounds;
  if (bonds > kBitsetBonds && reads > steps) return over_steps();
  // The driver hashes each atom's components as soon as it has them.
  boost::container::small_vector<std::uint32_t, 8> buffer;
  auto seed = [&](NodeId v) -> std::span<const std::uint32_t> {
    components(facts[v.index()], buffer);
    return {buffer.data(), buffer.size()};
  };
  if (bonds <= kBitsetBonds) {
    std::vector<std::uint64_t> out;
    out.reserve(m.atom_count() * (std::size_t{rounds} + 1));
    bitset_features(
        m.graph().record(), scheme, rounds, [&](NodeId v) { return scheme.seed_hash(seed(v)); }, values, w.bitset, out);
    return out;
  }
  std::uint64_t left = steps - static_cast<std::uint64_t>(reads);
  auto out = graph::circular_refine_within(
      m.graph(), scheme, seed, [&](EdgeId e) { return values[e.index()]; }, rounds, left);
  if (!out) return over_steps();
  return std::move(*out);
}

std::expected<std::vector<std::uint64_t>, FingerprintError> morgan_features(const Molecule& m, std::uint32_t radius,
                                                                            std::uint64_t budget, std::uint64_t steps) {
  return circular_features(
      m, Morgan{}, radius, budget, steps,
      [](const AtomFacts& f, auto& out) {
        out.assign({f.z, f.heavy_degree + f.total_hydrogens, f.total_hydrogens, f.charge, f.morgan_mass});
        if (f.ring) out.push_back(1);
      },
      [](std::uint32_t order, bool aromatic) { return aromatic ? 12u : order; });
}

std::expected<std::vector<std::uint64_t>, FingerprintError> ecfp_features(const Molecule& m, std::uint32_t radius,
                                                                          std::uint64_t budget, std::uint64_t steps) {
  return circular_features(
      m, RogersHahn{ecfp_seed}, radius, budget, steps,
      [](const AtomFacts& f, auto& out) {
        out.assign(
            {f.z, f.heavy_degree, f.heavy_valence, f.total_hydrogens, f.charge, f.mass_number, f.ring ? 1u : 0u});
      },
      [](std::uint32_t order, bool aromatic) { return aromatic ? order | 0x10000u : order; });
}

const FingerprintError kNotDetermined{FingerprintError::NotDetermined{}};

}  // namespace

namespace morgan {
boost::container::small_vector<std::uint32_t, 6> atom_components(const ir::Molecule& m, const ir::RingSet& rings,
                                                                 AtomId atom) {
  return morgan_components(m, rings.contains_atom(atom), atom);
}
}  // namespace morgan

namespace ecfp {
std::array<std::uint32_t, 7> atom_components(const ir::Molecule& m, const ir::RingSet& rings, AtomId atom) {
  return ecfp_components(m, rings.contains_atom(atom), atom);
}
}  // namespace ecfp

namespace wl {
std::uint64_t atom_seed(const ir::Molecule& m, AtomId atom) {
  const ir::AtomForm& a = m.atom_forms()[atom.index()];
  const std::uint64_t z = element_of(a).atomic_number();
  const auto charge = static_cast<std::uint64_t>(lit(a.charge, "ground atom")) & 0xFFFFu;
  const auto hydrogens = static_cast<std::uint64_t>(lit(a.implicit_hydrogens, "ground atom")) & 0xFFFFu;
  return (z & 0xFFu) | charge << 8 | hydrogens << 24;
}
}  // namespace wl

std::expected<IdFeatureSet, FingerprintError> MorganFeaturizer::featurize(const ir::Molecule& m, std::uint64_t budget,
                                                                          std::uint64_t steps) const {
  if (!m.is_concrete()) return std::unexpected(kNotDetermined);
  auto features = morgan_features(m, radius, budget, steps);
  if (!features) return std::unexpected(features.error());
  return IdFeatureSet::from_features(std::move(*features));
}

std::expected<CountedFeatureSet, FingerprintError> MorganFeaturizer::featurize_counted(const ir::Molecule& m,
                                                                                       std::uint64_t budget,
                                                                                       std::uint64_t steps) const {
  if (!m.is_concrete()) return std::unexpected(kNotDetermined);
  auto features = morgan_features(m, radius, budget, steps);
  if (!features) return std::unexpected(features.error());
  return CountedFeatureSet::from_features(std::move(*features));
}

std::expected<IdFeatureSet, FingerprintError> EcfpFeaturizer::featurize(const ir::Molecule& m, std::uint64_t budget,
                                                                        std::uint64_t steps) const {
  if (!m.is_concrete()) return std::unexpected(kNotDetermined);
  auto features = ecfp_features(m, radius, budget, steps);
  if (!features) return std::unexpected(features.error());
  return IdFeatureSet::from_features(std::move(*features));
}

std::expected<CountedFeatureSet, FingerprintError> EcfpFeaturizer::featurize_counted(const ir::Molecule& m,
                                                                                     std::uint64_t budget,
                                                                                     std::uint64_t steps) const {
  if (!m.is_concrete()) return std::unexpected(kNotDetermined);
  auto features = ecfp_features(m, radius, budget, steps);
  if (!features) return std::unexpected(features.error());
  return CountedFeatureSet::from_features(std::move(*features));
}

std::expected<graph::Refinement<std::uint64_t>, FingerprintError> WlFeaturizer::refinement(const ir::Molecule& m,
                                                                                           std::uint64_t budget,
                                                                                           std::uint64_t steps) const {
  if (!m.is_concrete()) return std::unexpected(kNotDetermined);
  const std::uint64_t atoms = m.atom_count();
  // Every round reads each bond from both ends.
  const std::uint64_t reads = 2 * std::uint64_t{m.bond_count()};
  const auto over_budget = [&](std::uint64_t round_count) {
    return std::unexpected(FingerprintError{FingerprintError::IdentifierBudgetExceeded{round_count, atoms, budget}});
  };
  const auto over_steps = [&](std::uint64_t round_count) {
    return std::unexpected(FingerprintError{FingerprintError::StepBudgetExceeded{round_count, m.bond_count(), steps}});
  };
  std::optional<std::uint32_t> fixed;
  if (const auto* f = std::get_if<RefinementRounds::Fixed>(&rounds.value)) {
    fixed = f->rounds;
    // (rounds + 1) x atoms and rounds x 2 x bonds stay below 2^32 x 2^33:
    // the products cannot wrap (a graph has fewer than 2^32 nodes and edges).
    const std::uint64_t ids = (std::uint64_t{f->rounds} + 1) * atoms;
    if (f->rounds > 0 && ids > budget) return over_budget(f->rounds);
    if (reads > 0 && f->rounds > steps / reads) return over_steps(f->rounds);
  }
  const std::vector<std::uint8_t> aromatic = aromatic_bonds_of(m);
  std::vector<std::uint64_t> labels(m.bond_count());
  for (std::size_t b = 0; b < labels.size(); ++b)
    labels[b] = (bond_order(m, b) & 0xFFFFu) + (aromatic[b] != 0 ? 65536u : 0u);
  std::vector<std::uint64_t> seeds(atoms);
  for (std::size_t a = 0; a < seeds.size(); ++a) seeds[a] = wl::atom_seed(m, AtomId::from_index(a));
  const RefinementXxh3Scheme scheme{wl_seed};
  const auto seed = [&](NodeId v) { return seeds[v.index()]; };
  const auto label = [&](EdgeId e) { return labels[e.index()]; };
  if (fixed) return graph::refine(m.graph(), scheme, fixed, seed, label);
  // Up to the fixpoint: the rounds it takes are found first by refining the
  // partition exactly (about linear in the atoms even on a long chain, which
  // refines for about half its length), so that a fixpoint the budgets cannot
  // hold is refused before any colour is hashed, naming the first round the
  // tighter budget cannot hold. The colours are then refined to their own
  // fixpoint, which is the same round unless two neighbourhoods hash alike,
  // and never past the rounds the budgets hold. The exact refinement reads
  // at most every bond from both ends each round, so the step budget bounds
  // it as well.
  if (atoms == 0) return graph::refine(m.graph(), scheme, std::nullopt, seed, label);
  // The rounds each budget holds; the fixpoint takes at least one.
  const std::uint64_t most_ids = budget / atoms == 0 ? 0 : budget / atoms - 1;
  const std::uint64_t most_steps = reads == 0 ? UINT64_MAX : steps / reads;
  const auto refuse = [&] { return most_ids <= most_steps ? over_budget(most_ids + 1) : over_steps(most_steps + 1); };
  const std::uint64_t most = std::min(most_ids, most_steps);
  if (most == 0) return refuse();
  if (graph::fixpoint_rounds(m.graph(), seeds, labels, most) > most) return refuse();
  auto r = graph::refine_to_fixpoint(m.graph(), scheme, static_cast<std::size_t>(most), seed, label);
  if (!r) return refuse();
  return std::move(*r);
}

std::expected<IdFeatureSet, FingerprintError> WlFeaturizer::featurize(const ir::Molecule& m) const {
  auto r = refinement(m);
  if (!r) return std::unexpected(r.error());
  return IdFeatureSet::from_features(r->features());
}

std::expected<CountedFeatureSet, FingerprintError> WlFeaturizer::featurize_counted(const ir::Molecule& m) const {
  auto r = refinement(m);
  if (!r) return std::unexpected(r.error());
  return CountedFeatureSet::from_sorted_counts(r->sorted_counts());
}

std::expected<IdFeatureSet, FingerprintError> Featurizer::featurize(const ir::Molecule& m) const {
  return std::visit([&](const auto& f) { return f.featurize(m); }, value);
}

std::expected<CountedFeatureSet, FingerprintError> Featurizer::featurize_counted(const ir::Molecule& m) const {
  return std::visit([&](const auto& f) { return f.featurize_counted(m); }, value);
}

}  // namespace vesk::chemistry
