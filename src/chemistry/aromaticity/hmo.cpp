// The Hückel molecular-orbital rule and its eigen-decomposition (the one
// place Eigen is used).
#include "vesk/chemistry/aromaticity/hmo.hpp"

#include <fmt/format.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <span>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/chemistry/aromaticity/aromaticity.hpp"
#include "vesk/graph/graph.hpp"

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

// The type whose parameters an atom's orbital takes: its own, except that a
// carbon brings one p orbital whatever its count (empty in a carbocation,
// full in a carbanion, given to an exocyclic double bond in a ring
// carbonyl), so with 0 or 2 π electrons it takes the type of carbon with 1.
std::optional<std::size_t> orbital_type(Element e, std::uint8_t pi) {
  if (e == Element::C && pi <= 2) return type_index(Element::C, 1);
  return type_index(e, pi);
}

// The most σ partners (neighbours and hydrogens) a carbon with a p orbital
// to spare has: a fourth makes it saturated.
constexpr std::size_t kMaxSigmaPartnersOfPiCarbon = 3;

std::string missing_text(Element e, std::uint8_t pi) {
  return fmt::format("no Van-Catledge parameters for {} with {} pi-electrons", e.symbol(), pi);
}

constexpr std::string_view kOpenShellText = "open-shell pi-system (odd electron count) not supported by HMO";

// Why the calculator refuses a π component of `size` members and
// `electrons` π electrons, in its order of checks; none when it takes it.
std::optional<HmoError> refusal(std::size_t size, std::uint64_t electrons) {
  if (size == 0) return invalid("empty pi-system for HMO");
  if (electrons == 0) return invalid("zero pi-electrons");
  if (electrons % 2 != 0) return invalid(std::string(kOpenShellText));
  if (size < electrons / 2) return invalid("more electron pairs than orbitals");
  return std::nullopt;
}

// The first of two errors by kind (missing parameters before invalid input)
// and then text: the one a question about several π components gives, so
// that it does not depend on the atom order.
bool speaks_before(const HmoError& a, const HmoError& b) {
  const auto rank = [](HmoError::Kind k) { return k == HmoError::Kind::MissingParameters ? 0 : 1; };
  return std::pair{rank(a.kind), std::string_view(a.text)} < std::pair{rank(b.kind), std::string_view(b.text)};
}

// The units a solve of m members costs, saturating.
std::uint64_t solve_cost(std::size_t m) {
  if (m >= (std::size_t{1} << 21)) return UINT64_MAX;
  const auto c = static_cast<std::uint64_t>(m);
  return c * c * c + hmo_solve_overhead;
}

HmoError over_budget() {
  return past_budget(fmt::format("pi-systems exceeded the HMO budget of {} units", hmo_solve_budget));
}

// What both readings share: the molecule, the lookup, and the solve of a π
// component whose members (ascending) all have types.
class PiComponents {
 public:
  PiComponents(const ir::Molecule& m, AromaticValenceLookup lookup)
      : m_(m), forms_(m.atom_forms()), lookup_(lookup), position_(m.atom_count(), 0), seen_(m.atom_count(), 0) {}

  AromaticValenceLookup lookup() const { return lookup_; }

  // The element of an atom, when it is a literal.
  std::optional<Element> element(std::size_t i) const {
    const auto* lit = forms_[i].element.get_if<ir::ElementForm::Lit>();
    return lit ? std::optional<Element>(lit->element) : std::nullopt;
  }

  // Whether an atom of element `e` with a count brings an orbital to the π
  // system: every atom does but a carbon that counts other than one π
  // electron while saturated by σ bonds (four neighbours and hydrogens, as
  // a CH2 or a quaternary carbon written aromatic): it has no p orbital, so
  // it is no π atom, however its count reads. A hydrogen count that is not
  // a literal counts as none.
  bool brings_orbital(AtomId a, Element e) const {
    if (e != Element::C || *lookup_(a) == 1) return true;
    const std::int64_t hydrogens = std::max<std::int64_t>(forms_[a.index()].implicit_hydrogens.as_lit().value_or(0), 0);
    const std::size_t neighbours = m_.neighbors(a).size();
    return neighbours <= kMaxSigmaPartnersOfPiCarbon &&
           hydrogens <= static_cast<std::int64_t>(kMaxSigmaPartnersOfPiCarbon - neighbours);
  }

