#include "vesk/ir/canon/canonicalize.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "search_partition.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/ir/canon/adapter.hpp"
#include "vesk/ir/canon/block_symmetry.hpp"
#include "vesk/ir/canon/constraint_keys.hpp"
#include "vesk/ir/canon/form_keys.hpp"
#include "vesk/ir/canon/initial_classes.hpp"
#include "vesk/ir/canon/partition.hpp"
#include "vesk/ir/canon/stereo_frames.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace {

using Key = CanonicalKeyValue;
using Keys = std::vector<CanonicalKeyValue>;
using Field = PositionedKey<FieldPosition>;

Field at(std::uint16_t position, Key key) { return {FieldPosition{position}, std::move(key)}; }

template <class F>
Normalized<Key> normal_key(const F& f, Key (*key_of)(const F&)) {
  auto n = normalized(f);
  if (!n) return std::unexpected(n.error());
  return key_of(n->get());
}

Key pair_key(std::uint64_t a, std::uint64_t b) {
  if (b < a) std::swap(a, b);
  std::array<Field, 2> k{at(0, Key::unsigned_(a)), at(1, Key::unsigned_(b))};
  return Key::product_from(k);
}

Key positions_list(std::vector<std::uint64_t> ps) {
  std::ranges::sort(ps);
  Keys k;
  k.reserve(ps.size());
  for (auto p : ps) k.push_back(Key::unsigned_(p));
  return Key::list(std::move(k));
}

// The id-independent parts of the keys of every entity, built once per
// search: the leaf only decides the positions that join them.
struct ValueKeys {
  // Atoms: the Product of the six inherent fields; bonds: the Product of
  // the inherent fields at positions 1 to 3. Read off the entity keys of
  // `pooled` where given, else held in `owned`, the atoms first.
  const PooledClassKeys* pooled = nullptr;
  std::size_t atom_count = 0;
  std::vector<Key> owned;
  const Key& atom(std::size_t i) const { return pooled ? entity_key(pooled->node(i)) : owned[i]; }
  const Key& bond(std::size_t i) const {
    return pooled ? entity_key(pooled->node(atom_count + i)) : owned[atom_count + i];
  }
  // (Every atom and bond node holds an entity key: see value_keys_from.)
  static const Key& entity_key(const InitialClassKey& k) { return std::get_if<InitialClassKey::Entity>(&k.value)->key; }
  std::vector<Key> dative_orders;               // position 2
  std::vector<std::array<Key, 2>> aromatic;     // charge, unpaired electrons
  std::vector<std::array<Key, 2>> multicenter;  // charge, unpaired electrons
  std::vector<Key> noncovalent_kinds;           // position 1
};

template <class Form>
Normalized<std::array<Key, 2>> electron_system_values(const Form& f) {
  auto charge = normal_key<NumForm>(f.charge, num_form_key);
  if (!charge) return std::unexpected(charge.error());
  auto unpaired = normal_key<UnpairedElectronsForm>(f.unpaired_electrons, unpaired_electrons_form_key);
  if (!unpaired) return std::unexpected(unpaired.error());
  return std::array<Key, 2>{std::move(*charge), std::move(*unpaired)};
}

Key noncovalent_kind_key(const NoncovalentBondKindForm& k) {
  const auto* lit = std::get_if<NoncovalentBondKindForm::Lit>(&k.node());
  if (!lit) return option_key(std::nullopt);
  return option_key(unit_variant_key(lit->kind));
}

Normalized<ValueKeys> value_keys(const Molecule& m, bool constitution) {
  ValueKeys v;
  v.owned.reserve(m.atom_count() + m.bond_count());
  for (const AtomForm& f : m.atom_forms()) {
    auto fields = atom_inherent_fields(f);
    if (!fields) return std::unexpected(fields.error());
    v.owned.push_back(Key::product(std::move(*fields)));
  }
  for (const BondForm& f : m.bond_forms()) {
    auto fields = bond_inherent_fields(f);
    if (!fields) return std::unexpected(fields.error());
    v.owned.push_back(Key::product(std::move(*fields)));
  }
  v.atom_count = m.atom_count();
  if (!constitution) return v;
  for (std::uint32_t i = 0; i < m.dative_bond_count(); ++i) {
    auto k = normal_key<NumForm>(m.dative_bond(DativeBondId(i)).form->order, num_form_key);
    if (!k) return std::unexpected(k.error());
    v.dative_orders.push_back(std::move(*k));
  }
  for (std::uint32_t i = 0; i < m.aromatic_system_count(); ++i) {
    auto k = electron_system_values(*m.aromatic_system(AromaticSystemId(i)).form);
    if (!k) return std::unexpected(k.error());
    v.aromatic.push_back(std::move(*k));
  }
  for (std::uint32_t i = 0; i < m.multicenter_bond_count(); ++i) {
    auto k = electron_system_values(*m.multicenter_bond(MulticenterBondId(i)).form);
    if (!k) return std::unexpected(k.error());
    v.multicenter.push_back(std::move(*k));
  }
  for (std::uint32_t i = 0; i < m.noncovalent_bond_count(); ++i)
    v.noncovalent_kinds.push_back(noncovalent_kind_key(m.noncovalent_bond(NoncovalentBondId(i)).form->kind));
  return v;
}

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
  for (std::size_t i = 0; i < n; ++i)
    if (!std::holds_alternative<InitialClassKey::Entity>(nodes.node(i).value)) [[unlikely]]
      stop("an entity node has an entity key");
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

struct SortRecord {
  Key key;
  std::uint32_t id;
  NodeId node;
};

void sort_records(std::vector<SortRecord>& rs) {
  std::ranges::sort(rs, [](const SortRecord& a, const SortRecord& b) {
    if (auto c = a.key <=> b.key; c != 0) return c < 0;
    return a.id < b.id;
  });
}

void append_block(CanonicalCandidate& c, EntityBlockPosition position, std::vector<SortRecord>& rs) {
  if (rs.empty()) return;
  Keys keys;
  keys.reserve(rs.size());
  for (auto& r : rs) {
    c.order.push_back(r.node);
    keys.push_back(std::move(r.key));
  }
  c.key.entity_blocks.push_back({position, Key::list(std::move(keys))});
}

[[noreturn]] void node_out_of_range(NodeId n) { stopf("incidence node {} out of range", n.index()); }

CanonicalCandidate topology_from(const ValueKeys& v, const Molecule& m, const IncidenceGraph& g,
                                 std::span<const NodeId> leaf, std::vector<std::uint64_t>& position) {
  const std::size_t atoms = g.counts[0];
  const std::size_t total = g.graph.node_count();
  CanonicalCandidate c;
  c.order.reserve(total);
  position.assign(atoms, 0);
  Keys atom_keys;
  atom_keys.reserve(atoms);
  for (NodeId n : leaf) {
    if (n.index() >= total) node_out_of_range(n);
    if (n.index() >= atoms) continue;
    position[n.index()] = c.order.size();
    c.order.push_back(n);
    atom_keys.push_back(v.atom(n.index()));
  }
  if (!atom_keys.empty()) c.key.entity_blocks.push_back({{0, 0}, Key::list(std::move(atom_keys))});
  std::vector<SortRecord> bonds;
  bonds.reserve(m.bond_count());
  const auto& ends = m.graph().record().edges;
  // A bond key begins with its end positions (lower first), so bonds sort
  // by those as integers, their keys deciding only between bonds with the
  // same ends.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> span_of;
  span_of.reserve(m.bond_count());
  boost::container::small_vector<Field, 8> fields;
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
    const std::uint64_t p = position[ends[b].first.index()], q = position[ends[b].second.index()];
    span_of.emplace_back(std::min(p, q), std::max(p, q));
    fields.clear();
    fields.push_back(at(0, pair_key(p, q)));
    for (const auto& f : v.bond(b).fields()) fields.push_back(f);
    bonds.push_back({Key::product_from(std::span<Field>(fields.data(), fields.size())), b,
                     NodeId(static_cast<std::uint32_t>(atoms + b))});
  }
  std::ranges::sort(bonds, [&](const SortRecord& a, const SortRecord& b) {
    if (auto o = span_of[a.id] <=> span_of[b.id]; o != 0) return o < 0;
    if (auto o = a.key <=> b.key; o != 0) return o < 0;
    return a.id < b.id;
  });
  append_block(c, {0, 1}, bonds);
  return c;
}

// The keys of the bonds met lately on this thread, by end positions and
// inherent-field key: canonical numberings give the same few thousand of
// them across molecules, so a winner's bond list is mostly copies of keys
// held here rather than keys built and dropped again. A field key is told
// by the address of its fields, which stays its own while the entry holds
// it.
class BondKeyCache {
 public:
  static constexpr std::size_t kLimit = 4096;

  // Room for `bonds` more entries, so that no entry moves or goes while they
  // are looked up; false where a molecule has too many bonds to be held.
  bool make_room(std::size_t bonds) {
    if (bonds > kLimit / 2) return false;
    if (slots_.empty() || entries_.size() + bonds > kLimit) {
      entries_.clear();
      entries_.reserve(kLimit);
      slots_.assign(kSlots, kEmpty);
    }
    return true;
  }
  // The key of a bond with end positions p < q and inherent-field key
  // `fields` (a Product).
  const Key& get(std::uint64_t p, std::uint64_t q, const Key& fields) {
    const auto own = fields.fields();
    const std::uint64_t ends = p << 32 | q;
    std::size_t slot = first_slot(ends, own.data());
    for (;; slot = (slot + 1) & (kSlots - 1)) {
      const std::uint16_t i = slots_[slot];
      if (i == kEmpty) break;
      const Entry& e = entries_[i];
      if (e.ends == ends && e.fields == own.data()) return e.key;
    }
    slots_[slot] = static_cast<std::uint16_t>(entries_.size());
    boost::container::small_vector<Field, 4> fs;
    fs.push_back(at(0, pair_key(p, q)));
    for (const auto& f : own) fs.push_back(f);
    entries_.push_back({ends, own.data(), Key::product_from(std::span<Field>(fs.data(), fs.size())), fields});
    return entries_.back().key;
  }

