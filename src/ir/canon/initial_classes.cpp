#include "vesk/ir/canon/initial_classes.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "vesk/base/hash.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/canon/form_keys.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace {

using Key = CanonicalKeyValue;
using Keys = std::vector<CanonicalKeyValue>;

PositionedKey<FieldPosition> at(std::uint16_t position, Key key) { return {FieldPosition{position}, std::move(key)}; }

// The key of a form's normal form (a form already normal is keyed as it is).
template <class F, class KeyOf>
Normalized<Key> normal_key(const F& f, KeyOf&& key_of) {
  auto n = normalized(f);
  if (!n) return std::unexpected(n.error());
  return key_of(n->get());
}

Normalized<Key> num_key(const NumForm& f) { return normal_key(f, num_form_key); }

// Product([count, multiplicity]) of the normal form.
Normalized<Key> unpaired_key(const UnpairedElectronsForm& f) { return normal_key(f, unpaired_electrons_form_key); }

template <class Form>
Normalized<Key> electron_system_key(const Form& f) {
  auto charge = num_key(f.charge);
  if (!charge) return std::unexpected(charge.error());
  auto unpaired = unpaired_key(f.unpaired_electrons);
  if (!unpaired) return std::unexpected(unpaired.error());
  std::vector<std::pair<std::uint16_t, Key>> fs;
  fs.emplace_back(2, std::move(*charge));
  fs.emplace_back(3, std::move(*unpaired));
  return positioned_product(std::move(fs));
}

template <class Form>
Key geometry_key(const Form& f) {
  const auto* k = f.configuration.as_kinded();
  std::vector<std::pair<std::uint16_t, Key>> fs;
  if (k) {
    Keys kind;
    kind.push_back(unit_variant_key(k->kind.value()));
    fs.emplace_back(2, variant(1, std::move(kind)));
  } else {
    fs.emplace_back(2, variant(0));
  }
  return positioned_product(std::move(fs));
}

InitialClassKey entity_key(EntityKind family, Key key) {
  const EntityBlockPosition p = family_position(family);
  return InitialClassKey{InitialClassKey::Entity{p.level, p.family, std::move(key)}};
}

Key one_field(std::uint16_t tag, Key k) {
  Keys fs;
  fs.push_back(std::move(k));
  return variant(tag, std::move(fs));
}

}  // namespace

EntityBlockPosition family_position(EntityKind f) {
  switch (f) {
    case EntityKind::Atom: return {0, 0};
    case EntityKind::Bond: return {0, 1};
    case EntityKind::DativeBond: return {1, 0};
    case EntityKind::AromaticSystem: return {1, 1};
    case EntityKind::MulticenterBond: return {1, 2};
    case EntityKind::NoncovalentBond: return {1, 3};
    case EntityKind::StereoAtom: return {2, 0};
    case EntityKind::StereoBond: return {2, 1};
  }
  stop("unknown entity family");
}

Normalized<InherentFields> atom_inherent_fields(const AtomForm& f) {
  InherentFields out;
  out.reserve(6);
  auto element = normal_key(f.element, element_form_key);
  if (!element) return std::unexpected(element.error());
  out.push_back(at(0, std::move(*element)));
  auto mass = normal_key(f.isotope_mass, isotope_mass_form_key);
  if (!mass) return std::unexpected(mass.error());
  out.push_back(at(1, std::move(*mass)));
  std::uint16_t position = 2;
  for (const NumForm* n : {&f.charge, &f.implicit_hydrogens, &f.lone_pairs}) {
    auto k = num_key(*n);
    if (!k) return std::unexpected(k.error());
    out.push_back(at(position++, std::move(*k)));
  }
  auto unpaired = unpaired_key(f.unpaired_electrons);
  if (!unpaired) return std::unexpected(unpaired.error());
  out.push_back(at(5, std::move(*unpaired)));
  return out;
}

