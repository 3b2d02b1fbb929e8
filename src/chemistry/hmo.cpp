// The Hückel molecular-orbital rule and its eigen-decomposition (the one
// place Eigen is used).
#include "vesk/chemistry/hmo.hpp"

#include <fmt/format.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <set>
#include <span>
#include <string>
#include <unordered_map>

#include "vesk/base/error.hpp"

namespace vesk::chemistry {

namespace {

struct VcType {
  Element element;
  std::uint8_t pi;
};

constexpr std::size_t kTypes = 13;

const std::array<VcType, kTypes>& vc_types() {
  static const std::array<VcType, kTypes> types{{{Element::C, 1},
                                                 {Element::B, 0},
                                                 {Element::N, 1},
                                                 {Element::N, 2},
                                                 {Element::O, 1},
                                                 {Element::O, 2},
                                                 {Element::F, 2},
                                                 {Element::Si, 1},
                                                 {Element::P, 1},
                                                 {Element::P, 2},
                                                 {Element::S, 1},
                                                 {Element::S, 2},
                                                 {Element::Cl, 2}}};
  return types;
}

constexpr std::array<double, kTypes> kH{0.00, -0.45, 0.51, 1.37, 0.97, 2.09, 2.71, 0.00, 0.19, 0.75, 0.46, 1.11, 1.48};

// clang-format off
constexpr std::array<std::array<double, kTypes>, kTypes> kK{{
    //  C1    B0    N1    N2    O1    O2    F2   Si1    P1    P2    S1    S2   Cl2
    {1.00, 0.73, 1.02, 0.89, 1.06, 0.66, 0.52, 0.75, 0.77, 0.76, 0.81, 0.69, 0.62},  // C1
    {0.73, 0.87, 0.66, 0.53, 0.60, 0.35, 0.26, 0.57, 0.53, 0.54, 0.51, 0.44, 0.41},  // B0
    {1.02, 0.66, 1.09, 0.99, 1.14, 0.80, 0.65, 0.72, 0.78, 0.81, 0.83, 0.78, 0.77},  // N1
    {0.89, 0.53, 0.99, 0.98, 1.13, 0.89, 0.77, 0.43, 0.55, 0.64, 0.68, 0.73, 0.80},  // N2
    {1.06, 0.60, 1.14, 1.13, 1.26, 1.02, 0.92, 0.65, 0.75, 0.82, 0.84, 0.85, 0.88},  // O1
    {0.66, 0.35, 0.80, 0.89, 1.02, 0.95, 0.94, 0.24, 0.31, 0.39, 0.43, 0.54, 0.70},  // O2
    {0.52, 0.26, 0.65, 0.77, 0.92, 0.94, 1.04, 0.17, 0.21, 0.22, 0.28, 0.32, 0.51},  // F2
    {0.75, 0.57, 0.72, 0.43, 0.65, 0.24, 0.17, 0.64, 0.62, 0.52, 0.61, 0.40, 0.34},  // Si1
    {0.77, 0.53, 0.78, 0.55, 0.75, 0.31, 0.21, 0.62, 0.63, 0.58, 0.65, 0.48, 0.35},  // P1
    {0.76, 0.54, 0.81, 0.64, 0.82, 0.39, 0.22, 0.52, 0.58, 0.63, 0.65, 0.60, 0.55},  // P2
    {0.81, 0.51, 0.83, 0.68, 0.84, 0.43, 0.28, 0.61, 0.65, 0.65, 0.68, 0.58, 0.52},  // S1
    {0.69, 0.44, 0.78, 0.73, 0.85, 0.54, 0.32, 0.40, 0.48, 0.60, 0.58, 0.63, 0.59},  // S2
    {0.62, 0.41, 0.77, 0.80, 0.88, 0.70, 0.51, 0.34, 0.35, 0.55, 0.52, 0.59, 0.68},  // Cl2
}};
// clang-format on

std::optional<std::size_t> type_index(Element e, std::uint8_t pi) {
  const auto& types = vc_types();
  for (std::size_t i = 0; i < kTypes; ++i)
    if (types[i].element == e && types[i].pi == pi) return i;
  return std::nullopt;
}

HmoError missing(std::string text) { return {HmoError::Kind::MissingParameters, std::move(text)}; }
HmoError invalid(std::string text) { return {HmoError::Kind::InvalidInput, std::move(text)}; }
HmoError past_budget(std::string text) { return {HmoError::Kind::UndeterminedInput, std::move(text), true}; }

}  // namespace

std::optional<double> VanCatledgeParams::h_x(Element element, std::uint8_t pi_electrons) {
  const auto i = type_index(element, pi_electrons);
  if (!i) return std::nullopt;
  return kH[*i];
}

std::optional<double> VanCatledgeParams::k_xy(Element a, std::uint8_t a_pi, Element b, std::uint8_t b_pi) {
  const auto i = type_index(a, a_pi);
  const auto j = type_index(b, b_pi);
  if (!i || !j) return std::nullopt;
  return kK[*i][*j];
}

std::expected<HmoCalculator, HmoError> HmoCalculator::new_(
    std::vector<AtomId> members, std::uint32_t electrons, std::vector<double> matrix,
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bonded_pairs) {
  if (members.empty()) return std::unexpected(invalid("empty pi-system for HMO"));
  if (electrons == 0) return std::unexpected(invalid("zero pi-electrons"));
  if (electrons % 2 != 0)
    return std::unexpected(invalid("open-shell pi-system (odd electron count) not supported by HMO"));
  if (members.size() < electrons / 2) return std::unexpected(invalid("more electron pairs than orbitals"));
  const std::size_t n = members.size();
  check(matrix.size() == n * n, "Hückel matrix must be n × n for n members");
  for (const auto& [i, j] : bonded_pairs) check(i < n && j < n, "bonded pair must index the members");
  HmoCalculator c;
  c.members_ = std::move(members);
  c.electrons_ = electrons;
  c.matrix_ = std::move(matrix);
  c.pairs_ = std::move(bonded_pairs);
  return c;
}

HmoResult HmoCalculator::solve() const {
  const auto n = static_cast<Eigen::Index>(members_.size());
  const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> h(matrix_.data(), n,
                                                                                                   n);
  const Eigen::MatrixXd dense = h;
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(dense);
  check(solver.info() == Eigen::Success, "Hückel eigen-decomposition must converge");
  // Eigen returns ascending eigenvalues: the occupied (most bonding) orbitals
  // are the last N / 2 columns.
  const auto& values = solver.eigenvalues();
  const auto& vectors = solver.eigenvectors();
  const Eigen::Index occupied = static_cast<Eigen::Index>(electrons_ / 2);
  double sum = 0.0;
  for (Eigen::Index k = n - occupied; k < n; ++k) sum += values[k];
  HmoResult r;
  r.members = members_;
  r.electrons = electrons_;
  r.stabilization_energy = 2.0 * sum - static_cast<double>(electrons_);
  r.bond_orders.reserve(pairs_.size());
  for (const auto& [i, j] : pairs_) {
    double p = 0.0;
    for (Eigen::Index k = n - occupied; k < n; ++k) p += 2.0 * vectors(i, k) * vectors(j, k);
    AtomId a = members_[i], b = members_[j];
    if (b < a) std::swap(a, b);
    r.bond_orders.push_back({{a, b}, p});
  }
  return r;
}

double HmoCalculator::stabilization_energy() const {
  const auto n = static_cast<Eigen::Index>(members_.size());
  const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> h(matrix_.data(), n,
                                                                                                   n);
  const Eigen::MatrixXd dense = h;
  // The same tridiagonal reduction and QR steps as with eigenvectors, so the
  // same eigenvalues, bit for bit.
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(dense, Eigen::EigenvaluesOnly);
  check(solver.info() == Eigen::Success, "Hückel eigen-decomposition must converge");
  const auto& values = solver.eigenvalues();
  const Eigen::Index occupied = static_cast<Eigen::Index>(electrons_ / 2);
  double sum = 0.0;
  for (Eigen::Index k = n - occupied; k < n; ++k) sum += values[k];
  return 2.0 * sum - static_cast<double>(electrons_);
}

namespace {

constexpr std::uint32_t kNo = UINT32_MAX;

// What the rule's checks read of one π component: its smallest atom, its
// size, whether it holds a ring atom, its electron total and its smallest
// member without a Coulomb parameter for its count. Components built from
// parts add their facts.
struct Facts {
  std::uint32_t first = kNo;
  std::uint32_t size = 0;
  bool ring = false;
  std::uint64_t electrons = 0;
  std::uint32_t missing = kNo;
  void add(const Facts& o) {
    first = std::min(first, o.first);
    size += o.size;
    ring = ring || o.ring;
    electrons += o.electrons;
    missing = std::min(missing, o.missing);
  }
  // The rule judges only components with a ring atom and three members.
  bool judged() const { return size >= 3 && ring; }
};

// The units a solve of m members costs, saturating.
std::uint64_t solve_cost(std::size_t m) {
  if (m >= (std::size_t{1} << 21)) return UINT64_MAX;
  const auto c = static_cast<std::uint64_t>(m);
  return c * c * c;
}

}  // namespace

// The π components as settled are kept as a graph of nodes: the π atoms of a
// focus group that are joined inside the group form one node (a piece), every
// other π atom is a node of its own. A depth-first forest over the nodes, its
// low points and a segment tree of facts over the preorder give, for a group
// of one piece, the π components of the molecule without the group next to it
// in a few range queries: the subtrees of the piece's children that its low
// points cut off, and the rest of its tree. Copies of a ring system joined
// into one long π system then cost their own size each, not the whole system.
struct HmoComponentPerception::State {
  const HmoAromaticity& rule;
  const ir::Molecule& m;
  const AromaticValenceLookup lookup;
  const std::size_t n;
  std::span<const ir::AtomForm> forms;
  std::vector<char> able;     // a literal element in scope with parameters for 0, 1 or 2 π electrons
  std::vector<char> in_ring;  // an atom of the ring set
  std::vector<std::uint32_t> group_of;
  std::vector<std::uint32_t> group_size;

