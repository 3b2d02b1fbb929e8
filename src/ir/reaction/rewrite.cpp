/*
 * Carries out one firing of a reaction. Free helpers move stereo deltas into the host's ligand
 * frames and turn field changes into updates of one field. A Rewriter then walks the delta list
 * three times: to reframe, to collect creations and removals with the field and constraint edits,
 * and to build the relation edits, which need the creation order settled by the second walk. Its
 * members gather the results, so the order of the steps in run() is binding. At the end the parts
 * are joined into one batch, applied to an editor over the host, and host and product are related
 * through the surviving atoms.
 */
#include "vesk/ir/reaction/rewrite.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/graph/correspondence.hpp"
#include "vesk/ir/delta/fold.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace vesk::ir {

namespace {

template <class T>
using Result = std::expected<T, ApplyError>;

// This error and the next name the entity by its reaction id, since they arise while a delta is
// being resolved. DanglingEdge in check_dangling() differs: it carries the host's atom id.
ApplyError inconsistent(Entity e) { return ApplyError{ApplyError::InconsistentCorrespondence{e}}; }
ApplyError frame_mismatch(Entity e) { return ApplyError{ApplyError::StereoFrameMismatch{e}}; }
ApplyError internal_invariant() { return ApplyError{ApplyError::InternalInvariant{}}; }

// The entry a constraint set holds for the key of `probe`, if any.
template <class Set, class Entry>
std::optional<Entry> current_entry(const Set& set, const Entry& probe) {
  const auto k = ir::key(probe);
  const Entry* e = nullptr;
  // Some constraint sets look an entry up by key, others offer a get() without argument. The
  // requires test picks the call at compile time, so the same helper serves both.
  if constexpr (requires { set.get(k); })
    e = set.get(k);
  else
    e = set.get();
  // The entry is returned as a copy, so an edit built from it keeps no pointer into the host's
  // constraint set.
  if (!e) return std::nullopt;
  return *e;
}

// ---------------------------------------------------------------------------
// Stereo frames

// For each position i of `to`, a position j of `from` holding an equal
// ligand, each taken once (the first unused): to[i] = from[image[i]]. Repeated
// ligands are allowed; none when `to` does not rearrange `from`.
std::optional<std::vector<std::uint32_t>> rearrangement(std::span<const StereoLigand> from,
                                                        std::span<const StereoLigand> to) {
  const std::size_t n = from.size();
  if (n != to.size()) return std::nullopt;
  // With from = [a, b, b] and to = [b, a, b] the result is [1, 0, 2]: the first b takes position
  // 1, a takes 0, and the second b finds 1 used and takes 2. Without the used marks both would
  // take position 1 and the result would not be a permutation.
  std::vector<std::uint32_t> image(n);
  std::vector<bool> used(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = 0;
    while (j < n && (used[j] || !(from[j] == to[i]))) ++j;
    // With equal lengths, a ligand without an unused partner means that the two frames differ as
    // multisets, so no reordering can join them.
    if (j == n) return std::nullopt;
    used[j] = true;
    image[i] = static_cast<std::uint32_t>(j);
  }
  return image;
}

// The permutation p with to[i] = from[p(i)] (a rearrangement as above); none
// when there is none or the frame is longer than a permutation can be.
std::optional<chem::Permutation> frame_permutation(std::span<const StereoLigand> from,
                                                   std::span<const StereoLigand> to) {
  // The length test has to come before the copy below, which writes one image entry per ligand
  // into the permutation. Callers see the same empty result for a frame that is too long and for
  // one that does not match, so reframe() sorts out the long frames before it calls this.
  if (from.size() > chem::MAX_DEGREE) return std::nullopt;
  const auto image = rearrangement(from, to);
  if (!image) return std::nullopt;
  // The identity gives p the degree of the frame; its image entries are then overwritten.
  // configuration_fits() relies on that degree when it compares the permutation with a kind.
  chem::Permutation p = chem::Permutation::identity(image->size());
  std::ranges::copy(*image, p.image.begin());
  return p;
}

// Whether a configuration can be re-expressed under p.
bool configuration_fits(const StereoConfigurationForm& c, const chem::Permutation& p) {
  // A configuration without a kind fits under any permutation. A kinded one needs a permutation of
  // its kind's degree, and the kind's space must give a value when index 0 is reindexed by p.
  // Callers ask this before apply(), which is then not called with a permutation that fails here.
  const auto* k = c.as_kinded();
  if (!k) return true;
  return p.degree == k->kind.degree() && k->kind.space().reindex(0, p).has_value();
}

// One constraint entry re-expressed in the frame permuted by p.
template <class Form>
std::optional<typename Form::Constraints::Entry> reframe_entry(
    const std::optional<typename Form::Constraints::Entry>& entry, const chem::Permutation& p, bool& ok) {
  // An absent entry stays absent and leaves ok alone, so an empty result by itself does not mean
  // failure. The function clears ok but never sets it, which lets a caller share one flag between
  // the old and the new entry and test it once at the end.
  if (!entry) return std::nullopt;
  // The entry is put into an otherwise default form so that the form's own frame transformation
  // moves it, by the same rule as whole forms. Exactly one entry must come back; with none or
  // several there would be no single counterpart to put into the delta.
  Form f;
  f.constraints.set(*entry);
  auto moved = f.transform_frame_by(p);
  if (!moved || moved->constraints.len() != 1) {
    ok = false;
    return std::nullopt;
  }
  return *moved->constraints.begin();
}

// The host frame written back in lhs atom ids (kinds kept); none when a
// ligand atom has no lhs preimage.
std::optional<std::vector<StereoLigand>> in_lhs_ids(std::span<const StereoLigand> host_frame,
                                                    const graph::Correspondence<AtomId>& atoms) {
  // left_of() goes from host to lhs, against the usual direction of the match. The delta needs
  // this because its incidence is written in reaction ids, even when the order of the ligands is
  // the host's.
  std::vector<StereoLigand> back;
  back.reserve(host_frame.size());
  for (const StereoLigand& l : host_frame) {
    const auto pre = atoms.left_of(l.atom_id);
    if (!pre) return std::nullopt;
    back.push_back(StereoLigand{*pre, l.kind});
  }
  return back;
}

// A stereo delta on a frame longer than any permutation, which the host lists
// in another order. Such a frame has no kind: an undetermined configuration
// and a stereogenicity entry read alike in every order, a topicity pair moves
// to the host positions of its two ligands, and a removal names the host's
// frame. A kinded configuration or a permutation-keyed entry cannot follow
// (nor can a frame that is not a rearrangement): a mismatch.
template <class D>
Result<void> reframe_long(D& delta, std::span<const StereoLigand> mapped, std::span<const StereoLigand> host_frame,
                          const MoleculeCorrespondence& match) {
  using Entry = typename D::ConstraintEntry;
  const Entity entity(delta.id());
  // at[j]: the host position of the lhs ligand at position j.
  const auto at = rearrangement(host_frame, mapped);
  // The argument order matters: mapped[j] equals host_frame[at[j]], so at leads from lhs positions
  // to host positions. With the arguments exchanged it would be the inverse, and a topicity pair
  // would move to the wrong ligands.
  if (!at) return std::unexpected(frame_mismatch(entity));
  const std::size_t n = at->size();
  bool ok = true;
  const auto moved = [&](std::optional<Entry>& entry) {
    // A missing entry and a stereogenicity entry do not depend on the order of the ligands and are
    // left as they are. What remains has to be a topicity pair inside the frame; otherwise ok is
    // cleared and the whole delta is refused.
    if (!entry || entry->kind() == Entry::Kind::Stereogenicity) return;
    const auto* t = entry->template get_if<typename Entry::Topicity>();
    if (!t || t->value.pair.second.index() >= n) {
      ok = false;
      return;
    }
    TopicityForm form = t->value;
    // If the host lists the first two ligands exchanged and the rest alike, at starts 1, 0, 2, and
    // the pair of positions 0 and 2 becomes the pair of 1 and 2. The rest of the topicity form is
    // kept.
    form.pair = StereoLigandPair::of((*at)[form.pair.first.index()], (*at)[form.pair.second.index()]);
    entry = Entry(typename Entry::Topicity{std::move(form)});
  };
  return std::visit(Overload{[](typename D::Add&) -> Result<void> { return {}; },
                             [&](typename D::Remove& r) -> Result<void> {
                               auto back = in_lhs_ids(host_frame, match.atoms);
                               if (!back) return std::unexpected(internal_invariant());
                               r.incidence.ligands = std::move(*back);
                               return {};
                             },
                             [&](typename D::ModifyField& m) -> Result<void> {
                               const auto& c = std::get<0>(m.change.change);
                               // One kinded side is enough to refuse the change. If both sides are
                               // undetermined the delta passes unchanged, as neither refers to the
                               // order of the ligands.
                               if (c.old.as_kinded() || c.new_.as_kinded())
                                 return std::unexpected(frame_mismatch(entity));
                               return {};
                             },
                             [&](typename D::ModifyConstraint& m) -> Result<void> {
                               moved(m.old);
                               moved(m.new_);
                               if (!ok) return std::unexpected(frame_mismatch(entity));
                               return {};
                             }},
                    delta.node);
}

// Re-expresses one stereo delta of a matched stereo entity in the host
// entity's ligand frame.
template <class D>
Result<void> reframe(D& delta, const Reaction& reaction, const Molecule& host, const MoleculeCorrespondence& match) {
  using Id = typename D::Id;
  using T = FamilyOf<Id>;
  // An added stereo entity has no counterpart in the host, hence no frame to adapt to. Its ligands
  // stay in the order the reaction gives them and are turned into handles in step 4.
  if (delta.kind() == D::Kind::Add) return {};
  const Id id = delta.id();
  const auto image = FamilyOf<Id>::list(match).right_of(id);
  // An entity without an image is passed over here and not reported. The translation in step 2
  // asks host_of() for the same id and ends the call there with InconsistentCorrespondence.
  if (!image) return {};
  const auto lhs_view = T::views(reaction.lhs).get(id);
  const auto host_view = T::views(host).get(*image);
  if (!lhs_view || !host_view) return std::unexpected(internal_invariant());
  // The lhs frame is first written in host atom ids, since ligands can be compared only when both
  // frames name atoms of the same molecule. A ligand atom without an image ends in
  // InternalInvariant.
  const auto mapped = map_ligands(match.atoms, lhs_view->ligand_frame());
  if (!mapped) return std::unexpected(internal_invariant());
  const std::span<const StereoLigand> host_frame = host_view->ligands;

  // Long frames have to branch off before frame_permutation(), which returns nothing for them;
  // even a frame listed alike in both molecules would then be reported as a mismatch.
  if (mapped->size() > chem::MAX_DEGREE) {
    if (!std::ranges::equal(*mapped, host_frame)) return reframe_long(delta, *mapped, host_frame, match);
    // Listed alike: nothing to re-express, and the frame written back in lhs
    // ids is the lhs frame itself.
    if (auto* r = std::get_if<typename D::Remove>(&delta.node)) r->incidence.ligands = lhs_view->ligand_frame();
    return {};
  }
  // p satisfies host_frame[i] = mapped[p(i)]. With mapped = [a, b, c, d] and a host frame [b, a,
  // c, d] its image is [1, 0, 2, 3]. The same p is used for whatever the delta carries, so forms,
  // configurations and constraint entries cannot drift apart.
  const std::optional<chem::Permutation> p = frame_permutation(*mapped, host_frame);
  if (!p) return std::unexpected(frame_mismatch(Entity(id)));

  return std::visit(Overload{[](typename D::Add&) -> Result<void> { return {}; },
                             [&](typename D::Remove& r) -> Result<void> {
                               // A form that cannot take the permutation ends the call here. The
                               // edit built in step 4 takes participants and form from the host
                               // itself, so a pattern that cannot be expressed in the host's frame
                               // has to be turned down at this point.
                               auto moved = r.attributes.transform_frame_by(*p);
                               if (!moved) return std::unexpected(frame_mismatch(Entity(id)));
                               r.attributes = std::move(*moved);
                               auto back = in_lhs_ids(host_frame, match.atoms);
                               if (!back) return std::unexpected(internal_invariant());
                               r.incidence.ligands = std::move(*back);
                               return {};
                             },
                             [&](typename D::ModifyField& m) -> Result<void> {
                               auto& c = std::get<0>(m.change.change);
                               // Both sides are tested before either is changed, so a refused
                               // delta is not left with its old value in the host's frame and its
                               // new value in that of the lhs.
                               if (!configuration_fits(c.old, *p) || !configuration_fits(c.new_, *p))
                                 return std::unexpected(frame_mismatch(Entity(id)));
                               c.old = c.old.apply(*p);
                               c.new_ = c.new_.apply(*p);
                               return {};
                             },
                             [&](typename D::ModifyConstraint& m) -> Result<void> {
                               // The entries name ligand positions of the lhs frame: they
                               // move with the frame exactly as the forms do.
                               bool ok = true;
                               // Both entries share the flag and are written back only after it
                               // has been tested. An entry that is absent before or after the
                               // change stays absent, which keeps an addition an addition and a
                               // removal a removal.
                               auto before = reframe_entry<typename T::Form>(m.old, *p, ok);
                               auto after = reframe_entry<typename T::Form>(m.new_, *p, ok);
                               if (!ok) return std::unexpected(frame_mismatch(Entity(id)));
                               m.old = std::move(before);
                               m.new_ = std::move(after);
                               return {};
                             }},
                    delta.node);
}

// ---------------------------------------------------------------------------
// Field changes as updates of the host's current form

AtomUpdate update_of(const AtomFieldChange& change) {
  // One member of the update is set, the one the change names, and the rest stay unset. The host
  // may be more specific than the pattern, and a full form taken from the pattern would overwrite
  // values the reaction does not mention.
  AtomUpdate u;
  std::visit(Overload{[&](const AtomFieldChange::Element& c) { u.element = c.new_; },
                      [&](const AtomFieldChange::IsotopeMass& c) { u.isotope_mass = c.new_; },
                      [&](const AtomFieldChange::Charge& c) { u.charge = c.new_; },
                      [&](const AtomFieldChange::ImplicitHydrogens& c) { u.implicit_hydrogens = c.new_; },
                      [&](const AtomFieldChange::LonePairs& c) { u.lone_pairs = c.new_; },
                      [&](const AtomFieldChange::UnpairedElectrons& c) {
                        // Unpaired electrons have several components, so the update is built from
                        // the difference between old and new. Assigning the whole new value would
                        // also write components on which the two agree, over whatever the host
                        // holds there.
                        u.unpaired_electrons = difference_to(c.old, c.new_);
                      }},
             change.change);
  return u;
}

BondUpdate update_of(const BondFieldChange& change) {
  BondUpdate u;
  std::visit(Overload{[&](const BondFieldChange::Order& c) { u.order = c.new_; },
                      [&](const BondFieldChange::Charge& c) { u.charge = c.new_; },
                      [&](const BondFieldChange::UnpairedElectrons& c) {
                        u.unpaired_electrons = difference_to(c.old, c.new_);
                      }},
             change.change);
  return u;
}

DativeBondUpdate update_of(const DativeBondFieldChange& change) {
  DativeBondUpdate u;
  // Here and in the noncovalent overload below std::get names a single alternative, with no
  // visitor to cover others. A further kind of field change would need a branch of its own, or
  // std::get would throw.
  u.order = std::get<DativeBondFieldChange::Order>(change.change).new_;
  return u;
}

NoncovalentBondUpdate update_of(const NoncovalentBondFieldChange& change) {
  NoncovalentBondUpdate u;
  u.kind = std::get<NoncovalentBondFieldChange::Kind_>(change.change).new_;
  return u;
}

// `counts` (aligned with the lhs members) carried into the host's member
// order: host member j takes the count of the lhs member mapped onto it. A
// vector whose length is not the member count, or members that do not map
// onto each other, are left as they are.
ElectronCountsForm in_host_order(ElectronCountsForm counts, std::span<const NodeId> lhs_members,
                                 std::span<const NodeId> host_members, const graph::Correspondence<AtomId>& atoms) {
  // The lengths are compared first because the loop indexes counts and lhs members with the same i
  // and writes to host positions below the same n. Anything that is not a plain vector of matching
  // length goes back untouched.
  const auto* v = counts.counts();
  if (!v || v->size() != lhs_members.size() || lhs_members.size() != host_members.size()) return counts;
  std::vector<std::int64_t> out(v->size());
  std::vector<bool> filled(v->size(), false);
  for (std::size_t i = 0; i < lhs_members.size(); ++i) {
    const auto image = atoms.right_of(AtomId(lhs_members[i].value));
    if (!image) return counts;
    // Take counts [1, 2, 3] for lhs members that map to host atoms 7, 5 and 9, and a host that
    // lists 5, 7, 9. The first count goes to position 1, the second to 0 and the third to 2, which
    // gives [2, 1, 3].
    const auto it = std::ranges::find(host_members, NodeId(image->value));
    if (it == host_members.end()) return counts;
    const auto j = static_cast<std::size_t>(it - host_members.begin());
    // A position hit twice means that the members do not map one to one. As the lengths are equal,
    // a loop that ends without such a hit has filled each position, so no count is left at its
    // initial zero. Early returns hand back the original counts, since the results go into a
    // separate vector.
    if (filled[j]) return counts;
    filled[j] = true;
    out[j] = (*v)[i];
  }
  return ElectronCountsForm::lit(std::move(out));
}

template <class Tag>
ElectronSystemUpdate<Tag> electron_update(const ElectronSystemFieldChange<Tag>& change,
                                          std::span<const NodeId> lhs_members, std::span<const NodeId> host_members,
                                          const graph::Correspondence<AtomId>& atoms) {
  using C = ElectronSystemFieldChange<Tag>;
  ElectronSystemUpdate<Tag> u;
  std::visit(
      Overload{[&](const typename C::Electrons& c) {
                 // Of the three changes only the electron vector is aligned with the members, so
                 // it alone needs the member lists and the atom map. Charge and unpaired electrons
                 // belong to the system as a whole.
                 u.electrons = in_host_order(c.new_, lhs_members, host_members, atoms);
               },
               [&](const typename C::Charge& c) { u.charge = c.new_; },
               [&](const typename C::UnpairedElectrons& c) { u.unpaired_electrons = difference_to(c.old, c.new_); }},
      change.change);
  return u;
}

template <class H>
std::vector<H> id_handles(std::span<const NodeId> nodes) {
  // The nodes must be host nodes, because each becomes a handle by existing id. Reaction atoms go
  // through atom_handles() in the Rewriter, which can also name an atom that the batch is still to
  // create.
  std::vector<H> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) out.push_back(H::id(AtomId(n.value)));
  return out;
}

