#pragma once

#include <chrono>
#include <filesystem>

#include "base/stop_flag.h"
#include "run/run_host.h"
#include "station/urlopen.h"

namespace morvane {

struct RunOptions {
  // Empty: the folder of the running program.
  std::filesystem::path game_root;
  // Raised when the window closes: nothing more starts, nothing half
  // written is put in place, the game is not started.
  const StopFlag* stop = nullptr;
  std::chrono::milliseconds manifest_timeout = MANIFEST_TIMEOUT;
  std::chrono::milliseconds file_timeout = FILE_TIMEOUT;
};

// One update run: from the station text to the started game. Returns when
// the run is complete; throws the Error that ended it otherwise.
void _job(RunHost& host, const RunOptions& options = {});

}  // namespace morvane
