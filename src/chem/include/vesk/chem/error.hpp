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
    static constexpr std::string_view record_name = "ImageTooLong";
    static constexpr auto fields() { return std::to_array<std::string_view>({"length", "maximum"}); }
    auto tie() const { return std::tie(length, maximum); }
    bool operator==(const ImageTooLong&) const = default;
  };
  struct ImageValueOutOfRange {
    std::size_t position;
    std::size_t value;
    std::size_t degree;
    static constexpr std::string_view record_name = "ImageValueOutOfRange";
    static constexpr auto fields() { return std::to_array<std::string_view>({"position", "value", "degree"}); }
    auto tie() const { return std::tie(position, value, degree); }
    bool operator==(const ImageValueOutOfRange&) const = default;
  };
  struct DuplicateImageValue {
    std::size_t value;
    static constexpr std::string_view record_name = "DuplicateImageValue";
    static constexpr auto fields() { return std::to_array<std::string_view>({"value"}); }
    auto tie() const { return std::tie(value); }
    bool operator==(const DuplicateImageValue&) const = default;
  };
  struct CyclePointOutOfRange {
    std::size_t cycle;
    std::size_t position;
    std::size_t point;
    std::size_t degree;
    static constexpr std::string_view record_name = "CyclePointOutOfRange";
    static constexpr auto fields() { return std::to_array<std::string_view>({"cycle", "position", "point", "degree"}); }
    auto tie() const { return std::tie(cycle, position, point, degree); }
    bool operator==(const CyclePointOutOfRange&) const = default;
  };
  struct DuplicateCyclePoint {
    std::size_t point;
    static constexpr std::string_view record_name = "DuplicateCyclePoint";
    static constexpr auto fields() { return std::to_array<std::string_view>({"point"}); }
    auto tie() const { return std::tie(point); }
    bool operator==(const DuplicateCyclePoint&) const = default;
  };
  using Variant = std::variant<ImageTooLong, ImageValueOutOfRange, DuplicateImageValue,
                               CyclePointOutOfRange, DuplicateCyclePoint>;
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
  struct InvalidSymbol {
    std::string text;
    static constexpr std::string_view record_name = "InvalidSymbol";
    static constexpr RecordStyle record_style = RecordStyle::Tuple;
    static constexpr auto fields() { return std::to_array<std::string_view>({"text"}); }
    auto tie() const { return std::tie(text); }
    bool operator==(const InvalidSymbol&) const = default;
  };
  struct InvalidAtomicNumber {
    std::uint8_t number;
    static constexpr std::string_view record_name = "InvalidAtomicNumber";
    static constexpr RecordStyle record_style = RecordStyle::Tuple;
    static constexpr auto fields() { return std::to_array<std::string_view>({"number"}); }
    auto tie() const { return std::tie(number); }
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
