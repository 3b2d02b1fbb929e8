#pragma once
// Private to the chem layer: a visitor from a set of lambdas, for std::visit.

namespace vesk::chem::detail {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace vesk::chem::detail
