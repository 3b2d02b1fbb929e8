#pragma once
// What every subgraph matcher shares: the choice of matcher, the match adapter
// through which a matcher reports, and the types of the callbacks.
//
// An occurrence of a pattern in a host is a node map that is one-to-one (a
// non-induced subgraph isomorphism, i.e. a monomorphism): the node predicate
// accepts every pattern node with its image, and for every pattern edge,
// self-loops included, the host has an edge between the images of its ends that
// the edge predicate accepts. Host edges between images of pattern nodes that
// are not adjacent in the pattern are allowed.
//
// Callbacks (all template parameters, called synchronously on the caller's
// thread while both graphs are only read):
//   node predicate  bool(NodeId pattern_node, NodeId host_node)
//   edge predicate  bool(EdgeId pattern_edge, EdgeId host_edge)
//   visitor         ControlFlow<B>(std::span<const NodeId> match)
// Predicates may be asked about one pair several times and must answer alike.
// A match has one entry per pattern node (entry i is the image of pattern node
// i) and is lent to the visitor for the call only: it is refilled for the next
// match. A visitor's stop ends the search at once and is returned unchanged.
//
// A search may be given a step budget (SearchSteps): every matcher takes one
// step for each host node it tries for a pattern node, and the matchers that
// prepare candidate tables (Ullmann, ArcMatch) also pay for the entries they
// fill and refine. When the budget cannot pay a step the matcher restores its
// state and returns continue at once; the budget then reports itself
// exhausted, which tells the caller that the search did not run to its end.
// The same happens before the tables of Ullmann or ArcMatch would pass
// `matcher_table_bytes`.
//
// The entry point `visit_subgraph_isomorphisms` is in
// vesk/graph/subgraph_isomorphism/subgraph_isomorphism.hpp.

#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// The matcher a search runs; the alternatives are in this order (the index is
// the variant's number).
struct SubgraphIsomorphismAlgorithm {
  struct Vf2 {
    friend constexpr bool operator==(Vf2, Vf2) = default;
    friend constexpr auto operator<=>(Vf2, Vf2) = default;
    VESK_TUPLE_RECORD(Vf2)
  };
  struct Ullmann {
    friend constexpr bool operator==(Ullmann, Ullmann) = default;
    friend constexpr auto operator<=>(Ullmann, Ullmann) = default;
    VESK_TUPLE_RECORD(Ullmann)
  };
  struct Ri {
    friend constexpr bool operator==(Ri, Ri) = default;
    friend constexpr auto operator<=>(Ri, Ri) = default;
    VESK_TUPLE_RECORD(Ri)
  };
  struct ArcMatch {
    std::uint64_t path_length = 0;
    friend constexpr bool operator==(ArcMatch, ArcMatch) = default;
    friend constexpr auto operator<=>(ArcMatch, ArcMatch) = default;
    VESK_RECORD(ArcMatch, path_length)
  };
  struct Vf2Rdkit {
    friend constexpr bool operator==(Vf2Rdkit, Vf2Rdkit) = default;
    friend constexpr auto operator<=>(Vf2Rdkit, Vf2Rdkit) = default;
    VESK_TUPLE_RECORD(Vf2Rdkit)
  };
  struct RayKirsch {
    friend constexpr bool operator==(RayKirsch, RayKirsch) = default;
    friend constexpr auto operator<=>(RayKirsch, RayKirsch) = default;
    VESK_TUPLE_RECORD(RayKirsch)
  };

  using Variant = std::variant<Vf2, Ullmann, Ri, ArcMatch, Vf2Rdkit, RayKirsch>;
  enum class Kind : std::uint8_t { Vf2, Ullmann, Ri, ArcMatch, Vf2Rdkit, RayKirsch };
  static_assert(std::variant_size_v<Variant> == 6, "Kind names every alternative of Variant");
  Variant variant = Vf2Rdkit{};

  Kind kind() const { return static_cast<Kind>(variant.index()); }

  friend bool operator==(const SubgraphIsomorphismAlgorithm&, const SubgraphIsomorphismAlgorithm&) = default;
  friend auto operator<=>(const SubgraphIsomorphismAlgorithm&, const SubgraphIsomorphismAlgorithm&) = default;
  void debug_fmt(DebugOut& out) const;
};

