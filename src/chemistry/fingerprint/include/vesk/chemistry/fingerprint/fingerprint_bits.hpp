#pragma once
// Fixed-width bit fingerprints and the error of every fingerprint operation.
//
// BitFp: `width` bits in ceil(width / 64) words, bit i in word i / 64 at
// position i % 64 (least significant first). Bits at or above the width stay
// 0, so whole-word counts equal counts over the width. Only `set` writes a
// bit; once handed out a fingerprint is an immutable value. Copies are deep.
//
// Storage. A width may be anything up to `max_width` (2^61 - 1, the most bits
// the words address). The words come from one zeroed allocation (calloc):
// large vectors are fresh zero pages that nothing touches until a bit is set,
// so a wide, sparse fingerprint costs only the pages its bits land on. The
// words are never zero-filled one by one. An allocation the system refuses
// throws std::bad_alloc before anything is written.
//
// FingerprintError: variants in order NotDetermined, InconsistentReaction,
// ZeroWidth, WidthMismatch, then CapacityExceeded (a width above max_width),
// IdentifierBudgetExceeded (a WL refinement whose rounds would hold more
// than `wl_identifier_budget` identifiers), StepBudgetExceeded (a WL
// refinement whose rounds would read more than `wl_step_budget` neighbours),
// EnvironmentBudgetExceeded (Morgan or ECFP rounds whose identifiers and
// environment entries would take more than `circular_environment_budget`
// words), EnvironmentStepBudgetExceeded (Morgan or ECFP rounds that read more
// than `circular_step_budget` bonds), FragmentBudgetExceeded (a structural
// fingerprint whose fragments hold more than `structural_fragment_budget`
// atoms and bonds) and PatternBudgetExceeded (a pattern fingerprint needing
// more than `pattern_search_budget` steps). The identifier and environment
// budgets bound memory, the other four time.
// Messages:
//   NotDetermined            "fingerprint requires a determined molecule"
//   InconsistentReaction     "reaction fingerprint input is inconsistent"
//   ZeroWidth                "width must be positive"
//   WidthMismatch            "fingerprint width mismatch: {receiver} != {argument}"
//   CapacityExceeded         "bit-vector capacity exceeded: {requested} > {limit}"
//   IdentifierBudgetExceeded "WL refinement of {rounds} rounds over {atoms} atoms exceeds {limit} identifiers"
//   StepBudgetExceeded       "WL refinement of {rounds} rounds over {bonds} bonds exceeds {limit} steps"
//   EnvironmentBudgetExceeded "circular environments of {rounds} rounds over {atoms} atoms exceed {limit} words"
//   EnvironmentStepBudgetExceeded "circular environments of {rounds} rounds over {bonds} bonds exceed {limit} steps"
//   FragmentBudgetExceeded   "structural fragments of up to {max_bonds} bonds exceed {limit} atoms and bonds"
//   PatternBudgetExceeded    "pattern fingerprint exceeded its budget of {limit} steps"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"

