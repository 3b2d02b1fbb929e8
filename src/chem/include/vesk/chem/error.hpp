/*
 * Carries failures as plain values that callers receive through std::expected. Each error struct
 * wraps a variant whose alternatives hold the rejected data, and kind() casts the variant's index
 * to an enum so a caller can switch on the case before reading its payload. Equality compares both
 * the alternative and its fields.
 */
#pragma once
// Error values of the chemical ground data and of permutations.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "vesk/base/record.hpp"

namespace vesk::chem {

// A malformed image list or cycle list.
struct PermutationError {
  struct ImageTooLong {
    std::size_t length;
    std::size_t maximum;
    VESK_RECORD(ImageTooLong, length, maximum)
    bool operator==(const ImageTooLong&) const = default;
  };
  // Valid values are 0..degree-1, so at degree 3 the value 3 is already out of range.
  struct ImageValueOutOfRange {
    std::size_t position;
    std::size_t value;
    std::size_t degree;
    VESK_RECORD(ImageValueOutOfRange, position, value, degree)
    bool operator==(const ImageValueOutOfRange&) const = default;
  };
  // A repeated value would give two points the same image, which leaves no inverse.
  struct DuplicateImageValue {
    std::size_t value;
    VESK_RECORD(DuplicateImageValue, value)
    bool operator==(const DuplicateImageValue&) const = default;
  };
  // `cycle` selects the list and `position` the entry within it, since cycles arrive as a list of
  // lists.
  struct CyclePointOutOfRange {
    std::size_t cycle;
    std::size_t position;
    std::size_t point;
    std::size_t degree;
    VESK_RECORD(CyclePointOutOfRange, cycle, position, point, degree)
    bool operator==(const CyclePointOutOfRange&) const = default;
  };
  struct DuplicateCyclePoint {
    std::size_t point;
    VESK_RECORD(DuplicateCyclePoint, point)
    bool operator==(const DuplicateCyclePoint&) const = default;
  };
  using Variant =
      std::variant<ImageTooLong, ImageValueOutOfRange, DuplicateImageValue, CyclePointOutOfRange, DuplicateCyclePoint>;
  // Must keep the order of Variant, because kind() casts the index: DuplicateImageValue is 2 in
  // both. The assertion below compares only the counts.
  enum class Kind : std::uint8_t {
    ImageTooLong,
    ImageValueOutOfRange,
    DuplicateImageValue,
    CyclePointOutOfRange,
    DuplicateCyclePoint
  };
  static_assert(std::variant_size_v<Variant> == 5, "Kind names every alternative of Variant");
  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  bool operator==(const PermutationError&) const = default;
};

// A text that names no element, or an atomic number outside 1..118.
struct ElementError {
  // Owns its text, so the error may outlive the buffer behind the caller's string_view.
  struct InvalidSymbol {
    std::string text;
    VESK_TUPLE_RECORD(InvalidSymbol, text)
    bool operator==(const InvalidSymbol&) const = default;
  };
  struct InvalidAtomicNumber {
    std::uint8_t number;
    VESK_TUPLE_RECORD(InvalidAtomicNumber, number)
    bool operator==(const InvalidAtomicNumber&) const = default;
  };
  using Variant = std::variant<InvalidSymbol, InvalidAtomicNumber>;
  enum class Kind : std::uint8_t { InvalidSymbol, InvalidAtomicNumber };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");
  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  bool operator==(const ElementError&) const = default;
};

}  // namespace vesk::chem
