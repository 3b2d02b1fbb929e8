#pragma once
// ConstraintSpan: the state of one molecule constraint in the union frame of
// two molecules: on both sides (Kept), only on the right (Added) or only on
// the left (Removed). Structural == (state first, then the constraint).
//
// left_constraints / right_constraints: the constraints of one side in list
// order (Kept and Removed on the left, Kept and Added on the right).

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/molecule.hpp"

namespace vesk::ir {

class ConstraintSpan {
 public:
  struct Kept {
    Constraint constraint;
    friend bool operator==(const Kept&, const Kept&) = default;
    VESK_TUPLE_RECORD(Kept, constraint)
  };
  struct Added {
    Constraint constraint;
    friend bool operator==(const Added&, const Added&) = default;
    VESK_TUPLE_RECORD(Added, constraint)
  };
  struct Removed {
    Constraint constraint;
    friend bool operator==(const Removed&, const Removed&) = default;
    VESK_TUPLE_RECORD(Removed, constraint)
  };
  using Node = std::variant<Kept, Added, Removed>;
  enum class Kind : std::uint8_t { Kept, Added, Removed };

  ConstraintSpan(Kept k) : node_(std::move(k)) {}     // NOLINT: a variant converts to its union
  ConstraintSpan(Added a) : node_(std::move(a)) {}    // NOLINT
  ConstraintSpan(Removed r) : node_(std::move(r)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(node_.index()); }
  const Node& node() const { return node_; }
  const Constraint& constraint() const {
    return std::visit([](const auto& v) -> const Constraint& { return v.constraint; }, node_);
  }
  bool on_left() const { return kind() != Kind::Added; }
  bool on_right() const { return kind() != Kind::Removed; }

  friend bool operator==(const ConstraintSpan&, const ConstraintSpan&) = default;
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

inline std::vector<Constraint> left_constraints(std::span<const ConstraintSpan> spans) {
  std::vector<Constraint> out;
  for (const auto& s : spans)
    if (s.on_left()) out.push_back(s.constraint());
  return out;
}
inline std::vector<Constraint> right_constraints(std::span<const ConstraintSpan> spans) {
  std::vector<Constraint> out;
  for (const auto& s : spans)
    if (s.on_right()) out.push_back(s.constraint());
  return out;
}

}  // namespace vesk::ir
