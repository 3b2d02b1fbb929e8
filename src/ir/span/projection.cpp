/*
 * Turns a union frame into the flat entries of one side by renumbering. An id table per family is
 * built first, for the whole span, because bonds, relations, stereo entities and constraints all
 * name entities of other families through it. The families are then walked in union order, absent
 * entities are skipped, and each survivor's participants are translated through the tables.
 * Constraints come last and need the same tables in the form of an IdRemapping.
 */
#include "vesk/ir/span/projection.hpp"

#include <utility>

#include "span_impl.hpp"

namespace vesk::ir {

namespace span_detail {

SideIds side_ids(const ReactionSpan& span, Side side) {
  SideIds out;
  auto put = [&out](EntityKind k, std::vector<std::uint32_t> v) {
    out.ids[static_cast<std::size_t>(k)] = std::move(v);
  };
  put(EntityKind::Atom, side_id_map(span.atoms(), side));
  put(EntityKind::Bond, side_id_map(span.bonds(), side));
  put(EntityKind::DativeBond, side_id_map(span.dative_bonds().forms(), side));
  put(EntityKind::AromaticSystem, side_id_map(span.aromatic_systems().forms(), side));
  put(EntityKind::MulticenterBond, side_id_map(span.multicenter_bonds().forms(), side));
  put(EntityKind::NoncovalentBond, side_id_map(span.noncovalent_bonds().forms(), side));
  put(EntityKind::StereoAtom, side_id_map(span.stereo_atoms().forms(), side));
  put(EntityKind::StereoBond, side_id_map(span.stereo_bonds().forms(), side));
  return out;
}

// Recasts the side tables as the remapping that constraints take, and records which noncovalent
// bonds have their two ends change order under the new numbering.
IdRemapping to_id_remapping(const SideIds& ids, const NoncovalentBondSpanSet& noncovalent_bonds) {
  IdRemapping m;
  fill(m.atoms, ids.of(EntityKind::Atom));
  fill(m.bonds, ids.of(EntityKind::Bond));
  fill(m.dative_bonds, ids.of(EntityKind::DativeBond));
  fill(m.aromatic_systems, ids.of(EntityKind::AromaticSystem));
  fill(m.multicenter_bonds, ids.of(EntityKind::MulticenterBond));
  fill(m.noncovalent_bonds, ids.of(EntityKind::NoncovalentBond));
  fill(m.stereo_atoms, ids.of(EntityKind::StereoAtom));
  fill(m.stereo_bonds, ids.of(EntityKind::StereoBond));
  for (std::size_t r = 0; r < noncovalent_bonds.len(); ++r) {
    const auto& ends = noncovalent_bonds.participants(graph::RelationId::from_index(r));
    // Ids of present atoms rise with their union ids, but absent atoms are numbered after all
    // present ones, so order can flip. With union atom 0 absent and 1 and 2 present, the ids
    // become 2, 0, 1, and a bond stored with ends 0, 1 now reads 2, 0 and is listed as swapped.
    if (ids.atom(ends[1]) < ids.atom(ends[0])) m.swapped_noncovalent_bonds.push_back(NoncovalentBondId::from_index(r));
  }
  return m;
}

}  // namespace span_detail

using span_detail::form_on;
using span_detail::on_side;

// Example: atoms kept, added, kept get left ids 0, 2, 1. A kept bond between union atoms 0 and 2
// is therefore written with ends 0 and 1 on the left, but 0 and 2 on the right.
MoleculeEntries ReactionSpan::project_entries(Side side) const {
  const span_detail::SideIds ids = span_detail::side_ids(*this, side);
  using graph::RelationId;
  MoleculeEntries e;
  e.atoms.reserve(atoms_.size());
  e.bonds.reserve(bonds_.size());
  e.dative_bonds.reserve(dative_bonds_.len());
  e.aromatic_systems.reserve(aromatic_systems_.len());
  e.multicenter_bonds.reserve(multicenter_bonds_.len());
  e.noncovalent_bonds.reserve(noncovalent_bonds_.len());
  e.stereo_atoms.reserve(stereo_atoms_.len());
  e.stereo_bonds.reserve(stereo_bonds_.len());

  // An entry's position is its id, so every family must be pushed in ascending union order with
  // exactly the absent ones skipped; otherwise the ids in the tables would point at other entries.
  for (const AtomSpan& s : atoms_)
    if (on_side(s, side)) e.atoms.push_back(form_on(s, side));

  for (std::size_t i = 0; i < bonds_.size(); ++i) {
    if (!on_side(bonds_[i], side)) continue;
    const auto [a, b] = graph_.edge_endpoints(EdgeId::from_index(i));
    e.bonds.push_back(BondEntry{ids.atom(a), ids.atom(b), form_on(bonds_[i], side)});
  }

  for (std::size_t r = 0; r < dative_bonds_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    const DativeBondSpan& s = dative_bonds_.form(id);
    if (!on_side(s, side)) continue;
    // The set stores the acceptor as first participant and the donors as second; the entry takes
    // the donors first.
    e.dative_bonds.push_back(DativeBondEntry{ids.atoms(dative_bonds_.participants_2(id)),
                                             ids.atom(dative_bonds_.participants_1(id)[0]), form_on(s, side)});
  }
  for (std::size_t r = 0; r < aromatic_systems_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    const AromaticSystemSpan& s = aromatic_systems_.form(id);
    if (!on_side(s, side)) continue;
    e.aromatic_systems.push_back(AromaticSystemEntry{ids.atoms(aromatic_systems_.participants(id)), form_on(s, side)});
  }
  for (std::size_t r = 0; r < multicenter_bonds_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    const MulticenterBondSpan& s = multicenter_bonds_.form(id);
    if (!on_side(s, side)) continue;
    e.multicenter_bonds.push_back(
        MulticenterBondEntry{ids.atoms(multicenter_bonds_.participants(id)), form_on(s, side)});
  }
  for (std::size_t r = 0; r < noncovalent_bonds_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    const NoncovalentBondSpan& s = noncovalent_bonds_.form(id);
    if (!on_side(s, side)) continue;
    const auto& ends = noncovalent_bonds_.participants(id);
    e.noncovalent_bonds.push_back(NoncovalentBondEntry{ids.atom(ends[0]), ids.atom(ends[1]), form_on(s, side)});
  }
  for (std::size_t r = 0; r < stereo_atoms_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    const StereoAtomSpan& s = stereo_atoms_.form(id);
    if (!on_side(s, side)) continue;
    // The ligand frame must keep its order, since the stereo form is expressed relative to it.
    e.stereo_atoms.push_back(StereoAtomEntry{ids.atom(stereo_atoms_.participants_1(id)[0]),
                                             ids.ligands(stereo_atoms_.participants_2(id)), form_on(s, side)});
  }
  for (std::size_t r = 0; r < stereo_bonds_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    const StereoBondSpan& s = stereo_bonds_.form(id);
    if (!on_side(s, side)) continue;
    // The site is a union bond, so it goes through the bond table, while the ligands name atoms.
    e.stereo_bonds.push_back(StereoBondEntry{ids.bond(stereo_bonds_.participants_1(id)[0]),
                                             ids.ligands(stereo_bonds_.participants_2(id)), form_on(s, side)});
  }

  bool any_constraint = false;
  for (const ConstraintSpan& c : constraints_) any_constraint |= side == Side::Left ? c.on_left() : c.on_right();
  // The remapping covers every family, so it is built only when some constraint holds on this
  // side.
  if (any_constraint) {
    const IdRemapping m = span_detail::to_id_remapping(ids, noncovalent_bonds_);
    for (const ConstraintSpan& c : constraints_)
      if (side == Side::Left ? c.on_left() : c.on_right()) e.constraints.push_back(Constraint(c.constraint()).remap(m));
  }
  return e;
}

// The projected entries are unchecked; validation happens in Molecule::from_entries. Each call
// projects and builds anew, so callers that need the molecule repeatedly should hold on to it.
Molecule ReactionSpan::lhs() const { return Molecule::from_entries(project_entries(Side::Left)); }
Molecule ReactionSpan::rhs() const { return Molecule::from_entries(project_entries(Side::Right)); }

}  // namespace vesk::ir
