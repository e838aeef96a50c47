#include "tests/fake_game.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "base/game_root.h"
#include "tests/temp_dir.h"

namespace morvane::testing_support {

std::filesystem::path fake_game() {
#ifdef _WIN32
  return own_executable().parent_path() / "fakegame" / "morvane_fakegame.exe";
#else
  return own_executable().parent_path() / "fakegame" / "morvane_fakegame";
#endif
}

std::map<std::string, std::string> game_record(const std::filesystem::path& folder) {
  // Another process writes it (by rename, so it appears whole): poll, bounded.
  // Under Wine the renamed file can be seen a moment before it can be
  // opened (the mover still holds it), so the poll waits for its text.
  const auto path = folder / "fakegame-record.txt";
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(path) && !(text = read_file_bytes(path)).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace morvane::testing_support
