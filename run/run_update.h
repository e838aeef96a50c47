#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/ecdsa_p256.h"
#include "base/stop_flag.h"
#include "run/download_file.h"
#include "run/run_host.h"
#include "station/manifest.h"

namespace morvane {

struct RunOptions {
  // The station field's text as the press saved it.
  std::string station_text;
  // Empty: the folder of the running program.
  std::filesystem::path game_root;
  // Raised when the window closes: nothing more starts, nothing half
  // written is put in place, the game is not started.
  const StopFlag* stop = nullptr;
  // When given, only a manifest signed with this key is used; without it no
  // signature is asked for.
  std::optional<P256PublicKey> manifest_key;
  std::chrono::milliseconds manifest_timeout = kManifestTimeout;
  std::chrono::milliseconds file_timeout = kFileTimeout;
};

// One update run: from the station text to the started game. Returns when
// the run is complete; throws the Error that ended it otherwise.
void run_update(RunHost& host, const RunOptions& options = {});

}  // namespace morvane
