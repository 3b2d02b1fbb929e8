/*
 * Finds what keeps a reaction from being applied and, where one delta is to blame, names it.
 * product_fault validates the lhs, checks the list against it and then runs ProductCheck, which
 * judges the product side without building it. ProductCheck notes what the list removes, enters
 * the lhs entities that stay into maps keyed by what must be unique, and tests added and changed
 * entities against this state; of the faults it meets, the one at the earliest delta is kept.
 * fold_fault and text_fault answer narrower questions: where a list stops folding, and whether its
 * removals state the lhs's own forms.
 */
#include "vesk/ir/reaction/fault.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/ir/reaction/apply.hpp"
#include "vesk/ir/reaction/integrity.hpp"

namespace vesk::ir {

// Positions count from 0, so a fault at the third delta ends in "(delta 2)". A fault in the lhs
// itself has no position and is given as it stands.
std::string ReactionFault::message() const {
  if (!position) return what;
  return fmt::format("{} (delta {})", what, *position);
}

namespace {

template <class Id>
std::string name(Id id) {
  return fmt::format("{} {}", FamilyOf<Id>::display, id.value);
}

// Picks the slot of a family in removed_ and added_members_. Families number their entities
// separately, so atom 3 and bond 3 must not share a table.
template <class Id>
constexpr std::size_t family_index() {
  return static_cast<std::size_t>(entity_kind_of<Id>);
}

std::string kind_name(StereoKind k) { return debug(k); }

std::optional<StereoKind> kind_of(const StereoConfigurationForm& c) {
  if (const auto* k = c.as_kinded()) return k->kind;
  return std::nullopt;
}

// The atoms an incidence names, the stereo bond's site aside.
template <class Incidence>
std::vector<AtomId> atoms_of(const Incidence& i) {
  std::vector<AtomId> out;
  for_each_atom(i, [&out](AtomId a) { out.push_back(a); });
  return out;
}

// Holds the state of one check. The maps fill up as run() proceeds, so an object serves for one
// run. It refers to the lhs and the deltas without owning them, and both must outlive it. It
// expects a valid lhs and a list already checked against that lhs, since it looks entities up by
// id without repeating those tests.
class ProductCheck {
 public:
  ProductCheck(const Molecule& lhs, const Deltas& deltas, bool constraint_removals)
      : lhs_(lhs), deltas_(deltas.entries()), constraint_removals_(constraint_removals) {}

  // The passes depend on each other. collect() must come first because the others ask what is
  // removed. kept_lhs() must precede the added entities: it ignores collisions in the maps, so if
  // an added bond were entered before the lhs bond on the same atoms, the clash would go
  // unreported.
  std::optional<ReactionFault> run() {
    collect();
    for (std::size_t i = 0; i < deltas_.size(); ++i)
      std::visit([this, i](const auto& d) { stereo_domain(i, d); }, deltas_[i].node);
    kept_lhs();
    for (std::size_t i = 0; i < deltas_.size(); ++i)
      std::visit([this, i](const auto& d) { added(i, d); }, deltas_[i].node);
    for (std::size_t i = 0; i < deltas_.size(); ++i)
      std::visit([this, i](const auto& d) { changed(i, d); }, deltas_[i].node);
    if (constraint_removals_) molecule_constraints();
    return best_;
  }

 private:
  // The strict comparison lets the first of two faults at one delta stand: offers at 5, 2 and 2
  // leave the earlier offer at 2. Faults made here have a position, which is why best_->position
  // can be read without a test.
  void offer(std::size_t position, std::string what) {
    if (!best_ || position < *best_->position) best_ = ReactionFault{position, std::move(what)};
  }

  // The place of the first Remove of an entity, when the list removes it.
  template <class Id>
  std::optional<std::size_t> removed(Id id) const {
    const auto& m = removed_[family_index<Id>()];
    const auto it = m.find(id.value);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }

  // Reads the whole list ahead of the checks, so the order of the deltas does not hide a conflict:
  // a bond added at delta 1 on an atom removed at delta 4 is still found.
  void collect() {
    for (std::size_t i = 0; i < deltas_.size(); ++i) {
      std::visit(
          [this, i](const auto& d) {
            using D = std::remove_cvref_t<decltype(d)>;
            if constexpr (!std::is_same_v<D, ConstraintDelta>) {
              // try_emplace leaves an existing entry alone, so an entity with two Removes keeps
              // the position of the first.
              if (d.kind() == D::Kind::Remove) removed_[family_index<typename D::Id>()].try_emplace(d.id().value, i);
              // The sizes are kept for changed(): a change to an entity the list adds has no lhs
              // entity to take its size from.
              if (const auto* add = d.template get_if<typename D::Add>()) {
                if constexpr (std::is_same_v<typename D::Incidence, MemberIncidence>)
                  added_members_[family_index<typename D::Id>()].try_emplace(add->id.value,
                                                                             add->incidence.atoms.size());
                if constexpr (std::is_same_v<D, StereoAtomDelta> || std::is_same_v<D, StereoBondDelta>)
                  added_members_[family_index<typename D::Id>()].try_emplace(add->id.value,
                                                                             add->incidence.ligands.size());
              }
            }
          },
          deltas_[i].node);
    }
  }

