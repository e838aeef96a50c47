#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/ecdsa_p256.h"
#include "base/free_space.h"
#include "base/stop_flag.h"
#include "run/download_file.h"
#include "run/run_host.h"
#include "station/manifest.h"

namespace morvane {

struct RunOptions {
  // The station field's text as the press saved it.
  std::string station;
  // Empty: the folder of the running program.
  std::filesystem::path game_root;
  // Raised when the window closes: nothing more starts, nothing half
  // written is put in place, the game is not started.
  const StopFlag* stop = nullptr;
  // When given, only a manifest signed with this key is used; without it no
  // signature is asked for.
  // With it, a manifest older than the build accepted before (its recorded
  // sequence, trust_state.h) or past its expiry is refused too, and every
  // file fetched is checked against the SHA-256 its entry names as well.
  std::optional<P256PublicKey> manifest_key;
  // The player's clock, which a manifest's expiry is compared with.
  std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
  std::chrono::milliseconds manifest_timeout = kManifestTimeout;
  std::chrono::milliseconds file_timeout = kFileTimeout;
  // The bytes left on the volume of a folder; none when it cannot be told.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)> free_space_of = free_space;
};

// One update run: from the station text to the started game. Returns when
// the run is complete; throws the Error that ended it otherwise. A need list
// that cannot fit on the game folder's volume is refused before the first
// download.
void run_update(RunHost& host, const RunOptions& options = {});

}  // namespace morvane
