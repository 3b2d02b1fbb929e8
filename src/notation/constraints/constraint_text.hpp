#pragma once
// The EDN of the two constraint trees read from and written to documents
// (documents' ConstraintDsl, edit documents' ir::Constraint), which differ in
// their leaves alone: the reading loop (depth first on an explicit stack of
// the junctions being read, each with the operands read so far; the first
// failure ends the read) and the writer (a fold from the leaves up).

#include <cstddef>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/tree.hpp"
#include "vesk/edn/edn.hpp"
#include "vesk/notation/edn_utils.hpp"

namespace vesk::notation {

// A junction met by a tree reader whose operands are still to be read: the
// operand vector of :and and :or, the operand of :not.
template <class Tree>
struct ConstraintOpen {
  typename Tree::Kind kind;
  const std::vector<edn::Edn>* items = nullptr;
  const edn::Edn* operand = nullptr;
};

// One tree from `value`, `depth` EDN collections from the top. step(value,
// depth) reads one map: a finished leaf, or the junction to descend into
// (std::expected<std::variant<Tree, ConstraintOpen<Tree>>, E>). An :and or :or
// map opens two collections around its operands, a :not map one.
template <class Tree, class Step>
auto read_constraint_tree(const edn::Edn& value, std::size_t depth, Step&& step)
    -> std::expected<Tree, typename std::invoke_result_t<Step&, const edn::Edn&, std::size_t>::error_type> {
  using Kind = typename Tree::Kind;
  struct Frame {
    Kind kind;
    const std::vector<edn::Edn>* items;
    std::size_t child_depth;
    std::vector<Tree> done;
  };
  auto junction = [](Kind kind, std::vector<Tree> children) {
    return kind == Kind::And ? Tree::and_(std::move(children)) : Tree::or_(std::move(children));
  };
  std::vector<Frame> stack;
  const edn::Edn* cur = &value;
  std::size_t d = depth;
  for (;;) {
    auto read = step(*cur, d);
    if (!read) return std::unexpected(std::move(read.error()));
    std::optional<Tree> result;
    if (auto* open = std::get_if<ConstraintOpen<Tree>>(&*read)) {
      if (open->kind == Kind::Not) {
        stack.push_back(Frame{Kind::Not, nullptr, 0, {}});
        cur = open->operand;
        d += 1;
        continue;
      }
      if (!open->items->empty()) {
        stack.push_back(Frame{open->kind, open->items, d + 2, {}});
        stack.back().done.reserve(open->items->size());
        cur = &open->items->front();
        d += 2;
        continue;
      }
      result.emplace(junction(open->kind, {}));
    } else {
      result.emplace(std::move(std::get<Tree>(*read)));
    }
    // Hand the finished node up until a junction has operands left to read.
    for (;;) {
      if (stack.empty()) return std::move(*result);
      Frame& f = stack.back();
      if (f.kind == Kind::Not) {
        result = Tree::not_(std::move(*result));
        stack.pop_back();
        continue;
      }
      f.done.push_back(std::move(*result));
      if (f.done.size() < f.items->size()) {
        cur = &(*f.items)[f.done.size()];
        d = f.child_depth;
        break;
      }
      result = junction(f.kind, std::move(f.done));
      stack.pop_back();
    }
  }
}

// {:and [c ...]}, {:or [c ...]} and {:not c} around the written operands, and
// write_leaf(node) for every other node.
template <class Tree, class WriteLeaf>
edn::Edn write_constraint_tree(const Tree& root, WriteLeaf&& write_leaf) {
  using Kind = typename Tree::Kind;
  return tree_fold<edn::Edn>(root, [&](const Tree& n, std::span<edn::Edn> kids) -> edn::Edn {
    auto operands = [&] {
      return edn::Edn::vector(
          std::vector<edn::Edn>(std::make_move_iterator(kids.begin()), std::make_move_iterator(kids.end())));
    };
    switch (n.kind()) {
      case Kind::And: return single_key_map("and", operands());
      case Kind::Or: return single_key_map("or", operands());
      case Kind::Not: return single_key_map("not", std::move(kids.front()));
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::StereoAtom:
      case Kind::StereoBond:
      case Kind::Relational:
      case Kind::Molecule: break;
    }
    return write_leaf(n);
  });
}

}  // namespace vesk::notation
