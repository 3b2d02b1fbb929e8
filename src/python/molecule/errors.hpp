#pragma once
// Native document errors mapped onto the module's exceptions.

#include "vesk/notation/error.hpp"
#include "vesk/notation/metadata.hpp"
#include "vesk/py/errors.hpp"

namespace vesk::py::molecule {

// A grammar or document error -> ParseError with its display text.
inline PendingError parse_error(const notation::ParseError& error) {
  return display_error(ExceptionKind::Parse, error);
}
// A metadata error -> MetadataError with its display text.
inline PendingError metadata_error(const notation::MetadataError& error) {
  return display_error(ExceptionKind::Metadata, error);
}

}  // namespace vesk::py::molecule
