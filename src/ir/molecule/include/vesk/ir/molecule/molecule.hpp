#pragma once
// Molecule: one graph for atoms (nodes) and bonds (edges), the atom and bond
// form arrays, six relation sets (dative bonds, aromatic systems, multicenter
// bonds, noncovalent bonds, stereo atoms, stereo bonds) and the molecule-level
// constraint list, declared in that order.
//
// A plain value. Copying shares the graph, both form arrays and the six sets
// (reference counts only) and copies the constraint list. A change unshares
// only the part it touches, and only when another copy shares it; a copy
// never sees another copy's change. Writes go through callbacks
// (`atom_mut(id, f)`, `modify_atoms(f)` …) so that no handle into a part can
// outlive the write and reach a part a later copy shares. A callback must not
// copy the molecule it writes: such a copy would share the part being written,
// so the call stops with "molecule copied inside a callback that writes it".
//
// Relation participants are graph node ids (atoms) and, for a stereo bond's
// site, an edge id (the bond). Unordered parts (donors, members, the two ends
// of a noncovalent bond) are stored ascending; ligand frames as given.
//
// Read accessors stop with the family's message when the id is out of range
// ("atom id must refer to an atom in this molecule", …).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/cow.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/birelation_set.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/relation_set.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/graph/var_relation_set.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/entity/atom.hpp"
#include "vesk/ir/entity/bond.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/ir/entity/stereo.hpp"

namespace vesk::ir {

using graph::Graph;
using graph::StereoLigand;
using graph::StereoLigandKind;

using DativeBondSet = graph::FixedVarBirelationSet<NodeId, graph::Ordered, 1, NodeId, graph::Unordered, DativeBondForm>;
using AromaticSystemSet = graph::VarRelationSet<NodeId, graph::Unordered, AromaticSystemForm>;
using MulticenterBondSet = graph::VarRelationSet<NodeId, graph::Unordered, MulticenterBondForm>;
using NoncovalentBondSet = graph::FixedRelationSet<NodeId, graph::Unordered, NoncovalentBondForm, 2>;
using StereoAtomSet =
    graph::FixedVarBirelationSet<NodeId, graph::Ordered, 1, StereoLigand, graph::Ordered, StereoAtomForm>;
using StereoBondSet =
    graph::FixedVarBirelationSet<EdgeId, graph::Ordered, 1, StereoLigand, graph::Ordered, StereoBondForm>;

class Molecule;
class MoleculeEditor;
class RingViews;
class AtomViews;
class BondViews;
class DativeBondViews;
class AromaticSystemViews;
class MulticenterBondViews;
class NoncovalentBondViews;
class StereoAtomViews;
class StereoBondViews;
struct DativeBondView;
struct IncidenceGraph;
enum class CanonicalizeLevel : std::uint8_t;
struct MoleculeCorrespondence;
struct SubstructureMatchError;
struct SubstructureSearchConfig;

// ---------------------------------------------------------------------------
// Views: borrowed read records of one entity. They hold pointers into the
// molecule and are valid while it lives unchanged. The collections of views
// (AtomViews …) and the members defined out of line are in views.hpp.

// One entry of an atom's neighbourhood: the neighbouring atom and the bond
// that joins them.
struct NeighborView {
  AtomId atom;
  BondId bond;
  friend bool operator==(const NeighborView&, const NeighborView&) = default;
  VESK_RECORD(NeighborView, atom, bond)
};

// The neighbour entries of one atom in the graph's order (ascending by
// neighbour atom id), one per incident bond; borrows the graph's run.
class NeighborViews {
 public:
  class iterator {
   public:
    using value_type = NeighborView;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const graph::Neighbor* p) : p_(p) {}
    NeighborView operator*() const { return NeighborView{AtomId(p_->node.value), BondId(p_->edge.value)}; }
    iterator& operator++() {
      ++p_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++p_;
      return old;
    }
    friend bool operator==(iterator, iterator) = default;

   private:
    const graph::Neighbor* p_ = nullptr;
  };
  explicit NeighborViews(std::span<const graph::Neighbor> run) : run_(run) {}
  iterator begin() const { return iterator(run_.data()); }
  iterator end() const { return iterator(run_.data() + run_.size()); }
  std::size_t size() const { return run_.size(); }
  bool empty() const { return run_.empty(); }

