#include "vesk/chemistry/aromaticity/aromaticity.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "vesk/base/debug.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/union_find.hpp"

namespace vesk::chemistry {

namespace {

struct WordsHash {
  template <class V>
  std::size_t operator()(const V& v) const {
    return static_cast<std::size_t>(XXH3_64bits(v.data(), v.size() * sizeof(typename V::value_type)));
  }
};

AtomSet sorted_atoms(const ir::Ring& ring) {
  AtomSet s(ring.atoms.begin(), ring.atoms.end());
  std::ranges::sort(s);
  return s;
}

}  // namespace

std::string AromaticityInconsistency::message() const {
  using I = AromaticityInconsistency;
  switch (kind()) {
    case Kind::InvalidAromaticValence:
      return fmt::format("aromatic valence at atom {} cannot produce a valid aromatic system",
                         debug(std::get<I::InvalidAromaticValence>(error).atom));
    case Kind::UnrealizableSystem:
      return fmt::format("aromatic system {} is not realizable under the selected model",
                         debug(std::get<I::UnrealizableSystem>(error).system));
    case Kind::AromaticValenceMismatch: {
      const auto& m = std::get<I::AromaticValenceMismatch>(error);
      return fmt::format("aromatic valence at atom {} disagrees with aromatic system {}", debug(m.atom),
                         debug(m.system));
    }
    case Kind::BondConstraintMismatch: {
      const auto& m = std::get<I::BondConstraintMismatch>(error);
      return fmt::format("aromatic constraint at bond {} disagrees with aromatic system {}", debug(m.bond),
                         debug(m.system));
    }
  }
  stop("aromaticity inconsistency kind");
}

// ---------------------------------------------------------------------------
// Union cache: the sorted ring atom lists of the ring set, and the unions per
// list of candidate rings.

std::string UnionBudgetExceeded::message() const {
  return fmt::format("ring unions exceeded their budget of {} units", limit);
}

struct HueckelUnionCache::Impl {
  std::uint64_t budget = hueckel_union_budget;  // what the searches in each ring system may spend
  bool exhausted = false;
  // The atoms of ring r ascending, at ring_atoms[ring_offsets[r], ring_offsets[r + 1]).
  std::vector<AtomId> ring_atoms;
  std::vector<std::uint32_t> ring_offsets;
  // Each ring's ring system (rings joined through shared atoms), and what
  // the searches in each system have left of their budget.
  std::vector<std::uint32_t> system_of_ring;
  std::vector<std::uint64_t> units;
  // Per ring system: whether a search there reached `max_unions`.
  std::vector<char> capped;
  // The rings of each ring system, ascending, at
  // system_ring_ids[system_offsets[s], system_offsets[s + 1]) (built when
  // first asked for).
  std::vector<ir::RingId> system_ring_ids;
  std::vector<std::uint32_t> system_offsets;
  graph::UnionFind atom_forest;
  std::unordered_map<std::vector<std::uint32_t>, std::vector<AtomSet>, WordsHash> unions;
  // Scratch reused by every perception through this cache.
  std::vector<std::uint32_t> key;
  std::vector<ir::RingId> candidates;
  std::vector<std::span<const AtomId>> recorded;
  std::vector<std::uint32_t> first_set;  // per atom: the first recorded set holding it, or none
  graph::UnionFind classes;              // the recorded sets, joined where they share an atom
  std::vector<std::uint32_t> group_of, by_group, listed;
  std::vector<AtomId> merged;