Normalized<InherentFields> bond_inherent_fields(const BondForm& f) {
  InherentFields out;
  out.reserve(3);
  auto order = num_key(f.order);
  if (!order) return std::unexpected(order.error());
  out.push_back(at(1, std::move(*order)));
  auto charge = num_key(f.charge);
  if (!charge) return std::unexpected(charge.error());
  out.push_back(at(2, std::move(*charge)));
  auto unpaired = unpaired_key(f.unpaired_electrons);
  if (!unpaired) return std::unexpected(unpaired.error());
  out.push_back(at(3, std::move(*unpaired)));
  return out;
}

Normalized<CanonicalKeyValue> entity_form_class_key(const AtomForm& f) {
  auto fields = atom_inherent_fields(f);
  if (!fields) return std::unexpected(fields.error());
  return Key::product(std::move(*fields));
}

Normalized<CanonicalKeyValue> entity_form_class_key(const BondForm& f) {
  auto fields = bond_inherent_fields(f);
  if (!fields) return std::unexpected(fields.error());
  return Key::product(std::move(*fields));
}

Normalized<CanonicalKeyValue> entity_form_class_key(const DativeBondForm& f) {
  auto order = num_key(f.order);
  if (!order) return std::unexpected(order.error());
  std::vector<std::pair<std::uint16_t, Key>> fs;
  fs.emplace_back(2, std::move(*order));
  return positioned_product(std::move(fs));
}

Normalized<CanonicalKeyValue> entity_form_class_key(const AromaticSystemForm& f) { return electron_system_key(f); }
Normalized<CanonicalKeyValue> entity_form_class_key(const MulticenterBondForm& f) { return electron_system_key(f); }

Normalized<CanonicalKeyValue> entity_form_class_key(const NoncovalentBondForm& f) {
  const auto kind = f.kind.lit_value();
  std::vector<std::pair<std::uint16_t, Key>> fs;
  fs.emplace_back(1, kind ? one_field(1, unit_variant_key(*kind)) : variant(0));
  return positioned_product(std::move(fs));
}

Normalized<CanonicalKeyValue> entity_form_class_key(const StereoAtomForm& f) { return geometry_key(f); }
Normalized<CanonicalKeyValue> entity_form_class_key(const StereoBondForm& f) { return geometry_key(f); }

Normalized<InitialClassKey> entity_class_key(const Molecule& m, EntityKind family, std::uint32_t index) {
  const auto keyed = [family](Normalized<Key> k) -> Normalized<InitialClassKey> {
    if (!k) return std::unexpected(k.error());
    return entity_key(family, std::move(*k));
  };
  switch (family) {
    case EntityKind::Atom: return keyed(entity_form_class_key(*m.atom(AtomId(index)).form));
    case EntityKind::Bond: return keyed(entity_form_class_key(*m.bond(BondId(index)).form));
    case EntityKind::DativeBond:
      check(index < m.dative_bond_count(), "incidence dative bond is in range");
      return keyed(entity_form_class_key(*m.dative_bond(DativeBondId(index)).form));
    case EntityKind::AromaticSystem:
      check(index < m.aromatic_system_count(), "incidence aromatic system is in range");
      return keyed(entity_form_class_key(*m.aromatic_system(AromaticSystemId(index)).form));
    case EntityKind::MulticenterBond:
      check(index < m.multicenter_bond_count(), "incidence multicenter bond is in range");
      return keyed(entity_form_class_key(*m.multicenter_bond(MulticenterBondId(index)).form));
    case EntityKind::NoncovalentBond:
      check(index < m.noncovalent_bond_count(), "incidence noncovalent bond is in range");
      return keyed(entity_form_class_key(*m.noncovalent_bond(NoncovalentBondId(index)).form));
    case EntityKind::StereoAtom:
      check(index < m.stereo_atom_count(), "incidence stereo atom is in range");
      return keyed(entity_form_class_key(*m.stereo_atom(StereoAtomId(index)).form));
    case EntityKind::StereoBond:
      check(index < m.stereo_bond_count(), "incidence stereo bond is in range");
      return keyed(entity_form_class_key(*m.stereo_bond(StereoBondId(index)).form));
  }
  stop("unknown entity family");
}