  // The node graph as built (focused atoms at the counts they had when they
  // were last settled), rebuilt when a settled count adds or drops a π atom.
  std::vector<char> built_pi;
  std::vector<std::uint32_t> node_of;  // per atom, kNo off the π atoms
  std::vector<std::uint32_t> node_offsets, node_atoms;
  std::vector<std::uint32_t> group_pieces, group_piece;  // per group: its nodes (0, 1, 2 meaning more) and its one node
  std::vector<std::uint32_t> adj_offsets, adj;
  // The forest: per node its preorder index, the end of its subtree, its low
  // point and its tree; its children in preorder (flat); per tree its
  // preorder range; the trees that fail, by smallest atom.
  std::vector<std::uint32_t> pre, post, low, tree_of, order, child_offsets, children;
  std::vector<std::uint32_t> tree_begin, tree_end;
  std::vector<std::uint32_t> tree_first;
  std::set<std::pair<std::uint32_t, std::uint32_t>> failing_trees;
  std::vector<Facts> seg;  // leaves at preorder + count
  std::uint32_t nodes = 0;
  bool dirty = false;
  // Work of building the graph and of splitting a focus by hand.
  std::uint64_t work = 0;
  bool over_budget = false;

  // The focus: its atoms, the trees it holds or touches (affected), and the
  // π components of the molecule without the focus that lie next to it
  // (parts), each with its facts, error, and the focused atoms next to it.
  std::vector<AtomId> focus;
  std::vector<char> in_focus;
  std::vector<std::uint32_t> affected;
  std::vector<char> is_affected;  // per tree
  std::vector<std::uint32_t> part_of;
  std::vector<AtomId> part_atoms;  // atoms whose part_of is set
  std::vector<Facts> part_facts;
  std::vector<std::optional<HmoError>> part_error;
  std::vector<std::vector<AtomId>> part_ports;
  std::vector<std::uint32_t> failing_parts;                     // by smallest atom
  std::optional<std::pair<std::uint32_t, HmoError>> far_error;  // the first failing component not affected
  std::unordered_map<std::uint64_t, std::uint32_t> part_by_key;
  std::uint64_t spent = 0;        // per focus
  std::uint64_t spent_total = 0;  // over all foci

