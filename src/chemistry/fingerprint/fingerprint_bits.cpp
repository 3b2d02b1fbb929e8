/*
 * Stores a fixed-width bit vector in 64-bit words, compares such vectors by counting shared bits,
 * and turns fingerprint errors into text. A vector starts from `zeros`, which caps the width and
 * gets a cleared block; `set` then turns bits on one at a time. The similarity and subset calls
 * refuse operands of different widths with an error value, and equality simply reports them
 * unequal. Bits past the width in the last word stay zero, which whole-word counting and
 * comparison rely on.
 */
#include "vesk/chemistry/fingerprint/fingerprint_bits.hpp"

#include <bit>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "vesk/base/stop.hpp"

namespace vesk::chemistry {

// `kind()` must agree with the alternative held in `error`, because each `std::get` throws on a
// mismatch. A new kind needs its own case here, or it falls through to the generic text at the
// end.
std::string FingerprintError::message() const {
  switch (kind()) {
    case Kind::NotDetermined: return "fingerprint requires a determined molecule";
    case Kind::InconsistentReaction: return "reaction fingerprint input is inconsistent";
    case Kind::ZeroWidth: return "width must be positive";
    case Kind::WidthMismatch: {
      const auto& e = std::get<WidthMismatch>(error);
      return fmt::format("fingerprint width mismatch: {} != {}", e.receiver, e.argument);
    }
    case Kind::CapacityExceeded: {
      const auto& e = std::get<CapacityExceeded>(error);
      return fmt::format("bit-vector capacity exceeded: {} > {}", e.requested, e.limit);
    }
    case Kind::IdentifierBudgetExceeded: {
      const auto& e = std::get<IdentifierBudgetExceeded>(error);
      return fmt::format("WL refinement of {} rounds over {} atoms exceeds {} identifiers", e.rounds, e.atoms, e.limit);
    }
    case Kind::StepBudgetExceeded: {
      const auto& e = std::get<StepBudgetExceeded>(error);
      return fmt::format("WL refinement of {} rounds over {} bonds exceeds {} steps", e.rounds, e.bonds, e.limit);
    }
    case Kind::EnvironmentBudgetExceeded: {
      const auto& e = std::get<EnvironmentBudgetExceeded>(error);
      return fmt::format("circular environments of {} rounds over {} atoms exceed {} words", e.rounds, e.atoms,
                         e.limit);
    }
    case Kind::EnvironmentStepBudgetExceeded: {
      const auto& e = std::get<EnvironmentStepBudgetExceeded>(error);
      return fmt::format("circular environments of {} rounds over {} bonds exceed {} steps", e.rounds, e.bonds,
                         e.limit);
    }
    case Kind::FragmentBudgetExceeded: {
      const auto& e = std::get<FragmentBudgetExceeded>(error);
      return fmt::format("structural fragments of up to {} bonds exceed {} atoms and bonds", e.max_bonds, e.limit);
    }
    case Kind::PatternBudgetExceeded:
      return fmt::format("pattern fingerprint exceeded its budget of {} steps",
                         std::get<PatternBudgetExceeded>(error).limit);
  }
  return "fingerprint error";
}

namespace {

// One zeroed block of `words` words; a refusal throws before anything is
// written. calloc hands large blocks out as untouched zero pages.
std::uint64_t* zeroed_words(std::size_t words) {
  // Zero words give a null block, so calloc's implementation-defined result for size 0 never has
  // to be told apart from a failure.
  if (words == 0) return nullptr;
  void* p = std::calloc(words, sizeof(std::uint64_t));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<std::uint64_t*>(p);
}

}  // namespace

// An excessive width comes back as an error value before any allocation, while running out of
// memory throws `std::bad_alloc`, so callers face two failure paths.
std::expected<BitFp, FingerprintError> BitFp::zeros(std::uint64_t width) {
  if (width > max_width) return std::unexpected(FingerprintError{FingerprintError::CapacityExceeded{width, max_width}});
  return BitFp(width, std::unique_ptr<std::uint64_t[], Free>(zeroed_words(word_count(width))));
}

// Plain malloc is enough because the memcpy overwrites every word. An empty source returns early
// with `words_` null, which keeps null pointers away from memcpy.
BitFp::BitFp(const BitFp& other) : width_(other.width_) {
  const std::size_t n = word_count(width_);
  if (n == 0) return;
  void* p = std::malloc(n * sizeof(std::uint64_t));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, other.words_.get(), n * sizeof(std::uint64_t));
  words_.reset(static_cast<std::uint64_t*>(p));
}