// For host frames, like id_handles() above. The ligand kind is carried along, since a virtual
// ligand names the atom bearing it and the atom id alone would not tell the two apart.
std::vector<LigandHandle> ligand_handles(std::span<const StereoLigand> ligands) {
  std::vector<LigandHandle> out;
  out.reserve(ligands.size());
  for (const StereoLigand& l : ligands) out.emplace_back(AtomHandle::id(l.atom_id), l.kind);
  return out;
}

bool is_structural_conflict(const MoleculeIntegrityError& e) {
  using K = MoleculeIntegrityError::Kind;
  // The switch has no default label, so a compiler that checks enum switches can point at a kind
  // added later. Until it is sorted in, such a kind falls through to false and the caller reports
  // InternalInvariant.
  switch (e.kind()) {
    case K::DuplicateParticipant:
    case K::ParallelBonds:
    case K::ParallelDativeBonds:
    case K::ParallelNoncovalentBonds:
    case K::AromaticSystemOverlap:
    case K::IdenticalMulticenterParticipants:
    case K::DuplicateStereoAtomSite:
    case K::DuplicateStereoBondSite: return true;
    case K::UnavailableReference:
    case K::ValueCountMismatch:
    case K::ElectronCountLength:
    case K::StereoFrameSize:
    case K::CosetOutOfRange:
    case K::PermutationDegree:
    case K::LigandPositionOutOfRange:
    case K::NoMembers: return false;
  }
  return false;
}