  // Per question.
  std::vector<std::uint32_t> seen, part_seen, position;
  std::uint32_t epoch = 0;
  std::vector<AtomId> stack;

  State(const HmoAromaticity& r, const ir::Molecule& mol, const ir::RingSet& rings, AromaticValenceLookup lk,
        std::span<const std::uint32_t> groups)
      : rule(r), m(mol), lookup(lk), n(mol.atom_count()), forms(mol.atom_forms()) {
    able.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const auto* lit = forms[i].element.get_if<ir::ElementForm::Lit>();
      if (!lit || !rule.scope.contains(lit->element)) continue;
      const Element e = lit->element;
      able[i] = type_index(e, 0) || type_index(e, 1) || type_index(e, 2);
    }
    in_ring.assign(n, 0);
    for (const auto& ring : rings.rings())
      for (AtomId a : ring.atoms)
        if (a.index() < n) in_ring[a.index()] = 1;
    group_of.assign(n, kNo);
    for (std::size_t i = 0; i < n && i < groups.size(); ++i) {
      const std::uint32_t g = groups[i];
      if (g == kNo) continue;
      group_of[i] = g;
      if (group_size.size() <= g) group_size.resize(std::size_t{g} + 1, 0);
      ++group_size[g];
    }
    in_focus.assign(n, 0);
    part_of.assign(n, kNo);
    seen.assign(n, 0);
    position.assign(n, 0);
    build();
  }

