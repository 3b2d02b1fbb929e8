#include "vesk/ir/molecule/entries.hpp"

#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/entry_check.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace vesk::ir {

namespace {

using E = MoleculeIntegrityError;

std::vector<NodeId> nodes_of(const std::vector<AtomId>& atoms) {
  std::vector<NodeId> out;
  out.reserve(atoms.size());
  for (AtomId a : atoms) out.push_back(NodeId(a.value));
  return out;
}

}  // namespace

std::expected<Molecule, MoleculeIntegrityError> Molecule::try_from_entries(MoleculeEntries e) {
  const auto itself = [](const Constraint& c) -> const Constraint& { return c; };
  if (auto missing = first_unavailable_reference(e, DativeOrder::DonorsFirst, itself))
    return std::unexpected(E{E::UnavailableReference{*missing}});

  std::vector<graph::Endpoints> edges;
  std::vector<BondForm> bond_forms;
  edges.reserve(e.bonds.size());
  bond_forms.reserve(e.bonds.size());
  for (BondEntry& b : e.bonds) {
    edges.emplace_back(NodeId(b.first.value), NodeId(b.second.value));
    bond_forms.push_back(std::move(b.form));
  }
  Graph graph = Graph::new_(e.atoms.size(), std::span<const graph::Endpoints>(edges));
  edges = {};

  std::vector<DativeBondSet::Entry> dative;
  dative.reserve(e.dative_bonds.size());
  for (DativeBondEntry& d : e.dative_bonds)
    dative.push_back({{NodeId(d.acceptor.value)}, nodes_of(d.donors), std::move(d.form)});
  std::vector<AromaticSystemSet::Entry> aromatic;
  aromatic.reserve(e.aromatic_systems.size());
  for (AromaticSystemEntry& s : e.aromatic_systems) aromatic.push_back({nodes_of(s.members), std::move(s.form)});
  std::vector<MulticenterBondSet::Entry> multicenter;
  multicenter.reserve(e.multicenter_bonds.size());
  for (MulticenterBondEntry& s : e.multicenter_bonds) multicenter.push_back({nodes_of(s.members), std::move(s.form)});
  std::vector<NoncovalentBondSet::Entry> noncovalent;
  noncovalent.reserve(e.noncovalent_bonds.size());
  for (NoncovalentBondEntry& n : e.noncovalent_bonds)
    noncovalent.push_back({{NodeId(n.first.value), NodeId(n.second.value)}, std::move(n.form)});
  std::vector<StereoAtomSet::Entry> stereo_atoms;
  stereo_atoms.reserve(e.stereo_atoms.size());
  for (StereoAtomEntry& s : e.stereo_atoms)
    stereo_atoms.push_back({{NodeId(s.site.value)}, std::move(s.frame), std::move(s.form)});
  std::vector<StereoBondSet::Entry> stereo_bonds;
  stereo_bonds.reserve(e.stereo_bonds.size());
  for (StereoBondEntry& s : e.stereo_bonds)
    stereo_bonds.push_back({{EdgeId(s.site.value)}, std::move(s.frame), std::move(s.form)});

  Molecule m =
      from_parts(std::move(graph), std::move(e.atoms), std::move(bond_forms), DativeBondSet::new_(std::move(dative)),
                 AromaticSystemSet::new_(std::move(aromatic)), MulticenterBondSet::new_(std::move(multicenter)),
                 NoncovalentBondSet::new_(std::move(noncovalent)), StereoAtomSet::new_(std::move(stereo_atoms)),
                 StereoBondSet::new_(std::move(stereo_bonds)), Constraints(std::move(e.constraints)));
  if (auto error = check_integrity(m)) return std::unexpected(std::move(*error));
  return m;
}

Molecule Molecule::from_entries(MoleculeEntries entries) {
  auto m = try_from_entries(std::move(entries));
  if (!m) stopf("invalid molecule entries: {}", m.error().message());
  return std::move(*m);
}

}  // namespace vesk::ir
