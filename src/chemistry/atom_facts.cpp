/*
 * Answers what a molecule says about one constraint key of one atom, from two separate sources.
 * One reads the atom's own entries, optionally filling a missing entry with a closed-world default
 * such as zero or absent; the other computes a value from the bonds and stereo atoms. An empty
 * result means that the source has nothing to say, which is different from a value of zero.
 * Nothing is cached or modified, so the calls can come in any order.
 */
#include "atom_facts.hpp"

#include "vesk/ir/molecule/atom_counts.hpp"

namespace vesk::chemistry::facts {

namespace {

using F = ir::AtomConstraintFamily;
using K = F::Kind;

bool has_dative_bond(const ir::Molecule& m, AtomId a) {
  return !m.dative_bonds().incidence().incident(NodeId(a.value)).empty();
}

bool is_in_multicenter_bond(const ir::Molecule& m, AtomId a) {
  return !m.multicenter_bonds().incidence().incident(NodeId(a.value)).empty();
}

// The tetrahedral flag read from the first stereo atom whose site is the
// atom, or none when no stereo atom sits on it.
std::optional<ir::TetrahedralStereoForm> stereo_at(const ir::Molecule& m, AtomId a) {
  const NodeId n(a.value);
  const auto& set = m.stereo_atoms();
  for (const graph::RelationId r : set.incidence().incident(n)) {
    // The incidence list can also name stereo atoms in which this atom is not the site, so only a
    // relation whose first participant is the atom counts.
    if (set.participants_1(r)[0] != n) continue;
    const ir::StereoConfigurationForm& c = set.form(r).configuration;
    const auto* kinded = c.as_kinded();
    // A configuration with no kind leaves the question open, while a known kind other than
    // tetrahedral settles it as not stereo.
    if (kinded == nullptr) return ir::TetrahedralStereoForm::undetermined();
    if (kinded->kind != ir::StereoKind::Tetrahedral) return ir::TetrahedralStereoForm::not_stereo();
    return ir::TetrahedralStereoForm::stereo(kinded->coset);
  }
  return std::nullopt;
}

// Whether a bond at the atom holds an Aromatic entry equal to literal true.
bool has_asserted_aromatic_bond(const ir::Molecule& m, AtomId a) {
  const auto bonds = m.bond_forms();
  for (const auto& nb : m.graph().record().run(NodeId(a.value)))
    if (bonds[nb.edge.index()].constraints.aromatic().lit_value() == true) return true;
  return false;
}

}  // namespace

const ir::AtomConstraintForm* asserted(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key) {
  return m.atom(a).form->constraints.get(key);
}

std::optional<ir::AtomConstraintForm> derived(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key) {
  switch (key.kind()) {
    case K::Valence: return F::Valence{ir::valence(m, a)};
    case K::DonatedPairs:
      // Without a dative bond the answer is none, not a literal 0; the zero default belongs to
      // asserted_complete. The aromatic and multicenter cases are gated in the same way.
      if (!has_dative_bond(m, a)) return std::nullopt;
      return F::DonatedPairs{ir::donated_pairs(m, a)};
    case K::AcceptedPairs:
      if (!has_dative_bond(m, a)) return std::nullopt;
      return F::AcceptedPairs{ir::accepted_pairs(m, a)};
    case K::AromaticValence:
      if (!ir::is_in_aromatic_system(m, a)) return std::nullopt;
      return F::AromaticValence{ir::AromaticValenceForm::present(ir::aromatic_valence(m, a))};
    case K::MulticenterValence:
      if (!is_in_multicenter_bond(m, a)) return std::nullopt;
      return F::MulticenterValence{ir::MulticenterValenceForm::present(ir::multicenter_valence(m, a))};
    case K::TetrahedralStereo:
      if (auto flag = stereo_at(m, a)) return F::TetrahedralStereo{std::move(*flag)};
      return std::nullopt;
    case K::Degree: return F::Degree{ir::degree(m, a)};
    case K::TotalDegree: return F::TotalDegree{ir::total_degree(m, a)};
    case K::TotalValence: return F::TotalValence{ir::total_valence(m, a)};
    case K::TotalHydrogens: return F::TotalHydrogens{ir::total_hydrogens(m, a)};
    case K::RingDegree:
    case K::RingValence:
    case K::RingMembership: return std::nullopt;
  }
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point out a kind added later.
  return std::nullopt;
}

std::optional<ir::AtomConstraintForm> asserted_complete(const ir::Molecule& m, AtomId a,
                                                        const ir::AtomConstraintKey& key) {
  // An existing entry wins even when its value is open; the defaults below apply only when there
  // is no entry.
  if (const ir::AtomConstraintForm* own = asserted(m, a, key)) return *own;
  switch (key.kind()) {
    case K::DonatedPairs: return F::DonatedPairs{ir::NumForm::lit(0)};
    case K::AcceptedPairs: return F::AcceptedPairs{ir::NumForm::lit(0)};
    case K::AromaticValence: return F::AromaticValence{asserted_aromatic_valence_complete(m, a)};
    case K::MulticenterValence: return F::MulticenterValence{ir::MulticenterValenceForm::absent()};
    case K::TetrahedralStereo: return F::TetrahedralStereo{ir::TetrahedralStereoForm::not_stereo()};
    // These keys have no neutral default: a missing degree or valence entry does not mean 0, so
    // the result stays empty.
    case K::Valence:
    case K::Degree:
    case K::TotalDegree:
    case K::TotalValence:
    case K::RingDegree:
    case K::RingValence:
    case K::TotalHydrogens:
    case K::RingMembership: return std::nullopt;
  }
  return std::nullopt;
}

ir::AromaticValenceForm asserted_aromatic_valence_complete(const ir::Molecule& m, AtomId a) {
  if (const ir::AromaticValenceForm* v = m.atom(a).form->constraints.aromatic_valence()) return *v;
  // With no entry, a single bond asserted aromatic makes the atom aromatic with a
  // default-constructed count, since the bond gives no number; with no such bond the atom is
  // absent from aromaticity.
  return has_asserted_aromatic_bond(m, a) ? ir::AromaticValenceForm::present(ir::NumForm())
                                          : ir::AromaticValenceForm::absent();
}

bool is_aromatic_with_open_count(const ir::AromaticValenceForm& v) {
  // The null test must come first because the count is dereferenced right after it.
  return v.count() != nullptr && ir::is_undetermined(*v.count());
}

}  // namespace vesk::chemistry::facts
