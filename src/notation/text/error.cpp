/*
 * Builds parse errors and words them. The kind decides which payload fields count: none, one text,
 * or the labels, index and texts that the named factories fill in. Position details are added
 * afterwards through calls on an rvalue: in_entry_at and starting_at collect a note, found_in
 * records what stands at the offset. own_message words the payload alone, message adds the note,
 * and message_alone also adds the offset and what was found there. A new kind has to be placed in
 * the name table, the payload predicates and the message code together.
 */
#include "vesk/notation/error.hpp"

#include <fmt/format.h>

#include <utility>

#include "vesk/base/debug.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/base/utf8.hpp"

namespace vesk::notation {

// Indexed by the numeric value of the kind, so the order here must follow the order of the
// enumerators. Inserting a name in the wrong place would mislabel the debug output of the kinds
// around it.
const std::array<std::string_view, ParseError::variant_count> ParseError::kind_names = {
    "ExpectedElement",
    "ExpectedPredicateBody",
    "UnknownAtomPredicate",
    "DuplicateAtomPredicate",
    "UnknownBondPredicate",
    "DuplicateBondPredicate",
    "UnknownAromaticSystemPredicate",
    "DuplicateAromaticSystemPredicate",
    "UnknownMulticenterBondPredicate",
    "DuplicateMulticenterBondPredicate",
    "UnknownDativeBondPredicate",
    "DuplicateDativeBondPredicate",
    "UnknownNoncovalentBondPredicate",
    "DuplicateNoncovalentBondPredicate",
    "UnknownStereoPredicate",
    "DuplicateStereoPredicate",
    "ExpectedNoncovalentBondKind",
    "ExpectedElectronCounts",
    "MalformedElectronCounts",
    "TrailingInput",
    "RaisingError",
    "LoweringError",
    "Syntax",
    "EdnParse",
    "MissingKey",
    "DuplicateKeyword",
    "InvalidValue",
    "InvalidRef",
    "DeltaTargetAdded",
    "WrongFieldType",
};

namespace {

using K = ParseError::Kind;

// Together with has_structured_payload this splits the kinds into three groups. A kind listed in
// neither counts as a one-text kind, both in the constructor checks and in debug_fmt.
bool has_no_payload(K k) {
  return k == K::ExpectedElement || k == K::ExpectedPredicateBody || k == K::ExpectedNoncovalentBondKind ||
         k == K::ExpectedElectronCounts || k == K::Syntax;
}
bool has_structured_payload(K k) { return k == K::InvalidRef || k == K::DeltaTargetAdded || k == K::WrongFieldType; }

// The message template of a one-text variant; the text follows it.
std::string_view text_prefix(K k) {
  switch (k) {
    case K::UnknownAtomPredicate: return "unknown atom predicate: ";
    case K::DuplicateAtomPredicate: return "duplicate atom predicate: ";
    case K::UnknownBondPredicate: return "unknown bond predicate: ";
    case K::DuplicateBondPredicate: return "duplicate bond predicate: ";
    case K::UnknownAromaticSystemPredicate: return "unknown aromatic-system predicate: ";
    case K::DuplicateAromaticSystemPredicate: return "duplicate aromatic-system predicate: ";
    case K::UnknownMulticenterBondPredicate: return "unknown multicenter-bond predicate: ";
    case K::DuplicateMulticenterBondPredicate: return "duplicate multicenter-bond predicate: ";
    case K::UnknownDativeBondPredicate: return "unknown dative-bond predicate: ";
    case K::DuplicateDativeBondPredicate: return "duplicate dative-bond predicate: ";
    case K::UnknownNoncovalentBondPredicate: return "unknown noncovalent-bond predicate: ";
    case K::DuplicateNoncovalentBondPredicate: return "duplicate noncovalent-bond predicate: ";
    case K::UnknownStereoPredicate: return "unknown stereo predicate: ";
    case K::DuplicateStereoPredicate: return "duplicate stereo predicate: ";
    case K::MalformedElectronCounts: return "malformed electron counts: ";
    case K::TrailingInput: return "trailing input: ";
    case K::RaisingError: return "raising error: ";
    case K::LoweringError: return "lowering error: ";
    case K::EdnParse: return "EDN parse: ";
    case K::MissingKey: return "missing key: ";
    case K::DuplicateKeyword: return "duplicate keyword: ";
    case K::InvalidValue: return "invalid value: ";
    // Reached by kinds that own_message words itself. A new one-text kind without a case here
    // would print its text with no prefix.
    default: return {};
  }
}

// These two kinds carry a piece of the raw input, which may be long or hold odd characters, so
// their text is shortened when stored and quoted when printed.
bool is_quoted(K k) { return k == K::MalformedElectronCounts || k == K::TrailingInput; }

// The length in bytes of the first `chars` characters of `text` (a byte that
// does not start well-formed UTF-8 counts as one character), or all of it.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  // Counts characters but returns bytes, so a cut never falls inside a well-formed character. For
  // "aé", one character gives 1 byte, two give 3, and asking for five also gives 3, the whole
  // text.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chars && pos < text.size(); ++n) {
    char32_t ch = 0;
    const std::size_t len = decode_utf8(text, pos, ch);
    // The step of 1 moves past a malformed byte; with a step of 0 the position would stay there
    // and the rest would be lost from the prefix.
    pos += len == 0 ? 1 : len;
  }
  return pos;
}

