#pragma once
// Entity value forms: what a molecule stores for each of its entities.

#include "vesk/ir/entity/atom.hpp"
#include "vesk/ir/entity/bond.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/ir/entity/electrons.hpp"
#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/ir/entity/stereo.hpp"
