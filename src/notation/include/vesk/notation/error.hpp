#pragma once
// ParseError: the one error of the text notation (the entity string grammars,
// the EDN faces of their values, the constraint and document readers).
// Distinct from the EDN layer's own text error, vesk::edn::ParseError.
//
// A tag (`Kind`, 30 variants in a fixed order) and the payload the variant
// uses: `text` for the text variants (and InvalidRef's value, WrongFieldType's
// field), `text2` for WrongFieldType's expected text, `label`/`label2` for the
// fixed labels of InvalidRef and DeltaTargetAdded, `index` for the latter.
// `message()` is the display text; no message carries a position. A failure
// of a whole-string parse also knows where reading stopped in that string
// (`offset()`) and what stands there: the readers of documents add the offset
// to their own messages, and `message_alone()` says both for a string read
// alone. Neither is part of the error's value (equality, debug form).
//
// The two variants that quote input (TrailingInput and
// MalformedElectronCounts, the rest of the text from where reading stopped)
// keep at most `quoted_input_chars` characters of it, followed by "…" when
// there was more, so an error on a long text stays short.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {
class DebugOut;
}

namespace vesk::notation {

// The characters of input that TrailingInput and MalformedElectronCounts keep.
inline constexpr std::size_t quoted_input_chars = 40;

class ParseError {
 public:
  enum class Kind : std::uint8_t {
    ExpectedElement,
    ExpectedPredicateBody,
    UnknownAtomPredicate,
    DuplicateAtomPredicate,
    UnknownBondPredicate,
    DuplicateBondPredicate,
    UnknownAromaticSystemPredicate,
    DuplicateAromaticSystemPredicate,
    UnknownMulticenterBondPredicate,
    DuplicateMulticenterBondPredicate,
    UnknownDativeBondPredicate,
    DuplicateDativeBondPredicate,
    UnknownNoncovalentBondPredicate,
    DuplicateNoncovalentBondPredicate,
    UnknownStereoPredicate,
    DuplicateStereoPredicate,
    ExpectedNoncovalentBondKind,
    ExpectedElectronCounts,
    MalformedElectronCounts,
    TrailingInput,
    RaisingError,
    LoweringError,
    Syntax,
    EdnParse,
    MissingKey,
    DuplicateKeyword,
    InvalidValue,
    InvalidRef,
    DeltaTargetAdded,
    WrongFieldType,
  };
  static constexpr std::size_t variant_count = 30;
  static const std::array<std::string_view, variant_count> kind_names;

  // A variant without payload (ExpectedElement, ExpectedPredicateBody,
  // ExpectedNoncovalentBondKind, ExpectedElectronCounts, Syntax).
  explicit ParseError(Kind k);
  // A variant with one text (2 to 15, 18 to 21, 23 to 26); the two quoting
  // input keep an excerpt of it.
  ParseError(Kind k, std::string text);

  static ParseError syntax() { return ParseError(Kind::Syntax); }
  // The input from where reading stopped, as an excerpt (copied only as far
  // as the excerpt reaches).
  static ParseError trailing_input(std::string_view rest);
  static ParseError malformed_electron_counts(std::string_view rest);
  static ParseError edn_parse(std::string message) { return {Kind::EdnParse, std::move(message)}; }
  static ParseError invalid_value(std::string message) { return {Kind::InvalidValue, std::move(message)}; }
  // "invalid {kind} ref: {value}"; `kind` is a fixed family label ("atom", "bond", ...).
  static ParseError invalid_ref(const char* kind, std::string value);
  // "cannot {action} {kind} :{index} added in the same reaction".
  static ParseError delta_target_added(const char* action, const char* kind, std::size_t index);
  // "{field}: expected {expected}".
  static ParseError wrong_field_type(std::string field, std::string expected);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::string& text2() const { return text2_; }
  const char* label() const { return label_; }
  const char* label2() const { return label2_; }
  std::size_t index() const { return index_; }

