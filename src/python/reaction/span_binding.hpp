#pragma once
// ReactionSpan: the union frame of a reaction as a Python value. Reaction
// operations that produce spans return them through PyConv<ir::ReactionSpan>.

#include <type_traits>

#include "vesk/ir/canon/span_canonicalize.hpp"
#include "vesk/ir/span/span.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/errors.hpp"

namespace vesk::py::reaction {

extern ClassDef reaction_span_class;

// A contradiction -> ContradictionError, anything else (an integrity
// failure, a search over its budget) -> InvalidStructureError, each with the
// error's display text; the same mapping for spans and for reactions.
template <class E>
PendingError canonicalization_error(const ir::CanonicalizeError<E>& error) {
  if (error.kind() == ir::CanonicalizeError<E>::Kind::Contradiction)
    return exception(ExceptionKind::Contradiction, error.message());
  return exception(ExceptionKind::InvalidStructure, error.message());
}

}  // namespace vesk::py::reaction

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<ReactionSpan>);
}  // namespace vesk::ir