 private:
  struct Entry {
    std::uint64_t ends;
    const Field* fields;
    Key key;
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
};

// The atom and bond blocks of the leaf the search has chosen: `order` begins
// with the atoms in leaf order, then the bonds in the order of their keys
// (end positions, then colours, which rank the keys alike), so no key is
// compared again.
CanonicalComparisonKey topology_in_order(const ValueKeys& v, const Molecule& m, const IncidenceGraph& g,
                                         std::span<const NodeId> order, std::vector<std::uint64_t>& position) {
  const std::size_t atoms = g.counts[0], bonds = g.counts[1];
  check(order.size() >= atoms + bonds, "a leaf orders every atom and bond");
  position.assign(atoms, 0);
  for (std::size_t k = 0; k < atoms; ++k) {
    check(order[k].index() < atoms, "a leaf orders the atoms first");
    position[order[k].index()] = k;
  }
  for (std::size_t k = atoms; k < atoms + bonds; ++k)
    check(order[k].index() >= atoms && order[k].index() < atoms + bonds, "a leaf orders the bonds after the atoms");
  const auto& ends = m.graph().record().edges;
  thread_local BondKeyCache cache;
  if (cache.make_room(bonds)) {
    CanonicalKeyBlock block(2, atoms + bonds, 0);
    CanonicalComparisonKey key;
    key.entity_blocks.reserve(2);
    if (atoms > 0)
      key.entity_blocks.push_back(
          {{0, 0}, block.list_of_copies(atoms, [&](std::size_t k) -> const Key& { return v.atom(order[k].index()); })});
    if (bonds > 0)
      key.entity_blocks.push_back({{0, 1}, block.list_of_copies(bonds, [&](std::size_t k) -> const Key& {
                                     const std::size_t b = order[atoms + k].index() - atoms;
                                     std::uint64_t p = position[ends[b].first.index()];
                                     std::uint64_t q = position[ends[b].second.index()];
                                     if (q < p) std::swap(p, q);
                                     return cache.get(p, q, v.bond(b));
                                   })});
    return key;
  }
  std::size_t bond_fields = 0;
  for (std::size_t k = atoms; k < atoms + bonds; ++k)
    bond_fields += 3 + v.bond(order[k].index() - atoms).fields().size();
  // Both lists, and every bond's key and end pair, written in place in one
  // block.
  CanonicalKeyBlock block(2 + 2 * bonds, atoms + bonds, bond_fields);
  CanonicalComparisonKey key;
  key.entity_blocks.reserve(2);
  if (atoms > 0)
    key.entity_blocks.push_back(
        {{0, 0}, block.list_of_copies(atoms, [&](std::size_t k) -> const Key& { return v.atom(order[k].index()); })});
  if (bonds > 0) {
    key.entity_blocks.push_back({{0, 1}, block.list_with(bonds, [&](std::size_t k) {
                                   const std::size_t b = order[atoms + k].index() - atoms;
                                   std::uint64_t p = position[ends[b].first.index()];
                                   std::uint64_t q = position[ends[b].second.index()];
                                   if (q < p) std::swap(p, q);
                                   const auto own = v.bond(b).fields();
                                   return block.product_with(1 + own.size(), [&](std::size_t i) {
                                     if (i > 0) return block.borrowed_field(v.bond(b), i - 1);
                                     return at(0, block.product_with(2, [&](std::size_t j) {
                                       return at(static_cast<std::uint16_t>(j), Key::unsigned_(j ? q : p));
                                     }));
                                   });
                                 })});
  }
  return key;
}

// What the search compares at a leaf: the atom and bond blocks as plain
// integers (an atom by its colour, a bond by its end positions and its
// colour; colours rank the inherent-field keys, so they compare alike), and
// the blocks of the higher families as keys. The full key is built once,
// for the winning leaf.
//
// Where constraint blocks are read from fixed entry keys, a leaf holds them as
// the rank of every entity's entry list in leaf order (`constraint_ranks`,
// see entry_list_ranks), the blocks themselves built for the winner only.
struct LeafCandidate {
  std::vector<std::uint64_t> compact;
  std::vector<std::uint32_t> constraint_ranks;
  CanonicalCandidate rest;
  friend bool operator<(const LeafCandidate& a, const LeafCandidate& b) {
    if (auto c = a.compact <=> b.compact; c != 0) return c < 0;
    const auto& x = a.rest.key;
    const auto& y = b.rest.key;
    if (auto c = std::lexicographical_compare_three_way(x.entity_blocks.begin(), x.entity_blocks.end(),
                                                        y.entity_blocks.begin(), y.entity_blocks.end());
        c != 0)
      return c < 0;
    if (auto c = a.constraint_ranks <=> b.constraint_ranks; c != 0) return c < 0;
    return std::lexicographical_compare_three_way(x.constraint_blocks.begin(), x.constraint_blocks.end(),
                                                  y.constraint_blocks.begin(), y.constraint_blocks.end()) < 0;
  }
};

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
  // colour and id fit one word: the bonds are those of each atom in turn,
  // in position order, to the atoms at the same or later positions, sorted
  // by that word (the two entries of a loop are one bond).
  constexpr std::uint64_t kBits = 21, kMask = (std::uint64_t{1} << kBits) - 1;
  const bool fits = total <= kMask && std::ranges::all_of(colours.subspan(atoms, bonds),
                                                          [&](std::uint32_t colour) { return colour <= kMask; });
  if (fits) {
    // Read through plain pointers: the compiler cannot tell that the
    // words written do not move the vectors read.
    const std::uint32_t* const offsets = csr.offsets.data();
    const graph::Neighbor* const neighbors = csr.neighbors.data();
    const std::uint64_t* const at = positions;
    const std::uint32_t* const bond_colour = colours.data() + atoms;
    const NodeId* const atom_order = order;
    if (around.size() < csr.neighbors.size()) around.resize(csr.neighbors.size());
    std::uint64_t* const w = around.data();
    std::size_t k = 0;
    for (std::size_t p = 0; p < atoms; ++p) {
      const std::size_t a = atom_order[p].index();
      // Every neighbour is written; those at earlier positions are written
      // over by the next.
      std::size_t count = 0;
      for (std::uint32_t i = offsets[a], e = offsets[a + 1]; i < e; ++i) {
        const graph::Neighbor nb = neighbors[i];
        const std::uint64_t q = at[nb.node.index()];
        const auto b = static_cast<std::uint32_t>(nb.edge.index());
        w[count] = q << (2 * kBits) | std::uint64_t{bond_colour[b]} << kBits | b;
        count += q >= p ? 1 : 0;
      }
      if (count > 16) {
        std::sort(w, w + count);
      } else {
        for (std::size_t i = 1; i < count; ++i)
          for (std::size_t j = i; j > 0 && w[j] < w[j - 1]; --j) std::swap(w[j], w[j - 1]);
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t x = w[i];
        if (i > 0 && x == w[i - 1]) continue;
        check(k < bonds, "a molecule's bonds are the edges of its graph");
        place(k++, p, x >> (2 * kBits), (x >> kBits) & kMask, static_cast<std::uint32_t>(x & kMask));
      }
    }
    check(k == bonds, "a molecule's bonds are the edges of its graph");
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

template <class View>
std::pair<Key, Key> occurrence_fields(const View& view, const std::vector<std::uint64_t>& position) {
  std::vector<AtomId> members;
  members.reserve(view.members.size());
  for (NodeId n : view.members) members.push_back(AtomId(static_cast<std::uint32_t>(n.index())));
  return electron_occurrence_fields(members, view.form->electrons, position);
}

void constitution_extend(CanonicalCandidate& c, const ValueKeys& v, const Molecule& m, const IncidenceGraph& g,
                         const std::vector<std::uint64_t>& position) {
  std::uint32_t base = g.counts[0] + g.counts[1];
  std::vector<SortRecord> rs;
  for (std::uint32_t i = 0; i < m.dative_bond_count(); ++i) {
    const auto d = m.dative_bond(DativeBondId(i));
    std::vector<std::uint64_t> donors;
    for (AtomId a : d.donor_ids()) donors.push_back(position[a.index()]);
    std::vector<Field> fs;
    fs.push_back(at(0, positions_list(std::move(donors))));
    fs.push_back(at(1, Key::unsigned_(position[d.acceptor.index()])));
    fs.push_back(at(2, v.dative_orders[i]));
    rs.push_back({Key::product(std::move(fs)), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {1, 0}, rs);
  base += g.counts[2];
  rs.clear();
  for (std::uint32_t i = 0; i < m.aromatic_system_count(); ++i) {
    auto [f0, f1] = occurrence_fields(m.aromatic_system(AromaticSystemId(i)), position);
    std::vector<Field> fs;
    fs.push_back(at(0, std::move(f0)));
    fs.push_back(at(1, std::move(f1)));
    fs.push_back(at(2, v.aromatic[i][0]));
    fs.push_back(at(3, v.aromatic[i][1]));
    rs.push_back({Key::product(std::move(fs)), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {1, 1}, rs);
  base += g.counts[3];
  rs.clear();
  for (std::uint32_t i = 0; i < m.multicenter_bond_count(); ++i) {
    auto [f0, f1] = occurrence_fields(m.multicenter_bond(MulticenterBondId(i)), position);
    std::vector<Field> fs;
    fs.push_back(at(0, std::move(f0)));
    fs.push_back(at(1, std::move(f1)));
    fs.push_back(at(2, v.multicenter[i][0]));
    fs.push_back(at(3, v.multicenter[i][1]));
    rs.push_back({Key::product(std::move(fs)), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {1, 2}, rs);
  base += g.counts[4];
  rs.clear();
  for (std::uint32_t i = 0; i < m.noncovalent_bond_count(); ++i) {
    const auto n = m.noncovalent_bond(NoncovalentBondId(i));
    std::vector<Field> fs;
    fs.push_back(at(0, pair_key(position[n.atoms.first.index()], position[n.atoms.second.index()])));
    fs.push_back(at(1, v.noncovalent_kinds[i]));
    rs.push_back({Key::product(std::move(fs)), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {1, 3}, rs);
}

struct SearchOutcome {
  IncidenceGraph graph;
  CanonicalCandidate winner;
};

// The canonical frame of every stereo entity with its atoms as given: for
// a kindless frame the sorted ligands, for a kinded one the least
// arrangement its kind admits, each with its configuration.
struct SiteFrame {
  std::vector<graph::StereoLigand> ligands;
  StereoConfigurationForm configuration;
  friend bool operator==(const SiteFrame&, const SiteFrame&) = default;
};

Normalized<SiteFrame> site_frame(std::vector<graph::StereoLigand> ligands, const StereoConfigurationForm& c) {
  if (!c.as_kinded()) return SiteFrame{sort_ligand_frame(ligands).first, c};
  auto frame = canonical_kinded_stereo_frame(ligands, c);
  if (!frame) return std::unexpected(frame.error());
  if (!*frame) stop("integrity established the kinded frame degree");
  return SiteFrame{std::move((*frame)->ligands), std::move((*frame)->configuration)};
}

template <class View>
Normalized<SiteFrame> mapped_site_frame(const View& v, std::span<const std::uint64_t> atom_number) {
  std::vector<graph::StereoLigand> ligands = v.ligand_frame();
  for (auto& l : ligands) l.atom_id = AtomId(static_cast<std::uint32_t>(atom_number[l.atom_id.index()]));
  return site_frame(std::move(ligands), v.form->configuration);
}

Key site_key(std::uint64_t site, const SiteFrame& f) {
  Keys ligands;
  ligands.reserve(f.ligands.size());
  for (const auto& l : f.ligands) ligands.push_back(ligand_key(l.atom_id.index(), l.kind));
  return product({Key::unsigned_(site), Key::list(std::move(ligands)), stereo_configuration_form_key(f.configuration)});
}

void structure_extend(CanonicalCandidate& c, const Molecule& m, const IncidenceGraph& g,
                      const std::vector<std::uint64_t>& position) {
  if (m.stereo_atom_count() == 0 && m.stereo_bond_count() == 0) return;
  const std::size_t atoms = g.counts[0];
  std::vector<std::uint64_t> bond_position(g.counts[1], 0);
  for (std::size_t i = atoms; i < atoms + g.counts[1] && i < c.order.size(); ++i)
    bond_position[c.order[i].index() - atoms] = i - atoms;
  std::uint32_t base = 0;
  for (std::size_t f = 0; f < 6; ++f) base += g.counts[f];
  std::vector<SortRecord> rs;
  for (std::uint32_t i = 0; i < m.stereo_atom_count(); ++i) {
    const auto v = m.stereo_atom(StereoAtomId(i));
    auto frame = mapped_site_frame(v, position);
    if (!frame) stop("structure descriptors established entity normalization");
    rs.push_back({site_key(position[v.site.index()], *frame), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {2, 0}, rs);
  base += g.counts[6];
  rs.clear();
  for (std::uint32_t i = 0; i < m.stereo_bond_count(); ++i) {
    const auto v = m.stereo_bond(StereoBondId(i));
    auto frame = mapped_site_frame(v, position);
    if (!frame) stop("structure descriptors established entity normalization");
    rs.push_back({site_key(bond_position[v.site.index()], *frame), i, NodeId(base + i)});
  }
  sort_records(rs);
  append_block(c, {2, 1}, rs);
}

// The frame-independent descriptor of a stereo site under a colouring; none
// when a reframed configuration admits no coset. The candidates of a kinded
// site differ in their ligands and configuration only, and their keys order
// as (colour, kind) lists, then configuration keys: the least is found on
// the lists, configuration keys built only where lists tie.
std::optional<Key> refinement_descriptor(std::uint32_t site,
                                         std::vector<std::pair<std::uint32_t, graph::StereoLigandKind>> ligands,
                                         const StereoConfigurationForm& c) {
  const auto key_of = [&](const auto& ls, Key configuration) {
    Keys lk;
    lk.reserve(ls.size());
    for (const auto& [colour, kind] : ls) lk.push_back(ligand_key(colour, kind));
    return product({Key::unsigned_(site), Key::list(std::move(lk)), std::move(configuration)});
  };
  const auto* k = c.as_kinded();
  if (!k) {
    std::ranges::sort(ligands);
    return key_of(ligands, stereo_configuration_form_key(c));
  }
  check(ligands.size() == k->kind.space().degree(), "act slice length must equal degree");
  using Ligands = std::array<std::pair<std::uint32_t, graph::StereoLigandKind>, chem::MAX_DEGREE>;
  const std::size_t n = ligands.size();
  Ligands best_ligands{}, moved_ligands{};
  std::optional<StereoConfigurationForm> best;
  std::optional<Key> best_key;  // of `best`, once a tie asks for it
  // A literal coset moves to a literal, and an undetermined one stays so: no
  // frame reduces either to nothing, and a candidate whose ligands order
  // after the best's needs no configuration.
  const bool every_frame_admits =
      k->coset.kind() == StereoCoset::Kind::Lit || k->coset.kind() == StereoCoset::Kind::Undetermined;
  for (const auto& perm : stereo_frame_permutations(k->kind)) {
    for (std::size_t i = 0; i < n; ++i) moved_ligands[i] = ligands[perm.apply(i)];
    const auto order = std::lexicographical_compare_three_way(moved_ligands.begin(), moved_ligands.begin() + n,
                                                              best_ligands.begin(), best_ligands.begin() + n);
    if (best && order > 0 && every_frame_admits) continue;
    StereoConfigurationForm conf = c.apply(perm);
    const auto* mk = conf.as_kinded();
    auto coset = canon_coset(StereoCoset(mk->coset), mk->kind);
    if (!coset) return std::nullopt;
    if (best && order > 0) continue;
    conf = StereoConfigurationForm::kinded(mk->kind, std::move(*coset));
    if (best && order == 0) {
      if (!best_key) best_key = stereo_configuration_form_key(*best);
      Key key = stereo_configuration_form_key(conf);
      if (!(key < *best_key)) continue;
      best_key = std::move(key);
    } else {
      best_key.reset();
    }
    best = std::move(conf);
    best_ligands = moved_ligands;
  }
  return key_of(std::span(best_ligands.data(), n),
                best_key ? std::move(*best_key) : stereo_configuration_form_key(*best));
}

template <class View>
std::optional<Key> site_descriptor(const View& v, std::uint32_t site_colour, std::span<const std::uint32_t> colour) {
  std::vector<std::pair<std::uint32_t, graph::StereoLigandKind>> ligands;
  for (const auto& l : v.ligands) ligands.emplace_back(colour[l.atom_id.index()], l.kind);
  return refinement_descriptor(site_colour, std::move(ligands), v.form->configuration);
}

std::uint32_t first_stereo_node(const IncidenceGraph& g) {
  std::uint32_t base = 0;
  for (std::size_t f = 0; f < 6; ++f) base += g.counts[f];
  return base;
}

// The para-stereo descriptors: (cell, descriptor) per adapter node, the
// descriptor present for stereo nodes, with the site's and ligands' cells
// as colours (ligands read from their incidence edges in frame order).
Normalized<std::vector<std::pair<std::uint32_t, std::optional<Key>>>> para_stereo_descriptors(
    const AutomorphismAdapter& adapter, const IncidenceGraph& g, const Molecule& m,
    std::span<const std::uint32_t> cells) {
  std::vector<std::pair<std::uint32_t, std::optional<Key>>> out;
  out.reserve(adapter.node_count());
  const std::uint32_t sa = first_stereo_node(g), sb = sa + g.counts[6];
  const std::uint32_t end = sb + g.counts[7];
  for (std::size_t v = 0; v < adapter.node_count(); ++v) {
    if (v < sa || v >= end) {
      out.emplace_back(cells[v], std::nullopt);
      continue;
    }
    const bool atom_site = v < sb;
    std::uint32_t site = 0;
    const StereoConfigurationForm* conf = nullptr;
    if (atom_site) {
      const auto s = m.stereo_atom(StereoAtomId(static_cast<std::uint32_t>(v - sa)));
      site = static_cast<std::uint32_t>(s.site.index());
      conf = &s.form->configuration;
    } else {
      const auto s = m.stereo_bond(StereoBondId(static_cast<std::uint32_t>(v - sb)));
      site = static_cast<std::uint32_t>(g.counts[0] + s.site.index());
      conf = &s.form->configuration;
    }
    std::vector<std::pair<EdgeId, graph::StereoLigandKind>> edges;
    for (const auto& nb : g.graph.neighbors(NodeId(static_cast<std::uint32_t>(v))))
      if (const auto* l = g.labels[nb.edge.index()].get_if<incidence::Ligand>()) edges.emplace_back(nb.edge, l->kind);
    std::ranges::sort(edges, {}, [](const auto& e) { return e.first; });
    std::vector<std::pair<std::uint32_t, graph::StereoLigandKind>> ligands;
    for (const auto& [e, kind] : edges) {
      const auto node = adapter.edge_nodes()[e.index()];
      if (!node) stop("stereo ligand incidence has an occurrence node");
      ligands.emplace_back(cells[*node], kind);
    }
    auto d = refinement_descriptor(cells[site], std::move(ligands), *conf);
    if (!d) return std::unexpected(Contradiction{});
    out.emplace_back(cells[v], std::move(d));
  }
  return out;
}

bool has_shared_stereo_cell(const OrderedPartition& p, const IncidenceGraph& g) {
  const std::uint32_t sa = first_stereo_node(g), end = sa + g.counts[6] + g.counts[7];
  for (std::size_t j = 0; j < p.cell_count(); ++j) {
    const auto cell = p.cell(j);
    if (cell.size() < 2) continue;
    for (NodeId v : cell)
      if (v.index() >= sa && v.index() < end) return true;
  }
  return false;
}

// The colours of the Constitution-level starting partition: a node by its
// initial class key, a member edge by its role alone, another edge by its
// incidence key. Colours are the dense ranks of these descriptors among those
// named: every entity key orders before every incidence key, the entity keys
// by their known ranks, the few edge descriptors by their keys.
std::vector<std::uint32_t> constitution_colours(std::span<const SubdivisionNodeSource> sources,
                                                const PooledClassKeys& keys, const IncidenceGraph& g) {
  using IK = incidence::Incidence::Kind;
  constexpr std::uint32_t none = ~0u;
  std::vector<std::uint32_t> out(sources.size());
  // Nodes: the known ranks of their keys, made dense among those named.
  thread_local std::vector<std::uint32_t> dense;
  dense.assign(keys.pool.size() + 1, 0);
  bool edges = false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const SubdivisionNodeSource s = sources[i];
    if (s.kind != SubdivisionNodeSource::Kind::Node) {
      edges = true;
      continue;
    }
    check(s.index < keys.nodes.size() && keys.nodes[s.index] < keys.pool.size(),
          "a reference names an entry of the pool");
    const std::uint32_t r = keys.ranks[keys.nodes[s.index]];
    out[i] = r;
    dense[r + 1] = 1;
  }
  for (std::size_t r = 1; r < dense.size(); ++r) dense[r] += dense[r - 1];
  const std::uint32_t entity_colours = dense.back();
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].kind == SubdivisionNodeSource::Kind::Node) out[i] = dense[out[i]];
  if (!edges) return out;
  // Edges: a descriptor key per edge, labels keyed by their role or kind
  // alone sharing one; out holds its index in `own` until ranked.
  std::vector<InitialClassKey> own;
  const auto role = [](std::uint16_t tag) { return InitialClassKey{InitialClassKey::Incidence{variant(tag)}}; };
  std::array<std::uint32_t, 3> by_role;  // dative, aromatic member, multicenter member
  by_role.fill(none);
  std::array<std::uint32_t, 16> by_kind;
  by_kind.fill(none);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const SubdivisionNodeSource s = sources[i];
    if (s.kind == SubdivisionNodeSource::Kind::Node) continue;
    const auto& label = g.labels[s.index];
    std::size_t r = by_role.size();
    switch (label.kind()) {
      case IK::DativeDonor:
      case IK::DativeAcceptor: r = 0; break;
      case IK::AromaticMember:
      case IK::AromaticMemberSpan: r = 1; break;
      case IK::MulticenterMember:
      case IK::MulticenterMemberSpan: r = 2; break;
      default: break;
    }
    if (r < by_role.size()) {
      if (by_role[r] == none) {
        by_role[r] = static_cast<std::uint32_t>(own.size());
        own.push_back(role(r == 0 ? 1 : r == 1 ? 3 : 4));
      }
      out[i] = by_role[r];
      continue;
    }
    std::size_t slot = by_kind.size();
    if (label.kind() == IK::Ligand) {
      const auto kind = static_cast<std::size_t>(label.get_if<incidence::Ligand>()->kind);
      if (kind < 6) slot = 10 + kind;
    } else {
      slot = static_cast<std::size_t>(label.kind());
    }
    if (slot < by_kind.size() && by_kind[slot] != none) {
      out[i] = by_kind[slot];
      continue;
    }
    auto k = incidence_key(label);
    if (!k) stop("initial classes established incidence normalization");
    const auto index = static_cast<std::uint32_t>(own.size());
    own.push_back(InitialClassKey{InitialClassKey::Incidence{std::move(*k)}});
    if (slot < by_kind.size()) by_kind[slot] = index;
    out[i] = index;
  }
  // The edge descriptors ranked by key, equal keys alike, after the nodes'.
  std::vector<std::uint32_t> order(own.size());
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) { return own[a] < own[b]; });
  std::vector<std::uint32_t> rank(own.size());
  for (std::size_t j = 0, next = entity_colours; j < order.size(); ++j) {
    if (j > 0 && own[order[j - 1]] != own[order[j]]) ++next;
    rank[order[j]] = static_cast<std::uint32_t>(next);
  }
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].kind != SubdivisionNodeSource::Kind::Node) out[i] = rank[out[i]];
  return out;
}

// The refined cells of a molecule without stereo entities, known without
// refining: the entity cells are those of the stable Constitution-level
// partition `colour` (in its order, every one before the edges), which no
// edge class can split; each edge class, ranked by `edge_rank` (adapter
// node), splits by the cells of its two ends alone, the edges of lower end
// cells first (descending count vectors), and there it stops.
template <class EdgeRank>
std::vector<std::uint32_t> edge_cells(const AutomorphismAdapter& adapter, std::span<const std::uint32_t> colour,
                                      EdgeRank&& edge_rank) {
  const auto sources = adapter.node_sources();
  std::vector<std::uint32_t> cells(sources.size(), 0);
  std::uint32_t entity_cells = 0;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    if (sources[k].kind != SubdivisionNodeSource::Kind::Node) continue;
    cells[k] = colour[sources[k].index];
    entity_cells = std::max(entity_cells, cells[k] + 1);
  }
  struct EdgeCell {
    std::uint32_t rank, low, high, node;
  };
  std::vector<EdgeCell> edges;
  edges.reserve(sources.size() - adapter.entity_node_count());
  for (std::uint32_t v = 0; v < sources.size(); ++v) {
    if (sources[v].kind != SubdivisionNodeSource::Kind::Edge) continue;
    std::array<std::uint32_t, 2> ends{};
    std::size_t n = 0;
    for (const auto& nb : adapter.graph().neighbors(NodeId(v))) {
      check(n < 2, "a subdivided incidence edge has two ends");
      ends[n++] = cells[nb.node.index()];
    }
    check(n == 2, "a subdivided incidence edge has two ends");
    edges.push_back({edge_rank(v), std::min(ends[0], ends[1]), std::max(ends[0], ends[1]), v});
  }
  const auto cell_of = [](const EdgeCell& e) { return std::tie(e.rank, e.low, e.high); };
  std::ranges::sort(edges, [&](const EdgeCell& a, const EdgeCell& b) { return cell_of(a) < cell_of(b); });
  for (std::size_t k = 0, cell = entity_cells; k < edges.size(); ++k) {
    if (k > 0 && cell_of(edges[k - 1]) != cell_of(edges[k])) ++cell;
    cells[edges[k].node] = static_cast<std::uint32_t>(cell);
  }
  return cells;
}

// The starting partition of the Structure and Full searches as one colour
// per adapter node: its cells, or colours that refine to the same cells in
// the same order (the search refines its start).
Normalized<std::vector<std::uint32_t>> structure_cells(const Molecule& m, const IncidenceGraph& g,
                                                       const AutomorphismAdapter& adapter,
                                                       const PooledClassKeys& node_keys, bool para_stereo) {
  std::vector<std::uint32_t> colour;
  if (g.counts[6] == 0 && g.counts[7] == 0) {
    // Without stereo entities the Structure-level graph is the
    // Constitution-level one, and so is its adapter's graph.
    auto d = constitution_colours(adapter.node_sources(), node_keys, g);
    // Where no edge stands for a reaction span's member, every edge's
    // descriptor here is its Constitution-level one, and the starting
    // partition refines to the stable Constitution-level partition: its
    // entity cells are the colours' refined cells, in their order, and each
    // edge class splits by the cells of its ends alone (see `edge_cells`),
    // as it does refining the colours themselves. The search refines its
    // start, so the colours serve as they stand.
    using IK = incidence::Incidence::Kind;
    const auto sources = adapter.node_sources();
    if (std::ranges::none_of(sources, [&](const SubdivisionNodeSource& s) {
          if (s.kind != SubdivisionNodeSource::Kind::Edge) return false;
          const auto k = g.labels[s.index].kind();
          return k == IK::AromaticMemberSpan || k == IK::MulticenterMemberSpan;
        }))
      return d;
    colour = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(d))
                 .refine(adapter.graph())
                 .cell_indices(adapter.node_count());
    colour.resize(adapter.entity_node_count());
  } else {
    // The Constitution-level graph numbers its nodes and edges as the
    // Structure-level one does up to the stereo entities, so its keys are
    // the first of the given ones; its colours play no part in refinement.
    const IncidenceGraph cg = m.incidence_graph(CanonicalizeLevel::Constitution);
    const InitialClasses blank{std::vector<std::uint32_t>(cg.graph.node_count(), 0),
                               std::vector<std::uint32_t>(cg.graph.edge_count(), 0)};
    const AutomorphismAdapter ca(cg, blank);
    const auto d = constitution_colours(ca.node_sources(), node_keys, cg);
    colour = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(d))
                 .refine(ca.graph())
                 .cell_indices(ca.node_count());
    colour.resize(ca.entity_node_count());
  }
  const std::uint32_t sa = first_stereo_node(g), sb = sa + g.counts[6];
  // The descriptors as integers ordered as the keys would be: a plain entity
  // by its colour, a stereo entity by (level, family) and the rank of its
  // site descriptor, an edge after every entity by the rank of its key among
  // the edges' keys. `descriptors` holds the entities' (level, family).
  using IK = incidence::Incidence::Kind;
  const auto sources = adapter.node_sources();
  std::vector<std::uint64_t> descriptors(sources.size(), 0);
  std::vector<std::pair<Key, std::uint32_t>> sites;  // (site descriptor, adapter node)
  std::vector<InitialClassKey> edge_keys;
  const auto role = [](std::uint16_t tag) { return InitialClassKey{InitialClassKey::Incidence{variant(tag)}}; };
  edge_keys.push_back(role(1));
  edge_keys.push_back(role(3));
  edge_keys.push_back(role(4));
  std::array<std::uint32_t, 16> by_kind;
  by_kind.fill(~0u);
  std::vector<std::uint32_t> edge_refs;
  std::vector<std::uint32_t> edge_nodes;
  const auto entity_prefix = [](const InitialClassKey::Entity& e) {
    return (static_cast<std::uint64_t>(e.level) << 56) | (static_cast<std::uint64_t>(e.family) << 48);
  };
  for (std::uint32_t i = 0; i < sources.size(); ++i) {
    const auto& s = sources[i];
    if (s.kind == SubdivisionNodeSource::Kind::Edge) {
      const auto& label = g.labels[s.index];
      edge_nodes.push_back(i);
      switch (label.kind()) {
        case IK::DativeDonor:
        case IK::DativeAcceptor: edge_refs.push_back(0); continue;
        case IK::AromaticMember: edge_refs.push_back(1); continue;
        case IK::MulticenterMember: edge_refs.push_back(2); continue;
        default: break;
      }
      std::size_t slot = by_kind.size();
      if (label.kind() == IK::Ligand) {
        const auto kind = static_cast<std::size_t>(label.get_if<incidence::Ligand>()->kind);
        if (kind < 6) slot = 10 + kind;
      } else if (label.kind() != IK::AromaticMemberSpan && label.kind() != IK::MulticenterMemberSpan) {
        slot = static_cast<std::size_t>(label.kind());
      }
      if (slot < by_kind.size() && by_kind[slot] != ~0u) {
        edge_refs.push_back(by_kind[slot]);
        continue;
      }
      auto k = incidence_key(label);
      if (!k) return std::unexpected(k.error());
      edge_keys.push_back(InitialClassKey{InitialClassKey::Incidence{std::move(*k)}});
      const auto index = static_cast<std::uint32_t>(edge_keys.size() - 1);
      if (slot < by_kind.size()) by_kind[slot] = index;
      edge_refs.push_back(index);
      continue;
    }
    const auto* e = std::get_if<InitialClassKey::Entity>(&node_keys.node(s.index).value);
    if (!e) stop("internal error: entered unreachable code: entity key corresponds to an entity node");
    descriptors[i] = entity_prefix(*e);
    if (s.index < sa) continue;
    std::optional<Key> key;
    if (s.index < sb) {
      const auto v = m.stereo_atom(StereoAtomId(s.index - sa));
      key = site_descriptor(v, colour[v.site.index()], colour);
    } else {
      const auto v = m.stereo_bond(StereoBondId(s.index - sb));
      key = site_descriptor(v, colour[g.counts[0] + v.site.index()], colour);
    }
    if (!key) return std::unexpected(Contradiction{});
    sites.emplace_back(std::move(*key), i);
  }
  // Site descriptors ranked within their family (the prefix tells the families apart).
  std::ranges::sort(sites, [&](const auto& a, const auto& b) {
    if (descriptors[a.second] != descriptors[b.second]) return descriptors[a.second] < descriptors[b.second];
    return a.first < b.first;
  });
  // Equal descriptors share a rank: every comparison reads the neighbours as
  // they were sorted, before any rank is written into them.
  std::vector<std::uint64_t> site_ranks(sites.size(), 0);
  for (std::size_t k = 1, rank = 0; k < sites.size(); ++k) {
    if (descriptors[sites[k - 1].second] != descriptors[sites[k].second] || !(sites[k - 1].first == sites[k].first))
      ++rank;
    site_ranks[k] = rank;
  }
  std::vector<std::uint32_t> edge_ranks;
  {
    std::vector<const InitialClassKey*> pool;
    pool.reserve(edge_keys.size());
    for (const auto& k : edge_keys) pool.push_back(&k);
    edge_ranks = rank_references(pool, edge_refs);
  }
  if (g.counts[6] == 0 && g.counts[7] == 0) {
    std::vector<std::uint32_t> rank_of(sources.size(), 0);
    for (std::size_t k = 0; k < edge_nodes.size(); ++k) rank_of[edge_nodes[k]] = edge_ranks[k];
    return edge_cells(adapter, colour, [&](std::uint32_t v) { return rank_of[v]; });
  }
  // Dense ranks of the descriptors give the same cells in the same order.
  // They are known without sorting: the colours are the cells of the
  // Constitution-level partition, whose entity cells come first and follow
  // the keys' (level, family) order; every stereo entity orders after them
  // (level 2), ranked among the stereo entities as above, and every edge
  // after every entity, by its rank among the edges.
  std::uint32_t entity_cells = 0;
  for (const std::uint32_t c : colour) entity_cells = std::max(entity_cells, c + 1);
  const auto stereo_cells = static_cast<std::uint32_t>(sites.empty() ? 0 : site_ranks.back() + 1);
  std::vector<std::uint32_t> dense(sources.size(), 0);
  for (std::uint32_t i = 0; i < sources.size(); ++i)
    if (sources[i].kind == SubdivisionNodeSource::Kind::Node && sources[i].index < sa)
      dense[i] = colour[sources[i].index];
  for (std::size_t k = 0; k < sites.size(); ++k)
    dense[sites[k].second] = entity_cells + static_cast<std::uint32_t>(site_ranks[k]);
  for (std::size_t k = 0; k < edge_nodes.size(); ++k)
    dense[edge_nodes[k]] = entity_cells + stereo_cells + edge_ranks[k];
  OrderedPartition p =
      OrderedPartition::from_descriptors(std::span<const std::uint32_t>(dense)).refine(adapter.graph());
  if (!para_stereo) return p.cell_indices(adapter.node_count());
  while (p.cell_count() > 0 && has_shared_stereo_cell(p, g)) {
    const auto cells = p.cell_indices(adapter.node_count());
    auto pairs = para_stereo_descriptors(adapter, g, m, cells);
    if (!pairs) return std::unexpected(pairs.error());
    std::vector<std::uint32_t> order(adapter.node_count());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) {
      const auto& x = (*pairs)[a];
      const auto& y = (*pairs)[b];
      if (x.first != y.first) return x.first < y.first;
      return x.second < y.second;
    });
    std::vector<std::uint32_t> group(adapter.node_count(), 0);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0 && (*pairs)[order[i]] != (*pairs)[order[i - 1]]) ++next;
      group[order[i]] = next;
    }
    OrderedPartition q =
        OrderedPartition::from_descriptors(std::span<const std::uint32_t>(group)).refine(adapter.graph());
    if (q == p) break;
    p = std::move(q);
  }
  return p.cell_indices(adapter.node_count());
}

