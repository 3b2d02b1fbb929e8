#pragma once
// Hashed circular featurizers: every atom starts from a hashed invariant of
// its own fields, and each refinement round folds in what it sees across its
// bonds, so round k describes the atom's neighbourhood of radius k.
//
//   MorganFeaturizer  Morgan invariants, the 32-bit Morgan scheme, `radius` rounds
//   EcfpFeaturizer    ECFP invariants, RogersHahn (seed ecfp_seed), `radius` rounds
//   WlFeaturizer      Weisfeiler-Lehman colours, RefinementXxh3Scheme (seed
//                     wl_seed), Fixed(n) rounds or until the colouring is stable
//
// Every featurizer reads a concrete molecule (every field a literal) and
// returns NotDetermined for any other, before doing anything. Atoms are
// visited in id order; explicit hydrogen atoms are atoms like any other.
//
// Atom components (u32 each, signed values as their low 32 bits):
//   ECFP    Z, heavy degree, heavy valence, total H, charge, mass number
//           (0 natural), ring (1/0)
//   Morgan  Z, heavy degree + total H, total H, charge, mass term, then 1 only
//           for a ring atom (five components otherwise). The mass term is 0
//           for the natural mixture, else trunc(isotope mass - standard
//           weight); a mass number the isotope table lacks stands for its
//           own mass (trunc(mass number - standard weight)).
// A ring atom lies on a relevant cycle of at most 22 atoms.
// Bond values: ECFP order | 0x10000 when aromatic; Morgan 12 when aromatic,
// else the order; WL (order & 0xFFFF) + 65536 when aromatic. A bond is
// aromatic when one aromatic system holds both its atoms.
//
// Morgan and ECFP emit every round-0 identifier and one identifier per
// distinct bond environment of rounds 1 .. radius (graph::circular_refine):
// the first round and smallest identifier of each environment. Once no
// environment grows (a round past every atom's eccentricity) later rounds
// add nothing, so the rounds run stop there: any radius returns at once on
// a small molecule. Rounds whose identifiers and environment entries would
// take more than `circular_environment_budget` words (a large radius on a long
// chain) are refused with EnvironmentBudgetExceeded before the first round;
// rounds that would read more than `circular_step_budget` bonds with
// EnvironmentStepBudgetExceeded, before the first round when the rounds alone
// pass it. Environments are never written out on molecules of more than 512
// bonds (graph::remove_duplicate_environments), so a radius of 100 on a chain
// of 10^4 atoms takes about 50 MB.
//
// WL emits the colours of every round (graph::refine), round 0 included; a
// refinement of n rounds keeps (n + 1) x atoms identifiers and is refused
// with IdentifierBudgetExceeded, before the first round, when that passes
// `wl_identifier_budget` (Fixed(0) never is). ToFixpoint learns first
// whether the budget holds the rounds it takes (graph::fixpoint_rounds, about
// linear in the atoms), so a long chain, whose fixpoint keeps a number of
// identifiers quadratic in its length, is refused at once, naming the first
// round the budget cannot hold. Each round also reads every bond from both
// ends, so rounds over many bonds per atom cost more than their identifiers
// show: a refinement that would read more than `wl_step_budget` neighbours
// (2 x bonds x rounds) is refused likewise with StepBudgetExceeded (a small
// dense graph asked for many rounds), which a molecule of at most four bonds
// per atom on average never meets before the identifier budget.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_bits.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_features.hpp"
#include "vesk/graph/algorithms/refinement.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry {

// The most identifiers a WL refinement may keep: 2^23 (64 MiB of 64-bit
// identifiers; hashing and sorting that many takes about a second).
inline constexpr std::uint64_t wl_identifier_budget = std::uint64_t{1} << 23;

// The most neighbours a WL refinement may read, every bond from both ends in
// every round: 2^26 (each an XXH3 hash and a place in a sort, about a second).
inline constexpr std::uint64_t wl_step_budget = std::uint64_t{1} << 26;

// The most 64-bit words the bond environments of a Morgan or ECFP run may
// take: 2^26 (512 MiB), known before the first round and counted over every
// (atom, round) of the run: on molecules of up to 512 bonds an entry of three
// words and a bit set of one word per 64 bonds (when more than one), on
// larger ones the identifier's word and an entry of five words.
inline constexpr std::uint64_t circular_environment_budget = std::uint64_t{1} << 26;

// The most bonds a Morgan or ECFP run on more than 512 bonds may read: 2^26
// (about a second). The rounds read every bond from both ends, known before
// the first round; the environments the bonds within reach of each atom, until
// its environment stops growing or holds its whole component, and one step per
// (atom, round) kept, counted as they are read and before any round is
// computed.
inline constexpr std::uint64_t circular_step_budget = std::uint64_t{1} << 26;

// The ring perception of the Morgan and ECFP invariants.
inline constexpr std::size_t circular_ring_size = 22;

struct MorganFeaturizer {
  std::uint32_t radius = 2;