namespace vesk::chemistry {

struct FingerprintError {
  // A featurizer met a molecule with an open field.
  struct NotDetermined {
    VESK_TUPLE_RECORD(NotDetermined)
    friend bool operator==(NotDetermined, NotDetermined) = default;
  };
  // The union frame of a reaction could not be built.
  struct InconsistentReaction {
    VESK_TUPLE_RECORD(InconsistentReaction)
    friend bool operator==(InconsistentReaction, InconsistentReaction) = default;
  };
  // Folding or a pattern fingerprint asked for width 0.
  struct ZeroWidth {
    VESK_TUPLE_RECORD(ZeroWidth)
    friend bool operator==(ZeroWidth, ZeroWidth) = default;
  };
  // Two fingerprints of different widths compared: the receiver's, then the
  // argument's.
  struct WidthMismatch {
    std::uint64_t receiver = 0;
    std::uint64_t argument = 0;
    VESK_RECORD(WidthMismatch, receiver, argument)
    friend bool operator==(WidthMismatch, WidthMismatch) = default;
  };
  // A width above BitFp::max_width: the requested width and the limit.
  struct CapacityExceeded {
    std::uint64_t requested = 0;
    std::uint64_t limit = 0;
    VESK_RECORD(CapacityExceeded, requested, limit)
    friend bool operator==(CapacityExceeded, CapacityExceeded) = default;
  };
  // A fixed-round WL refinement whose (rounds + 1) x atoms identifiers would
  // exceed the budget; refused before the first round.
  struct IdentifierBudgetExceeded {
    std::uint64_t rounds = 0;
    std::uint64_t atoms = 0;
    std::uint64_t limit = 0;
    VESK_RECORD(IdentifierBudgetExceeded, rounds, atoms, limit)
    friend bool operator==(IdentifierBudgetExceeded, IdentifierBudgetExceeded) = default;
  };
  // A WL refinement whose rounds would read more neighbours than the budget
  // (every bond from both ends, each round: 2 x bonds x rounds steps);
  // refused before the first round.
  struct StepBudgetExceeded {
    std::uint64_t rounds = 0;
    std::uint64_t bonds = 0;
    std::uint64_t limit = 0;
    VESK_RECORD(StepBudgetExceeded, rounds, bonds, limit)
    friend bool operator==(StepBudgetExceeded, StepBudgetExceeded) = default;
  };
  // Morgan or ECFP rounds whose identifiers and environment entries (every
  // atom's, every round's) would take more than the budget's words; refused
  // before the first round.
  struct EnvironmentBudgetExceeded {
    std::uint64_t rounds = 0;
    std::uint64_t atoms = 0;
    std::uint64_t limit = 0;
    VESK_RECORD(EnvironmentBudgetExceeded, rounds, atoms, limit)
    friend bool operator==(EnvironmentBudgetExceeded, EnvironmentBudgetExceeded) = default;
  };
  // Morgan or ECFP rounds that would read more bonds than the budget: the
  // rounds read every bond from both ends, and the environments the bonds
  // within reach of every atom. Refused before the first round when the
  // rounds alone pass it, else when the environments reach it.
  struct EnvironmentStepBudgetExceeded {
    std::uint64_t rounds = 0;
    std::uint64_t bonds = 0;
    std::uint64_t limit = 0;
    VESK_RECORD(EnvironmentStepBudgetExceeded, rounds, bonds, limit)
    friend bool operator==(EnvironmentStepBudgetExceeded, EnvironmentStepBudgetExceeded) = default;
  };
  // A structural fingerprint whose fragments (every atom, every connected
  // set of up to max_bonds bonds) hold more atoms and bonds than the budget.
  struct FragmentBudgetExceeded {
    std::uint64_t max_bonds = 0;
    std::uint64_t limit = 0;
    VESK_RECORD(FragmentBudgetExceeded, max_bonds, limit)
    friend bool operator==(FragmentBudgetExceeded, FragmentBudgetExceeded) = default;
  };
  // A pattern fingerprint whose templates need more search steps than the
  // budget.
  struct PatternBudgetExceeded {
    std::uint64_t limit = 0;
    VESK_RECORD(PatternBudgetExceeded, limit)
    friend bool operator==(PatternBudgetExceeded, PatternBudgetExceeded) = default;
  };
  using Variant = std::variant<NotDetermined, InconsistentReaction, ZeroWidth, WidthMismatch, CapacityExceeded,
                               IdentifierBudgetExceeded, StepBudgetExceeded, EnvironmentBudgetExceeded,
                               EnvironmentStepBudgetExceeded, FragmentBudgetExceeded, PatternBudgetExceeded>;
  enum class Kind : std::uint8_t {
    NotDetermined,
    InconsistentReaction,
    ZeroWidth,
    WidthMismatch,
    CapacityExceeded,
    IdentifierBudgetExceeded,
    StepBudgetExceeded,
    EnvironmentBudgetExceeded,
    EnvironmentStepBudgetExceeded,
    FragmentBudgetExceeded,
    PatternBudgetExceeded
  };
  static_assert(std::variant_size_v<Variant> == 11, "Kind names every alternative of Variant");

  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const FingerprintError&, const FingerprintError&) = default;
};

class BitFp {
 public:
  // The most bits a fingerprint can hold: 2^61 - 1.
  static constexpr std::uint64_t max_width = (std::uint64_t{1} << 61) - 1;

  // Width 0, no words.
  BitFp() = default;

  // `width` zero bits; CapacityExceeded above max_width (nothing allocated).
  // Throws std::bad_alloc when the words cannot be allocated.
  static std::expected<BitFp, FingerprintError> zeros(std::uint64_t width);

  BitFp(const BitFp& other);
  BitFp& operator=(const BitFp& other);
  // A moved-from fingerprint has width 0.
  BitFp(BitFp&& other) noexcept : width_(other.width_), words_(std::move(other.words_)) { other.width_ = 0; }
  BitFp& operator=(BitFp&& other) noexcept {
    width_ = other.width_;
    words_ = std::move(other.words_);
    other.width_ = 0;
    return *this;
  }
  ~BitFp() = default;

  std::uint64_t width() const { return width_; }
  std::span<const std::uint64_t> words() const { return {words_.get(), word_count(width_)}; }

  // The bit, or none at or above the width.
  std::optional<bool> get(std::uint64_t index) const;
  // Sets the bit; an index at or above the width stops with "index {} out of
  // range: {}" (callers reduce modulo the width first).
  void set(std::uint64_t index);

  // Set bits, counted over whole words.
  std::uint64_t count_ones() const;
  // |A and B| / |A or B|, 0.0 when both are empty; counts in 64 bits.
  std::expected<double, FingerprintError> tanimoto(const BitFp& other) const;
  // 2 |A and B| / (|A| + |B|), 0.0 when both are empty.
  std::expected<double, FingerprintError> dice(const BitFp& other) const;
  // Whether every bit of this fingerprint is set in `other`.
  std::expected<bool, FingerprintError> is_subset(const BitFp& other) const;

  friend bool operator==(const BitFp& a, const BitFp& b);
  // BitFp { width: 2048, count_ones: 2 }
  void debug_fmt(DebugOut& out) const;

  static constexpr std::size_t word_count(std::uint64_t width) { return static_cast<std::size_t>((width + 63) / 64); }

 private:
  struct Free {
    void operator()(std::uint64_t* p) const { std::free(p); }
  };
  BitFp(std::uint64_t width, std::unique_ptr<std::uint64_t[], Free> words) : width_(width), words_(std::move(words)) {}

  std::uint64_t width_ = 0;
  std::unique_ptr<std::uint64_t[], Free> words_;
};

}  // namespace vesk::chemistry