  // The sorted atom lists of the ring set's rings and their ring systems,
  // each system with a whole budget, built once per ring set.
  void claim(const ir::RingSet& rings) {
    const auto all = rings.rings();
    if (ring_offsets.size() == all.size() + 1) return;
    ring_atoms.clear();
    ring_offsets.assign(1, 0);
    std::size_t atom_count = 0;
    for (const ir::Ring& ring : all) {
      const auto from = static_cast<std::ptrdiff_t>(ring_atoms.size());
      ring_atoms.insert(ring_atoms.end(), ring.atoms.begin(), ring.atoms.end());
      std::sort(ring_atoms.begin() + from, ring_atoms.end());
      ring_offsets.push_back(static_cast<std::uint32_t>(ring_atoms.size()));
      if (!ring.atoms.empty()) atom_count = std::max(atom_count, ring_atoms.back().index() + 1);
    }
    atom_forest.reset(atom_count);
    for (std::size_t r = 0; r < all.size(); ++r)
      for (std::uint32_t i = ring_offsets[r]; i < ring_offsets[r + 1]; ++i)
        atom_forest.union_(ring_atoms[ring_offsets[r]].index(), ring_atoms[i].index());
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> system_of_root(atom_count, kNone);
    system_of_ring.assign(all.size(), 0);
    std::uint32_t systems = 0;
    for (std::size_t r = 0; r < all.size(); ++r) {
      if (ring_offsets[r] == ring_offsets[r + 1]) continue;
      std::uint32_t& s = system_of_root[atom_forest.find(ring_atoms[ring_offsets[r]].index())];
      if (s == kNone) s = systems++;
      system_of_ring[r] = s;
    }
    units.assign(std::max<std::uint32_t>(systems, 1), budget);
    capped.assign(units.size(), 0);
    system_ring_ids.clear();
    system_offsets.clear();
  }
  void list_systems() {
    if (!system_offsets.empty()) return;
    system_offsets.assign(units.size() + 1, 0);
    const std::size_t count = ring_offsets.size() - 1;
    for (std::size_t r = 0; r < count; ++r)
      if (ring_offsets[r] != ring_offsets[r + 1]) ++system_offsets[system_of_ring[r] + 1];
    for (std::size_t s = 0; s + 1 < system_offsets.size(); ++s) system_offsets[s + 1] += system_offsets[s];
    system_ring_ids.resize(system_offsets.back());
    std::vector<std::uint32_t> at(system_offsets.begin(), system_offsets.end() - 1);
    for (std::size_t r = 0; r < count; ++r)
      if (ring_offsets[r] != ring_offsets[r + 1]) system_ring_ids[at[system_of_ring[r]]++] = ir::RingId::from_index(r);
  }
  std::span<const AtomId> ring(ir::RingId r) const {
    return std::span<const AtomId>(ring_atoms)
        .subspan(ring_offsets[r.index()], ring_offsets[r.index() + 1] - ring_offsets[r.index()]);
  }
};

HueckelUnionCache::HueckelUnionCache() : impl_(std::make_unique<Impl>()) {}
HueckelUnionCache::~HueckelUnionCache() = default;
HueckelUnionCache::HueckelUnionCache(HueckelUnionCache&&) noexcept = default;
HueckelUnionCache& HueckelUnionCache::operator=(HueckelUnionCache&&) noexcept = default;

void HueckelUnionCache::clear() {
  // Clearing walks every bucket: a table grown by one large ring set is
  // dropped instead, so that the next small one costs nothing.
  if (impl_->unions.bucket_count() > 64)
    impl_->unions = {};
  else
    impl_->unions.clear();
  impl_->ring_atoms.clear();
  impl_->ring_offsets.clear();
  impl_->system_of_ring.clear();
  impl_->units.clear();
  impl_->capped.clear();
  impl_->system_ring_ids.clear();
  impl_->system_offsets.clear();
  impl_->exhausted = false;
}

std::uint32_t HueckelUnionCache::system_of(const ir::RingSet& rings, ir::RingId r) {
  impl_->claim(rings);
  check(r.index() < impl_->system_of_ring.size(), "a ring of the ring set");
  return impl_->system_of_ring[r.index()];
}

std::span<const ir::RingId> HueckelUnionCache::system_rings(const ir::RingSet& rings, ir::RingId r) {
  const std::uint32_t s = system_of(rings, r);
  impl_->list_systems();
  return std::span<const ir::RingId>(impl_->system_ring_ids)
      .subspan(impl_->system_offsets[s], impl_->system_offsets[s + 1] - impl_->system_offsets[s]);
}

bool HueckelUnionCache::exhausted() const { return impl_->exhausted; }

bool HueckelUnionCache::exhausted_at(std::span<const ir::RingId> rings) const {
  if (!impl_->exhausted) return false;
  return std::ranges::any_of(rings, [&](ir::RingId r) {
    return r.index() < impl_->system_of_ring.size() && impl_->units[impl_->system_of_ring[r.index()]] == 0;
  });
}

bool HueckelUnionCache::capped_at(std::span<const ir::RingId> rings) const {
  return std::ranges::any_of(rings, [&](ir::RingId r) {
    return r.index() < impl_->system_of_ring.size() && impl_->capped[impl_->system_of_ring[r.index()]] != 0;
  });
}

void HueckelUnionCache::set_budget(std::uint64_t units) {
  impl_->budget = units;
  std::ranges::fill(impl_->units, units);
  impl_->exhausted = false;
}

const std::vector<AtomSet>& HueckelUnionCache::unions(const HueckelAromaticity& rule, const ir::RingSet& rings,
                                                      std::span<const ir::RingId> candidate_rings) {
  std::vector<std::uint32_t>& key = impl_->key;
  key.clear();
  for (ir::RingId r : candidate_rings) key.push_back(r.value);
  auto it = impl_->unions.find(key);
  if (it == impl_->unions.end()) {
    impl_->claim(rings);
    auto [unions, complete] =
        rule.enumerate_unions_within(rings, candidate_rings, impl_->system_of_ring, impl_->units, impl_->capped);
    if (!complete) impl_->exhausted = true;
    it = impl_->unions.emplace(key, std::move(unions)).first;
  }
  return it->second;
}

namespace {

// The keys (sorted ring lists) of the unions found so far: the lists flat,
// found through an open-addressed table of their hashes.
class SeenKeys {
 public:
  void clear() {
    keys_.clear();
    offsets_.assign(1, 0);
    hashes_.clear();
    slots_.assign(kFirstSlots, 0);
  }
  // Adds the key unless present; whether it was added.
  bool insert(std::span<const std::uint32_t> key) {
    const std::uint64_t h = XXH3_64bits(key.data(), key.size() * sizeof(std::uint32_t));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) break;
      const std::size_t k = slot - 1;
      if (hashes_[k] == h &&
          std::ranges::equal(key, std::span(keys_).subspan(offsets_[k], offsets_[k + 1] - offsets_[k])))
        return false;
    }
    keys_.insert(keys_.end(), key.begin(), key.end());
    offsets_.push_back(static_cast<std::uint32_t>(keys_.size()));
    hashes_.push_back(h);
    if (2 * hashes_.size() > slots_.size()) {
      slots_.assign(2 * slots_.size(), 0);
      for (std::size_t k = 0; k < hashes_.size(); ++k) place(k);
    } else {
      place(hashes_.size() - 1);
    }
    return true;
  }

