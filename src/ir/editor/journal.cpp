// The undo journal: journaling application, topology capture, restoring
// removed entities at their old ids and replaying entries.

#include "vesk/ir/editor/journal.hpp"

#include <algorithm>
#include <unordered_set>

#include "journal_capture.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace vesk::ir {

namespace {

using Result = std::expected<void, TransactionError>;

// The single error for an entry that does not fit the editor. apply_undo also turns whatever error
// an applier returns into this one, so its callers see one kind of failure.
TransactionError journal_mismatch() { return TransactionError{TransactionError::JournalMismatch{}}; }

// The order of `atoms` is kept. The restore builders store the result as the participants, so an
// entity comes back with its atoms in the order its record holds.
std::vector<NodeId> node_ids(std::span<const AtomId> atoms) {
  std::vector<NodeId> out;
  out.reserve(atoms.size());
  for (AtomId a : atoms) out.push_back(NodeId(a.value));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records read from the editor

RemovedDativeBond removed_record(const MoleculeEditor& e, DativeBondId id) {
  // The record owns a copy of the form, so it outlives the entity. Its atoms must come with the
  // acceptor last, because restore_dative_bonds takes the last atom of a record as the acceptor
  // and the rest as donors.
  const auto v = e.dative_bond(id);
  return {id, v.atom_ids(), *v.form};
}
RemovedAromaticSystem removed_record(const MoleculeEditor& e, AromaticSystemId id) {
  auto v = e.aromatic_system(id);
  return {id, std::move(v.members), *v.form};
}
RemovedMulticenterBond removed_record(const MoleculeEditor& e, MulticenterBondId id) {
  auto v = e.multicenter_bond(id);
  return {id, std::move(v.members), *v.form};
}
RemovedNoncovalentBond removed_record(const MoleculeEditor& e, NoncovalentBondId id) {
  const auto v = e.noncovalent_bond(id);
  return {id, v.atoms, *v.form};
}
// Site and ligands are stored apart, and the ligands keep their stored order. The configuration in
// the form is read against that order, so a sorted copy could stand for another arrangement.
RemovedStereoAtom removed_record(const MoleculeEditor& e, StereoAtomId id) {
  auto v = e.stereo_atom(id);
  return {id, v.site, std::move(v.ligands), *v.form};
}
RemovedStereoBond removed_record(const MoleculeEditor& e, StereoBondId id) {
  auto v = e.stereo_bond(id);
  return {id, v.site, std::move(v.ligands), *v.form};
}
// Added records are read back from the editor through removed_record, so this can run only once
// the entity exists under `id`. The copy made there is moved on, so the form is copied once. The
// overloads below work the same way.
AddedDativeBond added_record(const MoleculeEditor& e, DativeBondId id) {
  auto r = removed_record(e, id);
  return {r.id, std::move(r.atoms), std::move(r.form)};
}
AddedAromaticSystem added_record(const MoleculeEditor& e, AromaticSystemId id) {
  auto r = removed_record(e, id);
  return {r.id, std::move(r.atoms), std::move(r.form)};
}
AddedMulticenterBond added_record(const MoleculeEditor& e, MulticenterBondId id) {
  auto r = removed_record(e, id);
  return {r.id, std::move(r.atoms), std::move(r.form)};
}
AddedNoncovalentBond added_record(const MoleculeEditor& e, NoncovalentBondId id) {
  auto r = removed_record(e, id);
  return {r.id, r.atoms, std::move(r.form)};
}

// ---------------------------------------------------------------------------
// Reversing changes from stored values

namespace {

// The same field case, from the edit's new value to the stored one.
template <class Change, class Case, class Field>
Change back_to(const Case& c, const Field& stored) {
  // The inverse swaps direction but takes its target from the editor, not from the edit's own old
  // value. With a stored charge of 0 and an edit setting 1, the result goes from 1 to 0.
  return Change{Case{c.new_, stored}};
}

// Shared by aromatic systems and multicenter bonds, whose changes have the same three cases.
// `Change` supplies the case types and `Form` the stored fields, so a fourth case in either change
// type needs a lambda here before the visit compiles again.
template <class Change, class Form>
Change electron_system_inverse(const Form& f, const Change& c) {
  using C = Change;
  return std::visit(
      Overload{[&f](const typename C::Electrons& x) { return back_to<C>(x, f.electrons); },
               [&f](const typename C::Charge& x) { return back_to<C>(x, f.charge); },
               [&f](const typename C::UnpairedElectrons& x) { return back_to<C>(x, f.unpaired_electrons); }},
      c.change);
}

}  // namespace

// Must be called before the change is applied, because it reads the field from the editor as it
// stands. Called afterwards it would find the new value and give an inverse from 1 to 1, which
// undoes nothing. The same holds for each overload below.
AtomFieldChange stored_inverse(const MoleculeEditor& e, AtomId id, const AtomFieldChange& c) {
  const AtomForm& f = e.atom_form(id);
  using C = AtomFieldChange;
  return std::visit(Overload{[&f](const C::Element& x) { return back_to<C>(x, f.element); },
                             [&f](const C::IsotopeMass& x) { return back_to<C>(x, f.isotope_mass); },
                             [&f](const C::Charge& x) { return back_to<C>(x, f.charge); },
                             [&f](const C::ImplicitHydrogens& x) { return back_to<C>(x, f.implicit_hydrogens); },
                             [&f](const C::LonePairs& x) { return back_to<C>(x, f.lone_pairs); },
                             [&f](const C::UnpairedElectrons& x) { return back_to<C>(x, f.unpaired_electrons); }},
                    c.change);
}
BondFieldChange stored_inverse(const MoleculeEditor& e, BondId id, const BondFieldChange& c) {
  const BondForm& f = e.bond_form(id);
  using C = BondFieldChange;
  return std::visit(Overload{[&f](const C::Order& x) { return back_to<C>(x, f.order); },
                             [&f](const C::Charge& x) { return back_to<C>(x, f.charge); },
                             [&f](const C::UnpairedElectrons& x) { return back_to<C>(x, f.unpaired_electrons); }},
                    c.change);
}
DativeBondFieldChange stored_inverse(const MoleculeEditor& e, DativeBondId id, const DativeBondFieldChange& c) {
  // The change is read as its Order case directly. std::get throws std::bad_variant_access for
  // another alternative, so a new kind of dative bond field would need a visit here, as atoms and
  // bonds have.
  return back_to<DativeBondFieldChange>(std::get<DativeBondFieldChange::Order>(c.change),
                                        e.dative_bond(id).form->order);
}
AromaticSystemFieldChange stored_inverse(const MoleculeEditor& e, AromaticSystemId id,
                                         const AromaticSystemFieldChange& c) {
  return electron_system_inverse(*e.aromatic_system(id).form, c);
}
MulticenterBondFieldChange stored_inverse(const MoleculeEditor& e, MulticenterBondId id,
                                          const MulticenterBondFieldChange& c) {
  return electron_system_inverse(*e.multicenter_bond(id).form, c);
}
NoncovalentBondFieldChange stored_inverse(const MoleculeEditor& e, NoncovalentBondId id,
                                          const NoncovalentBondFieldChange& c) {
  return back_to<NoncovalentBondFieldChange>(std::get<NoncovalentBondFieldChange::Kind_>(c.change),
                                             e.noncovalent_bond(id).form->kind);
}
StereoAtomFieldChange stored_inverse(const MoleculeEditor& e, StereoAtomId id, const StereoAtomFieldChange& c) {
  return back_to<StereoAtomFieldChange>(std::get<StereoAtomFieldChange::Configuration>(c.change),
                                        e.stereo_atom(id).form->configuration);
}
StereoBondFieldChange stored_inverse(const MoleculeEditor& e, StereoBondId id, const StereoBondFieldChange& c) {
  return back_to<StereoBondFieldChange>(std::get<StereoBondFieldChange::Configuration>(c.change),
                                        e.stereo_bond(id).form->configuration);
}

namespace {

// The edit with its handle the Id handle of `id`, `old` the edit's new entry
// and `new` the entry stored now under the edited key (none when `old` is
// absent: then the key holds nothing, or the edit fails).
template <class IdT, class EditT, class Set>
Edit inverse_of(IdT id, const EditT& edit, const Set& stored) {
  // Starting from a copy keeps the edit's type, and the three fields are then overwritten.
  // Replacing A by B gives B to A; adding B (no old entry) gives B to nothing, a removal; removing
  // A gives nothing to A, an addition.
  EditT inv = edit;
  // The original handle is replaced by a plain id. replay_constraint_change takes its direct path
  // only for Id handles, so the inverse can be replayed without the application state of the batch
  // that made it.
  inv.id = EditHandle<IdT>::id(id);
  inv.old = edit.new_;
  inv.new_.reset();
  // The entry is looked up by key and taken from the stored set, so the inverse brings back what
  // the entity really held and not the text of the edit. When no stored entry has the key, `new_`
  // stays empty.
  if (edit.old)
    for (const auto& entry : stored.iter())
      if (key(entry) == key(*edit.old)) inv.new_ = entry;
  return Edit(std::move(inv));
}

}  // namespace

// Like stored_inverse, these overloads read the entity before the edit is applied; afterwards the
// entry to bring back would already be gone from the set. They differ only in where the family
// keeps its constraints.
Edit inverse_constraint_edit(const MoleculeEditor& e, AtomId id, const Edit::ModifyAtomConstraint& edit) {
  return inverse_of(id, edit, e.atom_form(id).constraints);
}
Edit inverse_constraint_edit(const MoleculeEditor& e, BondId id, const Edit::ModifyBondConstraint& edit) {
  return inverse_of(id, edit, e.bond_form(id).constraints);
}
Edit inverse_constraint_edit(const MoleculeEditor& e, DativeBondId id, const Edit::ModifyDativeBondConstraint& edit) {
  return inverse_of(id, edit, e.dative_bond(id).form->constraints);
}
Edit inverse_constraint_edit(const MoleculeEditor& e, AromaticSystemId id,
                             const Edit::ModifyAromaticSystemConstraint& edit) {
  return inverse_of(id, edit, e.aromatic_system(id).form->constraints);
}
Edit inverse_constraint_edit(const MoleculeEditor& e, MulticenterBondId id,
                             const Edit::ModifyMulticenterBondConstraint& edit) {
  return inverse_of(id, edit, e.multicenter_bond(id).form->constraints);
}
Edit inverse_constraint_edit(const MoleculeEditor& e, NoncovalentBondId id,
                             const Edit::ModifyNoncovalentBondConstraint& edit) {
  return inverse_of(id, edit, e.noncovalent_bond(id).form->constraints);
}
Edit inverse_constraint_edit(const MoleculeEditor& e, StereoAtomId id, const Edit::ModifyStereoAtomConstraint& edit) {
  return inverse_of(id, edit, e.stereo_atom(id).form->constraints);
}
Edit inverse_constraint_edit(const MoleculeEditor& e, StereoBondId id, const Edit::ModifyStereoBondConstraint& edit) {
  return inverse_of(id, edit, e.stereo_bond(id).form->constraints);
}

// ---------------------------------------------------------------------------
// Journaling application and topology capture

std::expected<Undo, TransactionError> MoleculeEditor::apply_edit_with_undo(Edit edit, ApplicationState& state) {
  // AddTopology with no atoms or bonds is only a starting value; apply_edit_impl gets the address
  // and writes the real entry. Replaying the starting value would change nothing, since
  // remove_added_topology returns at once for empty lists.
  Undo entry = Undo::AddTopology{};
  auto r = apply_edit_impl(edit, state, &entry);
  // On failure the half-made entry is dropped with the local, so a caller never receives an entry
  // for an edit that did not go through.
  if (!r) return std::unexpected(std::move(r.error()));
  return entry;
}

// Collects everything that removing these atoms and bonds takes along, and must run while all of
// it is still in the editor. All ids and participants in the result are ids from before the
// removal, which is what the restore functions expect.
RemovedTopology MoleculeEditor::capture_removed_topology(std::span<const AtomId> atoms,
                                                         std::span<const BondId> bonds) const {
  // Sets keep each membership test constant in time on average; the loops below ask once or more
  // for every bond end, participant and ligand in the molecule.
  std::unordered_set<std::uint32_t> aset, bset;
  aset.reserve(atoms.size());
  bset.reserve(bonds.size());
  for (AtomId a : atoms) aset.insert(a.value);
  for (BondId b : bonds) bset.insert(b.value);
  const auto gone = [&aset](AtomId a) { return aset.contains(a.value); };
  const auto any_gone = [&gone](std::span<const AtomId> xs) { return std::ranges::any_of(xs, gone); };
  const auto ligand_gone = [&gone](std::span<const StereoLigand> ls) {
    return std::ranges::any_of(ls, [&gone](const StereoLigand& l) { return gone(l.atom_id); });
  };

  RemovedTopology out;
  out.atoms.reserve(atoms.size());
  // Atom records follow the caller's order, one per item of `atoms`. Each atom must be named once:
  // a repeated id would give two records for one slot, which `place` refuses. A bond repeated in
  // `bonds` does no harm, since it is only looked up in the set.
  for (AtomId a : atoms) out.atoms.push_back(RemovedAtom{a, atom_form(a)});

  // Read once into a table indexed by bond id, so that the edge test, the bond loop and the stereo
  // bond sites below all use the same ends.
  const std::vector<graph::Endpoints> edges = all_edges();
  // A bond goes when it is named or when either end goes. In a chain of atoms 0-1-2 with bonds 0
  // and 1, removing atom 1 takes both bonds even when `bonds` is empty.
  const auto edge_gone = [&](std::uint32_t b) {
    return bset.contains(b) || gone(AtomId(edges[b].first.value)) || gone(AtomId(edges[b].second.value));
  };
  // Walking all bonds by id records each lost bond once, in ascending order, even when it is both
  // named and attached to a removed atom.
  for (std::uint32_t b = 0; b < edges.size(); ++b)
    if (edge_gone(b))
      out.bonds.push_back(
          RemovedBond{BondId(b), {AtomId(edges[b].first.value), AtomId(edges[b].second.value)}, bond_form(BondId(b))});

  // Participants are read through the views (the form stays borrowed); only
  // the entries taken are copied into records.
  RemovedOverlays& o = out.overlays;
  // Losing one participant loses the whole entity: a dative bond is recorded when its acceptor or
  // any single donor goes, and is not shrunk to the donors left. The loops below apply the same
  // rule to the other families.
  for (std::uint32_t i = 0; i < dative_bond_count(); ++i) {
    const auto v = dative_bond(DativeBondId(i));
    if (gone(v.acceptor) || any_gone(v.donors)) o.dative_bonds.push_back({v.id, v.atom_ids(), *v.form});
  }
  for (std::uint32_t i = 0; i < aromatic_system_count(); ++i) {
    auto v = aromatic_system(AromaticSystemId(i));
    if (any_gone(v.members)) o.aromatic_systems.push_back({v.id, std::move(v.members), *v.form});
  }
  for (std::uint32_t i = 0; i < multicenter_bond_count(); ++i) {
    auto v = multicenter_bond(MulticenterBondId(i));
    if (any_gone(v.members)) o.multicenter_bonds.push_back({v.id, std::move(v.members), *v.form});
  }
  for (std::uint32_t i = 0; i < noncovalent_bond_count(); ++i) {
    const auto v = noncovalent_bond(NoncovalentBondId(i));
    if (any_gone(v.atoms)) o.noncovalent_bonds.push_back({v.id, v.atoms, *v.form});
  }
  for (std::uint32_t i = 0; i < stereo_atom_count(); ++i) {
    auto v = stereo_atom(StereoAtomId(i));
    if (gone(v.site) || ligand_gone(v.ligands)) o.stereo_atoms.push_back({v.id, v.site, std::move(v.ligands), *v.form});
  }
  for (std::uint32_t i = 0; i < stereo_bond_count(); ++i) {
    auto v = stereo_bond(StereoBondId(i));
    // A stereo bond goes with its bond, including a bond lost only through one of its ends, or
    // with any ligand atom. The range test comes first because edge_gone indexes `edges`; a site
    // outside the table is judged by its ligands alone.
    if ((v.site.index() < edges.size() && edge_gone(v.site.value)) || ligand_gone(v.ligands))
      o.stereo_bonds.push_back({v.id, v.site, std::move(v.ligands), *v.form});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Restoring removed entities at their old ids

namespace {

// Fills one id's slot and stops on an id out of range or already filled. Without the second test a
// record could overwrite a survivor, and the loss would show up only as an empty slot elsewhere.
template <class T>
void place(std::vector<std::optional<T>>& slots, std::size_t at, T value) {
  check(at < slots.size() && !slots[at], "restored id outside the family's range or taken twice");
  slots[at] = std::move(value);
}

// Turns the slots into a dense table and stops on a gap. Callers make as many slots as they place
// items, so once `place` has accepted every item in a different slot, no slot can be empty.
template <class T>
std::vector<T> unwrap(std::vector<std::optional<T>>& slots) {
  std::vector<T> out;
  out.reserve(slots.size());
  for (auto& s : slots) {
    check(s.has_value(), "restored family left an id empty");
    out.push_back(std::move(*s));
  }
  return out;
}

// Rebuilds one relation family: the survivors (participants raised by
// `raise`) at their uncompacted ids, the records (entries made by `build`)
// at theirs.
template <class Set, class IdT, class Records, class Raise, class Build>
void restore_family(RelationStorage<Set>& storage, Records records, const std::vector<IdT>& removed, Raise raise,
                    Build build) {
  using Entry = typename Set::Entry;
  // `current` refers to the storage's own table, so the assignment at the end of the function
  // replaces the family in place.
  std::vector<Entry>& current = storage.materialize();
  // One slot per survivor and per record, the size of the family before the removal. With 2
  // survivors, a record of id 1 and `removed` holding 1, survivors 0 and 1 go to slots 0 and 2 and
  // the record fills slot 1.
  std::vector<std::optional<Entry>> slots(current.size() + records.size());
  for (std::size_t j = 0; j < current.size(); ++j) {
    Entry e = std::move(current[j]);
    // Only survivors are raised: their participants were renumbered when atoms were removed.
    // Records were captured before that and already hold the old ids, so raising them too would
    // shift them twice.
    raise(e);
    place(slots, UndoCompaction::uncompact(removed, IdT(static_cast<std::uint32_t>(j))).index(), std::move(e));
  }
  for (auto& r : records) {
    // The id is read into a local before the record is moved into `build`. Used inside the call,
    // it would depend on the order in which the arguments are evaluated.
    const std::size_t at = r.id.index();
    place(slots, at, build(std::move(r)));
  }
  current = unwrap(slots);
}

}  // namespace

// Undoes a topology removal family by family. It needs the editor in the state right after that
// removal, since every survivor's id and participants are translated through `c`. The molecule
// constraints are not touched; apply_undo replaces their list once this returns.
void MoleculeEditor::restore_topology(std::vector<RemovedAtom> atoms, std::vector<RemovedBond> bonds,
                                      RemovedOverlays overlays, const UndoCompaction& c) {
  // Five atoms left and two recorded give seven slots. Atom forms name no other entity, so
  // survivors only change position and need no rewriting of their content.
  std::vector<std::optional<AtomForm>> slots(atom_count() + atoms.size());
  for (RemovedAtom& r : atoms) place(slots, r.id.index(), std::move(r.form));
  for (std::uint32_t i = 0; i < atom_count(); ++i)
    place(slots, c.uncompact_atom(AtomId(i)).index(), AtomForm(atom_form(AtomId(i))));
  // Replaced only after the loop, because atom_form still reads the old tables there.
  atoms_ = Cow<std::vector<AtomForm>>(unwrap(slots));
  // The added forms went into the new table through atom_form, so leaving them here would count
  // those atoms twice, and restore_bonds would build its graph over too many nodes.
  added_atoms_.clear();
  digest_forget(EntityKind::Atom);
  // Bonds come after atoms because restore_bonds builds its graph with atom_count() nodes, which
  // must already be the restored count: the recorded bonds name atoms that do not exist before
  // this point.
  restore_bonds(std::move(bonds), c);
  restore_dative_bonds(std::move(overlays.dative_bonds), c);
  restore_aromatic_systems(std::move(overlays.aromatic_systems), c);
  restore_multicenter_bonds(std::move(overlays.multicenter_bonds), c);
  restore_noncovalent_bonds(std::move(overlays.noncovalent_bonds), c);
  restore_stereo_atoms(std::move(overlays.stereo_atoms), c);
  restore_stereo_bonds(std::move(overlays.stereo_bonds), c);
}

void MoleculeEditor::restore_bonds(std::vector<RemovedBond> bonds, const UndoCompaction& c) {
  // A copy of the ends under the present numbering, taken while the graph and the pending edges
  // still hold it; both are replaced further down.
  const std::vector<graph::Endpoints> edges = all_edges();
  const std::size_t t = edges.size() + bonds.size();
  // Ends and forms are filled in step, so position i of both tables belongs to bond i.
  std::vector<std::optional<graph::Endpoints>> ends(t);
  std::vector<std::optional<BondForm>> forms(t);
  for (RemovedBond& r : bonds) {
    // Recorded ends are old atom ids already and go in unchanged, unlike the survivors' ends in
    // the next loop.
    place(ends, r.id.index(), graph::Endpoints(NodeId(r.atoms[0].value), NodeId(r.atoms[1].value)));
    place(forms, r.id.index(), std::move(r.form));
  }
  // A survivor is translated twice over: its own id to find the slot, and both ends to the old
  // atom ids. With atom 1 removed, a bond now joining atoms 0 and 1 comes back as joining atoms 0
  // and 2.
  for (std::uint32_t i = 0; i < edges.size(); ++i) {
    const std::size_t s = c.uncompact_bond(BondId(i)).index();
    place(
        ends, s,
        graph::Endpoints(c.lists.graph.uncompact_node(edges[i].first), c.lists.graph.uncompact_node(edges[i].second)));
    place(forms, s, BondForm(bond_form(BondId(i))));
  }
  const std::vector<graph::Endpoints> restored = unwrap(ends);
  // The new graph holds every bond, those that were pending included. The pending list and the
  // added forms are therefore emptied below; otherwise the same bonds would be present twice.
  graph_ = Cow<Graph>(Graph::new_(atom_count(), restored));
  graph_rebuilt_ = true;
  pending_edges_.clear();
  bonds_ = Cow<std::vector<BondForm>>(unwrap(forms));
  added_bonds_.clear();
  digest_forget(EntityKind::Bond);
}

void MoleculeEditor::restore_dative_bonds(std::vector<RemovedDativeBond> records, const UndoCompaction& c) {
  const graph::Compaction& g = c.lists.graph;
  digest_forget(EntityKind::DativeBond);
  restore_family(
      dative_bonds_, std::move(records), c.lists.dative_bonds,
      [&g](DativeBondSet::Entry& e) {
        // The acceptor sits alone in the fixed part and the donors in the variable part; both hold
        // node ids and both need raising.
        e.fixed[0] = g.uncompact_node(e.fixed[0]);
        for (NodeId& d : e.variable) d = g.uncompact_node(d);
      },
      [](RemovedDativeBond r) {
        // Guards the back() and pop_back() that follow, which are undefined on an empty vector.
        // participants_fit already refuses such a record during validation.
        check(!r.atoms.empty(), "a dative bond record without atoms");
        // Atoms 4, 7, 2 become acceptor 2 with donors 4 and 7 in that order, the reverse of how
        // the record was laid out.
        const NodeId acceptor(r.atoms.back().value);
        r.atoms.pop_back();
        return DativeBondSet::Entry{{acceptor}, node_ids(r.atoms), std::move(r.form)};
      });
}

void MoleculeEditor::restore_aromatic_systems(std::vector<RemovedAromaticSystem> records, const UndoCompaction& c) {
  const graph::Compaction& g = c.lists.graph;
  digest_forget(EntityKind::AromaticSystem);
  restore_family(
      aromatic_systems_, std::move(records), c.lists.aromatic_systems,
      [&g](AromaticSystemSet::Entry& e) {
        // Members are rewritten one by one without sorting, so a survivor keeps the order its
        // members are stored in.
        for (NodeId& n : e.participants) n = g.uncompact_node(n);
      },
      [](RemovedAromaticSystem r) {
        return AromaticSystemSet::Entry{node_ids(r.atoms), std::move(r.form)};
      });
}

void MoleculeEditor::restore_multicenter_bonds(std::vector<RemovedMulticenterBond> records, const UndoCompaction& c) {
  const graph::Compaction& g = c.lists.graph;
  digest_forget(EntityKind::MulticenterBond);
  restore_family(
      multicenter_bonds_, std::move(records), c.lists.multicenter_bonds,
      [&g](MulticenterBondSet::Entry& e) {
        for (NodeId& n : e.participants) n = g.uncompact_node(n);
      },
      [](RemovedMulticenterBond r) {
        return MulticenterBondSet::Entry{node_ids(r.atoms), std::move(r.form)};
      });
}

void MoleculeEditor::restore_noncovalent_bonds(std::vector<RemovedNoncovalentBond> records, const UndoCompaction& c) {
  const graph::Compaction& g = c.lists.graph;
  digest_forget(EntityKind::NoncovalentBond);
  restore_family(
      noncovalent_bonds_, std::move(records), c.lists.noncovalent_bonds,
      [&g](NoncovalentBondSet::Entry& e) {
        for (NodeId& n : e.participants) n = g.uncompact_node(n);
      },
      [](RemovedNoncovalentBond r) {
        // The two ends keep their recorded order. Constraints on a noncovalent bond can have
        // operands that belong to one end, so swapping the ends would change what they say.
        return NoncovalentBondSet::Entry{{NodeId(r.atoms[0].value), NodeId(r.atoms[1].value)}, std::move(r.form)};
      });
}

void MoleculeEditor::restore_stereo_atoms(std::vector<RemovedStereoAtom> records, const UndoCompaction& c) {
  digest_forget(EntityKind::StereoAtom);
  restore_family(
      stereo_atoms_, std::move(records), c.lists.stereo_atoms,
      [&c](StereoAtomSet::Entry& e) {
        // The site is a graph node and the ligands carry atom ids, so each goes through the
        // matching translation. The ligands stay in place in the list, which keeps the frame of
        // the configuration.
        e.fixed[0] = c.lists.graph.uncompact_node(e.fixed[0]);
        for (StereoLigand& l : e.variable) l.atom_id = c.uncompact_atom(l.atom_id);
      },
      [](RemovedStereoAtom r) {
        return StereoAtomSet::Entry{{NodeId(r.site.value)}, std::move(r.ligands), std::move(r.form)};
      });
}

void MoleculeEditor::restore_stereo_bonds(std::vector<RemovedStereoBond> records, const UndoCompaction& c) {
  digest_forget(EntityKind::StereoBond);
  restore_family(
      stereo_bonds_, std::move(records), c.lists.stereo_bonds,
      [&c](StereoBondSet::Entry& e) {
        // Here the site is a bond, raised as a graph edge, while the ligands are still atoms.
        // Raising the site as a node would give a valid-looking id of the wrong family.
        e.fixed[0] = c.lists.graph.uncompact_edge(e.fixed[0]);
        for (StereoLigand& l : e.variable) l.atom_id = c.uncompact_atom(l.atom_id);
      },
      [](RemovedStereoBond r) {
        return StereoBondSet::Entry{{EdgeId(r.site.value)}, std::move(r.ligands), std::move(r.form)};
      });
}

// ---------------------------------------------------------------------------
// Checking and replaying entries

namespace transact {

// Works out the molecule constraint list as it was before a removal from the list left after it.
// Nothing is changed: the caller gets a new list, or none when the record does not fit, and can
// still refuse the entry.
std::optional<std::vector<Constraint>> restored_constraints(const CascadedConstraints& record,
                                                            std::span<const Constraint> current) {
  // The removed entries are the only difference in length; modified ones keep their place. Every
  // position in the record counts in this longer, earlier list.
  const std::size_t t = current.size() + record.removed.size();
  // Per position: the index of the removed entry or modified record there.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> removed_at(t, kNone), modified_at(t, kNone);
  for (std::size_t i = 0; i < record.removed.size(); ++i) {
    const std::uint64_t p = record.removed[i].index;
    // A position past the end or named by two removed entries is refused. Distinct positions also
    // guarantee that exactly current.size() positions are left for the loop below to fill.
    if (p >= t || removed_at[p] != kNone) return std::nullopt;
    removed_at[p] = i;
  }
  for (std::size_t i = 0; i < record.modified.size(); ++i) {
    const std::uint64_t p = record.modified[i].index;
    // A position cannot be both removed and modified: a removed entry takes nothing from
    // `current`, so there would be no entry to compare with the modified record.
    if (p >= t || removed_at[p] != kNone || modified_at[p] != kNone) return std::nullopt;
    modified_at[p] = i;
  }
  std::vector<Constraint> out;
  out.reserve(t);
  std::size_t next = 0;
  for (std::size_t p = 0; p < t; ++p) {
    if (removed_at[p] != kNone) {
      out.push_back(record.removed[removed_at[p]].constraint);
      continue;
    }
    // `next` moves only at positions that were not removed, so it stays inside `current`. From
    // [A', C] with B removed at 1 and A changed to A' at 0, the result is A (after matching A'),
    // then B, then C.
    const Constraint& c = current[next++];
    if (modified_at[p] != kNone) {
      const ModifiedConstraint& m = record.modified[modified_at[p]];
      // The entry must be what the removal left behind. If something else stands there, the list
      // has changed since, and putting `before` back would overwrite that change.
      if (!(c == m.after)) return std::nullopt;
      out.push_back(m.before);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace transact

namespace {

// `IdT` appears in no parameter, so callers have to name it. The order of the records is kept.
template <class IdT>
std::vector<std::uint32_t> raw_ids(const auto& records) {
  std::vector<std::uint32_t> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r.id.value);
  return out;
}

// True for an empty list. Participants_fit for dative bonds therefore tests for emptiness on its
// own, since a record without atoms has no acceptor to restore.
bool below(std::span<const AtomId> atoms, std::size_t n) {
  return std::ranges::all_of(atoms, [n](AtomId a) { return a.index() < n; });
}
bool ligands_below(std::span<const StereoLigand> ls, std::size_t n) {
  return std::ranges::all_of(ls, [n](const StereoLigand& l) { return l.atom_id.index() < n; });
}

// Participants of records against the atom count `a` and bond count `b`.
bool participants_fit(const RemovedDativeBond& r, std::size_t a, std::size_t) {
  return !r.atoms.empty() && below(r.atoms, a);
}
bool participants_fit(const RemovedAromaticSystem& r, std::size_t a, std::size_t) { return below(r.atoms, a); }
bool participants_fit(const RemovedMulticenterBond& r, std::size_t a, std::size_t) { return below(r.atoms, a); }
bool participants_fit(const RemovedNoncovalentBond& r, std::size_t a, std::size_t) { return below(r.atoms, a); }
bool participants_fit(const RemovedStereoAtom& r, std::size_t a, std::size_t) {
  return r.site.index() < a && ligands_below(r.ligands, a);
}
// The site is a bond id and is measured against the bond count, the ligands against the atom
// count. The other overloads leave the second count unnamed because their participants are all
// atoms.
bool participants_fit(const RemovedStereoBond& r, std::size_t a, std::size_t b) {
  return r.site.index() < b && ligands_below(r.ligands, a);
}

// Passes on the two placements restore_family makes, records at their own ids and survivors
// through the same uncompact call, so that the test and the restore speak of the same slots. The
// checks in `place` and `unwrap` then remain as a backstop.
template <class Records, class IdT>
bool family_fits(std::size_t count, const Records& records, const std::vector<IdT>& removed) {
  const auto ids = raw_ids<IdT>(records);
  return transact::reconstruction_fits(
      count, ids, [&removed](std::uint32_t i) { return UndoCompaction::uncompact(removed, IdT(i)).value; });
}

template <class Records>
bool all_participants_fit(const Records& records, std::size_t a, std::size_t b) {
  return std::ranges::all_of(records, [a, b](const auto& r) { return participants_fit(r, a, b); });
}

// Distinctness matters as well as range: tail_start concludes from it that records lying at or
// above its start fill the whole tail.
template <class Records>
bool ids_distinct_below(const Records& records, std::size_t n) {
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(records.size());
  for (const auto& r : records)
    if (r.id.index() >= n || !seen.insert(r.id.value).second) return false;
  return true;
}

}  // namespace

namespace transact {

// `a` and `b` are the atom and bond counts after the restore, because records name participants by
// the ids they had before the removal.
bool removed_participants_fit(const RemovedOverlays& o, std::size_t a, std::size_t b) {
  return all_participants_fit(o.dative_bonds, a, b) && all_participants_fit(o.aromatic_systems, a, b) &&
         all_participants_fit(o.multicenter_bonds, a, b) && all_participants_fit(o.noncovalent_bonds, a, b) &&
         all_participants_fit(o.stereo_atoms, a, b) && all_participants_fit(o.stereo_bonds, a, b);
}

bool removed_overlays_fit(const MoleculeEditor& e, const RemovedOverlays& o, const UndoCompaction& c, std::size_t a,
                          std::size_t b) {
  const IdCompaction& l = c.lists;
  if (!family_fits(e.dative_bond_count(), o.dative_bonds, l.dative_bonds) ||
      !family_fits(e.aromatic_system_count(), o.aromatic_systems, l.aromatic_systems) ||
      !family_fits(e.multicenter_bond_count(), o.multicenter_bonds, l.multicenter_bonds) ||
      !family_fits(e.noncovalent_bond_count(), o.noncovalent_bonds, l.noncovalent_bonds) ||
      !family_fits(e.stereo_atom_count(), o.stereo_atoms, l.stereo_atoms) ||
      !family_fits(e.stereo_bond_count(), o.stereo_bonds, l.stereo_bonds))
    return false;
  return removed_participants_fit(o, a, b);
}

}  // namespace transact

// Tests an entry against the present editor without changing anything; apply_undo calls it first.
// It covers ids, counts and participants. Whether the recorded constraint list or a field's value
// fits is found later, in restored_constraints and in the appliers.
bool MoleculeEditor::validate_undo(const Undo& entry) const {
  const std::size_t atoms = atom_count(), bonds = bond_count();
  // For entries that removed relation entities only. Atoms and bonds kept their ids in such an
  // edit, so the present counts are the right bounds for the participants.
  const auto removal_fits = [&](std::size_t count, const auto& u, const auto& removed_list) {
    return family_fits(count, u.removed, removed_list) && all_participants_fit(u.removed, atoms, bonds);
  };
  switch (entry.kind()) {
    case Undo::Kind::AddTopology: {
      const auto& u = std::get<Undo::AddTopology>(entry.entry);
      // The atoms and bonds to take away must all be there now. Later edits that are still in
      // place are not detected here; remove_added_topology handles the case where the ids are no
      // longer the last ones.
      return ids_distinct_below(u.atoms, atoms) && ids_distinct_below(u.bonds, bonds);
    }
    case Undo::Kind::RemoveTopology: {
      const auto& u = std::get<Undo::RemoveTopology>(entry.entry);
      const UndoCompaction& c = u.undo_compaction;
      // The entry carries the compaction twice. The restore uses only the copy in undo_compaction,
      // so an entry whose two copies disagree is refused before either is relied on.
      if (!(u.compaction == c.lists)) return false;
      if (!transact::reconstruction_fits(atoms, raw_ids<AtomId>(u.atoms),
                                         [&c](std::uint32_t i) { return c.uncompact_atom(AtomId(i)).value; }))
        return false;
      // With 5 atoms now and 2 recorded, `a` is 7, so a recorded bond may name atom 6 although no
      // such atom exists yet. Measured against the present 5, correct entries would be refused.
      const std::size_t a = atoms + u.atoms.size();
      if (!transact::reconstruction_fits(bonds, raw_ids<BondId>(u.bonds),
                                         [&c](std::uint32_t i) { return c.uncompact_bond(BondId(i)).value; }))
        return false;
      const std::size_t b = bonds + u.bonds.size();
      // Only the ends of the recorded bonds are tested here; survivors get their ends from the
      // present graph through the compaction.
      if (!std::ranges::all_of(u.bonds, [a](const RemovedBond& r) { return below(r.atoms, a); })) return false;
      return transact::removed_overlays_fit(*this, u.overlays, c, a, b);
    }
    case Undo::Kind::AddDativeBond: return std::get<Undo::AddDativeBond>(entry.entry).id.index() < dative_bond_count();
    case Undo::Kind::RemoveDativeBonds: {
      const auto& u = std::get<Undo::RemoveDativeBonds>(entry.entry);
      return removal_fits(dative_bond_count(), u, u.compaction.lists.dative_bonds);
    }
    case Undo::Kind::AddAromaticSystem:
      return std::get<Undo::AddAromaticSystem>(entry.entry).id.index() < aromatic_system_count();
    case Undo::Kind::RemoveAromaticSystems: {
      const auto& u = std::get<Undo::RemoveAromaticSystems>(entry.entry);
      return removal_fits(aromatic_system_count(), u, u.compaction.lists.aromatic_systems);
    }
    case Undo::Kind::AddMulticenterBond:
      return std::get<Undo::AddMulticenterBond>(entry.entry).id.index() < multicenter_bond_count();
    case Undo::Kind::RemoveMulticenterBonds: {
      const auto& u = std::get<Undo::RemoveMulticenterBonds>(entry.entry);
      return removal_fits(multicenter_bond_count(), u, u.compaction.lists.multicenter_bonds);
    }
    case Undo::Kind::AddNoncovalentBond:
      return std::get<Undo::AddNoncovalentBond>(entry.entry).id.index() < noncovalent_bond_count();
    case Undo::Kind::RemoveNoncovalentBonds: {
      const auto& u = std::get<Undo::RemoveNoncovalentBonds>(entry.entry);
      return removal_fits(noncovalent_bond_count(), u, u.compaction.lists.noncovalent_bonds);
    }
    case Undo::Kind::AddStereoAtom: return std::get<Undo::AddStereoAtom>(entry.entry).id.index() < stereo_atom_count();
    case Undo::Kind::RemoveStereoAtoms: {
      const auto& u = std::get<Undo::RemoveStereoAtoms>(entry.entry);
      return removal_fits(stereo_atom_count(), u, u.compaction.lists.stereo_atoms);
    }
    case Undo::Kind::AddStereoBond: return std::get<Undo::AddStereoBond>(entry.entry).id.index() < stereo_bond_count();
    case Undo::Kind::RemoveStereoBonds: {
      const auto& u = std::get<Undo::RemoveStereoBonds>(entry.entry);
      return removal_fits(stereo_bond_count(), u, u.compaction.lists.stereo_bonds);
    }
    // Field changes are tested for the id alone. An old value that does not agree with the stored
    // one is left to the applier, whose error apply_undo reports as a mismatch.
    case Undo::Kind::ModifyAtomField: return std::get<Undo::ModifyAtomField>(entry.entry).id.index() < atoms;
    case Undo::Kind::ModifyBondField: return std::get<Undo::ModifyBondField>(entry.entry).id.index() < bonds;
    case Undo::Kind::ModifyDativeBondField:
      return std::get<Undo::ModifyDativeBondField>(entry.entry).id.index() < dative_bond_count();
    case Undo::Kind::ModifyAromaticSystemField:
      return std::get<Undo::ModifyAromaticSystemField>(entry.entry).id.index() < aromatic_system_count();
    case Undo::Kind::ModifyMulticenterBondField:
      return std::get<Undo::ModifyMulticenterBondField>(entry.entry).id.index() < multicenter_bond_count();
    case Undo::Kind::ModifyNoncovalentBondField:
      return std::get<Undo::ModifyNoncovalentBondField>(entry.entry).id.index() < noncovalent_bond_count();
    case Undo::Kind::ModifyStereoAtomField:
      return std::get<Undo::ModifyStereoAtomField>(entry.entry).id.index() < stereo_atom_count();
    case Undo::Kind::ModifyStereoBondField:
      return std::get<Undo::ModifyStereoBondField>(entry.entry).id.index() < stereo_bond_count();
    // There is nothing to test by id here. The first kind is checked when its constraint list is
    // rebuilt, the second when its handles are read or the edit is applied.
    case Undo::Kind::RemoveMoleculeConstraint:
    case Undo::Kind::InverseEdit: return true;
  }
  return false;
}

namespace {

// Where the records' ids start when they are exactly the last `records.size()`
// of `n` ids (the records named distinct ids below `n`); none otherwise.
template <class Records>
std::optional<std::size_t> tail_start(const Records& records, std::size_t n) {
  // Keeps the unsigned subtraction below from wrapping round when there are more records than ids.
  if (records.size() > n) return std::nullopt;
  const std::size_t start = n - records.size();
  // For 10 ids, records 8 and 9 start the tail at 8, while 7 and 9 give none because 7 lies below
  // 8. No records give `n`, meaning nothing to cut, so an entry that added only bonds still has a
  // valid atom cut.
  for (const auto& r : records)
    if (r.id.index() < start) return std::nullopt;
  return start;
}

// Whether every relation entity names only atoms below `atoms` and bonds
// below `bonds`.
bool relations_within(const MoleculeEditor& e, std::size_t atoms, std::size_t bonds) {
  // Stops at the first entity that names something to be cut. All six families are looked at
  // because a leftover reference in any one of them would dangle after the cut.
  const auto in = [atoms](AtomId a) { return a.index() < atoms; };
  const auto all_in = [&in](std::span<const AtomId> xs) { return std::ranges::all_of(xs, in); };
  const auto ligands_in = [&in](std::span<const StereoLigand> ls) {
    return std::ranges::all_of(ls, [&in](const StereoLigand& l) { return in(l.atom_id); });
  };
  for (std::uint32_t i = 0; i < e.dative_bond_count(); ++i) {
    const auto v = e.dative_bond(DativeBondId(i));
    if (!in(v.acceptor) || !all_in(v.donors)) return false;
  }
  for (std::uint32_t i = 0; i < e.aromatic_system_count(); ++i)
    if (!all_in(e.aromatic_system(AromaticSystemId(i)).members)) return false;
  for (std::uint32_t i = 0; i < e.multicenter_bond_count(); ++i)
    if (!all_in(e.multicenter_bond(MulticenterBondId(i)).members)) return false;
  for (std::uint32_t i = 0; i < e.noncovalent_bond_count(); ++i)
    if (!all_in(e.noncovalent_bond(NoncovalentBondId(i)).atoms)) return false;
  for (std::uint32_t i = 0; i < e.stereo_atom_count(); ++i) {
    const auto v = e.stereo_atom(StereoAtomId(i));
    if (!in(v.site) || !ligands_in(v.ligands)) return false;
  }
  for (std::uint32_t i = 0; i < e.stereo_bond_count(); ++i) {
    const auto v = e.stereo_bond(StereoBondId(i));
    if (v.site.index() >= bonds || !ligands_in(v.ligands)) return false;
  }
  return true;
}

}  // namespace

namespace {
// Keeps the first `keep` forms: the added ones are cut alone while the cut
// stays among them.
template <class Form>
void cut_forms(Cow<std::vector<Form>>& shared, std::vector<Form>& added, std::size_t keep) {
  // Ids below `n` live in the shared table and later ones in `added`. With 5 shared and 3 added,
  // keeping 6 leaves one added form; keeping 3 empties `added` and cuts the shared table to 3.
  const std::size_t n = shared->size();
  if (keep >= n) {
    // The test skips the erase when nothing is to be cut; a start position beyond the end of
    // `added` would be undefined.
    if (keep - n < added.size()) added.erase(added.begin() + static_cast<std::ptrdiff_t>(keep - n), added.end());
    return;
  }
  added.clear();
  // Reached only when the cut goes into the shared forms. make_mut gives a table this editor may
  // change, which can mean copying it, so cuts among the added forms return before this point.
  auto& v = shared.make_mut();
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(keep), v.end());
}
}  // namespace

// Reverses an addition of atoms and bonds. It cuts them off the end when their ids are the last
// ones and nothing kept refers to them, and otherwise falls back to the general removal. The ids
// must have passed ids_distinct_below, on which tail_start depends.
void MoleculeEditor::remove_added_topology(std::span<const AddedAtom> atoms, std::span<const AddedBond> bonds) {
  if (atoms.empty() && bonds.empty()) return;
  // The fallback removes by id through the ordinary path, which may renumber what stays. Every
  // call to it comes before anything has been changed here, so it starts from an untouched editor.
  const auto general = [&] {
    std::vector<AtomId> a;
    std::vector<BondId> b;
    a.reserve(atoms.size());
    b.reserve(bonds.size());
    for (const AddedAtom& r : atoms) a.push_back(r.id);
    for (const AddedBond& r : bonds) b.push_back(r.id);
    (void)remove(a, b);
  };
  const auto atom_cut = tail_start(atoms, atom_count());
  const auto bond_cut = tail_start(bonds, bond_count());
  if (!atom_cut || !bond_cut) return general();
  const std::size_t keep_atoms = *atom_cut, keep_bonds = *bond_cut;
  // The built graph may cover fewer nodes and edges than the editor has. Bonds from `built_edges`
  // on are in pending_edges_, at their id minus `built_edges`.
  const std::size_t built_nodes = graph_->node_count(), built_edges = graph_->edge_count();
  // Undone newest first, the added atoms and bonds are the last of their
  // families and nothing made after them is left to name them: they are cut
  // off the end. When they are all pending (added since the graph was last
  // built) that is all there is to it: no bond, relation entity or molecule
  // constraint left names them. When the cut reaches into the built
  // graph, whatever survives is checked first (an entry replayed out of order
  // takes the general removal and its cascade), and the graph is rebuilt over
  // a prefix of at most half the kept atoms and bonds, the rest kept pending:
  // the next rebuild waits until the cuts go below that prefix, so the
  // rebuilds of a whole rollback cost about as much as one full build.
  // What is cut leaves the digest, read before the graph changes.
  const auto take_cut = [&] {
    // Both branches call this after choosing to cut and before the edges or forms change. It
    // depends on atom_count() and bond_count() still being the old ones, because they mark the end
    // of the range being taken.
    if (keep_atoms < atoms_->size()) digest_settle(EntityKind::Atom);
    if (keep_bonds < bonds_->size()) digest_settle(EntityKind::Bond);
    for (std::size_t i = keep_atoms; i < atom_count(); ++i)
      digest_take(EntityKind::Atom, static_cast<std::uint32_t>(i));
    for (std::size_t i = keep_bonds; i < bond_count(); ++i)
      digest_take(EntityKind::Bond, static_cast<std::uint32_t>(i));
  };
  // Both families must stay at or above the built graph. If only the bonds did, the graph would
  // still hold nodes for atoms that are gone.
  if (keep_atoms >= built_nodes && keep_bonds >= built_edges) {
    take_cut();
    // With 10 built edges and 12 bonds kept, the first 2 pending edges stay. The graph itself is
    // not touched, so this branch costs nothing for the part already built.
    pending_edges_.resize(keep_bonds - built_edges);
  } else {
    // The copy is cut to the kept bonds first, so the test below asks only about survivors; a bond
    // that is going may name a cut atom.
    std::vector<graph::Endpoints> edges = all_edges();
    edges.resize(keep_bonds);
    const auto kept = [keep_atoms](NodeId n) { return n.index() < keep_atoms; };
    // A kept bond or relation entity naming a cut atom means the entry is not being undone newest
    // first. Cutting would leave it pointing past the end, so the general removal takes it away
    // with the atoms.
    if (!std::ranges::all_of(edges, [&kept](const graph::Endpoints& e) { return kept(e.first) && kept(e.second); }) ||
        !relations_within(*this, keep_atoms, keep_bonds))
      return general();
    take_cut();
    // The bonds' digest reads their ends from the graph replaced here.
    digest_settle(EntityKind::Bond);
    // Keeping 80 atoms of a graph built with 100 gives 40 nodes. Later cuts down to 40 atoms then
    // pass as pending ones, provided the bonds also stay at or above the new edge count.
    const std::size_t nodes = std::min(keep_atoms, built_nodes) / 2;
    const std::size_t edge_cap = std::min(keep_bonds, built_edges) / 2;
    // The prefix stops at the first edge naming a node outside the smaller graph, even if later
    // ones would fit. Bond ids are positions, with graph edges first and pending ones after, so
    // skipping an edge would renumber bonds. With a cap of 45 and edge 30 naming node 55 of 40,
    // the prefix is 30.
    std::size_t prefix = 0;
    while (prefix < edge_cap && edges[prefix].first.index() < nodes && edges[prefix].second.index() < nodes) ++prefix;
    graph_ = Cow<Graph>(Graph::new_(nodes, std::span<const graph::Endpoints>(edges.data(), prefix)));
    graph_rebuilt_ = true;
    pending_edges_.assign(edges.begin() + static_cast<std::ptrdiff_t>(prefix), edges.end());
    // The molecule constraints go through the compaction, which drops any
    // that name what is cut (the cascade of a removal).
    if (!constraints_.empty()) {
      // Only atoms and bonds are listed as removed. The six empty lists stand for the relation
      // families, which lose nothing here because relations_within has just shown that none of
      // them names a cut atom or bond.
      std::vector<NodeId> cut_nodes;
      std::vector<EdgeId> cut_edges;
      cut_nodes.reserve(atoms.size());
      cut_edges.reserve(bonds.size());
      for (const AddedAtom& r : atoms) cut_nodes.push_back(NodeId(r.id.value));
      for (const AddedBond& r : bonds) cut_edges.push_back(EdgeId(r.id.value));
      constraints_.compact(IdCompaction::new_(graph::Compaction::new_(std::move(cut_nodes), std::move(cut_edges)), {},
                                              {}, {}, {}, {}, {}));
      digest_forget_constraints();
    }
  }
  // The forms go last, since the counts read above come from these tables. Both branches end here,
  // so forms and edges are cut to the same number of bonds.
  cut_forms(atoms_, added_atoms_, keep_atoms);
  cut_forms(bonds_, added_bonds_, keep_bonds);
}

namespace {

// A view of the id itself, not a copy, so the id must outlive the call. In apply_undo it lies in
// the entry, which lives until the function returns.
template <class IdT>
std::span<const IdT> one(const IdT& id) {
  return std::span<const IdT>(&id, 1);
}

// The checked constraint change and the entity count of each constraint
// edit's family.
struct ConstraintTarget {
  // Each overload maps an edit type to the member function that applies it. The set of overloads
  // is also a test: replay_constraint_change asks whether `change` accepts an edit, so an added
  // overload brings that edit onto the direct path.
  static constexpr auto change(const Edit::ModifyAtomConstraint&) {
    return &MoleculeEditor::apply_modify_atom_constraint;
  }
  static constexpr auto change(const Edit::ModifyBondConstraint&) {
    return &MoleculeEditor::apply_modify_bond_constraint;
  }
  static constexpr auto change(const Edit::ModifyDativeBondConstraint&) {
    return &MoleculeEditor::apply_modify_dative_bond_constraint;
  }
  static constexpr auto change(const Edit::ModifyAromaticSystemConstraint&) {
    return &MoleculeEditor::apply_modify_aromatic_system_constraint;
  }
  static constexpr auto change(const Edit::ModifyMulticenterBondConstraint&) {
    return &MoleculeEditor::apply_modify_multicenter_bond_constraint;
  }
  static constexpr auto change(const Edit::ModifyNoncovalentBondConstraint&) {
    return &MoleculeEditor::apply_modify_noncovalent_bond_constraint;
  }
  static constexpr auto change(const Edit::ModifyStereoAtomConstraint&) {
    return &MoleculeEditor::apply_modify_stereo_atom_constraint;
  }
  static constexpr auto change(const Edit::ModifyStereoBondConstraint&) {
    return &MoleculeEditor::apply_modify_stereo_bond_constraint;
  }
  // The id only selects the family and its value is not read, which is why callers can pass a
  // default one.
  static std::size_t count(const MoleculeEditor& e, AtomId) { return e.atom_count(); }
  static std::size_t count(const MoleculeEditor& e, BondId) { return e.bond_count(); }
  static std::size_t count(const MoleculeEditor& e, DativeBondId) { return e.dative_bond_count(); }
  static std::size_t count(const MoleculeEditor& e, AromaticSystemId) { return e.aromatic_system_count(); }
  static std::size_t count(const MoleculeEditor& e, MulticenterBondId) { return e.multicenter_bond_count(); }
  static std::size_t count(const MoleculeEditor& e, NoncovalentBondId) { return e.noncovalent_bond_count(); }
  static std::size_t count(const MoleculeEditor& e, StereoAtomId) { return e.stereo_atom_count(); }
  static std::size_t count(const MoleculeEditor& e, StereoBondId) { return e.stereo_bond_count(); }
};

// A reversing constraint edit naming its entity by id, applied straight to
// the entity as the applier would after resolving the handle (an id the
// editor lacks is an error); none for other edits, which go through the
// applier.
std::optional<Result> replay_constraint_change(MoleculeEditor& editor, Edit& edit) {
  // An empty result means the edit was not handled and is still intact, because values are moved
  // out of it only in the call that applies it. apply_undo relies on that when it goes on to use
  // the same edit.
  return std::visit(
      [&editor](auto& e) -> std::optional<Result> {
        if constexpr (requires { ConstraintTarget::change(e); }) {
          using IdT = decltype(std::get<0>(e.id.handle).id);
          if (e.id.kind() != EditHandle<IdT>::Kind::Id) return std::nullopt;
          // Compared as the handle's own number, before the cast to 32 bits, so a larger number
          // cannot be shortened into the id of an existing entity.
          if (e.id.number() >= ConstraintTarget::count(editor, IdT{}))
            return Result(std::unexpected(journal_mismatch()));
          const IdT id(static_cast<std::uint32_t>(e.id.number()));
          return (editor.*ConstraintTarget::change(e))(id, std::move(e.old), std::move(e.new_));
        } else {
          return std::nullopt;
        }
      },
      edit.edit);
}

}  // namespace

// Replays one entry. It expects the editor to be in the state right after the edit that made the
// entry, so a journal has to be replayed last entry first. An entry that fails validation leaves
// the editor as it was.
Result MoleculeEditor::apply_undo(Undo entry) {
  if (!validate_undo(entry)) return std::unexpected(journal_mismatch());
  // A removal entry: the constraint list before the edit first (nothing
  // changes when it does not fit), then the entities, then the list.
  const auto with_constraints = [this](const CascadedConstraints& cascaded, auto&& restore) -> Result {
    // Built from the list as it stands, before `restore` runs. The new list may name entities that
    // exist only after the restore, so it is computed first, kept aside and put in place last.
    auto list = transact::restored_constraints(cascaded, constraints_.entries());
    if (!list) return std::unexpected(journal_mismatch());
    restore();
    constraints_ = Constraints(std::move(*list));
    digest_forget_constraints();
    return {};
  };
  // The appliers have errors of their own, but here a failure means that the entry does not belong
  // to this state, and it is reported as such.
  const auto checked = [](Result r) -> Result {
    if (!r) return std::unexpected(journal_mismatch());
    return {};
  };
  switch (entry.kind()) {
    case Undo::Kind::AddTopology: {
      const auto& u = std::get<Undo::AddTopology>(entry.entry);
      remove_added_topology(u.atoms, u.bonds);
      return {};
    }
    case Undo::Kind::RemoveTopology: {
      auto& u = std::get<Undo::RemoveTopology>(entry.entry);
      return with_constraints(u.cascaded, [&] {
        // The entity lists are moved out of the entry, while the compaction is passed as it is,
        // because every family still reads it during the restore.
        restore_topology(std::move(u.atoms), std::move(u.bonds), std::move(u.overlays), u.undo_compaction);
      });
    }
    // validate_undo has shown that the id exists. Removing one entity by id also works when it is
    // not the last of its family, though the ids after it then move down.
    case Undo::Kind::AddDativeBond: remove_dative_bonds(one(std::get<Undo::AddDativeBond>(entry.entry).id)); return {};
    case Undo::Kind::RemoveDativeBonds: {
      auto& u = std::get<Undo::RemoveDativeBonds>(entry.entry);
      return with_constraints(u.cascaded, [&] { restore_dative_bonds(std::move(u.removed), u.compaction); });
    }
    case Undo::Kind::AddAromaticSystem:
      remove_aromatic_systems(one(std::get<Undo::AddAromaticSystem>(entry.entry).id));
      return {};
    case Undo::Kind::RemoveAromaticSystems: {
      auto& u = std::get<Undo::RemoveAromaticSystems>(entry.entry);
      return with_constraints(u.cascaded, [&] { restore_aromatic_systems(std::move(u.removed), u.compaction); });
    }
    case Undo::Kind::AddMulticenterBond:
      remove_multicenter_bonds(one(std::get<Undo::AddMulticenterBond>(entry.entry).id));
      return {};
    case Undo::Kind::RemoveMulticenterBonds: {
      auto& u = std::get<Undo::RemoveMulticenterBonds>(entry.entry);
      return with_constraints(u.cascaded, [&] { restore_multicenter_bonds(std::move(u.removed), u.compaction); });
    }
    case Undo::Kind::AddNoncovalentBond:
      remove_noncovalent_bonds(one(std::get<Undo::AddNoncovalentBond>(entry.entry).id));
      return {};
    case Undo::Kind::RemoveNoncovalentBonds: {
      auto& u = std::get<Undo::RemoveNoncovalentBonds>(entry.entry);
      return with_constraints(u.cascaded, [&] { restore_noncovalent_bonds(std::move(u.removed), u.compaction); });
    }
    case Undo::Kind::AddStereoAtom: remove_stereo_atoms(one(std::get<Undo::AddStereoAtom>(entry.entry).id)); return {};
    case Undo::Kind::RemoveStereoAtoms: {
      auto& u = std::get<Undo::RemoveStereoAtoms>(entry.entry);
      return with_constraints(u.cascaded, [&] { restore_stereo_atoms(std::move(u.removed), u.compaction); });
    }
    case Undo::Kind::AddStereoBond: remove_stereo_bonds(one(std::get<Undo::AddStereoBond>(entry.entry).id)); return {};
    case Undo::Kind::RemoveStereoBonds: {
      auto& u = std::get<Undo::RemoveStereoBonds>(entry.entry);
      return with_constraints(u.cascaded, [&] { restore_stereo_bonds(std::move(u.removed), u.compaction); });
    }
    case Undo::Kind::ModifyAtomField: {
      auto& u = std::get<Undo::ModifyAtomField>(entry.entry);
      return checked(apply_modify_atom_field(u.id, std::move(u.change)));
    }
    case Undo::Kind::ModifyBondField: {
      auto& u = std::get<Undo::ModifyBondField>(entry.entry);
      return checked(apply_modify_bond_field(u.id, std::move(u.change)));
    }
    case Undo::Kind::ModifyDativeBondField: {
      auto& u = std::get<Undo::ModifyDativeBondField>(entry.entry);
      return checked(apply_modify_dative_bond_field(u.id, std::move(u.change)));
    }
    case Undo::Kind::ModifyAromaticSystemField: {
      auto& u = std::get<Undo::ModifyAromaticSystemField>(entry.entry);
      return checked(apply_modify_aromatic_system_field(u.id, std::move(u.change)));
    }
    case Undo::Kind::ModifyMulticenterBondField: {
      auto& u = std::get<Undo::ModifyMulticenterBondField>(entry.entry);
      return checked(apply_modify_multicenter_bond_field(u.id, std::move(u.change)));
    }
    case Undo::Kind::ModifyNoncovalentBondField: {
      auto& u = std::get<Undo::ModifyNoncovalentBondField>(entry.entry);
      return checked(apply_modify_noncovalent_bond_field(u.id, u.change));
    }
    case Undo::Kind::ModifyStereoAtomField: {
      auto& u = std::get<Undo::ModifyStereoAtomField>(entry.entry);
      return checked(apply_modify_stereo_atom_field(u.id, std::move(u.change)));
    }
    case Undo::Kind::ModifyStereoBondField: {
      auto& u = std::get<Undo::ModifyStereoBondField>(entry.entry);
      return checked(apply_modify_stereo_bond_field(u.id, std::move(u.change)));
    }
    case Undo::Kind::RemoveMoleculeConstraint:
      // Removing a constraint takes no entity away, so the restore step is empty and only the list
      // is put back, with the constraint at its old position.
      return with_constraints(std::get<Undo::RemoveMoleculeConstraint>(entry.entry).cascaded, [] {});
    case Undo::Kind::InverseEdit: {
      Edit& inverse = std::get<Undo::InverseEdit>(entry.entry).edit;
      // Constraint edits on a single entity end here, whether they succeed or fail. The code below
      // sees only edits that were left untouched.
      if (auto r = replay_constraint_change(*this, inverse)) return checked(std::move(*r));
      // The undo of a molecule constraint's addition: the constraint, read
      // through its id handles, taken from the last position holding it.
      if (auto* removal = std::get_if<Edit::RemoveMoleculeConstraint>(&inverse.edit)) {
        auto c =
            std::move(removal->constraint)
                .resolve<TransactionError>(
                    [this](const auto& h) -> std::expected<decltype(std::get<0>(h.handle).id), TransactionError> {
                      using IdT = decltype(std::get<0>(h.handle).id);
                      // Only plain ids inside the family's present range are accepted. A handle of
                      // another kind would need the state of the batch that created it, which is
                      // not available during a replay.
                      if (h.kind() != EditHandle<IdT>::Kind::Id || h.number() >= ConstraintTarget::count(*this, IdT{}))
                        return std::unexpected(journal_mismatch());
                      return IdT(static_cast<std::uint32_t>(h.number()));
                    });
        if (!c) return std::unexpected(journal_mismatch());
        const auto& entries = constraints_.entries();
        // Counting down with an unsigned index: the test compares before the decrement, so the
        // loop ends after position 0 and does not run for an empty list. In [X, Y, X] it takes
        // position 2 and leaves the earlier equal entry in place.
        for (std::size_t i = entries.size(); i-- > 0;)
          if (entries[i] == *c) {
            (void)constraints_.remove_at(i);
            // The function returns straight after the removal, because `entries` refers to the
            // list that has just changed and the loop must not go on over it.
            digest_forget_constraints();
            return {};
          }
        // The constraint is nowhere in the list, so the state is not the one its addition
        // produced. Nothing has been changed on this path.
        return std::unexpected(journal_mismatch());
      }
      // The remaining inverse edits go through the ordinary applier with a fresh state made from
      // the editor as it is now, so handles are read against the present entities and not against
      // those of the original batch.
      ApplicationState state = ApplicationState::new_(*this);
      return checked(apply_edit(std::move(inverse), state));
    }
  }
  // Every case above returns, and validate_undo gives false for a kind it does not list. This is
  // reached only when a kind is known there but has no case here, so both switches must be
  // extended together.
  stop("unknown undo entry kind");
}

}  // namespace vesk::ir
