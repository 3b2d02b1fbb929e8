#include "vesk/smiles/lift.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <boost/container/small_vector.hpp>

#include "vesk/chem/class_key.hpp"
#include "vesk/chem/permutation.hpp"

namespace vesk::smiles {

std::string RaiseError::message() const {
  switch (kind()) {
    case Kind::Integrity: return std::get<Integrity>(error).error.message();
    case Kind::TetrahedralLigandCount: {
      const auto& e = std::get<TetrahedralLigandCount>(error);
      return fmt::format("tetrahedral stereo at atom {} with {} ligands, expected 3 or 4 ligands", e.atom, e.count);
    }
    case Kind::DirectionalBond:
      return fmt::format("directional bond {} not adjacent to a stereogenic double bond",
                         std::get<DirectionalBond>(error).bond);
    case Kind::ContradictoryCisTrans:
      return fmt::format("contradictory cis/trans markers at atom {}", std::get<ContradictoryCisTrans>(error).atom);
    case Kind::InconsistentWedges:
      return fmt::format("inconsistent wedge bonds at atom {}", std::get<InconsistentWedges>(error).atom);
  }
  return {};
}

namespace {

using chem::Permutation;
using Ligands = boost::container::small_vector<std::uint32_t, 8>;

// The implicit ligand of a centre (its hydrogen or lone pair); two distinct
// values for the two ends of a double bond.
constexpr std::uint32_t kImplicit = 0xFFFFFFFFu;
constexpr std::uint32_t kImplicitOther = 0xFFFFFFFEu;

// The table bonds at each atom, flat: bonds of atom a are
// entries[offsets[a] .. offsets[a + 1]), in table order. Rebuilt in place, so
// that one per thread serves every molecule without allocating again.
struct Adjacency {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> entries;  // bond indices
  std::vector<std::uint32_t> fill;

  Adjacency() = default;
  explicit Adjacency(const Molecule& t) { rebuild(t); }

