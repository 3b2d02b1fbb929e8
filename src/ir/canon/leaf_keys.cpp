#include "leaf_keys.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "initial_classes.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

// The same value keys read off the initial class keys of the molecule's
// incidence graph, which hold every one of them already normalised.
ValueKeys value_keys_from(const PooledClassKeys& nodes, const IncidenceGraph& g, bool constitution) {
  ValueKeys v;
  v.pooled = &nodes;
  v.atom_count = g.counts[0];
  const auto entity = [&](std::size_t i) -> const Key& {
    return std::get<InitialClassKey::Entity>(nodes.node(i).value).key;
  };
  std::size_t n = g.counts[0] + g.counts[1];
  check(n <= nodes.nodes.size(), "every atom and bond node has a class key");
  // The pool holds a handful of entries: every one up to the last an atom
  // or bond names is asked, rather than every atom and bond.
  std::uint32_t last = 0;
  const std::uint32_t* const entries = nodes.nodes.data();
  for (std::size_t i = 0; i < n; ++i) last = std::max(last, entries[i]);
  if (n > 0) {
    check(last < nodes.pool.size(), "a class key names an entry of the pool");
    for (std::uint32_t e = 0; e <= last; ++e)
      if (!std::holds_alternative<InitialClassKey::Entity>(nodes.pool[e].value)) [[unlikely]]
        stop("an entity node has an entity key");
  }
  if (!constitution) return v;
  for (std::uint32_t i = 0; i < g.counts[2]; ++i) v.dative_orders.push_back(entity(n++).fields()[0].key);
  for (std::uint32_t i = 0; i < g.counts[3]; ++i) {
    const auto fs = entity(n++).fields();
    v.aromatic.push_back({fs[0].key, fs[1].key});
  }
  for (std::uint32_t i = 0; i < g.counts[4]; ++i) {
    const auto fs = entity(n++).fields();
    v.multicenter.push_back({fs[0].key, fs[1].key});
  }
  for (std::uint32_t i = 0; i < g.counts[5]; ++i) v.noncovalent_kinds.push_back(entity(n++).fields()[0].key);
  return v;
}

void node_out_of_range(NodeId n) { stopf("incidence node {} out of range", n.index()); }

namespace {

// The keys of the bonds met lately on this thread, by end positions and
// inherent-field key: canonical numberings give the same few thousand of
// them across molecules, so a winner's bond list is mostly keys borrowed
// from the shelf held here rather than keys built and dropped again (and a
// winner's block holds the shelf, not each bond key it borrows). A field key
// is told by the address of its fields, which stays its own while the entry
// holds it.
class BondKeyCache {
 public:
  static constexpr std::size_t kLimit = 4096;

  // Room for `bonds` more entries, so that no entry moves or goes while they
  // are looked up; false where a molecule has too many bonds to be held.
  // A full cache starts a new shelf: the keys borrowed from the old one
  // keep it.
  bool make_room(std::size_t bonds) {
    if (bonds > kLimit / 2) return false;
    if (slots_.empty() || entries_.size() + bonds > kLimit) {
      entries_.clear();
      entries_.reserve(kLimit);
      slots_.assign(kSlots, kEmpty);
      shelf_ = CanonicalKeyShelf(kLimit);
    }
    return true;
  }
  // The index on the shelf of the key of a bond with end positions p < q and
  // inherent-field key `fields` (a Product).
  std::size_t get(std::uint64_t p, std::uint64_t q, const Key& fields) {
    const auto own = fields.fields();
    const std::uint64_t ends = p << 32 | q;
    std::size_t slot = first_slot(ends, own.data());
    for (;; slot = (slot + 1) & (kSlots - 1)) {
      const std::uint16_t i = slots_[slot];
      if (i == kEmpty) break;
      const Entry& e = entries_[i];
      if (e.ends == ends && e.fields == own.data()) return i;
    }
    slots_[slot] = static_cast<std::uint16_t>(entries_.size());
    boost::container::small_vector<Field, 4> fs;
    fs.push_back(at(0, pair_key(p, q)));
    for (const auto& f : own) fs.push_back(f);
    // Entries and shelf keys are made together: entry i's key is the
    // shelf's key i.
    shelf_.put(Key::product_from(std::span<Field>(fs.data(), fs.size())));
    entries_.push_back({ends, own.data(), fields});
    return entries_.size() - 1;
  }
  const Key& shelf() const { return shelf_.list(); }

