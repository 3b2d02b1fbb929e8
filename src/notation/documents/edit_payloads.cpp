// The payload readers of edit documents and the pair rules of modify edits.
//
// One reader serves the six relation families: `Relation` below holds the
// shape (singular kind with add and modify, plural kind with remove, the
// order of the checks, the texts built from the family word) and a family
// traits type says only which keys its addition maps hold (a removal map
// holds :id and the same keys) and how what it read becomes the edit. The
// modify reading is shared with atoms and bonds.

#include <fmt/format.h>

#include <string>
#include <tuple>
#include <utility>

#include "text/edn_fail.hpp"
#include "vesk/edn/collections.hpp"
#include "vesk/notation/edit_document.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/grammar.hpp"

namespace vesk::notation {

using detail::custom;
using detail::Read;
using edn::DeError;
using edn::Edn;
using edn::EdnMap;
using edn::EdnMapHelper;

namespace {

// Shorthand that picks the reader by the type asked for; the error comes back as the type's own
// reader made it, with nothing added here.
template <class T>
Read<T> read(const Edn& v) {
  return edn::FromEdn<T>::from_edn(v);
}

// --- Texts of one family, from its word -------------------------------------

#define VESK_EDIT_WORDS(w)                                                                     \
  static constexpr std::string_view word = w;                                                  \
  static constexpr const char* context = w " edit";                                            \
  static constexpr const char* modify_shape = w " :modify [handle {:expect dsl :update dsl}]"; \
  static constexpr const char* changes_map = w " :modify changes map"

// The word must be a string literal, since the texts are built by joining adjacent literals at
// compile time: "dative-bond" gives the plural context "dative-bonds edit" and the removal text
// "vector of dative-bond removals". The last line has no semicolon, so the place of use supplies
// it.
#define VESK_RELATION_WORDS(w)                                        \
  VESK_EDIT_WORDS(w);                                                 \
  static constexpr const char* plural_context = w "s edit";           \
  static constexpr const char* addition_map = w " addition map";      \
  static constexpr const char* removals = "vector of " w " removals"; \
  static constexpr const char* removal_map = w " removal map"

// --- Update strings -----------------------------------------------------------

Read<ir::AtomUpdate> read_atom_update(const Edn& v) {
  // Atom updates are parsed straight from the string by the grammar, so the string check that the
  // other kinds leave to their own type's reader is made here.
  const auto* s = v.get_if<edn::EdnString>();
  if (!s) return std::unexpected(DeError(DeError::TypeMismatch{"string", v.kind_name(), {}}));
  auto r = parse_atom_update(s->text.str());
  // A grammar failure is wrapped with the label of the atom update grammar, which keeps it
  // distinct from a failure in the shape of the EDN around it.
  if (!r) return std::unexpected(DeError::subgrammar(grammar_label::atom_update, r.error()));
  return std::move(r->update);
}

// An update read through its one-string EDN face, then unwrapped.
template <class Dsl>
Read<decltype(Dsl::update)> read_update_of(const Edn& v) {
  // The result type is that of the `update` member, so the pair rules get the bare update and not
  // its wrapper.
  auto r = read<Dsl>(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->update);
}
// Stereo updates stay in their one-string type.
template <class Dsl>
Read<Dsl> read_update_dsl(const Edn& v) {
  // Nothing is unwrapped here, which is why the `validate` of the stereo families takes the
  // wrappers and passes on their `update` members.
  return read<Dsl>(v);
}

// --- Pair rules -------------------------------------------------------------

template <class Set>
bool same_keys(const Set& a, const Set& b) {
  // The lengths must be compared first: the loop runs over the size of the first list and indexes
  // the second with the same counter.
  if (a.len() != b.len()) return false;
  auto ea = a.iter();
  auto eb = b.iter();
  // Keys are compared position by position and what is set for a key is ignored. The test
  // therefore relies on `iter` listing equal key sets in the same order; the same keys in another
  // order would count as different.
  for (std::size_t i = 0; i < ea.size(); ++i)
    if (!(key(ea[i]) == key(eb[i]))) return false;
  return true;
}

// The rule of the families whose scalar parts are present or absent: the same
// parts and keys, then both #u and #s when either is given.
template <class Update>
std::expected<void, DeError> check_pair(std::string_view word, bool same_fields, const Update& expect,
                                        const Update& update) {
  // The caller works out `same_fields`, because the scalar parts differ from family to family,
  // while the constraint keys are compared here for all callers. Both mismatches share one
  // message.
  if (!same_fields || !same_keys(expect.constraints, update.constraints))
    return std::unexpected(
        custom(fmt::format("{} :modify :expect and :update must address the same fields and constraints", word)));
  // The test is made at compile time, so an update type without an `unpaired_electrons` member
  // skips the block. Looking at `expect` alone is enough when the caller has put `same_unpaired`
  // into `same_fields`: by then both sides have the same halves present. With a count and no
  // multiplicity on both sides, the first check passes and this one refuses the pair.
  if constexpr (requires { expect.unpaired_electrons; }) {
    if (expect.unpaired_electrons.count.has_value() != expect.unpaired_electrons.multiplicity.has_value())
      return std::unexpected(custom(fmt::format("{} :modify unpaired-electron changes require both #u and #s", word)));
  }
  return {};
}

// Compares presence half by half and does not ask for both halves; `check_pair` adds that rule
// afterwards. A new caller whose update has unpaired electrons must include this in its
// `same_fields`, or a mismatch on the update side would go unnoticed.
template <class Update>
bool same_unpaired(const Update& e, const Update& u) {
  return e.unpaired_electrons.count.has_value() == u.unpaired_electrons.count.has_value() &&
         e.unpaired_electrons.multiplicity.has_value() == u.unpaired_electrons.multiplicity.has_value();
}

// Only presence counts, not the value: two different orders, one in :expect and one in :update,
// are the same field, while an order against no order is a mismatch.
template <class O>
bool same(const O& a, const O& b) {
  return a.has_value() == b.has_value();
}

// Shared by aromatic systems and multicenter bonds, whose updates have the same scalar parts:
// electrons, charge and unpaired electrons.
template <class Update>
std::expected<void, DeError> check_electron_system_pair(std::string_view word, const Update& e, const Update& u) {
  return check_pair(word, same(e.electrons, u.electrons) && same(e.charge, u.charge) && same_unpaired(e, u), e, u);
}

// Tells whether an update says anything about the configuration itself, as opposed to leaving it
// alone or just naming a stereo kind.
bool addresses_configuration(const ir::StereoConfigurationUpdate& c) {
  using K = ir::StereoConfigurationUpdate::Kind;
  switch (c.kind()) {
    case K::Unchanged: return false;
    case K::Undetermined: return true;
    // A kind without a coset does not address the configuration. It can still be given to say
    // which kind the constraints belong to, which `check_stereo_pair` asks for when there are
    // constraints.
    case K::Kinded: return std::get<ir::StereoConfigurationUpdate::Kinded>(c.node()).coset.has_value();
  }
  // Reached only if `kind()` holds a value outside the cases above; it is then treated as not
  // addressed.
  return false;
}

// The stereo counterpart of `check_pair`. It has its own rule because a configuration is one of
// several alternatives and not an optional field, and because constraint changes are tied to a
// stereo kind.
template <class Update>
std::expected<void, DeError> check_stereo_pair(std::string_view word, const Update& e, const Update& u) {
  // Undetermined and a kind with a coset both count as addressed, so a change from one to the
  // other passes this test. Unchanged against a kind with a coset does not.
  if (addresses_configuration(e.configuration) != addresses_configuration(u.configuration) ||
      !same_keys(e.constraints, u.constraints))
    return std::unexpected(
        custom(fmt::format("{} :modify :expect and :update must address the same field and constraints", word)));
  // The keys were found equal just above, so if `e` has no constraints then `u` has none either,
  // and the kinds need not be compared. Without constraints the two sides may even name different
  // kinds.
  if (e.constraints.empty()) return {};
  using Kinded = ir::StereoConfigurationUpdate::Kinded;
  // From here on there are constraints, so both sides must be of the `Kinded` form. Undetermined
  // on both sides gets through the first test but is refused here, as is Unchanged on both sides.
  const auto* ek = std::get_if<Kinded>(&e.configuration.node());
  const auto* uk = std::get_if<Kinded>(&u.configuration.node());
  if (!ek || !uk)
    return std::unexpected(
        custom(fmt::format("{} constraint changes require a stereo kind in both :expect and :update", word)));
  if (ek->kind != uk->kind)
    return std::unexpected(
        custom(fmt::format("{} constraint changes require the same stereo kind in :expect and :update", word)));
  return {};
}

// --- Modify, shared by every family -------------------------------------------

// [handle {:expect u :update u}]: the vector, its length, the changes map and
// its keys, then the handle, then the pair rule.
template <class F>
Read<EditInput> read_modify(const Edn& payload) {
  const auto* vec = payload.get_if<edn::EdnVector>();
  if (!vec)
    return std::unexpected(DeError(DeError::TypeMismatch{F::modify_shape, payload.kind_name(), path_of(F::context)}));
  // The length is checked before any indexing, as items 0 and 1 are used below without further
  // tests.
  if (vec->items.size() != 2)
    return std::unexpected(
        custom(fmt::format("{} :modify expects [handle changes], got {} elements", F::word, vec->items.size())));
  const auto* changes = vec->items[1].get_if<EdnMap>();
  if (!changes)
    return std::unexpected(
        DeError(DeError::TypeMismatch{F::changes_map, vec->items[1].kind_name(), path_of(F::context)}));
  EdnMapHelper helper(*changes);
  // The value is taken raw and then handed to the family's own reader, since atoms read their
  // update by another route than the other kinds. The :expect side is finished before :update is
  // fetched, so a malformed :expect is reported even when :update is missing.
  auto expect_raw = helper.required<Edn>("expect");
  if (!expect_raw) return std::unexpected(std::move(expect_raw.error()));
  auto expect = F::read_update(*expect_raw);
  if (!expect) return std::unexpected(std::move(expect.error()));
  auto update_raw = helper.required<Edn>("update");
  if (!update_raw) return std::unexpected(std::move(update_raw.error()));
  auto update = F::read_update(*update_raw);
  if (!update) return std::unexpected(std::move(update.error()));
  // Both known keys have been asked for by now, so what is left over is unknown. Calling this
  // before a `required` would change which keys are accepted and which error comes first.
  if (auto done = std::move(helper).finalize(); !done) return std::unexpected(std::move(done.error()));
  // The handle stands first in the vector but is read last: if both the handle and the changes map
  // are bad, the error is about the changes.
  auto id = read<typename F::Handle>(vec->items[0]);
  if (!id) return std::unexpected(std::move(id.error()));
  // The pair rule needs two parsed updates, so it comes after all reading. No edit is built from a
  // pair that breaks it.
  if (auto ok = F::validate(*expect, *update); !ok) return std::unexpected(std::move(ok.error()));
  typename F::Modify out;
  out.handle = *id;
  out.expect = std::move(*expect);
  out.update = std::move(*update);
  return EditInput(std::move(out));
}

// --- Relation families --------------------------------------------------------

// Reads the keys of a keyed map in the order given, each into its slot; the
// first failure is returned.
template <class... T>
std::expected<void, DeError> read_keys(EdnMapHelper& h, std::pair<std::string_view, T*>... slots) {
  // Starts as success and turns into the first failure; it also serves as the stop flag for the
  // slots that follow.
  std::expected<void, DeError> result;
  // A generic lambda, because the slots point to different types. The comma fold below calls it
  // from left to right, so the order of the arguments is the order in which errors are found.
  auto one = [&](auto slot) {
    // The fold cannot be left early, so later slots are still visited after a failure but do
    // nothing. Their targets keep what they held before, which is why callers must drop the
    // targets on an error.
    if (!result) return;
    using V = std::remove_pointer_t<decltype(slot.second)>;
    auto r = h.template required<V>(slot.first);
    if (!r) {
      result = std::unexpected(std::move(r.error()));
      return;
    }
    *slot.second = std::move(*r);
  };
  (one(slots), ...);
  return result;
}

// Stores a pointer to `place` and not a copy, so the target must outlive the call to `read_keys`.
// The callers here keep it as a local of the same function.
template <class T>
std::pair<std::string_view, T*> slot(std::string_view name, T& place) {
  return {name, &place};
}

// `F` gives: the words; Handle, Update, Modify, read_update and validate (for
// modify); Pending, the fields an addition map holds, with `fields(Pending&)`
// naming its keys in reading order; `complete`, which turns a Pending into
// the addition and, with the entity's handle (a removal map's :id, read
// first), into a removal entry, once the map has passed its unknown-key
// check.
template <class F>
struct Relation {
  using Pending = typename F::Pending;
  using Entry = typename decltype(F::Remove::entries)::value_type;

