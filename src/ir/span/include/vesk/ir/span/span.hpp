#pragma once
// ReactionSpan: the union frame of a reaction rule. One id space per entity
// family holds every entity of the left molecule and of the right molecule
// once, each with its state on the two sides (EntitySpan: kept, changed,
// added, removed), plus the molecule constraints, each kept, added or removed
// (ConstraintSpan).
//
// Parts, in declaration order: the graph of the union atoms (nodes) and union
// bonds (edges, stored smaller endpoint first, parallel edges allowed), the
// atom states, the bond states (parallel to the edges), the six relation sets
// with entity states as forms (dative bonds: acceptor, unordered donors;
// aromatic systems and multicenter bonds: unordered members; noncovalent
// bonds: two unordered ends; stereo atoms: site atom and ordered ligand frame;
// stereo bonds: site bond and ordered ligand frame), and the constraint list
// in the order given. A copy shares the graph and copies the rest; a span is
// never changed after it is built.
//
// Every span has passed the integrity check: `try_from_entries` folds changed
// states whose two forms are equivalent into kept ones, checks that every
// reference names a union entity (UnavailableReference, union ids), builds the
// parts, and checks that each side projects to a valid molecule (InvalidLhs,
// then InvalidRhs, with the molecule error in side ids). Construction applies
// no chemistry model.
//
// `entries()` reads the span back in union-id order; try_from_entries of it
// gives an equal span.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/birelation_set.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/relation_set.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/graph/var_relation_set.hpp"
#include "vesk/ir/delta/constraint_span.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/forms/entity_span.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

struct MoleculeCorrespondence;
struct IncidenceGraph;
struct Reaction;

using AtomSpan = EntitySpan<AtomForm>;
using BondSpan = EntitySpan<BondForm>;
using DativeBondSpan = EntitySpan<DativeBondForm>;
using AromaticSystemSpan = EntitySpan<AromaticSystemForm>;
using MulticenterBondSpan = EntitySpan<MulticenterBondForm>;
using NoncovalentBondSpan = EntitySpan<NoncovalentBondForm>;
using StereoAtomSpan = EntitySpan<StereoAtomForm>;
using StereoBondSpan = EntitySpan<StereoBondForm>;

using DativeBondSpanSet =
    graph::FixedVarBirelationSet<NodeId, graph::Ordered, 1, NodeId, graph::Unordered, DativeBondSpan>;
using AromaticSystemSpanSet = graph::VarRelationSet<NodeId, graph::Unordered, AromaticSystemSpan>;
using MulticenterBondSpanSet = graph::VarRelationSet<NodeId, graph::Unordered, MulticenterBondSpan>;
using NoncovalentBondSpanSet = graph::FixedRelationSet<NodeId, graph::Unordered, NoncovalentBondSpan, 2>;
using StereoAtomSpanSet =
    graph::FixedVarBirelationSet<NodeId, graph::Ordered, 1, StereoLigand, graph::Ordered, StereoAtomSpan>;
using StereoBondSpanSet =
    graph::FixedVarBirelationSet<EdgeId, graph::Ordered, 1, StereoLigand, graph::Ordered, StereoBondSpan>;

// One entry per union entity: the family's entry record in union ids, with
// the entity's state as `attributes`. Its position in its list is its union
// id and every id inside it is a union id.
using BondSpanEntry = FamilyEntry<EntityKind::Bond, SpanEntrySpace>;
using DativeBondSpanEntry = FamilyEntry<EntityKind::DativeBond, SpanEntrySpace>;
using AromaticSystemSpanEntry = FamilyEntry<EntityKind::AromaticSystem, SpanEntrySpace>;
using MulticenterBondSpanEntry = FamilyEntry<EntityKind::MulticenterBond, SpanEntrySpace>;
using NoncovalentBondSpanEntry = FamilyEntry<EntityKind::NoncovalentBond, SpanEntrySpace>;
using StereoAtomSpanEntry = FamilyEntry<EntityKind::StereoAtom, SpanEntrySpace>;
using StereoBondSpanEntry = FamilyEntry<EntityKind::StereoBond, SpanEntrySpace>;

// The flat form a span is built from and read back as: one list per family
// in family order, then the constraint list.
struct ReactionSpanEntries {
  std::vector<AtomSpan> atoms;
  std::vector<BondSpanEntry> bonds;
  std::vector<DativeBondSpanEntry> dative_bonds;
  std::vector<AromaticSystemSpanEntry> aromatic_systems;
  std::vector<MulticenterBondSpanEntry> multicenter_bonds;
  std::vector<NoncovalentBondSpanEntry> noncovalent_bonds;
  std::vector<StereoAtomSpanEntry> stereo_atoms;
  std::vector<StereoBondSpanEntry> stereo_bonds;
  std::vector<ConstraintSpan> constraints;
  VESK_RECORD(ReactionSpanEntries, atoms, bonds, dative_bonds, aromatic_systems, multicenter_bonds, noncovalent_bonds,
              stereo_atoms, stereo_bonds, constraints)
  friend bool operator==(const ReactionSpanEntries&, const ReactionSpanEntries&) = default;
};

