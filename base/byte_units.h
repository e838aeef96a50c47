#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// A byte count as a player reads it: "512 B", "1.5 KiB", "30.0 MiB",
// "4.00 GiB" (three significant digits from KiB up).
std::string readable_bytes(std::uint64_t bytes);

}  // namespace morvane
