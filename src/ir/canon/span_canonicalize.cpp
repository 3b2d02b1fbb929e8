#include "vesk/ir/canon/span_canonicalize.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "adapter.hpp"
#include "colour_split.hpp"
#include "constraint_keys.hpp"
#include "initial_classes.hpp"
#include "partition.hpp"
#include "search_constraints.hpp"
#include "search_partition.hpp"
#include "span_keys.hpp"
#include "span_normalize.hpp"
#include "span_stereo_frames.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/entity/all.hpp"
#include "vesk/ir/span/incidence.hpp"
#include "vesk/ir/span/reaction_span.hpp"
#include "vesk/ir/span/remap.hpp"
#include "vesk/ir/span/to_reaction.hpp"

namespace vesk::ir {

namespace {

constexpr const char* kRemapFailed =
    "reaction-span remapping requires an integrity-valid source and a complete dense correspondence";

// One leaf of the span search: the least key wins, the first among equals.
struct SpanLeaf {
  CanonicalComparisonKey key;
  std::vector<NodeId> order;
  friend bool operator<(const SpanLeaf& a, const SpanLeaf& b) { return a.key < b.key; }
};

// Whether entity `index` of `family` is present on the left side (kept,
// changed or removed).
bool on_left(const ReactionSpan& s, std::size_t family, std::size_t index) {
  const auto left = [index](const auto& forms) { return forms[index].left() != nullptr; };
  switch (family) {
    case 0: return left(s.atoms());
    case 1: return left(s.bonds());
    case 2: return left(s.dative_bonds().forms());
    case 3: return left(s.aromatic_systems().forms());
    case 4: return left(s.multicenter_bonds().forms());
    case 5: return left(s.noncovalent_bonds().forms());
    case 6: return left(s.stereo_atoms().forms());
    default: return left(s.stereo_bonds().forms());
  }
}

// Whether every present stereo configuration of the span has a normal form.
bool stereo_configurations_normalize(const ReactionSpan& s) {
  const auto all = [](const auto& forms) {
    for (const auto& span : forms)
      for (const auto* f : {span.left(), span.right()})
        if (f != nullptr && !normalized(f->configuration)) return false;
    return true;
  };
  return all(s.stereo_atoms().forms()) && all(s.stereo_bonds().forms());
}

// The span with its stereo frames in canonical order and its values and
// constraint spans normalised: two spans an automorphism maps onto each
// other compare equal in this form. None on a contradiction.
std::optional<ReactionSpan> comparable(ReactionSpan s) {
  auto framed = canonicalize_reaction_span_stereo_frames(std::move(s));
  if (!framed) return std::nullopt;
  auto normal = normalize_reaction_span(std::move(*framed));
  if (!normal) return std::nullopt;
  return std::move(*normal);
}

// f(span) on the entity span of entity `index` of `family`.
template <class F>
decltype(auto) with_entity_span(const ReactionSpan& s, EntityKind family, std::size_t index, F&& f) {
  switch (family) {
    case EntityKind::Atom: return f(s.atoms()[index]);
    case EntityKind::Bond: return f(s.bonds()[index]);
    case EntityKind::DativeBond: return f(s.dative_bonds().forms()[index]);
    case EntityKind::AromaticSystem: return f(s.aromatic_systems().forms()[index]);
    case EntityKind::MulticenterBond: return f(s.multicenter_bonds().forms()[index]);
    case EntityKind::NoncovalentBond: return f(s.noncovalent_bonds().forms()[index]);
    case EntityKind::StereoAtom: return f(s.stereo_atoms().forms()[index]);
    case EntityKind::StereoBond: break;
  }
  return f(s.stereo_bonds().forms()[index]);
}

// The forms of a span's present sides, the left first.
template <class F>
boost::container::small_vector<const F*, 2> present_sides(const EntitySpan<F>& span) {
  if (span.kind() == EntitySpan<F>::Kind::Changed) return {span.left(), span.right()};
  return {span.left() != nullptr ? span.left() : span.right()};
}

// Whether an atom or a bond holds, on a side, a stereo flag whose frame the
// ids of its neighbours fix: a renumbering may then restate it, and with it
// whether the entity is kept or changed.
bool holds_flags(const ReactionSpan& s) {
  for (const AtomSpan& a : s.atoms())
    for (const AtomForm* f : present_sides(a))
      if (const auto* flag = f->constraints.tetrahedral_stereo(); flag != nullptr && flag->coset() != nullptr)
        return true;
  for (const BondSpan& b : s.bonds())
    for (const BondForm* f : present_sides(b))
      if (const auto* flag = f->constraints.cis_trans_stereo(); flag != nullptr && flag->coset() != nullptr)
        return true;
  return false;
}

// Whether any entity holds a constraint on a side, or the span holds
// molecule constraints.
bool holds_constraints(const ReactionSpan& s, const IncidenceGraph& g) {
  if (!s.constraints().empty()) return true;
  for (std::size_t v = 0; v < g.graph.node_count(); ++v) {
    const Entity e = g.entity(NodeId(static_cast<std::uint32_t>(v)));
    const bool any = with_entity_span(s, e.kind(), e.number(), [](const auto& span) {
      return std::ranges::any_of(present_sides(span), [](const auto* f) { return !f->constraints.entries().empty(); });
    });
    if (any) return true;
  }
  return false;
}

// The constraint colours of a span's Full search (see
// detail::constraint_start_colours): an entity by its state and the entries
// of each present side read alike in every numbering, then by what the
// constraint spans, each with its side, say of it.
detail::ConstraintColours span_constraint_colours(const ReactionSpan& s, const IncidenceGraph& g) {
  const std::size_t n = g.graph.node_count();
  bool exact = true;
  std::vector<CanonicalKeyValue> keys;
  keys.reserve(n);
  for (std::size_t v = 0; v < n; ++v) {
    const Entity e = g.entity(NodeId(static_cast<std::uint32_t>(v)));
    const bool stereo = e.kind() == EntityKind::StereoAtom || e.kind() == EntityKind::StereoBond;
    keys.push_back(with_entity_span(s, e.kind(), e.number(), [&](const auto& span) {
      std::vector<CanonicalKeyValue> sides;
      for (const auto* f : present_sides(span)) {
        // A stereo entity's constraints may name its ligands by frame position.
        if (stereo && !f->constraints.entries().empty()) exact = false;
        sides.push_back(CanonicalKeyValue::list(
            detail::entries_read_alike(f->constraints, constraint_entry_keys(f->constraints), exact)));
      }
      return CanonicalKeyValue::tagged(span_state(span), std::move(sides));
    }));
  }
  std::vector<std::uint32_t> by_key(n);
  std::iota(by_key.begin(), by_key.end(), 0u);
  std::ranges::sort(by_key, [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint64_t> base(n, 0);
  for (std::size_t k = 1, rank = 0; k < n; ++k) {
    if (keys[by_key[k - 1]] < keys[by_key[k]]) ++rank;
    base[by_key[k]] = rank;
  }
  std::vector<std::pair<Entity, CanonicalKeyValue>> said;
  for (const ConstraintSpan& c : s.constraints())
    exact &= detail::constraint_said(c.constraint(), static_cast<std::uint16_t>(c.kind()), said);
  detail::ConstraintColours out = detail::ranked_colours(base, detail::nodes_said(g, std::move(said)));
  out.exact = exact;
  return out;
}

ReactionSpanCanonicalizeError span_integrity(ReactionSpanIntegrityError e) {
  return ReactionSpanCanonicalizeError{ReactionSpanCanonicalizeError::Integrity{std::move(e)}};
}
ReactionSpanCanonicalizeError span_contradiction() {
  return ReactionSpanCanonicalizeError{ReactionSpanCanonicalizeError::Contradiction{}};
}
// A failed search as the error of a span or reaction operation.
template <class Error>
Error searched_error(const SpanSearchError& e) {
  if (e.budget) return Error{typename Error::SearchBudget{*e.budget}};
  return Error{typename Error::Contradiction{}};
}

ReactionCanonicalizeError reaction_integrity(ReactionIntegrityError e) {
  return ReactionCanonicalizeError{ReactionCanonicalizeError::Integrity{std::move(e)}};
}
ReactionCanonicalizeError reaction_contradiction() {
  return ReactionCanonicalizeError{ReactionCanonicalizeError::Contradiction{}};
}

// The integrity of the left-hand molecule, then of the reaction.
std::optional<ReactionCanonicalizeError> check_reaction(const Reaction& r) {
  if (auto e = check_integrity(r.lhs))
    return reaction_integrity(ReactionIntegrityError{ReactionIntegrityError::InvalidLhs{std::move(*e)}});
  if (auto ok = ReactionIntegrityCheck::check(r.lhs, r.deltas); !ok) return reaction_integrity(std::move(ok.error()));
  return std::nullopt;
}

// The left-hand molecule without what a level below Full leaves out: the
// molecule constraints and the atoms' and bonds' stereo flags (which, kept
// over neighbours that the reaction changes, would otherwise make an entity
// changed), below Structure the stereo entities, below Constitution the four
// relation families.
Molecule level_lhs(const Molecule& m, CanonicalizeLevel level) {
  if (level == CanonicalizeLevel::Full) return m;
  MoleculeEntries e = molecule_entries(m);
  e.constraints.clear();
  for (auto& a : e.atoms) a.constraints.remove(AtomConstraintFamily::Kind::TetrahedralStereo);
  for (auto& b : e.bonds) b.attributes.constraints.remove(BondConstraintFamily::Kind::CisTransStereo);
  if (level < CanonicalizeLevel::Structure) {
    e.stereo_atoms.clear();
    e.stereo_bonds.clear();
  }
  if (level < CanonicalizeLevel::Constitution) {
    e.dative_bonds.clear();
    e.aromatic_systems.clear();
    e.multicenter_bonds.clear();
    e.noncovalent_bonds.clear();
  }
  return Molecule::from_entries(std::move(e));
}

// The span of a reaction checked already, with its canonical form.
ReactionCanonicalized<std::pair<ReactionSpan, MoleculeCorrespondence>> canonical_reaction_span(
    const Reaction& r, CanonicalizeLevel level) {
  if (auto e = check_reaction(r)) return std::unexpected(std::move(*e));
  auto span = to_reaction_span(r);
  if (!span) return std::unexpected(reaction_contradiction());
  auto c = canonicalize_checked_reaction_span_with_correspondence_by(*span, level);
  if (!c) return std::unexpected(searched_error<ReactionCanonicalizeError>(c.error()));
  return std::move(*c);
}

}  // namespace

std::uint8_t reaction_span_incidence_scope(CanonicalizeLevel level) {
  switch (level) {
    case CanonicalizeLevel::Topology: return 0;
    case CanonicalizeLevel::Constitution: return 1;
    case CanonicalizeLevel::Structure:
    case CanonicalizeLevel::Full: return 2;
  }
  return 2;
}

MoleculeCorrespondence lhs_anchored_correspondence_from_order(const ReactionSpan& s, const IncidenceGraph& g,
                                                              std::span<const NodeId> order) {
  const auto counts = s.counts();
  std::array<std::vector<std::uint32_t>, 8> anchored, added;
  std::array<std::vector<bool>, 8> placed;
  for (std::size_t f = 0; f < 8; ++f) placed[f].assign(counts[f], false);
  std::array<std::uint64_t, 9> first{};
  for (std::size_t f = 0; f < 8; ++f) first[f + 1] = first[f] + g.counts[f];
  const auto place = [&](std::size_t f, std::uint32_t id) {
    (on_left(s, f, id) ? anchored[f] : added[f]).push_back(id);
    placed[f][id] = true;
  };
  for (NodeId n : order) {
    if (n.index() >= first[8]) stopf("incidence node {} out of range", n.index());
    std::size_t f = 0;
    while (n.index() >= first[f + 1]) ++f;
    const auto id = static_cast<std::uint32_t>(n.index() - first[f]);
    check(id < counts[f] && !placed[f][id], "a discrete order lists every incidence node once");
    place(f, id);
  }
  std::array<std::vector<std::uint32_t>, 8> images;
  for (std::size_t f = 0; f < 8; ++f) {
    for (std::uint32_t id = 0; id < counts[f]; ++id)
      if (!placed[f][id]) place(f, id);
    images[f].assign(counts[f], 0);
    std::uint32_t next = 0;
    for (std::uint32_t id : anchored[f]) images[f][id] = next++;
    for (std::uint32_t id : added[f]) images[f][id] = next++;
  }
  return molecule_correspondence(images);
}

SpanSearched<CanonicalCandidate> reaction_span_canonical_candidate(const ReactionSpan& s, CanonicalizeLevel level,
                                                                   bool prune_orbits) {
  const std::uint8_t scope = reaction_span_incidence_scope(level);
  const IncidenceGraph g = s.incidence_graph(scope);
  auto keys = reaction_span_entity_keys(s, g);
  if (!keys) return std::unexpected(keys.error());
  // The stereo-frame step of every leaf keys the configurations in normal
  // form; one without a normal form is reported here, before the search.
  const bool structure = scope == 2;
  if (structure && !stereo_configurations_normalize(s)) return std::unexpected(Contradiction{});
  const InitialClasses classes = rank_initial_classes(keys->nodes, keys->edges);
  const AutomorphismAdapter adapter(g, classes);
  const auto descriptors = level == CanonicalizeLevel::Topology
                               ? partition_descriptors(adapter.node_sources(), keys->nodes, keys->edges)
                               : constitution_partition_descriptors(adapter.node_sources(), keys->nodes, g);
  OrderedPartition start = OrderedPartition::from_descriptors(std::span<const InitialClassKey>(descriptors));
  // At Full, entities told apart by their constraints alone are apart from
  // the start: the search splits the cells of its refined start that hold
  // two constraint colours.
  const bool full = level == CanonicalizeLevel::Full;
  std::optional<detail::ConstraintColours> colours;
  if (full && holds_constraints(s, g)) colours = span_constraint_colours(s, g);
  const bool split = colours && !colours->uniform && detail::mixes_colours(start, colours->colour);
  // Orbit pruning: a branch is searched for one node of each orbit of the
  // group generated by the automorphisms of the coloured graph that keep
  // what the level's key reads; the others give leaves of equal keys. The
  // colours hold the entities' states, their values and participants, so
  // below Structure every automorphism keeps the key; from Structure the
  // stereo frames (in canonical order) are compared, and at Full the
  // constraints too, unless the start's colours decide those. Where flags
  // framed by neighbour ids may read otherwise after a renumbering, the whole
  // span is compared at every level.
  enum class Check : std::uint8_t { Nothing, Stereo, Whole };
  const bool stereo = structure && g.counts[6] + g.counts[7] > 0;
  const bool constraints_kept = !colours || colours->exact;
  const Check check = holds_flags(s) || (full && !constraints_kept) ? Check::Whole
                      : stereo                                      ? Check::Stereo
                                                                    : Check::Nothing;
  const SearchOptions options{
      backend_canonical_branch_order, prune_orbits,
      split ? std::span<const std::uint32_t>(colours->colour) : std::span<const std::uint32_t>()};
  std::optional<ReactionSpan> own;
  std::optional<CanonicalComparisonKey> own_stereo;
  if (check == Check::Whole) own = comparable(s);
  const auto stereo_key = [&](ReactionSpan span) -> std::optional<CanonicalComparisonKey> {
    auto framed = canonicalize_reaction_span_stereo_frames(std::move(span));
    if (!framed) return std::nullopt;
    auto key = reaction_span_comparison_key(*framed, CanonicalizeLevel::Structure);
    if (!key) return std::nullopt;
    return std::move(*key);
  };
  if (check == Check::Stereo) own_stereo = stereo_key(s);
  SearchWork work = SearchWork::for_graph(adapter.node_count(), adapter.graph().edge_count());
  // A check of a symmetry, like a leaf, renumbers the whole span, puts it in
  // normal form and keys it: some thirty-two units per entity and incidence.
  const std::uint64_t check_units = 32 * (adapter.node_count() + adapter.graph().edge_count());
  const auto keeps = [&](std::span<const NodeId> gen) {
    if (check == Check::Nothing) return true;
    // A search past its budget ends at its next step: nothing more is kept.
    if (work.exceeded()) return false;
    work.add_units(check_units);
    if (check == Check::Whole ? !own : !own_stereo) return false;
    std::array<std::vector<std::uint32_t>, 8> images;
    const auto counts = s.counts();
    std::uint64_t first = 0;
    for (std::size_t f = 0; f < 8; ++f) {
      images[f].resize(counts[f]);
      std::iota(images[f].begin(), images[f].end(), 0u);
      for (std::uint32_t i = 0; i < g.counts[f]; ++i) {
        const std::uint64_t to = gen[first + i].index();
        if (to < first || to >= first + g.counts[f]) return false;
        images[f][i] = static_cast<std::uint32_t>(to - first);
      }
      first += g.counts[f];
    }
    auto moved = s.try_remap(molecule_correspondence(images));
    if (!moved) return false;
    if (check == Check::Stereo) {
      const auto key = stereo_key(std::move(*moved));
      return key && *key == *own_stereo;
    }
    auto c = comparable(std::move(*moved));
    return c && *c == *own;
  };
  // The group order as the molecule search finds it: where every
  // automorphism keeps the key, shown by the first path or found component
  // by component; else where the generators found, component by component
  // or on the whole graph, are all kept.
  const auto group_order = [&](const OrderedPartition& p,
                               const auto& order_shown_by_the_path) -> std::optional<double> {
    if (!prune_orbits) return std::nullopt;
    if (check == Check::Nothing) {
      if (const auto shown = order_shown_by_the_path(std::span<const std::uint32_t>())) return shown;
      return adapter.log10_group_order_by_components(p);
    }
    if (const auto by_components = adapter.log10_kept_group_order_by_components(p, keeps)) return by_components;
    const ProjectedAutomorphismOutput& a = adapter.kept_automorphisms_for_partition(p);
    if (!std::ranges::all_of(a.generators, [&](const auto& gen) { return keeps(gen); })) return std::nullopt;
    return a.log10_group_order;
  };
  bool contradiction = false;
  std::optional<SpanLeaf> result;
  const bool finished = search_partition(
      adapter, std::move(start), options,
      [&](std::span<const NodeId> order) {
        work.add_units(check_units);
        SpanLeaf leaf{{}, std::vector<NodeId>(order.begin(), order.end())};
        if (contradiction) return leaf;
        auto renumbered = s.try_remap(lhs_anchored_correspondence_from_order(s, g, order));
        if (!renumbered) stop(kRemapFailed);
        if (structure) {
          auto framed = canonicalize_reaction_span_stereo_frames(std::move(*renumbered));
          if (!framed) {
            contradiction = true;
            return leaf;
          }
          renumbered = std::move(*framed);
        }
        auto key = reaction_span_comparison_key(*renumbered, level);
        if (!key) stop("initial classes established span normalization");
        leaf.key = std::move(*key);
        return leaf;
      },
      [&](std::span<const NodeId> gen, std::span<const std::uint32_t>, std::span<const std::uint32_t>) {
        return keeps(gen);
      },
      group_order, result, work);
  if (contradiction) return std::unexpected(Contradiction{});
  if (!finished) return std::unexpected(SpanSearchError::search_budget(work.limit()));
  if (!result) stop("every finite partition has a discrete entity refinement");
  return CanonicalCandidate{std::move(result->key), std::move(result->order)};
}

SpanSearched<std::pair<ReactionSpan, MoleculeCorrespondence>> canonicalize_checked_reaction_span_with_correspondence_by(
    const ReactionSpan& s, CanonicalizeLevel level) {
  auto normal = normalize_reaction_span(s);
  if (!normal) return std::unexpected(normal.error());
  auto candidate = reaction_span_canonical_candidate(*normal, level);
  if (!candidate) return std::unexpected(candidate.error());
  const IncidenceGraph g = normal->incidence_graph(reaction_span_incidence_scope(level));
  MoleculeCorrespondence corr = lhs_anchored_correspondence_from_order(*normal, g, candidate->order);
  auto canonical = normal->try_remap(corr);
  if (!canonical) stop(kRemapFailed);
  if (level >= CanonicalizeLevel::Structure) {
    auto framed = canonicalize_reaction_span_stereo_frames(std::move(*canonical));
    if (!framed) return std::unexpected(framed.error());
    canonical = std::move(*framed);
  }
  // Renumbering keeps the constraint spans in their places and leaves the
  // children of And and Or in the order of the old ids: normalised again,
  // they stand in canonical order too.
  auto final_form = normalize_reaction_span(std::move(*canonical));
  if (!final_form) return std::unexpected(final_form.error());
  return std::pair{std::move(*final_form), std::move(corr)};
}

SpanCanonicalized<CanonicalComparisonKey> canonical_reaction_span_key(const ReactionSpan& s, CanonicalizeLevel level) {
  if (auto ok = s.check_integrity(); !ok) return std::unexpected(span_integrity(std::move(ok.error())));
  SpanSearched<CanonicalCandidate> candidate;
  if (level == CanonicalizeLevel::Full) {
    auto normal = normalize_reaction_span(s);
    if (!normal) return std::unexpected(span_contradiction());
    candidate = reaction_span_canonical_candidate(*normal, level);
  } else {
    candidate = reaction_span_canonical_candidate(s, level);
  }
  if (!candidate) return std::unexpected(searched_error<ReactionSpanCanonicalizeError>(candidate.error()));
  return std::move(candidate->key);
}

SpanCanonicalized<std::pair<ReactionSpan, MoleculeCorrespondence>> canonicalize_with_correspondence(ReactionSpan s,
                                                                                                    bool) {
  if (auto ok = s.check_integrity(); !ok) return std::unexpected(span_integrity(std::move(ok.error())));
  auto r = canonicalize_checked_reaction_span_with_correspondence_by(s, CanonicalizeLevel::Full);
  if (!r) return std::unexpected(searched_error<ReactionSpanCanonicalizeError>(r.error()));
  return std::move(*r);
}

SpanCanonicalized<ReactionSpan> canonicalize_by(ReactionSpan s, CanonicalizeLevel level, bool) {
  if (auto ok = s.check_integrity(); !ok) return std::unexpected(span_integrity(std::move(ok.error())));
  auto r = canonicalize_checked_reaction_span_with_correspondence_by(s, level);
  if (!r) return std::unexpected(searched_error<ReactionSpanCanonicalizeError>(r.error()));
  return std::move(r->first);
}

SpanCanonicalized<ReactionSpan> canonicalize(ReactionSpan s, bool para_stereo) {
  return canonicalize_by(std::move(s), CanonicalizeLevel::Full, para_stereo);
}

bool canonical_eq_by(const ReactionSpan& a, const ReactionSpan& b, CanonicalizeLevel level, bool) {
  if (a == b) return true;
  const auto ka = canonical_reaction_span_key(a, level);
  const auto kb = canonical_reaction_span_key(b, level);
  if (ka && kb) return *ka == *kb;
  return !ka && !kb && ka.error().kind() == ReactionSpanCanonicalizeError::Kind::Contradiction &&
         kb.error().kind() == ReactionSpanCanonicalizeError::Kind::Contradiction;
}

bool canonical_eq(const ReactionSpan& a, const ReactionSpan& b, bool para_stereo) {
  return canonical_eq_by(a, b, CanonicalizeLevel::Full, para_stereo);
}

Deltas project_reaction(const Deltas& deltas, CanonicalizeLevel level) {
  const bool constitution = level >= CanonicalizeLevel::Constitution;
  const bool structure = level >= CanonicalizeLevel::Structure;
  const bool full = level == CanonicalizeLevel::Full;
  Deltas out;
  for (const Delta& d : deltas.entries()) {
    const bool kept = std::visit(
        [&](const auto& x) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(x)>, ConstraintDelta>) {
            return full;
          } else {
            if (x.kind() == std::remove_cvref_t<decltype(x)>::Kind::ModifyConstraint) return full;
            switch (d.family()) {
              case Delta::Family::Atom:
              case Delta::Family::Bond: return true;
              case Delta::Family::StereoAtom:
              case Delta::Family::StereoBond: return structure;
              default: return constitution;
            }
          }
        },
        d.node);
    if (kept) out.push(d);
  }
  return out;
}

ReactionCanonicalized<Reaction> canonicalize_reaction_by(const Reaction& r, CanonicalizeLevel level) {
  auto c = canonical_reaction_span(r, level);
  if (!c) return std::unexpected(std::move(c.error()));
  return c->first.to_reaction();
}

ReactionCanonicalized<Reaction> canonicalize(Reaction r, bool) {
  return canonicalize_reaction_by(r, CanonicalizeLevel::Full);
}

ReactionCanonicalized<Reaction> canonicalize_by(Reaction r, CanonicalizeLevel level, bool) {
  return canonicalize_reaction_by(r, level);
}

ReactionCanonicalized<std::pair<Reaction, MoleculeCorrespondence>> canonicalize_with_correspondence(Reaction r, bool) {
  auto c = canonical_reaction_span(r, CanonicalizeLevel::Full);
  if (!c) return std::unexpected(std::move(c.error()));
  return std::pair{c->first.to_reaction(), std::move(c->second)};
}

bool canonical_eq(const Reaction& a, const Reaction& b, bool) {
  if (a == b) return true;
  const auto ca = canonicalize_reaction_by(a, CanonicalizeLevel::Full);
  const auto cb = canonicalize_reaction_by(b, CanonicalizeLevel::Full);
  if (ca && cb) return *ca == *cb;
  return !ca && !cb && ca.error().kind() == ReactionCanonicalizeError::Kind::Contradiction &&
         cb.error().kind() == ReactionCanonicalizeError::Kind::Contradiction;
}

bool canonical_eq_by(const Reaction& a, const Reaction& b, CanonicalizeLevel level, bool para_stereo) {
  if (a == b) return true;
  if (level == CanonicalizeLevel::Full) return canonical_eq(a, b, para_stereo);
  if (check_reaction(a) || check_reaction(b)) return false;
  const auto projected_span = [level](const Reaction& r) {
    return to_reaction_span(Reaction{level_lhs(r.lhs, level), project_reaction(r.deltas, level)});
  };
  const auto sa = projected_span(a);
  const auto sb = projected_span(b);
  if (sa && sb) return canonical_eq_by(*sa, *sb, level, para_stereo);
  return !sa && !sb;
}

}  // namespace vesk::ir
