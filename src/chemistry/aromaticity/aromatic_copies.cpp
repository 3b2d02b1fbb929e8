// The aromaticity selection's copies: a ring component whose readings cost
// much is kept with what it settled, and a later component alike to it (the
// same atoms, candidates and bonds, up to numbering, in a piece of the
// molecule holding nothing else the selection reads) takes that outcome
// through the correspondence of the two, without reading its own. So copies
// of a ring system cost one copy's readings, and its labelling each.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "aromatic_selection.hpp"
#include "vesk/graph/automorphism.hpp"
#include "vesk/graph/union_find.hpp"

namespace vesk::chemistry::aromatic_selection {

namespace {

// The most search nodes a labelling may take; past it the component is read
// on its own.
constexpr std::uint64_t kLabelNodes = 4096;

}  // namespace

// Whether component c may share its outcome: the Hückel rule, no
// constraint over the molecule and no bond but covalent ones, so that what
// the selection reads of it lies in the piece of the molecule its bonds
// join; and that piece holds no other ring component and no stereo atom or
// bond (a tie between readings a symmetry exchanges is judged on the piece
// written out, its stereo included, which the check of a copy does not
// compare). The piece, ascending, and a numbering-free summary of it.
std::optional<Selection::CopyPiece> Selection::copy_piece(std::uint32_t c) {
  if (!hueckel_ || m_.constraints().begin() != m_.constraints().end() || m_.dative_bond_count() != 0 ||
      m_.multicenter_bond_count() != 0 || m_.noncovalent_bond_count() != 0 || !existing_of_[c].empty())
    return std::nullopt;
  // The pieces the bonds join, and how many ring components each holds,
  // once per selection: a piece holding several is never walked.
  if (piece_root_.empty()) {
    graph::UnionFind joined = graph::UnionFind::new_(n_);
    for (const auto& [u, v] : m_.graph().record().edges) joined.union_(u.index(), v.index());
    piece_root_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) piece_root_[i] = static_cast<std::uint32_t>(joined.find(i));
    piece_components_.assign(n_, 0);
    for (std::uint32_t k = 0; k < component_count(); ++k)
      ++piece_components_[piece_root_[component(k).front().index()]];
    // A piece with stereo counts as holding several: it is never shared.
    const auto unshared = [&](std::span<const AtomId> atoms) {
      for (const AtomId a : atoms) piece_components_[piece_root_[a.index()]] = 2;
    };
    for (std::size_t i = 0; i < m_.stereo_atom_count(); ++i)
      unshared(m_.stereo_atom(StereoAtomId::from_index(i)).atom_ids());
    for (std::size_t i = 0; i < m_.stereo_bond_count(); ++i)
      unshared(m_.stereo_bond(StereoBondId::from_index(i)).atom_ids());
  }
  if (piece_components_[piece_root_[component(c).front().index()]] != 1) return std::nullopt;
  CopyPiece piece;
  ++epoch_;
  std::vector<AtomId> stack(component(c).begin(), component(c).end());
  for (AtomId a : stack) mark_[a.index()] = epoch_;
  while (!stack.empty()) {
    const AtomId a = stack.back();
    stack.pop_back();
    piece.atoms.push_back(a);
    for (const ir::NeighborView nb : m_.neighbors(a))
      if (mark_[nb.atom.index()] != epoch_) {
        mark_[nb.atom.index()] = epoch_;
        stack.push_back(nb.atom);
      }
  }
  std::ranges::sort(piece.atoms);
  const auto& colour = base_colours();
  std::uint64_t sum = 0, mixed = 0;
  for (AtomId a : piece.atoms) {
    sum += colour[a.index()];
    mixed ^= colours::mix(std::array<std::uint64_t, 1>{colour[a.index()]}, 9);
  }
  piece.summary = colours::mix(std::array<std::uint64_t, 4>{piece.atoms.size(), component(c).size(), sum, mixed}, 10);
  return piece;
}