// A sorted list of ids used as a set.
template <class Id>
class IdSet {
 public:
  void insert(Id id) { ids_.push_back(id); }
  // Has to run after the last insert() and before the first contains(), which searches by
  // bisection and would miss ids in an unsorted list. Repeated ids are dropped, so inserting one
  // twice does no harm.
  void seal() {
    std::ranges::sort(ids_);
    const auto dup = std::ranges::unique(ids_);
    ids_.erase(dup.begin(), dup.end());
  }
  bool contains(Id id) const { return std::ranges::binary_search(ids_, id); }

 private:
  std::vector<Id> ids_;
};

// ---------------------------------------------------------------------------
// The rewriting of one match

class Rewriter {
 public:
  // Keeps references to all three inputs, which must outlive the object. An instance serves one
  // run: run() moves its collected forms, handles and removals into the batch and leaves the other
  // lists filled.
  Rewriter(const Reaction& reaction, const Molecule& host, const MoleculeCorrespondence& match)
      : reaction_(reaction), lhs_(reaction.lhs), host_(host), match_(match) {}

  Result<ReactionDerivation> run(Deltas deltas) {
    // The list is this call's own copy, so it may be rewritten in place. It must not grow or
    // shrink from here on: step 2 stores pointers to its constraint deltas, and step 5 reads them.
    std::vector<Delta>& list = deltas.entries_mut();

    // Step 1: stereo deltas into the host's frames.
    for (Delta& d : list) {
      // A default Result<void> is success, so deltas that are not stereo deltas pass through
      // unchanged.
      Result<void> r;
      if (auto* s = std::get_if<StereoAtomDelta>(&d.node))
        r = reframe(*s, reaction_, host_, match_);
      else if (auto* b = std::get_if<StereoBondDelta>(&d.node))
        r = reframe(*b, reaction_, host_, match_);
      if (!r) return std::unexpected(std::move(r.error()));
    }

    // Step 2: translation.
    for (const Delta& d : list) {
      // Walks the whole list before any handle to a created atom or bond is made. An addition may
      // stand ahead of the atoms it names, and an ordinal is known only when all creations have
      // been collected.
      Result<void> r = std::visit([this](const auto& fd) { return translate(fd); }, d.node);
      if (!r) return std::unexpected(std::move(r.error()));
    }
    // The sets are complete once the walk above has ended. They have to be sealed before
    // check_dangling() queries them.
    removed_bonds_.seal();
    removed_dative_.seal();
    removed_aromatic_.seal();
    removed_multicenter_.seal();
    removed_noncovalent_.seal();
    removed_stereo_atoms_.seal();
    removed_stereo_bonds_.seal();

    // Step 3: no host entity may keep a deleted atom.
    if (auto r = check_dangling(); !r) return std::unexpected(std::move(r.error()));

    // Step 4: creation ordinals, relation additions and removals.
    std::ranges::stable_sort(created_atoms_, {}, &CreatedAtom::id);
    // The place in the sorted list is the creation ordinal, and ordinal() finds it by bisection.
    // If atoms 9 and 7 are added in that order, 7 gets ordinal 0 and 9 gets 1. AddAtoms and
    // AddBonds list their forms in the same order, so handle and form agree.
    std::ranges::stable_sort(created_bonds_, {}, &CreatedBond::id);
    for (const Delta& d : list) {
      Result<void> r = std::visit([this](const auto& fd) { return add_or_remove(fd); }, d.node);
      if (!r) return std::unexpected(std::move(r.error()));
    }
    // Removals of one family are collected first and pushed as a single edit. The tests keep
    // families without removals from leaving empty edits in the batch.
    if (!dative_removals_.empty()) removal_.remove_dative_bonds(std::move(dative_removals_));
    if (!aromatic_removals_.empty()) removal_.remove_aromatic_systems(std::move(aromatic_removals_));
    if (!multicenter_removals_.empty()) removal_.remove_multicenter_bonds(std::move(multicenter_removals_));
    if (!noncovalent_removals_.empty()) removal_.remove_noncovalent_bonds(std::move(noncovalent_removals_));
    if (!stereo_atom_removals_.empty()) removal_.remove_stereo_atoms(std::move(stereo_atom_removals_));
    if (!stereo_bond_removals_.empty()) removal_.remove_stereo_bonds(std::move(stereo_bond_removals_));

    // Step 5: molecule constraints.
    if (!constraint_deltas_.empty()) {
      // Can run only after the relation additions above, because a constraint may name a relation
      // the reaction creates and its ordinal is recorded there.
      if (auto r = constraint_edits(); !r) return std::unexpected(std::move(r.error()));
    }

    // Step 6: the batch.
    Edits batch;
    if (!created_atoms_.empty()) {
      std::vector<AtomForm> forms;
      forms.reserve(created_atoms_.size());
      // Only the form is moved out. The ids must stay in created_atoms_, since atom_handle() still
      // looks them up for the ends of the created bonds just below.
      for (CreatedAtom& a : created_atoms_) forms.push_back(std::move(a.form));
      batch.push(Edit::AddAtoms{std::move(forms)});
    }
    if (!created_bonds_.empty()) {
      std::vector<AddBond> bonds;
      bonds.reserve(created_bonds_.size());
      for (const CreatedBond& b : created_bonds_) {
        // An end may be a created atom, named by its ordinal, or a matched one, named by its host
        // id. AddAtoms stands ahead of AddBonds in the batch, so the ordinals already refer to
        // something when the bonds are added.
        auto first = atom_handle(b.atoms[0]);
        if (!first) return std::unexpected(std::move(first.error()));
        auto second = atom_handle(b.atoms[1]);
        if (!second) return std::unexpected(std::move(second.error()));
        bonds.push_back(AddBond{*first, *second, b.form});
      }
      batch.push(Edit::AddBonds{std::move(bonds)});
    }
    // Created relations come before the constraint edits, which may name them, and the removals
    // come last. With the topology removal at the very end, the edits ahead of it can still name
    // atoms and bonds that are about to go.
    for (Edits* part : {&addition_, &modification_, &constraint_, &removal_})
      for (Edit& e : std::move(*part).into_entries()) batch.push(std::move(e));
    if (!topology_atoms_.empty() || !topology_bonds_.empty())
      batch.push(Edit::RemoveTopology{std::move(topology_atoms_), std::move(topology_bonds_)});

    // Step 7: the batch all or nothing, and the product. The journal a
    // transaction would keep (and the digest of the state it leads to) is of
    // no use here: a failed batch drops the editor, whose parts are its own
    // copies, and the host is never written. Application checks and changes
    // exactly as a transaction does.
    auto applied = edit(host_).apply(std::move(batch));
    // The editor's error is reduced to its message, so a caller can show the reason but not branch
    // on it.
    if (!applied) return std::unexpected(ApplyError{ApplyError::Transaction{applied.error().message()}});
    auto built = std::move(*applied).try_build();
    if (!built) {
      // A conflict means that this match produces a molecule breaking a uniqueness rule, which can
      // depend on the host. The other integrity failures are kept apart as InternalInvariant.
      if (is_structural_conflict(built.error())) return std::unexpected(ApplyError{ApplyError::StructuralConflict{}});
      return std::unexpected(internal_invariant());
    }
    Molecule product = std::move(*built);

    // Step 8: survivors keep their order; the rest follows from the atoms.
    std::ranges::sort(deleted_atoms_);
    std::vector<std::pair<AtomId, AtomId>> pairs;
    pairs.reserve(host_.atom_count());
    std::uint32_t next = 0;
    // With five host atoms of which 1 and 3 are deleted, the pairs are (0, 0), (2, 1) and (4, 2).
    // Product ids from 3 on belong to created atoms and appear in no pair. The binary search
    // depends on the sort above; until then the deleted atoms stand in delta order.
    for (std::uint32_t a = 0; a < host_.atom_count(); ++a) {
      if (std::ranges::binary_search(deleted_atoms_, AtomId(a))) continue;
      pairs.emplace_back(AtomId(a), AtomId(next++));
    }
    auto atoms = graph::Correspondence<AtomId>::new_(std::move(pairs), host_.atom_count(), product.atom_count());
    // Each host atom is visited once and next only grows, so no id occurs twice on either side. A
    // refusal would therefore be a broken assumption in the code and not a property of the input,
    // and so it stops the program instead of returning an error.
    if (!atoms) stop("correspondence producer preserves partial-bijection invariants");
    auto comap = MoleculeCorrespondence::induce(host_, product, std::move(*atoms));
    if (!comap) stop("successful reaction application preserves unique entity incidence");
    return ReactionDerivation{host_, std::move(product), std::move(*comap)};
  }

