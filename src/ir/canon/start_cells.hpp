#pragma once
// The starting partitions of the Constitution-, Structure- and Full-level
// searches, as colours of the automorphism adapter's nodes.

#include <cstdint>
#include <span>
#include <vector>

#include "adapter.hpp"
#include "initial_classes.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

// The first stereo-atom node of a molecule's incidence graph (the stereo
// bonds follow).
std::uint32_t first_stereo_node(const IncidenceGraph& g);

// The colours of the Constitution-level starting partition: a node by its
// initial class key, a member edge by its role alone, another edge by its
// incidence key. Colours are the dense ranks of these descriptors among those
// named: every entity key orders before every incidence key, the entity keys
// by their known ranks, the few edge descriptors by their keys.
std::vector<std::uint32_t> constitution_colours(std::span<const SubdivisionNodeSource> sources,
                                                const PooledClassKeys& keys, const IncidenceGraph& g);

// The starting partition of the Structure and Full searches as one colour
// per adapter node: its cells, or colours that refine to the same cells in
// the same order (the search refines its start).
Normalized<std::vector<std::uint32_t>> structure_cells(const Molecule& m, const IncidenceGraph& g,
                                                       const AutomorphismAdapter& adapter,
                                                       const PooledClassKeys& node_keys, bool para_stereo);

}  // namespace vesk::ir::detail
