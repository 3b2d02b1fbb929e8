/*
 * Fills a Python module with its registered classes and the exception types while the module is
 * being executed. The interpreter check runs before any type is made, because the exception types
 * are shared by the whole process.
 */
#include "vesk/py/module.hpp"

#include <cstdint>

#include "vesk/py/errors.hpp"

namespace vesk::py {

namespace {
std::int64_t owner_interpreter = -1;
}

void check_single_interpreter(const char* module_name) {
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id < 0) throw ErrorAlreadySet{};
  // Interpreter IDs are not negative, so -1 means unclaimed. The first load claims the process.
  if (owner_interpreter < 0) owner_interpreter = id;
  if (owner_interpreter != id)
    raisef(PyExc_ImportError, "{} can be loaded in one interpreter per process only", module_name);
}

// `head` must not exceed the list's size. With five registrations and a head of 2, two classes
// come first, then the exceptions, then the other three.
int exec_registered(PyObject* module, const char* module_name, std::span<const Registration> list,
                    std::size_t head) noexcept {
  return guarded_status(Operation{nullptr, nullptr, module_name}, [&] {
    if (!PyModule_Check(module)) raise(PyExc_TypeError, "expected a module object");
    check_single_interpreter(module_name);
    auto add = [&](std::span<const Registration> part) {
      for (const Registration& r : part) {
        if (r.def == nullptr) continue;
        PyTypeObject* type = type_object(*r.def);
        check_status(PyModule_AddObjectRef(module, r.name, reinterpret_cast<PyObject*>(type)));
      }
    };
    add(list.first(head));
    for (int i = 0; i < kExceptionCount; ++i) {
      auto kind = static_cast<ExceptionKind>(i);
      check_status(PyModule_AddObjectRef(module, exception_name(kind), exception_type(kind)));
    }
    add(list.subspan(head));
    return 0;
  });
}

}  // namespace vesk::py