  void rebuild(const Molecule& t) {
    const std::size_t n = t.atoms.size();
    offsets.assign(n + 1, 0);
    for (const Bond& b : t.bonds) {
      ++offsets[b.atoms[0] + 1];
      if (b.atoms[1] != b.atoms[0]) ++offsets[b.atoms[1] + 1];
    }
    for (std::size_t a = 0; a < n; ++a) offsets[a + 1] += offsets[a];
    entries.resize(offsets[n]);
    fill.assign(offsets.begin(), offsets.end() - 1);
    for (std::uint32_t i = 0; i < t.bonds.size(); ++i) {
      const Bond& b = t.bonds[i];
      entries[fill[b.atoms[0]]++] = i;
      if (b.atoms[1] != b.atoms[0]) entries[fill[b.atoms[1]]++] = i;
    }
  }
  std::span<const std::uint32_t> bonds_of(std::uint32_t a) const {
    return {entries.data() + offsets[a], entries.data() + offsets[a + 1]};
  }
};

std::uint32_t other_end(const Bond& b, std::uint32_t x) { return b.atoms[0] == x ? b.atoms[1] : b.atoms[0]; }

// The distinct neighbours of x, ascending.
Ligands neighbours(const Molecule& t, const Adjacency& adj, std::uint32_t x) {
  Ligands out;
  for (std::uint32_t bi : adj.bonds_of(x)) out.push_back(other_end(t.bonds[bi], x));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

RaiseError raise(RaiseError::Variant v) { return RaiseError{std::move(v)}; }

bool is_ordinary(const Bond& b) { return !b.hydrogen_bond && b.dative == DativeArrow::None; }

// The neighbour of a centre that its frame in the molecule does not hold,
// or kImplicit. At a centre with four neighbours, three of them joined by
// ordinary bonds, the fourth, across a dative or hydrogen bond (the metal a
// donor gives its lone pair to): the molecule's frame of such a centre is its
// three ordinary neighbours and its implicit ligand (the lone pair, or a
// hydrogen), which points where that neighbour stands. At a centre with three
// neighbours and one hydrogen, two of them joined by ordinary bonds, the
// third, when the centre donates to it across a dative bond: the molecule's
// frame is then the two ordinary neighbours, the hydrogen and the lone pair,
// which points where the acceptor stands.
std::uint32_t stand_in_for_lone_pair(const Molecule& t, const Adjacency& adj, std::uint32_t x,
                                     std::span<const std::uint32_t> around) {
  if (around.size() != 4 && around.size() != 3) return kImplicit;
  std::array<bool, 4> ordinary{};
  std::array<bool, 4> accepts{};  // x donates to it
  for (std::uint32_t bi : adj.bonds_of(x)) {
    const Bond& b = t.bonds[bi];
    const auto at = std::find(around.begin(), around.end(), other_end(b, x));
    if (at == around.end()) continue;
    const auto k = static_cast<std::size_t>(at - around.begin());
    if (is_ordinary(b)) {
      ordinary[k] = true;
    } else if (!b.hydrogen_bond) {
      accepts[k] = accepts[k] || (b.dative == DativeArrow::LowerToHigher) == (b.atoms[0] == x);
    }
  }
  const auto outside = static_cast<std::size_t>(std::count(ordinary.begin(), ordinary.begin() + around.size(), false));
  if (outside != 1) return kImplicit;
  const auto k = static_cast<std::size_t>(std::find(ordinary.begin(), ordinary.end(), false) - ordinary.begin());
  if (around.size() == 3 && !(accepts[k] && t.atoms[x].hydrogens == 1)) return kImplicit;
  return around[k];
}

std::expected<std::optional<ir::TetrahedralStereoForm>, RaiseError> tetrahedral(const Molecule& t, const Adjacency& adj,
                                                                                std::uint32_t x) {
  const Atom& atom = t.atoms[x];
  if (!atom.chirality) return std::nullopt;
  std::uint32_t selected = 0;
  switch (atom.chirality->kind) {
    case ChiralityKind::Anticlockwise: selected = 0; break;
    case ChiralityKind::Clockwise: selected = 1; break;
    case ChiralityKind::Tetrahedral: selected = atom.chirality->number == 1 ? 0 : 1; break;
    case ChiralityKind::Allenal:
    case ChiralityKind::SquarePlanar:
    case ChiralityKind::TrigonalBipyramidal:
    case ChiralityKind::Octahedral: return std::nullopt;
  }
  Ligands canonical = neighbours(t, adj, x);
  const auto count = static_cast<std::uint32_t>(canonical.size());
  if (count != 3 && count != 4) return std::unexpected(raise(RaiseError::TetrahedralLigandCount{x, count}));

  // The written order: bonds at x by the position where each was written at
  // x's end. The bond that attached x to its preceding atom was written at x's
  // own first byte and so comes first; ring closures follow at their labels,
  // then branches and the next atom. A bond that a CXSMILES block made a
  // hydrogen or coordinate bond is still the bond the text wrote there, so it
  // keeps that place (and still attaches x to its preceding atom).
  boost::container::small_vector<std::pair<std::size_t, std::uint32_t>, 8> keyed;
  bool attached = false;
  for (std::uint32_t bi : adj.bonds_of(x)) {
    const Bond& b = t.bonds[bi];
    const std::uint32_t other = other_end(b, x);
    if (b.atoms[0] == b.atoms[1]) {
      // A ring closed on x itself: x appears at both labels.
      keyed.emplace_back(b.written_at[0], other);
      keyed.emplace_back(b.written_at[1], other);
      continue;
    }
    const std::size_t at = b.atoms[0] == x ? b.written_at[0] : b.written_at[1];
    if (!b.ring && b.atoms[1] == x) attached = true;
    keyed.emplace_back(at, other);
  }
  std::sort(keyed.begin(), keyed.end());
  Ligands written;
  for (const auto& [at, n] : keyed) {
    if (std::find(written.begin(), written.end(), n) == written.end()) written.push_back(n);
  }
  // A neighbour standing for the lone pair keeps its written place and takes
  // the lone pair's place in the molecule's frame, last, so that where the
  // metal is written does not turn the configuration.
  const std::uint32_t beyond = stand_in_for_lone_pair(t, adj, x, {canonical.data(), canonical.size()});
  if (beyond != kImplicit) canonical.erase(std::find(canonical.begin(), canonical.end(), beyond));
  if (count == 3) {
    // The hydrogen, then the lone pair where the acceptor stands.
    written.insert(written.begin() + (attached ? 1 : 0), kImplicit);
    canonical.push_back(kImplicit);
    if (beyond != kImplicit) canonical.push_back(beyond);
  } else if (beyond != kImplicit) {
    // The implicit ligand (the lone pair, or a hydrogen) where the acceptor
    // stands.
    *std::find(written.begin(), written.end(), beyond) = kImplicit;
    canonical.push_back(kImplicit);
  }
  const auto g = Permutation::between(written, canonical);
  const chem::CosetSpace& space = chem::ClassKey::Tetrahedral.space();
  const auto coset = g ? space.reindex(selected, *g) : std::nullopt;
  if (!coset) return std::nullopt;  // unreachable: both frames hold the same ligands
  return ir::TetrahedralStereoForm::configuration(*coset);
}

// The flag a directional single bond gives the neighbour across it at end x:
// 1 for a neighbour written before x with '/' or after x with '\', 0 for one
// written after x with '/' or before x with '\'; -1 for any other bond.
int direction_flag(const Bond& b, std::uint32_t x) {
  if (b.order != 1 || b.direction == BondDirection::None) return -1;
  if (b.direction == BondDirection::Up) return b.atoms[1] == x ? 1 : 0;
  return b.atoms[0] == x ? 1 : 0;
}

// Per atom its distinct neighbours ascending, each with the flag of the first
// directional single bond, in table order, that joins them (-1 without one)
// and whether an ordinary bond joins them: all the cis/trans reading asks of
// an atom, gathered at the first question, so that an atom at the end of many
// double bonds is not read again for each. Kept in place from molecule to
// molecule, like the adjacency. Gathering an atom may move the entries, so
// views are taken only after every atom they span is gathered.
struct NeighbourTable {
  std::vector<std::uint32_t> first, last;  // each atom's entries; kImplicit until gathered
  std::vector<std::uint32_t> atoms;
  std::vector<std::int8_t> flags;
  std::vector<std::uint8_t> ordinary;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed;  // (neighbour, bond) of one atom

  void reset(std::size_t atom_count) {
    first.assign(atom_count, kImplicit);
    last.resize(atom_count);
    atoms.clear();
    flags.clear();
    ordinary.clear();
  }
  void gather(const Molecule& t, const Adjacency& adj, std::uint32_t x) {
    if (first[x] != kImplicit) return;
    keyed.clear();
    for (std::uint32_t bi : adj.bonds_of(x)) keyed.emplace_back(other_end(t.bonds[bi], x), bi);
    std::sort(keyed.begin(), keyed.end());
    first[x] = static_cast<std::uint32_t>(atoms.size());
    for (std::size_t i = 0; i < keyed.size();) {
      const std::uint32_t neighbour = keyed[i].first;
      int flag = -1;
      bool joined = false;
      for (; i < keyed.size() && keyed[i].first == neighbour; ++i) {
        const Bond& b = t.bonds[keyed[i].second];
        if (flag < 0) flag = direction_flag(b, x);
        joined = joined || is_ordinary(b);
      }
      atoms.push_back(neighbour);
      flags.push_back(static_cast<std::int8_t>(flag));
      ordinary.push_back(joined ? 1 : 0);
    }
    last[x] = static_cast<std::uint32_t>(atoms.size());
  }
  // The neighbours of a gathered atom.
  std::span<const std::uint32_t> of(std::uint32_t x) const { return {atoms.data() + first[x], atoms.data() + last[x]}; }
};

// Both ends need a neighbour besides the other end, and no neighbour may be
// shared through ordinary bonds at both ends: the shorter list is looked up
// in the longer one. An atom joined to an end across a dative or hydrogen
// bond closes no ring of the molecule's bonds, so a metal that both ends
// donate to (`C/C1=C(/C)->[Pd]<-1`) leaves the bond stereogenic, as the
// small-ring test counts ordinary bonds alone. Gathers both ends.
bool cis_trans_capable(const Molecule& t, const Adjacency& adj, NeighbourTable& nt, const Bond& b) {
  const std::uint32_t a = b.atoms[0], c = b.atoms[1];
  if (a == c) return false;
  nt.gather(t, adj, a);
  nt.gather(t, adj, c);
  // Each end has the other among its neighbours.
  std::uint32_t shorter = a, longer = c;
  if (nt.last[a] - nt.first[a] > nt.last[c] - nt.first[c]) std::swap(shorter, longer);
  if (nt.last[shorter] - nt.first[shorter] < 2) return false;
  const std::span<const std::uint32_t> in_longer = nt.of(longer);
  if (in_longer.size() < 2) return false;
  for (std::uint32_t i = nt.first[shorter]; i < nt.last[shorter]; ++i) {
    const std::uint32_t w = nt.atoms[i];
    if (w == a || w == c || !nt.ordinary[i]) continue;
    const auto at = std::lower_bound(in_longer.begin(), in_longer.end(), w);
    if (at != in_longer.end() && *at == w && nt.ordinary[nt.first[longer] + (at - in_longer.begin())]) return false;
  }
  return true;
}

// One end of a double bond as the marks read it: p and q are its first two
// neighbours other than the partner (q the implicit ligand when there is one
// neighbour), with their flags. Only neighbours joined by ordinary bonds
// count: the molecule's frame of the bond's configuration holds those alone,
// with the end's implicit ligand (its hydrogen or lone pair) second, so a
// dative partner written at a donor (`C/C=[N](->[Cu])/C`) would put the
// substituent in the other place and flip the configuration read. A
// hydrogen bond is outside that frame as well.
struct Side {
  std::uint32_t p = 0, q = 0;
  int fp = -1, fq = -1;

  // Both neighbours flagged alike: the marks contradict each other.
  bool contradictory() const { return fp >= 0 && fq >= 0 && fp == fq; }
  // The end's flag: p's, else the opposite of q's; -1 without either.
  int flag() const { return fp >= 0 ? fp : fq >= 0 ? 1 - fq : -1; }
};

// The end x of a double bond whose ends cis_trans_capable has gathered.
Side cis_trans_side(const NeighbourTable& nt, std::uint32_t x, std::uint32_t partner, std::uint32_t implicit) {
  Side s;
  s.q = implicit;
  std::size_t found = 0;
  for (std::uint32_t i = nt.first[x]; i < nt.last[x] && found < 2; ++i) {
    if (nt.atoms[i] == partner || !nt.ordinary[i]) continue;
    (found == 0 ? s.p : s.q) = nt.atoms[i];
    (found == 0 ? s.fp : s.fq) = nt.flags[i];
    ++found;
  }
  return s;
}

// The cis/trans stereo the marks give a double bond. A bond whose geometry a
// small ring fixes (`fixed_by_ring`, asked only of a capable bond that the
// marks would otherwise give stereo or an error) takes none from them: the
// marks around it are there for the double bonds outside the ring.
template <class FixedByRing>
std::expected<std::optional<ir::CisTransStereoForm>, RaiseError> cis_trans(const Molecule& t, const Adjacency& adj,
                                                                           NeighbourTable& nt, const Bond& b,
                                                                           FixedByRing&& fixed_by_ring) {
  if (b.cis_trans == CisTransMark::Unspecified) return ir::CisTransStereoForm::stereo(ir::StereoCoset::undetermined());
  if (!cis_trans_capable(t, adj, nt, b)) return std::nullopt;
  const std::uint32_t a = b.atoms[0], c = b.atoms[1];
  const Side sa = cis_trans_side(nt, a, c, kImplicit);
  const Side sb = cis_trans_side(nt, c, a, kImplicitOther);
  // An end without marks leaves the bond without configuration, and then the
  // marks at its other end are not its own: two marks alike at the middle
  // atom of a triene whose middle bond is unspecified belong to the flanking
  // bonds (`CC=C(/C=C\C)/C=C/C`). Only a bond that will get a configuration
  // has its ends checked for marks that contradict each other.
  if (sa.flag() < 0 || sb.flag() < 0) return std::nullopt;
  if (fixed_by_ring()) return std::nullopt;
  if (sa.contradictory()) return std::unexpected(raise(RaiseError::ContradictoryCisTrans{a}));
  if (sb.contradictory()) return std::unexpected(raise(RaiseError::ContradictoryCisTrans{c}));
  const std::array<std::uint32_t, 4> natural{sa.p, sa.q, sb.p, sb.q};
  std::array<std::uint32_t, 4> reference{};
  reference[0] = sa.flag() == 1 ? sa.q : sa.p;
  reference[1] = sa.flag() == 1 ? sa.p : sa.q;
  reference[2] = sb.flag() == 1 ? sb.q : sb.p;
  reference[3] = sb.flag() == 1 ? sb.p : sb.q;
  const auto g = Permutation::between(reference, natural);
  const auto coset = g ? chem::ClassKey::CisTrans.space().index(*g) : std::nullopt;
  if (!coset) return std::nullopt;  // unreachable: the frames hold the same ligands
  return ir::CisTransStereoForm::configuration(*coset);
}

// Per atom whether it is an end of a cis/trans-capable double bond: what a
// directional bond must touch.
void mark_capable_double_bond_ends(const Molecule& t, const Adjacency& adj, NeighbourTable& nt,
                                   std::vector<std::uint8_t>& ends) {
  ends.assign(t.atoms.size(), 0);
  for (const Bond& d : t.bonds)
    if (d.order == 2 && cis_trans_capable(t, adj, nt, d)) ends[d.atoms[0]] = ends[d.atoms[1]] = 1;
}

// A mark is accepted next to any capable double bond, one a small ring fixes
// included (`F/C1=C/CC1` reads, and its marks give nothing).
std::optional<RaiseError> validate_bond_direction(const Molecule& t, std::span<const std::uint8_t> at_capable_double,
                                                  std::uint32_t bi) {
  const Bond& b = t.bonds[bi];
  if (b.order != 1 || b.direction == BondDirection::None) return std::nullopt;
  if (at_capable_double[b.atoms[0]] || at_capable_double[b.atoms[1]]) return std::nullopt;
  return raise(RaiseError::DirectionalBond{bi});
}

// Reusable buffers of the lift, one set per thread: the adjacency, the cycle
// searches and the graph's edge list keep their storage from molecule to
// molecule. Storage grown by a very large molecule is let go afterwards.
struct Scratch {
  struct Open {
    std::uint32_t atom;
    std::uint32_t via;   // the bond that reached it; kImplicit for a root
    std::uint32_t next;  // the next adjacency entry to look at
  };
  Adjacency adjacency;
  NeighbourTable neighbour_table;
  std::vector<std::uint8_t> on_cycle;
  std::vector<std::uint32_t> parent_bond, disc, low;
  std::vector<Open> stack;
  std::vector<graph::Endpoints> edges;
  std::vector<std::uint32_t> chain_parent;
  std::vector<graph::Endpoints> ring_ends;
  // The two searches of the small-ring test, from the lower and the higher
  // end of the bond: per atom the last test whose search reached it, and
  // each search's last level.
  std::vector<std::uint32_t> seen_low, seen_high;
  std::uint32_t search = 0;
  std::vector<std::uint8_t> at_capable_double;
  std::vector<std::uint32_t> frontier_low, frontier_high, next_frontier;

  void trim() {
    constexpr std::size_t kKeep = std::size_t{1} << 16;
    auto release = [](auto& v) {
      if (v.capacity() > kKeep) std::remove_reference_t<decltype(v)>().swap(v);
    };
    release(adjacency.offsets);
    release(adjacency.entries);
    release(adjacency.fill);
    release(neighbour_table.first);
    release(neighbour_table.last);
    release(neighbour_table.atoms);
    release(neighbour_table.flags);
    release(neighbour_table.ordinary);
    release(neighbour_table.keyed);
    release(on_cycle);
    release(parent_bond);
    release(disc);
    release(low);
    release(stack);
    release(edges);
    release(chain_parent);
    release(ring_ends);
    release(seen_low);
    release(seen_high);
    release(at_capable_double);
    release(frontier_low);
    release(frontier_high);
    release(next_frontier);
  }
};

// Not inlined (nor prototypes() below): in a shared object each use of a
// thread_local the compiler can see is a call into the dynamic linker,
// repeated in loops; through a call the caller holds the address.
[[gnu::noinline]] Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Whether each bond lies on a cycle of ordinary bonds (dative and hydrogen
// bonds excluded), into s.on_cycle: an iterative low-link search, one frame
// per open atom.
void bonds_on_cycles(const Molecule& t, const Adjacency& adj, Scratch& s) {
  const std::size_t n = t.atoms.size();
  std::vector<std::uint8_t>& on_cycle = s.on_cycle;
  on_cycle.assign(t.bonds.size(), 1);
  std::vector<std::uint32_t>& disc = s.disc;
  std::vector<std::uint32_t>& low = s.low;
  disc.assign(n, 0);
  low.assign(n, 0);
  std::vector<Scratch::Open>& stack = s.stack;
  stack.clear();
  std::uint32_t timer = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (disc[root] != 0) continue;
    disc[root] = low[root] = ++timer;
    stack.push_back({root, kImplicit, adj.offsets[root]});
    while (!stack.empty()) {
      Scratch::Open& top = stack.back();
      const std::uint32_t v = top.atom;
      if (top.next < adj.offsets[v + 1]) {
        const std::uint32_t bi = adj.entries[top.next++];
        const Bond& b = t.bonds[bi];
        if (bi == top.via || !is_ordinary(b)) continue;
        const std::uint32_t w = other_end(b, v);
        if (disc[w] == 0) {
          disc[w] = low[w] = ++timer;
          stack.push_back({w, bi, adj.offsets[w]});
        } else {
          low[v] = std::min(low[v], disc[w]);
        }
        continue;
      }
      const std::uint32_t via = top.via;
      stack.pop_back();
      if (stack.empty()) break;
      const std::uint32_t u = stack.back().atom;
      low[u] = std::min(low[u], low[v]);
      if (low[v] > disc[u]) on_cycle[via] = 0;
    }
  }
}

// Rings of fewer than this many atoms fix the geometry of their double bonds.
constexpr std::uint32_t kStereoRingSize = 8;

// Whether bond `bi` lies on a ring of ordinary bonds of fewer than
// kStereoRingSize atoms: a path of at most six bonds between its ends that
// avoids it. Two breadth-first searches, one from each end, take turns by
// levels, always growing the one whose next level reads fewer bonds, until
// they meet or their depths add up to six: a path that short has an atom
// within each search's depth by then. The caller has set s.seen_low and
// s.seen_high to the atom count.
bool in_small_ring(const Molecule& t, const Adjacency& adj, std::uint32_t bi, Scratch& s) {
  constexpr std::uint32_t kLongestPath = kStereoRingSize - 2;
  const std::uint32_t mark = ++s.search;
  struct Search {
    std::vector<std::uint32_t>& seen;
    std::vector<std::uint32_t>& frontier;
    std::size_t bonds_to_read;
  };
  auto degree = [&](std::uint32_t v) -> std::size_t { return adj.offsets[v + 1] - adj.offsets[v]; };
  const Bond& b = t.bonds[bi];
  Search low{s.seen_low, s.frontier_low, degree(b.atoms[0])};
  Search high{s.seen_high, s.frontier_high, degree(b.atoms[1])};
  for (Search* side : {&low, &high}) {
    side->frontier.clear();
    side->frontier.push_back(side == &low ? b.atoms[0] : b.atoms[1]);
    side->seen[side->frontier.back()] = mark;
  }
  for (std::uint32_t depth = 0; depth < kLongestPath; ++depth) {
    const bool grow_low = low.bonds_to_read <= high.bonds_to_read;
    Search& grown = grow_low ? low : high;
    const std::vector<std::uint32_t>& met = grow_low ? high.seen : low.seen;
    s.next_frontier.clear();
    std::size_t next_bonds = 0;
    for (std::uint32_t v : grown.frontier)
      for (std::uint32_t ci : adj.bonds_of(v)) {
        const Bond& c = t.bonds[ci];
        if (ci == bi || !is_ordinary(c)) continue;
        const std::uint32_t w = other_end(c, v);
        if (met[w] == mark) return true;
        if (grown.seen[w] == mark) continue;
        grown.seen[w] = mark;
        s.next_frontier.push_back(w);
        next_bonds += degree(w);
      }
    if (s.next_frontier.empty()) return false;
    grown.frontier.swap(s.next_frontier);
    grown.bonds_to_read = next_bonds;
  }
  return false;
}

}  // namespace

CisTransBar cis_trans_bar(const Molecule& t, std::uint32_t bond) {
  // Buffers of its own: asked only to explain a reading that failed.
  Scratch s;
  s.adjacency.rebuild(t);
  s.neighbour_table.reset(t.atoms.size());
  if (!cis_trans_capable(t, s.adjacency, s.neighbour_table, t.bonds[bond])) return CisTransBar::Ends;
  s.seen_low.assign(t.atoms.size(), 0);
  s.seen_high.assign(t.atoms.size(), 0);
  return in_small_ring(t, s.adjacency, bond, s) ? CisTransBar::SmallRing : CisTransBar::None;
}

namespace {

ir::NumForm order_form(std::uint8_t code) {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4: return ir::NumForm::lit(code);
    case kOrderAromatic: return ir::NumForm::lit(1);
    default: return ir::NumForm::undetermined();
  }
}

// Whether each bond lies on a cycle of ordinary bonds, read off the text's
// own spanning forest into s.on_cycle: chain bonds join each atom to the atom
// before it, so a ring bond covers the chain path between its ends. False
// when the forest does not span the ordinary graph's cycles that simply (a
// dative or hydrogen bond, or a ring bond between two trees); the low-link
// search answers then.
bool bonds_on_cycles_by_tree(const Molecule& t, Scratch& s) {
  const std::size_t n = t.atoms.size();
  std::vector<std::uint32_t>& parent_bond = s.parent_bond;
  parent_bond.assign(n, kImplicit);
  for (std::uint32_t i = 0; i < t.bonds.size(); ++i) {
    const Bond& b = t.bonds[i];
    if (!is_ordinary(b)) return false;
    if (b.ring) continue;
    // A table not built by the grammar may break the forest's shape: one
    // chain bond to a lower atom per atom (so the walk below only descends in
    // atom index and ends).
    if (b.atoms[0] >= b.atoms[1] || parent_bond[b.atoms[1]] != kImplicit) return false;
    parent_bond[b.atoms[1]] = i;
  }
  std::vector<std::uint8_t>& on_cycle = s.on_cycle;
  on_cycle.assign(t.bonds.size(), 0);
  for (std::uint32_t i = 0; i < t.bonds.size(); ++i) {
    const Bond& b = t.bonds[i];
    if (!b.ring) continue;
    std::uint32_t u = b.atoms[0], v = b.atoms[1];
    if (u == v) continue;
    on_cycle[i] = 1;
    while (u != v) {
      std::uint32_t& w = u > v ? u : v;
      const std::uint32_t pb = parent_bond[w];
      if (pb == kImplicit) return false;  // ends in two trees
      on_cycle[pb] = 1;
      w = t.bonds[pb].atoms[0];
    }
  }
  return true;
}

// Forms shared by many atoms and bonds, built once per thread and copied.
class PrototypeCache {
 public:
  // The shared form of an atom that holds nothing but an element and an
  // aromatic yes or no (every unbracketed atom the grammar writes); null for
  // any other atom.
  const ir::AtomForm* atom(const Atom& a) {
    if (a.bracket || a.isotope || a.charge || a.lone_pairs || a.radical_electrons || a.spin || !a.element ||
        a.aromatic == Aromatic::Unspecified)
      return nullptr;
    const std::size_t k = a.element->index() * 2 + (a.aromatic == Aromatic::Yes ? 1 : 0);
    if (k >= atoms_.size()) return nullptr;
    if (!atoms_[k]) atoms_[k] = try_into_ir(a);
    return &*atoms_[k];
  }
  const ir::BondForm& bond(std::uint8_t order) {
    const std::size_t k = order < bonds_.size() ? order : 0;
    if (!bonds_[k]) {
      Bond b;
      b.order = order < bonds_.size() ? order : kOrderAny;
      bonds_[k] = try_into_ir(b);
    }
    return *bonds_[k];
  }

