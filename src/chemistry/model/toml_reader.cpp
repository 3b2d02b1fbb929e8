// The TOML readers of valence tables and atom-type registries: the one
// translation unit that compiles toml++ (header-only, no exceptions).
#define TOML_HEADER_ONLY 1
// Makes toml::parse hand back either the table or the error instead of throwing, so both readers
// test the result before they use it. The setting has to come before the include.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "vesk/chemistry/model/registry.hpp"
#include "vesk/chemistry/model/valence_table.hpp"

namespace vesk::chemistry {

namespace {

std::string_view type_name(toml::node_type t) {
  switch (t) {
    case toml::node_type::none: return "nothing";
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "floating point";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
  }
  return "value";
}

std::string position(const toml::source_region& at) {
  return fmt::format("at line {}, column {}", at.begin.line, at.begin.column);
}

std::string syntax_error(const toml::parse_error& e) {
  return fmt::format("TOML parse error {}: {}", position(e.source()), e.description());
}

std::string type_error(const toml::node& n, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {} {}", type_name(n.type()), expected, position(n.source()));
}

// The entries of a table, keys in byte order (stable: the reader refuses
// repeated keys, so there are no ties).
std::vector<std::pair<std::string_view, const toml::node*>> sorted_entries(const toml::table& t) {
  // The views and pointers refer into the table, which must outlive this list.
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(t.size());
  for (auto&& [k, v] : t) out.emplace_back(k.str(), &v);
  // Compared as unsigned bytes: where char is signed, a byte of 0x80 or more would otherwise sort
  // before the letters.
  std::ranges::sort(out, [](const auto& a, const auto& b) {
    return std::ranges::lexicographical_compare(
        a.first, b.first, [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  });
  return out;
}

// An empty array is valid and gives an empty list; the first bad item ends the reading.
std::expected<std::vector<std::uint8_t>, std::string> read_u8_list(const toml::node& n) {
  const toml::array* arr = n.as_array();
  if (!arr) return std::unexpected(type_error(n, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(arr->size());
  for (const toml::node& item : *arr) {
    const auto* i = item.as_integer();
    if (!i) return std::unexpected(type_error(item, "u8"));
    const std::int64_t v = i->get();
    // Refused before the cast, which would turn 256 into 0.
    if (v < 0 || v > 255)
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected u8 {}", v, position(item.source())));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

// A charge key: decimal digits with an optional leading sign, in -128..=127.
std::optional<std::int8_t> parse_charge_key(std::string_view key) {
  // The sign comes off first, so a key that is a sign alone leaves no digits and is refused.
  // Leading zeros change nothing: 1, +1 and 01 all give 1.
  std::string_view digits = key;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Without the cap a long run of digits would overflow. 99999 goes 9, 99, 999, 1000, 1000 and
    // is refused below.
    value = std::min<std::int64_t>(value * 10 + (c - '0'), 1000);  // saturates far above the range
  }
  // Negated while still wide, so that -128 passes although 128 itself does not fit std::int8_t.
  if (negative) value = -value;
  if (value < -128 || value > 127) return std::nullopt;
  return static_cast<std::int8_t>(value);
}

}  // namespace

// A wrong shape anywhere is reported before an unknown element. Within a pass, the byte order of
// the keys, not their order in the text, decides which of several errors comes out.
std::expected<ValenceTable, ConfigError> ValenceTable::from_toml_str(std::string_view text) {
  auto fail = [](std::string msg) { return std::unexpected(ConfigError::table(std::move(msg))); };
  toml::parse_result doc = toml::parse(text);
  if (!doc) return fail(syntax_error(doc.error()));
  // Shapes first (the whole document), then the element symbols.
  std::vector<std::pair<std::string_view, ValenceEntry>> read;
  // The keys stored in read are views into doc, so doc has to live until the second pass is done.
  for (const auto& [key, node] : sorted_entries(doc.table())) {
    const toml::table* rec = node->as_table();
    if (!rec) return fail(type_error(*node, "struct ValenceEntryToml"));
    ValenceEntry entry;
    const std::pair<std::string_view, std::vector<std::uint8_t>*> fields[] = {
        {"target_covalences", &entry.target_covalences},
        {"aromatic_valences", &entry.aromatic_valences},
        {"fallback_aromatic_valences", &entry.fallback_aromatic_valences},
    };
    for (const auto& [name, list] : fields) {
      const toml::node* v = rec->get(name);
      // A missing field is no error: its list stays as ValenceEntry starts it. Other names in the
      // record are not looked at.
      if (!v) continue;
      auto values = read_u8_list(*v);
      if (!values) return fail(std::move(values.error()));
      *list = std::move(*values);
    }
    read.emplace_back(key, std::move(entry));
  }
  ValenceTable table;
  for (auto& [key, entry] : read) {
    const auto element = Element::from_symbol(key);
    if (!element) return fail(fmt::format("unknown element: {}", key));
    table.insert(*element, std::move(entry));
  }
  table.recompute_hash();
  return table;
}

// Goes straight to push, past the element and charge checks of add_unhashed; parse_entry has made
// them by then.
struct RegistryBuilder {
  static void push(AtomTypeRegistry& r, AtomTypeRegistry::Key key, ir::AtomForm pattern) {
    r.push(key, std::move(pattern));
  }
};

std::expected<AtomTypeRegistry, ConfigError> AtomTypeRegistry::from_toml_str(std::string_view text) {
  auto fail = [](std::string msg) { return std::unexpected(ConfigError::registry(std::move(msg))); };
  toml::parse_result doc = toml::parse(text);
  if (!doc) return fail(syntax_error(doc.error()));
  // Shapes first (the whole document), then keys and patterns.
  struct Section {
    std::string_view key;
    std::vector<std::string_view> patterns;
  };
  std::vector<std::pair<std::string_view, std::vector<Section>>> read;
  for (const auto& [element_key, node] : sorted_entries(doc.table())) {
    const toml::table* sections = node->as_table();
    if (!sections) return fail(type_error(*node, "a map"));
    // This reference into read, like section below into element_sections, stays good because its
    // vector grows again only after the loop that uses it has ended.
    auto& element_sections = read.emplace_back(element_key, std::vector<Section>{}).second;
    for (const auto& [charge_key, patterns] : sorted_entries(*sections)) {
      const toml::array* arr = patterns->as_array();
      if (!arr) return fail(type_error(*patterns, "a sequence"));
      Section& section = element_sections.emplace_back(Section{charge_key, {}});
      for (const toml::node& item : *arr) {
        const auto* s = item.as_string();
        if (!s) return fail(type_error(item, "a string"));
        section.patterns.push_back(s->get());
      }
    }
  }
  AtomTypeRegistry registry;
  std::vector<ir::AtomForm> parsed;
  for (const auto& [element_key, sections] : read) {
    const auto element = Element::from_symbol(element_key);
    if (!element) return fail(fmt::format("unknown element: {}", element_key));
    for (const Section& section : sections) {
      const auto charge = parse_charge_key(section.key);
      if (!charge) return fail(fmt::format("invalid charge '{}' for element {}", section.key, element_key));
      parsed.clear();
      for (const std::string_view pattern : section.patterns) {
        auto form = parse_entry(pattern, *element, *charge);
        // parse_entry makes its own ConfigError, so it is passed on without fail.
        if (!form) return std::unexpected(std::move(form.error()));
        parsed.push_back(std::move(*form));
      }
      // An empty section creates no key and leaves no trace in lookups or in the hash. Two keys
      // for one charge, such as 1 and +1, add to the same list.
      for (auto& form : parsed) RegistryBuilder::push(registry, {*element, *charge}, std::move(form));
    }
  }
  // Done once at the end, since a hash after each pattern would render the earlier ones again
  // every time.
  registry.recompute_hash();
  return registry;
}

}  // namespace vesk::chemistry
