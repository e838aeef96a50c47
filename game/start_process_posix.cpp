#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/sys_error.h"
#include "base/text.h"
#include "game/start_process.h"

namespace morvane {
namespace {

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw system_error(last_system_error(), "pipe");
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Only async-signal-safe calls from here on: the child of a threaded process.
[[noreturn]] void report_and_exit(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

void start_process(const std::filesystem::path& exe) {
  const std::string program = exe.string();
  const std::string folder = exe.parent_path().string();
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  Pipe status;

  // Two forks: the game becomes the child of init in a session of its own,
  // so it outlives this program and is never left a zombie.
  const pid_t middle = ::fork();
  if (middle < 0) throw system_error(last_system_error(), path_to_utf8(exe));
  if (middle == 0) {
    ::setsid();
    const pid_t game = ::fork();
    if (game < 0) report_and_exit(status.write_end(), errno);
    if (game > 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(folder.c_str()) != 0) report_and_exit(status.write_end(), errno);
    ::execv(program.c_str(), argv);
    report_and_exit(status.write_end(), errno);
  }

  status.close_write();
  int error = 0;
  std::size_t got = 0;
  // The pipe closes on a successful exec (close-on-exec), or carries errno.
  while (got < sizeof error) {
    const ssize_t n = ::read(status.read_end(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  int wstatus = 0;
  while (::waitpid(middle, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (got == sizeof error) throw system_error(error, path_to_utf8(exe));
}

}  // namespace morvane
