/*
 * Implements the Edn value type: its texts, copying, hashing, ordering, and the map and set tables
 * built on them. Lookups take either a whole Edn or a borrowed EdnKeyRef, so both must hash alike
 * and agree on equality, with the class numbers as their common ground. Maps and sets keep entries
 * in a vector by insertion and add a hash index of positions once they grow. Hashing, comparison
 * and copying walk nested values on explicit stacks, and destruction limits its recursion and
 * queues the rest, so deep values do not exhaust the call stack.
 */
#include "vesk/edn/edn.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <random>
#include <unordered_map>

namespace vesk::edn {

// Values are kept small: every element of every collection is an Edn.
static_assert(sizeof(EdnText) == 2 * sizeof(void*));
static_assert(sizeof(Edn) <= 5 * sizeof(void*));

// ---------------------------------------------------------------- texts

EdnText EdnText::owned(std::string_view s) {
  // An empty text stays in its default state and allocates nothing.
  EdnText t;
  if (s.empty()) return t;
  char* p = new char[s.size()];
  std::memcpy(p, s.data(), s.size());
  t.p_ = p;
  // Ownership is a flag bit kept in the same word as the length, which is how the text stays at
  // two words; read the length through size(), not from n_.
  t.n_ = s.size() | kOwned;
  return t;
}

// Replaces a pointer shared with another text by a private copy of the bytes. The old pointer is
// not freed here, so it must belong to something else on entry.
void EdnText::copy_owned() {
  char* p = new char[size()];
  std::memcpy(p, p_, size());
  p_ = p;
}

std::string_view EdnKeyword::name() const noexcept {
  std::string_view s = text.str();
  // The part after the last slash is the name: a/b gives b. A slash at position 0 separates
  // nothing, so such a text is returned whole.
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

// Copies a chain of tags in a loop instead of one constructor call per tag. For #a #b 1, `tag`
// takes a, `tags` collects b, the 1 is copied, and the value is rebuilt outwards from it.
EdnTagged::EdnTagged(const EdnTagged& o) : tag(o.tag), value() {
  std::vector<const EdnSymbol*> tags;
  const Edn* cur = &*o.value;
  while (const auto* t = cur->get_if<EdnTagged>()) {
    tags.push_back(&t->tag);
    cur = &*t->value;
  }
  Edn inner = *cur;  // not tagged: copying recurses only into collections
  // Runs in reverse because `tags` was filled from the outside in, while wrapping has to start at
  // the innermost tag.
  for (auto it = tags.rbegin(); it != tags.rend(); ++it) inner = Edn(EdnTagged(**it, std::move(inner)));
  *value = std::move(inner);
}

// The copy is finished before anything is overwritten, so `o` may lie inside this value, and a
// failed allocation leaves it unchanged.
EdnTagged& EdnTagged::operator=(const EdnTagged& o) {
  if (this != &o) {
    EdnTagged copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// ---------------------------------------------------------------- kinds

const char* Edn::kind_name() const noexcept {
  // Indexed by the variant's alternative number, so the names must stay in the order of the
  // alternatives.
  static constexpr const char* names[] = {"nil",    "bool", "int",    "float", "char", "string", "keyword",
                                          "symbol", "list", "vector", "map",   "set",  "tagged"};
  return names[v_.index()];
}

namespace {
// Rank of each alternative when kinds differ. List and vector share 10, which lets (1 2) equal [1
// 2], whereas integer and float differ, so 1 and 1.0 are unequal. The hash feeds below use the
// same numbers and have to change together with these.
constexpr std::uint8_t kOrderClass[] = {0, 1, 2, 4, 6, 7, 8, 9, 10, 10, 11, 12, 13};
}

std::uint8_t Edn::order_class() const noexcept { return kOrderClass[v_.index()]; }

// Gives lists and vectors one common view of their items; null for every other kind.
const std::vector<Edn>* Edn::sequence() const noexcept {
  if (const auto* l = get_if<EdnList>()) return &l->items;
  if (const auto* v = get_if<EdnVector>()) return &v->items;
  return nullptr;
}

// Makes a probe that borrows from `v`: the map, set and inner pointers refer into it, so `v` must
// outlive the result and stay unchanged.
EdnKeyRef EdnKeyRef::of(const Edn& v) {
  EdnKeyRef r;
  // The cast requires EdnKeyRef::Kind to number its kinds as Edn::Kind does.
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
  // The added bit 8 makes a byte of 0 enter the mix as 0x100 and not as a zero word.
  void u8(std::uint8_t v) { mix(0x100u | v); }
  void u32(std::uint32_t v) { mix(v); }
  void u64(std::uint64_t v) { mix(v); }
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t rest = n;
    while (rest >= 8) {
      std::uint64_t w;
      // memcpy because the text may start at an address not aligned for 64-bit reads. The words
      // are in host byte order, which is enough for hashes that stay within the process.
      std::memcpy(&w, p, 8);
      mix(w);
      p += 8;
      rest -= 8;
    }
    // The last word holds the low byte of the length on top and up to seven leftover bytes below.
    // Ten bytes give one full word, then a word with 10 on top and two bytes. It is mixed even for
    // an empty text.
    std::uint64_t w = static_cast<std::uint64_t>(n) << 56;
    for (std::size_t i = 0; i < rest; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    mix(w);
  }
  // Spreads the state over all 64 bits, since a lookup takes its slot from the low bits and its
  // tag from the high half. The hasher itself is not changed.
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
  // Rotating and multiplying at each step makes the result depend on the order of the words.
  void mix(std::uint64_t w) { s_ = std::rotl(s_ ^ w, 29) * 0x9E3779B97F4A7C15ULL; }
  std::uint64_t s_;
};

// Shared by the value feed and the probe feed, so a text hashes the same from either side.
template <class H>
void feed_text(H& h, std::uint8_t cls, std::string_view s) {
  h.u8(cls);
  h.bytes(s.data(), s.size());
  h.u8(255);
}

// The hash feed of a value, in a loop over an explicit stack. A map or a set
// feeds its class, its size and the XOR of the SipHash digests of its entries
// (key then value) or members, so its feed does not depend on storage order;
// each entry's digest is taken by a sub-hasher on the stack.
template <class H>
class Feeder {
 public:
  explicit Feeder(H& root) : root_(root) {}

  void value(const Edn& v) {
    visit(v);
    run();
  }
  // Repeats what visit() feeds for a list or vector, for callers that hold only a span of items.
  void seq(std::span<const Edn> items) {
    sink([&](auto& h) {
      h.u8(10);
      h.u64(items.size());
    });
    if (!items.empty()) frames_.push_back({Frame::Seq, items.data(), nullptr, nullptr, items.size(), 0, 0});
    run();
  }
  void map(const EdnMap& m) {
    open_map(m);
    run();
  }
  void set(const EdnSet& m) {
    open_set(m);
    run();
  }

 private:
  // One open collection. Only the pointer that belongs to `kind` is set.
  struct Frame {
    enum Kind : std::uint8_t { Seq, Map, Set } kind;
    const Edn* items;
    const EdnMap* map;
    const EdnSet* set;
    std::size_t n;  // items, or slots (two per map entry)
    std::size_t i;  // the next item or slot
    // XOR of the digests of the entries finished so far; unused for sequences.
    std::uint64_t x;
  };

  // Sends a feed to the innermost open entry's sub-hasher, or to the root when no map or set is
  // open. `f` is generic because the root need not be a Hasher.
  template <class F>
  void sink(F&& f) {
    if (subs_.empty())
      f(root_);
    else
      f(subs_.back());
  }

  void open_map(const EdnMap& m) {
    sink([&](auto& h) {
      h.u8(11);
      h.u64(m.size());
    });
    // An empty map feeds the 0 that an XOR over no entries yields, without opening a frame that
    // has nothing to visit.
    if (m.empty())
      sink([](auto& h) { h.u64(0); });
    else
      frames_.push_back({Frame::Map, nullptr, &m, nullptr, 2 * m.size(), 0, 0});
  }
  void open_set(const EdnSet& m) {
    sink([&](auto& h) {
      h.u8(12);
      h.u64(m.size());
    });
    if (m.empty())
      sink([](auto& h) { h.u64(0); });
    else
      frames_.push_back({Frame::Set, nullptr, nullptr, &m, m.size(), 0, 0});
  }

  // Feeds a scalar (after its tags) at once; opens a frame for a collection.
  void visit(const Edn& value) {
    const Edn* v = &value;
    // Tags are fed from the outside in, ahead of the value they wrap, and take no frame.
    while (const auto* t = v->get_if<EdnTagged>()) {
      sink([&](auto& h) { feed_text(h, 13, t->tag.text); });
      v = &*t->value;
    }
    switch (v->kind()) {
      case Edn::Kind::Nil: sink([](auto& h) { h.u8(0); }); return;
      case Edn::Kind::Bool:
        sink([&](auto& h) {
          h.u8(1);
          h.u8(*v->get_if<bool>() ? 1 : 0);
        });
        return;
      case Edn::Kind::Integer:
        sink([&](auto& h) {
          h.u8(2);
          h.u64(static_cast<std::uint64_t>(*v->get_if<std::int64_t>()));
        });
        return;
      case Edn::Kind::Float:
        sink([&](auto& h) {
          h.u8(4);
          // Feeds the bit pattern, in step with equality: 0.0 and -0.0 are different keys, and a
          // NaN matches the same NaN.
          h.u64(std::bit_cast<std::uint64_t>(*v->get_if<double>()));
        });
        return;
      case Edn::Kind::Char:
        sink([&](auto& h) {
          h.u8(6);
          h.u32(static_cast<std::uint32_t>(*v->get_if<char32_t>()));
        });
        return;
      case Edn::Kind::String: sink([&](auto& h) { feed_text(h, 7, v->get_if<EdnString>()->text); }); return;
      case Edn::Kind::Keyword: sink([&](auto& h) { feed_text(h, 8, v->get_if<EdnKeyword>()->text); }); return;
      case Edn::Kind::Symbol: sink([&](auto& h) { feed_text(h, 9, v->get_if<EdnSymbol>()->text); }); return;
      case Edn::Kind::List:
      case Edn::Kind::Vector: {
        const auto& items = *v->sequence();
        sink([&](auto& h) {
          h.u8(10);
          h.u64(items.size());
        });
        if (!items.empty()) frames_.push_back({Frame::Seq, items.data(), nullptr, nullptr, items.size(), 0, 0});
        return;
      }
      case Edn::Kind::Map: open_map(*v->get_if<EdnMap>()); return;
      case Edn::Kind::Set: open_set(*v->get_if<EdnSet>()); return;
      case Edn::Kind::Tagged: return;  // not reached: tags were followed above
    }
  }

  void run() {
    while (!frames_.empty()) {
      // This reference dies as soon as visit() pushes a frame, so the code below advances `i`
      // before visiting and does not touch `f` afterwards.
      Frame& f = frames_.back();
      if (f.kind == Frame::Seq) {
        if (f.i == f.n) {
          frames_.pop_back();
          continue;
        }
        visit(f.items[f.i++]);
        continue;
      }
      // A map or a set: an entry is complete when its slots are fed.
      const std::size_t per = f.kind == Frame::Map ? 2 : 1;
      // Back at an entry boundary, with everything nested in the previous entry popped, its
      // sub-hasher is complete. A map with one entry opens a sub-hasher at slot 0, feeds the value
      // at slot 1, and folds in the digest when `i` is 2.
      if (f.i != 0 && f.i % per == 0) {
        f.x ^= subs_.back().digest();
        subs_.pop_back();
      }
      if (f.i == f.n) {
        const std::uint64_t x = f.x;
        // The frame is popped before the XOR is fed; by now this collection's last sub-hasher is
        // gone too, so the XOR goes to the enclosing entry or the root.
        frames_.pop_back();
        sink([&](auto& h) { h.u64(x); });
        continue;
      }
      const std::size_t slot = f.i++;
      if (slot % per == 0) subs_.emplace_back();
      if (f.kind == Frame::Set) {
        visit(f.set->members()[slot]);
      } else {
        // Even slots are keys and odd slots values: slot 5 is the value of entry 2.
        const auto& e = f.map->entries()[slot / 2];
        visit(slot % 2 == 0 ? e.first : e.second);
      }
    }
  }

  H& root_;
  std::vector<Frame> frames_;
  // One hasher for each map or set entry now being fed, the innermost last.
  std::vector<Hasher> subs_;
};

template <class H>
void feed(H& h, const Edn& value) {
  Feeder<H>(h).value(value);
}

// Must feed exactly what Feeder::visit feeds for an equal Edn. Stored keys are hashed through that
// path and borrowed probes through this one, so any difference makes lookups miss keys that are
// present.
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
    case K::Vector: Feeder<H>(h).seq(r.items); return;
    case K::Map: Feeder<H>(h).map(*r.map); return;
    case K::Set: Feeder<H>(h).set(*r.set); return;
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

// Gives each new index its own seed, so two tables do not share one slot order. The steps applied
// to the counter are all reversible, so different counts give different seeds.
std::uint64_t fresh_seed() {
  static const std::uint64_t process_seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ 0x243F6A8885A308D3ULL;
  }();
  // Relaxed order is enough: only the uniqueness of the count matters, not its timing against
  // other memory.
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t c = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t x = process_seed ^ (c * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 29;
  return x;
}

}  // namespace

// Runs the same walk as the table hash, with the caller's Hasher in place of a seeded TableHasher.
void Edn::hash_feed(Hasher& h) const { feed(h, *this); }

// ---------------------------------------------------------------- equality and order

namespace {

// Orders doubles by their bits read as signed integers. Negative ones have their lower 63 bits
// flipped, since a larger magnitude must sort lower: -0.0 becomes -1, just below the 0 of 0.0.
// NaNs get a place too, and only identical bits compare equal.
std::strong_ordering float_order(double x, double y) {
  auto key = [](double d) {
    auto i = std::bit_cast<std::int64_t>(d);
    if (i < 0) i ^= INT64_MAX;
    return i;
  };
  return key(x) <=> key(y);
}

// Depends on the four collection kinds being consecutive in the enumeration.
bool is_collection(const Edn& v) { return v.kind() >= Edn::Kind::List && v.kind() <= Edn::Kind::Set; }

// A key (member) that may hold collections: comparing two of them may need
// the sorted orders of maps and sets inside them.
bool may_nest(const Edn& v) { return is_collection(v) || v.kind() == Edn::Kind::Tagged; }

// Equality (`eq_only`) or the total order of two values, in a loop over an
// explicit stack of element lists compared in lexicographic order. Under
// `eq_only` any unequal result stands for "unequal".
//
// Maps and sets compare by their entries (members) in sorted order. Sorting
// compares sibling keys, which may hold maps and sets needing their own sorted
// orders: those are computed first, innermost first (post-order, on an
// explicit stack), and kept in `orders` for the whole comparison, so sorting
// never nests another sort and the call depth stays bounded at any depth.
class Comparer {
 public:
  // Sorted entries (key, value, key, value ...) of a map, members of a set.
  using Orders = std::unordered_map<const void*, std::vector<const Edn*>>;

  // A comparer started from within a sort is handed the outer one's `orders` and so reuses what is
  // already sorted; a top-level one uses its own.
  explicit Comparer(bool eq_only, Orders* orders = nullptr)
      : eq_only_(eq_only), orders_(orders != nullptr ? orders : &own_) {}
  // Not copyable, because orders_ may point at this object's own_.
  Comparer(const Comparer&) = delete;
  Comparer& operator=(const Comparer&) = delete;

  // visit() answers equal both when the values are equal and when it only opened a frame, so run()
  // has to settle the rest.
  std::strong_ordering values(const Edn& a, const Edn& b) {
    auto c = visit(&a, &b);
    return c != 0 ? c : run();
  }
  std::strong_ordering seqs(std::span<const Edn> a, std::span<const Edn> b) {
    auto c = open_seq(a, b);
    return c != 0 ? c : run();
  }
  std::strong_ordering maps(const EdnMap& a, const EdnMap& b) {
    auto c = open_map(a, b);
    return c != 0 ? c : run();
  }
  std::strong_ordering sets(const EdnSet& a, const EdnSet& b) {
    auto c = open_set(a, b);
    return c != 0 ? c : run();
  }

 private:
  static constexpr auto kEqual = std::strong_ordering::equal;
  // Stands for any difference under eq_only; its direction means nothing and must not be used for
  // sorting.
  static constexpr auto kUnequal = std::strong_ordering::less;

  // Two element lists: spans of values, or lists of pointers.
  struct Frame {
    // Sequences use a and b, which point at contiguous items; sorted maps and sets use pa and pb.
    // `pointers` says which pair is filled.
    const Edn* a = nullptr;
    const Edn* b = nullptr;
    std::vector<const Edn*> pa, pb;
    std::size_t n = 0, m = 0, i = 0;
    bool pointers = false;
  };

  std::strong_ordering open_seq(std::span<const Edn> a, std::span<const Edn> b) {
    // Equality can stop at a length mismatch, but an order cannot: [2] sorts after [1 5] on its
    // first item.
    if (eq_only_ && a.size() != b.size()) return kUnequal;
    // With one side empty the lengths decide, so no frame is pushed.
    if (a.empty() || b.empty()) return a.size() <=> b.size();
    Frame f;
    f.a = a.data();
    f.b = b.data();
    f.n = a.size();
    f.m = b.size();
    frames_.push_back(std::move(f));
    return kEqual;
  }
  std::strong_ordering open_lists(std::vector<const Edn*> a, std::vector<const Edn*> b) {
    if (a.empty() || b.empty()) return a.size() <=> b.size();
    Frame f;
    f.n = a.size();
    f.m = b.size();
    f.pa = std::move(a);
    f.pb = std::move(b);
    f.pointers = true;
    frames_.push_back(std::move(f));
    return kEqual;
  }
  std::strong_ordering open_map(const EdnMap& a, const EdnMap& b) {
    if (eq_only_) {
      if (a.size() != b.size()) return kUnequal;
      // Keys that are no collections are found by lookup; the values then
      // compare pairwise.
      bool flat = true;
      // Looking up a key that is a collection would start a whole comparison inside this one, so
      // lookup is used only when the keys are scalars.
      for (const auto& [k, v] : a) flat = flat && !is_collection(k) && k.kind() != Edn::Kind::Tagged;
      if (flat) {
        std::vector<const Edn*> pa, pb;
        pa.reserve(a.size());
        pb.reserve(a.size());
        for (const auto& [k, v] : a) {
          // Sizes match and keys within a map are distinct, so finding each key of `a` in `b`
          // proves that the key sets are equal; only the values remain to be compared.
          const Edn* w = b.get(k);
          if (w == nullptr) return kUnequal;
          pa.push_back(&v);
          pb.push_back(w);
        }
        return open_lists(std::move(pa), std::move(pb));
      }
    }
    // order_of returns references to the cached lists, and open_lists takes its arguments by
    // value, so the frame gets copies and the cache stays intact.
    return open_lists(order_of(a), order_of(b));
  }
  std::strong_ordering open_set(const EdnSet& a, const EdnSet& b) {
    if (eq_only_) {
      if (a.size() != b.size()) return kUnequal;
      bool flat = true;
      for (const auto& m : a) flat = flat && !is_collection(m) && m.kind() != Edn::Kind::Tagged;
      if (flat) {
        // With equal sizes and distinct members, containment in one direction is enough, and no
        // frame is needed.
        for (const auto& m : a)
          if (!b.contains(m)) return kUnequal;
        return kEqual;
      }
    }
    return open_lists(order_of(a), order_of(b));
  }

  // The elements of `c` in sorted order, computed once per comparison.
  template <class C>
  const std::vector<const Edn*>& order_of(const C& c) {
    // Keyed by the container's address, which holds because the compared values do not move during
    // the comparison.
    if (auto it = orders_->find(&c); it != orders_->end()) return it->second;
    // Scalar keys need no preparation, as comparing them asks for no further sorted order.
    if (std::ranges::any_of(keys_of(c), [](const Edn* k) { return may_nest(*k); })) prepare_inside(c);
    auto sorted = sort(c);
    // The reference stays valid when later insertions rehash the table, since unordered_map does
    // not move its elements.
    return orders_->insert_or_assign(&c, std::move(sorted)).first->second;
  }

  static std::vector<const Edn*> keys_of(const EdnMap& m) {
    std::vector<const Edn*> out;
    out.reserve(m.size());
    for (const auto& e : m.entries()) out.push_back(&e.first);
    return out;
  }
  static std::vector<const Edn*> keys_of(const EdnSet& s) {
    std::vector<const Edn*> out;
    out.reserve(s.size());
    for (const auto& e : s.members()) out.push_back(&e);
    return out;
  }

  // Sorts with comparisons that share `orders` (which, once prepare_inside ran,
  // hold every map and set the keys contain).
  std::strong_ordering sub_order(const Edn& x, const Edn& y) { return Comparer(false, orders_).values(x, y); }
  std::vector<const Edn*> sort(const EdnMap& m) {
    std::vector<const EdnMap::Entry*> order;
    order.reserve(m.size());
    for (const auto& e : m.entries()) order.push_back(&e);
    // Ties by value: keys of one map are distinct, so this is only a guard.
    std::ranges::stable_sort(order, [this](const EdnMap::Entry* x, const EdnMap::Entry* y) {
      auto c = sub_order(x->first, y->first);
      if (c != 0) return c < 0;
      return sub_order(x->second, y->second) < 0;
    });
    std::vector<const Edn*> out;
    // Keys and values alternate, so two maps compare by first key, then its value, then the next
    // key: {:a 1 :b 5} and {:a 2} are decided by the values 1 and 2.
    out.reserve(2 * order.size());
    for (const auto* e : order) {
      out.push_back(&e->first);
      out.push_back(&e->second);
    }
    return out;
  }
  std::vector<const Edn*> sort(const EdnSet& s) {
    std::vector<const Edn*> out = keys_of(s);
    std::ranges::stable_sort(out, [this](const Edn* x, const Edn* y) { return sub_order(*x, *y) < 0; });
    return out;
  }

  // The sorted orders of every map and set inside the keys of `c` (members),
  // innermost first.
  template <class C>
  void prepare_inside(const C& c) {
    // The flag is false on the first meeting with a collection and true once its children are on
    // the stack above it; its own sort waits for the second pop.
    std::vector<std::pair<const Edn*, bool>> work;  // value, children pushed
    for (const Edn* k : keys_of(c)) work.emplace_back(k, false);
    while (!work.empty()) {
      auto [v, expanded] = work.back();
      work.pop_back();
      while (const auto* t = v->get_if<EdnTagged>()) v = &*t->value;
      if (!is_collection(*v)) continue;
      if (!expanded) {
        // Goes back before the children are pushed, so that it comes off after all of them.
        work.emplace_back(v, true);
        if (const auto* items = v->sequence()) {
          for (const auto& e : *items) work.emplace_back(&e, false);
        } else if (const auto* m = v->get_if<EdnMap>()) {
          // Values are followed as well as keys, because comparing two maps that serve as keys
          // also compares their values.
          for (const auto& [k, x] : m->entries()) {
            work.emplace_back(&k, false);
            work.emplace_back(&x, false);
          }
        } else {
          for (const auto& e : v->get_if<EdnSet>()->members()) work.emplace_back(&e, false);
        }
        continue;
      }
      if (const auto* m = v->get_if<EdnMap>()) {
        // Everything nested in this map is in `orders_` by now, so the comparisons in sort() find
        // their orders ready. The same container can turn up again, hence the lookup first.
        if (!orders_->contains(m)) orders_->emplace(m, sort(*m));
      } else if (const auto* s = v->get_if<EdnSet>()) {
        if (!orders_->contains(s)) orders_->emplace(s, sort(*s));
      }
    }
  }

  // Compares two scalars at once (after their tags); opens a frame for two
  // collections.
  std::strong_ordering visit(const Edn* a, const Edn* b) {
    for (;;) {
      // Equal classes mean equal kinds, or a list against a vector. That is why the get_if results
      // for `b` below can be dereferenced without a test.
      auto c = a->order_class() <=> b->order_class();
      if (c != 0) return c;
      switch (a->kind()) {
        case Edn::Kind::Nil: return kEqual;
        case Edn::Kind::Bool: return *a->get_if<bool>() <=> *b->get_if<bool>();
        case Edn::Kind::Integer: return *a->get_if<std::int64_t>() <=> *b->get_if<std::int64_t>();
        case Edn::Kind::Float: return float_order(*a->get_if<double>(), *b->get_if<double>());
        case Edn::Kind::Char: return *a->get_if<char32_t>() <=> *b->get_if<char32_t>();
        case Edn::Kind::String: return a->get_if<EdnString>()->text <=> b->get_if<EdnString>()->text;
        case Edn::Kind::Keyword: return a->get_if<EdnKeyword>()->text <=> b->get_if<EdnKeyword>()->text;
        case Edn::Kind::Symbol: return a->get_if<EdnSymbol>()->text <=> b->get_if<EdnSymbol>()->text;
        case Edn::Kind::List:
        case Edn::Kind::Vector: return open_seq(*a->sequence(), *b->sequence());
        case Edn::Kind::Map: return open_map(*a->get_if<EdnMap>(), *b->get_if<EdnMap>());
        case Edn::Kind::Set: return open_set(*a->get_if<EdnSet>(), *b->get_if<EdnSet>());
        case Edn::Kind::Tagged: {
          const auto& ta = *a->get_if<EdnTagged>();
          const auto& tb = *b->get_if<EdnTagged>();
          c = ta.tag.text <=> tb.tag.text;
          if (c != 0) return c;
          // Equal tags step into both values within the loop, so a long chain of tags adds no
          // calls and no frames.
          a = &*ta.value;
          b = &*tb.value;
          continue;
        }
      }
      return kEqual;
    }
  }

  std::strong_ordering run() {
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.i < f.n && f.i < f.m) {
        // Advanced first, and `x` and `y` are fetched before visit(), because a pushed frame may
        // move `f`.
        const std::size_t i = f.i++;
        const Edn* x = f.pointers ? f.pa[i] : f.a + i;
        const Edn* y = f.pointers ? f.pb[i] : f.b + i;
        auto c = visit(x, y);  // may push a frame
        if (c != 0) return c;
        continue;
      }
      // All shared positions were equal, so the shorter list sorts first: [1] comes before [1 2].
      auto c = f.n <=> f.m;
      frames_.pop_back();
      if (c != 0) return c;
    }
    return kEqual;
  }

  bool eq_only_;
  Orders own_;
  // Refers to own_ or to the table of the comparer that started this one.
  Orders* orders_;
  std::vector<Frame> frames_;
};

}  // namespace

bool operator==(const Edn& a, const Edn& b) { return Comparer(true).values(a, b) == 0; }

// Compares a stored key with a borrowed probe. It has to accept the same pairs as Edn equality, or
// a lookup would depend on which form of key was used.
bool operator==(const Edn& a, const EdnKeyRef& r) {
  using K = EdnKeyRef::Kind;
  switch (r.kind) {
    case K::Nil: return a.kind() == Edn::Kind::Nil;
    case K::Bool: return a.kind() == Edn::Kind::Bool && *a.get_if<bool>() == r.boolean;
    case K::Integer: return a.kind() == Edn::Kind::Integer && *a.get_if<std::int64_t>() == r.integer;
    case K::Float:
      // Compares bits, unlike == on doubles, so a NaN key can be found again and -0.0 does not
      // match 0.0.
      return a.kind() == Edn::Kind::Float &&
             std::bit_cast<std::uint64_t>(*a.get_if<double>()) == std::bit_cast<std::uint64_t>(r.float_);
    case K::Char: return a.kind() == Edn::Kind::Char && *a.get_if<char32_t>() == r.character;
    case K::String: return a.kind() == Edn::Kind::String && a.get_if<EdnString>()->text.str() == r.text;
    case K::Keyword: return a.kind() == Edn::Kind::Keyword && a.get_if<EdnKeyword>()->text.str() == r.text;
    case K::Symbol: return a.kind() == Edn::Kind::Symbol && a.get_if<EdnSymbol>()->text.str() == r.text;
    case K::List:
    case K::Vector: {
      // Null unless `a` is a list or a vector; either of them matches either kind of probe.
      const auto* s = a.sequence();
      return s && Comparer(true).seqs(*s, r.items) == 0;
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

bool operator==(const EdnMap& a, const EdnMap& b) { return Comparer(true).maps(a, b) == 0; }
bool operator==(const EdnSet& a, const EdnSet& b) { return Comparer(true).sets(a, b) == 0; }

std::strong_ordering operator<=>(const Edn& a, const Edn& b) { return Comparer(false).values(a, b); }

// ---------------------------------------------------------------- tables

// Small tables are searched linearly; from kSmall entries on an open-addressed
// index of (hash high half, position + 1) words is kept, at most half full.
// The index block holds the seed at [0] and the slot count at [1].
struct TableAccess {
  // The largest size searched without an index: added() builds one when the ninth entry arrives.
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
    // The slot count is a power of two, so the mask replaces a remainder.
    std::size_t mask = index.p_[1] - 1;
    // Probing ends because added() keeps at least half of the slots empty, and a zero word stops
    // the search.
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
      std::uint64_t w = slots[slot];
      if (w == 0) return std::nullopt;
      // Comparing the stored high half of the hash first skips most full key comparisons. A match
      // can still be chance, so the key itself decides.
      if ((w >> 32) == tag) {
        std::size_t i = (w & 0xFFFFFFFFu) - 1;
        if (key_of(items[i]) == probe) return i;
      }
    }
  }

  // Puts position `i` into the first free slot without looking for an equal key. The position is
  // stored plus one so that entry 0 is not mistaken for an empty slot, and it has to fit the low
  // 32 bits.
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
      // A rebuilt index keeps its seed, but the keys are hashed again, because the slots store
      // only the high half and a slot number comes from the low bits.
      std::uint64_t seed = index.p_ ? index.p_[0] : fresh_seed();
      std::size_t cap = 32;
      while (cap < n * 4) cap *= 2;
      // The trailing parentheses zero the block, which marks every slot as empty.
      auto* block = new std::uint64_t[cap + 2]();
      block[0] = seed;
      block[1] = cap;
      delete[] std::exchange(index.p_, block);
      // Covers the newly appended entry too, hence the return without a separate place().
      for (std::size_t i = 0; i < n; ++i) place(block, table_hash(seed, key_of(items[i])), i);
      return;
    }
    place(index.p_, table_hash(index.p_[0], key_of(items.back())), n - 1);
  }

