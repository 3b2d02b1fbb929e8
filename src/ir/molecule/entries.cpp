#include "vesk/ir/molecule/entries.hpp"

#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/entry_assembly.hpp"
#include "vesk/ir/molecule/entry_check.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace vesk::ir {

namespace {

using E = MoleculeIntegrityError;

}  // namespace

std::expected<Molecule, MoleculeIntegrityError> Molecule::try_from_entries(MoleculeEntries e) {
  const auto itself = [](const Constraint& c) -> const Constraint& { return c; };
  if (auto missing = first_unavailable_reference(e, DativeOrder::DonorsFirst, itself))
    return std::unexpected(E{E::UnavailableReference{*missing}});

  auto [graph, bond_forms] = graph_of_bonds(e.atoms.size(), e.bonds);
  Molecule m = from_parts(std::move(graph), std::move(e.atoms), std::move(bond_forms),
                          DativeBondSet::new_(relation_entries<DativeBondSet>(e.dative_bonds)),
                          AromaticSystemSet::new_(relation_entries<AromaticSystemSet>(e.aromatic_systems)),
                          MulticenterBondSet::new_(relation_entries<MulticenterBondSet>(e.multicenter_bonds)),
                          NoncovalentBondSet::new_(relation_entries<NoncovalentBondSet>(e.noncovalent_bonds)),
                          StereoAtomSet::new_(relation_entries<StereoAtomSet>(e.stereo_atoms)),
                          StereoBondSet::new_(relation_entries<StereoBondSet>(e.stereo_bonds)),
                          Constraints(std::move(e.constraints)));
  if (auto error = check_integrity(m)) return std::unexpected(std::move(*error));
  return m;
}

Molecule Molecule::from_entries(MoleculeEntries entries) {
  auto m = try_from_entries(std::move(entries));
  if (!m) stopf("invalid molecule entries: {}", m.error().message());
  return std::move(*m);
}

}  // namespace vesk::ir
