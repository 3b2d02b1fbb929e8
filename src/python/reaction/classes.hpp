#pragma once
// The reaction classes (no native types here): Reaction with its live
// molecule and delta components, the application configuration, the two
// one-shot application iterators and the derivation of one firing.

#include "vesk/py/class.hpp"

namespace vesk::py::reaction {

extern ClassDef reaction_class;
extern ClassDef reaction_application_config_class;
extern ClassDef reaction_application_iter_class;
extern ClassDef reaction_products_iter_class;
extern ClassDef reaction_derivation_class;

// Reaction.apply and its application methods.
extern const MethodTable reaction_apply_table;
// Molecule.react, Molecule.react_all and Molecule.apply.
extern const MethodTable molecule_react_table;

}  // namespace vesk::py::reaction
