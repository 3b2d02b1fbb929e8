#pragma once
// The views collections of a molecule, one per family: `get` (an optional
// view, absent for an id not below the family's count), `iter` (every view in
// ascending id order), the entities incident to an atom (`incident_ids`,
// `incident`, ascending id, from the family's incidence index) and, where the
// participants name one entity, `of_id`. The stereo collections add `at`, the
// stereo entity sited on an atom (a bond). RingViews pairs a RingSet with its
// molecule.
//
// Lifetime: a collection, its sequences and the views they yield borrow the
// molecule (and, for RingViews' entity views, the RingViews itself); all are
// valid while the molecule lives unchanged. Views are built on demand and copy
// nothing but ids and pointers.

#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::ir {

namespace detail {

// The views of ids 0 .. n-1 of one family, in ascending id order.
template <class Id, class View, View (Molecule::*Get)(Id) const>
class ViewSequence {
 public:
  class iterator {
   public:
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Molecule* m, std::size_t i) : m_(m), i_(i) {}
    View operator*() const { return (m_->*Get)(Id::from_index(i_)); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

   private:
    const Molecule* m_ = nullptr;
    std::size_t i_ = 0;
  };

  ViewSequence(const Molecule* m, std::size_t n) : m_(m), n_(n) {}
  iterator begin() const { return iterator(m_, 0); }
  iterator end() const { return iterator(m_, n_); }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

 private:
  const Molecule* m_;
  std::size_t n_;
};

}  // namespace detail

class AtomViews {
 public:
  explicit AtomViews(const Molecule& m) : m_(&m) {}
  std::size_t len() const { return m_->atom_count(); }
  std::optional<AtomView> get(AtomId id) const;
  detail::ViewSequence<AtomId, AtomView, &Molecule::atom> iter() const { return {m_, len()}; }

 private:
  const Molecule* m_;
};

class BondViews {
 public:
  explicit BondViews(const Molecule& m) : m_(&m) {}
  std::size_t len() const { return m_->bond_count(); }
  std::optional<BondView> get(BondId id) const;
  detail::ViewSequence<BondId, BondView, &Molecule::bond> iter() const { return {m_, len()}; }
  // The bonds at the atom, ascending id.
  std::vector<BondId> incident_ids(AtomId atom) const;
  std::vector<BondView> incident(AtomId atom) const;
  // The bond joining the two atoms (in either order), if any.
  std::optional<BondId> of_id(AtomId a, AtomId b) const;

 private:
  const Molecule* m_;
};

class DativeBondViews {
 public:
  explicit DativeBondViews(const Molecule& m) : m_(&m) {}
  std::size_t len() const { return m_->dative_bond_count(); }
  std::optional<DativeBondView> get(DativeBondId id) const;
  detail::ViewSequence<DativeBondId, DativeBondView, &Molecule::dative_bond> iter() const { return {m_, len()}; }
  // The dative bonds with the atom as acceptor or donor, ascending id.
  std::vector<DativeBondId> incident_ids(AtomId atom) const;
  std::vector<DativeBondView> incident(AtomId atom) const;
  // The dative bond with this acceptor and this donor set (any order).
  std::optional<DativeBondId> of_id(AtomId acceptor, std::span<const AtomId> donors) const;

 private:
  const Molecule* m_;
};

class AromaticSystemViews {
 public:
  explicit AromaticSystemViews(const Molecule& m) : m_(&m) {}
  std::size_t len() const { return m_->aromatic_system_count(); }
  std::optional<AromaticSystemView> get(AromaticSystemId id) const;
  detail::ViewSequence<AromaticSystemId, AromaticSystemView, &Molecule::aromatic_system> iter() const {
    return {m_, len()};
  }
  std::vector<AromaticSystemId> incident_ids(AtomId atom) const;
  std::vector<AromaticSystemView> incident(AtomId atom) const;

 private:
  const Molecule* m_;
};

class MulticenterBondViews {
 public:
  explicit MulticenterBondViews(const Molecule& m) : m_(&m) {}
  std::size_t len() const { return m_->multicenter_bond_count(); }
  std::optional<MulticenterBondView> get(MulticenterBondId id) const;
  detail::ViewSequence<MulticenterBondId, MulticenterBondView, &Molecule::multicenter_bond> iter() const {
    return {m_, len()};
  }
  std::vector<MulticenterBondId> incident_ids(AtomId atom) const;
  std::vector<MulticenterBondView> incident(AtomId atom) const;

