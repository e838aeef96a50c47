#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/unique_fd_posix.h"
#include "tools/station/served_path.h"

namespace morvane {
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