  // Takes add and modify. A :remove under the singular kind ends in the unknown-op error, as
  // removal of relations belongs to the plural kind.
  static Read<EditInput> singular(const Edn& op_map) {
    auto op = parse_single_key_map(op_map, F::context);
    if (!op) return std::unexpected(std::move(op.error()));
    const auto& [name, payload] = *op;
    if (name == "add") return addition(*payload);
    if (name == "modify") return read_modify<F>(*payload);
    return std::unexpected(custom(fmt::format("unknown {} edit op :{}", F::word, name)));
  }

  static Read<EditInput> plural(const Edn& op_map) {
    auto op = parse_single_key_map(op_map, F::plural_context);
    if (!op) return std::unexpected(std::move(op.error()));
    const auto& [name, payload] = *op;
    // The family word has no plural form of its own, so the "s" is added in the text: an unknown
    // op gives "unknown dative-bonds edit op" followed by its name.
    if (name != "remove") return std::unexpected(custom(fmt::format("unknown {}s edit op :{}", F::word, name)));
    const auto* vec = payload->template get_if<edn::EdnVector>();
    if (!vec)
      return std::unexpected(
          DeError(DeError::TypeMismatch{F::removals, payload->kind_name(), path_of(F::plural_context)}));
    // Entries keep the order of the vector, and an empty vector gives an edit with no entries. One
    // bad entry fails the whole edit, so nothing read before it is returned.
    typename F::Remove out;
    out.entries.reserve(vec->items.size());
    for (const auto& item : vec->items) {
      auto entry = removal(item);
      if (!entry) return std::unexpected(std::move(entry.error()));
      out.entries.push_back(std::move(*entry));
    }
    return EditInput(std::move(out));
  }

