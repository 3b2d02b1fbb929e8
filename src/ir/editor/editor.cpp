/*
 * Holds a molecule's parts in a form that can be changed and turns them back into a checked
 * Molecule. The editor starts from shared handles; added atom and bond forms may wait in lists of
 * their own, new edges wait until flush_graph rebuilds the graph, and a relation family swaps its
 * shared set for a plain entry list when entries are added. An entity's id is its position, so
 * removing atoms or bonds renumbers the forms, the relations and the constraints together. Digest
 * sums follow along: a deferred part has to be settled before its shared storage changes.
 * try_build joins the waiting pieces, uses up the editor and checks the result.
 */
#include "vesk/ir/editor/editor.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/derive.hpp"
#include "vesk/graph/relation_set_support.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/edit/undo_compaction.hpp"

namespace vesk::ir {

// ---------------------------------------------------------------------------
// Relation storages

namespace {

// Tells entries with a fixed part and a variable list (dative bonds, stereo atoms, stereo bonds)
// from those with participants alone.
template <class E>
constexpr bool kHasFixed = requires(const E& e) { e.fixed; };

// The variable (or only) participant list of an owned entry.
template <class E>
auto entry_run(const E& e) {
  if constexpr (kHasFixed<E>) {
    return std::span(e.variable);
  } else {
    return std::span(e.participants);
  }
}

// Whether the compaction removes any of the participants (nothing copied).
template <class P, std::size_t N>
bool loses_participant(std::span<const P, N> run, const graph::Compaction& c) {
  return std::ranges::any_of(run, [&c](const P& p) { return !graph::detail::compact_participant(p, c); });
}

}  // namespace

// state_ is in one of two forms: a copy-on-write handle to a set (index 0) or a plain vector of
// entries (index 1). Either way the position is the relation id.
template <class Set>
std::size_t RelationStorage<Set>::len() const {
  if (const auto* v = std::get_if<std::vector<Entry>>(&state_)) return v->size();
  return std::get<Cow<Set>>(state_)->len();
}

// Switches to the entry vector if that has not happened yet and returns it for editing. A set held
// by nobody else gives up its entries; a shared one is read entry by entry and left as it is for
// its other holders. Ids do not change.
template <class Set>
std::vector<typename Set::Entry>& RelationStorage<Set>::materialize() {
  if (auto* v = std::get_if<std::vector<Entry>>(&state_)) return *v;
  // The handle is moved, not copied, because a second handle would make is_shared true and force
  // the copying branch.
  Cow<Set> cow = std::move(std::get<Cow<Set>>(state_));
  std::vector<Entry> out;
  if (!cow.is_shared()) {
    out = std::move(cow.make_mut()).into_entries();
  } else {
    out.reserve(cow->len());
    for (std::size_t r = 0; r < cow->len(); ++r)
      out.push_back(cow->entry(graph::RelationId(static_cast<std::uint32_t>(r))));
  }
  return state_.template emplace<1>(std::move(out));
}

// Null means that the family is still in its shared form, not that the id is unknown. Callers then
// read from the set.
template <class Set>
const typename Set::Entry* RelationStorage<Set>::owned_entry(std::size_t i) const {
  if (const auto* v = std::get_if<std::vector<Entry>>(&state_)) {
    check(i < v->size(), "relation id outside the family's entries");
    return &(*v)[i];
  }
  return nullptr;
}

template <class Set>
const typename Set::Form& RelationStorage<Set>::form(std::size_t i) const {
  if (const Entry* e = owned_entry(i)) return e->form;
  return std::get<Cow<Set>>(state_)->form(graph::RelationId(static_cast<std::uint32_t>(i)));
}

// Changing a form does not need the entry vector: make_mut copies the set first if others hold it,
// and the change is made there. forms_changed_ records it, since the storage stays in its shared
// form and that alone would not show a change.
template <class Set>
typename Set::Form& RelationStorage<Set>::form_mut(std::size_t i) {
  if (auto* v = std::get_if<std::vector<Entry>>(&state_)) {
    check(i < v->size(), "relation id outside the family's entries");
    return (*v)[i].form;
  }
  forms_changed_ = true;
  return std::get<Cow<Set>>(state_).make_mut().form_mut(graph::RelationId(static_cast<std::uint32_t>(i)));
}

// Returns a copy in both forms. Code that needs a lasting reference to the form takes it from
// form() instead.
template <class Set>
typename Set::Entry RelationStorage<Set>::entry(std::size_t i) const {
  if (const Entry* e = owned_entry(i)) return *e;
  return std::get<Cow<Set>>(state_)->entry(graph::RelationId(static_cast<std::uint32_t>(i)));
}

// An unmaterialized family hands back its handle as it is, so an untouched set goes on being
// shared; only an entry vector is built into a new set.
template <class Set>
Cow<Set> RelationStorage<Set>::into_set() && {
  if (auto* v = std::get_if<std::vector<Entry>>(&state_)) return Cow<Set>(Set::new_(std::move(*v)));
  return std::move(std::get<Cow<Set>>(state_));
}

// Follows a removal of atoms and bonds: an entry that lost a participant is dropped, and the
// others get their participants renumbered. Returns the old ids of the dropped entries in
// ascending order. If entry 1 of three is dropped, the result holds 1 and the former entry 2
// becomes entry 1.
template <class Set>
std::vector<std::uint32_t> RelationStorage<Set>::compact(const graph::Compaction& c) {
  std::vector<std::uint32_t> removed;
  if (c.is_empty()) return removed;
  if (auto* v = std::get_if<std::vector<Entry>>(&state_)) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < v->size(); ++i) {
      Entry& e = (*v)[i];
      bool keep = false;
      if constexpr (kHasFixed<Entry>) {
        // Both parts are worked out before either is written, so the entry changes only when it
        // survives whole.
        auto f = graph::detail::compact_tuple(e.fixed, c);
        auto run = graph::detail::compact_run(entry_run(e), c);
        if (f && run) {
          e.fixed = *f;
          e.variable = std::move(*run);
          keep = true;
        }
      } else if constexpr (requires(Entry x) { x.participants.push_back(x.participants[0]); }) {
        // Participant lists that can grow are replaced by a new run; the fixed-size pair of a
        // noncovalent bond takes the tuple branch below.
        if (auto run = graph::detail::compact_run(entry_run(e), c)) {
          e.participants = std::move(*run);
          keep = true;
        }
      } else {
        if (auto t = graph::detail::compact_tuple(e.participants, c)) {
          e.participants = *t;
          keep = true;
        }
      }
      if (keep) {
        // The test avoids moving an entry onto itself, which could lose its lists.
        if (w != i) (*v)[w] = std::move(e);
        ++w;
      } else {
        removed.push_back(static_cast<std::uint32_t>(i));
      }
    }
    v->erase(v->begin() + static_cast<std::ptrdiff_t>(w), v->end());
    return removed;
  }
  // In the shared form the dropped ids are collected first, while the relations still have their
  // old numbers.
  const Set& s = *std::get<Cow<Set>>(state_);
  for (std::size_t r = 0; r < s.len(); ++r) {
    const auto rid = graph::RelationId(static_cast<std::uint32_t>(r));
    bool lost = false;
    if constexpr (kHasFixed<Entry>) {
      lost = loses_participant(std::span(s.participants_1(rid)), c) || loses_participant(s.participants_2(rid), c);
    } else {
      lost = loses_participant(std::span(s.participants(rid)), c);
    }
    if (lost) removed.push_back(static_cast<std::uint32_t>(r));
  }
  // `s` refers to the set inside state_, so the compacted set has to be finished before emplace
  // destroys the old handle.
  Cow<Set> next(s.compact(c));
  state_.template emplace<0>(std::move(next));
  return removed;
}

