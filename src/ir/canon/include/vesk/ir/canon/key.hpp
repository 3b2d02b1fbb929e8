#pragma once
// Canonical key values: the one totally ordered value type that the canonical
// search, the initial colour classes and the candidates compare, the
// positioned key, and the comparison key of one candidate.
//
// Order of CanonicalKeyValue: the kind first (Bool < Unsigned < Signed < Text
// < List < Product < Variant < Tagged, whatever the payloads); then Bool false
// before true; integers numerically; Text bytewise as unsigned bytes, a proper
// prefix first; List element by element, a proper prefix first; Product field
// by field (position, then key), a proper prefix first; Variant and Tagged by
// their tag first, then as Product and List.
//
// Keys are immutable in-memory values of one canonicalisation. A key's
// text, elements and fields sit in one payload that copies share (counted
// references), so copying a key never copies its tree; comparison and the
// release of the last reference walk explicit stacks, so a deep key never
// overflows the thread stack. Keys that share a payload compare equal
// without walking it.

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::ir {

// The index of a field inside a Product or Variant key.
struct FieldPosition {
  std::uint16_t index = 0;
  friend bool operator==(FieldPosition, FieldPosition) = default;
  friend std::strong_ordering operator<=>(FieldPosition, FieldPosition) = default;
};

// An entity family by its family position: atoms (0, 0), bonds (0, 1), dative
// bonds (1, 0), aromatic systems (1, 1), multicenter bonds (1, 2),
// noncovalent bonds (1, 3), stereo atoms (2, 0), stereo bonds (2, 1).
struct EntityBlockPosition {
  std::uint16_t level = 0;
  std::uint16_t family = 0;
  friend bool operator==(EntityBlockPosition, EntityBlockPosition) = default;
  friend std::strong_ordering operator<=>(EntityBlockPosition, EntityBlockPosition) = default;
};

// The constraint block of an entity family, or that of the molecule-scope
// constraints; every Entity position is less than Molecule.
struct ConstraintBlockPosition {
  struct Entity {
    std::uint16_t level = 0;
    std::uint16_t family = 0;
    friend bool operator==(Entity, Entity) = default;
    friend std::strong_ordering operator<=>(Entity, Entity) = default;
  };
  struct Molecule {
    friend bool operator==(Molecule, Molecule) = default;
    friend std::strong_ordering operator<=>(Molecule, Molecule) = default;
  };
  using Variant = std::variant<Entity, Molecule>;
  enum class Kind : std::uint8_t { Entity, Molecule };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant position;
  Kind kind() const { return static_cast<Kind>(position.index()); }
  static ConstraintBlockPosition entity(std::uint16_t level, std::uint16_t family) { return {Entity{level, family}}; }
  static ConstraintBlockPosition molecule() { return {Molecule{}}; }
  friend bool operator==(const ConstraintBlockPosition&, const ConstraintBlockPosition&) = default;
  friend std::strong_ordering operator<=>(const ConstraintBlockPosition&, const ConstraintBlockPosition&) = default;
};

template <class P>
struct PositionedKey;
class CanonicalKeyBlock;
class CanonicalKeyShelf;

class CanonicalKeyValue {
 public:
  enum class Kind : std::uint8_t { Bool, Unsigned, Signed, Text, List, Product, Variant, Tagged };
  using Field = PositionedKey<FieldPosition>;

  CanonicalKeyValue() = default;  // Bool(false)
  CanonicalKeyValue(const CanonicalKeyValue& o) noexcept;
  CanonicalKeyValue(CanonicalKeyValue&& o) noexcept;
  CanonicalKeyValue& operator=(const CanonicalKeyValue& o) noexcept;
  CanonicalKeyValue& operator=(CanonicalKeyValue&& o) noexcept;
  ~CanonicalKeyValue();

  static CanonicalKeyValue boolean(bool b);
  static CanonicalKeyValue unsigned_(std::uint64_t n);
  static CanonicalKeyValue signed_(std::int64_t n);
  static CanonicalKeyValue text(std::string s);
  static CanonicalKeyValue list(std::vector<CanonicalKeyValue> items);
  static CanonicalKeyValue product(std::vector<Field> fields);
  static CanonicalKeyValue variant(std::uint16_t tag, std::vector<Field> fields);
  static CanonicalKeyValue tagged(std::uint16_t tag, std::vector<CanonicalKeyValue> items);
  // The same keys built from elements or fields moved out of `items` or
  // `fields`, which the caller may hold anywhere (a stack array, a reused
  // buffer): the key itself takes one allocation.
  static CanonicalKeyValue list_from(std::span<CanonicalKeyValue> items);
  static CanonicalKeyValue product_from(std::span<Field> fields);

  Kind kind() const { return kind_; }
  bool as_bool() const { return scalar_.b; }
  std::uint64_t as_unsigned() const { return scalar_.u; }
  std::int64_t as_signed() const { return scalar_.i; }
  const std::string& as_text() const;
  // The tag of a Variant or Tagged key (0 otherwise).
  std::uint16_t tag() const { return tag_; }
  // The elements of a List or Tagged key (empty otherwise).
  std::span<const CanonicalKeyValue> items() const;
  // The fields of a Product or Variant key (empty otherwise).
  std::span<const Field> fields() const;

  friend std::strong_ordering operator<=>(const CanonicalKeyValue& a, const CanonicalKeyValue& b);
  friend bool operator==(const CanonicalKeyValue& a, const CanonicalKeyValue& b);

  // Whether the key holds elements or fields.
  bool has_children() const;

  // The shared, immutable storage of a compound key (defined below; only
  // the key's own functions touch it).
  struct Payload;
  // What the release of payloads reads of a key (defined with it).
  struct Access;

 private:
  friend class CanonicalKeyBlock;
  friend class CanonicalKeyShelf;
  void release() noexcept;

  Kind kind_ = Kind::Bool;
  // Whether the reference to the payload is held for this key by the block
  // whose payload holds the key (see CanonicalKeyBlock::borrowed): the key
  // neither counts one nor drops one.
  bool borrowed_ = false;
  std::uint16_t tag_ = 0;
  union Scalar {
    bool b;
    std::uint64_t u;
    std::int64_t i;
  } scalar_{.u = 0};
  // Text, elements and fields; none for scalars.
  Payload* payload_ = nullptr;

  // A copy of `k` as it stands, reference untaken, `borrowed` or not:
  // written in place by a block (see CanonicalKeyBlock::write_copy).
  CanonicalKeyValue(const CanonicalKeyValue& k, bool borrowed) noexcept
      : kind_(k.kind_), borrowed_(borrowed), tag_(k.tag_), scalar_(k.scalar_), payload_(k.payload_) {}
};

// A key at a position; ordered by position, then key.
template <class P>
struct PositionedKey {
  P position{};
  CanonicalKeyValue key;
  friend bool operator==(const PositionedKey&, const PositionedKey&) = default;
  friend std::strong_ordering operator<=>(const PositionedKey& a, const PositionedKey& b) {
    if (auto c = a.position <=> b.position; c != 0) return c;
    return a.key <=> b.key;
  }
};

// Defined once the field type is complete.
// One allocation per compound key: the header, then its elements or fields,
// or the text of a Text key.
struct CanonicalKeyValue::Payload {
  std::atomic<std::uint32_t> references{1};
  std::uint32_t size = 0;     // elements or fields after the header
  bool holds_fields = false;  // whether they are fields
  bool holds_text = false;    // whether a text follows the header instead
  // In a block's header: whether a reference has been taken to any payload
  // carved from the block beyond the one its builder gave it.
  std::atomic<bool> shared{false};
  // In a carved payload: the payloads it holds the only reference to, itself
  // included, all carved from its block, where those and whatever they hold
  // are all it holds but keys borrowed into the block; zero otherwise. While
  // the block is unshared, the payload and those go together, unwalked.
  std::uint32_t alone_below = 0;
  // The block this payload was carved from (see CanonicalKeyBlock), or none
  // for a payload allocated alone.
  Payload* block = nullptr;

  // Takes `n` references more (see `shared`).
  void take(std::uint32_t n) {
    references.fetch_add(n, std::memory_order_relaxed);
    if (block != nullptr) block->shared.store(true, std::memory_order_relaxed);
  }

  // The payloads a block holds a reference to for the keys borrowed into
  // its own payloads (CanonicalKeyBlock::borrowed), one reference each, given
  // back when the block is freed. It follows the block's header, its slots
  // and the list of payloads held after it: as many as the block's children could borrow, twice over (at
  // least 16), so that a block whose keys borrow from many payloads (a bond
  // list, each bond's key its own) counts none of them one by one.
  // Slots are found by the payload's address; a table at most three
  // quarters full.
  struct Owed {
    static constexpr std::uint32_t kLeast = 16;
    std::uint32_t used = 0;
    std::uint32_t shift = 0;  // 64 - log2 of the slots
    std::uint32_t slots() const { return std::uint32_t{1} << (64 - shift); }
    std::uint32_t most() const { return slots() / 4 * 3; }
    Payload** to() { return reinterpret_cast<Payload**>(this + 1); }
    // The payloads held, in the order first held (after the slots): what
    // the block gives back, read without walking the slots.
    Payload** held() { return to() + slots(); }
    std::uint32_t slot_of(const Payload* p) const {
      return static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(p) >> 3) * 0x9E3779B97F4A7C15ull >> shift);
    }
    // The slots for a block whose children number `children`.
    // (At most kMost: a block borrowing from more payloads than that counts
    // the rest.)
    static constexpr std::uint32_t kMost = 1024;
    static std::uint32_t slots_for(std::size_t children) {
      std::uint32_t s = kLeast;
      while (s < kMost && s < 2 * children) s *= 2;
      return s;
    }
    static std::size_t bytes_for(std::uint32_t slots) {
      return sizeof(Owed) + (slots + slots / 4 * 3) * sizeof(Payload*);
    }
  };

  static constexpr std::size_t header_bytes() {
    constexpr std::size_t a = std::max({alignof(Field), alignof(CanonicalKeyValue), alignof(std::string)});
    return (sizeof(Payload) + a - 1) / a * a;
  }
  CanonicalKeyValue* item_data() {
    return reinterpret_cast<CanonicalKeyValue*>(reinterpret_cast<std::byte*>(this) + header_bytes());
  }
  Field* field_data() { return reinterpret_cast<Field*>(reinterpret_cast<std::byte*>(this) + header_bytes()); }
  const std::string& text() const {
    return *std::launder(
        reinterpret_cast<const std::string*>(reinterpret_cast<const std::byte*>(this) + header_bytes()));
  }
};

