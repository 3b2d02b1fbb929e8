/*
 * Turns references to atoms, bonds and other entities into typed values from two sources: parsed
 * Edn values and a text that is read in place. Both paths take a non-negative index, a keyword or,
 * except for atoms, a map that describes the entity by its parts, and they share the checks of
 * atom counts and ligand tags. The value path fails with a DeError; the stream path wraps its
 * failures as EdnError and stores in each reference the byte where it starts. That byte is right
 * only if what precedes the reference is skipped before the position is taken. Indices and
 * keywords can also be written back as Edn, structural maps cannot.
 */
#include "vesk/notation/refs.hpp"

#include <fmt/format.h>

#include <optional>

#include "vesk/base/stop.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/edn_utils.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::Edn;
using edn::EdnError;
using edn::EdnMap;
using edn::EdnStreamDeserializer;
using graph::StereoLigandKind;

namespace {

// Both paths build on this one, so -1 is reported with the same words whether it came from a value
// or from a text.
DeError negative_index(std::int64_t n) { return DeError::OutOfRange{fmt::format("{}", n), "usize", {}}; }

// A negative index read from text: the value's failure, then where it
// stands in the text, as the entity strings say where they start:
//   value '-1' out of range for usize at <root> (the value starts at byte 27)
DeError negative_index_at(std::int64_t n, std::size_t at) {
  // message() flattens the OutOfRange error into text, so the result is a Custom error: code that
  // tells errors apart by their kind sees OutOfRange from the value readers and Custom from the
  // stream readers.
  return DeError::Custom{fmt::format("{} (the value starts at byte {})", negative_index(n).message(), at)};
}

// Both paths refuse these two keys with the same words: parse_ref before it looks at the
// structural keys, read_structural_keys when it meets the key.
DeError carries_attrs_or_id(std::string_view context) {
  return DeError::Custom{fmt::format("{} must not carry :attrs or :id", context)};
}

// The branch is picked at compile time by the structural type of the family. The last one asserts
// its type, so a new structural type without a branch fails to compile instead of being read as a
// stereo bond.
template <class S>
std::expected<S, DeError> parse_structural(const EdnMap& map, std::string_view context) {
  if constexpr (std::is_same_v<S, PairStructural>) {
    auto atoms = atoms_pair(map, context);
    if (!atoms) return std::unexpected(std::move(atoms.error()));
    return PairStructural{std::move(*atoms)};
  } else if constexpr (std::is_same_v<S, ListStructural>) {
    auto atoms = atoms_vec(map, context);
    if (!atoms) return std::unexpected(std::move(atoms.error()));
    return ListStructural{std::move(*atoms)};
  } else if constexpr (std::is_same_v<S, DativeStructural>) {
    return parse_dative_structural(map);
  } else if constexpr (std::is_same_v<S, StereoAtomStructural>) {
    return parse_stereo_atom_structural(map);
  } else {
    static_assert(std::is_same_v<S, StereoBondStructural>);
    return parse_stereo_bond_structural(map);
  }
}

// An item is a bare atom ref or a [tag atom] pair, as parse_stereo_ligand decides. The number of
// ligands is not checked here.
std::expected<std::vector<StereoLigandRef>, DeError> parse_ligands(const EdnMap& map, std::string_view context) {
  auto v = required_key(map, "ligands", context);
  if (!v) return std::unexpected(std::move(v.error()));
  return parse_vec(**v, ":ligands", parse_stereo_ligand);
}

// The pull reader's failure as an EdnError.
template <class T>
std::unexpected<EdnError> pass(T&& e) {
  // Returning std::unexpected and not a std::expected lets one helper serve callers with different
  // value types, since it converts to whichever std::expected they return.
  return std::unexpected(EdnError(std::forward<T>(e)));
}

// Skips what precedes a reference; the next byte, or the failure (the end of
// the text gives Custom "unexpected end of input at byte {n}").
std::expected<int, EdnError> next_byte(EdnStreamDeserializer& reader) {
  auto b = reader.peek();
  if (!b) return pass(std::move(b.error()));
  // The end of the text comes back from peek as a negative value and not as a failure, so it needs
  // an error of its own.
  if (*b < 0) return pass(eof_err(reader));
  return *b;
}

// After next_byte: the reader stands at the integer.
std::expected<std::size_t, EdnError> read_index(EdnStreamDeserializer& reader) {
  // Taken before read_i64 moves the reader, so that the error points at the minus sign and not
  // behind the number.
  const std::size_t at = reader.position();
  auto n = reader.read_i64();
  if (!n) return pass(std::move(n.error()));
  // Only the sign is checked: zero passes, and so does an index larger than the number of
  // entities.
  if (*n < 0) return pass(negative_index_at(*n, at));
  return static_cast<std::size_t>(*n);
}

// Reads the keys of a structural map: `handle(name)` answers whether it took
// the key (reading its value); :attrs and :id, and keys it does not take,
// fail with where the key starts.
template <class Handle>
std::expected<void, EdnError> read_structural_keys(EdnStreamDeserializer& reader, std::string_view context,
                                                   Handle&& handle) {
  return read_map(reader, [&](std::string_view name, EdnStreamDeserializer& r) -> std::expected<void, EdnError> {
    // The name is a view of the text; copy it (and its place) before the
    // value is read.
    const std::size_t at = keyword_start(r, name);
    // Tested before the handler runs, so a handler cannot take these keys and their values are not
    // read.
    if (name == "attrs" || name == "id") return pass(placed_error(carries_attrs_or_id(context).message(), "key", at));
    const std::string key(name);
    auto took = handle(key, r);
    if (!took) return std::unexpected(std::move(took.error()));
    // A handler that answers false must leave the value unread. The answer is separate from a
    // failure so that the error for an unknown key is built in one place, with the key's position.
    if (!*took) return pass(placed_error(fmt::format("unexpected key :{} in {}", key, context), "key", at));
    return {};
  });
}

// A structural map that lacks a key, or holds the wrong number of atoms,
// with where the reference starts.
DeError placed_ref_error(const DeError& e, std::size_t at) { return placed_error(e.message(), "ref", at); }

// Reads one value into its slot and answers true, which tells read_structural_keys that the key
// was taken. The slot is an optional so that the caller can tell a key that never came from one
// whose list was empty; on a failed read it stays as it was.
template <class T, class F>
std::expected<bool, EdnError> take(std::optional<T>& slot, F&& read, EdnStreamDeserializer& r) {
  auto v = read(r);
  if (!v) return std::unexpected(std::move(v.error()));
  slot = std::move(*v);
  return true;
}

// No count is enforced on the list here; for the pair types two_atom_refs does that later.
std::expected<std::vector<AtomRef>, EdnError> read_atom_list(EdnStreamDeserializer& r) {
  return read_vec(r, read_atom_ref);
}
std::expected<std::vector<StereoLigandRef>, EdnError> read_ligand_list(EdnStreamDeserializer& r) {
  return read_vec(r, read_stereo_ligand);
}

// The structural map of a reference that starts at byte `at`.
template <class S>
std::expected<S, EdnError> read_structural(EdnStreamDeserializer& reader, std::string_view context, std::size_t at) {
  // Both types hold just :atoms and are read alike; only the pair type goes on to check the count.
  // Three atoms make a ListStructural, but as a PairStructural they fail with "got 3".
  if constexpr (std::is_same_v<S, PairStructural> || std::is_same_v<S, ListStructural>) {
    auto atoms = read_structural_atoms(reader, context, at);
    if (!atoms) return std::unexpected(std::move(atoms.error()));
    if constexpr (std::is_same_v<S, PairStructural>) {
      auto two = two_atom_refs(std::move(*atoms), context);
      // two_atom_refs knows nothing of the text, so the position is added here. It is that of the
      // opening brace, not of the list inside.
      if (!two) return pass(placed_ref_error(two.error(), at));
      return PairStructural{std::move(*two)};
    } else {
      return ListStructural{std::move(*atoms)};
    }
  } else if constexpr (std::is_same_v<S, DativeStructural>) {
    std::optional<std::vector<AtomRef>> donors;
    std::optional<AtomRef> acceptor;
    auto r = read_structural_keys(reader, context, [&](const std::string& key, EdnStreamDeserializer& s) {
      if (key == "donors") return take(donors, read_atom_list, s);
      if (key == "acceptor") return take(acceptor, read_atom_ref, s);
      // False hands the unknown key back to read_structural_keys, which turns it into the error.
      return std::expected<bool, EdnError>(false);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    // The keys may come in either order, so what is missing is known only after the whole map is
    // read. When both are missing, :donors is the one reported.
    if (!donors) return pass(placed_ref_error(missing_structural_key("donors", context), at));
    if (!acceptor) return pass(placed_ref_error(missing_structural_key("acceptor", context), at));
    return DativeStructural{std::move(*donors), std::move(*acceptor)};
  } else {
    using Site = decltype(S::site);
    // The type of the site member tells the two stereo types apart, so one branch serves both. A
    // bond site may be a map itself, as read_bond_ref takes each form of a bond reference.
    std::optional<Site> site;
    std::optional<std::vector<StereoLigandRef>> ligands;
    auto r = read_structural_keys(reader, context, [&](const std::string& key, EdnStreamDeserializer& s) {
      if (key == "site") {
        if constexpr (std::is_same_v<Site, AtomRef>)
          return take(site, read_atom_ref, s);
        else
          return take(site, read_bond_ref, s);
      }
      if (key == "ligands") return take(ligands, read_ligand_list, s);
      return std::expected<bool, EdnError>(false);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    if (!site) return pass(placed_ref_error(missing_structural_key("site", context), at));
    if (!ligands) return pass(placed_ref_error(missing_structural_key("ligands", context), at));
    return S{std::move(*site), std::move(*ligands)};
  }
}

// The reference with the byte where it starts.
template <class Ref>
Ref placed(Ref ref, std::size_t at) {
  // Only the stream readers call this. A reference made from an Edn value keeps whatever default
  // its `at` member has, so that member must not be relied on there.
  ref.at = at;
  return ref;
}

// The first byte picks the form: ':' a keyword, '{' a structural map, anything else is tried as an
// integer. A quote, for example, therefore fails with the integer reader's error and not with a
// list of the forms allowed.
template <class Traits>
std::expected<StructuralRef<Traits>, EdnError> read_ref(EdnStreamDeserializer& reader) {
  using Ref = StructuralRef<Traits>;
  auto b = next_byte(reader);
  if (!b) return std::unexpected(std::move(b.error()));
  // next_byte has moved the reader to the first byte of the reference; the position must be kept
  // now, because the reads below move past it.
  const std::size_t at = reader.position();
  if (*b == ':') {
    auto k = reader.read_keyword_name();
    if (!k) return pass(std::move(k.error()));
    return placed(Ref::keyword(std::string(*k)), at);
  }
  if (*b == '{') {
    auto s = read_structural<typename Traits::Structural>(reader, Traits::context, at);
    if (!s) return std::unexpected(std::move(s.error()));
    return placed(Ref::structural(std::move(*s)), at);
  }
  auto n = read_index(reader);
  if (!n) return std::unexpected(std::move(n.error()));
  return placed(Ref::index(*n), at);
}

}  // namespace

// --- Value readers ------------------------------------------------------------

std::expected<AtomRef, DeError> parse_atom_ref(const Edn& value) {
  // An integer gives an index and a keyword gives a name, so 3 and :c1 both pass. Neither is
  // looked up here: whether such an atom exists is not checked.
  if (const auto* n = value.get_if<std::int64_t>()) {
    if (*n < 0) return std::unexpected(negative_index(*n));
    return AtomRef::index(static_cast<std::size_t>(*n));
  }
  if (const auto* k = value.get_if<edn::EdnKeyword>()) return AtomRef::keyword(std::string(k->name()));
  return std::unexpected(DeError(DeError::TypeMismatch{"atom ref (int or keyword)", value.kind_name(), {}}));
}

// Takes the same three forms as read_ref, told apart by the kind of the value instead of the first
// byte. Any other kind fails with the family's own expectation text.
template <class Traits>
std::expected<StructuralRef<Traits>, DeError> parse_ref(const Edn& value) {
  using Ref = StructuralRef<Traits>;
  if (const auto* n = value.get_if<std::int64_t>()) {
    if (*n < 0) return std::unexpected(negative_index(*n));
    return Ref::index(static_cast<std::size_t>(*n));
  }
  if (const auto* k = value.get_if<edn::EdnKeyword>()) return Ref::keyword(std::string(k->name()));
  if (const auto* map = value.get_if<EdnMap>()) {
    // Comes before the structural keys are read, so a map that has :id and also lacks a needed key
    // is refused for the :id.
    if (map->get_keyword("attrs") || map->get_keyword("id"))
      return std::unexpected(carries_attrs_or_id(Traits::context));
    auto s = parse_structural<typename Traits::Structural>(*map, Traits::context);
    if (!s) return std::unexpected(std::move(s.error()));
    return Ref::structural(std::move(*s));
  }
  return std::unexpected(DeError(DeError::TypeMismatch{Traits::expectation, value.kind_name(), {}}));
}

// The template is defined in this source file, so other files can link only to the families
// instantiated here. A new family needs its own line, or its first use elsewhere fails at link
// time.
template std::expected<BondRef, DeError> parse_ref<BondRefTraits>(const Edn&);
template std::expected<NoncovalentBondRef, DeError> parse_ref<NoncovalentBondRefTraits>(const Edn&);
template std::expected<AromaticSystemRef, DeError> parse_ref<AromaticSystemRefTraits>(const Edn&);
template std::expected<MulticenterBondRef, DeError> parse_ref<MulticenterBondRefTraits>(const Edn&);
template std::expected<DativeBondRef, DeError> parse_ref<DativeBondRefTraits>(const Edn&);
template std::expected<StereoAtomRef, DeError> parse_ref<StereoAtomRefTraits>(const Edn&);
template std::expected<StereoBondRef, DeError> parse_ref<StereoBondRefTraits>(const Edn&);

// The tag comes without its colon. StereoLigandKind::Atom has no tag and is never returned from
// here; the callers set it themselves for a bare atom.
std::expected<StereoLigandKind, DeError> stereo_ligand_kind(std::string_view tag) {
  if (tag == "h") return StereoLigandKind::ImplicitHydrogen;
  if (tag == "lp") return StereoLigandKind::LonePair;
  return std::unexpected(DeError(DeError::Custom{fmt::format("unknown stereo ligand tag :{}", tag)}));
}

// A vector of exactly two items is read as a tagged ligand, so [:h 3] is an implicit hydrogen on
// atom 3. Anything else, a vector of another length included, goes to parse_atom_ref and fails
// there if it is neither an integer nor a keyword.
std::expected<StereoLigandRef, DeError> parse_stereo_ligand(const Edn& value) {
  const auto* vec = value.get_if<edn::EdnVector>();
  if (vec && vec->items.size() == 2) {
    const auto* tag = vec->items[0].get_if<edn::EdnKeyword>();
    if (!tag)
      return std::unexpected(
          DeError(DeError::TypeMismatch{"ligand tag keyword", vec->items[0].kind_name(), path_of("stereo-ligand")}));
    auto kind = stereo_ligand_kind(tag->name());
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto atom = parse_atom_ref(vec->items[1]);
    if (!atom) return std::unexpected(std::move(atom.error()));
    return StereoLigandRef{std::move(*atom), *kind};
  }
  auto atom = parse_atom_ref(value);
  if (!atom) return std::unexpected(std::move(atom.error()));
  return StereoLigandRef{std::move(*atom), StereoLigandKind::Atom};
}

// The donors are read in full before the acceptor is looked up, so a map that is wrong in both
// reports the donors.
std::expected<DativeStructural, DeError> parse_dative_structural(const EdnMap& map) {
  constexpr auto context = DativeBondRefTraits::context;
  auto d = required_key(map, "donors", context);
  if (!d) return std::unexpected(std::move(d.error()));
  auto donors = parse_vec(**d, ":donors", parse_atom_ref);
  if (!donors) return std::unexpected(std::move(donors.error()));
  auto a = required_key(map, "acceptor", context);
  if (!a) return std::unexpected(std::move(a.error()));
  auto acceptor = parse_atom_ref(**a);
  if (!acceptor) return std::unexpected(std::move(acceptor.error()));
  return DativeStructural{std::move(*donors), std::move(*acceptor)};
}

// The site comes first and the ligands second, the order in which read_structural reports missing
// keys too.
std::expected<StereoAtomStructural, DeError> parse_stereo_atom_structural(const EdnMap& map) {
  constexpr auto context = StereoAtomRefTraits::context;
  auto s = required_key(map, "site", context);
  if (!s) return std::unexpected(std::move(s.error()));
  auto site = parse_atom_ref(**s);
  if (!site) return std::unexpected(std::move(site.error()));
  auto ligands = parse_ligands(map, context);
  if (!ligands) return std::unexpected(std::move(ligands.error()));
  return StereoAtomStructural{std::move(*site), std::move(*ligands)};
}

std::expected<StereoBondStructural, DeError> parse_stereo_bond_structural(const EdnMap& map) {
  constexpr auto context = StereoBondRefTraits::context;
  auto s = required_key(map, "site", context);
  if (!s) return std::unexpected(std::move(s.error()));
  // The site goes through the full parse_ref, so it may be a map nested in this one, and the ban
  // on :attrs and :id holds for the inner map as well.
  auto site = parse_ref<BondRefTraits>(**s);
  if (!site) return std::unexpected(std::move(site.error()));
  auto ligands = parse_ligands(map, context);
  if (!ligands) return std::unexpected(std::move(ligands.error()));
  return StereoBondStructural{std::move(*site), std::move(*ligands)};
}

// Any number of atoms that parse_vec accepts is passed on; atoms_pair adds the check for two.
// `what` only names the owner of the list in the error for a missing key.
std::expected<std::vector<AtomRef>, DeError> atoms_vec(const EdnMap& map, std::string_view what) {
  auto v = required_key(map, "atoms", what);
  if (!v) return std::unexpected(std::move(v.error()));
  return parse_vec(**v, ":atoms", parse_atom_ref);
}

std::expected<std::array<AtomRef, 2>, DeError> atoms_pair(const EdnMap& map, std::string_view what) {
  auto atoms = atoms_vec(map, what);
  if (!atoms) return std::unexpected(std::move(atoms.error()));
  return two_atom_refs(std::move(*atoms), what);
}

// The order of the two atoms is kept. The list is moved from only after the count is known to be
// right, so list.size() in the message is still the real count.
std::expected<std::array<AtomRef, 2>, DeError> two_atom_refs(std::vector<AtomRef>&& list, std::string_view what) {
  if (list.size() != 2)
    return std::unexpected(
        DeError(DeError::Custom{fmt::format("{} :atoms must have exactly 2 atoms, got {}", what, list.size())}));
  return std::array<AtomRef, 2>{std::move(list[0]), std::move(list[1])};
}

// --- Stream readers -------------------------------------------------------------

std::expected<AtomRef, EdnError> read_atom_ref(EdnStreamDeserializer& reader) {
  // Atoms have no structural form, so a '{' gets no branch of its own: it reaches read_index and
  // fails there as something that is not an integer.
  auto b = next_byte(reader);
  if (!b) return std::unexpected(std::move(b.error()));
  const std::size_t at = reader.position();
  if (*b == ':') {
    auto k = reader.read_keyword_name();
    if (!k) return pass(std::move(k.error()));
    return placed(AtomRef::keyword(std::string(*k)), at);
  }
  auto n = read_index(reader);
  if (!n) return std::unexpected(std::move(n.error()));
  return placed(AtomRef::index(*n), at);
}

// read_ref is private to this file, so these wrappers are how other files reach it. Being plain
// functions, they can also be passed as readers, as read_structural does with this one.
std::expected<BondRef, EdnError> read_bond_ref(EdnStreamDeserializer& r) { return read_ref<BondRefTraits>(r); }
std::expected<DativeBondRef, EdnError> read_dative_bond_ref(EdnStreamDeserializer& r) {
  return read_ref<DativeBondRefTraits>(r);
}
std::expected<AromaticSystemRef, EdnError> read_aromatic_system_ref(EdnStreamDeserializer& r) {
  return read_ref<AromaticSystemRefTraits>(r);
}
std::expected<MulticenterBondRef, EdnError> read_multicenter_bond_ref(EdnStreamDeserializer& r) {
  return read_ref<MulticenterBondRefTraits>(r);
}
std::expected<NoncovalentBondRef, EdnError> read_noncovalent_bond_ref(EdnStreamDeserializer& r) {
  return read_ref<NoncovalentBondRefTraits>(r);
}
std::expected<StereoAtomRef, EdnError> read_stereo_atom_ref(EdnStreamDeserializer& r) {
  return read_ref<StereoAtomRefTraits>(r);
}
std::expected<StereoBondRef, EdnError> read_stereo_bond_ref(EdnStreamDeserializer& r) {
  return read_ref<StereoBondRefTraits>(r);
}

// The '[' alone commits to the tagged form. So [3] fails here for want of a keyword, whereas
// parse_stereo_ligand treats it as a bad atom ref, and a third item fails at the check for ']'.
std::expected<StereoLigandRef, EdnError> read_stereo_ligand(EdnStreamDeserializer& reader) {
  auto b = next_byte(reader);
  if (!b) return std::unexpected(std::move(b.error()));
  if (*b != '[') {
    auto atom = read_atom_ref(reader);
    if (!atom) return std::unexpected(std::move(atom.error()));
    return StereoLigandRef{std::move(*atom), StereoLigandKind::Atom};
  }
  if (auto r = reader.consume_byte('['); !r) return pass(std::move(r.error()));
  auto tag = reader.read_keyword_name();
  if (!tag) return pass(std::move(tag.error()));
  auto kind = stereo_ligand_kind(*tag);
  // The tag must still be the view that the reader returned: its place in the text is worked out
  // from it, which a copy would not allow.
  if (!kind) return pass(placed_error(kind.error().message(), "keyword", keyword_start(reader, *tag)));
  auto atom = read_atom_ref(reader);
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (auto r = reader.consume_byte(']'); !r) return pass(std::move(r.error()));
  return StereoLigandRef{std::move(*atom), *kind};
}

// The caller passes the start of the map, because by the time a missing :atoms is noticed the
// reader has already moved past the whole map.
std::expected<std::vector<AtomRef>, EdnError> read_structural_atoms(EdnStreamDeserializer& reader,
                                                                    std::string_view context, std::size_t at) {
  std::optional<std::vector<AtomRef>> atoms;
  auto r = read_structural_keys(reader, context, [&](const std::string& key, EdnStreamDeserializer& s) {
    if (key == "atoms") return take(atoms, read_atom_list, s);
    return std::expected<bool, EdnError>(false);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  if (!atoms) return pass(placed_ref_error(missing_structural_key("atoms", context), at));
  return std::move(*atoms);
}

DeError missing_structural_key(std::string_view key, std::string_view context) { return missing(key, context); }

// Writes the indices with one space between them, as [0 3 7]; no ids give [].
std::string format_atom_ids(std::span<const AtomId> ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ' ';
    fmt::format_to(std::back_inserter(out), "{}", ids[i].index());
  }
  out += ']';
  return out;
}

}  // namespace vesk::notation

namespace vesk::edn {

namespace {
// The keyword is dereferenced without a test, so the caller must have ruled out a structural
// reference. The position held in `at` is not written.
template <class Ref>
Edn write_plain(const Ref& r) {
  if (const auto* i = r.as_index()) return ToEdn<std::size_t>::to_edn(i->value);
  return Edn::keyword(std::string_view(r.as_keyword()->text));
}
}  // namespace

Edn ToEdn<notation::AtomRef>::to_edn(const notation::AtomRef& r) { return write_plain(r); }

template <class Traits>
Edn ToEdn<notation::StructuralRef<Traits>>::to_edn(const notation::StructuralRef<Traits>& r) {
  // Must come before write_plain, which has no branch for this form. Whoever writes a document has
  // to turn structural references into an index or a keyword first.
  if (r.as_structural()) stopf("{} structural refs are input-only and never rendered", Traits::family);
  return write_plain(r);
}

// As with parse_ref, the member is defined in this source file, so a family can be written
// elsewhere only if it is listed here.
template struct ToEdn<notation::BondRef>;
template struct ToEdn<notation::NoncovalentBondRef>;
template struct ToEdn<notation::AromaticSystemRef>;
template struct ToEdn<notation::MulticenterBondRef>;
template struct ToEdn<notation::DativeBondRef>;
template struct ToEdn<notation::StereoAtomRef>;
template struct ToEdn<notation::StereoBondRef>;

}  // namespace vesk::edn