// Expects ids in ascending order without repeats, which lets the shortcut look only at the first
// and the last. With 5 entries and ids 3 and 4, 3 equals 5 - 2 and 4 + 1 equals 5, so the tail is
// cut off. Other selections go through the set below, and the survivors close up in order.
template <class Set>
template <class IdT>
void RelationStorage<Set>::remove_ids(std::span<const IdT> ids) {
  if (ids.empty()) return;
  std::vector<Entry>& v = materialize();
  // The last entries of the list (what undoing additions takes away): cut
  // off the end, in time proportional to what is cut.
  if (ids.size() <= v.size() && ids.front().index() == v.size() - ids.size() && ids.back().index() + 1 == v.size()) {
    v.erase(v.end() - static_cast<std::ptrdiff_t>(ids.size()), v.end());
    return;
  }
  std::unordered_set<std::uint32_t> gone;
  gone.reserve(ids.size());
  for (IdT id : ids) gone.insert(id.value);
  std::size_t w = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (gone.contains(static_cast<std::uint32_t>(i))) continue;
    if (w != i) v[w] = std::move(v[i]);
    ++w;
  }
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(w), v.end());
}

// The member bodies are in this source file, so each set type in use has to be instantiated here.
template class RelationStorage<DativeBondSet>;
template class RelationStorage<AromaticSystemSet>;
template class RelationStorage<MulticenterBondSet>;
template class RelationStorage<NoncovalentBondSet>;
template class RelationStorage<StereoAtomSet>;
template class RelationStorage<StereoBondSet>;

