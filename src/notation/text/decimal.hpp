#pragma once
// The decimal text of an integer appended to a string: the bytes that fmt's
// "{}" writes, without a formatting pass (writers call it per field).

#include <fmt/format.h>

#include <concepts>
#include <string>

namespace vesk::notation {

template <std::integral T>
void append_decimal(std::string& out, T n) {
  const fmt::format_int text(n);
  out.append(text.data(), text.size());
}

}  // namespace vesk::notation