Normalized<CanonicalKeyValue> incidence_key(const incidence::Incidence& label) {
  using K = incidence::Incidence::Kind;
  const auto member = [](std::uint16_t variant_index, const NumForm& count) -> Normalized<CanonicalKeyValue> {
    auto k = num_key(count);
    if (!k) return std::unexpected(k.error());
    return one_field(variant_index, std::move(*k));
  };
  switch (label.kind()) {
    case K::BondEndpoint: return variant(0);
    case K::DativeDonor: return variant(1);
    case K::DativeAcceptor: return variant(2);
    case K::AromaticMember: return member(3, label.get_if<incidence::AromaticMember>()->count);
    case K::AromaticMemberSpan:
      return member_span_incidence_key(EntityKind::AromaticSystem,
                                       label.get_if<incidence::AromaticMemberSpan>()->count);
    case K::MulticenterMember: return member(4, label.get_if<incidence::MulticenterMember>()->count);
    case K::MulticenterMemberSpan:
      return member_span_incidence_key(EntityKind::MulticenterBond,
                                       label.get_if<incidence::MulticenterMemberSpan>()->count);
    case K::NoncovalentEndpoint: return variant(5);
    case K::StereoSite: return variant(6);
    case K::Ligand: return one_field(7, unit_variant_key(label.get_if<incidence::Ligand>()->kind));
  }
  return variant(0);
}

Normalized<CanonicalKeyValue> num_span_key(const EntitySpan<NumForm>& span) {
  using K = EntitySpan<NumForm>::Kind;
  Keys keys;
  const auto add = [&](const NumForm* f) {
    auto k = num_key(*f);
    if (!k) return false;
    keys.push_back(std::move(*k));
    return true;
  };
  std::uint16_t state = 0;
  bool ok = true;
  switch (span.kind()) {
    case K::Kept: ok = add(span.left()); break;
    case K::Added:
      state = 1;
      ok = add(span.right());
      break;
    case K::Removed:
      state = 2;
      ok = add(span.left());
      break;
    case K::Changed:
      state = 3;
      ok = add(span.left()) && add(span.right());
      break;
  }
  if (!ok) return std::unexpected(Contradiction{});
  return Key::tagged(state, std::move(keys));
}

Normalized<CanonicalKeyValue> member_span_incidence_key(EntityKind family, const EntitySpan<NumForm>& count) {
  check(family == EntityKind::AromaticSystem || family == EntityKind::MulticenterBond,
        "member edges belong to aromatic systems and multicenter bonds");
  auto k = num_span_key(count);
  if (!k) return std::unexpected(k.error());
  return one_field(family == EntityKind::AromaticSystem ? 3 : 4, std::move(*k));
}

