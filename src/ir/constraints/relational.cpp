/*
 * Normalises, renumbers, compares and prints constraints that tie one entity to an operand such as
 * an atom list, an atom pair or atom predicates. The constraint is a variant; each operation
 * visits it and hands the operand to a helper that chooses its treatment by operand type at
 * compile time. The rvalue operations edit the variant in place and move it out, so the source is
 * given up whether they succeed or fail. Equivalence compares normalised copies, while equality
 * and order look at the stored form as it is.
 */
#include "vesk/ir/constraints/relational.hpp"

#include <algorithm>
#include <compare>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::ir {

namespace {

using AtomList = std::vector<AtomId>;

template <class Op>
constexpr bool is_predicate = std::is_same_v<Op, AtomConstraintForm>;

// Sorts a list ascending and drops repeats, in place.
void sort_unique(AtomList& atoms) {
  if (atoms.size() < 2) return;
  std::ranges::sort(atoms);
  // std::unique drops only neighbouring repeats, so the sort has to come first: {5, 2, 5} becomes
  // {2, 5, 5} and then {2, 5}.
  atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
}

// Normalises an operand in place; false on a contradiction.
template <class Op>
bool normalize_operand(Op& op) {
  if constexpr (std::is_same_v<Op, AtomList>) {
    sort_unique(op);
  } else if constexpr (std::is_same_v<Op, AtomIdPair>) {
    // The smaller id goes first, so {7, 3} and {3, 7} end up as the same pair.
    if (op[1] < op[0]) std::swap(op[0], op[1]);
  } else if constexpr (is_predicate<Op>) {
    auto n = normalize(std::move(op));
    if (!n) return false;
    op = std::move(*n);
  } else if constexpr (std::is_same_v<Op, AtomPredicatePair>) {
    // Each predicate is normalised at its own position and the two are not sorted, because
    // position says which end of the bond a predicate belongs to; remap relies on this too.
    for (AtomConstraintForm& p : op) {
      auto n = normalize(std::move(p));
      if (!n) return false;
      p = std::move(*n);
    }
  }
  // Operand types without a branch, such as a single id, are left as they are and count as normal.
  return true;
}

// Predicate operands have no branch here and keep their contents. A mapped list is not sorted
// again: if 1 maps to 9 and 2 stays, {1, 2} becomes {9, 2}, which needs normalising before it is
// compared structurally.
template <class Op>
void remap_operand(Op& op, const IdRemapping& m) {
  if constexpr (std::is_same_v<Op, AtomId> || std::is_same_v<Op, BondId>) {
    op = m.map(op);
  } else if constexpr (std::is_same_v<Op, AtomList> || std::is_same_v<Op, AtomIdPair>) {
    for (AtomId& a : op) a = m.map(a);
  }
}

// Fails as soon as one id has no compacted value; a list is not shortened to the ids that remain.
// Earlier ids may already be rewritten by then, so the operand is of no use after false.
template <class Op>
bool compact_operand(Op& op, const IdCompaction& c) {
  if constexpr (std::is_same_v<Op, AtomId> || std::is_same_v<Op, BondId>) {
    const auto n = c.compact(op);
    if (!n) return false;
    op = *n;
  } else if constexpr (std::is_same_v<Op, AtomList> || std::is_same_v<Op, AtomIdPair>) {
    for (AtomId& a : op) {
      const auto n = c.compact(a);
      if (!n) return false;
      a = *n;
    }
  }
  return true;
}

}  // namespace

Entity RelationalConstraint::entity() const {
  return std::visit([](const auto& alt) { return Entity(alt.entity()); }, node_);
}

Normalized<RelationalConstraint> RelationalConstraint::normalize() && {
  const bool ok = std::visit([](auto& alt) { return normalize_operand(alt.operand()); }, node_);
  if (!ok) return std::unexpected(Contradiction{});
  return std::move(*this);
}

bool RelationalConstraint::equiv(const RelationalConstraint& other) const {
  if (*this == other) return true;
  auto a = RelationalConstraint(*this).normalize();
  auto b = RelationalConstraint(other).normalize();
  // Two contradictions are equivalent to each other, but a contradiction is not equivalent to a
  // constraint that normalises.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

RelationalConstraint RelationalConstraint::remap(const IdRemapping& m) && {
  std::visit(
      [&](auto& alt) {
        using Alt = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<Alt, NoncovalentBondEndsSatisfy>) {
          // The predicates follow the ends by position, so they trade places when the renumbering
          // swaps the ends of the bond. This asks with the bond's old id and therefore has to run
          // before the entity is mapped below.
          if (m.swaps_ends(alt.bond)) std::swap(alt.predicates[0], alt.predicates[1]);
        }
        alt.entity() = m.map(alt.entity());
        remap_operand(alt.operand(), m);
      },
      node_);
  return std::move(*this);
}

std::optional<RelationalConstraint> RelationalConstraint::compact(const IdCompaction& c) && {
  const bool ok = std::visit(
      [&](auto& alt) {
        // A constraint whose own entity does not survive compaction is dropped whole, before its
        // operand is looked at.
        const auto e = c.compact(alt.entity());
        if (!e) return false;
        alt.entity() = *e;
        return compact_operand(alt.operand(), c);
      },
      node_);
  if (!ok) return std::nullopt;
  return std::move(*this);
}

