/*
 * Builds batches of molecule edits whose entities are named by handles, and renders the errors of
 * handle resolution and of applying a batch as text. Each builder appends to one ordered list
 * through push, which also counts the entities created per family; a builder reads its family's
 * counter before pushing and returns that number as the new entity's handle. Later calls can use
 * these handles, so a batch can refer to entities that do not exist yet. Updates are broken down
 * into single field and constraint edits. A constraint edit carries its own handle lists, with the
 * ids in its constraint rewritten to positions in them.
 */
#include "vesk/ir/edit/edits.hpp"

#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "vesk/ir/edit/constraint_edit.hpp"
#include "vesk/ir/edit/handles.hpp"
#include "vesk/ir/edit/transaction_error.hpp"
#include "vesk/ir/edit/update_changes.hpp"

namespace vesk::ir {

// ---------------------------------------------------------------------------
// Handles and constraint edits

void EntityHandle::debug_fmt(DebugOut& out) const {
  std::visit([&out, this](const auto& h) { out.tuple(enum_name(kind())).item(h).finish(); }, handle);
}

std::string ConstraintEditError::message() const {
  // The kind has to agree with the alternative held, since std::get throws on a mismatch. There is
  // no default case, so a kind not listed here falls through to the stop below.
  switch (kind()) {
    case Kind::MissingHandle:
      return fmt::format("missing handle for {}", std::get<MissingHandle>(error).entity.to_string());
    case Kind::HandleKindMismatch: {
      const auto& e = std::get<HandleKindMismatch>(error);
      return fmt::format("handle kind mismatch for {}: found {}", e.entity.to_string(), display_name(e.actual));
    }
  }
  stop("unknown constraint edit error");
}

// Adds to whatever the set already holds. The callback answers true for each entity, so it never
// asks for the walk to end early, and an entity named twice is stored once.
void collect_constraint_entities(const Constraint& c, std::set<Entity>& out) {
  (void)c.find_named([&out](Entity e) {
    out.insert(e);
    return true;
  });
}

namespace {
// Positions of the handles of one family's list, by case and number, so that
// entering a handle costs no scan of the list.
template <class H>
class HandleList {
 public:
  // Keeps a reference and does not index entries already in the list, so the list must start empty
  // and must outlive this object without being moved.
  explicit HandleList(std::vector<H>& list) : list_(list) {}
  // Returns the handle's position in the list, appending it on first sight. The handle case is
  // part of the key because an existing entity 7 and a newly created entity 7 are different:
  // placing existing 7, new 7, existing 7 gives 0, 1, 0.
  std::uint32_t place(const H& h) {
    auto& seen = seen_[static_cast<std::size_t>(h.kind())];
    const auto [it, fresh] = seen.try_emplace(h.number(), static_cast<std::uint32_t>(list_.size()));
    if (fresh) list_.push_back(h);
    return it->second;
  }