 private:
  static constexpr std::size_t kFirstSlots = 16;
  void place(std::size_t k) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hashes_[k] & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(k + 1);
  }
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> slots_;
};

// The working tables of `enumerate_unions`, reused by each thread's calls.
struct UnionWork {
  std::vector<std::uint32_t> candidate_ids;
  // Candidate k's candidate neighbours (ring ids, ascending) at
  // neighbors[neighbor_offsets[k], neighbor_offsets[k + 1]).
  std::vector<std::uint32_t> neighbors, neighbor_offsets;
  graph::UnionFind forest;
  std::vector<std::uint32_t> group_of, group_of_root, by_group, listed;
  // Group g's atoms ascending at group_atoms[group_offsets[g], group_offsets[g + 1]).
  std::vector<AtomId> group_atoms;
  std::vector<std::uint32_t> group_offsets;
  // Candidate k's atoms as bits of its group's numbering at
  // ring_bits[bit_offsets[k], bit_offsets[k + 1]).
  std::vector<std::uint64_t> ring_bits;
  std::vector<std::uint32_t> bit_offsets;
  std::vector<std::uint32_t> ring_stack, length_stack, path, key, grow;
  std::vector<std::uint64_t> atom_stack, atoms;
  std::vector<std::uint64_t> kept;  // unions kept per group
  SeenKeys seen;
};

// Tables past this many entries are not kept for the next call.
constexpr std::size_t kUnionWorkKeep = 65536;

}  // namespace