// Scalars, copies, moves and the release of keys without a payload are
// inline: keys are copied and dropped in every loop that builds them.
inline CanonicalKeyValue CanonicalKeyValue::boolean(bool b) {
  CanonicalKeyValue k;
  k.scalar_.b = b;
  return k;
}
inline CanonicalKeyValue CanonicalKeyValue::unsigned_(std::uint64_t n) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Unsigned;
  k.scalar_.u = n;
  return k;
}
inline CanonicalKeyValue CanonicalKeyValue::signed_(std::int64_t n) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Signed;
  k.scalar_.i = n;
  return k;
}
inline CanonicalKeyValue::CanonicalKeyValue(const CanonicalKeyValue& o) noexcept
    : kind_(o.kind_), tag_(o.tag_), scalar_(o.scalar_), payload_(o.payload_) {
  if (payload_ != nullptr) payload_->take(1);
}
inline CanonicalKeyValue::CanonicalKeyValue(CanonicalKeyValue&& o) noexcept
    : kind_(o.kind_), borrowed_(o.borrowed_), tag_(o.tag_), scalar_(o.scalar_), payload_(o.payload_) {
  o.payload_ = nullptr;
  o.borrowed_ = false;
}
inline CanonicalKeyValue::~CanonicalKeyValue() {
  if (payload_ != nullptr && !borrowed_) release();
}

