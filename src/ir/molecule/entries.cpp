#include "vesk/ir/molecule/entries.hpp"

#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace vesk::ir {

namespace {

using E = MoleculeIntegrityError;

// Every reference against the entry arrays, in the documented order.
std::optional<Entity> first_unavailable(const MoleculeEntries& e) {
  const std::size_t atoms = e.atoms.size();
  auto missing = [&](AtomId a) { return a.index() >= atoms; };
  for (const BondEntry& b : e.bonds) {
    if (missing(b.first)) return b.first;
    if (missing(b.second)) return b.second;
  }
  for (const DativeBondEntry& d : e.dative_bonds) {
    for (AtomId a : d.donors)
      if (missing(a)) return a;
    if (missing(d.acceptor)) return d.acceptor;
  }
  for (const AromaticSystemEntry& s : e.aromatic_systems)
    for (AtomId a : s.members)
      if (missing(a)) return a;
  for (const MulticenterBondEntry& s : e.multicenter_bonds)
    for (AtomId a : s.members)
      if (missing(a)) return a;
  for (const NoncovalentBondEntry& n : e.noncovalent_bonds) {
    if (missing(n.first)) return n.first;
    if (missing(n.second)) return n.second;
  }
  for (const StereoAtomEntry& s : e.stereo_atoms) {
    if (missing(s.site)) return s.site;
    for (const StereoLigand& l : s.frame)
      if (missing(l.atom_id)) return l.atom_id;
  }
  for (const StereoBondEntry& s : e.stereo_bonds) {
    if (s.site.index() >= e.bonds.size()) return s.site;
    for (const StereoLigand& l : s.frame)
      if (missing(l.atom_id)) return l.atom_id;
  }
  const std::size_t counts[] = {atoms,
                                e.bonds.size(),
                                e.dative_bonds.size(),
                                e.aromatic_systems.size(),
                                e.multicenter_bonds.size(),
                                e.noncovalent_bonds.size(),
                                e.stereo_atoms.size(),
                                e.stereo_bonds.size()};
  auto exists = [&](Entity x) { return x.number() < counts[static_cast<std::size_t>(x.kind())]; };
  for (const Constraint& c : e.constraints)
    if (auto m = validate_constraint_references(c, exists)) return m;
  return std::nullopt;
}

std::vector<NodeId> nodes_of(const std::vector<AtomId>& atoms) {
  std::vector<NodeId> out;
  out.reserve(atoms.size());
  for (AtomId a : atoms) out.push_back(NodeId(a.value));
  return out;
}

}  // namespace

std::expected<Molecule, MoleculeIntegrityError> Molecule::try_from_entries(MoleculeEntries e) {
  if (auto missing = first_unavailable(e)) return std::unexpected(E{E::UnavailableReference{*missing}});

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
