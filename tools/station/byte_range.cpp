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

struct Spec {
  std::optional<std::uint64_t> first;  // none: a suffix of `last` bytes
  std::optional<std::uint64_t> last;   // none: to the end
};

std::optional<Spec> parse_spec(std::string_view s) {
  const auto dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = s.substr(0, dash);
  const std::string_view b = s.substr(dash + 1);
  Spec spec;
  if (a.empty()) {
    spec.last = number(b);
    if (!spec.last) return std::nullopt;
    return spec;
  }
  spec.first = number(a);
  if (!spec.first) return std::nullopt;
  if (!b.empty()) {
    spec.last = number(b);
    if (!spec.last || *spec.last < *spec.first) return std::nullopt;
  }
  return spec;
}

}  // namespace

RangeAnswer answer_range(std::string_view header, std::uint64_t total) {
  header = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !starts_with_ci(header, kUnit)) return {};
  std::vector<Spec> specs;
  std::string_view rest = header.substr(kUnit.size());
  while (true) {
    const auto comma = rest.find(',');
    // The list's empty elements count for nothing, as the list rule says.
    if (const std::string_view element = trimmed(rest.substr(0, comma)); !element.empty()) {
      const auto spec = parse_spec(element);
      if (!spec) return {};
      specs.push_back(*spec);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (specs.size() != 1) return {};
  const Spec& spec = specs.front();
  RangeAnswer answer;
  if (!spec.first) {
    if (*spec.last == 0 || total == 0) return {RangeAnswer::Kind::kUnsatisfiable};
    answer.first = *spec.last >= total ? 0 : total - *spec.last;
    answer.last = total - 1;
  } else {
    if (*spec.first >= total) return {RangeAnswer::Kind::kUnsatisfiable};
    answer.first = *spec.first;
    answer.last = spec.last && *spec.last < total ? *spec.last : total - 1;
  }
  answer.kind = RangeAnswer::Kind::kPart;
  return answer;
}

}  // namespace morvane
