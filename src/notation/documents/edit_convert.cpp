// Edit documents to edit batches and back, one input or one edit at a time.
//
// Document to batch (`append_to`): additions and removals become one batch
// edit each (atom and bond values, and the values of aromatic systems and
// multicenter bonds, raised under the molecule defaults); a modify is
// checked by its family's pair rule and then split into one field edit per
// field that both sides address and one constraint edit per entry pair (a
// pair undetermined on both sides gives none).
//
// Batch to document (`from_edit`): additions of several atoms or bonds are
// split, values lowered under the same defaults, and every field or
// constraint change becomes a modify that addresses just that. Handles are
// copied as they stand both ways.

#include <fmt/format.h>

#include <algorithm>
#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "text/edn_fail.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/notation/edit_document.hpp"

namespace vesk::notation {

using detail::custom;
using detail::Read;
using edn::DeError;

namespace {

// --- Constraint entries -------------------------------------------------------

// The undetermined value under the key of `payload` (a ring scope, a
// permutation or a ligand pair stays: it is part of the key).
template <class P>
P undetermined_payload(const P& payload) {
  // The branch is picked at compile time by which key member the payload type has, tested in this
  // order. Each keyed branch copies that member first and leaves the value part to empty braces,
  // so the payload type must list its key member before its value.
  if constexpr (requires { payload.scope; })
    return P{payload.scope, {}};
  else if constexpr (requires { payload.permutation; })
    return P{payload.permutation, {}};
  else if constexpr (requires { payload.pair; })
    return P{payload.pair, {}};
  else
    return P{};
}

// The entry of `entry`'s key that stands for no constraint under that key.
template <class F>
ir::ConstraintForm<F> undetermined_entry(const ir::ConstraintForm<F>& entry) {
  // The visitor rebuilds the same alternative it was given, so the result keeps both the
  // constraint's type and the key part of its payload. constraint_modify uses this to fill the
  // side a change leaves out.
  return std::visit(
      [](const auto& alt) -> ir::ConstraintForm<F> {
        using A = std::remove_cvref_t<decltype(alt)>;
        return A{undetermined_payload(alt.value)};
      },
      entry.node());
}

// An entry of an update as a batch constraint value: none when undetermined.
template <class Entry>
std::optional<Entry> present(const Entry& e) {
  // This is the reverse of undetermined_entry: a document writes "no constraint" as an
  // undetermined entry, while a batch change writes it as an empty optional.
  return ir::is_undetermined(e) ? std::nullopt : std::optional<Entry>(e);
}

// Entry i of the expect with entry i of the update, up to the shorter list.
// A pair whose two entries are both undetermined gives no edit: the batch's
// change would hold no constraint on either side and so name no key, which
// has no document form; it would change nothing either.
template <class Set, class Push>
void pair_entries(const Set& expect, const Set& update, Push&& push) {
  // Entries are matched by position and no key is compared here, so both sets must list the same
  // keys in the same order. append_modify runs the pair rule before it calls this.
  const auto a = expect.iter();
  const auto b = update.iter();
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto old = present(a[i]);
    auto new_ = present(b[i]);
    // With expect [A, undetermined] and update [undetermined, undetermined], the first pair is
    // pushed as (A, none), a removal of A, and the second is dropped.
    if (old || new_) push(std::move(old), std::move(new_));
  }
}

// --- Field changes of a modify, in field order ---------------------------------

template <class Alt, class Change, class T>
void field(std::vector<Change>& out, const std::optional<T>& e, const std::optional<T>& u) {
  // Presence alone decides, and the two values are not compared: charge 0 on both sides still
  // gives a change from 0 to 0. A field given on one side alone gives none.
  if (e && u) out.push_back(Change{Alt{*e, *u}});
}

// Only when both sides give both the count and the multiplicity.
template <class Change, class Update>
void unpaired_field(std::vector<Change>& out, const Update& e, const Update& u) {
  const auto& a = e.unpaired_electrons;
  const auto& b = u.unpaired_electrons;
  // The batch change carries count and multiplicity together on each side, so a partial side has
  // nothing to put in one of the slots. For example, expect count 1 with multiplicity 2 against an
  // update that gives just count 0 pushes no change.
  if (a.count && a.multiplicity && b.count && b.multiplicity)
    out.push_back(Change{typename Change::UnpairedElectrons{{*a.count, *a.multiplicity}, {*b.count, *b.multiplicity}}});
}

// The order of these calls is the order in which append_modify pushes the batch edits, so moving a
// line reorders the resulting batch.
std::vector<ir::AtomFieldChange> field_changes(const ir::AtomUpdate& e, const ir::AtomUpdate& u) {
  using C = ir::AtomFieldChange;
  std::vector<C> out;
  field<C::Element>(out, e.element, u.element);
  field<C::IsotopeMass>(out, e.isotope_mass, u.isotope_mass);
  // Charge, hydrogens and lone pairs all carry a NumForm, so the named alternative is what tells
  // them apart. Pairing one with the wrong member would still compile.
  field<C::Charge>(out, e.charge, u.charge);
  field<C::ImplicitHydrogens>(out, e.implicit_hydrogens, u.implicit_hydrogens);
  field<C::LonePairs>(out, e.lone_pairs, u.lone_pairs);
  unpaired_field(out, e, u);
  return out;
}
std::vector<ir::BondFieldChange> field_changes(const ir::BondUpdate& e, const ir::BondUpdate& u) {
  using C = ir::BondFieldChange;
  std::vector<C> out;
  field<C::Order>(out, e.order, u.order);
  field<C::Charge>(out, e.charge, u.charge);
  unpaired_field(out, e, u);
  return out;
}
std::vector<ir::DativeBondFieldChange> field_changes(const ir::DativeBondUpdate& e, const ir::DativeBondUpdate& u) {
  using C = ir::DativeBondFieldChange;
  std::vector<C> out;
  field<C::Order>(out, e.order, u.order);
  return out;
}
// One template covers aromatic systems and multicenter bonds, which differ just in Tag. The change
// type depends on Tag, hence the typename before each alternative.
template <class Tag>
std::vector<ir::ElectronSystemFieldChange<Tag>> field_changes(const ir::ElectronSystemUpdate<Tag>& e,
                                                              const ir::ElectronSystemUpdate<Tag>& u) {
  using C = ir::ElectronSystemFieldChange<Tag>;
  std::vector<C> out;
  field<typename C::Electrons>(out, e.electrons, u.electrons);
  field<typename C::Charge>(out, e.charge, u.charge);
  unpaired_field(out, e, u);
  return out;
}
std::vector<ir::NoncovalentBondFieldChange> field_changes(const ir::NoncovalentBondUpdate& e,
                                                          const ir::NoncovalentBondUpdate& u) {
  using C = ir::NoncovalentBondFieldChange;
  std::vector<C> out;
  field<C::Kind_>(out, e.kind, u.kind);
  return out;
}

// A stereo configuration update as the configuration it sets: the
// undetermined configuration, or a kind with a coset; nothing otherwise.
std::optional<ir::StereoConfigurationForm> configuration_of(const ir::StereoConfigurationUpdate& c) {
  using K = ir::StereoConfigurationUpdate::Kind;
  switch (c.kind()) {
    // Unchanged gives no value, so append_modify pushes no configuration edit. Undetermined is
    // different: it is a value to set, and it does lead to an edit when the other side has one
    // too.
    case K::Unchanged: return std::nullopt;
    case K::Undetermined: return ir::StereoConfigurationForm::undetermined();
    case K::Kinded: {
      const auto& k = std::get<ir::StereoConfigurationUpdate::Kinded>(c.node());
      // A kind without a coset serves to name the kind for constraint changes. constraint_modify
      // writes exactly this shape, and the empty result here keeps it from turning into a
      // configuration edit on the way back.
      if (!k.coset) return std::nullopt;
      return ir::StereoConfigurationForm::kinded(k.kind, *k.coset);
    }
  }
  // Each case above returns, so control gets here just for a kind outside the three listed. A new
  // kind needs its own case.
  stop("a stereo configuration update");
}

// The kind of a Kinded configuration update, with or without a coset.
std::optional<ir::StereoKind> kind_of(const ir::StereoConfigurationUpdate& c) {
  // Unchanged and Undetermined name no kind and give an empty optional. append_modify copies the
  // result into stereo constraint edits, and constraint_modify refuses such an edit when its kind
  // is empty.
  const auto* k = std::get_if<ir::StereoConfigurationUpdate::Kinded>(&c.node());
  return k ? std::optional(k->kind) : std::nullopt;
}

// --- Document to batch ------------------------------------------------------------

// The position of the first true in `hit` (its size when none is).
constexpr std::size_t first_hit(std::initializer_list<bool> hit) {
  // For {false, true, true} the result is 1, and for {false, false} it is 2. The second is one
  // past the last index, so using it in std::variant_alternative_t fails to compile; a family that
  // lacks an alternative is thus found at build time.
  std::size_t i = 0;
  for (bool h : hit) {
    if (h) return i;
    ++i;
  }
  return i;
}

// The primary template has no definition, so a handle type other than ir::EditHandle is rejected
// at compile time.
template <class H>
struct HandleId;
template <class Id>
struct HandleId<ir::EditHandle<Id>> {
  using type = Id;
};

// What one family's modify takes and gives, found from the family's handle
// type: its document word, the modify input and the batch's field and
// constraint edits (the alternatives that name an entity by that handle).
template <class Handle>
struct ModifyFamily {
  // The Id inside the handle leads to the family's keyword, which constraint_modify puts at the
  // start of its error messages.
  static constexpr std::string_view word = ir::FamilyOf<typename HandleId<Handle>::type>::keyword;

