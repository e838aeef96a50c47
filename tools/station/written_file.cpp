/*
 * Writes bytes to a temporary file, fsyncs and closes it, and only then gives it its final name by
 * rename or link. write_file_whole does this in one call for bytes held in memory. PendingFile
 * spreads it over construction, any number of write calls and one final place, with the destructor
 * removing what was not placed. Both share write_all, which reports an errno value, and failure,
 * which turns that into an Error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/error.h"
#include "tools/station/quoted.h"
#include "tools/station/written_file.h"

namespace morvane {
namespace {

Error failure(const char* what, const std::filesystem::path& path, int code) {
  return Error(std::string(what) + " " + quoted(path) + ": " + std::generic_category().message(code));
}

// Loops because write() may take fewer bytes than asked: if 10 are given and 4 taken, the next
// pass offers the last 6. A signal interruption is retried; other errors go to `code`, which is
// untouched on success.
bool write_all(int fd, std::string_view bytes, int& code) {
  for (std::string_view rest = bytes; !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = errno;
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void write_file_whole(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                      bool replace) {
  const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
  // Made afresh, so that it has `mode` from its creation: a file left by an
  // earlier run would keep its own.
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) throw failure("cannot write", temporary, errno);
  int code = 0;
  bool ok = write_all(fd, bytes, code);
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    code = errno;
  }
  // Closes even after a failure, but keeps the earlier error code.
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    throw failure("cannot write", temporary, code);
  }
  // link() gives the name only if nobody holds it: no check-then-write race.
  const int placed =
      replace ? ::rename(temporary.c_str(), path.c_str()) : ::link(temporary.c_str(), path.c_str());
  // Saved now, since the unlink below may overwrite errno.
  code = errno;
  if (!replace) ::unlink(temporary.c_str());
  if (placed != 0) {
    if (replace) ::unlink(temporary.c_str());
    if (code == EEXIST) throw Error(quoted(path) + " exists already");
    throw failure("cannot put in place", path, code);
  }
}

PendingFile::PendingFile(const std::filesystem::path& folder, unsigned mode) {
  // Several may be written at once, by threads of one process.
  static std::atomic<unsigned> counter{0};
  // The pid separates processes and the counter separates files within one, such as 412-0 and
  // 412-1.
  temporary_ = folder / (".pending.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  ::unlink(temporary_.c_str());
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd_ < 0) throw failure("cannot write", temporary_, errno);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void PendingFile::write(std::string_view bytes) {
  int code = 0;
  if (!write_all(fd_, bytes, code)) throw failure("cannot write", temporary_, code);
  size_ += bytes.size();
}

void PendingFile::place(const std::filesystem::path& path) {
  // Gives up fd_ first, so the destructor cannot close the descriptor again if a step throws.
  const int fd = fd_;
  fd_ = -1;
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    throw failure("cannot write", temporary_, code);
  }
  if (::close(fd) != 0) throw failure("cannot write", temporary_, errno);
  if (::rename(temporary_.c_str(), path.c_str()) != 0) throw failure("cannot put in place", path, errno);
  // Tells the destructor there is nothing left to remove.
  temporary_.clear();
}

}  // namespace morvane
