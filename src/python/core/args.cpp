/*
 * Binds the arguments of one Python call to the parameters of a Signature and raises a TypeError
 * when they do not fit. The two constructors take the two calling conventions, an argument array
 * with keyword names or a tuple with a dict. Either one fills slots_ by position first, then by
 * keyword, and ends with finish(), which settles defaults and reports what is missing. After that,
 * a null slot stands for an argument that was left out.
 */
#include "vesk/py/args.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "vesk/base/stop.hpp"

namespace vesk::py {

namespace {

std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names give 'a' and 'b', three give 'a', 'b', and 'c'; the comma before "and" appears
    // from three names on.
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

std::size_t positional_count(const Signature& sig) {
  std::size_t n = 0;
  for (const Param& p : sig.params)
    if (p.kind == ParamKind::Positional) ++n;
  return n;
}

}  // namespace

Args::Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) : sig_(sig) {
  check(sig.params.size() <= kMaxParams, "too many parameters in a signature");
  std::size_t npos = positional_count(sig);
  auto given = static_cast<std::size_t>(nargs);
  if (given > npos)
    raisef(PyExc_TypeError, "{}() takes {} positional argument{} but {} {} given", sig.name, npos, npos == 1 ? "" : "s",
           given, given == 1 ? "was" : "were");
  // Argument i lands in slot i, so a signature has to list its positional parameters before its
  // keyword-only ones.
  for (std::size_t i = 0; i < given; ++i) slots_[i] = args[i];
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    // Keyword values follow the positional ones in the same array: with nargs = 2, the first
    // keyword's value is args[2].
    for (Py_ssize_t k = 0; k < nkw; ++k) bind_keyword(PyTuple_GetItem(kwnames, k), args[nargs + k]);
  }
  finish();
}

Args::Args(const Signature& sig, PyObject* args, PyObject* kwargs) : sig_(sig) {
  check(sig.params.size() <= kMaxParams, "too many parameters in a signature");
  std::size_t npos = positional_count(sig);
  std::size_t given = args == nullptr ? 0 : static_cast<std::size_t>(PyTuple_Size(args));
  if (given > npos)
    raisef(PyExc_TypeError, "{}() takes {} positional argument{} but {} {} given", sig.name, npos, npos == 1 ? "" : "s",
           given, given == 1 ? "was" : "were");
  for (std::size_t i = 0; i < given; ++i) slots_[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(key, value);
  }
  finish();
}

void Args::bind_keyword(PyObject* key, PyObject* value) {
  for (std::size_t i = 0; i < sig_.params.size(); ++i) {
    if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, sig_.params[i].name) == 0) {
      // The slot may already be filled by position, as in f(1, a=1) where a is the first
      // parameter.
      if (slots_[i] != nullptr)
        raisef(PyExc_TypeError, "{}() got multiple values for argument '{}'", sig_.name, sig_.params[i].name);
      slots_[i] = value;
      return;
    }
  }
  raisef(PyExc_TypeError, "{}() got an unexpected keyword argument '{}'", sig_.name, str_of(key));
}

void Args::finish() {
  std::vector<const char*> missing_pos, missing_kw;
  for (std::size_t i = 0; i < sig_.params.size(); ++i) {
    const Param& p = sig_.params[i];
    if (slots_[i] == nullptr && p.default_ == ParamDefault::Required)
      (p.kind == ParamKind::Positional ? missing_pos : missing_kw).push_back(p.name);
    // An explicit None for a parameter that defaults to None becomes a null slot, so it reads the
    // same as leaving the argument out.
    if (slots_[i] == Py_None && p.default_ == ParamDefault::None) slots_[i] = nullptr;
  }
  if (!missing_pos.empty())
    raisef(PyExc_TypeError, "{}() missing {} required positional argument{}: {}", sig_.name, missing_pos.size(),
           missing_pos.size() == 1 ? "" : "s", quoted_list(missing_pos));
  if (!missing_kw.empty())
    raisef(PyExc_TypeError, "{}() missing {} required keyword-only argument{}: {}", sig_.name, missing_kw.size(),
           missing_kw.size() == 1 ? "" : "s", quoted_list(missing_kw));
}

void fail_with_note(const char* name) {
  translate_exception();
  add_note(fmt::format("while processing '{}'", name));
  throw ErrorAlreadySet{};
}

}  // namespace vesk::py
