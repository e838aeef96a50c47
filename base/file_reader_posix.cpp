#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file_kind.h"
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

std::unique_ptr<FileReader> FileReader::open_if_plain(const std::filesystem::path& path) {
  // Not blocking: opening a named pipe would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = last_system_error();
    if (error == ENOENT || error == ENOTDIR) return nullptr;
    if (file_kind(path) != FileKind::kFile) return nullptr;
    throw system_error(error, path_to_utf8(path));
  }
  void* handle = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = last_system_error();
    ::close(fd);
    throw system_error(error, path_to_utf8(path));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // A plain file's reads never wait on the flag.
  return std::unique_ptr<FileReader>(new FileReader(path, handle));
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
