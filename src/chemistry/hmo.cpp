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

struct HmoComponentPerception::State {
  const HmoAromaticity& rule;
  const ir::Molecule& m;
  const AromaticValenceLookup lookup;
  const std::size_t n;
  std::span<const ir::AtomForm> forms;
  std::vector<char> able;     // a literal element in scope with parameters for 0, 1 or 2 π electrons
  std::vector<char> in_ring;  // an atom of the ring set

  // The π components of the molecule as settled (focused atoms at the
  // counts they had when focused): per atom its component or kNo, per
  // component its atoms (none once dropped) and facts, and the failing
  // ones by smallest atom.
  std::vector<std::uint32_t> base_of;
  std::vector<std::vector<AtomId>> base_atoms;
  std::vector<Facts> base_facts;
  std::set<std::pair<std::uint32_t, std::uint32_t>> base_failing;

  // The focus: its atoms, the settled components it holds or touches
  // (affected), and their atoms outside the focus split into parts (the π
  // components of the molecule without the focus that lie next to it),
  // each with its facts, error, and the focused atoms next to it.
  std::vector<AtomId> focus;
  std::vector<char> in_focus;
  std::vector<std::uint32_t> affected;
  std::vector<char> is_affected;  // per settled component
  std::vector<std::uint32_t> part_of;
  std::vector<AtomId> part_atoms;  // atoms whose part_of is set
  std::vector<Facts> part_facts;
  std::vector<std::optional<HmoError>> part_error;
  std::vector<std::vector<AtomId>> part_ports;
  std::vector<std::uint32_t> failing_parts;                     // by smallest atom
  std::optional<std::pair<std::uint32_t, HmoError>> far_error;  // the first failing component not affected
  std::uint64_t spent = 0;

  // Per question.
  std::vector<std::uint32_t> seen, part_seen, position;
  std::uint32_t epoch = 0;
  std::vector<AtomId> stack;

