#pragma once
// The incidence graph of a molecule: one plain graph in which every entity of
// the families present at the chosen level is a node and every participation
// of an atom (for a stereo bond's site, of a bond) in an entity is a labelled
// edge.
//
// Node numbering: the families follow one another in the order atoms, bonds,
// dative bonds, aromatic systems, multicenter bonds, noncovalent bonds,
// stereo atoms, stereo bonds, each numbered by its ids. `Topology` holds atoms
// and bonds; `Constitution` adds the four relation families; `Structure` adds
// the stereo atoms and stereo bonds; `Full` has the scope of `Structure`.
// Within one entity the edges ascend in the order bond ends / donors then
// acceptor / members in stored order / the two ends / the site then the
// ligands in frame order.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "vesk/graph/graph.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/molecule/canonicalize_level.hpp"

namespace vesk::ir {

class Molecule;

// The scope of an incidence graph is that of a canonicalisation level.
using IncidenceLevel = CanonicalizeLevel;

enum class EntityFamily : std::uint8_t {
  Atom,
  Bond,
  DativeBond,
  AromaticSystem,
  MulticenterBond,
  NoncovalentBond,
  StereoAtom,
  StereoBond,
};

// The label of one incidence edge. `count` is the member's electron count
// (literal entry of literal counts, else undetermined) for the member labels;
// `ligand_kind` the ligand's kind for Ligand.
struct IncidenceLabel {
  enum class Kind : std::uint8_t {
    BondEndpoint,
    DativeDonor,
    DativeAcceptor,
    AromaticMember,
    MulticenterMember,
    NoncovalentEndpoint,
    StereoSite,
    Ligand,
  };
  Kind kind;
  NumForm count;
  graph::StereoLigandKind ligand_kind = graph::StereoLigandKind::Atom;
  friend bool operator==(const IncidenceLabel&, const IncidenceLabel&) = default;
};

struct IncidenceGraph {
  std::vector<IncidenceLabel> labels;  // label i belongs to edge i
  graph::Graph graph;
  std::array<std::uint32_t, 8> counts{};  // per family, in family order

  // The family and index within it of a node; stops with "incidence node {}
  // out of range" beyond the last family.
  std::pair<EntityFamily, std::uint32_t> entity(NodeId node) const;
  // The first node of a family.
  std::uint32_t first_node(EntityFamily f) const;
};

IncidenceGraph incidence_graph(const Molecule& m, CanonicalizeLevel level);

}  // namespace vesk::ir
