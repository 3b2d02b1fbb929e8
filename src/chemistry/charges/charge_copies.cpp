// The classes of copies: components that recur, matched atom by atom, and their copies' steps together.

#include "charge_planner.hpp"

namespace vesk::chemistry::detail {

namespace {

// The steps of a and b copies together: each step of the two taken at
// once, the best rank kept, only totals from `lo` to `hi` written; `work`
// counts the pairs tried. The counts of the best pair of each total are
// written once at the end; a pair as good is compared with it count by
// count.
CopySteps combine(const CopySteps& a, const CopySteps& b, std::size_t r, std::int64_t lo, std::int64_t hi,
                  std::size_t& work) {
  const auto wa = static_cast<std::int64_t>(a.rank.size()), wb = static_cast<std::int64_t>(b.rank.size());
  const std::int64_t first = std::max(a.lo + b.lo, lo), last = std::min(a.lo + b.lo + wa + wb - 2, hi);
  if (wa == 0 || wb == 0 || first > last) return CopySteps{first, {}, {}, {}, {}};
  const auto width = static_cast<std::size_t>(last - first + 1);
  CopySteps out{first, std::vector<std::uint64_t>(width, kNever), std::vector<std::uint32_t>(width * r, 0),
                std::vector<char>(width, 0), std::vector<std::uint64_t>(width, kNever)};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pick(width);
  const auto same_counts = [&](std::size_t i, std::size_t j, std::size_t t) {
    const auto [bi, bj] = pick[t];
    for (std::size_t s = 0; s < r; ++s)
      if (a.counts[i * r + s] + b.counts[j * r + s] != a.counts[bi * r + s] + b.counts[bj * r + s]) return false;
    return true;
  };
  for (std::int64_t i = 0; i < wa; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    if (a.rank[ui] == kNever) continue;
    // The steps of b that land within the totals written.
    const std::int64_t from = std::max<std::int64_t>(0, first - a.lo - i - b.lo);
    const std::int64_t to = std::min<std::int64_t>(wb - 1, last - a.lo - i - b.lo);
    if (from <= to) work += static_cast<std::size_t>(to - from + 1);
    for (std::int64_t j = from; j <= to; ++j) {
      const auto uj = static_cast<std::size_t>(j);
      if (b.rank[uj] == kNever) continue;
      const std::pair rank{a.rank[ui] + b.rank[uj], a.lonely[ui] + b.lonely[uj]};
      const auto t = static_cast<std::size_t>(a.lo + i + b.lo + j - first);
      const std::pair best{out.rank[t], out.lonely[t]};
      if (rank < best) {
        out.rank[t] = rank.first;
        out.lonely[t] = rank.second;
        pick[t] = {static_cast<std::uint32_t>(ui), static_cast<std::uint32_t>(uj)};
        out.tied[t] = static_cast<char>(a.tied[ui] || b.tied[uj]);
      } else if (rank == best && !out.tied[t]) {
        if (a.tied[ui] || b.tied[uj] || !same_counts(ui, uj, t)) out.tied[t] = 1;
      }
    }
  }
  for (std::size_t t = 0; t < width; ++t) {
    if (out.rank[t] == kNever) continue;
    const auto [bi, bj] = pick[t];
    for (std::size_t s = 0; s < r; ++s) out.counts[t * r + s] = a.counts[bi * r + s] + b.counts[bj * r + s];
  }
  work += width * r;
  return out;
}

}  // namespace

// The units: each flexible atom in order, except that the atoms of a
// component with copies are one unit, at its representative's first
// flexible atom.
void Planner::make_units() {
  units_.clear();
  copies_.clear();
  std::vector<std::size_t> copies_of(flexible_.size(), kNoIndex);
  if (flexible_.size() >= 2) find_copies(copies_of);
  for (std::size_t f = 0; f < flexible_.size(); ++f) {
    const std::size_t c = copies_of[f];
    if (c == kNoIndex) {
      Unit u{f, kNoIndex, {}};
      u.options.assign(flexible_[f].options.begin(), flexible_[f].options.end());
      units_.push_back(std::move(u));
      continue;
    }
    if (copies_[c].members.front().front() != f) continue;
    Unit u{kNoIndex, c, {}};
    const CopySteps& all = copies_[c].all;
    for (std::size_t t = 0; t < all.rank.size(); ++t) {
      const std::int64_t step = all.lo + static_cast<std::int64_t>(t);
      if (all.rank[t] == kNever || step < lo_ || step > hi_) continue;
      u.options.push_back(Option{0, all.lo + static_cast<std::int64_t>(t), all.rank[t]});
      copies_[c].option_at.push_back(static_cast<std::uint32_t>(t));
    }
    units_.push_back(std::move(u));
  }
}

// Finds the components that recur: the same atoms (forms, candidates,
// charge options) joined by the same bonds, up to renumbering, checked
// atom by atom; a cheap invariant only sorts them into buckets first.
// A component keeps every atom its own unit when an atom of it is named
// by a charge sum over listed atoms, by any other molecule-level
// constraint, by a dative, multicenter or noncovalent bond or an aromatic
// system, or by a stereo relation reaching into another component: those
// may tie its charges to something its copies lack. A stereo relation
// within one component is no such tie (the choice of charges never reads
// configurations), so copies differing only in their stereo are one
// class. A molecule-level constraint over the whole molecule, other than a
// charge sum, keeps every atom its own unit. A class whose copies together
// would cost more than the budget of combining copies keeps its atoms
// their own units: never worse than planning them one by one.
void Planner::find_copies(std::vector<std::size_t>& copies_of) {
  const std::size_t n = m_.atom_count();
  const auto& ends = m_.graph().record().edges;
  std::vector<char> listed(n, 0);
  const auto list = [&](AtomId a) {
    if (a.index() < n) listed[a.index()] = 1;
  };
  const auto list_all = [&](const auto& atoms) {
    for (const AtomId a : atoms) list(a);
  };
  const auto list_entity = [&](const ir::Entity& e) {
    std::visit(
        [&](const auto id) {
          using Id = std::remove_cvref_t<decltype(id)>;
          if constexpr (std::is_same_v<Id, AtomId>) {
            list(id);
          } else if constexpr (std::is_same_v<Id, BondId>) {
            if (id.index() < ends.size()) {
              list(AtomId::from_index(ends[id.index()].first.index()));
              list(AtomId::from_index(ends[id.index()].second.index()));
            }
          } else if constexpr (std::is_same_v<Id, DativeBondId>) {
            if (id.index() < m_.dative_bond_count()) list_all(m_.dative_bond(id).atom_ids());
          } else if constexpr (std::is_same_v<Id, AromaticSystemId>) {
            if (id.index() < m_.aromatic_system_count()) list_all(m_.aromatic_system(id).atom_ids());
          } else if constexpr (std::is_same_v<Id, MulticenterBondId>) {
            if (id.index() < m_.multicenter_bond_count()) list_all(m_.multicenter_bond(id).atom_ids());
          } else if constexpr (std::is_same_v<Id, NoncovalentBondId>) {
            if (id.index() < m_.noncovalent_bond_count()) list_all(m_.noncovalent_bond(id).atom_ids());
          } else if constexpr (std::is_same_v<Id, StereoAtomId>) {
            if (id.index() < m_.stereo_atom_count()) list_all(m_.stereo_atom(id).atom_ids());
          } else {
            if (id.index() < m_.stereo_bond_count()) list_all(m_.stereo_bond(id).atom_ids());
          }
        },
        e.node());
    return true;
  };
  for (const ir::Constraint& c : m_.constraints()) {
    const auto* leaf = c.get_if<ir::Constraint::Molecule>();
    if (leaf != nullptr && leaf->constraint.get_if<MC::ChargeSum>() != nullptr) continue;
    // A molecule-level constraint without a list, anywhere in the tree.
    auto listed_only = [](const ir::Constraint& node, std::size_t) {
      const auto* m = node.get_if<ir::Constraint::Molecule>();
      if (m == nullptr) return true;
      return std::visit(
          [](const auto& x) {
            if constexpr (requires { x.bonds; })
              return x.bonds.has_value();
            else
              return x.atoms.has_value();
          },
          m->constraint.node());
    };
    if (!walk_post_order(c, TreeVisitor<const ir::Constraint>(listed_only))) return;
    auto name = [&](ir::Entity e) { return list_entity(e); };
    c.find_named(name);
  }
  for (const MC::ChargeSum* sum : sums_.listed)
    for (const AtomId a : *sum->atoms) list(a);
  for (std::size_t i = 0; i < m_.dative_bond_count(); ++i) list_entity(DativeBondId::from_index(i));
  for (std::size_t i = 0; i < m_.aromatic_system_count(); ++i) list_entity(AromaticSystemId::from_index(i));
  for (std::size_t i = 0; i < m_.multicenter_bond_count(); ++i) list_entity(MulticenterBondId::from_index(i));
  for (std::size_t i = 0; i < m_.noncovalent_bond_count(); ++i) list_entity(NoncovalentBondId::from_index(i));

  // The components over the bonds, each listed ascending.
  graph::UnionFind joined = graph::UnionFind::new_(n);
  for (const auto& [u, v] : ends) joined.union_(u.index(), v.index());
  std::vector<std::uint32_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = static_cast<std::uint32_t>(joined.find(i));
  // Stereo relations reaching beyond one component.
  const auto within_one = [&](const std::vector<AtomId>& atoms) {
    return std::ranges::all_of(atoms, [&](AtomId a) { return root[a.index()] == root[atoms.front().index()]; });
  };
  for (std::size_t i = 0; i < m_.stereo_atom_count(); ++i)
    if (const auto atoms = m_.stereo_atom(StereoAtomId::from_index(i)).atom_ids(); !within_one(atoms)) list_all(atoms);
  for (std::size_t i = 0; i < m_.stereo_bond_count(); ++i)
    if (const auto atoms = m_.stereo_bond(StereoBondId::from_index(i)).atom_ids(); !within_one(atoms)) list_all(atoms);
  std::vector<std::size_t> flex_of(n, kNoIndex);
  for (std::size_t f = 0; f < flexible_.size(); ++f) flex_of[flexible_[f].atom.index()] = f;

  std::vector<std::vector<std::uint32_t>> atoms_of(n);
  std::vector<std::size_t> bonds_of(n, 0);
  for (std::size_t i = 0; i < n; ++i) atoms_of[root[i]].push_back(static_cast<std::uint32_t>(i));
  for (const auto& [u, v] : ends) ++bonds_of[root[u.index()]];
  std::vector<char> eligible(n, 0);
  for (const Flexible& fx : flexible_) eligible[root[fx.atom.index()]] = 1;
  for (std::size_t i = 0; i < n; ++i)
    if (listed[i]) eligible[root[i]] = 0;
  if (std::ranges::count(eligible, 1) < 2) return;

  // Colours: an invariant of each atom, refined over its neighbours.
  const auto forms = m_.atom_forms();
  const auto bonds = m_.bond_forms();
  const auto mix = [](std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDULL;
  };
  std::vector<std::uint64_t> colour(n, 0), next(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!eligible[root[i]]) continue;
    const auto* element = forms[i].element.get_if<ir::ElementForm::Lit>();
    std::uint64_t h = mix(element != nullptr ? std::uint64_t{element->element.atomic_number()} : 0xFFFF, 1);
    h = mix(h, known_[i] ? static_cast<std::uint64_t>(charge_[i]) : 0xABCDEF);
    const AtomCandidates* candidates = completions_.get(AtomId::from_index(i));
    h = mix(h, candidates != nullptr ? candidates->size() : 0);
    if (flex_of[i] != kNoIndex)
      for (const Option& o : flexible_[flex_of[i]].options)
        h = mix(mix(h, static_cast<std::uint64_t>(o.charge)), o.cost);
    colour[i] = h;
  }
  // Kinds: atoms of one kind have the same colour, form and candidates,
  // bonds of one kind the same form; found by sorting, so that the match
  // below compares numbers (the colours stay free of the numbering, the
  // kinds need not).
  kind_.assign(n, 0);
  {
    const auto atom_order = [&](std::uint32_t x, std::uint32_t y) {
      if (const auto c = colour[x] <=> colour[y]; c != 0) return c;
      if (const auto c = forms[x] <=> forms[y]; c != 0) return c;
      const AtomCandidates* cx = completions_.get(AtomId(x));
      const AtomCandidates* cy = completions_.get(AtomId(y));
      if (cx == nullptr || cy == nullptr) return (cx != nullptr) <=> (cy != nullptr);
      return std::lexicographical_compare_three_way(cx->begin(), cx->end(), cy->begin(), cy->end());
    };
    std::vector<std::uint32_t> sorted;
    for (std::size_t i = 0; i < n; ++i)
      if (eligible[root[i]]) sorted.push_back(static_cast<std::uint32_t>(i));
    std::ranges::sort(sorted, [&](std::uint32_t x, std::uint32_t y) { return atom_order(x, y) < 0; });
    for (std::size_t j = 1; j < sorted.size(); ++j)
      kind_[sorted[j]] = kind_[sorted[j - 1]] + (atom_order(sorted[j - 1], sorted[j]) != 0 ? 1 : 0);
    bond_kind_.assign(ends.size(), 0);
    sorted.clear();
    for (std::size_t e = 0; e < ends.size(); ++e)
      if (eligible[root[ends[e].first.index()]]) sorted.push_back(static_cast<std::uint32_t>(e));
    std::ranges::sort(sorted, [&](std::uint32_t x, std::uint32_t y) { return bonds[x] < bonds[y]; });
    for (std::size_t j = 1; j < sorted.size(); ++j)
      bond_kind_[sorted[j]] = bond_kind_[sorted[j - 1]] + (bonds[sorted[j - 1]] == bonds[sorted[j]] ? 0 : 1);
  }
  // Refined until the colours split no further (each new colour holds the
  // old one, so an unchanged number of colours is a fixpoint), within a
  // budget of neighbours read: stable colours tell apart all but the
  // atoms a symmetry exchanges in nearly every molecule, so the match
  // below seldom takes a wrong turn.
  std::vector<std::uint64_t> around, seen;
  const auto distinct = [&](const std::vector<std::uint64_t>& c) {
    seen.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (eligible[root[i]]) seen.push_back(c[i]);
    std::ranges::sort(seen);
    return static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
  };
  std::size_t colours = distinct(colour), refine_work = 0;
  while (refine_work < kRefineWork) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!eligible[root[i]]) continue;
      around.clear();
      for (const ir::NeighborView nb : m_.neighbors(AtomId::from_index(i))) {
        const auto order = bonds[nb.bond.index()].order.as_lit();
        around.push_back(mix(colour[nb.atom.index()], order ? static_cast<std::uint64_t>(*order) : 0xFF));
      }
      refine_work += around.size() + 1;
      std::ranges::sort(around);
      std::uint64_t h = mix(colour[i], around.size());
      for (const std::uint64_t a : around) h = mix(h, a);
      next[i] = h;
    }
    std::swap(colour, next);
    const std::size_t now = distinct(colour);
    refine_work += seen.size();
    if (now == colours) break;
    colours = now;
  }

  // Buckets of components with the same atom and bond counts and colours;
  // within one, a component joins the first class it matches onto (of the
  // first kClassesTried).
  std::map<std::pair<std::size_t, std::vector<std::uint64_t>>, std::vector<std::size_t>> buckets;
  struct Class {
    std::vector<std::uint32_t> order, parent;         // the rep's atoms in search order, each one's earlier neighbour
    std::vector<std::vector<std::uint32_t>> members;  // per member: the atom matching each of `order`
  };
  std::vector<Class> classes;
  std::vector<std::uint32_t> image(n, kNoAtom);
  std::vector<char> used(n, 0);
  for (std::size_t r = 0; r < n; ++r) {
    if (root[r] != r || !eligible[r]) continue;
    std::vector<std::uint64_t> palette;
    palette.reserve(atoms_of[r].size());
    for (const std::uint32_t a : atoms_of[r]) palette.push_back(colour[a]);
    std::ranges::sort(palette);
    auto& bucket = buckets[{bonds_of[r], std::move(palette)}];
    bool matched = false;
    for (std::size_t k = 0; k < std::min(bucket.size(), kClassesTried) && !matched; ++k) {
      const std::size_t c = bucket[k];
      auto map = match(classes[c].order, classes[c].parent, atoms_of[r], colour, image, used);
      if (!map) continue;
      classes[c].members.push_back(std::move(*map));
      matched = true;
    }
    if (matched) continue;
    Class fresh;
    search_order(atoms_of[r], colour, fresh.order, fresh.parent);
    fresh.members.push_back(fresh.order);
    bucket.push_back(classes.size());
    classes.push_back(std::move(fresh));
  }

  // Each class of two or more copies: its programme over one copy, and
  // the steps of all copies together.
  std::size_t work = 0;
  for (Class& c : classes) {
    if (c.members.size() < 2) continue;
    Copies copies;
    // The positions in `order` of the flexible atoms, by the rep's atoms'
    // colours, then ids: the copy's plans are then listed alike in any
    // numbering, but for atoms no colour tells apart (which a symmetry
    // of the copy mostly exchanges).
    std::vector<std::size_t> local;
    for (std::size_t j = 0; j < c.order.size(); ++j)
      if (flex_of[c.order[j]] != kNoIndex) local.push_back(j);
    std::ranges::sort(local, {}, [&](std::size_t j) { return std::pair{colour[c.order[j]], c.order[j]}; });
    for (const auto& member : c.members) {
      std::vector<std::size_t>& flex = copies.members.emplace_back();
      for (const std::size_t j : local) flex.push_back(flex_of[member[j]]);
    }
    std::ranges::sort(copies.members, {}, [&](const std::vector<std::size_t>& m) { return m.front(); });
    copies.atoms = atoms_of[root[flexible_[copies.members.front().front()].atom.index()]];
    if (!profile(copies, work)) continue;
    lonely_steps(copies);
    if (!all_copies(copies, work)) continue;
    const std::size_t at = copies_.size();
    for (const auto& member : copies.members)
      for (const std::size_t f : member) copies_of[f] = at;
    copies_.push_back(std::move(copies));
  }
}

