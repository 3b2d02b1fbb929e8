#include "vesk/ir/canon/key.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

struct CanonicalKeyValue::Access {
  static Payload* payload(const CanonicalKeyValue& k) { return k.payload_; }
  static bool borrowed(const CanonicalKeyValue& k) { return k.borrowed_; }
};

namespace {

using Payload = CanonicalKeyValue::Payload;
using Access = CanonicalKeyValue::Access;

// A payload for `size` children of type T, their storage not yet constructed.
template <class T>
Payload* allocate_payload(std::size_t size, bool holds_fields) {
  check(size <= std::numeric_limits<std::uint32_t>::max(), "a key holds fewer than 2^32 children");
  void* raw = ::operator new(Payload::header_bytes() + size * sizeof(T));
  auto* p = new (raw) Payload{};
  p->size = static_cast<std::uint32_t>(size);
  p->holds_fields = holds_fields;
  return p;
}

template <class T>
Payload* payload_moving(std::span<T> children, bool holds_fields) {
  Payload* p = allocate_payload<T>(children.size(), holds_fields);
  T* out = reinterpret_cast<T*>(reinterpret_cast<std::byte*>(p) + Payload::header_bytes());
  for (std::size_t i = 0; i < children.size(); ++i) new (out + i) T(std::move(children[i]));
  return p;
}

}  // namespace

CanonicalKeyValue CanonicalKeyValue::text(std::string s) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Text;
  void* raw = ::operator new(Payload::header_bytes() + sizeof(std::string));
  k.payload_ = new (raw) Payload{};
  k.payload_->holds_text = true;
  new (static_cast<std::byte*>(raw) + Payload::header_bytes()) std::string(std::move(s));
  return k;
}

CanonicalKeyValue CanonicalKeyValue::list(std::vector<CanonicalKeyValue> items) {
  return list_from(std::span<CanonicalKeyValue>(items));
}

CanonicalKeyValue CanonicalKeyValue::list_from(std::span<CanonicalKeyValue> items) {
  CanonicalKeyValue k;
  k.kind_ = Kind::List;
  if (!items.empty()) k.payload_ = payload_moving(items, false);
  return k;
}

CanonicalKeyValue CanonicalKeyValue::product(std::vector<Field> fields) {
  return product_from(std::span<Field>(fields));
}

CanonicalKeyValue CanonicalKeyValue::product_from(std::span<Field> fields) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Product;
  if (!fields.empty()) k.payload_ = payload_moving(fields, true);
  return k;
}

CanonicalKeyValue CanonicalKeyValue::variant(std::uint16_t tag, std::vector<Field> fields) {
  CanonicalKeyValue k = product(std::move(fields));
  k.kind_ = Kind::Variant;
  k.tag_ = tag;
  return k;
}

CanonicalKeyValue CanonicalKeyValue::tagged(std::uint16_t tag, std::vector<CanonicalKeyValue> items) {
  CanonicalKeyValue k = list(std::move(items));
  k.kind_ = Kind::Tagged;
  k.tag_ = tag;
  return k;
}

CanonicalKeyValue& CanonicalKeyValue::operator=(const CanonicalKeyValue& o) noexcept {
  if (this != &o) *this = CanonicalKeyValue(o);
  return *this;
}

CanonicalKeyValue& CanonicalKeyValue::operator=(CanonicalKeyValue&& o) noexcept {
  if (this != &o) {
    release();
    kind_ = o.kind_;
    borrowed_ = o.borrowed_;
    tag_ = o.tag_;
    scalar_ = o.scalar_;
    payload_ = o.payload_;
    o.payload_ = nullptr;
    o.borrowed_ = false;
  }
  return *this;
}

CanonicalKeyShelf::CanonicalKeyShelf(std::size_t room) : room_(room) {
  if (room == 0) return;
  std::vector<CanonicalKeyValue> empty(room);
  list_ = CanonicalKeyValue::list_from(std::span<CanonicalKeyValue>(empty));
}

