/*
 * Keeps one ordered partition over the nodes of a pattern and a host of equal size n, pattern
 * nodes numbered 0 to n - 1 and host nodes n to 2n - 1. The constructor lays out the starting
 * cells; fix then splits a matched pair off its cell, and refine carries the neighbour counts on
 * through split until the queue is empty or a cell holds unequal numbers of pattern and host
 * nodes. A cell is named by its first place in elem_. Splits are logged on trail_, which undo
 * unwinds last first.
 */
#include "vesk/graph/subgraph_isomorphism/isomorphism_cells.hpp"

#include <algorithm>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

IsomorphismCells::IsomorphismCells(const Graph& pattern, const Graph& host, const StructureColours& colours) {
  if (!colours.active()) return;
  const Csr& pc = pattern.record();
  const Csr& hc = host.record();
  const auto n = static_cast<std::uint32_t>(pc.node_count);
  check(n != 0 && hc.node_count == n, "index out of range: cells of a pattern and host of one size");
  feasible_ = colours.feasible();
  // Leaving here keeps n_ unset, and fix accepts every pair while n_ is zero, so feasible_ has to
  // be read separately.
  if (!feasible_) return;
  n_ = n;
  const std::uint32_t total = 2 * n;
  offsets_.reserve(std::size_t{total} + 1);
  offsets_.push_back(0);
  neighbors_.reserve(std::size_t{pc.offsets[n]} + hc.offsets[n]);
  append_simple_adjacency(pc, 0, offsets_, neighbors_);
  append_simple_adjacency(hc, n, offsets_, neighbors_);

  // The starting cells: the colouring's classes, each lying together.
  const auto colour = [&](std::uint32_t v) { return v < n ? colours.pattern_colour(v) : colours.host_colour(v - n); };
  // A counting sort by colour: sizes are stored one slot up, so the running sums give each class's
  // first place. With n = 2 and colours 0, 1 on both sides, first begins 0, 2, 4 and elem_ becomes
  // 0, 2, 1, 3.
  std::vector<std::uint32_t> first(std::size_t{total} + 1, 0);
  for (std::uint32_t v = 0; v < total; ++v) ++first[colour(v) + 1];
  for (std::uint32_t k = 0; k < total; ++k) first[k + 1] += first[k];
  // elem_ is indexed by place; pos_, cell_ and count_ by node; end_, pattern_ and queued_ by a
  // cell's first place, and mean nothing at other places.
  elem_.assign(total, 0);
  pos_.assign(total, 0);
  cell_.assign(total, 0);
  end_.assign(total, 0);
  pattern_.assign(total, 0);
  queued_.assign(total, 0);
  count_.assign(total, 0);
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (std::uint32_t v = 0; v < total; ++v) {
    const std::uint32_t k = colour(v);
    const std::uint32_t at = fill[k]++;
    elem_[at] = v;
    pos_[v] = at;
    cell_[v] = first[k];
    end_[first[k]] = first[k + 1];
    if (v < n) ++pattern_[first[k]];
  }
  work_ = std::uint64_t{total} + neighbors_.size();
}

// Swaps two places so that elem_ and pos_ stay inverse. cell_ is untouched, so both places must
// lie in one cell or the caller must relabel.
void IsomorphismCells::place(std::uint32_t v, std::uint32_t to) {
  const std::uint32_t from = pos_[v];
  const std::uint32_t u = elem_[to];
  elem_[from] = u;
  pos_[u] = from;
  elem_[to] = v;
  pos_[v] = to;
}

void IsomorphismCells::enqueue(std::uint32_t c) {
  if (queued_[c]) return;
  queued_[c] = 1;
  queue_.push_back(c);
}

// On failure the splits made here are already undone, so a caller undoes only the pairs that were
// accepted.
bool IsomorphismCells::fix(std::uint32_t p, std::uint32_t h, SearchSteps* steps) {
  if (n_ == 0) return true;
  const std::uint32_t a = p;
  const std::uint32_t b = n_ + h;
  const std::uint32_t c = cell_[a];
  check(cell_[b] == c, "a fixed pair shares its cell");
  const std::uint32_t e = end_[c];
  if (e - c == 2) return true;  // the pair is a cell already
  const std::size_t before = mark();
  place(a, e - 1);
  // a already holds e - 1, so this swap cannot displace it.
  place(b, e - 2);
  const std::uint32_t t = e - 2;
  cell_[a] = cell_[b] = t;
  end_[t] = e;
  end_[c] = t;
  pattern_[t] = 1;
  --pattern_[c];
  trail_.push_back({t, c});
  // The rest of c is no smaller than the pair: the pair alone splits.
  enqueue(t);
  if (refine(steps)) return true;
  undo(before);
  return false;
}

