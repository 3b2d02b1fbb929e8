#pragma once
// Shared by the native drivers that read one SMILES per line: the first
// token of every line, and the seconds since a time point.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace bench_input {

inline std::vector<std::string> read_lines(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t end = line.find_first_of(" \t\r");
    out.push_back(line.substr(0, end));
  }
  return out;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench_input
