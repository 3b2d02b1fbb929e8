/*
 * Finds aromatic systems by counting electrons over rings and over unions of neighbouring rings.
 * `find_among_rings` drives the work: it filters the candidate rings, tests each one and then the
 * unions, merges whatever passes and overlaps, and attaches per-atom electron counts. Enumerating
 * unions is the costly step, so a `HueckelUnionCache` can carry its results, and the sorted ring
 * atoms, from one call to the next. Electron counts come from the caller's lookup and are not
 * cached, so they may differ between calls. Atom sets are kept sorted throughout, and the final
 * ordering by least atom relies on it.
 */
#include "vesk/chemistry/aromaticity.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "vesk/base/debug.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/union_find.hpp"

namespace vesk::chemistry {

namespace {

using Words = std::vector<std::uint64_t>;

// Hashes the elements' raw bytes, so it fits only contiguous vectors of plain integers, where
// equal values have equal bytes.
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
  // Each case above returns, so this is reached only if `kind()` yields a value outside the
  // enumeration.
  stop("aromaticity inconsistency kind");
}

// ---------------------------------------------------------------------------
// Union cache: the sorted ring atom lists of the ring set, and the unions per
// list of candidate rings.

struct HueckelUnionCache::Impl {
  // Indexed by ring id, not by position in a candidate list; filled by `find_among_rings`.
  std::vector<AtomSet> ring_atoms;
  std::unordered_map<std::vector<std::uint32_t>, std::vector<AtomSet>, WordsHash> unions;
};

HueckelUnionCache::HueckelUnionCache() : impl_(std::make_unique<Impl>()) {}
// The special members are defined here because destroying the `unique_ptr` needs the complete
// `Impl`.
HueckelUnionCache::~HueckelUnionCache() = default;
HueckelUnionCache::HueckelUnionCache(HueckelUnionCache&&) noexcept = default;
HueckelUnionCache& HueckelUnionCache::operator=(HueckelUnionCache&&) noexcept = default;

// The key holds just the candidate ids, in the order given, and neither the ring set nor the
// rule's limits. One cache must therefore stay with one ring set and one set of limits. The
// returned reference survives later insertions, since an `unordered_map` does not move its
// elements when it rehashes.
const std::vector<AtomSet>& HueckelUnionCache::unions(const HueckelAromaticity& rule, const ir::RingSet& rings,
                                                      std::span<const ir::RingId> candidate_rings) {
  std::vector<std::uint32_t> key;
  key.reserve(candidate_rings.size());
  for (ir::RingId r : candidate_rings) key.push_back(r.value);
  auto it = impl_->unions.find(key);
  if (it == impl_->unions.end())
    it = impl_->unions.emplace(std::move(key), rule.enumerate_unions(rings, candidate_rings)).first;
  return it->second;
}

// Walks paths of neighbouring rings depth-first and records the atoms of each distinct ring set of
// two or more. A path starts at its lowest ring id. For a chain 0-1-2 the start 0 gives {0,1} and
// {0,1,2}, the start 1 gives {1,2}, and the start 2 gives nothing. The order of the result follows
// `candidate_rings`, which also decides which unions are kept when `max_unions` cuts the search
// short.
std::vector<AtomSet> HueckelAromaticity::enumerate_unions(const ir::RingSet& rings,
                                                          std::span<const ir::RingId> candidate_rings) const {
  std::vector<AtomSet> unions;
  if (ring_limits.max_ring_count <= 1 || ring_limits.max_unions == 0 || candidate_rings.size() < 2) return unions;
  const auto all = rings.rings();
  const std::size_t ring_count = all.size();

  // The candidates numbered locally, and their candidate neighbours (fused,
  // then bridged, sorted by ring id).
  std::vector<std::uint32_t> candidate_ids;
  candidate_ids.reserve(candidate_rings.size());
  for (ir::RingId r : candidate_rings) {
    check(r.index() < ring_count, "candidate ring must belong to the ring set");
    candidate_ids.push_back(r.value);
  }
  // Sorted and without repeats, so that `local_ring` can find a ring by binary search and its
  // position can serve as its local number.
  std::ranges::sort(candidate_ids);
  candidate_ids.erase(std::unique(candidate_ids.begin(), candidate_ids.end()), candidate_ids.end());
  constexpr std::uint32_t kNotCandidate = UINT32_MAX;
  const auto local_ring = [&](std::uint32_t id) {
    const auto it = std::ranges::lower_bound(candidate_ids, id);
    return it != candidate_ids.end() && *it == id ? static_cast<std::uint32_t>(it - candidate_ids.begin())
                                                  : kNotCandidate;
  };
  std::vector<std::vector<std::uint32_t>> neighbors(candidate_ids.size());
  auto groups = graph::UnionFind::new_(candidate_ids.size());
  for (std::size_t k = 0; k < candidate_ids.size(); ++k) {
    const auto r = ir::RingId::from_index(candidate_ids[k]);
    auto& n = neighbors[k];
    for (ir::RingId x : rings.fused_neighbors(r))
      if (local_ring(x.value) != kNotCandidate) n.push_back(x.value);
    for (ir::RingId x : rings.bridged_neighbors(r))
      if (local_ring(x.value) != kNotCandidate) n.push_back(x.value);
    std::ranges::sort(n);
    for (std::uint32_t x : n) groups.union_(k, local_ring(x));
  }

  // A search never leaves the group of neighbouring candidates it starts
  // in, so each group numbers its own atoms and an atom set is a few words
  // of its group (work follows the group, not the whole ring set).
  std::vector<std::uint32_t> group_of(candidate_ids.size());
  std::vector<AtomSet> group_atoms;
  {
    // Maps a union-find root to a dense group number, handed out in order of first appearance.
    std::vector<std::uint32_t> group_of_root(candidate_ids.size(), kNotCandidate);
    for (std::size_t k = 0; k < candidate_ids.size(); ++k) {
      std::uint32_t& g = group_of_root[groups.find(k)];
      if (g == kNotCandidate) {
        g = static_cast<std::uint32_t>(group_atoms.size());
        group_atoms.emplace_back();
      }
      group_of[k] = g;
      const auto& atoms = all[candidate_ids[k]].atoms;
      group_atoms[g].insert(group_atoms[g].end(), atoms.begin(), atoms.end());
    }
  }
  // Fused rings share atoms, so repeats are dropped; the sorted position of an atom then becomes
  // its bit number in the group.
  for (auto& atoms : group_atoms) {
    std::ranges::sort(atoms);
    atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
  }
  // Rounds up to whole words: 70 atoms need (70 + 63) / 64 = 2.
  const auto words_of = [&](std::uint32_t k) { return (group_atoms[group_of[k]].size() + 63) / 64; };
  std::vector<Words> ring_bits(candidate_ids.size());
  for (std::size_t k = 0; k < candidate_ids.size(); ++k) {
    const AtomSet& numbering = group_atoms[group_of[k]];
    Words& w = ring_bits[k];
    w.assign(words_of(static_cast<std::uint32_t>(k)), 0);
    for (AtomId a : all[candidate_ids[k]].atoms) {
      // The search always hits, because the group's list was built from the atoms of its rings,
      // this one included. Local number 70 lands in word 1, bit 6.
      const auto i = static_cast<std::size_t>(std::ranges::lower_bound(numbering, a) - numbering.begin());
      w[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }

  // The search stack, flat: entry i holds its ring count, `cap` ring slots
  // and `words` atom words (the words of the start's group).
  const std::size_t cap = static_cast<std::size_t>(
      std::min<std::uint64_t>(ring_limits.max_ring_count, static_cast<std::uint64_t>(candidate_rings.size())));
  std::vector<std::uint32_t> ring_stack, length_stack;
  std::vector<std::uint64_t> atom_stack;
  std::vector<std::uint32_t> path, key;
  Words atoms;
  std::size_t words = 0;
  std::unordered_set<std::vector<std::uint32_t>, WordsHash> seen;
  // The length goes on first because the resize counts entries by `length_stack`; it pads the new
  // entry to `cap` slots, so that entry i always begins at i * cap. `rings_on_path` must not
  // exceed `cap`. A null `extra` pushes the start ring's words alone.
  const auto push = [&](std::span<const std::uint32_t> rings_on_path, const std::uint64_t* base,
                        const std::uint64_t* extra) {
    length_stack.push_back(static_cast<std::uint32_t>(rings_on_path.size()));
    ring_stack.insert(ring_stack.end(), rings_on_path.begin(), rings_on_path.end());
    ring_stack.resize(length_stack.size() * cap, 0);
    for (std::size_t k = 0; k < words; ++k) atom_stack.push_back(base[k] | (extra ? extra[k] : 0));
  };
  // Takes bits from low to high, clearing the lowest each time, so the atoms come out ascending
  // like `numbering`.
  const auto to_atoms = [&](const Words& w, const AtomSet& numbering) {
    AtomSet s;
    for (std::size_t k = 0; k < w.size(); ++k)
      for (std::uint64_t bits = w[k]; bits != 0; bits &= bits - 1)
        s.push_back(numbering[k * 64 + static_cast<std::size_t>(std::countr_zero(bits))]);
    return s;
  };

  for (ir::RingId s : candidate_rings) {
    const std::uint32_t first = s.value;
    const std::uint32_t start = local_ring(first);
    const AtomSet& numbering = group_atoms[group_of[start]];
    // The word count may change here because the stack is empty between starts; entries of two
    // widths could not share it.
    words = words_of(start);
    atoms.assign(words, 0);
    push(std::span(&first, 1), ring_bits[start].data(), nullptr);
    while (!length_stack.empty()) {
      const std::size_t top = length_stack.size() - 1;
      // The entry is copied out before it is popped, since the pushes below reuse its space and
      // may reallocate the stacks.
      path.assign(ring_stack.begin() + static_cast<std::ptrdiff_t>(top * cap),
                  ring_stack.begin() + static_cast<std::ptrdiff_t>(top * cap + length_stack[top]));
      std::copy_n(atom_stack.begin() + static_cast<std::ptrdiff_t>(top * words), words, atoms.begin());
      length_stack.pop_back();
      ring_stack.resize(top * cap);
      atom_stack.resize(top * words);
      if (path.size() >= 2) {
        // Different paths can cover the same rings, as 0-1-2 and 0-2-1 do in a triangle, so the
        // sorted ids identify the set. A set seen before is only not recorded again; its path is
        // still extended, because it ends at another ring and may reach other neighbours.
        key = path;
        std::ranges::sort(key);
        if (!seen.contains(key)) {
          seen.insert(key);
          unions.push_back(to_atoms(atoms, numbering));
          if (unions.size() >= ring_limits.max_unions) return unions;
        }
      }
      if (path.size() >= cap) continue;
      // Adds a slot that each neighbour overwrites in turn. That is why the last real ring is at
      // size - 2 and why the repeat check stops before the final slot.
      path.push_back(0);
      for (std::uint32_t r : neighbors[local_ring(path[path.size() - 2])]) {
        // Refusing ids up to the start's keeps the start the lowest on its path, which spares
        // walking the same path again from its other end.
        if (r <= path.front() || std::find(path.begin(), path.end() - 1, r) != path.end() - 1) continue;
        path.back() = r;
        push(path, atoms.data(), ring_bits[local_ring(r)].data());
      }
    }
  }
  return unions;
}

// Joins sets that share an atom, directly or through other sets: {1,2}, {5,6}, {2,3} become
// {1,2,3} and {5,6}. Results appear in the order of their earliest input set. A single set is
// returned as given, so its sorting is up to the caller.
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
      // Holds the first set that contained the atom; each later set with that atom is united with
      // it, so no pair of sets needs comparing.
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

// Atoms must pass the scope and have a lookup value before any electrons are summed, and rings
// outside the size limits are dropped before their atoms are examined. The lookup must answer
// consistently during the call, as it is asked again for the test and for the final counts.
HueckelAromaticity::Found HueckelAromaticity::find_among_rings(const ir::Molecule& molecule, const ir::RingSet& rings,
                                                               std::span<const ir::RingId> ring_ids,
                                                               AromaticValenceLookup lookup,
                                                               HueckelUnionCache* cache) const {
  const auto all = rings.rings();
  const auto forms = molecule.atom_forms();
  std::vector<AtomSet> local_ring_atoms;
  const std::vector<AtomSet>* ring_atoms = nullptr;
  if (cache) {
    auto& impl = cache->impl();
    // Filled on first use and then reused while the number of rings matches; the contents are not
    // compared.
    if (impl.ring_atoms.size() != all.size()) impl.ring_atoms = AromaticityPerceiver::claim_candidates(rings);
    ring_atoms = &impl.ring_atoms;
  } else {
    local_ring_atoms = AromaticityPerceiver::claim_candidates(rings);
    ring_atoms = &local_ring_atoms;
  }

  // 1. Candidate rings.
  std::vector<ir::RingId> candidates;
  for (ir::RingId id : ring_ids) {
    check(id.index() < all.size(), "ring id must belong to the ring set");
    const auto& atoms = all[id.index()].atoms;
    if (atoms.size() < ring_limits.min_ring_size || atoms.size() > ring_limits.max_ring_size) continue;
    const bool ok = std::ranges::all_of(atoms, [&](AtomId a) {
      check(a.index() < forms.size(), "atom id must refer to an atom in this molecule");
      // Only an atom whose form names a literal element can be in scope; any other element form
      // rules out the ring.
      const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
      return lit && scope.contains(lit->element) && lookup(a).has_value();
    });
    if (ok) candidates.push_back(id);
  }

  // 2. The electron test: a sum of 4n + 2, at least 2.
  const auto passes = [&](const AtomSet& set) {
    std::uint64_t sum = 0;
    for (AtomId a : set) {
      const auto c = lookup(a);
      if (!c) return false;
      sum += *c;
    }
    return sum >= 2 && sum % 4 == 2;
  };

  // 3, 4. Aromatic rings, then aromatic unions.
  Found found;
  std::vector<AtomSet> recorded;
  for (ir::RingId r : candidates)
    if (passes((*ring_atoms)[r.index()])) recorded.push_back((*ring_atoms)[r.index()]);
  if (ring_limits.include_unions) {
    const auto test_unions = [&](const std::vector<AtomSet>& unions) {
      // Counts the unions enumerated, not those that pass the test.
      found.union_count = unions.size();
      for (const auto& u : unions)
        if (passes(u)) recorded.push_back(u);
    };
    if (cache) {
      test_unions(cache->unions(*this, rings, candidates));
    } else {
      test_unions(enumerate_unions(rings, candidates));
    }
  }

  // 5, 6. Merge, then one system per merged set.
  auto merged = merge_overlapping_systems(std::move(recorded));
  found.systems.reserve(merged.size());
  for (auto& members : merged) {
    std::vector<std::int64_t> counts;
    counts.reserve(members.size());
    // Counts follow the order of `members`, so index i refers to the same atom in both; they are
    // gathered before `members` is moved away.
    for (AtomId a : members) counts.push_back(lookup(a).value_or(0));
    found.systems.emplace_back(std::move(members), ir::AromaticSystemForm::from_electrons(std::move(counts)));
  }
  return found;
}

// Gives one sorted atom list per ring, in ring set order, so a ring's index selects its list.
std::vector<AtomSet> AromaticityPerceiver::claim_candidates(const ir::RingSet& rings) {
  std::vector<AtomSet> out;
  out.reserve(rings.len());
  for (const auto& ring : rings.rings()) out.push_back(sorted_atoms(ring));
  return out;
}

// Sorts by the least atom, which is the front of a sorted member list. Systems without atoms come
// first, a case handled apart because `front` needs an element, and ties keep their order.
void AromaticityPerceiver::order_systems(std::vector<PerceivedSystem>& systems) {
  std::ranges::stable_sort(systems, [](const PerceivedSystem& a, const PerceivedSystem& b) {
    if (a.first.empty() || b.first.empty()) return a.first.empty() && !b.first.empty();
    return a.first.front() < b.first.front();
  });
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
