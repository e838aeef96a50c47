#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/random_access_file.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

int fd_of(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

}  // namespace

RandomAccessFile::RandomAccessFile(const std::filesystem::path& path, Mode mode) : path_(path) {
  const int flags = mode == Mode::kRead ? O_RDONLY : O_RDWR | O_CREAT;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) throw system_error(last_system_error(), path_to_utf8(path));
  handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
}

RandomAccessFile::~RandomAccessFile() { close_quietly(); }

void RandomAccessFile::close_quietly() {
  if (open_) ::close(fd_of(handle_));
  open_ = false;
}

std::size_t RandomAccessFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_of(handle_), static_cast<char*>(buffer) + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n == 0) break;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      throw system_error(last_system_error(), path_to_utf8(path_));
    }
  }
  return done;
}

void RandomAccessFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_of(handle_), static_cast<const char*>(data) + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      throw system_error(n == 0 ? disk_full_error() : last_system_error(), path_to_utf8(path_));
    }
  }
}

void RandomAccessFile::resize(std::uint64_t size) {
  if (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) != 0)
    throw system_error(last_system_error(), path_to_utf8(path_));
}

void RandomAccessFile::finish() {
  open_ = false;
  if (::close(fd_of(handle_)) != 0) throw system_error(last_system_error(), path_to_utf8(path_));
}

}  // namespace morvane
