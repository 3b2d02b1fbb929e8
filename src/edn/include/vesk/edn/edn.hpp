#pragma once
// EDN values.
//
// `Edn` is a tagged union of 13 variants (nil, boolean, integer, float,
// character, string, keyword, symbol, list, vector, map, set, tagged value).
// Equality, the total order and hashing go by value: a list and a vector with
// equal elements are equal, 1 and 1.0 are not, floats compare by bit pattern.
//
// Texts (strings, keywords, symbols, tags) are either owned or views of a text
// that outlives the value; the reader makes views of its input. Which one a
// text is never affects equality, order, hashing or printing.
//
// Copying, comparing (==, <=>), hashing and destroying use explicit stacks, so
// values of any depth are fine (the writer refuses collections nested deeper
// than the reader's nesting limit). Maps and sets compare in the sorted order
// of their keys (members); where keys are collections, the orders of the maps
// and sets inside them are sorted first, innermost first, so no sort nests
// another.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/base/hash.hpp"

namespace vesk {
class DebugOut;
}

namespace vesk::edn {

class Edn;

// A text that is either owned or a view of a longer-lived text. Two words:
// the pointer and the length, whose top bit marks an owned text.
class EdnText {
 public:
  EdnText() noexcept = default;
  static EdnText view(std::string_view s) noexcept {
    EdnText t;
    t.p_ = s.data();
    t.n_ = s.size();
    return t;
  }
  static EdnText owned(std::string_view s);

  EdnText(const EdnText& o) : p_(o.p_), n_(o.n_) {
    if (o.is_owned()) copy_owned();
  }
  EdnText(EdnText&& o) noexcept : p_(std::exchange(o.p_, "")), n_(std::exchange(o.n_, 0)) {}
  EdnText& operator=(const EdnText& o) {
    if (this != &o) *this = EdnText(o);
    return *this;
  }
  EdnText& operator=(EdnText&& o) noexcept {
    EdnText tmp(std::move(o));
    std::swap(p_, tmp.p_);
    std::swap(n_, tmp.n_);
    return *this;
  }
  ~EdnText() {
    if (is_owned()) delete[] p_;
  }

  std::string_view str() const noexcept { return {p_, size()}; }
  operator std::string_view() const noexcept { return str(); }  // NOLINT: a text reads as a view
  bool is_owned() const noexcept { return (n_ & kOwned) != 0; }
  std::size_t size() const noexcept { return n_ & ~kOwned; }

  friend bool operator==(const EdnText& a, const EdnText& b) noexcept { return a.str() == b.str(); }
  friend std::strong_ordering operator<=>(const EdnText& a, const EdnText& b) noexcept {
    return a.str().compare(b.str()) <=> 0;
  }

 private:
  static constexpr std::size_t kOwned = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
  void copy_owned();

  const char* p_ = "";
  std::size_t n_ = 0;
};

struct EdnNil {
  friend constexpr bool operator==(EdnNil, EdnNil) noexcept { return true; }
};

struct EdnString {
  EdnText text;
  friend bool operator==(const EdnString&, const EdnString&) = default;
};

// A keyword, without its colon: `:ns/a` has the text "ns/a".
struct EdnKeyword {
  EdnText text;
  // The part after the last '/', or the whole text when it has none or only a
  // leading one: "ns/a" -> "a", "/" -> "/", "a/" -> "".
  std::string_view name() const noexcept;
  // `:` followed by the text, unchecked.
  std::string to_string() const;
  friend bool operator==(const EdnKeyword&, const EdnKeyword&) = default;
};

// A symbol as written (`ns/sym` whole).
struct EdnSymbol {
  EdnText text;
  std::string to_string() const { return std::string(text.str()); }
  friend bool operator==(const EdnSymbol&, const EdnSymbol&) = default;
};

struct EdnList {
  std::vector<Edn> items;
};
struct EdnVector {
  std::vector<Edn> items;
};

struct EdnTagged {
  EdnSymbol tag;
  Box<Edn> value;

