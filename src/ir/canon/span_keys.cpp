/*
 * Turns the entities of a reaction span into nested keys that can be compared and sorted. The
 * central step is span_key, which runs a side function over the forms that are present and tags
 * the result with the span state; callers differ mainly in the side function they pass. Class keys
 * describe an entity without its index, while the comparison key writes atom and site indices into
 * its entries and so depends on the numbering of the span it is given. No state is kept between
 * calls, and a value without a normal form travels up through Normalized as a Contradiction.
 */
#include "span_keys.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "constraint_keys.hpp"
#include "form_keys.hpp"
#include "stereo_frames.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/entity/all.hpp"

namespace vesk::ir {

namespace {

using Key = CanonicalKeyValue;
using Keys = std::vector<CanonicalKeyValue>;

Key U(std::uint64_t n) { return Key::unsigned_(n); }

// The key of a value's normal form (a value already normal is keyed as is).
template <class F>
Normalized<Key> normal_key(const F& f, Key (*key_of)(const F&)) {
  // The result n stays in scope until key_of has read the form behind n->get(), so the key is
  // finished before the normal form goes away.
  auto n = normalized(f);
  if (!n) return std::unexpected(n.error());
  return key_of(n->get());
}

// The keys of the present sides (left first), each from `side`, wrapped as
// Tagged(state, keys); the first failure ends it.
template <class F, class Side>
Normalized<Key> span_key(const EntitySpan<F>& s, Side&& side) {
  // With a Changed span whose sides key to a and b this gives Tagged(3, [a, b]); an Added span
  // with right key b gives Tagged(1, [b]).
  Keys keys;
  const auto add = [&](const F* f) {
    auto k = side(*f);
    if (!k) return false;
    keys.push_back(std::move(*k));
    return true;
  };
  const bool changed = s.kind() == EntitySpan<F>::Kind::Changed;
  // A Changed span needs both keys, and && keeps the right side from being keyed once the left has
  // failed. In the other states one form is enough: the left if there is one, which covers Kept
  // and Removed, else the right of an Added span.
  const bool ok = changed ? add(s.left()) && add(s.right()) : add(s.left() != nullptr ? s.left() : s.right());
  if (!ok) return std::unexpected(Contradiction{});
  return Key::tagged(span_state(s), std::move(keys));
}

// Puts the family's level and position beside the value, so entities of different families get
// different class keys even when their values are equal.
InitialClassKey class_key(EntityKind family, Key value) {
  const EntityBlockPosition p = family_position(family);
  return InitialClassKey{InitialClassKey::Entity{p.level, p.family, std::move(value)}};
}

// The usual class key, used when the stereo flag rule below does not apply. Both sides of a
// changed entity count, so the same two forms in opposite directions give different keys.
template <class F>
Normalized<InitialClassKey> class_key_of(EntityKind family, const EntitySpan<F>& s) {
  auto k = span_key(s, [](const F& f) { return entity_form_class_key(f); });
  if (!k) return std::unexpected(k.error());
  return class_key(family, std::move(*k));
}

// Whether a bond incident to atom `a` (other than bond `but`) is present on
// one side only: the atom's neighbours differ between the sides.
bool trades_neighbours(const ReactionSpan& s, std::uint32_t a, std::optional<std::uint32_t> but = std::nullopt) {
  // A bond made by the reaction has no left form and one broken by it has no right form, so either
  // counts as a trade. A bond that only changes its order has both forms and does not count.
  for (const auto& nb : s.graph().neighbors(NodeId(a))) {
    if (but && nb.edge.index() == *but) continue;
    const BondSpan& b = s.bonds()[nb.edge.index()];
    if ((b.left() == nullptr) != (b.right() == nullptr)) return true;
  }
  return false;
}

// The class key of an atom or bond whose two sides differ in their stereo
// flag alone while the reaction trades the neighbours the flag names. Such a
// flag reads each side in its own frame (neighbours in id order), so whether
// the two sides' flags come out equal, the entity kept, or not, the entity
// changed, depends on the numbering; the class key is the kept entity's
// either way. The leaves, renumbered, state it in their own numbering.
template <class F, class FlagKind>
std::optional<Normalized<InitialClassKey>> flag_over_traded_neighbours(EntityKind family, const EntitySpan<F>& s,
                                                                       FlagKind flag, bool traded) {
  // An empty optional means that the rule does not apply and the caller must build the usual key.
  // A filled one is the final answer, and it may itself hold a contradiction.
  if (s.kind() != EntitySpan<F>::Kind::Changed || !traded) return std::nullopt;
  // The flag is removed from copies, so the span keeps its constraints. If the forms still differ
  // without it, some other field changed too and the entity is keyed as changed.
  F l = *s.left(), r = *s.right();
  l.constraints.remove(flag);
  r.constraints.remove(flag);
  if (!(l == r)) return std::nullopt;
  auto k = entity_form_class_key(*s.left());
  if (!k) return std::unexpected(k.error());
  // The temporary Kept span serves only to obtain the state code through span_state, so the code 0
  // is not written out a second time here. The value beside it is the key of the left form as it
  // stands in the span.
  return class_key(family,
                   Key::tagged(span_state(EntitySpan<F>(typename EntitySpan<F>::Kept{std::move(l)})), {std::move(*k)}));
}

// Checks the index before the element is read, with a message that names the family. It returns a
// reference into `forms`, so the container must outlive the result.
template <class Forms>
const auto& at_index(const Forms& forms, std::uint32_t index, const char* message) {
  check(index < forms.size(), message);
  return forms[index];
}

// The lower index goes first, so a bond has one key whichever end is named first: ends 7 and 3
// give Product([3, 7]), as do 3 and 7.
Key endpoints(AtomId a, AtomId b) {
  std::uint64_t x = a.index(), y = b.index();
  if (y < x) std::swap(x, y);
  return product({U(x), U(y)});
}

// The order of the ligands is kept and is part of the key, because a stereo configuration is read
// against that order. Sorting here would make different frames look the same.
Key ligand_list(std::span<const graph::StereoLigand> ligands) {
  Keys ks;
  ks.reserve(ligands.size());
  for (const auto& l : ligands) ks.push_back(ligand_key(l.atom_id.index(), l.kind));
  return Key::list(std::move(ks));
}

// The template argument is spelled out so that the form type is fixed and the key function
// converts to the plain function pointer normal_key takes.
Normalized<Key> configuration_key(const StereoConfigurationForm& c) {
  return normal_key<StereoConfigurationForm>(c, stereo_configuration_form_key);
}

// Shared by the aromatic systems and multicenter bonds. The three parts always stand in the order
// electrons, charge, unpaired electrons, and a contradiction in either of the last two ends the
// key.
template <class Form>
Normalized<Key> electron_values(const Form& f) {
  // Variant 0 stands for a form without explicit counts. An empty list of counts is still variant
  // 1 with an empty List, so the two cases stay apart.
  Key electrons = variant(0);
  if (const auto* counts = f.electrons.counts()) {
    Keys cs;
    cs.reserve(counts->size());
    for (std::int64_t c : *counts) cs.push_back(Key::signed_(c));
    electrons = variant(1, {Key::list(std::move(cs))});
  }
  auto charge = normal_key<NumForm>(f.charge, num_form_key);
  if (!charge) return std::unexpected(charge.error());
  auto unpaired = normal_key<UnpairedElectronsForm>(f.unpaired_electrons, unpaired_electrons_form_key);
  if (!unpaired) return std::unexpected(unpaired.error());
  return product({std::move(electrons), std::move(*charge), std::move(*unpaired)});
}

// The key of a relation span: Product([List(member ids), values]) per side.
template <class Form>
Normalized<Key> relation_span_key(const std::vector<AtomId>& members, const EntitySpan<Form>& s) {
  // Member ids are written in the order they are given. The list is built once and copied into the
  // product of each present side, since the members belong to the relation and not to a side.
  Keys ms;
  ms.reserve(members.size());
  for (AtomId a : members) ms.push_back(U(a.index()));
  const Key member_list = Key::list(std::move(ms));
  return span_key(s, [&](const Form& f) -> Normalized<Key> {
    auto v = electron_values(f);
    if (!v) return std::unexpected(v.error());
    return product({member_list, std::move(*v)});
  });
}

// The site is an atom index for stereo atoms and a bond index for stereo bonds. Site and ligands
// are shared by both sides; only the configuration is read per side.
template <class Entry, class Site>
Normalized<Key> stereo_entity_key(const Entry& e, Site site) {
  const Key head = U(site);
  const Key ligands = ligand_list(e.ligands);
  using Form = std::remove_cvref_t<decltype(*e.attributes.left())>;
  return span_key(e.attributes, [&](const Form& f) -> Normalized<Key> {
    auto c = configuration_key(f.configuration);
    if (!c) return std::unexpected(c.error());
    return product({head, ligands, std::move(*c)});
  });
}

// Unlike stereo_entity_key, this writes the ligands once, outside the tagged states, and leaves
// out the site, so candidate frames of one entity are compared by ligand order first and
// configurations second.
template <class Span>
Normalized<Key> frame_key(std::span<const graph::StereoLigand> ligands, const Span& s) {
  using Form = std::remove_cvref_t<decltype(*s.left())>;
  auto states = span_key(s, [](const Form& f) { return configuration_key(f.configuration); });
  if (!states) return std::unexpected(states.error());
  return product({ligand_list(ligands), std::move(*states)});
}

// Pushes one family's entity block (none for an empty family); false on a
// contradiction.
template <class List, class KeyOf>
bool push_span_block(CanonicalComparisonKey& out, EntityBlockPosition position, const List& list, KeyOf&& key_of) {
  // An empty family leaves no block at all, so blocks must be told apart by their position and not
  // by their place in entity_blocks.
  if (list.empty()) return true;
  Keys keys;
  keys.reserve(list.size());
  for (const auto& e : list) {
    auto k = key_of(e);
    if (!k) return false;
    keys.push_back(std::move(*k));
  }
  // The block is added only after every entity has a key, so a contradiction never leaves a partly
  // filled block in `out`.
  out.entity_blocks.push_back({position, Key::list(std::move(keys))});
  return true;
}

// The constraint block of one family: an entry per entity that holds a
// constraint on a present side.
template <class List, class SpanOf>
void push_constraint_block(CanonicalComparisonKey& out, EntityKind family, const List& list, SpanOf&& span_of) {
  // Entities without constraints are skipped, so each entry carries its index. If only entity 2 of
  // three has constraints, the block holds the single entry Product([2, ...]). Walking the list in
  // index order keeps the entries sorted by index.
  Keys entries;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& s = span_of(list[i]);
    using Form = std::remove_cvref_t<decltype(*s.left())>;
    bool any = false;
    for (const Form* f : {s.left(), s.right()})
      if (f != nullptr && !f->constraints.entries().empty()) any = true;
    if (!any) continue;
    // Once one side has a constraint, every present side is keyed, so a constraint that exists on
    // one side of a changed entity is compared with the other side's empty set. The side function
    // cannot fail, which is why k is read without a test.
    auto k = span_key(s, [](const Form& f) -> Normalized<Key> { return constraint_key_span(f.constraints); });
    entries.push_back(product({U(i), std::move(*k)}));
  }
  if (entries.empty()) return;
  const auto p = family_position(family);
  out.constraint_blocks.push_back({ConstraintBlockPosition::entity(p.level, p.family), Key::list(std::move(entries))});
}

}  // namespace