 private:
  struct CreatedAtom {
    // The reaction's id, at or above the lhs count. It serves as the sort key and for look-ups,
    // and does not itself enter the batch.
    AtomId id;
    AtomForm form;
  };
  struct CreatedBond {
    BondId id;
    std::array<AtomId, 2> atoms;
    BondForm form;
  };

  // The host image of a reaction entity that must have one.
  template <class Id>
  Result<Id> host_of(Id id) const {
    // The range test matters as much as the image: callers use the result directly as an index
    // into the host's forms. A match made for another host is thus reported as
    // InconsistentCorrespondence and does not lead to a read past the end.
    const auto image = FamilyOf<Id>::list(match_).right_of(id);
    if (!image || image->index() >= FamilyOf<Id>::count(host_)) return std::unexpected(inconsistent(Entity(id)));
    return *image;
  }

  // Whether the lhs holds the entity (for reads of its participants).
  template <class Id>
  Result<void> require_lhs(Id id) const {
    // host_of() says nothing about the lhs, since a correspondence could hold a pair for an id
    // that the pattern lacks. This has to succeed before the lhs members of that id are read.
    if (id.index() >= FamilyOf<Id>::count(lhs_)) return std::unexpected(inconsistent(Entity(id)));
    return {};
  }

  // The creation ordinal of a created atom (bond): its place among the
  // created ones in ascending reaction id.
  template <class Created, class Id>
  static std::optional<std::uint64_t> ordinal(const std::vector<Created>& created, Id id) {
    // Needs the list sorted by id, which holds from step 4 on. An id that was not created gives an
    // empty result, and handle() takes that as the sign to look for a host image.
    const auto it = std::ranges::lower_bound(created, id, {}, &Created::id);
    if (it == created.end() || it->id != id) return std::nullopt;
    return static_cast<std::uint64_t>(it - created.begin());
  }
  std::optional<std::uint64_t> atom_ordinal(AtomId id) const { return ordinal(created_atoms_, id); }
  std::optional<std::uint64_t> bond_ordinal(BondId id) const { return ordinal(created_bonds_, id); }