Normalized<InitialClassKeys> initial_class_keys(const Molecule& m, const IncidenceGraph& g) {
  InitialClassKeys out;
  const std::size_t nodes = g.graph.node_count();
  out.nodes.reserve(nodes);
  // Atoms and bonds repeat their inherent fields: a key already built for
  // the same fields is copied instead of normalising and keying them again
  // (a few recent distinct forms per family are remembered).
  constexpr std::size_t kRemembered = 16;
  std::vector<std::uint32_t> seen_atoms, seen_bonds;
  const auto same_atom = [&](std::uint32_t a, std::uint32_t b) {
    const AtomForm& x = *m.atom(AtomId(a)).form;
    const AtomForm& y = *m.atom(AtomId(b)).form;
    return x.element == y.element && x.isotope_mass == y.isotope_mass && x.charge == y.charge &&
           x.implicit_hydrogens == y.implicit_hydrogens && x.lone_pairs == y.lone_pairs &&
           x.unpaired_electrons == y.unpaired_electrons;
  };
  const auto same_bond = [&](std::uint32_t a, std::uint32_t b) {
    const BondForm& x = *m.bond(BondId(a)).form;
    const BondForm& y = *m.bond(BondId(b)).form;
    return x.order == y.order && x.charge == y.charge && x.unpaired_electrons == y.unpaired_electrons;
  };
  std::vector<std::size_t> node_of_atom(g.counts[0]), node_of_bond(g.counts[1]);
  for (std::size_t n = 0; n < nodes; ++n) {
    const Entity e = g.entity(NodeId(static_cast<std::uint32_t>(n)));
    const bool atom = e.kind() == EntityKind::Atom, bond = e.kind() == EntityKind::Bond;
    if (atom || bond) {
      auto& seen = atom ? seen_atoms : seen_bonds;
      auto& node_of = atom ? node_of_atom : node_of_bond;
      node_of.at(e.number()) = n;
      const auto hit = std::ranges::find_if(
          seen, [&](std::uint32_t i) { return atom ? same_atom(i, e.number()) : same_bond(i, e.number()); });
      if (hit != seen.end()) {
        out.nodes.push_back(out.nodes[node_of[*hit]]);
        continue;
      }
      if (seen.size() == kRemembered) seen.erase(seen.begin());
      seen.push_back(e.number());
    }
    auto k = entity_class_key(m, e.kind(), e.number());
    if (!k) return std::unexpected(k.error());
    out.nodes.push_back(std::move(*k));
  }
  out.edges.reserve(g.labels.size());
  for (const incidence::Incidence& label : g.labels) {
    auto k = incidence_key(label);
    if (!k) return std::unexpected(k.error());
    out.edges.push_back(InitialClassKey{InitialClassKey::Incidence{std::move(*k)}});
  }
  return out;
}

std::vector<std::uint32_t> rank_references(std::span<const InitialClassKey* const> pool,
                                           std::span<const std::uint32_t> refs) {
  std::vector<std::uint32_t> used;
  std::vector<std::uint32_t> rank(pool.size(), 0);
  std::vector<bool> named(pool.size(), false);
  for (std::uint32_t r : refs) {
    if (named[r]) continue;
    named[r] = true;
    used.push_back(r);
  }
  std::ranges::sort(used, [&](std::uint32_t a, std::uint32_t b) { return *pool[a] < *pool[b]; });
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (i > 0 && !(*pool[used[i - 1]] == *pool[used[i]])) ++next;
    rank[used[i]] = next;
  }
  std::vector<std::uint32_t> out;
  out.reserve(refs.size());
  for (std::uint32_t r : refs) out.push_back(rank[r]);
  return out;
}

