// Field lists and enumerator name tables: the names, Debug text and hash
// stream derived from one declaration.
#include "vesk/base/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The macro takes the type and then its fields. Their order there drives the printed text, the
// hash stream and the comparison.
struct Pair {
  std::int64_t count = 0;
  std::string label;
  VESK_RECORD(Pair, count, label)
};

// The tuple form prints its fields by position, without their names.
struct Wrapped {
  std::uint8_t value = 0;
  VESK_TUPLE_RECORD(Wrapped, value)
};

class Hidden {
 public:
  Hidden(std::uint32_t a, bool b) : first_(a), second_(b) {}
  // The listed members are private, yet the macro reaches them because it expands inside the
  // class. Their trailing underscore is dropped from the reported names.
  VESK_RECORD(Hidden, first_, second_)

 private:
  std::uint32_t first_;
  bool second_;
};

struct Empty {
  VESK_RECORD(Empty)
};

enum class Colour : std::uint8_t { Red, Green, Blue };
// The table is indexed by the enumerator's value, so the names must stand in declaration order.
constexpr auto enum_names(Colour) { return std::to_array<std::string_view>({"Red", "Green", "Blue"}); }
// Blue has the value 2, so three names are required. The check names the last enumerator and must
// move along when one is added after it.
static_assert(enum_names(Colour{}).size() == std::to_underlying(Colour::Blue) + 1);

static_assert(vesk::Record<Pair> && vesk::Record<Hidden> && vesk::Record<Empty>);
static_assert(Pair::fields() == std::array<std::string_view, 2>{"count", "label"});
static_assert(Hidden::fields() == std::array<std::string_view, 2>{"first", "second"});
static_assert(Empty::fields().empty());
static_assert(vesk::enum_name(Colour::Green) == "Green");

TEST(Record, DebugTextFromTheFieldList) {
  EXPECT_EQ(vesk::debug(Pair{3, "x"}), "Pair { count: 3, label: \"x\" }");
  EXPECT_EQ(vesk::debug(Wrapped{7}), "Wrapped(7)");
  EXPECT_EQ(vesk::debug(Hidden(5, true)), "Hidden { first: 5, second: true }");
  EXPECT_EQ(vesk::debug(Empty{}), "Empty");
}

TEST(Record, HashStreamIsTheFieldsInOrder) {
  vesk::Hasher by_hand;
  // Neither the record's name nor its number of fields enters the stream.
  by_hand.i64(3);
  by_hand.text("x");
  EXPECT_EQ(vesk::structural_hash(Pair{3, "x"}), by_hand.finish());

  vesk::Hasher hidden;
  hidden.u32(5);
  hidden.boolean(true);
  EXPECT_EQ(vesk::structural_hash(Hidden(5, true)), hidden.finish());
}

TEST(Record, ForEachFieldVisitsNamesAndValues) {
  std::string seen;
  vesk::for_each_field(Pair{4, "y"}, [&](std::string_view name, const auto& v) {
    // The value goes through debug, which is why the label shows up in quotes.
    seen += std::string(name) + "=" + vesk::debug(v) + ";";
  });
  EXPECT_EQ(seen, "count=4;label=\"y\";");
}

TEST(Record, OrderByTheFieldList) {
  // The first field decides, 1 before 2, even though the labels are in the opposite order.
  EXPECT_TRUE(vesk::record_order(Pair{1, "b"}, Pair{2, "a"}) < 0);
  EXPECT_TRUE(vesk::record_order(Pair{1, "b"}, Pair{1, "a"}) > 0);
  EXPECT_TRUE(vesk::record_order(Pair{1, "a"}, Pair{1, "a"}) == 0);
}

TEST(EnumNames, DebugTextIsTheBareName) {
  EXPECT_EQ(vesk::debug(Colour::Blue), "Blue");
  // The value 9 lies past the three names and gets a placeholder instead of an out-of-range read.
  EXPECT_EQ(vesk::enum_name(static_cast<Colour>(9)), "?");
}

}  // namespace
