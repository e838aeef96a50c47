#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file_writer.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

int fd_of(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

}  // namespace

FileWriter::FileWriter(const std::filesystem::path& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw system_error(last_system_error(), path_to_utf8(path));
  handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
}

FileWriter::~FileWriter() { close_quietly(); }

void FileWriter::close_quietly() {
  if (open_) ::close(fd_of(handle_));
  open_ = false;
}

void FileWriter::write_all(const char* p, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_of(handle_), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(last_system_error(), path_to_utf8(path_));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void FileWriter::finish(Flush flush) {
  const int fd = fd_of(handle_);
  open_ = false;
  if (flush == Flush::kToDisk && ::fsync(fd) != 0) {
    const int error = last_system_error();
    ::close(fd);
    throw system_error(error, path_to_utf8(path_));
  }
  // Some file systems report a failed write-back only at close.
  if (::close(fd) != 0) throw system_error(last_system_error(), path_to_utf8(path_));
}

}  // namespace morvane
