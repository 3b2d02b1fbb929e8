/*
 * Reads SMILES text in one left-to-right pass into an atom table and a bond table, and refuses bad
 * text with the position of the fault. The steps share the previous atom, a pending bond symbol, a
 * stack of open parentheses and one slot per ring number; the next atom or ring label consumes the
 * pending symbol. The pass stops at whitespace, or at '>' in reaction mode, and hands back the
 * unread rest, which the molecule reader takes as a title or CX block. Ring bonds that repeat a
 * bond or join an atom to itself pass the grammar and are found by a separate check.
 */
#include "vesk/smiles/parser.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "vesk/smiles/cx.hpp"

namespace vesk::smiles {

namespace {

using K = ParseError::Kind;

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }

// The marks of a bond symbol; an absent order or direction is written as
// "not given" so that ring labels can tell what each end wrote.
struct BondMarks {
  std::uint8_t order = 1;
  bool has_order = false;
  BondDirection direction = BondDirection::None;
  DativeArrow dative = DativeArrow::None;
};

// A bond symbol waiting for its second end. Consuming it clears `present` alone, so `marks` and
// `position` keep old values and mean nothing while `present` is false.
struct Pending {
  BondMarks marks;
  std::size_t position = 0;  // absolute
  bool present = false;
};

// One open parenthesis. A branch hangs off `atom`, which becomes the previous atom again at ')'. A
// group starts a chain of its own and leaves `atom` unused. `has_atom` is what lets the closing
// step refuse "()".
struct Frame {
  std::size_t position = 0;  // absolute position of '('
  std::uint32_t atom = 0;    // the branch's atom
  bool branch = false;
  bool has_atom = false;
};

// State of one ring number between its two labels. Closing clears just `open`, so the number can
// be used again and the next opening overwrites the other fields.
struct RingSlot {
  BondMarks marks;
  bool has_marks = false;  // a bond symbol was written at the opening label
  bool open = false;
  std::uint32_t atom = 0;
  std::uint32_t bond_slot = 0;
  std::size_t position = 0;  // absolute position of the opening label
};

// The element of a one-letter organic-subset or aromatic symbol.
constexpr Element organic_element(unsigned char c) {
  // The default stands for 'I', so any byte without a case here would read as iodine. The symbols
  // that run() passes in must stay in step with this list; "Cl" and "Br" are handled there and do
  // not come through here.
  switch (c) {
    case 'B':
    case 'b': return Element::B;
    case 'C':
    case 'c': return Element::C;
    case 'N':
    case 'n': return Element::N;
    case 'O':
    case 'o': return Element::O;
    case 'P':
    case 'p': return Element::P;
    case 'S':
    case 's': return Element::S;
    case 'F': return Element::F;
    default: return Element::I;
  }
}

constexpr std::uint64_t kU32Max = 4294967295u;

// Holds the state of one pass over one section. Call run() once; after false read error(), after
// true call take(), which moves the tables out and so works once. Offsets such as `i_` are
// relative to the section, while stored positions already include `start_`.
class Parser {
 public:
  // `start` is where `text` begins in the whole input, so that errors in a later reaction section
  // point into the full text. The parser keeps a raw pointer to the bytes, so they must outlive
  // it.
  Parser(std::string_view text, std::size_t start, bool reaction, bool cx, SmilesSyntaxFlags flags)
      : s_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(text.size()),
        start_(start),
        reaction_(reaction),
        cx_(cx),
        extended_bonds_(flags.contains(SmilesSyntaxFlags::EXTENDED_BONDS)),
        extended_aromatics_(flags.contains(SmilesSyntaxFlags::EXTENDED_AROMATICS)) {
    // A small reserve; the lists grow with what is read.
    const std::size_t guess = std::min<std::size_t>(n_, 64);
    mol_.atoms.reserve(guess);
    mol_.bonds.reserve(guess);
  }

  bool run();
  ParseError error() const { return error_; }
  InnerParse take(std::string_view text) {
    InnerParse out;
    // run() leaves `i_` on the byte that stopped it, so `rest` begins with that byte, the '>' or
    // the whitespace, and is empty when the whole text was read.
    out.rest = text.substr(i_);
    out.stop = start_ + i_;
    out.bond_count = bond_counter_;
    out.ring_closures = std::move(closures_);
    if (!mol_.atoms.empty()) out.molecule = std::move(mol_);
    return out;
  }

 private:
  // Returns false so that a caller can record the error and leave in one statement. `relative` is
  // an offset in this section; `start_` is added here.
  [[gnu::cold, gnu::noinline]] bool fail(K kind, std::size_t relative) {
    error_ = ParseError(kind, start_ + relative);
    return false;
  }
  // A failure at what another syntax flag reads (`dialect`, named in the message).
  [[gnu::cold, gnu::noinline]] bool fail_unread(K kind, std::size_t relative, ParseError::Dialect dialect) {
    error_ = ParseError(kind, start_ + relative).with_dialect(dialect);
    return false;
  }
  // For positions saved earlier in a Pending, Frame or RingSlot. They already contain `start_`,
  // and fail() would add it a second time.
  [[gnu::cold, gnu::noinline]] bool fail_abs(K kind, std::size_t absolute) {
    error_ = ParseError(kind, absolute);
    return false;
  }