  // A created atom (bond) by its ordinal, else the host image.
  template <class Id>
  Result<EditHandle<Id>> handle(Id id, std::optional<std::uint64_t> created) const {
    // Created entities are asked for first, since they have no image in the match. new_() counts
    // among the creations of the batch while id() names something the host already holds, so the
    // same number means different things in the two.
    if (created) return EditHandle<Id>::new_(*created);
    auto h = host_of(id);
    if (!h) return std::unexpected(std::move(h.error()));
    return EditHandle<Id>::id(*h);
  }
  Result<AtomHandle> atom_handle(AtomId id) const { return handle(id, atom_ordinal(id)); }
  Result<BondHandle> bond_handle(BondId id) const { return handle(id, bond_ordinal(id)); }
  Result<std::vector<AtomHandle>> atom_handles(std::span<const AtomId> ids) const {
    std::vector<AtomHandle> out;
    out.reserve(ids.size());
    for (AtomId a : ids) {
      // The first atom that cannot be resolved ends the conversion, and the partly filled list is
      // dropped. The order of the ids is kept, which matters for members with aligned electron
      // counts.
      auto h = atom_handle(a);
      if (!h) return std::unexpected(std::move(h.error()));
      out.push_back(*h);
    }
    return out;
  }
  Result<std::vector<LigandHandle>> ligand_handles_of(std::span<const StereoLigand> ligands) const {
    std::vector<LigandHandle> out;
    out.reserve(ligands.size());
    for (const StereoLigand& l : ligands) {
      // Resolves through atom_handle(), unlike ligand_handles(), because the ligand of an added
      // stereo entity may be an atom created by the same reaction. Order and kinds stay as the
      // reaction gives them.
      auto h = atom_handle(l.atom_id);
      if (!h) return std::unexpected(std::move(h.error()));
      out.emplace_back(*h, l.kind);
    }
    return out;
  }

  // Pushes the constraint edit that makes the host entity hold `after` under
  // the key of the change, when its current entry is not already that.
  template <class EditT, class H, class Set, class Entry>
  void plain_constraint(const H& handle, const Set& set, const std::optional<Entry>& before,
                        const std::optional<Entry>& after) {
    // Either side of the change supplies the key: an addition has no old entry and a removal no
    // new one. If both are missing there is nothing to look up and nothing is pushed.
    const Entry* probe = before ? &*before : (after ? &*after : nullptr);
    if (!probe) return;
    // The edit's old value is what the host holds now and not the pattern's old entry, which may
    // be less specific. If the host already has the wanted entry, the change is done and no edit
    // is needed.
    auto current = current_entry(set, *probe);
    if (constraint_entries_match(current, after)) return;
    modification_.push(EditT{handle, std::move(current), after});
  }

  // ----- step 2, one family at a time

  Result<void> translate(const AtomDelta& d) {
    using D = AtomDelta;
    // The creation is only noted, because its ordinal depends on additions that may come later in
    // the list. The form is copied, as the delta is read here through a const reference.
    if (const auto* a = d.get_if<D::Add>()) {
      created_atoms_.push_back(CreatedAtom{a->id, a->attributes});
      return {};
    }
    auto h = host_of(d.id());
    if (!h) return std::unexpected(std::move(h.error()));
    const AtomForm& form = host_.atom_forms()[h->index()];
    if (d.kind() == D::Kind::Remove) {
      // The atom is kept twice: as an id for the dangling check and the host-to-product map, and
      // as a handle for the topology removal. The handles are moved into the batch, while the ids
      // are still needed after it has run.
      deleted_atoms_.push_back(*h);
      topology_atoms_.push_back(AtomHandle::id(*h));
    } else if (const auto* m = d.get_if<D::ModifyField>()) {
      modification_.update_atom(AtomHandle::id(*h), form, update_of(m->change));
    } else if (const auto* c = d.get_if<D::ModifyConstraint>()) {
      plain_constraint<Edit::ModifyAtomConstraint>(AtomHandle::id(*h), form.constraints, c->old, c->new_);
    }
    return {};
  }

  Result<void> translate(const BondDelta& d) {
    using D = BondDelta;
    if (const auto* a = d.get_if<D::Add>()) {
      // The ends are kept as reaction ids. They cannot become handles yet, since an atom they name
      // may be added further down the list.
      created_bonds_.push_back(CreatedBond{a->id, a->incidence.atoms, a->attributes});
      return {};
    }
    auto h = host_of(d.id());
    if (!h) return std::unexpected(std::move(h.error()));
    const BondForm& form = host_.bond_forms()[h->index()];
    if (d.kind() == D::Kind::Remove) {
      // The set answers whether a bond on a deleted atom goes too; the handle list feeds the
      // topology removal. Both must be filled together, or a bond could count as removed without
      // leaving the host.
      removed_bonds_.insert(*h);
      topology_bonds_.push_back(BondHandle::id(*h));
    } else if (const auto* m = d.get_if<D::ModifyField>()) {
      modification_.update_bond(BondHandle::id(*h), form, update_of(m->change));
    } else if (const auto* c = d.get_if<D::ModifyConstraint>()) {
      plain_constraint<Edit::ModifyBondConstraint>(BondHandle::id(*h), form.constraints, c->old, c->new_);
    }
    return {};
  }

  Result<void> translate(const DativeBondDelta& d) {
    using D = DativeBondDelta;
    // Relation additions wait for add_or_remove() in step 4, since their participants may be
    // created atoms without an ordinal yet. A removal is entered here all the same, because the
    // dangling check runs before step 4.
    if (d.kind() == D::Kind::Add) return {};
    auto h = host_of(d.id());
    if (!h) return std::unexpected(std::move(h.error()));
    const DativeBondForm& form = *host_.dative_bond(*h).form;
    switch (d.kind()) {
      case D::Kind::Add: return {};
      case D::Kind::Remove: removed_dative_.insert(*h); return {};
      case D::Kind::ModifyField:
        modification_.update_dative_bond(DativeBondHandle::id(*h), form,
                                         update_of(std::get<D::ModifyField>(d.node).change));
        return {};
      case D::Kind::ModifyConstraint: {
        const auto& c = std::get<D::ModifyConstraint>(d.node);
        plain_constraint<Edit::ModifyDativeBondConstraint>(DativeBondHandle::id(*h), form.constraints, c.old, c.new_);
        return {};
      }
    }
    return {};
  }