std::expected<std::vector<AtomSet>, UnionBudgetExceeded> HueckelAromaticity::enumerate_unions(
    const ir::RingSet& rings, std::span<const ir::RingId> candidate_rings) const {
  std::uint64_t units = hueckel_union_budget;
  auto [unions, complete] = enumerate_unions_within(rings, candidate_rings, units);
  if (!complete) return std::unexpected(UnionBudgetExceeded{hueckel_union_budget});
  return std::move(unions);
}

std::pair<std::vector<AtomSet>, bool> HueckelAromaticity::enumerate_unions_within(
    const ir::RingSet& rings, std::span<const ir::RingId> candidate_rings, std::uint64_t& units) const {
  return enumerate_unions_within(rings, candidate_rings, {}, std::span(&units, 1));
}

std::pair<std::vector<AtomSet>, bool> HueckelAromaticity::enumerate_unions_within(
    const ir::RingSet& rings, std::span<const ir::RingId> candidate_rings, std::span<const std::uint32_t> pool_of_ring,
    std::span<std::uint64_t> pools, std::span<char> capped) const {
  std::pair<std::vector<AtomSet>, bool> out{{}, true};
  std::vector<AtomSet>& unions = out.first;
  if (ring_limits.max_ring_count <= 1 || ring_limits.max_unions == 0 || candidate_rings.size() < 2) return out;
  check(!pools.empty(), "a union search needs a budget");
  // The pool the current start's search spends from (a search never leaves
  // its start's group of neighbouring rings, so its ring system).
  std::uint64_t* units = pools.data();
  // Spends `n` units; false (and the search over) when they run out.
  const auto spend = [&](std::size_t n) {
    if (*units < n) {
      *units = 0;
      out.second = false;
      return false;
    }
    *units -= n;
    return true;
  };
  const auto all = rings.rings();
  const std::size_t ring_count = all.size();

  thread_local std::unique_ptr<UnionWork> spare;
  std::unique_ptr<UnionWork> lease = spare ? std::move(spare) : std::make_unique<UnionWork>();
  struct GiveBack {
    std::unique_ptr<UnionWork>& to;
    std::unique_ptr<UnionWork>& work;
    ~GiveBack() {
      if (!to && work->atom_stack.capacity() <= kUnionWorkKeep && work->group_atoms.capacity() <= kUnionWorkKeep)
        to = std::move(work);
    }
  } give_back{spare, lease};
  UnionWork& w = *lease;

  // The candidates numbered locally, and their candidate neighbours (fused
  // or bridged, by ring id).
  std::vector<std::uint32_t>& candidate_ids = w.candidate_ids;
  candidate_ids.clear();
  for (ir::RingId r : candidate_rings) {
    check(r.index() < ring_count, "candidate ring must belong to the ring set");
    candidate_ids.push_back(r.value);
  }
  std::ranges::sort(candidate_ids);
  candidate_ids.erase(std::unique(candidate_ids.begin(), candidate_ids.end()), candidate_ids.end());
  const std::size_t count = candidate_ids.size();
  constexpr std::uint32_t kNotCandidate = UINT32_MAX;
  const auto local_ring = [&](std::uint32_t id) {
    const auto it = std::ranges::lower_bound(candidate_ids, id);
    return it != candidate_ids.end() && *it == id ? static_cast<std::uint32_t>(it - candidate_ids.begin())
                                                  : kNotCandidate;
  };
  graph::UnionFind& forest = w.forest;
  forest.reset(count);
  w.neighbors.clear();
  w.neighbor_offsets.assign(1, 0);
  for (std::size_t k = 0; k < count; ++k) {
    // A ring's list is ascending by ring id, one relation per ring.
    for (const auto& [x, relation] : rings.graph().neighbors(ir::RingId(candidate_ids[k]))) {
      if (relation != ir::RingRelation::Fused && relation != ir::RingRelation::Bridged) continue;
      const std::uint32_t l = local_ring(x.value);
      if (l == kNotCandidate) continue;
      w.neighbors.push_back(x.value);
      forest.union_(k, l);
    }
    w.neighbor_offsets.push_back(static_cast<std::uint32_t>(w.neighbors.size()));
  }
  const auto neighbors_of = [&](std::uint32_t k) {
    return std::span(w.neighbors).subspan(w.neighbor_offsets[k], w.neighbor_offsets[k + 1] - w.neighbor_offsets[k]);
  };

  // A search never leaves the group of neighbouring candidates it starts
  // in, so each group numbers its own atoms and an atom set is a few words
  // of its group (work follows the group, not the whole ring set).
  std::vector<std::uint32_t>& group_of = w.group_of;
  group_of.resize(count);
  std::uint32_t groups = 0;
  {
    std::vector<std::uint32_t>& group_of_root = w.group_of_root;
    group_of_root.assign(count, kNotCandidate);
    for (std::uint32_t k = 0; k < count; ++k) {
      std::uint32_t& g = group_of_root[forest.find(k)];
      if (g == kNotCandidate) g = groups++;
      group_of[k] = g;
    }
    // The candidates of each group together, then each group's atoms.
    std::vector<std::uint32_t>& by_group = w.by_group;
    by_group.assign(groups + 1, 0);
    for (std::uint32_t k = 0; k < count; ++k) ++by_group[group_of[k] + 1];
    for (std::uint32_t g = 0; g < groups; ++g) by_group[g + 1] += by_group[g];
    std::vector<std::uint32_t>& listed = w.listed;
    listed.resize(count);
    for (std::uint32_t k = 0; k < count; ++k) listed[by_group[group_of[k]]++] = k;
    w.group_atoms.clear();
    w.group_offsets.assign(1, 0);
    for (std::uint32_t g = 0, at = 0; g < groups; ++g) {
      const auto from = static_cast<std::ptrdiff_t>(w.group_atoms.size());
      for (; at < count && group_of[listed[at]] == g; ++at) {
        const auto& atoms = all[candidate_ids[listed[at]]].atoms;
        w.group_atoms.insert(w.group_atoms.end(), atoms.begin(), atoms.end());
      }
      std::sort(w.group_atoms.begin() + from, w.group_atoms.end());
      w.group_atoms.erase(std::unique(w.group_atoms.begin() + from, w.group_atoms.end()), w.group_atoms.end());
      w.group_offsets.push_back(static_cast<std::uint32_t>(w.group_atoms.size()));
    }
  }
  const auto numbering_of = [&](std::uint32_t k) {
    const std::uint32_t g = group_of[k];
    return std::span<const AtomId>(w.group_atoms)
        .subspan(w.group_offsets[g], w.group_offsets[g + 1] - w.group_offsets[g]);
  };
  const auto words_of = [&](std::uint32_t k) { return (numbering_of(k).size() + 63) / 64; };
  w.ring_bits.clear();
  w.bit_offsets.assign(1, 0);
  for (std::uint32_t k = 0; k < count; ++k) {
    const auto numbering = numbering_of(k);
    const std::size_t from = w.ring_bits.size();
    w.ring_bits.resize(from + words_of(k), 0);
    for (AtomId a : all[candidate_ids[k]].atoms) {
      const auto i = static_cast<std::size_t>(std::ranges::lower_bound(numbering, a) - numbering.begin());
      w.ring_bits[from + i / 64] |= std::uint64_t{1} << (i % 64);
    }
    w.bit_offsets.push_back(static_cast<std::uint32_t>(w.ring_bits.size()));
  }
  const auto bits_of = [&](std::uint32_t k) { return w.ring_bits.data() + w.bit_offsets[k]; };

  // The search stack, flat: entry i holds its ring count, `cap` ring slots
  // and `words` atom words (the words of the start's group).
  const std::size_t cap = static_cast<std::size_t>(
      std::min<std::uint64_t>(ring_limits.max_ring_count, static_cast<std::uint64_t>(candidate_rings.size())));
  std::vector<std::uint32_t>& ring_stack = w.ring_stack;
  std::vector<std::uint32_t>& length_stack = w.length_stack;
  std::vector<std::uint64_t>& atom_stack = w.atom_stack;
  std::vector<std::uint32_t>& path = w.path;
  std::vector<std::uint32_t>& key = w.key;
  std::vector<std::uint64_t>& atoms = w.atoms;
  ring_stack.clear();
  length_stack.clear();
  atom_stack.clear();
  w.seen.clear();
  std::size_t words = 0;
  const auto push = [&](std::span<const std::uint32_t> rings_on_path, const std::uint64_t* base,
                        const std::uint64_t* extra) {
    length_stack.push_back(static_cast<std::uint32_t>(rings_on_path.size()));
    ring_stack.insert(ring_stack.end(), rings_on_path.begin(), rings_on_path.end());
    ring_stack.resize(length_stack.size() * cap, 0);
    for (std::size_t k = 0; k < words; ++k) atom_stack.push_back(base[k] | (extra ? extra[k] : 0));
  };
  const auto to_atoms = [&](std::span<const AtomId> numbering) {
    AtomSet s;
    for (std::size_t k = 0; k < words; ++k)
      for (std::uint64_t bits = atoms[k]; bits != 0; bits &= bits - 1)
        s.push_back(numbering[k * 64 + static_cast<std::size_t>(std::countr_zero(bits))]);
    return s;
  };

  // Unions kept per group: each group of fused or bridged candidates stops
  // at `max_unions` of its own, so no group's unions depend on another's.
  std::vector<std::uint64_t>& kept = w.kept;
  kept.assign(groups, 0);
  for (ir::RingId s : candidate_rings) {
    const std::uint32_t first = s.value;
    const std::uint32_t start = local_ring(first);
    std::uint64_t& kept_here = kept[group_of[start]];
    if (kept_here >= ring_limits.max_unions) continue;
    const std::size_t pool = first < pool_of_ring.size() ? pool_of_ring[first] : 0;
    check(pool < pools.size(), "a ring's budget pool must exist");
    units = &pools[pool];
    const auto numbering = numbering_of(start);
    words = words_of(start);
    atoms.assign(words, 0);
    push(std::span(&first, 1), bits_of(start), nullptr);
    while (!length_stack.empty()) {
      // A path costs its ring slots and words when put on the stack and
      // again when taken off.
      if (!spend(cap + words)) return out;
      const std::size_t top = length_stack.size() - 1;
      path.assign(ring_stack.begin() + static_cast<std::ptrdiff_t>(top * cap),
                  ring_stack.begin() + static_cast<std::ptrdiff_t>(top * cap + length_stack[top]));
      std::copy_n(atom_stack.begin() + static_cast<std::ptrdiff_t>(top * words), words, atoms.begin());
      length_stack.pop_back();
      ring_stack.resize(top * cap);
      atom_stack.resize(top * words);
      if (path.size() >= 2) {
        key = path;
        std::ranges::sort(key);
        // A set met before was extended when first met.
        if (!w.seen.insert(key)) continue;
        unions.push_back(to_atoms(numbering));
        if (!spend(key.size() + unions.back().size())) return out;
        if (++kept_here >= ring_limits.max_unions) {
          if (pool < capped.size()) capped[pool] = 1;
          length_stack.clear();
          ring_stack.clear();
          atom_stack.clear();
          continue;
        }
      }
      if (path.size() >= cap) continue;
      // The set grows by a neighbour of any of its rings, so every connected
      // set of rings is met whatever the ring ids (a row of three whose
      // middle ring has the smallest id included), and the unions do not
      // depend on the numbering of the molecule. Neighbours are pushed in
      // ascending id, each once.
      const std::size_t length = path.size();
      w.grow.clear();
      for (std::size_t i = 0; i < length; ++i)
        for (std::uint32_t r : neighbors_of(local_ring(path[i])))
          if (r > path.front() && std::find(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length), r) ==
                                      path.begin() + static_cast<std::ptrdiff_t>(length))
            w.grow.push_back(r);
      if (!spend(w.grow.size())) return out;
      std::ranges::sort(w.grow);
      w.grow.erase(std::unique(w.grow.begin(), w.grow.end()), w.grow.end());
      path.push_back(0);
      for (std::uint32_t r : w.grow) {
        path.back() = r;
        if (!spend(cap + words)) return out;
        push(path, atoms.data(), bits_of(local_ring(r)));
      }
    }
  }
  return out;
}

