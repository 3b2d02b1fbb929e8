#pragma once
// Argument parsing from one parameter table per callable.
//
// A callable declares its parameters in signature order; the parser matches
// positional and keyword arguments to them and leaves each slot either null
// (omitted) or the borrowed argument object. The callable then converts the
// slots in signature order through Args::convert, which adds the note
// "while processing '{name}'" to any error raised by the conversion, so the
// first failing argument raises and later ones are not looked at.

#include <array>
#include <cstddef>
#include <span>

#include "vesk/py/ref.hpp"

namespace vesk::py {

enum class ParamKind : unsigned char {
  Positional,   // positional-or-keyword
  KeywordOnly,  // after `*` in the text signature
};

enum class ParamDefault : unsigned char {
  Required,
  // `name=None`: omitted and an explicit None alike leave the slot null.
  None,
  // `name=...`: omitted leaves the slot null and the callable uses its fixed
  // default; an explicit None is passed on (and refused by the converter).
  Fixed,
};

struct Param {
  const char* name;
  ParamKind kind = ParamKind::Positional;
  ParamDefault default_ = ParamDefault::Required;
};

struct Signature {
  const char* name;  // for the parser's own messages: "name() missing ..."
  std::span<const Param> params;
};

class Args {
 public:
  static constexpr std::size_t kMaxParams = 32;

  // Vectorcall layout (METH_FASTCALL | METH_KEYWORDS).
  Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // Tuple and dict (tp_new); either may be null.
  Args(const Signature& sig, PyObject* args, PyObject* kwargs);

  std::size_t size() const { return sig_.params.size(); }
  // The argument object, or null when omitted (or None for a `=None` parameter).
  PyObject* get(std::size_t i) const { return slots_[i]; }
  bool has(std::size_t i) const { return slots_[i] != nullptr; }
  const char* name(std::size_t i) const { return sig_.params[i].name; }

  // conv(get(i)); an error gets the note "while processing '{name}'".
  template <class F>
  decltype(auto) convert(std::size_t i, F&& conv) const;
  // PyConv<T>::from_py(get(i)) with the note (vesk/py/conv.hpp); an omitted
  // argument gives no value for a std::optional<T>.
  template <class T>
  T get(std::size_t i) const;

 private:
  void bind_keyword(PyObject* key, PyObject* value);
  void finish();

  const Signature& sig_;
  std::array<PyObject*, kMaxParams> slots_{};
};

// Ends a failed conversion: translates the exception in flight, adds the note
// "while processing '{name}'" and throws ErrorAlreadySet. Call inside a catch.
[[noreturn]] void fail_with_note(const char* name);

// f(), with the "while processing '{name}'" note added to any error.
template <class F>
decltype(auto) with_note(const char* name, F&& f) {
  try {
    return f();
  } catch (...) {
    fail_with_note(name);
  }
}

template <class F>
decltype(auto) Args::convert(std::size_t i, F&& conv) const {
  return with_note(name(i), [&]() -> decltype(auto) { return conv(get(i)); });
}

}  // namespace vesk::py
