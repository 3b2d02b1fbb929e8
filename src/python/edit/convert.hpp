#pragma once
// The edit values as other areas use them: creation handles, host edits,
// constraint edits and the snapshot iterator over edits, converted between
// their Python objects and their native values.

#include <cstdint>
#include <vector>

#include "vesk/ir/edit/edits.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::edit {

// A HandleLike value (a New object, or an int 0..2^32-1) as the handle of the
// family IdT. Anything else raises TypeError "failed to extract enum
// HandleLike ('New | Id')" with one line per alternative; when `arg` is not
// null the error carries the note "while processing '{arg}'".
template <class IdT>
ir::EditHandle<IdT> handle_to_native(PyObject* obj, const char* arg);
// An existing id as an int; a creation ordinal as a new New object.
template <class IdT>
Ref handle_object(const ir::EditHandle<IdT>& h);
// A new New object with `index`.
Ref new_object(std::uint64_t index);

// An Edit object (of any variant class) as its native edit, read afresh;
// TypeError for an object of another class.
ir::Edit edit_to_native(PyObject* obj);
// A new object of the variant class of `e`, holding new Python values.
Ref edit_object(const ir::Edit& e);
// An EditIter over new Edit objects made of `snapshot`, in order.
Ref edit_iter_object(std::vector<ir::Edit> snapshot);

// A ConstraintEdit object's native value (TypeError for another class), and a
// new ConstraintEdit object holding a copy of `c`.
ir::ConstraintEdit constraint_edit_to_native(PyObject* obj);
Ref constraint_edit_object(const ir::ConstraintEdit& c);

}  // namespace vesk::py::edit
