#include "base/byte_units.h"

#include <cstdio>

namespace morvane {

std::string readable_bytes(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // 999.7 KiB would print as four digits.
  while (value >= 999.5 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  const char* format = value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s";
  std::snprintf(text, sizeof text, format, value, kUnits[unit]);
  return text;
}

}  // namespace morvane