  // decltype(a.handle) is the member's declared type, without the const of the parameter, so the
  // comparison with Handle is exact. Asking for expect as well keeps out other inputs that might
  // hold a handle of the family.
  template <class A>
  static constexpr bool is_modify = requires(const A& a) {
    requires std::same_as<decltype(a.handle), Handle>;
    a.expect;
  };
  // Batch edits name their entity by id where document inputs use handle. A field edit is told
  // from a removal or a constraint edit by its change member.
  template <class A>
  static constexpr bool is_field = requires(const A& a) {
    requires std::same_as<decltype(a.id), Handle>;
    a.change;
  };
  // The new_ must be a direct member: a constraint edit holds old and new_ itself, while the
  // values of a field edit sit inside its change.
  template <class A>
  static constexpr bool is_constraint = requires(const A& a) {
    requires std::same_as<decltype(a.id), Handle>;
    a.new_;
  };
  template <class V>
  struct PickOf;
  template <class... As>
  struct PickOf<std::variant<As...>> {
    // The pack expands in the order of the variant's alternatives, so a position in the list is
    // also the alternative's index. If several alternatives matched, the first would be taken, so
    // each test has to fit one alternative per family.
    static constexpr std::size_t modify = first_hit({is_modify<As>...});
    static constexpr std::size_t field = first_hit({is_field<As>...});
    static constexpr std::size_t constraint = first_hit({is_constraint<As>...});
  };

