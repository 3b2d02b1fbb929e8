#pragma once
// The choice of each component's net charge under MostSaturated (private to
// the chemistry layer; the resolver's component step uses it).
//
// Each unit stands for the copies of one component (alike up to
// numbering); its options are the nets one copy may take, each with the
// rank of the copy's best completion at that net (every key of the
// completion order but the net, which `choose` reads off the total). The
// choice gives each copy one option so that, over all copies, the ranks
// summed and the net charge of the whole come first in the order: the
// charges held-back atoms take against their own component, then the size
// of the total net less the aim, then the rest of the ranks summed. Copies
// of one unit are alike, so a choice is a count of copies per option: two
// choices that count alike are one molecule.
//
// Exact: units of few copies are combined by a programme over the total net
// (each unit's counts found by a programme over its options); a unit of many
// copies whose ranks are convex over consecutive nets (each further net
// costing no less than the one before) takes its counts in closed form, as
// the copies spread their changes evenly. A unit of many copies whose ranks
// are not convex, or a programme past its budget of work, gives no choice
// (the caller reads the molecule otherwise).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "completion_order.hpp"

namespace vesk::chemistry::detail {

using ChoiceCost = std::array<std::int64_t, kRankKeys - 1>;  // the rank without its net key

// The rank of a completion as a choice cost: its net key dropped.
ChoiceCost choice_cost(const CompletionRank& rank);

struct ChoiceOption {
  std::int64_t net = 0;
  ChoiceCost cost{};
  // The sign of the charges its carbons (those rank key 4 counts) hold
  // beyond those that balance each other: no choice gives copies charges
  // of opposite signs there.
  std::int8_t carbon_side = 0;
};

struct ChoiceUnit {
  std::size_t copies = 1;
  std::vector<ChoiceOption> options;  // ascending by net, one per net
};

struct Choice {
  // Whether one count per unit and option is first (else several are, and
  // `used` marks every option some first choice gives a copy).
  bool one = true;
  std::int64_t net = 0;                          // the total net of a first choice
  std::vector<std::vector<std::size_t>> counts;  // per unit and option: a first choice's count of copies
  std::vector<std::vector<char>> used;           // per unit and option
};

// The first choices, or none past the budget of work or where a unit of
// many copies has ranks that are not convex. The keys before the net (the
// held-back charges, the carbons' charges that balance each other) come
// first, then the size of the total net less the aim, then the rest.
std::optional<Choice> choose(std::span<const ChoiceUnit> units, std::int64_t aim);

}  // namespace vesk::chemistry::detail