// Why entries or a span were refused:
//   UnavailableReference  reaction span entries reference unavailable atom 9
//   InvalidLhs            reaction span lhs is not a valid molecule representation: <molecule error>
//   InvalidRhs            reaction span rhs is not a valid molecule representation: <molecule error>
struct ReactionSpanIntegrityError {
  struct UnavailableReference {
    Entity entity;
    VESK_RECORD(UnavailableReference, entity)
    friend bool operator==(const UnavailableReference&, const UnavailableReference&) = default;
  };
  struct InvalidLhs {
    MoleculeIntegrityError error;
    VESK_TUPLE_RECORD(InvalidLhs, error)
    friend bool operator==(const InvalidLhs&, const InvalidLhs&) = default;
  };
  struct InvalidRhs {
    MoleculeIntegrityError error;
    VESK_TUPLE_RECORD(InvalidRhs, error)
    friend bool operator==(const InvalidRhs&, const InvalidRhs&) = default;
  };
  using Variant = std::variant<UnavailableReference, InvalidLhs, InvalidRhs>;
  enum class Kind : std::uint8_t { UnavailableReference, InvalidLhs, InvalidRhs };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const ReactionSpanIntegrityError&, const ReactionSpanIntegrityError&) = default;
};

// One side of a span.
enum class Side : std::uint8_t { Left, Right };
constexpr auto enum_names(Side) { return std::to_array<std::string_view>({"Left", "Right"}); }
static_assert(enum_names(Side{}).size() == std::to_underlying(Side::Right) + 1);

class ReactionSpan {
 public:
  // The empty span.
  ReactionSpan() = default;

  // Checked construction (see the head of this file); the entries are
  // consumed in every outcome.
  static std::expected<ReactionSpan, ReactionSpanIntegrityError> try_from_entries(ReactionSpanEntries entries);
  // The same; a failure stops with "invalid reaction span entries: {}".
  static ReactionSpan from_entries(ReactionSpanEntries entries);

  // Whether both sides project to valid molecules: InvalidLhs (checked
  // first) or InvalidRhs otherwise.
  std::expected<void, ReactionSpanIntegrityError> check_integrity() const;

  // Copies of the entries in union-id order (participants as stored).
  ReactionSpanEntries entries() const;

  // The parts.
  const Graph& graph() const { return graph_; }
  std::span<const AtomSpan> atoms() const { return atoms_; }
  std::span<const BondSpan> bonds() const { return bonds_; }
  const DativeBondSpanSet& dative_bonds() const { return dative_bonds_; }
  const AromaticSystemSpanSet& aromatic_systems() const { return aromatic_systems_; }
  const MulticenterBondSpanSet& multicenter_bonds() const { return multicenter_bonds_; }
  const NoncovalentBondSpanSet& noncovalent_bonds() const { return noncovalent_bonds_; }
  const StereoAtomSpanSet& stereo_atoms() const { return stereo_atoms_; }
  const StereoBondSpanSet& stereo_bonds() const { return stereo_bonds_; }
  std::span<const ConstraintSpan> constraints() const { return constraints_; }

  // The number of union entities of each family, in family order.
  std::array<std::size_t, entity_kind_count> counts() const;

  // --- Projections (projection.hpp) ---
  // The entries of the molecule on one side: the entities present there, in
  // union order, renumbered densely, with that side's forms. Unchecked.
  MoleculeEntries project_entries(Side side) const;
  // Molecule::from_entries of the left (right) projection.
  Molecule lhs() const;
  Molecule rhs() const;

  // --- Correspondence (correspondence.hpp) ---
  // The correspondence from the left projection to the right one: every
  // entity present on both sides is a pair.
  MoleculeCorrespondence correspondence() const;

  // --- Remapping (remap.hpp) ---
  // The span renumbered by a permutation of every family's union ids (a
  // correspondence from old to new ids); none unless the span is valid and the
  // correspondence is a permutation of each family.
  std::optional<ReactionSpan> try_remap(const MoleculeCorrespondence& correspondence) const;

  // --- Incidence graph (incidence.hpp) ---
  // Scope 0 holds atoms and bonds, 1 also the four relation families, 2 also
  // the stereo families.
  IncidenceGraph incidence_graph(std::uint8_t scope) const;

  // --- Conversion (to_reaction.hpp, superimpose.hpp) ---
  Reaction to_reaction() const;
  static std::optional<ReactionSpan> superimpose(const Molecule& left, const Molecule& right,
                                                 const MoleculeCorrespondence& correspondence);

  // Structural, part by part in declaration order (states by variant, then
  // form by form; never by equivalence).
  friend bool operator==(const ReactionSpan&, const ReactionSpan&) = default;
  void debug_fmt(DebugOut& out) const;

 private:
  // Assembles a span from its parts without any check (the builders check
  // integrity afterwards).
  static ReactionSpan from_parts(Graph graph, std::vector<AtomSpan> atoms, std::vector<BondSpan> bonds,
                                 DativeBondSpanSet dative_bonds, AromaticSystemSpanSet aromatic_systems,
                                 MulticenterBondSpanSet multicenter_bonds, NoncovalentBondSpanSet noncovalent_bonds,
                                 StereoAtomSpanSet stereo_atoms, StereoBondSpanSet stereo_bonds,
                                 std::vector<ConstraintSpan> constraints);

  Graph graph_;
  std::vector<AtomSpan> atoms_;
  std::vector<BondSpan> bonds_;
  DativeBondSpanSet dative_bonds_;
  AromaticSystemSpanSet aromatic_systems_;
  MulticenterBondSpanSet multicenter_bonds_;
  NoncovalentBondSpanSet noncovalent_bonds_;
  StereoAtomSpanSet stereo_atoms_;
  StereoBondSpanSet stereo_bonds_;
  std::vector<ConstraintSpan> constraints_;
};

}  // namespace vesk::ir
