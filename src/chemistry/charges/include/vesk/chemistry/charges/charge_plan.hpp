#pragma once
// The charges of a completion under MostSaturated, and the charge sums no
// completion can reach (private to the chemistry layer; the resolver uses
// both).
//
// plan_charges: where the candidates of open atoms differ in charge, the
// charge each atom takes, ranked as a chemist completes a skeleton:
//   1. the smallest size of the molecule's net charge less the charges it
//      writes (a salt's ions balance each other, so the whole molecule
//      counts, not each component; a written charge is the writer's and
//      buys no opposite one), among the nets every charge sum over all atoms
//      allows;
//   2. the smallest charges (the least sum of their squares, each less the
//      square of the atom's least charge: two hydroxides beside a calcium
//      ion, not an oxide beside water), then the fewest charged atoms;
//   3. the fewest charged carbons (a charge sits on a heteroatom where one
//      can take it);
//   4. the fewest changes from each atom's own least charge;
//   5. of plans equal so far, those whose charges sit next to an opposite
//      charge (N+ beside O- in a nitro group) the most often.
// A saturated carbon (single bonds only, none of them aromatic) keeps its
// least charge: a methyl beside an ammonium stays a methyl, not the
// carbanion of an ylide. Where the best plans' net is off zero, one takes
// another charge where that brings the net nearer zero, in a component whose
// charge in each of those plans is zero or opposite to the net, so that it
// balances another component's ion and none of its own (sodium beside a
// carbon: Na+ and the methanide; lithium beside tetramethylsilane: Li+ and
// Me3SiCH2-; never the methyl of an ammonium); where more plans tie than are
// kept, only in a component of carbons and hydrogens alone. Any one takes
// another charge where no net a charge sum allows is reachable otherwise.
// The hydrogens, lone pairs and unpaired electrons of each atom are the
// valence tie-break's to choose among the candidates of its planned charge.
//
// The ranks 1 to 4 add up over atoms: a dynamic programme over the atoms
// with the charge options, whose state is the sum of the changes from the
// atoms' least charges, finds the best and every plan as good. Changes of
// opposite sign never both occur in a best plan (undoing the pair keeps the
// net and lowers the rank), so the state stays within the span between no
// change and the change that reaches the best net: the table holds
// (units + 1) times about 2 |least net less the written charges| (with a
// sum over the whole molecule: 2 (|least net| + |written|) + the largest
// sum allowed) entries,
// at most 2^21, and the programme reads at most 2^27 options at the steps it
// reaches (else Budget).
//
// Copies: components (atoms joined by bonds) that are the same up to
// renumbering (the same forms, candidates and charge options, joined by the
// same bonds; sorted into buckets by the stable colours of their atoms, then
// matched atom by atom within a budget of the work done) are one unit of the
// programme. One copy is planned once: the best rank of each of its steps,
// and of those plans the fewest lonely charges (rank 5, which adds up over
// components); its copies together take each total step spread over them at
// the best rank (evenly where one copy's ranks are convex, in one pass;
// otherwise joined a copy at a time or by doubling, whichever reads fewer
// pairs, each part kept to the programme's span), and copies at one step
// take one plan of the copy's, the same for all. A total two spreads reach
// equally well counts as more plans than kept. Copies whose planning
// together would pass its budget (one copy's steps too many, or their
// joins too dear) are planned atom by atom, as are molecules with relations
// beside bonds or with molecule-level constraints other than charge sums,
// and components holding an atom a sum lists.
//
// Outcomes:
//   Plans      one or more plans equal in rank (at most 16, after the
//              ranks 1 to 5 and the charge sums over listed atoms), each the
//              completions narrowed to the candidates of its charges;
//   Ambiguous  more than 16 equal plans: the atoms whose charge differs
//              among them;
//   Missed     no plan meets the charge sums: the atoms of the sum missed;
//   Budget     past the table's budget: the atoms whose charge was open.
// Atoms whose candidates choose an aromatic valence are planned only when
// `aromatic_choices` is set; otherwise such an atom keeps every candidate,
// and the net charge, unknown while it is open, ranks nothing (as an atom of
// open charge without candidates makes it unknown).
//
// unreachable_charge_sum: the first charge sum of the molecule's constraint
// list that no choice of the atoms' candidates can meet: every integer
// between the least and the greatest sum of the atoms' candidate charges (a
// ground atom its own charge) misses it, or it and the sums before it over
// the same atoms allow no common value there. An atom of open charge without
// candidates leaves every sum holding it reachable.

#include <optional>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/chemistry/valence/atom_candidates.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry::detail {

struct ChargePlans {
  enum class Kind : std::uint8_t { Plans, Ambiguous, Missed, Budget };
  Kind kind = Kind::Plans;
  // Plans: the completions narrowed by each plan, best first.
  std::vector<AtomCompletions> plans;
  // Plans: the atoms some plan narrows (ascending). Otherwise the atoms left
  // open (ascending).
  std::vector<AtomId> atoms;
};

inline constexpr std::size_t max_charge_plans = 16;

ChargePlans plan_charges(const ir::Molecule& m, const AtomCompletions& completions, bool aromatic_choices);

// Whether a bond is drawn aromatic (its aromatic constraint a literal true).
bool aromatic_bond(const ir::BondForm& b);

// A carbon whose bonds are all single and none aromatic, in no aromatic
// system and declaring no aromatic valence: it keeps its least charge unless
// that charge keeps the net from nearer zero (see above).
bool saturated_carbon(const ir::Molecule& m, AtomId a, const ir::AtomForm& f);

// The charge of a carbon of single bonds that closes a cycle of 4n + 2 π
// electrons with the double bonds drawn around it (-1: its pair, as the CH
// of cyclopentadienide drawn Kekulé; +1: its empty orbital, as tropylium's),
// else 0. The cycle is the atoms of one double bond each that `a` reaches
// through one another, joined to it by bonds on cycles (a fused benzene
// ring's atoms, not a vinyl group's), each holding its double bond's
// partner, read up to 48 atoms; `cycle`, where given, gets its atoms but `a`.
// So too +1 for the meso carbon of a dipyrrin chelate drawn with aromatic
// rings (BODIPY's), whose empty orbital joins its two rings.
std::int64_t closing_charge(const ir::Molecule& m, AtomId a, std::vector<AtomId>* cycle = nullptr);

// Whether a charge `q` on atom `a` (of form `f` in `m`) is a saturated
// carbon's: not the charge that closes its cycle (closing_charge).
bool saturated_charge(const ir::Molecule& m, AtomId a, const ir::AtomForm& f, std::int64_t q);

// Whether the charges of `resolved` (the molecule completed, its atoms as
// in `m`) are a plan of `plan_charges` of the best rank (the net charge and
// the ranks 1 to 4), though it may be one of more plans than kept.
bool ranks_best(const ir::Molecule& m, const AtomCompletions& completions, bool aromatic_choices,
                const ir::Molecule& resolved);

std::optional<ir::MoleculeConstraint> unreachable_charge_sum(const ir::Molecule& m, const AtomCompletions& completions);

}  // namespace vesk::chemistry::detail
