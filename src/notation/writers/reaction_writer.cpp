// Writing reaction documents: the top-level map, the deltas with their
// modification runs folded into update strings, and the renumbering of added
// entities that makes the text read back as the reaction written.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "documents/lhs_entity.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/constraint_ir.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/reaction_doc.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::notation {

using edn::Edn;
using ir::Entity;
using ir::EntityKind;

namespace {

Edn keyword(std::string_view name) { return Edn::keyword(name); }
// The id is widened to 64 bits before it becomes an EDN integer, so a value above 2147483647 stays
// positive.
Edn integer(std::uint32_t n) { return Edn::integer(static_cast<std::int64_t>(n)); }

// The target of a removal or modification: its lhs keyword, else its id.
template <class Id>
Edn lhs_name(Id id, const ReactionMetadata& meta) {
  // Only the keywords of the lhs are looked up here. A keyword that the metadata holds for an
  // added entity is not tried, so a removal or modification of such an entity is written with its
  // number.
  if (const std::string* k = meta.lhs().keyword(Entity(id))) return keyword(*k);
  return integer(id.value);
}

// Two nested single-key maps, family outside and operation inside: removing atom 3 without a
// keyword gives {:atom {:remove 3}}.
Edn delta_map(std::string_view kind, std::string_view op, Edn payload) {
  return single_key_map(kind, single_key_map(op, std::move(payload)));
}

Edn vec(std::vector<Edn> items) { return Edn::vector(std::move(items)); }

template <class Ligands>
std::vector<Edn> ligand_edns(const Ligands& ligands, const ReactionMetadata& meta) {
  std::vector<Edn> out;
  out.reserve(ligands.size());
  // The ligands keep their stored order; each is written from its atom and its kind together,
  // since the atom id alone does not tell the kinds apart.
  for (const auto& l : ligands) out.push_back(render_stereo_ligand(l.atom_id, l.kind, meta));
  return out;
}

// --- Added entries ----------------------------------------------------------------------

Edn add_entry(const ir::AtomDelta::Add& add, const ReactionMetadata& meta) {
  const AtomDsl atom{add.attributes};
  Edn value;
  // The alias is found by the atom's attributes, not by its id, so two added atoms with equal
  // attributes are both written with the same alias keyword.
  if (const std::string* alias = meta.atom_alias_name(atom))
    value = keyword(*alias);
  else
    value = Edn::string(fmt_atom(add.attributes));
  const std::string* k = meta.delta_keyword(Entity(add.id));
  // Without a keyword the bare value is the whole entry; with one, the entry is a pair of keyword
  // and value. The keyword is looked up under the id in the delta, so ids and metadata must use
  // the same numbering.
  if (!k) return value;
  return vec({keyword(*k), std::move(value)});
}

Edn add_entry(const ir::BondDelta::Add& add, const ReactionMetadata& meta) {
  Edn attrs = edn::ToEdn<BondDsl>::to_edn(BondDsl{add.attributes});
  Edn a = render_atom_ref(add.incidence.atoms[0], meta);
  Edn b = render_atom_ref(add.incidence.atoms[1], meta);
  const std::string* k = meta.delta_keyword(Entity(add.id));
  // A bond has two shapes: a plain vector of both atoms and the attributes, or, when it has a
  // keyword, a map with :id, :atoms and :attrs.
  if (!k) return vec({std::move(a), std::move(b), std::move(attrs)});
  auto map = edn::EdnMap::with_capacity(3);
  map.insert(keyword("id"), keyword(*k));
  map.insert(keyword("atoms"), vec({std::move(a), std::move(b)}));
  map.insert(keyword("attrs"), std::move(attrs));
  return Edn(std::move(map));
}

// From here on the overloads leave the layout of the entry to their family's render function. They
// convert only the attributes and, for stereo entities, the ligands.
Edn add_entry(const ir::DativeBondDelta::Add& add, const ReactionMetadata& meta) {
  return render_dative_entry(add.id, add.incidence.donors, add.incidence.acceptor,
                             edn::ToEdn<DativeBondDsl>::to_edn(DativeBondDsl{add.attributes}), meta);
}
Edn add_entry(const ir::AromaticSystemDelta::Add& add, const ReactionMetadata& meta) {
  return render_aromatic_entry(add.id, add.incidence.atoms,
                               Edn::string(fmt_entity<AromaticSystemFamily>(add.attributes)), meta);
}
Edn add_entry(const ir::MulticenterBondDelta::Add& add, const ReactionMetadata& meta) {
  return render_multicenter_entry(add.id, add.incidence.atoms,
                                  Edn::string(fmt_entity<MulticenterBondFamily>(add.attributes)), meta);
}
Edn add_entry(const ir::NoncovalentBondDelta::Add& add, const ReactionMetadata& meta) {
  return render_noncovalent_entry(add.id, add.incidence.atoms[0], add.incidence.atoms[1],
                                  Edn::string(fmt_entity<NoncovalentBondFamily>(add.attributes)), meta);
}
Edn add_entry(const ir::StereoAtomDelta::Add& add, const ReactionMetadata& meta) {
  return render_stereo_atom_entry(add.id, add.incidence.site, ligand_edns(add.incidence.ligands, meta),
                                  edn::ToEdn<StereoAtomDsl>::to_edn(StereoAtomDsl{add.attributes}), meta);
}
Edn add_entry(const ir::StereoBondDelta::Add& add, const ReactionMetadata& meta) {
  return render_stereo_bond_entry(add.id, add.incidence.site, ligand_edns(add.incidence.ligands, meta),
                                  edn::ToEdn<StereoBondDsl>::to_edn(StereoBondDsl{add.attributes}), meta);
}

// --- Modification runs ------------------------------------------------------------------

void set_field(ir::AtomUpdate& u, const ir::AtomFieldChange& c) {
  using C = ir::AtomFieldChange;
  // Only the new value goes into the update. If a run changes one field twice, the last change
  // stands: charge 0 to 1 and then 1 to 2 folds to charge 2, and the step over 1 is gone.
  // run_reads_back is what notices such a loss.
  std::visit(Overload{[&](const C::Element& x) { u.element = x.new_; },
                      [&](const C::IsotopeMass& x) { u.isotope_mass = x.new_; },
                      [&](const C::Charge& x) { u.charge = x.new_; },
                      [&](const C::ImplicitHydrogens& x) { u.implicit_hydrogens = x.new_; },
                      [&](const C::LonePairs& x) { u.lone_pairs = x.new_; },
                      [&](const C::UnpairedElectrons& x) {
                        // Count and multiplicity are one field of the update and are set together,
                        // so a later change replaces both.
                        u.unpaired_electrons = {x.new_.count, x.new_.multiplicity};
                      }},
             c.change);
}
void set_field(ir::BondUpdate& u, const ir::BondFieldChange& c) {
  using C = ir::BondFieldChange;
  std::visit(Overload{[&](const C::Order& x) { u.order = x.new_; }, [&](const C::Charge& x) { u.charge = x.new_; },
                      [&](const C::UnpairedElectrons& x) {
                        u.unpaired_electrons = {x.new_.count, x.new_.multiplicity};
                      }},
             c.change);
}
void set_field(ir::DativeBondUpdate& u, const ir::DativeBondFieldChange& c) {
  // Order is the one alternative handled here; std::get throws std::bad_variant_access if the
  // change holds another.
  u.order = std::get<ir::DativeBondFieldChange::Order>(c.change).new_;
}
template <class Tag>
void set_field(ir::ElectronSystemUpdate<Tag>& u, const ir::ElectronSystemFieldChange<Tag>& c) {
  using C = ir::ElectronSystemFieldChange<Tag>;
  std::visit(Overload{[&](const typename C::Electrons& x) { u.electrons = x.new_; },
                      [&](const typename C::Charge& x) { u.charge = x.new_; },
                      [&](const typename C::UnpairedElectrons& x) {
                        u.unpaired_electrons = {x.new_.count, x.new_.multiplicity};
                      }},
             c.change);
}
void set_field(ir::NoncovalentBondUpdate& u, const ir::NoncovalentBondFieldChange& c) {
  u.kind = std::get<ir::NoncovalentBondFieldChange::Kind_>(c.change).new_;
}
template <class Tag>
void set_field(ir::StereoEntityUpdate<Tag>& u, const ir::StereoFieldChange<Tag>& c) {
  // Like the plain fields, the configuration is taken from the new side of the change alone.
  const auto& to = std::get<typename ir::StereoFieldChange<Tag>::Configuration>(c.change).new_;
  // A target without a kind is stored as an explicit Undetermined. That differs from leaving the
  // configuration Unchanged, which gather_run tests for after its loop to decide whether a kind
  // has to be filled in.
  if (const auto* k = to.as_kinded())
    u.configuration = ir::StereoConfigurationUpdate::Kinded{k->kind, k->coset};
  else
    u.configuration = ir::StereoConfigurationUpdate::Undetermined{};
}

// The undetermined value of a payload's key: the sub-key kept, the value
// open. An update entry holding it removes the key.
template <class P>
  requires requires { P::undetermined(); }
// Serves the payloads that have an undetermined value of their own and no sub-key to keep.
P undetermined_payload(const P&) {
  return P::undetermined();
}
// This overload and the three after it are not templates, so they are preferred over the template
// above for their payload types. That keeps the scope, permutation or pair, without which the
// entry would no longer say which key it opens.
ir::RingMembershipForm undetermined_payload(const ir::RingMembershipForm& p) {
  return {p.scope, ir::NumForm::undetermined()};
}
ir::LigandSymmetryForm undetermined_payload(const ir::LigandSymmetryForm& p) {
  return {p.permutation, ir::BooleanForm::undetermined()};
}
ir::FluxionalityForm undetermined_payload(const ir::FluxionalityForm& p) {
  return {p.permutation, ir::BooleanForm::undetermined()};
}
ir::TopicityForm undetermined_payload(const ir::TopicityForm& p) {
  return {p.pair, ir::TopicityRelationForm::undetermined()};
}
template <class Entry>
Entry undetermined_entry(const Entry& e) {
  // The visitor copies the alternative it is given and replaces only its value, so the result has
  // the same alternative and the same remaining members as the entry passed in.
  return std::visit(
      [](const auto& alt) -> Entry {
        auto open = alt;
        open.value = undetermined_payload(alt.value);
        return Entry(std::move(open));
      },
      e.node());
}

// The family's kind keyword and its update text.
template <class D>
struct Written;
// The expression is pasted into text(), where the update is called u. An argument with a comma
// outside parentheses would be split in two by the preprocessor, and the closing semicolon comes
// from the place of use.
#define VESK_WRITTEN(D, name_, fmt_expr)                                      \
  template <>                                                                 \
  struct Written<D> {                                                         \
    static constexpr std::string_view name = name_;                           \
    static std::string text(const typename D::Update& u) { return fmt_expr; } \
  }
VESK_WRITTEN(ir::AtomDelta, "atom", fmt_atom_update(u));
VESK_WRITTEN(ir::BondDelta, "bond", fmt_bond_update(u));
VESK_WRITTEN(ir::DativeBondDelta, "dative-bond", fmt_dative_bond_update(u));
VESK_WRITTEN(ir::AromaticSystemDelta, "aromatic-system", fmt_entity_update<AromaticSystemFamily>(u));
VESK_WRITTEN(ir::MulticenterBondDelta, "multicenter-bond", fmt_entity_update<MulticenterBondFamily>(u));
VESK_WRITTEN(ir::NoncovalentBondDelta, "noncovalent-bond", fmt_noncovalent_bond_update(u));
#undef VESK_WRITTEN
// The stereo families are spelled out because their formatters append to a string and report
// success as a result, which takes more than one expression. A failure stops the program rather
// than leaving a partial text in the document.
template <>
struct Written<ir::StereoAtomDelta> {
  static constexpr std::string_view name = "stereo-atom";
  static std::string text(const ir::StereoAtomUpdate& u) {
    std::string out;
    if (!fmt_stereo_atom_update(out, u)) stop("a Display implementation returned an error unexpectedly");
    return out;
  }
};
template <>
struct Written<ir::StereoBondDelta> {
  static constexpr std::string_view name = "stereo-bond";
  static std::string text(const ir::StereoBondUpdate& u) {
    std::string out;
    if (!fmt_stereo_bond_update(out, u)) stop("a Display implementation returned an error unexpectedly");
    return out;
  }
};

// The configuration kind of an lhs stereo entity, when it has one.
std::optional<ir::StereoKind> lhs_stereo_kind(const ir::Molecule* lhs, StereoAtomId id) {
  // The lhs is null when the deltas are rendered on their own, and the id of an added entity may
  // lie past the lhs count. Both cases give no kind, and the test has to come before the entity is
  // looked up.
  if (lhs == nullptr || id.index() >= lhs->stereo_atom_count()) return std::nullopt;
  if (const auto* k = lhs->stereo_atom(id).form->configuration.as_kinded()) return k->kind;
  return std::nullopt;
}
std::optional<ir::StereoKind> lhs_stereo_kind(const ir::Molecule* lhs, StereoBondId id) {
  if (lhs == nullptr || id.index() >= lhs->stereo_bond_count()) return std::nullopt;
  if (const auto* k = lhs->stereo_bond(id).form->configuration.as_kinded()) return k->kind;
  return std::nullopt;
}

// The update that the run of modifications of one entity starting at
// `start` folds into, and the position after the run.
template <class D>
struct Run {
  typename D::Update update{};
  // One past the last delta of the run, so it is also the position where the caller goes on.
  std::size_t end = 0;
};

template <class D>
Run<D> gather_run(std::span<const ir::Delta> deltas, std::size_t start, const ir::Molecule* lhs) {
  constexpr bool stereo = D::Family::stereo;
  // The pointer is dereferenced unchecked, so the delta at `start` must be of family D. It must
  // also be a modification: the first one meets none of the breaks that come before it is taken,
  // so the run holds at least one delta and a caller's loop moves forward. With an add or a
  // removal there, the end would equal `start`.
  const D& first = *deltas[start].template get_if<D>();
  const auto id = first.id();
  Run<D> run;
  typename D::Update& update = run.update;
  std::optional<ir::StereoKind> constraint_kind;  // of the run's constraint changes
  std::optional<ir::StereoKind> config_kind;      // set by the run's configuration change
  // Kept apart from constraint_kind because a constraint change may carry no kind; the run then
  // holds constraints although no kind is known for them.
  bool has_constraint = false;
  std::size_t i = start;
  for (; i < deltas.size(); ++i) {
    const D* d = deltas[i].template get_if<D>();
    // Only neighbouring deltas are folded. A delta of another family or entity ends the run, and
    // later changes of the same entity form a run of their own.
    if (d == nullptr || d->id() != id) break;
    if (const auto* m = d->template get_if<typename D::ModifyField>()) {
      // For the other families this branch is discarded at compile time, so the configuration
      // types it uses are needed only where the family is a stereo one.
      if constexpr (stereo) {
        const auto& to = std::get<0>(m->change.change).new_;
        const bool opens = to.kind() == ir::StereoConfigurationForm::Kind::Undetermined;
        // An undetermined configuration cannot carry constraint entries in
        // one update: such a change starts its own element when the run
        // holds constraint changes, and always ends the element. The entries
        // of one update are read under its kind: a configuration of another
        // kind than the run's constraint changes starts its own element too.
        if (opens && has_constraint) break;
        // With constraint changes of one kind gathered and a configuration of another kind next,
        // the loop stops before the configuration, which then opens the next element. If the run's
        // constraints named no kind, the configuration is accepted and its kind is remembered for
        // the constraint changes that follow.
        if (const auto* k = to.as_kinded()) {
          if (has_constraint && constraint_kind && *constraint_kind != k->kind) break;
          config_kind = k->kind;
        }
        set_field(update, m->change);
        // The change has already been put into the update, so it is counted before the loop ends.
        // Without the increment the same delta would be written again at the start of the next
        // run.
        if (opens) {
          ++i;
          break;
        }
      } else {
        set_field(update, m->change);
      }
    } else if (const auto* c = d->template get_if<typename D::ModifyConstraint>()) {
      if constexpr (stereo) {
        // The same rule seen from the constraint side: a change whose kind differs from the run's
        // configuration, or from an earlier constraint change, is left for the next element. A
        // change without a kind fits any run.
        if (c->kind && ((config_kind && *config_kind != *c->kind) || (constraint_kind && *constraint_kind != *c->kind)))
          break;
        // The first kind seen is kept; later ones that get past the test above are equal to it or
        // absent.
        if (!constraint_kind) constraint_kind = c->kind;
      }
      has_constraint = true;
      // A new value is set as it is. With only an old value the change is a removal, and its key
      // is written with an open value so that the text still names what is removed. With neither,
      // the delta belongs to the run but leaves the update as it was.
      if (c->new_)
        update.constraints.set(*c->new_);
      else if (c->old)
        update.constraints.set(undetermined_entry(*c->old));
    } else {
      break;
    }
  }
  if constexpr (stereo) {
    // Constraint entries are read under a kind, so an update that has some but no configuration
    // change gets a configuration with the kind alone and no coset. The run's own kind comes
    // first, then that of the lhs entity. If both are missing, the configuration stays Unchanged.
    if (has_constraint && update.configuration.kind() == ir::StereoConfigurationUpdate::Kind::Unchanged) {
      if (!constraint_kind) constraint_kind = lhs_stereo_kind(lhs, id);
      if (constraint_kind) update.configuration = ir::StereoConfigurationUpdate::Kinded{*constraint_kind, std::nullopt};
    }
  }
  run.end = i;
  return run;
}

// Writes the run of modifications of one entity that starts at `start` and
// returns the position after it.
template <class D>
std::size_t write_run(std::span<const ir::Delta> deltas, std::size_t start, const ReactionMetadata& meta,
                      const ir::Molecule* lhs, std::vector<Edn>& out) {
  // The whole run becomes one "modify" element holding the target's name and one update string,
  // however many deltas it covers.
  Run<D> run = gather_run<D>(deltas, start, lhs);
  const auto id = deltas[start].template get_if<D>()->id();
  out.push_back(
      delta_map(Written<D>::name, "modify", vec({lhs_name(id, meta), Edn::string(Written<D>::text(run.update))})));
  return run.end;
}

std::vector<Edn> write_deltas(std::span<const ir::Delta> deltas, const ReactionMetadata& meta,
                              const ir::Molecule* lhs) {
  std::vector<Edn> out;
  // An upper bound: a delta gives at most one element, and the deltas of a modification run share
  // one.
  out.reserve(deltas.size());
  std::size_t i = 0;
  while (i < deltas.size()) {
    const ir::Delta& delta = deltas[i];
    // Constraints have no id to be named by, so an add and a removal both write the full
    // constraint tree. They are dealt with before the visit, whose constraint case is there
    // because a visitor has to accept every alternative.
    if (const auto* c = delta.get_if<ir::ConstraintDelta>()) {
      Edn tree = ConstraintDsl::from_ir(c->constraint(), meta).to_edn();
      out.push_back(
          delta_map("constraint", c->kind() == ir::ConstraintDelta::Kind::Add ? "add" : "remove", std::move(tree)));
      ++i;
      continue;
    }
    // The visit returns the next position. With two changes of atom 0 followed by an added atom,
    // write_run returns 2 for the first delta and the add is handled at 2, which makes two
    // elements from three deltas.
    i = std::visit(Overload{[&](const ir::ConstraintDelta&) { return i + 1; },
                            [&]<class D>(const D& d) -> std::size_t {
                              switch (d.kind()) {
                                case D::Kind::Add:
                                  out.push_back(delta_map(Written<D>::name, "add",
                                                          add_entry(*d.template get_if<typename D::Add>(), meta)));
                                  return i + 1;
                                case D::Kind::Remove:
                                  // Only the name is written, not the incidence or attributes that
                                  // the removal carries. That is why in_document_form accepts a
                                  // removal only if it equals the one built from the lhs.
                                  out.push_back(delta_map(Written<D>::name, "remove", lhs_name(d.id(), meta)));
                                  return i + 1;
                                case D::Kind::ModifyField:
                                case D::Kind::ModifyConstraint: return write_run<D>(deltas, i, meta, lhs, out);
                              }
                              return i + 1;
                            }},
                   delta.node);
  }
  return out;
}

// --- Document form -----------------------------------------------------------------------

// The entities a reader knows at a point of the delta list: the lhs ones and
// those added so far (by the ids the list gives them).
class KnownEntities {
 public:
  // The lhs needs only a count for each family, since its ids run from 0 up to that count without
  // gaps.
  explicit KnownEntities(const ir::Molecule& lhs) : lhs_(ir::family_counts(lhs)) {}
  // Added ids are looked up in a set, as they may be any numbers before renumbering. Both arrays
  // are indexed by entity kind, so atom 3 and bond 3 are not confused.
  bool knows(const Entity& e) const {
    const auto k = static_cast<std::size_t>(e.kind());
    return e.number() < lhs_[k] || added_[k].contains(e.number());
  }
  void add(const Entity& e) { added_[static_cast<std::size_t>(e.kind())].insert(e.number()); }