  // --- Stereo configurations -------------------------------------------------

  void stereo_domain(std::size_t, const ConstraintDelta&) {}
  template <class D>
  void stereo_domain(std::size_t i, const D& d) {
    if constexpr (std::is_same_v<D, StereoAtomDelta> || std::is_same_v<D, StereoBondDelta>) {
      const auto id = d.id();
      std::optional<StereoKind> known;
      // An id at or past the lhs count is not a pattern entity. known stays empty for it, and no
      // conflict with an lhs kind can arise.
      if (id.index() < FamilyOf<typename D::Id>::count(lhs_)) known = kind_of(stereo_form(id).configuration);
      const auto other_kind = [&known](const StereoConfigurationForm& c) {
        const auto k = kind_of(c);
        return k && known && *k != *known;
      };
      switch (d.kind()) {
        case D::Kind::Add: {
          const auto& c = std::get<typename D::Add>(d.node).attributes.configuration;
          // kind_of(c) can be dereferenced in the message without a test, because
          // configuration_is_valid passes a configuration that has no kind. The other out-of-range
          // messages in this switch rest on the same rule.
          if (!configuration_is_valid(c))
            offer(i,
                  fmt::format("{} added with a configuration out of range for {}", name(id), kind_name(*kind_of(c))));
          return;
        }
        case D::Kind::Remove: {
          const auto& c = std::get<typename D::Remove>(d.node).attributes.configuration;
          if (!configuration_is_valid(c))
            offer(i,
                  fmt::format("{} removed with a configuration out of range for {}", name(id), kind_name(*kind_of(c))));
          else if (other_kind(c))
            offer(i,
                  fmt::format("{} removed as {}, but it is {}", name(id), kind_name(*kind_of(c)), kind_name(*known)));
          return;
        }
        case D::Kind::ModifyField: {
          const auto& c = std::get<0>(std::get<typename D::ModifyField>(d.node).change.change);
          // One else-if chain, so a change with several faults is worded by the first that
          // applies: the range of the new value, the range of the old, a conflict of either with
          // the lhs kind, a conflict between the two, then the ligand count. The last is for a
          // pattern entity that stays; a kind of degree 4 over 3 ligands fails there.
          if (!configuration_is_valid(c.new_))
            offer(i, fmt::format("{} changed to a configuration out of range for {}", name(id),
                                 kind_name(*kind_of(c.new_))));
          else if (!configuration_is_valid(c.old))
            offer(i, fmt::format("{} changed from a configuration out of range for {}", name(id),
                                 kind_name(*kind_of(c.old))));
          else if (other_kind(c.new_))
            offer(i, fmt::format("{} changed to {}, another kind than its {}", name(id), kind_name(*kind_of(c.new_)),
                                 kind_name(*known)));
          else if (other_kind(c.old))
            offer(i, fmt::format("{} changed from {}, but it is {}", name(id), kind_name(*kind_of(c.old)),
                                 kind_name(*known)));
          else if (kind_of(c.old) && kind_of(c.new_) && *kind_of(c.old) != *kind_of(c.new_))
            offer(i, fmt::format("{} changed from {} to {}", name(id), kind_name(*kind_of(c.old)),
                                 kind_name(*kind_of(c.new_))));
          else if (const auto k = kind_of(c.new_); k && id.index() < FamilyOf<typename D::Id>::count(lhs_) &&
                                                   !removed(id) && k->degree() != lhs_frame_size(id))
            offer(i, fmt::format("{} changed to {}, which takes {} ligands, where it has {}", name(id), kind_name(*k),
                                 k->degree(), lhs_frame_size(id)));
          return;
        }
        case D::Kind::ModifyConstraint: return;
      }
    }
  }

  // These overloads let the templates serve both stereo families. They need an id below the lhs
  // count, which the callers test first.
  const StereoAtomForm& stereo_form(StereoAtomId id) const { return *lhs_.stereo_atom(id).form; }
  const StereoBondForm& stereo_form(StereoBondId id) const { return *lhs_.stereo_bond(id).form; }
  std::size_t lhs_frame_size(StereoAtomId id) const { return lhs_.stereo_atom(id).ligands.size(); }
  std::size_t lhs_frame_size(StereoBondId id) const { return lhs_.stereo_bond(id).ligands.size(); }

