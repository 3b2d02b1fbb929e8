#include "vesk/ir/span/superimpose.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "vesk/chem/permutation.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace vesk::ir {

namespace {

using graph::RelationId;
using Permutations = std::vector<std::optional<chem::Permutation>>;

RelationId rid(std::size_t r) { return RelationId::from_index(r); }

// Entry j: the union id of right entity j.
template <class Id>
std::vector<std::uint32_t> union_map(const graph::Correspondence<Id>& c) {
  std::vector<std::uint32_t> out(c.right_count());
  for (const auto& [l, r] : c.matched_pairs()) out[r.index()] = l.value;
  auto next = static_cast<std::uint32_t>(c.left_count());
  for (Id r : c.right_unmatched()) out[r.index()] = next++;
  return out;
}

template <class Id>
void fill(std::unordered_map<Id, Id>& m, const std::vector<std::uint32_t>& ids) {
  m.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) m.emplace(Id::from_index(i), Id(ids[i]));
}

std::vector<AtomId> atoms_of(std::span<const NodeId> nodes) {
  std::vector<AtomId> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) out.push_back(AtomId(n.value));
  return out;
}

// The permutation p with to[i] = from[p[i]]; none for equal frames. With
// repeated ligands the first rearrangement in order is taken. Absent when
// `to` does not rearrange `from`.
std::optional<std::optional<chem::Permutation>> frame_change(std::span<const StereoLigand> from,
                                                             std::span<const StereoLigand> to) {
  if (std::ranges::equal(from, to)) return std::optional<chem::Permutation>();
  if (from.size() != to.size() || from.size() > chem::MAX_DEGREE) return std::nullopt;
  if (auto p = chem::Permutation::between(from, to)) return std::optional<chem::Permutation>(*p);
  auto all = chem::Permutation::between_all(from, to);
  if (all.empty()) return std::nullopt;
  return std::optional<chem::Permutation>(all.front());
}

// One stereo constraint entry re-expressed in the frame reordered by p,
// through a stereo form that holds only it.
template <class Tag, class Entry>
std::optional<Entry> transform_stereo_entry(const Entry& e, const chem::Permutation& p) {
  StereoEntityForm<Tag> holder;
  holder.constraints.set(e);
  std::optional<StereoEntityForm<Tag>> moved = holder.transform_frame_by(p);
  if (!moved || moved->constraints.len() != 1) return std::nullopt;
  return *moved->constraints.begin();
}

template <class Leaf, class Tag>
bool reframe_leaf(Constraint& n, const Permutations& changes) {
  const Leaf& leaf = *n.get_if<Leaf>();
  if (leaf.id.index() >= changes.size() || !changes[leaf.id.index()]) return true;
  auto form = transform_stereo_entry<Tag>(leaf.form, *changes[leaf.id.index()]);
  if (!form) return false;
  Constraint replaced(Leaf{leaf.id, leaf.kind, std::move(*form)});
  n = std::move(replaced);
  return true;
}

// Every stereo-atom and stereo-bond leaf of the tree whose entity (a right
// id) was re-expressed in the left frame follows the same permutation; false
// when one cannot. An explicit stack; Not nodes are taken apart on the way
// down and put together again afterwards, innermost first.
bool reframe_stereo_leaves(Constraint& root, const Permutations& atom_changes, const Permutations& bond_changes) {
  using Kind = Constraint::Kind;
  std::vector<Constraint*> stack{&root};
  std::vector<std::pair<Constraint*, Constraint::Node>> nots;
  bool ok = true;
  while (ok && !stack.empty()) {
    Constraint* n = stack.back();
    stack.pop_back();
    switch (n->kind()) {
      case Kind::StereoAtom: ok = reframe_leaf<Constraint::StereoAtom, StereoAtomTag>(*n, atom_changes); break;
      case Kind::StereoBond: ok = reframe_leaf<Constraint::StereoBond, StereoBondTag>(*n, bond_changes); break;
      case Kind::And:
      case Kind::Or:
        for (Constraint& child : *n->children_mut()) stack.push_back(&child);
        break;
      case Kind::Not: {
        Constraint::Node node = std::move(*n).take();
        Constraint* operand = &*std::get<Constraint::Not>(node).operand;
        nots.emplace_back(n, std::move(node));
        stack.push_back(operand);
        break;
      }
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::Relational:
      case Kind::Molecule: break;
    }
  }
  for (auto it = nots.rbegin(); it != nots.rend(); ++it) {
    Constraint operand = std::move(*std::get<Constraint::Not>(it->second).operand);
    *it->first = Constraint::not_(std::move(operand));
  }
  return ok;
}