  template <class D, class EditC, class IdT, class View, class Set, class Updater>
  Result<void> translate_electron_system(const D& d, View (Molecule::*get)(IdT) const, IdSet<IdT>& removed,
                                         Updater&& update) {
    if (d.kind() == D::Kind::Add) return {};
    auto h = host_of(d.id());
    if (!h) return std::unexpected(std::move(h.error()));
    // The accessor is passed as a member pointer, so the same function reads the host view and,
    // for a field change, the lhs view of either family. The update callback supplies the matching
    // method of the modification batch.
    const View host_view = (host_.*get)(*h);
    switch (d.kind()) {
      case D::Kind::Add: return {};
      case D::Kind::Remove: removed.insert(*h); return {};
      case D::Kind::ModifyField: {
        // The lhs is read for a field change alone: its member order is needed to carry electron
        // counts over to the host's order. Constraint changes and removals work with the host view
        // and skip this test.
        if (auto r = require_lhs(d.id()); !r) return r;
        const View lhs_view = (lhs_.*get)(d.id());
        update(EditHandle<IdT>::id(*h), *host_view.form,
               electron_update(std::get<typename D::ModifyField>(d.node).change, lhs_view.members, host_view.members,
                               match_.atoms));
        return {};
      }
      case D::Kind::ModifyConstraint: {
        const auto& c = std::get<typename D::ModifyConstraint>(d.node);
        plain_constraint<EditC>(EditHandle<IdT>::id(*h), host_view.form->constraints, c.old, c.new_);
        return {};
      }
    }
    return {};
  }

  Result<void> translate(const AromaticSystemDelta& d) {
    return translate_electron_system<AromaticSystemDelta, Edit::ModifyAromaticSystemConstraint, AromaticSystemId,
                                     AromaticSystemView, AromaticSystemSet>(
        d, &Molecule::aromatic_system, removed_aromatic_,
        [this](auto h, const auto& form, const auto& u) { modification_.update_aromatic_system(h, form, u); });
  }

  Result<void> translate(const MulticenterBondDelta& d) {
    return translate_electron_system<MulticenterBondDelta, Edit::ModifyMulticenterBondConstraint, MulticenterBondId,
                                     MulticenterBondView, MulticenterBondSet>(
        d, &Molecule::multicenter_bond, removed_multicenter_,
        [this](auto h, const auto& form, const auto& u) { modification_.update_multicenter_bond(h, form, u); });
  }

  Result<void> translate(const NoncovalentBondDelta& d) {
    using D = NoncovalentBondDelta;
    // Left to step 4, where both ends can be resolved even if the reaction creates them.
    if (d.kind() == D::Kind::Add) return {};
    auto h = host_of(d.id());
    if (!h) return std::unexpected(std::move(h.error()));
    const NoncovalentBondForm& form = *host_.noncovalent_bond(*h).form;
    switch (d.kind()) {
      case D::Kind::Add: return {};
      case D::Kind::Remove: removed_noncovalent_.insert(*h); return {};
      case D::Kind::ModifyField:
        modification_.update_noncovalent_bond(NoncovalentBondHandle::id(*h), form,
                                              update_of(std::get<D::ModifyField>(d.node).change));
        return {};
      case D::Kind::ModifyConstraint: {
        const auto& c = std::get<D::ModifyConstraint>(d.node);
        plain_constraint<Edit::ModifyNoncovalentBondConstraint>(NoncovalentBondHandle::id(*h), form.constraints, c.old,
                                                                c.new_);
        return {};
      }
    }
    return {};
  }

  template <class D, class FieldEdit, class ConstraintEditT, class Form>
  Result<void> translate_stereo(const D& d, IdSet<typename D::Id>& removed,
                                const Form& (*form_of)(const Molecule&, typename D::Id)) {
    using Id = typename D::Id;
    // An added stereo entity may sit on a created atom or bond, so it too waits for step 4.
    if (d.kind() == D::Kind::Add) return {};
    auto h = host_of(d.id());
    if (!h) return std::unexpected(std::move(h.error()));
    const Form& form = form_of(host_, *h);
    switch (d.kind()) {
      case D::Kind::Add: return {};
      case D::Kind::Remove: removed.insert(*h); return {};
      case D::Kind::ModifyField: {
        const auto& c = std::get<0>(std::get<typename D::ModifyField>(d.node).change.change);
        // The old value is the host's own configuration, the new one the delta's, which step 1 has
        // already put into the host's ligand order. Without that step the new value would describe
        // another arrangement whenever the two frames are listed differently.
        typename D::FieldChange change{typename D::FieldChange::Configuration{form.configuration, c.new_}};
        modification_.push(FieldEdit{EditHandle<Id>::id(*h), std::move(change)});
        return {};
      }
      case D::Kind::ModifyConstraint: {
        const auto& c = std::get<typename D::ModifyConstraint>(d.node);
        const auto* probe = c.old ? &*c.old : (c.new_ ? &*c.new_ : nullptr);
        std::optional<typename D::ConstraintEntry> current;
        if (probe) current = current_entry(form.constraints, *probe);
        // Unlike plain_constraint(), this pushes the edit without comparing the current entry with
        // the new one, and it passes on the delta's kind. If the delta has neither an old nor a
        // new entry, the current one stays empty.
        modification_.push(ConstraintEditT{EditHandle<Id>::id(*h), c.kind, std::move(current), c.new_});
        return {};
      }
    }
    return {};
  }

  static const StereoAtomForm& stereo_atom_form(const Molecule& m, StereoAtomId id) { return *m.stereo_atom(id).form; }
  static const StereoBondForm& stereo_bond_form(const Molecule& m, StereoBondId id) { return *m.stereo_bond(id).form; }

  Result<void> translate(const StereoAtomDelta& d) {
    return translate_stereo<StereoAtomDelta, Edit::ModifyStereoAtomField, Edit::ModifyStereoAtomConstraint>(
        d, removed_stereo_atoms_, &stereo_atom_form);
  }
  Result<void> translate(const StereoBondDelta& d) {
    return translate_stereo<StereoBondDelta, Edit::ModifyStereoBondField, Edit::ModifyStereoBondConstraint>(
        d, removed_stereo_bonds_, &stereo_bond_form);
  }

  Result<void> translate(const ConstraintDelta& d) {
    // The pointer refers to an element of the list that run() holds, which is not resized while
    // the Rewriter works. Conversion waits for step 5, since the constraint may name atoms, bonds
    // or relations that are still to be created.
    constraint_deltas_.push_back(&d);
    return {};
  }

  // ----- step 3