// ---------------------------------------------------------------------------
// The editor: creation, adders, views

std::vector<AtomId> DativeBondEditorView::atom_ids() const {
  // Donors come first in their own order, and the acceptor is always the last id.
  std::vector<AtomId> out = donors;
  out.push_back(acceptor);
  return out;
}

MoleculeEditor::MoleculeEditor(const Molecule& source) : MoleculeEditor(source.shared_handles()) {}

// Each part is moved into place, so a list that the caller alone held stays unshared and can later
// be changed without a copy. combine_from depends on this.
MoleculeEditor::MoleculeEditor(Molecule::SharedParts p)
    : constraints_(std::move(p.constraints)),
      graph_(std::move(p.graph)),
      atoms_(std::move(p.atoms)),
      bonds_(std::move(p.bonds)),
      dative_bonds_(std::move(p.dative_bonds)),
      aromatic_systems_(std::move(p.aromatic_systems)),
      multicenter_bonds_(std::move(p.multicenter_bonds)),
      noncovalent_bonds_(std::move(p.noncovalent_bonds)),
      stereo_atoms_(std::move(p.stereo_atoms)),
      stereo_bonds_(std::move(p.stereo_bonds)) {}

MoleculeEditor edit(const Molecule& m) { return MoleculeEditor(m); }

namespace {
// Waiting forms go to the end of the shared list, exactly where their ids already pointed, so no
// id changes. The waiting list must end up empty, or lookups would count its forms twice.
template <class Form>
void join(Cow<std::vector<Form>>& shared, std::vector<Form>& added) {
  if (added.empty()) return;
  std::vector<Form>& v = shared.make_mut();
  v.insert(v.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  added.clear();
}
}  // namespace

// Appends one form either straight to the main list or to the waiting list. With a shared list of
// 4 forms, three additions wait and the fourth joins all of them; with an empty list the first one
// joins at once.
template <class Form>
void MoleculeEditor::append_form(EntityKind kind, Cow<std::vector<Form>>& shared, std::vector<Form>& added,
                                 Form&& form) {
  // A direct append needs all three conditions. Waiting forms would have their ids shifted, a
  // shared list would be copied for a single form, and a deferred digest part still relies on the
  // list as it was.
  if (added.empty() && !shared.is_shared() && !digest_deferred_[part_of(kind)]) {
    shared.make_mut().push_back(std::move(form));
    return;
  }
  added.push_back(std::move(form));
  // Joining copies a shared list once for as many additions as it holds.
  if (added.size() >= shared->size()) {
    // Settling adds the sum of the shared list to that of the additions. After the join the list
    // would contain the additions too, and their terms would be counted twice.
    digest_settle(kind);
    join(shared, added);
  }
}

// The id is the count before the append. digest_add comes last, when the atom can be read back
// under that id.
AtomId MoleculeEditor::add_atom(AtomForm form) {
  const auto id = AtomId(static_cast<std::uint32_t>(atom_count()));
  append_form(EntityKind::Atom, atoms_, added_atoms_, std::move(form));
  digest_add(EntityKind::Atom, id.value);
  return id;
}

// Both atoms have to exist already. The edge waits in pending_edges_ and the graph is not touched,
// so a run of additions costs one rebuild instead of one for each bond.
BondId MoleculeEditor::add_bond(AtomId first, AtomId second, BondForm form) {
  for (AtomId a : {first, second})
    if (a.index() >= atom_count()) graph::detail::node_out_of_range(NodeId(a.value), atom_count());
  const auto id = BondId(static_cast<std::uint32_t>(bond_count()));
  pending_edges_.emplace_back(NodeId(first.value), NodeId(second.value));
  append_form(EntityKind::Bond, bonds_, added_bonds_, std::move(form));
  digest_add(EntityKind::Bond, id.value);
  return id;
}

namespace {
// Atom and node ids share their numbers, so these two helpers change only the type.
std::vector<NodeId> nodes_of(std::span<const AtomId> atoms) {
  std::vector<NodeId> out;
  out.reserve(atoms.size());
  for (AtomId a : atoms) out.push_back(NodeId(a.value));
  return out;
}
std::vector<AtomId> atoms_of(std::span<const NodeId> nodes) {
  std::vector<AtomId> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) out.push_back(AtomId(n.value));
  return out;
}
template <class IdT>
IdT next_id(std::size_t len) {
  return IdT(static_cast<std::uint32_t>(len));
}
}  // namespace

