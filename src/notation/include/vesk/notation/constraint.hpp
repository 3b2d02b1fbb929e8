#pragma once
// Constraint trees in documents: nested single-key EDN maps.
//
//   {:and [c ...]}  {:or [c ...]}  {:not c}
//   {:atom [ref {:valence 4}]}  {:bond [ref {:aromatic true}]}  ... one leaf per entity family
//   {:charge-sum {...}} and the other molecule-wide leaves (molecule_constraint.hpp)
//   {:dative-bond-donors [...]} and the other relational leaves (relational.hpp)
//
// `ConstraintDsl` keeps what the text says: references unresolved, operand
// lists in order with repeats, nothing normalised (an empty :or stays empty,
// nested :and stay nested).
//
// Two readers: the tree reader (`from_edn`, failing with DeError) reads an
// EDN value, compares key names without their namespace and checks a map's
// size before its key; the stream reader (`read_constraint_dsl`, failing with
// EdnError) reads EDN text, compares whole keyword texts and reads the first
// key's payload before it finds a second key. Both bound the nesting of
// :and, :or and :not by the EDN reader's nesting limit, counting EDN
// collections from the top of the document as the EDN reader does (an :and
// level is two: its map and its vector); `depth` is the number of
// collections already open around the tree. Past the limit the stream reader
// fails with the EDN reader's recursion-limit error at the offending
// delimiter, the tree reader with Custom "recursion limit exceeded" (a value
// has no byte positions). Near the limit the stream reader counts the
// collections of leaf payloads and discarded values too, so that it refuses
// exactly the texts the EDN reader refuses for their nesting.
//
// `ConstraintDsl` has the tree shape of the model's `ir::Constraint`
// (ir::BasicConstraint) with the references of documents in its leaves.
// Reading, copying, comparing, writing and destroying trees never recurse
// once per level (explicit stacks), whatever the depth.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/ir/constraints/basic_constraint.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom_constraint.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/molecule_constraint.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/refs.hpp"
#include "vesk/notation/relational.hpp"
#include "vesk/notation/stereo_values.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}
namespace vesk::ir {
class Constraint;
}

namespace vesk::notation {

class Namespace;
class MoleculeMetadata;
class ReactionMetadata;

// One entity leaf: a reference of the family and one constraint of it.
template <class Ref, class C>
struct EntityLeafDsl {
  using RefType = Ref;
  using ConstraintType = C;
  Ref ref;
  C constraint;
  friend bool operator==(const EntityLeafDsl&, const EntityLeafDsl&) = default;
};

// The leaves of a document's constraint tree: references as written.
struct ConstraintDslLeaves {
  using Atom = EntityLeafDsl<AtomRef, AtomConstraintDsl>;
  using Bond = EntityLeafDsl<BondRef, BondConstraintDsl>;
  using DativeBond = EntityLeafDsl<DativeBondRef, DativeBondConstraintDsl>;
  using AromaticSystem = EntityLeafDsl<AromaticSystemRef, AromaticSystemConstraintDsl>;
  using MulticenterBond = EntityLeafDsl<MulticenterBondRef, MulticenterBondConstraintDsl>;
  using NoncovalentBond = EntityLeafDsl<NoncovalentBondRef, NoncovalentBondConstraintDsl>;
  using StereoAtom = EntityLeafDsl<StereoAtomRef, StereoAtomConstraintDsl>;
  using StereoBond = EntityLeafDsl<StereoBondRef, StereoBondConstraintDsl>;
  using RelationalConstraint = RelationalConstraintDsl;
  using MoleculeConstraint = MoleculeConstraintDsl;
  // Built in code to any depth; the readers bound what they read.
  static constexpr std::uint32_t max_depth = std::numeric_limits<std::uint32_t>::max();
};

// The tree shape of ir::BasicConstraint over ConstraintDslLeaves: the leaves,
// Relational, Molecule, And, Or, Not, Node, Kind, the junctions and_, or_,
// not_, children(), node(), take() &&, kind(), get_if<T>() and is<T>() come
// from there.
class ConstraintDsl : public ir::BasicConstraint<ConstraintDsl, ConstraintDslLeaves> {
  using Base = ir::BasicConstraint<ConstraintDsl, ConstraintDslLeaves>;