std::vector<AtomSet> merge_overlapping_systems(std::vector<AtomSet> sets) {
  if (sets.size() <= 1) return sets;
  std::uint32_t max_atom = 0;
  for (const auto& s : sets)
    for (AtomId a : s) max_atom = std::max(max_atom, a.value);
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> first(static_cast<std::size_t>(max_atom) + 1, kNone);
  auto uf = graph::UnionFind::new_(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i)
    for (AtomId a : sets[i]) {
      std::uint32_t& f = first[a.index()];
      if (f != kNone)
        uf.union_(f, i);
      else
        f = static_cast<std::uint32_t>(i);
    }
  std::vector<std::uint32_t> merged_of(sets.size(), kNone);
  std::vector<AtomSet> merged;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    std::uint32_t& m = merged_of[uf.find(i)];
    if (m == kNone) {
      m = static_cast<std::uint32_t>(merged.size());
      merged.push_back(std::move(sets[i]));
    } else {
      auto& target = merged[m];
      target.insert(target.end(), sets[i].begin(), sets[i].end());
    }
  }
  for (auto& s : merged) {
    std::ranges::sort(s);
    s.erase(std::unique(s.begin(), s.end()), s.end());
  }
  return merged;
}

std::vector<PerceivedSystem> HueckelAromaticity::find_from_rings(const ir::Molecule& molecule, const ir::RingSet& rings,
                                                                 AromaticValenceLookup lookup,
                                                                 HueckelUnionCache* cache) const {
  return find_among_rings(molecule, rings, rings.ids(), lookup, cache).systems;
}

