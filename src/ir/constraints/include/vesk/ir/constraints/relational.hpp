#pragma once
// RelationalConstraint: a constraint tying one entity of a relation family
// (dative bond, aromatic system, multicenter bond, noncovalent bond, stereo
// atom, stereo bond) to atoms of the same molecule. 31 variants, each a record
// of two fields: the constrained entity, then the operand (atoms, one atom, a
// bond, one atom predicate or a pair of them).
//
// The *members* of an entity are the donors of a dative bond, the atoms of an
// aromatic system or multicenter bond, the atom ligands of a stereo entity.
// Atom lists compare as sets (normalize sorts them and drops repeats); the
// pair of NoncovalentBondEnds is unordered (normalize puts the smaller first);
// the pair of NoncovalentBondEndsSatisfy is ordered: its first predicate is
// for the bond's first stored end.
//
// normalize, remap and compact consume the constraint. remap rewrites lists
// in place, keeping order and repeats (no renormalisation); compact gives
// none as soon as anything named was removed. Order: variant, then entity,
// then operand. Debug: `DativeBondDonors { bond: DativeBondId(0), atoms: [...] }`.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/constraints/id_maps.hpp"

namespace vesk::ir {

using AtomPredicatePair = std::array<AtomConstraintForm, 2>;
using AtomIdPair = std::array<AtomId, 2>;

#define VESK_RELATIONAL_VARIANT(Name, EntityT, entity_field, OperandT, operand_field) \
  struct Name {                                                                       \
    EntityT entity_field;                                                             \
    OperandT operand_field;                                                           \
    VESK_RECORD(Name, entity_field, operand_field)                                    \
    EntityT& entity() { return entity_field; }                                        \
    const EntityT& entity() const { return entity_field; }                            \
    OperandT& operand() { return operand_field; }                                     \
    const OperandT& operand() const { return operand_field; }                         \
    friend bool operator==(const Name&, const Name&);                                 \
    friend std::strong_ordering operator<=>(const Name& a, const Name& b);            \
  }

class RelationalConstraint {
 public:
  VESK_RELATIONAL_VARIANT(DativeBondDonors, DativeBondId, bond, std::vector<AtomId>, atoms);
  VESK_RELATIONAL_VARIANT(DativeBondDonor, DativeBondId, bond, AtomId, atom);
  VESK_RELATIONAL_VARIANT(DativeBondContainsAllDonors, DativeBondId, bond, std::vector<AtomId>, atoms);
  VESK_RELATIONAL_VARIANT(DativeBondAllDonors, DativeBondId, bond, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(DativeBondAnyDonor, DativeBondId, bond, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(DativeBondAcceptor, DativeBondId, bond, AtomId, atom);
  VESK_RELATIONAL_VARIANT(DativeBondAcceptorSatisfies, DativeBondId, bond, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(DativeBondParallels, DativeBondId, dative, BondId, parallel);
  VESK_RELATIONAL_VARIANT(AromaticSystemAtoms, AromaticSystemId, system, std::vector<AtomId>, atoms);
  VESK_RELATIONAL_VARIANT(AromaticSystemContains, AromaticSystemId, system, AtomId, atom);
  VESK_RELATIONAL_VARIANT(AromaticSystemContainsAll, AromaticSystemId, system, std::vector<AtomId>, atoms);
  VESK_RELATIONAL_VARIANT(AromaticSystemAllAtoms, AromaticSystemId, system, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(AromaticSystemAnyAtom, AromaticSystemId, system, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(MulticenterBondAtoms, MulticenterBondId, bond, std::vector<AtomId>, atoms);
  VESK_RELATIONAL_VARIANT(MulticenterBondContains, MulticenterBondId, bond, AtomId, atom);
  VESK_RELATIONAL_VARIANT(MulticenterBondContainsAll, MulticenterBondId, bond, std::vector<AtomId>, atoms);
  VESK_RELATIONAL_VARIANT(MulticenterBondAllAtoms, MulticenterBondId, bond, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(MulticenterBondAnyAtom, MulticenterBondId, bond, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(NoncovalentBondEnds, NoncovalentBondId, bond, AtomIdPair, atoms);
  VESK_RELATIONAL_VARIANT(NoncovalentBondContains, NoncovalentBondId, bond, AtomId, atom);
  VESK_RELATIONAL_VARIANT(NoncovalentBondEndsSatisfy, NoncovalentBondId, bond, AtomPredicatePair, predicates);
  VESK_RELATIONAL_VARIANT(StereoAtomSite, StereoAtomId, stereo_atom, AtomId, atom);
  VESK_RELATIONAL_VARIANT(StereoAtomContains, StereoAtomId, stereo_atom, AtomId, atom);
  VESK_RELATIONAL_VARIANT(StereoAtomLigands, StereoAtomId, stereo_atom, std::vector<AtomId>, atoms);
  VESK_RELATIONAL_VARIANT(StereoAtomAllLigands, StereoAtomId, stereo_atom, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(StereoAtomAnyLigand, StereoAtomId, stereo_atom, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(StereoBondSite, StereoBondId, stereo_bond, BondId, bond);
  VESK_RELATIONAL_VARIANT(StereoBondContains, StereoBondId, stereo_bond, AtomId, atom);
  VESK_RELATIONAL_VARIANT(StereoBondLigands, StereoBondId, stereo_bond, std::vector<AtomId>, atoms);
  VESK_RELATIONAL_VARIANT(StereoBondAllLigands, StereoBondId, stereo_bond, AtomConstraintForm, predicate);
  VESK_RELATIONAL_VARIANT(StereoBondAnyLigand, StereoBondId, stereo_bond, AtomConstraintForm, predicate);

  using Node =
      std::variant<DativeBondDonors, DativeBondDonor, DativeBondContainsAllDonors, DativeBondAllDonors,
                   DativeBondAnyDonor, DativeBondAcceptor, DativeBondAcceptorSatisfies, DativeBondParallels,
                   AromaticSystemAtoms, AromaticSystemContains, AromaticSystemContainsAll, AromaticSystemAllAtoms,
                   AromaticSystemAnyAtom, MulticenterBondAtoms, MulticenterBondContains, MulticenterBondContainsAll,
                   MulticenterBondAllAtoms, MulticenterBondAnyAtom, NoncovalentBondEnds, NoncovalentBondContains,
                   NoncovalentBondEndsSatisfy, StereoAtomSite, StereoAtomContains, StereoAtomLigands,
                   StereoAtomAllLigands, StereoAtomAnyLigand, StereoBondSite, StereoBondContains, StereoBondLigands,
                   StereoBondAllLigands, StereoBondAnyLigand>;
  enum class Kind : std::uint8_t {
    DativeBondDonors,
    DativeBondDonor,
    DativeBondContainsAllDonors,
    DativeBondAllDonors,
    DativeBondAnyDonor,
    DativeBondAcceptor,
    DativeBondAcceptorSatisfies,
    DativeBondParallels,
    AromaticSystemAtoms,
    AromaticSystemContains,
    AromaticSystemContainsAll,
    AromaticSystemAllAtoms,
    AromaticSystemAnyAtom,
    MulticenterBondAtoms,
    MulticenterBondContains,
    MulticenterBondContainsAll,
    MulticenterBondAllAtoms,
    MulticenterBondAnyAtom,
    NoncovalentBondEnds,
    NoncovalentBondContains,
    NoncovalentBondEndsSatisfy,
    StereoAtomSite,
    StereoAtomContains,
    StereoAtomLigands,
    StereoAtomAllLigands,
    StereoAtomAnyLigand,
    StereoBondSite,
    StereoBondContains,
    StereoBondLigands,
    StereoBondAllLigands,
    StereoBondAnyLigand,
  };
  static_assert(std::variant_size_v<Node> == 31, "Kind names every alternative of Node");

  template <class A>
    requires std::is_constructible_v<Node, A&&> && (!std::is_same_v<std::remove_cvref_t<A>, RelationalConstraint>)
  RelationalConstraint(A&& alt) : node_(std::forward<A>(alt)) {}  // NOLINT: a variant converts to its union
  // Copying, moving and destruction are compiled once (relational.cpp), like
  // the comparisons below.
  RelationalConstraint(const RelationalConstraint& o);
  RelationalConstraint(RelationalConstraint&& o) noexcept(std::is_nothrow_move_constructible_v<Node>);
  RelationalConstraint& operator=(const RelationalConstraint& o);
  RelationalConstraint& operator=(RelationalConstraint&& o) noexcept(std::is_nothrow_move_assignable_v<Node>);
  ~RelationalConstraint();

  const Node& node() const { return node_; }
  Node& node_mut() { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&node_);
  }

  // The constrained entity.
  Entity entity() const;
  // Calls f(Entity) for the entity, then every atom or bond the operand
  // names, in order (predicates name nothing); stops at the first f that
  // returns false and returns false then.
  template <class F>
  bool for_each_named(F&& f) const;

  Normalized<RelationalConstraint> normalize() &&;
  bool equiv(const RelationalConstraint& other) const;
  // Every id through its family's map; lists keep order, length and repeats.
  // NoncovalentBondEndsSatisfy swaps its predicates when the remapping swaps
  // the bond's ends. Stops when an id has no image.
  RelationalConstraint remap(const IdRemapping& m) &&;
  // None when the entity or any named atom or bond was removed.
  std::optional<RelationalConstraint> compact(const IdCompaction& c) &&;

  // Compiled once (relational.cpp): the comparisons over the 31 alternatives
  // are costly to instantiate in every includer.
  friend bool operator==(const RelationalConstraint& a, const RelationalConstraint& b);
  friend std::strong_ordering operator<=>(const RelationalConstraint& a, const RelationalConstraint& b);
  void debug_fmt(DebugOut& out) const;

 private:
  Node node_;
};

#undef VESK_RELATIONAL_VARIANT

template <class F>
bool RelationalConstraint::for_each_named(F&& f) const {
  return std::visit(
      [&](const auto& alt) {
        if (!f(Entity(alt.entity()))) return false;
        using Op = std::remove_cvref_t<decltype(alt.operand())>;
        const Op& op = alt.operand();
        if constexpr (std::is_same_v<Op, AtomId> || std::is_same_v<Op, BondId>) {
          return static_cast<bool>(f(Entity(op)));
        } else if constexpr (std::is_same_v<Op, std::vector<AtomId>> || std::is_same_v<Op, AtomIdPair>) {
          for (AtomId a : op)
            if (!f(Entity(a))) return false;
          return true;
        } else {
          return true;
        }
      },
      node_);
}

Normalized<RelationalConstraint> normalize(RelationalConstraint&& c);
inline bool equiv(const RelationalConstraint& a, const RelationalConstraint& b) { return a.equiv(b); }

}  // namespace vesk::ir
