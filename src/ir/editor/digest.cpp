// The editor's content digest: per part a wrapping sum of one hash term per
// entity or constraint, so that a part once summed follows each change at the
// cost of that change.

#include <algorithm>
#include <type_traits>
#include <variant>

#include "vesk/base/hash.hpp"
#include "vesk/base/tree_walk.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace vesk::ir {

namespace {

// The constraint tree's hash stream, walked on an explicit stack through the
// tree's public accessors: a node's alternative index, a leaf's fields, a
// junction's children (And and Or counted). Only this file hashes
// constraints; the tree types themselves have no hash.
struct ConstraintHashTree {
  using Tree = Constraint;
  static std::size_t index(const Constraint& c) { return c.index(); }
  static TreeChildren<const Constraint> children(const Constraint& c) {
    TreeChildren<const Constraint> out;
    if (const auto* kids = c.children()) {
      out.list(*kids);
    } else if (const auto* n = c.get_if<Constraint::Not>()) {
      out.one(*n->operand);
    }
    return out;
  }
  static void hash_local(Hasher& h, const Constraint& c) {
    std::visit(
        [&h](const auto& x) {
          using A = std::remove_cvref_t<decltype(x)>;
          if constexpr (std::is_same_v<A, Constraint::Relational> || std::is_same_v<A, Constraint::Molecule>)
            h.value(x.constraint.node());
          else if constexpr (!std::is_same_v<A, Constraint::And> && !std::is_same_v<A, Constraint::Or> &&
                             !std::is_same_v<A, Constraint::Not>)
            std::apply([&h](const auto&... f) { (h.value(f), ...); }, x.tie());
        },
        c.node());
  }
};

template <class T>
void feed(Hasher& h, const T& v) {
  h.value(v);
}
void feed(Hasher& h, const Constraint& c) { tree_hash<ConstraintHashTree>(h, c); }
template <class... T>
void feed_all(Hasher& h, const T&... v) {
  (feed(h, v), ...);
}

void feed(Hasher& h, const AtomForm& f) {
  feed_all(h, f.element, f.isotope_mass, f.charge, f.implicit_hydrogens, f.lone_pairs, f.unpaired_electrons,
           f.constraints);
}
void feed(Hasher& h, const BondForm& f) { feed_all(h, f.order, f.charge, f.unpaired_electrons, f.constraints); }
void feed(Hasher& h, const DativeBondForm& f) { feed_all(h, f.order, f.constraints); }
template <class Tag>
void feed(Hasher& h, const ElectronSystemForm<Tag>& f) {
  feed_all(h, f.electrons, f.charge, f.unpaired_electrons, f.constraints);
}
void feed(Hasher& h, const NoncovalentBondForm& f) { feed_all(h, f.kind, f.constraints); }
template <class Tag>
void feed(Hasher& h, const StereoEntityForm<Tag>& f) {
  feed_all(h, f.configuration, f.constraints);
}

void feed_participant(Hasher& h, NodeId n) { h.u32(n.value); }
void feed_participant(Hasher& h, EdgeId e) { h.u32(e.value); }
void feed_participant(Hasher& h, const StereoLigand& l) {
  h.u32(l.atom_id.value);
  h.u8(static_cast<std::uint8_t>(l.kind));
}
template <class Run>
void feed_run(Hasher& h, const Run& run) {
  h.length(std::size(run));
  for (const auto& p : run) feed_participant(h, p);
}

// One term: the family, the id, then what the entity holds.
Hasher term_start(EntityKind kind, std::uint32_t id) {
  Hasher h;
  h.u8(static_cast<std::uint8_t>(kind));
  h.u32(id);
  return h;
}
std::uint64_t atom_term(std::uint32_t id, const AtomForm& f) {
  Hasher h = term_start(EntityKind::Atom, id);
  feed(h, f);
  return h.digest();
}
std::uint64_t bond_term(std::uint32_t id, graph::Endpoints ends, const BondForm& f) {
  Hasher h = term_start(EntityKind::Bond, id);
  // Smaller end first, as the graph stores them.
  h.u32(std::min(ends.first, ends.second).value);
  h.u32(std::max(ends.first, ends.second).value);
  feed(h, f);
  return h.digest();
}
// A relation entry: its fixed participants and its list (or its only
// participants), then its form.
template <class Entry>
std::uint64_t relation_term(EntityKind kind, std::uint32_t id, const Entry& e) {
  Hasher h = term_start(kind, id);
  if constexpr (requires { e.fixed; }) {
    feed_run(h, e.fixed);
    feed_run(h, e.variable);
  } else {
    feed_run(h, e.participants);
  }
  feed(h, e.form);
  return h.digest();
}

std::uint64_t atoms_sum(const std::vector<AtomForm>& atoms) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < atoms.size(); ++i) sum += atom_term(static_cast<std::uint32_t>(i), atoms[i]);
  return sum;
}
// The bonds of a shared list, their endpoints read from `ends`.
template <class Ends>
std::uint64_t bonds_sum(const std::vector<BondForm>& bonds, Ends ends) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bonds.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(i);
    sum += bond_term(id, ends(id), bonds[i]);
  }
  return sum;
}
template <class Set>
std::uint64_t set_sum(EntityKind kind, const Set& set) {
  std::uint64_t sum = 0;
  for (std::size_t r = 0; r < set.len(); ++r) {
    const auto id = static_cast<std::uint32_t>(r);
    sum += relation_term(kind, id, set.entry(graph::RelationId(id)));
  }
  return sum;
}

