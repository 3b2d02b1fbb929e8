// Placement of molecule-level entity leaves into their entities.

#include "vesk/chemistry/constraints/placement.hpp"

#include <map>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

namespace {

using Contra = PlacementContradiction;

// The conjunction of two forms that assert something about the same slot: the result admits only
// what both admit, and none means that they exclude each other. Noncovalent bond forms hold a
// single flag and are combined by hand here; the other families go through ir::meet.
template <class Form>
std::optional<Form> meet_forms(const Form& a, const Form& b) {
  if constexpr (std::is_same_v<Form, ir::NoncovalentBondConstraintForm>) {
    // Plain values: an undetermined flag yields to a determined one.
    const ir::BooleanForm x = std::get<0>(a.node()).value, y = std::get<0>(b.node()).value;
    // When neither flag is a literal this returns b, so the result stays undetermined. With a
    // undetermined and b true the result is b, with both true it is a, and true against false
    // falls through to none.
    if (!x.is_lit()) return b;
    if (!y.is_lit() || x == y) return a;
    return std::nullopt;
  } else {
    return ir::meet(a, b);
  }
}

// Fills (or narrows) a slot; false on a collision.
template <class Slot, class Form>
bool place(std::map<Slot, Form>& slots, const Slot& slot, const Form& leaf, const Form* own) {
  // A form already in the map wins over the entity's own form, because the first leaf of a slot
  // has merged the own form into it. With own form A and leaves B and then C, the slot holds the
  // meet of A and B after the first call, and the meet of that with C after the second.
  auto it = slots.find(slot);
  const Form* prior = it != slots.end() ? &it->second : own;
  // Neither an earlier leaf nor the entity asserts anything under this key, so the leaf is stored
  // as it stands.
  if (prior == nullptr) {
    slots.emplace(slot, leaf);
    return true;
  }
  // The meet is finished before the map is touched, since prior may point at the very element that
  // is overwritten below. On a collision the slot keeps its earlier form.
  std::optional<Form> met = meet_forms(*prior, leaf);
  if (!met) return false;
  if (it != slots.end())
    it->second = std::move(*met);
  else
    slots.emplace(slot, std::move(*met));
  return true;
}

// The merged form for each entity and key, collected over all listed constraints before any update
// is written. The id comes first in each slot because update_all reads it from there. Stereo slots
// also carry the kind, so leaves of different kinds on one stereo entity are not met with each
// other. The maps are ordered, which makes the order of the updates independent of the order of
// the constraints.
struct Slots {
  std::map<std::pair<AtomId, ir::AtomConstraintKey>, ir::AtomConstraintForm> atoms;
  std::map<std::pair<BondId, ir::BondConstraintKey>, ir::BondConstraintForm> bonds;
  std::map<std::pair<DativeBondId, ir::DativeBondConstraintKey>, ir::DativeBondConstraintForm> dative_bonds;
  std::map<std::pair<AromaticSystemId, ir::AromaticSystemConstraintKey>, ir::AromaticSystemConstraintForm>
      aromatic_systems;
  std::map<std::pair<MulticenterBondId, ir::MulticenterBondConstraintKey>, ir::MulticenterBondConstraintForm>
      multicenter_bonds;
  std::map<std::pair<NoncovalentBondId, ir::NoncovalentBondConstraintKey>, ir::NoncovalentBondConstraintForm>
      noncovalent_bonds;
  std::map<std::tuple<StereoAtomId, ir::StereoKind, ir::StereoAtomConstraintKey>, ir::StereoAtomConstraintForm>
      stereo_atoms;
  std::map<std::tuple<StereoBondId, ir::StereoKind, ir::StereoBondConstraintKey>, ir::StereoBondConstraintForm>
      stereo_bonds;
};

// Places one normalised entity leaf; false on a collision, none when the
// node is not an entity leaf.
std::optional<bool> place_leaf(const ir::Molecule& m, Slots& s, const ir::Constraint::Node& node) {
  using C = ir::Constraint;
  // Only the top node is examined, so an entity leaf that still sits inside a junction after
  // normalisation is not placed. The ids go straight to the molecule's accessors without a range
  // check here; they must name existing entities.
  return std::visit(
      [&](const auto& n) -> std::optional<bool> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, C::Atom>) {
          const auto k = ir::key(n.form);
          // The key derived from the form serves twice: it selects the slot and finds the form the
          // atom itself already asserts under that key. That own form goes in by pointer, null
          // when the atom has none.
          return place(s.atoms, {n.id, k}, n.form, m.atom(n.id).form->constraints.get(k));
        } else if constexpr (std::is_same_v<T, C::Bond>) {
          const auto k = ir::key(n.form);
          return place(s.bonds, {n.id, k}, n.form, m.bond(n.id).form->constraints.get(k));
        } else if constexpr (std::is_same_v<T, C::DativeBond>) {
          const auto k = ir::key(n.form);
          return place(s.dative_bonds, {n.id, k}, n.form, m.dative_bond(n.id).form->constraints.get(k));
        } else if constexpr (std::is_same_v<T, C::AromaticSystem>) {
          const auto k = ir::key(n.form);
          // Unlike the atom and bond sets, this set is read without a key, as are those of
          // multicenter and noncovalent bonds below. The key still becomes part of the slot.
          return place(s.aromatic_systems, {n.id, k}, n.form, m.aromatic_system(n.id).form->constraints.get());
        } else if constexpr (std::is_same_v<T, C::MulticenterBond>) {
          const auto k = ir::key(n.form);
          return place(s.multicenter_bonds, {n.id, k}, n.form, m.multicenter_bond(n.id).form->constraints.get());
        } else if constexpr (std::is_same_v<T, C::NoncovalentBond>) {
          const auto k = ir::key(n.form);
          return place(s.noncovalent_bonds, {n.id, k}, n.form, m.noncovalent_bond(n.id).form->constraints.get());
        } else if constexpr (std::is_same_v<T, C::StereoAtom>) {
          const auto k = ir::key(n.form);
          return place(s.stereo_atoms, {n.id, n.kind, k}, n.form, m.stereo_atom(n.id).form->constraints.get(k));
        } else if constexpr (std::is_same_v<T, C::StereoBond>) {
          const auto k = ir::key(n.form);
          return place(s.stereo_bonds, {n.id, n.kind, k}, n.form, m.stereo_bond(n.id).form->constraints.get(k));
        } else {
          // None differs from false: it tells plan_placement to keep the constraint at molecule
          // level, whereas false aborts the plan.
          return std::nullopt;
        }
      },
      node);
}