  bool pi(std::size_t i) const { return able[i] && lookup(AtomId::from_index(i)).has_value(); }

  Facts facts_of(AtomId a) const {
    const std::uint8_t c = *lookup(a);
    const Element e = forms[a.index()].element.get_if<ir::ElementForm::Lit>()->element;
    const auto i = static_cast<std::uint32_t>(a.index());
    return {i, 1, in_ring[a.index()] != 0, c, VanCatledgeParams::h_x(e, c) ? kNo : i};
  }

  Facts node_facts(std::uint32_t v) const {
    Facts f;
    for (std::uint32_t k = node_offsets[v]; k < node_offsets[v + 1]; ++k)
      f.add(facts_of(AtomId::from_index(node_atoms[k])));
    return f;
  }

  void spend_work(std::uint64_t units) {
    work += units;
    if (work > hmo_split_budget) over_budget = true;
  }

  // The error the rule gives a judged component, checked in its order:
  // parameters of the members ascending, then the calculator's checks.
  std::optional<HmoError> error_of(const Facts& f) const {
    if (!f.judged()) return std::nullopt;
    if (f.missing != kNo) {
      const AtomId a = AtomId::from_index(f.missing);
      return missing(fmt::format("no Van-Catledge parameters for {} with {} pi-electrons",
                                 forms[f.missing].element.get_if<ir::ElementForm::Lit>()->element.symbol(),
                                 *lookup(a)));
    }
    if (f.electrons == 0) return invalid("zero pi-electrons");
    if (f.electrons % 2 != 0) return invalid("open-shell pi-system (odd electron count) not supported by HMO");
    if (f.size < f.electrons / 2) return invalid("more electron pairs than orbitals");
    return std::nullopt;
  }

  // The facts of the nodes at preorder [l, r).
  Facts range_facts(std::uint32_t l, std::uint32_t r) const {
    Facts f;
    for (l += nodes, r += nodes; l < r; l >>= 1, r >>= 1) {
      if (l & 1) f.add(seg[l++]);
      if (r & 1) f.add(seg[--r]);
    }
    return f;
  }

  void set_node_facts(std::uint32_t v, const Facts& f) {
    std::uint32_t k = pre[v] + nodes;
    seg[k] = f;
    for (k >>= 1; k >= 1; k >>= 1) {
      seg[k] = seg[2 * k];
      seg[k].add(seg[2 * k + 1]);
    }
  }

  Facts tree_facts(std::uint32_t t) const { return range_facts(tree_begin[t], tree_end[t]); }

  void refresh_failing(std::uint32_t t) {
    failing_trees.erase({tree_first[t], t});
    if (error_of(tree_facts(t))) failing_trees.emplace(tree_first[t], t);
  }

