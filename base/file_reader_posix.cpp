#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file_reader.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

int fd_of(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

}  // namespace

FileReader::FileReader(const std::filesystem::path& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw system_error(last_system_error(), path_to_utf8(path));
  handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
}

FileReader::~FileReader() { ::close(fd_of(handle_)); }

std::size_t FileReader::read(void* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd_of(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw system_error(last_system_error(), path_to_utf8(path_));
  }
}

}  // namespace morvane
