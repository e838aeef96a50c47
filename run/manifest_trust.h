#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "station/manifest.h"

namespace morvane {

// Where a signed manifest stands among its maker's builds.
struct BuildStamp {
  std::optional<std::uint64_t> sequence;
  std::optional<std::int64_t> expires;  // seconds since 1970-01-01 00:00:00 UTC
};

// The manifest's `sequence` and `expires`. Throws Error when either is given
// but is not a whole number (the sequence not below 0).
BuildStamp read_build_stamp(const Manifest& manifest);

// Refuses, with a message that names both values and says that nothing was
// changed, a manifest older than the build accepted before (a lower
// sequence, or none at all once one was accepted: a manifest signed before
// sequences were written) and one whose expiry has come (`now` at or past
// it). An equal sequence is the same build again.
void check_build_stamp(const BuildStamp& stamp, std::optional<std::uint64_t> accepted,
                       std::chrono::system_clock::time_point now);

// A moment as the player reads it: "2026-12-18 11:44:03 UTC".
std::string utc_text(std::int64_t seconds_since_epoch);

}  // namespace morvane