  std::uint64_t electrons(std::span<const AtomId> comp) const {
    std::uint64_t total = 0;
    for (AtomId a : comp) total += *lookup_(a);
    return total;
  }

  // The connected pieces of the atoms `keep` admits, each ascending, in the
  // order of their smallest atoms; `from` lists the atoms to start from,
  // ascending. Marks are reset per call.
  template <class Keep>
  std::vector<std::vector<AtomId>> pieces(std::span<const AtomId> from, Keep keep) {
    if (++epoch_ == 0) {
      std::ranges::fill(seen_, 0);
      epoch_ = 1;
    }
    std::vector<std::vector<AtomId>> out;
    for (AtomId start : from) {
      if (seen_[start.index()] == epoch_ || !keep(start)) continue;
      std::vector<AtomId>& atoms = out.emplace_back();
      seen_[start.index()] = epoch_;
      stack_.push_back(start);
      while (!stack_.empty()) {
        const AtomId a = stack_.back();
        stack_.pop_back();
        atoms.push_back(a);
        for (const ir::NeighborView nb : m_.neighbors(a))
          if (seen_[nb.atom.index()] != epoch_ && keep(nb.atom)) {
            seen_[nb.atom.index()] = epoch_;
            stack_.push_back(nb.atom);
          }
      }
      std::ranges::sort(atoms);
    }
    return out;
  }

  // The parts of a connected piece (ascending) that lie on cycles: its
  // 2-edge-connected components of three or more atoms, each ascending, in
  // the order of their smallest atoms. Bridges and the trees hanging off
  // the cycles (a chain joining two rings, a tail left where an atom without
  // an orbital cuts a ring) belong to none. One depth-first search with its
  // own stack (Tarjan's bridge search): an atom whose subtree reaches no
  // atom above it through a back bond closes a part.
  std::vector<std::vector<AtomId>> cyclic_parts(std::span<const AtomId> piece) {
    if (part_epoch_ >= UINT32_MAX - 2) {
      std::ranges::fill(part_seen_, 0);
      part_epoch_ = 0;
    }
    // An atom of the piece is marked `unmet`, then `met` once entered.
    const std::uint32_t unmet = ++part_epoch_;
    const std::uint32_t met = ++part_epoch_;
    for (AtomId a : piece) part_seen_[a.index()] = unmet;
    const auto in_piece = [&](AtomId a) { return part_seen_[a.index()] == unmet || part_seen_[a.index()] == met; };
    std::vector<std::vector<AtomId>> parts;
    std::uint32_t clock = 0;
    const auto enter = [&](AtomId a, BondId via) {
      part_seen_[a.index()] = met;
      entry_[a.index()] = low_[a.index()] = clock++;
      const auto around = m_.neighbors(a);
      frames_.push_back(Frame{a, via, around.begin(), around.end(), open_.size()});
      open_.push_back(a);
    };
    for (AtomId root : piece) {
      if (part_seen_[root.index()] == met) continue;
      enter(root, BondId(UINT32_MAX));
      while (!frames_.empty()) {
        Frame& f = frames_.back();
        if (f.next != f.end) {
          const ir::NeighborView nb = *f.next;
          ++f.next;
          if (nb.bond == f.via || nb.atom == f.atom || !in_piece(nb.atom)) continue;
          if (part_seen_[nb.atom.index()] == met)
            low_[f.atom.index()] = std::min(low_[f.atom.index()], entry_[nb.atom.index()]);
          else
            enter(nb.atom, nb.bond);  // `f` is not used past this
          continue;
        }
        const AtomId a = f.atom;
        const std::size_t opened = f.open_at;
        frames_.pop_back();
        if (!frames_.empty()) {
          const AtomId up = frames_.back().atom;
          low_[up.index()] = std::min(low_[up.index()], low_[a.index()]);
        }
        if (low_[a.index()] != entry_[a.index()]) continue;
        // Nothing below `a` reaches above it: the bond into `a` is a bridge
        // (or `a` is the root), and the atoms entered since `a` and still
        // open make one part.
        if (open_.size() - opened >= 3) {
          std::vector<AtomId>& part =
              parts.emplace_back(open_.begin() + static_cast<std::ptrdiff_t>(opened), open_.end());
          std::ranges::sort(part);
        }
        open_.resize(opened);
      }
    }
    std::ranges::sort(parts, {}, [](const std::vector<AtomId>& p) { return p.front(); });
    return parts;
  }

