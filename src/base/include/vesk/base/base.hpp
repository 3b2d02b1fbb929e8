#pragma once
// The base layer: failures as values, the stop exception, Debug text, hashing,
// value boxes, shared parts and strong ids.

#include "vesk/base/arith.hpp"
#include "vesk/base/box.hpp"
#include "vesk/base/cow.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/stop.hpp"
