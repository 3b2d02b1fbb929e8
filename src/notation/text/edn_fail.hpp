#pragma once
// EDN failures as values, for the readers' early returns: `fail(e)` an
// EdnError, `de_fail(e)` a DeError, each wrapped in std::unexpected.

#include <expected>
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

}  // namespace vesk::notation::detail