  using Modify = std::variant_alternative_t<PickOf<EditInput::Variant>::modify, EditInput::Variant>;
  using Field = std::variant_alternative_t<PickOf<ir::Edit::Variant>::field, ir::Edit::Variant>;
  using Constraint = std::variant_alternative_t<PickOf<ir::Edit::Variant>::constraint, ir::Edit::Variant>;
};
// The family of a modify input (by its handle) or of a constraint edit (by its id).
template <class T>
struct HandleOf {
  using type = decltype(T::id);
};
// This constrained specialisation wins over the primary template whenever T has a handle member,
// so modify inputs come here and batch edits fall back to id.
template <class T>
  requires requires { T::handle; }
struct HandleOf<T> {
  using type = decltype(T::handle);
};
template <class T>
using ModifyFamilyOf = ModifyFamily<typename HandleOf<T>::type>;

// The pair rule of each family, as the reader applies it.
std::expected<void, DeError> pair_check(const EditInput::ModifyAtom& m) {
  // The overloads give the rules of all the families one name, so append_modify can call the right
  // one from the type of the modify.
  return validate_atom_update_pair(m.expect, m.update);
}
std::expected<void, DeError> pair_check(const EditInput::ModifyBond& m) {
  return validate_bond_update_pair(m.expect, m.update);
}
std::expected<void, DeError> pair_check(const EditInput::ModifyDativeBond& m) {
  return validate_dative_bond_update_pair(m.expect, m.update);
}
std::expected<void, DeError> pair_check(const EditInput::ModifyAromaticSystem& m) {
  return validate_aromatic_system_update_pair(m.expect, m.update);
}
std::expected<void, DeError> pair_check(const EditInput::ModifyMulticenterBond& m) {
  return validate_multicenter_bond_update_pair(m.expect, m.update);
}
std::expected<void, DeError> pair_check(const EditInput::ModifyNoncovalentBond& m) {
  return validate_noncovalent_bond_update_pair(m.expect, m.update);
}
// The stereo modifies keep their update one level deeper than the other families, hence the extra
// .update on both sides. append_modify tests for the same member to choose its branch.
std::expected<void, DeError> pair_check(const EditInput::ModifyStereoAtom& m) {
  return validate_stereo_atom_update_pair(m.expect.update, m.update.update);
}
std::expected<void, DeError> pair_check(const EditInput::ModifyStereoBond& m) {
  return validate_stereo_bond_update_pair(m.expect.update, m.update.update);
}

// Turns one modify into zero or more batch edits, field edits first and constraint edits after
// them. For example, an atom modify that gives charge on both sides and one constraint pair with a
// value on either side pushes two edits, both under the modify's handle.
template <class M>
std::expected<void, DeError> append_modify(const M& m, ir::Edits& out) {
  // The pair rule runs before the first push, so a refused modify leaves the batch as it was.
  if (auto ok = pair_check(m); !ok) return ok;
  using E = ModifyFamilyOf<M>;
  // The choice is made at compile time on the type's shape, so the code of the other branch is not
  // instantiated and may use members this modify lacks.
  if constexpr (requires { m.expect.update; }) {
    // Stereo: the configuration when both sides set one, then the constraint
    // changes under the kind the expect names.
    const auto& e = m.expect.update;
    const auto& u = m.update.update;
    auto old = configuration_of(e.configuration);
    auto new_ = configuration_of(u.configuration);
    // Both sides must set a configuration. When they just name a kind, no field edit is pushed and
    // the constraint changes below still go out. The change type is taken from the family's field
    // edit, so one statement serves stereo atoms and stereo bonds.
    if (old && new_)
      out.push(typename E::Field{m.handle, {typename decltype(E::Field::change)::Configuration{*old, *new_}}});
    const auto kind = kind_of(e.configuration);
    // The callback takes its two optionals by value, because pair_entries hands them over as
    // temporaries that can be moved into the edit.
    pair_entries(e.constraints, u.constraints, [&](auto o, auto n) {
      out.push(typename E::Constraint{m.handle, kind, std::move(o), std::move(n)});
    });
  } else {
    // The loop keeps the temporary vector alive until it ends, so moving each change out of it is
    // fine. Each change becomes an edit of its own.
    for (auto& c : field_changes(m.expect, m.update)) out.push(typename E::Field{m.handle, std::move(c)});
    pair_entries(m.expect.constraints, m.update.constraints, [&](auto o, auto n) {
      out.push(typename E::Constraint{m.handle, std::move(o), std::move(n)});
    });
  }
  return {};
}

// Aromatic-system and multicenter-bond values are raised entry by entry.
template <class Entries, class Raise>
auto raised_removals(Entries&& entries, Raise&& raise) {
  using In = typename std::remove_cvref_t<Entries>::value_type;
  using Out = std::conditional_t<std::is_same_v<In, AromaticSystemRemovalDsl>, ir::AromaticSystemRemoval,
                                 ir::MulticenterBondRemoval>;
  // The output type follows from the entry type: aromatic removals give the aromatic batch type,
  // and any other entry type is taken as a multicenter removal. Another family would need its own
  // case.
  std::vector<Out> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    // The value is raised in place and then moved out on the next line, so the order matters. The
    // caller's entries are left moved-from, which append_to can afford because it consumes the
    // whole input.
    raise(e.attrs.form);
    out.push_back(Out{e.id, std::move(e.atoms), std::move(e.attrs.form)});
  }
  return out;
}

