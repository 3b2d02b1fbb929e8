// The Debug texts that error messages embed, byte for byte, built from small
// local types that render themselves the way the project's value types do.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <variant>
#include <vector>

#include "vesk/base/base.hpp"
#include "vesk/base/utf8.hpp"

namespace {

using vesk::debug;
using vesk::DebugOut;

// A variant with unnamed fields: `Name(a, b)`, or `Name` without fields.
template <class... T>
struct Tup {
  std::string_view name;
  std::tuple<T...> items;
  void debug_fmt(DebugOut& out) const {
    auto t = out.tuple(name);
    // The comma fold runs left to right, so items are written in tuple order. With no items it
    // expands to nothing, and finish() then leaves the bare name.
    std::apply([&t](const auto&... x) { (t.item(x), ...); }, items);
    t.finish();
  }
};
// Items are taken by value and their types deduced, so a plain literal would be stored as a
// character pointer; the cases below therefore pass std::string or std::string_view for text. A
// Tup or Rec can itself be an item, which is how nested forms are built.
template <class... T>
Tup<T...> tup(std::string_view name, T... items) {
  return {name, {items...}};
}

// A record: `Name { a: 1, b: 2 }`, or `Name` without fields.
template <class... T>
struct Rec {
  std::string_view name;
  // One name for each value, matched by position. Extra names do not compile, but a missing one
  // would be left as an empty name.
  std::array<std::string_view, sizeof...(T)> fields;
  std::tuple<T...> values;
  void debug_fmt(DebugOut& out) const {
    auto r = out.record(name);
    std::size_t i = 0;
    // The fold evaluates its calls in order, so i++ pairs the first value with fields[0], the
    // second with fields[1], and so on.
    std::apply([&](const auto&... x) { (r.field(fields[i++], x), ...); }, values);
    r.finish();
  }
};
// The braced list of names takes no part in deduction; the values alone fix T and with it the
// length of the array. That is why rec("Undetermined", {}) works and yields a record without
// fields.
template <class... T>
Rec<T...> rec(std::string_view name, std::array<std::string_view, sizeof...(T)> fields, T... values) {
  return {name, fields, {values...}};
}

enum class Topicity : std::uint8_t { Homotopic, Enantiotopic, Diastereotopic };
// An enum cannot have a member debug_fmt, so its rendering is a free function in the same
// namespace, where argument-dependent lookup finds it. The names must stay in the order of the
// enumerators, as the value is the index.
void debug_fmt(DebugOut& out, Topicity t) {
  constexpr std::string_view names[] = {"Homotopic", "Enantiotopic", "Diastereotopic"};
  out.raw(names[static_cast<int>(t)]);
}

struct Case {
  // Owns its text because it is filled from the result of a call, while the expected text can be a
  // view of a literal.
  std::string actual;
  std::string_view expected;
};

TEST(DebugForms, ReproduceTheDocumentedTexts) {
  using vesk::AtomId;
  using vesk::BondId;
  using vesk::NodeId;
  const auto unit = [](std::string_view name) { return tup(name); };
  // Some neighbouring rows differ in one detail only. A named tuple of one item has no trailing
  // comma, "Lit(-3)", but an unnamed one does, "(AtomId(1),)". A std::array of two ids is a list,
  // a std::pair a tuple. Eight-bit integers print as numbers, not characters, and a variant prints
  // its active alternative without a wrapper. The ordered set given as 2, 1 comes out as {1, 2};
  // the unordered set holds a single element because its iteration order is unspecified.
  const Case cases[] = {
      // ids, every family
      {debug(NodeId(5)), "NodeId(5)"},
      {debug(vesk::EdgeId(0)), "EdgeId(0)"},
      {debug(AtomId(3)), "AtomId(3)"},
      {debug(BondId(3)), "BondId(3)"},
      {debug(vesk::DativeBondId(3)), "DativeBondId(3)"},
      {debug(vesk::AromaticSystemId(3)), "AromaticSystemId(3)"},
      {debug(vesk::MulticenterBondId(3)), "MulticenterBondId(3)"},
      {debug(vesk::NoncovalentBondId(3)), "NoncovalentBondId(3)"},
      {debug(vesk::StereoAtomId(3)), "StereoAtomId(3)"},
      {debug(vesk::StereoBondId(4294967295u)), "StereoBondId(4294967295)"},
      // entities: a variant around an id
      {debug(tup("Atom", AtomId(3))), "Atom(AtomId(3))"},
      {debug(tup("Bond", BondId(0))), "Bond(BondId(0))"},
      {debug(tup("StereoBond", vesk::StereoBondId(2))), "StereoBond(StereoBondId(2))"},
      // error records
      {debug(rec("LeftIdOutOfRange", {"id", "count"}, NodeId(5), std::uint64_t{3})),
       "LeftIdOutOfRange { id: NodeId(5), count: 3 }"},
      {debug(rec("LeftIdOutOfRange", {"id", "count"}, std::uint32_t{5}, std::uint64_t{3})),
       "LeftIdOutOfRange { id: 5, count: 3 }"},
      {debug(rec("DuplicateRightId", {"id"}, vesk::EdgeId(1))), "DuplicateRightId { id: EdgeId(1) }"},
      {debug(rec("MoleculeScopeConstraints", {"count"}, std::size_t{2})), "MoleculeScopeConstraints { count: 2 }"},
      {debug(rec("ImageValueOutOfRange", {"position", "value", "degree"}, std::size_t{1}, std::size_t{7},
                 std::size_t{3})),
       "ImageValueOutOfRange { position: 1, value: 7, degree: 3 }"},
      {debug(rec("Permutation", {"image", "degree"}, std::array<std::uint32_t, 6>{1, 0, 2, 3, 4, 5}, 3u)),
       "Permutation { image: [1, 0, 2, 3, 4, 5], degree: 3 }"},
      {debug(rec("UnpairedElectrons", {"count", "multiplicity"}, std::uint8_t{2}, std::uint8_t{255})),
       "UnpairedElectrons { count: 2, multiplicity: 255 }"},
      // lists of ids (a pair of atoms is shown as a list)
      {debug(std::vector<AtomId>{AtomId(1), AtomId(2)}), "[AtomId(1), AtomId(2)]"},
      {debug(std::array<AtomId, 2>{AtomId(1), AtomId(2)}), "[AtomId(1), AtomId(2)]"},
      {debug(std::vector<AtomId>{}), "[]"},
      // unit variants and numeric forms
      {debug(unit("Undetermined")), "Undetermined"},
      {debug(rec("Undetermined", {})), "Undetermined"},
      {debug(tup("Lit", std::int64_t{-3})), "Lit(-3)"},
      {debug(tup("Lit", true)), "Lit(true)"},
      {debug(tup("LitSet", std::set<std::int64_t>{2, 1})), "LitSet({1, 2})"},
      {debug(tup("LitSet", std::set<std::int64_t>{})), "LitSet({})"},
      {debug(tup("RangeFrom", std::numeric_limits<std::int64_t>::min())), "RangeFrom(-9223372036854775808)"},
      {debug(tup("A", tup("LitSet", std::set<std::int64_t>{3}))), "A(LitSet({3}))"},
      // strings inside variants
      {debug(tup("Element", std::string("N"))), "Element(\"N\")"},
      {debug(tup("AtomForm", tup("Element", std::string_view("C")))), "AtomForm(Element(\"C\"))"},
      {debug(tup("Var", std::string("x"))), "Var(\"x\")"},
      {debug(tup("Sum", std::vector<std::variant<Tup<std::int64_t>, Tup<std::string>>>{tup("Var", std::string("x")),
                                                                                       tup("Lit", std::int64_t{1})})),
       "Sum([Var(\"x\"), Lit(1)])"},
      // options
      {debug(std::optional<std::int64_t>{-1}), "Some(-1)"},
      {debug(std::optional<std::int64_t>{0}), "Some(0)"},
      {debug(std::optional<AtomId>{}), "None"},
      {debug(std::optional<std::int8_t>{-1}), "Some(-1)"},
      {debug(std::optional<std::int8_t>{}), "None"},
      {debug(std::optional<std::optional<int>>{std::optional<int>{}}), "Some(None)"},
      {debug(rec("Key", {"atoms"}, std::optional<std::vector<AtomId>>{std::vector{AtomId(0)}})),
       "Key { atoms: Some([AtomId(0)]) }"},
      // nested records with enum unit variants and sets of them
      {debug(tup("Stereogenicity", tup("Lit", unit("Prochiral")))), "Stereogenicity(Lit(Prochiral))"},
      {debug(tup("Topicity", rec("TopicityForm", {"pair", "relation"},
                                 rec("StereoLigandPair", {"first", "second"}, std::uint32_t{0}, std::uint32_t{1}),
                                 tup("NotSet", std::set<Topicity>{Topicity::Diastereotopic})))),
       "Topicity(TopicityForm { pair: StereoLigandPair { first: 0, second: 1 }, relation: "
       "NotSet({Diastereotopic}) })"},
      {debug(
           tup("LigandSymmetry", rec("LigandSymmetryForm", {"permutation", "invariant"},
                                     rec("OrientedLigandPermutation", {"permutation", "orientation"},
                                         tup("LigandPermutation", std::vector<std::uint8_t>{1, 0, 2}), unit("Proper")),
                                     tup("Lit", true)))),
       "LigandSymmetry(LigandSymmetryForm { permutation: OrientedLigandPermutation { permutation: "
       "LigandPermutation([1, 0, 2]), orientation: Proper }, invariant: Lit(true) })"},
      {debug(tup("Fluxionality",
                 rec("FluxionalityForm", {"permutation", "active"},
                     tup("LigandPermutation", std::vector<std::uint8_t>{0, 2, 1}), unit("Undetermined")))),
       "Fluxionality(FluxionalityForm { permutation: LigandPermutation([0, 2, 1]), active: Undetermined })"},
      // boxes render their value; Contradiction its name
      {debug(tup("Neg", vesk::Box<Tup<std::int64_t>>(tup("Lit", std::int64_t{4})))), "Neg(Lit(4))"},
      {debug(vesk::Contradiction{}), "Contradiction"},
      {debug(std::variant<std::monostate, int>{}), "()"},
      // tuples and maps
      {debug(std::tuple<>{}), "()"},
      {debug(std::tuple<AtomId>{AtomId(1)}), "(AtomId(1),)"},
      {debug(std::pair<AtomId, BondId>{AtomId(1), BondId(2)}), "(AtomId(1), BondId(2))"},
      {debug(std::map<std::string, std::vector<int>>{{"a", {1}}, {"b", {}}}), "{\"a\": [1], \"b\": []}"},
      {debug(std::unordered_set<int>{7}), "{7}"},
      // floats inside records
      {debug(rec("Weight", {"value"}, 12.011)), "Weight { value: 12.011 }"},
      {debug(tup("Charge", 1.5f)), "Charge(1.5)"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the ones after it.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// The tables fix where the notation changes: 1e-4 is still "0.0001" while the next smaller value
// uses an exponent, and 1e16 is the first power of ten written with one. Plain notation keeps a
// ".0" on whole numbers. Negative zero keeps its sign; NaN loses it.
TEST(DebugForms, FloatsAreShortestRoundTrip) {
  struct F {
    double v;
    std::string_view text;
  };
  constexpr double dmax = std::numeric_limits<double>::max();
  const F doubles[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-4, "0.0001"},
      {9.999999999999999e-5, "9.999999999999999e-5"},
      {1.5e-7, "1.5e-7"},
      {123456789.125, "123456789.125"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.25e20, "1.25e20"},
      {-1e100, "-1e100"},
      {dmax, "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  // Comparing texts rather than numbers is what makes the special rows testable: NaN is unequal to
  // itself, and -0.0 equals 0.0.
  for (const auto& c : doubles) EXPECT_EQ(debug(c.v), c.text);
  struct G {
    // Must stay a float, since shortest depends on the type: 0.1f is "0.1" as a float, but widened
    // to double it would need "0.10000000149011612".
    float v;
    std::string_view text;
  };
  const G floats[] = {
      {0.1f, "0.1"},   {1.0f, "1.0"},
      {-0.0f, "-0.0"}, {3.4028235e38f, "3.4028235e38"},
      {1e-5f, "1e-5"}, {16777216.0f, "16777216.0"},
  };
  for (const auto& c : floats) EXPECT_EQ(debug(c.v), c.text);
  // Round trip over many bit patterns: the text reads back to the same double.
  std::uint64_t bits = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 20000; ++i) {
    // A xorshift step. The seed is fixed, so each run tests the same values, and it must not be
    // zero, because zero would map to itself for ever.
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double v = std::bit_cast<double>(bits);
    // Infinities and NaNs, about one pattern in 2048, are skipped: "inf" has neither a point nor
    // an "e", and NaN would fail the equality below.
    if (!std::isfinite(v)) continue;
    auto text = debug(v);
    double back = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    // The whole text must be consumed. If nothing can be parsed, the pointer stays at the start
    // and this fails; if the number is out of range, back keeps its 0 and the next check catches
    // it.
    ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(back, v) << text;
    // Keeps a float from looking like an integer. Either mark will do, as "1e16" has no point.
    ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos) << text;
  }
}

TEST(DebugForms, StringsEscapeAndStayValidUtf8) {
  struct S {
    // A view with its own length, because the row with a NUL byte would be cut to nothing if built
    // from a pointer alone. The expected texts are mostly raw literals, so a backslash there is a
    // real character of the output, whereas in the input it forms a byte.
    std::string_view in;
    std::string_view out;
  };
  const S cases[] = {
      {"", "\"\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {"x\ny\tz\r", R"("x\ny\tz\r")"},
      {std::string_view("\0", 1), R"("\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x80\xc2\x9f", R"("\u{80}\u{9f}")"},  // C1 controls
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", R"("\xff")"},                          // not UTF-8
      {"a\x80z", R"("a\x80z")"},                      // stray continuation
      {"\xc3", R"("\xc3")"},                          // truncated
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug(c.in), c.out);
  struct C {
    char32_t in;
    std::string_view out;
  };
  const C chars[] = {
      {U'a', "'a'"},
      {U'\'', R"('\'')"},
      {U'"', "'\"'"},
      {U'\n', R"('\n')"},
      {U'\0', R"('\0')"},
      {0x85, R"('\u{85}')"},
      {0xe9, "'\xc3\xa9'"},
      {0x1F600, "'\xf0\x9f\x98\x80'"},
      {0xD800, R"('\u{d800}')"},
      {0x110000, R"('\u{110000}')"},
  };
  for (const auto& c : chars) EXPECT_EQ(debug(c.in), c.out);
}

TEST(DebugForms, BuildersCompose) {
  std::string s;
  // Writes straight into s, so s has to outlive it.
  DebugOut out(s);
  // Each builder is finished before the next text is written, as they all append to the same
  // buffer and finish() supplies the closing bracket.
  out.tuple("Lit").item(std::int64_t{-3}).finish();
  out.raw(" ");
  out.tuple("Range").item(1).item(vesk::AtomId(2)).finish();
  out.raw(" ");
  out.tuple("Unit").finish();
  out.raw(" ");
  out.set().item(1).item(2).finish();
  out.raw(" ");
  out.list().finish();
  out.raw(" ");
  out.tuple().item(1).finish();
  EXPECT_EQ(s, "Lit(-3) Range(1, AtomId(2)) Unit {1, 2} [] (1,)");
  // The buffer is appended to, never replaced.
  EXPECT_EQ(out.buffer().substr(0, 7), "Lit(-3)");
}

TEST(Utf8, EncodesAndDecodesEveryScalarValue) {
  std::string buf;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Leaves out the 2048 surrogates, U+D800 to U+DFFF, which UTF-8 cannot encode.
    if (!vesk::is_scalar_value(c)) continue;
    // append_utf8() adds to the end, so without this the decode at offset 0 would keep reading the
    // first character.
    buf.clear();
    vesk::append_utf8(buf, c);
    char32_t back = 0;
    // The result is the number of bytes consumed. The cast lets a failure show the code point as a
    // number, since C++20 streams do not accept char32_t.
    ASSERT_EQ(vesk::decode_utf8(buf, 0, back), buf.size()) << static_cast<std::uint32_t>(c);
    ASSERT_EQ(back, c);
    // The encoding must be the shortest one, with the length changing at 0x80, 0x800 and 0x10000.
    ASSERT_EQ(buf.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u);
  }
  buf.clear();
  vesk::append_utf8(buf, 0xDFFF);  // not a scalar value: replaced
  // These three bytes are U+FFFD, the replacement character.
  EXPECT_EQ(buf, "\xef\xbf\xbd");
  char32_t c = 0;
  // A return of 0 means the bytes were rejected. This sequence would spell U+0000 in three bytes
  // instead of one; the lead byte 0xF5 in the next would start at 0x140000, beyond the last code
  // point.
  EXPECT_EQ(vesk::decode_utf8("\xe0\x80\x80", 0, c), 0u);  // overlong
  EXPECT_EQ(vesk::decode_utf8("\xf5\x80\x80\x80", 0, c), 0u);
  // Decoding starts at offset 1, past the "a". C3 carries the bits 3 and A9 the bits 0x29, and 3 *
  // 64 + 0x29 is 0xE9.
  EXPECT_EQ(vesk::decode_utf8("a\xc3\xa9", 1, c), 2u);
  EXPECT_EQ(c, 0xe9u);
}

}  // namespace