// Whether an automorphism of the coloured adapter graph (given on the
// entity nodes) keeps every stereo configuration: the atoms, bonds and the
// rest are in the colours, but a configuration depends on the frame order,
// so each site's frame is compared through the map in canonical order.
struct StereoVerifier {
  const Molecule* m;
  const IncidenceGraph* g;
  std::vector<SiteFrame> own;  // stereo atoms, then stereo bonds

  static std::optional<StereoVerifier> make(const Molecule& m, const IncidenceGraph& g) {
    StereoVerifier v{&m, &g, {}};
    if (m.stereo_atom_count() == 0 && m.stereo_bond_count() == 0) return v;
    v.own.reserve(m.stereo_atom_count() + m.stereo_bond_count());
    std::vector<std::uint64_t> identity(m.atom_count());
    std::iota(identity.begin(), identity.end(), 0u);
    for (std::uint32_t i = 0; i < m.stereo_atom_count(); ++i) {
      auto f = mapped_site_frame(m.stereo_atom(StereoAtomId(i)), identity);
      if (!f) return std::nullopt;
      v.own.push_back(std::move(*f));
    }
    for (std::uint32_t i = 0; i < m.stereo_bond_count(); ++i) {
      auto f = mapped_site_frame(m.stereo_bond(StereoBondId(i)), identity);
      if (!f) return std::nullopt;
      v.own.push_back(std::move(*f));
    }
    return v;
  }