  // One overload for each shape of incidence, so that in_document_form can ask the same question
  // for any family. No incidence means nothing is named.
  bool knows_all(const ir::NoIncidence&) const { return true; }
  bool knows_all(const ir::PairIncidence& i) const { return knows(Entity(i.atoms[0])) && knows(Entity(i.atoms[1])); }
  bool knows_all(const ir::DativeIncidence& i) const {
    return knows(Entity(i.acceptor)) && std::ranges::all_of(i.donors, [&](AtomId a) { return knows(Entity(a)); });
  }
  bool knows_all(const ir::MemberIncidence& i) const {
    return std::ranges::all_of(i.atoms, [&](AtomId a) { return knows(Entity(a)); });
  }
  template <class Site>
  bool knows_all(const ir::StereoIncidence<Site>& i) const {
    // The site's id type decides which family is looked up, while the ligands are looked up as
    // atoms.
    return knows(Entity(i.site)) &&
           std::ranges::all_of(i.ligands, [&](const auto& l) { return knows(Entity(l.atom_id)); });
  }

 private:
  std::array<std::uint64_t, ir::entity_kind_count> lhs_{};
  std::array<std::unordered_set<std::uint32_t>, ir::entity_kind_count> added_;
};

// Whether the run of modifications from `start` to `end`, an lhs entity's,
// is what its folded update gives against the lhs form.
template <class D>
bool run_reads_back(std::span<const ir::Delta> deltas, std::size_t start, std::size_t end, const ir::Molecule& lhs) {
  const auto id = deltas[start].template get_if<D>()->id();
  // The same `start` gives the same run as the caller found, so `end` must be the end that
  // gather_run returned for it.
  const auto read = D::for_update(id, detail::lhs_form(lhs, id), gather_run<D>(deltas, start, &lhs).update);
  // Number, content and order must all agree. Two charge changes 0 to 1 and 1 to 2 fold to charge
  // 2, and as the update no longer holds the 1, those two deltas cannot come back.
  if (read.size() != end - start) return false;
  for (std::size_t k = 0; k < read.size(); ++k)
    if (!(*deltas[start + k].template get_if<D>() == read[k])) return false;
  return true;
}

// Whether the deltas are those that reading their document gives back: every
// removal is the lhs entity as it stands, and every modify run is exactly the
// deltas that its update gives against the lhs form. A list built in code
// need not be: a field changed, changed again after another delta, a
// modification or removal of an entity the reaction adds, a removal after a
// change. Written as they stand, such deltas would read back as another
// reaction. Adds and constraint deltas read back as written when they name only
// entities known where they stand.
bool in_document_form(const ir::Reaction& reaction) {
  const std::span<const ir::Delta> deltas = reaction.deltas.entries();
  const ir::Molecule& lhs = reaction.lhs;
  // The reader resolves every name against the lhs and the entities added
  // before it: an add or a constraint may name only those.
  KnownEntities known(lhs);
  std::size_t i = 0;
  while (i < deltas.size()) {
    if (const auto* c = deltas[i].get_if<ir::ConstraintDelta>()) {
      // Starts true, so a constraint that names no entity passes; one unknown name turns it false
      // and it stays false for the rest of the walk.
      bool named_known = true;
      c->constraint().find_named([&](const Entity& e) {
        named_known = named_known && known.knows(e);
        return true;
      });
      if (!named_known) return false;
      ++i;
      continue;
    }
    const bool ok =
        std::visit(Overload{[&](const ir::ConstraintDelta&) { return true; },
                            [&]<class D>(const D& d) {
                              using Fam = ir::FamilyOf<typename D::Id>;
                              switch (d.kind()) {
                                case D::Kind::Add: {
                                  const auto& add = *d.template get_if<typename D::Add>();
                                  ++i;
                                  // The add must bring a new id and refer only to what is already
                                  // known. With three lhs atoms, a bond to atom 3 fails if it
                                  // stands before the add of atom 3 and passes after it. The
                                  // entity is recorded only after this test, so it cannot count as
                                  // known to itself.
                                  if (known.knows(Entity(add.id)) || !known.knows_all(add.incidence)) return false;
                                  known.add(Entity(add.id));
                                  return true;
                                }
                                case D::Kind::Remove:
                                  ++i;
                                  // The range test comes first so that lhs_removal is asked only
                                  // for an entity that the lhs has. It also turns down the removal
                                  // of an added entity whose id lies past the lhs.
                                  return d.id().index() < Fam::count(lhs) && d == D(detail::lhs_removal(lhs, d.id()));
                                case D::Kind::ModifyField:
                                case D::Kind::ModifyConstraint: {
                                  // The comparison needs the lhs form of the entity, so an id past
                                  // the lhs is refused before the run is gathered.
                                  if (d.id().index() >= Fam::count(lhs)) return false;
                                  const std::size_t start = i;
                                  // Moves the loop past the whole run; the deltas inside it are
                                  // judged together, not one by one.
                                  i = gather_run<D>(deltas, start, &lhs).end;
                                  return run_reads_back<D>(deltas, start, i, lhs);
                                }
                              }
                              return false;
                            }},
                   deltas[i].node);
    if (!ok) return false;
  }
  return true;
}

// --- Renumbering added entities -----------------------------------------------------------

// The ids the reader gives: per family, the k-th add delta introduces the
// lhs count plus k. Ids at or above the lhs count that no add introduces
// (a reaction that fails its integrity check) are moved past the added
// range, so that no reference is read back as another entity.
class Renumbering {
 public:
  // None when every add already has the id the reader would give it.
  static std::optional<Renumbering> of(const ir::Reaction& reaction) {
    const std::array<std::uint64_t, ir::entity_kind_count> lhs = ir::family_counts(reaction.lhs);
    // The first pass checks the ids and counts the adds. With three lhs atoms, adds numbered 3 and
    // 4 in this order need no map, while adds numbered 7 and 5 do.
    auto next = lhs;
    bool identity = true;
    for (const auto& d : reaction.deltas.entries()) {
      if (auto e = added_entity(d)) {
        auto& n = next[static_cast<std::size_t>(e->kind())];
        identity = identity && e->number() == n;
        ++n;
      }
    }
    if (identity) return std::nullopt;
    Renumbering r;
    r.lhs_ = lhs;
    // After the first pass this is the first number past the added range: 5 for three lhs atoms
    // and two added ones.
    r.fresh_ = next;
    // The second pass counts again from the lhs and hands out the numbers in list order: with
    // three lhs atoms, 7 becomes 3 and 5 becomes 4.
    auto counter = lhs;
    for (const auto& d : reaction.deltas.entries()) {
      if (auto e = added_entity(d)) {
        const auto k = static_cast<std::size_t>(e->kind());
        const auto to = static_cast<std::uint32_t>(counter[k]++);
        // An id below the lhs count gets no entry, because map() returns such ids unchanged. If an
        // id is added twice, the first entry stays, yet the counter has moved on, as each add
        // takes up a number.
        if (e->number() >= lhs[k]) r.maps_[k].try_emplace(e->number(), to);
      }
    }
    return r;
  }

