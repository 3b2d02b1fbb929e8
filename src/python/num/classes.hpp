#pragma once
// The numeric value classes: arithmetic expressions, predicates with their
// operators, and the numeric form (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::num {

extern ClassDef arith_expr_class;
extern ClassDef pred_expr_class;
extern ClassDef rel_op_class;
extern ClassDef mem_op_class;
extern ClassDef num_form_class;

}  // namespace vesk::py::num