bool IsomorphismCells::refine(SearchSteps* steps) {
  bool ok = true;
  while (!queue_.empty()) {
    const std::uint32_t s = queue_.back();
    queue_.pop_back();
    queued_[s] = 0;
    // After a failure the loop only drains the queue and clears its flags, so the next fix starts
    // with nothing waiting.
    if (!ok) continue;
    // Every node's neighbours in the splitter.
    touched_.clear();
    std::uint64_t work = end_[s] - s;
    for (std::uint32_t i = s; i < end_[s]; ++i) {
      const std::uint32_t v = elem_[i];
      work += offsets_[v + 1] - offsets_[v];
      for (std::uint32_t k = offsets_[v]; k < offsets_[v + 1]; ++k) {
        const std::uint32_t w = neighbors_[k];
        if (count_[w]++ == 0) touched_.push_back(w);
      }
    }
    // Grouped by cell, ascending counts within each.
    std::sort(touched_.begin(), touched_.end(), [&](std::uint32_t x, std::uint32_t y) {
      return cell_[x] != cell_[y] ? cell_[x] < cell_[y] : count_[x] < count_[y];
    });
    work += 2 * touched_.size();
    // The counts were gathered in full before the first split, so the splitter itself may be split
    // here. A split relabels only its own group's nodes, which leaves the later groups intact.
    for (std::size_t lo = 0; lo < touched_.size() && ok;) {
      std::size_t hi = lo + 1;
      while (hi < touched_.size() && cell_[touched_[hi]] == cell_[touched_[lo]]) ++hi;
      ok = split(cell_[touched_[lo]], lo, hi);
      lo = hi;
    }
    // Runs after a failed split too: count_ must be all zero before the next splitter.
    for (const std::uint32_t w : touched_) count_[w] = 0;
    // Work of 40 costs 6 steps. Running out fails the refinement just as an unbalanced cell does.
    if (!take_steps(steps, 1 + work / 8)) ok = false;
  }
  return ok;
}

// Divides cell c by neighbour count, given its touched nodes as touched_[lo, hi) in ascending
// count; false means some part is unbalanced. For c = 4, e = 10 and counts 1, 1, 2, 2, two nodes
// are untouched and the parts start at 4, 6 and 8.
bool IsomorphismCells::split(std::uint32_t c, std::size_t lo, std::size_t hi) {
  const std::uint32_t e = end_[c];
  const auto touched = static_cast<std::uint32_t>(hi - lo);
  const std::uint32_t untouched = e - c - touched;
  // The counts ascend, so equal first and last counts mean that all are equal. Past this test
  // there are at least two parts, which the reads of pieces_[1] rely on.
  if (untouched == 0 && count_[touched_[lo]] == count_[touched_[hi - 1]]) return true;
  // The touched nodes move behind the untouched ones, in their order.
  for (std::uint32_t i = 0; i < touched; ++i) place(touched_[lo + i], c + untouched + i);
  pieces_.clear();
  if (untouched > 0) pieces_.push_back(c);
  for (std::size_t i = lo; i < hi; ++i)
    if (i == lo || count_[touched_[i]] != count_[touched_[i - 1]])
      pieces_.push_back(c + untouched + static_cast<std::uint32_t>(i - lo));
  // pieces_[0] is c: the first part keeps the cell's place.
  const bool was_queued = queued_[c] != 0;
  bool balanced = true;
  std::size_t largest = 0;
  std::uint32_t largest_size = 0;
  std::uint32_t moved = 0;
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    const std::uint32_t t = pieces_[k];
    const std::uint32_t t_end = k + 1 < pieces_.size() ? pieces_[k + 1] : e;
    if (t_end - t > largest_size) {
      largest = k;
      largest_size = t_end - t;
    }
    if (k == 0) continue;
    std::uint32_t in_pattern = 0;
    for (std::uint32_t i = t; i < t_end; ++i) {
      const std::uint32_t v = elem_[i];
      cell_[v] = t;
      in_pattern += v < n_ ? 1 : 0;
    }
    end_[t] = t_end;
    pattern_[t] = in_pattern;
    moved += in_pattern;
    // Logged even once the balance is lost, so that undo can restore the whole cell.
    trail_.push_back({t, c});
    balanced = balanced && 2 * in_pattern == t_end - t;
  }
  end_[c] = pieces_[1];
  pattern_[c] -= moved;
  balanced = balanced && 2 * pattern_[c] == pieces_[1] - c;
  // Splitters: every part when c was waiting to split others, else all parts
  // but the largest (what it would split the others split already).
  for (std::size_t k = 0; k < pieces_.size(); ++k)
    if (was_queued ? k > 0 : k != largest) enqueue(pieces_[k]);
  return balanced;
}

// Restores which nodes share a cell, not their order inside it.
void IsomorphismCells::undo(std::size_t mark) {
  // The parts of one split are undone together, so a cell's place range is
  // whole again once its last part is back.
  while (trail_.size() > mark) {
    const Split s = trail_.back();
    trail_.pop_back();
    for (std::uint32_t i = s.part; i < end_[s.part]; ++i) cell_[elem_[i]] = s.from;
    // The last part comes back first and brings the old end; max keeps it when earlier parts
    // follow. For parts 4, 6, 8 ending at 10, end_[4] becomes 10 and stays 10 when part 6, ending
    // at 8, returns.
    end_[s.from] = std::max(end_[s.from], end_[s.part]);
    pattern_[s.from] += pattern_[s.part];
  }
}

}  // namespace vesk::graph
