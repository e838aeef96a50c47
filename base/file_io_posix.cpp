#include <fcntl.h>
#include <unistd.h>

#include "base/file_io.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "base/unique_fd_posix.h"

namespace morvane {
std::string read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw system_error(last_system_error(), path_to_utf8(path));
  std::string data;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(last_system_error(), path_to_utf8(path));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

void overwrite_file(const std::filesystem::path& path, std::string_view data) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw system_error(last_system_error(), path_to_utf8(path));
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(last_system_error(), path_to_utf8(path));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) throw system_error(last_system_error(), path_to_utf8(path));
}

}  // namespace morvane