  static const Edn& map_key(const EdnMap::Entry& e) { return e.first; }
  static const Edn& set_key(const Edn& e) { return e; }

  template <class Probe>
  static const Edn* map_get(const EdnMap& m, const Probe& p) {
    // The returned pointer refers into the entry vector, so a later insertion may invalidate it.
    auto i = find(m.index_, m.entries_, map_key, p);
    return i ? &m.entries_[*i].second : nullptr;
  }
  static std::optional<std::size_t> map_find(const EdnMap& m, const Edn& k) {
    return find(m.index_, m.entries_, map_key, k);
  }
  // Callers look the key up first; a duplicate pushed here would be stored a second time.
  static void map_push(EdnMap& m, Edn&& k, Edn&& v) {
    m.entries_.emplace_back(std::move(k), std::move(v));
    added(m.index_, m.entries_, map_key);
  }
  // Takes keys and values alternately, which must have distinct keys. One call to added() at the
  // end suffices for a map that was empty: with more than kSmall entries it indexes them all at
  // once, otherwise it does nothing.
  static void map_fill(EdnMap& m, std::span<Edn> items) {
    m.entries_.reserve(items.size() / 2);
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      m.entries_.emplace_back(std::move(items[i]), std::move(items[i + 1]));
    added(m.index_, m.entries_, map_key);
  }
  static void set_fill(EdnSet& s, std::span<Edn> items) {
    s.members_.reserve(items.size());
    for (auto& e : items) s.members_.push_back(std::move(e));
    added(s.index_, s.members_, set_key);
  }
  static Edn& map_value(EdnMap& m, std::size_t i) { return m.entries_[i].second; }
  static void map_reserve(EdnMap& m, std::size_t n) { m.entries_.reserve(n); }