// Entries whose values are the batch's forms already.
template <class Out, class Entries>
std::vector<Out> plain_removals(Entries&& entries) {
  std::vector<Out> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    // Stereo removals name a site with its ligands, the other families a list of atoms. Out is
    // filled by position, so the order of the values must follow the order of its members. As in
    // raised_removals, the entries are emptied by the moves.
    if constexpr (requires { e.site; })
      out.push_back(Out{e.id, e.site, std::move(e.ligands), std::move(e.attrs.form)});
    else
      out.push_back(Out{e.id, std::move(e.atoms), std::move(e.attrs.form)});
  }
  return out;
}

// --- Batch to document ------------------------------------------------------------

// The field a change names, on one side, into an update that addresses it
// alone.
void set_field(ir::AtomUpdate& u, const ir::AtomFieldChange::Element&, const ir::ElementForm& v) { u.element = v; }
void set_field(ir::AtomUpdate& u, const ir::AtomFieldChange::IsotopeMass&, const ir::IsotopeMassForm& v) {
  u.isotope_mass = v;
}
// The unnamed parameter is a tag that selects the overload. It is needed because charge, hydrogens
// and lone pairs share the value type NumForm, so the value alone could not say which member to
// set.
void set_field(ir::AtomUpdate& u, const ir::AtomFieldChange::Charge&, const ir::NumForm& v) { u.charge = v; }
void set_field(ir::AtomUpdate& u, const ir::AtomFieldChange::ImplicitHydrogens&, const ir::NumForm& v) {
  u.implicit_hydrogens = v;
}
void set_field(ir::AtomUpdate& u, const ir::AtomFieldChange::LonePairs&, const ir::NumForm& v) { u.lone_pairs = v; }
void set_field(ir::BondUpdate& u, const ir::BondFieldChange::Order&, const ir::NumForm& v) { u.order = v; }
void set_field(ir::BondUpdate& u, const ir::BondFieldChange::Charge&, const ir::NumForm& v) { u.charge = v; }
void set_field(ir::DativeBondUpdate& u, const ir::DativeBondFieldChange::Order&, const ir::NumForm& v) { u.order = v; }
template <class Tag>
void set_field(ir::ElectronSystemUpdate<Tag>& u, const typename ir::ElectronSystemFieldChange<Tag>::Electrons&,
               const ir::ElectronCountsForm& v) {
  u.electrons = v;
}
template <class Tag>
void set_field(ir::ElectronSystemUpdate<Tag>& u, const typename ir::ElectronSystemFieldChange<Tag>::Charge&,
               const ir::NumForm& v) {
  u.charge = v;
}
void set_field(ir::NoncovalentBondUpdate& u, const ir::NoncovalentBondFieldChange::Kind_&,
               const ir::NoncovalentBondKindForm& v) {
  u.kind = v;
}
// Both components, on every family that has them.
template <class Update, class Alt>
  requires requires(Update u) { u.unpaired_electrons; }
// This overload is chosen by its value type, whatever the alternative is called. Setting both
// components means a later reading passes the four-way test in unpaired_field and gives the change
// back.
void set_field(Update& u, const Alt&, const ir::UnpairedElectronsForm& v) {
  u.unpaired_electrons.count = v.count;
  u.unpaired_electrons.multiplicity = v.multiplicity;
}