  // The first member (ascending) whose orbital has no parameters, as the
  // error naming its element and count.
  std::optional<HmoError> first_missing(std::span<const AtomId> comp) const {
    for (AtomId a : comp) {
      const Element e = *element(a.index());
      const std::uint8_t c = *lookup_(a);
      if (!orbital_type(e, c)) return missing(missing_text(e, c));
    }
    return std::nullopt;
  }

  // Of the members whose orbitals have no parameters, the least text.
  std::optional<HmoError> least_missing(std::span<const AtomId> comp) const {
    std::optional<HmoError> least;
    for (AtomId a : comp) {
      const Element e = *element(a.index());
      const std::uint8_t c = *lookup_(a);
      if (orbital_type(e, c)) continue;
      HmoError found = missing(missing_text(e, c));
      if (!least || found.text < least->text) least = std::move(found);
    }
    return least;
  }

  // The Hückel matrix of a π component that passed its checks, solved: E.
  std::expected<double, HmoError> energy(std::span<const AtomId> comp) {
    const std::size_t size = comp.size();
    std::vector<double> matrix(size * size, 0.0);
    std::vector<std::size_t> types(size);
    for (std::size_t k = 0; k < size; ++k) {
      const AtomId a = comp[k];
      position_[a.index()] = static_cast<std::uint32_t>(k);
      types[k] = *orbital_type(*element(a.index()), *lookup_(a));
      matrix[k * size + k] = kH[types[k]];
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::size_t k = 0; k < size; ++k) {
      const AtomId a = comp[k];
      for (const ir::NeighborView nb : m_.neighbors(a)) {
        // Each bond once, from its smaller end; loops never join two members.
        if (nb.atom <= a || !std::ranges::binary_search(comp, nb.atom)) continue;
        const std::uint32_t l = position_[nb.atom.index()];
        const double kv = kK[types[k]][types[l]];
        matrix[k * size + l] = kv;
        matrix[l * size + k] = kv;
        pairs.emplace_back(static_cast<std::uint32_t>(k), l);
      }
    }
    auto calc = HmoCalculator::new_(std::vector<AtomId>(comp.begin(), comp.end()),
                                    static_cast<std::uint32_t>(electrons(comp)), std::move(matrix), std::move(pairs));
    if (!calc) return std::unexpected(std::move(calc.error()));
    return calc->stabilization_energy();
  }

  PerceivedSystem system(std::vector<AtomId> comp) const {
    std::vector<std::int64_t> counts;
    counts.reserve(comp.size());
    for (AtomId a : comp) counts.push_back(*lookup_(a));
    return {std::move(comp), ir::AromaticSystemForm::from_electrons(std::move(counts))};
  }

 private:
  // One atom of the cyclic-part search in progress: the bond it was entered
  // through and its next neighbour entry.
  struct Frame {
    AtomId atom;
    BondId via;
    ir::NeighborViews::iterator next;
    ir::NeighborViews::iterator end;
    std::size_t open_at;  // its place among the open atoms
  };

  const ir::Molecule& m_;
  std::span<const ir::AtomForm> forms_;
  AromaticValenceLookup lookup_;
  std::vector<std::uint32_t> position_;
  std::vector<std::uint32_t> seen_;
  std::uint32_t epoch_ = 0;
  std::vector<AtomId> stack_;
  // The cyclic-part search: per atom its mark (in the piece, met), entry
  // time and lowest entry time reached; the open atoms and the frames.
  std::vector<std::uint32_t> part_seen_ = std::vector<std::uint32_t>(m_.atom_count(), 0);
  std::vector<std::uint32_t> entry_ = std::vector<std::uint32_t>(m_.atom_count(), 0);
  std::vector<std::uint32_t> low_ = std::vector<std::uint32_t>(m_.atom_count(), 0);
  std::uint32_t part_epoch_ = 0;
  std::vector<AtomId> open_;
  std::vector<Frame> frames_;
};

// How far apart two stabilisations per electron may lie and still be one
// number: the eigen-decomposition's rounding (about 1e-15 per eigenvalue)
// lies far below it, and no two systems of different stabilisation come
// that close.
constexpr double kStabilisationTolerance = 1e-9;

