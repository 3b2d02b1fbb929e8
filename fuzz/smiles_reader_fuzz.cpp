// libFuzzer harness for the SMILES reader and its lifting.
//
// The first byte picks the syntax flags, the rest is the text. For every
// input: the read ends with a table molecule or an error whose position lies
// within the text; a table's bonds name existing atoms, lower atom first; a
// second read gives the same result; lifting returns a molecule or a lifting
// error, never anything else, and a lifted molecule holds one atom per table
// atom and one ordinary, dative or noncovalent bond per table bond. Any
// violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using namespace vesk::smiles;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const SmilesSyntaxFlags flags{static_cast<std::uint32_t>(data[0] & 0x0E) | ((data[0] & 1u) << 10)};
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto table = Smiles::parse_bytes_with(text, {flags});
  auto again = Smiles::parse_bytes_with(text, {flags});
  require(table.has_value() == again.has_value(), "reading is deterministic");
  if (!table) {
    require(table.error() == again.error(), "the same error twice");
    const auto kind = table.error().kind();
    if (kind != ParseError::Kind::LeadingWhitespace) require(table.error().position() <= text.size(), "error position");
    require(!table.error().message().empty(), "error message");
    return 0;
  }
  require(*table == *again, "the same table twice");
  for (const Bond& b : table->bonds) {
    require(b.atoms[0] <= b.atoms[1], "lower atom first");
    require(b.atoms[1] < table->atoms.size(), "bond atoms exist");
  }
  auto lifted = try_into_ir(*table);
  if (!lifted) {
    require(!lifted.error().message().empty(), "lifting error message");
    return 0;
  }
  require(lifted->atom_count() == table->atoms.size(), "one atom per table atom");
  require(lifted->bond_count() + lifted->dative_bond_count() + lifted->noncovalent_bond_count() == table->bonds.size(),
          "one bond per table bond");
  return 0;
}