// A bound on the work of one search, in steps (see above).
class SearchSteps {
 public:
  explicit SearchSteps(std::uint64_t budget) : left_(budget) {}

  // Takes `n` steps; false, now and at every later call, once the budget
  // cannot pay them.
  bool take(std::uint64_t n = 1) {
    if (n > left_) {
      left_ = 0;
      exhausted_ = true;
      return false;
    }
    left_ -= n;
    return true;
  }
  // Spends what is left: the search ends as when its steps run out.
  void exhaust() {
    left_ = 0;
    exhausted_ = true;
  }
  bool exhausted() const { return exhausted_; }
  std::uint64_t left() const { return left_; }

 private:
  std::uint64_t left_;
  bool exhausted_ = false;
};

// The most bytes the candidate tables of one search (Ullmann's matrix,
// ArcMatch's domains and arc lists) may take: a search whose tables would take
// more ends as when its steps run out (without a budget, std::bad_alloc).
inline constexpr std::uint64_t matcher_table_bytes = std::uint64_t{1} << 30;

// Takes `n` steps of a budget that may be absent (unbounded); false once it
// is spent.
inline bool take_steps(SearchSteps* steps, std::uint64_t n) { return steps == nullptr || steps->take(n); }
inline bool steps_exhausted(const SearchSteps* steps) { return steps != nullptr && steps->exhausted(); }

// Appends the simple adjacency lists of `c` (neighbours once each, the node
// itself left out), node numbers shifted by `shift`: the graphs the colours
// and the cells (isomorphism_cells.hpp) refine.
void append_simple_adjacency(const Csr& c, std::uint32_t shift, std::vector<std::uint32_t>& offsets,
                             std::vector<std::uint32_t>& neighbors);

// Colour-refinement classes of the nodes, used when every monomorphism of the
// pattern into the host is an isomorphism of their simple graphs (a node's
// neighbours taken once each, itself left out): when the two have as many
// nodes and as many adjacent pairs of distinct nodes. A monomorphism f is then
// one-to-one on nodes, so onto, and maps the pattern's adjacent pairs one to
// one into the host's, so onto as well: v, w adjacent exactly when f(v), f(w)
// are. Pattern and host are refined as one graph, their disjoint union, from
// one common colour: the stable colouring is a function of the union's
// structure, so the automorphism of the union that swaps each v with f(v) (and
// f(v) back) maps every class onto itself: f(v) has v's colour, and each
// class has as many pattern nodes as host nodes. Unequal counts therefore mean
// no match at all. Nothing is computed in other cases (`active` false,
// everything admitted). Cost about (V + E) log V, reported as `work` for the
// search's budget.
class StructureColours {
 public:
  StructureColours() = default;
  StructureColours(const Graph& pattern, const Graph& host);

  bool active() const { return !pattern_colour_.empty(); }
  // False when the class sizes show that no monomorphism exists.
  bool feasible() const { return feasible_; }
  bool admits(std::uint32_t p, std::uint32_t h) const {
    return pattern_colour_.empty() || pattern_colour_[p] == host_colour_[h];
  }
  // The host nodes of p's colour (only when active).
  std::uint64_t host_count(std::uint32_t p) const { return class_size_[pattern_colour_[p]]; }
  // The class of pattern node p and of host node h (only when active).
  std::uint32_t pattern_colour(std::uint32_t p) const { return pattern_colour_[p]; }
  std::uint32_t host_colour(std::uint32_t h) const { return host_colour_[h]; }
  // The steps the refinement took.
  std::uint64_t work() const { return work_; }

 private:
  std::vector<std::uint32_t> pattern_colour_;
  std::vector<std::uint32_t> host_colour_;
  std::vector<std::uint64_t> class_size_;  // host nodes per colour
  std::uint64_t work_ = 0;
  bool feasible_ = true;
};

