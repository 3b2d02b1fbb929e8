#pragma once
// The module's registration list.

#include <cstddef>

#include "vesk/py/module.hpp"

namespace vesk::py::native {

inline constexpr std::size_t kRegistrationCount = 216;
// Classes before the exception classes (the algorithm choices and Element).
inline constexpr std::size_t kRegistrationHead = 12;
extern const Registration kRegistrations[kRegistrationCount];

}  // namespace vesk::py::native
