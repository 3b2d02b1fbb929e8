/*
 * Checks substructure matching on small random molecules by comparing it with simpler ways to
 * reach the same answer: brute-force enumeration, a plain graph search followed by the overlay
 * check, and filtering unconstrained matches through the constraint tables. It also compares the
 * two matching algorithms with each other and the match table with the match list. Each test seeds
 * its own generator and draws from it in a fixed sequence, so adding, removing or moving one draw
 * changes the cases after it. The minimum totals at the end of each test keep it from passing on
 * cases that hardly ever match.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "molecule_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/graph/subgraph_isomorphism/subgraph_isomorphism.hpp"
#include "vesk/ir/molecule/substructure.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::substructure_matches;
using vesk::ir::SubstructureMatchAlgorithm;

// A molecule as plain data, so that the brute-force count can work without any of the matching
// code it is compared with. An atom is its index in `elements`.
struct Sketch {
  std::vector<Element> elements;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int64_t>> bonds;  // a < b, order
};

// Draws all elements first, then visits each pair a < b once, so there are no self-loops or
// repeated bonds. `density` is the chance of a bond per pair; nothing forces the result to be
// connected.
Sketch RandomSketch(std::mt19937& rng, std::uint32_t n, double density) {
  Sketch s;
  std::bernoulli_distribution nitrogen(0.3), edge(density), double_bond(0.3);
  for (std::uint32_t i = 0; i < n; ++i) s.elements.push_back(nitrogen(rng) ? Element::N : Element::C);
  // The bond order is drawn only for pairs that do get a bond, so the number of draws depends on
  // earlier outcomes.
  for (std::uint32_t a = 0; a < n; ++a)
    for (std::uint32_t b = a + 1; b < n; ++b)
      if (edge(rng)) s.bonds.emplace_back(a, b, double_bond(rng) ? 2 : 1);
  return s;
}

// Sketch atom i becomes atom perm[i], so `perm` must hold each of 0..n-1 exactly once. With perm
// {2, 0, 1} the sketch bond (0, 1) becomes the bond 2-0. Bonds are added in sketch order whatever
// the numbering.
Molecule Build(const Sketch& s, const std::vector<std::uint32_t>& perm) {
  MoleculeEntries e;
  // The atoms are written in permuted order, so all slots must exist before the loop.
  e.atoms.resize(s.elements.size());
  for (std::size_t i = 0; i < s.elements.size(); ++i) {
    e.atoms[perm[i]] = GroundCarbon();
    e.atoms[perm[i]].element = El(s.elements[i]);
  }
  for (auto [a, b, order] : s.bonds) {
    BondForm f = SingleBond();
    f.order = Lit(order);
    e.bonds.push_back(BondEntry{AtomId(perm[a]), AtomId(perm[b]), f});
  }
  return Molecule::from_entries(std::move(e));
}

std::vector<std::uint32_t> Identity(std::size_t n) {
  std::vector<std::uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0u);
  return p;
}

// Every injective map of pattern atoms into host atoms keeping elements and
// sending each pattern bond onto a host bond of the same order.
std::size_t BruteForce(const Sketch& p, const Sketch& h) {
  // Sketch bonds are stored with the smaller end first, so the ends are swapped into that order
  // before the lookup. Unbonded pairs give 0, which no sketch bond has as its order (they are 1 or
  // 2).
  const auto order_of = [&](std::uint32_t a, std::uint32_t b) -> std::int64_t {
    if (a > b) std::swap(a, b);
    for (auto [x, y, o] : h.bonds)
      if (x == a && y == b) return o;
    return 0;
  };
  // image[d] is the host atom chosen for pattern atom d and has meaning only for d below `depth`;
  // `used` marks exactly those host atoms, which keeps the map injective.
  std::vector<std::uint32_t> image(p.elements.size());
  std::vector<bool> used(h.elements.size());
  std::size_t count = 0;
  // Explicit odometer over partial maps.
  std::vector<std::uint32_t> next(p.elements.size() + 1, 0);
  // next[d] is the first host atom still to be tried for pattern atom d. For two unbonded carbons
  // in a host C, C, N the loop reaches (0, 1), finds nothing further for the second atom, steps
  // back, and reaches (1, 0), which makes the count 2.
  std::size_t depth = 0;
  while (true) {
    if (depth == p.elements.size()) {
      bool ok = true;
      // Bonds are tested on complete maps only. A host bond between two images that the pattern
      // lacks does not reject the map, so this counts embeddings that need not be induced.
      for (auto [a, b, o] : p.bonds) ok = ok && order_of(image[a], image[b]) == o;
      count += ok ? 1 : 0;
      // Only an empty pattern is complete at depth 0; it counts its single empty map and ends
      // here, since there is no level to step back to.
      if (depth == 0) break;
      --depth;
      used[image[depth]] = false;
      continue;
    }
    // A reference, so that the position reached is still there when the search comes back to this
    // level.
    std::uint32_t& c = next[depth];
    while (c < h.elements.size() && (used[c] || h.elements[c] != p.elements[depth])) ++c;
    if (c == h.elements.size()) {
      // The level starts over at host atom 0 the next time an earlier pattern atom takes a new
      // image; without the reset later branches would miss maps.
      c = 0;
      if (depth == 0) break;
      --depth;
      used[image[depth]] = false;
      continue;
    }
    image[depth] = c;
    used[c] = true;
    // Moving on before descending keeps the same host atom from being chosen again after the step
    // back.
    ++c;
    ++depth;
  }
  return count;
}

// Compares the number of matches with the brute-force count for both algorithms, on the host as
// drawn and on a shuffled copy. Only counts are compared here, because renumbering changes the
// matches themselves.
TEST(SubstructureProperty, CountsAgreeWithBruteForceUnderRenumbering) {
  std::mt19937 rng(19);
  std::size_t total = 0;
  for (int round = 0; round < 150; ++round) {
    // Patterns have 1 to 4 atoms and hosts 3 to 7, so a pattern can be larger than its host, where
    // the expected count is 0.
    const Sketch p = RandomSketch(rng, 1 + round % 4, 0.6);
    const Sketch h = RandomSketch(rng, 3 + round % 5, 0.5);
    const std::size_t expected = BruteForce(p, h);
    total += expected;
    auto perm = Identity(h.elements.size());
    std::shuffle(perm.begin(), perm.end(), rng);
    const Molecule pattern = Build(p, Identity(p.elements.size()));
    for (const Molecule& host : {Build(h, Identity(h.elements.size())), Build(h, perm)}) {
      for (auto algorithm : {SubstructureMatchAlgorithm::GraphAndOverlays, SubstructureMatchAlgorithm::Incidence}) {
        const auto r = substructure_matches(pattern, host, {algorithm, {}});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->size(), expected) << "round " << round;
      }
    }
  }
  EXPECT_GT(total, 150u);  // the cases are not all empty
}

}  // namespace

namespace {

using vesk::ir::MoleculeCorrespondence;

// A random molecule over carbons and nitrogens with random multicenter
// bonds (literal or open counts), aromatic systems and dative bonds; none
// when the draw breaks an integrity rule.
std::optional<Molecule> RandomRich(std::mt19937& rng, std::uint32_t n) {
  // The bonds come from a sketch; the relations are then added by coin tosses, guarded by the atom
  // count each one needs. `n` must be at least 1, or the upper bound n - 1 of the atom
  // distribution would wrap.
  const Sketch s = RandomSketch(rng, n, 0.5);
  MoleculeEntries e = [&] {
    MoleculeEntries out;
    for (Element el : s.elements) out.atoms.push_back(With(GroundCarbon(), [&](auto& a) { a.element = El(el); }));
    for (auto [a, b, order] : s.bonds)
      out.bonds.push_back(BondEntry{AtomId(a), AtomId(b), With(SingleBond(), [&](auto& f) { f.order = Lit(order); })});
    return out;
  }();
  std::uniform_int_distribution<std::uint32_t> atom(0, n - 1), count(0, 2);
  std::bernoulli_distribution coin(0.5);
  // Draws k different atoms by repeating until enough are found, in the order drawn and not
  // sorted. It needs k <= n, since otherwise the loop would never end; the guards on n before each
  // use ensure this.
  const auto members = [&](std::size_t k) {
    std::vector<AtomId> m;
    while (m.size() < k) {
      const AtomId a(atom(rng));
      if (std::find(m.begin(), m.end(), a) == m.end()) m.push_back(a);
    }
    return m;
  };
  if (n >= 2 && coin(rng)) {
    // Two members, or three when the molecule has that many atoms and the coin agrees.
    auto m = members(2 + (n > 2 && coin(rng) ? 1 : 0));
    // Drawn before `m` is moved into the entry, because the number of counts must equal the number
    // of members.
    std::vector<std::int64_t> counts;
    for (std::size_t i = 0; i < m.size(); ++i) counts.push_back(count(rng));
    e.multicenter_bonds.push_back(
        MulticenterBondEntry{std::move(m), MulticenterBondForm::new_(coin(rng) ? E(counts) : EU())});
  }
  if (n >= 3 && coin(rng)) {
    auto m = members(3);
    e.aromatic_systems.push_back(AromaticSystemEntry{std::move(m), AromaticSystemForm::new_(E({1, 1, 1}))});
  }
  if (n >= 2 && coin(rng)) {
    auto m = members(2);
    e.dative_bonds.push_back(DativeBondEntry{{m[0]}, m[1], vesk::ir::DativeBondForm{Lit(1), {}}});
  }
  // This form of construction returns an error instead of stopping on a bad draw, which lets the
  // caller simply draw again.
  auto built = Molecule::try_from_entries(std::move(e));
  if (!built) return std::nullopt;
  return std::move(*built);
}

// Sorting makes two result lists comparable when the algorithms report matches in different
// orders. Duplicates are kept on purpose, so a mapping reported twice ends up next to its copy and
// can be found there.
std::vector<std::vector<std::pair<AtomId, AtomId>>> AtomMaps(const std::vector<MoleculeCorrespondence>& r) {
  std::vector<std::vector<std::pair<AtomId, AtomId>>> out;
  for (const auto& m : r) out.push_back(m.atoms.matched_pairs());
  std::sort(out.begin(), out.end());
  return out;
}

// Both algorithms must find the same set of atom maps. For the graph search each full
// correspondence must also equal the one induced by its atom map, so the relations are covered as
// well as the atoms.
TEST(SubstructureProperty, EncodingsAgreeOnRelationsAndEachMatchIsInduced) {
  std::mt19937 rng(1911);
  std::size_t total = 0, rounds = 0;
  while (rounds < 200) {
    const auto p = RandomRich(rng, 1 + static_cast<std::uint32_t>(rounds % 4));
    const auto h = RandomRich(rng, 3 + static_cast<std::uint32_t>(rounds % 5));
    // `rounds` has not advanced yet, so a rejected pair is drawn again at the same sizes and the
    // test still completes 200 comparisons.
    if (!p || !h) continue;
    ++rounds;
    const auto g = substructure_matches(*p, *h, {SubstructureMatchAlgorithm::GraphAndOverlays, {}});
    const auto i = substructure_matches(*p, *h, {SubstructureMatchAlgorithm::Incidence, {}});
    ASSERT_TRUE(g && i);
    const auto maps = AtomMaps(*g);
    EXPECT_EQ(maps, AtomMaps(*i)) << "round " << rounds;
    // Each atom mapping once, and each result the correspondence it induces.
    EXPECT_EQ(std::adjacent_find(maps.begin(), maps.end()), maps.end());
    for (const auto& m : *g) EXPECT_EQ(MoleculeCorrespondence::induce(*p, *h, m.atoms), m);
    total += g->size();
  }
  EXPECT_GT(total, 50u);
}

// Matching a constrained pattern gives the matches of the unconstrained one
// whose every atom pair passes the eagerly computed constraint table.
TEST(SubstructureProperty, ConstrainedMatchesFollowTheConstraintTable) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int64_t> degree(0, 3);
  std::size_t kept = 0;
  for (int round = 0; round < 120; ++round) {
    const Sketch ps = RandomSketch(rng, 1 + round % 3, 0.7);
    const Sketch hs = RandomSketch(rng, 4 + round % 4, 0.5);
    const Molecule host = Build(hs, Identity(hs.elements.size()));
    const Molecule plain = Build(ps, Identity(ps.elements.size()));
    // A copy of `plain` with the same atom and bond numbering and one constraint added. Equal ids
    // are what allow the matches of the two patterns to be compared directly.
    MoleculeEntries e;
    e.atoms.assign(plain.atom_forms().begin(), plain.atom_forms().end());
    for (std::size_t b = 0; b < plain.bond_count(); ++b) {
      const auto v = plain.bond(BondId::from_index(b));
      e.bonds.push_back(BondEntry{v.atoms.first, v.atoms.second, *v.form});
    }
    // Only pattern atom 0 is constrained, to one exact degree from 0 to 3.
    e.atoms[0].constraints = Atoms({Degree(Lit(degree(rng)))});
    const Molecule constrained = Molecule::from_entries(std::move(e));
    // A degree constraint does not need ring data, so the ring context may be null here.
    const auto table = vesk::ir::constraint_tables(constrained, host, nullptr);
    ASSERT_TRUE(table.atoms.has_value());
    const auto all = substructure_matches(plain, host);
    const auto got = substructure_matches(constrained, host);
    ASSERT_TRUE(all && got);
    std::vector<MoleculeCorrespondence> expected;
    for (const auto& m : *all) {
      // The table has one row per pattern atom and one column per host atom. With 5 host atoms,
      // pattern atom 1 on host atom 2 is cell 1 * 5 + 2 = 7, and a zero there drops the match.
      bool ok = true;
      for (const auto& [l, r] : m.atoms.matched_pairs())
        ok = ok && (*table.atoms)[l.index() * host.atom_count() + r.index()] != 0;
      if (ok) expected.push_back(m);
    }
    // Whole lists are compared, so constraining a pattern must also leave the order of the
    // remaining matches unchanged.
    EXPECT_EQ(*got, expected) << "round " << round;
    kept += expected.size();
  }
  EXPECT_GT(kept, 10u);
}

}  // namespace

namespace {

using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::SubgraphIsomorphismAlgorithm;
using vesk::ir::MoleculeCorrespondence;
using vesk::ir::NoncovalentBondForm;
using vesk::ir::NoncovalentBondKind;
using vesk::ir::NoncovalentBondKindForm;

// The entries of a random molecule over carbons and nitrogens with a few
// relations of every family and kindless stereo atoms and stereo bonds whose
// frames list neighbours of their sites.
MoleculeEntries RandomEntries(std::mt19937& rng, std::uint32_t n) {
  // Returns entries and not a molecule so that `Restrict` can cut a pattern out of them. The draw
  // can break an integrity rule, which is why callers build through try_from_entries and skip
  // failures.
  const Sketch s = RandomSketch(rng, n, 0.4);
  MoleculeEntries e;
  for (Element el : s.elements) e.atoms.push_back(With(GroundCarbon(), [&](auto& a) { a.element = El(el); }));
  // Neighbour lists in bond order, needed further down to choose stereo frames from atoms that are
  // really bonded to the site.
  std::vector<std::vector<std::uint32_t>> adjacent(n);
  for (auto [a, b, order] : s.bonds) {
    e.bonds.push_back(BondEntry{AtomId(a), AtomId(b), With(SingleBond(), [&](auto& f) { f.order = Lit(order); })});
    adjacent[a].push_back(b);
    adjacent[b].push_back(a);
  }
  std::uniform_int_distribution<std::uint32_t> atom(0, n - 1);
  std::bernoulli_distribution coin(0.5);
  // As in RandomRich, k must not exceed n or the loop would not end.
  const auto distinct = [&](std::size_t k) {
    std::vector<AtomId> m;
    while (m.size() < k) {
      const AtomId a(atom(rng));
      if (std::find(m.begin(), m.end(), a) == m.end()) m.push_back(a);
    }
    return m;
  };
  for (int i = 0; i < 2 && n >= 2; ++i)
    if (coin(rng)) {
      const auto m = distinct(2);
      const auto kind = coin(rng) ? NoncovalentBondKindForm::undetermined()
                                  : NoncovalentBondKindForm::lit(NoncovalentBondKind::HydrogenBond);
      e.noncovalent_bonds.push_back(NoncovalentBondEntry{m[0], m[1], NoncovalentBondForm{kind, {}}});
    }
  if (n >= 2 && coin(rng)) {
    const auto m = distinct(2);
    e.dative_bonds.push_back(DativeBondEntry{{m[0]}, m[1], vesk::ir::DativeBondForm{Lit(1), {}}});
  }
  if (n >= 3 && coin(rng))
    e.aromatic_systems.push_back(AromaticSystemEntry{distinct(3), AromaticSystemForm::new_(E({1, 1, 1}))});
  if (n >= 2 && coin(rng))
    e.multicenter_bonds.push_back(MulticenterBondEntry{distinct(2), MulticenterBondForm::new_(E({2, 0}))});
  // A stereo atom needs at least two neighbours here, and its frame lists all of them in shuffled
  // order.
  for (std::uint32_t a = 0; a < n; ++a)
    if (adjacent[a].size() >= 2 && coin(rng)) {
      std::vector<StereoLigand> frame;
      for (const std::uint32_t b : adjacent[a]) frame.push_back(StereoLigand{AtomId(b), StereoLigandKind::Atom});
      std::shuffle(frame.begin(), frame.end(), rng);
      e.stereo_atoms.push_back(StereoAtomEntry{AtomId(a), std::move(frame), StereoAtomForm{}});
    }
  for (std::size_t b = 0; b < e.bonds.size(); ++b) {
    const std::uint32_t u = e.bonds[b].first.value, v = e.bonds[b].second.value;
    if (adjacent[u].size() < 2 || adjacent[v].size() < 2 || !coin(rng)) continue;
    // Picks a neighbour of x other than the opposite end of the bond. Neighbours are distinct and
    // there are at least two, so one of the first two qualifies: for {v, w} and for {w, v} the
    // result is w.
    const auto other = [&](std::uint32_t x, std::uint32_t not_this) {
      return adjacent[x][0] != not_this ? adjacent[x][0] : adjacent[x][1];
    };
    e.stereo_bonds.push_back(
        StereoBondEntry{BondId::from_index(b), Frame({other(u, v), other(v, u)}), StereoBondForm{}});
  }
  return e;
}

// The entries on the atoms `keep` lists (kept in that order): every entry
// whose participants are all kept, renumbered.
MoleculeEntries Restrict(const MoleculeEntries& e, const std::vector<std::uint32_t>& keep) {
  // Maps an old atom index to its new one, with -1 for dropped atoms. For keep {3, 0}, old atom 3
  // becomes 0 and old atom 0 becomes 1. `keep` must not repeat an atom.
  std::vector<std::int64_t> to(e.atoms.size(), -1);
  MoleculeEntries out;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    to[keep[i]] = static_cast<std::int64_t>(i);
    out.atoms.push_back(e.atoms[keep[i]]);
  }
  const auto kept = [&](AtomId a) { return to[a.index()] >= 0; };
  // Valid for kept atoms only, since -1 would turn into a huge id. The uses below therefore come
  // after a test that the atoms concerned are kept.
  const auto map = [&](AtomId a) { return AtomId(static_cast<std::uint32_t>(to[a.index()])); };
  const auto all_kept = [&](const std::vector<AtomId>& v) { return std::all_of(v.begin(), v.end(), kept); };
  const auto map_all = [&](std::vector<AtomId> v) {
    for (AtomId& a : v) a = map(a);
    return v;
  };
  // Dropping a bond shifts the ids of later ones. Stereo bonds name their site by bond id, so this
  // map must be filled before they are handled.
  std::vector<std::int64_t> bond_to(e.bonds.size(), -1);
  for (std::size_t b = 0; b < e.bonds.size(); ++b)
    if (kept(e.bonds[b].first) && kept(e.bonds[b].second)) {
      // The size before the push is the index the new bond will get.
      bond_to[b] = static_cast<std::int64_t>(out.bonds.size());
      out.bonds.push_back(BondEntry{map(e.bonds[b].first), map(e.bonds[b].second), e.bonds[b].attributes});
    }
  for (const auto& d : e.dative_bonds)
    if (all_kept(d.donors) && kept(d.acceptor))
      out.dative_bonds.push_back(DativeBondEntry{map_all(d.donors), map(d.acceptor), d.attributes});
  for (const auto& a : e.aromatic_systems)
    if (all_kept(a.members)) out.aromatic_systems.push_back(AromaticSystemEntry{map_all(a.members), a.attributes});
  for (const auto& m : e.multicenter_bonds)
    if (all_kept(m.members)) out.multicenter_bonds.push_back(MulticenterBondEntry{map_all(m.members), m.attributes});
  for (const auto& c : e.noncovalent_bonds)
    if (kept(c.first) && kept(c.second))
      out.noncovalent_bonds.push_back(NoncovalentBondEntry{map(c.first), map(c.second), c.attributes});
  const auto ligands_kept = [&](const std::vector<StereoLigand>& f) {
    return std::all_of(f.begin(), f.end(), [&](const StereoLigand& l) { return kept(l.atom_id); });
  };
  const auto map_ligands = [&](std::vector<StereoLigand> f) {
    for (StereoLigand& l : f) l.atom_id = map(l.atom_id);
    return f;
  };
  // A stereo atom goes as a whole when one of its ligands is dropped, even if its site stays; a
  // shortened frame would no longer be the same entry.
  for (const auto& s : e.stereo_atoms)
    if (kept(s.site) && ligands_kept(s.ligands))
      out.stereo_atoms.push_back(StereoAtomEntry{map(s.site), map_ligands(s.ligands), s.attributes});
  // A kept bond already implies that both its ends are kept, so just the ligands need a further
  // test.
  for (const auto& s : e.stereo_bonds)
    if (bond_to[s.site.index()] >= 0 && ligands_kept(s.ligands))
      out.stereo_bonds.push_back(StereoBondEntry{BondId(static_cast<std::uint32_t>(bond_to[s.site.index()])),
                                                 map_ligands(s.ligands), s.attributes});
  return out;
}

// The matches as the plain procedure finds them: the atom-bond search with
// the field tests alone, each mapping through the overlay check, kept in the
// order the search reports them.
std::vector<MoleculeCorrespondence> PlainMatches(const Molecule& p, const Molecule& h,
                                                 const SubgraphIsomorphismAlgorithm& matcher) {
  // Serves as the reference for the graph search: no candidate is skipped in advance, and
  // relations are looked at only once a complete atom map exists.
  std::vector<MoleculeCorrespondence> out;
  if (h.atom_count() < p.atom_count()) return out;
  std::vector<std::pair<AtomId, AtomId>> pairs;
  // The graphs are passed host first, while the two tests receive the pattern element first and
  // the host element second. Mixing these up would index the forms with ids of the wrong molecule.
  vesk::graph::visit_subgraph_isomorphisms(
      h.graph(), p.graph(),
      [&](NodeId a, NodeId b) {
        return vesk::ir::atom_fields_match(p.atom_forms()[a.index()], h.atom_forms()[b.index()]);
      },
      [&](EdgeId a, EdgeId b) {
        return vesk::ir::bond_fields_match(p.bond_forms()[a.index()], h.bond_forms()[b.index()]);
      },
      matcher,
      [&](std::span<const NodeId> match) {
        // The buffer is shared by all calls of the visitor, so pairs from the previous match must
        // go first.
        pairs.clear();
        // match[i] is the host node for pattern atom i.
        for (std::size_t i = 0; i < match.size(); ++i)
          pairs.emplace_back(AtomId::from_index(i), AtomId(match[i].value));
        const auto atoms = vesk::graph::Correspondence<AtomId>::new_(pairs, p.atom_count(), h.atom_count());
        // An atom map whose relations do not pair gives no value and is left out; the search goes
        // on either way.
        if (auto found = vesk::ir::verify_overlays(p, h, *atoms)) out.push_back(std::move(*found));
        return ControlFlow<>::continue_();
      });
  return out;
}

// What the search leaves out (patterns with more relations of a family than
// the host, host atoms without the relations a pattern atom takes part in,
// relations looked up before the overlay check) changes neither the matches
// nor their order, under every matcher. Patterns are parts of their hosts
// (so that they match) or of other molecules.
TEST(SubstructureProperty, SkippedCandidatesLeaveTheMatchesAndTheirOrder) {
  using A = SubgraphIsomorphismAlgorithm;
  // The order of matches may depend on the matcher, so each result is compared with a reference
  // run using the same one, not with the results of the others.
  const std::vector<A> matchers = {A{A::Vf2{}},       A{A::Ullmann{}},  A{A::Ri{}},       A{A::ArcMatch{2}},
                                   A{A::ArcMatch{3}}, A{A::Vf2Rdkit{}}, A{A::RayKirsch{}}};
  std::mt19937 rng(2024);
  std::size_t total = 0, with_relations = 0, rounds = 0;
  while (rounds < 150) {
    const std::uint32_t n = 4 + static_cast<std::uint32_t>(rounds % 5);
    const MoleculeEntries host_entries = RandomEntries(rng, n);
    const MoleculeEntries other_entries = RandomEntries(rng, n);
    auto keep = Identity(n);
    std::shuffle(keep.begin(), keep.end(), rng);
    // Leaves 1 to 4 atoms in shuffled order, so the pattern is numbered differently from the part
    // of the host it was cut from.
    keep.resize(1 + rounds % std::min<std::size_t>(n, 4));
    const auto host = Molecule::try_from_entries(host_entries);
    // Every third round takes the pattern from the other molecule, which brings in patterns that
    // may have no match in the host.
    const auto pattern = Molecule::try_from_entries(Restrict(rounds % 3 == 2 ? other_entries : host_entries, keep));
    if (!host || !pattern) continue;
    ++rounds;
    for (const A& matcher : matchers) {
      const auto got = substructure_matches(*pattern, *host, {SubstructureMatchAlgorithm::GraphAndOverlays, matcher});
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, PlainMatches(*pattern, *host, matcher)) << "round " << rounds << " " << vesk::debug(matcher);
      total += got->size();
    }
    const auto counts = vesk::ir::family_counts(*pattern);
    if (std::accumulate(counts.begin() + 2, counts.end(), std::size_t{0}) > 0) ++with_relations;
  }
  EXPECT_GT(total, 500u);
  EXPECT_GT(with_relations, 50u);
}

}  // namespace

namespace {

using vesk::ir::SubstructureSearchConfig;

// The same outcome: equal errors, or lists of the same length.
template <class A, class B>
void ExpectSameOutcome(const A& table, const B& list, const char* what) {
  // The fatal assertion returns from this helper only, and it guards the reads below: past this
  // line both sides hold a value or both hold an error. Rows are not compared here, just their
  // number.
  ASSERT_EQ(table.has_value(), list.has_value()) << what;
  if (!table) {
    EXPECT_EQ(table.error(), list.error()) << what;
  } else {
    EXPECT_EQ(table->size(), list->size()) << what;
  }
}

// The table of a search holds the eager list row by row, whether the search
// wrote a row from the images of a pattern of atoms and bonds alone or from a
// whole correspondence; the limit and the budget end both alike.
TEST(SubstructureProperty, MatchTableHoldsTheListRowByRow) {
  using A = SubgraphIsomorphismAlgorithm;
  const auto overlays = SubstructureMatchAlgorithm::GraphAndOverlays;
  // The first entry is the default configuration; the rest name the algorithm, and most of them
  // the matcher as well.
  const std::vector<SubstructureSearchConfig> configs = {{},
                                                         {overlays, A{A::Vf2{}}},
                                                         {overlays, A{A::Ullmann{}}},
                                                         {overlays, A{A::ArcMatch{2}}},
                                                         {overlays, A{A::RayKirsch{}}},
                                                         {SubstructureMatchAlgorithm::Incidence, {}}};
  std::mt19937 rng(91);
  std::size_t rows = 0, bare_rows = 0;
  for (int round = 0; round < 120; ++round) {
    const std::uint32_t n = 4 + static_cast<std::uint32_t>(round % 5);
    const MoleculeEntries host_entries = RandomEntries(rng, n);
    auto keep = Identity(n);
    std::shuffle(keep.begin(), keep.end(), rng);
    keep.resize(1 + round % std::min<std::size_t>(n, 4));
    MoleculeEntries pattern_entries = Restrict(host_entries, keep);
    // Even rounds strip the pattern down to atoms and bonds while the host keeps its relations, so
    // that both ways of writing a row are exercised.
    const bool bare = round % 2 == 0;
    if (bare) {
      pattern_entries.dative_bonds.clear();
      pattern_entries.aromatic_systems.clear();
      pattern_entries.multicenter_bonds.clear();
      pattern_entries.noncovalent_bonds.clear();
      pattern_entries.stereo_atoms.clear();
      pattern_entries.stereo_bonds.clear();
    }
    const auto host = Molecule::try_from_entries(host_entries);
    const auto pattern = Molecule::try_from_entries(pattern_entries);
    // Here `round` advances even when a draw is skipped, so the number of comparisons can be below
    // 120 and the totals at the end have to confirm that enough remain.
    if (!host || !pattern) continue;
    for (const SubstructureSearchConfig& config : configs) {
      const auto list = substructure_matches(*pattern, *host, config);
      const auto table = vesk::ir::substructure_match_table(*pattern, *host, config);
      ASSERT_TRUE(list && table);
      ASSERT_EQ(table->size(), list->size()) << "round " << round;
      for (std::size_t i = 0; i < list->size(); ++i) {
        EXPECT_EQ(table->row(i), (*list)[i]) << "round " << round << " row " << i;
        EXPECT_EQ(table->images(i).size(), table->width());
        // A second row spread over the list, to test both equal and unequal pairs. With 5 rows,
        // row 0 is compared with row 3, row 1 with row 0, and row 2 with itself, where the answer
        // must be true.
        const std::size_t j = (i * 7 + 3) % list->size();
        EXPECT_EQ(table->rows_equal(i, j), (*list)[i] == (*list)[j]);
      }
      rows += list->size();
      bare_rows += bare ? list->size() : 0;
      if (!list->empty()) {
        // One less than the number of matches, so the limit is exceeded by exactly one. The check
        // for an empty list keeps the unsigned subtraction from wrapping.
        const std::uint64_t limit = list->size() - 1;
        ExpectSameOutcome(vesk::ir::substructure_match_table(*pattern, *host, config, limit),
                          substructure_matches(*pattern, *host, config, limit), "limit");
      }
      // A budget of 1 and a larger one of 60, without a limit, so that any difference comes from
      // how the two functions spend the budget.
      for (const std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{60}})
        ExpectSameOutcome(vesk::ir::substructure_match_table(*pattern, *host, config, std::nullopt, budget),
                          substructure_matches(*pattern, *host, config, std::nullopt, budget), "budget");
    }
  }
  EXPECT_GT(bare_rows, 200u);
  // Requires more than 200 rows from patterns that kept their relations, apart from the bare ones.
  // Both totals add up all configurations, so one match can count several times.
  EXPECT_GT(rows, bare_rows + 200u);
  // No match: the empty table.
  const auto none = vesk::ir::substructure_match_table(Molecule::from_entries(ChainEntries(3)),
                                                       Molecule::from_entries(ChainEntries(2)));
  // A chain of three cannot fit into two atoms, and this must give a value with zero rows and not
  // an error.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 0u);
}

// Aromatic constraints of pattern atoms and bonds keep the matches whose
// every pair the constraint table (the constraint views' `satisfies`)
// admits: over hosts whose aromatic systems have small, large or open
// counts, and whose atoms and bonds store aromatic entries of their own (met
// with the derived ones).
TEST(SubstructureProperty, AromaticConstraintsFollowTheConstraintViews) {
  using F = vesk::ir::AtomConstraintFamily;
  using V = vesk::ir::AromaticValenceForm;
  using vesk::ir::BooleanForm;
  using vesk::ir::ElectronCountsForm;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pick(0, 5);
  std::bernoulli_distribution coin(0.5), rarely(0.2);
  // Absent, present with an open number, and present with 20 each come up once in six draws; the
  // other half draws again for a value from 0 to 2. The value 20 has a counterpart in the large
  // host counts set below.
  const auto valence = [&]() -> vesk::ir::AtomConstraintForm {
    switch (pick(rng)) {
      case 0: return F::AromaticValence{V::absent()};
      case 1: return F::AromaticValence{V::present(NumForm())};
      case 2: return F::AromaticValence{V::present(Lit(20))};
      default: return F::AromaticValence{V::present(Lit(pick(rng) % 3))};
    }
  };
  const auto flag = [&] { return BAro(coin(rng) ? BooleanForm::lit(true) : BooleanForm::lit(false)); };
  std::size_t kept = 0, refused = 0;
  for (int round = 0; round < 200; ++round) {
    const Sketch hs = RandomSketch(rng, 5 + round % 4, 0.5);
    MoleculeEntries h;
    {
      const Molecule b = Build(hs, Identity(hs.elements.size()));
      h.atoms.assign(b.atom_forms().begin(), b.atom_forms().end());
      for (std::size_t i = 0; i < b.bond_count(); ++i) {
        const auto v = b.bond(BondId::from_index(i));
        h.bonds.push_back(BondEntry{v.atoms.first, v.atoms.second, *v.form});
      }
    }
    const auto n = static_cast<std::uint32_t>(h.atoms.size());
    // Systems take consecutive slices of this shuffled list, so no atom belongs to two of them.
    std::vector<std::uint32_t> atoms = Identity(n);
    std::shuffle(atoms.begin(), atoms.end(), rng);
    for (std::size_t at = 0, s = 0; s < 1 + static_cast<std::size_t>(round % 2) && at + 2 <= n; ++s) {
      // Two to four members, cut down to the atoms left. With 6 atoms and a first system of 4, the
      // second gets the remaining 2.
      const std::size_t size = std::min<std::size_t>(2 + pick(rng) % 3, n - at);
      std::vector<std::uint32_t> members(atoms.begin() + static_cast<std::ptrdiff_t>(at),
                                         atoms.begin() + static_cast<std::ptrdiff_t>(at + size));
      at += size;
      // Sorted before the counts are drawn, so that the count at position k belongs to the k-th
      // member in ascending order.
      std::sort(members.begin(), members.end());
      std::vector<std::int64_t> counts;
      for (std::size_t k = 0; k < members.size(); ++k) counts.push_back(pick(rng) % 3);
      if (rarely(rng)) counts[0] = 20;
      std::vector<AtomId> ids;
      for (const std::uint32_t m : members) ids.push_back(AtomId(m));
      h.aromatic_systems.push_back(
          AromaticSystemEntry{ids, AromaticSystemForm::new_(rarely(rng) ? ElectronCountsForm::undetermined()
                                                                        : ElectronCountsForm::lit(std::move(counts)))});
    }
    for (auto& a : h.atoms)
      if (rarely(rng)) a.constraints = Atoms({valence()});
    for (auto& b : h.bonds)
      if (rarely(rng)) b.attributes.constraints = vesk::ir::BondConstraintsForm(flag());
    // An entry stored on a host atom or bond can make the molecule invalid, so such hosts are
    // counted and skipped.
    const auto host = Molecule::try_from_entries(h);
    if (!host) {
      ++refused;
      continue;
    }
    const Sketch ps = RandomSketch(rng, 1 + round % 3, 0.8);
    const Molecule plain = Build(ps, Identity(ps.elements.size()));
    MoleculeEntries p;
    p.atoms.assign(plain.atom_forms().begin(), plain.atom_forms().end());
    for (std::size_t i = 0; i < plain.bond_count(); ++i) {
      const auto v = plain.bond(BondId::from_index(i));
      p.bonds.push_back(BondEntry{v.atoms.first, v.atoms.second, *v.form});
    }
    // About half of the atoms are constrained, and half of those also carry a degree, so that an
    // aromatic entry is tested both alone and next to another key.
    for (auto& a : p.atoms)
      if (coin(rng)) a.constraints = coin(rng) ? Atoms({valence()}) : Atoms({valence(), Degree(Lit(pick(rng) % 3))});
    for (auto& b : p.bonds)
      if (coin(rng)) b.attributes.constraints = vesk::ir::BondConstraintsForm(flag());
    const Molecule constrained = Molecule::from_entries(std::move(p));
    // Neither key used here needs ring data, so no ring context is passed. One table serves both
    // algorithms, since it depends on the molecules alone.
    const auto table = vesk::ir::constraint_tables(constrained, *host, nullptr);
    for (const auto algorithm : {SubstructureMatchAlgorithm::GraphAndOverlays, SubstructureMatchAlgorithm::Incidence}) {
      const auto all = substructure_matches(plain, *host, {algorithm, {}});
      const auto got = substructure_matches(constrained, *host, {algorithm, {}});
      ASSERT_TRUE(all && got);
      std::vector<MoleculeCorrespondence> expected;
      for (const auto& m : *all) {
        // A table is missing when the pattern has no constraint of that sort, and then nothing is
        // filtered. Bond rows are as wide as the host's bond count, atom rows as wide as its atom
        // count.
        bool ok = true;
        for (const auto& [l, r] : m.atoms.matched_pairs())
          ok = ok && (!table.atoms || (*table.atoms)[l.index() * host->atom_count() + r.index()] != 0);
        for (const auto& [l, r] : m.bonds.matched_pairs())
          ok = ok && (!table.bonds || (*table.bonds)[l.index() * host->bond_count() + r.index()] != 0);
        if (ok) expected.push_back(m);
      }
      EXPECT_EQ(*got, expected) << "round " << round;
      // The table form must apply the same constraints, so its rows are held against the filtered
      // list too, in order.
      const auto rows = vesk::ir::substructure_match_table(constrained, *host, {algorithm, {}});
      ASSERT_TRUE(rows);
      ASSERT_EQ(rows->size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows->row(i), expected[i]);
      kept += expected.size();
    }
  }
  EXPECT_GT(kept, 100u);
  // Fewer than 100 of the 200 hosts may be refused, so more than half of the rounds really compare
  // matches.
  EXPECT_LT(refused, 100u);
}

}  // namespace
