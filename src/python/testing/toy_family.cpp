/*
 * Binds a small owner-and-elements family to Python: a chain value holds a vector of beads, and
 * its beads, their updates, deltas and field changes get classes generated from one trait.
 * BeadFamily gives that trait the native types, the checked access to a bead and the specs of the
 * change classes, and family_classes turns it into Beads. The chain's own class is written by
 * hand, since the owner is not generated. The py_class overloads lead from a native type to its
 * class definition, and add_classes publishes the five classes under their Python names.
 */
#include "toy_family.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/family_binding.hpp"

namespace toy {

using namespace vesk::py;

// A bead's position in ChainValue::beads, so with three beads the ids 0 to 2 are in range and 3 is
// not.
VESK_DEFINE_ID(BeadId);

struct BeadForm {
  std::int64_t charge = 0;
  std::string label;
  VESK_RECORD(BeadForm, charge, label)
  friend bool operator==(const BeadForm&, const BeadForm&) = default;
};

// An absent field differs from one set to 0 or to an empty label, so a partial update can carry
// those as real values.
struct BeadUpdate {
  std::optional<std::int64_t> charge;
  std::optional<std::string> label;
  VESK_RECORD(BeadUpdate, charge, label)
  friend bool operator==(const BeadUpdate&, const BeadUpdate&) = default;
};

struct ChainValue {
  std::vector<BeadForm> beads;
  friend bool operator==(const ChainValue&, const ChainValue&) = default;
};

struct Charge {
  std::int64_t old = 0;
  std::int64_t new_ = 0;
  VESK_RECORD(Charge, old, new_)
  friend bool operator==(const Charge&, const Charge&) = default;
};
struct Label {
  std::string old;
  std::string new_;
  VESK_RECORD(Label, old, new_)
  friend bool operator==(const Label&, const Label&) = default;
};
using BeadFieldChange = std::variant<Charge, Label>;
// Stays incomplete: it is only a key, by which Held and py_class name the field change class
// without a native value type.
struct FieldChangeTag;

struct Add {
  BeadId id;
  ReadonlyOf<BeadForm> attributes;
  VESK_RECORD(Add, id, attributes)
  friend bool operator==(const Add&, const Add&) = default;
};
struct Remove {
  BeadId id;
  ReadonlyOf<BeadForm> attributes;
  VESK_RECORD(Remove, id, attributes)
  friend bool operator==(const Remove&, const Remove&) = default;
};
struct ModifyField {
  BeadId id;
  Held<FieldChangeTag> change;
  VESK_RECORD(ModifyField, id, change)
  friend bool operator==(const ModifyField&, const ModifyField&) = default;
};
using BeadDelta = std::variant<Add, Remove, ModifyField>;

// Declared ahead of their definitions because three of them return members of Beads, which cannot
// exist before BeadFamily and the delta types are complete.
ClassDef& py_class(std::type_identity<BeadForm>);
ClassDef& py_class(std::type_identity<ChainValue>);
ClassDef& py_class(std::type_identity<FieldChangeTag>);
ClassDef& py_class(std::type_identity<BeadDelta>);

struct BeadFamily {
  static constexpr Text name{"Bead"};
  // The same words as the checks in form and write, so a bad id reads alike wherever it is
  // reported.
  static constexpr const char* id_message = "bead id out of range";
  static constexpr const char* item_name = "bead";
  using Owner = ChainValue;
  using Id = BeadId;
  using Form = BeadForm;
  using Update = BeadUpdate;
  static std::size_t count(const ChainValue& c) { return c.beads.size(); }
  // The reference points into the vector, so it holds only while the chain lives and its beads are
  // not resized.
  static const BeadForm& form(const ChainValue& c, BeadId id) {
    vesk::check(id.index() < c.beads.size(), "bead id out of range");
    return c.beads[id.index()];
  }
  // Edits the bead in place. fn receives one element and not the vector, so the number of beads
  // and the other ids stay as they were.
  template <class Fn>
  static void write(ChainValue& c, BeadId id, Fn& fn) {
    vesk::check(id.index() < c.beads.size(), "bead id out of range");
    fn(c.beads[id.index()]);
  }
  using Delta = BeadDelta;
  static constexpr ClassDef delta_spec{
      .name = "BeadDelta", .doc = "A resolved edit to one bead.", .compare = Compare::EqDirect};
  using FieldChange = BeadFieldChange;
  static constexpr ClassDef field_change_spec{.name = "BeadFieldChange",
                                              .doc = "A bead attribute change carrying the old and new value.",
                                              .flags = kHashable,
                                              .compare = Compare::EqDirect};
};
using Beads = family_classes<BeadFamily>;

ClassDef& py_class(std::type_identity<BeadForm>) { return Beads::form; }
ClassDef& py_class(std::type_identity<FieldChangeTag>) { return Beads::field_change; }
ClassDef& py_class(std::type_identity<BeadDelta>) { return Beads::delta; }

// ------------------------------------------------------------------ Chain, the owner

ChainValue chain_new(std::vector<BeadForm> beads) { return {std::move(beads)}; }
Ref chain_beads(PyObject* self) { return Beads::make_views(self); }
// Builds the delta without touching the chain. Reading through BeadFamily::form checks the id
// first; a bead with charge 2 and label "a" at id 0 gives Remove with id 0 and those attributes.
BeadDelta chain_remove_delta(const ChainValue& c, BeadId id) {
  return Remove{id, ReadonlyOf<BeadForm>::from_native(BeadFamily::form(c, id))};
}
constexpr MethodEntry kChainMethods[] = {
    def<"remove_delta($self, id)", "The delta that removes bead `id`.", &chain_remove_delta>(),
};
constexpr PropertyDef kChainProperties[] = {prop<"beads", "The beads, as live views.", &chain_beads>()};
constexpr MethodTable kChainTable{kChainMethods, kChainProperties};
constexpr const MethodTable* kChainTables[] = {&kChainTable};
constinit ClassDef chain_class = class_def<"Chain(beads)", "A toy owner of beads.", &chain_new>(
    {.value = value_hooks<ChainValue>(), .flags = kBorrowFlag, .compare = Compare::EqDirect, .tables = kChainTables});
ClassDef& py_class(std::type_identity<ChainValue>) { return chain_class; }

}  // namespace toy

