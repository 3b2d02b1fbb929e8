#pragma once
// The error mappings and helpers the whole-molecule sources share.

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/substructure.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/errors.hpp"

namespace vesk::py::whole {

// A contradiction -> ContradictionError, an integrity failure ->
// InvalidStructureError, each with the error's display text.
PendingError molecule_canonicalization_error(const ir::MoleculeCanonicalizeError& error);

// Molecule-scope constraints on the pattern -> ValueError; more matches than
// the match list holds -> MemoryError; a search past its budget of steps ->
// InvalidStructureError; each with the error's display text.
PendingError substructure_match_error(const ir::SubstructureMatchError& error);

// The constraints property of Molecule: a new live view on every read; an
// assignment stores a copy of a Constraints or ConstraintsView list.
Ref molecule_constraints_get(PyObject* self);
void molecule_constraints_set(PyObject* self, PyObject* value);

}  // namespace vesk::py::whole
