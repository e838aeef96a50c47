#pragma once

#include <filesystem>

namespace morvane {

// Starts the executable with no arguments, in its own folder, without a
// shell. It is not waited for and outlives this program. Throws Error in the
// platform's words when it cannot be started.
void start_process(const std::filesystem::path& exe);

}  // namespace morvane
