#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace morvane::testing_support {

// The stand-in game the test build makes beside the test program. It writes
// "fakegame-record.txt" beside itself: its working folder (cwd), the number of
// its arguments (args) and, on Windows, its raw command line (raw).
std::filesystem::path fake_game();

// What the started game wrote about itself, once it appears (at most 30 s);
// empty when it never did.
std::map<std::string, std::string> game_record(const std::filesystem::path& folder);

}  // namespace morvane::testing_support
