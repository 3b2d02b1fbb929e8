#include "vesk/ir/reaction/integrity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {

std::string ReactionIntegrityError::message() const {
  switch (kind()) {
    case Kind::InvalidLhs:
      return "reaction lhs is not a valid molecule representation: " + std::get<InvalidLhs>(error).error.message();
    case Kind::UnavailableEntity:
      return fmt::format("reaction references unavailable entity {}", debug(std::get<UnavailableEntity>(error).entity));
    case Kind::IncidenceMismatch:
      return fmt::format("reaction incidence does not match lhs entity {}",
                         debug(std::get<IncidenceMismatch>(error).entity));
  }
  stop("unknown reaction integrity error");
}

std::vector<AtomId> unordered_ids(std::span<const AtomId> ids) {
  std::vector<AtomId> out(ids.begin(), ids.end());
  std::ranges::sort(out);
  return out;
}

namespace {

using Result = std::expected<void, ReactionIntegrityError>;

std::unexpected<ReactionIntegrityError> unavailable(Entity e) {
  return std::unexpected(ReactionIntegrityError{ReactionIntegrityError::UnavailableEntity{e}});
}
std::unexpected<ReactionIntegrityError> mismatch(Entity e) {
  return std::unexpected(ReactionIntegrityError{ReactionIntegrityError::IncidenceMismatch{e}});
}

// One key per entity: the family above the id, so that the keys of one
// family sort together and by id.
std::uint64_t key_of(Entity e) {
  return (static_cast<std::uint64_t>(e.kind()) << 32) | static_cast<std::uint64_t>(e.number());
}

template <class D>
constexpr bool is_family_delta = !std::is_same_v<D, ConstraintDelta>;

// The working state of one check: the pattern's family counts and the ids
// the deltas create (sorted keys), filled by pass 1 and read by pass 2.
class Check {
 public:
  explicit Check(const Molecule& lhs) : lhs_(lhs), counts_(family_counts(lhs)) {}

  Result run(std::span<const Delta> deltas) {
    if (auto r = created(deltas); !r) return r;
    for (std::size_t i = 0; i < deltas.size(); ++i) {
      auto r = std::visit([this](const auto& fd) { return references(fd); }, deltas[i].node);
      if (!r) {
        position_ = i;
        return r;
      }
    }
    return {};
  }

  // Where in the list the failing delta stands, after a failed run.
  std::size_t position() const { return position_; }

 private:
  bool in_lhs(Entity e) const { return e.number() < counts_[static_cast<std::size_t>(e.kind())]; }

  bool available(Entity e) const { return in_lhs(e) || std::ranges::binary_search(added_, key_of(e)); }

  Result require_available(Entity e) const {
    if (available(e)) return {};
    return unavailable(e);
  }

  template <class Ids>
  Result require_atoms(const Ids& ids) const {
    for (const AtomId a : ids)
      if (!available(Entity(a))) return unavailable(Entity(a));
    return {};
  }

  Result validate_constraint(const Constraint& c) const {
    if (const auto bad = validate_constraint_references(c, [this](Entity e) { return available(e); }))
      return unavailable(*bad);
    return {};
  }