// The list normalised entry by entry, sorted, repeats dropped; none on a
// contradiction.
std::optional<std::vector<Constraint>> normalized_set(std::vector<Constraint> list) {
  std::vector<Constraint> out;
  out.reserve(list.size());
  for (Constraint& c : list) {
    auto n = std::move(c).normalize();
    if (!n) return std::nullopt;
    out.push_back(std::move(*n));
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The states of one stereo family: left entities with their partner's form
// re-expressed in the left frame, then the unmatched right ones. `changes`
// records, per right id, the permutation applied. False when a frame or a
// form cannot be carried over.
template <class Set, class Id, class SpanEntry, class Site>
bool stereo_entries(const Set& left, const Set& right_union, const graph::Correspondence<Id>& c, Site site_of,
                    std::vector<SpanEntry>& out, Permutations& changes) {
  using Form = typename Set::Form;
  changes.assign(right_union.len(), std::nullopt);
  out.reserve(left.len() + right_union.len() - c.len());
  for (std::size_t l = 0; l < left.len(); ++l) {
    const auto frame = left.participants_2(rid(l));
    std::optional<Form> right_form;
    if (const auto r = c.right_of(Id::from_index(l))) {
      const auto right_frame = right_union.participants_2(rid(r->index()));
      const auto change = frame_change(right_frame, frame);
      if (!change) return false;
      right_form = right_union.form(rid(r->index()));
      if (*change) {
        auto moved = right_form->transform_frame_by(**change);
        if (!moved) return false;
        right_form = std::move(*moved);
        changes[r->index()] = **change;
      }
    }
    out.push_back(SpanEntry{site_of(left.participants_1(rid(l))[0]),
                            {frame.begin(), frame.end()},
                            *EntitySpan<Form>::superimpose(left.form(rid(l)), std::move(right_form))});
  }
  for (Id r : c.right_unmatched()) {
    const auto frame = right_union.participants_2(rid(r.index()));
    out.push_back(SpanEntry{site_of(right_union.participants_1(rid(r.index()))[0]),
                            {frame.begin(), frame.end()},
                            typename EntitySpan<Form>::Added{right_union.form(rid(r.index()))}});
  }
  return true;
}

template <class Id, class Form, class FormOf>
std::optional<Form> partner_form(const graph::Correspondence<Id>& c, std::size_t l, FormOf&& form_of) {
  if (const auto r = c.right_of(Id::from_index(l))) return Form(form_of(r->index()));
  return std::nullopt;
}

// Aromatic systems and multicenter bonds.
template <class Entry, class Set, class Id>
void member_entries(const Set& ls, const Set& rs, const graph::Correspondence<Id>& c, std::vector<Entry>& out) {
  using Form = typename Set::Form;
  using State = EntitySpan<Form>;
  out.reserve(ls.len() + rs.len() - c.len());
  const auto right_form = [&rs](std::size_t r) -> const Form& { return rs.form(rid(r)); };
  for (std::size_t l = 0; l < ls.len(); ++l)
    out.push_back(Entry{atoms_of(ls.participants(rid(l))),
                        *State::superimpose(ls.form(rid(l)), partner_form<Id, Form>(c, l, right_form))});
  for (Id r : c.right_unmatched())
    out.push_back(
        Entry{atoms_of(rs.participants(rid(r.index()))), State(typename State::Added{right_form(r.index())})});
}

}  // namespace

std::optional<ReactionSpan> ReactionSpan::superimpose(const Molecule& left, const Molecule& right,
                                                      const MoleculeCorrespondence& c) {
  if (!correspondence_is_compatible(left, right, c)) return std::nullopt;

  const auto atom_map = union_map(c.atoms);
  const auto bond_map = union_map(c.bonds);
  graph::Remapping m;
  m.node_map.reserve(atom_map.size());
  for (auto a : atom_map) m.node_map.push_back(NodeId(a));
  m.edge_map.reserve(bond_map.size());
  for (auto b : bond_map) m.edge_map.push_back(EdgeId(b));

  const DativeBondSet dative = right.dative_bonds().remap(m);
  const AromaticSystemSet aromatic = right.aromatic_systems().remap(m);
  const MulticenterBondSet multicenter = right.multicenter_bonds().remap(m);
  const NoncovalentBondSet noncovalent = right.noncovalent_bonds().remap(m);
  const StereoAtomSet stereo_atoms = right.stereo_atoms().remap(m);
  const StereoBondSet stereo_bonds = right.stereo_bonds().remap(m);

  ReactionSpanEntries e;

  // Atoms and bonds.
  const auto right_atom = [&right](std::size_t r) -> const AtomForm& { return right.atom_forms()[r]; };
  e.atoms.reserve(atom_map.size());
  for (std::size_t l = 0; l < left.atom_count(); ++l)
    e.atoms.push_back(
        *AtomSpan::superimpose(left.atom_forms()[l], partner_form<AtomId, AtomForm>(c.atoms, l, right_atom)));
  for (AtomId r : c.atoms.right_unmatched()) e.atoms.push_back(AtomSpan::Added{right_atom(r.index())});

  const auto right_bond = [&right](std::size_t r) -> const BondForm& { return right.bond_forms()[r]; };
  e.bonds.reserve(bond_map.size());
  for (std::size_t l = 0; l < left.bond_count(); ++l) {
    const auto [a, b] = left.graph().edge_endpoints(EdgeId::from_index(l));
    e.bonds.push_back(BondSpanEntry{
        AtomId(a.value), AtomId(b.value),
        *BondSpan::superimpose(left.bond_forms()[l], partner_form<BondId, BondForm>(c.bonds, l, right_bond))});
  }
  for (BondId r : c.bonds.right_unmatched()) {
    const auto [a, b] = right.graph().edge_endpoints(EdgeId(r.value));
    e.bonds.push_back(BondSpanEntry{AtomId(atom_map[a.index()]), AtomId(atom_map[b.index()]),
                                    BondSpan::Added{right_bond(r.index())}});
  }

  // Dative bonds.
  {
    const DativeBondSet& ls = left.dative_bonds();
    const auto right_form = [&dative](std::size_t r) -> const DativeBondForm& { return dative.form(rid(r)); };
    for (std::size_t l = 0; l < ls.len(); ++l)
      e.dative_bonds.push_back(DativeBondSpanEntry{
          atoms_of(ls.participants_2(rid(l))), AtomId(ls.participants_1(rid(l))[0].value),
          *DativeBondSpan::superimpose(ls.form(rid(l)),
                                       partner_form<DativeBondId, DativeBondForm>(c.dative_bonds, l, right_form))});
    for (DativeBondId r : c.dative_bonds.right_unmatched())
      e.dative_bonds.push_back(DativeBondSpanEntry{atoms_of(dative.participants_2(rid(r.index()))),
                                                   AtomId(dative.participants_1(rid(r.index()))[0].value),
                                                   DativeBondSpan::Added{right_form(r.index())}});
  }

  member_entries(left.aromatic_systems(), aromatic, c.aromatic_systems, e.aromatic_systems);
  member_entries(left.multicenter_bonds(), multicenter, c.multicenter_bonds, e.multicenter_bonds);

  // Noncovalent bonds.
  {
    const NoncovalentBondSet& ls = left.noncovalent_bonds();
    const auto right_form = [&noncovalent](std::size_t r) -> const NoncovalentBondForm& {
      return noncovalent.form(rid(r));
    };
    for (std::size_t l = 0; l < ls.len(); ++l) {
      const auto& ends = ls.participants(rid(l));
      e.noncovalent_bonds.push_back(NoncovalentBondSpanEntry{
          AtomId(ends[0].value), AtomId(ends[1].value),
          *NoncovalentBondSpan::superimpose(ls.form(rid(l)), partner_form<NoncovalentBondId, NoncovalentBondForm>(
                                                                 c.noncovalent_bonds, l, right_form))});
    }
    for (NoncovalentBondId r : c.noncovalent_bonds.right_unmatched()) {
      const auto& ends = noncovalent.participants(rid(r.index()));
      e.noncovalent_bonds.push_back(NoncovalentBondSpanEntry{AtomId(ends[0].value), AtomId(ends[1].value),
                                                             NoncovalentBondSpan::Added{right_form(r.index())}});
    }
  }

  // Stereo entities, right forms re-expressed in the left frames.
  Permutations atom_changes;
  Permutations bond_changes;
  if (!stereo_entries(
          left.stereo_atoms(), stereo_atoms, c.stereo_atoms, [](NodeId n) { return AtomId(n.value); }, e.stereo_atoms,
          atom_changes) ||
      !stereo_entries(
          left.stereo_bonds(), stereo_bonds, c.stereo_bonds, [](EdgeId b) { return BondId(b.value); }, e.stereo_bonds,
          bond_changes))
    return std::nullopt;

  // Constraints.
  auto left_set = normalized_set(left.constraints().entries());
  if (!left_set) return std::nullopt;
  std::vector<Constraint> right_list = right.constraints().entries();
  const bool reframed = std::ranges::any_of(atom_changes, [](const auto& p) { return p.has_value(); }) ||
                        std::ranges::any_of(bond_changes, [](const auto& p) { return p.has_value(); });
  if (!right_list.empty()) {
    if (reframed)
      for (Constraint& k : right_list)
        if (!reframe_stereo_leaves(k, atom_changes, bond_changes)) return std::nullopt;
    IdRemapping ids;
    fill(ids.atoms, atom_map);
    fill(ids.bonds, bond_map);
    fill(ids.dative_bonds, union_map(c.dative_bonds));
    fill(ids.aromatic_systems, union_map(c.aromatic_systems));
    fill(ids.multicenter_bonds, union_map(c.multicenter_bonds));
    fill(ids.noncovalent_bonds, union_map(c.noncovalent_bonds));
    fill(ids.stereo_atoms, union_map(c.stereo_atoms));
    fill(ids.stereo_bonds, union_map(c.stereo_bonds));
    note_noncovalent_end_swaps(ids, right);
    for (Constraint& k : right_list) k = std::move(k).remap(ids);
  }
  auto right_set = normalized_set(std::move(right_list));
  if (!right_set) return std::nullopt;
  for (const Constraint& k : *left_set) {
    if (std::ranges::binary_search(*right_set, k))
      e.constraints.emplace_back(ConstraintSpan::Kept{k});
    else
      e.constraints.emplace_back(ConstraintSpan::Removed{k});
  }
  for (Constraint& k : *right_set)
    if (!std::ranges::binary_search(*left_set, k)) e.constraints.emplace_back(ConstraintSpan::Added{std::move(k)});

  return from_entries(std::move(e));
}

}  // namespace vesk::ir
