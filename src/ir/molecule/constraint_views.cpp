/*
 * Answers constraint questions about single entities of a molecule, from atoms and bonds to
 * electron systems and stereo entities. A view holds a pointer to the molecule and an id, so the
 * molecule must outlive it. Asserted values are looked up in the entity's stored form, while
 * derived ones are computed from the structure, for atoms largely through the functions of
 * atom_counts. Where the structure is silent, a partial reading leaves the value out and a
 * complete reading usually states the absence. For atoms and bonds, satisfies joins stored and
 * complete derived values entry by entry, and ring keys need with_rings to be called first.
 */
#include "vesk/ir/molecule/constraint_views.hpp"

#include <cstdint>
#include <vector>

#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/ring_set.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace vesk::ir {
namespace {

using AKind = AtomConstraintFamily::Kind;
using BKind = BondConstraintFamily::Kind;
using DKind = DativeBondConstraintFamily::Kind;
using AF = AtomConstraintFamily;
using BF = BondConstraintFamily;

// Ring kinds cannot be computed without a ring set, so a missing one is a hard stop and not an
// undetermined value.
const RingSet& ring_context(const RingSet* rings) {
  if (rings == nullptr) [[unlikely]]
    stop("ring constraint key requires ring context (with_rings)");
  return *rings;
}

// The stereo flag of a stereo entity on the site: no kind gives Undetermined,
// the flag's own kind Stereo of a copy of the coset, another kind NotStereo.
template <class Flag, class View>
Flag flag_of(const View& v) {
  const auto* k = v.form->configuration.as_kinded();
  if (k == nullptr) return Flag::undetermined();
  if (k->kind != Flag::kind) return Flag::not_stereo();
  return Flag::stereo(k->coset);
}

AtomConstraintForm undetermined_atom_entry(const AtomConstraintKey& key) {
  switch (key.kind()) {
    case AKind::Valence: return AF::Valence{NumForm()};
    case AKind::DonatedPairs: return AF::DonatedPairs{NumForm()};
    case AKind::AcceptedPairs: return AF::AcceptedPairs{NumForm()};
    case AKind::AromaticValence: return AF::AromaticValence{AromaticValenceForm::undetermined()};
    case AKind::MulticenterValence: return AF::MulticenterValence{MulticenterValenceForm::undetermined()};
    case AKind::TetrahedralStereo: return AF::TetrahedralStereo{TetrahedralStereoForm::undetermined()};
    case AKind::Degree: return AF::Degree{NumForm()};
    case AKind::TotalDegree: return AF::TotalDegree{NumForm()};
    case AKind::TotalValence: return AF::TotalValence{NumForm()};
    case AKind::RingDegree: return AF::RingDegree{NumForm()};
    case AKind::RingValence: return AF::RingValence{NumForm()};
    case AKind::TotalHydrogens: return AF::TotalHydrogens{NumForm()};
    // The scope is dereferenced without a test, so a RingMembership key must carry one.
    case AKind::RingMembership: return AF::RingMembership{RingMembershipForm{*key.scope(), NumForm()}};
  }
  stop("unknown atom constraint kind");
}

BondConstraintForm undetermined_bond_entry(const BondConstraintKey& key) {
  switch (key.kind()) {
    case BKind::Aromatic: return BF::Aromatic{BooleanForm::undetermined()};
    case BKind::CisTransStereo: return BF::CisTransStereo{CisTransStereoForm::undetermined()};
    case BKind::RingMembership: return BF::RingMembership{RingMembershipForm{*key.scope(), NumForm()}};
  }
  stop("unknown bond constraint kind");
}

// Whether every pattern entry matches the entity's effective value for its
// key: the meet of the stored and the complete derived entry, whichever of
// the two exists, or the undetermined entry of the key's kind.
template <class Set, class Stored, class Derived, class Undetermined>
bool satisfies_by(const Set& pattern, Stored&& stored, Derived&& derived, Undetermined&& undetermined) {
  // An empty pattern is satisfied, and the loop ends at the first entry that fails.
  for (const auto& e : pattern.entries()) {
    const auto k = key(e);
    const auto* a = stored(k);
    // This runs even when a stored entry exists, so a ring key needs its ring context in both
    // cases.
    const auto d = derived(k);
    if (a != nullptr && d) {
      // Stored and derived values must be compatible before the pattern is consulted: an empty
      // meet fails the entry even if the pattern would match one of the two.
      const auto target = meet(*a, *d);
      if (!target || !matches(e, *target)) return false;
    } else if (a != nullptr) {
      if (!matches(e, *a)) return false;
    } else if (d) {
      if (!matches(e, *d)) return false;
    } else if (!matches(e, undetermined(k))) {
      return false;
    }
  }
  return true;
}

// The first aromatic system holding the atom.
std::optional<graph::RelationId> first_system(const Molecule& m, NodeId n) {
  const auto incident = m.aromatic_systems().incidence().incident(n);
  if (incident.empty()) return std::nullopt;
  return incident.front();
}

// Reports through literal whether counts exist, since a sum of 0 alone could not tell an empty
// list from open counts. Counts 1, 1, 2 give 4 with literal true; a null list gives 0 with literal
// false. Unsigned addition makes overflow wrap instead of being undefined.
std::int64_t literal_sum(const ElectronCountsForm& electrons, bool& literal) {
  const auto* counts = electrons.counts();
  literal = counts != nullptr;
  std::uint64_t sum = 0;
  if (counts != nullptr)
    for (std::int64_t c : *counts) sum += static_cast<std::uint64_t>(c);
  return static_cast<std::int64_t>(sum);
}

}  // namespace