// The relation adders share one order: settle, materialize, read the id, push, then digest_add.
// Settling may sum the family's stored entries, so a new entry pushed before it would be counted
// there and again by digest_add. The acceptor is stored as the fixed participant and the donors as
// the variable list.
DativeBondId MoleculeEditor::add_dative_bond(std::vector<AtomId> donors, AtomId acceptor, DativeBondForm form) {
  digest_settle(EntityKind::DativeBond);
  auto& v = dative_bonds_.materialize();
  const auto id = next_id<DativeBondId>(v.size());
  v.push_back({{NodeId(acceptor.value)}, nodes_of(donors), std::move(form)});
  digest_add(EntityKind::DativeBond, id.value);
  return id;
}
AromaticSystemId MoleculeEditor::add_aromatic_system(std::vector<AtomId> members, AromaticSystemForm form) {
  digest_settle(EntityKind::AromaticSystem);
  auto& v = aromatic_systems_.materialize();
  const auto id = next_id<AromaticSystemId>(v.size());
  v.push_back({nodes_of(members), std::move(form)});
  digest_add(EntityKind::AromaticSystem, id.value);
  return id;
}
MulticenterBondId MoleculeEditor::add_multicenter_bond(std::vector<AtomId> members, MulticenterBondForm form) {
  digest_settle(EntityKind::MulticenterBond);
  auto& v = multicenter_bonds_.materialize();
  const auto id = next_id<MulticenterBondId>(v.size());
  v.push_back({nodes_of(members), std::move(form)});
  digest_add(EntityKind::MulticenterBond, id.value);
  return id;
}
NoncovalentBondId MoleculeEditor::add_noncovalent_bond(std::array<AtomId, 2> atoms, NoncovalentBondForm form) {
  digest_settle(EntityKind::NoncovalentBond);
  auto& v = noncovalent_bonds_.materialize();
  const auto id = next_id<NoncovalentBondId>(v.size());
  v.push_back({{NodeId(atoms[0].value), NodeId(atoms[1].value)}, std::move(form)});
  digest_add(EntityKind::NoncovalentBond, id.value);
  return id;
}
StereoAtomId MoleculeEditor::add_stereo_atom(AtomId centre, std::vector<StereoLigand> ligands, StereoAtomForm form) {
  digest_settle(EntityKind::StereoAtom);
  auto& v = stereo_atoms_.materialize();
  const auto id = next_id<StereoAtomId>(v.size());
  v.push_back({{NodeId(centre.value)}, std::move(ligands), std::move(form)});
  digest_add(EntityKind::StereoAtom, id.value);
  return id;
}
// The fixed participant is an edge, unlike in the other families, so this entry depends on a bond
// while its ligands name atoms.
StereoBondId MoleculeEditor::add_stereo_bond(BondId bond, std::vector<StereoLigand> ligands, StereoBondForm form) {
  digest_settle(EntityKind::StereoBond);
  auto& v = stereo_bonds_.materialize();
  const auto id = next_id<StereoBondId>(v.size());
  v.push_back({{EdgeId(bond.value)}, std::move(ligands), std::move(form)});
  digest_add(EntityKind::StereoBond, id.value);
  return id;
}

