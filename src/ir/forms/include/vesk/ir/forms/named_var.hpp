#pragma once
// A named variable of a value form: its name and an optional restriction of the values it may take.
// Written as the pair it is: ("x", None), ("x", Some(…)).

#include <compare>
#include <optional>
#include <string>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace vesk::ir {

template <class Restriction>
struct NamedVar {
  std::string name;
  std::optional<Restriction> restriction;

  friend bool operator==(const NamedVar&, const NamedVar&) = default;
  friend std::strong_ordering operator<=>(const NamedVar&, const NamedVar&) = default;
  void hash_feed(Hasher& h) const {
    h.text(name);
    h.value(restriction);
  }
  void debug_fmt(DebugOut& out) const { out.tuple().item(name).item(restriction).finish(); }
};

}  // namespace vesk::ir
