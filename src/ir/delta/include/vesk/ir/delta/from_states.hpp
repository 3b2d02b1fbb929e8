#pragma once
// Deltas from the per-entity states of a union frame.
//
// append_deltas_from_states<D>(states, id_of, incidence_of, out): for each
// index i in order, with id_of(i) the entity's id in the delta list and
// incidence_of(i) its participants there (D::Incidence): Kept appends
// nothing; Added one Add with a copy of the right form; Removed one Remove
// with a copy of the left form; Changed the deltas of D::for_update from the
// left form with the update turning it into the right one (fields first,
// then constraint keys). Each wrapped in its Delta family; the deltas of
// entity i precede those of entity i + 1. Never reorders `out`.

#include <cstddef>
#include <span>
#include <vector>

#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/forms/entity_span.hpp"

namespace vesk::ir {

template <class D, class IdOf, class IncidenceOf>
void append_deltas_from_states(std::span<const EntitySpan<typename D::Form>> states, IdOf&& id_of,
                               IncidenceOf&& incidence_of, std::vector<Delta>& out) {
  using Span = EntitySpan<typename D::Form>;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const Span& s = states[i];
    switch (s.kind()) {
      case Span::Kind::Kept: break;
      case Span::Kind::Added: out.emplace_back(D(typename D::Add{id_of(i), incidence_of(i), *s.right()})); break;
      case Span::Kind::Removed: out.emplace_back(D(typename D::Remove{id_of(i), incidence_of(i), *s.left()})); break;
      case Span::Kind::Changed: {
        const auto& left = *s.left();
        for (auto& d : D::for_update(id_of(i), left, difference_to(left, *s.right()))) out.emplace_back(std::move(d));
        break;
      }
    }
  }
}

// Atoms have no participants.
template <class IdOf>
void append_atom_deltas_from_states(std::span<const EntitySpan<AtomForm>> states, IdOf&& id_of,
                                    std::vector<Delta>& out) {
  append_deltas_from_states<AtomDelta>(
      states, id_of, [](std::size_t) { return NoIncidence{}; }, out);
}

}  // namespace vesk::ir
