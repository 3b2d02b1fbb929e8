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
// Errors (HmoError) end the whole call, the systems found before discarded:
//   MissingParameters  "no Van-Catledge parameters for {} with {} pi-electrons"
//                      "no Van-Catledge k_XY for ({}, {})-({}, {})"
//   InvalidInput       "empty pi-system for HMO", "zero pi-electrons",
//                      "open-shell pi-system (odd electron count) not supported by HMO",
//                      "more electron pairs than orbitals"
//   UndeterminedInput  "undetermined element", "undetermined aromatic valence"
//
// The solve is a dense symmetric eigen-decomposition: cubic in the size of
// the π component (about 0.25 s for 500 atoms, see
// bench/native/hmo_clar_bench.cpp).

#include <cstdint>
#include <expected>
#include <optional>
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

  const std::vector<AtomId>& members() const { return members_; }
  std::uint32_t electrons() const { return electrons_; }
  const std::vector<double>& matrix() const { return matrix_; }

 private:
  std::vector<AtomId> members_;
  std::uint32_t electrons_ = 0;
  std::vector<double> matrix_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
};

}  // namespace vesk::chemistry