 private:
  std::span<const graph::Neighbor> run_;
};

struct AtomView {
  const AtomForm* form;
  const Molecule* molecule;
  AtomId id;

  // Derived counts (see atom_counts.hpp): forms, undetermined where an input
  // is open.
  NumForm valence() const;
  NumForm heavy_atom_degree() const;
  NumForm heavy_atom_valence() const;
  NumForm total_hydrogens() const;
  NumForm aromatic_valence() const;
  NumForm accepted_pairs() const;
  // Whether the aromatic-system incidence lists the atom.
  bool is_in_aromatic_system() const;
  // Element literal, isotope mass natural or literal, charge, implicit
  // hydrogens, lone pairs and unpaired electrons literal, constraints ground.
  bool is_ground() const;
  // The bonds at the atom in neighbour order.
  std::vector<BondId> bond_ids() const;
  // The dative bonds incident to the atom (acceptor or donor), ascending id.
  std::vector<DativeBondView> dative_bonds() const;
};

struct BondView {
  const BondForm* form;
  const Molecule* molecule;
  std::pair<AtomId, AtomId> atoms;  // the smaller first
  BondId id;
  std::array<AtomId, 2> atom_ids() const { return {atoms.first, atoms.second}; }
  // Whether one aromatic system holds both atoms of the bond.
  bool is_in_aromatic_system() const;
};

struct DativeBondView {
  std::span<const NodeId> donors;  // ascending
  const DativeBondForm* form;
  const Molecule* molecule;
  DativeBondId id;
  AtomId acceptor;
  std::vector<AtomId> donor_ids() const;
  // The donors in stored order, then the acceptor.
  std::vector<AtomId> atom_ids() const;
};

struct AromaticSystemView {
  std::span<const NodeId> members;  // ascending
  const AromaticSystemForm* form;
  const Molecule* molecule;
  AromaticSystemId id;
  std::vector<AtomId> atom_ids() const;
};

struct MulticenterBondView {
  std::span<const NodeId> members;  // ascending
  const MulticenterBondForm* form;
  const Molecule* molecule;
  MulticenterBondId id;
  std::vector<AtomId> atom_ids() const;
};

struct NoncovalentBondView {
  const NoncovalentBondForm* form;
  const Molecule* molecule;
  std::pair<AtomId, AtomId> atoms;  // ascending
  NoncovalentBondId id;
  std::array<AtomId, 2> atom_ids() const { return {atoms.first, atoms.second}; }
};

struct StereoAtomView {
  std::span<const StereoLigand> ligands;  // frame order
  const StereoAtomForm* form;
  const Molecule* molecule;
  StereoAtomId id;
  AtomId site;
  std::vector<StereoLigand> ligand_frame() const { return {ligands.begin(), ligands.end()}; }
  // The ligands of kind Atom, and their atoms, frame order.
  std::vector<StereoLigand> atom_ligands() const;
  std::vector<AtomId> atom_ligand_ids() const;
  // The site atom, then the atom of every ligand in frame order (a virtual
  // ligand gives the atom bearing it), each atom once.
  std::vector<AtomId> atom_ids() const;
  // The configuration re-expressed for the caller's ligand order: none when
  // `ligands` is not a rearrangement of the frame. Stops with "stereo view
  // has a concrete coset" when the configuration has no stereo kind.
  std::optional<StereoCoset> coset_for(std::span<const StereoLigand> ligands) const;
};

struct StereoBondView {
  std::span<const StereoLigand> ligands;  // frame order
  const StereoBondForm* form;
  const Molecule* molecule;
  StereoBondId id;
  BondId site;
  std::vector<StereoLigand> ligand_frame() const { return {ligands.begin(), ligands.end()}; }
  std::vector<StereoLigand> atom_ligands() const;
  std::vector<AtomId> atom_ligand_ids() const;
  // The two atoms of the site bond, then the ligands' atoms, each once.
  std::vector<AtomId> atom_ids() const;
  std::optional<StereoCoset> coset_for(std::span<const StereoLigand> ligands) const;
};

