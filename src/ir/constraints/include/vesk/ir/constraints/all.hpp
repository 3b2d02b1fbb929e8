#pragma once
// Constraint forms: entities, shared errors, and the constraint sets of every
// entity family.

#include "vesk/ir/constraints/atom.hpp"
#include "vesk/ir/constraints/bond.hpp"
#include "vesk/ir/constraints/dative.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/constraints/error.hpp"
#include "vesk/ir/constraints/keyed.hpp"
#include "vesk/ir/constraints/one_entry.hpp"
#include "vesk/ir/constraints/ring.hpp"
#include "vesk/ir/constraints/stereo.hpp"
#include "vesk/ir/constraints/stereo_values.hpp"
