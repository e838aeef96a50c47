#include "base/path_rules.h"

#include <string>

#include "base/text.h"

namespace morvane {
namespace {

bool is_device_name(std::string_view segment) {
  // Windows ignores everything from the first dot, and trailing blanks
  // before it, when it checks for a device name.
  std::string base = to_lower_ascii(segment.substr(0, segment.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::string_view kNames[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (auto name : kNames)
    if (base == name) return true;
  if (base.size() >= 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0)) {
    const std::string_view digit = std::string_view(base).substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    // Superscript one, two and three count as digits there too.
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
  }
  return false;
}

}  // namespace

bool unsafe_on_windows(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(start, end - start);
    if (segment != "." && segment != ".." && !segment.empty()) {
      if (segment.back() == '.' || segment.back() == ' ') return true;
      if (is_device_name(segment)) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace morvane