  // Reads one removal map. It is used for each item of a plural edit and also directly by the
  // public removal readers, so both accept the same maps and report the same errors.
  static Read<Entry> removal(const Edn& value) {
    const auto* map = value.get_if<EdnMap>();
    if (!map)
      return std::unexpected(
          DeError(DeError::TypeMismatch{F::removal_map, value.kind_name(), path_of(F::plural_context)}));
    EdnMapHelper helper(*map);
    // Both locals are filled through the pointers in the slots and may be used only after `keys`
    // has been found good.
    typename F::Handle id;
    Pending pending;
    // `apply` spreads the family's tuple of slots into arguments behind the :id slot. For a dative
    // bond the keys are read as id, donors, acceptor, attrs, so a missing :id is reported before a
    // missing :donors.
    auto keys = std::apply([&](auto... s) { return read_keys(helper, slot("id", id), s...); }, F::fields(pending));
    if (!keys) return std::unexpected(std::move(keys.error()));
    if (auto done = std::move(helper).finalize(); !done) return std::unexpected(std::move(done.error()));
    return F::complete(id, std::move(pending));
  }

  // The same steps as `removal` without the :id slot, so an addition map that holds an :id is left
  // with a key that was never asked for when `finalize` runs.
  static Read<EditInput> addition(const Edn& payload) {
    const auto* map = payload.get_if<EdnMap>();
    if (!map)
      return std::unexpected(DeError(DeError::TypeMismatch{F::addition_map, payload.kind_name(), path_of(F::context)}));
    EdnMapHelper helper(*map);
    Pending pending;
    auto keys = std::apply([&](auto... s) { return read_keys(helper, s...); }, F::fields(pending));
    if (!keys) return std::unexpected(std::move(keys.error()));
    if (auto done = std::move(helper).finalize(); !done) return std::unexpected(std::move(done.error()));
    // Completing can still fail, because the stereo families parse their ligands at this point;
    // the other families just hand over what was read.
    auto add = F::complete(std::move(pending));
    if (!add) return std::unexpected(std::move(add.error()));
    return EditInput(std::move(*add));
  }
};

// The one family with two member keys, :donors and :acceptor, so it does not use `MemberFamily`.
// Its addition is itself the pending form, which lets the keys be read straight into the final
// edit.
struct DativeBond {
  VESK_RELATION_WORDS("dative-bond");
  using Handle = ir::DativeBondHandle;
  using Modify = EditInput::ModifyDativeBond;
  using Remove = EditInput::RemoveDativeBonds;
  using Pending = EditInput::AddDativeBond;
  // The name of a function held as a constant, so that `read_modify` can call `F::read_update` the
  // same way for all families.
  static constexpr auto read_update = read_update_of<DativeBondUpdateDsl>;
  static std::expected<void, DeError> validate(const ir::DativeBondUpdate& e, const ir::DativeBondUpdate& u) {
    return validate_dative_bond_update_pair(e, u);
  }
  static auto fields(Pending& a) {
    return std::tuple(slot("donors", a.donors), slot("acceptor", a.acceptor), slot("attrs", a.attrs));
  }
  static Read<Pending> complete(Pending&& a) { return std::move(a); }
  // The atoms of a removal are the donors, then the acceptor.
  static Read<DativeBondRemovalDsl> complete(Handle id, Pending&& a) {
    // The two keys of the map end up in one list: donors 4 and 7 with acceptor 2 become 4, 7, 2.
    // The acceptor is marked by nothing but its last place, so the append must stay after the
    // donors have been moved in.
    DativeBondRemovalDsl out{id, std::move(a.donors), std::move(a.attrs)};
    out.atoms.push_back(a.acceptor);
    return out;
  }
};

// Aromatic systems, multicenter bonds and noncovalent bonds: :atoms and
// :attrs.
template <class HandleT, class AddT, class RemoveT, class ModifyT, class UpdateDslT>
struct MemberFamily {
  using Handle = HandleT;
  using Modify = ModifyT;
  using Remove = RemoveT;
  using Pending = AddT;
  static constexpr auto read_update = read_update_of<UpdateDslT>;
  // The order of this tuple is the reading order, and so it decides which key is reported when
  // several are bad.
  static auto fields(Pending& a) { return std::tuple(slot("atoms", a.atoms), slot("attrs", a.attrs)); }
  static Read<Pending> complete(Pending&& a) { return std::move(a); }
  static Read<typename decltype(RemoveT::entries)::value_type> complete(Handle id, Pending&& a) {
    // The entry is filled by position, so its members must stay in the order handle, atoms,
    // attributes.
    return typename decltype(RemoveT::entries)::value_type{id, std::move(a.atoms), std::move(a.attrs)};
  }
};

// The base gives the types, slots and completion, and the derived type adds what cannot be shared:
// the texts and the pair rule. `validate` forwards to the public function, so a pair built
// elsewhere can be held to the same rule.
struct AromaticSystem
    : MemberFamily<ir::AromaticSystemHandle, EditInput::AddAromaticSystem, EditInput::RemoveAromaticSystems,
                   EditInput::ModifyAromaticSystem, AromaticSystemUpdateDsl> {
  VESK_RELATION_WORDS("aromatic-system");
  static std::expected<void, DeError> validate(const ir::AromaticSystemUpdate& e, const ir::AromaticSystemUpdate& u) {
    return validate_aromatic_system_update_pair(e, u);
  }
};
struct MulticenterBond
    : MemberFamily<ir::MulticenterBondHandle, EditInput::AddMulticenterBond, EditInput::RemoveMulticenterBonds,
                   EditInput::ModifyMulticenterBond, MulticenterBondUpdateDsl> {
  VESK_RELATION_WORDS("multicenter-bond");
  static std::expected<void, DeError> validate(const ir::MulticenterBondUpdate& e, const ir::MulticenterBondUpdate& u) {
    return validate_multicenter_bond_update_pair(e, u);
  }
};
struct NoncovalentBond
    : MemberFamily<ir::NoncovalentBondHandle, EditInput::AddNoncovalentBond, EditInput::RemoveNoncovalentBonds,
                   EditInput::ModifyNoncovalentBond, NoncovalentBondUpdateDsl> {
  VESK_RELATION_WORDS("noncovalent-bond");
  static std::expected<void, DeError> validate(const ir::NoncovalentBondUpdate& e, const ir::NoncovalentBondUpdate& u) {
    return validate_noncovalent_bond_update_pair(e, u);
  }
};

// Ligands are read as raw values with the other keys and parsed only once the
// map has passed its unknown-key check.
Read<std::vector<ir::LigandHandle>> parse_ligands(const std::vector<Edn>& raw) {
  // The order of the ligands is kept, and the first one that does not parse fails the whole list.
  std::vector<ir::LigandHandle> out;
  out.reserve(raw.size());
  for (const auto& v : raw) {
    auto l = edit::parse_stereo_ligand(v);
    if (!l) return std::unexpected(std::move(l.error()));
    out.push_back(*l);
  }
  return out;
}

// Stereo atoms and stereo bonds: :site, :ligands, :attrs.
template <class HandleT, class SiteT, class AddT, class RemoveT, class ModifyT, class DslT, class UpdateDslT>
struct StereoFamily {
  using Handle = HandleT;
  using Modify = ModifyT;
  using Remove = RemoveT;
  static constexpr auto read_update = read_update_dsl<UpdateDslT>;
  // Differs from the addition type in holding the ligands as raw values. With an unknown key and a
  // malformed ligand in one map, the unknown key is therefore the one reported.
  struct Pending {
    SiteT site;
    std::vector<Edn> ligands;
    DslT attrs;
  };
  static auto fields(Pending& a) {
    return std::tuple(slot("site", a.site), slot("ligands", a.ligands), slot("attrs", a.attrs));
  }
  // Called after `finalize` in `Relation`. The two overloads are told apart by the handle: without
  // it the result is an addition, with it a removal entry.
  static Read<AddT> complete(Pending&& a) {
    auto ligands = parse_ligands(a.ligands);
    if (!ligands) return std::unexpected(std::move(ligands.error()));
    return AddT{a.site, std::move(*ligands), std::move(a.attrs)};
  }
  static Read<typename decltype(RemoveT::entries)::value_type> complete(Handle id, Pending&& a) {
    auto ligands = parse_ligands(a.ligands);
    if (!ligands) return std::unexpected(std::move(ligands.error()));
    return typename decltype(RemoveT::entries)::value_type{id, a.site, std::move(*ligands), std::move(a.attrs)};
  }
};

struct StereoAtom
    : StereoFamily<ir::StereoAtomHandle, ir::AtomHandle, EditInput::AddStereoAtom, EditInput::RemoveStereoAtoms,
                   EditInput::ModifyStereoAtom, StereoAtomDsl, StereoAtomUpdateDsl> {
  VESK_RELATION_WORDS("stereo-atom");
  // The pair rule works on the bare updates, so the wrappers kept by `read_update_dsl` are opened
  // here.
  static std::expected<void, DeError> validate(const StereoAtomUpdateDsl& e, const StereoAtomUpdateDsl& u) {
    return validate_stereo_atom_update_pair(e.update, u.update);
  }
};
struct StereoBond
    : StereoFamily<ir::StereoBondHandle, ir::BondHandle, EditInput::AddStereoBond, EditInput::RemoveStereoBonds,
                   EditInput::ModifyStereoBond, StereoBondDsl, StereoBondUpdateDsl> {
  VESK_RELATION_WORDS("stereo-bond");
  static std::expected<void, DeError> validate(const StereoBondUpdateDsl& e, const StereoBondUpdateDsl& u) {
    return validate_stereo_bond_update_pair(e.update, u.update);
  }
};

// --- Atoms and bonds ----------------------------------------------------------

struct Atom {
  // Atoms have just a singular kind, so the plural, addition and removal texts of the relation
  // families are not needed.
  VESK_EDIT_WORDS("atom");
  using Handle = ir::AtomHandle;
  using Modify = EditInput::ModifyAtom;
  static constexpr auto read_update = read_atom_update;
  static std::expected<void, DeError> validate(const ir::AtomUpdate& e, const ir::AtomUpdate& u) {
    return validate_atom_update_pair(e, u);
  }
};
struct Bond {
  VESK_EDIT_WORDS("bond");
  using Handle = ir::BondHandle;
  using Modify = EditInput::ModifyBond;
  static constexpr auto read_update = read_update_of<BondUpdateDsl>;
  static std::expected<void, DeError> validate(const ir::BondUpdate& e, const ir::BondUpdate& u) {
    return validate_bond_update_pair(e, u);
  }
};

// The payload is the atom string itself. Like `read_atom_update`, this calls the grammar directly
// and labels its failure, here with the atom grammar's label.
Read<EditInput> read_atom_addition(const Edn& payload) {
  const auto* s = payload.get_if<edn::EdnString>();
  if (!s) return std::unexpected(DeError(DeError::TypeMismatch{"string", payload.kind_name(), {}}));
  auto atom = parse_atom(s->text.str());
  if (!atom) return std::unexpected(DeError::subgrammar(grammar_label::atom, atom.error()));
  return EditInput(EditInput::AddAtom{std::move(*atom)});
}

Read<EditInput> read_bond_addition(const Edn& payload) {
  const auto* vec = payload.get_if<edn::EdnVector>();
  if (!vec)
    return std::unexpected(
        DeError(DeError::TypeMismatch{"bond :add [first second dsl]", payload.kind_name(), path_of(Bond::context)}));
  // An exact length is required before the three items are indexed. They are then read from left
  // to right, so a bad first handle hides a bad second one or a bad bond string.
  if (vec->items.size() != 3)
    return std::unexpected(
        custom(fmt::format("bond :add expects [first second dsl], got {} elements", vec->items.size())));
  auto first = read<ir::AtomHandle>(vec->items[0]);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = read<ir::AtomHandle>(vec->items[1]);
  if (!second) return std::unexpected(std::move(second.error()));
  auto bond = read<BondDsl>(vec->items[2]);
  if (!bond) return std::unexpected(std::move(bond.error()));
  return EditInput(EditInput::AddBond{*first, *second, std::move(*bond)});
}

// add, remove and modify of atoms and bonds.
template <class F, class Remove>
Read<EditInput> read_topology_kind(const Edn& op_map, Read<EditInput> (*addition)(const Edn&)) {
  // Unlike the relation families, all three ops sit under the singular kind. Adding differs too
  // much between atoms and bonds to share, so its reader is passed in, while modify goes through
  // `read_modify`.
  auto op = parse_single_key_map(op_map, F::context);
  if (!op) return std::unexpected(std::move(op.error()));
  const auto& [name, payload] = *op;
  if (name == "add") return addition(*payload);
  if (name == "remove") {
    // A removal here names a single entity by its bare handle, with no map and no contents to
    // compare, in contrast to the removal entries of the relation families.
    auto id = read<typename F::Handle>(*payload);
    if (!id) return std::unexpected(std::move(id.error()));
    return EditInput(Remove{*id});
  }
  if (name == "modify") return read_modify<F>(*payload);
  return std::unexpected(custom(fmt::format("unknown {} edit op :{}", F::word, name)));
}

#undef VESK_RELATION_WORDS
#undef VESK_EDIT_WORDS

}  // namespace

// --- Public readers -----------------------------------------------------------

Read<EditInput> parse_atom_edit(const Edn& op_map) {
  // The words and types come from `Atom`, while the removal edit is a separate argument because
  // the traits hold no `Remove` type.
  return read_topology_kind<Atom, EditInput::RemoveAtom>(op_map, read_atom_addition);
}
Read<EditInput> parse_bond_edit(const Edn& op_map) {
  return read_topology_kind<Bond, EditInput::RemoveBond>(op_map, read_bond_addition);
}
// From here on, a singular reader takes add and modify and the matching plural one takes remove;
// both use the same traits, so the keys of additions and removals cannot drift apart.
Read<EditInput> parse_dative_bond_edit(const Edn& v) { return Relation<DativeBond>::singular(v); }
Read<EditInput> parse_dative_bonds_edit(const Edn& v) { return Relation<DativeBond>::plural(v); }
Read<EditInput> parse_aromatic_system_edit(const Edn& v) { return Relation<AromaticSystem>::singular(v); }
Read<EditInput> parse_aromatic_systems_edit(const Edn& v) { return Relation<AromaticSystem>::plural(v); }
Read<EditInput> parse_multicenter_bond_edit(const Edn& v) { return Relation<MulticenterBond>::singular(v); }
Read<EditInput> parse_multicenter_bonds_edit(const Edn& v) { return Relation<MulticenterBond>::plural(v); }
Read<EditInput> parse_noncovalent_bond_edit(const Edn& v) { return Relation<NoncovalentBond>::singular(v); }
Read<EditInput> parse_noncovalent_bonds_edit(const Edn& v) { return Relation<NoncovalentBond>::plural(v); }
Read<EditInput> parse_stereo_atom_edit(const Edn& v) { return Relation<StereoAtom>::singular(v); }
Read<EditInput> parse_stereo_atoms_edit(const Edn& v) { return Relation<StereoAtom>::plural(v); }
Read<EditInput> parse_stereo_bond_edit(const Edn& v) { return Relation<StereoBond>::singular(v); }
Read<EditInput> parse_stereo_bonds_edit(const Edn& v) { return Relation<StereoBond>::plural(v); }

// These read one removal map outside a whole edit. A value that is no map is still reported under
// the plural context, such as "dative-bonds edit".
Read<DativeBondRemovalDsl> parse_dative_bond_removal(const Edn& v) { return Relation<DativeBond>::removal(v); }
Read<AromaticSystemRemovalDsl> parse_aromatic_system_removal(const Edn& v) {
  return Relation<AromaticSystem>::removal(v);
}
Read<MulticenterBondRemovalDsl> parse_multicenter_bond_removal(const Edn& v) {
  return Relation<MulticenterBond>::removal(v);
}
Read<NoncovalentBondRemovalDsl> parse_noncovalent_bond_removal(const Edn& v) {
  return Relation<NoncovalentBond>::removal(v);
}
Read<StereoAtomRemovalDsl> parse_stereo_atom_removal(const Edn& v) { return Relation<StereoAtom>::removal(v); }
Read<StereoBondRemovalDsl> parse_stereo_bond_removal(const Edn& v) { return Relation<StereoBond>::removal(v); }

Read<ir::LigandHandle> edit::parse_stereo_ligand(const Edn& value) {
  // Two forms are accepted: a bare atom handle is an atom ligand, and a vector of :h or :lp with a
  // handle is an implicit hydrogen or a lone pair. Anything that is not a vector is tried as a
  // handle, so its error comes from the handle reader.
  const auto* vec = value.get_if<edn::EdnVector>();
  if (!vec) {
    auto h = read<ir::AtomHandle>(value);
    if (!h) return std::unexpected(std::move(h.error()));
    return ir::LigandHandle{*h, graph::StereoLigandKind::Atom};
  }
  // The length is settled before the items are indexed, and the kind is read before the handle, so
  // an unknown kind is reported first.
  if (vec->items.size() != 2) return std::unexpected(custom("stereo ligand vector expects [kind atom-handle]"));
  const auto* kw = vec->items[0].get_if<edn::EdnKeyword>();
  if (!kw)
    return std::unexpected(DeError(
        DeError::TypeMismatch{"stereo ligand kind keyword", vec->items[0].kind_name(), path_of("stereo ligand")}));
  // Left unset because the last branch below returns. A plain atom has no keyword here; writing
  // :atom in the vector is an unknown kind, as that ligand is given by the bare handle.
  graph::StereoLigandKind kind;
  if (kw->name() == "h")
    kind = graph::StereoLigandKind::ImplicitHydrogen;
  else if (kw->name() == "lp")
    kind = graph::StereoLigandKind::LonePair;
  else
    return std::unexpected(custom(fmt::format("unknown stereo ligand kind :{}", kw->name())));
  auto h = read<ir::AtomHandle>(vec->items[1]);
  if (!h) return std::unexpected(std::move(h.error()));
  return ir::LigandHandle{*h, kind};
}

// --- Pair rules -----------------------------------------------------------------

std::expected<void, DeError> validate_atom_update_pair(const ir::AtomUpdate& e, const ir::AtomUpdate& u) {
  // Each optional field of the update needs its own term here. A field left out of the list could
  // be given on one side only without being refused.
  const bool fields = same(e.element, u.element) && same(e.isotope_mass, u.isotope_mass) && same(e.charge, u.charge) &&
                      same(e.implicit_hydrogens, u.implicit_hydrogens) && same(e.lone_pairs, u.lone_pairs) &&
                      same_unpaired(e, u);
  return check_pair("atom", fields, e, u);
}
std::expected<void, DeError> validate_bond_update_pair(const ir::BondUpdate& e, const ir::BondUpdate& u) {
  // For example, an :expect with order and charge against an :update with order alone is refused,
  // while two different orders are accepted.
  return check_pair("bond", same(e.order, u.order) && same(e.charge, u.charge) && same_unpaired(e, u), e, u);
}
std::expected<void, DeError> validate_dative_bond_update_pair(const ir::DativeBondUpdate& e,
                                                              const ir::DativeBondUpdate& u) {
  return check_pair("dative-bond", same(e.order, u.order), e, u);
}
std::expected<void, DeError> validate_aromatic_system_update_pair(const ir::AromaticSystemUpdate& e,
                                                                  const ir::AromaticSystemUpdate& u) {
  // Just the family word differs from the multicenter bond rule; it ends up in the error text.
  return check_electron_system_pair("aromatic-system", e, u);
}
std::expected<void, DeError> validate_multicenter_bond_update_pair(const ir::MulticenterBondUpdate& e,
                                                                   const ir::MulticenterBondUpdate& u) {
  return check_electron_system_pair("multicenter-bond", e, u);
}
std::expected<void, DeError> validate_noncovalent_bond_update_pair(const ir::NoncovalentBondUpdate& e,
                                                                   const ir::NoncovalentBondUpdate& u) {
  return check_pair("noncovalent-bond", same(e.kind, u.kind), e, u);
}
std::expected<void, DeError> validate_stereo_atom_update_pair(const ir::StereoAtomUpdate& e,
                                                              const ir::StereoAtomUpdate& u) {
  // Takes the stereo rule and not `check_pair`, so constraint changes also need the same stereo
  // kind on both sides.
  return check_stereo_pair("stereo-atom", e, u);
}
std::expected<void, DeError> validate_stereo_bond_update_pair(const ir::StereoBondUpdate& e,
                                                              const ir::StereoBondUpdate& u) {
  return check_stereo_pair("stereo-bond", e, u);
}

}  // namespace vesk::notation
