/*
 * Models each failure as a small struct held in a std::variant, so callers can branch on the cause
 * and read its details instead of parsing a message. A concrete failure converts implicitly to its
 * error type, whose kind() turns the variant index into an enum of the same order. The three error
 * types in turn convert into the outer union, so a function that can fail in several stages
 * returns one type. Text that varies is stored in owned strings, while fixed names are plain
 * pointers that the errors neither copy nor free.
 */
#pragma once
// The errors of the EDN library: ParseError (the text and streaming readers),
// DeError (EDN to typed values), SerError (typed values to EDN) and EdnError,
// which holds any of them. `message()` is each error's display text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/record.hpp"

namespace vesk::edn {

struct ParseError {
  struct UnexpectedEof {
    std::size_t pos;
    VESK_RECORD(UnexpectedEof, pos)
  };
  struct UnexpectedToken {
    // A whole code point, whereas pos counts bytes: é is one token but takes two bytes in UTF-8.
    char32_t token;
    std::size_t pos;
    VESK_RECORD(UnexpectedToken, token, pos)
  };
  struct InvalidNumber {
    std::size_t pos;
    VESK_RECORD(InvalidNumber, pos)
  };
  struct InvalidEscape {
    std::size_t pos;
    VESK_RECORD(InvalidEscape, pos)
  };
  struct InvalidChar {
    std::size_t pos;
    VESK_RECORD(InvalidChar, pos)
  };
  struct InvalidSymbol {
    std::size_t pos;
    VESK_RECORD(InvalidSymbol, pos)
  };
  struct DuplicateKey {
    std::size_t pos;
    VESK_RECORD(DuplicateKey, pos)
  };
  struct InvalidTag {
    // Owned, so the error stays usable after the input text is gone, unlike parsed values that
    // view it.
    std::string tag;
    std::size_t pos;
    VESK_RECORD(InvalidTag, tag, pos)
  };
  // Has no offset, as is the case for InvalidUuid too, which is why pos() returns an optional.
  struct InvalidInst {
    std::string message;
    VESK_TUPLE_RECORD(InvalidInst, message)
  };
  struct InvalidUuid {
    std::string message;
    VESK_TUPLE_RECORD(InvalidUuid, message)
  };
  struct TrailingContent {
    std::size_t pos;
    VESK_RECORD(TrailingContent, pos)
  };
  struct Unsupported {
    // Not owned: the pointed-to text must outlive every copy of the error, as a string literal
    // does.
    const char* feature;
    std::size_t pos;
    VESK_RECORD(Unsupported, feature, pos)
  };
  // The text reader allows 128 collections open at once, so opening a 129th is what exceeds the
  // limit.
  struct RecursionLimit {
    std::size_t pos;
    VESK_RECORD(RecursionLimit, pos)
  };
  struct InvalidUtf8 {
    std::size_t pos;
    VESK_RECORD(InvalidUtf8, pos)
  };
  // Keeps the failure as text because a ParseError cannot be a member here: that type is still
  // incomplete and its own variant holds this struct by value.
  struct TagReaderFailed {
    std::string tag;
    std::string message;
    std::size_t pos;
    VESK_RECORD(TagReaderFailed, tag, message, pos)
  };
  using Variant = std::variant<UnexpectedEof, UnexpectedToken, InvalidNumber, InvalidEscape, InvalidChar, InvalidSymbol,
                               DuplicateKey, InvalidTag, InvalidInst, InvalidUuid, TrailingContent, Unsupported,
                               RecursionLimit, InvalidUtf8, TagReaderFailed>;
  // Must list the names in the order of Variant, since kind() casts the index: DuplicateKey is
  // alternative 6 and enumerator 6.
  enum class Kind : std::uint8_t {
    UnexpectedEof,
    UnexpectedToken,
    InvalidNumber,
    InvalidEscape,
    InvalidChar,
    InvalidSymbol,
    DuplicateKey,
    InvalidTag,
    InvalidInst,
    InvalidUuid,
    TrailingContent,
    Unsupported,
    RecursionLimit,
    InvalidUtf8,
    TagReaderFailed
  };
  // Catches an alternative added on one side only; two names swapped in the enum would still
  // compile and make kind() report the wrong cause.
  static_assert(std::variant_size_v<Variant> == 15, "Kind names every alternative of Variant");
  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }

  // Lets a function return a bare alternative such as InvalidNumber{pos}. The constraint removes
  // this template for types Variant cannot hold, so it does not take over copying a non-const
  // ParseError.
  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  ParseError(T&& variant) : error(std::forward<T>(variant)) {}  // NOLINT: a variant is an error

  std::string message() const;
  void debug_fmt(DebugOut& out) const;
  // The byte offset the error names, if it has one.
  std::optional<std::size_t> pos() const;
  // The same error with its offset moved forward by `delta`.
  ParseError shifted(std::size_t delta) &&;
  friend bool operator==(const ParseError& a, const ParseError& b);
};

