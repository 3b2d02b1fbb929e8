#pragma once
// EDN failures as values, for the readers' early returns: `fail(e)` an
// EdnError, `de_fail(e)` a DeError, each wrapped in std::unexpected;
// `Read<T>` a value read from an EDN tree or its DeError, `custom(text)` a
// DeError with a message of the reader's own.

#include <expected>
#include <string>
#include <utility>

#include "vesk/edn/error.hpp"

namespace vesk::notation::detail {

template <class T>
std::unexpected<edn::EdnError> fail(T&& e) {
  return std::unexpected(edn::EdnError(std::forward<T>(e)));
}

template <class T>
std::unexpected<edn::DeError> de_fail(T&& e) {
  return std::unexpected(edn::DeError(std::forward<T>(e)));
}

template <class T>
using Read = std::expected<T, edn::DeError>;

inline edn::DeError custom(std::string text) { return edn::DeError(edn::DeError::Custom{std::move(text)}); }

}  // namespace vesk::notation::detail