  // --- The pattern's entities that stay -------------------------------------

  template <class Id>
  void stays_on(Id id, AtomId atom) {
    // The blame goes to the delta that removes the atom, since the entity that stays may have no
    // delta of its own. If delta 3 removes atom 2 and a bond on it stays, the fault lies at 3.
    if (const auto at = removed(atom)) offer(*at, fmt::format("{} removed while {} stays", name(atom), name(id)));
  }
  template <class Id, class Atoms>
  void stays_on_all(Id id, const Atoms& atoms) {
    // Relation views list their members as nodes, which share their number with the atom, so the
    // value carries over.
    for (const auto a : atoms) stays_on(id, AtomId(a.value));
  }

  // Does two things for each entity that stays: it checks that the atoms under it stay too, and it
  // claims the entity's place in the map that added entities are tested against. A removed entity
  // is passed over, which frees its place, so removing a bond and adding another between the same
  // two atoms is no fault.
  void kept_lhs() {
    for (std::uint32_t n = 0; n < lhs_.bond_count(); ++n) {
      const BondId id(n);
      if (removed(id)) continue;
      const auto [a, b] = lhs_.bond(id).atoms;
      stays_on(id, a);
      stays_on(id, b);
      bonds_.try_emplace(pair_key(a, b), id.value);
    }
    for (std::uint32_t n = 0; n < lhs_.dative_bond_count(); ++n) {
      const DativeBondId id(n);
      if (removed(id)) continue;
      const DativeBondView v = lhs_.dative_bond(id);
      stays_on_all(id, v.donors);
      stays_on(id, v.acceptor);
      // One entry for each donor: donors 1 and 2 with acceptor 5 claim two keys, and an added
      // dative bond that shares just one of these pairs already collides.
      for (const NodeId d : v.donors) datives_.try_emplace(directed_key(v.acceptor, AtomId(d.value)), id.value);
    }
    for (std::uint32_t n = 0; n < lhs_.aromatic_system_count(); ++n) {
      const AromaticSystemId id(n);
      if (removed(id)) continue;
      const AromaticSystemView v = lhs_.aromatic_system(id);
      stays_on_all(id, v.members);
      // Keyed by the single atom, because an atom may belong to one aromatic system at most.
      for (const NodeId m : v.members) aromatic_owner_.try_emplace(m.value, id.value);
    }
    for (std::uint32_t n = 0; n < lhs_.multicenter_bond_count(); ++n) {
      const MulticenterBondId id(n);
      if (removed(id)) continue;
      const MulticenterBondView v = lhs_.multicenter_bond(id);
      stays_on_all(id, v.members);
      // Keyed by the whole member list with its order removed, so multicenter bonds may share some
      // of their atoms but not have the same ones.
      multicenter_.try_emplace(unordered_ids(v.atom_ids()), id.value);
    }
    for (std::uint32_t n = 0; n < lhs_.noncovalent_bond_count(); ++n) {
      const NoncovalentBondId id(n);
      if (removed(id)) continue;
      const auto [a, b] = lhs_.noncovalent_bond(id).atoms;
      stays_on(id, a);
      stays_on(id, b);
      noncovalent_.try_emplace(pair_key(a, b), id.value);
    }
    for (std::uint32_t n = 0; n < lhs_.stereo_atom_count(); ++n) {
      const StereoAtomId id(n);
      if (removed(id)) continue;
      const StereoAtomView v = lhs_.stereo_atom(id);
      stays_on(id, v.site);
      for (const StereoLigand& l : v.ligands) stays_on(id, l.atom_id);
      stereo_atom_sites_.try_emplace(v.site.value, id.value);
    }
    for (std::uint32_t n = 0; n < lhs_.stereo_bond_count(); ++n) {
      const StereoBondId id(n);
      if (removed(id)) continue;
      const StereoBondView v = lhs_.stereo_bond(id);
      // The site is a bond, so the lookup goes to the removed bonds. If the site bond stays, the
      // bond loop above has already dealt with its atoms.
      if (const auto at = removed(v.site)) offer(*at, fmt::format("{} removed while {} stays", name(v.site), name(id)));
      for (const StereoLigand& l : v.ligands) stays_on(id, l.atom_id);
      stereo_bond_sites_.try_emplace(v.site.value, id.value);
    }
  }