// Equality and order of the alternatives and of the whole variant: entity,
// then operand (atom lists lexicographically, predicate pairs element-wise).
namespace {

template <class T>
std::strong_ordering operand_order(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, AtomPredicatePair>) {
    if (auto c = a[0] <=> b[0]; c != 0) return c;
    return a[1] <=> b[1];
  } else if constexpr (std::is_same_v<T, std::vector<AtomId>>) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  } else {
    return a <=> b;
  }
}

template <class A>
bool alt_equal(const A& a, const A& b) {
  return a.entity() == b.entity() && a.operand() == b.operand();
}

template <class A>
std::strong_ordering alt_order(const A& a, const A& b) {
  if (auto c = a.entity() <=> b.entity(); c != 0) return c;
  return operand_order(a.operand(), b.operand());
}

}  // namespace

// Defines both operators for one alternative. std::variant uses them when both sides hold the same
// alternative, so an alternative type added to the variant also needs a line in the list below.
#define VESK_RELATIONAL_COMPARE(Name)                                                                          \
  bool operator==(const RelationalConstraint::Name& a, const RelationalConstraint::Name& b) {                  \
    return alt_equal(a, b);                                                                                    \
  }                                                                                                            \
  std::strong_ordering operator<=>(const RelationalConstraint::Name& a, const RelationalConstraint::Name& b) { \
    return alt_order(a, b);                                                                                    \
  }

VESK_RELATIONAL_COMPARE(DativeBondDonors)
VESK_RELATIONAL_COMPARE(DativeBondDonor)
VESK_RELATIONAL_COMPARE(DativeBondContainsAllDonors)
VESK_RELATIONAL_COMPARE(DativeBondAllDonors)
VESK_RELATIONAL_COMPARE(DativeBondAnyDonor)
VESK_RELATIONAL_COMPARE(DativeBondAcceptor)
VESK_RELATIONAL_COMPARE(DativeBondAcceptorSatisfies)
VESK_RELATIONAL_COMPARE(DativeBondParallels)
VESK_RELATIONAL_COMPARE(AromaticSystemAtoms)
VESK_RELATIONAL_COMPARE(AromaticSystemContains)
VESK_RELATIONAL_COMPARE(AromaticSystemContainsAll)
VESK_RELATIONAL_COMPARE(AromaticSystemAllAtoms)
VESK_RELATIONAL_COMPARE(AromaticSystemAnyAtom)
VESK_RELATIONAL_COMPARE(MulticenterBondAtoms)
VESK_RELATIONAL_COMPARE(MulticenterBondContains)
VESK_RELATIONAL_COMPARE(MulticenterBondContainsAll)
VESK_RELATIONAL_COMPARE(MulticenterBondAllAtoms)
VESK_RELATIONAL_COMPARE(MulticenterBondAnyAtom)
VESK_RELATIONAL_COMPARE(NoncovalentBondEnds)
VESK_RELATIONAL_COMPARE(NoncovalentBondContains)
VESK_RELATIONAL_COMPARE(NoncovalentBondEndsSatisfy)
VESK_RELATIONAL_COMPARE(StereoAtomSite)
VESK_RELATIONAL_COMPARE(StereoAtomContains)
VESK_RELATIONAL_COMPARE(StereoAtomLigands)
VESK_RELATIONAL_COMPARE(StereoAtomAllLigands)
VESK_RELATIONAL_COMPARE(StereoAtomAnyLigand)
VESK_RELATIONAL_COMPARE(StereoBondSite)
VESK_RELATIONAL_COMPARE(StereoBondContains)
VESK_RELATIONAL_COMPARE(StereoBondLigands)
VESK_RELATIONAL_COMPARE(StereoBondAllLigands)
VESK_RELATIONAL_COMPARE(StereoBondAnyLigand)

#undef VESK_RELATIONAL_COMPARE

RelationalConstraint::RelationalConstraint(const RelationalConstraint&) = default;
// The move operations are noexcept exactly when the variant's are, which lets std::vector move
// elements instead of copying them when it grows.
RelationalConstraint::RelationalConstraint(RelationalConstraint&&) noexcept(
    std::is_nothrow_move_constructible_v<Node>) = default;
RelationalConstraint& RelationalConstraint::operator=(const RelationalConstraint&) = default;
RelationalConstraint& RelationalConstraint::operator=(RelationalConstraint&&) noexcept(
    std::is_nothrow_move_assignable_v<Node>) = default;
RelationalConstraint::~RelationalConstraint() = default;

bool operator==(const RelationalConstraint& a, const RelationalConstraint& b) { return a.node_ == b.node_; }

// Two different alternatives are ordered by their index in the variant; entity and operand decide
// only when both sides hold the same alternative.
std::strong_ordering operator<=>(const RelationalConstraint& a, const RelationalConstraint& b) {
  return a.node_ <=> b.node_;
}

void RelationalConstraint::debug_fmt(DebugOut& out) const { out.value(node_); }

Normalized<RelationalConstraint> normalize(RelationalConstraint&& c) { return std::move(c).normalize(); }

}  // namespace vesk::ir