  Result<void> check_dangling() const {
    for (AtomId a : deleted_atoms_) {
      // The index was tested by host_of() when the atom was collected; the check guards the
      // look-ups by atom below against a later change to that path.
      check(a.index() < host_.atom_count(), "atom id must refer to an atom in this molecule");
      const auto dangling = std::unexpected(ApplyError{ApplyError::DanglingEdge{a}});
      // If the host has bonds 2 and 6 on atom 4 and the deltas remove atom 4 and bond 2, bond 6 is
      // missing from the set and DanglingEdge names atom 4. The match does not rule this out,
      // since a host atom may carry more than its pattern atom shows.
      for (const NeighborView n : host_.neighbors(a))
        if (!removed_bonds_.contains(n.bond)) return dangling;
      for (DativeBondId id : host_.dative_bond_views().incident_ids(a))
        if (!removed_dative_.contains(id)) return dangling;
      for (AromaticSystemId id : host_.aromatic_system_views().incident_ids(a))
        if (!removed_aromatic_.contains(id)) return dangling;
      for (MulticenterBondId id : host_.multicenter_bond_views().incident_ids(a))
        if (!removed_multicenter_.contains(id)) return dangling;
      for (NoncovalentBondId id : host_.noncovalent_bond_views().incident_ids(a))
        if (!removed_noncovalent_.contains(id)) return dangling;
      for (StereoAtomId id : host_.stereo_atom_views().incident_ids(a))
        if (!removed_stereo_atoms_.contains(id)) return dangling;
      for (StereoBondId id : host_.stereo_bond_views().incident_ids(a))
        if (!removed_stereo_bonds_.contains(id)) return dangling;
    }
    return {};
  }

  // ----- step 4

  template <class Id>
  void record_created(Id id, std::uint64_t ordinal) {
    // Entries are appended in delta order, so the list is not sorted by id and handle_for() scans
    // it from the front.
    created_relations_[FamilyOf<Id>::index].emplace_back(id.value, ordinal);
  }

  // Atoms and bonds were fully collected in step 2, and molecule constraints follow in step 5.
  // These overloads exist so that the visitor in run() covers each kind of delta.
  Result<void> add_or_remove(const AtomDelta&) { return {}; }
  Result<void> add_or_remove(const BondDelta&) { return {}; }
  Result<void> add_or_remove(const ConstraintDelta&) { return {}; }

  // Relation removals name the host entity as stored: the match only
  // promises that the host refines the pattern, so the pattern's form (less
  // specific, or with member counts in the lhs order) need not be equivalent
  // to what the host holds.
  Result<void> add_or_remove(const DativeBondDelta& d) {
    if (const auto* a = d.get_if<DativeBondDelta::Add>()) {
      auto atoms = atom_handles(a->incidence.donors);
      if (!atoms) return std::unexpected(std::move(atoms.error()));
      auto acceptor = atom_handle(a->incidence.acceptor);
      if (!acceptor) return std::unexpected(std::move(acceptor.error()));
      // The acceptor goes last, after all donors; the removal below builds its list in the same
      // way. The edit receives one flat list, so this position alone tells the acceptor from the
      // donors.
      atoms->push_back(*acceptor);
      // The number of dative bonds the batch creates so far is the ordinal of the next one: 0 for
      // the first, 1 for the second. It has to be read before the add call, which raises it. The
      // other relation families follow the same order.
      record_created(a->id, addition_.created_dative_bonds());
      addition_.add_dative_bond(std::move(*atoms), a->attributes);
    } else if (d.kind() == DativeBondDelta::Kind::Remove) {
      auto h = host_of(d.id());
      if (!h) return std::unexpected(std::move(h.error()));
      const DativeBondView v = host_.dative_bond(*h);
      auto atoms = id_handles<AtomHandle>(v.donors);
      atoms.push_back(AtomHandle::id(v.acceptor));
      dative_removals_.push_back(DativeBondRemoval{DativeBondHandle::id(*h), std::move(atoms), *v.form});
    }
    return {};
  }

  // Aromatic systems and multicenter bonds alike: an addition over the
  // members' handles, a removal naming the host's members and form.
  template <class D, class Removal, class View, class IdT, class AddFn>
  Result<void> add_or_remove_members(const D& d, View (Molecule::*get)(IdT) const, std::vector<Removal>& removals,
                                     std::uint64_t created, AddFn&& add) {
    if (const auto* a = d.template get_if<typename D::Add>()) {
      auto atoms = atom_handles(a->incidence.atoms);
      if (!atoms) return std::unexpected(std::move(atoms.error()));
      // The ordinal arrives as an argument because it belongs to a family-specific counter. The
      // callers read it before this function runs, hence before add() can raise it; for a removal
      // it goes unused.
      record_created(a->id, created);
      add(std::move(*atoms), a->attributes);
    } else if (d.kind() == D::Kind::Remove) {
      auto h = host_of(d.id());
      if (!h) return std::unexpected(std::move(h.error()));
      const View v = (host_.*get)(*h);
      // Members and form both come from the same host view, so the electron counts in the form
      // stay aligned with the listed atoms.
      removals.push_back(Removal{EditHandle<IdT>::id(*h), id_handles<AtomHandle>(v.members), *v.form});
    }
    return {};
  }

  Result<void> add_or_remove(const AromaticSystemDelta& d) {
    return add_or_remove_members(
        d, &Molecule::aromatic_system, aromatic_removals_, addition_.created_aromatic_systems(),
        [this](auto atoms, const auto& form) { addition_.add_aromatic_system(std::move(atoms), form); });
  }

  Result<void> add_or_remove(const MulticenterBondDelta& d) {
    return add_or_remove_members(
        d, &Molecule::multicenter_bond, multicenter_removals_, addition_.created_multicenter_bonds(),
        [this](auto atoms, const auto& form) { addition_.add_multicenter_bond(std::move(atoms), form); });
  }

  Result<void> add_or_remove(const NoncovalentBondDelta& d) {
    if (const auto* a = d.get_if<NoncovalentBondDelta::Add>()) {
      auto first = atom_handle(a->incidence.atoms[0]);
      if (!first) return std::unexpected(std::move(first.error()));
      auto second = atom_handle(a->incidence.atoms[1]);
      if (!second) return std::unexpected(std::move(second.error()));
      // Recorded after both ends have been resolved, so an addition that fails does not leave an
      // ordinal behind for an edit that was never pushed.
      record_created(a->id, addition_.created_noncovalent_bonds());
      addition_.add_noncovalent_bond({*first, *second}, a->attributes);
    } else if (d.kind() == NoncovalentBondDelta::Kind::Remove) {
      auto h = host_of(d.id());
      if (!h) return std::unexpected(std::move(h.error()));
      const NoncovalentBondView v = host_.noncovalent_bond(*h);
      noncovalent_removals_.push_back(NoncovalentBondRemoval{
          NoncovalentBondHandle::id(*h), {AtomHandle::id(v.atoms.first), AtomHandle::id(v.atoms.second)}, *v.form});
    }
    return {};
  }

  Result<void> add_or_remove(const StereoAtomDelta& d) {
    if (const auto* a = d.get_if<StereoAtomDelta::Add>()) {
      auto site = atom_handle(a->incidence.site);
      if (!site) return std::unexpected(std::move(site.error()));
      // The frame is passed on in the reaction's order, to which the configuration in the
      // attributes refers. Reordering the ligands here would change its meaning.
      auto ligands = ligand_handles_of(a->incidence.ligands);
      if (!ligands) return std::unexpected(std::move(ligands.error()));
      record_created(a->id, addition_.created_stereo_atoms());
      addition_.add_stereo_atom(*site, std::move(*ligands), a->attributes);
    } else if (d.kind() == StereoAtomDelta::Kind::Remove) {
      auto h = host_of(d.id());
      if (!h) return std::unexpected(std::move(h.error()));
      const StereoAtomView v = host_.stereo_atom(*h);
      // Site, ligands and form are read from the host together. The form is expressed in the order
      // of those ligands, so none of the three should be replaced by the pattern's version alone.
      stereo_atom_removals_.push_back(
          StereoAtomRemoval{StereoAtomHandle::id(*h), AtomHandle::id(v.site), ligand_handles(v.ligands), *v.form});
    }
    return {};
  }