inline const std::string& CanonicalKeyValue::as_text() const {
  static const std::string empty;
  return payload_ != nullptr && payload_->holds_text ? payload_->text() : empty;
}
inline std::span<const CanonicalKeyValue> CanonicalKeyValue::items() const {
  if (payload_ == nullptr || payload_->holds_fields) return {};
  return {payload_->item_data(), payload_->size};
}
inline std::span<const CanonicalKeyValue::Field> CanonicalKeyValue::fields() const {
  if (payload_ == nullptr || !payload_->holds_fields) return {};
  return {payload_->field_data(), payload_->size};
}
inline bool CanonicalKeyValue::has_children() const { return payload_ != nullptr && payload_->size != 0; }

// Compound keys carved from one allocation: a builder of many keys at once
// (every bond of a molecule) sizes one block for all of their payloads, and
// the block is freed when the builder and every payload carved from it are
// gone. A payload outlives its builder like any other; it keeps its whole
// block allocated while it lives. Keys that do not fit the room given are
// allocated alone.
class CanonicalKeyBlock {
 public:
  // Room for `payloads` lists or products holding `items` elements and
  // `fields` fields in all.
  CanonicalKeyBlock(std::size_t payloads, std::size_t items, std::size_t fields);
  CanonicalKeyBlock(const CanonicalKeyBlock&) = delete;
  CanonicalKeyBlock& operator=(const CanonicalKeyBlock&) = delete;
  ~CanonicalKeyBlock();

