#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace morvane {

// The updater's record of the highest sequence it accepted from a manifest
// signed by the game's maker: kTrustStateName in the game folder, beside the
// updater, as {"sequence": N}.
std::filesystem::path trust_state_path(const std::filesystem::path& game_root);

// The recorded sequence; nothing when the file is missing, cannot be read,
// or holds anything else (nothing accepted yet).
std::optional<std::uint64_t> read_accepted_sequence(const std::filesystem::path& file);

// Records `sequence`, whole: written under a temporary name, flushed, then
// renamed over the old record, so a cut leaves the old record or the new
// one. Throws Error in the platform's words when it cannot.
void record_accepted_sequence(const std::filesystem::path& file, std::uint64_t sequence);

}  // namespace morvane
