#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::testing_support {

// A helper program the build puts in `folder` beside the test program.
std::filesystem::path helper_program(std::string_view folder, std::string_view name);

// A program the test starts and may end at any moment, as the task manager,
// a crash or the power button ends the updater: no clean-up of its own runs.
class ChildProcess {
 public:
  // Starts `exe` with `args` (UTF-8); throws std::runtime_error.
  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args);
  // Kills it when it is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Ends it at once and waits until it is gone; true when it was still
  // running (it did not end by itself first).
  bool kill();
  // Its exit status, once it ends within `timeout`; nothing otherwise.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  std::intptr_t process_ = 0;
  std::optional<int> status_;
};

}  // namespace morvane::testing_support
