#pragma once
// Whether a reaction's delta list can be read against its pattern molecule.
//
// ReactionIntegrityCheck::check(lhs, deltas) verifies three things and
// nothing else:
//   - every entity a delta names exists in `lhs` (its id is below the
//     family's count) or is created by an Add delta of the same list, and
//     every created id lies at or above the family's count in `lhs` and is
//     created once;
//   - every Remove of an `lhs` entity records exactly that entity's
//     participants (unordered pairs and member / donor lists compared as
//     unordered lists, stereo frames in order with their ligand kinds);
//   - every molecule constraint a constraint delta adds or removes names only
//     entities that exist in `lhs` or are created.
// Forms are never compared (added and removed forms, old values of field and
// constraint changes). The list need not be normalised.
//
// It runs two passes in list order and returns the first failure: pass 1
// looks at the Add deltas only (an id below the `lhs` count, or created a
// second time, is unavailable), so such a failure is reported before any
// failure of pass 2 wherever it stands; pass 2 checks every delta's own id,
// then its participants in stored order, then (for a Remove of an `lhs`
// entity) its incidence. A Remove of an entity the list itself creates is not
// compared with anything.
//
//   UnavailableEntity   reaction references unavailable entity Atom(AtomId(2))
//   IncidenceMismatch   reaction incidence does not match lhs entity Bond(BondId(7))
//   InvalidLhs          reaction lhs is not a valid molecule representation: <the molecule's error>
//
// `check` assumes a valid `lhs` and never returns InvalidLhs; that variant is
// for callers that first run check_integrity on `lhs` themselves. Cost: linear
// in the lhs size and the deltas, plus sorting the created ids.

#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

struct Reaction;

struct ReactionIntegrityError {
  struct InvalidLhs {
    MoleculeIntegrityError error;
    VESK_TUPLE_RECORD(InvalidLhs, error)
    friend bool operator==(const InvalidLhs&, const InvalidLhs&) = default;
  };
  struct UnavailableEntity {
    Entity entity;
    VESK_TUPLE_RECORD(UnavailableEntity, entity)
    friend bool operator==(const UnavailableEntity&, const UnavailableEntity&) = default;
  };
  // The `lhs` entity whose Remove records other participants.
  struct IncidenceMismatch {
    Entity entity;
    VESK_TUPLE_RECORD(IncidenceMismatch, entity)
    friend bool operator==(const IncidenceMismatch&, const IncidenceMismatch&) = default;
  };
  using Variant = std::variant<InvalidLhs, UnavailableEntity, IncidenceMismatch>;
  enum class Kind : std::uint8_t { InvalidLhs, UnavailableEntity, IncidenceMismatch };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  // The texts above; entities in their Debug form, InvalidLhs with the
  // molecule error's own message.
  std::string message() const;
  // UnavailableEntity(Atom(AtomId(2))), InvalidLhs(...), ...
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const ReactionIntegrityError&, const ReactionIntegrityError&) = default;
};

class ReactionIntegrityCheck {
 public:
  // Success, or the first failure in pass and list order. Reads both inputs
  // only. Never stops for an id in the deltas, whatever its value.
  static std::expected<void, ReactionIntegrityError> check(const Molecule& lhs, std::span<const Delta> deltas);
  static std::expected<void, ReactionIntegrityError> check(const Molecule& lhs, const Deltas& deltas) {
    return check(lhs, std::span<const Delta>(deltas.entries()));
  }
  // The reaction's pattern against its delta list as stored.
  static std::expected<void, ReactionIntegrityError> check(const Reaction& reaction);
  // The same check, with the position in `deltas` of the delta that fails.
  struct Located {
    std::size_t position;
    ReactionIntegrityError error;
  };
  static std::expected<void, Located> check_located(const Molecule& lhs, std::span<const Delta> deltas);
};

// A sorted copy (ascending, repeats kept): two participant lists are equal as
// unordered lists when their sorted copies are equal.
std::vector<AtomId> unordered_ids(std::span<const AtomId> ids);

}  // namespace vesk::ir
