#pragma once
// The molecule-level constraint tree.
//
// MoleculeConstraint: a molecule-scope predicate over an optional list of
// atoms (bonds for BondOrderSum); an absent list selects the whole molecule,
// a present one (even empty) exactly its ids.
//
// Constraint: a tree whose leaves state one constraint form of one entity, a
// RelationalConstraint or a MoleculeConstraint, and whose inner nodes are And,
// Or (lists of children) and Not (one operand): a BasicConstraint over
// ConstraintLeaves. Trees of any shape can be built up to
// `max_constraint_depth` levels (deeper stops the call); copy, ==, <=>, Debug
// text, reference walks, remap, compact and normalisation all run on explicit
// stacks, and destruction never recurses.
//
// Constraints: the molecule's list, insertion order, repeats kept; read as a
// conjunction by normalisation.
//
// Order: variant position first, then the fields in order (ids as numbers,
// lists lexicographically, an absent list first). Debug: leaves as
// `Atom(AtomId(3), ...)`, junctions as `And([...])`, `Not(...)`,
// molecule predicates as `ChargeSum { atoms: None, sum: ... }`.
//
// None of these types has a hash: they are compared, ordered and normalised,
// never used as hash keys.

#include <compare>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/base/tree.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/ir/constraints/basic_constraint.hpp"
#include "vesk/ir/constraints/bond.hpp"
#include "vesk/ir/constraints/dative.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/constraints/one_entry.hpp"
#include "vesk/ir/constraints/relational.hpp"
#include "vesk/ir/constraints/stereo.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/ir/stereo/kind.hpp"

namespace vesk::ir {

inline constexpr std::uint32_t max_constraint_depth = 10'000;

class MoleculeConstraint {
 public:
  struct ChargeSum {
    std::optional<std::vector<AtomId>> atoms;
    NumForm sum;
    VESK_RECORD(ChargeSum, atoms, sum)
    friend bool operator==(const ChargeSum&, const ChargeSum&) = default;
    friend std::strong_ordering operator<=>(const ChargeSum&, const ChargeSum&) = default;
  };
  struct UnpairedElectronCoupling {
    std::optional<std::vector<AtomId>> atoms;
    UnpairedElectronsForm unpaired_electrons;
    VESK_RECORD(UnpairedElectronCoupling, atoms, unpaired_electrons)
    friend bool operator==(const UnpairedElectronCoupling&, const UnpairedElectronCoupling&) = default;
    friend std::strong_ordering operator<=>(const UnpairedElectronCoupling&, const UnpairedElectronCoupling&) = default;
  };
  struct BondOrderSum {
    std::optional<std::vector<BondId>> bonds;
    NumForm sum;
    VESK_RECORD(BondOrderSum, bonds, sum)
    friend bool operator==(const BondOrderSum&, const BondOrderSum&) = default;
    friend std::strong_ordering operator<=>(const BondOrderSum&, const BondOrderSum&) = default;
  };
  struct Connected {
    std::optional<std::vector<AtomId>> atoms;
    VESK_RECORD(Connected, atoms)
    friend bool operator==(const Connected&, const Connected&) = default;
    friend std::strong_ordering operator<=>(const Connected&, const Connected&) = default;
  };
  using Node = std::variant<ChargeSum, UnpairedElectronCoupling, BondOrderSum, Connected>;
  enum class Kind : std::uint8_t { ChargeSum, UnpairedElectronCoupling, BondOrderSum, Connected };
  static_assert(std::variant_size_v<Node> == 4, "Kind names every alternative of Node");

  template <class A>
    requires std::is_constructible_v<Node, A&&> && (!std::is_same_v<std::remove_cvref_t<A>, MoleculeConstraint>)
  MoleculeConstraint(A&& alt) : node_(std::forward<A>(alt)) {}  // NOLINT: a variant converts to its union
  // Copying, moving and destruction are compiled once (molecule.cpp), like
  // the comparisons below.
  MoleculeConstraint(const MoleculeConstraint& o);
  MoleculeConstraint(MoleculeConstraint&& o) noexcept(std::is_nothrow_move_constructible_v<Node>);
  MoleculeConstraint& operator=(const MoleculeConstraint& o);
  MoleculeConstraint& operator=(MoleculeConstraint&& o) noexcept(std::is_nothrow_move_assignable_v<Node>);
  ~MoleculeConstraint();

  const Node& node() const { return node_; }
  Node& node_mut() { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&node_);
  }

  // Imposes nothing: a sum that is Undetermined, a coupling whose count and
  // multiplicity are both Undetermined; Connected never.
  bool is_vacuous() const;
  // Present lists of two or more ids sorted without repeats; the forms
  // normalised (a contradiction there is the result).
  Normalized<MoleculeConstraint> normalize() &&;
  bool equiv(const MoleculeConstraint& other) const;
  // A present list id by id through its family's map, order kept.
  MoleculeConstraint remap(const IdRemapping& m) &&;
  // None when a listed id was removed; an absent list survives every removal.
  std::optional<MoleculeConstraint> compact(const IdCompaction& c) &&;

