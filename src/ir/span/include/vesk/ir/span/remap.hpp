#pragma once
// Renumbering of reaction spans and reaction frames.
//
// `ReactionSpan::try_remap(c)` carries a span into a new numbering of its
// union frame: in every family `c` must be a permutation of the span's ids
// (left count, right count and pair count all the family's size), pair k
// being (k, new id of k). States move unchanged to their new positions
// (aromatic and multicenter electron entries follow their members); bond
// ends, members, donors, sites and ligand atoms take their new ids, unordered
// lists sorted again; constraints keep their place in the list and are
// renumbered. None when the span fails its integrity check, when `c` is no
// permutation of some family, or when the result fails its check.
//
// `reorder_dense(entries, size, pairs)` moves entry `old` to position `new`
// for every (old, new) pair in order; none unless the pairs map all entry
// positions one-to-one onto all `size` positions.
//
// `reversed_remapping(n, removed, added)` numbers, in this order, the ids
// 0 .. n - 1 not in `removed` (ascending), the `added` ids (ascending), then
// the `removed` ids (in the order given), each id mapped to its position:
// the numbering of a reversed rule in the id space of the product.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

template <class T, class Id>
std::optional<std::vector<T>> reorder_dense(std::vector<T> entries, std::size_t size,
                                            std::span<const std::pair<Id, Id>> pairs) {
  std::vector<std::optional<T>> slots(size);
  std::vector<bool> taken(entries.size(), false);
  for (const auto& [old_id, new_id] : pairs) {
    const std::size_t o = old_id.index();
    const std::size_t n = new_id.index();
    if (o >= entries.size() || taken[o] || n >= size || slots[n]) return std::nullopt;
    taken[o] = true;
    slots[n] = std::move(entries[o]);
  }
  if (std::ranges::find(taken, false) != taken.end()) return std::nullopt;
  std::vector<T> out;
  out.reserve(size);
  for (auto& s : slots) {
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

template <class Id>
std::unordered_map<Id, Id> reversed_remapping(std::size_t n, std::span<const Id> removed, std::span<const Id> added) {
  std::vector<bool> gone(n, false);
  for (Id r : removed)
    if (r.index() < n) gone[r.index()] = true;
  std::unordered_map<Id, Id> out;
  out.reserve(n + added.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!gone[i]) out.insert_or_assign(Id::from_index(i), Id::from_index(next++));
  std::vector<Id> sorted(added.begin(), added.end());
  std::ranges::sort(sorted);
  for (Id a : sorted) out.insert_or_assign(a, Id::from_index(next++));
  for (Id r : removed) out.insert_or_assign(r, Id::from_index(next++));
  return out;
}

}  // namespace vesk::ir