  EdnTagged(EdnSymbol t, Edn v);
  // Copies a chain of tags in a loop.
  EdnTagged(const EdnTagged& o);
  EdnTagged(EdnTagged&&) noexcept = default;
  EdnTagged& operator=(const EdnTagged& o);
  EdnTagged& operator=(EdnTagged&&) noexcept = default;
  ~EdnTagged() = default;
};

class EdnMap;
class EdnSet;

namespace detail {
// The hash index of a large map or set: one block holding the table's seed,
// its slot count and the slots. Copies copy the block (and so keep the seed).
class TableIndex {
 public:
  TableIndex() noexcept = default;
  TableIndex(const TableIndex& o) : p_(o.p_ ? clone(o.p_) : nullptr) {}
  TableIndex(TableIndex&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  TableIndex& operator=(const TableIndex& o) {
    if (this != &o) {
      TableIndex t(o);
      std::swap(p_, t.p_);
    }
    return *this;
  }
  TableIndex& operator=(TableIndex&& o) noexcept {
    TableIndex t(std::move(o));
    std::swap(p_, t.p_);
    return *this;
  }
  ~TableIndex() { delete[] p_; }

  std::uint64_t* p_ = nullptr;  // [seed, slot count, slots...] or null while small

 private:
  static std::uint64_t* clone(const std::uint64_t* p);
};
// The map of the pairs (key, value, key, value ...) or the set of the
// members, moved out of `items`, for the reader, which has checked already
// that the keys (members) are distinct.
EdnMap map_of_distinct(std::span<Edn> items);
EdnSet set_of_distinct(std::span<Edn> items);
}  // namespace detail

// The kinds of EDN value, in the order of Edn's alternatives; a borrowed key
// (EdnKeyRef) names its kind the same way.
enum class EdnKind : std::uint8_t {
  Nil,
  Bool,
  Integer,
  Float,
  Char,
  String,
  Keyword,
  Symbol,
  List,
  Vector,
  Map,
  Set,
  Tagged
};

// A borrowed lookup key mirroring `Edn`, for searching a map without building
// an owned key.
struct EdnKeyRef {
  using Kind = EdnKind;
  Kind kind = Kind::Nil;
  bool boolean = false;
  std::int64_t integer = 0;
  double float_ = 0;
  char32_t character = 0;
  std::string_view text{};       // String, Keyword, Symbol, and the tag of Tagged
  std::span<const Edn> items{};  // List, Vector
  const EdnMap* map = nullptr;
  const EdnSet* set = nullptr;
  const Edn* inner = nullptr;  // Tagged

  static EdnKeyRef nil() { return {}; }
  static EdnKeyRef keyword(std::string_view name) { return {.kind = Kind::Keyword, .text = name}; }
  static EdnKeyRef string(std::string_view s) { return {.kind = Kind::String, .text = s}; }
  static EdnKeyRef symbol(std::string_view s) { return {.kind = Kind::Symbol, .text = s}; }
  static EdnKeyRef integer_(std::int64_t v) { return {.kind = Kind::Integer, .integer = v}; }
  static EdnKeyRef vector(std::span<const Edn> items) { return {.kind = Kind::Vector, .items = items}; }
  // The mirror of an existing value.
  static EdnKeyRef of(const Edn& v);
};

// A hash map from Edn keys to Edn values. Keys are distinct by Edn equality.
// Iteration order is the storage order and means nothing: printing and
// ordering sort first.
class EdnMap {
 public:
  using Entry = std::pair<Edn, Edn>;

  EdnMap() = default;
  static EdnMap new_();
  static EdnMap with_capacity(std::size_t n);

  // Replaces the value of an equal key (keeping the stored key) and returns
  // the previous value; otherwise adds the pair and returns none.
  std::optional<Edn> insert(Edn key, Edn value);
  // Adds the pair when no equal key is present; returns whether it did.
  bool try_insert(Edn&& key, Edn&& value);

  // The value under the keyword whose whole text is `name` (no allocation).
  const Edn* get_keyword(std::string_view name) const;
  const Edn* get_ref(const EdnKeyRef& key) const;
  const Edn* get(const Edn& key) const;
  bool contains_key(const Edn& key) const { return get(key) != nullptr; }

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  std::vector<Entry>::const_iterator begin() const noexcept;
  std::vector<Entry>::const_iterator end() const noexcept;
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  friend struct TableAccess;
  std::vector<Entry> entries_;
  detail::TableIndex index_;  // open addressing; none while small
};

// A hash set of Edn members, distinct by Edn equality.
class EdnSet {
 public:
  EdnSet() = default;
  static EdnSet new_();
  static EdnSet with_capacity(std::size_t n);

  // Adds the member when no equal member is present; returns whether it did.
  bool insert(Edn value);
  bool contains(const Edn& value) const;

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  std::vector<Edn>::const_iterator begin() const noexcept;
  std::vector<Edn>::const_iterator end() const noexcept;
  const std::vector<Edn>& members() const noexcept { return members_; }

 private:
  friend struct TableAccess;
  std::vector<Edn> members_;
  detail::TableIndex index_;
};

class Edn {
 public:
  using Kind = EdnKind;
  using Variant = std::variant<EdnNil, bool, std::int64_t, double, char32_t, EdnString, EdnKeyword, EdnSymbol, EdnList,
                               EdnVector, EdnMap, EdnSet, EdnTagged>;
  static_assert(std::variant_size_v<Variant> == 13, "Kind names every alternative of Variant");

  Edn() noexcept = default;
  // Deep copy and destruction in loops, whatever the depth.
  Edn(const Edn& o);
  Edn(Edn&&) noexcept = default;
  Edn& operator=(const Edn& o);
  Edn& operator=(Edn&&) noexcept = default;
  ~Edn() {
    if (v_.index() >= 8 && v_.index() <= 11) [[unlikely]]
      dismantle();
  }