 private:
  std::vector<H>& list_;
  // One map for each handle case. The kind is used directly as the index, so its values must stay
  // 0 and 1.
  std::array<std::unordered_map<std::uint64_t, std::uint32_t>, 2> seen_;
};

template <class H, class Map>
void place_in(HandleList<H>& list, const EntityHandle& h, typename Map::key_type id, Map& map) {
  // std::get throws if the handle belongs to another family, so kinds have to match before this
  // point. If an id comes up twice, emplace keeps its first mapping.
  map.emplace(id, typename Map::key_type(list.place(std::get<H>(h.handle))));
}
}  // namespace

// Replaces the ids in the constraint by positions in the handle lists. With atoms 12 and 40 given
// in that order under distinct handles, the atom list holds their two handles and the constraint
// names atoms 0 and 1. Entities that share a handle end at the same position. The pairs have to
// cover every entity the constraint names, because the remapping is built from them alone.
ConstraintEdit ConstraintEdit::assemble(Constraint c, std::span<const std::pair<Entity, EntityHandle>> handles) {
  ConstraintEdit out{std::move(c), {}, {}, {}, {}, {}, {}, {}, {}};
  // These index tables refer to the lists inside out, so out has to stay where it is until the
  // loop has finished.
  HandleList atoms(out.atom_handles);
  HandleList bonds(out.bond_handles);
  HandleList dative_bonds(out.dative_bond_handles);
  HandleList aromatic_systems(out.aromatic_system_handles);
  HandleList multicenter_bonds(out.multicenter_bond_handles);
  HandleList noncovalent_bonds(out.noncovalent_bond_handles);
  HandleList stereo_atoms(out.stereo_atom_handles);
  HandleList stereo_bonds(out.stereo_bond_handles);
  IdRemapping map;
  for (const auto& [e, h] : handles) {
    switch (e.kind()) {
      case EntityKind::Atom: place_in(atoms, h, *e.get_if<AtomId>(), map.atoms); break;
      case EntityKind::Bond: place_in(bonds, h, *e.get_if<BondId>(), map.bonds); break;
      case EntityKind::DativeBond: place_in(dative_bonds, h, *e.get_if<DativeBondId>(), map.dative_bonds); break;
      case EntityKind::AromaticSystem:
        place_in(aromatic_systems, h, *e.get_if<AromaticSystemId>(), map.aromatic_systems);
        break;
      case EntityKind::MulticenterBond:
        place_in(multicenter_bonds, h, *e.get_if<MulticenterBondId>(), map.multicenter_bonds);
        break;
      case EntityKind::NoncovalentBond:
        place_in(noncovalent_bonds, h, *e.get_if<NoncovalentBondId>(), map.noncovalent_bonds);
        break;
      case EntityKind::StereoAtom: place_in(stereo_atoms, h, *e.get_if<StereoAtomId>(), map.stereo_atoms); break;
      case EntityKind::StereoBond: place_in(stereo_bonds, h, *e.get_if<StereoBondId>(), map.stereo_bonds); break;
    }
  }
  // Runs once, after the loop, because the remapping must hold every family's ids before the
  // constraint is rewritten.
  out.constraint = std::move(out.constraint).remap(map);
  return out;
}

// Gives each entity the handle of its own id. The lookup always returns a handle, and the handle's
// type is taken from the id's type, so neither a missing handle nor a kind mismatch can arise; the
// stop guards that reasoning.
ConstraintEdit ConstraintEdit::from(Constraint c) {
  auto r = new_(std::move(c), [](Entity e) -> std::optional<EntityHandle> {
    return std::visit([](auto id) { return EntityHandle(EditHandle<decltype(id)>::id(id)); }, e.node());
  });
  if (!r) stop("an entity's identity handle has the same kind");
  return std::move(*r);
}

// ---------------------------------------------------------------------------
// Transaction errors

void TransactionError::debug_fmt(DebugOut& out) const {
  std::visit([&out](const auto& v) { out.value(v); }, error);
}

std::string TransactionError::message() const {
  switch (kind()) {
    case Kind::HandleOutOfRange: {
      const auto& e = std::get<HandleOutOfRange>(error);
      return fmt::format("{} handle {} is out of range for {} entries", display_name(e.kind), e.handle, e.len);
    }
    case Kind::RemovedHandle: {
      const auto& e = std::get<RemovedHandle>(error);
      return fmt::format("{} handle {} refers to a removed entity", display_name(e.kind), e.handle);
    }
    case Kind::DuplicateRemoval:
      return fmt::format("duplicate {} in removal batch", display_name(std::get<DuplicateRemoval>(error).kind));
    case Kind::PreconditionFailed: {
      const auto& e = std::get<PreconditionFailed>(error);
      std::string text = "precondition failed: old state does not match current";
      // The id and field are printed only together with a kind; without one the general text
      // stands alone.
      if (e.kind) text += fmt::format(" ({} {}, field {})", display_name(*e.kind), e.id, e.field);
      return text;
    }
    case Kind::MissingConstraintEntry: return "missing constraint entry on remove";
    case Kind::MalformedEdit: return fmt::format("malformed edit: {}", std::get<MalformedEdit>(error).text);
    case Kind::RollbackFailed: {
      const auto& e = std::get<RollbackFailed>(error);
      // Both nested errors are dereferenced and rendered through this same method, so both must be
      // set whenever this alternative is built.
      return fmt::format("rollback failed after apply error: apply={}; rollback={}", e.apply->message(),
                         e.rollback->message());
    }
    case Kind::JournalMismatch: return "rollback journal does not match editor state";
  }
  stop("unknown transaction error");
}

// ---------------------------------------------------------------------------
// Batches

void Edit::debug_fmt(DebugOut& out) const {
  std::visit([&out](const auto& v) { out.value(v); }, edit);
}

// Counts from the stored element, because the argument has been moved from by then. If the append
// throws, the counters are still unchanged.
void Edits::push(Edit e) { note_created(entries_.emplace_back(std::move(e))); }

// Advances the counter of the family an edit creates in. Atoms and bonds come in batches and count
// by size, so adding three atoms moves the first counter by 3; the other families add one entity
// per edit. Removals and modifications change nothing here, so a number is not reused after its
// entity is removed.
void Edits::note_created(const Edit& e) {
  switch (e.kind()) {
    case Edit::Kind::AddAtoms: created_[0] += std::get<Edit::AddAtoms>(e.edit).atoms.size(); break;
    case Edit::Kind::AddBonds: created_[1] += std::get<Edit::AddBonds>(e.edit).bonds.size(); break;
    case Edit::Kind::AddDativeBond: ++created_[2]; break;
    case Edit::Kind::AddAromaticSystem: ++created_[3]; break;
    case Edit::Kind::AddMulticenterBond: ++created_[4]; break;
    case Edit::Kind::AddNoncovalentBond: ++created_[5]; break;
    case Edit::Kind::AddStereoAtom: ++created_[6]; break;
    case Edit::Kind::AddStereoBond: ++created_[7]; break;
    default: break;
  }
}

AtomHandle Edits::add_atom(AtomForm attributes) {
  // Read before push, which advances the counter: after two created atoms this one gets number 2
  // and the counter becomes 3.
  const auto c = created_[0];
  // Filled with push_back because a braced initializer list would copy the form instead of moving
  // it.
  std::vector<AtomForm> one;
  one.push_back(std::move(attributes));
  push(Edit::AddAtoms{std::move(one)});
  return AtomHandle::new_(c);
}

std::vector<AtomHandle> Edits::add_atoms(std::vector<AtomForm> atoms) {
  const auto c = created_[0];
  std::vector<AtomHandle> out;
  out.reserve(atoms.size());
  // The handles are made before the vector is moved into the edit, while its size can still be
  // read. An empty input still pushes an edit, with no atoms and no handles returned.
  for (std::size_t i = 0; i < atoms.size(); ++i) out.push_back(AtomHandle::new_(c + i));
  push(Edit::AddAtoms{std::move(atoms)});
  return out;
}

// The ends may be handles of atoms created earlier in the batch. They are stored as given; no
// range or removal check happens here.
BondHandle Edits::add_bond(AtomHandle first, AtomHandle second, BondForm attributes) {
  const auto c = created_[1];
  std::vector<AddBond> one;
  one.push_back(AddBond{first, second, std::move(attributes)});
  push(Edit::AddBonds{std::move(one)});
  return BondHandle::new_(c);
}

std::vector<BondHandle> Edits::add_bonds(std::vector<AddBond> bonds) {
  const auto c = created_[1];
  std::vector<BondHandle> out;
  out.reserve(bonds.size());
  // Numbers run on from the counter in input order: with four bonds already created, three more
  // get 4, 5 and 6.
  for (std::size_t i = 0; i < bonds.size(); ++i) out.push_back(BondHandle::new_(c + i));
  push(Edit::AddBonds{std::move(bonds)});
  return out;
}

DativeBondHandle Edits::add_dative_bond(std::vector<AtomHandle> atoms, DativeBondForm attributes) {
  // The index here and in the builders below must be the one note_created advances for the same
  // edit. With a different index, the handle would carry another family's count and name the wrong
  // entity.
  const auto c = created_[2];
  push(Edit::AddDativeBond{std::move(atoms), std::move(attributes)});
  return DativeBondHandle::new_(c);
}
AromaticSystemHandle Edits::add_aromatic_system(std::vector<AtomHandle> atoms, AromaticSystemForm attributes) {
  const auto c = created_[3];
  push(Edit::AddAromaticSystem{std::move(atoms), std::move(attributes)});
  return AromaticSystemHandle::new_(c);
}
MulticenterBondHandle Edits::add_multicenter_bond(std::vector<AtomHandle> atoms, MulticenterBondForm attributes) {
  const auto c = created_[4];
  push(Edit::AddMulticenterBond{std::move(atoms), std::move(attributes)});
  return MulticenterBondHandle::new_(c);
}
NoncovalentBondHandle Edits::add_noncovalent_bond(std::array<AtomHandle, 2> atoms, NoncovalentBondForm attributes) {
  const auto c = created_[5];
  push(Edit::AddNoncovalentBond{atoms, std::move(attributes)});
  return NoncovalentBondHandle::new_(c);
}
StereoAtomHandle Edits::add_stereo_atom(AtomHandle site, std::vector<LigandHandle> ligands, StereoAtomForm attributes) {
  const auto c = created_[6];
  push(Edit::AddStereoAtom{site, std::move(ligands), std::move(attributes)});
  return StereoAtomHandle::new_(c);
}
// The site is a bond handle, so a stereo bond can be placed on a bond created earlier in the same
// batch.
StereoBondHandle Edits::add_stereo_bond(BondHandle site, std::vector<LigandHandle> ligands, StereoBondForm attributes) {
  const auto c = created_[7];
  push(Edit::AddStereoBond{site, std::move(ligands), std::move(attributes)});
  return StereoBondHandle::new_(c);
}

// There is no batch edit for this family or the ones below, so each element becomes an edit of its
// own. The handles come back in input order with consecutive numbers.
std::vector<DativeBondHandle> Edits::add_dative_bonds(
    std::vector<std::pair<std::vector<AtomHandle>, DativeBondForm>> v) {
  std::vector<DativeBondHandle> out;
  for (auto& [a, f] : v) out.push_back(add_dative_bond(std::move(a), std::move(f)));
  return out;
}
std::vector<AromaticSystemHandle> Edits::add_aromatic_systems(
    std::vector<std::pair<std::vector<AtomHandle>, AromaticSystemForm>> v) {
  std::vector<AromaticSystemHandle> out;
  for (auto& [a, f] : v) out.push_back(add_aromatic_system(std::move(a), std::move(f)));
  return out;
}
std::vector<MulticenterBondHandle> Edits::add_multicenter_bonds(
    std::vector<std::pair<std::vector<AtomHandle>, MulticenterBondForm>> v) {
  std::vector<MulticenterBondHandle> out;
  for (auto& [a, f] : v) out.push_back(add_multicenter_bond(std::move(a), std::move(f)));
  return out;
}
std::vector<NoncovalentBondHandle> Edits::add_noncovalent_bonds(
    std::vector<std::pair<std::array<AtomHandle, 2>, NoncovalentBondForm>> v) {
  std::vector<NoncovalentBondHandle> out;
  // The pair of handles is passed as it is, since the callee takes the array by value; only the
  // form is worth moving.
  for (auto& [a, f] : v) out.push_back(add_noncovalent_bond(a, std::move(f)));
  return out;
}
std::vector<StereoAtomHandle> Edits::add_stereo_atoms(
    std::vector<std::tuple<AtomHandle, std::vector<LigandHandle>, StereoAtomForm>> v) {
  std::vector<StereoAtomHandle> out;
  for (auto& [s, l, f] : v) out.push_back(add_stereo_atom(s, std::move(l), std::move(f)));
  return out;
}
std::vector<StereoBondHandle> Edits::add_stereo_bonds(
    std::vector<std::tuple<BondHandle, std::vector<LigandHandle>, StereoBondForm>> v) {
  std::vector<StereoBondHandle> out;
  for (auto& [s, l, f] : v) out.push_back(add_stereo_bond(s, std::move(l), std::move(f)));
  return out;
}

// Atoms and bonds leave in one edit, unlike the other families, which each have their own removal.
// The edit is pushed even when both lists are empty.
void Edits::remove_topology(std::vector<AtomHandle> atoms, std::vector<BondHandle> bonds) {
  push(Edit::RemoveTopology{std::move(atoms), std::move(bonds)});
}
void Edits::remove_dative_bonds(std::vector<DativeBondRemoval> r) { push(Edit::RemoveDativeBonds{std::move(r)}); }
void Edits::remove_aromatic_systems(std::vector<AromaticSystemRemoval> r) {
  push(Edit::RemoveAromaticSystems{std::move(r)});
}
void Edits::remove_multicenter_bonds(std::vector<MulticenterBondRemoval> r) {
  push(Edit::RemoveMulticenterBonds{std::move(r)});
}
void Edits::remove_noncovalent_bonds(std::vector<NoncovalentBondRemoval> r) {
  push(Edit::RemoveNoncovalentBonds{std::move(r)});
}
void Edits::remove_stereo_atoms(std::vector<StereoAtomRemoval> r) { push(Edit::RemoveStereoAtoms{std::move(r)}); }
void Edits::remove_stereo_bonds(std::vector<StereoBondRemoval> r) { push(Edit::RemoveStereoBonds{std::move(r)}); }
// The edit brings its own handle lists, so the constraint can name entities created earlier in
// this batch.
void Edits::add_molecule_constraint(ConstraintEdit c) { push(Edit::AddMoleculeConstraint{std::move(c)}); }
void Edits::remove_molecule_constraint(ConstraintEdit c) { push(Edit::RemoveMoleculeConstraint{std::move(c)}); }

// ---------------------------------------------------------------------------
// Update builders

namespace {

// The field edits, then the constraint edits, of the changes an update makes.
template <class FieldEdit, class ConstraintEdit_, class H, class Changes>
void push_changes(Edits& edits, const H& id, Changes changes) {
  for (auto& f : changes.fields) edits.push(FieldEdit{id, std::move(f)});
  for (auto& c : changes.constraints) {
    // Picks the edit shape at compile time. If the changes have a kind member and the edit accepts
    // it, the kind goes along with each constraint change; otherwise the check is simply false and
    // the shorter form is built.
    if constexpr (requires { ConstraintEdit_{id, changes.kind, std::move(c.old), std::move(c.new_)}; })
      edits.push(ConstraintEdit_{id, changes.kind, std::move(c.old), std::move(c.new_)});
    else
      edits.push(ConstraintEdit_{id, std::move(c.old), std::move(c.new_)});
  }
}

}  // namespace

// The old values in the edits come from cur, so cur must be the state the atom will have when
// these edits are reached. After an earlier update of the same atom in this batch, that means the
// form with that update already applied; otherwise the old state will not match. The same holds
// for the updates of the other families.
void Edits::update_atom(AtomHandle id, const AtomForm& cur, const AtomUpdate& u) {
  push_changes<Edit::ModifyAtomField, Edit::ModifyAtomConstraint>(*this, id, update_changes(cur, u));
}
void Edits::update_bond(BondHandle id, const BondForm& cur, const BondUpdate& u) {
  push_changes<Edit::ModifyBondField, Edit::ModifyBondConstraint>(*this, id, update_changes(cur, u));
}
void Edits::update_dative_bond(DativeBondHandle id, const DativeBondForm& cur, const DativeBondUpdate& u) {
  push_changes<Edit::ModifyDativeBondField, Edit::ModifyDativeBondConstraint>(*this, id, update_changes(cur, u));
}
void Edits::update_aromatic_system(AromaticSystemHandle id, const AromaticSystemForm& cur,
                                   const AromaticSystemUpdate& u) {
  push_changes<Edit::ModifyAromaticSystemField, Edit::ModifyAromaticSystemConstraint>(*this, id,
                                                                                      update_changes(cur, u));
}
void Edits::update_multicenter_bond(MulticenterBondHandle id, const MulticenterBondForm& cur,
                                    const MulticenterBondUpdate& u) {
  push_changes<Edit::ModifyMulticenterBondField, Edit::ModifyMulticenterBondConstraint>(*this, id,
                                                                                        update_changes(cur, u));
}
void Edits::update_noncovalent_bond(NoncovalentBondHandle id, const NoncovalentBondForm& cur,
                                    const NoncovalentBondUpdate& u) {
  push_changes<Edit::ModifyNoncovalentBondField, Edit::ModifyNoncovalentBondConstraint>(*this, id,
                                                                                        update_changes(cur, u));
}
// Stereo constraint changes are recorded under a stereo kind, which push_changes passes on when
// the computed changes supply one.
void Edits::update_stereo_atom(StereoAtomHandle id, const StereoAtomForm& cur, const StereoAtomUpdate& u) {
  push_changes<Edit::ModifyStereoAtomField, Edit::ModifyStereoAtomConstraint>(*this, id, update_changes(cur, u));
}
void Edits::update_stereo_bond(StereoBondHandle id, const StereoBondForm& cur, const StereoBondUpdate& u) {
  push_changes<Edit::ModifyStereoBondField, Edit::ModifyStereoBondConstraint>(*this, id, update_changes(cur, u));
}

// The labels follow the counter order used in note_created, so a new or moved family has to be
// changed in both places.
void Edits::debug_fmt(DebugOut& out) const {
  out.record("Edits")
      .field("entries", entries_)
      .field("created_atoms", created_[0])
      .field("created_bonds", created_[1])
      .field("created_dative_bonds", created_[2])
      .field("created_aromatic_systems", created_[3])
      .field("created_multicenter_bonds", created_[4])
      .field("created_noncovalent_bonds", created_[5])
      .field("created_stereo_atoms", created_[6])
      .field("created_stereo_bonds", created_[7])
      .finish();
}

}  // namespace vesk::ir