// What the in-place callbacks receive: the form to change, and copies of
// everything else (changing those has no effect on the molecule).
struct AtomViewMut {
  AtomForm& form;
  AtomId id;
};
struct BondViewMut {
  BondForm& form;
  std::pair<AtomId, AtomId> atoms;
  BondId id;
};
struct DativeBondViewMut {
  std::vector<AtomId> donors;
  DativeBondForm& form;
  DativeBondId id;
  AtomId acceptor;
};
struct AromaticSystemViewMut {
  std::vector<AtomId> members;
  AromaticSystemForm& form;
  AromaticSystemId id;
};
struct MulticenterBondViewMut {
  std::vector<AtomId> members;
  MulticenterBondForm& form;
  MulticenterBondId id;
};
struct NoncovalentBondViewMut {
  NoncovalentBondForm& form;
  std::pair<AtomId, AtomId> atoms;
  NoncovalentBondId id;
};
struct StereoAtomViewMut {
  std::vector<StereoLigand> ligands;
  StereoAtomForm& form;
  StereoAtomId id;
  AtomId site;
};
struct StereoBondViewMut {
  std::vector<StereoLigand> ligands;
  StereoBondForm& form;
  StereoBondId id;
  BondId site;
};

struct MoleculeEntries;
struct MoleculeIntegrityError;

class Molecule {
 public:
  // The empty molecule; every part a fresh allocation of its own.
  Molecule() = default;
  static Molecule new_() { return Molecule(); }
  static Molecule default_() { return Molecule(); }

  // Built from entries; see vesk/ir/molecule/entries.hpp.
  static std::expected<Molecule, MoleculeIntegrityError> try_from_entries(MoleculeEntries entries);
  // Stops with "invalid molecule entries: {}" on failure.
  static Molecule from_entries(MoleculeEntries entries);
  // Assembles a molecule from its parts without any check (the builders
  // check integrity afterwards).
  static Molecule from_parts(Graph graph, std::vector<AtomForm> atoms, std::vector<BondForm> bonds,
                             DativeBondSet dative_bonds, AromaticSystemSet aromatic_systems,
                             MulticenterBondSet multicenter_bonds, NoncovalentBondSet noncovalent_bonds,
                             StereoAtomSet stereo_atoms, StereoBondSet stereo_bonds, Constraints constraints);

  // The parts.
  const Graph& graph() const { return *graph_; }
  std::span<const AtomForm> atom_forms() const { return *atoms_; }
  std::span<const BondForm> bond_forms() const { return *bonds_; }
  const DativeBondSet& dative_bonds() const { return *dative_bonds_; }
  const AromaticSystemSet& aromatic_systems() const { return *aromatic_systems_; }
  const MulticenterBondSet& multicenter_bonds() const { return *multicenter_bonds_; }
  const NoncovalentBondSet& noncovalent_bonds() const { return *noncovalent_bonds_; }
  const StereoAtomSet& stereo_atoms() const { return *stereo_atoms_; }
  const StereoBondSet& stereo_bonds() const { return *stereo_bonds_; }
  const Constraints& constraints() const { return constraints_; }
  // The constraint list is owned, never shared: open to direct change.
  Constraints& constraints_mut() { return constraints_; }

  std::size_t atom_count() const { return graph().node_count(); }
  std::size_t bond_count() const { return graph().edge_count(); }
  std::size_t dative_bond_count() const { return dative_bonds().len(); }
  std::size_t aromatic_system_count() const { return aromatic_systems().len(); }
  std::size_t multicenter_bond_count() const { return multicenter_bonds().len(); }
  std::size_t noncovalent_bond_count() const { return noncovalent_bonds().len(); }
  std::size_t stereo_atom_count() const { return stereo_atoms().len(); }
  std::size_t stereo_bond_count() const { return stereo_bonds().len(); }

  // Read access, one per family.
  AtomView atom(AtomId id) const;
  BondView bond(BondId id) const;
  DativeBondView dative_bond(DativeBondId id) const;
  AromaticSystemView aromatic_system(AromaticSystemId id) const;
  MulticenterBondView multicenter_bond(MulticenterBondId id) const;
  NoncovalentBondView noncovalent_bond(NoncovalentBondId id) const;
  StereoAtomView stereo_atom(StereoAtomId id) const;
  StereoBondView stereo_bond(StereoBondId id) const;

  // The views collections, one per family (views.hpp).
  AtomViews atom_views() const;
  BondViews bond_views() const;
  DativeBondViews dative_bond_views() const;
  AromaticSystemViews aromatic_system_views() const;
  MulticenterBondViews multicenter_bond_views() const;
  NoncovalentBondViews noncovalent_bond_views() const;
  StereoAtomViews stereo_atom_views() const;
  StereoBondViews stereo_bond_views() const;

