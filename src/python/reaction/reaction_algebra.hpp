#pragma once
// The rule algebra of Reaction (compose, reverse, to_reaction_span), its
// canonical forms, its text (documents and reaction SMILES) and its combined
// fingerprint, as method tables the Reaction class lists; and the
// composition configuration.

#include "vesk/py/class.hpp"
#include "vesk/py/ref.hpp"

namespace vesk::py::reaction {

extern ClassDef reaction_composition_config_class;

// compose, reverse, to_reaction_span.
extern const MethodTable reaction_algebra_table;
// canonicalize, canonicalize_by, canonicalize_with_correspondence,
// canonical_eq, canonical_eq_by.
extern const MethodTable reaction_canonical_table;
// parse, parse_with_metadata, render, render_with_metadata,
// from_reaction_smiles, combined_fingerprint.
extern const MethodTable reaction_text_table;

// str(reaction): render() with the default construction defaults.
Ref reaction_str(PyObject* self);

}  // namespace vesk::py::reaction
