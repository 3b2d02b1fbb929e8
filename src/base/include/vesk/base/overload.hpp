#pragma once
// A visitor from a set of lambdas, for std::visit:
//   std::visit(vesk::Overload{[](const A&) {...}, [](const B&) {...}}, v);

namespace vesk {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace vesk
