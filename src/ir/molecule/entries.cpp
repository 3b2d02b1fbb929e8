/*
 * Builds a molecule from entry arrays, either handing back an integrity error as a value or
 * stopping with its message. The entries are consumed on the way: forms, ligand frames and
 * constraints move into the molecule's parts.
 */
#include "vesk/ir/molecule/entries.hpp"

#include <utility>

#include "molecule_parts.hpp"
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
  // The conversions below turn ids into graph nodes and edges without looking at them again, so
  // this check has to come first.
  if (auto missing = first_unavailable_reference(e, DativeOrder::DonorsFirst, itself))
    return std::unexpected(E{E::UnavailableReference{*missing}});

  // The atom count is read here, before the atom forms are moved out below.
  auto [graph, bond_forms] = graph_of_bonds(e.atoms.size(), e.bonds);
  Molecule m(
      SharedParts{Cow<Graph>(std::move(graph)), Cow<std::vector<AtomForm>>(std::move(e.atoms)),
                  detail::part_of(std::move(bond_forms)),
                  detail::set_part<DativeBondSet>(relation_entries<DativeBondSet>(e.dative_bonds)),
                  detail::set_part<AromaticSystemSet>(relation_entries<AromaticSystemSet>(e.aromatic_systems)),
                  detail::set_part<MulticenterBondSet>(relation_entries<MulticenterBondSet>(e.multicenter_bonds)),
                  detail::set_part<NoncovalentBondSet>(relation_entries<NoncovalentBondSet>(e.noncovalent_bonds)),
                  detail::set_part<StereoAtomSet>(relation_entries<StereoAtomSet>(e.stereo_atoms)),
                  detail::set_part<StereoBondSet>(relation_entries<StereoBondSet>(e.stereo_bonds)),
                  Constraints(std::move(e.constraints))});
  // Runs last because it needs the assembled molecule; on an error `m` is dropped and only the
  // error leaves.
  if (auto error = check_integrity(m)) return std::unexpected(std::move(*error));
  return m;
}

Molecule Molecule::from_entries(MoleculeEntries entries) {
  auto m = try_from_entries(std::move(entries));
  if (!m) stopf("invalid molecule entries: {}", m.error().message());
  return std::move(*m);
}

}  // namespace vesk::ir