  static bool set_contains(const EdnSet& s, const Edn& v) { return find(s.index_, s.members_, set_key, v).has_value(); }
  static void set_push(EdnSet& s, Edn&& v) {
    s.members_.push_back(std::move(v));
    added(s.index_, s.members_, set_key);
  }
  static void set_reserve(EdnSet& s, std::size_t n) { s.members_.reserve(n); }

  static std::vector<EdnMap::Entry>& entries(EdnMap& m) { return m.entries_; }
  static std::vector<Edn>& members(EdnSet& s) { return s.members_; }
  // A map (set) of as many nil entries (members) as `src`, with its index:
  // positions are kept, so the index applies once the entries are copied.
  static void copy_shell(EdnMap& dst, const EdnMap& src) {
    // The copied index points at nil entries until deep_copy has filled them, so the new container
    // must not be searched before that.
    dst.entries_.resize(src.entries_.size());
    dst.index_ = src.index_;
  }
  static void copy_shell(EdnSet& dst, const EdnSet& src) {
    dst.members_.resize(src.members_.size());
    dst.index_ = src.index_;
  }
  static Edn::Variant& variant(Edn& v) { return v.v_; }

  // Copies `src` into the nil `dst`, collections from an explicit stack.
  static void deep_copy(Edn& dst, const Edn& src) {
    std::vector<std::pair<const Edn*, Edn*>> work;
    auto place = [&work](const Edn& s, Edn& d) {
      // Scalars are assigned at once and collections or tagged values queued, so a copy does not
      // call itself for nested values.
      if (s.kind() < Edn::Kind::List)
        d.v_ = s.v_;  // a scalar: no recursion
      else
        work.emplace_back(&s, &d);
    };
    work.emplace_back(&src, &dst);
    while (!work.empty()) {
      auto [s, d] = work.back();
      work.pop_back();
      switch (s->kind()) {
        case Edn::Kind::List:
        case Edn::Kind::Vector: {
          const auto& items = *s->sequence();
          std::vector<Edn> out(items.size());
          // The emplace numbers here and below are the positions of the alternatives in Edn's
          // variant and must follow any change to it.
          if (s->kind() == Edn::Kind::List)
            d->v_.emplace<8>(EdnList{std::move(out)});
          else
            d->v_.emplace<9>(EdnVector{std::move(out)});
          // The items are filled in after the vector has moved into place. It is not resized
          // again, so the addresses queued in `work` stay valid.
          auto& made = const_cast<std::vector<Edn>&>(*d->sequence());
          for (std::size_t i = 0; i < items.size(); ++i) place(items[i], made[i]);
          break;
        }
        case Edn::Kind::Map: {
          const auto& m = *s->get_if<EdnMap>();
          auto& out = d->v_.emplace<10>();
          copy_shell(out, m);
          for (std::size_t i = 0; i < m.entries_.size(); ++i) {
            place(m.entries_[i].first, out.entries_[i].first);
            place(m.entries_[i].second, out.entries_[i].second);
          }
          break;
        }
        case Edn::Kind::Set: {
          const auto& m = *s->get_if<EdnSet>();
          auto& out = d->v_.emplace<11>();
          copy_shell(out, m);
          for (std::size_t i = 0; i < m.members_.size(); ++i) place(m.members_[i], out.members_[i]);
          break;
        }
        case Edn::Kind::Tagged: {
          const auto& t = *s->get_if<EdnTagged>();
          auto& out = d->v_.emplace<12>(t.tag, Edn());
          place(*t.value, *out.value);
          break;
        }
        // Only the outermost value can be a scalar here, since place() does not queue nested ones.
        default: d->v_ = s->v_; break;
      }
    }
  }
};