// Ids run through the main list first and then through the additions. With 3 forms in the main
// list, id 4 is added_atoms_[1]. The reference may not outlive the next addition, which can move
// either list.
const AtomForm& MoleculeEditor::atom_form(AtomId id) const {
  check(id.index() < atom_count(), "atom id must refer to an atom in this molecule");
  const std::size_t shared = atoms_->size();
  return id.index() < shared ? (*atoms_)[id.index()] : added_atoms_[id.index() - shared];
}
const BondForm& MoleculeEditor::bond_form(BondId id) const {
  check(id.index() < bond_count(), "bond id must refer to a bond in this molecule");
  const std::size_t shared = bonds_->size();
  return id.index() < shared ? (*bonds_)[id.index()] : added_bonds_[id.index() - shared];
}
// make_mut copies a main list that others still hold; added forms belong to the editor alone. No
// digest sum is adjusted here, so the caller has to do that around its change.
AtomForm& MoleculeEditor::atom_form_mut(AtomId id) {
  check(id.index() < atom_count(), "atom id must refer to an atom in this molecule");
  const std::size_t shared = atoms_->size();
  return id.index() < shared ? atoms_.make_mut()[id.index()] : added_atoms_[id.index() - shared];
}
BondForm& MoleculeEditor::bond_form_mut(BondId id) {
  check(id.index() < bond_count(), "bond id must refer to a bond in this molecule");
  const std::size_t shared = bonds_->size();
  return id.index() < shared ? bonds_.make_mut()[id.index()] : added_bonds_[id.index() - shared];
}

// Makes both form lists whole before try_build hands them over. A list without additions keeps its
// handle and its digest part.
void MoleculeEditor::join_forms() {
  // The shared lists grow: they no longer are the parts the editor was made from.
  if (!added_atoms_.empty()) digest_forget(EntityKind::Atom);
  if (!added_bonds_.empty()) digest_forget(EntityKind::Bond);
  join(atoms_, added_atoms_);
  join(bonds_, added_bonds_);
}
// Bonds already in the graph are read there, later ones from pending_edges_. With 2 built edges,
// id 3 is pending edge 1. The smaller atom id comes first whichever way the bond was added, so
// ends 5 and 1 are returned as 1 and 5.
std::pair<AtomId, AtomId> MoleculeEditor::bond_atoms(BondId id) const {
  check(id.index() < bond_count(), "bond id must refer to a bond in this molecule");
  const std::size_t built = graph_->edge_count();
  const graph::Endpoints e =
      id.index() < built ? graph_->edge_endpoints(EdgeId(id.value)) : pending_edges_[id.index() - built];
  // Stored smaller first, pending or built.
  const AtomId a(e.first.value), b(e.second.value);
  return b < a ? std::make_pair(b, a) : std::make_pair(a, b);
}

// The view owns its atom lists, but its form pointer leads into the editor's storage and is good
// only until that family changes.
DativeBondEditorView MoleculeEditor::dative_bond(DativeBondId id) const {
  const auto e = dative_bonds_.entry(id.index());
  return {AtomId(e.fixed[0].value), atoms_of(e.variable), &dative_bonds_.form(id.index()), id};
}
AromaticSystemEditorView MoleculeEditor::aromatic_system(AromaticSystemId id) const {
  const auto e = aromatic_systems_.entry(id.index());
  return {atoms_of(e.participants), &aromatic_systems_.form(id.index()), id};
}
MulticenterBondEditorView MoleculeEditor::multicenter_bond(MulticenterBondId id) const {
  const auto e = multicenter_bonds_.entry(id.index());
  return {atoms_of(e.participants), &multicenter_bonds_.form(id.index()), id};
}
NoncovalentBondEditorView MoleculeEditor::noncovalent_bond(NoncovalentBondId id) const {
  const auto e = noncovalent_bonds_.entry(id.index());
  return {{AtomId(e.participants[0].value), AtomId(e.participants[1].value)}, &noncovalent_bonds_.form(id.index()), id};
}
StereoAtomEditorView MoleculeEditor::stereo_atom(StereoAtomId id) const {
  // Not const, so that the ligand list can be moved into the view instead of being copied again.
  auto e = stereo_atoms_.entry(id.index());
  return {AtomId(e.fixed[0].value), std::move(e.variable), &stereo_atoms_.form(id.index()), id};
}
StereoBondEditorView MoleculeEditor::stereo_bond(StereoBondId id) const {
  auto e = stereo_bonds_.entry(id.index());
  return {BondId(e.fixed[0].value), std::move(e.variable), &stereo_bonds_.form(id.index()), id};
}

