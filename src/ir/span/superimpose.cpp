#include "vesk/ir/span/superimpose.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "span_impl.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/stereo_reframe.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace vesk::ir {

namespace {

using graph::RelationId;
using span_detail::atoms_of;
using span_detail::fill;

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

// The permutations p with to[i] = from[p[i]], none standing for the
// identity: the one rearrangement for distinct ligands, every one (ascending,
// so the identity first when the frames are equal) when ligands repeat.
// Empty when `to` does not rearrange `from`.
std::vector<std::optional<chem::Permutation>> frame_changes(std::span<const StereoLigand> from,
                                                            std::span<const StereoLigand> to) {
  const bool same = std::ranges::equal(from, to);
  if (from.size() != to.size() || from.size() > chem::MAX_DEGREE) {
    if (same) return {std::nullopt};
    return {};
  }
  auto as_change = [](const chem::Permutation& p) {
    return p.is_identity() ? std::nullopt : std::optional<chem::Permutation>(p);
  };
  if (auto p = chem::Permutation::between(from, to)) return {as_change(*p)};
  std::vector<std::optional<chem::Permutation>> out;
  for (const chem::Permutation& p : chem::Permutation::between_all(from, to)) out.push_back(as_change(p));
  return out;
}

// The right form re-expressed in the left frame and the permutation applied
// (none for equal frames). Where repeated ligands allow several
// rearrangements, the first under which the form is equivalent to the left
// one is taken (two writings of one centre stay kept), else the first that
// carries the form over. None when no rearrangement carries it over.
template <class Form>
std::optional<std::pair<Form, std::optional<chem::Permutation>>> reframed_right(
    const Form& left_form, std::span<const StereoLigand> left_frame, const Form& right_form,
    std::span<const StereoLigand> right_frame) {
  std::optional<std::pair<Form, std::optional<chem::Permutation>>> first;
  const auto changes = frame_changes(right_frame, left_frame);
  for (const std::optional<chem::Permutation>& p : changes) {
    std::optional<Form> moved = p ? right_form.transform_frame_by(*p) : std::optional<Form>(right_form);
    if (!moved) continue;
    if (changes.size() == 1 || equiv(left_form, *moved)) return std::pair{std::move(*moved), p};
    if (!first) first.emplace(std::move(*moved), p);
  }
  return first;
}

// The stereo pairs of `c` whose right form can be re-expressed in the left
// frame; the others are left unmatched, so that the left entity is removed
// and the right one added in its own frame (a cis/trans bond whose
// substituents trade ends keeps the ligand set but no rearrangement of the
// frame carries its configuration over).
template <class Set, class Id>
graph::Correspondence<Id> reframable_pairs(const Set& left, const Set& right_union,
                                           const graph::Correspondence<Id>& c) {
  std::vector<std::pair<Id, Id>> kept;
  kept.reserve(c.len());
  for (const auto& [l, r] : c.matched_pairs())
    if (reframed_right(left.form(rid(l.index())), left.participants_2(rid(l.index())), right_union.form(rid(r.index())),
                       right_union.participants_2(rid(r.index()))))
      kept.emplace_back(l, r);
  if (kept.size() == c.len()) return c;
  auto out = graph::Correspondence<Id>::new_(std::move(kept), c.left_count(), c.right_count());
  check(out.has_value(), "a part of a correspondence is a correspondence");
  return std::move(*out);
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
                    std::vector<SpanEntry>& out, FrameChanges& changes) {
  using Form = typename Set::Form;
  changes.assign(right_union.len(), std::nullopt);
  out.reserve(left.len() + right_union.len() - c.len());
  for (std::size_t l = 0; l < left.len(); ++l) {
    const auto frame = left.participants_2(rid(l));
    std::optional<Form> right_form;
    if (const auto r = c.right_of(Id::from_index(l))) {
      auto reframed = reframed_right(left.form(rid(l)), frame, right_union.form(rid(r->index())),
                                     right_union.participants_2(rid(r->index())));
      if (!reframed) return false;
      right_form = std::move(reframed->first);
      changes[r->index()] = reframed->second;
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

  const auto stereo_atom_pairs = reframable_pairs(left.stereo_atoms(), stereo_atoms, c.stereo_atoms);
  const auto stereo_bond_pairs = reframable_pairs(left.stereo_bonds(), stereo_bonds, c.stereo_bonds);

  ReactionSpanEntries e;

  // Atoms and bonds. The right side's stereo flags name their neighbours in
  // the order of the right ids; restated in the order of the union ids, the
  // order of the right projection.
  std::vector<AtomForm> right_atoms(right.atom_forms().begin(), right.atom_forms().end());
  std::vector<BondForm> right_bonds(right.bond_forms().begin(), right.bond_forms().end());
  for (std::uint32_t a = 0; a < right_atoms.size(); ++a)
    if (const auto* flag = right_atoms[a].constraints.tetrahedral_stereo(); flag && flag->coset())
      if (auto coset = remapping::moved_tetrahedral_coset(*flag->coset(), right.graph(), nullptr, a, m))
        right_atoms[a].constraints.set(AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(*coset)});
  for (std::uint32_t b = 0; b < right_bonds.size(); ++b)
    if (const auto* flag = right_bonds[b].constraints.cis_trans_stereo(); flag && flag->coset())
      if (auto coset =
              remapping::moved_cis_trans_coset(*flag->coset(), right.graph(), nullptr, EdgeId::from_index(b), m))
        right_bonds[b].constraints.set(BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(*coset)});
  const auto right_atom = [&right_atoms](std::size_t r) -> const AtomForm& { return right_atoms[r]; };
  e.atoms.reserve(atom_map.size());
  for (std::size_t l = 0; l < left.atom_count(); ++l)
    e.atoms.push_back(
        *AtomSpan::superimpose(left.atom_forms()[l], partner_form<AtomId, AtomForm>(c.atoms, l, right_atom)));
  for (AtomId r : c.atoms.right_unmatched()) e.atoms.push_back(AtomSpan::Added{right_atom(r.index())});

  const auto right_bond = [&right_bonds](std::size_t r) -> const BondForm& { return right_bonds[r]; };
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
  FrameChanges atom_changes;
  FrameChanges bond_changes;
  if (!stereo_entries(
          left.stereo_atoms(), stereo_atoms, stereo_atom_pairs, [](NodeId n) { return AtomId(n.value); },
          e.stereo_atoms, atom_changes) ||
      !stereo_entries(
          left.stereo_bonds(), stereo_bonds, stereo_bond_pairs, [](EdgeId b) { return BondId(b.value); },
          e.stereo_bonds, bond_changes))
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
    fill(ids.stereo_atoms, union_map(stereo_atom_pairs));
    fill(ids.stereo_bonds, union_map(stereo_bond_pairs));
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