// The piece labelled canonically: atoms coloured by their base colour,
// their candidates and whether they lie in the component, bonds by their
// form; the atoms in canonical order, and a key equal for two pieces alike.
// Empty past the labelling's limit.
bool Selection::label_piece(CopyPiece& piece, std::uint32_t c, const Kept* kept) {
  if (piece.labelled || piece.failed) return piece.labelled;
  const auto& colour = base_colours();
  const auto forms = m_.atom_forms();
  const auto bond_forms = m_.bond_forms();
  const auto local = [&](AtomId a) {
    return static_cast<std::uint32_t>(std::ranges::lower_bound(piece.atoms, a) - piece.atoms.begin());
  };
  std::vector<graph::Endpoints> ends;
  std::vector<std::uint64_t> node_colour;
  std::vector<std::uint64_t> words;
  for (AtomId a : piece.atoms) {
    words.clear();
    words.push_back(colour[a.index()]);
    words.push_back(component_of_[a.index()] == c);
    if (const auto* list = listed_before(a, kept))
      for (const ir::AtomForm& f : *list) colours::feed_candidate(words, f);
    node_colour.push_back(colours::mix(words, 11));
  }
  std::vector<std::uint64_t> bond_colour;
  for (AtomId a : piece.atoms)
    for (const ir::NeighborView nb : m_.neighbors(a))
      if (a < nb.atom) {
        ends.emplace_back(graph::NodeId::from_index(local(a)), graph::NodeId::from_index(local(nb.atom)));
        bond_colour.push_back(colours::labelling_bond_colour(bond_forms[nb.bond.index()]));
      }
  (void)forms;
  const graph::Graph g = graph::Graph::subdivision(graph::Graph::new_(piece.atoms.size(), ends));
  const std::size_t n = piece.atoms.size();
  const auto out = graph::automorphisms_nauty_twins_as_one(
      g,
      [&](graph::NodeId v) {
        return v.index() < n ? node_colour[v.index()] & ~std::uint64_t{1} : bond_colour[v.index() - n];
      },
      kLabelNodes, 0);
  charge((g.node_count() + g.edge_count() + 1) * (1 + out.search_nodes));
  if (out.stopped) {
    piece.failed = true;
    return false;
  }
  std::vector<std::uint32_t> position(g.node_count());
  for (std::size_t k = 0; k < out.canonical_labeling.size(); ++k)
    position[out.canonical_labeling[k].index()] = static_cast<std::uint32_t>(k);
  for (const graph::NodeId v : out.canonical_labeling)
    if (v.index() < n) piece.order.push_back(piece.atoms[v.index()]);
  for (const graph::NodeId v : out.canonical_labeling)
    piece.key.push_back(v.index() < n ? node_colour[v.index()] & ~std::uint64_t{1} : bond_colour[v.index() - n]);
  std::vector<std::uint64_t> edges;
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    const auto [u, v] = g.edge_endpoints(graph::EdgeId::from_index(e));
    const std::uint64_t p = position[u.index()], q = position[v.index()];
    edges.push_back(std::min(p, q) << 32 | std::max(p, q));
  }
  std::ranges::sort(edges);
  piece.key.insert(piece.key.end(), edges.begin(), edges.end());
  piece.labelled = true;
  return true;
}

// An atom's candidates as the selection found them, before the component
// holding it (a kept one, with `kept`) was settled.
const AtomCandidates* Selection::listed_before(AtomId a, const Kept* kept) const {
  if (kept != nullptr) {
    const auto it = std::ranges::lower_bound(kept->before, a, {}, &std::pair<AtomId, AtomCandidates>::first);
    if (it != kept->before.end() && it->first == a) return &it->second;
  }
  return state_.completions.get(a);
}

// The correspondence from a kept component's piece onto component c's, or
// none: their keys equal, then every atom's form and candidates and every
// bond's form checked through it.
std::optional<std::vector<std::pair<AtomId, AtomId>>> Selection::copy_of(Kept& kept, CopyPiece& piece,
                                                                         std::uint32_t c) {
  if (kept.piece.summary != piece.summary || kept.piece.atoms.size() != piece.atoms.size()) return std::nullopt;
  const bool l1 = label_piece(kept.piece, kept.component, &kept), l2 = label_piece(piece, c, nullptr);
  if (!l1 || !l2 || kept.piece.key != piece.key) return std::nullopt;
  const auto forms = m_.atom_forms();
  const auto bond_forms = m_.bond_forms();
  std::vector<std::pair<AtomId, AtomId>> image;  // kept atom -> atom of c, by kept atom
  image.reserve(piece.order.size());
  for (std::size_t k = 0; k < piece.order.size(); ++k) image.emplace_back(kept.piece.order[k], piece.order[k]);
  std::ranges::sort(image);
  const auto to = [&](AtomId a) {
    return std::ranges::lower_bound(image, a, {}, &std::pair<AtomId, AtomId>::first)->second;
  };
  for (const auto& [a, b] : image) {
    if (!(forms[a.index()] == forms[b.index()])) return std::nullopt;
    const auto* la = listed_before(a, &kept);
    const auto* lb = listed_before(b, nullptr);
    if ((la == nullptr) != (lb == nullptr) || (la != nullptr && !(*la == *lb))) return std::nullopt;
    if ((component_of_[a.index()] == kept.component) != (component_of_[b.index()] == c)) return std::nullopt;
    for (const ir::NeighborView nb : m_.neighbors(a)) {
      const AtomId other = to(nb.atom);
      bool found = false;
      for (const ir::NeighborView mb : m_.neighbors(b))
        if (mb.atom == other) {
          found = bond_forms[nb.bond.index()] == bond_forms[mb.bond.index()];
          break;
        }
      if (!found) return std::nullopt;
    }
  }
  return image;
}

