// Reaction documents: reading, the naming context, building, and the
// document value; which document reader reads a text. The writer is in
// reaction_writer.cpp.

#include "vesk/notation/reaction_doc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document.hpp"
#include "entry_build.hpp"
#include "lhs_entity.hpp"
#include "reaction_check.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/base/try.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/ir/reaction/integrity.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/constraint_ir.hpp"
#include "vesk/notation/document_reader.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/resolve.hpp"
#include "vesk/notation/span_doc.hpp"

namespace vesk::notation {

using ir::Entity;
using ir::EntityKind;

// --- Reading ------------------------------------------------------------------------

std::expected<ReactionInput, EdnError> read_reaction_input(EdnStreamDeserializer& reader) {
  std::optional<MoleculeInput> lhs;
  std::vector<DeltaInput> deltas;
  std::vector<std::pair<std::string, AtomDsl>> aliases;
  std::vector<std::size_t> alias_at;
  // Where the reaction map starts, for a key it lacks; a discarded value
  // before it that cannot be read is the failure, where it stands.
  if (auto c = reader.peek(); !c) return fail(std::move(c.error()));
  const std::size_t start = reader.position();
  auto m = read_map(reader, [&](std::string_view key, EdnStreamDeserializer& r) -> std::expected<void, EdnError> {
    if (key == "lhs") {
      // Around the lhs map: the reaction map.
      auto v = read_molecule_input(r, 1);
      if (!v) return std::unexpected(std::move(v.error()));
      lhs = std::move(*v);
      return {};
    }
    if (key == "deltas") {
      // Around each delta map: the reaction map and the vector.
      auto v = read_vec(r, [](EdnStreamDeserializer& s) { return read_delta_input(s, 2); });
      if (!v) return std::unexpected(std::move(v.error()));
      deltas = std::move(*v);
      return {};
    }
    if (key == "atom-aliases") {
      auto v = read_atom_aliases(r, &alias_at);
      if (!v) return std::unexpected(std::move(v.error()));
      aliases = std::move(*v);
      return {};
    }
    const DeError unknown = DeError::UnknownField{std::string(key), path_of("reaction")};
    return fail(placed_error(unknown.message(), "key", keyword_start(r, key)));
  });
  if (!m) return std::unexpected(std::move(m.error()));
  if (!lhs) return fail(placed_error(missing("lhs", "reaction").message(), "document", start));
  return ReactionInput{std::move(*lhs), std::move(deltas), std::move(aliases), std::move(alias_at)};
}

// --- The context ----------------------------------------------------------------------

ReactionContext::ReactionContext(MoleculeContext lhs) : lhs_(std::move(lhs)), continuation_(lhs_.continuation()) {}

std::expected<void, ParseError> ReactionContext::add_atom_alias(std::string name, AtomDsl atom) {
  auto duplicate = [&] { return std::unexpected(ParseError(ParseError::Kind::DuplicateKeyword, name)); };
  if (lhs_.contains_keyword(name) || continuation_.contains_keyword(name)) return duplicate();
  if (aliases_.contains(name)) return duplicate();
  if (aliases_.name(atom) != nullptr || lhs_.metadata().atom_alias_name(atom) != nullptr)
    return std::unexpected(ParseError::invalid_value("atom-aliases must be bijective: two names map to the same atom"));
  if (lhs_.atom_alias(name) != nullptr) return duplicate();
  // A name the reader took that would not be read back as itself.
  if (!is_valid_keyword_name(name))
    return std::unexpected(metadata_parse_error(MetadataError{MetadataError::InvalidKeywordName{std::move(name)}}));
  aliases_.put(std::move(name), std::move(atom));
  return {};
}

std::expected<void, ParseError> ReactionContext::check_keyword_free(const std::optional<std::string>& keyword) const {
  if (!keyword) return {};
  if (lhs_.contains_keyword(*keyword) || aliases_.contains(*keyword) || lhs_.atom_alias(*keyword) != nullptr)
    return std::unexpected(ParseError(ParseError::Kind::DuplicateKeyword, *keyword));
  return {};
}

#define VESK_CHECKED_REGISTER(call)                                                                    \
  if (auto open = check_keyword_free(keyword); !open) return std::unexpected(std::move(open.error())); \
  return continuation_.call

std::expected<AtomId, ParseError> ReactionContext::register_atom(std::optional<std::string> keyword) {
  VESK_CHECKED_REGISTER(register_atom(std::move(keyword)));
}
std::expected<BondId, ParseError> ReactionContext::register_bond(std::optional<std::string> keyword, AtomId a,
                                                                 AtomId b) {
  VESK_CHECKED_REGISTER(register_bond(std::move(keyword), a, b));
}
std::expected<DativeBondId, ParseError> ReactionContext::register_dative_bond(std::optional<std::string> keyword,
                                                                              std::span<const AtomId> donors,
                                                                              AtomId acceptor) {
  VESK_CHECKED_REGISTER(register_dative_bond(std::move(keyword), donors, acceptor));
}
std::expected<AromaticSystemId, ParseError> ReactionContext::register_aromatic_system(
    std::optional<std::string> keyword, std::span<const AtomId> atoms) {
  VESK_CHECKED_REGISTER(register_aromatic_system(std::move(keyword), atoms));
}
std::expected<MulticenterBondId, ParseError> ReactionContext::register_multicenter_bond(
    std::optional<std::string> keyword, std::span<const AtomId> atoms) {
  VESK_CHECKED_REGISTER(register_multicenter_bond(std::move(keyword), atoms));
}
std::expected<NoncovalentBondId, ParseError> ReactionContext::register_noncovalent_bond(
    std::optional<std::string> keyword, AtomId a, AtomId b) {
  VESK_CHECKED_REGISTER(register_noncovalent_bond(std::move(keyword), a, b));
}
std::expected<StereoAtomId, ParseError> ReactionContext::register_stereo_atom(
    std::optional<std::string> keyword, AtomId site, std::span<const graph::StereoLigand> ligands) {
  VESK_CHECKED_REGISTER(register_stereo_atom(std::move(keyword), site, ligands));
}
std::expected<StereoBondId, ParseError> ReactionContext::register_stereo_bond(
    std::optional<std::string> keyword, BondId site, std::span<const graph::StereoLigand> ligands) {
  VESK_CHECKED_REGISTER(register_stereo_bond(std::move(keyword), site, ligands));
}
#undef VESK_CHECKED_REGISTER

std::optional<Entity> ReactionContext::entity(std::string_view keyword) const {
  if (auto e = continuation_.entity(keyword)) return e;
  return lhs_.entity(keyword);
}
std::optional<Entity> ReactionContext::entity_of(EntityKind family, std::string_view keyword) const {
  if (auto e = continuation_.entity_of(family, keyword)) return e;
  return lhs_.entity_of(family, keyword);
}
bool ReactionContext::contains_keyword(std::string_view keyword) const {
  return continuation_.contains_keyword(keyword) || lhs_.contains_keyword(keyword);
}
std::optional<BondId> ReactionContext::find_bond_by_participants(AtomId a, AtomId b) const {
  if (auto id = continuation_.find_bond_by_participants(a, b)) return id;
  return lhs_.find_bond_by_participants(a, b);
}
std::optional<NoncovalentBondId> ReactionContext::find_noncovalent_bond_by_participants(AtomId a, AtomId b) const {
  if (auto id = continuation_.find_noncovalent_bond_by_participants(a, b)) return id;
  return lhs_.find_noncovalent_bond_by_participants(a, b);
}
std::optional<DativeBondId> ReactionContext::find_dative_bond_by_participants(std::span<const AtomId> donors,
                                                                              AtomId acceptor) const {
  if (auto id = continuation_.find_dative_bond_by_participants(donors, acceptor)) return id;
  return lhs_.find_dative_bond_by_participants(donors, acceptor);
}
std::optional<AromaticSystemId> ReactionContext::find_aromatic_system_by_participants(
    std::span<const AtomId> atoms) const {
  if (auto id = continuation_.find_aromatic_system_by_participants(atoms)) return id;
  return lhs_.find_aromatic_system_by_participants(atoms);
}
std::optional<MulticenterBondId> ReactionContext::find_multicenter_bond_by_participants(
    std::span<const AtomId> atoms) const {
  if (auto id = continuation_.find_multicenter_bond_by_participants(atoms)) return id;
  return lhs_.find_multicenter_bond_by_participants(atoms);
}
std::optional<StereoAtomId> ReactionContext::find_stereo_atom_by_participants(
    AtomId site, std::span<const graph::StereoLigand> ligands) const {
  if (auto id = continuation_.find_stereo_atom_by_participants(site, ligands)) return id;
  return lhs_.find_stereo_atom_by_participants(site, ligands);
}
std::optional<StereoBondId> ReactionContext::find_stereo_bond_by_participants(
    BondId site, std::span<const graph::StereoLigand> ligands) const {
  if (auto id = continuation_.find_stereo_bond_by_participants(site, ligands)) return id;
  return lhs_.find_stereo_bond_by_participants(site, ligands);
}
const AtomDsl* ReactionContext::atom_alias(std::string_view name) const {
  if (const AtomDsl* a = aliases_.atom(name)) return a;
  return lhs_.atom_alias(name);
}

ReactionMetadata ReactionContext::into_metadata() && {
  ReactionMetadata out(std::move(lhs_).into_metadata());
  for (const auto& [entity, keyword] : continuation_.metadata().keywords()) {
    if (auto r = out.set_delta_keyword(entity, keyword); !r) stop("reaction context keywords are disjoint");
  }
  for (const auto& [name, atom] : aliases_.by_name()) {
    if (auto r = out.add_atom_alias(name, atom); !r)
      stop("reaction context aliases are bijective and disjoint from keywords");
  }
  return out;
}

// --- Building ---------------------------------------------------------------------------

namespace {

using detail::DeltaOf;
using detail::lhs_removal;

// The id a reference of a family resolves to.
template <class Ref>
using RefId = std::remove_cvref_t<decltype(*resolve(std::declval<const Ref&>(), std::declval<const Namespace&>()))>;

// Whether an update that changes nothing sets the field that a field change
// of its family names (by the change's alternative, in the family's field
// order). Such an update sets a stereo configuration when it makes it
// undetermined or gives a coset (one that changes nothing keeps the kind).
template <class U>
bool unpaired_set(const U& u) {
  return u.unpaired_electrons.count.has_value() || u.unpaired_electrons.multiplicity.has_value();
}
bool sets_field(const ir::AtomUpdate& u, std::size_t field) {
  switch (field) {
    case 0: return u.element.has_value();
    case 1: return u.isotope_mass.has_value();
    case 2: return u.charge.has_value();
    case 3: return u.implicit_hydrogens.has_value();
    case 4: return u.lone_pairs.has_value();
    default: return unpaired_set(u);
  }
}
bool sets_field(const ir::BondUpdate& u, std::size_t field) {
  switch (field) {
    case 0: return u.order.has_value();
    case 1: return u.charge.has_value();
    default: return unpaired_set(u);
  }
}
bool sets_field(const ir::DativeBondUpdate& u, std::size_t) { return u.order.has_value(); }
template <class Tag>
bool sets_field(const ir::ElectronSystemUpdate<Tag>& u, std::size_t field) {
  switch (field) {
    case 0: return u.electrons.has_value();
    case 1: return u.charge.has_value();
    default: return unpaired_set(u);
  }
}
bool sets_field(const ir::NoncovalentBondUpdate& u, std::size_t) { return u.kind.has_value(); }
template <class Tag>
bool sets_field(const ir::StereoEntityUpdate<Tag>& u, std::size_t) {
  const auto& c = u.configuration;
  if (c.kind() == ir::StereoConfigurationUpdate::Kind::Undetermined) return true;
  const auto* k = std::get_if<ir::StereoConfigurationUpdate::Kinded>(&c.node());
  return k != nullptr && k->coset;
}

// Whether a constraint set holds the key of `entry` (a set of a family with
// one constraint kind holds at most one entry, of that key).
template <class Set, class Entry>
bool holds_key(const Set& set, const Entry& entry) {
  if constexpr (requires { set.contains(); })
    return set.contains();
  else
    return set.contains(key(entry));
}

// Whether `update`, which changes nothing, sets what the change `d` of the
// same entity changes.
template <class D, class Update>
bool sets_changed(const D& d, const Update& update) {
  if (const auto* m = d.template get_if<typename D::ModifyField>()) return sets_field(update, m->change.change.index());
  const auto* c = d.template get_if<typename D::ModifyConstraint>();
  if (c == nullptr) return false;
  if (c->old) return holds_key(update.constraints, *c->old);
  if (c->new_) return holds_key(update.constraints, *c->new_);
  return false;
}

// The constraint entry a constraint change names its key by.
template <class C>
const auto& changed_entry(const C& c) {
  return c.old ? *c.old : *c.new_;
}

// Whether two changes of one entity change the same field or constraint key
// (a family with one constraint kind has one key).
template <class D>
bool changes_alike(const D& a, const D& b) {
  if (const auto* m = a.template get_if<typename D::ModifyField>()) {
    const auto* n = b.template get_if<typename D::ModifyField>();
    return n != nullptr && n->change.change.index() == m->change.change.index();
  }
  const auto* c = a.template get_if<typename D::ModifyConstraint>();
  const auto* e = b.template get_if<typename D::ModifyConstraint>();
  if (c == nullptr || e == nullptr) return false;
  if constexpr (requires { key(changed_entry(*c)); })
    return key(changed_entry(*c)) == key(changed_entry(*e));
  else
    return true;
}

// Whether two updates of one entity that change nothing set a field or a
// constraint key alike.
template <class D, class Update>
bool sets_alike(const Update& earlier, const Update& update) {
  using Change = std::remove_cvref_t<decltype(std::declval<typename D::ModifyField>().change.change)>;
  for (std::size_t field = 0; field < std::variant_size_v<Change>; ++field)
    if (sets_field(earlier, field) && sets_field(update, field)) return true;
  return std::ranges::any_of(earlier.constraints,
                             [&update](const auto& entry) { return holds_key(update.constraints, entry); });
}

// Turns read deltas into IR deltas, one at a time, in the context.
class DeltaBuilder {
 public:
  DeltaBuilder(const ir::Molecule& lhs, ReactionContext& ctx, ir::Deltas& out) : lhs_(lhs), ctx_(ctx), out_(out) {}