template <class Update, class Change>
std::pair<Update, Update> field_updates(const Change& change) {
  // Both updates start with no field addressed. The first takes the old value and becomes the
  // expect, the second takes the new value and becomes the update; for a charge change from 0 to 1
  // they hold charge 0 and charge 1 and nothing else.
  std::pair<Update, Update> out;
  // One visit writes both sides with the same alternative, so the two updates address the same
  // field, as a modify needs.
  std::visit(
      [&](const auto& alt) {
        set_field(out.first, alt, alt.old);
        set_field(out.second, alt, alt.new_);
      },
      change.change);
  return out;
}

// The result is Kinded with a coset or Undetermined, not Unchanged. configuration_of therefore
// finds a value on both sides when the modify is turned back into a batch edit.
ir::StereoConfigurationUpdate configuration_update(const ir::StereoConfigurationForm& c) {
  if (const auto* k = c.as_kinded()) return ir::StereoConfigurationUpdate::Kinded{k->kind, k->coset};
  return ir::StereoConfigurationUpdate::Undetermined{};
}

// A constraint change as a modify addressing its one key: the absent side
// holds the key's undetermined entry. Stereo changes need their kind, which
// both sides name without a coset.
template <class C>
Read<EditInput> constraint_modify(const C& c) {
  using F = ModifyFamilyOf<C>;
  using Modify = typename F::Modify;
  // Whether the edit type has a kind member decides this at compile time, so the stereo steps
  // below are compiled just for families that have one.
  constexpr bool stereo = requires { c.kind; };
  std::optional<ir::StereoKind> kind;
  if constexpr (stereo) {
    // Without a kind the two configurations below could not be built, so the edit is refused with
    // a message that starts with the family's word.
    if (!c.kind) return std::unexpected(custom(fmt::format("{} constraint edit requires a stereo kind", F::word)));
    kind = c.kind;
  }
  const auto one_key = [&] {
    return custom(fmt::format("{} constraint edit must address one constraint key", F::word));
  };
  // With neither side present there is no key to address. This test also guarantees that the
  // dereference that sets some finds a value.
  if (!c.old && !c.new_) return std::unexpected(one_key());
  // One modify addresses one key on both sides, so a change from an entry under one key to an
  // entry under another cannot be written as such.
  if (c.old && c.new_ && !(ir::key(*c.old) == ir::key(*c.new_))) return std::unexpected(one_key());
  // The side that is present supplies the key for both. For an added constraint, old is empty, so
  // the expect gets the undetermined entry of the new key and the update gets the new entry;
  // present turns the former back into an empty optional when read.
  const auto& some = c.old ? *c.old : *c.new_;
  auto old = c.old ? *c.old : undetermined_entry(some);
  auto new_ = c.new_ ? *c.new_ : undetermined_entry(some);
  Modify out;
  out.handle = c.id;
  if constexpr (stereo) {
    // The empty coset is what lets both sides name the kind without setting a configuration:
    // kind_of reads the kind from it, while configuration_of yields nothing, so no field edit
    // appears on the way back.
    const ir::StereoConfigurationUpdate named = ir::StereoConfigurationUpdate::Kinded{*kind, std::nullopt};
    out.expect.update.configuration = named;
    out.update.update.configuration = named;
    out.expect.update.constraints.set(std::move(old));
    out.update.update.constraints.set(std::move(new_));
  } else {
    out.expect.constraints.set(std::move(old));
    out.update.constraints.set(std::move(new_));
  }
  return EditInput(std::move(out));
}

// Modify and Update are given by the caller, and FieldEdit is deduced. The constraints of both
// sides stay as the update's default leaves them, so the modify addresses the one field alone.
template <class Modify, class Update, class FieldEdit>
EditInput field_modify(const FieldEdit& f) {
  auto [e, u] = field_updates<Update>(f.change);
  Modify out;
  out.handle = f.id;
  out.expect = std::move(e);
  out.update = std::move(u);
  return EditInput(std::move(out));
}

template <class Modify, class FieldEdit>
EditInput stereo_field_modify(const FieldEdit& f) {
  // Index 0 is the alternative that holds the old and new configuration. std::get throws if the
  // variant holds another one, so a second kind of stereo field change would need handling here.
  const auto& c = std::get<0>(f.change.change);
  Modify out;
  out.handle = f.id;
  out.expect.update.configuration = configuration_update(c.old);
  out.update.update.configuration = configuration_update(c.new_);
  return EditInput(std::move(out));
}

// The counterpart of raised_removals and plain_removals. The source edit is const, so sites, atoms
// and ligands are copied, and lower turns each batch value into the document's wrapper, with or
// without defaults as the caller's lambda decides.
template <class Out, class Entries, class Lower>
std::vector<Out> lowered_entries(const Entries& entries, Lower&& lower) {
  std::vector<Out> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    if constexpr (requires { e.site; })
      out.push_back(Out{e.id, e.site, e.ligands, lower(e.attributes)});
    else
      out.push_back(Out{e.id, e.atoms, lower(e.attributes)});
  }
  return out;
}

}  // namespace

