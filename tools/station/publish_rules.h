#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Why the updater could not place a build file under this relative path
// ("/"-separated, as scanned, not necessarily UTF-8) on a player's Windows
// game folder, or would take it for one of its own files; nothing when it
// can.
std::optional<std::string> name_problem(std::string_view path);

// The problems of a whole build, one line per file (path first, quoted), in
// path order; files whose paths differ only in letter case share one line,
// since Windows keeps only one of them and every run would fetch the other
// again. Empty when the build can be published.
std::vector<std::string> name_problems(const std::vector<std::string>& paths);

// What is left of a UTF-8 name once letter case is ignored as Windows
// ignores it: each code point mapped to its simple upper case.
std::string windows_case_key(std::string_view utf8);

}  // namespace morvane
