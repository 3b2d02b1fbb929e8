// The Hückel molecular-orbital rule and its eigen-decomposition (the one
// place Eigen is used).
#include "vesk/chemistry/hmo.hpp"

#include <fmt/format.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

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
HmoError undetermined(std::string text) { return {HmoError::Kind::UndeterminedInput, std::move(text)}; }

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

std::expected<std::vector<PerceivedSystem>, HmoError> HmoAromaticity::find_from_rings(
    const ir::Molecule& molecule, const ir::RingSet& rings, AromaticValenceLookup lookup) const {
  const std::size_t n = molecule.atom_count();
  const auto forms = molecule.atom_forms();

  // 1. π atoms.
  std::vector<char> pi(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* lit = forms[i].element.get_if<ir::ElementForm::Lit>();
    if (!lit || !scope.contains(lit->element)) continue;
    const Element e = lit->element;
    if (!type_index(e, 0) && !type_index(e, 1) && !type_index(e, 2)) continue;
    if (!lookup(AtomId::from_index(i))) continue;
    pi[i] = 1;
  }
  std::vector<char> in_ring(n, 0);
  for (const auto& ring : rings.rings())
    for (AtomId a : ring.atoms)
      if (a.index() < n) in_ring[a.index()] = 1;

  // 2, 3. Components of the induced subgraph, by smallest atom, members
  // ascending; each judged in turn.
  std::vector<char> seen(n, 0);
  std::vector<std::uint32_t> position(n, 0);
  std::vector<AtomId> stack;
  std::vector<PerceivedSystem> out;
  for (std::size_t start = 0; start < n; ++start) {
    if (!pi[start] || seen[start]) continue;
    std::vector<AtomId> comp;
    seen[start] = 1;
    stack.push_back(AtomId::from_index(start));
    while (!stack.empty()) {
      const AtomId a = stack.back();
      stack.pop_back();
      comp.push_back(a);
      for (const ir::NeighborView nb : molecule.neighbors(a))
        if (pi[nb.atom.index()] && !seen[nb.atom.index()]) {
          seen[nb.atom.index()] = 1;
          stack.push_back(nb.atom);
        }
    }
    std::ranges::sort(comp);
    if (comp.size() < 3 || !std::ranges::any_of(comp, [&](AtomId a) { return in_ring[a.index()] != 0; })) continue;

    const std::size_t m = comp.size();
    std::vector<double> matrix(m * m, 0.0);
    std::vector<std::pair<Element, std::uint8_t>> types;
    types.reserve(m);
    std::uint32_t electrons = 0;
    for (std::size_t k = 0; k < m; ++k) {
      const AtomId a = comp[k];
      position[a.index()] = static_cast<std::uint32_t>(k);
      const auto* lit = forms[a.index()].element.get_if<ir::ElementForm::Lit>();
      if (!lit) return std::unexpected(undetermined("undetermined element"));
      const auto c = lookup(a);
      if (!c) return std::unexpected(undetermined("undetermined aromatic valence"));
      const auto h = VanCatledgeParams::h_x(lit->element, *c);
      if (!h)
        return std::unexpected(
            missing(fmt::format("no Van-Catledge parameters for {} with {} pi-electrons", lit->element.symbol(), *c)));
      matrix[k * m + k] = *h;
      electrons += *c;
      types.emplace_back(lit->element, *c);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::size_t k = 0; k < m; ++k) {
      const AtomId a = comp[k];
      for (const ir::NeighborView nb : molecule.neighbors(a)) {
        // Each bond once, from its smaller end; loops never join two members.
        if (nb.atom <= a || !pi[nb.atom.index()] || !std::ranges::binary_search(comp, nb.atom)) continue;
        const std::uint32_t l = position[nb.atom.index()];
        const auto& [ea, ca] = types[k];
        const auto& [eb, cb] = types[l];
        const auto kv = VanCatledgeParams::k_xy(ea, ca, eb, cb);
        if (!kv)
          return std::unexpected(
              missing(fmt::format("no Van-Catledge k_XY for ({}, {})-({}, {})", ea.symbol(), ca, eb.symbol(), cb)));
        matrix[k * m + l] = *kv;
        matrix[l * m + k] = *kv;
        pairs.emplace_back(static_cast<std::uint32_t>(k), l);
      }
    }
    auto calc = HmoCalculator::new_(comp, electrons, std::move(matrix), std::move(pairs));
    if (!calc) return std::unexpected(std::move(calc.error()));
    const HmoResult r = calc->solve();
    const double per_electron = r.stabilization_energy / static_cast<double>(electrons);
    if (!(per_electron >= stabilization_threshold)) continue;
    std::vector<std::int64_t> counts;
    counts.reserve(m);
    for (AtomId a : comp) counts.push_back(*lookup(a));
    out.emplace_back(std::move(comp), ir::AromaticSystemForm::from_electrons(std::move(counts)));
  }
  return out;
}

}  // namespace vesk::chemistry