Normalized<InitialClassKey> reaction_span_entity_class_key(const ReactionSpan& s, EntityKind family,
                                                           std::uint32_t index) {
  switch (family) {
    case EntityKind::Atom: {
      const AtomSpan& a = at_index(s.atoms(), index, "span atom is in range");
      // Neighbours are scanned only for a changed atom, since the rule applies to no other state.
      if (auto k = flag_over_traded_neighbours(family, a, AtomConstraintFamily::Kind::TetrahedralStereo,
                                               a.kind() == AtomSpan::Kind::Changed && trades_neighbours(s, index)))
        return std::move(*k);
      return class_key_of(family, a);
    }
    case EntityKind::Bond: {
      const BondSpan& b = at_index(s.bonds(), index, "span bond is in range");
      bool traded = false;
      if (b.kind() == BondSpan::Kind::Changed) {
        // Each end is searched without the bond itself, so only the other bonds at that end can
        // count as traded. One end with a trade is enough.
        const auto [u, w] = s.graph().edge_endpoints(EdgeId::from_index(index));
        traded = trades_neighbours(s, static_cast<std::uint32_t>(u.index()), index) ||
                 trades_neighbours(s, static_cast<std::uint32_t>(w.index()), index);
      }
      if (auto k = flag_over_traded_neighbours(family, b, BondConstraintFamily::Kind::CisTransStereo, traded))
        return std::move(*k);
      return class_key_of(family, b);
    }
    case EntityKind::DativeBond:
      return class_key_of(family, at_index(s.dative_bonds().forms(), index, "span dative bond is in range"));
    case EntityKind::AromaticSystem:
      return class_key_of(family, at_index(s.aromatic_systems().forms(), index, "span aromatic system is in range"));
    case EntityKind::MulticenterBond:
      return class_key_of(family, at_index(s.multicenter_bonds().forms(), index, "span multicenter bond is in range"));
    case EntityKind::NoncovalentBond:
      return class_key_of(family, at_index(s.noncovalent_bonds().forms(), index, "span noncovalent bond is in range"));
    case EntityKind::StereoAtom:
      return class_key_of(family, at_index(s.stereo_atoms().forms(), index, "span stereo atom is in range"));
    case EntityKind::StereoBond:
      return class_key_of(family, at_index(s.stereo_bonds().forms(), index, "span stereo bond is in range"));
  }
  // Reached only when `family` holds a value outside the cases above, as each case returns.
  stop("unknown entity family");
}