 private:
  // Unbracketed atoms of the first 54 elements (the organic subset and more),
  // plain or aromatic; bonds by order code (0 for any other code).
  std::array<std::optional<ir::AtomForm>, 108> atoms_;
  std::array<std::optional<ir::BondForm>, 12> bonds_;
};

[[gnu::noinline]] PrototypeCache& prototypes() {
  thread_local PrototypeCache cache;
  return cache;
}

// The form of one table atom, written into a default form in place.
void fill_atom_form(const Atom& a, ir::AtomForm& f) {
  if (a.element) f.element = ir::ElementForm::lit(*a.element);
  f.isotope_mass = a.isotope ? ir::IsotopeMassForm::lit(*a.isotope) : ir::IsotopeMassForm::natural();
  f.charge = ir::NumForm::lit(a.charge ? *a.charge : 0);
  if (a.bracket) f.implicit_hydrogens = ir::NumForm::lit(a.hydrogens);
  if (a.lone_pairs) f.lone_pairs = ir::NumForm::lit(*a.lone_pairs);
  if (a.radical_electrons) {
    f.unpaired_electrons.count = ir::NumForm::lit(*a.radical_electrons);
  } else if (!a.bracket) {
    f.unpaired_electrons.count = ir::NumForm::lit(0);
  }
  if (a.spin) f.unpaired_electrons.multiplicity = ir::NumForm::lit(*a.spin);
  using F = ir::AtomConstraintForm;
  switch (a.aromatic) {
    case Aromatic::No: f.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::absent()})); break;
    case Aromatic::Yes:
      f.constraints.set(F(F::AromaticValence{ir::AromaticValenceForm::present(ir::NumForm::undetermined())}));
      break;
    case Aromatic::Unspecified: break;
  }
}