  bool keeps(std::span<const NodeId> gen) const {
    if (own.empty()) return true;
    std::vector<std::uint64_t> image(g->counts[0]);
    for (std::size_t a = 0; a < image.size(); ++a) image[a] = gen[a].index();
    const std::uint32_t sa = first_stereo_node(*g);
    // A site the map keeps, with every ligand atom, keeps its own frame.
    const auto fixes = [&](const auto& view) {
      return std::ranges::all_of(view.ligands,
                                 [&](const auto& l) { return image[l.atom_id.index()] == l.atom_id.index(); });
    };
    for (std::uint32_t i = 0; i < own.size(); ++i) {
      const std::size_t to = gen[sa + i].index();
      if (to < sa || to >= sa + own.size()) return false;
      const bool atom = i < m->stereo_atom_count();
      if (atom != (to - sa < m->stereo_atom_count())) return false;
      const auto bond = StereoBondId(static_cast<std::uint32_t>(i - m->stereo_atom_count()));
      if (to == sa + i && (atom ? fixes(m->stereo_atom(StereoAtomId(i))) : fixes(m->stereo_bond(bond)))) continue;
      auto f = atom ? mapped_site_frame(m->stereo_atom(StereoAtomId(i)), image)
                    : mapped_site_frame(m->stereo_bond(bond), image);
      if (!f || !(*f == own[to - sa])) return false;
    }
    return true;
  }
};

std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Whether any entity carries a constraint or the molecule has constraints.
bool holds_constraints(const Molecule& m) {
  if (!m.constraints().empty()) return true;
  const auto any = [](const auto& forms) {
    return std::ranges::any_of(forms, [](const auto& f) { return !f.constraints.entries().empty(); });
  };
  return any(m.atom_forms()) || any(m.bond_forms()) || any(m.dative_bonds().forms()) ||
         any(m.aromatic_systems().forms()) || any(m.multicenter_bonds().forms()) ||
         any(m.noncovalent_bonds().forms()) || any(m.stereo_atoms().forms()) || any(m.stereo_bonds().forms());
}

// The frame orders of one site that give its canonical ligand list and
// configuration: for a kinded frame the actions of its canonical frame, for
// a kindless frame of at most six ligands every permutation onto its sorted
// frame. A kindless frame of more than six ligands keeps its sorted frame
// (one position order, no permutation). A site without constraints of its
// own that no molecule constraint names reads alike in every such order, so
// it takes the first only.
template <class View>
Normalized<std::vector<PositionOrder>> frame_orders(const View& v, bool collapse, const char* degree_message) {
  const auto ligands = v.ligand_frame();
  const StereoConfigurationForm& conf = v.form->configuration;
  std::vector<PositionOrder> out;
  if (conf.as_kinded()) {
    auto frame = canonical_kinded_stereo_frame(ligands, conf);
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) stop(degree_message);
    for (const auto& p : (*frame)->actions) {
      out.push_back(position_order_from_permutation(p));
      if (collapse) break;
    }
    return out;
  }
  auto [sorted, order] = sort_ligand_frame(ligands);
  if (ligands.size() > chem::MAX_DEGREE || collapse) {
    out.push_back(std::move(order));
    return out;
  }
  for (const auto& p : chem::Permutation::between_all(ligands, sorted))
    out.push_back(position_order_from_permutation(p));
  return out;
}

struct CompleteChoice {
  Molecule molecule;
  std::vector<PositionedKey<ConstraintBlockPosition>> blocks;
};

// Expands every combination of frame orders over the stereo sites of a
// relabelled molecule (the first site varying slowest), drops repeated
// molecules, and keeps the normalised molecule whose constraint blocks are
// least, the earliest on equal blocks. Reframing one site leaves every other
// site's frame, form and constraint leaves as they are, so each site's orders
// are read on the relabelled molecule, and a site with one result costs no
// molecule: only the combinations of sites with several are built.
Normalized<CompleteChoice> canonicalize_complete_stereo_frames(Molecule relabelled) {
  std::optional<CompleteChoice> best;
  const auto keep_least = [&](Molecule m) -> Normalized<void> {
    auto n = normalize_molecule(std::move(m));
    if (!n) return std::unexpected(n.error());
    auto blocks = constraint_blocks(*n);
    if (!best || std::lexicographical_compare_three_way(blocks.begin(), blocks.end(), best->blocks.begin(),
                                                        best->blocks.end()) < 0)
      best = CompleteChoice{std::move(*n), std::move(blocks)};
    return {};
  };
  const std::size_t atoms = relabelled.stereo_atom_count(), bonds = relabelled.stereo_bond_count();
  if (atoms == 0 && bonds == 0) {
    if (auto e = keep_least(std::move(relabelled)); !e) return std::unexpected(e.error());
    return std::move(*best);
  }
  const auto [named_atoms, named_bonds] = stereo_named(relabelled);
  StereoFrameCombinations combinations(relabelled);
  const auto add = [&]<class Id>(std::size_t count, auto&& view_of, const std::vector<bool>& named,
                                 const char* degree_message, const char* kindless_message) -> Normalized<void> {
    for (std::uint32_t s = 0; s < count; ++s) {
      const auto v = view_of(s);
      const bool collapse = v.form->constraints.entries().empty() && !named[s];
      auto orders = frame_orders(v, collapse, degree_message);
      if (!orders) return std::unexpected(orders.error());
      // Only a kindless frame of more than six ligands holding
      // ligand-indexed constraints cannot follow its sorted order: it keeps
      // the order it has.
      const bool keep_unfit = !v.form->configuration.as_kinded() && v.ligand_frame().size() > chem::MAX_DEGREE;
      if (!combinations.add(Id(s), *orders, keep_unfit)) stop(kindless_message);
    }
    return {};
  };
  if (auto e = add.template operator()<StereoAtomId>(
          atoms, [&](std::uint32_t s) { return relabelled.stereo_atom(StereoAtomId(s)); }, named_atoms,
          "integrity established the kinded stereo-atom frame degree",
          "canonicalization generates a valid stereo-atom frame action");
      !e)
    return std::unexpected(e.error());
  if (auto e = add.template operator()<StereoBondId>(
          bonds, [&](std::uint32_t s) { return relabelled.stereo_bond(StereoBondId(s)); }, named_bonds,
          "integrity established the kinded stereo-bond frame degree",
          "canonicalization generates a valid stereo-bond frame action");
      !e)
    return std::unexpected(e.error());
  do {
    if (auto e = keep_least(combinations.molecule()); !e) return std::unexpected(e.error());
  } while (combinations.next());
  return std::move(*best);
}

// The molecule renumbered into a candidate's order, stereo frames chosen.
Normalized<CompleteChoice> complete_choice(const Molecule& n, const IncidenceGraph& g, std::span<const NodeId> order) {
  auto relabelled = try_remap(n, correspondence_from_order(n, g, order));
  if (!relabelled) stop("molecule remapping requires an integrity-valid source and a complete dense correspondence");
  return canonicalize_complete_stereo_frames(std::move(*relabelled));
}

// The entry keys of every entity's constraint set, family by family in
// incidence-node order, built once per distinct set: entities whose sets are
// equal (most atoms of a molecule read from text carry the same one) share
// one list. `distinct[0]` is the empty list. The lists are held by this
// thread's cache of entry keys (or by `own`), which keeps them while the
// molecule is searched.
struct PooledEntryKeys {
  std::vector<const Keys*> distinct;
  std::vector<std::uint32_t> of_node;      // per incidence node: its list in `distinct`
  std::vector<std::unique_ptr<Keys>> own;  // lists the cache could not hold (seldom any)

  std::vector<const Keys*> pointers() const {
    std::vector<const Keys*> out;
    out.reserve(of_node.size());
    for (std::uint32_t k : of_node) out.push_back(distinct[k]);
    return out;
  }
};

// The entry keys of the constraint sets met lately on this thread, per
// family, by the set's hash. Keys share their payloads, and an entry's
// address stays put until the table is emptied, which happens only between
// molecules, when it has filled.
template <class Set>
struct EntryKeyCache {
  static constexpr std::size_t kLimit = 2048;
  struct Held {
    Set set;
    Keys keys;
  };
  std::unordered_map<std::uint64_t, Held> by_hash;
  // Plain sets by their words (plain_set_word), which tell them apart.
  std::unordered_map<std::uint64_t, Keys> by_word;

  std::size_t size() const { return by_hash.size() + by_word.size(); }
  void clear() {
    by_hash.clear();
    by_word.clear();
  }

  // The keys of a plain set, held by the table.
  const Keys* keys_of_plain(const Set& set, std::uint64_t word) {
    const auto [it, fresh] = by_word.try_emplace(word);
    if (fresh) it->second = constraint_entry_keys(set);
    return &it->second;
  }

  // The keys of `set`, held by the table, or none when its hash is held by
  // another set.
  const Keys* keys_of(const Set& set, std::uint64_t hash) {
    const auto [it, fresh] = by_hash.try_emplace(hash);
    if (fresh) {
      it->second.set = set;
      it->second.keys = constraint_entry_keys(set);
    } else if (!(it->second.set == set)) {
      return nullptr;
    }
    return &it->second.keys;
  }
};

template <class Set>
EntryKeyCache<Set>& entry_key_cache() {
  thread_local EntryKeyCache<Set> cache;
  return cache;
}

// A constraint entry's value packed in 24 bits where it is plain: an
// undetermined or small literal count, a valence state of such a count, a
// flag with a literal coset, a boolean (aromatic bonds). Values of one type are equal exactly where their
// codes are; zero for any other value.
std::uint64_t plain_value_code(const NumForm& v) {
  constexpr std::int64_t kHalf = std::int64_t{1} << 19;
  if (v.kind() == NumForm::Kind::Undetermined) return 1;
  const auto lit = v.as_lit();
  if (!lit || *lit < -kHalf || *lit >= kHalf) return 0;
  return 2 | (static_cast<std::uint64_t>(*lit + kHalf) << 2);
}
std::uint64_t plain_value_code(BooleanForm v) {
  if (!v.is_lit()) return 1;
  return *v.lit_value() ? 3 : 2;
}
template <class N>
std::uint64_t plain_value_code(const ValenceStateForm<N>& v) {
  switch (v.kind()) {
    case ValenceStateForm<N>::Kind::Undetermined: return 1;
    case ValenceStateForm<N>::Kind::Absent: return 2;
    case ValenceStateForm<N>::Kind::Present: break;
  }
  const std::uint64_t count = plain_value_code(*v.count());
  return count == 0 ? 0 : 3 | (count << 2);
}
template <StereoKind::Value K>
std::uint64_t plain_value_code(const StereoFlagForm<K>& v) {
  switch (v.flag_kind()) {
    case StereoFlagForm<K>::Kind::Undetermined: return 1;
    case StereoFlagForm<K>::Kind::NotStereo: return 2;
    case StereoFlagForm<K>::Kind::Stereo: break;
  }
  const auto* lit = v.coset()->template get_if<StereoCoset::Lit>();
  if (lit == nullptr || lit->coset >= (1u << 20)) return 0;
  return 3 | (std::uint64_t{lit->coset} << 2);
}
template <class V>
std::uint64_t plain_value_code(const V&) {
  return 0;
}

// A constraint set packed in one word where it holds one or two entries, each
// plain: sets with such words are equal exactly where the words are. Zero for
// any other set.
template <class Set>
std::uint64_t plain_set_word(const Set& s) {
  const auto& entries = s.entries();
  if (entries.empty() || entries.size() > 2) return 0;
  std::uint64_t word = entries.size();
  unsigned shift = 2;
  for (const auto& e : entries) {
    const std::size_t kind = e.node().index();
    const std::uint64_t code = std::visit([](const auto& alt) { return plain_value_code(alt.value); }, e.node());
    if (code == 0 || kind >= 16) return 0;
    word |= ((std::uint64_t{kind} << 24) | code) << shift;
    shift += 28;
  }
  return word;
}

PooledEntryKeys pooled_entry_keys(const Molecule& m) {
  static const Keys empty;
  PooledEntryKeys out;
  out.distinct.reserve(8);
  out.distinct.push_back(&empty);
  out.of_node.resize(m.atom_count() + m.bond_count() + m.dative_bond_count() + m.aromatic_system_count() +
                     m.multicenter_bond_count() + m.noncovalent_bond_count() + m.stereo_atom_count() +
                     m.stereo_bond_count());
  std::uint32_t* node = out.of_node.data();
  const auto add = [&](const auto& forms) {
    if (forms.empty()) return;
    using Set = std::remove_cvref_t<decltype(forms[0].constraints)>;
    auto& cache = entry_key_cache<Set>();
    if (cache.size() + forms.size() > EntryKeyCache<Set>::kLimit) cache.clear();
    // The distinct sets of this family met so far, by word where they are
    // plain, else by hash: a molecule holds a handful.
    struct Seen {
      std::uint64_t word;
      std::uint64_t hash;
      const Set* set;
      std::uint32_t list;
    };
    boost::container::small_vector<Seen, 8> seen;
    // The last few distinct sets met, compared before any hashing: by their
    // words where they are plain.
    struct Recent {
      const Set* set;
      std::uint64_t word;
      std::uint32_t list;
    };
    constexpr std::size_t kRecent = 8;
    std::array<Recent, kRecent> recent;
    std::size_t held = 0, oldest = 0;
    for (const auto& f : forms) {
      if (f.constraints.entries().empty()) {
        *node++ = 0;
        continue;
      }
      const std::uint64_t word = plain_set_word(f.constraints);
      const auto end = recent.begin() + static_cast<std::ptrdiff_t>(held);
      if (const auto hit =
              std::find_if(recent.begin(), end,
                           [&](const Recent& r) { return r.word == word && (word != 0 || *r.set == f.constraints); });
          hit != end) {
        *node++ = hit->list;
        continue;
      }
      std::uint64_t h = 0;
      std::uint32_t found = ~0u;
      if (word != 0) {
        for (const Seen& x : seen)
          if (x.word == word) {
            found = x.list;
            break;
          }
      } else {
        h = static_cast<std::uint64_t>(structural_hash(f.constraints));
        for (const Seen& x : seen)
          if (x.word == 0 && x.hash == h && *x.set == f.constraints) {
            found = x.list;
            break;
          }
      }
      if (found == ~0u) {
        found = static_cast<std::uint32_t>(out.distinct.size());
        const Keys* keys = word != 0 ? cache.keys_of_plain(f.constraints, word) : cache.keys_of(f.constraints, h);
        if (keys == nullptr)
          keys = out.own.emplace_back(std::make_unique<Keys>(constraint_entry_keys(f.constraints))).get();
        out.distinct.push_back(keys);
        seen.push_back({word, h, &f.constraints, found});
      }
      recent[oldest] = {&f.constraints, word, found};
      oldest = (oldest + 1) % kRecent;
      held = std::min(held + 1, kRecent);
      *node++ = found;
    }
  };
  add(m.atom_forms());
  add(m.bond_forms());
  add(m.dative_bonds().forms());
  add(m.aromatic_systems().forms());
  add(m.multicenter_bonds().forms());
  add(m.noncovalent_bonds().forms());
  add(m.stereo_atoms().forms());
  add(m.stereo_bonds().forms());
  return out;
}

// Per incidence node, a colour of its entity's constraint keys, where every
// constraint reads alike whatever the numbering (FlagFrames::reads_alike):
// automorphisms that keep these colours keep the constraint blocks, and only
// they do. The colours only tell entities apart, so the index of the entity's
// pooled list serves: entities share a list exactly where their constraint
// sets are equal.
std::vector<std::uint32_t> constraint_colours(const PooledEntryKeys& entries, const IncidenceGraph& g) {
  // Only the families in the incidence graph's scope take part.
  const std::size_t n = g.graph.node_count();
  std::vector<std::uint32_t> out(
      entries.of_node.begin(),
      entries.of_node.begin() + static_cast<std::ptrdiff_t>(std::min(n, entries.of_node.size())));
  out.resize(n, 0);
  return out;
}

