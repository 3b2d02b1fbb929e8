#pragma once
// A reaction: a pattern molecule and the resolved deltas that rewrite what
// the pattern matches.
//
// `lhs` is the pattern; its ids are the reaction's id space. A delta that
// changes or removes an entity names it by its `lhs` id; an entity the
// reaction creates is introduced by one `Add` whose id lies at or above the
// family's count in `lhs` (ids need not be contiguous; their order is the
// order of creation). Nothing of this is checked when a reaction is built:
// application checks it (and refuses the reaction as a whole). The delta list
// is kept as given and never normalised in place; two reactions whose lists
// differ but share a normal form are different values.

#include "vesk/base/debug.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

struct Reaction {
  Molecule lhs;
  Deltas deltas;

  // Structural: the molecules part by part (shared parts equal without a
  // look), then the delta lists element by element in order.
  friend bool operator==(const Reaction&, const Reaction&) = default;

  void debug_fmt(DebugOut& out) const { out.record("Reaction").field("lhs", lhs).field("deltas", deltas).finish(); }
};

}  // namespace vesk::ir