// The test module's Cell, seen from this area.
namespace {
// Goes through the Python method get, so the native type of Cell is not needed here. The temporary
// Ref lives to the end of the full expression, which keeps the result alive while to_i64 reads it.
std::int64_t cell_value_of(PyObject* cell) {
  return vesk::py::to_i64(vesk::py::Ref::check(PyObject_CallMethod(cell, "get", nullptr)).get());
}
}  // namespace

namespace toy {

// The label is fixed: a cell whose get returns 7 becomes a bead with charge 7 and label "cell".
BeadForm cell_as_bead(PyObject* self) { return BeadForm{cell_value_of(self), "cell"}; }
constexpr MethodEntry kCellBeadMethods[] = {
    def<"as_bead($self)", "The cell's value as a bead's charge.", &cell_as_bead>(),
};
constinit const MethodTable kCellBeadTable{kCellBeadMethods};

void add_classes(PyObject* module) {
  struct {
    const char* name;
    ClassDef* def;
  } classes[] = {{"Chain", &chain_class},
                 {"BeadForm", &Beads::form},
                 {"BeadUpdate", &Beads::update},
                 {"BeadDelta", &Beads::delta},
                 {"BeadFieldChange", &Beads::field_change}};
  // PyModule_AddObjectRef takes its own reference to the type rather than stealing one, so nothing
  // is handed over here.
  for (auto& c : classes)
    check_status(PyModule_AddObjectRef(module, c.name, reinterpret_cast<PyObject*>(type_object(*c.def))));
}

}  // namespace toy