  // A molecule constraint removed must be one the lhs carries or one the
  // list adds, each held once (the order of the list aside, as in its normal
  // form).
  void molecule_constraints() {
    std::vector<const Constraint*> held;
    for (const Constraint& c : lhs_.constraints()) held.push_back(&c);
    for (const Delta& delta : deltas_)
      if (const auto* d = delta.get_if<ConstraintDelta>(); d && d->kind() == ConstraintDelta::Kind::Add)
        held.push_back(&d->constraint());
    for (std::size_t i = 0; i < deltas_.size(); ++i) {
      const auto* d = deltas_[i].get_if<ConstraintDelta>();
      if (!d || d->kind() == ConstraintDelta::Kind::Add) continue;
      // Each removal uses up one held constraint, matched by value. With one copy in the lhs and
      // two removals of it, the first erases the copy and the second is the fault.
      const auto it = std::ranges::find_if(held, [d](const Constraint* c) { return *c == d->constraint(); });
      if (it == held.end()) {
        offer(i, "molecule constraint removed that the lhs does not carry");
        // The loop runs in list order, so a later removal could not displace this fault and the
        // search can end.
        return;
      }
      held.erase(it);
    }
  }

  // Puts the lower id in the upper half, so both orders of a pair give one key: atoms 7 and 3 give
  // (3 << 32) | 7, and so do 3 and 7. The cast must come before the shift, which would otherwise
  // exceed the width of the 32-bit id.
  static std::uint64_t pair_key(AtomId a, AtomId b) {
    const auto [lo, hi] = std::minmax(a.value, b.value);
    return (static_cast<std::uint64_t>(lo) << 32) | hi;
  }
  // Unlike pair_key this keeps the direction: acceptor 3 with donor 7 and acceptor 7 with donor 3
  // are different keys, so opposite dative bonds do not collide.
  static std::uint64_t directed_key(AtomId acceptor, AtomId donor) {
    return (static_cast<std::uint64_t>(acceptor.value) << 32) | donor.value;
  }

  // The first atom a list names twice.
  template <class Atoms>
  static std::optional<AtomId> repeated(const Atoms& atoms) {
    // Sorting a copy brings equal ids together and leaves the caller's order alone. When several
    // ids repeat, the lowest comes out: 5, 2, 5, 2 gives 2.
    std::vector<std::uint32_t> seen;
    seen.reserve(std::ranges::size(atoms));
    for (const auto a : atoms) seen.push_back(a.value);
    std::ranges::sort(seen);
    const auto it = std::ranges::adjacent_find(seen);
    if (it == seen.end()) return std::nullopt;
    return AtomId(*it);
  }

  // --- Added entities ---------------------------------------------------------

  void added(std::size_t, const ConstraintDelta&) {}
  template <class D>
  void added(std::size_t i, const D& d) {
    const auto* add = d.template get_if<typename D::Add>();
    // An entity the list both adds and removes is not in the product, so its shape does not matter
    // and it claims no place in the maps.
    if (!add || removed(add->id)) return;
    const auto id = add->id;
    for (const AtomId a : atoms_of(add->incidence)) {
      if (removed(a)) {
        offer(i, fmt::format("{} added on {}, which is removed", name(id), name(a)));
        return;
      }
    }
    // Overload resolution on the id, incidence and form types picks the rules of the family. A new
    // family without an overload fails to compile here.
    shape(i, id, add->incidence, add->attributes);
  }