  // The neighbour entries of an atom; stops with "atom id must refer to an
  // atom in this molecule" outside the molecule.
  NeighborViews neighbors(AtomId id) const;

  // The rings of the graph (relevant cycles, or every simple cycle, of at
  // most max_size atoms) paired with this molecule (views.hpp). The result
  // borrows the molecule.
  RingViews rings(std::size_t max_size, bool relevant) const;

  // The molecule as one labelled graph, every entity of the level's families
  // a node (incidence_graph.hpp).
  IncidenceGraph incidence_graph(CanonicalizeLevel level) const;

  // Every occurrence of this molecule (the pattern) in `host`; the same as
  // the free substructure_matches(*this, host, config) (substructure.hpp).
  std::expected<std::vector<MoleculeCorrespondence>, SubstructureMatchError> substructure_matches(
      const Molecule& host, const SubstructureSearchConfig& config) const;

  // In-place access: unshares the family's part, then calls f with a handle
  // whose form may be changed; the id must be in range (else the call stops).
  template <class F>
  void atom_mut(AtomId id, F&& f);
  template <class F>
  void bond_mut(BondId id, F&& f);
  template <class F>
  void dative_bond_mut(DativeBondId id, F&& f);
  template <class F>
  void aromatic_system_mut(AromaticSystemId id, F&& f);
  template <class F>
  void multicenter_bond_mut(MulticenterBondId id, F&& f);
  template <class F>
  void noncovalent_bond_mut(NoncovalentBondId id, F&& f);
  template <class F>
  void stereo_atom_mut(StereoAtomId id, F&& f);
  template <class F>
  void stereo_bond_mut(StereoBondId id, F&& f);

  // Form rewriting: unshares the family's part once, then replaces every
  // form, in ascending id order, by f(form) (the form is moved in).
  template <class F>
  void modify_atoms(F&& f) {
    modify_all(atoms_.make_mut(), f);
    written_alone(atoms_);
  }
  template <class F>
  void modify_bonds(F&& f) {
    modify_all(bonds_.make_mut(), f);
    written_alone(bonds_);
  }
  template <class F>
  void modify_dative_bonds(F&& f) {
    modify_all(dative_bonds_.make_mut().forms_mut(), f);
    written_alone(dative_bonds_);
  }
  template <class F>
  void modify_aromatic_systems(F&& f) {
    modify_all(aromatic_systems_.make_mut().forms_mut(), f);
    written_alone(aromatic_systems_);
  }
  template <class F>
  void modify_multicenter_bonds(F&& f) {
    modify_all(multicenter_bonds_.make_mut().forms_mut(), f);
    written_alone(multicenter_bonds_);
  }
  template <class F>
  void modify_noncovalent_bonds(F&& f) {
    modify_all(noncovalent_bonds_.make_mut().forms_mut(), f);
    written_alone(noncovalent_bonds_);
  }
  template <class F>
  void modify_stereo_atoms(F&& f) {
    modify_all(stereo_atoms_.make_mut().forms_mut(), f);
    written_alone(stereo_atoms_);
  }
  template <class F>
  void modify_stereo_bonds(F&& f) {
    modify_all(stereo_bonds_.make_mut().forms_mut(), f);
    written_alone(stereo_bonds_);
  }

  // Whether every value field of every entity is determined; constraints
  // (per entity and the molecule's list) are ignored.
  bool is_concrete() const;

  // Equality: the parts in declaration order, a part shared by both counting
  // as equal without a look inside.
  friend bool operator==(const Molecule& a, const Molecule& b);
  void debug_fmt(DebugOut& out) const;

  // The parts as shared handles (one more reference each, the constraint
  // list copied). Only a molecule hands them out and only the molecule editor
  // reads them, so the part handles always come from one molecule that passed
  // its checks; the constraint list is the one thing a caller may replace
  // (the editor checks the constraints on every build).
  class SharedParts {
   public:
    Constraints constraints;

