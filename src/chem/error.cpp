/*
 * Renders permutation and element errors as text. Each message() switches on kind() and then reads
 * the alternative of the same name with std::get, so the two must agree; a mismatch would throw
 * instead of giving a message.
 */
#include "vesk/chem/error.hpp"

#include <fmt/format.h>

namespace vesk::chem {

std::string PermutationError::message() const {
  switch (kind()) {
    case Kind::ImageTooLong: {
      const auto& e = std::get<ImageTooLong>(error);
      return fmt::format("permutation image length {} exceeds maximum {}", e.length, e.maximum);
    }
    case Kind::ImageValueOutOfRange: {
      const auto& e = std::get<ImageValueOutOfRange>(error);
      // The printed upper bound is exclusive: at degree 4 the valid values are 0 to 3.
      return fmt::format("permutation image value {} at position {} is outside 0..{}", e.value, e.position, e.degree);
    }
    case Kind::DuplicateImageValue:
      return fmt::format("permutation image value {} occurs more than once",
                         std::get<DuplicateImageValue>(error).value);
    case Kind::CyclePointOutOfRange: {
      const auto& e = std::get<CyclePointOutOfRange>(error);
      return fmt::format("cycle point {} at cycle {}, position {} is outside 0..{}", e.point, e.cycle, e.position,
                         e.degree);
    }
    case Kind::DuplicateCyclePoint:
      return fmt::format("cycle point {} occurs more than once", std::get<DuplicateCyclePoint>(error).point);
  }
  // Reached only if kind() yields a value with no case above, so a new kind needs its own case.
  return "invalid permutation error";
}

std::string ElementError::message() const {
  switch (kind()) {
    case Kind::InvalidSymbol: return fmt::format("invalid element symbol: {}", std::get<InvalidSymbol>(error).text);
    case Kind::InvalidAtomicNumber:
      return fmt::format("invalid atomic number: {}", std::get<InvalidAtomicNumber>(error).number);
  }
  return "invalid element error";
}

}  // namespace vesk::chem
