#pragma once
// Valence candidates of open atoms: `AtomCompletions` (atom id → non-empty
// candidate list, ordered by id), the outcome of a candidate source, and what
// tells candidates apart: the field ranks and the saturation order that
// order them in tie-breaks, the aromatic valence a candidate declares.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/model/registry.hpp"
#include "vesk/ir/entity/atom.hpp"

namespace vesk::ir {
class Molecule;
}

namespace vesk::chemistry {

// A candidate list: most atoms have one or two candidates, held in place.
using AtomCandidates = boost::container::small_vector<ir::AtomForm, 2>;

class AtomCompletions {
 public:
  using Item = std::pair<AtomId, AtomCandidates>;

  // Stores the list under the atom, replacing any list stored before. An
  // empty list stops ("an empty candidate set is a contradiction, not an
  // entry").
  void insert(AtomId atom, AtomCandidates candidates);
  const AtomCandidates* get(AtomId atom) const;
  // The entries in atom id order.
  std::span<const Item> iter() const { return entries_; }
  std::size_t len() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

  friend bool operator==(const AtomCompletions&, const AtomCompletions&) = default;
  void debug_fmt(DebugOut& out) const;

 private:
  friend class CountsValence;  // fills entries in place, in id order
  std::vector<Item> entries_;
};

// The outcome of a valence source's `admit`: the completions, underdetermined
// (some atom has no literal element), or a contradiction of type C.
class CountsValence;

template <class C>
struct ValenceAdmission {
  struct Admitted {
    AtomCompletions completions;
  };
  struct Underdetermined {};
  struct Contradiction {
    C contradiction;
  };
  using Variant = std::variant<Admitted, Underdetermined, Contradiction>;
  enum class Kind : std::uint8_t { Admitted, Underdetermined, Contradiction };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant outcome;
  Kind kind() const { return static_cast<Kind>(outcome.index()); }
  const AtomCompletions* completions() const {
    const auto* a = std::get_if<Admitted>(&outcome);
    return a ? &a->completions : nullptr;
  }
  const C* contradiction() const {
    const auto* c = std::get_if<Contradiction>(&outcome);
    return c ? &c->contradiction : nullptr;
  }
};

// The aromatic valence a candidate declares: its Aromatic count when a
// literal, else none.
std::optional<std::int64_t> declared_aromatic_valence(const ir::AtomForm& f);

namespace compare {
// The literal value of a field of a candidate, for ordering candidates. Stops
// when the field is not a literal, and always for Element and IsotopeMass.
std::int64_t field_rank(ir::AtomFieldKind kind, const ir::AtomForm& form);

// One atom's candidates in the order of saturation: more implicit hydrogens,
// then more lone pairs, then fewer unpaired electrons is greater. Stops where
// one of those fields is not a literal.
std::strong_ordering saturation_order(const ir::AtomForm& a, const ir::AtomForm& b);
}  // namespace compare

}  // namespace vesk::chemistry
