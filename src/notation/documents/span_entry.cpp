// Reaction-span entries: one EDN tree becomes one entry of its family, plain
// or under a verb, read by the molecule entry parsers.

#include <fmt/format.h>

#include "text/edn_fail.hpp"
#include "text/recent_parses.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/span_doc.hpp"

namespace vesk::notation {

using detail::de_fail;
using edn::DeError;
using edn::Edn;
using edn::EdnMap;

namespace {

// Which side a plain or add/remove entry stands on.
enum class OneSide : std::uint8_t { Kept, Added, Removed };

// Everything but "add" maps to Removed, so a caller must deal with "modify" first. Both callers
// do, and verb_wrapper lets no other verb through.
OneSide side_of_verb(std::string_view verb) { return verb == "add" ? OneSide::Added : OneSide::Removed; }

// F is deduced from the argument, so the form has to be passed as an rvalue: an lvalue would make
// F a reference type and name an EntitySpan of a reference.
template <class F>
EntitySpan<F> one_side(OneSide side, F&& form) {
  switch (side) {
    case OneSide::Kept: return typename EntitySpan<F>::Kept{std::move(form)};
    case OneSide::Added: return typename EntitySpan<F>::Added{std::move(form)};
    case OneSide::Removed: return typename EntitySpan<F>::Removed{std::move(form)};
  }
  // Reached when `side` holds none of the three enumerators; it gives the function a value on that
  // path too.
  return typename EntitySpan<F>::Kept{std::move(form)};
}

// The left form, then the right one, each read by the family's EDN face.
template <class Dsl>
auto changed_forms(const Edn& left, const Edn& right) -> std::expected<EntitySpan<decltype(Dsl::form)>, DeError> {
  using F = decltype(Dsl::form);
  // The left form is read to the end before the right one is looked at, so when both are bad the
  // failure reported is the left one's.
  auto l = edn::FromEdn<Dsl>::from_edn(left);
  // The error goes up as it came, not wrapped in another. entry_failure in span_doc.cpp finds the
  // string at fault by the subgrammar error and its message, and a wrapped error would lose that
  // place.
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = edn::FromEdn<Dsl>::from_edn(right);
  if (!r) return std::unexpected(std::move(r.error()));
  // The forms are taken out of their Dsl wrappers here; the span state holds bare forms, left
  // first.
  return typename EntitySpan<F>::Changed{std::move(l->form), std::move(r->form)};
}

// The steps every entity family but atoms shares: a plain entry or the value
// of :add / :remove read by the molecule entry parser and turned into the
// span entry by `to_input(entry, side)`; :modify handed to `parse_modify`.
template <class ParseMolecule, class ToInput, class ParseModify>
auto span_entry(const Edn& value, ParseMolecule&& parse_molecule, ToInput&& to_input, ParseModify&& parse_modify)
    -> decltype(parse_modify(value)) {
  // For `{:add X}` the verb is "add", `entry` becomes X and the side Added. For a plain X there is
  // no verb, `entry` is the value itself and the side Kept.
  const auto verb = verb_wrapper(value);
  // This test has to come before the rest: a :modify value holds a pair of forms, which is not
  // what the molecule entry parser is given, and side_of_verb would take the verb for a removal.
  if (verb && verb->verb == "modify") return parse_modify(*verb->value);
  const Edn& entry = verb ? *verb->value : value;
  auto e = parse_molecule(entry);
  if (!e) return std::unexpected(std::move(e.error()));
  // The return type is that of `parse_modify`, so the result of `to_input` must convert to the
  // same expected type.
  return to_input(std::move(*e), verb ? side_of_verb(verb->verb) : OneSide::Kept);
}

// The map returned is borrowed from `value`, which must outlive its use. `expected` is the shape
// named in the mismatch error and `what` becomes that error's path.
std::expected<const EdnMap*, DeError> modify_map(const Edn& value, const char* expected, std::string_view what) {
  const auto* map = value.get_if<EdnMap>();
  if (!map) return de_fail(DeError::TypeMismatch{expected, value.kind_name(), path_of(what)});
  return map;
}

// The rest of a :modify map of a relation family: the :attrs pair, then the
// :id, then the left and the right form.
template <class Dsl>
struct NamedChange {
  std::optional<std::string> name;
  // Holds the Changed state whenever named_change filled it, since it comes from changed_forms.
  EntitySpan<decltype(Dsl::form)> state;
};
template <class Dsl>
std::expected<NamedChange<Dsl>, DeError> named_change(const EdnMap& map, std::string_view what,
                                                      std::string_view pair_what) {
  // The order of the steps decides which failure is reported when a map has several: a missing
  // :attrs comes before a bad :id, and both come before a form that does not read.
  auto attrs = required_key(map, "attrs", what);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  auto p = pair(**attrs, pair_what);
  if (!p) return std::unexpected(std::move(p.error()));
  auto id = optional_id_keyword(map);
  if (!id) return std::unexpected(std::move(id.error()));
  // `p` holds pointers to the two nodes inside the map's tree, not copies. The forms read from
  // them are what leaves this function.
  auto state = changed_forms<Dsl>(*p->first, *p->second);
  if (!state) return std::unexpected(std::move(state.error()));
  return NamedChange<Dsl>{std::move(*id), std::move(*state)};
}

// An `:atoms` :modify map of a relation family (any number of atoms): the
// atoms, the :attrs pair, the :id, the two forms.
template <class Input, class Dsl>
std::expected<Input, DeError> members_modify(const Edn& value, const char* expected, std::string_view what,
                                             std::string_view pair_what) {
  // Shared by the families whose input is made of a name, a list of atoms and a state, in that
  // order. A new family can use it if its input type takes the same three in the same order.
  auto map = modify_map(value, expected, what);
  if (!map) return std::unexpected(std::move(map.error()));
  // The atoms are read before the :attrs pair, so a bad atom list is reported ahead of a bad form.
  auto atoms = atoms_vec(**map, what);
  if (!atoms) return std::unexpected(std::move(atoms.error()));
  auto change = named_change<Dsl>(**map, what, pair_what);
  if (!change) return std::unexpected(std::move(change.error()));
  return Input{std::move(change->name), std::move(*atoms), std::move(change->state)};
}

// The :site and :ligands of a stereo :modify map, then as members_modify.
template <class Input, class Dsl, class ParseSite>
std::expected<Input, DeError> stereo_modify(const Edn& value, const char* expected, std::string_view what,
                                            std::string_view pair_what, ParseSite&& parse_site) {
  // The site's parser is a parameter because a stereo atom sits on an atom reference and a stereo
  // bond on a bond reference; the remaining steps are the same for both.
  auto map = modify_map(value, expected, what);
  if (!map) return std::unexpected(std::move(map.error()));
  auto site_v = required_key(**map, "site", what);
  if (!site_v) return std::unexpected(std::move(site_v.error()));
  auto site = parse_site(**site_v);
  if (!site) return std::unexpected(std::move(site.error()));
  auto lig_v = required_key(**map, "ligands", what);
  if (!lig_v) return std::unexpected(std::move(lig_v.error()));
  auto ligands = parse_vec(**lig_v, ":ligands", [](const Edn& e) { return parse_stereo_ligand(e); });
  if (!ligands) return std::unexpected(std::move(ligands.error()));
  // Read last, so failures of the site and the ligands are reported before those of the pair, the
  // id or the forms.
  auto change = named_change<Dsl>(**map, what, pair_what);
  if (!change) return std::unexpected(std::move(change.error()));
  return Input{std::move(change->name), std::move(*site), std::move(*ligands), std::move(change->state)};
}

// An atom entry's spec; a keyword of the `[keyword spec]` form is dropped.
std::expected<AtomSpecInput, DeError> atom_spec_of(const Edn& value) {
  // Texts are looked up here just for bare strings. Any other shape goes to parse_atom_entry below
  // and is parsed each time.
  if (const auto* s = value.get_if<edn::EdnString>()) {
    // Documents repeat a few atom texts many times: as the molecule reader
    // does, the latest parsed texts are kept per thread and their values
    // copied.
    thread_local RecentParses<AtomDsl> recent;
    // A view into the tree's string, used as the lookup key while `value` is alive.
    const std::string_view text = s->text.str();
    if (const auto* hit = recent.find(text)) return AtomSpecInput::inline_(*hit);
    auto spec = parse_atom_spec(value);
    if (!spec) return std::unexpected(std::move(spec.error()));
    // Remembered after the parse has succeeded, so a text that fails is parsed again each time and
    // gives its own error. The dereference relies on a spec read from a string being an inline
    // one, not an alias.
    recent.remember(text, *spec->as_inline());
    return spec;
  }
  auto e = parse_atom_entry(value);
  if (!e) return std::unexpected(std::move(e.error()));
  // Any name the entry parser found is left behind with `e`. In `[:a [:b spec]]` the caller has
  // already taken :a as the name, and :b is dropped here.
  return std::move(e->spec);
}

}  // namespace

// Recognises a verb by shape alone and never fails: a value of another shape gives nothing, and
// the callers then read it as a plain entry. The value in the result points into `value`, so the
// tree must outlive it.
std::optional<VerbWrapper> verb_wrapper(const Edn& value) {
  const auto* map = value.get_if<EdnMap>();
  // Exactly one key is required. `{:add X :id :b}` has two, so it is no wrapper and the whole map
  // goes to the plain entry's parser.
  if (!map || map->size() != 1) return std::nullopt;
  const auto& [key, val] = map->entries().front();
  const auto* k = key.get_if<edn::EdnKeyword>();
  if (!k) return std::nullopt;
  const std::string_view name = k->name();
  // Another single keyword is not an error here: `{:attrs X}` may be a plain entry's map, and its
  // own parser decides whether to accept it.
  if (name != "add" && name != "modify" && name != "remove") return std::nullopt;
  return VerbWrapper{name, &val};
}

// The name stands outside the verb, so it is peeled off first. `[:a {:modify [L R]}]` gives the
// name a, then the map as `entry`, then a Changed state from L and R. Atoms do not go through
// span_entry because their state holds unresolved specs; push_atom_state in span_doc.cpp resolves
// aliases later. The entry's `at` is set by read_section, not here.
std::expected<AtomSpanEntryInput, DeError> parse_atom_span_entry(const Edn& value) {
  std::optional<std::string> name;
  const Edn* entry = &value;
  // A two-item vector whose first item is no keyword is left whole, and `entry` still points at
  // the full value.
  if (const auto* vec = value.get_if<edn::EdnVector>(); vec && vec->items.size() == 2) {
    if (const auto* k = vec->items[0].get_if<edn::EdnKeyword>()) {
      name = std::string(k->name());
      entry = &vec->items[1];
    }
  }
  const auto verb = verb_wrapper(*entry);
  if (!verb) {
    auto spec = atom_spec_of(*entry);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return AtomSpanEntryInput{std::move(name), EntitySpan<AtomSpecInput>::Kept{std::move(*spec)}};
  }
  if (verb->verb == "modify") {
    // Each half of the pair goes through atom_spec_of, so the two sides may differ in kind, one an
    // inline text and the other an alias, say.
    auto p = pair(*verb->value, "atom span :modify");
    if (!p) return std::unexpected(std::move(p.error()));
    auto left = atom_spec_of(*p->first);
    if (!left) return std::unexpected(std::move(left.error()));
    auto right = atom_spec_of(*p->second);
    if (!right) return std::unexpected(std::move(right.error()));
    return AtomSpanEntryInput{std::move(name), EntitySpan<AtomSpecInput>::Changed{std::move(*left), std::move(*right)}};
  }
  // With the plain and :modify cases returned above, the verb here is "add" or "remove", as
  // side_of_verb needs.
  auto spec = atom_spec_of(*verb->value);
  if (!spec) return std::unexpected(std::move(spec.error()));
  return AtomSpanEntryInput{std::move(name), one_side(side_of_verb(verb->verb), std::move(*spec))};
}

// Splits a bond's :modify value into name, atoms and the node holding the pair, which stays unread
// and is borrowed from `value`. modify_pair in span_doc.cpp walks the same two shapes to tell the
// left string from the right in an error, so a change to the shapes here has to be made there too.
std::expected<BondFrame, DeError> split_bond_frame(const Edn& value) {
  constexpr std::string_view what = "bond span";
  // The short form `[a b [left right]]` has no room for a name, hence the empty one. A vector of
  // another length falls through to the map test and fails there as a type mismatch.
  if (const auto* vec = value.get_if<edn::EdnVector>(); vec && vec->items.size() == 3) {
    auto a = parse_atom_ref(vec->items[0]);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = parse_atom_ref(vec->items[1]);
    if (!b) return std::unexpected(std::move(b.error()));
    return BondFrame{std::nullopt, {std::move(*a), std::move(*b)}, &vec->items[2]};
  }
  const auto* map = value.get_if<EdnMap>();
  if (!map)
    return de_fail(DeError::TypeMismatch{"bond :modify [a b [left right]] or map", value.kind_name(), path_of(what)});
  // The :id is read first here, whereas named_change reads it after the :attrs pair, so a map with
  // several faults reports a different one first.
  auto id = optional_id_keyword(*map);
  if (!id) return std::unexpected(std::move(id.error()));
  auto atoms = atoms_pair(*map, what);
  if (!atoms) return std::unexpected(std::move(atoms.error()));
  auto attrs = required_key(*map, "attrs", what);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  return BondFrame{std::move(*id), std::move(*atoms), *attrs};
}

std::expected<BondSpanEntryInput, DeError> parse_bond_span_entry(const Edn& value) {
  return span_entry(
      value, [](const Edn& e) { return parse_bond_entry(e); },
      [](BondEntryInput&& e, OneSide side) -> std::expected<BondSpanEntryInput, DeError> {
        // The molecule entry is taken apart: name and atoms move over unchanged, and its single
        // form becomes the state for `side`.
        return BondSpanEntryInput{std::move(e.id), std::move(e.atoms), one_side(side, std::move(e.attrs.form))};
      },
      [](const Edn& v) -> std::expected<BondSpanEntryInput, DeError> {
        // Bonds do not use named_change because their :modify value may be a vector as well as a
        // map; the frame hides that difference, and the pair is read the same way for both.
        auto frame = split_bond_frame(v);
        if (!frame) return std::unexpected(std::move(frame.error()));
        auto p = pair(*frame->attrs, "bond span :modify");
        if (!p) return std::unexpected(std::move(p.error()));
        auto state = changed_forms<BondDsl>(*p->first, *p->second);
        if (!state) return std::unexpected(std::move(state.error()));
        return BondSpanEntryInput{std::move(frame->name), std::move(frame->atoms), std::move(*state)};
      });
}

std::expected<DativeBondSpanEntryInput, DeError> parse_dative_span_entry(const Edn& value) {
  return span_entry(
      value, [](const Edn& e) { return parse_dative_bond_entry(e); },
      [](DativeBondEntryInput&& e, OneSide side) -> std::expected<DativeBondSpanEntryInput, DeError> {
        return DativeBondSpanEntryInput{std::move(e.id), std::move(e.donors), std::move(e.acceptor),
                                        one_side(side, std::move(e.attrs.form))};
      },
      [](const Edn& v) -> std::expected<DativeBondSpanEntryInput, DeError> {
        constexpr std::string_view what = "dative span";
        // Written out instead of using members_modify because the atoms come under two keys, a
        // :donors list and a single :acceptor, and both are required.
        auto map = modify_map(v, "dative span map", what);
        if (!map) return std::unexpected(std::move(map.error()));
        auto donors_v = required_key(**map, "donors", what);
        if (!donors_v) return std::unexpected(std::move(donors_v.error()));
        auto donors = parse_vec(**donors_v, ":donors", [](const Edn& e) { return parse_atom_ref(e); });
        if (!donors) return std::unexpected(std::move(donors.error()));
        auto acc_v = required_key(**map, "acceptor", what);
        if (!acc_v) return std::unexpected(std::move(acc_v.error()));
        auto acceptor = parse_atom_ref(**acc_v);
        if (!acceptor) return std::unexpected(std::move(acceptor.error()));
        // Last, so a bad donor or acceptor is reported before the pair, the id and the forms.
        auto change = named_change<DativeBondDsl>(**map, what, "dative span :modify");
        if (!change) return std::unexpected(std::move(change.error()));
        return DativeBondSpanEntryInput{std::move(change->name), std::move(*donors), std::move(*acceptor),
                                        std::move(change->state)};
      });
}

std::expected<AromaticSystemSpanEntryInput, DeError> parse_aromatic_span_entry(const Edn& value) {
  return span_entry(
      value, [](const Edn& e) { return parse_aromatic_system_entry(e); },
      [](AromaticSystemEntryInput&& e, OneSide side) -> std::expected<AromaticSystemSpanEntryInput, DeError> {
        return AromaticSystemSpanEntryInput{std::move(e.id), std::move(e.atoms),
                                            one_side(side, std::move(e.attrs.form))};
      },
      [](const Edn& v) {
        // This lambda names no return type; it takes the one of members_modify, which in turn
        // becomes the return type of span_entry.
        return members_modify<AromaticSystemSpanEntryInput, AromaticSystemDsl>(v, "aromatic span map", "aromatic span",
                                                                               "aromatic span :modify");
      });
}

std::expected<MulticenterBondSpanEntryInput, DeError> parse_multicenter_span_entry(const Edn& value) {
  return span_entry(
      value, [](const Edn& e) { return parse_multicenter_bond_entry(e); },
      [](MulticenterBondEntryInput&& e, OneSide side) -> std::expected<MulticenterBondSpanEntryInput, DeError> {
        return MulticenterBondSpanEntryInput{std::move(e.id), std::move(e.atoms),
                                             one_side(side, std::move(e.attrs.form))};
      },
      [](const Edn& v) {
        return members_modify<MulticenterBondSpanEntryInput, MulticenterBondDsl>(
            v, "multicenter span map", "multicenter span", "multicenter span :modify");
      });
}

std::expected<NoncovalentBondSpanEntryInput, DeError> parse_noncovalent_span_entry(const Edn& value) {
  return span_entry(
      value, [](const Edn& e) { return parse_noncovalent_bond_entry(e); },
      [](NoncovalentBondEntryInput&& e, OneSide side) -> std::expected<NoncovalentBondSpanEntryInput, DeError> {
        return NoncovalentBondSpanEntryInput{std::move(e.id), std::move(e.atoms),
                                             one_side(side, std::move(e.attrs.form))};
      },
      [](const Edn& v) -> std::expected<NoncovalentBondSpanEntryInput, DeError> {
        constexpr std::string_view what = "noncovalent span";
        auto map = modify_map(v, "noncovalent span map", what);
        if (!map) return std::unexpected(std::move(map.error()));
        // A noncovalent bond joins two atoms, so atoms_pair is used where members_modify would
        // take a list of any length.
        auto atoms = atoms_pair(**map, what);
        if (!atoms) return std::unexpected(std::move(atoms.error()));
        auto change = named_change<NoncovalentBondDsl>(**map, what, "noncovalent span :modify");
        if (!change) return std::unexpected(std::move(change.error()));
        return NoncovalentBondSpanEntryInput{std::move(change->name), std::move(*atoms), std::move(change->state)};
      });
}

std::expected<StereoAtomSpanEntryInput, DeError> parse_stereo_atom_span_entry(const Edn& value) {
  return span_entry(
      value, [](const Edn& e) { return parse_stereo_atom_entry(e); },
      [](StereoAtomEntryInput&& e, OneSide side) -> std::expected<StereoAtomSpanEntryInput, DeError> {
        return StereoAtomSpanEntryInput{std::move(e.id), std::move(e.site), std::move(e.ligands),
                                        one_side(side, std::move(e.attrs.form))};
      },
      [](const Edn& v) {
        // The site is read as an atom reference, and the ligands follow it in stereo_modify.
        return stereo_modify<StereoAtomSpanEntryInput, StereoAtomDsl>(v, "stereo-atom span map", "stereo-atom span",
                                                                      "stereo-atom span :modify",
                                                                      [](const Edn& e) { return parse_atom_ref(e); });
      });
}

std::expected<StereoBondSpanEntryInput, DeError> parse_stereo_bond_span_entry(const Edn& value) {
  return span_entry(
      value, [](const Edn& e) { return parse_stereo_bond_entry(e); },
      [](StereoBondEntryInput&& e, OneSide side) -> std::expected<StereoBondSpanEntryInput, DeError> {
        return StereoBondSpanEntryInput{std::move(e.id), std::move(e.site), std::move(e.ligands),
                                        one_side(side, std::move(e.attrs.form))};
      },
      [](const Edn& v) {
        // The same path as for stereo atoms, but the site is read as a bond reference.
        return stereo_modify<StereoBondSpanEntryInput, StereoBondDsl>(
            v, "stereo-bond span map", "stereo-bond span", "stereo-bond span :modify",
            [](const Edn& e) { return parse_ref<BondRefTraits>(e); });
      });
}

// Does not use span_entry: a constraint's state is one of Kept, Added and Removed, with nothing
// for a changed pair. The tree is kept unresolved here; SpanInput::into_ir turns it into a
// constraint once the entities have been built.
std::expected<ConstraintSpanInput, DeError> parse_constraint_span_entry(const Edn& value) {
  using Side = ir::ConstraintSpan::Kind;
  const auto verb = verb_wrapper(value);
  if (!verb) {
    auto tree = ConstraintDsl::from_edn(value, 0);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return ConstraintSpanInput{Side::Kept, std::move(*tree)};
  }
  // verb_wrapper accepts :modify, so it has to be refused here; without this test the last line
  // would record it as a removal.
  if (verb->verb == "modify")
    return de_fail(DeError::Custom{fmt::format("constraint span: unexpected verb :{}", verb->verb)});
  // The tree stands inside the verb's map.
  auto tree = ConstraintDsl::from_edn(*verb->value, 1);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return ConstraintSpanInput{verb->verb == "add" ? Side::Added : Side::Removed, std::move(*tree)};
}

}  // namespace vesk::notation