// The rep's atoms in breadth-first order, each with the earlier atom it
// was reached from (none for the first). The search starts at an atom of
// the colour fewest of its atoms share (the least such colour, then the
// first atom): its image in another component is then nearly always the
// one atom of that colour, whatever the numbering, and the search does
// not try the many atoms alike along a chain or a lattice.
void Planner::search_order(const std::vector<std::uint32_t>& atoms, const std::vector<std::uint64_t>& colour,
                           std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& parent) const {
  std::vector<std::uint64_t> colours;
  colours.reserve(atoms.size());
  for (const std::uint32_t a : atoms) colours.push_back(colour[a]);
  std::ranges::sort(colours);
  std::pair<std::size_t, std::uint64_t> rarest{SIZE_MAX, 0};
  for (std::size_t i = 0; i < colours.size();) {
    std::size_t j = i;
    while (j < colours.size() && colours[j] == colours[i]) ++j;
    rarest = std::min(rarest, std::pair{j - i, colours[i]});
    i = j;
  }
  std::size_t start = 0;
  while (colour[atoms[start]] != rarest.second) ++start;
  order.assign(1, atoms[start]);
  parent.assign(1, kNoAtom);
  std::vector<char> seen(atoms.size(), 0);
  const auto pos = [&](std::uint32_t a) {
    return static_cast<std::size_t>(std::ranges::lower_bound(atoms, a) - atoms.begin());
  };
  seen[start] = 1;
  for (std::size_t q = 0; q < order.size(); ++q)
    for (const ir::NeighborView nb : m_.neighbors(AtomId(order[q]))) {
      const std::size_t p = pos(static_cast<std::uint32_t>(nb.atom.index()));
      if (seen[p]) continue;
      seen[p] = 1;
      order.push_back(static_cast<std::uint32_t>(nb.atom.index()));
      parent.push_back(order[q]);
    }
}

