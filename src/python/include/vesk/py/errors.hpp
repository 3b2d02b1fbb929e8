#pragma once
// The seven exception classes of the module and the mapping of native errors
// onto them.
//
// Each class is created once per process on first use, a direct subclass of
// Exception named "vesk.{Name}" (so __module__ is "vesk"), and every raise
// passes exactly one argument, the message.

#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/py/ref.hpp"

namespace vesk::py {

// In the order the module adds them.
enum class ExceptionKind : unsigned char {
  Contradiction,
  InvalidStructure,
  ModelConversion,
  Metadata,
  Parse,
  Transaction,
  Underdetermined,
};
inline constexpr int kExceptionCount = 7;

// "ContradictionError" ...
const char* exception_name(ExceptionKind kind);
// The class (a borrowed reference, alive for the process).
PyObject* exception_type(ExceptionKind kind);

// Takes the exception classes of an already imported module (by their short
// names) for the classes not yet created here; used by the test-only module so
// that its raises meet the classes of vesk._native.
void adopt_exception_types(PyObject* module);

// An exception to raise: the class and its one message argument. Mapping
// operations return one; raise() sets it and throws ErrorAlreadySet.
struct PendingError {
  PyObject* type;
  std::string message;
  [[noreturn]] void raise() const;
};

PendingError exception(ExceptionKind kind, std::string message);
PendingError builtin_exception(PyObject* type, std::string message);

// Contradiction -> ContradictionError "reached a contradiction".
PendingError contradiction_error(const vesk::Contradiction& error);

// A native error with a display text `message()` -> `kind` with that text;
// a text-notation error of a string read alone says where reading stopped
// in it (`message_alone()`).
template <class E>
PendingError display_error(ExceptionKind kind, const E& error) {
  if constexpr (requires { error.message_alone(); })
    return exception(kind, error.message_alone());
  else
    return exception(kind, error.message());
}

}  // namespace vesk::py
