// Random-input checks: the symbol parser, permutation construction and the
// coset-space lookups take arbitrary values without crashing and answer
// exactly as their rules say.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/chem/class_key.hpp"
#include "vesk/chem/element.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk_test/stop.hpp"

using vesk_test::stop_message;

namespace {

using vesk::chem::ClassKey;
using vesk::chem::Element;
using vesk::chem::ElementError;
using vesk::chem::Permutation;
using vesk::chem::PermutationError;

// The element symbols, written out independently of the library's table.
constexpr std::string_view kSymbols =
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se "
    "Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb "
    "Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm "
    "Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og";

// The position in the returned list serves as the expected element index, so the text must keep
// the table order, starting with H at 0.
std::vector<std::string> symbols() {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < kSymbols.size()) {
    std::size_t end = kSymbols.find(' ', start);
    // The last symbol has no space after it. Its end becomes the text size, and the next start
    // lies past the end, which finishes the loop.
    if (end == std::string_view::npos) end = kSymbols.size();
    out.emplace_back(kSymbols.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The ranges are compared directly, so the answer does not depend on the locale as std::isalpha
// would.
bool ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The expected answer of the symbol parser: one or two ASCII letters that
// equal a symbol up to letter case.
std::optional<std::size_t> expected_symbol(std::string_view text, const std::vector<std::string>& table) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  // The cast to unsigned char turns bytes above 0x7f into 128 to 255 where char is signed, and
  // these fall outside both letter ranges.
  for (const char c : text)
    if (!ascii_letter(static_cast<unsigned char>(c))) return std::nullopt;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& s = table[i];
    if (s.size() != text.size()) continue;
    bool same = true;
    // Setting bit 0x20 turns 'F' (0x46) into 'f' (0x66) and leaves lower-case letters alone, so
    // "FE" and "fE" both match "Fe".
    for (std::size_t k = 0; k < s.size(); ++k) same &= (s[k] | 0x20) == (text[k] | 0x20);
    if (same) return i;
  }
  return std::nullopt;
}

TEST(Fuzz, SymbolParserTakesArbitraryBytes) {
  const auto table = symbols();
  // A missing or extra entry would shift the later indices, so the size is settled before any
  // lookup is judged.
  ASSERT_EQ(table.size(), Element::COUNT);
  // Bytes biased towards letters so that hits are frequent.
  const std::string pool = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ @[`{0\x7f";
  std::mt19937_64 rng(20240601);
  std::size_t hits = 0;
  for (int t = 0; t < 200000; ++t) {
    // Lengths run from 0 to 4 and so include the empty text and texts that are too long.
    std::string text(rng() % 5, '\0');
    // A quarter of the bytes can take any value, including NUL. The rest come from the pool, whose
    // '@', '[', '`' and '{' sit right beside the letter ranges.
    for (auto& c : text) c = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : pool[rng() % pool.size()];
    const auto want = expected_symbol(text, table);
    const auto got = Element::from_symbol(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << '"' << text << '"';
    if (!got) {
      const auto err = Element::from_str(text);
      ASSERT_FALSE(err);
      // The error carries the rejected text unchanged, whatever bytes it holds.
      ASSERT_EQ(err.error(), ElementError{ElementError::InvalidSymbol{text}});
      ASSERT_EQ(err.error().message(), "invalid element symbol: " + text);
      continue;
    }
    ++hits;
    ASSERT_EQ(got->index(), *want);
    ASSERT_EQ(got->symbol(), table[*want]);
    ASSERT_EQ(Element::from_str(text), *got);
  }
  // Without a minimum number of hits, the loop could pass while testing rejections alone.
  EXPECT_GT(hits, 1000u);
}

// Checks that `err` is the first failure of the image list `list` (n <= 6).
void expect_first_image_failure(const std::vector<std::size_t>& list, const PermutationError& err) {
  const std::size_t n = list.size();
  // The value n means that no failing position has been found yet.
  std::size_t at = n;
  // This error names its position, so it can be checked directly against the list.
  if (const auto* e = std::get_if<PermutationError::ImageValueOutOfRange>(&err.error)) {
    ASSERT_EQ(e->degree, n);
    ASSERT_LT(e->position, n);
    ASSERT_EQ(list[e->position], e->value);
    ASSERT_GE(e->value, n);
    // A duplicate error gives only the value, so its position must be searched for. In {2, 0, 2}
    // the value 2 is first repeated at position 2, and positions 0 and 1 are then checked below.
    at = e->position;
  } else if (const auto* dup = std::get_if<PermutationError::DuplicateImageValue>(&err.error)) {
    // Some position holds the value a second time; find the first such.
    for (std::size_t i = 0; i < n && at == n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (list[j] == list[i] && list[i] == dup->value) at = i;
    ASSERT_LT(at, n);
  } else {
    // A length error cannot be right here, because callers pass at most six values.
    FAIL() << vesk::debug(err);
  }
  // Every earlier position is in range and new.
  for (std::size_t i = 0; i < at; ++i) {
    ASSERT_LT(list[i], n);
    for (std::size_t j = 0; j < i; ++j) ASSERT_NE(list[j], list[i]);
  }
}

TEST(Fuzz, PermutationFromArbitraryImageLists) {
  std::mt19937_64 rng(99);
  // Large values around the 32-bit limits catch a conversion made before the range check: 2^32 cut
  // to 32 bits would look like a valid 0.
  const std::size_t big[] = {7,
                             64,
                             1u << 31,
                             std::numeric_limits<std::uint32_t>::max(),
                             std::size_t{1} << 32,
                             std::numeric_limits<std::size_t>::max()};
  std::size_t valid = 0;
  for (int t = 0; t < 100000; ++t) {
    // Lengths 7 and 8 are included to reach the length error.
    const std::size_t n = rng() % 9;
    std::vector<std::size_t> list(n);
    if (n <= 6 && rng() % 3 == 0) {
      std::vector<std::size_t> points(n);
      std::iota(points.begin(), points.end(), std::size_t{0});
      // Acting on the list 0, 1, 2, ... returns the image itself, so this branch yields valid
      // input, which arbitrary draws seldom do for longer lists.
      list = Permutation::unrank(n, rng() % vesk::chem::detail::kFactorials[n]).act(points);
    } else {
      // The modulus n + 1 allows the value n, the first one out of range, and it stays nonzero for
      // an empty list.
      for (auto& v : list) v = rng() % 16 == 0 ? big[rng() % std::size(big)] : rng() % (n + 1);
    }
    const auto r = Permutation::try_from(list);
    // Length is judged first, so this error is expected whatever the values are.
    if (n > 6) {
      ASSERT_FALSE(r);
      ASSERT_EQ(r.error().error, (PermutationError::Variant{PermutationError::ImageTooLong{n, 6}}));
      continue;
    }
    if (!r) {
      expect_first_image_failure(list, r.error());
      // from_image must fail for the same reason as try_from, with the debug text of the error
      // inside its stop message.
      ASSERT_EQ(stop_message([&] { (void)Permutation::from_image(list); }),
                "invalid permutation image: " + vesk::debug(r.error()));
      continue;
    }
    ++valid;
    const Permutation& p = *r;
    ASSERT_EQ(p.degree, n);
    // Beyond the degree each slot holds its own index; for n = 2 the slots 2 to 5 read 2, 3, 4, 5.
    for (std::size_t i = 0; i < 6; ++i) ASSERT_EQ(p.image[i], i < n ? list[i] : i);
    ASSERT_EQ(Permutation::unrank(n, p.rank()), p);
    ASSERT_EQ(Permutation::from_cycles(n, p.cycles()).value(), p);
    ASSERT_EQ(p.compose(p.inverse()), Permutation::identity(n));
  }
  EXPECT_GT(valid, 10000u);
}

TEST(Fuzz, PermutationFromArbitraryCycles) {
  std::mt19937_64 rng(5);
  std::size_t valid = 0;
  for (int t = 0; t < 100000; ++t) {
    // Degree 7 is drawn as well and must stop before any cycle is considered.
    const std::size_t degree = rng() % 8;
    std::vector<std::vector<std::size_t>> cycles(rng() % 4);
    for (auto& c : cycles) {
      c.resize(rng() % 5);
      // Most points lie in 0 to 7 and so often repeat or just miss the range; a few lie at the
      // very top of std::size_t.
      for (auto& v : c) v = rng() % 32 == 0 ? std::numeric_limits<std::size_t>::max() - rng() % 3 : rng() % 8;
    }
    if (degree > 6) {
      ASSERT_EQ(stop_message([&] { (void)Permutation::from_cycles(degree, cycles); }),
                "assertion failed: degree <= MAX_DEGREE");
      continue;
    }
    // The expected first failure, walking cycles in order and points in order.
    std::optional<PermutationError::Variant> want;
    std::vector<bool> seen(degree, false);
    // Both loop conditions test want, so the walk ends at the first failure and later ones cannot
    // replace it.
    for (std::size_t c = 0; c < cycles.size() && !want; ++c)
      for (std::size_t j = 0; j < cycles[c].size() && !want; ++j) {
        const std::size_t point = cycles[c][j];
        // The range test has to come first, because seen has only degree entries and a larger
        // point would index past its end.
        if (point >= degree)
          want = PermutationError::CyclePointOutOfRange{c, j, point, degree};
        else if (seen[point])
          want = PermutationError::DuplicateCyclePoint{point};
        else
          seen[point] = true;
      }
    const auto r = Permutation::from_cycles(degree, cycles);
    ASSERT_EQ(r.has_value(), !want.has_value());
    if (want) {
      ASSERT_EQ(r.error().error, *want);
      continue;
    }
    ++valid;
    // Every point goes to its successor in its cycle; the others stay fixed.
    std::vector<std::size_t> expect(degree);
    for (std::size_t i = 0; i < degree; ++i) expect[i] = i;
    // The modulus closes the cycle: {0, 2, 1} sets 0 -> 2, 2 -> 1 and 1 -> 0. For an empty cycle
    // the inner loop does not run, so there is no division by zero.
    for (const auto& c : cycles)
      for (std::size_t j = 0; j < c.size(); ++j) expect[c[j]] = c[(j + 1) % c.size()];
    ASSERT_EQ(*r, Permutation::from_image(expect));
  }
  EXPECT_GT(valid, 10000u);
}

// index and reindex of the registry's spaces take any permutation and any
// coset number: out-of-range arguments give no result, never a crash.
TEST(Fuzz, CosetLookupsTakeArbitraryArguments) {
  std::mt19937_64 rng(17);
  for (const auto key : {ClassKey::Tetrahedral, ClassKey::CisTrans, ClassKey::Axial, ClassKey::SquarePlanar,
                         ClassKey::TrigonalBipyramidal, ClassKey::Octahedral}) {
    const auto& s = key.space();
    for (int t = 0; t < 5000; ++t) {
      // Degrees 0 to 6 are drawn while each space has one fixed degree, so many permutations
      // cannot belong to the parent.
      const std::size_t d = rng() % 7;
      const auto g = Permutation::unrank(d, rng() % vesk::chem::detail::kFactorials[d]);
      // Half of the numbers are below 40, which falls on both sides of coset counts between 2 and
      // 30; the other half are spread over the full 32-bit range.
      const auto k = static_cast<std::uint32_t>(rng() % 2 ? rng() % 40 : rng());
      const bool member = s.parent().contains(g);
      const auto i = s.index(g);
      ASSERT_EQ(i.has_value(), member);
      if (i) {
        ASSERT_LT(*i, s.coset_count());
      }
      const auto r = s.reindex(k, g);
      // reindex needs a member of the parent and an existing coset; failing either one gives no
      // result.
      ASSERT_EQ(r.has_value(), member && k < s.coset_count());
      if (r) {
        ASSERT_LT(*r, s.coset_count());
      }
    }
  }
}

}  // namespace
