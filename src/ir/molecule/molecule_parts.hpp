#pragma once
// The shared parts a molecule is built from, made without allocating for a
// family that has no entries.
//
// A family without entries is held through the one shared empty part of its
// type: every molecule that has no dative bonds, say, holds the same empty
// set. That is invisible to readers (an empty part reads as empty whoever
// holds it) and to writers (writing unshares first, as for any shared part);
// only the sharing test hooks see it. The empty molecule itself (`new_()`)
// still makes every part its own.

#include <utility>
#include <vector>

#include "vesk/base/cow.hpp"

namespace vesk::ir::detail {

// The one empty part of type T, made on first use and never written.
template <class T>
const Cow<T>& empty_part() {
  static const Cow<T> empty;
  return empty;
}

// The part holding `value`; the shared empty part when it is empty.
template <class T>
Cow<T> part_of(T&& value) {
  bool empty;
  if constexpr (requires { value.len(); })
    empty = value.len() == 0;
  else
    empty = value.empty();
  if (empty) return empty_part<T>();
  return Cow<T>(std::move(value));
}

// The relation set of `entries`, built only when there are any.
template <class Set>
Cow<Set> set_part(std::vector<typename Set::Entry>&& entries) {
  if (entries.empty()) return empty_part<Set>();
  return Cow<Set>(Set::new_(std::move(entries)));
}

}  // namespace vesk::ir::detail