// Per incidence node, a rank of its entity's entry list such that, between
// two orders of the nodes, the constraint blocks compare as the sequences of
// ranks in those orders do, where every entity keeps its list whatever the
// numbering. A family's block lists (position, entry) for every entry, entity
// after entity, so lists at one position compare entry by entry; where one is
// a proper prefix of the other, the order with the shorter list goes on to an
// entry of a later position (the family has as many entries in either order,
// so one is left), and a later position compares greater: the longer list
// ranks first.
std::vector<std::uint32_t> entry_list_ranks(const PooledEntryKeys& entries, std::size_t node_count) {
  const auto& lists = entries.distinct;
  std::vector<std::uint32_t> by_order(lists.size());
  std::iota(by_order.begin(), by_order.end(), 0u);
  const auto compare = [&](std::uint32_t i, std::uint32_t j) {
    const Keys& a = *lists[i];
    const Keys& b = *lists[j];
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k)
      if (auto c = a[k] <=> b[k]; c != 0) return c;
    return b.size() <=> a.size();
  };
  std::ranges::sort(by_order, [&](std::uint32_t i, std::uint32_t j) { return compare(i, j) < 0; });
  std::vector<std::uint32_t> rank_of(lists.size(), 0);
  for (std::size_t k = 1, rank = 0; k < by_order.size(); ++k) {
    if (compare(by_order[k - 1], by_order[k]) != 0) ++rank;
    rank_of[by_order[k]] = static_cast<std::uint32_t>(rank);
  }
  std::vector<std::uint32_t> out(node_count, 0);
  for (std::size_t v = 0; v < node_count && v < entries.of_node.size(); ++v) out[v] = rank_of[entries.of_node[v]];
  return out;
}

// Constraints that a renumbering changes only through the tetrahedral flags
// of atoms and the cis/trans flags of bonds (the frames of these flags are
// fixed by atom ids), with no molecule constraints and no constraints on
// stereo entities: no stereo frame then has a choice that the constraint
// blocks see. An entity's constraints after a renumbering are its own with
// its flag moved into the new frame and the form normalised again, and the
// constraint blocks follow from them without renumbering the molecule.
class FlagFrames {
 public:
  static std::optional<FlagFrames> make(const Molecule& m) {
    if (!m.constraints().empty()) return std::nullopt;
    const auto unconstrained = [](const auto& forms) {
      return std::ranges::all_of(forms, [](const auto& f) { return f.constraints.entries().empty(); });
    };
    if (!unconstrained(m.stereo_atoms().forms()) || !unconstrained(m.stereo_bonds().forms())) return std::nullopt;
    FlagFrames out;
    out.m_ = &m;
    out.flag_of_.assign(m.atom_count() + m.bond_count(), false);
    bool other = false;
    // Whether a family's entries name ids other than through a flag.
    const auto scan = [&]<class Flag>(const auto& forms, std::size_t first, Flag*) {
      for (std::size_t i = 0; i < forms.size(); ++i)
        for (const auto& e : forms[i].constraints.entries())
          std::visit(
              [&](const auto& alt) {
                using A = std::remove_cvref_t<decltype(alt)>;
                using P = std::remove_cvref_t<decltype(alt.value)>;
                if constexpr (std::is_same_v<A, Flag>) {
                  if (alt.value.coset() != nullptr && !out.flag_of_[first + i]) {
                    out.flag_of_[first + i] = out.flagged_ = true;
                    out.flagged_nodes_.insert(out.flagged_nodes_.end(), static_cast<std::uint32_t>(first + i));
                  }
                } else if constexpr (requires { alt.value.coset(); }) {
                  other |= alt.value.coset() != nullptr;
                } else if constexpr (std::is_same_v<P, LigandSymmetryForm> || std::is_same_v<P, FluxionalityForm> ||
                                     std::is_same_v<P, TopicityForm> || std::is_same_v<P, StereogenicityForm>) {
                  other = true;
                }
              },
              e.node());
    };
    struct None {};
    scan(m.atom_forms(), 0, static_cast<AtomConstraintFamily::TetrahedralStereo*>(nullptr));
    scan(m.bond_forms(), m.atom_count(), static_cast<BondConstraintFamily::CisTransStereo*>(nullptr));
    scan(m.dative_bonds().forms(), 0, static_cast<None*>(nullptr));
    scan(m.aromatic_systems().forms(), 0, static_cast<None*>(nullptr));
    scan(m.multicenter_bonds().forms(), 0, static_cast<None*>(nullptr));
    scan(m.noncovalent_bonds().forms(), 0, static_cast<None*>(nullptr));
    if (other) return std::nullopt;
    return out;
  }

  // Per incidence node, `colours` (equal exactly where the entities'
  // constraint sets are) with every flagged atom, every flagged bond and its two ends, and
  // every neighbour of those atoms given a colour of its own: a symmetry
  // keeping these colours moves no atom a flag reads, so it keeps every flag,
  // and it keeps every other constraint set.
  std::vector<std::uint32_t> pinned_colours(std::vector<std::uint32_t> colours) const {
    const std::size_t atoms = m_->atom_count();
    std::uint32_t next = colours.empty() ? 0 : *std::ranges::max_element(colours) + 1;
    std::vector<bool> pinned(colours.size(), false);
    const auto pin = [&](std::size_t node) {
      if (node >= colours.size() || pinned[node]) return;
      pinned[node] = true;
      colours[node] = next++;
    };
    const auto pin_atom_and_neighbours = [&](NodeId a) {
      pin(a.index());
      for (const auto& nb : m_->graph().neighbors(a)) pin(nb.node.index());
    };
    for (const std::size_t x : flagged_nodes_) {
      if (x < atoms) {
        pin_atom_and_neighbours(NodeId(static_cast<std::uint32_t>(x)));
        continue;
      }
      pin(x);
      const auto [u, v] = m_->graph().edge_endpoints(EdgeId::from_index(static_cast<std::uint32_t>(x - atoms)));
      pin_atom_and_neighbours(u);
      pin_atom_and_neighbours(v);
    }
    return colours;
  }

  // Whether every constraint reads alike whatever the numbering: no flag
  // either (and, as for all these, no molecule constraints, no entry naming
  // ids or frame positions, no constraints on stereo entities).
  bool reads_alike() const { return !flagged_; }

  // Whether atom or bond node `node` (atoms first, then bonds) has a flag.
  bool flagged(std::size_t node) const { return node < flag_of_.size() && flag_of_[node]; }

  // Whether the distinct neighbours of atom `a` other than `partner` keep
  // their order under renumbering `r` (a flag framed by them then reads as
  // before); false where that is not told cheaply.
  bool frame_kept(std::uint32_t a, std::uint32_t partner, const graph::Remapping& r) const {
    std::array<std::uint32_t, chem::MAX_DEGREE> around{};
    std::size_t k = 0;
    for (const auto& nb : m_->graph().neighbors(NodeId(a))) {
      const auto n = static_cast<std::uint32_t>(nb.node.index());
      if (n == partner || std::find(around.begin(), around.begin() + k, n) != around.begin() + k) continue;
      if (k == around.size()) return false;
      around[k++] = n;
    }
    // Every pair in the same order by old and by new ids.
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t j = i + 1; j < k; ++j)
        if ((around[i] < around[j]) != (r.node_map[around[i]].index() < r.node_map[around[j]].index())) return false;
    return true;
  }

  // The flag of atom `a` or bond `b` restated in the frame of renumbering
  // `r`; none where it reads as before (the frame keeps its order, or is not
  // one the flag restates).
  std::optional<StereoCoset> moved_atom_flag(std::uint32_t a, const graph::Remapping& r) const {
    if (frame_kept(a, ~0u, r)) return std::nullopt;
    const StereoCoset& own = *m_->atom_forms()[a].constraints.tetrahedral_stereo()->coset();
    auto c = moved_coset(StereoKind::Tetrahedral, own, atom_frame_image(a, r),
                         [&] { return remapping::moved_tetrahedral_coset(own, m_->graph(), nullptr, a, r); });
    if (c && *c == own) return std::nullopt;
    return c;
  }
  std::optional<StereoCoset> moved_bond_flag(std::uint32_t b, const graph::Remapping& r) const {
    // The frame lists the first end's side, then the second's, in the ends'
    // new order: kept when the ends and both sides keep theirs.
    const auto [u, v] = m_->graph().edge_endpoints(EdgeId::from_index(b));
    const auto x = static_cast<std::uint32_t>(u.index()), y = static_cast<std::uint32_t>(v.index());
    if (r.node_map[x].index() < r.node_map[y].index() && frame_kept(x, y, r) && frame_kept(y, x, r))
      return std::nullopt;
    const StereoCoset& own = *m_->bond_forms()[b].constraints.cis_trans_stereo()->coset();
    auto c = moved_coset(StereoKind::CisTrans, own, bond_frame_image(x, y, r), [&] {
      return remapping::moved_cis_trans_coset(own, m_->graph(), nullptr, EdgeId::from_index(b), r);
    });
    if (c && *c == own) return std::nullopt;
    return c;
  }

  // Whether a symmetry (on the incidence nodes of `g`, numbered family by
  // family) keeps the constraint blocks: every entity's moved constraints
  // are those of its image. `set_of` numbers the atoms' and bonds'
  // constraint sets (atoms, then bonds), alike exactly where they are equal.
  bool keeps(const IncidenceGraph& g, std::span<const NodeId> gen, std::span<const std::uint32_t> set_of) const {
    const std::size_t atoms = m_->atom_count(), bonds = m_->bond_count();
    std::uint64_t first = 0;
    for (std::size_t f = 0; f < 8; ++f) {
      for (std::uint32_t i = 0; i < g.counts[f]; ++i) {
        const std::uint64_t to = gen[first + i].index();
        if (to < first || to >= first + g.counts[f]) return false;
      }
      first += g.counts[f];
    }
    // An entity without a flag keeps its constraints where its image has
    // the same set.
    for (std::uint32_t x = 0; x < atoms + bonds; ++x)
      if (const std::size_t to = gen[x].index(); to != x && !flag_of_[x] && set_of[x] != set_of[to]) return false;
    // Buffers kept per thread from check to check.
    thread_local graph::Remapping r;
    thread_local std::vector<std::uint8_t> near;
    r.node_map.assign(gen.begin(), gen.begin() + static_cast<std::ptrdiff_t>(atoms));
    // A flag can read differently only where its atom or bond, or a
    // neighbour of its atoms, moves: atoms moved or next to a moved atom.
    near.assign(atoms, 0);
    for (std::uint32_t a = 0; a < atoms; ++a) {
      if (gen[a].index() == a) continue;
      near[a] = 1;
      for (const auto& nb : m_->graph().neighbors(NodeId(a))) near[nb.node.index()] = 1;
    }
    for (const std::uint32_t x : flagged_nodes_) {
      const std::size_t to = gen[x].index();
      if (x < atoms) {
        if (!near[x]) continue;
        auto c = moved_atom_flag(x, r);
        if (!c) {
          if (set_of[x] != set_of[to]) return false;
          continue;
        }
        if (!moved_reads_as<AtomConstraintsForm>(
                m_->atom_forms()[x].constraints,
                AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(std::move(*c))},
                m_->atom_forms()[to].constraints))
          return false;
        continue;
      }
      const auto b = static_cast<std::uint32_t>(x - atoms);
      const auto [u, v] = m_->graph().edge_endpoints(EdgeId::from_index(b));
      if (to == x && !near[u.index()] && !near[v.index()]) continue;
      auto c = moved_bond_flag(b, r);
      if (!c) {
        if (set_of[x] != set_of[to]) return false;
        continue;
      }
      if (!moved_reads_as<BondConstraintsForm>(
              m_->bond_forms()[b].constraints,
              BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(std::move(*c))},
              m_->bond_forms()[to - atoms].constraints))
        return false;
    }
    first = atoms + bonds;
    const auto same = [&](const auto& forms, std::size_t f) {
      for (std::uint32_t i = 0; i < g.counts[f]; ++i)
        if (!(forms[i].constraints == forms[gen[first + i].index() - first].constraints)) return false;
      first += g.counts[f];
      return true;
    };
    return same(m_->dative_bonds().forms(), 2) && same(m_->aromatic_systems().forms(), 3) &&
           same(m_->multicenter_bonds().forms(), 4) && same(m_->noncovalent_bonds().forms(), 5);
  }

  // The constraint blocks of the molecule renumbered into a leaf order, from
  // the entry keys of every node; none when a moved form has no normal form.
  // `moved` holds the entry lists of moved flags and is written over from
  // leaf to leaf (it only grows, so the lists keep their room).
  std::optional<std::vector<PositionedKey<ConstraintBlockPosition>>> leaf_blocks(
      const IncidenceGraph& g, std::span<const NodeId> order, std::span<const Keys* const> entry_keys,
      std::vector<const Keys*>& scratch, std::vector<Keys>& moved) const {
    const std::size_t atoms = m_->atom_count();
    // The renumbering, its map kept per thread from leaf to leaf.
    thread_local graph::Remapping r;
    r.node_map.resize(atoms);
    for (std::size_t k = 0; k < atoms; ++k) r.node_map[order[k].index()] = NodeId(k);
    scratch.assign(entry_keys.begin(), entry_keys.end());
    if (moved.size() < flagged_nodes_.size()) moved.resize(flagged_nodes_.size());
    std::size_t used = 0;
    for (const std::uint32_t x : flagged_nodes_) {
      // A flag that reads as before keeps its entity's own entry keys; a
      // moved one changes only its own entry (the others are normal and
      // stay), so only that entry is normalised and keyed again.
      const Keys* keys = nullptr;
      if (x < atoms) {
        auto c = moved_atom_flag(x, r);
        if (!c) continue;
        keys = moved_entry_keys<AtomConstraintsForm, AtomConstraintFamily::TetrahedralStereo>(
            m_->atom_forms()[x].constraints, *entry_keys[x],
            AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(std::move(*c))}, moved[used]);
      } else {
        auto c = moved_bond_flag(static_cast<std::uint32_t>(x - atoms), r);
        if (!c) continue;
        keys = moved_entry_keys<BondConstraintsForm, BondConstraintFamily::CisTransStereo>(
            m_->bond_forms()[x - atoms].constraints, *entry_keys[x],
            BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(std::move(*c))}, moved[used]);
      }
      if (keys == nullptr) return std::nullopt;
      if (keys == &moved[used]) ++used;
      scratch[x] = keys;
    }
    return reordered_constraint_blocks(scratch, std::span<const std::uint32_t>(g.counts), order);
  }

 private:
  // A flag's frame holds four ligands: a centre's distinct neighbours
  // ascending by id, its implicit ligand last where it has three; a double
  // bond's ends (the smaller id first), each with its other neighbours
  // ascending and its implicit ligand second where it has one. A
  // renumbering's move of a flag is told by the frame's permutation: the
  // old position of every ligand of the new frame, two bits each.
  static constexpr std::uint64_t kImplicit = std::uint64_t{1} << 32;
  static constexpr std::uint32_t kIdentity = 0b11'10'01'00;

  // The distinct neighbours of `a` other than `partner`, ascending by `id_of`,
  // into `out` from `at`; how many, or more than `room` where they do not fit.
  template <class IdOf>
  std::size_t side(std::uint32_t a, std::uint32_t partner, IdOf&& id_of, std::uint64_t* out, std::size_t room) const {
    std::size_t k = 0;
    for (const auto& nb : m_->graph().neighbors(NodeId(a))) {
      const auto n = static_cast<std::uint32_t>(nb.node.index());
      if (n == partner || std::find(out, out + k, n) != out + k) continue;
      if (k == room) return room + 1;
      out[k++] = n;
    }
    // At most four: sorted by insertion.
    for (std::size_t i = 1; i < k; ++i)
      for (std::size_t j = i;
           j > 0 && id_of(static_cast<std::uint32_t>(out[j])) < id_of(static_cast<std::uint32_t>(out[j - 1])); --j)
        std::swap(out[j], out[j - 1]);
    return k;
  }

  // The permutation taking frame `from` to frame `onto` (the same ligands),
  // packed; none where they are not.
  static std::optional<std::uint32_t> packed_image(const std::array<std::uint64_t, 4>& from,
                                                   const std::array<std::uint64_t, 4>& onto) {
    std::uint32_t image = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto at = std::find(from.begin(), from.end(), onto[i]);
      if (at == from.end()) return std::nullopt;
      image |= static_cast<std::uint32_t>(at - from.begin()) << (2 * i);
    }
    return image;
  }

  std::optional<std::uint32_t> atom_frame_image(std::uint32_t a, const graph::Remapping& r) const {
    const auto old_id = [](std::uint32_t x) { return x; };
    const auto new_id = [&](std::uint32_t x) { return r.node_map[x].index(); };
    std::array<std::uint64_t, 4> from{}, onto{};
    const std::size_t k = side(a, ~0u, old_id, from.data(), 4);
    if (k != 3 && k != 4) return std::nullopt;
    side(a, ~0u, new_id, onto.data(), 4);
    if (k == 3) from[3] = onto[3] = kImplicit | a;
    return packed_image(from, onto);
  }

  std::optional<std::uint32_t> bond_frame_image(std::uint32_t x, std::uint32_t y, const graph::Remapping& r) const {
    const auto old_id = [](std::uint32_t v) { return v; };
    const auto new_id = [&](std::uint32_t v) { return r.node_map[v].index(); };
    const auto frame = [&](std::uint32_t first, std::uint32_t second, auto&& id_of, std::array<std::uint64_t, 4>& out) {
      std::size_t at = 0;
      for (const auto& [end, partner] : {std::pair{first, second}, std::pair{second, first}}) {
        const std::size_t k = side(end, partner, id_of, out.data() + at, 2);
        if (k == 1) out[at + 1] = kImplicit | end;
        if (k != 1 && k != 2) return false;
        at += 2;
      }
      return true;
    };
    std::array<std::uint64_t, 4> from{}, onto{};
    if (!frame(x, y, old_id, from)) return std::nullopt;
    if (!(new_id(x) < new_id(y) ? frame(x, y, new_id, onto) : frame(y, x, new_id, onto))) return std::nullopt;
    return packed_image(from, onto);
  }

  // A literal coset moved by a frame permutation depends on nothing else:
  // each is worked out once per thread (by `move`) and kept.
  template <class Move>
  static std::optional<StereoCoset> moved_coset(StereoKind kind, const StereoCoset& own,
                                                std::optional<std::uint32_t> image, Move&& move) {
    const auto* lit = own.get_if<StereoCoset::Lit>();
    if (lit == nullptr || !image) return move();
    if (*image == kIdentity) return own;
    thread_local std::unordered_map<std::uint64_t, std::optional<StereoCoset>> known;
    const std::uint64_t key =
        (std::uint64_t{lit->coset} << 16) | (std::uint64_t{*image} << 1) | (kind == StereoKind::CisTrans ? 1u : 0u);
    if (const auto it = known.find(key); it != known.end()) return it->second;
    auto c = move();
    if (known.size() >= 4096) known.clear();
    known.emplace(key, c);
    return c;
  }

  // `fresh()` for a flag, kept per thread for each literal coset (each caller
  // its own table) once it has a value; called afresh for other cosets.
  template <class Flag, class Fresh>
  static auto once_per_literal_coset(const Flag& flag, const Fresh& fresh) -> decltype(fresh()) {
    const StereoCoset* c = flag.value.coset();
    const auto* lit = c != nullptr ? c->get_if<StereoCoset::Lit>() : nullptr;
    if (lit == nullptr) return fresh();
    thread_local std::unordered_map<std::uint32_t, typename decltype(fresh())::value_type> known;
    if (const auto it = known.find(lit->coset); it != known.end()) return it->second;
    auto v = fresh();
    if (!v) return v;
    if (known.size() >= 4096) known.clear();
    known.emplace(lit->coset, *v);
    return v;
  }

  // The entry key of a flag entry holding a literal coset, or none where the
  // entry is undetermined (and dropped), worked out once per thread; `fresh`
  // where it has no normal form.
  template <class Set, class Flag>
  static std::optional<std::optional<Key>> flag_entry_key(const Flag& flag) {
    using Entry = std::remove_cvref_t<decltype(std::declval<const Set&>().entries()[0])>;
    const auto fresh = [&]() -> std::optional<std::optional<Key>> {
      auto n = normalize(Entry(flag));
      if (!n) return std::nullopt;
      if (is_undetermined(*n)) return std::optional<Key>();
      Set one;
      one.set(std::move(*n));
      return std::optional<Key>(std::move(constraint_entry_keys(one).front()));
    };
    return once_per_literal_coset(flag, fresh);
  }

  // A flag entry normalised, or none where it is undetermined (and dropped),
  // worked out once per thread for a literal coset; `fresh` where it has no
  // normal form.
  template <class Set, class Flag>
  static std::optional<std::optional<typename Set::Entry>> normal_flag_entry(const Flag& flag) {
    using Entry = typename Set::Entry;
    const auto fresh = [&]() -> std::optional<std::optional<Entry>> {
      auto n = normalize(Entry(flag));
      if (!n) return std::nullopt;
      if (is_undetermined(*n)) return std::optional<Entry>();
      return std::optional<Entry>(std::move(*n));
    };
    return once_per_literal_coset(flag, fresh);
  }

  // Whether `own` (normal) with its `Flag` entry replaced by `flag` reads,
  // once normalised, as `to`. Normalising a set normalises each entry and
  // drops the undetermined ones; the other entries are normal already and
  // stay as they are, so only the flag's entry is normalised.
  template <class Set, class Flag>
  static bool moved_reads_as(const Set& own, const Flag& flag, const Set& to) {
    const auto n = normal_flag_entry<Set>(flag);
    if (!n) return false;
    const auto& from = own.entries();
    const auto& onto = to.entries();
    std::size_t at = 0;
    while (at < from.size() && !std::holds_alternative<Flag>(from[at].node())) ++at;
    check(at < from.size(), "a flagged entity has its flag among its entries");
    if (onto.size() != from.size() - (*n ? 0 : 1)) return false;
    for (std::size_t i = 0; i < at; ++i)
      if (!(from[i] == onto[i])) return false;
    const std::size_t shift = *n ? 0 : 1;
    if (*n && !(**n == onto[at])) return false;
    for (std::size_t i = at + 1; i < from.size(); ++i)
      if (!(from[i] == onto[i - shift])) return false;
    return true;
  }

  // The entry keys of `own` (keyed as `keys`) with its `Flag` entry replaced
  // by `flag` normalised, written into `slot` or, for a set of that entry
  // alone and a literal coset, kept per thread; none when `flag` has no
  // normal form. An entry keeps its place: entries are ordered by kind.
  template <class Set, class Flag>
  static const Keys* moved_entry_keys(const Set& own, const Keys& keys, const Flag& flag, Keys& slot) {
    const StereoCoset* coset = flag.value.coset();
    const auto* lit = coset != nullptr ? coset->get_if<StereoCoset::Lit>() : nullptr;
    const bool alone = lit != nullptr && keys.size() == 1 && own.entries().size() == 1;
    // Never emptied: a list handed out stays put while a leaf holds it, and
    // once full, further cosets are written into their slot.
    thread_local std::unordered_map<std::uint32_t, Keys> alone_keys;
    if (alone)
      if (const auto it = alone_keys.find(lit->coset); it != alone_keys.end()) return &it->second;
    const auto key = flag_entry_key<Set>(flag);
    if (!key) return nullptr;
    if (alone && alone_keys.size() < 4096) {
      Keys& k = alone_keys[lit->coset];
      if (*key) k.push_back(**key);
      return &k;
    }
    std::size_t at = 0;
    while (at < own.entries().size() && !std::holds_alternative<Flag>(own.entries()[at].node())) ++at;
    check(at < keys.size(), "a flagged entity has its flag among its entries");
    slot.clear();
    slot.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i != at) {
        slot.push_back(keys[i]);
        continue;
      }
      if (*key) slot.push_back(**key);
    }
    return &slot;
  }

  const Molecule* m_ = nullptr;
  std::vector<bool> flag_of_;
  std::vector<std::uint32_t> flagged_nodes_;  // the nodes with a flag, ascending (atoms, then bonds)
  bool flagged_ = false;
};

