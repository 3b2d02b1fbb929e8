/*
 * Turns class keys into dense ranks from 0 up, where equal keys share a rank and a smaller key
 * ranks lower. rank_initial_classes ranks nodes and edges together: it hashes the keys, groups
 * equal ones within a run of one hash, sorts one representative per group and copies its rank to
 * the whole group. Hashes only bring candidates together, so collisions and hash order leave the
 * ranks unchanged. rank_references does the same for pool entries named by index, using ranks the
 * caller already knows where it can.
 */
#include "initial_classes.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

// A hash of a key's whole tree (equal keys hash alike), walked on an explicit
// stack.
std::uint64_t key_hash(const CanonicalKeyValue& root, std::vector<const CanonicalKeyValue*>& stack) {
  std::uint64_t h = 0;
  stack.clear();
  stack.push_back(&root);
  while (!stack.empty()) {
    const CanonicalKeyValue* k = stack.back();
    stack.pop_back();
    h = mix(h, (static_cast<std::uint64_t>(k->kind()) << 16) | k->tag());
    switch (k->kind()) {
      case CanonicalKeyValue::Kind::Bool: h = mix(h, k->as_bool() ? 1 : 0); break;
      case CanonicalKeyValue::Kind::Unsigned: h = mix(h, k->as_unsigned()); break;
      case CanonicalKeyValue::Kind::Signed: h = mix(h, static_cast<std::uint64_t>(k->as_signed())); break;
      case CanonicalKeyValue::Kind::Text: h = mix(h, std::hash<std::string>{}(k->as_text())); break;
      default: break;
    }
    // The counts of children go in as well, so the shape of the tree counts and not just the run
    // of its values.
    h = mix(h, k->items().size());
    for (const auto& item : k->items()) stack.push_back(&item);
    h = mix(h, k->fields().size());
    for (const auto& field : k->fields()) {
      h = mix(h, field.position.index);
      stack.push_back(&field.key);
    }
  }
  return h;
}

std::uint64_t class_key_hash(const InitialClassKey& k, std::vector<const CanonicalKeyValue*>& stack) {
  if (const auto* e = std::get_if<InitialClassKey::Entity>(&k.value))
    return mix(mix(key_hash(e->key, stack), e->level), e->family);
  return mix(key_hash(std::get<InitialClassKey::Incidence>(k.value).key, stack), 0xffffu);
}

}  // namespace

InitialClasses rank_initial_classes(std::span<const InitialClassKey> nodes, std::span<const InitialClassKey> edges) {
  // Equal keys are found by hash first (full equality only within a hash),
  // and only the distinct keys are sorted: the ranks are those of the keys
  // among the distinct keys, as a full sort would give.
  const std::size_t n = nodes.size() + edges.size();
  // Nodes and edges share one index range: with 3 nodes, index 2 is nodes[2] and index 4 is
  // edges[1].
  const auto key_at = [&](std::size_t i) -> const InitialClassKey& {
    return i < nodes.size() ? nodes[i] : edges[i - nodes.size()];
  };
  std::vector<const CanonicalKeyValue*> stack;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashed(n);
  // Indices are kept in 32 bits, so the two spans together must not exceed that range.
  for (std::size_t i = 0; i < n; ++i) hashed[i] = {class_key_hash(key_at(i), stack), static_cast<std::uint32_t>(i)};
  // Pairs sort by hash, then by index, so equal hashes become one run and the smallest index of a
  // key stands for it.
  std::ranges::sort(hashed);
  // distinct[d]: the first index of distinct key d; group[i]: the distinct key of index i.
  std::vector<std::uint32_t> distinct;
  std::vector<std::uint32_t> group(n);
  for (std::size_t run = 0; run < n;) {
    std::size_t end = run;
    while (end < n && hashed[end].first == hashed[run].first) ++end;
    const std::size_t first_distinct = distinct.size();
    for (std::size_t j = run; j < end; ++j) {
      const std::uint32_t i = hashed[j].second;
      // Distinct keys of earlier runs have other hashes and cannot be equal, so the scan starts at
      // this run's own.
      std::size_t d = first_distinct;
      while (d < distinct.size() && !(key_at(distinct[d]) == key_at(i))) ++d;
      if (d == distinct.size()) distinct.push_back(i);
      group[i] = static_cast<std::uint32_t>(d);
    }
    run = end;
  }
  std::vector<std::uint32_t> by_key(distinct.size());
  std::iota(by_key.begin(), by_key.end(), 0u);
  std::ranges::sort(by_key,
                    [&](std::uint32_t a, std::uint32_t b) { return key_at(distinct[a]) < key_at(distinct[b]); });
  std::vector<std::uint32_t> rank(distinct.size());
  // Inverts the sorted order: by_key {2, 0, 1} gives distinct key 2 rank 0, key 0 rank 1 and key 1
  // rank 2.
  for (std::size_t r = 0; r < by_key.size(); ++r) rank[by_key[r]] = static_cast<std::uint32_t>(r);
  InitialClasses out;
  out.node_classes.reserve(nodes.size());
  out.edge_classes.reserve(edges.size());
  // Both lists read the same ranks, so the edge classes alone may start above 0 or have gaps.
  for (std::size_t i = 0; i < nodes.size(); ++i) out.node_classes.push_back(rank[group[i]]);
  for (std::size_t i = nodes.size(); i < n; ++i) out.edge_classes.push_back(rank[group[i]]);
  return out;
}

std::vector<std::uint32_t> rank_references(std::span<const InitialClassKey* const> pool,
                                           std::span<const std::uint32_t> refs, std::span<const std::uint32_t> known) {
  // The distinct entries named, in the order first named; `rank` marks them
  // until it holds their ranks.
  constexpr std::uint32_t unnamed = ~0u;
  std::vector<std::uint32_t> rank(pool.size(), unnamed);
  std::vector<std::uint32_t> used;
  used.reserve(std::min<std::size_t>(pool.size(), 32));
  for (std::uint32_t r : refs) {
    check(r < pool.size(), "a reference names an entry of the pool");
    if (rank[r] != unnamed) continue;
    rank[r] = 0;
    used.push_back(r);
  }
  const auto ranked = [&](std::uint32_t r) {
    return r < known.size() && pool[r]->kind() == InitialClassKey::Kind::Entity;
  };
  const auto compare = [&](std::uint32_t a, std::uint32_t b) {
    // Known ranks stand in for a key comparison only when both entries are entities covered by
    // `known`. Mixed pairs fall back to the keys, so `known` must order entities just as their
    // keys do, or the sort has no consistent order.
    if (ranked(a) && ranked(b)) return known[a] <=> known[b];
    return *pool[a] <=> *pool[b];
  };
  std::ranges::sort(used, [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < used.size(); ++i) {
    // Pool entries with equal keys share a rank: sorted keys A, A, B get 0, 0, 1.
    if (i > 0 && compare(used[i - 1], used[i]) != 0) ++next;
    rank[used[i]] = next;
  }
  std::vector<std::uint32_t> out(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) out[i] = rank[refs[i]];
  return out;
}

}  // namespace vesk::ir