 private:
  const Molecule* m_;
};

class NoncovalentBondViews {
 public:
  explicit NoncovalentBondViews(const Molecule& m) : m_(&m) {}
  std::size_t len() const { return m_->noncovalent_bond_count(); }
  std::optional<NoncovalentBondView> get(NoncovalentBondId id) const;
  detail::ViewSequence<NoncovalentBondId, NoncovalentBondView, &Molecule::noncovalent_bond> iter() const {
    return {m_, len()};
  }
  std::vector<NoncovalentBondId> incident_ids(AtomId atom) const;
  std::vector<NoncovalentBondView> incident(AtomId atom) const;
  // The noncovalent bond between the two atoms (unordered pair), if any.
  std::optional<NoncovalentBondId> of_id(AtomId a, AtomId b) const;

 private:
  const Molecule* m_;
};

class StereoAtomViews {
 public:
  explicit StereoAtomViews(const Molecule& m) : m_(&m) {}
  std::size_t len() const { return m_->stereo_atom_count(); }
  std::optional<StereoAtomView> get(StereoAtomId id) const;
  detail::ViewSequence<StereoAtomId, StereoAtomView, &Molecule::stereo_atom> iter() const { return {m_, len()}; }
  // The stereo atoms with the atom as site or ligand, ascending id.
  std::vector<StereoAtomId> incident_ids(AtomId atom) const;
  std::vector<StereoAtomView> incident(AtomId atom) const;
  // The stereo atom on this site with the same ligands in any order.
  std::optional<StereoAtomId> of_id(AtomId site, std::span<const StereoLigand> ligands) const;
  // The first stereo atom (ascending id) whose site is the atom.
  std::optional<StereoAtomView> at(AtomId atom) const;
  std::optional<StereoAtomId> at_id(AtomId atom) const;

 private:
  const Molecule* m_;
};

class StereoBondViews {
 public:
  explicit StereoBondViews(const Molecule& m) : m_(&m) {}
  std::size_t len() const { return m_->stereo_bond_count(); }
  std::optional<StereoBondView> get(StereoBondId id) const;
  detail::ViewSequence<StereoBondId, StereoBondView, &Molecule::stereo_bond> iter() const { return {m_, len()}; }
  // The stereo bonds touching the atom, each once, first seen first: for
  // each bond at the atom in neighbour order the stereo bonds placed on it,
  // then those listing the atom in their ligand frames.
  std::vector<StereoBondId> incident_ids(AtomId atom) const;
  std::vector<StereoBondView> incident(AtomId atom) const;
  // The stereo bonds placed on the bond, ascending id.
  std::vector<StereoBondId> incident_as_site_ids(BondId bond) const;
  // The stereo bond on this site bond with the same ligands in any order.
  std::optional<StereoBondId> of_id(BondId site, std::span<const StereoLigand> ligands) const;
  // The first stereo bond (ascending id) whose site is the bond.
  std::optional<StereoBondView> at(BondId bond) const;
  std::optional<StereoBondId> at_id(BondId bond) const;

 private:
  const Molecule* m_;
};

// Ring counts of one atom over a ring set.
struct RingAtomView {
  const RingSet* rings;
  const Molecule* molecule;
  AtomId id;
  // Bonds at the atom that lie in some ring, and the form sum of their orders.
  NumForm ring_degree() const;
  NumForm ring_valence() const;
  // Rings listing the atom; for a Size scope of n only rings of n atoms.
  std::int64_t ring_membership(RingScope scope) const { return rings->atom_ring_membership(id, scope); }
};

struct RingBondView {
  const RingSet* rings;
  BondId id;
  std::int64_t ring_membership(RingScope scope) const { return rings->bond_ring_membership(id, scope); }
};

// A ring set together with its molecule. The entity views it gives borrow
// this object: keep it alive while they are used.
class RingViews {
 public:
  RingViews(RingSet rings, const Molecule& m) : rings_(std::move(rings)), m_(&m) {}
  const RingSet& ring_set() const { return rings_; }
  const Molecule& molecule() const { return *m_; }
  // Stop with the family's message for an id outside the molecule.
  RingAtomView atom(AtomId id) const;
  RingBondView bond(BondId id) const;

 private:
  RingSet rings_;
  const Molecule* m_;
};

}  // namespace vesk::ir
