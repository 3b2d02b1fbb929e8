/*
 * Hands out consecutive ids per entity family, optionally binds a keyword to each, and records
 * which participants an entity was registered with so that it can be found again. Registration
 * goes through name_next, which stores the keyword and advances the family's counter; only then is
 * the participant key written. Keys are put in a canonical form, so lookups don't depend on the
 * order in which atoms or ligands are listed. Atom pairs use an open-addressing table on a packed
 * integer, while larger participant lists use maps keyed by vectors. Metadata errors are
 * translated into parse errors on the way out.
 */
#include "vesk/notation/namespace.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "vesk/base/stop.hpp"

namespace vesk::notation {

using ir::Entity;
using ir::EntityKind;

namespace {

Entity make_entity(EntityKind family, std::uint32_t id) {
  switch (family) {
    case EntityKind::Atom: return AtomId(id);
    case EntityKind::Bond: return BondId(id);
    case EntityKind::DativeBond: return DativeBondId(id);
    case EntityKind::AromaticSystem: return AromaticSystemId(id);
    case EntityKind::MulticenterBond: return MulticenterBondId(id);
    case EntityKind::NoncovalentBond: return NoncovalentBondId(id);
    case EntityKind::StereoAtom: return StereoAtomId(id);
    case EntityKind::StereoBond: return StereoBondId(id);
  }
  stop("unknown entity family");
}

// Gives an unordered pair one key by placing the smaller id in the high half. Atoms 7 and 3 give
// (3 << 32) | 7 = 12884901895, as do 3 and 7. The smaller id is widened first because the shift
// needs 64 bits.
std::uint64_t pair_key(AtomId a, AtomId b) {
  const auto lo = std::min(a.value, b.value);
  const auto hi = std::max(a.value, b.value);
  return (std::uint64_t{lo} << 32) | hi;
}

// The sorted set of the atoms, after `prefix` leading entries.
std::vector<std::uint64_t> set_key(std::span<const AtomId> atoms, std::size_t prefix = 0) {
  // The leading entries start as zero and are left for the caller to fill in.
  std::vector<std::uint64_t> key(prefix);
  key.reserve(prefix + atoms.size());
  for (AtomId a : atoms) key.push_back(a.value);
  std::sort(key.begin() + static_cast<std::ptrdiff_t>(prefix), key.end());
  // Both sorting and removal of repeats skip the prefix. Otherwise a donor with id 0 would be
  // merged with the zero placeholder in front of it and lost.
  key.erase(std::unique(key.begin() + static_cast<std::ptrdiff_t>(prefix), key.end()), key.end());
  return key;
}

// The acceptor keeps a fixed first place so that it can't be confused with a donor: donors {5, 2,
// 5} with acceptor 9 give {9, 2, 5}.
std::vector<std::uint64_t> dative_key(std::span<const AtomId> donors, AtomId acceptor) {
  auto key = set_key(donors, 1);
  key[0] = acceptor.value;
  return key;
}

// The site, then each ligand of the multiset as atom * 4 + kind (which sorts
// as the ligands do).
std::vector<std::uint64_t> stereo_key(std::uint32_t site, std::span<const graph::StereoLigand> ligands) {
  // Repeated ligands are kept, unlike in set_key, and the site stays in front of the sorted part.
  // A kind must fit in two bits to stay apart from the atom id: atom 3 with kind 1 packs to 13.
  std::vector<std::uint64_t> key;
  key.reserve(ligands.size() + 1);
  key.push_back(site);
  for (const auto& l : ligands)
    key.push_back((std::uint64_t{l.atom_id.value} << 2) | static_cast<std::uint8_t>(l.kind));
  std::sort(key.begin() + 1, key.end());
  return key;
}

template <class Id, class Table, class Key>
std::optional<Id> find_in(const Table& table, const Key& key) {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return Id(it->second);
}

}  // namespace

// A keyword that names an entity of another family gives the same empty result as an unknown one.
std::optional<Entity> Namespace::entity_of(EntityKind family, std::string_view keyword) const {
  auto e = entity(keyword);
  if (!e || e->kind() != family) return std::nullopt;
  return e;
}

std::vector<graph::StereoLigand> ligand_multiset(std::span<const graph::StereoLigand> ligands) {
  std::vector<graph::StereoLigand> out(ligands.begin(), ligands.end());
  std::stable_sort(out.begin(), out.end());
  return out;
}

// Only the duplicate keyword keeps its own error kind; the others become invalid values. The alias
// case uses a fixed text and drops the name held by the metadata error.
ParseError metadata_parse_error(const MetadataError& error) {
  switch (error.kind()) {
    case MetadataError::Kind::DuplicateKeyword:
      return ParseError(ParseError::Kind::DuplicateKeyword,
                        std::get<MetadataError::DuplicateKeyword>(error.error).name);
    case MetadataError::Kind::DuplicateAtomAlias:
      return ParseError::invalid_value("atom-aliases must be bijective: two names map to the same atom");
    case MetadataError::Kind::EntityOutOfRange:
    case MetadataError::Kind::EntityNotAdded:
    case MetadataError::Kind::InvalidKeywordName: return ParseError::invalid_value(error.message());
  }
  return ParseError::invalid_value(error.message());
}

// --- MoleculeContext --------------------------------------------------------------

namespace {
// The mask keeps only low bits, so the high half of the key, which holds the smaller atom id, has
// to be mixed down first. Otherwise pairs sharing their larger id would crowd into the same slots.
// The mask must be a power of two minus one.
std::size_t pair_slot(std::uint64_t key, std::size_t mask) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return static_cast<std::size_t>(key) & mask;
}
}  // namespace

