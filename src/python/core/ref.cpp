/*
 * Carries errors between C++ and the CPython C API and builds Python values from native ones. A
 * failed C call becomes a thrown ErrorAlreadySet, while the error itself waits in Python's error
 * indicator. At the way back to Python, translate_exception turns the caught exception, native or
 * not, into a pending Python error. The value helpers return an owned Ref or throw.
 */
#include "vesk/py/ref.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <span>
#include <string>

#include "vesk/base/stop.hpp"

namespace vesk::py {

// Takes over a new reference. A borrowed one must not be passed, as it would be released once too
// often.
Ref Ref::check(PyObject* p) {
  if (p == nullptr) throw_error_already_set();
  return steal(p);
}

void throw_error_already_set() { throw ErrorAlreadySet{}; }

namespace {

// Sets `type` with `message` as its one argument. Native messages may quote
// input cut in the middle of a character: invalid UTF-8 is replaced, never
// turned into a decoding error in place of the real one.
void set_error(PyObject* type, std::string_view message) noexcept {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  // If even the text cannot be made, the decoder's own error stays pending, so an error is set
  // either way.
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
}

}  // namespace

void raise(PyObject* type, std::string_view message) {
  set_error(type, message);
  throw ErrorAlreadySet{};
}

// Turns a native message into one with numbers: "atom id out of range" with id 7 and count 3 gives
// "atom id 7 out of range for 3 atoms", and count 1 gives "1 atom". Without the phrase, the whole
// message serves as the family name.
void raise_id_out_of_range(std::string_view id_message, std::string_view id, std::size_t count) {
  const std::size_t cut = id_message.find(" id out of range");
  const std::string_view family = cut == std::string_view::npos ? id_message : id_message.substr(0, cut);
  raise(PyExc_IndexError,
        fmt::format("{} id {} out of range for {} {}{}", family, id, count, family, count == 1 ? "" : "s"));
}

void detail::vraise(PyObject* type, fmt::string_view format, fmt::format_args args) {
  raise(type, fmt::vformat(format, args));
}

namespace {

// "out of memory in NumForm.Lit.__repr__", written into `buffer` (no
// allocation: there may be no memory left).
std::string_view memory_message(const Operation& op, std::span<char> buffer) noexcept {
  // A string_view must not be built from a null pointer, so an absent part becomes empty and its
  // dot is left out.
  const auto part = [](const char* p) { return std::string_view(p != nullptr ? p : ""); };
  const std::string_view outer = part(op.outer), owner = part(op.owner), name = part(op.name);
  const auto r = fmt::format_to_n(buffer.data(), buffer.size(), "out of memory in {}{}{}{}{}", outer,
                                  outer.empty() ? "" : ".", owner, owner.empty() ? "" : ".", name);
  // `r.size` is the length of the untruncated text, so it may exceed what the buffer holds.
  return std::string_view(buffer.data(), std::min(r.size, buffer.size()));
}

// Gives the pending MemoryError `message` when it has none; any other error,
// or a MemoryError with a message, stays as it is.
void fill_memory_error(std::string_view message) noexcept {
  // Needs a pending error, which translate_exception makes sure of before it calls.
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  // Only the exact class is filled in; an instance of a subclass keeps its own arguments.
  if (value != nullptr && Py_TYPE(value) == reinterpret_cast<PyTypeObject*>(PyExc_MemoryError)) {
    PyObject* args = PyObject_GetAttrString(value, "args");
    if (args != nullptr && PyTuple_Check(args) && PyTuple_Size(args) == 0) {
      PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
      PyObject* filled = text != nullptr ? PyTuple_Pack(1, text) : nullptr;
      if (filled != nullptr) PyObject_SetAttrString(value, "args", filled);
      Py_XDECREF(filled);
      Py_XDECREF(text);
    }
    Py_XDECREF(args);
    PyErr_Clear();  // a failure to fill it in leaves the error as it was
  }
  // Normalizing does not attach the traceback to the exception object. PyErr_Restore then takes
  // over all three references, so none is released here.
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  PyErr_Restore(type, value, tb);
}

}  // namespace

// Works only inside a catch handler, as the bare `throw` ends the process when no exception is
// active. Every branch leaves a Python error pending.
void translate_exception(const Operation& op) noexcept {
  std::array<char, 256> buffer;
  try {
    throw;
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    if (op.name != nullptr) fill_memory_error(memory_message(op, buffer));
  } catch (const vesk::Stop& stop) {
    // Drops a Python error left over from before the native exception, so that the latter is the
    // one reported.
    PyErr_Clear();
    set_error(PyExc_RuntimeError, stop.what());
  } catch (const std::bad_alloc&) {
    PyErr_Clear();
    if (op.name != nullptr) set_error(PyExc_MemoryError, memory_message(op, buffer));
    // Covers an operation without a name, for which no message was built.
    if (!PyErr_Occurred()) PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Clear();
    set_error(PyExc_SystemError, e.what());
  } catch (...) {
    PyErr_Clear();
    PyErr_SetString(PyExc_SystemError, "unknown native exception");
  }
}

// Adds to the pending error and leaves it pending; with none pending it does nothing. The error is
// fetched first because Python code must not be called while one is set.
void add_note(std::string_view note) noexcept {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  if (value != nullptr) {
    PyObject* text = PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size()));
    PyObject* result = text ? PyObject_CallMethod(value, "add_note", "O", text) : nullptr;
    Py_XDECREF(text);
    // A failed `add_note`, for instance where exceptions lack that method, must not replace the
    // real error.
    if (result == nullptr) PyErr_Clear();
    Py_XDECREF(result);
  }
  PyErr_Restore(type, value, tb);
}