// Atoms and bonds do not use a RelationStorage, so there is no owned form to report for them.
bool MoleculeEditor::family_owned(EntityKind k) const {
  switch (k) {
    case EntityKind::Atom:
    case EntityKind::Bond: return false;
    case EntityKind::DativeBond: return dative_bonds_.is_owned();
    case EntityKind::AromaticSystem: return aromatic_systems_.is_owned();
    case EntityKind::MulticenterBond: return multicenter_bonds_.is_owned();
    case EntityKind::NoncovalentBond: return noncovalent_bonds_.is_owned();
    case EntityKind::StereoAtom: return stereo_atoms_.is_owned();
    case EntityKind::StereoBond: return stereo_bonds_.is_owned();
  }
  return false;
}

// ---------------------------------------------------------------------------
// Graph and removal

std::vector<graph::Endpoints> MoleculeEditor::all_edges() const {
  std::vector<graph::Endpoints> out;
  const std::size_t built = graph_->edge_count();
  out.reserve(built + pending_edges_.size());
  // Built edges come first and pending ones after, so the position in the result is the bond id
  // and stays so once a graph is built from it.
  for (std::size_t e = 0; e < built; ++e) out.push_back(graph_->edge_endpoints(EdgeId(static_cast<std::uint32_t>(e))));
  out.insert(out.end(), pending_edges_.begin(), pending_edges_.end());
  return out;
}

void MoleculeEditor::flush_graph() {
  // The node count is compared too, because an atom added without any bond leaves no pending edge
  // and would otherwise be missing from the graph.
  if (pending_edges_.empty() && graph_->node_count() == atom_count()) return;
  graph_ = Cow<Graph>(Graph::new_(atom_count(), all_edges()));
  // Tells try_build that it can no longer rely on the connectivity of the source.
  graph_rebuilt_ = true;
  // The edges are in the graph now. Left here, they would be added a second time by the next
  // rebuild.
  pending_edges_.clear();
}

namespace {
template <class IdT>
std::vector<IdT> ids_of(const std::vector<std::uint32_t>& v) {
  std::vector<IdT> out;
  out.reserve(v.size());
  for (auto x : v) out.push_back(IdT(x));
  return out;
}
}  // namespace

namespace {
// The forms of the survivors, shared ones then added ones, in id order; the
// added ones are moved out. `removed` is ascending.
template <class Form, class IdT>
std::vector<Form> compact_forms(const std::vector<Form>& shared, std::vector<Form>& added,
                                std::span<const IdT> removed) {
  // Ids count through both lists as one. With 3 shared forms, 2 added ones and ids 1 and 3
  // removed, the result is shared 0, shared 2 and added 1.
  const std::size_t n = shared.size() + added.size();
  std::vector<Form> out;
  // The minimum keeps the unsigned subtraction from wrapping around.
  out.reserve(n - std::min(n, removed.size()));
  // This iterator only moves forward, so an id out of order or listed twice would block it and the
  // later ids would be kept.
  auto gone = removed.begin();
  for (std::size_t i = 0; i < n; ++i) {
    if (gone != removed.end() && gone->index() == i) {
      ++gone;
      continue;
    }
    if (i < shared.size())
      out.push_back(shared[i]);
    else
      out.push_back(std::move(added[i - shared.size()]));
  }
  added.clear();
  return out;
}
}  // namespace