// Whether a covalent bond takes the order of an unwritten bond between two
// aromatic atoms: aromatic on a cycle, single on a bridge. So is such a bond
// when unwritten, and when only a direction mark was written for it (the mark
// at a ring atom next to an exocyclic double bond, `C/N=c1/cccc[nH]1`):
// which ring bond carries it depends on the writing, not on the molecule.
bool takes_unwritten_order(const Molecule& t, const Bond& b) {
  if (b.implicit) return b.order == kOrderAromatic;
  return b.order == 1 && b.direction != BondDirection::None && t.atoms[b.atoms[0]].aromatic == Aromatic::Yes &&
         t.atoms[b.atoms[1]].aromatic == Aromatic::Yes;
}

// What the bonds of a table hold, read in one pass: the first end naming an
// atom the table lacks, which analyses the text calls for, and how many
// bonds go to each family.
struct BondSurvey {
  std::optional<std::uint32_t> missing_atom;
  bool has_direction = false;
  bool has_unspecified_cis_trans = false;
  bool has_unwritten_aromatic = false;
  std::size_t covalent = 0, dative = 0, noncovalent = 0;

  explicit BondSurvey(const Molecule& t) {
    const std::size_t n = t.atoms.size();
    for (const Bond& b : t.bonds) {
      if (b.atoms[0] >= n || b.atoms[1] >= n) {
        missing_atom = b.atoms[0] >= n ? b.atoms[0] : b.atoms[1];
        return;
      }
      has_direction |= b.direction != BondDirection::None;
      has_unspecified_cis_trans |= b.cis_trans == CisTransMark::Unspecified;
      if (b.hydrogen_bond) {
        ++noncovalent;
      } else if (b.dative != DativeArrow::None) {
        ++dative;
      } else {
        ++covalent;
        has_unwritten_aromatic |= takes_unwritten_order(t, b);
      }
    }
  }
};

