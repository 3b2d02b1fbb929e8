// The options of an atom: the charges its candidates allow, each with its packed rank.

#include "charge_planner.hpp"

namespace vesk::chemistry::detail {

namespace {

// Whether the candidates declare different aromatic valences: a choice of
// the aromatic selection.
bool chooses_aromatic_valence(const AtomCandidates& candidates) {
  const auto first = declared_aromatic_valence(candidates.front());
  return std::ranges::any_of(candidates, [&](const ir::AtomForm& c) { return declared_aromatic_valence(c) != first; });
}

bool is_carbon(const ir::AtomForm& f) {
  const auto* lit = f.element.get_if<ir::ElementForm::Lit>();
  return lit != nullptr && lit->element == Element::C;
}

RankFields rank_fields(std::int64_t q, std::int64_t least, std::int64_t change, bool carbon, std::uint64_t unpaired) {
  const std::uint64_t charged = q != 0 ? 1 : 0;
  const auto square = std::abs(q) == least ? std::uint64_t{0} : static_cast<std::uint64_t>(q * q - least * least);
  return {square, charged, charged != 0 && carbon ? 1U : 0U, unpaired, static_cast<std::uint64_t>(change)};
}

// The unpaired electrons of the candidate an atom takes at charge `q` once
// the charges are chosen: of those of that charge, most hydrogens, then most
// lone pairs, then fewest unpaired electrons.
std::uint64_t unpaired_at(const AtomCandidates& candidates, std::int64_t q) {
  const ir::AtomForm* best = nullptr;
  for (const ir::AtomForm& c : candidates)
    if (charge_of(c) == q && (best == nullptr || compare::saturation_order(c, *best) > 0)) best = &c;
  if (best == nullptr) return 0;
  const std::int64_t unpaired = compare::field_rank(ir::AtomFieldKind::UnpairedElectrons, *best);
  return unpaired < 0 ? 0 : static_cast<std::uint64_t>(unpaired);
}

}  // namespace

bool aromatic_bond(const ir::BondForm& b) {
  return !b.constraints.empty() && b.constraints.aromatic().lit_value() == true;
}

bool saturated_carbon(const ir::Molecule& m, AtomId a, const ir::AtomForm& f) {
  if (!is_carbon(f) || declared_aromatic_valence(f) || m.atom(a).is_in_aromatic_system()) return false;
  const auto bonds = m.bond_forms();
  for (const ir::NeighborView n : m.neighbors(a)) {
    const ir::BondForm& b = bonds[n.bond.index()];
    if (b.order.as_lit() != 1) return false;
    if (!b.constraints.empty() && b.constraints.aromatic().lit_value() == true) return false;
  }
  return true;
}

namespace {

// An atom of one double bond drawn (not aromatic) and single bonds else, in
// no aromatic system: one π electron of a cycle its double bonds close.
std::optional<AtomId> double_bond_partner(const ir::Molecule& m, AtomId a) {
  if (m.atom(a).is_in_aromatic_system()) return std::nullopt;
  const auto bonds = m.bond_forms();
  std::optional<AtomId> partner;
  for (const ir::NeighborView n : m.neighbors(a)) {
    const ir::BondForm& b = bonds[n.bond.index()];
    const auto order = b.order.as_lit();
    if (!order || (!b.constraints.empty() && b.constraints.aromatic().lit_value() == true)) return std::nullopt;
    if (*order == 1) continue;
    if (*order != 2 || partner) return std::nullopt;
    partner = n.atom;
  }
  return partner;
}

std::int64_t kekule_closing_charge(const ir::Molecule& m, AtomId a, std::vector<AtomId>* cycle) {
  // The atoms of one double bond each reached from `a` through one another,
  // at most kMost of them (past that, no cycle is read).
  constexpr std::size_t kMost = 48;
  std::vector<AtomId> atoms{a};
  std::vector<AtomId> partner{a};
  for (std::size_t i = 0; i < atoms.size(); ++i)
    for (const ir::NeighborView n : m.neighbors(atoms[i])) {
      if (std::ranges::find(atoms, n.atom) != atoms.end()) continue;
      const auto p = double_bond_partner(m, n.atom);
      if (!p) continue;
      if (atoms.size() == kMost) return 0;
      atoms.push_back(n.atom);
      partner.push_back(*p);
    }
  if (atoms.size() < 3) return 0;
  // The bonds among them, and those no cycle holds (bridges, by the lowest
  // place each atom's depth-first subtree reaches).
  const std::size_t k = atoms.size();
  const auto place = [&](AtomId x) { return static_cast<std::size_t>(std::ranges::find(atoms, x) - atoms.begin()); };
  std::vector<std::vector<std::size_t>> next(k);
  for (std::size_t i = 0; i < k; ++i)
    for (const ir::NeighborView n : m.neighbors(atoms[i]))
      if (const std::size_t j = place(n.atom); j < k) next[i].push_back(j);
  std::vector<std::size_t> order(k, SIZE_MAX), low(k, 0);
  std::vector<std::pair<std::size_t, std::size_t>> bridges;
  std::size_t time = 0;
  const auto visit = [&](const auto& self, std::size_t u, std::size_t parent) -> void {
    order[u] = low[u] = time++;
    for (const std::size_t v : next[u]) {
      if (v == parent) continue;
      if (order[v] != SIZE_MAX) {
        low[u] = std::min(low[u], order[v]);
        continue;
      }
      self(self, v, u);
      low[u] = std::min(low[u], low[v]);
      if (low[v] > order[u]) bridges.emplace_back(std::min(u, v), std::max(u, v));
    }
  };
  visit(visit, 0, SIZE_MAX);
  // The atoms joined to `a` by bonds that lie on cycles.
  std::vector<char> in(k, 0);
  std::vector<std::size_t> stack{0};
  in[0] = 1;
  while (!stack.empty()) {
    const std::size_t u = stack.back();
    stack.pop_back();
    for (const std::size_t v : next[u])
      if (!in[v] && std::ranges::find(bridges, std::pair{std::min(u, v), std::max(u, v)}) == bridges.end()) {
        in[v] = 1;
        stack.push_back(v);
      }
  }
  // Each holds its double bond's partner: a cycle of as many π electrons
  // as atoms, and the two of `a`'s pair or none of its empty orbital.
  std::size_t electrons = 0;
  for (std::size_t i = 1; i < k; ++i) {
    if (!in[i]) continue;
    const std::size_t p = place(partner[i]);
    if (p >= k || !in[p]) return 0;
    ++electrons;
  }
  if (electrons < 2) return 0;
  if (cycle != nullptr)
    for (std::size_t i = 1; i < k; ++i)
      if (in[i]) cycle->push_back(atoms[i]);
  return electrons % 4 == 0 ? -1 : electrons % 4 == 2 ? 1 : 0;
}

// Whether `a`, a carbon of single bonds, is the meso carbon of a chelated
// dipyrrin drawn with aromatic rings (BODIPY's): bonded to two atoms of
// aromatic bonds whose ring nitrogens beside them bind one atom, the six a
// ring. Its empty orbital joins the two rings, as the azafulvenium drawn
// Kekulé does, so its cation balances the atom the nitrogens bind.
bool chelate_meso_carbon(const ir::Molecule& m, AtomId a) {
  const auto bonds = m.bond_forms();
  const auto forms = m.atom_forms();
  const auto nitrogen = [&](AtomId x) {
    const auto* lit = forms[x.index()].element.get_if<ir::ElementForm::Lit>();
    return lit != nullptr && lit->element == Element::N;
  };
  // Each side's ring nitrogens beside it.
  boost::container::small_vector<std::pair<AtomId, AtomId>, 8> sides;
  for (const ir::NeighborView n : m.neighbors(a))
    for (const ir::NeighborView r : m.neighbors(n.atom))
      if (r.atom != a && nitrogen(r.atom) && aromatic_bond(bonds[r.bond.index()])) sides.emplace_back(n.atom, r.atom);
  for (std::size_t i = 0; i < sides.size(); ++i)
    for (std::size_t j = i + 1; j < sides.size(); ++j) {
      if (sides[i].first == sides[j].first || sides[i].second == sides[j].second) continue;
      for (const ir::NeighborView x : m.neighbors(sides[i].second)) {
        if (aromatic_bond(bonds[x.bond.index()]) || x.atom == sides[i].first) continue;
        const auto binds = m.neighbors(sides[j].second);
        if (std::ranges::any_of(binds, [&](const ir::NeighborView y) {
              return y.atom == x.atom && !aromatic_bond(bonds[y.bond.index()]);
            }))
          return true;
      }
    }
  return false;
}

}  // namespace

std::int64_t closing_charge(const ir::Molecule& m, AtomId a, std::vector<AtomId>* cycle) {
  if (const std::int64_t q = kekule_closing_charge(m, a, cycle); q != 0) return q;
  return chelate_meso_carbon(m, a) ? 1 : 0;
}

bool saturated_charge(const ir::Molecule& m, AtomId a, const ir::AtomForm& f, std::int64_t q) {
  return q != 0 && saturated_carbon(m, a, f) && closing_charge(m, a) != q;
}

// The atoms' charges and options: every charge an atom's candidates
// leave it fixed where it has one, else its options.
void Planner::collect() {
  const std::size_t n = m_.atom_count();
  charge_.assign(n, 0);
  known_.assign(n, 0);
  const auto forms = m_.atom_forms();
  for (std::size_t i = 0; i < n; ++i)
    if (const auto q = forms[i].charge.as_lit()) {
      charge_[i] = *q;
      known_[i] = 1;
      written_ = saturating_add(written_, *q);
    }
  // The components over the bonds, and whether each holds carbons and
  // hydrogens alone.
  graph::UnionFind joined = graph::UnionFind::new_(n);
  for (const auto& [u, v] : m_.graph().record().edges) joined.union_(u.index(), v.index());
  component_.assign(n, 0);
  hydrocarbon_.assign(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    component_[i] = static_cast<std::uint32_t>(joined.find(i));
    const auto* element = forms[i].element.get_if<ir::ElementForm::Lit>();
    if (element == nullptr || (element->element != Element::C && element->element != Element::H))
      hydrocarbon_[component_[i]] = 0;
  }
  const auto entries = completions_.iter();
  planned_.assign(entries.size(), 0);
  held_.assign(entries.size(), 0);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const auto& [atom, candidates] = entries[e];
    known_[atom.index()] = 0;
    boost::container::small_vector<std::int64_t, 4> charges;
    for (const ir::AtomForm& c : candidates) charges.push_back(charge_of(c));
    std::ranges::sort(charges);
    charges.erase(std::unique(charges.begin(), charges.end()), charges.end());
    if (charges.size() > 1 && !aromatic_choices_ && chooses_aromatic_valence(candidates)) {
      held_[e] = 1;
      net_known_ = false;
      continue;
    }
    if (charges.size() > 1 && (charges.front() < -kLargestCharge || charges.back() > kLargestCharge)) {
      too_large_ = true;
      flexible_.push_back(Flexible{e, atom, {}, {}});
      continue;
    }
    std::int64_t least = INT64_MAX;
    for (const std::int64_t q : charges) least = std::min(least, q == INT64_MIN ? INT64_MAX : std::abs(q));
    const bool saturated = charges.size() > 1 && saturated_carbon(m_, atom, forms[atom.index()]);
    const bool held_carbon =
        saturated && carbons_ != FreeCarbons::All && !(carbons_ == FreeCarbons::Marked && marked_[atom.index()] != 0);
    // The charge that closes a cycle of 4n + 2 π electrons drawn Kekulé
    // is the ring's, not a carbon of single bonds': it is never held.
    const std::int64_t closing = held_carbon ? closing_charge(m_, atom) : 0;
    cut_carbons_ = cut_carbons_ || held_carbon;
    if (held_carbon) held_carbons_.push_back(atom);
    Flexible fx{e, atom, {}, {}};
    std::int64_t first_least = INT64_MAX;
    for (const std::int64_t q : charges)
      if (std::abs(q) == least) first_least = std::min(first_least, q);
    for (const std::int64_t q : charges) {
      const std::int64_t size = std::abs(q);
      if (size != least && held_carbon && q != closing) continue;
      std::int64_t change = INT64_MAX;
      for (const std::int64_t b : charges)
        if (std::abs(b) == least) change = std::min(change, std::abs(q - b));
      fx.options.push_back(Option{q, q - first_least, 0});
      fx.fields.push_back(rank_fields(q, least, change, is_carbon(forms[atom.index()]), unpaired_at(candidates, q)));
    }
    if (fx.options.size() == 1) {
      planned_[e] = fx.options.front().charge;
      charge_[atom.index()] = planned_[e];
      known_[atom.index()] = 1;
      continue;
    }
    base_ = saturating_add(base_, first_least);
    flexible_.push_back(std::move(fx));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (known_[i]) {
      fixed_ = saturating_add(fixed_, charge_[i]);
    } else if (!completions_.get(AtomId::from_index(i))) {
      net_known_ = false;
    }
  }
}