// Whether atom x may take the place of the rep's atom r: the same colour
// and kind (form and candidates), and a bond of the same kind to the
// image of each neighbour of r matched already. `work` counts the
// neighbours read.
bool Planner::fits(std::uint32_t r, std::uint32_t x, const std::vector<std::uint64_t>& colour,
                   const std::vector<std::uint32_t>& image, std::size_t& work) const {
  ++work;
  if (colour[r] != colour[x] || kind_[r] != kind_[x]) return false;
  const auto nr = around(r);
  const auto nx = around(x);
  if (nr.size() != nx.size()) return false;
  for (const graph::Neighbor& a : nr) {
    ++work;
    const std::uint32_t to = image[a.node.index()];
    if (to == kNoAtom) continue;
    work += nx.size();
    const auto b = std::ranges::find_if(nx, [&](const graph::Neighbor& v) { return v.node.index() == to; });
    if (b == nx.end() || bond_kind_[a.edge.index()] != bond_kind_[b->edge.index()]) return false;
  }
  return true;
}

// A match of the rep's atoms (in search order) onto the atoms of another
// component: the atom taking the place of each; none when there is none
// or the search passes its budget. `image` and `used` come back cleared.
std::optional<std::vector<std::uint32_t>> Planner::match(const std::vector<std::uint32_t>& order,
                                                         const std::vector<std::uint32_t>& parent,
                                                         const std::vector<std::uint32_t>& atoms,
                                                         const std::vector<std::uint64_t>& colour,
                                                         std::vector<std::uint32_t>& image,
                                                         std::vector<char>& used) const {
  const std::size_t k = order.size();
  if (atoms.size() != k) return std::nullopt;
  std::vector<std::uint32_t> chosen(k, kNoAtom);
  std::vector<std::size_t> cursor(k, 0);
  std::size_t bonds = 0;
  for (const std::uint32_t a : order) bonds += around(a).size();
  const std::size_t budget = kMatchWork * (k + bonds) + 4096;
  std::size_t work = 0;

  const auto clear = [&](std::size_t upto) {
    for (std::size_t j = 0; j < upto; ++j)
      if (chosen[j] != kNoAtom) {
        used[chosen[j]] = 0;
        image[order[j]] = kNoAtom;
        chosen[j] = kNoAtom;
      }
  };
  std::size_t j = 0;
  while (true) {
    if (j == k) break;
    // The next candidate for position j past its cursor.
    std::uint32_t found = kNoAtom;
    if (parent[j] == kNoAtom) {
      for (; cursor[j] < atoms.size() && found == kNoAtom; ++cursor[j]) {
        if (work > budget) {
          clear(k);
          return std::nullopt;
        }
        const std::uint32_t x = atoms[cursor[j]];
        if (!used[x] && fits(order[j], x, colour, image, work)) found = x;
      }
    } else {
      const auto next_to = around(image[parent[j]]);
      for (; cursor[j] < next_to.size() && found == kNoAtom; ++cursor[j]) {
        if (work > budget) {
          clear(k);
          return std::nullopt;
        }
        const auto x = static_cast<std::uint32_t>(next_to[cursor[j]].node.index());
        if (!used[x] && fits(order[j], x, colour, image, work)) found = x;
      }
    }
    if (found != kNoAtom) {
      chosen[j] = found;
      used[found] = 1;
      image[order[j]] = found;
      ++j;
      if (j < k) cursor[j] = 0;
      continue;
    }
    if (j == 0) {
      clear(k);
      return std::nullopt;
    }
    --j;
    used[chosen[j]] = 0;
    image[order[j]] = kNoAtom;
    chosen[j] = kNoAtom;
  }
  std::vector<std::uint32_t> out = chosen;
  clear(k);
  return out;
}

