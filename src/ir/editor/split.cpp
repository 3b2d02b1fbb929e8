/*
 * Cuts a molecule into its connected components and rebuilds each as a molecule of its own, paired
 * with a correspondence from its new ids (left) to the source ids (right). Connection is wider
 * than bonds: overlays, stereo entities and constraint scopes join atoms too, so an entity's atoms
 * end up in one component. The scope walk that lists a constraint's atoms feeds both the joining
 * and the choice of the component that gets the constraint. Joining must be complete before
 * components are numbered, and the numbering before entities are bucketed, because the bucket
 * positions serve as the new ids. A separate helper turns a correspondence round into a remapping
 * from right ids to left ids.
 */
#include "vesk/ir/editor/split.hpp"

#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

#include "vesk/base/buckets.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace vesk::ir {

// ---------------------------------------------------------------------------
// Atom scope of a constraint

namespace {

void push_bond_atoms(const Molecule& m, BondId b, std::vector<AtomId>& out) {
  const BondView v = m.bond(b);
  out.push_back(v.atoms.first);
  out.push_back(v.atoms.second);
}

// A ligand counts by its atom id whatever its kind. Nothing is deduplicated, here or in the other
// push functions, so an atom may appear in a scope several times.
void push_ligand_atoms(std::span<const StereoLigand> ligands, std::vector<AtomId>& out) {
  for (const StereoLigand& l : ligands) out.push_back(l.atom_id);
}

// The atoms of one entity, in the order the scope lists them.
void push_entity_atoms(const Molecule& m, const Entity& e, std::vector<AtomId>& out) {
  std::visit(Overload{
                 [&](AtomId a) { out.push_back(a); },
                 [&](BondId b) { push_bond_atoms(m, b, out); },
                 [&](DativeBondId d) {
                   // Donors come first and the acceptor last; without donors the scope is the
                   // acceptor alone.
                   const DativeBondView v = m.dative_bond(d);
                   for (NodeId n : v.donors) out.push_back(AtomId(n.value));
                   out.push_back(v.acceptor);
                 },
                 [&](AromaticSystemId s) {
                   for (NodeId n : m.aromatic_system(s).members) out.push_back(AtomId(n.value));
                 },
                 [&](MulticenterBondId s) {
                   for (NodeId n : m.multicenter_bond(s).members) out.push_back(AtomId(n.value));
                 },
                 [&](NoncovalentBondId n) {
                   const NoncovalentBondView v = m.noncovalent_bond(n);
                   out.push_back(v.atoms.first);
                   out.push_back(v.atoms.second);
                 },
                 [&](StereoAtomId s) {
                   const StereoAtomView v = m.stereo_atom(s);
                   out.push_back(v.site);
                   push_ligand_atoms(v.ligands, out);
                 },
                 [&](StereoBondId s) {
                   const StereoBondView v = m.stereo_bond(s);
                   // A stereo bond's site is a bond, so it gives two atoms, both ahead of the
                   // ligands.
                   push_bond_atoms(m, v.site, out);
                   push_ligand_atoms(v.ligands, out);
                 },
             },
             e.node());
}

void push_all_atoms(const Molecule& m, std::vector<AtomId>& out) {
  for (std::size_t i = 0; i < m.atom_count(); ++i) out.push_back(AtomId::from_index(i));
}

void push_relational_atoms(const Molecule& m, const RelationalConstraint& r, std::vector<AtomId>& out) {
  std::visit(
      [&](const auto& alt) {
        // The constrained entity's atoms come before the operand's, so the scope starts with the
        // entity even when the operand names atoms elsewhere in the molecule.
        push_entity_atoms(m, Entity(alt.entity()), out);
        using Operand = std::remove_cvref_t<decltype(alt.operand())>;
        const Operand& op = alt.operand();
        // The operand's exact type decides what it adds: a list, one atom, a pair, or the two ends
        // of a bond.
        if constexpr (std::is_same_v<Operand, std::vector<AtomId>>) {
          out.insert(out.end(), op.begin(), op.end());
        } else if constexpr (std::is_same_v<Operand, AtomId>) {
          out.push_back(op);
        } else if constexpr (std::is_same_v<Operand, AtomIdPair>) {
          out.push_back(op[0]);
          out.push_back(op[1]);
        } else if constexpr (std::is_same_v<Operand, BondId>) {
          push_bond_atoms(m, op, out);
        } else {
          // Predicate operands add no atoms. The assertion turns a new operand type into a compile
          // error; without it, its atoms would silently be left out of the scope.
          static_assert(std::is_same_v<Operand, AtomConstraintForm> || std::is_same_v<Operand, AtomPredicatePair>,
                        "a relational operand names atoms, a bond or predicates");
        }
      },
      r.node());
}

void push_molecule_atoms(const Molecule& m, const MoleculeConstraint& c, std::vector<AtomId>& out) {
  // An absent list and an empty one differ: absent means every atom of the molecule, while an
  // empty list adds nothing.
  const auto atoms = [&](const std::optional<std::vector<AtomId>>& list) {
    if (list) {
      out.insert(out.end(), list->begin(), list->end());
    } else {
      push_all_atoms(m, out);
    }
  };
  std::visit(Overload{
                 [&](const MoleculeConstraint::ChargeSum& x) { atoms(x.atoms); },
                 [&](const MoleculeConstraint::UnpairedElectronCoupling& x) { atoms(x.atoms); },
                 [&](const MoleculeConstraint::Connected& x) { atoms(x.atoms); },
                 [&](const MoleculeConstraint::BondOrderSum& x) {
                   // Without a bond list the scope is all atoms, including those that have no
                   // bond, rather than just the ends of the existing bonds.
                   if (x.bonds) {
                     for (BondId b : *x.bonds) push_bond_atoms(m, b, out);
                   } else {
                     push_all_atoms(m, out);
                   }
                 },
             },
             c.node());
}

}  // namespace