Normalized<PooledClassKeys> pooled_class_keys(const Molecule& m, const IncidenceGraph& g) {
  PooledClassKeys out;
  const std::size_t nodes = g.graph.node_count();
  out.nodes.assign(nodes, 0);
  const auto add = [&](InitialClassKey k) {
    out.pool.push_back(std::move(k));
    return static_cast<std::uint32_t>(out.pool.size() - 1);
  };
  // The atom or bond form of an atom or bond node (atoms come first, then bonds).
  struct FormOf {
    const AtomForm* atom = nullptr;
    const BondForm* bond = nullptr;
  };
  const auto form_of = [&](std::uint32_t n) {
    const Entity e = g.entity(NodeId(n));
    if (e.kind() == EntityKind::Atom) return FormOf{&*m.atom(AtomId(e.number())).form, nullptr};
    return FormOf{nullptr, &*m.bond(BondId(e.number())).form};
  };
  const auto same_form = [](const FormOf& x, const FormOf& y) {
    if ((x.atom != nullptr) != (y.atom != nullptr)) return false;
    if (x.atom != nullptr) {
      const AtomForm& p = *x.atom;
      const AtomForm& q = *y.atom;
      return p.element == q.element && p.isotope_mass == q.isotope_mass && p.charge == q.charge &&
             p.implicit_hydrogens == q.implicit_hydrogens && p.lone_pairs == q.lone_pairs &&
             p.unpaired_electrons == q.unpaired_electrons;
    }
    const BondForm& p = *x.bond;
    const BondForm& q = *y.bond;
    return p.order == q.order && p.charge == q.charge && p.unpaired_electrons == q.unpaired_electrons;
  };
  const auto same = [&](std::uint32_t a, std::uint32_t b) { return same_form(form_of(a), form_of(b)); };
  // Atoms and bonds are keyed once per group of equal inherent fields. The
  // first few groups met are held aside and every node is compared with
  // them first (a molecule repeats a handful of atom and bond forms); nodes
  // of further groups are grouped by a hash of their fields, then by the
  // fields themselves within one hash.
  constexpr std::size_t kHeld = 16;
  std::array<std::uint32_t, kHeld> held{};
  std::array<FormOf, kHeld> held_form{};
  std::size_t held_count = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashed;
  for (std::size_t n = 0; n < nodes; ++n) {
    const Entity e = g.entity(NodeId(static_cast<std::uint32_t>(n)));
    if (e.kind() == EntityKind::Atom || e.kind() == EntityKind::Bond) {
      const auto node = static_cast<std::uint32_t>(n);
      const FormOf form = e.kind() == EntityKind::Atom ? FormOf{&*m.atom(AtomId(e.number())).form, nullptr}
                                                       : FormOf{nullptr, &*m.bond(BondId(e.number())).form};
      std::size_t hit = 0;
      while (hit < held_count && !same_form(held_form[hit], form)) ++hit;
      if (hit < held_count) {
        out.nodes[n] = out.nodes[held[hit]];
        continue;
      }
      if (held_count < kHeld) {
        auto k = entity_class_key(m, e.kind(), e.number());
        if (!k) return std::unexpected(k.error());
        out.nodes[n] = add(std::move(*k));
        held_form[held_count] = form;
        held[held_count++] = node;
        continue;
      }
    }
    Hasher h;
    if (e.kind() == EntityKind::Atom) {
      const AtomForm& f = *m.atom(AtomId(e.number())).form;
      h.u8(0);
      h.value(f.element);
      h.value(f.isotope_mass);
      h.value(f.charge);
      h.value(f.implicit_hydrogens);
      h.value(f.lone_pairs);
      h.value(f.unpaired_electrons.count);
      h.value(f.unpaired_electrons.multiplicity);
    } else if (e.kind() == EntityKind::Bond) {
      const BondForm& f = *m.bond(BondId(e.number())).form;
      h.u8(1);
      h.value(f.order);
      h.value(f.charge);
      h.value(f.unpaired_electrons.count);
      h.value(f.unpaired_electrons.multiplicity);
    } else {
      auto k = entity_class_key(m, e.kind(), e.number());
      if (!k) return std::unexpected(k.error());
      out.nodes[n] = add(std::move(*k));
      continue;
    }
    hashed.emplace_back(h.digest(), static_cast<std::uint32_t>(n));
  }
  std::ranges::sort(hashed);
  std::vector<std::uint32_t> keyed;  // nodes keyed in the current run of one hash
  for (std::size_t run = 0; run < hashed.size();) {
    std::size_t end = run;
    while (end < hashed.size() && hashed[end].first == hashed[run].first) ++end;
    keyed.clear();
    for (std::size_t j = run; j < end; ++j) {
      const std::uint32_t n = hashed[j].second;
      const auto hit = std::ranges::find_if(keyed, [&](std::uint32_t k) { return same(k, n); });
      if (hit != keyed.end()) {
        out.nodes[n] = out.nodes[*hit];
        continue;
      }
      const Entity e = g.entity(NodeId(n));
      auto k = entity_class_key(m, e.kind(), e.number());
      if (!k) return std::unexpected(k.error());
      out.nodes[n] = add(std::move(*k));
      keyed.push_back(n);
    }
    run = end;
  }
  // Labels whose key is their role alone share one key per role (and ligand kind).
  using K = incidence::Incidence::Kind;
  constexpr std::uint32_t none = ~0u;
  std::array<std::uint32_t, 16> by_role;
  by_role.fill(none);
  out.edges.reserve(g.labels.size());
  for (const incidence::Incidence& label : g.labels) {
    std::size_t slot = by_role.size();
    switch (label.kind()) {
      case K::BondEndpoint:
      case K::DativeDonor:
      case K::DativeAcceptor:
      case K::NoncovalentEndpoint:
      case K::StereoSite: slot = static_cast<std::size_t>(label.kind()); break;
      case K::Ligand: {
        const auto kind = static_cast<std::size_t>(label.get_if<incidence::Ligand>()->kind);
        if (kind < 6) slot = 10 + kind;
        break;
      }
      default: break;
    }
    if (slot < by_role.size() && by_role[slot] != none) {
      out.edges.push_back(by_role[slot]);
      continue;
    }
    auto k = incidence_key(label);
    if (!k) return std::unexpected(k.error());
    const std::uint32_t index = add(InitialClassKey{InitialClassKey::Incidence{std::move(*k)}});
    if (slot < by_role.size()) by_role[slot] = index;
    out.edges.push_back(index);
  }
  return out;
}