  std::expected<void, ParseError> operator()(DeltaInput::AddAtom& add) {
    auto& e = add.entry;
    VESK_TRY(form, resolve_atom_spec(e.spec, ctx_));
    std::optional<std::string> keyword = e.id;
    VESK_TRY(id, ctx_.register_atom(std::move(e.id)));
    added(Entity(*id), std::move(keyword));
    push(ir::AtomDelta(ir::AtomDelta::Add{*id, ir::NoIncidence{}, std::move(*form)}));
    return {};
  }
  std::expected<void, ParseError> operator()(DeltaInput::AddBond& add) { return push_add<EntityKind::Bond>(add.entry); }
  std::expected<void, ParseError> operator()(DeltaInput::AddDativeBond& add) {
    return push_add<EntityKind::DativeBond>(add.entry);
  }
  std::expected<void, ParseError> operator()(DeltaInput::AddAromaticSystem& add) {
    return push_add<EntityKind::AromaticSystem>(add.entry);
  }
  std::expected<void, ParseError> operator()(DeltaInput::AddMulticenterBond& add) {
    return push_add<EntityKind::MulticenterBond>(add.entry);
  }
  std::expected<void, ParseError> operator()(DeltaInput::AddNoncovalentBond& add) {
    return push_add<EntityKind::NoncovalentBond>(add.entry);
  }
  std::expected<void, ParseError> operator()(DeltaInput::AddStereoAtom& add) {
    return push_add<EntityKind::StereoAtom>(add.entry);
  }
  std::expected<void, ParseError> operator()(DeltaInput::AddStereoBond& add) {
    return push_add<EntityKind::StereoBond>(add.entry);
  }