// Whether the covalent bonds form a simple graph (no bond closed on one atom,
// no two bonds between the same two atoms), settled without an index of
// neighbours for the shape the grammar gives a table: chain bonds, lower atom
// first, join each atom to at most one earlier atom, so they cannot repeat a
// pair; only the ring bonds are compared, with the chain and with each other.
// A table of any other shape is left undecided, for the molecule's own check.
class SimpleBondCheck {
 public:
  SimpleBondCheck(std::size_t atom_count, Scratch& s) : parent_(s.chain_parent), rings_(s.ring_ends) {
    parent_.assign(atom_count, kImplicit);
    rings_.clear();
  }
  void add(const Bond& b) {
    const std::uint32_t x = b.atoms[0], y = b.atoms[1];
    if (!b.ring) {
      if (x < y && parent_[y] == kImplicit) {
        parent_[y] = x;
      } else {
        shaped_ = false;
      }
    } else if (x != y) {
      rings_.emplace_back(NodeId(std::min(x, y)), NodeId(std::max(x, y)));
    } else {
      shaped_ = false;
    }
  }
  // True when the bonds are proved simple; false when it is not known.
  bool proved_simple() {
    if (!shaped_) return false;
    for (const auto& [u, v] : rings_)
      if (parent_[v.index()] == u.value) return false;
    std::ranges::sort(rings_);
    return std::ranges::adjacent_find(rings_) == rings_.end();
  }

