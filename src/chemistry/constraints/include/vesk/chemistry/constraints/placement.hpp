#pragma once
// Placement: the resolver's first step. Every molecule-level constraint, in
// list order, is normalised (a contradiction: Unsatisfiable with the listed
// constraint). An entity leaf (Atom … StereoBond) moves into the constraint
// set of the entity it names: its slot (entity id, stereo kind for stereo
// entities, key) takes the meet of the leaf and the slot's prior form (the
// form placed there before, else the entity's own entry for the key); no
// meet is a collision (Colliding with the normalised leaf). Noncovalent flags
// meet as plain values. The leaf is removed from the list. Any other
// constraint whose normal form differs from it is replaced by that form.
// Then one entity update per slot, families in entity order, slots
// ascending. The molecule is read only; an id outside the molecule stops the
// call with the family's message.
//
// Texts:
//   "placement: molecule constraint is unsatisfiable: {listed constraint}"
//   "placement: colliding assertions meet to bottom: {normalised leaf}"

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/edit/edits.hpp"

namespace vesk::ir {
class Molecule;
}  // namespace vesk::ir

namespace vesk::chemistry {

struct PlacementContradiction {
  struct Unsatisfiable {
    ir::Constraint constraint;
    VESK_TUPLE_RECORD(Unsatisfiable, constraint)
    friend bool operator==(const Unsatisfiable& a, const Unsatisfiable& b) { return a.constraint == b.constraint; }
  };
  struct Colliding {
    ir::Constraint constraint;
    VESK_TUPLE_RECORD(Colliding, constraint)
    friend bool operator==(const Colliding& a, const Colliding& b) { return a.constraint == b.constraint; }
  };
  using Variant = std::variant<Unsatisfiable, Colliding>;
  enum class Kind : std::uint8_t { Unsatisfiable, Colliding };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const PlacementContradiction&, const PlacementContradiction&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

std::expected<ir::Edits, PlacementContradiction> plan_placement(const ir::Molecule& m);

}  // namespace vesk::chemistry