 private:
  struct Entry {
    std::uint64_t ends;
    const Field* fields;
    Key held;  // the inherent-field key, whose fields' address names it
  };
  static constexpr std::size_t kSlots = 2 * kLimit;  // at most half full
  static constexpr std::uint16_t kEmpty = 0xffff;
  static std::size_t first_slot(std::uint64_t ends, const Field* fields) {
    const std::uint64_t h =
        (ends ^ reinterpret_cast<std::uintptr_t>(fields) * 0x9e3779b97f4a7c15ULL) * 0xff51afd7ed558ccdULL;
    return static_cast<std::size_t>(h >> 51);  // 13 bits: kSlots
  }
  // On the heap, allocated at the first use: thread-local storage takes its
  // room from each thread's stack.
  std::vector<std::uint16_t> slots_;
  std::vector<Entry> entries_;
  CanonicalKeyShelf shelf_;
};

}  // namespace

// The atom and bond blocks of the leaf the search has chosen. The leaf's
// compact key already holds every bond's end positions, in the order of the
// bonds' keys, so nothing is looked up or compared again.
CanonicalComparisonKey topology_in_order(const ValueKeys& v, const IncidenceGraph& g, const LeafCandidate& leaf) {
  const std::size_t atoms = g.counts[0], bonds = g.counts[1];
  check(leaf.rest.order.size() >= atoms + bonds && leaf.compact.size() == atoms + 3 * bonds,
        "a leaf's order and compact key cover every atom and bond");
  // Written by topology_compact: the atoms first, each an atom node, then
  // the bonds, each a bond node, with their end positions p < q.
  const NodeId* const order = leaf.rest.order.data();
  const std::uint64_t* const ends = leaf.compact.data() + atoms;
  // The entity keys read through plain pointers, held in registers: the
  // stores into the block could otherwise move `v`'s vectors, for all the
  // compiler can tell, so each key would load them again.
  const InitialClassKey* const pool = v.pooled != nullptr ? v.pooled->pool.data() : nullptr;
  const std::uint32_t* const entries = v.pooled != nullptr ? v.pooled->nodes.data() : nullptr;
  const Key* const owned = v.owned.data();
  const auto atom_key = [=](std::size_t i) -> const Key& {
    return pool != nullptr ? ValueKeys::entity_key(pool[entries[i]]) : owned[i];
  };
  const auto bond_key = [=, first_bond = v.atom_count](std::size_t b) -> const Key& {
    return atom_key(first_bond + b);
  };
  thread_local BondKeyCache cache;
  if (cache.make_room(bonds)) {
    CanonicalKeyBlock block(2, atoms + bonds, 0);
    CanonicalComparisonKey key;
    key.entity_blocks.reserve(2);
    if (atoms > 0)
      key.entity_blocks.push_back({{0, 0}, block.list_of_copies(atoms, [&](std::size_t k) -> const Key& {
                                     return atom_key(order[k].index());
                                   })});
    if (bonds > 0) {
      // A bond's key met for the first time is put on the shelf by `get`,
      // before its element is copied from there.
      key.entity_blocks.push_back({{0, 1}, block.list_of_items(cache.shelf(), bonds, [&](std::size_t k) {
                                     const std::size_t b = order[atoms + k].index() - atoms;
                                     return cache.get(ends[3 * k], ends[3 * k + 1], bond_key(b));
                                   })});
    }
    return key;
  }
  std::size_t bond_fields = 0;
  for (std::size_t k = atoms; k < atoms + bonds; ++k)
    bond_fields += 3 + bond_key(order[k].index() - atoms).fields().size();
  // Both lists, and every bond's key and end pair, written in place in one
  // block.
  CanonicalKeyBlock block(2 + 2 * bonds, atoms + bonds, bond_fields);
  CanonicalComparisonKey key;
  key.entity_blocks.reserve(2);
  if (atoms > 0)
    key.entity_blocks.push_back(
        {{0, 0}, block.list_of_copies(atoms, [&](std::size_t k) -> const Key& { return atom_key(order[k].index()); })});
  if (bonds > 0) {
    key.entity_blocks.push_back({{0, 1}, block.list_with(bonds, [&](std::size_t k) {
                                   const std::size_t b = order[atoms + k].index() - atoms;
                                   const std::uint64_t p = ends[3 * k], q = ends[3 * k + 1];
                                   const auto own = bond_key(b).fields();
                                   return block.product_with(1 + own.size(), [&](std::size_t i) {
                                     if (i > 0) return block.borrowed_field(bond_key(b), i - 1);
                                     return at(0, block.product_with(2, [&](std::size_t j) {
                                       return at(static_cast<std::uint16_t>(j), Key::unsigned_(j ? q : p));
                                     }));
                                   });
                                 })});
  }
  return key;
}

