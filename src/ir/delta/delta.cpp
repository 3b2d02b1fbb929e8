// Delta values: inverse, deltas from an update, the order, Debug text and
// equivalence of lists.

#include "vesk/ir/delta/delta.hpp"

#include <string_view>

#include "vesk/base/overload.hpp"
#include "vesk/ir/edit/update_changes.hpp"

namespace vesk::ir {

// ---------------------------------------------------------------------------
// Inverse

template <class Fam>
FamilyDelta<Fam> FamilyDelta<Fam>::inverse() const& {
  // The copy is a temporary, so this call selects the rvalue overload below and does not recurse;
  // the original delta stays intact.
  return FamilyDelta(*this).inverse();
}

// Add and Remove carry the same three parts, so each turns into the other by moving them across.
// This delta is left in a moved-from state.
template <class Fam>
FamilyDelta<Fam> FamilyDelta<Fam>::inverse() && {
  return std::visit(Overload{[](Add& a) -> FamilyDelta {
                               return Remove{a.id, std::move(a.incidence), std::move(a.attributes)};
                             },
                             [](Remove& r) -> FamilyDelta {
                               return Add{r.id, std::move(r.incidence), std::move(r.attributes)};
                             },
                             [](ModifyField& m) -> FamilyDelta {
                               return ModifyField{m.id, m.change.inverse()};
                             },
                             [](ModifyConstraint& m) -> FamilyDelta {
                               // Swapping the two optional entries also covers insertion and
                               // removal: none to X becomes X to none. The other members, such as
                               // the stereo kind where there is one, travel along with the move.
                               std::swap(m.old, m.new_);
                               return std::move(m);
                             }},
                    node);
}

ConstraintDelta ConstraintDelta::inverse() const& { return ConstraintDelta(*this).inverse(); }
ConstraintDelta ConstraintDelta::inverse() && {
  return std::visit(Overload{[](Add& a) -> ConstraintDelta { return Remove{std::move(a.constraint)}; },
                             [](Remove& r) -> ConstraintDelta { return Add{std::move(r.constraint)}; }},
                    node);
}

Delta Delta::inverse() const& { return Delta(*this).inverse(); }
Delta Delta::inverse() && {
  // Each alternative's rvalue inverse returns its own delta type, which is then wrapped in a Delta
  // again.
  return std::visit([](auto& d) -> Delta { return std::move(d).inverse(); }, node);
}

// ---------------------------------------------------------------------------
// Deltas from an update: the changes the update makes (shared with the
// update builders of edit batches), as ModifyField and ModifyConstraint
// deltas of the entity.

namespace {

// Turns each change into one delta of the same entity, fields first and constraints after them,
// each group in the order in which it was reported. No changes give an empty list.
template <class D, class Changes>
std::vector<D> deltas_of(typename D::Id id, Changes changes) {
  std::vector<D> out;
  out.reserve(changes.fields.size() + changes.constraints.size());
  for (auto& f : changes.fields) out.push_back(typename D::ModifyField{id, std::move(f)});
  for (auto& c : changes.constraints) {
    // The stereo constraint deltas carry a kind as an extra member, and changes.kind is used for
    // each of them. The choice is made at compile time, so the other families need no such member.
    if constexpr (D::Family::stereo)
      out.push_back(typename D::ModifyConstraint{id, changes.kind, std::move(c.old), std::move(c.new_)});
    else
      out.push_back(typename D::ModifyConstraint{id, std::move(c.old), std::move(c.new_)});
  }
  return out;
}

}  // namespace

template <class Fam>
std::vector<FamilyDelta<Fam>> FamilyDelta<Fam>::for_update(Id id, const Form& current, const Update& update) {
  return deltas_of<FamilyDelta>(id, update_changes(current, update));
}

template struct FamilyDelta<AtomDeltaFamily>;
template struct FamilyDelta<BondDeltaFamily>;
template struct FamilyDelta<DativeBondDeltaFamily>;
template struct FamilyDelta<AromaticSystemDeltaFamily>;
template struct FamilyDelta<MulticenterBondDeltaFamily>;
template struct FamilyDelta<NoncovalentBondDeltaFamily>;
template struct FamilyDelta<StereoAtomDeltaFamily>;
template struct FamilyDelta<StereoBondDeltaFamily>;

// ---------------------------------------------------------------------------
// Order, Debug, equivalence

std::strong_ordering operator<=>(const Delta& a, const Delta& b) { return a.node <=> b.node; }

void Delta::debug_fmt(DebugOut& out) const {
  // The names are looked up by variant index, so their order must follow the order of the
  // alternatives in node. An alternative added there needs its name at the same position here.
  static constexpr std::string_view names[] = {
      "Atom",       "Bond",       "DativeBond", "AromaticSystem", "MulticenterBond", "NoncovalentBond",
      "StereoAtom", "StereoBond", "Constraint"};
  std::visit([&](const auto& d) { out.tuple(names[node.index()]).item(d).finish(); }, node);
}

void Deltas::debug_fmt(DebugOut& out) const { out.record("Deltas").field("entries", entries_).finish(); }

bool Deltas::equiv(const Deltas& a, const Deltas& b) {
  // Identical lists are equivalent even when they cannot be normalised, which agrees with the rule
  // below that two failures count as equivalent.
  if (a == b) return true;
  // normalize consumes its object, so it works on copies and both arguments stay unchanged.
  auto na = Deltas(a).normalize();
  auto nb = Deltas(b).normalize();
  if (!na || !nb) return !na && !nb;
  return *na == *nb;
}

}  // namespace vesk::ir
