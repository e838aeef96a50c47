#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace morvane {

// The bytes this program may still write on the volume that holds `folder`
// (what the system leaves to an ordinary user, quotas counted where it
// counts them). None when the system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

}  // namespace morvane