// Packs each option's rank into one word, each field as wide as the sum
// of its largest values over the flexible atoms needs; false when the
// fields together pass kRankBits.
bool Planner::pack_costs() {
  std::array<std::uint64_t, 5> total{};
  for (const Flexible& fx : flexible_) {
    std::array<std::uint64_t, 5> most{};
    for (const RankFields& f : fx.fields) {
      most[0] = std::max(most[0], f.square);
      most[1] = std::max(most[1], f.charged);
      most[2] = std::max(most[2], f.carbon);
      most[3] = std::max(most[3], f.unpaired);
      most[4] = std::max(most[4], f.change);
    }
    for (std::size_t k = 0; k < 5; ++k) total[k] += most[k];
  }
  std::array<int, 5> width{};
  for (std::size_t k = 0; k < 5; ++k) width[k] = static_cast<int>(std::bit_width(total[k]));
  if (width[0] + width[1] + width[2] + width[3] + width[4] > kRankBits) return false;
  const int unpaired_at = width[4], carbon_at = unpaired_at + width[3], charged_at = carbon_at + width[2],
            square_at = charged_at + width[1];
  change_mask_ = (std::uint64_t{1} << width[4]) - 1;
  for (Flexible& fx : flexible_) {
    for (std::size_t o = 0; o < fx.options.size(); ++o) {
      const RankFields& f = fx.fields[o];
      fx.options[o].cost = (f.square << square_at) | (f.charged << charged_at) | (f.carbon << carbon_at) |
                           (f.unpaired << unpaired_at) | f.change;
    }
    fx.fields.clear();
  }
  return true;
}

}  // namespace vesk::chemistry::detail
