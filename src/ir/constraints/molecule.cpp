/*
 * Normalises, compares, renumbers and prunes constraints, which are trees of And, Or and Not over
 * leaves, gathered in a list that reads as one conjunction. Normalising works from the leaves up
 * and then flattens, sorts and thins out each junction, so that equivalence can be tested by
 * comparing normal forms. Remapping and compaction change only the ids inside leaves, and a
 * constraint that names a dropped id is given up as a whole. Most of these operations consume
 * their object and hand back the result, so after a failure the object must not be used again.
 */
#include "vesk/ir/constraints/molecule.hpp"

#include <algorithm>
#include <expected>
#include <span>
#include <type_traits>
#include <utility>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

namespace {

// Puts an id list into one fixed writing, so 5, 2, 5 becomes 2, 5. An absent list and an empty
// list stay distinct, and lists of fewer than two ids are already in order.
template <class Id>
void sort_unique(std::optional<std::vector<Id>>& ids) {
  if (!ids || ids->size() < 2) return;
  std::ranges::sort(*ids);
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

// Ids are replaced where they stand, so a sorted list may come out unsorted: 1, 2 with 1 to 7 and
// 2 to 3 gives 7, 3. Normalise again before relying on the order.
template <class Id>
std::optional<std::vector<Id>> remap_subset(std::optional<std::vector<Id>> ids, const IdRemapping& m) {
  if (ids)
    for (Id& id : *ids) id = m.map(id);
  return ids;
}

// The two optionals mean different things: an empty outer one says that an id was dropped, an
// empty inner one that no subset was given to begin with.
template <class Id>
std::optional<std::optional<std::vector<Id>>> compact_subset(std::optional<std::vector<Id>> ids,
                                                             const IdCompaction& c) {
  if (ids)
    for (Id& id : *ids) {
      const auto n = c.compact(id);
      // One lost id fails the whole list. Shortening it instead would turn the constraint into one
      // about a different subset.
      if (!n) return std::nullopt;
      id = *n;
    }
  // The type is spelled out so that the outer optional holds a value even when ids itself is
  // empty.
  return std::optional<std::optional<std::vector<Id>>>(std::move(ids));
}

template <class T>
bool normalize_in_place(T& value) {
  // On a contradiction the value has already been moved from, so callers have to abandon the
  // object that holds it.
  auto n = normalize(std::move(value));
  if (!n) return false;
  value = std::move(*n);
  return true;
}

// Equal writings are equivalent; otherwise copies of both are normalised:
// two contradictions are equivalent, one alone is not, two normal forms must
// be equal.
template <class T>
bool equiv_by_normalized_copies(const T& a, const T& b) {
  if (a == b) return true;
  auto na = T(a).normalize();
  auto nb = T(b).normalize();
  if (!na || !nb) return !na && !nb;
  return *na == *nb;
}

using Kind = Constraint::Kind;

bool is_junction_kind(Kind k) { return k == Kind::And || k == Kind::Or; }

}  // namespace

// ---------------------------------------------------------------------------
// MoleculeConstraint

MoleculeConstraint::MoleculeConstraint(const MoleculeConstraint&) = default;
MoleculeConstraint::MoleculeConstraint(MoleculeConstraint&&) noexcept(std::is_nothrow_move_constructible_v<Node>) =
    default;
MoleculeConstraint& MoleculeConstraint::operator=(const MoleculeConstraint&) = default;
MoleculeConstraint& MoleculeConstraint::operator=(MoleculeConstraint&&) noexcept(
    std::is_nothrow_move_assignable_v<Node>) = default;
MoleculeConstraint::~MoleculeConstraint() = default;

bool operator==(const MoleculeConstraint& a, const MoleculeConstraint& b) { return a.node_ == b.node_; }

std::strong_ordering operator<=>(const MoleculeConstraint& a, const MoleculeConstraint& b) {
  // Variant order: the position of the alternative decides first and the contents only between
  // equal alternatives. Reordering the alternatives would change how constraints sort.
  return a.node_ <=> b.node_;
}

void MoleculeConstraint::debug_fmt(DebugOut& out) const { out.value(node_); }

bool MoleculeConstraint::is_vacuous() const {
  switch (kind()) {
    case Kind::ChargeSum: return is_undetermined(std::get<ChargeSum>(node_).sum);
    case Kind::UnpairedElectronCoupling: {
      const auto& u = std::get<UnpairedElectronCoupling>(node_).unpaired_electrons;
      // Both parts must be open; a fixed multiplicity with an open count still restricts
      // something.
      return is_undetermined(u.count) && is_undetermined(u.multiplicity);
    }
    case Kind::BondOrderSum: return is_undetermined(std::get<BondOrderSum>(node_).sum);
    // Connected has no value that could be left open, so it is a real condition whatever its atoms
    // are.
    case Kind::Connected: return false;
  }
  return false;
}

Normalized<MoleculeConstraint> MoleculeConstraint::normalize() && {
  bool ok = true;
  switch (kind()) {
    case Kind::ChargeSum: {
      auto& c = std::get<ChargeSum>(node_);
      // Sorting the subset makes two constraints equal when they name the same atoms in another
      // order or with repeats.
      sort_unique(c.atoms);
      ok = normalize_in_place(c.sum);
      break;
    }
    case Kind::UnpairedElectronCoupling: {
      auto& c = std::get<UnpairedElectronCoupling>(node_);
      sort_unique(c.atoms);
      ok = normalize_in_place(c.unpaired_electrons);
      break;
    }
    case Kind::BondOrderSum: {
      auto& c = std::get<BondOrderSum>(node_);
      sort_unique(c.bonds);
      ok = normalize_in_place(c.sum);
      break;
    }
    // Nothing here can contradict, so ok keeps its initial value.
    case Kind::Connected: sort_unique(std::get<Connected>(node_).atoms); break;
  }
  if (!ok) return std::unexpected(Contradiction{});
  return std::move(*this);
}

bool MoleculeConstraint::equiv(const MoleculeConstraint& other) const {
  return equiv_by_normalized_copies(*this, other);
}

MoleculeConstraint MoleculeConstraint::remap(const IdRemapping& m) && {
  std::visit(
      [&](auto& alt) {
        // Alternatives are told apart at compile time by whether they have a bonds member. A new
        // alternative with neither bonds nor atoms will not compile here.
        if constexpr (requires { alt.bonds; })
          alt.bonds = remap_subset(std::move(alt.bonds), m);
        else
          alt.atoms = remap_subset(std::move(alt.atoms), m);
      },
      node_);
  return std::move(*this);
}

std::optional<MoleculeConstraint> MoleculeConstraint::compact(const IdCompaction& c) && {
  const bool ok = std::visit(
      [&](auto& alt) {
        if constexpr (requires { alt.bonds; }) {
          auto r = compact_subset(std::move(alt.bonds), c);
          // The subset has been moved out by now, so the object is spent and the caller gets
          // nullopt in its place.
          if (!r) return false;
          alt.bonds = std::move(*r);
        } else {
          auto r = compact_subset(std::move(alt.atoms), c);
          if (!r) return false;
          alt.atoms = std::move(*r);
        }
        return true;
      },
      node_);
  if (!ok) return std::nullopt;
  return std::move(*this);
}

// This and the next three give callers outside this source plain functions over the file-local
// templates.
std::optional<std::vector<AtomId>> remap_atom_subset(std::optional<std::vector<AtomId>> atoms, const IdRemapping& m) {
  return remap_subset(std::move(atoms), m);
}
std::optional<std::vector<BondId>> remap_bond_subset(std::optional<std::vector<BondId>> bonds, const IdRemapping& m) {
  return remap_subset(std::move(bonds), m);
}
std::optional<std::optional<std::vector<AtomId>>> compact_atom_subset(std::optional<std::vector<AtomId>> atoms,
                                                                      const IdCompaction& c) {
  return compact_subset(std::move(atoms), c);
}
std::optional<std::optional<std::vector<BondId>>> compact_bond_subset(std::optional<std::vector<BondId>> bonds,
                                                                      const IdCompaction& c) {
  return compact_subset(std::move(bonds), c);
}

// ---------------------------------------------------------------------------
// Constraint: building and reading

bool Constraint::is_vacuous() const {
  // The test does not look into children: an And of vacuous leaves is not vacuous here, only a
  // junction without children is.
  switch (kind()) {
    case Kind::Atom: return is_undetermined(std::get<Atom>(node_).form);
    case Kind::Bond: return is_undetermined(std::get<Bond>(node_).form);
    case Kind::DativeBond: return is_undetermined(std::get<DativeBond>(node_).form);
    case Kind::AromaticSystem: return is_undetermined(std::get<AromaticSystem>(node_).form);
    case Kind::MulticenterBond: return is_undetermined(std::get<MulticenterBond>(node_).form);
    case Kind::NoncovalentBond: return is_undetermined(std::get<NoncovalentBond>(node_).form);
    case Kind::StereoAtom: return is_undetermined(std::get<StereoAtom>(node_).form);
    case Kind::StereoBond: return is_undetermined(std::get<StereoBond>(node_).form);
    case Kind::Relational: return false;
    case Kind::Molecule: return std::get<Molecule>(node_).constraint.is_vacuous();
    case Kind::And:
    // An empty Or counts as vacuous just like an empty And, which agrees with combine_normal
    // dropping empty junctions of either kind.
    case Kind::Or: return children()->empty();
    case Kind::Not: return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Normalisation

namespace {

// Normalises one leaf in place; false on a contradiction.
bool normalize_leaf(Constraint::Node& n) {
  // Logical nodes pass untouched, as the caller's fold handles them, and a noncovalent bond's form
  // is kept as written. The other leaves normalise the constraint or the form they hold.
  return std::visit(
      [](auto& x) -> bool {
        using A = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<A, Constraint::And> || std::is_same_v<A, Constraint::Or> ||
                      std::is_same_v<A, Constraint::Not> || std::is_same_v<A, Constraint::NoncovalentBond>) {
          return true;
        } else if constexpr (std::is_same_v<A, Constraint::Relational> || std::is_same_v<A, Constraint::Molecule>) {
          auto r = std::move(x.constraint).normalize();
          if (!r) return false;
          x.constraint = std::move(*r);
          return true;
        } else {
          return normalize_in_place(x.form);
        }
      },
      n);
}

// Steps after each entry is normal: flatten junctions of the same kind, drop
// empty junctions of the other kind, sort stably, drop adjacent repeats.
std::vector<Constraint> combine_normal(std::vector<Constraint> entries, bool conjunction) {
  // For an Or with entries b, Or(a, b), And(), flattening gives b, a, b, the empty And is skipped,
  // and sorting and thinning leave a, b.
  std::vector<Constraint> out;
  out.reserve(entries.size());
  const Kind same = conjunction ? Kind::And : Kind::Or;
  for (Constraint& e : entries) {
    if (e.kind() == same) {
      // Splicing one level is enough: the entry is already normal, so it has no child of its own
      // kind. An empty junction of the same kind vanishes here, as it has nothing to splice.
      for (Constraint& c : *e.children_mut()) out.push_back(std::move(c));
    } else if (is_junction_kind(e.kind()) && e.children()->empty()) {
      continue;
    } else {
      out.push_back(std::move(e));
    }
  }
  // The sort also brings equal entries together, which std::unique needs, since it only compares
  // neighbours.
  std::ranges::stable_sort(out, [](const Constraint& a, const Constraint& b) { return a < b; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// The fold carries no result upwards, hence the empty Done; what a parent needs is read from its
// children, which have been rewritten in place. The order matters: in Or(a, And(Or(b, c))) the And
// first collapses to Or(b, c), which the outer Or can then flatten into a, b, c.
Normalized<Constraint> Constraint::normalize() && {
  // From the leaves up: each node is normal once its children are.
  struct Done {};
  auto step = [](Constraint& n, std::span<Done>) -> std::expected<Done, Contradiction> {
    switch (n.kind()) {
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::StereoAtom:
      case Kind::StereoBond:
      case Kind::Relational:
      case Kind::Molecule:
        if (!normalize_leaf(n.node_)) return std::unexpected(Contradiction{});
        return Done{};
      // The operand may have collapsed to a lower tree, so the height is taken anew. A double
      // negation is not removed.
      case Kind::Not: n.height_ = std::get<Not>(n.node_).operand->height() + 1; return Done{};
      case Kind::And:
      case Kind::Or: break;
    }
    std::vector<Constraint> kids = combine_normal(std::move(*n.children_mut()), n.kind() == Kind::And);
    // A junction of one child means the same as the child, which takes its place together with its
    // own height. This also happens when several equal children were reduced to one.
    if (kids.size() == 1) {
      Constraint only = std::move(kids.front());
      n = std::move(only);
    } else {
      // The height has to be read before the children are moved out of kids.
      n.height_ = height_of(kids) + 1;
      *n.children_mut() = std::move(kids);
    }
    return Done{};
  };
  if (auto r = tree_fold<Done>(*this, step); !r) return std::unexpected(r.error());
  return std::move(*this);
}

// The same steps as for a junction node, for a list without a node around it. The result stays a
// list, even with one entry or none, and the first contradiction fails all of it.
Normalized<std::vector<Constraint>> normalize_logical_constraints(std::vector<Constraint> entries, bool conjunction) {
  for (Constraint& e : entries) {
    auto n = std::move(e).normalize();
    if (!n) return std::unexpected(Contradiction{});
    e = std::move(*n);
  }
  return combine_normal(std::move(entries), conjunction);
}

bool Constraint::equiv(const Constraint& other) const { return equiv_by_normalized_copies(*this, other); }

// ---------------------------------------------------------------------------
// Remapping, compaction, references

// The walks below act on leaves alone, so the post-order walk meets them in
// the order of a depth-first walk.

Constraint Constraint::remap(const IdRemapping& m) && {
  // Children keep their places while their ids change, so a normalised tree may be out of order
  // afterwards and needs normalising again.
  auto visit = [&](Constraint& n, std::size_t) {
    std::visit(
        [&](auto& x) {
          using A = std::remove_cvref_t<decltype(x)>;
          // Junctions and negations hold no id of their own; the walk reaches their children by
          // itself.
          if constexpr (std::is_same_v<A, And> || std::is_same_v<A, Or> || std::is_same_v<A, Not>) {
          } else if constexpr (std::is_same_v<A, Relational> || std::is_same_v<A, Molecule>) {
            x.constraint = std::move(x.constraint).remap(m);
          } else {
            x.id = m.map(x.id);
          }
        },
        n.node_);
    return true;
  };
  walk_post_order(*this, TreeVisitor<Constraint>(visit));
  return std::move(*this);
}

std::optional<Constraint> Constraint::compact(const IdCompaction& c) && {
  // Answering false ends the walk, so one lost id drops the whole constraint, even if it sits in a
  // single branch of an Or.
  auto visit = [&](Constraint& n, std::size_t) {
    return std::visit(
        [&](auto& x) -> bool {
          using A = std::remove_cvref_t<decltype(x)>;
          if constexpr (std::is_same_v<A, And> || std::is_same_v<A, Or> || std::is_same_v<A, Not>) {
            return true;
          } else if constexpr (std::is_same_v<A, Relational> || std::is_same_v<A, Molecule>) {
            auto r = std::move(x.constraint).compact(c);
            if (!r) return false;
            x.constraint = std::move(*r);
            return true;
          } else {
            const auto id = c.compact(x.id);
            if (!id) return false;
            x.id = *id;
            return true;
          }
        },
        n.node_);
  };
  // Some leaves may already carry new ids when the walk stops, so the half-changed tree is not
  // handed back.
  if (!walk_post_order(*this, TreeVisitor<Constraint>(visit))) return std::nullopt;
  return std::move(*this);
}

// Calls f on the entities the leaves name until it answers false for one. That entity is then
// written to failed; when all pass, failed keeps the value the caller gave it.
bool Constraint::visit_named(bool (*f)(Entity, void*), void* ctx, Entity& failed) const {
  auto visit = [&](const Constraint& n, std::size_t) {
    return std::visit(
        [&](const auto& x) -> bool {
          using A = std::remove_cvref_t<decltype(x)>;
          auto test = [&](Entity e) {
            if (f(e, ctx)) return true;
            failed = e;
            return false;
          };
          if constexpr (std::is_same_v<A, And> || std::is_same_v<A, Or> || std::is_same_v<A, Not>) {
            return true;
          } else if constexpr (std::is_same_v<A, Relational>) {
            return x.constraint.for_each_named(test);
          } else if constexpr (std::is_same_v<A, Molecule>) {
            return std::visit(
                [&](const auto& m) {
                  if constexpr (requires { m.bonds; }) {
                    // An absent subset names no bonds, so f is not called and the leaf passes. The
                    // same holds for atoms below.
                    if (m.bonds)
                      for (BondId b : *m.bonds)
                        if (!test(Entity(b))) return false;
                  } else {
                    if (m.atoms)
                      for (AtomId a : *m.atoms)
                        if (!test(Entity(a))) return false;
                  }
                  return true;
                },
                x.constraint.node());
          } else {
            return test(Entity(x.id));
          }
        },
        n.node_);
  };
  return walk_post_order(*this, TreeVisitor<const Constraint>(visit));
}

// ---------------------------------------------------------------------------
// Constraints

Constraint Constraints::remove_at(std::size_t i) {
  // The check has to come first, since an index past the end would make both the read and the
  // erase undefined. Later entries move down by one, so indices the caller holds beyond i go
  // stale.
  check(i < entries_.size(), "constraint index out of range");
  Constraint c = std::move(entries_[i]);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  return c;
}

Normalized<Constraints> Constraints::normalize() && {
  // The flag asks for a conjunction: nested And entries are spliced into the list, and empty Or
  // entries are dropped.
  auto r = normalize_logical_constraints(std::move(entries_), true);
  if (!r) return std::unexpected(r.error());
  return Constraints(std::move(*r));
}

bool Constraints::equiv(const Constraints& other) const { return equiv_by_normalized_copies(*this, other); }

void Constraints::remap(const IdRemapping& m) {
  // remap consumes the entry and returns a new value, so it has to be assigned back.
  for (Constraint& c : entries_) c = std::move(c).remap(m);
}

void Constraints::compact(const IdCompaction& c) {
  // In the list's own storage: survivors move forward over dropped entries.
  std::size_t kept = 0;
  // The compacted entry sits in r before it is stored, so writing to the slot it came from is
  // fine. Since kept never passes the entry being read, unread ones are not overwritten.
  for (Constraint& e : entries_)
    if (auto r = std::move(e).compact(c)) entries_[kept++] = std::move(*r);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
}

CascadedConstraints Constraints::compact_with_update(const IdCompaction& c) {
  CascadedConstraints report;
  std::vector<Constraint> entries = std::move(entries_);
  entries_.clear();
  entries_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Works on a copy, because compact consumes its object and the original is still needed for
    // the comparison and the report.
    std::optional<Constraint> after = Constraint(entries[i]).compact(c);
    if (!after) {
      // Indices in the report are positions before compaction. If entry 1 of three is removed and
      // entry 2 modified, the report says 1 and 2, although the modified one now sits at position
      // 1.
      report.removed.push_back(RemovedConstraint{std::move(entries[i]), i});
    } else if (*after == entries[i]) {
      // The ids came through unchanged, so the entry is kept without a mention in the report.
      entries_.push_back(std::move(*after));
    } else {
      // Copied here because the report takes the other instance by move on the next line.
      entries_.push_back(*after);
      report.modified.push_back(ModifiedConstraint{std::move(entries[i]), std::move(*after), i});
    }
  }
  return report;
}

// Free forms, so that generic code calling normalize(x), such as normalize_in_place, can take
// these types too.
Normalized<Constraint> normalize(Constraint&& c) { return std::move(c).normalize(); }
Normalized<MoleculeConstraint> normalize(MoleculeConstraint&& c) { return std::move(c).normalize(); }
Normalized<Constraints> normalize(Constraints&& c) { return std::move(c).normalize(); }

}  // namespace vesk::ir
