#pragma once
// The Hückel molecular-orbital aromaticity rule.
//
// An atom's orbital takes the Van-Catledge parameters of its (element, π
// electrons) type, with one exception: a carbon brings one p orbital
// whatever its count, so a carbon with 0 or 2 π electrons (a carbocation, a
// carbanion, a ring carbon whose electron is in an exocyclic double bond)
// takes the parameters of carbon with one (h = 0, k as for C with 1) and
// keeps its own count. Boron with one electron, selenium, tellurium and the
// like have none. A carbon saturated by σ bonds (four neighbours and
// hydrogens: a CH2 or a quaternary carbon written aromatic) has no p
// orbital: with a count other than one it is no π atom at all.
//
// The whole-molecule call (`find_from_rings`): π atoms are the atoms with a
// literal element in scope that has parameters for 0, 1 or 2 π electrons,
// an aromatic-valence count and an orbital. Each connected component of them
// (ascending by smallest atom, members ascending) with a ring atom and at
// least three members gets a Hückel matrix in units of β: h of the member's
// type on the diagonal, k of the two types for each bonded pair. The
// stabilisation E = 2 · Σ occupied x − N (N the electron total, orbitals by
// eigenvalue x, largest first, N / 2 of them doubly occupied); the component
// is aromatic when E / N reaches the threshold (NaN never does). Benzene:
// E = 2, E / N = 1/3; furan 0.516, thiophene 0.232 (E / N is the
// stabilisation per π electron, in units of β). Ties are decided as in
// exact arithmetic: E / N within 1e-9 of zero is zero (cyclobutadiene
// reaches a threshold of 0 and no positive one), and any other within 1e-9
// of the threshold reaches it.
//
// Errors (HmoError) end the whole call, the systems found before discarded;
// the component with the smallest atom among those that fail speaks:
//   MissingParameters  "no Van-Catledge parameters for {} with {} pi-electrons"
//                      (the table has a k for every pair of its types, so
//                      "no Van-Catledge k_XY for ({}, {})-({}, {})" never arises)
//   InvalidInput       "empty pi-system for HMO", "zero pi-electrons",
//                      "open-shell pi-system (odd electron count) not supported by HMO",
//                      "more electron pairs than orbitals"
//   UndeterminedInput  "pi-systems exceeded the HMO budget of {} units"
// (A π atom has a literal element and a count by definition, so a member's
// element or count is never undetermined.)
//
// The aromaticity step asks the rule about one ring component at a time
// (`HmoComponentPerception`): the π system it reads is the one the
// component's own atoms make, so the answer for a ring component never
// depends on the rest of the molecule (biphenyl's rings each get their
// system, though their π system runs through both). See the class.
//
// The solve is a dense symmetric eigen-decomposition (eigenvalues alone for
// the rule): cubic in the size of the π component and quadratic in memory.
// A π component of m members costs m^3 + 2^13 units (the second term for
// setting it up); a whole-molecule call may spend at most `hmo_solve_budget`
// units (under a second: one π system of up to 1,290 members, or 2^18 small
// ones); through `HmoComponentPerception` all questions about one ring
// component share that budget, and all questions of one selection share
// `hmo_total_solve_budget` (four times it, under three seconds).
// Every component is checked before any is solved, so an error speaks
// before the budget; past the budget the answer is undetermined before the
// matrix that would pass it is built.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/chem/element.hpp"
#include "vesk/chemistry/aromaticity/aromaticity.hpp"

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
// component of m members costs m^3 + `hmo_solve_overhead`): 2^31, under a
// second.
inline constexpr std::uint64_t hmo_solve_budget = std::uint64_t{1} << 31;
// What every solve costs besides m^3: setting up its matrix and solver takes
// about as long as 2^13 units, so many small π components are bounded as one
// large one is.
inline constexpr std::uint64_t hmo_solve_overhead = std::uint64_t{1} << 13;
// The units all the questions of one `HmoComponentPerception` may spend
// together: 2^33, four times the budget of one.
inline constexpr std::uint64_t hmo_total_solve_budget = 4 * hmo_solve_budget;

// The HMO rule asked about one ring component at a time, as the aromaticity
// step asks it while it tries the assignments of that component's atoms.
// The π atoms are the focused atoms with a literal element in scope and a
// count (under the current lookup), and the π pieces those that they make
// through the bonds between them: atoms outside the focus never join
// them, so each ring component is judged on its own atoms and in its own
// turn. The π pieces of at least three members are judged as in the
// whole-molecule call, with four differences:
// - a π atom whose element has no Van-Catledge type at all (selenium,
//   tellurium) fails with missing parameters, as one whose count has none
//   does, instead of splitting the π system around itself;
// - the π systems are the pieces' cycles: each 2-edge-connected part of a
//   piece of at least three atoms is solved on its own, and the bridges and
//   trees between and around them belong to no system (a phosphole's four
//   carbons with the phosphorus out of scope make no system, indene with its
//   CH2 saturated has the benzene, fluorene two benzenes);
// - a π system with an odd electron total (an open shell) or with no π
//   electron at all is no system, not an error;
// - of several errors, missing parameters (checked over the whole pieces)
//   speak before invalid input and then the least text, so the answer does
//   not depend on the atom order.
// `lookup` reads a table the caller changes between questions. The budget
// of eigen-decomposition (`hmo_solve_budget`) is spent per focus, over all
// its questions, and `hmo_total_solve_budget` over all foci; past either
// the answer is undetermined. A question costs the focus's atoms and bonds
// and the solves of its π systems.
class HmoComponentPerception {
 public:
  HmoComponentPerception(const HmoAromaticity& rule, const ir::Molecule& molecule, AromaticValenceLookup lookup);
  ~HmoComponentPerception();
  HmoComponentPerception(const HmoComponentPerception&) = delete;
  HmoComponentPerception& operator=(const HmoComponentPerception&) = delete;

  // The atoms of the next ring component, ascending.
  void focus(std::span<const AtomId> atoms);
  // The systems of the focus's π pieces' cycles under the current lookup,
  // in the order of their smallest atoms, or the error.
  std::expected<std::vector<PerceivedSystem>, HmoError> perceive();
  // Whether a question was refused for the budget all foci share (not
  // only the focus's own).
  bool shared_budget_passed() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vesk::chemistry