  bool is_added(const Entity& e) const {
    const auto k = static_cast<std::size_t>(e.kind());
    return e.number() >= lhs_[k] && maps_[k].contains(e.number());
  }

  template <class Id>
  Id map(Id id) {
    return Id(map(Entity(id).kind(), id.value));
  }
  // Visiting the typed id sends it through the overload above, so the entity keeps its family and
  // only its number changes.
  Entity map(const Entity& e) {
    return std::visit([this](auto id) { return Entity(map(id)); }, e.node());
  }

 private:
  std::uint32_t map(EntityKind kind, std::uint32_t id) {
    const auto k = static_cast<std::size_t>(kind);
    if (id < lhs_[k]) return id;
    // An id that is not in the table gets the next number past the added range and is remembered,
    // so later references to it agree. This is why map() is not const.
    auto [it, fresh] = maps_[k].try_emplace(id, 0);
    // The counter has 64 bits and is capped before the cast; otherwise it could wrap round to a
    // low number that belongs to an lhs entity.
    if (fresh) it->second = static_cast<std::uint32_t>(std::min<std::uint64_t>(fresh_[k]++, UINT32_MAX));
    return it->second;
  }

  std::array<std::uint64_t, ir::entity_kind_count> lhs_{};
  std::array<std::uint64_t, ir::entity_kind_count> fresh_{};
  std::array<std::unordered_map<std::uint32_t, std::uint32_t>, ir::entity_kind_count> maps_;
};

// These overloads rename ids in place and follow the same incidence shapes as KnownEntities.
// Nothing is sorted, so the atoms keep their positions.
void map_incidence(ir::NoIncidence&, Renumbering&) {}
void map_incidence(ir::PairIncidence& i, Renumbering& r) {
  for (auto& a : i.atoms) a = r.map(a);
}
void map_incidence(ir::DativeIncidence& i, Renumbering& r) {
  for (auto& a : i.donors) a = r.map(a);
  i.acceptor = r.map(i.acceptor);
}
void map_incidence(ir::MemberIncidence& i, Renumbering& r) {
  for (auto& a : i.atoms) a = r.map(a);
}
template <class Site>
void map_incidence(ir::StereoIncidence<Site>& i, Renumbering& r) {
  // The site is mapped in its own family and the ligands as atoms, so an atom and a bond with the
  // same number each get the right replacement.
  i.site = r.map(i.site);
  for (auto& l : i.ligands) l.atom_id = r.map(l.atom_id);
}

// The reaction's deltas and metadata with the added entities renumbered.
struct Renumbered {
  ir::Deltas deltas;
  ReactionMetadata metadata;
};

Renumbered renumber(const ir::Reaction& reaction, const ReactionMetadata& meta, Renumbering& r) {
  // The deltas are copied, which leaves the caller's reaction untouched. The metadata starts with
  // the lhs part alone; keywords and aliases are added at the end, once the new numbers are
  // settled.
  Renumbered out{reaction.deltas, ReactionMetadata(meta.lhs())};
  // Added noncovalent bonds whose ends change order: constraints that read
  // the ends in stored order follow them.
  std::vector<NoncovalentBondId> swapped;
  for (auto& d : out.deltas.entries_mut()) {
    // The first pass renames the entities and collects `swapped`. Constraints wait for the second
    // pass, because one may name a noncovalent bond whose add has to be looked at first.
    std::visit(Overload{[](ir::ConstraintDelta&) {},
                        [&]<class D>(D& fd) {
                          std::visit(Overload{[&](typename D::Add& a) {
                                                if constexpr (std::is_same_v<D, ir::NoncovalentBondDelta>) {
                                                  const auto [x, y] = a.incidence.atoms;
                                                  // Compares the order of the ends before and after
                                                  // mapping. Ends 7 and 5 that become 3 and 4 were
                                                  // descending and are now ascending, so the bond is
                                                  // noted. This has to happen before the id and
                                                  // incidence are overwritten, as the list holds old
                                                  // ids; a pair of equal ends has no order to change.
                                                  if (x != y && (x < y) != (r.map(x) < r.map(y)))
                                                    swapped.push_back(a.id);
                                                }
                                                a.id = r.map(a.id);
                                                map_incidence(a.incidence, r);
                                              },
                                              [&](typename D::Remove& x) {
                                                x.id = r.map(x.id);
                                                map_incidence(x.incidence, r);
                                              },
                                              [&](auto& m) { m.id = r.map(m.id); }},
                                     fd.node);
                        }},
               d.node);
  }
  std::ranges::sort(swapped);
  // Each constraint gets a remapping of its own, filled with just the entities it names. An entity
  // named twice is entered once, and an lhs entity is mapped to itself.
  for (auto& d : out.deltas.entries_mut()) {
    auto* c = std::get_if<ir::ConstraintDelta>(&d.node);
    if (c == nullptr) continue;
    ir::IdRemapping m;
    m.swapped_noncovalent_bonds = swapped;
    c->constraint().find_named([&](const Entity& e) {
      std::visit(Overload{[&](AtomId id) { m.atoms.try_emplace(id, r.map(id)); },
                          [&](BondId id) { m.bonds.try_emplace(id, r.map(id)); },
                          [&](DativeBondId id) { m.dative_bonds.try_emplace(id, r.map(id)); },
                          [&](AromaticSystemId id) { m.aromatic_systems.try_emplace(id, r.map(id)); },
                          [&](MulticenterBondId id) { m.multicenter_bonds.try_emplace(id, r.map(id)); },
                          [&](NoncovalentBondId id) { m.noncovalent_bonds.try_emplace(id, r.map(id)); },
                          [&](StereoAtomId id) { m.stereo_atoms.try_emplace(id, r.map(id)); },
                          [&](StereoBondId id) { m.stereo_bonds.try_emplace(id, r.map(id)); }},
                 e.node());
      return true;
    });
    ir::Constraint renamed = ir::Constraint(c->constraint()).remap(m);
    // The delta is built anew around the renamed constraint with the same operation as before, so
    // an add stays an add and a removal a removal.
    if (c->kind() == ir::ConstraintDelta::Kind::Add)
      *c = ir::ConstraintDelta::Add{std::move(renamed)};
    else
      *c = ir::ConstraintDelta::Remove{std::move(renamed)};
  }
  // Delta keywords follow their entities; a keyword of an entity that no add
  // introduces names nothing in the document and is left out.
  for (const auto& [entity, kw] : meta.delta_keywords()) {
    // The keyword is stored under the new number because add_entry looks it up by the renumbered
    // id. Under the old number it could be missed or end up on another entity.
    if (r.is_added(entity)) (void)out.metadata.set_delta_keyword(r.map(entity), kw);
  }
  // An alias stands for an atom's attributes and holds no id, so it is copied without mapping.
  for (const auto& [name, atom] : meta.reaction_atom_aliases()) (void)out.metadata.add_atom_alias(name, atom);
  return out;
}

}  // namespace