// The sum of one family's shared part held by `b`.
std::uint64_t base_sum(const DigestBase& b, std::size_t part) {
  switch (static_cast<EntityKind>(part)) {
    case EntityKind::Atom: return atoms_sum(**b.atoms);
    case EntityKind::Bond: {
      const Graph& g = **b.graph;
      return bonds_sum(**b.bonds, [&g](std::uint32_t e) { return g.edge_endpoints(EdgeId(e)); });
    }
    case EntityKind::DativeBond: return set_sum(EntityKind::DativeBond, **b.dative_bonds);
    case EntityKind::AromaticSystem: return set_sum(EntityKind::AromaticSystem, **b.aromatic_systems);
    case EntityKind::MulticenterBond: return set_sum(EntityKind::MulticenterBond, **b.multicenter_bonds);
    case EntityKind::NoncovalentBond: return set_sum(EntityKind::NoncovalentBond, **b.noncovalent_bonds);
    case EntityKind::StereoAtom: return set_sum(EntityKind::StereoAtom, **b.stereo_atoms);
    case EntityKind::StereoBond: return set_sum(EntityKind::StereoBond, **b.stereo_bonds);
  }
  return 0;
}

// Whether two bases hold one and the same shared part of a family (equal
// parts read apart are compared by their sums instead).
bool same_base(const DigestBase& a, const DigestBase& b, std::size_t part) {
  const auto same = [](const auto& x, const auto& y) { return x && y && x->shares_with(*y); };
  switch (static_cast<EntityKind>(part)) {
    case EntityKind::Atom: return same(a.atoms, b.atoms);
    case EntityKind::Bond: return same(a.bonds, b.bonds) && same(a.graph, b.graph);
    case EntityKind::DativeBond: return same(a.dative_bonds, b.dative_bonds);
    case EntityKind::AromaticSystem: return same(a.aromatic_systems, b.aromatic_systems);
    case EntityKind::MulticenterBond: return same(a.multicenter_bonds, b.multicenter_bonds);
    case EntityKind::NoncovalentBond: return same(a.noncovalent_bonds, b.noncovalent_bonds);
    case EntityKind::StereoAtom: return same(a.stereo_atoms, b.stereo_atoms);
    case EntityKind::StereoBond: return same(a.stereo_bonds, b.stereo_bonds);
  }
  return false;
}

template <class Set>
std::uint64_t storage_term(const RelationStorage<Set>& s, EntityKind kind, std::uint32_t id) {
  if (const auto* e = s.owned_entry(id)) return relation_term(kind, id, *e);
  return relation_term(kind, id, s.shared_set()->entry(graph::RelationId(id)));
}

}  // namespace

// Whoever sums a part first stores it; a reader that comes at the same time
// sums it too and stores the same value.
std::uint64_t DigestBase::part_sum(std::size_t part) const {
  if (summed_[part].load(std::memory_order_acquire)) return sums_[part].load(std::memory_order_relaxed);
  const std::uint64_t sum = base_sum(*this, part);
  sums_[part].store(sum, std::memory_order_relaxed);
  summed_[part].store(true, std::memory_order_release);
  return sum;
}