// One copy's programme over the representative's flexible atoms: the best
// rank of each step. False past the budget.
bool Planner::profile(Copies& c, std::size_t& work) const {
  const std::vector<std::size_t>& rep = c.members.front();
  std::int64_t lo = 0, hi = 0;
  for (const std::size_t f : rep) {
    std::int64_t l = 0, h = 0;
    for (const Option& o : flexible_[f].options) {
      l = std::min(l, o.step);
      h = std::max(h, o.step);
    }
    lo += l;
    hi += h;
  }
  const auto w = static_cast<std::size_t>(hi - lo + 1);
  if (w > kTableBudget / (rep.size() + 1)) return false;
  work += w * rep.size() * 4;
  if (work > kWorkBudget) return false;
  c.lo = lo;
  c.forward.assign((rep.size() + 1) * w, kNever);
  c.forward[static_cast<std::size_t>(-lo)] = 0;
  for (std::size_t i = 0; i < rep.size(); ++i)
    for (std::size_t d = 0; d < w; ++d) {
      const std::uint64_t here = c.forward[i * w + d];
      if (here == kNever) continue;
      for (const Option& o : flexible_[rep[i]].options) {
        const std::int64_t to = static_cast<std::int64_t>(d) + o.step;
        if (to < 0 || to >= static_cast<std::int64_t>(w)) continue;
        std::uint64_t& slot = c.forward[(i + 1) * w + static_cast<std::size_t>(to)];
        slot = std::min(slot, here + o.cost);
      }
    }
  c.profile.assign(c.forward.end() - static_cast<std::ptrdiff_t>(w), c.forward.end());
  return true;
}