  bool bond_symbol();
  bool open_paren();
  bool close_paren();
  bool dot();
  bool ring_label(unsigned number, std::size_t label);
  bool bracket();
  bool parse_bracket(std::size_t begin, std::size_t end, Atom& atom, bool& aromatic);
  bool parse_chirality(std::size_t at, std::size_t end, Atom& atom, std::size_t& next);
  bool finish();
  // Appends an atom and bonds it to the previous atom, consuming the pending
  // bond; `token` is the atom's first byte.
  void add_atom(Atom&& atom, std::size_t token);
  void on_atom_fast(std::optional<Element> element, Aromatic aromatic, std::size_t token);
  void attach_atom(std::size_t token);

  const unsigned char* s_;
  std::size_t n_;
  std::size_t start_;
  std::size_t i_ = 0;
  bool reaction_;
  bool cx_;
  bool extended_bonds_;
  bool extended_aromatics_;

  Molecule mol_;
  boost::container::small_vector<Frame, 16> frames_;  // inline for the usual nesting depths
  // Filled when `cx_` is set, one record per closed ring: the bond's number in order of completion
  // and its slot in the bond table.
  std::vector<RingClosureRecord> closures_;
  // One slot per ring number up to the highest used (0 to 99), grown on
  // demand: most texts use a few low numbers.
  boost::container::small_vector<RingSlot, 10> rings_;
  // Lets finish() tell in one test whether a ring is still open. It goes up and down with
  // `RingSlot::open`, and the two must change together.
  unsigned open_rings_ = 0;
  // Counts completed bonds. It runs behind `mol_.bonds.size()` while rings are open, since an open
  // ring already holds a slot, and equals it once they are all closed.
  std::uint32_t bond_counter_ = 0;
  Pending pending_;
  // Index of the atom the next bond starts from; valid only while `has_prev_` is true.
  std::uint32_t prev_ = 0;
  bool has_prev_ = false;
  // True right after a group's ')'. It makes a following '(' open another group instead of a
  // branch on the atom that the closed group left behind.
  bool after_group_ = false;
  ParseError error_;
};

void Parser::on_atom_fast(std::optional<Element> element, Aromatic aromatic, std::size_t token) {
  Atom& atom = mol_.atoms.emplace_back();
  atom.element = element;
  atom.aromatic = aromatic;
  attach_atom(token);
}

void Parser::add_atom(Atom&& atom, std::size_t token) {
  mol_.atoms.push_back(std::move(atom));
  attach_atom(token);
}

// Expects the new atom to be last in the table already. It makes the bond to the previous atom, if
// there is one, and then moves the chain state on. A dot or a group start clears `has_prev_`, and
// the atom then gets no bond.
void Parser::attach_atom(std::size_t token) {
  const auto index = static_cast<std::uint32_t>(mol_.atoms.size() - 1);
  const bool aromatic = mol_.atoms.back().aromatic == Aromatic::Yes;
  if (has_prev_) {
    Bond b;
    if (pending_.present) {
      // Symbols such as '/' give a direction but no order and count as single, even between two
      // aromatic atoms. Leaving the symbol out there gives an aromatic bond instead, as the other
      // arm shows.
      b.order = pending_.marks.has_order ? pending_.marks.order : 1;
      b.direction = pending_.marks.direction;
      b.dative = pending_.marks.dative;
    } else {
      b.implicit = true;
      b.order = aromatic && mol_.atoms[prev_].aromatic == Aromatic::Yes ? kOrderAromatic : 1;
    }
    b.atoms = {prev_, index};
    // A chain bond has no label at either end, so both places are the first byte of its second
    // atom. ring_closure_fault() compares this with the places of ring labels.
    const std::size_t at = start_ + token;
    b.written_at = {at, at};
    if (index < prev_) {
      std::swap(b.atoms[0], b.atoms[1]);
      b.flip();
    }
    mol_.bonds.push_back(b);
    ++bond_counter_;
  }
  pending_.present = false;
  if (!frames_.empty()) frames_.back().has_atom = true;
  prev_ = index;
  has_prev_ = true;
  after_group_ = false;
}

// Decodes the symbol and parks it in `pending_`; the bond itself is made later by attach_atom() or
// ring_label(). With extended bonds "->" and "<-" take two bytes, so `i_` moves by `len`. Nothing
// is stored when a check fails.
bool Parser::bond_symbol() {
  const std::size_t at = i_;
  const unsigned char c = s_[i_];
  BondMarks m;
  std::size_t len = 1;
  switch (c) {
    case '-':
      if (extended_bonds_ && i_ + 1 < n_ && s_[i_ + 1] == '>') {
        m.dative = DativeArrow::LowerToHigher;
        len = 2;
      } else {
        m.has_order = true;
      }
      break;
    case '=': m.order = 2, m.has_order = true; break;
    case '#': m.order = 3, m.has_order = true; break;
    case '$': m.order = 4, m.has_order = true; break;
    case ':': m.order = kOrderAromatic, m.has_order = true; break;
    case '/': m.direction = BondDirection::Up; break;
    case '\\': m.direction = BondDirection::Down; break;
    case '~': m.order = kOrderAny, m.has_order = true; break;
    case '<':
      if (i_ + 1 < n_ && s_[i_ + 1] == '-') {
        m.dative = DativeArrow::HigherToLower;
        len = 2;
      } else {
        m.has_order = true;
      }
      break;
    default: return fail(K::InvalidToken, at);
  }
  if (pending_.present) return fail(K::ConsecutiveBonds, at);
  // Inside a fresh branch the previous atom is still the branch's atom, so "C(=O)" passes. At the
  // start of the text, after a dot or at the start of a group there is none, and the symbol is
  // refused.
  if (!has_prev_) return fail(K::LeadingBond, at);
  pending_.marks = m;
  pending_.position = start_ + at;
  pending_.present = true;
  i_ += len;
  return true;
}

// Decides between branch and group. With a previous atom, as in "C(O)", the parenthesis is a
// branch. With none, or straight after another group, it is a group, and clearing `has_prev_`
// keeps its first atom from bonding to what came before.
bool Parser::open_paren() {
  if (pending_.present) return fail_abs(K::TrailingBond, pending_.position);
  Frame f;
  f.position = start_ + i_;
  if (!has_prev_ || after_group_) {
    f.branch = false;
    has_prev_ = false;
  } else {
    f.branch = true;
    f.atom = prev_;
  }
  frames_.push_back(f);
  after_group_ = false;
  ++i_;
  return true;
}

bool Parser::close_paren() {
  if (pending_.present) return fail_abs(K::TrailingBond, pending_.position);
  if (frames_.empty()) return fail(K::UnbalancedCloseParenthesis, i_);
  const Frame f = frames_.back();
  frames_.pop_back();
  // A branch puts the chain back on its own atom. In "CC(O)N" the frame keeps atom 1, the oxygen
  // becomes atom 2, and ')' restores atom 1, so the nitrogen bonds to atom 1 and not to the
  // oxygen.
  if (f.branch) {
    if (!f.has_atom) return fail(K::EmptyBranch, i_);
    prev_ = f.atom;
    has_prev_ = true;
    after_group_ = false;
  } else {
    if (!f.has_atom) return fail(K::EmptyGroup, i_);
    // An outermost group must be a whole component: the end, a dot, whitespace or, in a reaction,
    // '>' has to follow. "(C)C" is refused at the ')'.
    if (frames_.empty()) {
      if (i_ + 1 < n_) {
        const unsigned char next = s_[i_ + 1];
        if (next != '.' && !is_smiles_space(next) && !(reaction_ && next == '>')) return fail(K::NonfinalGroup, i_);
      }
    } else {
      // The inner group's atoms marked the inner frame only. Without this the enclosing
      // parenthesis of "((C))" would look empty when it closes.
      frames_.back().has_atom = true;
    }
    // The previous atom stays what the group's chain left it: its last atom
    // outside any branch closed inside it.
    after_group_ = true;
  }
  ++i_;
  return true;
}

// Ends the current component. Clearing `has_prev_` is what keeps the next atom unbonded; the open
// frames stay as they are, so a dot may stand inside a branch or a group that already has an atom.
bool Parser::dot() {
  if (pending_.present) return fail_abs(K::TrailingBond, pending_.position);
  if (i_ == 0) return fail(K::LeadingDot, i_);
  if (!frames_.empty() && !frames_.back().branch && !frames_.back().has_atom) return fail(K::LeadingDot, i_);
  // A dot that ends the text, the section, or the SMILES before a blank and
  // a title: what follows it was cut off.
  if (i_ + 1 == n_ || (reaction_ && s_[i_ + 1] == '>') || is_smiles_space(s_[i_ + 1])) return fail(K::TrailingDot, i_);
  const unsigned char next = s_[i_ + 1];
  if (next == '.') return fail(K::ConsecutiveDots, i_);
  // A label after a dot would have no atom to belong to. Refusing it here gives the error at the
  // dot rather than a general one at the label.
  if (is_digit(next) || next == '%') return fail(K::DotBeforeRing, i_);
  has_prev_ = false;
  after_group_ = false;
  ++i_;
  return true;
}

// The same label text opens a ring the first time and closes it the second. The caller passes 0 to
// 99 and moves past the label itself. The check on the open frame refuses "C(1)", where a previous
// atom exists but the branch has none of its own yet.
bool Parser::ring_label(unsigned number, std::size_t label) {
  if (!has_prev_ || (!frames_.empty() && !frames_.back().has_atom)) return fail(K::LeadingRing, label);
  const bool has_marks = pending_.present;
  // Copied before the symbol is cleared. Without a symbol the copy holds stale marks, which is why
  // both uses below fall back to a default BondMarks.
  const BondMarks marks = pending_.marks;
  pending_.present = false;
  // Grow before taking the reference: resizing may move the slots. The number is used as the
  // index, so "5" and "%05" name the same ring.
  if (number >= rings_.size()) rings_.resize(number + 1);
  RingSlot& slot = rings_[number];
  if (!slot.open) {
    slot.open = true;
    slot.atom = prev_;
    // The bond's place in the table is fixed where the ring opens. Chain bonds read before it
    // closes take later slots, so the index stored here stays valid.
    slot.bond_slot = static_cast<std::uint32_t>(mol_.bonds.size());
    slot.position = start_ + label;
    slot.has_marks = has_marks;
    slot.marks = has_marks ? marks : BondMarks{};
    mol_.bonds.emplace_back();  // reserved until the ring closes
    ++open_rings_;
    return true;
  }
  const BondMarks& o = slot.marks;
  const BondMarks c = has_marks ? marks : BondMarks{};
  // Each label writes its mark as seen from its own atom, so one consistent bond has opposite
  // marks at its ends. "C/1CC\1" agrees, while "C/1CC/1" says up from both ends and is refused.
  // Donation arrows follow the same rule; orders have no sense of direction and must be equal when
  // both are written.
  if (o.direction != BondDirection::None && o.direction == c.direction)
    return fail(K::MismatchedRingBondDirections, label);
  if (o.dative != DativeArrow::None && o.dative == c.dative) return fail(K::MismatchedRingBondDonations, label);
  if (o.has_order && c.has_order && o.order != c.order) return fail(K::MismatchedRingBondOrders, label);

  Bond b;
  b.ring = true;
  b.implicit = !slot.has_marks && !has_marks;
  // The orders are known to agree by now, so either label may supply the value.
  if (c.has_order) {
    b.order = c.order;
  } else if (o.has_order) {
    b.order = o.order;
  } else {
    b.order = 1;
  }
  // The bond is described from the opening atom. A mark found only at the closing label is turned
  // round: "C1CC/1" closes with up, which is down when seen from the atom that opened the ring.
  if (o.direction != BondDirection::None) {
    b.direction = o.direction;
  } else if (c.direction == BondDirection::Up) {
    b.direction = BondDirection::Down;
  } else if (c.direction == BondDirection::Down) {
    b.direction = BondDirection::Up;
  }
  if (o.dative != DativeArrow::None) {
    b.dative = o.dative;
  } else if (c.dative == DativeArrow::LowerToHigher) {
    b.dative = DativeArrow::HigherToLower;
  } else if (c.dative == DativeArrow::HigherToLower) {
    b.dative = DativeArrow::LowerToHigher;
  }
  // The aromatic default applies when neither label gave an order or a direction, so a '/' on a
  // ring label leaves the order at 1, just as it does on a chain bond.
  if (!o.has_order && !c.has_order && o.direction == BondDirection::None && c.direction == BondDirection::None &&
      mol_.atoms[slot.atom].aromatic == Aromatic::Yes && mol_.atoms[prev_].aromatic == Aromatic::Yes)
    b.order = kOrderAromatic;
  b.atoms = {slot.atom, prev_};
  b.written_at = {slot.position, start_ + label};
  // Bonds are kept with the lower atom first. In "C(CC1)1" the ring opens on atom 2 and closes on
  // atom 0, so the ends and their places are swapped, and flip() has to go with the swap because
  // direction and donation depend on the order of the ends. Equal atoms pass through here;
  // ring_closure_fault() reports them.
  if (prev_ < slot.atom) {
    std::swap(b.atoms[0], b.atoms[1]);
    std::swap(b.written_at[0], b.written_at[1]);
    b.flip();
  }
  mol_.bonds[slot.bond_slot] = b;
  // In "C1CC1" the ring takes slot 0 when it opens, and the two chain bonds take slots 1 and 2 as
  // completed bonds 0 and 1. The ring is completed third, so its record is {2, 0}. The record must
  // be made before the counter moves on.
  if (cx_) closures_.push_back({bond_counter_, slot.bond_slot});
  ++bond_counter_;
  slot.open = false;
  --open_rings_;
  return true;
}

// `at` is the '@' and `next` receives the first byte after the mark. "@@" is tried first, then a
// two-letter class with its index, and otherwise the '@' stands alone. In "@H2" the letters match
// no class, so `next` lands on the 'H' and the field loop reads it as a hydrogen count.
bool Parser::parse_chirality(std::size_t at, std::size_t end, Atom& atom, std::size_t& next) {
  if (at + 1 < end && s_[at + 1] == '@') {
    atom.chirality = Chirality{ChiralityKind::Clockwise, 0};
    next = at + 2;
    return true;
  }
  if (at + 2 < end) {
    const unsigned char a = s_[at + 1], b = s_[at + 2];
    ChiralityKind kind{};
    unsigned max = 0, digits = 1;
    if (a == 'T' && b == 'H') {
      kind = ChiralityKind::Tetrahedral, max = 2;
    } else if (a == 'A' && b == 'L') {
      kind = ChiralityKind::Allenal, max = 2;
    } else if (a == 'S' && b == 'P') {
      kind = ChiralityKind::SquarePlanar, max = 3;
    } else if (a == 'T' && b == 'B') {
      kind = ChiralityKind::TrigonalBipyramidal, max = 20, digits = 2;
    } else if (a == 'O' && b == 'H') {
      kind = ChiralityKind::Octahedral, max = 30, digits = 2;
    }
    if (max != 0) {
      std::size_t j = at + 3;
      if (j >= end || !is_digit(s_[j])) return fail(K::MissingChiralityIndex, at);
      unsigned value = 0;
      // Reads no more digits than the class allows. "@TB12" gives 12; in "@TH12" the index is 1,
      // and the left-over '2' is then refused by the field loop as an unknown field.
      for (unsigned d = 0; d < digits && j < end && is_digit(s_[j]); ++d, ++j) value = value * 10 + (s_[j] - '0');
      if (value < 1 || value > max) return fail(K::ChiralityOutOfRange, at);
      atom.chirality = Chirality{kind, value};
      next = j;
      return true;
    }
  }
  atom.chirality = Chirality{ChiralityKind::Anticlockwise, 0};
  next = at + 1;
  return true;
}

// Reads the bytes in [begin, end), between the brackets: isotope, symbol, then the other fields.
// The range must not be empty, since the first byte is read without a test; bracket() makes sure
// of that. On failure `atom` may be partly filled and must be dropped.
bool Parser::parse_bracket(std::size_t begin, std::size_t end, Atom& atom, bool& aromatic) {
  std::size_t j = begin;
  // Isotope: any number of digits (leading zeros included). A mass number
  // past the 32-bit range is refused at the digit that leaves it, as a class
  // is: clamping would read two different texts as one isotope.
  if (is_digit(s_[j])) {
    std::uint64_t v = 0;
    while (j < end && is_digit(s_[j])) {
      // `v` is at most the 32-bit maximum when a round starts, so ten times it plus a digit fits
      // easily in 64 bits. The number of digits therefore needs no limit.
      v = v * 10 + (s_[j] - '0');
      if (v > kU32Max) return fail(K::InvalidBracket, j);
      ++j;
    }
    if (j == end) return fail(K::InvalidBracket, end);
    atom.isotope = static_cast<std::uint32_t>(v);
  }
  // Symbol.
  const unsigned char c = s_[j];
  aromatic = false;
  if (c == '*') {
    atom.aromatic = Aromatic::Unspecified;
    ++j;
  } else if (is_upper(c)) {
    std::optional<Element> e;
    // The longer symbol wins: "[Cl]" is one element, not a carbon with a stray letter. If the two
    // bytes name no element, the first is tried alone and the second is left to the field loop.
    if (j + 1 < end && is_lower(s_[j + 1])) {
      e = Element::from_symbol_bytes(std::string_view(reinterpret_cast<const char*>(s_ + j), 2));
      if (e) j += 2;
    }
    if (!e) {
      e = Element::from_symbol_bytes(std::string_view(reinterpret_cast<const char*>(s_ + j), 1));
      if (!e) return fail(K::InvalidBracket, j);
      ++j;
    }
    atom.element = e;
  } else if (is_lower(c)) {
    const unsigned char d = j + 1 < end ? s_[j + 1] : 0;
    std::optional<Element> e;
    std::size_t len = 1;
    switch (c) {
      case 'b': e = Element::B; break;
      case 'c': e = Element::C; break;
      case 'n': e = Element::N; break;
      case 'o': e = Element::O; break;
      case 'p': e = Element::P; break;
      case 's':
        if (d == 'e') {
          e = Element::Se, len = 2;
        } else if (d == 'i' && extended_aromatics_) {
          e = Element::Si, len = 2;
        } else {
          e = Element::S;
        }
        break;
      case 'a':
        if (d == 's') e = Element::As, len = 2;
        break;
      case 't':
        if (d == 'e' && extended_aromatics_) e = Element::Te, len = 2;
        break;
      default: break;
    }
    if (!e) {
      if (c == 't' && d == 'e') return fail_unread(K::InvalidBracket, j, ParseError::Dialect::AromaticTe);
      return fail(K::InvalidBracket, j);
    }
    atom.element = e;
    atom.aromatic = Aromatic::Yes;
    aromatic = true;
    j += len;
  } else {
    return fail(K::InvalidBracket, j);
  }
  // Fields, each at most once, in any order.
  enum : unsigned { kCharge = 1, kClass = 2, kChirality = 4, kHydrogens = 8 };
  unsigned seen = 0;
  while (j < end) {
    const unsigned char f = s_[j];
    unsigned field = 0;
    switch (f) {
      case '+':
      case '-': field = kCharge; break;
      case ':': field = kClass; break;
      case '@': field = kChirality; break;
      case 'H': field = kHydrogens; break;
      default:
        // "si" without the flag reads as sulfur, and its 'i' fails here.
        if (f == 'i' && seen == 0 && aromatic && atom.element == Element::S && s_[j - 1] == 's')
          return fail_unread(K::InvalidBracket, j, ParseError::Dialect::AromaticSi);
        return fail(K::InvalidBracket, j);
    }
    // Catches repeats whatever their form. In "+++" the first two signs are read together as 2,
    // and the third is a second charge field.
    if (seen & field) return fail(K::DuplicateBracketField, j);
    seen |= field;
    switch (field) {
      case kCharge: {
        const int sign = f == '+' ? 1 : -1;
        if (j + 1 < end && s_[j + 1] == f) {
          atom.charge = static_cast<std::int8_t>(2 * sign);
          j += 2;
        } else if (j + 1 < end && is_digit(s_[j + 1])) {
          int v = s_[j + 1] - '0';
          j += 2;
          // At most two digits are taken, so the value stays within -99 to 99 and the cast to
          // eight bits cannot overflow. In "+123" the '3' is left over and fails as an unknown
          // field.
          if (j < end && is_digit(s_[j])) v = v * 10 + (s_[j++] - '0');
          atom.charge = static_cast<std::int8_t>(sign * v);
        } else {
          atom.charge = static_cast<std::int8_t>(sign);
          ++j;
        }
        break;
      }
      case kClass: {
        const std::size_t colon = j++;
        if (j >= end || !is_digit(s_[j])) return fail(K::MissingClassIndex, colon);
        std::uint64_t v = 0;
        // Ten digits are enough for any 32-bit value. An eleventh, even after leading zeros, stays
        // unread and is refused by the field loop.
        for (unsigned d = 0; d < 10 && j < end && is_digit(s_[j]); ++d, ++j) {
          v = v * 10 + (s_[j] - '0');
          // A class past the 32-bit range is refused at the digit that leaves
          // it: two classes must never collapse into one.
          if (v > kU32Max) return fail(K::InvalidBracket, j);
        }
        atom.class_ = static_cast<std::uint32_t>(v);
        break;
      }
      case kChirality: {
        std::size_t next = j;
        if (!parse_chirality(j, end, atom, next)) return false;
        j = next;
        break;
      }
      case kHydrogens: {
        // The symbol has already used the first 'H', so "[H]" is a hydrogen atom and passes, while
        // "[HH]" fails at the second 'H'.
        if (atom.element == Element::H) return fail(K::BracketHWithHcount, j);
        ++j;
        if (j < end && is_digit(s_[j])) {
          atom.hydrogens = static_cast<std::uint8_t>(s_[j] - '0');
          ++j;
        } else {
          atom.hydrogens = 1;
        }
        break;
      }
      default: break;
    }
  }
  atom.bracket = true;
  return true;
}

// The first ']' ends the bracket, so parse_bracket() cannot run into the text behind it. The atom
// joins the tables only after its fields were all read, and `open` is passed on as the place of
// its bond.
bool Parser::bracket() {
  const std::size_t open = i_;
  const void* found = std::memchr(s_ + open + 1, ']', n_ - open - 1);
  if (found == nullptr) return fail(K::UnbalancedOpenBracket, open);
  const std::size_t close = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - s_);
  if (close == open + 1) return fail(K::EmptyBracket, open);
  Atom atom;
  bool aromatic = false;
  if (!parse_bracket(open + 1, close, atom, aromatic)) return false;
  add_atom(std::move(atom), open);
  i_ = close + 1;
  return true;
}

