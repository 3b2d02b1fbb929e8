#pragma once
// The repr texts of the chemistry classes: one generator for records,
// "Name(field=text, ...)" from (field, formatter) pairs, printing
// "Name.default()" instead where the value equals a freshly built default;
// and the formatters the records share.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vesk/chem/element.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/model/registry.hpp"
#include "vesk/chemistry/model/valence_table.hpp"

namespace vesk::py::chemistry {

// One field of a record repr: its name and the writer of its value's text.
template <class T>
struct ReprField {
  std::string_view name;
  void (*write)(std::string& out, const T& value);
};

// "Name(f0=..., f1=...)", or "Name.default()" when `is_default` says so.
template <class T>
std::string record_repr_text(std::string_view name, const T& value, std::span<const ReprField<T>> fields,
                             bool (*is_default)(const T&) = nullptr) {
  std::string out(name);
  if (is_default != nullptr && is_default(value)) return out += ".default()";
  out += '(';
  bool first = true;
  for (const ReprField<T>& f : fields) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += '=';
    f.write(out, value);
  }
  return out += ')';
}

// "True" / "False".
void write_bool(std::string& out, bool v);
// The shortest decimal that reads back to the same double, without exponent
// and without a trailing ".0": "1", "0.25", "1000000000000000000000", "NaN",
// "inf", "-inf", "-0".
void write_float(std::string& out, double v);
// The text between double quotes, with \" \\ \t \n \r \0 escaped and other
// control characters as \u{hex}; every other character as it is.
void write_debug_quoted(std::string& out, std::string_view text);
// "[2, 4]".
void write_u8_list(std::string& out, std::span<const std::uint8_t> values);
// "Element('C')".
void write_element(std::string& out, chem::Element e);
// "ElementScope.Any()", "ElementScope.AllowList([Element('C'), ...])".
void write_scope(std::string& out, const vesk::chemistry::ElementScope& scope);
// "ValenceEntry(target_covalences=[4], ...)".
void write_valence_entry(std::string& out, const vesk::chemistry::ValenceEntry& entry);
// "ValenceTable.default()" or "ValenceTable(entries={...})".
void write_valence_table(std::string& out, const vesk::chemistry::ValenceTable& table);
// "AtomTypeRegistry.default()" or "AtomTypeRegistry.from_atoms([...])".
void write_atom_type_registry(std::string& out, const vesk::chemistry::AtomTypeRegistry& registry);
void write_candidate_source(std::string& out, const vesk::chemistry::ValenceCandidateSource& source);
void write_valence_model(std::string& out, const vesk::chemistry::ValenceModel& model);
void write_aromaticity_model(std::string& out, const vesk::chemistry::AromaticityModel& model);
void write_stereo_model(std::string& out, const vesk::chemistry::StereoModel& model);
// The constant repr of AromaticityConfig (it carries no data).
std::string aromaticity_config_text();
void write_aromaticity_resolve_config(std::string& out, const vesk::chemistry::AromaticityResolveConfig& config);
void write_stereo_resolve_config(std::string& out, const vesk::chemistry::StereoResolveConfig& config);
void write_connectivity_model(std::string& out, const vesk::chemistry::ConnectivityModel& model);

}  // namespace vesk::py::chemistry
