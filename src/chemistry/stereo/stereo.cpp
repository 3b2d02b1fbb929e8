// Stereo perception and the stereo step.

#include "vesk/chemistry/stereo/stereo.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

namespace {

using LigandKind = graph::StereoLigandKind;
using ir::StereoKind;

// Without a model the atom is rejected before the scope is read. An element that is not a literal
// is rejected too, even when the scope would take any element.
bool eligible(const std::optional<StereoKindModel>& model, const ir::AtomForm& f) {
  if (!model) return false;
  const auto* lit = f.element.get_if<ir::ElementForm::Lit>();
  return lit != nullptr && model->scope.contains(lit->element);
}

// The implicit hydrogen, else the lone pair, that an atom lends its frame.
std::optional<StereoLigand> virtual_ligand(const ir::AtomForm& f, AtomId atom) {
  // An open hydrogen count ends the search at once. The lone pair is not tried, because the count
  // could still turn out to be 1 or more, and a hydrogen takes precedence.
  const auto h = f.implicit_hydrogens.as_lit();
  if (!h) return std::nullopt;
  // A virtual ligand carries the id of the atom that lends it; only its kind tells it apart from
  // that atom as a real neighbour.
  if (*h >= 1) return StereoLigand{atom, LigandKind::ImplicitHydrogen};
  const auto lp = f.lone_pairs.as_lit();
  if (lp && *lp >= 1) return StereoLigand{atom, LigandKind::LonePair};
  return std::nullopt;
}

// Whether an atom with two neighbours lends its frame a hydrogen and a lone
// pair: it donates across a dative bond, holds exactly one implicit hydrogen
// and at least one lone pair, each a literal.
bool lends_hydrogen_and_lone_pair(const ir::Molecule& m, const ir::AtomForm& f, AtomId atom) {
  const auto h = f.implicit_hydrogens.as_lit();
  const auto lp = f.lone_pairs.as_lit();
  // The hydrogen count must be exactly 1 here, while virtual_ligand accepts 1 or more: with two
  // neighbours, one hydrogen and one lone pair fill exactly four places.
  if (!h || *h != 1 || !lp || *lp < 1) return false;
  const auto donated = ir::donated_pairs(m, atom).as_lit();
  return donated && *donated >= 1;
}

template <class Form>
Form kinded_form(StereoKind kind, const ir::StereoCoset& coset) {
  return Form{ir::StereoConfigurationForm::kinded(kind, coset), {}};
}

// Keeps the ligands in their given order, since a coset has meaning only against the positions of
// its frame.
std::vector<ir::LigandHandle> ligand_handles(std::span<const StereoLigand> ligands) {
  std::vector<ir::LigandHandle> out;
  out.reserve(ligands.size());
  for (const StereoLigand& l : ligands) out.emplace_back(ir::AtomHandle::id(l.atom_id), l.kind);
  return out;
}

// One family's derivation (atoms or bonds), shared by both.
template <class Flag, class Derived, class View, class Id, class SiteId>
void derive_family(std::size_t site_count, std::size_t entity_count, auto&& flag_of, auto&& derive_one, auto&& view_of,
                   std::vector<Derived>& derived, std::vector<StereoInconsistency>& found,
                   auto&& unrealizable_constraint, auto&& unrealizable_entity, auto&& mismatch) {
  using FormT = decltype(Derived::form);
  // Pairs of site and entity id, sorted so that one forward cursor can follow the ascending site
  // loop. Entities 0, 1 and 2 at sites 4, 2 and 4 give (2,1), (4,0), (4,2), so entities that share
  // a site also come in ascending id.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sites;
  sites.reserve(entity_count);
  for (std::size_t i = 0; i < entity_count; ++i)
    sites.emplace_back(view_of(Id::from_index(i)).site.value, static_cast<std::uint32_t>(i));
  std::ranges::sort(sites);
  std::size_t next = 0;
  for (std::size_t s = 0; s < site_count; ++s) {
    const SiteId site = SiteId::from_index(s);
    const Flag* t = flag_of(site);
    // A site without a flag is treated exactly like one whose flag is Undetermined.
    const auto tkind = t ? t->flag_kind() : Flag::Kind::Undetermined;
    bool realizable = false;
    if (tkind == Flag::Kind::Stereo) {
      // The entry is added even when an entity at the site already expresses the constraint.
      // StereoResolver::plan drops it later, because an entity that stays occupies its site.
      auto d = derive_one(site, *t->coset());
      if (d) {
        realizable = true;
        derived.push_back(Derived{site, std::move(d->first), std::move(d->second)});
      } else {
        found.push_back(unrealizable_constraint(site));
      }
    }
    while (next < sites.size() && sites[next].first < s) ++next;
    // No entity sits here, so the constraint alone decides the site and there is nothing to
    // compare.
    if (next >= sites.size() || sites[next].first != s) continue;
    // The outer optional says whether the frame has been computed, the inner one whether the site
    // has a frame at all. A failed attempt is thus remembered and not repeated for the next entity
    // at the site.
    std::optional<std::optional<std::vector<StereoLigand>>> frame;  // computed on first need
    for (; next < sites.size() && sites[next].first == s; ++next) {
      const Id sid = Id::from_index(sites[next].second);
      const View v = view_of(sid);
      const auto* cfg = v.form->configuration.as_kinded();
      // Entities of another kind stop here, so coset_for is asked only about a configuration of
      // this family's kind.
      if (cfg == nullptr || cfg->kind != Flag::kind) {
        found.push_back(unrealizable_entity(sid));
        continue;
      }
      if (!frame) {
        // Only the ligand list is wanted, so an undetermined coset stands in and the returned form
        // is dropped. This works because the derive functions never let the coset decide whether
        // they succeed.
        auto f = derive_one(site, ir::StereoCoset::undetermined());
        frame.emplace(f ? std::optional(std::move(f->first)) : std::nullopt);
      }
      if (!*frame) {
        found.push_back(unrealizable_entity(sid));
        continue;
      }
      // Restates the entity's coset for the frame's ligand order. If a tetrahedral entity lists
      // atoms 5, 2, 7 and a hydrogen while the frame has 2, 5, 7 and the hydrogen, the orders
      // differ by one swap, so a literal coset comes back as the opposite hand.
      std::optional<ir::StereoCoset> c = v.coset_for(**frame);
      if (!c) {
        found.push_back(unrealizable_entity(sid));
        continue;
      }
      switch (tkind) {
        case Flag::Kind::Undetermined:
          // The frame is copied, not moved, because a later entity at the same site may need it.
          // Several entities at one site therefore leave several adjacent entries, which
          // plan_additions relies on.
          derived.push_back(Derived{site, **frame, kinded_form<FormT>(Flag::kind, *c)});
          break;
        case Flag::Kind::NotStereo: found.push_back(mismatch(site, sid)); break;
        case Flag::Kind::Stereo:
          // An unrealizable constraint has already been reported for the site, so it is not also
          // reported as a mismatch. The constraint is the pattern and the entity's coset the
          // value, so a constraint that admits several cosets agrees with each of them.
          if (realizable && !ir::matches(*t, Flag::stereo(std::move(*c)))) found.push_back(mismatch(site, sid));
          break;
      }
    }
  }
}

}  // namespace

