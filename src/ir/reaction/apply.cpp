/*
 * Turns a reaction and a host molecule into derivations, either at the matches a substructure
 * search finds or at one match the caller supplies. The search path validates the reaction once in
 * application_deltas, which also folds its delta list to normal form; the iterator then walks the
 * match list with a cursor and reuses those deltas at each match. The single-match path instead
 * tests the caller's correspondence against the one its atom map induces, then normalizes the
 * deltas itself. Both paths end in apply_at_canonical. A reaction or search that cannot be used
 * gives an ApplyPreconditionError, a failure at a match an ApplyError.
 */
#include "vesk/ir/reaction/apply.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <variant>

#include "vesk/base/stop.hpp"
#include "vesk/ir/editor/split.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/ir/reaction/dpo.hpp"
#include "vesk/ir/reaction/fault.hpp"
#include "vesk/ir/reaction/integrity.hpp"

namespace vesk::ir {

namespace {

ApplyPreconditionError inconsistent_deltas() {
  return ApplyPreconditionError{ApplyPreconditionError::InconsistentDeltas{}};
}

// An empty set is refused as well as one with an index at or past count: for count 2, {0} and {0,
// 1} pass while {} and {2} fail.
bool set_is_valid(const U32Set& set, std::size_t count) {
  return !set.empty() && std::ranges::all_of(set, [count](std::uint32_t k) { return k < count; });
}

// The kind of the lhs stereo entity a delta names, when the lhs has it with a
// kinded configuration.
template <class Views, class Id>
std::optional<StereoKind> lhs_kind(const Views& views, Id id) {
  const auto v = views.get(id);
  if (!v) return std::nullopt;
  if (const auto* k = v->form->configuration.as_kinded()) return k->kind;
  return std::nullopt;
}

std::optional<StereoKind> kind_of(const StereoConfigurationForm& c) {
  if (const auto* k = c.as_kinded()) return k->kind;
  return std::nullopt;
}

// The stereo domain rules for one family's delta.
template <class D, class Views>
bool stereo_delta_is_valid(const D& d, const Views& lhs_views) {
  const auto known = lhs_kind(lhs_views, d.id());
  // A conflict needs two known kinds. An entity the lhs lacks, or holds without a kind, leaves
  // known empty, and then any kind fits.
  const auto fits = [&known](const StereoConfigurationForm& c) {
    const auto k = kind_of(c);
    return !k || !known || *k == *known;
  };
  switch (d.kind()) {
    case D::Kind::Add: return configuration_is_valid(std::get<typename D::Add>(d.node).attributes.configuration);
    case D::Kind::Remove: {
      const auto& c = std::get<typename D::Remove>(d.node).attributes.configuration;
      return configuration_is_valid(c) && fits(c);
    }
    case D::Kind::ModifyField: {
      const auto& c = std::get<0>(std::get<typename D::ModifyField>(d.node).change.change);
      if (!configuration_is_valid(c.old) || !configuration_is_valid(c.new_)) return false;
      const auto old_kind = kind_of(c.old);
      const auto new_kind = kind_of(c.new_);
      // fits compares with the lhs alone. When the lhs kind is unknown it passes both sides, so
      // this line is what catches a change from one kind to another.
      if (old_kind && new_kind && *old_kind != *new_kind) return false;
      return fits(c.old) && fits(c.new_);
    }
    case D::Kind::ModifyConstraint: return true;
  }
  return true;
}

// Whether the match's correspondence of one family equals the induced one;
// otherwise the entity to name.
template <class Id>
std::optional<Id> first_difference(const graph::Correspondence<Id>& given, const graph::Correspondence<Id>& induced) {
  // The counts are compared too, because the pairs do not show entities left without a partner:
  // equal pairs with right counts of 5 and 6 describe different hosts.
  if (given.matched_pairs() == induced.matched_pairs() && given.left_count() == induced.left_count() &&
      given.right_count() == induced.right_count())
    return std::nullopt;
  // Both directions are needed. This loop finds a pair of given that induced lacks or maps
  // elsewhere; the next finds a pair induced has and given lacks.
  for (const auto& [l, r] : given.matched_pairs()) {
    const auto other = induced.right_of(l);
    if (!other || *other != r) return l;
  }
  for (const auto& [l, r] : induced.matched_pairs()) {
    const auto other = given.right_of(l);
    if (!other || *other != r) return l;
  }
  // Reached when neither loop finds a differing pair, as when just the counts differ. No pair is
  // to blame then, so id 0 is reported.
  return Id(0);
}

ApplyError inconsistent(Entity e) { return ApplyError{ApplyError::InconsistentCorrespondence{e}}; }

// The stereo family of a match: one image per lhs entity, distinct, present
// in the host, sited on the image of the lhs site.
template <class Id, class SiteMap, class GetLhs, class GetHost>
std::optional<Id> stereo_mismatch(const graph::Correspondence<Id>& given, std::size_t lhs_count, std::size_t host_count,
                                  const SiteMap& sites, GetLhs&& lhs_site, GetHost&& host_site) {
  // The correspondence must be sized for this lhs and this host before its ids mean anything. A
  // mismatch concerns the family as a whole and is reported as id 0, even when the lhs has no
  // entity of the family.
  if (given.left_count() != lhs_count || given.right_count() != host_count || given.len() != lhs_count) return Id(0);
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(lhs_count);
  for (std::uint32_t i = 0; i < lhs_count; ++i) {
    const Id s(i);
    const auto t = given.right_of(s);
    // The order of the tests matters: the image must exist and lie below host_count before
    // host_site looks it up. insert gives false for a host entity already taken, so images 4, 7, 4
    // fail at the third lhs entity, id 2.
    if (!t || t->index() >= host_count || !seen.insert(t->value).second) return s;
    // sites is the atom correspondence for stereo atoms and the bond correspondence for stereo
    // bonds, so the comparison is made in the id type of the site.
    const auto site_image = sites.right_of(lhs_site(s));
    if (!site_image || *site_image != host_site(*t)) return s;
  }
  return std::nullopt;
}

}  // namespace

// Walks from the outermost wrapper inwards with a loop in place of recursion. Swap and Mirror put
// no demand of their own on the term, Apply must fit the space, and the leaf at the bottom
// decides. In a space of 2 cosets, a Mirror over the literal 1 passes and a Mirror over the
// literal 2 fails.
bool term_is_valid(StereoKind kind, const StereoTerm& term) {
  const chem::CosetSpace& space = kind.space();
  const std::size_t count = space.coset_count();
  const StereoTerm* t = &term;
  while (true) {
    switch (t->kind()) {
      case StereoTerm::Kind::Swap:
      case StereoTerm::Kind::Mirror: t = t->child(); continue;
      case StereoTerm::Kind::Apply: {
        const Permutation& p = t->get_if<StereoTerm::Apply>()->permutation;
        if (p.degree != space.degree()) return false;
        // A permutation of the right degree may still lack an image for some coset. Each coset is
        // tried, because the leaf that fixes the actual value has not been reached yet.
        for (std::uint32_t k = 0; k < count; ++k)
          if (!space.reindex(k, p)) return false;
        t = t->child();
        continue;
      }
      case StereoTerm::Kind::Lit: return t->get_if<StereoTerm::Lit>()->coset < count;
      case StereoTerm::Kind::LitSet: return set_is_valid(t->get_if<StereoTerm::LitSet>()->set, count);
      case StereoTerm::Kind::Var: {
        // A variable without an admitted set is unrestricted and passes. One with a set follows
        // the LitSet rule, so an empty admitted set is refused.
        const auto& admitted = t->get_if<StereoTerm::Var>()->var->admitted;
        return !admitted || set_is_valid(*admitted, count);
      }
    }
    return false;
  }
}

// A coset index has a range only within the space of a kind, so a configuration without a kind
// passes. Callers rely on the reverse as well: a false result means the configuration has a kind.
bool configuration_is_valid(const StereoConfigurationForm& configuration) {
  const auto* k = configuration.as_kinded();
  if (!k) return true;
  const std::size_t count = k->kind.space().coset_count();
  const StereoCoset& c = k->coset;
  switch (c.kind()) {
    case StereoCoset::Kind::Undetermined: return true;
    case StereoCoset::Kind::Lit: return c.get_if<StereoCoset::Lit>()->coset < count;
    case StereoCoset::Kind::LitSet: return set_is_valid(c.get_if<StereoCoset::LitSet>()->set, count);
    case StereoCoset::Kind::Term: return term_is_valid(k->kind, c.get_if<StereoCoset::Term>()->term);
  }
  return false;
}

// Stops at the first failure and does not say where it was. ReactionApplicationIter::new_ turns to
// product_fault when it needs the position.
bool stereo_delta_domains_are_valid(const Reaction& reaction) {
  const Molecule& lhs = reaction.lhs;
  for (const StereoAtomView v : lhs.stereo_atom_views().iter())
    if (!configuration_is_valid(v.form->configuration)) return false;
  for (const StereoBondView v : lhs.stereo_bond_views().iter())
    if (!configuration_is_valid(v.form->configuration)) return false;
  const StereoAtomViews atoms = lhs.stereo_atom_views();
  const StereoBondViews bonds = lhs.stereo_bond_views();
  for (const Delta& d : reaction.deltas.entries()) {
    if (const auto* s = d.get_if<StereoAtomDelta>()) {
      if (!stereo_delta_is_valid(*s, atoms)) return false;
    } else if (const auto* b = d.get_if<StereoBondDelta>()) {
      if (!stereo_delta_is_valid(*b, bonds)) return false;
    }
  }
  return true;
}

// The first failing check decides the error, so the order of the steps is part of the behaviour.
// The last two steps count on the earlier ones: the dangling check requires removed atom ids to
// lie in the lhs, and product_fault_of_checked repeats neither the lhs check nor the list check.
std::expected<Deltas, ApplyPreconditionError> application_deltas(const Reaction& reaction) {
  if (!stereo_delta_domains_are_valid(reaction)) return std::unexpected(inconsistent_deltas());
  // normalize works on a copy, which leaves the stored list intact for the checks below that read
  // it.
  auto normalized = Deltas(reaction.deltas).normalize();
  if (!normalized) return std::unexpected(inconsistent_deltas());
  if (check_integrity(reaction.lhs)) return std::unexpected(inconsistent_deltas());
  // The stored list, not the normal form, is read against the lhs.
  if (auto checked = ReactionIntegrityCheck::check(reaction.lhs, reaction.deltas); !checked) {
    using K = ReactionIntegrityError::Kind;
    const ReactionIntegrityError& e = checked.error();
    switch (e.kind()) {
      case K::InvalidLhs: return std::unexpected(inconsistent_deltas());
      case K::UnavailableEntity:
        return std::unexpected(ApplyPreconditionError{ApplyPreconditionError::UnavailableEntity{
            std::get<ReactionIntegrityError::UnavailableEntity>(e.error).entity}});
      case K::IncidenceMismatch:
        return std::unexpected(ApplyPreconditionError{ApplyPreconditionError::IncidenceMismatch{
            std::get<ReactionIntegrityError::IncidenceMismatch>(e.error).entity}});
    }
    return std::unexpected(inconsistent_deltas());
  }
  // The dangling condition is judged on the normal form, the same list that is returned for use at
  // the matches.
  if (auto dpo = check_reaction_dpo(reaction.lhs, *normalized); !dpo)
    return std::unexpected(ApplyPreconditionError{ApplyPreconditionError::InvalidReaction{dpo.error().message()}});
  // A reaction whose product side can never be a molecule is refused here,
  // naming the delta at fault, rather than failing at every match.
  if (auto fault = product_fault_of_checked(reaction))
    return std::unexpected(ApplyPreconditionError{ApplyPreconditionError::InvalidReaction{fault->message()}});
  return std::move(*normalized);
}

// The search runs to its end here, so the match limit and the search budget fail in this call and
// not in next(). The reaction and the host are moved into the iterator last, after the search has
// read them.
std::expected<ReactionApplicationIter, ApplyPreconditionError> ReactionApplicationIter::new_(
    Reaction reaction, Molecule host, const SubstructureSearchConfig& config, std::optional<std::uint64_t> match_limit,
    std::optional<std::uint64_t> search_budget) {
  auto normalized = application_deltas(reaction);
  // A stereo delta out of its domain is named the way a product side that
  // can never be a molecule is.
  if (!normalized) {
    // Several checks end in InconsistentDeltas, so the domain check is run again to tell a stereo
    // domain failure from the rest. The detailed message is used when the fault has a position; a
    // fault of the lhs itself has none and keeps the general error.
    if (normalized.error().kind() == ApplyPreconditionError::Kind::InconsistentDeltas &&
        !stereo_delta_domains_are_valid(reaction)) {
      if (auto fault = product_fault(reaction); fault && fault->position)
        return std::unexpected(ApplyPreconditionError{ApplyPreconditionError::InvalidReaction{fault->message()}});
    }
    return std::unexpected(std::move(normalized.error()));
  }
  auto matches = substructure_matches(reaction.lhs, host, config, match_limit, search_budget);
  if (!matches) {
    const SubstructureMatchError& e = matches.error();
    switch (e.kind()) {
      case SubstructureMatchError::Kind::MoleculeScopeConstraints:
        return std::unexpected(ApplyPreconditionError{ApplyPreconditionError::PatternConstraints{
            std::get<SubstructureMatchError::MoleculeScopeConstraints>(e.error).count}});
      case SubstructureMatchError::Kind::MatchLimit: {
        const auto& m = std::get<SubstructureMatchError::MatchLimit>(e.error);
        return std::unexpected(
            ApplyPreconditionError{ApplyPreconditionError::MatchLimit{m.limit, m.pattern_atoms, m.host_atoms}});
      }
      case SubstructureMatchError::Kind::SearchBudget: {
        const auto& b = std::get<SubstructureMatchError::SearchBudget>(e.error);
        return std::unexpected(
            ApplyPreconditionError{ApplyPreconditionError::SearchBudget{b.budget, b.pattern_atoms, b.host_atoms}});
      }
    }
    stop("unknown substructure match error");
  }
  return ReactionApplicationIter(std::move(reaction), std::move(host), std::move(*normalized), std::move(*matches));
}

// A derivation is returned, an error that skips its match moves on to the next one, and another
// error is returned once and ends the sequence, even with matches left. The cursor advances before
// the application, so no match is tried twice. If match 0 is skipped and match 1 succeeds, the
// first call returns match 1 and leaves cursor_ at 2.
std::optional<ReactionApplicationIter::Item> ReactionApplicationIter::next() {
  if (done_) return std::nullopt;
  while (cursor_ < matches_.size()) {
    const MoleculeCorrespondence& match = matches_[cursor_++];
    auto r = apply_at_canonical(reaction_, host_, match, normalized_deltas_);
    if (r) return Item(std::move(*r));
    if (r.error().skips_match()) continue;
    done_ = true;
    return Item(std::unexpect, std::move(r.error()));
  }
  return std::nullopt;
}

std::optional<ReactionProductsIter::Item> ReactionProductsIter::next() {
  auto item = inner_.next();
  // An empty item is the end of the sequence; an item without a value carries an error. The outer
  // test has to come first.
  if (!item) return std::nullopt;
  if (!*item) return Item(std::unexpect, std::move(item->error()));
  std::vector<Molecule> components;
  // The correspondence that split pairs with each component is dropped, so the products do not
  // tell which atoms of the rhs they came from.
  for (auto& [component, correspondence] : split((*item)->rhs)) components.push_back(std::move(component));
  return Item(std::move(components));
}

// Both arguments are copied, because new_ takes them by value. The match limit and the search
// budget are left at their defaults.
std::expected<ReactionApplicationIter, ApplyPreconditionError> apply(const Reaction& reaction, const Molecule& host,
                                                                     const SubstructureSearchConfig& config) {
  return ReactionApplicationIter::new_(reaction, host, config);
}

// The match comes from the caller, so it is tested family by family before use. Atoms go first
// because the relation families are induced from them, and the stereo families go last because
// their sites are atoms and bonds.
std::expected<ReactionDerivation, ApplyError> apply_at(const Reaction& reaction, const Molecule& host,
                                                       const MoleculeCorrespondence& match) {
  const Molecule& lhs = reaction.lhs;
  const auto& atoms = match.atoms;
  const std::size_t lhs_atoms = lhs.atom_count();
  if (atoms.left_count() != lhs_atoms || atoms.right_count() != host.atom_count() || atoms.len() != lhs_atoms)
    return std::unexpected(inconsistent(Entity(AtomId(0))));
  {
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(lhs_atoms);
    // Shows that the atom map is total, in range and one to one before induce reads it.
    for (std::uint32_t i = 0; i < lhs_atoms; ++i) {
      const auto image = atoms.right_of(AtomId(i));
      if (!image || image->index() >= host.atom_count() || !seen.insert(image->value).second)
        return std::unexpected(inconsistent(Entity(AtomId(i))));
    }
  }
  const auto induced = MoleculeCorrespondence::induce(lhs, host, atoms);
  // No single atom can be named when the map as a whole induces nothing, so atom 0 is reported.
  if (!induced) return std::unexpected(inconsistent(Entity(AtomId(0))));
  if (const auto id = first_difference(match.bonds, induced->bonds)) return std::unexpected(inconsistent(Entity(*id)));
  if (const auto id = first_difference(match.dative_bonds, induced->dative_bonds))
    return std::unexpected(inconsistent(Entity(*id)));
  if (const auto id = first_difference(match.aromatic_systems, induced->aromatic_systems))
    return std::unexpected(inconsistent(Entity(*id)));
  if (const auto id = first_difference(match.multicenter_bonds, induced->multicenter_bonds))
    return std::unexpected(inconsistent(Entity(*id)));
  if (const auto id = first_difference(match.noncovalent_bonds, induced->noncovalent_bonds))
    return std::unexpected(inconsistent(Entity(*id)));
  if (const auto id = stereo_mismatch(
          match.stereo_atoms, lhs.stereo_atom_count(), host.stereo_atom_count(), atoms,
          [&lhs](StereoAtomId s) { return lhs.stereo_atom(s).site; },
          [&host](StereoAtomId t) { return host.stereo_atom(t).site; }))
    return std::unexpected(inconsistent(Entity(*id)));
  // match.bonds can serve as the site map because it has been shown above to equal the induced
  // bonds.
  if (const auto id = stereo_mismatch(
          match.stereo_bonds, lhs.stereo_bond_count(), host.stereo_bond_count(), match.bonds,
          [&lhs](StereoBondId s) { return lhs.stereo_bond(s).site; },
          [&host](StereoBondId t) { return host.stereo_bond(t).site; }))
    return std::unexpected(inconsistent(Entity(*id)));
  // Normalizing after the match tests means that a bad match is reported ahead of deltas that do
  // not fold.
  auto normalized = Deltas(reaction.deltas).normalize();
  if (!normalized) return std::unexpected(ApplyError{ApplyError::InconsistentDeltas{}});
  return apply_at_canonical(reaction, host, match, std::move(*normalized));
}

}  // namespace vesk::ir
