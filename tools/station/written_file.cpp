#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  bool ok = true;
  int code = 0;
  for (std::string_view rest = bytes; ok && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      code = errno;
    } else {
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    code = errno;
  }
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
  code = errno;
  if (!replace) ::unlink(temporary.c_str());
  if (placed != 0) {
    if (replace) ::unlink(temporary.c_str());
    if (code == EEXIST) throw Error(quoted(path) + " exists already");
    throw failure("cannot put in place", path, code);
  }
}

}  // namespace morvane