std::uint64_t ContentDigest::full_sum(std::size_t part) const {
  if (part < kFamilies && deferred[part]) return sums[part] + base->part_sum(part);
  return sums[part];
}

bool operator==(const ContentDigest& a, const ContentDigest& b) {
  if (a.sums != b.sums || a.counts != b.counts || a.deferred != b.deferred) return false;
  for (std::size_t p = 0; p < ContentDigest::kFamilies; ++p)
    if (a.deferred[p] && !same_base(*a.base, *b.base, p)) return false;
  return true;
}

std::array<std::uint64_t, ContentDigest::kParts> MoleculeEditor::counts() const {
  return {atom_count(),
          bond_count(),
          dative_bond_count(),
          aromatic_system_count(),
          multicenter_bond_count(),
          noncovalent_bond_count(),
          stereo_atom_count(),
          stereo_bond_count(),
          constraints_.size()};
}

std::uint64_t MoleculeEditor::digest_term(EntityKind kind, std::uint32_t id) const {
  switch (kind) {
    case EntityKind::Atom: return atom_term(id, atom_form(AtomId(id)));
    case EntityKind::Bond: {
      const auto [a, b] = bond_atoms(BondId(id));
      return bond_term(id, {NodeId(a.value), NodeId(b.value)}, bond_form(BondId(id)));
    }
    case EntityKind::DativeBond: return storage_term(dative_bonds_, kind, id);
    case EntityKind::AromaticSystem: return storage_term(aromatic_systems_, kind, id);
    case EntityKind::MulticenterBond: return storage_term(multicenter_bonds_, kind, id);
    case EntityKind::NoncovalentBond: return storage_term(noncovalent_bonds_, kind, id);
    case EntityKind::StereoAtom: return storage_term(stereo_atoms_, kind, id);
    case EntityKind::StereoBond: return storage_term(stereo_bonds_, kind, id);
  }
  return 0;
}

std::uint64_t MoleculeEditor::constraint_term(std::size_t at) const {
  Hasher h;
  h.u8(static_cast<std::uint8_t>(ContentDigest::kConstraintPart));
  h.length(at);
  feed(h, constraints_.entries()[at]);
  return h.digest();
}

std::uint64_t MoleculeEditor::digest_part(std::size_t part) const {
  std::uint64_t sum = 0;
  if (part == ContentDigest::kConstraintPart) {
    for (std::size_t i = 0; i < constraints_.size(); ++i) sum += constraint_term(i);
    return sum;
  }
  const auto kind = static_cast<EntityKind>(part);
  std::size_t count = 0;
  switch (kind) {
    case EntityKind::Atom: count = atom_count(); break;
    case EntityKind::Bond: count = bond_count(); break;
    case EntityKind::DativeBond: count = dative_bond_count(); break;
    case EntityKind::AromaticSystem: count = aromatic_system_count(); break;
    case EntityKind::MulticenterBond: count = multicenter_bond_count(); break;
    case EntityKind::NoncovalentBond: count = noncovalent_bond_count(); break;
    case EntityKind::StereoAtom: count = stereo_atom_count(); break;
    case EntityKind::StereoBond: count = stereo_bond_count(); break;
  }
  for (std::size_t i = 0; i < count; ++i) sum += digest_term(kind, static_cast<std::uint32_t>(i));
  return sum;
}

std::uint64_t MoleculeEditor::added_sum(EntityKind kind) const {
  std::size_t first = 0, count = 0;
  switch (kind) {
    case EntityKind::Atom:
      first = atoms_->size();
      count = atom_count();
      break;
    case EntityKind::Bond:
      first = bonds_->size();
      count = bond_count();
      break;
    default: break;  // a deferred relation family has no entries of its own
  }
  std::uint64_t sum = 0;
  for (std::size_t i = first; i < count; ++i) sum += digest_term(kind, static_cast<std::uint32_t>(i));
  return sum;
}