std::string StereoInconsistency::message() const {
  // The last branch takes CisTransMismatch by elimination, so a new alternative of the variant
  // needs a branch of its own before it.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TetrahedralConstraintUnrealizable>)
          return fmt::format("tetrahedral stereo constraint at atom {} cannot be realized", debug(v.atom));
        else if constexpr (std::is_same_v<T, StereoAtomUnrealizable>)
          return fmt::format("stereo atom {} cannot be realized", debug(v.stereo_atom));
        else if constexpr (std::is_same_v<T, TetrahedralMismatch>)
          return fmt::format("tetrahedral stereo constraint at atom {} disagrees with stereo atom {}", debug(v.atom),
                             debug(v.stereo_atom));
        else if constexpr (std::is_same_v<T, CisTransConstraintUnrealizable>)
          return fmt::format("cis-trans stereo constraint at bond {} cannot be realized", debug(v.bond));
        else if constexpr (std::is_same_v<T, StereoBondUnrealizable>)
          return fmt::format("stereo bond {} cannot be realized", debug(v.stereo_bond));
        else
          return fmt::format("cis-trans stereo constraint at bond {} disagrees with stereo bond {}", debug(v.bond),
                             debug(v.stereo_bond));
      },
      error);
}

std::string StereoContradiction::message() const { return "stereo inconsistency: " + inconsistency.message(); }