Normalized<InitialClassKeys> reaction_span_entity_keys(const ReactionSpan& s, const IncidenceGraph& g) {
  InitialClassKeys out;
  const std::size_t nodes = g.graph.node_count();
  out.nodes.reserve(nodes);
  for (std::size_t n = 0; n < nodes; ++n) {
    // The node number is not the entity's index: the incidence graph maps a node to a family and a
    // number within that family, and that pair selects the form to key.
    const Entity e = g.entity(NodeId(static_cast<std::uint32_t>(n)));
    auto k = reaction_span_entity_class_key(s, e.kind(), static_cast<std::uint32_t>(e.number()));
    if (!k) return std::unexpected(k.error());
    out.nodes.push_back(std::move(*k));
  }
  // The smaller of the two counts bounds the loop, so labels is never read past its end. Edge key
  // i belongs to label i.
  const std::size_t edges = std::min<std::size_t>(g.graph.edge_count(), g.labels.size());
  out.edges.reserve(edges);
  for (std::size_t i = 0; i < edges; ++i) {
    auto k = incidence_key(g.labels[i]);
    if (!k) return std::unexpected(k.error());
    out.edges.push_back(InitialClassKey{InitialClassKey::Incidence{std::move(*k)}});
  }
  return out;
}

// Works on keys that are already computed, so it cannot fail. The right side is skipped for a Kept
// span, whose single form must be written once and not twice.
CanonicalKeyValue entity_span_key(const EntitySpan<CanonicalKeyValue>& span) {
  Keys keys;
  if (const Key* l = span.left()) keys.push_back(*l);
  if (span.kind() != EntitySpan<CanonicalKeyValue>::Kind::Kept)
    if (const Key* r = span.right()) keys.push_back(*r);
  return Key::tagged(span_state(span), std::move(keys));
}