template <class Form>
void prefetch_lines(std::span<const Form> forms) {
  const auto* first = reinterpret_cast<const char*>(forms.data());
  const auto* last = first + forms.size_bytes();
  for (const char* p = first; p < last; p += 64) __builtin_prefetch(p);
}

void prefetch_forms(const Molecule& m) {
  prefetch_lines(m.atom_forms());
  prefetch_lines(m.bond_forms());
}

// What a search keeps between molecules: its buffers, lent out per thread
// (one for each search running, as a search may start another).
struct SearchScratch {
  PooledClassKeys keys;
  InitialClasses classes;
  std::vector<std::uint64_t> position, around;
};

class LentScratch {
 public:
  LentScratch() {
    auto& spare = spares();
    if (spare.empty()) {
      scratch_ = std::make_unique<SearchScratch>();
    } else {
      scratch_ = std::move(spare.back());
      spare.pop_back();
    }
  }
  LentScratch(const LentScratch&) = delete;
  LentScratch& operator=(const LentScratch&) = delete;
  // The keys go with the search: only the storage is kept, and only for
  // molecules of up to 2^16 entities (no thread keeps memory in proportion
  // to the largest molecule it ever searched).
  ~LentScratch() {
    if (scratch_->position.capacity() > (std::size_t{1} << 16)) return;
    scratch_->keys.pool.clear();
    spares().push_back(std::move(scratch_));
  }
  SearchScratch& operator*() const { return *scratch_; }

 private:
  static std::vector<std::unique_ptr<SearchScratch>>& spares() {
    thread_local std::vector<std::unique_ptr<SearchScratch>> spare;
    return spare;
  }
  std::unique_ptr<SearchScratch> scratch_;
};

// Whether every leaf below the stable partition `p` has a compact key above
// `best`'s, or equal to it where `ties_lose`. A leaf orders each cell's
// nodes within the cell's positions: an atom's colour at a position is its
// cell's (where the cell has one colour), and a bond's ends lie in its ends'
// cells. The bonds are bounded in groups, those of one colour between two
// cells, each group by a sorted list no greater than the group's bonds
// sorted in any leaf; the groups' lists merged are then no greater than the
// leaf's bonds sorted (putting a lesser list of one size in the place of a
// list merged with others never makes the merge greater).
//
// Where no two bonds join the same atoms, a group's list is built row by
// row. Between two cells, each position of the earlier cell takes the
// largest count of bonds left among its atoms, ending at the least positions
// of the later cell with room left, each with room for the largest count of
// bonds at an atom of that cell; within one cell, alike, a row's count less
// the bonds already ending at its position, to later positions. Each row is
// the least any arrangement could put there after the rows before it, and a
// longer row is the lesser. Else, or where a row finds too few positions,
// the bound is member by member: the k-th bond starts no earlier than where
// the largest counts of the earlier cell's atoms first pass k, and ends one
// past its start within one cell, else at the later cell's start.
struct LeafBounds {
  std::vector<std::uint32_t> cell_of, start, size, counts, room;
  std::vector<std::array<std::uint32_t, 5>> shared;  // earlier cell, later cell, colour, its atom, the other
  std::vector<std::array<std::uint64_t, 3>> bounds;
  bool simple_known = false, simple = false;

