#pragma once
// Error values of the chemical ground data and of permutations.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace vesk {
class DebugOut;
}

namespace vesk::chem {

// A malformed image list or cycle list.
struct PermutationError {
  struct ImageTooLong {
    std::size_t length;
    std::size_t maximum;
    bool operator==(const ImageTooLong&) const = default;
  };
  struct ImageValueOutOfRange {
    std::size_t position;
    std::size_t value;
    std::size_t degree;
    bool operator==(const ImageValueOutOfRange&) const = default;
  };
  struct DuplicateImageValue {
    std::size_t value;
    bool operator==(const DuplicateImageValue&) const = default;
  };
  struct CyclePointOutOfRange {
    std::size_t cycle;
    std::size_t position;
    std::size_t point;
    std::size_t degree;
    bool operator==(const CyclePointOutOfRange&) const = default;
  };
  struct DuplicateCyclePoint {
    std::size_t point;
    bool operator==(const DuplicateCyclePoint&) const = default;
  };
  using Variant = std::variant<ImageTooLong, ImageValueOutOfRange, DuplicateImageValue,
                               CyclePointOutOfRange, DuplicateCyclePoint>;
  Variant error;

  std::string message() const;
  void debug_fmt(DebugOut& out) const;
  bool operator==(const PermutationError&) const = default;
};

// A text that names no element, or an atomic number outside 1..118.
struct ElementError {
  struct InvalidSymbol {
    std::string text;
    bool operator==(const InvalidSymbol&) const = default;
  };
  struct InvalidAtomicNumber {
    std::uint8_t number;
    bool operator==(const InvalidAtomicNumber&) const = default;
  };
  using Variant = std::variant<InvalidSymbol, InvalidAtomicNumber>;
  Variant error;

  std::string message() const;
  void debug_fmt(DebugOut& out) const;
  bool operator==(const ElementError&) const = default;
};

}  // namespace vesk::chem
