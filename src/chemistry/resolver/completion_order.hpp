#pragma once
// The order MostSaturated ranks the completions of one drawing by (private
// to the chemistry layer; the resolver's choice of charges uses it).
//
// A completion gives every atom its charge, hydrogens, lone pairs and
// unpaired electrons. Against the drawing it completes (whose atoms of open
// charge are those it leaves open), its rank is, less being better:
//   0. the charges a held-back atom takes against an ion of its own
//      component (an ylide nobody drew): per component, the smaller of the
//      sizes of the held-back atoms' charges and of the other open atoms'
//      charges, where the two have opposite signs;
//   1. the size of the net charge less the aim (the net the written charges
//      are read against; zero for a drawing that writes none);
//   2. the metals the completion leaves in a state their element's listed
//      oxidation states do not hold (a bare Ni-, PdCl4 3-: Pd(I)): charge,
//      hydrogens and bonds to non-metals counted;
//   3. the charged open carbons whose charge no π bond to a heteroatom, at
//      the carbon or beside it, spreads (a methyl's, a ring CH's; not
//      cyanide's or carbon monoxide's carbon, nor tricyanomethanide's or an
//      enolate's), but the charge that closes a cycle drawn Kekulé
//      (closing_charge): such charges are taken only where nothing else
//      brings the net as near the aim;
//   4. of those, the carbons of single bonds (a thiophene's ring CH before
//      its methyl);
//   5. the sum of the squares of the open atoms' charges;
//   6. the charged open atoms;
//   7. the charged open carbons;
//   8. the unpaired electrons of every atom;
//   9. each charged open atom's change from the nearest of its least
//      charges (among its candidates);
//  10. the charged open atoms without an oppositely charged neighbour;
//  11. fewer hydrogens (their count negated);
//  12. fewer lone pairs (their count negated).
// A held-back atom is an open carbon that takes a charge with single bonds
// only (not the charge that closes its cycle drawn Kekulé, nor the meso
// carbon of a dipyrrin chelate: see closing_charge), or a carbanion keeping
// its pair in the plane of a π bond: a ring carbon of an aromatic system
// giving it one electron, or a carbon of a double bond drawn. A carbon of a
// triple bond is none (carbon monoxide's C-, an isocyanide's).
// Every key but 1 adds up over the components, so the ranks of the
// components' completions, with their nets, give the rank of the whole.

#include <array>
#include <cstdint>

#include "vesk/chemistry/valence/atom_candidates.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry::detail {

inline constexpr std::size_t kRankKeys = 13;
inline constexpr std::size_t kNetKey = 1;
using CompletionRank = std::array<std::int64_t, kRankKeys>;

// Whether atom `a`, of charge `q` in `completion`, is held back (see above);
// `drawing` is the molecule the completion completes (its bonds as drawn).
bool held_back(const ir::Molecule& drawing, AtomId a, const ir::Molecule& completion, std::int64_t q);

// The rank of `completion` among the completions of `drawing` (the same
// atoms and bonds); `all` holds each open atom's candidates as the drawing
// admits them. The net key is the size of the net charge less `aim`.
CompletionRank completion_rank(const ir::Molecule& drawing, const AtomCompletions& all, const ir::Molecule& completion,
                               std::int64_t aim);

// Keys 2 to 7 of an open atom of the drawing at charge `q` (each adds up
// over the atoms): an unlisted metal state, an unspread carbon charge, one
// of single bonds, the charge squared, charged, a charged carbon.
using ChargeTerms = std::array<std::int64_t, 6>;
ChargeTerms charge_terms(const ir::Molecule& drawing, AtomId a, std::int64_t q);

// The net charge of a completion (every atom's charge), or none where one
// is open.
std::optional<std::int64_t> net_charge(const ir::Molecule& completion);

}  // namespace vesk::chemistry::detail
