/*
 * Turns the text of an annotation block into typed entries and writes them into a table molecule,
 * in the three steps that apply_cx_block runs in order. Parsing passes one Cursor through a chain
 * of element readers, each of which fills a CxEntry or leaves the cursor alone so the next can
 * try. The bond indices are then translated through a BondIndexMap, which has to happen exactly
 * once and before writing, because the Writer uses them directly as positions in the molecule's
 * bond vector. Label text is split, decoded and repaired as UTF-8 while parsing. Failures travel
 * back as std::expected, and the first one ends the work.
 */
#include "vesk/smiles/cx.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::smiles {

namespace {

using K = ParseError::Kind;

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// A byte that may begin an entry after a separating ','.
constexpr bool starts_entry(unsigned char c) { return is_letter(c) || c == '$' || c == '&' || c == '(' || c == '^'; }

ParseError invalid_token() { return ParseError(K::InvalidToken, 0); }
ParseError invalid_tag() { return ParseError(K::InvalidCxTag, 0); }

// A decimal number too large or too small for a double: infinity when it
// overflows, zero when it underflows (as the nearest double), with its sign.
// Judged by the decimal exponent of the first significant digit, which lies
// hundreds of orders away from zero whenever a double cannot hold the value.
double beyond_range(std::string_view num) {
  // The sign is taken off first and put back at the end, so "-1e400" gives minus infinity and
  // "-1e-400" gives negative zero.
  const bool negative = !num.empty() && num.front() == '-';
  if (negative) num.remove_prefix(1);
  std::int64_t magnitude = 0;  // decimal exponent of the first nonzero digit, before the written exponent
  bool seen = false;
  bool fraction = false;
  std::size_t i = 0;
  for (; i < num.size() && (is_digit(static_cast<unsigned char>(num[i])) || num[i] == '.'); ++i) {
    if (num[i] == '.') {
      fraction = true;
    } else if (fraction) {
      // Zeros after the point lower the exponent until the first nonzero digit, which lowers it
      // once more: "0.0012" ends at -3, as in 1.2e-3.
      if (!seen) --magnitude;
      if (num[i] != '0') seen = true;
    } else if (seen || num[i] != '0') {
      // The first significant digit only sets `seen`; each later integer digit adds one, so "1234"
      // ends at 3 and leading zeros count for nothing.
      if (seen) ++magnitude;
      seen = true;
    }
  }
  std::int64_t exponent = 0;
  if (i < num.size()) {  // 'e' or 'E', then an optional sign and digits
    // Cursor::number takes an 'e' into the number only when a digit follows, so there is a byte to
    // read after this step.
    ++i;
    bool minus = false;
    if (num[i] == '+' || num[i] == '-') minus = num[i++] == '-';
    // The cap keeps an exponent of any written length from overflowing the 64-bit integer, and is
    // still far beyond the range of a double.
    for (; i < num.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (num[i] - '0'), 1'000'000'000);
    if (minus) exponent = -exponent;
  }
  // Comparing with zero is enough because the caller comes here only after from_chars reported out
  // of range: "1e400" sums to 400 and gives infinity, "0.01e-400" sums to -402 and gives zero.
  const double v = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -v : v;
}

// A cursor over the block. Element readers either consume what they matched
// and return true, or leave the cursor where it was and return false, so a
// list ends before a separator whose element does not follow.
class Cursor {
 public:
  // The cursor holds a view and owns nothing, so the text must outlive it.
  explicit Cursor(std::string_view text) : s_(text) {}

  std::size_t pos() const { return i_; }
  void reset(std::size_t i) { i_ = i; }
  bool at_end() const { return i_ >= s_.size(); }
  // Past the end this gives 0, which lets callers compare bytes without a bounds check. A zero
  // byte in the text looks the same, so use `has` or `at_end` where the difference matters.
  unsigned char peek(std::size_t ahead = 0) const {
    return i_ + ahead < s_.size() ? static_cast<unsigned char>(s_[i_ + ahead]) : 0;
  }
  bool has(std::size_t ahead) const { return i_ + ahead < s_.size(); }
  std::string_view text() const { return s_; }

  bool eat(char c) {
    if (at_end() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // Takes the whole tag or nothing. The position must not pass the end of the text, since substr
  // throws beyond it.
  bool eat(std::string_view tag) {
    if (s_.substr(i_).starts_with(tag)) {
      i_ += tag.size();
      return true;
    }
    return false;
  }

  // An unsigned decimal of 32 bits; a larger value does not read.
  bool u32(std::uint32_t& out) {
    std::size_t j = i_;
    std::uint64_t v = 0;
    while (j < s_.size() && is_digit(static_cast<unsigned char>(s_[j]))) {
      v = v * 10 + static_cast<unsigned>(s_[j] - '0');
      // Checked after every digit, so the 64-bit sum cannot wrap however many digits follow. The
      // cursor has not moved yet, so the whole number is refused, not cut short.
      if (v > std::numeric_limits<std::uint32_t>::max()) return false;
      ++j;
    }
    if (j == i_) return false;
    out = static_cast<std::uint32_t>(v);
    i_ = j;
    return true;
  }

  // A decimal floating-point number: optional sign, digits, optional
  // fraction, optional exponent; at least one digit before the exponent.
  bool number(double& out) {
    // Scans ahead with a local position and moves the cursor only on success. The span is fixed
    // here by hand, then from_chars must consume exactly that span.
    std::size_t j = i_;
    const auto at = [&](std::size_t k) { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0; };
    if (at(j) == '+' || at(j) == '-') ++j;
    std::size_t digits = 0;
    while (is_digit(at(j))) ++j, ++digits;
    if (at(j) == '.') {
      ++j;
      while (is_digit(at(j))) ++j, ++digits;
    }
    if (digits == 0) return false;
    if (at(j) == 'e' || at(j) == 'E') {
      // An 'e' without digits after it is not part of the number: "5e" reads as 5 and leaves the
      // cursor on the 'e'.
      std::size_t k = j + 1;
      if (at(k) == '+' || at(k) == '-') ++k;
      if (is_digit(at(k))) {
        while (is_digit(at(k))) ++k;
        j = k;
      }
    }
    std::size_t b = i_;
    if (s_[b] == '+') ++b;  // from_chars takes no '+'
    double v = 0;
    const auto r = std::from_chars(s_.data() + b, s_.data() + j, v);
    // from_chars gives no usable value in this case, so the result is worked out from the text; an
    // over-large or tiny number is therefore read, not refused.
    if (r.ec == std::errc::result_out_of_range) {
      v = beyond_range(s_.substr(b, j - b));
    } else if (r.ec != std::errc() || r.ptr != s_.data() + j) {
      return false;
    }
    out = v;
    i_ = j;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Zero or more elements separated by `sep`; a separator is consumed only when
// an element follows it.
template <typename Elem>
void separated(Cursor& c, char sep, Elem&& elem) {
  // No first element is not an error: the list is simply empty, so a bare tag such as "c:" still
  // makes an entry.
  if (!elem()) return;
  for (;;) {
    // The same ',' separates list elements and entries. In "c:1,2,t:3" the second ',' is eaten,
    // 't' fails as a number, and the cursor goes back to that ',' so parse_cx_annotations can use
    // it to start the next entry.
    const std::size_t save = c.pos();
    if (!c.eat(sep)) return;
    if (!elem()) {
      c.reset(save);
      return;
    }
  }
}

std::vector<std::uint32_t> index_list(Cursor& c) {
  std::vector<std::uint32_t> out;
  separated(c, ',', [&] {
    std::uint32_t v = 0;
    if (!c.u32(v)) return false;
    out.push_back(v);
    return true;
  });
  return out;
}

std::vector<CxEntry::AtomBond> atom_bond_list(Cursor& c) {
  std::vector<CxEntry::AtomBond> out;
  separated(c, ',', [&] {
    // "3.4" is atom 3, bond 4. The three reads move the cursor one by one, so a pair that breaks
    // off halfway, such as "3.", has to be rewound here for `separated` to see an untouched
    // element.
    const std::size_t save = c.pos();
    CxEntry::AtomBond p;
    if (c.u32(p.atom) && c.eat('.') && c.u32(p.bond)) {
      out.push_back(p);
      return true;
    }
    c.reset(save);
    return false;
  });
  return out;
}

// Reads "(x,y,z;x,y,z)". One bad point rewinds to the '(' and drops the points read so far, so
// `out` is written only when the closing ')' was found. "()" gives no points.
bool coordinates(Cursor& c, CxEntry& out) {
  const std::size_t save = c.pos();
  if (!c.eat('(')) return false;
  std::vector<Point3D> points;
  if (!c.eat(')')) {
    for (;;) {
      std::array<double, 3> xyz{};
      for (std::size_t k = 0; k < 3; ++k) {
        // Missing numbers stay 0: "(1,2;,,3)" gives the points 1,2,0 and 0,0,3. A point with no
        // numbers at all still takes its place, which keeps later points matched to their atoms.
        if (k > 0 && !c.eat(',')) break;
        double v = 0;
        if (c.number(v)) xyz[k] = v;
      }
      points.push_back({xyz[0], xyz[1], xyz[2]});
      if (c.eat(';')) continue;
      if (c.eat(')')) break;
      c.reset(save);  // a fourth number, or anything else
      return false;
    }
  }
  out.entry = CxEntry::Coordinates{std::move(points)};
  return true;
}

// Reads "$...$" as one piece of text per atom, or as atom values when the text begins with "_AV:".
// The first '$' after the opening one closes the entry, so a label can hold that character only as
// a reference, "&#36;".
bool labels(Cursor& c, CxEntry& out) {
  const std::size_t save = c.pos();
  if (!c.eat('$')) return false;
  const std::string_view rest = c.text().substr(c.pos());
  const std::size_t close = rest.find('$');
  // Both an unclosed '$' and the empty "$$" are refused here, and the caller then treats the text
  // as an unknown entry.
  if (close == std::string_view::npos || close == 0) {
    c.reset(save);
    return false;
  }
  std::string_view body = rest.substr(0, close);
  const bool values = body.starts_with("_AV:");
  if (values) body.remove_prefix(4);
  std::vector<CxEntry::AtomText> items;
  std::uint32_t atom = 0;
  // The split comes before decoding; the other way round, a ';' written as "&#59;" would cut a
  // label in two. UTF-8 repair comes last because several references can together spell one
  // character, as "&#195;&#169;" does.
  for (std::string_view piece : split_escaped_semicolons(body)) {
    // An empty piece stores nothing but still counts an atom: "$;;R1$" gives a single item, for
    // atom 2.
    if (!piece.empty()) items.push_back({atom, utf8_lossy(unescape_html_entities(piece))});
    ++atom;
  }
  // The cursor still stands just after the opening '$' and `close` is counted from there, so one
  // more step passes the closing '$'.
  c.reset(c.pos() + close + 1);
  if (values) {
    out.entry = CxEntry::AtomValues{std::move(items)};
  } else {
    out.entry = CxEntry::AtomLabels{std::move(items)};
  }
  return true;
}

struct RadicalRow {
  std::uint8_t electrons;
  std::optional<std::uint8_t> spin;
};
// Row d - 1 belongs to the tag "^d:", so the order of the rows is part of the format. "^4:" picks
// two electrons with spin 3; rows without a spin leave it unset.
constexpr std::array<RadicalRow, 7> kRadicals = {{
    {1, std::nullopt},
    {2, std::nullopt},
    {2, 1},
    {2, 3},
    {3, std::nullopt},
    {3, 2},
    {3, 4},
}};

// Groups written directly after one another, as in "^1:0^2:3", join into one entry. After a ','
// the loop stops, and the next group becomes an entry of its own.
bool radicals(Cursor& c, CxEntry& out) {
  std::vector<CxEntry::RadicalItem> items;
  bool any = false;
  for (;;) {
    const unsigned char d = c.peek(1);
    // The digit test also guards the table lookup below, which has seven rows.
    if (c.peek() != '^' || d < '1' || d > '7' || c.peek(2) != ':') break;
    c.reset(c.pos() + 3);
    const RadicalRow row = kRadicals[d - '1'];
    // Atoms are appended in written order, so if one atom is named twice the later state is the
    // one left in the molecule.
    for (std::uint32_t a : index_list(c)) items.push_back({a, row.electrons, row.spin});
    any = true;
  }
  if (!any) return false;
  out.entry = CxEntry::Radicals{std::move(items)};
  return true;
}

// Once a tag has matched, this reports success even when no pair follows; text that does not read
// is left for parse_cx_annotations to refuse as an invalid token, not an invalid tag.
bool wedges(Cursor& c, CxEntry& out) {
  BondWedge w;
  if (c.eat("wU:")) {
    w = BondWedge::CxUp;
  } else if (c.eat("wD:")) {
    w = BondWedge::CxDown;
  } else if (c.eat("w:")) {
    w = BondWedge::Wiggly;
  } else {
    return false;
  }
  std::vector<CxEntry::WedgeItem> items;
  for (const auto& p : atom_bond_list(c)) items.push_back({p.atom, p.bond, w});
  out.entry = CxEntry::Wedges{std::move(items)};
  return true;
}

bool cis_trans(Cursor& c, CxEntry& out) {
  if (c.eat("ctu:")) {
    out.entry = CxEntry::CisTransUnspecified{index_list(c)};
  } else if (c.eat("c:")) {
    out.entry = CxEntry::Cis{index_list(c)};
  } else if (c.eat("t:")) {
    out.entry = CxEntry::Trans{index_list(c)};
  } else {
    return false;
  }
  return true;
}

bool atom_bond_entry(Cursor& c, CxEntry& out) {
  if (c.eat("C:")) {
    out.entry = CxEntry::CoordinateBonds{atom_bond_list(c)};
  } else if (c.eat("H:")) {
    out.entry = CxEntry::HydrogenBonds{atom_bond_list(c)};
  } else {
    return false;
  }
  return true;
}

// "lp:" pairs atom ':' count (a count beyond 255 does not read: the list
// ends there and the block fails), or "LP:" atoms with one pair each.
bool lone_pairs(Cursor& c, CxEntry& out) {
  std::vector<CxEntry::LonePairItem> items;
  if (c.eat("lp:")) {
    separated(c, ',', [&] {
      const std::size_t save = c.pos();
      std::uint32_t atom = 0;
      std::uint32_t count = 0;
      // The range test belongs to the match, so the cast to one byte below cannot lose bits.
      if (c.u32(atom) && c.eat(':') && c.u32(count) && count <= 255) {
        items.push_back({atom, static_cast<std::uint8_t>(count)});
        return true;
      }
      c.reset(save);
      return false;
    });
  } else if (c.eat("LP:")) {
    for (std::uint32_t a : index_list(c)) items.push_back({a, 1});
  } else {
    return false;
  }
  out.entry = CxEntry::LonePairs{std::move(items)};
  return true;
}

bool multicenter(Cursor& c, CxEntry& out) {
  if (!c.eat("m:")) return false;
  std::vector<CxEntry::MulticenterItem> items;
  // Two lists are nested: ',' separates the items and '.' the atoms within one. "m:0:1.2,5:3"
  // gives atom 0 with atoms 1 and 2, then atom 5 with atom 3.
  separated(c, ',', [&] {
    const std::size_t save = c.pos();
    CxEntry::MulticenterItem item;
    if (!c.u32(item.atom) || !c.eat(':')) {
      c.reset(save);
      return false;
    }
    // The inner list may be empty, so "m:0:" is accepted with no atoms after the colon.
    separated(c, '.', [&] {
      std::uint32_t v = 0;
      if (!c.u32(v)) return false;
      item.atoms.push_back(v);
      return true;
    });
    items.push_back(std::move(item));
    return true;
  });
  out.entry = CxEntry::Multicenter{std::move(items)};
  return true;
}

bool entry(Cursor& c, CxEntry& out) {
  // The chain relies on each reader leaving the cursor where it was when it fails. The tags differ
  // by case and none is the beginning of another, so the order of the readers does not change the
  // result.
  return coordinates(c, out) || labels(c, out) || radicals(c, out) || wedges(c, out) || cis_trans(c, out) ||
         atom_bond_entry(c, out) || lone_pairs(c, out) || multicenter(c, out);
}

// Where a skipped unknown entry starting at `from` ends: before the first ','
// (not the last byte) followed, after whitespace, by a byte that starts an
// entry; else the end of the text.
std::size_t skip_unknown(std::string_view s, std::size_t from) {
  // In "x:1,2,c:3" the ',' at 3 is passed over because '2' cannot start an entry, and 5 is
  // returned. The result is the ',' itself, not the byte after it, as the caller tests for the
  // separator.
  for (std::size_t i = from; i + 1 < s.size(); ++i) {
    if (s[i] != ',') continue;
    std::size_t j = i + 1;
    while (j < s.size() && is_smiles_space(static_cast<unsigned char>(s[j]))) ++j;
    if (j < s.size() && starts_entry(static_cast<unsigned char>(s[j]))) return i;
  }
  return s.size();
}

}  // namespace

void CxEntry::debug_fmt(DebugOut& out) const {
  // Looked up by the variant's index, so the names must stay in the order of CxEntry::Variant.
  static constexpr std::array<std::string_view, 12> names = {
      "Coordinates", "AtomLabels",          "AtomValues",      "Radicals",      "Wedges",    "Cis",
      "Trans",       "CisTransUnspecified", "CoordinateBonds", "HydrogenBonds", "LonePairs", "Multicenter"};
  // The count is picked by which member the alternative has: `points`, `bonds` or `items`. A new
  // alternative with none of these names would not compile.
  const std::size_t n = std::visit(
      [](const auto& e) -> std::size_t {
        if constexpr (requires { e.points; }) {
          return e.points.size();
        } else if constexpr (requires { e.bonds; }) {
          return e.bonds.size();
        } else {
          return e.items.size();
        }
      },
      entry);
  out.tuple(names[entry.index()]).item(n).finish();
}

std::expected<std::vector<CxEntry>, ParseError> parse_cx_annotations(std::string_view text, SmilesSyntaxFlags flags) {
  const bool skip = flags.contains(SmilesSyntaxFlags::SKIP_UNKNOWN_CHEMAXON_TAGS);
  Cursor c(text);
  c.eat('|');
  std::vector<CxEntry> entries;
  // Lets "||" and a lone "|" through as a block without entries.
  if (!c.at_end() && c.peek() != '|') {
    for (;;) {
      CxEntry e;
      if (entry(c, e)) {
        entries.push_back(std::move(e));
      } else if (skip) {
        // The cursor moves but no entry is stored, so a skipped entry leaves no trace in the
        // result.
        c.reset(skip_unknown(text, c.pos()));
      } else {
        return std::unexpected(invalid_tag());
      }
      // Only a ',' with a possible entry start behind it continues the loop. In "c:1,|" the ','
      // stays unread and the check at the end reports an invalid token.
      if (c.peek() == ',' && c.has(1) && starts_entry(c.peek(1))) {
        c.reset(c.pos() + 1);
        continue;
      }
      break;
    }
  }
  // The closing '|' is optional, but nothing may follow it.
  c.eat('|');
  if (!c.at_end()) return std::unexpected(invalid_token());
  return entries;
}

// ---------------------------------------------------------------------------
// Bond indices

BondIndexMap::BondIndexMap(std::vector<RingClosureRecord> records, std::uint32_t bond_count)
    : records_(std::move(records)), bond_count_(bond_count) {
  // Two sorted views of the records serve `translate`: `sorted_` holds the ring bonds' table
  // indices, and `by_cx_` finds a record by its CX index. `records_` keeps the order given by the
  // caller.
  sorted_.reserve(records_.size());
  for (const RingClosureRecord& r : records_) sorted_.push_back(r.table_bond);
  std::ranges::sort(sorted_);
  by_cx_ = records_;
  std::ranges::stable_sort(by_cx_, {}, &RingClosureRecord::cx_bond);
}

// Ring bonds are looked up directly; the other bonds keep their relative order in both numberings,
// so they are matched by rank. For c1ccccc1 the ring bond is table bond 0 but CX bond 5: CX 5
// gives 0, and CX 3 has rank 3 among the chain bonds, which is table bond 4.
std::expected<std::uint32_t, ParseError> BondIndexMap::translate(std::uint32_t cx) const {
  if (records_.empty()) return cx;
  if (cx >= bond_count_) return std::unexpected(ParseError(K::BondIndexOutOfBounds, cx));
  const auto hit = std::ranges::lower_bound(by_cx_, cx, {}, &RingClosureRecord::cx_bond);
  // When there is no match, `hit` still marks how many ring bonds have a smaller CX index, which
  // the rank below subtracts.
  if (hit != by_cx_.end() && hit->cx_bond == cx) return hit->table_bond;
  // The rank-th table index, from 0, that is no ring-closure bond: the least
  // x with x + 1 - (ring indices <= x) > rank.
  const std::uint64_t rank = cx - static_cast<std::uint64_t>(hit - by_cx_.begin());
  std::uint64_t lo = rank;
  // At most all the ring bonds can lie before the wanted one, so the answer is never further than
  // their number past the rank. In the ring above, CX 3 searches from 3 to 4.
  std::uint64_t hi = rank + sorted_.size();
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    // upper_bound counts a ring bond at `mid` itself, so a ring bond's index can never be the
    // least one that satisfies the test.
    const auto rings = static_cast<std::uint64_t>(std::ranges::upper_bound(sorted_, mid) - sorted_.begin());
    if (mid + 1 - rings > rank) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return static_cast<std::uint32_t>(lo);
}

std::expected<void, ParseError> remap_cx_bond_indices(std::vector<CxEntry>& entries, const BondIndexMap& map) {
  // Without ring closures both numberings agree, and bounds are left to the Writer.
  if (map.records().empty()) return {};
  const auto fix = [&](std::uint32_t& bond) -> bool {
    auto t = map.translate(bond);
    // On failure the index is left as written, which is why the error below can report it through
    // `bad`.
    if (!t) return false;
    bond = *t;
    return true;
  };
  for (CxEntry& e : entries) {
    std::uint32_t* bad = nullptr;
    // Entries that carry no bond index match neither branch and pass through unchanged. The second
    // test only asks whether the expression compiles, so an empty list is never read. The `return`
    // leaves the visitor alone, hence the pointer that carries the failure out to the loop.
    std::visit(
        [&](auto& x) {
          if constexpr (requires { x.bonds; }) {
            for (std::uint32_t& b : x.bonds)
              if (!fix(b)) {
                bad = &b;
                return;
              }
          } else if constexpr (requires { x.items.front().bond; }) {
            for (auto& item : x.items)
              if (!fix(item.bond)) {
                bad = &item.bond;
                return;
              }
          }
        },
        e.entry);
    if (bad != nullptr) return std::unexpected(ParseError(K::BondIndexOutOfBounds, *bad));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Writing entries

namespace {

// The visitor for CxEntry::Variant, with one overload for each alternative; leaving one out is a
// compile error. Its methods are const but change the molecule through the reference. Checks run
// item by item just before each write, so a failure leaves the earlier items written.
struct Writer {
  // `n` and `b` are the molecule's atom and bond counts, taken once; the overloads add no atoms or
  // bonds, so they stay valid during the visit.
  Molecule& m;
  std::uint32_t n;
  std::uint32_t b;

  std::expected<void, ParseError> atom_ok(std::uint32_t a) const {
    if (a >= n) return std::unexpected(ParseError(K::AtomIndexOutOfBounds, a));
    return {};
  }
  // Checks an (atom, bond) item and returns the bond.
  std::expected<Bond*, ParseError> incident(std::uint32_t a, std::uint32_t bond) const {
    if (a >= n) return std::unexpected(ParseError(K::AtomIndexOutOfBounds, a));
    if (bond >= b) return std::unexpected(ParseError(K::BondIndexOutOfBounds, bond));
    Bond& x = m.bonds[bond];
    // Both indices can be in range and still not belong together, so the atom must be one of the
    // bond's two ends.
    if (x.atoms[0] != a && x.atoms[1] != a) return std::unexpected(ParseError::mismatched_atom_bond(a, bond));
    return &x;
  }
  std::expected<void, ParseError> cis_trans(const std::vector<std::uint32_t>& bonds, CisTransMark mark) const {
    for (std::uint32_t x : bonds) {
      if (x >= b) return std::unexpected(ParseError(K::BondIndexOutOfBounds, x));
      m.bonds[x].cis_trans = mark;
    }
    return {};
  }

  std::expected<void, ParseError> operator()(const CxEntry::Coordinates& e) const {
    // Fewer points than atoms are accepted. With too many, the error names `n`, the first point
    // index that has no atom.
    if (e.points.size() > n) return std::unexpected(ParseError(K::AtomIndexOutOfBounds, n));
    // The whole list is replaced, so a second coordinate entry does not merge with the first.
    m.coordinates = e.points;
    return {};
  }
  std::expected<void, ParseError> operator()(const CxEntry::AtomLabels& e) const {
    for (const auto& [a, text] : e.items) {
      if (auto ok = atom_ok(a); !ok) return ok;
      m.atoms[a].label = text;
    }
    return {};
  }
  std::expected<void, ParseError> operator()(const CxEntry::AtomValues& e) const {
    for (const auto& [a, text] : e.items) {
      if (auto ok = atom_ok(a); !ok) return ok;
      m.atoms[a].value = text;
    }
    return {};
  }
  std::expected<void, ParseError> operator()(const CxEntry::Radicals& e) const {
    for (const auto& r : e.items) {
      if (auto ok = atom_ok(r.atom); !ok) return ok;
      m.atoms[r.atom].radical_electrons = r.electrons;
      // The spin is assigned even when it is unset, which clears one left by an earlier radical
      // entry.
      m.atoms[r.atom].spin = r.spin;
    }
    return {};
  }
  std::expected<void, ParseError> operator()(const CxEntry::Wedges& e) const {
    for (const auto& w : e.items) {
      auto bond = incident(w.atom, w.bond);
      if (!bond) return std::unexpected(bond.error());
      (*bond)->wedge = w.wedge;
    }
    return {};
  }
  std::expected<void, ParseError> operator()(const CxEntry::Cis& e) const {
    return cis_trans(e.bonds, CisTransMark::Cis);
  }
  std::expected<void, ParseError> operator()(const CxEntry::Trans& e) const {
    return cis_trans(e.bonds, CisTransMark::Trans);
  }
  std::expected<void, ParseError> operator()(const CxEntry::CisTransUnspecified& e) const {
    return cis_trans(e.bonds, CisTransMark::Unspecified);
  }
  std::expected<void, ParseError> operator()(const CxEntry::CoordinateBonds& e) const {
    // The direction depends on which end was named: the bond's first atom gives LowerToHigher, its
    // second HigherToLower. `incident` has already ruled out any other atom.
    for (const auto& p : e.items) {
      auto bond = incident(p.atom, p.bond);
      if (!bond) return std::unexpected(bond.error());
      (*bond)->dative = (*bond)->atoms[0] == p.atom ? DativeArrow::LowerToHigher : DativeArrow::HigherToLower;
    }
    return {};
  }
  std::expected<void, ParseError> operator()(const CxEntry::HydrogenBonds& e) const {
    for (const auto& p : e.items) {
      auto bond = incident(p.atom, p.bond);
      if (!bond) return std::unexpected(bond.error());
      (*bond)->order = kOrderHydrogenBond;
      (*bond)->hydrogen_bond = true;
    }
    return {};
  }
  std::expected<void, ParseError> operator()(const CxEntry::LonePairs& e) const {
    for (const auto& p : e.items) {
      if (auto ok = atom_ok(p.atom); !ok) return ok;
      m.atoms[p.atom].lone_pairs = p.count;
    }
    return {};
  }
  std::expected<void, ParseError> operator()(const CxEntry::Multicenter& e) const {
    for (const auto& item : e.items) {
      if (auto ok = atom_ok(item.atom); !ok) return ok;
      // All the atoms are checked before the bond is built, so no multicenter bond with a bad
      // index is added. Unlike the marks above, these bonds are appended, so repeated entries
      // accumulate.
      for (std::uint32_t a : item.atoms)
        if (auto ok = atom_ok(a); !ok) return ok;
      m.multicenter_bonds.push_back(
          MulticenterBond::new_({MulticenterSet::new_({item.atom}), MulticenterSet::new_(item.atoms)}));
    }
    return {};
  }
};

}  // namespace

std::expected<void, ParseError> update_molecule(Molecule& molecule, const std::vector<CxEntry>& entries) {
  const Writer w{molecule, static_cast<std::uint32_t>(molecule.atoms.size()),
                 static_cast<std::uint32_t>(molecule.bonds.size())};
  // Stops at the first failing entry; the entries before it stay written.
  for (const CxEntry& e : entries) {
    if (auto ok = std::visit(w, e.entry); !ok) return ok;
  }
  return {};
}

std::expected<void, ParseError> apply_cx_block(std::string_view block, SmilesSyntaxFlags flags, Molecule& molecule,
                                               std::vector<RingClosureRecord> ring_closures) {
  // The molecule is not touched until both reading and translating have succeeded; only the last
  // step can leave it partly changed.
  auto entries = parse_cx_annotations(block, flags);
  if (!entries) return std::unexpected(entries.error());
  const BondIndexMap map(std::move(ring_closures), static_cast<std::uint32_t>(molecule.bonds.size()));
  if (auto ok = remap_cx_bond_indices(*entries, map); !ok) return ok;
  return update_molecule(molecule, *entries);
}

// ---------------------------------------------------------------------------
// Label text

std::vector<std::string_view> split_escaped_semicolons(std::string_view text) {
  // The pieces are views into `text`, so it must outlive them.
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&' && i + 2 < text.size() && text[i + 1] == '#') {
      std::size_t j = i + 2;
      while (j < text.size() && is_digit(static_cast<unsigned char>(text[j]))) ++j;
      // "a&#59;b;c" gives "a&#59;b" and "c". The value is not looked at, so "&#999;" does not
      // split either, though it is not decoded later.
      if (j < text.size() && text[j] == ';') {
        i = j + 1;  // the reference's ';' does not separate
        continue;
      }
      i = j;
      continue;
    }
    if (text[i] == ';') {
      pieces.push_back(text.substr(begin, i - begin));
      begin = i + 1;
    }
    ++i;
  }
  // The rest is added even when empty, so "a;" gives "a" and an empty piece.
  pieces.push_back(text.substr(begin));
  return pieces;
}

std::string unescape_html_entities(std::string_view piece) {
  if (piece.find("&#") == std::string_view::npos) return std::string(piece);
  std::string out;
  out.reserve(piece.size());
  std::size_t i = 0;
  while (i < piece.size()) {
    if (piece[i] == '&' && i + 1 < piece.size() && piece[i + 1] == '#') {
      std::size_t j = i + 2;
      unsigned value = 0;
      while (j < piece.size() && is_digit(static_cast<unsigned char>(piece[j]))) {
        // Once past 255 the value stops growing, so a long run of digits cannot overflow it or
        // wrap back into range; the digits are still stepped over.
        if (value <= 255) value = value * 10 + static_cast<unsigned>(piece[j] - '0');
        ++j;
      }
      // Anything else that starts like a reference is copied byte by byte, so "&#300;" and "&#;"
      // come out unchanged.
      if (j > i + 2 && j < piece.size() && piece[j] == ';' && value <= 255) {
        out.push_back(static_cast<char>(value));
        // Decoded bytes are not scanned again: "&#38;#65;" becomes the text "&#65;", not "A".
        i = j + 1;
        continue;
      }
    }
    out.push_back(piece[i]);
    ++i;
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Bounds for the second byte only. The narrower limits set below refuse overlong forms (after
    // E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Reached by stray continuation bytes and by C0, C1 and F5 to FF, which cannot begin a
      // sequence. Each is replaced on its own.
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest well-formed prefix is replaced as one unit when the
    // sequence is cut short.
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      const unsigned char lo_k = k == 0 ? lo : 0x80;
      const unsigned char hi_k = k == 0 ? hi : 0xBF;
      if (j >= n || s[j] < lo_k || s[j] > hi_k) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // `j` stands on the byte that broke the sequence, which is then examined as a new start: E2 82
    // 41 gives one replacement followed by 'A'. It is at least one past `i`, so the loop moves on.
    i = j;
  }
  return out;
}

}  // namespace vesk::smiles
