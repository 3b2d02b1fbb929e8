#pragma once
// The edit batch, the molecule editor and its transactions (no native types
// here).

#include "vesk/py/class.hpp"

namespace vesk::py::editor {

extern ClassDef edits_class;
extern ClassDef molecule_editor_class;
extern ClassDef transaction_class;

// The builder methods of Edits.
extern const MethodTable edits_builder_table;
// Molecule.edit, listed in the molecule's tables.
extern const MethodTable molecule_edit_table;

}  // namespace vesk::py::editor