// Removes atoms and bonds and carries the new numbering through the form lists, the relation
// families and the constraints. The graph is flushed first, so that ids of recently added atoms
// and bonds are known to it.
IdCompaction MoleculeEditor::remove(std::span<const AtomId> atoms, std::span<const BondId> bonds) {
  flush_graph();
  std::vector<NodeId> nodes = nodes_of(atoms);
  std::vector<EdgeId> edges;
  edges.reserve(bonds.size());
  for (BondId b : bonds) edges.push_back(EdgeId(b.value));
  // Works on a copy, so graph_ is replaced only if something was in fact removed.
  Graph g = *graph_;
  graph::Compaction c = graph::remove_cascading(g, nodes, edges);
  // Nothing removed: no id changes, nothing to rebuild.
  if (c.is_empty()) return IdCompaction::new_(std::move(c), {}, {}, {}, {}, {}, {});
  // Survivors above a removed entity get new ids, in every family.
  digest_forget_all();
  graph_ = Cow<Graph>(std::move(g));
  graph_rebuilt_ = true;
  // The removed ids are taken from the compaction and not from the arguments, because the cascade
  // can take more than was asked for. Each form list is then whole again, with nothing waiting.
  atoms_ = Cow<std::vector<AtomForm>>(compact_forms(*atoms_, added_atoms_, std::span<const NodeId>(c.removed_nodes)));
  bonds_ = Cow<std::vector<BondForm>>(compact_forms(*bonds_, added_bonds_, std::span<const EdgeId>(c.removed_edges)));
  // Each family reads the same compaction, so these calls have to come before it is moved into the
  // IdCompaction below.
  auto d = dative_bonds_.compact(c);
  auto a = aromatic_systems_.compact(c);
  auto m = multicenter_bonds_.compact(c);
  auto n = noncovalent_bonds_.compact(c);
  auto sa = stereo_atoms_.compact(c);
  auto sb = stereo_bonds_.compact(c);
  IdCompaction ic = IdCompaction::new_(std::move(c), ids_of<DativeBondId>(d), ids_of<AromaticSystemId>(a),
                                       ids_of<MulticenterBondId>(m), ids_of<NoncovalentBondId>(n),
                                       ids_of<StereoAtomId>(sa), ids_of<StereoBondId>(sb));
  // Comes last because constraints can name relations as well, and their removed ids are known
  // only now.
  constraints_.compact(ic);
  return ic;
}

// Drops the entries of one relation family with the given ids and the
// constraints naming them; the other constraints follow the renumbering. The
// family's digest part loses the terms of the last entries cut off the end;
// a removal further in renumbers the survivors and drops the part.
template <class Set, class IdT>
void MoleculeEditor::remove_relations(RelationStorage<Set>& storage, EntityKind kind, std::span<const IdT> ids) {
  // Leaves early because the code below reads the first and the last removed id.
  if (ids.empty()) return;
  // Terms can be taken only from a sum that covers the stored entries; while the part is deferred,
  // the sum does not include them.
  digest_settle(kind);
  IdCompaction c = family_compaction(ids);
  // Refers into `c`, which therefore has to live until the last use below.
  const std::vector<IdT>& removed = removed_list<IdT>(c);
  if (tracks(kind)) {
    const std::size_t n = storage.len();
    // True exactly when the ids form the tail of the list: with 5 entries and ids 3 and 4, 3 + 2
    // equals 5. The survivors then keep their ids, and so their digest terms.
    if (removed.back().index() < n && removed.front().index() + removed.size() == n) {
      // Has to come before the entries are removed, since a term is computed from the stored
      // entry.
      for (IdT id : removed) digest_take(kind, id.value);
    } else {
      digest_forget(kind);
    }
  }
  storage.remove_ids(std::span<const IdT>(removed));
  if (!constraints_.empty()) {
    constraints_.compact(c);
    // A constraint's term includes its position in the list, so compaction can change even the
    // terms of constraints that stay.
    digest_forget_constraints();
  }
}

