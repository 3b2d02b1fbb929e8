#include "initial_classes.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "form_keys.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/stop.hpp"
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

namespace {

// The inherent fields of an atom or a bond as words that order as their keys
// do, for the forms whose normal form is the form itself and whose key holds
// no list: an undetermined or literal element, an undetermined, natural or
// literal isotope mass, and counts that are undetermined, literal or a range
// from or to a bound. Two forms with codes share a key exactly where they
// share a code. Atoms use every word, bonds the first eight.
struct FieldCode {
  std::array<std::uint64_t, 12> words{};
  friend bool operator==(const FieldCode&, const FieldCode&) = default;
  friend std::strong_ordering operator<=>(const FieldCode&, const FieldCode&) = default;
};

struct FieldCodeHash {
  std::size_t operator()(const FieldCode& c) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t w : c.words) {
      h ^= w + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      h *= 0xff51afd7ed558ccdULL;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Variant(tag, [Signed(v)]) orders by tag, then by v: the tag, then v with
// its sign bit flipped (so unsigned order is signed order).
bool num_code(const NumForm& f, std::uint64_t*& out) {
  using K = NumForm::Kind;
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  std::optional<std::int64_t> v;
  switch (f.kind()) {
    case K::Undetermined: break;
    case K::Lit: v = f.as_lit(); break;
    case K::RangeFrom: v = f.as_range_from(); break;
    case K::RangeTo: v = f.as_range_to(); break;
    case K::LitSet:
    case K::ArithExpr:
    case K::PredExpr: return false;
  }
  *out++ = static_cast<std::uint64_t>(f.kind());
  *out++ = v ? static_cast<std::uint64_t>(*v) ^ kSign : 0;
  return true;
}

bool atom_code(const AtomForm& f, FieldCode& code) {
  std::uint64_t* out = code.words.data();
  switch (f.element.kind()) {
    case ElementForm::Kind::Undetermined: *out++ = 0; break;
    case ElementForm::Kind::Lit:
      *out++ = (std::uint64_t{1} << 32) | f.element.get_if<ElementForm::Lit>()->element.atomic_number();
      break;
    default: return false;
  }
  switch (f.isotope_mass.kind()) {
    case IsotopeMassForm::Kind::Undetermined: *out++ = 0; break;
    case IsotopeMassForm::Kind::Natural: *out++ = std::uint64_t{1} << 32; break;
    case IsotopeMassForm::Kind::Lit:
      *out++ = (std::uint64_t{2} << 32) | f.isotope_mass.get_if<IsotopeMassForm::Lit>()->mass;
      break;
    default: return false;
  }
  return num_code(f.charge, out) && num_code(f.implicit_hydrogens, out) && num_code(f.lone_pairs, out) &&
         num_code(f.unpaired_electrons.count, out) && num_code(f.unpaired_electrons.multiplicity, out);
}

bool bond_code(const BondForm& f, FieldCode& code) {
  std::uint64_t* out = code.words.data();
  return num_code(f.order, out) && num_code(f.charge, out) && num_code(f.unpaired_electrons.count, out) &&
         num_code(f.unpaired_electrons.multiplicity, out);
}

// The same fields packed into two words where every value is small: a
// count in 16 bits (its kind in 3, its value in 13 biased by 4096), an
// element in 8 (0, or 1 + the atomic number), an isotope mass in 16 (0, 1
// for natural, or 2 + the mass). The fields sit one after another from the
// high word's top, so two narrow codes order as their wide codes (and their
// keys) do. Atoms use 104 bits, bonds the high word.
struct NarrowCode {
  std::uint64_t high = 0, low = 0;
  friend bool operator==(const NarrowCode&, const NarrowCode&) = default;
  friend std::strong_ordering operator<=>(const NarrowCode&, const NarrowCode&) = default;
};

struct NarrowCodeHash {
  std::size_t operator()(const NarrowCode& c) const {
    std::uint64_t h = (c.high ^ (c.low * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

// Appends a count's 16 bits to `word`.
[[gnu::always_inline]] inline bool narrow_num(const NumForm& f, std::uint64_t& word) {
  using K = NumForm::Kind;
  constexpr std::int64_t kBias = 4096;
  // Tested one by one, in the order forms most often are (undetermined,
  // then literal): two tests find most, where a jump through a table costs
  // more.
  const K kind = f.kind();
  std::int64_t v = 0;
  if (kind != K::Undetermined) {
    if (kind == K::Lit)
      v = *f.as_lit();
    else if (kind == K::RangeFrom)
      v = *f.as_range_from();
    else if (kind == K::RangeTo)
      v = *f.as_range_to();
    else
      return false;
  }
  if (v < -kBias || v >= kBias) return false;
  word = word << 16 | static_cast<std::uint64_t>(kind) << 13 | static_cast<std::uint64_t>(v + kBias);
  return true;
}

bool narrow_atom_code(const AtomForm& f, NarrowCode& code) {
  std::uint64_t high = 0;
  switch (f.element.kind()) {
    case ElementForm::Kind::Undetermined: break;
    case ElementForm::Kind::Lit: {
      const std::uint64_t z = f.element.get_if<ElementForm::Lit>()->element.atomic_number();
      if (z >= 255) return false;
      high = 1 + z;
      break;
    }
    default: return false;
  }
  switch (f.isotope_mass.kind()) {
    case IsotopeMassForm::Kind::Undetermined: high <<= 16; break;
    case IsotopeMassForm::Kind::Natural: high = high << 16 | 1; break;
    case IsotopeMassForm::Kind::Lit: {
      const std::uint64_t mass = f.isotope_mass.get_if<IsotopeMassForm::Lit>()->mass;
      if (mass > 0xfffd) return false;
      high = high << 16 | (2 + mass);
      break;
    }
    default: return false;
  }
  std::uint64_t low = 0;
  if (!(narrow_num(f.charge, high) && narrow_num(f.implicit_hydrogens, high) && narrow_num(f.lone_pairs, low) &&
        narrow_num(f.unpaired_electrons.count, low) && narrow_num(f.unpaired_electrons.multiplicity, low)))
    return false;
  code = {high, low};
  return true;
}

bool narrow_bond_code(const BondForm& f, NarrowCode& code) {
  std::uint64_t high = 0;
  if (!(narrow_num(f.order, high) && narrow_num(f.charge, high) && narrow_num(f.unpaired_electrons.count, high) &&
        narrow_num(f.unpaired_electrons.multiplicity, high)))
    return false;
  code = {high, 0};
  return true;
}

// Class keys by code: open addressing over a table of entry numbers, the
// entries in a list; everything is dropped when the list fills.
template <class Code, class Hash>
class CodeTable {
 public:
  static constexpr std::size_t kLimit = 4096;

  const InitialClassKey* find(const Code& code) const {
    if (entries_.empty()) return nullptr;
    for (std::size_t slot = first_slot(code);; slot = (slot + 1) & (kSlots - 1)) {
      const std::uint16_t i = slots_[slot];
      if (i == kEmpty) return nullptr;
      if (entries_[i].first == code) return &entries_[i].second;
    }
  }
  // Adds a code that find() did not find.
  const InitialClassKey& add(const Code& code, InitialClassKey key) {
    if (slots_.empty() || entries_.size() >= kLimit) {
      entries_.clear();
      slots_.assign(kSlots, kEmpty);
    }
    std::size_t slot = first_slot(code);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & (kSlots - 1);
    slots_[slot] = static_cast<std::uint16_t>(entries_.size());
    entries_.emplace_back(code, std::move(key));
    return entries_.back().second;
  }

 private:
  static constexpr std::size_t kSlots = 2 * kLimit;  // at most half full
  static constexpr std::uint16_t kEmpty = 0xffff;
  static std::size_t first_slot(const Code& code) {
    return static_cast<std::size_t>(Hash{}(code)*0x9e3779b97f4a7c15ULL >> 51);  // 13 bits: kSlots
  }

  // On the heap, allocated at the first key: thread-local storage takes its
  // room from each thread's stack.
  std::vector<std::uint16_t> slots_;
  std::vector<std::pair<Code, InitialClassKey>> entries_;
};

// The class keys of the coded atom and bond forms met lately on this thread.
// Keys are immutable and share their payloads, so a key handed out keeps
// nothing from the cache but a reference.
struct ClassKeyCache {
  std::array<CodeTable<FieldCode, FieldCodeHash>, 2> by_family;
  std::array<CodeTable<NarrowCode, NarrowCodeHash>, 2> narrow_by_family;
};

ClassKeyCache& class_key_cache() {
  thread_local ClassKeyCache cache;
  return cache;
}

// The pool of class keys of one molecule, built phase by phase: atoms, bonds,
// the other entities, the incidence labels, then the ranks of the entries.
struct PoolBuilder {
  static constexpr std::uint32_t none = ~0u;

  const Molecule& m;
  const IncidenceGraph& g;
  PooledClassKeys& out;
  // Per pool entry: what orders it before its key does (its family, or 8 for
  // an incidence key), and its code where its family is coded.
  std::vector<std::uint8_t>& group;
  std::vector<std::uint32_t>& code_of;
  std::vector<FieldCode>& codes;
  std::vector<NarrowCode>& narrow_codes;
  std::array<bool, 2> narrow{};  // whether a coded family's codes are narrow
  std::size_t nodes = 0, atoms = 0, bonds = 0;
  ClassKeyCache& caches = class_key_cache();

  std::uint32_t add(InitialClassKey k, std::uint8_t family, std::uint32_t code) {
    const std::size_t at = out.pool.size();
    out.pool.push_back(std::move(k));
    group[at] = family;
    code_of[at] = code;
    return static_cast<std::uint32_t>(at);
  }

  // Atoms and bonds are keyed once per code: the first few codes met are
  // held aside and every entity is compared with them first (a molecule
  // repeats a handful of atom and bond forms), the others found by hash.
  // A family is coded narrow where every form of it has a narrow code, else
  // wide where every form has a wide one; a family with a form that has no
  // code is keyed form by form (key_family).
  template <class Code, class Hash, class CodeAt>
  bool code_family(std::size_t family, std::size_t first, std::size_t count, std::vector<Code>& family_codes,
                   CodeTable<Code, Hash>& cache, CodeAt&& code_at) {
    constexpr std::size_t kHeld = 16;
    // The codes held aside, and their pool entries, side by side.
    std::array<Code, kHeld> held{};
    std::array<std::uint32_t, kHeld> held_entry{};
    std::size_t held_count = 0;
    std::unordered_map<Code, std::uint32_t, Hash> others;  // code -> pool entry
    const std::size_t pool_start = out.pool.size(), codes_start = family_codes.size();
    Code code;
    for (std::size_t i = 0; i < count; ++i) {
      code = Code{};
      if (!code_at(i, code)) {
        out.pool.erase(out.pool.begin() + static_cast<std::ptrdiff_t>(pool_start), out.pool.end());
        family_codes.resize(codes_start);
        return false;
      }
      std::size_t hit = 0;
      while (hit < held_count && !(held[hit] == code)) ++hit;
      std::uint32_t entry = none;
      if (hit < held_count) {
        entry = held_entry[hit];
      } else if (held_count == kHeld) {
        if (const auto it = others.find(code); it != others.end()) entry = it->second;
      }
      if (entry == none) {
        const auto c = static_cast<std::uint32_t>(family_codes.size());
        family_codes.push_back(code);
        const InitialClassKey* cached = cache.find(code);
        if (cached == nullptr) {
          auto k =
              entity_class_key(m, family == 0 ? EntityKind::Atom : EntityKind::Bond, static_cast<std::uint32_t>(i));
          if (!k) stop("forms with a code are their own normal forms");
          cached = &cache.add(code, std::move(*k));
        }
        entry = add(*cached, static_cast<std::uint8_t>(family), c);
        if (held_count < kHeld) {
          held[held_count] = code;
          held_entry[held_count++] = entry;
        } else {
          others.emplace(code, entry);
        }
      }
      out.nodes[first + i] = entry;
    }
    return true;
  }

  // The same grouping by the forms themselves, keyed by their normal forms.
  template <class Same, class HashOf>
  Normalized<void> key_family(EntityKind kind, std::size_t first, std::size_t count, Same&& same, HashOf&& hash_of) {
    constexpr std::size_t kHeld = 16;
    std::array<std::uint32_t, kHeld> held{};
    std::size_t held_count = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> hashed;
    const auto family = static_cast<std::uint8_t>(kind);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t hit = 0;
      while (hit < held_count && !same(held[hit], i)) ++hit;
      if (hit < held_count) {
        out.nodes[first + i] = out.nodes[first + held[hit]];
        continue;
      }
      if (held_count < kHeld) {
        auto k = entity_class_key(m, kind, static_cast<std::uint32_t>(i));
        if (!k) return std::unexpected(k.error());
        out.nodes[first + i] = add(std::move(*k), family, none);
        held[held_count++] = static_cast<std::uint32_t>(i);
        continue;
      }
      hashed.emplace_back(hash_of(i), static_cast<std::uint32_t>(i));
    }
    std::ranges::sort(hashed);
    std::vector<std::uint32_t> keyed;  // entities keyed in the current run of one hash
    for (std::size_t run = 0; run < hashed.size();) {
      std::size_t end = run;
      while (end < hashed.size() && hashed[end].first == hashed[run].first) ++end;
      keyed.clear();
      for (std::size_t j = run; j < end; ++j) {
        const std::uint32_t i = hashed[j].second;
        const auto hit = std::ranges::find_if(keyed, [&](std::uint32_t k) { return same(k, i); });
        if (hit != keyed.end()) {
          out.nodes[first + i] = out.nodes[first + *hit];
          continue;
        }
        auto k = entity_class_key(m, kind, i);
        if (!k) return std::unexpected(k.error());
        out.nodes[first + i] = add(std::move(*k), family, none);
        keyed.push_back(i);
      }
      run = end;
    }
    return {};
  }

  Normalized<void> key_atoms() {
    const auto atom_forms = m.atom_forms();
    narrow[0] = code_family(0, 0, atoms, narrow_codes, caches.narrow_by_family[0],
                            [&](std::size_t i, NarrowCode& c) { return narrow_atom_code(atom_forms[i], c); });
    if (narrow[0] || code_family(0, 0, atoms, codes, caches.by_family[0],
                                 [&](std::size_t i, FieldCode& c) { return atom_code(atom_forms[i], c); }))
      return {};
    return key_family(
        EntityKind::Atom, 0, atoms,
        [&](std::size_t a, std::size_t b) {
          const AtomForm& x = atom_forms[a];
          const AtomForm& y = atom_forms[b];
          return x.element == y.element && x.isotope_mass == y.isotope_mass && x.charge == y.charge &&
                 x.implicit_hydrogens == y.implicit_hydrogens && x.lone_pairs == y.lone_pairs &&
                 x.unpaired_electrons == y.unpaired_electrons;
        },
        [&](std::size_t i) {
          const AtomForm& f = atom_forms[i];
          Hasher h;
          h.value(f.element);
          h.value(f.isotope_mass);
          h.value(f.charge);
          h.value(f.implicit_hydrogens);
          h.value(f.lone_pairs);
          h.value(f.unpaired_electrons.count);
          h.value(f.unpaired_electrons.multiplicity);
          return h.digest();
        });
  }

  Normalized<void> key_bonds() {
    const auto bond_forms = m.bond_forms();
    narrow[1] = code_family(1, atoms, bonds, narrow_codes, caches.narrow_by_family[1],
                            [&](std::size_t i, NarrowCode& c) { return narrow_bond_code(bond_forms[i], c); });
    if (narrow[1] || code_family(1, atoms, bonds, codes, caches.by_family[1],
                                 [&](std::size_t i, FieldCode& c) { return bond_code(bond_forms[i], c); }))
      return {};
    return key_family(
        EntityKind::Bond, atoms, bonds,
        [&](std::size_t a, std::size_t b) {
          const BondForm& x = bond_forms[a];
          const BondForm& y = bond_forms[b];
          return x.order == y.order && x.charge == y.charge && x.unpaired_electrons == y.unpaired_electrons;
        },
        [&](std::size_t i) {
          const BondForm& f = bond_forms[i];
          Hasher h;
          h.value(f.order);
          h.value(f.charge);
          h.value(f.unpaired_electrons.count);
          h.value(f.unpaired_electrons.multiplicity);
          return h.digest();
        });
  }

  // Every other entity gets a key of its own.
  Normalized<void> key_others() {
    for (std::size_t n = atoms + bonds; n < nodes; ++n) {
      const Entity e = g.entity(NodeId(static_cast<std::uint32_t>(n)));
      auto k = entity_class_key(m, e.kind(), e.number());
      if (!k) return std::unexpected(k.error());
      out.nodes[n] = add(std::move(*k), static_cast<std::uint8_t>(e.kind()), none);
    }
    return {};
  }

  // Labels whose key is their role alone share one key per role (and ligand
  // kind); member labels share one per count among the last few counts met.
  Normalized<void> key_incidences() {
    using K = incidence::Incidence::Kind;
    constexpr std::uint8_t incidence_group = entity_kind_count;
    // Roles: a label kind, or 10 + a ligand kind.
    constexpr std::size_t kRoles = 16;
    std::array<std::uint32_t, kRoles> by_role;
    by_role.fill(none);
    constexpr std::size_t kMembers = 8;
    struct Member {
      K kind;
      const NumForm* count;
      std::uint32_t entry;
    };
    std::array<Member, kMembers> members{};
    std::size_t member_count = 0, next_member = 0;
    out.edges.resize(g.labels.size());
    out.alike_edges = 0;
    const std::span<const incidence::Incidence> labels = g.labels;
    std::uint32_t* const edge_entries = out.edges.data();
    for (std::size_t e = 0; e < labels.size(); ++e) {
      const incidence::Incidence& label = labels[e];
      if (label.kind() == K::BondEndpoint && by_role[0] != none) {
        // Bond ends come in one run (every bond's two, first of all edges),
        // read four labels at a time.
        std::size_t end = e + 1;
        // As 0 or 1: the four tests are and-ed without a branch between them.
        const auto is_end = [&](std::size_t i) { return static_cast<unsigned>(labels[i].kind() == K::BondEndpoint); };
        while (end + 4 <= labels.size() && is_end(end) & is_end(end + 1) & is_end(end + 2) & is_end(end + 3)) end += 4;
        while (end < labels.size() && is_end(end) != 0) ++end;
        std::fill(edge_entries + e, edge_entries + end, by_role[0]);
        if (e == 1) out.alike_edges = end;
        e = end - 1;
        continue;
      }
      std::size_t slot = by_role.size();
      const NumForm* count = nullptr;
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
        case K::AromaticMember: count = &label.get_if<incidence::AromaticMember>()->count; break;
        case K::MulticenterMember: count = &label.get_if<incidence::MulticenterMember>()->count; break;
        case K::AromaticMemberSpan:
        case K::MulticenterMemberSpan: break;
      }
      if (slot < by_role.size() && by_role[slot] != none) {
        out.edges[e] = by_role[slot];
        continue;
      }
      if (count != nullptr) {
        const auto end = members.begin() + static_cast<std::ptrdiff_t>(member_count);
        const auto hit = std::find_if(members.begin(), end,
                                      [&](const Member& x) { return x.kind == label.kind() && *x.count == *count; });
        if (hit != end) {
          out.edges[e] = hit->entry;
          continue;
        }
      }
      // A role's key is the same in every molecule: kept on this thread
      // once made.
      thread_local std::array<std::optional<CanonicalKeyValue>, kRoles> role_keys;
      std::optional<CanonicalKeyValue>* const role_key = slot < by_role.size() ? &role_keys[slot] : nullptr;
      Normalized<CanonicalKeyValue> k = role_key != nullptr && role_key->has_value()
                                            ? Normalized<CanonicalKeyValue>(**role_key)
                                            : incidence_key(label);
      if (!k) return std::unexpected(k.error());
      if (role_key != nullptr && !role_key->has_value()) *role_key = *k;
      const std::uint32_t index =
          add(InitialClassKey{InitialClassKey::Incidence{std::move(*k)}}, incidence_group, none);
      if (slot < by_role.size()) by_role[slot] = index;
      if (count != nullptr) {
        members[next_member] = {label.kind(), count, index};
        next_member = (next_member + 1) % kMembers;
        member_count = std::min(member_count + 1, kMembers);
      }
      out.edges[e] = index;
    }
    return {};
  }

  // The dense rank of every pool entry among the pool's distinct keys: by
  // family (incidence keys last), then by code where the family has codes,
  // else by key. The pool holds its entries family by family in that order,
  // so each family's run is sorted alone, with the comparison its run needs.
  void rank_pool() {
    const std::size_t size = out.pool.size();
    thread_local std::vector<std::uint32_t> by_order;
    by_order.resize(size);
    std::iota(by_order.begin(), by_order.end(), 0u);
    out.ranks.resize(size);
    std::uint32_t* const order = by_order.data();
    std::uint32_t* const ranks = out.ranks.data();
    std::uint32_t rank = 0;
    for (std::size_t first = 0; first < size;) {
      std::size_t last = first + 1;
      while (last < size && group[last] == group[first]) ++last;
      check(last == size || group[last] > group[first], "the pool holds its families in order");
      const auto rank_run = [&](auto&& less) {
        // A family holds a handful of distinct keys: sorted by insertion,
        // without the set-up of a general sort.
        if (last - first <= 16) {
          for (std::size_t i = first + 1; i < last; ++i)
            for (std::size_t j = i; j > first && less(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
        } else {
          std::sort(order + first, order + last, less);
        }
        if (first > 0) ++rank;  // a family after another
        ranks[order[first]] = rank;
        for (std::size_t i = first + 1; i < last; ++i) {
          if (less(order[i - 1], order[i])) ++rank;
          ranks[order[i]] = rank;
        }
      };
      const std::uint8_t family = group[first];
      if (code_of[first] == none) {
        rank_run([&](std::uint32_t a, std::uint32_t b) { return out.pool[a] < out.pool[b]; });
      } else if (narrow[family]) {
        // Every entry of a coded family has a code, all narrow or all wide.
        const NarrowCode* const c = narrow_codes.data();
        const std::uint32_t* const code = code_of.data();
        rank_run([=](std::uint32_t a, std::uint32_t b) { return c[code[a]] < c[code[b]]; });
      } else {
        const FieldCode* const c = codes.data();
        const std::uint32_t* const code = code_of.data();
        rank_run([=](std::uint32_t a, std::uint32_t b) { return c[code[a]] < c[code[b]]; });
      }
      first = last;
    }
  }
};

}  // namespace

Normalized<PooledClassKeys> pooled_class_keys(const Molecule& m, const IncidenceGraph& g) {
  PooledClassKeys out;
  auto done = pooled_class_keys_into(m, g, out);
  if (!done) return std::unexpected(done.error());
  return out;
}

Normalized<void> pooled_class_keys_into(const Molecule& m, const IncidenceGraph& g, PooledClassKeys& out) {
  out.pool.clear();
  const std::size_t nodes = g.graph.node_count();
  // Every node's entry is written below (by its family's keying, else
  // key_others): sized, not filled.
  out.nodes.resize(nodes);
  // The builder's per-entry scratch, kept per thread (as is the ranking's
  // order).
  thread_local std::vector<std::uint8_t> group;
  thread_local std::vector<std::uint32_t> code_of;
  thread_local std::vector<FieldCode> codes;
  thread_local std::vector<NarrowCode> narrow_codes;
  // Both sized for one entry per node and edge at most, and never shrunk, so
  // entries are written in place.
  const std::size_t most = nodes + g.labels.size();
  if (group.size() < most) group.resize(most);
  if (code_of.size() < most) code_of.resize(most);
  codes.clear();
  narrow_codes.clear();
  // More distinct keys than a molecule usually has, in a block the allocator
  // serves from its small per-thread bins.
  constexpr std::size_t kUsual = 16;
  out.pool.reserve(kUsual);
  PoolBuilder b{.m = m,
                .g = g,
                .out = out,
                .group = group,
                .code_of = code_of,
                .codes = codes,
                .narrow_codes = narrow_codes,
                .nodes = nodes,
                .atoms = g.counts[0],
                .bonds = g.counts[1]};
  check(b.atoms + b.bonds <= nodes && b.atoms == m.atom_count() && b.bonds == m.bond_count(),
        "an incidence graph numbers the atoms, then the bonds, first");
  if (auto done = b.key_atoms(); !done) return done;
  if (auto done = b.key_bonds(); !done) return done;
  if (auto done = b.key_others(); !done) return done;
  if (auto done = b.key_incidences(); !done) return done;
  b.rank_pool();
  return {};
}

InitialClasses rank_pooled_classes(const PooledClassKeys& k) {
  InitialClasses out;
  rank_pooled_classes_into(k, out);
  return out;
}

void rank_pooled_classes_into(const PooledClassKeys& k, InitialClasses& out) {
  // Every pool entry is named by some node or edge, so the entries' ranks
  // are dense among the keys the nodes and edges name.
  const auto rank_all = [ranks = k.ranks.data()](std::span<const std::uint32_t> refs, std::vector<std::uint32_t>& to,
                                                 std::size_t alike) {
    to.resize(refs.size());
    std::uint32_t* const colours = to.data();
    // A run of references to one entry is filled, not looked up one by one.
    alike = std::min(alike, refs.size());
    if (alike > 0) std::fill_n(colours, alike, ranks[refs[0]]);
    for (std::size_t i = alike; i < refs.size(); ++i) colours[i] = ranks[refs[i]];
  };
  rank_all(k.nodes, out.node_classes, 0);
  rank_all(k.edges, out.edge_classes, k.alike_edges);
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