// E / N reaches the threshold, ties decided as in exact arithmetic: a
// quotient within the tolerance of zero is zero (cyclobutadiene's, whose
// bonding and antibonding orbitals cancel: it reaches a threshold of 0 and
// no positive one), and any other within the tolerance of the threshold
// reaches it (benzene's 1/3 reaches 1/3). A quotient or threshold that is
// not a number never reaches.
bool stabilised(double energy, std::uint64_t electrons, double threshold) {
  const double per_electron = energy / static_cast<double>(electrons);
  if (std::abs(per_electron) <= kStabilisationTolerance) return 0.0 >= threshold;
  return per_electron >= threshold - kStabilisationTolerance;
}

}  // namespace

std::expected<std::vector<PerceivedSystem>, HmoError> HmoAromaticity::find_from_rings(
    const ir::Molecule& molecule, const ir::RingSet& rings, AromaticValenceLookup lookup) const {
  const std::size_t n = molecule.atom_count();
  PiComponents pi(molecule, lookup);
  std::vector<char> in_ring(n, 0);
  for (const auto& ring : rings.rings())
    for (AtomId a : ring.atoms)
      if (a.index() < n) in_ring[a.index()] = 1;
  // π atoms: a literal element in scope with parameters for 0, 1 or 2 π
  // electrons, a count and an orbital.
  std::vector<char> is_pi(n, 0);
  std::vector<AtomId> all(n);
  for (std::size_t i = 0; i < n; ++i) {
    all[i] = AtomId::from_index(i);
    const auto e = pi.element(i);
    is_pi[i] = e && scope.contains(*e) && (type_index(*e, 0) || type_index(*e, 1) || type_index(*e, 2)) &&
               lookup(all[i]).has_value() && pi.brings_orbital(all[i], *e);
  }
  auto comps = pi.pieces(all, [&](AtomId a) { return is_pi[a.index()] != 0; });
  std::erase_if(comps, [&](const std::vector<AtomId>& c) {
    return c.size() < 3 || std::ranges::none_of(c, [&](AtomId a) { return in_ring[a.index()] != 0; });
  });
  // Every component is checked before any is solved: the first failing one
  // speaks.
  for (const auto& comp : comps) {
    if (auto e = pi.first_missing(comp)) return std::unexpected(std::move(*e));
    if (auto e = refusal(comp.size(), pi.electrons(comp))) return std::unexpected(std::move(*e));
  }
  std::uint64_t spent = 0;
  std::vector<PerceivedSystem> out;
  for (auto& comp : comps) {
    const std::uint64_t cost = solve_cost(comp.size());
    if (cost > hmo_solve_budget - spent) return std::unexpected(over_budget());
    spent += cost;
    auto energy = pi.energy(comp);
    if (!energy) return std::unexpected(std::move(energy.error()));
    if (stabilised(*energy, pi.electrons(comp), stabilization_threshold)) out.push_back(pi.system(std::move(comp)));
  }
  return out;
}

struct HmoComponentPerception::State {
  const HmoAromaticity rule;
  PiComponents pi;
  std::vector<char> in_focus;
  std::vector<AtomId> focus;
  std::uint64_t spent = 0;        // per focus
  std::uint64_t spent_total = 0;  // over all foci
  bool total_refused = false;

  State(const HmoAromaticity& r, const ir::Molecule& m, AromaticValenceLookup lookup)
      : rule(r), pi(m, lookup), in_focus(m.atom_count(), 0) {}

  void set_focus(std::span<const AtomId> atoms) {
    for (AtomId a : focus) in_focus[a.index()] = 0;
    focus.assign(atoms.begin(), atoms.end());
    for (AtomId a : focus) in_focus[a.index()] = 1;
    spent = 0;
  }

  // A focused atom with a literal element in scope, a count and an orbital.
  bool is_pi(AtomId a) const {
    if (a.index() >= in_focus.size() || !in_focus[a.index()]) return false;
    const auto e = pi.element(a.index());
    return e && rule.scope.contains(*e) && pi.lookup()(a).has_value() && pi.brings_orbital(a, *e);
  }