  template <class Ref>
  std::expected<void, ParseError> operator()(RemoveInput<Ref>& remove) {
    using D = DeltaOf<RefId<Ref>>;
    VESK_TRY(id, lhs_target(remove.target, "remove"));
    // A removal copies the lhs entity: after a change of it, or after its
    // removal, it would not be the entity as it then stands (a modification
    // that changed nothing left it as it stands).
    if (!removed_.insert(Entity(*id)).second) return refused("another remove of {} {}", *id);
    if (auto m = modified_.find(Entity(*id)); m != modified_.end() && !m->second.empty())
      return refused("remove of {} {} after its modify", *id);
    push(D(lhs_removal(lhs_, *id)));
    return {};
  }
  template <class Ref, class Update>
  std::expected<void, ParseError> operator()(ModifyInput<Ref, Update>& modify) {
    using D = DeltaOf<RefId<Ref>>;
    VESK_TRY(id, lhs_target(modify.target, "modify"));
    // lhs_target keeps the id below the lhs count.
    auto made = D::for_update(*id, detail::lhs_form(lhs_, *id), modify.update);
    // A change after the removal would change what is no longer there; a
    // modification that changes nothing changes nothing there either.
    if (!made.empty() && removed_.contains(Entity(*id))) return refused("modify of {} {} after its remove", *id);
    // Every modification is read against the lhs form, and says of its
    // entity what it changes, or, when it changes nothing, that what it
    // sets stays as the lhs has it. Two that say something of one field or
    // constraint key are refused, whichever comes first: a second change
    // would carry an old value that no longer holds, and a change beside a
    // restatement of the value it changes would drop one of them without a
    // word. A value a change restates beside it is no part of what it says.
    auto& changed = modified_[Entity(*id)];
    for (const std::size_t p : changed) {
      const D& earlier = *out_.entries()[p].template get_if<D>();
      const bool again = made.empty()
                             ? sets_changed(earlier, modify.update)
                             : std::ranges::any_of(made, [&](const D& d) { return changes_alike(earlier, d); });
      if (again) return refused("another modify of {} {}", *id);
    }
    auto& restated = restated_[Entity(*id)];
    for (const std::any& any : restated) {
      const auto& earlier = std::any_cast<const Update&>(any);
      const bool again = made.empty() ? sets_alike<D>(earlier, modify.update)
                                      : std::ranges::any_of(made, [&](const D& d) { return sets_changed(d, earlier); });
      if (again) return refused("another modify of {} {}", *id);
    }
    if (made.empty()) {
      restated.emplace_back(modify.update);
      return {};
    }
    // The new deltas join the run of the delta before them when it changes
    // the same entity; the writer folds a run into one update, which must
    // give the same deltas again.
    const std::size_t first = out_.entries().size();
    std::size_t from = first;
    if (run_start_) {
      const D* last = out_.entries()[first - 1].template get_if<D>();
      if (last != nullptr && last->id() == *id) from = *run_start_;
    }
    for (auto& d : made) {
      changed.push_back(out_.entries().size());
      out_.push(std::move(d));
      bytes_.push_back(at_);
    }
    run_start_ = detail::modify_runs_read_back(out_.entries(), from, lhs_);
    // A modification of other fields joined to the one before it: the two
    // are one update, whose deltas stand in field order whichever came
    // first.
    if (!run_start_ && from < first) {
      if (auto origin = detail::reorder_run_as_read_back(out_.entries_mut(), from, lhs_)) {
        const std::vector<std::size_t> bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.end());
        for (std::size_t k = 0; k < origin->size(); ++k) bytes_[from + k] = bytes[(*origin)[k]];
        run_start_ = detail::modify_runs_read_back(out_.entries(), from, lhs_);
      }
    }
    if (!run_start_) return refused("another modify of {} {}", *id);
    return {};
  }