  // The byte offset in the parsed string where reading stopped, once a
  // whole-string parse has set it.
  std::optional<std::size_t> offset() const {
    return offset_ == kNoOffset ? std::nullopt : std::optional<std::size_t>(offset_);
  }
  // Sets the offset unless one is set already (the innermost reader knows best).
  ParseError&& at(std::size_t offset) && {
    if (offset_ == kNoOffset) offset_ = offset;
    return std::move(*this);
  }

  // Records what stands at the offset in `text`, the whole string the
  // failed parse read: its character, or the end of the text. Nothing
  // without an offset.
  ParseError&& found_in(std::string_view text) &&;
  // The message of a string read alone (no document names the string and
  // the offset): after the error's own words, where reading stopped and what
  // stands there, then the note:
  //   syntax error at offset 1 ("é")
  //   syntax error at offset 0 (the end of the text)
  //   expected atom element at offset 0 ("c"; aromatic atoms are written C#a+)
  // message() when nothing was recorded.
  std::string message_alone() const;

  // Words the message adds after its own, as " ({note})": where in the text
  // the failure stands and what bounds it, for example "there are 2 atoms;
  // the value starts at byte 27". Not part of the error's value. Set once.
  ParseError&& noted(std::string note) && {
    if (note_.empty()) note_ = std::move(note);
    return std::move(*this);
  }
  const std::string& note() const { return note_; }
  // Adds to the note where the entry that failed starts in the text, for a
  // reader that read the entry as a tree, which keeps no places ("there are
  // 2 atoms; the entry starts at byte 27").
  ParseError&& in_entry_at(std::size_t at) &&;
  // Adds to the note where the part of the document whose building failed
  // starts ("the delta starts at byte 31", `what` being "delta"), unless the
  // note names a byte already: a reference's own place is nearer.
  ParseError&& starting_at(std::string_view what, std::size_t at) &&;

  std::string message() const;
  // The variant name alone, Name("quoted text"), or Name { field: value, ... }.
  void debug_fmt(DebugOut& out) const;

  friend bool operator==(const ParseError& a, const ParseError& b);

 private:
  static constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);
  ParseError() = default;
  Kind kind_ = Kind::Syntax;
  std::size_t index_ = 0;
  std::size_t offset_ = kNoOffset;
  const char* label_ = "";
  const char* label2_ = "";
  std::string text_;
  std::string text2_;
  std::string note_;
  // What found_in recorded: the character at the offset, quoted, or "the end
  // of the text"; empty when nothing was recorded.
  std::string found_;

  std::string own_message() const;
};

// The family constructors of the two predicate-list failures: the tag text as
// written ("#q", "#u").
using PredicateErrorCtor = ParseError (*)(std::string tag);
ParseError unknown_atom_predicate(std::string tag);
ParseError duplicate_atom_predicate(std::string tag);
ParseError unknown_bond_predicate(std::string tag);
ParseError duplicate_bond_predicate(std::string tag);
ParseError unknown_aromatic_system_predicate(std::string tag);
ParseError duplicate_aromatic_system_predicate(std::string tag);
ParseError unknown_multicenter_bond_predicate(std::string tag);
ParseError duplicate_multicenter_bond_predicate(std::string tag);
ParseError unknown_dative_bond_predicate(std::string tag);
ParseError duplicate_dative_bond_predicate(std::string tag);
ParseError unknown_noncovalent_bond_predicate(std::string tag);
ParseError duplicate_noncovalent_bond_predicate(std::string tag);
ParseError unknown_stereo_predicate(std::string tag);
ParseError duplicate_stereo_predicate(std::string tag);

// Appends `text` in quoted form, the Debug text of a string: between double
// quotes; `"` and `\` escaped with a backslash; tab, carriage return, line
// feed and NUL as \t \r \n \0; other control characters (C0, DEL, C1) as
// \u{hex}; a byte that is not part of well-formed UTF-8 as \xhh; everything
// else as it is. The message and the Debug form of an error quote alike.
void append_quoted(std::string& out, std::string_view text);

}  // namespace vesk::notation