void MoleculeEditor::digest_settle(EntityKind kind) {
  const std::size_t p = part_of(kind);
  if (!digest_deferred_[p]) return;
  // A part not summed yet is summed whole when it is next asked for.
  if (!digest_known_[p]) {
    digest_deferred_.reset(p);
    digest_base_.reset();
    return;
  }
  std::uint64_t base = 0;
  // Summed through the base digests share, so that they need not sum it
  // again; the editor then lets the base go.
  if (digest_base_) {
    digest_sums_[p] += digest_base_->part_sum(p);
    digest_deferred_.reset(p);
    digest_base_.reset();
    return;
  }
  switch (kind) {
    case EntityKind::Atom: base = atoms_sum(*atoms_); break;
    case EntityKind::Bond:
      base = bonds_sum(*bonds_, [this](std::uint32_t e) {
        const auto [a, b] = bond_atoms(BondId(e));
        return graph::Endpoints(NodeId(a.value), NodeId(b.value));
      });
      break;
    default: {
      // A relation family has no entries of its own while deferred.
      base = digest_part(p);
      break;
    }
  }
  digest_sums_[p] += base;
  digest_deferred_.reset(p);
}

ContentDigest MoleculeEditor::content_digest() {
  ContentDigest d;
  for (std::size_t p = 0; p < ContentDigest::kParts; ++p)
    if (!digest_known_[p]) {
      digest_sums_[p] =
          p < ContentDigest::kFamilies && digest_deferred_[p] ? added_sum(static_cast<EntityKind>(p)) : digest_part(p);
      digest_known_.set(p);
    }
  d.sums = digest_sums_;
  d.counts = counts();
  d.deferred = digest_deferred_;
  if (digest_deferred_.none()) return d;
  if (!digest_base_) {
    // While the bonds defer, the graph is the one they came with (a rebuild
    // over other edges sums them first).
    auto base = std::make_shared<DigestBase>();
    const auto keep = [this](EntityKind k) { return digest_deferred_[part_of(k)]; };
    if (keep(EntityKind::Atom)) base->atoms = atoms_;
    if (keep(EntityKind::Bond)) {
      base->bonds = bonds_;
      base->graph = graph_;
    }
    const auto keep_set = [&keep](EntityKind k, auto& slot, const auto& storage) {
      if (keep(k)) slot = *storage.shared_part();
    };
    keep_set(EntityKind::DativeBond, base->dative_bonds, dative_bonds_);
    keep_set(EntityKind::AromaticSystem, base->aromatic_systems, aromatic_systems_);
    keep_set(EntityKind::MulticenterBond, base->multicenter_bonds, multicenter_bonds_);
    keep_set(EntityKind::NoncovalentBond, base->noncovalent_bonds, noncovalent_bonds_);
    keep_set(EntityKind::StereoAtom, base->stereo_atoms, stereo_atoms_);
    keep_set(EntityKind::StereoBond, base->stereo_bonds, stereo_bonds_);
    digest_base_ = std::move(base);
  }
  d.base = digest_base_;
  return d;
}

bool MoleculeEditor::holds(const ContentDigest& d) {
  const ContentDigest mine = content_digest();
  if (mine.counts != d.counts) return false;
  for (std::size_t p = 0; p < ContentDigest::kParts; ++p) {
    const bool both_deferred = p < ContentDigest::kFamilies && mine.deferred[p] && d.deferred[p];
    if (both_deferred && same_base(*mine.base, *d.base, p)) {
      if (mine.sums[p] != d.sums[p]) return false;
      continue;
    }
    // Another shared part, or none: the whole sums decide; the editor's
    // part is summed from its own storage and kept.
    if (p < ContentDigest::kFamilies && mine.deferred[p]) digest_settle(static_cast<EntityKind>(p));
    if (digest_sums_[p] != d.full_sum(p)) return false;
  }
  return true;
}

std::int64_t ContentDigest::value() const {
  Hasher h;
  for (std::size_t p = 0; p < kParts; ++p) h.u64(full_sum(p));
  for (std::uint64_t n : counts) h.length(n);
  return h.finish();
}

std::int64_t MoleculeEditor::digest() const {
  ContentDigest d;
  for (std::size_t p = 0; p < ContentDigest::kParts; ++p) d.sums[p] = digest_part(p);
  d.counts = counts();
  return d.value();
}

}  // namespace vesk::ir
