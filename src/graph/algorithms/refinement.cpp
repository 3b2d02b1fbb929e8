#include "vesk/graph/algorithms/refinement.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// A node's view of the last round: its (edge label, neighbour class) pairs,
// sorted, kept back to back in one pool.
struct Signature {
  std::uint32_t node;
  std::uint32_t cls;  // the node's class before the round
  std::uint64_t hash;
  std::size_t offset;
  std::size_t len;
};

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

}  // namespace

namespace {

// The exact refinement behind `fixpoint_rounds` and `stable_classes` over
// `n` nodes whose neighbour entries `each(v, f)` lists as f(label, w): the
// rounds it ran; `cls` ends as the class of every node, `work` grows by the
// entries and nodes looked at. With `seeds_refined` the seed classes are
// taken as a round's outcome already (as degrees are for unlabelled
// entries): every class but the largest counts as renumbered, and the first
// round looks only at their neighbours.
template <class Each>
std::size_t refine_exact(std::size_t n, std::span<const std::uint64_t> node_seeds, std::size_t max_rounds,
                         bool seeds_refined, Each&& each, std::vector<std::uint32_t>& cls, std::uint64_t& work) {
  cls.assign(n, 0);
  if (n == 0) return 0;

  // Round 0: one class per distinct seed.
  std::vector<std::uint64_t> seeds(node_seeds.begin(), node_seeds.begin() + static_cast<std::ptrdiff_t>(n));
  std::sort(seeds.begin(), seeds.end());
  seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
  std::vector<std::uint32_t> size(seeds.size(), 0);
  for (std::size_t v = 0; v < n; ++v) {
    cls[v] = static_cast<std::uint32_t>(std::lower_bound(seeds.begin(), seeds.end(), node_seeds[v]) - seeds.begin());
    ++size[cls[v]];
  }
  // The members of every class lie together in `members`, class k from
  // first[k] on; at[v] is v's place there.
  std::vector<std::uint32_t> first(seeds.size(), 0), members(n), at(n);
  for (std::size_t k = 1; k < size.size(); ++k) first[k] = first[k - 1] + size[k - 1];
  {
    std::vector<std::uint32_t> fill = first;
    for (std::size_t v = 0; v < n; ++v) {
      at[v] = fill[cls[v]]++;
      members[at[v]] = static_cast<std::uint32_t>(v);
    }
  }

  std::vector<std::uint32_t> touched, changed, seen(n, 0);
  std::vector<Signature> sigs;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pool;
  const auto same = [&](const Signature& a, const Signature& b) {
    return a.cls == b.cls && a.hash == b.hash && a.len == b.len &&
           std::equal(pool.begin() + static_cast<std::ptrdiff_t>(a.offset),
                      pool.begin() + static_cast<std::ptrdiff_t>(a.offset + a.len),
                      pool.begin() + static_cast<std::ptrdiff_t>(b.offset));
  };
  const auto less = [&](const Signature& a, const Signature& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.hash != b.hash) return a.hash < b.hash;
    return std::lexicographical_compare(pool.begin() + static_cast<std::ptrdiff_t>(a.offset),
                                        pool.begin() + static_cast<std::ptrdiff_t>(a.offset + a.len),
                                        pool.begin() + static_cast<std::ptrdiff_t>(b.offset),
                                        pool.begin() + static_cast<std::ptrdiff_t>(b.offset + b.len));
  };

