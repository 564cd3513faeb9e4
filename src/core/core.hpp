#pragma once
// The helpers every package uses: errors, formatting, durations, geometry, the clock and
// contexts, files. JSON (core/json.hpp) is included only where needed.

#include "core/clock.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/format.hpp"
#include "core/geometry.hpp"