// `c` is written whole, over whatever it held: every field but the higher
// families' blocks, which are emptied. `around` is scratch.
void topology_compact(LeafCandidate& c, std::span<const std::uint32_t> colours, const Molecule& m,
                      const IncidenceGraph& g, std::span<const NodeId> leaf, std::vector<std::uint64_t>& position,
                      std::vector<std::uint64_t>& around) {
  const std::size_t atoms = g.counts[0], bonds = m.bond_count();
  const std::size_t total = g.graph.node_count();
  c.constraint_ranks.clear();
  c.rest.key.entity_blocks.clear();
  c.rest.key.constraint_blocks.clear();
  c.rest.order.reserve(total);
  c.rest.order.resize(atoms + bonds);
  c.compact.resize(atoms + 3 * bonds);
  position.assign(atoms, 0);
  // Written through plain pointers, which no store can move.
  NodeId* const order = c.rest.order.data();
  std::uint64_t* const compact = c.compact.data();
  std::uint64_t* const positions = position.data();
  std::size_t placed = 0;
  for (NodeId n : leaf) {
    const std::size_t v = n.index();
    if (v >= total) node_out_of_range(n);
    if (v >= atoms) continue;
    check(placed < atoms, "a leaf orders every atom once");
    positions[v] = placed;
    order[placed] = n;
    compact[placed] = colours[v];
    ++placed;
  }
  check(placed == atoms, "a leaf orders every atom once");
  // Bonds in the order of their end positions, then colours, then ids.
  const graph::Csr& csr = m.graph().record();
  const auto place = [&](std::size_t k, std::uint64_t p, std::uint64_t q, std::uint64_t colour, std::uint32_t b) {
    order[atoms + k] = NodeId(static_cast<std::uint32_t>(atoms + b));
    compact[atoms + 3 * k] = p;
    compact[atoms + 3 * k + 1] = q;
    compact[atoms + 3 * k + 2] = colour;
  };
  // Where every position, colour and id is below 2^21, a bond's far end,
  // colour and id fit one word: the bonds are put in buckets by their
  // nearer end's position (a counting sort, each bond read once), and each
  // bucket, a few bonds, sorted by that word.
  constexpr std::uint64_t kBits = 21, kMask = (std::uint64_t{1} << kBits) - 1;
  const bool fits = total <= kMask && std::ranges::all_of(colours.subspan(atoms, bonds),
                                                          [&](std::uint32_t colour) { return colour <= kMask; });
  check(csr.edges.size() == bonds, "a molecule's bonds are the edges of its graph");
  if (fits) {
    // Read through plain pointers: the compiler cannot tell that the
    // words written do not move the vectors read.
    const graph::Endpoints* const ends = csr.edges.data();
    const std::uint64_t* const at = positions;
    const std::uint32_t* const bond_colour = colours.data() + atoms;
    if (around.size() < bonds + atoms + 1) around.resize(bonds + atoms + 1);
    std::uint64_t* const w = around.data();
    // next[p]: first the count of bonds whose nearer end is at p - 1, then
    // where the bucket of p begins, then where the next bond of p goes; once
    // every bond is placed, where the bucket of p ends.
    std::uint64_t* const next = w + bonds;
    std::fill_n(next, atoms + 1, 0);
    for (std::size_t b = 0; b < bonds; ++b) ++next[std::min(at[ends[b].first.index()], at[ends[b].second.index()]) + 1];
    for (std::size_t p = 1; p <= atoms; ++p) next[p] += next[p - 1];
    for (std::size_t b = 0; b < bonds; ++b) {
      std::uint64_t p = at[ends[b].first.index()], q = at[ends[b].second.index()];
      if (q < p) std::swap(p, q);
      w[next[p]++] = q << (2 * kBits) | std::uint64_t{bond_colour[b]} << kBits | b;
    }
    for (std::size_t p = 0, first = 0; p < atoms; ++p) {
      const std::size_t end = next[p];
      std::uint64_t* const bucket = w + first;
      const std::size_t count = end - first;
      if (count > 16) {
        std::sort(bucket, bucket + count);
      } else {
        for (std::size_t i = 1; i < count; ++i)
          for (std::size_t j = i; j > 0 && bucket[j] < bucket[j - 1]; --j) std::swap(bucket[j], bucket[j - 1]);
      }
      for (std::size_t k = first; k < end; ++k) {
        const std::uint64_t x = w[k];
        place(k, p, x >> (2 * kBits), (x >> kBits) & kMask, static_cast<std::uint32_t>(x & kMask));
      }
      first = end;
    }
    return;
  }
  const auto& ends = csr.edges;
  struct BondRecord {
    std::uint64_t p, q, colour;
    std::uint32_t id;
    auto operator<=>(const BondRecord&) const = default;
  };
  std::vector<BondRecord> records;
  records.reserve(bonds);
  for (std::uint32_t b = 0; b < bonds; ++b) {
    std::uint64_t p = position[ends[b].first.index()], q = position[ends[b].second.index()];
    if (q < p) std::swap(p, q);
    records.push_back({p, q, colours[atoms + b], b});
  }
  std::ranges::sort(records);
  for (std::size_t k = 0; k < bonds; ++k) place(k, records[k].p, records[k].q, records[k].colour, records[k].id);
}