  bool lose(const OrderedPartition& p, const LeafCandidate& best, std::span<const std::uint32_t> colours,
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

  // The row-by-row list of the bonds shared[i, e) between cells a and z
  // (`counts`: the earlier cell's atoms' counts, largest first); false,
  // adding nothing, where a row finds too few positions with room.
  bool rows(std::size_t i, std::size_t e, std::uint32_t a, std::uint32_t z, std::uint32_t colour) {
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

  // The same within cell a: each position takes the largest count left, less
  // the bonds that end at it from the rows before, to the least later
  // positions with room. False, adding nothing, where a count left is below
  // the bonds a position already ends or a row finds too few positions.
  bool within(std::uint32_t a, std::uint32_t colour) {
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
};

Canonicalized<SearchOutcome> run_search(
    const Molecule& m, CanonicalizeLevel level, bool para_stereo, bool prune = true,
    const char* full_message = "structure descriptors established complete normalization",
    BranchOrder order_branches = backend_canonical_branch_order) {
  const bool constitution = level != CanonicalizeLevel::Topology;
  const bool structure = level >= CanonicalizeLevel::Structure;
  // The initial classes read every atom and bond form; fetching them now
  // overlaps their loads with building the incidence graph.
  prefetch_forms(m);
  IncidenceGraph g = m.incidence_graph(level);
  const LentScratch lent;
  SearchScratch& scratch = *lent;
  if (!pooled_class_keys_into(m, g, scratch.keys))
    return std::unexpected(MoleculeCanonicalizeError{MoleculeCanonicalizeError::Contradiction{}});
  const PooledClassKeys* const keys = &scratch.keys;
  rank_pooled_classes_into(*keys, scratch.classes);
  const InitialClasses& classes = scratch.classes;
  const AutomorphismAdapter adapter(g, classes);
  OrderedPartition start;
  if (structure) {
    const auto cells = structure_cells(m, g, adapter, *keys, para_stereo);
    if (!cells) return std::unexpected(MoleculeCanonicalizeError{MoleculeCanonicalizeError::Contradiction{}});
    start = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(*cells));
  } else {
    if (constitution) {
      const auto colours = constitution_colours(adapter.node_sources(), *keys, g);
      start = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(colours));
    } else {
      // The Topology descriptors are the initial class keys themselves, whose
      // ranks are the adapter's colours: the same cells in the same order.
      // Without subdivision nodes those are the node classes as they stand.
      if (adapter.node_count() == classes.node_classes.size()) {
        start = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(classes.node_classes));
      } else {
        thread_local std::vector<std::uint32_t> colours;
        colours.clear();
        for (const auto& c : adapter.node_classes()) colours.push_back(c.colour);
        start = OrderedPartition::from_descriptors(std::span<const std::uint32_t>(colours));
      }
    }
  }
  ValueKeys values = value_keys_from(*keys, g, constitution);
  std::optional<StereoVerifier> verifier;
  if (structure) {
    verifier = StereoVerifier::make(m, g);
    if (!verifier) stop("structure descriptors established entity normalization");
  }
  const bool full = level == CanonicalizeLevel::Full;
  const bool constrained = full && holds_constraints(m);
  std::optional<std::vector<std::uint32_t>> constraint_colour;
  // Where the constraints read alike in every numbering (constraint colours
  // exist), a leaf's constraint blocks are its entities' entry keys at their
  // new positions: no stereo frame has a choice to make (no constraint names
  // a frame position) and renumbering leaves every normal form as it is.
  // (Made only where wanted: an empty one allocates.)
  std::optional<PooledEntryKeys> entry_keys;
  std::vector<const Keys*> entry_key_of;
  std::vector<std::uint32_t> entry_rank;
  std::optional<FlagFrames> flags;
  std::optional<std::vector<std::uint32_t>> pinned_colour;
  if (constrained) {
    flags = FlagFrames::make(m);
    const bool alike = flags && flags->reads_alike();
    if (alike) flags.reset();
    if (alike || flags) {
      entry_keys = pooled_entry_keys(m);
      entry_key_of = entry_keys->pointers();
      if (alike) {
        constraint_colour = constraint_colours(*entry_keys, g);
        entry_rank = entry_list_ranks(*entry_keys, g.graph.node_count());
      }
    }
  }
  // The colours of symmetries fixing every flag's atoms and their
  // neighbours (FlagFrames::pinned_colours); worked out when first asked for.
  const auto pinned = [&]() -> std::span<const std::uint32_t> {
    if (!pinned_colour) {
      // Entities share an entry list exactly where their constraint sets
      // are equal: the lists' indices tell the sets apart as their ranks do.
      std::vector<std::uint32_t> sets(
          entry_keys->of_node.begin(),
          entry_keys->of_node.begin() +
              static_cast<std::ptrdiff_t>(std::min(entry_keys->of_node.size(), g.graph.node_count())));
      sets.resize(g.graph.node_count(), 0);
      pinned_colour = flags->pinned_colours(std::move(sets));
    }
    return *pinned_colour;
  };
  std::vector<const Keys*> leaf_key_of;
  std::vector<Keys> moved_keys;
  // The constraints that name ids other than through a flag, keyed as a
  // symmetry or a leaf order moves them; built when first asked for.
  std::optional<ConstraintBlockSymmetry> block_symmetry;
  const auto moved_blocks = [&]() -> const ConstraintBlockSymmetry& {
    if (!block_symmetry) block_symmetry.emplace(m, g);
    return *block_symmetry;
  };
  // Whether a candidate symmetry keeps the constraint blocks: compared on the
  // entities' own constraint keys where those read alike in every numbering,
  // else on the keys of the constraints it moves.
  const auto keeps_blocks = [&](std::span<const NodeId> gen) {
    if (flags) return flags->keeps(g, gen, entry_keys->of_node);
    if (!constraint_colour) return moved_blocks().keeps(gen);
    for (std::size_t i = 0; i < constraint_colour->size(); ++i)
      if ((*constraint_colour)[i] != (*constraint_colour)[gen[i].index()]) return false;
    return true;
  };
  const auto keeps = [&](std::span<const NodeId> gen) {
    return verifier->keeps(gen) && (!constrained || keeps_blocks(gen));
  };
  std::optional<LeafCandidate> result;
  std::vector<std::uint64_t>& position = scratch.position;
  std::vector<std::uint64_t>& around = scratch.around;
  const SearchOptions options{order_branches != nullptr ? order_branches : backend_canonical_branch_order, prune};
  const auto orbits_of = [&](const ProjectedAutomorphismOutput& a, std::span<const NodeId> candidates) {
    std::vector<std::uint32_t> out(a.orbits.size());
    if (!structure) {
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(a.orbits[i].index());
      return out;
    }
    // Orbits of the group generated by the generators that keep the
    // configurations and by the products of two others that keep them (a
    // reflection that turns every configuration over, taken after another,
    // keeps them); the products are tried only where two candidates share an
    // orbit of the whole group and not one of the generators kept.
    std::iota(out.begin(), out.end(), 0u);
    const auto join = [&](std::span<const NodeId> gen) {
      for (std::size_t i = 0; i < gen.size(); ++i) {
        const auto x = find_root(out, static_cast<std::uint32_t>(i));
        const auto y = find_root(out, static_cast<std::uint32_t>(gen[i].index()));
        if (x != y) out[std::max(x, y)] = std::min(x, y);
      }
    };
    std::vector<std::size_t> others;
    for (std::size_t k = 0; k < a.generators.size(); ++k) {
      if (keeps(a.generators[k]))
        join(a.generators[k]);
      else
        others.push_back(k);
    }
    const auto split = [&] {
      for (std::size_t i = 0; i < candidates.size(); ++i)
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
          const std::size_t x = candidates[i].index(), y = candidates[j].index();
          if (a.orbits[x] == a.orbits[y] &&
              find_root(out, static_cast<std::uint32_t>(x)) != find_root(out, static_cast<std::uint32_t>(y)))
            return true;
        }
      return false;
    };
    if (others.empty() || !split()) others.clear();
    std::vector<NodeId> product;
    for (std::size_t i = 0; i < others.size(); ++i)
      for (std::size_t j = i; j < others.size(); ++j) {
        const auto& g = a.generators[others[i]];
        const auto& h = a.generators[others[j]];
        product.resize(g.size());
        bool moves = false;
        for (std::size_t v = 0; v < g.size(); ++v) {
          product[v] = g[h[v].index()];
          moves |= product[v].index() != v;
        }
        if (moves && keeps(product)) join(product);
      }
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = find_root(out, static_cast<std::uint32_t>(i));
    return out;
  };
  // A group under which the leaves' keys stay alike: at Topology and
  // Constitution every automorphism of the coloured graph; above them, where
  // configurations or constraints are to be kept, only a group all of whose
  // generators keep them.
  const bool kept_by_all = !structure || (verifier->own.empty() && !constrained);
  // The automorphisms found along the first path give the order where they
  // show every branch cell to be an orbit; else the backend is asked.
  const auto group_order = [&](const OrderedPartition& p,
                               const auto& order_shown_by_the_path) -> std::optional<double> {
    if (!prune || options.order_branches != backend_canonical_branch_order) return std::nullopt;
    if (kept_by_all) {
      if (const auto shown = order_shown_by_the_path(std::span<const std::uint32_t>())) return shown;
      return adapter.log10_group_order_by_components(p);
    }
    if (verifier->own.empty() && constraint_colour) {
      if (const auto shown = order_shown_by_the_path(std::span<const std::uint32_t>(*constraint_colour))) return shown;
      return adapter.log10_group_order_by_components(p, *constraint_colour);
    }
    if (verifier->own.empty() && flags) {
      // Symmetries that fix every flag's atoms and their neighbours keep the
      // flags; where those alone show every branch alike, that is the order.
      if (const auto shown = order_shown_by_the_path(pinned())) return shown;
    }
    // Components first: alike components, many of them, are what makes the
    // backend slow on the whole graph.
    if (const auto by_components = adapter.log10_kept_group_order_by_components(p, keeps)) return by_components;
    // Kept: where they show a symmetry the search must tell apart, the search
    // starts at this partition and asks for them again.
    const ProjectedAutomorphismOutput& a = adapter.kept_automorphisms_for_partition(p);
    if (!std::ranges::all_of(a.generators, [&](const auto& gen) { return keeps(gen); })) return std::nullopt;
    return a.log10_group_order;
  };
  const std::uint64_t budget = canonical_search_budget(adapter.node_count());
  const bool finished = search_partition(
      adapter, std::move(start), options,
      [&](std::span<const NodeId> leaf, LeafCandidate& c) {
        topology_compact(c, classes.node_classes, m, g, leaf, position, around);
        if (constitution) constitution_extend(c.rest, values, m, g, position);
        if (structure) structure_extend(c.rest, m, g, position);
        if (constrained && constraint_colour) {
          c.constraint_ranks.reserve(c.rest.order.size());
          for (NodeId v : c.rest.order) c.constraint_ranks.push_back(entry_rank[v.index()]);
          return;
        }
        // The constraint blocks decide only between leaves whose other
        // blocks are equal: a leaf already behind the best needs none.
        const bool behind = result && [&] {
          if (auto o = c.compact <=> result->compact; o != 0) return o > 0;
          return std::lexicographical_compare_three_way(
                     c.rest.key.entity_blocks.begin(), c.rest.key.entity_blocks.end(),
                     result->rest.key.entity_blocks.begin(), result->rest.key.entity_blocks.end()) > 0;
        }();
        std::optional<std::vector<PositionedKey<ConstraintBlockPosition>>> blocks;
        if (constrained && !behind) {
          // The complete candidate's frame choices are needed only where a
          // stereo entity's constraints read its frame; else the moved keys
          // give the blocks.
          if (flags)
            blocks = flags->leaf_blocks(g, c.rest.order, entry_key_of, leaf_key_of, moved_keys);
          else
            blocks = moved_blocks().leaf_blocks(c.rest.order);
        }
        if (blocks) {
          c.rest.key.constraint_blocks = std::move(*blocks);
        } else if (constrained && !behind) {
          auto choice = complete_choice(m, g, c.rest.order);
          if (!choice) stop(full_message);
          c.rest.key.constraint_blocks = std::move(choice->blocks);
        }
      },
      orbits_of, group_order,
      [&, bounds = LeafBounds()](const OrderedPartition& p, const LeafCandidate& best) mutable {
        return prune && bounds.lose(p, best, classes.node_classes, m, !constitution);
      },
      result, budget);
  if (!finished) return std::unexpected(MoleculeCanonicalizeError{MoleculeCanonicalizeError::SearchBudget{budget}});
  if (!result) stop("every finite partition has a discrete entity refinement");
  // The winner's full key, built once.
  CanonicalCandidate winner;
  winner.key = topology_in_order(values, m, g, result->rest.order, position);
  for (auto& b : result->rest.key.entity_blocks) winner.key.entity_blocks.push_back(std::move(b));
  winner.key.constraint_blocks = std::move(result->rest.key.constraint_blocks);
  winner.order = std::move(result->rest.order);
  if (constrained && constraint_colour)
    winner.key.constraint_blocks =
        reordered_constraint_blocks(entry_key_of, std::span<const std::uint32_t>(g.counts), winner.order);
  return SearchOutcome{std::move(g), std::move(winner)};
}

MoleculeCanonicalizeError integrity(MoleculeIntegrityError e) {
  return MoleculeCanonicalizeError{MoleculeCanonicalizeError::Integrity{std::move(e)}};
}
MoleculeCanonicalizeError contradiction() {
  return MoleculeCanonicalizeError{MoleculeCanonicalizeError::Contradiction{}};
}

// Every stereo entity of a renumbered molecule brought into its canonical
// frame: kindless frames sorted, kinded frames by their first action. All
// entities are reframed on one set of entries (reframing one touches only
// its own entry and the constraint leaves naming it), and one molecule is
// built from them.
Canonicalized<Molecule> canonical_frames(Molecule r) {
  if (r.stereo_atom_count() == 0 && r.stereo_bond_count() == 0) return r;
  MoleculeEntries e = molecule_entries(r);
  StereoEntriesReframer reframer(e);
  for (std::uint32_t s = 0; s < r.stereo_atom_count(); ++s) {
    const auto v = r.stereo_atom(StereoAtomId(s));
    const auto ligands = v.ligand_frame();
    const StereoConfigurationForm& conf = v.form->configuration;
    if (!conf.as_kinded()) {
      // A frame of more than six ligands whose constraints need a
      // permutation to follow a reordering keeps the order it has.
      if (!reframer.reframe_atom(StereoAtomId(s), sort_ligand_frame(ligands).second) &&
          ligands.size() <= chem::MAX_DEGREE)
        stop("integrity established a valid kindless stereo-atom frame");
      continue;
    }
    auto frame = canonical_kinded_stereo_frame(ligands, conf);
    if (!frame) return std::unexpected(contradiction());
    if (!*frame) stop("integrity established the kinded stereo-atom frame degree");
    if (!reframer.reframe_atom(StereoAtomId(s), position_order_from_permutation((*frame)->actions.front())))
      stop("canonicalization generates a valid stereo-atom frame action");
  }
  for (std::uint32_t s = 0; s < r.stereo_bond_count(); ++s) {
    const auto v = r.stereo_bond(StereoBondId(s));
    const auto ligands = v.ligand_frame();
    const StereoConfigurationForm& conf = v.form->configuration;
    if (!conf.as_kinded()) {
      if (!reframer.reframe_bond(StereoBondId(s), sort_ligand_frame(ligands).second) &&
          ligands.size() <= chem::MAX_DEGREE)
        stop("integrity established a valid kindless stereo-bond frame");
      continue;
    }
    auto frame = canonical_kinded_stereo_frame(ligands, conf);
    if (!frame) return std::unexpected(contradiction());
    if (!*frame) stop("integrity established the kinded stereo-bond frame degree");
    if (!reframer.reframe_bond(StereoBondId(s), position_order_from_permutation((*frame)->actions.front())))
      stop("canonicalization generates a valid stereo-bond frame action");
  }
  return Molecule::from_entries(std::move(e));
}

Canonicalized<Molecule> canonicalize_at(const Molecule& m, CanonicalizeLevel level, bool para_stereo) {
  if (auto e = check_integrity(m)) return std::unexpected(integrity(std::move(*e)));
  auto outcome = run_search(m, level, para_stereo);
  if (!outcome) return std::unexpected(outcome.error());
  const auto c = correspondence_from_order(m, outcome->graph, outcome->winner.order);
  auto renumbered = try_remap(m, c);
  if (!renumbered) stop("molecule remapping requires an integrity-valid source and a complete dense correspondence");
  Molecule r = std::move(*renumbered);
  if (level == CanonicalizeLevel::Structure) {
    auto framed = canonical_frames(std::move(r));
    if (!framed) return std::unexpected(framed.error());
    r = std::move(*framed);
  }
  auto normal = normalize_molecule(std::move(r));
  if (!normal) return std::unexpected(contradiction());
  return std::move(*normal);
}

template <class Id>
graph::Correspondence<Id> family_images(const std::vector<std::uint32_t>& images) {
  std::vector<Id> ids;
  ids.reserve(images.size());
  for (auto i : images) ids.push_back(Id(i));
  return graph::Correspondence<Id>::from_images(std::span<const Id>(ids), ids.size());
}

// Whether a value is its own normal form, asked of its normalisation (a
// value that would change, or has no normal form, answers false and is left
// to the full normalisation).
// Out of line: most fields are told from their kind.
template <class F>
[[gnu::noinline]] bool borrowed_normal(const F& f) {
  const auto n = normalized(f);
  return n && n->is_borrowed();
}

// The same told from the kind alone where it can be: literals and
// undetermined values are their own normal forms, and most fields of a
// molecule read from text are one or the other.
inline bool field_normal(const NumForm& f) {
  const auto k = f.kind();
  return k == NumForm::Kind::Lit || k == NumForm::Kind::Undetermined || borrowed_normal(f);
}
inline bool field_normal(const ElementForm& f) {
  const auto k = f.kind();
  return k == ElementForm::Kind::Lit || k == ElementForm::Kind::Undetermined || borrowed_normal(f);
}
inline bool field_normal(const IsotopeMassForm& f) {
  return f.kind() <= IsotopeMassForm::Kind::Lit || borrowed_normal(f);
}
template <class F>
bool field_normal(const F& f) {
  return borrowed_normal(f);
}

// Whether every field of a form is its own normal form, told without a copy.
template <class... Fields>
bool fields_normal(const Fields&... fields) {
  return (field_normal(fields) && ...);
}

template <class T>
constexpr bool is_valence_state = false;
template <class N>
constexpr bool is_valence_state<ValenceStateForm<N>> = true;

// Whether a constraint entry's value is determined and its own normal form;
// a stereo flag is when its coset is written in canonical form.
template <class P>
bool entry_value_normal(const P& value) {
  if constexpr (std::is_same_v<P, NumForm>) {
    if (value.kind() == NumForm::Kind::Lit) return true;
  } else if constexpr (is_valence_state<P>) {
    // A valence state: absent, or present with a literal or undetermined
    // count.
    if (value.kind() == P::Kind::Absent) return true;
    if (const NumForm* c = value.count();
        c != nullptr && (c->kind() == NumForm::Kind::Lit || c->kind() == NumForm::Kind::Undetermined))
      return true;
  }
  if (is_undetermined(value)) return false;
  if constexpr (requires {
                  value.coset();
                  P::kind;
                }) {
    const StereoCoset* c = value.coset();
    if (c == nullptr || c->kind() == StereoCoset::Kind::Lit) return true;
    const auto canonical = canon_coset(StereoCoset(*c), P::kind);
    return canonical && *canonical == *c;
  } else {
    return borrowed_normal(value);
  }
}

