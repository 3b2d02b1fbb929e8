#include "vesk/edn/edn.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <random>

namespace vesk::edn {

// Values are kept small: every element of every collection is an Edn.
static_assert(sizeof(EdnText) == 2 * sizeof(void*));
static_assert(sizeof(Edn) <= 5 * sizeof(void*));

// ---------------------------------------------------------------- texts

EdnText EdnText::owned(std::string_view s) {
  EdnText t;
  if (s.empty()) return t;
  char* p = new char[s.size()];
  std::memcpy(p, s.data(), s.size());
  t.p_ = p;
  t.n_ = s.size() | kOwned;
  return t;
}

void EdnText::copy_owned() {
  char* p = new char[size()];
  std::memcpy(p, p_, size());
  p_ = p;
}

std::string_view EdnKeyword::name() const noexcept {
  std::string_view s = text.str();
  auto slash = s.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return s;
  return s.substr(slash + 1);
}

std::string EdnKeyword::to_string() const {
  std::string out = ":";
  out += text.str();
  return out;
}

// ---------------------------------------------------------------- tagged values

EdnTagged::EdnTagged(EdnSymbol t, Edn v) : tag(std::move(t)), value(std::move(v)) {}

EdnTagged::EdnTagged(const EdnTagged& o) : tag(o.tag), value() {
  std::vector<const EdnSymbol*> tags;
  const Edn* cur = &*o.value;
  while (const auto* t = cur->get_if<EdnTagged>()) {
    tags.push_back(&t->tag);
    cur = &*t->value;
  }
  Edn inner = *cur;  // not tagged: copying recurses only into collections
  for (auto it = tags.rbegin(); it != tags.rend(); ++it) inner = Edn(EdnTagged(**it, std::move(inner)));
  *value = std::move(inner);
}

EdnTagged& EdnTagged::operator=(const EdnTagged& o) {
  if (this != &o) {
    EdnTagged copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// ---------------------------------------------------------------- kinds

const char* Edn::kind_name() const noexcept {
  static constexpr const char* names[] = {"nil",     "bool",   "int",  "float",  "char", "string", "keyword",
                                          "symbol",  "list",   "vector", "map",  "set",  "tagged"};
  return names[v_.index()];
}

namespace {
constexpr std::uint8_t kOrderClass[] = {0, 1, 2, 4, 6, 7, 8, 9, 10, 10, 11, 12, 13};
}

std::uint8_t Edn::order_class() const noexcept { return kOrderClass[v_.index()]; }

const std::vector<Edn>* Edn::sequence() const noexcept {
  if (const auto* l = get_if<EdnList>()) return &l->items;
  if (const auto* v = get_if<EdnVector>()) return &v->items;
  return nullptr;
}

EdnKeyRef EdnKeyRef::of(const Edn& v) {
  EdnKeyRef r;
  r.kind = static_cast<Kind>(v.kind());
  switch (v.kind()) {
    case Edn::Kind::Nil: break;
    case Edn::Kind::Bool: r.boolean = *v.get_if<bool>(); break;
    case Edn::Kind::Integer: r.integer = *v.get_if<std::int64_t>(); break;
    case Edn::Kind::Float: r.float_ = *v.get_if<double>(); break;
    case Edn::Kind::Char: r.character = *v.get_if<char32_t>(); break;
    case Edn::Kind::String: r.text = v.get_if<EdnString>()->text; break;
    case Edn::Kind::Keyword: r.text = v.get_if<EdnKeyword>()->text; break;
    case Edn::Kind::Symbol: r.text = v.get_if<EdnSymbol>()->text; break;
    case Edn::Kind::List:
    case Edn::Kind::Vector: r.items = *v.sequence(); break;
    case Edn::Kind::Map: r.map = v.get_if<EdnMap>(); break;
    case Edn::Kind::Set: r.set = v.get_if<EdnSet>(); break;
    case Edn::Kind::Tagged:
      r.text = v.get_if<EdnTagged>()->tag.text;
      r.inner = &*v.get_if<EdnTagged>()->value;
      break;
  }
  return r;
}

// ---------------------------------------------------------------- hashing

namespace {

// The per-map table hash: a seeded multiply-rotate mix over the same feed as
// the structural hash, finished with a full avalanche.
class TableHasher {
 public:
  explicit TableHasher(std::uint64_t seed) : s_(seed) {}
  void u8(std::uint8_t v) { mix(0x100u | v); }
  void u32(std::uint32_t v) { mix(v); }
  void u64(std::uint64_t v) { mix(v); }
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t rest = n;
    while (rest >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      mix(w);
      p += 8;
      rest -= 8;
    }
    std::uint64_t w = static_cast<std::uint64_t>(n) << 56;
    for (std::size_t i = 0; i < rest; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    mix(w);
  }
  std::uint64_t finish() const {
    std::uint64_t h = s_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

 private:
  void mix(std::uint64_t w) { s_ = std::rotl(s_ ^ w, 29) * 0x9E3779B97F4A7C15ULL; }
  std::uint64_t s_;
};

template <class H>
void feed_text(H& h, std::uint8_t cls, std::string_view s) {
  h.u8(cls);
  h.bytes(s.data(), s.size());
  h.u8(255);
}

template <class H>
void feed(H& h, const Edn& value);

inline std::uint64_t digest_of(const Edn& a) {
  Hasher s;
  feed(s, a);
  return s.digest();
}

inline std::uint64_t digest_of(const Edn& k, const Edn& v) {
  Hasher s;
  feed(s, k);
  feed(s, v);
  return s.digest();
}

template <class H>
void feed_map(H& h, const EdnMap& m) {
  h.u8(11);
  h.u64(m.size());
  std::uint64_t x = 0;
  for (const auto& [k, v] : m) x ^= digest_of(k, v);
  h.u64(x);
}

template <class H>
void feed_set(H& h, const EdnSet& s) {
  h.u8(12);
  h.u64(s.size());
  std::uint64_t x = 0;
  for (const auto& m : s) x ^= digest_of(m);
  h.u64(x);
}

template <class H>
void feed_seq(H& h, std::span<const Edn> items) {
  h.u8(10);
  h.u64(items.size());
  for (const auto& e : items) feed(h, e);
}

template <class H>
void feed(H& h, const Edn& value) {
  const Edn* v = &value;
  for (;;) {
    switch (v->kind()) {
      case Edn::Kind::Nil: h.u8(0); return;
      case Edn::Kind::Bool:
        h.u8(1);
        h.u8(*v->get_if<bool>() ? 1 : 0);
        return;
      case Edn::Kind::Integer:
        h.u8(2);
        h.u64(static_cast<std::uint64_t>(*v->get_if<std::int64_t>()));
        return;
      case Edn::Kind::Float:
        h.u8(4);
        h.u64(std::bit_cast<std::uint64_t>(*v->get_if<double>()));
        return;
      case Edn::Kind::Char:
        h.u8(6);
        h.u32(static_cast<std::uint32_t>(*v->get_if<char32_t>()));
        return;
      case Edn::Kind::String: feed_text(h, 7, v->get_if<EdnString>()->text); return;
      case Edn::Kind::Keyword: feed_text(h, 8, v->get_if<EdnKeyword>()->text); return;
      case Edn::Kind::Symbol: feed_text(h, 9, v->get_if<EdnSymbol>()->text); return;
      case Edn::Kind::List:
      case Edn::Kind::Vector: feed_seq(h, *v->sequence()); return;
      case Edn::Kind::Map: feed_map(h, *v->get_if<EdnMap>()); return;
      case Edn::Kind::Set: feed_set(h, *v->get_if<EdnSet>()); return;
      case Edn::Kind::Tagged: {
        const auto& t = *v->get_if<EdnTagged>();
        feed_text(h, 13, t.tag.text);
        v = &*t.value;
        continue;
      }
    }
  }
}

template <class H>
void feed_ref(H& h, const EdnKeyRef& r) {
  using K = EdnKeyRef::Kind;
  switch (r.kind) {
    case K::Nil: h.u8(0); return;
    case K::Bool:
      h.u8(1);
      h.u8(r.boolean ? 1 : 0);
      return;
    case K::Integer:
      h.u8(2);
      h.u64(static_cast<std::uint64_t>(r.integer));
      return;
    case K::Float:
      h.u8(4);
      h.u64(std::bit_cast<std::uint64_t>(r.float_));
      return;
    case K::Char:
      h.u8(6);
      h.u32(static_cast<std::uint32_t>(r.character));
      return;
    case K::String: feed_text(h, 7, r.text); return;
    case K::Keyword: feed_text(h, 8, r.text); return;
    case K::Symbol: feed_text(h, 9, r.text); return;
    case K::List:
    case K::Vector: feed_seq(h, r.items); return;
    case K::Map: feed_map(h, *r.map); return;
    case K::Set: feed_set(h, *r.set); return;
    case K::Tagged:
      feed_text(h, 13, r.text);
      feed(h, *r.inner);
      return;
  }
}

std::uint64_t table_hash(std::uint64_t seed, const Edn& v) {
  TableHasher h(seed);
  feed(h, v);
  return h.finish();
}
std::uint64_t table_hash(std::uint64_t seed, const EdnKeyRef& r) {
  TableHasher h(seed);
  feed_ref(h, r);
  return h.finish();
}

std::uint64_t fresh_seed() {
  static const std::uint64_t process_seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ 0x243F6A8885A308D3ULL;
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t c = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t x = process_seed ^ (c * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 29;
  return x;
}

}  // namespace

void Edn::hash_feed(Hasher& h) const { feed(h, *this); }

// ---------------------------------------------------------------- equality

namespace {

bool seq_eq(std::span<const Edn> a, std::span<const Edn> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

}  // namespace

bool operator==(const Edn& left, const Edn& right) {
  const Edn* a = &left;
  const Edn* b = &right;
  for (;;) {
    if (a->order_class() != b->order_class()) return false;
    switch (a->kind()) {
      case Edn::Kind::Nil: return true;
      case Edn::Kind::Bool: return *a->get_if<bool>() == *b->get_if<bool>();
      case Edn::Kind::Integer: return *a->get_if<std::int64_t>() == *b->get_if<std::int64_t>();
      case Edn::Kind::Float:
        return std::bit_cast<std::uint64_t>(*a->get_if<double>()) == std::bit_cast<std::uint64_t>(*b->get_if<double>());
      case Edn::Kind::Char: return *a->get_if<char32_t>() == *b->get_if<char32_t>();
      case Edn::Kind::String: return a->get_if<EdnString>()->text == b->get_if<EdnString>()->text;
      case Edn::Kind::Keyword: return a->get_if<EdnKeyword>()->text == b->get_if<EdnKeyword>()->text;
      case Edn::Kind::Symbol: return a->get_if<EdnSymbol>()->text == b->get_if<EdnSymbol>()->text;
      case Edn::Kind::List:
      case Edn::Kind::Vector: return seq_eq(*a->sequence(), *b->sequence());
      case Edn::Kind::Map: return *a->get_if<EdnMap>() == *b->get_if<EdnMap>();
      case Edn::Kind::Set: return *a->get_if<EdnSet>() == *b->get_if<EdnSet>();
      case Edn::Kind::Tagged: {
        const auto& ta = *a->get_if<EdnTagged>();
        const auto& tb = *b->get_if<EdnTagged>();
        if (ta.tag.text != tb.tag.text) return false;
        a = &*ta.value;
        b = &*tb.value;
        continue;
      }
    }
    return false;
  }
}

bool operator==(const Edn& a, const EdnKeyRef& r) {
  using K = EdnKeyRef::Kind;
  switch (r.kind) {
    case K::Nil: return a.kind() == Edn::Kind::Nil;
    case K::Bool: return a.kind() == Edn::Kind::Bool && *a.get_if<bool>() == r.boolean;
    case K::Integer: return a.kind() == Edn::Kind::Integer && *a.get_if<std::int64_t>() == r.integer;
    case K::Float:
      return a.kind() == Edn::Kind::Float &&
             std::bit_cast<std::uint64_t>(*a.get_if<double>()) == std::bit_cast<std::uint64_t>(r.float_);
    case K::Char: return a.kind() == Edn::Kind::Char && *a.get_if<char32_t>() == r.character;
    case K::String: return a.kind() == Edn::Kind::String && a.get_if<EdnString>()->text.str() == r.text;
    case K::Keyword: return a.kind() == Edn::Kind::Keyword && a.get_if<EdnKeyword>()->text.str() == r.text;
    case K::Symbol: return a.kind() == Edn::Kind::Symbol && a.get_if<EdnSymbol>()->text.str() == r.text;
    case K::List:
    case K::Vector: {
      const auto* s = a.sequence();
      return s && seq_eq(*s, r.items);
    }
    case K::Map: return a.kind() == Edn::Kind::Map && *a.get_if<EdnMap>() == *r.map;
    case K::Set: return a.kind() == Edn::Kind::Set && *a.get_if<EdnSet>() == *r.set;
    case K::Tagged: {
      const auto* t = a.get_if<EdnTagged>();
      return t && t->tag.text.str() == r.text && *t->value == *r.inner;
    }
  }
  return false;
}

bool operator==(const EdnMap& a, const EdnMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const Edn* w = b.get(k);
    if (!w || !(*w == v)) return false;
  }
  return true;
}

bool operator==(const EdnSet& a, const EdnSet& b) {
  if (a.size() != b.size()) return false;
  for (const auto& m : a)
    if (!b.contains(m)) return false;
  return true;
}

// ---------------------------------------------------------------- order

namespace {

std::strong_ordering float_order(double x, double y) {
  auto key = [](double d) {
    auto i = std::bit_cast<std::int64_t>(d);
    if (i < 0) i ^= INT64_MAX;
    return i;
  };
  return key(x) <=> key(y);
}

std::strong_ordering seq_order(std::span<const Edn> a, std::span<const Edn> b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto c = a[i] <=> b[i];
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::vector<const EdnMap::Entry*> sorted_entries(const EdnMap& m) {
  std::vector<const EdnMap::Entry*> out;
  out.reserve(m.size());
  for (const auto& e : m.entries()) out.push_back(&e);
  std::ranges::stable_sort(out, [](const EdnMap::Entry* x, const EdnMap::Entry* y) {
    auto c = x->first <=> y->first;
    if (c != 0) return c < 0;
    return (x->second <=> y->second) < 0;
  });
  return out;
}

std::vector<const Edn*> sorted_members(const EdnSet& s) {
  std::vector<const Edn*> out;
  out.reserve(s.size());
  for (const auto& e : s.members()) out.push_back(&e);
  std::ranges::stable_sort(out, [](const Edn* x, const Edn* y) { return (*x <=> *y) < 0; });
  return out;
}

std::strong_ordering map_order(const EdnMap& a, const EdnMap& b) {
  auto x = sorted_entries(a);
  auto y = sorted_entries(b);
  std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto c = x[i]->first <=> y[i]->first;
    if (c != 0) return c;
    c = x[i]->second <=> y[i]->second;
    if (c != 0) return c;
  }
  return x.size() <=> y.size();
}

std::strong_ordering set_order(const EdnSet& a, const EdnSet& b) {
  auto x = sorted_members(a);
  auto y = sorted_members(b);
  std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto c = *x[i] <=> *y[i];
    if (c != 0) return c;
  }
  return x.size() <=> y.size();
}

}  // namespace

std::strong_ordering operator<=>(const Edn& left, const Edn& right) {
  const Edn* a = &left;
  const Edn* b = &right;
  for (;;) {
    auto c = a->order_class() <=> b->order_class();
    if (c != 0) return c;
    switch (a->kind()) {
      case Edn::Kind::Nil: return std::strong_ordering::equal;
      case Edn::Kind::Bool: return *a->get_if<bool>() <=> *b->get_if<bool>();
      case Edn::Kind::Integer: return *a->get_if<std::int64_t>() <=> *b->get_if<std::int64_t>();
      case Edn::Kind::Float: return float_order(*a->get_if<double>(), *b->get_if<double>());
      case Edn::Kind::Char: return *a->get_if<char32_t>() <=> *b->get_if<char32_t>();
      case Edn::Kind::String: return a->get_if<EdnString>()->text <=> b->get_if<EdnString>()->text;
      case Edn::Kind::Keyword: return a->get_if<EdnKeyword>()->text <=> b->get_if<EdnKeyword>()->text;
      case Edn::Kind::Symbol: return a->get_if<EdnSymbol>()->text <=> b->get_if<EdnSymbol>()->text;
      case Edn::Kind::List:
      case Edn::Kind::Vector: return seq_order(*a->sequence(), *b->sequence());
      case Edn::Kind::Map: return map_order(*a->get_if<EdnMap>(), *b->get_if<EdnMap>());
      case Edn::Kind::Set: return set_order(*a->get_if<EdnSet>(), *b->get_if<EdnSet>());
      case Edn::Kind::Tagged: {
        const auto& ta = *a->get_if<EdnTagged>();
        const auto& tb = *b->get_if<EdnTagged>();
        c = ta.tag.text <=> tb.tag.text;
        if (c != 0) return c;
        a = &*ta.value;
        b = &*tb.value;
        continue;
      }
    }
    return std::strong_ordering::equal;
  }
}

// ---------------------------------------------------------------- tables

// Small tables are searched linearly; from kSmall entries on an open-addressed
// index of (hash high half, position + 1) words is kept, at most half full.
// The index block holds the seed at [0] and the slot count at [1].
struct TableAccess {
  static constexpr std::size_t kSmall = 8;

  template <class Items, class KeyOf, class Probe>
  static std::optional<std::size_t> find(const detail::TableIndex& index, const Items& items, KeyOf key_of,
                                         const Probe& probe) {
    if (items.empty()) return std::nullopt;
    if (!index.p_) {
      for (std::size_t i = 0; i < items.size(); ++i)
        if (key_of(items[i]) == probe) return i;
      return std::nullopt;
    }
    const std::uint64_t* slots = index.p_ + 2;
    std::uint64_t h = table_hash(index.p_[0], probe);
    std::uint64_t tag = h >> 32;
    std::size_t mask = index.p_[1] - 1;
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      std::uint64_t w = slots[slot];
      if (w == 0) return std::nullopt;
      if ((w >> 32) == tag) {
        std::size_t i = (w & 0xFFFFFFFFu) - 1;
        if (key_of(items[i]) == probe) return i;
      }
    }
  }

  static void place(std::uint64_t* block, std::uint64_t h, std::size_t i) {
    std::uint64_t* slots = block + 2;
    std::size_t mask = block[1] - 1;
    std::size_t slot = h & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = ((h >> 32) << 32) | (i + 1);
  }

  // Called after items.back() was appended.
  template <class Items, class KeyOf>
  static void added(detail::TableIndex& index, const Items& items, KeyOf key_of) {
    std::size_t n = items.size();
    if (!index.p_ && n <= kSmall) return;
    if (!index.p_ || n * 2 > index.p_[1]) {
      std::uint64_t seed = index.p_ ? index.p_[0] : fresh_seed();
      std::size_t cap = 32;
      while (cap < n * 4) cap *= 2;
      auto* block = new std::uint64_t[cap + 2]();
      block[0] = seed;
      block[1] = cap;
      delete[] std::exchange(index.p_, block);
      for (std::size_t i = 0; i < n; ++i) place(block, table_hash(seed, key_of(items[i])), i);
      return;
    }
    place(index.p_, table_hash(index.p_[0], key_of(items.back())), n - 1);
  }

  static const Edn& map_key(const EdnMap::Entry& e) { return e.first; }
  static const Edn& set_key(const Edn& e) { return e; }

  template <class Probe>
  static const Edn* map_get(const EdnMap& m, const Probe& p) {
    auto i = find(m.index_, m.entries_, map_key, p);
    return i ? &m.entries_[*i].second : nullptr;
  }
  static std::optional<std::size_t> map_find(const EdnMap& m, const Edn& k) {
    return find(m.index_, m.entries_, map_key, k);
  }
  static void map_push(EdnMap& m, Edn&& k, Edn&& v) {
    m.entries_.emplace_back(std::move(k), std::move(v));
    added(m.index_, m.entries_, map_key);
  }
  static void map_fill(EdnMap& m, std::span<Edn> items) {
    m.entries_.reserve(items.size() / 2);
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) m.entries_.emplace_back(std::move(items[i]), std::move(items[i + 1]));
    added(m.index_, m.entries_, map_key);
  }
  static void set_fill(EdnSet& s, std::span<Edn> items) {
    s.members_.reserve(items.size());
    for (auto& e : items) s.members_.push_back(std::move(e));
    added(s.index_, s.members_, set_key);
  }
  static Edn& map_value(EdnMap& m, std::size_t i) { return m.entries_[i].second; }
  static void map_reserve(EdnMap& m, std::size_t n) { m.entries_.reserve(n); }

  static bool set_contains(const EdnSet& s, const Edn& v) {
    return find(s.index_, s.members_, set_key, v).has_value();
  }
  static void set_push(EdnSet& s, Edn&& v) {
    s.members_.push_back(std::move(v));
    added(s.index_, s.members_, set_key);
  }
  static void set_reserve(EdnSet& s, std::size_t n) { s.members_.reserve(n); }
};

EdnMap detail::map_of_distinct(std::span<Edn> items) {
  EdnMap m;
  TableAccess::map_fill(m, items);
  return m;
}

EdnSet detail::set_of_distinct(std::span<Edn> items) {
  EdnSet s;
  TableAccess::set_fill(s, items);
  return s;
}

std::uint64_t* detail::TableIndex::clone(const std::uint64_t* p) {
  auto* q = new std::uint64_t[p[1] + 2];
  std::memcpy(q, p, (p[1] + 2) * sizeof(std::uint64_t));
  return q;
}

EdnMap EdnMap::with_capacity(std::size_t n) {
  EdnMap m;
  TableAccess::map_reserve(m, n);
  return m;
}

std::optional<Edn> EdnMap::insert(Edn key, Edn value) {
  if (auto i = TableAccess::map_find(*this, key)) {
    Edn old = std::move(TableAccess::map_value(*this, *i));
    TableAccess::map_value(*this, *i) = std::move(value);
    return old;
  }
  TableAccess::map_push(*this, std::move(key), std::move(value));
  return std::nullopt;
}

bool EdnMap::try_insert(Edn&& key, Edn&& value) {
  if (TableAccess::map_find(*this, key)) return false;
  TableAccess::map_push(*this, std::move(key), std::move(value));
  return true;
}

const Edn* EdnMap::get_keyword(std::string_view name) const {
  return TableAccess::map_get(*this, EdnKeyRef::keyword(name));
}
const Edn* EdnMap::get_ref(const EdnKeyRef& key) const { return TableAccess::map_get(*this, key); }
const Edn* EdnMap::get(const Edn& key) const { return TableAccess::map_get(*this, key); }

EdnSet EdnSet::with_capacity(std::size_t n) {
  EdnSet s;
  TableAccess::set_reserve(s, n);
  return s;
}

bool EdnSet::insert(Edn value) {
  if (TableAccess::set_contains(*this, value)) return false;
  TableAccess::set_push(*this, std::move(value));
  return true;
}

bool EdnSet::contains(const Edn& value) const { return TableAccess::set_contains(*this, value); }

}  // namespace vesk::edn