bool LeafBounds::lose(const OrderedPartition& p, const LeafCandidate& best, std::span<const std::uint32_t> colours,
                      const Molecule& m, bool ties_lose) {
  const std::size_t atoms = m.atom_count(), bonds = m.bond_count();
  const std::span<const std::uint64_t> key = best.compact;
  cell_of.resize(atoms);
  start.assign(p.cell_count(), 0);
  size.assign(p.cell_count(), 0);
  std::uint32_t at = 0;
  for (std::size_t j = 0; j < p.cell_count(); ++j) {
    start[j] = at;
    std::optional<std::uint32_t> colour;
    for (NodeId v : p.cell(j)) {
      if (v.index() >= atoms) continue;
      if (colour && *colour != colours[v.index()]) return false;
      colour = colours[v.index()];
      cell_of[v.index()] = static_cast<std::uint32_t>(j);
      ++at;
    }
    size[j] = at - start[j];
    for (std::uint32_t q = start[j]; q < at; ++q)
      if (key[q] != *colour) return key[q] < *colour;
  }
  const graph::Csr& csr = m.graph().record();
  if (!simple_known) {
    simple_known = true;
    simple = true;
    for (std::uint32_t u = 0; u < atoms && simple; ++u) {
      const auto run = csr.run(NodeId(u));
      for (std::size_t i = 0; i < run.size() && simple; ++i)
        for (std::size_t j = i + 1; j < run.size() && simple; ++j) simple = run[i].node != run[j].node;
    }
  }
  shared.clear();
  bounds.clear();
  for (std::uint32_t b = 0; b < bonds; ++b) {
    const auto u = static_cast<std::uint32_t>(csr.edges[b].first.index());
    const auto w = static_cast<std::uint32_t>(csr.edges[b].second.index());
    const std::uint32_t colour = colours[atoms + b];
    const std::uint32_t cu = cell_of[u], cw = cell_of[w];
    if (size[cu] == 1 && size[cw] == 1) {
      bounds.push_back({std::min(start[cu], start[cw]), std::max(start[cu], start[cw]), colour});
    } else if (u == w) {
      bounds.push_back({start[cu], start[cu], colour});
    } else if (start[cw] < start[cu]) {
      shared.push_back({cw, cu, colour, w, u});
    } else {
      shared.push_back({cu, cw, colour, u, w});
      if (cu == cw) shared.push_back({cu, cw, colour, w, u});
    }
  }
  std::ranges::sort(shared);
  for (std::size_t i = 0; i < shared.size();) {
    std::size_t e = i;
    while (e < shared.size() && std::ranges::equal(std::span(shared[e]).first(3), std::span(shared[i]).first(3))) ++e;
    const std::uint32_t a = shared[i][0], z = shared[i][1], colour = shared[i][2];
    counts.clear();
    for (std::size_t k = i; k < e; ++k) {
      if (k == i || shared[k][3] != shared[k - 1][3]) counts.push_back(0);
      ++counts.back();
    }
    std::ranges::sort(counts, std::greater<>());
    if (simple && (a == z ? within(a, colour) : rows(i, e, a, z, colour))) {
      i = e;
      continue;
    }
    const std::size_t edges = a == z ? (e - i) / 2 : e - i;
    std::size_t held = counts[0], taken = 0;
    for (std::size_t k = 0; k < edges; ++k) {
      while (held <= k) held += counts[++taken];
      const std::uint64_t from = start[a] + taken;
      bounds.push_back({from, a == z ? from + 1 : start[z], colour});
    }
    i = e;
  }
  std::ranges::sort(bounds);
  for (std::size_t k = 0; k < bonds; ++k)
    for (std::size_t f = 0; f < 3; ++f)
      if (const std::uint64_t x = key[atoms + 3 * k + f]; x != bounds[k][f]) return x < bounds[k][f];
  return ties_lose;
}