  // The node graph and its forest under the current counts.
  void build() {
    built_pi.assign(n, 0);
    node_of.assign(n, kNo);
    node_offsets.assign(1, 0);
    node_atoms.clear();
    std::vector<std::uint32_t> node_group;
    // Pieces: π atoms joined inside their group; other π atoms alone.
    for (std::size_t i = 0; i < n; ++i) {
      if (!pi(i)) continue;
      built_pi[i] = 1;
      if (node_of[i] != kNo) continue;
      const auto v = static_cast<std::uint32_t>(node_offsets.size() - 1);
      const std::uint32_t g = group_of[i];
      node_of[i] = v;
      stack.push_back(AtomId::from_index(i));
      while (!stack.empty()) {
        const AtomId a = stack.back();
        stack.pop_back();
        node_atoms.push_back(static_cast<std::uint32_t>(a.index()));
        if (g == kNo) continue;
        for (const ir::NeighborView nb : m.neighbors(a)) {
          const std::size_t b = nb.atom.index();
          if (group_of[b] == g && node_of[b] == kNo && pi(b)) {
            node_of[b] = v;
            stack.push_back(nb.atom);
          }
        }
      }
      node_offsets.push_back(static_cast<std::uint32_t>(node_atoms.size()));
      node_group.push_back(g);
    }
    nodes = static_cast<std::uint32_t>(node_group.size());
    group_pieces.assign(group_size.size(), 0);
    group_piece.assign(group_size.size(), kNo);
    for (std::uint32_t v = 0; v < nodes; ++v)
      if (const std::uint32_t g = node_group[v]; g != kNo) {
        group_pieces[g] = std::min<std::uint32_t>(group_pieces[g] + 1, 2);
        group_piece[g] = v;
      }
    // Edges between nodes, both ways.
    adj_offsets.assign(std::size_t{nodes} + 1, 0);
    adj.clear();
    for (std::uint32_t v = 0; v < nodes; ++v) {
      for (std::uint32_t k = node_offsets[v]; k < node_offsets[v + 1]; ++k)
        for (const ir::NeighborView nb : m.neighbors(AtomId::from_index(node_atoms[k])))
          if (const std::uint32_t w = node_of[nb.atom.index()]; w != kNo && w != v) adj.push_back(w);
      adj_offsets[v + 1] = static_cast<std::uint32_t>(adj.size());
    }
    // The depth-first forest, roots by smallest atom, with low points.
    pre.assign(nodes, kNo);
    post.assign(nodes, 0);
    low.assign(nodes, 0);
    tree_of.assign(nodes, kNo);
    order.assign(nodes, 0);
    std::vector<std::uint32_t> parent(nodes, kNo), cursor(adj_offsets.begin(), adj_offsets.end() - 1);
    tree_begin.clear();
    tree_end.clear();
    tree_first.clear();
    std::uint32_t clock = 0;
    std::vector<std::uint32_t> path;
    for (std::uint32_t root = 0; root < nodes; ++root) {
      if (pre[root] != kNo) continue;
      const auto t = static_cast<std::uint32_t>(tree_begin.size());
      tree_begin.push_back(clock);
      const auto enter = [&](std::uint32_t v) {
        pre[v] = low[v] = clock;
        order[clock++] = v;
        tree_of[v] = t;
        path.push_back(v);
      };
      enter(root);
      while (!path.empty()) {
        const std::uint32_t v = path.back();
        if (cursor[v] < adj_offsets[v + 1]) {
          const std::uint32_t w = adj[cursor[v]++];
          if (pre[w] == kNo) {
            parent[w] = v;
            enter(w);
          } else {
            low[v] = std::min(low[v], pre[w]);
          }
          continue;
        }
        path.pop_back();
        post[v] = clock;
        if (parent[v] != kNo) low[parent[v]] = std::min(low[parent[v]], low[v]);
      }
      tree_end.push_back(clock);
    }
    // Children in preorder.
    child_offsets.assign(std::size_t{nodes} + 1, 0);
    for (std::uint32_t v = 0; v < nodes; ++v)
      if (parent[v] != kNo) ++child_offsets[parent[v] + 1];
    for (std::uint32_t v = 0; v < nodes; ++v) child_offsets[v + 1] += child_offsets[v];
    children.assign(child_offsets.back(), 0);
    {
      std::vector<std::uint32_t> fill(child_offsets.begin(), child_offsets.end() - 1);
      for (std::uint32_t k = 0; k < nodes; ++k)
        if (const std::uint32_t v = order[k]; parent[v] != kNo) children[fill[parent[v]]++] = v;
    }
    seg.assign(2 * std::size_t{nodes}, Facts{});
    for (std::uint32_t v = 0; v < nodes; ++v) seg[pre[v] + nodes] = node_facts(v);
    for (std::uint32_t k = nodes; k-- > 1;) {
      seg[k] = seg[2 * k];
      seg[k].add(seg[2 * k + 1]);
    }
    failing_trees.clear();
    tree_first.resize(tree_begin.size());
    for (std::uint32_t t = 0; t < tree_begin.size(); ++t) {
      tree_first[t] = tree_facts(t).first;
      refresh_failing(t);
    }
    is_affected.assign(tree_begin.size(), 0);
    dirty = false;
    spend_work(n + adj.size() + nodes);
  }

  void clear_focus() {
    for (AtomId a : focus) in_focus[a.index()] = 0;
    for (AtomId a : part_atoms) part_of[a.index()] = kNo;
    for (std::uint32_t t : affected) is_affected[t] = 0;
    focus.clear();
    affected.clear();
    part_atoms.clear();
    part_facts.clear();
    part_error.clear();
    part_ports.clear();
    failing_parts.clear();
    part_by_key.clear();
    far_error.reset();
  }

  void affect(std::uint32_t t) {
    if (t != kNo && !is_affected[t]) {
      is_affected[t] = 1;
      affected.push_back(t);
    }
  }