InitialClasses rank_pooled_classes(const PooledClassKeys& k) {
  std::vector<const InitialClassKey*> pool;
  pool.reserve(k.pool.size());
  for (const auto& key : k.pool) pool.push_back(&key);
  std::vector<std::uint32_t> refs;
  refs.reserve(k.nodes.size() + k.edges.size());
  refs.insert(refs.end(), k.nodes.begin(), k.nodes.end());
  refs.insert(refs.end(), k.edges.begin(), k.edges.end());
  std::vector<std::uint32_t> ranks = rank_references(pool, refs);
  InitialClasses out;
  out.node_classes.assign(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(k.nodes.size()));
  out.edge_classes.assign(ranks.begin() + static_cast<std::ptrdiff_t>(k.nodes.size()), ranks.end());
  return out;
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

// A hash of a key's whole tree (equal keys hash alike), walked on an explicit
// stack.
std::uint64_t key_hash(const CanonicalKeyValue& root, std::vector<const CanonicalKeyValue*>& stack) {
  std::uint64_t h = 0;
  stack.clear();
  stack.push_back(&root);
  while (!stack.empty()) {
    const CanonicalKeyValue* k = stack.back();
    stack.pop_back();
    h = mix(h, (static_cast<std::uint64_t>(k->kind()) << 16) | k->tag());
    switch (k->kind()) {
      case CanonicalKeyValue::Kind::Bool: h = mix(h, k->as_bool() ? 1 : 0); break;
      case CanonicalKeyValue::Kind::Unsigned: h = mix(h, k->as_unsigned()); break;
      case CanonicalKeyValue::Kind::Signed: h = mix(h, static_cast<std::uint64_t>(k->as_signed())); break;
      case CanonicalKeyValue::Kind::Text: h = mix(h, std::hash<std::string>{}(k->as_text())); break;
      default: break;
    }
    h = mix(h, k->items().size());
    for (const auto& item : k->items()) stack.push_back(&item);
    h = mix(h, k->fields().size());
    for (const auto& field : k->fields()) {
      h = mix(h, field.position.index);
      stack.push_back(&field.key);
    }
  }
  return h;
}

std::uint64_t class_key_hash(const InitialClassKey& k, std::vector<const CanonicalKeyValue*>& stack) {
  if (const auto* e = std::get_if<InitialClassKey::Entity>(&k.value))
    return mix(mix(key_hash(e->key, stack), e->level), e->family);
  return mix(key_hash(std::get<InitialClassKey::Incidence>(k.value).key, stack), 0xffffu);
}

}  // namespace