  // As CanonicalKeyValue::list_from and product_from, in the block.
  CanonicalKeyValue list_from(std::span<CanonicalKeyValue> items);
  CanonicalKeyValue product_from(std::span<CanonicalKeyValue::Field> fields);
  // A list of `size` elements, or a product of `size` fields, written in
  // place: child i is what `child(i)` returns (it may carve keys of its own
  // from this block or borrow them, and must not throw).
  template <class Child>
  CanonicalKeyValue list_with(std::size_t size, Child&& child);
  template <class Child>
  CanonicalKeyValue product_with(std::size_t size, Child&& child);
  // A list of `size` copies of keys held elsewhere: element i is a copy of
  // `held(i)` (a reference to a key that lives on, which must not throw).
  // The copies are borrowed (see `borrowed`).
  template <class Held>
  CanonicalKeyValue list_of_copies(std::size_t size, Held&& held);
  // A list of `size` elements of the list `list` held elsewhere: element i
  // a copy of `list`'s element `index(i)` (which must not throw), borrowed
  // through `list` (see borrowed_item).
  template <class Index>
  CanonicalKeyValue list_of_items(const CanonicalKeyValue& list, std::size_t size, Index&& index);
  // A list of `size` products of two fields: field 0 the unsigned number
  // `pair(i).first`, field 1 a copy of the key `pair(i).second` held
  // elsewhere (as for list_of_copies).
  template <class Pair>
  CanonicalKeyValue list_of_pairs(std::size_t size, Pair&& pair);
  // A copy of `k` to be written into a key of this block (and nowhere else):
  // the block holds one reference per payload for all such copies, given
  // back when the block is freed, so neither the copy nor its release
  // touches the payload's count. Copies of the copy count as usual. Where
  // the block holds references to too many payloads already, a counted copy.
  CanonicalKeyValue borrowed(const CanonicalKeyValue& k);
  // A copy of element `i` of the list `list`, borrowed through the list (as
  // borrowed_field through a product): the block holds `list`, which holds
  // the element.
  CanonicalKeyValue borrowed_item(const CanonicalKeyValue& list, std::size_t i);
  // A copy of field `i` of the product or variant `k`, borrowed through `k`:
  // the block holds `k`, which holds the field.
  CanonicalKeyValue::Field borrowed_field(const CanonicalKeyValue& k, std::size_t i);

 private:
  CanonicalKeyValue::Payload* carve(std::size_t bytes);
  // The payload of `size` children not yet written: carved, or allocated
  // alone beyond the room.
  CanonicalKeyValue::Payload* room_for(std::size_t size, bool holds_fields);
  CanonicalKeyValue::Payload* room_alone(std::size_t size, bool holds_fields);
  static CanonicalKeyValue holding(CanonicalKeyValue::Kind kind, CanonicalKeyValue::Payload* p);
  // Holds a reference to `p` for borrowed copies of it (one for all of
  // them); false where the table is full.
  bool hold(CanonicalKeyValue::Payload* p);
  // A copy of `k` borrowed while the block holds `owner` (k's own payload,
  // or one that holds it); a counted copy where the table is full.
  CanonicalKeyValue borrowed_through(const CanonicalKeyValue& k, CanonicalKeyValue::Payload* owner);
  // Writes a copy of `k` into the unwritten element `at`: borrowed where
  // `held` (the block holds what holds k), else counted. Whether the copy
  // holds nothing of its own (see add_below).
  static bool write_copy(CanonicalKeyValue* at, const CanonicalKeyValue& k, bool held);
  // A key written into a payload allocated alone counts its own reference:
  // only the block's own payloads keep the block, and so what it holds.
  static void own(CanonicalKeyValue& k);
  // `below` with what a child written into a payload of this block adds to
  // the payload's alone_below; zero where the child holds anything else.
  std::uint32_t add_below(std::uint32_t below, const CanonicalKeyValue& k) const;

