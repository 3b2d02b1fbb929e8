/*
 * Reads a reaction as reactants, agents and products separated by '>'. Each section is parsed on
 * its own, so its atom and bond indices start at zero, while error positions refer to the whole
 * text. A CX block numbers atoms and bonds across all three sections, so its entries are split and
 * rebased by section, their bond indices are mapped to table slots, and then they are applied. The
 * atom classes are collected last. When either the molecule or the reaction reader fails, a hint
 * step may try the other one on the same text.
 */
#include "vesk/smiles/reaction.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/smiles/parser.hpp"

namespace vesk::smiles {

namespace {

using K = ParseError::Kind;

// The global index ranges of the three sections for one kind of index.
struct Ranges {
  // 64 bits wide because the sum of three 32-bit counts may not fit in 32 bits. With counts 2, 0
  // and 3 this is {0, 2, 2, 5}: index 2 skips the empty middle section, falls in section 2 and is
  // rebased to 0.
  std::array<std::uint64_t, 4> first{};  // first[s] .. first[s + 1] - 1 belong to section s

  std::uint64_t total() const { return first[3]; }
  // The section of an index below total().
  std::size_t section(std::uint64_t i) const { return i < first[1] ? 0 : i < first[2] ? 1 : 2; }
  std::uint32_t rebase(std::uint64_t i, std::size_t s) const { return static_cast<std::uint32_t>(i - first[s]); }
};

Ranges atom_ranges(const std::array<SectionCounts, 3>& c) {
  Ranges r;
  for (std::size_t s = 0; s < 3; ++s) r.first[s + 1] = r.first[s] + c[s].atoms;
  return r;
}
Ranges bond_ranges(const std::array<SectionCounts, 3>& c) {
  Ranges r;
  for (std::size_t s = 0; s < 3; ++s) r.first[s + 1] = r.first[s] + c[s].bonds;
  return r;
}

using Lists = std::array<std::vector<CxEntry>, 3>;

// Sorts CX entries into sections. std::visit picks the overload by the members an entry's items
// have, so a new entry type must fit one of the constraints or get its own overload. Entries must
// come in as rvalues: with an lvalue `T` would be a reference, and an array of pieces could not be
// formed.
struct Splitter {
  Ranges atoms;
  Ranges bonds;

  std::expected<std::size_t, ParseError> atom_section(std::uint32_t a) const {
    // The error carries the offending index in place of a text position. This check must come
    // before section(), which puts any index past the end into the products.
    if (a >= atoms.total()) return std::unexpected(ParseError(K::AtomIndexOutOfBounds, a));
    return atoms.section(a);
  }
  std::expected<std::size_t, ParseError> bond_section(std::uint32_t b) const {
    if (b >= bonds.total()) return std::unexpected(ParseError(K::BondIndexOutOfBounds, b));
    return bonds.section(b);
  }
  // The section of an (atom, bond) item, whose two indices must agree.
  std::expected<std::size_t, ParseError> pair_section(std::uint32_t a, std::uint32_t b) const {
    auto sa = atom_section(a);
    if (!sa) return sa;
    auto sb = bond_section(b);
    if (!sb) return sb;
    if (*sa != *sb) return std::unexpected(ParseError::mismatched_atom_bond(a, b));
    return sa;
  }

  // Appends the non-empty pieces in section order.
  template <typename T>
  static void emit(std::array<T, 3>& pieces, Lists& out) {
    // The emptiness test follows the member that holds the payload: points, bonds or items.
    // Sections an entry does not touch get nothing, so update_reaction() can pass over a list that
    // stayed empty.
    for (std::size_t s = 0; s < 3; ++s) {
      const bool empty = [&] {
        if constexpr (requires { pieces[s].points; }) {
          return pieces[s].points.empty();
        } else if constexpr (requires { pieces[s].bonds; }) {
          return pieces[s].bonds.empty();
        } else {
          return pieces[s].items.empty();
        }
      }();
      if (!empty) out[s].push_back(CxEntry{std::move(pieces[s])});
    }
  }