  std::uint32_t new_part(const Facts& f) {
    const auto id = static_cast<std::uint32_t>(part_facts.size());
    part_facts.push_back(f);
    part_error.push_back(error_of(f));
    part_ports.emplace_back();
    if (part_error.back()) failing_parts.push_back(id);
    return id;
  }

  void set_focus(std::span<const AtomId> atoms) {
    clear_focus();
    if (dirty) build();
    focus.assign(atoms.begin(), atoms.end());
    for (AtomId a : focus) in_focus[a.index()] = 1;
    const std::uint32_t g = focus.empty() ? kNo : group_of[focus.front().index()];
    const bool whole_group = g != kNo && group_size[g] == focus.size() &&
                             std::ranges::all_of(focus, [&](AtomId a) { return group_of[a.index()] == g; }) &&
                             group_pieces[g] < 2;
    if (whole_group)
      split_at_piece(group_piece[g]);
    else
      split_by_hand();
    std::ranges::sort(failing_parts, {}, [&](std::uint32_t p) { return part_facts[p].first; });
    for (const auto& [first, t] : failing_trees)
      if (!is_affected[t]) {
        far_error.emplace(first, *error_of(tree_facts(t)));
        break;
      }
    part_seen.assign(part_facts.size(), 0);
    spent = 0;
  }

  // The focus is one node `p` (or holds no π atom, `p` kNo): its parts are
  // read off the forest.
  void split_at_piece(std::uint32_t p) {
    const std::uint32_t t0 = p == kNo ? kNo : tree_of[p];
    affect(t0);
    const auto cut_off = [&](std::uint32_t u) { return pre[p] == tree_begin[t0] || low[u] >= pre[p]; };
    const std::span<const std::uint32_t> kids = p == kNo
                                                    ? std::span<const std::uint32_t>{}
                                                    : std::span<const std::uint32_t>(children).subspan(
                                                          child_offsets[p], child_offsets[p + 1] - child_offsets[p]);
    for (AtomId a : focus)
      for (const ir::NeighborView nb : m.neighbors(a)) {
        const std::size_t b = nb.atom.index();
        const std::uint32_t q = node_of[b];
        if (in_focus[b] || q == kNo) continue;
        // The part's key: a tree other than the focus's, a subtree cut off
        // below the focus, or the rest of the focus's tree.
        std::uint64_t key;
        std::uint32_t child = kNo;
        if (tree_of[q] != t0) {
          key = (std::uint64_t{1} << 32) | tree_of[q];
        } else if (pre[q] > pre[p] && pre[q] < post[p]) {
          const auto it = std::ranges::upper_bound(kids, pre[q], {}, [&](std::uint32_t u) { return pre[u]; });
          child = *(it - 1);
          key = cut_off(child) ? (std::uint64_t{2} << 32) | child : 0;
        } else {
          key = 0;
        }
        auto [slot, fresh] = part_by_key.try_emplace(key, kNo);
        if (fresh) {
          Facts f;
          if (key >> 32 == 1) {
            f = tree_facts(tree_of[q]);
            affect(tree_of[q]);
          } else if (key >> 32 == 2) {
            f = range_facts(pre[child], post[child]);
          } else {
            f = range_facts(tree_begin[t0], pre[p]);
            f.add(range_facts(post[p], tree_end[t0]));
            for (std::uint32_t u : kids)
              if (!cut_off(u)) f.add(range_facts(pre[u], post[u]));
          }
          slot->second = new_part(f);
        }
        if (part_of[b] == kNo) {
          part_of[b] = slot->second;
          part_atoms.push_back(nb.atom);
        }
        part_ports[slot->second].push_back(a);
      }
  }