  // `budget`: the most words the environments may take, `steps` the most
  // bonds they may read (above).
  std::expected<IdFeatureSet, FingerprintError> featurize(const ir::Molecule& m,
                                                          std::uint64_t budget = circular_environment_budget,
                                                          std::uint64_t steps = circular_step_budget) const;
  std::expected<CountedFeatureSet, FingerprintError> featurize_counted(
      const ir::Molecule& m, std::uint64_t budget = circular_environment_budget,
      std::uint64_t steps = circular_step_budget) const;

  VESK_RECORD(MorganFeaturizer, radius)
  friend bool operator==(const MorganFeaturizer&, const MorganFeaturizer&) = default;
};

struct EcfpFeaturizer {
  std::uint32_t radius = 2;

  // `budget`: the most words the environments may take, `steps` the most
  // bonds they may read (above).
  std::expected<IdFeatureSet, FingerprintError> featurize(const ir::Molecule& m,
                                                          std::uint64_t budget = circular_environment_budget,
                                                          std::uint64_t steps = circular_step_budget) const;
  std::expected<CountedFeatureSet, FingerprintError> featurize_counted(
      const ir::Molecule& m, std::uint64_t budget = circular_environment_budget,
      std::uint64_t steps = circular_step_budget) const;

  VESK_RECORD(EcfpFeaturizer, radius)
  friend bool operator==(const EcfpFeaturizer&, const EcfpFeaturizer&) = default;
};

struct RefinementRounds {
  struct Fixed {
    std::uint32_t rounds = 0;
    VESK_TUPLE_RECORD(Fixed, rounds)
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  struct ToFixpoint {
    VESK_TUPLE_RECORD(ToFixpoint)
    friend bool operator==(const ToFixpoint&, const ToFixpoint&) = default;
  };
  using Variant = std::variant<Fixed, ToFixpoint>;
  enum class Kind : std::uint8_t { Fixed, ToFixpoint };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant value;

  static RefinementRounds fixed(std::uint32_t rounds) { return {Fixed{rounds}}; }
  static RefinementRounds to_fixpoint() { return {ToFixpoint{}}; }
  Kind kind() const { return static_cast<Kind>(value.index()); }
  friend bool operator==(const RefinementRounds&, const RefinementRounds&) = default;
  void debug_fmt(DebugOut& out) const { out.value(value); }
};

struct WlFeaturizer {
  RefinementRounds rounds;

  std::expected<IdFeatureSet, FingerprintError> featurize(const ir::Molecule& m) const;
  std::expected<CountedFeatureSet, FingerprintError> featurize_counted(const ir::Molecule& m) const;
  // The colours of every round of the molecule graph; NotDetermined, or
  // IdentifierBudgetExceeded when the rounds would keep more than `budget`
  // identifiers, StepBudgetExceeded when they would read more than `steps`
  // neighbours, before the first round: with the Fixed count (identifiers
  // first), or for ToFixpoint the first round either budget cannot hold
  // (the one that holds fewer rounds named). (Should two neighbourhoods hash
  // alike so that the colours refine past the exact fixpoint, the refusal
  // comes after the last round the budgets hold.)
  std::expected<graph::Refinement<std::uint64_t>, FingerprintError> refinement(
      const ir::Molecule& m, std::uint64_t budget = wl_identifier_budget, std::uint64_t steps = wl_step_budget) const;

  VESK_RECORD(WlFeaturizer, rounds)
  friend bool operator==(const WlFeaturizer&, const WlFeaturizer&) = default;
};

struct Featurizer {
  using Variant = std::variant<WlFeaturizer, EcfpFeaturizer, MorganFeaturizer>;
  enum class Kind : std::uint8_t { Wl, Ecfp, Morgan };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant value;

  static Featurizer wl(RefinementRounds rounds) { return {WlFeaturizer{rounds}}; }
  static Featurizer ecfp(std::uint32_t radius) { return {EcfpFeaturizer{radius}}; }
  static Featurizer morgan(std::uint32_t radius) { return {MorganFeaturizer{radius}}; }
  Kind kind() const { return static_cast<Kind>(value.index()); }

  std::expected<IdFeatureSet, FingerprintError> featurize(const ir::Molecule& m) const;
  std::expected<CountedFeatureSet, FingerprintError> featurize_counted(const ir::Molecule& m) const;

  friend bool operator==(const Featurizer&, const Featurizer&) = default;
  void debug_fmt(DebugOut& out) const { out.value(value); }
};

namespace morgan {
// Five components, six for a ring atom. The molecule must be concrete (else
// the call stops with "ground atom").
boost::container::small_vector<std::uint32_t, 6> atom_components(const ir::Molecule& m, const ir::RingSet& rings,
                                                                 AtomId atom);
}  // namespace morgan

namespace ecfp {
std::array<std::uint32_t, 7> atom_components(const ir::Molecule& m, const ir::RingSet& rings, AtomId atom);
}  // namespace ecfp

namespace wl {
// Z in bits 0-7, charge & 0xFFFF in bits 8-23, implicit hydrogens & 0xFFFF
// in bits 24-39.
std::uint64_t atom_seed(const ir::Molecule& m, AtomId atom);
}  // namespace wl

}  // namespace vesk::chemistry
