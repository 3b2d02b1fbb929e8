#pragma once
// Value forms and numeric expressions: everything of the forms folder.

#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/expr.hpp"
#include "vesk/ir/forms/int_set.hpp"
#include "vesk/ir/forms/normalizer.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/operators.hpp"
#include "vesk/ir/forms/traits.hpp"
