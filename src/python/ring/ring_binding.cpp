// RingConfig: the cycle-enumeration algorithms that ring perception uses. Each
// of the two families has one implementation, so every RingConfig is the same
// value and stores nothing.

#include <optional>

#include "algorithm/classes.hpp"
#include "ring/classes.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::ring {
namespace {

// An argument that must be an instance of an algorithm family (any variant).
template <ClassDef& (*Family)()>
struct Choice {};

ClassDef& simple_family() { return algorithm::simple_cycle_enumeration_algorithm_class; }
ClassDef& relevant_family() { return algorithm::relevant_cycle_enumeration_algorithm_class; }
using SimpleChoice = Choice<&simple_family>;
using RelevantChoice = Choice<&relevant_family>;

// A new object of the family's only variant.
Ref only_variant(ClassDef& family) {
  return Ref::check(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type_object(*family.variants[0]))));
}

struct RingConfigValue {
  friend bool operator==(const RingConfigValue&, const RingConfigValue&) = default;
};

}  // namespace
}  // namespace vesk::py::ring

namespace vesk::py {
template <ClassDef& (*Family)()>
struct PyConv<ring::Choice<Family>> {
  static ring::Choice<Family> from_py(PyObject* o) {
    instance_of(o, Family());
    return {};
  }
};
}  // namespace vesk::py

namespace vesk::py::ring {
namespace {

ClassDef& py_class(std::type_identity<RingConfigValue>) { return ring_config_class; }

RingConfigValue ring_config_new(std::optional<SimpleChoice>, std::optional<RelevantChoice>) { return {}; }
Ref simple_cycle_algorithm(const RingConfigValue&) { return only_variant(simple_family()); }
Ref relevant_cycle_algorithm(const RingConfigValue&) { return only_variant(relevant_family()); }
Ref ring_config_repr(PyObject*) {
  return to_py_str(
      "RingConfig(simple_cycle_algorithm=SimpleCycleEnumerationAlgorithm.ReadTarjan(), "
      "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())");
}

constexpr PropertyDef kRingConfigProperties[] = {
    prop<"simple_cycle_algorithm", "The simple-cycle enumeration algorithm.", &simple_cycle_algorithm>(),
    prop<"relevant_cycle_algorithm", "The relevant-cycle enumeration algorithm.", &relevant_cycle_algorithm>(),
};
constexpr MethodTable kRingConfigTable{{}, kRingConfigProperties};
constexpr const MethodTable* kRingConfigTables[] = {&kRingConfigTable};

}  // namespace

constinit ClassDef ring_config_class =
    class_def<"RingConfig(*, simple_cycle_algorithm=None, relevant_cycle_algorithm=None)",
              "Algorithms used to compute each supported ring-set kind.", &ring_config_new>(
        {.value = value_hooks<RingConfigValue>(),
         .compare = Compare::EqNegateProtocol,
         .tables = kRingConfigTables,
         .repr = &ring_config_repr});

}  // namespace vesk::py::ring