template <class Set>
CanonicalKeyValue constraint_key_span(const Set& constraints) {
  Keys keys = constraint_entry_keys(constraints);
  // std::unique drops only neighbouring repeats, so the sort has to come first. Entry keys 5, 3, 5
  // become 3, 5, and two sets with the same entries get the same key whatever their order.
  std::ranges::stable_sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return Key::list(std::move(keys));
}

// The template body is in this source file, so other sources can link only against the sets listed
// here. A new constraint set needs its own line.
template Key constraint_key_span(const AtomConstraintsForm&);
template Key constraint_key_span(const BondConstraintsForm&);
template Key constraint_key_span(const DativeBondConstraintsForm&);
template Key constraint_key_span(const AromaticSystemConstraintsForm&);
template Key constraint_key_span(const MulticenterBondConstraintsForm&);
template Key constraint_key_span(const NoncovalentBondConstraintsForm&);
template Key constraint_key_span(const StereoAtomConstraintsForm&);
template Key constraint_key_span(const StereoBondConstraintsForm&);

// The cast makes the numeric values of ConstraintSpan::Kind part of the key, so renumbering the
// enumerators changes keys and their order.
CanonicalKeyValue constraint_span_key(const ConstraintSpan& c) {
  return Key::tagged(static_cast<std::uint16_t>(c.kind()), {constraint_key(c.constraint())});
}

Normalized<CanonicalKeyValue> stereo_atom_span_frame_key(std::span<const graph::StereoLigand> ligands,
                                                         const StereoAtomSpan& span) {
  return frame_key(ligands, span);
}

Normalized<CanonicalKeyValue> stereo_bond_span_frame_key(std::span<const graph::StereoLigand> ligands,
                                                         const StereoBondSpan& span) {
  return frame_key(ligands, span);
}