  void shape(std::size_t, AtomId, const NoIncidence&, const AtomForm&) {}
  void shape(std::size_t i, BondId id, const PairIncidence& inc, const BondForm&) { pair(i, id, inc, bonds_); }
  void shape(std::size_t i, NoncovalentBondId id, const PairIncidence& inc, const NoncovalentBondForm&) {
    pair(i, id, inc, noncovalent_);
  }
  // Bonds and noncovalent bonds share these rules but pass separate maps, so one of each may join
  // the same two atoms.
  template <class Id>
  void pair(std::size_t i, Id id, const PairIncidence& inc, std::unordered_map<std::uint64_t, std::uint32_t>& seen) {
    const auto [a, b] = inc.atoms;
    if (a == b) {
      offer(i, fmt::format("{} added from {} to itself", name(id), name(a)));
      return;
    }
    // A fresh entry stays in the map, so a second bond added on the pair later in the list
    // collides with the first added one just as it would with an lhs bond.
    const auto [it, fresh] = seen.try_emplace(pair_key(a, b), id.value);
    if (!fresh) {
      const auto [lo, hi] = std::minmax(a.value, b.value);
      offer(i, fmt::format("{} added beside {} between atoms {} and {}", name(id), name(Id(it->second)), lo, hi));
    }
  }
  void shape(std::size_t i, DativeBondId id, const DativeIncidence& inc, const DativeBondForm&) {
    if (inc.donors.empty()) {
      offer(i, fmt::format("{} added with no donor", name(id)));
      return;
    }
    if (std::ranges::find(inc.donors, inc.acceptor) != inc.donors.end()) {
      offer(i, fmt::format("{} added with {} as both donor and acceptor", name(id), name(inc.acceptor)));
      return;
    }
    // Must come before the map is filled: a donor named twice would otherwise meet the entry this
    // same bond had just made and be reported as lying beside itself.
    if (const auto a = repeated(inc.donors)) {
      offer(i, fmt::format("{} added with {} as a donor twice", name(id), name(*a)));
      return;
    }
    for (const AtomId d : inc.donors) {
      const auto [it, fresh] = datives_.try_emplace(directed_key(inc.acceptor, d), id.value);
      if (!fresh) {
        offer(i, fmt::format("{} added beside {} from {} to {}", name(id), name(DativeBondId(it->second)), name(d),
                             name(inc.acceptor)));
        return;
      }
    }
  }
  void shape(std::size_t i, AromaticSystemId id, const MemberIncidence& inc, const AromaticSystemForm& form) {
    if (no_members(i, id, inc)) return;
    if (const auto a = repeated(inc.atoms)) {
      offer(i, fmt::format("{} added with {} twice", name(id), name(*a)));
      return;
    }
    for (const AtomId a : inc.atoms) {
      const auto [it, fresh] = aromatic_owner_.try_emplace(a.value, id.value);
      // The other owner may be an lhs system that stays or one added earlier in the list. Adding
      // atoms 1, 2 and 3 where a system already holds 3 fails at atom 3.
      if (!fresh && it->second != id.value) {
        offer(i, fmt::format("{} added over {} of {}, which stays", name(id), name(a),
                             name(AromaticSystemId(it->second))));
        return;
      }
    }
    electron_counts(i, id, "added with", form.electrons, inc.atoms.size());
  }
  void shape(std::size_t i, MulticenterBondId id, const MemberIncidence& inc, const MulticenterBondForm& form) {
    if (no_members(i, id, inc)) return;
    if (const auto a = repeated(inc.atoms)) {
      offer(i, fmt::format("{} added with {} twice", name(id), name(*a)));
      return;
    }
    // The member order is dropped before the comparison: 3, 1, 2 collides with 1, 2, 3, while 1,
    // 2, 4 does not.
    const auto [it, fresh] = multicenter_.try_emplace(unordered_ids(inc.atoms), id.value);
    if (!fresh) {
      offer(i, fmt::format("{} added over the atoms of {}", name(id), name(MulticenterBondId(it->second))));
      return;
    }
    electron_counts(i, id, "added with", form.electrons, inc.atoms.size());
  }
  void shape(std::size_t i, StereoAtomId id, const StereoIncidence<AtomId>& inc, const StereoAtomForm& form) {
    // The helpers return true once they have offered a fault, and || stops at the first, so one
    // entity gives one fault here. The site is claimed in the map only after they pass.
    if (frame(i, id, inc.ligands.size(), form.configuration) || ligand_atoms(i, id, inc.ligands, inc.site) ||
        stereo_form(i, id, inc.ligands.size(), form))
      return;
    const auto [it, fresh] = stereo_atom_sites_.try_emplace(inc.site.value, id.value);
    if (!fresh)
      offer(i, fmt::format("{} added at {}, where {} stays", name(id), name(inc.site), name(StereoAtomId(it->second))));
  }
  void shape(std::size_t i, StereoBondId id, const StereoIncidence<BondId>& inc, const StereoBondForm& form) {
    // added() tests the atoms of the incidence, and a stereo bond's site is not among them, so its
    // removal has to be tested here.
    if (const auto at = removed(inc.site)) {
      offer(i, fmt::format("{} added on {}, which is removed", name(id), name(inc.site)));
      return;
    }
    // The site passed on is empty because it is a bond, with no single atom to compare with the
    // ligands.
    if (frame(i, id, inc.ligands.size(), form.configuration) || ligand_atoms(i, id, inc.ligands, std::nullopt) ||
        stereo_form(i, id, inc.ligands.size(), form))
      return;
    const auto [it, fresh] = stereo_bond_sites_.try_emplace(inc.site.value, id.value);
    if (!fresh)
      offer(i, fmt::format("{} added at {}, where {} stays", name(id), name(inc.site), name(StereoBondId(it->second))));
  }
  // A relation is told apart from the others by its atoms, in the product
  // and through every application: one that names none cannot be followed.
  template <class Id>
  bool no_members(std::size_t i, Id id, const MemberIncidence& inc) {
    if (!inc.atoms.empty()) return false;
    offer(i, fmt::format("{} added with no atoms", name(id)));
    return true;
  }
  // A stereo entity's atom ligands and its site atom are distinct atoms
  // (implicit hydrogens and lone pairs name their bearing atom and may repeat).
  template <class Id>
  bool ligand_atoms(std::size_t i, Id id, const std::vector<StereoLigand>& ligands, std::optional<AtomId> site) {
    std::vector<AtomId> atoms;
    for (const StereoLigand& l : ligands)
      if (l.kind == StereoLigandKind::Atom) atoms.push_back(l.atom_id);
    if (site && std::ranges::find(atoms, *site) != atoms.end()) {
      offer(i, fmt::format("{} added with its site {} as a ligand", name(id), name(*site)));
      return true;
    }
    if (const auto a = repeated(atoms)) {
      offer(i, fmt::format("{} added with {} as a ligand twice", name(id), name(*a)));
      return true;
    }
    return false;
  }
  // What else a stereo form must fit in its frame: the permutations and
  // ligand positions its constraints name.
  template <class Id, class Form>
  bool stereo_form(std::size_t i, Id id, std::size_t ligands, const Form& form) {
    // changed() uses the same check for single constraint entries, so added and changed stereo
    // entities answer to the same frame rules.
    const auto bad = check_stereo_entity(id, ligands, form);
    if (!bad) return false;
    offer(i, fmt::format("{} added with a form its frame cannot hold: {}", name(id), bad->message()));
    return true;
  }
  // An electron-count vector gives one count per member.
  template <class Id>
  void electron_counts(std::size_t i, Id id, std::string_view how, const ElectronCountsForm& electrons,
                       std::size_t members) {
    // A null pointer from counts() means that the form holds no vector, which leaves no length to
    // compare. A vector of 5 counts for 6 atoms is a fault.
    if (const auto* counts = electrons.counts(); counts && counts->size() != members)
      offer(i, fmt::format("{} {} an electron-count vector of length {} for {} atoms", name(id), how, counts->size(),
                           members));
  }