  // Any other focus: the trees it holds or touches, without the focus, split
  // into parts by a search.
  void split_by_hand() {
    for (AtomId a : focus) {
      if (const std::uint32_t v = node_of[a.index()]; v != kNo) affect(tree_of[v]);
      for (const ir::NeighborView nb : m.neighbors(a))
        if (const std::uint32_t v = node_of[nb.atom.index()]; !in_focus[nb.atom.index()] && v != kNo)
          affect(tree_of[v]);
    }
    for (std::size_t k = 0; k < affected.size(); ++k) {
      const std::uint32_t t = affected[k];
      for (std::uint32_t i = tree_begin[t]; i < tree_end[t]; ++i) {
        const std::uint32_t v = order[i];
        for (std::uint32_t j = node_offsets[v]; j < node_offsets[v + 1]; ++j) {
          const AtomId b = AtomId::from_index(node_atoms[j]);
          if (in_focus[b.index()] || part_of[b.index()] != kNo) continue;
          const auto id = static_cast<std::uint32_t>(part_facts.size());
          Facts f;
          part_of[b.index()] = id;
          part_atoms.push_back(b);
          stack.push_back(b);
          while (!stack.empty()) {
            const AtomId x = stack.back();
            stack.pop_back();
            f.add(facts_of(x));
            for (const ir::NeighborView nb : m.neighbors(x)) {
              const std::size_t y = nb.atom.index();
              if (in_focus[y] || node_of[y] == kNo || part_of[y] != kNo) continue;
              part_of[y] = id;
              part_atoms.push_back(nb.atom);
              stack.push_back(nb.atom);
            }
          }
          new_part(f);
        }
      }
      spend_work(tree_end[t] - tree_begin[t]);
    }
    spend_work(part_atoms.size());
    for (AtomId a : focus)
      for (const ir::NeighborView nb : m.neighbors(a))
        if (const std::uint32_t p = part_of[nb.atom.index()]; !in_focus[nb.atom.index()] && p != kNo)
          part_ports[p].push_back(a);
  }

  std::expected<std::vector<PerceivedSystem>, HmoError> perceive() {
    if (++epoch == 0) {
      std::ranges::fill(seen, 0);
      std::ranges::fill(part_seen, 0);
      epoch = 1;
    }
    std::optional<std::pair<std::uint32_t, HmoError>> first_error = far_error;
    const auto consider = [&](std::uint32_t first, const HmoError& e) {
      if (!first_error || first < first_error->first) first_error.emplace(first, e);
    };
    // The π components holding a focused atom, by their smallest focused
    // atom; a part reached joins whole, with the focused atoms next to it.
    std::vector<std::vector<AtomId>> inside;
    for (AtomId start : focus) {
      if (!pi(start.index()) || seen[start.index()] == epoch) continue;
      Facts f;
      bool within = true;
      std::vector<AtomId> atoms;
      seen[start.index()] = epoch;
      stack.push_back(start);
      const auto reach = [&](AtomId a) {
        if (pi(a.index()) && seen[a.index()] != epoch) {
          seen[a.index()] = epoch;
          stack.push_back(a);
        }
      };
      while (!stack.empty()) {
        const AtomId a = stack.back();
        stack.pop_back();
        atoms.push_back(a);
        f.add(facts_of(a));
        for (const ir::NeighborView nb : m.neighbors(a)) {
          if (in_focus[nb.atom.index()]) {
            reach(nb.atom);
            continue;
          }
          const std::uint32_t p = part_of[nb.atom.index()];
          if (p == kNo || part_seen[p] == epoch) continue;
          part_seen[p] = epoch;
          f.add(part_facts[p]);
          within = false;
          for (AtomId port : part_ports[p]) reach(port);
        }
      }
      if (const auto e = error_of(f)) {
        consider(f.first, *e);
      } else if (within && f.judged()) {
        std::ranges::sort(atoms);
        inside.push_back(std::move(atoms));
      }
    }
    for (std::uint32_t p : failing_parts)
      if (part_seen[p] != epoch) {
        consider(part_facts[p].first, *part_error[p]);
        break;
      }
    if (first_error) return std::unexpected(std::move(first_error->second));
    if (over_budget)
      return std::unexpected(past_budget(fmt::format("splitting pi-systems exceeded {} units", hmo_split_budget)));
    std::vector<PerceivedSystem> out;
    for (auto& comp : inside) {
      const std::uint64_t cost = solve_cost(comp.size());
      if (cost > hmo_solve_budget - spent || cost > hmo_total_solve_budget - spent_total)
        return std::unexpected(
            past_budget(fmt::format("pi-systems exceeded the HMO budget of {} units", hmo_solve_budget)));
      spent += cost;
      spent_total += cost;
      auto energy = energy_of(comp);
      if (!energy) return std::unexpected(std::move(energy.error()));
      const double per_electron = *energy / static_cast<double>(electrons_of(comp));
      if (!(per_electron >= rule.stabilization_threshold)) continue;
      std::vector<std::int64_t> counts;
      counts.reserve(comp.size());
      for (AtomId a : comp) counts.push_back(*lookup(a));
      out.emplace_back(std::move(comp), ir::AromaticSystemForm::from_electrons(std::move(counts)));
    }
    return out;
  }

