#include "run/put_in_place.h"

namespace morvane {

// A running program's file can be replaced by rename here.
bool running_exe_blocks_rename(int) { return false; }

// An open file never stops a rename here.
bool rename_blocked_by_other_program(int, const std::filesystem::path&) { return false; }

}  // namespace morvane