  // The byte where the delta being built starts.
  void at(std::size_t byte) { at_ = byte; }
  // For each delta built, the byte where the delta of the text that gave it
  // starts.
  const std::vector<std::size_t>& bytes() const { return bytes_; }

  std::expected<void, ParseError> operator()(AddConstraintInput& add) {
    VESK_TRY(c, ConstraintDsl::into_ir(std::move(add.tree), ctx_));
    push(ir::ConstraintDelta(ir::ConstraintDelta::Add{std::move(*c)}));
    return {};
  }
  std::expected<void, ParseError> operator()(RemoveConstraintInput& remove) {
    VESK_TRY(c, ConstraintDsl::into_ir(std::move(remove.tree), ctx_));
    push(ir::ConstraintDelta(ir::ConstraintDelta::Remove{std::move(*c)}));
    return {};
  }

 private:
  // The add delta of one entry: its participants resolved, the entity
  // registered under the entry's keyword.
  template <EntityKind K, class Entry>
  std::expected<void, ParseError> push_add(Entry& e) {
    using D = DeltaOf<typename ir::Family<K>::Id>;
    std::optional<std::string> keyword = e.id;
    VESK_TRY(r, detail::resolve_entry<K>(e, std::move(e.id), ctx_));
    added(Entity(r->id), std::move(keyword));
    push(D(typename D::Add{r->id, detail::incidence_of(std::move(r->participants)), std::move(e.attrs.form)}));
    return {};
  }

