#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/download_item.h"

namespace morvane {

using SizeOf = std::function<std::uint64_t(const std::filesystem::path& location)>;

// The most room the downloads of a need list take on the game folder's
// volume at any moment: what each file grows by (its declared size less the
// size of the file it replaces, never below 0), and for the `in_flight`
// largest of them the room their ".part" takes beside the file it replaces
// until the rename. None when a declared size is not a number: the room
// cannot be told then.
std::optional<std::uint64_t> room_needed(const std::vector<DownloadItem>& need, std::size_t in_flight,
                                         const SizeOf& size_of);

// A byte count as the player reads it: "512 字节", "1.5 KB", "3.2 GB" (units
// of 1024, as Windows shows free space), rounded up or down to a tenth.
std::string readable_size(std::uint64_t bytes, bool round_up);

// The message when a run needs `need` bytes and only `free` are left.
std::string no_room_message(std::uint64_t need, std::uint64_t free);

// Throws Error with no_room_message when the need list cannot fit in `free`
// bytes; nothing when either cannot be told.
void check_room(const std::vector<DownloadItem>& need, std::optional<std::uint64_t> free,
                std::size_t in_flight, const SizeOf& size_of);

}  // namespace morvane
