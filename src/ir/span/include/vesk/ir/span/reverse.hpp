#pragma once
// The reaction that undoes a reaction: `reverse(reaction)`.
//
// Its pattern is the forward product (the right side of the forward union
// frame) and its deltas are the inverses of the forward normalised deltas, in
// the same order, renumbered into the product's compacted id space. Per
// family, the pattern ids that survive keep their order and come first, then
// the added ids in ascending order (together the product's ids), then the
// removed pattern ids in the order of their Remove deltas: those become the
// ids the reverse reaction adds, at and above the product's count. A Remove
// of the reverse names its entity as the product holds it: a bond's ends
// smaller first, member and donor lists ascending, so that a reaction
// document of the reverse reads back as the reverse.
//
// The reaction is left unchanged. A reaction that fails its integrity check,
// whose deltas have no normal form or that has no union frame gives
// Contradiction; the result's deltas are not normalised again.

#include "vesk/base/error.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {

Normalized<Reaction> reverse(const Reaction& reaction);

}  // namespace vesk::ir