  // --- Changed entities ------------------------------------------------------

  // A change of the electron counts of an aromatic system or multicenter
  // bond that stays must give one count per member; a change of a stereo
  // entity that stays must fit its frame (the configuration's kind its
  // ligand count, a constraint entry, before and after, its positions).
  template <class D>
  void changed(std::size_t i, const D& d) {
    if constexpr (std::is_same_v<D, AromaticSystemDelta> || std::is_same_v<D, MulticenterBondDelta>) {
      const auto* m = d.template get_if<typename D::ModifyField>();
      // Changes to an entity the list also removes are passed over, wherever the Remove stands,
      // since the product does not hold that entity.
      if (!m || removed(m->id)) return;
      const auto* e = std::get_if<typename D::FieldChange::Electrons>(&m->change.change);
      if (!e) return;
      const auto members = member_count(m->id);
      // The new value is the one the product would carry, so the old one is not measured. An
      // unknown member count leaves nothing to compare with.
      if (members) electron_counts(i, m->id, "changed to", e->new_, *members);
    } else if constexpr (std::is_same_v<D, StereoAtomDelta> || std::is_same_v<D, StereoBondDelta>) {
      const auto id = d.id();
      if (removed(id)) return;
      const bool in_lhs = id.index() < FamilyOf<typename D::Id>::count(lhs_);
      // A pattern entity takes its frame size from the lhs, another one from the Add that
      // collect() recorded. With neither there is no frame to judge by.
      const auto ligands = in_lhs ? std::optional<std::size_t>(lhs_frame_size(id)) : added_member_count(id);
      if (!ligands) return;
      if (const auto* m = d.template get_if<typename D::ModifyField>()) {
        // A pattern entity's new kind is weighed with its stereo domain.
        const auto k = kind_of(std::get<0>(m->change.change).new_);
        if (!in_lhs && k && k->degree() != *ligands)
          offer(i, fmt::format("{} changed to {}, which takes {} ligands, where it has {}", name(id), kind_name(*k),
                               k->degree(), *ligands));
      } else if (const auto* c = d.template get_if<typename D::ModifyConstraint>()) {
        // The old entry is tried first, so it is the one named when both are bad. An empty side,
        // as when a constraint is set or cleared, has nothing to fit.
        for (const auto& [entry, how] : {std::pair{&c->old, "from"}, std::pair{&c->new_, "to"}}) {
          if (!*entry) continue;
          // A fresh form that holds just this entry lets check_stereo_entity judge it apart from
          // the entity's other constraints.
          typename D::Form form;
          form.constraints.set(**entry);
          if (const auto bad = check_stereo_entity(id, *ligands, form)) {
            offer(i,
                  fmt::format("{} changed {} a constraint its frame cannot hold: {}", name(id), how, bad->message()));
            return;
          }
        }
      }
    }
  }
  void changed(std::size_t, const ConstraintDelta&) {}
  // Ids below the lhs count are pattern entities and read from the lhs; others fall back to the
  // size recorded for an Add, which may be absent.
  std::optional<std::size_t> member_count(AromaticSystemId id) const {
    if (id.index() < lhs_.aromatic_system_count()) return lhs_.aromatic_system(id).members.size();
    return added_member_count(id);
  }
  std::optional<std::size_t> member_count(MulticenterBondId id) const {
    if (id.index() < lhs_.multicenter_bond_count()) return lhs_.multicenter_bond(id).members.size();
    return added_member_count(id);
  }
  template <class Id>
  std::optional<std::size_t> added_member_count(Id id) const {
    const auto& m = added_members_[family_index<Id>()];
    const auto it = m.find(id.value);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  template <class Id>
  bool frame(std::size_t i, Id id, std::size_t ligands, const StereoConfigurationForm& c) {
    // Returns true when it has offered a fault. A configuration without a kind sets no degree and
    // fits any number of ligands; a kind of degree 4 with 3 ligands does not fit.
    const auto k = kind_of(c);
    if (!k || k->degree() == ligands) return false;
    offer(i, fmt::format("{} added with {} ligands, where {} takes {}", name(id), ligands, kind_name(*k), k->degree()));
    return true;
  }

  const Molecule& lhs_;
  std::span<const Delta> deltas_;
  bool constraint_removals_;
  // For each family, the entity id mapped to the position of its first Remove. collect() fills it,
  // and the later passes just read it.
  std::array<std::unordered_map<std::uint32_t, std::size_t>, entity_kind_count> removed_;
  // The entities of the product side met so far, by what must be unique.
  std::unordered_map<std::uint64_t, std::uint32_t> bonds_;
  std::unordered_map<std::uint64_t, std::uint32_t> noncovalent_;
  std::unordered_map<std::uint64_t, std::uint32_t> datives_;  // (acceptor, donor)
  std::map<std::vector<AtomId>, std::uint32_t> multicenter_;  // sorted members
  // The member count of each aromatic system and multicenter bond the list
  // adds, the ligand count of each stereo atom and stereo bond.
  std::array<std::unordered_map<std::uint32_t, std::size_t>, entity_kind_count> added_members_;
  // The atom id mapped to the aromatic system that holds it on the product side.
  std::unordered_map<std::uint32_t, std::uint32_t> aromatic_owner_;
  // The site mapped to the stereo entity on it, here and in the map below: a site holds one stereo
  // entity of its family.
  std::unordered_map<std::uint32_t, std::uint32_t> stereo_atom_sites_;
  std::unordered_map<std::uint32_t, std::uint32_t> stereo_bond_sites_;
  std::optional<ReactionFault> best_;
};

std::optional<ReactionFault> integrity_fault(const Molecule& lhs, const Deltas& deltas) {
  auto checked = ReactionIntegrityCheck::check_located(lhs, deltas.entries());
  if (checked) return std::nullopt;
  // The position is an index into the stored list, so it can be used both to describe the delta
  // and as the position of the fault.
  const auto& [position, error] = checked.error();
  return ReactionFault{position, fmt::format("{}: {}", describe_delta(deltas.entries()[position]), error.message())};
}

// The pattern's form of an entity, for a Remove of a pattern entity.
const AtomForm& lhs_form(const Molecule& m, AtomId id) { return *m.atom(id).form; }
const BondForm& lhs_form(const Molecule& m, BondId id) { return *m.bond(id).form; }
const DativeBondForm& lhs_form(const Molecule& m, DativeBondId id) { return *m.dative_bond(id).form; }
const AromaticSystemForm& lhs_form(const Molecule& m, AromaticSystemId id) { return *m.aromatic_system(id).form; }
const MulticenterBondForm& lhs_form(const Molecule& m, MulticenterBondId id) { return *m.multicenter_bond(id).form; }
const NoncovalentBondForm& lhs_form(const Molecule& m, NoncovalentBondId id) { return *m.noncovalent_bond(id).form; }
const StereoAtomForm& lhs_form(const Molecule& m, StereoAtomId id) { return *m.stereo_atom(id).form; }
const StereoBondForm& lhs_form(const Molecule& m, StereoBondId id) { return *m.stereo_bond(id).form; }

}  // namespace

// Molecule constraints have no id and are worded without one. A field change and a constraint
// change on an entity read the same.
std::string describe_delta(const Delta& delta) {
  return std::visit(
      [](const auto& d) -> std::string {
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (std::is_same_v<D, ConstraintDelta>) {
          return d.kind() == ConstraintDelta::Kind::Add ? "molecule constraint added" : "molecule constraint removed";
        } else {
          switch (d.kind()) {
            case D::Kind::Add: return name(d.id()) + " added";
            case D::Kind::Remove: return name(d.id()) + " removed";
            case D::Kind::ModifyField:
            case D::Kind::ModifyConstraint: return name(d.id()) + " changed";
          }
          return name(d.id());
        }
      },
      delta.node);
}

// The three steps run from the outside in, since ProductCheck reads the lhs by id and needs both
// earlier checks to have passed. An integrity fault therefore wins even over a product fault at an
// earlier delta. A bad lhs is no delta's doing, so that fault has no position.
std::optional<ReactionFault> product_fault(const Molecule& lhs, const Deltas& deltas, bool constraint_removals) {
  if (auto bad = check_integrity(lhs))
    return ReactionFault{std::nullopt, "the lhs is not a valid molecule: " + bad->message()};
  if (auto f = integrity_fault(lhs, deltas)) return f;
  return ProductCheck(lhs, deltas, constraint_removals).run();
}

std::optional<ReactionFault> product_fault(const Reaction& reaction, bool constraint_removals) {
  return product_fault(reaction.lhs, reaction.deltas, constraint_removals);
}

// For a caller that has already checked the lhs and the list against it, as application_deltas
// has. Removals of molecule constraints are not weighed on this path.
std::optional<ReactionFault> product_fault_of_checked(const Reaction& reaction) {
  return ProductCheck(reaction.lhs, reaction.deltas, false).run();
}

// Finds the delta by bisection over prefix lengths, which takes about log2(n) normalizations
// instead of up to n. With 8 deltas where prefixes up to length 5 fold and longer ones do not, the
// midpoints 4, 6 and 5 are tried and the fault is put at position 5, the sixth delta.
std::optional<ReactionFault> fold_fault(const Deltas& deltas) {
  const auto& all = deltas.entries();
  const auto folds = [&all](std::size_t n) {
    // A new list is built from the prefix for each trial, so the caller's deltas stay as they are.
    return Deltas(std::vector<Delta>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)))
        .normalize()
        .has_value();
  };
  if (folds(all.size())) return std::nullopt;
  // The empty list folds and the whole list does not: narrow the pair of
  // prefixes (one that folds, one longer that does not) to adjacent ones.
  std::size_t good = 0;
  std::size_t bad = all.size();
  // The invariant is that the prefix of length good folds and that of length bad does not. It
  // suffices for ending at an adjacent pair, even if some longer prefix were to fold again.
  while (bad - good > 1) {
    const std::size_t mid = good + (bad - good) / 2;
    (folds(mid) ? good : bad) = mid;
  }
  // good is the length of a prefix that folds and so also the index of the delta right after it.
  // It is in range because bad, which is good + 1 here, does not exceed the size of the list.
  return ReactionFault{good, describe_delta(all[good]) + ", which does not fold with the deltas before it"};
}

