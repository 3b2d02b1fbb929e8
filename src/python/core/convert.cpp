/*
 * Converts Python objects to native integers, booleans, strings and item lists, and reports a
 * refused value as a pending Python exception plus a thrown ErrorAlreadySet. The integer
 * conversions first pass the object through `__index__`, then tell a true result from an error
 * return of the C API. Class checks come before native data is read. For unions, UnionFailure
 * collects one description per refusing arm, taken from the pending error by
 * describe_pending_error, and raises them together as one TypeError.
 */
#include "vesk/py/convert.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace vesk::py {

// Both calls throw, so None never reaches the second message, and callers such as to_bool can end
// on this call without returning a value.
void raise_wrong_class(PyObject* obj, std::string_view expected) {
  if (obj == Py_None) raisef(PyExc_TypeError, "'None' is not an instance of '{}'", expected);
  raisef(PyExc_TypeError, "'{}' object is not an instance of '{}'", type_qualname(Py_TYPE(obj)), expected);
}

// Accepts the class itself and its subclasses. The result is the same pointer with no new
// reference, so it lives only as long as the caller's own reference to `obj`.
PyObject* instance_of(PyObject* obj, PyTypeObject* type) {
  // PyObject_IsInstance would also follow a `__class__` attribute, and
  // callers read the object's native value after this check.
  if (!PyObject_TypeCheck(obj, type)) raise_wrong_class(obj, type_qualname(type));
  return obj;
}

namespace {

constexpr const char* kOutOfRange = "out of range integral type conversion attempted";

// Takes an int or an object with `__index__`; a float or a str fails here with Python's own
// TypeError. The Ref owns the resulting int, which must outlive the reads made from it.
Ref index_of(PyObject* obj) { return Ref::check(PyNumber_Index(obj)); }

}  // namespace

std::int64_t to_i64(PyObject* obj) {
  Ref n = index_of(obj);
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
  // Beyond 64 bits the call returns -1 and sets `overflow` without raising anything, so this test
  // comes first. After it, -1 is either the real value or an error, and only PyErr_Occurred tells
  // which.
  if (overflow != 0) raise(PyExc_OverflowError, kOutOfRange);
  if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
  return v;
}

std::uint64_t to_u64(PyObject* obj) {
  Ref n = index_of(obj);
  unsigned long long v = PyLong_AsUnsignedLongLong(n.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // A negative int and one of 2^64 or more both end here as OverflowError. Its text is replaced,
    // so that to_i64 and to_u64 report a range failure in the same words.
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      raise(PyExc_OverflowError, kOutOfRange);
    }
    throw ErrorAlreadySet{};
  }
  return v;
}

std::string index_text(PyObject* obj) {
  Ref n = index_of(obj);
  Ref text = Ref::check(PyObject_Str(n.get()));
  // to_str returns a view into `text`, which is released on return, so the characters are copied
  // out.
  return std::string(to_str(text.get()));
}

// Reads in two steps, as no single call tells all cases apart. Up to 2^63 - 1 the signed read
// suffices; 2^63 sets `overflow` to 1 and is read again as unsigned. A negative number such as -5,
// or one of 2^64 or more, leaves `u` empty and ends in the message with the argument's name and
// value.
std::uint64_t to_uint_named(PyObject* obj, const char* name, std::uint64_t lo, std::uint64_t hi) {
  Ref n = index_of(obj);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
  if (v == -1 && overflow == 0 && PyErr_Occurred()) throw ErrorAlreadySet{};
  std::optional<std::uint64_t> u;
  if (overflow == 0 && v >= 0) {
    u = static_cast<std::uint64_t>(v);
  } else if (overflow > 0) {
    const unsigned long long w = PyLong_AsUnsignedLongLong(n.get());
    if (w == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      // Only the overflow is swallowed, since the message below replaces it; another error goes on
      // unchanged.
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw ErrorAlreadySet{};
      PyErr_Clear();
    } else {
      u = w;
    }
  }
  if (!u || *u > hi)
    raise(PyExc_OverflowError,
          fmt::format("{} must be an integer from {} to {}, got {}", name, lo, hi, index_text(n.get())));
  return *u;
}

