#include "net/http.h"

#include <charconv>

namespace morvane {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  std::uint64_t n = 0;
  const char* end = value.data() + value.size();
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  const auto [stop, error] = std::from_chars(value.data(), end, n);
  if (error != std::errc() || stop != end) return std::nullopt;
  return n;
}

}  // namespace morvane