   private:
    friend class Molecule;
    friend class MoleculeEditor;
    SharedParts(Cow<Graph> g, Cow<std::vector<AtomForm>> a, Cow<std::vector<BondForm>> b, Cow<DativeBondSet> dative,
                Cow<AromaticSystemSet> aromatic, Cow<MulticenterBondSet> multicenter,
                Cow<NoncovalentBondSet> noncovalent, Cow<StereoAtomSet> stereo_a, Cow<StereoBondSet> stereo_b,
                Constraints c)
        : constraints(std::move(c)),
          graph(std::move(g)),
          atoms(std::move(a)),
          bonds(std::move(b)),
          dative_bonds(std::move(dative)),
          aromatic_systems(std::move(aromatic)),
          multicenter_bonds(std::move(multicenter)),
          noncovalent_bonds(std::move(noncovalent)),
          stereo_atoms(std::move(stereo_a)),
          stereo_bonds(std::move(stereo_b)) {}

    Cow<Graph> graph;
    Cow<std::vector<AtomForm>> atoms;
    Cow<std::vector<BondForm>> bonds;
    Cow<DativeBondSet> dative_bonds;
    Cow<AromaticSystemSet> aromatic_systems;
    Cow<MulticenterBondSet> multicenter_bonds;
    Cow<NoncovalentBondSet> noncovalent_bonds;
    Cow<StereoAtomSet> stereo_atoms;
    Cow<StereoBondSet> stereo_bonds;
  };
  SharedParts shared_handles() const {
    return SharedParts{graph_,
                       atoms_,
                       bonds_,
                       dative_bonds_,
                       aromatic_systems_,
                       multicenter_bonds_,
                       noncovalent_bonds_,
                       stereo_atoms_,
                       stereo_bonds_,
                       constraints_};
  }

  // Test hooks: whether the part is shared with another molecule, and
  // whether two molecules share it.
  struct Sharing {
    bool graph, atoms, bonds, dative_bonds, aromatic_systems, multicenter_bonds, noncovalent_bonds, stereo_atoms,
        stereo_bonds;
  };
  Sharing shared_parts() const;
  Sharing parts_shared_with(const Molecule& other) const;

 private:
  // A molecule assembled from shared handles without any check: the molecule
  // editor's build, which checks what it changed right after. The builders
  // from values hand a family without entries the one shared empty part of
  // its type (molecule_parts.hpp), so that it costs no allocation.
  friend class MoleculeEditor;
  static Molecule from_shared_handles(SharedParts p) { return Molecule(std::move(p)); }
  // Takes over the handles as they are: no part is made first and dropped.
  explicit Molecule(SharedParts&& p)
      : graph_(std::move(p.graph)),
        atoms_(std::move(p.atoms)),
        bonds_(std::move(p.bonds)),
        dative_bonds_(std::move(p.dative_bonds)),
        aromatic_systems_(std::move(p.aromatic_systems)),
        multicenter_bonds_(std::move(p.multicenter_bonds)),
        noncovalent_bonds_(std::move(p.noncovalent_bonds)),
        stereo_atoms_(std::move(p.stereo_atoms)),
        stereo_bonds_(std::move(p.stereo_bonds)),
        constraints_(std::move(p.constraints)) {}

  // After a write callback: the part must still be this molecule's alone. A
  // copy taken inside the callback would share the part being written and see
  // the write, so that misuse stops the call.
  template <class P>
  static void written_alone(const Cow<P>& part) {
    if (part.is_shared()) [[unlikely]]
      stop("molecule copied inside a callback that writes it");
  }

  template <class Span, class F>
  static void modify_all(Span&& forms, F& f) {
    for (auto& form : forms) form = f(std::move(form));
  }

  Cow<Graph> graph_;
  Cow<std::vector<AtomForm>> atoms_;
  Cow<std::vector<BondForm>> bonds_;
  Cow<DativeBondSet> dative_bonds_;
  Cow<AromaticSystemSet> aromatic_systems_;
  Cow<MulticenterBondSet> multicenter_bonds_;
  Cow<NoncovalentBondSet> noncovalent_bonds_;
  Cow<StereoAtomSet> stereo_atoms_;
  Cow<StereoBondSet> stereo_bonds_;
  Constraints constraints_;
};

// Records in `m.swapped_noncovalent_bonds` the noncovalent bonds of `source`
// whose two stored ends come out in the other order under m's atom map, so
// that remapping constraints that read the ends in stored order keeps their
// meaning. Stops when an end has no image.
void note_noncovalent_end_swaps(IdRemapping& m, const Molecule& source);