  // Points carry no index; point k belongs to atom k, so the list is cut at the section borders.
  // Both ends are clamped to the list: with atom counts 2, 0 and 3 and four points, the reactants
  // get two, the agents none and the products two. Points beyond the last atom are left out.
  std::expected<void, ParseError> operator()(CxEntry::Coordinates&& e, Lists& out) const {
    std::array<CxEntry::Coordinates, 3> pieces;
    const std::uint64_t len = e.points.size();
    for (std::size_t s = 0; s < 3; ++s) {
      const std::uint64_t lo = std::min(atoms.first[s], len);
      const std::uint64_t hi = std::min(atoms.first[s + 1], len);
      pieces[s].points.assign(e.points.begin() + static_cast<std::ptrdiff_t>(lo),
                              e.points.begin() + static_cast<std::ptrdiff_t>(hi));
    }
    emit(pieces, out);
    return {};
  }

  template <typename T>
    requires requires(T t) { t.items.front().text; } || requires(T t) { t.items.front().count; } ||
             requires(T t) { t.items.front().electrons; }
  std::expected<void, ParseError> operator()(T&& e, Lists& out) const {
    std::array<T, 3> pieces;
    for (auto& item : e.items) {
      auto s = atom_section(item.atom);
      if (!s) return std::unexpected(s.error());
      // The index must be looked up before it is rebased, as the section can no longer be told
      // from the local number.
      item.atom = atoms.rebase(item.atom, *s);
      pieces[*s].items.push_back(std::move(item));
    }
    emit(pieces, out);
    return {};
  }

  template <typename T>
    requires requires(T t) { t.bonds; }
  std::expected<void, ParseError> operator()(T&& e, Lists& out) const {
    std::array<T, 3> pieces;
    for (std::uint32_t b : e.bonds) {
      auto s = bond_section(b);
      if (!s) return std::unexpected(s.error());
      pieces[*s].bonds.push_back(bonds.rebase(b, *s));
    }
    emit(pieces, out);
    return {};
  }

  template <typename T>
    requires requires(T t) { t.items.front().bond; }
  std::expected<void, ParseError> operator()(T&& e, Lists& out) const {
    std::array<T, 3> pieces;
    for (auto& item : e.items) {
      auto s = pair_section(item.atom, item.bond);
      if (!s) return std::unexpected(s.error());
      item.atom = atoms.rebase(item.atom, *s);
      item.bond = bonds.rebase(item.bond, *s);
      pieces[*s].items.push_back(item);
    }
    emit(pieces, out);
    return {};
  }