// Runs at each normal stop of run() and refuses what is still unfinished: first a bond symbol,
// then a parenthesis (the innermost), then a ring (the one opened last). Success means that no
// reserved ring slot is left unfilled in the bond table.
bool Parser::finish() {
  if (pending_.present) return fail_abs(K::TrailingBond, pending_.position);
  if (!frames_.empty()) return fail_abs(K::UnbalancedOpenParenthesis, frames_.back().position);
  if (open_rings_ != 0) {
    std::size_t latest = 0;
    for (const RingSlot& r : rings_)
      if (r.open) latest = std::max(latest, r.position);
    return fail_abs(K::UnbalancedRingIndexOpening, latest);
  }
  return true;
}

// Each case either moves `i_` past what it read or returns, which is what makes the loop end.
// Running out of text, whitespace and '>' in reaction mode all leave through finish(), with `i_`
// still on the stopping byte.
bool Parser::run() {
  while (i_ < n_) {
    const unsigned char c = s_[i_];
    switch (c) {
      case 'C':
      case 'B': {
        const std::size_t token = i_;
        Element e = c == 'C' ? Element::C : Element::B;
        // Two-letter symbols are taken before their first letter is read as an atom. `token` keeps
        // the first byte, because `i_` has moved on by the time the atom is added.
        if (c == 'C' && i_ + 1 < n_ && s_[i_ + 1] == 'l') {
          e = Element::Cl, ++i_;
        } else if (c == 'B' && i_ + 1 < n_ && s_[i_ + 1] == 'r') {
          e = Element::Br, ++i_;
        }
        ++i_;
        on_atom_fast(e, Aromatic::No, token);
        break;
      }
      case 'N':
      case 'O':
      case 'P':
      case 'S':
      case 'F':
      case 'I':
      case 'b':
      case 'c':
      case 'n':
      case 'o':
      case 'p':
      case 's':
        on_atom_fast(organic_element(c), is_lower(c) ? Aromatic::Yes : Aromatic::No, i_);
        ++i_;
        break;
      case '*':
        on_atom_fast(std::nullopt, Aromatic::Unspecified, i_);
        ++i_;
        break;
      case '[':
        if (!bracket()) return false;
        break;
      case '(':
        if (!open_paren()) return false;
        break;
      case ')':
        if (!close_paren()) return false;
        break;
      case '.':
        if (!dot()) return false;
        break;
      case '%': {
        const std::size_t label = i_;
        if (i_ + 2 >= n_ || !is_digit(s_[i_ + 1]) || !is_digit(s_[i_ + 2])) return fail(K::InvalidRingIndex, label);
        const unsigned number = (s_[i_ + 1] - '0') * 10u + (s_[i_ + 2] - '0');
        if (!ring_label(number, label)) return false;
        i_ += 3;
        break;
      }
      case '-':
      case '=':
      case '#':
      case '$':
      case ':':
      case '/':
      case '\\':
        if (!bond_symbol()) return false;
        break;
      case '~':
      case '<':
        if (!extended_bonds_) {
          if (c == '~') return fail_unread(K::InvalidToken, i_, ParseError::Dialect::AnyBond);
          if (i_ + 1 < n_ && s_[i_ + 1] == '-')
            return fail_unread(K::InvalidToken, i_, ParseError::Dialect::DativeLeft);
          return fail(K::InvalidToken, i_);
        }
        if (!bond_symbol()) return false;
        break;
      case '+':
      case '@': return fail(K::StrayBracketField, i_);
      case ']': return fail(K::UnbalancedCloseBracket, i_);
      // A "->" read as an extended bond does not reach this case, since bond_symbol() takes both
      // bytes. Here '>' ends a reaction section or is an error; after a '-' the error names the
      // dialect that would have read the arrow.
      case '>':
        if (reaction_) return finish();
        if (!extended_bonds_ && pending_.present && i_ > 0 && s_[i_ - 1] == '-')
          return fail_unread(K::InvalidToken, i_, ParseError::Dialect::DativeRight);
        return fail(K::InvalidToken, i_);
      default:
        if (is_digit(c)) {
          if (!ring_label(c - '0', i_)) return false;
          ++i_;
        } else if (is_smiles_space(c)) {
          return finish();
        } else if (is_upper(c) || is_lower(c)) {
          return fail(K::InvalidElement, i_);
        } else {
          return fail(K::InvalidToken, i_);
        }
    }
  }
  return finish();
}

}  // namespace

