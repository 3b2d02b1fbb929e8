/*
 * Holds atom patterns by element and charge and keeps a content hash that depends on the patterns
 * but not on the order they came in. Each pattern goes through push, which files it under its
 * element and charge and again under the element alone, so both lookups read a ready list. push
 * leaves the hash stale, so whoever adds patterns ends with recompute_hash. Text entries pass
 * parse_entry first, and the built-in registry is parsed from such text on first use.
 */
#include "vesk/chemistry/model/registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/base/debug.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chem/isotope.hpp"
#include "vesk/chem/spin.hpp"
#include "vesk/chemistry/model/valence_table.hpp"
#include "vesk/notation/atom.hpp"

namespace vesk::chemistry {

namespace {

// Every atom field filled (isotope natural, counts 0, no aromatic or
// multicenter valence, valence and pair counts 0) except tetrahedral stereo.
constexpr ir::MoleculeDefaults registry_defaults() {
  ir::MoleculeDefaults d = ir::MoleculeDefaults::concrete();
  d.atom.valence_open = d.atom.donated_pairs_open = d.atom.accepted_pairs_open = false;
  d.atom.aromatic_valence_open = d.atom.multicenter_valence_open = false;
  d.atom.tetrahedral_stereo_open = true;
  return d;
}

const std::vector<ir::AtomForm> kNoPatterns;

std::unexpected<ConfigError> refused(std::string text) {
  return std::unexpected(ConfigError::registry(std::move(text)));
}

}  // namespace

std::expected<void, ConfigError> check_pattern(const ir::AtomForm& pattern, std::string_view text) {
  // Tests literals alone; a field that is not a literal passes.
  const auto negative = [&](const ir::NumForm& f, std::string_view field) -> std::expected<void, ConfigError> {
    if (const auto v = f.as_lit(); v && *v < 0)
      return refused(fmt::format("atom '{}' {} {} is negative", text, field, *v));
    return {};
  };
  if (auto ok = negative(pattern.implicit_hydrogens, "implicit-hydrogen count"); !ok) return ok;
  if (auto ok = negative(pattern.lone_pairs, "lone-pair count"); !ok) return ok;
  if (auto ok = negative(pattern.unpaired_electrons.count, "unpaired-electron count"); !ok) return ok;
  const auto multiplicity = pattern.unpaired_electrons.multiplicity.as_lit();
  // Two literals are judged as a pair by SpinState. A multiplicity without a literal count can
  // only be held to the range 1 to 255, so 0 and 256 are refused there.
  if (const auto count = pattern.unpaired_electrons.count.as_lit(); count && multiplicity) {
    if (!chem::SpinState::try_from(*count, *multiplicity))
      return refused(fmt::format("atom '{}' spin multiplicity {} is invalid with {} unpaired electrons", text,
                                 *multiplicity, *count));
  } else if (multiplicity && (*multiplicity < 1 || *multiplicity > 255)) {
    return refused(fmt::format("atom '{}' spin multiplicity {} is invalid", text, *multiplicity));
  }
  // A mass can be looked up only for a literal element. parse_entry and try_from_atoms refuse
  // other elements before they call this.
  if (const auto* mass = pattern.isotope_mass.get_if<ir::IsotopeMassForm::Lit>()) {
    const auto* el = pattern.element.get_if<ir::ElementForm::Lit>();
    if (el && !chem::Isotope::new_(el->element, mass->mass))
      return refused(fmt::format("atom '{}' isotope mass {} is not a known isotope of {}", text, mass->mass,
                                 el->element.symbol()));
  }
  return {};
}

std::expected<ir::AtomForm, ConfigError> parse_entry(std::string_view text, Element element, std::int64_t charge) {
  auto parsed = notation::parse_atom(text);
  if (!parsed) return std::unexpected(ConfigError::registry(fmt::format("{}: {}", text, parsed.error().message())));
  ir::AtomForm form = std::move(parsed->form);
  // Fills the fields the text left out before anything is tested, so the checks below see the form
  // as it will be stored.
  notation::raise_atom(form, registry_defaults());
  const auto* el = form.element.get_if<ir::ElementForm::Lit>();
  if (!el) return std::unexpected(ConfigError::registry(fmt::format("atom '{}' has non-literal element", text)));
  if (el->element != element)
    return std::unexpected(ConfigError::registry(fmt::format("atom '{}' element {} does not match section element {}",
                                                             text, el->element.symbol(), element.symbol())));
  const auto q = form.charge.as_lit();
  if (!q) return std::unexpected(ConfigError::registry(fmt::format("atom '{}' has non-literal charge", text)));
  // The reader builds the key from the section, so a pattern of charge 1 under section 0 would
  // otherwise be found by a lookup for charge 0.
  if (*q != charge)
    return std::unexpected(
        ConfigError::registry(fmt::format("atom '{}' charge {} does not match section charge {}", text, *q, charge)));
  if (auto ok = check_pattern(form, text); !ok) return std::unexpected(std::move(ok.error()));
  return form;
}

AtomTypeRegistry::AtomTypeRegistry() { recompute_hash(); }

AtomTypeRegistry AtomTypeRegistry::from_atoms(std::span<const ir::AtomForm> patterns) {
  // `add` for each pattern; the hash, a function of the patterns alone, is
  // computed once at the end.
  AtomTypeRegistry r;
  for (const auto& p : patterns) r.add_unhashed(p);
  r.recompute_hash();
  return r;
}

// Tests every pattern before building, so a bad one yields an error and no partial registry. The
// element and charge tests match those that add_unhashed makes with check, which therefore hold
// when from_atoms runs.
std::expected<AtomTypeRegistry, ConfigError> AtomTypeRegistry::try_from_atoms(std::span<const ir::AtomForm> patterns) {
  for (const ir::AtomForm& p : patterns) {
    const std::string text = notation::fmt_atom(p);
    if (!p.element.get_if<ir::ElementForm::Lit>())
      return refused(fmt::format("atom '{}' has non-literal element", text));
    const auto q = p.charge.as_lit();
    if (!q) return refused(fmt::format("atom '{}' has non-literal charge", text));
    if (*q < -128 || *q > 127) return refused(fmt::format("atom '{}' charge {} is outside -128..=127", text, *q));
    if (auto ok = check_pattern(p, text); !ok) return std::unexpected(std::move(ok.error()));
  }
  return from_atoms(patterns);
}

// Both lists keep registration order and repeats: a pattern pushed twice is found twice and
// changes the hash text.
void AtomTypeRegistry::push(Key key, ir::AtomForm pattern) {
  if (keep_rendered_) {
    // Registered one by one: keep each key's texts sorted.
    const std::string text = debug(pattern);
    for (const Key& k : {key, Key{key.first, std::nullopt}}) {
      Rendered& r = rendered_[k];
      r.texts.insert(std::ranges::upper_bound(r.texts, text), text);
      r.line = key_line(k, r.texts);
    }
  }
  // Copies first and moves second; the other way round, the second list would get a moved-from
  // pattern.
  patterns_[key].push_back(pattern);
  patterns_[Key{key.first, std::nullopt}].push_back(std::move(pattern));
}

void AtomTypeRegistry::add_unhashed(ir::AtomForm pattern) {
  const auto* el = pattern.element.get_if<ir::ElementForm::Lit>();
  check(el != nullptr, "registry entries must have literal elements");
  const auto q = pattern.charge.as_lit();
  check(q.has_value() && *q >= -128 && *q <= 127, "registry entries must have literal charges");
  // Copied out because el points into pattern, which the call below moves from, and the order in
  // which arguments are set up is not fixed.
  const Element element = el->element;
  push(Key{element, static_cast<std::int8_t>(*q)}, std::move(pattern));
}

// From the first call on, the sorted texts and the finished line of each key are kept, so later
// calls render just the new pattern and rebuild its two lines.
void AtomTypeRegistry::add(ir::AtomForm pattern) {
  if (!keep_rendered_) {
    // The first pattern added one by one: render what the registry holds once.
    for (const auto& [key, list] : patterns_) {
      Rendered& r = rendered_[key];
      for (const auto& p : list) r.texts.push_back(debug(p));
      std::ranges::sort(r.texts);
      r.line = key_line(key, r.texts);
    }
    // Set before add_unhashed so that push enters the new text in rendered_ too; hash_text would
    // otherwise use outdated lines or find none for a new key.
    keep_rendered_ = true;
  }
  add_unhashed(std::move(pattern));
  recompute_hash();
}

std::span<const ir::AtomForm> AtomTypeRegistry::patterns_for_element(Element element) const {
  // The span views the stored list, so a later add for the same element may leave it dangling.
  const auto it = patterns_.find(Key{element, std::nullopt});
  return it == patterns_.end() ? std::span<const ir::AtomForm>(kNoPatterns) : std::span(it->second);
}

std::span<const ir::AtomForm> AtomTypeRegistry::patterns_for_element_and_charge(Element element,
                                                                                std::int64_t charge) const {
  // Tested before the cast, which would wrap: 256 would become 0 and return the neutral patterns.
  if (charge < -128 || charge > 127) return kNoPatterns;
  const auto it = patterns_.find(Key{element, static_cast<std::int8_t>(charge)});
  return it == patterns_.end() ? std::span<const ir::AtomForm>(kNoPatterns) : std::span(it->second);
}

// For symbol C, charge -1 and texts a and b the line is C,Some(-1):a,b, and a line break; without
// a charge it starts C,None: instead. Unsorted texts would make the hash depend on registration
// order.
std::string AtomTypeRegistry::key_line(const Key& key, std::span<const std::string> sorted_texts) {
  std::string line(key.first.symbol());
  line += ',';
  line += key.second ? fmt::format("Some({})", *key.second) : std::string("None");
  line += ':';
  for (const auto& r : sorted_texts) {
    line += r;
    line += ',';
  }
  line += '\n';
  return line;
}

// Gives the same text from the kept lines or by rendering here, so a registry filled by add and
// one built whole hash alike when they hold the same patterns.
std::string AtomTypeRegistry::hash_text() const {
  std::string text;
  if (keep_rendered_) {
    std::size_t size = 0;
    for (const auto& [key, r] : rendered_) size += r.line.size();
    text.reserve(size);
    for (const auto& [key, list] : patterns_) text += rendered_.at(key).line;
    return text;
  }
  // A registry built whole: each pattern is rendered once. An element's key
  // without charge holds the patterns of all its charge keys, so its line
  // lists their sorted texts merged.
  std::vector<std::vector<std::string>> charged;
  std::vector<std::string> whole;
  // Each pass takes one element. It relies on patterns_ keeping an element's keys side by side
  // with the chargeless one first, as an empty optional sorts before any value.
  for (auto it = patterns_.begin(); it != patterns_.end();) {
    const Element element = it->first.first;
    const auto whole_key = it->first.second ? patterns_.end() : it;
    if (whole_key != patterns_.end()) ++it;
    const auto first_charge = it;
    charged.clear();
    std::size_t count = 0;
    for (; it != patterns_.end() && it->first.first == element; ++it) {
      std::vector<std::string>& rendered = charged.emplace_back();
      rendered.reserve(it->second.size());
      for (const auto& p : it->second) rendered.push_back(debug(p));
      std::ranges::sort(rendered);
      count += rendered.size();
    }
    if (whole_key != patterns_.end()) {
      whole.clear();
      // push adds to both lists, so the totals agree and the texts already rendered can be used
      // again.
      if (count == whole_key->second.size()) {
        for (const auto& rendered : charged) {
          // An offset, not an iterator, since the insert may reallocate. With a, c in whole and b
          // appended, the merge turns a, c, b into a, b, c.
          const auto middle = static_cast<std::ptrdiff_t>(whole.size());
          whole.insert(whole.end(), rendered.begin(), rendered.end());
          std::inplace_merge(whole.begin(), whole.begin() + middle, whole.end());
        }
      } else {
        for (const auto& p : whole_key->second) whole.push_back(debug(p));
        std::ranges::sort(whole);
      }
      text += key_line(whole_key->first, whole);
    }
    // charged was filled in map order from first_charge, so stepping key alongside pairs each list
    // with its own charge.
    auto key = first_charge;
    for (const auto& rendered : charged) text += key_line((key++)->first, rendered);
  }
  return text;
}

void AtomTypeRegistry::recompute_hash() { content_hash_ = content_hash_of(hash_text()); }

std::string AtomTypeRegistry::content_hash_hex() const { return hash_hex(content_hash_); }

#include "atom_types.inc"

const AtomTypeRegistry& AtomTypeRegistry::default_registry() { return DEFAULT_ATOM_TYPE_REGISTRY(); }

const AtomTypeRegistry& DEFAULT_ATOM_TYPE_REGISTRY() {
  static const AtomTypeRegistry& registry = [] -> const AtomTypeRegistry& {
    auto parsed = AtomTypeRegistry::from_toml_str(default_atom_type_registry_text());
    if (!parsed) stop("built-in default registry must be valid");
    // Never freed: the built-in registry lives for the whole process.
    return *new AtomTypeRegistry(std::move(*parsed));
  }();
  return registry;
}

}  // namespace vesk::chemistry