void MoleculeContext::PairTable::reserve(std::size_t n) {
  // Capacity starts at 16 and only doubles, which keeps it a power of two as the mask requires.
  // Room for 9 entries needs at least 18 slots, so 16 grows to 32.
  std::size_t capacity = slots_.empty() ? 16 : slots_.size();
  while (capacity < 2 * n) capacity *= 2;
  if (capacity == slots_.size()) return;
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
  // Reinserting counts the entries again, so the size restarts at zero. The positions must be
  // recomputed because the mask has changed.
  size_ = 0;
  for (const Slot& s : old)
    if (s.used) insert_or_assign(s.key, s.value);
}

void MoleculeContext::PairTable::insert_or_assign(std::uint64_t key, std::uint32_t value) {
  // At most half full, so probe runs stay short.
  if (2 * (size_ + 1) > slots_.size()) reserve(size_ + 1);
  // The mask is taken after the possible growth, since reserve changes the slot count; on an empty
  // table it also creates the first slots.
  const std::size_t mask = slots_.size() - 1;
  // The probe wraps around at the end and needs no bound, because at least half the slots are
  // unused. An unused slot proves the key absent, so clearing a slot on its own would hide keys
  // placed beyond it.
  for (std::size_t i = pair_slot(key, mask);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.used) {
      s = Slot{key, value, true};
      ++size_;
      return;
    }
    if (s.key == key) {
      s.value = value;
      return;
    }
  }
}

// The returned pointer leads into slots_ and becomes invalid when a later insertion grows the
// table.
const std::uint32_t* MoleculeContext::PairTable::find(std::uint64_t key) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = pair_slot(key, mask);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.used) return nullptr;
    if (s.key == key) return &s.value;
  }
}