// Reads one molecule or reaction section. Text without atoms is no error here, so callers that
// need atoms must check. `rest` in the result is a view into `text`.
std::expected<InnerParse, ParseError> parse_smiles_inner(std::string_view text, std::size_t start, bool reaction_mode,
                                                         bool cx, SmilesSyntaxFlags flags) {
  Parser p(text, start, reaction_mode, cx, flags);
  if (!p.run()) return std::unexpected(p.error());
  return p.take(text);
}

// Returns the index of the first byte that starts no whitespace character, or the size of the
// text. Bytes past the end read as 0, which matches no sequence, so a cut-off character stops the
// scan and `i` cannot pass the end.
std::size_t skip_title_space(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t j) { return j < text.size() ? static_cast<unsigned char>(text[j]) : 0; };
  while (i < text.size()) {
    const unsigned char c = at(i);
    if (is_smiles_space(c) || c == '\v' || (c >= 0x1C && c <= 0x1F)) {
      ++i;
      continue;
    }
    // U+0085 and U+00A0.
    if (c == 0xC2 && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) {
      i += 2;
      continue;
    }
    // U+1680; U+2000 to U+200A, U+2028, U+2029, U+202F; U+205F; U+3000.
    const unsigned char c1 = at(i + 1), c2 = at(i + 2);
    // The lower bound on the third byte matters: without it E2 80 followed by an ASCII byte, or by
    // nothing, would satisfy `c2 <= 0x8A`. E2 80 89 is skipped as a space, E2 80 8B is not.
    const bool three =
        (c == 0xE1 && c1 == 0x9A && c2 == 0x80) ||
        (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) && c2 >= 0x80) ||
        (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) || (c == 0xE3 && c1 == 0x80 && c2 == 0x80);
    if (!three) break;
    i += 3;
  }
  return i;
}

