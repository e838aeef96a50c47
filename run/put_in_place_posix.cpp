#include "run/put_in_place.h"

namespace morvane {

// A running program's file can be replaced by rename here.
bool running_exe_blocks_rename(int) { return false; }

}  // namespace morvane