  Result<void> add_or_remove(const StereoBondDelta& d) {
    if (const auto* a = d.get_if<StereoBondDelta::Add>()) {
      // The site is a bond and may itself be created by the reaction. Its ordinal is usable
      // because AddBonds stands ahead of the relation additions in the final batch.
      auto site = bond_handle(a->incidence.site);
      if (!site) return std::unexpected(std::move(site.error()));
      auto ligands = ligand_handles_of(a->incidence.ligands);
      if (!ligands) return std::unexpected(std::move(ligands.error()));
      record_created(a->id, addition_.created_stereo_bonds());
      addition_.add_stereo_bond(*site, std::move(*ligands), a->attributes);
    } else if (d.kind() == StereoBondDelta::Kind::Remove) {
      auto h = host_of(d.id());
      if (!h) return std::unexpected(std::move(h.error()));
      const StereoBondView v = host_.stereo_bond(*h);
      stereo_bond_removals_.push_back(
          StereoBondRemoval{StereoBondHandle::id(*h), BondHandle::id(v.site), ligand_handles(v.ligands), *v.form});
    }
    return {};
  }

  // ----- step 5

  template <class Id>
  Result<void> require_images() const {
    // Asks for an image of each lhs entity of the family, not just of those the constraints name.
    // A partial match is thus refused with InconsistentCorrespondence as soon as the reaction has
    // a constraint delta; without one this test does not run.
    const std::size_t n = FamilyOf<Id>::count(lhs_);
    for (std::size_t i = 0; i < n; ++i)
      if (auto h = host_of(Id::from_index(i)); !h) return std::unexpected(std::move(h.error()));
    return {};
  }

  template <class Id>
  std::optional<EntityHandle> handle_for(Id id) const {
    // The lhs count divides the id space. With three dative bonds in the lhs, ids 0 to 2 are
    // looked up in the match, while 3 and above must have been created by the reaction. Testing
    // this first keeps a pattern entity without an image from being searched for among the created
    // ones.
    if (id.index() < FamilyOf<Id>::count(lhs_)) {
      const auto image = FamilyOf<Id>::list(match_).right_of(id);
      if (!image) return std::nullopt;
      return EntityHandle(EditHandle<Id>::id(*image));
    }
    if constexpr (std::is_same_v<Id, AtomId>) {
      // Atoms and bonds take their ordinals from the sorted creation lists, because they are
      // created in ascending id order. Relations are created in delta order, so theirs have to
      // come from the recorded pairs.
      if (const auto k = atom_ordinal(id)) return EntityHandle(AtomHandle::new_(*k));
    } else if constexpr (std::is_same_v<Id, BondId>) {
      if (const auto k = bond_ordinal(id)) return EntityHandle(BondHandle::new_(*k));
    } else {
      for (const auto& [rid, ordinal] : created_relations_[FamilyOf<Id>::index])
        if (rid == id.value) return EntityHandle(EditHandle<Id>::new_(ordinal));
    }
    return std::nullopt;
  }

  Result<void> constraint_edits() {
    // Each further test runs only while the previous ones succeeded, so the first missing entity,
    // in the order of the families listed here, is the one reported.
    Result<void> r = require_images<AtomId>();
    if (r) r = require_images<BondId>();
    if (r) r = require_images<DativeBondId>();
    if (r) r = require_images<AromaticSystemId>();
    if (r) r = require_images<MulticenterBondId>();
    if (r) r = require_images<NoncovalentBondId>();
    if (r) r = require_images<StereoAtomId>();
    if (r) r = require_images<StereoBondId>();
    if (!r) return r;
    const auto lookup = [this](const Entity& e) -> std::optional<EntityHandle> {
      return std::visit([this](auto id) { return handle_for(id); }, e.node());
    };
    for (const ConstraintDelta* d : constraint_deltas_) {
      // Rewrites the constraint from reaction ids to batch handles by means of the lookup. A
      // failed conversion is reported as InternalInvariant, because the caller has already
      // answered for the integrity of the deltas.
      auto edit_value = ConstraintEdit::new_(d->constraint(), lookup);
      if (!edit_value) return std::unexpected(internal_invariant());
      switch (d->kind()) {
        // Additions and removals go into the same batch part in list order, so their relative
        // order in the reaction is kept.
        case ConstraintDelta::Kind::Add: constraint_.add_molecule_constraint(std::move(*edit_value)); break;
        case ConstraintDelta::Kind::Remove: constraint_.remove_molecule_constraint(std::move(*edit_value)); break;
      }
    }
    return {};
  }

  const Reaction& reaction_;
  const Molecule& lhs_;
  const Molecule& host_;
  const MoleculeCorrespondence& match_;

  // Filled in step 2 in delta order, sorted at the start of step 4, and used for look-ups by id
  // after that.
  std::vector<CreatedAtom> created_atoms_;
  std::vector<CreatedBond> created_bonds_;
  // Per family (indexed as Entity's kinds): reaction id and creation ordinal
  // of the relations the addition batch creates.
  std::array<std::vector<std::pair<std::uint32_t, std::uint64_t>>, entity_kind_count> created_relations_;
  // The removal sets hold host ids and serve the dangling check. The removal edits are built
  // separately, from the topology lists for bonds and the per-family removal lists for relations.
  IdSet<BondId> removed_bonds_;
  IdSet<DativeBondId> removed_dative_;
  IdSet<AromaticSystemId> removed_aromatic_;
  IdSet<MulticenterBondId> removed_multicenter_;
  IdSet<NoncovalentBondId> removed_noncovalent_;
  IdSet<StereoAtomId> removed_stereo_atoms_;
  IdSet<StereoBondId> removed_stereo_bonds_;
  std::vector<AtomId> deleted_atoms_;
  std::vector<AtomHandle> topology_atoms_;
  std::vector<BondHandle> topology_bonds_;
  std::vector<DativeBondRemoval> dative_removals_;
  std::vector<AromaticSystemRemoval> aromatic_removals_;
  std::vector<MulticenterBondRemoval> multicenter_removals_;
  std::vector<NoncovalentBondRemoval> noncovalent_removals_;
  std::vector<StereoAtomRemoval> stereo_atom_removals_;
  std::vector<StereoBondRemoval> stereo_bond_removals_;
  // Not owning: the pointers lead into the delta list held by run() and are valid for that call
  // only.
  std::vector<const ConstraintDelta*> constraint_deltas_;
  // The four parts are filled independently and joined at the end in an order that run() sets, so
  // a step may push to any of them without regard to when the others are filled.
  Edits modification_;
  Edits addition_;
  Edits constraint_;
  Edits removal_;
};

}  // namespace

std::expected<ReactionDerivation, ApplyError> apply_at_canonical(const Reaction& reaction, const Molecule& host,
                                                                 const MoleculeCorrespondence& match, Deltas deltas) {
  // A fresh Rewriter per call keeps matches apart: nothing collected for one firing can reach the
  // next. The deltas are moved in because run() rewrites them, so a caller with several matches
  // has to pass a copy for each.
  return Rewriter(reaction, host, match).run(std::move(deltas));
}

}  // namespace vesk::ir
