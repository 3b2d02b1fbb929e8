// The atoms a resolution left open, and the ring systems holding the atoms a
// counts model skipped.

#include "open_atoms.hpp"

#include "vesk/chemistry/aromaticity/aromaticity.hpp"

#include <algorithm>
#include <array>

#include "outcomes.hpp"
#include "vesk/chemistry/constraints/validate_internal.hpp"
#include "vesk/graph/algorithms/components.hpp"
#include "vesk/graph/union_find.hpp"

namespace vesk::chemistry::detail {

namespace {

// Walks the parts of a molecule and collects pairs of an atom and the reason it is not settled,
// which an underdetermined outcome then reports. The collectors share one pattern: append freely,
// duplicates included, then sort and deduplicate once at the end. The two outcome builders first
// take what the resolution steps leave open, merge it with what the report already names, and fall
// back to the broader concreteness check only if that yields nothing. The ring system class
// precomputes a root per ring atom in its constructor, so that later queries are plain lookups.
constexpr std::uint32_t kNone = UINT32_MAX;

// Equal pairs must be adjacent for the erase to drop them, hence the sort first. An atom open for
// two different reasons keeps both entries.
void sort_unique(std::vector<OpenAtom>& atoms) {
  std::ranges::sort(atoms);
  atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
}

// Whether a tetrahedral or cis/trans stereo constraint asserts stereo with
// more than one configuration (an open coset, a set or a term): the stereo
// step waits for it.
bool open_configuration(const auto* stereo) {
  if (stereo == nullptr) return false;
  // A constraint without a coset names no configurations at all, so it does not count as open
  // here.
  const ir::StereoCoset* coset = stereo->coset();
  return coset != nullptr && coset->kind() != ir::StereoCoset::Kind::Lit;
}

}  // namespace

std::vector<OpenAtom> open_atoms(const ir::Molecule& m, bool counts) {
  using AKind = ir::AtomConstraintFamily::Kind;
  // The constraints whose verdict depends on the bonds around the atom; other constraint kinds are
  // not consulted in this loop.
  static constexpr std::array<AKind, 4> incidence_keys = {AKind::Valence, AKind::DonatedPairs, AKind::AcceptedPairs,
                                                          AKind::MulticenterValence};
  std::vector<OpenAtom> out;
  const auto forms = m.atom_forms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const AtomId a = AtomId::from_index(i);
    const ir::AtomForm& f = forms[i];
    if (!f.element.get_if<ir::ElementForm::Lit>()) out.push_back({a, OpenReason::Element});
    if (counts && !f.charge.as_lit()) out.push_back({a, OpenReason::Charge});
    for (const AKind k : incidence_keys) {
      const ir::AtomConstraintForm* c = f.constraints.empty() ? nullptr : f.constraints.get(ir::AtomConstraintKey(k));
      if (c != nullptr && atom_verdict(m, a, *c, true) == Verdict::Undetermined) {
        out.push_back({a, OpenReason::Incidence});
        // One undecided constraint is enough, since the reason does not say which of the four it
        // was.
        break;
      }
    }
    if (!f.constraints.empty() && open_configuration(f.constraints.tetrahedral_stereo()))
      out.push_back({a, OpenReason::StereoCentre});
  }
  const auto bonds = m.bond_forms();
  // Bond forms and graph edges share one index, so the ends of bond b are read straight from the
  // edge record.
  const auto& ends = m.graph().record().edges;
  for (std::size_t b = 0; b < bonds.size(); ++b) {
    // Both ends are reported whether or not a counts model is in use. An atom with three such
    // bonds is pushed three times and collapses to one entry in the final sort.
    if (!bonds[b].order.as_lit())
      for (const NodeId n : {ends[b].first, ends[b].second}) out.push_back({AtomId(n.value), OpenReason::BondOrder});
    if (!bonds[b].constraints.empty() && open_configuration(bonds[b].constraints.cis_trans_stereo()))
      for (const NodeId n : {ends[b].first, ends[b].second}) out.push_back({AtomId(n.value), OpenReason::StereoBond});
  }
  // Stereo centres and stereo bonds of known geometry and open configuration
  // (one of open geometry the stereo step refuses).
  const auto open_coset = [](const ir::StereoConfigurationForm& c) {
    const auto* kinded = c.as_kinded();
    return kinded != nullptr && kinded->coset.kind() != ir::StereoCoset::Kind::Lit;
  };
  for (std::size_t i = 0; i < m.stereo_atom_count(); ++i) {
    const auto s = m.stereo_atom(StereoAtomId::from_index(i));
    if (open_coset(s.form->configuration)) out.push_back({s.site, OpenReason::StereoCentre});
  }
  for (std::size_t i = 0; i < m.stereo_bond_count(); ++i) {
    const auto s = m.stereo_bond(StereoBondId::from_index(i));
    // The site of a stereo bond is itself a bond, so its index selects the edge whose two ends are
    // reported.
    if (open_coset(s.form->configuration))
      for (const NodeId n : {ends[s.site.index()].first, ends[s.site.index()].second})
        out.push_back({AtomId(n.value), OpenReason::StereoBond});
  }
  sort_unique(out);
  return out;
}