  State(const HmoAromaticity& r, const ir::Molecule& mol, const ir::RingSet& rings, AromaticValenceLookup lk)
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
    base_of.assign(n, kNo);
    in_focus.assign(n, 0);
    part_of.assign(n, kNo);
    seen.assign(n, 0);
    position.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i)
      if (pi(i) && base_of[i] == kNo) add_base(AtomId::from_index(i));
  }

  bool pi(std::size_t i) const { return able[i] && lookup(AtomId::from_index(i)).has_value(); }

  Facts facts_of(AtomId a) const {
    const std::uint8_t c = *lookup(a);
    const Element e = forms[a.index()].element.get_if<ir::ElementForm::Lit>()->element;
    const auto i = static_cast<std::uint32_t>(a.index());
    return {i, 1, in_ring[a.index()] != 0, c, VanCatledgeParams::h_x(e, c) ? kNo : i};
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

  // The π atoms reachable from `start` through π atoms that `inside` admits
  // and that have no component yet (`mark` them), ascending.
  template <class Inside, class Mark>
  std::vector<AtomId> grow(AtomId start, Inside inside, Mark mark) {
    std::vector<AtomId> atoms;
    mark(start);
    stack.push_back(start);
    while (!stack.empty()) {
      const AtomId a = stack.back();
      stack.pop_back();
      atoms.push_back(a);
      for (const ir::NeighborView nb : m.neighbors(a))
        if (inside(nb.atom)) {
          mark(nb.atom);
          stack.push_back(nb.atom);
        }
    }
    std::ranges::sort(atoms);
    return atoms;
  }

  void add_base(AtomId start) {
    const auto id = static_cast<std::uint32_t>(base_atoms.size());
    auto atoms = grow(
        start, [&](AtomId b) { return pi(b.index()) && base_of[b.index()] == kNo; },
        [&](AtomId b) { base_of[b.index()] = id; });
    Facts f;
    for (AtomId a : atoms) f.add(facts_of(a));
    if (error_of(f)) base_failing.emplace(f.first, id);
    base_atoms.push_back(std::move(atoms));
    base_facts.push_back(f);
  }

  void clear_focus() {
    for (AtomId a : focus) in_focus[a.index()] = 0;
    for (AtomId a : part_atoms) part_of[a.index()] = kNo;
    for (std::uint32_t c : affected) is_affected[c] = 0;
    focus.clear();
    affected.clear();
    part_atoms.clear();
    part_facts.clear();
    part_error.clear();
    part_ports.clear();
    failing_parts.clear();
    far_error.reset();
  }

  void set_focus(std::span<const AtomId> atoms) {
    clear_focus();
    focus.assign(atoms.begin(), atoms.end());
    for (AtomId a : focus) in_focus[a.index()] = 1;
    is_affected.resize(base_atoms.size(), 0);
    const auto affect = [&](std::uint32_t c) {
      if (c != kNo && !is_affected[c]) {
        is_affected[c] = 1;
        affected.push_back(c);
      }
    };
    for (AtomId a : focus) {
      affect(base_of[a.index()]);
      for (const ir::NeighborView nb : m.neighbors(a))
        if (!in_focus[nb.atom.index()]) affect(base_of[nb.atom.index()]);
    }
    // The affected components' atoms outside the focus, split into parts.
    for (std::uint32_t c : affected)
      for (AtomId b : base_atoms[c]) {
        if (in_focus[b.index()] || part_of[b.index()] != kNo) continue;
        const auto id = static_cast<std::uint32_t>(part_facts.size());
        const auto part = grow(
            b, [&](AtomId x) { return !in_focus[x.index()] && base_of[x.index()] != kNo && part_of[x.index()] == kNo; },
            [&](AtomId x) {
              part_of[x.index()] = id;
              part_atoms.push_back(x);
            });
        Facts f;
        for (AtomId a : part) f.add(facts_of(a));
        part_facts.push_back(f);
        part_error.push_back(error_of(f));
        if (part_error.back()) failing_parts.push_back(id);
      }
    part_ports.resize(part_facts.size());
    for (AtomId a : focus)
      for (const ir::NeighborView nb : m.neighbors(a))
        if (const std::uint32_t p = part_of[nb.atom.index()]; !in_focus[nb.atom.index()] && p != kNo)
          part_ports[p].push_back(a);
    std::ranges::sort(failing_parts, {}, [&](std::uint32_t p) { return part_facts[p].first; });
    for (const auto& [first, c] : base_failing)
      if (!is_affected[c]) {
        far_error.emplace(first, *error_of(base_facts[c]));
        break;
      }
    part_seen.assign(part_facts.size(), 0);
    spent = 0;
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
    std::vector<PerceivedSystem> out;
    for (auto& comp : inside) {
      const std::uint64_t cost = solve_cost(comp.size());
      if (cost > hmo_solve_budget - spent)
        return std::unexpected(
            undetermined(fmt::format("pi-systems exceeded the HMO budget of {} units", hmo_solve_budget)));
      spent += cost;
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

  // The focused atoms' counts are final: the settled components they held
  // or touched are split again.
  void settle_focus() {
    std::vector<AtomId> region(focus.begin(), focus.end());
    for (std::uint32_t c : affected) {
      base_failing.erase({base_facts[c].first, c});
      for (AtomId a : base_atoms[c]) {
        base_of[a.index()] = kNo;
        if (!in_focus[a.index()]) region.push_back(a);
      }
      std::vector<AtomId>().swap(base_atoms[c]);
    }
    for (AtomId a : focus) base_of[a.index()] = kNo;
    clear_focus();
    for (AtomId a : region)
      if (pi(a.index()) && base_of[a.index()] == kNo) add_base(a);
  }
};

HmoComponentPerception::HmoComponentPerception(const HmoAromaticity& rule, const ir::Molecule& molecule,
                                               const ir::RingSet& rings, AromaticValenceLookup lookup)
    : s_(std::make_unique<State>(rule, molecule, rings, lookup)) {}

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