  // Pass 1. The first failing Add in list order: an id below the pattern's
  // count, or an id an earlier Add created. Adds after the first reused id
  // cannot fail earlier than it and are not collected.
  Result created(std::span<const Delta> deltas) {
    struct Created {
      std::uint64_t key;
      std::size_t position;
      Entity entity;
    };
    std::vector<Created> adds;
    std::optional<Created> reused;
    for (std::size_t i = 0; i < deltas.size() && !reused; ++i) {
      std::visit(
          [&](const auto& fd) {
            using D = std::remove_cvref_t<decltype(fd)>;
            if constexpr (is_family_delta<D>) {
              if (const auto* add = fd.template get_if<typename D::Add>()) {
                const Entity e(add->id);
                const Created c{key_of(e), i, e};
                if (in_lhs(e))
                  reused = c;
                else
                  adds.push_back(c);
              }
            }
          },
          deltas[i].node);
    }
    std::ranges::sort(adds, [](const Created& a, const Created& b) {
      return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
    // A repeat of a key ends up after the key's first creation; the earliest
    // repeat in list order is the first duplicate creation.
    const Created* first_repeat = nullptr;
    for (std::size_t j = 1; j < adds.size(); ++j)
      if (adds[j].key == adds[j - 1].key && (!first_repeat || adds[j].position < first_repeat->position))
        first_repeat = &adds[j];
    if (first_repeat && (!reused || first_repeat->position < reused->position)) {
      position_ = first_repeat->position;
      return unavailable(first_repeat->entity);
    }
    if (reused) {
      position_ = reused->position;
      return unavailable(reused->entity);
    }
    added_.reserve(adds.size());
    for (const Created& c : adds) added_.push_back(c.key);  // sorted and distinct here
    return {};
  }

  // Pass 2, per delta.
  Result references(const ConstraintDelta& d) const { return validate_constraint(d.constraint()); }

  template <class Fam>
  Result references(const FamilyDelta<Fam>& d) const {
    using D = FamilyDelta<Fam>;
    switch (d.kind()) {
      case D::Kind::Add: return participants(std::get<typename D::Add>(d.node).incidence);
      case D::Kind::Remove: {
        const auto& r = std::get<typename D::Remove>(d.node);
        const Entity e(r.id);
        if (!available(e)) return unavailable(e);
        if (auto p = participants(r.incidence); !p) return p;
        // A Remove of an entity the reaction itself creates has nothing in
        // the pattern to compare with.
        if (in_lhs(e) && !same_incidence(r.id, r.incidence)) return mismatch(e);
        return {};
      }
      case D::Kind::ModifyField:
      case D::Kind::ModifyConstraint: return require_available(Entity(d.id()));
    }
    stop("unknown delta kind");
  }

  // The participants named by an incidence, in stored order.
  Result participants(const NoIncidence&) const { return {}; }
  Result participants(const PairIncidence& i) const { return require_atoms(i.atoms); }
  Result participants(const DativeIncidence& i) const {
    if (auto r = require_atoms(i.donors); !r) return r;
    return require_available(Entity(i.acceptor));
  }
  Result participants(const MemberIncidence& i) const { return require_atoms(i.atoms); }
  Result participants(const StereoIncidence<AtomId>& i) const {
    if (auto r = require_available(Entity(i.site)); !r) return r;
    return ligands(i.ligands);
  }
  Result participants(const StereoIncidence<BondId>& i) const {
    if (auto r = require_available(Entity(i.site)); !r) return r;
    return ligands(i.ligands);
  }
  // Every ligand's atom, whatever its kind: a virtual ligand names the atom
  // bearing it.
  Result ligands(const std::vector<StereoLigand>& frame) const {
    for (const StereoLigand& l : frame)
      if (!available(Entity(l.atom_id))) return unavailable(Entity(l.atom_id));
    return {};
  }

  // Incidence of a removed pattern entity (its id is below the count).
  static bool same_pair(const PairIncidence& i, std::pair<AtomId, AtomId> lhs_ends) {
    const auto [lo, hi] = std::minmax(i.atoms[0], i.atoms[1]);
    const auto [lhs_lo, lhs_hi] = std::minmax(lhs_ends.first, lhs_ends.second);
    return lo == lhs_lo && hi == lhs_hi;
  }
  // Equal as unordered lists (same length, same values with repeats).
  bool same_members(const std::vector<AtomId>& given, std::span<const NodeId> lhs_members) const {
    if (given.size() != lhs_members.size()) return false;
    scratch_given_.assign(given.begin(), given.end());
    scratch_lhs_.clear();
    for (const NodeId n : lhs_members) scratch_lhs_.push_back(AtomId(n.value));
    std::ranges::sort(scratch_given_);
    std::ranges::sort(scratch_lhs_);
    return scratch_given_ == scratch_lhs_;
  }
  static bool same_frame(const std::vector<StereoLigand>& given, std::span<const StereoLigand> lhs_frame) {
    return std::ranges::equal(given, lhs_frame);
  }

  bool same_incidence(AtomId, const NoIncidence&) const { return true; }
  bool same_incidence(BondId id, const PairIncidence& i) const { return same_pair(i, lhs_.bond(id).atoms); }
  bool same_incidence(NoncovalentBondId id, const PairIncidence& i) const {
    return same_pair(i, lhs_.noncovalent_bond(id).atoms);
  }
  bool same_incidence(DativeBondId id, const DativeIncidence& i) const {
    const auto v = lhs_.dative_bond_views().get(id);
    check(v.has_value(), "checked lhs dative bond");
    return i.acceptor == v->acceptor && same_members(i.donors, v->donors);
  }
  bool same_incidence(AromaticSystemId id, const MemberIncidence& i) const {
    return same_members(i.atoms, lhs_.aromatic_system(id).members);
  }
  bool same_incidence(MulticenterBondId id, const MemberIncidence& i) const {
    return same_members(i.atoms, lhs_.multicenter_bond(id).members);
  }
  bool same_incidence(StereoAtomId id, const StereoIncidence<AtomId>& i) const {
    const auto v = lhs_.stereo_atom_views().get(id);
    check(v.has_value(), "checked lhs stereo atom");
    return i.site == v->site && same_frame(i.ligands, v->ligands);
  }
  bool same_incidence(StereoBondId id, const StereoIncidence<BondId>& i) const {
    const auto v = lhs_.stereo_bond_views().get(id);
    check(v.has_value(), "checked lhs stereo bond");
    return i.site == v->site && same_frame(i.ligands, v->ligands);
  }

  const Molecule& lhs_;
  std::array<std::size_t, entity_kind_count> counts_;
  std::vector<std::uint64_t> added_;
  std::size_t position_ = 0;
  // Reused buffers of the unordered comparisons.
  mutable std::vector<AtomId> scratch_given_;
  mutable std::vector<AtomId> scratch_lhs_;
};

}  // namespace

std::expected<void, ReactionIntegrityError> ReactionIntegrityCheck::check(const Molecule& lhs,
                                                                          std::span<const Delta> deltas) {
  return Check(lhs).run(deltas);
}

std::expected<void, ReactionIntegrityCheck::Located> ReactionIntegrityCheck::check_located(
    const Molecule& lhs, std::span<const Delta> deltas) {
  Check c(lhs);
  if (auto r = c.run(deltas); !r) return std::unexpected(Located{c.position(), std::move(r.error())});
  return {};
}

std::expected<void, ReactionIntegrityError> ReactionIntegrityCheck::check(const Reaction& reaction) {
  return check(reaction.lhs, reaction.deltas);
}

}  // namespace vesk::ir