  // The centre and its atoms must all lie in one section. Every index is checked against the total
  // first, so an index out of bounds is reported in preference to a mix of sections, and section()
  // sees valid values.
  std::expected<void, ParseError> operator()(CxEntry::Multicenter&& e, Lists& out) const {
    std::array<CxEntry::Multicenter, 3> pieces;
    for (auto& item : e.items) {
      auto s = atom_section(item.atom);
      if (!s) return std::unexpected(s.error());
      for (std::uint32_t a : item.atoms)
        if (auto sa = atom_section(a); !sa) return std::unexpected(sa.error());
      for (std::uint32_t& a : item.atoms) {
        if (atoms.section(a) != *s) return std::unexpected(ParseError(K::InvalidCxTag, 0));
        a = atoms.rebase(a, *s);
      }
      item.atom = atoms.rebase(item.atom, *s);
      pieces[*s].items.push_back(std::move(item));
    }
    emit(pieces, out);
    return {};
  }
};

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_smiles_space(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace

// `counts` lists reactants, agents and products in that order, and the result has the same order.
// Entries keep their relative order within a section. The first bad entry ends the split, and the
// pieces made so far are dropped.
std::expected<Lists, ParseError> split_reaction_cx_entries(std::vector<CxEntry> entries,
                                                           const std::array<SectionCounts, 3>& counts) {
  const Splitter split{atom_ranges(counts), bond_ranges(counts)};
  Lists out;
  for (CxEntry& e : entries) {
    auto ok = std::visit([&](auto& x) { return split(std::move(x), out); }, e.entry);
    if (!ok) return std::unexpected(ok.error());
  }
  return out;
}

// Stops at the first failure, which can leave earlier sections already changed. read_reaction()
// works on a local result and drops it in that case; another caller must do likewise.
std::expected<void, ParseError> update_reaction(ReactionSmiles& reaction, Lists&& lists) {
  Molecule* molecules[3] = {&reaction.reactants, &reaction.agents, &reaction.products};
  for (std::size_t s = 0; s < 3; ++s) {
    if (lists[s].empty()) continue;
    if (auto ok = update_molecule(*molecules[s], lists[s]); !ok) return ok;
  }
  return {};
}

// Maps each class to its atom indices in the reactants (first) and the products (second), each
// counted within its section. Agents are left out. Presence is tested, not value, so class 0
// counts as well, and a class found on one side has an empty list for the other.
void collect_atom_mapping(ReactionSmiles& reaction) {
  reaction.atom_mapping.clear();
  const auto& r = reaction.reactants.atoms;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i].class_) reaction.atom_mapping[*r[i].class_].first.push_back(static_cast<std::uint32_t>(i));
  const auto& p = reaction.products.atoms;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i].class_) reaction.atom_mapping[*p[i].class_].second.push_back(static_cast<std::uint32_t>(i));
}

namespace {

std::expected<ReactionSmiles, ParseError> read_reaction(std::string_view text, SmilesIoConfig config);

}  // namespace

std::expected<ReactionSmiles, ParseError> ReactionSmiles::parse_bytes_with(std::string_view text,
                                                                           SmilesIoConfig config) {
  auto r = read_reaction(text, config);
  if (!r) return std::unexpected(detail::with_reader_hint(r.error(), text, config, true));
  return r;
}

// Calls the two inner readers rather than the public entry points, which would come back here on
// failure. The error is returned as it came unless the other reader accepts the whole text.
ParseError detail::with_reader_hint(ParseError error, std::string_view text, SmilesIoConfig config, bool reaction) {
  using H = ParseError::Hint;
  // The other reader reads the text when its ring closures, which the
  // readers check after the grammar, hold as well.
  if (!reaction && error.kind() == K::InvalidToken && error.position() < text.size() && text[error.position()] == '>') {
    if (auto r = read_reaction(text, config); r && !ring_closure_fault(r->reactants, text) &&
                                              !ring_closure_fault(r->agents, text) &&
                                              !ring_closure_fault(r->products, text))
      return std::move(error).with_hint(H::ReactionSmiles);
  }
  // A single arrow, as in "C>C", gives the same error kind, but the text is no molecule either,
  // hence the search for '>'. Text that reads to no atoms gets no hint.
  if (reaction && error.kind() == K::MissingReactionArrow && text.find('>') == std::string_view::npos) {
    if (auto m = read_molecule(text, config); m && !m->atoms.empty() && !ring_closure_fault(*m, text))
      return std::move(error).with_hint(H::MoleculeSmiles);
  }
  return error;
}