  // An entity added by the delta being built, under its keyword.
  void added(const Entity& e, std::optional<std::string> keyword) { added_[e] = Added{at_, std::move(keyword)}; }

  // The lhs entity a removal or modification names; DeltaTargetAdded when
  // a delta of this document added it.
  template <class Ref>
  auto lhs_target(const Ref& ref, const char* action) -> decltype(resolve(ref, std::declval<const Namespace&>())) {
    using Fam = ir::FamilyOf<RefId<Ref>>;
    VESK_TRY(id, resolve(ref, ctx_));
    if (id->index() >= Fam::count(lhs_)) {
      // The entity as the text named it where it was added, and where that
      // was; then where the delta refused starts.
      std::string note = fmt::format("the delta starts at byte {}", at_);
      if (auto a = added_.find(Entity(*id)); a != added_.end()) {
        const std::string keyword = a->second.keyword ? fmt::format(" :{},", *a->second.keyword) : "";
        note = fmt::format("{} {} is{} added by the delta at byte {}; {}", Fam::display, id->value, keyword,
                           a->second.at, note);
      }
      return std::unexpected(
          ParseError::delta_target_added(action, Fam::display.data(), id->index()).noted(std::move(note)));
    }
    return *id;
  }

  // A delta that is no field or constraint change: it ends every run.
  template <class T>
  void push(T delta) {
    out_.push(std::move(delta));
    bytes_.push_back(at_);
    run_start_.reset();
  }

