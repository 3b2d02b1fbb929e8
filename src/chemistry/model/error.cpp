/*
 * Renders a configuration error as bare text, prefixed message or debug form, each chosen by the
 * alternative the variant holds; message() takes the carried text from text().
 */
#include "vesk/chemistry/model/error.hpp"

namespace vesk::chemistry {

const std::string& ConfigError::text() const {
  switch (kind()) {
    case Kind::InvalidAtomTypeRegistry: return std::get<InvalidAtomTypeRegistry>(error).text;
    case Kind::InvalidValenceTable: return std::get<InvalidValenceTable>(error).text;
  }
  // Both enumerators return inside the switch; this gives the function a return on every path.
  return std::get<InvalidValenceTable>(error).text;
}

std::string ConfigError::message() const {
  switch (kind()) {
    case Kind::InvalidAtomTypeRegistry: return "invalid atom type registry: " + text();
    case Kind::InvalidValenceTable: return "invalid valence table: " + text();
  }
  return text();
}

void ConfigError::debug_fmt(DebugOut& out) const {
  out.tuple(kind() == Kind::InvalidAtomTypeRegistry ? "InvalidAtomTypeRegistry" : "InvalidValenceTable")
      .item(text())
      .finish();
}

}  // namespace vesk::chemistry
