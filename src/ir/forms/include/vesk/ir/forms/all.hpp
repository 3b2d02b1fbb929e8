#pragma once
// Value forms and numeric expressions: everything of the forms folder.

#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/element.hpp"
#include "vesk/ir/forms/expr.hpp"
#include "vesk/ir/forms/int_set.hpp"
#include "vesk/ir/forms/isotope_mass.hpp"
#include "vesk/ir/forms/normalizer.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/operators.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/ir/forms/traits.hpp"
#include "vesk/ir/forms/u32_set.hpp"