// The host degrees a pattern node may take, whatever the predicates. Here a
// node's degree is its number of distinct neighbours other than itself, and
// E_P, E_H count the adjacent pairs of distinct nodes of pattern and host.
// A monomorphism f maps the neighbours of v onto distinct neighbours of f(v),
// and the pattern's adjacent pairs onto distinct host ones; a host pair at f(v)
// that is no image is a host pair outside the image, of which there are
// E_H - E_P. So deg_P(v) <= deg_H(f(v)) <= deg_P(v) + (E_H - E_P): when
// pattern and host have as many adjacent pairs, every node keeps its degree.
// No monomorphism exists at all when E_P > E_H, or when the pattern nodes
// cannot be given distinct host nodes inside their windows (all windows have
// one width, so taking, pattern degree by ascending pattern degree, the
// smallest free host degree in the window decides it exactly). Built in
// O(P + H + E) time and memory. When every match is an isomorphism (equal
// node counts, slack 0) the window also holds the nodes' colours
// (StructureColours): a host node must then have its pattern node's colour
// too, and the refinement's steps are `work`, to be paid by the search.
class DegreeWindow {
 public:
  DegreeWindow(const Graph& pattern, const Graph& host);

  // False when no monomorphism of the pattern into the host exists.
  bool feasible() const { return feasible_; }
  // Whether host node h may be the image of pattern node p.
  bool admits(std::uint32_t p, std::uint32_t h) const {
    const std::uint32_t dp = pattern_degree_[p];
    const std::uint32_t dh = host_degree_[h];
    return dh >= dp && dh - dp <= slack_ && colours_.admits(p, h);
  }
  // The steps of the colour refinement (0 when none ran).
  std::uint64_t work() const { return colours_.work(); }
  std::uint32_t pattern_degree(std::uint32_t p) const { return pattern_degree_[p]; }
  std::uint32_t host_degree(std::uint32_t h) const { return host_degree_[h]; }
  // E_H - E_P (0 when not feasible for lack of host pairs).
  std::uint64_t slack() const { return slack_; }
  // How many host nodes pattern node p admits by degree (and colour).
  std::uint64_t host_count(std::uint32_t p) const;
  // The colours it holds (active only when every match is an isomorphism).
  const StructureColours& colours() const { return colours_; }

 private:
  std::vector<std::uint32_t> pattern_degree_;
  std::vector<std::uint32_t> host_degree_;
  // at_least_[d]: the host nodes of degree d or more (d up to the largest
  // host degree + 1).
  std::vector<std::uint64_t> at_least_;
  std::uint64_t slack_ = 0;
  bool feasible_ = true;
  StructureColours colours_;
};

// The stop value a visitor returns: ControlFlow<B> gives B.
template <class F>
struct control_flow_value;
template <class B>
struct control_flow_value<ControlFlow<B>> {
  using type = B;
};

template <class V>
concept SubgraphVisitor = requires(V& v, std::span<const NodeId> match) {
  typename control_flow_value<std::remove_cvref_t<decltype(v(match))>>::type;
};

template <class V>
using SubgraphVisitorValue =
    typename control_flow_value<std::remove_cvref_t<std::invoke_result_t<V&, std::span<const NodeId>>>>::type;

// Turns the host positions a matcher reports into the NodeId list a visitor
// sees, and holds the search's step budget (none: unbounded). One per search;
// its list is allocated once, with room for the whole match, and reused for
// every match.
template <class Visitor>
class MatchAdapter {
 public:
  using Value = SubgraphVisitorValue<Visitor>;

  MatchAdapter(Visitor& visitor, std::size_t pattern_node_count, SearchSteps* steps = nullptr)
      : visitor_(visitor), steps_(steps) {
    match_.reserve(pattern_node_count);
  }

  // Takes `n` steps of the budget; false once it is spent (the matcher then
  // gives up).
  bool step(std::uint64_t n = 1) { return steps_ == nullptr || steps_->take(n); }
  SearchSteps* steps() const { return steps_; }

  // Called by a matcher with the host position of every pattern node, in
  // pattern node order; returns the visitor's answer unchanged.
  template <std::unsigned_integral Position>
  ControlFlow<Value> operator()(std::span<const Position> positions) {
    match_.clear();
    // Every position is below the host's node count, which fits 32 bits.
    for (const Position p : positions) match_.emplace_back(static_cast<std::uint32_t>(p));
    return visitor_(std::span<const NodeId>(match_));
  }

 private:
  Visitor& visitor_;
  SearchSteps* steps_;
  std::vector<NodeId> match_;
};

namespace detail {
// Stops with "the <name> matcher is not built yet".
[[noreturn]] void matcher_not_built(const char* name);
}  // namespace detail

}  // namespace vesk::graph