  CanonicalKeyValue::Payload* block_ = nullptr;
  CanonicalKeyValue::Payload::Owed* owed_ = nullptr;
  CanonicalKeyValue::Payload* last_held_ = nullptr;  // the payload held last
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  // The block's references count every payload it has room for from the
  // start; those never carved are given back when the builder goes.
  std::size_t payloads_left_ = 0;
};

inline CanonicalKeyValue::Payload* CanonicalKeyBlock::room_for(std::size_t size, bool holds_fields) {
  const std::size_t bytes = CanonicalKeyValue::Payload::header_bytes() +
                            size * (holds_fields ? sizeof(CanonicalKeyValue::Field) : sizeof(CanonicalKeyValue));
  if (payloads_left_ == 0 || static_cast<std::size_t>(end_ - next_) < bytes || size > UINT32_MAX)
    return room_alone(size, holds_fields);
  auto* p = new (next_) CanonicalKeyValue::Payload{};
  next_ += bytes;
  --payloads_left_;
  p->block = block_;
  p->size = static_cast<std::uint32_t>(size);
  p->holds_fields = holds_fields;
  return p;
}

inline CanonicalKeyValue CanonicalKeyBlock::holding(CanonicalKeyValue::Kind kind, CanonicalKeyValue::Payload* p) {
  CanonicalKeyValue k;
  k.kind_ = kind;
  k.payload_ = p;
  return k;
}

template <class Child>
CanonicalKeyValue CanonicalKeyBlock::list_with(std::size_t size, Child&& child) {
  if (size == 0) return holding(CanonicalKeyValue::Kind::List, nullptr);
  CanonicalKeyValue::Payload* p = room_for(size, false);
  CanonicalKeyValue* out = p->item_data();
  for (std::size_t i = 0; i < size; ++i) new (out + i) CanonicalKeyValue(child(i));
  if (p->block == nullptr) {
    for (std::size_t i = 0; i < size; ++i) own(out[i]);
  } else {
    std::uint32_t below = 1;
    for (std::size_t i = 0; i < size && below != 0; ++i) below = add_below(below, out[i]);
    p->alone_below = below;
  }
  return holding(CanonicalKeyValue::Kind::List, p);
}

template <class Child>
CanonicalKeyValue CanonicalKeyBlock::product_with(std::size_t size, Child&& child) {
  if (size == 0) return holding(CanonicalKeyValue::Kind::Product, nullptr);
  CanonicalKeyValue::Payload* p = room_for(size, true);
  CanonicalKeyValue::Field* out = p->field_data();
  for (std::size_t i = 0; i < size; ++i) new (out + i) CanonicalKeyValue::Field(child(i));
  if (p->block == nullptr) {
    for (std::size_t i = 0; i < size; ++i) own(out[i].key);
  } else {
    std::uint32_t below = 1;
    for (std::size_t i = 0; i < size && below != 0; ++i) below = add_below(below, out[i].key);
    p->alone_below = below;
  }
  return holding(CanonicalKeyValue::Kind::Product, p);
}

inline bool CanonicalKeyBlock::hold(CanonicalKeyValue::Payload* p) {
  using Owed = CanonicalKeyValue::Payload::Owed;
  if (p == last_held_) return true;
  Owed& o = *owed_;
  CanonicalKeyValue::Payload** const to = o.to();
  const std::uint32_t mask = o.slots() - 1;
  for (std::uint32_t s = o.slot_of(p);; s = (s + 1) & mask) {
    if (to[s] == p) {
      last_held_ = p;
      return true;
    }
    if (to[s] != nullptr) continue;
    if (o.used == o.most()) return false;
    p->take(1);
    to[s] = p;
    o.held()[o.used++] = p;
    last_held_ = p;
    return true;
  }
}

