// Reaction application from Python: Reaction.apply, Molecule.react,
// Molecule.react_all and Molecule.apply.

#include "reaction/classes.hpp"
#include "vesk/py/core.hpp"

namespace vesk::py::reaction {

constinit const MethodTable reaction_apply_table{};
constinit const MethodTable molecule_react_table{};

}  // namespace vesk::py::reaction