bool LeafBounds::rows(std::size_t i, std::size_t e, std::uint32_t a, std::uint32_t z, std::uint32_t colour) {
  // The most bonds at one atom of the later cell.
  std::uint32_t most = 0;
  room.clear();
  for (std::size_t k = i; k < e; ++k) room.push_back(shared[k][4]);
  std::ranges::sort(room);
  for (std::size_t k = 0, run = 0; k < room.size(); ++k) {
    run = k > 0 && room[k] == room[k - 1] ? run + 1 : 1;
    most = std::max(most, static_cast<std::uint32_t>(run));
  }
  room.assign(size[z], most);
  const std::size_t had = bounds.size();
  std::size_t open = 0;  // the first position with room
  for (std::size_t r = 0; r < counts.size(); ++r) {
    while (open < room.size() && room[open] == 0) ++open;
    std::size_t q = open;
    for (std::uint32_t c = 0; c < counts[r]; ++c, ++q) {
      while (q < room.size() && room[q] == 0) ++q;
      if (q == room.size()) {
        bounds.resize(had);
        return false;
      }
      --room[q];
      bounds.push_back({start[a] + r, start[z] + q, colour});
    }
  }
  return true;
}

bool LeafBounds::within(std::uint32_t a, std::uint32_t colour) {
  const std::uint32_t most = counts[0];
  room.assign(size[a], most);
  const std::size_t had = bounds.size();
  for (std::size_t r = 0; r < room.size(); ++r) {
    const std::uint32_t count = r < counts.size() ? counts[r] : 0, ended = most - room[r];
    if (count < ended) {
      bounds.resize(had);
      return false;
    }
    std::size_t q = r + 1;
    for (std::uint32_t c = ended; c < count; ++c, ++q) {
      while (q < room.size() && room[q] == 0) ++q;
      if (q == room.size()) {
        bounds.resize(had);
        return false;
      }
      --room[q];
      bounds.push_back({start[a] + r, start[a] + q, colour});
    }
  }
  return true;
}

}  // namespace vesk::ir::detail