// The coset goes into the form unexamined, so whether a result comes back depends only on the
// model, the atom and its surroundings. derive_family uses this to obtain a bare frame.
std::optional<std::pair<std::vector<StereoLigand>, ir::StereoAtomForm>> StereoPerception::derive_stereo_atom(
    const ir::Molecule& m, AtomId atom, const ir::StereoCoset& coset) const {
  const ir::AtomView view = m.atom(atom);
  if (view.is_in_aromatic_system()) return std::nullopt;
  if (!eligible(kind_models_[StereoKind::Tetrahedral], *view.form)) return std::nullopt;
  const ir::NeighborViews neighbors = m.neighbors(atom);
  // At most two virtual ligands can be added, so fewer than two neighbours can never reach four,
  // and more than four are already too many. Exactly four neighbours pass both branches below
  // unchanged.
  if (neighbors.size() < 2 || neighbors.size() > 4) return std::nullopt;
  std::vector<StereoLigand> frame;
  frame.reserve(4);
  for (const ir::NeighborView n : neighbors) frame.push_back(StereoLigand{n.atom, LigandKind::Atom});
  if (frame.size() == 2) {
    // A donor with one hydrogen: the lone pair it gives stands where its
    // acceptor is, a fourth ligand besides the hydrogen.
    if (!lends_hydrogen_and_lone_pair(m, *view.form, atom)) return std::nullopt;
    // The hydrogen goes before the lone pair, and this order must stay fixed, as swapping them
    // would invert the meaning of the coset. For C[NH](CC)->[Pt] with atoms numbered from 0, the
    // nitrogen is atom 1 and its frame is atom 0, atom 2, its hydrogen, its lone pair.
    frame.push_back(StereoLigand{atom, LigandKind::ImplicitHydrogen});
    frame.push_back(StereoLigand{atom, LigandKind::LonePair});
  } else if (frame.size() == 3) {
    const auto v = virtual_ligand(*view.form, atom);
    // Three neighbours with neither a known hydrogen nor a known lone pair give no fourth ligand,
    // and so no stereo atom.
    if (!v) return std::nullopt;
    frame.push_back(*v);
  }
  return std::pair{std::move(frame), kinded_form<ir::StereoAtomForm>(StereoKind::Tetrahedral, coset)};
}

// Does not test eligibility; derive_stereo_bond does that before it calls this for each end.
std::optional<std::pair<StereoLigand, StereoLigand>> StereoPerception::bond_side_ligands(const ir::Molecule& m,
                                                                                         AtomId atom, AtomId excluded) {
  std::optional<StereoLigand> first;
  for (const ir::NeighborView n : m.neighbors(atom)) {
    if (n.atom == excluded) continue;
    const StereoLigand l{n.atom, LigandKind::Atom};
    if (!first) {
      first = l;
      continue;
    }
    // Returns at the second other neighbour, so a virtual ligand is used only when there is
    // exactly one, and neighbours after the second are not looked at.
    return std::pair{*first, l};
  }
  // An end with no other neighbour, such as a terminal CH2, has no side ligands even though it
  // holds hydrogens.
  if (!first) return std::nullopt;
  // For the nitrogen of C=N-C, with literal counts of no hydrogens and one lone pair, the pair is
  // the outer carbon and the lone pair.
  const auto v = virtual_ligand(m.atom_forms()[atom.index()], atom);
  if (!v) return std::nullopt;
  return std::pair{*first, *v};
}

std::optional<std::pair<std::vector<StereoLigand>, ir::StereoBondForm>> StereoPerception::derive_stereo_bond(
    const ir::Molecule& m, BondId bond, const ir::StereoCoset& coset) const {
  const auto& model = kind_models_[StereoKind::CisTrans];
  if (!model) return std::nullopt;
  const auto [first, second] = m.bond(bond).atoms;
  const auto forms = m.atom_forms();
  if (!eligible(model, forms[first.index()]) || !eligible(model, forms[second.index()])) return std::nullopt;
  // Each end is asked for its ligands with the other end excluded, so the bond's own atoms never
  // appear as side neighbours of each other.
  const auto a = bond_side_ligands(m, first, second);
  if (!a) return std::nullopt;
  const auto b = bond_side_ligands(m, second, first);
  if (!b) return std::nullopt;
  // Positions 0 and 1 belong to the first end, 2 and 3 to the second. For but-2-ene with carbons 0
  // to 3, the bond between 1 and 2 has the frame atom 0, hydrogen of 1, atom 3, hydrogen of 2.
  return std::pair{std::vector<StereoLigand>{a->first, a->second, b->first, b->second},
                   kinded_form<ir::StereoBondForm>(StereoKind::CisTrans, coset)};
}

