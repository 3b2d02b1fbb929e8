#pragma once
// The cells of colour refinement kept along a search in which every match is
// an isomorphism of the two simple graphs (a node's neighbours taken once
// each, itself left out): when pattern and host have as many nodes and as many
// adjacent pairs (StructureColours, frame.hpp).
//
// Pattern and host are refined as one graph, their disjoint union (pattern
// node p is union node p, host node h is union node P + h), starting from the
// stable colouring of StructureColours. Each pair (p, h) a matcher fixes
// becomes a cell of its own, and the partition is refined again to its
// coarsest equitable refinement: every two nodes of a cell have as many
// neighbours in each cell. A host node may take pattern node q only when it
// shares q's cell, and a pair whose refinement leaves a cell with unequal
// pattern and host counts is refused.
//
// Why this never loses a match: let f be a match, an isomorphism, that
// extends the fixed pairs. The map of the union that swaps every v with f(v)
// is an automorphism of the union, and it maps every cell of the starting
// colouring onto itself (StructureColours) and every fixed pair's cell onto
// itself. Each split parts a cell by the nodes' neighbour counts in another
// cell; when the automorphism maps both cells onto themselves it keeps those
// counts, so it maps each part onto itself too. Whatever the order of the
// splits, and whether or not they are carried to the end, every cell is
// mapped onto itself: it holds as many pattern as host nodes, and f(v) lies
// in v's cell. So the cells prune only branches that hold no match, and a
// matcher tries the candidates it tries otherwise, in its own order, less
// those; its matches and their order stay. (The matchers that use them are
// VF2, VF2-RDKit, RI and ArcMatch.)
//
// Why it is needed: on a regular graph (a fullerene cage: every atom has
// three neighbours, the colouring has one cell) a matcher that extends a
// partial map along a path whose ring closures come late (the order follows
// the writing's numbering) meets no test for many steps, and tries every
// self-avoiding walk of the host before one is refuted. A fixed pair makes
// the refinement tell the nodes apart by their place relative to it, so a
// wrong candidate is refused when it is tried; on a cage two fixed pairs
// leave one candidate per node.
//
// Cost: refinement from the fixed pair only (the largest part of a split cell
// is never used to split others), so a fix costs the cells it splits, about
// their neighbourhoods' size times log V at most, and nothing once the cells
// of the pattern are single pairs; undoing a fix costs what it split. Each
// splitter pays one step and one per eight nodes and neighbour entries it
// walks; when the steps run out the fix is refused (undone) and the search
// ends at its next step. Memory: a dozen words per union node and the
// union's adjacency.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesk/graph/graph.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"

namespace vesk::graph {

class IsomorphismCells {
 public:
  // Not in use: everything admitted, every fix accepted.
  IsomorphismCells() = default;
  // In use when `colours` (built for this pattern and host) is.
  IsomorphismCells(const Graph& pattern, const Graph& host, const StructureColours& colours);

  bool active() const { return n_ != 0; }
  // False when the starting colouring already shows that no match exists.
  bool feasible() const { return feasible_; }
  // Whether host node h shares pattern node p's cell.
  bool admits(std::uint32_t p, std::uint32_t h) const { return n_ == 0 || cell_[p] == cell_[n_ + h]; }
  // The state to come back to with `undo`.
  std::size_t mark() const { return trail_.size(); }
  // Makes p and h (which must share a cell) a cell of their own and refines;
  // false, with the state as before, when a cell is left unbalanced or the
  // steps ran out.
  bool fix(std::uint32_t p, std::uint32_t h, SearchSteps* steps);
  // Undoes the fixes made since `mark`, latest first.
  void undo(std::size_t mark);
  // The steps building the cells took (beyond those of the colouring).
  std::uint64_t work() const { return work_; }

  // The cell of pattern node p and of host node h (numbers to compare only).
  std::uint32_t pattern_cell(std::uint32_t p) const { return cell_[p]; }
  std::uint32_t host_cell(std::uint32_t h) const { return cell_[n_ + h]; }

 private:
  // Puts union node v at position `to`.
  void place(std::uint32_t v, std::uint32_t to);
  // Refines with the queued splitters; false when a cell is left unbalanced or
  // the steps ran out (the queue is then emptied).
  bool refine(SearchSteps* steps);
  // Splits cell c by the counts of its touched nodes touched_[lo, hi) (sorted
  // by count); false when a part is unbalanced.
  bool split(std::uint32_t c, std::size_t lo, std::size_t hi);
  void enqueue(std::uint32_t c);

  std::uint32_t n_ = 0;  // pattern nodes (as many host nodes)
  bool feasible_ = true;
  std::uint64_t work_ = 0;
  // The union's simple adjacency.
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> neighbors_;
  // The nodes, each cell lying together; pos_ is a node's place, cell_ the
  // place where its cell starts. At a cell's start: end_ (one past its last
  // place), pattern_ (its pattern nodes) and queued_.
  std::vector<std::uint32_t> elem_;
  std::vector<std::uint32_t> pos_;
  std::vector<std::uint32_t> cell_;
  std::vector<std::uint32_t> end_;
  std::vector<std::uint32_t> pattern_;
  std::vector<std::uint8_t> queued_;
  std::vector<std::uint32_t> queue_;
  // Per node: its neighbours in the current splitter.
  std::vector<std::uint32_t> count_;
  std::vector<std::uint32_t> touched_;
  std::vector<std::uint32_t> pieces_;
  // Each split part: where it starts and the cell it was split from (undone
  // latest first).
  struct Split {
    std::uint32_t part;
    std::uint32_t from;
  };
  std::vector<Split> trail_;
};

}  // namespace vesk::graph