namespace {

std::expected<ReactionSmiles, ParseError> read_reaction(std::string_view text, SmilesIoConfig config) {
  const SmilesSyntaxFlags flags = config.flags;
  const bool cx = flags.contains(SmilesSyntaxFlags::CHEMAXON_EXTENSIONS) && text.find('|') != std::string_view::npos;
  if (!text.empty() && is_smiles_space(static_cast<unsigned char>(text[0])))
    return std::unexpected(ParseError::leading_whitespace());
  if (!text.empty() && text[0] == '.') return std::unexpected(ParseError(K::LeadingDot, 0));

  auto reactants = parse_smiles_inner(text, 0, true, cx, flags);
  if (!reactants) return std::unexpected(reactants.error());

  InnerParse agents;
  std::size_t products_at = 0;
  // In "CC>>O" the reactants stop at 2 and the products start at 4, and `agents` stays
  // default-constructed. In "C>O>N" the agents start at 2 and stop at 3, so the products start at
  // 4. Each offset is also passed as `start`, which keeps `stop` absolute.
  if (reactants->rest.starts_with(">>")) {
    products_at = reactants->stop + 2;
  } else if (!reactants->rest.starts_with('>')) {
    return std::unexpected(ParseError(K::MissingReactionArrow, reactants->stop));
  } else {
    const std::size_t at = reactants->stop + 1;
    auto parsed = parse_smiles_inner(text.substr(at), at, true, cx, flags);
    if (!parsed) return std::unexpected(parsed.error());
    // One '>' and no second: the error points at the lone arrow, which is
    // where the text went wrong, not at where the agents happened to end.
    if (!parsed->rest.starts_with('>')) return std::unexpected(ParseError(K::MissingReactionArrow, reactants->stop));
    agents = std::move(*parsed);
    products_at = agents.stop + 1;
  }
  auto products = parse_smiles_inner(text.substr(products_at), products_at, true, cx, flags);
  if (!products) return std::unexpected(products.error());
  // A reaction has one product section: a further arrow right after it is an
  // unexpected character, not the start of a title (which follows whitespace).
  if (products->rest.starts_with('>')) return std::unexpected(ParseError(K::InvalidToken, products->stop));
  if (!cx && config.refuse_cx_title) {
    // The scan runs over the whole text from an absolute offset, so `title_at` can be reported as
    // it is.
    const std::size_t title_at = skip_title_space(text, products->stop);
    if (title_at < text.size() && text[title_at] == '|') return std::unexpected(ParseError(K::UnreadCxBlock, title_at));
  }

  ReactionSmiles out;
  out.reactants = std::move(reactants->molecule);
  out.agents = std::move(agents.molecule);
  out.products = std::move(products->molecule);

  if (cx) {
    const std::size_t block_at = skip_space(text, products->stop);
    auto entries = parse_cx_annotations(text.substr(block_at), flags);
    if (!entries) return std::unexpected(entries.error());
    // Must be taken in the order reactants, agents, products, since the ranges for the block's
    // global indices are built from it. The bond counts are final because the parser refuses a
    // section with an open ring.
    const std::array<SectionCounts, 3> counts = {{
        {static_cast<std::uint32_t>(out.reactants.atoms.size()),
         static_cast<std::uint32_t>(out.reactants.bonds.size())},
        {static_cast<std::uint32_t>(out.agents.atoms.size()), static_cast<std::uint32_t>(out.agents.bonds.size())},
        {static_cast<std::uint32_t>(out.products.atoms.size()), static_cast<std::uint32_t>(out.products.bonds.size())},
    }};
    auto lists = split_reaction_cx_entries(std::move(*entries), counts);
    if (!lists) return std::unexpected(lists.error());
    std::vector<RingClosureRecord>* closures[3] = {&reactants->ring_closures, &agents.ring_closures,
                                                   &products->ring_closures};
    // Comes after the split, because the closure records count bonds within one section and would
    // not fit global indices. It comes before the update, which works on the section's own bond
    // table.
    for (std::size_t s = 0; s < 3; ++s) {
      const BondIndexMap map(std::move(*closures[s]), counts[s].bonds);
      if (auto ok = remap_cx_bond_indices((*lists)[s], map); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = update_reaction(out, std::move(*lists)); !ok) return std::unexpected(ok.error());
  }
  collect_atom_mapping(out);
  return out;
}

}  // namespace

}  // namespace vesk::smiles
