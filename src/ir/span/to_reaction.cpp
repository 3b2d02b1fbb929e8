/*
 * Turns a span, whose entities can carry a left and a right state, into a reaction made of the
 * left molecule and a list of deltas. One id table is built for the left side, and the span's own
 * indices pass through it before they enter a delta. Atoms, the bond families, aromatic systems,
 * stereo sites and constraints are then walked in turn, all appending to one shared vector. The
 * left molecule is projected last and returned together with that vector.
 */
#include "vesk/ir/span/to_reaction.hpp"

#include <utility>

#include "span_impl.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/delta/fold.hpp"
#include "vesk/ir/delta/from_states.hpp"

namespace vesk::ir {

namespace {

using span_detail::SideIds;

// The returned callable holds a reference into `ids`, so `ids` must outlive it. It turns a
// position in the span into an id: with a table of 0, 2, 1, position 1 gives Id(2).
template <class Id>
auto id_map(const SideIds& ids, EntityKind k) {
  return [&v = ids.of(k)](std::size_t i) { return Id(v[i]); };
}

std::vector<AtomId> mapped_atoms(const SideIds& ids, std::span<const NodeId> nodes) {
  std::vector<AtomId> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) out.push_back(ids.atom(n));
  return out;
}

// Only the atom id is translated; the ligand kind is carried over as it is.
std::vector<StereoLigand> mapped_ligands(const SideIds& ids, std::span<const StereoLigand> ligands) {
  std::vector<StereoLigand> out;
  out.reserve(ligands.size());
  for (const StereoLigand& l : ligands) out.push_back(StereoLigand{ids.atom(l.atom_id), l.kind});
  return out;
}

// The stereo families: Add and Remove with the site and ligands in the
// reaction frame, changes by diff.
template <class D, class Set, class IncidenceOf>
void append_stereo_deltas(const Set& set, const SideIds& ids, EntityKind family, IncidenceOf&& incidence_of,
                          std::vector<Delta>& out) {
  using Span = typename Set::Form;
  using Id = typename D::Id;
  // Positions in this table and relation indices in `set` run in parallel, so entry i is the id of
  // relation i.
  const auto& map = ids.of(family);
  for (std::size_t i = 0; i < set.len(); ++i) {
    const Span& s = set.form(graph::RelationId::from_index(i));
    const Id id(map[i]);
    // The kind decides which side may be dereferenced: an added form is read from the right, a
    // removed one from the left, a changed one from both. The incidence is built only for Add and
    // Remove, since a change is addressed by id alone.
    switch (s.kind()) {
      case Span::Kind::Kept: break;
      case Span::Kind::Added: out.emplace_back(D(typename D::Add{id, incidence_of(i), *s.right()})); break;
      case Span::Kind::Removed: out.emplace_back(D(typename D::Remove{id, incidence_of(i), *s.left()})); break;
      case Span::Kind::Changed:
        for (auto& d : diff(id, *s.left(), *s.right())) out.emplace_back(std::move(d));
        break;
    }
  }
}

}  // namespace

