#pragma once

// Windows builds only.

#include <filesystem>
#include <string>

namespace morvane {

// What CreateProcessW is handed to start `exe` with no arguments in its own
// folder, in forms it takes at any depth where the system allows: the plain
// path where it fits, else its short (8.3) name, else (the program only) the
// extended form. The command line always names the program plainly.
struct ProcessStart {
  std::wstring application;
  std::wstring command_line;
  std::wstring folder;
};
ProcessStart process_start(const std::filesystem::path& exe);

}  // namespace morvane