// At most `quoted_input_chars` characters of `text`, then "…" if it had more.
void keep_excerpt(std::string& text) {
  const std::size_t kept = prefix_bytes(text, quoted_input_chars);
  // A text of exactly the permitted length is left as it is; the ellipsis appears only when
  // something was cut.
  if (kept == text.size()) return;
  text.resize(kept);
  text += "\u2026";
}

}  // namespace

// Accepts just the kinds that need no detail. A kind with a payload would otherwise be built with
// empty fields and give a message that names nothing.
ParseError::ParseError(Kind k) : kind_(k) { check(has_no_payload(k), "this parse error variant carries a payload"); }

ParseError::ParseError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {
  check(!has_no_payload(k) && !has_structured_payload(k), "this parse error variant carries no single text");
  // Shortening here covers direct construction as well as the factories, so the stored excerpt
  // stays bounded whichever way the error is made.
  if (is_quoted(k)) keep_excerpt(text_);
}

// One character past the excerpt is enough to know that the text goes on.
ParseError ParseError::trailing_input(std::string_view rest) {
  // Copies one character more than the excerpt instead of the whole rest. The constructor then
  // sees that the text is too long, cuts the extra character and puts the ellipsis in its place; a
  // shorter rest is copied whole and gets none.
  return {Kind::TrailingInput, std::string(rest.substr(0, prefix_bytes(rest, quoted_input_chars + 1)))};
}

ParseError ParseError::malformed_electron_counts(std::string_view rest) {
  return {Kind::MalformedElectronCounts, std::string(rest.substr(0, prefix_bytes(rest, quoted_input_chars + 1)))};
}

ParseError ParseError::invalid_ref(const char* kind, std::string value) {
  // Filled field by field because both checking constructors refuse the structured kinds.
  ParseError e;
  e.kind_ = Kind::InvalidRef;
  e.label_ = kind;
  e.text_ = std::move(value);
  return e;
}

ParseError ParseError::delta_target_added(const char* action, const char* kind, std::size_t index) {
  ParseError e;
  e.kind_ = Kind::DeltaTargetAdded;
  e.label_ = action;
  e.label2_ = kind;
  // The index is printed after a colon: action "remove", kind "atom" and index 2 read "cannot
  // remove atom :2 added in the same reaction".
  e.index_ = index;
  return e;
}

ParseError ParseError::wrong_field_type(std::string field, std::string expected) {
  ParseError e;
  e.kind_ = Kind::WrongFieldType;
  e.text_ = std::move(field);
  e.text2_ = std::move(expected);
  return e;
}

// Adds to an existing note rather than replacing it, so the inner place comes first: "the key
// starts at byte 7; the entry starts at byte 3". The result refers to this same object, so it must
// be moved into a value before a temporary error ends.
ParseError&& ParseError::in_entry_at(std::size_t at) && {
  std::string place = fmt::format("the entry starts at byte {}", at);
  note_ = note_.empty() ? std::move(place) : fmt::format("{}; {}", note_, place);
  return std::move(*this);
}

ParseError&& ParseError::starting_at(std::string_view what, std::size_t at) && {
  // A note that already names a byte is kept as it is. The order of calls therefore matters: after
  // in_entry_at this adds nothing, while in_entry_at called after it still adds the entry.
  if (note_.contains(" byte ")) return std::move(*this);
  std::string place = fmt::format("the {} starts at byte {}", what, at);
  note_ = note_.empty() ? std::move(place) : fmt::format("{}; {}", note_, place);
  return std::move(*this);
}

// The text must be the one in which the offset was counted. Nothing happens without an offset or
// when something was recorded before. The space after the number in the search below keeps offset
// 1 from matching a message about offset 12.
ParseError&& ParseError::found_in(std::string_view text) && {
  if (offset_ == kNoOffset || !found_.empty()) return std::move(*this);
  // A message that names the offset itself (a number out of range) says
  // what stands there already.
  if (own_message().contains(fmt::format(" at offset {} ", offset_))) return std::move(*this);
  // An offset at or past the end has no character to show, so words stand in for it.
  if (offset_ >= text.size()) {
    found_ = "the end of the text";
  } else {
    char32_t ch = 0;
    const std::size_t len = decode_utf8(text, offset_, ch);
    // Takes the whole character at the offset, or a single byte where the text is not well-formed
    // UTF-8.
    append_quoted(found_, text.substr(offset_, len == 0 ? 1 : len));
  }
  return std::move(*this);
}

