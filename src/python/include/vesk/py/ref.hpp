#pragma once
// Owning references, Python errors as C++ unwinding, and the exception translator.
//
// Binding code runs between a trampoline (a noexcept C entry point the
// interpreter calls) and the native layers. Inside, a Python error travels as
// the C++ exception ErrorAlreadySet: whoever sets the Python error indicator
// throws it, and the trampoline's translate_exception() leaves the error set
// for the interpreter. Every other C++ exception is turned into a Python error
// there too, so none ever crosses into the interpreter.

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::py {

// An owning reference to a Python object (or none). All reference counting of
// binding code goes through this type.
class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  // Takes over a new reference.
  static Ref steal(PyObject* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference to a borrowed object.
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return steal(p);
  }
  // Takes over the new reference a C API call returned; null means the call
  // failed with the Python error set, and throws ErrorAlreadySet.
  static Ref check(PyObject* p);

  PyObject* get() const noexcept { return p_; }
  // Gives up ownership, for returning a new reference to the interpreter.
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept { Py_CLEAR(p_); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// The Python error indicator is set; unwind to the trampoline. Deliberately not
// derived from std::exception, so no generic handler swallows it.
struct ErrorAlreadySet {};

[[noreturn]] void throw_error_already_set();
// Throws ErrorAlreadySet when `status` is -1 (the C API's failure value).
inline int check_status(int status) {
  if (status == -1) throw_error_already_set();
  return status;
}

// Sets `type` with `message` as its single argument and throws ErrorAlreadySet.
[[noreturn]] void raise(PyObject* type, std::string_view message);
// IndexError for an entity id (or Python index) outside a family of `count`
// entities: "atom id 10 out of range for 3 atoms". `id_message` is the
// family's "atom id out of range", whose words before " id" name it.
[[noreturn]] void raise_id_out_of_range(std::string_view id_message, std::string_view id, std::size_t count);

namespace detail {
[[noreturn]] void vraise(PyObject* type, fmt::string_view format, fmt::format_args args);
}
template <class... Args>
[[noreturn]] void raisef(PyObject* type, fmt::format_string<Args...> format, Args&&... args) {
  detail::vraise(type, format, fmt::make_format_args(args...));
}

// What a trampoline runs, as Python names it: method, slot or property `name`
// of class `owner` (a variant class of the union `outer`), or a function
// (no owner), or a module being executed. Named in the message of a
// MemoryError.
struct Operation {
  const char* outer = nullptr;
  const char* owner = nullptr;
  const char* name = nullptr;
};

// Turns the C++ exception in flight into a Python error. Call only inside a
// catch block. ErrorAlreadySet keeps the error set; vesk::Stop becomes
// RuntimeError with its message; anything else but std::bad_alloc
// SystemError. A trampoline names its operation: a refused allocation then
// becomes MemoryError "out of memory in Molecule.substructure_matches", both
// std::bad_alloc and a MemoryError without message already set (the
// interpreter's own, check_alloc's refusal, or one translated on the way
// without an operation), whose message is filled in. Without an operation
// std::bad_alloc becomes a MemoryError without message, for the trampoline
// to name.
void translate_exception(const Operation& op = {}) noexcept;

// Runs `f`, returning its result, or null with the Python error set when it
// throws: the body of every trampoline, which names its operation.
template <class F>
PyObject* guarded(const Operation& op, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    translate_exception(op);
    return nullptr;
  }
}
template <class F>
int guarded_status(const Operation& op, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    translate_exception(op);
    return -1;
  }
}
template <class F>
PyObject* guarded(F&& f) noexcept {
  return guarded(Operation{}, std::forward<F>(f));
}
template <class F>
int guarded_status(F&& f) noexcept {
  return guarded_status(Operation{}, std::forward<F>(f));
}

// Adds `note` to the pending Python error through its add_note; a failure to
// add it is ignored and the original error stays.
void add_note(std::string_view note) noexcept;

// Py_EnterRecursiveCall for the lifetime of the guard: deep recursion through
// binding code raises RecursionError instead of overflowing the C stack.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where);
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// Refuses a request for `count` items of `item_size` bytes that no allocation
// could serve (beyond 2^40 bytes) with MemoryError at once, before anything is
// allocated or converted.
void check_alloc(std::uint64_t count, std::size_t item_size);
// How many of `count` items of `item_size` bytes to reserve before reading
// them from a source that may lie about its size (a Python `__len__`):
// check_alloc's refusal, then at most kReserveBytes worth. The container grows
// as items actually arrive, so a lying length costs nothing up front.
inline constexpr std::size_t kReserveBytes = std::size_t{1} << 20;
std::size_t capped_reservation(std::uint64_t count, std::size_t item_size);

// Small conversions to Python.
Ref none();
Ref to_py(bool v);
Ref to_py_int(std::int64_t v);
Ref to_py_uint(std::uint64_t v);
Ref to_py_str(std::string_view utf8);
// A new list holding the very objects of `items`, in order.
Ref to_py_list(std::span<const Ref> items);

// Python-side texts.
std::string type_qualname(PyTypeObject* type);  // "int", "NumForm.Lit"
std::string type_module(PyTypeObject* type);    // "builtins"
std::string str_of(PyObject* obj);              // str(obj), UTF-8
std::string repr_of(PyObject* obj);             // repr(obj), UTF-8

}  // namespace vesk::py
