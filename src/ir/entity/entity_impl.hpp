#pragma once
// Helpers shared by the entity forms' sources: the undetermined entry of a
// constraint key, and the keyed difference of two constraint sets.

#include <cstddef>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "vesk/base/error.hpp"
#include "vesk/ir/constraints/all.hpp"

namespace vesk::ir::entity_detail {

// The payload of the same key that constrains nothing.
inline void clear_payload(NumForm& v) { v = NumForm::undetermined(); }
inline void clear_payload(BooleanForm& v) { v = BooleanForm::undetermined(); }
inline void clear_payload(RingMembershipForm& v) { v.count = NumForm::undetermined(); }
template <class N>
void clear_payload(ValenceStateForm<N>& v) {
  v = ValenceStateForm<N>::undetermined();
}
template <StereoKind::Value K>
void clear_payload(StereoFlagForm<K>& v) {
  v = StereoFlagForm<K>::undetermined();
}
inline void clear_payload(LigandSymmetryForm& v) { v.invariant = BooleanForm::undetermined(); }
inline void clear_payload(FluxionalityForm& v) { v.active = BooleanForm::undetermined(); }
inline void clear_payload(TopicityForm& v) { v.relation = TopicityRelationForm::undetermined(); }
template <class D>
void clear_payload(SubsetForm<D>& v) {
  v = SubsetForm<D>::undetermined();
}

// The entry of e's key whose payload is undetermined: applied as an update,
// it removes that key.
template <class Entry>
Entry cleared(const Entry& e) {
  return std::visit(
      [](const auto& alt) -> Entry {
        auto c = alt;
        clear_payload(c.value);
        return Entry(std::move(c));
      },
      e.node());
}

// The keyed update turning `from`'s constraints into `to`'s: each entry of
// `to` that `from` lacks or holds with an inequivalent value, and the cleared
// entry of each key only `from` holds. One merge pass over the two sorted
// lists; the result is built in key order.
template <class Set>
Set constraint_difference(const Set& from, const Set& to) {
  Set out;
  const auto a = from.iter();
  const auto b = to.iter();
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size()) {
      out.set(cleared(a[i++]));
      continue;
    }
    if (i == a.size()) {
      out.set(b[j++]);
      continue;
    }
    const auto ka = key(a[i]);
    const auto kb = key(b[j]);
    if (ka < kb) {
      out.set(cleared(a[i++]));
    } else if (kb < ka) {
      out.set(b[j++]);
    } else {
      if (!equiv(a[i], b[j])) out.set(b[j]);
      ++i;
      ++j;
    }
  }
  return out;
}

// The target's value when the two are not equivalent; none otherwise.
template <class F>
std::optional<F> changed(const F& from, const F& to) {
  if (equiv(from, to)) return std::nullopt;
  return to;
}

// Moves the normal form of `field` into it; false on a contradiction.
template <class F>
bool normalize_field(F& field) {
  auto n = normalize(std::move(field));
  if (!n) return false;
  field = std::move(*n);
  return true;
}

}  // namespace vesk::ir::entity_detail