  Edn(EdnNil) noexcept {}                           // NOLINT
  Edn(EdnString v) noexcept : v_(std::move(v)) {}   // NOLINT
  Edn(EdnKeyword v) noexcept : v_(std::move(v)) {}  // NOLINT
  Edn(EdnSymbol v) noexcept : v_(std::move(v)) {}   // NOLINT
  Edn(EdnList v) noexcept : v_(std::move(v)) {}     // NOLINT
  Edn(EdnVector v) noexcept : v_(std::move(v)) {}   // NOLINT
  Edn(EdnMap v) noexcept : v_(std::move(v)) {}      // NOLINT
  Edn(EdnSet v) noexcept : v_(std::move(v)) {}      // NOLINT
  Edn(EdnTagged v) noexcept : v_(std::move(v)) {}   // NOLINT

  // Builds the variant numbered I in place, unchecked (the readers use it; a
  // character built this way must be a Unicode scalar value).
  template <std::size_t I, class... A>
  explicit Edn(std::in_place_index_t<I> i, A&&... a) : v_(i, std::forward<A>(a)...) {}

  static Edn nil() { return Edn(); }
  static Edn boolean(bool b) { return Edn(Variant(std::in_place_index<1>, b)); }
  static Edn integer(std::int64_t i) { return Edn(Variant(std::in_place_index<2>, i)); }
  static Edn float_(double d) { return Edn(Variant(std::in_place_index<3>, d)); }
  // A Unicode scalar value; a surrogate or a code above 10FFFF stops the call.
  static Edn character(char32_t c) {
    check(c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF), "EDN character is not a Unicode scalar value");
    return Edn(Variant(std::in_place_index<4>, c));
  }
  static Edn string(EdnText t) { return EdnString{std::move(t)}; }
  static Edn keyword(EdnText t) { return EdnKeyword{std::move(t)}; }
  static Edn symbol(EdnText t) { return EdnSymbol{std::move(t)}; }
  // Owned-text shorthands.
  static Edn string(std::string_view s) { return string(EdnText::owned(s)); }
  static Edn keyword(std::string_view s) { return keyword(EdnText::owned(s)); }
  static Edn symbol(std::string_view s) { return symbol(EdnText::owned(s)); }
  static Edn list(std::vector<Edn> items) { return EdnList{std::move(items)}; }
  static Edn vector(std::vector<Edn> items) { return EdnVector{std::move(items)}; }
  static Edn tagged(std::string_view tag, Edn value) {
    return EdnTagged(EdnSymbol{EdnText::owned(tag)}, std::move(value));
  }

  Edn clone() const { return *this; }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  // "nil", "bool", "int", "float", "char", "string", "keyword", "symbol",
  // "list", "vector", "map", "set", "tagged".
  const char* kind_name() const noexcept;
  // The order class: 0 nil, 1 bool, 2 integer, 4 float, 6 char, 7 string,
  // 8 keyword, 9 symbol, 10 list and vector, 11 map, 12 set, 13 tagged.
  std::uint8_t order_class() const noexcept;

  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&v_);
  }
  const Variant& variant() const noexcept { return v_; }

  // The elements of a list or a vector, or null.
  const std::vector<Edn>* sequence() const noexcept;

  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;

  friend bool operator==(const Edn& a, const Edn& b);
  friend std::strong_ordering operator<=>(const Edn& a, const Edn& b);
  friend bool operator==(const Edn& a, const EdnKeyRef& b);

 private:
  explicit Edn(Variant v) noexcept : v_(std::move(v)) {}
  // Destroys this collection with bounded recursion (deeper levels wait in a
  // queue of the thread).
  void dismantle() noexcept;
  friend struct TableAccess;
  Variant v_;
};

inline EdnMap EdnMap::new_() { return EdnMap(); }
inline EdnSet EdnSet::new_() { return EdnSet(); }
inline std::size_t EdnMap::size() const noexcept { return entries_.size(); }
inline bool EdnMap::empty() const noexcept { return entries_.empty(); }
inline std::vector<EdnMap::Entry>::const_iterator EdnMap::begin() const noexcept { return entries_.cbegin(); }
inline std::vector<EdnMap::Entry>::const_iterator EdnMap::end() const noexcept { return entries_.cend(); }
inline std::size_t EdnSet::size() const noexcept { return members_.size(); }
inline bool EdnSet::empty() const noexcept { return members_.empty(); }
inline std::vector<Edn>::const_iterator EdnSet::begin() const noexcept { return members_.cbegin(); }
inline std::vector<Edn>::const_iterator EdnSet::end() const noexcept { return members_.cend(); }

bool operator==(const EdnMap& a, const EdnMap& b);
bool operator==(const EdnSet& a, const EdnSet& b);
inline bool operator==(const EdnList& a, const EdnList& b) { return a.items == b.items; }
inline bool operator==(const EdnVector& a, const EdnVector& b) { return a.items == b.items; }

}  // namespace vesk::edn