// Gives the start of the last run if everything from `from` on is modification runs that read
// back, and nothing as soon as an add, a removal, a constraint or a run that differs turns up.
// With runs at 2 to 4 and 4 to 5 and `from` 2, the result is 4. If no deltas are left, the result
// is `from` itself.
std::optional<std::size_t> detail::modify_runs_read_back(std::span<const ir::Delta> deltas, std::size_t from,
                                                         const ir::Molecule& lhs) {
  std::size_t last = from;
  std::size_t i = from;
  while (i < deltas.size()) {
    const std::size_t start = i;
    const bool ok =
        std::visit(Overload{[&](const ir::ConstraintDelta&) {
                              ++i;
                              return false;
                            },
                            [&]<class D>(const D& d) {
                              if (d.kind() != D::Kind::ModifyField && d.kind() != D::Kind::ModifyConstraint) {
                                ++i;
                                return false;
                              }
                              i = gather_run<D>(deltas, start, &lhs).end;
                              return run_reads_back<D>(deltas, start, i, lhs);
                            }},
                   deltas[start].node);
    if (!ok) return std::nullopt;
    last = start;
  }
  return last;
}

// Puts the deltas from `from` to the end into the order in which reading their update gives them,
// and returns where each came from, counted from `from`. If the run stands as B, A and reads back
// as A, B, the result is 1, 0. Nothing is returned, and the span is left unchanged, if the rest is
// not a single modification run of one lhs entity or reads back with other content.
std::optional<std::vector<std::size_t>> detail::reorder_run_as_read_back(std::span<ir::Delta> deltas, std::size_t from,
                                                                         const ir::Molecule& lhs) {
  if (from >= deltas.size()) return std::nullopt;
  // The deltas read back, in their order, and where each stands in the run.
  struct Reordered {
    std::vector<ir::Delta> read;
    std::vector<std::size_t> origin;
  };
  auto reordered =
      std::visit(Overload{[](const ir::ConstraintDelta&) -> std::optional<Reordered> { return std::nullopt; },
                          [&]<class D>(const D& first) -> std::optional<Reordered> {
                            if (first.kind() != D::Kind::ModifyField && first.kind() != D::Kind::ModifyConstraint)
                              return std::nullopt;
                            const auto id = first.id();
                            if (id.index() >= ir::FamilyOf<typename D::Id>::count(lhs)) return std::nullopt;
                            const Run<D> run = gather_run<D>(deltas, from, &lhs);
                            // The run must reach the end of the span; otherwise deltas of a second
                            // run would be left out of the reordering.
                            if (run.end != deltas.size()) return std::nullopt;
                            auto read = D::for_update(id, detail::lhs_form(lhs, id), run.update);
                            const std::size_t n = deltas.size() - from;
                            // With equal numbers, finding a separate partner for each delta read
                            // back proves that the two lists differ in order at most.
                            if (read.size() != n) return std::nullopt;
                            // Each delta read back is one of the run's, each taken once.
                            Reordered out;
                            out.origin.resize(n);
                            std::vector<bool> taken(n, false);
                            for (std::size_t k = 0; k < n; ++k) {
                              std::size_t j = 0;
                              while (j < n && (taken[j] || !(*deltas[from + j].template get_if<D>() == read[k]))) ++j;
                              if (j == n) return std::nullopt;
                              taken[j] = true;
                              out.origin[k] = j;
                              out.read.emplace_back(std::move(read[k]));
                            }
                            return out;
                          }},
                 deltas[from].node);
  if (!reordered) return std::nullopt;
  // The span is written only here, after all matches were found. The deltas read back equal the
  // ones they replace, so only the order changes.
  std::ranges::move(reordered->read, deltas.begin() + static_cast<std::ptrdiff_t>(from));
  return std::move(reordered->origin);
}

