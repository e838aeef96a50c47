#include "tools/station/publish_rules.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "base/path_rules.h"
#include "base/text.h"
#include "station/protocol.h"
#include "tools/station/pack_store.h"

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

namespace {

// The folder of packs lies beside the build's files where they are
// published, whether or not this build has packs: a build that held it
// could not have them later.
std::optional<std::string> top_problem(std::string_view path) {
  const std::string_view top = path.substr(0, path.find('/'));
  if (top.size() != kPackFolder.size() || !starts_with_ci(top, kPackFolder)) return std::nullopt;
  return "'" + std::string(top) + "' is the name of the folder the station publishes packs in";
}

}  // namespace

std::optional<std::string> name_problem(std::string_view path) {
  if (!is_valid_utf8(path)) return "not valid UTF-8";
  if (auto problem = character_problem(path)) return problem;
  if (auto problem = top_problem(path)) return problem;
  // The updater lies at the top of the game folder and keeps its record of
  // the signed builds it accepted there.
  if (equal_ci(path, kTrustStateName))
    return "is the name of the updater's record of the builds it accepted, kept beside it";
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

namespace {

// The C library's Unicode tables, whatever locale the program runs in.
locale_t unicode_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string windows_case_key(std::string_view utf8) {
  const locale_t locale = unicode_locale();
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead < 0xC0 || i + length > utf8.size()) {
      // ASCII, or bytes that are not UTF-8 (kept as they are).
      out += static_cast<char>(lead >= 'a' && lead <= 'z' ? lead - 'a' + 'A' : lead);
      ++i;
      continue;
    }
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (locale != static_cast<locale_t>(nullptr))
      c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
    append_utf8(out, c);
    i += length;
  }
  return out;
}

}  // namespace morvane
