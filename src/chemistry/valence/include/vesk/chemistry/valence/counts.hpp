#pragma once
// The counts valence source: the complete valence states an open atom may
// take, counted against one entry of a valence table.
//
// For an atom of charge q, atomic number Z, valence J, accepted pairs A:
// the entry of the element with atomic number Z - q + 2A (an ion reads its
// isoelectronic neutral), hydrogen options 0..u up to the first target at or
// above J, aromatic-valence tiers (the entry's aromatic valences, then the
// fallback list, the second only when the first yields nothing), and the
// non-bonding electrons n = (own valence electrons) - q - J - h - b split into
// lone pairs and unpaired electrons. All counting is checked 64-bit
// arithmetic: huge literals give no candidate, never an overflow.
//
// Without an entry the atom's stated hydrogens are counted alone. Open ones
// become none for an element the SMILES table has no entry for either (a d-
// or f-block metal), while for one it has (`entry_expected`) the table cannot
// count them: ElementOutOfScope, as when its stated hydrogens leave no state.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/model/valence_table.hpp"
#include "vesk/chemistry/valence/atom_candidates.hpp"

namespace vesk::chemistry {

// Why the counts source finds no candidate.
enum class CountingError : std::uint8_t {
  // The atom has counting data but no candidate survives.
  NoMatchingValenceState,
  // The table has no entry for a main-group element it would have to count
  // (see `entry_expected`): the atom's hydrogens are open, or its stated ones
  // leave no state.
  ElementOutOfScope,
  // Asserted aromatic with an open count, and no usable table entry.
  AromaticValenceUnspecified,
};
constexpr auto enum_names(CountingError) {
  return std::to_array<std::string_view>({"NoMatchingValenceState", "ElementOutOfScope", "AromaticValenceUnspecified"});
}
static_assert(enum_names(CountingError{}).size() == std::to_underlying(CountingError::AromaticValenceUnspecified) + 1);
// "no matching valence state", "element out of scope: no valence table entry",
// "aromatic valence unspecified (#a+): no valence table entry"
std::string_view message(CountingError e);

// The structural facts of one atom the counting needs.
struct CountsInput {
  std::int64_t valence = 0;         // the bond-order sum when a literal, else 0
  std::int64_t accepted_pairs = 0;  // the accepted dative pairs when a literal, else 0
  bool aromatic = false;            // derived or (complete-reading) asserted aromatic

  static CountsInput for_molecule_atom(const ir::Molecule& molecule, AtomId atom);
  VESK_RECORD(CountsInput, valence, accepted_pairs, aromatic)
  friend bool operator==(const CountsInput&, const CountsInput&) = default;
};

// The aromatic-valence tiers of an entry: `aromatic_valences`, then
// `fallback_aromatic_valences`, each only when not empty.
std::vector<std::vector<std::int64_t>> candidate_aromatic_valences(const ValenceEntry& entry);

// Per element: the valence electrons and the valence-shell capacity in
// electrons used by the counting.
std::uint8_t valence_electrons(Element e);
std::uint8_t shell_capacity(Element e);

// The element whose table entry an atom of `element`, `charge` and
// `accepted_pairs` reads: the neutral element with as many electrons
// (atomic number Z - charge + 2 * accepted pairs), or none outside 1..=118.
std::optional<Element> counted_element(Element element, std::int64_t charge, std::int64_t accepted_pairs);

// Whether a table is expected to hold an entry for the element: one whose
// valences SMILES itself counts, that is, one of the SMILES table (the s- and
// p-block elements up to radium, thallium aside). Without its entry a table
// cannot count such an atom's hydrogens. Every built-in table holds all of
// them. Other elements (the d and f blocks among them) have no counts data
// in the SMILES table: an atom of theirs keeps its stated hydrogens, and
// takes none when they are open.
bool entry_expected(Element element);

// The element whose entry `table` lacks although it is expected
// (`entry_expected`) for an atom of `element`, `charge` and
// `accepted_pairs`; none where the table holds it or need not.
std::optional<Element> missing_entry(const ValenceTable& table, Element element, std::int64_t charge,
                                     std::int64_t accepted_pairs);

class CountsValence {
 public:
  explicit CountsValence(Shared<ValenceTable> table) : table_(std::move(table)) {}
  const ValenceTable& table() const { return *table_; }

  // The candidates of one atom; the form needs a literal element and charge
  // (else the call stops).
  static std::expected<AtomCandidates, CountingError> candidate_states(const ValenceTable& table,
                                                                       const ir::AtomForm& atom,
                                                                       const CountsInput& input);

  ValenceAdmission<CountingError> admit(const ir::Molecule& molecule) const;
  // The same admission; for an admitted outcome `constrained` tells whether
  // some atom holds a valence, donated-pairs or accepted-pairs constraint
  // (what an incidence check of those constraints reads), else it is left as
  // it was.
  ValenceAdmission<CountingError> admit(const ir::Molecule& molecule, bool& constrained) const;

 private:
  // Appends the candidates to `out`; the error when there are none. With
  // `natural_isotope`, open isotopes of the candidates become the natural mixture.
  static std::optional<CountingError> count_into(const ValenceTable& table, const ir::AtomForm& atom,
                                                 const CountsInput& input, AtomCandidates& out, bool natural_isotope);

  Shared<ValenceTable> table_;
};

}  // namespace vesk::chemistry
