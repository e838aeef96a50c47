#include "tools/station/served_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/resolve.h"
#include "base/text.h"
#include "base/unique_fd_posix.h"
#include "station/protocol.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> decode_segment(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = hex_value(raw[i + 1]);
    const int lo = hex_value(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (out.empty() || out == "." || out == "..") return std::nullopt;
  if (out.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) return std::nullopt;
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> decode_game_path(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (!target.starts_with(kClientFolder) || target.substr(kClientFolder.size(), 1) != "/")
    return std::nullopt;
  std::string_view rest = target.substr(kClientFolder.size() + 1);
  std::vector<std::string> segments;
  while (true) {
    const std::size_t slash = rest.find('/');
    auto segment = decode_segment(rest.substr(0, slash));
    if (!segment) return std::nullopt;
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

std::optional<fs::path> served_file(const fs::path& root, const std::vector<std::string>& segments,
                                    const std::vector<fs::path>& hidden) {
  fs::path candidate = root;
  for (const auto& s : segments) candidate /= path_from_utf8(s);
  std::error_code ec;
  const fs::path file = fs::canonical(candidate, ec);
  if (ec || !path_is_within(file, root, false) || !fs::is_regular_file(file, ec)) return std::nullopt;
  if (std::any_of(hidden.begin(), hidden.end(),
                  [&](const fs::path& h) { return path_is_within(file, h, true); }))
    return std::nullopt;
  return file;
}

std::optional<OpenFile> open_served_file(const fs::path& root, const std::vector<std::string>& segments,
                                         const std::vector<fs::path>& hidden) {
  const auto file = served_file(root, segments, hidden);
  if (!file) return std::nullopt;
  // The resolved path has no link left in it; any met on the way now was put
  // there since.
  return open_inside(root, path_to_utf8(file->lexically_relative(root)));
}

OpenFile::~OpenFile() {
  if (handle_ >= 0) ::close(handle_);
}

std::size_t OpenFile::read_at(std::uint64_t offset, void* buffer, std::size_t length) const {
  while (true) {
    const ssize_t got = ::pread(handle_, buffer, length, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

std::optional<OpenFile> open_inside(const std::filesystem::path& root, std::string_view relative) {
  UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::nullopt;
  while (true) {
    const std::size_t slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (slash == std::string_view::npos) {
      // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
      UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st {};
      if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      return OpenFile(file.release(), static_cast<std::uint64_t>(st.st_size));
    }
    // O_NOFOLLOW with O_PATH opens a link itself, which O_DIRECTORY refuses.
    UniqueFd next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::nullopt;
    folder = std::move(next);
    relative.remove_prefix(slash + 1);
  }
}

}  // namespace morvane