// Where in a document a failing value sits: segments shown joined, "<root>"
// when empty.
struct DePath {
  // Kept apart rather than joined, so equality compares segment by segment and not by the
  // displayed text.
  std::vector<std::string> segments;
  std::string to_string() const;
  // Debug text: the list of segments.
  void debug_fmt(DebugOut& out) const { out.value(segments); }
  friend bool operator==(const DePath&, const DePath&) = default;
};

struct DeError {
  struct MissingField {
    std::string key;
    DePath path;
    VESK_RECORD(MissingField, key, path)
  };
  struct UnknownField {
    std::string key;
    DePath path;
    VESK_RECORD(UnknownField, key, path)
  };
  struct TypeMismatch {
    // Both names are borrowed pointers and must stay valid as long as the error does.
    const char* expected;
    const char* got;
    DePath path;
    VESK_RECORD(TypeMismatch, expected, got, path)
  };
  struct OutOfRange {
    // Text rather than a number, so a value too large for any integer type can still be reported.
    std::string value;
    const char* target;
    DePath path;
    VESK_RECORD(OutOfRange, value, target, path)
  };
  // Carries no path, like Custom, so these two cannot tell where in the document they arose.
  struct Unsupported {
    const char* what;
    VESK_TUPLE_RECORD(Unsupported, what)
  };
  struct Subgrammar {
    const char* grammar;
    std::string message;
    DePath path;
    VESK_RECORD(Subgrammar, grammar, message, path)
  };
  struct Custom {
    std::string message;
    VESK_TUPLE_RECORD(Custom, message)
  };
  using Variant = std::variant<MissingField, UnknownField, TypeMismatch, OutOfRange, Unsupported, Subgrammar, Custom>;
  // Same order as the alternatives of this Variant, for example Subgrammar at 5 in both.
  enum class Kind : std::uint8_t {
    MissingField,
    UnknownField,
    TypeMismatch,
    OutOfRange,
    Unsupported,
    Subgrammar,
    Custom
  };
  static_assert(std::variant_size_v<Variant> == 7, "Kind names every alternative of Variant");
  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }

  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  DeError(T&& variant) : error(std::forward<T>(variant)) {}  // NOLINT

  // A failure of an entity or numeric grammar: its message under the
  // grammar's name, with an empty path.
  template <class E>
  static DeError subgrammar(const char* grammar, const E& error) {
    // The braces fill grammar, message and path in declaration order. The message is copied out of
    // the source error, but the grammar pointer is stored as given and must outlive the result.
    return Subgrammar{grammar, error.message(), {}};
  }

  std::string message() const;
  void debug_fmt(DebugOut& out) const;
  friend bool operator==(const DeError& a, const DeError& b);
};

struct SerError {
  struct Unrepresentable {
    const char* what;
    VESK_TUPLE_RECORD(Unrepresentable, what)
  };
  struct Unsupported {
    const char* what;
    VESK_TUPLE_RECORD(Unsupported, what)
  };
  struct OutOfRange {
    std::string value;
    const char* target;
    VESK_RECORD(OutOfRange, value, target)
  };
  struct Custom {
    std::string message;
    VESK_TUPLE_RECORD(Custom, message)
  };
  using Variant = std::variant<Unrepresentable, Unsupported, OutOfRange, Custom>;
  // Follows the order of Variant; its numbers are unrelated to those of DeError::Kind, where
  // Unsupported is 4 rather than 1.
  enum class Kind : std::uint8_t { Unrepresentable, Unsupported, OutOfRange, Custom };
  static_assert(std::variant_size_v<Variant> == 4, "Kind names every alternative of Variant");
  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }

  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  SerError(T&& variant) : error(std::forward<T>(variant)) {}  // NOLINT

  std::string message() const;
  void debug_fmt(DebugOut& out) const;
  friend bool operator==(const SerError& a, const SerError& b);
};

struct EdnError {
  using Variant = std::variant<ParseError, DeError, SerError>;
  enum class Kind : std::uint8_t { Parse, De, Ser };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");
  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }

  // The explicit index ties each error type to its Kind: 0 is Parse, 1 is De, 2 is Ser. Returning
  // a bare alternative such as ParseError::InvalidChar as an EdnError needs two user-defined
  // conversions, which C++ does not chain implicitly, so wrap it in ParseError first.
  EdnError(ParseError e) : error(std::in_place_index<0>, std::move(e)) {}  // NOLINT
  EdnError(DeError e) : error(std::in_place_index<1>, std::move(e)) {}     // NOLINT
  EdnError(SerError e) : error(std::in_place_index<2>, std::move(e)) {}    // NOLINT

  std::string message() const;
  void debug_fmt(DebugOut& out) const;
  // Errors from different stages are never equal, even when a DeError::Custom and a
  // SerError::Custom hold the same message.
  friend bool operator==(const EdnError& a, const EdnError& b) { return a.error == b.error; }
};

}  // namespace vesk::edn