// The hash depends on the length and order of the entries, so equal participants hash alike only
// because the key builders sort them first.
std::size_t MoleculeContext::KeyHash::operator()(const std::vector<std::uint64_t>& key) const noexcept {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
  for (std::uint64_t v : key) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::expected<std::uint32_t, ParseError> MoleculeContext::name_next(EntityKind family,
                                                                    std::optional<std::string> keyword) {
  // The family's numeric value is the index, so counts_ needs a slot for each enumerator.
  std::size_t& count = counts_[static_cast<std::size_t>(family)];
  // Without this bound the cast below would wrap and reuse ids; the last one allowed is
  // 4294967295.
  check(count <= std::numeric_limits<std::uint32_t>::max(), "entity ids of one family are exhausted");
  const auto id = static_cast<std::uint32_t>(count);
  if (keyword) {
    if (auto r = metadata_.set_keyword(make_entity(family, id), std::move(*keyword)); !r)
      return std::unexpected(metadata_parse_error(r.error()));
  }
  // The counter advances only once the keyword is accepted. If two atoms exist and the third has a
  // clashing keyword, the count stays 2 and the next attempt gets id 2 again.
  ++count;
  return id;
}

std::expected<AtomId, ParseError> MoleculeContext::register_atom(std::optional<std::string> keyword) {
  auto id = name_next(EntityKind::Atom, std::move(keyword));
  if (!id) return std::unexpected(std::move(id.error()));
  return AtomId(*id);
}

std::expected<BondId, ParseError> MoleculeContext::register_bond(std::optional<std::string> keyword, AtomId a,
                                                                 AtomId b) {
  auto id = name_next(EntityKind::Bond, std::move(keyword));
  if (!id) return std::unexpected(std::move(id.error()));
  // Registering the same pair again makes lookups return the newer id; the older bond keeps its id
  // and keyword. The other participant tables behave the same way.
  bonds_.insert_or_assign(pair_key(a, b), *id);
  return BondId(*id);
}

std::expected<DativeBondId, ParseError> MoleculeContext::register_dative_bond(std::optional<std::string> keyword,
                                                                              std::span<const AtomId> donors,
                                                                              AtomId acceptor) {
  auto id = name_next(EntityKind::DativeBond, std::move(keyword));
  if (!id) return std::unexpected(std::move(id.error()));
  dative_bonds_.insert_or_assign(dative_key(donors, acceptor), *id);
  return DativeBondId(*id);
}

std::expected<AromaticSystemId, ParseError> MoleculeContext::register_aromatic_system(
    std::optional<std::string> keyword, std::span<const AtomId> atoms) {
  auto id = name_next(EntityKind::AromaticSystem, std::move(keyword));
  if (!id) return std::unexpected(std::move(id.error()));
  // Aromatic systems and multicenter bonds build identical keys, but separate tables let one atom
  // set belong to one of each.
  aromatic_systems_.insert_or_assign(set_key(atoms), *id);
  return AromaticSystemId(*id);
}

std::expected<MulticenterBondId, ParseError> MoleculeContext::register_multicenter_bond(
    std::optional<std::string> keyword, std::span<const AtomId> atoms) {
  auto id = name_next(EntityKind::MulticenterBond, std::move(keyword));
  if (!id) return std::unexpected(std::move(id.error()));
  multicenter_bonds_.insert_or_assign(set_key(atoms), *id);
  return MulticenterBondId(*id);
}

std::expected<NoncovalentBondId, ParseError> MoleculeContext::register_noncovalent_bond(
    std::optional<std::string> keyword, AtomId a, AtomId b) {
  auto id = name_next(EntityKind::NoncovalentBond, std::move(keyword));
  if (!id) return std::unexpected(std::move(id.error()));
  noncovalent_bonds_.insert_or_assign(pair_key(a, b), *id);
  return NoncovalentBondId(*id);
}

std::expected<StereoAtomId, ParseError> MoleculeContext::register_stereo_atom(
    std::optional<std::string> keyword, AtomId site, std::span<const graph::StereoLigand> ligands) {
  auto id = name_next(EntityKind::StereoAtom, std::move(keyword));
  if (!id) return std::unexpected(std::move(id.error()));
  stereo_atoms_.insert_or_assign(stereo_key(site.value, ligands), *id);
  return StereoAtomId(*id);
}

std::expected<StereoBondId, ParseError> MoleculeContext::register_stereo_bond(
    std::optional<std::string> keyword, BondId site, std::span<const graph::StereoLigand> ligands) {
  auto id = name_next(EntityKind::StereoBond, std::move(keyword));
  if (!id) return std::unexpected(std::move(id.error()));
  // The site here is a bond id, so stereo bonds need their own table: atom 4 and bond 4 would
  // otherwise give equal keys for the same ligands.
  stereo_bonds_.insert_or_assign(stereo_key(site.value, ligands), *id);
  return StereoBondId(*id);
}

std::expected<void, ParseError> MoleculeContext::add_atom_alias(std::string name, AtomDsl atom) {
  if (auto r = metadata_.add_atom_alias(std::move(name), std::move(atom)); !r)
    return std::unexpected(metadata_parse_error(r.error()));
  return {};
}

std::optional<BondId> MoleculeContext::find_bond_by_participants(AtomId a, AtomId b) const {
  if (const auto* id = bonds_.find(pair_key(a, b))) return BondId(*id);
  return std::nullopt;
}

std::optional<NoncovalentBondId> MoleculeContext::find_noncovalent_bond_by_participants(AtomId a, AtomId b) const {
  if (const auto* id = noncovalent_bonds_.find(pair_key(a, b))) return NoncovalentBondId(*id);
  return std::nullopt;
}

std::optional<DativeBondId> MoleculeContext::find_dative_bond_by_participants(std::span<const AtomId> donors,
                                                                              AtomId acceptor) const {
  // Returning early avoids building and sorting a key when there is nothing to find. The pair
  // lookups need no such test, as PairTable::find handles an empty table.
  if (dative_bonds_.empty()) return std::nullopt;
  return find_in<DativeBondId>(dative_bonds_, dative_key(donors, acceptor));
}

std::optional<AromaticSystemId> MoleculeContext::find_aromatic_system_by_participants(
    std::span<const AtomId> atoms) const {
  if (aromatic_systems_.empty()) return std::nullopt;
  return find_in<AromaticSystemId>(aromatic_systems_, set_key(atoms));
}

std::optional<MulticenterBondId> MoleculeContext::find_multicenter_bond_by_participants(
    std::span<const AtomId> atoms) const {
  if (multicenter_bonds_.empty()) return std::nullopt;
  return find_in<MulticenterBondId>(multicenter_bonds_, set_key(atoms));
}

std::optional<StereoAtomId> MoleculeContext::find_stereo_atom_by_participants(
    AtomId site, std::span<const graph::StereoLigand> ligands) const {
  if (stereo_atoms_.empty()) return std::nullopt;
  return find_in<StereoAtomId>(stereo_atoms_, stereo_key(site.value, ligands));
}

std::optional<StereoBondId> MoleculeContext::find_stereo_bond_by_participants(
    BondId site, std::span<const graph::StereoLigand> ligands) const {
  if (stereo_bonds_.empty()) return std::nullopt;
  return find_in<StereoBondId>(stereo_bonds_, stereo_key(site.value, ligands));
}

// Carries over the counters but no keywords, aliases or participants. After three atoms here, the
// first atom registered in the new context gets id 3, while lookups there don't find entities
// registered in this one.
MoleculeContext MoleculeContext::continuation() const {
  MoleculeContext next;
  std::copy(std::begin(counts_), std::end(counts_), std::begin(next.counts_));
  return next;
}

}  // namespace vesk::notation