InitialClasses rank_initial_classes(std::span<const InitialClassKey> nodes, std::span<const InitialClassKey> edges) {
  // Equal keys are found by hash first (full equality only within a hash),
  // and only the distinct keys are sorted: the ranks are those of the keys
  // among the distinct keys, as a full sort would give.
  const std::size_t n = nodes.size() + edges.size();
  const auto key_at = [&](std::size_t i) -> const InitialClassKey& {
    return i < nodes.size() ? nodes[i] : edges[i - nodes.size()];
  };
  std::vector<const CanonicalKeyValue*> stack;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashed(n);
  for (std::size_t i = 0; i < n; ++i) hashed[i] = {class_key_hash(key_at(i), stack), static_cast<std::uint32_t>(i)};
  std::ranges::sort(hashed);
  // distinct[d]: the first index of distinct key d; group[i]: the distinct key of index i.
  std::vector<std::uint32_t> distinct;
  std::vector<std::uint32_t> group(n);
  for (std::size_t run = 0; run < n;) {
    std::size_t end = run;
    while (end < n && hashed[end].first == hashed[run].first) ++end;
    const std::size_t first_distinct = distinct.size();
    for (std::size_t j = run; j < end; ++j) {
      const std::uint32_t i = hashed[j].second;
      std::size_t d = first_distinct;
      while (d < distinct.size() && !(key_at(distinct[d]) == key_at(i))) ++d;
      if (d == distinct.size()) distinct.push_back(i);
      group[i] = static_cast<std::uint32_t>(d);
    }
    run = end;
  }
  std::vector<std::uint32_t> by_key(distinct.size());
  std::iota(by_key.begin(), by_key.end(), 0u);
  std::ranges::sort(by_key,
                    [&](std::uint32_t a, std::uint32_t b) { return key_at(distinct[a]) < key_at(distinct[b]); });
  std::vector<std::uint32_t> rank(distinct.size());
  for (std::size_t r = 0; r < by_key.size(); ++r) rank[by_key[r]] = static_cast<std::uint32_t>(r);
  InitialClasses out;
  out.node_classes.reserve(nodes.size());
  out.edge_classes.reserve(edges.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) out.node_classes.push_back(rank[group[i]]);
  for (std::size_t i = nodes.size(); i < n; ++i) out.edge_classes.push_back(rank[group[i]]);
  return out;
}

MoleculeEntries molecule_entries(const Molecule& m) {
  MoleculeEntries e;
  e.atoms.assign(m.atom_forms().begin(), m.atom_forms().end());
  e.bonds.reserve(m.bond_count());
  for (std::uint32_t i = 0; i < m.bond_count(); ++i) {
    const auto b = m.bond(BondId(i));
    e.bonds.push_back(BondEntry{b.atoms.first, b.atoms.second, *b.form});
  }
  for (std::uint32_t i = 0; i < m.dative_bond_count(); ++i) {
    const auto d = m.dative_bond(DativeBondId(i));
    e.dative_bonds.push_back(DativeBondEntry{d.donor_ids(), d.acceptor, *d.form});
  }
  const auto atom_ids = [](std::span<const NodeId> nodes) {
    std::vector<AtomId> out;
    out.reserve(nodes.size());
    for (NodeId n : nodes) out.push_back(AtomId(n.value));
    return out;
  };
  for (std::uint32_t i = 0; i < m.aromatic_system_count(); ++i) {
    const auto a = m.aromatic_system(AromaticSystemId(i));
    e.aromatic_systems.push_back(AromaticSystemEntry{atom_ids(a.members), *a.form});
  }
  for (std::uint32_t i = 0; i < m.multicenter_bond_count(); ++i) {
    const auto a = m.multicenter_bond(MulticenterBondId(i));
    e.multicenter_bonds.push_back(MulticenterBondEntry{atom_ids(a.members), *a.form});
  }
  for (std::uint32_t i = 0; i < m.noncovalent_bond_count(); ++i) {
    const auto n = m.noncovalent_bond(NoncovalentBondId(i));
    e.noncovalent_bonds.push_back(NoncovalentBondEntry{n.atoms.first, n.atoms.second, *n.form});
  }
  for (std::uint32_t i = 0; i < m.stereo_atom_count(); ++i) {
    const auto s = m.stereo_atom(StereoAtomId(i));
    e.stereo_atoms.push_back(StereoAtomEntry{s.site, s.ligand_frame(), *s.form});
  }
  for (std::uint32_t i = 0; i < m.stereo_bond_count(); ++i) {
    const auto s = m.stereo_bond(StereoBondId(i));
    e.stereo_bonds.push_back(StereoBondEntry{s.site, s.ligand_frame(), *s.form});
  }
  e.constraints = m.constraints().entries();
  return e;
}

}  // namespace vesk::ir
