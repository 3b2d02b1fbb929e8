#include "vesk/ir/molecule/substructure.hpp"

#include <fmt/format.h>

#include <utility>

#include "vesk/chem/permutation.hpp"
#include "vesk/graph/subgraph_isomorphism/subgraph_isomorphism.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/incidence_graph.hpp"
#include "vesk/ir/molecule/ring_set.hpp"
#include "vesk/ir/stereo/coset.hpp"

namespace vesk::ir {
namespace {

template <class Id>
using Corr = graph::Correspondence<Id>;

// The images of `nodes` under the atom map; false when one has none.
bool map_nodes(std::span<const NodeId> nodes, const Corr<AtomId>& atoms, std::vector<NodeId>& out) {
  out.clear();
  for (NodeId n : nodes) {
    const auto image = atoms.right_of(AtomId(n.value));
    if (!image) return false;
    out.push_back(NodeId(image->value));
  }
  return true;
}

template <class Id>
std::optional<Corr<Id>> make(std::vector<std::pair<Id, Id>> pairs, std::size_t left, std::size_t right) {
  auto c = Corr<Id>::new_(std::move(pairs), left, right);
  if (!c) return std::nullopt;
  return std::move(*c);
}

// Aromatic systems and multicenter bonds: the host relation over the images
// of the members, its form compared after carrying the pattern's electron
// counts into the host's member order.
template <class Id, class Set>
std::optional<Corr<Id>> induced_electron_systems(const Set& pattern, const Set& host, const Corr<AtomId>& atoms) {
  std::vector<std::pair<Id, Id>> pairs;
  std::vector<NodeId> images;
  for (std::size_t i = 0; i < pattern.len(); ++i) {
    const auto r = graph::RelationId::from_index(i);
    const auto members = pattern.participants(r);
    if (!map_nodes(members, atoms, images)) return std::nullopt;
    const auto h = host.find_by_participants(images);
    if (!h) return std::nullopt;
    const auto& pform = pattern.form(r);
    const auto& hform = host.form(*h);
    const auto* counts = pform.electrons.counts();
    if (counts == nullptr) {
      if (!matches(pform, hform)) return std::nullopt;
    } else {
      // Host member j takes the count of the pattern member mapped onto it.
      const auto host_members = host.participants(*h);
      std::vector<std::int64_t> reordered(host_members.size());
      for (std::size_t j = 0; j < host_members.size(); ++j) {
        const auto left = atoms.left_of(AtomId(host_members[j].value));
        check(left.has_value(), "host overlay atom is matched");
        const auto it = std::lower_bound(members.begin(), members.end(), NodeId(left->value));
        check(it != members.end() && *it == NodeId(left->value), "host member maps to a pattern member");
        const auto k = static_cast<std::size_t>(it - members.begin());
        if (k < counts->size()) reordered[j] = (*counts)[k];
      }
      auto copy = pform;
      if (counts->size() == reordered.size()) copy.electrons = ElectronCountsForm::lit(std::move(reordered));
      if (!matches(copy, hform)) return std::nullopt;
    }
    pairs.emplace_back(Id::from_index(i), Id(h->value));
  }
  return make<Id>(std::move(pairs), pattern.len(), host.len());
}

// Whether the host stereo entity's configuration, re-expressed in the order
// of the pattern's mapped ligands, is admitted by the pattern's. The mapped
// ligands must rearrange the host frame. A pattern without a stereo kind
// accepts after that check; a kinded pattern needs a host of the same kind.
template <class PForm, class HForm>
bool stereo_matches(const PForm& pform, std::span<const StereoLigand> pattern_frame, const HForm& hform,
                    std::span<const StereoLigand> host_frame, const Corr<AtomId>& atoms,
                    std::vector<StereoLigand>& mapped) {
  mapped.clear();
  for (const StereoLigand& l : pattern_frame) {
    const auto image = atoms.right_of(l.atom_id);
    check(image.has_value(), "matched pattern ligands are matched");
    mapped.push_back(StereoLigand{*image, l.kind});
  }
  const auto perm = Permutation::between(host_frame, mapped);
  if (!perm) return false;
  const auto* p = pform.configuration.as_kinded();
  if (p == nullptr) return true;
  const auto* h = hform.configuration.as_kinded();
  if (h == nullptr || h->kind != p->kind) return false;
  const auto reexpressed = coset_apply_permutation(h->coset, *perm, h->kind);
  return reexpressed && coset_matches(p->coset, *reexpressed, p->kind);
}

using AKind = AtomConstraintFamily::Kind;

// The stereo flag of the stereo entity sited on `site` (the first one): its
// configuration without a kind gives Undetermined, another kind NotStereo,
// the flag's kind Stereo of its coset. No stereo entity there: NotStereo.
template <class Flag, class Set, class Site>
Flag stereo_flag(const Set& set, std::span<const graph::RelationId> incident, Site site) {
  for (graph::RelationId r : incident) {
    if (set.participants_1(r)[0] != site) continue;
    const auto* k = set.form(r).configuration.as_kinded();
    if (k == nullptr) return Flag::undetermined();
    if (k->kind != Flag::kind) return Flag::not_stereo();
    return Flag::stereo(k->coset);
  }
  return Flag::not_stereo();
}
bool is_ring_kind(AKind k) { return k == AKind::RingDegree || k == AKind::RingValence || k == AKind::RingMembership; }

// The value the structure gives an atom for a key, reading the molecule as
// complete; the undetermined entry of the key's kind is never returned here.
AtomConstraintForm atom_derived(const Molecule& m, const RingSet* rings, AtomId a, const AtomConstraintKey& key) {
  using F = AtomConstraintFamily;
  switch (key.kind()) {
    case AKind::Valence: return F::Valence{valence(m, a)};
    case AKind::DonatedPairs: return F::DonatedPairs{donated_pairs(m, a)};
    case AKind::AcceptedPairs: return F::AcceptedPairs{accepted_pairs(m, a)};
    case AKind::AromaticValence:
      return F::AromaticValence{is_in_aromatic_system(m, a) ? AromaticValenceForm::present(aromatic_valence(m, a))
                                                            : AromaticValenceForm::absent()};
    case AKind::MulticenterValence:
      return F::MulticenterValence{m.multicenter_bonds().incidence().incident(NodeId(a.value)).empty()
                                       ? MulticenterValenceForm::absent()
                                       : MulticenterValenceForm::present(multicenter_valence(m, a))};
    case AKind::TetrahedralStereo: {
      const NodeId n(a.value);
      return F::TetrahedralStereo{
          stereo_flag<TetrahedralStereoForm>(m.stereo_atoms(), m.stereo_atoms().incidence().incident(n), n)};
    }
    case AKind::Degree: return F::Degree{degree(m, a)};
    case AKind::TotalDegree: return F::TotalDegree{total_degree(m, a)};
    case AKind::TotalValence: return F::TotalValence{total_valence(m, a)};
    case AKind::TotalHydrogens: return F::TotalHydrogens{total_hydrogens(m, a)};
    case AKind::RingDegree:
      check(rings != nullptr, "ring constraint key requires ring context (with_rings)");
      return F::RingDegree{ring_degree(m, *rings, a)};
    case AKind::RingValence:
      check(rings != nullptr, "ring constraint key requires ring context (with_rings)");
      return F::RingValence{ring_valence(m, *rings, a)};
    case AKind::RingMembership: {
      check(rings != nullptr, "ring constraint key requires ring context (with_rings)");
      const RingScope scope = *key.scope();
      return F::RingMembership{RingMembershipForm{scope, NumForm::lit(rings->atom_ring_membership(a, scope))}};
    }
  }
  stop("unknown atom constraint kind");
}

// Whether every pattern entry matches the entity's effective value: the meet
// of the stored and the derived entry (no meet: not satisfied).
template <class Set, class Derived>
bool satisfies(const Set& pattern, const Set& stored, Derived&& derived) {
  for (const auto& e : pattern.entries()) {
    const auto k = key(e);
    const auto* a = stored.get(k);
    const auto d = derived(k);
    if (a != nullptr) {
      const auto target = meet(*a, d);
      if (!target || !matches(e, *target)) return false;
    } else if (!matches(e, d)) {
      return false;
    }
  }
  return true;
}

struct Tables {
  std::vector<std::uint8_t> atoms;  // pattern atom x host atom; empty: no constraint
  std::vector<std::uint8_t> bonds;
};

Tables constraint_tables(const Molecule& pattern, const Molecule& host, const RingSet* rings) {
  Tables t;
  const std::size_t ha = host.atom_count();
  for (std::size_t p = 0; p < pattern.atom_count(); ++p) {
    const auto& set = pattern.atom_forms()[p].constraints;
    if (set.empty()) continue;
    if (t.atoms.empty()) t.atoms.assign(pattern.atom_count() * ha, 1);
    for (std::size_t h = 0; h < ha; ++h) {
      const AtomId id = AtomId::from_index(h);
      t.atoms[p * ha + h] = satisfies(set, host.atom_forms()[h].constraints,
                                      [&](const AtomConstraintKey& k) { return atom_derived(host, rings, id, k); })
                                ? 1
                                : 0;
    }
  }
  const std::size_t hb = host.bond_count();
  for (std::size_t p = 0; p < pattern.bond_count(); ++p) {
    const auto& set = pattern.bond_forms()[p].constraints;
    if (set.empty()) continue;
    if (t.bonds.empty()) t.bonds.assign(pattern.bond_count() * hb, 1);
    for (std::size_t h = 0; h < hb; ++h) {
      const BondId id = BondId::from_index(h);
      t.bonds[p * hb + h] =
          satisfies(set, host.bond_forms()[h].constraints,
                    [&](const BondConstraintKey& k) -> BondConstraintForm {
                      if (k.kind() == BondConstraintFamily::Kind::Aromatic)
                        return BondConstraintFamily::Aromatic{BooleanForm::lit(is_in_aromatic_system(host, id))};
                      if (k.kind() == BondConstraintFamily::Kind::CisTransStereo) {
                        const EdgeId e(id.value);
                        return BondConstraintFamily::CisTransStereo{stereo_flag<CisTransStereoForm>(
                            host.stereo_bonds(), host.stereo_bonds().incidence().incident_edge(e), e)};
                      }
                      check(rings != nullptr, "ring constraint key requires ring context (with_rings)");
                      const RingScope scope = *k.scope();
                      return BondConstraintFamily::RingMembership{
                          RingMembershipForm{scope, NumForm::lit(rings->bond_ring_membership(id, scope))}};
                    })
              ? 1
              : 0;
    }
  }
  return t;
}

}  // namespace

std::string SubstructureMatchError::message() const {
  return fmt::format("pattern carries {} molecule-scope constraint(s), which matching does not evaluate", count);
}

bool atom_fields_match(const AtomForm& p, const AtomForm& h) {
  return matches(p.element, h.element) && matches(p.isotope_mass, h.isotope_mass) && matches(p.charge, h.charge) &&
         matches(p.implicit_hydrogens, h.implicit_hydrogens) && matches(p.lone_pairs, h.lone_pairs) &&
         matches(p.unpaired_electrons.count, h.unpaired_electrons.count) &&
         matches(p.unpaired_electrons.multiplicity, h.unpaired_electrons.multiplicity);
}

bool bond_fields_match(const BondForm& p, const BondForm& h) {
  return matches(p.order, h.order) && matches(p.charge, h.charge) &&
         matches(p.unpaired_electrons.count, h.unpaired_electrons.count) &&
         matches(p.unpaired_electrons.multiplicity, h.unpaired_electrons.multiplicity);
}

std::optional<MoleculeCorrespondence> verify_overlays(const Molecule& pattern, const Molecule& host,
                                                      const Corr<AtomId>& atoms) {
  MoleculeCorrespondence out;
  out.atoms = atoms;

  // Bonds: the host bond joining the images of each pattern bond's ends.
  {
    std::vector<std::pair<BondId, BondId>> pairs;
    pairs.reserve(pattern.bond_count());
    for (std::size_t b = 0; b < pattern.bond_count(); ++b) {
      const auto [u, v] = pattern.graph().edge_endpoints(EdgeId::from_index(b));
      const auto hu = atoms.right_of(AtomId(u.value));
      const auto hv = atoms.right_of(AtomId(v.value));
      if (!hu || !hv) return std::nullopt;
      const auto e = host.graph().find_edge(NodeId(hu->value), NodeId(hv->value));
      if (!e) return std::nullopt;
      pairs.emplace_back(BondId::from_index(b), BondId(e->value));
    }
    auto c = make<BondId>(std::move(pairs), pattern.bond_count(), host.bond_count());
    if (!c) return std::nullopt;
    out.bonds = std::move(*c);
  }

  // Dative bonds: same acceptor image, same donor images.
  {
    const auto& ps = pattern.dative_bonds();
    const auto& hs = host.dative_bonds();
    std::vector<std::pair<DativeBondId, DativeBondId>> pairs;
    std::vector<NodeId> acceptor, donors;
    for (std::size_t i = 0; i < ps.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      if (!map_nodes(ps.participants_1(r), atoms, acceptor) || !map_nodes(ps.participants_2(r), atoms, donors))
        return std::nullopt;
      const auto h = hs.find_by_participants(acceptor, donors);
      if (!h || !matches(ps.form(r), hs.form(*h))) return std::nullopt;
      pairs.emplace_back(DativeBondId::from_index(i), DativeBondId(h->value));
    }
    auto c = make<DativeBondId>(std::move(pairs), ps.len(), hs.len());
    if (!c) return std::nullopt;
    out.dative_bonds = std::move(*c);
  }

  auto aro = induced_electron_systems<AromaticSystemId>(pattern.aromatic_systems(), host.aromatic_systems(), atoms);
  if (!aro) return std::nullopt;
  out.aromatic_systems = std::move(*aro);
  auto multi =
      induced_electron_systems<MulticenterBondId>(pattern.multicenter_bonds(), host.multicenter_bonds(), atoms);
  if (!multi) return std::nullopt;
  out.multicenter_bonds = std::move(*multi);

  // Noncovalent bonds: the unordered pair of images.
  {
    const auto& ps = pattern.noncovalent_bonds();
    const auto& hs = host.noncovalent_bonds();
    std::vector<std::pair<NoncovalentBondId, NoncovalentBondId>> pairs;
    std::vector<NodeId> ends;
    for (std::size_t i = 0; i < ps.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      const auto& p = ps.participants(r);
      if (!map_nodes(std::span<const NodeId>(p.data(), p.size()), atoms, ends)) return std::nullopt;
      const auto h = hs.find_by_participants(ends);
      if (!h || !matches(ps.form(r), hs.form(*h))) return std::nullopt;
      pairs.emplace_back(NoncovalentBondId::from_index(i), NoncovalentBondId(h->value));
    }
    auto c = make<NoncovalentBondId>(std::move(pairs), ps.len(), hs.len());
    if (!c) return std::nullopt;
    out.noncovalent_bonds = std::move(*c);
  }

  std::vector<StereoLigand> mapped;
  // Stereo atoms: the host stereo atom sited on the image of the site atom.
  {
    const auto& ps = pattern.stereo_atoms();
    const auto& hs = host.stereo_atoms();
    std::vector<std::pair<StereoAtomId, StereoAtomId>> pairs;
    for (std::size_t i = 0; i < ps.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      const auto site = atoms.right_of(AtomId(ps.participants_1(r)[0].value));
      check(site.has_value(), "a matched pattern atom is matched");
      const NodeId hsite(site->value);
      std::optional<graph::RelationId> h;
      for (graph::RelationId c : hs.incidence().incident(hsite))
        if (hs.participants_1(c)[0] == hsite) {
          h = c;
          break;
        }
      if (!h || !stereo_matches(ps.form(r), ps.participants_2(r), hs.form(*h), hs.participants_2(*h), atoms, mapped))
        return std::nullopt;
      pairs.emplace_back(StereoAtomId::from_index(i), StereoAtomId(h->value));
    }
    auto c = make<StereoAtomId>(std::move(pairs), ps.len(), hs.len());
    if (!c) return std::nullopt;
    out.stereo_atoms = std::move(*c);
  }
  // Stereo bonds: the first host stereo bond on the image of the site bond.
  {
    const auto& ps = pattern.stereo_bonds();
    const auto& hs = host.stereo_bonds();
    std::vector<std::pair<StereoBondId, StereoBondId>> pairs;
    for (std::size_t i = 0; i < ps.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      const auto site = out.bonds.right_of(BondId(ps.participants_1(r)[0].value));
      check(site.has_value(), "a matched pattern bond is matched");
      const EdgeId hsite(site->value);
      std::optional<graph::RelationId> h;
      for (graph::RelationId c : hs.incidence().incident_edge(hsite))
        if (hs.participants_1(c)[0] == hsite) {
          h = c;
          break;
        }
      if (!h || !stereo_matches(ps.form(r), ps.participants_2(r), hs.form(*h), hs.participants_2(*h), atoms, mapped))
        return std::nullopt;
      pairs.emplace_back(StereoBondId::from_index(i), StereoBondId(h->value));
    }
    auto c = make<StereoBondId>(std::move(pairs), ps.len(), hs.len());
    if (!c) return std::nullopt;
    out.stereo_bonds = std::move(*c);
  }
  return out;
}

std::expected<std::vector<MoleculeCorrespondence>, SubstructureMatchError> substructure_matches(
    const Molecule& pattern, const Molecule& host, const SubstructureSearchConfig& config) {
  using Error = SubstructureMatchError;
  if (!pattern.constraints().empty())
    return std::unexpected(Error{Error::Kind::MoleculeScopeConstraints, pattern.constraints().size()});
  bool needs_rings = false;
  for (const auto& a : pattern.atom_forms())
    for (const auto& e : a.constraints.entries()) needs_rings = needs_rings || is_ring_kind(key(e).kind());
  for (const auto& b : pattern.bond_forms())
    for (const auto& e : b.constraints.entries())
      needs_rings = needs_rings || key(e).kind() == BondConstraintFamily::ring_kind;

  std::vector<MoleculeCorrespondence> results;
  if (host.atom_count() < pattern.atom_count()) return results;

  std::optional<RingSet> rings;
  if (needs_rings) rings = RingSet::enumerate(host.graph(), matching_ring_size, true);
  const Tables tables = constraint_tables(pattern, host, rings ? &*rings : nullptr);
  const std::size_t ha = host.atom_count();
  const std::size_t hb = host.bond_count();
  const auto atom_ok = [&](std::size_t p, std::size_t h) {
    return atom_fields_match(pattern.atom_forms()[p], host.atom_forms()[h]) &&
           (tables.atoms.empty() || tables.atoms[p * ha + h] != 0);
  };
  const auto bond_ok = [&](std::size_t p, std::size_t h) {
    return bond_fields_match(pattern.bond_forms()[p], host.bond_forms()[h]) &&
           (tables.bonds.empty() || tables.bonds[p * hb + h] != 0);
  };

  std::vector<std::pair<AtomId, AtomId>> pairs;
  if (config.match_algorithm == SubstructureMatchAlgorithm::Incidence) {
    const IncidenceGraph pg = incidence_graph(pattern, IncidenceLevel::Constitution);
    const IncidenceGraph hg = incidence_graph(host, IncidenceLevel::Constitution);
    const auto node_pred = [&](NodeId p, NodeId h) {
      const auto [pf, pi] = pg.entity(p);
      const auto [hf, hi] = hg.entity(h);
      if (pf != hf) return false;
      if (pf == EntityFamily::Atom) return atom_ok(pi, hi);
      if (pf == EntityFamily::Bond) return bond_ok(pi, hi);
      return true;
    };
    const auto edge_pred = [&](EdgeId p, EdgeId h) {
      const IncidenceLabel& a = pg.labels[p.index()];
      const IncidenceLabel& b = hg.labels[h.index()];
      if (a.kind != b.kind) return false;
      using K = IncidenceLabel::Kind;
      if (a.kind == K::AromaticMember || a.kind == K::MulticenterMember) return matches(a.count, b.count);
      if (a.kind == K::Ligand) return a.ligand_kind == b.ligand_kind;
      return true;
    };
    // The host node the search chose for each pattern entity must be the
    // partner the atom mapping induces; otherwise one atom mapping would be
    // reported once per choice of host relation.
    const auto consistent = [&](std::span<const NodeId> match, const MoleculeCorrespondence& c) {
      const auto same = [&](EntityFamily f, const auto& corr) {
        const std::uint32_t p0 = pg.first_node(f);
        const std::uint32_t h0 = hg.first_node(f);
        for (const auto& [l, r] : corr.matched_pairs())
          if (match[p0 + l.value].value != h0 + r.value) return false;
        return true;
      };
      return same(EntityFamily::Bond, c.bonds) && same(EntityFamily::DativeBond, c.dative_bonds) &&
             same(EntityFamily::AromaticSystem, c.aromatic_systems) &&
             same(EntityFamily::MulticenterBond, c.multicenter_bonds) &&
             same(EntityFamily::NoncovalentBond, c.noncovalent_bonds);
    };
    (void)graph::visit_subgraph_isomorphisms(
        hg.graph, pg.graph, node_pred, edge_pred, config.subgraph_isomorphism_algorithm,
        [&](std::span<const NodeId> match) -> ControlFlow<> {
          pairs.clear();
          for (std::size_t i = 0; i < pattern.atom_count(); ++i) {
            check(hg.entity(match[i]).first == EntityFamily::Atom, "a pattern atom node maps to a host atom node");
            pairs.emplace_back(AtomId::from_index(i), AtomId(match[i].value));
          }
          auto atoms = graph::Correspondence<AtomId>::new_(pairs, pattern.atom_count(), host.atom_count());
          check(atoms.has_value(), "correspondence producer preserves partial-bijection invariants");
          if (auto found = verify_overlays(pattern, host, *atoms); found && consistent(match, *found))
            results.push_back(std::move(*found));
          return ControlFlow<>::continue_();
        });
    return results;
  }
  (void)graph::visit_subgraph_isomorphisms(
      host.graph(), pattern.graph(), [&](NodeId p, NodeId h) { return atom_ok(p.index(), h.index()); },
      [&](EdgeId p, EdgeId h) { return bond_ok(p.index(), h.index()); }, config.subgraph_isomorphism_algorithm,
      [&](std::span<const NodeId> match) -> ControlFlow<> {
        pairs.clear();
        for (std::size_t i = 0; i < match.size(); ++i)
          pairs.emplace_back(AtomId::from_index(i), AtomId(match[i].value));
        auto atoms = graph::Correspondence<AtomId>::new_(pairs, pattern.atom_count(), host.atom_count());
        check(atoms.has_value(), "subgraph match preserves atom correspondence invariants");
        if (auto found = verify_overlays(pattern, host, *atoms)) results.push_back(std::move(*found));
        return ControlFlow<>::continue_();
      });
  return results;
}

}  // namespace vesk::ir