  if (seeds_refined) {
    const auto largest = static_cast<std::uint32_t>(std::max_element(size.begin(), size.end()) - size.begin());
    for (std::size_t v = 0; v < n; ++v)
      if (cls[v] != largest) changed.push_back(static_cast<std::uint32_t>(v));
  }
  for (std::size_t round = 1;; ++round) {
    if (round > max_rounds) return round;
    // The nodes whose view may have changed: every node in round 1, then
    // the neighbours of the nodes that changed class.
    touched.clear();
    if (round == 1 && !seeds_refined) {
      for (std::size_t v = 0; v < n; ++v) touched.push_back(static_cast<std::uint32_t>(v));
    } else {
      const auto mark = static_cast<std::uint32_t>(round);
      for (const std::uint32_t x : changed)
        each(x, [&](std::uint64_t, std::uint32_t w) {
          ++work;
          if (seen[w] != mark) {
            seen[w] = mark;
            touched.push_back(w);
          }
        });
    }
    sigs.clear();
    pool.clear();
    for (const std::uint32_t v : touched) {
      const std::size_t offset = pool.size();
      each(v, [&](std::uint64_t label, std::uint32_t w) { pool.emplace_back(label, cls[w]); });
      work += 1 + pool.size() - offset;
      std::sort(pool.begin() + static_cast<std::ptrdiff_t>(offset), pool.end());
      std::uint64_t h = pool.size() - offset;
      for (std::size_t i = offset; i < pool.size(); ++i) h = mix(mix(h, pool[i].first), pool[i].second);
      sigs.push_back({v, cls[v], h, offset, pool.size() - offset});
    }
    std::sort(sigs.begin(), sigs.end(), less);

    // Split each class met: the untouched members (their view unchanged,
    // and different from any touched member's, which sees a new number)
    // form one part, the touched ones one part per view. The largest part
    // keeps the class's number, every other part gets a new one: a node
    // changes number only when its class at least halves, so each node is
    // renumbered, and its neighbours looked at again, at most log2 n times.
    changed.clear();
    bool split = false;
    for (std::size_t lo = 0; lo < sigs.size();) {
      const std::uint32_t k = sigs[lo].cls;
      std::size_t hi = lo;
      while (hi < sigs.size() && sigs[hi].cls == k) ++hi;
      const std::size_t untouched = size[k] - (hi - lo);
      std::size_t parts = untouched > 0 ? 1 : 0, largest = untouched, keep = hi;  // keep == hi: the untouched part
      for (std::size_t p = lo; p < hi;) {
        std::size_t q = p + 1;
        while (q < hi && same(sigs[p], sigs[q])) ++q;
        ++parts;
        if (q - p > largest) largest = q - p, keep = p;
        p = q;
      }
      if (parts > 1) {
        split = true;
        // The touched members moved behind the untouched ones, in their
        // sorted order.
        const std::uint32_t base = first[k];
        for (std::size_t i = lo; i < hi; ++i) {
          const std::uint32_t v = sigs[i].node;
          const auto to = static_cast<std::uint32_t>(base + untouched + (i - lo));
          const std::uint32_t w = members[to];
          members[at[v]] = w;
          at[w] = at[v];
          members[to] = v;
          at[v] = to;
        }
        const auto renumber = [&](std::uint32_t from, std::uint32_t count) {
          const auto fresh = static_cast<std::uint32_t>(size.size());
          size.push_back(count);
          first.push_back(from);
          for (std::uint32_t i = from; i < from + count; ++i) {
            cls[members[i]] = fresh;
            changed.push_back(members[i]);
          }
          work += count;
        };
        if (untouched > 0 && keep != hi) renumber(base, static_cast<std::uint32_t>(untouched));
        for (std::size_t p = lo; p < hi;) {
          std::size_t q = p + 1;
          while (q < hi && same(sigs[p], sigs[q])) ++q;
          const auto from = static_cast<std::uint32_t>(base + untouched + (p - lo));
          if (p == keep) {
            first[k] = from;
            size[k] = static_cast<std::uint32_t>(q - p);
          } else {
            renumber(from, static_cast<std::uint32_t>(q - p));
          }
          p = q;
        }
        if (keep == hi) size[k] = static_cast<std::uint32_t>(untouched);
      }
      lo = hi;
    }
    if (!split || round == n) return round;
  }
}

}  // namespace

std::size_t fixpoint_rounds(const Graph& g, std::span<const std::uint64_t> node_seeds,
                            std::span<const std::uint64_t> edge_labels, std::size_t max_rounds) {
  const Csr& c = g.record();
  check(node_seeds.size() >= c.node_count, "a seed per node");
  check(edge_labels.size() >= c.edge_count, "a label per edge");
  std::vector<std::uint32_t> cls;
  std::uint64_t work = 0;
  return refine_exact(
      c.node_count, node_seeds, max_rounds, false,
      [&](std::uint32_t v, auto&& f) {
        for (const Neighbor& nb : c.run(NodeId(v))) f(edge_labels[nb.edge.index()], nb.node.value);
      },
      cls, work);
}

std::vector<std::uint32_t> stable_classes(std::span<const std::uint32_t> offsets,
                                          std::span<const std::uint32_t> neighbors, std::uint64_t& work) {
  check(!offsets.empty() && offsets.back() == neighbors.size(), "index out of range: offsets end at the entries");
  const std::size_t n = offsets.size() - 1;
  // Round 1 of refinement from one colour parts the nodes by degree.
  std::vector<std::uint64_t> degrees(n);
  for (std::size_t v = 0; v < n; ++v) degrees[v] = offsets[v + 1] - offsets[v];
  work += n;
  std::vector<std::uint32_t> cls;
  refine_exact(
      n, degrees, SIZE_MAX, true,
      [&](std::uint32_t v, auto&& f) {
        for (std::uint32_t k = offsets[v]; k < offsets[v + 1]; ++k) f(0, neighbors[k]);
      },
      cls, work);
  return cls;
}

}  // namespace vesk::graph