StereoDerivation StereoPerception::derive(const ir::Molecule& m) const {
  using I = StereoInconsistency;
  StereoDerivation out;
  // Both families report into this one list; the derived entities go to separate lists and keep
  // their ascending site order without a sort.
  std::vector<I> found;
  const auto atoms = m.atom_forms();
  derive_family<ir::TetrahedralStereoForm, DerivedStereoAtom, ir::StereoAtomView, StereoAtomId, AtomId>(
      m.atom_count(), m.stereo_atom_count(),
      [&](AtomId a) { return atoms[a.index()].constraints.tetrahedral_stereo(); },
      [&](AtomId a, const ir::StereoCoset& k) { return derive_stereo_atom(m, a, k); },
      [&](StereoAtomId s) { return m.stereo_atom(s); }, out.stereo_atoms, found,
      [](AtomId a) { return I{I::TetrahedralConstraintUnrealizable{a}}; },
      [](StereoAtomId s) { return I{I::StereoAtomUnrealizable{s}}; },
      [](AtomId a, StereoAtomId s) {
        return I{I::TetrahedralMismatch{a, s}};
      });
  const auto bonds = m.bond_forms();
  derive_family<ir::CisTransStereoForm, DerivedStereoBond, ir::StereoBondView, StereoBondId, BondId>(
      m.bond_count(), m.stereo_bond_count(), [&](BondId b) { return bonds[b.index()].constraints.cis_trans_stereo(); },
      [&](BondId b, const ir::StereoCoset& k) { return derive_stereo_bond(m, b, k); },
      [&](StereoBondId s) { return m.stereo_bond(s); }, out.stereo_bonds, found,
      [](BondId b) { return I{I::CisTransConstraintUnrealizable{b}}; },
      [](StereoBondId s) { return I{I::StereoBondUnrealizable{s}}; },
      [](BondId b, StereoBondId s) {
        return I{I::CisTransMismatch{b, s}};
      });
  // The sort must come first, since std::unique drops only adjacent repeats. It also fixes which
  // finding plan reports when several are errors.
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  out.inconsistencies = std::move(found);
  return out;
}

namespace {

// A missing flag, or one that carries no coset, is not open and does not hold up the plan.
bool has_open_coset(const auto* flag) {
  if (flag == nullptr) return false;
  const ir::StereoCoset* c = flag->coset();
  return c != nullptr && c->kind() != ir::StereoCoset::Kind::Lit;
}

bool is_error(const StereoResolveConfig& cfg, const StereoInconsistency& f) {
  using K = StereoInconsistency::Kind;
  switch (f.kind()) {
    case K::TetrahedralConstraintUnrealizable: return cfg.tetrahedral_stereo_failure == StereoFailurePolicy::Error;
    case K::StereoAtomUnrealizable: return cfg.stereo_atom_failure == StereoFailurePolicy::Error;
    case K::TetrahedralMismatch: return cfg.tetrahedral_stereo_mismatch == StereoMismatchPolicy::Error;
    case K::CisTransConstraintUnrealizable: return cfg.cis_trans_stereo_failure == StereoFailurePolicy::Error;
    case K::StereoBondUnrealizable: return cfg.stereo_bond_failure == StereoFailurePolicy::Error;
    case K::CisTransMismatch: return cfg.cis_trans_stereo_mismatch == StereoMismatchPolicy::Error;
  }
  // Reached only for a value outside the enum; such a finding stops the plan instead of being
  // passed over.
  return true;
}

// The working flags of one family: sites whose constraint goes, sites where
// nothing may be added, stereo entities removed.
struct FamilyWork {
  // The first two are indexed by site, the third by entity. Flags are only ever set, never
  // cleared, so the order in which findings are applied does not change the result.
  std::vector<char> constraint_removed, barred, entity_removed;
  FamilyWork(std::size_t sites, std::size_t entities)
      : constraint_removed(sites, 0), barred(sites, 0), entity_removed(entities, 0) {}