inline CanonicalKeyValue CanonicalKeyBlock::borrowed_through(const CanonicalKeyValue& k,
                                                             CanonicalKeyValue::Payload* owner) {
  CanonicalKeyValue c;
  c.kind_ = k.kind_;
  c.tag_ = k.tag_;
  c.scalar_ = k.scalar_;
  c.payload_ = k.payload_;
  if (k.payload_ == nullptr) return c;
  if (hold(owner))
    c.borrowed_ = true;
  else
    k.payload_->take(1);
  return c;
}

inline CanonicalKeyValue CanonicalKeyBlock::borrowed(const CanonicalKeyValue& k) {
  return borrowed_through(k, k.payload_);
}

inline CanonicalKeyValue CanonicalKeyBlock::borrowed_item(const CanonicalKeyValue& list, std::size_t i) {
  return borrowed_through(list.items()[i], list.payload_);
}

inline CanonicalKeyValue::Field CanonicalKeyBlock::borrowed_field(const CanonicalKeyValue& k, std::size_t i) {
  const CanonicalKeyValue::Field& f = k.fields()[i];
  CanonicalKeyValue::Field c{f.position, CanonicalKeyValue()};
  c.key.kind_ = f.key.kind_;
  c.key.tag_ = f.key.tag_;
  c.key.scalar_ = f.key.scalar_;
  c.key.payload_ = f.key.payload_;
  if (f.key.payload_ == nullptr) return c;
  if (hold(k.payload_))
    c.key.borrowed_ = true;
  else
    f.key.payload_->take(1);
  return c;
}

inline std::uint32_t CanonicalKeyBlock::add_below(std::uint32_t below, const CanonicalKeyValue& k) const {
  const CanonicalKeyValue::Payload* q = k.payload_;
  if (q == nullptr || k.borrowed_) return below;
  if (q->block != block_ || q->alone_below == 0 || q->references.load(std::memory_order_relaxed) != 1) return 0;
  return below + q->alone_below;
}

inline void CanonicalKeyBlock::own(CanonicalKeyValue& k) {
  if (!k.borrowed_) return;
  k.payload_->take(1);
  k.borrowed_ = false;
}

inline bool CanonicalKeyBlock::write_copy(CanonicalKeyValue* at, const CanonicalKeyValue& k, bool held) {
  // Every member written once, in place: no key is built aside and moved.
  const bool borrowed = held && k.payload_ != nullptr;
  new (at) CanonicalKeyValue(k, borrowed);
  if (k.payload_ == nullptr || borrowed) return true;
  k.payload_->take(1);
  return false;
}

// Lists of copies are written element by element in place, each borrowed
// where the block holds what holds it (alone, a list counts every copy, as
// own() would make it), and learn what they hold as they are written.
template <class Held>
CanonicalKeyValue CanonicalKeyBlock::list_of_copies(std::size_t size, Held&& held) {
  if (size == 0) return holding(CanonicalKeyValue::Kind::List, nullptr);
  CanonicalKeyValue::Payload* p = room_for(size, false);
  CanonicalKeyValue* out = p->item_data();
  const bool carved = p->block != nullptr;
  bool alone = true;
  for (std::size_t i = 0; i < size; ++i) {
    const CanonicalKeyValue& k = held(i);
    alone &= write_copy(out + i, k, carved && k.payload_ != nullptr && hold(k.payload_));
  }
  if (carved) p->alone_below = alone ? 1 : 0;
  return holding(CanonicalKeyValue::Kind::List, p);
}

template <class Index>
CanonicalKeyValue CanonicalKeyBlock::list_of_items(const CanonicalKeyValue& list, std::size_t size, Index&& index) {
  if (size == 0) return holding(CanonicalKeyValue::Kind::List, nullptr);
  CanonicalKeyValue::Payload* p = room_for(size, false);
  CanonicalKeyValue* out = p->item_data();
  const CanonicalKeyValue* const from = list.items().data();
  // The block holds `list` once for every element.
  const bool carved = p->block != nullptr;
  const bool held = carved && list.payload_ != nullptr && hold(list.payload_);
  bool alone = true;
  for (std::size_t i = 0; i < size; ++i) alone &= write_copy(out + i, from[index(i)], held);
  if (carved) p->alone_below = alone ? 1 : 0;
  return holding(CanonicalKeyValue::Kind::List, p);
}

