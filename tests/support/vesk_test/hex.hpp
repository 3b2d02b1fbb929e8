#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk_test {

// Bytes from a hex string: "0aff" -> {0x0a, 0xff}.
inline std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace vesk_test