std::string ParseError::message_alone() const {
  // Without a recorded find, because found_in was not called or had nothing to add, this gives the
  // same text as message().
  if (found_.empty()) return message();
  std::string out = own_message();
  // Offset, find and note share one pair of parentheses: "syntax error at offset 3 (the end of the
  // text; the entry starts at byte 40)".
  out += fmt::format(" at offset {} ({}", offset_, found_);
  if (!note_.empty()) {
    out += "; ";
    out += note_;
  }
  out += ')';
  return out;
}

// Leaves out the offset and the find, so the same error reads "syntax error (the entry starts at
// byte 40)".
std::string ParseError::message() const {
  std::string out = own_message();
  if (!note_.empty()) {
    out += " (";
    out += note_;
    out += ')';
  }
  return out;
}

// Kinds without a payload and structured kinds return from the switch; the one-text kinds fall
// through to the prefix followed by their text. found_in searches this wording, so a message that
// names its own offset must keep the form " at offset N ".
std::string ParseError::own_message() const {
  switch (kind_) {
    case K::ExpectedElement: return "expected atom element";
    case K::ExpectedPredicateBody: return "expected predicate body";
    case K::ExpectedNoncovalentBondKind: return "expected noncovalent-bond kind";
    case K::ExpectedElectronCounts: return "expected electron counts ('*' or '[...]')";
    case K::Syntax: return "syntax error";
    case K::InvalidRef: return fmt::format("invalid {} ref: {}", label_, text_);
    case K::DeltaTargetAdded:
      return fmt::format("cannot {} {} :{} added in the same reaction", label_, label2_, index_);
    case K::WrongFieldType: return fmt::format("{}: expected {}", text_, text2_);
    default: break;
  }
  std::string out(text_prefix(kind_));
  if (is_quoted(kind_))
    append_quoted(out, text_);
  else
    out += text_;
  return out;
}

void ParseError::debug_fmt(DebugOut& out) const {
  const auto name = kind_names[static_cast<std::size_t>(kind_)];
  // Prints the bare name, a record with named fields, or a tuple around the single text, following
  // the same three payload groups. The field names tell what label_ and text_ hold for a
  // structured kind. Offset, find and note are not printed.
  if (has_no_payload(kind_)) {
    out.raw(name);
  } else if (kind_ == K::InvalidRef) {
    out.record(name).field("kind", label_).field("value", text_).finish();
  } else if (kind_ == K::DeltaTargetAdded) {
    out.record(name).field("action", label_).field("kind", label2_).field("index", index_).finish();
  } else if (kind_ == K::WrongFieldType) {
    out.record(name).field("field", text_).field("expected", text2_).finish();
  } else {
    out.tuple(name).item(text_).finish();
  }
}

// Compares the kind and the payload only. Errors that differ just in offset, find or note are
// equal, so a test of equality does not check the place. The labels are compared through
// string_view by their characters, not by address.
bool operator==(const ParseError& a, const ParseError& b) {
  return a.kind_ == b.kind_ && a.index_ == b.index_ && std::string_view(a.label_) == b.label_ &&
         std::string_view(a.label2_) == b.label2_ && a.text_ == b.text_ && a.text2_ == b.text2_;
}

// Each use defines a function that passes its tag to the text constructor, whose check still
// applies, so the kind named must be a one-text kind.
#define VESK_PREDICATE_CTOR(fn, kind) \
  ParseError fn(std::string tag) { return {ParseError::Kind::kind, std::move(tag)}; }
VESK_PREDICATE_CTOR(unknown_atom_predicate, UnknownAtomPredicate)
VESK_PREDICATE_CTOR(duplicate_atom_predicate, DuplicateAtomPredicate)
VESK_PREDICATE_CTOR(unknown_bond_predicate, UnknownBondPredicate)
VESK_PREDICATE_CTOR(duplicate_bond_predicate, DuplicateBondPredicate)
VESK_PREDICATE_CTOR(unknown_aromatic_system_predicate, UnknownAromaticSystemPredicate)
VESK_PREDICATE_CTOR(duplicate_aromatic_system_predicate, DuplicateAromaticSystemPredicate)
VESK_PREDICATE_CTOR(unknown_multicenter_bond_predicate, UnknownMulticenterBondPredicate)
VESK_PREDICATE_CTOR(duplicate_multicenter_bond_predicate, DuplicateMulticenterBondPredicate)
VESK_PREDICATE_CTOR(unknown_dative_bond_predicate, UnknownDativeBondPredicate)
VESK_PREDICATE_CTOR(duplicate_dative_bond_predicate, DuplicateDativeBondPredicate)
VESK_PREDICATE_CTOR(unknown_noncovalent_bond_predicate, UnknownNoncovalentBondPredicate)
VESK_PREDICATE_CTOR(duplicate_noncovalent_bond_predicate, DuplicateNoncovalentBondPredicate)
VESK_PREDICATE_CTOR(unknown_stereo_predicate, UnknownStereoPredicate)
VESK_PREDICATE_CTOR(duplicate_stereo_predicate, DuplicateStereoPredicate)
#undef VESK_PREDICATE_CTOR

void append_quoted(std::string& out, std::string_view text) { DebugOut(out).value(text); }

}  // namespace vesk::notation