// Callable on an rvalue only, because the branches move atoms, ligands and values out of the
// input. Of all the alternatives, just the modifies can fail; the other branches push one edit and
// report success.
std::expected<void, DeError> EditInput::append_to(ir::Edits& edits, const ir::MoleculeDefaults& defaults) && {
  using E = EditInput;
  return std::visit(
      [&](auto&& x) -> std::expected<void, DeError> {
        using A = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<A, E::AddAtom>) {
          // Raising works on the form in place and has to come before the move into the edit.
          // Atoms take the whole set of defaults, while the other raised families take their own
          // part.
          raise_atom(x.atom.form, defaults);
          edits.push(ir::Edit::AddAtoms{{std::move(x.atom.form)}});
        } else if constexpr (std::is_same_v<A, E::RemoveAtom>) {
          // The batch has no separate edit for one atom or one bond here: both go out as
          // RemoveTopology, with atoms in the first list and bonds in the second. from_edit
          // recognises the single cases and restores them.
          edits.push(ir::Edit::RemoveTopology{{x.id}, {}});
        } else if constexpr (std::is_same_v<A, E::AddBond>) {
          raise_bond(x.bond.form, defaults.bond);
          edits.add_bond(x.first, x.second, std::move(x.bond.form));
        } else if constexpr (std::is_same_v<A, E::RemoveBond>) {
          edits.push(ir::Edit::RemoveTopology{{}, {x.id}});
        } else if constexpr (std::is_same_v<A, E::AddDativeBond>) {
          // The batch keeps donors and acceptor in one list with the acceptor last: donors [1, 2]
          // and acceptor 5 become [1, 2, 5]. from_edit relies on this position to split them
          // again.
          auto atoms = std::move(x.donors);
          atoms.push_back(x.acceptor);
          edits.push(ir::Edit::AddDativeBond{std::move(atoms), std::move(x.attrs.form)});
        } else if constexpr (std::is_same_v<A, E::RemoveDativeBonds>) {
          edits.push(ir::Edit::RemoveDativeBonds{plain_removals<ir::DativeBondRemoval>(x.entries)});
        } else if constexpr (std::is_same_v<A, E::AddAromaticSystem>) {
          raise_aromatic_system(x.attrs.form, defaults.aromatic_system);
          edits.push(ir::Edit::AddAromaticSystem{std::move(x.atoms), std::move(x.attrs.form)});
        } else if constexpr (std::is_same_v<A, E::RemoveAromaticSystems>) {
          edits.push(ir::Edit::RemoveAromaticSystems{raised_removals(
              x.entries, [&](ir::AromaticSystemForm& f) { raise_aromatic_system(f, defaults.aromatic_system); })});
        } else if constexpr (std::is_same_v<A, E::AddMulticenterBond>) {
          raise_multicenter_bond(x.attrs.form, defaults.multicenter_bond);
          edits.push(ir::Edit::AddMulticenterBond{std::move(x.atoms), std::move(x.attrs.form)});
        } else if constexpr (std::is_same_v<A, E::RemoveMulticenterBonds>) {
          edits.push(ir::Edit::RemoveMulticenterBonds{raised_removals(
              x.entries, [&](ir::MulticenterBondForm& f) { raise_multicenter_bond(f, defaults.multicenter_bond); })});
        } else if constexpr (std::is_same_v<A, E::AddNoncovalentBond>) {
          edits.push(ir::Edit::AddNoncovalentBond{x.atoms, std::move(x.attrs.form)});
        } else if constexpr (std::is_same_v<A, E::RemoveNoncovalentBonds>) {
          edits.push(ir::Edit::RemoveNoncovalentBonds{plain_removals<ir::NoncovalentBondRemoval>(x.entries)});
        } else if constexpr (std::is_same_v<A, E::AddStereoAtom>) {
          edits.push(ir::Edit::AddStereoAtom{x.site, std::move(x.ligands), std::move(x.attrs.form)});
        } else if constexpr (std::is_same_v<A, E::RemoveStereoAtoms>) {
          edits.push(ir::Edit::RemoveStereoAtoms{plain_removals<ir::StereoAtomRemoval>(x.entries)});
        } else if constexpr (std::is_same_v<A, E::AddStereoBond>) {
          edits.push(ir::Edit::AddStereoBond{x.site, std::move(x.ligands), std::move(x.attrs.form)});
        } else if constexpr (std::is_same_v<A, E::RemoveStereoBonds>) {
          edits.push(ir::Edit::RemoveStereoBonds{plain_removals<ir::StereoBondRemoval>(x.entries)});
        } else if constexpr (std::is_same_v<A, E::RemoveTopology>) {
          edits.push(ir::Edit::RemoveTopology{std::move(x.atoms), std::move(x.bonds)});
        } else if constexpr (std::is_same_v<A, E::AddConstraint>) {
          edits.push(ir::Edit::AddMoleculeConstraint{std::move(x.edit)});
        } else if constexpr (std::is_same_v<A, E::RemoveConstraint>) {
          edits.push(ir::Edit::RemoveMoleculeConstraint{std::move(x.edit)});
        } else {
          // What is left must be a modify. An alternative added without a branch above would land
          // here and fail to compile for lack of a pair_check overload.
          return append_modify(x, edits);
        }
        return {};
      },
      std::move(edit));
}

