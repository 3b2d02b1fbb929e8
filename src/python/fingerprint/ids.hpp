#pragma once
// What the hashed feature-set classes (molecular and reaction) share: the
// identifier widths, identifiers to Python ints and to decimal text, the
// 128-bit identifier argument, and the snapshot iterator whose position moves
// under an exclusive borrow.

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "vesk/py/class.hpp"
#include "vesk/py/conv.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/ref.hpp"

namespace vesk::py::fingerprint {

// Identifiers at one of three widths; the featurizers give 32 or 64.
using Id128 = unsigned __int128;

// The identifier width in bits of a set's identifier type.
template <class Id>
inline constexpr unsigned id_bits = sizeof(Id) * 8;

inline Ref id_to_py(std::uint32_t id) { return to_py_uint(id); }
inline Ref id_to_py(std::uint64_t id) { return to_py_uint(id); }
inline Ref id_to_py(Id128 id) {
  const auto high = static_cast<std::uint64_t>(id >> 64);
  Ref low = to_py_uint(static_cast<std::uint64_t>(id));
  if (high == 0) return low;
  Ref shift = to_py_uint(64);
  Ref upper = Ref::check(PyNumber_Lshift(to_py_uint(high).get(), shift.get()));
  return Ref::check(PyNumber_Or(upper.get(), low.get()));
}

inline void write_id(std::string& out, std::uint32_t id) { out += std::to_string(id); }
inline void write_id(std::string& out, std::uint64_t id) { out += std::to_string(id); }
inline void write_id(std::string& out, Id128 id) {
  char digits[40];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(id % 10));
    id /= 10;
  } while (id != 0);
  while (n > 0) out += digits[--n];
}

// An identifier argument: a Python int from 0 to 2^128 - 1, read as its two
// 64-bit halves (the integer conversion's OverflowError outside).
struct Id128Arg {
  Id128 value;
};

// The count an (identifier, count) list holds for `id`, by binary search at
// the list's width; an identifier beyond the width is absent (0). `lists` is a
// variant of such lists at the three widths.
template <class Count, class Lists>
Count count_at(const Lists& lists, Id128Arg id) {
  return std::visit(
      [&](const auto& entries) -> Count {
        using Id = typename std::decay_t<decltype(entries)>::value_type::first_type;
        if (id.value > static_cast<Id128>(static_cast<Id>(-1))) return 0;
        const auto x = static_cast<Id>(id.value);
        auto it = std::lower_bound(entries.begin(), entries.end(), x,
                                   [](const auto& entry, Id key) { return entry.first < key; });
        return it != entries.end() && it->first == x ? it->second : 0;
      },
      lists);
}

// A snapshot iterator whose position moves under an exclusive borrow.
inline Ref borrowing_iterator_next(PyObject* self) {
  Borrow b = Borrow::exclusive(self);
  return detail::snapshot_next(self);
}
constexpr ClassDef borrowing_iterator_class(const char* name) {
  ClassDef d = snapshot_iterator_class(name);
  d.flags = kBorrowFlag;
  d.next = &borrowing_iterator_next;
  return d;
}

}  // namespace vesk::py::fingerprint

namespace vesk::py {
template <>
struct PyConv<fingerprint::Id128Arg> {
  static fingerprint::Id128Arg from_py(PyObject* o) {
    Ref n = Ref::check(PyNumber_Index(o));
    Ref shift = to_py_uint(64);
    // A negative number keeps a negative upper half, one of 2^128 or more an
    // upper half of 2^64 or more: both fail the unsigned conversion, named
    // as an id with its range.
    Ref upper = Ref::check(PyNumber_Rshift(n.get(), shift.get()));
    const unsigned long long high = PyLong_AsUnsignedLongLong(upper.get());
    if (high == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw ErrorAlreadySet{};
      PyErr_Clear();
      raise(PyExc_OverflowError,
            "id must be an integer from 0 to 340282366920938463463374607431768211455, got " + index_text(n.get()));
    }
    const unsigned long long low = PyLong_AsUnsignedLongLongMask(n.get());
    if (low == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw ErrorAlreadySet{};
    return {(static_cast<fingerprint::Id128>(high) << 64) | low};
  }
};
}  // namespace vesk::py
