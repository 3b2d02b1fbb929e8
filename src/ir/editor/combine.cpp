/*
 * Joins molecules by renumbering: an entity keeps its place within its own input, and its id grows
 * by the number of entities of the same family that come before that input. combine_all collects
 * the shifted entries of all inputs in one MoleculeEntries and builds the result once, while
 * combine_from appends one molecule to a receiver through a MoleculeEditor. Both use the same
 * offset helpers, so the ids in participants, constraints and the returned correspondences agree.
 * Offsets are arrays indexed by family, and an offset may grow only after everything of the
 * current input has been shifted by it.
 */
#include "vesk/ir/editor/combine.hpp"

#include <array>
#include <optional>

#include "vesk/base/stop.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/entries.hpp"

namespace vesk::ir {

// Maps left id i to offset + i for each i below count; right_count is the size of the target side,
// which also holds ids that are no image. With offset 3, count 2 and right_count 5 the images are
// 3 and 4. A count of zero gives an empty image list.
template <class Id>
graph::Correspondence<Id> offset_correspondence(std::uint32_t offset, std::size_t count, std::uint64_t right_count) {
  std::vector<Id> images;
  images.reserve(count);
  for (std::size_t i = 0; i < count; ++i) images.push_back(Id(offset + static_cast<std::uint32_t>(i)));
  return graph::Correspondence<Id>::from_images(images, right_count);
}

// The template body lives in this source file, so other sources can link only the id types
// instantiated here. A new entity family needs its own line.
template graph::Correspondence<AtomId> offset_correspondence<AtomId>(std::uint32_t, std::size_t, std::uint64_t);
template graph::Correspondence<BondId> offset_correspondence<BondId>(std::uint32_t, std::size_t, std::uint64_t);
template graph::Correspondence<DativeBondId> offset_correspondence<DativeBondId>(std::uint32_t, std::size_t,
                                                                                 std::uint64_t);
template graph::Correspondence<AromaticSystemId> offset_correspondence<AromaticSystemId>(std::uint32_t, std::size_t,
                                                                                         std::uint64_t);
template graph::Correspondence<MulticenterBondId> offset_correspondence<MulticenterBondId>(std::uint32_t, std::size_t,
                                                                                           std::uint64_t);
template graph::Correspondence<NoncovalentBondId> offset_correspondence<NoncovalentBondId>(std::uint32_t, std::size_t,
                                                                                           std::uint64_t);
template graph::Correspondence<StereoAtomId> offset_correspondence<StereoAtomId>(std::uint32_t, std::size_t,
                                                                                 std::uint64_t);
template graph::Correspondence<StereoBondId> offset_correspondence<StereoBondId>(std::uint32_t, std::size_t,
                                                                                 std::uint64_t);

namespace {

// The eight family counts, in family order.
using Counts = std::array<std::size_t, entity_kind_count>;

// Ids are 32 bits wide while counts are summed in 64, and the cast drops the high bits without a
// check. The combined count of each family therefore has to fit in 32 bits.
std::uint32_t u32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// Expects `out` to start empty, since emplace leaves a key that is already present unchanged.
template <class Id>
void fill_offset(std::unordered_map<Id, Id>& out, std::uint64_t offset, std::uint64_t count) {
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) out.emplace(Id(u32(i)), Id(u32(offset + i)));
}

// Every id i of a molecule with counts `count` to offset + i.
IdRemapping offset_remapping(const Counts& offset, const Counts& count) {
  // The array index is the family's place in Counts. A swapped index would still compile and would
  // renumber one family by the offset of another.
  IdRemapping m;
  fill_offset(m.atoms, offset[0], count[0]);
  fill_offset(m.bonds, offset[1], count[1]);
  fill_offset(m.dative_bonds, offset[2], count[2]);
  fill_offset(m.aromatic_systems, offset[3], count[3]);
  fill_offset(m.multicenter_bonds, offset[4], count[4]);
  fill_offset(m.noncovalent_bonds, offset[5], count[5]);
  fill_offset(m.stereo_atoms, offset[6], count[6]);
  fill_offset(m.stereo_bonds, offset[7], count[7]);
  return m;
}

// Describes the same shift as offset_remapping, but as correspondences for the caller. `count` is
// the size of the input, `right` that of the combined molecule, so right[f] is at least offset[f]
// + count[f] in every family.
MoleculeCorrespondence offset_molecule_correspondence(const Counts& offset, const Counts& count, const Counts& right) {
  return MoleculeCorrespondence{
      offset_correspondence<AtomId>(u32(offset[0]), count[0], right[0]),
      offset_correspondence<BondId>(u32(offset[1]), count[1], right[1]),
      offset_correspondence<DativeBondId>(u32(offset[2]), count[2], right[2]),
      offset_correspondence<AromaticSystemId>(u32(offset[3]), count[3], right[3]),
      offset_correspondence<MulticenterBondId>(u32(offset[4]), count[4], right[4]),
      offset_correspondence<NoncovalentBondId>(u32(offset[5]), count[5], right[5]),
      offset_correspondence<StereoAtomId>(u32(offset[6]), count[6], right[6]),
      offset_correspondence<StereoBondId>(u32(offset[7]), count[7], right[7]),
  };
}

// A node and its atom carry the same number, so turning one into the other while adding the offset
// needs no lookup.
std::vector<AtomId> shifted(std::span<const NodeId> nodes, std::uint32_t offset) {
  std::vector<AtomId> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) out.push_back(AtomId(n.value + offset));
  return out;
}