// One update per slot whose only content is the slot's form.
template <class Update, class Map>
void update_all(const Map& slots, auto&& current_of, auto&& apply) {
  // Each slot gets a fresh update, so an entity with two constrained keys receives two updates of
  // one form each. Both are given the same current form, read from the unchanged molecule.
  for (const auto& [slot, form] : slots) {
    Update u;
    u.constraints.set(form);
    const auto id = std::get<0>(slot);
    apply(id, current_of(id), u);
  }
}

}  // namespace

std::string PlacementContradiction::message() const {
  // Unsatisfiable is tested first and anything else is read as Colliding, where std::get throws
  // for another alternative. A further kind of contradiction therefore needs its own branch here.
  if (const auto* u = std::get_if<Unsatisfiable>(&error))
    return fmt::format("placement: molecule constraint is unsatisfiable: {}", debug(u->constraint));
  return fmt::format("placement: colliding assertions meet to bottom: {}",
                     debug(std::get<Colliding>(error).constraint));
}

// The plan is built in two passes without changing the molecule: the loop over the listed
// constraints gathers slots and list edits, then the slots become entity updates. The first
// contradiction discards everything gathered so far, so a caller receives a whole plan or none.
std::expected<ir::Edits, PlacementContradiction> plan_placement(const ir::Molecule& m) {
  ir::Edits out;
  Slots s;
  for (const ir::Constraint& listed : m.constraints()) {
    // A copy is normalised because the listed form is needed again below: the removal edits must
    // name the constraint as the molecule holds it.
    auto normal = ir::Constraint(listed).normalize();
    if (!normal) return std::unexpected(Contra{Contra::Unsatisfiable{listed}});
    const std::optional<bool> placed = place_leaf(m, s, normal->node());
    if (placed) {
      // The error carries the normalised leaf that failed to meet, not the earlier form it
      // collided with.
      if (!*placed) return std::unexpected(Contra{Contra::Colliding{std::move(*normal)}});
      // The leaf now lives in its slot and leaves the molecule's list, even when the entity
      // already asserted the same thing.
      out.remove_molecule_constraint(ir::ConstraintEdit::from(listed));
    } else if (*normal != listed) {
      // A constraint that stays at molecule level is replaced only if normalising changed it. One
      // that is already normal produces no edit at all.
      out.remove_molecule_constraint(ir::ConstraintEdit::from(listed));
      out.add_molecule_constraint(ir::ConstraintEdit::from(std::move(*normal)));
    }
  }
  // Updates have to wait until the loop is over, since a later constraint can still narrow a slot
  // or collide with it.
  update_all<ir::AtomUpdate>(
      s.atoms, [&](AtomId id) -> const auto& { return *m.atom(id).form; },
      [&](AtomId id, const auto& f, const auto& u) { out.update_atom(ir::AtomHandle::id(id), f, u); });
  update_all<ir::BondUpdate>(
      s.bonds, [&](BondId id) -> const auto& { return *m.bond(id).form; },
      [&](BondId id, const auto& f, const auto& u) { out.update_bond(ir::BondHandle::id(id), f, u); });
  update_all<ir::DativeBondUpdate>(
      s.dative_bonds, [&](DativeBondId id) -> const auto& { return *m.dative_bond(id).form; },
      [&](DativeBondId id, const auto& f, const auto& u) {
        out.update_dative_bond(ir::DativeBondHandle::id(id), f, u);
      });
  update_all<ir::AromaticSystemUpdate>(
      s.aromatic_systems, [&](AromaticSystemId id) -> const auto& { return *m.aromatic_system(id).form; },
      [&](AromaticSystemId id, const auto& f, const auto& u) {
        out.update_aromatic_system(ir::AromaticSystemHandle::id(id), f, u);
      });
  update_all<ir::MulticenterBondUpdate>(
      s.multicenter_bonds, [&](MulticenterBondId id) -> const auto& { return *m.multicenter_bond(id).form; },
      [&](MulticenterBondId id, const auto& f, const auto& u) {
        out.update_multicenter_bond(ir::MulticenterBondHandle::id(id), f, u);
      });
  update_all<ir::NoncovalentBondUpdate>(
      s.noncovalent_bonds, [&](NoncovalentBondId id) -> const auto& { return *m.noncovalent_bond(id).form; },
      [&](NoncovalentBondId id, const auto& f, const auto& u) {
        out.update_noncovalent_bond(ir::NoncovalentBondHandle::id(id), f, u);
      });
  update_all<ir::StereoAtomUpdate>(
      s.stereo_atoms, [&](StereoAtomId id) -> const auto& { return *m.stereo_atom(id).form; },
      [&](StereoAtomId id, const auto& f, const auto& u) {
        out.update_stereo_atom(ir::StereoAtomHandle::id(id), f, u);
      });
  update_all<ir::StereoBondUpdate>(
      s.stereo_bonds, [&](StereoBondId id) -> const auto& { return *m.stereo_bond(id).form; },
      [&](StereoBondId id, const auto& f, const auto& u) {
        out.update_stereo_bond(ir::StereoBondHandle::id(id), f, u);
      });
  return out;
}

}  // namespace vesk::chemistry
