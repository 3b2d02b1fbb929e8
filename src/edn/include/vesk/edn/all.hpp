#pragma once
// The EDN layer: values, errors, the strict reader, the canonical writer,
// typed conversion and the pull reader.

#include "vesk/edn/collections.hpp"
#include "vesk/edn/display.hpp"
#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/reader.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/edn/traits.hpp"