namespace detail {
// The graph node of an atom (the edge of a bond) of `m`; stops with "atom id
// must refer to an atom in this molecule" ("bond id must refer to a bond in
// this molecule") outside it.
NodeId atom_node(const Molecule& m, AtomId a);
EdgeId bond_edge(const Molecule& m, BondId b);

template <class Id>
graph::RelationId relation_of(Id id, std::size_t len) {
  if (id.index() >= len) [[unlikely]]
    stopf("{} outside the family's {} entries", id.value, len);
  return graph::RelationId(id.value);
}
inline std::vector<AtomId> atom_ids_of(std::span<const NodeId> nodes) {
  std::vector<AtomId> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) out.push_back(AtomId(n.value));
  return out;
}
}  // namespace detail

template <class F>
void Molecule::atom_mut(AtomId id, F&& f) {
  check(id.index() < atom_count(), "atom id must refer to an atom in this molecule");
  AtomViewMut h{atoms_.make_mut()[id.index()], id};
  f(h);
  written_alone(atoms_);
}

template <class F>
void Molecule::bond_mut(BondId id, F&& f) {
  check(id.index() < bond_count(), "bond id must refer to a bond in this molecule");
  const auto [a, b] = graph().edge_endpoints(EdgeId(id.value));
  BondViewMut h{bonds_.make_mut()[id.index()], {AtomId(a.value), AtomId(b.value)}, id};
  f(h);
  written_alone(bonds_);
}

template <class F>
void Molecule::dative_bond_mut(DativeBondId id, F&& f) {
  const auto r = detail::relation_of(id, dative_bond_count());
  DativeBondSet& s = dative_bonds_.make_mut();
  DativeBondViewMut h{detail::atom_ids_of(s.participants_2(r)), s.form_mut(r), id,
                      AtomId(s.participants_1(r)[0].value)};
  f(h);
  written_alone(dative_bonds_);
}

template <class F>
void Molecule::aromatic_system_mut(AromaticSystemId id, F&& f) {
  const auto r = detail::relation_of(id, aromatic_system_count());
  AromaticSystemSet& s = aromatic_systems_.make_mut();
  AromaticSystemViewMut h{detail::atom_ids_of(s.participants(r)), s.form_mut(r), id};
  f(h);
  written_alone(aromatic_systems_);
}

template <class F>
void Molecule::multicenter_bond_mut(MulticenterBondId id, F&& f) {
  const auto r = detail::relation_of(id, multicenter_bond_count());
  MulticenterBondSet& s = multicenter_bonds_.make_mut();
  MulticenterBondViewMut h{detail::atom_ids_of(s.participants(r)), s.form_mut(r), id};
  f(h);
  written_alone(multicenter_bonds_);
}

template <class F>
void Molecule::noncovalent_bond_mut(NoncovalentBondId id, F&& f) {
  const auto r = detail::relation_of(id, noncovalent_bond_count());
  NoncovalentBondSet& s = noncovalent_bonds_.make_mut();
  const auto& p = s.participants(r);
  NoncovalentBondViewMut h{s.form_mut(r), {AtomId(p[0].value), AtomId(p[1].value)}, id};
  f(h);
  written_alone(noncovalent_bonds_);
}

template <class F>
void Molecule::stereo_atom_mut(StereoAtomId id, F&& f) {
  const auto r = detail::relation_of(id, stereo_atom_count());
  StereoAtomSet& s = stereo_atoms_.make_mut();
  const auto frame = s.participants_2(r);
  StereoAtomViewMut h{{frame.begin(), frame.end()}, s.form_mut(r), id, AtomId(s.participants_1(r)[0].value)};
  f(h);
  written_alone(stereo_atoms_);
}

template <class F>
void Molecule::stereo_bond_mut(StereoBondId id, F&& f) {
  const auto r = detail::relation_of(id, stereo_bond_count());
  StereoBondSet& s = stereo_bonds_.make_mut();
  const auto frame = s.participants_2(r);
  StereoBondViewMut h{{frame.begin(), frame.end()}, s.form_mut(r), id, BondId(s.participants_1(r)[0].value)};
  f(h);
  written_alone(stereo_bonds_);
}

}  // namespace vesk::ir