// Lists the atoms a constraint speaks of, in depth-first order and with repeats. The logic of the
// tree plays no part: And, Or and Not simply pass on the atoms of what they hold. An explicit
// stack replaces recursion, so deeply nested constraints do not use up the call stack.
std::vector<AtomId> constraint_atoms(const Molecule& m, const Constraint& c) {
  using Kind = Constraint::Kind;
  std::vector<AtomId> out;
  // Depth first in child order; the stack holds the nodes still to visit,
  // the next on top.
  std::vector<const Constraint*> stack{&c};
  while (!stack.empty()) {
    // The reference is to the constraint itself, not to the stack slot, so it stays valid after
    // the pop and while children are pushed.
    const Constraint& n = *stack.back();
    stack.pop_back();
    switch (n.kind()) {
      // The id is taken as it stands, without looking it up in the molecule.
      case Kind::Atom: out.push_back(n.get_if<Constraint::Atom>()->id); break;
      case Kind::Bond: push_entity_atoms(m, n.get_if<Constraint::Bond>()->id, out); break;
      case Kind::DativeBond: push_entity_atoms(m, n.get_if<Constraint::DativeBond>()->id, out); break;
      case Kind::AromaticSystem: push_entity_atoms(m, n.get_if<Constraint::AromaticSystem>()->id, out); break;
      case Kind::MulticenterBond: push_entity_atoms(m, n.get_if<Constraint::MulticenterBond>()->id, out); break;
      case Kind::NoncovalentBond: push_entity_atoms(m, n.get_if<Constraint::NoncovalentBond>()->id, out); break;
      case Kind::StereoAtom: push_entity_atoms(m, n.get_if<Constraint::StereoAtom>()->id, out); break;
      case Kind::StereoBond: push_entity_atoms(m, n.get_if<Constraint::StereoBond>()->id, out); break;
      case Kind::Relational: push_relational_atoms(m, n.get_if<Constraint::Relational>()->constraint, out); break;
      case Kind::Molecule: push_molecule_atoms(m, n.get_if<Constraint::Molecule>()->constraint, out); break;
      case Kind::And:
      case Kind::Or: {
        const std::vector<Constraint>& kids = *n.children();
        // Pushed in reverse so that the first child is on top. For And(A, B, C) the stack receives
        // C, B, A; A is popped next, and whatever A pushes is finished before B is reached.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(&*it);
        break;
      }
      case Kind::Not: stack.push_back(&*n.get_if<Constraint::Not>()->operand); break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// idremapping_from_correspondence

namespace {
// Turns each matched pair round: (0, 7) becomes the entry 7 -> 0. If a right id occurred twice,
// emplace would keep the first pair.
template <class Id>
void fill_reversed(std::unordered_map<Id, Id>& out, const graph::Correspondence<Id>& c) {
  out.reserve(c.len());
  for (const auto& [left, right] : c.matched_pairs()) out.emplace(right, left);
}
}  // namespace

// Applied to a correspondence made by split, this maps source ids to component ids. Right ids
// without a partner, such as atoms of the other components, have no entry.
IdRemapping idremapping_from_correspondence(const MoleculeCorrespondence& c) {
  IdRemapping m;
  fill_reversed(m.atoms, c.atoms);
  fill_reversed(m.bonds, c.bonds);
  fill_reversed(m.dative_bonds, c.dative_bonds);
  fill_reversed(m.aromatic_systems, c.aromatic_systems);
  fill_reversed(m.multicenter_bonds, c.multicenter_bonds);
  fill_reversed(m.noncovalent_bonds, c.noncovalent_bonds);
  fill_reversed(m.stereo_atoms, c.stereo_atoms);
  fill_reversed(m.stereo_bonds, c.stereo_bonds);
  return m;
}

// ---------------------------------------------------------------------------
// Splitting

namespace {

// Entities are grouped by component in Buckets; an entity keyed `kNone`
// belongs to none.
constexpr std::uint32_t kNone = kNoBucket;

// The position in `source_ids` is the component's id: {2, 5} gives the pairs (0, 2) and (1, 5).
// Every left id is therefore matched, while right ids outside the component stay unmatched.
template <class Id>
graph::Correspondence<Id> component_correspondence(std::span<const std::uint32_t> source_ids, std::size_t right_count,
                                                   const char* family) {
  std::vector<std::pair<Id, Id>> pairs;
  pairs.reserve(source_ids.size());
  for (std::size_t i = 0; i < source_ids.size(); ++i) pairs.emplace_back(Id::from_index(i), Id(source_ids[i]));
  auto c = graph::Correspondence<Id>::new_(std::move(pairs), source_ids.size(), right_count);
  // A refusal would mean the buckets broke their own rule, for instance by an id out of range, so
  // it stops the program instead of being reported to the caller.
  if (!c) stopf("split assigns each component {} its original id", family);
  return std::move(*c);
}

// The opposite direction to the correspondence: {2, 5} gives 2 -> 0 and 5 -> 1, which is what
// remapping a constraint needs.
template <class Id>
void fill_local(std::unordered_map<Id, Id>& out, std::span<const std::uint32_t> source_ids) {
  out.reserve(source_ids.size());
  for (std::size_t i = 0; i < source_ids.size(); ++i) out.emplace(Id(source_ids[i]), Id::from_index(i));
}

// `local` is indexed by source atom id across the whole molecule and holds each atom's position
// within its own component. The results make sense together only if all `nodes` lie in one
// component, which the joining in split ensures.
std::vector<AtomId> local_atoms(std::span<const NodeId> nodes, std::span<const std::uint32_t> local) {
  std::vector<AtomId> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) out.push_back(AtomId(local[n.index()]));
  return out;
}

// Order and kind of the ligands are kept; only the atom ids are replaced.
std::vector<StereoLigand> local_ligands(std::span<const StereoLigand> ligands, std::span<const std::uint32_t> local) {
  std::vector<StereoLigand> out;
  out.reserve(ligands.size());
  for (const StereoLigand& l : ligands) out.push_back(StereoLigand{AtomId(local[l.atom_id.index()]), l.kind});
  return out;
}

}  // namespace

// Returns the components ordered by their smallest source atom. The source is only read; forms and
// constraints are carried over under new ids.
std::vector<std::pair<Molecule, MoleculeCorrespondence>> split(const Molecule& m) {
  std::vector<std::pair<Molecule, MoleculeCorrespondence>> out;
  const std::size_t n = m.atom_count();
  // A molecule without atoms gives an empty result, not one empty component.
  if (n == 0) return out;
  const Graph& g = m.graph();
  const DativeBondSet& dative = m.dative_bonds();
  const AromaticSystemSet& aromatic = m.aromatic_systems();
  const MulticenterBondSet& multicenter = m.multicenter_bonds();
  const NoncovalentBondSet& noncovalent = m.noncovalent_bonds();
  const StereoAtomSet& stereo_atoms = m.stereo_atoms();
  const StereoBondSet& stereo_bonds = m.stereo_bonds();
  const auto rid = [](std::size_t r) { return graph::RelationId::from_index(r); };

  // 1. Joining.
  graph::UnionFind uf = graph::UnionFind::new_(n);
  // Joining each member to the first is enough to connect the whole run. Runs of zero or one atom
  // leave the loop at once.
  const auto join_run = [&uf](std::span<const NodeId> run) {
    for (std::size_t i = 1; i < run.size(); ++i) uf.union_(run[i].index(), run[0].index());
  };
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
    uf.union_(a.index(), b.index());
  }
  for (std::size_t r = 0; r < dative.len(); ++r) {
    const auto donors = dative.participants_2(rid(r));
    join_run(donors);
    // Without donors there is no partner to join, and `donors[0]` would not exist; the acceptor
    // then stays wherever other entities put it.
    if (!donors.empty()) uf.union_(dative.participants_1(rid(r))[0].index(), donors[0].index());
  }
  // Members are joined through the system itself, so it stays whole even where no bond links them.
  for (std::size_t r = 0; r < aromatic.len(); ++r) join_run(aromatic.participants(rid(r)));
  for (std::size_t r = 0; r < multicenter.len(); ++r) join_run(multicenter.participants(rid(r)));
  // Two parts held together only by a noncovalent bond count as one component.
  for (std::size_t r = 0; r < noncovalent.len(); ++r) {
    const auto& ends = noncovalent.participants(rid(r));
    uf.union_(ends[0].index(), ends[1].index());
  }
  for (std::size_t r = 0; r < stereo_atoms.len(); ++r) {
    const std::size_t centre = stereo_atoms.participants_1(rid(r))[0].index();
    for (const StereoLigand& l : stereo_atoms.participants_2(rid(r))) uf.union_(l.atom_id.index(), centre);
  }
  // The atoms of a stereo bond's bond; stops with "bond id must refer to a
  // bond in this molecule" when the bond is missing.
  const auto site_endpoints = [&](std::size_t r) {
    return g.edge_endpoints(detail::bond_edge(m, BondId(stereo_bonds.participants_1(rid(r))[0].value)));
  };
  for (std::size_t r = 0; r < stereo_bonds.len(); ++r) {
    const auto [a, b] = site_endpoints(r);
    uf.union_(a.index(), b.index());
    // Joining to one end is enough, since the two ends were joined just above.
    for (const StereoLigand& l : stereo_bonds.participants_2(rid(r))) uf.union_(l.atom_id.index(), a.index());
  }
  // The first atom of each constraint's scope (none for an empty scope).
  const std::vector<Constraint>& constraints = m.constraints().entries();
  // An entry left at `kNone` marks a constraint without atoms; it lands in no bucket and so in
  // none of the resulting molecules.
  std::vector<std::uint32_t> constraint_first(constraints.size(), kNone);
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const std::vector<AtomId> scope = constraint_atoms(m, constraints[i]);
    if (scope.empty()) continue;
    constraint_first[i] = scope[0].value;
    // Joining the whole scope lets the constraint fit in one component. A constraint over all
    // atoms therefore keeps the molecule in one piece: three unbonded atoms under a charge sum
    // without an atom list give one component, not three.
    for (std::size_t j = 1; j < scope.size(); ++j) uf.union_(scope[j].index(), scope[0].index());
  }

  // 2. Numbering: components by smallest atom, atoms ascending.
  std::vector<std::uint32_t> component(n);
  std::vector<std::uint32_t> root_component(n, kNone);
  std::uint32_t components = 0;
  for (std::size_t a = 0; a < n; ++a) {
    // A reference, so the number given below is remembered for the root. Atoms are visited in
    // ascending order, so a component is numbered at its smallest atom. With five atoms and bonds
    // 0-3 and 1-4, `component` becomes 0, 1, 2, 0, 1 and `components` 3.
    std::uint32_t& k = root_component[uf.find(a)];
    if (k == kNone) k = components++;
    component[a] = k;
  }
  const Buckets atoms = bucket(component, components);
  // Source atom id to id within its component. In the example above, component 0 holds atoms 0 and
  // 3, so `local[3]` is 1.
  const std::span<const std::uint32_t> local(atoms.local);

  // Every entity bucketed by the component of one of its atoms. An atom
  // outside the molecule (a constraint's bare atom id is not checked) lies in
  // no component, so what it places reaches none.
  const auto keyed = [&](std::size_t count, auto&& atom_of) {
    std::vector<std::uint32_t> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t a = atom_of(i);
      keys[i] = a < n ? component[a] : kNone;
    }
    return bucket(keys, components);
  };
  const Buckets bonds =
      keyed(g.edge_count(), [&](std::size_t e) { return g.edge_endpoints(EdgeId::from_index(e)).first.value; });
  // Keyed by the acceptor, which is there even when the donor list is empty.
  const Buckets datives = keyed(dative.len(), [&](std::size_t r) { return dative.participants_1(rid(r))[0].value; });
  const auto first_member = [&](const auto& set) {
    return [&set, &rid](std::size_t r) {
      const auto run = set.participants(rid(r));
      // A system without members has no atom to place it, so it goes to no component.
      return run.empty() ? kNone : run[0].value;
    };
  };
  const Buckets aromatics = keyed(aromatic.len(), first_member(aromatic));
  const Buckets multicenters = keyed(multicenter.len(), first_member(multicenter));
  const Buckets noncovalents =
      keyed(noncovalent.len(), [&](std::size_t r) { return noncovalent.participants(rid(r))[0].value; });
  const Buckets stereo_as =
      keyed(stereo_atoms.len(), [&](std::size_t r) { return stereo_atoms.participants_1(rid(r))[0].value; });
  const Buckets stereo_bs = keyed(stereo_bonds.len(), [&](std::size_t r) { return site_endpoints(r).first.value; });
  const Buckets constraint_buckets = keyed(constraints.size(), [&](std::size_t i) { return constraint_first[i]; });

  // 3. One molecule per component, built through an editor over a shared
  // empty molecule; the constraints, renumbered, go in before the build.
  const Molecule empty;
  out.reserve(components);
  for (std::size_t k = 0; k < components; ++k) {
    // Built from the same buckets that drive the add loops below. The pairs are right only while
    // entities are added in bucket order, since the ids returned by the editor are not looked at.
    MoleculeCorrespondence corr{
        component_correspondence<AtomId>(atoms.of(k), n, "atom"),
        component_correspondence<BondId>(bonds.of(k), g.edge_count(), "bond"),
        component_correspondence<DativeBondId>(datives.of(k), dative.len(), "dative bond"),
        component_correspondence<AromaticSystemId>(aromatics.of(k), aromatic.len(), "aromatic system"),
        component_correspondence<MulticenterBondId>(multicenters.of(k), multicenter.len(), "multicenter bond"),
        component_correspondence<NoncovalentBondId>(noncovalents.of(k), noncovalent.len(), "noncovalent bond"),
        component_correspondence<StereoAtomId>(stereo_as.of(k), stereo_atoms.len(), "stereo atom"),
        component_correspondence<StereoBondId>(stereo_bs.of(k), stereo_bonds.len(), "stereo bond"),
    };

    Molecule::SharedParts parts = empty.shared_handles();
    const auto own_constraints = constraint_buckets.of(k);
    // The hash maps are needed only for remapping constraints, so components without any skip that
    // cost.
    if (!own_constraints.empty()) {
      // Source ids to component ids, for the families the constraints name.
      IdRemapping map;
      fill_local(map.atoms, atoms.of(k));
      fill_local(map.bonds, bonds.of(k));
      fill_local(map.dative_bonds, datives.of(k));
      fill_local(map.aromatic_systems, aromatics.of(k));
      fill_local(map.multicenter_bonds, multicenters.of(k));
      fill_local(map.noncovalent_bonds, noncovalents.of(k));
      fill_local(map.stereo_atoms, stereo_as.of(k));
      fill_local(map.stereo_bonds, stereo_bs.of(k));
      // The constraint is copied first because the source molecule is const and must keep its own
      // ids.
      for (std::uint32_t i : own_constraints) parts.constraints.push(Constraint(constraints[i]).remap(map));
    }

    MoleculeEditor ed(std::move(parts));
    // Atoms go in first, then bonds, then what refers to them: each later call names ids that the
    // earlier ones must already have created.
    for (std::uint32_t a : atoms.of(k)) ed.add_atom(m.atom_forms()[a]);
    for (std::uint32_t e : bonds.of(k)) {
      const auto [a, b] = g.edge_endpoints(EdgeId(e));
      // The ends are given as component ids, while the form is still looked up by the source id
      // `e`.
      ed.add_bond(AtomId(local[a.index()]), AtomId(local[b.index()]), m.bond_forms()[e]);
    }
    for (std::uint32_t r : datives.of(k))
      ed.add_dative_bond(local_atoms(dative.participants_2(rid(r)), local),
                         AtomId(local[dative.participants_1(rid(r))[0].index()]), dative.form(rid(r)));
    for (std::uint32_t r : aromatics.of(k))
      ed.add_aromatic_system(local_atoms(aromatic.participants(rid(r)), local), aromatic.form(rid(r)));
    for (std::uint32_t r : multicenters.of(k))
      ed.add_multicenter_bond(local_atoms(multicenter.participants(rid(r)), local), multicenter.form(rid(r)));
    for (std::uint32_t r : noncovalents.of(k)) {
      const auto& ends = noncovalent.participants(rid(r));
      ed.add_noncovalent_bond({AtomId(local[ends[0].index()]), AtomId(local[ends[1].index()])},
                              noncovalent.form(rid(r)));
    }
    for (std::uint32_t r : stereo_as.of(k))
      ed.add_stereo_atom(AtomId(local[stereo_atoms.participants_1(rid(r))[0].index()]),
                         local_ligands(stereo_atoms.participants_2(rid(r)), local), stereo_atoms.form(rid(r)));
    // The site is a bond, so it is translated with `bonds.local` and not with the atom table.
    // Stereo bonds are keyed by the first end of that same bond, as the bonds are, so both fall in
    // the same component.
    for (std::uint32_t r : stereo_bs.of(k))
      ed.add_stereo_bond(BondId(bonds.local[stereo_bonds.participants_1(rid(r))[0].index()]),
                         local_ligands(stereo_bonds.participants_2(rid(r)), local), stereo_bonds.form(rid(r)));
    out.emplace_back(std::move(ed).build(), std::move(corr));
  }
  return out;
}

}  // namespace vesk::ir