// Holds removals to the letter: a Remove of a pattern entity must state exactly the attributes the
// lhs has. The product side is not judged here.
std::optional<ReactionFault> text_fault(const Reaction& reaction) {
  if (auto lhs = check_integrity(reaction.lhs))
    return ReactionFault{std::nullopt, "the lhs is not a valid molecule: " + lhs->message()};
  if (auto f = integrity_fault(reaction.lhs, reaction.deltas)) return f;
  const auto deltas = reaction.deltas.entries();
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    const bool same = std::visit(
        [&reaction](const auto& d) {
          using D = std::remove_cvref_t<decltype(d)>;
          if constexpr (std::is_same_v<D, ConstraintDelta>) {
            return true;
          } else {
            const auto* r = d.template get_if<typename D::Remove>();
            // Other kinds of delta pass. So does a Remove of an id past the lhs count, which has
            // no lhs form to compare with; the count test also keeps the lookup by lhs_form in
            // range.
            if (!r || r->id.index() >= FamilyOf<typename D::Id>::count(reaction.lhs)) return true;
            return r->attributes == lhs_form(reaction.lhs, r->id);
          }
        },
        deltas[i].node);
    // The list is read in order, so the fault returned is at the earliest removal that differs.
    if (!same) return ReactionFault{i, describe_delta(deltas[i]) + " with a form other than the lhs's"};
  }
  return std::nullopt;
}

}  // namespace vesk::ir