namespace {

// The rings among `ring_ids` that can hold a system: within the size limits,
// every atom a literal element of the scope with an aromatic valence.
void candidate_rings_among(const HueckelAromaticity& rule, const ir::Molecule& molecule, const ir::RingSet& rings,
                           std::span<const ir::RingId> ring_ids, AromaticValenceLookup lookup,
                           std::vector<ir::RingId>& out) {
  const auto all = rings.rings();
  const auto forms = molecule.atom_forms();
  out.clear();
  for (ir::RingId id : ring_ids) {
    check(id.index() < all.size(), "ring id must belong to the ring set");
    const auto& atoms = all[id.index()].atoms;
    if (atoms.size() < rule.ring_limits.min_ring_size || atoms.size() > rule.ring_limits.max_ring_size) continue;
    const bool ok = std::ranges::all_of(atoms, [&](AtomId a) {
      check(a.index() < forms.size(), "atom id must refer to an atom in this molecule");
      const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
      return lit && rule.scope.contains(lit->element) && lookup(a).has_value();
    });
    if (ok) out.push_back(id);
  }
}

}  // namespace

HueckelAromaticity::Found HueckelAromaticity::find_among_rings(const ir::Molecule& molecule, const ir::RingSet& rings,
                                                               std::span<const ir::RingId> ring_ids,
                                                               AromaticValenceLookup lookup,
                                                               HueckelUnionCache* cache) const {
  if (!cache) {
    HueckelUnionCache local;
    return find_among_rings(molecule, rings, ring_ids, lookup, &local);
  }
  auto& impl = cache->impl();
  impl.claim(rings);

  // 1. Candidate rings.
  std::vector<ir::RingId>& candidates = impl.candidates;
  candidate_rings_among(*this, molecule, rings, ring_ids, lookup, candidates);

  // 2. The electron test: a sum of 4n + 2, at least 2.
  const auto passes = [&](std::span<const AtomId> set) {
    std::uint64_t sum = 0;
    for (AtomId a : set) {
      const auto c = lookup(a);
      if (!c) return false;
      sum += *c;
    }
    return sum >= 2 && sum % 4 == 2;
  };

  // 3, 4. Aromatic rings, then aromatic unions (borrowed from the cache,
  // whose entries stay where they are).
  Found found;
  std::vector<std::span<const AtomId>>& recorded = impl.recorded;
  recorded.clear();
  for (ir::RingId r : candidates) {
    found.atoms_read += impl.ring(r).size();
    if (passes(impl.ring(r))) recorded.push_back(impl.ring(r));
  }
  if (ring_limits.include_unions) {
    const std::vector<AtomSet>& unions = cache->unions(*this, rings, candidates);
    found.union_count = unions.size();
    found.complete = !cache->exhausted();
    for (const auto& u : unions) {
      found.atoms_read += u.size();
      if (passes(u)) recorded.push_back(u);
    }
  }

  // 5, 6. Merge where the sets overlap (as `merge_overlapping_systems`:
  // classes in the order first met, each ascending), then one system per
  // merged set.
  const auto system_of = [&](std::span<const AtomId> members) {
    std::vector<std::int64_t> counts;
    counts.reserve(members.size());
    for (AtomId a : members) counts.push_back(lookup(a).value_or(0));
    found.systems.emplace_back(AtomSet(members.begin(), members.end()),
                               ir::AromaticSystemForm::from_electrons(std::move(counts)));
  };
  found.systems.reserve(recorded.size());
  if (recorded.size() <= 1) {
    for (const auto& set : recorded) system_of(set);
    return found;
  }
  constexpr std::uint32_t kNone = UINT32_MAX;
  const std::size_t k = recorded.size();
  graph::UnionFind& classes = impl.classes;
  classes.reset(k);
  std::vector<std::uint32_t>& first = impl.first_set;
  for (const auto& set : recorded)
    for (AtomId a : set)
      if (a.index() >= first.size()) first.resize(a.index() + 1, kNone);
  for (std::uint32_t i = 0; i < k; ++i)
    for (AtomId a : recorded[i]) {
      std::uint32_t& f = first[a.index()];
      if (f == kNone) {
        f = i;
        continue;
      }
      classes.union_(f, i);
    }
  for (const auto& set : recorded)
    for (AtomId a : set) first[a.index()] = kNone;
  // The classes numbered in the order of their first set (a class's number
  // kept at its root until every set has one), then the sets of each class
  // listed together (a counting sort).
  std::vector<std::uint32_t>& group_of = impl.group_of;
  group_of.assign(k, kNone);
  std::uint32_t groups = 0;
  for (std::uint32_t i = 0; i < k; ++i) {
    std::uint32_t& g = group_of[classes.find(i)];
    if (g == kNone) g = groups++;
    group_of[i] = g;
  }
  std::vector<std::uint32_t>& by_group = impl.by_group;
  by_group.assign(groups + 1, 0);
  for (std::uint32_t i = 0; i < k; ++i) ++by_group[group_of[i] + 1];
  for (std::uint32_t g = 0; g < groups; ++g) by_group[g + 1] += by_group[g];
  std::vector<std::uint32_t>& listed = impl.listed;
  listed.assign(k, 0);
  for (std::uint32_t i = 0; i < k; ++i) listed[by_group[group_of[i]]++] = i;
  std::vector<AtomId>& merged = impl.merged;
  for (std::uint32_t g = 0, at = 0; g < groups; ++g) {
    merged.clear();
    for (; at < k && group_of[listed[at]] == g; ++at)
      merged.insert(merged.end(), recorded[listed[at]].begin(), recorded[listed[at]].end());
    std::ranges::sort(merged);
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    system_of(merged);
  }
  return found;
}

