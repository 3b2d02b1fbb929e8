/*
 * Draws pseudo-random entry lists for a reaction span from a generator the caller owns, so a fixed
 * seed repeats the same data. Atoms are drawn first and the side or sides each one exists on are
 * noted. Every later entity looks up its participants in that record and either takes a state that
 * suits them or is dropped. Entities name atoms by position in the atom list, so that list must be
 * complete before anything else is drawn.
 */
#pragma once
// Random valid reaction spans for the property tests: atoms in every state,
// bonds, multicenter bonds (with electron counts), noncovalent bonds, stereo
// atoms and constraints, each present only where its participants are.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "span_test_util.hpp"

namespace span_test {

// Records on which sides an atom exists, not whether it changes: a Changed atom counts as Both.
enum class Presence : std::uint8_t { Both, LeftOnly, RightOnly };

inline Presence presence_of(const AtomSpan& s) {
  if (s.left() && s.right()) return Presence::Both;
  return s.left() ? Presence::LeftOnly : Presence::RightOnly;
}

// A state whose sides fit atoms of the given presences; none when no state
// does (an atom only on the left with one only on the right).
template <class F>
std::optional<EntitySpan<F>> fitting_state(std::mt19937& rng, std::span<const Presence> atoms, F a, F b) {
  // Each atom can only rule a side out, so {Both, LeftOnly} clears right and yields Removed(a),
  // while an empty list leaves all four states open.
  bool left = true;
  bool right = true;
  for (Presence p : atoms) {
    left = left && p != Presence::RightOnly;
    right = right && p != Presence::LeftOnly;
  }
  if (!left && !right) return std::nullopt;
  // One-sided cases return without drawing from rng, so the presences decide how far the generator
  // advances.
  if (!left) return Added(a);
  if (!right) return Removed(a);
  switch (rng() % 4) {
    case 0: return Kept(a);
    case 1: return Changed(a, b);
    case 2: return Added(a);
    default: return Removed(a);
  }
}

// Loop bounds count attempts, not results: self-pairs, repeats and unfitting participants are
// skipped without a redraw.
inline ReactionSpanEntries random_span_entries(std::mt19937& rng, std::uint32_t atoms) {
  ReactionSpanEntries e;
  std::vector<Presence> presence;
  for (std::uint32_t i = 0; i < atoms; ++i) {
    // Draws 3 and 4 both reach the default, so Kept has two chances in five and the other states
    // one each.
    switch (rng() % 5) {
      case 0: e.atoms.push_back(Added(Charged(i % 3))); break;
      case 1: e.atoms.push_back(Removed(Charged(i % 2))); break;
      case 2: e.atoms.push_back(Changed(Carbon(), Charged(1 + i % 2))); break;
      default: e.atoms.push_back(Kept(Charged(i % 4))); break;
    }
    presence.push_back(presence_of(e.atoms.back()));
  }
  // Pairs need two atoms, and leaving here also keeps pick() from taking a remainder by zero.
  if (atoms < 2) return e;
  auto pick = [&] { return static_cast<std::uint32_t>(rng() % atoms); };
  std::set<std::pair<std::uint32_t, std::uint32_t>> used;
  for (std::uint32_t k = 0; k < atoms * 2; ++k) {
    std::uint32_t a = pick(), b = pick();
    // The set stores the smaller id first, so 1-3 and 3-1 count as one bond, while the entry keeps
    // the order drawn.
    if (a == b || !used.insert({std::min(a, b), std::max(a, b)}).second) continue;
    const Presence ps[] = {presence[a], presence[b]};
    if (auto s = fitting_state<BondForm>(rng, ps, SingleBond(), Order(2)))
      e.bonds.push_back(BondSpanEntry{AtomId(a), AtomId(b), *s});
  }
  std::set<std::vector<std::uint32_t>> member_sets;
  for (std::uint32_t k = 0; k < atoms / 2; ++k) {
    std::vector<std::uint32_t> m = {pick(), pick(), pick()};
    // adjacent_find sees repeated members only in a sorted list, and sorting makes equal member
    // sets compare equal.
    std::ranges::sort(m);
    if (std::ranges::adjacent_find(m) != m.end() || !member_sets.insert(m).second) continue;
    std::ranges::shuffle(m, rng);
    std::vector<Presence> ps;
    std::vector<AtomId> ids;
    std::vector<std::int64_t> counts;
    for (auto x : m) {
      ps.push_back(presence[x]);
      ids.push_back(AtomId(x));
      // Each count equals its atom's id, so members 4, 1, 3 carry counts 4, 1, 3 and a count that
      // strays from its member shows up.
      counts.push_back(static_cast<std::int64_t>(x));
    }
    MulticenterBondForm a;
    a.electrons = E(counts);
    MulticenterBondForm b = a;
    b.charge = Lit(1);
    if (auto s = fitting_state<MulticenterBondForm>(rng, ps, a, b))
      e.multicenter_bonds.push_back(MulticenterBondSpanEntry{ids, *s});
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> ends;
  for (std::uint32_t k = 0; k < atoms / 2; ++k) {
    std::uint32_t a = pick(), b = pick();
    if (a == b || !ends.insert({std::min(a, b), std::max(a, b)}).second) continue;
    const Presence ps[] = {presence[a], presence[b]};
    vesk::ir::NoncovalentBondForm f;
    if (auto s = fitting_state(rng, ps, f, f))
      e.noncovalent_bonds.push_back(NoncovalentBondSpanEntry{AtomId(a), AtomId(b), *s});
  }
  std::set<std::uint32_t> sites;
  for (std::uint32_t k = 0; k < atoms / 3; ++k) {
    const std::uint32_t site = pick(), x = pick(), y = pick();
    if (site == x || site == y || x == y || !sites.insert(site).second) continue;
    // The implicit hydrogen has no id of its own and is named through the site atom.
    std::vector<StereoLigand> frame = {StereoLigand{AtomId(x), StereoLigandKind::Atom},
                                       StereoLigand{AtomId(site), StereoLigandKind::ImplicitHydrogen},
                                       StereoLigand{AtomId(y), StereoLigandKind::Atom}};
    std::vector<Presence> ps = {presence[site]};
    for (const auto& l : frame) ps.push_back(presence[l.atom_id.index()]);
    StereoAtomForm f;
    if (auto s = fitting_state(rng, ps, f, f)) e.stereo_atoms.push_back(StereoAtomSpanEntry{AtomId(site), frame, *s});
  }
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint32_t a = pick();
    // Passing k gives the three leaves different values even when the same atom is picked twice.
    const Constraint c = AtomLeaf(a, k);
    switch (presence[a]) {
      case Presence::Both: e.constraints.push_back(ConstraintSpan::Kept{c}); break;
      case Presence::LeftOnly: e.constraints.push_back(ConstraintSpan::Removed{c}); break;
      case Presence::RightOnly: e.constraints.push_back(ConstraintSpan::Added{c}); break;
    }
  }
  return e;
}

// A random permutation of 0 .. n - 1.
inline std::vector<std::uint32_t> random_permutation(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0u);
  std::ranges::shuffle(p, rng);
  return p;
}

}  // namespace span_test
