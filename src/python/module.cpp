// The extension module vesk._native: multi-phase initialisation, one exec slot.

#include "registry.hpp"
#include "vesk/py/core.hpp"

namespace {

// Import gets only the static definition from the init function; the interpreter then creates the
// module and runs the exec slot, which fills it from the registration list.
constexpr const char* kModuleDoc =
    "The native extension module. Wrapper types are registered here as the\n"
    "binding grows; the graph domain is gated behind the `graph` feature.";

int exec_module(PyObject* module) noexcept {
  return vesk::py::exec_registered(module, "vesk._native", vesk::py::native::kRegistrations,
                                   vesk::py::native::kRegistrationHead);
}

// The interpreter reads slots until the zero id, so new ones go before it.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyMethodDef module_methods[] = {{nullptr, nullptr, 0, nullptr}};

// Size 0 means no per-module state; multi-phase initialisation rejects a negative size.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_native", kModuleDoc, 0, module_methods, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() { return PyModuleDef_Init(&module_def); }