// The charges of the representative without an oppositely charged
// neighbour under one of its plans (its other atoms as fixed).
std::uint64_t Planner::lonely_in(const Copies& c, const std::vector<std::int64_t>& plan) const {
  const std::vector<std::size_t>& rep = c.members.front();
  for (std::size_t j = 0; j < rep.size(); ++j) {
    const std::size_t a = flexible_[rep[j]].atom.index();
    scratch_charge_[a] = plan[j];
    scratch_known_[a] = 1;
  }
  std::uint64_t lonely = 0;
  for (const std::uint32_t a : c.atoms) {
    if (!scratch_known_[a] || scratch_charge_[a] == 0) continue;
    bool paired = false;
    for (const graph::Neighbor& n : around(a)) {
      const std::size_t b = n.node.index();
      paired = paired ||
               (scratch_known_[b] && scratch_charge_[b] != 0 && (scratch_charge_[b] > 0) != (scratch_charge_[a] > 0));
    }
    lonely += paired ? 0 : 1;
  }
  for (const std::size_t f : rep) {
    const std::size_t a = flexible_[f].atom.index();
    scratch_charge_[a] = charge_[a];
    scratch_known_[a] = known_[a];
  }
  return lonely;
}

// Per step of one copy: the fewest lonely charges among its best plans
// (of the first kept; more than those are too many to choose among).
void Planner::lonely_steps(Copies& c) const {
  if (scratch_charge_.empty()) {
    scratch_charge_ = charge_;
    scratch_known_ = known_;
  }
  c.lonely.assign(c.profile.size(), kNever);
  for (std::size_t s = 0; s < c.profile.size(); ++s) {
    if (c.profile[s] == kNever) continue;
    for (const auto& plan : c.plans_at(c.lo + static_cast<std::int64_t>(s), flexible_, max_charge_plans + 1))
      c.lonely[s] = std::min(c.lonely[s], lonely_in(c, plan));
  }
}