BitFp& BitFp::operator=(const BitFp& other) {
  // The copy is complete before `*this` changes, so a failed allocation leaves the old value
  // intact.
  if (this != &other) *this = BitFp(other);
  return *this;
}

std::optional<bool> BitFp::get(std::uint64_t index) const {
  if (index >= width_) return std::nullopt;
  // Index 130 reads bit 2 of word 2 (130 / 64 = 2, 130 % 64 = 2).
  return ((words_[index / 64] >> (index % 64)) & 1u) != 0;
}

// Unlike `get`, which answers an index at or past the width with nullopt, this stops. The bound
// also keeps the unused high bits of the last word zero.
void BitFp::set(std::uint64_t index) {
  if (index >= width_) [[unlikely]]
    stopf("index {} out of range: {}", index, width_);
  words_[index / 64] |= std::uint64_t{1} << (index % 64);
}

std::uint64_t BitFp::count_ones() const {
  std::uint64_t n = 0;
  for (const std::uint64_t w : words()) n += static_cast<std::uint64_t>(std::popcount(w));
  return n;
}

// Shared bits over bits set in either: 0111 against 0110 gives 2 / 3. The width check also
// guarantees that `b` has a word for each index of `a`.
std::expected<double, FingerprintError> BitFp::tanimoto(const BitFp& other) const {
  if (width_ != other.width_)
    return std::unexpected(FingerprintError{FingerprintError::WidthMismatch{width_, other.width_}});
  std::uint64_t both = 0, either = 0;
  const auto a = words(), b = other.words();
  for (std::size_t i = 0; i < a.size(); ++i) {
    both += static_cast<std::uint64_t>(std::popcount(a[i] & b[i]));
    either += static_cast<std::uint64_t>(std::popcount(a[i] | b[i]));
  }
  // Two vectors without set bits would divide 0 by 0; they score 0.0 even though they compare
  // equal.
  if (either == 0) return 0.0;
  return static_cast<double>(both) / static_cast<double>(either);
}

// Twice the shared bits over the sum of both counts: 0111 against 0110 gives 2 * 2 / (3 + 2) =
// 0.8.
std::expected<double, FingerprintError> BitFp::dice(const BitFp& other) const {
  if (width_ != other.width_)
    return std::unexpected(FingerprintError{FingerprintError::WidthMismatch{width_, other.width_}});
  std::uint64_t both = 0;
  const auto a = words(), b = other.words();
  for (std::size_t i = 0; i < a.size(); ++i) both += static_cast<std::uint64_t>(std::popcount(a[i] & b[i]));
  const std::uint64_t total = count_ones() + other.count_ones();
  if (total == 0) return 0.0;
  return 2.0 * static_cast<double>(both) / static_cast<double>(total);
}

// True when no bit set here is missing from `other`: 0110 is a subset of 0111, but the reverse
// leaves 0001 and fails. A vector with no set bits is a subset of any vector of its width.
std::expected<bool, FingerprintError> BitFp::is_subset(const BitFp& other) const {
  if (width_ != other.width_)
    return std::unexpected(FingerprintError{FingerprintError::WidthMismatch{width_, other.width_}});
  const auto a = words(), b = other.words();
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] & ~b[i]) != 0) return false;
  return true;
}

bool operator==(const BitFp& a, const BitFp& b) {
  if (a.width_ != b.width_) return false;
  const auto x = a.words(), y = b.words();
  // Empty vectors are settled first, since their data pointers may be null and memcmp must not
  // receive those.
  return x.empty() || std::memcmp(x.data(), y.data(), x.size_bytes()) == 0;
}

void BitFp::debug_fmt(DebugOut& out) const {
  // Prints the number of set bits instead of the bits themselves, at the cost of a pass over all
  // words.
  out.record("BitFp").field("width", width_).field("count_ones", count_ones()).finish();
}

}  // namespace vesk::chemistry