std::vector<AtomSet> AromaticityPerceiver::claim_candidates(const ir::RingSet& rings) {
  std::vector<AtomSet> out;
  out.reserve(rings.len());
  for (const auto& ring : rings.rings()) out.push_back(sorted_atoms(ring));
  return out;
}

void AromaticityPerceiver::order_systems(std::vector<PerceivedSystem>& systems) {
  const auto by_first = [](const PerceivedSystem& a, const PerceivedSystem& b) {
    if (a.first.empty() || b.first.empty()) return a.first.empty() && !b.first.empty();
    return a.first.front() < b.first.front();
  };
  // Merged systems mostly come in order already (a stable sort of a sorted
  // list changes nothing but would take a buffer).
  if (!std::ranges::is_sorted(systems, by_first)) std::ranges::stable_sort(systems, by_first);
}

std::vector<PerceivedSystem> AromaticityPerceiver::find_systems_from_rings(const HueckelAromaticity& rule,
                                                                           const ir::Molecule& molecule,
                                                                           const ir::RingSet& rings,
                                                                           AromaticValenceLookup lookup,
                                                                           HueckelUnionCache* cache) {
  auto systems = rule.find_from_rings(molecule, rings, lookup, cache);
  order_systems(systems);
  return systems;
}

}  // namespace vesk::chemistry
