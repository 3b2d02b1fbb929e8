/*
 * Turns SMILES parse errors, syntax flags, atoms and bonds into text, and builds multicenter sets
 * and bonds in a normal form. Error texts come mainly from one table indexed by the error's kind:
 * message() puts the payload into the row's wording and adds notes picked by two further enums,
 * while debug_fmt() takes just the row's name and writes the payload as a tuple. These tables
 * therefore have to keep the order of the enums that index them. Multicenter bonds are built
 * bottom up, first sets of atoms and then a bond from those sets, with sorting and removal of
 * duplicates at both levels.
 */
#include "vesk/smiles/table.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

namespace vesk::smiles {

namespace {

struct ErrorText {
  std::string_view name;
  std::string_view message;  // "{}" takes the payload
};

// Row n belongs to the Kind with value n, because kind_name() and message() index by the cast
// value. A new kind needs its row at the same place as its enumerator; two swapped rows would
// still compile and give each other's text.
constexpr std::array<ErrorText, ParseError::variant_count> kErrors = {{
    {"LeadingWhitespace", "Leading whitespace"},
    {"InvalidElement", "Invalid element at position {}"},
    {"InvalidToken", "Invalid token at position {}"},
    {"UnbalancedOpenParenthesis", "Unbalanced open parenthesis at position {}"},
    {"UnbalancedCloseParenthesis", "Unbalanced close parenthesis at position {}"},
    {"EmptyBranch", "Empty branch at position {}"},
    {"EmptyGroup", "Empty group at position {}"},
    {"NonfinalGroup", "Nonfinal group at position {}"},
    {"LeadingBond", "Leading bond at position {}"},
    {"TrailingBond", "Trailing bond at position {}"},
    {"ConsecutiveBonds", "Consecutive bonds at position {}"},
    {"LeadingRing", "Leading ring at position {}"},
    {"UnbalancedRingIndexOpening", "Unbalanced ring index opening at position {}"},
    {"InvalidRingIndex", "Invalid ring index at position {}"},
    {"MismatchedRingBondOrders", "Mismatched ring bond orders at position {}"},
    {"MismatchedRingBondDirections", "Mismatched ring bond directions at position {}"},
    {"MismatchedRingBondDonations", "Mismatched ring bond donations at position {}"},
    {"LeadingDot", "Leading dot at position {}"},
    {"TrailingDot", "Trailing dot at position {}"},
    {"ConsecutiveDots", "Consecutive dots at position {}"},
    {"DotBeforeRing", "Dot before ring at position {}"},
    {"EmptyBracket", "Empty bracket at position {}"},
    {"UnbalancedOpenBracket", "Unbalanced open bracket at position {}"},
    {"UnbalancedCloseBracket", "Unbalanced close bracket at position {}"},
    {"StrayBracketField", "Stray bracket field at position {}"},
    {"DuplicateBracketField", "Duplicate bracket field at position {}"},
    {"MissingClassIndex", "Missing class index at position {}"},
    {"MissingChiralityIndex", "Missing chirality index at position {}"},
    {"ChiralityOutOfRange", "Chirality out of range at position {}"},
    {"BracketHWithHcount", "Bracket H with Hcount at position {}"},
    {"InvalidBracket", "Invalid bracket at position {}"},
    {"InvalidCxTag", "Invalid CX tag at position {}"},
    {"MissingReactionArrow", "Missing reaction arrow at position {}"},
    {"AtomIndexOutOfBounds", "Atom index out of bounds: {}"},
    {"BondIndexOutOfBounds", "Bond index out of bounds: {}"},
    {"MismatchedAtomBondIndices", "Mismatched atom/bond indices: atom {} is not incident on bond {}"},
    {"SGroupIndexOutOfBounds", "S-group index out of bounds: {}"},
    {"UnreadCxBlock", "CXSMILES extensions are not read here: block at position {}"},
    {"RingClosureOnItself", "Ring label {} bonds atom {} to itself at position {}"},
    {"RingClosureRepeated", "Ring label {} bonds atoms {} and {} a second time at position {}"},
}};
// Ties the array length to the last enumerator, so a kind appended to the enum has to be named
// here too. The check covers neither the order of the rows nor a row left out, which would become
// a pair of empty views at the end.
static_assert(kErrors.size() == static_cast<std::size_t>(ParseError::Kind::RingClosureRepeated) + 1);

// The note a message takes when another dialect reads what failed.
constexpr std::array<std::string_view, 6> kDialectNotes = {
    "",
    " (aromatic \"si\" is read with SmilesSyntaxFlags.EXTENDED_AROMATICS)",
    " (aromatic \"te\" is read with SmilesSyntaxFlags.EXTENDED_AROMATICS)",
    " (bond \"~\" is read with SmilesSyntaxFlags.EXTENDED_BONDS)",
    " (bond \"->\" is read with SmilesSyntaxFlags.EXTENDED_BONDS)",
    " (bond \"<-\" is read with SmilesSyntaxFlags.EXTENDED_BONDS)",
};

// The note a message takes when another reader reads the text.
constexpr std::array<std::string_view, 7> kHintNotes = {
    "",
    " (the text reads as a molecule document: Molecule.parse reads it)",
    " (the text reads as a reaction document: Reaction.parse reads it)",
    " (the text reads as SMILES: Molecule.from_smiles reads it)",
    " (the text reads as reaction SMILES: Reaction.from_reaction_smiles reads it)",
    " (the text reads as an edit document: Edits.parse reads it)",
    " (the text reads as a reaction-span document: ReactionSpan.parse reads it)",
};
// Seven rows serve hint values 0 to 6; a hint added after the last one needs both a row and a
// change here.
static_assert(kHintNotes.size() == static_cast<std::size_t>(ParseError::Hint::ReactionSpanDocument) + 1);

// Number 5 gives "5" without the percent form and "%05" with it, since the format pads to two
// digits; 12 with percent gives "%12".
std::string label_text(ParseError::RingLabel label) {
  return label.percent ? fmt::format("%{:02}", label.number) : std::to_string(label.number);
}

}  // namespace

std::string_view kind_name(ParseError::Kind k) { return kErrors[static_cast<std::size_t>(k)].name; }

std::string ParseError::message() const {
  const std::string_view m = kErrors[static_cast<std::size_t>(kind_)].message;
  const std::string_view hint = kHintNotes[static_cast<std::size_t>(hint_)];
  switch (kind_) {
    // This wording has no placeholder, so it must return before the splice below. There find()
    // would yield npos, npos + 2 would wrap to 1, and the text would be followed by the value and
    // then by itself from its second letter on.
    case Kind::LeadingWhitespace: return std::string(m) + std::string(hint);
    // The three kinds that show more than one value are formatted from literals here, so rewording
    // their rows in kErrors does not change the message. They also return without a dialect note
    // or hint.
    case Kind::MismatchedAtomBondIndices:
      return fmt::format("Mismatched atom/bond indices: atom {} is not incident on bond {}", value_, bond_);
    case Kind::RingClosureOnItself:
      return fmt::format("Ring label {} bonds atom {} to itself at position {}", label_text(ring_label()), atoms_[0],
                         value_);
    case Kind::RingClosureRepeated:
      return fmt::format("Ring label {} bonds atoms {} and {} a second time at position {}", label_text(ring_label()),
                         atoms_[0], atoms_[1], value_);
    default: break;
  }
  // The remaining rows hold exactly one "{}". For "Empty branch at position {}" and a value of 4,
  // the placeholder is found at 25, the first 25 characters are kept, "4" follows, and the rest
  // resumes at 27, which is the end.
  const std::size_t at = m.find("{}");
  std::string out(m.substr(0, at));
  out += std::to_string(value_);
  out += m.substr(at + 2);
  out += kDialectNotes[static_cast<std::size_t>(dialect_)];
  out += hint;
  return out;
}

// Leaves out the dialect note and the hint, so errors that differ only in those render alike.
void ParseError::debug_fmt(DebugOut& out) const {
  const std::string_view name = kind_name(kind_);
  if (kind_ == Kind::LeadingWhitespace) {
    out.raw(name);
  } else if (kind_ == Kind::MismatchedAtomBondIndices) {
    out.tuple(name).item(static_cast<std::uint64_t>(value_)).item(bond_).finish();
  } else if (kind_ == Kind::RingClosureOnItself || kind_ == Kind::RingClosureRepeated) {
    // The position comes first here but last in message(). The label goes in as a string to keep
    // its percent form, and both atoms are written even for a ring closed on itself, where
    // message() shows one.
    out.tuple(name)
        .item(static_cast<std::uint64_t>(value_))
        .item(label_text(ring_label()))
        .item(atoms_[0])
        .item(atoms_[1])
        .finish();
  } else {
    out.tuple(name).item(static_cast<std::uint64_t>(value_)).finish();
  }
}

std::string SmilesSyntaxFlags::to_string() const {
  // The preset names stand for the whole value, not for single bits: 6 gives "LENIENT", but 6 with
  // a further bit set falls through to the list of flag names.
  if (bits == 8) return "CHEMAXON";
  if (bits == 6) return "LENIENT";
  if (bits == 0) return "OPENSMILES";
  static constexpr std::pair<std::uint32_t, std::string_view> kNames[] = {
      {EXTENDED_AROMATICS, "EXTENDED_AROMATICS"},
      {EXTENDED_BONDS, "EXTENDED_BONDS"},
      {CHEMAXON_EXTENSIONS, "CHEMAXON_EXTENSIONS"},
      {SKIP_UNKNOWN_CHEMAXON_TAGS, "SKIP_UNKNOWN_CHEMAXON_TAGS"},
  };
  std::string out;
  // Names follow the order of kNames, joined by " | ". A bit without an entry adds nothing, so a
  // value made up only of such bits gives an empty string.
  for (const auto& [bit, name] : kNames) {
    if (!(bits & bit)) continue;
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out;
}

void SmilesSyntaxFlags::debug_fmt(DebugOut& out) const { out.tuple("SmilesSyntaxFlags").item(bits).finish(); }

void Chirality::debug_fmt(DebugOut& out) const {
  out.record("Chirality").field("kind", kind).field("number", number).finish();
}

void Atom::debug_fmt(DebugOut& out) const {
  out.record("Atom")
      .field("element", element)
      .field("aromatic", aromatic)
      .field("bracket", bracket)
      .field("isotope", isotope)
      .field("chirality", chirality)
      .field("hydrogens", hydrogens)
      .field("charge", charge)
      .field("class", class_)
      .field("label", label)
      .field("value", value)
      .field("lone_pairs", lone_pairs)
      .field("radical_electrons", radical_electrons)
      .field("spin", spin)
      .finish();
}

// Reverses the marks that depend on which end the bond is read from. Other values of the two
// fields stay as they are, the atoms are not swapped, and a second call restores the bond.
void Bond::flip() {
  if (direction == BondDirection::Up) {
    direction = BondDirection::Down;
  } else if (direction == BondDirection::Down) {
    // The else matters: as two separate tests, Up would become Down and then at once Up again.
    direction = BondDirection::Up;
  }
  if (dative == DativeArrow::LowerToHigher) {
    dative = DativeArrow::HigherToLower;
  } else if (dative == DativeArrow::HigherToLower) {
    dative = DativeArrow::LowerToHigher;
  }
}

void Bond::debug_fmt(DebugOut& out) const {
  out.record("Bond")
      .field("atoms", atoms)
      .field("order", order)
      .field("direction", direction)
      .field("dative", dative)
      .field("cis_trans", cis_trans)
      .field("wedge", wedge)
      .field("hydrogen_bond", hydrogen_bond)
      .field("implicit", implicit)
      .finish();
}

MulticenterSet MulticenterSet::new_(std::vector<std::uint32_t> atoms) {
  // unique() drops only neighbouring repeats, so the sort has to come first: 5, 2, 5 becomes 2, 5,
  // 5 and then 2, 5. Empty input gives an empty set.
  std::ranges::sort(atoms);
  atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
  MulticenterSet s;
  for (std::uint32_t a : atoms) s.atoms_.push_back(a);
  return s;
}

MulticenterBond MulticenterBond::new_(std::vector<MulticenterSet> sets) {
  // Sorting makes the result independent of the order in which the sets were passed, and equal
  // sets collapse into one.
  std::ranges::sort(sets);
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  MulticenterBond b;
  for (MulticenterSet& s : sets) b.sets_.push_back(std::move(s));
  return b;
}

std::vector<std::uint32_t> MulticenterBond::all_atoms() const {
  std::vector<std::uint32_t> out;
  // Joins the sets in their stored order without removing repeats: {1, 2} followed by {2, 3} gives
  // 1, 2, 2, 3.
  for (const MulticenterSet& s : sets_) out.insert(out.end(), s.atoms().begin(), s.atoms().end());
  return out;
}

}  // namespace vesk::smiles