namespace {

// The kind of entity a table bond is lifted into; bonds of one kind between
// the same two atoms are parallel.
std::uint8_t lifted_kind(const Bond& b) {
  // Tested first, so a hydrogen bond has its own kind whatever its donation mark says.
  if (b.hydrogen_bond) return 3;
  switch (b.dative) {
    case DativeArrow::None: return 0;
    case DativeArrow::LowerToHigher: return 1;
    case DativeArrow::HigherToLower: return 2;
  }
  return 0;
}

// The ring label that starts at `at` ('%' and two digits, or one digit).
ParseError::RingLabel label_at(std::string_view text, std::size_t at) {
  // Reads without bounds checks, so `at` must be the start of a label the parser accepted. The
  // flag keeps the written form: "%05" gives {5, true} and "5" gives {5, false}.
  const auto digit = [&text](std::size_t i) { return static_cast<std::uint32_t>(text[i] - '0'); };
  if (text[at] == '%') return {digit(at + 1) * 10 + digit(at + 2), true};
  return {digit(at), false};
}

}  // namespace

// Returns the earliest ring closure that joins an atom to itself or repeats a bond, or nothing.
// `text` must be the whole input, also for one section of a reaction, because the bonds store
// absolute positions. Keys of the same bond match because the parser puts the lower atom first.
std::optional<ParseError> ring_closure_fault(const Molecule& table, std::string_view text) {
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>;
  const auto key = [](const Bond& b) { return Key{b.atoms[0], b.atoms[1], lifted_kind(b)}; };
  // A ring bond is made at its closing label, a chain bond at its second atom.
  const auto made_at = [](const Bond& b) { return std::max(b.written_at[0], b.written_at[1]); };
  std::optional<ParseError> first;
  const auto offer = [&first](ParseError e) {
    if (!first || e.position() < first->position()) first = e;
  };
  std::vector<Key> ring;
  for (const Bond& b : table.bonds) {
    if (!b.ring) continue;
    const std::size_t at = made_at(b);
    if (b.atoms[0] == b.atoms[1])
      offer(ParseError::ring_closure(ParseError::Kind::RingClosureOnItself, at, label_at(text, at), b.atoms[0],
                                     b.atoms[1]));
    else
      ring.push_back(key(b));
  }
  if (ring.empty()) return first;
  std::ranges::sort(ring);
  // The bonds that join the atoms of a ring bond in its way, by when each
  // was made: the later of two is the label that repeats the bond.
  std::vector<std::pair<Key, std::size_t>> joined;
  for (const Bond& b : table.bonds)
    if (std::ranges::binary_search(ring, key(b))) joined.emplace_back(key(b), made_at(b));
  std::ranges::sort(joined);
  // After sorting, equal keys are neighbours in order of position. In "C1C1" the chain bond is
  // made at 2 and the ring bond at 3, so the fault is at 3. The later one is a ring label, as
  // label_at() needs: a chain bond comes with its second atom, before any ring can close on that
  // atom.
  for (std::size_t i = 1; i < joined.size(); ++i) {
    if (joined[i].first != joined[i - 1].first) continue;
    const auto [a, b, kind] = joined[i].first;
    const std::size_t at = joined[i].second;
    offer(ParseError::ring_closure(ParseError::Kind::RingClosureRepeated, at, label_at(text, at), a, b));
  }
  return first;
}