  std::expected<std::vector<PerceivedSystem>, HmoError> perceive() {
    auto pieces = pi.pieces(focus, [&](AtomId a) { return is_pi(a); });
    std::erase_if(pieces, [](const std::vector<AtomId>& c) { return c.size() < 3; });
    // Missing parameters anywhere in the focus's π pieces speak first; of
    // several, the least text.
    std::optional<HmoError> error;
    const auto note = [&](std::optional<HmoError> e) {
      if (e && (!error || speaks_before(*e, *error))) error = std::move(e);
    };
    for (const auto& piece : pieces) note(pi.least_missing(piece));
    if (error) return std::unexpected(std::move(*error));
    // The π systems are the pieces' cycles: their 2-edge-connected parts,
    // without the bridges and trees between and around them.
    std::vector<std::vector<AtomId>> comps;
    for (const auto& piece : pieces)
      for (auto& part : pi.cyclic_parts(piece)) comps.push_back(std::move(part));
    std::ranges::sort(comps, {}, [](const std::vector<AtomId>& c) { return c.front(); });
    // Every π system is checked before any is solved: the calculator's
    // refusals but an open shell and no electrons.
    for (const auto& comp : comps) {
      const std::uint64_t electrons = pi.electrons(comp);
      if (electrons == 0 || electrons % 2 != 0) continue;
      note(refusal(comp.size(), electrons));
    }
    if (error) return std::unexpected(std::move(*error));
    std::vector<PerceivedSystem> out;
    for (auto& comp : comps) {
      const std::uint64_t electrons = pi.electrons(comp);
      // An open shell, or a π system without electrons, is no system.
      if (electrons == 0 || electrons % 2 != 0) continue;
      const std::uint64_t cost = solve_cost(comp.size());
      if (cost > hmo_total_solve_budget - spent_total) total_refused = true;
      if (cost > hmo_solve_budget - spent || total_refused) return std::unexpected(over_budget());
      spent += cost;
      spent_total += cost;
      auto energy = pi.energy(comp);
      if (!energy) return std::unexpected(std::move(energy.error()));
      if (stabilised(*energy, electrons, rule.stabilization_threshold)) out.push_back(pi.system(std::move(comp)));
    }
    return out;
  }
};

HmoComponentPerception::HmoComponentPerception(const HmoAromaticity& rule, const ir::Molecule& molecule,
                                               AromaticValenceLookup lookup)
    : s_(std::make_unique<State>(rule, molecule, lookup)) {}

HmoComponentPerception::~HmoComponentPerception() = default;

void HmoComponentPerception::focus(std::span<const AtomId> atoms) { s_->set_focus(atoms); }

std::expected<std::vector<PerceivedSystem>, HmoError> HmoComponentPerception::perceive() { return s_->perceive(); }

bool HmoComponentPerception::shared_budget_passed() const { return s_->total_refused; }

bool aromatic_system_overfilled(const ir::Molecule& m, AtomId a) {
  const auto& systems = m.aromatic_systems();
  const auto incident = systems.incidence().incident(NodeId(a.value));
  if (incident.empty()) return false;
  const graph::RelationId r = incident.front();
  const std::span<const NodeId> members = systems.participants(r);
  const std::vector<std::int64_t>* counts = systems.form(r).electrons.counts();
  if (counts == nullptr) return false;
  const std::int64_t electrons = std::accumulate(counts->begin(), counts->end(), std::int64_t{0});
  std::vector<AtomId> atoms;
  atoms.reserve(members.size());
  for (const NodeId v : members) atoms.push_back(AtomId::from_index(v.index()));
  const auto capacity = hueckel_capacity(m, atoms);
  return capacity && electrons > *capacity;
}

std::optional<std::int64_t> hueckel_capacity(const ir::Molecule& m, std::span<const AtomId> members) {
  // The decomposition grows with the cube of the members: past this many the
  // system is taken as within its orbitals.
  constexpr std::size_t kMostMembers = 128;
  if (members.size() > kMostMembers) return std::nullopt;
  const auto n = static_cast<Eigen::Index>(members.size());
  Eigen::MatrixXd adjacency = Eigen::MatrixXd::Zero(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (const ir::NeighborView nb : m.neighbors(members[static_cast<std::size_t>(i)])) {
      const auto at = std::ranges::lower_bound(members, nb.atom);
      if (at != members.end() && *at == nb.atom) adjacency(i, at - members.begin()) = 1.0;
    }
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(adjacency, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success) return std::nullopt;
  // Bonding and nonbonding orbitals: eigenvalues of the adjacency at or above
  // zero (E = alpha + x beta, beta below zero).
  const auto taken = std::ranges::count_if(solver.eigenvalues(), [](double x) { return x > -1e-9; });
  return 2 * static_cast<std::int64_t>(taken);
}

}  // namespace vesk::chemistry