// --- Atoms ---------------------------------------------------------------------

AtomConstraintsView::AtomConstraintsView(const Molecule& m, AtomId id) : molecule_(&m), id_(id) {
  (void)detail::atom_node(m, id);
}

// Returns a copy and leaves this view as it was. Only the address of the ring set is kept, so the
// set must outlive the copy.
AtomConstraintsView AtomConstraintsView::with_rings(const RingSet& rings) const {
  AtomConstraintsView v = *this;
  v.rings_ = &rings;
  return v;
}

// Null means that nothing is stored for the key; no default is filled in, unlike in
// asserted_complete.
const AtomConstraintForm* AtomConstraintsView::asserted(const AtomConstraintKey& key) const {
  return molecule_->atom_forms()[id_.index()].constraints.get(key);
}

const TetrahedralStereoForm* AtomConstraintsView::tetrahedral_stereo() const {
  return molecule_->atom_forms()[id_.index()].constraints.tetrahedral_stereo();
}

// A stored entry wins; otherwise the kind decides what its absence means. Donated and accepted
// pairs read as 0, multicenter valence as absent and tetrahedral stereo as not stereo. Kinds such
// as Degree or RingMembership have no such default and stay empty.
std::optional<AtomConstraintForm> AtomConstraintsView::asserted_complete(const AtomConstraintKey& key) const {
  if (const auto* stored = asserted(key)) return *stored;
  switch (key.kind()) {
    case AKind::DonatedPairs: return AF::DonatedPairs{NumForm::lit(0)};
    case AKind::AcceptedPairs: return AF::AcceptedPairs{NumForm::lit(0)};
    case AKind::AromaticValence:
      // One neighboring bond asserted aromatic is enough to make the entry present, but it says
      // nothing about the number, which stays undetermined. The flag has to equal a literal true,
      // so an undetermined one does not count.
      for (const NeighborView nb : molecule_->neighbors(id_))
        if (molecule_->bond_forms()[nb.bond.index()].constraints.aromatic() == BooleanForm::lit(true))
          return AF::AromaticValence{AromaticValenceForm::present(NumForm())};
      return AF::AromaticValence{AromaticValenceForm::absent()};
    case AKind::MulticenterValence: return AF::MulticenterValence{MulticenterValenceForm::absent()};
    case AKind::TetrahedralStereo: return AF::TetrahedralStereo{TetrahedralStereoForm::not_stereo()};
    case AKind::Valence:
    case AKind::Degree:
    case AKind::TotalDegree:
    case AKind::TotalValence:
    case AKind::RingDegree:
    case AKind::RingValence:
    case AKind::TotalHydrogens:
    case AKind::RingMembership: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<AtomConstraintForm> AtomConstraintsView::derived(const AtomConstraintKey& key) const {
  return derive(key, Reading::Partial);
}

std::optional<AtomConstraintForm> AtomConstraintsView::derived_complete(const AtomConstraintKey& key) const {
  return derive(key, Reading::Complete);
}

// Partial and Complete differ only where the structure is silent. For an atom without dative
// bonds, DonatedPairs gives nothing under Partial and 0 under Complete; aromatic and multicenter
// valence go from nothing to absent, and stereo from nothing to not stereo. The remaining kinds
// ignore the reading. Asserted entries are not looked up here, which lets satisfies compare the
// two sources.
std::optional<AtomConstraintForm> AtomConstraintsView::derive(const AtomConstraintKey& key, Reading reading) const {
  const Molecule& m = *molecule_;
  const AtomId a = id_;
  const NodeId n(a.value);
  const bool complete = reading == Reading::Complete;
  switch (key.kind()) {
    case AKind::Valence: return AF::Valence{valence(m, a)};
    case AKind::DonatedPairs:
      // The incidence covers both roles, so an atom that only accepts still gets a DonatedPairs of
      // 0 under Partial.
      if (!complete && !m.dative_bonds().incidence().has_incident(n)) return std::nullopt;
      return AF::DonatedPairs{donated_pairs(m, a)};
    case AKind::AcceptedPairs:
      if (!complete && !m.dative_bonds().incidence().has_incident(n)) return std::nullopt;
      return AF::AcceptedPairs{accepted_pairs(m, a)};
    case AKind::AromaticValence:
      // The entry can be present with an undetermined number: membership is known from the system
      // even when its electron counts are open.
      if (is_in_aromatic_system(m, a)) return AF::AromaticValence{AromaticValenceForm::present(aromatic_valence(m, a))};
      if (!complete) return std::nullopt;
      return AF::AromaticValence{AromaticValenceForm::absent()};
    case AKind::MulticenterValence:
      if (m.multicenter_bonds().incidence().has_incident(n))
        return AF::MulticenterValence{MulticenterValenceForm::present(multicenter_valence(m, a))};
      if (!complete) return std::nullopt;
      return AF::MulticenterValence{MulticenterValenceForm::absent()};
    case AKind::TetrahedralStereo: {
      // A stereo entity on the atom does not guarantee a stereo flag; its configuration may have
      // no kind or another kind, which flag_of turns into undetermined or not stereo.
      if (const auto on = StereoAtomViews(m).at(a)) return AF::TetrahedralStereo{flag_of<TetrahedralStereoForm>(*on)};
      if (!complete) return std::nullopt;
      return AF::TetrahedralStereo{TetrahedralStereoForm::not_stereo()};
    }
    case AKind::Degree: return AF::Degree{degree(m, a)};
    case AKind::TotalDegree: return AF::TotalDegree{total_degree(m, a)};
    case AKind::TotalValence: return AF::TotalValence{total_valence(m, a)};
    // This and the other ring kinds stop under both readings if with_rings was not used.
    case AKind::RingDegree: return AF::RingDegree{ring_degree(m, ring_context(rings_), a)};
    case AKind::RingValence: return AF::RingValence{ring_valence(m, ring_context(rings_), a)};
    case AKind::TotalHydrogens: return AF::TotalHydrogens{total_hydrogens(m, a)};
    case AKind::RingMembership: {
      const RingScope scope = *key.scope();
      return AF::RingMembership{
          RingMembershipForm{scope, NumForm::lit(ring_context(rings_).atom_ring_membership(a, scope))}};
    }
  }
  stop("unknown atom constraint kind");
}

// Uses the complete derivation, so a pattern can match values that were never asserted:
// DonatedPairs 0 is met by an atom with no dative bonds and no stored entry for that key.
bool AtomConstraintsView::satisfies(const AtomConstraintsForm& pattern) const {
  return satisfies_by(
      pattern, [&](const AtomConstraintKey& k) { return asserted(k); },
      [&](const AtomConstraintKey& k) { return derived_complete(k); }, undetermined_atom_entry);
}

// --- Bonds ---------------------------------------------------------------------

BondConstraintsView::BondConstraintsView(const Molecule& m, BondId id) : molecule_(&m), id_(id) {
  (void)detail::bond_edge(m, id);
}

BondConstraintsView BondConstraintsView::with_rings(const RingSet& rings) const {
  BondConstraintsView v = *this;
  v.rings_ = &rings;
  return v;
}

const BondConstraintForm* BondConstraintsView::asserted(const BondConstraintKey& key) const {
  return molecule_->bond_forms()[id_.index()].constraints.get(key);
}

BooleanForm BondConstraintsView::aromatic() const {
  return molecule_->bond_forms()[id_.index()].constraints.aromatic();
}

const CisTransStereoForm* BondConstraintsView::cis_trans_stereo() const {
  return molecule_->bond_forms()[id_.index()].constraints.cis_trans_stereo();
}

std::optional<BondConstraintForm> BondConstraintsView::derived(const BondConstraintKey& key) const {
  return derive(key, Reading::Partial);
}

std::optional<BondConstraintForm> BondConstraintsView::derived_complete(const BondConstraintKey& key) const {
  return derive(key, Reading::Complete);
}

// Aromatic is decided by whether both endpoints share a system, not by the stored flag that
// aromatic() returns. Without a shared system, Partial gives nothing and Complete a literal false;
// cis-trans stereo follows the same scheme. RingMembership is the same literal under both readings
// and needs the ring set.
std::optional<BondConstraintForm> BondConstraintsView::derive(const BondConstraintKey& key, Reading reading) const {
  const bool complete = reading == Reading::Complete;
  switch (key.kind()) {
    case BKind::Aromatic:
      if (is_in_aromatic_system(*molecule_, id_)) return BF::Aromatic{BooleanForm::lit(true)};
      if (!complete) return std::nullopt;
      return BF::Aromatic{BooleanForm::lit(false)};
    case BKind::CisTransStereo:
      if (const auto on = StereoBondViews(*molecule_).at(id_))
        return BF::CisTransStereo{flag_of<CisTransStereoForm>(*on)};
      if (!complete) return std::nullopt;
      return BF::CisTransStereo{CisTransStereoForm::not_stereo()};
    case BKind::RingMembership: {
      const RingScope scope = *key.scope();
      return BF::RingMembership{
          RingMembershipForm{scope, NumForm::lit(ring_context(rings_).bond_ring_membership(id_, scope))}};
    }
  }
  stop("unknown bond constraint kind");
}

// A bond asserted aromatic whose endpoints share no system brings a stored true and a derived
// false, so the result hinges on their meet before the pattern is looked at.
bool BondConstraintsView::satisfies(const BondConstraintsForm& pattern) const {
  return satisfies_by(
      pattern, [&](const BondConstraintKey& k) { return asserted(k); },
      [&](const BondConstraintKey& k) { return derived_complete(k); }, undetermined_bond_entry);
}

// --- Dative bonds ----------------------------------------------------------------

DativeBondConstraintsView::DativeBondConstraintsView(const Molecule& m, DativeBondId id) : molecule_(&m), id_(id) {
  (void)m.dative_bond(id);
}

std::optional<DativeBondConstraintForm> DativeBondConstraintsView::derived(const DativeBondConstraintKey& key) const {
  return derive(key, Reading::Partial);
}

std::optional<DativeBondConstraintForm> DativeBondConstraintsView::derived_complete(
    const DativeBondConstraintKey& key) const {
  return derive(key, Reading::Complete);
}

// Aromatic is true when the donor's first aromatic system is also the acceptor's first. If both
// are in system 0 the answer is true under either reading; if the donor is in none, Partial gives
// nothing and Complete gives false.
std::optional<DativeBondConstraintForm> DativeBondConstraintsView::derive(const DativeBondConstraintKey& key,
                                                                          Reading reading) const {
  switch (key.kind()) {
    case DKind::Aromatic: {
      const DativeBondView v = molecule_->dative_bond(id_);
      // With several donors there is no single donor-acceptor pair to judge, so even the complete
      // reading gives nothing.
      if (v.donors.size() != 1) return std::nullopt;
      const auto donor = first_system(*molecule_, v.donors[0]);
      const auto acceptor = first_system(*molecule_, NodeId(v.acceptor.value));
      if (donor && acceptor && *donor == *acceptor) return DativeBondConstraintFamily::Aromatic{BooleanForm::lit(true)};
      if (reading == Reading::Partial) return std::nullopt;
      return DativeBondConstraintFamily::Aromatic{BooleanForm::lit(false)};
    }
    // Not derived under either reading; callers must take the empty result as unknown, not as
    // zero.
    case DKind::RingMembership: return std::nullopt;
  }
  return std::nullopt;
}

// --- Electron systems --------------------------------------------------------------

AromaticSystemConstraintsView::AromaticSystemConstraintsView(const Molecule& m, AromaticSystemId id)
    : molecule_(&m), id_(id) {
  (void)m.aromatic_system(id);
}

// Adds up the electron counts of the system's members. Open counts give an undetermined form,
// which keeps them apart from a true total of 0.
NumForm AromaticSystemConstraintsView::derived_complete() const {
  bool literal = false;
  const std::int64_t sum = literal_sum(molecule_->aromatic_system(id_).form->electrons, literal);
  return literal ? NumForm::lit(sum) : NumForm();
}

MulticenterBondConstraintsView::MulticenterBondConstraintsView(const Molecule& m, MulticenterBondId id)
    : molecule_(&m), id_(id) {
  (void)m.multicenter_bond(id);
}

NumForm MulticenterBondConstraintsView::derived_complete() const {
  bool literal = false;
  const std::int64_t sum = literal_sum(molecule_->multicenter_bond(id_).form->electrons, literal);
  return literal ? NumForm::lit(sum) : NumForm();
}

// --- Noncovalent bonds ---------------------------------------------------------------

NoncovalentBondConstraintsView::NoncovalentBondConstraintsView(const Molecule& m, NoncovalentBondId id)
    : molecule_(&m), id_(id) {
  (void)m.noncovalent_bond(id);
}

// Tells whether the two atoms lie in one covalently connected part. With bonds 0-1 and 1-2 and
// atom 3 apart, the pair 0 and 2 gives true, while 0 and 3 empties the stack and gives false. The
// answer is a literal on every path because it rests on connectivity alone, not on bond orders.
BooleanForm NoncovalentBondConstraintsView::derived_complete() const {
  const auto [from, to] = molecule_->noncovalent_bond(id_).atoms;
  // The loop compares only neighbors with the target, so an isolated atom paired with itself would
  // otherwise come out false.
  if (from == to) return BooleanForm::lit(true);
  // Depth-first over covalent bonds, explicit stack, one visited flag per atom.
  const auto& record = molecule_->graph().record();
  // Sized by atoms but indexed by nodes, which requires both to share one numbering.
  std::vector<std::uint8_t> visited(molecule_->atom_count(), 0);
  std::vector<NodeId> stack{NodeId(from.value)};
  visited[from.index()] = 1;
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    for (const graph::Neighbor& nb : record.run(n)) {
      if (nb.node.value == to.value) return BooleanForm::lit(true);
      // Marking an atom when it is pushed, not when it is popped, keeps it from entering the stack
      // twice and lets the search end on cyclic graphs.
      if (visited[nb.node.index()] == 0) {
        visited[nb.node.index()] = 1;
        stack.push_back(nb.node);
      }
    }
  }
  return BooleanForm::lit(false);
}

// --- Stereo entities -------------------------------------------------------------------

StereoAtomConstraintsView::StereoAtomConstraintsView(const Molecule& m, StereoAtomId id) : molecule_(&m), id_(id) {
  // Checking the id at construction lets asserted go straight to the entity without a test of its
  // own.
  if (!StereoAtomViews(m).get(id)) [[unlikely]]
    stop("stereo atom id must refer to a stereo atom in this molecule");
}

const StereoAtomConstraintForm* StereoAtomConstraintsView::asserted(const StereoAtomConstraintKey& key) const {
  return molecule_->stereo_atom(id_).form->constraints.get(key);
}

StereoBondConstraintsView::StereoBondConstraintsView(const Molecule& m, StereoBondId id) : molecule_(&m), id_(id) {
  if (!StereoBondViews(m).get(id)) [[unlikely]]
    stop("stereo bond id must refer to a stereo bond in this molecule");
}

const StereoBondConstraintForm* StereoBondConstraintsView::asserted(const StereoBondConstraintKey& key) const {
  return molecule_->stereo_bond(id_).form->constraints.get(key);
}

}  // namespace vesk::ir