// The steps of all copies together where one copy's ranks are convex
// (every step reached, each step up costing no less than the one before):
// then spreading a total over the copies as evenly as can be is best (two
// neighbouring steps, q and q + 1), and another count ranks as well only
// where the ranks are straight across the steps a move between two copies
// would take. Only the totals within the programme's span are written.
// False where the ranks are not convex.
bool Planner::balanced(Copies& c, std::size_t& work) const {
  const std::size_t r = c.profile.size();
  if (std::ranges::find(c.profile, kNever) != c.profile.end()) return false;
  // The rank of step s + 1 less that of s, then the same of the lonely
  // charges, compared in that order.
  using Rise = std::pair<std::int64_t, std::int64_t>;
  std::vector<Rise> rise(r > 0 ? r - 1 : 0);
  for (std::size_t s = 0; s + 1 < r; ++s) {
    rise[s] = {static_cast<std::int64_t>(c.profile[s + 1]) - static_cast<std::int64_t>(c.profile[s]),
               static_cast<std::int64_t>(c.lonely[s + 1]) - static_cast<std::int64_t>(c.lonely[s])};
    if (s > 0 && rise[s] < rise[s - 1]) return false;
  }
  const auto n = static_cast<std::int64_t>(c.members.size());
  const std::int64_t first = std::max(n * c.lo, lo_),
                     last = std::min(n * (c.lo + static_cast<std::int64_t>(r) - 1), hi_);
  CopySteps& all = c.all;
  all.lo = first;
  if (first > last) {
    all.rank.clear();
    return true;
  }
  const auto width = static_cast<std::size_t>(last - first + 1);
  work += width * r;
  all.rank.assign(width, kNever);
  all.lonely.assign(width, kNever);
  all.counts.assign(width * r, 0);
  all.tied.assign(width, 0);
  // A move of one step from a copy at a to one at b (a <= b) keeps the rank
  // when the rise below a equals the rise above b.
  const auto straight = [&](std::int64_t a, std::int64_t b) {
    return a >= 1 && b + 1 < static_cast<std::int64_t>(r) &&
           rise[static_cast<std::size_t>(a - 1)] == rise[static_cast<std::size_t>(b)];
  };
  for (std::size_t t = 0; t < width; ++t) {
    const std::int64_t above = first + static_cast<std::int64_t>(t) - n * c.lo;  // the total over n * lo
    const std::int64_t q = above / n, up = above % n, down = n - up;
    const auto qs = static_cast<std::size_t>(q);
    const auto d = static_cast<std::uint64_t>(down), u = static_cast<std::uint64_t>(up);
    all.rank[t] = d * c.profile[qs] + (up > 0 ? u * c.profile[qs + 1] : 0);
    all.lonely[t] = d * c.lonely[qs] + (up > 0 ? u * c.lonely[qs + 1] : 0);
    all.counts[t * r + qs] = static_cast<std::uint32_t>(down);
    if (up > 0) all.counts[t * r + qs + 1] = static_cast<std::uint32_t>(up);
    all.tied[t] = static_cast<char>((down >= 2 && straight(q, q)) || (up >= 2 && straight(q + 1, q + 1)) ||
                                    (up >= 1 && down >= 1 && straight(q, q + 1)));
  }
  return true;
}