// What component c settled, kept for its copies.
void Selection::keep_outcome(std::uint32_t c, CopyPiece piece, const Settled& before) {
  Kept kept;
  kept.component = c;
  kept.piece = std::move(piece);
  for (AtomId a : component(c))
    if (covered_[a.index()]) kept.covered.push_back(a);
  kept.systems.assign(selected_.begin() + static_cast<std::ptrdiff_t>(before.selected), selected_.end());
  kept.ties.assign(tie_atoms_.begin() + static_cast<std::ptrdiff_t>(before.ties), tie_atoms_.end());
  kept.stopped.assign(stopped_.begin() + static_cast<std::ptrdiff_t>(before.stopped), stopped_.end());
  kept.before.assign(narrowed_.begin() + static_cast<std::ptrdiff_t>(before.narrowed), narrowed_.end());
  std::ranges::sort(kept.before, {}, &std::pair<AtomId, AtomCandidates>::first);
  for (std::size_t i = before.narrowed; i < narrowed_.size(); ++i) {
    const auto& [a, old] = narrowed_[i];
    const ir::AtomForm& chosen = state_.completions.get(a)->front();
    const auto at = std::ranges::find(old, chosen);
    kept.winner.emplace_back(a, static_cast<std::uint32_t>(at - old.begin()));
  }
  if (!picked_.empty())
    for (AtomId a : component(c))
      if (picked_[a.index()]) kept.picked.push_back(a);
  kept_.push_back(std::move(kept));
}

// A kept outcome written onto component c through the correspondence.
void Selection::take_outcome(const Kept& kept, const std::vector<std::pair<AtomId, AtomId>>& image) {
  const auto to = [&](AtomId a) {
    return std::ranges::lower_bound(image, a, {}, &std::pair<AtomId, AtomId>::first)->second;
  };
  for (AtomId a : kept.covered) covered_[to(a).index()] = 1;
  for (const auto& [members, form] : kept.systems) {
    const std::vector<std::int64_t>* counts = form.electrons.counts();
    std::vector<std::pair<AtomId, std::int64_t>> moved;
    for (std::size_t i = 0; i < members.size(); ++i) moved.emplace_back(to(members[i]), counts ? (*counts)[i] : 0);
    std::ranges::sort(moved);
    std::vector<AtomId> atoms;
    std::vector<std::int64_t> electrons;
    for (const auto& [a, e] : moved) {
      atoms.push_back(a);
      electrons.push_back(e);
    }
    selected_.emplace_back(std::move(atoms),
                           counts ? ir::AromaticSystemForm::from_electrons(std::move(electrons)) : form);
  }
  for (AtomId a : kept.ties) tie_atoms_.push_back(to(a));
  for (const OpenAtom& o : kept.stopped) stopped_.push_back({to(o.atom), o.reason});
  for (const auto& [a0, k] : kept.winner) {
    const AtomId a = to(a0);
    const AtomCandidates& list = *state_.completions.get(a);
    narrowed_.emplace_back(a, list);
    AtomCandidates one{list[k]};
    state_.completions.insert(a, std::move(one));
    lookup_[a.index()] = candidate_valence(state_.completions.get(a)->front());
    choice_[a.index()] = kNone;
    candidates_[a.index()] = state_.completions.get(a);
  }
  if (!kept.picked.empty()) {
    if (picked_.empty()) picked_.assign(n_, 0);
    for (AtomId a : kept.picked) picked_[to(a).index()] = 1;
  }
}

}  // namespace vesk::chemistry::aromatic_selection
