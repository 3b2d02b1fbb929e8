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
//
// The member labels of a reaction span (`AromaticMemberSpan`,
// `MulticenterMemberSpan`) carry the member's count on each side present;
// `incidence::electron_span` computes them. A molecule's own graph never has
// them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/ir/forms/entity_span.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/molecule/canonicalize_level.hpp"

namespace vesk::ir {

class Molecule;

namespace incidence {

// bond node - one of its two atoms
struct BondEndpoint {
  VESK_TUPLE_RECORD(BondEndpoint)
  friend bool operator==(const BondEndpoint&, const BondEndpoint&) = default;
};
// dative bond node - one donor
struct DativeDonor {
  VESK_TUPLE_RECORD(DativeDonor)
  friend bool operator==(const DativeDonor&, const DativeDonor&) = default;
};
// dative bond node - its acceptor
struct DativeAcceptor {
  VESK_TUPLE_RECORD(DativeAcceptor)
  friend bool operator==(const DativeAcceptor&, const DativeAcceptor&) = default;
};
// aromatic system node - one member atom, with the member's electron count
struct AromaticMember {
  NumForm count;
  VESK_TUPLE_RECORD(AromaticMember, count)
  friend bool operator==(const AromaticMember&, const AromaticMember&) = default;
};
// the same in a reaction span: the count on each side present
struct AromaticMemberSpan {
  EntitySpan<NumForm> count;
  VESK_TUPLE_RECORD(AromaticMemberSpan, count)
  friend bool operator==(const AromaticMemberSpan&, const AromaticMemberSpan&) = default;
};
// multicenter bond node - one member atom, with the member's electron count
struct MulticenterMember {
  NumForm count;
  VESK_TUPLE_RECORD(MulticenterMember, count)
  friend bool operator==(const MulticenterMember&, const MulticenterMember&) = default;
};
struct MulticenterMemberSpan {
  EntitySpan<NumForm> count;
  VESK_TUPLE_RECORD(MulticenterMemberSpan, count)
  friend bool operator==(const MulticenterMemberSpan&, const MulticenterMemberSpan&) = default;
};
// noncovalent bond node - one of its two atoms
struct NoncovalentEndpoint {
  VESK_TUPLE_RECORD(NoncovalentEndpoint)
  friend bool operator==(const NoncovalentEndpoint&, const NoncovalentEndpoint&) = default;
};
// stereo atom node - its site atom; stereo bond node - its site bond's node
struct StereoSite {
  VESK_TUPLE_RECORD(StereoSite)
  friend bool operator==(const StereoSite&, const StereoSite&) = default;
};
// stereo atom or stereo bond node - the atom of one ligand (a virtual
// ligand's bearing atom), with the ligand's kind
struct Ligand {
  graph::StereoLigandKind kind = graph::StereoLigandKind::Atom;
  VESK_TUPLE_RECORD(Ligand, kind)
  friend bool operator==(const Ligand&, const Ligand&) = default;
};

// The label of one incidence edge; Debug as the alternative
// (`BondEndpoint`, `AromaticMember(Lit(2))`, `Ligand(ImplicitHydrogen)` …).
class Incidence {
 public:
  using Node = std::variant<BondEndpoint, DativeDonor, DativeAcceptor, AromaticMember, AromaticMemberSpan,
                            MulticenterMember, MulticenterMemberSpan, NoncovalentEndpoint, StereoSite, Ligand>;
  enum class Kind : std::uint8_t {
    BondEndpoint,
    DativeDonor,
    DativeAcceptor,
    AromaticMember,
    AromaticMemberSpan,
    MulticenterMember,
    MulticenterMemberSpan,
    NoncovalentEndpoint,
    StereoSite,
    Ligand,
  };
  static_assert(std::variant_size_v<Node> == 10, "Kind names every alternative of Node");

  Incidence(BondEndpoint v) : node_(v) {}                      // NOLINT: an alternative converts to its union
  Incidence(DativeDonor v) : node_(v) {}                       // NOLINT
  Incidence(DativeAcceptor v) : node_(v) {}                    // NOLINT
  Incidence(AromaticMember v) : node_(std::move(v)) {}         // NOLINT
  Incidence(AromaticMemberSpan v) : node_(std::move(v)) {}     // NOLINT
  Incidence(MulticenterMember v) : node_(std::move(v)) {}      // NOLINT
  Incidence(MulticenterMemberSpan v) : node_(std::move(v)) {}  // NOLINT
  Incidence(NoncovalentEndpoint v) : node_(v) {}               // NOLINT
  Incidence(StereoSite v) : node_(v) {}                        // NOLINT
  Incidence(Ligand v) : node_(v) {}                            // NOLINT

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&node_);
  }

  friend bool operator==(const Incidence&, const Incidence&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

// The electron count of member `position` of an aromatic system or
// multicenter bond: the literal entry when the counts are a literal vector
// holding that position, else undetermined.
NumForm member_count(const ElectronCountsForm& electrons, std::size_t position);

// The span of the electron counts at member `position` of a span of two side
// forms of an aromatic system (a multicenter bond): the same shape (kept,
// changed, added, removed), each side's count as `member_count`.
EntitySpan<NumForm> electron_span(const EntitySpan<AromaticSystemForm>& span, std::size_t position);
EntitySpan<NumForm> electron_span(const EntitySpan<MulticenterBondForm>& span, std::size_t position);

}  // namespace incidence

struct IncidenceGraph {
  std::vector<incidence::Incidence> labels;  // label i belongs to edge i
  graph::Graph graph;
  std::array<std::uint32_t, entity_kind_count> counts{};  // per family, in family order

  // The entity a node stands for; stops with "incidence node {} out of range"
  // beyond the last family.
  Entity entity(NodeId node) const;
  // The first node of a family.
  std::uint32_t first_node(EntityKind family) const;
};

// The same as Molecule::incidence_graph.
IncidenceGraph incidence_graph(const Molecule& m, CanonicalizeLevel level);

}  // namespace vesk::ir
