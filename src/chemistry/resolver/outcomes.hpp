#pragma once
// The outcomes the resolver's steps answer with (private to the chemistry
// layer): a contradiction, an error, and an underdetermined result whose
// report names the atoms left open.

#include <utility>
#include <vector>

#include "vesk/chemistry/resolver/resolver.hpp"

namespace vesk::chemistry::detail {

inline ResolveOutcome contradictory(ResolveContradiction::Variant c) {
  return ResolveSolution::contradictory({std::move(c)});
}
inline ResolveOutcome failed(ResolveError::Variant e) { return std::unexpected(ResolveError{std::move(e)}); }

// Whether the bond steps have completed the charges and unpaired electrons
// of the bonds and multicenter bonds of the molecule a report reads.
enum class BondElectrons : bool { Open, Completed };

// An underdetermined result whose report names the atoms of `m` left open,
// beside those the report already names so; when neither its unresolved
// atoms nor those reasons name any, the atoms of `m` that keep it from
// being concrete.
ResolveOutcome underdetermined(ResolveReport report, const ir::Molecule& m, bool counts,
                               BondElectrons electrons = BondElectrons::Open);
ResolveOutcome underdetermined(std::vector<AtomId> tie_breaks, const ir::Molecule& m, bool counts,
                               BondElectrons electrons = BondElectrons::Open);

// Set on this thread whenever an aromatic selection of the resolver searched
// a component's readings best first, past the budget of trying them one by
// one; whoever reads it clears it first.
bool& aromatic_search_seen();

}  // namespace vesk::chemistry::detail
