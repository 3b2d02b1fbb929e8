#pragma once
// The Hückel molecular-orbital aromaticity rule.
//
// π atoms are the atoms with a literal element in scope that has Van-Catledge
// parameters for 0, 1 or 2 π electrons and an aromatic-valence count. Each
// connected component of them (ascending by smallest atom, members ascending)
// with a ring atom and at least three members gets a Hückel matrix in units of
// β: h of the member's (element, count) type on the diagonal, k of the two
// types for each bonded pair. The stabilisation E = 2 · Σ occupied x − N (N
// the electron total, orbitals by eigenvalue x, largest first, N / 2 of them
// doubly occupied); the component is aromatic when E / N reaches the
// threshold (NaN never does). Benzene: E = 2, E / N = 1/3.
//
// Errors (HmoError) end the whole call, the systems found before discarded;
// the component with the smallest atom among those that fail speaks:
//   MissingParameters  "no Van-Catledge parameters for {} with {} pi-electrons"
//                      "no Van-Catledge k_XY for ({}, {})-({}, {})"
//   InvalidInput       "empty pi-system for HMO", "zero pi-electrons",
//                      "open-shell pi-system (odd electron count) not supported by HMO",
//                      "more electron pairs than orbitals"
//   UndeterminedInput  "pi-systems exceeded the HMO budget of {} units",
//                      "splitting pi-systems exceeded {} units"
// (A π atom has a literal element and a count by definition, so a member's
// element or count is never undetermined.)
//
// The solve is a dense symmetric eigen-decomposition (eigenvalues alone for
// the rule): cubic in the size of the π component and quadratic in memory.
// A π component of m members costs m^3 units; a whole-molecule call may
// spend at most `hmo_solve_budget` units (under a second: one π system of up
// to 1,290 members); through `HmoComponentPerception` all questions about
// one ring component share that budget, and all questions of one selection
// share `hmo_total_solve_budget` (four times it, under three seconds).
// Every component is checked before any is solved, so an error anywhere
// speaks before the budget; past the budget the answer is undetermined
// before the matrix that would pass it is built.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/chem/element.hpp"
#include "vesk/chemistry/aromaticity.hpp"

namespace vesk::chemistry {

// Van-Catledge heteroatom parameters for thirteen (element, π electrons)
// types: C 1, B 0, N 1, N 2, O 1, O 2, F 2, Si 1, P 1, P 2, S 1, S 2, Cl 2.
struct VanCatledgeParams {
  // The Coulomb parameter h of a type, or none.
  static std::optional<double> h_x(Element element, std::uint8_t pi_electrons);
  // The resonance parameter k of a bonded pair of types (symmetric), or none.
  static std::optional<double> k_xy(Element a, std::uint8_t a_pi, Element b, std::uint8_t b_pi);
};

struct HmoResult {
  std::vector<AtomId> members;
  double stabilization_energy = 0.0;  // units of β
  std::uint32_t electrons = 0;
  // π bond order of each bonded pair, keyed by the pair (smaller id first),
  // in the order of the calculator's pairs.
  std::vector<std::pair<std::pair<AtomId, AtomId>, double>> bond_orders;
};

class HmoCalculator {
 public:
  // `matrix` is the symmetric n × n Hückel matrix, row-major, n the member
  // count; `bonded_pairs` are index pairs into `members`. Checks, in order:
  // no members, zero electrons, odd electrons, more pairs than orbitals
  // (InvalidInput). Stops when the matrix or a pair does not fit the members.
  static std::expected<HmoCalculator, HmoError> new_(std::vector<AtomId> members, std::uint32_t electrons,
                                                     std::vector<double> matrix,
                                                     std::vector<std::pair<std::uint32_t, std::uint32_t>> bonded_pairs);

  HmoResult solve() const;
  // The stabilisation energy E of `solve`, from the eigenvalues alone.
  double stabilization_energy() const;

  const std::vector<AtomId>& members() const { return members_; }
  std::uint32_t electrons() const { return electrons_; }
  const std::vector<double>& matrix() const { return matrix_; }

 private:
  std::vector<AtomId> members_;
  std::uint32_t electrons_ = 0;
  std::vector<double> matrix_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
};

// The units of eigen-decomposition one question to the rule may spend (a π
// component of m members costs m^3): 2^31, under a second.
inline constexpr std::uint64_t hmo_solve_budget = std::uint64_t{1} << 31;
// The units all the questions of one `HmoComponentPerception` may spend
// together: 2^33, four times the budget of one.
inline constexpr std::uint64_t hmo_total_solve_budget = 4 * hmo_solve_budget;
// The units of work one `HmoComponentPerception` may spend splitting the π
// components around its foci by hand (an atom visited costs one) and building
// its graph of them again (an atom or an edge one): 2^26.
inline constexpr std::uint64_t hmo_split_budget = std::uint64_t{1} << 26;

// The HMO rule asked about one ring component at a time, as the aromaticity
// step asks it while it tries the assignments of that component's atoms.
// Each answer is the whole-molecule answer (`find_from_rings`) seen from the
// component: the systems lying inside it, or the error the whole molecule
// gives (the failing π component with the smallest atom speaks, wherever it
// lies). Only the π components holding an atom of the component are built
// and solved per question. The rest of the molecule is kept as a graph whose
// nodes are the π atoms of each group joined inside it (one node for a group
// of one piece) and the other π atoms: the π components around a group of
// one piece are read off a depth-first forest of that graph in a few range
// queries, so copies of a ring system cost their own size each, whether they
// are apart or joined into one long π system. A focus that is not one of the
// groups, or a group that the graph holds in two or more pieces, is split
// by a search of the π components it touches.
//
// `groups` gives each atom its group (the ring components the caller will
// focus, UINT32_MAX outside them); none given, every focus is split by a
// search. `lookup` reads a table the caller changes between questions, only
// at the focused atoms; `settle` tells that their counts are final for the
// rest of the call (a settled count that adds or drops a π atom has the graph
// built again). The budget of eigen-decomposition (`hmo_solve_budget`) is
// spent per focus, over all its questions, and `hmo_total_solve_budget` over
// all foci; past either, or past `hmo_split_budget`, the answer is
// undetermined.
class HmoComponentPerception {
 public:
  HmoComponentPerception(const HmoAromaticity& rule, const ir::Molecule& molecule, const ir::RingSet& rings,
                         AromaticValenceLookup lookup, std::span<const std::uint32_t> groups = {});
  ~HmoComponentPerception();
  HmoComponentPerception(const HmoComponentPerception&) = delete;
  HmoComponentPerception& operator=(const HmoComponentPerception&) = delete;

  // The atoms of the next ring component, ascending.
  void focus(std::span<const AtomId> atoms);
  // The rule's systems lying inside the focus under the current lookup, in
  // the rule's order, or its error.
  std::expected<std::vector<PerceivedSystem>, HmoError> perceive();
  // The focused atoms' counts are final: the rest of the molecule sees them
  // from now on.
  void settle();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vesk::chemistry
