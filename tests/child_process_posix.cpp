#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/game_root.h"
#include "tests/child_process.h"

extern char** environ;

namespace morvane::testing_support {

std::filesystem::path helper_program(std::string_view folder, std::string_view name) {
  return own_executable().parent_path() / folder / name;
}

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  const std::string program = exe.string();
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int e = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (e != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(e));
  process_ = pid;
}

ChildProcess::~ChildProcess() {
  if (!status_) kill();
}

bool ChildProcess::kill() {
  if (status_) return false;
  const pid_t pid = static_cast<pid_t>(process_);
  ::kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(static_cast<pid_t>(process_), &status, WNOHANG) > 0) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return status_;
}

}  // namespace morvane::testing_support