// The six removers differ only in storage and kind. The two have to match, because the kind
// selects the digest part that is adjusted.
void MoleculeEditor::remove_dative_bonds(std::span<const DativeBondId> ids) {
  remove_relations(dative_bonds_, EntityKind::DativeBond, ids);
}
void MoleculeEditor::remove_aromatic_systems(std::span<const AromaticSystemId> ids) {
  remove_relations(aromatic_systems_, EntityKind::AromaticSystem, ids);
}
void MoleculeEditor::remove_multicenter_bonds(std::span<const MulticenterBondId> ids) {
  remove_relations(multicenter_bonds_, EntityKind::MulticenterBond, ids);
}
void MoleculeEditor::remove_noncovalent_bonds(std::span<const NoncovalentBondId> ids) {
  remove_relations(noncovalent_bonds_, EntityKind::NoncovalentBond, ids);
}
void MoleculeEditor::remove_stereo_atoms(std::span<const StereoAtomId> ids) {
  remove_relations(stereo_atoms_, EntityKind::StereoAtom, ids);
}
void MoleculeEditor::remove_stereo_bonds(std::span<const StereoBondId> ids) {
  remove_relations(stereo_bonds_, EntityKind::StereoBond, ids);
}

// ---------------------------------------------------------------------------
// Ways out

std::expected<Molecule, MoleculeIntegrityError> MoleculeEditor::try_build() && {
  // Pending edges and waiting forms are worked in first, so that the graph and the lists handed
  // over have equal counts.
  flush_graph();
  join_forms();
  // The source passed the check: only what this editor changed is checked
  // again.
  IntegrityScope scope;
  // Without a rebuild the bonds connect what they did in the source, so their check is skipped and
  // a relation family is checked only if its storage changed. The flags follow family order,
  // starting at dative bonds. After a rebuild the scope keeps its defaults.
  if (!graph_rebuilt_) {
    scope.bonds = false;
    scope.relations = {dative_bonds_.changed(),      aromatic_systems_.changed(), multicenter_bonds_.changed(),
                       noncovalent_bonds_.changed(), stereo_atoms_.changed(),     stereo_bonds_.changed()};
  }
  // Every part is moved out, so the editor is used up even when the check fails. A caller that
  // wants to go on after an error needs snapshot or a copy.
  Molecule m = Molecule::from_shared_handles(Molecule::SharedParts{
      std::move(graph_), std::move(atoms_), std::move(bonds_), std::move(dative_bonds_).into_set(),
      std::move(aromatic_systems_).into_set(), std::move(multicenter_bonds_).into_set(),
      std::move(noncovalent_bonds_).into_set(), std::move(stereo_atoms_).into_set(),
      std::move(stereo_bonds_).into_set(), std::move(constraints_)});
  if (auto err = check_integrity(m, scope)) return std::unexpected(std::move(*err));
  return m;
}

// Builds from a copy, so the editor keeps its state and can be used further whatever the outcome.
std::expected<Molecule, MoleculeIntegrityError> MoleculeEditor::snapshot() const {
  MoleculeEditor copy = *this;
  return std::move(copy).try_build();
}

// Meant for edits that cannot break the molecule's rules: a failed check stops with its message
// instead of being returned.
Molecule MoleculeEditor::build() && {
  auto r = std::move(*this).try_build();
  if (!r) stopf("invalid molecule editor state: {}", r.error().message());
  return std::move(*r);
}

std::string MoleculeApplyError::message() const {
  switch (kind()) {
    case Kind::Transaction: return std::get<Transaction>(error).error.message();
    case Kind::Integrity: return std::get<Integrity>(error).error.message();
  }
  // Reached only if kind() gives neither of the two cases above.
  stop("unknown molecule apply error");
}

void MoleculeApplyError::debug_fmt(DebugOut& out) const {
  std::visit([&out](const auto& v) { out.value(v); }, error);
}

// Two stages can fail and are reported apart: applying the edits gives a Transaction error, and
// checking the finished molecule gives an Integrity error. `m` is not changed in either case,
// since the editor copies shared parts before it writes to them.
std::expected<Molecule, MoleculeApplyError> apply(const Molecule& m, Edits edits) {
  auto applied = edit(m).apply(std::move(edits));
  if (!applied) return std::unexpected(MoleculeApplyError{MoleculeApplyError::Transaction{std::move(applied.error())}});
  auto built = std::move(*applied).try_build();
  if (!built) return std::unexpected(MoleculeApplyError{MoleculeApplyError::Integrity{std::move(built.error())}});
  return std::move(*built);
}

}  // namespace vesk::ir
