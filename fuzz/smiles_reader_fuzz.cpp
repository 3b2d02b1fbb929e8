// libFuzzer harness for the SMILES reader, its CXSMILES blocks, reaction
// SMILES and the lifting.
//
// The first byte picks the syntax flags (bit 0 the skip flag for unknown CX
// tags, bits 1 to 3 the three dialect bits) and, with bit 4, reaction mode;
// the rest is the text. For every input: the read ends with a result or an
// error whose position lies within the text; a table's bonds name existing
// atoms, lower atom first; coordinates and multicenter bonds name existing
// atoms; a second read gives the same result; in reaction mode the atom-map
// table names existing reactant and product atoms, ascending, and a text read
// holds at most two arrows ('>' but in a dative bond "->") before its first
// whitespace (no third arrow is dropped); lifting returns a molecule or a
// lifting error, never anything else, the same one twice, and a lifted
// molecule holds one atom per table atom and one ordinary, dative or
// noncovalent bond per table bond. A table's ring-closure check names a ring
// bond the molecule cannot hold exactly when there is one (a bond from an
// atom to itself, or two bonds of one kind between the same atoms): the
// earliest such bond, by its closing label, which stands at the position
// given. An error that names another reader names the other SMILES reader,
// which reads the text (document readers are named by SMILES ingest, not
// here); no text read has a dot right before its first whitespace or its
// end.
// Any violation aborts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"
#include "vesk/smiles/reaction.hpp"

namespace {

using namespace vesk::smiles;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
  }
}

void check_error(const ParseError& e, const ParseError& again, std::size_t size) {
  require(e == again, "the same error twice");
  const auto kind = e.kind();
  if (kind != ParseError::Kind::LeadingWhitespace && kind != ParseError::Kind::AtomIndexOutOfBounds &&
      kind != ParseError::Kind::BondIndexOutOfBounds && kind != ParseError::Kind::MismatchedAtomBondIndices)
    require(e.position() <= size, "error position");
  require(!e.message().empty(), "error message");
}

void check_table(const Molecule& table) {
  for (const Bond& b : table.bonds) {
    require(b.atoms[0] <= b.atoms[1], "lower atom first");
    require(b.atoms[1] < table.atoms.size(), "bond atoms exist");
  }
  if (table.coordinates) require(table.coordinates->size() <= table.atoms.size(), "one point per atom at most");
  for (const MulticenterBond& m : table.multicenter_bonds)
    for (std::uint32_t a : m.all_atoms()) require(a < table.atoms.size(), "multicenter atoms exist");
}

void check_lift(const Molecule& table) {
  auto lifted = try_into_ir(table);
  // The lifting keeps working storage between molecules: a second lift of the
  // same table, with that storage as the first left it, gives the same answer.
  auto again = try_into_ir(table);
  require(lifted.has_value() == again.has_value(), "lifting is deterministic");
  if (!lifted) {
    require(lifted.error() == again.error(), "the same lifting error twice");
    require(!lifted.error().message().empty(), "lifting error message");
    return;
  }
  require(*lifted == *again, "the same lifted molecule twice");
  require(lifted->atom_count() == table.atoms.size(), "one atom per table atom");
  require(lifted->bond_count() + lifted->dative_bond_count() + lifted->noncovalent_bond_count() == table.bonds.size(),
          "one bond per table bond");
}

void check_side(const std::vector<std::uint32_t>& atoms, const Molecule& side) {
  require(std::ranges::is_sorted(atoms), "mapped atoms ascending");
  for (std::uint32_t a : atoms) {
    require(a < side.atoms.size(), "mapped atoms exist");
  }
}

// The position of the first ring bond, by its closing label, that the
// molecule model cannot hold, found over every bond by its atoms and kind.
std::optional<std::size_t> first_bad_ring_bond(const Molecule& table) {
  const auto kind = [](const Bond& b) {
    return b.hydrogen_bond ? 3 : b.dative == DativeArrow::None ? 0 : b.dative == DativeArrow::LowerToHigher ? 1 : 2;
  };
  const auto made_at = [](const Bond& b) { return std::max(b.written_at[0], b.written_at[1]); };
  std::optional<std::size_t> first;
  const auto offer = [&first](std::size_t at) { first = first ? std::min(*first, at) : at; };
  std::map<std::tuple<std::uint32_t, std::uint32_t, int>, std::vector<std::size_t>> made;
  for (const Bond& b : table.bonds) {
    if (b.atoms[0] == b.atoms[1]) offer(made_at(b));
    made[{b.atoms[0], b.atoms[1], kind(b)}].push_back(made_at(b));
  }
  // Of the bonds between two atoms, every one after the first is one too many.
  for (auto& [key, at] : made) {
    if (at.size() < 2) continue;
    std::ranges::sort(at);
    offer(at[1]);
  }
  return first;
}