 private:
  std::vector<std::uint32_t>& parent_;
  std::vector<graph::Endpoints>& rings_;
  bool shaped_ = true;
};

// A relation set of the entries; an empty family is the empty set, built
// without indexing anything.
template <class Set>
Set relation_set(std::vector<typename Set::Entry>& entries) {
  return entries.empty() ? Set() : Set::new_(std::move(entries));
}

RaiseError unavailable_atom(std::uint32_t atom) {
  return raise(RaiseError::Integrity{
      ir::MoleculeIntegrityError{ir::MoleculeIntegrityError::UnavailableReference{AtomId(atom)}}});
}

std::expected<ir::Molecule, RaiseError> lift(const Molecule& t, Scratch& s) {
  // A table not made by the grammar may name atoms it lacks: refused before
  // any analysis reads the bonds. What the text holds decides which analyses
  // run; most molecules need no adjacency at all.
  const BondSurvey survey(t);
  if (survey.missing_atom) return std::unexpected(unavailable_atom(*survey.missing_atom));
  const bool has_direction = survey.has_direction;
  bool adjacency_built = false;
  auto adj = [&]() -> const Adjacency& {
    if (!adjacency_built) {
      s.adjacency.rebuild(t);
      adjacency_built = true;
    }
    return s.adjacency;
  };

  std::vector<ir::AtomForm> atoms;
  atoms.reserve(t.atoms.size());
  PrototypeCache& cache = prototypes();
  for (std::uint32_t i = 0; i < t.atoms.size(); ++i) {
    const Atom& atom = t.atoms[i];
    if (const ir::AtomForm* shared = cache.atom(atom)) {
      atoms.push_back(*shared);
    } else {
      fill_atom_form(atom, atoms.emplace_back());
    }
    if (atom.chirality) {
      auto stereo = tetrahedral(t, adj(), i);
      if (!stereo) return std::unexpected(std::move(stereo.error()));
      if (*stereo) {
        using F = ir::AtomConstraintForm;
        atoms.back().constraints.set(F(F::TetrahedralStereo{std::move(**stereo)}));
      }
    }
  }

  // Which bonds lie on cycles, found once when first asked.
  bool cycles_found = false;
  auto find_cycles = [&] {
    if (cycles_found) return;
    if (!bonds_on_cycles_by_tree(t, s)) bonds_on_cycles(t, adj(), s);
    cycles_found = true;
  };
  // Unwritten aromatic bonds on no cycle are single bonds: read as aromatic
  // they could never be satisfied.
  if (survey.has_unwritten_aromatic) find_cycles();
  // Whether a double bond's geometry is fixed by a small ring; its searches
  // share one set of marks per atom, cleared once per molecule.
  bool ring_search_ready = false;
  auto fixed_by_ring = [&](std::uint32_t bi) {
    find_cycles();
    if (!s.on_cycle[bi]) return false;
    if (!ring_search_ready) {
      s.seen_low.assign(t.atoms.size(), 0);
      s.seen_high.assign(t.atoms.size(), 0);
      s.search = 0;
      ring_search_ready = true;
    }
    return in_small_ring(t, adj(), bi, s);
  };

  // The neighbours of the atoms the cis/trans reading asks about, with their
  // flags, gathered per atom at its first question.
  bool neighbour_table_ready = false;
  auto neighbour_table = [&]() -> NeighbourTable& {
    if (!neighbour_table_ready) {
      s.neighbour_table.reset(t.atoms.size());
      neighbour_table_ready = true;
    }
    return s.neighbour_table;
  };
  bool capable_ends_marked = false;

  std::vector<ir::BondForm> bonds;
  bonds.reserve(survey.covalent);
  std::vector<graph::Endpoints>& edges = s.edges;
  edges.clear();
  edges.reserve(survey.covalent);
  SimpleBondCheck simple(t.atoms.size(), s);
  std::vector<ir::DativeBondSet::Entry> datives;
  datives.reserve(survey.dative);
  std::vector<ir::NoncovalentBondSet::Entry> noncovalents;
  noncovalents.reserve(survey.noncovalent);
  for (std::uint32_t i = 0; i < t.bonds.size(); ++i) {
    const Bond& b = t.bonds[i];
    if (has_direction) {
      if (!capable_ends_marked) {
        mark_capable_double_bond_ends(t, adj(), neighbour_table(), s.at_capable_double);
        capable_ends_marked = true;
      }
      if (auto err = validate_bond_direction(t, s.at_capable_double, i)) return std::unexpected(std::move(*err));
    }
    const NodeId lo(b.atoms[0]), hi(b.atoms[1]);
    if (b.hydrogen_bond) {
      ir::NoncovalentBondForm f;
      f.kind = ir::NoncovalentBondKindForm::lit(ir::NoncovalentBondKind::HydrogenBond);
      noncovalents.push_back({{lo, hi}, std::move(f)});
      continue;
    }
    if (b.dative != DativeArrow::None) {
      ir::DativeBondForm f;
      f.order = order_form(b.order);
      const bool lower_donates = b.dative == DativeArrow::LowerToHigher;
      datives.push_back({{lower_donates ? hi : lo}, {lower_donates ? lo : hi}, std::move(f)});
      continue;
    }
    std::uint8_t order = b.order;
    if (survey.has_unwritten_aromatic && takes_unwritten_order(t, b))
      order = s.on_cycle[i] ? kOrderAromatic : std::uint8_t{1};
    edges.emplace_back(lo, hi);
    simple.add(b);
    bonds.push_back(cache.bond(order));
    if (b.order == 2 && (has_direction || survey.has_unspecified_cis_trans)) {
      auto stereo = cis_trans(t, adj(), neighbour_table(), b, [&] { return fixed_by_ring(i); });
      if (!stereo) return std::unexpected(std::move(stereo.error()));
      if (*stereo) {
        using F = ir::BondConstraintForm;
        bonds.back().constraints.set(F(F::CisTransStereo{std::move(**stereo)}));
      }
    }
  }

  // Members once each, in the order first written; an atom the table lacks
  // is refused as the bond ends were.
  std::vector<ir::MulticenterBondSet::Entry> multicenters;
  multicenters.reserve(t.multicenter_bonds.size());
  for (const MulticenterBond& m : t.multicenter_bonds) {
    std::vector<NodeId> members;
    for (const MulticenterSet& set : m.sets())
      for (std::uint32_t a : set.atoms())
        if (std::find(members.begin(), members.end(), NodeId(a)) == members.end()) members.push_back(NodeId(a));
    multicenters.push_back({std::move(members), ir::MulticenterBondForm{}});
  }
  for (const auto& m : multicenters)
    for (NodeId a : m.participants)
      if (a.index() >= t.atoms.size()) return std::unexpected(unavailable_atom(a.value));

  // Every reference is in range and no constraint refers to anything, so the
  // parts are assembled directly; only the families filled here can break an
  // integrity rule (parallel bonds, a ring closed on its own atom, repeated
  // datives, noncovalent bonds or member sets), and only they are checked,
  // the bonds only when the shape of the table does not prove them simple.
  ir::IntegrityScope scope;
  scope.bonds = !simple.proved_simple();
  scope.relations = {!datives.empty(), false, !multicenters.empty(), !noncovalents.empty(), false, false};
  ir::Molecule m = ir::Molecule::from_parts(ir::Graph::new_(t.atoms.size(), edges), std::move(atoms), std::move(bonds),
                                            relation_set<ir::DativeBondSet>(datives), ir::AromaticSystemSet(),
                                            relation_set<ir::MulticenterBondSet>(multicenters),
                                            relation_set<ir::NoncovalentBondSet>(noncovalents), ir::StereoAtomSet(),
                                            ir::StereoBondSet(), ir::Constraints());
  const bool checked = scope.bonds || std::ranges::find(scope.relations, true) != scope.relations.end();
  if (checked) {
    if (auto error = ir::check_integrity(m, scope))
      return std::unexpected(raise(RaiseError::Integrity{std::move(*error)}));
  }
  return m;
}

}  // namespace

ir::AtomForm try_into_ir(const Atom& a) {
  ir::AtomForm f;
  fill_atom_form(a, f);
  return f;
}

ir::BondForm try_into_ir(const Bond& b) {
  ir::BondForm f;
  f.order = order_form(b.order);
  if (b.order == kOrderAromatic) {
    using F = ir::BondConstraintForm;
    f.constraints.set(F(F::Aromatic{ir::BooleanForm::lit(true)}));
  }
  return f;
}

std::expected<std::optional<ir::TetrahedralStereoForm>, RaiseError> raise_tetrahedral_stereo(const Molecule& table,
                                                                                             std::uint32_t atom) {
  if (atom >= table.atoms.size() || !table.atoms[atom].chirality) return std::nullopt;
  for (const Bond& b : table.bonds)
    if (b.atoms[0] >= table.atoms.size() || b.atoms[1] >= table.atoms.size()) return std::nullopt;
  const Adjacency adj(table);
  return tetrahedral(table, adj, atom);
}

std::expected<ir::Molecule, RaiseError> try_into_ir(const Molecule& t) {
  Scratch& s = scratch();
  auto m = lift(t, s);
  s.trim();
  return m;
}

}  // namespace vesk::smiles
