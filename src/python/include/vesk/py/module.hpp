#pragma once
// The module frame: the registration list and module execution.

#include <span>

#include "vesk/py/class.hpp"

namespace vesk::py {

// One entry of the module's registration list: a class name and its
// description, null until the class is built.
struct Registration {
  const char* name;
  ClassDef* def;
};

// The module may live in one interpreter per process only (its types and
// singletons are process-wide): a module execution in another interpreter
// fails with ImportError.
void check_single_interpreter(const char* module_name);

// Module execution: after checking the module object and the interpreter, adds
// the first `head` registered classes that exist, then the seven exception
// classes, then the remaining ones, each under its name. Stops at the first
// failure with the Python error set (returns -1); 0 on success.
int exec_registered(PyObject* module, const char* module_name, std::span<const Registration> list,
                    std::size_t head) noexcept;

}  // namespace vesk::py
