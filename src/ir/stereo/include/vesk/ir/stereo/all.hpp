#pragma once
// Stereo forms: everything of the stereo folder.

#include "vesk/ir/stereo/configuration.hpp"
#include "vesk/ir/stereo/coset.hpp"
#include "vesk/ir/stereo/flags.hpp"
#include "vesk/ir/stereo/kind.hpp"