  friend bool operator==(const MoleculeConstraint& a, const MoleculeConstraint& b);
  friend std::strong_ordering operator<=>(const MoleculeConstraint& a, const MoleculeConstraint& b);
  void debug_fmt(DebugOut& out) const;

 private:
  Node node_;
};

// An optional id list through a remapping or a compaction.
std::optional<std::vector<AtomId>> remap_atom_subset(std::optional<std::vector<AtomId>> atoms, const IdRemapping& m);
std::optional<std::vector<BondId>> remap_bond_subset(std::optional<std::vector<BondId>> bonds, const IdRemapping& m);
// Outer none: a listed id was removed.
std::optional<std::optional<std::vector<AtomId>>> compact_atom_subset(std::optional<std::vector<AtomId>> atoms,
                                                                      const IdCompaction& c);
std::optional<std::optional<std::vector<BondId>>> compact_bond_subset(std::optional<std::vector<BondId>> bonds,
                                                                      const IdCompaction& c);

class Constraint;

// The leaves of the model's constraint tree: one constraint form of one
// entity (stereo leaves also name their stereo kind).
struct ConstraintLeaves {
  struct Atom {
    AtomId id;
    AtomConstraintForm form;
    VESK_TUPLE_RECORD(Atom, id, form)
    friend bool operator==(const Atom&, const Atom&) = default;
    friend std::strong_ordering operator<=>(const Atom&, const Atom&) = default;
  };
  struct Bond {
    BondId id;
    BondConstraintForm form;
    VESK_TUPLE_RECORD(Bond, id, form)
    friend bool operator==(const Bond&, const Bond&) = default;
    friend std::strong_ordering operator<=>(const Bond&, const Bond&) = default;
  };
  struct DativeBond {
    DativeBondId id;
    DativeBondConstraintForm form;
    VESK_TUPLE_RECORD(DativeBond, id, form)
    friend bool operator==(const DativeBond&, const DativeBond&) = default;
    friend std::strong_ordering operator<=>(const DativeBond&, const DativeBond&) = default;
  };
  struct AromaticSystem {
    AromaticSystemId id;
    AromaticSystemConstraintForm form;
    VESK_TUPLE_RECORD(AromaticSystem, id, form)
    friend bool operator==(const AromaticSystem&, const AromaticSystem&) = default;
    friend std::strong_ordering operator<=>(const AromaticSystem&, const AromaticSystem&) = default;
  };
  struct MulticenterBond {
    MulticenterBondId id;
    MulticenterBondConstraintForm form;
    VESK_TUPLE_RECORD(MulticenterBond, id, form)
    friend bool operator==(const MulticenterBond&, const MulticenterBond&) = default;
    friend std::strong_ordering operator<=>(const MulticenterBond&, const MulticenterBond&) = default;
  };
  struct NoncovalentBond {
    NoncovalentBondId id;
    NoncovalentBondConstraintForm form;
    VESK_TUPLE_RECORD(NoncovalentBond, id, form)
    friend bool operator==(const NoncovalentBond&, const NoncovalentBond&) = default;
    friend std::strong_ordering operator<=>(const NoncovalentBond&, const NoncovalentBond&) = default;
  };
  struct StereoAtom {
    StereoAtomId id;
    StereoKind kind;
    StereoAtomConstraintForm form;
    VESK_TUPLE_RECORD(StereoAtom, id, kind, form)
    friend bool operator==(const StereoAtom&, const StereoAtom&) = default;
    friend std::strong_ordering operator<=>(const StereoAtom&, const StereoAtom&) = default;
  };
  struct StereoBond {
    StereoBondId id;
    StereoKind kind;
    StereoBondConstraintForm form;
    VESK_TUPLE_RECORD(StereoBond, id, kind, form)
    friend bool operator==(const StereoBond&, const StereoBond&) = default;
    friend std::strong_ordering operator<=>(const StereoBond&, const StereoBond&) = default;
  };
  using RelationalConstraint = ir::RelationalConstraint;
  using MoleculeConstraint = ir::MoleculeConstraint;
  static constexpr std::uint32_t max_depth = max_constraint_depth;
  static MoleculeConstraint placeholder() { return MoleculeConstraint(MoleculeConstraint::Connected{}); }
};

class Constraint : public BasicConstraint<Constraint, ConstraintLeaves> {
  using Base = BasicConstraint<Constraint, ConstraintLeaves>;

 public:
  // The leaves from ConstraintLeaves; Relational, Molecule, And, Or, Not,
  // Node, Kind, kind_of, children() and the junctions and_, or_ and not_
  // (which stop with "constraint nested deeper than 10000 levels" when the
  // result would be deeper than max_constraint_depth) from BasicConstraint;
  // node(), take() &&, index(), kind(), get_if<T>(), is<T>() and height()
  // from TreeNodeAccess.
  using Base::Base;

  // Copy, move and destruction are compiled once (constraint_tree.cpp): the
  // node variant's members over all the leaf forms are costly to instantiate
  // in every includer.
  Constraint(const Constraint& o);
  Constraint(Constraint&&) noexcept;
  Constraint& operator=(const Constraint& o);
  Constraint& operator=(Constraint&&) noexcept;
  ~Constraint();

