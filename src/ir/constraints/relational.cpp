#include "vesk/ir/constraints/relational.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace vesk::ir {

namespace {

using AtomList = std::vector<AtomId>;

template <class Op>
constexpr bool is_predicate = std::is_same_v<Op, AtomConstraintForm>;

// Sorts a list ascending and drops repeats, in place.
void sort_unique(AtomList& atoms) {
  if (atoms.size() < 2) return;
  std::ranges::sort(atoms);
  atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
}

// Normalises an operand in place; false on a contradiction.
template <class Op>
bool normalize_operand(Op& op) {
  if constexpr (std::is_same_v<Op, AtomList>) {
    sort_unique(op);
  } else if constexpr (std::is_same_v<Op, AtomIdPair>) {
    if (op[1] < op[0]) std::swap(op[0], op[1]);
  } else if constexpr (is_predicate<Op>) {
    auto n = normalize(std::move(op));
    if (!n) return false;
    op = std::move(*n);
  } else if constexpr (std::is_same_v<Op, AtomPredicatePair>) {
    for (AtomConstraintForm& p : op) {
      auto n = normalize(std::move(p));
      if (!n) return false;
      p = std::move(*n);
    }
  }
  return true;
}

template <class Op>
void remap_operand(Op& op, const IdRemapping& m) {
  if constexpr (std::is_same_v<Op, AtomId> || std::is_same_v<Op, BondId>) {
    op = m.map(op);
  } else if constexpr (std::is_same_v<Op, AtomList> || std::is_same_v<Op, AtomIdPair>) {
    for (AtomId& a : op) a = m.map(a);
  }
}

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
  if (!a || !b) return !a && !b;
  return *a == *b;
}

RelationalConstraint RelationalConstraint::remap(const IdRemapping& m) && {
  std::visit(
      [&](auto& alt) {
        using Alt = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<Alt, NoncovalentBondEndsSatisfy>) {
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
        const auto e = c.compact(alt.entity());
        if (!e) return false;
        alt.entity() = *e;
        return compact_operand(alt.operand(), c);
      },
      node_);
  if (!ok) return std::nullopt;
  return std::move(*this);
}

void RelationalConstraint::debug_fmt(DebugOut& out) const { out.value(node_); }

}  // namespace vesk::ir
