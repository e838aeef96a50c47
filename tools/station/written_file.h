#pragma once

#include <filesystem>
#include <string_view>

namespace morvane {

// Puts a file of exactly `bytes` at `path` whole: written under a temporary
// name beside it, with `mode` (less the umask) from its creation, flushed,
// then given its name; replacing a file of that name only when `replace`,
// else failing when one exists. A reader never sees half a file, and a
// private key is never readable by others, not even for a moment. Throws
// Error naming the file.
void write_file_whole(const std::filesystem::path& path, std::string_view bytes, unsigned mode, bool replace);

}  // namespace morvane