// Only the atom id moves; the ligand's kind and its place in the list stay, since the stereo form
// is carried over unchanged and is read against them.
std::vector<StereoLigand> shifted_ligands(std::span<const StereoLigand> ligands, std::uint32_t offset) {
  std::vector<StereoLigand> out;
  out.reserve(ligands.size());
  for (const StereoLigand& l : ligands) out.push_back(StereoLigand{AtomId(l.atom_id.value + offset), l.kind});
  return out;
}

}  // namespace

// Runs over the inputs twice: first to add up the family counts, which size the lists and give the
// right side of every correspondence, then to append the shifted entries. For inputs of 3 and 2
// atoms, the second one's atoms 0 and 1 become 3 and 4 on a right side of 5. Pointers must not be
// null, but the same molecule may appear more than once, since each occurrence gets its own
// offsets. An empty span gives a molecule built from no entries and no correspondences.
std::pair<Molecule, std::vector<MoleculeCorrespondence>> combine_all(std::span<const Molecule* const> molecules) {
  Counts total{};
  for (const Molecule* m : molecules) {
    const Counts c = family_counts(*m);
    for (std::size_t f = 0; f < total.size(); ++f) total[f] += c[f];
  }
  std::size_t constraint_total = 0;
  for (const Molecule* m : molecules) constraint_total += m->constraints().size();
  MoleculeEntries e;
  e.atoms.reserve(total[0]);
  e.bonds.reserve(total[1]);
  e.dative_bonds.reserve(total[2]);
  e.aromatic_systems.reserve(total[3]);
  e.multicenter_bonds.reserve(total[4]);
  e.noncovalent_bonds.reserve(total[5]);
  e.stereo_atoms.reserve(total[6]);
  e.stereo_bonds.reserve(total[7]);
  e.constraints.reserve(constraint_total);

  // One correspondence per input, in input order, so maps[i] belongs to molecules[i].
  std::vector<MoleculeCorrespondence> maps;
  maps.reserve(molecules.size());
  Counts offset{};
  const auto rid = [](std::size_t r) { return graph::RelationId::from_index(r); };
  for (const Molecule* mp : molecules) {
    const Molecule& m = *mp;
    const Counts count = family_counts(m);
    const std::uint32_t atom_offset = u32(offset[0]);
    // An atom's id is its position in the list, so appending the forms in order already shifts
    // them.
    e.atoms.insert(e.atoms.end(), m.atom_forms().begin(), m.atom_forms().end());
    // Edge b and bond form b describe the same bond. Walking them in order puts it at offset[1] +
    // b, as the correspondence says.
    for (std::size_t b = 0; b < count[1]; ++b) {
      const auto [x, y] = m.graph().edge_endpoints(EdgeId::from_index(b));
      e.bonds.push_back(BondEntry{AtomId(x.value + atom_offset), AtomId(y.value + atom_offset), m.bond_forms()[b]});
    }
    const DativeBondSet& dative = m.dative_bonds();
    // The second participant list holds the donors, and the first has a single slot for the
    // acceptor.
    for (std::size_t r = 0; r < dative.len(); ++r)
      e.dative_bonds.push_back(DativeBondEntry{shifted(dative.participants_2(rid(r)), atom_offset),
                                               AtomId(dative.participants_1(rid(r))[0].value + atom_offset),
                                               dative.form(rid(r))});
    const AromaticSystemSet& aromatic = m.aromatic_systems();
    for (std::size_t r = 0; r < aromatic.len(); ++r)
      e.aromatic_systems.push_back(
          AromaticSystemEntry{shifted(aromatic.participants(rid(r)), atom_offset), aromatic.form(rid(r))});
    const MulticenterBondSet& multicenter = m.multicenter_bonds();
    for (std::size_t r = 0; r < multicenter.len(); ++r)
      e.multicenter_bonds.push_back(
          MulticenterBondEntry{shifted(multicenter.participants(rid(r)), atom_offset), multicenter.form(rid(r))});
    const NoncovalentBondSet& noncovalent = m.noncovalent_bonds();
    for (std::size_t r = 0; r < noncovalent.len(); ++r) {
      const auto& ends = noncovalent.participants(rid(r));
      e.noncovalent_bonds.push_back(NoncovalentBondEntry{
          AtomId(ends[0].value + atom_offset), AtomId(ends[1].value + atom_offset), noncovalent.form(rid(r))});
    }
    const StereoAtomSet& stereo_atoms = m.stereo_atoms();
    for (std::size_t r = 0; r < stereo_atoms.len(); ++r)
      e.stereo_atoms.push_back(StereoAtomEntry{AtomId(stereo_atoms.participants_1(rid(r))[0].value + atom_offset),
                                               shifted_ligands(stereo_atoms.participants_2(rid(r)), atom_offset),
                                               stereo_atoms.form(rid(r))});
    const StereoBondSet& stereo_bonds = m.stereo_bonds();
    // The fixed participant here is a bond, so it moves by the bond offset while the ligands move
    // by the atom offset. After inputs with 4 atoms and 3 bonds, bond 1 with a ligand at atom 2
    // becomes bond 4 with a ligand at atom 6.
    for (std::size_t r = 0; r < stereo_bonds.len(); ++r)
      e.stereo_bonds.push_back(StereoBondEntry{BondId(stereo_bonds.participants_1(rid(r))[0].value + u32(offset[1])),
                                               shifted_ligands(stereo_bonds.participants_2(rid(r)), atom_offset),
                                               stereo_bonds.form(rid(r))});
    // The remapping holds a hash entry for every entity of the input, so it is built only when
    // there are constraints to rewrite.
    if (!m.constraints().empty()) {
      const IdRemapping map = offset_remapping(offset, count);
      for (const Constraint& c : m.constraints()) e.constraints.push_back(Constraint(c).remap(map));
    }
    maps.push_back(offset_molecule_correspondence(offset, count, total));
    // Has to stay the last step of the loop: the entries, the constraints and the correspondence
    // above all use the offset from before this input.
    for (std::size_t f = 0; f < offset.size(); ++f) offset[f] += count[f];
  }
  return {Molecule::from_entries(std::move(e)), std::move(maps)};
}

