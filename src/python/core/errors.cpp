/*
 * Creates the module's exception types on first use, keeps them in one process-wide table and
 * pairs them with messages as PendingError values, which become Python errors only when raised.
 */
#include "vesk/py/errors.hpp"

#include <fmt/format.h>

namespace vesk::py {

namespace {

struct ExceptionInfo {
  const char* name;
  const char* doc;
};

// Rows are found by the integer value of ExceptionKind, so their order must follow that enum.
constexpr ExceptionInfo kExceptions[kExceptionCount] = {
    {"ContradictionError", "Raised when a vesk operation reaches a contradiction."},
    {"InvalidStructureError", "Raised when a molecular value fails an operation's structural preconditions."},
    {"ModelConversionError", "Raised when a molecular representation cannot be converted to the requested model."},
    {"MetadataError", "Raised when DSL metadata violates namespace or graph-IR coherence invariants."},
    {"ParseError", "Raised when textual molecular input fails to parse."},
    {"TransactionError", "Raised when transactional molecule editing or rollback fails."},
    {"UnderdeterminedError", "Raised when an operation requires a determined molecular value."},
};

PyObject* exception_types[kExceptionCount] = {};  // created once, kept for the process

}  // namespace

const char* exception_name(ExceptionKind kind) { return kExceptions[static_cast<int>(kind)].name; }

// Returns a borrowed pointer: the table keeps the reference, and callers must not release it.
PyObject* exception_type(ExceptionKind kind) {
  auto i = static_cast<int>(kind);
  if (exception_types[i] == nullptr) {
    std::string qualified = fmt::format("vesk.{}", kExceptions[i].name);
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), kExceptions[i].doc, nullptr, nullptr);
    if (type == nullptr) throw ErrorAlreadySet{};
    if (exception_types[i] == nullptr)
      exception_types[i] = type;  // another thread may have won meanwhile
    else
      Py_DECREF(type);
  }
  return exception_types[i];
}

// Fills the empty slots with the classes `module` already has, so that errors raised here match
// `except` clauses naming those classes. Filled slots stay, and a missing attribute throws.
void adopt_exception_types(PyObject* module) {
  for (int i = 0; i < kExceptionCount; ++i) {
    if (exception_types[i] != nullptr) continue;
    Ref type = Ref::check(PyObject_GetAttrString(module, kExceptions[i].name));
    // The reference moves to the table, which does not give it back.
    exception_types[i] = type.release();
  }
}

void PendingError::raise() const { py::raise(type, message); }

PendingError exception(ExceptionKind kind, std::string message) {
  return PendingError{exception_type(kind), std::move(message)};
}

PendingError builtin_exception(PyObject* type, std::string message) { return PendingError{type, std::move(message)}; }

PendingError contradiction_error(const vesk::Contradiction& error) {
  return exception(ExceptionKind::Contradiction, error.message());
}

}  // namespace vesk::py