Reaction ReactionSpan::to_reaction() const {
  // This must stay alive through all the calls below, because the id maps and the incidence
  // lambdas refer to it.
  const SideIds ids = span_detail::side_ids(*this, Side::Left);
  using graph::RelationId;
  std::vector<Delta> out;

  append_atom_deltas_from_states(atoms(), id_map<AtomId>(ids, EntityKind::Atom), out);
  append_deltas_from_states<BondDelta>(
      bonds(), id_map<BondId>(ids, EntityKind::Bond),
      [&](std::size_t i) {
        const auto [a, b] = graph_.edge_endpoints(EdgeId::from_index(i));
        return PairIncidence{{ids.atom(a), ids.atom(b)}};
      },
      out);
  append_deltas_from_states<DativeBondDelta>(
      dative_bonds_.forms(), id_map<DativeBondId>(ids, EntityKind::DativeBond),
      [&](std::size_t i) {
        // The first participant group supplies a single atom, its element 0, and the second a
        // whole list; the incidence takes the list first.
        const RelationId r = RelationId::from_index(i);
        return DativeIncidence{mapped_atoms(ids, dative_bonds_.participants_2(r)),
                               ids.atom(dative_bonds_.participants_1(r)[0])};
      },
      out);
  append_deltas_from_states<AromaticSystemDelta>(
      aromatic_systems_.forms(), id_map<AromaticSystemId>(ids, EntityKind::AromaticSystem),
      [&](std::size_t i) {
        return MemberIncidence{mapped_atoms(ids, aromatic_systems_.participants(RelationId::from_index(i)))};
      },
      out);
  append_deltas_from_states<MulticenterBondDelta>(
      multicenter_bonds_.forms(), id_map<MulticenterBondId>(ids, EntityKind::MulticenterBond),
      [&](std::size_t i) {
        return MemberIncidence{mapped_atoms(ids, multicenter_bonds_.participants(RelationId::from_index(i)))};
      },
      out);
  append_deltas_from_states<NoncovalentBondDelta>(
      noncovalent_bonds_.forms(), id_map<NoncovalentBondId>(ids, EntityKind::NoncovalentBond),
      [&](std::size_t i) {
        const auto& ends = noncovalent_bonds_.participants(RelationId::from_index(i));
        return PairIncidence{{ids.atom(ends[0]), ids.atom(ends[1])}};
      },
      out);
  append_stereo_deltas<StereoAtomDelta>(
      stereo_atoms_, ids, EntityKind::StereoAtom,
      [&](std::size_t i) {
        const RelationId r = RelationId::from_index(i);
        return StereoIncidence<AtomId>{ids.atom(stereo_atoms_.participants_1(r)[0]),
                                       mapped_ligands(ids, stereo_atoms_.participants_2(r))};
      },
      out);
  append_stereo_deltas<StereoBondDelta>(
      stereo_bonds_, ids, EntityKind::StereoBond,
      [&](std::size_t i) {
        // The site is a bond here, so it goes through the bond ids, while the ligands are still
        // mapped as atoms.
        const RelationId r = RelationId::from_index(i);
        return StereoIncidence<BondId>{ids.bond(stereo_bonds_.participants_1(r)[0]),
                                       mapped_ligands(ids, stereo_bonds_.participants_2(r))};
      },
      out);

  // The remapping is needed only when a constraint was added or removed, so a first pass looks for
  // one. With two kept constraints nothing is built; with one kept and one added, the second pass
  // emits a single Add.
  bool any_constraint = false;
  for (const ConstraintSpan& c : constraints_) any_constraint |= c.kind() != ConstraintSpan::Kind::Kept;
  if (any_constraint) {
    const IdRemapping m = span_detail::to_id_remapping(ids, noncovalent_bonds_);
    for (const ConstraintSpan& c : constraints_) {
      switch (c.kind()) {
        case ConstraintSpan::Kind::Kept: break;
        case ConstraintSpan::Kind::Added:
          // The constraint is copied before it is remapped, so the span keeps its own numbering.
          out.emplace_back(ConstraintDelta(ConstraintDelta::Add{Constraint(c.constraint()).remap(m)}));
          break;
        case ConstraintSpan::Kind::Removed:
          out.emplace_back(ConstraintDelta(ConstraintDelta::Remove{Constraint(c.constraint()).remap(m)}));
          break;
      }
    }
  }

  // Entries that do not form a valid molecule stop the call here, so a returned reaction always
  // has a left side that was built successfully.
  auto lhs = Molecule::try_from_entries(project_entries(Side::Left));
  if (!lhs) stopf("invalid molecule entries: {}", lhs.error().message());
  return Reaction{std::move(*lhs), Deltas(std::move(out))};
}

}  // namespace vesk::ir
