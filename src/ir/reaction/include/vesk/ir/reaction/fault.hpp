#pragma once
// Why a reaction can never give a product, or why its text would not read
// back as itself, named by the delta at fault.
//
// `product_fault(reaction)` reads the product side as a molecule pattern:
// the pattern's entities that no delta removes and the entities the deltas
// add must form a molecule. It reports the first of, by the delta's place
// in the stored list:
//
//   a stereo delta whose configuration is out of range or of another kind
//   a delta naming an entity neither the pattern has nor the list adds, an
//     Add reusing an id, a Remove recording other participants
//   an atom (bond) removed while an entity on it stays
//   an entity added on an atom (bond) that is removed
//   a bond from an atom to itself, or beside a bond that stays
//   a dative bond with no donor, whose donor is its acceptor, naming a donor
//     twice, or beside one with the same acceptor and a donor in common
//   an aromatic system or multicenter bond naming no atom or an atom twice,
//     or with another number of electron counts than members (added or
//     changed); an aromatic system over an atom of one that stays, a
//     multicenter bond over the atoms of another
//   a stereo entity with a frame of the wrong size for its kind, naming a
//     ligand atom twice or its site atom as a ligand, with a form its frame
//     cannot hold, or a second one at a site; a change of one that stays
//     to a kind of another degree, or from or to a constraint entry its
//     frame cannot hold (a ligand position past it, a permutation of
//     another degree)
//   with `constraint_removals`, a molecule constraint removed that neither
//     the lhs carries nor the list adds: application leaves it to the host,
//     which may carry it; the span of the reaction has no place for it
//
// The pattern itself is checked first (check_integrity). The check depends on
// the reaction alone, never on a host: a match that dangles on a host's own
// entities is the host's business and is skipped where the reaction applies.
// Linear in the sizes of the pattern and the delta list, hash look-ups aside.
//
// `text_fault(reaction)` finds the first delta that a reaction document
// cannot hold as it stands: the integrity failures above, and a Remove whose
// recorded form is not the pattern's (the reader records the pattern's).

#include <cstddef>
#include <optional>
#include <string>

#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {

struct ReactionFault {
  // The delta's place in the stored list; absent for a fault of the pattern.
  std::optional<std::size_t> position;
  // What is wrong, naming the entities ("bond 1 added beside bond 0 between
  // atoms 0 and 1").
  std::string what;

  // `what`, then the delta's place: "{what} (delta {position})".
  std::string message() const;
  friend bool operator==(const ReactionFault&, const ReactionFault&) = default;
};

std::optional<ReactionFault> product_fault(const Reaction& reaction, bool constraint_removals = false);
std::optional<ReactionFault> product_fault(const Molecule& lhs, const Deltas& deltas, bool constraint_removals = false);
// The same, for a reaction whose lhs and delta list have passed their
// integrity checks already (application runs them first).
std::optional<ReactionFault> product_fault_of_checked(const Reaction& reaction);
std::optional<ReactionFault> text_fault(const Reaction& reaction);
// The first delta after which the list no longer describes one consistent
// change (its normal form is a contradiction): an atom added and then
// changed, an entity removed twice. The normal forms of O(log n) prefixes;
// for error paths.
std::optional<ReactionFault> fold_fault(const Deltas& deltas);

// The delta at `position` in words: "bond 3 added", "atom 0 removed",
// "stereo atom 1 changed", "molecule constraint added".
std::string describe_delta(const Delta& delta);

}  // namespace vesk::ir