// The pointers refer to the caller's own molecules, which only have to stay in place for the
// length of this call.
std::pair<Molecule, std::vector<MoleculeCorrespondence>> combine_all(std::span<const Molecule> molecules) {
  std::vector<const Molecule*> refs;
  refs.reserve(molecules.size());
  for (const Molecule& m : molecules) refs.push_back(&m);
  return combine_all(std::span<const Molecule* const>(refs));
}

// `m` goes first with offset zero, so its ids do not change and only the correspondence of `other`
// is worth returning.
std::pair<Molecule, MoleculeCorrespondence> combine(const Molecule& m, const Molecule& other) {
  const std::array<const Molecule*, 2> inputs{&m, &other};
  auto [combined, maps] = combine_all(std::span<const Molecule* const>(inputs));
  if (maps.size() != 2) stop("two inputs produce two correspondences");
  return {std::move(combined), std::move(maps[1])};
}

// Appends `other` to the receiver in place. The receiver's own ids stay as they were, and the
// result maps the ids of `other` to their new ones.
MoleculeCorrespondence combine_from(Molecule& receiver, const Molecule& other) {
  // Both counts are taken before the receiver is emptied below; afterwards they would read zero
  // for it, and for `other` too when both are the same object.
  const Counts offset = family_counts(receiver);
  const Counts count = family_counts(other);
  // `other` may be the receiver itself: read everything of it from a handle
  // that stays valid while the receiver is taken apart.
  std::optional<Molecule> self;
  if (&other == &receiver) self = receiver;
  const Molecule& o = self ? *self : other;

  // The receiver's content moves into the editor (its constraint list moved,
  // not copied); the receiver holds an empty molecule meanwhile.
  // Other's constraints, renumbered, follow the receiver's, so that the
  // build checks them with the rest.
  Molecule taken = std::exchange(receiver, Molecule());
  Constraints constraints = std::move(taken.constraints_mut());
  // Puts a fresh empty list in place of the moved-from one before shared_handles reads the
  // molecule. The full list joins the parts just after.
  taken.constraints_mut() = Constraints();
  if (!o.constraints().empty()) {
    const IdRemapping map = offset_remapping(offset, count);
    for (const Constraint& c : o.constraints()) constraints.push(Constraint(c).remap(map));
  }
  Molecule::SharedParts parts = taken.shared_handles();
  parts.constraints = std::move(constraints);
  // Lets go of the second set of handles to the same parts. While it lived, the editor's lists
  // would count as shared and the first change would copy them.
  taken = Molecule();
  MoleculeEditor ed(std::move(parts));

  const auto rid = [](std::size_t r) { return graph::RelationId::from_index(r); };
  const std::uint32_t atom_offset = u32(offset[0]);
  // Atoms come before bonds because add_bond accepts only endpoints that already exist. Each
  // family is added in id order, so entity i of `o` receives offset + i, the id already written
  // into the constraints.
  for (const AtomForm& f : o.atom_forms()) ed.add_atom(f);
  for (std::size_t b = 0; b < count[1]; ++b) {
    const auto [x, y] = o.graph().edge_endpoints(EdgeId::from_index(b));
    ed.add_bond(AtomId(x.value + atom_offset), AtomId(y.value + atom_offset), o.bond_forms()[b]);
  }
  const DativeBondSet& dative = o.dative_bonds();
  for (std::size_t r = 0; r < dative.len(); ++r)
    ed.add_dative_bond(shifted(dative.participants_2(rid(r)), atom_offset),
                       AtomId(dative.participants_1(rid(r))[0].value + atom_offset), dative.form(rid(r)));
  const AromaticSystemSet& aromatic = o.aromatic_systems();
  for (std::size_t r = 0; r < aromatic.len(); ++r)
    ed.add_aromatic_system(shifted(aromatic.participants(rid(r)), atom_offset), aromatic.form(rid(r)));
  const MulticenterBondSet& multicenter = o.multicenter_bonds();
  for (std::size_t r = 0; r < multicenter.len(); ++r)
    ed.add_multicenter_bond(shifted(multicenter.participants(rid(r)), atom_offset), multicenter.form(rid(r)));
  const NoncovalentBondSet& noncovalent = o.noncovalent_bonds();
  for (std::size_t r = 0; r < noncovalent.len(); ++r) {
    const auto& ends = noncovalent.participants(rid(r));
    ed.add_noncovalent_bond({AtomId(ends[0].value + atom_offset), AtomId(ends[1].value + atom_offset)},
                            noncovalent.form(rid(r)));
  }
  const StereoAtomSet& stereo_atoms = o.stereo_atoms();
  for (std::size_t r = 0; r < stereo_atoms.len(); ++r)
    ed.add_stereo_atom(AtomId(stereo_atoms.participants_1(rid(r))[0].value + atom_offset),
                       shifted_ligands(stereo_atoms.participants_2(rid(r)), atom_offset), stereo_atoms.form(rid(r)));
  const StereoBondSet& stereo_bonds = o.stereo_bonds();
  for (std::size_t r = 0; r < stereo_bonds.len(); ++r)
    ed.add_stereo_bond(BondId(stereo_bonds.participants_1(rid(r))[0].value + u32(offset[1])),
                       shifted_ligands(stereo_bonds.participants_2(rid(r)), atom_offset), stereo_bonds.form(rid(r)));

  // The receiver is assigned only once the build has passed its integrity check; build stops with
  // a message when the check fails.
  receiver = std::move(ed).build();

  Counts right{};
  // The size of each family in the grown receiver: 3 atoms before and 2 added give a right side of
  // 5.
  for (std::size_t f = 0; f < right.size(); ++f) right[f] = offset[f] + count[f];
  return offset_molecule_correspondence(offset, count, right);
}

}  // namespace vesk::ir
