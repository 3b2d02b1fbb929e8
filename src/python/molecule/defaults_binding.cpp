// MoleculeDefaults and ReactionDefaults: one set of construction switches,
// offered as the plain value (every field as written) and the concrete preset.

#include "molecule/classes.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::ir {
// Exposes one native set of construction switches as two Python classes, one for molecules and one
// for reactions. Calling a class gives the default-constructed switches, while its concrete()
// gives the preset. The reaction class stores the same switches inside a wrapper struct, because
// the Python class is looked up by C++ type and a shared type could name only one.
py::ClassDef& py_class(std::type_identity<MoleculeDefaults>) { return py::molecule::molecule_defaults_class; }
}  // namespace vesk::ir

namespace vesk::py::molecule {

ClassDef& py_class(std::type_identity<ReactionDefaultsValue>) { return reaction_defaults_class; }

namespace {

ir::MoleculeDefaults molecule_plain() { return ir::MoleculeDefaults{}; }
ir::MoleculeDefaults molecule_concrete() { return ir::MoleculeDefaults::concrete(); }
// The braces wrap the molecule switches in the reaction's own value type, which selects the
// reaction class on conversion.
ReactionDefaultsValue reaction_plain() { return {ir::MoleculeDefaults{}}; }
ReactionDefaultsValue reaction_concrete() { return {ir::MoleculeDefaults::concrete()}; }

Ref molecule_defaults_repr(PyObject* self) {
  // The text is chosen by comparing with the preset, and everything else prints as the plain form.
  // That is exact for the two values built above; another way to construct one would need its own
  // text here.
  return to_py_str(value<ir::MoleculeDefaults>(self) == ir::MoleculeDefaults::concrete() ? "MoleculeDefaults.concrete()"
                                                                                         : "MoleculeDefaults()");
}
Ref reaction_defaults_repr(PyObject* self) {
  return to_py_str(value<ReactionDefaultsValue>(self).value == ir::MoleculeDefaults::concrete()
                       ? "ReactionDefaults.concrete()"
                       : "ReactionDefaults()");
}

// The signature has no $self and the function takes no arguments, so concrete() is called on the
// class and returns a new value.
constexpr MethodEntry kMoleculeMethods[] = {
    def<"concrete()", "Concrete ordinary entity fields; constraints stay required.", &molecule_concrete>(),
};
constexpr MethodTable kMoleculeTable{kMoleculeMethods};
constexpr const MethodTable* kMoleculeTables[] = {&kMoleculeTable};

constexpr MethodEntry kReactionMethods[] = {
    def<"concrete()", "Concrete ordinary fields in the LHS and delta entity snapshots.", &reaction_concrete>(),
};
constexpr MethodTable kReactionTable{kReactionMethods};
constexpr const MethodTable* kReactionTables[] = {&kReactionTable};

}  // namespace

constinit ClassDef molecule_defaults_class =
    class_def<"MoleculeDefaults()", "Defaults applied while constructing a molecule from its DSL.", &molecule_plain>(
        ClassDef{.value = value_hooks<ir::MoleculeDefaults>(),
                 .compare = Compare::EqDirect,
                 .tables = kMoleculeTables,
                 .repr = &molecule_defaults_repr});

// Equality compares the stored values, so two separately built presets are equal.
constinit ClassDef reaction_defaults_class =
    class_def<"ReactionDefaults()", "Defaults applied while constructing a reaction from its DSL.", &reaction_plain>(
        ClassDef{.value = value_hooks<ReactionDefaultsValue>(),
                 .compare = Compare::EqDirect,
                 .tables = kReactionTables,
                 .repr = &reaction_defaults_repr});

}  // namespace vesk::py::molecule
