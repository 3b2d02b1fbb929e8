/*
 * Turns lists of span entries into a ReactionSpan, checks that both sides of it are molecules, and
 * turns a span back into entry lists. Checked construction runs through try_from_entries:
 * equivalent states are folded, references resolved, the graph and relation sets built, and
 * from_parts joins them before check_integrity projects each side. A position in a list is the id
 * of that entity, and the bond states run parallel to the graph's edges, so both directions depend
 * on list order being kept.
 */
#include "vesk/ir/span/span.hpp"

#include <fmt/core.h>

#include <utility>

#include "span_impl.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/entry_assembly.hpp"
#include "vesk/ir/molecule/entry_check.hpp"

namespace vesk::ir {

namespace {

using E = ReactionSpanIntegrityError;
using span_detail::atoms_of;

// A changed state whose two forms are equivalent becomes kept with the left
// form.
template <class F>
void fold_equivalent(EntitySpan<F>& state) {
  if (const auto* c = state.template get_if<typename EntitySpan<F>::Changed>(); c && equiv(c->left, c->right)) {
    // The left form is moved into a local first because it lives inside `state`, which the next
    // line overwrites; `c` dangles from then on. The right form is dropped, so the left writing is
    // the one that survives.
    F left = std::move(std::get<typename EntitySpan<F>::Changed>(state.node_mut()).left);
    state = EntitySpan<F>(typename EntitySpan<F>::Kept{std::move(left)});
  }
}

// Some entries wrap their state in `attributes` beside their atoms or ligands, others are the
// state itself, as in the atom list; the branch is picked per family at compile time.
void fold_all(ReactionSpanEntries& e) {
  for_each_family([&](auto fam) {
    for (auto& entry : decltype(fam)::list(e)) {
      if constexpr (requires { entry.attributes; })
        fold_equivalent(entry.attributes);
      else
        fold_equivalent(entry);
    }
  });
}

}  // namespace

// Each std::get relies on kind() agreeing with the alternative held in `error`; a mismatch throws
// std::bad_variant_access.
std::string ReactionSpanIntegrityError::message() const {
  switch (kind()) {
    case Kind::UnavailableReference:
      return fmt::format("reaction span entries reference unavailable {}",
                         std::get<UnavailableReference>(error).entity.to_string());
    case Kind::InvalidLhs:
      return fmt::format("reaction span lhs is not a valid molecule representation: {}",
                         std::get<InvalidLhs>(error).error.message());
    case Kind::InvalidRhs:
      return fmt::format("reaction span rhs is not a valid molecule representation: {}",
                         std::get<InvalidRhs>(error).error.message());
  }
  // Reached only when kind() yields a value outside the cases above.
  return "invalid reaction span";
}

// Joins the parts without checking them. The caller must supply one bond state per graph edge, in
// edge order, and run check_integrity itself, as try_from_entries does.
ReactionSpan ReactionSpan::from_parts(Graph graph, std::vector<AtomSpan> atoms, std::vector<BondSpan> bonds,
                                      DativeBondSpanSet dative_bonds, AromaticSystemSpanSet aromatic_systems,
                                      MulticenterBondSpanSet multicenter_bonds,
                                      NoncovalentBondSpanSet noncovalent_bonds, StereoAtomSpanSet stereo_atoms,
                                      StereoBondSpanSet stereo_bonds, std::vector<ConstraintSpan> constraints) {
  ReactionSpan s;
  s.graph_ = std::move(graph);
  s.atoms_ = std::move(atoms);
  s.bonds_ = std::move(bonds);
  s.dative_bonds_ = std::move(dative_bonds);
  s.aromatic_systems_ = std::move(aromatic_systems);
  s.multicenter_bonds_ = std::move(multicenter_bonds);
  s.noncovalent_bonds_ = std::move(noncovalent_bonds);
  s.stereo_atoms_ = std::move(stereo_atoms);
  s.stereo_bonds_ = std::move(stereo_bonds);
  s.constraints_ = std::move(constraints);
  return s;
}

// Consumes the entries. References are tested before anything is built from them, so an entry
// naming an absent entity is reported as UnavailableReference and not as a fault of one side.
std::expected<ReactionSpan, ReactionSpanIntegrityError> ReactionSpan::try_from_entries(ReactionSpanEntries e) {
  fold_all(e);
  const auto constraint = [](const ConstraintSpan& c) -> const Constraint& { return c.constraint(); };
  if (auto missing = first_unavailable_reference(e, DativeOrder::AcceptorFirst, constraint))
    return std::unexpected(E{E::UnavailableReference{*missing}});

  // The atom count is read here, before e.atoms is moved away below. Each later argument takes a
  // different member of `e`, so their unspecified evaluation order does no harm.
  auto [graph, bond_states] = graph_of_bonds(e.atoms.size(), e.bonds);
  ReactionSpan span = from_parts(
      std::move(graph), std::move(e.atoms), std::move(bond_states),
      DativeBondSpanSet::new_(relation_entries<DativeBondSpanSet>(e.dative_bonds)),
      AromaticSystemSpanSet::new_(relation_entries<AromaticSystemSpanSet>(e.aromatic_systems)),
      MulticenterBondSpanSet::new_(relation_entries<MulticenterBondSpanSet>(e.multicenter_bonds)),
      NoncovalentBondSpanSet::new_(relation_entries<NoncovalentBondSpanSet>(e.noncovalent_bonds)),
      StereoAtomSpanSet::new_(relation_entries<StereoAtomSpanSet>(e.stereo_atoms)),
      StereoBondSpanSet::new_(relation_entries<StereoBondSpanSet>(e.stereo_bonds)), std::move(e.constraints));
  // Comes last because the projections are taken from the assembled span.
  if (auto checked = span.check_integrity(); !checked) return std::unexpected(std::move(checked.error()));
  return span;
}

ReactionSpan ReactionSpan::from_entries(ReactionSpanEntries entries) {
  auto span = try_from_entries(std::move(entries));
  // stopf must not return: dereferencing an expected that holds an error is undefined.
  if (!span) stopf("invalid reaction span entries: {}", span.error().message());
  return std::move(*span);
}

// Builds each side's molecule just to see whether it can be built, then discards it. Left goes
// first, so when both sides fail the result is InvalidLhs.
std::expected<void, ReactionSpanIntegrityError> ReactionSpan::check_integrity() const {
  if (auto lhs = Molecule::try_from_entries(project_entries(Side::Left)); !lhs)
    return std::unexpected(E{E::InvalidLhs{std::move(lhs.error())}});
  if (auto rhs = Molecule::try_from_entries(project_entries(Side::Right)); !rhs)
    return std::unexpected(E{E::InvalidRhs{std::move(rhs.error())}});
  return {};
}

// Copies the span out in id order, which keeps the ids inside stereo entries and constraints
// pointing at the same entities when the lists are fed back to try_from_entries.
ReactionSpanEntries ReactionSpan::entries() const {
  ReactionSpanEntries e;
  e.atoms = atoms_;
  e.bonds.reserve(bonds_.size());
  for (std::size_t i = 0; i < bonds_.size(); ++i) {
    // State i belongs to edge i: bonds_[2] is paired with the endpoints of edge 2.
    const auto [a, b] = graph_.edge_endpoints(EdgeId::from_index(i));
    e.bonds.push_back(BondSpanEntry{AtomId(a.value), AtomId(b.value), bonds_[i]});
  }
  using graph::RelationId;
  e.dative_bonds.reserve(dative_bonds_.len());
  for (std::size_t r = 0; r < dative_bonds_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    // The entry takes the two participant groups in reverse: the atom list from the second group,
    // then the single atom of the first.
    e.dative_bonds.push_back(DativeBondSpanEntry{atoms_of(dative_bonds_.participants_2(id)),
                                                 AtomId(dative_bonds_.participants_1(id)[0].value),
                                                 dative_bonds_.form(id)});
  }
  e.aromatic_systems.reserve(aromatic_systems_.len());
  for (std::size_t r = 0; r < aromatic_systems_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    e.aromatic_systems.push_back(
        AromaticSystemSpanEntry{atoms_of(aromatic_systems_.participants(id)), aromatic_systems_.form(id)});
  }
  e.multicenter_bonds.reserve(multicenter_bonds_.len());
  for (std::size_t r = 0; r < multicenter_bonds_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    e.multicenter_bonds.push_back(
        MulticenterBondSpanEntry{atoms_of(multicenter_bonds_.participants(id)), multicenter_bonds_.form(id)});
  }
  e.noncovalent_bonds.reserve(noncovalent_bonds_.len());
  for (std::size_t r = 0; r < noncovalent_bonds_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    const auto& ends = noncovalent_bonds_.participants(id);
    e.noncovalent_bonds.push_back(
        NoncovalentBondSpanEntry{AtomId(ends[0].value), AtomId(ends[1].value), noncovalent_bonds_.form(id)});
  }
  e.stereo_atoms.reserve(stereo_atoms_.len());
  for (std::size_t r = 0; r < stereo_atoms_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    // The ligand order is the frame the form is expressed in, so it is copied unchanged;
    // reordering it would require transforming the form too.
    const auto ligands = stereo_atoms_.participants_2(id);
    e.stereo_atoms.push_back(StereoAtomSpanEntry{
        AtomId(stereo_atoms_.participants_1(id)[0].value), {ligands.begin(), ligands.end()}, stereo_atoms_.form(id)});
  }
  e.stereo_bonds.reserve(stereo_bonds_.len());
  for (std::size_t r = 0; r < stereo_bonds_.len(); ++r) {
    const RelationId id = RelationId::from_index(r);
    const auto ligands = stereo_bonds_.participants_2(id);
    // The site here is a bond id, an index into e.bonds, unlike the atom site of the stereo atoms
    // above.
    e.stereo_bonds.push_back(StereoBondSpanEntry{
        BondId(stereo_bonds_.participants_1(id)[0].value), {ligands.begin(), ligands.end()}, stereo_bonds_.form(id)});
  }
  e.constraints = constraints_;
  return e;
}

// Family order, the order in which side id maps are indexed by EntityKind: atoms at 0, stereo
// bonds at 7. All slots are plain sizes, so a swapped pair would still compile.
std::array<std::size_t, entity_kind_count> ReactionSpan::counts() const {
  return {atoms_.size(),
          bonds_.size(),
          dative_bonds_.len(),
          aromatic_systems_.len(),
          multicenter_bonds_.len(),
          noncovalent_bonds_.len(),
          stereo_atoms_.len(),
          stereo_bonds_.len()};
}

// The graph appears as its two counts, without edge endpoints; they should equal the lengths of
// `atoms` and `bonds`.
void ReactionSpan::debug_fmt(DebugOut& out) const {
  out.record("ReactionSpan")
      .field("node_count", graph_.node_count())
      .field("edge_count", graph_.edge_count())
      .field("atoms", atoms_)
      .field("bonds", bonds_)
      .field("dative_bonds", dative_bonds_)
      .field("aromatic_systems", aromatic_systems_)
      .field("multicenter_bonds", multicenter_bonds_)
      .field("noncovalent_bonds", noncovalent_bonds_)
      .field("stereo_atoms", stereo_atoms_)
      .field("stereo_bonds", stereo_bonds_)
      .field("constraints", constraints_)
      .finish();
}

}  // namespace vesk::ir
