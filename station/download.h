#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/stop_flag.h"
#include "station/urlopen.h"

namespace morvane {

inline constexpr std::size_t DOWNLOAD_PIECE = 256 * 1024;

// Downloads one game file from the station into "{dest}.part", checks it
// against the expected MD5 text (letter case ignored) and puts it in place.
// Every failure removes the ".part" file and leaves `dest` as it was; folders
// created on the way stay. Returns the number of bytes written.
std::uint64_t download_file(const std::string& server_base, const std::string& relative_path,
                            const std::filesystem::path& dest, const std::string& expected_md5,
                            std::chrono::milliseconds timeout = FILE_TIMEOUT, const StopFlag* stop = nullptr);

// The message for a download whose bytes do not match the manifest.
std::string digest_mismatch_message(const std::string& relative_path, const std::string& got,
                                    const std::string& expected);

}  // namespace morvane