// The result is a list because additions are split: AddAtoms with three atoms gives three inputs,
// and with no atoms an empty list. The other edits give one input each. An error is returned in
// place of the list, so no partial result gets out.
Read<std::vector<EditInput>> EditInput::from_edit(const ir::Edit& edit, const ir::MoleculeDefaults& defaults) {
  using E = ir::Edit;
  using Out = std::vector<EditInput>;
  return std::visit(
      [&](const auto& x) -> Read<Out> {
        using A = std::remove_cvref_t<decltype(x)>;
        Out out;
        if constexpr (std::is_same_v<A, E::AddAtoms>) {
          out.reserve(x.atoms.size());
          for (const auto& form : x.atoms) {
            AtomDsl atom{form};
            // lower_atom changes the form in place, so it works on the copy held by the wrapper
            // and leaves the batch edit untouched.
            lower_atom(atom.form, defaults);
            out.emplace_back(EditInput::AddAtom{std::move(atom)});
          }
        } else if constexpr (std::is_same_v<A, E::AddBonds>) {
          out.reserve(x.bonds.size());
          for (const auto& b : x.bonds)
            out.emplace_back(EditInput::AddBond{b.first, b.second, BondDsl::from_ir(b.attributes, defaults.bond)});
        } else if constexpr (std::is_same_v<A, E::RemoveTopology>) {
          // Atoms [3] with no bonds give RemoveAtom, and atoms [3] with bonds [7] stay a
          // RemoveTopology, as does an edit with both lists empty. A document that wrote a single
          // removal as RemoveTopology therefore comes back in the shorter form, which stands for
          // the same batch edit.
          if (x.atoms.size() == 1 && x.bonds.empty())
            out.emplace_back(EditInput::RemoveAtom{x.atoms.front()});
          else if (x.atoms.empty() && x.bonds.size() == 1)
            out.emplace_back(EditInput::RemoveBond{x.bonds.front()});
          else
            out.emplace_back(EditInput::RemoveTopology{x.atoms, x.bonds});
        } else if constexpr (std::is_same_v<A, E::ModifyAtomField>) {
          out.push_back(field_modify<EditInput::ModifyAtom, ir::AtomUpdate>(x));
        } else if constexpr (std::is_same_v<A, E::ModifyBondField>) {
          out.push_back(field_modify<EditInput::ModifyBond, ir::BondUpdate>(x));
        } else if constexpr (std::is_same_v<A, E::AddDativeBond>) {
          // The two steps below take end() - 1 and back() of the list, which are undefined on an
          // empty vector, so this test must stay ahead of them.
          if (x.atoms.empty()) return std::unexpected(custom("dative-bond addition has no acceptor"));
          // Everything but the last atom is a donor: [1, 2, 5] gives donors 1 and 2 and acceptor
          // 5. A list of one atom passes, with no donors.
          std::vector<ir::AtomHandle> donors(x.atoms.begin(), x.atoms.end() - 1);
          out.emplace_back(
              EditInput::AddDativeBond{std::move(donors), x.atoms.back(), DativeBondDsl::from_ir(x.attributes)});
        } else if constexpr (std::is_same_v<A, E::RemoveDativeBonds>) {
          // All entries are tested before any is converted. Unlike an addition, a removal keeps
          // its atom list whole, with the acceptor still last.
          for (const auto& e : x.removes)
            if (e.atoms.empty()) return std::unexpected(custom("dative-bond removal has no acceptor"));
          out.emplace_back(EditInput::RemoveDativeBonds{lowered_entries<DativeBondRemovalDsl>(
              x.removes, [](const ir::DativeBondForm& f) { return DativeBondDsl::from_ir(f); })});
        } else if constexpr (std::is_same_v<A, E::ModifyDativeBondField>) {
          out.push_back(field_modify<EditInput::ModifyDativeBond, ir::DativeBondUpdate>(x));
        } else if constexpr (std::is_same_v<A, E::AddAromaticSystem>) {
          out.emplace_back(EditInput::AddAromaticSystem{
              x.atoms, AromaticSystemDsl::from_ir(x.attributes, defaults.aromatic_system)});
        } else if constexpr (std::is_same_v<A, E::RemoveAromaticSystems>) {
          out.emplace_back(EditInput::RemoveAromaticSystems{
              lowered_entries<AromaticSystemRemovalDsl>(x.removes, [&](const ir::AromaticSystemForm& f) {
                return AromaticSystemDsl::from_ir(f, defaults.aromatic_system);
              })});
        } else if constexpr (std::is_same_v<A, E::ModifyAromaticSystemField>) {
          out.push_back(field_modify<EditInput::ModifyAromaticSystem, ir::AromaticSystemUpdate>(x));
        } else if constexpr (std::is_same_v<A, E::AddMulticenterBond>) {
          out.emplace_back(EditInput::AddMulticenterBond{
              x.atoms, MulticenterBondDsl::from_ir(x.attributes, defaults.multicenter_bond)});
        } else if constexpr (std::is_same_v<A, E::RemoveMulticenterBonds>) {
          out.emplace_back(EditInput::RemoveMulticenterBonds{
              lowered_entries<MulticenterBondRemovalDsl>(x.removes, [&](const ir::MulticenterBondForm& f) {
                return MulticenterBondDsl::from_ir(f, defaults.multicenter_bond);
              })});
        } else if constexpr (std::is_same_v<A, E::ModifyMulticenterBondField>) {
          out.push_back(field_modify<EditInput::ModifyMulticenterBond, ir::MulticenterBondUpdate>(x));
        } else if constexpr (std::is_same_v<A, E::AddNoncovalentBond>) {
          out.emplace_back(EditInput::AddNoncovalentBond{x.atoms, NoncovalentBondDsl{x.attributes}});
        } else if constexpr (std::is_same_v<A, E::RemoveNoncovalentBonds>) {
          out.emplace_back(EditInput::RemoveNoncovalentBonds{lowered_entries<NoncovalentBondRemovalDsl>(
              x.removes, [](const ir::NoncovalentBondForm& f) { return NoncovalentBondDsl{f}; })});
        } else if constexpr (std::is_same_v<A, E::ModifyNoncovalentBondField>) {
          out.push_back(field_modify<EditInput::ModifyNoncovalentBond, ir::NoncovalentBondUpdate>(x));
        } else if constexpr (std::is_same_v<A, E::AddStereoAtom>) {
          out.emplace_back(EditInput::AddStereoAtom{x.site, x.ligands, StereoAtomDsl::from_ir(x.attributes)});
        } else if constexpr (std::is_same_v<A, E::RemoveStereoAtoms>) {
          out.emplace_back(EditInput::RemoveStereoAtoms{lowered_entries<StereoAtomRemovalDsl>(
              x.removes, [](const ir::StereoAtomForm& f) { return StereoAtomDsl::from_ir(f); })});
        } else if constexpr (std::is_same_v<A, E::ModifyStereoAtomField>) {
          out.push_back(stereo_field_modify<EditInput::ModifyStereoAtom>(x));
        } else if constexpr (std::is_same_v<A, E::AddStereoBond>) {
          out.emplace_back(EditInput::AddStereoBond{x.site, x.ligands, StereoBondDsl::from_ir(x.attributes)});
        } else if constexpr (std::is_same_v<A, E::RemoveStereoBonds>) {
          out.emplace_back(EditInput::RemoveStereoBonds{lowered_entries<StereoBondRemovalDsl>(
              x.removes, [](const ir::StereoBondForm& f) { return StereoBondDsl::from_ir(f); })});
        } else if constexpr (std::is_same_v<A, E::ModifyStereoBondField>) {
          out.push_back(stereo_field_modify<EditInput::ModifyStereoBond>(x));
        } else if constexpr (std::is_same_v<A, E::AddMoleculeConstraint>) {
          out.emplace_back(EditInput::AddConstraint{x.constraint});
        } else if constexpr (std::is_same_v<A, E::RemoveMoleculeConstraint>) {
          out.emplace_back(EditInput::RemoveConstraint{x.constraint});
        } else {
          // The constraint edits of all the families end up here, told apart by the type of their
          // id. An edit alternative added without a branch above would also be taken for one.
          auto input = constraint_modify(x);
          if (!input) return std::unexpected(std::move(input.error()));
          out.push_back(std::move(*input));
        }
        return out;
      },
      edit.edit);
}

// Consumes the document and appends its inputs in order, so the batch follows the document's
// sequence. An empty document gives an empty batch.
ir::Edits EditsDsl::into_ir(const ir::MoleculeDefaults& defaults) && {
  ir::Edits out;
  for (auto& input : edits) {
    auto appended = std::move(input).append_to(out, defaults);
    // The return type has no room for an error, so a refused input counts as a broken invariant.
    // Since append_to runs the pair rule again, code that fills edits by hand must keep each
    // modify within that rule.
    check(appended.has_value(), "EditsDsl stores only validated edit inputs");
  }
  return out;
}

Read<EditsDsl> EditsDsl::from_ir(const ir::Edits& edits, const ir::MoleculeDefaults& defaults) {
  EditsDsl out;
  // The size is a lower guess, not a limit: two edits, of which the first adds three atoms, give
  // four inputs, and the vector grows as needed.
  out.edits.reserve(edits.size());
  for (const auto& edit : edits) {
    auto inputs = EditInput::from_edit(edit, defaults);
    // The first edit that has no document form ends the conversion, and the inputs gathered so far
    // are dropped with the local document.
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    for (auto& input : *inputs) out.edits.push_back(std::move(input));
  }
  return out;
}

}  // namespace vesk::notation
