#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/stop_flag.h"
#include "net/open_url.h"
#include "run/digest_check.h"

namespace morvane {

inline constexpr std::size_t kDownloadPiece = 256 * 1024;
// Bounds each blocking operation of a file's request (connecting, waiting,
// each read).
inline constexpr std::chrono::milliseconds kFileTimeout = std::chrono::seconds(900);

// Downloads one game file from the station into "{dest}.part", checks it
// against the expected digests (DigestCheck) and puts it in place.
// Every failure removes the ".part" file and leaves `dest` as it was; folders
// created on the way stay. A failure to fetch or write the file is reported
// as "下载失败：{relative_path}" followed by a line with its own message.
// At most `body_limit` bytes of the body are read, when given: a longer body
// is not the file listed, and the digest check then says so. Returns the
// number of bytes written. The request goes through `session` when given
// (the run's).
std::uint64_t download_file(const std::string& station, const std::string& relative_path,
                            const std::filesystem::path& dest, const ExpectedDigests& expected,
                            std::optional<std::uint64_t> body_limit,
                            std::chrono::milliseconds timeout = kFileTimeout, const StopFlag* stop = nullptr,
                            HttpSession* session = nullptr);

}  // namespace morvane
