#include "vesk/chem/error.hpp"

#include <fmt/format.h>

#include "vesk/base/debug.hpp"
#include "vesk/base/overload.hpp"

namespace vesk::chem {

using vesk::Overload;

std::string PermutationError::message() const {
  return std::visit(
      Overload{
          [](const ImageTooLong& e) {
            return fmt::format("permutation image length {} exceeds maximum {}", e.length,
                               e.maximum);
          },
          [](const ImageValueOutOfRange& e) {
            return fmt::format("permutation image value {} at position {} is outside 0..{}",
                               e.value, e.position, e.degree);
          },
          [](const DuplicateImageValue& e) {
            return fmt::format("permutation image value {} occurs more than once", e.value);
          },
          [](const CyclePointOutOfRange& e) {
            return fmt::format("cycle point {} at cycle {}, position {} is outside 0..{}", e.point,
                               e.cycle, e.position, e.degree);
          },
          [](const DuplicateCyclePoint& e) {
            return fmt::format("cycle point {} occurs more than once", e.point);
          },
      },
      error);
}

void PermutationError::debug_fmt(DebugOut& out) const {
  std::visit(Overload{
                 [&](const ImageTooLong& e) {
                   out.record("ImageTooLong")
                       .field("length", e.length)
                       .field("maximum", e.maximum)
                       .finish();
                 },
                 [&](const ImageValueOutOfRange& e) {
                   out.record("ImageValueOutOfRange")
                       .field("position", e.position)
                       .field("value", e.value)
                       .field("degree", e.degree)
                       .finish();
                 },
                 [&](const DuplicateImageValue& e) {
                   out.record("DuplicateImageValue").field("value", e.value).finish();
                 },
                 [&](const CyclePointOutOfRange& e) {
                   out.record("CyclePointOutOfRange")
                       .field("cycle", e.cycle)
                       .field("position", e.position)
                       .field("point", e.point)
                       .field("degree", e.degree)
                       .finish();
                 },
                 [&](const DuplicateCyclePoint& e) {
                   out.record("DuplicateCyclePoint").field("point", e.point).finish();
                 },
             },
             error);
}

std::string ElementError::message() const {
  return std::visit(Overload{
                        [](const InvalidSymbol& e) {
                          return fmt::format("invalid element symbol: {}", e.text);
                        },
                        [](const InvalidAtomicNumber& e) {
                          return fmt::format("invalid atomic number: {}", e.number);
                        },
                    },
                    error);
}

void ElementError::debug_fmt(DebugOut& out) const {
  std::visit(Overload{
                 [&](const InvalidSymbol& e) { out.tuple("InvalidSymbol").item(e.text).finish(); },
                 [&](const InvalidAtomicNumber& e) {
                   out.tuple("InvalidAtomicNumber").item(e.number).finish();
                 },
             },
             error);
}

}  // namespace vesk::chem
