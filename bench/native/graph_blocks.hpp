#pragma once
// Graph blocks for the comparison tools: a line "NAME count", then one line
// per graph, "n m a0 b0 a1 b1 ...". A block with another name ends the tool.

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "vesk/graph/graph.hpp"

inline std::vector<vesk::graph::Graph> read_block(std::istream& in, const char* name) {
  std::string word;
  std::size_t count = 0;
  in >> word >> count;
  if (word != name) {
    std::cerr << "expected '" << name << "'\n";
    std::exit(2);
  }
  std::vector<vesk::graph::Graph> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t n = 0, m = 0;
    in >> n >> m;
    std::vector<vesk::graph::Endpoints> edges(m);
    for (auto& [a, b] : edges) in >> a.value >> b.value;
    out.push_back(vesk::graph::Graph::new_(n, edges));
  }
  return out;
}