template <class Pair>
CanonicalKeyValue CanonicalKeyBlock::list_of_pairs(std::size_t size, Pair&& pair) {
  using Field = CanonicalKeyValue::Field;
  if (size == 0) return holding(CanonicalKeyValue::Kind::List, nullptr);
  CanonicalKeyValue::Payload* p = room_for(size, false);
  CanonicalKeyValue* out = p->item_data();
  // Pairs carved with their second field borrowed or a scalar hold nothing
  // else (see alone_below).
  std::uint32_t below = 1;
  for (std::size_t i = 0; i < size; ++i) {
    const auto& [first, held] = pair(i);
    const CanonicalKeyValue& k = held;
    CanonicalKeyValue::Payload* q = room_for(2, true);
    Field* f = q->field_data();
    new (f) Field{FieldPosition{0}, CanonicalKeyValue::unsigned_(first)};
    new (f + 1) Field{FieldPosition{1}, q->block != nullptr ? borrowed(k) : CanonicalKeyValue(k)};
    if (q->block != nullptr && (k.payload_ == nullptr || f[1].key.borrowed_))
      q->alone_below = 1;
    else
      below = 0;
    if (below != 0) ++below;
    new (out + i) CanonicalKeyValue(holding(CanonicalKeyValue::Kind::Product, q));
  }
  if (p->block != nullptr) p->alone_below = below;
  return holding(CanonicalKeyValue::Kind::List, p);
}

// Keys one thread keeps on hand to write again and again (the keys of the
// bonds of recent canonical numberings): a list of fixed room that its maker
// fills one key at a time, and from which key blocks borrow through the list
// (CanonicalKeyBlock::borrowed_item). A block then holds one reference, to
// the list, for every key it borrows from the shelf, rather than one to each
// key's payload; the list and every key on it live until the shelf and the
// last block borrowing from it are gone. Only the thread that made the
// shelf puts keys on it; blocks borrowing from it may be dropped anywhere.
class CanonicalKeyShelf {
 public:
  CanonicalKeyShelf() = default;
  // An empty shelf with room for `room` keys.
  explicit CanonicalKeyShelf(std::size_t room);
  // One maker per shelf: no copies.
  CanonicalKeyShelf(const CanonicalKeyShelf&) = delete;
  CanonicalKeyShelf& operator=(const CanonicalKeyShelf&) = delete;
  CanonicalKeyShelf(CanonicalKeyShelf&& o) noexcept
      : list_(std::move(o.list_)), size_(std::exchange(o.size_, 0)), room_(std::exchange(o.room_, 0)) {}
  CanonicalKeyShelf& operator=(CanonicalKeyShelf&& o) noexcept {
    list_ = std::move(o.list_);
    size_ = std::exchange(o.size_, 0);
    room_ = std::exchange(o.room_, 0);
    return *this;
  }
  std::size_t size() const { return size_; }
  std::size_t room() const { return room_; }
  // Puts `k` on the shelf (size() < room()); its index there.
  std::size_t put(CanonicalKeyValue k);
  // The list the shelf's keys stand in (key i at index i; the rest of its
  // room holds Bool(false)).
  const CanonicalKeyValue& list() const { return list_; }

 private:
  CanonicalKeyValue list_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

struct CanonicalComparisonKey {
  std::vector<PositionedKey<EntityBlockPosition>> entity_blocks;
  std::vector<PositionedKey<ConstraintBlockPosition>> constraint_blocks;
  friend bool operator==(const CanonicalComparisonKey&, const CanonicalComparisonKey&) = default;
  friend std::strong_ordering operator<=>(const CanonicalComparisonKey& a, const CanonicalComparisonKey& b);
};

// Variant(tag, fields) with field i at position i.
CanonicalKeyValue variant(std::uint16_t tag, std::vector<CanonicalKeyValue> fields = {});
// Product(fields) with field i at position i.
CanonicalKeyValue product(std::vector<CanonicalKeyValue> fields);
// Product(fields) with each key at its given position, in the given order.
CanonicalKeyValue positioned_product(std::vector<std::pair<std::uint16_t, CanonicalKeyValue>> fields);

// The key of a value of a field-less enumeration: Variant(declaration index, []).
template <class E>
CanonicalKeyValue unit_variant_key(E e) {
  return variant(static_cast<std::uint16_t>(e));
}
// Variant(0, []) for none, Variant(1, [key]) for some.
CanonicalKeyValue option_key(std::optional<CanonicalKeyValue> key);

}  // namespace vesk::ir
