/*
 * Checks the dangling condition of double-pushout rewriting: a reaction that deletes an atom must
 * also delete the bonds and other relations of the lhs that touch it. check_reaction_dpo marks the
 * removed ids of each relation family, then goes through what touches each removed atom and
 * reports the first relation without a mark. The resulting DpoContradiction holds the atom and
 * that relation, and message() builds its text from the two. Stereo entities and constraints are
 * not weighed here.
 */
#include "vesk/ir/reaction/dpo.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

// One lambda serves the whole variant because its alternatives share the member name deleted_atom;
// one without it would not compile.
AtomId DpoContradiction::deleted_atom() const {
  return std::visit([](const auto& c) { return c.deleted_atom; }, error);
}

// Wraps the family's own id type in an Entity, which lets message() format the id without knowing
// the family. A new alternative needs a case here, or message() runs into stop as well.
Entity DpoContradiction::dangling() const {
  switch (kind()) {
    case Kind::DanglingBond: return Entity(std::get<DanglingBond>(error).bond);
    case Kind::DanglingDativeBond: return Entity(std::get<DanglingDativeBond>(error).dative_bond);
    case Kind::DanglingAromaticSystem: return Entity(std::get<DanglingAromaticSystem>(error).aromatic_system);
    case Kind::DanglingMulticenterBond: return Entity(std::get<DanglingMulticenterBond>(error).multicenter_bond);
    case Kind::DanglingNoncovalentBond: return Entity(std::get<DanglingNoncovalentBond>(error).noncovalent_bond);
  }
  stop("unknown dangling-condition contradiction");
}

std::string DpoContradiction::message() const {
  std::string_view family;
  switch (kind()) {
    case Kind::DanglingBond: family = "bond"; break;
    case Kind::DanglingDativeBond: family = "dative bond"; break;
    case Kind::DanglingAromaticSystem: family = "aromatic system"; break;
    case Kind::DanglingMulticenterBond: family = "multicenter bond"; break;
    case Kind::DanglingNoncovalentBond: family = "noncovalent bond"; break;
  }
  const Entity e = dangling();
  const std::string id = std::visit([](auto i) { return debug(i); }, e.node());
  return fmt::format("deleted atom {} leaves dangling {} {}", debug(deleted_atom()), family, id);
}

namespace {

// One mark per pattern entity of a family; ids at or beyond the family's
// count are not pattern entities and touch no pattern atom, so they are not
// kept.
class Removed {
 public:
  explicit Removed(std::size_t count) : marks_(count, 0) {}
  void insert(std::uint32_t id) {
    if (id < marks_.size()) marks_[id] = 1;
  }
  // Mirrors insert: an id past the end was not stored and reads as not removed. For a family of 3,
  // insert(7) does nothing and contains(7) is false.
  bool contains(std::uint32_t id) const { return id < marks_.size() && marks_[id] != 0; }

 private:
  std::vector<std::uint8_t> marks_;
};

template <class Fam>
void mark_removed(const FamilyDelta<Fam>& d, Removed& set) {
  if (const auto* r = d.template get_if<typename FamilyDelta<Fam>::Remove>()) set.insert(r->id.value);
}

std::unexpected<DpoContradiction> dangling(DpoContradiction::Variant c) {
  return std::unexpected(DpoContradiction{std::move(c)});
}

}  // namespace

// Atoms are visited in ascending id, and at each atom the families in a fixed order starting with
// bonds, so the report is the same for any order of the deltas. If atom 2 has bonds 0 and 3 and
// the list removes atom 2 and bond 0, the result names atom 2 and bond 3.
std::expected<void, DpoContradiction> check_reaction_dpo(const Molecule& lhs, std::span<const Delta> normalized) {
  // Removed atoms first: without them nothing can dangle, and the other
  // families' marks are not needed.
  const std::size_t atom_count = lhs.atom_count();
  std::vector<std::uint8_t> removed_atoms;
  for (const Delta& d : normalized) {
    const auto* ad = d.get_if<AtomDelta>();
    if (!ad) continue;
    const auto* r = ad->get_if<AtomDelta::Remove>();
    if (!r) continue;
    // An id out of range is a broken precondition, not a contradiction to report, and it would
    // index past the marks below.
    check(r->id.index() < atom_count, "atom id must refer to an atom in this molecule");
    // The marks are allocated at the first removal, so an empty vector also says that no atom is
    // removed.
    if (removed_atoms.empty()) removed_atoms.assign(atom_count, 0);
    removed_atoms[r->id.index()] = 1;
  }
  if (removed_atoms.empty()) return {};

  Removed bonds(lhs.bond_count());
  Removed datives(lhs.dative_bond_count());
  Removed aromatics(lhs.aromatic_system_count());
  Removed multicenters(lhs.multicenter_bond_count());
  Removed noncovalents(lhs.noncovalent_bond_count());
  for (const Delta& d : normalized) {
    switch (d.family()) {
      case Delta::Family::Bond: mark_removed(*d.get_if<BondDelta>(), bonds); break;
      case Delta::Family::DativeBond: mark_removed(*d.get_if<DativeBondDelta>(), datives); break;
      case Delta::Family::AromaticSystem: mark_removed(*d.get_if<AromaticSystemDelta>(), aromatics); break;
      case Delta::Family::MulticenterBond: mark_removed(*d.get_if<MulticenterBondDelta>(), multicenters); break;
      case Delta::Family::NoncovalentBond: mark_removed(*d.get_if<NoncovalentBondDelta>(), noncovalents); break;
      // Atoms were marked in the first pass, and the other three families are no part of this
      // condition.
      case Delta::Family::Atom:
      case Delta::Family::StereoAtom:
      case Delta::Family::StereoBond:
      case Delta::Family::Constraint: break;
    }
  }

  for (std::size_t i = 0; i < atom_count; ++i) {
    if (!removed_atoms[i]) continue;
    const AtomId atom(static_cast<std::uint32_t>(i));
    // The relation families keep their incidence by node, and an atom's node carries the same
    // number as the atom.
    const NodeId node(atom.value);
    for (const NeighborView n : lhs.neighbors(atom))
      if (!bonds.contains(n.bond.value)) return dangling(DpoContradiction::DanglingBond{atom, n.bond});
    for (const graph::RelationId r : lhs.dative_bonds().incidence().incident(node))
      if (!datives.contains(r.value))
        return dangling(DpoContradiction::DanglingDativeBond{atom, DativeBondId(r.value)});
    // A valid pattern puts an atom in one aromatic system at most; every one
    // listed is looked at all the same.
    for (const graph::RelationId r : lhs.aromatic_systems().incidence().incident(node))
      if (!aromatics.contains(r.value))
        return dangling(DpoContradiction::DanglingAromaticSystem{atom, AromaticSystemId(r.value)});
    for (const graph::RelationId r : lhs.multicenter_bonds().incidence().incident(node))
      if (!multicenters.contains(r.value))
        return dangling(DpoContradiction::DanglingMulticenterBond{atom, MulticenterBondId(r.value)});
    for (const graph::RelationId r : lhs.noncovalent_bonds().incidence().incident(node))
      if (!noncovalents.contains(r.value))
        return dangling(DpoContradiction::DanglingNoncovalentBond{atom, NoncovalentBondId(r.value)});
  }
  return {};
}

}  // namespace vesk::ir
