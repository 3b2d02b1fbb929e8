#pragma once
// The resolver's first verdict, valence admission, which gives the
// resolver's working state (resolve_state.hpp).
//
// ValenceResolver::admit: for every atom in id order and each of the keys
// Valence, DonatedPairs, AcceptedPairs that the atom asserts, the incidence
// check on the structure read as complete; the first that is not satisfied
// decides (undetermined: Underdetermined with an empty state; violated:
// Contradictory with the incidence contradiction). Then the model's
// candidate source gives the completions, or its contradiction.
//
// ValenceContradiction texts:
//   Incidence   the incidence contradiction's own text
//   AtomTyping  "no atom-typing match for AtomId(0) (element C, charge Some(5))"
//               (charge None when it is not a literal)
//   Counts      "no matching valence state",
//               "element out of scope: no valence table entry",
//               "aromatic valence unspecified (#a+): no valence table entry";
//               where the table lacks the entry of a main-group element it
//               would have to count, the atom and the element are named:
//               "element out of scope: no valence table entry for AtomId(1)
//               (element N, charge 0): the valence table has no entry for N"
//               (an ion: "... (element O, charge -1): the valence table has
//               no entry for F, whose electron count it has"), and "aromatic
//               valence unspecified (#a+): no valence table entry for ..."
//               alike;
//               for an atom whose bonds (and stated hydrogens) leave no
//               state, the atom is named: "no matching valence state for
//               AtomId(0) (element Cr, charge 3): the valence table has no
//               state for 6 bonds", "... (element C, charge 0): the valence
//               table has no state for 0 bonds and 5 hydrogens"; bonds of
//               higher order are counted apart from their order: "... (element
//               O, charge 0): the valence table has no state for 2 bonds of
//               total order 4"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/constraints/validate.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/valence/atom_typing.hpp"
#include "vesk/chemistry/valence/counts.hpp"
#include "vesk/chemistry/valence/resolve_state.hpp"

namespace vesk::chemistry {

struct ValenceContradiction {
  struct Incidence {
    IncidenceConstraintInvariantsContradiction contradiction;
    VESK_TUPLE_RECORD(Incidence, contradiction)
    friend bool operator==(const Incidence&, const Incidence&) = default;
  };
  struct AtomTyping {
    AtomTypingContradiction contradiction;
    VESK_TUPLE_RECORD(AtomTyping, contradiction)
    friend bool operator==(const AtomTyping&, const AtomTyping&) = default;
  };
  // The atom the table has no state for, with the bond-order sum and the
  // stated hydrogens (0 when open) it could not place, and its number of
  // bonds (none: as many as the bond-order sum); `no_entry`: the element
  // whose entry the table lacks, when that is why.
  struct UnplacedAtom {
    AtomId atom;
    Element element;
    std::int64_t charge = 0;
    std::int64_t valence = 0;
    std::int64_t hydrogens = 0;
    std::optional<std::int64_t> bonds = std::nullopt;
    std::optional<Element> no_entry = std::nullopt;
    VESK_RECORD(UnplacedAtom, atom, element, charge, valence, hydrogens, bonds, no_entry)
    friend bool operator==(const UnplacedAtom&, const UnplacedAtom&) = default;
  };
  struct Counts {
    CountingError error;
    std::optional<UnplacedAtom> unplaced = std::nullopt;
    VESK_TUPLE_RECORD(Counts, error, unplaced)
    friend bool operator==(const Counts&, const Counts&) = default;
  };
  using Variant = std::variant<Incidence, AtomTyping, Counts>;
  enum class Kind : std::uint8_t { Incidence, AtomTyping, Counts };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const ValenceContradiction&, const ValenceContradiction&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

class ValenceResolver {
 public:
  ValenceResolver(ValenceCandidateSource source, ValenceTieBreak tie_break)
      : source_(std::move(source)), tie_break_(tie_break) {}
  explicit ValenceResolver(const ValenceModel& model) : ValenceResolver(model.candidates, model.tie_break) {}

  const ValenceCandidateSource& source() const { return source_; }
  ValenceTieBreak tie_break() const { return tie_break_; }

  Solution<ResolveState, ValenceContradiction> admit(const ir::Molecule& m) const;

 private:
  ValenceCandidateSource source_;
  ValenceTieBreak tie_break_;
};

}  // namespace vesk::chemistry
