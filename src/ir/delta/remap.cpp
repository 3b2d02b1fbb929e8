// Carrying deltas into another id space.

#include <algorithm>

#include "vesk/base/overload.hpp"
#include "vesk/graph/relation.hpp"
#include "vesk/ir/delta/fold.hpp"

namespace vesk::ir {

namespace {

template <class Form>
void remap_incidence(const IdRemapping&, NoIncidence&, Form&) {}

// The atoms keep their written order here, unlike the noncovalent pair below.
void remap_incidence(const IdRemapping& m, PairIncidence& i, BondForm&) {
  for (auto& a : i.atoms) a = m.map(a);
}
void remap_incidence(const IdRemapping& m, PairIncidence& i, NoncovalentBondForm&) {
  for (auto& a : i.atoms) a = m.map(a);
  // Mapping need not preserve order, so the swap comes after it: a pair 2, 7 mapped to 9, 4 ends
  // as 4, 9.
  if (i.atoms[1] < i.atoms[0]) std::swap(i.atoms[0], i.atoms[1]);
}
void remap_incidence(const IdRemapping& m, DativeIncidence& i, DativeBondForm&) {
  for (auto& a : i.donors) a = m.map(a);
  // Only the donors are interchangeable; the acceptor has its own field and takes no part in the
  // sort.
  std::ranges::sort(i.donors);
  i.acceptor = m.map(i.acceptor);
}
// Members sorted ascending (stably); the electron counts follow their atoms.
template <class Form>
void remap_incidence(const IdRemapping& m, MemberIncidence& i, Form& form) {
  // Mapping must precede the sort, because the order is that of the new ids. Atoms 1, 2, 3 mapped
  // to 8, 5, 6 become 5, 6, 8, and the electron counts a, b, c are permuted to b, c, a.
  for (auto& a : i.atoms) a = m.map(a);
  form.electrons.permute(graph::Unordered::canonicalize_positions(i.atoms));
}
template <class Site, class Form>
void remap_incidence(const IdRemapping& m, StereoIncidence<Site>& i, Form&) {
  // The ligands keep their positions and the form is not touched. Sorting them here would leave
  // the configuration describing a different ligand order.
  i.site = m.map(i.site);
  for (auto& l : i.ligands) l.atom_id = m.map(l.atom_id);
}

template <class D>
D remap_family(D d, const IdRemapping& m) {
  // Add and Remove carry participants and a form that must be remapped together. The generic case
  // takes the field and constraint changes, which hold no participants and need only their id
  // mapped.
  std::visit(Overload{[&m](typename D::Add& a) {
                        a.id = m.map(a.id);
                        remap_incidence(m, a.incidence, a.attributes);
                      },
                      [&m](typename D::Remove& r) {
                        r.id = m.map(r.id);
                        remap_incidence(m, r.incidence, r.attributes);
                      },
                      [&m](auto& change) { change.id = m.map(change.id); }},
             d.node);
  return d;
}

}  // namespace

Delta remap_delta(Delta delta, const IdRemapping& remapping) {
  return std::visit(Overload{[&remapping](ConstraintDelta& c) -> Delta {
                               // A molecule constraint has no entity id of its own; the ids to map
                               // are inside the constraint, for adds and removes alike.
                               return std::visit(
                                   [&remapping](auto& v) -> Delta {
                                     v.constraint = std::move(v.constraint).remap(remapping);
                                     return ConstraintDelta(std::move(v));
                                   },
                                   c.node);
                             },
                             [&remapping](auto& d) -> Delta { return remap_family(std::move(d), remapping); }},
                    delta.node);
}

}  // namespace vesk::ir