std::size_t CanonicalKeyShelf::put(CanonicalKeyValue k) {
  check(size_ < room_, "a key shelf has room for the key put on it");
  // The element holds its own reference: the shelf is no key block.
  if (k.borrowed_) {
    k.payload_->take(1);
    k.borrowed_ = false;
  }
  list_.payload_->item_data()[size_] = std::move(k);
  return size_++;
}

namespace {

// Whether dropping one reference to `p` leaves none. A count of one is the
// dropping holder's alone: nobody else can copy or drop the payload, so the
// count need not be written.
bool drops_last(Payload* p) noexcept {
  return p->references.load(std::memory_order_acquire) == 1 ||
         p->references.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Whether dropping `references` references to `p` leaves none.
bool drops(Payload* p, std::uint32_t references) noexcept {
  if (references == 1) return drops_last(p);
  return p->references.fetch_sub(references, std::memory_order_acq_rel) == references;
}

// One freed block kept per thread for the next builder: a canonical key is
// built in a block of a few kilobytes and dropped before the next one is
// built, so the memory is reused while it is warm rather than returned to
// the allocator and asked for again.
// Keys dropped while the thread ends, after the spare has gone (held by
// other objects of the thread), free their blocks as usual.
// A key's entity blocks and its constraint blocks are two blocks, dropped
// together: two are kept.
thread_local bool spare_gone = false;
struct SpareBlocks {
  static constexpr std::size_t kKept = 2;
  std::array<void*, kKept> memory{};
  std::array<std::size_t, kKept> bytes{};
  SpareBlocks() = default;
  SpareBlocks(const SpareBlocks&) = delete;
  SpareBlocks& operator=(const SpareBlocks&) = delete;
  ~SpareBlocks() {
    for (void* m : memory) ::operator delete(m);
    spare_gone = true;
  }
};
thread_local SpareBlocks spare_blocks;

// The room for a block of at least `bytes`, and how much there is.
std::pair<void*, std::size_t> block_memory(std::size_t bytes) {
  if (spare_gone) return {::operator new(bytes), bytes};
  SpareBlocks& spare = spare_blocks;
  // A spare far larger than asked for is left for a larger block.
  for (std::size_t s = 0; s < SpareBlocks::kKept; ++s)
    if (spare.memory[s] != nullptr && spare.bytes[s] >= bytes && spare.bytes[s] / 4 <= bytes)
      return {std::exchange(spare.memory[s], nullptr), spare.bytes[s]};
  return {::operator new(bytes), bytes};
}

// Frees a block whose payloads are all gone (its header's `size` holds its
// room in eight-byte steps).
void free_block(Payload* block) noexcept {
  const std::size_t bytes = std::size_t{block->size} * 8;
  block->~Payload();
  // A thread keeps no more than a few small blocks' memory.
  constexpr std::size_t kLargestSpare = std::size_t{64} << 10;
  if (spare_gone || bytes > kLargestSpare) {
    ::operator delete(static_cast<void*>(block));
    return;
  }
  SpareBlocks& spare = spare_blocks;
  for (std::size_t s = 0; s < SpareBlocks::kKept; ++s)
    if (spare.memory[s] == nullptr) {
      spare.memory[s] = block;
      spare.bytes[s] = bytes;
      return;
    }
  ::operator delete(static_cast<void*>(block));
}

Payload::Owed* owed_of(Payload* block) {
  return std::launder(reinterpret_cast<Payload::Owed*>(reinterpret_cast<std::byte*>(block) + Payload::header_bytes()));
}

// Room for the children of a list of keys (every bond's) without growing.
using DeadList = boost::container::small_vector<Payload*, 64>;

// Frees a block whose payloads are all gone, and gives back the references
// it held for borrowed keys; payloads left without one join `dead`.
void retire_block(Payload* block, DeadList& dead) noexcept {
  Payload::Owed& owed = *owed_of(block);
  Payload** const held = owed.held();
  for (std::uint32_t i = 0; i < owed.used; ++i)
    if (drops_last(held[i])) dead.push_back(held[i]);
  free_block(block);
}

// Frees the payloads in `dead` after their children have dropped their
// references, and every payload left without one on the way, on a work list
// rather than by nested destructors. Payloads carved from one block give back
// their block references together.
void release_dead(DeadList& dead) noexcept {
  using Field = CanonicalKeyValue::Field;
  const auto drop = [&dead](const CanonicalKeyValue& k) {
    Payload* q = Access::payload(k);
    if (q != nullptr && !Access::borrowed(k) && drops_last(q)) dead.push_back(q);
  };
  Payload* block = nullptr;  // the block owed `owed` references
  std::uint32_t owed = 0;
  const auto settle = [&] {
    if (owed != 0 && block->references.fetch_sub(owed, std::memory_order_acq_rel) == owed) {
      retire_block(block, dead);
      block = nullptr;
    }
    owed = 0;
  };
  while (true) {
    while (!dead.empty()) {
      Payload* q = dead.back();
      dead.pop_back();
      Payload* from = q->block;
      if (from != nullptr && q->alone_below != 0 && !from->shared.load(std::memory_order_relaxed)) {
        // The payload and every payload below it go, with nothing else to
        // drop: only their block references are given back.
        if (from != block) {
          settle();
          block = from;
        }
        owed += q->alone_below;
        continue;
      }
      // A child's reference is dropped here, so nothing is left for its
      // destructor: the children's storage simply ends with the payload's.
      if (q->holds_fields) {
        Field* fs = q->field_data();
        for (std::uint32_t i = 0; i < q->size; ++i) drop(fs[i].key);
      } else {
        CanonicalKeyValue* items = q->item_data();
        // Runs of elements holding one payload (a list of pooled keys in
        // order) drop their references at once.
        for (std::uint32_t i = 0; i < q->size;) {
          const CanonicalKeyValue& k = items[i];
          Payload* r = Access::payload(k);
          std::uint32_t run = 1;
          while (i + run < q->size && Access::payload(items[i + run]) == r &&
                 Access::borrowed(items[i + run]) == Access::borrowed(k))
            ++run;
          i += run;
          if (r == nullptr || Access::borrowed(k)) continue;
          if (drops(r, run)) dead.push_back(r);
        }
      }
      if (q->holds_text) std::destroy_at(std::launder(reinterpret_cast<std::string*>(q->item_data())));
      q->~Payload();
      if (from == nullptr) {
        ::operator delete(static_cast<void*>(q));
        continue;
      }
      if (from != block) {
        settle();
        block = from;
      }
      ++owed;
    }
    settle();
    if (dead.empty()) return;
  }
}

}  // namespace

// Drops this key's reference; a payload whose last reference goes is freed
// with every payload it alone kept.
void CanonicalKeyValue::release() noexcept {
  Payload* p = payload_;
  payload_ = nullptr;
  if (std::exchange(borrowed_, false) || p == nullptr || !drops_last(p)) return;
  DeadList dead{p};
  release_dead(dead);
}

// Payloads carved one after another stay aligned.
static_assert(CanonicalKeyValue::Payload::header_bytes() % alignof(CanonicalKeyValue::Payload) == 0);
static_assert(sizeof(CanonicalKeyValue) % alignof(CanonicalKeyValue::Payload) == 0);
static_assert(sizeof(CanonicalKeyValue::Field) % alignof(CanonicalKeyValue::Payload) == 0);
static_assert(sizeof(CanonicalKeyValue::Payload::Owed) % alignof(CanonicalKeyValue::Payload) == 0);

CanonicalKeyBlock::CanonicalKeyBlock(std::size_t payloads, std::size_t items, std::size_t fields)
    : payloads_left_(payloads) {
  const std::uint32_t slots = Payload::Owed::slots_for(items + fields);
  const std::size_t owed_bytes = Payload::Owed::bytes_for(slots);
  const std::size_t bytes = Payload::header_bytes() * (payloads + 1) + owed_bytes + items * sizeof(CanonicalKeyValue) +
                            fields * sizeof(CanonicalKeyValue::Field);
  check(payloads < std::numeric_limits<std::uint32_t>::max(), "a key block holds fewer than 2^32 payloads");
  check(bytes / 8 < std::numeric_limits<std::uint32_t>::max(), "a key block holds fewer than 2^35 bytes");
  const auto [raw, room] = block_memory(bytes);
  block_ = new (raw) Payload{};
  block_->size = static_cast<std::uint32_t>(room / 8);
  // This builder's reference and one for every payload it may carve.
  block_->references.store(static_cast<std::uint32_t>(payloads + 1), std::memory_order_relaxed);
  owed_ = new (static_cast<std::byte*>(raw) + Payload::header_bytes()) Payload::Owed{};
  owed_->shift = static_cast<std::uint32_t>(64 - std::countr_zero(slots));
  std::fill_n(owed_->to(), slots, nullptr);
  next_ = static_cast<std::byte*>(raw) + Payload::header_bytes() + owed_bytes;
  end_ = static_cast<std::byte*>(raw) + bytes;
}

CanonicalKeyBlock::~CanonicalKeyBlock() {
  const auto given_back = static_cast<std::uint32_t>(payloads_left_ + 1);
  if (block_->references.fetch_sub(given_back, std::memory_order_acq_rel) == given_back) {
    DeadList dead;
    retire_block(block_, dead);
    release_dead(dead);
  }
}

Payload* CanonicalKeyBlock::carve(std::size_t bytes) {
  if (payloads_left_ == 0 || static_cast<std::size_t>(end_ - next_) < bytes) return nullptr;
  auto* p = new (next_) Payload{};
  next_ += bytes;
  --payloads_left_;
  p->block = block_;
  return p;
}

Payload* CanonicalKeyBlock::room_alone(std::size_t size, bool holds_fields) {
  return holds_fields ? allocate_payload<CanonicalKeyValue::Field>(size, true)
                      : allocate_payload<CanonicalKeyValue>(size, false);
}

CanonicalKeyValue CanonicalKeyBlock::list_from(std::span<CanonicalKeyValue> items) {
  if (items.empty()) return CanonicalKeyValue::list_from(items);
  check(items.size() <= std::numeric_limits<std::uint32_t>::max(), "a key holds fewer than 2^32 children");
  Payload* p = carve(Payload::header_bytes() + items.size() * sizeof(CanonicalKeyValue));
  if (p == nullptr) return CanonicalKeyValue::list_from(items);
  p->size = static_cast<std::uint32_t>(items.size());
  CanonicalKeyValue* out = p->item_data();
  for (std::size_t i = 0; i < items.size(); ++i) new (out + i) CanonicalKeyValue(std::move(items[i]));
  CanonicalKeyValue k;
  k.kind_ = CanonicalKeyValue::Kind::List;
  k.payload_ = p;
  return k;
}

CanonicalKeyValue CanonicalKeyBlock::product_from(std::span<CanonicalKeyValue::Field> fields) {
  if (fields.empty()) return CanonicalKeyValue::product_from(fields);
  check(fields.size() <= std::numeric_limits<std::uint32_t>::max(), "a key holds fewer than 2^32 children");
  Payload* p = carve(Payload::header_bytes() + fields.size() * sizeof(CanonicalKeyValue::Field));
  if (p == nullptr) return CanonicalKeyValue::product_from(fields);
  p->size = static_cast<std::uint32_t>(fields.size());
  p->holds_fields = true;
  CanonicalKeyValue::Field* out = p->field_data();
  for (std::size_t i = 0; i < fields.size(); ++i) new (out + i) CanonicalKeyValue::Field(std::move(fields[i]));
  CanonicalKeyValue k;
  k.kind_ = CanonicalKeyValue::Kind::Product;
  k.payload_ = p;
  return k;
}

namespace {

// Compares what two keys hold besides their children.
std::strong_ordering compare_head(const CanonicalKeyValue& a, const CanonicalKeyValue& b) {
  using Kind = CanonicalKeyValue::Kind;
  if (auto c = a.kind() <=> b.kind(); c != 0) return c;
  switch (a.kind()) {
    case Kind::Bool: return a.as_bool() <=> b.as_bool();
    case Kind::Unsigned: return a.as_unsigned() <=> b.as_unsigned();
    case Kind::Signed: return a.as_signed() <=> b.as_signed();
    case Kind::Text: {
      // std::string compares its chars as unsigned bytes (char_traits<char>::compare).
      const int c = a.as_text().compare(b.as_text());
      return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    case Kind::List:
    case Kind::Product: return std::strong_ordering::equal;
    case Kind::Variant:
    case Kind::Tagged: return a.tag() <=> b.tag();
  }
  return std::strong_ordering::equal;
}

struct CompareFrame {
  const CanonicalKeyValue* a;
  const CanonicalKeyValue* b;
  std::size_t next = 0;
};

}  // namespace

std::strong_ordering operator<=>(const CanonicalKeyValue& a, const CanonicalKeyValue& b) {
  if (auto c = compare_head(a, b); c != 0) return c;
  if (a.payload_ == b.payload_ || (!a.has_children() && !b.has_children())) return std::strong_ordering::equal;
  boost::container::small_vector<CompareFrame, 16> stack;
  stack.push_back({&a, &b});
  while (!stack.empty()) {
    CompareFrame& f = stack.back();
    const bool positioned = !f.a->fields().empty() || !f.b->fields().empty();
    const std::size_t na = positioned ? f.a->fields().size() : f.a->items().size();
    const std::size_t nb = positioned ? f.b->fields().size() : f.b->items().size();
    if (f.next == std::min(na, nb)) {
      if (auto c = na <=> nb; c != 0) return c;
      stack.pop_back();
      continue;
    }
    const std::size_t i = f.next++;
    const CanonicalKeyValue* x;
    const CanonicalKeyValue* y;
    if (positioned) {
      const auto& fa = f.a->fields()[i];
      const auto& fb = f.b->fields()[i];
      if (auto c = fa.position <=> fb.position; c != 0) return c;
      x = &fa.key;
      y = &fb.key;
    } else {
      x = &f.a->items()[i];
      y = &f.b->items()[i];
    }
    if (auto c = compare_head(*x, *y); c != 0) return c;
    if (x->payload_ == y->payload_) continue;
    if (!x->items().empty() || !x->fields().empty() || !y->items().empty() || !y->fields().empty())
      stack.push_back({x, y});  // invalidates f: it is not used again in this round
  }
  return std::strong_ordering::equal;
}

bool operator==(const CanonicalKeyValue& a, const CanonicalKeyValue& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const CanonicalComparisonKey& a, const CanonicalComparisonKey& b) {
  auto c = std::lexicographical_compare_three_way(a.entity_blocks.begin(), a.entity_blocks.end(),
                                                  b.entity_blocks.begin(), b.entity_blocks.end());
  if (c != 0) return c;
  return std::lexicographical_compare_three_way(a.constraint_blocks.begin(), a.constraint_blocks.end(),
                                                b.constraint_blocks.begin(), b.constraint_blocks.end());
}

CanonicalKeyValue variant(std::uint16_t tag, std::vector<CanonicalKeyValue> fields) {
  std::vector<CanonicalKeyValue::Field> fs;
  fs.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    fs.push_back({FieldPosition{static_cast<std::uint16_t>(i)}, std::move(fields[i])});
  return CanonicalKeyValue::variant(tag, std::move(fs));
}

CanonicalKeyValue product(std::vector<CanonicalKeyValue> fields) {
  std::vector<CanonicalKeyValue::Field> fs;
  fs.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    fs.push_back({FieldPosition{static_cast<std::uint16_t>(i)}, std::move(fields[i])});
  return CanonicalKeyValue::product(std::move(fs));
}

CanonicalKeyValue positioned_product(std::vector<std::pair<std::uint16_t, CanonicalKeyValue>> fields) {
  std::vector<CanonicalKeyValue::Field> fs;
  fs.reserve(fields.size());
  for (auto& f : fields) fs.push_back({FieldPosition{f.first}, std::move(f.second)});
  return CanonicalKeyValue::product(std::move(fs));
}

CanonicalKeyValue option_key(std::optional<CanonicalKeyValue> key) {
  if (!key) return variant(0);
  std::vector<CanonicalKeyValue> fs;
  fs.push_back(std::move(*key));
  return variant(1, std::move(fs));
}

}  // namespace vesk::ir
