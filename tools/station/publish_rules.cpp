#include "tools/station/publish_rules.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "base/path_rules.h"
#include "base/text.h"
#include "station/protocol.h"

namespace morvane {
namespace {

constexpr std::string_view kCaseClash = "the same name when letter case is ignored, as on Windows";

// The updater downloads into "{name}.part" and moves its own running
// executable aside to "{name}.nodrel_prev"; a build file of such a name
// would be taken for one of these (and deleted or overwritten).
constexpr std::string_view kUpdaterSuffixes[] = {kPartSuffix, kPreviousSuffix};

// A path as a one-line message shows it: bytes that are not UTF-8 and
// control characters (which would break the line) as U+FFFD.
std::string shown(std::string_view path) {
  std::string out;
  for (char c : decode_utf8_lossy(path)) {
    if (static_cast<unsigned char>(c) < 0x20)
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return "'" + out + "'";
}

std::optional<std::string> character_problem(std::string_view path) {
  for (const char c : path) {
    if (c == '\\') return "holds '\\', which the updater takes for a folder separator";
    if (std::string_view(":<>\"|?*").find(c) != std::string_view::npos)
      return std::string("holds '") + c + "', which Windows does not allow in a name";
    if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
      return std::string("holds the control character U+") + code +
             ", which Windows does not allow in a name";
    }
  }
  return std::nullopt;
}

std::optional<std::string> segment_problem(std::string_view segment) {
  const std::string name = "'" + std::string(segment) + "'";
  if (segment.ends_with('.')) return name + " ends in '.', which Windows drops";
  if (segment.ends_with(' ')) return name + " ends in a space, which Windows drops";
  // With the characters and the endings above ruled out, what is left for
  // Windows to refuse is a device name.
  if (unsafe_on_windows(segment)) return name + " is a device name on Windows";
  for (const auto suffix : kUpdaterSuffixes) {
    if (segment.size() > suffix.size() && ends_with_ci(segment, suffix))
      return "ends in '" + std::string(segment.substr(segment.size() - suffix.size())) +
             "', which the updater keeps for its own files";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> name_problem(std::string_view path) {
  if (!is_valid_utf8(path)) return "not valid UTF-8";
  if (auto problem = character_problem(path)) return problem;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (auto problem = segment_problem(path.substr(start, slash - start))) return problem;
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
}

std::vector<std::string> name_problems(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> lines;  // (first path named, line)
  std::map<std::string, std::vector<std::string>> by_key;  // files by windows_case_key
  std::map<std::string, std::string> folders;              // folder paths by key, as first spelled
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& path : sorted) {
    if (auto problem = name_problem(path)) {
      lines.emplace_back(path, shown(path) + ": " + *problem);
      continue;
    }
    by_key[windows_case_key(path)].push_back(path);
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      folders.emplace(windows_case_key(path.substr(0, slash)), path.substr(0, slash));
  }
  for (const auto& [key, same] : by_key) {
    if (const auto folder = folders.find(key); folder != folders.end()) {
      for (const auto& path : same)
        lines.emplace_back(path, shown(path) + ": the same name as the folder " + shown(folder->second) +
                                     " when letter case is ignored, as on Windows");
    } else if (same.size() > 1) {
      std::string line;
      for (const auto& path : same) line += (line.empty() ? "" : ", ") + shown(path);
      lines.emplace_back(same.front(), line + ": " + std::string(kCaseClash));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> out;
  for (auto& line : lines) out.push_back(std::move(line.second));
  return out;
}

}  // namespace morvane
