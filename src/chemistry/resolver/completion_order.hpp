#pragma once
// The order MostSaturated ranks the completions of one drawing by (private
// to the chemistry layer; the resolver's choice of charges uses it).
//
// A completion gives every atom its charge, hydrogens, lone pairs and
// unpaired electrons. Against the drawing it completes (whose atoms of open
// charge are those it leaves open), its rank is, less being better:
//   0. the charges held-back atoms take against ions of their own
//      component (an ylide nobody drew, a ring's C+ beside its C-): per
//      component, the charges that cancel within it (the smaller of its
//      positive and negative charges) less those that would cancel among
//      its other atoms alone;
//   1. the charges on carbons (those key 4 counts) of one sign that
//      balance charges on such carbons of the other, anywhere in the
//      molecule;
//   2. the size of the net charge less the aim (the net the written charges
//      are read against; zero for a drawing that writes none);
//   3. the metals the completion leaves in a state their element's listed
//      oxidation states do not hold (a bare Ni-, PdCl4 3-: Pd(I)): charge
//      and bonds to non-metals counted;
//   4. the charged open carbons whose charge no π bond to a heteroatom
//      spreads (a methyl's, a ring CH's, an enolate's CH2; not cyanide's or
//      carbon monoxide's carbon, nor tricyanomethanide's or
//      acetylacetonate's central carbon), but the charge that closes a
//      cycle drawn Kekulé (closing_charge), counted per component and
//      squared: such charges are taken only where nothing else brings the
//      net as near the aim, and spread over the components (four
//      carbanions beside their cations, not one ring's trianion);
//   5. the squares of the components' charges summed: charges spread over
//      the components (two sodium bicarbonates, not sodium carbonate beside
//      carbonic acid; two phenides, not a benzenediide beside benzene;
//      carbanions beside their cations, not one ring's trianion);
//   6. the sum of the squares of the open atoms' charges;
//   7. the charged open atoms;
//   8. the unpaired electrons of every atom;
//   9. the charged open carbons;
//  10. the bonded pairs of atoms charged alike;
//  11. each charged open atom's change from the nearest of its least
//      charges (among its candidates);
//  12. the charged open atoms without an oppositely charged neighbour;
//  13. the electron pairs past four about each atom of the p block (bond
//      orders, hydrogens, lone pairs, and one for a place in an aromatic
//      system): a thiol's C-SH before C-SH5;
//  14. fewer hydrogens (their count negated);
//  15. fewer lone pairs (their count negated);
//  16. of the charges key 4 counts, those on carbons of single bonds (a
//      thiophene's ring CH before its methyl).
// A held-back atom is an open carbon whose pair no π system holds: one of
// single bonds charged (but its charge spread by π bonds to heteroatoms, or
// the charge closing its cycle), a carbanion keeping its pair in the plane
// of a π bond (a ring carbon of an aromatic system giving it one electron,
// a carbon of a double bond drawn), or one giving its pair to an aromatic
// system that then fills antibonding orbitals (a benzene ring of ten π
// electrons).
// Every key but 1 and 2 adds up over the components; key 1 adds up where
// no two components' carbons hold charges of opposite signs, which the
// choice over the components keeps so (component_choice.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/chemistry/valence/atom_candidates.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry::detail {

inline constexpr std::size_t kRankKeys = 17;
inline constexpr std::size_t kNetKey = 2;
using CompletionRank = std::array<std::int64_t, kRankKeys>;

// Whether atom `a`, of charge `q` in `completion`, is held back (see above);
// `drawing` is the molecule the completion completes (its bonds as drawn).
bool held_back(const ir::Molecule& drawing, AtomId a, const ir::Molecule& completion, std::int64_t q);

// Whether open carbon `a` of the drawing, at charge `q`, is held back in
// every completion: one of single bonds whose charge nothing spreads nor
// closes a cycle.
bool held_back_drawn(const ir::Molecule& drawing, AtomId a, std::int64_t q);

// The ring systems drawn aromatic (atoms joined by bonds marked aromatic, at
// least three) that no ring bond drawn otherwise leaves: where every bond
// drawn aromatic must lie in a system, the atoms of such a system are the
// atoms of systems in every completion.
std::vector<std::vector<AtomId>> closed_ring_systems(const ir::Molecule& drawing);

// Per atom of `drawing`: whether its carbanion (charge -1, open) is held back
// in every completion in which no other carbon of its ring system holds a
// carbocation the order counts (such a completion holds balancing carbons
// instead), where every bond drawn aromatic lies in a system: a carbon on no
// ring beside a double bond drawn, each of whose candidates at -1 keeps a
// lone pair (an acyl or vinyl carbanion), or a carbon of a ring system drawn
// aromatic that no ring bond drawn otherwise leaves, each of whose
// candidates at -1 keeps its pair in the plane (one π electron and a lone
// pair) or gives it to a system that then holds more π electrons than its
// bonding and nonbonding Hückel orbitals take, however few the other members
// give (a pyridinium's or a benzene ring's CH-, not a cyclopentadienide's).
std::vector<char> held_back_carbanions(const ir::Molecule& drawing, const AtomCompletions& all);

// The rank of `completion` among the completions of `drawing` (the same
// atoms and bonds); `all` holds each open atom's candidates as the drawing
// admits them. The net key is the size of the net charge less `aim`.
CompletionRank completion_rank(const ir::Molecule& drawing, const AtomCompletions& all, const ir::Molecule& completion,
                               std::int64_t aim);

// Keys 3, 4, 6, 7 and 9 of an open atom of the drawing at charge `q` (each
// adds up over the atoms): an unlisted metal state, an unspread carbon
// charge, the charge squared, charged, a charged carbon.
using ChargeTerms = std::array<std::int64_t, 5>;
ChargeTerms charge_terms(const ir::Molecule& drawing, AtomId a, std::int64_t q);

// The positive and the negative charges of the open carbons key 4 counts.
std::pair<std::int64_t, std::int64_t> carbon_charges(const ir::Molecule& drawing, const ir::Molecule& completion);

// The net charge of a completion (every atom's charge), or none where one
// is open.
std::optional<std::int64_t> net_charge(const ir::Molecule& completion);

}  // namespace vesk::chemistry::detail