void check_ring_closures(const Molecule& table, std::string_view text) {
  const auto fault = ring_closure_fault(table, text);
  const auto expected = first_bad_ring_bond(table);
  require(fault.has_value() == expected.has_value(), "a ring bond the model cannot hold is found");
  if (!fault) return;
  require(fault->position() == *expected, "the earliest such ring bond");
  require(fault->position() < text.size(), "ring label within the text");
  const char c = text[fault->position()];
  require((c >= '0' && c <= '9') || c == '%', "the position holds a ring label");
  require(!fault->message().empty(), "ring error message");
  require(!try_into_ir(table).has_value(), "the lifting refuses it too");
}

void check_hint(const ParseError& e, std::string_view text, SmilesSyntaxFlags flags) {
  using H = ParseError::Hint;
  switch (e.hint()) {
    case H::None: break;
    case H::MoleculeDocument:
    case H::ReactionDocument:
    case H::EditDocument:
    case H::ReactionSpanDocument: require(false, "no document reader named by the SMILES reader"); break;
    case H::MoleculeSmiles: require(Smiles::parse_bytes_with(text, {flags}).has_value(), "SMILES hint"); break;
    case H::ReactionSmiles:
      require(ReactionSmiles::parse_bytes_with(text, {flags}).has_value(), "reaction SMILES hint");
      break;
  }
}

// Whether the text read holds a dot right before its first whitespace (or
// at its end): what followed the dot was cut off.
bool dot_before_blank(std::string_view text) {
  const std::size_t blank = std::min(text.find_first_of(" \t\n\f\r"), text.size());
  return blank > 0 && text[blank - 1] == '.';
}

// The '>' bytes before the first whitespace that are not the end of a
// dative bond "->".
std::size_t arrows_before_whitespace(std::string_view text) {
  std::size_t arrows = 0;
  for (std::size_t i = 0; i < text.size() && std::string_view(" \t\n\f\r").find(text[i]) == std::string_view::npos; ++i)
    if (text[i] == '>' && (i == 0 || text[i - 1] != '-')) ++arrows;
  return arrows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const SmilesSyntaxFlags flags{static_cast<std::uint32_t>(data[0] & 0x0E) | ((data[0] & 1u) << 10)};
  const bool reaction = (data[0] & 0x10) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (reaction) {
    auto r = ReactionSmiles::parse_bytes_with(text, {flags});
    auto again = ReactionSmiles::parse_bytes_with(text, {flags});
    require(r.has_value() == again.has_value(), "reading is deterministic");
    if (!r) {
      check_error(r.error(), again.error(), text.size());
      check_hint(r.error(), text, flags);
      return 0;
    }
    require(*r == *again, "the same reaction twice");
    require(!dot_before_blank(text), "no dot ends the text read");
    for (const Molecule* m : {&r->reactants, &r->agents, &r->products}) check_ring_closures(*m, text);
    require(arrows_before_whitespace(text) <= 2, "no text after the products but a title");
    for (const Molecule* m : {&r->reactants, &r->agents, &r->products}) check_table(*m);
    for (const auto& [cls, sides] : r->atom_mapping) {
      require(!sides.first.empty() || !sides.second.empty(), "a class names some atom");
      check_side(sides.first, r->reactants);
      check_side(sides.second, r->products);
    }
    check_lift(r->reactants);
    check_lift(r->products);
    return 0;
  }
  auto table = Smiles::parse_bytes_with(text, {flags});
  auto again = Smiles::parse_bytes_with(text, {flags});
  require(table.has_value() == again.has_value(), "reading is deterministic");
  if (!table) {
    check_error(table.error(), again.error(), text.size());
    check_hint(table.error(), text, flags);
    return 0;
  }
  require(*table == *again, "the same table twice");
  require(!dot_before_blank(text), "no dot ends the text read");
  check_table(*table);
  check_ring_closures(*table, text);
  check_lift(*table);
  return 0;
}