std::int64_t to_int_named(PyObject* obj, const char* name, std::int64_t lo, std::int64_t hi) {
  Ref n = index_of(obj);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
  // With a nonzero `overflow` v is -1 as well but no error is pending, so that case is left to the
  // range message below.
  if (v == -1 && overflow == 0 && PyErr_Occurred()) throw ErrorAlreadySet{};
  if (overflow != 0 || v > hi)
    raise(PyExc_OverflowError,
          fmt::format("{} must be an integer from {} to {}, got {}", name, lo, hi, index_text(n.get())));
  return v;
}

// Both bounds are inclusive: for 0 to 255, 255 passes and 256 raises the same OverflowError as a
// number that does not fit 64 bits.
std::int64_t to_int_in(PyObject* obj, std::int64_t lo, std::int64_t hi) {
  std::int64_t v = to_i64(obj);
  if (v < lo || v > hi) raise(PyExc_OverflowError, kOutOfRange);
  return v;
}

namespace {

// NumPy's boolean scalar (`numpy.bool_`, named `numpy.bool` from NumPy 2).
bool is_numpy_bool(PyObject* obj) {
  // Compares the names of the exact type, which needs neither NumPy's headers nor an import of
  // NumPy.
  PyTypeObject* type = Py_TYPE(obj);
  if (type_module(type) != "numpy") return false;
  std::string name = type_qualname(type);
  return name == "bool_" || name == "bool";
}

}  // namespace

// Tests identity with the two bool singletons, so truthy objects such as 1 or a non-empty list are
// refused with TypeError.
bool to_bool(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (is_numpy_bool(obj)) {
    int v = PyObject_IsTrue(obj);
    if (v < 0) throw ErrorAlreadySet{};
    return v != 0;
  }
  raise_wrong_class(obj, "bool");
}

// Must refuse exactly what to_bool refuses; a type accepted in one has to be accepted in the
// other.
bool rejects_bool(PyObject* obj) { return obj != Py_True && obj != Py_False && !is_numpy_bool(obj); }

// The view points to UTF-8 data cached inside `obj` and is valid only while that object lives. A
// str with a lone surrogate has no UTF-8 form and leaves by the throw below.
std::string_view to_str(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_wrong_class(obj, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) throw ErrorAlreadySet{};
  return {data, static_cast<std::size_t>(size)};
}

namespace {

std::vector<Ref> items_by_index(PyObject* obj, Py_ssize_t size) {
  std::vector<Ref> out;
  // `size` is what the object claims, so the space reserved up front is capped; the vector grows
  // if more items do arrive.
  out.reserve(capped_reservation(static_cast<std::uint64_t>(size), sizeof(Ref)));
  for (Py_ssize_t i = 0; i < size; ++i) out.push_back(Ref::check(PySequence_GetItem(obj, i)));
  return out;
}

}  // namespace

std::vector<Ref> sequence_items(PyObject* obj) {
  // A str would pass the sequence check and fall apart into characters, so it has to be refused
  // first.
  if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(obj)) raise_wrong_class(obj, "Sequence");
  Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) throw ErrorAlreadySet{};
  return items_by_index(obj, size);
}

std::vector<Ref> set_items(PyObject* obj) {
  // Takes set and frozenset. The items come out in the set's iteration order, which callers cannot
  // rely on.
  if (!PyAnySet_Check(obj)) raise_wrong_class(obj, "set");
  Py_ssize_t size = PySet_Size(obj);
  if (size < 0) throw ErrorAlreadySet{};
  std::vector<Ref> out;
  out.reserve(static_cast<std::size_t>(size));
  Ref it = Ref::check(PyObject_GetIter(obj));
  while (PyObject* item = PyIter_Next(it.get())) out.push_back(Ref::steal(item));
  // PyIter_Next returns null both at the end and on failure; without this test a failed iteration
  // would pass for a shorter set.
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  return out;
}

