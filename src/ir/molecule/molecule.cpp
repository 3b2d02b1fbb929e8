/*
 * Builds a molecule from its parts, hands out views of its entries by id, and answers
 * whole-molecule questions: whether every value is settled, whether two molecules are equal, and
 * which parts they share. Atom and bond ids double as node and edge ids of the graph, while the
 * other families use the id as the relation index in their own set. Each lookup checks the range
 * first and then fills a view with pointers into the molecule, so a view must not outlive the
 * molecule or a change to the part it points into.
 */
#include "vesk/ir/molecule/molecule.hpp"

#include <utility>

#include "molecule_parts.hpp"
#include "vesk/base/stop.hpp"

namespace vesk::ir {

namespace {

// Keeps the order of the frame but drops ligands of other kinds, so the result can be shorter than
// the frame and its positions need not match frame positions.
std::vector<AtomId> atom_ligand_atoms(std::span<const StereoLigand> frame) {
  std::vector<AtomId> out;
  for (const StereoLigand& l : frame)
    if (l.kind == StereoLigandKind::Atom) out.push_back(l.atom_id);
  return out;
}

// Bridges a family's typed id to the relation id its set expects; the number is unchanged, only
// the type differs. With `len` 3, ids 0 to 2 pass and 3 stops, and an empty family refuses every
// id.
template <class Id>
graph::RelationId checked(Id id, std::size_t len, const char* message) {
  if (id.index() >= len) [[unlikely]]
    stop(message);
  return graph::RelationId(id.value);
}

bool lit(const NumForm& f) { return f.kind() == NumForm::Kind::Lit; }
// Both halves must be literal: a known count with an open multiplicity is still unsettled.
bool lit(const UnpairedElectronsForm& f) { return lit(f.count) && lit(f.multiplicity); }

}  // namespace

std::vector<AtomId> DativeBondView::donor_ids() const { return detail::atom_ids_of(donors); }
// Donors come first in stored order and the acceptor is last, so the final element can be relied
// on to be the acceptor.
std::vector<AtomId> DativeBondView::atom_ids() const {
  std::vector<AtomId> out = donor_ids();
  out.push_back(acceptor);
  return out;
}
std::vector<AtomId> AromaticSystemView::atom_ids() const { return detail::atom_ids_of(members); }
std::vector<AtomId> MulticenterBondView::atom_ids() const { return detail::atom_ids_of(members); }
std::vector<AtomId> StereoAtomView::atom_ligand_ids() const { return atom_ligand_atoms(ligands); }
std::vector<AtomId> StereoBondView::atom_ligand_ids() const { return atom_ligand_atoms(ligands); }

// Takes the parts as given: entry i of `atoms` is read as the form of node i, and entry i of
// `bonds` as that of edge i, so the caller must keep them aligned. Families pass through
// `part_of`, so an empty one costs no allocation; the graph and atom list always get a part of
// their own.
Molecule Molecule::from_parts(Graph graph, std::vector<AtomForm> atoms, std::vector<BondForm> bonds,
                              DativeBondSet dative_bonds, AromaticSystemSet aromatic_systems,
                              MulticenterBondSet multicenter_bonds, NoncovalentBondSet noncovalent_bonds,
                              StereoAtomSet stereo_atoms, StereoBondSet stereo_bonds, Constraints constraints) {
  return Molecule(SharedParts{
      Cow<Graph>(std::move(graph)), Cow<std::vector<AtomForm>>(std::move(atoms)), detail::part_of(std::move(bonds)),
      detail::part_of(std::move(dative_bonds)), detail::part_of(std::move(aromatic_systems)),
      detail::part_of(std::move(multicenter_bonds)), detail::part_of(std::move(noncovalent_bonds)),
      detail::part_of(std::move(stereo_atoms)), detail::part_of(std::move(stereo_bonds)), std::move(constraints)});
}

NodeId detail::atom_node(const Molecule& m, AtomId a) {
  check(a.index() < m.atom_count(), "atom id must refer to an atom in this molecule");
  return NodeId(a.value);
}

EdgeId detail::bond_edge(const Molecule& m, BondId b) {
  check(b.index() < m.bond_count(), "bond id must refer to a bond in this molecule");
  return EdgeId(b.value);
}

AtomView Molecule::atom(AtomId id) const {
  // The id is tested against the form list as well as the atom count, because the list is indexed
  // without a check just below.
  if (id.index() >= atom_count() || id.index() >= atoms_->size()) [[unlikely]]
    stop("atom id must refer to an atom in this molecule");
  return AtomView{&(*atoms_)[id.index()], this, id};
}

BondView Molecule::bond(BondId id) const {
  if (id.index() >= bond_count() || id.index() >= bonds_->size()) [[unlikely]]
    stop("bond id must refer to a bond in this molecule");
  // The two ends come from the graph, not from the bond form, so their order is the one the graph
  // gives.
  const auto [a, b] = graph().edge_endpoints(EdgeId(id.value));
  return BondView{&(*bonds_)[id.index()], this, {AtomId(a.value), AtomId(b.value)}, id};
}

DativeBondView Molecule::dative_bond(DativeBondId id) const {
  const auto r = checked(id, dative_bond_count(), "dative bond id must refer to a dative bond in this molecule");
  const DativeBondSet& s = dative_bonds();
  // The first participant list holds the acceptor at position 0; the second holds the donors.
  return DativeBondView{s.participants_2(r), &s.form(r), this, id, AtomId(s.participants_1(r)[0].value)};
}

AromaticSystemView Molecule::aromatic_system(AromaticSystemId id) const {
  const auto r =
      checked(id, aromatic_system_count(), "aromatic system id must refer to an aromatic system in this molecule");
  const AromaticSystemSet& s = aromatic_systems();
  return AromaticSystemView{s.participants(r), &s.form(r), this, id};
}

MulticenterBondView Molecule::multicenter_bond(MulticenterBondId id) const {
  const auto r =
      checked(id, multicenter_bond_count(), "multicenter bond id must refer to a multicenter bond in this molecule");
  const MulticenterBondSet& s = multicenter_bonds();
  return MulticenterBondView{s.participants(r), &s.form(r), this, id};
}

NoncovalentBondView Molecule::noncovalent_bond(NoncovalentBondId id) const {
  const auto r =
      checked(id, noncovalent_bond_count(), "noncovalent bond id must refer to a noncovalent bond in this molecule");
  const NoncovalentBondSet& s = noncovalent_bonds();
  // The ends keep their stored order, which is the order `note_noncovalent_end_swaps` compares.
  const auto& p = s.participants(r);
  return NoncovalentBondView{&s.form(r), this, {AtomId(p[0].value), AtomId(p[1].value)}, id};
}

StereoAtomView Molecule::stereo_atom(StereoAtomId id) const {
  const auto r = checked(id, stereo_atom_count(), "stereo atom id must refer to a stereo atom in this molecule");
  const StereoAtomSet& s = stereo_atoms();
  return StereoAtomView{s.participants_2(r), &s.form(r), this, id, AtomId(s.participants_1(r)[0].value)};
}

StereoBondView Molecule::stereo_bond(StereoBondId id) const {
  const auto r = checked(id, stereo_bond_count(), "stereo bond id must refer to a stereo bond in this molecule");
  const StereoBondSet& s = stereo_bonds();
  // Unlike a stereo atom, the centre here is a bond, so the first participant's number is read as
  // a bond id.
  return StereoBondView{s.participants_2(r), &s.form(r), this, id, BondId(s.participants_1(r)[0].value)};
}

// Stops at the first unsettled form. A molecule with no entries is concrete, and the constraints
// are not consulted.
bool Molecule::is_concrete() const {
  for (const AtomForm& a : *atoms_) {
    const auto mass = a.isotope_mass.kind();
    if (a.element.kind() != ElementForm::Kind::Lit) return false;
    // Natural isotope mass counts as settled alongside a literal one.
    if (mass != IsotopeMassForm::Kind::Natural && mass != IsotopeMassForm::Kind::Lit) return false;
    if (!lit(a.charge) || !lit(a.implicit_hydrogens) || !lit(a.lone_pairs) || !lit(a.unpaired_electrons)) return false;
  }
  for (const BondForm& b : *bonds_)
    if (!lit(b.order) || !lit(b.charge) || !lit(b.unpaired_electrons)) return false;
  for (const DativeBondForm& d : dative_bonds().forms())
    if (!lit(d.order)) return false;
  // The electrons need only be determined, a looser test than the literal charge and unpaired
  // electrons.
  auto electron_system = [](const auto& f) {
    return !is_undetermined(f.electrons) && lit(f.charge) && lit(f.unpaired_electrons);
  };
  for (const AromaticSystemForm& f : aromatic_systems().forms())
    if (!electron_system(f)) return false;
  for (const MulticenterBondForm& f : multicenter_bonds().forms())
    if (!electron_system(f)) return false;
  for (const NoncovalentBondForm& f : noncovalent_bonds().forms())
    if (!f.kind.lit_value()) return false;
  for (const StereoAtomForm& f : stereo_atoms().forms())
    if (!is_ground(f.configuration)) return false;
  for (const StereoBondForm& f : stereo_bonds().forms())
    if (!is_ground(f.configuration)) return false;
  return true;
}

// Compares part by part under the existing numbering; no attempt is made to match atoms that are
// numbered differently.
bool operator==(const Molecule& a, const Molecule& b) {
  return a.graph_ == b.graph_ && a.atoms_ == b.atoms_ && a.bonds_ == b.bonds_ && a.dative_bonds_ == b.dative_bonds_ &&
         a.aromatic_systems_ == b.aromatic_systems_ && a.multicenter_bonds_ == b.multicenter_bonds_ &&
         a.noncovalent_bonds_ == b.noncovalent_bonds_ && a.stereo_atoms_ == b.stereo_atoms_ &&
         a.stereo_bonds_ == b.stereo_bonds_ && a.constraints_ == b.constraints_;
}

void Molecule::debug_fmt(DebugOut& out) const {
  // The graph appears only as its two counts, so connectivity has to be looked up elsewhere when
  // two outputs look alike.
  out.record("Molecule")
      .field("node_count", graph().node_count())
      .field("edge_count", graph().edge_count())
      .field("atoms", *atoms_)
      .field("bonds", *bonds_)
      .field("dative_bonds", dative_bonds())
      .field("aromatic_systems", aromatic_systems())
      .field("multicenter_bonds", multicenter_bonds())
      .field("noncovalent_bonds", noncovalent_bonds())
      .field("stereo_atoms", stereo_atoms())
      .field("stereo_bonds", stereo_bonds())
      .field("constraints", constraints_)
      .finish();
}

// The atom mapping in `m` must be complete before this runs. Ids are recorded in the source's
// numbering, in ascending order.
void note_noncovalent_end_swaps(IdRemapping& m, const Molecule& source) {
  // Clearing first keeps a repeated call from listing a bond twice.
  m.swapped_noncovalent_bonds.clear();
  const NoncovalentBondSet& s = source.noncovalent_bonds();
  for (std::size_t r = 0; r < s.len(); ++r) {
    const auto& ends = s.participants(graph::RelationId::from_index(r));
    // A bond is noted when its second end maps below its first: ends mapped to 7 and 3 are
    // recorded, ends mapped to 3 and 7 are not.
    if (m.map(AtomId(ends[1].value)) < m.map(AtomId(ends[0].value)))
      m.swapped_noncovalent_bonds.push_back(NoncovalentBondId::from_index(r));
  }
}

Molecule::Sharing Molecule::shared_parts() const {
  // The values are positional and must follow the field order of `Sharing`. A family that
  // `from_parts` found empty can report as shared with no second molecule around, since the common
  // empty part is also held by its static owner.
  return Sharing{graph_.is_shared(),
                 atoms_.is_shared(),
                 bonds_.is_shared(),
                 dative_bonds_.is_shared(),
                 aromatic_systems_.is_shared(),
                 multicenter_bonds_.is_shared(),
                 noncovalent_bonds_.is_shared(),
                 stereo_atoms_.is_shared(),
                 stereo_bonds_.is_shared()};
}

// Tests for the same storage, not equal contents. Two unrelated molecules can still share a family
// here when both hold the common empty part.
Molecule::Sharing Molecule::parts_shared_with(const Molecule& o) const {
  return Sharing{graph_.shares_with(o.graph_),
                 atoms_.shares_with(o.atoms_),
                 bonds_.shares_with(o.bonds_),
                 dative_bonds_.shares_with(o.dative_bonds_),
                 aromatic_systems_.shares_with(o.aromatic_systems_),
                 multicenter_bonds_.shares_with(o.multicenter_bonds_),
                 noncovalent_bonds_.shares_with(o.noncovalent_bonds_),
                 stereo_atoms_.shares_with(o.stereo_atoms_),
                 stereo_bonds_.shares_with(o.stereo_bonds_)};
}

}  // namespace vesk::ir
