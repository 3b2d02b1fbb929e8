#include "vesk/ir/canon/key.hpp"

#include <algorithm>
#include <span>

#include <boost/container/small_vector.hpp>

#include "vesk/base/tree_walk.hpp"

namespace vesk::ir {

CanonicalKeyValue CanonicalKeyValue::boolean(bool b) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Bool;
  k.scalar_.u = 0;
  k.scalar_.b = b;
  return k;
}

CanonicalKeyValue CanonicalKeyValue::unsigned_(std::uint64_t n) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Unsigned;
  k.scalar_.u = n;
  return k;
}

CanonicalKeyValue CanonicalKeyValue::signed_(std::int64_t n) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Signed;
  k.scalar_.i = n;
  return k;
}

CanonicalKeyValue CanonicalKeyValue::text(std::string s) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Text;
  k.text_ = std::move(s);
  return k;
}

CanonicalKeyValue CanonicalKeyValue::list(std::vector<CanonicalKeyValue> items) {
  CanonicalKeyValue k;
  k.kind_ = Kind::List;
  k.items_ = std::move(items);
  return k;
}

CanonicalKeyValue CanonicalKeyValue::product(std::vector<Field> fields) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Product;
  k.fields_ = std::move(fields);
  return k;
}

CanonicalKeyValue CanonicalKeyValue::variant(std::uint16_t tag, std::vector<Field> fields) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Variant;
  k.tag_ = tag;
  k.fields_ = std::move(fields);
  return k;
}

CanonicalKeyValue CanonicalKeyValue::tagged(std::uint16_t tag, std::vector<CanonicalKeyValue> items) {
  CanonicalKeyValue k;
  k.kind_ = Kind::Tagged;
  k.tag_ = tag;
  k.items_ = std::move(items);
  return k;
}

// Everything but the children; the child lists get default keys of the right
// lengths, filled in by the caller.
void CanonicalKeyValue::copy_shell(const CanonicalKeyValue& from) {
  kind_ = from.kind_;
  tag_ = from.tag_;
  scalar_ = from.scalar_;
  text_ = from.text_;
  items_.clear();
  fields_.clear();
  items_.resize(from.items_.size());
  fields_.resize(from.fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i].position = from.fields_[i].position;
}

namespace {

// A key's children for the tree walker: its items, then its fields' keys.
struct KeyTree {
  static std::size_t child_count(const CanonicalKeyValue& k) { return k.items().size() + k.fields().size(); }
  static const CanonicalKeyValue& child(const CanonicalKeyValue& k, std::size_t i) {
    const std::size_t n = k.items().size();
    return i < n ? k.items()[i] : k.fields()[i - n].key;
  }
};

}  // namespace

CanonicalKeyValue::CanonicalKeyValue(const CanonicalKeyValue& o) {
  if (!o.has_children()) {
    copy_shell(o);
    return;
  }
  // From the leaves up: each node's shell takes its children's copies.
  *this = tree_fold<KeyTree, CanonicalKeyValue>(o, [](const CanonicalKeyValue& n, std::span<CanonicalKeyValue> kids) {
    CanonicalKeyValue k;
    k.copy_shell(n);
    std::size_t next = 0;
    for (CanonicalKeyValue& item : k.items_) item = std::move(kids[next++]);
    for (Field& f : k.fields_) f.key = std::move(kids[next++]);
    return k;
  });
}

CanonicalKeyValue& CanonicalKeyValue::operator=(const CanonicalKeyValue& o) {
  if (this != &o) *this = CanonicalKeyValue(o);
  return *this;
}

CanonicalKeyValue& CanonicalKeyValue::operator=(CanonicalKeyValue&& o) noexcept {
  if (this != &o) {
    release();
    kind_ = o.kind_;
    tag_ = o.tag_;
    scalar_ = o.scalar_;
    text_ = std::move(o.text_);
    items_ = std::move(o.items_);
    fields_ = std::move(o.fields_);
    o.items_.clear();
    o.fields_.clear();
  }
  return *this;
}

// Releases the children level by level: only children that hold children of
// their own go to the work list (each leaving an empty shell behind), and a
// key popped from it hands over its own such children before it dies, so no
// destructor below this one finds grandchildren to release.
void CanonicalKeyValue::release() noexcept {
  const auto leaf = [](const CanonicalKeyValue& k) { return !k.has_children(); };
  if (std::ranges::all_of(items_, leaf) && std::ranges::all_of(fields_, [&](const Field& f) { return leaf(f.key); }))
    return;
  boost::container::small_vector<CanonicalKeyValue, 8> pending;
  const auto hand_over = [&pending](CanonicalKeyValue& k) {
    for (auto& c : k.items_)
      if (c.has_children()) pending.push_back(std::move(c));
    for (auto& f : k.fields_)
      if (f.key.has_children()) pending.push_back(std::move(f.key));
  };
  hand_over(*this);
  while (!pending.empty()) {
    CanonicalKeyValue k = std::move(pending.back());
    pending.pop_back();
    hand_over(k);
  }
}

CanonicalKeyValue::~CanonicalKeyValue() { release(); }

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
  if (!a.has_children() && !b.has_children()) return std::strong_ordering::equal;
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