std::vector<Edn> render_deltas(std::span<const ir::Delta> deltas, const ReactionMetadata& metadata) {
  // Without an lhs, the kind for stereo constraint changes can come only from the run itself. The
  // deltas are neither normalized nor renumbered on this path, so ids and keywords appear as
  // given.
  return write_deltas(deltas, metadata, nullptr);
}

Edn render_reaction_edn(const ir::Reaction& reaction, const ReactionMetadata& metadata) {
  auto doc = edn::EdnMap::with_capacity(3);
  doc.insert(keyword("lhs"), render_molecule_edn(reaction.lhs, metadata.lhs()));
  // Deltas that would not read back as themselves are written in their normal
  // form, which reads back as the same change; a list with no normal form (a
  // contradiction) has no meaning to keep and is written as it stands.
  std::optional<ir::Reaction> normal;
  if (!in_document_form(reaction)) {
    // normalize() works on a copy, so the caller's reaction stays as it was. The lhs is carried
    // over unchanged, which keeps the "lhs" entry already written valid for either list.
    if (auto n = ir::Deltas(reaction.deltas).normalize()) normal = ir::Reaction{reaction.lhs, std::move(*n)};
  }
  const ir::Reaction& written = normal ? *normal : reaction;
  std::vector<Edn> deltas;
  // Renumbering follows normalization because the new ids depend on which adds are in the list and
  // in what order, and that must be the list that is written.
  if (auto r = Renumbering::of(written)) {
    Renumbered renumbered = renumber(written, metadata, *r);
    // The renumbered deltas go with the renumbered metadata; the original keywords are filed under
    // the old ids.
    deltas = write_deltas(renumbered.deltas.entries(), renumbered.metadata, &written.lhs);
  } else {
    deltas = write_deltas(written.deltas.entries(), metadata, &written.lhs);
  }
  doc.insert(keyword("deltas"), Edn::vector(std::move(deltas)));
  // The key is left out when there are no aliases. Otherwise names and atom strings alternate in
  // one flat vector, two items for each alias, in the order the metadata holds them.
  if (!metadata.reaction_atom_aliases().empty()) {
    std::vector<Edn> aliases;
    aliases.reserve(2 * metadata.reaction_atom_aliases().size());
    for (const auto& [name, atom] : metadata.reaction_atom_aliases()) {
      aliases.push_back(keyword(name));
      aliases.push_back(Edn::string(fmt_atom(atom.form)));
    }
    doc.insert(keyword("atom-aliases"), Edn::vector(std::move(aliases)));
  }
  return Edn(std::move(doc));
}

}  // namespace vesk::notation
