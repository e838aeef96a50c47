#include "tools/station/byte_range.h"

#include <limits>
#include <optional>
#include <vector>

#include "base/text.h"

namespace morvane {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only; a number too large for 64 bits is taken as the
// largest, which lies past the end of any body.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
  }
  return n;
}

struct AskedRange {
  std::optional<std::uint64_t> first;  // none: a suffix of `last` bytes
  std::optional<std::uint64_t> last;   // none: to the end
};

std::optional<AskedRange> parse_asked(std::string_view s) {
  const auto dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = s.substr(0, dash);
  const std::string_view b = s.substr(dash + 1);
  AskedRange asked;
  if (a.empty()) {
    asked.last = number(b);
    if (!asked.last) return std::nullopt;
    return asked;
  }
  asked.first = number(a);
  if (!asked.first) return std::nullopt;
  if (!b.empty()) {
    asked.last = number(b);
    if (!asked.last || *asked.last < *asked.first) return std::nullopt;
  }
  return asked;
}

}  // namespace

RangeAnswer answer_range(std::string_view header, std::uint64_t total) {
  header = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !starts_with_ci(header, kUnit)) return {};
  std::vector<AskedRange> asked_ranges;
  std::string_view rest = header.substr(kUnit.size());
  while (true) {
    const auto comma = rest.find(',');
    // The list's empty elements count for nothing, as the list rule says.
    if (const std::string_view element = trimmed(rest.substr(0, comma)); !element.empty()) {
      const auto asked = parse_asked(element);
      if (!asked) return {};
      asked_ranges.push_back(*asked);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (asked_ranges.size() != 1) return {};
  const AskedRange& asked = asked_ranges.front();
  RangeAnswer answer;
  if (!asked.first) {
    if (*asked.last == 0 || total == 0) return {RangeAnswer::Kind::kUnsatisfiable};
    answer.first = *asked.last >= total ? 0 : total - *asked.last;
    answer.last = total - 1;
  } else {
    if (*asked.first >= total) return {RangeAnswer::Kind::kUnsatisfiable};
    answer.first = *asked.first;
    answer.last = asked.last && *asked.last < total ? *asked.last : total - 1;
  }
  answer.kind = RangeAnswer::Kind::kPart;
  return answer;
}

}  // namespace morvane