 public:
  using Base::Base;

  ConstraintDsl(const ConstraintDsl& o);
  ConstraintDsl(ConstraintDsl&&) noexcept = default;
  ConstraintDsl& operator=(const ConstraintDsl& o);
  // Takes the value out of `o` before releasing the old one, so that a tree
  // may be assigned one of its own subtrees.
  ConstraintDsl& operator=(ConstraintDsl&&) noexcept = default;
  ~ConstraintDsl() = default;

  // `depth`: the EDN collections open around the value (0 at the top of a
  // document).
  static std::expected<ConstraintDsl, edn::DeError> from_edn(const edn::Edn& value, std::size_t depth = 0);
  edn::Edn to_edn() const;

  // Resolution and naming (constraint_ir.hpp): every reference resolved
  // against `names`, or every entity named through the metadata.
  static std::expected<ir::Constraint, ParseError> into_ir(ConstraintDsl tree, const Namespace& names);
  static ConstraintDsl from_ir(const ir::Constraint& constraint, const MoleculeMetadata& metadata);
  static ConstraintDsl from_ir(const ir::Constraint& constraint, const ReactionMetadata& metadata);

  friend bool operator==(const ConstraintDsl& a, const ConstraintDsl& b);
  // The post-order walks behind vesk::tree_fold (constraint_dsl_tree.cpp).
  friend bool walk_post_order(const ConstraintDsl& root, TreeVisitor<const ConstraintDsl> visit);
  friend bool walk_post_order(ConstraintDsl& root, TreeVisitor<ConstraintDsl> visit);

 private:
  friend Base;
  explicit ConstraintDsl(Base&& b) noexcept : Base(std::move(b)) {}
};

// The eight family names of entity leaves, in variant order.
inline constexpr std::string_view entity_leaf_names[] = {
    "atom",        "bond",       "dative-bond", "aromatic-system", "multicenter-bond", "noncovalent-bond",
    "stereo-atom", "stereo-bond"};

// The operands of :and (`what` "and") or :or ("or"): a vector of trees.
std::expected<std::vector<ConstraintDsl>, edn::DeError> parse_constraint_vec(const edn::Edn& value,
                                                                             std::string_view what,
                                                                             std::size_t depth = 0);
// The value of a leaf key: the pair [ref constraint] of the family.
template <class Leaf>
std::expected<Leaf, edn::DeError> parse_entity_leaf(const edn::Edn& value);
// {:name [c1 c2 ...]} from children already written.
edn::Edn combinator_edn(std::string_view name, std::vector<edn::Edn> children);

// One tree from EDN text; the reader stands after its closing `}`.
std::expected<ConstraintDsl, edn::EdnError> read_constraint_dsl(edn::EdnStreamDeserializer& reader,
                                                                std::size_t depth = 0);
// The `[ref constraint]` of a leaf of the family; the reader stands after `]`.
template <class Leaf>
std::expected<Leaf, edn::EdnError> read_entity_leaf(edn::EdnStreamDeserializer& reader);
// A vector of trees, in text order: the `:constraints` of a molecule document
// (read there with `depth` 1, inside the document's map) and the operands of
// :and and :or. The vector reader of edn_utils.hpp with read_constraint_dsl
// for its elements, on the same explicit stack (an overload of that
// template, which takes an element reader as its second argument).
std::expected<std::vector<ConstraintDsl>, edn::EdnError> read_vec(edn::EdnStreamDeserializer& reader,
                                                                  std::size_t depth = 0);

}  // namespace vesk::notation

namespace vesk::edn {

template <>
struct FromEdn<notation::ConstraintDsl> {
  static std::expected<notation::ConstraintDsl, DeError> from_edn(const Edn& v) {
    return notation::ConstraintDsl::from_edn(v);
  }
};
// A structural reference is never written (the reference writer stops).
template <>
struct ToEdn<notation::ConstraintDsl> {
  static Edn to_edn(const notation::ConstraintDsl& v) { return v.to_edn(); }
};

}  // namespace vesk::edn
