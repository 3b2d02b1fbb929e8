#pragma once
// Converters from Python arguments to native values.
//
// Each converter takes a borrowed object and returns the native value or throws
// ErrorAlreadySet with the binding layer's error set. The texts are fixed:
//   wrong class        "'{}' object is not an instance of '{}'"
//   None               "'None' is not an instance of '{}'"
//   str as a sequence  "Can't extract `str` to `Vec`"
//   tuple length       "expected tuple of length {}, but got tuple of length {}"   (ValueError)
//   sequence length    "expected a sequence of length {} (got {})"                 (ValueError)
//   union              "failed to extract enum {} ('{}')" and one line per arm
// Integers accept int and __index__ objects (bool included) and raise
// OverflowError outside the native width.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vesk/py/ref.hpp"

namespace vesk::py {

// The wrong-class TypeError for `obj` and the expected class name.
[[noreturn]] void raise_wrong_class(PyObject* obj, std::string_view expected);

// `obj` itself when it is an instance of `type` (subclasses included). The
// object's real type decides: a `__class__` that claims another class does
// not make an object hold that class's native value.
PyObject* instance_of(PyObject* obj, PyTypeObject* type);

std::int64_t to_i64(PyObject* obj);
std::uint64_t to_u64(PyObject* obj);
// An integer in [lo, hi], else OverflowError.
std::int64_t to_int_in(PyObject* obj, std::int64_t lo, std::int64_t hi);
// An unsigned integer up to `hi`, else OverflowError naming what the value
// stands for and its range: "{name} must be an integer from {lo} to {hi},
// got {value}" (`lo`, the smallest value the caller takes, is only shown).
std::uint64_t to_uint_named(PyObject* obj, const char* name, std::uint64_t lo, std::uint64_t hi);
// A signed 64-bit integer up to `hi`, else OverflowError in the words of
// to_uint_named. Values below `lo` pass: the caller refuses them in its own
// words (`lo` is only shown).
std::int64_t to_int_named(PyObject* obj, const char* name, std::int64_t lo, std::int64_t hi);
// The decimal text of an integer (or an object with __index__).
std::string index_text(PyObject* obj);

template <class T>
T to_int(PyObject* obj) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if constexpr (std::is_same_v<T, std::uint64_t> || (std::is_unsigned_v<T> && sizeof(T) == 8)) {
    return static_cast<T>(to_u64(obj));
  } else if constexpr (sizeof(T) == 8) {
    return static_cast<T>(to_i64(obj));
  } else {
    return static_cast<T>(to_int_in(obj, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
}

// True or False only (NumPy's boolean scalar too).
bool to_bool(PyObject* obj);
// Whether to_bool refuses `obj`, told without converting it.
bool rejects_bool(PyObject* obj);
// A str, as UTF-8; the view lives as long as `obj`.
std::string_view to_str(PyObject* obj);

// The items of a sequence (list, tuple, range, any object passing the
// sequence check); a str is refused, and so are sets, dicts, iterators and
// generators.
std::vector<Ref> sequence_items(PyObject* obj);
// The items of a set or frozenset.
std::vector<Ref> set_items(PyObject* obj);
// The items of a tuple (or tuple subclass) of exactly `length` items.
std::vector<Ref> tuple_items(PyObject* obj, std::size_t length);
// The items of a sequence of exactly `length` items.
std::vector<Ref> sequence_items_exact(PyObject* obj, std::size_t length);

// Each item converted in order; the first failure raises.
template <class F>
auto sequence_of(PyObject* obj, F&& conv) {
  std::vector<Ref> items = sequence_items(obj);
  std::vector<std::decay_t<decltype(conv(items[0].get()))>> out;
  out.reserve(items.size());
  RecursionGuard guard(" while converting a sequence");
  for (const Ref& item : items) out.push_back(conv(item.get()));
  return out;
}
template <class F>
auto set_of(PyObject* obj, F&& conv) {
  std::vector<Ref> items = set_items(obj);
  std::vector<std::decay_t<decltype(conv(items[0].get()))>> out;
  out.reserve(items.size());
  RecursionGuard guard(" while converting a set");
  for (const Ref& item : items) out.push_back(conv(item.get()));
  return out;
}
// None (or an omitted argument, null) gives no value.
template <class F>
auto optional_of(PyObject* obj, F&& conv) -> std::optional<std::decay_t<decltype(conv(obj))>> {
  if (obj == nullptr || obj == Py_None) return std::nullopt;
  return conv(obj);
}

// Union converters ("...Like"): the arms are tried in order and the first
// that converts wins. When all fail, the TypeError reads
//   failed to extract enum {Union} ('{A} | {B}')
//   - variant A (A): TypeError: failed to extract field {Union}::A.0, caused by {Class}: {message}
//   ...
// An arm may tell cheaply that it refuses an object (`rejects`: a class, int,
// str or sequence check that runs no Python code); such an arm is passed over
// without raising, and its text is made only when no arm converts.
template <class R>
struct UnionArm {
  const char* name;
  R (*convert)(PyObject*);
  // True only when `convert` certainly fails on the object with an ordinary
  // error; null where that cannot be told in advance (the arm is tried).
  bool (*rejects)(PyObject*) = nullptr;
};

class UnionFailure {
 public:
  explicit UnionFailure(const char* union_name) : union_(union_name) {}
  // Records the failure of arm number `index` named `arm` (the Python error
  // now set, or the C++ exception in flight) and clears it. Call inside a
  // catch. RecursionError, MemoryError and exceptions that are no Exception
  // (KeyboardInterrupt) are not recorded but raised as they are.
  void record(std::size_t index, const char* arm);
  // The union TypeError, the arms in their order.
  [[noreturn]] void raise();

 private:
  struct Entry {
    std::size_t index;
    const char* arm;
    std::string reason;
  };
  const char* union_;
  std::vector<Entry> entries_;
};

template <class R>
R extract_union(PyObject* obj, const char* union_name, std::initializer_list<UnionArm<R>> arms) {
  RecursionGuard guard(" while converting a union");
  UnionFailure failure(union_name);
  std::uint64_t passed = 0;  // arms passed over: they refused without raising
  std::size_t i = 0;
  for (const UnionArm<R>& arm : arms) {
    try {
      if (i < 64 && arm.rejects != nullptr && arm.rejects(obj)) {
        passed |= std::uint64_t{1} << i;
      } else {
        return arm.convert(obj);
      }
    } catch (...) {
      failure.record(i, arm.name);
    }
    ++i;
  }
  // No arm converts: the passed-over arms now raise their errors for the text.
  // (Should one convert after all, the first of them is what the union takes.)
  i = 0;
  for (const UnionArm<R>& arm : arms) {
    if (i < 64 && (passed >> i & 1) != 0) {
      try {
        return arm.convert(obj);
      } catch (...) {
        failure.record(i, arm.name);
      }
    }
    ++i;
  }
  failure.raise();
}

// "ExcClass: message[, caused by ...]" of the pending Python error, which is
// cleared; the text union errors embed.
std::string describe_pending_error();

}  // namespace vesk::py