RecursionGuard::RecursionGuard(const char* where) {
  // When a constructor throws, its destructor does not run, which fits the C API: a failed enter
  // must not be paired with a leave.
  if (Py_EnterRecursiveCall(where) != 0) throw ErrorAlreadySet{};
}

void check_alloc(std::uint64_t count, std::size_t item_size) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 40;
  // Divides instead of multiplying, since count times size could wrap around. The limit is 2^40
  // bytes: at 8 bytes an item, 2^37 items pass and one more raises MemoryError.
  if (item_size != 0 && count > kLimit / item_size) {
    PyErr_NoMemory();
    throw ErrorAlreadySet{};
  }
}

// Gives a first reservation, not a bound on the number of items. Counts beyond check_alloc's limit
// throw; others are cut to what fits kReserveBytes.
std::size_t capped_reservation(std::uint64_t count, std::size_t item_size) {
  check_alloc(count, item_size);
  const std::uint64_t cap = kReserveBytes / (item_size == 0 ? 1 : item_size);
  return static_cast<std::size_t>(count < cap ? count : cap);
}

Ref none() { return Ref::borrow(Py_None); }
Ref to_py(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
Ref to_py_int(std::int64_t v) { return Ref::check(PyLong_FromLongLong(v)); }
Ref to_py_uint(std::uint64_t v) { return Ref::check(PyLong_FromUnsignedLongLong(v)); }
// Expects valid UTF-8 and throws otherwise, unlike set_error, which replaces bad bytes.
Ref to_py_str(std::string_view utf8) {
  return Ref::check(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

Ref to_py_list(std::span<const Ref> items) {
  Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  // PyList_SetItem takes over a reference, so each item is copied into a new Ref and released into
  // the list; the caller's Refs stay valid.
  for (std::size_t i = 0; i < items.size(); ++i)
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), Ref(items[i]).release());
  return list;
}

namespace {
std::string utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) throw ErrorAlreadySet{};
  return std::string(data, static_cast<std::size_t>(size));
}
}  // namespace

std::string type_qualname(PyTypeObject* type) {
  Ref name = Ref::check(PyType_GetQualName(type));
  return utf8_of(name.get());
}

std::string type_module(PyTypeObject* type) {
  Ref module = Ref::check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  // A class can define `__module__` as something other than a str, such as a property.
  if (!PyUnicode_Check(module.get())) return "builtins";
  return utf8_of(module.get());
}

std::string str_of(PyObject* obj) {
  Ref s = Ref::check(PyObject_Str(obj));
  return utf8_of(s.get());
}

std::string repr_of(PyObject* obj) {
  Ref s = Ref::check(PyObject_Repr(obj));
  return utf8_of(s.get());
}

}  // namespace vesk::py
