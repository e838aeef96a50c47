#pragma once

// The scripted station's former name, for the window's tests until they
// take the new one.
#include "tests/scripted_station.h"

namespace morvane::testing_support {
using TestStation = ScriptedStation;
}  // namespace morvane::testing_support