// A constraint set is normal when no entry is undetermined and every entry
// is normal.
template <class Set>
bool entries_normal(const Set& s) {
  for (const auto& e : s.entries())
    if (!std::visit([](const auto& alt) { return entry_value_normal(alt.value); }, e.node())) return false;
  return true;
}

// An unpaired-electrons form is normal exactly when its two counts are.
bool normal_as_written(const AtomForm& a) {
  return fields_normal(a.element, a.isotope_mass, a.charge, a.implicit_hydrogens, a.lone_pairs,
                       a.unpaired_electrons.count, a.unpaired_electrons.multiplicity) &&
         entries_normal(a.constraints);
}
bool normal_as_written(const BondForm& b) {
  return fields_normal(b.order, b.charge, b.unpaired_electrons.count, b.unpaired_electrons.multiplicity) &&
         entries_normal(b.constraints);
}
template <class Form>
bool normal_as_written(const Form&) {
  return false;
}

// The normal forms of one family, or none when every form is its own normal
// form (the family is then left as it is, unshared and uncopied); false on a
// contradiction.
template <class Form, class Normalize>
bool normalize_family(std::span<const Form> forms, std::optional<std::vector<Form>>& out, Normalize&& normalize) {
  // Equal forms have equal normal forms: the last few distinct forms met
  // (most entities of a molecule repeat a handful) are normalised once.
  constexpr std::size_t kRecent = 8;
  struct Recent {
    const Form* source = nullptr;
    std::size_t index = 0;  // its normal form in `out`, once `out` is held
  };
  std::array<Recent, kRecent> recent{};
  std::size_t held = 0, next = 0;
  const auto remember = [&](const Form& f, std::size_t index) {
    recent[next] = {&f, index};
    next = (next + 1) % kRecent;
    held = std::min(held + 1, kRecent);
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const Form& f = forms[i];
    if (normal_as_written(f)) {
      if (out) out->push_back(f);
      continue;
    }
    const auto end = recent.begin() + static_cast<std::ptrdiff_t>(held);
    const auto hit = std::find_if(recent.begin(), end, [&](const Recent& r) { return *r.source == f; });
    if (hit != end) {
      if (out) out->push_back((*out)[hit->index]);
      continue;
    }
    auto n = normalize(Form(f));
    if (!n) return false;
    if (!out) {
      if (*n == f) {
        remember(f, i);
        continue;
      }
      // The first form that changes: the ones before it were their own
      // normal forms.
      out.emplace();
      out->reserve(forms.size());
      out->assign(forms.begin(), forms.begin() + static_cast<std::ptrdiff_t>(i));
    }
    remember(f, out->size());
    out->push_back(std::move(*n));
  }
  return true;
}

template <class Set>
auto set_forms(const Set& s) {
  return s.forms();
}

// Whether the molecule is its own normal form, told without a copy: every
// form normal and no molecule constraints (a list is left to the full
// normalisation, which sorts it).
bool already_normal(const Molecule& m) {
  if (!m.constraints().entries().empty()) return false;
  const auto norm = [](auto&& f) { return normalize(std::move(f)); };
  const auto normal = [&]<class Form>(std::span<const Form> forms) {
    // Most forms are normal as written: the family is asked of the rest only
    // from the first that is not.
    std::size_t i = 0;
    while (i < forms.size() && normal_as_written(forms[i])) ++i;
    if (i == forms.size()) return true;
    std::optional<std::vector<Form>> out;
    return normalize_family(forms.subspan(i), out, norm) && !out;
  };
  return normal(m.atom_forms()) && normal(m.bond_forms()) && normal(set_forms(m.dative_bonds())) &&
         normal(set_forms(m.aromatic_systems())) && normal(set_forms(m.multicenter_bonds())) &&
         normal(set_forms(m.noncovalent_bonds())) && normal(set_forms(m.stereo_atoms())) &&
         normal(set_forms(m.stereo_bonds()));
}

}  // namespace

std::pair<CanonicalKeyValue, CanonicalKeyValue> electron_occurrence_fields(std::span<const AtomId> members,
                                                                           const ElectronCountsForm& electrons,
                                                                           std::span<const std::uint64_t> positions) {
  const auto* counts = electrons.counts();
  if (counts == nullptr) {
    std::vector<std::uint64_t> ps;
    ps.reserve(members.size());
    for (AtomId a : members) ps.push_back(positions[a.index()]);
    return {positions_list(std::move(ps)), variant(0)};
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> pairs;
  const std::size_t n = std::min(members.size(), counts->size());
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(positions[members[i].index()], (*counts)[i]);
  std::ranges::sort(pairs);
  Keys ps, cs;
  for (const auto& [p, k] : pairs) {
    ps.push_back(Key::unsigned_(p));
    cs.push_back(Key::signed_(k));
  }
  Keys one;
  one.push_back(Key::list(std::move(cs)));
  return {Key::list(std::move(ps)), variant(1, std::move(one))};
}

Normalized<CanonicalCandidate> topology_candidate(const Molecule& m, const IncidenceGraph& g,
                                                  std::span<const NodeId> leaf) {
  auto v = value_keys(m, false);
  if (!v) return std::unexpected(v.error());
  std::vector<std::uint64_t> position;
  return topology_from(*v, m, g, leaf, position);
}

Normalized<CanonicalCandidate> constitution_candidate(const Molecule& m, const IncidenceGraph& g,
                                                      std::span<const NodeId> leaf) {
  auto v = value_keys(m, true);
  if (!v) return std::unexpected(v.error());
  std::vector<std::uint64_t> position;
  CanonicalCandidate c = topology_from(*v, m, g, leaf, position);
  constitution_extend(c, *v, m, g, position);
  return c;
}

MoleculeCorrespondence molecule_correspondence(const std::array<std::vector<std::uint32_t>, 8>& images) {
  return MoleculeCorrespondence{family_images<AtomId>(images[0]),
                                family_images<BondId>(images[1]),
                                family_images<DativeBondId>(images[2]),
                                family_images<AromaticSystemId>(images[3]),
                                family_images<MulticenterBondId>(images[4]),
                                family_images<NoncovalentBondId>(images[5]),
                                family_images<StereoAtomId>(images[6]),
                                family_images<StereoBondId>(images[7])};
}

MoleculeCorrespondence correspondence_from_order(const Molecule& m, const IncidenceGraph& g,
                                                 std::span<const NodeId> order) {
  const auto counts = family_counts(m);
  std::array<std::vector<std::uint32_t>, 8> images;
  for (std::size_t f = 0; f < 8; ++f) {
    images[f].resize(counts[f]);
    for (std::size_t k = 0; k < counts[f]; ++k) images[f][k] = static_cast<std::uint32_t>(k);
  }
  std::array<std::uint32_t, 8> next{};
  std::array<std::uint64_t, 9> first{};
  for (std::size_t f = 0; f < 8; ++f) first[f + 1] = first[f] + g.counts[f];
  for (NodeId n : order) {
    if (n.index() >= first[8]) node_out_of_range(n);
    std::size_t f = 0;
    while (n.index() >= first[f + 1]) ++f;
    images[f].at(n.index() - first[f]) = next[f]++;
  }
  return molecule_correspondence(images);
}

std::optional<std::vector<std::uint32_t>> inverse_position_order(std::span<const std::uint32_t> order) {
  const std::size_t n = order.size();
  std::vector<std::uint32_t> out(n);
  std::vector<bool> seen(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = order[i];
    if (v >= n || seen[v]) return std::nullopt;
    seen[v] = true;
    out[v] = static_cast<std::uint32_t>(i);
  }
  return out;
}

Normalized<Molecule> normalize_molecule(Molecule m) {
  const auto write = [](auto& forms, const char* message) {
    return [&forms, message, i = std::size_t{0}](auto&&) mutable {
      check(i < forms.size(), message);
      return std::move(forms[i++]);
    };
  };
  const auto norm = [](auto&& f) { return normalize(std::move(f)); };
  // A family whose forms are all normal already is not written (nor copied).
  const auto family = [&]<class Form>(std::span<const Form> forms, const char* message, auto&& modify) {
    std::optional<std::vector<Form>> out;
    if (!normalize_family(forms, out, norm)) return false;
    if (out) modify(write(*out, message));
    return true;
  };
  bool normal = family(m.atom_forms(), "one normalized form per atom", [&](auto&& w) { m.modify_atoms(w); });
  normal = normal && family(m.bond_forms(), "one normalized form per bond", [&](auto&& w) { m.modify_bonds(w); });
  normal = normal && family(set_forms(m.dative_bonds()), "one normalized form per dative bond",
                            [&](auto&& w) { m.modify_dative_bonds(w); });
  normal = normal && family(set_forms(m.aromatic_systems()), "one normalized form per aromatic system",
                            [&](auto&& w) { m.modify_aromatic_systems(w); });
  normal = normal && family(set_forms(m.multicenter_bonds()), "one normalized form per multicenter bond",
                            [&](auto&& w) { m.modify_multicenter_bonds(w); });
  normal = normal && family(set_forms(m.noncovalent_bonds()), "one normalized form per noncovalent bond",
                            [&](auto&& w) { m.modify_noncovalent_bonds(w); });
  normal = normal && family(set_forms(m.stereo_atoms()), "one normalized form per stereo atom",
                            [&](auto&& w) { m.modify_stereo_atoms(w); });
  normal = normal && family(set_forms(m.stereo_bonds()), "one normalized form per stereo bond",
                            [&](auto&& w) { m.modify_stereo_bonds(w); });
  if (!normal) return std::unexpected(Contradiction{});
  auto constraints = normalize_logical_constraints(m.constraints().entries(), true);
  if (!constraints) return std::unexpected(Contradiction{});
  m.constraints_mut() = Constraints(std::move(*constraints));
  return m;
}

namespace {

// The molecule itself where it is its own normal form, else its normalised
// copy.
Normalized<MaybeOwned<Molecule>> normal_form(const Molecule& m) {
  if (already_normal(m)) return MaybeOwned<Molecule>::borrowed(m);
  auto n = normalize_molecule(m);
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<Molecule>::owned(std::move(*n));
}

}  // namespace

std::uint64_t canonical_search_budget(std::size_t adapter_nodes) {
  return (std::uint64_t{1} << 14) + 16 * static_cast<std::uint64_t>(adapter_nodes);
}

Canonicalized<Molecule> canonicalize_topology(const Molecule& m) {
  return canonicalize_at(m, CanonicalizeLevel::Topology, false);
}

Canonicalized<Molecule> canonicalize_constitution(const Molecule& m) {
  return canonicalize_at(m, CanonicalizeLevel::Constitution, false);
}

Canonicalized<Molecule> canonicalize_structure(const Molecule& m, bool para_stereo) {
  return canonicalize_at(m, CanonicalizeLevel::Structure, para_stereo);
}

Canonicalized<std::pair<Molecule, MoleculeCorrespondence>> canonicalize_full_with_options(
    const Molecule& m, bool para_stereo, const SearchOptions& options) {
  if (auto e = check_integrity(m)) return std::unexpected(integrity(std::move(*e)));
  auto normal = normal_form(m);
  if (!normal) return std::unexpected(contradiction());
  const Molecule& n = normal->get();
  auto outcome = run_search(n, CanonicalizeLevel::Full, para_stereo, true,
                            "structure descriptors established complete normalization", options.order_branches);
  if (!outcome) return std::unexpected(outcome.error());
  auto c = correspondence_from_order(n, outcome->graph, outcome->winner.order);
  auto choice = complete_choice(n, outcome->graph, outcome->winner.order);
  if (!choice) return std::unexpected(contradiction());
  return std::pair{std::move(choice->molecule), std::move(c)};
}

Canonicalized<std::pair<Molecule, MoleculeCorrespondence>> canonicalize_full(const Molecule& m, bool para_stereo) {
  return canonicalize_full_with_options(m, para_stereo, SearchOptions{backend_canonical_branch_order, false});
}

Canonicalized<std::pair<Molecule, MoleculeCorrespondence>> canonicalize_with_correspondence(Molecule m,
                                                                                            bool para_stereo) {
  return canonicalize_full(m, para_stereo);
}

Canonicalized<Molecule> canonicalize(Molecule m, bool para_stereo) {
  auto r = canonicalize_full(m, para_stereo);
  if (!r) return std::unexpected(r.error());
  return std::move(r->first);
}

bool canonical_eq(const Molecule& a, const Molecule& b, bool para_stereo) {
  return canonical_eq_by(a, b, CanonicalizeLevel::Full, para_stereo);
}

Canonicalized<std::pair<CanonicalCandidate, MoleculeCorrespondence>> canonical_candidate_by(const Molecule& m,
                                                                                            CanonicalizeLevel level,
                                                                                            bool para_stereo,
                                                                                            bool prune_orbits) {
  if (auto e = check_integrity(m)) return std::unexpected(integrity(std::move(*e)));
  std::optional<MaybeOwned<Molecule>> normal;
  if (level == CanonicalizeLevel::Full) {
    auto n = normal_form(m);
    if (!n) return std::unexpected(contradiction());
    normal = std::move(*n);
  }
  const Molecule& searched = normal ? normal->get() : m;
  auto outcome = run_search(searched, level, para_stereo, prune_orbits);
  if (!outcome) return std::unexpected(outcome.error());
  auto c = correspondence_from_order(searched, outcome->graph, outcome->winner.order);
  return std::pair{std::move(outcome->winner), std::move(c)};
}

Canonicalized<CanonicalComparisonKey> canonical_key_by(const Molecule& m, CanonicalizeLevel level, bool para_stereo) {
  if (auto e = check_integrity(m)) return std::unexpected(integrity(std::move(*e)));
  if (level == CanonicalizeLevel::Full) {
    auto n = normal_form(m);
    if (!n) return std::unexpected(contradiction());
    auto outcome = run_search(n->get(), level, para_stereo, true,
                              "normalized structure descriptors established complete normalization");
    if (!outcome) return std::unexpected(outcome.error());
    return std::move(outcome->winner.key);
  }
  auto outcome = run_search(m, level, para_stereo);
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(outcome->winner.key);
}

Canonicalized<Molecule> canonicalize_by(Molecule m, CanonicalizeLevel level, bool para_stereo) {
  switch (level) {
    case CanonicalizeLevel::Topology: return canonicalize_topology(m);
    case CanonicalizeLevel::Constitution: return canonicalize_constitution(m);
    case CanonicalizeLevel::Structure: return canonicalize_structure(m, para_stereo);
    case CanonicalizeLevel::Full: break;
  }
  return canonicalize(std::move(m), para_stereo);
}

bool canonical_eq_by(const Molecule& a, const Molecule& b, CanonicalizeLevel level, bool para_stereo) {
  if (a == b) return true;
  // At Full as at every level: both keys, a first.
  const auto ka = canonical_key_by(a, level, para_stereo);
  const auto kb = canonical_key_by(b, level, para_stereo);
  if (ka && kb) return *ka == *kb;
  if (!ka && !kb) {
    return ka.error().kind() == MoleculeCanonicalizeError::Kind::Contradiction &&
           kb.error().kind() == MoleculeCanonicalizeError::Kind::Contradiction;
  }
  return false;
}

}  // namespace vesk::ir