  // The delta being built refused: `what` names the family and the id.
  template <class Id>
  std::unexpected<ParseError> refused(std::string_view what, Id id) const {
    return std::unexpected(
        ParseError::invalid_value(fmt::format(fmt::runtime(what), ir::FamilyOf<Id>::display, id.value))
            .noted(fmt::format("the delta starts at byte {}", at_)));
  }

  const ir::Molecule& lhs_;
  ReactionContext& ctx_;
  ir::Deltas& out_;
  std::size_t at_ = 0;
  std::vector<std::size_t> bytes_;
  // Each entity a delta added: where that delta starts, and the keyword it
  // gave.
  struct Added {
    std::size_t at = 0;
    std::optional<std::string> keyword;
  };
  std::unordered_map<Entity, Added> added_;
  // Where the run of the last delta starts, while that delta is a field or
  // constraint change.
  std::optional<std::size_t> run_start_;
  // The positions of each lhs entity's field and constraint changes.
  std::unordered_map<Entity, std::vector<std::size_t>> modified_;
  // Each lhs entity's modifications that gave no delta (its family's update).
  std::unordered_map<Entity, std::vector<std::any>> restated_;
  // The lhs entities removed.
  std::unordered_set<Entity> removed_;
};

}  // namespace

std::expected<ReactionDsl, ParseError> ReactionInput::into_ir(ReactionInput input) {
  VESK_TRY(built, MoleculeInput::into_ir(std::move(input.lhs)));
  ir::Molecule lhs = std::move(built->molecule);
  ReactionContext ctx(std::move(built->context));
  for (std::size_t i = 0; i < input.atom_aliases.size(); ++i) {
    auto& [name, atom] = input.atom_aliases[i];
    if (auto r = ctx.add_atom_alias(std::move(name), std::move(atom)); !r)
      return std::unexpected(std::move(r.error()).starting_at("alias", input.atom_alias_at[i]));
  }
  ir::Deltas deltas;
  deltas.entries_mut().reserve(input.deltas.size());
  DeltaBuilder builder(lhs, ctx, deltas);
  for (auto& d : input.deltas) {
    builder.at(d.at);
    if (auto r = std::visit(builder, d.delta); !r)
      return std::unexpected(std::move(r.error()).starting_at("delta", d.at));
  }
  ReactionMetadata metadata = std::move(ctx).into_metadata();
  // The lhs passed its integrity check when it was built; the deltas are
  // checked against it.
  if (auto checked = ir::ReactionIntegrityCheck::check(lhs, deltas); !checked)
    return std::unexpected(ParseError(ParseError::Kind::RaisingError, checked.error().message()));
  if (auto r = detail::check_product_side(lhs, deltas, builder.bytes()); !r)
    return std::unexpected(std::move(r.error()));
  return ReactionDsl{ir::Reaction{std::move(lhs), std::move(deltas)}, std::move(metadata)};
}

