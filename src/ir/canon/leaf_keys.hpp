#pragma once
// The keys of a search's leaves: the value keys of a molecule's entities,
// built once per search, what a leaf order makes of them at each level, and
// bounds on the keys of the leaves below a partition.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "form_keys.hpp"
#include "initial_classes.hpp"
#include "partition.hpp"
#include "stereo_frames.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/key.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

using Key = CanonicalKeyValue;
using Keys = std::vector<CanonicalKeyValue>;
using Field = PositionedKey<FieldPosition>;

inline Field at(std::uint16_t position, Key key) { return {FieldPosition{position}, std::move(key)}; }

template <class F>
Normalized<Key> normal_key(const F& f, Key (*key_of)(const F&)) {
  auto n = normalized(f);
  if (!n) return std::unexpected(n.error());
  return key_of(n->get());
}

inline Key pair_key(std::uint64_t a, std::uint64_t b) {
  if (b < a) std::swap(a, b);
  std::array<Field, 2> k{at(0, Key::unsigned_(a)), at(1, Key::unsigned_(b))};
  return Key::product_from(k);
}

inline Key positions_list(std::vector<std::uint64_t> ps) {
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

Normalized<ValueKeys> value_keys(const Molecule& m, bool constitution);

// The same value keys read off the initial class keys of the molecule's
// incidence graph, which hold every one of them already normalised.
ValueKeys value_keys_from(const PooledClassKeys& nodes, const IncidenceGraph& g, bool constitution);

[[noreturn]] void node_out_of_range(NodeId n);

// The atom and bond blocks of a leaf order, each key built whole.
CanonicalCandidate topology_from(const ValueKeys& v, const Molecule& m, const IncidenceGraph& g,
                                 std::span<const NodeId> leaf, std::vector<std::uint64_t>& position);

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
                      std::vector<std::uint64_t>& around);

// The atom and bond blocks of the leaf the search has chosen, written by
// topology_compact: its order begins with the atoms in leaf order, then the
// bonds in the order of their keys (end positions, then colours, which rank
// the keys alike), and its compact key holds those end positions, so no key
// is compared and no position found again.
CanonicalComparisonKey topology_in_order(const ValueKeys& v, const IncidenceGraph& g, const LeafCandidate& leaf);

// The blocks of the Constitution-level families, appended to `c`.
void constitution_extend(CanonicalCandidate& c, const ValueKeys& v, const Molecule& m, const IncidenceGraph& g,
                         const std::vector<std::uint64_t>& position);

// The canonical frame of every stereo entity with its atoms as given: for
// a kindless frame the sorted ligands, for a kinded one the least
// arrangement its kind admits, each with its configuration.
struct SiteFrame {
  std::vector<graph::StereoLigand> ligands;
  StereoConfigurationForm configuration;
  friend bool operator==(const SiteFrame&, const SiteFrame&) = default;
};

Normalized<SiteFrame> site_frame(std::vector<graph::StereoLigand> ligands, const StereoConfigurationForm& c);

template <class View>
Normalized<SiteFrame> mapped_site_frame(const View& v, std::span<const std::uint64_t> atom_number) {
  std::vector<graph::StereoLigand> ligands = v.ligand_frame();
  for (auto& l : ligands) l.atom_id = AtomId(static_cast<std::uint32_t>(atom_number[l.atom_id.index()]));
  return site_frame(std::move(ligands), v.form->configuration);
}

// The key of a stereo site at `site` over `ligands` (atoms at their
// positions) in its canonical frame with `configuration`, as the stereo
// blocks hold it.
Key stereo_site_key(std::uint64_t site, std::span<const graph::StereoLigand> ligands,
                    const StereoConfigurationForm& configuration);

// The blocks of the stereo entities, appended to `c`.
void structure_extend(CanonicalCandidate& c, const Molecule& m, const IncidenceGraph& g,
                      const std::vector<std::uint64_t>& position);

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
            const Molecule& m, bool ties_lose);

  // The row-by-row list of the bonds shared[i, e) between cells a and z
  // (`counts`: the earlier cell's atoms' counts, largest first); false,
  // adding nothing, where a row finds too few positions with room.
  bool rows(std::size_t i, std::size_t e, std::uint32_t a, std::uint32_t z, std::uint32_t colour);

  // The same within cell a: each position takes the largest count left, less
  // the bonds that end at it from the rows before, to the least later
  // positions with room. False, adding nothing, where a count left is below
  // the bonds a position already ends or a row finds too few positions.
  bool within(std::uint32_t a, std::uint32_t colour);
};

}  // namespace vesk::ir::detail