// ---------------------------------------------------------------- copy and destruction

Edn::Edn(const Edn& o) {
  // Alternatives below 8 are the scalars, which copy without descending into other values.
  if (o.v_.index() < 8)
    v_ = o.v_;
  else
    TableAccess::deep_copy(*this, o);
}

// Copies first and then moves, so assigning from a value nested inside this one works.
Edn& Edn::operator=(const Edn& o) {
  if (this != &o) {
    Edn copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// Collections are destroyed by ordinary recursion down to a fixed depth;
// deeper ones are moved to a queue of the thread and destroyed by the
// outermost destruction, so the call depth stays bounded whatever the value.
namespace {
constexpr unsigned kDropDepth = 64;
// Counts the dismantle() calls now active on this thread.
thread_local unsigned drop_depth = 0;
// Created when the depth is first exceeded and freed by the outermost call.
thread_local std::vector<Edn>* drop_queue = nullptr;
}  // namespace

// Expects a list, vector, map or set: for other kinds sequence() is null and the emptiness test
// would dereference it.
void Edn::dismantle() noexcept {
  // An empty collection (also what a move leaves behind) has nothing below.
  const bool empty = kind() == Kind::Map   ? get_if<EdnMap>()->empty()
                     : kind() == Kind::Set ? get_if<EdnSet>()->empty()
                                           : sequence()->empty();
  if (empty) return;
  if (drop_depth >= kDropDepth) {
    try {
      if (drop_queue == nullptr) drop_queue = new std::vector<Edn>();
      drop_queue->push_back(Edn(std::move(v_)));  // what stays behind is empty
      return;
    } catch (...) {
      // No memory to queue: destroy in place.
    }
  }
  ++drop_depth;
  // Destroys the contents while the raised depth is visible to the nested destructions this sets
  // off.
  v_.emplace<0>();
  // Only the outermost call drains the queue. Its depth stays at 1 meanwhile, so calls made from
  // the loop see a higher number and do not drain it themselves.
  if (drop_depth == 1 && drop_queue != nullptr) {
    while (!drop_queue->empty()) {
      // Moved out and popped before it is destroyed at the end of the pass, because that
      // destruction may push further values onto the same queue.
      Edn next = std::move(drop_queue->back());
      drop_queue->pop_back();
    }
    delete std::exchange(drop_queue, nullptr);
  }
  --drop_depth;
}

// Skips the duplicate test, so the caller vouches for distinct keys. The items are moved from.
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

// The block is the slot count plus two header words long, and the seed is copied along, so the
// slots stay valid for the same positions.
std::uint64_t* detail::TableIndex::clone(const std::uint64_t* p) {
  auto* q = new std::uint64_t[p[1] + 2];
  std::memcpy(q, p, (p[1] + 2) * sizeof(std::uint64_t));
  return q;
}

// Reserves entries only; the index is still built by later insertions.
EdnMap EdnMap::with_capacity(std::size_t n) {
  EdnMap m;
  TableAccess::map_reserve(m, n);
  return m;
}

// For a key already present, the stored key and its position stay, the value is replaced, and the
// old value is returned; the new key is dropped.
std::optional<Edn> EdnMap::insert(Edn key, Edn value) {
  if (auto i = TableAccess::map_find(*this, key)) {
    Edn old = std::move(TableAccess::map_value(*this, *i));
    TableAccess::map_value(*this, *i) = std::move(value);
    return old;
  }
  TableAccess::map_push(*this, std::move(key), std::move(value));
  return std::nullopt;
}

// When the key exists nothing is moved, so the caller still holds both arguments.
bool EdnMap::try_insert(Edn&& key, Edn&& value) {
  if (TableAccess::map_find(*this, key)) return false;
  TableAccess::map_push(*this, std::move(key), std::move(value));
  return true;
}

// Looks up through a borrowed probe instead of building an Edn for the key. Keyword texts are
// stored without the leading colon, so `name` must not carry one.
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

// Returns false for a member already present and keeps the stored one.
bool EdnSet::insert(Edn value) {
  if (TableAccess::set_contains(*this, value)) return false;
  TableAccess::set_push(*this, std::move(value));
  return true;
}

bool EdnSet::contains(const Edn& value) const { return TableAccess::set_contains(*this, value); }

}  // namespace vesk::edn