// The steps of all copies together: one copy's steps joined to the
// copies so far one copy at a time, or by doubling (those of twice as
// many, joined for each bit of the number of copies), whichever reads
// fewer pairs. Every part keeps only the totals within the programme's
// span: the changes of a best plan all go one way, so the steps of any of
// its copies together lie between no change and the total. One copy at a
// time then costs the copies times the span times one copy's steps, and
// doubling the span squared for each bit. False past the budget.
bool Planner::all_copies(Copies& c, std::size_t& work) const {
  if (balanced(c, work)) return true;
  const std::size_t r = c.profile.size();
  CopySteps whole{c.lo, c.profile, std::vector<std::uint32_t>(r * r, 0), std::vector<char>(r, 0), c.lonely};
  for (std::size_t s = 0; s < r; ++s) whole.counts[s * r + s] = 1;
  // One copy's steps within the span.
  CopySteps none{0, {0}, std::vector<std::uint32_t>(r, 0), {0}, {0}};
  const CopySteps single = combine(whole, none, r, lo_, hi_, work);
  std::size_t copies = c.members.size();
  const std::size_t span = std::min(width_, copies * single.rank.size());
  std::size_t bits = 0;
  for (std::size_t k = copies; k > 0; k >>= 1) ++bits;
  const bool one_by_one = copies * single.rank.size() <= 2 * bits * span;
  const auto affordable = [&](const CopySteps& a, const CopySteps& b) {
    return a.rank.size() * b.rank.size() <= kWorkBudget - std::min(work, kWorkBudget);
  };
  CopySteps total = single;
  if (one_by_one) {
    for (std::size_t k = 1; k < copies; ++k) {
      if (!affordable(total, single)) return false;
      total = combine(total, single, r, lo_, hi_, work);
    }
    c.all = std::move(total);
    return true;
  }
  std::optional<CopySteps> sum;
  CopySteps part = single;
  while (true) {
    if (copies & 1) {
      if (sum && !affordable(*sum, part)) return false;
      sum = sum ? combine(*sum, part, r, lo_, hi_, work) : part;
    }
    copies >>= 1;
    if (copies == 0) break;
    if (!affordable(part, part)) return false;
    part = combine(part, part, r, lo_, hi_, work);
  }
  c.all = std::move(*sum);
  return true;
}

}  // namespace vesk::chemistry::detail