  std::vector<Constraint>* children_mut() { return children_of_junction(); }

  // Imposes nothing; looks at this node only (junctions: no children).
  bool is_vacuous() const;

  Normalized<Constraint> normalize() &&;
  bool equiv(const Constraint& other) const;
  Constraint remap(const IdRemapping& m) &&;
  // None when the tree names a removed entity anywhere.
  std::optional<Constraint> compact(const IdCompaction& c) &&;

  // Calls f(Entity) for every entity the tree names, depth first in order
  // (for relational leaves the entity, then the operand's atoms and bonds);
  // the first entity for which f is false is returned.
  template <class F>
  std::optional<Entity> find_named(F&& f) const;

  friend bool operator==(const Constraint& a, const Constraint& b);
  friend std::strong_ordering operator<=>(const Constraint& a, const Constraint& b);
  // The post-order walks behind vesk::tree_fold (constraint_tree.cpp).
  friend bool walk_post_order(const Constraint& root, TreeVisitor<const Constraint> visit);
  friend bool walk_post_order(Constraint& root, TreeVisitor<Constraint> visit);
  void debug_fmt(DebugOut& out) const;

 private:
  friend Base;
  explicit Constraint(Base&& b) noexcept : Base(std::move(b)) {}
  bool visit_named(bool (*f)(Entity, void*), void* ctx, Entity& failed) const;
};

template <class F>
std::optional<Entity> Constraint::find_named(F&& f) const {
  Entity failed;
  auto thunk = [](Entity e, void* ctx) -> bool { return (*static_cast<std::remove_reference_t<F>*>(ctx))(e); };
  if (visit_named(thunk, static_cast<void*>(&f), failed)) return std::nullopt;
  return failed;
}

Normalized<Constraint> normalize(Constraint&& c);
inline bool equiv(const Constraint& a, const Constraint& b) { return a.equiv(b); }
Normalized<MoleculeConstraint> normalize(MoleculeConstraint&& c);
inline bool equiv(const MoleculeConstraint& a, const MoleculeConstraint& b) { return a.equiv(b); }

// The normal form of the children of one junction (`conjunction` true for And
// and for a molecule's list): each normalised, same-kind junctions flattened,
// empty junctions of the other kind dropped, sorted, repeats removed. A
// contradiction in any entry is the result, for both kinds.
Normalized<std::vector<Constraint>> normalize_logical_constraints(std::vector<Constraint> entries, bool conjunction);

// One entry that compaction changed: the entry before and after, and its
// index in the list before compaction.
struct ModifiedConstraint {
  Constraint before;
  Constraint after;
  std::uint64_t index;
  VESK_RECORD(ModifiedConstraint, before, after, index)
  friend bool operator==(const ModifiedConstraint&, const ModifiedConstraint&) = default;
};

// A dropped entry, exactly as it stood, with its index before compaction.
struct RemovedConstraint {
  Constraint constraint;
  std::uint64_t index;
  VESK_RECORD(RemovedConstraint, constraint, index)
  friend bool operator==(const RemovedConstraint&, const RemovedConstraint&) = default;
};

// What compact_with_update changed, both lists ascending by index.
struct CascadedConstraints {
  std::vector<RemovedConstraint> removed;
  std::vector<ModifiedConstraint> modified;
  VESK_RECORD(CascadedConstraints, removed, modified)
  friend bool operator==(const CascadedConstraints&, const CascadedConstraints&) = default;
};

class Constraints {
 public:
  Constraints() = default;
  explicit Constraints(std::vector<Constraint> entries) : entries_(std::move(entries)) {}

  const std::vector<Constraint>& entries() const { return entries_; }
  std::vector<Constraint>& entries_mut() { return entries_; }
  std::vector<Constraint> into_entries() && { return std::move(entries_); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  void push(Constraint c) { entries_.push_back(std::move(c)); }
  void clear() { entries_.clear(); }
  // Stops with "constraint index out of range" when i is not below the length.
  Constraint remove_at(std::size_t i);

  Normalized<Constraints> normalize() &&;
  bool equiv(const Constraints& other) const;
  // Every entry through the remapping, order kept.
  void remap(const IdRemapping& m);
  // Drops the entries that name a removed entity, renumbers the others.
  void compact(const IdCompaction& c);
  CascadedConstraints compact_with_update(const IdCompaction& c);

  friend bool operator==(const Constraints&, const Constraints&) = default;
  friend std::strong_ordering operator<=>(const Constraints& a, const Constraints& b) {
    return std::lexicographical_compare_three_way(a.entries_.begin(), a.entries_.end(), b.entries_.begin(),
                                                  b.entries_.end());
  }
  void debug_fmt(DebugOut& out) const { out.value(entries_); }

 private:
  std::vector<Constraint> entries_;
};

Normalized<Constraints> normalize(Constraints&& c);
inline bool equiv(const Constraints& a, const Constraints& b) { return a.equiv(b); }

}  // namespace vesk::ir