  // Keep needs no action: the constraint stays, and since its derivation failed there is no entry
  // to add for it.
  void failure(StereoFailurePolicy p, std::uint32_t site) {
    if (p == StereoFailurePolicy::Remove) constraint_removed[site] = 1;
  }
  // With Remove the site is left open, so a realizable constraint there can supply a new entity in
  // place of the failed one.
  void entity_failure(StereoFailurePolicy p, std::uint32_t entity, std::uint32_t site) {
    if (p == StereoFailurePolicy::Keep) barred[site] = 1;
    if (p == StereoFailurePolicy::Remove) entity_removed[entity] = 1;
  }
  // The site comes before the entity here, but after it in entity_failure. Both are plain 32-bit
  // integers, so the compiler will not catch swapped arguments.
  void mismatch(StereoMismatchPolicy p, std::uint32_t site, std::uint32_t entity) {
    switch (p) {
      case StereoMismatchPolicy::Error: break;
      case StereoMismatchPolicy::Keep: barred[site] = 1; break;
      case StereoMismatchPolicy::RemoveConstraint:
        constraint_removed[site] = 1;
        barred[site] = 1;
        break;
      // The site is not barred, so the entry derived from the constraint can take the entity's
      // place. Under a NotStereo constraint no such entry exists and the site ends up empty.
      case StereoMismatchPolicy::ReplaceEntity: entity_removed[entity] = 1; break;
      case StereoMismatchPolicy::RemoveBoth:
        constraint_removed[site] = 1;
        entity_removed[entity] = 1;
        barred[site] = 1;
        break;
    }
  }
};

// One removal edit listing the stereo entities to remove, each with its
// current site, frame and form; the sites of the others become occupied.
template <class Removal>
void plan_removals(const FamilyWork& work, std::vector<char>& occupied, auto&& view_of, auto&& remove) {
  std::vector<Removal> removals;
  // Covers every entity, not just the failed ones, because plan_additions needs to know all
  // occupied sites. If two entities share a site and one is removed, the other still occupies it.
  for (std::size_t i = 0; i < work.entity_removed.size(); ++i) {
    const auto v = view_of(i);
    if (work.entity_removed[i])
      removals.push_back(Removal{decltype(Removal::id)::id(v.id), decltype(Removal::site)::id(v.site),
                                 ligand_handles(v.ligands), *v.form});
    else
      occupied[v.site.index()] = 1;
  }
  // With nothing to remove, no edit is recorded.
  if (!removals.empty()) remove(std::move(removals));
}

// The derived entities, the last entry of a site winning, on every site that
// is neither barred nor occupied; with `reset` the site's constraint goes.
template <class Derived>
void plan_additions(std::vector<Derived>& derived, FamilyWork& work, const std::vector<char>& occupied, bool reset,
                    auto&& add) {
  const auto site = [](const Derived& e) {
    if constexpr (requires { e.atom; })
      return e.atom.index();
    else
      return e.bond.index();
  };
  for (std::size_t i = 0; i < derived.size(); ++i) {
    Derived& e = derived[i];
    const std::size_t s = site(e);
    // Looking one entry ahead is enough because entries for the same site are adjacent. Sites 2,
    // 4, 4 lead to the first and third entries being considered.
    if (i + 1 < derived.size() && site(derived[i + 1]) == s) continue;
    // An entity restated by derive_family had no finding, so it stays in the molecule and its site
    // is occupied; its restatement is passed over here.
    if (work.barred[s] || occupied[s]) continue;
    add(e);
    // Set only after an addition, so a barred or occupied site does not lose its constraint
    // through the reset.
    if (reset) work.constraint_removed[s] = 1;
  }
}

}  // namespace

// Uses the same test as plan, so the two cannot disagree about a finding.
bool StereoResolver::stops(const StereoInconsistency& finding) const { return is_error(config_, finding); }