std::vector<OpenAtom> unsettled_atoms(const ir::Molecule& m, bool electrons_completed) {
  const auto lit = [](const ir::NumForm& f) { return f.as_lit().has_value(); };
  const auto lit_unpaired = [&](const ir::UnpairedElectronsForm& f) { return lit(f.count) && lit(f.multiplicity); };
  // A system is open if any one of its electrons, charge, unpaired count or multiplicity is not
  // fixed.
  const auto open_system = [&](const auto& f) {
    return ir::is_undetermined(f.electrons) || !lit(f.charge) || !lit_unpaired(f.unpaired_electrons);
  };
  std::vector<OpenAtom> out;
  const auto held = [&](const auto& atoms) {
    for (const AtomId a : atoms) out.push_back({a, OpenReason::HeldOpen});
  };
  const auto atoms = m.atom_forms();
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const ir::AtomForm& f = atoms[i];
    // Natural abundance counts as settled just like a literal mass, so an atom without a specific
    // isotope is not reported for it.
    const auto mass = f.isotope_mass.kind();
    if (!f.element.get_if<ir::ElementForm::Lit>() ||
        (mass != ir::IsotopeMassForm::Kind::Natural && mass != ir::IsotopeMassForm::Kind::Lit) || !lit(f.charge) ||
        !lit(f.implicit_hydrogens) || !lit(f.lone_pairs) || !lit_unpaired(f.unpaired_electrons))
      out.push_back({AtomId::from_index(i), OpenReason::Unsettled});
  }
  const auto bonds = m.bond_forms();
  for (std::size_t b = 0; b < bonds.size(); ++b)
    if (!lit(bonds[b].order) ||
        (electrons_completed && (!lit(bonds[b].charge) || !lit_unpaired(bonds[b].unpaired_electrons))))
      held(m.bond(BondId::from_index(b)).atom_ids());
  for (std::size_t i = 0; i < m.dative_bond_count(); ++i) {
    const auto d = m.dative_bond(DativeBondId::from_index(i));
    if (!lit(d.form->order)) held(d.atom_ids());
  }
  for (std::size_t i = 0; i < m.aromatic_system_count(); ++i) {
    const auto s = m.aromatic_system(AromaticSystemId::from_index(i));
    if (open_system(*s.form)) held(s.atom_ids());
  }
  for (std::size_t i = 0; i < m.multicenter_bond_count(); ++i) {
    const auto s = m.multicenter_bond(MulticenterBondId::from_index(i));
    // Before completion only the electrons are examined here, whereas aromatic systems above get
    // the full check in both phases.
    if (electrons_completed ? open_system(*s.form) : ir::is_undetermined(s.form->electrons)) held(s.atom_ids());
  }
  for (std::size_t i = 0; i < m.noncovalent_bond_count(); ++i) {
    const auto n = m.noncovalent_bond(NoncovalentBondId::from_index(i));
    if (!n.form->kind.lit_value()) held(n.atom_ids());
  }
  for (std::size_t i = 0; i < m.stereo_atom_count(); ++i) {
    const auto s = m.stereo_atom(StereoAtomId::from_index(i));
    if (!ir::is_ground(s.form->configuration)) held(std::array<AtomId, 1>{s.site});
  }
  for (std::size_t i = 0; i < m.stereo_bond_count(); ++i) {
    const auto s = m.stereo_bond(StereoBondId::from_index(i));
    if (!ir::is_ground(s.form->configuration)) held(m.bond(s.site).atom_ids());
  }
  sort_unique(out);
  return out;
}

