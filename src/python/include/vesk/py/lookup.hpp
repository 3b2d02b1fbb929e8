#pragma once
// Lookups of an entity family's views by atom ids, over the native views
// collection of the family (a class constructed from the owner, with `of_id`
// and `incident_ids`). Every atom id is checked against the owner's atom count
// first: an id that names no atom finds nothing (None, or an empty list) and
// never reaches the native lookup, which requires atoms of the owner.
//
//   Ref of(PyObject* self, AtomId first, AtomId second) {
//     return pair_lookup<Bonds, ir::BondViews>(self, first, second);
//   }
//
// `Family` is a family_classes instance; the owner is read under its shared
// borrow, and the views are made after the borrow is released.

#include <optional>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/py/family_binding.hpp"

namespace vesk::py {

// Whether the atom id names an atom of `owner`.
template <class Owner>
bool is_atom_of(const Owner& owner, AtomId a) {
  return a.index() < owner.atom_count();
}

// f(const Owner&) under the shared borrow of the owner of a views object.
template <class Family, class Fn>
auto read_views_owner(PyObject* views, Fn&& fn) {
  PyObject* owner = Family::owner_of(value<typename Family::ViewsValue>(views).owner);
  return detail::read_shared(owner, [&] { return fn(value<typename Family::Owner>(owner)); });
}

// The view of the entity joining two atoms (`NativeViews::of_id(first,
// second)`), or None when there is none or either id names no atom.
template <class Family, class NativeViews>
Ref pair_lookup(PyObject* self, AtomId first, AtomId second) {
  using Id = typename Family::Id;
  const std::optional<Id> id = read_views_owner<Family>(self, [&](const auto& owner) -> std::optional<Id> {
    if (!is_atom_of(owner, first) || !is_atom_of(owner, second)) return std::nullopt;
    return NativeViews(owner).of_id(first, second);
  });
  if (!id) return none();
  return Family::make_view(Family::owner_of(value<typename Family::ViewsValue>(self).owner), *id);
}

// A new list of the views of the entities incident to an atom
// (`NativeViews::incident_ids(atom)`, in its order); empty when the id names
// no atom.
template <class Family, class NativeViews>
Ref incident_lookup(PyObject* self, AtomId atom) {
  using Id = typename Family::Id;
  const std::vector<Id> ids = read_views_owner<Family>(self, [&](const auto& owner) -> std::vector<Id> {
    if (!is_atom_of(owner, atom)) return {};
    return NativeViews(owner).incident_ids(atom);
  });
  PyObject* owner = Family::owner_of(value<typename Family::ViewsValue>(self).owner);
  Ref list = Ref::check(PyList_New(0));
  for (const Id id : ids) check_status(PyList_Append(list.get(), Family::make_view(owner, id).get()));
  return list;
}

}  // namespace vesk::py