Solution<ir::Edits, StereoContradiction> StereoResolver::plan(const ir::Molecule& m) const {
  using Result = Solution<ir::Edits, StereoContradiction>;
  using I = StereoInconsistency;
  const auto atoms = m.atom_forms();
  const auto bonds = m.bond_forms();
  // These scans run before perception, so an open coset anywhere gives Underdetermined even if
  // another site holds a contradiction. Past them, each Stereo constraint has a literal coset.
  for (const ir::AtomForm& a : atoms)
    if (has_open_coset(a.constraints.tetrahedral_stereo())) return Result::underdetermined(ir::Edits{});
  for (const ir::BondForm& b : bonds)
    if (has_open_coset(b.constraints.cis_trans_stereo())) return Result::underdetermined(ir::Edits{});

  StereoDerivation d = perception_.derive(m);
  // The findings are sorted, so the reported one is reproducible: a TetrahedralMismatch is named
  // before a StereoBondUnrealizable when both policies are Error. After this loop no remaining
  // finding has the Error policy.
  for (const I& f : d.inconsistencies)
    if (is_error(config_, f)) return Result::contradictory(StereoContradiction{f});

  FamilyWork aw(m.atom_count(), m.stereo_atom_count());
  FamilyWork bw(m.bond_count(), m.stereo_bond_count());
  // Findings about an unrealizable entity carry only the entity's id, so its site is looked up in
  // the molecule, which is still unchanged at this point.
  for (const I& f : d.inconsistencies) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, I::TetrahedralConstraintUnrealizable>)
            aw.failure(config_.tetrahedral_stereo_failure, v.atom.value);
          else if constexpr (std::is_same_v<T, I::StereoAtomUnrealizable>)
            aw.entity_failure(config_.stereo_atom_failure, v.stereo_atom.value,
                              m.stereo_atom(v.stereo_atom).site.value);
          else if constexpr (std::is_same_v<T, I::TetrahedralMismatch>)
            aw.mismatch(config_.tetrahedral_stereo_mismatch, v.atom.value, v.stereo_atom.value);
          else if constexpr (std::is_same_v<T, I::CisTransConstraintUnrealizable>)
            bw.failure(config_.cis_trans_stereo_failure, v.bond.value);
          else if constexpr (std::is_same_v<T, I::StereoBondUnrealizable>)
            bw.entity_failure(config_.stereo_bond_failure, v.stereo_bond.value,
                              m.stereo_bond(v.stereo_bond).site.value);
          else
            bw.mismatch(config_.cis_trans_stereo_mismatch, v.bond.value, v.stereo_bond.value);
        },
        f.error);
  }

  ir::Edits out;
  std::vector<char> atom_occupied(m.atom_count(), 0), bond_occupied(m.bond_count(), 0);
  // Must run before the additions: it fills the occupied flags they read, and it places removals
  // ahead of additions so that a replaced entity gives up its site first.
  plan_removals<ir::StereoAtomRemoval>(
      aw, atom_occupied, [&](std::size_t i) { return m.stereo_atom(StereoAtomId::from_index(i)); },
      [&](auto removals) { out.remove_stereo_atoms(std::move(removals)); });
  plan_removals<ir::StereoBondRemoval>(
      bw, bond_occupied, [&](std::size_t i) { return m.stereo_bond(StereoBondId::from_index(i)); },
      [&](auto removals) { out.remove_stereo_bonds(std::move(removals)); });
  const bool reset = config_.reset_stereo_constraints;
  plan_additions(d.stereo_atoms, aw, atom_occupied, reset, [&](DerivedStereoAtom& e) {
    out.add_stereo_atom(ir::AtomHandle::id(e.atom), ligand_handles(e.ligands), std::move(e.form));
  });
  plan_additions(d.stereo_bonds, bw, bond_occupied, reset, [&](DerivedStereoBond& e) {
    out.add_stereo_bond(ir::BondHandle::id(e.bond), ligand_handles(e.ligands), std::move(e.form));
  });
  // Constraint removals.
  for (std::size_t s = 0; s < aw.constraint_removed.size(); ++s) {
    if (!aw.constraint_removed[s] || atoms[s].constraints.tetrahedral_stereo() == nullptr) continue;
    ir::AtomUpdate u;
    // Removal is written as setting the constraint to undetermined, which derive_family treats the
    // same as having none.
    u.constraints.set(ir::AtomConstraintFamily::TetrahedralStereo{ir::TetrahedralStereoForm::undetermined()});
    out.update_atom(ir::AtomHandle::id(AtomId::from_index(s)), atoms[s], u);
  }
  for (std::size_t s = 0; s < bw.constraint_removed.size(); ++s) {
    if (!bw.constraint_removed[s] || bonds[s].constraints.cis_trans_stereo() == nullptr) continue;
    ir::BondUpdate u;
    u.constraints.set(ir::BondConstraintFamily::CisTransStereo{ir::CisTransStereoForm::undetermined()});
    out.update_bond(ir::BondHandle::id(BondId::from_index(s)), bonds[s], u);
  }
  // A molecule with nothing to change also ends here, as determined with an empty batch.
  return Result::determined(std::move(out));
}

}  // namespace vesk::chemistry