std::vector<OpenAtom> odd_systems(const ir::Molecule& m) {
  std::vector<OpenAtom> out;
  const auto atoms = m.atom_forms();
  // A count that is not literal reads as zero, so it does not exempt its system from the checks
  // below.
  const auto unpaired = [](const ir::UnpairedElectronsForm& f) { return f.count.as_lit().value_or(0) != 0; };
  for (std::size_t i = 0; i < m.aromatic_system_count(); ++i) {
    const auto s = m.aromatic_system(AromaticSystemId::from_index(i));
    const std::vector<std::int64_t>* counts = s.form->electrons.counts();
    if (counts == nullptr || unpaired(s.form->unpaired_electrons)) continue;
    std::int64_t total = 0;
    // Tracks only the parity, without summing. Counts 1, 1, 2, 1 give 1, 0, 0, 1, so the total is
    // odd; 1, 1, 2 ends at 0.
    for (const std::int64_t c : *counts) total ^= c & 1;
    if (std::ranges::any_of(s.members, [&](NodeId a) { return unpaired(atoms[a.index()].unpaired_electrons); }))
      continue;
    // An odd count pairs up in no reading; an even one whose one-electron
    // atoms find no partners along the system's bonds has no Kekulé
    // structure either.
    if (total == 0 && aromatic_system_pairs_up(m, s.id)) continue;
    // The whole system is blamed, because the mismatch belongs to the ring electrons together and
    // not to a single atom.
    for (const NodeId a : s.members)
      out.push_back({AtomId(a.value), total != 0 ? OpenReason::OddElectrons : OpenReason::Unpaired});
  }
  sort_unique(out);
  return out;
}

SkippedRingSystems::SkippedRingSystems(const ir::Molecule& m, std::span<const OpenAtom> skipped) {
  std::vector<char> is_skipped(m.atom_count(), 0);
  for (const OpenAtom& o : skipped)
    if (o.reason == OpenReason::Charge || o.reason == OpenReason::BondOrder) is_skipped[o.atom.index()] = 1;
  // With nothing skipped the vectors stay empty and any_ stays false, which is why touches() tests
  // any_ before it looks anything up.
  if (std::ranges::find(is_skipped, 1) == is_skipped.end()) return;
  // Blocks of three or more atoms hold the bonds on cycles; blocks sharing an
  // atom are one ring system, named by its root atom.
  system_of_.assign(m.atom_count(), kNone);
  // Blocks {0, 1, 2} and {2, 3, 4} share atom 2, so the unions give all five atoms the same root.
  graph::UnionFind systems = graph::UnionFind::new_(m.atom_count());
  for (const std::vector<NodeId>& block : graph::enumerate_biconnected_components(m.graph()))
    for (const NodeId n : block) {
      systems.union_(block.front().index(), n.index());
      // Zero is only a mark for "in some block" here. The root cannot be stored yet, because a
      // later block may still merge this set into another.
      system_of_[n.index()] = 0;
    }
  skipped_.assign(m.atom_count(), 0);
  for (std::size_t i = 0; i < system_of_.size(); ++i) {
    // Atoms in no block keep kNone, and a skipped atom among them marks no ring system.
    if (system_of_[i] == kNone) continue;
    system_of_[i] = static_cast<std::uint32_t>(systems.find(i));
    if (is_skipped[i]) {
      skipped_[system_of_[i]] = 1;
      any_ = true;
    }
  }
}

bool SkippedRingSystems::touches(std::span<const AtomId> atoms) const {
  if (!any_) return false;
  return std::ranges::any_of(atoms, [&](AtomId a) {
    // An atom index past the table counts as outside every ring. The kNone test must come before
    // the lookup in skipped_, which kNone would overrun.
    const std::uint32_t s = a.index() < system_of_.size() ? system_of_[a.index()] : kNone;
    return s != kNone && skipped_[s] != 0;
  });
}

ResolveOutcome underdetermined(ResolveReport report, const ir::Molecule& m, bool counts, BondElectrons electrons) {
  std::vector<OpenAtom> open = open_atoms(m, counts);
  if (!report.left_open.empty()) {
    open.insert(open.end(), report.left_open.begin(), report.left_open.end());
    std::ranges::sort(open);
    // Both inputs may name the same atom for the same reason, so the merged list is deduplicated
    // again. Without entries in the report this is unnecessary, as open_atoms already returns its
    // list sorted and unique.
    open.erase(std::unique(open.begin(), open.end()), open.end());
  }
  report.left_open = std::move(open);
  // Runs only if the report has neither candidates to show nor open reasons. The stage given by
  // electrons decides whether bond charges and unpaired electrons count as open.
  if (report.unresolved.empty() && report.left_open.empty())
    report.left_open = unsettled_atoms(m, electrons == BondElectrons::Completed);
  return ResolveSolution::underdetermined(std::move(report));
}

ResolveOutcome underdetermined(std::vector<AtomId> tie_breaks, const ir::Molecule& m, bool counts,
                               BondElectrons electrons) {
  // Starts from a report with tie breaks only, so the open atoms all come from the molecule
  // itself.
  return underdetermined(ResolveReport{std::move(tie_breaks), {}, {}}, m, counts, electrons);
}

}  // namespace vesk::chemistry::detail