  std::uint32_t electrons_of(std::span<const AtomId> comp) const {
    std::uint32_t electrons = 0;
    for (AtomId a : comp) electrons += *lookup(a);
    return electrons;
  }

  // The Hückel matrix of a π component (ascending) that passed its checks,
  // solved.
  std::expected<double, HmoError> energy_of(std::span<const AtomId> comp) {
    const std::size_t size = comp.size();
    std::vector<double> matrix(size * size, 0.0);
    std::vector<std::pair<Element, std::uint8_t>> types;
    types.reserve(size);
    for (std::size_t k = 0; k < size; ++k) {
      const AtomId a = comp[k];
      position[a.index()] = static_cast<std::uint32_t>(k);
      const Element e = forms[a.index()].element.get_if<ir::ElementForm::Lit>()->element;
      const std::uint8_t c = *lookup(a);
      matrix[k * size + k] = *VanCatledgeParams::h_x(e, c);
      types.emplace_back(e, c);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::size_t k = 0; k < size; ++k) {
      const AtomId a = comp[k];
      for (const ir::NeighborView nb : m.neighbors(a)) {
        // Each bond once, from its smaller end; loops never join two members.
        if (nb.atom <= a || !std::ranges::binary_search(comp, nb.atom)) continue;
        const std::uint32_t l = position[nb.atom.index()];
        const auto& [ea, ca] = types[k];
        const auto& [eb, cb] = types[l];
        const auto kv = VanCatledgeParams::k_xy(ea, ca, eb, cb);
        if (!kv)
          return std::unexpected(
              missing(fmt::format("no Van-Catledge k_XY for ({}, {})-({}, {})", ea.symbol(), ca, eb.symbol(), cb)));
        matrix[k * size + l] = *kv;
        matrix[l * size + k] = *kv;
        pairs.emplace_back(static_cast<std::uint32_t>(k), l);
      }
    }
    auto calc = HmoCalculator::new_(std::vector<AtomId>(comp.begin(), comp.end()), electrons_of(comp),
                                    std::move(matrix), std::move(pairs));
    if (!calc) return std::unexpected(std::move(calc.error()));
    return calc->stabilization_energy();
  }

  // The focused atoms' counts are final. When they keep every atom's π
  // membership, only the focus's nodes change their facts; otherwise the
  // graph is built again before the next focus.
  void settle_focus() {
    const bool moved =
        std::ranges::any_of(focus, [&](AtomId a) { return pi(a.index()) != (built_pi[a.index()] != 0); });
    if (moved) {
      dirty = true;
    } else {
      std::vector<std::uint32_t> touched;
      for (AtomId a : focus)
        if (const std::uint32_t v = node_of[a.index()]; v != kNo) touched.push_back(v);
      std::ranges::sort(touched);
      touched.erase(std::ranges::unique(touched).begin(), touched.end());
      for (std::uint32_t v : touched) set_node_facts(v, node_facts(v));
      std::vector<std::uint32_t> trees;
      for (std::uint32_t v : touched) trees.push_back(tree_of[v]);
      std::ranges::sort(trees);
      trees.erase(std::ranges::unique(trees).begin(), trees.end());
      for (std::uint32_t t : trees) refresh_failing(t);
    }
    clear_focus();
  }
};

HmoComponentPerception::HmoComponentPerception(const HmoAromaticity& rule, const ir::Molecule& molecule,
                                               const ir::RingSet& rings, AromaticValenceLookup lookup,
                                               std::span<const std::uint32_t> groups)
    : s_(std::make_unique<State>(rule, molecule, rings, lookup, groups)) {}

HmoComponentPerception::~HmoComponentPerception() = default;

void HmoComponentPerception::focus(std::span<const AtomId> atoms) { s_->set_focus(atoms); }

std::expected<std::vector<PerceivedSystem>, HmoError> HmoComponentPerception::perceive() { return s_->perceive(); }

void HmoComponentPerception::settle() { s_->settle_focus(); }

std::expected<std::vector<PerceivedSystem>, HmoError> HmoAromaticity::find_from_rings(
    const ir::Molecule& molecule, const ir::RingSet& rings, AromaticValenceLookup lookup) const {
  // The whole molecule in focus: every π component is asked about.
  HmoComponentPerception perception(*this, molecule, rings, lookup);
  std::vector<AtomId> all(molecule.atom_count());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = AtomId::from_index(i);
  perception.focus(all);
  return perception.perceive();
}

}  // namespace vesk::chemistry