std::vector<Ref> tuple_items(PyObject* obj, std::size_t length) {
  // Lists and other sequences are refused here even at the right length; sequence_items_exact is
  // the one that takes them.
  if (!PyTuple_Check(obj)) raise_wrong_class(obj, "tuple");
  auto size = static_cast<std::size_t>(PyTuple_Size(obj));
  if (size != length) raisef(PyExc_ValueError, "expected tuple of length {}, but got tuple of length {}", length, size);
  return items_by_index(obj, static_cast<Py_ssize_t>(size));
}

std::vector<Ref> sequence_items_exact(PyObject* obj, std::size_t length) {
  if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(obj)) raise_wrong_class(obj, "Sequence");
  Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) throw ErrorAlreadySet{};
  if (static_cast<std::size_t>(size) != length)
    raisef(PyExc_ValueError, "expected a sequence of length {} (got {})", length, size);
  return items_by_index(obj, size);
}

// Consumes the pending error: nothing is restored, and the indicator is clear on return. A
// ValueError("bad") raised from a KeyError("k") gives "ValueError: bad, caused by KeyError: 'k'".
std::string describe_pending_error() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return "SystemError: no error set";
  PyErr_NormalizeException(&type, &value, &tb);
  // PyErr_Fetch handed over these three references, and the Refs drop them on return.
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  std::string out;
  Ref current = v;
  // Follow the cause chain: "Class: message, caused by Class: message".
  for (int depth = 0; current && current.get() != Py_None && depth < 64; ++depth) {
    if (depth > 0) out += ", caused by ";
    out += type_qualname(Py_TYPE(current.get()));
    // Takes the result without Ref::check, because a failing `__str__` must not throw here: its
    // error is cleared and the entry keeps the class name alone.
    Ref text = Ref::steal(PyObject_Str(current.get()));
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (text) data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (data == nullptr) {
      PyErr_Clear();
    } else {
      out += ": ";
      out.append(data, static_cast<std::size_t>(size));
    }
    // No cause gives null and ends the loop. The depth limit ends it for causes that form a cycle,
    // since Python code can set `__cause__` freely.
    current = Ref::steal(PyException_GetCause(current.get()));
  }
  return out;
}

// Call it only inside a catch handler: translate_exception rethrows the current exception to turn
// it into a pending Python error.
void UnionFailure::record(std::size_t index, const char* arm) {
  translate_exception();
  // Running out of stack or memory, and interrupts (exceptions outside
  // Exception), are no refusal by the arm: they end the conversion as they are.
  if (PyErr_ExceptionMatches(PyExc_RecursionError) || PyErr_ExceptionMatches(PyExc_MemoryError) ||
      !PyErr_ExceptionMatches(PyExc_Exception))
    throw ErrorAlreadySet{};
  // Describing the error also clears it, so the next arm starts with no error pending.
  entries_.push_back(Entry{index, arm, describe_pending_error()});
}

void UnionFailure::raise() {
  // Arms may have been recorded in another order than they are declared, and the message lists
  // them by index.
  std::ranges::sort(entries_, {}, &Entry::index);
  std::string arms;
  std::string lines;
  for (const Entry& e : entries_) {
    if (!arms.empty()) arms += " | ";
    arms += e.arm;
    lines += fmt::format("\n- variant {} ({}): TypeError: failed to extract field {}::{}.0, caused by {}", e.arm, e.arm,
                         union_, e.arm, e.reason);
  }
  // The qualifier is needed: inside this member a plain `raise` would name the member itself.
  py::raise(PyExc_TypeError, fmt::format("failed to extract enum {} ('{}'){}", union_, arms, lines));
}

}  // namespace vesk::py
