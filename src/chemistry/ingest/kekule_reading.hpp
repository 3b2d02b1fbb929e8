#pragma once
// The Kekulé reading of a SMILES text's lowercase marks (private to the
// chemistry layer; SMILES ingest uses it).
//
// Lowercase atoms and aromatic bonds claim a conjugated system whose bonds
// kekulise: every marked atom that has room for one more bond takes exactly
// one double bond among its marked bonds, and an unbracketed atom takes the
// hydrogens its default valence leaves. The room is counted against the
// valence table: an unbracketed atom of bond-order sum J (a marked bond
// counting 1) reaches the first target covalence t >= J and has room when
// t > J (a `c` between two ring atoms, a `n` of pyridine); a bracket atom
// counts its written hydrogens too and reads the entry of its isoelectronic
// neutral element (`[nH]` has no room, `[n+]` bonded three times has).
//
// Reading the marks is local and linear. Placing the double bonds is a
// perfect matching of the atoms with room over the marked bonds between
// them: a greedy pass that settles atoms with one free neighbour first,
// then maximum-cardinality matching only when the greedy pass leaves an atom
// unmatched. Every choice the placement makes follows the atoms' ranks
// when given (entry i: the place of atom i in the visiting order), else
// their ids, so equal ranks of two writings give the same placement.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vesk/chemistry/model/valence_table.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/smiles/table.hpp"

namespace vesk::chemistry::detail {

struct KekuleReading {
  // Per atom: a lowercase atom or an end of a marked bond.
  std::vector<char> member;
  // Per atom: the member has room for one double bond among its marked bonds.
  std::vector<char> needs_double;
  // Per atom: the hydrogens the reading leaves an unbracketed member; -1 for
  // bracket atoms (their count is written) and atoms outside the marks.
  std::vector<std::int64_t> hydrogens;
  // Per bond: marked aromatic, and made double by the last placement.
  std::vector<char> marked;
  std::vector<char> double_bond;
};

// Whether the table holds any aromatic mark (a lowercase atom or an aromatic
// bond).
bool has_aromatic_marks(const smiles::Molecule& table);

// The local part of the reading: members, room and hydrogens. None when the
// marks touch what the reading cannot count: an open bond order, a dative
// bond of open order that a member accepts, or a wildcard at a member; and
// when an aromatic bond touches an atom written in upper case, which claims
// no system. Dative bonds count as in the valence counting: not at all at
// the donor, two electrons per accepted pair at the acceptor.
std::optional<KekuleReading> read_marks(const smiles::Molecule& table, const ir::Molecule& lifted,
                                        const ValenceTable& valences);

// Places one double bond at every member with room that `excluded` does not
// hold, over the marked bonds whose ends are both such atoms, and records
// them in `double_bond` (every other marked bond single). False when no
// such placement exists; then the placement recorded is a maximum one, and
// `unmatched`, when given, marks the atoms it leaves without a double bond.
// Atoms are visited in the order of `rank` (entry i: the place of atom i; a
// permutation) when given, else by id; `free_choice`, when given, tells
// whether the placement had a choice to make (a pick no single free
// neighbour forced, or the exact matching), that is, whether another
// visiting order could have placed the bonds otherwise.
bool place_double_bonds(const ir::Molecule& lifted, KekuleReading& reading, std::span<const char> excluded,
                        std::vector<char>* unmatched = nullptr, std::span<const std::uint32_t> rank = {},
                        bool* free_choice = nullptr);

}  // namespace vesk::chemistry::detail