// --- The document value -----------------------------------------------------------------

std::expected<ReactionDsl, EdnError> ReactionDsl::from_edn_str(std::string_view text) {
  return detail::read_document(text, read_reaction_input, ReactionInput::into_ir);
}

std::expected<ReactionDsl, ParseError> ReactionDsl::from_str(std::string_view text) {
  auto doc = detail::edn_failure_as_parse_error(from_edn_str(text));
  if (!doc) {
    if (auto note = detail::other_reader_note(text, detail::DocumentReader::Reaction))
      return std::unexpected(std::move(doc.error()).noted(*note));
  }
  return doc;
}

std::optional<std::string> detail::other_reader_note(std::string_view text, DocumentReader self) {
  using R = DocumentReader;
  if (reads_as_smiles(text, false)) return "the text reads as SMILES: Molecule.from_smiles reads it";
  if (reads_as_smiles(text, true)) return "the text reads as reaction SMILES: Reaction.from_reaction_smiles reads it";
  if (self != R::Molecule && MoleculeDsl::from_edn_str(text))
    return "the text reads as a molecule document: Molecule.parse reads it";
  if (self != R::Reaction && ReactionDsl::from_edn_str(text))
    return "the text reads as a reaction document: Reaction.parse reads it";
  if (self != R::Edits && read_edits(text)) return "the text reads as an edit document: Edits.parse reads it";
  switch (self) {
    case R::Molecule:
      if (starts_with_other_than(text, '{')) return "a molecule document is a map, {:atoms [...] :bonds [...]}";
      break;
    case R::Reaction:
      if (starts_with_other_than(text, '{')) return "a reaction document is a map, {:lhs {...} :deltas [...]}";
      break;
    case R::Edits:
      if (starts_with_other_than(text, '[')) return "an edit document is a vector, [{:atom {:add ...}} ...]";
      break;
  }
  return std::nullopt;
}

std::optional<DocumentKind> document_read_by(std::string_view text) {
  EdnStreamDeserializer reader(text);
  const auto first = reader.peek();
  if (!first) return std::nullopt;
  if (*first == '[') {
    if (detail::read_edits(text)) return DocumentKind::Edits;
    return std::nullopt;
  }
  if (*first != '{') return std::nullopt;
  if (MoleculeDsl::from_edn_str(text)) return DocumentKind::Molecule;
  if (ReactionDsl::from_edn_str(text)) return DocumentKind::Reaction;
  if (ReactionSpanDsl::from_edn_str(text)) return DocumentKind::ReactionSpan;
  return std::nullopt;
}

