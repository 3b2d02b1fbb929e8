// The extension module vesk._native: multi-phase initialisation, one exec slot.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

constexpr const char* kModuleDoc =
    "The native extension module. Wrapper types are registered here as the\n"
    "binding grows; the graph domain is gated behind the `graph` feature.";

int exec_module(PyObject* module) noexcept {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "expected a module object");
    return -1;
  }
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyMethodDef module_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_native",
    kModuleDoc,
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
  return PyModuleDef_Init(&module_def);
}