std::expected<Molecule, ParseError> Smiles::parse_bytes_with(std::string_view text, SmilesIoConfig config) {
  auto m = detail::read_molecule(text, config);
  if (!m) return std::unexpected(detail::with_reader_hint(m.error(), text, config, false));
  return m;
}

// Text made up of whitespace alone passes and gives a molecule without atoms; whitespace in front
// of anything else is an error. What follows the SMILES is read as a CX block if the flag is on
// and the text has a '|', and is otherwise ignored as a title.
std::expected<Molecule, ParseError> detail::read_molecule(std::string_view text, SmilesIoConfig config) {
  if (text.empty()) return Molecule::empty();
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (is_smiles_space(b[0])) {
    for (unsigned char c : text)
      if (!is_smiles_space(c)) return std::unexpected(ParseError::leading_whitespace());
  }
  const bool cx =
      config.flags.contains(SmilesSyntaxFlags::CHEMAXON_EXTENSIONS) && text.find('|') != std::string_view::npos;
  auto inner = parse_smiles_inner(text, 0, false, cx, config.flags);
  if (!inner) return std::unexpected(inner.error());
  std::string_view rest = inner->rest;
  std::size_t k = 0;
  while (k < rest.size() && is_smiles_space(static_cast<unsigned char>(rest[k]))) ++k;
  // A '|' found here means the flag is off, since with the flag on it would have set `cx`. The
  // caller can ask for an error instead of having the block passed over as a title. `title_at`
  // counts within `rest`, hence the added `stop`.
  if (!cx && config.refuse_cx_title) {
    const std::size_t title_at = skip_title_space(rest, k);
    if (title_at < rest.size() && rest[title_at] == '|')
      return std::unexpected(ParseError(ParseError::Kind::UnreadCxBlock, inner->stop + title_at));
  }
  if (k == rest.size() || !cx) return std::move(inner->molecule);
  if (auto ok = apply_cx_block(rest.substr(k), config.flags, inner->molecule, std::move(inner->ring_closures)); !ok)
    return std::unexpected(ok.error());
  return std::move(inner->molecule);
}

}  // namespace vesk::smiles
