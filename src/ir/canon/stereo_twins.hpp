#pragma once
// Alike atoms hanging from one kinded stereo site: pendant atoms of one cell,
// each bonded to the same atom by a bond of one cell and a ligand of that site
// alone (the two hydrogens of a CH2 written as atoms, the two oxygens of a
// sulfone). Swapping two of them is a symmetry of the coloured graph that
// changes that site's configuration only, so the search reads their
// arrangements as one: a leaf's twins are put in the arrangement whose site
// keys are least before it is keyed, and a symmetry keeps the stereo when it
// keeps every site's frame up to the arrangement of its twins. Each site's
// choice is its own, so a molecule with many such sites costs one leaf
// rather than one per combination of their arrangements.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "adapter.hpp"
#include "leaf_keys.hpp"
#include "partition.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/canon/search_work.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

class StereoTwins {
 public:
  // The twins of the kinded sites of `m` (searched over its incidence graph
  // `g`): atoms and bonds alike where `alike(u, v)` says so of their nodes
  // (their cells in the search's start, and any colour the search keeps).
  // Sites in `framed` (stereo atoms, then stereo bonds; empty: none), whose
  // frame order the constraints read, get none.
  template <class Alike>
  static StereoTwins find(const Molecule& m, const IncidenceGraph& g, const std::vector<bool>& framed,
                          const Alike& alike) {
    StereoTwins t;
    t.collect(m, g, framed, [&](std::uint32_t u, std::uint32_t v) { return static_cast<bool>(alike(u, v)); });
    return t;
  }

  bool empty() const { return groups_.empty(); }

  // The canonical frame of site `site` (stereo atoms, then stereo bonds) over
  // `ligands` (its stored frame, atoms renumbered), least over the
  // arrangements of its twins: ligands first, then the configuration's key.
  // Equal exactly where the two frames are equal up to those arrangements.
  Normalized<SiteFrame> frame(std::uint32_t site, std::vector<graph::StereoLigand> ligands,
                              const StereoConfigurationForm& c) const;

  // `leaf` (an entity order of the search) with every site's twins in the
  // arrangement whose site key is least, the first such in the order the
  // arrangements are listed (the one given first): the order of the leaf
  // that a product of twin swaps maps it to. Its work is added to `work`
  // where given. Returns `leaf` itself where no twin moves, else `out`.
  std::span<const NodeId> settled(const Molecule& m, const IncidenceGraph& g, std::span<const NodeId> leaf,
                                  std::vector<NodeId>& out, SearchWork* work) const;

  // The swaps of twins make a normal subgroup of the symmetries the search
  // keeps, of this decimal logarithm of its order (the product of every
  // group's size factorial). Each symmetry is one swap from exactly one that
  // keeps every twin's rank in its group, so the kept group's order is this
  // subgroup's times that of the symmetries of `split(p)` it keeps: asked of
  // the backend on the split partition, which has no twin left to walk down
  // one site at a time.
  double log10_swap_order() const;

  // `p` (a partition of `nodes` adapter nodes) with each group's twins put
  // in cells of their own by their rank in the group (their node order),
  // each cell split in place.
  OrderedPartition split(const OrderedPartition& p, std::size_t nodes) const;

 private:
  // Twins of one site: their frame positions, atom nodes and bond nodes.
  struct Group {
    std::uint32_t site = 0;
    std::uint32_t size = 0;
    std::array<std::uint32_t, chem::MAX_DEGREE> positions{}, atoms{}, bonds{};
  };

  void collect(const Molecule& m, const IncidenceGraph& g, const std::vector<bool>& framed,
               const std::function<bool(std::uint32_t, std::uint32_t)>& alike);
  std::span<const Group> groups_of(std::uint32_t site) const {
    if (site + 1 >= first_.size()) return {};
    return std::span<const Group>(groups_).subspan(first_[site], first_[site + 1] - first_[site]);
  }

  std::vector<Group> groups_;         // by site
  std::vector<std::uint32_t> first_;  // site s's groups: groups_[first_[s], first_[s + 1])
};

// The twins of `m` searched from the partition `start` of `adapter`'s nodes,
// alike where they share its cells and `colours` (by adapter node; empty:
// none). With `constraints_read`, sites with constraints of their own or
// named by a molecule constraint get none.
StereoTwins stereo_twins(const Molecule& m, const IncidenceGraph& g, const AutomorphismAdapter& adapter,
                         const OrderedPartition& start, std::span<const std::uint32_t> colours, bool constraints_read);

}  // namespace vesk::ir::detail
