#include <windows.h>

#include "run/put_in_place.h"

namespace morvane {

bool running_exe_blocks_rename(int rename_error) { return rename_error == ERROR_ACCESS_DENIED; }

}  // namespace morvane
