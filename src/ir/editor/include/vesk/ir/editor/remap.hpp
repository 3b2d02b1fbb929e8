#pragma once
// Whole-molecule renumbering: every family permuted at once, every reference
// rewritten.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/graph/compaction.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace remapping {

// The table holding at position `new` the item that stood at position `old`,
// for each pair (old, new); none when a pair names an old id beyond the table
// or moved already, a new id not below n or filled already, or when an item
// stays unmoved or a slot empty.
template <class T, class Pair>
std::optional<std::vector<T>> reorder(std::vector<T> items, std::size_t n, std::span<const Pair> pairs) {
  std::vector<std::optional<T>> slots(n);
  std::vector<bool> moved(items.size(), false);
  for (const Pair& p : pairs) {
    const std::size_t from = p.first.index();
    const std::size_t to = p.second.index();
    if (from >= items.size() || moved[from] || to >= n || slots[to]) return std::nullopt;
    slots[to].emplace(std::move(items[from]));
    moved[from] = true;
  }
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!moved[i]) return std::nullopt;
  for (std::optional<T>& s : slots) {
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

// The tetrahedral flag of an atom and the cis/trans flag of a bond name
// their configurations in frames fixed by atom ids: a centre's neighbours
// ascending, the implicit ligand of a three-neighbour centre last; a double
// bond's ends (smaller id first), each with its other neighbours ascending
// and its implicit ligand second when it has one. These restate the coset of
// such a flag on atom `a` (on bond `b`) of `g` from the frame of the old ids
// in that of the new ids `r` gives; only the bonds that `present` marks
// count when it is given. None when the frame is not one of four ligands.
std::optional<StereoCoset> moved_tetrahedral_coset(const StereoCoset& coset, const Graph& g,
                                                   const std::vector<bool>* present, std::uint32_t a,
                                                   const graph::Remapping& r);
std::optional<StereoCoset> moved_cis_trans_coset(const StereoCoset& coset, const Graph& g,
                                                 const std::vector<bool>* present, EdgeId b, const graph::Remapping& r);

}  // namespace remapping

// `m` with each entity moved from its current id (left) to its new id (right)
// and every reference rewritten; molecule-level constraints keep their order
// and meaning (a noncovalent bond whose two ends come out in the other order
// carries its constraints' end-wise operands along). None when `m` breaks an
// integrity rule or when some family's correspondence is not a permutation of
// exactly that family's ids. `m` is never changed.
std::optional<Molecule> try_remap(const Molecule& m, const MoleculeCorrespondence& c);

}  // namespace vesk::ir