std::optional<Entity> added_entity(const ir::Delta& delta) {
  return std::visit(Overload{[](const ir::ConstraintDelta&) -> std::optional<Entity> { return std::nullopt; },
                             [](const auto& d) -> std::optional<Entity> {
                               using D = std::remove_cvref_t<decltype(d)>;
                               if (const auto* add = d.template get_if<typename D::Add>()) return Entity(add->id);
                               return std::nullopt;
                             }},
                    delta.node);
}

std::expected<ReactionDsl, MetadataError> ReactionDsl::new_(ir::Reaction reaction, ReactionMetadata metadata) {
  if (auto in_range = detail::check_keywords_in_range(metadata.lhs(), ir::family_counts(reaction.lhs)); !in_range)
    return std::unexpected(std::move(in_range.error()));
  if (!metadata.delta_keywords().empty()) {
    std::unordered_set<Entity> added;
    for (const auto& d : reaction.deltas.entries())
      if (auto e = added_entity(d)) added.insert(*e);
    for (const auto& [entity, keyword] : metadata.delta_keywords()) {
      if (!added.contains(entity)) return std::unexpected(MetadataError{MetadataError::EntityNotAdded{entity}});
    }
  }
  return ReactionDsl{std::move(reaction), std::move(metadata)};
}

namespace {

// Calls f(form) on the form of every add and remove delta of the families
// with construction defaults.
template <class F>
void for_each_payload_form(ir::Deltas& deltas, F&& f) {
  for (auto& d : deltas.entries_mut()) {
    std::visit(Overload{[](ir::ConstraintDelta&) {},
                        [&](auto& fd) {
                          using D = std::remove_cvref_t<decltype(fd)>;
                          if (auto* add = std::get_if<typename D::Add>(&fd.node))
                            f(add->attributes);
                          else if (auto* remove = std::get_if<typename D::Remove>(&fd.node))
                            f(remove->attributes);
                        }},
               d.node);
  }
}

}  // namespace

ir::Reaction ReactionDsl::into_ir(const ir::MoleculeDefaults& defaults) && {
  auto lhs = MoleculeDsl::new_(std::move(reaction.lhs), MoleculeMetadata{});
  if (!lhs) stop("empty metadata is coherent");
  ir::Molecule molecule = std::move(*lhs).into_ir(defaults);
  // Under the open defaults raising changes nothing.
  if (!(defaults == ir::MoleculeDefaults{})) {
    for_each_payload_form(
        reaction.deltas,
        Overload{
            [&](ir::AtomForm& f) { raise_atom(f, defaults); }, [&](ir::BondForm& f) { raise_bond(f, defaults.bond); },
            [&](ir::AromaticSystemForm& f) { raise_electron_system(f, defaults.aromatic_system); },
            [&](ir::MulticenterBondForm& f) { raise_electron_system(f, defaults.multicenter_bond); }, [](auto&) {}});
  }
  return ir::Reaction{std::move(molecule), std::move(reaction.deltas)};
}

ReactionDsl ReactionDsl::from_ir(const ir::Reaction& source, const ir::MoleculeDefaults& defaults) {
  ir::Molecule lhs = MoleculeDsl::from_ir(source.lhs, defaults).molecule;
  ir::Deltas deltas = source.deltas;
  if (!(defaults == ir::MoleculeDefaults{})) {
    for_each_payload_form(
        deltas, Overload{[&](ir::AtomForm& f) { lower_atom(f, defaults); },
                         [&](ir::BondForm& f) { lower_bond(f, defaults.bond); },
                         [&](ir::AromaticSystemForm& f) { lower_electron_system(f, defaults.aromatic_system); },
                         [&](ir::MulticenterBondForm& f) { lower_electron_system(f, defaults.multicenter_bond); },
                         [](auto&) {}});
  }
  return ReactionDsl{ir::Reaction{std::move(lhs), std::move(deltas)}, ReactionMetadata{}};
}

void ReactionDsl::display(std::string& out) const { write_edn_unbounded(out, render_reaction_edn(reaction, metadata)); }

std::string ReactionDsl::to_string() const {
  std::string out;
  display(out);
  return out;
}

}  // namespace vesk::notation
