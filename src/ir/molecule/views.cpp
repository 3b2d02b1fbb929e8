/*
 * Implements the read side of a molecule: small views of atoms, bonds and relations, plus
 * collections that look them up by index, by incident atom or by participants. A Molecule accessor
 * builds a collection over the molecule, and the collection turns public ids into graph nodes or
 * edges, queries the graph or a relation set, and wraps the numbers it gets back as typed ids. The
 * view-returning lookups then fetch each view from the molecule by id. Lookups that may find
 * nothing return an empty optional, while incidence queries return vectors. Ring queries also
 * carry an enumerated ring set, which their views point into.
 */
#include "vesk/ir/molecule/views.hpp"

#include <algorithm>
#include <unordered_set>

#include "vesk/chem/permutation.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/stereo/coset.hpp"

namespace vesk::ir {
namespace {

using detail::atom_node;
using detail::bond_edge;

// A relation and its public id share one number, so relation 3 of the dative set becomes
// DativeBondId 3. Nothing here records which set the relations came from, so the caller must name
// the matching Id type.
template <class Id>
std::vector<Id> ids_of(std::span<const graph::RelationId> rs) {
  std::vector<Id> out;
  out.reserve(rs.size());
  for (graph::RelationId r : rs) out.push_back(Id(r.value));
  return out;
}

// Calls get once per id and keeps the order, so the result lines up index by index with ids. View
// has to be spelled out by the caller because it can't be deduced from the arguments.
template <class View, class Id, class Get>
std::vector<View> views_of(const std::vector<Id>& ids, Get&& get) {
  std::vector<View> out;
  out.reserve(ids.size());
  for (Id id : ids) out.push_back(get(id));
  return out;
}

// Ligands of other kinds are dropped and the rest keep their frame order, so the result can be
// shorter than the frame and positions in it are not frame positions.
std::vector<StereoLigand> atom_kind_ligands(std::span<const StereoLigand> frame) {
  std::vector<StereoLigand> out;
  for (const StereoLigand& l : frame)
    if (l.kind == StereoLigandKind::Atom) out.push_back(l);
  return out;
}

// `first` (one or two atoms), then the atom of every ligand, each once.
std::vector<AtomId> frame_atom_ids(std::vector<AtomId> first, std::span<const StereoLigand> frame) {
  // The search covers atoms appended earlier in the loop as well as the seed, and ligands are not
  // filtered by kind. With seed {4} and ligand atoms 1, 4, 2, 1 the result is 4, 1, 2.
  for (const StereoLigand& l : frame)
    if (std::find(first.begin(), first.end(), l.atom_id) == first.end()) first.push_back(l.atom_id);
  return first;
}

// The configuration of a stereo view re-expressed in the caller's ligand
// order: the permutation carrying the frame onto the list, applied to the
// coset under the configuration's kind.
template <class Form>
std::optional<StereoCoset> coset_for_frame(const Form& form, std::span<const StereoLigand> frame,
                                           std::span<const StereoLigand> ligands) {
  const std::vector<StereoLigand> wanted(ligands.begin(), ligands.end());
  const auto permutation = Permutation::between(frame, wanted);
  // A list that can't be matched to the frame is an ordinary outcome for the caller, so it gives
  // an empty result, unlike the missing kind below, which stops.
  if (!permutation) return std::nullopt;
  const auto* kinded = form.configuration.as_kinded();
  // The kind is needed to apply the permutation, so a configuration without one breaks a rule that
  // stereo views rely on.
  if (kinded == nullptr) [[unlikely]]
    stop("stereo view has a concrete coset");
  return coset_apply_permutation(kinded->coset, *permutation, kinded->kind);
}

// Needed because inside AtomView::is_ground the member name hides the free is_ground, so an
// unqualified call there would not reach the overload for constraints.
bool constraints_ground(const AtomConstraintsForm& c) { return is_ground(c); }

bool lit(const NumForm& f) { return f.kind() == NumForm::Kind::Lit; }

std::vector<NodeId> nodes_of(const Molecule& m, std::span<const AtomId> atoms) {
  std::vector<NodeId> out;
  out.reserve(atoms.size());
  for (AtomId a : atoms) out.push_back(atom_node(m, a));
  return out;
}

}  // namespace

// --- Single views -------------------------------------------------------------

NumForm AtomView::valence() const { return ir::valence(*molecule, id); }
// The ir:: prefix picks the free function; without it the name would resolve to this member. The
// same holds for the neighbouring one-line forwards.
NumForm AtomView::heavy_atom_degree() const { return ir::heavy_atom_degree(*molecule, id); }
NumForm AtomView::heavy_atom_valence() const { return ir::heavy_atom_valence(*molecule, id); }
NumForm AtomView::total_hydrogens() const { return ir::total_hydrogens(*molecule, id); }
NumForm AtomView::aromatic_valence() const { return ir::aromatic_valence(*molecule, id); }
NumForm AtomView::accepted_pairs() const { return ir::accepted_pairs(*molecule, id); }
bool AtomView::is_in_aromatic_system() const { return ir::is_in_aromatic_system(*molecule, id); }

// An atom is ground only when every field tested here is settled; one non-literal count, such as
// implicit hydrogens, makes the whole atom non-ground even if the element and charge are literal.
bool AtomView::is_ground() const {
  const AtomForm& a = *form;
  // Mass is the one field with two accepted kinds: Natural counts as settled just as a literal
  // mass does.
  const auto mass = a.isotope_mass.kind();
  return a.element.kind() == ElementForm::Kind::Lit &&
         (mass == IsotopeMassForm::Kind::Natural || mass == IsotopeMassForm::Kind::Lit) && lit(a.charge) &&
         lit(a.implicit_hydrogens) && lit(a.lone_pairs) && lit(a.unpaired_electrons.count) &&
         lit(a.unpaired_electrons.multiplicity) && constraints_ground(a.constraints);
}

// Ids come in neighbour order and are not sorted, whereas BondViews::incident_ids returns the same
// bonds in ascending id order.
std::vector<BondId> AtomView::bond_ids() const {
  std::vector<BondId> out;
  for (const NeighborView nb : molecule->neighbors(id)) out.push_back(nb.bond);
  return out;
}

std::vector<DativeBondView> AtomView::dative_bonds() const { return DativeBondViews(*molecule).incident(id); }

bool BondView::is_in_aromatic_system() const { return ir::is_in_aromatic_system(*molecule, id); }

std::vector<StereoLigand> StereoAtomView::atom_ligands() const { return atom_kind_ligands(ligands); }
std::vector<StereoLigand> StereoBondView::atom_ligands() const { return atom_kind_ligands(ligands); }
std::vector<AtomId> StereoAtomView::atom_ids() const { return frame_atom_ids({site}, ligands); }
// Both ends of the site bond lead the list, followed by ligand atoms not yet present. For a bond
// between 1 and 2 with ligand atoms 0, 2, 3 the result is 1, 2, 0, 3.
std::vector<AtomId> StereoBondView::atom_ids() const {
  const auto ends = molecule->bond(site).atom_ids();
  return frame_atom_ids({ends[0], ends[1]}, ligands);
}
// The order of wanted matters: the coset returned describes the configuration as read in that
// order, not in the order of the view's own ligands.
std::optional<StereoCoset> StereoAtomView::coset_for(std::span<const StereoLigand> wanted) const {
  return coset_for_frame(*form, ligands, wanted);
}
std::optional<StereoCoset> StereoBondView::coset_for(std::span<const StereoLigand> wanted) const {
  return coset_for_frame(*form, ligands, wanted);
}

// --- Molecule accessors ---------------------------------------------------------

AtomViews Molecule::atom_views() const { return AtomViews(*this); }
BondViews Molecule::bond_views() const { return BondViews(*this); }
DativeBondViews Molecule::dative_bond_views() const { return DativeBondViews(*this); }
AromaticSystemViews Molecule::aromatic_system_views() const { return AromaticSystemViews(*this); }
MulticenterBondViews Molecule::multicenter_bond_views() const { return MulticenterBondViews(*this); }
NoncovalentBondViews Molecule::noncovalent_bond_views() const { return NoncovalentBondViews(*this); }
StereoAtomViews Molecule::stereo_atom_views() const { return StereoAtomViews(*this); }
StereoBondViews Molecule::stereo_bond_views() const { return StereoBondViews(*this); }

NeighborViews Molecule::neighbors(AtomId id) const { return NeighborViews(graph().record().run(atom_node(*this, id))); }

// Rings are enumerated anew on each call and handed to the returned object, so keep that object
// when asking several ring questions.
RingViews Molecule::rings(std::size_t max_size, bool relevant) const {
  return RingViews(RingSet::enumerate(graph(), max_size, relevant), *this);
}

// --- Collections ----------------------------------------------------------------

std::optional<AtomView> AtomViews::get(AtomId id) const {
  // Indices start at zero, so with five atoms index 4 is found and 5 gives an empty result. The
  // test must precede the fetch, and the other collections' get methods follow the same pattern.
  if (id.index() >= len()) return std::nullopt;
  return m_->atom(id);
}

std::optional<BondView> BondViews::get(BondId id) const {
  if (id.index() >= len()) return std::nullopt;
  return m_->bond(id);
}

std::vector<BondId> BondViews::incident_ids(AtomId atom) const {
  std::vector<BondId> out;
  for (const NeighborView nb : m_->neighbors(atom)) out.push_back(nb.bond);
  // Sorting makes the order depend on bond ids alone, not on how the neighbours are stored;
  // incident inherits this order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<BondView> BondViews::incident(AtomId atom) const {
  return views_of<BondView>(incident_ids(atom), [&](BondId id) { return m_->bond(id); });
}

std::optional<BondId> BondViews::of_id(AtomId a, AtomId b) const {
  const auto e = m_->graph().find_edge(atom_node(*m_, a), atom_node(*m_, b));
  if (!e) return std::nullopt;
  // Edge and bond numbers coincide, so the edge value is used directly as the bond id.
  return BondId(e->value);
}

std::optional<DativeBondView> DativeBondViews::get(DativeBondId id) const {
  if (id.index() >= len()) return std::nullopt;
  return m_->dative_bond(id);
}

// Ids keep the order of the incidence index, with no sort here. The aromatic, multicenter,
// noncovalent and stereo atom versions work the same way.
std::vector<DativeBondId> DativeBondViews::incident_ids(AtomId atom) const {
  return ids_of<DativeBondId>(m_->dative_bonds().incidence().incident(atom_node(*m_, atom)));
}

std::vector<DativeBondView> DativeBondViews::incident(AtomId atom) const {
  return views_of<DativeBondView>(incident_ids(atom), [&](DativeBondId id) { return m_->dative_bond(id); });
}

// The acceptor is the fixed participant and the donors form the variable group, so the roles are
// not interchangeable: acceptor 3 with donor 5 is a different query from acceptor 5 with donor 3.
std::optional<DativeBondId> DativeBondViews::of_id(AtomId acceptor, std::span<const AtomId> donors) const {
  const NodeId fixed[1] = {atom_node(*m_, acceptor)};
  const auto variable = nodes_of(*m_, donors);
  const auto r = m_->dative_bonds().find_by_participants(std::span<const NodeId>(fixed), variable);
  if (!r) return std::nullopt;
  return DativeBondId(r->value);
}

std::optional<AromaticSystemView> AromaticSystemViews::get(AromaticSystemId id) const {
  if (id.index() >= len()) return std::nullopt;
  return m_->aromatic_system(id);
}

std::vector<AromaticSystemId> AromaticSystemViews::incident_ids(AtomId atom) const {
  return ids_of<AromaticSystemId>(m_->aromatic_systems().incidence().incident(atom_node(*m_, atom)));
}

std::vector<AromaticSystemView> AromaticSystemViews::incident(AtomId atom) const {
  return views_of<AromaticSystemView>(incident_ids(atom), [&](AromaticSystemId id) { return m_->aromatic_system(id); });
}

std::optional<MulticenterBondView> MulticenterBondViews::get(MulticenterBondId id) const {
  if (id.index() >= len()) return std::nullopt;
  return m_->multicenter_bond(id);
}

std::vector<MulticenterBondId> MulticenterBondViews::incident_ids(AtomId atom) const {
  return ids_of<MulticenterBondId>(m_->multicenter_bonds().incidence().incident(atom_node(*m_, atom)));
}

std::vector<MulticenterBondView> MulticenterBondViews::incident(AtomId atom) const {
  return views_of<MulticenterBondView>(incident_ids(atom),
                                       [&](MulticenterBondId id) { return m_->multicenter_bond(id); });
}

std::optional<NoncovalentBondView> NoncovalentBondViews::get(NoncovalentBondId id) const {
  if (id.index() >= len()) return std::nullopt;
  return m_->noncovalent_bond(id);
}

std::vector<NoncovalentBondId> NoncovalentBondViews::incident_ids(AtomId atom) const {
  return ids_of<NoncovalentBondId>(m_->noncovalent_bonds().incidence().incident(atom_node(*m_, atom)));
}

std::vector<NoncovalentBondView> NoncovalentBondViews::incident(AtomId atom) const {
  return views_of<NoncovalentBondView>(incident_ids(atom),
                                       [&](NoncovalentBondId id) { return m_->noncovalent_bond(id); });
}

// Both atoms go into a single fixed group, with no variable part as in the dative lookup.
std::optional<NoncovalentBondId> NoncovalentBondViews::of_id(AtomId a, AtomId b) const {
  const NodeId ends[2] = {atom_node(*m_, a), atom_node(*m_, b)};
  const auto r = m_->noncovalent_bonds().find_by_participants(std::span<const NodeId>(ends));
  if (!r) return std::nullopt;
  return NoncovalentBondId(r->value);
}

std::optional<StereoAtomView> StereoAtomViews::get(StereoAtomId id) const {
  if (id.index() >= len()) return std::nullopt;
  return m_->stereo_atom(id);
}

// Matches are not narrowed to the site, so stereo atoms that merely have this atom as a ligand can
// appear too. Use at_id for the one centred on the atom.
std::vector<StereoAtomId> StereoAtomViews::incident_ids(AtomId atom) const {
  return ids_of<StereoAtomId>(m_->stereo_atoms().incidence().incident(atom_node(*m_, atom)));
}

std::vector<StereoAtomView> StereoAtomViews::incident(AtomId atom) const {
  return views_of<StereoAtomView>(incident_ids(atom), [&](StereoAtomId id) { return m_->stereo_atom(id); });
}

std::optional<StereoAtomId> StereoAtomViews::of_id(AtomId site, std::span<const StereoLigand> ligands) const {
  const NodeId fixed[1] = {atom_node(*m_, site)};
  const auto r = m_->stereo_atoms().find_by_participants(std::span<const NodeId>(fixed), ligands);
  if (!r) return std::nullopt;
  return StereoAtomId(r->value);
}

// Takes the first incident relation whose site is this atom. If atom 2 is a ligand in relation 0
// and the site of relation 1, relation 0 is skipped and 1 is returned.
std::optional<StereoAtomId> StereoAtomViews::at_id(AtomId atom) const {
  const StereoAtomSet& set = m_->stereo_atoms();
  const NodeId n = atom_node(*m_, atom);
  for (graph::RelationId r : set.incidence().incident(n))
    if (set.participants_1(r)[0] == n) return StereoAtomId(r.value);
  return std::nullopt;
}

std::optional<StereoAtomView> StereoAtomViews::at(AtomId atom) const {
  const auto id = at_id(atom);
  if (!id) return std::nullopt;
  return m_->stereo_atom(*id);
}

std::optional<StereoBondView> StereoBondViews::get(StereoBondId id) const {
  if (id.index() >= len()) return std::nullopt;
  return m_->stereo_bond(id);
}

// The site is the first entry of the first participant group; relations that touch the edge in
// another role are passed over.
std::vector<StereoBondId> StereoBondViews::incident_as_site_ids(BondId bond) const {
  const StereoBondSet& set = m_->stereo_bonds();
  const EdgeId e = bond_edge(*m_, bond);
  std::vector<StereoBondId> out;
  for (graph::RelationId r : set.incidence().incident_edge(e))
    if (set.participants_1(r)[0] == e) out.push_back(StereoBondId(r.value));
  return out;
}

// Merges two sources: stereo bonds whose site is a bond of this atom, then those that list the
// atom itself as a participant. A stereo bond can turn up in both, so the set of given ids keeps
// the first occurrence. If the first source yields 4 and 7 and the second 7 and 2, the result is
// 4, 7, 2.
std::vector<StereoBondId> StereoBondViews::incident_ids(AtomId atom) const {
  std::vector<StereoBondId> out;
  std::unordered_set<std::uint32_t> given;
  for (const NeighborView nb : m_->neighbors(atom))
    for (StereoBondId id : incident_as_site_ids(nb.bond))
      if (given.insert(id.value).second) out.push_back(id);
  for (graph::RelationId r : m_->stereo_bonds().incidence().incident(NodeId(atom.value)))
    if (given.insert(r.value).second) out.push_back(StereoBondId(r.value));
  return out;
}

std::vector<StereoBondView> StereoBondViews::incident(AtomId atom) const {
  return views_of<StereoBondView>(incident_ids(atom), [&](StereoBondId id) { return m_->stereo_bond(id); });
}

std::optional<StereoBondId> StereoBondViews::of_id(BondId site, std::span<const StereoLigand> ligands) const {
  const EdgeId fixed[1] = {bond_edge(*m_, site)};
  const auto r = m_->stereo_bonds().find_by_participants(std::span<const EdgeId>(fixed), ligands);
  if (!r) return std::nullopt;
  return StereoBondId(r->value);
}

// When several stereo bonds share the site, the first in incidence order wins and the others are
// not reported; incident_as_site_ids gives them all.
std::optional<StereoBondId> StereoBondViews::at_id(BondId bond) const {
  const auto on = incident_as_site_ids(bond);
  if (on.empty()) return std::nullopt;
  return on.front();
}

std::optional<StereoBondView> StereoBondViews::at(BondId bond) const {
  const auto id = at_id(bond);
  if (!id) return std::nullopt;
  return m_->stereo_bond(*id);
}

// --- Rings ------------------------------------------------------------------------

NumForm RingAtomView::ring_degree() const { return ir::ring_degree(*molecule, *rings, id); }
// The answer depends on the ring set as well as the molecule, so it may differ between views made
// with different size limits.
NumForm RingAtomView::ring_valence() const { return ir::ring_valence(*molecule, *rings, id); }

// The node is looked up only for the call's own effect and its value is dropped. No ring
// membership is tested, so a view is also made for an atom outside every ring. The view points at
// this object's ring set, so the RingViews must outlive it.
RingAtomView RingViews::atom(AtomId id) const {
  (void)atom_node(*m_, id);
  return RingAtomView{&rings_, m_, id};
}

// Follows the same lifetime rule as atom, but the view carries no molecule pointer, just the ring
// set and the bond id.
RingBondView RingViews::bond(BondId id) const {
  (void)bond_edge(*m_, id);
  return RingBondView{&rings_, id};
}

}  // namespace vesk::ir