// Blocks are added from the coarsest level to the finest, with an early return after each level,
// so the key at a lower level is the leading part of the key at a higher one. The numbers in
// braces are the block's level and its family within that level.
Normalized<CanonicalComparisonKey> reaction_span_comparison_key(const ReactionSpan& s, CanonicalizeLevel level) {
  const ReactionSpanEntries e = s.entries();
  CanonicalComparisonKey out;
  const auto fail = [] { return std::unexpected(Contradiction{}); };
  // Atom entries carry no index, because the place in the list already gives it.
  if (!push_span_block(out, {0, 0}, e.atoms, [](const AtomSpan& a) {
        return span_key(a, [](const AtomForm& f) { return entity_form_class_key(f); });
      }))
    return fail();
  if (!push_span_block(out, {0, 1}, e.bonds, [](const BondSpanEntry& b) {
        const Key ends = endpoints(b.first, b.second);
        return span_key(b.attributes, [&](const BondForm& f) -> Normalized<Key> {
          auto fields = entity_form_class_key(f);
          if (!fields) return std::unexpected(fields.error());
          return product({ends, std::move(*fields)});
        });
      }))
    return fail();
  if (level == CanonicalizeLevel::Topology) return out;
  if (!push_span_block(out, {1, 0}, e.dative_bonds, [](const DativeBondSpanEntry& d) {
        std::vector<std::uint64_t> ids;
        ids.reserve(d.donors.size());
        for (AtomId a : d.donors) ids.push_back(a.index());
        // Donors are sorted by index so that their stored order does not matter: donors 9 and 4
        // give the list [4, 9]. The acceptor is kept as a separate part, so the roles are not
        // mixed.
        std::ranges::sort(ids);
        Keys donors;
        donors.reserve(ids.size());
        for (auto i : ids) donors.push_back(U(i));
        const Key donor_list = Key::list(std::move(donors));
        const Key acceptor = U(d.acceptor.index());
        return span_key(d.attributes, [&](const DativeBondForm& f) -> Normalized<Key> {
          auto order = normal_key<NumForm>(f.order, num_form_key);
          if (!order) return std::unexpected(order.error());
          return product({donor_list, acceptor, std::move(*order)});
        });
      }))
    return fail();
  if (!push_span_block(out, {1, 1}, e.aromatic_systems,
                       [](const AromaticSystemSpanEntry& a) { return relation_span_key(a.members, a.attributes); }))
    return fail();
  if (!push_span_block(out, {1, 2}, e.multicenter_bonds,
                       [](const MulticenterBondSpanEntry& a) { return relation_span_key(a.members, a.attributes); }))
    return fail();
  if (!push_span_block(out, {1, 3}, e.noncovalent_bonds, [](const NoncovalentBondSpanEntry& n) {
        const Key ends = endpoints(n.first, n.second);
        return span_key(n.attributes, [&](const NoncovalentBondForm& f) -> Normalized<Key> {
          // A kind without a literal value is keyed as an absent option and does not count as a
          // contradiction.
          const auto kind = f.kind.lit_value();
          return product({ends, option_key(kind ? std::optional<Key>(unit_variant_key(*kind)) : std::nullopt)});
        });
      }))
    return fail();
  if (level == CanonicalizeLevel::Constitution) return out;
  if (!push_span_block(out, {2, 0}, e.stereo_atoms,
                       [](const StereoAtomSpanEntry& a) { return stereo_entity_key(a, a.site.index()); }))
    return fail();
  if (!push_span_block(out, {2, 1}, e.stereo_bonds,
                       [](const StereoBondSpanEntry& b) { return stereo_entity_key(b, b.site.index()); }))
    return fail();
  if (level == CanonicalizeLevel::Structure) return out;
  // The explicit reference return lets the spans be read in place; a plain auto return would copy
  // each one. Atom entries are spans themselves, so they get their own accessor.
  const auto state = [](const auto& entry) -> const auto& { return entry.attributes; };
  push_constraint_block(out, EntityKind::Atom, e.atoms, [](const AtomSpan& a) -> const AtomSpan& { return a; });
  push_constraint_block(out, EntityKind::Bond, e.bonds, state);
  push_constraint_block(out, EntityKind::DativeBond, e.dative_bonds, state);
  push_constraint_block(out, EntityKind::AromaticSystem, e.aromatic_systems, state);
  push_constraint_block(out, EntityKind::MulticenterBond, e.multicenter_bonds, state);
  push_constraint_block(out, EntityKind::NoncovalentBond, e.noncovalent_bonds, state);
  push_constraint_block(out, EntityKind::StereoAtom, e.stereo_atoms, state);
  push_constraint_block(out, EntityKind::StereoBond, e.stereo_bonds, state);
  Keys molecule;
  molecule.reserve(e.constraints.size());
  for (const ConstraintSpan& c : e.constraints) molecule.push_back(constraint_span_key(c));
  // Molecule constraints have no index to order them, so they are sorted by key and repeats
  // dropped. The block then depends only on which constraints are present with which state.
  std::ranges::stable_sort(molecule);
  molecule.erase(std::unique(molecule.begin(), molecule.end()), molecule.end());
  if (!molecule.empty())
    out.constraint_blocks.push_back({ConstraintBlockPosition::molecule(), Key::list(std::move(molecule))});
  return out;
}

}  // namespace vesk::ir
