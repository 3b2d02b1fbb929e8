#include "components.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "canonical_molecule.hpp"
#include "vesk/base/buckets.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/union_find.hpp"
#include "vesk/ir/canon/search_work.hpp"
#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/editor/split.hpp"
#include "vesk/ir/molecule/entries.hpp"

namespace vesk::ir::detail {

namespace {

// Entities of a family are grouped by component in Buckets; an entity keyed
// kNone belongs to none.
constexpr std::uint32_t kNone = kNoBucket;

// Per-thread buffers for molecules of usual size; a larger molecule's
// go with it (no thread keeps memory in proportion to the largest molecule
// it ever met).
constexpr std::size_t kKeptAtoms = std::size_t{1} << 16;

// Per atom its component at `level`, components numbered by their smallest
// atom; their count. None where an entity of the level has no atom (an
// aromatic system or multicenter bond without members is a component of its
// own, with no atom to order).
//
// The bonds are joined first, reading the molecule's bond list (the one
// part of its graph the integrity check and the incidence graph read too,
// so no other part of it is brought in): that alone settles Topology, and
// most molecules are one component through their bonds. The other joins of
// the level then merge those components in a union-find over them.
std::optional<std::uint32_t> components_at(const Molecule& m, CanonicalizeLevel level,
                                           std::vector<std::uint32_t>& component) {
  const std::size_t n = m.atom_count();
  const std::span<const graph::Endpoints> ends = m.graph().record().edges;
  // A forest over the atoms kept inline: each root the smallest atom of its
  // tree (a bond links the larger root under the smaller), paths halved as
  // they are walked (O(log n) amortized a bond). Not graph::UnionFind, whose
  // roots go by rank: roots at the smallest atoms number the components in
  // one pass over the atoms below.
  thread_local std::vector<std::uint32_t> kept_parent;
  std::vector<std::uint32_t> own_parent;
  std::vector<std::uint32_t>& parents = n <= kKeptAtoms ? kept_parent : own_parent;
  parents.resize(n);
  std::uint32_t* const parent = parents.data();
  for (std::uint32_t a = 0; a < n; ++a) parent[a] = a;
  const auto root = [parent](std::uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (const graph::Endpoints& e : ends) {
    const std::uint32_t ra = root(e.first.value), rb = root(e.second.value);
    if (ra < rb)
      parent[rb] = ra;
    else
      parent[ra] = rb;
  }
  // Atoms in order: a root is met before every other atom of its tree, so
  // components come numbered by their smallest atom.
  component.resize(n);
  std::uint32_t* const c = component.data();
  std::uint32_t count = 0;
  for (std::uint32_t a = 0; a < n; ++a) c[a] = parent[a] == a ? count++ : c[root(a)];
  if (level == CanonicalizeLevel::Topology) return count;
  // An aromatic system or multicenter bond without members stands alone
  // whatever else joins.
  const auto empty = [](const auto& set) {
    for (std::size_t i = 0; i < set.len(); ++i)
      if (set.participants(graph::RelationId::from_index(i)).empty()) return true;
    return false;
  };
  if (empty(m.aromatic_systems()) || empty(m.multicenter_bonds())) return std::nullopt;
  if (count <= 1) return count;
  // The bonds' components joined by the level's other entities.
  thread_local graph::UnionFind kept_uf;
  graph::UnionFind own_uf;
  graph::UnionFind& uf = count <= kKeptAtoms ? kept_uf : own_uf;
  uf.reset(count);
  const auto unite = [&](auto a, auto b) { uf.union_(c[a.index()], c[b.index()]); };
  const auto join = [&](std::span<const NodeId> atoms) {
    for (std::size_t i = 1; i < atoms.size(); ++i) unite(atoms[i], atoms[0]);
  };
  for (std::uint32_t i = 0; i < m.dative_bond_count(); ++i) {
    const auto d = m.dative_bond(DativeBondId(i));
    for (const NodeId donor : d.donors) unite(donor, d.acceptor);
  }
  for (std::uint32_t i = 0; i < m.aromatic_system_count(); ++i) join(m.aromatic_system(AromaticSystemId(i)).members);
  for (std::uint32_t i = 0; i < m.multicenter_bond_count(); ++i) join(m.multicenter_bond(MulticenterBondId(i)).members);
  for (std::uint32_t i = 0; i < m.noncovalent_bond_count(); ++i) {
    const auto b = m.noncovalent_bond(NoncovalentBondId(i));
    unite(b.atoms.first, b.atoms.second);
  }
  if (level >= CanonicalizeLevel::Structure) {
    for (std::uint32_t i = 0; i < m.stereo_atom_count(); ++i) {
      const auto s = m.stereo_atom(StereoAtomId(i));
      for (const auto& l : s.ligands) unite(l.atom_id, s.site);
    }
    for (std::uint32_t i = 0; i < m.stereo_bond_count(); ++i) {
      const auto s = m.stereo_bond(StereoBondId(i));
      const AtomId a = m.bond(s.site).atoms.first;
      unite(m.bond(s.site).atoms.second, a);
      for (const auto& l : s.ligands) unite(l.atom_id, a);
    }
  }
  if (level == CanonicalizeLevel::Full)
    for (const Constraint& constraint : m.constraints().entries()) {
      const std::vector<AtomId> scope = constraint_atoms(m, constraint);
      for (std::size_t i = 1; i < scope.size(); ++i) unite(scope[i], scope[0]);
    }
  // Renumbered by smallest atom: the merged components in the order their
  // first atoms come.
  thread_local std::vector<std::uint32_t> kept_of_root;
  std::vector<std::uint32_t> own_of_root;
  std::vector<std::uint32_t>& of_root = count <= kKeptAtoms ? kept_of_root : own_of_root;
  of_root.assign(count, kNone);
  std::uint32_t merged = 0;
  for (std::size_t a = 0; a < n; ++a) {
    std::uint32_t& k = of_root[uf.find(c[a])];
    if (k == kNone) k = merged++;
    c[a] = k;
  }
  return merged;
}

// The entities of a molecule grouped by the components of its atoms, the
// families the level reads.
struct Grouped {
  Buckets atoms, bonds, datives, aromatics, multicenters, noncovalents, stereo_atoms, stereo_bonds, constraints;

  // Whether component k is one atom and nothing else: an atom taken as its
  // form alone.
  bool alone(std::size_t k) const {
    return atoms.count(k) == 1 && bonds.count(k) == 0 && datives.count(k) == 0 && aromatics.count(k) == 0 &&
           multicenters.count(k) == 0 && noncovalents.count(k) == 0 && stereo_atoms.count(k) == 0 &&
           stereo_bonds.count(k) == 0 && constraints.count(k) == 0;
  }
};

Grouped group(const Molecule& m, CanonicalizeLevel level, std::span<const std::uint32_t> component,
              std::uint32_t count) {
  const bool constitution = level >= CanonicalizeLevel::Constitution;
  const bool structure = level >= CanonicalizeLevel::Structure;
  const bool full = level == CanonicalizeLevel::Full;
  // Every entity keyed by the component of an atom of it (none where the
  // level does not read its family).
  const auto keyed = [&](bool read, std::size_t size, auto&& atom_of) {
    std::vector<std::uint32_t> keys(read ? size : 0);
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = component[atom_of(static_cast<std::uint32_t>(i)).index()];
    return bucket(keys, count);
  };
  Grouped out;
  std::vector<std::uint32_t> own(component.begin(), component.end());
  out.atoms = bucket(own, count);
  out.bonds = keyed(true, m.bond_count(), [&](std::uint32_t i) { return m.bond(BondId(i)).atoms.first; });
  out.datives = keyed(constitution, m.dative_bond_count(),
                      [&](std::uint32_t i) { return m.dative_bond(DativeBondId(i)).acceptor; });
  out.aromatics = keyed(constitution, m.aromatic_system_count(), [&](std::uint32_t i) {
    return AtomId(m.aromatic_system(AromaticSystemId(i)).members[0].value);
  });
  out.multicenters = keyed(constitution, m.multicenter_bond_count(), [&](std::uint32_t i) {
    return AtomId(m.multicenter_bond(MulticenterBondId(i)).members[0].value);
  });
  out.noncovalents = keyed(constitution, m.noncovalent_bond_count(),
                           [&](std::uint32_t i) { return m.noncovalent_bond(NoncovalentBondId(i)).atoms.first; });
  out.stereo_atoms =
      keyed(structure, m.stereo_atom_count(), [&](std::uint32_t i) { return m.stereo_atom(StereoAtomId(i)).site; });
  out.stereo_bonds = keyed(structure, m.stereo_bond_count(),
                           [&](std::uint32_t i) { return m.bond(m.stereo_bond(StereoBondId(i)).site).atoms.first; });
  // A constraint naming no atom reaches no component: it tells no entity
  // apart, and the leaf of the whole molecule keys it.
  std::vector<std::uint32_t> first(full ? m.constraints().size() : 0, kNone);
  for (std::size_t i = 0; i < first.size(); ++i) {
    const std::vector<AtomId> scope = constraint_atoms(m, m.constraints().entries()[i]);
    if (!scope.empty()) first[i] = component[scope[0].index()];
  }
  out.constraints = bucket(first, count);
  return out;
}

// The entries of component k, every family numbered in source order.
MoleculeEntries component_entries(const Molecule& m, const Grouped& gr, std::size_t k) {
  MoleculeEntries e;
  const auto atom = [&](AtomId a) { return AtomId(gr.atoms.local[a.index()]); };
  const auto atoms = [&](std::span<const NodeId> nodes) {
    std::vector<AtomId> out;
    out.reserve(nodes.size());
    for (const NodeId v : nodes) out.push_back(AtomId(gr.atoms.local[v.index()]));
    return out;
  };
  const auto ligands = [&](std::vector<StereoLigand> frame) {
    for (StereoLigand& l : frame) l.atom_id = atom(l.atom_id);
    return frame;
  };
  e.atoms.reserve(gr.atoms.count(k));
  e.bonds.reserve(gr.bonds.count(k));
  e.dative_bonds.reserve(gr.datives.count(k));
  e.aromatic_systems.reserve(gr.aromatics.count(k));
  e.multicenter_bonds.reserve(gr.multicenters.count(k));
  e.noncovalent_bonds.reserve(gr.noncovalents.count(k));
  e.stereo_atoms.reserve(gr.stereo_atoms.count(k));
  e.stereo_bonds.reserve(gr.stereo_bonds.count(k));
  for (const std::uint32_t a : gr.atoms.of(k)) e.atoms.push_back(m.atom_forms()[a]);
  for (const std::uint32_t i : gr.bonds.of(k)) {
    const auto b = m.bond(BondId(i));
    e.bonds.push_back(BondEntry{atom(b.atoms.first), atom(b.atoms.second), *b.form});
  }
  for (const std::uint32_t i : gr.datives.of(k)) {
    const auto d = m.dative_bond(DativeBondId(i));
    e.dative_bonds.push_back(DativeBondEntry{atoms(d.donors), atom(d.acceptor), *d.form});
  }
  for (const std::uint32_t i : gr.aromatics.of(k)) {
    const auto a = m.aromatic_system(AromaticSystemId(i));
    e.aromatic_systems.push_back(AromaticSystemEntry{atoms(a.members), *a.form});
  }
  for (const std::uint32_t i : gr.multicenters.of(k)) {
    const auto a = m.multicenter_bond(MulticenterBondId(i));
    e.multicenter_bonds.push_back(MulticenterBondEntry{atoms(a.members), *a.form});
  }
  for (const std::uint32_t i : gr.noncovalents.of(k)) {
    const auto b = m.noncovalent_bond(NoncovalentBondId(i));
    e.noncovalent_bonds.push_back(NoncovalentBondEntry{atom(b.atoms.first), atom(b.atoms.second), *b.form});
  }
  for (const std::uint32_t i : gr.stereo_atoms.of(k)) {
    const auto s = m.stereo_atom(StereoAtomId(i));
    e.stereo_atoms.push_back(StereoAtomEntry{atom(s.site), ligands(s.ligand_frame()), *s.form});
  }
  for (const std::uint32_t i : gr.stereo_bonds.of(k)) {
    const auto s = m.stereo_bond(StereoBondId(i));
    e.stereo_bonds.push_back(
        StereoBondEntry{BondId(gr.bonds.local[s.site.index()]), ligands(s.ligand_frame()), *s.form});
  }
  if (gr.constraints.count(k) == 0) return e;
  // The constraints renumbered into the component's ids.
  IdRemapping ids;
  const auto local = [&]<class Id>(std::unordered_map<Id, Id>& map, const Buckets& b) {
    for (const std::uint32_t i : b.of(k)) map.emplace(Id(i), Id(b.local[i]));
  };
  local(ids.atoms, gr.atoms);
  local(ids.bonds, gr.bonds);
  local(ids.dative_bonds, gr.datives);
  local(ids.aromatic_systems, gr.aromatics);
  local(ids.multicenter_bonds, gr.multicenters);
  local(ids.noncovalent_bonds, gr.noncovalents);
  local(ids.stereo_atoms, gr.stereo_atoms);
  local(ids.stereo_bonds, gr.stereo_bonds);
  for (const std::uint32_t i : gr.constraints.of(k))
    e.constraints.push_back(Constraint(m.constraints().entries()[i]).remap(ids));
  return e;
}

bool same_entries(const MoleculeEntries& a, const MoleculeEntries& b) { return a.tie() == b.tie(); }

// An atom form into a hash, field by field (the form itself has no hash).
void feed(Hasher& h, const AtomForm& f) {
  h.value(f.element);
  h.value(f.isotope_mass);
  h.value(f.charge);
  h.value(f.implicit_hydrogens);
  h.value(f.lone_pairs);
  h.value(f.unpaired_electrons);
  h.value(f.constraints);
}

std::int64_t atom_form_hash(const AtomForm& f) {
  Hasher h;
  feed(h, f);
  return h.finish();
}

// A hash of a component's entries: its atom forms and how its entities join
// them (components with equal entries have equal hashes; the entries decide).
std::int64_t entries_hash(const MoleculeEntries& e) {
  Hasher h;
  h.length(e.atoms.size());
  for (const AtomForm& a : e.atoms) feed(h, a);
  h.length(e.bonds.size());
  for (const BondEntry& b : e.bonds) {
    h.value(b.first.value);
    h.value(b.second.value);
  }
  for (const std::size_t size :
       {e.dative_bonds.size(), e.aromatic_systems.size(), e.multicenter_bonds.size(), e.noncovalent_bonds.size(),
        e.stereo_atoms.size(), e.stereo_bonds.size(), e.constraints.size()})
    h.length(size);
  return h.finish();
}

// A component searched once for every component equal to it.
struct Searched {
  MoleculeEntries entries;
  bool alone = false;  // an atom alone, taken as its form
  CanonicalComparisonKey key;
  std::vector<NodeId> atom_order;  // its atoms (component ids) in winning order
  std::uint32_t rank = 0;          // of its key among the searched components'
};

// The keys of atoms alone by their forms, the last few each thread met:
// counter-ions come back molecule after molecule. An atom alone has one
// leaf, so its key depends on its form, the level and para-stereo only.
struct LoneKey {
  AtomForm form;
  CanonicalizeLevel level;
  bool para_stereo;
  CanonicalComparisonKey key;
};

std::vector<LoneKey>& lone_keys() {
  thread_local std::vector<LoneKey> keys;
  return keys;
}

const CanonicalComparisonKey* known_lone_key(const AtomForm& form, CanonicalizeLevel level, bool para_stereo) {
  for (const LoneKey& k : lone_keys())
    if (k.level == level && k.para_stereo == para_stereo && k.form == form) return &k.key;
  return nullptr;
}

void remember_lone_key(const AtomForm& form, CanonicalizeLevel level, bool para_stereo,
                       const CanonicalComparisonKey& key) {
  constexpr std::size_t kKept = 16;
  std::vector<LoneKey>& keys = lone_keys();
  if (keys.size() == kKept) keys.erase(keys.begin());
  keys.push_back({form, level, para_stereo, key});
}

}  // namespace

Canonicalized<SearchOutcome> search_by_components(const Molecule& m, CanonicalizeLevel level, bool para_stereo,
                                                  bool prune, const char* full_message, BranchOrder order_branches) {
  thread_local std::vector<std::uint32_t> component;
  const std::optional<std::uint32_t> count = components_at(m, level, component);
  if (!count || *count <= 1) return run_search(m, level, para_stereo, prune, full_message, order_branches);
  const Grouped gr = group(m, level, component, *count);
  // Each component's searched one; an atom alone, by its form.
  std::vector<Searched> searched;
  std::vector<std::uint32_t> of_component(*count);
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> by_hash;
  std::optional<std::uint32_t> last_alone;
  const auto size_of = [&](std::uint32_t k) {
    return (std::uint64_t{gr.atoms.count(k)} << 32) | std::uint64_t{gr.bonds.count(k)};
  };
  std::vector<std::uint64_t> sizes;  // of the components not alone
  for (std::uint32_t k = 0; k < *count; ++k)
    if (!gr.alone(k)) sizes.push_back(size_of(k));
  std::ranges::sort(sizes);
  for (std::uint32_t k = 0; k < *count; ++k) {
    std::optional<std::uint32_t> found;
    std::int64_t hash = 0;
    bool hashed = true;
    MoleculeEntries e;
    if (gr.alone(k)) {
      // Most atoms alone are alike: their forms are compared with the last
      // one's, then by hash, before any is copied.
      const AtomForm& form = m.atom_forms()[gr.atoms.of(k)[0]];
      if (last_alone && searched[*last_alone].entries.atoms[0] == form) {
        of_component[k] = *last_alone;
        continue;
      }
      hash = atom_form_hash(form);
      for (const std::uint32_t s : by_hash[hash])
        if (searched[s].alone && searched[s].entries.atoms[0] == form) {
          found = s;
          break;
        }
      if (!found) e.atoms.push_back(form);
    } else {
      e = component_entries(m, gr, k);
      // Only a component with another of as many atoms and bonds may have
      // been searched already.
      hashed = std::ranges::equal_range(sizes, size_of(k)).size() > 1;
      if (hashed) {
        hash = entries_hash(e);
        for (const std::uint32_t s : by_hash[hash])
          if (!searched[s].alone && same_entries(searched[s].entries, e)) {
            found = s;
            break;
          }
      }
    }
    if (!found) {
      found = static_cast<std::uint32_t>(searched.size());
      if (hashed) by_hash[hash].push_back(*found);
      searched.push_back({std::move(e), gr.alone(k), {}, {}, 0});
    }
    of_component[k] = *found;
    if (searched[*found].alone) last_alone = found;
  }
  // The searches of the components share the budget of the whole molecule's
  // graph (its atoms and relations as nodes, two ends of each bond as edges):
  // many distinct components take no longer than one search of that size.
  const std::size_t relations = m.dative_bond_count() + m.aromatic_system_count() + m.multicenter_bond_count() +
                                m.noncovalent_bond_count() + m.stereo_atom_count() + m.stereo_bond_count();
  SearchWork work = SearchWork::for_graph(m.atom_count() + m.bond_count() + relations,
                                          2 * (m.bond_count() + m.dative_bond_count() + m.noncovalent_bond_count()));
  for (Searched& s : searched) {
    if (s.alone) {
      if (const CanonicalComparisonKey* known = known_lone_key(s.entries.atoms[0], level, para_stereo)) {
        s.key = *known;
        s.atom_order.assign(1, NodeId(0));
        continue;
      }
    }
    const Molecule part = Molecule::from_entries(s.entries);
    std::optional<MaybeOwned<Molecule>> normal;
    if (level == CanonicalizeLevel::Full) {
      auto n = normal_form(part);
      if (!n) return std::unexpected(contradiction());
      normal = std::move(*n);
    }
    auto outcome =
        run_search(normal ? normal->get() : part, level, para_stereo, prune, full_message, order_branches, {}, &work);
    if (!outcome) return std::unexpected(outcome.error());
    s.key = std::move(outcome->winner.key);
    const std::size_t atoms = s.entries.atoms.size();
    s.atom_order.assign(outcome->winner.order.begin(),
                        outcome->winner.order.begin() + static_cast<std::ptrdiff_t>(atoms));
    if (s.alone) remember_lone_key(s.entries.atoms[0], level, para_stereo, s.key);
  }
  // Components by the keys of their searches, alike ones by their smallest
  // atom (components are numbered so, and counted into their ranks in that
  // order).
  std::vector<std::uint32_t> by_key(searched.size());
  for (std::uint32_t i = 0; i < by_key.size(); ++i) by_key[i] = i;
  std::ranges::sort(by_key, [&](std::uint32_t a, std::uint32_t b) { return searched[a].key < searched[b].key; });
  for (std::size_t i = 1; i < by_key.size(); ++i)
    searched[by_key[i]].rank =
        searched[by_key[i - 1]].rank + (searched[by_key[i - 1]].key < searched[by_key[i]].key ? 1 : 0);
  std::vector<std::uint32_t> rank_of(*count);
  for (std::uint32_t k = 0; k < *count; ++k) rank_of[k] = searched[of_component[k]].rank;
  const Buckets by_rank = bucket(rank_of, searched.size());
  // The leaf of the whole molecule: each component's atoms in its winning
  // order, component after component.
  std::vector<NodeId> leaf;
  leaf.reserve(m.atom_count());
  for (const std::uint32_t k : by_rank.ids) {
    const auto atoms = gr.atoms.of(k);
    for (const NodeId a : searched[of_component[k]].atom_order) leaf.push_back(NodeId(atoms[a.index()]));
  }
  return run_search(m, level, para_stereo, prune, full_message, order_branches, leaf);
}

}  // namespace vesk::ir::detail
